// IoError: an operating-system I/O failure as a value.
//
// Carries the failure's kind (what callers branch on: "not found" becomes
// NotFoundError in Python) and either the OS error code or a fixed message.
// Only the kind is ever inspected; the text is for people.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace kxbase {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  TimedOut,
  Interrupted,
  WriteZero,
  Unsupported,
  OutOfMemory,
  Other,
};

inline const char* io_error_kind_name(IoErrorKind k) {
  switch (k) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

inline IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
  }
}

class IoError {
 public:
  // From an OS error code (errno); the kind follows the platform's mapping.
  static IoError from_errno(int code) { return IoError(io_error_kind_from_errno(code), code, {}); }
  // From the current errno.
  static IoError last_os_error() { return from_errno(errno); }
  // A kind with a fixed message, e.g. {UnexpectedEof, "failed to fill whole buffer"}.
  IoError(IoErrorKind kind, std::string message) : IoError(kind, 0, std::move(message)) {}

  IoErrorKind kind() const { return kind_; }
  bool is_not_found() const { return kind_ == IoErrorKind::NotFound; }
  // 0 when the error was made from a kind and message.
  int os_code() const { return os_code_; }

  // "No such file or directory (os error 2)" or the fixed message.
  std::string text() const {
    if (os_code_ != 0) {
      char buf[256];
      const char* msg = strerror_r(os_code_, buf, sizeof buf);
      return std::string(msg) + " (os error " + std::to_string(os_code_) + ")";
    }
    return message_;
  }

  // "Os { code: 2, kind: NotFound }" / "Custom { kind: UnexpectedEof, error: \"...\" }"
  std::string debug() const {
    if (os_code_ != 0)
      return "Os { code: " + std::to_string(os_code_) + ", kind: " + io_error_kind_name(kind_) + " }";
    return std::string("Custom { kind: ") + io_error_kind_name(kind_) + ", error: \"" + message_ + "\" }";
  }

  bool operator==(const IoError& o) const {
    return kind_ == o.kind_ && os_code_ == o.os_code_ && message_ == o.message_;
  }

 private:
  IoError(IoErrorKind kind, int code, std::string message)
      : kind_(kind), os_code_(code), message_(std::move(message)) {}
  IoErrorKind kind_;
  int os_code_;
  std::string message_;
};

}  // namespace kxbase
