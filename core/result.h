#pragma once
// Result<T>: a value or a human-readable error text. Every command answers
// through one of these; exceptions never cross a command boundary.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kiv {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class Result;

template <typename U>
struct is_result : std::false_type {};
template <typename U>
struct is_result<Result<U>> : std::true_type {};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  // Any value T can be made from, such as a `json` for a result of ordered JSON.
  template <typename U,
            std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                 !std::is_same_v<std::decay_t<U>, Error> &&
                                 !std::is_same_v<std::decay_t<U>, Result> &&
                                 !is_result<std::decay_t<U>>::value &&
                                 std::is_constructible_v<T, U&&>,
                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  // A result of another value type that T can be made from.
  template <typename U, std::enable_if_t<!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>, int> = 0>
  Result(Result<U>&& other)
      : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, T(std::move(other).value()))
                      : std::variant<T, Error>(std::in_place_index<1>, Error{other.error()})) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // By value: a reference into a temporary result would dangle at the end
  // of a range-for or a full expression.
  T value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace kiv
