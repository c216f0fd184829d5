// Reading one LDPlayer instance through the console for a worker, and the
// preparation of a controller that has no console.
#include "core/exceptions.hpp"
#include "ldplayer/instance_list.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace {

class InstancesTest : public ControllerTest {};

std::string row(int index, const std::string& name, bool running) {
  return std::to_string(index) + "," + name + (running ? ",10,20,1,300,400" : ",0,0,0,-1,-1") +
         "\r\n";
}

TEST_F(InstancesTest, ReadingRemembersTheRowAndReportsOnlyRunningChanges) {
  find_console();
  const auto controller = make();
  struct Step {
    std::string list;
    bool running;
    std::string name;
    bool event;
  };
  const std::vector<Step> steps = {
      {row(2, "Main", false) + row(3, "Farm", false), false, "Farm", true},  // first sight
      {row(3, "Farm", false), false, "Farm", false},                         // unchanged
      {row(3, "Farm", true), true, "Farm", true},                            // started
      {row(3, "Renamed", true), true, "Renamed", false},                     // name only
      {row(3, "Renamed", false), false, "Renamed", true},                    // stopped
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.list);
    console.list(step.list);
    events.clear();
    const auto read = controller->_read_ldplayer_instance(3);
    EXPECT_EQ(read->index(), 3);
    EXPECT_EQ(read->is_running(), std::optional<bool>(step.running));
    const auto known = controller->instances();
    ASSERT_EQ(known.size(), 1u);  // only the index read is remembered
    EXPECT_EQ(known.at(0)->name(), step.name);
    const std::vector<WorkerEvent> expected =
        step.event ? std::vector<WorkerEvent>{{3, "instance-state", std::string()}}
                   : std::vector<WorkerEvent>{};
    EXPECT_EQ(events.events(), expected);
  }
}

TEST_F(InstancesTest, AnUnlistedInstanceIsNotFoundAndLeavesTheMapAlone) {
  find_console();
  const auto controller = make();
  console.list(row(0, "Main", true));
  (void)controller->_read_ldplayer_instance(0);
  events.clear();
  try {
    (void)controller->_read_ldplayer_instance(7);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "LDPlayer 7 was not found");
  }
  EXPECT_TRUE(events.events().empty());
  ASSERT_EQ(controller->instances().size(), 1u);
  EXPECT_EQ(controller->instances().at(0)->index(), 0);
}

TEST_F(InstancesTest, PreparationWithoutAConsoleDoesNothing) {
  const auto controller = make();  // discovery finds no console
  ASSERT_EQ(controller->ld(), nullptr);
  RunControl control;
  controller->_prepare_ldplayer_instance(1, 0, &control);
  controller->_prepare_ldplayer_instance(1);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(console.calls(), 0u);
}

}  // namespace
}  // namespace zuv::testing
