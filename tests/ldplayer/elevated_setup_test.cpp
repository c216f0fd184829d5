#include "ldplayer/elevated_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "core/scoped_temp_dir.hpp"

namespace zuv {
namespace {

using testing::ManualClock;

// An elevated process whose waits move the manual clock; `ends_after` waits end it.
struct FakeElevated {
  ManualClock clock{false};
  std::optional<int> ends_after;  // none: never ends by itself
  std::int64_t exit = 0;
  std::function<void(int)> on_wait;  // called with the wait's number, from 1
  std::vector<std::uint32_t> waits;
  std::vector<std::uint32_t> terminated;
  std::vector<std::string> started;  // file, parameters, directory
  bool released = false;

  class Process : public platform::ElevatedProcess {
   public:
    explicit Process(FakeElevated& fake) : fake_(fake) {}
    ~Process() override { fake_.released = true; }
    bool wait(std::uint32_t milliseconds) override {
      fake_.waits.push_back(milliseconds);
      const int n = static_cast<int>(fake_.waits.size());
      if (fake_.on_wait) fake_.on_wait(n);
      if (!fake_.terminated.empty()) return true;
      if (fake_.ends_after && n >= *fake_.ends_after) return true;
      fake_.clock.advance(milliseconds / 1000.0);
      return false;
    }
    void terminate(std::uint32_t exit_code) noexcept override {
      fake_.terminated.push_back(exit_code);
    }
    std::uint32_t exit_code() override { return static_cast<std::uint32_t>(fake_.exit); }

   private:
    FakeElevated& fake_;
  };

  ElevationHooks hooks() {
    ElevationHooks h;
    h.clock = &clock;
    h.start = [this](const std::string& file, const std::string& parameters,
                     const std::string& directory) {
      started = {file, parameters, directory};
      return std::make_unique<Process>(*this);
    };
    return h;
  }
};

// Milliseconds waited in slices, without the final wait after terminating.
double sliced_ms(const std::vector<std::uint32_t>& waits) {
  double total = 0;
  for (std::size_t i = 0; i + 1 < waits.size(); ++i)
    total += waits[i];
  return total;
}

namespace fs = std::filesystem;

// A rerun of the shipped helper script, copied into a folder whose name needs quoting.
const testing::ScopedTempDir& scripts_dir() {
  static const testing::ScopedTempDir dir;
  return dir;
}

const std::vector<std::string>& helper_command() {
  static const std::vector<std::string> command = [] {
    const fs::path script = scripts_dir() / "Program Files" / "zuv" / "configure-ldplayer.ps1";
    fs::create_directories(script.parent_path());
    fs::copy_file(fs::path(ZUV_SOURCE_DIR) / "assets" / "configure-ldplayer.ps1", script);
    return std::vector<std::string>{"C:\\Windows\\System32\\powershell.exe", "-File",
                                    script.string()};
  }();
  return command;
}

TEST(JoinCommandLineTest, CRuntimeQuoting) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"a", "b"}, "a b"},          {{""}, "\"\""},
      {{"a", "", "b"}, "a \"\" b"}, {{"C:\\My Dir\\"}, "\"C:\\My Dir\\\\\""},
      {{"C:\\dir\\"}, "C:\\dir\\"}, {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"a\\\"b"}, "a\\\\\\\"b"},   {{"tab\there"}, "\"tab\there\""},
      {{"a\\b\\c"}, "a\\b\\c"},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(join_command_line(args), expected) << expected;
}

TEST(RunElevatedTest, ThisSystemDeclinesApproval) {
  try {
    (void)_run_elevated(helper_command(), [] {});
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Windows administrator approval was cancelled");
  }
}

