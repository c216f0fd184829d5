// The connection and process query of Linux, read from /proc. Sockets are tied to
// processes through the socket inodes in each process's descriptor table; a
// process is pinned by a pidfd and told apart from a later holder of its PID by
// its start time.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/exceptions.hpp"
#include "platform/files.hpp"
#include "platform/net_processes.hpp"

namespace zuv::platform {
namespace fs = std::filesystem;

namespace {

std::string pid_note(int pid) {
  return "(pid=" + std::to_string(pid) + ")";
}

[[noreturn]] void raise_gone(int pid) {
  throw OSError("process no longer exists " + pid_note(pid));
}

[[noreturn]] void raise_denied(int pid) {
  throw PermissionError("access denied " + pid_note(pid));
}

// Maps the errno of a per-process operation to the query's errors.
[[noreturn]] void raise_for_process(int error, int pid) {
  if (error == ESRCH || error == ENOENT) raise_gone(pid);
  if (error == EACCES || error == EPERM) raise_denied(pid);
  raise_os_error(error);
}

std::optional<std::uint64_t> hex_value(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::optional<std::uint64_t> decimal_value(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
      ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
      ++pos;
    if (pos > start) out.push_back(line.substr(start, pos - start));
  }
  return out;
}

[[noreturn]] void bad_row(std::string_view line) {
  throw ValueError("Unreadable TCP table row: " + std::string(line));
}

// "0100007F:3ABD": the kernel prints the address as 32-bit words in host order,
// so their bytes in memory are the address in network order.
std::optional<SocketAddress> parse_address(std::string_view text, bool ipv6,
                                           std::string_view line) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) bad_row(line);
  const std::string_view ip_hex = text.substr(0, colon);
  const auto port = hex_value(text.substr(colon + 1));
  if (!port || *port > 65535 || ip_hex.size() != (ipv6 ? 32u : 8u)) bad_row(line);
  std::array<unsigned char, 16> bytes{};
  for (std::size_t word = 0; word < ip_hex.size() / 8; ++word) {
    const auto value = hex_value(ip_hex.substr(word * 8, 8));
    if (!value) bad_row(line);
    const auto host_word = static_cast<std::uint32_t>(*value);
    std::memcpy(bytes.data() + word * 4, &host_word, 4);
  }
  if (*port == 0) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer) == nullptr) {
    bad_row(line);
  }
  return SocketAddress{buffer, static_cast<int>(*port)};
}

TcpState state_of(std::uint64_t code) {
  static constexpr std::array<TcpState, 12> kStates = {
      TcpState::kEstablished, TcpState::kSynSent,  TcpState::kSynRecv, TcpState::kFinWait1,
      TcpState::kFinWait2,    TcpState::kTimeWait, TcpState::kClose,   TcpState::kCloseWait,
      TcpState::kLastAck,     TcpState::kListen,   TcpState::kClosing, TcpState::kNewSynRecv,
  };
  if (code < 1 || code > kStates.size()) return TcpState::kUnknown;
  return kStates[code - 1];
}

// The socket inodes of every process we may inspect, mapped to every process that
// holds them (one socket may sit in the descriptor tables of several).
std::unordered_map<std::uint64_t, std::vector<int>> socket_owners(
    const std::unordered_set<std::uint64_t>& wanted) {
  std::unordered_map<std::uint64_t, std::vector<int>> owners;
  for (const std::string& name : list_dir("/proc")) {
    const auto pid = decimal_value(name);
    if (!pid) continue;
    const fs::path fd_dir = fs::path("/proc") / name / "fd";
    std::vector<std::string> fds;
    try {
      fds = list_dir(fd_dir);
    } catch (const OSError&) {
      continue;  // gone meanwhile, or another user's process
    }
    for (const std::string& fd : fds) {
      char target[64];
      const fs::path link = fd_dir / fd;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string_view text(target, static_cast<std::size_t>(n));
      if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
      const auto inode = decimal_value(text.substr(8, text.size() - 9));
      if (!inode || !wanted.contains(*inode)) continue;
      auto& holders = owners[*inode];
      // A process holding one socket under two descriptors counts once.
      if (holders.empty() || holders.back() != static_cast<int>(*pid)) {
        holders.push_back(static_cast<int>(*pid));
      }
    }
  }
  for (auto& [inode, holders] : owners)
    std::sort(holders.begin(), holders.end());
  return owners;
}

constexpr unsigned kTcpListenState = 10;  // TCP_LISTEN in the kernel's numbering

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The inodes of the TCP sockets of `family` listening on `port`, asked of the
// kernel's socket diagnostics: it walks only the table of listeners, where
// /proc/net/tcp walks every connection bucket (milliseconds on a large machine).
void diag_listeners(int family, int port, std::vector<std::uint64_t>& out) {
  const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) raise_os_error(errno);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body.sdiag_family = static_cast<std::uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = 1U << kTcpListenState;
  request.body.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  while (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) < 0) {
    if (errno != EINTR) raise_os_error(errno);
  }
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_os_error(errno);
    if (got == 0) raise_os_error(EPROTO);
    auto left = static_cast<unsigned>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        raise_os_error(error->error < 0 ? -error->error : EPROTO);
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (row->idiag_state == kTcpListenState && ntohs(row->id.idiag_sport) == port) {
        out.push_back(row->idiag_inode);
      }
    }
  }
}

