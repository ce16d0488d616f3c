#pragma once
// Failures as values, for the whole program: a Result holds either a value or an error.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string text;
  // The system's error number when the failure came from a system call (errno on Linux, the
  // Win32 error on Windows), else 0. The text already names it; callers that mean a particular
  // failure compare this.
  int code = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  int error_code() const { return std::get<1>(v_).code; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->text; }
  int error_code() const { return error_->code; }
  Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

inline Error error(std::string text, int code = 0) {
  return Error{std::move(text), code};
}

}  // namespace base

// The names every layer has always spelled with os::.
namespace os {
using base::error;
using base::Error;
using base::Result;
}  // namespace os
