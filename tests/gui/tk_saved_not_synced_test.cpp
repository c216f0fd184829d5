// The desktop's saves on a disk whose folder syncs fail (EIO, as a failing disk
// answers): the new content takes the file's name, so every box says what was saved
// and that it may not survive a power cut, naming the file, and every window follows
// what the files hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_window_fixture.hpp"
#include "core/atomic_write.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/main_window_fixture.hpp"
#include "gui/profile_editor.hpp"
#include "gui/work_settings_window.hpp"
#include "gui/work_settings_window_fixture.hpp"
#include "platform/files.hpp"
#include "profile_window_fixture.hpp"
#include "settings/config_export.hpp"
#include "settings/config_journal.hpp"
#include "settings/research_file.hpp"
#include "support/failing_folder_sync.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace saved_not_synced_test {
namespace {

namespace fs = std::filesystem;

std::string eio(const fs::path& file) {
  return "[Errno 5] Input/output error: '" + file.string() + "'";
}

// The warning and error boxes asked: neither the questions that lead to a save nor
// the box that says an export is complete.
std::vector<ScriptedDialogs::Asked> boxes(const ScriptedDialogs& dialogs) {
  std::vector<ScriptedDialogs::Asked> shown;
  for (const auto& asked : dialogs.asked) {
    if (asked.kind == "error" || asked.kind == "warning") shown.push_back(asked);
  }
  return shown;
}

struct SavedCase {
  const char* name;
  std::function<void()> edit;  // before the disk fails
  std::function<void()> save;  // the user's save
  std::string title;
  std::string saved;  // the box's text up to the error
  fs::path file;      // the file the error names
};

// Runs each save while the folder syncs fail and checks the one box it shows: a
// warning that the save was made, with the error naming the file saved.
void expect_saved_unsynced(const std::vector<SavedCase>& cases, ScriptedDialogs& dialogs) {
  for (const SavedCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit();
    dialogs.asked.clear();
    {
      const FailingFolderSync failing;
      c.save();
    }
    const auto shown = boxes(dialogs);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "warning");
    EXPECT_EQ(shown[0].title, c.title);
    EXPECT_EQ(shown[0].text, c.saved + eio(c.file));
  }
}

const std::string kSaved = " saved, but may not survive a power cut: ";

// --- The profile form ----------------------------------------------------------------

class ProfileSavedTest : public ProfileWindowTest {};

TEST_F(ProfileSavedTest, TheProfileSavesAndTheExportsAreToldAsSaved) {
  open(2);
  const fs::path folder = settings_file.parent_path();
  const std::string stream = stream_label(1);
  const fs::path college = tmp.path() / "college.json";
  const std::vector<SavedCase> cases = {
      {"Save global settings", [&] { set("monster_marches", "2"); },
       [&] { window->hooks.save_global_settings(*window); }, Vezer31Window::kGlobalProfile,
       "The global settings were" + kSaved, settings_file},
      {"Save stream settings",
       [&] {
         window->_load_profile(1);
         set("monster_marches", "3");
       },
       [&] { window->hooks.save_global_settings(*window); }, stream,
       "The settings of " + stream + " were" + kSaved, settings_file},
      {"the construction plan's JSON export",
       [&] { dialogs.text_answers = {(folder / "construction.json").string()}; },
       [&] { editor()._export_construction_json(); }, "Export JSON", "The export was" + kSaved,
       folder / "construction.json"},
      {"the research settings' JSON import",
       [&] {
         atomic_write(college, college_settings_json(store().global_settings()));
         window->_load_profile(std::nullopt);
         dialogs.text_answers = {college.string()};
         dialogs.yes_no_answers = {true};
       },
       [&] { editor()._import_college_json(); }, "Import JSON",
       "The imported settings were" + kSaved, settings_file},
  };
  expect_saved_unsynced(cases, dialogs);
  EXPECT_TRUE(background_errors.empty());
}

