/*
 * Builds the skill trees and keeps the committed levels in `targets`, the spin box texts and the
 * order list in step. `build` checks the catalog, then `_branch` lays out a canvas per branch and
 * `_draw_skill` adds each skill's items to it. A box commit runs `_set`, which turns text into a
 * level for `_apply_target`; the order list reaches `_apply_target` directly through its callback.
 * `load` replaces the levels wholesale, while `read_targets` goes back to the box texts. The
 * callbacks that use the editor hold it weakly, so an owner must keep the shared_ptr.
 */
#include "gui/lord_skills_editor.hpp"

#include <algorithm>
#include <string>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/level_text.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/research_canvas.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_font.hpp"
#include "gui/tk_variable.hpp"

namespace zuv {
using namespace gui_theme;
namespace {

constexpr int kRowPitch = 86;
constexpr int kCanvasHeight = 430;

// Gives the x centre of a column, 187 px from the next. A last digit outside 1-4, or a negative
// position, gives -1, which check_lord_skill_tree turns into an error before anything is drawn.
int column_of(std::int64_t position) {
  switch (position % 10) {
    case 4:
      return 108;
    case 2:
      return 295;
    case 1:
      return 482;
    case 3:
      return 669;
    default:
      return -1;
  }
}

std::string decimal(std::int64_t level) {
  return std::to_string(level);
}

// A skill without an entry counts as level 0.
std::int64_t level_in(const LordSkillLevels& levels, const std::string& key) {
  const std::int64_t* level = levels.find(key);
  return level ? *level : 0;
}

// Map equality regardless of order.
bool same_levels(const LordSkillLevels& a, const LordSkillLevels& b) {
  // With equal sizes and unique keys, finding each entry of `a` in `b` is enough. A stored 0 and a
  // missing key count as different here, unlike in level_in.
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const auto& entry) {
    const std::int64_t* other = b.find(entry.first);
    return other != nullptr && *other == entry.second;
  });
}

}  // namespace

// Integer division drops the tens digit: position 213 gives column 3 and row 2, so the point (669,
// 172).
std::pair<int, int> lord_skill_point(std::int64_t position) {
  return {column_of(position), static_cast<int>(position / 100) * kRowPitch};
}

int lord_skill_tree_offset(int width) noexcept {
  // Half the spare width centres the tree: 1000 px leaves 240 spare and gives a shift of 120.
  const int spare = width - LORD_SKILL_TREE_WIDTH;
  // Floor division: a narrower canvas gives a negative spare, clamped to 0 anyway.
  return spare <= 0 ? 0 : spare / 2;
}

void check_lord_skill_tree(const OrderedMap<std::string, LordSkill>& skills,
                           const OrderedMap<std::int64_t, std::string_view>& branches) {
  for (const auto& [key, skill] : skills) {
    if (skill.position < 0 || column_of(skill.position) < 0) {
      throw ValueError("Lord skill \"" + skill.name + "\" has position " +
                       std::to_string(skill.position) + ", which is in no column.");
    }
    for (const auto& [required, level] : skill.prerequisites) {
      const LordSkill* other = skills.find(required);
      // `_branch` looks up prerequisites among the points of its own branch only, so one from
      // another branch would make its `positions.at` throw.
      if (other == nullptr || other->branch != skill.branch) {
        throw ValueError("Lord skill \"" + skill.name + "\" requires \"" + required +
                         "\", which is not a skill of its branch.");
      }
    }
  }
  for (const auto& [branch, name] : branches) {
    // The explicit `&branch = branch` is there because a lambda cannot capture a structured
    // binding directly before C++20.
    const bool any = std::any_of(
        skills.begin(), skills.end(),
        [&, &branch = branch](const auto& entry) { return entry.second.branch == branch; });
    if (!any) throw ValueError("Lord Skills branch \"" + std::string(name) + "\" has no skills.");
  }
}

