// The settings store: the global profile, one overlay per stream, the stream
// table and the last selected stream, and the only writer of the settings file
// "vezer31-settings.json".
//
// Every change builds a candidate from copies, validates it completely, writes
// the whole file through the configuration journal's gate and only then adopts
// it, so a refused or failed change leaves memory and file as they were. A write
// whose new file is in place and only the folder's sync failed is adopted all the
// same, and its NotSyncedError raised after: memory holds what the file holds.
// Everything handed out is a private copy.
//
// Locking: one re-entrant lock per store, held by each operation from its first
// read of the store's state to its adoption; the journal lock is taken inside
// it. Shared lock order: controller, settings store, accounts, journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/boxed.hpp"
#include "core/json_fwd.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_record.hpp"
#include "settings/stream_config.hpp"

namespace zuv {

inline constexpr std::string_view kSettingsFileName = "vezer31-settings.json";
inline constexpr std::string_view kAccountsFileName = "gmail-castle-accounts.json";

// The settings file: "ZuvBot/vezer31-settings.json" under LOCALAPPDATA, or under
// the home folder when that variable is missing, empty or relative. Raises
// OSError when no home folder can be found.
std::filesystem::path settings_path();

// Checks a saved stream table and returns a new, completed one; raises
// ValueError. The store calls it for every table it takes in.
using StreamTableCheck = std::function<Json(const Json& streams)>;

// What the store writes with and checks stream tables with. Tests put their own
// file steps in place to fail a write.
struct SettingsStoreIo {
  // The durable file steps and zuv::validate_streams.
  SettingsStoreIo();
  SettingsStoreIo(ConfigFileOps ops, StreamTableCheck check);
  ConfigFileOps file_ops;
  StreamTableCheck validate_streams;
};

// The settings store's constructor inputs (settings/settings_store_init.hpp).
struct SettingsStoreInit;
// A settings object after its version steps (settings/settings_migrations.hpp).
struct MigratedSettingsPayload;

// The named options of SettingsStore::update_module_settings. Boxed: this header
// only declares the JSON value type.
struct ModuleUpdateOptions {
  // Scoped field to value; null as a value removes the stream's own. Null or
  // empty: no scoped change.
  Boxed<Json> scoped_updates;
  // Castle target key to plan or "global". Null leaves the stream's castle
  // plans as they are; an empty map removes them; any other map replaces them.
  Boxed<Json> construction_castles;
};

class SettingsStore {
 public:
  using Init = SettingsStoreInit;

  // Validates everything given (stream table, global profile, last selected
  // stream, overlays with their normalisation) and builds every stream's
  // effective profile once as a check. Writes nothing. Raises ValueError with
  // the first failing rule's message ("Last selected emulator index must be
  // non-negative", or that of the profile, overlay or stream table rules).
  explicit SettingsStore(Init init);
  SettingsStore();
  ~SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads the settings file at `path` (default settings_path()) after replaying
  // a pending configuration journal beside it (a replay whose files are in place but
  // not synced is read all the same). A missing file gives a default
  // store and creates nothing. The file is written back in the current form
  // when it was older, or its global profile or overlays changed in reading.
  // Raises ValueError "Cannot read settings file <path>: <error>" (the cause
  // nested) for an unreadable or malformed file, what from_payload raises, and
  // the journal's and the write-back's errors; no store is returned then.
  // Blocks on disk I/O; takes no store lock.
  static std::unique_ptr<SettingsStore> load(
      const std::optional<std::filesystem::path>& path = std::nullopt, SettingsStoreIo io = {});

  // A store from a parsed settings object: schema checks and migrations, then
  // the constructor. `raw` is not changed; no file is touched. Raises
  // ValueError (see migrate_settings_payload and the constructor).
  static std::unique_ptr<SettingsStore> from_payload(
      const Json& raw, const std::optional<std::filesystem::path>& path = std::nullopt,
      bool allow_legacy_flat = false, SettingsStoreIo io = {});

  // --- State (copies, taken under the lock) ---------------------------------
  const std::filesystem::path& path() const noexcept { return path_; }
  // The store's lock, for a caller that must make a read and an update one step.
  std::recursive_mutex& mutex() const noexcept { return lock_; }
  Settings global_settings() const;
  Json overrides() const;
  Json last_selected_index() const;
  std::optional<Json> streams() const;
  // Lets `read` look at the stream table in place, under the store's lock: a
  // redraw of many streams need not copy the whole table. `read` must not keep
  // the reference.
  void read_streams(const std::function<void(const std::optional<Json>&)>& read) const;
  // Set by the complete-bundle import when its commit left the journal behind;
  // while set, every write is refused with the pending-import message.
  void set_incomplete_import(bool incomplete);
  bool incomplete_import() const;
  // The error of the write-back that brought the file up to date at load when only
  // its sync failed (the file holds what the store holds), once; none after that or
  // when there was none.
  std::optional<std::string> take_load_write_unsynced();
  // Takes over a stream table that the caller validated and has already
  // written (the complete-bundle commit); writes nothing.
  void adopt_streams(std::optional<Json> streams);

