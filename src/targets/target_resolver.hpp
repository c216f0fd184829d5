// The one authority on which ADB address belongs to an LDPlayer index. It proves
// ownership with a random marker written through the console's per-index channel
// and read back over ADB, keeps each proven result as the binding of its index, and
// refuses any binding whose surroundings changed after the proof.
//
// Lock order: an index's proof lock, then the registry lock. The proof lock is held
// across a whole proof or validation of its index, host commands included; the
// registry lock only for short reads and updates, never across a host command.
// `invalidate` and `clear_conflicts` take only the registry lock: a proof under way
// notices them through its index's generation and refuses to register.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ldplayer/instance_list.hpp"
#include "targets/target_clients.hpp"
#include "targets/target_records.hpp"

namespace zuv {

// Seconds on a monotonic clock.
using SecondsClock = std::function<double()>;
SecondsClock monotonic_seconds();

class TargetResolver {
 public:
  // Both clients must outlive the resolver. Raises ValueError "Read binding reuse
  // must be between 0 and 5 seconds" unless 0 <= read_reuse_seconds <= 5.
  TargetResolver(ConsoleAccess& ld, AdbAccess& adb, double read_reuse_seconds = 2.0,
                 SecondsClock clock = monotonic_seconds());
  TargetResolver(const TargetResolver&) = delete;
  TargetResolver& operator=(const TargetResolver&) = delete;

  ConsoleAccess& ld() const noexcept { return ld_; }
  AdbAccess& adb() const noexcept { return adb_; }
  double read_reuse_seconds() const noexcept { return read_reuse_seconds_; }

  // The index's proof lock; the same object for every request of one index.
  std::recursive_mutex& _proof_lock(std::int64_t index);

  // Voids the proof of one index (its generation rises, its binding goes; a block
  // stays), or of all (the global generation rises; bindings, blocks and conflict
  // contexts go). Registry lock only; never blocks on a proof.
  void invalidate(std::optional<std::int64_t> index = std::nullopt);
  // Lifts the collision block of one index (blocked or not: its generation rises
  // anyway) or of every blocked index. Bindings stay.
  void clear_conflicts(std::optional<std::int64_t> index = std::nullopt);

  // The index's proof context; no resolver lock. Raises ValueError "Invalid LDPlayer
  // index", OSError for a console or adb path that cannot be made absolute.
  ProofContext _context(std::int64_t index) const;
  // The key of a fresh instance list, then a fresh device list; their errors pass.
  SnapshotKey _snapshot() const;

  // Writes the marker file `path` holding `nonce` into instance `index` through the
  // console's indexed adb channel, or else by a push, and returns the route's label
  // ("indexed-adb-marker", "indexed-push-marker"). With `check_support` the Android
  // release is probed first. No lock. Raises ZuvError "Indexed adb and push
  // unavailable: ..." when both routes fail; StopRequested, ValueError and the
  // errors of the local probe file pass at once.
  std::string _marker(std::int64_t index, const std::string& nonce, const std::string& path,
                      bool check_support = true);

  // The marker proof of every instance listed (or only `selected_index`): one row per
  // instance considered, in list order, and the key of the input lists. Lists not
  // given are read first (their errors pass). Failures of a proof become evidence;
  // StopRequested passes after the marker's clean-up; in selected mode an
  // ADBDeviceListError of the second listing passes. Takes no lock.
  std::pair<std::vector<EmulatorTarget>, SnapshotKey> resolve_all(
      std::optional<std::vector<LDInstance>> instances = std::nullopt,
      std::optional<std::vector<ADBDevice>> devices = std::nullopt,
      std::optional<std::int64_t> selected_index = std::nullopt);

  // The binding of `index`: reused within the read window on a pinned transport
  // (not with `fresh`), re-challenged on its own address, or proven in full, and
  // registered. Holds the index's proof lock throughout. Raises ValueError
  // "Invalid LDPlayer index" before any lock; ZuvError for a block, a collision, an
  // overtaken or failed proof (the index's binding is then dropped); StopRequested.
  BindingPtr resolve(std::int64_t index, bool fresh = false);
  // Writes a new marker for `index` and reads it back only through `address`.
  // Raises ZuvError "<serial> (transport_id=<id>): selected target marker mismatch;
  // fresh discovery required" and the marker's and clean-up's errors.
  void _challenge(std::int64_t index, const ADBAddress& address);

  // "Last topology check before input; never substitute another address." Passes
  // only when `binding` is still the registered one and neither its proof context
  // nor its selected rows in a fresh snapshot changed. Raises ZuvError "Selected
  // LDPlayer/ADB binding changed; command blocked" (or the listing's error) after
  // withdrawing the binding; StopRequested passes without withdrawal.
  void validate(const BindingPtr& binding);

  // The cheap check after a read on a pinned binding: passes while the binding's
  // proof context is still the index's current one (no listing runs). Otherwise
  // withdraws the binding when it is still registered and raises ZuvError
  // "Selected LDPlayer/ADB binding changed; command blocked". Errors of the context
  // read pass. Holds the index's proof lock.
  void confirm_context(const BindingPtr& binding);

  // Registry reads, for callers that report state.
  BindingPtr binding(std::int64_t index) const;
  std::pair<std::int64_t, std::int64_t> generation(std::int64_t index) const;
  bool blocked(std::int64_t index) const;
  std::optional<ProofContext> conflict_context(std::int64_t index) const;

 private:
  std::pair<std::int64_t, std::int64_t> generation_locked(std::int64_t index) const;
  BindingPtr resolve_steps(std::int64_t index, bool fresh);
  void prove_instance(const LDInstance& instance, const std::vector<ADBDevice>& available,
                      EmulatorTarget& row);
  void drop_binding(std::int64_t index, const TargetBinding* only);

  ConsoleAccess& ld_;
  AdbAccess& adb_;
  const double read_reuse_seconds_;
  const SecondsClock clock_;

  mutable std::recursive_mutex registry_lock_;
  std::mutex proof_locks_guard_;
  std::map<std::int64_t, std::unique_ptr<std::recursive_mutex>> proof_locks_;
  std::map<std::int64_t, BindingPtr> bindings_;
  std::int64_t global_generation_ = 0;
  std::map<std::int64_t, std::int64_t> generations_;
  std::set<std::int64_t> blocked_indices_;
  std::map<std::int64_t, ProofContext> conflict_contexts_;
};

// "/data/local/tmp/zuv_stage1_probe_" and 48 lower-case hex digits of 24 random bytes.
std::pair<std::string, std::string> new_marker();  // (nonce, path)

}  // namespace zuv
