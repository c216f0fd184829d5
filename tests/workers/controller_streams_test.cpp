// Adding, renaming, binding and deleting streams through the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "settings/account_store.hpp"
#include "settings/config_journal.hpp"
#include "support/error_text.hpp"
#include "workers/stream_table_fixture.hpp"

namespace zuv::testing::controller_streams_test {
namespace {

using Labels = StreamLabels;

// A label joins two numberings: the stream's place in the table, and its default name, which is
// the id plus one. Once id 1 is gone, id 2 reads "Stream 2 · Queue 3": second in place, its name
// unchanged.
TEST_F(StreamTableTest, AddedStreamsAreUnassignedWithDefaultNamesAndIdsAreNeverReused) {
  make();
  EXPECT_EQ(controller->add_stream(), 0);
  EXPECT_EQ(controller->stream_labels(), (Labels{{0, "Stream 1 · Queue 1"}}));
  EXPECT_EQ(controller->add_stream(), 1);
  EXPECT_EQ(controller->add_stream(), 2);

  controller->delete_stream(1);
  EXPECT_EQ(controller->stream_labels(),
            (Labels{{0, "Stream 1 · Queue 1"}, {2, "Stream 2 · Queue 3"}}));
  // The new id comes from the stored next_index. With ids 0 and 2 left, neither the gap at 1 nor
  // the count of two is used; the stream gets 3 and next_index moves to 4.
  EXPECT_EQ(controller->add_stream(), 3);
  const Json expected = json_loads(R"({"next_index": 4, "bindings": {"0": null, "2": null,
    "3": null}, "names": {"0": "Queue 1", "2": "Queue 3", "3": "Queue 4"}})");
  EXPECT_EQ(table(), expected);
  EXPECT_EQ(saved()["streams"], expected);
}

// next_index starts one below the largest signed 64-bit value. One add still fits: it hands out
// that number and moves next_index to the maximum, which cannot be raised again, so the following
// add is refused with the file and the table unchanged.
TEST_F(StreamTableTest, TheLastStreamNumberRefusesAFurtherStream) {
  make();
  store().set_streams(json_loads(R"({"next_index": 9223372036854775806, "bindings": {}})"));
  EXPECT_EQ(controller->add_stream(), 9223372036854775806);
  EXPECT_EQ(table()["next_index"], 9223372036854775807);
  const std::string before = read(settings_file);
  EXPECT_EQ(error_text<ValueError>([&] { controller->add_stream(); }),
            "No further stream can be added: every stream number is in use");
  EXPECT_EQ(read(settings_file), before);
  EXPECT_EQ(table()["next_index"], 9223372036854775807);
}

// The new stream has id 3, so its default is "Queue 4". Names are compared without regard to case,
// so "queue 4" blocks it, "Queue 4 (2)" is taken as well, and the first free number is 3.
TEST_F(StreamTableTest, DefaultNameInUseGetsTheFirstFreeNumber) {
  make_streams(3);
  controller->rename_stream(0, "queue 4");
  controller->rename_stream(1, "Queue 4 (2)");
  EXPECT_EQ(controller->add_stream(), 3);
  EXPECT_EQ(table()["names"]["3"], "Queue 4 (3)");
}

// A duplicate takes over the source's overrides, while its name and binding start as for any added
// stream. An unknown source is refused before a stream is added.
TEST_F(StreamTableTest, DuplicateCopiesTheOverlayOnly) {
  make_streams(2);
  store().set_override(0, "auto_rss_castle", "a@b.co / One");
  const std::string before = read(settings_file);
  EXPECT_EQ(error_text<ValueError>([&] { controller->add_stream(5); }),
            "Select a stream to duplicate");
  EXPECT_EQ(read(settings_file), before);

  EXPECT_EQ(controller->add_stream(0), 2);
  EXPECT_EQ(controller->add_stream(1), 3);  // a source without an overlay
  EXPECT_EQ(store().overrides()["2"], store().overrides()["0"]);
  // A source without overrides leaves no entry at all for the copy, not even an empty one.
  EXPECT_FALSE(store().overrides().contains("3"));
  EXPECT_EQ(table()["names"]["2"], "Queue 3");
  EXPECT_EQ(table()["bindings"]["2"], nullptr);

  // The copied overlay must be independent: editing stream 2 may not show through in stream 0.
  store().set_override(2, "auto_rss_castle", "a@b.co / Two");
  EXPECT_EQ(store().overrides()["0"]["auto_rss_castle"], "a@b.co / One");
}

