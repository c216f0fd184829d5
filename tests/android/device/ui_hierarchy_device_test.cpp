// ADBClient.ui_hierarchy end to end: Debian's adb on a private server port and the
// device stand-in, whose uiautomator copies a configured fixture.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "android/adb_client.hpp"
#include "android/ui_chooser.hpp"
#include "core/errors.hpp"
#include "core/runner.hpp"
#include "support/loopback.hpp"
#include "support/test_env.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::free_tcp_port;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the command through the shell and returns its standard output, or an empty string if the
// pipe can't be opened. The exit status is dropped, so a caller that needs it has the shell echo
// it.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // fread adds no terminator, so exactly n bytes are appended; the loop ends at end of file or on
  // a read error, when n is 0.
  for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The second account name holds the precomposed U+00E9; the test below looks it up in another
// spelling.
const std::string kChooser =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
    "<node text=\"\" resource-id=\"com.google.android.gms:id/list\" "
    "package=\"com.google.android.gms\" scrollable=\"true\" bounds=\"[0,300][720,900]\">"
    "<node text=\"ana@gmail.com\" resource-id=\"com.google.android.gms:id/account_name\" "
    "package=\"com.google.android.gms\" bounds=\"[100,400][700,450]\" />"
    "<node text=\"jos\u00E9@gmail.com\" resource-id=\"com.google.android.gms:id/account_name\" "
    "package=\"com.google.android.gms\" bounds=\"[100,500][700,550]\" />"
    "</node></hierarchy>";

class UiHierarchyOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(state_);
    // The mark is put in front of the file alone, so comparing the result with kChooser shows that
    // the client dropped it.
    std::ofstream(state_ / "chooser.xml", std::ios::binary) << "\xEF\xBB\xBF" << kChooser;
    configure("chooser.xml");
    for (int port = 5555; port <= 5585 && pid_ == 0; port += 2) {
      // The program's output must go to /dev/null: a device process that kept the pipe open would
      // hold shell_output in its read loop. What remains is the echoed status, "0\n" on success.
      const std::string started =
          shell_output(std::string(SIM_DEVICE_PROGRAM) + " --state '" + state_.string() +
                       "' --port " + std::to_string(port) + " >/dev/null 2>&1; echo $?");
      if (started != "0\n") continue;
      std::ifstream(state_ / "pid") >> pid_;
      serial_ = "emulator-" + std::to_string(port - 1);
    }
    ASSERT_NE(pid_, 0) << "no free emulator port";
    shell_output("adb start-server >/dev/null 2>&1");
    // Waits at least 10 seconds, 200 rounds of 50 ms. The tab and "device" after the serial make a
    // row in another state, such as offline, count as not ready.
    for (int i = 0; i < 200; ++i) {
      if (shell_output("adb devices").find(serial_ + "\tdevice") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the stand-in never came online: " << shell_output("adb devices");
  }

  void TearDown() override {
    shell_output("adb kill-server >/dev/null 2>&1");
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so pid_ can still be 0 here,
    // and kill with 0 would signal the test's own process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

  // Points uiautomator at `fixture` (relative to the state folder).
  void configure(const std::string& fixture) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the rename. Renaming within one folder replaces the old file in one step, and a reader sees
    // either the old or the new configuration.
    std::ofstream(state_ / "config.next", std::ios::binary)
        << R"({"physical_size": [720, 1280], "ui_fixture": ")" << fixture << "\"}";
    fs::rename(state_ / "config.next", state_ / "config.json");
  }

  bool device_files_empty() const {
    // A folder that doesn't exist counts as empty.
    return !fs::exists(state_ / "files") || fs::is_empty(state_ / "files");
  }

  // Declared first because the members below build their values from its path. Destruction runs in
  // reverse, so the environment is restored before the folder goes.
  TempDir tmp_;
  fs::path state_ = tmp_.path() / "device";
  // adb keeps its key under HOME and its log under TMPDIR; the lock folder too.
  ScopedEnv home_{"HOME", (tmp_.path() / "home").string()};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  ScopedEnv server_{"ANDROID_ADB_SERVER_PORT", std::to_string(free_tcp_port())};
  // Cleared together with the server address below, since either could point adb away from the
  // private port.
  ScopedEnv socket_{"ADB_SERVER_SOCKET", std::nullopt};
  ScopedEnv address_{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  pid_t pid_ = 0;
  std::string serial_;
};

TEST_F(UiHierarchyOnDevice, ReadsTheDumpAndLeavesNoFileBehind) {
  const ADBClient client("adb", std::make_shared<Runner>());
  const std::string text = client.ui_hierarchy(serial_);
  EXPECT_EQ(text, kChooser);  // the byte-order mark dropped
  EXPECT_TRUE(device_files_empty());
  const auto chooser = google_chooser_from_xml(text, {720, 1280});
  ASSERT_TRUE(chooser);
  // The query is upper case and spells the accent as a separate U+0301, yet it must match the one
  // account stored in lower case with U+00E9.
  EXPECT_EQ(chooser->matches("JOSE\u0301@gmail.com").size(), 1u);
  EXPECT_EQ(chooser->scroll_bounds, (UiBox{0, 300, 720, 900}));

  // Without the fixture the dump reports Android's error and writes nothing.
  configure("missing.xml");
  try {
    (void)client.ui_hierarchy(serial_);
    ADD_FAILURE() << "no error";
  } catch (const AndroidHierarchyError& e) {
    EXPECT_STREQ(e.what(), "ERROR: null root node returned by UiTestAutomationBridge.");
  }
  EXPECT_TRUE(device_files_empty());
}

}  // namespace
}  // namespace zuv
