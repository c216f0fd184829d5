// The task workspace of the main window: the navigation list of the tasks with
// their drawn On/Off switches beside a scrolling settings area that shows one
// task's view at a time; the setting rows every settings form is made of; the rule
// that enables each field in the profile shown; and the Action order editor.
//
// One TaskWorkspace serves one main window, held in the window's `workspace`. Its
// widgets and variables live in the window's attributes (task_views, task_nav_*,
// vars, field_vars, field_widgets, module_custom_*, _panel_rows, _row_styles,
// task_order, pinned_task_ids ...); what the window has no attribute for lives
// here. Profile editing is reached through the window's hooks, the panel builders
// and the composite editors of other components through TaskWorkspaceNeighbours.
// Tk thread only; nothing here is locked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "gui/gui_tables.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"
#include "settings/settings_fields.hpp"

namespace zuv {

class TkVariable;
class TreeRowDrag;
class Vezer31Window;
struct MainWindowHooks;

// What the field enable state asks of the editors that the panels register with the
// profile editor (ProfileEditor's research_order_editor, lord_skills_editor's
// priority() and the Change Lord Name table): a registered editor implements these
// beside its profile-editing interface.
class ChangeLordNameEditorView {
 public:
  virtual ~ChangeLordNameEditorView() = default;
  // Enables the table and its buttons by `_field_state("change_lord_name_entries")`.
  virtual void sync_controls() = 0;
};

class PriorityOrderEditorView {
 public:
  virtual ~PriorityOrderEditorView() = default;
  // Not editable also cancels a drag in progress.
  virtual void sync_editable(bool editable) = 0;
};

// Getters of shared tables handed to the panel builders: each returns the table
// itself, not a copy.
using TextTableGetter = std::function<const TextTable&()>;
using TextListGetter = std::function<std::span<const std::string_view>()>;
using ColourGetter = std::function<std::string_view()>;

// The operations of other components that the workspace calls. An empty member is a
// placeholder, whose behaviour each comment gives.
struct TaskWorkspaceNeighbours {
  using PanelBuilder = std::function<void(Vezer31Window&, const Widget& parent)>;

  // The task settings panels. Placeholder of a builder whose task has an enable
  // field: registers that field (`_register_task_enabled`) with its saved value;
  // of any other builder: nothing.
  std::function<void(Vezer31Window&, const Widget&, TextTableGetter troop_labels)> _build_recruit;
  PanelBuilder _build_collect;
  PanelBuilder _build_hunt;
  PanelBuilder _build_march_settings;
  PanelBuilder _build_heal;
  PanelBuilder _build_research;
  PanelBuilder _build_lord_skills;
  PanelBuilder _build_active_skills;
  PanelBuilder _build_construction;
  PanelBuilder _build_gather;
  std::function<void(Vezer31Window&, const Widget&, TextListGetter resource_types,
                     ColourGetter row_dark, ColourGetter row_light, TextTableGetter labels)>
      _build_resources;
  std::function<void(Vezer31Window&, const Widget&, ColourGetter row_dark, ColourGetter row_light)>
      _build_alliance_gather;
  PanelBuilder _build_alliance;
  PanelBuilder _build_star_ruins;
  std::function<void(Vezer31Window&, const Widget&, TextListGetter send_flowers_tops,
                     TextListGetter resource_sale_resources)>
      _build_daily_activities;
  PanelBuilder _build_mail;
  PanelBuilder _build_city_shield;

  // The Change Lord Name table, built in `panel` from `entries`; the profile editor
  // gets it too when it is its kind of view. Placeholder: none.
  std::function<std::shared_ptr<ChangeLordNameEditorView>(Vezer31Window&, const Widget& panel,
                                                          const Json& entries)>
      make_change_lord_name_editor;
  // The research panel's control sync. Placeholder: nothing.
  std::function<void(Vezer31Window&)> _sync_research_controls;
};

// Made only through std::make_shared (timers hold it weakly).
class TaskWorkspace : public std::enable_shared_from_this<TaskWorkspace> {
 public:
  TaskWorkspace(Vezer31Window& window, TaskWorkspaceNeighbours neighbours);
  ~TaskWorkspace();
  TaskWorkspace(const TaskWorkspace&) = delete;
  TaskWorkspace& operator=(const TaskWorkspace&) = delete;

