/*
 * Turns records, results and failures into the JSON text the command line prints. Members are
 * added one by one in output order, and an absent optional value becomes null. Results are strict
 * and raise on text without a valid UTF-8 form, while failures replace bad bytes, so that
 * reporting one error does not raise another.
 */
#include "tools/cli_output.hpp"

#include <variant>

#include "android/adb_records.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "ldplayer/instance_list.hpp"
#include "targets/target_records.hpp"

namespace zuv {

Json instance_json(const LDInstance& instance) {
  Json metadata = Json::object();
  for (const auto& [key, value] : instance.metadata()) {
    // A metadata value can have one of several types; the visit stores it under its own JSON type
    // instead of as text.
    std::visit([&metadata, &name = key](const auto& v) { metadata[name] = v; }, value);
  }
  Json out = Json::object();
  out["index"] = instance.index();
  out["name"] = instance.name();
  out["is_running"] = instance.is_running() ? Json(*instance.is_running()) : Json(nullptr);
  out["source_format"] = instance.source_format();
  out["raw_record"] = instance.raw_record();
  out["metadata"] = std::move(metadata);
  return out;
}

Json device_json(const ADBDevice& device) {
  Json attributes = Json::object();
  for (const auto& [key, value] : device.attributes)
    attributes[key] = value;
  Json out = Json::object();
  out["serial"] = device.serial;
  out["state"] = device.state;
  out["attributes"] = std::move(attributes);
  return out;
}

Json target_json(const EmulatorTarget& target) {
  Json out = Json::object();
  out["ld_index"] = target.ld_index;
  out["adb_serial"] = target.adb_serial ? Json(*target.adb_serial) : Json(nullptr);
  out["mapping_status"] = target.mapping_status;
  out["evidence"] = target.evidence;
  return out;
}

std::string result_text(const Json& result) {
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  std::string text = json_dumps(result, options);
  // Called for its exception alone; the encoded bytes are dropped.
  static_cast<void>(encode_utf8_strict(text));
  return text;
}

std::string failure_text(const std::string& message, const std::filesystem::path& evidence_dir) {
  Json failure = Json::object();
  failure["status"] = "FAIL";
  failure["error"] = decode_utf8_replace(message);
  // The failure must reach the user even when the working folder is gone.
  std::string folder;
  try {
    folder = abspath(evidence_dir).string();
  } catch (const OSError&) {
    folder = evidence_dir.string();
  }
  failure["evidence_dir"] = decode_utf8_replace(folder);
  DumpOptions options;
  options.ensure_ascii = false;
  return json_dumps(failure, options);
}

std::filesystem::path abspath(const std::filesystem::path& path) {
  std::error_code error;
  // An empty path names the working folder, as it does for os.path.abspath.
  const std::filesystem::path absolute =
      path.empty() ? std::filesystem::current_path(error) : std::filesystem::absolute(path, error);
  // failure_text catches this error and falls back to the path as given.
  if (error) raise_os_error(error.value());
  std::filesystem::path normal = absolute.lexically_normal();
  // After normalising, "/a/b/" still ends in a separator and has an empty file name; its parent is
  // "/a/b". The root is left alone, since there the separator is the whole path.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

}  // namespace zuv
