// The one way any part of the system runs a host program (adb, the LDPlayer
// console, PowerShell queries) and waits for its output.
//
// One Runner is shared by many threads. `run` takes no lock and keeps everything
// about a command in the call; the deadline and the Stop control come from the
// calling thread's command budget (command_budget.hpp), so each worker's Stop and
// remaining time apply to its own commands only. Nothing here retries or reroutes
// a failed command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/exceptions.hpp"

namespace zuv {

class RunControl;

// A command that ran past its limit, with the output read up to that moment. It is
// the cause nested in the runner's "timeout after" CommandError, so that callers can
// tell a time-out from the other command failures.
class CommandTimedOut : public Exception {
 public:
  CommandTimedOut(double timeout, std::string out, std::string err);
  std::string out_;
  std::string err_;
};

// What one started command leaves as evidence. Members are in the order the
// journal writes them; the optional ones are present only for some outcomes.
struct EvidenceRecord {
  std::vector<std::string> argv;
  double timestamp = 0.0;               // wall clock at the start of the call, Unix seconds
  std::optional<long long> returncode;  // only when the program ran to its end
  std::optional<std::string> error;     // "stopped", "timeout", a system error text, ...
  double elapsed_seconds = 0.0;         // rounded to 4 decimals
};

// Receives one record per started command, with the standard output and standard
// error read (empty when the program could not start or was stopped at once) and
// whether the output is binary. Called on the command's thread, from many threads
// at once; an implementation serialises itself. Whatever it raises is ignored.
class CommandJournal {
 public:
  virtual ~CommandJournal() = default;
  virtual void record(const EvidenceRecord& record, std::string_view stdout_bytes,
                      std::string_view stderr_bytes, bool binary) = 0;
};

struct RunnerOptions {
  double timeout = 20.0;  // seconds a command gets when its caller gives none
  // Journal settings: where the evidence is kept (none: no journal) and its limits.
  std::optional<std::filesystem::path> evidence_dir;
  bool capture_binary = false;
  std::int64_t max_capture_bytes = 65536;
  std::int64_t max_log_bytes = 1048576;
  std::int64_t max_evidence_bytes = 16777216;
  std::int64_t max_capture_files = 512;
};

struct RunOptions {
  // Seconds; none or 0 means the runner's own timeout.
  std::optional<double> timeout;
  // For the journal only: the standard output is binary.
  bool binary_output = false;
  // A non-empty standard error is appended to the result after one LF byte and joins
  // the failure details.
  bool preserve_stderr = false;
  // When given, Stop does not abort the command: this is called once on the calling
  // thread and the command gets at most 20 more seconds to end by itself.
  std::function<void()> on_stop;
};

class Runner {
 public:
  // Raises ValueError "Timeout must be positive", "Journal limits must be positive
  // integers" or "Journal total limit must exceed log limit". `journal`, when
  // given, receives one record per started command; otherwise, when the options
  // name an evidence folder, the runner keeps the evidence journal there
  // (command_journal.hpp). `clock` must outlive the runner.
  explicit Runner(RunnerOptions options = {}, std::shared_ptr<CommandJournal> journal = nullptr,
                  const Clock& clock = real_clock());

  // Runs `args` (args[0] names the program, a path or a bare name searched on PATH;
  // never through a shell) with the null device as standard input and returns its
  // standard output as bytes. Blocks until the program ends, polling in rounds of
  // at most 0.02 s. Raises:
  //   TypeError "Commands require a non-empty list of string arguments" for an
  //     empty list (nothing starts, no evidence);
  //   StopRequested when the budget's control is or becomes stopped (the program is
  //     killed within one round), except where that Stop only starts the stop grace
  //     of the block in force (stop_grace_left): the command then starts, or without
  //     on_stop goes on, for what is left of it; StopGraceEnded (a StopRequested,
  //     the time-out nested) when the end of a stop grace cuts the command (the
  //     on_stop grace or the block's), or the block's grace is over before it starts;
  //   CommandError "<file name>: command deadline reached" when the budget's
  //     deadline has passed (nothing starts), "<file name>: exit N: <detail>",
  //     "<file name>: timeout after Ts[: output]", or "Cannot execute <args[0]>:
  //     <system text>" (the cause is kept as a nested exception);
  //   ValueError "embedded null byte" for an argument holding a NUL (recorded,
  //     nothing starts).
  // A program killed by a signal reports the negative signal number as its status.
  [[nodiscard]] std::string run(const std::vector<std::string>& args,
                                const RunOptions& options = {}) const;

  double timeout() const noexcept { return options_.timeout; }
  const RunnerOptions& options() const noexcept { return options_; }

 private:
  struct Execution;
  // Clears `control` when its Stop only started the block's stop grace; sets
  // `grace_deadline` when a stop grace's end becomes the deadline.
  Execution supervise(const std::vector<std::string>& args, double timeout, RunControl*& control,
                      const std::function<void()>& on_stop, bool& grace_deadline) const;

  RunnerOptions options_;
  std::shared_ptr<CommandJournal> journal_;
  const Clock* clock_;
};

}  // namespace zuv
