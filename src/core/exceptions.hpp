// The error families every layer catches by. They mirror the standard error
// families of the rules the system is written against, so that a handler for one
// family never catches another: a KeyError is a LookupError, not a ValueError,
// and ZuvError and StopRequested (declared elsewhere) sit outside all of them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuv {

// The root of every error the system raises itself. Carries one message text, and
// notes that a handler adds before it re-raises the error unchanged (for example
// that recording the failure failed too). Notes never change what() or the type.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

  // Add a note to the error object being handled (catch it by reference, then
  // `throw;`). Not thread-safe: only the thread that handles the error calls it.
  void add_note(std::string note) { notes_.push_back(std::move(note)); }
  const std::vector<std::string>& notes() const noexcept { return notes_; }

 private:
  std::string message_;
  std::vector<std::string> notes_;
};

class ValueError : public Exception {
 public:
  using Exception::Exception;
};

class UnicodeDecodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

class UnicodeEncodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

class LookupError : public Exception {
 public:
  using Exception::Exception;
};

class KeyError : public LookupError {
 public:
  using LookupError::LookupError;
};

class IndexError : public LookupError {
 public:
  using LookupError::LookupError;
};

class TypeError : public Exception {
 public:
  using Exception::Exception;
};

class RuntimeError : public Exception {
 public:
  using Exception::Exception;
};

// An operating-system error. With an errno its text is "[Errno N] strerror"
// (and ": 'filename'" when a file is named), as the standard library shows it;
// without one the text is the message alone.
class OSError : public Exception {
 public:
  explicit OSError(std::string message) : Exception(std::move(message)) {}
  OSError(int error_number, const std::optional<std::string>& filename = std::nullopt);
  OSError(int error_number, const std::string& strerror_text, std::optional<std::string> filename);

  // 0 when the error carries no errno.
  int error_number() const noexcept { return errno_; }
  const std::optional<std::string>& filename() const noexcept { return filename_; }

 private:
  int errno_ = 0;
  std::optional<std::string> filename_;
};

class TimeoutError : public OSError {
 public:
  using OSError::OSError;
};

class FileNotFoundError : public OSError {
 public:
  using OSError::OSError;
};

class FileExistsError : public OSError {
 public:
  using OSError::OSError;
};

class PermissionError : public OSError {
 public:
  using OSError::OSError;
};

class ConnectionError : public OSError {
 public:
  using OSError::OSError;
};

// A write whose new content is already under the file's name, but whose last step
// (the sync of the folder after the rename, or a journal's removal after it) failed:
// the save was made, but a power cut may bring back the old content. An OSError, so
// that every handler of a failed write still catches it; a caller that tells the user
// catches this one first. Its text is that of the step's error, whose family is not
// kept (the step's own error is nested).
class NotSyncedError : public OSError {
 public:
  using OSError::OSError;
};

// Throws the OSError subclass that matches the errno (ENOENT: FileNotFoundError,
// EEXIST: FileExistsError, EACCES/EPERM: PermissionError, ETIMEDOUT: TimeoutError,
// connection errnos: ConnectionError), as the standard library maps them.
[[noreturn]] void raise_os_error(int error_number,
                                 const std::optional<std::string>& filename = std::nullopt);

// Raises the OSError being handled again, naming `filename` instead of the file it
// named (the user knows the file being saved, not the temporary one beside it): its
// errno, the system's text and its family stay, and the original is nested as the
// cause. One without an errno is raised unchanged. Call it only while an OSError is
// being handled.
[[noreturn]] void reraise_os_error_naming(const std::string& filename);

// The same as a NotSyncedError naming `filename`, whatever the family of the error being
// handled (one without an errno keeps its message and names no file).
[[noreturn]] void reraise_os_error_not_synced(const std::string& filename);

}  // namespace zuv