// The form follows the file: the save button loses its "*", the store holds the
// edit, and the file holds byte for byte what a save on a good disk writes.
TEST_F(ProfileSavedTest, AGlobalSaveInTheFileWithoutItsSyncLeavesTheFormClean) {
  open(1);
  set("hunt_monsters", true);
  ASSERT_EQ(caption(window->save_button()), "Save global settings *");
  {
    const FailingFolderSync failing;
    window->hooks.save_global_settings(*window);
  }
  ASSERT_EQ(boxes(dialogs).size(), 1u);
  EXPECT_EQ(caption(window->save_button()), "Save global settings");
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(store().global_settings().get("hunt_monsters"), true);
  const std::string written = file_text();
  dialogs.asked.clear();
  window->hooks.save_global_settings(*window);  // again, on a good disk
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(file_text(), written);
}

// --- The Gmail & Castles window and the Streams window ---------------------------------

class AccountsSavedTest : public AccountWindowTest {
 protected:
  // The queue of stream 0 with one Gmail account holding these castles.
  static Json queue_of(const std::string& email, const std::string& castle) {
    return Json::array({Json{{"email", email}, {"castles", Json::array({castle})}}});
  }
  // A bundle of the configuration as it stands (outside the data folder), after which
  // the queue and the global profile change.
  fs::path bundle_then_change() {
    store(Json{{"0", queue_of("kept@example.com", "Kept")}});
    Settings global = controller->settings->global_settings();
    global.set("monster_marches", 3);
    controller->settings->set_global(global);
    const fs::path bundle = tmp.path() / "bundle.json";
    atomic_write(bundle, config_bundle_json(*controller->settings));
    store(Json{{"0", queue_of("later@example.com", "Later")}});
    global.set("monster_marches", 5);
    controller->settings->set_global(global);
    window->saved = controller->settings->global_settings();
    return bundle;
  }
  // The window over the real main window's import follow-up.
  GmailCastleWindow& open_following_imports() {
    accounts =
        std::make_unique<GmailCastleWindow>(window->root, controller, dialogs,
                                            AccountWindowHooks{[](const AccountWindowView*) {},
                                                               [this] {
                                                                 ++imported;
                                                                 streams->_config_bundle_imported();
                                                               },
                                                               [] { return true; }});
    app().update();
    return *accounts;
  }
  // Imports `bundle` through the window and checks that the window, the store, the
  // main window and both files hold it, that the box names `file`, and whether the
  // journal was left for the next read.
  void expect_import_followed(GmailCastleWindow& w, const fs::path& bundle,
                              const std::function<void()>& import, const fs::path& file,
                              bool journal_left) {
    dialogs.text_answers = {bundle.string()};
    dialogs.yes_no_answers = {true};
    dialogs.asked.clear();
    import();
    EXPECT_EQ(fs::exists(transaction_path(settings_file)), journal_left);
    const auto shown = boxes(dialogs);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "warning");
    EXPECT_EQ(shown[0].title, "Import ZuvBot configuration");
    EXPECT_EQ(shown[0].text, "The imported settings and accounts were" + kSaved + eio(file));
    const Json kept = queue_of("kept@example.com", "Kept");
    EXPECT_EQ(w.account_data(), kept);
    EXPECT_EQ(stored_queue(0), kept);
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(controller->settings->global_settings().get("monster_marches"), 3);
    EXPECT_EQ(window->saved.get("monster_marches"), 3);
    EXPECT_EQ(json_loads(platform::read_file(settings_file))["global"]["monster_marches"], 3);
  }
};

