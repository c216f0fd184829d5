/*
 * Loads, holds and saves one settings state made of a global profile, overlays keyed by stream, an
 * optional stream table and the last selected index. A parsed file goes through migration, which
 * hands the global values to a callback that builds the profile, and then through one constructor
 * that validates and normalises every part. Saving runs the other way: the state becomes one JSON
 * map, then text, and the text goes to the settings file writer. Queries find a stream's overlay
 * and read it, or lay it over the global profile, under the store's lock. That lock is re-entrant,
 * and the write path relies on this by taking it again inside itself.
 */
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/exceptions.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "settings/profile_map.hpp"
#include "settings/settings_migrations.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_tables.hpp"
#include "settings/stream_keys.hpp"
#include "settings/stream_overlays.hpp"
#include "settings/stream_profiles.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

// Static, so the pointer that effective_profile takes to it stays valid for the whole call.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// The overlay of a stream key, or nullptr.
const Json* find_overlay(const Json& overrides, const std::string& key) {
  // The result points into `overrides` itself, so callers keep the lock for as long as they use
  // it.
  const auto found = overrides.find(key);
  return found == overrides.end() ? nullptr : &*found;
}

}  // namespace

fs::path settings_path() {
  return platform::user_data_dir() / std::string(kSettingsFileName);
}

// Merges plain maps and reads the result back as a profile, so every field rule runs on the
// combined values. The castle plans are put in afterwards, from the overlay alone. `overlay` may
// be null, which gives the global profile without its City Shield targets and castle plans.
Settings effective_profile(const Settings& global, const Json* overlay, bool resolve_castles) {
  if (overlay == nullptr) overlay = &empty_object();
  Json merged = global.to_dict();
  _deep_merge(merged, *overlay);
  // A stream never takes the global City Shield targets: they name castles.
  const auto shielded = overlay->find("city_shield_castle");
  // Overwrites what the merge left here: without an entry in the overlay, the global list would
  // otherwise show through.
  profile_map::at(merged, "city_shield_castle") =
      shielded != overlay->end() ? *shielded : Json::array();
  // Strict mode suits this input, because to_dict wrote every field and the merge started from
  // that map. `merged` is consumed and must not be read afterwards.
  Settings effective = Settings::from_dict(std::move(merged), false);

  Json plan = effective.construction_plan();
  const auto castles = overlay->find(std::string(CONSTRUCTION_CASTLES_FIELD));
  Json stream_castles = castles != overlay->end() ? *castles : Json::object();
  if (resolve_castles && stream_castles.is_object()) {
    // The global plan is copied without its own "castles", so a castle that follows it gets a
    // plain plan and not a nested set of castle plans. With a global plan of {"a": 1, "castles":
    // {...}}, a stream entry {"X": "global"} becomes {"X": {"a": 1}}.
    Json global_plan = Json::object();
    for (const auto& [key, value] : global.construction_plan().items()) {
      if (key != "castles") global_plan[key] = value;
    }
    for (auto& [label, castle_plan] : stream_castles.items()) {
      // Plans the stream wrote out itself are not strings and stay as they are. With
      // `resolve_castles` false the word "global" is kept too, so a caller can tell the two apart.
      if (castle_plan.is_string() && castle_plan.get_ref<const std::string&>() == "global")
        castle_plan = global_plan;
    }
  }
  // Replaces the castles that came from the global plan, even when the stream has none; the entry
  // is then an empty map.
  plan["castles"] = std::move(stream_castles);
  // `set` runs no field rule, so the plan is held exactly as it was put together here.
  effective.set(SettingField::construction_plan, std::move(plan));
  return effective;
}

// --- Construction and loading ---------------------------------------------

SettingsStoreIo::SettingsStoreIo()
    : SettingsStoreIo(durable_config_file_ops(), &zuv::validate_streams) {}

SettingsStoreIo::SettingsStoreIo(ConfigFileOps ops, StreamTableCheck check)
    : file_ops(std::move(ops)), validate_streams(std::move(check)) {}

SettingsStore::SettingsStore() : SettingsStore(Init{}) {}

SettingsStore::~SettingsStore() = default;

SettingsStore::SettingsStore(Init init) : SettingsStore(std::move(init), nullptr) {}

