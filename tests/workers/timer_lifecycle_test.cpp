/*
 * Runs one registry through phase changes, nested claims, castle renames and failing saves, and
 * checks what it holds in memory and what a second registry reads back. In the claim tests,
 * replace_task_events adds timers due at the clock's time plus their remaining seconds, set_now
 * moves the clock to that time, mark_processing claims an event, and finish_event or fail_event
 * ends it. Calling open() while the member registry is alive reads the same file, so it shows what
 * was saved and not what is merely in memory.
 */
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/error_text.hpp"
#include "workers/timer_fixture.hpp"

namespace zuv {
namespace {

using testing::error_text;
using testing::timer_row;
using testing::TimerRegistryTest;

class TimerLifecycleTest : public TimerRegistryTest {
 protected:
  void SetUp() override { registry = open(); }

  // Makes every save fail until unblock_saves.
  void block_saves() {
    // The order matters: remove deletes a folder only when it is empty, so the state file goes
    // first. A plain file then takes the folder's name, which leaves a save no place to write. A
    // missing path is no error for remove, so this also works before the first save.
    std::filesystem::remove(file());
    std::filesystem::remove(file().parent_path());
    testing::spit(file().parent_path(), "in the way");
  }
  // Leaves no folder behind, so the next save has to create it again.
  void unblock_saves() { std::filesystem::remove(file().parent_path()); }

  std::unique_ptr<EventRegistry> registry;
};

// A boolean is never an index, a deadline or a whole number where a flag belongs.
static_assert(!std::is_constructible_v<EventRegistry, bool>);
// Shows that the refusal of bool is about its type: an int alone is enough to build a registry.
static_assert(std::is_constructible_v<EventRegistry, int>);
// A requires expression over a template parameter turns a refused call into false, where a plain
// call would stop the build.
template <class T>
concept ClientFlag = requires(EventRegistry& r, T value) {
  r.set_client_closed(value);
};
template <class T>
concept Deadline = requires(EventRegistry& r, T value) {
  r.set_next_full_pass(value);
};
// Without a check by type, an int would convert silently to the bool flag and a bool to the double
// deadline.
static_assert(ClientFlag<bool> && !ClientFlag<int>);
static_assert(Deadline<int> && Deadline<double> && !Deadline<bool>);

TEST_F(TimerLifecycleTest, SettersCheckTheirArgumentsAndSave) {
  EXPECT_EQ(error_text<ValueError>([&] { registry->set_phase("idle"); }),
            "Unsupported autonomous phase: idle");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf, -inf})
    EXPECT_EQ(error_text<ValueError>([&] { registry->set_next_full_pass(bad); }),
              "Full-pass deadline must be a finite timestamp or None");
  EXPECT_FALSE(std::filesystem::exists(file())) << "a refused argument writes nothing";

  registry->set_next_full_pass(1700000000);
  EXPECT_EQ(open()->next_full_pass_at(), 1.7e9);
  // Looks at the text because parsing would hide the difference: the whole number passed in is
  // stored as a double and written with its ".0".
  EXPECT_NE(file_text().find("\"next_full_pass_at\": 1700000000.0,"), std::string::npos);
  registry->set_next_full_pass(std::nullopt);
  EXPECT_EQ(open()->next_full_pass_at(), std::nullopt);

  registry->set_client_closed(true);
  EXPECT_TRUE(open()->client_closed());
  registry->set_client_closed(false);
  EXPECT_FALSE(open()->client_closed());

  registry->set_phase("PASS", "key");
  EXPECT_EQ(open()->current_event(), "key");
  // Leaving out the second argument clears the current event; "key" from the call before is not
  // carried over.
  registry->set_phase("WAITING");
  EXPECT_EQ(open()->phase(), "WAITING");
  EXPECT_EQ(open()->current_event(), std::nullopt);
}