TEST_F(AccountsSavedTest, TheAccountsAndStreamsSavesAreToldAsSaved) {
  make(1);
  GmailCastleWindow& w = open();
  const fs::path folder = settings_file.parent_path();
  const fs::path bundle = tmp.path() / "bundle.json";
  const std::vector<SavedCase> cases = {
      {"Add Gmail", [&] { dialogs.text_answers = {"new@example.com"}; }, [&] { w._add_gmail(); },
       GmailCastleWindow::kBoxTitle, "The Gmail accounts were" + kSaved, accounts_file()},
      {"Add stream", [] {}, [&] { streams->_add_stream(false); }, "Add stream",
       "The stream changes were" + kSaved, settings_file},
      {"Export ZuvBot configuration",
       [&] { dialogs.text_answers = {(folder / "zuvbot-full-config.json").string()}; },
       [&] { w._export_config(); }, "Export ZuvBot configuration",
       "The configuration export was" + kSaved, folder / "zuvbot-full-config.json"},
      // Last: its journal stays until the files are written with their sync.
      {"Import ZuvBot configuration",
       [&] {
         atomic_write(bundle, config_bundle_json(*controller->settings));
         dialogs.text_answers = {bundle.string()};
         dialogs.yes_no_answers = {true};
       },
       [&] { w._import_accounts(); }, "Import ZuvBot configuration",
       "The imported settings and accounts were" + kSaved, settings_file},
  };
  expect_saved_unsynced(cases, dialogs);
  EXPECT_TRUE(background_errors.empty());
}

// An added Gmail is in the file: the window's list holds it.
TEST_F(AccountsSavedTest, AnAccountSaveInTheFileWithoutItsSyncIsShown) {
  make(1);
  GmailCastleWindow& w = open();
  dialogs.text_answers = {"new@example.com"};
  {
    const FailingFolderSync failing;
    w._add_gmail();
  }
  ASSERT_EQ(boxes(dialogs).size(), 1u);
  ASSERT_EQ(w.account_data().size(), 1u);
  EXPECT_EQ(w.account_data()[0]["email"], "new@example.com");
  EXPECT_EQ(stored_queue(0), w.account_data());
}

// Import JSON of a complete bundle whose commit ends with the folder's sync after the
// journal's removal failing: both files and the store hold the bundle, and so do the
// window's queues and the main window's settings.
TEST_F(AccountsSavedTest, AnImportWhoseLastSyncFailedIsShownEverywhere) {
  make(1);
  const fs::path bundle = bundle_then_change();
  GmailCastleWindow& w = open_following_imports();
  // The commit's steps; only the folder's sync after the journal's removal fails.
  ConfigFileOps ops = durable_config_file_ops();
  ops.sync_folder = [](const fs::path& folder) { raise_os_error(EIO, folder.string()); };
  config_file_ops = ops;
  expect_import_followed(
      w, bundle, [&] { w._import_accounts(); }, transaction_path(settings_file), false);
}

// The same on a disk where every folder sync fails: the journal stays for the next
// read, which writes both files again; then the settings save as before.
TEST_F(AccountsSavedTest, AnImportOnAFailingDiskIsShownEverywhere) {
  make(1);
  const fs::path bundle = bundle_then_change();
  GmailCastleWindow& w = open_following_imports();
  expect_import_followed(
      w, bundle,
      [&] {
        const FailingFolderSync failing;
        w._import_accounts();
      },
      settings_file, true);
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));  // replayed by the reads above
  controller->settings->remember_index(0);
  EXPECT_EQ(json_loads(platform::read_file(settings_file))["global"]["monster_marches"], 3);
}

// A deleted stream is gone from the files, the store and the Streams window's rows.
TEST_F(AccountsSavedTest, AStreamDeletionInTheFilesWithoutItsSyncLeavesTheRows) {
  make(2);
  streams->_open_emulator_manager();
  tree().call("selection", {"set", TclObj::list({TclObj(std::to_string(streams_made[0]))})});
  app().update();
  dialogs.yes_no_answers = {true};
  {
    const FailingFolderSync failing;
    streams->_delete_stream();
  }
  const auto shown = boxes(dialogs);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "warning");
  EXPECT_EQ(shown[0].title, "Delete stream");
  EXPECT_EQ(shown[0].text, "The stream changes were" + kSaved + eio(settings_file));
  EXPECT_FALSE(controller->stream_bindings().contains(streams_made[0]));
  std::vector<std::string> rows;
  for (const TclObj& id : tree().call("children", {""}).elements())
    rows.push_back(id.str());
  EXPECT_EQ(rows, std::vector<std::string>{std::to_string(streams_made[1])});
}

// --- The Work settings window and Create Castles ---------------------------------------

