// The Gmail & Castle Accounts window's legacy list assignment, its two exports
// and its import of an accounts-only list or a complete configuration bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account_edits_fixture.hpp"
#include "core/exceptions.hpp"
#include "core/runner.hpp"
#include "gui/dialogs.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "main_window_fixture.hpp"
#include "settings/config_export.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// Runs the account window's legacy assignment, exports and imports over accounts and settings
// files, and checks the boxes shown, the files and the window's own fields. The fixture sets up
// two streams, addressed by position through `streams`, while the accounts file keys its queues by
// stream number. Dialog answers are queued before a window method is called, because the method
// takes them while it runs; `asked()` and `calls` then record the boxes and the owner's hooks. The
// file and the open window hold separate copies of the queues, so many tests change the file
// behind the window and check which copy decides.
constexpr const char* kStoredQueue = R"([
  {"email": "a@example.com", "castles": ["North", "Süd 城"], "disabled_castles": ["Süd 城"]},
  {"email": "b@example.com", "castles": ["North"]}
])";
// Shares no address with `kStoredQueue`, so a merge of the two would leave four accounts where a
// replacement leaves two. The second account has no castles and still counts in the "2 account(s)"
// of the prompts.
constexpr const char* kLegacyQueue = R"([
  {"email": "old1@example.com", "castles": ["Alt"]},
  {"email": "old2@example.com", "castles": []}
])";

class AccountExchangeTest : public AccountEditsTest {
 protected:
  void SetUp() override {
    AccountEditsTest::SetUp();
    make(2);
  }
  // Looks the text up by stream number, not by position in the controller's list. A number without
  // a label gives an empty string, so an expected box text built from it would then fail to match.
  std::string label(std::size_t stream = 0) {
    for (const auto& [number, text] : controller->stream_labels())
      if (number == streams[stream]) return text;
    return "";
  }
  // Builds the path without creating anything; the missing-file case and the check that a refused
  // export writes no file depend on that.
  fs::path chosen(const std::string& name) const { return tmp.path() / "chosen" / name; }
  // Stores `emulators` and the unassigned legacy queue in one write.
  void store_all(const Json& emulators, const char* legacy) {
    // Without a legacy list the store gets a null pointer instead of a JSON value, and the file
    // then has no `unassigned_legacy` key.
    const Json unassigned = legacy ? json(legacy) : Json();
    save_account_data(emulators, legacy ? &unassigned : nullptr, accounts_file());
  }
  // The map holds this one stream, under its number as decimal text. A test that needs a queue on
  // the other stream as well adds it with `store` afterwards.
  Json emulators_with(std::size_t stream, const char* queue) {
    Json emulators = Json::object();
    emulators[std::to_string(streams[stream])] = json(queue);
    return emulators;
  }
  // Answers the open dialog with a file holding `bytes`.
  fs::path offer(const std::string& bytes, const std::string& name = "import.json") {
    const fs::path file = chosen(name);
    write_text(file, bytes);
    // Appended, not assigned: answers queued earlier are used up first, so the order of the calls
    // must match the order of the dialogs.
    dialogs.script.text_answers.push_back(file.string());
    return file;
  }
  // The bundle text of the current files with `edit` applied to its JSON.
  std::string bundle(const std::function<void(Json&)>& edit = {}) {
    // A snapshot of the files at the moment of the call. A test can take the text, change the
    // files, and then import the earlier state over them.
    Json value = Json::parse(config_bundle_json(*controller->settings));
    // Calling an empty `std::function` throws, so the default argument has to be skipped here.
    if (edit) edit(value);
    return config_json_text(value);
  }
};

// --- Legacy assignment ---------------------------------------------------------------

