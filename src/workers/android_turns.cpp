/*
 * Serialises authorization work per LDPlayer index and wraps it in the start and stop of the
 * instance. A stream session looks up the bound index, waits in that index's ticket queue, takes
 * the instance's target lock, prepares the instance, runs the caller's block and stops the
 * instance again. The queue comes before the target lock, so a stream waiting for its turn does
 * not hold the instance. Progress goes out through the emit callback under the stream's index.
 */
#include "workers/android_turns.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv {

AndroidTurns::AndroidTurns(double slice_seconds) : slice_seconds_(slice_seconds) {}

void AndroidTurns::run(std::int64_t ldplayer_index, std::int64_t stream_index, RunControl& control,
                       const WorkerEmit& emit, const std::function<void()>& block) {
  // The queue stores a pointer to this stack object. It is declared before the leave guard and so
  // destroyed after it, which means no queue ever points at a dead ticket.
  const Ticket ticket{std::this_thread::get_id()};
  bool waiting = false;
  {
    const std::lock_guard lock(lock_);
    auto& queue = queues_[ldplayer_index];
    // The running request keeps its ticket at the head until it leaves, so this scan finds a
    // holder as well as a waiter. Only this index is searched; the same thread may queue for
    // another one.
    const bool nested = std::any_of(queue.begin(), queue.end(),
                                    [&](const Ticket* t) { return t->owner == ticket.owner; });
    if (nested) {
      throw RuntimeError("Android work on LDPlayer " + std::to_string(ldplayer_index) +
                         " is already in progress on this thread");
    }
    // Read before the push: the first request finds an empty queue and emits no WAITING line, the
    // second finds one ticket and does.
    waiting = !queue.empty();
    queue.push_back(&ticket);
  }
  // Leaves the queue on every way out and lets the next request go at once.
  struct Leave {
    AndroidTurns& turns;
    std::int64_t index;
    const Ticket* ticket;
    ~Leave() {
      {
        const std::lock_guard lock(turns.lock_);
        auto found = turns.queues_.find(index);
        if (found != turns.queues_.end()) {
          auto& queue = found->second;
          // Removes by value, not from the front, because a Stop can take a waiter out of the
          // middle of the queue.
          queue.erase(std::remove(queue.begin(), queue.end(), ticket), queue.end());
          if (queue.empty()) turns.queues_.erase(found);
        }
      }
      // Requests of all indices share one condition variable, so waking a single waiter could pick
      // one of another index and leave the next in line to sleep out its slice.
      turns.condition_.notify_all();
    }
  } leave{*this, ldplayer_index, &ticket};

  // Emitted once the leave guard exists, so an emit that throws still takes the ticket out.
  if (waiting) {
    emit(stream_index, "status",
         "WAITING · LDPlayer " + std::to_string(ldplayer_index) + " authorization");
  }
  const auto slice = std::chrono::duration<double>(slice_seconds_);
  for (;;) {
    // Runs before the lock is taken, because it can block during a pause and would then hold up
    // the queues of every index.
    control.checkpoint();
    std::unique_lock lock(lock_);
    // The own ticket is still queued here, so the queue exists and front() is valid. The break
    // also releases the lock, so the block runs without it while the ticket stays at the head.
    if (queues_[ldplayer_index].front() == &ticket) break;
    condition_.wait_for(lock, slice);
  }
  block();
}

std::size_t AndroidTurns::queue_length(std::int64_t ldplayer_index) const {
  const std::lock_guard lock(lock_);
  // Uses find, since an indexed lookup would create an empty queue that has_queue then reports.
  const auto found = queues_.find(ldplayer_index);
  return found == queues_.end() ? 0 : found->second.size();
}

bool AndroidTurns::has_queue(std::int64_t ldplayer_index) const {
  const std::lock_guard lock(lock_);
  return queues_.contains(ldplayer_index);
}

namespace {

[[noreturn]] void raise_unavailable(std::int64_t ldplayer_index) {
  throw RuntimeError("LDPlayer " + std::to_string(ldplayer_index) +
                     " is required for authorization but LDPlayer is unavailable");
}

}  // namespace

void AndroidInstanceServices::target_lock(std::int64_t ldplayer_index, RunControl& control,
                                          const std::function<void()>& block) {
  // The manager may have gone between the turn's check and now.
  EmulatorManager* const current = manager();
  if (current == nullptr) raise_unavailable(ldplayer_index);
  current->target_lock(ldplayer_index, block, &control);
}

AndroidSessions::AndroidSessions(AndroidInstanceServices& services, WorkerEmit emit,
                                 BindingLookup binding, double slice_seconds,
                                 const Clock& grace_clock)
    : services_(services),
      emit_(std::move(emit)),
      binding_(std::move(binding)),
      turns_(slice_seconds),
      grace_clock_(&grace_clock) {}

void AndroidSessions::stream_session(std::int64_t stream_index, RunControl& control,
                                     const AndroidBlock& block) {
  const std::optional<std::int64_t> ldplayer_index = binding_(stream_index);
  // The index is dereferenced only inside the block, which turn() does not reach when there is
  // none. The manager is asked for again at that moment, after the instance was prepared.
  session(ldplayer_index, control, stream_index,
          [&] { block(services_.manager(), *ldplayer_index); });
}

