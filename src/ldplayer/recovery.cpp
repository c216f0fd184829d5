/*
 * Supplies the stateful building blocks of the recovery: resetting per-boot state, logging with a
 * journal created on demand, actions that run once per key, and queries about this instance, its
 * neighbours and its ADB listener. The run calls begin_boot before each attempt; the repair ladder
 * then asks _listener what it may touch and wraps its remedies in _action. Keys in _attempted
 * limit repetition: begin_boot frees the transport keys, while the server keys stay spent for the
 * object's lifetime.
 */
#include "ldplayer/recovery.hpp"

#include <utility>

#include "core/command_budget.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "ldplayer/diagnostics.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace {

// Bounds one listener inspection; _listener adds it to the current time to form an absolute
// deadline.
constexpr double kListenerInspectSeconds = 10.0;
constexpr std::string_view kListenerPrefix = "ADB listener: ";

// The keys of transport actions, which may run again in the next boot.
const std::set<std::string>& per_boot_keys() {
  // These texts must equal the repair ladder's key constants character for character. A mismatch
  // makes the erase in begin_boot a silent no-op, and that action would stay spent in the second
  // boot.
  static const std::set<std::string> keys = {
      "reconnect the verified local TCP endpoint",
      "reconnect the proven transport",
      "remove the redundant TCP alias introduced by recovery",
  };
  return keys;
}

// "ADB listener: owned port=5555 owners=x" parses to state "owned" and port 5555.
struct Listener {
  std::string state;
  std::int64_t port = 0;
};

// "ADB listener: (owned|missing|unverified) port=(\d+) owners=.*" matched whole.
std::optional<Listener> parse_listener(std::string_view line) {
  if (line.substr(0, kListenerPrefix.size()) != kListenerPrefix) return std::nullopt;
  line.remove_prefix(kListenerPrefix.size());
  Listener listener;
  // None of the three words is a prefix of another, so their order is free. Extra letters after a
  // word are rejected by the " port=" test that follows.
  for (const std::string_view state : {"owned", "missing", "unverified"}) {
    if (line.substr(0, state.size()) == state) {
      listener.state = std::string(state);
      line.remove_prefix(state.size());
      break;
    }
  }
  constexpr std::string_view kPort = " port=";
  if (listener.state.empty() || line.substr(0, kPort.size()) != kPort) return std::nullopt;
  line.remove_prefix(kPort.size());
  std::size_t digits_end = 0;
  while (digits_end < line.size()) {
    std::size_t next = digits_end;
    if (!decimal_value(next_code_point(line, next))) break;
    // The offset advances only past a whole accepted code point, so the cut between number and
    // rest never splits a multi-byte digit.
    digits_end = next;
  }
  if (digits_end == 0) return std::nullopt;
  const std::string_view rest = line.substr(digits_end);
  constexpr std::string_view kOwners = " owners=";
  if (rest.substr(0, kOwners.size()) != kOwners) return std::nullopt;
  // ".*" stops at a line break; the helper's lines have none left.
  for (const char32_t c : to_code_points(rest)) {
    if (c == U'\n') return std::nullopt;
  }
  try {
    const ParsedInt port = parse_int(line.substr(0, digits_end));
    // A number that yields no value is treated like a malformed line, as is one that raises
    // ValueError.
    if (!port.value) return std::nullopt;
    listener.port = *port.value;
  } catch (const ValueError&) {
    return std::nullopt;
  }
  return listener;
}

}  // namespace

std::string states_text(const TransportStates& states) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [serial, state] : states)
    items.emplace_back(repr_str(serial), repr_str(state));
  return repr_dict(items);
}

LDPlayerRecovery::LDPlayerRecovery(TargetProofService& manager, int index, RunControl& control,
                                   WorkerReport report, HelperRun helper_run)
    : manager_(manager),
      index_(index),
      control_(control),
      report_(std::move(report)),
      helper_run_(std::move(helper_run)),
      adb_(manager.adb()),
      directory_(manager.console_executable().parent_path()) {
  // Calling an empty std::function throws, so the default is installed here and helper() can call
  // it unchecked.
  if (!helper_run_) {
    helper_run_ = [](const std::filesystem::path& folder, std::int64_t which,
                     const SetupReport& lines, const SetupRequest& request) {
      return prepare_instance(folder, which, lines, request);
    };
  }
}

double LDPlayerRecovery::now() const {
  return control_.clock().monotonic();
}

void LDPlayerRecovery::drop_proof() {
  manager_.invalidate(index_);
}

// Clears what describes a single boot, so a failure in the new boot is not blamed on an action of
// the previous one. The journal, its failure flag and the record taken before launch survive. A
// zero probe time lets the first inspection run without pacing.
void LDPlayerRecovery::begin_boot(bool cold_start) {
  _cold_start = cold_start;
  _prepare_started = now();
  _last_failure.reset();
  _after_action.reset();
  _added_endpoint.reset();
  _reported_states.reset();
  boot_progress_.reset();
  _next_listener_probe = 0;
  for (const std::string& key : per_boot_keys())
    _attempted.erase(key);
}

