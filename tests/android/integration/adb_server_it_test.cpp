// The ADB client against Debian's real adb and its real server on a private port,
// with the device stand-in behind it. Every server and device a test starts is
// killed in its teardown, also when the test fails.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "android/adb_client.hpp"
#include "android/adb_fakes.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/runner.hpp"
#include "device_state.hpp"
#include "platform/net_processes.hpp"
#include "platform/tcp.hpp"
#include "support/loopback.hpp"
#include "support/test_env.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using testing::free_tcp_port;
using testing::ScopedEnv;

constexpr const char* kAdb = "/usr/bin/adb";

// The PIDs that listen on `port` (none for an undisclosed owner).
std::set<std::optional<int>> listeners(int port) {
  std::set<std::optional<int>> owners;
  for (const auto& socket : platform::system_net_processes().tcp_connections()) {
    if (socket.local && socket.local->port == port && socket.state == platform::TcpState::kListen) {
      // A listener whose PIDs can't be seen is kept as an empty optional. Otherwise the port would
      // look free to a test that expects an empty set.
      if (socket.pids.empty()) owners.insert(std::nullopt);
      owners.insert(socket.pids.begin(), socket.pids.end());
    }
  }
  return owners;
}

// The process's state letter from /proc ('R', 'S', 'T' stopped, 'Z' zombie), or
// none once it is gone.
std::optional<char> process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name stands in parentheses and may itself contain spaces or ")", so the last one
  // is searched. In "12 (a) b) S 1" the letter two places after it is 'S'.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// Whether the process has ended (gone, or a zombie nobody reaps).
bool ended(int pid) {
  // A killed child stays in /proc as a zombie until its parent waits for it, so mere presence
  // there doesn't mean that it still runs.
  const auto state = process_state(pid);
  return !state || *state == 'Z';
}

// Polls about every 50 ms until the predicate holds or the time is up. The last call after the
// deadline gives a late success one more chance and means the predicate runs at least once, even
// with zero seconds.
template <typename Predicate>
bool eventually(Predicate predicate, double seconds = 20) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return predicate();
}

class RealAdbTest : public ::testing::Test {
 protected:
  RealAdbTest() {
    // The members are initialised before this body runs, so HOME and TMPDIR already name these
    // folders; they must exist before adb first needs them.
    fs::create_directories(root.path() / "home");
    fs::create_directories(root.path() / "tmp");
  }

  // Remembered servers go first by PID, then whoever still listens on the port. SIGKILL is used
  // because a process frozen by SIGSTOP would leave a SIGTERM pending.
  void TearDown() override {
    // Every adb server on the private port, frozen or not, and the device.
    for (int pid : seen_servers_)
      ::kill(pid, SIGKILL);
    // Catches a server that a test started but had not yet noted when it failed. The test's own
    // PID is left out so that it can't kill itself.
    for (const auto& owner : listeners(port)) {
      if (owner && *owner != ::getpid()) ::kill(*owner, SIGKILL);
    }
    if (device_pid != 0) {
      ::kill(device_pid, SIGTERM);
      // The device gets 5 seconds to end on SIGTERM before it is killed outright.
      if (!eventually([&] { return ended(device_pid); }, 5)) ::kill(device_pid, SIGKILL);
    }
  }

  ServerEndpoint endpoint() const { return {"localhost", port}; }
  // Spells the endpoint the way the client's messages do: port 5037 gives "('localhost', 5037)".
  std::string endpoint_words() const { return "('localhost', " + std::to_string(port) + ")"; }
  fs::path device_dir() const { return root.path() / "device"; }

  // Starts the stand-in on the first free emulator port.
  void start_device() {
    // A start that fails throws CommandError and moves on to the next odd port; device_pid turning
    // nonzero ends the loop.
    for (int p = 5555; p <= 5585 && device_pid == 0; p += 2) {
      try {
        (void)runner->run(
            {SIM_DEVICE_PROGRAM, "--state", device_dir().string(), "--port", std::to_string(p)});
      } catch (const CommandError&) {
        continue;  // held by another program
      }
      device_port = p;
      std::ifstream(device_dir() / "pid") >> device_pid;
    }
    // A fatal assertion leaves just this helper, not the test that called it.
    ASSERT_NE(device_pid, 0) << "no free emulator port";
    // The serial carries the port below the device's own, so 5555 gives emulator-5554.
    serial = "emulator-" + std::to_string(device_port - 1);
  }

