/*
 * Fills the settings form from the store for one scope, the global settings or a single stream,
 * and tracks what the user changes in it. Loading fetches the settings first, then writes
 * variables, panels and baselines while the window counts as loading, a state the variable traces
 * check so that a load is not taken for an edit. Outside a load the same traces record dirty
 * fields and modules. A module's Custom switch decides whether a stream can edit that module's
 * fields. The window holds the scope, variables and dirty marks, and reaches these methods through
 * hooks.
 */
#include "gui/profile_editor.hpp"

#include <exception>

#include "core/exceptions.hpp"
#include "gui/gui_tables.hpp"
#include "gui/profile_values.hpp"
#include "gui/tk_variable.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

// A switch or check box: the settings field's value is a truth value (a gather
// rule's "enabled" and "specific_only" too).
bool is_boolean_path(const std::string& path) {
  // Paths under "resources." are judged by their suffix alone and never reach the lookup in the
  // default profile below.
  if (path.starts_with("resources.")) {
    return path.ends_with(".enabled") || path.ends_with(".specific_only");
  }
  const Json& defaults = default_profile_map();
  const auto found = defaults.find(path);
  // A path without a default counts as not boolean, so write_field shows its value as text.
  return found != defaults.end() && found->is_boolean();
}

// Anything but an array gives an empty list. Items that are not strings are converted rather than
// dropped, so the count and order stay those of the array.
std::vector<std::string> text_list(const Json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const Json& item : value)
    texts.push_back(item.is_string() ? item.get<std::string>() : json_str(item));
  return texts;
}

}  // namespace

ProfileEditor::ProfileEditor(Vezer31Window& window) : w_(window) {}

// Creates the editor on first use and keeps it in the window, so later calls for the same window
// share its state.
ProfileEditor& ProfileEditor::of(Vezer31Window& window) {
  if (!window.profile_editor) window.profile_editor = std::make_shared<ProfileEditor>(window);
  return *window.profile_editor;
}

// Null when the window has no construction editor or when that editor does not implement the view,
// so callers test the result before using it.
ConstructionPlanView* ProfileEditor::construction() {
  return dynamic_cast<ConstructionPlanView*>(w_.construction_editor.get());
}

std::vector<std::string> ProfileEditor::field_var_paths() const {
  std::vector<std::string> paths;
  paths.reserve(w_.field_vars.size());
  for (const auto& entry : w_.field_vars)
    paths.push_back(entry.first);
  return paths;
}

// Reads the switches as they stand in the form, including changes not saved yet; the store is not
// asked.
std::set<std::string> ProfileEditor::custom_switches_on() const {
  std::set<std::string> on;
  for (const auto& [module, variable] : w_.module_custom_vars) {
    if (variable->get().to_bool()) on.insert(module);
  }
  return on;
}

// --- Neighbours -----------------------------------------------------------------

std::string ProfileEditor::_field_state(const std::string& path) {
  // An installed hook decides alone; the rules below apply only without one.
  if (w_.hooks._field_state) return w_.hooks._field_state(w_, path);
  // These two fields follow the scope instead of a Custom switch, in opposite ways: the name
  // entries are editable only in the global scope, the shield castle only in a stream.
  if (path == "change_lord_name_entries") return w_.profile_index ? "disabled" : "normal";
  if (path == "city_shield_castle") return w_.profile_index ? "normal" : "disabled";
  const auto module = module_for_setting_path(Json(path));
  // Global fields and fields that no module owns are open for editing. In a stream the owning
  // module's Custom switch must be on, and a module without a switch counts as off.
  if (!module || !w_.profile_index) return "normal";
  const auto found = w_.module_custom_vars.find(std::string(*module));
  return found != w_.module_custom_vars.end() && found->second->get().to_bool() ? "normal"
                                                                                : "disabled";
}

void ProfileEditor::_sync_field_state(const std::string& path) {
  if (w_.hooks._sync_field_state) w_.hooks._sync_field_state(w_, path);
}

// --- Scopes, switching and loading ----------------------------------------------

