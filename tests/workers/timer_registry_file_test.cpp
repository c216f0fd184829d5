/*
 * Checks the saved form of a registry: the exact text written, the rules a document must meet when
 * read, and what happens when a file cannot be used. The registry tests go from setters to file
 * text and back through a second open(), while the TimerStateReader tests skip the disk and pass
 * read_timer_state altered copies of one valid document. Content that is refused is moved aside
 * with a warning and the registry starts empty; a read that fails for another reason passes its
 * error to the caller. The last tests cover the index check and the folding of labels into keys.
 */
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "support/error_text.hpp"
#include "workers/timer_fixture.hpp"
#include "workers/timer_state_file.hpp"

namespace zuv {
namespace {

using testing::error_text;
using testing::timer_row;
using testing::TimerRegistryTest;

// Compared as a plain string, so member order, indentation and the final newline all count. The
// set-aside test reuses it behind a byte order mark, where those three leading bytes are all that
// is wrong with it.
constexpr const char* kEmptyFile = R"({
  "version": 1,
  "ldplayer_index": 3,
  "next_sequence": 1,
  "next_full_pass_at": null,
  "phase": "IDLE",
  "current_event": null,
  "client_closed": false,
  "events": []
}
)";

TEST_F(TimerRegistryTest, MissingFileStartsEmptyAndWritesNothingUntilAChange) {
  auto registry = open();
  EXPECT_TRUE(registry->events().empty());
  EXPECT_EQ(registry->phase(), "IDLE");
  EXPECT_EQ(registry->current_event(), std::nullopt);
  EXPECT_FALSE(registry->client_closed());
  EXPECT_EQ(registry->next_full_pass_at(), std::nullopt);
  EXPECT_EQ(registry->next_sequence(), 1);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(registry->due_events().empty());
  // Asking for due events or a decision on an empty registry must leave the disk alone, just as
  // opening does.
  registry->decide();
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Sets the value the flag already has and still saves, which yields the file of an otherwise
  // untouched registry. A setter does not skip the write when nothing changes.
  registry->set_client_closed(false);
  EXPECT_EQ(file_text(), kEmptyFile);
}

TEST_F(TimerRegistryTest, WritesTheFileExactlyAndReadsItBack) {
  auto registry = open();
  // The outer spaces of the label are trimmed, while the tab inside it is kept and the accented
  // letter is written as itself. The numeric source 7 becomes the string "7".
  registry->replace_task_events("  Ch\u00e2teau\tNord ", "city_shield",
                                Json::array({timer_row("wall", 5), timer_row(7, 2.5)}));
  // A tiny remainder tests the number format: 1000.0 + 1e-5 must come out as 1000.00001, with no
  // rounding to 1000.0 and no trailing digits. The deadline 1e16 below covers the exponent form,
  // written as 1e+16.
  registry->replace_task_events("Kastell", "research", Json::array({timer_row("lab", 1e-5)}));
  registry->set_next_full_pass(1e16);
  registry->set_phase("PASS", "k");
  registry->set_client_closed(true);

  // In this raw string the \t is a backslash and a letter, which is the JSON escape for the tab in
  // the label. Sequence numbers run on across castles and tasks, 1 to 3, so next_sequence is 4.
  EXPECT_EQ(file_text(), R"({
  "version": 1,
  "ldplayer_index": 3,
  "next_sequence": 4,
  "next_full_pass_at": 1e+16,
  "phase": "PASS",
  "current_event": "k",
  "client_closed": true,
  "events": [
    {
      "target": "Château\tNord",
      "task_id": "city_shield",
      "source_id": "wall",
      "due_at": 1005.0,
      "sequence": 1,
      "revision": 1,
      "status": "pending"
    },
    {
      "target": "Château\tNord",
      "task_id": "city_shield",
      "source_id": "7",
      "due_at": 1002.5,
      "sequence": 2,
      "revision": 1,
      "status": "pending"
    },
    {
      "target": "Kastell",
      "task_id": "research",
      "source_id": "lab",
      "due_at": 1000.00001,
      "sequence": 3,
      "revision": 1,
      "status": "pending"
    }
  ]
}
)");

  auto again = open();
  EXPECT_EQ(again->events(), registry->events());
  EXPECT_EQ(again->next_sequence(), 4);
  EXPECT_EQ(again->next_full_pass_at(), 1e16);
  EXPECT_EQ(again->phase(), "PASS");
  // A string is kept as the current event even though no timer has the key "k".
  EXPECT_EQ(again->current_event(), "k");
  EXPECT_TRUE(again->client_closed());
  // The key holds the folded label and the letters themselves, not escapes.
  EXPECT_EQ(again->events()[0].key, "[\"ch\u00e2teau nord\",\"city_shield\",\"wall\"]");
  // The file holds neither key nor priority, so both are worked out again on reading: city_shield
  // gives 0 and research gives 1.
  EXPECT_EQ(again->events()[0].priority, 0);
  EXPECT_EQ(again->events()[2].priority, 1);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(TimerRegistryTest, ARunInterruptedByAStopComesBackUncertainAndWaiting) {
  auto registry = open();
  const auto events =
      registry->replace_task_events("A", "gather", Json::array({timer_row("x", 1)}));
  set_now(2000.0);
  ASSERT_TRUE(registry->mark_processing(events[0]));

  // Opens the file while the first registry still has its claim running, which is the state a stop
  // in mid-run leaves on disk. The event neither finished nor failed, so it returns as uncertain,
  // and the phase becomes WAITING with no current event because the run itself is gone.
  auto again = open();
  ASSERT_EQ(again->events().size(), 1u);
  EXPECT_EQ(again->events()[0].status, EventStatus::kUncertain);
  EXPECT_EQ(again->phase(), "WAITING");
  EXPECT_EQ(again->current_event(), std::nullopt);
  // The restored claim stack is empty: ending a claim falls back to "IDLE".
  again->finish_event(events[0]);
  EXPECT_EQ(again->phase(), "IDLE");
}

