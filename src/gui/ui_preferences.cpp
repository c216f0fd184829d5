#include "gui/ui_preferences.hpp"

#include <string>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "settings/settings_store.hpp"

namespace zuv {

std::filesystem::path _ui_preferences_path() {
  return settings_path().parent_path() / "ui-preferences.json";
}

Json _load_ui_preferences() {
  Json root;
  try {
    // Strict decoding: a byte-order mark stays in the text and the reader
    // refuses it, as it refuses any text that is not JSON.
    root = json_loads(decode_utf8_strict(platform::read_file(_ui_preferences_path())));
  } catch (const OSError&) {
    return Json::object();
  } catch (const ValueError&) {  // not UTF-8, not JSON, a number past the reader's limit
    return Json::object();
  } catch (const RuntimeError&) {  // nested past the reader's limit
    return Json::object();
  }
  if (!is_json_dict(root)) return Json::object();
  const auto version = root.find("version");
  if (version == root.end() || !is_json_int(*version) || json_int64(*version) != 1) {
    return Json::object();
  }
  const auto preferences = root.find("preferences");
  if (preferences == root.end() || !is_json_dict(*preferences)) return Json::object();
  return *preferences;
}

void _save_ui_preferences(const Json& preferences) {
  const std::filesystem::path path = _ui_preferences_path();
  Json document = Json::object();
  document["version"] = 1;
  document["preferences"] = preferences;
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  const std::string text = json_dumps(document, options) + "\n";
  atomic_write(path, encode_utf8_strict(text));
}

}  // namespace zuv
