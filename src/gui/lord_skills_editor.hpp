// The Lord Skills task view: one canvas per skill branch with the skills at their
// game-client places, prerequisite lines, a level spin box per skill, and the
// lord-skill priority order below. Every target change goes through
// `_apply_target`, which checks the whole target set with the catalog first.
//
// Held by the window's profile editor as `lord_skills_editor`. Tk thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogs/lord_skills.hpp"
#include "gui/target_order_list.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class TkVariable;

// The tree is designed for this width: the canvas's request, the least width of
// the scroll region and the width the centring is computed against.
inline constexpr int LORD_SKILL_TREE_WIDTH = 760;

// A skill's layout point from its catalog position: the last digit picks the
// column (4, 2, 1, 3 from left to right), the hundreds upward the row of 86 px.
std::pair<int, int> lord_skill_point(std::int64_t position);
// Horizontal shift of a branch's tree in a canvas `width` pixels wide.
int lord_skill_tree_offset(int width) noexcept;
// Refuses a catalog the canvases cannot draw: a position whose last digit is not
// 1-4, a prerequisite naming no skill or a skill of another branch, a branch
// without skills. ValueError naming the skill or branch.
void check_lord_skill_tree(const OrderedMap<std::string, LordSkill>& skills,
                           const OrderedMap<std::int64_t, std::string_view>& branches);

class LordSkillsEditor : public LordSkillsView,
                         public std::enable_shared_from_this<LordSkillsEditor> {
 public:
  // Builds the "Lord Skills" panel and the priority panel in `parent`, then loads
  // `settings`. Raises the catalog check's ValueError and what Tk raises.
  static std::shared_ptr<LordSkillsEditor> create(Vezer31Window& window, const Widget& parent,
                                                  const Settings& settings,
                                                  const TargetOrderFactory& make_order_list);

  // --- LordSkillsView ---------------------------------------------------------------
  void load(const Settings& settings) override;
  // The box texts, checked by the catalog: levels of 1 or more, in box order.
  // ValueError (a sentence naming the skill) for a box that holds no number, and
  // the catalog's refusals.
  Json read_targets() const override;
  PriorityOrderView& priority() override { return *priority_; }

  // Commits the box of `key`: applies its level, or puts the stored level back and
  // shows the refusal on the status line.
  void _set(const std::string& key);
  // Sets a skill's level (also the order list's set-target); ValueError with nothing
  // changed: the range sentence or the catalog's refusal.
  void _apply_target(const std::string& key, std::int64_t level);

  Vezer31Window& window;
  LordSkillLevels targets;
  // Skill key -> its box's variable, in box order.
  std::vector<std::pair<std::string, std::shared_ptr<TkVariable>>> variables;
  std::shared_ptr<TargetOrderList> priority_;

  // Branch id -> its canvas; for the view's own use and tests.
  std::map<std::int64_t, Widget> canvases;
  std::map<std::int64_t, Widget> horizontal_scrollbars;
  std::map<std::string, Widget> boxes;
  std::optional<Widget> notebook;

  explicit LordSkillsEditor(Vezer31Window& host) : window(host) {}

 private:
  void build(const Widget& parent, const Settings& settings,
             const TargetOrderFactory& make_order_list);
  void _branch(const Widget& notebook, std::int64_t branch, std::string_view text,
               const TclObj& validator);
  void _draw_skill(const Widget& canvas, const std::string& key, const LordSkill& skill, int x,
                   int y, const TclObj& validator);
  TkVariable* variable(const std::string& key) const;
};

// The view's builder: registers "lord_skills_enabled" and makes the editor.
void _build_lord_skills(Vezer31Window& window, const Widget& parent,
                        const TargetOrderFactory& make_order_list);

void install_lord_skills_editor(TaskWorkspaceNeighbours& neighbours,
                                TargetOrderFactory make_order_list);

}  // namespace zuv
