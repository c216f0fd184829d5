/*
 * Drives a castle rename through a real controller and checks the places that held the old name:
 * settings, accounts file, a finished worker's record, its login sessions, its timer file and the
 * event sink. The fixture writes both config files, builds the controller over them, then plants
 * an ended run of stream 3. One test validates and applies the rename directly; the other leaves a
 * journal on disk and lets recovery replay it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "castle_rename_fixture.hpp"
#include "controller_fixture.hpp"
#include "core/run_control.hpp"
#include "workers/castle_rename.hpp"

namespace zuv::testing {
namespace {

class ControllerRenameTest : public ControllerTest {
 protected:
  ControllerRenameTest() {
    put_file(settings_file, json_dumps(CastleRenameTest::settings_payload(), {2}));
    put_file(accounts_file, json_dumps(CastleRenameTest::accounts(), {2}));
    controller = make();
    // A finished run of stream 3 that worked on the castle.
    auto record = std::make_shared<WorkerRecord>(3, std::make_shared<RunControl>());
    record->targets = {std::make_shared<CastleTarget>(CastleTarget{"a@x.com", "Old"})};
    // The fixture and the record share this object, so a test can read afterwards which renames
    // reached the sessions.
    record->sessions = sessions;
    record->timers = std::make_shared<EventRegistry>(3, controller->_timer_path(3));
    // The timer is filed under the old label, which gives the rename something to relabel in the
    // registry's file.
    record->timers->replace_task_events(
        kOld, "research", Json::array({{{"source_id", "r"}, {"remaining_seconds", 60}}}));
    controller->_put_worker_record(record);
  }

  std::vector<WorkerEvent> renames() const {
    std::vector<WorkerEvent> found;
    for (const WorkerEvent& event : events.events()) {
      if (event.kind == "castle-renamed") found.push_back(event);
    }
    return found;
  }

  fs::path accounts_file = settings_file.parent_path() / "gmail-castle-accounts.json";
  fs::path journal = settings_file.parent_path() / "vezer31-settings.json.rename-7-42.json";
  std::shared_ptr<CountingSessions> sessions = std::make_shared<CountingSessions>();
  std::unique_ptr<MultiEmulatorController> controller;
};

TEST_F(ControllerRenameTest, TheControllersRenameReachesItsStoreRecordsFilesAndSink) {
  controller->validate_castle_rename(1, old_castle(), "New", false);
  controller->apply_castle_rename(1, nullptr, old_castle(), "New");

  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(controller->settings->global_settings().get("auto_rss_castle"), kNew);
  EXPECT_EQ(json_loads(slurp(accounts_file))["emulators"]["3"][0]["castles"],
            Json({"Keep", "New"}));
  const WorkerRecordPtr record = controller->_worker_record(3);
  EXPECT_EQ(record->targets.at(0)->castle, "New");
  EXPECT_EQ(sessions->renamed, std::vector<std::string>{"New"});
  // A finished run's registry is relabelled through a fresh object on its file.
  EXPECT_EQ(EventRegistry(3, controller->_timer_path(3)).events().at(0).target, kNew);
  // The event carries stream 1, which asked for the rename, although the record that changed
  // belongs to stream 3.
  EXPECT_EQ(
      renames(),
      (std::vector<WorkerEvent>{{1, "castle-renamed", WorkerMessage(std::pair(kOld, kNew))}}));
  // The pre-check now refuses the same request: the entry follows the castle.
  EXPECT_THROW(controller->validate_castle_rename(1, old_castle(), "New", false), ValueError);
}

TEST_F(ControllerRenameTest, TheControllerReplaysAJournalLeftBehind) {
  spit(journal, castle_rename_journal_text(old_castle(), "New", 3));
  controller->_recover_castle_renames();
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(controller->_worker_record(3)->targets.at(0)->castle, "New");
  // Here the event carries 3, the number written into the journal text, since no stream asked for
  // the rename in this run.
  EXPECT_EQ(
      renames(),
      (std::vector<WorkerEvent>{{3, "castle-renamed", WorkerMessage(std::pair(kOld, kNew))}}));
  const auto [payload, accounts, found] = controller->_castle_rename_config(old_castle(), "New");
  EXPECT_FALSE(found);  // the castle carries its new name everywhere now
}

}  // namespace
}  // namespace zuv::testing
