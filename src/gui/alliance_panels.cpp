// The Alliance Gather and Alliance task views.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/gui_tables.hpp"
#include "gui/main_window.hpp"
#include "gui/task_panels.hpp"
#include "gui/tk_variable.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

namespace {

// A text field made by hand: one variable under `key` in both registries and the
// control alone in `field_widgets`.
std::shared_ptr<TkVariable> text_variable(Vezer31Window& window, SettingField field) {
  // The variable starts with the saved value as text. The caller still has to make the control and
  // enter it in field_widgets under the same key.
  const std::string key(setting_name(field));
  auto variable =
      std::make_shared<TkVariable>(window.app, TclObj(json_str(window.saved.get(field))));
  window.register_setting(key, variable);
  return variable;
}

// Uses grid because Tk refuses to mix pack and grid among the children of one parent. Column 0 is
// left free.
void place_in_row(const Widget& control) {
  control.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
}

}  // namespace

// window.workspace has to be set before this is called, as it is dereferenced at once. The limits
// go through the workspace's usual setting rows, while the resource table is laid out by hand and
// its variables are registered by resource and field name.
void _build_alliance_gather(Vezer31Window& window, const Widget& parent,
                            const ColourGetter& get_row_dark, const ColourGetter& get_row_light) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  ws._register_task_enabled("alliance_gather_enabled", saved.alliance_gather_enabled());
  const Widget marches = ws._panel(parent, "Alliance Gather");
  ws._entry(marches, "alliance_gather_marches", "Alliance Gather March Limit",
            saved.alliance_gather_marches());
  ws._bool(marches, "alliance_gather_full_march", "Send full marches",
           saved.alliance_gather_full_march());

  const Widget resources = ws._panel(parent, "Alliance resources");
  const Widget table = Widget::create(resources, "ttk::frame", {{"-style", "Panel.TFrame"}});
  table.pack({{"-fill", "x"}});
  TkApp& app = window.app;
  // Spare width is shared 3 to 2 to 2 among the columns: 70 extra pixels go out as 30, 20 and 20.
  // The minimum sizes keep the columns usable in a narrow window.
  app.call({"grid", "columnconfigure", table.path(), 0, "-minsize", 230, "-weight", 3});
  for (const int column : {1, 2})
    app.call({"grid", "columnconfigure", table.path(), column, "-minsize", 150, "-weight", 2});
  int column = 0;
  for (const char* caption : {"Resource", "Enabled", "Priority"}) {
    // The captions fill grid row 0, with column++ moving one place to the right for each caption.
    Widget::create(table, "ttk::label",
                   {{"-text", caption}, {"-style", "PanelTitle.TLabel"}, {"-anchor", "w"}})
        .grid({{"-row", 0},
               {"-column", column++},
               {"-sticky", "nsew"},
               {"-padx", TclObj::list({14, 4})},
               {"-pady", TclObj::list({5, 7})}});
  }

  // Row 0 holds the captions, so the resources start at 1. This also makes the first resource an
  // odd row, which takes the dark colour.
  int row = 1;
  for (const AllianceGatherRow& entry : ALLIANCE_GATHER_ROWS) {
    const std::string resource(entry.resource);
    // Drops variables left from an earlier build of this view, so that the two registrations below
    // fill an empty entry.
    window.alliance_resource_vars[resource].clear();
    // The stripe comes from the colour the getters give the row, not from the
    // row count of the table.
    const std::string_view dark = get_row_dark();
    // Row 1 gets the dark colour and the "Even" styles, row 2 the light colour and "Odd". Should
    // both getters return the same colour, the comparison gives "Even" for both rows.
    const std::string_view colour = row % 2 == 1 ? dark : get_row_light();
    const std::string kind = colour == dark ? "Even" : "Odd";

    const Widget cell =
        Widget::create(table, "ttk::frame", {{"-style", kind + ".Field.TFrame"}, {"-height", 42}});
    cell.grid({{"-row", row},
               {"-column", 0},
               {"-sticky", "nsew"},
               {"-padx", TclObj::list({0, 1})},
               {"-pady", 1}});
    // Without this the frame would shrink to fit its label and lose the height of 42. The label is
    // packed, so for this cell the pack setting below is the one that counts.
    app.call({"grid", "propagate", cell.path(), 0});
    app.call({"pack", "propagate", cell.path(), 0});
    // Keyed by widget path, so the stripe kind of this frame can be looked up later. The path must
    // be that of the frame and not of the label inside it.
    window._row_styles[cell.path()] = kind;
    Widget::create(cell, "ttk::label", {{"-text", resource}, {"-style", kind + ".Field.TLabel"}})
        .pack({{"-side", "left"}, {"-padx", TclObj::list({18, 6})}});

    const std::string enabled_field(setting_name(entry.enabled));
    // The saved value is reduced to true or false here, whereas the priority below is kept as text
    // for editing. Both use the setting's own name as the field name of the cell, but the short
    // names "enabled" and "priority" in the resource registry.
    auto enabled = std::make_shared<TkVariable>(
        app, TclObj::boolean(json_truth(window.saved.get(entry.enabled))));
    window.register_alliance_resource_field(resource, "enabled", enabled);
    ws._resource_table_cell(table, row, 1, enabled_field, enabled, kind, true);

    const std::string priority_field(setting_name(entry.priority));
    auto priority =
        std::make_shared<TkVariable>(app, TclObj(json_str(window.saved.get(entry.priority))));
    window.register_alliance_resource_field(resource, "priority", priority);
    ws._resource_table_cell(table, row, 2, priority_field, priority, kind);
    ++row;
  }
}

