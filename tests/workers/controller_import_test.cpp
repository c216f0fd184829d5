// A complete configuration bundle imported into the running controller: the
// refusal while a worker lives, the stream table it completes and the timer
// files of the streams it changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "settings/account_store.hpp"
#include "settings/config_import.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_record.hpp"
#include "support/error_text.hpp"
#include "support/failing_folder_sync.hpp"
#include "workers/bundle_timer_work.hpp"
#include "workers/stream_table_fixture.hpp"
#include "workers/timer_registry.hpp"

namespace zuv::testing {
namespace {

Json overlay(const char* castle) {
  return Json{{"auto_rss_castle", castle}};
}

// A queue of one Gmail account with these castles.
Json queue(std::vector<std::string> castles) {
  return Json::array({Json{{"email", "a@b.co"}, {"castles", castles}}});
}

ParsedConfigImport bundle(const Json& overrides, const Json& emulators,
                          std::optional<Json> streams = std::nullopt) {
  ParsedConfigImport parsed;
  parsed.kind = ConfigImportKind::CompleteBundle;
  parsed.accounts = Json{{"version", 2}, {"emulators", emulators}};
  parsed.settings = BundleSettings{35, Settings(), overrides, 0, std::move(streams)};
  return parsed;
}

class BundleImportTest : public StreamTableTest {
 protected:
  // The current table, written as the store keeps it.
  void current(const char* table) {
    make();
    store().set_streams(json_loads(table));
  }

  std::unique_ptr<EventRegistry> timers(std::int64_t index) {
    EventRegistryOptions options;
    options.clock = [] { return 1000.0; };
    return std::make_unique<EventRegistry>(index, controller->_timer_path(index), options);
  }
  // Research timers for the castles One and Two of a@b.co, and a full-pass deadline.
  void write_timers(std::int64_t index) {
    auto registry = timers(index);
    for (const char* castle : {"One", "Two"}) {
      registry->replace_task_events(
          std::string("a@b.co / ") + castle, "research",
          Json::array({Json{{"source_id", castle}, {"remaining_seconds", 60}}}));
    }
    registry->set_next_full_pass(5000.0);
  }
  bool set_aside(std::int64_t index) const {
    const std::regex name("stream-" + std::to_string(index) + "\\.[0-9a-f]{32}\\.inactive");
    for (const auto& entry : fs::directory_iterator(controller->_timer_path(0).parent_path()))
      if (std::regex_match(entry.path().filename().string(), name)) return true;
    return false;
  }
};

TEST_F(BundleImportTest, RefusedWhileAnyWorkerIsAlive) {
  make_streams(1);
  const std::string before = read(settings_file);
  const ParsedConfigImport parsed = bundle(Json::object(), Json{{"4", queue({"One"})}});
  HeldWorker worker(*controller, 0);
  EXPECT_EQ(error_text<ValueError>([&] { controller->import_complete_bundle(parsed); }),
            "Stop all streams before importing a complete configuration");
  EXPECT_EQ(read(settings_file), before);
  EXPECT_FALSE(fs::exists(accounts_file()));

  worker.end();
  const Json accounts = controller->import_complete_bundle(parsed);
  EXPECT_EQ(accounts, parsed.accounts);
  EXPECT_EQ(load_account_data(accounts_file()), parsed.accounts);
  EXPECT_EQ(table()["bindings"], json_loads(R"({"4": null})"));
}

TEST_F(BundleImportTest, TableWithoutOneInTheBundleKeepsBindingsAndNamesOfThisPc) {
  current(R"({"next_index": 4, "bindings": {"0": 1, "2": null, "3": 0},
    "names": {"0": "Zero", "2": "Two", "3": "Three"}})");
  write_timers(0);
  write_timers(3);
  const std::string zero_before = read(controller->_timer_path(0));
  const ParsedConfigImport parsed =
      bundle(Json{{"0", overlay("a@b.co / One")}, {"2", overlay("a@b.co / Two")}},
             Json{{"2", queue({"One"})}, {"5", queue({"Two"})}});

  controller->import_complete_bundle(parsed);

