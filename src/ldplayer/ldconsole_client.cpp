/*
 * Turns each request into one console command line, runs it through the Runner and decodes what
 * comes back. Verbs pass through command, which raises the epochs, takes the ADB lease where the
 * verb needs it, runs, decodes and records the codec. instances runs "list2" by itself because it
 * must keep the raw output before decoding. launch and quit send their verb and then poll
 * instances until the running flag agrees. Two separate mutexes guard the epochs and the
 * diagnostics, and neither is held while the console runs.
 */
#include "ldplayer/ldconsole_client.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "android/adb_client.hpp"
#include "core/console_decoding.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"

namespace zuv {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& verbs, const std::string& verb) {
  return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

// The index a console command line names, as int() reads the word after the first
// "--index"; none when that word is missing or no integer.
std::optional<std::string> named_index(const std::vector<std::string>& args) {
  // Only the first flag counts. {"launch", "--index", "03"} gives "3", the same key
  // lifecycle_epoch builds from the number 3.
  const auto flag = std::find(args.begin(), args.end(), "--index");
  if (flag == args.end() || flag + 1 == args.end()) return std::nullopt;
  try {
    return parse_int(*(flag + 1)).decimal();
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// A time-out as the wait's message shows it: 60, 2.5.
std::string seconds_text(double seconds) {
  // The 1e15 bound keeps the cast well inside std::int64_t; infinity and NaN fail isfinite and go
  // to float_repr.
  if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(seconds));
  }
  return float_repr(seconds);
}

// Spelled-out ASCII ranges keep the locale out of the test: "com.app1" passes, while "1app", "-n"
// and the empty name fail.
bool valid_package_name(const std::string& name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

}  // namespace

LDConsoleClient::LDConsoleClient(std::filesystem::path executable,
                                 std::shared_ptr<const Runner> runner,
                                 std::optional<std::string> encoding, const Clock& clock)
    : executable_(std::move(executable)),
      runner_(std::move(runner)),
      encoding_(std::move(encoding)),
      clock_(&clock) {}

void LDConsoleClient::refuse_index() {
  throw ValueError("Invalid LDPlayer index");
}

void LDConsoleClient::validate_index(const Json& index) {
  const auto value = is_json_int(index) ? json_int64(index) : std::nullopt;
  if (!value) refuse_index();
  // The argument is a std::int64_t here, so the template overload is chosen and checks the range;
  // this overload does not call itself.
  validate_index(*value);
}

void LDConsoleClient::count_lifecycle_change(const std::vector<std::string>& args) {
  const auto index = named_index(args);
  const std::lock_guard<std::mutex> guard(epoch_lock_);
  // The total rises for every change, and exactly one of the other two counters rises with it. On
  // a new client, "quit --index 3" followed by "quitall" leaves a total of 2, and lifecycle_epoch
  // gives {1, 1} for index 3 but {1, 0} for index 4.
  ++topology_epoch_;
  if (index) {
    ++index_topology_epochs_[*index];
  } else {
    ++global_topology_epoch_;
  }
}

void LDConsoleClient::set_last_encoding(const std::string& encoding) {
  const std::lock_guard<std::mutex> guard(diagnostics_lock_);
  last_encoding_ = encoding;
}

std::string LDConsoleClient::command(const std::vector<std::string>& args,
                                     std::optional<double> timeout) {
  const std::string verb = args.empty() ? std::string() : args.front();
  // The epochs move before the run: a verb that failed half-way may still have
  // changed the instance.
  if (!args.empty() && listed(LIFECYCLE_VERBS, verb)) count_lifecycle_change(args);
  std::vector<std::string> argv{executable_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string raw;
  const auto run = [&] { raw = runner_->run(argv, RunOptions{.timeout = timeout}); };
  // A verb in both tables, such as "launch", has raised its epochs before the lease is requested.
  // The lease call takes a callable, so the output leaves through the captured raw.
  if (!args.empty() && listed(ADB_LEASE_VERBS, verb)) {
    ADBClient::shared_server_lease(run);
  } else {
    run();
  }
  const DecodedOutput decoded = decode_output(raw, encoding_);
  set_last_encoding(decoded.encoding);
  return strip(decoded.text);
}

std::pair<std::int64_t, std::int64_t> LDConsoleClient::lifecycle_epoch(std::int64_t index) const {
  validate_index(index);
  const std::lock_guard<std::mutex> guard(epoch_lock_);
  // find, unlike operator[], adds no entry for an index that was never named; such an index reads
  // as 0.
  const auto found = index_topology_epochs_.find(std::to_string(index));
  return {global_topology_epoch_, found == index_topology_epochs_.end() ? 0 : found->second};
}

std::int64_t LDConsoleClient::topology_epoch() const {
  const std::lock_guard<std::mutex> guard(epoch_lock_);
  return topology_epoch_;
}

std::vector<LDInstance> LDConsoleClient::instances() {
  const std::string raw = runner_->run({executable_.string(), "list2"});
  {
    // The block releases the lock before set_last_encoding takes the same non-recursive mutex;
    // holding it longer would deadlock.
    const std::lock_guard<std::mutex> guard(diagnostics_lock_);
    last_raw_ = raw;
  }
  const DecodedOutput decoded = decode_output(raw, encoding_);
  set_last_encoding(decoded.encoding);
  return parse_list2(decoded.text);
}

std::string LDConsoleClient::indexed_adb(std::int64_t index, const std::string& command_text) {
  validate_index(index);
  return command({"adb", "--index", std::to_string(index), "--command", command_text});
}

LDInstance LDConsoleClient::wait_for_state(std::int64_t index, bool running, double timeout) {
  validate_index(index);
  // The negated comparison refuses NaN as well as zero and negative values.
  if (!(timeout > 0)) throw ValueError("Lifecycle wait timeout must be positive");
  const double deadline = clock_->monotonic() + timeout;
  std::mutex sleep_mutex;
  std::condition_variable never_notified;
  for (;;) {
    // The state is checked before the deadline, so a last listing still counts after the final
    // sleep. With a timeout of 2.5 and instant listings, they happen at 0, 1, 2 and 2.5 seconds,
    // and then the wait fails.
    const auto rows = instances();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const LDInstance& r) { return r.index() == index; });
    if (row == rows.end()) {
      throw CommandError("LDPlayer index " + std::to_string(index) +
                         " not found during lifecycle wait");
    }
    // A row whose running flag has no value matches neither wish.
    if (row->is_running() == running) return *row;
    const double remaining = deadline - clock_->monotonic();
    if (remaining <= 0) {
      throw CommandError("LDPlayer " + std::to_string(index) + ": timeout waiting for running=" +
                         (running ? "True" : "False") + " after " + seconds_text(timeout) + "s");
    }
    std::unique_lock<std::mutex> lock(sleep_mutex);
    // Nothing notifies this variable and the predicate stays false, so only the clock's time limit
    // is meant to end the pause.
    clock_->wait_for(never_notified, lock, std::min(1.0, remaining), [] { return false; });
  }
}