std::string ProfileEditor::_profile_label(std::optional<std::int64_t> index) {
  // An empty index means the global scope. A stream that is not among the choices still gets a
  // caption from the window's worker label.
  if (!index) return Vezer31Window::kGlobalProfile;
  for (const auto& [label, scope] : w_.profile_choices) {
    if (scope == index) return label;
  }
  return w_._worker_label(*index);
}

bool ProfileEditor::_profile_changed() {
  const std::string text = w_.profile_var.text();
  std::optional<std::int64_t> chosen;
  for (const auto& [label, scope] : w_.profile_choices) {
    if (label == text) {
      chosen = scope;
      break;
    }
  }
  // Choosing the scope already shown neither saves nor reloads, so pending edits stay in the form.
  if (chosen == w_.profile_index) return true;
  // The combobox already holds the new text here, so the old scope is remembered to restore its
  // label when the save fails. The form then still matches the label above it.
  const std::optional<std::int64_t> shown = w_.profile_index;
  if (!_save_profile(true, false)) {
    w_.profile_var.set(_profile_label(shown));
    return false;
  }
  _load_profile(chosen);
  return true;
}

// Both callers run this before the research refresh hooks, so the copies held here are already
// those of the new settings when the hooks run.
void ProfileEditor::load_research_values(const Settings& settings) {
  research_categories_enabled = settings.research_categories_enabled();
  research_category_priorities = settings.research_category_priorities();
  research_target_values = settings.research_targets();
}

// The tree goes to the window, where loading sets its select mode; the other widgets stay with the
// editor.
void ProfileEditor::set_shield_castle_list(const ShieldCastleList& list) {
  w_.shield_castle_tree = list.tree;
  shield_castle_horizontal_scrollbar = list.horizontal_scrollbar;
  shield_castle_clear_button = list.clear_button;
  shield_castle_row = list.row;
  shield_castle_hint = list.hint;
  shield_castle_target_frame = list.target_frame;
}

void ProfileEditor::_load_profile(std::optional<std::int64_t> index) {
  // Everything the load shows is fetched first: a store that fails here leaves
  // the form as it was, in one scope.
  std::optional<Settings> settings;
  std::set<std::string> overridden;
  std::set<std::string> custom_modules;
  if (!index) {
    settings = w_.store->global_settings();
  } else {
    settings = w_.store->effective_settings(Json(*index), false);
    overridden = w_.store->overridden_fields(Json(*index));
    custom_modules = w_.store->custom_modules(Json(*index));
  }
  {
    // The guard lives only for this block. While it exists the variable traces return early, so
    // writing the form marks nothing dirty.
    const Vezer31Window::LoadingProfile loading(w_);
    _apply_profile(index, *settings, overridden, custom_modules);
  }
  // The dirty mark has to go before the caption is rebuilt, because the caption ends in " *" while
  // the profile is dirty.
  w_.mark_profile_clean();
  _update_save_button_label();
}

void ProfileEditor::_apply_profile(std::optional<std::int64_t> index, const Settings& settings,
                                   const std::set<std::string>& overridden,
                                   const std::set<std::string>& custom_modules) {
  // The scope is set before anything else because the field states, the baseline and the reset
  // caption below all read it from the window.
  w_.set_profile_index(index);
  shown_ = settings;
  if (w_.shield_castle_tree) {
    w_.shield_castle_tree->configure({{"-selectmode", index ? "extended" : "none"}});
  }
  _refresh_shield_castles();
  // Setting a switch fires its trace, which during a load only syncs the module's controls and
  // returns before it can replace any values.
  for (const auto& [module, variable] : w_.module_custom_vars)
    variable->set(TclObj::boolean(custom_modules.contains(module)));
  for (const auto& [path, variable] : w_.field_vars)
    write_field(*variable, path, _setting_value(settings, path));
  _set_shield_castle_selection(text_list(settings.city_shield_castle()));
  w_.task_order = text_list(settings.task_order());
  w_.pinned_task_ids = text_list(settings.pinned_task_ids());
  load_research_values(settings);
  if (research_order_editor) {
    research_order_editor->load(text_list(settings.research_order()), std::nullopt);
  }
  if (lord_skills_editor) lord_skills_editor->load(settings);
  if (change_lord_name_editor) change_lord_name_editor->load(settings.change_lord_name_entries());
  if (ConstructionPlanView* panel = construction()) panel->load(settings.construction_plan());
  if (w_.hooks._refresh_research_category_enabled) w_.hooks._refresh_research_category_enabled(w_);
  if (w_.hooks._refresh_research_priority) w_.hooks._refresh_research_priority(w_);
  if (w_.hooks._refresh_research_targets) w_.hooks._refresh_research_targets(w_);
  _capture_profile_baseline(settings, overridden);
  if (w_.hooks._refresh_task_order) w_.hooks._refresh_task_order(w_, 0);
  // Field states depend on the scope and on the Custom switches, so they are synced after both
  // have been set.
  for (const SettingsModule& module : MODULE_SETTING_FIELDS)
    _sync_module_controls(std::string(module.name));
  // Synced by name as well, since _field_state decides these two by scope and not through a
  // module.
  _sync_field_state("city_shield_castle");
  _sync_field_state("change_lord_name_entries");
  w_.profile_var.set(_profile_label(index));
  if (w_.hooks._sync_order_controls) w_.hooks._sync_order_controls(w_);
  if (w_.hooks._update_task_nav) w_.hooks._update_task_nav(w_);
  _update_reset_label();
}

