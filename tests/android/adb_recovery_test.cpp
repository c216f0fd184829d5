// Server recovery against a fake adb, a switchable loopback server and a scripted
// connection and process query.
#include <gtest/gtest.h>

#include <thread>

#include "adb_fakes.hpp"
#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/run_control.hpp"
#include "platform/tcp.hpp"
#include "recovery_fakes.hpp"
#include "support/shared_listener.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using platform::SocketAddress;
using platform::TcpState;
using testing::FakeProcessSpec;
using testing::ScopedEnv;
using testing::ScriptedServer;
using Mode = ScriptedServer::Mode;
using Lines = std::vector<std::string>;

constexpr const char* kVersion = "Android Debug Bridge version 1.0.41\nVersion 29.0.6\n";
constexpr int kAdbPid = 4242;

// Joins a loopback server with a switchable mode, a fake adb that records its commands, and
// scripted socket tables and processes. Member order matters: the temporary directory comes before
// the variable and the fake adb that use its path, the server before the variable that holds its
// port, and adb, runner and net before the client built from them. Destruction runs the other way,
// so the client goes before the net object it was given a pointer to.
class RecoveryTest : public ::testing::Test {
 protected:
  explicit RecoveryTest(Mode mode = Mode::kAnswer) : server(mode) {
    adb.answer_verb("version", kVersion);
    adb.answer_verb("devices", "List of devices attached\n");
  }

  // The recovery of `serials`; `allow` answers can_reset.
  void recover(const std::set<std::string>& serials, bool allow, bool restart = false) {
    // Collects the reported lines and counts the can_reset calls, so a test can tell a refused
    // reset from one that was never asked for. Both accumulate over several calls unless the test
    // clears them.
    client.recover_server(
        serials, [&](const std::string& line) { lines.push_back(line); },
        [&] {
          ++can_reset_calls;
          return allow;
        },
        restart);
  }

  // The endpoint as the messages print it. It uses the port of the fixture's own server, so tests
  // that point the port variable at another listener must build the text themselves.
  std::string endpoint() const { return "('localhost', " + std::to_string(server.port()) + ")"; }
  std::vector<std::string> commands() const { return adb.calls(); }
  bool started() const {
    const auto calls = adb.calls();
    return std::find(calls.begin(), calls.end(), "start-server") != calls.end();
  }
  fs::path epoch_path() const { return *ADBClient::_server_path("epoch"); }
  // Existence is all this shows: once the file is there, a second touch goes unnoticed. A test
  // that needs to see one compares server_epoch values instead.
  bool epoch_touched() const { return fs::exists(epoch_path()); }

  // A configured adb that owns the listener on the server's port; killing it
  // frees the port.
  void adb_owns_silent_listener() {
    net.set_tables({{testing::listener(server.port(), kAdbPid)}});
    net.processes[kAdbPid] = FakeProcessSpec{.executable = adb.path()};
    net.processes[kAdbPid].on_kill = [this] {
      // Recorded at the moment of the kill, so that a test can show both that the epoch was
      // touched earlier and that it moved on afterwards.
      epoch_at_kill = ADBClient::server_epoch();
      server.set_mode(Mode::kAbsent);
      net.set_tables({{}});
      // Scripted query behaviour ends with the kill, so that the inspection after it sees just the
      // empty table.
      net.on_query = nullptr;
    };
  }

  testing::TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  // This variable and the next can make the endpoint count as non-local. They are unset so that a
  // value inherited from the shell cannot make the recovery skip its work.
  ScopedEnv socket{"ADB_SERVER_SOCKET", std::nullopt};
  ScopedEnv address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  ScriptedServer server;
  ScopedEnv port{"ANDROID_ADB_SERVER_PORT", std::to_string(server.port())};
  testing::FakeAdb adb{tmp.path()};
  // The fake server follows what adb is told to do with the real one.
  std::shared_ptr<Runner> runner = std::make_shared<Runner>(
      RunnerOptions{},
      std::make_shared<testing::CommandHook>([this](const std::vector<std::string>& argv) {
        // argv[0] is the program, so a verb needs at least two entries. Clearing one of the two
        // flags breaks the link between a command and the server, which is how tests get a daemon
        // that survives kill-server or a start-server without effect.
        if (argv.size() < 2) return;
        if (argv[1] == "kill-server" && kill_stops_server) server.set_mode(Mode::kAbsent);
        if (argv[1] == "start-server" && start_starts_server) server.set_mode(Mode::kAnswer);
        if (argv[1] == "reconnect" && devices_after_reconnect) {
          // Replaces the listing, so the devices call that follows a reconnect sees the new states
          // while the one before it saw the old.
          adb.answer_verb("devices", *devices_after_reconnect);
        }
      }));
  testing::FakeNetProcesses net;
  ADBClient client{adb.path(), runner, &net};