class WorkSettingsSavedTest : public OneStreamWorkSettingsTest {};

TEST_F(WorkSettingsSavedTest, TheWorkSettingsTheRssSettingsAndTheGmailListAreToldAsSaved) {
  AutoRSSSettingsEditor& rss = open_editor(stream);
  const std::optional<Widget> repeat =
      find(*window->autonomy_window, "TCheckbutton", "Automatically repeat full passes");
  ASSERT_TRUE(repeat);
  auto creation = std::make_unique<CastleCreationWindow>(
      window->root, castle_creation_controller(controller), dialogs);
  const fs::path settings_file = sandbox.settings_file;
  const std::vector<SavedCase> cases = {
      {"the autonomy switch", [] {}, [&] { repeat->call("invoke"); }, kWorkSettingsTitle,
       "The work settings were" + kSaved, settings_file},
      {"ZudiDuzarur RSS Save", [&] { rss.enabled_var.set(TclObj(true)); }, [&] { rss.save(); },
       AutoRSSSettingsEditor::kTitle, "The ZudiDuzarur RSS settings were" + kSaved, settings_file},
      {"Save in Gmail Accounts",
       [&] {
         creation->gmail_button()->call("invoke");
         creation->gmail_text()->call("insert", {"1.0", "new@example.com"});
       },
       [&] { EXPECT_TRUE(creation->_save_gmail()); }, "Gmail Accounts",
       "The Gmail accounts were" + kSaved,
       settings_file.parent_path() / CastleCreationWindow::kEmailFileName},
  };
  expect_saved_unsynced(cases, dialogs);
  // Each change is in the store, as in its file.
  EXPECT_TRUE(controller->settings->global_settings().autonomous_enabled());
  EXPECT_EQ(controller->settings->effective_settings(stream).get("auto_rss_enabled"), true);
  creation.reset();
  EXPECT_TRUE(background_errors.empty());
}

// The first listing of an empty data folder on a disk whose folder syncs fail: the
// stream table is made, and the run log says so once, naming the settings file.
TEST_F(MainWindowTest, AFirstStreamTableWithoutItsSyncIsToldOnceAsSaved) {
  const ScriptedConsole console(sandbox.tmp.path() / "LDPlayer");
  console.list("0,Zero,0,0,0,-1,-1\r\n");
  controller = listing_controller(console);
  open(recording_hooks());
  const std::string told = "] The stream table was" + kSaved + eio(sandbox.settings_file);
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    {
      const FailingFolderSync failing;
      window->begin_refresh();
      window->events.push({-1, "instances", controller->refresh_instances()});
    }
    EXPECT_EQ(window->_drain_events(), 1u);
    const auto history = window->run_log()->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].first.ends_with(told)) << history[0].first;
  }
  EXPECT_EQ(json_loads(platform::read_file(sandbox.settings_file))["streams"],
            controller->settings->streams().value());
}

// A settings file of an older version is brought up to date as the program opens;
// on a disk whose folder syncs fail the program still opens on it, and the run log says
// once that the file was saved.
TEST_F(MainWindowTest, ASettingsFileBroughtUpToDateWithoutItsSyncOpensAndIsToldOnce) {
  const Json older = json_loads(R"({"schema_version": 34, "global": {}, "overrides": {},
                              "last_selected_index": 0})");
  atomic_write(sandbox.settings_file, json_dumps(older));
  std::shared_ptr<SettingsStore> store;
  {
    const FailingFolderSync failing;
    store = SettingsStore::load();
  }
  EXPECT_EQ(json_loads(platform::read_file(sandbox.settings_file))["schema_version"], 35);
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  controller = std::make_shared<MultiEmulatorController>(std::move(store), std::move(options));
  open(recording_hooks());
  const auto history = window->run_log()->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].first.ends_with("] The settings file brought up to date was" + kSaved +
                                         eio(sandbox.settings_file)))
      << history[0].first;
  EXPECT_EQ(controller->settings->take_load_write_unsynced(), std::nullopt);
}

}  // namespace
}  // namespace saved_not_synced_test
}  // namespace zuv::testing
