// The Recruit, external resources and Daily Activities panels as the task workspace
// builds them: what each registers, the labels and stripes of their rows, the
// comboboxes' states in both kinds of profile and the keystrokes the numeric cells
// take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "gui/gui_theme.hpp"
#include "gui/module_panels.hpp"
#include "gui/profile_editor.hpp"
#include "gui/profile_values.hpp"
#include "gui/workspace_fixture.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_tables.hpp"
#include "settings/task_ids.hpp"

namespace zuv::module_panels_test {
namespace {

// Builds the module panels inside a task workspace and inspects the resulting Tk widgets together
// with the maps the window keeps about them. `build_panels` has to run first, because it fills
// those maps. Rows and stripes are then found by widget path, while variables and controls are
// found by setting path, such as "resources.Food.priority". Most tests use the workspace alone and
// trigger state changes by hand. The last class adds the profile editor and follows an edit from
// control to variable to the settings read back.
class PanelsTest : public testing::WorkspaceTest {
 protected:
  void build_panels() {
    TaskWorkspaceNeighbours neighbours;
    install_module_panels(neighbours);
    build(std::move(neighbours));
  }

  // The setting rows of a panel frame: (label text, style kind).
  std::vector<std::pair<std::string, std::string>> rows_of(const Widget& panel) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Widget& row : window->_panel_rows.at(panel.path())) {
      // Asking the grid for column 0 of a row gives the path of the single widget there, its
      // label. The `at` lookups throw for a panel or row that was not registered, so a missing
      // registration fails the test and does not pass as an empty list.
      const Widget label(app(), app().call({"grid", "slaves", row.path(), "-column", 0}).str());
      rows.emplace_back(label.cget("-text").str(), window->_row_styles.at(row.path()));
    }
    return rows;
  }
  // The panel frames of a task view, in packing order (the Custom switch's header
  // first).
  std::vector<Widget> panels_of(const std::string& view) {
    std::vector<Widget> panels;
    // `pack slaves` lists children in packing order, which tests rely on when they index panels.
    // Children without an entry in `_panel_rows` are skipped, so other packed widgets do not shift
    // the indexes.
    for (const TclObj& child :
         app().call({"pack", "slaves", window->task_views.at(view).path()}).elements()) {
      if (window->_panel_rows.contains(child.str())) panels.emplace_back(app(), child.str());
    }
    return panels;
  }
  std::string state(const Widget& widget) { return widget.cget("-state").str(); }
  // A field may have several widgets, and `i` picks one in order of registration. An unknown path
  // or index throws.
  const Widget& widget_of(const std::string& path, std::size_t i = 0) {
    return window->field_widgets.at(path).at(i);
  }
};

