// The Lord Skills view: skill places and the catalog checks, the branch canvases
// with their centring on resize, the level boxes and their one target path, reading
// and loading the targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/lord_skills.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/lord_skills_editor.hpp"
#include "gui/task_workspace.hpp"
#include "settings/settings_record.hpp"
#include "tree_editor_fixture.hpp"

namespace zuv::lord_skills_editor_test {
namespace {

using testing::RecordingOrderList;
using testing::TreeEditorTest;

TEST(LordSkillTree, PlacesOffsetsAndTheCatalogsItCanDraw) {
  // The last digit of a position picks the column (1 is x 482, 2 is 295, 3 is 669, 4 is 108) and
  // the hundreds give the row, 86 pixels each. So 303 lands at x 669 and y 3 * 86 = 258. The
  // middle digit moves nothing: 132 sits at the point of column 2 in row 1.
  const struct {
    std::int64_t position;
    int x;
    int y;
  } places[] = {{101, 482, 86}, {204, 108, 172}, {303, 669, 258}, {402, 295, 344}, {132, 295, 86}};
  for (const auto& c : places)
    EXPECT_EQ(lord_skill_point(c.position), std::make_pair(c.x, c.y)) << c.position;

  // The offset is half of what the width has beyond 760, rounded down and never negative: 900
  // gives 70, 762 gives 1, 761 gives 0. A narrow canvas, or a width of 0, leaves the tree at its
  // own places instead of pushing it out on the left.
  const std::pair<int, int> offsets[] = {{700, 0},  {760, 0},    {761, 0}, {762, 1},
                                         {900, 70}, {1000, 120}, {0, 0}};
  for (const auto& [width, offset] : offsets)
    EXPECT_EQ(lord_skill_tree_offset(width), offset) << width;

  // The real catalog has to pass the same check that refuses the made-up ones below, so a skill
  // added later with a column or prerequisite that cannot be drawn fails here.
  EXPECT_NO_THROW(check_lord_skill_tree(SKILLS(), BRANCHES()));
  const OrderedMap<std::int64_t, std::string_view> branches = {{1, "Development"}, {2, "War"}};
  const auto skill = [](const char* name, std::int64_t branch, std::int64_t position,
                        std::vector<std::pair<std::string, std::int64_t>> prerequisites = {}) {
    return LordSkill{name, branch, position, 5, std::move(prerequisites)};
  };
  // Each row breaks one rule and keeps the others. The first three keep a skill in War because an
  // empty branch is refused too, and that refusal would then hide the one under test.
  const struct {
    const char* why;
    OrderedMap<std::string, LordSkill> skills;
    const char* named;
  } refusals[] = {
      {"column digit 5",
       {{"a", skill("Alpha", 1, 105)}, {"b", skill("Beta", 2, 101)}},
       "\"Alpha\""},
      {"unknown prerequisite",
       {{"a", skill("Alpha", 1, 101, {{"zz", 1}})}, {"b", skill("Beta", 2, 101)}},
       "\"Alpha\""},
      {"prerequisite of another branch",
       {{"a", skill("Alpha", 1, 101)}, {"b", skill("Beta", 2, 101, {{"a", 1}})}},
       "\"Beta\""},
      {"branch without skills", {{"a", skill("Alpha", 1, 101)}}, "\"War\""},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.why);
    try {
      check_lord_skill_tree(c.skills, branches);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
      // The message has to quote the name the user sees, such as "Alpha", and not the catalog key
      // "a".
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
}

class LordSkillsTest : public TreeEditorTest {
 protected:
  // The task page is shown and the event loop run once before a test starts, so the boxes and
  // canvases exist with their real sizes.
  void SetUp() override {
    TreeEditorTest::SetUp();
    open();
    ws()._show_task("lord_skills");
    app().update();
  }
  // The cast is to a reference, so an editor of another type throws std::bad_cast here instead of
  // handing out a null pointer.
  LordSkillsEditor& skills() {
    return dynamic_cast<LordSkillsEditor&>(*editor().lord_skills_editor);
  }
  Widget box(const std::string& key) { return skills().boxes.at(key); }
  std::string text(const std::string& key) { return box(key).call("get").str(); }
  // Types into a box and presses Return, as a user would.
  void commit(const std::string& key, const std::string& typed) {
    const Widget widget = box(key);
    // The tab has to be in front first: widgets on a notebook page that is not selected are
    // unmapped and cannot take the keyboard focus that the Return below needs.
    select_branch(key);
    show_and_focus(widget);
    retype(widget, typed);
    app().call({"event", "generate", widget.path(), "<Return>"});
    app().update();
  }
  void select_branch(const std::string& key) {
    // Branch 1 is the first tab and the other branch the second. The result of find is used
    // unchecked, so the key has to be in the catalog.
    skills().notebook->call("select", {SKILLS().find(key)->branch == 1 ? 0 : 1});
    app().update();
  }
  std::string status() { return window->status_var.text(); }
};

std::vector<int> coords(const Widget& canvas, const TclObj& item) {
  std::vector<int> result;
  // Tk reports canvas coordinates as floating point numbers. They are cut to whole pixels here, so
  // an expected half pixel has to be rounded down as well.
  for (const TclObj& value : canvas.call("coords", {item}).elements())
    result.push_back(static_cast<int>(value.to_double()));
  return result;
}

TEST_F(LordSkillsTest, BranchCanvasesBoxesAndCentringOnResize) {
  EXPECT_TRUE(window->vars.contains("lord_skills_enabled"));
  EXPECT_TRUE(window->field_vars.contains("lord_skills_enabled"));
  const Widget notebook = *skills().notebook;
  std::vector<std::string> tabs;
  for (const TclObj& tab : notebook.call("tabs").elements())
    tabs.push_back(notebook.call("tab", {tab, "-text"}).str());
  EXPECT_EQ(tabs, (std::vector<std::string>{"Development", "War"}));
  // The targets count as one settings field, yet each skill's box is registered under it, so the
  // number of widgets must equal the size of the catalog.
  EXPECT_EQ(window->field_widgets.at("lord_skill_targets").size(), SKILLS().size());
  for (const auto& [key, skill] : SKILLS())
    EXPECT_EQ(text(key), "0") << key;

  const Widget canvas = skills().canvases.at(1);
  const auto items = [&](const char* type) {
    std::vector<TclObj> found;
    // Tk's find returns items from the bottom of the stacking order up, which is the order of
    // drawing unless items are raised. The fixed indexes used below, such as lines[0] and
    // texts[1], rest on that.
    for (const TclObj& item : canvas.call("find", {"withtag", "skill-tree"}).elements())
      if (canvas.call("type", {item}).str() == type) found.push_back(item);
    return found;
  };
  // Three prerequisite pairs in Development; every line ends at its skill's point.
  const std::vector<TclObj> lines = items("line");
  ASSERT_EQ(lines.size(), 3U);
  // Sends the canvas a made-up Configure event with the given width. The layout handler runs as on
  // a real resize, but the window itself keeps its size.
  const auto layout = [&](int width) {
    app().call(
        {"event", "generate", canvas.path(), "<Configure>", "-width", width, "-height", 430});
  };
  layout(760);
  EXPECT_EQ(coords(canvas, lines[0]), (std::vector<int>{482, 86, 295, 172}));

  // The box of the skill at (482, 86), from its spin box's requested size.
  const Widget first = box("1101");
  const int w = static_cast<int>(first.winfo("reqwidth").to_int());
  const int h = static_cast<int>(first.winfo("reqheight").to_int());
  // The spin box and the text beside it are centred as one group that is 28 pixels wider than the
  // box. With w = 40 the group is 68 wide, so the box starts at 482 - 34 = 448 and the text at 448
  // + 40 + 7 = 495.
  const int left = 482 - (w + 28) / 2;
  const int top = 87;
  const std::vector<TclObj> rectangles = items("rectangle");
  const std::vector<TclObj> texts = items("text");
  const std::vector<TclObj> windows = items("window");
  EXPECT_EQ(coords(canvas, rectangles[0]), (std::vector<int>{396, 56, 568, top + h + 5}));
  EXPECT_EQ(coords(canvas, texts[0]), (std::vector<int>{482, 74}));
  EXPECT_EQ(canvas.call("itemcget", {texts[0], "-text"}).str(), "Swift Construction");
  EXPECT_EQ(coords(canvas, windows[0]), (std::vector<int>{left, top}));
  EXPECT_EQ(coords(canvas, texts[1]), (std::vector<int>{left + w + 7, (top + top + h) / 2}));
  EXPECT_EQ(canvas.call("itemcget", {texts[1], "-text"}).str(), "/ 5");

  // Resizes move the whole tree relative to where the last one left it.
  const struct {
    int width;
    int offset;
    // The scroll region never gets narrower than the 760 pixels the tree needs: a canvas of 700
    // still scrolls over 760.
    int region_width;
  } sizes[] = {{900, 70, 900}, {1000, 120, 1000}, {700, 0, 760}, {762, 1, 762}, {760, 0, 760}};
  // The order of the sizes matters. From offset 70 to 120 the items may move by 50 only, and the
  // later rows have to bring them back. A layout that added the full offset each time would stand
  // at 190 after the second row.
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.width);
    layout(c.width);
    EXPECT_EQ(coords(canvas, rectangles[0]).at(0), 396 + c.offset);
    EXPECT_EQ(coords(canvas, lines[0]).at(0), 482 + c.offset);
    EXPECT_EQ(canvas.cget("-scrollregion").str(), "0 0 " + std::to_string(c.region_width) + " 306");
  }

