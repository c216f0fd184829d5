// A simulated LDPlayer folder and SystemRoot in a temporary folder, with a private adb server
// port; every device started in it is stopped again.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_host.hpp"
#include "sim_install.hpp"
#include "sim_state.hpp"
#include "support/test_env.hpp"

namespace zuv::sim::testing {

struct Outcome {
  int status = -1;
  std::string output;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

inline std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

class SimLdPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { install_ = install_sim_ldplayer(root_, programs(), 2, false); }

  void TearDown() override {
    if (std::filesystem::exists(install_.console())) console({"quitall"});
    if (adb_started_) run({install_.adb().string(), "kill-server"});
  }

  static SimPrograms programs() {
    return {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, find_on_path("adb")};
  }

  static Outcome run(const std::vector<std::string>& argv) {
    Outcome result;
    result.status = run_program(argv, &result.output);
    return result;
  }

  Outcome console(std::vector<std::string> args) const {
    args.insert(args.begin(), install_.console().string());
    return run(args);
  }

  Outcome powershell(std::vector<std::string> args) const {
    args.insert(args.begin(), install_.powershell().string());
    return run(args);
  }

  // Starts the private adb server; TearDown stops it.
  void start_adb_server() {
    adb_started_ = true;
    std::string output;
    ASSERT_EQ(sim::start_adb_server(install_, &output), 0) << output;
  }

  // The same, for a whole program run: the server stands for the machine's, so its log
  // goes into this folder rather than the machine's temporary folder.
  void start_machine_adb_server() {
    const zuv::testing::ScopedEnv elsewhere("TMPDIR", root_.string());
    start_adb_server();
  }

  // `folder`, made with its parents.
  static std::filesystem::path made(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }

  Outcome adb(std::vector<std::string> args) const {
    args.insert(args.begin(), install_.adb().string());
    return run(args);
  }

  // The lines of `adb devices` for this folder's instances; devices of other programs on this
  // machine may be listed too.
  std::vector<std::string> devices() const {
    auto lines = lines_of(adb({"devices"}).output);
    std::vector<std::string> result;
    for (const auto& line : lines) {
      for (int index : ld().indexes()) {
        if (line.rfind(device_serial(index) + "\t", 0) == 0) result.push_back(line);
      }
    }
    return result;
  }

  // Transports appear and disappear asynchronously; the bound only keeps a broken run short.
  // A private adb server with instances 0 and 1 running and listed as devices.
  void bring_up_two_instances() {
    start_adb_server();
    ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
    ASSERT_EQ(console({"launch", "--index", "1"}).status, 0);
    ASSERT_TRUE(wait_for_devices({"emulator-5554\tdevice", "emulator-5556\tdevice"}));
  }

  bool wait_for_devices(const std::vector<std::string>& wanted) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (devices() != wanted) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      sleep_ms(50);
    }
    return true;
  }

  // A device that belongs to no instance, listening on `port`; returns its pid, 0 on failure.
  long start_foreign_device(int port) const {
    auto dir = root_ / ("foreign-" + std::to_string(port));
    std::filesystem::create_directories(dir);
    // Not captured: the daemon would hold the pipe open.
    if (run_program({SIM_DEVICE, "--state", dir.string(), "--port", std::to_string(port), "--owner",
                     owner_text(*running_process(::getpid()))},
                    nullptr, dir / "launch.log") != 0) {
      return 0;
    }
    return std::stol(read_file(dir / "pid"));
  }

  LdFolder ld() const { return LdFolder(install_.ld_folder); }

  zuv::testing::TempDir temp_;
  const std::filesystem::path root_ = temp_.path();
  // A private adb server: devices announce themselves to it, never to a developer's own.
  zuv::testing::ScopedEnv adb_port_{"ANDROID_ADB_SERVER_PORT",
                                    std::to_string(free_loopback_port())};
  SimInstall install_;
  bool adb_started_ = false;
};

}  // namespace zuv::sim::testing
