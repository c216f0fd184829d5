// The task workspace of the main window: the views and navigation rows it builds,
// showing a task, the drawn On/Off switches and what a switch click changes in the
// global profile and in a stream, the builders it calls with their getters, and the
// wheel over both scrolling pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_tables.hpp"
#include "gui/gui_theme.hpp"
#include "gui/profile_editor.hpp"
#include "gui/profile_values.hpp"
#include "gui/settings_canvas.hpp"
#include "gui/workspace_fixture.hpp"

namespace zuv::task_workspace_test {
namespace {

using testing::WorkspaceTest;
namespace theme = gui_theme;

std::vector<std::string> texts(const TclObj& list) {
  std::vector<std::string> out;
  for (const TclObj& item : list.elements())
    out.push_back(item.str());
  return out;
}

// The items drawn on a canvas: type, coordinates and the options a test reads.
struct Item {
  std::string type;
  std::vector<std::string> coords;
  std::string fill;
  std::string text;
};
std::vector<Item> items(const Widget& canvas) {
  std::vector<Item> out;
  for (const TclObj& id : canvas.call("find", {"all"}).elements()) {
    Item item{canvas.call("type", {id}).str(), texts(canvas.call("coords", {id})),
              canvas.call("itemcget", {id, "-fill"}).str(), ""};
    if (item.type == "text") item.text = canvas.call("itemcget", {id, "-text"}).str();
    out.push_back(std::move(item));
  }
  return out;
}

// An X11 wheel notch: the button's press and its release (a press alone leaves Tk
// holding an implicit grab).
void wheel_button(const Widget& widget, const std::string& press) {
  TkApp& app = widget.app();
  app.call({"event", "generate", widget.path(), press, "-x", 5, "-y", 5, "-when", "now"});
  const std::string release = press == "<Button-4>" ? "<ButtonRelease-4>" : "<ButtonRelease-5>";
  app.call({"event", "generate", widget.path(), release, "-x", 5, "-y", 5, "-when", "now"});
}

bool packed(const Widget& widget) {
  return widget.winfo("manager").str() == "pack";
}

TEST_F(WorkspaceTest, TheBuildMakesEveryViewAndRowAndShowsRecruit) {
  build();
  EXPECT_EQ(window->task_views.size(), 18U);
  EXPECT_EQ(window->task_nav_rows.size(), 18U);
  EXPECT_EQ(window->task_nav_buttons.size(), 18U);
  EXPECT_EQ(window->task_nav_base_colors.size(), 18U);
  EXPECT_EQ(window->task_nav_toggles.size(), 17U);
  EXPECT_FALSE(window->task_nav_toggles.contains("order"));

  // Only the Recruit view is packed, and its row is highlighted.
  for (const auto& [id, view] : window->task_views)
    EXPECT_EQ(packed(view), id == "recruit") << id;
  EXPECT_EQ(window->current_task_id, "recruit");
  EXPECT_EQ(window->task_nav_rows.at("recruit").cget("-background").str(), theme::ROW_SELECTED);
  EXPECT_EQ(window->task_nav_buttons.at("recruit").cget("-foreground").str(), "#ffffff");

  // Rows top to bottom: text and base colour alternating from dark.
  const Widget sidebar = *ws().sidebar;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"recruit", "Recruit Soldiers"},
      {"collect", "Collect Productions"},
      {"hunt", "Monster Hunt"},
      {"attack", "Attack"},
      {"heal", "Heal Troops"},
      {"research", "College / Research"},
      {"lord_skills", "Lord Skills"},
      {"change_lord_name", "Change Lord Name"},
      {"active_skills", "Active Skills"},
      {"construction", "Construction"},
      {"gather", "Gather"},
      {"alliance_gather", "Alliance Gather"},
      {"alliance", "Alliance"},
      {"star_ruins", "Star Ruins"},
      {"daily_activities", "Daily Activities"},
      {"mail", "Mail"},
      {"city_shield", "City Shield"},
      {"order", "Action order"},
  };
  const std::vector<std::string> packed_rows =
      texts(app().call({"pack", "slaves", sidebar.path()}));
  ASSERT_EQ(packed_rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [id, text] = rows[i];
    SCOPED_TRACE(id);
    EXPECT_EQ(packed_rows[i], window->task_nav_rows.at(id).path());
    EXPECT_EQ(window->task_nav_buttons.at(id).cget("-text").str(), text);
    EXPECT_EQ(window->task_nav_base_colors.at(id), i % 2 == 0 ? theme::ROW_DARK : theme::ROW_LIGHT);
    // Fixed size whatever the label asks for.
    EXPECT_EQ(window->task_nav_rows.at(id).winfo("height").to_int(), 52);
  }
  EXPECT_EQ(
      app()
          .call({"winfo", "width", app().call({"winfo", "parent", ws().sidebar_canvas->path()})})
          .to_int(),
      410);