TEST_F(PanelsTest, RecruitRegistersItsFieldsAndStartsAtInfantryForAnUnknownType) {
  build_panels();
  ws()._show_task("recruit");
  app().update();
  screenshot(root(), "recruit");
  EXPECT_TRUE(window->vars.contains("recruit_enabled"));
  // The module's switch has a variable but is not registered as a field widget, so code that walks
  // `field_widgets` does not meet it. The fields below, in contrast, appear in both maps.
  EXPECT_FALSE(window->field_widgets.contains("recruit_enabled"));
  const std::vector<Widget> panels = panels_of("recruit");
  ASSERT_EQ(panels.size(), 1U);
  const Widget header = window->_panel_headers.at(panels[0].path());
  EXPECT_EQ(Widget(app(), header.winfo("children").elements().at(1).str()).cget("-text").str(),
            "Recruit Soldiers");
  EXPECT_EQ(rows_of(panels[0]), (std::vector<std::pair<std::string, std::string>>{
                                    {"Troop type", "Odd"},
                                    {"Exact level", "Even"},
                                    {"Use Resource Packs (never Gems)", "Odd"}}));
  ASSERT_EQ(window->field_widgets.at("troop_type").size(), 1U);
  const Widget& combo = widget_of("troop_type");
  EXPECT_EQ(combo.cget("-values").str(), "Infantry Cavalry Archers Mages");
  EXPECT_EQ(state(combo), "readonly");
  EXPECT_EQ(combo.cget("-style").str(), "Profile.TCombobox");
  EXPECT_EQ(combo.cget("-width").to_int(), 14);
  // Both maps must hold the same variable object. With two separate ones, an edit made through one
  // map would be missed by code that reads the other.
  EXPECT_EQ(window->vars.at("troop_type"), window->field_vars.at("troop_type"));
  EXPECT_EQ(var("troop_type").text(), window->saved.get("troop_type").get<std::string>());
  // `json_str` turns the stored value into the text a cell shows, so the comparison does not
  // depend on the level being stored as text.
  EXPECT_EQ(var("troop_level").text(), json_str(window->saved.get("troop_level")));
  EXPECT_EQ(widget_of("troop_level").cget("-width").to_int(), 8);

  // A saved type no label maps to; the getter is asked twice.
  window->saved.set("troop_type", "Dragons");
  int asked = 0;
  const Widget frame = Widget::create(root(), "ttk::frame");
  // The builder is called directly on a loose frame so that the test can pass its own label getter
  // and count the calls. "Dragons" matches none of the labels, and the selection falls back to
  // Infantry.
  _build_recruit(*window, frame, [&]() -> const TextTable& {
    ++asked;
    return TROOP_LABELS;
  });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(var("troop_type").text(), "Infantry");
  // Typing cannot change a read-only combobox; choosing does.
  combo.call("insert", {"end", "x"});
  EXPECT_EQ(combo.call("get").str(), var("troop_type").text());

  EXPECT_TRUE(background_errors.empty());
}