// Reader rules, on a valid document with one part replaced.
Json valid_document() {
  // Phase, flag, deadline and current event all differ from the values of an empty registry, so a
  // member that was dropped and replaced by its default would show.
  return Json::parse(R"({"version": 1, "ldplayer_index": 3, "next_sequence": 5,
    "next_full_pass_at": 50.5, "phase": "PASS", "current_event": "c", "client_closed": true,
    "events": [{"target": "A", "task_id": "gather", "source_id": "s", "due_at": 10.0,
                "sequence": 2, "revision": 1, "status": "pending"}]})");
}

TEST(TimerStateReader, RefusesEachBrokenRuleWithItsText) {
  const std::string shape = "Autonomous state has an unsupported or malformed shape";
  const std::string timer = "Autonomous state contains an invalid or duplicate timer";
  const std::string target = "Scheduled events need a castle target label";
  const std::string task = "Autonomous state contains an unsupported task";
  struct Case {
    std::string pointer;  // the member replaced ("" replaces the document)
    Json value;           // null with `remove` set: the member is removed
    bool remove;
    std::string message;
  };
  // Numbers are judged by type as well as value: 5.0 is refused as next_sequence, and 1.0 as a
  // timer's sequence or revision, though both are whole. A boolean is refused wherever a number
  // belongs, so true does not pass as version 1. A null phase is an error, whereas a missing phase
  // is allowed and read as "IDLE" in the next test. The index 4 fails because the reader is called
  // for index 3.
  const std::vector<Case> cases = {
      {"", Json::array(), false, shape},
      {"/version", 2, false, shape},
      {"/version", true, false, shape},
      {"/version", nullptr, true, shape},
      {"/ldplayer_index", 4, false, shape},
      {"/ldplayer_index", "3", false, shape},
      {"/events", Json::object(), false, shape},
      {"/events", nullptr, true, shape},
      {"/next_sequence", 0, false, "Autonomous state has an invalid event sequence"},
      {"/next_sequence", 2.5, false, "Autonomous state has an invalid event sequence"},
      {"/next_sequence", 5.0, false, "Autonomous state has an invalid event sequence"},
      {"/next_sequence", true, false, "Autonomous state has an invalid event sequence"},
      {"/next_sequence", nullptr, true, "Autonomous state has an invalid event sequence"},
      {"/next_full_pass_at", true, false, "Autonomous state has an invalid full-pass deadline"},
      {"/next_full_pass_at", "5", false, "Autonomous state has an invalid full-pass deadline"},
      {"/next_full_pass_at", std::numeric_limits<double>::quiet_NaN(), false,
       "Autonomous state has an invalid full-pass deadline"},
      {"/next_full_pass_at", std::numeric_limits<double>::infinity(), false,
       "Autonomous state has an invalid full-pass deadline"},
      {"/phase", "idle", false, "Autonomous state has an invalid lifecycle phase"},
      {"/phase", nullptr, false, "Autonomous state has an invalid lifecycle phase"},
      {"/client_closed", 0, false, "Autonomous state has an invalid client lifecycle flag"},
      {"/client_closed", "false", false, "Autonomous state has an invalid client lifecycle flag"},
      {"/events/0", "row", false, "Autonomous state contains an invalid event"},
      {"/events/0/task_id", "hunt", false, task},
      {"/events/0/task_id", Json::array({"gather"}), false, task},
      {"/events/0/task_id", nullptr, true, task},
      {"/events/0/target", " \u3000", false, target},
      {"/events/0/target", 5, false, target},
      {"/events/0/target", nullptr, true, target},
      {"/events/0/due_at", true, false, timer},
      {"/events/0/due_at", "10", false, timer},
      {"/events/0/due_at", nullptr, true, timer},
      {"/events/0/sequence", 0, false, timer},
      {"/events/0/sequence", 1.0, false, timer},
      {"/events/0/revision", 0, false, timer},
      {"/events/0/revision", 1.0, false, timer},
      {"/events/0/status", "done", false, "Autonomous state contains an invalid event status"},
  };
  for (const Case& c : cases) {
    Json document = valid_document();
    const Json::json_pointer pointer(c.pointer);
    // Erasing needs the container and the last part of the path, so "/events/0/task_id" is split
    // into "/events/0" and "task_id". Assignment can use the whole pointer, and the empty pointer
    // then addresses the document itself.
    if (c.remove)
      document[pointer.parent_pointer()].erase(pointer.back());
    else
      document[pointer] = c.value;
    EXPECT_EQ(error_text<ValueError>([&] { (void)read_timer_state(document, 3); }), c.message)
        << c.pointer << " = " << c.value.dump();
  }
}

