/*
 * Builds titled settings panels from short row tables. Each panel builder hands its title, its
 * rows and an optional task switch to one shared helper, which reads the saved values from the
 * window and creates the controls through the window's workspace. The installer stores these
 * builders and an editor factory as callbacks, so it has to run before anything calls them through
 * that struct.
 */
#include "gui/march_panels.hpp"

#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "gui/change_lord_name.hpp"
#include "gui/main_window.hpp"

namespace zuv {

namespace {

// The rows of one panel: the row functions register each control under its
// field with the saved value; a switch makes a checkbox, a number an entry.
struct PanelRow {
  SettingField field;
  const char* label;
  // Defaults to empty so that a plain row can be written with just a field and a label.
  std::optional<SettingField> toggle = std::nullopt;  // a checkbox field in front of the entry
};

// Needs `window.workspace` to be set already, as it is dereferenced at once.
void build_rows(Vezer31Window& window, const Widget& parent,
                std::optional<SettingField> enable_field, const char* title,
                std::initializer_list<PanelRow> rows) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  if (enable_field) {
    // Only the task's on/off state is registered here, ahead of the panel; it gets no row of its
    // own.
    ws._register_task_enabled(std::string(setting_name(*enable_field)), saved.get(*enable_field));
  }
  const Widget panel = ws._panel(parent, title);
  for (const PanelRow& row : rows) {
    const std::string field(setting_name(row.field));
    // The kind is tested first, so `toggle` counts only for rows that aren't switches.
    if (setting_kind(row.field) == SettingKind::Switch) {
      ws._bool(panel, field, row.label, saved.get(row.field));
    } else if (row.toggle) {
      // One row carries two settings: `monster_stamina_limit` fills the entry and
      // `monster_stamina_limit_enabled` its checkbox, each with its own saved value.
      ws._entry(panel, field, row.label, saved.get(row.field), 8,
                std::string(setting_name(*row.toggle)), saved.get(*row.toggle));
    } else {
      ws._entry(panel, field, row.label, saved.get(row.field));
    }
  }
}

}  // namespace

void _build_collect(Vezer31Window& window, const Widget& parent) {
  using enum SettingField;
  build_rows(window, parent, collect_enabled, "Collect Productions", {});
}

void _build_hunt(Vezer31Window& window, const Widget& parent) {
  using enum SettingField;
  build_rows(window, parent, hunt_monsters, "Monster Hunt",
             {
                 {monster_start_level, "Monster start level"},
                 {monster_minimum_level, "Minimum monster level"},
                 {monster_specific_only, "Only the specified monster level"},
                 {monster_equalize, "Equalize for Monster Hunt"},
                 {monster_percentage, "Manual troop percentage when Equalize is off"},
                 {monster_use_stamina_potions, "Use stamina potions"},
                 {monster_stamina_limit, "Max stamina per castle", monster_stamina_limit_enabled},
             });
}

void _build_march_settings(Vezer31Window& window, const Widget& parent) {
  using enum SettingField;
  // No enable field, because `_build_hunt` registers `hunt_monsters`.
  build_rows(window, parent, std::nullopt, "Monster Hunt marches",
             {{monster_marches, "Attack march limit"}});
}

void _build_gather(Vezer31Window& window, const Widget& parent) {
  using enum SettingField;
  build_rows(window, parent, gather_enabled, "Gather - external resources",
             {
                 {gather_marches, "Gather march limit"},
                 {gather_full_march, "Send full marches"},
             });
}

void install_march_panels(TaskWorkspaceNeighbours& neighbours) {
  neighbours._build_collect = _build_collect;
  neighbours._build_hunt = _build_hunt;
  neighbours._build_march_settings = _build_march_settings;
  neighbours._build_gather = _build_gather;
  neighbours.make_change_lord_name_editor = [](Vezer31Window& window, const Widget& panel,
                                               const Json& entries) {
    // Converted to the base view pointer, which fixes the lambda's return type; the caller
    // receives ownership.
    return std::shared_ptr<ChangeLordNameEditorView>(
        std::make_shared<ChangeLordNameEditor>(window, panel, entries));
  };
}

}  // namespace zuv