TEST_F(PanelsTest, TheResourceTableHasAStripedRowPerTypeAndRegistersEveryCell) {
  build_panels();
  ws()._show_task("gather");
  app().update();
  screenshot(root(), "gather");
  const std::vector<Widget> panels = panels_of("gather");
  ASSERT_FALSE(panels.empty());
  // The resource panel is the last one in the Gather view, and the table is the last thing packed
  // in it. Another panel or widget packed after them would make these lookups find the wrong
  // frame.
  const Widget panel = panels.back();
  const Widget table(app(), app().call({"pack", "slaves", panel.path()}).elements().back().str());
  // `grid size` reports columns first, then rows: six columns, and one heading row plus five
  // resource types.
  EXPECT_EQ(app().call({"grid", "size", table.path()}).str(), "6 6");
  std::vector<std::string> heads;
  for (int column = 0; column < 6; ++column) {
    const Widget head(
        app(), app().call({"grid", "slaves", table.path(), "-row", 0, "-column", column}).str());
    heads.push_back(head.cget("-text").str());
    EXPECT_EQ(head.cget("-style").str(), "PanelTitle.TLabel");
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"Resource", "Enabled", "Priority", "Start", "Minimum",
                                             "Exact level"}));
  EXPECT_EQ(app().call({"grid", "columnconfigure", table.path(), 0, "-weight"}).to_int(), 3);
  EXPECT_EQ(app().call({"grid", "columnconfigure", table.path(), 4, "-minsize"}).to_int(), 150);

  const char* kinds[] = {"Even", "Odd", "Even", "Odd", "Even"};  // Food dark first
  const char* labels[] = {"Food - Farmstead", "Wood - Wood Yard", "Stone - Stone Quarry",
                          "Iron - Iron Refinery", "Gem - Gem Mine"};
  int row = 0;
  // The expected labels and stripes are matched by position, so they must follow the order of
  // `RESOURCE_TYPES`. Table row 0 holds the headings, which is why type number `row` sits at `row
  // + 1`.
  for (const std::string_view type : RESOURCE_TYPES) {
    SCOPED_TRACE(std::string(type));
    const Widget cell(
        app(), app().call({"grid", "slaves", table.path(), "-row", row + 1, "-column", 0}).str());
    EXPECT_EQ(cell.cget("-style").str(), std::string(kinds[row]) + ".Field.TFrame");
    const Widget label(app(), cell.winfo("children").elements().at(0).str());
    EXPECT_EQ(label.cget("-text").str(), labels[row]);
    const auto& vars = window->resource_vars.at(std::string(type));
    // Five variables, one for each column after the name: enabled, priority, start, minimum and
    // exact level.
    EXPECT_EQ(vars.size(), 5U);
    for (const auto& [field, variable] : vars) {
      const std::string path = "resources." + std::string(type) + "." + field;
      EXPECT_EQ(window->field_vars.at(path), variable) << path;
      EXPECT_EQ(window->field_widgets.at(path).size(), 1U) << path;
      // Table cells are reachable through `field_vars` under their dotted path but stay out of
      // `vars`, unlike the fields of the Recruit panel.
      EXPECT_FALSE(window->vars.contains(path));
    }
    const ResourceSettings& rule = window->saved.resource(type);
    EXPECT_EQ(vars.at("priority")->text(), json_str(rule.priority));
    EXPECT_EQ(vars.at("enabled")->get().to_bool(), json_truth(rule.enabled));
    EXPECT_EQ(widget_of("resources." + std::string(type) + ".specific_only").cget("-style").str(),
              std::string(kinds[row]) + ".Field.TCheckbutton");
    ++row;
  }

  // One keystroke at the end of the text the cell holds.
  struct Key {
    const char* path;
    const char* before;
    const char* typed;
    const char* after;
  };
  // Priority accepts "1" then "0" as 10 but refuses a second "1", since 11 is too high; "0" and
  // "05" pass. Start levels refuse 0, and the upper limit depends on the type: 6 is taken for Wood
  // and refused for Gem. Signs, letters and digits outside ASCII are refused too.
  const Key keys[] = {
      {"resources.Food.priority", "", "0", "0"},
      {"resources.Food.priority", "1", "0", "10"},
      {"resources.Food.priority", "0", "5", "05"},
      {"resources.Food.priority", "1", "1", "1"},  // 11
      {"resources.Food.priority", "", "-", ""},
      {"resources.Food.priority", "", "x", ""},
      {"resources.Food.start_level", "", "0", ""},
      {"resources.Gem.start_level", "", "6", ""},
      {"resources.Wood.start_level", "", "6", "6"},
      {"resources.Gem.minimum_level", "", "5", "5"},
      {"resources.Iron.minimum_level", "", "\xd9\xa3", ""},  // an Arabic-Indic three
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(std::string(k.path) + " '" + k.before + "' + '" + k.typed + "'");
    // Setting the variable puts the earlier text in place without a keystroke. The insert that
    // follows goes through the cell's key validation, and a refused insert leaves the text as it
    // was, so `after` then equals `before`.
    window->field_vars.at(k.path)->set(TclObj(k.before));
    widget_of(k.path).call("insert", {"end", k.typed});
    EXPECT_EQ(window->field_vars.at(k.path)->text(), k.after);
  }

  // A stream whose Gather module is inherited: the cells are disabled, a disabled
  // check button cannot be toggled; Custom makes them editable again.
  window->set_profile_index(0);
  // The workspace is not asked to refresh everything here; each cell under test is synchronised by
  // name after the switch changes. A cell that is not named keeps its earlier state.
  set_custom("gather", false);
  const std::string exact = "resources.Iron.specific_only";
  ws()._sync_field_state(exact);
  ws()._sync_field_state("resources.Iron.priority");
  EXPECT_EQ(state(widget_of(exact)), "disabled");
  EXPECT_EQ(state(widget_of("resources.Iron.priority")), "disabled");
  const bool before = window->field_vars.at(exact)->get().to_bool();
  // Tk ignores `invoke` on a disabled check button, so the value must stay. After Custom is on and
  // the cell is synchronised again, the same call flips it exactly once, which gives `!before`.
  widget_of(exact).call("invoke");
  EXPECT_EQ(window->field_vars.at(exact)->get().to_bool(), before);
  set_custom("gather", true);
  ws()._sync_field_state(exact);
  widget_of(exact).call("invoke");
  EXPECT_EQ(window->field_vars.at(exact)->get().to_bool(), !before);

  EXPECT_TRUE(background_errors.empty());
}

