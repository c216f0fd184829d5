// The one way the system talks to the LDPlayer console program (ldconsole.exe or
// dnconsole.exe): every request is one host command line run through the shared
// Runner, its output decoded as console text.
//
// Besides running verbs, the client keeps the lifecycle epochs: counters that rise
// whenever a verb may have started, stopped, created, removed or reconfigured an
// instance, so that a proven index-to-ADB binding can be voided when the instance
// under it may have changed. Verbs that reach into ADB hold the shared lease on the
// local ADB server while the console runs, so that they never overlap a recovery of
// that server by any process of the program.
//
// Any thread may use one client at the same time; console runs of different threads
// go in parallel. The epoch lock is a leaf lock held only for a counter update or
// read, never across a console run.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/json_fwd.hpp"
#include "ldplayer/instance_list.hpp"

namespace zuv {

class Runner;

class LDConsoleClient {
 public:
  // Verbs that may start, stop, create, remove or reconfigure an instance.
  static constexpr std::array<std::string_view, 12> LIFECYCLE_VERBS = {
      "launch", "quit",   "quitall", "reboot", "runapp", "killapp",
      "add",    "remove", "copy",    "rename", "modify", "restore"};
  // Verbs that reach into the local ADB server.
  static constexpr std::array<std::string_view, 11> ADB_LEASE_VERBS = {
      "adb",     "push",   "pull", "getprop", "setprop", "runapp",
      "killapp", "launch", "quit", "quitall", "reboot"};

  // Keeps the console's path unchanged (not resolved) and shares `runner`.
  // `encoding`, when given, is the only codec tried on console output. `clock` times
  // the lifecycle waits and must outlive the client.
  LDConsoleClient(std::filesystem::path executable, std::shared_ptr<const Runner> runner,
                  std::optional<std::string> encoding = std::nullopt,
                  const Clock& clock = real_clock());
  LDConsoleClient(const LDConsoleClient&) = delete;
  LDConsoleClient& operator=(const LDConsoleClient&) = delete;

  const std::filesystem::path& executable() const noexcept { return executable_; }
  const Runner& runner() const noexcept { return *runner_; }
  const std::optional<std::string>& encoding() const noexcept { return encoding_; }

  // Runs the console with `args` (the first is the verb) and returns its decoded
  // output with surrounding white space removed. A lifecycle verb raises the epochs
  // before the run, whatever its outcome; a lease verb runs under the shared ADB
  // server lease. `timeout` in seconds; none: the runner's own. Blocks for the run.
  // Raises CommandError (ADBError for the lease), StopRequested, ParseError when the
  // output cannot be decoded; nothing is retried.
  std::string command(const std::vector<std::string>& args,
                      std::optional<double> timeout = std::nullopt);

  // "Return only lifecycle changes that can invalidate this selected index":
  // (changes naming no index, changes naming `index`). Raises ValueError "Invalid
  // LDPlayer index".
  std::pair<std::int64_t, std::int64_t> lifecycle_epoch(std::int64_t index) const;
  // Every lifecycle change so far.
  std::int64_t topology_epoch() const;

  // The instance list ("list2"), parsed. Keeps the raw output in last_raw before
  // decoding and the codec in last_encoding before parsing. Raises CommandError,
  // StopRequested, ParseError.
  std::vector<LDInstance> instances();

  // Runs adb through the console for one instance ("adb --index I --command TEXT")
  // under the shared ADB server lease. Raises ValueError for a bad index, then as
  // `command`.
  std::string indexed_adb(std::int64_t index, const std::string& command_text);

  // Refuses anything but a whole number from 0 to 99998 with ValueError "Invalid
  // LDPlayer index": a boolean, a float and a text are refused even when they equal
  // a valid number.
  template <typename T>
  static void validate_index(const T& index) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (std::cmp_less(index, 0) || std::cmp_greater(index, kMaxIndex)) refuse_index();
    } else {
      refuse_index();
    }
  }
  // The same for a value read from JSON: only a whole number (never a bool) passes.
  static void validate_index(const Json& index);

  // Lists instances until `index` is seen with the running flag `running`, polling at
  // most once a second, and returns that row. Blocks up to `timeout` seconds on the
  // client's clock. Raises ValueError "Invalid LDPlayer index" or "Lifecycle wait
  // timeout must be positive", CommandError "LDPlayer index <i> not found during
  // lifecycle wait" (at once) or "LDPlayer <i>: timeout waiting for running=<True|
  // False> after <timeout>s", and whatever a listing raises.
  LDInstance wait_for_state(std::int64_t index, bool running, double timeout);
  // Starts the instance ("launch", 45 s) and waits until it is seen running.
  LDInstance launch(std::int64_t index, double wait_timeout = 120);
  // Stops the instance ("quit", 45 s) and waits until it is seen stopped.
  LDInstance quit(std::int64_t index, double wait_timeout = 60);
  // Starts an Android package in the instance ("runapp"). Raises ValueError "Invalid
  // Android package name" unless the name is a letter followed by letters, digits,
  // "_" and "." only; then as `command`.
  std::string run_app(std::int64_t index, const std::string& package_name, double timeout = 45);

  // Diagnostics: the raw output of the most recent listing, and the codec of the most
  // recently decoded console output. Each read is one whole value; the two are not
  // updated together.
  std::string last_raw() const;
  std::optional<std::string> last_encoding() const;

 private:
  static constexpr std::int64_t kMaxIndex = 99998;
  [[noreturn]] static void refuse_index();
  void count_lifecycle_change(const std::vector<std::string>& args);
  void set_last_encoding(const std::string& encoding);

  const std::filesystem::path executable_;
  const std::shared_ptr<const Runner> runner_;
  const std::optional<std::string> encoding_;
  const Clock* clock_;

  mutable std::mutex epoch_lock_;
  std::int64_t topology_epoch_ = 0;
  std::int64_t global_topology_epoch_ = 0;
  // Keyed by the index's canonical decimal text, so that any number a command line
  // names is counted exactly.
  std::map<std::string, std::int64_t> index_topology_epochs_;

  mutable std::mutex diagnostics_lock_;
  std::string last_raw_;
  std::optional<std::string> last_encoding_;
};

}  // namespace zuv
