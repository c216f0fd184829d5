/*
 * Exercises the state that recovery keeps between attempts: actions that run once, the reading of
 * the instance list and listener line, and the log on disk. Each case builds a fresh
 * RecoveryFixture, scripts its fakes, calls one or two methods and then compares both the result
 * and f.logs, where lines carry an "LDPlayer <index>: " prefix. Order matters in two places:
 * begin_boot decides which action keys are free again, and lines reach the log file only after
 * _start_journal.
 */
#include "ldplayer/recovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ldplayer/owner_only_cases.hpp"
#include "ldplayer/recovery_fakes.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::RecoveryFixture;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecoveryStateTest, ActionsRunOncePerKeyAndDropTheProof) {
  RecoveryFixture f;
  f.recovery.begin_boot(false);
  int runs = 0;
  EXPECT_TRUE(f.recovery._action("reconnect the proven transport", [&] { ++runs; }));
  EXPECT_EQ(f.recovery.after_action(), "reconnect the proven transport");
  // The action drops the target's proof, so index 0 must be proved again before the transport is
  // trusted.
  EXPECT_EQ(f.manager.invalidated, (std::vector<std::optional<int>>{0}));
  // Counting the lines here shows that the refused repeat below is silent as well as idle.
  const std::size_t lines = f.logs.size();
  EXPECT_FALSE(f.recovery._action("reconnect the proven transport", [&] { ++runs; }));
  EXPECT_EQ(f.logs.size(), lines);
  // A failing action is logged and still counts as done.
  EXPECT_TRUE(f.recovery._action("start or refresh the local ADB server",
                                 [] { throw ADBError("adb: exit 1: no"); }));
  EXPECT_EQ(f.logs.back(),
            "LDPlayer 0: Recovery action start or refresh the local ADB server reported: adb: exit "
            "1: no");
  EXPECT_EQ(f.recovery.after_action(), "start or refresh the local ADB server");
  // Two actions have run, the second by throwing, and each dropped the proof once; the refused
  // repeat added nothing.
  EXPECT_EQ(f.manager.invalidated.size(), 2u);
  // Stop leaves at once; the key stays recorded.
  EXPECT_THROW(
      f.recovery._action("restart the isolated local ADB server", [] { throw StopRequested(); }),
      StopRequested);
  // A new boot frees exactly the transport keys.
  f.recovery.begin_boot(true);
  // The new boot frees this key but neither server key, not even the restart whose only attempt
  // ended in StopRequested. That leaves runs at 2: the first call and this one.
  EXPECT_TRUE(f.recovery._action("reconnect the proven transport", [&] { ++runs; }));
  EXPECT_FALSE(f.recovery._action("start or refresh the local ADB server", [&] { ++runs; }));
  EXPECT_FALSE(f.recovery._action("restart the isolated local ADB server", [&] { ++runs; }));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(f.logs[1], "LDPlayer 0: Recovery action: reconnect the proven transport");
}

TEST(RecoveryStateTest, IsolatedAndInstance) {
  struct Case {
    std::string list2;
    bool isolated;
  };
  using testing::running_line;
  using testing::stopped_line;
  using testing::unknown_line;
  // The fixture's own index is 0, so a running row 0 never counts against it. Another row does
  // when it is running, when its state is unknown, or when it is stopped but still has a VM
  // process id such as 4242.
  const std::vector<Case> cases = {
      {running_line(0), true},
      {"", true},
      {running_line(0) + stopped_line(1), true},
      {stopped_line(0) + stopped_line(1, "B", 4242), false},  // stopped, VM still alive
      {running_line(0) + unknown_line(1), false},             // running state not given
      {running_line(0) + running_line(2), false},
      {"1,B,stopped,720,1280,320\r\n", true},  // no VM process id in this layout
  };
  for (const Case& c : cases) {
    RecoveryFixture f;
    f.manager.list2 = c.list2;
    EXPECT_EQ(f.recovery.isolated(), c.isolated) << c.list2;
  }
  RecoveryFixture f(5);
  f.manager.list2 = running_line(4) + stopped_line(5, "Five");
  EXPECT_EQ(f.recovery.instance().name(), "Five");
  // The list is read again on each call, so a row that has gone raises an error instead of
  // returning the earlier instance.
  f.manager.list2 = running_line(4);
  EXPECT_EQ(testing::error_text<MappingError>([&] { (void)f.recovery.instance(); }),
            "LDPlayer index 5 not found");
}

