// Reading the form into a record, the conflict check, saving, resetting stream
// overrides and following castle renames.
#include <algorithm>
#include <mutex>

#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_tables.hpp"
#include "gui/profile_editor.hpp"
#include "gui/profile_values.hpp"
#include "gui/tk_variable.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

template <class Map>
TkVariable& registered(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->second) throw KeyError("'" + key + "'");
  return *found->second;
}

// The keys of `map` in the order of `order` first, then any others.
template <class Map, class Order>
std::vector<std::string> ordered_keys(const Map& map, const Order& order) {
  std::vector<std::string> keys;
  for (const auto& key : order) {
    if (map.contains(std::string(key))) keys.emplace_back(key);
  }
  for (const auto& entry : map) {
    if (std::find(keys.begin(), keys.end(), entry.first) == keys.end()) keys.push_back(entry.first);
  }
  return keys;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

}  // namespace

// --- Reading the form --------------------------------------------------------------

Settings ProfileEditor::_read_settings() {
  const Settings global = w_.store ? w_.store->global_settings() : w_.saved;
  // A control the panels have not registered reads as what the profile was
  // loaded with, which is what it would show.
  const Settings& shown = shown_ ? *shown_ : global;
  const auto control = [&](const char* field) -> TkVariable* {
    const auto found = w_.vars.find(field);
    return found == w_.vars.end() ? nullptr : found->second.get();
  };
  const auto flag = [&](const char* field) {
    TkVariable* variable = control(field);
    return variable ? Json(variable->get().to_bool()) : shown.get(field);
  };
  const auto as_text = [&](const char* field) {
    TkVariable* variable = control(field);
    return variable ? Json(variable->text()) : shown.get(field);
  };
  const auto whole = [&](const char* field, std::string_view label) {
    TkVariable* variable = control(field);
    return variable ? Json(profile_int(variable->text(), label)) : shown.get(field);
  };
  const auto loaded = [&](const char* field) { return shown.get(field); };

  ResourceMap resources;
  if (w_.resource_vars.empty()) {
    if (const auto* rules = std::get_if<ResourceMap>(&shown.resources())) resources = *rules;
  }
  for (const std::string& type : ordered_keys(w_.resource_vars, RESOURCE_TYPES)) {
    const auto& cells = w_.resource_vars.at(type);
    ResourceSettings rule;
    rule.enabled = registered(cells, "enabled").get().to_bool();
    rule.priority = profile_int(registered(cells, "priority").text(), type + ": priority");
    rule.start_level = profile_int(registered(cells, "start_level").text(), type + ": start level");
    rule.minimum_level =
        profile_int(registered(cells, "minimum_level").text(), type + ": minimum level");
    rule.specific_only = registered(cells, "specific_only").get().to_bool();
    resources.insert_or_assign(type, rule);
  }

  Settings::Supplied alliance;
  if (w_.alliance_resource_vars.empty()) {
    for (const std::string_view name : ALLIANCE_RESOURCES) {
      const std::string field = "alliance_gather_" + lower(name);
      alliance.emplace_back(field + "_enabled", shown.get(field + "_enabled"));
      alliance.emplace_back(field + "_priority", shown.get(field + "_priority"));
    }
  }
  for (const std::string& name : ordered_keys(w_.alliance_resource_vars, ALLIANCE_RESOURCES)) {
    const auto& cells = w_.alliance_resource_vars.at(name);
    const std::string field = "alliance_gather_" + lower(name);
    alliance.emplace_back(field + "_enabled", registered(cells, "enabled").get().to_bool());
    alliance.emplace_back(field + "_priority",
                          profile_int(registered(cells, "priority").text(),
                                      "Alliance Gather " + name + ": priority"));
  }

  Settings::Supplied s;
  s.emplace_back("autonomous_enabled", global.get("autonomous_enabled"));
  s.emplace_back("autonomous_interval_minutes", global.get("autonomous_interval_minutes"));
  s.emplace_back("recruit_enabled", flag("recruit_enabled"));
  if (TkVariable* troop = control("troop_type")) {
    s.emplace_back("troop_type", std::string(TROOP_LABELS.at(troop->text())));
  } else {
    s.emplace_back("troop_type", loaded("troop_type"));
  }
  s.emplace_back("troop_level", whole("troop_level", "troop level"));
  s.emplace_back("recruit_use_resource_packs", flag("recruit_use_resource_packs"));
  for (const char* field :
       {"collect_enabled", "daily_activities_enabled", "star_ruins_enabled", "heal_enabled",
        "sanctuary_enabled", "heal_use_resource_packs", "research_enabled",
        "research_use_resource_packs", "active_skills_enabled", "construction_enabled"}) {
    s.emplace_back(field, flag(field));
  }
  if (ConstructionPlanView* panel = construction()) {
    s.emplace_back("construction_plan", panel->plan());
  } else {
    s.emplace_back("construction_plan", loaded("construction_plan"));
  }
  for (const char* field : {"construction_use_resource_packs", "construction_use_speedups",
                            "construction_second_hammer"}) {
    s.emplace_back(field, flag(field));
  }
  s.emplace_back("construction_speedup_hours",
                 whole("construction_speedup_hours", "Construction speedup hours"));
  for (const char* field : {"active_skill_right_1_enabled", "active_skill_right_2_enabled",
                            "active_skill_right_3_enabled", "active_skill_right_4_enabled",
                            "active_skill_left_1_enabled", "active_skill_left_2_enabled",
                            "active_skill_left_3_enabled", "active_skill_left_4_enabled"}) {
    s.emplace_back(field, flag(field));
  }
  if (research_category_enabled_vars.empty()) {
    s.emplace_back("research_categories_enabled", research_categories_enabled);
  } else {
    Json enabled = Json::object();
    for (const auto& [key, variable] : research_category_enabled_vars)
      enabled[key] = variable->get().to_bool();
    s.emplace_back("research_categories_enabled", std::move(enabled));
  }
  if (research_category_priority_vars.empty()) {
    s.emplace_back("research_category_priorities", research_category_priorities);
  } else {
    Json priorities = Json::object();
    for (const auto& [key, variable] : research_category_priority_vars)
      priorities[key] = profile_int(variable->text(), research_priority_label(key));
    s.emplace_back("research_category_priorities", std::move(priorities));
  }
  s.emplace_back("research_targets", research_target_values);
  s.emplace_back("research_order", research_order_editor
                                       ? string_list(research_order_editor->order())
                                       : loaded("research_order"));
  s.emplace_back("lord_skills_enabled", flag("lord_skills_enabled"));
  s.emplace_back("lord_skill_targets", lord_skills_editor ? lord_skills_editor->read_targets()
                                                          : loaded("lord_skill_targets"));
  s.emplace_back("lord_skill_order", lord_skills_editor
                                         ? string_list(lord_skills_editor->priority().order())
                                         : loaded("lord_skill_order"));
  s.emplace_back("change_lord_name_enabled", flag("change_lord_name_enabled"));
  s.emplace_back("change_lord_name_use_gems", flag("change_lord_name_use_gems"));
  s.emplace_back("change_lord_name_entries", change_lord_name_editor
                                                 ? change_lord_name_editor->entries()
                                                 : loaded("change_lord_name_entries"));
  for (const char* field : {"pinata_enabled", "quest_enabled"})
    s.emplace_back(field, flag(field));
  s.emplace_back("resource_sale_resource", as_text("resource_sale_resource"));
  for (const char* field :
       {"chronicles_enabled", "conjure_enabled", "login_reward_enabled", "event_rewards_enabled",
        "inventory_unpack_enabled", "inventory_resource_packs_enabled", "mail_enabled",
        "mail_claim_rewards"}) {
    s.emplace_back(field, flag(field));
  }
  s.emplace_back("task_order", string_list(w_.task_order));
  s.emplace_back("random_task_order", flag("random_task_order"));
  s.emplace_back("pinned_task_ids", string_list(w_.pinned_task_ids));
  for (const char* field :
       {"gather_enabled", "alliance_gather_enabled", "alliance_enabled", "alliance_join_enabled"}) {
    s.emplace_back(field, flag(field));
  }
  s.emplace_back("alliance_name", as_text("alliance_name"));
  for (const char* field : {"alliance_boss_enabled", "alliance_gifts_enabled",
                            "alliance_quests_enabled", "alliance_donations_enabled"}) {
    s.emplace_back(field, flag(field));
  }
  s.emplace_back("alliance_donation_target", as_text("alliance_donation_target"));
  s.emplace_back("alliance_donation_gems_enabled", flag("alliance_donation_gems_enabled"));
  s.emplace_back("city_shield_enabled", flag("city_shield_enabled"));
  if (TkVariable* level = control("city_shield_level")) {
    const std::string label = level->text();
    const auto at = std::find(SHIELD_LEVEL_LABELS.begin(), SHIELD_LEVEL_LABELS.end(), label);
    if (at == SHIELD_LEVEL_LABELS.end()) throw ValueError("'" + label + "' is not in list");
    s.emplace_back("city_shield_level", at - SHIELD_LEVEL_LABELS.begin());
  } else {
    s.emplace_back("city_shield_level", loaded("city_shield_level"));
  }
  s.emplace_back("city_shield_use_gems", flag("city_shield_use_gems"));
  s.emplace_back("city_shield_fallback_enabled", flag("city_shield_fallback_enabled"));
  s.emplace_back("city_shield_castle",
                 w_.profile_index ? string_list(_selected_shield_castles()) : Json::array());
  if (TkVariable* hours = control("city_shield_reactivate_hours")) {
    s.emplace_back("city_shield_reactivate_hours", strip(hours->text()));
  } else {
    s.emplace_back("city_shield_reactivate_hours", loaded("city_shield_reactivate_hours"));
  }
  s.emplace_back("hunt_monsters", flag("hunt_monsters"));
  s.emplace_back("monster_marches", whole("monster_marches", "Monster Hunt attack limit"));
  s.emplace_back("monster_use_stamina_potions", flag("monster_use_stamina_potions"));
  s.emplace_back("monster_stamina_limit_enabled", flag("monster_stamina_limit_enabled"));
  s.emplace_back("monster_stamina_limit", whole("monster_stamina_limit", "Max stamina per castle"));
  s.emplace_back("gather_marches", whole("gather_marches", "Gather march limit"));
  s.emplace_back("gather_full_march", flag("gather_full_march"));
  s.emplace_back("alliance_gather_marches",
                 whole("alliance_gather_marches", "Alliance Gather March Limit"));
  s.emplace_back("alliance_gather_full_march", flag("alliance_gather_full_march"));
  s.emplace_back("attack_enabled", flag("attack_enabled"));
  for (const auto& [field, label] :
       {std::pair{"attack_x", "Coordinate X"}, std::pair{"attack_y", "Coordinate Y"}}) {
    TkVariable* coordinate = control(field);
    if (coordinate == nullptr) {
      s.emplace_back(field, loaded(field));
      continue;
    }
    const std::string raw = coordinate->text();
    s.emplace_back(field, raw.empty() ? Json("") : Json(profile_int(raw, label)));
  }
  s.emplace_back("attack_equalize", flag("attack_equalize"));
  s.emplace_back("attack_marches", whole("attack_marches", "Attack marches"));
  s.emplace_back("attack_count", whole("attack_count", "Attack count"));
  s.emplace_back("monster_start_level", whole("monster_start_level", "monster start level"));
  s.emplace_back("monster_minimum_level", whole("monster_minimum_level", "minimum monster level"));
  s.emplace_back("monster_specific_only", flag("monster_specific_only"));
  s.emplace_back("monster_equalize", flag("monster_equalize"));
  s.emplace_back("monster_percentage", whole("monster_percentage", "troop percentage"));
  s.emplace_back("send_flowers_top", as_text("send_flowers_top"));
  for (auto& entry : alliance)
    s.push_back(std::move(entry));

  Settings record(s, ResourcesValue(std::move(resources)));
  record.validate();
  return record;
}

