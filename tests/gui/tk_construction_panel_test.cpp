// The construction plan panel in the Construction task view of a real main window
// (profile editing and the task workspace installed) over a private data folder and
// the catalog asset of the source tree: Castle (levels 1-8), Hospital (2 of them,
// levels 0-3), Wall (one level: not upgradable), Academy (levels 0-4), Sawmill (3,
// levels 0-3) and Farm (2, levels 0-2).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gui/construction_panel.hpp"
#include "gui/light_surfaces.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/profile_values.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/task_panels.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::construction_panel_test {
namespace {

using testing::ControllerSandbox;
using testing::light_surfaces;
using testing::ScriptedDialogs;
using testing::TkTest;

constexpr const char* kEmail = "a@b.com";
constexpr std::int64_t kCastleGid = 16842755;
constexpr std::int64_t kSawmillGid = 16908291;

// Tests set the panel's Tk variables and then call the method that the control would call, because
// setting a variable from code does not run a widget's command.
class ConstructionTest : public TkTest, public ControllerSandbox {
 protected:
  // The window goes first because it uses both the controller and the Tk application. Each must
  // outlive what depends on it.
  void TearDown() override {
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // A stream-mode controller with one stream whose queue holds `castles` under
  // kEmail, then the window with the panel built by the task view's builder.
  void open(const std::vector<std::string>& castles = {"North", "South"}) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    // The index returned here is used as the key of the queue in the accounts file and as the
    // profile to load.
    stream = controller->add_stream();
    give_castles(castles);
    MainWindowServices services_in;
    services_in.controller = controller;
    services_in.dialogs = &dialogs;
    install_profile_editor(services_in.hooks);
    TaskWorkspaceNeighbours neighbours;
    // The builder gets the real panel factory passed in, so the tests run against a full
    // ConstructionPanel.
    neighbours._build_construction = [](Vezer31Window& w, const Widget& parent) {
      _build_construction(w, parent, make_construction_panel);
    };
    install_task_workspace(services_in.hooks, std::move(neighbours));
    window = std::make_unique<Vezer31Window>(app(), std::move(services_in));
    app().call({"wm", "geometry", ".", "1260x900+0+0"});
    show_and_focus(root());
    // The task has to be on screen before tables are measured, since Treeview gives no box for
    // rows that aren't shown.
    window->workspace->_show_task("construction");
    app().update();
  }

  // Replaces the whole accounts file. An open panel takes note when it next reads the queue, so
  // tests call refresh_profiles() or rename_target() afterwards.
  void give_castles(const std::vector<std::string>& castles) {
    Json list = Json::array();
    for (const std::string& castle : castles)
      list.push_back(castle);
    // JSON object keys are strings, so the stream's number is written as text.
    Json emulators = Json::object();
    emulators[std::to_string(stream)] =
        Json::array({Json{{"email", kEmail}, {"castles", std::move(list)}}});
    save_account_data(emulators, nullptr, controller->accounts_path());
  }

  // Casts the window's general editor to the concrete panel. A wrong type throws at once instead
  // of giving a null pointer.
  ConstructionPanel& panel() {
    return dynamic_cast<ConstructionPanel&>(*window->construction_editor);
  }
  std::string label(const std::string& castle) { return std::string(kEmail) + " / " + castle; }
  // Sets the switch by which a stream takes over the construction module instead of inheriting the
  // global one.
  void set_custom(bool on) {
    window->module_custom_vars.at("construction")->set(TclObj::boolean(on));
  }
  void choose_scope(const std::string& castle) {
    // The list is read again first, so that a castle written to the accounts file a moment ago can
    // be chosen. An empty name selects the entry for all castles.
    panel().refresh_profiles();
    panel().scope_var->set(TclObj(castle.empty() ? "All castles" : castle + " / " + kEmail));
    panel().change_scope();
    app().update();
  }
  std::string source() { return panel().plan_source->cget("-text").str(); }
  // Reads one column from top to bottom in displayed order, so a comparison checks the cells and
  // the order of the rows together.
  std::vector<std::string> column(const Widget& table, const std::string& id) {
    std::vector<std::string> cells;
    for (const TclObj& row : table.call("children", {""}).elements())
      cells.push_back(table.call("set", {row, id}).str());
    return cells;
  }
  // A builder plan of the all-castles scope with goals on the given gids.
  Json builder_plan(const std::vector<std::pair<std::int64_t, std::int64_t>>& goals) {
    // Starts from a copy of the saved plan, so the parts a test doesn't care about stay valid.
    // Goals get the keys "k0", "k1" and so on in the given order, and all of them use instance 1.
    Json plan = window->saved.get("construction_plan");
    plan["mode"] = "builder";
    plan["builder"] = Json::array();
    int n = 0;
    for (const auto& [gid, target] : goals) {
      plan["builder"].push_back(Json{{"gid", gid},
                                     {"instance", 1},
                                     {"key", "k" + std::to_string(n++)},
                                     {"target", target},
                                     {"enabled", true}});
    }
    return plan;
  }
  // The keys stay with their goals when the order changes, so this list shows how goals were moved
  // even when two are for the same building.
  std::vector<std::string> builder_keys() {
    std::vector<std::string> keys;
    for (const Json& goal : panel().current()["builder"])
      keys.push_back(goal["key"].get<std::string>());
    return keys;
  }
  // Widgets of a class among the children of `parent`.
  std::vector<Widget> children_of_class(const Widget& parent, const std::string& cls) {
    // Looks at direct children only, which is enough for the cell editors because they are placed
    // straight into their table.
    std::vector<Widget> found;
    for (const TclObj& child : parent.winfo("children").elements()) {
      const Widget widget(app(), child.str());
      if (widget.winfo("class").str() == cls) found.push_back(widget);
    }
    return found;
  }
  std::vector<int> bbox(const Widget& table, const std::string& row, const std::string& col = "") {
    // Gives x, y, width and height relative to the table, or nothing at all when the row is
    // scrolled out of view. Callers must not index the result unless the row is on screen.
    std::vector<int> out;
    const TclObj box = col.empty() ? table.call("bbox", {row}) : table.call("bbox", {row, col});
    for (const TclObj& part : box.elements())
      out.push_back(static_cast<int>(part.to_int()));
    return out;
  }