TEST_F(AccountExchangeTest, AssigningThePreservedLegacyList) {
  // The stored queue goes to the second stream, which leaves the selected first one empty. That
  // selects the "Assign" wording; a queue with accounts gets the "Replace" question of the next
  // test.
  store_all(emulators_with(1, kStoredQueue), kLegacyQueue);
  open();
  ASSERT_EQ(window->selected_index(), streams[0]);

  // "No": nothing changes.
  dialogs.script.yes_no_answers = {false};
  window->_assign_legacy();
  EXPECT_EQ(questions(), std::vector<std::string>{"yes_no|Assign legacy Gmail list|Assign the "
                                                  "preserved legacy list of 2 account(s) to " +
                                                  label(0) + "?"});
  EXPECT_TRUE(load_account_data(accounts_file()).contains("unassigned_legacy"));

  // An empty queue gets the list; the banner's data goes.
  asked().clear();
  dialogs.script.yes_no_answers = {true};
  window->_assign_legacy();
  EXPECT_EQ(stored(streams[0]), json(kLegacyQueue));
  EXPECT_EQ(window->account_data(), json(kLegacyQueue));
  // The list has to leave both copies, the window's and the file's, which the next line reads
  // again.
  EXPECT_FALSE(window->account_store().contains("unassigned_legacy"));
  EXPECT_FALSE(load_account_data(accounts_file()).contains("unassigned_legacy"));
  EXPECT_EQ(stored(streams[1]), json(kStoredQueue)) << "other streams untouched";
  // The question is the one box: a successful assignment reports nothing further.
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_TRUE(background_errors.empty());
}

// The selected stream already has accounts here, so the question speaks of replacing. The
// collapsed set names one address from each list, to show that neither the removed nor the added
// account changes it.
TEST_F(AccountExchangeTest, ALegacyListReplacesAQueueWhole) {
  store_all(emulators_with(0, kStoredQueue), kLegacyQueue);
  open_with([](AccountWindowState& state) {
    state.account_collapsed = {"a@example.com", "old1@example.com"};
  });
  dialogs.script.yes_no_answers = {true};
  window->_assign_legacy();
  EXPECT_EQ(questions(), std::vector<std::string>{"yes_no|Assign legacy Gmail list|Replace the "
                                                  "Gmail/castle list for " +
                                                  label(0) +
                                                  " with the preserved legacy list of 2 "
                                                  "account(s)?"});
  EXPECT_EQ(stored(streams[0]), json(kLegacyQueue)) << "replaced, not merged";
  // An import, by contrast, empties this set.
  EXPECT_EQ(window->account_collapsed(),
            (std::set<std::string>{"a@example.com", "old1@example.com"}))
      << "left as it was";
}

TEST_F(AccountExchangeTest, TheStoreDecidesWhenTheFileChangedMeanwhile) {
  store_all(Json::object(), kLegacyQueue);
  // Opened before the next write on purpose. The window remembers an empty queue and asks the
  // plain "Assign" question, so the refusal has to come from the file's newer content after the
  // user's "yes".
  open();
  // Accounts added elsewhere after the window showed the queue empty: refused.
  store(streams[0], json(kStoredQueue));
  dialogs.script.yes_no_answers = {true};
  window->_assign_legacy();
  // The last box is compared because the question comes before the error.
  EXPECT_EQ(questions().back(),
            "error|Assign legacy Gmail list|The selected LDPlayer already has accounts; confirm "
            "replacement or choose another index.");
  EXPECT_EQ(window->account_data(), Json::array()) << "the window keeps its state";
  EXPECT_TRUE(window->account_store().contains("unassigned_legacy"));

  // The list assigned elsewhere meanwhile: the file's data, no box.
  store_all(emulators_with(0, kStoredQueue), nullptr);
  asked().clear();
  dialogs.script.yes_no_answers = {true};
  window->_assign_legacy();
  EXPECT_EQ(asked().size(), 1u) << "the question only";
  // With no legacy list left in the file there is nothing to assign, so the window takes over what
  // the file now holds, including the queue it had not shown.
  EXPECT_EQ(window->account_data(), json(kStoredQueue));
  EXPECT_FALSE(window->account_store().contains("unassigned_legacy"));

  // While the accounts file was unreadable at opening: nothing at all.
  asked().clear();
  open_unreadable("Could not read saved Gmail accounts: x");
  // No answer is queued, since the method has to return before its question. The record was
  // cleared before the window opened, so a box shown at opening would fail the check too.
  window->_assign_legacy();
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(background_errors.empty());
}

// --- Export ----------------------------------------------------------------------------

