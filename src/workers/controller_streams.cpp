// The stream table edits of the controller: add, rename, bind and delete a
// stream. The controller prepares a changed copy of the table and the store
// validates, writes and only then adopts it; a deletion also changes the accounts
// file and goes through one two-file commit.
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "login_cache/cache_records.hpp"
#include "login_cache/login_cache_services.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "modules/module_registry.hpp"
#include "platform/files.hpp"
#include "settings/account_store.hpp"
#include "settings/config_import.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_store.hpp"
#include "settings/stream_config.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

using Guard = std::lock_guard<ReentrantLock>;

std::string key_of(std::int64_t index) {
  return std::to_string(index);
}

// The login cache folder: "packet-auth" beside the settings file.
fs::path cache_folder(const SettingsStore& settings) {
  return settings.path().parent_path() / "packet-auth";
}

}  // namespace

std::int64_t MultiEmulatorController::add_stream(std::optional<std::int64_t> duplicate) {
  const Guard guard(_lock);
  _check_stream_access();
  if (duplicate && !stream_bindings().contains(*duplicate))
    throw ValueError("Select a stream to duplicate");
  Json table = settings->streams().value();
  const std::int64_t index = table["next_index"].get<std::int64_t>();
  // The stream table check keeps "next_index" within 64 bits; the last number
  // has no successor.
  if (index == std::numeric_limits<std::int64_t>::max())
    throw ValueError("No further stream can be added: every stream number is in use");
  table["next_index"] = index + 1;
  table["bindings"][key_of(index)] = nullptr;
  std::optional<std::pair<Json, Json>> copy;
  if (duplicate) copy.emplace(*duplicate, index);
  settings->set_streams(table, copy);
  return index;
}

void MultiEmulatorController::rename_stream(std::int64_t index, const std::string& name) {
  const Guard guard(_lock);
  _check_stream_access();
  if (!stream_bindings().contains(index)) throw ValueError("Select a stream");
  if (worker_snapshot(index).active) throw ValueError("Stop the stream before renaming it");
  Json table = settings->streams().value();
  const std::string key = key_of(index);
  const std::string previous = table["names"][key].get<std::string>();
  const std::string trimmed = strip(name);
  if (!trimmed.empty()) {
    table["names"][key] = trimmed;
  } else {
    table["names"].erase(key);
  }
  table = validate_streams(table);
  const std::string renamed = table["names"][key].get<std::string>();
  // A copy whose folder sync failed is in place: the rename goes on all the same.
  NotSyncedWrites unsynced;
  if (renamed != previous) {
    // The cache goes first: when its copy fails, the stream keeps its old name.
    const auto store =
        PacketAuthStore::for_stream(login_caches(), cache_folder(*settings), index, previous);
    unsynced.run([&] { store->copy_for_stream_name(renamed); });
  }
  unsynced.run([&] { settings->set_streams(table); });
  unsynced.rethrow();
}

void MultiEmulatorController::bind_stream(std::int64_t index,
                                          std::optional<std::int64_t> emulator) {
  const Guard guard(_lock);
  _check_stream_access();
  if (!stream_bindings().contains(index)) throw ValueError("Select a stream");
  if (emulator && !_instances.contains(*emulator))
    throw ValueError("LDPlayer " + std::to_string(*emulator) + " was not found");
  Json table = settings->streams().value();
  table["bindings"][key_of(index)] = emulator ? Json(*emulator) : Json(nullptr);
  settings->set_streams(table);
}

void MultiEmulatorController::delete_stream(std::int64_t index) {
  const Guard guard(_lock);
  _check_stream_access();
  if (!stream_bindings().contains(index)) throw ValueError("Select a stream");
  if (worker_snapshot(index).active) throw ValueError("Stop the stream before deleting it");
  const std::string key = key_of(index);
  Json payload = settings->export_state();
  Json& streams = payload["streams"];
  const std::string name = streams["names"].value(key, std::string());
  streams["bindings"].erase(key);
  streams["names"].erase(key);
  payload["overrides"].erase(key);
  Json accounts = load_account_data(accounts_path());
  accounts["emulators"].erase(key);

  // The stream's login cache is set aside first, so that a stream added later
  // under a name of the same identity never takes over its credentials.
  const auto services = login_caches();
  const fs::path folder = cache_folder(*settings);
  const fs::path cache_file = _named_path(services->identity, folder, name);
  const std::optional<fs::path> cache_aside =
      PacketAuthStore::set_aside_stream_cache(services->identity, folder, name);
  try {
    _commit_stream_configuration(payload, accounts);
  } catch (...) {
    // A journal left behind completes the deletion at the next start, and a store
    // that took the deletion over had only a sync after both files fail (a
    // NotSyncedError): the cache stays aside and the stream's record goes. Otherwise
    // nothing changed and the stream keeps both.
    const bool deleted = !stream_bindings().contains(index);
    if (deleted) _workers.erase(index);
    if (cache_aside && !deleted && !platform::entry_exists(transaction_path(settings->path()))) {
      const std::lock_guard<std::recursive_mutex> cache_guard(login_cache_lock());
      if (!platform::entry_exists(cache_file)) platform::rename_replace(*cache_aside, cache_file);
    }
    throw;
  }
  _workers.erase(index);
}

Json MultiEmulatorController::_commit_stream_configuration(const Json& payload,
                                                           const Json& accounts) {
  ParsedConfigImport bundle;
  bundle.kind = ConfigImportKind::CompleteBundle;
  bundle.accounts = accounts;
  BundleSettings state{payload.at("schema_version").get<std::int64_t>(),
                       settings->global_settings(), payload.at("overrides"),
                       payload.at("last_selected_index"), std::nullopt};
  if (payload.contains("streams")) state.streams = payload["streams"];
  bundle.settings = std::move(state);
  return commit_config_bundle(*settings, bundle, std::nullopt, services_.config_file_ops);
}

}  // namespace zuv
