#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "castle_rename_fixture.hpp"
#include "workers/castle_rename.hpp"

namespace zuv::testing::castle_rename_threads_test {
namespace {

// Replays on several threads at once (a start on the GUI thread, pass rounds
// of workers): the journal is applied by one of them, the others find nothing,
// and no one fails on a journal another has already deleted.
TEST_F(CastleRenameTest, ConcurrentReplaysApplyAJournalOnce) {
  spit(root / "vezer31-settings.json.rename-7-42.json",
       castle_rename_journal_text(old_castle(), "New", 1));
  const CastleRenameContext shared = context();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      try {
        recover_castle_renames(shared);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(commits, 1);
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(read_json(accounts_file)["emulators"]["3"][0]["castles"], Json({"Keep", "New"}));
}

// The pre-check on a worker thread while another worker's confirmed rename
// commits: the check sees the configuration before or after, never a mix, and
// the two never wait on each other for good.
TEST_F(CastleRenameTest, APreCheckBesideAConfirmedRenameSeesOneWholeConfiguration) {
  const CastleRenameContext shared = context();
  std::string outcome;
  std::thread checker([&] {
    try {
      validate_castle_rename(shared, 1, old_castle(), "New", false);
      outcome = "accepted";
    } catch (const ValueError& e) {
      outcome = e.what();
    }
  });
  apply_castle_rename(shared, 1, nullptr, old_castle(), "New");
  checker.join();
  // After the rename the old castle is gone from every queue and entry label.
  EXPECT_TRUE(outcome == "accepted" ||
              outcome == "The configured Change Lord Name entry changed before the request")
      << outcome;
}

}  // namespace
}  // namespace zuv::testing::castle_rename_threads_test
