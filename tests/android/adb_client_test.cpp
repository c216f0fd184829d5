/*
 * Drives the ADB client against a scripted adb program and scripted loopback listeners, so no
 * device or real server is needed. A typical case scripts an answer, calls the client, then
 * compares the result or error text with what is expected, often along with the argument lines the
 * script logged. An unnumbered answer stays in force until it is overwritten, while the script's
 * call counter keeps growing through a test, so the order of answers and calls matters. Endpoints
 * and lock paths follow the environment at the time of the call, so a scoped variable has to be
 * set first and outlive the calls it steers. Lock cases hold the file lock in a second thread and
 * bound the wait with a command budget.
 */
#include "android/adb_client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "adb_fakes.hpp"
#include "core/command_budget.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"

namespace zuv {
namespace {

using testing::ClientFixture;
using testing::FakeServer;
using testing::ScopedEnv;

using testing::error_text;

// An absent input stands for an unset variable, which differs from an empty one: an unset port
// gives 5037, an empty port gives no endpoint. An absent `expected` means the settings yield no
// usable TCP endpoint.
struct EndpointCase {
  std::optional<std::string> socket, address, port;
  std::optional<ServerEndpoint> expected;
};

// The socket variable wins over address and port: "tcp:5038" with "otherhost" still gives
// localhost:5038, while an empty socket falls through to the other two. Hosts are lower-cased and
// lose their IPv6 brackets, and a host with a bare colon ("a:b") is refused. Ports are decimal,
// 1..65535, and leading zeros are accepted, so "00080" is 80.
TEST(ServerEndpoint, FromTheEnvironment) {
  const std::vector<EndpointCase> cases = {
      {{}, {}, {}, ServerEndpoint{"localhost", 5037}},
      {"tcp:5038", "otherhost", {}, ServerEndpoint{"localhost", 5038}},
      {"tcp:[::1]:5037", {}, {}, ServerEndpoint{"::1", 5037}},
      {"tcp:LabPC:6001", {}, {}, ServerEndpoint{"labpc", 6001}},
      {"localabstract:adb", {}, {}, std::nullopt},
      {"tcp:", {}, {}, std::nullopt},
      {"tcp:a:b:5037", {}, {}, std::nullopt},
      {"", "LocalHost", "5039", ServerEndpoint{"localhost", 5039}},
      {{}, {}, "0", std::nullopt},
      {{}, {}, "65536", std::nullopt},
      {{}, {}, "50x7", std::nullopt},
      {{}, {}, "", std::nullopt},
      {{}, {}, "00080", ServerEndpoint{"localhost", 80}},
      {{}, "[Fe80::1]", {}, ServerEndpoint{"fe80::1", 5037}},
  };
  for (const auto& c : cases) {
    // The three variables are scoped to one iteration, so a row cannot inherit a value from the
    // row before it.
    ScopedEnv s("ADB_SERVER_SOCKET", c.socket);
    ScopedEnv a("ANDROID_ADB_SERVER_ADDRESS", c.address);
    ScopedEnv p("ANDROID_ADB_SERVER_PORT", c.port);
    EXPECT_EQ(ADBClient::_server_endpoint(), c.expected)
        << c.socket.value_or("-") << " " << c.address.value_or("-") << " " << c.port.value_or("-");
  }
}

TEST(ServerEndpoint, LockFilesAreSharedByLoopbackNames) {
  testing::TempDir tmp;
  ScopedEnv t("TMPDIR", tmp.path().string());
  const auto localhost = ADBClient::_server_path("operations", ServerEndpoint{"localhost", 5037});
  const std::string key = sha256_hex("localhost:5037").substr(0, 16);
  const auto folder = testing::user_temp_in(tmp.path()) / "zuv-bot-locks";
  EXPECT_EQ(*localhost, folder / ("adb-" + key + "-operations.lock"));
  EXPECT_EQ(ADBClient::_server_path("operations", ServerEndpoint{"127.0.0.1", 5037}), localhost);
  EXPECT_EQ(ADBClient::_server_path("operations", ServerEndpoint{"::1", 5037}), localhost);
  EXPECT_NE(ADBClient::_server_path("operations", ServerEndpoint{"127.0.0.2", 5037}), localhost);
  EXPECT_FALSE(std::filesystem::exists(folder));  // the lock folder is not created
  {
    // Without a TCP endpoint there is no host and port to name a lock file after: path and epoch
    // are empty, yet the lease must still run its block, just without a lock.
    ScopedEnv s("ADB_SERVER_SOCKET", "localabstract:adb");
    EXPECT_EQ(ADBClient::_server_path("epoch"), std::nullopt);
    EXPECT_EQ(ADBClient::server_epoch(), std::nullopt);
    bool ran = false;
    ADBClient::shared_server_lease([&] { ran = true; });
    EXPECT_TRUE(ran);
  }
  // This quoted form is also what the protocol conflict messages contain, so changing it changes
  // those error texts.
  EXPECT_EQ(endpoint_text({"localhost", 5037}), "('localhost', 5037)");
}

TEST(ServerLease, WaitsWithinTheBudgetAndNamesItsOwnTimeout) {
  ClientFixture f;
  const auto path = *ADBClient::_server_path("operations");
  // Nesting shared leases never blocks.
  bool inner = false;
  f.client.server_lease([&] { f.client.server_lease([&] { inner = true; }); });
  EXPECT_TRUE(inner);

  // The holder is optional so that it can be released partway through the test. Its constructor
  // returns once the other thread has the exclusive lock, so the cases below start with the lease
  // already contested.
  std::optional<testing::HeldLock> other;
  other.emplace([&](const std::function<void()>& block) {
    file_lock(path, 5, FileLockOptions{.shared = false}, block);
  });
  {
    // A budget already past its deadline: one try, then the lease's own error.
    auto budget = command_budget(real_clock().monotonic() - 1, nullptr);
    // A plain try block is used because two things are checked: the lease's own message, and the
    // lock's TimeoutError nested inside it. If nothing were nested, rethrow_if_nested would return
    // quietly and the inner expectation would fail.
    try {
      f.client.server_lease([] {});
      ADD_FAILURE() << "lease acquired under an exclusive holder";
    } catch (const ADBError& e) {
      EXPECT_EQ(e.what(),
                "Timed out waiting for the shared ADB server lease (" + path.string() + ")");
      EXPECT_THROW(std::rethrow_if_nested(e), TimeoutError);
    }
  }
  {
    // A wait of more than a few seconds, measured on the budget's clock, says once
    // what it waits for; a short one says nothing.
    for (const double seconds : {10.0, 2.0}) {
      SCOPED_TRACE(seconds);
      testing::ManualClock clock;
      // The deadline is set on the manual clock, so the 10 and 2 seconds are measured there and
      // not on the real clock.
      auto budget = command_budget(clock.monotonic() + seconds, nullptr, clock);
      std::vector<std::string> lines;
      EXPECT_THROW(
          f.client.server_lease([] {}, [&](const std::string& line) { lines.push_back(line); }),
          ADBError);
      // The 3 merely separates the two rows: 10 seconds must give exactly one line, 2 seconds
      // none.
      if (seconds > 3) {
        EXPECT_EQ(lines,
                  std::vector<std::string>{"Waiting for the shared ADB server lease (" +
                                           path.string() + "): an ADB server recovery holds it"});
      } else {
        EXPECT_TRUE(lines.empty());
      }
    }
  }
  {
    // With no deadline, the stop request is what ends this wait, and it arrives as StopRequested,
    // not wrapped in an ADBError. The control is declared before the budget that points to it, so
    // it is destroyed after it.
    RunControl stopped(false, true);
    auto budget = command_budget(std::nullopt, &stopped);
    EXPECT_THROW(f.client.server_lease([] {}), StopRequested);
  }
  // The lock has to be free from here on; otherwise the lease would wait for the holder and the
  // block below would not get to throw.
  other.reset();
  // A time-out raised by the block stays the block's own.
  EXPECT_THROW(f.client.server_lease([] { throw TimeoutError("mine"); }), TimeoutError);
}

// The epoch is the modification time of the epoch file in whole nanoseconds, and is absent while
// the file does not exist. Asking for the path does not create its folder, so the test makes both.
TEST(ServerEpoch, IsTheEpochFileTime) {
  ClientFixture f;
  EXPECT_EQ(ADBClient::server_epoch(), std::nullopt);
  const auto path = *ADBClient::_server_path("epoch");
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path).close();
  const auto epoch = ADBClient::server_epoch();
  ASSERT_TRUE(epoch);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The seconds are widened to 64 bits before the multiplication so the product cannot overflow a
  // narrower type: 2 s and 5 ns give 2000000005.
  EXPECT_EQ(*epoch, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);
}

// A plain serial is passed with -s; a pinned transport ID takes its place and is passed with -t,
// so the serial then does not appear in the command.
TEST(Target, BuildsTheSelectorAndChecksTheAddressFirst) {
  ClientFixture f;
  f.adb.answer("out");
  (void)f.client.target(std::string("emulator-5554"), {"shell", "echo"});
  (void)f.client.target(ADBAddress{"emulator-5554", std::nullopt}, {"shell", "echo"});
  (void)f.client.target(ADBAddress{"emulator-5554", "7"}, {"reconnect"});
  EXPECT_EQ(f.adb.calls(),
            (std::vector<std::string>{"-s emulator-5554 shell echo", "-s emulator-5554 shell echo",
                                      "-t 7 reconnect"}));
  // A transport ID is a positive decimal number without leading zeros: zero itself, "012" and "1a"
  // are refused.
  for (const std::string bad : {"0", "012", "1a"}) {
    EXPECT_EQ(error_text<ValueError>([&] {
                (void)f.client.target(ADBAddress{"emulator-5554", bad}, {"x"});
              }),
              "Invalid ADB transport_id");
  }
  EXPECT_EQ(error_text<ValueError>([&] { (void)f.client.target(std::string("-bad"), {"x"}); }),
            "Invalid ADB serial");
  EXPECT_EQ(f.adb.calls().size(), 3u);  // nothing started for a bad address
}

TEST(Target, FailuresBecomeADBErrorWithTheCommandText) {
  ClientFixture f;
  f.adb.answer("", 1, "error: device offline\n");
  try {
    (void)f.client.target(std::string("emulator-5554"), {"shell", "true"});
    FAIL();
  } catch (const ADBError& e) {
    EXPECT_NE(std::string(e.what()).find("adb: exit 1"), std::string::npos) << e.what();
  }
}

// The scripted program exits 0 in every row, so failure is recognised from the output text alone.
// A marker counts at the start of any line and in any letter case, but not after a space, and
// "errors:" is not taken for "error".
TEST(Shell, ErrorMarkersAtLineStarts) {
  ClientFixture f;
  struct Case {
    std::string output;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"  fine\n", false},
      {"error: closed\n", true},
      {"a\nb\nUSAGE: INPUT ...\n", true},
      {"ok\n error: indented\n", false},
      {"/system/bin/sh: foo: not found\n", true},
      {"adb: no devices\n", true},
      {"Error something\n", true},
      {"errors: plural\n", false},
  };
  for (const auto& c : cases) {
    f.adb.answer(c.output);
    if (c.fails) {
      std::string trimmed = c.output;
      // The client's message drops the final newline, so the expected text does too. In "error:
      // closed\n" the last other character is at index 12, and erasing from 13 leaves "error:
      // closed".
      trimmed.erase(trimmed.find_last_not_of('\n') + 1);
      EXPECT_EQ(error_text<ADBError>([&] { (void)f.client.shell("emulator-5554", {"x"}); }),
                "ADB shell failed: " + trimmed);
    } else {
      EXPECT_NO_THROW((void)f.client.shell("emulator-5554", {"x"})) << c.output;
    }
  }
}

