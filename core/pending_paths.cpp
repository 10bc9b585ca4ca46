/*
 * Both operations edit the list inside `with_paths`, so each is one step under its lock, and an
 * unusable list shows as false from `add` and as an error from `take`.
 */
#include "core/pending_paths.h"

#include <algorithm>
#include <utility>

namespace kiv {

PendingOpenKivPaths::PendingOpenKivPaths(std::vector<std::string> initial) {
  add(initial);
}

bool PendingOpenKivPaths::add(const std::vector<std::string>& paths) {
  return with_paths([&](std::vector<std::string>& pending) {
    for (const auto& path : paths)
      if (std::find(pending.begin(), pending.end(), path) == pending.end()) pending.push_back(path);
  });
}

Result<std::vector<std::string>> PendingOpenKivPaths::take() {
  std::vector<std::string> taken;
  // Emptying the list within the same locked step keeps a path added concurrently from being lost
  // or handed over twice.
  if (!with_paths([&](std::vector<std::string>& pending) { taken = std::exchange(pending, {}); }))
    return err("Pending paths mutex poisoned");
  return taken;
}

}  // namespace kiv