void LDPlayerRecovery::log(const std::string& message) {
  // The report goes out first, so the stream gets the line whether or not a journal exists or can
  // be written.
  report_("log", "LDPlayer " + std::to_string(index_) + ": " + message);
  if (!_journal || _journal_failed) return;
  try {
    platform::FileHandle file = platform::open_for_writing(*_journal, 0600, true);
    file.write_all(utc_line_stamp(control_.clock().wall()) + " " + message + "\n");
    file.close();
  } catch (const OSError& error) {
    // One failed append ends journalling for good; later lines go to the report alone, and this
    // failure is reported once.
    _journal_failed = true;
    report_("log", "LDPlayer " + std::to_string(index_) + ": could not append recovery log (" +
                       error.what() + ")");
  }
}

void LDPlayerRecovery::_start_journal() {
  if (_journal || _journal_failed) return;
  const std::filesystem::path path =
      diagnostics_dir() /
      ("ldplayer-recovery-" + std::to_string(index_) + "-" + uuid4_hex().substr(0, 12) + ".log");
  try {
    platform::ensure_owner_only_dir(path.parent_path());
    platform::create_new_file(path, 0600).close();
  } catch (const OSError& error) {
    _journal_failed = true;
    log(std::string("Could not create recovery log: ") + error.what());
    return;
  }
  // Set only after the file exists. Until then log() reports without appending, which is also why
  // the failure branch above can call it.
  _journal = path;
  log("Recovery log: " + path.string());
}

SetupResult LDPlayerRecovery::helper(const SetupRequest& request) {
  // The runner words its own lines; they are not journalled.
  const SetupReport forward = [this](const std::string& line) { report_("log", line); };
  return helper_run_(directory_, index_, forward, request);
}

LDInstance LDPlayerRecovery::instance() {
  for (LDInstance& record : manager_.instances()) {
    if (record.index() == index_) return std::move(record);
  }
  // An absent index raises, so callers can use the returned record without a check.
  throw MappingError("LDPlayer index " + std::to_string(index_) + " not found");
}

bool LDPlayerRecovery::isolated() {
  for (const LDInstance& record : manager_.instances()) {
    if (record.index() == index_) continue;
    // An unknown running state counts as running: only an explicit false lets the neighbour pass.
    if (record.is_running() != std::optional<bool>(false)) return false;
    // A neighbour listed as stopped may still have a live VM process. A missing pid reads as -1
    // and passes.
    if (record.metadata_int("vbox_pid", -1) > 0) return false;
  }
  return true;
}

bool LDPlayerRecovery::_action(const std::string& key, const std::function<void()>& action) {
  if (_attempted.contains(key)) return false;
  // The key is spent before the action runs, so a failed action, or a stop at the checkpoint, is
  // not tried again under the same key.
  _attempted.insert(key);
  control_.checkpoint();
  _start_journal();
  log("Recovery action: " + key);
  // These four error types are logged and the result is still true, meaning "attempted, verify
  // again". Other exceptions leave at once and skip the two steps after the handlers.
  try {
    action();
  } catch (const CommandError& error) {
    log("Recovery action " + key + " reported: " + error.what());
  } catch (const OSError& error) {
    log("Recovery action " + key + " reported: " + error.what());
  } catch (const ParseError& error) {
    log("Recovery action " + key + " reported: " + error.what());
  } catch (const MappingError& error) {
    log("Recovery action " + key + " reported: " + error.what());
  }
  // The next failed check reads this key to log which action it followed. The proof is dropped
  // because the action may have changed the transport it rested on.
  _after_action = key;
  drop_proof();
  return true;
}

std::pair<std::optional<std::string>, std::set<std::string>> LDPlayerRecovery::_listener() {
  SetupResult answer;
  {
    // The inner block ends the budget as soon as the helper has answered, so it does not limit
    // later commands.
    const auto budget =
        command_budget(now() + kListenerInspectSeconds, &control_, control_.clock());
    answer = helper(SetupRequest{.inspect = true});
  }
  // An inspection answers with text; the other alternative of the result gives a null pointer here
  // and so counts as no listener.
  const std::string* line = std::get_if<std::string>(&answer);
  const std::optional<Listener> listener = line ? parse_listener(*line) : std::nullopt;
  if (listener && listener->state == "owned") {
    const std::string port = std::to_string(listener->port);
    const std::string endpoint = "127.0.0.1:" + port;
    return {endpoint,
            {endpoint, "localhost:" + port, "emulator-" + std::to_string(listener->port - 1)}};
  }
  // An unverified listener is logged but returned like a missing one, so the repair ladder takes
  // no action on a port that may belong to something else.
  if (listener && listener->state == "unverified") {
    log("Default ADB port is occupied by an unverified or conflicting listener");
  }
  return {std::nullopt, {}};
}

}  // namespace zuv