std::shared_ptr<LordSkillsEditor> LordSkillsEditor::create(
    Vezer31Window& window, const Widget& parent, const Settings& settings,
    const TargetOrderFactory& make_order_list) {
  // Two steps, because weak_from_this gives an empty pointer until a shared_ptr owns the object;
  // calling `build` from the constructor would leave the callbacks dead.
  auto editor = std::make_shared<LordSkillsEditor>(window);
  editor->build(parent, settings, make_order_list);
  return editor;
}

TkVariable* LordSkillsEditor::variable(const std::string& key) const {
  for (const auto& [name, held] : variables)
    if (name == key) return held.get();
  return nullptr;
}

void LordSkillsEditor::build(const Widget& parent, const Settings& settings,
                             const TargetOrderFactory& make_order_list) {
  // Runs before any widget is made, so a refused catalog leaves no half-built panel behind.
  check_lord_skill_tree(SKILLS(), BRANCHES());
  // Filled before the order list is made, as its get_target callback reads this map. A value
  // json_int64 cannot give as a number becomes 0.
  for (const auto& [key, value] : settings.lord_skill_targets().items())
    targets.insert_or_assign(key, json_int64(value).value_or(0));

  TaskWorkspace& ws = *window.workspace;
  const Widget panel = ws._panel(parent, "Lord Skills");
  Vezer31Window* host = &window;
  json_buttons(
      window._panel_headers.at(panel.path()),
      [host] { ProfileEditor::of(*host)._export_lord_skills_json(); },
      [host] { ProfileEditor::of(*host)._import_lord_skills_json(); });
  const Widget book = Widget::create(panel, "ttk::notebook", {{"-style", "Research.TNotebook"}});
  book.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 8}, {"-pady", 8}});
  notebook = book;
  // Receives the text as it would be after the keystroke. Empty is allowed so that a box can be
  // cleared before a new number is typed; the range is left to the commit.
  const TclObj validator = book.validator([](const CommandArgs& args) {
    return !args.empty() && (args[0].empty() || is_ascii_digits(args[0]));
  });
  // Reset before the branches are built, because `_draw_skill` registers its boxes under this same
  // field name.
  window.field_widgets["lord_skill_targets"] = {};
  for (const auto& [branch, name] : BRANCHES())
    _branch(book, branch, name, validator);

  TargetOrderSetup setup;
  setup.field = "lord_skill_order";
  for (const auto& [key, skill] : SKILLS()) {
    setup.labels.emplace_back(key,
                              std::string(*BRANCHES().find(skill.branch)) + " / " + skill.name);
    setup.maximums.emplace_back(key, skill.maximum);
  }
  // The editor owns the order list through `priority_`, so a shared_ptr in the list's callbacks
  // would form a cycle and neither would be freed.
  const std::weak_ptr<LordSkillsEditor> weak = weak_from_this();
  setup.get_target = [weak](const std::string& key) -> std::int64_t {
    const auto self = weak.lock();
    return self ? level_in(self->targets, key) : 0;
  };
  setup.set_target = [weak](const std::string& key, std::int64_t level) {
    if (const auto self = weak.lock()) self->_apply_target(key, level);
  };
  for (const Json& key : settings.lord_skill_order())
    if (key.is_string()) setup.order.push_back(key.get<std::string>());
  priority_ = make_order_list(window, parent, std::move(setup));
  // Comes last because it needs the boxes, which start at "0", and the order list to be there.
  load(settings);
}

