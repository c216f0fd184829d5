/*
 * Builds the text of operating-system errors, picks the error type for an errno, and raises a
 * handled error again under another file name. compose writes the "[Errno N] text: 'file'" form
 * and system_text takes it apart, so the two must agree on the format. The two reraise functions
 * work on the exception currently being handled and go through raise_naming, which nests the
 * original inside the new error.
 */
#include "core/exceptions.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

#include "core/py_repr.hpp"

namespace zuv {
namespace {

std::string compose(int error_number, const std::string& text,
                    const std::optional<std::string>& filename) {
  std::string out = "[Errno " + std::to_string(error_number) + "] " + text;
  if (filename) out += ": " + repr_str(*filename);
  return out;
}

// The system's text of an error: its message without the errno and the file name.
std::string system_text(const OSError& error) {
  // Without this stripping the new error would repeat the number and still show the old name:
  // "[Errno 2] No such file or directory: 'a.tmp'" is reduced to "No such file or directory".
  std::string text = error.message();
  const std::string prefix = "[Errno " + std::to_string(error.error_number()) + "] ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  if (error.filename()) {
    const std::string suffix = ": " + repr_str(*error.filename());
    if (text.ends_with(suffix)) text.erase(text.size() - suffix.size());
  }
  return text;
}

template <typename Family>
[[noreturn]] void raise_naming(const OSError& error, const std::string& filename) {
  // The thrown object derives from both Family and std::nested_exception, so handlers for Family
  // still catch it. Notes stay on the nested original.
  std::throw_with_nested(Family(error.error_number(), system_text(error), filename));
}

}  // namespace

// glibc (2.32 on) and the Windows runtime keep strerror's text per thread.
OSError::OSError(int error_number, const std::optional<std::string>& filename)
    : OSError(error_number, std::strerror(error_number),  // NOLINT(concurrency-mt-unsafe)
              filename) {}

// The base is built before the members, so compose reads `filename` before it is moved from.
OSError::OSError(int error_number, const std::string& strerror_text,
                 std::optional<std::string> filename)
    : Exception(compose(error_number, strerror_text, filename)),
      errno_(error_number),
      filename_(std::move(filename)) {}

void raise_os_error(int error_number, const std::optional<std::string>& filename) {
  switch (error_number) {
    case ENOENT:
      throw FileNotFoundError(error_number, filename);
    case EEXIST:
      throw FileExistsError(error_number, filename);
    case EACCES:
    case EPERM:
      throw PermissionError(error_number, filename);
    case ETIMEDOUT:
      throw TimeoutError(error_number, filename);
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ESHUTDOWN:
      throw ConnectionError(error_number, filename);
    default:
      throw OSError(error_number, filename);
  }
}

void reraise_os_error_naming(const std::string& filename) {
  try {
    // Rethrowing gives access to the active exception by type; one that is not an OSError passes
    // through unchanged. With no active exception, this ends the program.
    throw;
  } catch (const OSError& error) {
    if (error.error_number() == 0) throw;
    if (dynamic_cast<const FileNotFoundError*>(&error))
      raise_naming<FileNotFoundError>(error, filename);
    if (dynamic_cast<const FileExistsError*>(&error))
      raise_naming<FileExistsError>(error, filename);
    if (dynamic_cast<const PermissionError*>(&error))
      raise_naming<PermissionError>(error, filename);
    if (dynamic_cast<const TimeoutError*>(&error)) raise_naming<TimeoutError>(error, filename);
    if (dynamic_cast<const ConnectionError*>(&error))
      raise_naming<ConnectionError>(error, filename);
    raise_naming<OSError>(error, filename);
  }
}

void reraise_os_error_not_synced(const std::string& filename) {
  try {
    throw;
  } catch (const OSError& error) {
    // The message-only constructor keeps a false "[Errno 0]" out of the text.
    if (error.error_number() == 0) std::throw_with_nested(NotSyncedError(error.message()));
    raise_naming<NotSyncedError>(error, filename);
  }
}

}  // namespace zuv
