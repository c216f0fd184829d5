// The task views with few settings: Star Ruins, Heal, Active Skills, Mail and the
// Construction view's plan panel; and the installation of every builder of
// task_panels.hpp into the task workspace.
#include "gui/task_panels.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "core/exceptions.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "settings/settings_record.hpp"

namespace zuv {

namespace {

struct SwitchRow {
  SettingField field;
  std::string_view label;
};

constexpr std::array<SwitchRow, 8> kActiveSkills = {{
    {SettingField::active_skill_right_1_enabled, "Recall All"},
    {SettingField::active_skill_right_2_enabled, "Fast Expansion"},
    {SettingField::active_skill_right_3_enabled, "Slaughter"},
    {SettingField::active_skill_right_4_enabled, "Battle SOS"},
    {SettingField::active_skill_left_1_enabled, "Golem Support"},
    {SettingField::active_skill_left_2_enabled, "Gather Speed Up"},
    {SettingField::active_skill_left_3_enabled, "Stamina Recovery"},
    {SettingField::active_skill_left_4_enabled, "Harvest"},
}};

// A titled panel of switch rows, the task's enable field registered first.
template <std::size_t N>
void switch_panel(Vezer31Window& window, const Widget& parent, SettingField enable_field,
                  std::string_view title, const std::array<SwitchRow, N>& rows) {
  TaskWorkspace& ws = *window.workspace;
  ws._register_task_enabled(std::string(setting_name(enable_field)),
                            window.saved.get(enable_field));
  const Widget panel = ws._panel(parent, title);
  for (const SwitchRow& row : rows) {
    ws._bool(panel, std::string(setting_name(row.field)), row.label, window.saved.get(row.field));
  }
}

// Holds the Construction view's place until the plan panel is there: the profile
// editor then keeps the stored plan as it is.
class ConstructionStandIn final : public ConstructionEditorView {
 public:
  void close() override {}
};

}  // namespace

void _build_star_ruins(Vezer31Window& window, const Widget& parent) {
  switch_panel(window, parent, SettingField::star_ruins_enabled, "Star Ruins",
               std::array<SwitchRow, 0>{});
}

void _build_heal(Vezer31Window& window, const Widget& parent) {
  switch_panel(window, parent, SettingField::heal_enabled, "Heal Troops",
               std::array<SwitchRow, 2>{
                   {{SettingField::sanctuary_enabled, "Sanctuary"},
                    {SettingField::heal_use_resource_packs, "Use Resource Packs (never Gems)"}}});
}

void _build_mail(Vezer31Window& window, const Widget& parent) {
  switch_panel(window, parent, SettingField::mail_enabled, "Mail",
               std::array<SwitchRow, 1>{{{SettingField::mail_claim_rewards, "Claim Rewards"}}});
}

void _build_active_skills(Vezer31Window& window, const Widget& parent) {
  TaskWorkspace& ws = *window.workspace;
  ws._register_task_enabled("active_skills_enabled", window.saved.active_skills_enabled());
  for (const SwitchRow& row : kActiveSkills) {
    ws._bool(parent, std::string(setting_name(row.field)), row.label, window.saved.get(row.field));
  }
}

void _build_construction(Vezer31Window& window, const Widget& parent,
                         const ConstructionPanelFactory& make) {
  window.workspace->_register_task_enabled("construction_enabled",
                                           window.saved.construction_enabled());
  if (!make) {
    window.workspace->_panel(parent, "Construction");
    window.set_construction_editor(std::make_shared<ConstructionStandIn>());
    return;
  }
  // A panel that is not there must not leave a window whose plan cannot be loaded
  // or saved: the build ends with the error instead.
  std::shared_ptr<ConstructionPlanView> panel = make(window, parent);
  if (!panel) throw RuntimeError("The construction panel could not be created");
  window.set_construction_editor(std::move(panel));
}

void install_small_task_panels(TaskWorkspaceNeighbours& neighbours,
                               ConstructionPanelFactory make_construction) {
  neighbours._build_alliance_gather = [](Vezer31Window& window, const Widget& parent,
                                         const ColourGetter& row_dark,
                                         const ColourGetter& row_light) {
    _build_alliance_gather(window, parent, row_dark, row_light);
  };
  neighbours._build_alliance = _build_alliance;
  neighbours._build_city_shield = _build_city_shield;
  neighbours._build_star_ruins = _build_star_ruins;
  neighbours._build_heal = _build_heal;
  neighbours._build_active_skills = _build_active_skills;
  neighbours._build_mail = _build_mail;
  neighbours._build_construction = [make = std::move(make_construction)](Vezer31Window& window,
                                                                         const Widget& parent) {
    _build_construction(window, parent, make);
  };
}

}  // namespace zuv
