// The desktop's saves on a data folder that cannot be written: each box says what
// was not saved and names the file that blocks it, never a temporary file, and no
// file under the folder changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "account_window_fixture.hpp"
#include "core/atomic_write.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/work_settings_window.hpp"
#include "gui/work_settings_window_fixture.hpp"
#include "platform/files.hpp"
#include "profile_window_fixture.hpp"
#include "settings/config_export.hpp"
#include "settings/config_journal.hpp"
#include "settings/research_file.hpp"
#include "support/without_access_override.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder` with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder, so comparing two maps shows an added, removed or
  // renamed entry as well as changed bytes.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    entries[name] = entry.is_directory() ? "<folder>" : platform::read_file(entry.path());
  }
  return entries;
}

// One refused save. The two functions run later, inside expect_refusals, while the title, the text
// and the path are fixed when the list is built.
struct SaveCase {
  const char* name;
  std::function<void()> edit;  // before the folder is made read-only
  std::function<void()> save;  // the user's save
  std::string title;
  std::string not_saved;  // how the box begins
  fs::path blocking;      // the file it must name
};

// Runs each save with the folder read-only for this thread's user (an
// administrator's access override put aside) and checks the one message box it shows.
void expect_refusals(const std::vector<SaveCase>& cases, const fs::path& folder,
                     ScriptedDialogs& dialogs) {
  // The cases share one fixture and run in order, so each starts from the state the one before it
  // left.
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit();
    // Anything asked during the edit is dropped; only the save's own dialogs count.
    dialogs.asked.clear();
    // Taken after the edit, which may itself write files, so that a difference can come only from
    // the save.
    const auto before = snapshot(folder);
    // Read and search rights stay, so files can still be opened, but no entry can be created,
    // renamed or removed in the folder.
    fs::permissions(folder, fs::perms(0555));
    {
      const WithoutAccessOverride plain_user;
      // With the override still in force an administrator's save would succeed, and the case would
      // prove nothing.
      ASSERT_TRUE(plain_user.active());
      c.save();
    }
    // Write access returns before the results are checked, and the next case's edit may need it.
    fs::permissions(folder, fs::perms(0700));
    // The questions that lead to the save (a file dialog, a prompt) aside.
    std::vector<ScriptedDialogs::Asked> boxes;
    for (const auto& asked : dialogs.asked) {
      if (asked.kind == "error" || asked.kind == "warning" || asked.kind == "info")
        boxes.push_back(asked);
    }
    // Fatal, because the next line reads the first box.
    ASSERT_EQ(boxes.size(), 1u);
    const ScriptedDialogs::Asked& box = boxes[0];
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, c.title);
    // rfind with position 0 matches only at the start, so this checks how the text begins.
    EXPECT_EQ(box.text.rfind(c.not_saved, 0), 0u) << box.text;
    EXPECT_NE(box.text.find("[Errno 13] Permission denied: '" + c.blocking.string() + "'"),
              std::string::npos)
        << box.text;
    // A write that goes through a temporary file fails on that file first; the user must still be
    // told the name of the real one.
    EXPECT_EQ(box.text.find(".tmp"), std::string::npos) << box.text;
    EXPECT_EQ(snapshot(folder), before);
  }
}

class ProfileSaveRefusalsTest : public ProfileWindowTest {};

TEST_F(ProfileSaveRefusalsTest, TheProfileSavesAndTheExportsNameTheFile) {
  open(2);
  const fs::path folder = settings_file.parent_path();
  const std::string stream = stream_label(1);
  const fs::path college = tmp.path() / "college.json";  // outside the data folder
  // The first two cases call the same hook, and the profile loaded at that moment decides what is
  // saved and which title the box has. The second case loads stream 1, so the import case goes
  // back to the global profile before it runs.
  const std::vector<SaveCase> cases = {
      {"Save global settings", [&] { set("monster_marches", "2"); },
       [&] { window->hooks.save_global_settings(*window); }, Vezer31Window::kGlobalProfile,
       "The global settings were not saved: ", settings_file},
      {"Save stream settings",
       [&] {
         window->_load_profile(1);
         set("monster_marches", "3");
       },
       [&] { window->hooks.save_global_settings(*window); }, stream,
       "The settings of " + stream + " were not saved: ", settings_file},
      {"the construction plan's JSON export",
       [&] { dialogs.text_answers = {(folder / "construction.json").string()}; },
       [&] { editor()._export_construction_json(); }, "Export JSON",
       "The export was not saved: ", folder / "construction.json"},
      {"the research settings' JSON import",
       [&] {
         // The file to import is made from the current global settings, so its content is valid
         // and the refusal comes from the save, not from reading it.
         atomic_write(college, college_settings_json(store().global_settings()));
         window->_load_profile(std::nullopt);
         dialogs.text_answers = {college.string()};
         dialogs.yes_no_answers = {true};
       },
       [&] { editor()._import_college_json(); }, "Import JSON",
       "The imported settings were not saved: ", settings_file},
  };
  expect_refusals(cases, folder, dialogs);
  EXPECT_TRUE(background_errors.empty());
}

