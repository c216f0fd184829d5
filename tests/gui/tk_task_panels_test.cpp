// The Alliance, Alliance Gather, City Shield, Star Ruins, Heal, Active Skills, Mail
// and Construction task views in the real main window: what each control edits,
// where it stands, which value it starts with, what its entries let through, and
// the Construction view's panel factory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_panels.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "modules/module_registry.hpp"
#include "profile_stand_ins.hpp"
#include "scripted_dialogs.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {
namespace {

// Fixture that builds the real main window over a sandboxed controller. Tests call
// `make_controller` first, then `open_window`, then `show` to bring a task view up; `open` joins
// the first two. A test that needs accounts on disk writes them between the two steps, because the
// stream ids come from the controller and the window is built afterwards.
class TaskPanelsTest : public TkTest, public ControllerSandbox {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    std::filesystem::create_directories(settings_file.parent_path());
  }
  void TearDown() override {
    // The window goes first, while Tk still runs and the controller still exists. Resetting the
    // controller then drops the fixture's own reference, and Tk is taken down last.
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // A controller with `streams` streams and `global` as the global profile.
  void make_controller(const Settings& global = Settings(), int streams = 0) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.services.login_cache_services = services;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    // Each call adds one stream, so the default of 0 leaves the controller without any. Tests read
    // the resulting id from `stream_labels()` and do not assume a number.
    for (int i = 0; i < streams; ++i)
      controller->add_stream();
    controller->settings->set_global(global);
  }

  // The main window with the profile editor and these panels; raises what its
  // build raises.
  void open_window(ConstructionPanelFactory make_construction = {}) {
    // The hooks are filled in steps: the profile editor first, then the workspace, which takes
    // over the neighbour panels. The panels must therefore be installed into `panels` before it is
    // moved, and `hooks` must be complete before it is moved into the services.
    MainWindowHooks hooks;
    install_profile_editor(hooks);
    TaskWorkspaceNeighbours panels;
    install_small_task_panels(panels, std::move(make_construction));
    install_task_workspace(hooks, std::move(panels));
    hooks._render_emulators = render_stream_profiles;
    MainWindowServices services_in;
    services_in.controller = controller;
    // The window gets plain pointers to `dialogs` and `modules`, which the fixture owns, so both
    // must outlive it.
    services_in.dialogs = &dialogs;
    services_in.modules = &modules;
    services_in.hooks = std::move(hooks);
    // If the constructor throws, the assignment never happens and `window` keeps its old value,
    // which is null in a fresh test. `ConstructionFailureTest` relies on this.
    window = std::make_unique<Vezer31Window>(app(), std::move(services_in));
    window->_render_emulators();
    // A fixed size and position give layouts and screenshots the same room in every test. A test
    // that needs a narrower window sets its own geometry afterwards.
    app().call({"wm", "geometry", ".", "1260x900+0+0"});
  }

  // Shortcut for tests that need nothing stored between the controller and the window. It uses no
  // construction factory.
  void open(const Settings& global = Settings(), int streams = 0) {
    make_controller(global, streams);
    open_window();
  }

  // Switches the workspace to the task, then maps and focuses the window and lets Tk work off its
  // pending events. Tests that type into a control need this, as key events depend on a window
  // that is shown and has the focus.
  void show(const std::string& task_id) {
    window->workspace->_show_task(task_id);
    show_and_focus(window->root);
    app().update();
  }

  // Shows the profile of stream `index`, as the profile selector does.
  void choose_stream(std::int64_t index) {
    // The selector works with labels, so the id is first turned into its label. With an id that
    // has no entry, the variable keeps its old label and the change handler still runs for that
    // one.
    for (const auto& [label, id] : window->profile_choices) {
      if (id == index) window->profile_var.set(TclObj(label));
    }
    window->_profile_changed();
  }

  // Stores one account for one stream in the controller's accounts file. It needs
  // `make_controller` before it, for the path, and the tests call it before `open_window`. For
  // index 5 the data has the shape {"5": [{"email": ..., "castles": [...]}]}, with the id as text
  // because JSON object keys are strings.
  void give_castles(std::int64_t index, const std::string& email,
                    const std::vector<std::string>& castles) {
    Json list = Json::array();
    for (const std::string& castle : castles)
      list.push_back(castle);
    Json emulators = Json::object();
    emulators[std::to_string(index)] = Json::array({Json{{"email", email}, {"castles", list}}});
    save_account_data(emulators, nullptr, controller->accounts_path());
  }

  Widget widget(const std::string& path) { return Widget(app(), path); }
  Json store_plan() { return controller->settings->global_settings().get("construction_plan"); }
  Widget parent_of(const Widget& w) { return widget(w.winfo("parent").str()); }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // window goes before the controller, the registry and the dialogs it points to.
  ScriptedDialogs dialogs;
  ModuleRegistry modules{nullptr};
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
};

// --- Field tables --------------------------------------------------------------------

enum class Kind {
  enable,       // the task's switch: the navigation edits it, no control
  check,        // a checkbox row
  number,       // a whole-number entry row
  text,         // a free-text entry
  choice,       // a read-only combobox
  check_cell,   // an alliance resource table checkbox
  number_cell,  // an alliance resource table priority entry
};

// One expected control. For `Kind::enable` only the path and the initial value count, since
// `check_fields` moves on before it reads the rest; those entries pass 0 and empty strings.
struct Field {
  const char* path;
  Kind kind;
  const char* panel;    // title of the panel the control stands in; "" for the view frame
  const char* label;    // the row's caption (a cell: its resource)
  int order;            // the row's place in its container from 1 (a cell: its grid row)
  const char* stripe;   // "Even" or "Odd"
  const char* initial;  // the variable's text ("1"/"0" for switches)
};

