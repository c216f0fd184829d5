// Recovery of the local ADB server: refresh of stale transports, start of an
// absent server, and the stop of a hung one, each only when it disturbs nobody.
#include <algorithm>
#include <cerrno>

#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/console_decoding.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/file_lock.hpp"
#include "core/py_repr.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"
#include "platform/file_times.hpp"
#include "platform/net_processes.hpp"
#include "platform/tcp.hpp"

namespace zuv {
namespace {

// The recovery gives way to any ADB work rather than queue behind it.
constexpr double kExclusiveLeaseWait = 0.25;
// Fixed, not shortened by the budget: a shorter try could misread a slow listener.
constexpr double kListenerCheckLimit = 0.25;
constexpr double kKillWait = 5.0;
constexpr double kReconnectTimeout = 5.0;
constexpr double kKillServerTimeout = 5.0;
constexpr double kStartServerTimeout = 8.0;

// Serial to state, in the order of the device list.
using TransportMap = std::vector<std::pair<std::string, std::string>>;
// Listener PIDs; none is an owner the system does not disclose.
using OwnerSet = std::set<std::optional<int>>;

struct PortState {
  OwnerSet owners;
  bool active = false;
};

TransportMap transport_map(const std::string& raw_listing) {
  TransportMap map;
  for (const ADBDevice& row : parse_devices(decode_output(raw_listing).text)) {
    // A repeated serial keeps its first place and takes the later state.
    const auto same = std::find_if(map.begin(), map.end(),
                                   [&](const auto& entry) { return entry.first == row.serial; });
    if (same != map.end()) {
      same->second = row.state;
    } else {
      map.emplace_back(row.serial, row.state);
    }
  }
  return map;
}

std::string map_text(const TransportMap& map) {
  std::vector<std::pair<std::string, std::string>> items;
  items.reserve(map.size());
  for (const auto& [serial, state] : map)
    items.emplace_back(repr_str(serial), repr_str(state));
  return repr_dict(items);
}

std::string owners_text(const OwnerSet& owners) {
  std::vector<std::string> items;
  for (const auto& pid : owners) {
    if (pid) items.push_back(repr_int(*pid));
  }
  if (owners.contains(std::nullopt)) items.push_back(repr_none());
  return repr_set(items);
}

bool is_isolated(const TransportMap& map, const std::set<std::string>& serials) {
  return !map.empty() && std::all_of(map.begin(), map.end(), [&](const auto& entry) {
    return serials.contains(entry.first) &&
           (entry.second == "offline" || entry.second == "unauthorized");
  });
}

bool is_loopback_ip(const std::string& ip) {
  return ip == "127.0.0.1" || ip == "::1";
}

// Who listens on `port`, and whether a live client is connected to it: a peer on
// another machine or without an address, or a local peer whose end a process
// still owns. A loopback connection whose client end no process owns any more
// is a leftover, not a client.
PortState inspect_port(const platform::NetProcesses& query, int port) {
  using platform::TcpState;
  const auto sockets = query.tcp_connections();
  std::set<std::pair<platform::SocketAddress, platform::SocketAddress>> local_clients;
  for (const auto& socket : sockets) {
    const bool owned =
        std::any_of(socket.pids.begin(), socket.pids.end(), [](int pid) { return pid != 0; });
    if (owned && socket.state != TcpState::kListen && socket.local && socket.remote) {
      local_clients.emplace(*socket.local, *socket.remote);
    }
  }
  PortState state;
  for (const auto& socket : sockets) {
    if (!socket.local || socket.local->port != port) continue;
    if (socket.state == TcpState::kListen) {
      // Every holder counts: killing one of two leaves the port held by the other.
      if (socket.pids.empty()) state.owners.insert(std::nullopt);
      state.owners.insert(socket.pids.begin(), socket.pids.end());
    }
    if (socket.state == TcpState::kEstablished &&
        (!socket.remote || !is_loopback_ip(socket.remote->ip) ||
         local_clients.contains({*socket.remote, *socket.local}))) {
      state.active = true;
    }
  }
  return state;
}

// Moves the endpoint's epoch forward: every target proof made before is void.
void touch_epoch(const ServerEndpoint& endpoint) {
  (void)lock_dir();  // the folder, created private when missing
  platform::touch_forward(*ADBClient::_server_path("epoch", endpoint));
}

}  // namespace

const platform::NetProcesses& ADBClient::processes() const {
  return processes_ != nullptr ? *processes_ : platform::system_net_processes();
}

void ADBClient::recover_server(const std::set<std::string>& serials, const RecoveryReport& report,
                               const std::function<bool()>& can_reset, bool restart) const {
  const auto endpoint = _server_endpoint();
  if (!endpoint || !is_loopback_host(endpoint->host)) {
    report("Server recovery skipped for a non-local or unknown ADB endpoint");
    return;
  }
  const auto path = _server_path("operations", endpoint);
  RunControl* const control = command_limits().control;
  bool held = false;
  try {
    file_lock(*path, kExclusiveLeaseWait, FileLockOptions{.control = control, .shared = false},
              [&] {
                held = true;
                recover_locked(*endpoint, serials, report, can_reset, restart);
              });
  } catch (const TimeoutError&) {
    if (held) throw;
    report("ADB server recovery skipped while other ADB work was active");
  }
}

void ADBClient::recover_locked(const ServerEndpoint& endpoint, const std::set<std::string>& serials,
                               const RecoveryReport& report, const std::function<bool()>& can_reset,
                               bool restart) const {
  const std::string program = executable_.string();
  if (_server_responds(endpoint)) {
    const TransportMap before = transport_map(_list_devices());
    report("ADB server responds; transports before recovery: " + map_text(before));
    if (!(can_reset() && is_isolated(before, serials))) {
      report("ADB server restart skipped because transport isolation was not established");
      return;
    }
    if (!restart) {
      report("Refreshing offline/unauthorized ADB transports");
      const std::string output =
          strip(decode_output(runner_->run({program, "reconnect", "offline"},
                                           RunOptions{.timeout = kReconnectTimeout}))
                    .text);
      report(output.empty() ? "ADB refresh command completed" : output);
      report("Transports after refresh: " + map_text(transport_map(_list_devices())));
      return;
    }
    touch_epoch(endpoint);
    report("Restarting the isolated local ADB server");
    (void)runner_->run({program, "kill-server"}, RunOptions{.timeout = kKillServerTimeout});
    if (_server_responds(endpoint)) {
      report("ADB endpoint is already responding after kill-server; keeping the responsive daemon");
      return;
    }
    start_and_verify(endpoint, report);
    return;
  }

  // Nothing answered: tell an absent server from a listener that stays silent.
  bool listener = false;
  try {
    platform::TcpConnection::connect(endpoint.host, endpoint.port, kListenerCheckLimit).close();
    listener = true;
  } catch (const OSError& error) {
    if (error.error_number() != ECONNREFUSED) {
      report("ADB endpoint " + endpoint_text(endpoint) +
             " cannot be classified safely: " + error.what());
      return;
    }
    report("No ADB listener at " + endpoint_text(endpoint) + "; starting the local server");
  }
  if (listener && (!can_reset() || !_stop_hung_server(endpoint, report))) return;
  touch_epoch(endpoint);
  start_and_verify(endpoint, report);
}

void ADBClient::start_and_verify(const ServerEndpoint& endpoint,
                                 const RecoveryReport& report) const {
  (void)runner_->run({executable_.string(), "start-server"},
                     RunOptions{.timeout = kStartServerTimeout});
  if (!_server_responds(endpoint)) {
    throw ADBError("Local ADB server at " + endpoint_text(endpoint) +
                   " did not answer after start");
  }
  report("ADB server at " + endpoint_text(endpoint) + " verified responsive after start");
}

bool ADBClient::_stop_hung_server(const ServerEndpoint& endpoint,
                                  const RecoveryReport& report) const {
  const platform::NetProcesses& query = processes();
  const PortState first = inspect_port(query, endpoint.port);
  report("Unresponsive ADB endpoint " + endpoint_text(endpoint) + "; listener owners=" +
         owners_text(first.owners) + ", active clients=" + repr_bool(first.active));
  if (first.active || first.owners.size() != 1 || !*first.owners.begin()) return false;
  const int pid = **first.owners.begin();

  try {
    // The handle pins the inspected process: a PID taken over later is not killed.
    const auto process = query.open_process(pid);
    const auto owner_program = platform::resolved_program_path(process->executable());
    const auto configured = platform::resolved_program_path(executable_);
    if (!platform::same_program_path(owner_program, configured)) {
      report("Unresponsive listener does not belong to the configured ADB executable");
      return false;
    }
    bool changed = _server_responds(endpoint);
    if (!changed) {
      const PortState again = inspect_port(query, endpoint.port);
      changed = again.owners != first.owners || again.active;
    }
    if (changed) {
      report("ADB listener recovered or changed ownership while checking it");
      return false;
    }
    if (RunControl* const control = command_limits().control) control->checkpoint();
    touch_epoch(endpoint);
    report("Stopping verified, unresponsive ADB server PID " + std::to_string(pid));
    process->kill_and_wait(kKillWait);
  } catch (const OSError& error) {
    report(std::string("Could not verify or stop the unresponsive ADB server: ") + error.what());
    return false;
  }

  const PortState after = inspect_port(query, endpoint.port);
  report("Listener owners after ADB stop: " + owners_text(after.owners));
  return after.owners.empty();
}

}  // namespace zuv
