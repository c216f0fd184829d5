/*
 * Runs the per-stream queue functions against a real accounts file in a temporary folder and
 * compares values, file text and error messages. A fixture test seeds the file, calls a save or an
 * assignment, then reads the result back through load_account_data or as raw bytes. A save can
 * carry a pointer to the queue its caller last saw; that queue is compared with the stored one
 * first, so a caller that saves in a row must refresh it after each success. The CastleTargets
 * tests work on JSON in memory and touch no file.
 */
#include "settings/account_queues.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "settings/account_store.hpp"
#include "support/error_text.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::error_text;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

// folder has to stay declared before target, whose initializer uses it. The file does not exist
// until a test calls store or spit.
class Queues : public ::testing::Test {
 protected:
  ScopedTempDir folder;
  fs::path target = folder / "gmail-castle-accounts.json";

  // A null legacy leaves "unassigned_legacy" out of the file, while "[]" stores an empty queue
  // under it, and the two load differently. The whole file is replaced, so a second call within a
  // test resets it.
  void store(const char* emulators, const char* legacy = nullptr) {
    const Json unassigned = legacy ? json_loads(legacy) : Json();
    save_account_data(json_loads(emulators), legacy ? &unassigned : nullptr, target);
  }
  // Goes through the loader, so the result is the normalised data on one line, not the bytes on
  // disk. Checks on bytes use slurp instead.
  std::string file() { return json_dumps(load_account_data(target)); }
};

TEST_F(Queues, OptimisticSaveComparesTheStoredQueueByValue) {
  store(R"j({"1": [{"email": "a@b.co", "castles": ["A", "B"], "disabled_castles": ["B"]}]})j");
  const Json stored = load_accounts(target, 1);
  const Json renamed = json_loads(R"j([{"email": "a@b.co", "castles": ["Z"]}])j");
  struct Case {
    const char* what;
    std::int64_t index;
    Json expected;
    bool saves;
  };
  // Stream 7 has no entry, which counts as an empty list, so expecting [] matches and the save
  // creates it. Stream 8 has no entry either, but a non-empty expectation is refused.
  const Case cases[] = {
      {"no entry, empty list", 7, Json::array(), true},
      {"stored queue", 1, stored, true},
      {"lacks disabled_castles", 1, json_loads(R"j([{"email": "a@b.co", "castles": ["A", "B"]}])j"),
       false},
      {"other letter case", 1,
       json_loads(R"j([{"email": "A@b.co", "castles": ["A", "B"], "disabled_castles": ["B"]}])j"),
       false},
      {"no entry, not empty", 8, stored, false},
  };
  for (const Case& c : cases) {
    const std::string before = slurp(target);
    const std::string message = error_text<AccountDataError>(
        [&] { save_accounts_for(c.index, renamed, target, &c.expected); });
    if (c.saves) {
      EXPECT_EQ(message, "<no error>") << c.what;
      EXPECT_EQ(load_accounts(target, c.index), renamed) << c.what;
      // Puts the seed back, so the refused cases that follow still differ from the stored queue
      // only in the detail they name, not because stream 1 now holds "Z".
      store(R"j({"1": [{"email": "a@b.co", "castles": ["A", "B"], "disabled_castles": ["B"]}]})j");
    } else {
      EXPECT_EQ(message, "Gmail & Castles changed. Reload the list and apply your edit again.")
          << c.what;
      EXPECT_EQ(slurp(target), before) << c.what;
    }
  }
  // With an empty "disabled_castles" added, the compare fails even though it
  // normalises away; it also runs before the new queue is validated.
  const Json padded = json_loads(
      R"j([{"email": "a@b.co", "castles": ["A", "B"], "disabled_castles": ["B"]}, {"email": "c@d.ef", "castles": [], "disabled_castles": []}])j");
  EXPECT_EQ(error_text<AccountDataError>(
                [&] { save_accounts_for(1, Json("not a list"), target, &padded); }),
            "Gmail & Castles changed. Reload the list and apply your edit again.");
  // Here the expected queue matches, so the same bad value gets as far as validation and its
  // message shows.
  EXPECT_EQ(error_text<AccountDataError>(
                [&] { save_accounts_for(1, Json("not a list"), target, &stored); }),
            "'accounts' must be a JSON array.");
}