  // The listed row of `wanted` once it is in `state`.
  std::optional<ADBDevice> wait_for(const std::string& wanted, const std::string& state) {
    // The result of the polling is not needed, because `found` stays empty if the row doesn't
    // appear in the wanted state within 20 seconds. The two errors caught inside are expected
    // while things settle and lead to another round.
    std::optional<ADBDevice> found;
    eventually([&] {
      try {
        for (const auto& row : client.devices()) {
          if (row.serial == wanted && row.state == state) found = row;
        }
      } catch (const ADBDeviceListError&) {
        // the server is still starting
      } catch (const ParseError&) {
        // a transport in a passing state this client does not list
      }
      return found.has_value();
    });
    return found;
  }

  // Starts the server through the client's own listing; returns its PID.
  int start_server() {
    (void)client.devices();
    const auto owners = listeners(port);
    EXPECT_EQ(owners.size(), 1u);
    // 0 stands for anything but one listener with a visible PID. The expectation above has then
    // recorded a wrong number of owners.
    if (owners.size() != 1 || !*owners.begin()) return 0;
    seen_servers_.push_back(**owners.begin());
    return **owners.begin();
  }

  // Hands the PID back so that the call can wrap the expression that produced it.
  int remember_server(int pid) {
    seen_servers_.push_back(pid);
    return pid;
  }

  // Runs one recovery and records its report lines. `allow` is the answer given when the client
  // asks whether it may reset the server.
  void recover(bool allow = true) {
    // Lines are cleared for each recovery, so a test compares one report at a time;
    // can_reset_calls keeps counting across them.
    lines.clear();
    client.recover_server(
        {}, [&](const std::string& line) { lines.push_back(line); },
        [&] {
          ++can_reset_calls;
          return allow;
        });
  }

  // Comes first because the variables below take their paths from it, and so is destroyed last,
  // after the environment is back.
  testing::TempDir root;
  ScopedEnv home{"HOME", (root.path() / "home").string()};  // adb keeps its key there
  ScopedEnv tmpdir{"TMPDIR", (root.path() / "tmp").string()};
  // These variables are cleared so that settings of the caller's shell can't redirect adb to
  // another server or preselect a device.
  ScopedEnv server_socket{"ADB_SERVER_SOCKET", std::nullopt};
  ScopedEnv server_address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  ScopedEnv android_serial{"ANDROID_SERIAL", std::nullopt};
  // Must precede port_env, which exports it: members are initialised in the order of declaration.
  int port = free_tcp_port();
  ScopedEnv port_env{"ANDROID_ADB_SERVER_PORT", std::to_string(port)};
  std::shared_ptr<Runner> runner = std::make_shared<Runner>();
  ADBClient client{kAdb, runner};

  // Stays 0, like device_pid, until start_device succeeds.
  int device_port = 0;
  int device_pid = 0;
  std::string serial;
  Lines lines;
  int can_reset_calls = 0;

 private:
  std::vector<int> seen_servers_;
};

TEST_F(RealAdbTest, ListingStartsTheServerUnderTheStartLock) {
  start_device();
  // Shows that the port starts out unanswered, so the server seen later is the one this test
  // caused to start.
  ASSERT_FALSE(client._server_responds(endpoint()));
  {
    // While another process holds the start lock, nobody starts a server.
    const testing::HeldLock other([](const std::function<void()>& block) {
      // Takes the same lock path that the client uses, and HeldLock keeps it until the end of the
      // enclosing block.
      file_lock(*ADBClient::_server_path("start"), 5, FileLockOptions{}, block);
    });
    try {
      // The deadline of 0.3 seconds makes the listing give up while the lock is still held.
      // Without it the call could wait on a holder that lets go at the end of this very block.
      const auto budget = command_budget(real_clock().monotonic() + 0.3, nullptr);
      (void)client.devices();
      ADD_FAILURE() << "listed without the start lock";
    } catch (const ADBDeviceListError& e) {
      EXPECT_EQ(e.what(), "Timed out waiting for the shared ADB server startup lock (" +
                              ADBClient::_server_path("start")->string() + ")");
      EXPECT_TRUE(e.starting_server());
    }
    // The timeout must leave the port without any listener, so no server was started behind the
    // lock.
    EXPECT_TRUE(listeners(port).empty());
  }
  // The lock was released at the brace above, and the same listing can now start the server.
  remember_server(start_server());
  EXPECT_TRUE(client._server_responds(endpoint()));

  const auto row = wait_for(serial, "device");
  ASSERT_TRUE(row.has_value()) << "the stand-in is not listed";
  const ADBAddress address = ADBAddress::from_device(*row);
  EXPECT_EQ(address.serial, serial);
  EXPECT_TRUE(address.transport_id.has_value());
}