  for (const TclObj& tab : notebook.call("tabs").elements()) {
    notebook.call("select", {tab});
    app().update();
    screenshot(root(), "lord-skills-" + notebook.call("tab", {tab, "-text"}).str());
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(LordSkillsTest, CommitsPassTheRangeAndTheCatalogOrPutTheLevelBack) {
  RecordingOrderList& order = list("lord_skill_order");
  dirty.clear();
  const struct {
    const char* key;
    const char* typed;
    const char* shown;   // the box afterwards
    const char* status;  // the status line afterwards ("": unchanged)
    bool marked;
  } steps[] = {
      {"1201", "12", "0", "Rich Harvest target must be 0..10", false},
      {"1201", "1", "0", "Rich Harvest requires Swift Construction 3 or Keen Scholars 3", false},
      {"1102", "3", "3", "", true},
      {"1201", "007", "7", "", true},
      {"1102", "0", "3", "Rich Harvest requires Swift Construction 3 or Keen Scholars 3", false},
      {"1101", "3", "3", "", true},
      {"1102", "0", "0", "", true},   // the other alternative holds
      {"1201", "", "7", "", false},   // an emptied box: the stored level, no word
      {"1201", "7", "7", "", false},  // the stored level again: nothing
      {"1301", "99999999999999999999999", "0", "Master Builder target must be 0..10", false},
  };
  // The steps build on one another: 1201 can be 7 only because the step before stored 3 for 1102.
  // Then 1102 cannot drop to 0 until 1101 holds 3, since either of the two satisfies 1201.
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " <- " + step.typed);
    // The status line is emptied before each step, so an empty expectation proves that the step
    // wrote nothing, not that an older message was the same.
    window->status_var.set(TclObj(""));
    dirty.clear();
    commit(step.key, step.typed);
    EXPECT_EQ(text(step.key), step.shown);
    EXPECT_EQ(status(), step.status);
    EXPECT_EQ(!dirty.empty(), step.marked);
    if (step.marked) {
      EXPECT_EQ(dirty, std::vector<std::string>{"lord_skill_targets"});
      EXPECT_EQ(order.refreshed.back(), step.key);
    }
  }
  // Skills at level 0 are left out of the result, so 1102, lowered to 0 in the steps, is missing
  // here.
  EXPECT_EQ(skills().read_targets(), Json::parse(R"({"1101": 3, "1201": 7})"));