// The rows appear in the order of these calls, so moving a call moves its row. The alliance name
// and the donation target need controls of their own, so each is built from a setting row, a text
// variable and a hand-placed widget.
void _build_alliance(Vezer31Window& window, const Widget& parent) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  ws._register_task_enabled("alliance_enabled", saved.alliance_enabled());
  const Widget panel = ws._panel(parent, "Alliance");
  ws._bool(panel, "alliance_join_enabled", "Join or apply to an alliance",
           saved.alliance_join_enabled());

  const Widget name_row = ws._setting_row(panel, "Alliance name");
  const auto name = text_variable(window, SettingField::alliance_name);
  // The entry is tied to the variable, which already holds the saved name, so the text shows
  // without a separate insert.
  const Widget name_entry =
      Widget::create(name_row, "ttk::entry", {{"-textvariable", *name}, {"-width", 17}});
  place_in_row(name_entry);
  window.field_widgets["alliance_name"] = {name_entry};

  ws._bool(panel, "alliance_boss_enabled", "Attack Fiend Trial", saved.alliance_boss_enabled());
  ws._bool(panel, "alliance_gifts_enabled", "Collect Alliance Gifts",
           saved.alliance_gifts_enabled());
  ws._bool(panel, "alliance_quests_enabled", "Collect Alliance Quest rewards",
           saved.alliance_quests_enabled());
  ws._bool(panel, "alliance_donations_enabled", "Donate to Alliance Technology",
           saved.alliance_donations_enabled());

  const Widget target_row = ws._setting_row(panel, "Donation target");
  const auto target = text_variable(window, SettingField::alliance_donation_target);
  std::vector<TclObj> choices;
  // The choices are copied into Tcl values because the table holds string views, and the combobox
  // takes its options as one Tcl list.
  choices.reserve(std::size(ALLIANCE_DONATION_TARGETS));
  for (const std::string_view choice : ALLIANCE_DONATION_TARGETS)
    choices.emplace_back(choice);
  // In the readonly state the user can pick from the list but not type. A saved target that is not
  // in the list is still displayed, because the text comes from the variable.
  const Widget target_box = Widget::create(target_row, "ttk::combobox",
                                           {{"-textvariable", *target},
                                            {"-values", TclObj::list(choices)},
                                            {"-state", "readonly"},
                                            {"-width", 14},
                                            {"-style", "Profile.TCombobox"}});
  place_in_row(target_box);
  window.field_widgets["alliance_donation_target"] = {target_box};

  ws._bool(panel, "alliance_donation_gems_enabled", "Use Gems for Donations",
           saved.alliance_donation_gems_enabled());
}

}  // namespace zuv