TEST_F(PanelsTest, AProfileWithoutAResourceTypeStopsTheBuild) {
  build_panels();
  // This is a copy, so erasing "Gem" has no effect on the profile until the changed object is set
  // back. The first build needed the full table, hence the removal comes after it.
  Json resources = window->saved.field_dict("resources");
  resources.erase("Gem");
  window->saved.set("resources", resources);
  const Widget frame = Widget::create(root(), "ttk::frame");
  // A missing type is an error and not a skipped row: building the table again on a loose frame
  // must throw.
  EXPECT_THROW(ws()._build_resources(frame), KeyError);
}

TEST_F(PanelsTest, DailyActivitiesRowsButtonsAndComboboxStates) {
  build_panels();
  EXPECT_TRUE(window->vars.contains("daily_activities_enabled"));
  EXPECT_FALSE(window->field_widgets.contains("daily_activities_enabled"));
  const std::vector<Widget> panels = panels_of(std::string(DAILY_FLOWERS_TASK_ID));
  ASSERT_EQ(panels.size(), 2U);
  EXPECT_EQ(rows_of(panels[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Send Flowers", "Odd"},
                                                              {"Pi\u00f1ata", "Even"},
                                                              {"Quest", "Odd"},
                                                              {"Resource Sale", "Even"},
                                                              {"Chronicles of War", "Odd"},
                                                              {"Free Conjure", "Even"},
                                                              {"Daily Login Reward", "Odd"},
                                                              {"Collect Event Rewards", "Even"}}));
  // The second panel holds the inventory buttons, which carry their own text. They are not
  // label-and-control rows, so its row list exists but is empty.
  EXPECT_TRUE(window->_panel_rows.at(panels[1].path()).empty());
  // Tk returns the choices as a Tcl list, where an element containing a space is wrapped in
  // braces. The value itself is Top 1 without them.
  EXPECT_EQ(widget_of("send_flowers_top").cget("-values").str(), "Off {Top 1} {Top 2} {Top 3}");
  EXPECT_EQ(widget_of("resource_sale_resource").cget("-values").str(), "Off Food Wood Stone Iron");
  // The two combobox fields and six row buttons share one column.
  const std::vector<std::string> row_fields = {
      "send_flowers_top",   "pinata_enabled",  "quest_enabled",        "resource_sale_resource",
      "chronicles_enabled", "conjure_enabled", "login_reward_enabled", "event_rewards_enabled"};
  // Positions on screen are meaningful only once the view is shown and Tk has laid it out, so this
  // and the update must come before `rootx` is read.
  ws()._show_task("daily_activities");
  app().update();
  screenshot(root(), "daily_activities");
  const long long x = widget_of(row_fields[0]).winfo("rootx").to_int();
  for (const std::string& field : row_fields) {
    EXPECT_EQ(widget_of(field).winfo("rootx").to_int(), x) << field;
    EXPECT_EQ(window->vars.at(field), window->field_vars.at(field)) << field;
  }
  // The inventory buttons: text on the button, side by side, both may be on.
  const Widget& unpack = widget_of("inventory_unpack_enabled");
  const Widget& packs = widget_of("inventory_resource_packs_enabled");
  EXPECT_EQ(unpack.cget("-text").str(), "Unpack non-resource items");
  EXPECT_EQ(packs.cget("-style").str(), "Panel.TCheckbutton");
  EXPECT_EQ(app().call({"grid", "info", packs.path()}).str().find("-column 2") != std::string::npos,
            true);
  // Both start off, so one `invoke` each must turn both on. If they excluded each other, the
  // second would have cleared the first.
  var("inventory_unpack_enabled").set(TclObj::boolean(false));
  var("inventory_resource_packs_enabled").set(TclObj::boolean(false));
  unpack.call("invoke");
  packs.call("invoke");
  EXPECT_TRUE(truth("inventory_unpack_enabled"));
  EXPECT_TRUE(truth("inventory_resource_packs_enabled"));
  // `current` counts from 0 over Off, Top 1, Top 2, Top 3, so index 2 selects Top 2.
  widget_of("send_flowers_top").call("current", {2});
  EXPECT_EQ(var("send_flowers_top").text(), "Top 2");

  // Enable state: inherited in a stream, then Custom.
  const std::vector<std::string> fields = {
      "send_flowers_top",         "resource_sale_resource",
      "pinata_enabled",           "quest_enabled",
      "chronicles_enabled",       "conjure_enabled",
      "login_reward_enabled",     "event_rewards_enabled",
      "inventory_unpack_enabled", "inventory_resource_packs_enabled"};
  window->set_profile_index(1);
  for (const bool custom_on : {false, true}) {
    SCOPED_TRACE(custom_on);
    set_custom("daily_activities", custom_on);
    for (const std::string& field : fields)
      ws()._sync_field_state(field);
    // An editable combobox is "readonly" and not "normal": a choice can be made from the list but
    // no text typed. Check buttons have no such middle state and go back to "normal".
    const char* combo_state = custom_on ? "readonly" : "disabled";
    EXPECT_EQ(state(widget_of("send_flowers_top")), combo_state);
    EXPECT_EQ(state(widget_of("resource_sale_resource")), combo_state);
    // The first two entries of `fields` are the comboboxes checked just above, so the loop starts
    // at 2. A new check button belongs after them, or it would be left out.
    for (std::size_t i = 2; i < fields.size(); ++i)
      EXPECT_EQ(state(widget_of(fields[i])), custom_on ? "normal" : "disabled") << fields[i];
  }
  EXPECT_TRUE(background_errors.empty());
}

