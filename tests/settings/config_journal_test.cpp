/*
 * Tests the journal that makes replacing the settings and accounts files one step. A commit checks
 * both payloads, writes them into a journal beside the settings, replaces the two files, then
 * removes the journal and syncs the folder; recovery replays a journal that was left behind. The
 * tests pass their own file operations to record or fail single steps, or kill a helper process in
 * mid-commit. Files carry a generation number, so a mixed or torn pair shows at once. While a
 * journal is pending, ordinary settings writes are refused.
 */
#include "settings/config_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/child_process.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "platform/files.hpp"
#include "settings/config_pair.hpp"
#include "support/error_text.hpp"

namespace zuv::config_journal_test {
namespace {
namespace fs = std::filesystem;
using testing::pair_content;
using testing::pair_generation;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

// The functions do nothing but must be there: a commit given an empty check throws TypeError.
const ConfigPayloadChecks kAcceptAll{[](const Json&) {}, [](const Json&) {}};

// Directory iteration has no fixed order, so the names are sorted before they are compared.
// Listing the folder also reveals temporaries left behind.
std::vector<std::string> sorted_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// File steps as they happen, optionally failing at step `fail_at` (from 1).
struct RecordingOps {
  std::vector<std::string> steps;  // "write <name>" / "remove <name>" / "sync folder"
  // Zero means no failure, as the count is at least 1 by the time it is compared.
  int fail_at = 0;

  // The returned functions point back to this object, so it has to outlive them. Each one records
  // its step and then does the real durable work.
  ConfigFileOps ops() {
    return {[this](const fs::path& target, std::string_view data) {
              step("write " + target.filename().string());
              durable_config_file_ops().write(target, data);
            },
            [this](const fs::path& path) {
              step("remove " + path.filename().string());
              durable_config_file_ops().remove(path);
            },
            [this](const fs::path& folder) {
              step("sync folder");
              durable_config_file_ops().sync_folder(folder);
            }};
  }

 private:
  // Runs before the real operation, so a failing step appears in the list but has not touched the
  // disk. The count goes on over the recorder's whole life; a new attempt needs a new recorder.
  void step(const std::string& what) {
    steps.push_back(what);
    if (static_cast<int>(steps.size()) == fail_at) throw OSError(ENOSPC, what);
  }
};

// The settings and accounts files of one test, and their journal.
class ConfigJournalTest : public ::testing::Test {
 protected:
  // Declared first because the three paths below are built from it during construction.
  ScopedTempDir dir;
  const fs::path settings = dir / "vezer31-settings.json";
  const fs::path accounts = dir / "gmail-castle-accounts.json";
  // Spelled out instead of asking transaction_path, so that a changed journal name, which would
  // orphan journals already on disk, fails here.
  const fs::path journal = dir / "vezer31-settings.json.bundle-import.json";

