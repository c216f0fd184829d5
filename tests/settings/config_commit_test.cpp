/*
 * Exercises the commit of an imported bundle into two companion files, settings and accounts, and
 * into the live store over them. A commit checks the bundle, writes a journal, replaces the
 * settings, replaces the accounts, removes the journal and syncs its folder. FailingOps makes one
 * chosen file step fail, and the fixture keeps the old bytes and store state to compare with
 * afterwards. While a journal is present ordinary saves are refused; the next load of the store
 * finishes a validly staged change and removes the journal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "settings/account_store.hpp"
#include "settings/config_export.hpp"
#include "settings/config_import.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"
#include "support/error_text.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::error_text;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

Json parse(const char* text) {
  return json_loads(text);
}

// Durable file steps (write journal, write settings, write accounts, remove
// journal, sync its folder) that fail at one of them, counted from 1; 0 never fails.
struct FailingOps {
  // Just the step with this number fails; any step after it would go through again.
  int fail_at = 0;
  // Counts attempted steps, the failing one included, so 0 after a commit proves that no file
  // operation was even tried.
  int steps = 0;

  void step(const fs::path& path) {
    // The throw comes before the real operation, so a failed step leaves its target untouched.
    // With fail_at 3 the journal and settings are written and the accounts file still has its old
    // bytes.
    if (++steps == fail_at) throw OSError(ENOSPC, path.string());
  }
  // The three callbacks share one counter through the captured this pointer, so the FailingOps
  // object must outlive the returned operations and stay where it is.
  ConfigFileOps ops() {
    return {[this](const fs::path& target, std::string_view data) {
              step(target);
              durable_config_file_ops().write(target, data);
            },
            [this](const fs::path& path) {
              step(path);
              durable_config_file_ops().remove(path);
            },
            [this](const fs::path& folder) {
              step(folder);
              durable_config_file_ops().sync_folder(folder);
            }};
  }
};

// A data folder whose settings and accounts files hold an old state, a store
// over them, and an imported bundle of another state.
class BundleCommit : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and destroyed last, after the store
  // that works inside it.
  ScopedTempDir dir;
  const fs::path settings_file = dir / "vezer31-settings.json";
  const fs::path accounts_file = dir / "gmail-castle-accounts.json";
  // The journal's path is derived from the settings path, so the tests look for it exactly where a
  // commit on this store puts it.
  const fs::path journal = transaction_path(settings_file);
  std::unique_ptr<SettingsStore> store;
  std::string old_settings;
  std::string old_accounts;
  Json old_state;

  // Also called again inside a test to start another round. It sets only the streams and the
  // accounts and takes the snapshots after that, so they match the files whatever else the
  // settings file held by then.
  void SetUp() override {
    store = SettingsStore::load(settings_file);
    store->set_streams(parse(R"({"next_index": 1, "bindings": {"0": 3}, "names": {"0": "Old"}})"));
    save_account_data(parse(R"({"0": [{"email": "old@b.co", "castles": ["Keep"]}]})"), nullptr,
                      accounts_file);
    old_settings = slurp(settings_file);
    old_accounts = slurp(accounts_file);
    old_state = store->export_state();
  }

  // The import of a bundle with two streams, an overlay and new accounts.
  static ParsedConfigImport imported(bool with_streams = true) {
    // The source store is built in memory, exported as bundle text and parsed again, so the tests
    // commit what a real import yields rather than a hand-made structure.
    SettingsStore::Init init;
    init.path = fs::path("elsewhere") / "vezer31-settings.json";
    init.overrides = parse(R"({"1": {"auto_rss_castle": "new@b.co / Château"}})");
    init.last_selected_index = 1;
    // Left unset, the bundle carries no stream table at all, which a commit treats differently
    // from a null one. The bindings give no names, so the tests expect the default ones.
    if (with_streams) init.streams = parse(R"({"next_index": 2, "bindings": {"0": 0, "1": null}})");
    const SettingsStore source(std::move(init));
    const Json accounts = parse(R"({"version": 2, "emulators": {"1": [{"email": "new@b.co",
        "castles": ["Château"]}]}})");
    return parse_config_import(config_bundle_json(source, &accounts));
  }

  // Both files and the store are as they were before the commit.
  void expect_unchanged(const std::string& context) {
    EXPECT_EQ(slurp(settings_file), old_settings) << context;
    EXPECT_EQ(slurp(accounts_file), old_accounts) << context;
    EXPECT_EQ(store->export_state(), old_state) << context;
  }
};

TEST_F(BundleCommit, WritesBothFilesThenAdoptsTheBundle) {
  const ParsedConfigImport parsed = imported();
  const Json& returned = commit_config_bundle(*store, parsed);
  // The addresses are compared because the result refers to the import's own accounts, not to a
  // copy; parsed must therefore outlive it.
  EXPECT_EQ(&returned, &parsed.accounts);

  const BundleSettings& bundle = *parsed.settings;
  EXPECT_EQ(store->global_settings(), bundle.global);
  EXPECT_EQ(store->overrides(), bundle.overrides);
  EXPECT_EQ(store->last_selected_index(), 1);
  // Default names count from 1 while stream keys count from 0, so stream 0 becomes Queue 1.
  EXPECT_EQ(store->streams(), parse(R"({"next_index": 2, "bindings": {"0": 0, "1": null},
                                        "names": {"0": "Queue 1", "1": "Queue 2"}})"));
  EXPECT_FALSE(store->incomplete_import());
  EXPECT_FALSE(fs::exists(journal));

  // The settings file is the store's state in the bundle's text form.
  EXPECT_EQ(slurp(settings_file), config_json_text(store->export_state()));
  EXPECT_EQ(slurp(accounts_file), config_json_text(parsed.accounts));
  // And a new start reads the same state back.
  EXPECT_EQ(SettingsStore::load(settings_file)->export_state(), store->export_state());
  EXPECT_EQ(load_account_data(accounts_file), parsed.accounts);
  store->remember_index(0);  // ordinary writes go on
}

// Settings and accounts files kept elsewhere behind links: a commit and every
// ordinary save replace the file a link names and keep the link.
TEST_F(BundleCommit, LinkedFilesAreWrittenThroughTheirLinks) {
  // The real files move to a subfolder and links take over their old names. Each rename has to
  // come first, since a link cannot be created under a name still in use.
  const fs::path kept = dir / "kept";
  fs::create_directory(kept);
  for (const fs::path& file : {settings_file, accounts_file}) {
    fs::rename(file, kept / file.filename());
    fs::create_symlink(kept / file.filename(), file);
  }
  // Reloaded so that the store starts out from the link rather than from the plain file it was
  // opened on.
  store = SettingsStore::load(settings_file);
  // The first check catches a save that replaces the link itself with a regular file, the second
  // one a kept file that has turned into a link.
  const auto expect_linked = [&](const std::string& step) {
    for (const fs::path& file : {settings_file, accounts_file}) {
      EXPECT_TRUE(fs::is_symlink(file)) << step;
      EXPECT_FALSE(fs::is_symlink(kept / file.filename())) << step;
    }
  };

  store->remember_index(7);
  expect_linked("settings save");
  // Read by its real path, not through the link, to prove that the new data reached the kept file.
  EXPECT_EQ(json_loads(slurp(kept / settings_file.filename()))["last_selected_index"], 7);

  save_account_data(parse(R"({"0": [{"email": "saved@b.co", "castles": []}]})"), nullptr,
                    accounts_file);
  expect_linked("accounts save");
  EXPECT_EQ(load_account_data(kept / accounts_file.filename())["emulators"]["0"][0]["email"],
            "saved@b.co");

  const ParsedConfigImport parsed = imported();
  commit_config_bundle(*store, parsed);
  expect_linked("commit");
  EXPECT_EQ(load_account_data(kept / accounts_file.filename()), parsed.accounts);
  EXPECT_EQ(json_loads(slurp(kept / settings_file.filename()))["last_selected_index"], 1);
}

TEST_F(BundleCommit, ABundleWithoutAStreamTableKeepsTheStoresTable) {
  // Copied before the commit, so the comparison does not depend on the store's table staying as it
  // was.
  const Json table = *store->streams();
  commit_config_bundle(*store, imported(false));
  EXPECT_EQ(store->streams(), table);
  EXPECT_EQ(json_loads(slurp(settings_file))["streams"], table);
  // The rest of the bundle is still adopted: only the absent stream table falls back to the
  // store's own.
  EXPECT_EQ(store->last_selected_index(), 1);
}

TEST_F(BundleCommit, EveryRefusalComesBeforeAnythingIsWritten) {
  // Each case spoils one thing in an otherwise valid import. An empty account_target selects the
  // default accounts file beside the settings; the two cases that set it break the companion rule
  // by folder and by name.
  const struct {
    const char* name;
    std::function<void(ParsedConfigImport&)> change;
    std::optional<fs::path> account_target;
    std::string message;
  } cases[] = {
      {"accounts-only import",
       [](ParsedConfigImport& p) { p = parse_config_import(R"({"version": 1, "accounts": []})"); },
       {},
       "A complete validated bundle is required for full configuration import."},
      {"accounts file in another folder", [](ParsedConfigImport&) {},
       dir / "sub" / "gmail-castle-accounts.json",
       "Settings and account files must remain companion files in the same ZuvBot config "
       "folder."},
      {"accounts file under another name", [](ParsedConfigImport&) {}, dir / "accounts.json",
       "Settings and account files must remain companion files in the same ZuvBot config "
       "folder."},
      {"null stream table",
       [](ParsedConfigImport& p) { p.settings->streams = Json(); },
       {},
       "Streams must use the saved streams format"},
      {"stream beyond the counter",
       [](ParsedConfigImport& p) {
         // Stream numbers must lie below next_index, so with a counter of 0 even stream 0 is out
         // of range.
         p.settings->streams = parse(R"({"next_index": 0, "bindings": {"0": null}})");
       },
       {},
       "Invalid stream number or LDPlayer assignment"},
      {"negative last selected stream",
       [](ParsedConfigImport& p) { p.settings->last_selected_index = -1; },
       {},
       "Last selected emulator index must be non-negative"},
      {"overlay keyed 03",
       [](ParsedConfigImport& p) { p.settings->overrides = parse(R"({"03": {}})"); },
       {},
       "Invalid emulator override entry: 03"},
      {"overlay with an unknown field",
       [](ParsedConfigImport& p) { p.settings->overrides = parse(R"({"2": {"bogus": 1}})"); },
       {},
       "Unknown override field: bogus"},
      {"invalid global profile",
       [](ParsedConfigImport& p) { p.settings->global.set("construction_speedup_hours", 0); },
       {},
       "Construction speedup hours must be between 1 and 10000"},
      {"accounts of the old single-list form",
       [](ParsedConfigImport& p) { p.accounts = parse(R"({"version": 1, "accounts": []})"); },
       {},
       "Bundle accounts must use the version 2 per-emulator schema."},
      {"accounts keyed 01",
       [](ParsedConfigImport& p) {
         p.accounts = parse(R"({"version": 2, "emulators": {"01": []}})");
       },
       {},
       "Invalid per-emulator Gmail/castle lists: Invalid LDPlayer index: 01."},
      // A lone surrogate read from an escape has no UTF-8 form.
      {"text UTF-8 cannot hold",
       [](ParsedConfigImport& p) {
         // The position counts characters from 0 in the accounts text as it would be written,
         // indented by two spaces. The lines before the castle take 102 characters, then come ten
         // spaces, a quote and K, which puts the surrogate at 114.
         p.accounts = parse(R"({"version": 2, "emulators": {"0": [{"email": "a@b.co",
                                  "castles": ["K\ud800"]}]}})");
       },
       {},
       "'utf-8' codec can't encode character '\\ud800' in position 114: surrogates not allowed"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each case, because the change edits it in place and must not leak into the
    // next one.
    ParsedConfigImport parsed = imported();
    c.change(parsed);
    // With fail_at left at 0 nothing is made to fail; the object serves only as a counter.
    FailingOps steps;
    EXPECT_EQ(error_text<ValueError>(
                  [&] { commit_config_bundle(*store, parsed, c.account_target, steps.ops()); }),
              c.message)
        << c.name;
    EXPECT_EQ(steps.steps, 0) << c.name;
    EXPECT_FALSE(fs::exists(journal)) << c.name;
    EXPECT_FALSE(store->incomplete_import()) << c.name;
    expect_unchanged(c.name);
  }
}

TEST_F(BundleCommit, AFailureAtAnyFileStepIsCompletedByTheNextStart) {
  const ParsedConfigImport parsed = imported();
  // The empty first entry lets fail_at, which starts at 1, index the names directly.
  const char* steps[] = {"", "journal", "settings file", "accounts file", "journal removal"};
  // Stops at 4 because a failure of the fifth step, the folder sync, leaves no journal to recover
  // from and has its own test below.
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    SetUp();  // the old pair again, a fresh store over it
    FailingOps ops{fail_at};
    bool in_place = false;
    try {
      commit_config_bundle(*store, parsed, std::nullopt, ops.ops());
      ADD_FAILURE() << steps[fail_at] << " passed";
    } catch (const OSError& e) {
      // NotSyncedError is a kind of OSError that tells the caller both files already hold the new
      // content. It is told apart here because the store must then be on the new state, while
      // after any other failure it must still be on the old one.
      in_place = dynamic_cast<const NotSyncedError*>(&e) != nullptr;
    }
    if (fail_at == 4) {
      // Both files are whole before the journal's removal: the store holds them.
      EXPECT_TRUE(in_place);
      EXPECT_EQ(store->global_settings(), parsed.settings->global);
      EXPECT_EQ(store->overrides(), parsed.settings->overrides);
      EXPECT_EQ(store->streams(), parse(R"({"next_index": 2, "bindings": {"0": 0, "1": null},
                                          "names": {"0": "Queue 1", "1": "Queue 2"}})"));
    } else {
      EXPECT_FALSE(in_place) << steps[fail_at];
      EXPECT_EQ(store->export_state(), old_state) << steps[fail_at];
    }
    if (fail_at == 1) {
      // Nothing was staged: nothing changed, nothing is pending.
      EXPECT_FALSE(fs::exists(journal));
      EXPECT_FALSE(store->incomplete_import());
      expect_unchanged(steps[fail_at]);
      // Without a journal there are no refused saves and no recovery to check, so the rest of the
      // round does not apply.
      continue;
    }
    EXPECT_TRUE(fs::exists(journal)) << steps[fail_at];
    // Marked where the store holds the old pair; the journal refuses writes itself.
    EXPECT_EQ(store->incomplete_import(), fail_at != 4) << steps[fail_at];
    // Both ways of saving must refuse, each with its own error type but the same text; a save let
    // through now could be overwritten by the recovery or mix old and new data.
    EXPECT_EQ(error_text<ConfigTransactionError>([&] { store->remember_index(0); }),
              "A staged configuration import is pending. Reopen Ferolin to recover it.")
        << steps[fail_at];
    EXPECT_EQ(error_text<AccountDataError>(
                  [&] { save_account_data(Json::object(), nullptr, accounts_file); }),
              "A staged configuration import is pending. Reopen Ferolin to recover it.")
        << steps[fail_at];

    // The next start carries the commit forward into both files.
    const auto reopened = SettingsStore::load(settings_file);
    EXPECT_FALSE(fs::exists(journal)) << steps[fail_at];
    EXPECT_EQ(reopened->global_settings(), parsed.settings->global) << steps[fail_at];
    EXPECT_EQ(reopened->overrides(), parsed.settings->overrides) << steps[fail_at];
    EXPECT_EQ(reopened->streams(), parse(R"({"next_index": 2, "bindings": {"0": 0, "1": null},
                                           "names": {"0": "Queue 1", "1": "Queue 2"}})"))
        << steps[fail_at];
    EXPECT_EQ(load_account_data(accounts_file), parsed.accounts) << steps[fail_at];
    // A store on the new pair saves again once the journal is gone.
    if (fail_at == 4) {
      store->remember_index(0);
      EXPECT_EQ(SettingsStore::load(settings_file)->streams(), reopened->streams());
    }
  }
}

// A commit whose last step, the folder's sync after the journal's removal, fails has
// replaced both files: the store takes the bundle over, so that its next save
// cannot put the old settings beside the new accounts. The failure is still raised.
TEST_F(BundleCommit, AFailedSyncAfterTheJournalsRemovalLeavesTheStoreOnTheNewPair) {
  const ParsedConfigImport parsed = imported();
  FailingOps failing{5};
  // Error 28 is the injected ENOSPC, and the message names the journal although the failing step
  // is the sync of its folder.
  EXPECT_EQ(error_text<NotSyncedError>(
                [&] { commit_config_bundle(*store, parsed, std::nullopt, failing.ops()); }),
            "[Errno 28] No space left on device: '" + journal.string() + "'");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(store->incomplete_import());
  EXPECT_EQ(store->global_settings(), parsed.settings->global);
  EXPECT_EQ(store->overrides(), parsed.settings->overrides);
  EXPECT_EQ(load_account_data(accounts_file), parsed.accounts);

  // This save writes the store's whole state, so a store left on the old settings would undo the
  // import here, and the reload below would show it.
  store->remember_index(0);
  const auto reopened = SettingsStore::load(settings_file);
  EXPECT_EQ(reopened->overrides(), parsed.settings->overrides);
  EXPECT_EQ(reopened->streams(), store->streams());
  EXPECT_EQ(load_account_data(accounts_file), parsed.accounts);
}

TEST_F(BundleCommit, ALaterCommitClearsThePendingMark) {
  const ParsedConfigImport parsed = imported();
  // Step 3 is the accounts write, so the settings file is already new while the store still holds
  // the old state, which is what sets the mark.
  FailingOps failing{3};
  EXPECT_THROW(commit_config_bundle(*store, parsed, std::nullopt, failing.ops()), OSError);
  // An assertion that ends the test: without the mark, the check that the second commit clears it
  // would prove nothing.
  ASSERT_TRUE(store->incomplete_import());
  // The same import is committed again with the real file operations. The valid journal left by
  // the first attempt does not block it, unlike the broken one in the next test.
  commit_config_bundle(*store, parsed);
  EXPECT_FALSE(store->incomplete_import());
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(store->global_settings(), parsed.settings->global);
  // Throws, and so fails the test, if saves were still refused.
  store->remember_index(0);
}

TEST_F(BundleCommit, ALeftoverJournalThatFailsItsChecksBlocksTheCommit) {
  // Readable JSON, but without the content a journal needs, so it can be neither carried forward
  // nor taken as absent.
  spit(journal, "{}");
  EXPECT_EQ(error_text<ConfigTransactionError>([&] { commit_config_bundle(*store, imported()); }),
            "Staged config import journal is invalid; saved settings were not changed further. "
            "Journal file: " +
                journal.string());
  // The store is marked although this commit staged nothing itself, because an unresolved journal
  // lies beside its files.
  EXPECT_TRUE(store->incomplete_import());
  // The journal keeps its bytes: the commit neither overwrites nor deletes what it could not
  // verify.
  EXPECT_EQ(slurp(journal), "{}");
  expect_unchanged("leftover journal");
}

}  // namespace
}  // namespace zuv
