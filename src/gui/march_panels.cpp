#include "gui/march_panels.hpp"

#include <memory>

#include "core/json.hpp"
#include "gui/change_lord_name.hpp"
#include "gui/main_window.hpp"

namespace zuv {

namespace {

// The rows of one panel: the row functions register each control under its
// field with the saved value.
struct PanelRow {
  enum Kind { check, number };
  Kind kind;
  const char* field;
  const char* label;
  const char* toggle = nullptr;  // a checkbox field in front of the entry
};

void build_rows(Vezer31Window& window, const Widget& parent, const char* enable_field,
                const char* title, std::initializer_list<PanelRow> rows) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  if (enable_field != nullptr) ws._register_task_enabled(enable_field, saved.get(enable_field));
  const Widget panel = ws._panel(parent, title);
  for (const PanelRow& row : rows) {
    if (row.kind == PanelRow::check) {
      ws._bool(panel, row.field, row.label, saved.get(row.field));
    } else if (row.toggle != nullptr) {
      ws._entry(panel, row.field, row.label, saved.get(row.field), 8, row.toggle,
                saved.get(row.toggle));
    } else {
      ws._entry(panel, row.field, row.label, saved.get(row.field));
    }
  }
}

}  // namespace

void _build_collect(Vezer31Window& window, const Widget& parent) {
  build_rows(window, parent, "collect_enabled", "Collect Productions", {});
}

void _build_hunt(Vezer31Window& window, const Widget& parent) {
  build_rows(
      window, parent, "hunt_monsters", "Monster Hunt",
      {
          {PanelRow::number, "monster_start_level", "Monster start level"},
          {PanelRow::number, "monster_minimum_level", "Minimum monster level"},
          {PanelRow::check, "monster_specific_only", "Only the specified monster level"},
          {PanelRow::check, "monster_equalize", "Equalize for Monster Hunt"},
          {PanelRow::number, "monster_percentage", "Manual troop percentage when Equalize is off"},
          {PanelRow::check, "monster_use_stamina_potions", "Use stamina potions"},
          {PanelRow::number, "monster_stamina_limit", "Max stamina per castle",
           "monster_stamina_limit_enabled"},
      });
}

void _build_march_settings(Vezer31Window& window, const Widget& parent) {
  build_rows(window, parent, nullptr, "Monster Hunt marches",
             {{PanelRow::number, "monster_marches", "Attack march limit"}});
}

void _build_gather(Vezer31Window& window, const Widget& parent) {
  build_rows(window, parent, "gather_enabled", "Gather - external resources",
             {
                 {PanelRow::number, "gather_marches", "Gather march limit"},
                 {PanelRow::check, "gather_full_march", "Send full marches"},
             });
}

void install_march_panels(TaskWorkspaceNeighbours& neighbours) {
  neighbours._build_collect = _build_collect;
  neighbours._build_hunt = _build_hunt;
  neighbours._build_march_settings = _build_march_settings;
  neighbours._build_gather = _build_gather;
  neighbours.make_change_lord_name_editor = [](Vezer31Window& window, const Widget& panel,
                                               const Json& entries) {
    return std::shared_ptr<ChangeLordNameEditorView>(
        std::make_shared<ChangeLordNameEditor>(window, panel, entries));
  };
}

}  // namespace zuv