TEST_F(AccountExchangeTest, ExportingTheCompleteConfiguration) {
  // Follows the order of a full export: the file dialog, then the owner's hook, then the write.
  // Each step below stops the sequence at a later point.
  store(streams[0], json(kStoredQueue));
  open();
  const fs::path file = chosen("full.json");

  // Cancelled: no hook, no message, no file.
  dialogs.script.text_answers = {std::nullopt};
  window->_export_config();
  EXPECT_EQ(questions(), std::vector<std::string>{"save|Export JSON|zuvbot-full-config.json"});
  // The dialog belongs to the account window, not to the main window.
  EXPECT_EQ(asked()[0].parent, window->window().path());
  // The hook is not called until a file has been chosen.
  EXPECT_TRUE(calls.empty());

  // The hook refuses: no file, no message from the window.
  asked().clear();
  // The value the owner's hook gives back. It stays set until changed, which is why the next step
  // turns it on again.
  export_answer = false;
  dialogs.script.text_answers = {file.string()};
  window->_export_config();
  EXPECT_EQ(calls, std::vector<std::string>{"before_config_export"});
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_FALSE(fs::exists(file));

  // A nickname typed but not committed is part of the file.
  asked().clear();
  export_answer = true;
  // Sets the entry's variable alone, as typing does; the accounts file still says "North" until
  // the export commits the entry.
  castle_var(0, 0).set("Nordwall");
  dialogs.script.text_answers = {file.string()};
  window->_export_config();
  const std::string text = file_text(file);
  // The expected text is made from the files after the export, so the two agree only if the
  // nickname was committed before the bundle was put together.
  EXPECT_EQ(text, config_bundle_json(*controller->settings));
  EXPECT_NE(text.find("\"Nordwall\""), std::string::npos);
  EXPECT_NE(text.find("Süd 城"), std::string::npos) << "non-ASCII as it is";
  // A carriage return would point to line-end translation during the write; the exported file uses
  // plain line feeds and ends with one.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_EQ(questions().back(),
            "info|Export complete|Exported global settings, stream settings, LDPlayer "
            "assignments and Gmail/castle lists.");

  // An unreadable accounts file: the accounts error, the chosen file untouched.
  asked().clear();
  // Broken after the window opened, so the error comes from the export's own read of the file and
  // not from a message kept since opening.
  write_text(accounts_file(), "{\"version\": 2, \"emulators\": [");
  // Known content in the target shows whether the export opens or empties it before it has the
  // complete text.
  write_text(file, "old");
  dialogs.script.text_answers = {file.string()};
  window->_export_config();
  // Fatal if it fails, because the lines below index the second box.
  ASSERT_EQ(asked().size(), 2u);
  EXPECT_EQ(asked()[1].kind, "error");
  EXPECT_EQ(asked()[1].title, "Export ZuvBot configuration");
  // `rfind` with position 0 tests for a prefix. What follows it is the detail of the parse error,
  // which is left out of the comparison.
  EXPECT_EQ(asked()[1].text.rfind("Saved account data is invalid: ", 0), 0u) << asked()[1].text;
  EXPECT_EQ(file_text(file), "old");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountExchangeTest, ExportingOneQueue) {
  store(streams[0], json(kStoredQueue));
  open();
  const fs::path file = chosen("queue.json");
  // The list on screen ahead of the file does not matter: the file is read afresh.
  castle_var(0, 0).set("Nordwall");
  dialogs.script.text_answers = {file.string()};
  window->_export_accounts_only();
  // The suggested name carries the stream's number, while the completion message names its label.
  const std::string name = "zuvbot-accounts-v1-stream-" + std::to_string(streams[0]) + ".json";
  EXPECT_EQ(questions(), (std::vector<std::string>{
                             "save|Export JSON|" + name,
                             "info|Export complete|Exported the Gmail/castle queue for " +
                                 label(0) + " as accounts-only JSON v1.",
                         }));
  EXPECT_EQ(file_text(file), accounts_only_json(stored(streams[0])));
  EXPECT_NE(file_text(file).find("Nordwall"), std::string::npos) << "committed first";

  // A queue without accounts: an empty list.
  dialogs.script.text_answers = {file.string()};
  dialogs.script.yes_no_answers = {};
  // Setting a combobox through Tk's `set` raises no selection event, so the handler is called by
  // hand on the next line.
  window->emulator_combo()->call("set", {label(1)});
  window->_emulator_changed();
  window->_export_accounts_only();
  // Nothing was stored for the second stream, and a stream without a queue exports as an empty
  // list instead of an error.
  EXPECT_EQ(file_text(file), "{\n  \"version\": 1,\n  \"accounts\": []\n}\n");

  // A preserved legacy list: refused before any file dialog.
  asked().clear();
  // Written behind the open window, which has not seen a legacy list so far. The refusal therefore
  // shows that the export looks at the file before it asks for a name.
  store_all(emulators_with(0, kStoredQueue), kLegacyQueue);
  window->_export_accounts_only();
  EXPECT_EQ(questions(),
            std::vector<std::string>{"error|Export accounts JSON|Assign the preserved legacy "
                                     "Gmail list before exporting accounts-only JSON."});

  // Unreadable at opening: the stored text, no read.
  asked().clear();
  open_unreadable("Could not read saved Gmail accounts: gone");
  window->_export_accounts_only();
  EXPECT_EQ(questions(), std::vector<std::string>{"error|Export accounts JSON|Could not read "
                                                  "saved Gmail accounts: gone"});
  EXPECT_TRUE(background_errors.empty());
}

