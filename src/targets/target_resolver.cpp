/*
 * Holds the shared state behind index-to-address bindings: a lock per index, the registered
 * bindings, the collision blocks with their contexts, and two levels of generation counter. A
 * proof can compare the generation pair and the proof context from before and after its work, so a
 * change in between shows up without the registry lock being held across host commands. Small
 * locked accessors read or drop entries, while the context and snapshot builders query the clients
 * without taking a resolver lock.
 */
#include "targets/target_resolver.hpp"

#include <chrono>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "targets/program_path.hpp"

namespace zuv {

SecondsClock monotonic_seconds() {
  return [] {
    // The steady clock's epoch is arbitrary, so only differences between two readings mean
    // anything; wall-clock changes do not affect them.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

std::pair<std::string, std::string> new_marker() {
  auto nonce = hex_lower(random_bytes(24));
  // The path is built while the nonce is still intact, because the return moves it away.
  auto path = "/data/local/tmp/zuv_stage1_probe_" + nonce;
  return {std::move(nonce), std::move(path)};
}

TargetResolver::TargetResolver(ConsoleAccess& ld, AdbAccess& adb, double read_reuse_seconds,
                               SecondsClock clock)
    : ld_(ld), adb_(adb), read_reuse_seconds_(read_reuse_seconds), clock_(std::move(clock)) {
  // Written so that not-a-number fails too.
  if (!(read_reuse_seconds >= 0.0 && read_reuse_seconds <= 5.0)) {
    throw ValueError("Read binding reuse must be between 0 and 5 seconds");
  }
}

std::recursive_mutex& TargetResolver::_proof_lock(std::int64_t index) {
  // The guard covers only the map access. The caller locks the returned mutex after the guard is
  // gone, so waiting on one index does not hold up lookups for others.
  const std::lock_guard guard(proof_locks_guard_);
  auto& lock = proof_locks_[index];
  if (!lock) lock = std::make_unique<std::recursive_mutex>();
  return *lock;
}

void TargetResolver::invalidate(std::optional<std::int64_t> index) {
  const std::lock_guard lock(registry_lock_);
  if (!index) {
    // Per-index counters are left alone, yet every pair changes: (3, 2) becomes (4, 2).
    ++global_generation_;
    bindings_.clear();
    blocked_indices_.clear();
    conflict_contexts_.clear();
    return;
  }
  ++generations_[*index];
  bindings_.erase(*index);
}

void TargetResolver::clear_conflicts(std::optional<std::int64_t> index) {
  const std::lock_guard lock(registry_lock_);
  // A copy is needed for the all-indices case, since the loop erases from the blocked set it would
  // otherwise be walking.
  const std::set<std::int64_t> indices =
      index ? std::set<std::int64_t>{*index} : std::set<std::int64_t>(blocked_indices_);
  for (auto each : indices) {
    blocked_indices_.erase(each);
    conflict_contexts_.erase(each);
    ++generations_[each];
  }
}

ProofContext TargetResolver::_context(std::int64_t index) const {
  LDConsoleClient::validate_index(index);
  ProofContext context;
  context.console_path = resolved_path_text(ld_.executable());
  context.adb_path = resolved_path_text(adb_.executable());
  // Without an epoch for this index, the topology-wide one stands in for it.
  if (auto epoch = ld_.lifecycle_epoch(index)) {
    context.lifecycle = *epoch;
  } else {
    context.lifecycle = ld_.topology_epoch();
  }
  context.connection_epoch = adb_.connection_epoch();
  context.server_epoch = adb_.server_epoch();
  context.server_listener = adb_.server_listener();
  return context;
}

SnapshotKey TargetResolver::_snapshot() const {
  const auto instances = ld_.instances();
  const auto devices = adb_.devices();
  return snapshot_key(instances, devices);
}

// The caller must hold the registry lock. An index with no entry counts as 0, which matches the
// increment elsewhere that starts from 0, so its first invalidation yields 1.
std::pair<std::int64_t, std::int64_t> TargetResolver::generation_locked(std::int64_t index) const {
  const auto found = generations_.find(index);
  return {global_generation_, found == generations_.end() ? 0 : found->second};
}

void TargetResolver::drop_binding(std::int64_t index, const TargetBinding* only) {
  const std::lock_guard lock(registry_lock_);
  const auto found = bindings_.find(index);
  if (found == bindings_.end()) return;
  // Comparing by address lets a caller withdraw the exact binding it checked without removing a
  // newer one registered since. A null pointer drops whatever is there.
  if (only == nullptr || found->second.get() == only) bindings_.erase(found);
}

BindingPtr TargetResolver::binding(std::int64_t index) const {
  const std::lock_guard lock(registry_lock_);
  const auto found = bindings_.find(index);
  return found == bindings_.end() ? nullptr : found->second;
}

std::pair<std::int64_t, std::int64_t> TargetResolver::generation(std::int64_t index) const {
  const std::lock_guard lock(registry_lock_);
  return generation_locked(index);
}

bool TargetResolver::blocked(std::int64_t index) const {
  const std::lock_guard lock(registry_lock_);
  return blocked_indices_.contains(index);
}

std::optional<ProofContext> TargetResolver::conflict_context(std::int64_t index) const {
  const std::lock_guard lock(registry_lock_);
  const auto found = conflict_contexts_.find(index);
  if (found == conflict_contexts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace zuv