  // Writes straight to the files without going through the journal's gate, so it also works while
  // a journal is pending.
  void write_pair(long generation) {
    spit(settings, pair_content("settings", generation));
    spit(accounts, pair_content("accounts", generation));
  }
  // Generation of each file; -1 for a file that is not one whole generation.
  std::pair<long, long> pair_state() const {
    return {pair_generation("settings", slurp(settings)).value_or(-1),
            pair_generation("accounts", slurp(accounts)).value_or(-1)};
  }
  void recover(const ConfigFileOps& ops = durable_config_file_ops()) {
    recover_pending_import(settings, accounts, ops);
  }
  // Rejections end with the journal's full path, which differs from run to run with the temporary
  // folder.
  std::string journal_message(const std::string& message) const {
    return message + " Journal file: " + journal.string();
  }
};

// A journal entry as text, for hand-made journals.
Json entry(const std::string& path, const std::string& data) {
  // The content is Base64, so an entry can carry bytes that are not UTF-8 or not JSON, as some
  // rejected journals do.
  return {{"path", path}, {"data_base64", base64_encode(data)}};
}

// `files` of one entry is Json::array({e}): braces around a single Json copy it.
std::string journal_text(const Json& files, const Json& version = 1) {
  // The version is a Json, not an int, so that tests can pass true, 1.0 or "1". The layout is that
  // of config_journal_text.
  return json_dumps(Json{{"version", version}, {"files", files}}, {.indent = 2}) + "\n";
}

TEST_F(ConfigJournalTest, CommitReplacesBothFilesThroughTheJournal) {
  write_pair(0);
  RecordingOps recording;
  // Built before the commit, as the expected form of the text that the commit will stage.
  const std::string expected_journal = config_journal_text(
      settings, accounts, pair_content("settings", 1), pair_content("accounts", 1));
  std::optional<std::string> written_journal;
  const ConfigFileOps inner = recording.ops();
  // The journal is gone when the commit returns, so its text is caught on the way through; every
  // call still goes on to the recorder.
  const ConfigFileOps ops{[&](const fs::path& target, std::string_view data) {
                            if (target == journal) written_journal = std::string(data);
                            inner.write(target, data);
                          },
                          inner.remove, inner.sync_folder};

  commit_config_files(settings, accounts, pair_content("settings", 1), pair_content("accounts", 1),
                      kAcceptAll, ops);

  EXPECT_EQ(pair_state(), std::make_pair(1L, 1L));
  // The order is what makes recovery possible: the journal is complete before a file changes, and
  // goes away after both have.
  EXPECT_EQ(
      recording.steps,
      (std::vector<std::string>{"write vezer31-settings.json.bundle-import.json",
                                "write vezer31-settings.json", "write gmail-castle-accounts.json",
                                "remove vezer31-settings.json.bundle-import.json", "sync folder"}));
  EXPECT_EQ(written_journal, expected_journal);
  // Neither the journal nor a temporary file stays behind.
  EXPECT_EQ(sorted_names(dir.path()),
            (std::vector<std::string>{"gmail-castle-accounts.json", "vezer31-settings.json"}));

  // A second recovery finds nothing to do and touches no file.
  RecordingOps idle;
  recover(idle.ops());
  EXPECT_TRUE(idle.steps.empty());
}

// Each step is on the device before the next begins: every file is synced before it
// takes its name and its folder after, and the journal's removal is synced too, so
// that a power cut brings back neither an old file nor a journal already replayed.
TEST_F(ConfigJournalTest, EveryStepIsOnTheDeviceBeforeTheNext) {
  write_pair(0);
  std::vector<std::string> calls;
  // The temporary folder's own name changes with each run, so it is recorded under a fixed label.
  const auto name = [&](const fs::path& path) {
    return path == dir.path() ? std::string("<folder>") : path.filename().string();
  };
  const AtomicWriteOps& durable = durable_write_ops();
  // A copy of the durable steps in which five are wrapped below; a step not wrapped keeps working
  // and is not recorded.
  AtomicWriteOps file_steps = durable;
  file_steps.write = [&](platform::FileHandle& file, std::string_view data) {
    calls.push_back("write");
    durable.write(file, data);
  };
  file_steps.sync = [&](platform::FileHandle& file) {
    calls.push_back("sync");
    durable.sync(file);
  };
  file_steps.close = [&](platform::FileHandle& file) {
    calls.push_back("close");
    durable.close(file);
  };
  // Records the target alone, because the temporary name it comes from is not fixed.
  file_steps.rename = [&](const fs::path& from, const fs::path& to) {
    calls.push_back("rename to " + name(to));
    durable.rename(from, to);
  };
  file_steps.sync_folder = [&](const fs::path& folder) {
    calls.push_back("sync " + name(folder));
    durable.sync_folder(folder);
  };
  // File writes go through the recorded low-level steps, while removal and the last folder sync
  // are recorded here. Both kinds of folder sync get the same label.
  const ConfigFileOps ops{[&](const fs::path& target, std::string_view data) {
                            atomic_write(target, data, file_steps);
                          },
                          [&](const fs::path& path) {
                            calls.push_back("remove " + name(path));
                            durable_config_file_ops().remove(path);
                          },
                          [&](const fs::path& folder) {
                            calls.push_back("sync " + name(folder));
                            durable_config_file_ops().sync_folder(folder);
                          }};

  commit_config_files(settings, accounts, pair_content("settings", 1), pair_content("accounts", 1),
                      kAcceptAll, ops);

  std::vector<std::string> expected;
  // Five calls for each of three files in commit order, then removal and its sync: 17 entries in
  // all.
  for (const fs::path& file : {journal, settings, accounts}) {
    for (const std::string& call : {std::string("write"), std::string("sync"), std::string("close"),
                                    "rename to " + name(file), std::string("sync <folder>")})
      expected.push_back(call);
  }
  expected.push_back("remove " + name(journal));
  expected.push_back("sync <folder>");
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(pair_state(), std::make_pair(1L, 1L));
}

TEST_F(ConfigJournalTest, JournalTextNamesResolvedTargetsInOrder) {
  // A relative, linked way to the same folder is recorded as the real path.
  fs::create_directory(dir / "réel");
  fs::create_directory_symlink(dir / "réel", dir / "link");
  // The working directory belongs to the whole process; it is put back before the checks so that
  // later tests are not affected.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::string text =
      config_journal_text("link/./s.json", "link/../réel/a.json", "{\"é\": 1}", "null");
  fs::current_path(old_cwd);
  // Resolved as well, since the temporary folder may itself be reached through a link.
  const std::string real = fs::canonical(dir / "réel").string();
  // Both spellings lead into the real folder: "link" points to it, and "link/.." is the parent of
  // the link's target, from which "réel" leads back. Neither file exists yet, so a missing target
  // is no obstacle. The é in the path stays unescaped, and "null" becomes bnVsbA== in Base64.
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"" +
                real + "/s.json\",\n" + "      \"data_base64\": \"" + base64_encode("{\"é\": 1}") +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"" +
                real + "/a.json\",\n" +
                "      \"data_base64\": \"bnVsbA==\"\n"
                "    }\n"
                "  ]\n"
                "}\n");
}

// The journal is read as strict UTF-8: a path that has no UTF-8 form is
// refused before anything is staged.
TEST_F(ConfigJournalTest, JournalTextRefusesAPathWithoutAUtf8Form) {
  // The three bytes are what a surrogate, U+D800, would be in UTF-8; strict UTF-8 does not allow
  // them, though a file name may hold them.
  const fs::path folder = dir / "A\xED\xA0\x80";
  EXPECT_THROW((void)config_journal_text(folder / "s.json", folder / "a.json", "{}", "{}"),
               UnicodeEncodeError);
}

// Each row of the journal's states: a commit stopped by a failure at one file
// step, what is on the disk then, and what the next recovery makes of it.
TEST_F(ConfigJournalTest, FailureAtEachStepIsCompletedOrDroppedWhole) {
  // The turning point is step 1. Until the journal is in place, the old pair stands and there is
  // nothing to replay; from then on, recovery leads to the new pair whichever later step failed.
  struct Case {
    const char* name;
    int fail_at;  // 1 journal, 2 settings, 3 accounts, 4 journal removal, 5 its sync, 0 none
    std::pair<long, long> after_failure;
    bool journal_left;
    std::pair<long, long> after_recovery;
    bool in_place = false;  // both files hold the change: a NotSyncedError
  };
  // Take the third row: the journal and settings were written, so the disk shows {1, 0}; the
  // journal still holds both contents, and recovery writes them again to reach {1, 1}.
  const Case cases[] = {
      {"journal not in place", 1, {0, 0}, false, {0, 0}},
      {"journal in place, no file replaced", 2, {0, 0}, true, {1, 1}},
      {"settings replaced, accounts not", 3, {1, 0}, true, {1, 1}},
      {"both replaced, journal not deleted", 4, {1, 1}, true, {1, 1}, true},
      {"journal deleted, its folder not synced", 5, {1, 1}, false, {1, 1}, true},
      {"journal deleted", 0, {1, 1}, false, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_pair(0);
    // New for each row, as its count of steps starts at 1 with every commit.
    RecordingOps failing;
    failing.fail_at = c.fail_at;
    const auto commit = [&] {
      commit_config_files(settings, accounts, pair_content("settings", 1),
                          pair_content("accounts", 1), kAcceptAll, failing.ops());
    };
    if (c.fail_at > 0) {
      bool in_place = false;
      try {
        commit();
        ADD_FAILURE() << "no error";
      } catch (const OSError& e) {
        // NotSyncedError is an OSError too, so callers that know only OSError still catch it; the
        // cast tells a change in place from one that was not completed.
        in_place = dynamic_cast<const NotSyncedError*>(&e) != nullptr;
      }
      EXPECT_EQ(in_place, c.in_place);
    } else {
      commit();
    }
    EXPECT_EQ(pair_state(), c.after_failure);
    EXPECT_EQ(fs::exists(journal), c.journal_left);
    // While the journal is pending, ordinary settings writes are refused.
    if (c.journal_left) {
      // An ordinary write now would be overwritten by the replay, so it is turned away and the
      // settings file stays as it is.
      EXPECT_EQ(
          testing::error_text<ConfigTransactionError>([&] { write_settings_file(settings, "{}"); }),
          kPendingImportMessage);
    }

    // Called in rows without a journal as well, where it must leave the pair alone.
    recover();
    EXPECT_EQ(pair_state(), c.after_recovery);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(sorted_names(dir.path()),
              (std::vector<std::string>{"gmail-castle-accounts.json", "vezer31-settings.json"}));
  }
}

// A write whose folder sync fails (EIO, as on a failing disk) has its file in place.
// The journal's is replayed all the same, and the replay's own syncs make the folder
// durable: nothing is raised. A file's keeps the journal, so that the next recovery
// writes both again, and is raised once the other file is written too.
TEST_F(ConfigJournalTest, AWriteWhoseFolderSyncFailsIsInPlaceAndTheReplayGoesOn) {
  // Differs from the table above in that the failing step has already done its work: the new file
  // has its name, but the folder's sync failed.
  struct Case {
    const char* name;
    std::string unsynced;  // the file whose write's folder sync fails
    bool journal_left;
  };
  const Case cases[] = {
      {"the journal", journal.filename().string(), false},
      {"the settings file", settings.filename().string(), true},
      {"the accounts file", accounts.filename().string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_pair(0);
    ConfigFileOps ops = durable_config_file_ops();
    ops.write = [&](const fs::path& target, std::string_view data) {
      // Copied afresh for each write, so the failing sync stays limited to the one file named by
      // the case.
      AtomicWriteOps steps = durable_write_ops();
      if (target.filename() == c.unsynced) {
        // The folder sync comes after the rename, so the new content is already in place when this
        // raises.
        steps.sync_folder = [](const fs::path& folder) { raise_os_error(EIO, folder.string()); };
      }
      atomic_write(target, data, steps);
    };
    // Stays empty if the commit raises nothing, which is the expected outcome when the journal's
    // own sync fails.
    std::optional<std::string> unsynced;
    try {
      commit_config_files(settings, accounts, pair_content("settings", 1),
                          pair_content("accounts", 1), kAcceptAll, ops);
    } catch (const NotSyncedError& e) {
      unsynced = e.what();
    }
    EXPECT_EQ(pair_state(), std::make_pair(1L, 1L));
    EXPECT_EQ(fs::exists(journal), c.journal_left);
    if (c.journal_left) {
      // The failing step named the folder, yet the error that arrives names the file whose write
      // was not synced.
      EXPECT_EQ(unsynced, "[Errno 5] Input/output error: '" + (dir / c.unsynced).string() + "'");
      // The second replay writes the same contents again, this time with syncs that succeed, and
      // can then drop the journal.
      recover();
    } else {
      EXPECT_EQ(unsynced, std::nullopt);
    }
    EXPECT_EQ(pair_state(), std::make_pair(1L, 1L));
    EXPECT_FALSE(fs::exists(journal));
  }
}

TEST_F(ConfigJournalTest, FailedReplayKeepsTheJournalUntilARecoveryCompletes) {
  write_pair(0);
  spit(journal, config_journal_text(settings, accounts, pair_content("settings", 1),
                                    pair_content("accounts", 1)));
  // A replay writes no journal, so its steps are 1 settings, 2 accounts and 3 journal removal, one
  // less than in a commit.
  for (int fail_at : {1, 2, 3}) {
    SCOPED_TRACE(fail_at);
    RecordingOps failing;
    failing.fail_at = fail_at;
    EXPECT_THROW(recover(failing.ops()), OSError);
    // Each failed attempt leaves the journal usable for the next one; replaying the same contents
    // again does no harm.
    EXPECT_TRUE(fs::exists(journal));
  }
  recover();
  EXPECT_EQ(pair_state(), std::make_pair(1L, 1L));
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(ConfigJournalTest, RejectedJournalsChangeNothingAndNameTheJournal) {
  const std::string s = settings.string();
  const std::string a = accounts.string();
  const std::string good_s = pair_content("settings", 1);
  const std::string good_a = pair_content("accounts", 1);
  fs::create_directory(dir / "other");
  spit(dir / "other" / "vezer31-settings.json", "elsewhere");
  // A link inside the data folder that leads to the file elsewhere: its own place looks right, so
  // the check has to resolve it.
  fs::create_symlink(dir / "other" / "vezer31-settings.json", dir / "planted.json");
  // The valid pair that several rows spoil in one way each, so the expected message belongs to
  // that one change.
  const std::string valid_pair = journal_text({entry(s, good_s), entry(a, good_a)});
  std::string with_bom = "\xEF\xBB\xBF" + valid_pair;
  // The extra member is at the top level here; extra_member below has one inside an entry.
  Json with_third = json_loads(valid_pair);
  with_third["extra"] = 1;
  Json line_break = entry(a, good_a);
  // Without the line break this is the valid Base64 for null, so a decoder that skips white space
  // would accept it.
  line_break["data_base64"] = "bnVs\nbA==";
  Json space = entry(a, good_a);
  space["data_base64"] = "bnVs bA==";
  Json not_text = entry(a, good_a);
  not_text["data_base64"] = 5;
  Json extra_member = entry(a, good_a);
  extra_member["size"] = 4;
  const Json path_not_text = {{"path", 5}, {"data_base64", "bnVsbA=="}};

  struct Case {
    const char* name;
    std::string text;
    std::string message;  // what the message starts with
  };
  const std::string cannot = "Cannot recover staged config import: ";
  // The message groups follow the order of checks: the text must parse, then the root and version,
  // the number of entries, the form of each entry, the targets, and last the contents.
  const std::string invalid =
      "Staged config import journal is invalid; saved settings were not changed further.";
  const std::string not_both = "Staged config import journal does not contain both config files.";
  const std::string bad_entry = "Staged config import journal entry is invalid.";
  const std::string targets = "Staged config import journal targets do not match this application.";
  const std::string bad_json = "Staged config import contains invalid JSON.";
  // A repeated entry is refused through the targets: two entries are there, but together they do
  // not name both files. The relative path is refused although it has the right file name.
  const Case cases[] = {
      {"empty", "", cannot + "Expecting value: line 1 column 1 (char 0)"},
      {"byte-order mark", with_bom, cannot + "Unexpected UTF-8 BOM"},
      {"not UTF-8", "{\"version\": \xff}", cannot + "'utf-8' codec can't decode byte 0xff"},
      {"list", "[]", invalid},
      {"version true", journal_text({entry(s, good_s), entry(a, good_a)}, true), invalid},
      {"version 1.0", journal_text({entry(s, good_s), entry(a, good_a)}, 1.0), invalid},
      {"version text", journal_text({entry(s, good_s), entry(a, good_a)}, "1"), invalid},
      {"version 2", journal_text({entry(s, good_s), entry(a, good_a)}, 2), invalid},
      {"third member", json_dumps(with_third), invalid},
      {"one entry", journal_text(Json::array({entry(s, good_s)})), not_both},
      {"three entries", journal_text({entry(s, good_s), entry(a, good_a), entry(a, good_a)}),
       not_both},
      {"files not a list", journal_text(Json::object()), not_both},
      {"entry not an object", journal_text({entry(s, good_s), "x"}), bad_entry},
      {"entry with a third member", journal_text({entry(s, good_s), extra_member}), bad_entry},
      {"path not text", journal_text({entry(s, good_s), path_not_text}), bad_entry},
      {"same file twice", journal_text({entry(s, good_s), entry(s, good_s)}), targets},
      {"another folder",
       journal_text(
           {entry((dir / "other" / "vezer31-settings.json").string(), good_s), entry(a, good_a)}),
       targets},
      {"link to another file",
       journal_text({entry(s, good_s), entry((dir / "planted.json").string(), good_a)}), targets},
      {"relative path", journal_text({entry("vezer31-settings.json", good_s), entry(a, good_a)}),
       targets},
      {"line break in Base64", journal_text({entry(s, good_s), line_break}), bad_json},
      {"space in Base64", journal_text({entry(s, good_s), space}), bad_json},
      {"Base64 not text", journal_text({entry(s, good_s), not_text}), bad_json},
      {"not UTF-8 content", journal_text({entry(s, good_s), entry(a, "\"\xff\"")}), bad_json},
      {"not JSON content", journal_text({entry(s, good_s), entry(a, "{\"a\": }")}), bad_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so that a change made by an earlier row cannot hide or cause a failure
    // in this one.
    write_pair(0);
    spit(journal, c.text);
    std::string message;
    try {
      recover();
    } catch (const ConfigTransactionError& e) {
      message = e.what();
    }
    // The start is compared because some rows end with the parser's own details; the end is
    // checked separately below.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    const std::string tail = " Journal file: " + journal.string();
    // The size test comes first, as the subtraction would wrap round for a message shorter than
    // the tail.
    EXPECT_TRUE(message.size() > tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        << message;
    // Nothing applied, not even a valid first entry; the journal stays and
    // blocks ordinary writes.
    EXPECT_EQ(pair_state(), std::make_pair(0L, 0L));
    // Byte for byte the same, so the rejected journal is still there to be examined.
    EXPECT_EQ(slurp(journal), c.text);
    EXPECT_EQ(slurp(dir / "other" / "vezer31-settings.json"), "elsewhere");
    EXPECT_THROW(write_settings_file(settings, "{}"), ConfigTransactionError);
    // Every later start fails the same way.
    EXPECT_EQ(testing::error_text<ConfigTransactionError>([&] { recover(); }), message);
  }

  // An unreadable journal keeps the system's error as its cause.
  fs::remove(journal);
  // A folder under the journal's name exists but cannot be read as a file, which gives error 21,
  // EISDIR.
  fs::create_directory(journal);
  try {
    recover();
    ADD_FAILURE() << "a folder in the journal's place was read";
  } catch (const ConfigTransactionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(cannot + "[Errno 21]", 0), 0u) << e.what();
    // Rethrows the nested exception if there is one; without a nested cause nothing is thrown and
    // the check fails.
    EXPECT_THROW(std::rethrow_if_nested(e), OSError);
  }
}

// Paths in a journal may be spelled in other ways as long as they resolve to the two expected
// files, and the files are written in the order the journal lists them.
TEST_F(ConfigJournalTest, AcceptedJournalsReplayInJournalOrder) {
  fs::create_directory(dir / "sub");
  // A link to the data folder from within itself, which gives the accounts file a second path.
  fs::create_directory_symlink(dir.path(), dir / "alias");
  // A link at the entry's own path that leads to the expected file.
  fs::create_symlink(settings, dir / "sub" / "settings-link.json");
  struct Case {
    const char* name;
    Json files;
    std::vector<std::string> steps;
  };
  const std::string s_new = pair_content("settings", 1);
  const std::string a_new = pair_content("accounts", 1);
  const std::vector<std::string> in_order = {
      "write vezer31-settings.json", "write gmail-castle-accounts.json",
      "remove vezer31-settings.json.bundle-import.json", "sync folder"};
  const Case cases[] = {
      {"accounts first",
       {entry(accounts.string(), a_new), entry(settings.string(), s_new)},
       {"write gmail-castle-accounts.json", "write vezer31-settings.json",
        "remove vezer31-settings.json.bundle-import.json", "sync folder"}},
      {"other spellings of the same files",
       {entry((dir / "sub" / ".." / "vezer31-settings.json").string(), s_new),
        entry((dir / "alias" / "gmail-castle-accounts.json").string(), a_new)},
       in_order},
      {"a link to the expected file",
       {entry((dir / "sub" / "settings-link.json").string(), s_new),
        entry(accounts.string(), a_new)},
       in_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_pair(0);
    spit(journal, journal_text(c.files));
    // Called directly to look at the entries before they are applied. Reading leaves the journal
    // in place, so the recovery below still finds it.
    const auto staged = _read_journal(journal, {settings, accounts});
    ASSERT_EQ(staged.size(), 2u);
    // The entry keeps the path as the journal spells it, apart from the resolved target that is
    // compared and written.
    EXPECT_EQ(staged[0].written_path, c.files[0].at("path").get<std::string>());

    RecordingOps recording;
    recover(recording.ops());
    // The names recorded are those of the expected files, even where the journal named a link.
    EXPECT_EQ(recording.steps, c.steps);
    EXPECT_EQ(pair_state(), std::make_pair(1L, 1L));
    // The expected files are written, never a link planted in their place.
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "settings-link.json"));
    EXPECT_FALSE(fs::is_symlink(settings));
  }
  // Any JSON passes the journal's own check, null included.
  write_pair(0);
  // Recovery takes no payload checks: that a payload is JSON is enough here, and stricter rules
  // apply when a commit stages it.
  spit(journal, journal_text({entry(settings.string(), "null"), entry(accounts.string(), "[]")}));
  recover();
  EXPECT_EQ(slurp(settings), "null");
  EXPECT_EQ(slurp(accounts), "[]");
}

// A commit first finishes what an earlier one left. The nine steps are four for replaying
// generation 1, with no journal write, and five for committing generation 2.
TEST_F(ConfigJournalTest, CommitReplaysAnOlderJournalFirst) {
  write_pair(0);
  spit(journal, config_journal_text(settings, accounts, pair_content("settings", 1),
                                    pair_content("accounts", 1)));
  RecordingOps recording;
  commit_config_files(settings, accounts, pair_content("settings", 2), pair_content("accounts", 2),
                      kAcceptAll, recording.ops());
  EXPECT_EQ(
      recording.steps,
      (std::vector<std::string>{"write vezer31-settings.json", "write gmail-castle-accounts.json",
                                "remove vezer31-settings.json.bundle-import.json", "sync folder",
                                "write vezer31-settings.json.bundle-import.json",
                                "write vezer31-settings.json", "write gmail-castle-accounts.json",
                                "remove vezer31-settings.json.bundle-import.json", "sync folder"}));
  EXPECT_EQ(pair_state(), std::make_pair(2L, 2L));
  EXPECT_FALSE(fs::exists(journal));

  // An older journal that fails its checks ends the commit before anything is staged.
  write_pair(0);
  // A journal with one entry cannot be completed, so the new commit must not overwrite it.
  const std::string bad = journal_text(Json::array({entry(settings.string(), "{}")}));
  spit(journal, bad);
  EXPECT_EQ(testing::error_text<ConfigTransactionError>([&] {
              commit_config_files(settings, accounts, pair_content("settings", 2),
                                  pair_content("accounts", 2), kAcceptAll);
            }),
            journal_message("Staged config import journal does not contain both config files."));
  // Neither the old journal's content nor the new commit's has reached the files.
  EXPECT_EQ(pair_state(), std::make_pair(0L, 0L));
  EXPECT_EQ(slurp(journal), bad);
}

// Nothing is staged that the journal's reader or the next start would refuse.
TEST_F(ConfigJournalTest, CommitChecksEveryPayloadBeforeStaging) {
  // Makes a check that refuses with the given message. The pointer is captured, not the text, so
  // the message must outlive the check; the string literals below do.
  const auto refuse = [](const char* message) {
    return [message](const Json&) { throw ValueError(message); };
  };
  const std::string good = pair_content("settings", 1);
  struct Case {
    const char* name;
    std::string settings_data;
    std::string accounts_data;
    ConfigPayloadChecks checks;
    std::string message;
  };
  // The first two rows fail at parsing, before a check could object. In the last row the settings
  // pass, and the accounts check alone stops the commit.
  const Case cases[] = {
      {"settings not JSON", "{", "{}", kAcceptAll, "Staged config import contains invalid JSON."},
      {"accounts not UTF-8", good, "\"\xc3\"", kAcceptAll,
       "Staged config import contains invalid JSON."},
      {"settings refused",
       good,
       "{}",
       {refuse("Settings must contain schema_version"), kAcceptAll.accounts},
       "Settings must contain schema_version"},
      {"accounts refused",
       good,
       "{}",
       {kAcceptAll.settings, refuse("Invalid account data")},
       "Invalid account data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_pair(0);
    RecordingOps recording;
    // ValueError catches both kinds of refusal: those thrown by the checks and the one for broken
    // JSON.
    EXPECT_EQ(testing::error_text<ValueError>([&] {
                commit_config_files(settings, accounts, c.settings_data, c.accounts_data, c.checks,
                                    recording.ops());
              }),
              c.message);
    // Not even the journal was written, so a refused commit leaves nothing to recover.
    EXPECT_TRUE(recording.steps.empty());
    EXPECT_EQ(pair_state(), std::make_pair(0L, 0L));
  }
  // Two names for one file would stage a journal that blocks every start.
  fs::create_symlink(settings, dir / "same.json");
  // Both names resolve to the settings file, so the target check that a journal's reader makes is
  // applied before staging.
  EXPECT_EQ(testing::error_text<ConfigTransactionError>(
                [&] { commit_config_files(settings, dir / "same.json", good, "{}", kAcceptAll); }),
            "Staged config import journal targets do not match this application.");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(pair_state(), std::make_pair(0L, 0L));

  // Both checks are required.
  EXPECT_THROW(commit_config_files(settings, accounts, good, "{}", {kAcceptAll.settings, {}}),
               TypeError);

  // The checks see the parsed payloads.
  std::vector<Json> seen;
  // Stores a copy of each value, in the order the checks are called.
  const ConfigPayloadCheck record = [&](const Json& value) { seen.push_back(value); };
  commit_config_files(settings, accounts, "{\"a\": 1}", "[2]", {record, record});
  // The settings are checked first and then the accounts, each once.
  EXPECT_EQ(seen, (std::vector<Json>{Json{{"a", 1}}, Json::array({2})}));
}

TEST_F(ConfigJournalTest, OrdinaryWriteIsGatedByThePendingJournal) {
  write_settings_file(settings, "{\"a\": 1}");
  EXPECT_EQ(slurp(settings), "{\"a\": 1}");

  // Planted after the first write, which went through because no journal was there.
  spit(journal, config_journal_text(settings, accounts, "{\"b\": 2}", "{}"));
  EXPECT_EQ(testing::error_text<ConfigTransactionError>(
                [&] { write_settings_file(settings, "{\"c\": 3}"); }),
            kPendingImportMessage);
  // The refused write left the earlier content in place, not an empty or partial file.
  EXPECT_EQ(slurp(settings), "{\"a\": 1}");

  recover();
  // Recovery removed the journal, and with it the gate; the settings had become {"b": 2} before
  // this write replaced them.
  write_settings_file(settings, "{\"c\": 3}");
  EXPECT_EQ(slurp(settings), "{\"c\": 3}");
  EXPECT_EQ(slurp(accounts), "{}");

  // No journal: recovery touches no file.
  RecordingOps idle;
  recover(idle.ops());
  EXPECT_TRUE(idle.steps.empty());
}

// A write that checked for a journal without this lock could pass the check just before another
// thread stages one.
TEST_F(ConfigJournalTest, WritesWaitForTheJournalLock) {
  std::atomic<bool> written = false;
  // Taken before the thread starts, so the writer cannot slip through first.
  std::unique_lock held(config_journal_lock());
  std::thread writer([&] {
    write_settings_file(settings, "{}");
    written = true;
  });
  ::usleep(100000);
  // After a tenth of a second the writer has not finished; had it not waited for the lock, the
  // file would normally be there by now.
  EXPECT_FALSE(written);
  EXPECT_FALSE(fs::exists(settings));
  // Has to come before the join: the writer needs the lock to end, and joining first would wait
  // for ever.
  held.unlock();
  writer.join();
  EXPECT_TRUE(written);

  // The lock is re-entrant: a commit may run while its caller holds it.
  const std::lock_guard again(config_journal_lock());
  // Runs on the thread that already holds the lock, which would hang with a mutex that cannot be
  // locked twice.
  commit_config_files(settings, accounts, "{}", "{}", kAcceptAll);
  EXPECT_EQ(slurp(accounts), "{}");
}

// A committing process killed before each file step: the next reader (which
// recovers first) finds the old pair or the new pair, never a mix.
TEST_F(ConfigJournalTest, KilledCommitLeavesOldOrNewPair) {
  // The same stages as with failing steps, but here the process is gone, with no chance to handle
  // an error or clean up.
  struct Case {
    int step;  // killed before this file step; 5: after the commit
    std::pair<long, long> on_disk;
    bool journal_left;
    std::pair<long, long> read_back;
  };
  // Killed before step 3, for example, the child has written the journal and the settings: the
  // disk shows {1, 0} and recovery gives {1, 1}.
  const Case cases[] = {
      {1, {0, 0}, false, {0, 0}}, {2, {0, 0}, true, {1, 1}},  {3, {1, 0}, true, {1, 1}},
      {4, {1, 1}, true, {1, 1}},  {5, {1, 1}, false, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    write_pair(0);
    testing::ChildProcess committer({testing::helper_program(), "stop-at", settings.string(),
                                     accounts.string(), "1", std::to_string(c.step)});
    // Waiting for this line makes sure that the child has reached the step before it is killed;
    // without it the state on disk would be a matter of timing.
    ASSERT_EQ(committer.read_line(), "at " + std::to_string(c.step));
    committer.kill(SIGKILL);
    // A process ended by a signal is reported as the negative signal number, which rules out that
    // the child ended by itself.
    ASSERT_EQ(committer.wait(), -SIGKILL);

    EXPECT_EQ(pair_state(), c.on_disk);
    EXPECT_EQ(fs::exists(journal), c.journal_left);
    recover();
    EXPECT_EQ(pair_state(), c.read_back);
    EXPECT_FALSE(fs::exists(journal));
  }
}

// Killed at random moments, inside the durable writes too: after recovery both
// files hold one generation, and no commit that returned is lost.
TEST_F(ConfigJournalTest, RandomlyKilledCommitsNeverMixOrLoseAPair) {
  write_pair(0);
  // A fixed seed repeats the delays from run to run, though where each kill lands still depends on
  // the machine's timing.
  std::mt19937 random(20261217);
  // A commit takes tens of milliseconds (three synced writes): kills land in every part of it.
  std::uniform_int_distribution<int> delay_us(0, 160000);
  // Counts kills that visibly hit a commit under way. It is reported and not checked, since it
  // depends on timing.
  int mid_commit = 0;
  for (int round = 0; round < 40; ++round) {
    testing::ChildProcess committer(
        {testing::helper_program(), "loop", settings.string(), accounts.string()});
    // The first finished commit is awaited, so the delay starts from a known point and at least
    // generation 1 must survive.
    ASSERT_EQ(committer.read_line(), "committed 1");
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    committer.kill(SIGKILL);
    ASSERT_EQ(committer.wait(), -SIGKILL);
    long last_committed = 1;
    // Lines printed before the kill are still in the pipe; they are read until an empty line marks
    // the end.
    for (std::string line = committer.read_line(); !line.empty(); line = committer.read_line()) {
      ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
      // Skips the ten characters of "committed ", so that "committed 12" gives 12.
      last_committed = std::stol(line.substr(10));
    }
    const auto before = pair_state();
    const bool pending = fs::exists(journal);
    // A pending journal or two different generations show an unfinished commit. A kill while the
    // journal was still a temporary file is not counted.
    if (pending || before.first != before.second) ++mid_commit;

    recover();
    const auto [settings_generation, accounts_generation] = pair_state();
    // Two torn files would both read as -1 and pass as equal; the lower bound below catches that.
    ASSERT_EQ(settings_generation, accounts_generation) << "round " << round;
    // The pair is that of the last commit that returned, or of the one in progress.
    ASSERT_GE(settings_generation, last_committed) << "round " << round;
    // With 7 as the last line read, 8 is allowed too: its journal may have been in place, or the
    // commit done but not yet printed.
    ASSERT_LE(settings_generation, last_committed + 1) << "round " << round;
    ASSERT_FALSE(fs::exists(journal));
    // A killed writer cannot clean up: only temporaries of the three names remain.
    for (const auto& name : sorted_names(dir.path())) {
      if (name == "vezer31-settings.json" || name == "gmail-castle-accounts.json") continue;
      // Two prefixes cover three names, because the journal's name itself starts with that of the
      // settings file. A leftover journal would not end in .tmp and so would fail.
      const bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                             (name.rfind("vezer31-settings.json.", 0) == 0 ||
                              name.rfind("gmail-castle-accounts.json.", 0) == 0);
      ASSERT_TRUE(temporary) << name;
      // Removed so that leftovers do not build up over the rounds. The loop runs over a list made
      // beforehand, so deleting does not disturb it.
      fs::remove(dir / name);
    }
  }
  // Puts the count in the test report, where a very low number shows that the delays no longer hit
  // the commits.
  RecordProperty("killed_mid_commit", mid_commit);
}

}  // namespace
}  // namespace zuv::config_journal_test
