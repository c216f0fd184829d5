/*
 * Feeds fixed kernel text to the TCP table parser, then puts live queries to sockets and processes
 * that the tests set up themselves. Expected owners and stamps come from outside the code under
 * test: getpid, the shared listener's own list of pids, and fstat on the sockets. The process
 * tests open a handle by pid and check that it still refuses after the process has ended.
 * QueuedConnection supplies a listener, a client and a connection waiting between them.
 */
#include "platform/net_processes.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/exceptions.hpp"
#include "platform/process.hpp"
#include "support/loopback.hpp"
#include "support/shared_listener.hpp"
#include "support/test_env.hpp"

namespace zuv::platform {
namespace {

// Captured from a Linux 6 kernel: a listener, its accepted and its still-queued
// connection, a TIME_WAIT leftover, and an IPv4-mapped IPv6 socket.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1046 1 000000005f625567 100 0 0 10 0\n"
    "   1: 0100007F:860D 0100007F:8AE4 06 00000000:00000000 03:00000892 00000000     0        0 "
    "0 3 0000000053daf9f1\n";
// Each address is four 32-bit words printed as a little-endian machine reads them. The last word
// 01000000 therefore stands for the bytes 00 00 00 01, which makes ::1.
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:97E1 00000000000000000000000000000000:0000 0A "
    "00000000:00000001 00:00000000 00000000     0        0 594470 2 0000000028c55757 100 0 0 10 "
    "0\n"
    "   1: 00000000000000000000000001000000:97E1 00000000000000000000000001000000:932A 01 "
    "00000000:00000000 00:00000000 00000000     0        0 0 1 00000000f7e00172 20 0 0 10 -1\n"
    "   2: 0000000000000000FFFF00000100007F:13AD 0000000000000000FFFF00000100007F:D431 08 "
    "00000000:00000000 00:00000000 00000000     0        0 594471 2 000000004c59ec00 20 0 0 10 "
    "-1\n";

TEST(TcpTable, ParsesCapturedTables) {
  const auto v4 = parse_tcp_table(kTcp, false);
  ASSERT_EQ(v4.size(), 2u);
  // Port 07E8 is 7 * 256 + 232 = 2024, and state 0A is a listener. The all-zero remote end becomes
  // nullopt, and the pids stay empty because the table does not hold them.
  EXPECT_EQ(v4[0].socket,
            (TcpSocketInfo{SocketAddress{"0.0.0.0", 2024}, std::nullopt, TcpState::kListen, {}}));
  EXPECT_EQ(v4[0].inode, 1046u);
  EXPECT_EQ(v4[1].socket, (TcpSocketInfo{SocketAddress{"127.0.0.1", 0x860D},
                                         SocketAddress{"127.0.0.1", 0x8AE4},
                                         TcpState::kTimeWait,
                                         {}}));
  // A TIME_WAIT row has inode 0: no process holds that socket any more, so no owner could be found
  // through it.
  EXPECT_EQ(v4[1].inode, 0u);

  const auto v6 = parse_tcp_table(kTcp6, true);
  ASSERT_EQ(v6.size(), 3u);
  EXPECT_EQ(v6[0].socket.local, (SocketAddress{"::1", 0x97E1}));
  EXPECT_EQ(v6[0].socket.remote, std::nullopt);
  EXPECT_EQ(v6[1].socket.state, TcpState::kEstablished);
  EXPECT_EQ(v6[1].socket.remote, (SocketAddress{"::1", 0x932A}));
  // The word FFFF0000 holds the bytes 00 00 FF FF, the mark of a mapped IPv4 address, and 0100007F
  // holds 127.0.0.1. Port 13AD is 5037.
  EXPECT_EQ(v6[2].socket.local, (SocketAddress{"::ffff:127.0.0.1", 5037}));
  EXPECT_EQ(v6[2].socket.state, TcpState::kCloseWait);

  // Fed whole or cut at a line end, the rows are the same.
  const std::string text(kTcp6);
  // Moves the cut just past a newline so that no row is split. The second part then begins without
  // the header line, which the parser must accept.
  const auto cut = text.find('\n', text.size() / 2) + 1;
  auto halves = parse_tcp_table(text.substr(0, cut), true);
  const auto rest = parse_tcp_table(text.substr(cut), true);
  halves.insert(halves.end(), rest.begin(), rest.end());
  ASSERT_EQ(halves.size(), v6.size());
  for (std::size_t i = 0; i < v6.size(); ++i)
    EXPECT_EQ(halves[i].socket, v6[i].socket);
}

TEST(TcpTable, RefusesRowsItCannotRead) {
  for (const std::string bad : {
           "   0: 0100007F:13AD 00000000:0000 0A\n",                                    // too short
           "   0: 0100007G:13AD 00000000:0000 0A 0:0 0:0 0 0 0 1\n",                    // not hex
           "   0: 0100007F13AD 00000000:0000 0A 0:0 0:0 0 0 0 1\n",                     // no colon
           "   0: 0100007F:13AD 00000000:0000 0A 0:0 0:0 0 0 0 x\n",                    // inode
           "   0: 00000000000000000000000001000000:1 0100007F:0 01 0:0 0:0 0 0 0 1\n",  // mixed
       }) {
    // One unreadable row makes the whole call throw; it is not dropped from the result in silence.
    EXPECT_THROW(parse_tcp_table(bad, false), ValueError) << bad;
  }
  // Empty text is no error and gives no rows.
  EXPECT_TRUE(parse_tcp_table("", false).empty());
}

// A listener with one client whose connection nobody has accepted yet.
struct QueuedConnection {
  QueuedConnection()
      : listener(testing::loopback_socket()),
        port(testing::local_port(listener)),
        client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = testing::loopback_address(port);
    ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The kernel completes the connection from the listen queue without an accept. It also picks
    // the client's port during connect, so the port can be read only now.
    client_port = testing::local_port(client);
  }
  ~QueuedConnection() {
    ::close(client);
    ::close(listener);
  }
  // A copy would close the same descriptors twice.
  QueuedConnection(const QueuedConnection&) = delete;
  QueuedConnection& operator=(const QueuedConnection&) = delete;
  // Members are initialised in the order declared here, and port is read from listener, so
  // listener must stay ahead of it.
  int listener;
  int port;
  int client;
  int client_port = 0;
};

TEST(NetProcesses, FindsTheOwnersOfThisProcessesSockets) {
  const QueuedConnection listener;
  const auto sockets = system_net_processes().tcp_connections();
  const auto find = [&](const SocketAddress& local, std::optional<SocketAddress> remote) {
    // Both ends are compared because the connection shows up twice, once from each side with local
    // and remote swapped. The listener shares the server's address and differs only in having no
    // remote end.
    return std::find_if(sockets.begin(), sockets.end(), [&](const TcpSocketInfo& s) {
      return s.local == local && s.remote == remote;
    });
  };
  const SocketAddress server{"127.0.0.1", listener.port};
  const SocketAddress client{"127.0.0.1", listener.client_port};
  const auto listening = find(server, std::nullopt);
  ASSERT_NE(listening, sockets.end());
  EXPECT_EQ(listening->state, TcpState::kListen);
  EXPECT_EQ(listening->pids, std::vector<int>{::getpid()});
  const auto client_end = find(client, server);
  ASSERT_NE(client_end, sockets.end());
  EXPECT_EQ(client_end->state, TcpState::kEstablished);
  EXPECT_EQ(client_end->pids, std::vector<int>{::getpid()});
  // Accepted by nobody yet: no process holds the server's end.
  const auto queued = find(server, client);
  ASSERT_NE(queued, sockets.end());
  EXPECT_TRUE(queued->pids.empty());
}

TEST(NetProcesses, NamesEveryProcessThatHoldsAListener) {
  const testing::SharedListener shared;
  std::vector<std::vector<int>> found;
  for (const auto& socket : system_net_processes().tcp_connections()) {
    if (socket.local == SocketAddress{"127.0.0.1", shared.port()} &&
        socket.state == TcpState::kListen) {
      found.push_back(socket.pids);
    }
  }
  // One row listing all holders is expected. A row for each holder would fail, and so would pids
  // in another order than shared.pids() gives.
  EXPECT_EQ(found, std::vector<std::vector<int>>{shared.pids()});
}

// The inode that identifies a socket to the kernel.
std::uint64_t socket_inode(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  // For a socket, fstat gives the same number as the inode column of the kernel's TCP table.
  return info.st_ino;
}

TEST(NetProcesses, StampsTheListenersOfAPort) {
  const auto& query = system_net_processes();
  // Kept outside the block because the checks after it compare against the port and stamp of a
  // listener that is closed by then.
  int port = 0;
  std::uint64_t first = 0;
  {
    const QueuedConnection served;
    port = served.port;
    first = socket_inode(served.listener);
    // The listener alone: neither its queued connection nor the client end.
    EXPECT_EQ(query.listener_stamps(port), std::vector<std::uint64_t>{first});
    // The client's port is in use, but nothing listens on it.
    EXPECT_EQ(query.listener_stamps(served.client_port), std::vector<std::uint64_t>{});

    // Another listener on the same port over IPv6 joins it.
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(v6, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(v6, 1) == 0) {
      auto both = std::vector<std::uint64_t>{first, socket_inode(v6)};
      // Stamps are expected in ascending order, whichever socket got the lower inode.
      std::sort(both.begin(), both.end());
      EXPECT_EQ(query.listener_stamps(port), both);
    }
    ::close(v6);
  }
  EXPECT_EQ(query.listener_stamps(port), std::vector<std::uint64_t>{});

  // A listener opened later on the same port is told apart from the first.
  const int again = testing::loopback_socket(port);
  // On any other port, the comparison with the first stamp would prove nothing.
  ASSERT_EQ(testing::local_port(again), port);
  const auto stamps = query.listener_stamps(port);
  EXPECT_EQ(stamps, std::vector<std::uint64_t>{socket_inode(again)});
  EXPECT_NE(stamps, std::vector<std::uint64_t>{first});
  ::close(again);

  // Held by two processes, it is still one socket.
  const testing::SharedListener shared;
  EXPECT_EQ(query.listener_stamps(shared.port()).size(), 1U);
}

TEST(NetProcesses, OpensAProcessWithItsProgramAndStartTime) {
  const auto self = system_net_processes().open_process(::getpid());
  EXPECT_EQ(self->pid(), ::getpid());
  EXPECT_EQ(self->executable(), std::filesystem::read_symlink("/proc/self/exe"));
  // A second handle must read the same start time, as it is fixed for the life of a process; a
  // later process that reuses the pid would show another.
  EXPECT_EQ(system_net_processes().open_process(::getpid())->creation_time(),
            self->creation_time());
}

TEST(NetProcesses, KillsThePinnedProcessOnly) {
  int pid = 0;
  {
    ChildProcess child({"sleep", "30"});
    pid = child.pid();
    const auto process = system_net_processes().open_process(pid);
    EXPECT_NE(process->executable().filename(), "");
    process->kill_and_wait(5);
    const auto status = [&] {
      // A killed child stays a zombie and keeps its pid until its exit status is collected. The
      // loop waits for that status, since the checks below need the pid to be gone.
      for (;;) {
        if (auto s = child.poll_exit()) return *s;
      }
    }();
    // The negative value is a signal number: 9 is SIGKILL, so the child was killed and did not
    // finish its sleep.
    EXPECT_EQ(status, -9);
    // Once it is gone, the pinned handle refuses rather than signal a newcomer.
    EXPECT_EQ(testing::error_text<OSError>([&] { process->kill_and_wait(5); }),
              "process no longer exists (pid=" + std::to_string(pid) + ")");
  }
  EXPECT_EQ(testing::error_text<OSError>([&] { (void)system_net_processes().open_process(pid); }),
            "process no longer exists (pid=" + std::to_string(pid) + ")");
  // To kill, pid 0 means the caller's whole process group, so it must never be opened as a
  // process.
  EXPECT_EQ(testing::error_text<OSError>([&] { (void)system_net_processes().open_process(0); }),
            "process no longer exists (pid=0)");
}

TEST(ProgramPaths, ResolvedAndComparedExactly) {
  const auto here = std::filesystem::current_path();
  // A relative path is anchored at the working folder and its ".." is folded away, so x drops out.
  EXPECT_EQ(resolved_program_path("x/../y"), here / "y");
  EXPECT_TRUE(same_program_path("/usr/bin/adb", "/usr/bin/adb"));
  // Paths that differ only in case name different programs.
  EXPECT_FALSE(same_program_path("/usr/bin/adb", "/usr/bin/ADB"));
}

}  // namespace
}  // namespace zuv::platform
