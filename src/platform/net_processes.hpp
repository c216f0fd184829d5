// The machine's TCP connections and the processes behind them: enough to find
// who owns a listening port, whether live clients are connected to it, and to
// stop exactly the process that was inspected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zuv::platform {

// An IP address as text ("127.0.0.1", "::1", "::ffff:127.0.0.1") and a port.
struct SocketAddress {
  std::string ip;
  int port = 0;
  bool operator==(const SocketAddress&) const = default;
  bool operator<(const SocketAddress& other) const {
    return std::tie(ip, port) < std::tie(other.ip, other.port);
  }
};

enum class TcpState {
  kEstablished,
  kSynSent,
  kSynRecv,
  kFinWait1,
  kFinWait2,
  kTimeWait,
  kClose,
  kCloseWait,
  kLastAck,
  kListen,
  kClosing,
  kNewSynRecv,
  kUnknown,
};

// One TCP socket of the machine, IPv4 or IPv6.
struct TcpSocketInfo {
  // None for an address with port 0 (a listener's remote side, an unbound socket).
  std::optional<SocketAddress> local;
  std::optional<SocketAddress> remote;
  TcpState state = TcpState::kUnknown;
  // Every process we may inspect that holds the socket, ascending: a socket
  // inherited over a fork is held by each process that kept it. Empty when none
  // does (another user's process, a connection not yet accepted, TIME_WAIT).
  std::vector<int> pids;
  bool operator==(const TcpSocketInfo&) const = default;
};

// A process opened by its PID. The handle pins the process that had the PID when
// it was opened, so a PID taken over by a new process is never signalled.
class ProcessRef {
 public:
  virtual ~ProcessRef() = default;
  virtual int pid() const = 0;
  // An opaque stamp of when the process started, read when it was opened; two
  // processes that share a PID over time have different stamps.
  virtual std::int64_t creation_time() const = 0;
  // The path of the running program, links resolved. Raises the errors of open.
  virtual std::filesystem::path executable() const = 0;
  // Kills the process, but only when the process now holding the PID still has
  // the creation time read at open; then waits up to `timeout` seconds for it to
  // end. Raises OSError "process no longer exists (pid=N)" when it is gone or was
  // replaced, PermissionError "access denied (pid=N)", TimeoutError "timeout after
  // T seconds (pid=N)". Blocks for the wait.
  virtual void kill_and_wait(double timeout) = 0;
};

// The process and connection query. The system one reads the operating system;
// tests put their own in its place.
class NetProcesses {
 public:
  virtual ~NetProcesses() = default;
  // Every TCP socket of the machine (IPv4 and IPv6). Raises OSError.
  virtual std::vector<TcpSocketInfo> tcp_connections() const = 0;
  // The sockets listening on TCP `port` (IPv4 and IPv6, any local address), each as
  // a stamp that stays the same while that socket stays open (the socket's inode
  // here): a server that listens there later, restarted by anybody, shows other
  // stamps. Ascending; empty when nothing listens. Looks at listeners only and at
  // no process, so it is cheap enough to ask before every read. Raises OSError.
  virtual std::vector<std::uint64_t> listener_stamps(int port) const = 0;
  // Opens the process with `pid` and reads its creation time. Raises OSError
  // "process no longer exists (pid=N)" or PermissionError "access denied (pid=N)".
  virtual std::unique_ptr<ProcessRef> open_process(int pid) const = 0;
};

// The query of this machine. Safe to use from any thread.
const NetProcesses& system_net_processes();

// The program path made absolute with its links resolved as far as it exists.
// Raises OSError.
std::filesystem::path resolved_program_path(const std::filesystem::path& path);

// Whether two resolved program paths name the same program, by this system's
// rules for file names (exact text on POSIX).
bool same_program_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Parses one kernel TCP table (the text of /proc/net/tcp or /proc/net/tcp6) into
// sockets without owners, paired with the socket inode (0 when none). Lines that
// are not socket rows are skipped. Raises ValueError for a row it cannot read.
struct TcpTableRow {
  TcpSocketInfo socket;
  std::uint64_t inode = 0;
};
std::vector<TcpTableRow> parse_tcp_table(std::string_view text, bool ipv6);

}  // namespace zuv::platform
