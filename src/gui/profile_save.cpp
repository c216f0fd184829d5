// Reading the form into a record, the conflict check, saving, resetting stream
// overrides and following castle renames.
#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_tables.hpp"
#include "gui/profile_editor.hpp"
#include "gui/profile_values.hpp"
#include "gui/save_failure.hpp"
#include "gui/tk_variable.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

// A missing key and a null variable end the same way, with a KeyError naming the key in quotes.
// _read_settings lets it pass and _save_profile shows it as a refusal, so a cell the panel did not
// build stops the save instead of being stored as a default.
template <class Map>
TkVariable& registered(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->second) throw KeyError("'" + key + "'");
  return *found->second;
}

// The keys of `map` in the order of `order` first, then any others.
template <class Map, class Order>
std::vector<std::string> ordered_keys(const Map& map, const Order& order) {
  // With the order b, a, x and a map holding a, b and c, the result is b, a, c: x is skipped
  // because the map lacks it, and c follows although the order does not name it. The rows are read
  // in this sequence, so it also decides which of several bad cells is reported first.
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

// The fields in the order the form reads them: of several bad entries the
// first in this order is reported. The resource rules and the alliance gather
// cells are read before them; the Auto RSS fields are not part of the form.
std::span<const SettingField> form_order() {
  using enum SettingField;
  // The array is static because the function returns a span over it, which would dangle over a
  // local one.
  static constexpr SettingField order[] = {autonomous_enabled,
                                           autonomous_interval_minutes,
                                           recruit_enabled,
                                           troop_type,
                                           troop_level,
                                           recruit_use_resource_packs,
                                           collect_enabled,
                                           daily_activities_enabled,
                                           star_ruins_enabled,
                                           heal_enabled,
                                           sanctuary_enabled,
                                           heal_use_resource_packs,
                                           research_enabled,
                                           research_use_resource_packs,
                                           active_skills_enabled,
                                           construction_enabled,
                                           construction_plan,
                                           construction_use_resource_packs,
                                           construction_use_speedups,
                                           construction_second_hammer,
                                           construction_speedup_hours,
                                           active_skill_right_1_enabled,
                                           active_skill_right_2_enabled,
                                           active_skill_right_3_enabled,
                                           active_skill_right_4_enabled,
                                           active_skill_left_1_enabled,
                                           active_skill_left_2_enabled,
                                           active_skill_left_3_enabled,
                                           active_skill_left_4_enabled,
                                           research_categories_enabled,
                                           research_category_priorities,
                                           research_targets,
                                           research_order,
                                           lord_skills_enabled,
                                           lord_skill_targets,
                                           lord_skill_order,
                                           change_lord_name_enabled,
                                           change_lord_name_use_gems,
                                           change_lord_name_entries,
                                           pinata_enabled,
                                           quest_enabled,
                                           resource_sale_resource,
                                           chronicles_enabled,
                                           conjure_enabled,
                                           login_reward_enabled,
                                           event_rewards_enabled,
                                           inventory_unpack_enabled,
                                           inventory_resource_packs_enabled,
                                           mail_enabled,
                                           mail_claim_rewards,
                                           task_order,
                                           random_task_order,
                                           pinned_task_ids,
                                           gather_enabled,
                                           alliance_gather_enabled,
                                           alliance_enabled,
                                           alliance_join_enabled,
                                           alliance_name,
                                           alliance_boss_enabled,
                                           alliance_gifts_enabled,
                                           alliance_quests_enabled,
                                           alliance_donations_enabled,
                                           alliance_donation_target,
                                           alliance_donation_gems_enabled,
                                           city_shield_enabled,
                                           city_shield_level,
                                           city_shield_use_gems,
                                           city_shield_fallback_enabled,
                                           city_shield_castle,
                                           city_shield_reactivate_hours,
                                           hunt_monsters,
                                           monster_marches,
                                           monster_use_stamina_potions,
                                           monster_stamina_limit_enabled,
                                           monster_stamina_limit,
                                           gather_marches,
                                           gather_full_march,
                                           alliance_gather_marches,
                                           alliance_gather_full_march,
                                           attack_enabled,
                                           attack_x,
                                           attack_y,
                                           attack_equalize,
                                           attack_marches,
                                           attack_count,
                                           monster_start_level,
                                           monster_minimum_level,
                                           monster_specific_only,
                                           monster_equalize,
                                           monster_percentage,
                                           send_flowers_top};
  // Each field once: all but the resource rules, the eight alliance gather cells
  // and the four Auto RSS fields.
  static_assert(std::size(order) == kSettingFieldCount - 13 && [] {
    // The count alone would accept a list that names one field twice and forgets another, so this
    // looks for repeats at compile time. The 13 is 1 resource field, 8 alliance gather cells and 4
    // Auto RSS fields. A new SettingField breaks the build until it is either placed in the list
    // or added to that number.
    std::array<bool, kSettingFieldCount> seen{};
    for (const SettingField field : order) {
      if (seen[setting_index(field)]) return false;
      seen[setting_index(field)] = true;
    }
    return true;
  }());
  return order;
}

// The label a whole-number entry's message names, as the user knows the field.
std::string_view whole_number_label(SettingField field) {
  // The label goes into profile_int's message, so the user reads which entry is wrong in the words
  // of the form rather than as a field name.
  switch (field) {
    case SettingField::troop_level:
      return "troop level";
    case SettingField::construction_speedup_hours:
      return "Construction speedup hours";
    case SettingField::monster_marches:
      return "Monster Hunt attack limit";
    case SettingField::monster_stamina_limit:
      return "Max stamina per castle";
    case SettingField::gather_marches:
      return "Gather march limit";
    case SettingField::alliance_gather_marches:
      return "Alliance Gather March Limit";
    case SettingField::attack_x:
      return "Coordinate X";
    case SettingField::attack_y:
      return "Coordinate Y";
    case SettingField::attack_marches:
      return "Attack marches";
    case SettingField::attack_count:
      return "Attack count";
    case SettingField::monster_start_level:
      return "monster start level";
    case SettingField::monster_minimum_level:
      return "minimum monster level";
    case SettingField::monster_percentage:
      return "troop percentage";
    default:
      // The label is an argument of profile_int and so is worked out before the number is parsed.
      // A Number field without a case above therefore fails even when its entry is valid. A new
      // one in form_order() needs a label here, unless read_form_field handles it in a case of its
      // own.
      throw KeyError(repr_str(setting_name(field)));
  }
}

// Reads one field of form_order() from the form: the fields kept by an editor or a
// window attribute from there, every other field from its control by its kind
// (a control the panels have not registered reads as what the profile was
// loaded with, which is what it would show).
Json read_form_field(ProfileEditor& editor, Vezer31Window& w, const Settings& global,
                     const Settings& shown, SettingField field) {
  // A name absent from the window's variables and a null variable both give a null control. The
  // cases below then break out of the switch and reach the fallback on the last line.
  const auto found = w.vars.find(std::string(setting_name(field)));
  TkVariable* control = found == w.vars.end() ? nullptr : found->second.get();
  switch (field) {
    case SettingField::autonomous_enabled:
    case SettingField::autonomous_interval_minutes:
      // These two come from the global record even while a stream is shown, so saving the form
      // carries the global values along and never an edit of its own.
      return global.get(field);
    case SettingField::troop_type:
      if (control == nullptr) break;
      // The control holds the label shown to the user and the record holds the table's value for
      // it. A label outside the table throws, and the save is refused.
      return std::string(TROOP_LABELS.at(control->text()));
    case SettingField::construction_plan:
      // This is the panel's working plan with its "castles" part. A global save replaces that part
      // later with the stored castles plus the pending edits.
      if (ConstructionPlanView* panel = editor.construction()) return panel->plan();
      break;
    case SettingField::research_categories_enabled: {
      // Without registered switches the working mapping answers. With them the result is built
      // from the switches alone, so a category that has no switch is absent from the record.
      if (editor.research_category_enabled_vars.empty()) return editor.research_categories_enabled;
      Json enabled = Json::object();
      for (const auto& [key, variable] : editor.research_category_enabled_vars)
        enabled[key] = variable->get().to_bool();
      return enabled;
    }
    case SettingField::research_category_priorities: {
      // The same choice as for the switches, except that an entry that is not a whole number stops
      // the read here, under the label of its category.
      if (editor.research_category_priority_vars.empty())
        return editor.research_category_priorities;
      Json priorities = Json::object();
      for (const auto& [key, variable] : editor.research_category_priority_vars)
        priorities[key] = profile_int(variable->text(), research_priority_label(key));
      return priorities;
    }
    case SettingField::research_targets:
      // The targets come from the working mapping and not from research_target_vars, so an edit of
      // such a variable counts only once it has reached the mapping.
      return editor.research_target_values;
    case SettingField::research_order:
      if (editor.research_order_editor) return string_list(editor.research_order_editor->order());
      break;
    case SettingField::lord_skill_targets:
      if (editor.lord_skills_editor) return editor.lord_skills_editor->read_targets();
      break;
    case SettingField::lord_skill_order:
      if (editor.lord_skills_editor)
        return string_list(editor.lord_skills_editor->priority().order());
      break;
    case SettingField::change_lord_name_entries:
      if (editor.change_lord_name_editor) return editor.change_lord_name_editor->entries();
      break;
    case SettingField::task_order:
      return string_list(w.task_order);
    case SettingField::pinned_task_ids:
      return string_list(w.pinned_task_ids);
    case SettingField::city_shield_level: {
      if (control == nullptr) break;
      const std::string label = control->text();
      // The record keeps the position in the label table, not the text: the first label is stored
      // as 0, the third as 2. Reordering the table would change what stored numbers mean.
      const auto at = std::find(SHIELD_LEVEL_LABELS.begin(), SHIELD_LEVEL_LABELS.end(), label);
      if (at == SHIELD_LEVEL_LABELS.end()) throw ValueError("'" + label + "' is not in list");
      return at - SHIELD_LEVEL_LABELS.begin();
    }
    case SettingField::city_shield_castle:
      // Castles are chosen per stream, so the global scope gives an empty list whatever the list
      // widget has selected.
      return w.profile_index ? string_list(editor._selected_shield_castles()) : Json::array();
    case SettingField::city_shield_reactivate_hours:
      if (control == nullptr) break;
      // The hours stay text, without the spaces around them. No number is parsed at this point.
      return strip(control->text());
    case SettingField::attack_x:
    case SettingField::attack_y: {
      if (control == nullptr) break;
      const std::string raw = control->text();
      // An empty coordinate is kept as an empty string and skips the number check, while "120"
      // becomes the number 120. The text is not stripped first, so a single space counts as an
      // entry and goes to profile_int.
      return raw.empty() ? Json("") : Json(profile_int(raw, whole_number_label(field)));
    }
    default:
      if (control == nullptr) break;
      // Fields without a case of their own are converted by kind. A kind not listed here leaves
      // the switch and keeps the value the profile was loaded with.
      switch (setting_kind(field)) {
        case SettingKind::Switch:
          return control->get().to_bool();
        case SettingKind::Text:
          return control->text();
        case SettingKind::Number:
          return profile_int(control->text(), whole_number_label(field));
        default:
          break;
      }
  }
  // Reached when the control or the editor for the field is not there. Giving back the loaded
  // value keeps a save from changing a setting the user had no means to see or edit.
  return shown.get(field);
}

}  // namespace