TEST(TimerStateReader, TakesWhatTheRulesAllow) {
  Json document = valid_document();
  // The version is compared by value, so 1.0 counts as 1, unlike the sequence numbers, which must
  // be stored as integers.
  document["version"] = 1.0;
  document["next_full_pass_at"] = 50;  // a whole number is the equal float
  document["current_event"] = 17;      // names no event
  document["extra"] = "ignored";
  // A key or priority in a row has no effect: the key is built from target, task and source, and
  // gather gives priority 1 whatever the row says.
  document["events"][0]["key"] = "wrong";
  document["events"][0]["priority"] = 9;
  document["events"][0]["source_id"] = 12;
  document["events"][0].erase("status");
  // This row has no source_id, which puts "None" in its key, and a whole-number due_at, which is
  // accepted. Its sequence 2 repeats that of the first row.
  document["events"].push_back(Json{{"target", "B"},
                                    {"task_id", "research"},
                                    {"due_at", 1},
                                    {"sequence", 2},
                                    {"revision", 3},
                                    {"status", "processing"}});
  TimerState state = read_timer_state(document, 3);
  EXPECT_EQ(state.next_full_pass_at, 50.0);
  // A current event that is not a string is dropped without an error, while the rest of the
  // document is still used.
  EXPECT_EQ(state.current_event, std::nullopt);
  EXPECT_EQ(state.phase, "PASS");
  EXPECT_EQ(state.next_sequence, 5);
  ASSERT_EQ(state.events.size(), 2u);
  const StoredEvent* first = state.events.find("[\"a\",\"gather\",\"12\"]");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->event.priority, 1);
  EXPECT_EQ(first->event.status, EventStatus::kPending);
  // A missing source and an equal sequence number are taken as read.
  const StoredEvent* second = state.events.find("[\"b\",\"research\",\"None\"]");
  ASSERT_NE(second, nullptr);
  // A row saved as processing belongs to a run that no longer exists, so it is read as uncertain;
  // the first row, with no status at all, is read as pending.
  EXPECT_EQ(second->event.status, EventStatus::kUncertain);
  EXPECT_EQ(second->event.sequence, 2);

  // These three members may be missing and then take the values of an empty registry. The version,
  // index, next_sequence and events may not.
  document.erase("phase");
  document.erase("client_closed");
  document.erase("next_full_pass_at");
  state = read_timer_state(document, 3);
  EXPECT_EQ(state.phase, "IDLE");
  EXPECT_FALSE(state.client_closed);
  EXPECT_EQ(state.next_full_pass_at, std::nullopt);
}

