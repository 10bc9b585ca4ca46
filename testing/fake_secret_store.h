#pragma once
// A secret store in memory that a test can make fail, operation by
// operation. Only for tests that need the store to fail; every other test
// uses the real Secret Service.

#include <map>
#include <optional>
#include <string>

#include "core/secret_store.h"

namespace kiv::testing {

class FakeSecretStore : public SecretStore {
 public:
  enum class Op { Get, Set, Remove, RemoveAll };

  // From now on every call of `op` fails with `message` and changes nothing.
  void fail(Op op, std::string message = "the fake secret store was told to fail") {
    failing_[op] = std::move(message);
  }
  void succeed(Op op) { failing_.erase(op); }

  Result<std::optional<std::string>> get(std::string_view field) override {
    if (auto failure = failure_of(Op::Get)) return *failure;
    auto it = items.find(std::string(field));
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view field, std::string_view secret) override {
    if (auto failure = failure_of(Op::Set)) return *failure;
    items[std::string(field)] = std::string(secret);
    return {};
  }
  Result<void> remove(std::string_view field) override {
    if (auto failure = failure_of(Op::Remove)) return *failure;
    items.erase(std::string(field));
    return {};
  }
  Result<void> remove_all() override {
    if (auto failure = failure_of(Op::RemoveAll)) return *failure;
    items.clear();
    return {};
  }

  std::map<std::string, std::string> items;

 private:
  std::optional<Error> failure_of(Op op) const {
    auto it = failing_.find(op);
    if (it == failing_.end()) return std::nullopt;
    return Error{it->second};
  }

  std::map<Op, std::string> failing_;
};

}  // namespace kiv::testing