// --- Reading the form --------------------------------------------------------------

Settings ProfileEditor::_read_settings() {
  // Without a store the window's last saved record stands in for the global settings.
  const Settings global = w_.store ? w_.store->global_settings() : w_.saved;
  // Before the first load there is no shown record, so the global one supplies the fallback
  // values. The reference may point at the local above, which lives until the method returns.
  const Settings& shown = shown_ ? *shown_ : global;

  ResourceMap resources;
  // With no resource rows built, the rules of the loaded record are carried over. If that record
  // holds its resources in another form than a ResourceMap, the map stays empty. The loop below
  // then has nothing to visit, so the two sources never mix.
  if (w_.resource_vars.empty()) {
    if (const auto* rules = std::get_if<ResourceMap>(&shown.resources())) resources = *rules;
  }
  for (const std::string& type : ordered_keys(w_.resource_vars, RESOURCE_TYPES)) {
    const auto& cells = w_.resource_vars.at(type);
    ResourceSettings rule;
    // The first bad cell ends the whole read, and its message starts with the row's key, as in
    // "key: start level", because the same column names occur in each row.
    rule.enabled = registered(cells, "enabled").get().to_bool();
    rule.priority = profile_int(registered(cells, "priority").text(), type + ": priority");
    rule.start_level = profile_int(registered(cells, "start_level").text(), type + ": start level");
    rule.minimum_level =
        profile_int(registered(cells, "minimum_level").text(), type + ": minimum level");
    rule.specific_only = registered(cells, "specific_only").get().to_bool();
    resources.insert_or_assign(type, rule);
  }

  Settings::Supplied alliance;
  // The same fallback as for the resource rules: without alliance rows, the enabled and priority
  // values of the loaded record are passed on under their setting names.
  if (w_.alliance_resource_vars.empty()) {
    for (const AllianceGatherRow& entry : ALLIANCE_GATHER_ROWS) {
      alliance.emplace_back(std::string(setting_name(entry.enabled)), shown.get(entry.enabled));
      alliance.emplace_back(std::string(setting_name(entry.priority)), shown.get(entry.priority));
    }
  }
  for (const std::string& name : ordered_keys(w_.alliance_resource_vars, ALLIANCE_RESOURCES)) {
    const auto& cells = w_.alliance_resource_vars.at(name);
    // The field name is built from the row's key in lower case, so a row keyed "Iron" would supply
    // alliance_gather_iron_enabled and alliance_gather_iron_priority. A key that does not match
    // the setting names this way would supply a name the record does not know.
    const std::string field = "alliance_gather_" + lower(name);
    alliance.emplace_back(field + "_enabled", registered(cells, "enabled").get().to_bool());
    alliance.emplace_back(field + "_priority",
                          profile_int(registered(cells, "priority").text(),
                                      "Alliance Gather " + name + ": priority"));
  }

  // The alliance cells were read above but are appended after the other fields. A bad alliance
  // cell is therefore reported before a bad entry from form_order(), although its place in this
  // list is last.
  Settings::Supplied s;
  s.reserve(form_order().size() + alliance.size());
  for (const SettingField field : form_order())
    s.emplace_back(std::string(setting_name(field)),
                   read_form_field(*this, w_, global, shown, field));
  for (auto& entry : alliance)
    s.push_back(std::move(entry));

  Settings record(s, ResourcesValue(std::move(resources)));
  // Conversions look at one entry at a time; the record's own rules are checked here, once it is
  // whole. Neither the form nor the store has been written so far, so a throw leaves both as they
  // were.
  record.validate();
  return record;
}