TEST_F(RealAdbTest, AListenerSpeakingAnotherProtocolIsAConflict) {
  const std::string version = client.version();
  const auto at = version.find("1.0.");
  ASSERT_NE(at, std::string::npos) << version;
  // Skips the four characters of "1.0." and reads digits up to the first other character, so
  // "1.0.41" gives 41.
  const int protocol = std::stoi(version.substr(at + 4));
  // Four hex digits and the terminator. Protocol 41 makes the other one 40, written "0028".
  char other_hex[5];
  std::snprintf(other_hex, sizeof other_hex, "%04x", protocol - 1);

  // The reply follows adb's wire format: OKAY, the payload length 0004, then the four digits of
  // the version.
  testing::FakeServer other(std::string("OKAY0004") + other_hex);
  // Hides the fixture's port for the rest of the test; the second override further down hides this
  // one in turn.
  ScopedEnv other_port("ANDROID_ADB_SERVER_PORT", std::to_string(other.port()));
  try {
    (void)client.devices();
    ADD_FAILURE() << "no conflict";
  } catch (const ADBServerConflictError& e) {
    EXPECT_EQ(std::string(e.what()), "ADB server protocol " + std::to_string(protocol - 1) +
                                         " at ('localhost', " + std::to_string(other.port()) +
                                         ") conflicts with configured client protocol " +
                                         std::to_string(protocol));
  }
  // An answer of FAIL counts as a conflict as well, although it names no version.
  testing::FakeServer refusing("FAIL");
  ScopedEnv refusing_port("ANDROID_ADB_SERVER_PORT", std::to_string(refusing.port()));
  EXPECT_THROW((void)client.devices(), ADBServerConflictError);
}

TEST_F(RealAdbTest, ConnectsAndDisconnectsALocalEndpoint) {
  start_device();
  remember_server(start_server());
  ASSERT_TRUE(wait_for(serial, "device"));
  const std::string endpoint_text = "127.0.0.1:" + std::to_string(device_port);
  const std::string connected = client.connect(endpoint_text);
  EXPECT_NE(connected.find("connected to " + endpoint_text), std::string::npos) << connected;
  EXPECT_EQ(client.connection_epoch(), 1);
  EXPECT_TRUE(wait_for(endpoint_text, "device"));
  EXPECT_EQ(client.disconnect(endpoint_text), "disconnected " + endpoint_text);
  // The row may linger after the disconnect has been confirmed, so the listing is polled until it
  // is gone.
  EXPECT_TRUE(eventually([&] {
    const auto rows = client.devices();
    return std::none_of(rows.begin(), rows.end(),
                        [&](const ADBDevice& row) { return row.serial == endpoint_text; });
  }));
}

TEST_F(RealAdbTest, InputAndStatusReachTheDevice) {
  start_device();
  remember_server(start_server());
  const auto row = wait_for(serial, "device");
  ASSERT_TRUE(row);
  // Some calls below use this pinned address and others the bare serial, so both ways of naming
  // the device are exercised.
  const ADBAddress pinned = ADBAddress::from_device(*row);
  EXPECT_TRUE(client.boot_completed(pinned));
  const StartupStatus status = client.startup_status(pinned);
  EXPECT_TRUE(status.booted);
  EXPECT_EQ(status.rooted, false) << status.probe_text;

  (void)client.tap(pinned, 10, 20);
  (void)client.swipe(serial, 1, 2, 3, 4, 100);
  (void)client.text(pinned, "42");
  (void)client.key(pinned, "KEYCODE_DEL");
  (void)client.back(pinned);
  (void)client.home(serial);
  // The log must show the six inputs in the order of the calls, with back and home turned into key
  // events.
  std::ifstream log(device_dir() / "input.log");
  Lines logged;
  for (std::string line; std::getline(log, line);)
    logged.push_back(line);
  EXPECT_EQ(logged, (Lines{"tap 10 20", "swipe 1 2 3 4 100", "text 42", "keyevent KEYCODE_DEL",
                           "keyevent KEYCODE_BACK", "keyevent KEYCODE_HOME"}));
}

