#include "catalogs/catalog_asset.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/exceptions.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) raise_os_error(ec.value(), path.string());
  if (std::filesystem::is_directory(status)) raise_os_error(EISDIR, path.string());
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) raise_os_error(errno != 0 ? errno : EIO, path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) raise_os_error(EIO, path.string());
  return bytes;
}

// Text files are read with universal line ends: CRLF and CR become LF.
std::string universal_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::object:
      return "dict";
    default:
      return "int";
  }
}

}  // namespace

Json read_catalog_asset(const std::filesystem::path& path) {
  const std::string bytes = read_bytes(path);
  return catalog_json::loads(universal_newlines(decode_utf8_strict(bytes)));
}

const Json& unpack_row(const Json& row, std::size_t count) {
  if (!row.is_array())
    throw TypeError(std::string("cannot unpack non-iterable ") + type_name(row) + " object");
  if (row.size() < count) {
    throw ValueError("not enough values to unpack (expected " + std::to_string(count) + ", got " +
                     std::to_string(row.size()) + ")");
  }
  if (row.size() > count)
    throw ValueError("too many values to unpack (expected " + std::to_string(count) + ")");
  return row;
}

}  // namespace zuv