TEST(RunElevatedTest, StartsTheCommandAndReturnsItsExitCode) {
  FakeElevated fake;
  fake.ends_after = 3;
  fake.exit = -1;
  EXPECT_EQ(_run_elevated(
                helper_command(), [] {}, fake.hooks()),
            4294967295u);
  EXPECT_EQ(fake.started,
            (std::vector<std::string>{helper_command()[0], "-File \"" + helper_command()[2] + "\"",
                                      "C:\\Windows\\System32"}));
  EXPECT_EQ(fake.waits, (std::vector<std::uint32_t>{100, 100, 100}));
  EXPECT_TRUE(fake.terminated.empty());
  EXPECT_TRUE(fake.released);
}

TEST(RunElevatedTest, OnlyTheShippedHelperScriptIsElevated) {
  const fs::path changed = scripts_dir() / "changed.ps1";
  fs::copy_file(helper_command()[2], changed);
  std::ofstream(changed, std::ios::app) << "Start-Process calc.exe\r\n";
  const std::string exe = helper_command()[0];
  const struct {
    std::string name;
    std::vector<std::string> command;
    std::string error;
  } cases[] = {
      {"changed",
       {exe, "-File", changed.string()},
       "Elevated LDPlayer setup refused: the lifecycle helper script " + changed.string() +
           " differs from the one shipped with this program; reinstall the program"},
      {"missing",
       {exe, "-file", (scripts_dir() / "none.ps1").string()},
       "Elevated LDPlayer setup refused: the lifecycle helper script cannot be read ([Errno 2] "
       "No such file or directory: '" +
           (scripts_dir() / "none.ps1").string() + "')"},
      {"no script",
       {exe, "-Command", "Start-Process calc.exe"},
       "Elevated LDPlayer setup refused: no lifecycle helper script to check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeElevated fake;
    fake.ends_after = 1;
    try {
      (void)_run_elevated(
          c.command, [] {}, fake.hooks());
      ADD_FAILURE() << "elevated";
    } catch (const ZuvError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    EXPECT_TRUE(fake.started.empty());
  }
}

TEST(RunElevatedTest, StopBeforeTheStartShowsNoPrompt) {
  FakeElevated fake;
  RunControl control;
  control.set_stopped();
  const auto budget = command_budget(std::nullopt, &control);
  EXPECT_THROW((void)_run_elevated(
                   helper_command(), [] {}, fake.hooks()),
               StopRequested);
  EXPECT_TRUE(fake.started.empty());
}

// Inside a stop grace a Stop before the start still lets the helper run, without the
// control, for what is left of the grace; the grace's end ends it as stopped.
TEST(RunElevatedTest, InsideAStopGraceTheHelperRunsForWhatIsLeftOfTheGrace) {
  FakeElevated fake;
  RunControl control;
  const auto budget = command_budget(std::nullopt, &control);
  const auto grace = stop_grace_budget(fake.clock);
  control.set_stopped();
  int stops = 0;
  try {
    (void)_run_elevated(
        helper_command(), [&] { ++stops; }, fake.hooks());
    ADD_FAILURE() << "no error";
  } catch (const StopGraceEnded& stopped) {
    EXPECT_EQ(stopped.during(), "the elevated LDPlayer setup");
  }
  EXPECT_EQ(fake.started.size(), 3u);
  EXPECT_EQ(stops, 0);  // started after the Stop: not told of it
  EXPECT_NEAR(sliced_ms(fake.waits), 20000.0, 1.0);
  EXPECT_EQ(fake.terminated, (std::vector<std::uint32_t>{1}));
}

TEST(RunElevatedTest, DeadlinesAndSlices) {
  // Without a budget: 360 s in 100 ms slices, then terminated with exit code 1.
  {
    FakeElevated fake;
    try {
      (void)_run_elevated(
          helper_command(), [] {}, fake.hooks());
      FAIL() << "no error";
    } catch (const TimeoutError& error) {
      EXPECT_STREQ(error.what(), "Elevated LDPlayer setup timed out");
    }
    // 360 s of slices (a 1 ms remainder may be left by rounding), then the 5 s wait.
    EXPECT_NEAR(sliced_ms(fake.waits), 360000.0, 1.0);
    EXPECT_EQ(fake.waits.back(), 5000u);
    EXPECT_EQ(fake.terminated, (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(fake.released);
  }
  // A spent budget still shows the prompt; the process is then terminated at once.
  {
    FakeElevated fake;
    const auto budget = command_budget(fake.clock.monotonic() - 1, nullptr, fake.clock);
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [] {}, fake.hooks()),
                 TimeoutError);
    EXPECT_EQ(fake.started.size(), 3u);
    EXPECT_EQ(fake.waits, (std::vector<std::uint32_t>{5000}));
    EXPECT_EQ(fake.terminated, (std::vector<std::uint32_t>{1}));
  }
  // The last slice is cut to the time left, and never below 1 ms.
  {
    FakeElevated fake;
    const auto budget = command_budget(fake.clock.monotonic() + 0.2505, nullptr, fake.clock);
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [] {}, fake.hooks()),
                 TimeoutError);
    EXPECT_EQ(fake.waits, (std::vector<std::uint32_t>{100, 100, 50, 1, 5000}));
  }
  {
    FakeElevated fake;
    const auto budget = command_budget(fake.clock.monotonic() + 0.0004, nullptr, fake.clock);
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [] {}, fake.hooks()),
                 TimeoutError);
    EXPECT_EQ(fake.waits.front(), 1u);
  }
}

