// Two streams of a real controller on a simulated LDPlayer with the stand-in game
// modules, from start to stop: stream 0 is bound to LDPlayer 1 and stream 1 to
// LDPlayer 0, so every piece of work must land on the instance of its binding. Each
// stream takes its Android turn, opens the official game on its own instance, plays
// a pass round over its two castles, publishes timers that the scheduler dispatches
// later, and is paused, resumed and stopped; afterwards nothing of the run is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/run_control.hpp"
#include "modules/game_bot.hpp"
#include "modules/module_registry.hpp"
#include "modules/standin_script.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_record.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "support/thread_count.hpp"
#include "support/wait_until.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"
#include "workers/integration/standin_streams.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;
using zuv::testing::wait_until;
using zuv::testing::write_json;

constexpr const char* kWaiting = "AUTONOMOUS · WAITING";
constexpr const char* kGameActivity = "com.camelgames.superking/.MainActivity";

// Every file and folder below `root`, relative to it, sorted.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    found.insert(fs::relative(entry.path(), root).string());
  return found;
}

class StreamWorkersEndToEnd : public StandInStreamsTest {
 protected:
  void SetUp() override {
    StandInStreamsTest::SetUp();
    write_json(settings_path(), settings_payload());
    write_json(settings_path().parent_path() / "gmail-castle-accounts.json",
               json_loads(R"j({"version": 2, "emulators": {
                   "0": [{"email": "a@x.com", "castles": ["A1", "A2"]}],
                   "1": [{"email": "b@x.com", "castles": ["B1", "B2"]}]}})j"));
    // Observed game clients (no packet sessions); every castle publishes a research
    // timer that falls due a second later, again after each run of it.
    const Json timer = {
        {"research", Json::array({{{"source_id", "r1"}, {"remaining_seconds", 1}}})}};
    script_.write(
        {{"bootstrap", {{"sessions", false}}},
         {"bot", {{"timers", {{"A1", timer}, {"A2", timer}, {"B1", timer}, {"B2", timer}}}}}});
    // Child processes share one null device, opened at the first start and kept; a
    // sanitizer's runtime starts a thread of its own at the first thread start.
    { const platform::ChildProcess warm({"true"}); }
    threads_before_ = zuv::testing::settled_thread_count();
    descriptors_before_ = platform::open_descriptor_count();
    children_before_ = platform::child_process_count();
  }

  static Json settings_payload() {
    Json global = Settings().to_dict();
    global["autonomous_enabled"] = true;
    global["research_enabled"] = true;
    return {{"schema_version", 35},
            {"global", global},
            {"overrides", Json::object()},
            {"last_selected_index", 0},
            {"streams",
             {{"next_index", 2},
              {"bindings", {{"0", 1}, {"1", 0}}},
              {"names", {{"0", "Alpha"}, {"1", "Beta"}}}}}};
  }

  void make_controller() {
    StandInStreamsTest::make_controller([this](BotArguments arguments) {
      // The Android session stops the instance after the login; the official game
      // runs in the user's LDPlayer, which is up again by the time the bot plays.
      const int ld_index = static_cast<int>(arguments.emulator.value());
      EXPECT_EQ(console({"launch", "--index", std::to_string(ld_index)}).status, 0);
      EXPECT_TRUE(wait_for_device(ld_index));
      return default_bot_factory(process_modules(), std::move(arguments));
    });
  }

  bool wait_for_device(int index) const {
    const std::string wanted = device_serial(index) + "\tdevice";
    return wait_until([&] {
      for (const auto& line : devices())
        if (line == wanted) return true;
      return false;
    });
  }

  // The stream's events of `kind`, the waiting statuses without their due time.
  std::vector<std::string> of(std::int64_t stream, const std::string& kind) const {
    std::vector<std::string> found = StandInStreamsTest::of(stream, kind);
    for (std::string& text : found)
      if (text.starts_with(kWaiting)) text = kWaiting;
    return found;
  }
  std::size_t count_of(std::int64_t stream, const std::string& status) const {
    const auto statuses = of(stream, "status");
    return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), status));
  }
  // The device and the console append to it while the streams run.
  std::vector<std::string> app_log(int index) const {
    return read_whole_lines(ld().device_dir(index) / "app.log");
  }

  // Whether the stream's worker stands at a checkpoint, held by its pause.
  bool held(std::int64_t stream) const {
    return controller_->_worker_record(stream)->control->held();
  }

  std::int64_t threads_before_ = 0;
  std::int64_t descriptors_before_ = 0;
  std::int64_t children_before_ = 0;
};