TEST(RecoveryStateTest, ListenerLines) {
  struct Case {
    std::string line;
    std::optional<std::string> endpoint;
    std::set<std::string> aliases;
    bool warned;
  };
  // The serial uses the port minus one, so 5555 gives emulator-5554 and 5557 gives emulator-5556.
  // An owned line needs both a port number and the owners= part, though the owners may be empty;
  // otherwise there is no endpoint.
  const std::vector<Case> cases = {
      {"ADB listener: owned port=5555 owners=4711:dnplayer.exe, x",
       "127.0.0.1:5555",
       {"127.0.0.1:5555", "localhost:5555", "emulator-5554"},
       false},
      {"ADB listener: owned port=5557 owners=",
       "127.0.0.1:5557",
       {"127.0.0.1:5557", "localhost:5557", "emulator-5556"},
       false},
      {"ADB listener: missing port=5555 owners=", std::nullopt, {}, false},
      {"", std::nullopt, {}, false},
      {"ADB listener: owned port= owners=1", std::nullopt, {}, false},
      {"ADB listener: owned port=5555", std::nullopt, {}, false},
      {"ADB listener: unverified port=5555 owners=unknown", std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    RecoveryFixture f;
    f.listener = c.line;
    const auto [endpoint, aliases] = f.recovery._listener();
    EXPECT_EQ(endpoint, c.endpoint) << c.line;
    EXPECT_EQ(aliases, c.aliases) << c.line;
    EXPECT_TRUE(f.helper_requests.at(0).inspect);
    // The helper's own line is reported; only the warning is ours.
    EXPECT_EQ(f.logs.size(), c.warned ? 2u : 1u) << c.line;
    if (c.warned) {
      EXPECT_EQ(
          f.logs.back(),
          "LDPlayer 0: Default ADB port is occupied by an unverified or conflicting listener");
    }
  }
}

TEST(RecoveryStateTest, RecoveryLog) {
  RecoveryFixture f(4);
  // Without LOCALAPPDATA the log folder is placed under HOME, which the path check below relies
  // on.
  testing::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  testing::ScopedEnv home("HOME", (f.tmp.path() / "home").string());
  // Subtracting the monotonic reading makes the wall clock show exactly this value; the half
  // second is dropped in the stamps, giving 08:11:42.
  f.clock.set_wall_offset(1741939902.5 - f.clock.monotonic());
  f.recovery.log("before");  // reported only
  f.recovery._start_journal();
  f.recovery._start_journal();  // once
  f.recovery.log("after");
  ASSERT_TRUE(f.recovery.journal());
  const fs::path path = *f.recovery.journal();
  EXPECT_EQ(path.parent_path(), f.tmp.path() / "home" / "ZuvBot" / "diagnostics");
  const std::string name = path.filename().string();
  EXPECT_EQ(name.rfind("ldplayer-recovery-4-", 0), 0u);
  // The last part of the name varies, so only its length of 12 characters is compared.
  EXPECT_EQ(name.size(), std::string("ldplayer-recovery-4-0123456789ab.log").size());
  // "before" is absent because it was logged before the file existed. File lines carry a time and
  // no prefix, reported lines the reverse.
  EXPECT_EQ(read_text(path), "2025-03-14T08:11:42Z Recovery log: " + path.string() +
                                 "\n2025-03-14T08:11:42Z after\n");
  EXPECT_EQ(f.logs, (std::vector<std::string>{"LDPlayer 4: before",
                                              "LDPlayer 4: Recovery log: " + path.string(),
                                              "LDPlayer 4: after"}));
  // A log that can no longer be appended to is reported once, then lines are only reported.
  fs::remove(path);
  // A directory in the file's place makes the append fail even for root, which a mode change would
  // not.
  fs::create_directory(path);
  f.recovery.log("one");
  f.recovery.log("two");
  // Three earlier lines, then "one", the append failure and "two".
  ASSERT_EQ(f.logs.size(), 6u);
  EXPECT_EQ(f.logs[4].rfind("LDPlayer 4: could not append recovery log ([Errno ", 0), 0u);
  EXPECT_EQ(f.logs[5], "LDPlayer 4: two");
}

TEST(RecoveryStateTest, RecoveryLogIsThisUsersAlone) {
  const testing::NoUmask no_umask;
  for (const testing::FolderState& state : testing::diagnostics_folder_states()) {
    SCOPED_TRACE(state.name);
    if (state.root_only && ::geteuid() != 0) continue;
    RecoveryFixture f;
    const fs::path folder = f.tmp.path() / "local" / "ZuvBot" / "diagnostics";
    state.prepare(folder);
    f.recovery._start_journal();
    f.recovery.log("later");
    if (state.refused) {
      EXPECT_FALSE(f.recovery.journal());
      ASSERT_FALSE(f.logs.empty());
      EXPECT_EQ(f.logs[0],
                "LDPlayer 0: Could not create recovery log: [Errno 13] Folder is a link or belongs "
                "to another user: '" +
                    folder.string() + "'");
      // Refusal comes before any file is made, so nothing is left in a folder that may be another
      // user's.
      EXPECT_TRUE(fs::is_empty(folder));
      continue;
    }
    ASSERT_TRUE(f.recovery.journal());
    // The file type bits are compared too, so a link or a plain file in the folder's place would
    // not pass.
    EXPECT_EQ(testing::owned_mode(folder), S_IFDIR | 0700u);
    EXPECT_EQ(testing::owned_mode(*f.recovery.journal()), S_IFREG | 0600u);
  }
}

TEST(RecoveryStateTest, RecoveryLogThatCannotBeCreated) {
  RecoveryFixture f;
  fs::create_directories(f.tmp.path() / "local" / "ZuvBot");
  // The temporary stream closes at the end of this statement, so a plain file already blocks the
  // folder when the log is started.
  std::ofstream(f.tmp.path() / "local" / "ZuvBot" / "diagnostics") << "in the way";
  f.recovery._start_journal();
  f.recovery._start_journal();
  f.recovery.log("later");
  EXPECT_FALSE(f.recovery.journal());
  // The second start neither retries nor reports again: one line for the failure, one for "later".
  ASSERT_EQ(f.logs.size(), 2u);
  EXPECT_EQ(f.logs[0].rfind("LDPlayer 0: Could not create recovery log: [Errno ", 0), 0u);
  EXPECT_EQ(f.logs[1], "LDPlayer 0: later");
}

}  // namespace
}  // namespace zuv