TEST_F(Queues, SaveKeepsOtherStreamsAndTheUnassignedQueue) {
  store(R"j({"1": [{"email": "a@b.co", "castles": []}]})j",
        R"j([{"email": "old@b.co", "castles": ["L"]}])j");
  save_accounts_for(3, json_loads(R"j([{"email": " n@b.co", "castles": [" K "]}])j"), target);
  // Saving an empty list keeps the stream as "1": [] instead of dropping its key, which is why
  // configured_indices still reports 1 below.
  save_accounts(Json::array(), target, 1);
  EXPECT_EQ(
      file(),
      R"j({"version": 2, "emulators": {"1": [], "3": [{"email": "n@b.co", "castles": ["K"]}]}, "unassigned_legacy": [{"email": "old@b.co", "castles": ["L"]}]})j");
  EXPECT_EQ(configured_indices(load_account_data(target)["emulators"]),
            (std::vector<std::int64_t>{1, 3}));
}

TEST_F(Queues, SavesInARowKeepStreamOrderAndSeeOtherWriters) {
  store(R"j({"2": [], "10": []})j");
  Json expected = Json::array();
  // Streams 0, 5 and 11 land before, between and after the stored 2 and 10. Stream 2 replaces an
  // entry that exists, and its expected [] must match although three saves came before it.
  for (const std::int64_t stream : {0, 5, 11, 2}) {
    save_accounts_for(stream,
                      Json::array({Json{{"email", "s" + std::to_string(stream) + "@b.co"},
                                        {"castles", Json::array({"Aa"})}}}),
                      target, stream == 2 ? &expected : nullptr);
  }
  // The text is exactly what reading the file and writing it again gives.
  const std::string written = slurp(target);
  EXPECT_EQ(written, account_file_text(load_account_data(target)));
  const Json document = json_loads(written);
  std::vector<std::string> keys;
  for (const auto& [key, queue] : document["emulators"].items())
    keys.push_back(key);
  // Keys are ordered as numbers; ordered as text, "10" and "11" would come before "2".
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "2", "5", "10", "11"}));

  // Another writer changes one letter; the next save reads its file, not ours.
  const Json ours = load_accounts(target, 5);
  std::string theirs = written;
  // Seven characters replace seven, so the file keeps its length and a change of size alone could
  // not reveal the other writer.
  theirs.replace(theirs.find("s5@b.co"), 7, "s5@b.cz");
  spit(target, theirs);
  EXPECT_EQ(
      error_text<AccountDataError>([&] { save_accounts_for(5, Json::array(), target, &ours); }),
      "Gmail & Castles changed. Reload the list and apply your edit again.");
  EXPECT_EQ(slurp(target), theirs);
  // Reading again gives the expected value that matches the other writer's file, so the same edit
  // now goes through.
  const Json changed = load_accounts(target, 5);
  save_accounts_for(5, Json::array(), target, &changed);
  EXPECT_EQ(load_accounts(target, 5), Json::array());
  EXPECT_EQ(load_accounts(target, 11)[0]["email"], "s11@b.co");
}

// Saves in a row replace only what changed in the kept copy of the file; each
// file is still the whole new queue, beside the other streams.
TEST_F(Queues, EditsInARowWriteTheWholeNewQueue) {
  store(R"j({"1": [{"email": "o@b.co", "castles": ["O"]}]})j");
  const auto account = [](const char* email, std::vector<std::string> castles) {
    return Json{{"email", email}, {"castles", castles}};
  };
  Json shown = load_accounts(target, 4);
  // The steps fill the queue, change only the first account, swap two while dropping the third,
  // drop the last, append two and finally clear the queue.
  const Json steps[] = {
      Json::array({account("a@b.co", {"A"}), account("b@b.co", {"B"}), account("c@b.co", {})}),
      Json::array(
          {account("a@b.co", {"A", "A2"}), account("b@b.co", {"B"}), account("c@b.co", {})}),
      Json::array({account("b@b.co", {"B"}), account("a@b.co", {"A", "A2"})}),
      Json::array({account("b@b.co", {"B"})}),
      Json::array({account("b@b.co", {"B"}), account("d@b.co", {"D"}), account("e@b.co", {})}),
      Json::array(),
  };
  for (const Json& step : steps) {
    SCOPED_TRACE(json_dumps(step));
    const Json normalized = validate_accounts(step);
    save_validated_accounts_for(4, normalized, target, &shown);
    // Must follow each save: the next one compares this value with the stored queue and would be
    // refused if it lagged a step behind.
    shown = normalized;
    const Json data = load_account_data(target);
    EXPECT_EQ(data["emulators"]["4"], step);
    EXPECT_EQ(json_dumps(data["emulators"]["1"]), R"j([{"email": "o@b.co", "castles": ["O"]}])j");
    // Catches a kept copy that has drifted: the bytes must equal a fresh serialisation of what was
    // just loaded.
    EXPECT_EQ(slurp(target), account_file_text(data));
  }
}

