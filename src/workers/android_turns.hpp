// Exclusive, first-come-first-served use of one LDPlayer instance for Android and
// Google authorization work: a turn queue per LDPlayer index, and the session that
// locks, starts, prepares and afterwards stops (or leaves running) the instance around
// the caller's block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clock.hpp"
#include "modules/game_login.hpp"
#include "workers/worker_events.hpp"

namespace zuv {

class EmulatorManager;
class RunControl;

// The turn queues of all LDPlayer indices. Thread-safe; its lock guards the queues
// only, is a leaf and is never held while waiting, checkpointing, emitting or running
// a block.
class AndroidTurns {
 public:
  // `slice`: the longest single wait before the caller's run control is checked again.
  explicit AndroidTurns(double slice_seconds = 0.15);
  AndroidTurns(const AndroidTurns&) = delete;
  AndroidTurns& operator=(const AndroidTurns&) = delete;

  // Queues a request for `ldplayer_index`, emits "WAITING · LDPlayer <index>
  // authorization" for `stream_index` once when others are ahead, waits (checking
  // `control` before every slice) until the request is at the head, runs `block` and
  // leaves the queue on every way out, waking every waiter. Blocks while paused; raises
  // StopRequested after Stop, RuntimeError when this thread already holds or waits for
  // a turn of the same index (it would wait for itself), and what `block` raises.
  void run(std::int64_t ldplayer_index, std::int64_t stream_index, RunControl& control,
           const WorkerEmit& emit, const std::function<void()>& block);

  // Outstanding requests of the index (0 when it has no queue), and whether it has one.
  std::size_t queue_length(std::int64_t ldplayer_index) const;
  bool has_queue(std::int64_t ldplayer_index) const;

 private:
  struct Ticket {
    std::thread::id owner;
  };

  const double slice_seconds_;
  // Re-entrant as the condition's lock is meant to be; never taken twice in practice.
  mutable std::recursive_mutex lock_;
  std::condition_variable_any condition_;
  std::map<std::int64_t, std::deque<const Ticket*>> queues_;
};

// What a session uses of the controller's LDPlayer services. Every call may block for
// host commands within its own budget and observes the given run control.
class AndroidInstanceServices {
 public:
  virtual ~AndroidInstanceServices() = default;
  // The controller's current emulator manager; null while LDPlayer is unavailable.
  virtual EmulatorManager* manager() = 0;
  // The manager's target lock of the index around `block`, waited for while `control`
  // is polled. Default: the current manager's.
  virtual void target_lock(std::int64_t ldplayer_index, RunControl& control,
                           const std::function<void()>& block);
  // Whether the instance runs according to the LDPlayer list; none when the list does
  // not tell. Raises RuntimeError "LDPlayer <index> was not found".
  virtual std::optional<bool> instance_running(std::int64_t ldplayer_index) = 0;
  // Brings the instance to readiness for Android work (started when needed), emitting
  // its progress for `stream_index`.
  virtual void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                                RunControl& control) = 0;
  // Stops the instance, reporting under `report_index`, within the budget in force.
  virtual void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) = 0;
};

// The nested guards of one Android session. All run wholly on the caller's thread;
// none suppresses a failure of the block.
class AndroidSessions {
 public:
  // The stream's bound LDPlayer index, or none; the controller's stream bindings.
  using BindingLookup = std::function<std::optional<std::int64_t>(std::int64_t stream_index)>;

  // `services` must outlive the sessions; `grace_clock`, the clock the instance stop's
  // stop grace is counted on, too.
  AndroidSessions(AndroidInstanceServices& services, WorkerEmit emit, BindingLookup binding,
                  double slice_seconds = 0.15, const Clock& grace_clock = real_clock());

  // The stream's entry point: finds the stream's LDPlayer index and runs a session on
  // it, giving `block` (the current emulator manager, the LDPlayer index).
  void stream_session(std::int64_t stream_index, RunControl& control, const AndroidBlock& block);

  // The hook the worker hands the login bootstrap: every call is one new stream
  // session of `stream_index` with `control`, which must outlive the hook.
  AndroidSessionHook hook(std::int64_t stream_index, RunControl& control);

  // The turn and the use of the instance around `block`; "RUNNING" for the stream only
  // after both were left without failure. Raises RuntimeError "This stream needs Zuv
  // authorization. Assign an LDPlayer and start it again." for none and "LDPlayer
  // <index> is required for authorization but LDPlayer is unavailable" without a
  // manager, before anything is queued; then what the turn and the use raise.
  void session(std::optional<std::int64_t> ldplayer_index, RunControl& control,
               std::int64_t stream_index, const std::function<void()>& block);

  // Under the instance's target lock and a command budget with `control`: reads the
  // instance, prepares it, runs `block`, then stops the instance and logs it. After a
  // failure the instance is stopped only when the session started it and the failure
  // came before it was ready or was a Stop; an Android action for a person, an
  // unreadable Google window and a failure after readiness leave it running with a log
  // line. Every stop runs to its end within the stop grace whenever Stop comes: a Stop
  // before it or during one of its waits (the ADB lease, the runner's checks) leaves it
  // the grace from that moment, without the control; one during the lifecycle helper
  // reaches the helper, which then gets its own grace. A stop that the end of the grace
  // cuts logs "The stop of LDPlayer <index> was cut at the end of the 20 s stop grace,
  // in <what>; LDPlayer <index> is left running" and raises its StopGraceEnded (a
  // StopRequested), also in place of a first failure. A failing stop after a failure
  // is logged when it is an OSError or a ZuvError (the first failure goes on); any other
  // stop failure replaces the first failure. After a successful block, such a stop
  // failure is raised, or, once the control is stopped, logged and raised as
  // StopRequested with it nested.
  void use(std::int64_t ldplayer_index, std::int64_t stream_index, RunControl& control,
           const std::function<void()>& block);

  AndroidTurns& turns() noexcept { return turns_; }

 private:
  void turn(std::optional<std::int64_t> ldplayer_index, std::int64_t stream_index,
            RunControl& control, const std::function<void()>& block);
  // The instance's stop under the stop grace, logging a stop that its end cut.
  void stop_in_grace(std::int64_t ldplayer_index, std::int64_t stream_index);

  AndroidInstanceServices& services_;
  WorkerEmit emit_;
  BindingLookup binding_;
  AndroidTurns turns_;
  const Clock* grace_clock_;
};

}  // namespace zuv