// Tells the switches from the text fields. It decides whether a value is compared as a boolean or
// as text, and whether the control is tied to its variable by `-variable` or `-textvariable`.
bool is_check(Kind kind) {
  return kind == Kind::enable || kind == Kind::check || kind == Kind::check_cell;
}
// Table cells are looked up by grid row in the resource table and ordinary rows by their place in
// the panel's row list, so `check_fields` takes another path for each.
bool is_cell(Kind kind) {
  return kind == Kind::check_cell || kind == Kind::number_cell;
}

// A profile in which every field of these panels differs from its default.
Settings saved_profile() {
  Settings s;
  // This list is switched on and the next one off. A skill in neither list, such as
  // `active_skill_right_3_enabled`, keeps its default, which the field table expects as "0".
  for (const char* field :
       {"alliance_gather_enabled", "alliance_gather_full_march", "alliance_gather_food_enabled",
        "alliance_gather_stone_enabled", "alliance_enabled", "alliance_join_enabled",
        "alliance_gifts_enabled", "alliance_donations_enabled", "city_shield_enabled",
        "city_shield_fallback_enabled", "star_ruins_enabled", "heal_enabled",
        "heal_use_resource_packs", "active_skills_enabled", "active_skill_right_2_enabled",
        "active_skill_left_1_enabled", "active_skill_left_4_enabled", "mail_enabled",
        "mail_claim_rewards"}) {
    s.set(field, true);
  }
  for (const char* field :
       {"alliance_boss_enabled", "alliance_quests_enabled", "alliance_donation_gems_enabled",
        "city_shield_use_gems", "sanctuary_enabled", "alliance_gather_wood_enabled",
        "alliance_gather_iron_enabled", "active_skill_right_1_enabled"}) {
    s.set(field, false);
  }
  // The numbers lie inside the bounds of their entries. The priorities include both ends of the
  // accepted range, 0 for wood and 10 for stone, so a build that dropped or clamped an end value
  // would show up.
  s.set("alliance_gather_marches", 4);
  s.set("alliance_gather_food_priority", 7);
  s.set("alliance_gather_wood_priority", 0);
  s.set("alliance_gather_stone_priority", 10);
  s.set("alliance_gather_iron_priority", 3);
  // Brackets, braces and a dollar sign have a meaning in Tcl. The name comes back unchanged only
  // if it reaches Tk as a plain value and is never evaluated as script text.
  s.set("alliance_name", "Wolves [1] {$x}");
  s.set("alliance_donation_target", "War");
  // The level is stored as a number but shown as a label: 3 appears as "3 (3d)". The reshield time
  // below is stored as text and shown as it is.
  s.set("city_shield_level", 3);
  s.set("city_shield_reactivate_hours", "12.5");
  return s;
}

// Compares a built view with a table of expected fields. The helpers find the way from a control
// to its row, its panel and the panel's title through the window's own registries, so the tables
// need no widget paths.
class PanelFieldsTest : public TaskPanelsTest {
 protected:
  // Gives the text of the first label in the panel's header. An empty result means that the panel
  // has no header, and "?" that it has one without a label, so a failed comparison tells the two
  // apart.
  std::string title_of(const Widget& panel) {
    const auto header = window->_panel_headers.find(panel.path());
    if (header == window->_panel_headers.end()) return "";
    for (const TclObj& child : header->second.winfo("children").elements()) {
      const Widget w = widget(child.str());
      if (w.winfo("class").str() == "TLabel") return w.cget("-text").str();
    }
    return "?";
  }

  // The setting row or table cell that holds `control`.
  Widget row_of(Widget control) {
    // Climbs from the control to the nearest widget with a registered stripe, which may be the
    // control itself. The control must stand inside such a row or cell, as the loop has no stop of
    // its own at the top window.
    while (!window->_row_styles.contains(control.path()))
      control = parent_of(control);
    return control;
  }