class AccountSaveRefusalsTest : public AccountWindowTest {};

TEST_F(AccountSaveRefusalsTest, TheAccountsAndStreamsSavesNameTheFile) {
  make(1);
  GmailCastleWindow& w = open();
  const fs::path folder = settings_file.parent_path();
  const fs::path bundle = tmp.path() / "bundle.json";  // outside the data folder
  // Three cases name the file being saved. The import names the journal at transaction_path
  // instead, as that is the first file it fails to write, before the settings or the accounts.
  const std::vector<SaveCase> cases = {
      {"Add Gmail", [&] { dialogs.text_answers = {"new@example.com"}; }, [&] { w._add_gmail(); },
       GmailCastleWindow::kBoxTitle, "Could not save Gmail accounts: ", accounts_file()},
      {"Add stream", [] {}, [&] { streams->_add_stream(false); }, "Add stream",
       "The stream changes were not saved: ", settings_file},
      {"Export ZuvBot configuration",
       [&] { dialogs.text_answers = {(folder / "zuvbot-full-config.json").string()}; },
       [&] { w._export_config(); }, "Export ZuvBot configuration",
       "The configuration export was not saved: ", folder / "zuvbot-full-config.json"},
      {"Import ZuvBot configuration",
       [&] {
         // Written during the edit, so the bundle holds the configuration as it stands after the
         // earlier cases.
         atomic_write(bundle, config_bundle_json(*controller->settings));
         dialogs.text_answers = {bundle.string()};
         dialogs.yes_no_answers = {true};
       },
       [&] { w._import_accounts(); }, "Import ZuvBot configuration",
       "The imported settings and accounts were not saved: ", transaction_path(settings_file)},
  };
  expect_refusals(cases, folder, dialogs);
  EXPECT_TRUE(background_errors.empty());
}

class WorkSettingsSaveRefusalsTest : public OneStreamWorkSettingsTest {};

TEST_F(WorkSettingsSaveRefusalsTest, TheWorkSettingsAndTheRssSettingsNameTheFile) {
  AutoRSSSettingsEditor& rss = open_editor(stream);
  const std::optional<Widget> repeat =
      find(*window->autonomy_window, "TCheckbutton", "Automatically repeat full passes");
  // The save below dereferences the widget, so a missing checkbutton must end the test here.
  ASSERT_TRUE(repeat);
  const fs::path settings_file = sandbox.settings_file;
  // Invoking the checkbutton both flips it and runs its command, as a click does, so the first
  // case needs no edit. The RSS editor saves only on request, so its switch is set first.
  const std::vector<SaveCase> cases = {
      {"the autonomy switch", [] {}, [&] { repeat->call("invoke"); }, kWorkSettingsTitle,
       "The work settings were not saved: ", settings_file},
      {"ZudiDuzarur RSS Save", [&] { rss.enabled_var.set(TclObj(true)); }, [&] { rss.save(); },
       AutoRSSSettingsEditor::kTitle,
       "The ZudiDuzarur RSS settings were not saved: ", settings_file},
  };
  expect_refusals(cases, settings_file.parent_path(), dialogs);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsSaveRefusalsTest, TheCreateCastlesGmailListNamesTheFile) {
  auto creation = std::make_unique<CastleCreationWindow>(
      window->root, castle_creation_controller(controller), dialogs);
  // The Gmail window is opened through its button, and the edit below needs its text field.
  creation->gmail_button()->call("invoke");
  ASSERT_TRUE(creation->gmail_window());
  const fs::path folder = sandbox.settings_file.parent_path();
  const std::vector<SaveCase> cases = {
      {"Save in Gmail Accounts",
       [&] {
         creation->gmail_text()->call("insert", {"1.0", "new@example.com"});
       },
       [&] { (void)creation->_save_gmail(); }, "Gmail Accounts",
       "The Gmail accounts were not saved: ", folder / CastleCreationWindow::kEmailFileName},
  };
  expect_refusals(cases, folder, dialogs);
  // The window is destroyed before the last check, so an error raised while it closes is counted
  // too.
  creation.reset();
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