  Lines lines;
  int can_reset_calls = 0;
  bool kill_stops_server = true;
  bool start_starts_server = true;
  std::optional<std::string> devices_after_reconnect;
  std::optional<std::int64_t> epoch_at_kill;
};

// Begins with a listener that does not reply. Recovery then cannot ask adb about transports and
// has to judge the listener by its sockets and its owning process.
class SilentRecoveryTest : public RecoveryTest {
 protected:
  SilentRecoveryTest() : RecoveryTest(Mode::kSilent) {}
};

// Begins with nothing listening on the port. Some tests leave the fixture's server in that state
// and open a listener of their own.
class AbsentRecoveryTest : public RecoveryTest {
 protected:
  AbsentRecoveryTest() : RecoveryTest(Mode::kAbsent) {}
};

TEST_F(RecoveryTest, NonLocalOrUnknownEndpointsAreSkipped) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ANDROID_ADB_SERVER_ADDRESS", "127.0.0.2"},
      {"ANDROID_ADB_SERVER_ADDRESS", "labpc"},
      {"ADB_SERVER_SOCKET", "localabstract:adb"},
      {"ANDROID_ADB_SERVER_PORT", "0"},
  };
  for (const auto& [name, value] : cases) {
    ScopedEnv env(name, value);
    lines.clear();
    recover({"emulator-5554"}, true);
    EXPECT_EQ(lines, Lines{"Server recovery skipped for a non-local or unknown ADB endpoint"})
        << name << "=" << value.value_or("");
  }
  // Checked once for the whole table: the endpoint is judged before adb runs or can_reset is
  // asked.
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(can_reset_calls, 0);
}

TEST_F(RecoveryTest, GivesWayToOtherAdbWork) {
  {
    // A shared lease is enough to hold the recovery off, so the recovery needs the lease for
    // itself alone. It reports this in a line and returns, without an error.
    const testing::HeldLock other(
        [](const std::function<void()>& block) { ADBClient::shared_server_lease(block); });
    recover({}, true);
  }
  EXPECT_EQ(lines, Lines{"ADB server recovery skipped while other ADB work was active"});
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(can_reset_calls, 0);
}

TEST_F(RecoveryTest, StopWhileWaitingForTheLease) {
  RunControl stopped(false, true);
  // recover takes no control argument, so the stop reaches the client through this budget, which
  // has to stay in scope during the call.
  const auto budget = command_budget(std::nullopt, &stopped);
  EXPECT_THROW(recover({}, true), StopRequested);
  // A stop must not be reported as a recovery skipped because of other adb work.
  EXPECT_TRUE(lines.empty());
}

TEST_F(RecoveryTest, RefreshesIsolatedOfflineTransports) {
  adb.answer_verb("devices", "List of devices attached\nemulator-5554 offline\n");
  // The hook installs this listing when it sees the reconnect command, so the first "devices -l"
  // reports offline and the second reports device.
  devices_after_reconnect = "List of devices attached\nemulator-5554 device transport_id:3\n";
  recover({"emulator-5554"}, true);
  EXPECT_EQ(lines, (Lines{
                       "ADB server responds; transports before recovery: {'emulator-5554': "
                       "'offline'}",
                       "Refreshing offline/unauthorized ADB transports",
                       "ADB refresh command completed",
                       "Transports after refresh: {'emulator-5554': 'device'}",
                   }));
  EXPECT_EQ(commands(), (Lines{"version", "devices -l", "reconnect offline", "devices -l"}));
  EXPECT_EQ(can_reset_calls, 1);
  // A refresh leaves the server process running, so the epoch stays as it was.
  EXPECT_FALSE(epoch_touched());

  // adb's own words are reported when it has any.
  lines.clear();
  adb.answer_verb("reconnect", "reconnecting emulator-5554 [offline]\n");
  adb.answer_verb("devices", "List of devices attached\nemulator-5554 unauthorized\n");
  recover({"emulator-5554"}, true);
  ASSERT_EQ(lines.size(), 4u);
  // The output of the reconnect command takes the place of the stock line "ADB refresh command
  // completed" at this index.
  EXPECT_EQ(lines[2], "reconnecting emulator-5554 [offline]");
}