  // A keystroke other than an ASCII digit is refused.
  box("1301").call("insert", {"end", "-"});
  // Both inserts must leave the old text whole: the box still reads "0" afterwards, with no part
  // of the refused text in it.
  box("1301").call("insert", {"end", "\xd9\xa3"});
  EXPECT_EQ(text("1301"), "0");
  // The focus selects the whole text.
  show_and_focus(box("1201"));
  EXPECT_TRUE(box("1201").call("selection", {"present"}).to_bool());

  // The order list's set-target reaches the box; a refusal changes nothing.
  order.setup.set_target("1101", 5);
  EXPECT_EQ(text("1101"), "5");
  EXPECT_EQ(order.setup.get_target("1101"), 5);
  EXPECT_EQ(order.setup.get_target("2301"), 0);
  EXPECT_THROW(order.setup.set_target("2201", 1), ValueError);
  EXPECT_EQ(text("2201"), "0");
  EXPECT_EQ(order.setup.labels.back().second, "War / Battle Fury");

  // The wheel over a box scrolls its canvas and never steps the level.
  app().call({"event", "generate", box("1201").path(), "<MouseWheel>", "-delta", -120});
  // Tk on X11 can report a wheel turn as a press of button 4 or 5 instead of a MouseWheel event,
  // so both forms are sent.
  app().call({"event", "generate", box("1201").path(), "<Button-5>"});
  app().update();
  EXPECT_EQ(text("1201"), "7");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(LordSkillsTest, ReadingTakesTheBoxesAndLoadingReplacesEverything) {
  EXPECT_EQ(skills().read_targets(), Json::object());
  // A typed, uncommitted level is read as typed; targets keep the old one.
  box("1101").call("insert", {"end", "4"});
  // The insert goes behind the 0 already in the box, which makes "04". Reading turns that into the
  // number 4, while targets stays empty because no Return has committed it.
  EXPECT_EQ(text("1101"), "04");
  EXPECT_EQ(skills().read_targets(), Json::parse(R"({"1101": 4})"));
  EXPECT_EQ(skills().targets.size(), 0U);
  box("1101").call("delete", {0, "end"});
  try {
    (void)skills().read_targets();
    FAIL() << "an empty box was read";
  } catch (const ValueError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The Lord Skills target of Swift Construction is not a whole number.");
  }
  // Levels the catalog refuses.
  box("1201").call("insert", {"end", "2"});
  // The emptied box gets its 0 back first. Otherwise the exception below could come from the empty
  // text and would not show that level 2 for 1201 lacks its prerequisite.
  box("1101").call("insert", {"end", "0"});
  EXPECT_THROW((void)skills().read_targets(), ValueError);

  Settings settings;
  settings.set("lord_skill_targets", Json::parse(R"({"2101": 2, "2201": 4})"));
  settings.set("lord_skill_order", Json::parse(R"(["2201"])"));
  const int loads = list("lord_skill_order").loads;
  dirty.clear();
  // Loading has to overwrite the uncommitted "02" in 1201 as well, reload the order list once, and
  // leave the page unmarked, since values that come from the settings are no edit by the user.
  skills().load(settings);
  EXPECT_EQ(text("2201"), "4");
  EXPECT_EQ(text("1201"), "0");
  EXPECT_EQ(list("lord_skill_order").rows, std::vector<std::string>{"2201"});
  EXPECT_EQ(list("lord_skill_order").loads, loads + 1);
  EXPECT_TRUE(dirty.empty());
  EXPECT_EQ(skills().read_targets(), Json::parse(R"({"2101": 2, "2201": 4})"));

  skills().load(Settings());
  for (const auto& [key, skill] : SKILLS())
    EXPECT_EQ(text(key), "0") << key;
  EXPECT_EQ(skills().targets.size(), 0U);
  EXPECT_TRUE(dirty.empty());
}

TEST_F(LordSkillsTest, ABoxBeingEditedWhenTheWindowGoesDoesNothing) {
  select_branch("1101");
  show_and_focus(box("1101"));
  retype(box("1101"), "3");
  // The window is destroyed while a focused box holds an uncommitted 3. The update that follows
  // delivers what Tk still has queued, and a callback that reached the dead editor would show up
  // in background_errors.
  window.reset();
  app().update();
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::lord_skills_editor_test
