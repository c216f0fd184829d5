#include "login_cache/cache_file.hpp"

#include <cerrno>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

bool is_protected_form(const Json& value) {
  return is_json_dict(value) && value.size() == 1 && value.contains("protected");
}

}  // namespace

Json read_cache_document(const fs::path& file) {
  Json document = json_loads(decode_utf8_sig_strict(platform::read_file(file)));
  (void)cache_document_bytes(document);
  return document;
}

std::string cache_document_bytes(const Json& document) {
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  // A lone surrogate has no UTF-8 form: refuse rather than write a file no
  // reader accepts.
  return std::string(encode_utf8_strict(json_dumps(document, options))) + "\n";
}

Json protect_credential(platform::DataProtection& protection, const Json& value) {
  if (!is_json_text(value)) return value;
  return Json{{"protected", base64_encode(protection.protect(
                                encode_utf8_strict(value.get_ref<const std::string&>())))}};
}

Json unprotect_credential(platform::DataProtection& protection, const Json& value) {
  if (!is_protected_form(value)) return value;
  const Json& text = value["protected"];
  if (!is_json_text(text)) throw ValueError("Protected data cannot be turned back");
  // Damaged Base64 or bytes that are not UTF-8 are as foreign as another key.
  try {
    return decode_utf8_strict(
        protection.unprotect(base64_decode(text.get_ref<const std::string&>())));
  } catch (const ValueError&) {
    throw ValueError("Protected data cannot be turned back");
  }
}

std::string os_error_kind(const OSError& error) {
  if (dynamic_cast<const PermissionError*>(&error) != nullptr) return "PermissionError";
  if (dynamic_cast<const FileExistsError*>(&error) != nullptr) return "FileExistsError";
  if (dynamic_cast<const TimeoutError*>(&error) != nullptr) return "TimeoutError";
  if (error.error_number() == EISDIR) return "IsADirectoryError";
  if (error.error_number() == ENOTDIR) return "NotADirectoryError";
  return "OSError";
}

fs::path set_aside_path(const fs::path& file, std::string_view suffix) {
  std::string name = file.filename().string();
  if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
    name.resize(name.size() - 5);
  }
  return file.parent_path() / (name + "." + uuid4_hex() + std::string(suffix));
}

}  // namespace zuv