// Turns a stored value into what the form variable holds: a boolean for switches, a label for the
// troop type and shield level, and plain text otherwise.
void ProfileEditor::write_field(TkVariable& variable, const std::string& path, const Json& value) {
  if (is_boolean_path(path)) {
    variable.set(TclObj::boolean(json_truth(value)));
    return;
  }
  std::string text = json_str(value);
  if (path == "troop_type" && value.is_string()) {
    // The table's value column is the stored form and its key column the text shown. A value
    // without a row is shown as stored.
    for (const TextPair& row : TROOP_LABELS) {
      if (row.value == text) {
        text = std::string(row.key);
        break;
      }
    }
  } else if (path == "city_shield_level") {
    const auto level = json_int64(value);
    // The level is an index into the labels, so 0 shows the first one. A negative level, or one
    // equal to the table's size, would read outside the table and keeps its plain text instead.
    if (level && *level >= 0 && *level < static_cast<std::int64_t>(SHIELD_LEVEL_LABELS.size())) {
      text = std::string(SHIELD_LEVEL_LABELS[static_cast<std::size_t>(*level)]);
    }
  }
  variable.set(TclObj(text));
}

void ProfileEditor::_update_reset_label() {
  if (!w_.reset_button()) return;
  // Without the hook the selection counts as empty. Three selected rows give "Reset 3 selected to
  // global settings"; no selection gives the stream caption in a stream; one row, or none in the
  // global scope, gives the last caption.
  const std::vector<std::int64_t> selected =
      w_.hooks._selected_indices ? w_.hooks._selected_indices(w_) : std::vector<std::int64_t>{};
  std::string caption;
  if (selected.size() >= 2) {
    caption = "Reset " + std::to_string(selected.size()) + " selected to global settings";
  } else if (selected.empty() && w_.profile_index) {
    caption = "Reset stream to global settings";
  } else {
    caption = "Reset selected to global settings";
  }
  // The same caption again would only size and draw the button again.
  if (w_.reset_button()->cget("-text").str() != caption)
    w_.reset_button()->configure({{"-text", caption}});
}

// --- Module values and Custom switches --------------------------------------------

void ProfileEditor::_module_custom_changed(const std::string& module) {
  // A load sets the switches itself and writes the matching values, so here only the controls need
  // to follow.
  if (w_.loading_profile()) {
    _sync_module_controls(module);
    return;
  }
  w_.add_dirty_module(module);
  w_.mark_profile_dirty();
  const auto variable = w_.module_custom_vars.find(module);
  const bool on = variable != w_.module_custom_vars.end() && variable->second->get().to_bool();
  // Switching Custom off in a stream replaces the module's values on screen with the inherited
  // ones. Switching it on keeps the shown values as the starting point for edits.
  if (w_.profile_index && !on) {
    const Settings inherited = _inherited_module_settings(module);
    // Keeps the field traces from recording each rewritten field as an edit; the module itself was
    // marked dirty above.
    const Vezer31Window::LoadingProfile loading(w_);
    _apply_module_values(module, inherited);
  }
  _sync_module_controls(module);
  _update_save_button_label();
}