// --- Conflict check ------------------------------------------------------------------

std::vector<std::string> ProfileEditor::_profile_conflicts(const Settings& settings) {
  if (!w_.profile_index) return {};
  const std::int64_t index = *w_.profile_index;
  const Settings current = w_.controller->effective_settings(index);
  const std::set<std::string> overridden = w_.store->overridden_fields(Json(index));
  const std::set<std::string> custom = w_.store->custom_modules(Json(index));
  return profile_conflicts(settings, StoredStreamState{current, overridden, custom},
                           w_.profile_edits(), w_.profile_baselines(), custom_switches_on());
}

// --- Saving --------------------------------------------------------------------------

bool ProfileEditor::_save_profile(bool show_error, bool refresh_views) {
  const std::optional<std::int64_t> index = w_.profile_index;
  std::string message;
  std::optional<std::string> refusal;
  std::set<std::string> dirty_paths;
  try {
    Settings record = _read_settings();
    dirty_paths = w_.profile_edits().fields;
    Json pending = Json::object();
    if (ConstructionPlanView* panel = construction()) pending = panel->castle_updates();
    // The store's lock across the check and the write: a change another thread
    // stores between the two would otherwise be overwritten unseen. No box is
    // shown while it is held.
    const std::lock_guard lock(w_.store->mutex());
    if (!index) {
      const Settings stored = w_.store->global_settings();
      const Json& stored_names = stored.get("change_lord_name_entries");
      if (!dirty_paths.contains("change_lord_name_entries")) {
        record.set("change_lord_name_entries", stored_names);
      } else {
        const Json& values = w_.profile_baselines().values;
        const auto seen = values.find("change_lord_name_entries");
        const Json baseline = seen == values.end() ? Json(nullptr) : *seen;
        if (!json_equal(baseline, stored_names)) {
          throw ValueError(
              "A castle name changed while the list was being edited. Apply the edit again.");
        }
      }
      // The per-castle plans as stored, with this form's pending castle edits: a
      // castle key renamed by a worker meanwhile is kept, not put back.
      Json plan = record.get("construction_plan");
      const Json& stored_plan = stored.get("construction_plan");
      Json castles = stored_plan.is_object() && stored_plan.contains("castles")
                         ? stored_plan["castles"]
                         : Json::object();
      for (const auto& [target, update] : pending.items()) {
        if (update.is_null()) {
          castles.erase(target);
        } else {
          castles[target] = update;
        }
      }
      if (plan.is_object()) {
        plan["castles"] = std::move(castles);
        record.set("construction_plan", std::move(plan));
      }
      w_.store->set_global(record);
      message = "Global settings saved";
    } else {
      const std::vector<std::string> conflicts = _profile_conflicts(record);
      if (!conflicts.empty()) {
        std::string text = "These fields changed in another window after the profile loaded:\n\n";
        for (std::size_t i = 0; i < conflicts.size(); ++i)
          text += (i > 0 ? "\n• " : "• ") + conflicts[i];
        refusal = text + "\n\nReload the profile and try your changes again.";
      } else {
        Json states = Json::object();
        const std::set<std::string> on = custom_switches_on();
        for (const std::string& module : w_.profile_edits().modules)
          states[module] = on.contains(module);
        ModuleUpdateOptions options;
        options.scoped_updates = Json::object();
        for (const std::string& field : w_.profile_edits().scoped)
          options.scoped_updates[field] = _setting_value(record, field);
        if (!pending.empty()) {
          const Json overrides = w_.store->overrides();
          const std::string key = std::to_string(*index);
          Json castles = Json::object();
          if (overrides.contains(key) && overrides[key].contains("construction_castles")) {
            castles = overrides[key]["construction_castles"];
          }
          for (const auto& [target, update] : pending.items()) {
            if (update.is_null()) {
              castles.erase(target);
            } else {
              castles[target] = update;
            }
          }
          options.construction_castles = std::move(castles);
        }
        w_.store->update_module_settings(Json(*index), record, states, options);
      }
    }
  } catch (const ValueError& e) {
    refusal = e.what();
  } catch (const OSError& e) {
    refusal = e.what();
  } catch (const TypeError& e) {
    refusal = e.what();
  } catch (const KeyError& e) {
    refusal = e.what();
  }
  // The stream's label asks the controller, whose lock comes before the store's:
  // never under the store's lock.
  if (!refusal && index) message = w_._worker_label(*index) + " settings saved";
  if (refusal) {
    if (show_error) {
      const std::string title = index ? w_._worker_label(*index) : Vezer31Window::kGlobalProfile;
      w_.dialogs.show_message(w_.root, MessageIcon::error, title, *refusal);
    }
    return false;
  }

  if (!index) {
    _capture_profile_baseline(w_.store->global_settings(), {});
  } else if (!dirty_paths.empty() || !w_.profile_edits().modules.empty() ||
             !w_.profile_edits().scoped.empty()) {
    _capture_profile_baseline(w_.controller->effective_settings(*index),
                              w_.store->overridden_fields(Json(*index)), dirty_paths);
  }
  w_.saved = w_.store->global_settings();
  if (ConstructionPlanView* panel = construction()) panel->castle_updates() = Json::object();
  w_.mark_profile_clean();
  _update_save_button_label();
  w_.controller->settings_changed();
  w_.status_var.set(message);
  if (refresh_views) _load_profile(index);
  return true;
}