// The root probe runs only after the boot property reads 1. Until then the root field stays
// absent, which is different from a root check that failed.
TEST(StartupStatus, BootAndRoot) {
  ClientFixture f;
  const ADBAddress address{"emulator-5554", std::nullopt};
  f.adb.answer(" 0 \n");
  EXPECT_EQ(f.client.startup_status(address), (StartupStatus{false, std::nullopt, ""}));
  EXPECT_EQ(f.adb.calls().size(), 1u);  // no root probe
  // Call numbers continue from the first status, which used call 1: this status takes calls 2 and
  // 3, the next one 4 and 5, and the last one 6. An extra adb call in the client would shift them
  // all.
  f.adb.answer(" 1 \n", 0, "", 2);
  f.adb.answer("0\n", 0, "", 3);
  EXPECT_EQ(f.client.startup_status(address), (StartupStatus{true, true, "0"}));
  // The redirection and "|| true" send a missing su to standard output with exit status 0, so the
  // shell's error markers are what detect it in the next case.
  EXPECT_EQ(f.adb.calls().back(), "-s emulator-5554 shell su -c 'id -u' 2>&1 || true");
  f.adb.answer("1\n", 0, "", 4);
  f.adb.answer("/system/bin/sh: su: not found\n", 0, "", 5);
  EXPECT_EQ(error_text<ADBError>([&] { (void)f.client.startup_status(address); }),
            "emulator-5554: shell su UID probe failed: ADB shell failed: /system/bin/sh: su: not "
            "found");
  f.adb.answer("", 1, "", 6);
  // rfind with position 0 yields 0 exactly when the text starts with the given prefix, which
  // leaves the rest of the message open.
  EXPECT_EQ(error_text<ADBError>([&] {
              (void)f.client.startup_status(address);
            }).rfind("emulator-5554: getprop sys.boot_completed failed: adb: exit 1", 0),
            0u);
}

