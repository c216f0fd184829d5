/*
 * Checks how timer files are brought into line after a change of stream names or castle queues. A
 * plan compares the old and new tables and lists work per stream: set the whole file aside, or
 * prune it to the castles still queued. The plan is written to a record, and finishing carries it
 * out and removes the record. Because the record outlives a failure, a later call can complete the
 * work.
 */
#include "workers/bundle_timer_work.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::spit;

Json row(const char* source, double remaining) {
  return Json{{"source_id", source}, {"remaining_seconds", remaining}};
}

class BundleTimerWorkTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  const fs::path settings = dir / "vezer31-settings.json";

  // Makes a new registry on each call, so what a test reads after the work comes from the file and
  // not from an earlier object.
  std::unique_ptr<EventRegistry> registry(std::int64_t index) {
    EventRegistryOptions options;
    options.clock = [] { return 1000.0; };
    return std::make_unique<EventRegistry>(index, stream_timer_path(settings, index), options);
  }

  // A timer file holding research timers of the castles One and Two of a@b.co and
  // a full-pass deadline.
  void write_timers(std::int64_t index) {
    auto timers = registry(index);
    timers->replace_task_events("a@b.co / One", "research", Json::array({row("r1", 60)}));
    timers->replace_task_events("a@b.co / Two", "research", Json::array({row("r2", 90)}));
    timers->replace_task_events("a@b.co / Two", "recruit", Json::array({row("c1", 30)}));
    timers->set_next_full_pass(5000.0);
  }

  std::vector<std::string> autonomous_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "autonomous"))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before tests index them.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The argument is pasted in as raw JSON, so it must be a complete value. Streams 0 and 1 keep the
// same queue in each result.
Json queues(const char* two_castles_of_stream_2) {
  return json_loads(std::string(R"({"0": [{"email": "a@b.co", "castles": ["One", "Two"]}],
    "1": [{"email": "a@b.co", "castles": ["One", "Two"]}],
    "2": )") + two_castles_of_stream_2 +
                    "}");
}

TEST_F(BundleTimerWorkTest, PlansBySameNameIdentityAndChangedQueue) {
  for (std::int64_t index : {0, 1, 2, 3})
    write_timers(index);
  const Json current = json_loads(R"({"next_index": 6, "bindings": {"0": null, "1": null,
    "2": null, "3": null, "5": null}, "names": {"0": "Alpha", "1": "Beta", "2": "Gamma",
    "3": "Delta", "5": "Epsilon"}})");
  // 0: same name by identity, same queue; 1: another name; 2: queue changed;
  // 3: gone from the table; 5: no timer file.
  const Json committed = json_loads(R"({"next_index": 6, "bindings": {"0": null, "1": null,
    "2": null, "5": null}, "names": {"0": "ALPHA  ", "1": "Beta 2", "2": "gamma",
    "5": "Other"}})");
  const Json before = queues(R"([{"email": "a@b.co", "castles": ["One", "Two"]}])");
  const Json after = queues(R"([{"email": "a@b.co", "castles": ["One"]}])");

  // The flag means set aside, and the list names the castles to keep when pruning. Stream 2 lost
  // castle Two, so it is pruned to One. Stream 0 needs nothing, as case and trailing spaces do not
  // make a new name, and stream 5 has no file to work on.
  const std::vector<TimerFileWork> expected = {
      {1, true, {}}, {2, false, {{"a@b.co", "One"}}}, {3, true, {}}};
  EXPECT_EQ(plan_timer_work(settings, current, committed, before, after), expected);
  // Without a current table there is nothing to compare, so the plan is empty despite the changed
  // queue.
  EXPECT_TRUE(plan_timer_work(settings, nullptr, committed, before, after).empty());
}

TEST_F(BundleTimerWorkTest, SetsAsideAndPrunesKeepingOtherEvents) {
  write_timers(1);
  write_timers(2);
  const auto kept_before = registry(2)->events();
  // Stream 2 holds r1 for One and r2 and c1 for Two. The keep list is matched regardless of case,
  // so r1 stays and the other two go, along with the full-pass deadline.
  record_timer_work(settings, {{1, true, {}}, {2, false, {{"A@B.CO", "one"}}}});
  ASSERT_TRUE(fs::exists(pending_timer_work_path(settings)));

  finish_timer_work(settings);

  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings)));
  const auto names = autonomous_names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("stream-1\\.[0-9a-f]{32}\\.inactive")))
      << names[0];
  EXPECT_EQ(names[1], "stream-2.json");
  // Only castle One is still queued (by name identity): its event stays as it was.
  const auto pruned = registry(2);
  ASSERT_EQ(pruned->events().size(), 1u);
  EXPECT_EQ(pruned->events()[0], kept_before[0]);
  EXPECT_EQ(pruned->next_full_pass_at(), std::nullopt);
}

TEST_F(BundleTimerWorkTest, FailureHalfWayLeavesTheRestForTheNextCall) {
  write_timers(1);
  write_timers(2);
  write_timers(3);
  record_timer_work(settings, {{1, true, {}}, {2, true, {}}, {3, false, {}}});

  int calls = 0;
  // The first call handles stream 1 and the second throws before touching stream 2, so stream 3 is
  // not reached. The record must survive this, as it alone says what is left.
  const TimerWorkStep failing_second = [&](const fs::path& path, const TimerFileWork& item) {
    if (++calls == 2) throw OSError(EIO, "stream-2.json");
    do_timer_work(path, item);
  };
  EXPECT_THROW(finish_timer_work(settings, failing_second), OSError);
  EXPECT_TRUE(fs::exists(pending_timer_work_path(settings)));
  EXPECT_TRUE(fs::exists(stream_timer_path(settings, 2)));

  // The next call does what is left; what was done before is not done twice.
  finish_timer_work(settings);
  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings)));
  EXPECT_FALSE(fs::exists(stream_timer_path(settings, 1)));
  EXPECT_FALSE(fs::exists(stream_timer_path(settings, 2)));
  // An empty keep list removes all events but leaves the file in place.
  EXPECT_TRUE(registry(3)->events().empty());
  EXPECT_EQ(autonomous_names().size(), 3u);  // two set aside, stream 3 pruned
}

TEST_F(BundleTimerWorkTest, UnreadableRecordIsSetAsideNotActedOn) {
  write_timers(1);
  // The texts are broken JSON, a negative stream index and an unsupported version. Each is refused
  // as a whole: the record is moved away and stream 1 keeps its file, although the second text
  // asks for a set-aside.
  for (const char* text :
       {"{", R"({"version": 1, "streams": [{"index": -1, "action": "set-aside"}]})",
        R"({"version": 2, "streams": []})"}) {
    spit(pending_timer_work_path(settings), text);
    finish_timer_work(settings);
    EXPECT_FALSE(fs::exists(pending_timer_work_path(settings))) << text;
    EXPECT_TRUE(fs::exists(stream_timer_path(settings, 1))) << text;
  }
  std::size_t invalid = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    invalid += entry.path().extension() == ".invalid";
  // One file per round, so a refused record does not overwrite an earlier one.
  EXPECT_EQ(invalid, 3u);
}

TEST_F(BundleTimerWorkTest, NothingToDoWritesNoRecord) {
  record_timer_work(settings, {});
  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings)));
  finish_timer_work(settings);  // no record: nothing happens
}

}  // namespace
}  // namespace zuv
