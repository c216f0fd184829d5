// Import of a complete configuration bundle into the running controller: both
// files replaced in one commit, the stream table completed, and the timer files
// of the streams that changed brought in line with what was imported.
#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"
#include "settings/account_store.hpp"
#include "settings/config_import.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_store.hpp"
#include "settings/stream_config.hpp"
#include "workers/bundle_timer_work.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

using Guard = std::lock_guard<ReentrantLock>;

std::int64_t stream_number(const std::string& key) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
  if (error != std::errc() || end != key.data() + key.size() || number < 0)
    throw ValueError("Invalid stream number or LDPlayer assignment");
  return number;
}

void add_keys(std::set<std::int64_t>& ids, const Json& mapping) {
  if (!mapping.is_object()) return;
  for (const auto& [key, value] : mapping.items())
    ids.insert(stream_number(key));
}

// The table of the import: the bundle's own, else one derived from the current
// table for the bundle's streams; every bundle stream bound (unassigned when
// new), and a next id above every id given out here or imported.
Json import_table(const std::optional<Json>& bundle_table, const std::optional<Json>& current,
                  const std::set<std::int64_t>& ids) {
  Json table;
  if (bundle_table) {
    table = *bundle_table;
  } else {
    table = Json{{"next_index", 0}, {"bindings", Json::object()}, {"names", Json::object()}};
    for (const std::int64_t id : ids) {
      const std::string key = std::to_string(id);
      const Json* bound = nullptr;
      if (current && current->at("bindings").contains(key))
        bound = &current->at("bindings").at(key);
      table["bindings"][key] = bound ? *bound : Json(nullptr);
    }
    if (current) {
      for (const auto& [key, name] : current->at("names").items()) {
        if (ids.contains(stream_number(key))) table["names"][key] = name;
      }
    }
  }
  for (const std::int64_t id : ids) {
    const std::string key = std::to_string(id);
    if (!table["bindings"].contains(key)) table["bindings"][key] = nullptr;
  }
  std::int64_t next = table["next_index"].get<std::int64_t>();
  if (current) next = std::max(next, current->at("next_index").get<std::int64_t>());
  for (const auto& [key, value] : table["bindings"].items())
    next = std::max(next, stream_number(key) + 1);
  table["next_index"] = next;
  return table;
}

}  // namespace

Json MultiEmulatorController::import_complete_bundle(const ParsedConfigImport& parsed_bundle) {
  Json accounts;
  // The commit's NotSyncedError, and those of the timer files: the import is made.
  std::exception_ptr in_place;
  NotSyncedWrites unsynced;
  {
    const Guard guard(_lock);
    if (!active_worker_indices().empty())
      throw ValueError("Stop all streams before importing a complete configuration");
    const fs::path settings_path = settings->path();
    // What an earlier import left pending belongs to the table in force now.
    unsynced.run([&] { finish_timer_work(settings_path); });

    ParsedConfigImport payload = parsed_bundle;
    if (payload.kind != ConfigImportKind::CompleteBundle || !payload.settings)
      throw ConfigBundleError(
          "A complete validated bundle is required for full configuration import.");
    BundleSettings& bundle = *payload.settings;
    const std::optional<Json> current = settings->streams();
    const Json previous_queues = load_account_data(accounts_path())["emulators"];
    const Json next_queues = payload.accounts.value("emulators", Json::object());
    std::set<std::int64_t> ids;
    add_keys(ids, bundle.overrides);
    add_keys(ids, next_queues);

    // A null table is the commit's to refuse.
    if (!bundle.streams || !bundle.streams->is_null())
      bundle.streams = import_table(bundle.streams, current, ids);

    // The timer work is planned against the table as the commit completes it,
    // and recorded before the commit, so that no failure can leave it undone.
    std::vector<TimerFileWork> work;
    if (bundle.streams && !bundle.streams->is_null()) {
      work = plan_timer_work(settings_path, current ? *current : Json(nullptr),
                             validate_streams(*bundle.streams), previous_queues, next_queues);
    }
    // A record whose folder sync failed is in place: the import goes on.
    unsynced.run([&] { record_timer_work(settings_path, work); });
    const Json before = settings->export_state();
    try {
      accounts = commit_config_bundle(*settings, payload, std::nullopt, services_.config_file_ops);
    } catch (const NotSyncedError&) {
      // In both files and the store: the import is made, and is told as made.
      in_place = std::current_exception();
      accounts = payload.accounts;
    } catch (...) {
      // Without a journal nothing was committed and nothing is to be done, unless
      // the store took the import over all the same; a journal left behind carries
      // the import, and its work, forward.
      if (!platform::entry_exists(transaction_path(settings_path)) &&
          settings->export_state() != before) {
        try {
          finish_timer_work(settings_path);
        } catch (const OSError&) {
          // The commit's own failure is what the user must see; the record stays.
        }
      } else if (!platform::entry_exists(transaction_path(settings_path))) {
        try {
          forget_timer_work(settings_path);
        } catch (const OSError&) {
          // The commit's own failure is what the user must see.
        }
      }
      throw;
    }
    if (!in_place) {
      unsynced.run([&] { finish_timer_work(settings_path); });
    } else if (!platform::entry_exists(transaction_path(settings_path))) {
      try {
        unsynced.run([&] { finish_timer_work(settings_path); });
      } catch (const OSError&) {
        // The record stays for the next start; the commit's sync is what is told.
      }
    }
  }
  settings_changed();
  if (in_place) std::rethrow_exception(in_place);
  unsynced.rethrow();
  return accounts;
}

void MultiEmulatorController::_finish_bundle_timer_work() {
  const Guard guard(_lock);
  finish_timer_work(settings->path());
}

}  // namespace zuv
