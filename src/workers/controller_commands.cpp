// Pause, resume and stop of work already started. A command changes the record
// and its run control under the controller lock and then emits one status; the
// worker notices the change at its next safe boundary. No command waits for a
// worker, runs a host command or touches a file.
#include <cmath>
#include <set>
#include <string>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

const std::string kPaused = "PAUSED · safe boundary";
const std::string kRunning = "RUNNING";
const std::string kStopping = "STOPPING · safe boundary";

// int(value), as the stream-id conversion of stop_many reads it.
std::int64_t stream_id_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (const auto whole = json_int64(value)) return *whole;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(number)) throw ValueError("cannot convert float infinity to integer");
    const double cut = std::trunc(number);
    // Beyond 64 bits no stream can have the id.
    if (cut < -9.2e18 || cut > 9.2e18) throw ValueError("stream id out of range");
    return static_cast<std::int64_t>(cut);
  }
  if (value.is_string()) {
    const ParsedInt parsed = parse_int(value.get<std::string>());
    if (!parsed.fits_int64()) throw ValueError("stream id out of range");
    return *parsed.value;
  }
  if (value.is_number()) throw ValueError("stream id out of range");  // past 64 bits
  throw TypeError("int() argument must be a string, a bytes-like object or a real number, not " +
                  repr_str(json_type_name(value)));
}

}  // namespace

bool MultiEmulatorController::toggle_pause(std::int64_t index) {
  const std::lock_guard guard(_lock);
  const WorkerRecordPtr record = _commandable_record(index);
  if (!record) return false;
  record->control->set_paused(!record->control->paused());
  _emit_command_status(record, record->control->paused() ? kPaused : kRunning);
  return true;
}

bool MultiEmulatorController::resume(std::int64_t index) {
  const std::lock_guard guard(_lock);
  const WorkerRecordPtr record = _commandable_record(index);
  if (!record || !record->control->paused()) return false;
  record->control->set_paused(false);
  _emit_command_status(record, kRunning);
  return true;
}

bool MultiEmulatorController::stop(std::int64_t index) {
  const std::lock_guard guard(_lock);
  const WorkerRecordPtr record = _commandable_record(index);
  if (!record) return false;
  // Stop before unpausing: a worker held by the pause leaves it by raising
  // StopRequested and never resumes its work in between.
  record->control->set_stopped(true);
  record->control->set_paused(false);
  record->control->notify();
  _emit_command_status(record, kStopping);
  return true;
}

std::map<std::int64_t, bool> MultiEmulatorController::stop_many(
    const std::vector<std::int64_t>& indices) {
  const std::set<std::int64_t> distinct(indices.begin(), indices.end());
  std::map<std::int64_t, bool> results;
  for (const std::int64_t index : distinct)
    results[index] = stop(index);
  return results;
}

std::map<std::int64_t, bool> MultiEmulatorController::stop_many(const Json& indices) {
  std::vector<std::int64_t> ids;
  for (const Json& value : indices)
    ids.push_back(stream_id_of(value));
  return stop_many(ids);
}

std::map<std::int64_t, bool> MultiEmulatorController::stop_all() {
  return stop_many(active_worker_indices());
}

}  // namespace zuv