// With the profile editor installed, as in the desktop program: the panels'
// controls are loaded, tracked and read back like every other field.
class PanelsWithProfileEditorTest : public testing::TkTest, public testing::ControllerSandbox {
 protected:
  // Tk must be up before the window is made, and both installers must have filled the hooks before
  // the services are moved into it. The window gets a plain pointer to `dialogs`, so that member
  // has to outlive it.
  void SetUp() override {
    TkTest::SetUp();
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    MainWindowServices services_in;
    services_in.controller = controller;
    services_in.dialogs = &dialogs;
    install_profile_editor(services_in.hooks);
    TaskWorkspaceNeighbours neighbours;
    install_module_panels(neighbours);
    install_task_workspace(services_in.hooks, std::move(neighbours));
    window = std::make_unique<Vezer31Window>(app(), std::move(services_in));
  }
  // Teardown runs in the opposite order: the window goes first, while its controller and the Tk
  // application still exist, then the controller, then Tk.
  void TearDown() override {
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }
  TkVariable& var(const std::string& path) { return *window->field_vars.at(path); }

  testing::ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
};

TEST_F(PanelsWithProfileEditorTest, EditsAreTrackedAndReadBack) {
  ProfileEditor& editor = ProfileEditor::of(*window);
  // Building the panels and loading the profile set many variables. None of that may count as an
  // edit.
  EXPECT_FALSE(window->profile_dirty());
  // One edit goes through the widget and two go straight to the variables. All three must be
  // recorded under their setting paths, including the dotted path of the table cell.
  window->field_widgets.at("send_flowers_top").at(0).call("current", {2});
  var("troop_type").set(TclObj("Mages"));
  var("resources.Iron.specific_only").set(TclObj::boolean(true));
  EXPECT_TRUE(window->profile_dirty());
  for (const char* field : {"send_flowers_top", "troop_type", "resources.Iron.specific_only"})
    EXPECT_TRUE(window->profile_edits().fields.contains(field)) << field;

  // The settings are read from the form, not from the saved profile, and each value returns in its
  // own type: text for the two choices and a boolean for the exact-level switch.
  const Settings read = editor._read_settings();
  EXPECT_EQ(read.get("send_flowers_top"), Json("Top 2"));
  EXPECT_EQ(read.get("troop_type"), Json("Mages"));
  EXPECT_EQ(read.resource("Iron").specific_only, Json(true));

  // An emptied cell fails the read with its whole-number message.
  var("resources.Food.priority").set(TclObj(""));
  try {
    editor._read_settings();
    // Reached only if the read did not throw. Without it, a read that accepted the empty cell
    // would let the test pass. The expected message names the cell by resource and column, "Food:
    // priority", and not by its dotted path.
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Field \"Food: priority\" must be a whole number");
  }
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::module_panels_test
