// Worker threads and records, the event path, snapshots, the shutdown gate and
// the settings services for running workers.
#include <algorithm>
#include <set>
#include <utility>

#include "core/command_budget.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "ldplayer/instance_list.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

// --- WorkerThread -------------------------------------------------------------

WorkerThread::WorkerThread(std::string name, std::function<void()> body)
    : name_(std::move(name)), alive_(std::make_shared<std::atomic<bool>>(true)) {
  try {
    thread_ = std::thread([alive = alive_, name = name_, body = std::move(body)] {
      platform::set_current_thread_name(name);
      try {
        body();
      } catch (...) {
        // An exception leaving a thread would end the process; the body reports
        // its own failures, so whatever still arrives here is dropped.
      }
      alive->store(false);
    });
  } catch (...) {
    alive_->store(false);
    throw;
  }
}

WorkerThread::~WorkerThread() {
  if (!thread_.joinable()) return;
  // The last holder may be the thread itself (its body held the record), and a
  // destructor never waits for a body that is still running: both detach. A body
  // that has returned only has its exit left, so waiting for it is brief.
  if (thread_.get_id() == std::this_thread::get_id() || alive()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void WorkerThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// --- Launch and instance tracking ---------------------------------------------

bool MultiEmulatorController::_launch_worker(std::int64_t index, WorkerRun run) {
  const std::lock_guard guard(_lock);
  auto record = std::make_shared<WorkerRecord>(index, std::make_shared<RunControl>());
  _put_worker_record(record);
  _emit(index, "status", std::string("RUNNING"));
  try {
    record->thread = std::make_shared<WorkerThread>(
        "zuv-stream-" + std::to_string(index), [record, run = std::move(run)] { run(record); });
  } catch (...) {
    const auto entry = _workers.find(index);
    if (entry != _workers.end() && entry->second == record) _workers.erase(entry);
    throw;
  }
  return true;
}

WorkerRecordPtr MultiEmulatorController::_worker_record(std::int64_t index) const {
  const std::lock_guard guard(_lock);
  const auto found = _workers.find(index);
  return found == _workers.end() ? nullptr : found->second;
}

void MultiEmulatorController::_put_worker_record(WorkerRecordPtr record) {
  const std::lock_guard guard(_lock);
  const std::int64_t index = record->index;
  _workers[index] = std::move(record);
}

void MultiEmulatorController::_remember_instance(std::shared_ptr<const LDInstance> instance) {
  const std::int64_t index = instance->index();
  bool changed = false;
  {
    const std::lock_guard guard(_lock);
    const auto known = _instances.find(index);
    changed = known == _instances.end() || known->second->is_running() != instance->is_running();
    _instances[index] = std::move(instance);
  }
  if (changed) _emit(index, "instance-state", std::string());
}

void MultiEmulatorController::_forget_instance(std::int64_t index) {
  const std::lock_guard guard(_lock);
  _instances.erase(index);
}

void MultiEmulatorController::stop_and_join_workers() {
  std::vector<std::shared_ptr<WorkerThread>> threads;
  {
    const std::lock_guard guard(_lock);
    for (const auto& [index, record] : _workers) {
      if (!record->thread) continue;
      record->control->set_stopped(true);
      record->control->set_paused(false);
      record->control->notify();
      threads.push_back(record->thread);
    }
  }
  for (const auto& thread : threads)
    thread->join();
}

// --- Events -------------------------------------------------------------------

void MultiEmulatorController::set_event_sink(EventSink sink) {
  const std::lock_guard guard(_lock);
  if (sink) {
    _event_sink = std::move(sink);
  } else {
    // _emit calls the sink unchecked: no sink is one that drops every event.
    _event_sink = [](std::int64_t, const std::string&, const WorkerMessage&) {};
  }
}

void MultiEmulatorController::_emit(std::int64_t index, const std::string& kind,
                                    const WorkerMessage& message) {
  EventSink sink;
  {
    const std::lock_guard guard(_lock);
    const auto found = _workers.find(index);
    const auto* text = std::get_if<std::string>(&message);
    if (found != _workers.end() && text != nullptr) {
      WorkerRecord& record = *found->second;
      if (kind == "status") {
        record.status = *text;
      } else if (kind == "log") {
        record.logs.push_back(*text);
        // Trimmed a hundred lines at a time, not on every line.
        if (record.logs.size() > WorkerRecord::kMaxLogLines) {
          record.logs.erase(record.logs.begin(),
                            record.logs.begin() + WorkerRecord::kTrimmedLogLines);
        }
      }
    }
    sink = _event_sink;
  }
  sink(index, kind, message);
}

void MultiEmulatorController::_report(std::int64_t index, const std::string& kind,
                                      const WorkerMessage& message) {
  _emit(index, kind, message);
}

void MultiEmulatorController::_emit_final_status(const WorkerRecordPtr& record,
                                                 const std::string& status) {
  // The sink runs under this hold: a command that checks the flag afterwards
  // cannot slip its event in behind the final one.
  const std::lock_guard guard(_lock);
  record->final_status_out = true;
  _emit(record->index, "status", status);
}

WorkerRecordPtr MultiEmulatorController::_commandable_record(std::int64_t index) const {
  const std::lock_guard guard(_lock);
  const auto found = _workers.find(index);
  if (found == _workers.end() || !found->second->active() || found->second->final_status_out) {
    return nullptr;
  }
  return found->second;
}

void MultiEmulatorController::_emit_command_status(const WorkerRecordPtr& record,
                                                   const std::string& status) {
  const std::lock_guard guard(_lock);
  if (record->final_status_out) return;
  _emit(record->index, "status", status);
}

// --- Snapshots ----------------------------------------------------------------

WorkerSnapshot MultiEmulatorController::worker_snapshot(std::int64_t index) const {
  const std::lock_guard guard(_lock);
  WorkerSnapshot snapshot;
  snapshot.index = index;
  const auto found = _workers.find(index);
  if (found == _workers.end()) return snapshot;
  const WorkerRecord& record = *found->second;
  snapshot.status = record.status;
  snapshot.active = record.active();
  snapshot.logs = record.logs;
  snapshot.error = record.error;
  snapshot.paused = record.control->paused();
  return snapshot;
}

std::map<std::int64_t, WorkerSnapshot> MultiEmulatorController::all_worker_snapshots() const {
  std::set<std::int64_t> ids;
  {
    const std::lock_guard guard(_lock);
    for (const auto& [index, record] : _workers)
      ids.insert(index);
    for (const auto& [index, emulator] : stream_bindings())
      ids.insert(index);
  }
  std::map<std::int64_t, WorkerSnapshot> result;
  for (const std::int64_t index : ids)
    result.emplace(index, worker_snapshot(index));
  return result;
}

std::vector<std::int64_t> MultiEmulatorController::active_worker_indices() const {
  const std::lock_guard guard(_lock);
  std::vector<std::int64_t> result;
  for (const auto& [index, record] : _workers) {
    if (record->active()) result.push_back(index);
  }
  return result;
}

// --- Shutdown gate ------------------------------------------------------------

std::vector<std::int64_t> MultiEmulatorController::begin_shutdown() {
  const std::string stopping = "STOPPING · safe boundary";
  {
    const std::lock_guard guard(_lock);
    _shutdown_requested = true;
    std::vector<WorkerRecordPtr> pending;
    for (const auto& [index, record] : _workers) {
      if (!record->active()) continue;
      record->control->set_stopped(true);
      record->control->set_paused(false);
      record->control->notify();
      pending.push_back(record);
    }
    // Every worker is told first; the events go out under the same hold, so none
    // follows its worker's final status.
    for (const WorkerRecordPtr& record : pending)
      _emit_command_status(record, stopping);
  }
  return active_worker_indices();
}

bool MultiEmulatorController::cancel_shutdown() {
  const std::lock_guard guard(_lock);
  const bool any_active = std::any_of(_workers.begin(), _workers.end(),
                                      [](const auto& entry) { return entry.second->active(); });
  if (any_active) return false;
  _shutdown_requested = false;
  // A later close starts afresh: what an earlier stop left running is that close's.
  std::erase_if(instance_stops_, [](const auto& entry) { return entry.second.left_running; });
  return true;
}

bool MultiEmulatorController::shutdown_requested() const {
  const std::lock_guard guard(_lock);
  return _shutdown_requested;
}

// --- Instance stops -------------------------------------------------------------

std::vector<InstanceStop> MultiEmulatorController::instance_stops() const {
  const std::lock_guard guard(_lock);
  std::vector<InstanceStop> stops;
  for (const auto& [id, stop] : instance_stops_)
    stops.push_back(stop);
  return stops;
}

InstanceStopMark MultiEmulatorController::_mark_instance_stop(std::int64_t index,
                                                              std::int64_t report) {
  InstanceStop stop{index, report, std::nullopt, false};
  const CommandLimits limits = command_limits();
  // With a control in force the stop ends at its Stop, or its grace begins then.
  if (limits.control == nullptr) {
    if (const std::optional<double> left = limits.seconds_left()) {
      stop.deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(std::max(0.0, *left)));
    }
  }
  const std::lock_guard guard(_lock);
  const std::uint64_t id = next_instance_stop_++;
  instance_stops_.emplace_back(id, stop);
  return InstanceStopMark(*this, id);
}

void MultiEmulatorController::end_instance_stop(std::uint64_t id, bool stopped) noexcept {
  const std::lock_guard guard(_lock);
  const auto found = std::find_if(instance_stops_.begin(), instance_stops_.end(),
                                  [id](const auto& entry) { return entry.first == id; });
  if (found == instance_stops_.end()) return;
  // Only a close asks what was left running; outside one the next use proves anew.
  if (stopped || !_shutdown_requested) {
    instance_stops_.erase(found);
  } else {
    found->second.left_running = true;
  }
}

InstanceStopMark::~InstanceStopMark() {
  controller_.end_instance_stop(id_, stopped_);
}

// --- Settings for running workers ---------------------------------------------

Settings MultiEmulatorController::effective_settings(std::int64_t index) const {
  return settings->effective_settings(Json(index));
}

void MultiEmulatorController::settings_changed() {
  std::vector<std::shared_ptr<RunControl>> controls;
  {
    const std::lock_guard guard(_lock);
    for (const auto& [index, record] : _workers) {
      if (record->active()) controls.push_back(record->control);
    }
  }
  for (const auto& control : controls)
    control->notify();
}

}  // namespace zuv