  // Checks each field from its variable outwards: value, registration, control, stripe, then place
  // and caption. A failed ASSERT leaves only this function, so the calling test carries on with
  // its next check. A missing key in one of the `at` lookups throws and ends the test.
  void check_fields(const std::vector<Field>& fields, const std::string& view_id) {
    const Widget view = window->task_views.at(view_id);
    for (const Field& f : fields) {
      SCOPED_TRACE(f.path);
      const std::string path = f.path;
      ASSERT_TRUE(window->field_vars.contains(path));
      const std::shared_ptr<TkVariable> variable = window->field_vars.at(path);
      if (is_check(f.kind)) {
        EXPECT_EQ(variable->get().to_bool(), std::string(f.initial) == "1");
      } else {
        EXPECT_EQ(variable->text(), f.initial);
      }
      // Cell variables are in `field_vars` but must stay out of `vars`; they are reached through
      // `alliance_resource_vars` instead. For the other fields both maps must hold the same
      // variable object, or an edit through one would be missed by the other.
      if (is_cell(f.kind)) {
        EXPECT_FALSE(window->vars.contains(path));
      } else {
        ASSERT_TRUE(window->vars.contains(path));
        EXPECT_EQ(window->vars.at(path), variable);
      }
      if (f.kind == Kind::enable) {
        EXPECT_FALSE(window->field_widgets.contains(path));
        continue;
      }
      // Exactly one control per field is expected after a single build of the window. Building a
      // panel again adds further controls to the list, which is why other tests read `back()`.
      ASSERT_EQ(window->field_widgets.at(path).size(), 1U);
      const Widget control = window->field_widgets.at(path).front();
      // Comparing the Tcl variable's name proves that the control edits the registered variable,
      // and not another one that happens to hold the same value.
      EXPECT_EQ(control.cget(is_check(f.kind) ? "-variable" : "-textvariable").str(),
                variable->name());
      const std::string cls = control.winfo("class").str();
      switch (f.kind) {
        case Kind::check:
        case Kind::check_cell:
          EXPECT_EQ(cls, "TCheckbutton");
          break;
        case Kind::number:
        case Kind::number_cell:
          EXPECT_EQ(cls, "TEntry");
          // With "key", Tk asks the entry's check before each edit. Free-text entries have "none"
          // and take any input.
          EXPECT_EQ(control.cget("-validate").str(), "key");
          EXPECT_EQ(control.cget("-width").to_int(), f.kind == Kind::number ? 8 : 6);
          break;
        case Kind::text:
          EXPECT_EQ(cls, "TEntry");
          EXPECT_EQ(control.cget("-validate").str(), "none");
          break;
        case Kind::choice:
          EXPECT_EQ(cls, "TCombobox");
          EXPECT_EQ(control.cget("-state").str(), "readonly");
          break;
        // Not reached, because the `continue` above has already skipped switches without a
        // control. The case keeps the switch complete over all kinds.
        case Kind::enable:
          break;
      }

      const Widget row = row_of(control);
      EXPECT_EQ(window->_row_styles.at(row.path()), f.stripe);
      // Only checkboxes carry the stripe in their own style, for example "Odd.Field.TCheckbutton".
      // Entries and comboboxes are left out of this comparison.
      if (cls != "TCombobox" && cls != "TEntry") {
        EXPECT_EQ(control.cget("-style").str(), std::string(f.stripe) + ".Field.TCheckbutton");
      }
      const Widget container = parent_of(row);
      if (is_cell(f.kind)) {
        // `grid info` answers with a flat list of option and value pairs, so the loop steps by two
        // and takes the value after "-row". If the cell is not in a grid, -1 remains and the
        // comparison with the expected order fails.
        long long grid_row = -1;
        const std::vector<TclObj> info = app().call({"grid", "info", row.path()}).elements();
        for (std::size_t n = 0; n + 1 < info.size(); n += 2) {
          if (info[n].str() == "-row") grid_row = info[n + 1].to_int();
        }
        EXPECT_EQ(grid_row, f.order);
        // The caption is a label inside its own cell, in column 0 of the same grid row. Finding it
        // through the grid ties the control to the resource the user sees beside it.
        const Widget caption_cell(
            app(),
            app().call({"grid", "slaves", container.path(), "-row", grid_row, "-column", 0}).str());
        const Widget caption(app(), caption_cell.winfo("children").elements().at(0).str());
        EXPECT_EQ(caption.cget("-text").str(), f.label);
        EXPECT_EQ(caption.cget("-style").str(), std::string(f.stripe) + ".Field.TLabel");
        // A cell lies one level deeper than a setting row: its container is the table, and the
        // table's parent is the panel with the title.
        EXPECT_EQ(title_of(parent_of(container)), f.panel);
        // The resource map is keyed by the visible caption and then by "enabled" or "priority", so
        // "Food" with "priority" must give the variable of `alliance_gather_food_priority`.
        EXPECT_EQ(window->alliance_resource_vars.at(f.label).at(
                      f.kind == Kind::check_cell ? "enabled" : "priority"),
                  variable);
      } else {
        // The place comes from the panel's own row list and is counted from 1: the row at the
        // list's start gives 0 + 1 = 1.
        const std::vector<Widget>& rows = window->_panel_rows.at(container.path());
        const auto at = std::find_if(rows.begin(), rows.end(),
                                     [&](const Widget& r) { return r.path() == row.path(); });
        ASSERT_NE(at, rows.end());
        EXPECT_EQ(at - rows.begin() + 1, f.order);
        const Widget caption(app(),
                             app()
                                 .call({"grid", "slaves", row.path(), "-row", 0, "-column", 0})
                                 .elements()
                                 .at(0)
                                 .str());
        EXPECT_EQ(caption.cget("-text").str(), f.label);
        // An empty panel title stands for rows placed straight in the view frame. Otherwise the
        // container must be a titled panel directly inside that frame.
        if (*f.panel == '\0') {
          EXPECT_EQ(container.path(), view.path());
        } else {
          EXPECT_EQ(parent_of(container).path(), view.path());
          EXPECT_EQ(title_of(container), f.panel);
        }
      }
    }
  }
};

TEST_F(PanelFieldsTest, AllianceGatherRegistersItsRowsAndResourceTable) {
  open(saved_profile());
  // Stripes start differently in the two containers: setting rows begin with "Odd" at place 1,
  // while the table begins with "Even" at grid row 1, below its header in row 0.
  const std::vector<Field> fields = {
      {"alliance_gather_enabled", Kind::enable, "", "", 0, "", "1"},
      {"alliance_gather_marches", Kind::number, "Alliance Gather", "Alliance Gather March Limit", 1,
       "Odd", "4"},
      {"alliance_gather_full_march", Kind::check, "Alliance Gather", "Send full marches", 2, "Even",
       "1"},
      {"alliance_gather_food_enabled", Kind::check_cell, "Alliance resources", "Food", 1, "Even",
       "1"},
      {"alliance_gather_food_priority", Kind::number_cell, "Alliance resources", "Food", 1, "Even",
       "7"},
      {"alliance_gather_wood_enabled", Kind::check_cell, "Alliance resources", "Wood", 2, "Odd",
       "0"},
      {"alliance_gather_wood_priority", Kind::number_cell, "Alliance resources", "Wood", 2, "Odd",
       "0"},
      {"alliance_gather_stone_enabled", Kind::check_cell, "Alliance resources", "Stone", 3, "Even",
       "1"},
      {"alliance_gather_stone_priority", Kind::number_cell, "Alliance resources", "Stone", 3,
       "Even", "10"},
      {"alliance_gather_iron_enabled", Kind::check_cell, "Alliance resources", "Iron", 4, "Odd",
       "0"},
      {"alliance_gather_iron_priority", Kind::number_cell, "Alliance resources", "Iron", 4, "Odd",
       "3"},
  };
  check_fields(fields, "alliance_gather");

  // Four resources with two variables each, a three-column header and no Gem row.
  EXPECT_EQ(window->alliance_resource_vars.size(), 4U);
  for (const auto& [resource, holders] : window->alliance_resource_vars) {
    EXPECT_EQ(holders.size(), 2U) << resource;
  }
  // Any cell leads to the table, since `row_of` gives the cell and its parent is the table itself.
  const Widget table =
      parent_of(row_of(window->field_widgets.at("alliance_gather_food_priority").front()));
  // `grid size` gives columns first and rows second. Five rows are the header plus the four
  // resources.
  const std::vector<TclObj> size = app().call({"grid", "size", table.path()}).elements();
  EXPECT_EQ(size.at(0).to_int(), 3);
  EXPECT_EQ(size.at(1).to_int(), 5);
  std::vector<std::string> header;
  for (int column = 0; column < 3; ++column) {
    const Widget label(
        app(), app().call({"grid", "slaves", table.path(), "-row", 0, "-column", column}).str());
    header.push_back(label.cget("-text").str());
    EXPECT_EQ(label.cget("-style").str(), "PanelTitle.TLabel");
  }
  EXPECT_EQ(header, (std::vector<std::string>{"Resource", "Enabled", "Priority"}));
  EXPECT_TRUE(background_errors.empty());
}

