// Exchanging single settings modules with JSON files: default names, what an export
// writes, imports with and without a byte-order mark in both scopes, the Custom
// decision, and every refusal leaving store, form and files as they were.
#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_write.hpp"
#include "profile_window_fixture.hpp"
#include "settings/construction_file.hpp"
#include "settings/module_files.hpp"
#include "settings/research_file.hpp"

namespace zuv::testing {
namespace {

// Runs the editor's JSON export and import handlers with answers queued in advance, then checks
// which boxes appeared and what reached the files, the store and the form. A test opens a window,
// fills `dialogs.text_answers` with the paths to choose and `yes_no_answers` with the replies, and
// calls a handler. `dialogs.asked` then holds the boxes in order, so index 0 is the file dialog
// whenever one was reached. That list keeps growing, so a step that counts boxes has to clear it
// first. Paths lie under the temporary directory, and raw bytes are written where the encoding
// matters.
class ModuleJsonTest : public ProfileWindowTest {
 protected:
  std::filesystem::path path(const std::string& name) const { return tmp.path() / name; }
  void write(const std::filesystem::path& target, const std::string& bytes) {
    atomic_write(target, bytes);
  }
  std::string read(const std::filesystem::path& target) { return platform::read_file(target); }
};

TEST_F(ModuleJsonTest, ExportWritesWhatTheFormShowsUnderTheDefaultName) {
  open(3);
  set("research_enabled", TclObj::boolean(true));  // unsaved
  // The scripted answer is the path the user picks. It differs from the suggested name, which is
  // checked separately in `asked[0].text`, so the export must write to the answer and not to its
  // own suggestion.
  dialogs.text_answers = {path("global.json").string()};
  editor()._export_college_json();
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].kind, "save");
  EXPECT_EQ(dialogs.asked[0].title, "Export JSON");
  EXPECT_EQ(dialogs.asked[0].text, "zuvbot-college-research-global.json");
  EXPECT_EQ(dialogs.asked[1].title, "Export complete");
  EXPECT_EQ(dialogs.asked[1].text,
            "Exported College / Research settings for the selected profile.");
  const Json exported = parse_college_settings_json(read(path("global.json")));
  EXPECT_EQ(exported["research_enabled"], Json(true));
  // Beyond the one parsed value, the whole file must equal what the serializer gives for the
  // form's current values, byte for byte.
  EXPECT_EQ(read(path("global.json")),
            college_settings_json(editor()._college_settings_for_json()));
  // The switch is on in the form and in the exported file but still off in the store: exporting
  // reads the form and does not save it on the way.
  EXPECT_FALSE(store().global_settings().get("research_enabled").get<bool>());

  window->_load_profile(2);
  dialogs.asked.clear();
  dialogs.text_answers = {std::nullopt};  // cancelled: no message
  editor()._export_construction_json();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "zuvbot-construction-stream-2.json");

  // A serializer that fails: the box comes before any file dialog.
  dialogs.asked.clear();
  set("construction_speedup_hours", "");
  // No answer is queued for this call. The emptied hours field cannot be read as a number, and the
  // error is the single box recorded, so reading the form has to come before the file dialog.
  editor()._export_construction_json();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "error");
  EXPECT_EQ(dialogs.asked[0].title, "Export JSON");
  EXPECT_EQ(dialogs.asked[0].text, "Field \"Construction speedup hours\" must be a whole number");
}

TEST_F(ModuleJsonTest, AFailedExportNeverDestroysTheFileItReplaces) {
  open(1);
  write(path("kept.json"), "old content");
  dialogs.text_answers = {path("kept.json").string()};
  // The byte 0xff cannot occur in UTF-8, so the text is refused after the path was chosen: `asked`
  // holds the save dialog first and the error second. The old content survives because the target
  // is not emptied before the new text is known to be writable.
  EXPECT_FALSE(save_json_file(dialogs, window->root, "x.json", "bad \xff bytes"));
  EXPECT_EQ(read(path("kept.json")), "old content");
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].kind, "error");
  EXPECT_EQ(dialogs.asked[1].title, "Export JSON");

  write(path("blocker"), "a file, not a folder");
  // A path below a regular file cannot be created, so this failure comes from the file system,
  // while the text itself is valid. The list was not cleared, hence the look at its last entry.
  dialogs.text_answers = {(path("blocker") / "x.json").string()};
  EXPECT_FALSE(save_json_file(dialogs, window->root, "x.json", "{}\n"));
  EXPECT_EQ(dialogs.asked.back().kind, "error");

  dialogs.text_answers = {path("kept.json").string()};
  // The same target is now replaced by valid text. The non-ASCII letter, the inner line breaks and
  // the final newline must all come back unchanged.
  EXPECT_TRUE(save_json_file(dialogs, window->root, "x.json", "{\n  \"a\": \"é\"\n}\n"));
  EXPECT_EQ(read(path("kept.json")), "{\n  \"a\": \"é\"\n}\n");
}

