// The single gate for Android input and reads on LDPlayer instances. One manager
// serves every worker of a process: it owns the target resolver, a cache of screen
// geometry per index and the target locks, and every capture, UI snapshot and input
// runs inside the target lock of its index on a proven binding.
//
// Lock order for one index: the manager's in-process lock, the target lock file,
// then the resolver's proof and registry locks; the ADB server lease is taken per
// command inside the clients. The manager's guard protects its tables for one access
// at a time and is never held across a wait or a host command.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/json_fwd.hpp"
#include "core/reentrant_lock.hpp"
#include "targets/target_clients.hpp"
#include "targets/target_resolver.hpp"

namespace zuv {

class Clock;
class RunControl;
namespace platform {
struct LockCalls;
}  // namespace platform

// A verified capture written to a PNG file.
struct ScreenshotResult {
  std::int64_t index = 0;
  std::string adb_serial;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string png_path;
  std::string sha256;
  std::string timestamp;  // UTC, ISO 8601 with +00:00
  ScreenSize physical_size;
  std::optional<ScreenSize> override_size;

  bool operator==(const ScreenshotResult&) const = default;
};

// The record as its JSON companion and the developer command line write it: one
// member per field in field order, the sizes as [width, height], null when absent.
Json screenshot_json(const ScreenshotResult& record);

// The same capture held in memory.
struct MemoryScreenshotResult {
  std::int64_t index = 0;
  std::string adb_serial;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string png_bytes;
  std::string sha256;
  std::string timestamp;
  ScreenSize physical_size;
  std::optional<ScreenSize> override_size;

  bool operator==(const MemoryScreenshotResult&) const = default;
};

// One UI hierarchy and one frame read on the same proof.
struct AndroidUiSnapshot {
  MemoryScreenshotResult frame;
  std::string hierarchy;

  bool operator==(const AndroidUiSnapshot&) const = default;
};

// The lock folder in the system temporary folder (platform::lock_folder), determined
// once per process.
std::filesystem::path default_target_lock_dir();

struct EmulatorManagerOptions {
  std::filesystem::path output_dir = "data/screenshots";
  // None switches the cross-process lock off.
  std::optional<std::filesystem::path> lock_dir = default_target_lock_dir();
  double read_reuse_seconds = 2.0;
  SecondsClock clock = monotonic_seconds();
  // The clock the lock-file wait runs on; the real one when none.
  const Clock* lock_clock = nullptr;
  // The lock call of the lock-file tries; the system's when none.
  const platform::LockCalls* lock_calls = nullptr;
  // The capture time of frames; the real UTC clock unless a test sets it.
  std::function<std::chrono::system_clock::time_point()> now;
};

// A caller's decision on a UI snapshot: none, or an action with its parameters.
using InputDecision = std::optional<std::pair<std::string, Json>>;

class EmulatorManager {
 public:
  // Creates the resolver over the same clients. Raises ValueError "Read binding reuse
  // must be between 0 and 5 seconds".
  EmulatorManager(std::shared_ptr<ConsoleAccess> ld, std::shared_ptr<AdbAccess> adb,
                  EmulatorManagerOptions options = {});
  EmulatorManager(const EmulatorManager&) = delete;
  EmulatorManager& operator=(const EmulatorManager&) = delete;

  ConsoleAccess& ld() const noexcept { return *ld_; }
  AdbAccess& adb() const noexcept { return *adb_; }
  TargetResolver& resolver() noexcept { return resolver_; }
  const std::filesystem::path& output_dir() const noexcept { return output_dir_; }
  const std::optional<std::filesystem::path>& lock_dir() const noexcept { return lock_dir_; }

  // Runs `block` holding the target lock of `index`: the in-process lock (with a
  // control: tried every 0.15 s with a checkpoint between tries), then, unless this
  // thread already holds the index or there is no lock folder, the lock file (30 s,
  // with the control's checkpoint before every try). Re-entrant per thread. After
  // the locks are released, a ZuvError other than AndroidHierarchyError that left
  // the block or the entry revokes the index's proof and geometry (a collision
  // stays); every error then passes unchanged. Raises ValueError "Invalid LDPlayer
  // index" before anything is taken; ZuvError "Target <i> is busy (lock timeout)"
  // when another process holds the file for 30 s; StopRequested; the OSError of the
  // lock folder or file, or of a lock call that failed for any other reason than
  // another holder (a file system without the lock), at once.
  void target_lock(std::int64_t index, const std::function<void()>& block,
                   RunControl* control = nullptr);

