// Stop while a stream's Android session stops its LDPlayer instance after a
// successful login, on a simulated LDPlayer with the stand-in game modules: the
// console's quit never returns, so the lifecycle helper ends only when Stop reaches
// it through its cancel file, and the run ends as stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "settings/settings_record.hpp"
#include "support/wait_until.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"
#include "workers/integration/standin_streams.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;
using zuv::testing::wait_until;
using zuv::testing::write_json;

class StreamStopOnStandIns : public StandInStreamsTest {
 protected:
  void SetUp() override {
    StandInStreamsTest::SetUp();
    Json global = Settings().to_dict();
    const Json settings = {
        {"schema_version", 35},
        {"global", global},
        {"overrides", Json::object()},
        {"last_selected_index", 0},
        {"streams", {{"next_index", 1}, {"bindings", {{"0", 1}}}, {"names", {{"0", "Alpha"}}}}}};
    write_json(settings_path(), settings);
    write_json(settings_path().parent_path() / "gmail-castle-accounts.json",
               json_loads(R"j({"version": 2, "emulators": {
                   "0": [{"email": "a@x.com", "castles": ["A1"]}]}})j"));
    script_.write({{"bootstrap", {{"sessions", true}}}});
  }

  // From now on a stop of an instance hangs in the lifecycle helper as a console quit
  // that never returns does: after its first log line the helper waits for its cancel
  // file (or, with `ignore_cancel`, only for this process to end), then gives up. Every
  // other request runs the stand-in itself.
  void hang_instance_stops(bool ignore_cancel = false) const {
    const fs::path powershell = install_.powershell();
    const fs::path real = powershell.parent_path() / "powershell-stand-in.exe";
    fs::rename(powershell, real);
    zuv::testing::put_file(
        powershell,
        "#!/bin/sh\n"
        "case \" $* \" in *\" -StopInstance \"*) ;; *) exec '" +
            real.string() +
            "' \"$@\" ;; esac\n"
            "cancel=; log=; previous=\n"
            "for argument; do\n"
            "  [ \"$previous\" = -CancelPath ] && cancel=$argument\n"
            "  [ \"$previous\" = -LogPath ] && log=$argument\n"
            "  previous=$argument\n"
            "done\n"
            "printf 'Dispatching LDPlayer quit: index=1\\r\\n' >> \"$log\"\n"
            ": > '" +
            stop_started().string() +
            "'\n"
            "owner=$PPID\n" +
            std::string(ignore_cancel ? "cancel=/nonexistent/cancel\n" : "") +
            "while [ ! -e \"$cancel\" ] && kill -0 \"$owner\" 2>/dev/null; do sleep 0.02; done\n"
            "printf 'Cancelled: the cancel file appeared\\r\\n' >> \"$log\"\n"
            "exit 1\n");
    fs::permissions(powershell, fs::perms::owner_all);
  }
  fs::path stop_started() const { return root_ / "instance-stop-started"; }
};

TEST_F(StreamStopOnStandIns, StopDuringTheInstanceStopAfterTheLoginEndsTheRunAsStopped) {
  hang_instance_stops();
  make_controller();
  ASSERT_TRUE(controller_->start(0));
  // The login went through; the instance's stop hangs.
  ASSERT_TRUE(wait_until([&] { return fs::exists(stop_started()); })) << trail(0);
  EXPECT_EQ(script_.calls_at("bootstrap.android_session").size(), 1U);

  EXPECT_TRUE(controller_->stop(0));
  join(0);

  SCOPED_TRACE(trail(0));
  const auto statuses = of(0, "status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "STOPPED · IDLE");
  const auto logs = of(0, "log");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "LDPlayer 1: lifecycle cancelled"), logs.end());
  for (const std::string& line : logs) {
    EXPECT_FALSE(line.starts_with("ERROR")) << line;
    EXPECT_NE(line, "LDPlayer stopped after Zuv / Google authorization");
  }
  EXPECT_EQ(events_.events().back(), (WorkerEvent{0, "finished", std::string()}));
  EXPECT_EQ(controller_->worker_snapshot(0).error, std::nullopt);
  // Stop reached the helper through its cancel file, which is gone with the call.
  for (const auto& entry : fs::directory_iterator(root_ / "tmp"))
    EXPECT_NE(entry.path().extension(), ".cancel") << entry.path();
}

// The helper never heeds its cancel file: the runner ends it at the end of the 20 s
// stop grace (real time), and the run still ends as stopped, its log naming the
// instance left running.
TEST_F(StreamStopOnStandIns, AnInstanceStopThatOutlivesTheStopGraceEndsTheRunAsStopped) {
  hang_instance_stops(true);
  make_controller();
  ASSERT_TRUE(controller_->start(0));
  ASSERT_TRUE(wait_until([&] { return fs::exists(stop_started()); })) << trail(0);

  EXPECT_TRUE(controller_->stop(0));
  join(0);

  SCOPED_TRACE(trail(0));
  const auto statuses = of(0, "status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "STOPPED · IDLE");
  const auto logs = of(0, "log");
  const auto cut = std::find_if(logs.begin(), logs.end(), [](const std::string& line) {
    return line.starts_with(
               "The stop of LDPlayer 1 was cut at the end of the 20 s stop grace, in "
               "the command ") &&
           line.ends_with("; LDPlayer 1 is left running");
  });
  EXPECT_NE(cut, logs.end());
  for (const std::string& line : logs) {
    EXPECT_FALSE(line.starts_with("ERROR")) << line;
    EXPECT_NE(line, "LDPlayer stopped after Zuv / Google authorization");
  }
  EXPECT_EQ(controller_->worker_snapshot(0).error, std::nullopt);
}

}  // namespace
}  // namespace zuv::sim::testing