TEST_F(RecoveryTest, WithoutIsolationNothingIsTouched) {
  struct Case {
    std::string listing;
    std::set<std::string> serials;
    bool allow;
    std::string mapping;
  };
  // In turn: no transport is listed, a second transport lies outside the given serials, the only
  // transport is healthy, can_reset refuses, and no serials are given. Each one alone is enough to
  // leave the server untouched.
  const std::vector<Case> cases = {
      {"", {"emulator-5554"}, true, "{}"},
      {"emulator-5554 offline\nemulator-5556 offline\n",
       {"emulator-5554"},
       true,
       "{'emulator-5554': 'offline', 'emulator-5556': 'offline'}"},
      {"emulator-5554 device\n", {"emulator-5554"}, true, "{'emulator-5554': 'device'}"},
      {"emulator-5554 offline\n", {"emulator-5554"}, false, "{'emulator-5554': 'offline'}"},
      {"emulator-5554 offline\n", {}, true, "{'emulator-5554': 'offline'}"},
  };
  for (const auto& c : cases) {
    // Asking for a restart changes nothing here, not even the message, because isolation is
    // decided first.
    for (const bool restart : {false, true}) {
      adb.answer_verb("devices", "List of devices attached\n" + c.listing);
      lines.clear();
      can_reset_calls = 0;
      recover(c.serials, c.allow, restart);
      EXPECT_EQ(lines, (Lines{"ADB server responds; transports before recovery: " + c.mapping,
                              "ADB server restart skipped because transport isolation was not "
                              "established"}))
          << c.listing;
      EXPECT_EQ(commands().back(), "devices -l") << "no command after the listing";
      // can_reset is consulted once even where the listing or the serials already rule out a
      // reset.
      EXPECT_EQ(can_reset_calls, 1);
    }
  }
  EXPECT_FALSE(epoch_touched());
}

TEST_F(RecoveryTest, RestartKeepsADaemonThatStillAnswers) {
  adb.answer_verb("devices", "List of devices attached\nemulator-5554 offline\n");
  // The server goes on answering after kill-server, as if another daemon had taken the port at
  // once. The recovery has to probe again before it starts anything, and must then leave out
  // start-server.
  kill_stops_server = false;
  recover({"emulator-5554"}, true, /*restart=*/true);
  EXPECT_EQ(lines, (Lines{
                       "ADB server responds; transports before recovery: {'emulator-5554': "
                       "'offline'}",
                       "Restarting the isolated local ADB server",
                       "ADB endpoint is already responding after kill-server; keeping the "
                       "responsive daemon",
                   }));
  EXPECT_EQ(commands(), (Lines{"version", "devices -l", "kill-server"}));
  // The epoch moves although the old daemon is kept, because kill-server had already been issued.
  EXPECT_TRUE(epoch_touched());
}

TEST_F(RecoveryTest, RestartStartsTheServerAgain) {
  adb.answer_verb("devices", "List of devices attached\nemulator-5554 unauthorized\n");
  // The hook follows the commands: kill-server frees the port and start-server makes it answer
  // again, so the final line rests on a real probe of the loopback server. An unauthorized
  // transport qualifies for this as an offline one does.
  recover({"emulator-5554"}, true, /*restart=*/true);
  EXPECT_EQ(lines, (Lines{
                       "ADB server responds; transports before recovery: {'emulator-5554': "
                       "'unauthorized'}",
                       "Restarting the isolated local ADB server",
                       "ADB server at " + endpoint() + " verified responsive after start",
                   }));
  EXPECT_EQ(commands(), (Lines{"version", "devices -l", "kill-server", "start-server"}));
  EXPECT_TRUE(epoch_touched());
}