TEST_F(StreamTableTest, RenameCopiesTheLoginCacheBeforeTheSettings) {
  make_streams(2);
  cache("Queue 1", 7);
  // Blanks, tabs and line ends around a name are trimmed, so this becomes "Farm". The same
  // characters inside a name are refused, as RenameRefusalsChangeNothing checks.
  controller->rename_stream(0, " \t Farm \n");
  EXPECT_EQ(table()["names"]["0"], "Farm");
  EXPECT_EQ(saved()["streams"]["names"]["0"], "Farm");
  // The cache is found by name without regard to case: "farm" reaches the copy made for "Farm".
  EXPECT_EQ(cached_sid("farm"), 7);
  EXPECT_EQ(cached_sid("Queue 1"), 7);  // the previous name's file stays

  // Its own name in other case: the same cache file, nothing set aside.
  const auto files = cache_files();
  controller->rename_stream(0, "FARM");
  EXPECT_EQ(table()["names"]["0"], "FARM");
  EXPECT_EQ(cache_files(), files);

  // The same name: no copy, the settings file is still written.
  fs::remove(settings_file);
  // The file was just removed, so saved() can only find the name if this rename wrote the file
  // anew.
  controller->rename_stream(0, "FARM");
  EXPECT_EQ(saved()["streams"]["names"]["0"], "FARM");
  EXPECT_EQ(cache_files(), files);
}

// Each refusal has to come before both the cache copy and the settings write, hence the comparison
// of the file's text and the cache listing at the end. "QUEUE   2" clashes with the default "Queue
// 2" because neither case nor the length of a run of spaces makes a name different.
TEST_F(StreamTableTest, RenameRefusalsChangeNothing) {
  make_streams(2);
  cache("Queue 1", 7);
  const std::string before = read(settings_file);
  const auto files = cache_files();
  struct Case {
    std::int64_t index;
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, "Farm\tEast", "Stream names must be single-line text for existing streams"},
      {0, "Farm\nEast", "Stream names must be single-line text for existing streams"},
      {0, "QUEUE   2", "Stream names must be unique"},
      {9, "Farm", "Select a stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text<ValueError>([&] { controller->rename_stream(c.index, c.name); }),
              c.message)
        << c.name;
  }
  EXPECT_EQ(read(settings_file), before);
  EXPECT_EQ(cache_files(), files);
}

// Stream 1 gives up "Queue 2" first, so stream 0 can take it in lower case. A blank name then asks
// for stream 1's default, finds it in use and gets "Queue 2 (2)" instead of an error.
TEST_F(StreamTableTest, BlankNameRestoresTheDefaultWithAFreeNumber) {
  make_streams(2);
  controller->rename_stream(1, "Mine");
  controller->rename_stream(0, "queue 2");
  controller->rename_stream(1, "  ");
  EXPECT_EQ(table()["names"]["1"], "Queue 2 (2)");
}