// Needs a stream scope, as the index is dereferenced unchecked; the caller tests it. Starts from
// the stream's effective settings and overwrites just this module's fields with the global ones,
// in a local copy that is not written to the store.
Settings ProfileEditor::_inherited_module_settings(const std::string& module) {
  Settings stream = w_.store->effective_settings(Json(*w_.profile_index), false);
  const Settings global = w_.store->global_settings();
  const SettingsModule* found = find_settings_module(module);
  if (found == nullptr) throw KeyError(module);
  for (const std::string_view field : found->fields) {
    if (field == "resources") {
      stream.set_resources(global.resources());
    } else if (field == "construction_plan") {
      // The plan is global except for its castles, which are merged with the stream's entry
      // winning. Global castles {A: 1, B: 2} and stream castles {B: 3} give {A: 1, B: 3}.
      Json plan = global.get(field);
      const Json& own = stream.get(field);
      Json castles = plan.is_object() && plan.contains("castles") && plan["castles"].is_object()
                         ? plan["castles"]
                         : Json::object();
      if (own.is_object() && own.contains("castles") && own["castles"].is_object()) {
        for (const auto& [target, entry] : own["castles"].items())
          castles[target] = entry;
      }
      // A global plan that is not an object is passed on unchanged, and the merged castles are
      // dropped.
      if (plan.is_object()) plan["castles"] = std::move(castles);
      stream.set(field, std::move(plan));
    } else {
      stream.set(field, global.get(field));
    }
  }
  return stream;
}

// Rewrites the form for one module only. It takes no loading guard of its own, so the caller must
// hold one or the writes would count as edits.
void ProfileEditor::_apply_module_values(const std::string& module, const Settings& settings) {
  for (const auto& [path, variable] : w_.field_vars) {
    const auto owner = module_for_setting_path(Json(path));
    if (owner && *owner == module) write_field(*variable, path, _setting_value(settings, path));
  }
  if (module == "research") {
    load_research_values(settings);
    if (w_.hooks._refresh_research_category_enabled)
      w_.hooks._refresh_research_category_enabled(w_);
    if (w_.hooks._refresh_research_priority) w_.hooks._refresh_research_priority(w_);
    if (w_.hooks._refresh_research_targets) w_.hooks._refresh_research_targets(w_);
    if (research_order_editor) {
      research_order_editor->load(text_list(settings.research_order()), std::nullopt);
    }
  } else if (module == "lord_skills") {
    if (lord_skills_editor) lord_skills_editor->load(settings);
  } else if (module == "construction") {
    if (ConstructionPlanView* panel = construction()) {
      // A copy, because the castle edits still waiting in the panel must outlive the load that
      // follows. They are put back and then replayed on the newly loaded plan.
      const Json pending = panel->castle_updates();
      panel->load(settings.construction_plan());
      panel->castle_updates() = pending;
      Json& plan = panel->plan();
      // The loop below erases and assigns by key, which needs an object here.
      if (!plan.contains("castles") || !plan["castles"].is_object())
        plan["castles"] = Json::object();
      Json& castles = plan["castles"];
      for (const auto& [target, update] : pending.items()) {
        // A null update stands for a removed castle. Pending {A: null, B: x} erases A from the
        // plan and sets B to x, whether or not B was there.
        if (update.is_null()) {
          castles.erase(target);
        } else {
          castles[target] = update;
        }
      }
      // The plan was changed directly after the load, so the panel has to be redrawn to show the
      // replayed edits.
      panel->refresh_profiles();
      panel->refresh();
    }
  } else if (module == "action_order") {
    w_.task_order = text_list(settings.task_order());
    w_.pinned_task_ids = text_list(settings.pinned_task_ids());
    if (w_.hooks._refresh_task_order) w_.hooks._refresh_task_order(w_, 0);
    if (w_.hooks._update_task_nav) w_.hooks._update_task_nav(w_);
    if (w_.hooks._sync_order_controls) w_.hooks._sync_order_controls(w_);
  }
}

