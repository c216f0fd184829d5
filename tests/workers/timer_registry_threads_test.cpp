// The registry shared by the worker thread (planner claims), the game bot's timer
// sink and the controller (castle renames), all at once. Afterwards the registry
// must be consistent and its file must hold exactly what memory holds.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "workers/autonomous_planner.hpp"
#include "workers/timer_fixture.hpp"

namespace zuv {
namespace {

using testing::timer_row;
using testing::TimerRegistryTest;

constexpr int kRounds = 40;

TEST_F(TimerRegistryTest, SnapshotsClaimsAndRenamesFromThreeThreadsStayConsistent) {
  auto registry = open();
  std::atomic<bool> bot_done{false};
  std::atomic<int> executed{0};
  std::vector<std::string> thread_errors(3);

  // The bot reports timers of two castles, some already due, some not.
  std::thread bot([&] {
    try {
      for (int round = 0; round < kRounds; ++round) {
        for (const char* castle : {"North", "South"}) {
          Json rows = Json::array();
          for (int source = 0; source < 4; ++source)
            rows.push_back(timer_row("s" + std::to_string(source), (source + round) % 3 - 1 + 0.5));
          registry->replace_task_events(castle, round % 2 ? "city_shield" : "gather", rows);
        }
      }
    } catch (const std::exception& error) {
      thread_errors[0] = error.what();
    }
    bot_done = true;
  });

  // The controller renames a castle back and forth while the others work.
  std::thread controller([&] {
    try {
      for (int round = 0; round < kRounds; ++round)
        registry->rename_target(round % 2 ? "north castle" : "North",
                                round % 2 ? "North" : "north castle");
    } catch (const std::exception& error) {
      thread_errors[1] = error.what();
    }
  });

  // The worker dispatches whatever is due; every third run fails, every fifth defers.
  std::thread worker([&] {
    try {
      AutonomousPlannerOptions options;
      options.autonomous_enabled = [] { return true; };
      options.interval_minutes = [] { return Json(30); };
      options.clock = [&] { return registry->now() + 10.0; };
      AutonomousPlanner planner(
          *registry,
          [&](const ScheduledEvent& event) -> Json {
            const int n = ++executed;
            (void)registry->events();  // reads while the claim is held
            if (n % 3 == 0) throw RuntimeError("run failed for " + event.source_id);
            if (n % 5 == 0) return "PACKET_UNAVAILABLE";
            return "done";
          },
          [] {}, std::move(options));
      registry->set_phase("WAITING");
      while (!bot_done) {
        try {
          planner.dispatch_ready();
          planner.dispatch_due_p0();
        } catch (const RuntimeError&) {
          // An executor's failure: the event is uncertain now; go on.
        }
      }
    } catch (const std::exception& error) {
      thread_errors[2] = error.what();
    }
  });

  bot.join();
  controller.join();
  worker.join();
  for (const std::string& error : thread_errors)
    EXPECT_EQ(error, "");
  EXPECT_GT(executed.load(), 0);

  // Every claim ended: the worker's phase is back and nothing is left claimed.
  EXPECT_EQ(registry->phase(), "WAITING");
  EXPECT_EQ(registry->current_event(), std::nullopt);
  EXPECT_EQ(registry->resume_phase(), "WAITING");

  const std::vector<ScheduledEvent> events = registry->events();
  std::set<std::string> keys;
  std::set<std::int64_t> sequences;
  for (const ScheduledEvent& event : events) {
    EXPECT_NE(event.status, EventStatus::kProcessing);
    EXPECT_EQ(event.key, event_key(target_key(event.target), event.task_id, event.source_id));
    EXPECT_TRUE(keys.insert(event.key).second) << event.key;
    EXPECT_TRUE(sequences.insert(event.sequence).second) << "sequence given out twice";
    EXPECT_LT(event.sequence, registry->next_sequence());
  }
  // The last save wrote what memory holds.
  auto reread = open();
  EXPECT_EQ(reread->events(), events);
  EXPECT_EQ(reread->next_sequence(), registry->next_sequence());
}

}  // namespace
}  // namespace zuv