TEST(Input, ValidatesBeforeAnythingRuns) {
  ClientFixture f;
  f.adb.answer("");
  // Valid coordinates run from 0 up to, but not including, the screen size: on 1280x720 the last
  // point is (1279, 719).
  EXPECT_NO_THROW(ADBClient::validate_point(0, 0, {1280, 720}));
  EXPECT_NO_THROW(ADBClient::validate_point(1279, 719, {1280, 720}));
  for (auto [x, y] : std::vector<std::pair<int, int>>{{1280, 0}, {0, 720}, {-1, 0}, {0, -1}}) {
    EXPECT_THROW(ADBClient::validate_point(x, y, {1280, 720}), ZuvError);
  }
  EXPECT_EQ(error_text<ZuvError>([] {
              ADBClient::validate_point(1280, 5, {1280, 720});
            }),
            "Coordinates (1280, 5) outside current Android screen 1280x720");

  // A value passes if it is a single digit or a number from 1 to 100. So "0" passes as a digit and
  // "007" as 7, while "00" is neither and "101" is too large.
  for (const std::string ok : {"1", "100", "007", "0"}) {
    EXPECT_NO_THROW((void)f.client.text("emulator-5554", ok)) << ok;
  }
  for (const std::string bad : {"101", "00", "1000", "", "5a", "-1"}) {
    EXPECT_EQ(error_text<ZuvError>([&] { (void)f.client.text("emulator-5554", bad); }),
              "ADB text input is restricted to numeric levels/percentages 1..100 or one entry "
              "digit")
        << bad;
  }
  EXPECT_NO_THROW((void)f.client.swipe("emulator-5554", 1, 2, 3, 4, 1));
  EXPECT_NO_THROW((void)f.client.swipe("emulator-5554", 1, 2, 3, 4, 60000));
  for (int bad : {0, 60001}) {
    EXPECT_EQ(error_text<ZuvError>([&] { (void)f.client.swipe("emulator-5554", 1, 2, 3, 4, bad); }),
              "Swipe duration must be 1..60000 milliseconds");
  }
  // The general key call refuses KEYCODE_BACK even though back() sends that very key, so
  // navigation has to go through its own methods.
  EXPECT_NO_THROW((void)f.client.key("emulator-5554", "KEYCODE_DEL"));
  EXPECT_EQ(error_text<ZuvError>([&] { (void)f.client.key("emulator-5554", "KEYCODE_BACK"); }),
            "ADB key input is restricted to editing the focused numeric level");
  // The accepted inputs above have already been logged, so the comparison starts at this offset.
  const auto before = f.adb.calls().size();
  (void)f.client.tap("emulator-5554", 10, 20);
  (void)f.client.back("emulator-5554");
  (void)f.client.home(ADBAddress{"emulator-5554", "3"});
  const auto calls = f.adb.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"-s emulator-5554 shell input tap 10 20",
                                      "-s emulator-5554 shell input keyevent KEYCODE_BACK",
                                      "-t 3 shell input keyevent KEYCODE_HOME"}));
}