// The member list has already moved `init.path`, `init.global_settings` and `init.io` away, so the
// body has to use the members instead. The global profile is validated before the overlays,
// because they are normalised and checked against it.
SettingsStore::SettingsStore(Init init, bool* overrides_changed)
    : path_(init.path ? std::move(*init.path) : settings_path()),
      global_settings_(init.global_settings ? std::move(*init.global_settings) : Settings()),
      io_(std::move(init.io)) {
  // Without a table `streams_` stays empty, which is not the same as an empty table: _payload then
  // writes no "streams" key.
  if (init.streams) streams_ = io_.validate_streams(*init.streams);
  global_settings_.validate();
  if (!is_non_negative_int(init.last_selected_index))
    throw ValueError("Last selected emulator index must be non-negative");
  last_selected_index_ = std::move(init.last_selected_index);
  std::vector<std::string> checked;
  bool changed = false;
  overrides_ = prepared_overrides(
      global_settings_, init.overrides ? std::move(*init.overrides) : Json(Json::object()),
      &checked, &changed);
  // `checked` names the overlays that module normalisation left alone, so a shorter list means
  // some were rewritten. With 5 overlays and 4 names in `checked`, the sizes differ and the flag
  // is set even if the earlier steps reported no change.
  if (overrides_changed != nullptr)
    *overrides_changed = changed || checked.size() != overrides_->size();
  // Normalisation built the profiles of the overlays it left as they were.
  check_stream_profiles(global_settings_, *overrides_, checked);
}

Json SettingsStore::prepared_overrides(const Settings& global, Json overrides,
                                       std::vector<std::string>* checked, bool* changed) {
  // Validation comes first because the next two steps work on the map it returns. The Heal step
  // edits that map in place, and the module step then takes it over.
  Json validated = _validate_overrides(std::move(overrides), changed);
  _normalize_heal_overrides(global, validated, changed);
  return _normalize_module_overrides(global, std::move(validated), checked, true);
}

std::unique_ptr<SettingsStore> SettingsStore::from_payload(const Json& raw,
                                                           const std::optional<fs::path>& path,
                                                           bool allow_legacy_flat,
                                                           SettingsStoreIo io) {
  std::optional<Settings> global;
  // The profile is built inside the migration's callback, so an error in the global values ends
  // the migration as well. If the callback does not run, `global` stays empty and the constructor
  // takes the default profile.
  MigratedSettingsPayload migrated = migrate_settings_payload(
      raw, allow_legacy_flat, [&global](const Json& values, bool allow_partial) {
        global = Settings::from_dict(values, allow_partial);
      });
  return from_migrated(std::move(migrated), std::move(global), path, std::move(io), nullptr);
}

std::unique_ptr<SettingsStore> SettingsStore::from_migrated(MigratedSettingsPayload migrated,
                                                            std::optional<Settings> global,
                                                            const std::optional<fs::path>& path,
                                                            SettingsStoreIo io,
                                                            bool* overrides_changed) {
  Init init;
  init.global_settings = std::move(global);
  init.overrides = std::move(migrated.overrides);
  init.last_selected_index = std::move(migrated.last_selected_index);
  init.path = path;
  init.streams = std::move(migrated.streams);
  init.io = std::move(io);
  // Uses `new` because this constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<SettingsStore>(new SettingsStore(std::move(init), overrides_changed));
}