// --- Conflict check ------------------------------------------------------------------

std::vector<std::string> ProfileEditor::_profile_conflicts(const Settings& settings) {
  // The global scope has no entry in this check. _save_profile compares the castle names against
  // their baseline itself when it saves the global settings.
  if (!w_.profile_index) return {};
  const std::int64_t index = *w_.profile_index;
  // The stream's present state is read anew on each call and set against the form's edits and the
  // baselines. Inside _save_profile this happens under the same lock as the write, so the answer
  // still holds when the write follows.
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
  std::optional<std::string> file_error;  // what stopped the file's write
  std::optional<std::string> unsynced;    // the file holds the save, without its sync
  std::set<std::string> dirty_paths;
  try {
    Settings record = _read_settings();
    // A copy is needed because adopt_saved wants the edited paths to choose the new baselines, and
    // the marks are cleared in the course of the save.
    dirty_paths = w_.profile_edits().fields;
    Json pending = Json::object();
    // The pending castle plans are copied here and emptied in adopt_saved, after a successful
    // write. A refused save leaves them in the panel for the next try.
    if (ConstructionPlanView* panel = construction()) pending = panel->castle_updates();
    // The store's lock across the check and the write: a change another thread
    // stores between the two would otherwise be overwritten unseen. No box is
    // shown while it is held.
    const std::lock_guard lock(w_.store->mutex());
    if (!index) {
      const Settings stored = w_.store->global_settings();
      const Json& stored_names = stored.change_lord_name_entries();
      if (!dirty_paths.contains("change_lord_name_entries")) {
        // The user did not touch the list, so the stored names win over the form's. A castle
        // renamed since the form was filled keeps its new name instead of getting the old one
        // back.
        record.set(SettingField::change_lord_name_entries, stored_names);
      } else {
        const Json& values = w_.profile_baselines().values;
        const auto seen = values.find("change_lord_name_entries");
        // Edited names are stored only while the store still holds what the baseline recorded. If
        // the baseline had castle A and the store now has B in its place, the edit was made
        // against an old list and is refused. A baseline that was never captured is compared as
        // null.
        const Json baseline = seen == values.end() ? Json(nullptr) : *seen;
        if (!json_equal(baseline, stored_names)) {
          throw ValueError(
              "A castle name changed while the list was being edited. Apply the edit again.");
        }
      }
      // The per-castle plans as stored, with this form's pending castle edits: a
      // castle key renamed by a worker meanwhile is kept, not put back.
      Json plan = record.construction_plan();
      const Json& stored_plan = stored.construction_plan();
      Json castles = stored_plan.is_object() && stored_plan.contains("castles")
                         ? stored_plan["castles"]
                         : Json::object();
      // Null drops a castle and anything else replaces its plan. Stored plans for A and B with
      // pending edits A: null and C: plan leave B and C.
      for (const auto& [target, update] : pending.items()) {
        if (update.is_null()) {
          castles.erase(target);
        } else {
          castles[target] = update;
        }
      }
      if (plan.is_object()) {
        // The form's own "castles" are replaced whole, since they may still carry names from
        // before a rename. What the user changed there arrives through the pending edits.
        plan["castles"] = std::move(castles);
        record.set(SettingField::construction_plan, std::move(plan));
      }
      w_.store->set_global(record);
      message = "Global settings saved";
    } else {
      const std::vector<std::string> conflicts = _profile_conflicts(record);
      if (!conflicts.empty()) {
        std::string text = "These fields changed in another window after the profile loaded:\n\n";
        for (std::size_t i = 0; i < conflicts.size(); ++i)
          text += (i > 0 ? "\n• " : "• ") + conflicts[i];
        // A conflict is turned into a refusal text here and the write is skipped. The box itself
        // waits until the lock is gone.
        refusal = text + "\n\nReload the profile and try your changes again.";
      } else {
        // Modules whose Custom switch was edited are listed with the switch's present position,
        // and untouched modules are left out. With research and heal edited and only research on,
        // this gives research: true, heal: false.
        Json states = Json::object();
        const std::set<std::string> on = custom_switches_on();
        for (const std::string& module : w_.profile_edits().modules)
          states[module] = on.contains(module);
        ModuleUpdateOptions options;
        // Edits marked as scoped are passed by path with the value the validated record holds, not
        // the raw text of the control.
        options.scoped_updates = Json::object();
        for (const std::string& field : w_.profile_edits().scoped)
          options.scoped_updates[field] = _setting_value(record, field);
        // The result starts from the castle plans this stream already overrides, stored under its
        // number as text, "3" for stream 3. Pending edits are laid over them, so the stream's
        // other castles stay. With nothing pending the option is left unset.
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
        // The check, the merged castles and this write share one hold of the lock, so none of them
        // works from a state another thread has changed since.
        w_.store->update_module_settings(Json(*index), record, states, options);
      }
    }
  } catch (const ValueError& e) {
    refusal = e.what();
  } catch (const NotSyncedError& e) {
    // The file and the store hold the save: the form follows them.
    unsynced = e.what();
    // The exception skipped the line after set_global that sets this message, so it is set again.
    // A stream's message is made further down for both outcomes.
    if (!index) message = "Global settings saved";
  } catch (const OSError& e) {
    // Only the reason is kept here. The full sentence may need the stream's label, which is
    // fetched after the try block.
    file_error = e.what();
  } catch (const TypeError& e) {
    refusal = e.what();
  } catch (const KeyError& e) {
    refusal = e.what();
  }
  // The stream's label asks the controller, whose lock comes before the store's:
  // never under the store's lock.
  if (file_error) {
    // From here a failed file write is a refusal like the others, so one exit below handles them
    // all.
    refusal = index ? were_not_saved("The settings of " + w_._worker_label(*index), *file_error)
                    : were_not_saved("The global settings", *file_error);
  }
  if (!refusal && index) message = w_._worker_label(*index) + " settings saved";
  const std::string title = index ? w_._worker_label(*index) : Vezer31Window::kGlobalProfile;
  if (refusal) {
    // The form, its dirty marks and the pending castle plans are left alone, so the user can
    // correct the entry and save again. The result is false even when show_error suppresses the
    // box.
    if (show_error) w_.dialogs.show_message(w_.root, MessageIcon::error, title, *refusal);
    return false;
  }
  // This goes before the reload because it takes over the edits as saved and clears the marks.
  // _reset_selected_overrides asks for no reload, since it goes on with other profiles.
  adopt_saved(index, dirty_paths, message);
  if (refresh_views) _load_profile(index);
  // The save counts as done, so this is a warning after the form has been brought up to date, and
  // the method still returns true.
  if (unsynced && show_error) {
    w_.dialogs.show_message(
        w_.root, MessageIcon::warning, title,
        index ? were_saved_unsynced("The settings of " + w_._worker_label(*index), *unsynced)
              : were_saved_unsynced("The global settings", *unsynced));
  }
  return true;
}

