// Stand-ins for what the task panels will build: a control under every setting
// path the profile editor reads, a Custom switch per settings module, the City
// Shield castle list and the four editors the form reads from. Shared by the GUI
// tests and the profile editor's benchmark.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"
#include "workers/controller.hpp"

namespace zuv::testing {

// Stands in for the emulator list's render: the profile choices are the global
// profile and then one per stream, labelled as the controller labels it.
inline void render_stream_profiles(Vezer31Window& w) {
  // The global profile has no stream id, so its entry carries nullopt; that empty id, not the
  // label, is what sets it apart from the stream entries added after it.
  ChoiceList choices{{Vezer31Window::kGlobalProfile, std::nullopt}};
  for (const auto& [id, label] : w.controller->stream_labels())
    choices.emplace_back(label, id);
  w.set_profile_choices(std::move(choices));
}

// Keeps the order as plain rows. A test can assign `rows` to act as a user's reordering, or read
// them to see what the form loaded; order() hands out a copy, so changing the result leaves the
// rows alone.
struct StandInOrder final : PriorityOrderView {
  std::vector<std::string> rows;
  // Replaces the rows whole and ignores the second argument, so nothing of an earlier profile
  // survives a load.
  void load(const std::vector<std::string>& order, const std::optional<std::string>&) override {
    rows = order;
  }
  std::vector<std::string> order() const override { return rows; }
};

// Splits the two lord skill settings: targets are held here as JSON, the order in a nested
// StandInOrder that priority() exposes. Both are refilled by one load(), so they belong to the
// same Settings.
struct StandInLordSkills final : LordSkillsView {
  Json targets = Json::object();
  StandInOrder order_editor;
  void load(const Settings& settings) override {
    targets = settings.get("lord_skill_targets");
    // The loop below appends, so without this a second load would add the new profile's keys
    // behind the old ones.
    order_editor.rows.clear();
    for (const Json& key : settings.get("lord_skill_order"))
      order_editor.rows.push_back(key.get<std::string>());
  }
  Json read_targets() const override { return targets; }
  // The reference points into this object and must not outlive it.
  PriorityOrderView& priority() override { return order_editor; }
};

// Returns the entries just as they were loaded, with no checking or tidying, so a difference seen
// by a test comes from the form and not from here.
struct StandInChangeLordName final : ChangeLordNameView {
  Json rows = Json::object();
  void load(const Json& entries) override { rows = entries; }
  Json entries() const override { return rows; }
};

// plan() and castle_updates() return references to the members, so callers edit the working copy
// in place. The view calls that would redraw or close a real panel do nothing, as there is nothing
// on screen.
struct StandInConstruction final : ConstructionPlanView {
  Json working = Json::object();
  Json updates = Json::object();
  void close() override {}
  void load(const Json& plan) override {
    working = plan;
    // Updates collected against the previous plan must not carry over to the one just loaded.
    updates = Json::object();
  }
  Json& plan() override { return working; }
  Json& castle_updates() override { return updates; }
  void refresh_profiles() override {}
  void refresh() override {}
  // Moves a castle's entry to its new label in both the plan and the updates. Labels are compared
  // through name_identity, so a key spelled differently but with the same identity is renamed too.
  void rename_target(const std::string& old_label, const std::string& new_label) override {
    // Working on pointers lets one loop replace both tables; a table that is not an object, null
    // included, is left as it is.
    for (Json* table : {&working["castles"], &updates}) {
      if (!table->is_object()) continue;
      Json renamed = Json::object();
      // A key cannot be changed in place, hence the rebuilt object. Renaming A to C turns {A: 1,
      // B: 2} into {C: 1, B: 2}; if C is already a key, the entry visited last wins.
      for (const auto& [key, value] : table->items())
        renamed[name_identity(key) == name_identity(old_label) ? new_label : key] = value;
      *table = std::move(renamed);
    }
  }
};

// Every Settings field the form edits through a registered variable: the module
// fields except those kept by editors, the task lists, the gather rules and the
// alliance gather table.
inline std::vector<std::string> registered_form_fields() {
  // A field listed here gets no plain variable from registered_form_fields(). `resources` is among
  // them because build() registers it as one path per type and rule.
  const std::set<std::string> elsewhere = {"construction_plan",
                                           "research_categories_enabled",
                                           "research_category_priorities",
                                           "research_targets",
                                           "research_order",
                                           "lord_skill_targets",
                                           "lord_skill_order",
                                           "task_order",
                                           "pinned_task_ids",
                                           "resources"};
  std::vector<std::string> fields;
  for (const SettingsModule& module : MODULE_SETTING_FIELDS) {
    for (const std::string_view field : module.fields) {
      const std::string name(field);
      if (elsewhere.contains(name)) continue;
      // Drops names such as alliance_gather_food_enabled and alliance_gather_food_priority, which
      // build() registers per resource and would otherwise register twice. alliance_gather_enabled
      // has the same prefix and suffix but belongs to no resource, so it needs its own exception.
      if (name.starts_with("alliance_gather_") &&
          (name.ends_with("_priority") ||
           (name.ends_with("_enabled") && name != "alliance_gather_enabled"))) {
        continue;
      }
      fields.push_back(name);
    }
  }
  return fields;
}

// The four editors exist before any window does, and build() shares them with it, so a test can
// hold the very objects the form reads and writes.
struct ProfileStandIns {
  std::shared_ptr<StandInOrder> research_order = std::make_shared<StandInOrder>();
  std::shared_ptr<StandInLordSkills> lord_skills = std::make_shared<StandInLordSkills>();
  std::shared_ptr<StandInChangeLordName> change_lord_name =
      std::make_shared<StandInChangeLordName>();
  std::shared_ptr<StandInConstruction> construction = std::make_shared<StandInConstruction>();

