// The per-module settings files that the task panels export and import: one JSON
// object naming the kind of file, the layout version and, under one module key,
// the module's values. This header holds the envelope every such file shares and
// the two Lord files (Lord Skills, Change Lord Name). Text in, text out: nothing
// here opens a file, takes a lock or changes a store; any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {

// Accepted layout version -> the exact field set of the module object.
using ModuleVersionFields = std::vector<std::pair<std::int64_t, std::vector<std::string_view>>>;

// What an envelope held: its version (a key of the version table) and the
// module's object as read.
struct ModuleSettings {
  std::int64_t version = 0;
  Json values;
};

// The JSON text of `payload` (indent 2, non-ASCII as it is, members in the
// mapping's order) followed by one line feed. Checks only that the text has a
// UTF-8 form (UnicodeEncodeError otherwise): the caller built the envelope
// from validated values.
std::string module_settings_json(const Json& payload);

namespace module_files_detail {
// The envelope read, or the refusal's message.
std::variant<ModuleSettings, std::string> read_envelope(std::string_view raw_text,
                                                        std::string_view module,
                                                        std::string_view format_name,
                                                        const ModuleVersionFields& version_fields);
}  // namespace module_files_detail

// Reads an envelope: one JSON object with exactly "format" (equal to
// `format_name`), an integer "version" of `version_fields` and the object under
// `module` whose member names are exactly that version's fields. Raises `Error`
// (the caller's kind, a ValueError by default) with "Selected file is not valid
// JSON." (also for a byte-order mark, trailing text or nesting past the codec's
// limit), "Select a standalone <format> JSON file.", "Unsupported <format>
// settings version: <version>." or "<format> JSON is missing required settings
// or contains unknown fields.", in that order of testing.
template <class Error = ValueError>
ModuleSettings parse_module_settings(std::string_view raw_text, std::string_view module,
                                     std::string_view format_name,
                                     const ModuleVersionFields& version_fields) {
  auto read = module_files_detail::read_envelope(raw_text, module, format_name, version_fields);
  if (auto* message = std::get_if<std::string>(&read)) throw Error(std::move(*message));
  return std::get<ModuleSettings>(std::move(read));
}

namespace lord_config {

// Module key -> format name of the two Lord files.
inline constexpr std::pair<std::string_view, std::string_view> FORMATS[] = {
    {"lord_skills", "ZuvBot Lord Skills"},
    {"change_lord_name", "ZuvBot Change Lord Name"},
};

// The ordered fields of a Lord file: the settings module's own fields, and for
// Change Lord Name also the global-only entries table. Raises KeyError for a
// module key other than the two above.
const std::vector<std::string_view>& FIELDS(std::string_view module);

// The format name of a Lord file; KeyError for another module key.
std::string_view format_name(std::string_view module);

}  // namespace lord_config

// The text of a Lord file, version 1, from a mapping holding exactly the module's
// fields. Raises KeyError for an unknown module key, ValueError "<format> JSON
// must contain <fields>." for a mapping with other keys, then the settings
// model's first failing rule, unchanged.
std::string lord_settings_json(std::string_view module, const Json& values);

// The validated values of a Lord file's text, a new mapping in field order.
// Raises KeyError for an unknown module key, the envelope's ValueErrors, then the
// settings model's first failing rule, unchanged.
Json parse_lord_settings_json(std::string_view module, std::string_view raw_text);

}  // namespace zuv