// Field 22 of /proc/PID/stat: clock ticks from boot to the process's start.
std::int64_t start_ticks(int pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (const OSError& error) {
    raise_for_process(error.error_number(), pid);
  }
  // The command name in parentheses may hold blanks and parentheses itself.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) raise_gone(pid);
  const auto fields = words(std::string_view(stat).substr(close + 1));
  // After the name: state (field 3) ... starttime (field 22).
  constexpr std::size_t kStartTime = 22 - 3;
  if (fields.size() <= kStartTime) raise_gone(pid);
  const auto value = decimal_value(fields[kStartTime]);
  if (!value) raise_gone(pid);
  return static_cast<std::int64_t>(*value);
}

std::string seconds_text(double seconds) {
  if (seconds == std::floor(seconds)) return std::to_string(static_cast<std::int64_t>(seconds));
  return std::to_string(seconds);
}

class ProcProcess final : public ProcessRef {
 public:
  explicit ProcProcess(int pid) : pid_(pid) {
    if (pid <= 0) raise_gone(pid);
    // Called directly: this C library declares no wrapper for it in C++.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) raise_for_process(errno, pid);
    try {
      // Read after the pidfd exists: a PID reused before this read shows a stamp
      // that the pinned process does not have, and the kill refuses it.
      created_ = start_ticks(pid);
    } catch (...) {
      ::close(pidfd_);
      throw;
    }
  }
  ~ProcProcess() override { ::close(pidfd_); }
  ProcProcess(const ProcProcess&) = delete;
  ProcProcess& operator=(const ProcProcess&) = delete;

  int pid() const override { return pid_; }
  std::int64_t creation_time() const override { return created_; }

  fs::path executable() const override {
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) raise_for_process(ec.value(), pid_);
    if (start_ticks(pid_) != created_) raise_gone(pid_);
    return target;
  }

  void kill_and_wait(double timeout) override {
    if (start_ticks(pid_) != created_) raise_gone(pid_);
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
      raise_for_process(errno, pid_);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
      const double left =
          std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      pollfd ready{pidfd_, POLLIN, 0};
      const int rc = ::poll(&ready, 1, left > 0 ? static_cast<int>(std::ceil(left * 1000)) : 0);
      if (rc > 0) return;
      if (rc < 0 && errno != EINTR) raise_os_error(errno);
      if (rc == 0 && left <= 0) {
        throw TimeoutError("timeout after " + seconds_text(timeout) + " seconds " + pid_note(pid_));
      }
    }
  }

 private:
  int pid_;
  int pidfd_ = -1;
  std::int64_t created_ = 0;
};

std::vector<TcpTableRow> tcp_rows() {
  std::vector<TcpTableRow> rows = parse_tcp_table(read_file("/proc/net/tcp"), false);
  try {
    auto v6 = parse_tcp_table(read_file("/proc/net/tcp6"), true);
    rows.insert(rows.end(), v6.begin(), v6.end());
  } catch (const FileNotFoundError&) {
    // A kernel without IPv6 has no table for it.
  }
  return rows;
}

class ProcNetProcesses final : public NetProcesses {
 public:
  std::vector<TcpSocketInfo> tcp_connections() const override {
    std::vector<TcpTableRow> rows = tcp_rows();
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& row : rows) {
      if (row.inode != 0) wanted.insert(row.inode);
    }
    const auto owners = socket_owners(wanted);
    std::vector<TcpSocketInfo> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
      if (const auto found = owners.find(row.inode); row.inode != 0 && found != owners.end()) {
        row.socket.pids = found->second;
      }
      out.push_back(std::move(row.socket));
    }
    return out;
  }

  std::vector<std::uint64_t> listener_stamps(int port) const override {
    // A socket's inode number stays with it while it is open and is not handed out
    // again until billions of later sockets and pipes have taken theirs.
    std::vector<std::uint64_t> stamps;
    try {
      diag_listeners(AF_INET, port, stamps);
      diag_listeners(AF_INET6, port, stamps);
    } catch (const OSError&) {
      // A kernel without socket diagnostics: the same answer from the full tables.
      stamps.clear();
      for (const auto& row : tcp_rows()) {
        if (row.socket.state == TcpState::kListen && row.socket.local &&
            row.socket.local->port == port) {
          stamps.push_back(row.inode);
        }
      }
    }
    std::sort(stamps.begin(), stamps.end());
    return stamps;
  }

  std::unique_ptr<ProcessRef> open_process(int pid) const override {
    return std::make_unique<ProcProcess>(pid);
  }
};

}  // namespace

std::vector<TcpTableRow> parse_tcp_table(std::string_view text, bool ipv6) {
  std::vector<TcpTableRow> rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const auto fields = words(line);
    // Rows start with their slot number and a colon; the header does not.
    if (fields.empty() || !fields[0].ends_with(':')) continue;
    if (fields.size() < 10) bad_row(line);
    TcpTableRow row;
    row.socket.local = parse_address(fields[1], ipv6, line);
    row.socket.remote = parse_address(fields[2], ipv6, line);
    const auto state = hex_value(fields[3]);
    const auto inode = decimal_value(fields[9]);
    if (!state || !inode) bad_row(line);
    row.socket.state = state_of(*state);
    row.inode = *inode;
    rows.push_back(std::move(row));
  }
  return rows;
}

const NetProcesses& system_net_processes() {
  static const ProcNetProcesses instance;
  return instance;
}

fs::path resolved_program_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) raise_os_error(ec.value(), path.string());
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) raise_os_error(ec.value(), path.string());
  return resolved;
}

bool same_program_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native();
}

}  // namespace zuv::platform