// A rename has two steps that can fail, the cache copy and then the settings write. Both failures
// must leave the old name in the table.
TEST_F(StreamTableTest, RenameFailures) {
  make_streams(1);
  // Two caches claim the stream's name: the copy fails, the name stays.
  write(cache_folder() / "a.json", R"({"stream_name": "Queue 1"})");
  // The two names differ only in case, so both files match the stream and there is no single cache
  // to copy.
  write(cache_folder() / "b.json", R"({"stream_name": "queue 1"})");
  EXPECT_EQ(error_text<ValueError>([&] { controller->rename_stream(0, "Farm"); }),
            "Multiple Zuv authorization JSON files match stream \"Queue 1\"");
  EXPECT_EQ(table()["names"]["0"], "Queue 1");
  fs::remove(cache_folder() / "a.json");
  fs::remove(cache_folder() / "b.json");

  // The settings write is refused after the copy: the name stays, the copy too.
  cache("Queue 1", 7);
  // A file at the transaction path is enough to count as a pending journal, and the store refuses
  // ordinary writes while one is there.
  write(transaction_path(settings_file), "{}");
  EXPECT_EQ(error_text<ConfigTransactionError>([&] { controller->rename_stream(0, "Farm"); }),
            kPendingImportMessage);
  EXPECT_EQ(table()["names"]["0"], "Queue 1");
  EXPECT_EQ(saved()["streams"]["names"]["0"], "Queue 1");
  fs::remove(transaction_path(settings_file));
  EXPECT_EQ(cached_sid("Farm"), 7);
  EXPECT_EQ(cache_files().size(), 2u);  // both names' files
}

// Name and table entry are locked while the worker lives, but the binding may change under it.
TEST_F(StreamTableTest, RunningStreamCannotBeRenamedOrDeletedButCanBeBound) {
  make_streams(2, {3});
  HeldWorker worker(*controller, 1);
  EXPECT_EQ(error_text<ValueError>([&] { controller->rename_stream(1, "Farm"); }),
            "Stop the stream before renaming it");
  EXPECT_EQ(error_text<ValueError>([&] { controller->delete_stream(1); }),
            "Stop the stream before deleting it");
  controller->bind_stream(1, 3);
  EXPECT_EQ(controller->stream_bindings().at(1), 3);
  worker.end();
  // Both calls pass once the worker has ended, so what blocks them is a live worker and not the
  // mere existence of its record.
  controller->rename_stream(1, "Farm");
  controller->delete_stream(1);
  EXPECT_EQ(controller->stream_bindings().size(), 1u);
}

// The second argument lists the LDPlayer instances that exist, here 0 and 3. A binding must name
// one of them or be empty, and the stream itself must exist.
TEST_F(StreamTableTest, BindChecksTheStreamAndTheInventory) {
  make_streams(2, {0, 3});
  controller->bind_stream(0, 3);
  controller->bind_stream(1, 3);  // two streams may share one instance
  EXPECT_EQ(controller->stream_bindings(), (StreamBindings{{0, 3}, {1, 3}}));
  controller->bind_stream(1, std::nullopt);
  EXPECT_EQ(saved()["streams"]["bindings"], json_loads(R"({"0": 3, "1": null})"));

  const std::string before = read(settings_file);
  struct Case {
    std::int64_t index;
    std::optional<std::int64_t> emulator;
    std::string message;
  };
  // The last case has no instance to look up, which shows that the stream is checked when
  // unbinding too.
  for (const Case& c : std::vector<Case>{{0, 7, "LDPlayer 7 was not found"},
                                         {0, -1, "LDPlayer -1 was not found"},
                                         {5, 3, "Select a stream"},
                                         {5, std::nullopt, "Select a stream"}}) {
    EXPECT_EQ(error_text<ValueError>([&] { controller->bind_stream(c.index, c.emulator); }),
              c.message);
  }
  EXPECT_EQ(read(settings_file), before);
}

// Instance 0 gets no special treatment when nothing is installed. Unbinding needs no inventory, so
// it still succeeds.
TEST_F(StreamTableTest, BindToAnEmptyInventoryFails) {
  make_streams(1);
  EXPECT_EQ(error_text<ValueError>([&] { controller->bind_stream(0, 0); }),
            "LDPlayer 0 was not found");
  controller->bind_stream(0, std::nullopt);
}