bool ProfileEditor::_save_global(bool show_error) {
  return _save_profile(show_error, true);
}

void ProfileEditor::save_global_settings() {
  if (!_save_profile()) return;
  const std::string label =
      w_.profile_index ? w_._worker_label(*w_.profile_index) : std::string("global profile");
  w_._append_log("Settings saved: " + label + ".");
}

// --- Resetting stream overrides ------------------------------------------------------

void ProfileEditor::_reset_selected_overrides() {
  std::vector<std::int64_t> chosen =
      w_.hooks._selected_indices ? w_.hooks._selected_indices(w_) : std::vector<std::int64_t>{};
  if (chosen.empty() && w_.profile_index) chosen.push_back(*w_.profile_index);
  if (chosen.empty()) {
    w_.dialogs.show_message(w_.root, MessageIcon::info, "Reset settings",
                            "Select the profiles whose overrides should be removed.");
    return;
  }
  std::vector<std::string> described;
  std::vector<std::string> labels;
  for (const std::int64_t index : chosen) {
    labels.push_back(w_._worker_label(index));
    described.push_back(labels.back() + " (" + w_.controller->worker_snapshot(index).status + ")");
  }
  const bool open_is_chosen = w_.profile_index && std::find(chosen.begin(), chosen.end(),
                                                            *w_.profile_index) != chosen.end();
  std::string question = "Reset overrides for the selected profiles?\n\n" + join(described, ", ") +
                         "\n\nThey will inherit current and future global settings.";
  if (w_.profile_dirty() && open_is_chosen) {
    question += "\n\nUnsaved changes in selected profiles will also be discarded.";
  }
  if (!w_.dialogs.ask_yes_no(w_.root, "Reset selected overrides", question)) return;
  if (w_.profile_index && !open_is_chosen && !_save_profile(true, false)) return;
  Json numbers = Json::array();
  for (const std::int64_t index : chosen)
    numbers.push_back(index);
  try {
    w_.store->reset_overrides(numbers);
  } catch (const ValueError& e) {
    w_.dialogs.show_message(w_.root, MessageIcon::error, "Reset settings", e.what());
    return;
  } catch (const OSError& e) {
    w_.dialogs.show_message(w_.root, MessageIcon::error, "Reset settings", e.what());
    return;
  }
  w_.controller->settings_changed();
  if (open_is_chosen) _load_profile(w_.profile_index);
  w_._append_log("Overrides reset for " + join(labels, ", "));
  w_.status_var.set("Overrides reset for " + std::to_string(chosen.size()) + " profiles");
}

