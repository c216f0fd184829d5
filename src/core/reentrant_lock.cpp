/*
 * Every way of taking the lock runs take_locked under guard_, which protects the owner and the
 * hold count and is not kept while the lock is held.
 */
#include "core/reentrant_lock.hpp"

namespace zuv {

bool ReentrantLock::take_locked() {
  const auto self = std::this_thread::get_id();
  if (depth_ != 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

void ReentrantLock::lock() {
  std::unique_lock guard(guard_);
  // The predicate itself takes the lock, so no other thread can slip in between its success and
  // the end of the wait.
  released_.wait(guard, [this] { return take_locked(); });
}

bool ReentrantLock::try_lock() {
  const std::lock_guard guard(guard_);
  return take_locked();
}

bool ReentrantLock::try_lock_for(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock guard(guard_);
  return released_.wait_until(guard, deadline, [this] { return take_locked(); });
}

void ReentrantLock::unlock() {
  {
    const std::lock_guard guard(guard_);
    if (--depth_ != 0) return;
    owner_ = std::thread::id();
  }
  released_.notify_one();
}

}  // namespace zuv