// Streams 1 and 2 both get overrides and accounts, so the checks can tell removing stream 1's data
// from clearing everyone's.
TEST_F(StreamTableTest, DeleteCommitsBothFilesAndDropsTheWorkerRecord) {
  make_streams(3);
  store().set_override(1, "auto_rss_castle", "a@b.co / One");
  store().set_override(2, "auto_rss_castle", "c@d.co / Two");
  store().remember_index(1);
  const Json legacy = json_loads(R"([{"email": "old@b.co", "castles": ["L"]}])");
  save_account_data(json_loads(R"({"1": [{"email": "a@b.co", "castles": ["One"]}],
    "2": [{"email": "c@d.co", "castles": ["Two"]}]})"),
                    &legacy, accounts_file());
  {
    // Leaving this scope ends the worker, which deletion requires, but its record and log line
    // stay behind for delete_stream to drop.
    HeldWorker worker(*controller, 1);
    controller->_emit(1, "log", std::string("a line"));
  }

  controller->delete_stream(1);

  const Json file = saved();
  // next_index stays at 3 and the remaining ids keep their numbers, so overrides and accounts
  // keyed by id still belong to the right stream.
  EXPECT_EQ(file["streams"], json_loads(R"({"next_index": 3, "bindings": {"0": null, "2": null},
    "names": {"0": "Queue 1", "2": "Queue 3"}})"));
  EXPECT_EQ(table(), file["streams"]);
  EXPECT_FALSE(file["overrides"].contains("1"));
  EXPECT_EQ(file["overrides"]["2"]["auto_rss_castle"], "c@d.co / Two");
  // The remembered selection is left alone, even though it now names a deleted stream.
  EXPECT_EQ(file["last_selected_index"], 1);
  const Json accounts = load_account_data(accounts_file());
  EXPECT_EQ(accounts["emulators"],
            json_loads(R"({"2": [{"email": "c@d.co", "castles": ["Two"]}]})"));
  // Accounts that belong to no stream must survive the rewrite of the accounts file.
  EXPECT_EQ(accounts["unassigned_legacy"], legacy);
  // With no record left, the snapshot falls back to an idle, inactive worker without logs.
  EXPECT_EQ(controller->worker_snapshot(1), (WorkerSnapshot{1, "IDLE", false, {}, {}, false}));
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
}

// Deletion writes both files even if only one existed, so a missing accounts file comes out with
// an empty emulators table. Deleting the same stream again is refused as an unknown stream.
TEST_F(StreamTableTest, DeleteWithoutAccountsFileCreatesAnEmptyOne) {
  make_streams(1);
  controller->delete_stream(0);
  EXPECT_EQ(json_loads(read(accounts_file())), json_loads(R"({"version": 2, "emulators": {}})"));
  EXPECT_EQ(saved()["streams"]["bindings"], Json::object());
  EXPECT_EQ(error_text<ValueError>([&] { controller->delete_stream(0); }), "Select a stream");
}

// Login caches are found by stream name, and "Queue 4" is the default that id 3 will get. If the
// deleted stream's cache stayed in place, that later stream would pick up a login that was never
// its own.
TEST_F(StreamTableTest, LaterStreamOfTheSameNameDoesNotInheritTheDeletedStreamsLogin) {
  make_streams(2);
  controller->rename_stream(0, "Queue 4");
  cache("Queue 4", 7);
  controller->delete_stream(0);

  const auto files = cache_files();
  ASSERT_EQ(files.size(), 1u);
  // The cache is set aside under an .inactive name rather than erased.
  EXPECT_TRUE(std::regex_match(
      files[0], std::regex("stream-name-[0-9a-f]{64}\\.[0-9a-f]{32}\\.json\\.inactive")))
      << files[0];
  EXPECT_EQ(controller->add_stream(), 2);
  EXPECT_EQ(controller->add_stream(), 3);
  EXPECT_EQ(table()["names"]["3"], "Queue 4");
  EXPECT_TRUE(cached_sid("queue 4").is_null());
}

