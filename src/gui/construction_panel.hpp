// The construction plan panel of the Construction task view: edits the profile's
// `construction_plan` for all castles of the profile or for one castle of the
// stream's queue, as adaptive goals (a fixed table with level and priority) or as
// an ordered builder list; goal cells are edited in place, On boxes are drawn over
// the rows and builder goals are reordered by dragging.
//
// The panel works on its own copy of the plan (`plan`); per-castle changes wait in
// `castle_updates` until the host saves the stream. Every edit goes through
// `edit_plan` after `editable` allowed it and ends with `changed`, which marks the
// profile dirty and redraws the whole panel from the plan: the tables are never
// patched in place. Goal rows are identified by their position in their list,
// written in decimal.
//
// Tk thread only; nothing here is locked. `refresh_profiles` reads the accounts
// file on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gui/profile_editor.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class Vezer31Window;

// The component's Construction JSON reader: parse_construction_settings_json of
// the text, unchanged; raises its ConstructionConfigError.
Json construction_settings_from_json(std::string_view raw_text);

class ConstructionPanel final : public ConstructionPlanView {
 public:
  // Builds the panel in `parent` (the Construction task view) and loads the host's
  // saved plan. Needs the window's task workspace (its setting rows). Raises what
  // the catalog, the host's rows, the plan's validation and Tk raise; before the
  // error leaves, everything built so far is destroyed and every control it
  // registered with the host is unregistered again.
  ConstructionPanel(Vezer31Window& window, const Widget& parent);
  ~ConstructionPanel() override;
  ConstructionPanel(const ConstructionPanel&) = delete;
  ConstructionPanel& operator=(const ConstructionPanel&) = delete;

  // --- Plan state, scopes and resolution --------------------------------------
  // Takes a new plan for the profile the host shows: validated and normalised
  // first, then swapped in whole; empties castle_updates; a different profile
  // resets the scope to all castles. Raises ValueError for a plan that does not
  // validate, leaving the panel as it was.
  void load(const Json& plan) override;
  Json& plan() override { return plan_; }
  Json& castle_updates() override { return castle_updates_; }
  // `plan` itself for the global profile, else the stored global plan (no copy).
  Json& global_plan();
  // The plan the scope shows (no copy).
  Json& current();
  // The plan an edit in the scope changes; a castle without an own plan first gets
  // a copy of what it showed.
  Json& edit_plan();
  // Rebuilds the "Apply to:" choices; a castle scope whose castle left the queue
  // becomes all castles, and the panel is redrawn then.
  void refresh_profiles() override;
  void change_scope();
  // none: the castle inherits the profile's plan; "global": it follows the global
  // plan. Nothing in the all-castles scope.
  void inherit_castle(const std::optional<std::string>& source);
  void mode_changed();
  void reserve_changed();
  // Records a change (castle update, dirty marking) and redraws.
  void changed();
  bool editable();
  // Follows a castle's new nickname: entries matched by name identity move to `new_label`.
  void rename_target(const std::string& old_label, const std::string& new_label) override;
  // Redraws every control from the state; closes a cell editor and cancels a drag.
  void refresh() override;
  // Cancels a drag in progress.
  void close() override;

  // --- Goal tables and builder goal edits -------------------------------------
  std::string building_label(const Json& goal) const;
  void refresh_adaptive();
  void refresh_builder(const Json& resolved);
  std::optional<std::size_t> selected_index();
  void selected();
  // A builder goal from the builder editor; KeyError for a building that is no
  // choice, ValueError for a target that is no whole number or is refused.
  Json goal(const std::string& key = "");
  void add();
  void update();
  void remove();

  // --- In-place cell editing --------------------------------------------------
  void adaptive_edit_cell(const TkEvent& event);
  void edit_cell(const TkEvent& event);
  void _edit_goal_cell(const Widget& table, const std::string& row, const Json& goal,
                       const std::string& field, std::int64_t highest, const std::string& column);