TEST_F(RecoveryTest, AdbFailuresReachTheCaller) {
  // A failing command and an unreadable listing have different error types, and neither is turned
  // into a report line.
  adb.answer_verb("devices", "", 1, "error: protocol fault\n");
  EXPECT_THROW(recover({"emulator-5554"}, true), CommandError);
  adb.answer_verb("devices", "not a device list\n");
  EXPECT_THROW(recover({"emulator-5554"}, true), ParseError);
  // The lease was released on the way out.
  bool again = false;
  // An exclusive lock with a zero wait can be had only if nobody holds the lease. The recovery
  // must therefore have given it up while the exceptions unwound.
  file_lock(*ADBClient::_server_path("operations"), 0, FileLockOptions{.shared = false},
            [&] { again = true; });
  EXPECT_TRUE(again);
}

TEST_F(AbsentRecoveryTest, StartsAnAbsentServerWithoutAskingForReset) {
  for (const std::set<std::string>& serials : {std::set<std::string>{}, {"emulator-5554"}}) {
    // The start in the previous pass switched the server to answering, so the port has to be
    // emptied again.
    server.set_mode(Mode::kAbsent);
    lines.clear();
    // can_reset would answer false, yet the start goes ahead: with no listener there is no running
    // server to disturb, so permission is not asked, whether or not serials are given.
    recover(serials, false);
    EXPECT_EQ(lines, (Lines{
                         "No ADB listener at " + endpoint() + "; starting the local server",
                         "ADB server at " + endpoint() + " verified responsive after start",
                     }));
    EXPECT_TRUE(started());
    EXPECT_EQ(can_reset_calls, 0);
    EXPECT_TRUE(epoch_touched());
  }
}

TEST_F(AbsentRecoveryTest, AServerThatDoesNotAnswerAfterStartIsAnError) {
  // The hook now ignores start-server and the port stays empty. The error therefore comes from the
  // probe after the start, not from the adb command.
  start_starts_server = false;
  try {
    recover({}, true);
    ADD_FAILURE() << "no error";
  } catch (const ADBError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Local ADB server at " + endpoint() + " did not answer after start");
  }
  bool again = false;
  file_lock(*ADBClient::_server_path("operations"), 0, FileLockOptions{.shared = false},
            [&] { again = true; });
  EXPECT_TRUE(again) << "the lease is released";
}

TEST_F(SilentRecoveryTest, WithoutResetASilentListenerIsLeftAloneQuietly) {
  adb_owns_silent_listener();
  recover({"emulator-5554"}, false);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(can_reset_calls, 1);
  // Permission is asked before the sockets are inspected. A refusal costs no query and leaves no
  // line.
  EXPECT_EQ(net.queries(), 0);
  EXPECT_TRUE(net.killed().empty());
  EXPECT_EQ(commands(), Lines{});
  EXPECT_FALSE(epoch_touched());
}

TEST_F(SilentRecoveryTest, KillsAVerifiedHungServerAndStartsANewOne) {
  adb_owns_silent_listener();
  recover({}, true);
  // The kill empties the scripted table, which is printed as "set()". Only an empty owner set lets
  // the start go ahead.
  EXPECT_EQ(lines, (Lines{
                       "Unresponsive ADB endpoint " + endpoint() + "; listener owners={" +
                           std::to_string(kAdbPid) + "}, active clients=False",
                       "Stopping verified, unresponsive ADB server PID " + std::to_string(kAdbPid),
                       "Listener owners after ADB stop: set()",
                       "ADB server at " + endpoint() + " verified responsive after start",
                   }));
  EXPECT_EQ(net.killed(), std::vector<int>{kAdbPid});
  // No adb command runs while the listener is silent; "version" comes after the new server has
  // been started.
  EXPECT_EQ(commands(), (Lines{"start-server", "version"}));
  // Touched before the kill, and again before the start.
  ASSERT_TRUE(epoch_at_kill.has_value());
  EXPECT_GT(*ADBClient::server_epoch(), *epoch_at_kill);
}

