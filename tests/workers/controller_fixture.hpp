// A controller in a private data folder: the settings file, an event sink that
// records, a scripted LDPlayer console found through ZUV_LDCONSOLE, and worker
// bodies the test holds and releases.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "core/scoped_temp_dir.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"
#include "shared_files.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"

namespace zuv::testing {

namespace fs = std::filesystem;

// Writes the file, creating its folder first; replaced in one step, so that a scripted
// tool running meanwhile reads the old content or the new one.
inline void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  sim::write_file_atomic(path, text);
}

// One LDPlayer instance as the console lists it ("legacy7": index, name, two
// window handles, the running flag, two process ids; a running one has them all).
inline std::shared_ptr<const LDInstance> ld_instance(int index, const std::string& name,
                                                     bool running) {
  const std::string line =
      std::to_string(index) + "," + name + (running ? ",10,20,1,300,400" : ",0,0,0,-1,-1");
  return std::make_shared<const LDInstance>(parse_list2(line).at(0));
}

// The events the controller handed over, in the order they arrived.
class RecordingSink {
 public:
  EventSink sink() {
    return [this](std::int64_t index, const std::string& kind, const WorkerMessage& message) {
      const std::lock_guard guard(mutex_);
      events_.push_back(WorkerEvent{index, kind, message});
    };
  }
  std::vector<WorkerEvent> events() const {
    const std::lock_guard guard(mutex_);
    return events_;
  }
  void clear() {
    const std::lock_guard guard(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<WorkerEvent> events_;
};

// An LDPlayer console that logs each call, answers "list2" with the file "list"
// (or fails with exit status 1 when "fail" exists) and, while the file "hold"
// exists, waits before answering.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(const fs::path& folder) : dir_(folder) {
    fs::create_directories(dir_);
    put_file(program(),
             "#!/bin/sh\n"
             "d='" +
                 dir_.string() +
                 "'\n"
                 "printf '%s\\n' \"$*\" >> \"$d/log\"\n"
                 "while [ -e \"$d/hold\" ]; do sleep 0.01; done\n"
                 "if [ -e \"$d/fail\" ]; then echo 'console broke' >&2; exit 1; fi\n"
                 "cat \"$d/list\"\n");
    fs::permissions(program(), fs::perms::owner_all);
    put_file(adb(), "#!/bin/sh\nexit 0\n");
    fs::permissions(adb(), fs::perms::owner_all);
    list("");
  }
  fs::path program() const { return dir_ / "ldconsole.exe"; }
  fs::path adb() const { return dir_ / "adb.exe"; }
  void list(const std::string& rows) const { put_file(dir_ / "list", rows); }
  void fail(bool failing) const {
    if (failing) {
      put_file(dir_ / "fail", "");
    } else {
      fs::remove(dir_ / "fail");
    }
  }
  void hold() const { put_file(dir_ / "hold", ""); }
  void release() const { fs::remove(dir_ / "hold"); }
  // The calls logged so far; one whose line is still being written is not counted.
  std::size_t calls() const { return sim::read_whole_lines(dir_ / "log").size(); }
  // Waits (up to ten seconds) until the console has been called `n` times.
  bool wait_for_calls(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  fs::path dir_;
};

// A controller in stream mode whose instance listings ask `console`, over the settings
// file of the data folder that LOCALAPPDATA names.
inline std::shared_ptr<MultiEmulatorController> listing_controller(const ScriptedConsole& console) {
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  options.runner = std::make_shared<Runner>();
  options.ld = std::make_shared<LDConsoleClient>(console.program(), options.runner);
  return std::make_shared<MultiEmulatorController>(
      std::shared_ptr<SettingsStore>(SettingsStore::load()), std::move(options));
}

// A worker body that waits until the test releases it and tells when it began.
class HeldBody {
 public:
  WorkerRun run(std::function<void(const WorkerRecordPtr&)> inside = nullptr) {
    return [this, inside = std::move(inside)](const WorkerRecordPtr& record) {
      started_.set_value();
      released_.wait();
      if (inside) inside(record);
    };
  }
  void wait_started() { started_.get_future().wait(); }
  void release() { release_.set_value(); }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class ControllerTest : public ::testing::Test {
 protected:
  // The settings store of the private data folder (no file yet).
  std::shared_ptr<SettingsStore> store() {
    return std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file));
  }
  // A controller over `store` (default: store()) whose tool discovery fails.
  std::unique_ptr<MultiEmulatorController> make(bool stream_mode = true,
                                                std::shared_ptr<SettingsStore> settings = nullptr,
                                                MultiEmulatorController::Options options = {}) {
    options.stream_mode = stream_mode;
    if (!options.event_sink) options.event_sink = events.sink();
    return std::make_unique<MultiEmulatorController>(settings ? settings : store(),
                                                     std::move(options));
  }
  // From now on tool discovery finds the scripted console and its adb.
  void find_console() {
    console_env.emplace("ZUV_LDCONSOLE", console.program().string());
    adb_env.emplace("ZUV_ADB", console.adb().string());
  }
  // Joins the thread of the stream's current record.
  static void join(MultiEmulatorController& controller, std::int64_t index) {
    const auto thread =
        controller._locked([&] { return controller._worker_record(index)->thread; });
    thread->join();
  }
  std::optional<Json> stored_table() const {
    if (!fs::exists(settings_file)) return std::nullopt;
    const Json file = json_loads(slurp(settings_file));
    if (!file.contains("streams")) return std::nullopt;
    return file.at("streams");
  }

  TempDir tmp;
  ScopedEnv local_app_data{"LOCALAPPDATA", tmp.path().string()};
  fs::path settings_file = tmp.path() / "ZuvBot" / "vezer31-settings.json";
  ScriptedConsole console{tmp.path() / "LDPlayer"};
  std::optional<ScopedEnv> console_env{std::in_place, "ZUV_LDCONSOLE",
                                       (tmp.path() / "nowhere" / "ldconsole.exe").string()};
  std::optional<ScopedEnv> adb_env{std::in_place, "ZUV_ADB", std::nullopt};
  RecordingSink events;
};

}  // namespace zuv::testing
