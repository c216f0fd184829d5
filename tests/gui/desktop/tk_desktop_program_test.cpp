// The desktop program as a user runs it: it opens on its own display against a
// simulated LDPlayer with two instances, settles once the LDPlayer list is shown,
// and a termination request closes it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/xvfb.hpp"
#include "platform/process.hpp"
#include "sim_install.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// Every file (not folder) below `folder`, relative.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  return files;
}

// The ids of the processes whose parent is `pid` (from /proc).
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

bool process_exists(int pid) {
  return fs::exists(fs::path("/proc") / std::to_string(pid));
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DesktopProgram, SettlesOnTwoInstancesAndClosesOnSigtermLeavingNothingBehind) {
  TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "data");
  const sim::SimInstall install = sim::install_sim_ldplayer(
      root / "sim", {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, sim::find_on_path("adb")}, 2, true);
  Xvfb display;
  const ScopedEnv env[] = {
      {"DISPLAY", display.display()},
      {"LOCALAPPDATA", (root / "data").string()},
      {"TMPDIR", (root / "tmp").string()},
      {"ZUV_LDCONSOLE", install.console().string()},
      {"ZUV_ADB", install.adb().string()},
      {"ZUV_LDPLAYER_HOME", install.ld_folder.string()},
      {"SystemRoot", install.system_root.string()},
  };
  const fs::path ready = root / "ready";

  platform::ChildProcess desktop({FEROLIN_PROGRAM, "--ready-file", ready.string()});
  std::string out;
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline &&
         !desktop.poll_exit()) {
    desktop.pump(0.1, out, err);
  }
  ASSERT_TRUE(fs::exists(ready)) << "stdout: " << out << "\nstderr: " << err;
  // X,Y,WIDTH,HEIGHT of the settled window, and its status line.
  const std::string settled = read_all(ready);
  const std::string area = settled.substr(0, settled.find('\n'));
  EXPECT_EQ(std::count(area.begin(), area.end(), ','), 3) << settled;
  EXPECT_EQ(settled.substr(area.size()), "\nEmulators detected: 2\n");
  const std::vector<int> children = children_of(desktop.pid());

  desktop.terminate();
  std::optional<int> status;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(status = desktop.poll_exit()) && std::chrono::steady_clock::now() < end) {
    desktop.pump(0.1, out, err);
  }
  ASSERT_EQ(status, 0) << "stdout: " << out << "\nstderr: " << err;
  for (const int child : children)
    EXPECT_FALSE(process_exists(child)) << child;
  EXPECT_EQ(files_below(root / "tmp"), std::vector<std::string>());
  EXPECT_EQ(err.find("zuv.gui"), std::string::npos) << err;
}

}  // namespace
}  // namespace zuv::testing