TEST(RunElevatedTest, StopGivesTheScriptTwentySeconds) {
  // Ends by itself within the grace: not terminated, on_stop called once, Stop wins.
  {
    FakeElevated fake;
    RunControl control;
    const auto budget = command_budget(std::nullopt, &control);
    fake.on_wait = [&](int n) {
      if (n == 2) control.set_stopped();
    };
    fake.ends_after = 50;
    int stops = 0;
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [&] { ++stops; }, fake.hooks()),
                 StopRequested);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(fake.terminated.empty());
  }
  // Never ends: terminated 20 s after Stop was seen, still StopRequested.
  {
    FakeElevated fake;
    RunControl control;
    const auto budget = command_budget(std::nullopt, &control);
    fake.on_wait = [&](int n) {
      if (n == 2) control.set_stopped();
    };
    int stops = 0;
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [&] { ++stops; }, fake.hooks()),
                 StopGraceEnded);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(fake.terminated, (std::vector<std::uint32_t>{1}));
    EXPECT_NEAR(sliced_ms(fake.waits), 200.0 + 20000.0, 1.0);
  }
  // Stop set as the process ends, before its exit code is read.
  {
    FakeElevated fake;
    RunControl control;
    const auto budget = command_budget(std::nullopt, &control);
    fake.ends_after = 1;
    fake.on_wait = [&](int) { control.set_stopped(); };
    int stops = 0;
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [&] { ++stops; }, fake.hooks()),
                 StopRequested);
    EXPECT_EQ(stops, 0);
  }
  // The deadline test comes before the Stop test in one pass.
  {
    FakeElevated fake;
    RunControl control;
    const auto budget = command_budget(fake.clock.monotonic() + 0.1, &control, fake.clock);
    fake.on_wait = [&](int) { control.set_stopped(); };
    int stops = 0;
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [&] { ++stops; }, fake.hooks()),
                 TimeoutError);
    EXPECT_EQ(stops, 0);
  }
  // A failing on_stop passes at once; the process is released, not terminated.
  {
    FakeElevated fake;
    RunControl control;
    const auto budget = command_budget(std::nullopt, &control);
    fake.on_wait = [&](int) { control.set_stopped(); };
    EXPECT_THROW((void)_run_elevated(
                     helper_command(), [] { throw PermissionError("denied"); }, fake.hooks()),
                 PermissionError);
    EXPECT_TRUE(fake.terminated.empty());
    EXPECT_TRUE(fake.released);
  }
}

}  // namespace
}  // namespace zuv