  // --- The workspace ---------------------------------------------------------------
  // Builds the whole pane once in `parent`: sidebar and settings canvases, the 18
  // task views (each headed by its module's "Custom settings" switch), the 18
  // navigation rows, the wheel bindings; then shows `current_task_id`. Catches
  // nothing: a builder's error ends the build.
  void _build_task_workspace(const Widget& parent);

  // --- Navigation ------------------------------------------------------------------
  // Shows a navigation id's view ("daily_activities" shows the flowers view),
  // records it, scrolls to the top and recolours every row. An id without a view is
  // ignored.
  void _show_task(const std::string& task_id);
  // Redraws the 17 switches from their enable fields.
  void _update_task_nav();
  // Redraws one switch; an id without a switch is ignored.
  void _draw_task_nav_toggle(const std::string& task_id);
  // Flips the task's enable field, first making its module custom in a stream
  // profile; redraws the switches. Always Flow::stop.
  Flow _toggle_task_nav(const std::string& task_id);

  // --- Scrolling -------------------------------------------------------------------
  // Wheel scrolling of the settings page. Always Flow::stop.
  Flow _scroll_settings(const TkEvent& event);

  // --- Setting rows ----------------------------------------------------------------
  // A titled panel (40 px header with an info icon) packed into `parent`; rows go
  // below the header.
  Widget _panel(const Widget& parent, std::string_view title);
  // A settings row: the n-th row of a container is "Odd" for odd n (from 1); the
  // label column is max(250, int(W x label_fraction)) wide, W the settings canvas's
  // width (1000 while it reports 0), then the row's own width at every resize.
  Widget _setting_row(const Widget& parent, std::string_view label, int lead_width = 0,
                      int height = 40, double label_fraction = 0.63);
  // A row with a checkbox for the field `key`.
  void _bool(const Widget& parent, const std::string& key, std::string_view label,
             const Json& default_value);
  // A checkbox for the field `key` in `parent` (registered, not placed).
  Widget _checkbox(const Widget& parent, const std::string& key, const Json& default_value,
                   std::string_view kind);
  // A row with the whole-number entry of `key`, optionally preceded by the checkbox
  // of a boolean field (name, initial value). Raises KeyError for a path without
  // numeric limits.
  void _entry(const Widget& parent, const std::string& key, std::string_view label,
              const Json& default_value, int width = 8);
  // `toggle`: the name and initial value of the boolean field whose checkbox precedes
  // the entry.
  void _entry(const Widget& parent, const std::string& key, std::string_view label,
              const Json& default_value, int width, const std::string& toggle_field,
              const Json& toggle_value);
  // The module's "Custom settings" switch at the top of a task view; off.
  void _add_module_custom_toggle(const std::string& module, const Widget& parent);
  // One cell of a resource table: a checkbox (`boolean`) or a 6-character numeric
  // entry bound to the caller's variable, registered under `path`.
  void _resource_table_cell(const Widget& table, int row, int column, const std::string& path,
                            const std::shared_ptr<TkVariable>& variable, std::string_view kind,
                            bool boolean = false);
  // Draws the system's checkbox on a canvas of `size` pixels, on `background`.
  static void _paint_checkbox(const Widget& canvas, bool checked, std::string_view background,
                              int size = 32);

  // --- Field enable state ----------------------------------------------------------
  // "normal" or "disabled" for a setting path in the profile shown.
  std::string _field_state(const std::string& key) const;
  // Applies the path's state to its widgets and editors; redraws the switches.
  void _sync_field_state(const std::string& key);
  // Keep module enable state on its single left-nav switch: registers a task's
  // enable field, whose only control is the navigation switch.
  void _register_task_enabled(const std::string& key, const Json& default_value);