TEST_F(StreamWorkersEndToEnd, TwoCrossBoundStreamsRunPauseResumeAndStopLeavingNothingBehind) {
  make_controller();
  const std::vector<std::string> game_work = {"am start -n " + std::string(kGameActivity),
                                              "killapp com.camelgames.superking"};

  // Stream 0 alone first, so that its game work can only be its own: LDPlayer 1 only.
  ASSERT_TRUE(controller_->start(0));
  ASSERT_TRUE(wait_until([&] { return count_of(0, kWaiting) >= 1; })) << trail(0);
  EXPECT_EQ(app_log(1), game_work);
  EXPECT_TRUE(app_log(0).empty());

  ASSERT_TRUE(controller_->start(1));
  ASSERT_TRUE(wait_until([&] { return count_of(1, kWaiting) >= 1; })) << trail(1);
  EXPECT_EQ(app_log(0), game_work);
  EXPECT_EQ(app_log(1), game_work);

  // The bootstrap of each stream worked on its bound LDPlayer, with its own castles.
  const auto bootstraps = script_.calls_at("bootstrap.bootstrap_accounts");
  ASSERT_EQ(bootstraps.size(), 2U);
  EXPECT_EQ(bootstraps[0]["args"][1], json_loads(R"(["emulator", 1])"));
  EXPECT_EQ(bootstraps[0]["args"][3][1][0]["castle"], "A1");
  EXPECT_EQ(bootstraps[1]["args"][1], json_loads(R"(["emulator", 0])"));
  EXPECT_EQ(bootstraps[1]["args"][3][1][0]["castle"], "B1");
  const auto sessions = script_.calls_at("bootstrap.android_session");
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions[0]["args"][1], json_loads(R"(["ldplayer_index", 1])"));
  EXPECT_EQ(sessions[1]["args"][1], json_loads(R"(["ldplayer_index", 0])"));

  // Timers published by the passes are dispatched later, for both streams at once.
  ASSERT_TRUE(wait_until([&] { return count_of(0, kWaiting) >= 3 && count_of(1, kWaiting) >= 3; }))
      << trail(0) << "\n"
      << trail(1);
  EXPECT_GE(script_.calls_at("tasks.run_due_module:research").size(), 4U);

  // A pause holds the timer work at its next safe boundary.
  EXPECT_TRUE(controller_->toggle_pause(0));
  EXPECT_TRUE(controller_->toggle_pause(1));
  // The work in flight ends and each worker stands at its next safe boundary.
  ASSERT_TRUE(wait_until([&] { return held(0) && held(1); })) << trail(0) << "\n" << trail(1);
  const std::size_t runs_paused = script_.calls_at("tasks.run_due_module:research").size();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // three due times pass
  EXPECT_EQ(script_.calls_at("tasks.run_due_module:research").size(), runs_paused);
  EXPECT_TRUE(controller_->worker_snapshot(0).paused);

  EXPECT_TRUE(controller_->resume(0));
  EXPECT_TRUE(controller_->resume(1));
  ASSERT_TRUE(wait_until(
      [&] { return script_.calls_at("tasks.run_due_module:research").size() >= runs_paused + 2; }));

  EXPECT_TRUE(controller_->stop(0));
  EXPECT_TRUE(controller_->stop(1));
  join(0);
  join(1);

  for (const std::int64_t stream : {0, 1}) {
    SCOPED_TRACE(trail(stream));
    const std::string castles = stream == 0 ? "A" : "B";
    // The statuses of the whole run, repeated waits folded into one.
    std::vector<std::string> statuses;
    for (const std::string& status : of(stream, "status")) {
      if (statuses.empty() || statuses.back() != status || status != kWaiting)
        statuses.push_back(status);
    }
    const std::vector<std::string> start = {"RUNNING",
                                            "RUNNING",
                                            "PREPARING · root and local ADB",
                                            "CONNECTING · verifying LDPlayer ADB",
                                            "RUNNING",
                                            "CONNECTING - current Zuv castle",
                                            "RUNNING · castle 1/2",
                                            "RUNNING · castle 2/2",
                                            kWaiting};
    ASSERT_GE(statuses.size(), start.size() + 4);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + start.size()), start);
    // From the pause on, the commands' statuses and the final one in order; the timer
    // work may show its next wait in between (also once after Stop, before it sees it).
    const auto paused = std::find(statuses.begin(), statuses.end(), "PAUSED · safe boundary");
    std::vector<std::string> commands;
    std::copy_if(paused, statuses.end(), std::back_inserter(commands),
                 [](const std::string& status) { return status != kWaiting; });
    EXPECT_EQ(commands, (std::vector<std::string>{"PAUSED · safe boundary", "RUNNING",
                                                  "STOPPING · safe boundary", "STOPPED · IDLE"}));
    EXPECT_EQ(statuses.back(), "STOPPED · IDLE");
    const auto all = events_.events();
    std::vector<WorkerEvent> own;
    for (const WorkerEvent& event : all)
      if (event.index == stream) own.push_back(event);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), (WorkerEvent{stream, "finished", std::string()}));
    const auto logs = of(stream, "log");
    for (const std::string& castle : {castles + "1", castles + "2"})
      EXPECT_NE(std::find(logs.begin(), logs.end(), "Stand-in pass on " + castle), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Official Zuv client closed for packet work"),
              logs.end());
    EXPECT_FALSE(controller_->worker_snapshot(stream).active);
  }
  // A stream's instance work names its bound LDPlayer only, and its timers went to
  // its own timer file.
  for (const auto& [stream, bound] : {std::pair<std::int64_t, std::string>{0, "1"}, {1, "0"}}) {
    const auto logs = of(stream, "log");
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "Starting LDPlayer " + bound + " for Zuv / Google authorization"),
              logs.end());
    for (const std::string& line : logs) {
      if (line.starts_with("LDPlayer ") && line.find(':') != std::string::npos) {
        EXPECT_TRUE(line.starts_with("LDPlayer " + bound + ":")) << stream << ": " << line;
      }
    }
    const std::string timers = read_file(settings_path().parent_path() / "autonomous" /
                                         ("stream-" + std::to_string(stream) + ".json"));
    EXPECT_NE(timers.find(stream == 0 ? "a@x.com" : "b@x.com"), std::string::npos);
    EXPECT_EQ(timers.find(stream == 0 ? "b@x.com" : "a@x.com"), std::string::npos);
  }

  // Nothing of the run stays: threads, descriptors, files in the temporary folder
  // beyond the lock folder's lock files, and no game left running.
  controller_.reset();
  EXPECT_TRUE(zuv::testing::thread_count_comes_to(threads_before_));
  EXPECT_EQ(platform::open_descriptor_count(), descriptors_before_);
  EXPECT_EQ(platform::child_process_count(), children_before_);
  // The temporary folder holds the user's own folder, its lock folder and the lock
  // files only, none of them still locked.
  const std::string own = zuv::testing::user_temp_in("").string();
  const std::string locks = own + "/zuv-bot-locks";
  for (const std::string& entry : tree(root_ / "tmp")) {
    const fs::path path = root_ / "tmp" / entry;
    if (fs::is_directory(path)) {
      EXPECT_TRUE(entry == own || entry == locks) << entry;
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << entry;
      continue;
    }
    EXPECT_TRUE(entry.starts_with(locks + "/") && entry.ends_with(".lock")) << entry;
    platform::LockFile lock(path);
    EXPECT_NO_THROW(lock.try_lock(false)) << entry;
  }
  for (const int index : {0, 1})
    EXPECT_EQ(ld().device_config(index)["running_packages"], Json::array());
}

}  // namespace
}  // namespace zuv::sim::testing