void LordSkillsEditor::_branch(const Widget& book, std::int64_t branch, std::string_view text,
                               const TclObj& validator) {
  const Widget tab =
      Widget::create(book, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 4}});
  book.call("add", {tab.path(), "-text", text});
  // It takes the focus: its ring shows when it has it.
  const Widget canvas = Widget::create(tab, "canvas",
                                       {{"-background", PANEL_BG},
                                        {"-highlightthickness", 2},
                                        {"-highlightbackground", PANEL_BG},
                                        {"-height", kCanvasHeight},
                                        {"-width", LORD_SKILL_TREE_WIDTH},
                                        {"-takefocus", true}});
  const Widget vertical = Widget::create(
      tab, "ttk::scrollbar",
      {{"-orient", "vertical"}, {"-command", TclObj::list({canvas.path(), "yview"})}});
  const Widget horizontal = Widget::create(
      tab, "ttk::scrollbar",
      {{"-orient", "horizontal"}, {"-command", TclObj::list({canvas.path(), "xview"})}});
  // Set only now because the canvas and the scroll bars name each other by path, and the bars had
  // to be created first.
  canvas.configure({{"-yscrollcommand", TclObj::list({vertical.path(), "set"})},
                    {"-xscrollcommand", TclObj::list({horizontal.path(), "set"})}});
  grid_tree_canvas(tab, canvas, vertical, horizontal);
  // Tk sends wheel events to the widget under the pointer, so each of these is bound to scroll the
  // same canvas; `_draw_skill` does so for the boxes.
  for (const Widget& widget : {tab, canvas, vertical, horizontal}) {
    widget.bind_wheel(
        [canvas](const TkEvent& event) { return _research_canvas_wheel(event, canvas); });
  }
  canvases.insert_or_assign(branch, canvas);
  horizontal_scrollbars.insert_or_assign(branch, horizontal);

  std::vector<std::pair<const std::string*, const LordSkill*>> skills;
  for (const auto& [key, skill] : SKILLS())
    if (skill.branch == branch) skills.emplace_back(&key, &skill);
  std::map<std::string, std::pair<int, int>> positions;
  for (const auto& [key, skill] : skills)
    positions.emplace(*key, lord_skill_point(skill->position));
  // The lines are drawn before any skill: later canvas items lie on top, so the skills' filled
  // rectangles cover the line ends.
  for (const auto& [key, skill] : skills) {
    const auto [x, y] = positions.at(*key);
    for (const auto& [required, level] : skill->prerequisites) {
      const auto [px, py] = positions.at(required);
      canvas.call("create", {"line", px, py, x, y, "-fill", TEXT_MUTED, "-width", 2, "-tags",
                             TclObj::list({"skill-tree"})});
    }
  }
  int lowest = 0;
  for (const auto& [key, skill] : skills) {
    const auto [x, y] = positions.at(*key);
    _draw_skill(canvas, *key, *skill, x, y, validator);
    lowest = std::max(lowest, y);
  }
  // Leaves room for the box below the lowest point: a last row of 5 gives y 430 and a height of
  // 478.
  const int tree_height = lowest + 48;
  // The shift already applied, shared by successive calls of the handler. The canvas "move" is
  // relative, so only the difference is passed: going from 1000 to 900 px wide changes the shift
  // from 120 to 70 and moves the tree by -50.
  auto offset = std::make_shared<int>(0);
  canvas.bind("<Configure>", [canvas, horizontal, tree_height, offset](const TkEvent& event) {
    const int next = lord_skill_tree_offset(event.width);
    canvas.call("move", {"skill-tree", next - *offset, 0});
    *offset = next;
    // The region never gets narrower than the tree, so a small canvas scrolls sideways instead of
    // cutting off columns. The scroll bar is synchronised afterwards, against the new region.
    canvas.configure(
        {{"-scrollregion",
          TclObj::list({0, 0, std::max(LORD_SKILL_TREE_WIDTH, event.width), tree_height})}});
    _sync_research_horizontal_scrollbar(canvas, horizontal);
  });
}