// Swaps the controller under the fixture for one in LDPlayer mode and checks the file names and
// messages of both exports.
TEST_F(AccountExchangeTest, TheLDPlayerModeNamesItsFilesAndTexts) {
  // The texts follow the window's mode alone: an LDPlayer-mode controller over the
  // same files, with a console client of its own so that no tool discovery runs.
  MultiEmulatorController::Options options;
  options.stream_mode = false;
  options.services.login_cache_services = services;
  options.ld = std::make_shared<LDConsoleClient>(tmp.path() / "Elsewhere" / "dnconsole.exe",
                                                 std::make_shared<const Runner>());
  // The settings are read from the old controller before the assignment replaces it, so the new
  // one works on the same files.
  controller = std::make_shared<MultiEmulatorController>(controller->settings, std::move(options));
  // The index is set directly and gives the 0 in the suggested file name and in "LDPlayer 0".
  open_with([](AccountWindowState& state) { state.selected_index = 0; });
  // One answer for each export, in the order of the two calls below.
  dialogs.script.text_answers = {chosen("ld.json").string(), chosen("full.json").string()};
  window->_export_accounts_only();
  window->_export_config();
  EXPECT_EQ(questions(),
            (std::vector<std::string>{
                "save|Export JSON|zuvbot-accounts-v1-ldplayer-0.json",
                "info|Export complete|Exported the Gmail/castle queue for LDPlayer 0 as "
                "accounts-only JSON v1.",
                "save|Export JSON|zuvbot-full-config.json",
                "info|Export complete|Exported the global gameplay profile, all per-LDPlayer "
                "overrides, and all per-LDPlayer Gmail/castle lists.",
            }));
}

// --- Import: reading and parsing -----------------------------------------------------

