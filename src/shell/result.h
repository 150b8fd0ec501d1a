#pragma once

// Every operation of the layer that can fail answers success or one user-facing sentence.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace varno::shell {

// A failure: one sentence meant for the user.
struct Error {
  std::string text;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(checked()); }
  const T& value() const& { return std::get<0>(checked()); }
  T&& value() && { return std::get<0>(std::move(checked())); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The failure's sentence; empty on success.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(state_).text;
  }

 private:
  std::variant<T, Error>& checked() {
    if (!ok()) throw std::logic_error("value() of a failed result: " + std::get<1>(state_).text);
    return state_;
  }
  const std::variant<T, Error>& checked() const { return const_cast<Result*>(this)->checked(); }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const std::string& error() const {
    static const std::string none;
    return ok() ? none : error_->text;
  }

 private:
  std::optional<Error> error_;
};

}  // namespace varno::shell