TEST(TimerStateReader, TwoRowsOfOneCastleTaskAndSourceAreADuplicate) {
  for (const std::string other : {"a", "  A ", "Castle\u00a0One"}) {
    Json document = valid_document();
    // Each pair differs as text but folds to one key. In the last one, two plain spaces and a
    // no-break space both become a single space, so both labels give "castle one".
    document["events"][0]["target"] = other == "Castle\u00a0One" ? "castle  one" : "A";
    Json copy = document["events"][0];
    copy["target"] = other;
    // A different sequence number does not make the row a different timer; castle, task and source
    // alone decide.
    copy["sequence"] = 9;
    document["events"].push_back(copy);
    EXPECT_EQ(error_text<ValueError>([&] { (void)read_timer_state(document, 3); }),
              "Autonomous state contains an invalid or duplicate timer")
        << other;
  }
}

TEST_F(TimerRegistryTest, AnInvalidFileIsSetAsideAndAFreshRegistryStarts) {
  struct Case {
    std::string bytes;
    std::string kind;
  };
  // The first three fail as JSON: empty, cut short, and led by a byte order mark. The byte 0xff
  // cannot occur in UTF-8, so that case fails in decoding. The next two parse well but break a
  // reader rule, by version and by index. The last is well-formed JSON nested 2000 deep, which is
  // refused for its depth.
  const std::vector<Case> cases = {
      {"", "JSONDecodeError"},
      {"{\"version\": 1,", "JSONDecodeError"},
      {"\xef\xbb\xbf" + std::string(kEmptyFile), "JSONDecodeError"},
      {"{\"phase\": \"\xff\"}", "UnicodeDecodeError"},
      {R"({"version": 2, "ldplayer_index": 3, "next_sequence": 1, "events": []})", "ValueError"},
      {R"({"version": 1, "ldplayer_index": 4, "next_sequence": 1, "events": []})", "ValueError"},
      {std::string(2000, '[') + std::string(2000, ']'), "RecursionError"},
  };
  for (const Case& c : cases) {
    write_file(c.bytes);
    auto registry = open();
    EXPECT_TRUE(registry->events().empty());
    EXPECT_EQ(registry->next_sequence(), 1);
    EXPECT_FALSE(std::filesystem::exists(file())) << "reading never writes";
    const std::vector<std::string> aside = set_aside_names();
    ASSERT_EQ(aside.size(), 1u);
    const std::string& name = aside[0];
    ASSERT_EQ(name.size(), std::string("stream-3.").size() + 32 + std::string(".invalid").size());
    EXPECT_TRUE(name.starts_with("stream-3.") && name.ends_with(".invalid")) << name;
    // The prefix "stream-3." is 9 characters long, so the 32 characters from position 9 are the
    // part that makes the name unique. They must all be lowercase hex digits.
    EXPECT_EQ(name.substr(9, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(testing::slurp(file().parent_path() / name), c.bytes) << "kept unchanged";
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], "Invalid autonomous state preserved at " +
                                 (file().parent_path() / name).string() + " (" + c.kind + ")");
    // The cases share one folder and one list of warnings. Without this clearing, the second case
    // would find two names and two warnings where it expects one.
    std::filesystem::remove(file().parent_path() / name);
    warnings_.clear();
  }
}