TEST_F(SilentRecoveryTest, TheListenerMustBeTheConfiguredProgram) {
  const fs::path real = adb.path();
  const fs::path link = tmp.path() / "adb-link";
  fs::create_symlink(real, link);
  const fs::path upper = real.parent_path() / "ADB";
  struct Case {
    fs::path owner;
    fs::path configured;
    bool same;
  };
  const std::vector<Case> cases = {
      {real, real, true},
      {real, link, true},  // the configured path reaches the program through a link
      {tmp.path() / "other" / "adb", real, false},
      {upper, real, false},  // file names are case-sensitive here
  };
  // The passes share the fixture. After a kill the server has been started again and answers, so
  // the silent mode, the table and the process entry are set up anew each time.
  for (const auto& c : cases) {
    server.set_mode(Mode::kSilent);
    adb_owns_silent_listener();
    net.processes[kAdbPid].executable = c.owner;
    // The configured path is fixed when a client is built, so each case needs its own client. It
    // shares the scripted processes with the fixture's client.
    ADBClient configured(c.configured, runner, &net);
    lines.clear();
    configured.recover_server(
        {}, [&](const std::string& line) { lines.push_back(line); }, [] { return true; });
    ASSERT_GE(lines.size(), 2u);
    if (c.same) {
      EXPECT_EQ(lines[1], "Stopping verified, unresponsive ADB server PID 4242") << c.owner;
    } else {
      EXPECT_EQ(lines,
                (Lines{lines[0],
                       "Unresponsive listener does not belong to the configured ADB executable"}))
          << c.owner;
    }
  }
  // The kill record spans the whole loop, so it holds one entry for each of the two matching cases
  // and none for the others.
  EXPECT_EQ(net.killed(), (std::vector<int>{kAdbPid, kAdbPid}));
}

TEST_F(SilentRecoveryTest, LiveClientsAndOwnersThatForbidAKill) {
  const int p = server.port();
  // The two ends of one local connection, which the system lists as two rows. The row at the
  // server's end names client_end as its peer, and the row at port 50001 names server_end.
  const SocketAddress client_end{"127.0.0.1", 50001};
  const SocketAddress server_end{"127.0.0.1", p};
  const auto established = [&](std::optional<SocketAddress> remote) {
    return testing::connection("127.0.0.1", p, std::move(remote), TcpState::kEstablished,
                               std::nullopt);
  };
  struct Case {
    std::string name;
    std::vector<platform::TcpSocketInfo> table;
    std::string owners;
    bool active;
    bool killed;
  };
  // A connection counts as live if the server's end is established and its peer is remote,
  // unknown, or a local end that some process owns. In the first case PID 777 owns port 50001, so
  // the server is spared; in the leftover case nobody owns that end, so the connection does not
  // count. A kill also needs exactly one owner with a known PID, which is why "{4242, None}" is
  // refused as much as two known owners.
  const std::vector<Case> cases = {
      {"a local client still owns its end",
       {testing::listener(p, kAdbPid), established(client_end),
        testing::connection("127.0.0.1", 50001, server_end, TcpState::kEstablished, 777)},
       "{4242}",
       true,
       false},
      {"a client on another machine",
       {testing::listener(p, kAdbPid), established(SocketAddress{"10.0.0.5", 40000})},
       "{4242}",
       true,
       false},
      {"a peer without an address",
       {testing::listener(p, kAdbPid), established(std::nullopt)},
       "{4242}",
       true,
       false},
      {"a loopback leftover whose client end nobody owns",
       {testing::listener(p, kAdbPid), established(client_end),
        testing::connection("127.0.0.1", 50001, server_end, TcpState::kFinWait2, std::nullopt)},
       "{4242}",
       false,
       true},
      {"a client that is only closing",
       {testing::listener(p, kAdbPid),
        testing::connection("127.0.0.1", p, client_end, TcpState::kCloseWait, std::nullopt),
        testing::connection("127.0.0.1", 50001, server_end, TcpState::kFinWait2, 777)},
       "{4242}",
       false,
       true},
      {"two owners",
       {testing::listener(p, kAdbPid), testing::listener(p, 4343)},
       "{4242, 4343}",
       false,
       false},
      {"an undisclosed owner", {testing::listener(p, std::nullopt)}, "{None}", false, false},
      {"a known and an undisclosed owner",
       {testing::listener(p, kAdbPid), testing::listener(p, std::nullopt)},
       "{4242, None}",
       false,
       false},
      {"no owner at all (a listener on another port only)",
       {testing::listener(p + 1, kAdbPid)},
       "set()",
       false,
       false},
  };
  for (const auto& c : cases) {
    server.set_mode(Mode::kSilent);
    adb_owns_silent_listener();
    // Replaces only the socket table. The process entry and its on_kill action from the line above
    // stay in place, so a permitted kill still frees the port.
    net.set_tables({c.table});
    lines.clear();
    // Kills pile up over the loop, so each case compares counts instead of looking for an empty
    // list.
    const auto killed_before = net.killed().size();
    recover({}, true);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0], "Unresponsive ADB endpoint " + endpoint() + "; listener owners=" +
                            c.owners + ", active clients=" + (c.active ? "True" : "False"))
        << c.name;
    EXPECT_EQ(net.killed().size() > killed_before, c.killed) << c.name;
    if (!c.killed) {
      EXPECT_EQ(lines.size(), 1u) << c.name;
    }
  }
}