  // The table area on screen: "adaptive" or "builder" when exactly that one is
  // mapped (an unmapped one gets no pointer event).
  std::string shown_area() {
    // Tk maps and unmaps widgets when it is idle, so pending work is done first. If both areas or
    // neither are mapped, the answer says so and a failed comparison shows what was on screen.
    app().update();
    const bool adaptive = panel().adaptive_frame->winfo("ismapped").to_bool();
    const bool builder = panel().builder_frame->winfo("ismapped").to_bool();
    if (adaptive == builder) return adaptive ? "both" : "none";
    return adaptive ? "adaptive" : "builder";
  }

  // Declared ahead of the window, which keeps a pointer to it, so the dialogs are destroyed later
  // than the window.
  ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
  std::int64_t stream = 0;
};

// --- Scopes and resolution ---------------------------------------------------------

TEST_F(ConstructionTest, TheScopeResolvesToThePlanItsCastleEntryAndTheCustomSwitchName) {
  // Three things decide which plan is shown: the profile, the custom switch and the castle's
  // entry. A castle's own plan or a "global" entry wins over the switch, and only a castle without
  // an entry follows it.
  open();
  // The loaded plan itself, the global plan it falls back to, or the castle's own plan inside the
  // loaded one.
  enum class Shown { plan, base, own };
  struct Case {
    bool stream_profile;
    bool custom;
    const char* castle;  // "" = all castles
    const char* entry;   // "none", "own", "global"
    Shown shown;
    const char* text;
  };
  const Case cases[] = {
      {false, false, "", "none", Shown::plan, ""},
      {true, true, "", "none", Shown::plan, ""},
      {true, false, "", "none", Shown::base, ""},
      {true, true, "North", "own", Shown::own, "Custom castle plan"},
      {true, false, "North", "own", Shown::own, "Custom castle plan"},
      {true, true, "North", "global", Shown::base, "Global plan"},
      {true, false, "North", "global", Shown::base, "Global plan"},
      {true, true, "North", "none", Shown::plan, "Inherited plan"},
      {true, false, "North", "none", Shown::base, "Inherited plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.castle) + "/" + c.entry + (c.custom ? "/custom" : "/inherit") +
                 (c.stream_profile ? "/stream" : "/global"));
    // Only the index is changed here. The plan for the case is put into the panel by hand further
    // down.
    window->set_profile_index(c.stream_profile ? std::optional<std::int64_t>(stream)
                                               : std::nullopt);
    set_custom(c.custom);
    Json plan = window->saved.get("construction_plan");
    const std::string entry = c.entry;
    if (entry == "own") plan["castles"][label(c.castle)] = builder_plan({{kCastleGid, 3}});
    if (entry == "global") plan["castles"][label(c.castle)] = "global";
    // The helper copies the saved plan with its castle map, but a castle's own plan must not
    // contain another such map.
    if (entry == "own") plan["castles"][label(c.castle)].erase("castles");
    panel().load(plan);
    choose_scope(c.castle);
    // Addresses are compared and not contents, because edits are written through current(). An
    // equal copy would show the right plan and lose the changes.
    const Json* expected = c.shown == Shown::plan   ? &panel().plan()
                           : c.shown == Shown::base ? &panel().global_base
                                                    : &panel().plan()["castles"][label(c.castle)];
    EXPECT_EQ(&panel().current(), expected);
    EXPECT_EQ(source(), c.text);
    // A castle scope can be edited even when the stream inherits the module, since the edit
    // becomes that castle's own entry. For all castles, a stream must have taken the module over
    // first.
    EXPECT_EQ(panel().editable(), std::string(c.castle) != "" || !c.stream_profile || c.custom);
    const std::string state = panel().add_button->cget("-state").str();
    EXPECT_EQ(state, panel().editable() ? "normal" : "disabled");
    // The controls for a single castle are taken out of the layout when the scope is all castles.
    // An empty manager name means the widget is not laid out.
    EXPECT_EQ(panel().castle_controls->winfo("manager").str(),
              std::string(c.castle).empty() ? "" : "pack");
  }
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

TEST_F(ConstructionTest, TheFirstEditOfACastleCopiesWhatItShowedAndWaitsInCastleUpdates) {
  open();
  for (const bool custom : {false, true}) {
    SCOPED_TRACE(custom ? "custom" : "inherited");
    // Loading the stream again drops the castle entry made in the round before, so the castle
    // starts out as inherited each time.
    window->_load_profile(stream);
    set_custom(custom);
    window->mark_profile_clean();
    // The stream's own plan differs from the global one by its Reserve RSS.
    Json stream_plan = window->saved.get("construction_plan");
    // Serves as a marker: the flag tells afterwards which of the two plans the castle's copy was
    // made from.
    stream_plan["reserve_rss"] = true;
    panel().load(stream_plan);
    choose_scope("North");
    EXPECT_EQ(source(), "Inherited plan");

    panel().mode_var->set(TclObj("builder"));
    panel().mode_changed();

    const Json& own = panel().plan()["castles"][label("North")];
    EXPECT_EQ(own["mode"], "builder");
    EXPECT_FALSE(own.contains("castles"));
    // With the switch on, the castle showed the stream's plan and copies its true. With it off, it
    // showed the global plan, where the flag is false.
    EXPECT_EQ(own["reserve_rss"], custom);  // the stream's plan, or the global one
    EXPECT_EQ(source(), "Custom castle plan");
    EXPECT_TRUE(json_equal(panel().castle_updates()[label("North")], own));
    EXPECT_TRUE(window->profile_dirty());
    // Editing one castle must not make the stream take over the whole module, so the change is
    // recorded in the castle updates alone.
    EXPECT_FALSE(window->profile_edits().modules.contains("construction"));
    EXPECT_EQ(shown_area(), "builder");
  }
}

TEST_F(ConstructionTest, CastlePlansReachTheStoreOnlyThroughCastleUpdates) {
  open();
  window->_load_profile(stream);
  choose_scope("North");
  // The first edit in North's scope gives that castle a plan of its own, while South gets the
  // plain text "global" as its entry. The two kinds of entry are saved side by side.
  panel().reserve_var->set(TclObj::boolean(true));
  panel().reserve_changed();
  choose_scope("South");
  panel().inherit_castle(std::string("global"));
  EXPECT_EQ(source(), "Global plan");
  EXPECT_EQ(&panel().current(), &panel().global_base);
  ASSERT_TRUE(ProfileEditor::of(*window)._save_profile(false));
  // A successful save has to empty the pending updates, or the same changes would be sent again
  // with the next one.
  EXPECT_TRUE(panel().castle_updates().empty());
  // Castle plans are stored in a map of their own within the stream's overrides, not inside its
  // construction plan.
  const Json castles =
      controller->settings->overrides()[std::to_string(stream)]["construction_castles"];
  EXPECT_EQ(castles[label("North")]["reserve_rss"], true);
  EXPECT_EQ(castles[label("South")], "global");

  // "Use emulator plan" removes the entry, also from storage.
  panel().inherit_castle(std::nullopt);
  EXPECT_EQ(source(), "Inherited plan");
  EXPECT_TRUE(panel().castle_updates()[label("South")].is_null());
  ASSERT_TRUE(ProfileEditor::of(*window)._save_profile(false));
  EXPECT_FALSE(
      controller->settings->overrides()[std::to_string(stream)]["construction_castles"].contains(
          label("South")));
}

TEST_F(ConstructionTest, RenameMovesBothMapsAndTheScopeByNameIdentity) {
  open({"Old Keep"});
  window->_load_profile(stream);
  choose_scope("Old Keep");
  panel().inherit_castle(std::string("global"));
  // Puts a pending update next to the plan's entry, so that the rename has both maps to move.
  panel().castle_updates()[label("Old Keep")] = "global";
  // The queue already holds the new name when the rename arrives, so the scope can be kept under
  // it.
  give_castles({"New Keep"});
  panel().rename_target("A@B.com /  old keep", label("New Keep"));
  EXPECT_EQ(panel().scope, label("New Keep"));
  EXPECT_EQ(panel().plan()["castles"][label("New Keep")], "global");
  EXPECT_FALSE(panel().plan()["castles"].contains(label("Old Keep")));
  // One update is left, so the entry was moved and not copied. A leftover under the old name would
  // be saved for a castle that is gone.
  EXPECT_EQ(panel().castle_updates().size(), 1u);
  EXPECT_EQ(panel().castle_updates()[label("New Keep")], "global");
  EXPECT_EQ(panel().scope_var->text(), "New Keep / a@b.com");
}

TEST_F(ConstructionTest, AScopeWhoseCastleLeftTheQueueIsRedrawnAsAllCastles) {
  open();
  window->_load_profile(stream);
  set_custom(true);
  choose_scope("North");
  panel().inherit_castle(std::string("global"));
  EXPECT_EQ(source(), "Global plan");
  give_castles({"South"});
  // Opening the list: the scope falls back and the panel shows it at once.
  panel().refresh_profiles();
  EXPECT_EQ(panel().scope, "");
  EXPECT_EQ(panel().scope_var->text(), "All castles");
  EXPECT_EQ(source(), "");
  EXPECT_EQ(panel().castle_controls->winfo("manager").str(), "");
  // The switch is on, so all castles means the stream's own plan here and not the global one.
  EXPECT_EQ(&panel().current(), &panel().plan());
}

TEST_F(ConstructionTest, ALoadThatFailsLeavesThePanelAsItWasAndEditsStillCount) {
  open();
  const Json before = panel().plan();
  Json broken = before;
  // The mode is neither "adaptive" nor "builder", so the plan is refused as a whole.
  broken["mode"] = "sideways";
  EXPECT_THROW(panel().load(broken), ValueError);
  // The flag has to be cleared on the way out of a failed load too. If it stayed set, later edits
  // would be taken for part of a load and would not be marked, which the lines below check.
  EXPECT_FALSE(panel().loading);
  EXPECT_EQ(panel().plan(), before);
  window->mark_profile_clean();
  panel().reserve_var->set(TclObj::boolean(true));
  panel().reserve_changed();
  EXPECT_TRUE(window->profile_dirty());
  EXPECT_TRUE(window->profile_edits().fields.contains("construction_plan"));
}

// A constructor that throws gets no destructor call, so everything it registered with the window
// must be undone before the exception leaves it.
TEST_F(ConstructionTest, AFailedBuildUnregistersItsControlsAndRemovesItsWidgets) {
  open();
  // These are the counts and the variable of the panel that works. The failed second build must
  // leave all of them as they are.
  const std::size_t registered = window->field_widgets.at("construction_plan").size();
  const auto hours = window->field_vars.at("construction_speedup_hours");
  const Widget view = window->task_views.at("construction");
  const std::size_t children = view.winfo("children").elements().size();
  // An invalid saved plan makes the constructor fail, but only after it has begun to build.
  window->saved.set("construction_plan", Json{{"mode", "sideways"}});
  EXPECT_THROW(ConstructionPanel(*window, view), ValueError);
  EXPECT_EQ(window->field_widgets.at("construction_plan").size(), registered);
  // The shared variable must still be the first panel's. If the failed build had replaced it, the
  // working controls would be cut off from the window.
  EXPECT_EQ(window->field_vars.at("construction_speedup_hours"), hours);
  EXPECT_EQ(view.winfo("children").elements().size(), children);
  // The field rule still reaches the panel that was built.
  window->workspace->_sync_field_state("construction_plan");
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

TEST_F(ConstructionTest, TheHostLoadsRefreshesAndClosesThePanel) {
  open();
  ConstructionPanel& p = panel();
  EXPECT_EQ(window->field_widgets.at("construction_plan").size(), 9u);
  EXPECT_EQ(p.profile_index, std::nullopt);
  window->_load_profile(stream);
  EXPECT_EQ(p.profile_index, stream);
  // The stream inherits the module at first, so its controls are locked right after the load.
  EXPECT_EQ(p.mode_buttons[0]->cget("-state").str(), "disabled");
  // Taking the module over enables the controls through the field rule.
  set_custom(true);
  EXPECT_EQ(p.mode_buttons[0]->cget("-state").str(), "normal");
  // The building box becomes read-only and not normal, because its value has to be one of the
  // listed buildings.
  EXPECT_EQ(p.building_combo->cget("-state").str(), "readonly");
  p.load(builder_plan({{kCastleGid, 3}, {kSawmillGid, 2}}));
  app().update();
  // The pointer moves ten pixels down the screen between press and motion, which is enough to
  // start a drag.
  p._goal_drag_start(
      TkEvent{.x = 20, .y = bbox(*p.tree, "0")[1] + 5, .x_root = 100, .y_root = 100});
  p._goal_drag_motion(TkEvent{.x = 20, .y = 60, .x_root = 100, .y_root = 110});
  EXPECT_TRUE(p._goal_dragging);
  // Closing during a drag must also end it. Otherwise the small window that follows the pointer
  // would be left behind.
  window->construction_editor->close();
  EXPECT_FALSE(p._goal_dragging);
  EXPECT_FALSE(p._goal_drag_window.has_value());
}

TEST_F(ConstructionTest, ModeSwitchesShowOneTableAreaInAPlaceThatKeepsItsSize) {
  open();
  ConstructionPanel& p = panel();
  // The size on screen is compared with the size a widget asks for. If they are equal, the widget
  // is neither stretched nor cut off.
  const auto size = [](const Widget& w) {
    return std::pair(w.winfo("width").to_int(), w.winfo("height").to_int());
  };
  const auto wanted = [](const Widget& w) {
    return std::pair(w.winfo("reqwidth").to_int(), w.winfo("reqheight").to_int());
  };
  // Built in adaptive mode: the Reserve RSS button at its own size.
  EXPECT_EQ(shown_area(), "adaptive");
  EXPECT_EQ(size(*p.reserve_button), wanted(*p.reserve_button));
  // Loading a plan switches the shown table to the plan's mode, without a click on the mode
  // buttons.
  p.load(builder_plan({{kCastleGid, 3}, {kSawmillGid, 2}}));
  EXPECT_EQ(shown_area(), "builder");
  // The slot around the Reserve RSS button keeps its room in this row when the button is hidden,
  // so the row can be measured in both modes.
  const Widget mode_row(app(), p.reserve_slot->winfo("parent").str());
  std::optional<std::pair<long long, long long>> area;
  std::optional<std::pair<long long, long long>> row;
  // Each mode comes up twice, so coming back to an area that was hidden before is covered as well.
  for (const char* mode : {"adaptive", "builder", "adaptive", "builder"}) {
    SCOPED_TRACE(mode);
    p.mode_var->set(TclObj(mode));
    p.mode_changed();
    const bool adaptive = std::string(mode) == "adaptive";
    EXPECT_EQ(shown_area(), mode);
    const Widget& shown = adaptive ? *p.adaptive_frame : *p.builder_frame;
    const Widget& hidden_table = adaptive ? *p.tree : *p.adaptive_tree;
    // A widget is viewable only if all its parents are mapped too, so this also covers a table
    // whose frame was taken away.
    EXPECT_FALSE(hidden_table.winfo("viewable").to_bool());
    EXPECT_EQ(p.reserve_button->winfo("ismapped").to_bool(), adaptive);
    if (adaptive) {
      EXPECT_EQ(size(*p.reserve_button), wanted(*p.reserve_button));
    }
    // The shown area is laid out as on its own: at the top, at its own height.
    EXPECT_EQ(shown.winfo("y").to_int(), 0);
    EXPECT_EQ(shown.winfo("height").to_int(), wanted(shown).second);
    // Neither the table area nor the mode row changes size with the mode.
    if (!area) area = size(*p.table_area);
    if (!row) row = size(mode_row);
    EXPECT_EQ(size(*p.table_area), *area);
    EXPECT_EQ(size(mode_row), *row);
  }
  // The place is as tall as the taller of the two areas, which is why switching doesn't move what
  // is below it.
  EXPECT_EQ(area->second, std::max(p.adaptive_frame->winfo("reqheight").to_int(),
                                   p.builder_frame->winfo("reqheight").to_int()));
}

// --- Goal tables and builder edits -----------------------------------------------------

TEST_F(ConstructionTest, BuildingChoicesAndLabelsFollowTheCatalogLimits) {
  open();
  std::vector<std::string> labels;
  // Buildings that exist more than once get a number for each instance, and one that can't be
  // upgraded is left out. The combo box and the adaptive table must show this same list in the
  // same order.
  for (const auto& [label_text, choice] : panel().building_choices())
    labels.push_back(label_text);
  const std::vector<std::string> expected = {"Castle",     "Hospital #1", "Hospital #2",
                                             "Academy",    "Sawmill #1",  "Sawmill #2",
                                             "Sawmill #3", "Farm #1",     "Farm #2"};
  EXPECT_EQ(labels, expected);
  std::vector<std::string> values;
  for (const TclObj& value : panel().building_combo->cget("-values").elements())
    values.push_back(value.str());
  EXPECT_EQ(values, expected);
  EXPECT_EQ(column(*panel().adaptive_tree, "building"), expected);
  // The Castle's levels end at 8 and its goal starts at 9, one above. The cell editor accepts 9 as
  // its highest goal as well.
  EXPECT_EQ(column(*panel().adaptive_tree, "target").front(), "9");
  // A building the catalog doesn't know is named by its number and without its instance, so a plan
  // with such a goal can still be shown.
  EXPECT_EQ(panel().building_label(Json{{"gid", 99}, {"instance", 2}}), "Building 99");
  EXPECT_EQ(panel().building_label(Json{{"gid", 16842757}, {"instance", 2}}), "Hospital #2");
}

TEST_F(ConstructionTest, BuilderGoalsAreAddedSavedAndRemovedFromTheEditor) {
  open();
  ConstructionPanel& p = panel();
  p.load(builder_plan({}));
  EXPECT_EQ(p.building_var->text(), "Castle");
  struct Case {
    const char* building;
    const char* target;
    std::optional<std::int64_t> added;
    const char* message;
  };
  // The target box takes any positive whole number, with spaces around it allowed. 250 is accepted
  // although a Sawmill ends at level 3, because the catalog limit is not checked here, unlike in
  // the table's cell editors. The 20-digit number doesn't fit in 64 bits and is reported like text
  // that is no number.
  const Case cases[] = {
      {"Sawmill #2", " 7 ", 7, ""},
      {"Sawmill #2", "250", 250, ""},
      {"Sawmill #2", "abc", std::nullopt, "invalid literal for int() with base 10: 'abc'"},
      {"Sawmill #2", "0", std::nullopt, "Construction target must be a positive integer"},
      {"Sawmill #2", "99999999999999999999", std::nullopt,
       "invalid literal for int() with base 10: '99999999999999999999'"},
      {"Nowhere", "3", std::nullopt, "'Nowhere'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    dialogs.asked.clear();
    const std::size_t before = p.current()["builder"].size();
    p.building_var->set(TclObj(c.building));
    p.target_var->set(TclObj(c.target));
    p.add();
    if (c.added) {
      // Has to hold before back() is used, since there may be no goal in the list at all.
      ASSERT_EQ(p.current()["builder"].size(), before + 1);
      const Json& made = p.current()["builder"].back();
      EXPECT_EQ(made["target"], *c.added);
      EXPECT_EQ(made["gid"], kSawmillGid);
      EXPECT_EQ(made["instance"], 2);
      EXPECT_EQ(made["key"].get<std::string>().size(), 32u);
      EXPECT_TRUE(dialogs.asked.empty());
    } else {
      EXPECT_EQ(p.current()["builder"].size(), before);
      ASSERT_EQ(dialogs.asked.size(), 1u);
      EXPECT_EQ(dialogs.asked[0].kind, "error");
      EXPECT_EQ(dialogs.asked[0].title, "Construction");
      EXPECT_EQ(dialogs.asked[0].text, c.message);
    }
  }
  const std::vector<std::string> keys = builder_keys();
  // Two goals for the same building still get different keys, so each can be changed and moved on
  // its own.
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(column(*p.tree, "building"), (std::vector<std::string>{"Sawmill #2", "Sawmill #2"}));

  // Selecting copies the goal into the editor; "Save selected" keeps key and place.
  p.current()["builder"][1]["priority"] = 5;
  p.current()["builder"][1]["enabled"] = false;
  // Row ids are positions in the list, so "1" is the second goal.
  p.tree->call("selection", {"set", TclObj::list({"1"})});
  app().update();
  EXPECT_EQ(p.target_var->text(), "250");
  EXPECT_FALSE(p.enabled_var->get().to_bool());
  p.building_var->set(TclObj("Farm #1"));
  p.target_var->set(TclObj("2"));
  p.update();
  const Json& saved = p.current()["builder"][1];
  EXPECT_EQ(saved["key"], keys[1]);
  EXPECT_EQ(saved["gid"], 16908297);
  // The goal was built anew from the editor's boxes and kept only its key and place, so the
  // priority set above is gone.
  EXPECT_FALSE(saved.contains("priority"));
  EXPECT_TRUE(p.tree->call("selection").elements().empty());

  p.remove();  // nothing selected
  EXPECT_EQ(p.current()["builder"].size(), 2u);
  p.tree->call("selection", {"set", TclObj::list({"0"})});
  app().update();
  p.remove();
  // Removing row 0 moves the remaining goal up, and its key shows that the right one was kept.
  EXPECT_EQ(builder_keys(), std::vector<std::string>{keys[1]});
  EXPECT_TRUE(window->profile_edits().fields.contains("construction_plan"));

  // Without any upgradable building the box stays empty and "Add goal" says so.
  dialogs.asked.clear();
  p.set_building_goals(Json::array());
  p.building_var->set(TclObj(""));
  p.refresh();
  EXPECT_EQ(p.building_var->text(), "");
  p.add();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  // The text is the empty building name in quotes, the same form as 'Nowhere' above.
  EXPECT_EQ(dialogs.asked[0].text, "''");
  EXPECT_EQ(p.current()["builder"].size(), 1u);
}

TEST_F(ConstructionTest, NothingChangesWhereThePlanIsNotEditable) {
  open();
  // The stream has not taken the module over, so its all-castles plan is only shown.
  window->_load_profile(stream);
  ConstructionPanel& p = panel();
  const Json before = p.current();
  window->mark_profile_clean();
  p.tree->call("selection", {"set", TclObj::list({})});
  p.add();
  p.toggle_row_checkbox("adaptive", 0);
  // The variable changes as soon as a mode button is pressed, so the handler itself has to refuse
  // to write the new mode into the plan.
  p.mode_var->set(TclObj("builder"));
  p.mode_changed();
  p.inherit_castle(std::string("global"));  // all castles: ignored
  EXPECT_EQ(p.current(), before);
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_TRUE(dialogs.asked.empty());
}

// --- Cell editing ---------------------------------------------------------------------

TEST_F(ConstructionTest, CellEditorsSaveWholeNumbersInRangeAndKeepOthersOpen) {
  open();
  ConstructionPanel& p = panel();
  const Widget table = *p.adaptive_tree;
  struct Case {
    const char* column;  // "#3" goal of the Castle (levels to 8), "#4" priority
    const char* text;
    std::optional<std::int64_t> saved;
  };
  const Case cases[] = {
      {"#3", "9", 9},    {"#3", "10", {}},   {"#3", "0", {}},
      {"#4", "0", 0},    {"#4", "100", 100}, {"#4", "-1", {}},
      {"#4", "101", {}}, {"#4", "abc", {}},  {"#4", " 42 ", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " '" + c.text + "'");
    // "#3" counts displayed columns from 1, which is how Treeview names them. The box tells where
    // to click to open that cell's editor.
    const std::vector<int> cell = bbox(table, "0", c.column);
    ASSERT_EQ(cell.size(), 4u);
    p.adaptive_edit_cell(TkEvent{.x = cell[0] + 5, .y = cell[1] + 5});
    std::vector<Widget> spins = children_of_class(table, "TSpinbox");
    ASSERT_EQ(spins.size(), 1u);
    const Widget spin = spins[0];
    // Tk sends generated key events to the window that has the focus, so without this the Return
    // and Escape below might not reach the editor.
    show_and_focus(spin);
    spin.call("delete", {0, "end"});
    spin.call("insert", {0, c.text});
    app().call({"event", "generate", spin.path(), "<Return>", "-when", "now"});
    const std::string field = std::string(c.column) == "#3" ? "target" : "priority";
    if (c.saved) {
      EXPECT_EQ(p.current()["adaptive"][0][field], *c.saved);
      EXPECT_TRUE(children_of_class(table, "TSpinbox").empty());
    } else {
      // A refused value leaves the editor open with its text and shows no dialog. Escape then
      // drops it, so the next case starts without an open editor.
      EXPECT_TRUE(spin.exists());
      app().call({"event", "generate", spin.path(), "<Escape>", "-when", "now"});
      EXPECT_FALSE(spin.exists());
    }
  }
  EXPECT_TRUE(dialogs.asked.empty());

  // Leaving the box saves; a refresh closes an open editor unsaved; a second
  // editor closes the first.
  std::vector<int> cell = bbox(table, "1", "#4");
  p.adaptive_edit_cell(TkEvent{.x = cell[0] + 5, .y = cell[1] + 5});
  Widget spin = children_of_class(table, "TSpinbox").at(0);
  show_and_focus(spin);
  spin.call("delete", {0, "end"});
  spin.call("insert", {0, "17"});
  app().call({"event", "generate", spin.path(), "<FocusOut>", "-when", "now"});
  // Losing the focus counts as accepting the value, just like Return.
  EXPECT_EQ(p.current()["adaptive"][1]["priority"], 17);
  p.adaptive_edit_cell(TkEvent{.x = cell[0] + 5, .y = cell[1] + 5});
  p.refresh();
  // A refresh fills the table again, so an editor left open would sit over a row that may no
  // longer be the one it was opened for.
  EXPECT_TRUE(children_of_class(table, "TSpinbox").empty());
  p.adaptive_edit_cell(TkEvent{.x = cell[0] + 5, .y = cell[1] + 5});
  cell = bbox(table, "2", "#3");
  p.adaptive_edit_cell(TkEvent{.x = cell[0] + 5, .y = cell[1] + 5});
  // One editor is left although two were opened, since the second closed the first.
  EXPECT_EQ(children_of_class(table, "TSpinbox").size(), 1u);
  // The Building column opens nothing.
  p.refresh();
  cell = bbox(table, "0", "#1");
  p.adaptive_edit_cell(TkEvent{.x = cell[0] + 5, .y = cell[1] + 5});
  EXPECT_TRUE(children_of_class(table, "TSpinbox").empty());
}

// --- Drawn On boxes ------------------------------------------------------------------

TEST_F(ConstructionTest, BoxesSitOverTheirCellsFollowSelectionAndSwitchTheirGoal) {
  open();
  ConstructionPanel& p = panel();
  const Widget table = *p.adaptive_tree;
  app().update();
  // Boxes are kept for each table under its widget path. There are nine here, one for each
  // building choice.
  const auto& registry = p.checkbox_canvases.at(table.path());
  ASSERT_EQ(registry.boxes.size(), 9u);
  const Widget box = registry.boxes[0].canvas;
  const std::vector<int> cell = bbox(table, "0", "enabled");
  EXPECT_EQ(box.winfo("manager").str(), "place");
  // The box is 22 pixels wide and high and is centred in its cell. In a cell 60 wide at x = 100 it
  // would stand at 100 + (60 - 22) / 2 = 119.
  EXPECT_EQ(box.winfo("x").to_int(), cell[0] + (cell[2] - 22) / 2);
  EXPECT_EQ(box.winfo("y").to_int(), cell[1] + (cell[3] - 22) / 2);
  // The box is a canvas of its own laid over the table, so it has to be painted in the row's
  // colour, which changes when the row is selected.
  EXPECT_EQ(box.cget("-background").str(), "#211f20");

  table.call("selection", {"set", TclObj::list({"0"})});
  app().update();
  EXPECT_EQ(p.checkbox_canvases.at(table.path()).boxes[0].canvas.cget("-background").str(),
            "#978a9e");
  table.call("selection", {"set", TclObj::list({"1"})});
  app().update();
  EXPECT_EQ(p.checkbox_canvases.at(table.path()).boxes[0].canvas.cget("-background").str(),
            "#211f20");

  // A click switches the goal (a refill), a second switches it back.
  for (const bool expected : {true, false}) {
    // The box is looked up again in each round, because the click refills the table and may put
    // another canvas in its place.
    const Widget target = p.checkbox_canvases.at(table.path()).boxes[2].canvas;
    app().call(
        {"event", "generate", target.path(), "<Button-1>", "-x", 5, "-y", 5, "-when", "now"});
    app().update();
    EXPECT_EQ(p.current()["adaptive"][2]["enabled"], expected);
  }
  // The neighbouring goal keeps its value, so the click reached its own row only.
  EXPECT_EQ(p.current()["adaptive"][1]["enabled"], false);

  // Not editable: a click changes nothing.
  window->_load_profile(stream);
  app().update();
  window->mark_profile_clean();
  // The stream inherits the module, so its box is drawn but a click on it must neither change the
  // goal nor mark the profile.
  const Widget locked = p.checkbox_canvases.at(table.path()).boxes[0].canvas;
  app().call({"event", "generate", locked.path(), "<Button-1>", "-x", 5, "-y", 5, "-when", "now"});
  EXPECT_EQ(p.current()["adaptive"][0]["enabled"], false);
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

TEST_F(ConstructionTest, BoxesFollowScrollingAndLeaveWithTheirRows) {
  open();
  ConstructionPanel& p = panel();
  // Thirty rows are more than the table shows at once, so some boxes have no visible cell.
  std::vector<std::pair<std::int64_t, std::int64_t>> goals(30, {kSawmillGid, 2});
  p.load(builder_plan(goals));
  app().update();
  const Widget table = *p.tree;
  const auto box = [&](std::size_t i) {
    return p.checkbox_canvases.at(table.path()).boxes.at(i).canvas;
  };
  // True if the box stands centred in its row's cell or, when the row is out of view, if it is not
  // placed at all. A box left behind would cover another row.
  const auto placed_over = [&](std::size_t i) {
    const std::vector<int> cell = bbox(table, std::to_string(i), "enabled");
    if (cell.size() != 4) return box(i).winfo("manager").str().empty();
    return box(i).winfo("manager").str() == "place" &&
           box(i).winfo("y").to_int() == cell[1] + (cell[3] - 22) / 2;
  };
  EXPECT_TRUE(placed_over(0));
  EXPECT_EQ(box(29).winfo("manager").str(), "");

  // The wheel over a box scrolls its table; the boxes follow the scroll report.
  for (int i = 0; i < 12; ++i)
    app().call({"event", "generate", box(0).path(), "<Button-5>", "-when", "now"});
  app().update();
  EXPECT_GT(table.call("yview").elements().at(0).to_double(), 0.0);
  table.call("yview", {"moveto", 1.0});
  app().update();
  // The picks take in rows from both ends, so after the jump to the bottom, hidden and visible
  // rows are both checked.
  for (const std::size_t i : {0u, 5u, 25u, 29u})
    EXPECT_TRUE(placed_over(i)) << i;
  EXPECT_EQ(box(0).winfo("manager").str(), "");
  table.call("yview", {"moveto", 0.0});
  app().update();
  EXPECT_TRUE(placed_over(0));

  // A refill with fewer rows takes the other boxes away.
  p.load(builder_plan({{kSawmillGid, 2}}));
  app().update();
  const auto& registry = p.checkbox_canvases.at(table.path());
  ASSERT_EQ(registry.boxes.size(), 1u);
  // The slots may outnumber the boxes in use after a shorter refill. Those past the first must be
  // out of the layout, or they would float over empty space.
  for (std::size_t i = 1; i < registry.slots.size(); ++i)
    EXPECT_EQ(registry.slots[i].canvas.winfo("manager").str(), "") << i;
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

// --- Drag ---------------------------------------------------------------------------

TEST_F(ConstructionTest, DraggingABuilderGoalMovesItWhereThePlaceholderStands) {
  open();
  ConstructionPanel& p = panel();
  const Widget table = *p.tree;
  // The table's place on the screen. Drag events carry both table and screen positions, and the
  // two have to agree as they do in a real event.
  const auto root_y = [&] { return static_cast<int>(table.winfo("rooty").to_int()); };
  const auto press = [&](const std::string& row) {
    const std::vector<int> box = bbox(table, row);
    p._goal_drag_start(
        TkEvent{.x = 30, .y = box[1] + 5, .x_root = 200, .y_root = root_y() + box[1] + 5});
  };
  const auto move = [&](int dx, int y) {
    p._goal_drag_motion(TkEvent{.x = 30 + dx, .y = y, .x_root = 200 + dx, .y_root = root_y() + y});
  };

  // Below the threshold nothing starts.
  p.load(builder_plan({{kCastleGid, 2}, {kSawmillGid, 3}, {16908297, 2}}));
  app().update();
  press("0");
  // The press was 5 pixels into the row and this is 9, so the pointer moved 4 pixels each way, too
  // little to start a drag.
  move(4, bbox(table, "0")[1] + 9);
  EXPECT_FALSE(p._goal_dragging);
  p._goal_drag_end({});
  EXPECT_EQ(builder_keys(), (std::vector<std::string>{"k0", "k1", "k2"}));

  struct Case {
    const char* row;
    const char* over;  // the row the pointer ends over
    bool lower_half;
    std::vector<std::string> order;
  };
  // The half of the row under the pointer decides the place: over the lower half of row 2 the goal
  // "k0" goes after "k2", over the upper half it goes before it and gives k1, k0, k2.
  const Case cases[] = {
      {"0", "2", true, {"k1", "k2", "k0"}},
      {"0", "2", false, {"k1", "k0", "k2"}},
      {"2", "0", false, {"k2", "k0", "k1"}},
      {"1", "1", false, {"k0", "k1", "k2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " over " + c.over + (c.lower_half ? " lower" : " upper"));
    p.load(builder_plan({{kCastleGid, 2}, {kSawmillGid, 3}, {16908297, 2}}));
    app().update();
    // Measured before the drag begins, because the placeholder changes the rows while it is under
    // way.
    const std::vector<int> target = bbox(table, c.over);
    window->mark_profile_clean();
    press(c.row);
    move(5, bbox(table, c.row)[1] + 5);
    // The placeholder is a row of the table with a text of its own. It marks where the goal will
    // land when the button is released.
    ASSERT_TRUE(p._goal_dragging);
    EXPECT_EQ(table.call("set", {p._goal_placeholder_id, "building"}).str().rfind("     Move ", 0),
              0u);
    move(5, target[1] + (c.lower_half ? target[3] - 3 : 3));
    p._goal_drag_end({});
    EXPECT_EQ(builder_keys(), c.order);
    // A completed drag marks the profile even in the last case, where the goal is dropped back on
    // its own place.
    EXPECT_TRUE(window->profile_dirty());
    EXPECT_FALSE(p._goal_drag_window.has_value());
  }
  app().update();
  // The selection follows the moved goal, which the last case dropped at position 1.
  EXPECT_EQ(table.call("selection").str(), "1");

  // A refresh during a drag puts everything back and writes nothing; meanwhile
  // the dragged row's box is out of sight.
  press("0");
  // Starts the drag with no sideways movement, so a vertical distance alone is enough too.
  move(0, bbox(table, "2")[1] + 20);
  ASSERT_TRUE(p._goal_dragging);
  // The boxes are placed again while the dragged row is missing from the table, so its box must
  // not stay where the row was.
  p.position_checkboxes(table);
  EXPECT_EQ(p.checkbox_canvases.at(table.path()).boxes[0].canvas.winfo("manager").str(), "");
  p.refresh();
  EXPECT_FALSE(p._goal_dragging);
  // The placeholder has to leave with the drag, or it would be read as one more goal in the table.
  EXPECT_FALSE(table.call("exists", {p._goal_placeholder_id}).to_bool());
  EXPECT_EQ(column(table, "building"),
            (std::vector<std::string>{"Castle", "Sawmill #1", "Farm #1"}));
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

// --- Names as typed, and the look -----------------------------------------------------

TEST_F(ConstructionTest, ACastleNicknameWithTclSyntaxIsShownAndKeyedAsTyped) {
  // Evaluated as a script, this name would run a command that fails, look up a variable and open a
  // brace that is never closed. It works only if it is passed to Tk as a single value throughout.
  const std::string nickname = "[error boom] $x {";
  open({nickname});
  window->_load_profile(stream);
  panel().refresh_profiles();
  std::vector<std::string> values;
  for (const TclObj& value : panel().scope_combo->cget("-values").elements())
    values.push_back(value.str());
  EXPECT_EQ(values, (std::vector<std::string>{"All castles", nickname + " / " + kEmail}));
  choose_scope(nickname);
  EXPECT_EQ(panel().scope, label(nickname));
  panel().mode_var->set(TclObj("builder"));
  panel().mode_changed();
  // The edit is stored under the name exactly as typed. A quoted or substituted form would never
  // match the castle in the queue.
  EXPECT_TRUE(panel().castle_updates().contains(label(nickname)));
  EXPECT_EQ(panel().scope_var->text(), nickname + " / " + kEmail);
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

TEST_F(ConstructionTest, ScreenshotsOfBothModesAndTheDragGhost) {
  open();
  ConstructionPanel& p = panel();
  const Widget view = window->task_views.at("construction");
  screenshot(root(), "adaptive");
  p.load(builder_plan({{kCastleGid, 3}, {kSawmillGid, 2}, {16908297, 2}}));
  app().update();
  screenshot(root(), "builder");
  // The check returns the surfaces it finds too light for the dark look, so the list has to be
  // empty.
  EXPECT_EQ(light_surfaces(view), std::vector<std::string>{});
  const std::vector<int> box = bbox(*p.tree, "0");
  const int root_y = static_cast<int>(p.tree->winfo("rooty").to_int());
  p._goal_drag_start(
      TkEvent{.x = 30, .y = box[1] + 5, .x_root = 300, .y_root = root_y + box[1] + 5});
  // The pointer moves 35 pixels down, well past the distance that starts a drag, so the small drag
  // window is there for the picture.
  p._goal_drag_motion(
      TkEvent{.x = 30, .y = box[1] + 40, .x_root = 300, .y_root = root_y + box[1] + 40});
  app().update();
  ASSERT_TRUE(p._goal_drag_window.has_value());
  screenshot(*p._goal_drag_window, "drag-ghost");
  screenshot(root(), "dragging");
  (void)view;
  // Ends the drag that is still running, so its window is gone before the fixture takes the main
  // window down.
  p.close();
}

}  // namespace
}  // namespace zuv::construction_panel_test