TEST_F(StreamTableTest, DeleteFailingBeforeTheJournalChangesNothing) {
  make_streams(2);
  controller->rename_stream(0, "Farm");
  cache("Farm", 7);
  const std::string before = read(settings_file);
  // Every write through these operations fails, so the deletion stops at the journal, its first
  // write. Nothing is committed yet, and the cache that was already set aside has to return to its
  // place.
  file_ops.write = [](const fs::path& path, std::string_view) {
    throw OSError(ENOSPC, path.string());
  };
  EXPECT_THROW(controller->delete_stream(0), OSError);
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
  EXPECT_EQ(read(settings_file), before);
  EXPECT_EQ(controller->stream_bindings().size(), 2u);
  EXPECT_EQ(cached_sid("Farm"), 7);  // put back: the stream still exists
  controller->add_stream();          // and the store still writes
}

TEST_F(StreamTableTest, DeleteFailingAfterTheJournalIsCompletedAtTheNextLoad) {
  make_streams(2);
  controller->rename_stream(0, "Farm");
  cache("Farm", 7);
  save_account_data(json_loads(R"({"0": [{"email": "a@b.co", "castles": ["One"]}]})"), nullptr,
                    accounts_file());
  // The journal is write 1 and succeeds; write 2, the first of the real files, fails. From then on
  // the journal decides the outcome, so the deletion is finished later instead of being rolled
  // back.
  int writes = 0;
  file_ops.write = [&](const fs::path& path, std::string_view data) {
    if (++writes == 2) throw OSError(EIO, path.string());  // the first file after the journal
    durable_config_file_ops().write(path, data);
  };
  EXPECT_THROW(controller->delete_stream(0), OSError);
  EXPECT_TRUE(fs::exists(transaction_path(settings_file)));
  // Memory is unchanged and no ordinary write may pass the pending journal.
  EXPECT_EQ(controller->stream_bindings().size(), 2u);
  EXPECT_EQ(error_text<ConfigTransactionError>([&] { controller->add_stream(); }),
            kPendingImportMessage);
  EXPECT_TRUE(cached_sid("Farm").is_null());  // the deletion goes forward

  // Loading the settings replays the journal: stream 0 leaves both files, and only then is the
  // journal gone.
  const auto reloaded = SettingsStore::load(settings_file);
  EXPECT_EQ(reloaded->streams()->at("bindings"), json_loads(R"({"1": null})"));
  EXPECT_EQ(load_account_data(accounts_file())["emulators"], Json::object());
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
}

// Only the folder's sync after the journal's removal failed: the deletion is in both
// files and the store, so the stream's login cache stays aside as after a deletion
// that succeeded.
TEST_F(StreamTableTest, DeleteWhoseLastSyncFailedKeepsTheCacheAside) {
  make_streams(2);
  controller->rename_stream(0, "Farm");
  cache("Farm", 7);
  // Only the folder sync is replaced, so every write still succeeds. The call throws although the
  // deletion is complete, and a caller must not read that error as "stream still there".
  file_ops.sync_folder = [](const fs::path& folder) { throw OSError(EIO, folder.string()); };
  EXPECT_THROW(controller->delete_stream(0), OSError);
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
  EXPECT_EQ(controller->stream_bindings(), (StreamBindings{{1, std::nullopt}}));
  EXPECT_TRUE(cached_sid("Farm").is_null());
  file_ops.sync_folder = durable_config_file_ops().sync_folder;
  controller->add_stream();
  // Reading from disk gives streams 1 and 2, the one kept and the one just added, so the deleted
  // stream did not come back.
  EXPECT_EQ(SettingsStore::load(settings_file)->streams()->at("bindings").size(), 2u);
}

