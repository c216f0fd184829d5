// The College / Research view: the tree layout of every category, the technology
// nodes and their one target path, the category switches and priorities, the wheel
// and the horizontal scroll bar of the tree canvases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalogs/research_catalog.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/gui_panels.hpp"
#include "gui/level_text.hpp"
#include "gui/lord_skills_editor.hpp"
#include "gui/research_canvas.hpp"
#include "gui/research_layout.hpp"
#include "gui/research_panel.hpp"
#include "gui/task_workspace.hpp"
#include "tree_editor_fixture.hpp"

namespace zuv::research_editor_test {
namespace {

using testing::TreeEditorTest;

// --- Layout, from the catalog alone -----------------------------------------------

TEST(ResearchLayout, ResourcesMatchTheWorkedExample) {
  // This pins one real category in full, so a change to any vertical gap shows as a wrong y. A
  // node box counts as 78 high: load_boost_i at 138 ends at 216, and the two nodes under it start
  // 34 lower, at 250. Nodes stacked in one branch step by 102, as sickle_ii does from 1124 to
  // 1226.
  const ResearchCategoryLayout layout = research_category_layout("resources");
  const std::vector<ResearchPlace> expected = {
      {"compound_plow_i", 330, 26},    {"circular_saw_i", 770, 26},
      {"load_boost_i", 550, 138},      {"sickle_i", 330, 250},
      {"sharp_axe_i", 770, 250},       {"depot_i", 550, 380},
      {"alloy_drill_i", 550, 510},     {"pickaxe_i", 330, 622},
      {"spelunking_i", 770, 622},      {"load_boost_ii", 550, 752},
      {"blast_furnace_i", 550, 882},   {"minecart_i", 550, 1012},
      {"compound_plow_ii", 330, 1124}, {"sickle_ii", 330, 1226},
      {"circular_saw_ii", 770, 1124},  {"two_man_saw_ii", 770, 1226},
      {"depot_ii", 550, 1356},         {"alloy_drill_ii", 330, 1468},
      {"pickaxe_ii", 330, 1570},       {"blast_furnace_ii", 770, 1468},
      {"minecart_ii", 770, 1570},      {"spelunking_ii", 550, 1566}};
  // The comparison covers order as well as places, and the order is not strictly by y:
  // compound_plow_ii and sickle_ii come before circular_saw_ii, one branch after the other.
  EXPECT_EQ(layout.nodes, expected);
  // The height follows the lowest node, which need not be the last one: minecart_ii at 1570 gives
  // 1570 + 78 + 34 = 1682, while the last entry starts at 1566.
  EXPECT_EQ(layout.content_height, 1682);
  ASSERT_EQ(layout.lines.size(), 21U);
  // A line runs from the bottom centre of the predecessor to the top centre of the dependent. For
  // compound_plow_i at y 26 that is 26 + 78 = 104, down to load_boost_i at 138.
  const int first_lines[5][4] = {{330, 104, 550, 138},
                                 {770, 104, 550, 138},
                                 {550, 216, 330, 250},
                                 {550, 216, 770, 250},
                                 {550, 216, 550, 380}};
  for (int i = 0; i < 5; ++i) {
    const ResearchLine& line = layout.lines[static_cast<std::size_t>(i)];
    EXPECT_EQ((std::vector<int>{line.x1, line.y1, line.x2, line.y2}),
              (std::vector<int>(first_lines[i], first_lines[i] + 4)))
        << i;
  }
}

// The counts and heights are fixed numbers taken from the catalog, so adding or moving a
// technology there means changing this table too.
TEST(ResearchLayout, EveryCategoryHasItsHeightAndOneNodePerTech) {
  const struct {
    const char* category;
    std::size_t nodes;
    int height;
  } cases[] = {{"resources", 22, 1682},
               {"development", 16, 1440},
               {"military", 36, 2828},
               {"city_defense", 14, 1468},
               {"guardian_force", 14, 1468}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    const ResearchCategoryLayout layout = research_category_layout(c.category);
    EXPECT_EQ(layout.nodes.size(), c.nodes);
    EXPECT_EQ(layout.content_height, c.height);
    // A category draws one line per catalog edge, so an edge that is dropped or drawn twice
    // changes the count.
    EXPECT_EQ(layout.lines.size(), category_edges(c.category).size());
  }
  // The four-branch group drops only its inner columns.
  const ResearchCategoryLayout military = research_category_layout("military");
  const std::vector<ResearchPlace> first_group(military.nodes.begin(), military.nodes.begin() + 5);
  // The outer columns at x 100 and 1000 start at 26 + 78 + 34 = 138, while the inner ones at 330
  // and 770 start 98 lower, at 236.
  EXPECT_EQ(first_group, (std::vector<ResearchPlace>{{"draft_i", 550, 26},
                                                     {"horsemanship_i", 100, 138},
                                                     {"sharp_sword_i", 330, 236},
                                                     {"mage_staff_i", 770, 236},
                                                     {"hard_bow_i", 1000, 138}}));
  // The sixth node must clear the lowered inner columns: 236 + 130 = 366, the same step of 130
  // that separates 250 and 380 in the resources tree.
  EXPECT_EQ(military.nodes[5].y, 366);
}

TEST(ResearchLayout, ShapesTheCatalogDoesNotHaveAndTheRefusal) {
  // A single branch goes to the left column at 330, not to the middle at 550.
  EXPECT_EQ(_research_branch_centers(1), std::vector<int>{330});
  EXPECT_EQ(_research_branch_centers(3), (std::vector<int>{250, 550, 850}));
  // An empty list means there are no columns for that count. For zero branches this is no error,
  // as group "n" below is laid out without branches; for five it ends in the refusal at the end of
  // this test.
  EXPECT_TRUE(_research_branch_centers(5).empty());
  EXPECT_TRUE(_research_branch_centers(0).empty());

  // Three branches; centre-after techs without branches start at side_top itself.
  const std::vector<ResearchGroup> groups = {
      {"m", {{"a"}, {"b"}, {"c"}}, {}, {"r"}},
      {"n", {}, {"x", "y"}, {}},
  };
  // The expected places follow from the same gaps. The fourth list of "m" is placed above it, so
  // "r" takes 26 and "m" 138; its branches start at 250, "n" at 250 + 130 = 380, "x" at 380 + 112
  // = 492 and "y" at 492 + 102 = 594.
  const ResearchCategoryLayout layout = research_groups_layout(groups, {{"m", "a"}, {"m", "n"}});
  EXPECT_EQ(layout.nodes, (std::vector<ResearchPlace>{{"r", 330, 26},
                                                      {"m", 550, 138},
                                                      {"a", 250, 250},
                                                      {"b", 550, 250},
                                                      {"c", 850, 250},
                                                      {"n", 550, 380},
                                                      {"x", 550, 492},
                                                      {"y", 550, 594}}));
  EXPECT_EQ(layout.content_height, 594 + 78 + 34);
  // With no nodes at all only the bottom margin of 34 remains.
  EXPECT_EQ(research_groups_layout({}, {}).content_height, 34);

  const std::vector<ResearchGroup> wide = {
      {"wide_main", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, {}, {}}};
  // The exception is caught by hand because its text matters too: it must name the group in
  // quotes, so that a bad catalog entry can be found.
  try {
    research_groups_layout(wide, {});
    FAIL() << "a five-branch group was laid out";
  } catch (const ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("\"wide_main\""), std::string::npos) << error.what();
  }
}

TEST(LevelText, DigitsOfAnyLengthWithoutOverflow) {
  // Valid means that the text may stand in a box while the user types. Empty text therefore
  // passes, or a box could not be cleared. Signs, spaces, a decimal point and bytes outside ASCII
  // are refused, and the size is judged by value, not by length: many zeros before 10 pass against
  // a maximum of 10.
  const struct {
    const char* text;
    bool valid;  // against a maximum of 10
  } cases[] = {{"", true},
               {"0", true},
               {"007", true},
               {"10", true},
               {"11", false},
               {"100", false},
               {"-1", false},
               {"+1", false},
               {" 1", false},
               {"1.0", false},
               {"a", false},
               {"\xef\xbc\x91", false},
               {"\xd9\xa3", false},
               {"\xc2\xb2", false},
               {"000000000000000000000000000010", true},
               {"99999999999999999999999999999", false}};
  for (const auto& c : cases)
    EXPECT_EQ(level_text_valid(c.text, 10), c.valid) << c.text;
  // A number too large for 64 bits stops at the largest value instead of wrapping round, so a
  // later comparison with a maximum still refuses it.
  EXPECT_EQ(level_value("99999999999999999999999999999"), INT64_MAX);
  // Leading zeros do not switch to octal, which would give 34 here.
  EXPECT_EQ(level_value("0042"), 42);
}

// --- The view -----------------------------------------------------------------------

std::vector<int> coords(const Widget& canvas, const std::string& item) {
  // Tk reports canvas coordinates as floating-point text, so they are cut to whole pixels to
  // compare with the integers of the layout. The item may be a tag or an item id.
  std::vector<int> result;
  for (const TclObj& value : canvas.call("coords", {item}).elements())
    result.push_back(static_cast<int>(value.to_double()));
  return result;
}

TEST_F(TreeEditorTest, EveryCategoryCanvasIsDrawnAtTheLayoutsPlacesTwice) {
  open();
  ResearchPanel& panel = *research_panel(*window);
  const Widget notebook = *panel.research_target_notebook;
  std::vector<std::string> tabs;
  for (const TclObj& tab : notebook.call("tabs").elements())
    tabs.push_back(notebook.call("tab", {tab, "-text"}).str());
  EXPECT_EQ(tabs, (std::vector<std::string>{"Resources", "Development", "Military", "City Defense",
                                            "Guardian Force"}));

  // The second run fills the same panel again. It has to replace the first drawing, so the counts
  // inside the loop are the same for both runs.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run == 1) {
      // The old frame is copied before the refill, since the refill replaces the list it comes
      // from. The copy then shows whether the Tk widget itself was destroyed.
      const Widget old_frame = panel.research_target_node_frames.at("resources").front();
      _populate_research_targets(*window);
      EXPECT_FALSE(old_frame.exists());
    }
    for (const auto& [category, canvas] : panel.research_target_canvases) {
      SCOPED_TRACE(category);
      const ResearchCategoryLayout layout = research_category_layout(category);
      EXPECT_EQ(canvas.call("find", {"withtag", "dependency-line"}).elements().size(),
                layout.lines.size());
      // Lines and nodes together account for every item on the canvas, so anything left over from
      // the first run would show here even without a tag.
      EXPECT_EQ(canvas.call("find", {"all"}).elements().size(),
                layout.lines.size() + layout.nodes.size());
      EXPECT_EQ(panel.research_target_node_frames.at(category).size(), layout.nodes.size());
      for (const ResearchPlace& place : layout.nodes) {
        const std::string tag = "tech:" + std::string(place.tech);
        ASSERT_EQ(canvas.call("find", {"withtag", tag}).elements().size(), 1U) << tag;
        // The item is placed by its top left corner while the layout gives the centre: with a
        // width of 182 a node at x 330 starts at 330 - 91 = 239.
        EXPECT_EQ(coords(canvas, tag), (std::vector<int>{place.x - 91, place.y})) << tag;
        EXPECT_EQ(canvas.call("itemcget", {tag, "-width"}).to_int(), 182);
      }
      // Tk returns matching items in stacking order, lowest first. For lines that were not raised
      // or lowered this is the order of creation, which is why index i can be matched with the
      // layout's line i.
      const std::vector<TclObj> lines =
          canvas.call("find", {"withtag", "dependency-line"}).elements();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const ResearchLine& line = layout.lines[i];
        EXPECT_EQ(coords(canvas, lines[i].str()),
                  (std::vector<int>{line.x1, line.y1, line.x2, line.y2}));
        EXPECT_EQ(canvas.call("itemcget", {lines[i], "-fill"}).str(), "#8f805e");
      }
      // The region is 1100 wide for every category, with the middle column at 550. Only the height
      // comes from the layout.
      EXPECT_EQ(canvas.cget("-scrollregion").str(),
                "0 0 1100 " + std::to_string(layout.content_height));
    }
  }
  // One node, one trace per technology: a write runs its handler once.
  EXPECT_EQ(editor().research_target_vars.size(), TECHS().size());
  EXPECT_EQ(panel.research_target_items.size(), TECHS().size());
  // Each technology registers two widgets for the field. If the second run had added to the old
  // list instead of replacing it, the count would be four for each.
  EXPECT_EQ(window->field_widgets.at("research_targets").size(), 2 * TECHS().size());
  dirty.clear();
  editor().research_target_vars.front().second->set(TclObj("1"));
  // The whole list is compared, not just searched: a trace left from the first run would mark the
  // field a second time.
  EXPECT_EQ(dirty, std::vector<std::string>{"research_targets"});

  // Each tab's picture.
  ws()._show_task("research");
  for (const TclObj& tab : notebook.call("tabs").elements()) {
    notebook.call("select", {tab});
    // The newly selected tab is drawn only when events are processed, so the picture has to wait
    // for this.
    app().update();
    screenshot(root(), "research-" + notebook.call("tab", {tab, "-text"}).str());
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeEditorTest, TargetEditsAreSilentWhileTypingAndShownOnCommit) {
  open();
  ws()._show_task("research");
  app().update();
  ResearchPanel& panel = *research_panel(*window);
  // A technology with a minimum on one predecessor that needs nothing itself.
  std::string_view dependent;
  std::string_view predecessor;
  int minimum = 0;
  for (const auto& [tech, minima] : TARGET_PREREQUISITES()) {
    // The predecessor must be free of requirements so that it can be raised from 0 later in the
    // test, and a single minimum leaves no doubt about which one the message names.
    if (minima.size() == 1 && !TARGET_PREREQUISITES().contains(minima.begin()->first)) {
      dependent = tech;
      predecessor = minima.begin()->first;
      minimum = minima.begin()->second;
      break;
    }
  }
  ASSERT_FALSE(dependent.empty());
  const std::string dependent_id(dependent);
  const std::string predecessor_id(predecessor);
  const Widget box = panel.research_target_widgets.at(dependent_id);
  // The variables are held as a sequence of pairs and not as a map, hence the search. An unknown
  // id throws instead of yielding a reference to nothing.
  const auto variable = [&](const std::string& id) -> TkVariable& {
    for (auto& [key, held] : editor().research_target_vars)
      if (key == id) return *held;
    throw KeyError(id);
  };
  // This reads the accepted value, which differs from the text of the box while a refused edit is
  // still standing there.
  const auto stored = [&](const std::string& id) {
    return editor().research_target_values.at(id).get<int>();
  };
  // Return in a box, its node scrolled into view first (only a shown box has focus).
  const auto commit = [&](const Widget& widget) {
    // The widget is traced back to its technology by path, then to its category, and the position
    // of that category's canvas serves as the tab index. This relies on canvases and tabs having
    // the same order.
    for (const auto& [tech, item] : panel.research_target_items) {
      if (panel.research_target_widgets.at(tech).path() != widget.path()) continue;
      for (std::size_t i = 0; i < panel.research_target_canvases.size(); ++i) {
        const auto& [category, canvas] = panel.research_target_canvases[i];
        if (category != item.first) continue;
        panel.research_target_notebook->call("select", {static_cast<int>(i)});
        app().update();
        // An increment of 1 makes a scroll unit one pixel. The scroll below is relative, so the
        // view first returns to the top; a node at y 250 is then scrolled by 240 and stands 10
        // pixels below the upper edge.
        canvas.configure({{"-yscrollincrement", 1}});
        canvas.call("yview", {"moveto", 0});
        const auto bbox = canvas.call("bbox", {"tech:" + tech}).elements();
        canvas.call("yview", {"scroll", bbox.at(1).to_int() - 10, "units"});
      }
    }
    show_and_focus(widget);
    // The key event is generated on the box only after it has the focus, as Tk directs key events
    // to the focus window.
    app().call({"event", "generate", widget.path(), "<Return>"});
    app().update();
  };
  dirty.clear();

  // Refused while typing: nothing stored, nothing said; on commit the box, restored.
  retype(box, "1");
  EXPECT_EQ(variable(dependent_id).text(), "1");
  // The text and the stored value part here: the box shows 1 while the stored target stays 0 until
  // an edit is accepted.
  EXPECT_EQ(stored(dependent_id), 0);
  EXPECT_TRUE(dialogs.asked.empty());
  commit(box);
  // The count is asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(dialogs.asked[0].title, "Research target");
  EXPECT_EQ(dialogs.asked[0].text, std::string(TECHS().find(dependent)->name) +
                                       " requires a target of at least " + std::to_string(minimum) +
                                       " for " + std::string(TECHS().find(predecessor)->name));
  EXPECT_EQ(variable(dependent_id).text(), "0");
  // A refused edit leaves no mark behind: the profile stays unmodified and the order list is not
  // redrawn.
  EXPECT_TRUE(dirty.empty());
  EXPECT_TRUE(list("research_order").refreshed.empty());

  // Accepted at once while typing; leading zeros become the plain number.
  const Widget predecessor_box = panel.research_target_widgets.at(predecessor_id);
  retype(predecessor_box, "0" + std::to_string(minimum));
  EXPECT_EQ(stored(predecessor_id), minimum);
  EXPECT_EQ(variable(predecessor_id).text(), std::to_string(minimum));
  EXPECT_EQ(dirty, std::vector<std::string>{"research_targets"});
  EXPECT_EQ(list("research_order").refreshed, std::vector<std::string>{predecessor_id});
  // The same text that was refused above passes now, because the predecessor has reached its
  // minimum.
  retype(box, "1");
  EXPECT_EQ(stored(dependent_id), 1);

  // Lowering the predecessor now breaks the dependent: silent, then the box on commit.
  dirty.clear();
  retype(predecessor_box, "0");
  EXPECT_EQ(stored(predecessor_id), minimum);
  commit(predecessor_box);
  ASSERT_EQ(dialogs.asked.size(), 2U);
  // Searching backwards from position 0 tests for a prefix. The message starts with the
  // dependent's name although the edited box is the predecessor's.
  EXPECT_EQ(dialogs.asked[1].text.rfind(std::string(TECHS().find(dependent)->name), 0), 0U);
  EXPECT_EQ(variable(predecessor_id).text(), std::to_string(minimum));

  // Keystrokes past the maximum, or not ASCII digits, are refused; the text stays.
  const int maximum = TECHS().find(predecessor)->max_level;
  // The digits are added behind the minimum already in the box. With a minimum of 5 and a maximum
  // of 10, for example, the result would be 5100, so the insertion is refused as a whole.
  predecessor_box.call("insert", {"end", std::to_string(maximum) + "0"});
  predecessor_box.call("insert", {"end", "\xd9\xa3"});
  EXPECT_EQ(variable(predecessor_id).text(), std::to_string(minimum));
  // An emptied box stores nothing and comes back without a word.
  retype(predecessor_box, "");
  commit(predecessor_box);
  EXPECT_EQ(variable(predecessor_id).text(), std::to_string(minimum));
  EXPECT_EQ(dialogs.asked.size(), 2U);
  EXPECT_TRUE(dirty.empty());

  // The order list's set-target reaches the box; the same level changes nothing.
  list("research_order").setup.set_target(predecessor_id, maximum);
  EXPECT_EQ(variable(predecessor_id).text(), std::to_string(maximum));
  EXPECT_EQ(list("research_order").setup.get_target(predecessor_id), maximum);
  dirty.clear();
  // The level equals the stored one, so the call returns without marking the profile.
  _apply_research_target(*window, predecessor_id, maximum);
  EXPECT_TRUE(dirty.empty());
  // A direct call with a level out of range throws, while the same level typed into a box is
  // merely refused.
  EXPECT_THROW(_apply_research_target(*window, predecessor_id, maximum + 1), ValueError);

  // While a profile is loading, a write stores and marks nothing.
  {
    // The guard counts for this block only. Inside it the write still changes the variable, so
    // afterwards the box text and the stored target differ on purpose.
    const Vezer31Window::LoadingProfile loading(*window);
    variable(predecessor_id).set(TclObj("0"));
  }
  EXPECT_EQ(stored(predecessor_id), maximum);
  EXPECT_TRUE(dirty.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeEditorTest, RefreshesBeforeTheViewIsBuiltDoNothing) {
  // This builds the window without opening the research view, so the panel pointer is still null
  // when the refreshes run.
  build();
  _refresh_research_category_enabled(*window);
  _refresh_research_priority(*window);
  _sync_research_controls(*window);
  // The refreshes must not build the view as a side effect either.
  EXPECT_EQ(research_panel(*window), nullptr);
  EXPECT_TRUE(editor().research_category_priority_vars.empty());
}

TEST_F(TreeEditorTest, CategorySwitchesPrioritiesAndRefreshes) {
  open();
  ResearchPanel& panel = *research_panel(*window);
  ASSERT_EQ(panel.research_priority_controls.size(), 5U);
  const Widget priority = panel.research_priority_controls.at(2);  // military
  // The reference is kept across the load further down, so the refresh has to write into this same
  // variable and not put a new one in its place.
  TkVariable& priority_text = *editor().research_category_priority_vars.at(2).second;
  dirty.clear();
  const struct {
    const char* typed;
    const char* shown;
    int stored;
  } cases[] = {{"1", "1", 1},  {"10", "10", 10},  {"100", "", 10},         {"11", "", 10},
               {"-1", "", 10}, {"007", "007", 7}, {"\xef\xbc\x95", "", 7}, {"", "", 7}};
  // The rows depend on their order, since a refused text keeps the number stored by an earlier
  // row: 100, 11 and -1 all leave the 10 from the second row. Refused text leaves the box empty.
  // Unlike a target box, this one keeps leading zeros on show, so 007 stays as typed while 7 is
  // stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    retype(priority, c.typed);
    EXPECT_EQ(priority_text.text(), c.shown);
    EXPECT_EQ(editor().research_category_priorities.at("military").get<int>(), c.stored);
  }
  EXPECT_EQ(dirty.back(), "research_category_priorities");

  TkVariable& switch_var = *editor().research_category_enabled_vars.at(1).second;
  dirty.clear();
  switch_var.set(TclObj::boolean(false));
  EXPECT_FALSE(editor().research_categories_enabled.at("development").get<bool>());
  EXPECT_EQ(dirty, std::vector<std::string>{"research_categories_enabled"});

  // A load replaces the maps, then the refreshes push them into every control.
  Settings loaded = window->saved;
  // The maps are copied and changed outside the editor, so its own state stays as it was until the
  // load.
  Json enabled = editor().research_categories_enabled;
  enabled["development"] = true;
  loaded.set(SettingField::research_categories_enabled, enabled);
  Json priorities = editor().research_category_priorities;
  priorities["military"] = 3;
  loaded.set(SettingField::research_category_priorities, priorities);
  Json targets = editor().research_target_values;
  targets[std::string(TECHS().begin()->first)] = 1;
  loaded.set(SettingField::research_targets, targets);
  // This replaces the values only; the controls keep showing the old ones until the three
  // refreshes below.
  editor().load_research_values(loaded);
  {
    // The refreshes write to traced variables. Without the guard those writes would be taken for
    // edits by the user.
    const Vezer31Window::LoadingProfile loading(*window);
    window->hooks._refresh_research_category_enabled(*window);
    window->hooks._refresh_research_priority(*window);
    window->hooks._refresh_research_targets(*window);
  }
  EXPECT_TRUE(switch_var.get().to_bool());
  EXPECT_EQ(priority_text.text(), "3");
  for (const auto& [id, variable] : editor().research_target_vars)
    if (id == TECHS().begin()->first) {
      EXPECT_EQ(variable->text(), "1");
    }

  // The enable state follows the field.
  window->install_hooks([](MainWindowHooks& hooks) {
    // The hook gives the same answer for every field, so both the priority boxes and the switches
    // must turn disabled at the next sync.
    hooks._field_state = [](Vezer31Window&, const std::string&) { return std::string("disabled"); };
  });
  _sync_research_controls(*window);
  EXPECT_EQ(priority.cget("-state").str(), "disabled");
  EXPECT_EQ(panel.research_category_enabled_controls.front().cget("-state").str(), "disabled");

  // The order list's labels and maximums.
  const auto& setup = list("research_order").setup;
  ASSERT_EQ(setup.labels.size(), TECHS().size());
  // An order list label joins the category title and the technology name, which tells apart
  // entries from different trees.
  EXPECT_EQ(setup.labels.front().second,
            "Resources / " + std::string(TECHS().begin()->second.name));
  EXPECT_EQ(setup.maximums.front().second, TECHS().begin()->second.max_level);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeEditorTest, TheProfileEditorSavesAndLoadsBothEditorsWithTheirOrderLists) {
  // The installer has to be set before the window is built. It puts the real profile editor beside
  // the tree editors, so saving and loading run through both.
  install_hooks = [](MainWindowHooks& hooks, TaskWorkspaceNeighbours& neighbours) {
    install_profile_editor(hooks);
    install_tree_editors(hooks, neighbours);
  };
  build();
  ProfileEditor& profile = editor();
  ASSERT_NE(dynamic_cast<PriorityOrderList*>(profile.research_order_editor.get()), nullptr);
  std::string tech;
  for (const auto& [id, record] : TECHS()) {
    // A technology without requirements can go straight to level 1, with no other target to raise
    // first.
    if (!TARGET_PREREQUISITES().contains(id)) {
      tech = std::string(id);
      break;
    }
  }
  _apply_research_target(*window, tech, 1);
  auto& skills = dynamic_cast<LordSkillsEditor&>(*profile.lord_skills_editor);
  skills._apply_target("1101", 2);
  auto& order = dynamic_cast<PriorityOrderList&>(*profile.research_order_editor);
  order.load({tech}, std::nullopt);
  EXPECT_TRUE(window->profile_dirty());

  const Settings read = profile._read_settings();
  EXPECT_EQ(read.get("research_targets").at(tech), 1);
  // The whole object is compared, so skills without a target must be absent and not stored as 0.
  EXPECT_EQ(read.get("lord_skill_targets"), Json::parse(R"({"1101": 2})"));
  EXPECT_EQ(read.get("research_order"), Json::array({tech}));
  // The load below reads back what this call writes, so the test cannot go on after a failed save.
  ASSERT_TRUE(profile._save_global(false));

  // Edits after the save, then the saved profile shown again.
  _apply_research_target(*window, tech, 0);
  skills._apply_target("1101", 0);
  // An empty profile name selects the global profile, the one saved above. Both targets were set
  // back to 0 before this, so seeing 1 and 2 again proves that the load reached the boxes.
  profile._load_profile(std::nullopt);
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(research_panel(*window)->research_target_widgets.at(tech).call("get").str(), "1");
  EXPECT_EQ(skills.boxes.at("1101").call("get").str(), "2");
  EXPECT_EQ(order.order(), std::vector<std::string>{tech});
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeEditorTest, TheWheelScrollsOnlyTheTreeCanvasInBothForms) {
  open();
  ws()._show_task("research");
  app().update();
  const Widget canvas = research_panel(*window)->research_target_canvases.front().second;
  canvas.configure({{"-yscrollincrement", 10}});
  const Widget page = *ws().settings_canvas();
  // Canvas coordinate of the window's upper edge, which is the scroll offset in pixels.
  const auto top = [](const Widget& widget) {
    return static_cast<int>(widget.call("canvasy", {0}).to_double());
  };
  // A delta of 120 is one unit. Smaller steps count as a whole unit, so 60 scrolls up by one, and
  // 0 does nothing. Buttons 4 and 5 are the wheel as X11 reports it, without a delta.
  const struct {
    const char* sequence;
    int delta;
    int units;  // positive: down
  } cases[] = {{"<MouseWheel>", 120, -1}, {"<MouseWheel>", -120, 1}, {"<MouseWheel>", 240, -2},
               {"<MouseWheel>", -240, 2}, {"<MouseWheel>", 60, -1},  {"<MouseWheel>", -60, 1},
               {"<MouseWheel>", 0, 0},    {"<Button-4>", 0, -1},     {"<Button-5>", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sequence) + " " + std::to_string(c.delta));
    canvas.call("yview", {"moveto", 0});
    // Each case starts five units down, at 50 pixels, which leaves room to scroll up. A delta of
    // 240 then goes from 50 to 30, a change of -2 * 10.
    canvas.call("yview", {"scroll", 5, "units"});
    const int before = top(canvas);
    const int page_before = top(page);
    if (std::string(c.sequence) == "<MouseWheel>") {
      // With "-when now" the event is handled before the call returns, so the offset can be read
      // at once.
      app().call(
          {"event", "generate", canvas.path(), c.sequence, "-delta", c.delta, "-when", "now"});
    } else {
      app().call({"event", "generate", canvas.path(), c.sequence, "-when", "now"});
    }
    EXPECT_EQ(top(canvas) - before, c.units * 10);
    EXPECT_EQ(top(page), page_before);
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeEditorTest, TheHorizontalScrollBarShowsOnlyWhileTheCanvasIsNarrower) {
  open();
  // A separate toplevel with only a canvas and a bar keeps the widths under the test's control.
  const Widget top = Widget::create(root(), "toplevel");
  const Widget canvas = Widget::create(top, "canvas", {{"-width", 200}, {"-height", 100}});
  const Widget bar = Widget::create(top, "ttk::scrollbar", {{"-orient", "horizontal"}});
  canvas.grid({{"-row", 0}, {"-column", 0}});
  // Row 3 is not where grid would put the bar by default, so finding it there again shows that its
  // options were kept.
  bar.grid({{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}});
  canvas.configure({{"-xscrollcommand", TclObj::list({bar.path(), "set"})}});
  // The canvas gets its real width only once it is laid out; before that Tk reports 1 pixel.
  app().update();
  // A widget taken out of the grid has no manager, so the answer is empty while the bar is hidden.
  const auto shown = [&] { return bar.winfo("manager").str() == "grid"; };
  canvas.configure({{"-scrollregion", TclObj::list({0, 0, 200, 100})}});
  _sync_research_horizontal_scrollbar(canvas, bar);
  EXPECT_FALSE(shown());
  canvas.configure({{"-scrollregion", TclObj::list({0, 0, 1000, 100})}});
  _sync_research_horizontal_scrollbar(canvas, bar);
  ASSERT_TRUE(shown());
  // Back at its remembered place.
  const std::vector<TclObj> info = app().call({"grid", "info", bar.path()}).elements();
  std::map<std::string, std::string> options;
  // Tk returns the grid options as one flat list of names and values, hence the step of two.
  for (std::size_t i = 0; i + 1 < info.size(); i += 2)
    options[info[i].str()] = info[i + 1].str();
  EXPECT_EQ(options["-row"], "3");
  EXPECT_EQ(options["-sticky"], "ew");
  // A destroyed canvas leaves the bar as it is.
  canvas.destroy();
  _sync_research_horizontal_scrollbar(canvas, bar);
  EXPECT_TRUE(shown());
}