TEST_F(AccountExchangeTest, ImportFilesThatCannotBeReadOrParsed) {
  open();
  struct Case {
    const char* name;
    // A `std::string` with an explicit length where needed: the UTF-16 case contains zero bytes,
    // which would cut off a plain C string.
    std::string bytes;
    std::string box;  // "title|text"
  };
  const std::vector<Case> cases = {
      {"not UTF-8", "{\"version\": 1, \"accounts\": [\"\xFF\"]}",
       "Import JSON|Could not read the selected file: 'utf-8' codec can't decode byte 0xff in "
       "position 29: invalid start byte"},
      {"UTF-16", std::string("\xFF\xFE{\0}\0", 6),
       "Import JSON|Could not read the selected file: 'utf-8' codec can't decode byte 0xff in "
       "position 0: invalid start byte"},
      {"not JSON", "{\"version\": 1,\n",
       "Invalid JSON|Invalid JSON at line 2, column 1: Expecting property name enclosed in double "
       "quotes."},
      {"CR line ends count as lines", "{\r\r\"version\" 1}",
       "Invalid JSON|Invalid JSON at line 3, column 11: Expecting ':' delimiter."},
      {"no object", "[]", "Invalid JSON|JSON root must be an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked().clear();
    offer(c.bytes);
    window->_import_accounts();
    // The two boxes are the file dialog and the error; a file that fails here gets no replacement
    // question.
    EXPECT_EQ(questions(), (std::vector<std::string>{"open|Import JSON|", "error|" + c.box}));
  }

  // Missing, and bigger than 64 MiB.
  asked().clear();
  dialogs.script.text_answers = {chosen("missing.json").string()};
  window->_import_accounts();
  EXPECT_EQ(questions().back(),
            "error|Import JSON|Could not read the selected file: [Errno 2] No "
            "such file or directory: '" +
                chosen("missing.json").string() + "'");
  const fs::path big = offer("{}", "big.json");
  // 64 shifted left by 20 is 67,108,864 bytes, and the file is made one byte longer, the smallest
  // size over the limit.
  fs::resize_file(big, (std::uintmax_t{64} << 20) + 1);
  window->_import_accounts();
  EXPECT_EQ(questions().back(),
            "error|Import JSON|Could not read the selected file: [Errno 27] File too large: '" +
                big.string() + "'");

  // Cancelled: nothing more.
  asked().clear();
  dialogs.script.text_answers = {std::nullopt};
  window->_import_accounts();
  EXPECT_EQ(asked().size(), 1u);

  // A pending nickname that cannot be saved: its box, no file dialog.
  store(streams[0], json(kStoredQueue));
  // The window was opened on an empty queue. The reload draws the stored one, without which there
  // would be no entry for `castle_var(0, 0)`.
  window->reload_castle_names();
  asked().clear();
  // An empty nickname cannot be committed, and the import commits pending entries before it opens
  // the file dialog. No file answer is queued for that reason.
  castle_var(0, 0).set("");
  window->_import_accounts();
  EXPECT_EQ(questions(), std::vector<std::string>{"error|Gmail & Castle Accounts|accounts[0]."
                                                  "castles[0] must be a non-empty nickname "
                                                  "string."});
  EXPECT_TRUE(background_errors.empty());
}

// Fixes the order of the checks: the file is read and parsed first, and whether a stream is
// selected matters only for a well-formed list.
TEST_F(AccountExchangeTest, AMalformedFileIsReportedEvenWithoutAStream) {
  for (const std::int64_t stream : streams)
    controller->delete_stream(stream);
  open();
  ASSERT_FALSE(window->selected_index());
  offer("{");
  window->_import_accounts();
  EXPECT_EQ(asked().back().title, "Invalid JSON");
  // Valid this time, so the import gets past the parser and stops at the missing stream.
  offer(R"({"version": 1, "accounts": []})");
  window->_import_accounts();
  EXPECT_EQ(questions().back(), "error|Import JSON|Add a stream before importing an account list.");
}

// --- Import: an accounts-only list ----------------------------------------------------

TEST_F(AccountExchangeTest, ImportingAnAccountsOnlyList) {
  store_all(emulators_with(0, kStoredQueue), kLegacyQueue);
  // This queue and the legacy list are there to be found unchanged at the end, since the import
  // replaces the selected stream's queue alone.
  store(streams[1], json(R"([{"email": "z@example.com", "castles": []}])"));
  open();
  const std::string list =
      R"({"version": 1, "accounts": [{"email": "  new@example.com ", "castles": [" Eins "]}]})";
  const std::string question = "yes_no|Replace selected accounts|Replace the list for " + label(0) +
                               " with 1 Gmail account(s) (currently 2)?";

  // "No": nothing.
  offer(list);
  dialogs.script.yes_no_answers = {false};
  window->_import_accounts();
  EXPECT_EQ(questions().back(), question);
  EXPECT_EQ(stored(streams[0]), json(kStoredQueue));

  // Changed elsewhere meanwhile: the save refuses, the window stays as it was.
  const Json elsewhere = json(R"([{"email": "c@example.com", "castles": []}])");
  // The file no longer matches the queue the window loaded, so the save refuses even after a "yes"
  // and the other writer's account survives.
  store(streams[0], elsewhere);
  offer(list);
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  EXPECT_EQ(questions().back(),
            "error|Gmail & Castle Accounts|Gmail & Castles changed. Reload "
            "the list and apply your edit again.");
  EXPECT_EQ(stored(streams[0]), elsewhere);
  EXPECT_EQ(window->account_data(), json(kStoredQueue));

  // Confirmed, from a file with a byte-order mark and CR LF line ends.
  store(streams[0], json(kStoredQueue));
  // The line before put back the queue the window still holds, so this save is accepted.
  // Collapsing an account gives the import something to clear.
  window->_toggle_account(0);  // a@example.com shown collapsed
  asked().clear();
  std::string crlf = list;
  // Inserted after the opening brace, where JSON allows white space, so the line end changes the
  // bytes but not the list.
  crlf.insert(1, "\r\n");
  offer("\xEF\xBB\xBF" + crlf);
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  const Json imported = json(R"([{"email": "new@example.com", "castles": ["Eins"]}])");
  // No box follows the confirmed question; a successful import of a list is silent.
  EXPECT_EQ(questions(), (std::vector<std::string>{"open|Import JSON|", question}));
  EXPECT_EQ(stored(streams[0]), imported);
  EXPECT_EQ(window->account_data(), imported);
  EXPECT_TRUE(window->account_collapsed().empty());
  EXPECT_EQ(window->castle_vars().size(), 1u) << "redrawn";
  EXPECT_EQ(load_account_data(accounts_file())["unassigned_legacy"], json(kLegacyQueue));
  EXPECT_EQ(stored(streams[1]), json(R"([{"email": "z@example.com", "castles": []}])"));

  // An empty list empties the queue; its prompt names 0.
  asked().clear();
  offer(R"({"version": 1, "accounts": []})");
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  // "currently 1" is the account imported just before, so the count follows the window's new
  // state.
  EXPECT_EQ(questions().back(), "yes_no|Replace selected accounts|Replace the list for " +
                                    label(0) + " with 0 Gmail account(s) (currently 1)?");
  EXPECT_EQ(stored(streams[0]), Json::array());

  // Unreadable at opening: refused, whereas a bundle is accepted (below).
  asked().clear();
  open_unreadable("Could not read saved Gmail accounts: x");
  offer(list);
  window->_import_accounts();
  EXPECT_EQ(questions().back(),
            "error|Cannot safely import accounts-only JSON|The saved account mapping is "
            "unreadable. Import a complete ZuvBot bundle to replace it.");
  EXPECT_TRUE(calls.empty()) << "on_config_import only after a bundle";
  EXPECT_TRUE(background_errors.empty());
}

// --- Import: a complete bundle ---------------------------------------------------------

TEST_F(AccountExchangeTest, ImportingACompleteBundle) {
  store_all(emulators_with(0, kStoredQueue), kLegacyQueue);
  const std::string second = std::to_string(streams[1]);
  // Taken while the files hold the stored queue and the legacy list; the edit adds a queue for the
  // second stream and selects that stream.
  const std::string text = bundle([&](Json& b) {
    b["settings"]["last_selected_index"] = streams[1];
    b["accounts"]["emulators"][second] = json(
        R"([{"email": "q@example.com", "castles": ["X", "Y", "Z"], "disabled_castles": ["Y"]}])");
  });
  // Replaces everything the bundle was made from. The stored queue and the legacy list found after
  // the import can then have come only from the bundle.
  store_all(emulators_with(0, R"([{"email": "gone@example.com", "castles": []}])"), nullptr);
  // Starts with a storage error, which blocks an accounts-only import but not a bundle, and with a
  // collapsed address; a successful import clears both.
  open_with([](AccountWindowState& state) {
    state.account_storage_error = "Could not read saved Gmail accounts: x";
    state.account_collapsed = {"gone@example.com"};
  });
  // The three accounts are a, b and q. Their castles make 2 + 1 + 3 = 6, with the disabled ones
  // counted. The two legacy accounts have a line of their own and are not part of the three.
  const std::string preview =
      "Replace the complete saved ZuvBot configuration with this validated bundle?\n\n"
      "\u2022 Global gameplay settings and 0 override profile(s)\n"
      "\u2022 3 Gmail account(s) and 6 castle target(s) across 2 stream(s)\n"
      "\u2022 Preserve 2 unassigned legacy Gmail account(s)\n\n"
      "LDPlayer indices on another machine may map to different emulators; review the target "
      "mapping before starting workers.";

  // "No": nothing.
  offer(text);
  dialogs.script.yes_no_answers = {false};
  window->_import_accounts();
  EXPECT_EQ(questions().back(), "yes_no|Preview and replace ZuvBot configuration|" + preview);
  EXPECT_EQ(stored(streams[0]), json(R"([{"email": "gone@example.com", "castles": []}])"));

  // Confirmed: both files, the window's fields, then the owner's hook.
  asked().clear();
  offer(text);
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  EXPECT_EQ(asked().size(), 2u) << "no box after the preview";
  const Json data = load_account_data(accounts_file());
  EXPECT_EQ(data["emulators"][std::to_string(streams[0])], json(kStoredQueue));
  EXPECT_EQ(data["unassigned_legacy"], json(kLegacyQueue));
  // The window's copy has to equal the file as read back, so that a later edit starts from what
  // was really saved.
  EXPECT_EQ(window->account_store(), data);
  EXPECT_EQ(window->selected_index(), streams[1]);
  EXPECT_EQ(window->account_data(), data["emulators"][second]);
  EXPECT_EQ(window->emulator_var().text(), label(1));
  EXPECT_EQ(window->account_storage_error(), "");
  EXPECT_TRUE(window->account_collapsed().empty());
  EXPECT_EQ(calls, std::vector<std::string>{"on_config_import"});

  // A bundle without legacy list or overrides, selecting no existing stream.
  asked().clear();
  calls.clear();
  // Built from the files as just imported, so the edit has to remove the legacy list again. 999
  // matches neither stream, which makes the window fall back to the first.
  offer(bundle([](Json& b) {
    b["settings"]["last_selected_index"] = 999;
    b["accounts"].erase("unassigned_legacy");
  }));
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  EXPECT_EQ(asked()[1].text.find("Preserve"), std::string::npos);
  EXPECT_EQ(window->selected_index(), streams[0]) << "the first listed stream";
  // A bundle replaces the accounts file as a whole: a list it lacks is removed, not kept from
  // before.
  EXPECT_FALSE(load_account_data(accounts_file()).contains("unassigned_legacy"));
  EXPECT_EQ(calls, std::vector<std::string>{"on_config_import"});
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountExchangeTest, ARunningStreamRefusesABundle) {
  store(streams[0], json(kStoredQueue));
  open();
  // Empties the queues in the bundle, so the stored queue still being there afterwards shows that
  // none of it was applied.
  const std::string text = bundle([](Json& b) { b["accounts"]["emulators"] = Json::object(); });
  // Occupies the second stream while the first is selected: a running stream blocks the import
  // whether or not it is the one shown. It has to stay in scope until the import returns.
  const StubbornWorker worker(*controller, streams[1]);
  offer(text);
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  EXPECT_EQ(questions().back(),
            "error|Import ZuvBot configuration|Stop all streams before "
            "importing a complete configuration");
  EXPECT_EQ(stored(streams[0]), json(kStoredQueue));
  EXPECT_TRUE(calls.empty());
}

// Separates the two halves of an import. Once the files are written, a failure to show the result
// must not look like a failed import, so the window reloads its data and the owner's hook still
// runs.
TEST_F(AccountExchangeTest, AWindowThatCannotFollowACommittedBundleReloadsFromTheFile) {
  store(streams[0], json(kStoredQueue));
  open();
  const std::string text = bundle([&](Json& b) {
    b["accounts"]["emulators"][std::to_string(streams[0])] =
        json(R"([{"email": "new@example.com", "castles": []}])");
  });
  // The selector is gone by the time the window follows the import.
  dialogs.on_ask = [&](const ScriptedDialogs::Asked& a) {
    // The preview is the last moment the test has control before the files are written. Destroying
    // the selector there lets the write succeed and makes the window's own update fail.
    if (a.kind == "yes_no") window->emulator_combo()->destroy();
  };
  offer(text);
  dialogs.script.yes_no_answers = {true};
  window->_import_accounts();
  // Cleared so that no later question runs it again.
  dialogs.on_ask = nullptr;
  ASSERT_EQ(asked().size(), 3u);
  EXPECT_EQ(asked()[2].kind, "error");
  EXPECT_EQ(asked()[2].title, "Import ZuvBot configuration");
  // Compared as a prefix, since the rest is the text of the error itself.
  EXPECT_EQ(asked()[2].text.rfind("The configuration was imported, but the window could not "
                                  "show it: ",
                                  0),
            0u)
      << asked()[2].text;
  EXPECT_EQ(window->account_store(), load_account_data(accounts_file()));
  EXPECT_EQ(window->account_data(), json(R"([{"email": "new@example.com", "castles": []}])"));
  EXPECT_EQ(calls, std::vector<std::string>{"on_config_import"}) << "the files hold the bundle";
  EXPECT_TRUE(background_errors.empty());
}

// --- Tk's own boxes ---------------------------------------------------------------------

// Files from the script, questions through Tk's own boxes.
class TkQuestions final : public Dialogs {
 public:
  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override {
    script.show_message(parent, icon, title, message);
  }
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override {
    // The one kind of dialog passed to Tk, so that the prompts can be photographed as a user sees
    // them.
    return tk.ask_yes_no(parent, title, message);
  }
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>& types) override {
    return script.ask_open_file(parent, title, types);
  }
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file,
                                           std::string_view default_extension,
                                           const std::vector<FileType>& types) override {
    return script.ask_save_file(parent, title, initial_file, default_extension, types);
  }
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt,
                                        std::string_view initial) override {
    return script.ask_string(parent, title, prompt, initial);
  }
  // Public so that the test can queue file answers in it directly.
  ScriptedDialogs script;
  TkDialogs tk;
};