// The stripe name depends on the colours the two getters return and not only on the row's number:
// with one colour for both, all four rows are "Even".
TEST_F(PanelFieldsTest, AllianceResourceStripesFollowTheGettersColours) {
  open(saved_profile());
  struct Case {
    const char* getters;
    std::string dark;
    std::string light;
    std::vector<std::string> stripes;
  };
  const std::vector<Case> cases = {
      {"theme colours",
       std::string(gui_theme::ROW_DARK),
       std::string(gui_theme::ROW_LIGHT),
       {"Even", "Odd", "Even", "Odd"}},
      {"one colour for both", "#101010", "#101010", {"Even", "Even", "Even", "Even"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.getters);
    const Widget frame = Widget::create(root(), "ttk::frame");
    // The getters return views into the strings of `c`, which live in `cases` until the test ends.
    // A getter that returned a view of a temporary string would leave it dangling.
    _build_alliance_gather(
        *window, frame, [&] { return std::string_view(c.dark); },
        [&] { return std::string_view(c.light); });
    std::vector<std::string> stripes;
    for (const char* resource : {"food", "wood", "stone", "iron"}) {
      // The window already built this panel once, so each field now has several controls. New ones
      // are added at the end, and `back()` is the one from this round.
      const Widget cell = parent_of(
          window->field_widgets.at(std::string("alliance_gather_") + resource + "_priority")
              .back());
      stripes.push_back(window->_row_styles.at(cell.path()));
    }
    EXPECT_EQ(stripes, c.stripes);
  }
}

TEST_F(PanelFieldsTest, AllianceRegistersItsRowsInOrder) {
  open(saved_profile());
  const std::vector<Field> fields = {
      {"alliance_enabled", Kind::enable, "", "", 0, "", "1"},
      {"alliance_join_enabled", Kind::check, "Alliance", "Join or apply to an alliance", 1, "Odd",
       "1"},
      {"alliance_name", Kind::text, "Alliance", "Alliance name", 2, "Even", "Wolves [1] {$x}"},
      {"alliance_boss_enabled", Kind::check, "Alliance", "Attack Fiend Trial", 3, "Odd", "0"},
      {"alliance_gifts_enabled", Kind::check, "Alliance", "Collect Alliance Gifts", 4, "Even", "1"},
      {"alliance_quests_enabled", Kind::check, "Alliance", "Collect Alliance Quest rewards", 5,
       "Odd", "0"},
      {"alliance_donations_enabled", Kind::check, "Alliance", "Donate to Alliance Technology", 6,
       "Even", "1"},
      {"alliance_donation_target", Kind::choice, "Alliance", "Donation target", 7, "Odd", "War"},
      {"alliance_donation_gems_enabled", Kind::check, "Alliance", "Use Gems for Donations", 8,
       "Even", "0"},
  };
  check_fields(fields, "alliance");
  const Widget name = window->field_widgets.at("alliance_name").front();
  EXPECT_EQ(name.cget("-width").to_int(), 17);
  const Widget target = window->field_widgets.at("alliance_donation_target").front();
  EXPECT_EQ(target.cget("-width").to_int(), 14);
  EXPECT_EQ(target.cget("-style").str(), "Profile.TCombobox");
  std::vector<std::string> choices;
  for (const TclObj& choice : target.cget("-values").elements())
    choices.push_back(choice.str());
  EXPECT_EQ(choices, (std::vector<std::string>{"Priority", "Production", "War", "Other"}));

  // The name takes any text as it is; the target refuses typing.
  show("alliance");
  name.call("delete", {0, "end"});
  // The words are passed as separate arguments, so "[exit]" must arrive as text and not run as a
  // command. The four-byte UTF-8 character checks that text beyond the short encodings survives
  // the way into Tk and back.
  name.call("insert", {0, "[exit] \xF0\x9F\x90\xBA 0"});
  EXPECT_EQ(window->vars.at("alliance_name")->text(), "[exit] \xF0\x9F\x90\xBA 0");
  // Tk hands generated key events to the widget that has the focus. Without this call the key
  // could go elsewhere, and the unchanged value would prove nothing about the combobox.
  target.focus();
  app().call({"event", "generate", target.path(), "<KeyPress>", "-keysym", "x", "-when", "now"});
  app().update();
  EXPECT_EQ(window->vars.at("alliance_donation_target")->text(), "War");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(PanelFieldsTest, CityShieldRegistersItsRowsInOrder) {
  open(saved_profile());
  // The orders start at 2 because the castle list takes the first place. It has no variable and
  // does not fit the table, so it is checked by hand below.
  const std::vector<Field> fields = {
      {"city_shield_enabled", Kind::enable, "", "", 0, "", "1"},
      {"city_shield_level", Kind::choice, "City Shield", "Shield level", 2, "Even", "3 (3d)"},
      {"city_shield_use_gems", Kind::check, "City Shield", "Buy Shield with Gems", 3, "Odd", "0"},
      {"city_shield_fallback_enabled", Kind::check, "City Shield",
       "Use other options if selected is unavailable", 4, "Even", "1"},
      {"city_shield_reactivate_hours", Kind::text, "City Shield",
       "Reshield time (time remaining on the shield)", 5, "Odd", "12.5"},
  };
  check_fields(fields, "city_shield");

  // The castle list: the tree and the Clear button, no variable.
  EXPECT_FALSE(window->vars.contains("city_shield_castle"));
  EXPECT_FALSE(window->field_vars.contains("city_shield_castle"));
  // The castle list registers two widgets under one field name, the tree first and the Clear
  // button second. The comparisons with the window's and the editor's own members fix that order.
  const std::vector<Widget>& list = window->field_widgets.at("city_shield_castle");
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].path(), window->shield_castle_tree->path());
  ProfileEditor& editor = ProfileEditor::of(*window);
  EXPECT_EQ(list[1].path(), editor.shield_castle_clear_button->path());
  EXPECT_EQ(list[1].cget("-text").str(), "Clear selection");
  const Widget castles_row = row_of(list[0]);
  EXPECT_EQ(castles_row.path(), editor.shield_castle_row->path());
  EXPECT_EQ(window->_row_styles.at(castles_row.path()), "Odd");
  // Being the front of the panel's row list is what place 1 means in the table above, and it goes
  // with the "Odd" stripe.
  EXPECT_EQ(window->_panel_rows.at(parent_of(castles_row).path()).front().path(),
            castles_row.path());
  EXPECT_EQ(editor.shield_castle_target_frame->cget("-style").str(), "Odd.Field.TFrame");
  EXPECT_EQ(row_of(window->field_widgets.at("city_shield_level").front()).path(),
            editor.shield_level_row->path());
  EXPECT_EQ(editor.shield_castle_hint->cget("-style").str(), "Odd.Field.TLabel");
  const Widget hours = window->field_widgets.at("city_shield_reactivate_hours").front();
  EXPECT_EQ(hours.cget("-width").to_int(), 8);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(PanelFieldsTest, SmallPanelsRegisterTheirRowsInOrder) {
  open(saved_profile());
  check_fields({{"star_ruins_enabled", Kind::enable, "", "", 0, "", "1"}}, "star_ruins");
  check_fields({{"heal_enabled", Kind::enable, "", "", 0, "", "1"},
                {"sanctuary_enabled", Kind::check, "Heal Troops", "Sanctuary", 1, "Odd", "0"},
                {"heal_use_resource_packs", Kind::check, "Heal Troops",
                 "Use Resource Packs (never Gems)", 2, "Even", "1"}},
               "heal");
  check_fields({{"mail_enabled", Kind::enable, "", "", 0, "", "1"},
                {"mail_claim_rewards", Kind::check, "Mail", "Claim Rewards", 1, "Odd", "1"}},
               "mail");
  // The active skills stand straight in the view frame and are counted against it.
  check_fields({{"active_skills_enabled", Kind::enable, "", "", 0, "", "1"},
                {"active_skill_right_1_enabled", Kind::check, "", "Recall All", 1, "Odd", "0"},
                {"active_skill_right_2_enabled", Kind::check, "", "Fast Expansion", 2, "Even", "1"},
                {"active_skill_right_3_enabled", Kind::check, "", "Slaughter", 3, "Odd", "0"},
                {"active_skill_right_4_enabled", Kind::check, "", "Battle SOS", 4, "Even", "0"},
                {"active_skill_left_1_enabled", Kind::check, "", "Golem Support", 5, "Odd", "1"},
                {"active_skill_left_2_enabled", Kind::check, "", "Gather Speed Up", 6, "Even", "0"},
                {"active_skill_left_3_enabled", Kind::check, "", "Stamina Recovery", 7, "Odd", "0"},
                {"active_skill_left_4_enabled", Kind::check, "", "Harvest", 8, "Even", "1"}},
               "active_skills");

  // Star Ruins is a header alone; Active Skills has no header, its rows follow the
  // view's Custom switch directly.
  // (The Custom switch is hidden in Global settings but stays the view's first child.)
  const Widget star_ruins = window->task_views.at("star_ruins");
  // The first child is the Custom switch and the second the titled panel. The panel has a header
  // but an empty row list.
  const std::vector<TclObj> star_children = star_ruins.winfo("children").elements();
  ASSERT_EQ(star_children.size(), 2U);
  EXPECT_EQ(title_of(widget(star_children[1].str())), "Star Ruins");
  EXPECT_EQ(window->_panel_rows.at(star_children[1].str()).size(), 0U);
  const Widget active = window->task_views.at("active_skills");
  const std::vector<TclObj> children = active.winfo("children").elements();
  const std::vector<TclObj> packed = app().call({"pack", "slaves", active.path()}).elements();
  // Nine children are the Custom switch plus eight skill rows. Only eight are packed, because the
  // hidden switch is a child without being laid out. Row 0 is therefore `children[1]` but
  // `packed[0]`.
  ASSERT_EQ(children.size(), 9U);
  ASSERT_EQ(packed.size(), 8U);
  EXPECT_EQ(children[0].str(), window->module_custom_headers.at("active_skills").path());
  const std::vector<Widget>& rows = window->_panel_rows.at(active.path());
  ASSERT_EQ(rows.size(), 8U);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    EXPECT_EQ(children[n + 1].str(), rows[n].path());
    EXPECT_EQ(packed[n].str(), rows[n].path());
  }
  EXPECT_FALSE(window->_panel_headers.contains(active.path()));
  // Goes through all registered headers, so a titled panel added anywhere directly in this view
  // would be noticed, not just a header on the view frame itself.
  for (const auto& [panel, header] : window->_panel_headers)
    EXPECT_NE(parent_of(widget(panel)).path(), active.path());
  EXPECT_TRUE(background_errors.empty());
}