  // --- Drawn On boxes ---------------------------------------------------------
  void add_checkbox(const Widget& table, std::size_t index, const Json& goal,
                    const std::string& mode);
  void clear_checkboxes(const Widget& table);
  void paint_checkbox(const Widget& table, const std::string& index);
  // Places every box over its row's On cell; a row not shown (scrolled away, or
  // out of the table during a drag) hides its box.
  void position_checkboxes(const Widget& table);
  void _tree_yview(const Widget& table, const Widget& scrollbar, const std::string& first,
                   const std::string& last);
  Flow toggle_row_checkbox(const std::string& mode, std::size_t index);

  // --- Builder goal drag ------------------------------------------------------
  void _goal_drag_start(const TkEvent& event);
  void _goal_drag_motion(const TkEvent& event);
  void _goal_drag_end(const TkEvent& event);
  void _begin_goal_drag(const TkEvent& event);
  void _move_goal_placeholder(int pointer_y);
  void _clear_goal_drag();
  void _cancel_goal_drag();

  // ===========================================================================
  // State.
  // ===========================================================================
  Vezer31Window& window;
  std::string scope;
  std::optional<std::int64_t> profile_index;
  bool loading = false;
  Json global_base = Json::object();
  // "Apply to:" label -> scope value, in order.
  std::vector<std::pair<std::string, std::string>> profiles;
  std::map<std::int64_t, std::int64_t> limits;
  // Building label -> {"gid", "instance"}, in order: the goal editor's buildings.
  const std::vector<std::pair<std::string, Json>>& building_choices() const noexcept {
    return choices_;
  }
  // Makes the goal editor's buildings those of `goals` (adaptive goals of a plan:
  // "gid" and "instance" each), labelled with the current instance limits. The
  // build gives it the default plan's adaptive goals.
  void set_building_goals(const Json& goals);
  // The open cell editor's cancel (none before the first editor).
  std::function<void()> _cancel_cell;

  std::optional<std::string> _goal_drag_pending;
  std::optional<std::size_t> _goal_drag_index;
  std::pair<int, int> _goal_drag_origin{0, 0};
  bool _goal_dragging = false;
  std::optional<Widget> _goal_drag_window;
  const std::string _goal_placeholder_id = "__construction_goal_placeholder__";

  // One drawn box of a row: the canvas lent to it, the goal's switch and where the
  // click goes.
  struct Box {
    std::string key;
    Widget canvas;
    std::size_t slot = 0;
    bool enabled = false;
    std::string mode;
    std::size_t index = 0;
  };
  // A table's canvases are kept and lent to the rows of each refill: a refill
  // creates a canvas only for a row beyond any earlier refill's, so Tk's interned
  // names and the commands stay as they are across refills.
  struct Slot {
    Widget canvas;
    std::string painted;  // "" until painted: background and state last drawn
    std::string placed;   // "" while unplaced, else "x,y"
  };
  struct BoxRegistry {
    std::vector<Box> boxes;
    std::unordered_map<std::string, std::size_t> by_key;
    std::unordered_map<std::string, std::size_t> by_path;  // canvas path -> box
    std::vector<Slot> slots;
  };
  // Table path -> its boxes.
  std::map<std::string, BoxRegistry> checkbox_canvases;

