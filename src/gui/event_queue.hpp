// The hand-over from worker threads to the Tk thread: an unbounded FIFO of records.
//
// push() is what an event sink calls, possibly while its caller holds other locks
// (the controller's): it takes only the queue's own mutex, for a constant-time
// append, and never waits for the Tk thread.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

namespace zuv {

template <class Record>
class EventQueue {
 public:
  // Appends a record. Thread-safe; never blocks beyond the queue's own mutex.
  void push(Record record) {
    const std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }

  // Takes every record waiting now, oldest first, leaving the queue empty; records
  // pushed afterwards wait for the next call. Thread-safe.
  std::deque<Record> take_all() {
    std::deque<Record> taken;
    {
      const std::lock_guard lock(mutex_);
      taken.swap(records_);
    }
    return taken;
  }

  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return records_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Record> records_;
};

}  // namespace zuv