// Walks both the module's settings fields and the form's variables, because a variable may hold a
// longer path, such as one below "resources.", than the field name in the module table.
void ProfileEditor::_sync_module_controls(const std::string& module) {
  if (const SettingsModule* found = find_settings_module(module)) {
    for (const std::string_view field : found->fields)
      _sync_field_state(std::string(field));
  }
  for (const auto& entry : w_.field_vars) {
    const auto owner = module_for_setting_path(Json(entry.first));
    if (owner && *owner == module) _sync_field_state(entry.first);
  }
  if (module == "action_order" && w_.hooks._sync_order_controls) w_.hooks._sync_order_controls(w_);
  const auto header = w_.module_custom_headers.find(module);
  if (header == w_.module_custom_headers.end()) return;
  const Widget& row = header->second;
  // Global settings have no Custom switch to offer, so the header row leaves the layout. Tk
  // ignores the call when the row is not packed.
  if (!w_.profile_index) {
    w_.app.call({"pack", "forget", row.path()});
    return;
  }
  // A non-empty manager means the row is already in the layout, and it keeps its place.
  if (!row.winfo("manager").str().empty()) return;
  const std::string parent = row.winfo("parent").str();
  std::optional<std::string> before;
  for (const TclObj& child : w_.app.call({"winfo", "children", parent}).elements()) {
    const std::string path = child.str();
    if (path == row.path()) continue;
    // The -before option needs a sibling that pack already manages, so children that are hidden or
    // under another manager are skipped. With none found the row is packed without it.
    if (w_.app.call({"winfo", "manager", path}).str() == "pack") {
      before = path;
      break;
    }
  }
  if (before) {
    row.pack({{"-fill", "x"}, {"-pady", "0 2"}, {"-before", *before}});
  } else {
    row.pack({{"-fill", "x"}, {"-pady", "0 2"}});
  }
}

void ProfileEditor::_update_save_button_label() {
  if (!w_.save_button()) return;
  std::string caption = w_.profile_index ? "Save stream settings" : "Save global settings";
  if (w_.profile_dirty()) caption += " *";
  w_.save_button()->configure({{"-text", caption}});
}

// --- Dirty tracking and baselines --------------------------------------------------

void ProfileEditor::_bind_profile_dirty_tracking() {
  // Covers the variables present at this call; one added to the maps later gets no trace from
  // here. Each closure holds its own copy of the path or module name.
  for (const auto& [path, variable] : w_.field_vars) {
    variable->trace_write([this, path = path] { _mark_profile_dirty(path); });
  }
  for (const auto& [module, variable] : w_.module_custom_vars) {
    variable->trace_write([this, module = module] { _module_custom_changed(module); });
  }
  tracking_bound_ = true;
}

void ProfileEditor::_mark_profile_dirty(const std::optional<std::string>& field) {
  if (w_.loading_profile()) return;
  // Without a field the profile becomes dirty but no field or module is recorded. A field that
  // belongs to a module marks that module, and the scoped mark is considered only when no module
  // owns it.
  if (field) {
    w_.add_dirty_field(*field);
    if (const auto module = module_for_setting_path(Json(*field))) {
      w_.add_dirty_module(*module);
    } else if (is_scoped_setting(*field)) {
      w_.add_dirty_scoped_field(*field);
    }
  }
  w_.mark_profile_dirty();
  _update_save_button_label();
}

void ProfileEditor::_capture_profile_baseline(const Settings& settings,
                                              const std::set<std::string>& overridden,
                                              const std::optional<std::set<std::string>>& paths) {
  ProfileBaselines baselines;
  // Only the values are carried over from the old baselines; the rest starts fresh before the
  // capture fills it.
  baselines.values = w_.profile_baselines().values;
  // Read from the store and not from the switches, so a Custom switch changed but not saved does
  // not enter the baseline.
  const std::set<std::string> custom = w_.profile_index
                                           ? w_.store->custom_modules(Json(*w_.profile_index))
                                           : std::set<std::string>{};
  capture_profile_baseline(baselines, settings, overridden, custom, paths,
                           baseline_path_list(field_var_paths()));
  w_.set_profile_baselines(std::move(baselines));
}

// --- Heal dependencies ---------------------------------------------------------------