  // Widgets and variables (made by the constructor).
  std::optional<Widget> panel;
  std::optional<Widget> import_json_button;
  std::optional<Widget> export_json_button;
  std::unique_ptr<TkVariable> scope_var;
  std::unique_ptr<TkVariable> mode_var;
  std::unique_ptr<TkVariable> reserve_var;
  std::unique_ptr<TkVariable> building_var;
  std::unique_ptr<TkVariable> target_var;
  std::unique_ptr<TkVariable> enabled_var;
  std::optional<Widget> scope_combo;
  std::optional<Widget> castle_controls;
  std::optional<Widget> emulator_plan_button;
  std::optional<Widget> global_plan_button;
  std::optional<Widget> mode_buttons[2];
  std::optional<Widget> reserve_slot;  // holds reserve_button while shown
  std::optional<Widget> reserve_button;
  std::optional<Widget> plan_source;
  // Holds adaptive_frame and builder_frame, one of them shown.
  std::optional<Widget> table_area;
  std::optional<Widget> adaptive_frame;
  std::optional<Widget> adaptive_tree;
  std::optional<Widget> adaptive_scrollbar;
  std::optional<Widget> builder_frame;
  std::optional<Widget> tree;
  std::optional<Widget> builder_scrollbar;
  std::optional<Widget> building_combo;
  std::optional<Widget> target_spinbox;
  std::optional<Widget> enabled_check;
  std::optional<Widget> add_button;
  std::optional<Widget> update_button;
  std::optional<Widget> remove_button;

  // The controls registered under "construction_plan" (the host's own list).
  std::vector<Widget>& widgets();

 private:
  // Wraps a callback so that it does nothing once the panel is gone.
  template <class F>
  auto live(F f) {
    return [alive = std::weak_ptr<int>(alive_), f = std::move(f)](auto&&... args) {
      using Result = decltype(f(std::forward<decltype(args)>(args)...));
      if (alive.expired()) {
        if constexpr (std::is_same_v<Result, Flow>)
          return Flow::proceed;
        else
          return Result();
      }
      return f(std::forward<decltype(args)>(args)...);
    };
  }
  // The wheel over a goal table, a scrollbar or a box scrolls the table only.
  static Flow scroll_table(const TkEvent& event, const Widget& table);
  void build(const Widget& parent);
  // The steps of build, in the order the panel is laid out; each raises what Tk
  // and the host's rows raise.
  void read_building_choices();
  void remember_registrations();
  void make_variables();
  void build_titled_panel(const Widget& parent);
  void build_setting_rows();
  void build_scope_bar(const Widget& content);
  void build_mode_row(const Widget& content);
  void build_table_area(const Widget& content);
  // The scrollbar scrolls the goal table and follows its view (_tree_yview).
  void link_scrollbar(const Widget& table, const Widget& bar);
  void build_adaptive_table();
  void build_builder_table();
  void build_goal_editor();
  void build_goal_buttons();
  void bind_table_wheels();
  // The binding tag the table's boxes share, and its bindings (made once).
  static std::string box_tag(const Widget& table);
  void bind_box_tag(const Widget& table);
  // Takes the canvases that the last refill lent to no row off the table.
  void hide_unlent_boxes(const Widget& table);
  void roll_back() noexcept;
  // `refresh_profiles`; true when it reset the scope.
  bool rebuild_profiles();
  Json* castle_entry();
  void show_error(const std::string& message);
  void schedule_positioning(const Widget& table);
  // Gives the table area the size of the larger of the two table areas, and the
  // Reserve RSS slot the button's size.
  void keep_mode_area_sizes();
  Widget table_for(const std::string& mode) const;
  std::optional<std::int64_t> highest_target(const Json& goal) const;

  std::vector<std::pair<std::string, Json>> choices_;
  Json plan_ = Json::object();
  Json castle_updates_ = Json::object();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // The states refresh gave the registered controls, and the table area shown.
  std::map<std::string, std::string> applied_states_;
  std::string shown_mode_;
  std::pair<long long, long long> table_area_size_{0, 0};
  std::pair<long long, long long> reserve_slot_size_{0, 0};
  // Tables whose box placement waits for the next idle moment.
  std::set<std::string> positioning_pending_;
  // What the host registries held before the build, restored on a failed build.
  struct Registered;
  std::unique_ptr<Registered> registered_;
};

// The Construction task view's factory (a ConstructionPanelFactory of
// gui/task_panels.hpp): a new, loaded panel in `parent`. Raises as the constructor.
std::shared_ptr<ConstructionPlanView> make_construction_panel(Vezer31Window& window,
                                                              const Widget& parent);

}  // namespace zuv