AndroidSessionHook AndroidSessions::hook(std::int64_t stream_index, RunControl& control) {
  // Captures this object and the control by reference, so both must outlive the hook. The binding
  // is looked up at every call, so a stream bound to another instance in between gets the new one.
  return [this, stream_index, &control](const AndroidBlock& block) {
    stream_session(stream_index, control, block);
  };
}

void AndroidSessions::session(std::optional<std::int64_t> ldplayer_index, RunControl& control,
                              std::int64_t stream_index, const std::function<void()>& block) {
  turn(ldplayer_index, stream_index, control,
       [&] { use(*ldplayer_index, stream_index, control, block); });
  emit_(stream_index, "status", "RUNNING");
}

void AndroidSessions::turn(std::optional<std::int64_t> ldplayer_index, std::int64_t stream_index,
                           RunControl& control, const std::function<void()>& block) {
  if (!ldplayer_index) {
    throw RuntimeError(
        "This stream needs Zuv authorization. Assign an LDPlayer and start it again.");
  }
  if (services_.manager() == nullptr) raise_unavailable(*ldplayer_index);
  turns_.run(*ldplayer_index, stream_index, control, emit_, block);
}

void AndroidSessions::use(std::int64_t ldplayer_index, std::int64_t stream_index,
                          RunControl& control, const std::function<void()>& block) {
  const std::string ld = "LDPlayer " + std::to_string(ldplayer_index);
  const auto log = [&](const std::string& line) { emit_(stream_index, "log", line); };
  control.checkpoint();
  services_.target_lock(ldplayer_index, control, [&] {
    // Every command of the use, the block's and the instance's stop included, keeps
    // the enclosing deadline and obeys this run control's Stop.
    const auto budget = command_budget(std::nullopt, &control);
    // Waiting for the target lock can take long; a Stop from that time ends the use here, before
    // the instance is read or started.
    control.checkpoint();
    // Not running by the list's own word: an instance whose state is unknown is not ours.
    const bool started_by_bot = services_.instance_running(ldplayer_index) == false;
    if (started_by_bot) log("Starting " + ld + " for Zuv / Google authorization");
    // Separates a failure during preparation from one in the block. If the session started the
    // instance, the first stops it again and the second, unless it is a Stop, leaves it running.
    bool prepared = false;
    try {
      services_.prepare_instance(ldplayer_index, stream_index, control);
      control.checkpoint();
      prepared = true;
      block();
    } catch (const AndroidSystemActionRequired&) {
      log("LDPlayer left running for the required Android action");
      throw;
    } catch (const AndroidHierarchyError&) {
      log("LDPlayer left running after Android could not read the Google window");
      throw;
    } catch (const std::exception& error) {
      const bool stop = dynamic_cast<const StopRequested*>(&error) != nullptr;
      if (started_by_bot && (!prepared || stop)) {
        try {
          // After Stop, or at a Stop during it, the stop still runs, within the stop grace;
          // a stop the grace cut replaces the first failure, as the Stop it followed.
          stop_in_grace(ldplayer_index, stream_index);
        } catch (const OSError& stop_error) {
          log("Could not stop " + ld + " (" + stop_error.what() + ")");
        } catch (const ZuvError& stop_error) {
          log("Could not stop " + ld + " (" + stop_error.what() + ")");
        }
      } else if (prepared && !stop) {
        log("LDPlayer left running after authorization failed");
      }
      // The inner handlers are finished by now, so this passes on the first failure and not the
      // one from the stop.
      throw;
    }
    // A Stop that came as the block returned, or comes during the stop (the lease
    // wait, the runner's checks), leaves the stop the stop grace; one during the
    // lifecycle helper reaches it, which then gets its own grace. After a Stop, a stop
    // that fails still ends the use as stopped.
    const auto after_stop = [&](const std::exception& stop_error) {
      if (!control.stopped()) throw;
      log("Could not stop " + ld + " (" + stop_error.what() + ")");
      std::throw_with_nested(StopRequested());
    };
    // Reached only when the block succeeded. The instance is then stopped even if it was already
    // running before the session.
    try {
      stop_in_grace(ldplayer_index, stream_index);
    } catch (const OSError& stop_error) {
      after_stop(stop_error);
    } catch (const ZuvError& stop_error) {
      after_stop(stop_error);
    }
    log("LDPlayer stopped after Zuv / Google authorization");
  });
}

void AndroidSessions::stop_in_grace(std::int64_t ldplayer_index, std::int64_t stream_index) {
  try {
    // The budget is in force for as long as this object lives, so it must be created before the
    // stop and kept in a named variable until the stop returns.
    const auto grace = stop_grace_budget(*grace_clock_);
    services_.stop_instance(ldplayer_index, stream_index);
  } catch (const StopGraceEnded& cut) {
    const std::string ld = "LDPlayer " + std::to_string(ldplayer_index);
    emit_(stream_index, "log",
          "The stop of " + ld + " was cut at the end of the " +
              std::to_string(static_cast<int>(kStopGraceSeconds)) + " s stop grace, in " +
              cut.during() + "; " + ld + " is left running");
    throw;
  }
}

}  // namespace zuv
