#pragma once

// Result<T>: a value or an error carrying a kind and a text. The service's
// modules return it instead of throwing across module boundaries. Reading
// the value of an error (or the error of a value) is a programming error that
// aborts in every build type.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <result/check.hpp>

namespace zyk {

enum class ErrorKind {
  InvalidData,
  InvalidInput,
  TimedOut,
  BrokenPipe,
  Other,
  Os,  // an operating-system error; `os_errno` holds errno
};

constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidData:
      return "invalid data";
    case ErrorKind::InvalidInput:
      return "invalid input";
    case ErrorKind::TimedOut:
      return "timed out";
    case ErrorKind::BrokenPipe:
      return "broken pipe";
    case ErrorKind::Other:
      return "other";
    case ErrorKind::Os:
      return "os error";
  }
  return "other";
}

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
  int os_errno = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

inline Error make_error(ErrorKind kind, std::string text) { return Error{kind, std::move(text), 0}; }

// An operating-system error; the text is the caller's context.
inline Error os_error(int err, std::string text) { return Error{ErrorKind::Os, std::move(text), err}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    ZYK_CHECK(ok(), "value() of an error result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    ZYK_CHECK(ok(), "value() of an error result");
    return std::get<0>(v_);
  }
  T&& value() && {
    ZYK_CHECK(ok(), "value() of an error result");
    return std::get<0>(std::move(v_));
  }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const Error& error() const {
    ZYK_CHECK(!ok(), "error() of a result that holds a value");
    return std::get<1>(v_);
  }
  Error&& take_error() && {
    ZYK_CHECK(!ok(), "error() of a result that holds a value");
    return std::get<1>(std::move(v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    ZYK_CHECK(failed_, "error() of a result that holds no error");
    return error_;
  }
  Error&& take_error() && {
    ZYK_CHECK(failed_, "error() of a result that holds no error");
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace zyk