// The same with the stream's worker record, as a run that ended leaves it: the
// deletion is made, so the record goes with the stream, and a stream added later under
// another number starts without the old run's log.
TEST_F(StreamTableTest, DeleteWhoseLastSyncFailedDropsTheWorkerRecord) {
  make_streams(2);
  {
    HeldWorker worker(*controller, 0);
    controller->_emit(0, "log", std::string("a line"));
  }
  // Without this check the empty snapshot at the end would prove nothing, since the log might
  // never have been recorded.
  ASSERT_EQ(controller->worker_snapshot(0).logs, std::vector<std::string>{"a line"});
  file_ops.sync_folder = [](const fs::path& folder) { throw OSError(EIO, folder.string()); };
  // NotSyncedError marks a change that was made but not confirmed on disk. Its text names the
  // journal's path, not the folder the failing sync was given.
  EXPECT_EQ(error_text<NotSyncedError>([&] { controller->delete_stream(0); }),
            "[Errno 5] Input/output error: '" + transaction_path(settings_file).string() + "'");
  EXPECT_EQ(controller->stream_bindings(), (StreamBindings{{1, std::nullopt}}));
  EXPECT_EQ(controller->_locked([&] { return controller->_worker_record(0); }), nullptr);
  EXPECT_EQ(controller->worker_snapshot(0), (WorkerSnapshot{0, "IDLE", false, {}, {}, false}));
}

// Renaming and adding streams whose folder sync fails: the edit is in the file and
// the store, and the stream's login cache has its new name.
TEST_F(StreamTableTest, EditsInTheFileWithoutTheirSyncAreMade) {
  make_streams(1);
  cache("Queue 1", 7);
  ConfigFileOps unsynced = durable_config_file_ops();
  // The real atomic write runs with just its folder sync failing, so the new content is already in
  // place when the error is raised.
  unsynced.write = [](const fs::path& target, std::string_view data) {
    AtomicWriteOps steps = durable_write_ops();
    steps.sync_folder = [](const fs::path& folder) { raise_os_error(EIO, folder.string()); };
    atomic_write(target, data, steps);
  };
  // Ordinary edits write through store_ops; file_ops, used in the deletion tests, does not affect
  // them.
  store_ops = unsynced;
  const std::string write_error = "[Errno 5] Input/output error: '" + settings_file.string() + "'";
  EXPECT_EQ(error_text<NotSyncedError>([&] { controller->add_stream(); }), write_error);
  EXPECT_EQ(error_text<NotSyncedError>([&] { controller->rename_stream(0, "Farm"); }), write_error);
  // Both calls threw, yet the table and the file agree and hold both edits: stream 1 was added as
  // "Queue 2" and stream 0 became "Farm".
  EXPECT_EQ(table(), saved()["streams"]);
  EXPECT_EQ(table()["names"], json_loads(R"({"0": "Farm", "1": "Queue 2"})"));
  EXPECT_EQ(cached_sid("Farm"), 7);
}

// The reader keeps taking labels and snapshots while streams are added, renamed, bound and
// deleted, so it may meet the table between any two edits. Whatever it sees must still be
// well-formed labels.
TEST_F(StreamTableTest, EditsAndViewsFromSeveralThreads) {
  make_streams(1, {0});
  std::atomic<bool> done = false;
  // A worker's view of the table while the window edits it.
  std::thread reader([&] {
    while (!done) {
      for (const auto& [index, label] : controller->stream_labels())
        EXPECT_EQ(label.rfind("Stream ", 0), 0u) << index;
      controller->all_worker_snapshots();
    }
  });
  for (int round = 0; round < 5; ++round) {
    const std::int64_t added = controller->add_stream(0);
    controller->rename_stream(added, "Round " + std::to_string(round));
    controller->bind_stream(added, 0);
    controller->delete_stream(added);
  }
  // The flag has to be set before the join, or the reader's loop would never end.
  done = true;
  reader.join();
  // Each round bound only the stream it had added, so stream 0 is still unassigned.
  EXPECT_EQ(controller->stream_bindings(), (StreamBindings{{0, std::nullopt}}));
  // One stream existed at the start, so next_index was 1. Five rounds used ids 1 to 5 and, since
  // deleting returns no number, left it at 6.
  EXPECT_EQ(table()["next_index"], 6);
}

}  // namespace
}  // namespace zuv::testing::controller_streams_test