TEST_F(TreeEditorTest, TracesAndCallbacksOutliveNothing) {
  open();
  ws()._show_task("research");
  app().update();
  ResearchPanel& panel = *research_panel(*window);
  const Widget box = panel.research_target_widgets.begin()->second;
  // The focus is put in the box so that closing the window also produces a focus event while the
  // view is being destroyed.
  box.focus();
  app().update();
  retype(box, "1");
  // The view goes with the window; a variable that outlives it keeps none of its
  // traces. Focus and unmap events of the teardown reach nothing that is gone.
  const auto variable = editor().research_target_vars.front().second;
  window.reset();
  // Events and idle callbacks still queued by the teardown run here. One that reached a destroyed
  // widget would be recorded as a background error.
  app().update();
  dirty.clear();
  // The shared pointer taken above keeps the variable alive, so this write would call a trace that
  // still pointed at the closed window.
  variable->set(TclObj("0"));
  EXPECT_TRUE(dirty.empty());
  EXPECT_TRUE(background_errors.empty());
}

// At the main window's default size a tree is wider than its view and taller than
// the page shows: with the page at its top, the bar that scrolls the tree sideways
// is in view on every tab of both tree editors.
TEST_F(TreeEditorTest, AtTheDefaultSizeTheTreesHorizontalBarIsInView) {
  open();
  app().call({"wm", "geometry", ".", "1180x760+0+0"});
  const Widget page = *ws().settings_canvas();
  const struct {
    const char* task;
    // The widgets are fetched through a function, so they are looked up only after the task has
    // been shown.
    std::function<std::vector<std::pair<Widget, Widget>>()> trees;  // canvas, bar
  } editors[] = {
      {"research",
       [&] {
         std::vector<std::pair<Widget, Widget>> trees;
         ResearchPanel& panel = *research_panel(*window);
         for (const auto& [category, canvas] : panel.research_target_canvases)
           trees.emplace_back(canvas, panel.research_target_horizontal_scrollbars.at(category));
         return trees;
       }},
      {"lord_skills",
       [&] {
         std::vector<std::pair<Widget, Widget>> trees;
         auto& skills = dynamic_cast<LordSkillsEditor&>(*editor().lord_skills_editor);
         for (const auto& [branch, canvas] : skills.canvases)
           trees.emplace_back(canvas, skills.horizontal_scrollbars.at(branch));
         return trees;
       }},
  };
  for (const auto& e : editors) {
    SCOPED_TRACE(e.task);
    ws()._show_task(e.task);
    app().update();
    page.call("yview", {"moveto", 0});
    for (const auto& [canvas, bar] : e.trees()) {
      // The canvas lies in its tab, or in a body inside it.
      Widget tab(app(), canvas.winfo("parent").str());
      // If the grandparent is the notebook, the parent is the tab itself; otherwise the canvas
      // sits in a body and the tab is one level higher.
      if (Widget(app(), tab.winfo("parent").str()).winfo("class").str() != "TNotebook")
        tab = Widget(app(), tab.winfo("parent").str());
      // Widgets on a tab that is not selected are not mapped, so each tab is brought forward
      // before its bar is measured.
      Widget(app(), tab.winfo("parent").str()).call("select", {tab.path()});
      app().update();
      const std::vector<TclObj> view = canvas.call("xview").elements();
      // The second fraction is the right end of the visible part. Below 1.0 some of the tree is
      // cut off, which is what makes the bar necessary.
      ASSERT_LT(view.at(1).to_double(), 1.0) << "the tree fits: nothing to show";
      ASSERT_TRUE(bar.winfo("ismapped").to_bool());
      // Screen coordinates are used because the bar and the page have different parents, so their
      // own positions could not be compared.
      const long long top = bar.winfo("rooty").to_int();
      const long long page_top = page.winfo("rooty").to_int();
      EXPECT_GE(top, page_top);
      // Together with the check above this asks for the whole height of the bar to lie inside the
      // page, not just its upper edge.
      EXPECT_LE(top + bar.winfo("height").to_int(), page_top + page.winfo("height").to_int());
    }
    screenshot(root(), e.task);
  }
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::research_editor_test