TEST_F(ModuleJsonTest, ImportWithAndWithoutByteOrderMarkInBothScopes) {
  open(2);
  Json values = Json::object();
  values["lord_skills_enabled"] = true;
  values["lord_skill_targets"] = Json::object();
  values["lord_skill_order"] = Json::array();
  const std::string text = lord_settings_json("lord_skills", values);
  write(path("plain.json"), text);
  // EF BB BF is the UTF-8 byte-order mark. Everything after it equals plain.json, so a difference
  // in behaviour between the two imports could come only from the mark or the scope.
  write(path("bom.json"), "\xef\xbb\xbf" + text);

  // Global settings, with unsaved edits that the reload discards.
  set("monster_marches", "3");
  dialogs.text_answers = {path("bom.json").string()};
  dialogs.yes_no_answers = {true};
  editor()._import_lord_skills_json();
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_EQ(dialogs.asked[0].kind, "open");
  EXPECT_EQ(dialogs.asked[0].title, "Import JSON");
  EXPECT_EQ(dialogs.asked[1].text,
            "Replace Lord Skills settings for global settings?\n\n"
            "Unsaved editor changes will be discarded.");
  EXPECT_EQ(dialogs.asked[2].title, "Import complete");
  EXPECT_EQ(dialogs.asked[2].text, "Imported Lord Skills settings for global settings.");
  EXPECT_EQ(store().global_settings().get("lord_skills_enabled"), Json(true));
  // The form held an unsaved 3 while the store had 1. The import must write its own module without
  // saving the rest of the form, and the reload then puts the stored 1 back in the field.
  EXPECT_EQ(store().global_settings().get("monster_marches"), Json(1)) << "only the module";
  EXPECT_EQ(var("monster_marches").text(), "1");
  EXPECT_TRUE(var("lord_skills_enabled").get().to_bool());
  EXPECT_FALSE(window->profile_dirty());

  // A stream: values equal to Global settings' leave the module inherited, even
  // when it was Custom; other values make it Custom. Other modules stay as stored.
  Settings own = store().effective_settings(Json(1), false);
  own.set("lord_skills_enabled", false);
  own.set("gather_marches", 4);
  // Both modules start as Custom in the stream: lord skills are off where Global settings now have
  // them on, and gather has 4 marches. The first import can therefore show one module losing its
  // Custom state while the other keeps it.
  store().update_module_settings(Json(1), own, Json{{"lord_skills", true}, {"gather", true}});
  window->_load_profile(1);
  dialogs.asked.clear();
  dialogs.text_answers = {path("plain.json").string()};
  dialogs.yes_no_answers = {true};
  editor()._import_lord_skills_json();
  // The form was just loaded and has no unsaved edits, so the question lacks the second paragraph
  // that the global import showed.
  EXPECT_EQ(dialogs.asked[1].text, "Replace Lord Skills settings for " + stream_label(1) + "?");
  // plain.json turns lord skills on, exactly as the global import above did. Equal values need no
  // copy in the stream, so "lord_skills" leaves the set and "gather" stays with its 4 marches.
  EXPECT_EQ(store().custom_modules(Json(1)), std::set<std::string>{"gather"});
  EXPECT_EQ(store().effective_settings(Json(1)).get("gather_marches"), Json(4));

  values["lord_skills_enabled"] = false;
  write(path("off.json"), lord_settings_json("lord_skills", values));
  dialogs.text_answers = {path("off.json").string()};
  dialogs.yes_no_answers = {true};
  editor()._import_lord_skills_json();
  // With the switch off, the imported values differ from the global ones, so the module becomes
  // Custom again. The window's Custom switches must follow, since they were loaded before the
  // import.
  EXPECT_EQ(store().custom_modules(Json(1)), (std::set<std::string>{"gather", "lord_skills"}));
  EXPECT_TRUE(window->module_custom_vars.at("gather")->get().to_bool());
  EXPECT_TRUE(window->module_custom_vars.at("lord_skills")->get().to_bool());
}