TEST_F(SilentRecoveryTest, ChangesWhileCheckingAndFailedKills) {
  // The recovery looks twice before it kills. Whatever differs at the second look ends the attempt
  // with this line, while an error during the check is reported behind the failed prefix below.
  const std::string changed = "ADB listener recovered or changed ownership while checking it";
  const std::string failed = "Could not verify or stop the unresponsive ADB server: ";
  const std::string stopping = "Stopping verified, unresponsive ADB server PID 4242";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Lines tail;  // the lines after the first
  };
  const std::vector<Case> cases = {
      {"another owner at the second look",
       [&] {
         // The first look gets the first table and the second look the second: owner 4242 passes,
         // then 5151 no longer matches.
         net.set_tables({{testing::listener(server.port(), kAdbPid)},
                         {testing::listener(server.port(), 5151)}});
       },
       {changed}},
      {"a client connects meanwhile",
       [&] {
         net.set_tables({{testing::listener(server.port(), kAdbPid)},
                         {testing::listener(server.port(), kAdbPid),
                          testing::connection("127.0.0.1", server.port(), std::nullopt,
                                              TcpState::kEstablished, std::nullopt)}});
       },
       {changed}},
      {"the server answers again",
       [&] { net.on_query = [&](int) { server.set_mode(Mode::kAnswer); }; },
       {changed}},
      {"the process is gone before it is opened",
       [&] {
         net.processes[kAdbPid].open_error = [] {
           throw OSError("process no longer exists (pid=4242)");
         };
       },
       {failed + "process no longer exists (pid=4242)"}},
      {"access is denied",
       [&] {
         net.processes[kAdbPid].open_error = [] {
           throw PermissionError("access denied (pid=4242)");
         };
       },
       {failed + "access denied (pid=4242)"}},
      {"the second inspection fails",
       [&] {
         // The first query has to succeed, because an error there would leave recover_server as an
         // exception instead of becoming this line.
         net.on_query = [](int n) {
           if (n == 2) throw OSError("[Errno 24] Too many open files");
         };
       },
       {failed + "[Errno 24] Too many open files"}},
      {"the killed server does not end within the wait",
       [&] {
         // The stopping line is written before the kill is tried, so it comes ahead of the failure
         // here and is missing from the earlier cases.
         net.processes[kAdbPid].kill_error = [] {
           throw TimeoutError("timeout after 5 seconds (pid=4242)");
         };
       },
       {stopping, failed + "timeout after 5 seconds (pid=4242)"}},
  };
  for (const auto& c : cases) {
    server.set_mode(Mode::kSilent);
    // No kill completes in this table, so on_kill never runs to clear the query script. Without
    // these resets one case's script would leak into the next.
    net.on_query = nullptr;
    net.processes.clear();
    adb_owns_silent_listener();
    c.arrange();
    lines.clear();
    recover({}, true);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), c.tail) << c.name;
    EXPECT_TRUE(net.killed().empty()) << c.name;
    EXPECT_FALSE(started()) << c.name;
  }
}