std::unique_ptr<SettingsStore> SettingsStore::load(const std::optional<fs::path>& path,
                                                   SettingsStoreIo io) {
  // The path is settled once, so the journal replay, the read, the error messages and the later
  // writes all use the same file.
  const fs::path target = path ? *path : settings_path();
  try {
    // Has to come before the read: a replay can replace the settings file, and reading first would
    // load the state from before it. The accounts file is looked for in the same folder as the
    // settings file.
    recover_pending_import(target, target.parent_path() / std::string(kAccountsFileName),
                           io.file_ops);
  } catch (const NotSyncedError&) {
    // Both files hold the change; a journal left behind is replayed by the next read.
  }

  // Kept after parsing because `raw` is moved into the migration. The overlay comparison further
  // down parses this text again, which costs a second parse only when an overlay may have changed.
  std::string text;
  Json raw;
  try {
    text = decode_utf8_strict(platform::read_file(target));
    raw = json_loads(text);
  } catch (const FileNotFoundError&) {
    Init init;
    init.path = target;
    init.io = std::move(io);
    return std::make_unique<SettingsStore>(std::move(init));
  } catch (const OSError& error) {
    std::throw_with_nested(
        ValueError("Cannot read settings file " + target.string() + ": " + error.what()));
  } catch (const ValueError& error) {
    // JSON syntax errors, and text that is not UTF-8.
    std::throw_with_nested(
        ValueError("Cannot read settings file " + target.string() + ": " + error.what()));
  } catch (const RuntimeError& error) {  // nested past the reader's limit
    std::throw_with_nested(
        ValueError("Cannot read settings file " + target.string() + ": " + error.what()));
  }

  // A file of the current version is written back only when reading changed
  // its global profile or its overlays; those are taken out of `raw` rather
  // than copied, and what reading did to them says whether they changed.
  const auto version = raw.find("schema_version");
  // A version that is missing or is not an integer counts as not current, so such a file is
  // written back if the migration accepts it.
  const bool current =
      version != raw.end() && json_int64(*version) == std::optional<std::int64_t>(SCHEMA_VERSION);
  const auto global = raw.find("global");
  // Copied now, since the migration consumes `raw` and the comparison below needs the profile as
  // the file had it.
  const std::optional<Json> saved_global =
      current && global != raw.end() ? std::optional<Json>(*global) : std::nullopt;
  std::optional<Settings> global_settings;
  MigratedSettingsPayload migrated = migrate_settings_payload(
      std::move(raw), true, [&global_settings](const Json& values, bool allow_partial) {
        global_settings = Settings::from_dict(values, allow_partial);
      });
  bool overrides_changed = false;
  auto store = from_migrated(std::move(migrated), std::move(global_settings), target, std::move(io),
                             &overrides_changed);
  // The order of the test matters: `saved_global` is empty for a file that is not current, and the
  // short circuit keeps it from being read then.
  bool write_back = !current || !json_equal(*saved_global, store->global_settings_.to_dict());
  if (!write_back && overrides_changed) {
    // Reading rewrote some overlay: the file is written back only when the
    // result differs from what it holds.
    write_back = !json_equal(json_loads(text).at("overrides"), store->overrides_);
  }
  if (write_back) {
    try {
      // Passes the store's own overlays, so _write lends them to the payload instead of copying
      // them. Errors other than NotSyncedError leave this function, and the store is dropped with
      // them.
      store->_write(store->global_settings_, store->overrides_, store->last_selected_index_);
    } catch (const NotSyncedError& error) {
      // The file is up to date under its name: the program opens, and says so.
      store->load_write_unsynced_ = error.what();
    }
  }
  return store;
}

// --- State ------------------------------------------------------------------

Settings SettingsStore::global_settings() const {
  const std::lock_guard guard(lock_);
  return global_settings_;
}

Json SettingsStore::overrides() const {
  const std::lock_guard guard(lock_);
  return overrides_;
}

Json SettingsStore::last_selected_index() const {
  const std::lock_guard guard(lock_);
  return last_selected_index_;
}

std::optional<Json> SettingsStore::streams() const {
  const std::lock_guard guard(lock_);
  return streams_;
}

void SettingsStore::read_streams(
    const std::function<void(const std::optional<Json>&)>& read) const {
  // The callback runs with the lock held, so a slow one holds up other threads that use the store.
  const std::lock_guard guard(lock_);
  read(streams_);
}

void SettingsStore::set_incomplete_import(bool incomplete) {
  const std::lock_guard guard(lock_);
  incomplete_import_ = incomplete;
}

bool SettingsStore::incomplete_import() const {
  const std::lock_guard guard(lock_);
  return incomplete_import_;
}

std::optional<std::string> SettingsStore::take_load_write_unsynced() {
  const std::lock_guard guard(lock_);
  // Reads and clears in one step under the lock, so two callers cannot both receive the same
  // message.
  return std::exchange(load_write_unsynced_, std::nullopt);
}

void SettingsStore::adopt_streams(std::optional<Json> streams) {
  const std::lock_guard guard(lock_);
  streams_ = std::move(streams);
}

Json SettingsStore::export_state() const {
  const std::lock_guard guard(lock_);
  return _payload(global_settings_, overrides_, last_selected_index_);
}

// --- Writer -----------------------------------------------------------------

Json SettingsStore::_payload(const Settings& global_settings, const Json& overrides,
                             const Json& last_selected_index) const {
  Json payload = Json::object();
  payload["schema_version"] = SCHEMA_VERSION;
  payload["global"] = global_settings.to_dict();
  payload["overrides"] = overrides;
  payload["last_selected_index"] = last_selected_index;
  // The table comes from the store and not from the arguments, unlike the other parts, so the
  // caller needs the lock. The key is left out when there is no table, rather than written as
  // null.
  if (*streams_) payload["streams"] = **streams_;
  return payload;
}

void SettingsStore::_write(const Settings& global_settings, const Json& overrides,
                           const Json& last_selected_index) {
  // Compares addresses, not contents: a candidate map equal to the stored one still takes this
  // copying path. Only the stored object itself can be lent.
  if (&overrides != &*overrides_) {
    _write_payload(_payload(global_settings, overrides, last_selected_index));
    return;
  }
  // The stored overlays are lent to the payload rather than copied; the lock
  // keeps every reader out until they are back, whatever the write does.
  const std::lock_guard guard(lock_);
  // Null holds the place of "overrides" until the stored map is moved in, so _payload has nothing
  // large to copy.
  Json payload = _payload(global_settings, nullptr, last_selected_index);
  Json& lent = payload["overrides"];
  lent = std::move(*overrides_);
  try {
    // Locks the same mutex again on this thread, which works only because it is recursive.
    _write_payload(payload);
  } catch (...) {
    *overrides_ = std::move(lent);
    // Rethrown after the overlays are back, so the caller sees the original error, including a
    // NotSyncedError for a file already in place.
    throw;
  }
  *overrides_ = std::move(lent);
}