TEST_F(Queues, NegativeIndexIsRefusedBeforeAnythingIsRead) {
  // A broken file would give another message if it were read.
  spit(target, "broken");
  const std::string message = "LDPlayer index must be a non-negative integer.";
  EXPECT_EQ(error_text<AccountDataError>([&] { save_accounts_for(-1, Json::array(), target); }),
            message);
  EXPECT_EQ(error_text<AccountDataError>([&] { (void)assign_unassigned_legacy(-1, true, target); }),
            message);
  // No file is involved here, and with no streams in the object only the index itself can be
  // refused.
  EXPECT_EQ(error_text<AccountDataError>([&] { (void)castle_targets(Json::object(), -1); }),
            message);
}

TEST_F(Queues, AssignUnassignedLegacy) {
  const char* legacy = R"j([{"email": "old@b.co", "castles": ["L"]}])j";
  // Nothing preserved: the data come back and nothing is written.
  store(R"j({"1": [{"email": "a@b.co", "castles": []}]})j");
  const std::string before = slurp(target);
  // Stream 1 has accounts and replacement is not confirmed, yet there is no refusal: with no
  // preserved queue the question of replacing does not arise.
  EXPECT_EQ(assign_unassigned_legacy(1, false, target), load_account_data(target));
  EXPECT_EQ(slurp(target), before);

  store(R"j({"1": [{"email": "a@b.co", "castles": []}], "2": []})j", legacy);
  EXPECT_EQ(error_text<AccountDataError>([&] { (void)assign_unassigned_legacy(1, false, target); }),
            "The selected LDPlayer already has accounts; confirm replacement or choose another "
            "index.");
  // An empty queue takes it without confirmation.
  EXPECT_EQ(
      json_dumps(assign_unassigned_legacy(2, false, target)),
      R"j({"version": 2, "emulators": {"1": [{"email": "a@b.co", "castles": []}], "2": [{"email": "old@b.co", "castles": ["L"]}]}})j");
  // The file agrees with the returned data, and "unassigned_legacy" is gone from both: the queue
  // is moved, not copied. That it was still there to move shows that the refused call before had
  // not consumed it.
  EXPECT_EQ(
      file(),
      R"j({"version": 2, "emulators": {"1": [{"email": "a@b.co", "castles": []}], "2": [{"email": "old@b.co", "castles": ["L"]}]}})j");

  store(R"j({"1": [{"email": "a@b.co", "castles": []}]})j", legacy);
  (void)assign_unassigned_legacy(1, true, target);
  EXPECT_EQ(file(),
            R"j({"version": 2, "emulators": {"1": [{"email": "old@b.co", "castles": ["L"]}]}})j");
}

TEST_F(Queues, EmptyPreservedQueueNeverWipesAStreamsQueue) {
  // Confirmation is given below, so only the emptiness of the preserved queue can protect the
  // accounts of stream 1. The empty queue is still used up and its key leaves the file.
  store(R"j({"1": [{"email": "a@b.co", "castles": []}]})j", "[]");
  EXPECT_EQ(json_dumps(assign_unassigned_legacy(1, true, target)),
            R"j({"version": 2, "emulators": {"1": [{"email": "a@b.co", "castles": []}]}})j");
  EXPECT_EQ(file(),
            R"j({"version": 2, "emulators": {"1": [{"email": "a@b.co", "castles": []}]}})j");
  // A stream without an entry gets an empty one, even though there was nothing to move into it.
  store("{}", "[]");
  EXPECT_EQ(json_dumps(assign_unassigned_legacy(4, false, target)),
            R"j({"version": 2, "emulators": {"4": []}})j");
}

