// The shared envelope of the per-module settings files and the Lord files.
#include "settings/module_files.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "settings/json_members.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {
namespace {

// Builds and reads the JSON envelope of the module settings files: a format name, a version and
// one module key holding the values. Reading goes from json_loads through the member names and
// format, then the version, then that version's field set, and yields either the values or a
// message that the header's template throws as the caller's error type. The Lord functions sit on
// top of it; writing and parsing both send the values through one Settings-based check, so they
// obey the same rules. Their field lists live in function-local statics built from the settings
// modules.
constexpr std::int64_t kLordVersion = 1;

// The version as the refusal shows it: whole numbers in decimal, texts without
// quotes, anything else as its JSON text.
std::string shown_version(const Json& version) {
  if (is_json_int(version)) return json_int_text(version);
  // The text "2" is shown as 2, so the message reads just as it would for the number 2.
  if (version.is_string()) return version.get<std::string>();
  return json_dumps(version, {.ensure_ascii = false});
}

const SettingsModule& settings_module(std::string_view name) {
  const SettingsModule* module = find_settings_module(name);
  if (module == nullptr) throw KeyError(std::string(name));
  return *module;
}

// Copies views, not characters: the module table's names must outlive the list, which matters
// because FIELDS keeps these lists in statics.
std::vector<std::string_view> module_list(std::string_view name) {
  const auto& fields = settings_module(name).fields;
  return {fields.begin(), fields.end()};
}

// Checks a Lord value mapping against its field list and the settings model.
Json validated_values(std::string_view module, const Json& values) {
  const auto& fields = lord_config::FIELDS(module);
  if (!values.is_object() || !has_exactly(values, fields)) {
    std::string listed;
    for (const auto field : fields) {
      if (!listed.empty()) listed += ", ";
      listed += field;
    }
    throw ValueError(std::string(lord_config::format_name(module)) + " JSON must contain " +
                     listed + ".");
  }
  // Only this module's fields are supplied, yet validate() runs on the record as a whole; what it
  // raises leaves here unwrapped.
  Settings::Supplied supplied;
  for (const auto field : fields)
    supplied.emplace_back(std::string(field), values.at(std::string(field)));
  Settings settings(supplied);
  settings.validate();
  // Read back from the record rather than copied from `values`, so the members follow the field
  // list whatever order the input had.
  Json result = Json::object();
  for (const auto field : fields)
    result[std::string(field)] = settings.get(field);
  return result;
}

}  // namespace

std::string module_settings_json(const Json& payload) {
  std::string text = json_dumps(payload, {.indent = 2, .ensure_ascii = false}) + "\n";
  // The file's reader decodes strictly: text it would refuse is never handed out.
  (void)encode_utf8_strict(text);
  return text;
}

namespace module_files_detail {

std::variant<ModuleSettings, std::string> read_envelope(std::string_view raw_text,
                                                        std::string_view module,
                                                        std::string_view format_name,
                                                        const ModuleVersionFields& version_fields) {
  Json document;
  try {
    document = json_loads(raw_text);
  } catch (const ValueError&) {
    return std::string("Selected file is not valid JSON.");
  } catch (const RuntimeError&) {  // nested past the reader's depth limit
    return std::string("Selected file is not valid JSON.");
  }
  const std::string format(format_name);
  const std::string_view envelope_members[] = {"format", "version", module};
  // Once this passes, "format", "version" and the module key are known to exist, so the at() calls
  // further down cannot miss.
  if (!document.is_object() || !has_exactly(document, envelope_members) ||
      document.at("format") != format) {
    return "Select a standalone " + format + " JSON file.";
  }
  const Json& version = document.at("version");
  // An empty optional equals no table version, so a version without a 64-bit form gets the same
  // refusal as an unlisted number.
  const auto number = json_int64(version);
  const auto row = std::find_if(version_fields.begin(), version_fields.end(),
                                [&](const auto& entry) { return number == entry.first; });
  if (!number || row == version_fields.end()) {
    return "Unsupported " + format + " settings version: " + shown_version(version) + ".";
  }
  // Taken as a mutable reference so that the object can be moved out of the local document at the
  // end instead of copied.
  Json& values = document.at(std::string(module));
  if (!values.is_object() || !has_exactly(values, row->second)) {
    return format + " JSON is missing required settings or contains unknown fields.";
  }
  return ModuleSettings{*number, std::move(values)};
}

}  // namespace module_files_detail

namespace lord_config {

const std::vector<std::string_view>& FIELDS(std::string_view module) {
  // Taken from the settings modules once, never written out a second time.
  static const std::vector<std::string_view> lord_skills = module_list("lord_skills");
  // The entries table is appended last, so it also comes last in a written file and in the "must
  // contain" message.
  static const std::vector<std::string_view> change_lord_name = [] {
    auto fields = module_list("change_lord_name");
    fields.push_back("change_lord_name_entries");
    return fields;
  }();
  if (module == "lord_skills") return lord_skills;
  if (module == "change_lord_name") return change_lord_name;
  throw KeyError(std::string(module));
}

std::string_view format_name(std::string_view module) {
  for (const auto& [key, name] : FORMATS) {
    if (key == module) return name;
  }
  throw KeyError(std::string(module));
}

}  // namespace lord_config

std::string lord_settings_json(std::string_view module, const Json& values) {
  // Looked up before the values are touched, so an unknown module key raises KeyError even when
  // the values are bad too.
  const std::string_view format = lord_config::format_name(module);
  Json payload = Json::object();
  payload["format"] = format;
  payload["version"] = kLordVersion;
  payload[std::string(module)] = validated_values(module, values);
  return module_settings_json(payload);
}

Json parse_lord_settings_json(std::string_view module, std::string_view raw_text) {
  const std::string_view format = lord_config::format_name(module);
  // A single row, with the same constant the writer uses: a file of version 2 is refused as
  // unsupported.
  const ModuleVersionFields versions = {{kLordVersion, lord_config::FIELDS(module)}};
  const auto read = parse_module_settings(raw_text, module, format, versions);
  return validated_values(module, read.values);
}

}  // namespace zuv