  void build(Vezer31Window& w, TkApp& app, const Widget& parent) {
    // Creates a variable, registers it under `path` and returns it for a second registration by
    // the caller. The default profile's value for `field_for_kind` decides the start value: false
    // for a boolean, otherwise empty text.
    const auto add = [&](const std::string& path, const std::string& field_for_kind) {
      const Json& defaults = default_profile_map();
      // An empty name means text. Any other name must exist in the default profile, since at()
      // throws on an unknown key instead of letting a misspelt field pass as text.
      const bool boolean =
          field_for_kind.empty() ? false : defaults.at(field_for_kind).is_boolean();
      auto variable =
          std::make_shared<TkVariable>(app, boolean ? TclObj::boolean(false) : TclObj(""));
      w.register_field(path, variable);
      return variable;
    };
    const Widget view = Widget::create(parent, "ttk::frame");
    view.pack({{"-fill", "both"}, {"-expand", true}});
    for (const SettingsModule& module : MODULE_SETTING_FIELDS) {
      const std::string name(module.name);
      const Widget module_view = Widget::create(view, "ttk::frame");
      module_view.pack({{"-fill", "x"}});
      const Widget header = Widget::create(module_view, "ttk::frame", {{"-style", "Panel.TFrame"}});
      // One variable serves both the checkbutton and the registered switch, so a click and a set()
      // by the form show up in each other.
      auto variable = std::make_shared<TkVariable>(app, TclObj::boolean(false));
      const Widget box = Widget::create(
          header, "ttk::checkbutton",
          {{"-text", "Custom settings"}, {"-variable", *variable}, {"-style", "TCheckbutton"}});
      box.pack({{"-side", "left"}});
      header.pack({{"-fill", "x"}, {"-pady", "0 2"}});
      const Widget panel = Widget::create(module_view, "ttk::label", {{"-text", name}});
      panel.pack({{"-fill", "x"}});
      w.register_module_switch(name, variable, box, header);
    }
    for (const std::string& field : registered_form_fields()) {
      w.register_setting(field, add(field, field));
    }
    // Each rule is registered twice with one variable: by its dotted path, such as
    // resources.Food.enabled, and by type and rule. The two boolean rules are named here because
    // the kind is not looked up through add().
    for (const std::string_view type : RESOURCE_TYPES) {
      for (const std::string_view rule : RESOURCE_FIELDS) {
        const std::string path = "resources." + std::string(type) + "." + std::string(rule);
        auto variable = std::make_shared<TkVariable>(
            app,
            rule == "enabled" || rule == "specific_only" ? TclObj::boolean(false) : TclObj(""));
        w.register_field(path, variable);
        w.register_resource_field(std::string(type), std::string(rule), variable);
      }
    }
    // The window is given the capitalised resource name while the field uses lower case: Food
    // leads to alliance_gather_food_enabled.
    for (const char* name : {"Food", "Wood", "Stone", "Iron"}) {
      const std::string field = "alliance_gather_" + lower(name);
      w.register_alliance_resource_field(name, "enabled",
                                         add(field + "_enabled", field + "_enabled"));
      w.register_alliance_resource_field(name, "priority",
                                         add(field + "_priority", field + "_priority"));
    }
    ProfileEditor& editor = ProfileEditor::of(w);
    editor.set_research_order_editor(research_order);
    editor.set_lord_skills_editor(lord_skills);
    editor.set_change_lord_name_editor(change_lord_name);
    w.set_construction_editor(construction);
    for (const char* category :
         {"resources", "development", "military", "city_defense", "guardian_force"}) {
      editor.add_research_category_switch(
          category, std::make_shared<TkVariable>(app, TclObj::boolean(false)));
      editor.add_research_category_priority(category,
                                            std::make_shared<TkVariable>(app, TclObj("0")));
    }
    // Copies the editor's table into the switches, one way only. A category absent from the table
    // is read as null instead of failing. The editor is found from the window passed in, so the
    // hook holds no reference of its own.
    w.hooks._refresh_research_category_enabled = [](Vezer31Window& win) {
      ProfileEditor& e = ProfileEditor::of(win);
      for (auto& [key, variable] : e.research_category_enabled_vars)
        variable->set(
            TclObj::boolean(json_truth(e.research_categories_enabled.value(key, Json()))));
    };
    // The same for priorities, as text; an absent category falls back to 0, matching the start
    // value given above.
    w.hooks._refresh_research_priority = [](Vezer31Window& win) {
      ProfileEditor& e = ProfileEditor::of(win);
      for (auto& [key, variable] : e.research_category_priority_vars)
        variable->set(TclObj(json_str(e.research_category_priorities.value(key, Json(0)))));
    };
    const Widget shield = Widget::create(view, "ttk::frame", {{"-height", 118}});
    shield.pack({{"-fill", "x"}});
    const Widget tree = Widget::create(shield, "ttk::treeview",
                                       {{"-columns", TclObj::list({"castle", "gmail"})},
                                        {"-show", "headings"},
                                        {"-selectmode", "none"}});
    tree.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    // Tk also raises this event when code changes the selection, which matters here: with
    // selectmode none, the widget's built-in mouse and key bindings leave the selection alone.
    tree.bind("<<TreeviewSelect>>",
              [&w](const TkEvent&) { ProfileEditor::of(w)._shield_castle_selection_changed(); });
    // Created but not placed in the grid, leaving row 1 free between the list and the hint.
    const Widget scrollbar = Widget::create(shield, "ttk::scrollbar", {{"-orient", "horizontal"}});
    const Widget hint = Widget::create(shield, "ttk::label");
    hint.grid({{"-row", 2}, {"-column", 0}});
    const Widget clear = Widget::create(shield, "ttk::button", {{"-text", "Clear selection"}});
    clear.grid({{"-row", 3}, {"-column", 0}});
    editor.set_shield_castle_list({.tree = tree,
                                   .horizontal_scrollbar = scrollbar,
                                   .clear_button = clear,
                                   .row = shield,
                                   .hint = hint});
  }
};

}  // namespace zuv::testing
