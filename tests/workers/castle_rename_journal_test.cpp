/*
 * Checks that renaming a castle reaches each copy of its nickname, and that a journal written
 * before the first change lets an interrupted rename be finished later. The tests call
 * apply_castle_rename with a context whose commit, hooks and lists belong to the fixture, stop it
 * by throwing from a step, a commit or a session, and then run recover_castle_renames over the
 * same folder. CastleRenamePropagation supplies the copies that state() gathers into one JSON
 * value, so whole outcomes can be compared at once. Other tests pin down the journal's name and
 * text, and which files recovery replays, refuses or passes over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "castle_rename_fixture.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "support/error_text.hpp"
#include "workers/castle_rename.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// The name is the settings file's name, ".rename-", the realm, the user id and ".json"; the realm
// comes first, unlike in the identity array. Accepting nothing but ASCII digits keeps path parts
// such as "../7" or "7/8" out of the file name.
TEST(CastleRenameJournal, NameIsBuiltFromNumbersOnly) {
  const fs::path settings = fs::path("cfg") / "vezer31-settings.json";
  struct Case {
    Json realm;
    Json user_id;
    const char* name;  // nullptr: refused
  };
  // Digits given as text are kept as written, so 42 and "0042" lead to different names. The
  // 21-digit realm does not fit in 64 bits and must still come out digit for digit. A boolean and
  // 7.0 are refused although they could be converted to whole numbers, and so is an empty text,
  // which would leave a gap in the name.
  const Case cases[] = {
      {7, 42, "vezer31-settings.json.rename-7-42.json"},
      {"7", "0042", "vezer31-settings.json.rename-7-0042.json"},
      {json_loads("123456789012345678901"), 1,
       "vezer31-settings.json.rename-123456789012345678901-1.json"},
      {true, 42, nullptr},
      {7.0, 42, nullptr},
      {7, "", nullptr},
      {7, "4a", nullptr},
      {"../7", 42, nullptr},
      {"7/8", 42, nullptr},
      {7, "\xd9\xa3", nullptr},  // ARABIC-INDIC DIGIT THREE
      {nullptr, 42, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.realm.dump() + " " + c.user_id.dump());
    if (c.name == nullptr) {
      EXPECT_EQ(
          error_text<ValueError>([&] { castle_rename_journal_path(settings, c.realm, c.user_id); }),
          "A castle rename needs a numeric realm and user id");
    } else {
      EXPECT_EQ(castle_rename_journal_path(settings, c.realm, c.user_id), fs::path("cfg") / c.name);
    }
  }
}

TEST(CastleRenameJournal, TextIsOneAsciiLineInTheMembersOrder) {
  const RenameProfile profile("A@x.com", "\xc3\x96ld", Json::array({"a@x.com", "42", 7}));
  EXPECT_EQ(castle_rename_journal_text(profile, "N\xc3\xa9w \xf0\x9f\x8f\xb0", 3),
            R"({"email": "A@x.com", "user_id": "42", "realm": 7, "old_name": "\u00d6ld", )"
            R"("new_name": "N\u00e9w \ud83c\udff0", "index": 3})");
}

// Adds the copies outside the configuration: login cache, snapshot, two timer files without a
// worker, and two worker records, one running and one finished. The base constructor has already
// written the settings and accounts when this one runs.
class CastleRenamePropagation : public CastleRenameTest {
 public:
  CastleRenamePropagation() {
    write_login_cache(root / "packet-auth");
    write_snapshot();
    write_timers("stream-3.json", 3);
    write_timers("ldplayer-0.json", 0);
    // Not timer files of ours: never opened (an open would set them aside).
    for (const char* name : {"other.json", "stream-1a.json", "stream-.json", "lane-2.json"}) {
      spit(autonomous / name, "not json");
    }
    // This registry stays open in the running worker, so its events exist both in memory and in
    // stream-1.json, and the rename has to change both.
    running_timers = timer_registry("stream-1.json", 1);
    running_timers->replace_task_events(
        kOld, "city_shield", Json::array({{{"source_id", "s"}, {"remaining_seconds", 5}}}));
    // The running worker uses the very sessions object that apply() passes in, which lets a test
    // see whether it is relabelled twice.
    workers.emplace_back(true, running_timers,
                         std::vector<CastleTarget>{{"a@x.com", "Old"}, {"b@x.com", "Old"}},
                         &passed);
    // A finished record has no timers. Its email has other case and a trailing space, and its
    // nickname is in lower case, so it is found only by a normalised comparison.
    workers.emplace_back(false, nullptr, std::vector<CastleTarget>{{"A@X.com ", "old"}},
                         &finished_sessions);
  }

  void apply(const std::string& nickname = "New") {
    apply_castle_rename(context(), 1, &passed, old_castle(), nickname);
  }

  std::shared_ptr<EventRegistry> running_timers;
  CountingSessions passed;
  CountingSessions finished_sessions;
};

TEST_F(CastleRenamePropagation, ACleanRunReachesEveryCopyAndLeavesNoJournal) {
  apply();

  EXPECT_TRUE(journals().empty());
  // Reloads from disk, so the checks below see what was written and not what the store had in
  // memory.
  load_store();
  EXPECT_EQ(store->global_settings().get("auto_rss_castle"), kNew);
  EXPECT_EQ(store->export_state()["overrides"]["1"]["construction_castles"],
            Json({{kNew, "global"}}));
  EXPECT_EQ(read_json(accounts_file)["emulators"]["3"][0]["castles"], Json({"Keep", "New"}));

  const Json cache = read_json(root / "packet-auth" / "stream-1.json");
  EXPECT_EQ(cache["profiles"]["a@x.com"][0]["nickname"], "New");
  EXPECT_EQ(cache["profiles"]["b@x.com"][0]["nickname"], "Old");
  EXPECT_EQ(read_json(construction_root / "42.json")["snapshot"]["name"], "New");

  // Neither file belongs to a worker, so both must have been changed on disk; opening a fresh
  // registry reads them back. The event of kOther keeps its label.
  for (const auto& [name, index] : {std::pair{"stream-3.json", 3}, {"ldplayer-0.json", 0}}) {
    EXPECT_EQ(targets_of(*timer_registry(name, index)), (std::vector<std::string>{kNew, kOther}))
        << name;
  }
  for (const char* name : {"other.json", "stream-1a.json", "stream-.json", "lane-2.json"}) {
    EXPECT_EQ(slurp(autonomous / name), "not json") << name;
  }
  // The running worker's registry changed in memory and on disk together.
  EXPECT_EQ(targets_of(*running_timers), std::vector<std::string>{kNew});
  EXPECT_EQ(targets_of(*timer_registry("stream-1.json", 1)), std::vector<std::string>{kNew});

  EXPECT_EQ(workers[0].castles(),
            (std::vector<CastleTarget>{{"a@x.com", "New"}, {"b@x.com", "Old"}}));
  // Only the nickname is replaced; the email keeps its odd spelling.
  EXPECT_EQ(workers[1].castles(), (std::vector<CastleTarget>{{"A@X.com ", "New"}}));
  EXPECT_EQ(passed.renamed, std::vector<std::string>{"New"});  // once, though a record's too
  EXPECT_EQ(finished_sessions.renamed, std::vector<std::string>{"New"});

  using Event = std::tuple<std::int64_t, std::string, std::string>;
  EXPECT_EQ(events, std::vector<Event>{Event(1, kOld, kNew)});
  EXPECT_EQ(settings_changes, 1);
}

TEST_F(CastleRenamePropagation, TheJournalIsOnDiskBeforeAnyCopyChanges) {
  std::string journal_at_commit;
  // The fixture calls this before it commits, so the journal must be there while the accounts are
  // still the old ones. If the hook never ran, journal_at_commit would stay empty and the last
  // check would fail.
  on_commit = [&] {
    journal_at_commit = slurp(root / "vezer31-settings.json.rename-7-42.json");
    EXPECT_EQ(read_json(accounts_file), accounts());
  };
  apply();
  EXPECT_EQ(journal_at_commit, castle_rename_journal_text(old_castle(), "New", 1));
}

TEST_F(CastleRenamePropagation, ARenameNoJournalCanHoldIsRefusedBeforeAnythingIsWritten) {
  const Json before = state();
  struct Case {
    const char* name;
    RenameProfile profile;
    std::string nickname;
  };
  // The first case has "4/2" as its user id, which cannot go into a journal name. In the second,
  // the bytes ED A0 BD encode the lone surrogate U+D83D, which is not valid UTF-8.
  const std::vector<Case> cases = {
      {"unnumbered", RenameProfile("a@x.com", "Old", Json::array({"a@x.com", "4/2", 7})), "New"},
      // As a "\ud83d" escape reads: no UTF-8 form, so no replay could commit it.
      {"lone surrogate", old_castle(), "New\xed\xa0\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(apply_castle_rename(context(), 1, &passed, c.profile, c.nickname), ValueError);
    // The state lists the journals as well, so this also shows that the refusal came before any
    // journal was written.
    EXPECT_EQ(state(), before);
    EXPECT_EQ(commits, 0);
  }
}

// Built on the base fixture, so there is no cache, snapshot, timer folder or worker, and no
// sessions are passed either. The rename must still commit and announce itself once.
TEST_F(CastleRenameTest, MissingCacheSnapshotAndTimerFoldersAreNoError) {
  apply_castle_rename(context(), 1, nullptr, old_castle(), "New");
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(CastleRenamePropagation, SessionsNamingTheirCacheRelabelThatFolder) {
  const fs::path elsewhere = dir / "caches";
  write_login_cache(elsewhere);
  const auto services = std::make_shared<const LoginCacheServices>(LoginCacheServices{
      [](std::string_view text) { return name_identity(text); }, nullptr, [] { return 0.0; }});
  // Gives the sessions a store whose file lies outside root / "packet-auth". That folder then
  // takes the place of the usual one rather than being added to it, which is why the second check
  // still expects "Old".
  passed.store = std::make_shared<PacketAuthStore>(services, 1, elsewhere / "stream-1.json", true);
  apply();
  EXPECT_EQ(read_json(elsewhere / "stream-1.json")["profiles"]["a@x.com"][0]["nickname"], "New");
  EXPECT_EQ(read_json(root / "packet-auth" / "stream-1.json")["profiles"]["a@x.com"][0]["nickname"],
            "Old");
}

// A run stopped after each step, then replayed, ends where a clean run ends;
// a second replay changes nothing.
TEST(CastleRenameRecovery, AStopAfterAnyStepIsCompletedByTheReplay) {
  Json clean;
  {
    // The empty TestBody makes the fixture a concrete class that a test can create by hand. Each
    // object brings its own temporary folder, so one test can make many independent runs.
    struct Clean : CastleRenamePropagation {
      void TestBody() override {}
    } run;
    run.apply();
    clean = run.state();
  }
  const RenameStep steps[] = {
      RenameStep::journal_written, RenameStep::committed, RenameStep::login_caches,
      RenameStep::construction,    RenameStep::timers,    RenameStep::workers,
      RenameStep::sessions,        RenameStep::announced, RenameStep::journal_removed,
  };
  for (const RenameStep step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    struct Stopped : CastleRenamePropagation {
      void TestBody() override {}
    } run;
    run.fail_after = step;
    EXPECT_THROW(run.apply(), FailAfter);
    // The hook runs after its step is done, so a stop after journal_removed finds the journal
    // already gone. Recovery then has nothing to replay, and the state must already be the clean
    // one.
    const bool journal_left = step != RenameStep::journal_removed;
    EXPECT_EQ(run.journals().size(), journal_left ? 1u : 0u);

    // Without this, the replay would be stopped at the same step again.
    run.fail_after.reset();
    recover_castle_renames(run.context());
    EXPECT_EQ(run.state(), clean);
    // Compares just the last event, since a rename stopped after its announcement may be announced
    // again by the replay.
    EXPECT_EQ(run.events.back(), std::make_tuple(std::int64_t{1}, kOld, kNew));

    const std::size_t events = run.events.size();
    const int commits = run.commits;
    // No journal is left by now, so this call must neither commit nor announce anything.
    recover_castle_renames(run.context());
    EXPECT_EQ(run.state(), clean);
    EXPECT_EQ(run.events.size(), events);
    EXPECT_EQ(run.commits, commits);
  }
}

TEST_F(CastleRenamePropagation, AFailedStepLeavesTheJournalForTheNextRecovery) {
  // Makes the second worker's sessions throw. By then the files are committed, but the rename has
  // not been announced, as the empty event list shows.
  finished_sessions.fail = true;
  EXPECT_THROW(apply(), OSError);
  EXPECT_EQ(journals(), std::vector<std::string>{"vezer31-settings.json.rename-7-42.json"});
  EXPECT_TRUE(events.empty());
  EXPECT_THROW(recover_castle_renames(context()), OSError);  // same record, same failure
  finished_sessions.fail = false;
  recover_castle_renames(context());
  EXPECT_TRUE(journals().empty());
  // A replay carries no sessions of its own: each record's sessions are
  // relabelled through their record, the first ones by the failed replay too.
  EXPECT_EQ(passed.renamed, (std::vector<std::string>{"New", "New"}));
  EXPECT_EQ(finished_sessions.renamed, std::vector<std::string>{"New"});
}

// A commit whose files are in place but whose folder's sync failed: every other copy
// follows the new name, the rename is announced and told as saved, and the journal
// stays, so that the next round's replay writes the files again.
TEST_F(CastleRenamePropagation, ACommitWithoutItsSyncReachesEveryCopyAndIsTold) {
  commit_unsynced = true;
  // Must return normally: a missing sync is reported through the log and does not count as a
  // failed rename.
  apply();
  EXPECT_EQ(read_json(root / "packet-auth" / "stream-1.json")["profiles"]["a@x.com"][0]["nickname"],
            "New");
  EXPECT_EQ(read_json(construction_root / "42.json")["snapshot"]["name"], "New");
  EXPECT_EQ(targets_of(*timer_registry("stream-3.json", 3)),
            (std::vector<std::string>{kNew, kOther}));
  EXPECT_EQ(targets_of(*running_timers), std::vector<std::string>{kNew});
  EXPECT_EQ(workers[1].castles(), (std::vector<CastleTarget>{{"A@X.com ", "New"}}));
  using Event = std::tuple<std::int64_t, std::string, std::string>;
  EXPECT_EQ(events, std::vector<Event>{Event(1, kOld, kNew)});
  // One line, logged for stream 1. It ends with the text of the error the fixture threw, with the
  // settings file as its path.
  EXPECT_EQ(logs, (std::vector<std::pair<std::int64_t, std::string>>{
                      {1,
                       "Change Lord Name: the new name was saved, but may not survive a power "
                       "cut: [Errno 5] Input/output error: '" +
                           settings_file.string() + "'"}}));
  EXPECT_EQ(journals(), std::vector<std::string>{"vezer31-settings.json.rename-7-42.json"});

  const Json renamed = state();
  commit_unsynced = false;
  recover_castle_renames(context());
  EXPECT_TRUE(journals().empty());
  Json replayed = state();
  // The journal is the one difference expected, present before the replay and gone after it.
  // Copying the list over lets all the rest be compared in one step.
  replayed["journals"] = renamed["journals"];
  EXPECT_EQ(replayed, renamed);
}

TEST_F(CastleRenamePropagation, ANewerRenameOfTheSameCastleReplacesItsJournal) {
  // Stays set for both calls, so each stops right after writing its journal. The name depends on
  // the realm and user id alone, so both write to the same file and the later nickname wins.
  fail_after = RenameStep::journal_written;
  EXPECT_THROW(apply("First"), FailAfter);
  EXPECT_THROW(apply("New"), FailAfter);
  EXPECT_EQ(slurp(root / "vezer31-settings.json.rename-7-42.json"),
            castle_rename_journal_text(old_castle(), "New", 1));
}

TEST_F(CastleRenamePropagation, AJournalThatCannotBeReadStaysAndStopsTheRecovery) {
  struct Case {
    const char* name;
    std::string text;
  };
  // A valid journal to start from: each case derived from it below has exactly one member removed
  // or changed, so a refusal can be traced to that member.
  Json complete = json_loads(castle_rename_journal_text(old_castle(), "New", 1));
  std::vector<Case> cases = {
      {"not JSON", "{\"email\": "},
      {"garbage", "garbage{"},
      {"empty", ""},
      {"nested past the reader's limit", std::string(1500, '[') + std::string(1500, ']')},
      {"not UTF-8", "{\"email\": \"\xff\"}"},
      {"not an object", "[1]"}};
  for (const char* key : {"email", "user_id", "realm", "old_name", "new_name", "index"}) {
    Json missing = complete;
    missing.erase(key);
    cases.push_back({key, json_dumps(missing)});
  }
  // An index of true must not pass for 1, nor the text "1" for the number. The surrogate is
  // written as an escape, so the journal is well-formed JSON and is refused for the name it holds.
  for (const auto& [key, bad] : {std::pair<const char*, Json>{"email", 5},
                                 {"index", "1"},
                                 {"new_name", nullptr},
                                 {"index", true},
                                 // No commit could ever store it.
                                 {"new_name", "New\xed\xa0\xbd"}}) {
    Json wrong = complete;
    wrong[key] = bad;
    cases.push_back({key, json_dumps(wrong)});
  }
  const fs::path journal = root / "vezer31-settings.json.rename-7-42.json";
  const Json before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.text));
    spit(journal, c.text);
    try {
      recover_castle_renames(context());
      // Reached only if recovery returned without an error. An exception other than ValueError is
      // not caught here and fails the test as well.
      ADD_FAILURE() << "replayed";
    } catch (const ValueError& e) {
      // Every start stays refused until the user acts on this very file.
      EXPECT_NE(std::string(e.what()).find(journal.string()), std::string::npos) << e.what();
    }
    // Recovery must not rewrite, move or delete a journal it cannot use.
    EXPECT_EQ(slurp(journal), c.text);
  }
  // The state lists journals too, so the last one has to go before the comparison with the state
  // taken earlier.
  fs::remove(journal);
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(events.empty());
}

// A cache the login store itself refuses (a "\ud83d" escape no save can write
// back) is left as it is, as unreadable caches are: the replay still finishes.
TEST_F(CastleRenamePropagation, ACacheHoldingALoneSurrogateDoesNotBlockTheReplay) {
  const fs::path cache = root / "packet-auth" / "stream-1.json";
  Json document = read_json(cache);
  document["profiles"]["b@x.com"][0]["nickname"] = "Old\xed\xa0\xbd";
  const std::string text = json_dumps(document, {2});
  // Makes sure the escape really is in the text; otherwise the test would run on an ordinary cache
  // and prove nothing.
  ASSERT_NE(text.find(R"("Old\ud83d")"), std::string::npos);
  spit(cache, text);
  spit(root / "vezer31-settings.json.rename-7-42.json",
       castle_rename_journal_text(old_castle(), "New", 1));

  recover_castle_renames(context());
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(slurp(cache), text);
  EXPECT_EQ(read_json(accounts_file)["emulators"]["3"][0]["castles"], Json({"Keep", "New"}));
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(CastleRenamePropagation, EveryJournalIsReplayedAndOnlyJournalsOfThisSettingsFile) {
  // The same realm and nickname with another email and user id, so the two journals have different
  // names and must each reach their own castle.
  const RenameProfile other("b@x.com", "Old", Json::array({"b@x.com", 43, 7}));
  spit(root / "vezer31-settings.json.rename-7-42.json",
       castle_rename_journal_text(old_castle(), "New", 1));
  spit(root / "vezer31-settings.json.rename-7-43.json",
       castle_rename_journal_text(other, "Bee", 3));
  // Three names that come close: a wrong ending, another settings file's prefix, and extra text
  // between the prefix and ".rename-". Each holds "{}", which lacks all the members, so reading
  // any of them as a journal would make recovery throw.
  for (const char* name : {"vezer31-settings.json.rename-7-44.txt", "other.json.rename-7-45.json",
                           "vezer31-settings.json.bundle-import.json.rename-1-1"}) {
    spit(root / name, "{}");
  }
  recover_castle_renames(context());
  std::vector<std::string> left = journals();
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.json.rename-7-45.json",
                                            "vezer31-settings.json.bundle-import.json.rename-1-1",
                                            "vezer31-settings.json.rename-7-44.txt"}));
  EXPECT_EQ(events.size(), 2u);
  const Json emulators = read_json(accounts_file)["emulators"];
  // Both castles were called "Old" in emulator 1; each takes the name from its own journal.
  EXPECT_EQ(emulators["1"][0]["castles"], Json({"New", "Keep"}));
  EXPECT_EQ(emulators["1"][1]["castles"], Json({"Bee"}));
}

TEST(CastleRenameRecoveryName, TheSettingsFileNameIsMatchedLiterally) {
  struct Globbed : CastleRenameTest {
    void TestBody() override {}
  };
  // A name a glob would read as a pattern: "[1]" matches "1".
  Globbed run;
  const fs::path odd = run.root / "cfg[1].json";
  fs::rename(run.settings_file, odd);
  // Recovery learns the settings file's name from the store in the context, so the store has to be
  // loaded from the renamed file.
  run.store = SettingsStore::load(odd);
  // As a pattern, "cfg[1].json" would match this file and miss the real journal. Its text is not
  // JSON, so choosing it would also make recovery throw.
  spit(run.root / "cfg1.json.rename-7-42.json", "not json");
  spit(run.root / "cfg[1].json.rename-7-42.json",
       castle_rename_journal_text(old_castle(), "New", 1));
  recover_castle_renames(run.context());
  EXPECT_EQ(run.journals(), std::vector<std::string>{"cfg1.json.rename-7-42.json"});
  EXPECT_EQ(run.store->global_settings().get("auto_rss_castle"), kNew);
}

}  // namespace
}  // namespace zuv::testing