  // --- Action order ----------------------------------------------------------------
  void _build_task_order(const Widget& parent);
  // Refills the list from `task_order`; selects the row `selected` (clamped) when
  // given. Cancels a drag first.
  void _refresh_task_order(std::optional<int> selected = std::nullopt);
  // Label column width from the tree's width (the event's, or the tree's own).
  void _resize_task_order_columns(std::optional<int> width = std::nullopt);
  void _position_pin_checkboxes();
  Flow _toggle_task_pin_from_indicator(const std::string& task_id);
  void _toggle_task_pin(const std::string& task_id);
  Flow _task_order_drag_start(const TkEvent& event);
  void _task_order_dropped(const std::string& item, int destination);
  bool _can_edit_order() const;
  bool _can_edit_pins() const;
  void _sync_order_controls();

  // --- Builder hooks ---------------------------------------------------------------
  void _build_recruit(const Widget& parent);
  void _build_collect(const Widget& parent);
  void _build_hunt(const Widget& parent);
  void _build_march_settings(const Widget& parent);
  void _build_heal(const Widget& parent);
  void _build_research(const Widget& parent);
  void _build_active_skills(const Widget& parent);
  void _build_construction(const Widget& parent);
  void _build_gather(const Widget& parent);
  void _build_resources(const Widget& parent);
  void _build_alliance_gather(const Widget& parent);
  void _build_star_ruins(const Widget& parent);
  void _build_daily_activities(const Widget& parent);
  void _build_mail(const Widget& parent);

  // ===============================================================================
  // Attributes the window has no slot for.
  // ===============================================================================
  Vezer31Window& window;
  TaskWorkspaceNeighbours neighbours;

  // The scrolling page of the details area (made by the build).
  const std::optional<Widget>& settings_canvas() const noexcept { return settings_canvas_; }
  std::optional<Widget> sidebar_canvas;
  std::optional<Widget> sidebar_scrollbar;
  std::optional<Widget> scrollbar;
  std::optional<Widget> sidebar;
  std::optional<Widget> content;
  std::string sidebar_window;
  std::string settings_window;

  std::shared_ptr<ChangeLordNameEditorView> change_lord_name_editor;

  std::optional<Widget> task_order_tree;
  std::unique_ptr<TreeRowDrag> task_order_drag;
  std::map<std::string, Widget> task_pin_indicators;

 private:
  std::optional<Widget> settings_canvas_;

  // The steps of _build_task_workspace, in the order the pane is laid out.
  void build_sidebar(const Widget& workspace);
  void build_details(const Widget& workspace);
  void build_task_views();
  void build_nav_rows();
  // What a panel builder's placeholder does: registers the task's enable field with
  // its saved value.
  void register_saved_enable(SettingField field);
  void mark_dirty(const std::string& path);
  void entry_row(const Widget& parent, const std::string& key, std::string_view label,
                 const Json& default_value, int width, const std::string* toggle_field,
                 const Json* toggle_value);
  // Runs a panel builder, or its placeholder, which registers `enable_field` (when
  // there is one) with its saved value.
  void build_panel(const TaskWorkspaceNeighbours::PanelBuilder& builder, const Widget& parent,
                   std::optional<SettingField> enable_field);
};

// The module whose "Custom settings" switch heads a task view.
std::string_view task_view_module(std::string_view view_id);

// Installs `_build_task_workspace` into the main window's hooks (it makes the
// window's TaskWorkspace with `neighbours` and builds the pane), and the operations
// profile editing calls: `_field_state`, `_sync_field_state`, `_update_task_nav`,
// `_refresh_task_order` and `_sync_order_controls`.
void install_task_workspace(MainWindowHooks& hooks, TaskWorkspaceNeighbours neighbours);

}  // namespace zuv
