// Expected failures as values: an operation gives its value or an error. The
// default error is the English sentence shown to the user ("Project not
// found."); a caller that must tell failures apart by a code names its own
// error type instead (Result<Reply, ControlPlaneError>).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string message;
};

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

namespace detail {

// What error() shows: the sentence of an Error, any other error whole.
template <class E>
const auto& shown(const E& error) {
  if constexpr (std::is_same_v<E, Error>) {
    return error.message;
  } else {
    return error;
  }
}

}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a value and an error of one type cannot be told apart");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error: an Error's sentence, or the caller's error type whole.
  const auto& error() const {
    assert(!ok());
    return detail::shown(std::get<1>(state_));
  }
  E take_error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const auto& error() const {
    assert(!ok());
    return detail::shown(*error_);
  }
  E take_error() && {
    assert(!ok());
    return *std::move(error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace base