  const Json expected = json_loads(R"({"next_index": 6, "bindings": {"0": 1, "2": null,
    "5": null}, "names": {"0": "Zero", "2": "Two", "5": "Queue 6"}})");
  EXPECT_EQ(table(), expected);
  EXPECT_EQ(saved()["streams"], expected);
  EXPECT_EQ(read(controller->_timer_path(0)), zero_before);  // same stream, same queue
  EXPECT_FALSE(fs::exists(controller->_timer_path(3)));      // gone from the table
  EXPECT_TRUE(set_aside(3));
  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings_file)));
  EXPECT_FALSE(parsed.settings->streams.has_value());  // the caller's bundle is untouched
}

TEST_F(BundleImportTest, BundleTableIsCompletedAndNextIdNeverGoesBack) {
  struct Case {
    int current_next;
    int expected_next;
  };
  for (const Case c : {Case{9, 9}, Case{2, 5}}) {
    current(("{\"next_index\": " + std::to_string(c.current_next) + ", \"bindings\": {}}").c_str());
    controller->import_complete_bundle(
        bundle(Json{{"0", overlay("a@b.co / One")}}, Json{{"4", queue({"One"})}},
               json_loads(R"({"next_index": 1, "bindings": {"0": 2}, "names": {"0": "A"}})")));
    EXPECT_EQ(table(), Json({{"next_index", c.expected_next},
                             {"bindings", {{"0", 2}, {"4", nullptr}}},
                             {"names", {{"0", "A"}, {"4", "Queue 5"}}}}))
        << c.current_next;
  }
}

TEST_F(BundleImportTest, TimerFilesFollowTheStreamsNameAndQueue) {
  current(R"({"next_index": 4, "bindings": {"0": null, "1": null, "2": null, "3": null},
    "names": {"0": "Alpha", "1": "Beta", "2": "Gamma", "3": "Delta"}})");
  const Json both = queue({"One", "Two"});
  save_account_data(Json{{"0", both}, {"1", both}, {"2", both}, {"3", both}}, nullptr,
                    accounts_file());
  for (std::int64_t index : {0, 1, 2, 3})
    write_timers(index);
  const std::string alpha = read(controller->_timer_path(0));
  const auto gamma_before = timers(2)->events();

  controller->import_complete_bundle(bundle(
      Json::object(),
      Json{{"0", both}, {"1", both}, {"2", queue({"ONE"})}, {"3", queue({"Two", "One"})}},
      json_loads(R"({"next_index": 4, "bindings": {"0": null, "1": null, "2": null, "3": null},
        "names": {"0": " ALPHA ", "1": "Other", "2": "Gamma", "3": "delta"}})")));

  EXPECT_EQ(read(controller->_timer_path(0)), alpha);  // name differs in case and blanks only
  EXPECT_TRUE(set_aside(1));                           // another stream now
  EXPECT_FALSE(fs::exists(controller->_timer_path(1)));
  // A castle left the queue: its events go, the others stay as they were.
  const auto gamma = timers(2);
  EXPECT_EQ(gamma->events(), std::vector<ScheduledEvent>{gamma_before[0]});
  EXPECT_EQ(gamma->next_full_pass_at(), std::nullopt);
  // Only reordered: every event stays, the deadline is cleared.
  const auto delta = timers(3);
  EXPECT_EQ(delta->events().size(), 2u);
  EXPECT_EQ(delta->next_full_pass_at(), std::nullopt);
}

TEST_F(BundleImportTest, CommitFailingBeforeItsJournalLeavesTimerFilesAlone) {
  current(R"({"next_index": 1, "bindings": {"0": null}, "names": {"0": "Alpha"}})");
  write_timers(0);
  file_ops.write = [](const fs::path& path, std::string_view) {
    throw OSError(ENOSPC, path.string());
  };
  EXPECT_THROW(
      controller->import_complete_bundle(
          bundle(Json::object(), Json::object(),
                 json_loads(R"({"next_index": 1, "bindings": {"0": null}, "names": {"0": "B"}})"))),
      OSError);
  EXPECT_TRUE(fs::exists(controller->_timer_path(0)));
  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings_file)));
  EXPECT_EQ(table()["names"]["0"], "Alpha");
}