TEST(Connections, EndpointsAndEpoch) {
  ClientFixture f;
  f.adb.answer("already connected to 127.0.0.1:5555\n");
  EXPECT_EQ(f.client.connect("127.0.0.1:5555"), "already connected to 127.0.0.1:5555");
  EXPECT_EQ(f.client.connection_epoch(), 1);
  // Passing false connects without raising the epoch; the default call above raised it from 0 to
  // 1.
  EXPECT_EQ(f.client.connect("127.0.0.1:5555", false), "already connected to 127.0.0.1:5555");
  EXPECT_EQ(f.client.connection_epoch(), 1);
  for (const std::string bad :
       {"192.168.1.5:5555", "LOCALHOST:5555", "127.0.0.1", "127.0.0.1:", "127.0.0.1:123456"}) {
    EXPECT_EQ(error_text<ZuvError>([&] { (void)f.client.connect(bad); }),
              "--connect requires an explicit local endpoint, e.g. 127.0.0.1:5555")
        << bad;
  }
  for (const std::string bad : {"localhost:0", "127.0.0.1:65536"}) {
    EXPECT_EQ(error_text<ZuvError>([&] { (void)f.client.connect(bad); }), "Invalid ADB port");
  }
  EXPECT_EQ(f.client.connection_epoch(), 1);
  // The scripted program exits 0 here, so the failed connection is recognised from its output.
  f.adb.answer("failed to connect to '127.0.0.1:5557': Connection refused\n");
  EXPECT_EQ(error_text<CommandError>([&] { (void)f.client.connect("127.0.0.1:5557"); }),
            "ADB connect failed: failed to connect to '127.0.0.1:5557': Connection refused");
  EXPECT_EQ(f.client.connection_epoch(), 2);  // raised before the command, kept after failure

  f.adb.answer("disconnected 127.0.0.1:0\n");
  // Unlike connect, disconnect checks the form of the endpoint but not the port range, so ports 0
  // and 99999 are accepted.
  EXPECT_EQ(f.client.disconnect("127.0.0.1:0"), "disconnected 127.0.0.1:0");
  EXPECT_NO_THROW((void)f.client.disconnect("localhost:99999"));
  EXPECT_EQ(error_text<ValueError>([&] { (void)f.client.disconnect("emulator-5554"); }),
            "ADB disconnect requires an exact local TCP endpoint");
  EXPECT_EQ(error_text<ValueError>([&] { (void)f.client.disconnect("127.0.0.1: 1"); }),
            "Invalid ADB serial");
  const auto count = f.adb.calls().size();
  EXPECT_EQ(error_text<ADBError>([&] {
              (void)f.client.reconnect_target(ADBAddress{"emulator-5554", std::nullopt});
            }),
            "Cannot reconnect a target without a pinned transport ID");
  EXPECT_EQ(f.adb.calls().size(), count);
}

