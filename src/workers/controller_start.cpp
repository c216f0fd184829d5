// Start commands: refuse during shutdown, resume a paused live worker, check the
// stream's settings and castle queue afresh, and launch its worker thread.
#include <filesystem>
#include <set>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "settings/account_store.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

bool is_empty_value(const Json& value) {
  return value.is_null() || (value.is_array() && value.empty()) ||
         (value.is_object() && value.empty()) ||
         (value.is_string() && value.get_ref<const std::string&>().empty());
}

}  // namespace

bool MultiEmulatorController::_resume_if_live(std::int64_t index) {
  const std::lock_guard guard(_lock);
  const auto found = _workers.find(index);
  if (found == _workers.end() || !found->second->active()) return false;
  // A record whose final status is out is still live while it closes, but no
  // command acts on it any more.
  if (const WorkerRecordPtr record = _commandable_record(index);
      record && record->control->paused()) {
    record->control->set_paused(false);
    _emit_command_status(record, "RUNNING");
  }
  return true;
}

std::optional<MultiEmulatorController::StartPlan> MultiEmulatorController::_prepare_start(
    std::int64_t index, bool queued_only) {
  // An import whose commit was interrupted is completed by loading the file
  // anew; the live store takes the completed state over without writing it.
  if (std::filesystem::exists(transaction_path(settings->path()))) {
    const auto loaded = SettingsStore::load(settings->path());
    settings->replace_all(loaded->global_settings(), loaded->overrides(),
                          loaded->last_selected_index(), false);
    settings->adopt_streams(loaded->streams());
  }
  // Files in place without their sync are what the worker reads: it starts, and is told.
  try {
    _recover_castle_renames();
  } catch (const NotSyncedError& error) {
    _emit(index, "log",
          std::string("Change Lord Name: local synchronization is still pending (") + error.what() +
              ")");
  }
  // Timer files rewritten by an import must be settled before a worker reads one.
  try {
    _finish_bundle_timer_work();
  } catch (const NotSyncedError& error) {
    _emit(
        index, "log",
        std::string("The timer file was saved, but may not survive a power cut: ") + error.what());
  }
  const Json accounts = load_account_data(accounts_path());
  auto stream_settings = std::make_shared<Settings>(effective_settings(index));
  stream_settings->validate();
  const Json emulators = accounts.contains("emulators") ? accounts.at("emulators") : Json::object();
  const std::vector<CastleTarget> queue = castle_targets(emulators, index);
  if (queued_only && queue.empty()) return std::nullopt;

  // A switch the stream only inherits from the global profile never starts Auto RSS.
  if (settings->overridden_fields(Json(index)).count("auto_rss_enabled") == 0)
    stream_settings->set(SettingField::auto_rss_enabled, false);

  StartPlan plan;
  for (const CastleTarget& target : queue)
    plan.targets.push_back(std::make_shared<CastleTarget>(target));
  if (stream_settings->auto_rss_enabled()) {
    if (is_empty_value(stream_settings->auto_rss_farms()))
      throw ValueError("Auto RSS is enabled but has no farm rows");
    const SharedCastleTarget chosen =
        _target_for_label(plan.targets, stream_settings->auto_rss_castle());
    if (!chosen) throw ValueError("Select an Auto RSS castle configured for this stream");
    plan.targets = {chosen};
  }
  plan.settings = std::move(stream_settings);
  return plan;
}

bool MultiEmulatorController::start(std::int64_t index, bool queued_only) {
  if (index < 0) throw ValueError("Stream number must be a non-negative integer");
  {
    const std::lock_guard guard(_lock);
    if (_shutdown_requested) return false;
    if (_resume_if_live(index)) return false;
  }

  // The preparation reads files: no controller lock, so running workers go on.
  std::optional<StartPlan> plan;
  try {
    plan = _prepare_start(index, queued_only);
  } catch (const ValueError& error) {
    _emit(index, "log", "ERROR: " + std::string(error.what()));
    _emit(index, "status", std::string("WAITING · IDLE"));
    return false;
  }
  if (!plan) return false;

  const std::lock_guard guard(_lock);
  // The lock was released: the gates are tested again.
  if (_shutdown_requested) return false;
  if (stream_bindings().count(index) == 0) return false;
  if (_resume_if_live(index)) return false;
  return _launch_worker(index, [this, plan = std::move(*plan)](const WorkerRecordPtr& record) {
    _run_worker(record, *plan.settings, plan.targets, true);
  });
}

std::map<std::int64_t, bool> MultiEmulatorController::start_many(
    const std::vector<std::int64_t>& indices) {
  const std::set<std::int64_t> ids(indices.begin(), indices.end());
  std::map<std::int64_t, bool> results;
  for (const std::int64_t index : ids)
    results[index] = start(index);
  return results;
}

std::map<std::int64_t, bool> MultiEmulatorController::start_all() {
  std::vector<std::int64_t> ids;
  for (const auto& [index, emulator] : stream_bindings())
    ids.push_back(index);
  return start_many(ids);
}

}  // namespace zuv