  // A deep copy of the file's top-level map for the current state.
  Json export_state() const;

  // --- Queries (any thread; never write) ------------------------------------

  // The stream's effective profile: the global profile with the stream's
  // overlay laid over it, validated; City Shield targets and per-castle
  // construction plans from the overlay only; with `resolve_castles` each
  // castle plan "global" becomes the global profile's plan. Raises ValueError
  // "Emulator index must be a non-negative integer" for an index that is not
  // an int of at least 0, and the merge's and validation's errors.
  Settings effective_settings(const Json& index, bool resolve_castles = true) const;
  // The field paths the stream holds itself; empty for any index that names no
  // overlay. Never raises for the index.
  std::set<std::string> overridden_fields(const Json& index) const;
  // The settings modules the stream owns. Raises as effective_settings.
  std::set<std::string> custom_modules(const Json& index) const;

  // --- Updates (validate, write, adopt; refused changes change nothing) ----

  // Replaces the global profile, keeping every stream's profile valid and its
  // Heal/Sanctuary switches coherent with it.
  void set_global(Settings settings);
  // Changes global-only fields only; returns a copy of the adopted global
  // profile. Raises ValueError "Only global-only settings may be updated here"
  // when `updates` is empty or names any other field.
  Settings update_global_only(const std::vector<std::pair<std::string, Json>>& updates);
  // One field path of a stream gets the value given (null for a scoped field:
  // the stream follows the global profile again); a module's path makes the
  // whole module the stream's own.
  void set_override(const Json& index, const Json& path, const Json& value);
  // One field path of a stream returns to the global profile (a module's path:
  // the whole module).
  void inherit_field(const Json& index, const Json& path);
  // Replaces one stream's whole overlay; an empty map removes it. Raises
  // ValueError "Invalid emulator override profile" for a bad index or overlay.
  void replace_overrides(const Json& index, const Json& overrides);

  // The field-path update behind set_override and inherit_field: an edited
  // field makes its whole module the stream's own (a snapshot of the stream's
  // current values with the edit), an inherited field returns its module to
  // the global profile unless the same update edits that module (then the
  // field takes the global value in the snapshot); scoped fields are set or
  // removed one by one. `updates` maps field paths to values (a map given for a
  // research table is merged into it); `inherit_fields` is a list of paths (an
  // object's keys count too). Raises ValueError "Invalid emulator override
  // update", "Inherited override fields must be a collection of paths", "A
  // setting cannot be overridden and inherited in one update", split_path's
  // messages and those of update_module_settings. Writes nothing when there is
  // nothing to change. Holds the lock from its read of the stream's profile
  // through the write, so no other thread's change in between is lost.
  void update_overrides(const Json& index, const Json& updates, const Json& inherit_fields);
  // The same with no inherited fields.
  void update_overrides(const Json& index, const Json& updates);

  // Sets the stream's modules from `module_states` (module name to true: a
  // complete snapshot of the module taken from `settings`; false: the module
  // returns to inheritance; modules not named keep their state), then the scoped
  // values and the castle plans of `options`. Checks the arguments and
  // validates a copy of `settings` before taking the lock, then every stream's
  // overlay and effective profile, writes the file (even when nothing changed)
  // and adopts the overlays; an overlay left empty is removed. Raises
  // ValueError "Invalid emulator module settings update", "Invalid custom
  // module state: <name>", "Scoped setting updates must be an object",
  // "Invalid scoped setting update", the per-field scoped messages,
  // "Construction castle overrides must be an object" and the profile and
  // overlay rules' messages; ConfigTransactionError while an import is pending
  // and the writer's OSError. Nothing changes on any failure.
  void update_module_settings(const Json& index, const Settings& settings,
                              const Json& module_states, const ModuleUpdateOptions& options = {});

  // The parts of a field path a stream may set: one field name, or "resources",
  // a resource type and a resource field. Raises ValueError "Override field
  // paths must be strings", "<name> is a global-only setting" or "Invalid
  // override field: <path>".
  static std::vector<std::string> split_path(const Json& path);