// Markers match in any letter case. The asterisks around "smartsocket" are part of the marker, and
// the remote host text overrides a marker that is also present, since no local daemon could be
// started there.
TEST(DaemonStartFailed, Markers) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"adb: exit 1: * failed to start daemon", true},
      {"adb: exit 1: CANNOT CONNECT TO DAEMON at tcp:5037", true},
      {"could not read ok from ADB Server", true},
      {"could not install *smartsocket* listener: Address in use", true},
      {"could not install smartsocket listener", false},
      {"failed to start daemon; cannot start server on remote host", false},
      {"adb: exit 1: device offline", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ADBClient::_daemon_start_failed(CommandError(text)), expected) << text;
  }
}

// The probe has three outcomes that callers must keep apart: true for a matching server, false
// when nothing usable answers, and an ADBServerConflictError when a server answers but cannot be
// used.
class ProbeTest : public ::testing::Test {
 protected:
  ClientFixture f;
  bool probe(const FakeServer& server) {
    return f.client._server_responds(ServerEndpoint{"localhost", server.port()});
  }
};

TEST_F(ProbeTest, ComparesProtocolsAsNumbers) {
  f.adb.answer("Android Debug Bridge version 1.0.41\nVersion 34.0.0\n");
  // The reply is OKAY, a four-digit hex length and a hex payload. 0029 is 2*16+9 = 41, which
  // matches the last part of client version 1.0.41; 002A is 42 and conflicts.
  FakeServer ok("OKAY00040029");
  EXPECT_TRUE(probe(ok));
  EXPECT_TRUE(probe(ok));
  EXPECT_EQ(f.adb.calls(), std::vector<std::string>{"version"});  // read once

  FakeServer other("OKAY0004002A");
  EXPECT_EQ(error_text<ADBServerConflictError>([&] { probe(other); }),
            "ADB server protocol 42 at ('localhost', " + std::to_string(other.port()) +
                ") conflicts with configured client protocol 41");
  EXPECT_EQ(f.adb.calls().size(), 1u);
}