// The order matters: the edit marks decide below whether baselines are taken, so they may be
// cleared only afterwards. It runs once the store's lock is released, because it asks the
// controller, whose lock comes first.
void ProfileEditor::adopt_saved(std::optional<std::int64_t> index,
                                const std::set<std::string>& dirty_paths,
                                const std::string& message) {
  if (!index) {
    // The global record has no overrides, hence the empty set. No paths are given, so the baseline
    // is not limited to the edited fields.
    _capture_profile_baseline(w_.store->global_settings(), {});
  } else if (!dirty_paths.empty() || !w_.profile_edits().modules.empty() ||
             !w_.profile_edits().scoped.empty()) {
    // Here the baseline is limited to the edited paths. It is also taken when only Custom switches
    // or scoped values changed, with an empty path set. A stream saved without edits keeps its old
    // baselines.
    _capture_profile_baseline(w_.controller->effective_settings(*index),
                              w_.store->overridden_fields(Json(*index)), dirty_paths);
  }
  w_.saved = w_.store->global_settings();
  // Left in place, these edits would be applied again by the next save, over castle plans that may
  // have changed since.
  if (ConstructionPlanView* panel = construction()) panel->castle_updates() = Json::object();
  w_.mark_profile_clean();
  _update_save_button_label();
  w_.controller->settings_changed();
  w_.status_var.set(message);
}

