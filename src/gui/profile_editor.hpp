// The profile editor of the main window: which profile the task workspace shows
// (Global settings or one stream), filling the form from the store, the Custom
// switches of the settings modules, the unsaved-edit marks and baselines, reading
// the form back into a validated record, saving it (refused over a change made
// elsewhere), resetting stream overrides, following castle renames, the City
// Shield castle list and the exchange of single modules with JSON files.
//
// One editor per window, kept as the window's `profile_editor`; its actions reach
// the window through install_profile_editor's hooks. The panels register the
// editors and variables they build in its public members. GUI thread only; the
// only lock it takes is the settings store's, never the controller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "settings/settings_record.hpp"

namespace zuv {

class ResearchPanel;
class Settings;
class TkVariable;

// A priority-order editor (research order, lord-skill order).
class PriorityOrderView {
 public:
  virtual ~PriorityOrderView() = default;
  // Replaces the rows by `order`, selecting `selected` when given.
  virtual void load(const std::vector<std::string>& order,
                    const std::optional<std::string>& selected) = 0;
  // The keys of the rows in the order shown.
  virtual std::vector<std::string> order() const = 0;
};

// The Lord Skills editor.
class LordSkillsView {
 public:
  virtual ~LordSkillsView() = default;
  // Takes the record's lord_skill_targets and lord_skill_order.
  virtual void load(const Settings& settings) = 0;
  // Skill key -> level, as the catalog's check returns it; ValueError when a
  // level is not a whole number or refused.
  virtual Json read_targets() const = 0;
  virtual PriorityOrderView& priority() = 0;
};

// The Change Lord Name table.
class ChangeLordNameView {
 public:
  virtual ~ChangeLordNameView() = default;
  virtual void load(const Json& entries) = 0;
  // Castle target -> new lord nickname.
  virtual Json entries() const = 0;
};

// The construction plan panel, as the profile editor uses it.
class ConstructionPlanView : public ConstructionEditorView {
 public:
  // Validates and takes the plan, empties castle_updates; ValueError when the
  // plan does not validate.
  virtual void load(const Json& plan) = 0;
  // The working plan, "castles" included.
  virtual Json& plan() = 0;
  // Pending per-castle plans: castle target -> plan, "global" or null (dropped).
  virtual Json& castle_updates() = 0;
  virtual void refresh_profiles() = 0;
  virtual void refresh() = 0;
  virtual void rename_target(const std::string& old_label, const std::string& new_label) = 0;
};

// Key -> variable, in the order the panel registered them.
using NamedVars = std::vector<std::pair<std::string, std::shared_ptr<TkVariable>>>;

class ProfileEditor {
 public:
  explicit ProfileEditor(Vezer31Window& window);

  // The window's editor, made on first use.
  static ProfileEditor& of(Vezer31Window& window);

  // --- What the panels register -------------------------------------------------
  std::shared_ptr<PriorityOrderView> research_order_editor;
  std::shared_ptr<LordSkillsView> lord_skills_editor;
  std::shared_ptr<ChangeLordNameView> change_lord_name_editor;
  NamedVars research_category_enabled_vars;
  NamedVars research_category_priority_vars;
  NamedVars research_target_vars;
  // Working mappings of the research panel.
  Json research_categories_enabled = Json::object();
  Json research_category_priorities = Json::object();
  Json research_target_values = Json::object();
  // The research view's widgets and traces; declared after the variables above so
  // that it goes first and takes its traces off them.
  std::shared_ptr<ResearchPanel> research_panel;
  // The City Shield castle list's companions (the list is the window's
  // shield_castle_tree).
  std::optional<Widget> shield_castle_horizontal_scrollbar;
  std::optional<Widget> shield_castle_hint;
  std::optional<Widget> shield_castle_clear_button;
  std::optional<Widget> shield_castle_row;
  std::optional<Widget> shield_castle_target_frame;
  std::optional<Widget> shield_level_row;

  // How the panels register them (a panel and a test stand-in alike).
  void set_research_order_editor(std::shared_ptr<PriorityOrderView> editor) {
    research_order_editor = std::move(editor);
  }
  void set_lord_skills_editor(std::shared_ptr<LordSkillsView> editor) {
    lord_skills_editor = std::move(editor);
  }
  void set_change_lord_name_editor(std::shared_ptr<ChangeLordNameView> editor) {
    change_lord_name_editor = std::move(editor);
  }
  // One research category's switch and priority variables, in the panel's order.
  void add_research_category_switch(const std::string& category,
                                    std::shared_ptr<TkVariable> variable) {
    research_category_enabled_vars.emplace_back(category, std::move(variable));
  }
  void add_research_category_priority(const std::string& category,
                                      std::shared_ptr<TkVariable> variable) {
    research_category_priority_vars.emplace_back(category, std::move(variable));
  }
  // Takes a record's three research mappings as the working ones (a load, a
  // build of the research view).
  void load_research_values(const Settings& settings);
  // The City Shield castle list (the window's `shield_castle_tree`) and its
  // companions, as the City Shield panel builds them.
  struct ShieldCastleList {
    Widget tree;
    std::optional<Widget> horizontal_scrollbar;
    std::optional<Widget> clear_button;
    std::optional<Widget> row;
    std::optional<Widget> hint;
    std::optional<Widget> target_frame;
  };
  void set_shield_castle_list(const ShieldCastleList& list);