TEST_F(Queues, UnassignedQueueOfAMigratedFileSurvivesSaves) {
  // Written raw because store produces only version 2. The save that follows reads the file first,
  // and that read turns the old list into the unassigned queue.
  spit(target, R"j({"version": 1, "accounts": [{"email": "old@b.co", "castles": []}]})j");
  save_accounts_for(0, Json::array(), target);
  EXPECT_EQ(
      file(),
      R"j({"version": 2, "emulators": {"0": []}, "unassigned_legacy": [{"email": "old@b.co", "castles": []}]})j");
}

TEST(CastleTargets, SwitchedOnCastlesInQueueOrder) {
  // " two" switches off "Two " because spaces and letter case are ignored in the match. That
  // leaves One and Three from the first account, nothing from the second and Four from the third.
  const Json emulators = json_loads(R"j({
      "1": [{"email": " a@b.co", "castles": ["One", "Two ", "Three"], "disabled_castles": [" two"]},
            {"email": "c@d.ef", "castles": []},
            {"email": "g@h.ij", "castles": ["Four"]}],
      "2": [],
      "3": [{"email": "x@y.zz", "castles": ["A"], "disabled_castles": ["a"]}]})j");
  EXPECT_EQ(
      castle_targets(emulators, 1),
      (std::vector<CastleTarget>{{"a@b.co", "One"}, {"a@b.co", "Three"}, {"g@h.ij", "Four"}}));
  // Stream 2 is empty, stream 3 has its one castle switched off and stream 4 is absent; each gives
  // an empty list, not an error.
  for (const std::int64_t empty : {2, 3, 4})
    EXPECT_TRUE(castle_targets(emulators, empty).empty()) << empty;

  Json broken = emulators;
  // Stream 1 is asked for, but the bad address sits in stream 9: the whole map is validated before
  // targets are picked.
  broken["9"] = json_loads(R"j([{"email": "bad", "castles": []}])j");
  EXPECT_EQ(error_text<AccountDataError>([&] { (void)castle_targets(broken, 1); }),
            "accounts[0].email is not a valid email address.");
}

TEST(CastleTargets, LabelsAndIndices) {
  EXPECT_EQ(castle_target_label("a@b.co", "Castle 1"), "a@b.co / Castle 1");
  // The label joins its parts as given, without trimming, unlike the queue functions.
  EXPECT_EQ(castle_target_label(" a@b.co", "Keep "), " a@b.co / Keep ");
  EXPECT_EQ(configured_indices(json_loads(R"j({"10": [], "2": []})j")),
            (std::vector<std::int64_t>{2, 10}));
  // A leading zero is refused; otherwise "02" and "2" could name the same stream twice.
  EXPECT_EQ(error_text<AccountDataError>(
                [&] { (void)configured_indices(json_loads(R"j({"02": []})j")); }),
            "Invalid LDPlayer index: 02.");
}

// Each thread saves its own stream again and again; every save holds the
// accounts lock from its read to its write, so none is lost.
TEST_F(Queues, ConcurrentSavesOfDifferentStreamsLoseNothing) {
  constexpr int kRounds = 40;
  store("{}");
  auto queue_of = [](int stream, int round) {
    return Json::array({Json{{"email", "s" + std::to_string(stream) + "@b.co"},
                             {"castles", Json::array({"r" + std::to_string(round)})}}});
  };
  std::vector<std::thread> writers;
  // Each thread writes only its own slot and the slots are read after the joins, so they need no
  // lock.
  std::string failures[2];
  for (int stream = 0; stream < 2; ++stream) {
    // stream is captured by value because the loop changes it while the thread runs.
    writers.emplace_back([&, stream] {
      // An exception that left the thread function would end the whole process, so its text is
      // kept for the check after the joins.
      try {
        Json expected = Json::array();
        for (int round = 0; round < kRounds; ++round) {
          const Json next = queue_of(stream, round);
          // Fails when the other thread's save overwrote this stream's last one.
          save_accounts_for(stream, next, target, &expected);
          expected = next;
        }
      } catch (const std::exception& e) {
        failures[stream] = e.what();
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  const Json emulators = load_account_data(target)["emulators"];
  // With 40 rounds counted from 0, the last castle saved by each thread is "r39".
  EXPECT_EQ(emulators["0"], queue_of(0, kRounds - 1));
  EXPECT_EQ(emulators["1"], queue_of(1, kRounds - 1));
}

}  // namespace
}  // namespace zuv
