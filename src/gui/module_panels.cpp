/*
 * Builds panels of setting controls and ties each control to a Tk variable filled from the saved
 * settings. Each builder creates a panel through the workspace, makes the variable, registers it
 * with the window under the field's name and hands the same variable to the widget, so later code
 * reaches a value by name and not through the widget. Rows with a fixed choice share one combobox
 * helper, and the resource table makes its cells through two small lambdas. The window must
 * already have its workspace and its saved settings when a builder runs. The last function passes
 * the builders on as callbacks.
 */
#include "gui/module_panels.hpp"

#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "gui/tk_variable.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"

namespace zuv {

namespace module_panels {
namespace {

// A read-only combobox in column 1 of a setting row, bound to a new text variable
// registered under `key`; the field's widget list becomes this combobox alone.
void choice_row(Vezer31Window& window, const Widget& row, const std::string& key,
                const std::string& initial, const std::vector<TclObj>& values) {
  // The window and the combobox work on this one variable: a choice changes it, and a value set
  // through the window shows in the box.
  auto variable = std::make_shared<TkVariable>(window.app, TclObj(initial));
  window.register_setting(key, variable);
  const Widget combo = Widget::create(row, "ttk::combobox",
                                      {{"-values", TclObj::list(values)},
                                       {"-textvariable", *variable},
                                       {"-state", "readonly"},
                                       {"-width", 14},
                                       {"-style", "Profile.TCombobox"}});
  combo.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
  window.field_widgets[key] = {combo};
}

// Makes each text a list element of its own, so a choice that contains spaces stays one entry in
// the combobox.
std::vector<TclObj> words(std::span<const std::string_view> texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace
}  // namespace module_panels

void _build_recruit(Vezer31Window& window, const Widget& parent,
                    const TextTableGetter& _get_troop_labels) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  ws._register_task_enabled("recruit_enabled", saved.recruit_enabled());
  const Widget panel = ws._panel(parent, "Recruit Soldiers");
  const Widget row = ws._setting_row(panel, "Troop type");

  // The table pairs a shown label (key) with a saved value (value). The loop looks for the saved
  // value and takes the label of the first match, so the variable holds the label; whoever reads
  // troop_type back has to translate it into the saved value again.
  std::string initial = "Infantry";
  const std::string& troop_type = saved.troop_type();
  for (const TextPair& pair : _get_troop_labels()) {
    if (troop_type == pair.value) {
      initial = std::string(pair.key);
      break;
    }
  }
  // Keeps the table's order, so the list shows the troop types as the table gives them.
  std::vector<TclObj> labels;
  for (const TextPair& pair : _get_troop_labels())
    labels.emplace_back(pair.key);
  module_panels::choice_row(window, row, "troop_type", initial, labels);