TEST_F(RealAdbTest, AScreenshotIsValidatedEndToEnd) {
  start_device();
  // Three settings are given so that the screenshot's size can be told from the panel's: 540x960
  // is expected back, not the physical 720x1280.
  sim::DeviceState(device_dir()).update_config([](sim::Json& config) {
    config["physical_size"] = {720, 1280};
    config["override_size"] = {540, 960};
    config["screencap_size"] = {540, 960};
  });
  remember_server(start_server());
  ASSERT_TRUE(wait_for(serial, "device"));
  EXPECT_EQ(client.resolution(serial), (Resolution{{720, 1280}, {{540, 960}}}));
  const auto [png, size] = client.screenshot(serial);
  EXPECT_EQ(size, (ScreenSize{540, 960}));
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(RealAdbTest, RecoveryStartsAnAbsentServer) {
  // Permission to reset is refused, yet a server is started: with no listener there is nothing to
  // reset, and the callback is not even asked.
  recover(false);
  EXPECT_EQ(lines,
            (Lines{"No ADB listener at " + endpoint_words() + "; starting the local server",
                   "ADB server at " + endpoint_words() + " verified responsive after start"}));
  EXPECT_EQ(can_reset_calls, 0);
  const auto owners = listeners(port);
  ASSERT_EQ(owners.size(), 1u);
  remember_server(**owners.begin());
  EXPECT_TRUE(ADBClient::server_epoch().has_value());
}

TEST_F(RealAdbTest, RecoveryStopsExactlyTheFrozenServer) {
  const int frozen = start_server();
  ASSERT_NE(frozen, 0);
  // The kernel still completes connections to the frozen server's listening socket, but nothing
  // answers on them. That makes it unresponsive rather than absent.
  ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
  // The stop takes effect asynchronously, so the test waits for the state letter before it relies
  // on the freeze.
  ASSERT_TRUE(eventually([&] { return process_state(frozen) == 'T'; }));
  ASSERT_FALSE(client._server_responds(endpoint()));

  // Another client's ADB work holds the shared lease: the recovery gives way.
  {
    // The shared lease stays held until the end of this block and stands in for another client at
    // work.
    const testing::HeldLock other(
        [](const std::function<void()>& block) { ADBClient::shared_server_lease(block); });
    recover();
    EXPECT_EQ(lines, Lines{"ADB server recovery skipped while other ADB work was active"});
  }
  // The caller does not allow a reset: nothing happens, not even a report.
  recover(false);
  EXPECT_EQ(lines, Lines{});
  // A live client is connected to it.
  {
    // The connection is accepted by the kernel even though the server is frozen, and it counts as
    // an active client. It closes at the end of the block, so the recovery after that finds none.
    platform::TcpConnection live = platform::TcpConnection::connect("127.0.0.1", port, 5);
    recover();
    EXPECT_EQ(lines,
              (Lines{"Unresponsive ADB endpoint " + endpoint_words() + "; listener owners={" +
                     std::to_string(frozen) + "}, active clients=True"}));
  }
  // None of the three recoveries above may have touched the server.
  EXPECT_FALSE(ended(frozen));

  // Read just before the recovery that succeeds, so that a larger value afterwards belongs to that
  // restart.
  const auto epoch_before = ADBClient::server_epoch();
  recover();
  // The order matters: the owner is identified, that PID is stopped, the port is seen without
  // owners, and then the new server is verified.
  EXPECT_EQ(lines, (Lines{
                       "Unresponsive ADB endpoint " + endpoint_words() + "; listener owners={" +
                           std::to_string(frozen) + "}, active clients=False",
                       "Stopping verified, unresponsive ADB server PID " + std::to_string(frozen),
                       "Listener owners after ADB stop: set()",
                       "ADB server at " + endpoint_words() + " verified responsive after start",
                   }));
  EXPECT_TRUE(ended(frozen));
  const auto owners = listeners(port);
  ASSERT_EQ(owners.size(), 1u);
  ASSERT_TRUE(owners.begin()->has_value());
  // A different PID proves a new server rather than the old one resumed.
  EXPECT_NE(**owners.begin(), frozen);
  remember_server(**owners.begin());
  ASSERT_TRUE(ADBClient::server_epoch().has_value());
  // There may have been no epoch before; then its presence, asserted above, is all that can be
  // checked.
  if (epoch_before) {
    EXPECT_GT(*ADBClient::server_epoch(), *epoch_before);
  }
  EXPECT_TRUE(client._server_responds(endpoint()));
}

}  // namespace
}  // namespace zuv
