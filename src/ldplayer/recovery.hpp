// Bounded recovery of one selected LDPlayer instance before a stream's Android work:
// "One set of transport actions per VM boot and at most one VM restart." One object
// serves one preparation of one instance on the stream's worker thread; it is not
// shared and takes no lock of its own. Its lines go to the stream's log and, from
// the first failure or action on, to a recovery log in the diagnostics folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/run_control.hpp"
#include "ldplayer/ldplayer_setup.hpp"
#include "ldplayer/readiness.hpp"
#include "ldplayer/target_proof.hpp"

namespace zuv {

// The worker's event path: (kind, message), the kinds "log" and "status".
using WorkerReport = std::function<void(const std::string&, const std::string&)>;

// Runs the lifecycle helper: (LDPlayer folder, index, report, request).
using HelperRun = std::function<SetupResult(const std::filesystem::path&, std::int64_t,
                                            const SetupReport&, const SetupRequest&)>;

// Candidate transport states: ADB serial to state, in listing order.
using TransportStates = std::vector<std::pair<std::string, std::string>>;

class LDPlayerRecovery {
 public:
  // Stores its arguments; runs nothing. `manager` must outlive the object; its
  // run control's clock is the recovery's monotonic clock. `helper_run` replaces
  // the lifecycle helper (default: prepare_instance).
  LDPlayerRecovery(TargetProofService& manager, int index, RunControl& control, WorkerReport report,
                   HelperRun helper_run = {});

  // The whole recovery: at most two attempts, each one VM boot through the
  // lifecycle helper, verified by the startup binding wait. Returns the proven
  // binding. Raises MappingError ("LDPlayer index <i> not found", "LDPlayer identity
  // changed before recovery"), StopRequested, or the failed attempt's error.
  ProvenBinding run();

  // Reacts to one failed readiness check: true when the check is to be repeated at
  // once. Raises AndroidNotReady (TERMINAL) "Android ADB authorization is required
  // on the selected LDPlayer", StopRequested and the errors no action absorbs.
  bool repair(Fault fault, const std::exception& error,
              const std::optional<ProvenBinding>& binding);

  // Reports "LDPlayer <index>: <message>" as a log line and appends the message to
  // the recovery log when one exists.
  void log(const std::string& message);
  // Runs the lifecycle helper for this instance; its lines go to the stream's log.
  SetupResult helper(const SetupRequest& request);
  // Creates the recovery log once (failures are reported, never raised).
  void _start_journal();
  // This instance's record from one console listing. Raises MappingError "LDPlayer
  // index <index> not found" and the console's errors.
  LDInstance instance();
  // Whether no other instance is running or still has a VM process (one listing).
  bool isolated();
  // Performs the keyed action once while its key is recorded: false when it had
  // already been attempted. Handled errors of the action are logged, not raised.
  bool _action(const std::string& key, const std::function<void()>& action);
  // The instance's verified local ADB listener: ("127.0.0.1:<port>", its aliases),
  // or no endpoint and no aliases.
  std::pair<std::optional<std::string>, std::set<std::string>> _listener();

  // Boot progress seen in the current boot; the readiness wait lengthens its window
  // while it is present.
  const std::optional<std::string>& boot_progress() const noexcept { return boot_progress_; }
  const std::optional<std::string>& after_action() const noexcept { return _after_action; }
  const std::optional<std::filesystem::path>& journal() const noexcept { return _journal; }
  const std::set<std::string>& attempted() const noexcept { return _attempted; }

  // Readiness state of one boot; `run` sets it, tests may too.
  void begin_boot(bool cold_start);

 private:
  // The endpoint reconnection of the ladder, on the call's listener view.
  void reconnect_endpoint(const std::string& endpoint, const std::set<std::string>& aliases,
                          const TransportStates& candidates);
  void drop_proof();
  double now() const;
  // " (<the shared ADB lease's file>)", or nothing without an endpoint or lock folder.
  std::string lease_file();

  TargetProofService& manager_;
  int index_;
  RunControl& control_;
  WorkerReport report_;
  HelperRun helper_run_;
  ReadinessADB* adb_;
  std::filesystem::path directory_;

  std::optional<std::pair<Fault, std::string>> _last_failure;
  std::set<std::string> _attempted;
  std::optional<std::string> _added_endpoint;
  std::optional<std::string> _after_action;
  std::optional<LDInstance> _before_launch;
  bool _cold_start = false;
  std::optional<double> _prepare_started;
  double _next_listener_probe = 0;
  std::optional<std::filesystem::path> _journal;
  bool _journal_failed = false;
  std::optional<TransportStates> _reported_states;
  std::optional<std::string> boot_progress_;
};

// Transport states as the log lines show them: "{'serial': 'state', ...}".
std::string states_text(const TransportStates& states);

}  // namespace zuv