TEST_F(ProbeTest, AnswersThatAreNotAServer) {
  f.adb.answer("Android Debug Bridge version 1.0.41\n");
  FakeServer fail("FAIL");
  EXPECT_EQ(error_text<ADBServerConflictError>([&] { probe(fail); }),
            "ADB endpoint ('localhost', " + std::to_string(fail.port()) +
                ") rejected the host protocol query");
  // A reply cut short, a payload length other than four, lower-case "okay", an empty reply and a
  // non-hex digit all count as no server, not as a conflict. "OKAY000500029" is refused although
  // its five digits also read as 41.
  for (const std::string reply : {"OKAY", "OKAY000500029", "okay00040029", "", "OKAY0004002g"}) {
    FakeServer server(reply);
    EXPECT_FALSE(probe(server)) << reply;
  }
  // Bytes after the four announced ones are ignored.
  FakeServer longer("OKAY00040029trailing");
  EXPECT_TRUE(probe(longer));
  // This listener accepts and then stays quiet, so the probe has to give up by its own time limit.
  FakeServer silent("", true);
  EXPECT_FALSE(probe(silent));
}

TEST_F(ProbeTest, BudgetStopAndMissingProgram) {
  FakeServer ok("OKAY00040029");
  {
    // A spent budget answers false before any connection is opened, which the listener's count
    // confirms.
    auto budget = command_budget(real_clock().monotonic() - 1, nullptr);
    EXPECT_FALSE(probe(ok));
    EXPECT_EQ(ok.connections(), 0);
  }
  {
    RunControl stopped(false, true);
    // The budget is spent here as well, but the stop request takes precedence and is thrown
    // instead of answering false.
    auto budget = command_budget(real_clock().monotonic() - 1, &stopped);
    EXPECT_THROW(probe(ok), StopRequested);
  }
  // When the client program cannot be run there is no version to compare, so a well-formed server
  // reply is enough.
  ADBClient missing(f.tmp.path() / "no-adb", f.runner);
  EXPECT_TRUE(missing._server_responds(ServerEndpoint{"localhost", ok.port()}));
  // A program that runs but prints no recognisable version is a conflict instead. This needs a
  // client with no version remembered yet, which holds because the earlier probes through it ended
  // before reading one.
  f.adb.answer("something else\n");
  EXPECT_EQ(error_text<ADBServerConflictError>([&] { probe(ok); }),
            "Could not verify ADB client version: " + f.adb.path().string());
}

class DevicesTest : public ::testing::Test {
 protected:
  ClientFixture f;
  static constexpr const char* kList = "List of devices attached\nemulator-5554 device\n";
};

TEST_F(DevicesTest, RunningServerListsOnceWithoutStartLock) {
  FakeServer ok("OKAY00040029");
  ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(ok.port()));
  // Call 1 answers the probe's version query and later calls get the device list. The missing
  // start lock file shows that the listing did not go through the startup path.
  f.adb.answer("Android Debug Bridge version 1.0.41\n", 0, "", 1);
  f.adb.answer(kList);
  const auto devices = f.client.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(f.adb.calls(), (std::vector<std::string>{"version", "devices -l"}));
  EXPECT_FALSE(std::filesystem::exists(*ADBClient::_server_path("start")));
}