TEST_F(BundleImportTest, TimerWorkOfAnInterruptedImportIsFinishedLater) {
  current(R"({"next_index": 2, "bindings": {"0": null, "1": null},
    "names": {"0": "Alpha", "1": "Beta"}})");
  write_timers(0);
  write_timers(1);
  int writes = 0;
  file_ops.write = [&](const fs::path& path, std::string_view data) {
    if (++writes == 2) throw OSError(EIO, path.string());  // the first file after the journal
    durable_config_file_ops().write(path, data);
  };
  EXPECT_THROW(controller->import_complete_bundle(
                   bundle(Json::object(), Json::object(),
                          json_loads(R"({"next_index": 2, "bindings": {"0": null, "1": null},
                     "names": {"0": "Alpha", "1": "Other"}})"))),
               OSError);
  // The journal carries the import forward, and the record its timer work.
  EXPECT_TRUE(fs::exists(transaction_path(settings_file)));
  EXPECT_TRUE(fs::exists(pending_timer_work_path(settings_file)));
  EXPECT_TRUE(fs::exists(controller->_timer_path(1)));

  // The next start: the journal is replayed, then the work is finished.
  controller = std::make_unique<MultiEmulatorController>(
      std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)),
      MultiEmulatorController::Options{.stream_mode = true});
  EXPECT_EQ(table()["names"]["1"], "Other");
  controller->_finish_bundle_timer_work();
  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings_file)));
  EXPECT_FALSE(fs::exists(controller->_timer_path(1)));
  EXPECT_TRUE(set_aside(1));
  EXPECT_TRUE(fs::exists(controller->_timer_path(0)));
}

// Only the folder's sync after the journal's removal failed: the import is in both
// files and the store, so its timer work is done as after a commit that succeeded.
TEST_F(BundleImportTest, AnImportWhoseLastSyncFailedFinishesItsTimerWork) {
  current(R"({"next_index": 2, "bindings": {"0": null, "1": null},
    "names": {"0": "Alpha", "1": "Beta"}})");
  write_timers(0);
  write_timers(1);
  file_ops.sync_folder = [](const fs::path& folder) { throw OSError(EIO, folder.string()); };
  EXPECT_THROW(controller->import_complete_bundle(
                   bundle(Json::object(), Json::object(),
                          json_loads(R"({"next_index": 2, "bindings": {"0": null, "1": null},
                     "names": {"0": "Alpha", "1": "Other"}})"))),
               NotSyncedError);
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
  EXPECT_EQ(table()["names"]["1"], "Other");
  EXPECT_FALSE(fs::exists(pending_timer_work_path(settings_file)));
  EXPECT_FALSE(fs::exists(controller->_timer_path(1)));
  EXPECT_TRUE(set_aside(1));
  EXPECT_TRUE(fs::exists(controller->_timer_path(0)));
}

// On a disk whose folder syncs fail every file of the import is written: the record of
// its timer work, the journal and both files. The store takes the import over; the
// journal stays, and the next start writes both files again and finishes the work.
TEST_F(BundleImportTest, AnImportOnAFailingDiskIsMadeAndItsTimerWorkFinishedLater) {
  current(R"({"next_index": 2, "bindings": {"0": null, "1": null},
    "names": {"0": "Alpha", "1": "Beta"}})");
  write_timers(1);
  {
    const FailingFolderSync failing;
    EXPECT_EQ(error_text<NotSyncedError>([&] {
                controller->import_complete_bundle(
                    bundle(Json::object(), Json::object(),
                           json_loads(R"({"next_index": 2, "bindings": {"0": null, "1": null},
                             "names": {"0": "Alpha", "1": "Other"}})")));
              }),
              "[Errno 5] Input/output error: '" + settings_file.string() + "'");
  }
  EXPECT_EQ(table()["names"]["1"], "Other");
  EXPECT_TRUE(fs::exists(transaction_path(settings_file)));
  EXPECT_TRUE(fs::exists(pending_timer_work_path(settings_file)));

  controller = std::make_unique<MultiEmulatorController>(
      std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)),
      MultiEmulatorController::Options{.stream_mode = true});
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
  controller->_finish_bundle_timer_work();
  EXPECT_FALSE(fs::exists(controller->_timer_path(1)));
  EXPECT_TRUE(set_aside(1));
}

}  // namespace
}  // namespace zuv::testing