  // Every view starts with its module's Custom switch, off.
  const std::map<std::string, std::string> modules = {
      {"daily_activities_send_flowers", "daily_activities"},
      {"order", "action_order"},
      {"attack", "attack"},
      {"recruit", "recruit"}};
  for (const auto& [view_id, view] : window->task_views) {
    const std::string module = modules.contains(view_id) ? modules.at(view_id) : view_id;
    SCOPED_TRACE(view_id);
    const std::vector<std::string> children = texts(view.winfo("children"));
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.front(), window->module_custom_headers.at(module).path());
    EXPECT_FALSE(custom(module));
  }
  EXPECT_EQ(window->module_custom_vars.size(), 18U);

  // Every enable field is registered before the rows are drawn.
  for (const TextPair& row : TASK_ENABLE_FIELDS)
    EXPECT_TRUE(window->vars.contains(std::string(row.value))) << row.value;
  EXPECT_FALSE(window->field_widgets.contains("attack_enabled"));

  // The Attack panel: empty coordinates, default numbers.
  EXPECT_EQ(var("attack_x").text(), "");
  EXPECT_EQ(var("attack_y").text(), "");
  EXPECT_EQ(var("attack_marches").text(), "1");
  EXPECT_EQ(var("attack_count").text(), "1");
  EXPECT_FALSE(truth("attack_equalize"));
  EXPECT_FALSE(truth("change_lord_name_use_gems"));

  screenshot(root(), "workspace");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, BuildersAreCalledInViewOrderWithTheirGetters) {
  std::vector<std::string> calls;
  std::map<std::string, std::vector<std::string>> getters;
  TaskWorkspaceNeighbours n;
  // Each stand-in records its call and registers its task's enable field.
  const auto panel = [&](const char* name, const char* field = nullptr) {
    return [&calls, name, field](Vezer31Window& w, const Widget&) {
      calls.emplace_back(name);
      if (field != nullptr) w.workspace->_register_task_enabled(field, false);
    };
  };
  n._build_recruit = [&](Vezer31Window& w, const Widget&, TextTableGetter troops) {
    calls.emplace_back("recruit");
    for (const TextPair& row : troops())
      getters["troops"].push_back(std::string(row.key) + "=" + std::string(row.value));
    w.workspace->_register_task_enabled("recruit_enabled", true);
  };
  n._build_collect = panel("collect", "collect_enabled");
  n._build_hunt = panel("hunt", "hunt_monsters");
  n._build_march_settings = panel("march");
  n._build_heal = panel("heal", "heal_enabled");
  n._build_research = panel("research", "research_enabled");
  n._build_lord_skills = panel("lord_skills", "lord_skills_enabled");
  n._build_active_skills = panel("active_skills", "active_skills_enabled");
  n._build_construction = panel("construction", "construction_enabled");
  n._build_gather = panel("gather", "gather_enabled");
  n._build_resources = [&](Vezer31Window&, const Widget&, TextListGetter types, ColourGetter dark,
                           ColourGetter light, TextTableGetter labels) {
    calls.emplace_back("resources");
    for (const std::string_view type : types())
      getters["resources"].push_back(std::string(type) + "=" + std::string(*labels().find(type)));
    getters["colours"] = {std::string(dark()), std::string(light())};
  };
  n._build_alliance_gather = [&](Vezer31Window& w, const Widget&, ColourGetter, ColourGetter) {
    calls.emplace_back("alliance_gather");
    w.workspace->_register_task_enabled("alliance_gather_enabled", false);
  };
  n._build_alliance = panel("alliance", "alliance_enabled");
  n._build_star_ruins = panel("star_ruins", "star_ruins_enabled");
  n._build_daily_activities = [&](Vezer31Window& w, const Widget&, TextListGetter tops,
                                  TextListGetter sale) {
    calls.emplace_back("daily_activities");
    w.workspace->_register_task_enabled("daily_activities_enabled", false);
    for (const std::string_view top : tops())
      getters["tops"].emplace_back(top);
    for (const std::string_view resource : sale())
      getters["sale"].emplace_back(resource);
  };
  n._build_mail = panel("mail", "mail_enabled");
  n._build_city_shield = panel("city_shield", "city_shield_enabled");
  Json entries_seen;
  n.make_change_lord_name_editor = [&](Vezer31Window&, const Widget&, const Json& entries) {
    calls.emplace_back("change_lord_name_editor");
    entries_seen = entries;
    return std::shared_ptr<ChangeLordNameEditorView>();
  };
  build(n);
  EXPECT_EQ(calls, (std::vector<std::string>{"recruit", "collect", "hunt", "march", "heal",
                                             "research", "lord_skills", "change_lord_name_editor",
                                             "active_skills", "construction", "gather", "resources",
                                             "alliance_gather", "alliance", "star_ruins",
                                             "daily_activities", "mail", "city_shield"}));
  EXPECT_EQ(getters["troops"], (std::vector<std::string>{"Infantry=Infantry", "Cavalry=Cavalry",
                                                         "Archers=Archers", "Mages=Mages"}));
  EXPECT_EQ(getters["resources"],
            (std::vector<std::string>{"Food=Food - Farmstead", "Wood=Wood - Wood Yard",
                                      "Stone=Stone - Stone Quarry", "Iron=Iron - Iron Refinery",
                                      "Gem=Gem - Gem Mine"}));
  EXPECT_EQ(getters["colours"], (std::vector<std::string>{"#211f20", "#2b282a"}));
  EXPECT_EQ(getters["tops"], (std::vector<std::string>{"Off", "Top 1", "Top 2", "Top 3"}));
  EXPECT_EQ(getters["sale"], (std::vector<std::string>{"Off", "Food", "Wood", "Stone", "Iron"}));
  EXPECT_EQ(entries_seen, Json::object());
  // The recruit stand-in registered its field as on: its switch shows it.
  EXPECT_EQ(items(window->task_nav_toggles.at("recruit")).at(0).text, "On");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, ShowingATaskMapsDailyActivitiesAndRecoloursTheRows) {
  build();
  const Widget daily_label = window->task_nav_buttons.at("daily_activities");
  click(daily_label);
  const Widget flowers = window->task_views.at("daily_activities_send_flowers");
  EXPECT_TRUE(packed(flowers));
  EXPECT_FALSE(packed(window->task_views.at("recruit")));
  EXPECT_EQ(window->current_task_id, "daily_activities");
  EXPECT_EQ(window->task_nav_rows.at("daily_activities").cget("-background").str(),
            theme::ROW_SELECTED);
  EXPECT_EQ(window->task_nav_rows.at("recruit").cget("-background").str(), theme::ROW_DARK);
  const Widget daily_switch = window->task_nav_toggles.at("daily_activities");
  EXPECT_EQ(daily_switch.cget("-background").str(), theme::ROW_SELECTED);
  EXPECT_EQ(items(daily_switch).at(0).fill, "#ffffff");
  EXPECT_EQ(items(window->task_nav_toggles.at("recruit")).at(0).fill, theme::TEXT_MAIN);

  // An id without a view changes nothing, not even the scroll position.
  ws().settings_canvas()->configure({{"-scrollregion", TclObj::list({0, 0, 100, 5000})}});
  ws().settings_canvas()->call("yview", {"moveto", 0.5});
  ws()._show_task("no_such_task");
  EXPECT_EQ(window->current_task_id, "daily_activities");
  EXPECT_TRUE(packed(flowers));
  EXPECT_DOUBLE_EQ(ws().settings_canvas()->call("yview").elements().at(0).to_double(), 0.5);
  // The task already shown still scrolls back to the top.
  ws()._show_task("daily_activities");
  EXPECT_DOUBLE_EQ(ws().settings_canvas()->call("yview").elements().at(0).to_double(), 0.0);

  // The Action order's icon: white on the selected row, muted otherwise; both the
  // icon and the label open the view.
  const Widget order_row = window->task_nav_rows.at("order");
  const Widget icon(app(), texts(order_row.winfo("children")).at(0));
  click(icon);
  EXPECT_EQ(window->current_task_id, "order");
  EXPECT_TRUE(packed(window->task_views.at("order")));
  EXPECT_EQ(icon.cget("-background").str(), theme::ROW_SELECTED);
  for (const Item& line : items(icon))
    EXPECT_EQ(line.fill, "#ffffff");
  click(window->task_nav_buttons.at("attack"));
  EXPECT_EQ(window->current_task_id, "attack");
  EXPECT_EQ(icon.cget("-background").str(), theme::ROW_LIGHT);
  const std::vector<Item> lines = items(icon);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[2].coords, (std::vector<std::string>{"20.0", "32.0", "32.0", "32.0"}));
  for (const Item& line : lines)
    EXPECT_EQ(line.fill, theme::TEXT_MUTED);
  click(window->task_nav_buttons.at("order"));
  EXPECT_EQ(window->current_task_id, "order");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, ASwitchIsDrawnFromItsField) {
  build();
  struct Case {
    bool on;
    const char* text;
    const char* track;
    const char* knob_left;
  };
  for (const Case c :
       {Case{true, "On", "#78a18a", "97.0"}, Case{false, "Off", "#969296", "63.0"}}) {
    SCOPED_TRACE(c.text);
    var("attack_enabled").set(TclObj::boolean(c.on));
    ws()._draw_task_nav_toggle("attack");
    const std::vector<Item> drawn = items(window->task_nav_toggles.at("attack"));
    ASSERT_EQ(drawn.size(), 3U);
    EXPECT_EQ(drawn[0].text, c.text);
    EXPECT_EQ(drawn[0].coords, (std::vector<std::string>{"48.0", "25.0"}));
    EXPECT_EQ(drawn[1].coords, (std::vector<std::string>{"62.0", "16.0", "112.0", "34.0"}));
    EXPECT_EQ(drawn[1].fill, c.track);
    EXPECT_EQ(drawn[2].coords.at(0), c.knob_left);
    EXPECT_EQ(drawn[2].fill, "#efedef");
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, ASwitchClickFlipsTheFieldAndTakesTheModuleOverInAStream) {
  build();
  const Widget attack_switch = window->task_nav_toggles.at("attack");
  // Global profile: only the field changes; the view stays.
  click(attack_switch, 80, 25);
  EXPECT_TRUE(truth("attack_enabled"));
  EXPECT_FALSE(custom("attack"));
  EXPECT_EQ(window->current_task_id, "recruit");
  EXPECT_EQ(items(attack_switch).at(0).text, "On");

  // A stream whose module is inherited and shows On: the first click makes the
  // module custom before the field turns Off; the second only flips the field.
  window->set_profile_index(0);
  std::vector<std::string> writes;
  window->module_custom_vars.at("attack")->trace_write([&] { writes.emplace_back("custom"); });
  var("attack_enabled").trace_write([&] { writes.emplace_back("field"); });
  click(attack_switch, 80, 25);
  EXPECT_TRUE(custom("attack"));
  EXPECT_FALSE(truth("attack_enabled"));
  EXPECT_EQ(writes, (std::vector<std::string>{"custom", "field"}));
  click(attack_switch, 80, 25);
  EXPECT_TRUE(custom("attack"));
  EXPECT_TRUE(truth("attack_enabled"));
  EXPECT_EQ(writes, (std::vector<std::string>{"custom", "field", "field"}));

  // A field changed elsewhere without a redraw shows after any switch click.
  var("mail_enabled").set(TclObj::boolean(true));
  EXPECT_EQ(items(window->task_nav_toggles.at("mail")).at(0).text, "Off");
  click(attack_switch, 80, 25);
  EXPECT_EQ(items(window->task_nav_toggles.at("mail")).at(0).text, "On");
  EXPECT_EQ(window->current_task_id, "recruit");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, TheWheelScrollsEachPageInBothForms) {
  build();
  // A view much taller than the page, with the wheel over one of its entries.
  ws()._show_task("attack");
  Widget::create(window->task_views.at("attack"), "frame", {{"-height", 3000}}).pack();
  app().update();
  const Widget canvas = *ws().settings_canvas();
  ASSERT_TRUE(packed(*ws().scrollbar));  // the page does not fit
  ASSERT_TRUE(packed(*ws().sidebar_scrollbar));
  const auto top = [&](const Widget& page) {
    return static_cast<long long>(page.call("canvasy", {0}).to_double());
  };
  const double unit = static_cast<double>(canvas.winfo("height").to_int()) / 10.0;
  const Widget inside = window->field_widgets.at("attack_count").at(0);
  struct Case {
    const char* sequence;
    int delta;
    long long units;  // positive: down
  };
  const Case cases[] = {
      {"<MouseWheel>", -120, 1}, {"<MouseWheel>", -360, 3}, {"<MouseWheel>", 120, -1},
      {"<MouseWheel>", -1, 1},   {"<MouseWheel>", 40, -1},  {"<MouseWheel>", 0, 0},
      {"<Button-5>", 0, 1},      {"<Button-4>", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sequence) + " " + std::to_string(c.delta));
    canvas.call("yview", {"moveto", 0});
    canvas.call("yview", {"scroll", 4, "units"});
    const long long before = top(canvas);
    if (std::string(c.sequence) == "<MouseWheel>") {
      app().call({"event", "generate", inside.path(), c.sequence, "-delta", c.delta, "-x", 5, "-y",
                  5, "-when", "now"});
    } else {
      wheel_button(inside, c.sequence);
    }
    // A unit is a tenth of the visible height; Tk rounds each step to whole pixels.
    EXPECT_NEAR(static_cast<double>(top(canvas) - before), c.units * unit,
                1.0 + static_cast<double>(std::abs(c.units)));
  }

  // The navigation list scrolls under the wheel over any row.
  const Widget nav = *ws().sidebar_canvas;
  nav.call("yview", {"moveto", 0});
  wheel_button(window->task_nav_buttons.at("mail"), "<Button-5>");
  EXPECT_GT(top(nav), 0);

  // 18 rows of 52 pixels and a 2-pixel gap each.
  EXPECT_EQ(ws().sidebar->winfo("reqheight").to_int(), 972);
  screenshot(root(), "scrolled");
  EXPECT_TRUE(background_errors.empty());
}