TEST_F(AccountExchangeTest, TheAssignmentPromptAndTheImportPreviewAsShown) {
  store_all(emulators_with(0, kStoredQueue), kLegacyQueue);
  TkQuestions questions_by_tk;
  theme = std::make_unique<GuiTheme>(app());
  // Built here by hand so that the window gets these dialogs in place of the fixture's scripted
  // ones.
  window = std::make_unique<GmailCastleWindow>(root(), controller, questions_by_tk);
  show_and_focus(window->window());
  // The path Tk's own script-drawn message box gets under its parent window.
  const std::string box = window->window().path() + ".__tk__messagebox";
  int shown = 0;
  // A `std::function` because it calls itself again until the box appears. It has to be started
  // before the window method, which does not return until its question is answered; the timer
  // fires inside that wait.
  std::function<void(const char*)> answer_no = [&](const char* name) {
    // `name` is captured by value, as the parameter is gone by the time the timer fires.
    app().after(20, [&, name] {
      // Existence is tested first because asking Tk whether a missing window is viewable raises an
      // error.
      if (app().call({"winfo", "exists", box}).to_bool() &&
          app().call({"winfo", "viewable", box}).to_bool()) {
        // Lets pending drawing finish, so that the picture shows the complete box.
        app().update();
        screenshot(Widget(app(), box), name);
        ++shown;
        // Presses the box's "No" button. Both questions are declined, so the legacy list is still
        // there for the bundle and for the final picture of the banner.
        app().call({box + ".no", "invoke"});
      } else {
        answer_no(name);
      }
    });
  };
  answer_no("legacy_prompt");
  window->_assign_legacy();
  const fs::path file = chosen("bundle.json");
  write_text(file, bundle());
  questions_by_tk.script.text_answers = {file.string()};
  answer_no("import_preview");
  window->_import_accounts();
  // Counts the boxes that were really on screen; a question that went elsewhere would leave the
  // count short.
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(load_account_data(accounts_file()).contains("unassigned_legacy"));
  screenshot(window->window(), "with_legacy_banner");
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