void ProfileEditor::_bind_heal_dependencies() {
  for (const char* source : {"heal_enabled", "sanctuary_enabled"}) {
    const auto found = w_.vars.find(source);
    // A form without this variable simply gets no trace for it.
    if (found == w_.vars.end()) continue;
    found->second->trace_write(
        [this, source = std::string(source)] { _heal_dependency_changed(source); });
  }
}

// Keeps the rule that sanctuary cannot be on while heal is off, and lets the box just changed win.
// Turning sanctuary on turns heal on; turning heal off turns sanctuary off. Each set fires this
// handler again for the other box, but by then the pair agrees, so neither branch matches and the
// recursion ends.
void ProfileEditor::_heal_dependency_changed(const std::string& source) {
  if (w_.loading_profile()) return;
  TkVariable& heal = *w_.vars.at("heal_enabled");
  TkVariable& sanctuary = *w_.vars.at("sanctuary_enabled");
  // In a stream, heal's Custom switch goes on before the paired value changes. Its trace then runs
  // with the switch on and so does not put inherited values back. A switch already on is left
  // alone to avoid another trace.
  const auto make_heal_custom = [this] {
    if (!w_.profile_index) return;
    const auto found = w_.module_custom_vars.find("heal");
    if (found != w_.module_custom_vars.end() && !found->second->get().to_bool()) {
      found->second->set(TclObj::boolean(true));
    }
  };
  if (source == "sanctuary_enabled" && sanctuary.get().to_bool() && !heal.get().to_bool()) {
    make_heal_custom();
    heal.set(TclObj::boolean(true));
  } else if (source == "heal_enabled" && !heal.get().to_bool() && sanctuary.get().to_bool()) {
    make_heal_custom();
    sanctuary.set(TclObj::boolean(false));
  }
  if (w_.hooks._update_task_nav) w_.hooks._update_task_nav(w_);
}

// --- Installation ----------------------------------------------------------------------

void install_profile_editor(MainWindowHooks& hooks) {
  // Captures nothing, so each hook can copy it. The editor is looked up when a hook runs, not when
  // it is installed, which lets one table serve any window passed in.
  const auto editor = [](Vezer31Window& window) -> ProfileEditor& {
    return ProfileEditor::of(window);
  };
  hooks._bind_profile_dirty_tracking = [editor](Vezer31Window& w) {
    editor(w)._bind_profile_dirty_tracking();
  };
  hooks._bind_heal_dependencies = [editor](Vezer31Window& w) {
    editor(w)._bind_heal_dependencies();
  };
  hooks._load_profile = [editor](Vezer31Window& w, std::optional<std::int64_t> index) {
    editor(w)._load_profile(index);
  };
  // The result is dropped: a refused switch has already put the old label back.
  hooks._profile_changed = [editor](Vezer31Window& w) { editor(w)._profile_changed(); };
  hooks.save_global_settings = [editor](Vezer31Window& w) { editor(w).save_global_settings(); };
  hooks._reset_selected_overrides = [editor](Vezer31Window& w) {
    editor(w)._reset_selected_overrides();
  };
  // The castle's number is ignored; the rename works from the old and new labels.
  hooks._castle_renamed = [editor](Vezer31Window& w, std::int64_t, const std::string& old_label,
                                   const std::string& new_label) {
    editor(w)._castle_renamed(old_label, new_label);
  };
  hooks._mark_profile_dirty = [editor](Vezer31Window& w, const std::optional<std::string>& field) {
    editor(w)._mark_profile_dirty(field);
  };
  hooks._save_global = [editor](Vezer31Window& w, bool show_error) {
    return editor(w)._save_global(show_error);
  };
  hooks._save_profile = [editor](Vezer31Window& w, bool show_error, bool refresh_views) {
    return editor(w)._save_profile(show_error, refresh_views);
  };
  hooks._update_reset_label = [editor](Vezer31Window& w) { editor(w)._update_reset_label(); };
  hooks._refresh_shield_castles = [editor](Vezer31Window& w,
                                           const std::optional<std::vector<std::string>>& keep) {
    editor(w)._refresh_shield_castles(keep);
  };
}

}  // namespace zuv
