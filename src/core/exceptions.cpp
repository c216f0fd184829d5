#include "core/exceptions.hpp"

#include <cerrno>
#include <cstring>

namespace zuv {
namespace {

std::string quote_filename(const std::string& name) {
  // The standard library shows the file name as its repr; a plain single-quoted
  // form is what every stored message of ours expects.
  std::string out = "'";
  for (char c : name) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "'";
  return out;
}

std::string compose(int error_number, const std::string& text,
                    const std::optional<std::string>& filename) {
  std::string out = "[Errno " + std::to_string(error_number) + "] " + text;
  if (filename) out += ": " + quote_filename(*filename);
  return out;
}

}  // namespace

OSError::OSError(int error_number, const std::optional<std::string>& filename)
    : OSError(error_number, std::strerror(error_number), filename) {}

OSError::OSError(int error_number, std::string strerror_text, std::optional<std::string> filename)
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