TEST_F(SilentRecoveryTest, AListenerBackAfterTheKillBlocksTheStart) {
  adb_owns_silent_listener();
  // Takes the place of the usual action: the old owner is gone, but another process now holds the
  // port. Starting a server against it is not attempted, and the owner set "{5151}" is reported
  // instead.
  net.processes[kAdbPid].on_kill = [this] {
    net.set_tables({{testing::listener(server.port(), 5151)}});
  };
  recover({}, true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Listener owners after ADB stop: {5151}");
  EXPECT_FALSE(started());
  EXPECT_TRUE(epoch_touched()) << "touched before the kill";
}

TEST_F(SilentRecoveryTest, StopBeforeTheKillPassesAndKillsNothing) {
  adb_owns_silent_listener();
  RunControl control;
  net.on_query = [&](int n) {
    // The stop arrives during the second look, after the first look has been passed. It has to be
    // noticed before the epoch is touched and the process killed.
    if (n == 2) control.set_stopped();
  };
  const auto budget = command_budget(std::nullopt, &control);
  // The stop leaves as StopRequested. It is not folded into the "Could not verify or stop" line
  // that covers other errors in this phase.
  EXPECT_THROW(recover({}, true), StopRequested);
  EXPECT_TRUE(net.killed().empty());
  EXPECT_FALSE(epoch_touched());
}

TEST_F(SilentRecoveryTest, QueryFailuresOutsideTheCheckPass) {
  adb_owns_silent_listener();
  // Even the first inspection fails, so there is no owner to report and the error goes straight to
  // the caller with no line written.
  net.on_query = [](int) { throw OSError("[Errno 13] Permission denied"); };
  EXPECT_THROW(recover({}, true), OSError);
  EXPECT_EQ(lines, Lines{});

  // The inspection after the kill.
  net.on_query = nullptr;
  net.processes[kAdbPid].on_kill = [this] {
    // The earlier inspections succeed and the kill goes through. Only then does the query fail,
    // and with the port's owners unknown no server may be started.
    net.on_query = [](int) { throw OSError("[Errno 13] Permission denied"); };
  };
  EXPECT_THROW(recover({}, true), OSError);
  EXPECT_EQ(net.killed(), std::vector<int>{kAdbPid});
  EXPECT_FALSE(started());
}

TEST_F(SilentRecoveryTest, TheSystemQueryFindsTheListenerIsNoAdb) {
  // The silent listener of this test belongs to the test program, not to adb.
  ADBClient system_query(adb.path(), runner);
  system_query.recover_server(
      {}, [&](const std::string& line) { lines.push_back(line); }, [] { return true; });
  EXPECT_EQ(lines, (Lines{"Unresponsive ADB endpoint " + endpoint() + "; listener owners={" +
                              std::to_string(::getpid()) + "}, active clients=False",
                          "Unresponsive listener does not belong to the configured ADB "
                          "executable"}));
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// A listener whose accept queue is full drops new connections unanswered.
class JammedListener {
 public:
  // port_ is read from the open socket, so fd_ has to be declared before it.
  JammedListener() : fd_(testing::loopback_socket(0, 0)), port_(testing::local_port(fd_)) {
    const sockaddr_in address = testing::loopback_address(port_);
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, so that connect returns at once and the poll below can put a limit on the
      // wait.
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      clients_.push_back(client);
      ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      pollfd ready{client, POLLOUT, 0};
      // A result of 0 means that the connection was not completed within 200 ms, so the queue is
      // full. The sockets remain open until destruction to keep it full. If all eight attempts get
      // through, the constructor ends without a jam.
      if (::poll(&ready, 1, 200) == 0) return;  // this one was dropped: jammed
    }
  }
  ~JammedListener() {
    for (int client : clients_)
      ::close(client);
    ::close(fd_);
  }
  // A copy would close the same descriptors a second time.
  JammedListener(const JammedListener&) = delete;
  JammedListener& operator=(const JammedListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  std::vector<int> clients_;
};

TEST_F(AbsentRecoveryTest, AListenerThatCannotBeClassifiedIsLeftAlone) {
  JammedListener jammed;
  // Overrides the fixture's port for this test, so the recovery probes the jammed listener and not
  // the fixture's server.
  ScopedEnv jammed_port("ANDROID_ADB_SERVER_PORT", std::to_string(jammed.port()));
  recover({}, true);
  // A connection attempt that times out shows neither an empty port nor a silent server. The
  // recovery therefore neither starts nor kills anything, and does not ask for permission.
  EXPECT_EQ(lines, Lines{"ADB endpoint ('localhost', " + std::to_string(jammed.port()) +
                         ") cannot be classified safely: timed out"});
  EXPECT_EQ(can_reset_calls, 0);
  EXPECT_EQ(commands(), Lines{});
}

// A socket closed on every way out of a test.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A local client of a silent listener, seen by the system's own connection query;
// the processes stay scripted, so nothing can really be killed. The client is live
// at the first look whether the listener accepted it or it still waits in the
// listener's queue, where no process holds the server's end yet.
TEST_F(AbsentRecoveryTest, ALocalClientOfASilentListenerIsSeenAtTheFirstLook) {
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "queued");
    const Descriptor listener{testing::loopback_socket()};
    const int port = testing::local_port(listener.fd);
    const ScopedEnv listener_port("ANDROID_ADB_SERVER_PORT", std::to_string(port));
    // The system completes the handshake as soon as the connection is queued, so this returns
    // before anyone has accepted it.
    const platform::TcpConnection client = platform::TcpConnection::connect("127.0.0.1", port, 5);
    // Accepting gives this process the server's end as well. In the queued pass the -1 leaves that
    // end without an owner, and the client must still be counted as active.
    const Descriptor server_end{accepted ? ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)
                                         : -1};
    // Socket rows now come from the system while processes are still looked up in the script.
    net.connections = &platform::system_net_processes();
    // This test program owns the listener, so its PID is scripted to run the configured adb. The
    // executable check would then pass, and only the active client is left to prevent the kill.
    net.processes[::getpid()] = FakeProcessSpec{.executable = adb.path()};
    lines.clear();
    const std::size_t killed_before = net.killed().size();

    recover({}, true);
    EXPECT_EQ(lines, Lines{"Unresponsive ADB endpoint ('localhost', " + std::to_string(port) +
                           "); listener owners={" + std::to_string(::getpid()) +
                           "}, active clients=True"});
    EXPECT_EQ(net.killed().size(), killed_before);
    EXPECT_EQ(commands(), Lines{});
  }
}

