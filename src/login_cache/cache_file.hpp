// Reading and writing the bytes of login cache files: the document, the protected
// form of credential values, and the names of set-aside files. Internal to the
// login cache.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

namespace platform {
class DataProtection;
}

// The file as UTF-8 text (a leading byte-order mark skipped) parsed as JSON.
// Raises OSError, UnicodeDecodeError, JsonDecodeError and the reader's other
// errors, and UnicodeEncodeError for a document cache_document_bytes could not
// write back (a "\ud83d" escape of a lone surrogate): what the writer refuses
// is no readable cache.
Json read_cache_document(const std::filesystem::path& file);

// The file form: two-blank indent, non-ASCII as it is, one final line feed.
// Raises UnicodeEncodeError for a text holding a lone surrogate.
std::string cache_document_bytes(const Json& document);

// A text as {"protected": Base64 of its envelope}; null and other kinds unchanged.
// Raises UnicodeEncodeError for a text with no UTF-8 form, which could never be
// turned back.
Json protect_credential(platform::DataProtection& protection, const Json& value);

// The text of a protected value, or the value unchanged when it is plain. Raises
// ValueError when a protected value cannot be turned back into UTF-8 text.
Json unprotect_credential(platform::DataProtection& protection, const Json& value);

// The name of the kind of an operating-system error, as load_error holds it.
std::string os_error_kind(const OSError& error);

// `file` ("<stem>.json") moved aside: "<stem>.<32 hex of a fresh uuid><suffix>".
std::filesystem::path set_aside_path(const std::filesystem::path& file, std::string_view suffix);

}  // namespace zuv