void SettingsStore::_write_payload(const Json& payload) {
  // The lock covers the pending-import test and the write together, so the mark cannot be set
  // between them.
  const std::lock_guard guard(lock_);
  if (incomplete_import_) throw ConfigTransactionError(std::string(kPendingImportMessage));
  DumpOptions options;
  options.indent = 2;
  // Characters outside ASCII are written as themselves and not as escapes, which is why the text
  // has to be checked for a UTF-8 form below.
  options.ensure_ascii = false;
  const std::string text = json_dumps(payload, options);
  try {
    // A lone surrogate has no UTF-8 form: writing its bytes anyway would leave
    // a file the next start cannot decode.
    (void)encode_utf8_strict(text);
  } catch (const ValueError& error) {
    std::throw_with_nested(
        ValueError("Cannot save settings file " + path_.string() + ": " + error.what()));
  }
  write_settings_file(path_, text, io_.file_ops);
}

// --- Queries ----------------------------------------------------------------

Settings SettingsStore::effective_settings(const Json& index, bool resolve_castles) const {
  // The index is checked before the lock is taken, so a bad one raises without waiting for other
  // threads.
  const std::string key =
      checked_stream_key(index, "Emulator index must be a non-negative integer");
  const std::lock_guard guard(lock_);
  // The overlay is used in place, so the merge and validation run to their end under the lock.
  return effective_profile(global_settings_, find_overlay(overrides_, key), resolve_castles);
}

std::set<std::string> SettingsStore::overridden_fields(const Json& index) const {
  std::set<std::string> fields;
  // An index that gives no key yields an empty set here, where the other two queries raise.
  const std::optional<std::string> key = loose_stream_key(index);
  if (!key) return fields;
  const std::lock_guard guard(lock_);
  const Json* overlay = find_overlay(overrides_, *key);
  if (overlay == nullptr) return fields;
  for (const auto& [name, value] : overlay->items()) {
    // "resources" is listed field by field below; the other two names are skipped, so they do not
    // appear in the result.
    if (name == "resources" || name == CUSTOM_MODULES_FIELD || name == CONSTRUCTION_CASTLES_FIELD)
      continue;
    fields.insert(name);
  }
  const auto resources = overlay->find("resources");
  if (resources != overlay->end() && resources->is_object()) {
    for (const auto& [type, rule] : resources->items()) {
      if (!rule.is_object()) continue;
      for (const auto& [field, value] : rule.items()) {
        // Builds the dotted path of one resource field: an overlay with {"resources": {"Food":
        // {"enabled": true}}} adds "resources.Food.enabled".
        std::string path = "resources.";
        path += type;
        path += '.';
        path += field;
        fields.insert(std::move(path));
      }
    }
  }
  return fields;
}

std::set<std::string> SettingsStore::custom_modules(const Json& index) const {
  const std::string key =
      checked_stream_key(index, "Emulator index must be a non-negative integer");
  std::set<std::string> modules;
  const std::lock_guard guard(lock_);
  const Json* overlay = find_overlay(overrides_, key);
  if (overlay == nullptr) return modules;
  const auto names = overlay->find(std::string(CUSTOM_MODULES_FIELD));
  // A missing list, or a value that is not a list, means no modules; entries that are not text are
  // skipped below.
  if (names == overlay->end() || !names->is_array()) return modules;
  for (const auto& name : *names) {
    if (name.is_string()) modules.insert(name.get<std::string>());
  }
  return modules;
}

// --- Module-level helpers -------------------------------------------------

Settings load_settings(const std::optional<fs::path>& path) {
  // Goes through a full load, so reading the settings this way can replay a journal or write the
  // file back.
  return SettingsStore::load(path)->global_settings();
}

void save_settings(Settings settings, const std::optional<fs::path>& path) {
  // Loads first because the file is written as a whole: the overlays, stream table and last index
  // must be in memory to be kept when the global profile changes.
  SettingsStore::load(path)->set_global(std::move(settings));
}

void check_settings_payload(const Json& payload) {
  // An explicit path keeps the check independent of the environment.
  (void)SettingsStore::from_payload(payload, fs::path(kSettingsFileName), false);
}

}  // namespace zuv