TEST_F(TimerLifecycleTest, SetPhaseDuringAClaimLeavesTheClaimStack) {
  const auto events =
      registry->replace_task_events("A", "gather", Json::array({timer_row("x", 1)}));
  EXPECT_EQ(registry->resume_phase(), "IDLE");
  registry->set_phase("PASS");
  set_now(1001.0);
  ASSERT_TRUE(registry->mark_processing(events[0]));
  EXPECT_EQ(registry->resume_phase(), "PASS");
  // set_phase changes the visible phase and clears the current event, but the phase to return to
  // stays on the claim stack. The claim interrupted PASS, so fail_event goes back to PASS and not
  // to WAITING.
  registry->set_phase("WAITING");
  EXPECT_EQ(registry->current_event(), std::nullopt);
  EXPECT_EQ(registry->resume_phase(), "PASS");
  registry->fail_event(events[0]);
  EXPECT_EQ(registry->phase(), "PASS");
  EXPECT_EQ(registry->resume_phase(), "PASS");
}

TEST_F(TimerLifecycleTest, NestedClaimsReturnToThePhaseEachInterrupted) {
  const auto events = registry->replace_task_events(
      "A", "city_shield", Json::array({timer_row("outer", 1), timer_row("inner", 1)}));
  set_now(1001.0);
  registry->set_phase("PASS");
  ASSERT_TRUE(registry->mark_processing(events[0]));
  ASSERT_TRUE(registry->mark_processing(events[1]));
  // Each claim stores the phase it interrupted: outer stores PASS, inner stores EVENT. Ending
  // inner therefore gives EVENT with outer current again, and ending outer gives PASS. Ending them
  // in the other order is not covered here.
  EXPECT_EQ(registry->resume_phase(), "EVENT");
  registry->finish_event(events[1]);
  EXPECT_EQ(registry->phase(), "EVENT");
  EXPECT_EQ(registry->current_event(), events[0].key);
  registry->finish_event(events[0]);
  EXPECT_EQ(registry->phase(), "PASS");
  EXPECT_TRUE(registry->events().empty());
}

TEST_F(TimerLifecycleTest, RenameMovesACastlesEventsUnderNewKeys) {
  registry->replace_task_events("Old Name", "gather", Json::array({timer_row("g", 5)}));
  registry->replace_task_events("Other", "gather", Json::array({timer_row("g", 5)}));
  registry->replace_task_events("old  name", "city_shield", Json::array({timer_row("s", 9)}));
  // The new castle already has an event for the same task and source.
  registry->replace_task_events("New", "city_shield", Json::array({timer_row("s", 99)}));
  const std::int64_t next = registry->next_sequence();

  registry->rename_target("OLD NAME", "New");
  std::vector<std::string> rows;
  for (const ScheduledEvent& event : registry->events())
    rows.push_back(event.key + " " + event.target + " " + std::to_string(event.sequence) + " " +
                   std::to_string(event.due_at));
  // The moved timer wins over the one New already had: sequence 4, due at 1099, is gone, and the
  // moved row keeps sequence 3 and 1009. "Old Name" and "old  name" fold to one key, so both rows
  // move. A rename uses up no sequence number.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "[\"new\",\"gather\",\"g\"] New 1 1005.000000",
                      "[\"other\",\"gather\",\"g\"] Other 2 1005.000000",
                      "[\"new\",\"city_shield\",\"s\"] New 3 1009.000000",
                  }));
  EXPECT_EQ(registry->next_sequence(), next);
  EXPECT_EQ(open()->events(), registry->events());
}