// What the user sets in these panels is what a save stores, field by field.
TEST_F(TaskPanelsTest, EditsAreSavedUnderTheirFields) {
  open();
  // Pairs what the variable holds with what a save must write, as the two can differ: "2" becomes
  // the number 2, "  Wolves  " loses its outer spaces, and "1 (8h)" becomes the level 1. The
  // reshield time "6" stays text.
  struct Edit {
    const char* path;
    TclObj shown;
    Json stored;
  };
  const std::vector<Edit> edits = {
      {"alliance_gather_enabled", TclObj::boolean(true), true},
      {"alliance_gather_marches", TclObj("2"), 2},
      {"alliance_gather_full_march", TclObj::boolean(true), true},
      {"alliance_gather_wood_enabled", TclObj::boolean(true), true},
      {"alliance_gather_iron_priority", TclObj("9"), 9},
      {"alliance_name", TclObj("  Wolves  "), "Wolves"},
      {"alliance_donation_target", TclObj("Other"), "Other"},
      {"alliance_donation_gems_enabled", TclObj::boolean(true), true},
      {"city_shield_level", TclObj("1 (8h)"), 1},
      {"city_shield_fallback_enabled", TclObj::boolean(true), true},
      {"city_shield_reactivate_hours", TclObj("6"), "6"},
      {"heal_use_resource_packs", TclObj::boolean(true), true},
      {"active_skill_left_3_enabled", TclObj::boolean(true), true},
      {"mail_claim_rewards", TclObj::boolean(true), true},
      {"star_ruins_enabled", TclObj::boolean(true), true},
      {"construction_enabled", TclObj::boolean(true), true},
  };
  // The values are set on the variables and not typed, so the keystroke checks of the entries play
  // no part here; this test covers only the step from form to store.
  for (const Edit& edit : edits)
    window->field_vars.at(edit.path)->set(edit.shown);
  // The save must succeed before the comparison means anything. The profile is then read back from
  // the controller's store and not from the form.
  ASSERT_TRUE(ProfileEditor::of(*window)._save_global(false));
  const Settings stored = controller->settings->global_settings();
  for (const Edit& edit : edits)
    EXPECT_EQ(stored.get(edit.path), edit.stored) << edit.path;
  EXPECT_TRUE(background_errors.empty());
}