  ws._entry(panel, "troop_level", "Exact level", saved.troop_level());
  ws._bool(panel, "recruit_use_resource_packs", "Use Resource Packs (never Gems)",
           saved.recruit_use_resource_packs());
}

void _build_resources(Vezer31Window& window, const Widget& parent,
                      const TextListGetter& _get_resource_types, const ColourGetter& _get_row_dark,
                      const ColourGetter& _get_row_light,
                      const TextTableGetter& _get_resource_labels) {
  TaskWorkspace& ws = *window.workspace;
  const Widget panel = ws._panel(parent, "External resources");
  const Widget table = Widget::create(panel, "ttk::frame", {{"-style", "Panel.TFrame"}});
  table.pack({{"-fill", "x"}});
  // Column 0 is wider than the five value columns. The minimum widths add up to 230 + 5 * 150 =
  // 980 pixels, and extra width is shared 3:2:2:2:2:2, so of 130 spare pixels the first column
  // gets 30 and each other column 20.
  window.app.call({"grid", "columnconfigure", table.path(), 0, "-minsize", 230, "-weight", 3});
  for (int column = 1; column <= 5; ++column)
    window.app.call(
        {"grid", "columnconfigure", table.path(), column, "-minsize", 150, "-weight", 2});

  // The position of a heading is its grid column. It has to match the column numbers passed to
  // flag and number below, or values would stand under the wrong heading.
  const std::string_view heads[] = {"Resource", "Enabled", "Priority",
                                    "Start",    "Minimum", "Exact level"};
  for (int column = 0; column < 6; ++column) {
    Widget::create(table, "ttk::label",
                   {{"-text", heads[column]}, {"-style", "PanelTitle.TLabel"}, {"-anchor", "w"}})
        .grid({{"-row", 0},
               {"-column", column},
               {"-sticky", "nsew"},
               {"-padx", TclObj::list({14, 4})},
               {"-pady", TclObj::list({5, 7})}});
  }

  // Raised before use, so the first resource lands in row 1, below the headings in row 0.
  int index = 0;
  for (const std::string_view type_view : _get_resource_types()) {
    ++index;
    const std::string type(type_view);
    const ResourceSettings& rule = window.saved.resource(type);
    // Starts the type with an empty set of variables, which the five registrations below then
    // fill.
    window.resource_vars[type].clear();
    // The table keeps its own colour rule: odd rows dark, and a dark row takes
    // the "Even" styles.
    const std::string_view colour = index % 2 == 1 ? _get_row_dark() : _get_row_light();
    // The style follows from comparing colours, not from the row number: row 1 gets the dark
    // colour and "Even", row 2 the light one and "Odd". If both getters gave the same colour,
    // every row would be "Even".
    const std::string kind = colour == _get_row_dark() ? "Even" : "Odd";

    const Widget label_cell =
        Widget::create(table, "ttk::frame", {{"-style", kind + ".Field.TFrame"}, {"-height", 42}});
    label_cell.grid({{"-row", index},
                     {"-column", 0},
                     {"-sticky", "nsew"},
                     {"-padx", TclObj::list({0, 1})},
                     {"-pady", 1}});
    window.app.call({"grid", "propagate", label_cell.path(), 0});
    const std::string_view label = _get_resource_labels().at(type);
    Widget::create(label_cell, "ttk::label", {{"-text", label}, {"-style", kind + ".Field.TLabel"}})
        .pack({{"-side", "left"}, {"-padx", TclObj::list({18, 6})}});

    // Gives each cell its full setting path, for example "resources." + type + ".priority". The
    // variable itself is registered under the type and the bare field name.
    const std::string prefix = "resources." + type + ".";
    // For the yes/no columns: the saved JSON value is reduced to true or false, and the last
    // argument, true, sets the cell apart from the number cells.
    const auto flag = [&](const char* field, int column, const Json& value) {
      auto variable = std::make_shared<TkVariable>(window.app, TclObj::boolean(json_truth(value)));
      window.register_resource_field(type, field, variable);
      ws._resource_table_cell(table, index, column, prefix + field, variable, kind, true);
    };
    // For the number columns: the variable holds the saved value as text, as an entry edits text.
    // It becomes a number only when it is read back.
    const auto number = [&](const char* field, int column, const Json& value) {
      auto variable = std::make_shared<TkVariable>(window.app, TclObj(json_str(value)));
      window.register_resource_field(type, field, variable);
      ws._resource_table_cell(table, index, column, prefix + field, variable, kind);
    };
    // The column numbers follow the headings above, so a new field needs a heading, a column setup
    // and a call here together.
    flag("enabled", 1, rule.enabled);
    number("priority", 2, rule.priority);
    number("start_level", 3, rule.start_level);
    number("minimum_level", 4, rule.minimum_level);
    flag("specific_only", 5, rule.specific_only);
  }
}

void _build_daily_activities(Vezer31Window& window, const Widget& parent,
                             const TextListGetter& _get_send_flowers_tops,
                             const TextListGetter& _get_resource_sale_resources) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  ws._register_task_enabled("daily_activities_enabled", saved.daily_activities_enabled());
  const Widget panel = ws._panel(parent, "Daily Activities");
  // The saved text is itself one of the choices here, so it goes in as it stands, without the
  // label lookup that the troop type needs.
  module_panels::choice_row(window, ws._setting_row(panel, "Send Flowers"), "send_flowers_top",
                            saved.send_flowers_top(),
                            module_panels::words(_get_send_flowers_tops()));
  ws._bool(panel, "pinata_enabled", "Pi\u00f1ata", saved.pinata_enabled());
  ws._bool(panel, "quest_enabled", "Quest", saved.quest_enabled());
  module_panels::choice_row(window, ws._setting_row(panel, "Resource Sale"),
                            "resource_sale_resource", saved.resource_sale_resource(),
                            module_panels::words(_get_resource_sale_resources()));
  ws._bool(panel, "chronicles_enabled", "Chronicles of War", saved.chronicles_enabled());
  ws._bool(panel, "conjure_enabled", "Free Conjure", saved.conjure_enabled());
  ws._bool(panel, "login_reward_enabled", "Daily Login Reward", saved.login_reward_enabled());
  ws._bool(panel, "event_rewards_enabled", "Collect Event Rewards", saved.event_rewards_enabled());

  const Widget inventory = ws._panel(parent, "Events / Inventory");
  const Widget options = Widget::create(inventory, "ttk::frame", {{"-style", "Panel.TFrame"}});
  options.pack({{"-fill", "x"}, {"-padx", 18}, {"-pady", 10}});
  // Text and setting sit side by side, so another check button needs just one more line here; the
  // loop does the registering and the placing.
  const std::pair<SettingField, const char*> buttons[] = {
      {SettingField::inventory_unpack_enabled, "Unpack non-resource items"},
      {SettingField::inventory_resource_packs_enabled, "Unpack resource packs"},
  };
  // Raised before use, so the buttons stand in columns 1 and 2 and column 0 stays empty.
  int column = 0;
  for (const auto& [id, text] : buttons) {
    // The variable and the widget must be registered under the same name, or the state of the
    // field would not reach its button.
    const std::string field(setting_name(id));
    auto variable =
        std::make_shared<TkVariable>(window.app, TclObj::boolean(json_truth(saved.get(id))));
    window.register_setting(field, variable);
    const Widget button = Widget::create(
        options, "ttk::checkbutton",
        {{"-text", text}, {"-variable", *variable}, {"-style", "Panel.TCheckbutton"}});
    button.grid(
        {{"-row", 0}, {"-column", ++column}, {"-sticky", "w"}, {"-padx", TclObj::list({0, 16})}});
    window.register_field_widget(field, button);
  }
}

// Has to run before the workspace is built, because the builders are called during that build
// through these members.
void install_module_panels(TaskWorkspaceNeighbours& neighbours) {
  neighbours._build_recruit = _build_recruit;
  neighbours._build_resources = _build_resources;
  neighbours._build_daily_activities = _build_daily_activities;
}

}  // namespace zuv