TEST_F(TimerLifecycleTest, RenameToOtherCaseOrSpacingKeepsKeysAndSavesOnce) {
  registry->replace_task_events("castle one", "gather", Json::array({timer_row("a", 5)}));
  registry->replace_task_events("Castle  One", "research", Json::array({timer_row("b", 5)}));
  const auto before = registry->events();
  // With the file removed, its return after the rename proves that a save took place.
  std::filesystem::remove(file());
  registry->rename_target("castle one", "Castle  One");
  const auto after = registry->events();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].key, before[0].key);
  EXPECT_EQ(after[0].target, "Castle  One");
  EXPECT_EQ(after[1], before[1]);
  EXPECT_TRUE(std::filesystem::exists(file()));

  // Nothing to move: nothing saved.
  std::filesystem::remove(file());
  // Both rows now carry exactly this label, so the same call changes nothing and must not write.
  registry->rename_target("castle one", "Castle  One");
  registry->rename_target("Nobody", "Somebody");
  EXPECT_FALSE(std::filesystem::exists(file()));
  for (const auto& [old_label, new_label] :
       std::vector<std::pair<std::string, std::string>>{{" ", "B"}, {"castle one", ""}})
    EXPECT_EQ(error_text<ValueError>([&, &old_label = old_label, &new_label = new_label] {
                registry->rename_target(old_label, new_label);
              }),
              "Scheduled events need a castle target label");
  EXPECT_EQ(registry->events(), after);
}

TEST_F(TimerLifecycleTest, RenameCarriesTheRunningClaimToItsNewKey) {
  const auto events = registry->replace_task_events(
      "Old", "city_shield", Json::array({timer_row("outer", 1), timer_row("inner", 1)}));
  set_now(1001.0);
  ASSERT_TRUE(registry->mark_processing(events[0]));
  ASSERT_TRUE(registry->mark_processing(events[1]));
  registry->rename_target("Old", "New");
  const std::string moved_inner = event_key("new", "city_shield", "inner");
  const std::string moved_outer = event_key("new", "city_shield", "outer");
  // The inner key is held as the current event and the outer key on the claim stack, so a rename
  // has to rewrite both. The check after fail_event covers the stack.
  EXPECT_EQ(registry->current_event(), moved_inner);

  // The claims still end on the right events, found under their new keys.
  registry->fail_event(events[1]);
  EXPECT_EQ(registry->current_event(), moved_outer);
  registry->finish_event(events[0]);
  const auto left = registry->events();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].key, moved_inner);
  EXPECT_EQ(left[0].status, EventStatus::kUncertain);
  EXPECT_EQ(registry->phase(), "IDLE");
}

TEST_F(TimerLifecycleTest, RenameRestoresEverythingWhenTheSaveFails) {
  const auto events = registry->replace_task_events(
      "Old", "city_shield", Json::array({timer_row("outer", 1), timer_row("inner", 1)}));
  set_now(1001.0);
  ASSERT_TRUE(registry->mark_processing(events[0]));
  ASSERT_TRUE(registry->mark_processing(events[1]));
  const auto before = registry->events();
  block_saves();
  EXPECT_THROW(registry->rename_target("Old", "New"), OSError);
  EXPECT_EQ(registry->events(), before);
  // The current event must go back together with the rows, or it would name a key that no row has.
  EXPECT_EQ(registry->current_event(), events[1].key);
  unblock_saves();
  // The stack was put back too: the outer claim is current after the inner ends.
  registry->finish_event(events[1]);
  EXPECT_EQ(registry->current_event(), events[0].key);
}

TEST_F(TimerLifecycleTest, OtherSettersKeepTheirChangeWhenTheSaveFails) {
  block_saves();
  EXPECT_THROW(registry->set_phase("PASS"), OSError);
  EXPECT_THROW(registry->set_client_closed(true), OSError);
  EXPECT_THROW(registry->set_next_full_pass(5.0), OSError);
  // Unlike rename_target, these setters do not roll back: the new value stays in memory although
  // the save threw, so memory can be ahead of the file until a later save succeeds.
  EXPECT_EQ(registry->phase(), "PASS");
  EXPECT_TRUE(registry->client_closed());
  EXPECT_EQ(registry->next_full_pass_at(), 5.0);
  unblock_saves();
}

}  // namespace
}  // namespace zuv