LDInstance LDConsoleClient::launch(std::int64_t index, double wait_timeout) {
  // Checked ahead of command, which would otherwise count a lifecycle change for a refused index.
  validate_index(index);
  (void)command({"launch", "--index", std::to_string(index)}, 45.0);
  // The wait's deadline is set only after the launch command has returned, so its run time does
  // not use up wait_timeout.
  return wait_for_state(index, true, wait_timeout);
}

LDInstance LDConsoleClient::quit(std::int64_t index, double wait_timeout) {
  validate_index(index);
  (void)command({"quit", "--index", std::to_string(index)}, 45.0);
  return wait_for_state(index, false, wait_timeout);
}

std::string LDConsoleClient::run_app(std::int64_t index, const std::string& package_name,
                                     double timeout) {
  validate_index(index);
  // Refused before command raises the epochs, as "runapp" is a lifecycle verb.
  if (!valid_package_name(package_name)) throw ValueError("Invalid Android package name");
  return command({"runapp", "--index", std::to_string(index), "--packagename", package_name},
                 timeout);
}

std::string LDConsoleClient::last_raw() const {
  const std::lock_guard<std::mutex> guard(diagnostics_lock_);
  return last_raw_;
}

std::optional<std::string> LDConsoleClient::last_encoding() const {
  const std::lock_guard<std::mutex> guard(diagnostics_lock_);
  return last_encoding_;
}

}  // namespace zuv