// Despite the name, the scope is the profile shown: _save_profile takes it from the window's
// profile_index, so a stream on screen is what gets saved, followed by a reload.
bool ProfileEditor::_save_global(bool show_error) {
  return _save_profile(show_error, true);
}

void ProfileEditor::save_global_settings() {
  // A refusal has already been shown by _save_profile, so nothing is logged for it.
  if (!_save_profile()) return;
  const std::string label =
      w_.profile_index ? w_._worker_label(*w_.profile_index) : std::string("global profile");
  w_._append_log("Settings saved: " + label + ".");
}

// --- Resetting stream overrides ------------------------------------------------------

void ProfileEditor::_reset_selected_overrides() {
  // The selection comes through a hook that may not be installed. With nothing selected the open
  // stream is meant. With the global settings open there is no such stream, and the user is asked
  // to select profiles.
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
  // Two lists are kept: the question shows the labels with each stream's status, while the log
  // line after the reset uses the labels alone.
  for (const std::int64_t index : chosen) {
    labels.push_back(w_._worker_label(index));
    described.push_back(labels.back() + " (" + w_.controller->worker_snapshot(index).status + ")");
  }
  // False while the global settings are open, because they have no stream number. Their unsaved
  // edits then stay in the form, neither saved nor reloaded.
  const bool open_is_chosen = w_.profile_index && std::find(chosen.begin(), chosen.end(),
                                                            *w_.profile_index) != chosen.end();
  std::string question = "Reset overrides for the selected profiles?\n\n" + join(described, ", ") +
                         "\n\nThey will inherit current and future global settings.";
  if (w_.profile_dirty() && open_is_chosen) {
    question += "\n\nUnsaved changes in selected profiles will also be discarded.";
  }
  if (!w_.dialogs.ask_yes_no(w_.root, "Reset selected overrides", question)) return;
  // An open stream that is not being reset is saved first, without a reload, and a refused save
  // cancels the reset. If the open stream is among the chosen ones, saving it would be pointless:
  // its overrides go and the reload drops its edits. This comes after the question, so answering
  // No changes nothing.
  if (w_.profile_index && !open_is_chosen && !_save_profile(true, false)) return;
  Json numbers = Json::array();
  for (const std::int64_t index : chosen)
    numbers.push_back(index);
  std::optional<std::string> unsynced;  // the file holds the reset, without its sync
  try {
    w_.store->reset_overrides(numbers);
  } catch (const ValueError& e) {
    w_.dialogs.show_message(w_.root, MessageIcon::error, "Reset settings", e.what());
    return;
  } catch (const NotSyncedError& e) {
    // The reset is in place, so the steps below still run, and the warning comes at the end.
    unsynced = e.what();
  } catch (const OSError& e) {
    w_.dialogs.show_message(w_.root, MessageIcon::error, "Reset settings", e.what());
    return;
  }
  w_.controller->settings_changed();
  // Must follow the reset: it fills the form with the inherited values and leaves it clean, which
  // is how the discarded edits disappear.
  if (open_is_chosen) _load_profile(w_.profile_index);
  w_._append_log("Overrides reset for " + join(labels, ", "));
  w_.status_var.set("Overrides reset for " + std::to_string(chosen.size()) + " profiles");
  if (unsynced) {
    w_.dialogs.show_message(w_.root, MessageIcon::warning, "Reset settings",
                            was_saved_unsynced("The reset", *unsynced));
  }
}