  // Stores a new stream table (checked first, before the lock). `duplicate`
  // (source, new stream), each an int or decimal text, copies the source's
  // overlay to the new stream. Overlays are never pruned.
  void set_streams(const Json& streams, const std::optional<std::pair<Json, Json>>& duplicate);
  void set_streams(const Json& streams);
  // Stores the last selected stream. Raises ValueError "Emulator index must be
  // non-negative" for anything but an int of at least 0.
  void remember_index(const Json& index);
  // Takes over a complete new state: global profile, every overlay (keys as
  // decimal stream numbers) and the last selected stream. Everything is
  // checked first, without the lock: the profile (the caller's record is not
  // changed), the index ("Last selected emulator index must be non-negative"),
  // the overlays (validated, Heal/Sanctuary made coherent, modules completed
  // against the new profile) and every stream's effective profile; the first
  // failure raises ValueError and changes nothing. Then, under the lock, writes
  // the file when `persist` (raising ConfigTransactionError while an import is
  // pending, and the writer's OSError; nothing is adopted then) and adopts
  // private copies. The stream table is kept as it is. Callers that already
  // hold the lock (the complete-bundle commit) may call it.
  void replace_all(const Settings& global_settings, const Json& overrides,
                   const Json& last_selected_index, bool persist = true);

  // Drops the overlays of the given streams (a list of ints or decimal texts).
  // Raises ValueError "Emulator index must be non-negative" when any is
  // negative, int()'s errors for other texts and TypeError for other kinds;
  // then nothing changes. The file is written even when nothing is dropped.
  void reset_overrides(const Json& indices);

  // --- Writer steps (callers hold the lock) ---------------------------------

  // The file's top-level map for a candidate state; "streams" is the store's
  // current table when it has one.
  Json _payload(const Settings& global_settings, const Json& overrides,
                const Json& last_selected_index) const;
  void _write(const Settings& global_settings, const Json& overrides,
              const Json& last_selected_index);
  // Raises ConfigTransactionError(kPendingImportMessage) while an incomplete
  // import is marked; ValueError "Cannot save settings file <path>: <error>"
  // (the UnicodeEncodeError nested) for text without a UTF-8 form, such as a
  // lone surrogate read from a "\ud800" escape, before the file is touched;
  // and write_settings_file's errors.
  void _write_payload(const Json& payload);

 private:
  // Overlays from outside brought into the store's form against `global`:
  // validated, Heal/Sanctuary made coherent, modules completed. `checked` as
  // _normalize_module_overrides gives it; `changed` as _validate_overrides and
  // _normalize_heal_overrides set it.
  static Json prepared_overrides(const Settings& global, Json overrides,
                                 std::vector<std::string>* checked = nullptr,
                                 bool* changed = nullptr);
  // Runs `write`, then `adopt`; a NotSyncedError of the write (the new file is in
  // place) is raised after `adopt`.
  template <typename Write, typename Adopt>
  static void write_then_adopt(Write&& write, Adopt&& adopt) {
    try {
      write();
    } catch (const NotSyncedError&) {
      adopt();
      throw;
    }
    adopt();
  }
  // The constructor; `overrides_changed`, when given, is set to whether the
  // prepared overlays may differ from those given (false: identical).
  SettingsStore(Init init, bool* overrides_changed);
  // The store of a migrated payload and the global profile read from it.
  static std::unique_ptr<SettingsStore> from_migrated(
      MigratedSettingsPayload migrated, std::optional<Settings> global,
      const std::optional<std::filesystem::path>& path, SettingsStoreIo io,
      bool* overrides_changed);
  // Validates, writes and adopts `overlay` (none or empty: removed) as the
  // stream's overlay. Takes the lock.
  void commit_stream_overlay(const std::string& key, const Json& overlay);

  std::filesystem::path path_;
  mutable std::recursive_mutex lock_;
  bool incomplete_import_ = false;
  std::optional<std::string> load_write_unsynced_;
  Boxed<std::optional<Json>> streams_;
  Settings global_settings_;
  Boxed<Json> last_selected_index_;
  Boxed<Json> overrides_;
  SettingsStoreIo io_;
};

// The global profile of the store that load() gives for `path`.
Settings load_settings(const std::optional<std::filesystem::path>& path = std::nullopt);
// Loads the store of `path` and sets its global profile.
void save_settings(Settings settings,
                   const std::optional<std::filesystem::path>& path = std::nullopt);

// The settings check a two-file commit runs on its staged settings payload:
// what loading it as a complete bundle's settings object would refuse.
void check_settings_payload(const Json& payload);

// The effective profile of `overlay` over `global` (no lock; shared by the
// store's queries and its checks).
Settings effective_profile(const Settings& global, const Json* overlay, bool resolve_castles);

}  // namespace zuv
