#include "core/runner.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/command_budget.hpp"
#include "core/command_journal.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/process.hpp"

namespace zuv {
namespace {

constexpr double kRoundSeconds = 0.02;
constexpr std::size_t kTimeoutTailBytes = 1024;

// The last path component, with both separators, as the messages name a program.
std::string program_name(const std::string& first) {
  const auto cut = first.find_last_of("/\\");
  return cut == std::string::npos ? first : first.substr(cut + 1);
}

// Console bytes as text for a message: lenient UTF-8, stripped at both ends.
std::string message_text(std::string_view bytes) {
  return strip(decode_utf8_replace(bytes));
}

std::string join_lf(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  std::string joined(first);
  joined += '\n';
  joined += second;
  return joined;
}

std::string_view tail(std::string_view bytes) {
  return bytes.size() > kTimeoutTailBytes ? bytes.substr(bytes.size() - kTimeoutTailBytes) : bytes;
}

bool is_binary_command(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "screencap") != args.end();
}

}  // namespace

CommandTimedOut::CommandTimedOut(double timeout, std::string out, std::string err)
    : Exception("Command timed out after " + format_g(timeout) + " seconds"),
      out_(std::move(out)),
      err_(std::move(err)) {}

struct Runner::Execution {
  long long status = 0;
  std::string out;
  std::string err;
};

Runner::Runner(RunnerOptions options, std::shared_ptr<CommandJournal> journal, const Clock& clock)
    : options_(std::move(options)), journal_(std::move(journal)), clock_(&clock) {
  // A NaN time-out would never expire; it is refused with the non-positive ones.
  if (!(options_.timeout > 0.0)) throw ValueError("Timeout must be positive");
  for (const std::int64_t limit : {options_.max_capture_bytes, options_.max_log_bytes,
                                   options_.max_evidence_bytes, options_.max_capture_files}) {
    if (limit <= 0) throw ValueError("Journal limits must be positive integers");
  }
  if (options_.max_log_bytes >= options_.max_evidence_bytes) {
    throw ValueError("Journal total limit must exceed log limit");
  }
  if (!journal_ && options_.evidence_dir) {
    journal_ = std::make_shared<EvidenceJournal>(
        *options_.evidence_dir,
        JournalLimits{options_.capture_binary, options_.max_capture_bytes, options_.max_log_bytes,
                      options_.max_evidence_bytes, options_.max_capture_files});
  }
}

Runner::Execution Runner::supervise(const std::vector<std::string>& args, double timeout,
                                    RunControl*& control, const std::function<void()>& on_stop,
                                    bool& grace_deadline) const {
  double deadline = clock_->monotonic() + timeout;
  platform::ChildProcess child(args);
  Execution result;
  RunControl* watched = control;
  // A grace that ends first becomes the deadline; `grace` tells a stop grace's end
  // from an earlier deadline of the block.
  const auto cut_at = [&](double end, bool grace) {
    if (end > deadline) return;
    deadline = end;
    grace_deadline = grace;
  };
  while (child.output_open() || !child.poll_exit()) {
    if (watched != nullptr && watched->stopped()) {
      const std::optional<double> grace = stop_grace_left(watched);
      watched = nullptr;
      if (on_stop) {
        on_stop();
        // Stop is one-way within a command: the clean-up gets its grace and no more.
        cut_at(clock_->monotonic() + kStopGraceSeconds, true);
      } else if (grace) {
        // The block's stop grace: the command goes on as if it had no control.
        control = nullptr;
        cut_at(clock_->monotonic() + *grace, command_limits().grace_deadline);
      } else {
        throw StopRequested();
      }
    }
    const double now = clock_->monotonic();
    if (now >= deadline) {
      throw CommandTimedOut(timeout, std::move(result.out), std::move(result.err));
    }
    child.pump(std::min(kRoundSeconds, deadline - now), result.out, result.err);
  }
  result.status = *child.poll_exit();
  return result;
}