// --- Castle rename follow-up -----------------------------------------------------------

void ProfileEditor::_castle_renamed(const std::string& old_label, const std::string& new_label) {
  // The account window reloads its castle names in the window's own event step.
  const std::string old_identity = name_identity(old_label);
  // Labels are compared by name_identity rather than letter by letter, so another spelling with
  // the same identity is renamed too. Other labels come back unchanged.
  const auto rename = [&](const std::string& target) {
    return name_identity(target) == old_identity ? new_label : target;
  };
  // Without unsaved edits a full reload is the simplest way to show the new name, and it relies on
  // the store having it already. With edits a reload would lose them, so the code below renames
  // castle by castle inside the form.
  if (!w_.profile_dirty()) {
    w_.saved = w_.store->global_settings();
    _load_profile(w_.profile_index);
    // The Work settings window's Auto RSS editor is not part of the form.
    if (w_.autonomy_auto_rss_editor)
      w_.autonomy_auto_rss_editor->rename_target(old_label, new_label);
    return;
  }
  if (change_lord_name_editor) {
    // The table is rebuilt because the castle is the key. If it already has an entry under the new
    // label, both land on one key and the later one wins.
    Json renamed = Json::object();
    const Json entries = change_lord_name_editor->entries();
    for (const auto& [target, name] : entries.items())
      renamed[rename(target)] = name;
    change_lord_name_editor->load(renamed);
  }
  // The baseline has to follow the rename. Otherwise the next global save with edited names would
  // find the store different from it and refuse the user's edit over a change the form has already
  // taken in.
  w_.set_profile_baseline_value("change_lord_name_entries",
                                w_.store->global_settings().change_lord_name_entries());
  // The choice is read and renamed before the list is redrawn, then handed over as what to
  // preserve, so the renamed castle stays selected.
  std::vector<std::string> keep;
  for (const std::string& target : _selected_shield_castles())
    keep.push_back(rename(target));
  _refresh_shield_castles(keep);
  if (ConstructionPlanView* panel = construction()) panel->rename_target(old_label, new_label);
  if (w_.profile_index) {
    // The same reasoning for the stream's shield castles: with the old baseline the conflict check
    // would compare against a name that is gone. The global scope is passed over because it keeps
    // no castle choice.
    w_.set_profile_baseline_value(
        "city_shield_castle",
        w_.store->effective_settings(Json(*w_.profile_index), false).city_shield_castle());
  }
  // The early return above does this for a clean form; here it is repeated for one with unsaved
  // edits, since that editor lies outside the form in both cases.
  if (w_.autonomy_auto_rss_editor) w_.autonomy_auto_rss_editor->rename_target(old_label, new_label);
}

}  // namespace zuv