// One silent listener held by two processes, as after a fork: the system's own query
// names both holders, so the recovery kills neither. The configured adb is this very
// program, so that only the count of holders can refuse.
TEST(SharedListenerRecovery, ASocketHeldByTwoProcessesIsNotKilled) {
  const testing::TempDir tmp;
  const ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  const ScopedEnv socket{"ADB_SERVER_SOCKET", std::nullopt};
  const ScopedEnv address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  const testing::SharedListener shared;
  const ScopedEnv port{"ANDROID_ADB_SERVER_PORT", std::to_string(shared.port())};
  // Built without a scripted net, so sockets and processes are both the system's own. Here the
  // executable check cannot refuse, which puts the whole weight on the rule that a listener must
  // have exactly one owner.
  const ADBClient client{fs::read_symlink("/proc/self/exe"), std::make_shared<Runner>()};

  Lines lines;
  client.recover_server(
      {}, [&](const std::string& line) { lines.push_back(line); }, [] { return true; });
  // The PIDs have to come in the order in which the recovery prints its owner set.
  const std::string owners =
      "{" + std::to_string(shared.pids()[0]) + ", " + std::to_string(shared.pids()[1]) + "}";
  EXPECT_EQ(lines,
            Lines{"Unresponsive ADB endpoint ('localhost', " + std::to_string(shared.port()) +
                  "); listener owners=" + owners + ", active clients=False"});
  // With real processes there is no kill record to consult, so their survival is checked directly.
  EXPECT_TRUE(shared.both_running());
}

}  // namespace
}  // namespace zuv
