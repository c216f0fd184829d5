// The Tk thread's side of an EventQueue: a drain on the Tk timer every 120 ms.
//
// A drain handles only the records that were waiting when it began, so a flood of
// new records cannot keep the event loop from drawing and answering. A drain never
// starts while another is running: a handler that opens a modal dialog runs timers
// in a nested event loop, and the tick that fires there skips its drain. A record
// whose handler fails is reported to the failure hook, and the drain goes on with
// the next record.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "gui/event_queue.hpp"
#include "gui/tk_app.hpp"

namespace zuv {

template <class Record>
class EventPump {
 public:
  static constexpr int kIntervalMs = 120;

  using Handler = std::function<void(Record&)>;
  // Told about a record whose handler raised; the error is the handler's.
  using FailureHook = std::function<void(const Record&, std::exception_ptr)>;

  // Nothing runs until start().
  EventPump(TkApp& app, EventQueue<Record>& queue, Handler handler, FailureHook on_failure,
            int interval_ms = kIntervalMs)
      : app_(app),
        queue_(queue),
        handler_(std::move(handler)),
        on_failure_(std::move(on_failure)),
        interval_ms_(interval_ms) {}
  ~EventPump() { stop(); }
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Schedules the first tick `first_delay_ms` from now; every tick schedules the next.
  void start(int first_delay_ms) {
    stop();
    timer_ = app_.after(first_delay_ms, [this] { tick(); });
  }

  void stop() noexcept {
    if (timer_) app_.after_cancel(*timer_);
    timer_.reset();
  }

  // Handles the records waiting now and returns how many; 0 without touching the
  // queue while another drain is running.
  std::size_t drain() {
    if (draining_) return 0;
    draining_ = true;
    const Reset reset{draining_};
    std::deque<Record> batch = queue_.take_all();
    for (Record& record : batch) {
      try {
        handler_(record);
      } catch (...) {
        report(record, std::current_exception());
      }
    }
    if (!batch.empty() && after_batch) after_batch();
    return batch.size();
  }

  bool draining() const noexcept { return draining_; }

  // Runs once after each drain that handled a record, for work a whole batch
  // shares (one redraw for many statuses); it reports its own failures.
  std::function<void()> after_batch;

 private:
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  };

  void tick() {
    // The next tick first: a handler's nested event loop keeps the pump ticking.
    timer_ = app_.after(interval_ms_, [this] { tick(); });
    drain();
  }

  void report(const Record& record, std::exception_ptr error) noexcept {
    try {
      if (on_failure_) {
        on_failure_(record, error);
        return;
      }
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      app_.report_background_error(e.what());
    } catch (...) {
      app_.report_background_error("unknown error while handling a queued event");
    }
  }

  TkApp& app_;
  EventQueue<Record>& queue_;
  Handler handler_;
  FailureHook on_failure_;
  int interval_ms_;
  std::optional<TkApp::TimerId> timer_;
  bool draining_ = false;
};

}  // namespace zuv