TEST_F(TimerRegistryTest, EachSetAsideGetsItsOwnNameAndIsNeverReadAgain) {
  write_file("not json");
  // The returned registry is dropped at once; the set-aside has already happened while it was
  // being opened.
  open();
  write_file("still not json");
  auto registry = open();
  EXPECT_EQ(set_aside_names().size(), 2u);
  // Saves a valid file under the original name, so the next open reads that one and finds nothing
  // to set aside. The counts stay at two.
  registry->set_phase("IDLE");
  auto again = open();
  EXPECT_EQ(set_aside_names().size(), 2u);
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(TimerRegistryTest, AFailureToReadOtherThanInvalidContentPassesOn) {
  // A folder where the file belongs cannot be read (running as root, a folder is
  // what makes the read fail rather than access rights).
  std::filesystem::create_directories(file());
  // A failed read says nothing about the content. Treating it like invalid content would start an
  // empty registry in place of timers that may be intact.
  EXPECT_THROW(open(), OSError);
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_TRUE(set_aside_names().empty());
  EXPECT_TRUE(warnings().empty());
}

// Saves whose file takes its name but whose folder's sync fails (EIO, as on a failing
// disk): the change is in the file and in memory. With a place to tell it, the first
// is told there once, and again only after a save that synced; without one, the
// operation raises it, and a moved castle stays moved.
TEST_F(TimerRegistryTest, ASaveInTheFileWithoutItsSyncIsMadeAndToldOnce) {
  // Captured by reference and looked at on each write, so one registry can meet failing and
  // working syncs in turn.
  bool unsynced = true;
  std::vector<std::string> told;
  const auto open_with = [&](bool with_told) {
    EventRegistryOptions options;
    options.clock = [] { return 1000.0; };
    options.write = [&](const std::filesystem::path& path, std::string_view data) {
      AtomicWriteOps steps = durable_write_ops();
      if (unsynced) {
        // Replaces the folder sync alone. The other steps stay as durable_write_ops gives them, so
        // the new content is already in the file when the error is raised.
        steps.sync_folder = [](const std::filesystem::path& folder) {
          raise_os_error(EIO, folder.string());
        };
      }
      atomic_write(path, data, steps);
    };
    if (with_told) options.unsynced = [&](const std::string& error) { told.push_back(error); };
    return std::make_unique<EventRegistry>(3, file(), std::move(options));
  };
  // The expected text names the state file, although the replaced step raises its error with the
  // folder's path.
  const std::string error = "[Errno 5] Input/output error: '" + file().string() + "'";

  auto registry = open_with(true);
  registry->replace_task_events("a@b.co / One", "research", Json::array({timer_row("r", 60)}));
  registry->set_phase("PASS");
  // Two saves went unsynced here but one message was told. The next save syncs, which ends the
  // silence, so the unsynced save after it is told again and the list holds two.
  EXPECT_EQ(told, std::vector<std::string>{error});
  unsynced = false;
  registry->set_next_full_pass(5000.0);
  unsynced = true;
  registry->set_client_closed(true);
  EXPECT_EQ(told, (std::vector<std::string>{error, error}));
  const auto reread = open_with(true);
  EXPECT_EQ(reread->events(), registry->events());
  EXPECT_EQ(reread->phase(), "PASS");
  EXPECT_TRUE(reread->client_closed());

  told.clear();
  auto untold = open_with(false);
  // Syncs still fail at this point. The rename is not rolled back as it is after a save that fails
  // outright, because the file already has the new label and undoing it in memory would make the
  // two differ.
  EXPECT_EQ(
      error_text<NotSyncedError>([&] { untold->rename_target("a@b.co / One", "a@b.co / Two"); }),
      error);
  EXPECT_EQ(untold->events().at(0).target, "a@b.co / Two");
  EXPECT_EQ(open_with(false)->events().at(0).target, "a@b.co / Two");
  EXPECT_TRUE(told.empty());
}

TEST(TimerRegistryIndex, RefusesANegativeIndex) {
  EXPECT_EQ(error_text<ValueError>([] { EventRegistry registry(-1, "unused.json"); }),
            "LDPlayer index must be a non-negative integer");
  EXPECT_EQ(error_text<ValueError>([] { (void)state_path(-1); }),
            "LDPlayer index must be a non-negative integer");
  // Zero is the lowest index allowed. The constructor and state_path each check the index and
  // refuse with the same text.
  EXPECT_EQ(state_path(0).filename(), "ldplayer-0.json");
  EXPECT_EQ(state_path(12).parent_path().filename(), "autonomous");
}

TEST(TimerKeys, TargetKeysIgnoreCaseSpacingAndComposition) {
  // Lowercasing is not enough for these: the sharp s has to become "ss", and an e followed by a
  // combining accent has to become the single accented letter. Ideographic, no-break and
  // line-separator spaces count as spacing, and a run of spacing becomes one space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Ab \t  C ", "ab c"},
      {"Stra\u00dfe", "strasse"},
      {"e\u0301", "\u00e9"},
      {"a\u3000b\u00a0c\u2028d", "a b c d"},
  };
  for (const auto& [label, key] : cases)
    EXPECT_EQ(target_key(label), key) << label;
  for (const std::string blank : {"", " ", "\u3000\t"})
    EXPECT_EQ(error_text<ValueError>([&] { (void)target_key(blank); }),
              "Scheduled events need a castle target label");
  // Only the escapes JSON needs; everything else as it is.
  EXPECT_EQ(event_key("a\"b\\", "gather", "\x01\b\t\u00e9\u2028"),
            "[\"a\\\"b\\\\\",\"gather\",\"\\u0001\\b\\t\u00e9\u2028\"]");
}

}  // namespace
}  // namespace zuv