TEST_F(DevicesTest, NoServerTakesTheStartLockAndRetriesAfterADaemonFailure) {
  FakeServer ok("OKAY00040029");
  {
    // Nothing listens on the port until adb "starts" the server.
    ScopedEnv port("ANDROID_ADB_SERVER_PORT", "1");
    f.adb.answer(kList);
    EXPECT_EQ(f.client.devices().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(*ADBClient::_server_path("start")));
  }
  ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(ok.port()));
  testing::FakeAdb& adb = f.adb;
  // Removing the counter and the log restarts the script's numbering at 1, so the numbered answers
  // below line up and calls() shows this part alone.
  std::filesystem::remove(f.tmp.path() / "fake-adb" / "count");
  std::filesystem::remove(f.tmp.path() / "fake-adb" / "log");
  adb.answer("Android Debug Bridge version 1.0.41\n", 0, "", 1);
  // A daemon failure on the first listing earns one more attempt. The version is not queried
  // again, so the retry is call 3.
  adb.answer("", 1, "* cannot connect to daemon\n", 2);
  adb.answer(kList, 0, "", 3);
  EXPECT_EQ(f.client.devices().size(), 1u);
  EXPECT_EQ(adb.calls(), (std::vector<std::string>{"version", "devices -l", "devices -l"}));
}

TEST_F(DevicesTest, FailuresBecomeDeviceListErrors) {
  ScopedEnv socket("ADB_SERVER_SOCKET", "localabstract:adb");  // plain listing, no lock
  f.adb.answer("", 1, "* failed to start daemon\n");
  try {
    (void)f.client.devices();
    FAIL();
  } catch (const ADBDeviceListError& e) {
    EXPECT_TRUE(e.starting_server());
    EXPECT_EQ(std::string(e.what()).rfind("adb: exit 1", 0), 0u) << e.what();
  }
  // Exit status 0 with unexpected text is a parse failure, so it keeps its own type instead of
  // becoming a device list error.
  f.adb.answer("garbage\n");
  EXPECT_EQ(error_text<ParseError>([&] { (void)f.client.devices(); }),
            "Unexpected adb devices output (missing header)");
}

TEST_F(DevicesTest, ConflictingServerKeepsItsType) {
  // The rejected protocol query has to reach the caller as a conflict, not be folded into the
  // general device list error.
  FakeServer fail("FAIL");
  ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(fail.port()));
  EXPECT_THROW((void)f.client.devices(), ADBServerConflictError);
}

TEST_F(DevicesTest, StartLockTimeoutIsAStartingServerError) {
  ScopedEnv port("ANDROID_ADB_SERVER_PORT", "1");
  // The path depends on the port, so it is computed after the port is set; otherwise the holder
  // would lock a different file from the one devices() waits for.
  const auto path = *ADBClient::_server_path("start");
  std::optional<testing::HeldLock> other;
  other.emplace(
      [&](const std::function<void()>& block) { file_lock(path, 5, FileLockOptions{}, block); });
  try {
    // The budget runs on the real clock, so the test really waits about 0.2 seconds for the held
    // lock.
    auto budget = command_budget(real_clock().monotonic() + 0.2, nullptr);
    (void)f.client.devices();
    ADD_FAILURE();
  } catch (const ADBDeviceListError& e) {
    EXPECT_EQ(e.what(),
              "Timed out waiting for the shared ADB server startup lock (" + path.string() + ")");
    EXPECT_TRUE(e.starting_server());
  }
  other.reset();
}

TEST(Capture, ResolutionAndScreenshotValidation) {
  ClientFixture f;
  f.adb.answer("Physical size: 1080x1920\nOverride size: 720x1280\n");
  EXPECT_EQ(f.client.resolution("emulator-5554"), (Resolution{{1080, 1920}, {{720, 1280}}}));
  // These eight bytes are the PNG signature alone: enough to be taken for a PNG, but with no IEND
  // chunk, so a truncated capture is refused.
  f.adb.answer(std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(error_text<ParseError>([&] { (void)f.client.screenshot("emulator-5554"); }),
            "PNG missing IEND");
  // exec-out delivers the raw bytes of the image, without the terminal handling that could alter
  // binary output.
  EXPECT_EQ(f.adb.calls().back(), "-s emulator-5554 exec-out screencap -p");
  f.adb.answer("", 1, "error: device offline\n");
  EXPECT_THROW((void)f.client.screenshot("emulator-5554"), ADBError);
}

}  // namespace
}  // namespace zuv