  // "Revoke addressing and geometry after faults or an external lifecycle change."
  // One index: its conflicts are cleared, its proof and geometry dropped; all: every
  // proof, collision and geometry entry. Takes no target lock.
  void invalidate(std::optional<std::int64_t> index = std::nullopt);
  // "Revoke a failed proof without unlocking a known index collision."
  void _invalidate_fault(std::int64_t index);

  // The resolver's binding; a ZuvError other than ADBDeviceListError becomes
  // MappingError with the same text (the original as its cause).
  BindingPtr _verified(std::int64_t index, bool fresh = false);
  // The resolver's validation, with the same mapping.
  void _fresh(const BindingPtr& binding);
  // The resolver's cheap context check after a pinned read, with the same mapping.
  void _unchanged(const BindingPtr& binding);
  // One capture checked against the device's screen size: (PNG, its size, geometry).
  // Raises ZuvError "wm size (w, h) disagrees with PNG (w, h); input blocked".
  std::tuple<std::string, ScreenSize, Resolution> _screen(const BindingPtr& binding);
  MemoryScreenshotResult _frame(const BindingPtr& binding);
  // A frame of a proven target; one retry after a MappingError or CommandError.
  MemoryScreenshotResult _capture(std::int64_t index);

  // Each takes the index's target lock for the whole call.
  MemoryScreenshotResult screenshot_memory(std::int64_t index);
  // Writes "<index>_<UTC %Y%m%dT%H%M%S_%f>Z.png" and its JSON sidecar into output_dir.
  ScreenshotResult screenshot(std::int64_t index);
  // The (width, height) of a fresh verified frame.
  ScreenSize get_resolution(std::int64_t index);

  // A UI hierarchy and one frame on one fresh, validated proof. AndroidHierarchyError
  // passes without revoking the proof.
  AndroidUiSnapshot android_ui_snapshot(std::int64_t index);
  AndroidUiSnapshot _android_ui_snapshot(const BindingPtr& binding);

  // Sends one action ("tap", "swipe", "back", "home", "text", "key") with its
  // parameters to a freshly proven and validated target; returns the result record
  // {"index", "adb_serial", "action", "status": "sent", "mapping_status", "parameters"}.
  // Raises ZuvError "Unknown input action: <a>" before any lock.
  Json act(std::int64_t index, const std::string& action, Json params);
  // "Decide and send input from one fresh hierarchy under the target lock."
  // `choose` sees one UI snapshot and returns none or a tap or swipe; `before_send`
  // (empty: no gate) may defer the input at the last moment ("status": "deferred").
  std::optional<Json> act_android_checked(
      std::int64_t index, const std::function<InputDecision(const AndroidUiSnapshot&)>& choose,
      const std::function<bool()>& before_send);
  Json _send_action(const BindingPtr& binding, const std::string& action, const Json& params,
                    const MemoryScreenshotResult* frame,
                    const std::function<bool()>& before_send = {});

  // Test and report access to the geometry cache.
  std::optional<Resolution> cached_geometry(std::int64_t index) const;

 private:
  using MetricsKey = std::pair<SelectedKey, ProofContext>;

  void _target_lock(std::int64_t index, const std::function<void()>& block, RunControl* control);
  std::filesystem::path lock_file(std::int64_t index) const;
  template <typename F>
  auto locked(std::int64_t index, F&& body) -> decltype(body());

  std::shared_ptr<ConsoleAccess> ld_;
  std::shared_ptr<AdbAccess> adb_;
  TargetResolver resolver_;
  std::filesystem::path output_dir_;
  std::optional<std::filesystem::path> lock_dir_;
  const Clock* lock_clock_;
  const platform::LockCalls* lock_calls_;
  std::function<std::chrono::system_clock::time_point()> now_;

  mutable std::mutex locks_guard_;
  std::map<std::int64_t, std::pair<MetricsKey, Resolution>> metrics_;
  std::map<std::int64_t, std::unique_ptr<ReentrantLock>> locks_;
};

template <typename F>
auto EmulatorManager::locked(std::int64_t index, F&& body) -> decltype(body()) {
  using Result = decltype(body());
  if constexpr (std::is_void_v<Result>) {
    target_lock(index, body);
  } else {
    std::optional<Result> result;
    target_lock(index, [&] { result.emplace(body()); });
    return std::move(*result);
  }
}

}  // namespace zuv
