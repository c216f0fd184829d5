// Small fake console and adb programs whose answers each test chooses, and
// ferolin-dev run against them as a user would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/loopback.hpp"
#include "support/test_env.hpp"
#include "tools/cli_run.hpp"

namespace zuv::testing {

// The console answers "help" and "list2" from files beside it; adb answers
// "version", "devices" and "connect". Both log their arguments; a "<verb>.fail"
// file makes that verb print its content on standard error and exit with status 3.
inline constexpr const char* kFakeConsole = R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/console.calls"
if [ -f "$d/$1.fail" ]; then cat "$d/$1.fail" >&2; exit 3; fi
case "$1" in
  help|list2) cat "$d/$1.txt" ;;
  *) echo "Error: unsupported"; exit 1 ;;
esac
)";

inline constexpr const char* kFakeAdb = R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/adb.calls"
if [ -f "$d/$1.fail" ]; then cat "$d/$1.fail" >&2; exit 3; fi
case "$1" in
  version) cat "$d/version.txt" ;;
  devices) cat "$d/devices.txt" ;;
  connect) echo "connected to $2" ;;
  *) exit 1 ;;
esac
)";

inline constexpr const char* kNoDevices = "List of devices attached\n\n";

class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work_);
    std::filesystem::create_directories(tools_);
    write_tool("ldconsole.exe", kFakeConsole);
    write_tool("adb.exe", kFakeAdb);
    tool_file("help.txt", "LDPlayer console 9.1.22\r\nusage: ldconsole <verb>\r\n");
    tool_file("list2.txt", "");
    tool_file("version.txt",
              "Android Debug Bridge version 1.0.41\nVersion 34.0.4-fake\nInstalled as adb\n");
    tool_file("devices.txt", kNoDevices);
    env_ = {{"PATH", "/usr/bin:/bin"},
            {"HOME", (root_ / "home").string()},
            {"LOCALAPPDATA", (root_ / "appdata").string()},
            {"TMPDIR", (root_ / "tmp").string()},
            {"ANDROID_ADB_SERVER_PORT", std::to_string(free_tcp_port())},
            {"ZUV_LDCONSOLE", console_.string()},
            {"ZUV_ADB", adb_.string()}};
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "tmp");
  }

  void write_tool(const std::string& name, const std::string& text) {
    spit(tools_ / name, text);
    std::filesystem::permissions(tools_ / name, std::filesystem::perms::owner_all);
  }
  void tool_file(const std::string& name, const std::string& text) { spit(tools_ / name, text); }

  CliRun run(const std::vector<std::string>& args) {
    return run_program_in(FEROLIN_DEV, args, env_, work_, root_ / "captures");
  }

  // The one evidence folder the run made under the data folder.
  std::filesystem::path evidence_dir() const {
    std::vector<std::filesystem::path> found;
    const std::filesystem::path diagnostics = root_ / "appdata" / "ZuvBot" / "diagnostics";
    if (std::filesystem::exists(diagnostics)) {
      for (const auto& entry : std::filesystem::directory_iterator(diagnostics))
        found.push_back(entry.path());
    }
    return found.size() == 1 ? found.front() : std::filesystem::path();
  }

  std::string calls(const std::string& tool) const { return slurp(tools_ / (tool + ".calls")); }

  TempDir temp_;
  const std::filesystem::path root_ = temp_.path();
  const std::filesystem::path tools_ = root_ / "tools";
  const std::filesystem::path work_ = root_ / "work";
  const std::filesystem::path console_ = tools_ / "ldconsole.exe";
  const std::filesystem::path adb_ = tools_ / "adb.exe";
  std::map<std::string, std::string> env_;
};

}  // namespace zuv::testing