std::string Runner::run(const std::vector<std::string>& args, const RunOptions& options) const {
  if (args.empty()) throw TypeError("Commands require a non-empty list of string arguments");
  const double start = clock_->monotonic();
  EvidenceRecord record;
  if (journal_) record.argv = args;
  record.timestamp = clock_->wall();
  // The output handed to the journal: views of the result or of the time-out,
  // both alive until the journal step.
  std::string_view journal_out;
  std::string_view journal_err;
  Execution result;

  double timeout = options.timeout && *options.timeout != 0.0 ? *options.timeout : options_.timeout;
  // After a Stop that began the block's stop grace, this is the grace's budget already:
  // no control, the grace's end as the deadline.
  CommandLimits budget = command_limits();
  RunControl* control = budget.control;
  std::optional<double> left = budget.seconds_left();
  if (control != nullptr && control->stopped()) {
    if (!stop_grace_left(control)) throw StopRequested();
    // The Stop landed after the budget was read and began the grace: the command starts
    // under the grace's budget, as after an earlier Stop.
    budget = command_limits();
    left = budget.seconds_left();
    control = nullptr;
  }
  const std::string name = program_name(args[0]);
  // A command that the end of a stop grace cuts ends as stopped, not timed out.
  bool grace_deadline = false;
  // The time left is read on the budget's own clock, which need not be this runner's.
  if (left) {
    grace_deadline = budget.grace_deadline && *left <= timeout;
    timeout = std::min(timeout, *left);
    if (timeout <= 0.0) {
      if (grace_deadline) throw StopGraceEnded("the command " + name);
      throw CommandError(name + ": command deadline reached");
    }
  }

  // Every way out of the attempt leaves exactly one record.
  const auto finish = [&] {
    record.elapsed_seconds = py_round(clock_->monotonic() - start, 4);
    if (!journal_) return;
    try {
      journal_->record(record, journal_out, journal_err,
                       options.binary_output || is_binary_command(args));
    } catch (...) {
      // Evidence is best effort; the command's own outcome stands.
    }
  };
  const auto stopped = [&control] { return control != nullptr && control->stopped(); };

  try {
    result = supervise(args, timeout, control, options.on_stop, grace_deadline);
    journal_out = result.out;
    journal_err = result.err;
    record.returncode = result.status;
    // A stopped worker ends as stopped even when its clean-up command succeeded.
    if (options.on_stop && stopped()) throw StopRequested();
    if (result.status != 0) {
      const std::string detail =
          options.preserve_stderr ? join_lf(result.out, result.err) : result.err;
      throw CommandError(name + ": exit " + std::to_string(result.status) + ": " +
                         message_text(detail));
    }
    finish();
    std::string output = std::move(result.out);
    if (options.preserve_stderr && !result.err.empty()) {
      output += '\n';
      output += result.err;
    }
    return output;
  } catch (const StopRequested&) {
    record.error = "stopped";
    finish();
    throw;
  } catch (const CommandTimedOut& timed_out) {
    journal_out = timed_out.out_;
    journal_err = timed_out.err_;
    if (grace_deadline) {
      // The Stop that began the grace ends the command, also where it no longer
      // watched the control.
      record.error = "stopped while waiting for command cleanup";
      finish();
      std::throw_with_nested(StopGraceEnded("the command " + name));
    }
    if (stopped()) {
      record.error = "stopped while waiting for command cleanup";
      finish();
      std::throw_with_nested(StopRequested());
    }
    record.error = "timeout";
    finish();
    std::string suffix;
    if (options.preserve_stderr) {
      const std::string tails = join_lf(tail(timed_out.out_), tail(timed_out.err_));
      if (!tails.empty()) suffix = ": " + message_text(tails);
    }
    std::throw_with_nested(
        CommandError(name + ": timeout after " + format_g(timeout) + "s" + suffix));
  } catch (const OSError& error) {
    record.error = error.what();
    finish();
    std::throw_with_nested(CommandError("Cannot execute " + args[0] + ": " + error.what()));
  } catch (...) {
    finish();
    throw;
  }
}

}  // namespace zuv
