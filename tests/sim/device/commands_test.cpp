/*
 * Feeds command lines straight to the simulated device's shell, in process and without adb, and
 * compares output, error text and exit status with Android's. Every line gets a new `Shell`, so
 * whatever one command leaves for the next has to live in the `DeviceState`: the configuration,
 * the files of the temporary folder and the input log. Tests prepare that state with `configure()`
 * and look at it both through further commands and directly on the host's disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_state.hpp"
#include "shell.hpp"
#include "support/test_env.hpp"

namespace zuv::sim {
namespace {

namespace fs = std::filesystem;

class DeviceShellTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = std::make_unique<DeviceState>(dir_ / "state"); }

  void configure(const Json& patch) {
    state_->update_config([&](Json& config) { config.update(patch); });
  }

  struct Result {
    std::string out;
    std::string err;
    int status = 0;
  };

  Result run(const std::string& line) {
    // Nothing held in the shell itself outlives the line. A test that needs `$?` has to read it
    // within the same line, as in "nosuch; echo $?".
    Shell shell(*state_);
    ShellOutput output;
    const int status = shell.run(line, output);
    // 1 and 2 are the descriptor numbers of standard output and standard error, taken after
    // redirections: with 2>&1 the error text is found under 1.
    return {output.of(1), output.of(2), status};
  }

  // Reads the stored file on the host, so a write is checked without relying on the simulated
  // `cat`. A missing file reads as an empty string.
  std::string device_file(const std::string& name) {
    std::ifstream in(state_->files_dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  // Made in SetUp and kept for the whole test, so it can carry a remembered configuration from one
  // line to the next.
  std::unique_ptr<DeviceState> state_;
};

struct CommandCase {
  Json config;  // merged into config.json first
  std::string line;
  std::string out;
  std::string err;
  int status = 0;
};

TEST_F(DeviceShellTest, AnswersAsAndroidDoes) {
  // `&&` and `||` rank equally and group from the left: "true || echo no && echo yes" skips the
  // first echo, keeps status 0 and so prints "yes". An unknown property prints an empty line with
  // status 0, and an unknown command gives 127. The second `wm size` case shows that the override
  // adds a line and does not replace the physical size.
  const std::vector<CommandCase> cases = {
      {{}, "getprop sys.boot_completed", "1\n", "", 0},
      {{{"boot_completed", false}}, "getprop sys.boot_completed", "\n", "", 0},
      {{}, "getprop ro.build.version.release", "9\n", "", 0},
      {{{"props", {{"ro.product.model", "X1"}}}}, "getprop ro.product.model", "X1\n", "", 0},
      {{}, "getprop no.such.prop", "\n", "", 0},
      {{}, "wm size", "Physical size: 720x1280\n", "", 0},
      {{{"physical_size", {1080, 1920}}, {"override_size", {540, 960}}},
       "wm size",
       "Physical size: 1080x1920\nOverride size: 540x960\n",
       "",
       0},
      {{}, "su -c 'id -u' 2>&1 || true", "Permission denied\n", "", 0},
      {{{"rooted", true}}, "su -c 'id -u' 2>&1 || true", "0\n", "", 0},
      {{}, "id -u", "2000\n", "", 0},
      {{}, "nosuch arg", "", "/system/bin/sh: nosuch: not found\n", 127},
      {{}, "nosuch; echo $?", "127\n", "/system/bin/sh: nosuch: not found\n", 0},
      {{}, "nosuch 2>&1", "/system/bin/sh: nosuch: not found\n", "", 127},
      {{}, "nosuch 2>/dev/null || echo fallback", "fallback\n", "", 0},
      {{}, "false && echo no || echo yes", "yes\n", "", 0},
      {{}, "true || echo no && echo yes", "yes\n", "", 0},
      {{}, "echo a; exit 3; echo b", "a\n", "", 3},
      {{},
       "cat /data/local/tmp/missing",
       "",
       "cat: /data/local/tmp/missing: No such file or directory\n",
       1},
      {{},
       "rm /data/local/tmp/missing",
       "",
       "rm: /data/local/tmp/missing: No such file or directory\n",
       1},
      {{}, "rm -f /data/local/tmp/missing", "", "", 0},
      {{},
       "echo x > /system/x",
       "",
       "/system/bin/sh: can't create /system/x: Permission denied\n",
       1},
      {{}, "ls /data/local/tmp", "", "", 0},
      {{},
       "ls /data/local/tmp/missing",
       "",
       "ls: /data/local/tmp/missing: No such file or directory\n",
       1},
      {{}, "pidof com.camelgames.superking", "", "", 1},
      {{}, "cmd package resolve-activity --brief com.other", "No activity found\n", "", 0},
      {{{"packages", {{"com.a.game", "com.a.game/.Main"}, {"org.b", "org.b/.B"}}}},
       "pm list packages a.game",
       "package:com.a.game\n",
       "",
       0},
      {{}, "input", "", "", 1},
  };
  for (const auto& c : cases) {
    // Starts each case from the defaults, so that a patch such as "rooted" cannot change the
    // answers of the cases after it. The order of the table therefore does not matter.
    state_->update_config([](Json& config) { config = DeviceState::default_config(); });
    // A case written with `{}` has a null patch and runs on the plain defaults.
    if (!c.config.is_null()) configure(c.config);
    const Result result = run(c.line);
    EXPECT_EQ(result.out, c.out) << c.line;
    // Bare `input` also prints text on the error stream, which the table leaves empty. Only its
    // output and status are checked here.
    if (c.line != "input") {
      EXPECT_EQ(result.err, c.err) << c.line;
    }
    EXPECT_EQ(result.status, c.status) << c.line;
  }
}

TEST_F(DeviceShellTest, KeepsFilesOfTheTemporaryFolder) {
  // The marker a proof writes, reads back and removes.
  const std::string marker = "/data/local/tmp/zuv_stage1_probe_00ff";
  EXPECT_EQ(run("echo 00ff > " + marker).status, 0);
  // `echo` adds the line end, which has to be in the stored file as well.
  EXPECT_EQ(device_file("zuv_stage1_probe_00ff"), "00ff\n");
  EXPECT_EQ(run("cat " + marker).out, "00ff\n");
  EXPECT_EQ(run("echo more >> " + marker).status, 0);
  EXPECT_EQ(run("ls /data/local/tmp/").out, "zuv_stage1_probe_00ff\n");
  EXPECT_EQ(run("rm -f " + marker).status, 0);
  // Looks on the host, since a failing `cat` alone would not prove that the file is gone.
  EXPECT_FALSE(fs::exists(state_->files_dir() / "zuv_stage1_probe_00ff"));
  // Nested or escaping names are not files of the folder.
  EXPECT_EQ(run("echo x > /data/local/tmp/../x").status, 1);
  EXPECT_EQ(run("echo x > /data/local/tmp/a/b").status, 1);
  // The folder must be empty, not merely lack "x": this also catches a refused write that left a
  // file under some changed name.
  EXPECT_TRUE(fs::is_empty(state_->files_dir()));
}

TEST_F(DeviceShellTest, DumpsTheConfiguredHierarchy) {
  const std::string file = "/data/local/tmp/zuvbot-ui-0123.xml";
  {
    // The stream lives only in this block, so the fixture is flushed and closed before the dump
    // reads it.
    std::ofstream(dir_ / "screen.xml")
        << "<hierarchy rotation=\"0\"><node text=\"Ok\"/></hierarchy>";
  }
  configure({{"ui_fixture", (dir_ / "screen.xml").string()}});
  const Result dumped = run("uiautomator dump " + file);
  // "hierchary" is how Android's own uiautomator spells it. Correcting it here would part the
  // simulation from the real output.
  EXPECT_EQ(dumped.out, "UI hierchary dumped to: " + file + "\n");
  EXPECT_EQ(dumped.status, 0);
  EXPECT_EQ(run("cat " + file).out, "<hierarchy rotation=\"0\"><node text=\"Ok\"/></hierarchy>");

  // A fixture that is not there reads as a screen that is not ready yet.
  configure({{"ui_fixture", "missing.xml"}});
  // The earlier dump is removed first. Otherwise the `cat` below would succeed on the old file and
  // could not show that a failed dump writes nothing.
  EXPECT_EQ(run("rm -f " + file + "; uiautomator dump " + file).err,
            "ERROR: null root node returned by UiTestAutomationBridge.\n");
  EXPECT_EQ(run("cat " + file).status, 1);
}

TEST_F(DeviceShellTest, LogsEachInputCommand) {
  for (const std::string line : {"input tap 100 200", "input swipe 1 2 3 4 300", "input text 12",
                                 "input keyevent KEYCODE_MOVE_END", "input touchscreen tap 5 6"}) {
    EXPECT_EQ(run(line).status, 0) << line;
  }
  // One line each for a missing coordinate, coordinates that are not numbers, a swipe cut short
  // and an unknown subcommand.
  for (const std::string line :
       {"input tap 1", "input tap a b", "input swipe 1 2 3", "input fly"}) {
    const Result result = run(line);
    EXPECT_EQ(result.status, 1) << line;
    EXPECT_NE(result.err.find("Usage: input"), std::string::npos) << line;
  }
  // Read after the refused lines too, so the exact text proves that they left no entry. The source
  // name is dropped on the way: "input touchscreen tap 5 6" is logged as "tap 5 6".
  std::ifstream log(state_->dir() / "input.log");
  const std::string text{std::istreambuf_iterator<char>(log), {}};
  EXPECT_EQ(text, "tap 100 200\nswipe 1 2 3 4 300\ntext 12\nkeyevent KEYCODE_MOVE_END\ntap 5 6\n");
}

TEST_F(DeviceShellTest, StartsAndStopsTheGame) {
  const std::string package = "com.camelgames.superking";
  EXPECT_EQ(run("cmd package resolve-activity --brief " + package).out,
            "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" +
                package + "/.MainActivity\n");
  // An activity other than the configured one must fail and, as `pidof` then shows, must not leave
  // the package running.
  const Result wrong = run("am start -n " + package + "/.Other");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(run("pidof " + package).status, 1);

  // The full class name has to be accepted as the same activity as the short "/.MainActivity" that
  // the resolver printed.
  const Result started = run("am start -n " + package + "/" + package + ".MainActivity");
  EXPECT_EQ(started.out, "Starting: Intent { cmp=" + package + "/" + package + ".MainActivity }\n");
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(run("pidof " + package).status, 0);
  // The list of running packages is part of the configuration, which is how `pidof` in a later
  // shell sees what `am start` did in this one.
  EXPECT_EQ(state_->config()["running_packages"], Json::array({package}));

  EXPECT_EQ(run("am force-stop " + package).status, 0);
  EXPECT_EQ(run("pidof " + package).status, 1);
  EXPECT_EQ(run("monkey -p " + package + " -c android.intent.category.LAUNCHER 1").status, 0);
  // The searched text stops after the activity name, so the rest of the record is free to differ.
  EXPECT_NE(
      run("dumpsys activity activities")
          .out.find("mResumedActivity: ActivityRecord{5d1c0a2 u0 " + package + "/.MainActivity"),
      std::string::npos);
}

// Cuts config.json off in the middle of a value, as a reader might find it during a write. The
// answer must still be "0" from the last configuration that could be parsed: falling back to the
// defaults would give "Permission denied".
TEST_F(DeviceShellTest, KeepsTheLastGoodConfigurationWhileItIsBeingWritten) {
  configure({{"rooted", true}});
  EXPECT_EQ(run("su -c 'id -u'").out, "0\n");
  { std::ofstream(state_->dir() / "config.json") << "{\"rooted\": fal"; }
  EXPECT_EQ(run("su -c 'id -u'").out, "0\n");
}

}  // namespace
}  // namespace zuv::sim