TEST_F(ModuleJsonTest, RefusedImportsChangeNothing) {
  open(1);
  // This snapshot is compared once, at the very end, so a write by any of the refusals in between
  // makes the test fail.
  const std::string before = file_text();
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The three files fail at successive stages: text that is not JSON, bytes that are not UTF-8,
  // and sound JSON that belongs to another module. None gets as far as the replace question, so
  // two boxes are expected each time.
  const std::vector<Case> cases = {
      {"not json", "Selected file is not valid JSON."},
      {"\xff{}",
       "Could not read the selected file: 'utf-8' codec can't decode byte 0xff in "
       "position 0: invalid start byte"},
      {"{\"format\": \"ZuvBot Lord Skills\", \"version\": 1, \"lord_skills\": {}}",
       "Select a standalone ZuvBot College / Research JSON file."},
  };
  for (const Case& c : cases) {
    write(path("in.json"), c.bytes);
    dialogs.asked.clear();
    dialogs.text_answers = {path("in.json").string()};
    editor()._import_college_json();
    ASSERT_EQ(dialogs.asked.size(), 2u) << c.message;
    EXPECT_EQ(dialogs.asked[1].kind, "error");
    EXPECT_EQ(dialogs.asked[1].title, "Import JSON");
    EXPECT_EQ(dialogs.asked[1].text, c.message);
  }
  dialogs.asked.clear();
  dialogs.text_answers = {path("missing.json").string()};
  editor()._import_college_json();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message describes the system's error and may vary.
  EXPECT_EQ(dialogs.asked.back().text.rfind("Could not read the selected file: ", 0), 0u);

  // Cancelled, or answered No: nothing.
  dialogs.asked.clear();
  dialogs.text_answers = {std::nullopt};
  editor()._import_college_json();
  EXPECT_EQ(dialogs.asked.size(), 1u);
  write(path("ok.json"), college_settings_json(store().global_settings()));
  dialogs.text_answers = {path("ok.json").string()};
  // The file is valid, so the handler gets as far as the question. With No, that question must be
  // the last box, with no completion message after it.
  dialogs.yes_no_answers = {false};
  editor()._import_college_json();
  EXPECT_EQ(dialogs.asked.back().kind, "yes_no");

  // An applier that fails: its message, no reload, unsaved edits kept.
  set("monster_marches", "2");
  dialogs.asked.clear();
  dialogs.text_answers = {path("ok.json").string()};
  dialogs.yes_no_answers = {true};
  bool refreshed = false;
  // Calling the shared import routine directly lets the test supply an applier that throws after
  // the user has said Yes. The refresh callback must then be skipped, and the unsaved 2 must
  // remain in the form.
  editor()._import_profile_json(
      "Test", [](const std::string&) { return Json::object(); },
      [](const Json&) { throw ValueError("Monster minimum level cannot exceed its start level"); },
      {std::nullopt, std::nullopt, std::nullopt, [&] { refreshed = true; }});
  EXPECT_EQ(dialogs.asked.back().text, "Monster minimum level cannot exceed its start level");
  EXPECT_FALSE(refreshed);
  EXPECT_EQ(var("monster_marches").text(), "2");
  EXPECT_EQ(file_text(), before);
}

TEST_F(ModuleJsonTest, RefreshCallbackReplacesReloadAndMessage) {
  open(1);
  set("monster_marches", "2");
  write(path("any.json"), "{}");
  dialogs.text_answers = {path("any.json").string()};
  dialogs.yes_no_answers = {true};
  bool refreshed = false;
  // The label passed in appears in the question in place of the current profile's. Although an
  // edit is pending, the question carries no warning about losing it, which fits a callback that
  // leaves the form alone. The open dialog and the question are the only two boxes.
  editor()._import_profile_json(
      "Auto RSS", [](const std::string& text) { return json_loads(text); }, [](const Json&) {},
      {std::nullopt, std::string("Stream 9"), false, [&] { refreshed = true; }});
  EXPECT_TRUE(refreshed);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].text, "Replace Auto RSS settings for Stream 9?");
  EXPECT_EQ(var("monster_marches").text(), "2") << "no reload";
}

TEST_F(ModuleJsonTest, ConstructionImportKeepsTheProfilesCastlePlans) {
  make_controller(1);
  Settings global;
  Json plan = global.get("construction_plan");
  Json castle_plan = plan;
  castle_plan.erase("castles");
  plan["castles"] = Json{{"ann@example.com / Keep", castle_plan}};
  global.set("construction_plan", plan);
  // The castle's plan has to be in the store before the window opens. It is a copy of the general
  // plan without the "castles" key, so plans do not nest.
  store().set_global(global);
  open_window();
  Settings imported = store().global_settings();
  imported.set("construction_speedup_hours", 9);
  write(path("c.json"), construction_settings_json(imported));
  dialogs.text_answers = {path("c.json").string()};
  dialogs.yes_no_answers = {true};
  editor()._import_construction_json();
  const Settings stored = store().global_settings();
  EXPECT_EQ(stored.get("construction_speedup_hours"), Json(9));
  EXPECT_EQ(stored.get("construction_plan")["castles"],
            (Json{{"ann@example.com / Keep", castle_plan}}));
}

TEST_F(ModuleJsonTest, ChangeLordNameOnlyInGlobalSettings) {
  open(1);
  window->_load_profile(0);
  // Index 0 is a stream. Both handlers must return before showing any box, and so they need no
  // queued answers.
  editor()._export_change_lord_name_json();
  editor()._import_change_lord_name_json();
  EXPECT_TRUE(dialogs.asked.empty());

  window->_load_profile(std::nullopt);
  // The rows are set directly on the fixture's object, with nothing saved first. The export must
  // pick them up from there and write them as the entries of the file.
  change_lord_name->rows = Json{{"ann@example.com / Keep", "Lordly"}};
  dialogs.text_answers = {path("cln.json").string()};
  editor()._export_change_lord_name_json();
  EXPECT_EQ(dialogs.asked[0].text, "zuvbot-change-lord-name-global.json");
  const Json read_back = parse_lord_settings_json("change_lord_name", read(path("cln.json")));
  EXPECT_EQ(read_back["change_lord_name_entries"], (Json{{"ann@example.com / Keep", "Lordly"}}));
}

}  // namespace
}  // namespace zuv::testing