// --- Castle rename follow-up -----------------------------------------------------------

void ProfileEditor::_castle_renamed(const std::string& old_label, const std::string& new_label) {
  // The account window reloads its castle names in the window's own event step.
  const std::string old_identity = name_identity(old_label);
  const auto rename = [&](const std::string& target) {
    return name_identity(target) == old_identity ? new_label : target;
  };
  if (!w_.profile_dirty()) {
    w_.saved = w_.store->global_settings();
    _load_profile(w_.profile_index);
    // The Work settings window's Auto RSS editor is not part of the form.
    if (w_.autonomy_auto_rss_editor)
      w_.autonomy_auto_rss_editor->rename_target(old_label, new_label);
    return;
  }
  if (change_lord_name_editor) {
    Json renamed = Json::object();
    const Json entries = change_lord_name_editor->entries();
    for (const auto& [target, name] : entries.items())
      renamed[rename(target)] = name;
    change_lord_name_editor->load(renamed);
  }
  w_.set_profile_baseline_value("change_lord_name_entries",
                                w_.store->global_settings().get("change_lord_name_entries"));
  std::vector<std::string> keep;
  for (const std::string& target : _selected_shield_castles())
    keep.push_back(rename(target));
  _refresh_shield_castles(keep);
  if (ConstructionPlanView* panel = construction()) panel->rename_target(old_label, new_label);
  if (w_.profile_index) {
    w_.set_profile_baseline_value(
        "city_shield_castle",
        w_.store->effective_settings(Json(*w_.profile_index), false).get("city_shield_castle"));
  }
  if (w_.autonomy_auto_rss_editor) w_.autonomy_auto_rss_editor->rename_target(old_label, new_label);
}

}  // namespace zuv