  // --- Scopes, switching and loading ----------------------------------------------
  std::string _profile_label(std::optional<std::int64_t> index);
  // The selector's handler: saves the profile shown, then loads the one chosen;
  // false when a refused save kept the user where they were ("break").
  bool _profile_changed();
  // Fills the form with scope `index` and leaves it clean. Fetches everything
  // from the store before the first control is written; the loading flag is
  // lowered on every way out. Raises the store's errors.
  void _load_profile(std::optional<std::int64_t> index);
  void _update_reset_label();

  // --- Module values and Custom switches --------------------------------------
  void _module_custom_changed(const std::string& module);
  Settings _inherited_module_settings(const std::string& module);
  void _apply_module_values(const std::string& module, const Settings& settings);
  void _sync_module_controls(const std::string& module);
  void _update_save_button_label();

  // --- Dirty tracking and baselines --------------------------------------------
  // Write traces on every registered variable and Custom switch.
  void _bind_profile_dirty_tracking();
  void _mark_profile_dirty(const std::optional<std::string>& field = std::nullopt);
  void _capture_profile_baseline(const Settings& settings, const std::set<std::string>& overridden,
                                 const std::optional<std::set<std::string>>& paths = std::nullopt);

  // --- Conflicts, Heal, reading and saving --------------------------------------
  std::vector<std::string> _profile_conflicts(const Settings& settings);
  void _bind_heal_dependencies();
  void _heal_dependency_changed(const std::string& source);
  // The whole form as a validated record; ValueError (a field's conversion, a
  // rule), KeyError (a troop label outside the table). Changes nothing.
  Settings _read_settings();
  bool _save_profile(bool show_error = true, bool refresh_views = true);
  bool _save_global(bool show_error = true);
  void save_global_settings();
  void _reset_selected_overrides();
  void _castle_renamed(const std::string& old_label, const std::string& new_label);

  // --- City Shield castle selection ----------------------------------------------
  std::vector<std::string> _selected_shield_castles();
  void _set_shield_castle_selection(const std::vector<std::string>& targets);
  void _shield_castle_selection_changed();
  void _clear_shield_castle_selection();
  void _shield_castle_xscroll(const std::string& first, const std::string& last);
  void _refresh_shield_castles(const std::optional<std::vector<std::string>>& preserve = {});
  // The choice as last shown or remembered (kept through a failed accounts read).
  const std::vector<std::string>& shield_castle_selection() const noexcept {
    return shield_castle_selection_;
  }

  // --- Per-module JSON files -------------------------------------------------------
  struct ExportOptions {
    std::optional<Widget> parent;
    std::optional<std::string> file_scope;
  };
  struct ImportOptions {
    std::optional<Widget> parent;
    std::optional<std::string> scope;
    std::optional<bool> dirty;
    std::function<void()> refresh;
  };
  void _export_profile_json(const std::string& label, const std::string& slug,
                            const std::function<std::string()>& serialize,
                            const ExportOptions& options = {});
  void _import_profile_json(const std::string& label,
                            const std::function<Json(const std::string& text)>& parse,
                            const std::function<void(const Json& imported)>& apply,
                            const ImportOptions& options = {});
  void _apply_module_json_settings(const std::string& module, const Json& imported);

  void _export_college_json();
  void _import_college_json();
  Settings _college_settings_for_json();
  void _apply_college_settings(const Json& imported);
  void _export_lord_skills_json();
  void _import_lord_skills_json();
  void _export_change_lord_name_json();
  void _import_change_lord_name_json();
  void _export_construction_json();
  void _import_construction_json();
  Settings _construction_settings_for_json();
  void _apply_construction_settings(const Json& imported);

  // --- Neighbours, through the window's hooks ------------------------------------
  std::string _field_state(const std::string& path);
  void _sync_field_state(const std::string& path);
  ConstructionPlanView* construction();

 private:
  void _apply_profile(std::optional<std::int64_t> index, const Settings& settings,
                      const std::set<std::string>& overridden,
                      const std::set<std::string>& custom_modules);
  void write_field(TkVariable& variable, const std::string& path, const Json& value);
  std::vector<std::string> field_var_paths() const;
  std::set<std::string> custom_switches_on() const;
  Settings stored_profile();
  // After a save of the profile `index` (none: global) that `dirty_paths` changed:
  // the new baselines, the saved record, clean dirty marks and `message` shown.
  void adopt_saved(std::optional<std::int64_t> index, const std::set<std::string>& dirty_paths,
                   const std::string& message);

  Vezer31Window& w_;
  // The record the form was last filled from.
  std::optional<Settings> shown_;
  // The last list of Custom switches' write traces is kept for the window's life.
  bool tracking_bound_ = false;
  std::vector<std::string> shield_castle_selection_;
  // Set while the list is redrawn: its selection events are not the user's.
  bool refreshing_shield_castles_ = false;
};

// Installs the profile editor's actions into the hook table: the layout step's
// dirty tracking, Heal dependencies and load, the profile selector, Save, Reset,
// the castle rename follow-up and the actions other windows call.
void install_profile_editor(MainWindowHooks& hooks);

// Shows the Save As dialog and writes `content` unchanged as UTF-8 to the chosen
// file through a durable replacement, so a failed write leaves the old file whole.
// False when cancelled or failed (the failure shown in a box titled
// `error_title`); true when written, also when only the folder's sync after it failed
// (a box titled `error_title` says so).
bool save_json_file(Dialogs& dialogs, const Widget& parent, const std::string& default_name,
                    const std::string& content, const std::string& error_title = "Export JSON");

}  // namespace zuv
