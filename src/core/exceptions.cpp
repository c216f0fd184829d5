#include "core/exceptions.hpp"

#include <cerrno>
#include <cstring>

#include "core/py_repr.hpp"

namespace zuv {
namespace {

std::string compose(int error_number, const std::string& text,
                    const std::optional<std::string>& filename) {
  std::string out = "[Errno " + std::to_string(error_number) + "] " + text;
  if (filename) out += ": " + repr_str(*filename);
  return out;
}

}  // namespace

// glibc (2.32 on) and the Windows runtime keep strerror's text per thread.
OSError::OSError(int error_number, const std::optional<std::string>& filename)
    : OSError(error_number, std::strerror(error_number),  // NOLINT(concurrency-mt-unsafe)
              filename) {}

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

}  // namespace zuv