using ScrollingPageTest = testing::TkTest;

TEST_F(ScrollingPageTest, TheScrollBarShowsOnlyWhileThePageDoesNotFit) {
  const Widget frame = Widget::create(root(), "frame");
  frame.pack();
  const Widget bar = Widget::create(frame, "ttk::scrollbar");
  struct Case {
    const char* first;
    const char* last;
    bool shown;
  };
  for (const Case c :
       {Case{"0.0", "1.0", false}, Case{"0.0", "0.5", true}, Case{"0.0", "0.5", true},
        Case{"0.001", "0.999", false}, Case{"0.0011", "1.0", true}, Case{"0", "0.9989", true},
        Case{"0", "1", false}}) {
    SCOPED_TRACE(std::string(c.first) + " " + c.last);
    _sync_vertical_scrollbar(bar, c.first, c.last);
    EXPECT_EQ(bar.winfo("manager").str() == "pack", c.shown);
    EXPECT_EQ(texts(app().call({"pack", "slaves", frame.path()})).size(), c.shown ? 1U : 0U);
    const std::vector<TclObj> got = bar.call("get").elements();
    EXPECT_DOUBLE_EQ(got.at(0).to_double(), std::stod(c.first));
    EXPECT_DOUBLE_EQ(got.at(1).to_double(), std::stod(c.last));
  }

  // The region never shorter than the canvas; an empty canvas keeps its own.
  const Widget canvas = Widget::create(root(), "canvas", {{"-width", 200}, {"-height", 300}});
  canvas.pack();
  app().update();
  canvas.configure({{"-scrollregion", TclObj::list({1, 2, 3, 4})}});
  _update_canvas_scrollregion(canvas);
  EXPECT_EQ(canvas.cget("-scrollregion").str(), "1 2 3 4");
  canvas.call("create", {"rectangle", 0, 0, 50, 40});
  _update_canvas_scrollregion(canvas);
  const std::vector<std::string> region = texts(canvas.cget("-scrollregion"));
  EXPECT_EQ(region.at(3),
            std::to_string(std::stoi(region.at(1)) + canvas.winfo("height").to_int()));
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::task_workspace_test

namespace zuv::task_workspace_test {
namespace {

// With the real profile editor: a stream inherits every module until its switch
// on a navigation row takes the module over; the Action order follows its switch.
TEST_F(WorkspaceTest, WithProfileEditingAStreamTakesAModuleOverFromItsSwitch) {
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  controller = std::make_shared<MultiEmulatorController>(
      std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
  const std::int64_t stream = controller->add_stream();
  MainWindowServices services_in;
  services_in.controller = controller;
  services_in.dialogs = &dialogs;
  install_profile_editor(services_in.hooks);
  install_task_workspace(services_in.hooks, {});
  window = std::make_unique<Vezer31Window>(app(), std::move(services_in));
  show_and_focus(root());

  // Global settings: no Custom header, everything editable.
  EXPECT_EQ(window->module_custom_headers.at("attack").winfo("manager").str(), "");
  const Widget coordinate = window->field_widgets.at("attack_x").at(0);
  EXPECT_EQ(coordinate.cget("-state").str(), "normal");

  window->_load_profile(stream);
  EXPECT_EQ(window->module_custom_headers.at("attack").winfo("manager").str(), "pack");
  EXPECT_EQ(coordinate.cget("-state").str(), "disabled");
  EXPECT_FALSE(ws()._can_edit_order());
  EXPECT_EQ(ws().task_order_tree->cget("-cursor").str(), "arrow");
  EXPECT_FALSE(window->profile_dirty());

  click(window->task_nav_toggles.at("attack"), 80, 25);
  EXPECT_TRUE(custom("attack"));
  EXPECT_TRUE(truth("attack_enabled"));
  EXPECT_EQ(coordinate.cget("-state").str(), "normal");
  EXPECT_TRUE(window->profile_dirty());
  EXPECT_TRUE(window->profile_edits().fields.contains("attack_enabled"));

  set_custom("action_order", true);
  EXPECT_TRUE(ws()._can_edit_order());
  EXPECT_EQ(ws().task_order_tree->cget("-cursor").str(), "hand2");
  ws()._show_task("order");
  app().update();
  click(ws().task_pin_indicators.at("heal"), 16, 16);
  EXPECT_EQ(window->pinned_task_ids, (std::vector<std::string>{"heal"}));
  EXPECT_TRUE(window->profile_edits().fields.contains("pinned_task_ids"));
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

}  // namespace
}  // namespace zuv::task_workspace_test
