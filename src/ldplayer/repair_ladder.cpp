// The reaction to one failed readiness check: log it, then by fault class act at once,
// record boot progress, or, for transport faults of a boot old enough, inspect the
// instance's local ADB listener and climb the remedies: drop a TCP alias recovery
// introduced, reconnect the verified endpoint, refresh and finally restart an
// isolated local ADB server.
#include <algorithm>
#include <string>

#include "android/adb_client.hpp"
#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "ldplayer/recovery.hpp"

namespace zuv {
namespace {

// Ages in seconds since _prepare_started. A warm boot may be repaired from 6, a cold one from 18;
// between 18 and 28 a cold one must also be listed as running, and from 28 that question is
// dropped.
constexpr double kWarmBootSeconds = 6.0;
constexpr double kColdBootSeconds = 18.0;
constexpr double kColdRunningSeconds = 28.0;
// Minimum pause between the end of one listener inspection and the start of the next, except for
// terminal faults.
constexpr double kListenerProbeSeconds = 6.0;
constexpr std::string_view kTwoMarkers = "exact marker matches=2";

const std::string kServerKey = "start or refresh the local ADB server";
const std::string kProvenKey = "reconnect the proven transport";
const std::string kAliasKey = "remove the redundant TCP alias introduced by recovery";
const std::string kEndpointKey = "reconnect the verified local TCP endpoint";
const std::string kRefreshKey = "refresh isolated offline/unauthorized transports";
const std::string kRestartKey = "restart the isolated local ADB server";

// An absent serial gives none, which compares unequal to every state name, so callers need no
// separate presence test.
std::optional<std::string> state_of(const TransportStates& states, const std::string& serial) {
  for (const auto& [candidate, state] : states) {
    if (candidate == serial) return state;
  }
  return std::nullopt;
}

bool any_state(const TransportStates& states, std::string_view wanted) {
  return std::any_of(states.begin(), states.end(),
                     [&](const auto& entry) { return entry.second == wanted; });
}

std::set<std::string> online(const TransportStates& states) {
  std::set<std::string> serials;
  for (const auto& [serial, state] : states) {
    // "device" is ADB's state name for a transport that is online and authorized.
    if (state == "device") serials.insert(serial);
  }
  return serials;
}

}  // namespace

void LDPlayerRecovery::reconnect_endpoint(const std::string& endpoint,
                                          const std::set<std::string>& aliases,
                                          const TransportStates& candidates) {
  std::string named_localhost = endpoint;
  if (const auto at = named_localhost.find("127.0.0.1"); at != std::string::npos) {
    named_localhost.replace(at, 9, "localhost");
  }
  for (const std::string& form : {endpoint, named_localhost}) {
    const std::optional<std::string> state = state_of(candidates, form);
    if (state != "offline" && state != "unauthorized") continue;
    log(adb_->disconnect(form));
    TransportStates listed;
    // Listed afresh because `candidates` was taken before the disconnect.
    for (const ADBDevice& device : adb_->devices())
      listed.emplace_back(device.serial, device.state);
    log("Transports after disconnect: " + states_text(listed));
    for (const auto& [serial, listed_state] : listed) {
      // An alias that is already online makes the connect needless, and connecting would list the
      // same VM twice. _added_endpoint then stays as it was.
      if (aliases.contains(serial) && listed_state == "device") return;
    }
  }
  // Recorded before connecting: a failed connect may still have added the transport.
  _added_endpoint = endpoint;
  // The connection epoch stays, so other instances' proofs remain valid.
  log(adb_->connect(endpoint, false));
}

// Performs at most one action per call: each remedy that runs returns true at once so the caller
// can verify it before the next is tried.
bool LDPlayerRecovery::repair(Fault fault, const std::exception& error,
                              const std::optional<ProvenBinding>& binding) {
  const std::string text = error.what();
  const std::string label_text(label(fault));
  if (_after_action) {
    log("Verification after " + *_after_action + " failed (" + label_text + "): " + text);
    _after_action.reset();
  }
  // A repeated failure with the same class and text is logged once, which keeps a polling wait
  // from filling the log. The journal is started first so that it contains this line.
  if (_last_failure != std::make_pair(fault, text)) {
    _start_journal();
    log("Readiness check failed (" + label_text + "): " + text);
    _last_failure = std::make_pair(fault, text);
  }
  // Passed as a callback, so the neighbours are listed when the server recovery asks and not on
  // every failed check.
  const std::function<bool()> can_reset = [this] { return isolated(); };
  const RecoveryReport server_report = [this](const std::string& line) { log(line); };

  switch (fault) {
    case Fault::SERVER:
      return _action(kServerKey,
                     [&] { adb_->recover_server({}, server_report, can_reset, false); });
    case Fault::BOOT:
      // Waiting is the only reaction to a pending boot; the recorded progress lengthens the wait's
      // window.
      boot_progress_ = "verified shell responds and sys.boot_completed is still pending";
      return false;
    case Fault::ROOT:
      return false;
    case Fault::TERMINAL:
      // Only the second marker match on an alias that recovery itself added is curable.
      if (!_added_endpoint || text.find(kTwoMarkers) == std::string::npos) return false;
      break;
    case Fault::SHELL:
      // Without a binding there is no address to reconnect, and the key stays unspent. In that
      // case, or when the key is already spent, the fault goes on to the listener remedies below.
      if (binding && _action(kProvenKey, [&] { log(adb_->reconnect_target(binding->address)); })) {
        return true;
      }
      break;
    default:
      break;
  }

  // Give the boot time before touching transports; a cold VM needs longer.
  const double elapsed = now() - _prepare_started.value_or(now());
  if (elapsed < kWarmBootSeconds) return false;
  if (_cold_start && elapsed < kColdBootSeconds) return false;
  // The console is asked last, so warm boots and those past 28 seconds skip the listing. An
  // unknown state counts as not running. Errors from instance() reach the caller, as this is
  // outside the try block.
  if (elapsed < kColdRunningSeconds && _cold_start && instance().is_running() != true) {
    return false;
  }
  if (now() < _next_listener_probe && fault != Fault::TERMINAL) return false;

  std::optional<std::string> endpoint;
  std::set<std::string> aliases;
  std::vector<ADBDevice> devices;
  bool inspected = false;
  try {
    // The destructor sets the next probe time on every way out of the try block, exceptions
    // included, so a failing inspection is paced like a successful one.
    struct Pacing {
      LDPlayerRecovery& self;
      ~Pacing() { self._next_listener_probe = self.now() + kListenerProbeSeconds; }
    } pacing{*this};
    std::tie(endpoint, aliases) = _listener();
    const std::optional<ServerEndpoint> server = adb_->_server_endpoint();
    // The endpoint is a loopback address, which means this machine only to a server that runs on
    // it. With any other server nothing is inspected and no remedy is tried.
    if (endpoint && server && is_loopback_host(server->host)) {
      devices = adb_->devices();
      inspected = true;
    }
  } catch (const CommandError& inspect_error) {
    log(std::string("Could not inspect ADB recovery scope: ") + inspect_error.what());
    return false;
  } catch (const ParseError& inspect_error) {
    log(std::string("Could not inspect ADB recovery scope: ") + inspect_error.what());
    return false;
  } catch (const OSError& inspect_error) {
    log(std::string("Could not inspect ADB recovery scope: ") + inspect_error.what());
    return false;
  }
  if (!inspected) return false;

  TransportStates candidates;
  for (const ADBDevice& device : devices) {
    // Only serials of this instance's own listener become candidates; transports of other
    // instances are left out of the decisions below.
    if (aliases.contains(device.serial)) candidates.emplace_back(device.serial, device.state);
  }

  if (fault == Fault::TERMINAL) {
    std::string emulator_alias;
    for (const std::string& alias : aliases) {
      if (alias.rfind("emulator-", 0) == 0) emulator_alias = alias;
    }
    if (_added_endpoint == endpoint && state_of(candidates, *endpoint) == "device" &&
        state_of(candidates, emulator_alias) == "device" &&
        text.find(kTwoMarkers) != std::string::npos) {
      return _action(kAliasKey, [&] { log(adb_->disconnect(*endpoint)); });
    }
    return false;
  }

  const std::set<std::string> now_online = online(candidates);
  // Must be read before _reported_states is overwritten below; otherwise no candidate could ever
  // look new.
  const std::set<std::string> before_online =
      _reported_states ? online(*_reported_states) : std::set<std::string>();
  // An unset optional differs even from an empty list, so the first inspection of a boot is logged
  // in any case.
  if (_reported_states != candidates) {
    _reported_states = candidates;
    log("Verified local listener " + *endpoint +
        "; candidate transport states: " + states_text(candidates));
  }
  if (!now_online.empty()) {
    std::string serials;
    for (const std::string& serial : now_online)  // a std::set is in code-point order
      serials += (serials.empty() ? "" : ", ") + serial;
    boot_progress_ = "online candidate(s) at a verified listener: " + serials;
    // If "emulator-5554" was offline at the last inspection and is now online, it is fresh and the
    // check repeats at once. On the next inspection it is no longer fresh, so the normal wait
    // resumes. No remedy runs in either case, as it could break a working transport.
    const bool fresh = std::any_of(now_online.begin(), now_online.end(), [&](const auto& serial) {
      return !before_online.contains(serial);
    });
    if (fresh) {
      log("New online candidate observed; repeating the indexed marker proof immediately");
      return true;
    }
    return false;
  }
  // An offline candidate of a cold VM counts as progress and lengthens the wait, but does not hold
  // back the remedies below.
  if (_cold_start && any_state(candidates, "offline")) {
    boot_progress_ =
        "cold VM has an owned listener at " + *endpoint + " and an offline ADB candidate";
  }
  // Needs only the verified endpoint, so it also helps when ADB lists no candidate at all.
  if (_action(kEndpointKey, [&] { reconnect_endpoint(*endpoint, aliases, candidates); })) {
    return true;
  }
  // Refresh and restart act on transports that are listed but not usable; with none listed the
  // wait simply goes on.
  if (candidates.empty()) return false;
  if (_action(kRefreshKey,
              [&] { adb_->recover_server(aliases, server_report, can_reset, false); })) {
    return true;
  }
  // Over successive failed checks the order is reconnect, refresh, restart, then reconnect again.
  // After that these keys are spent, and a second boot frees only the reconnect.
  if (_action(kRestartKey,
              [&] { adb_->recover_server(aliases, server_report, can_reset, true); })) {
    // The restarted server has forgotten the endpoint: it may be reconnected once more.
    _attempted.erase(kEndpointKey);
    return true;
  }
  // Reached once the remedies are spent. Authorization has to be granted on the device, so waiting
  // longer is pointless and the terminal class ends the attempt; a merely offline candidate
  // returns false and may still come up.
  if (any_state(candidates, "unauthorized")) {
    throw AndroidNotReady(Fault::TERMINAL,
                          "Android ADB authorization is required on the selected LDPlayer");
  }
  return false;
}

}  // namespace zuv