void LordSkillsEditor::_draw_skill(const Widget& canvas, const std::string& key,
                                   const LordSkill& skill, int x, int y, const TclObj& validator) {
  auto text = std::make_shared<TkVariable>(window.app, TclObj("0"));
  variables.emplace_back(key, text);
  const std::weak_ptr<LordSkillsEditor> weak = weak_from_this();
  // The -from and -to limits bound the arrows, not typing: a number that is too large can be
  // entered and is refused on commit by `_apply_target`.
  const Widget box = Widget::create(canvas, "ttk::spinbox",
                                    {{"-from", 0},
                                     {"-to", skill.maximum},
                                     {"-width", 5},
                                     {"-style", "Research.TSpinbox"},
                                     {"-textvariable", *text},
                                     {"-validate", "key"},
                                     {"-validatecommand", TclObj::list({validator, "%P"})}});
  // A commit from a box or an editor that is already gone (teardown) does nothing.
  const auto commit = [weak, key, box] {
    const auto self = weak.lock();
    if (self && box.exists()) self->_set(key);
  };
  box.configure({{"-command", commit}});
  box.bind("<FocusIn>", [box](const TkEvent&) {
    if (box.exists()) box.call("selection", {"range", 0, "end"});
  });
  // Unmap covers a box that disappears while holding typed text, for example when scrolled out of
  // view. Several of these events may follow one edit; the repeats end early in `_set`, since the
  // text then equals the stored level.
  for (const char* sequence : {"<FocusOut>", "<Return>", "<Unmap>"})
    box.bind(sequence, [commit](const TkEvent&) { commit(); });
  box.bind_wheel([canvas](const TkEvent& event) { return _research_canvas_wheel(event, canvas); });
  window.register_field_widget("lord_skill_targets", box);
  boxes.insert_or_assign(key, box);

  const int w = static_cast<int>(box.winfo("reqwidth").to_int());
  const int h = static_cast<int>(box.winfo("reqheight").to_int());
  // Centres the box together with 28 px for the "/ maximum" label. With w = 60 and x = 295, left
  // is 251, right is 311 and the label starts at 318.
  const int left = x - (w + 28) / 2;
  const int top = y + 1;
  const int right = left + w;
  const int bottom = top + h;
  const TclObj tags = TclObj::list({"skill-tree"});
  const TclObj font = font_description("Segoe UI", 9);
  // Created first so that it lies under the name and the label but over the prerequisite lines. At
  // 172 px wide it leaves 15 px to the next column. Each item needs the "skill-tree" tag, or it
  // would stay behind when the tree is recentred.
  canvas.call("create", {"rectangle", x - 86, y - 30, x + 86, bottom + 5, "-fill", PANEL_BG,
                         "-outline", "", "-tags", tags});
  canvas.call("create", {"text", x, y - 12, "-text", skill.name, "-fill", TEXT_MUTED, "-font", font,
                         "-tags", tags});
  canvas.call("create",
              {"window", left, top, "-window", box.path(), "-anchor", "nw", "-tags", tags});
  canvas.call("create",
              {"text", right + 7, (top + bottom) / 2, "-text", "/ " + decimal(skill.maximum),
               "-anchor", "w", "-fill", TEXT_MUTED, "-font", font, "-tags", tags});
}

// Compares text rather than numbers, so "007" over a stored 7 goes on to `_apply_target`, which
// rewrites it as "7" without marking the profile changed.
void LordSkillsEditor::_set(const std::string& key) {
  TkVariable* box = variable(key);
  if (box == nullptr) return;
  const std::string text = box->text();
  const std::int64_t previous = level_in(targets, key);
  if (text == decimal(previous)) return;
  try {
    // Keystrokes let only ASCII digits through; a program's other text is refused.
    if (!text.empty() && !is_ascii_digits(text))
      throw ValueError(SKILLS().find(key)->name + " target must be a whole number.");
    // An empty box means no change: applying the previous level puts its number back. An overlong
    // number reads as INT64_MAX and fails the range check.
    _apply_target(key, text.empty() ? previous : level_value(text));
  } catch (const ValueError& error) {
    // `targets` is untouched when `_apply_target` refuses, so the previous level is still the
    // right one to show.
    box->set(TclObj(decimal(previous)));
    window.status_var.set(TclObj(std::string(error.what())));
  }
}

