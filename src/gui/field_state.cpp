// Whether a setting may be edited in the profile shown, and applying that to the
// registered controls and the composite editors.
#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_variable.hpp"
#include "settings/settings_paths.hpp"

namespace zuv {

namespace {

constexpr std::string_view kNormal = "normal";
constexpr std::string_view kDisabled = "disabled";

}  // namespace

// Returns the Tk state word for a setting's controls. What counts is whether profile_index holds a
// value, not which one, so index 0 is a profile too. With a profile shown, a setting that belongs
// to a module is editable only while that module's custom variable is true; a setting without a
// module stays editable.
std::string TaskWorkspace::_field_state(const std::string& key) const {
  const bool stream = window.profile_index.has_value();
  if (key == "change_lord_name_entries") return std::string(stream ? kDisabled : kNormal);
  // Blocked only while no profile is shown; with one, this key falls through to the module rule
  // below.
  if (key == "city_shield_castle" && !stream) return std::string(kDisabled);
  const std::optional<std::string_view> module = module_for_setting_path(Json(key));
  if (!module || !stream) return std::string(kNormal);
  const auto custom = window.module_custom_vars.find(std::string(*module));
  // A module with no custom variable counts as not owned, so its settings are disabled in a
  // profile.
  const bool owned = custom != window.module_custom_vars.end() && custom->second->get().to_bool();
  return std::string(owned ? kNormal : kDisabled);
}

// Works out the state once, then hands it to whatever edits the key. The construction plan and the
// shield castle return early, so they skip both the registered widgets and the task navigation
// update at the end.
void TaskWorkspace::_sync_field_state(const std::string& key) {
  const std::string state = _field_state(key);
  const bool editable = state == kNormal;
  if (key == "construction_plan") {
    if (const auto panel =
            std::dynamic_pointer_cast<ConstructionPlanView>(window.construction_editor))
      panel->refresh();
    return;
  }
  if (key == "city_shield_castle") {
    // Selection mode "none" keeps the rows visible but stops clicks from changing which are
    // selected.
    if (window.shield_castle_tree)
      window.shield_castle_tree->configure({{"-selectmode", editable ? "extended" : "none"}});
    const auto& clear = ProfileEditor::of(window).shield_castle_clear_button;
    if (clear) clear->configure({{"-state", state}});
    return;
  }
  if (const auto widgets = window.field_widgets.find(key); widgets != window.field_widgets.end()) {
    for (const Widget& widget : widgets->second) {
      const bool combobox = widget.winfo("class").str() == "TCombobox";
      // An editable combobox gets "readonly", since "normal" would let the user type a value that
      // is not in its list; "disabled" passes through unchanged.
      widget.configure({{"-state", combobox && editable ? std::string("readonly") : state}});
    }
  }
  if (key == "change_lord_name_entries") {
    if (change_lord_name_editor) change_lord_name_editor->sync_controls();
  } else if (key == "research_order") {
    // The cast gives null for an absent editor or one of another type, and the step is then
    // skipped.
    const auto& editor = ProfileEditor::of(window).research_order_editor;
    if (auto* order = dynamic_cast<PriorityOrderEditorView*>(editor.get()))
      order->sync_editable(editable);
  } else if (key == "lord_skill_order") {
    const auto& editor = ProfileEditor::of(window).lord_skills_editor;
    if (auto* order =
            editor ? dynamic_cast<PriorityOrderEditorView*>(&editor->priority()) : nullptr)
      order->sync_editable(editable);
  } else if (key == "research_targets" || key == "research_category_priorities" ||
             key == "research_categories_enabled") {
    if (neighbours._sync_research_controls) neighbours._sync_research_controls(window);
  }
  _update_task_nav();
}

// The default goes through json_truth first, so the variable starts as a boolean even when the
// JSON default is of another type.
void TaskWorkspace::_register_task_enabled(const std::string& key, const Json& default_value) {
  auto variable =
      std::make_shared<TkVariable>(window.app, TclObj::boolean(json_truth(default_value)));
  window.register_setting(key, variable);
}

}  // namespace zuv
