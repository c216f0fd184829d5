// The emulator manager's construction, its target locks and its revocations.
#include <set>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "platform/folders.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/program_path.hpp"

namespace zuv {
namespace {

constexpr double kFileLockTimeout = 30.0;
// Longest wait for the in-process lock between two checkpoints of the run control.
constexpr auto kLockTry = std::chrono::milliseconds(150);

// The indices each thread holds, per manager; an entry lives only while held.
thread_local std::map<const EmulatorManager*, std::set<std::int64_t>> t_ownership;

}  // namespace

std::filesystem::path default_target_lock_dir() {
  // The static is set on the first call and reused afterwards; its initialisation is thread-safe,
  // and one that throws is tried again on the next call.
  static const auto folder = platform::lock_folder();
  return folder;
}

// Both access pointers must be non-null, as they are dereferenced to build the resolver. Without a
// `now` function the system clock supplies the capture times.
EmulatorManager::EmulatorManager(std::shared_ptr<ConsoleAccess> ld, std::shared_ptr<AdbAccess> adb,
                                 EmulatorManagerOptions options)
    : ld_(std::move(ld)),
      adb_(std::move(adb)),
      resolver_(*ld_, *adb_, options.read_reuse_seconds, std::move(options.clock)),
      output_dir_(std::move(options.output_dir)),
      lock_dir_(std::move(options.lock_dir)),
      lock_clock_(options.lock_clock),
      lock_calls_(options.lock_calls),
      now_(options.now ? std::move(options.now) : [] { return std::chrono::system_clock::now(); }) {
}

std::filesystem::path EmulatorManager::lock_file(std::int64_t index) const {
  // Hashing the case-folded, resolved console path gives one key to spellings that differ in case
  // or links. Index 3 then locks "<16 hex digits>-3.lock". The caller must have checked that
  // lock_dir_ is set.
  const auto key = sha256_hex(casefold(resolved_path_text(ld_->executable()))).substr(0, 16);
  return *lock_dir_ / (key + "-" + std::to_string(index) + ".lock");
}

// Any ZuvError, from the locking or from the block, drops the binding and geometry of the index,
// so the next use has to prove the target again. A missing Android hierarchy is exempt, as it says
// nothing against the binding.
void EmulatorManager::target_lock(std::int64_t index, const std::function<void()>& block,
                                  RunControl* control) {
  try {
    _target_lock(index, block, control);
  } catch (const AndroidHierarchyError&) {
    throw;
  } catch (const ZuvError&) {
    _invalidate_fault(index);
    throw;
  }
}

void EmulatorManager::_target_lock(std::int64_t index, const std::function<void()>& block,
                                   RunControl* control) {
  LDConsoleClient::validate_index(index);
  ReentrantLock* lock = nullptr;
  {
    // Only the map access is guarded. The lock object sits behind a pointer, so its address stays
    // valid as the map grows, and waiting for one index does not hold up the others.
    const std::lock_guard guard(locks_guard_);
    auto& entry = locks_[index];
    if (!entry) entry = std::make_unique<ReentrantLock>();
    lock = entry.get();
  }
  if (control == nullptr) {
    lock->lock();
  } else {
    // A checkpoint that throws leaves here before the lock is held, so there is nothing to
    // release.
    while (!lock->try_lock_for(kLockTry))
      control->checkpoint();
  }
  // Adopts the lock taken above and releases it on every way out, exceptions included.
  const std::unique_lock held(*lock, std::adopt_lock);

  const auto owned = t_ownership.find(this);
  // A nested call on the same thread passes the reentrant lock and runs its block directly,
  // without taking the file lock a second time.
  if (owned != t_ownership.end() && owned->second.contains(index)) {
    block();
    return;
  }
  // Leaves the ownership set on every way out; the entry goes with its last index.
  struct Ownership {
    const EmulatorManager* manager;
    std::int64_t index;
    Ownership(const EmulatorManager* m, std::int64_t i) : manager(m), index(i) {
      t_ownership[manager].insert(index);
    }
    Ownership(const Ownership&) = delete;
    Ownership& operator=(const Ownership&) = delete;
    ~Ownership() {
      // The constructor inserted the index, so the entry is present. Removing an empty one keeps a
      // later manager at the same address from inheriting ownership.
      auto found = t_ownership.find(manager);
      found->second.erase(index);
      if (found->second.empty()) t_ownership.erase(found);
    }
  };
  // Without a lock folder only the threads of this manager are kept apart.
  if (!lock_dir_) {
    const Ownership ownership(this, index);
    block();
    return;
  }
  bool acquired = false;
  try {
    const FileLockOptions options{control, std::nullopt, lock_clock_, lock_calls_};
    file_lock(lock_file(index), kFileLockTimeout, options, [&] {
      // Set before the block runs, so that a TimeoutError thrown by the block itself is passed on
      // and not reported as a busy target.
      acquired = true;
      const Ownership ownership(this, index);
      block();
    });
  } catch (const TimeoutError&) {
    if (acquired) throw;
    std::throw_with_nested(ZuvError("Target " + std::to_string(index) + " is busy (lock timeout)"));
  }
}

// With an index it also lifts a collision block on it, which _invalidate_fault does not ask for.
void EmulatorManager::invalidate(std::optional<std::int64_t> index) {
  if (index) {
    resolver_.clear_conflicts(index);
    resolver_.invalidate(index);
    const std::lock_guard guard(locks_guard_);
    metrics_.erase(*index);
    return;
  }
  resolver_.invalidate();
  const std::lock_guard guard(locks_guard_);
  metrics_.clear();
}

// Used after failures: it drops the proof and the geometry but makes no call to clear conflicts.
void EmulatorManager::_invalidate_fault(std::int64_t index) {
  resolver_.invalidate(index);
  const std::lock_guard guard(locks_guard_);
  metrics_.erase(index);
}

// Returns a copy of the last stored geometry, without checking that its binding still holds.
std::optional<Resolution> EmulatorManager::cached_geometry(std::int64_t index) const {
  const std::lock_guard guard(locks_guard_);
  const auto found = metrics_.find(index);
  if (found == metrics_.end()) return std::nullopt;
  return found->second.second;
}

}  // namespace zuv