// Everything that can refuse the level comes before the first change, so a ValueError leaves box,
// `targets` and order list as they were.
void LordSkillsEditor::_apply_target(const std::string& key, std::int64_t level) {
  const LordSkill* skill = SKILLS().find(key);
  if (skill == nullptr) throw KeyError("'" + key + "'");
  if (level < 0 || level > skill->maximum)
    throw ValueError(skill->name + " target must be 0.." + decimal(skill->maximum));
  // The catalog judges the complete set, so the new level is put into a copy of all current
  // targets and checked together with them.
  Json copy = Json::object();
  for (const auto& [name, value] : targets)
    copy[name] = value;
  copy[key] = level;
  LordSkillLevels candidate = lord_skills().validate_targets(copy);
  TkVariable* box = variable(key);
  // Done even when the level is unchanged, to tidy blank or zero-padded text, and to update the
  // box when the order list made the change.
  if (box != nullptr) box->set_text(decimal(level));
  if (!same_levels(candidate, targets)) {
    // Replaced before refresh_target, because the order list reads levels back through get_target.
    // The hook runs only for a real difference.
    targets = std::move(candidate);
    if (priority_) priority_->refresh_target(key);
    if (window.hooks._mark_profile_dirty)
      window.hooks._mark_profile_dirty(window, std::string("lord_skill_targets"));
  }
}

Json LordSkillsEditor::read_targets() const {
  Json levels = Json::object();
  // Reads the boxes, not `targets`, so text typed but not yet committed counts. Unlike in `_set`,
  // an empty box is an error here.
  for (const auto& [key, box] : variables) {
    const std::string text = box->text();
    if (!is_ascii_digits(text)) {
      throw ValueError("The Lord Skills target of " + SKILLS().find(key)->name +
                       " is not a whole number.");
    }
    levels[key] = level_value(text);
  }
  Json result = Json::object();
  for (const auto& [key, level] : lord_skills().validate_targets(levels))
    result[key] = level;
  return result;
}

// Bypasses `_apply_target`: the levels are taken without the catalog's check and the profile is
// not marked changed. `targets` is replaced first, since the boxes and the order list take their
// levels from it; skills missing from the settings show 0.
void LordSkillsEditor::load(const Settings& settings) {
  LordSkillLevels loaded;
  for (const auto& [key, value] : settings.lord_skill_targets().items())
    loaded.insert_or_assign(key, json_int64(value).value_or(0));
  targets = std::move(loaded);
  for (const auto& [key, box] : variables)
    box->set(TclObj(decimal(level_in(targets, key))));
  std::vector<std::string> order;
  for (const Json& key : settings.lord_skill_order())
    if (key.is_string()) order.push_back(key.get<std::string>());
  if (priority_) priority_->load(order, std::nullopt);
}

void _build_lord_skills(Vezer31Window& window, const Widget& parent,
                        const TargetOrderFactory& make_order_list) {
  window.workspace->_register_task_enabled("lord_skills_enabled",
                                           window.saved.lord_skills_enabled());
  // Hands over the shared_ptr that keeps the editor alive; with only weak references in the
  // callbacks, box edits would otherwise do nothing.
  ProfileEditor::of(window).set_lord_skills_editor(
      LordSkillsEditor::create(window, parent, window.saved, make_order_list));
}

void install_lord_skills_editor(TaskWorkspaceNeighbours& neighbours,
                                TargetOrderFactory make_order_list) {
  // The factory is moved into the hook, which therefore owns it and can build the view after this
  // function has returned.
  neighbours._build_lord_skills = [make_order_list = std::move(make_order_list)](
                                      Vezer31Window& window, const Widget& parent) {
    _build_lord_skills(window, parent, make_order_list);
  };
}

}  // namespace zuv