// --- Keystrokes in the whole-number fields -------------------------------------------

TEST_F(TaskPanelsTest, NumericFieldsAcceptOnlyWholeNumbersWithinTheirBounds) {
  open();
  show("alliance_gather");
  struct Case {
    std::string path;
    std::string text;
    bool accepted;
  };
  const char* arabic_three = "\xD9\xA3";  // ARABIC-INDIC DIGIT THREE
  const char* fullwidth_two = "\xEF\xBC\x92";
  // The march limit runs from 1 to 5, so 0 and 6 are refused. A leading zero is allowed because
  // the value counts: "05" is 5. The text stays as it was typed.
  std::vector<Case> cases = {
      {"alliance_gather_marches", "1", true},  {"alliance_gather_marches", "5", true},
      {"alliance_gather_marches", "0", false}, {"alliance_gather_marches", "6", false},
      {"alliance_gather_marches", "05", true}, {"alliance_gather_marches", "-1", false},
      {"alliance_gather_marches", " 3", false}};
  for (const char* resource : {"food", "wood", "stone", "iron"}) {
    const std::string path = std::string("alliance_gather_") + resource + "_priority";
    // Priorities run from 0 to 10: "010" has the value 10 and passes, while "11" is above the end.
    // An empty march entry must be possible too, although 0 is refused there.
    for (const auto& [text, accepted] : std::vector<std::pair<const char*, bool>>{
             {"0", true}, {"10", true}, {"11", false}, {"007", true}, {"010", true}}) {
      cases.push_back({path, text, accepted});
    }
  }
  // Characters that Unicode counts as digits are refused as well as a decimal point, so only ASCII
  // digits get into these fields.
  for (const char* path : {"alliance_gather_marches", "alliance_gather_iron_priority"}) {
    cases.push_back({path, arabic_three, false});
    cases.push_back({path, fullwidth_two, false});
    cases.push_back({path, "2.0", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " <- " + c.text);
    const Widget entry = window->field_widgets.at(c.path).front();
    TkVariable& variable = *window->field_vars.at(c.path);
    // The entry must allow being emptied, or no new number could be typed. Each text is then
    // inserted as one edit, so a refused one leaves the entry empty.
    entry.call("delete", {0, "end"});
    EXPECT_EQ(variable.text(), "");
    entry.call("insert", {"end", c.text});
    EXPECT_EQ(variable.text(), c.accepted ? c.text : "");
  }
  // Typed keystroke by keystroke: the refused key leaves the number as it was.
  const Widget marches = window->field_widgets.at("alliance_gather_marches").front();
  marches.call("delete", {0, "end"});
  marches.focus();
  app().update();
  // "4" is accepted. "2" would make 42, above the limit of 5, and is refused, so 4 remains.
  // BackSpace empties the entry and "3" gives the final value. Had the refused key been kept,
  // BackSpace would leave 4 and "3" would make 43.
  for (const char* key : {"4", "2", "BackSpace", "3"}) {
    app().call({"event", "generate", marches.path(), "<KeyPress>", "-keysym", key, "-when", "now"});
    app().update();
  }
  EXPECT_EQ(window->field_vars.at("alliance_gather_marches")->text(), "3");
  EXPECT_TRUE(background_errors.empty());
}

// --- City Shield ---------------------------------------------------------------------

TEST_F(TaskPanelsTest, CityShieldStartsEmptyAndShowsTheSavedLevelByItsLabel) {
  open();
  ProfileEditor& editor = ProfileEditor::of(*window);
  struct Case {
    int level;
    const char* label;
  };
  for (const Case c :
       {Case{0, "0 (2h)"}, Case{1, "1 (8h)"}, Case{2, "2 (1d)"}, Case{3, "3 (3d)"}}) {
    SCOPED_TRACE(c.label);
    // The panel takes its starting level from `window->saved`, so the value must be set before the
    // build. Each round builds another panel in a new frame, and the window's variables and the
    // editor's members then belong to the newest one.
    window->saved.set("city_shield_level", c.level);
    const Widget frame = Widget::create(root(), "ttk::frame");
    _build_city_shield(*window, frame);
    EXPECT_EQ(window->vars.at("city_shield_level")->text(), c.label);
    EXPECT_EQ(window->field_vars.at("city_shield_level"), window->vars.at("city_shield_level"));
    const Widget level = window->field_widgets.at("city_shield_level").back();
    std::vector<std::string> labels;
    for (const TclObj& label : level.cget("-values").elements())
      labels.push_back(label.str());
    EXPECT_EQ(labels, (std::vector<std::string>{"0 (2h)", "1 (8h)", "2 (1d)", "3 (3d)"}));
    EXPECT_EQ(level.cget("-state").str(), "readonly");
    EXPECT_EQ(level.cget("-width").to_int(), 12);
  }

  // Right after the build: an empty list without hint or scrollbar in a tall row.
  const Widget frame = widget(window->shield_castle_tree->winfo("toplevel").str());
  const Widget& tree = *window->shield_castle_tree;
  EXPECT_TRUE(tree.call("children", {""}).elements().empty());
  EXPECT_EQ(editor.shield_castle_hint->cget("-text").str(), "");
  // An empty `winfo manager` means that the scrollbar exists but is not laid out, which is how it
  // is hidden.
  EXPECT_EQ(editor.shield_castle_horizontal_scrollbar->winfo("manager").str(), "");
  EXPECT_EQ(editor.shield_castle_row->cget("-height").to_int(), 282);
  EXPECT_EQ(tree.cget("-selectmode").str(), "extended");
  EXPECT_EQ(tree.cget("-show").str(), "headings");
  EXPECT_EQ(tree.cget("-style").str(), "Research.Treeview");
  EXPECT_EQ(tree.call("heading", {"castle", "-text"}).str(), "Castle nickname");
  EXPECT_EQ(tree.call("heading", {"gmail", "-text"}).str(), "Gmail");
  EXPECT_EQ(tree.call("column", {"#0", "-width"}).to_int(), 0);
  EXPECT_EQ(tree.call("column", {"castle", "-minwidth"}).to_int(), 150);
  EXPECT_EQ(tree.call("column", {"gmail", "-minwidth"}).to_int(), 180);

  // A blank reshield time shows an empty entry, which takes any text until the form
  // is read.
  TkVariable& hours = *window->vars.at("city_shield_reactivate_hours");
  EXPECT_EQ(hours.text(), "");
  const Widget entry = window->field_widgets.at("city_shield_reactivate_hours").back();
  entry.call("insert", {"end", "soon {1}"});
  EXPECT_EQ(hours.text(), "soon {1}");
  (void)frame;
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TaskPanelsTest, CastleColumnsAreMeasuredInTheFontTkSubstitutes) {
  make_controller(Settings(), 1);
  // The id is known as soon as the controller has its stream, so the castles can be stored under
  // it before the window is built.
  const std::int64_t stream = controller->stream_labels().front().first;
  const std::string email = "a.very.long.gmail.address.for.the.shield.list@example.com";
  const std::string castle = "Castle with a nickname far wider than its column";
  give_castles(stream, email, {"Home", castle});
  open_window();
  // The window is made narrower than usual so that the two widened columns do not fit into the
  // list and the scrollbar is needed.
  app().call({"wm", "geometry", ".", "900x700+0+0"});
  choose_stream(stream);
  show("city_shield");

  // "Consolas" is missing here: Tk measures with the font it puts in its place.
  const auto measure = [&](const std::string& text) {
    return app()
        .call({"font", "measure", TclObj::list({"Consolas", 9}), "-displayof", ".", text})
        .to_int();
  };
  const Widget& tree = *window->shield_castle_tree;
  EXPECT_EQ(tree.call("children", {""}).elements().size(), 2U);
  // A column takes its longest text plus 30 pixels but keeps a minimum width. A text of 100 pixels
  // would give 130 and so stay at 180; one of 300 pixels gives 330.
  EXPECT_EQ(tree.call("column", {"castle", "-width"}).to_int(),
            std::max(180LL, measure(castle) + 30));
  EXPECT_EQ(tree.call("column", {"gmail", "-width"}).to_int(),
            std::max(200LL, measure(email) + 30));

  // Wider than the list: the scrollbar appears once the list is laid out.
  ProfileEditor& editor = ProfileEditor::of(*window);
  // The scrollbar is placed by a later event and not by the load itself, so the test lets events
  // run until it is in the grid instead of looking once.
  EXPECT_TRUE(pump_until(
      [&] { return editor.shield_castle_horizontal_scrollbar->winfo("manager").str() == "grid"; }));
  screenshot(window->root, "wide-castles");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TaskPanelsTest, CastleListFollowsItsViewOnlyWhileItsWidgetsExist) {
  open();
  show("city_shield");
  // What is gone when the list's queued view update runs.
  for (const char* gone : {"scrollbar", "view", "window"}) {
    SCOPED_TRACE(gone);
    background_errors.clear();
    const Widget frame = Widget::create(*window->workspace->content, "ttk::frame");
    frame.pack({{"-fill", "x"}});
    _build_city_shield(*window, frame);
    // Works off the events of the build first, so the update that is still pending when the
    // widgets vanish comes from the generated event below.
    app().update();
    const Widget tree = *window->shield_castle_tree;
    // "-when now" runs the handler at once, which queues the list's view update. The widgets are
    // destroyed before the next `update`, so the queued work finds them gone and must end without
    // an error.
    app().call({"event", "generate", tree.path(), "<Configure>", "-width", 300, "-height", 100,
                "-when", "now"});
    if (std::string(gone) == "scrollbar") {
      ProfileEditor::of(*window).shield_castle_horizontal_scrollbar->destroy();
    } else if (std::string(gone) == "view") {
      frame.destroy();
    } else {
      window.reset();
    }
    app().update();
    // The streamed message is evaluated only when the check fails, so `front()` is never called on
    // an empty list.
    EXPECT_TRUE(background_errors.empty()) << background_errors.front();
  }
}

// --- Construction ------------------------------------------------------------------

TEST_F(TaskPanelsTest, ConstructionViewHoldsThePanelTheFactoryMakes) {
  make_controller();
  std::shared_ptr<StandInConstruction> made;
  std::string parent;
  // The factory runs inside `open_window`, so `made` and `parent` are set when that call returns.
  // The captures by reference hold because both variables outlive the call.
  open_window([&](Vezer31Window& w, const Widget& view) {
    parent = view.path();
    w.workspace->_panel(view, "Construction");
    made = std::make_shared<StandInConstruction>();
    return made;
  });
  ASSERT_TRUE(made);
  // The window must keep the very object the factory returned, not a copy. The test shares its
  // ownership and can therefore look into it afterwards.
  EXPECT_EQ(window->construction_editor, made);
  EXPECT_EQ(parent, window->task_views.at("construction").path());
  EXPECT_EQ(ProfileEditor::of(*window).construction(), made.get());
  // The window's load filled it with the stored plan.
  EXPECT_EQ(made->working, store_plan());
  EXPECT_EQ(window->vars.at("construction_enabled"), window->field_vars.at("construction_enabled"));
  EXPECT_FALSE(window->field_widgets.contains("construction_enabled"));
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TaskPanelsTest, WithoutAFactoryTheConstructionViewKeepsTheStoredPlan) {
  open();
  // Without a factory the window still has a construction editor object, but the profile editor
  // reports no construction panel. Code that wants the panel has to expect null from
  // `construction()`.
  ASSERT_TRUE(window->construction_editor);
  EXPECT_EQ(ProfileEditor::of(*window).construction(), nullptr);
  const Widget view = window->task_views.at("construction");
  const std::vector<TclObj> children = view.winfo("children").elements();
  // One child is the Custom switch, the other a titled panel with no rows in it.
  ASSERT_EQ(children.size(), 2U);
  EXPECT_TRUE(window->_panel_rows.at(children[1].str()).empty());
  EXPECT_EQ(window->_panel_headers.count(children[1].str()), 1U);
  EXPECT_TRUE(window->vars.contains("construction_enabled"));
  // A save writes the plan the store holds.
  window->vars.at("mail_claim_rewards")->set(TclObj::boolean(true));
  EXPECT_TRUE(ProfileEditor::of(*window)._save_global(false));
  EXPECT_EQ(store_plan(), Settings().get("construction_plan"));
  EXPECT_TRUE(controller->settings->global_settings().get("mail_claim_rewards").get<bool>());
}

// A failed construction panel ends the window's build with its error: no window
// is left whose plan could not be loaded or saved.
class ConstructionFailureTest : public TaskPanelsTest {
 protected:
  // Builds the window with a factory that must fail and compares the error's text. Any standard
  // exception is caught, so the message alone tells the expected failure from another one.
  void expect_build_fails(const ConstructionPanelFactory& make, const std::string& message) {
    make_controller();
    try {
      open_window(make);
      ADD_FAILURE() << "the window was built";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // The event loop runs once more after this, so that work queued by the half-finished build
    // would show itself as a background error.
    EXPECT_EQ(window, nullptr);
    app().update();
    EXPECT_TRUE(background_errors.empty());
  }
};

TEST_F(ConstructionFailureTest, ARaisingFactoryEndsTheBuildWithItsError) {
  expect_build_fails(
      [](Vezer31Window&, const Widget&) -> std::shared_ptr<ConstructionPlanView> {
        throw ValueError("Construction plan refused");
      },
      "Construction plan refused");
}

TEST_F(ConstructionFailureTest, AFactoryThatMakesNoPanelEndsTheBuild) {
  // A factory may also fail by returning a null pointer. That is treated like an exception, with
  // the window's own message, so a window without a usable plan panel is never handed out.
  expect_build_fails(
      [](Vezer31Window&, const Widget&) { return std::shared_ptr<ConstructionPlanView>(); },
      "The construction panel could not be created");
}

// --- Screenshots ---------------------------------------------------------------------

TEST_F(TaskPanelsTest, EveryPanelIsDrawn) {
  // One stream with three castles is prepared before the window is built. The first round shows
  // the global profile; the castle list with entries needs the stream to be chosen.
  make_controller(saved_profile(), 1);
  const std::int64_t stream = controller->stream_labels().front().first;
  give_castles(stream, "castles@example.com", {"Home", "Farm 1", "Farm 2"});
  open_window();
  for (const char* view : {"alliance_gather", "alliance", "city_shield", "star_ruins", "heal",
                           "active_skills", "mail", "construction"}) {
    show(view);
    screenshot(window->root, view);
  }
  choose_stream(stream);
  show("city_shield");
  // The row is selected by its item id, which the tree must hold, as Tk raises an error for an
  // unknown one. The castles must therefore be loaded by `choose_stream` before this line.
  window->shield_castle_tree->call("selection", {"set", TclObj::list({"shield-castle-1"})});
  app().update();
  screenshot(window->root, "city_shield-stream");
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
