// Errors as returned values: a short lower-case phrase, plus the OS error
// number when the failure came from a system call.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// What an error is, for callers that must tell errors apart or word a
// message around them: read from here, never from the message's text.
enum class ErrorKind : unsigned char {
  phrase,    // a short lower-case phrase, put after a sentence of the caller's
  sentence,  // a whole sentence of its own, shown as it is
  tooMany,   // a list read past its bound
  changed,   // a file changed after it was read, so nothing was written
};

struct Error {
  std::string message;
  int code = 0;  // errno of the failing system call, 0 otherwise
  ErrorKind kind = ErrorKind::phrase;

  bool NotExist() const { return code == ENOENT; }
  bool operator==(const Error&) const = default;
};

// An error that is a whole sentence of its own, shown as it is.
inline Error Sentence(std::string text, int code = 0) {
  return Error{std::move(text), code, ErrorKind::sentence};
}

// An operation that yields nothing but may fail: empty means success.
using Status = std::optional<Error>;

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error err) : v_(std::move(err)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
