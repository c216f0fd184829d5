// Exchanging one settings module with a standalone JSON file: the generic export
// and import, the merge of imported values into the stored profile, and the four
// module adapters (College / Research, Lord Skills, Change Lord Name, Construction).
#include <mutex>

#include "catalogs/construction_plan.hpp"
#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/utf8.hpp"
#include "gui/dialogs.hpp"
#include "gui/profile_editor.hpp"
#include "gui/profile_values.hpp"
#include "gui/save_failure.hpp"
#include "gui/tk_variable.hpp"
#include "platform/files.hpp"
#include "settings/construction_file.hpp"
#include "settings/module_files.hpp"
#include "settings/research_file.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

// Both file dialogs here share this list. The second entry lets the user pick a settings file that
// has another extension.
const std::vector<FileType> kJsonTypes = {{"JSON files", "*.json"}, {"All files", "*.*"}};

// A complete, independent copy of a record.
Settings copy_of(const Settings& settings) {
  return Settings::from_dict(settings.to_dict(), false);
}

// Reads the live editor variable, not the stored profile. A field with no registered variable
// raises KeyError with the name in quotes, so a panel that was not built can't pass for a cleared
// flag.
bool flag_of(const Vezer31Window& w, const char* field) {
  const auto found = w.vars.find(field);
  if (found == w.vars.end()) throw KeyError(std::string("'") + field + "'");
  return found->second->get().to_bool();
}

// Same lookup and same KeyError as flag_of, but the text comes back exactly as typed; turning it
// into a number is left to the caller.
std::string text_of(const Vezer31Window& w, const char* field) {
  const auto found = w.vars.find(field);
  if (found == w.vars.end()) throw KeyError(std::string("'") + field + "'");
  return found->second->text();
}

}  // namespace

// Returns true when the chosen file holds the content, even if its sync failed, and false when the
// user cancelled or nothing was written. Every failure caught here has been shown by then, so a
// caller only has to stop.
bool save_json_file(Dialogs& dialogs, const Widget& parent, const std::string& default_name,
                    const std::string& content, const std::string& error_title) {
  const std::optional<std::string> chosen =
      dialogs.ask_save_file(parent, "Export JSON", default_name, ".json", kJsonTypes);
  // Cancelling can arrive as no value or as an empty path; both end quietly, with no message.
  if (!chosen || chosen->empty()) return false;
  // The text is encoded before atomic_write is entered, so content without a UTF-8 form ends in
  // the ValueError branch with the target file untouched.
  try {
    // A write that fails half way must not leave the user's old file destroyed.
    atomic_write(*chosen, encode_utf8_strict(content));
  } catch (const NotSyncedError& e) {
    dialogs.show_message(parent, MessageIcon::warning, error_title,
                         was_saved_unsynced("The export", e.what()));
    // The content did reach the file, so this counts as an export; only the message differs.
    return true;
  } catch (const OSError& e) {
    dialogs.show_message(parent, MessageIcon::error, error_title,
                         was_not_saved("The export", e.what()));
    return false;
  } catch (const ValueError& e) {  // the text has no UTF-8 form
    dialogs.show_message(parent, MessageIcon::error, error_title, e.what());
    return false;
  }
  return true;
}

// Serializes first and asks for a file name second. Settings that can't be exported are therefore
// reported before the user has picked a file, and no existing file is touched.
void ProfileEditor::_export_profile_json(const std::string& label, const std::string& slug,
                                         const std::function<std::string()>& serialize,
                                         const ExportOptions& options) {
  const Widget parent = options.parent ? *options.parent : w_.root;
  std::string content;
  try {
    content = serialize();
  } catch (const TypeError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Export JSON", e.what());
    return;
  } catch (const ValueError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Export JSON", e.what());
    return;
  }
  // The scope only makes the suggested file name distinct. With slug "construction" and profile
  // index 3 the name is "zuvbot-construction-stream-3.json" in stream mode and
  // "zuvbot-construction-ldplayer-3.json" otherwise; without a selected profile it ends in
  // "-global.json".
  std::string scope;
  if (options.file_scope) {
    scope = *options.file_scope;
  } else if (!w_.profile_index) {
    scope = "global";
  } else {
    scope = (w_.stream_mode ? "stream-" : "ldplayer-") + std::to_string(*w_.profile_index);
  }
  const std::string name = "zuvbot-" + slug + "-" + scope + ".json";
  // Silent on false, because save_json_file has already shown the error or the user cancelled.
  if (!save_json_file(w_.dialogs, parent, name, content, "Export JSON")) return;
  w_.dialogs.show_message(parent, MessageIcon::info, "Export complete",
                          "Exported " + label + " settings for the selected profile.");
}

// Runs in a fixed order: read and parse, ask, apply, notify the controller, refresh the editor,
// report. A bad file is refused before the question is asked, and nothing is stored until the user
// has agreed.
void ProfileEditor::_import_profile_json(const std::string& label,
                                         const std::function<Json(const std::string&)>& parse,
                                         const std::function<void(const Json&)>& apply,
                                         const ImportOptions& options) {
  const Widget parent = options.parent ? *options.parent : w_.root;
  const std::optional<std::string> path =
      w_.dialogs.ask_open_file(parent, "Import JSON", kJsonTypes);
  if (!path || path->empty()) return;
  Json imported;
  try {
    std::string text;
    // Read and decoding failures are turned into ValueError here so that the outer handler shows
    // them with a lead-in saying the file could not be read.
    try {
      text = decode_utf8_sig_strict(platform::read_file(*path));
    } catch (const OSError& e) {
      throw ValueError(std::string("Could not read the selected file: ") + e.what());
    } catch (const UnicodeDecodeError& e) {
      throw ValueError(std::string("Could not read the selected file: ") + e.what());
    }
    // Stands outside the inner try, so a complaint of the parser about the content keeps its own
    // wording.
    imported = parse(text);
  } catch (const TypeError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Import JSON", e.what());
    return;
  } catch (const ValueError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Import JSON", e.what());
    return;
  }
  // A scope given by the caller wins; otherwise the question names the global settings or the
  // worker of the selected profile. The same text is used again in the closing message.
  const std::string scope = options.scope       ? *options.scope
                            : !w_.profile_index ? std::string("global settings")
                                                : w_._worker_label(*w_.profile_index);
  // A caller's own dirty flag replaces the window's. It changes only the wording of the question,
  // not whether the question is asked.
  const bool dirty = options.dirty.value_or(w_.profile_dirty());
  std::string question = "Replace " + label + " settings for " + scope + "?";
  if (dirty) question += "\n\nUnsaved editor changes will be discarded.";
  if (!w_.dialogs.ask_yes_no(parent, "Import JSON", question)) return;
  // Set only when the values were stored but not synced. That case must not return early like the
  // real failures: the store has changed, so the controller and the editor still have to follow
  // it.
  std::optional<std::string> unsynced;  // the file holds the import, without its sync
  try {
    apply(imported);
  } catch (const NotSyncedError& e) {
    unsynced = e.what();
  } catch (const TypeError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Import JSON", e.what());
    return;
  } catch (const ValueError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Import JSON", e.what());
    return;
  } catch (const OSError& e) {
    w_.dialogs.show_message(parent, MessageIcon::error, "Import JSON",
                            were_not_saved("The imported settings", e.what()));
    return;
  }
  // Reached only when the store holds the imported values. The controller is told before the
  // editor is refreshed, and every failure branch above has returned without getting here.
  w_.controller->settings_changed();
  // A caller with its own refresh replaces the profile reload and also gets no "Import complete"
  // message; the warning about a missing sync is shown in both cases.
  if (options.refresh) {
    options.refresh();
  } else {
    // Loads the profile that was selected all along, so the editor shows the imported values in
    // place of the unsaved changes the question spoke of.
    _load_profile(w_.profile_index);
  }
  if (unsynced) {
    w_.dialogs.show_message(parent, MessageIcon::warning, "Import JSON",
                            were_saved_unsynced("The imported settings", *unsynced));
  } else if (!options.refresh) {
    w_.dialogs.show_message(parent, MessageIcon::info, "Import complete",
                            "Imported " + label + " settings for " + scope + ".");
  }
}

// Merges the imported fields into full settings and stores them for the selected profile, or
// globally when none is selected. For a profile it also works out whether the module now differs
// from the global settings. Exceptions pass through to _import_profile_json, which shows them.
void ProfileEditor::_apply_module_json_settings(const std::string& module, const Json& imported) {
  // Works on a copy, so a field that set refuses, or a result that validate refuses, leaves the
  // store as it was.
  const auto merged_settings = [&imported](const Settings& settings) {
    Settings copy = copy_of(settings);
    // Only fields present in the import are replaced; all others keep the value they have in the
    // settings passed in.
    for (const auto& [field, value] : imported.items()) {
      Json entry = value;
      // The plan's "castles" entry stays with the destination: whatever the file carries there is
      // overwritten by the current castles, or by an empty object when the current plan has none.
      // Without this, an import would bring in another profile's castles.
      if (field == "construction_plan" && entry.is_object()) {
        const Json& plan = copy.construction_plan();
        entry["castles"] =
            plan.is_object() && plan.contains("castles") ? plan["castles"] : Json::object();
      }
      copy.set(field, std::move(entry));
    }
    // Checked once, after the last field is in, so the fields are judged in their final
    // combination and not halfway through the merge.
    copy.validate();
    return copy;
  };
  // One consistent state for the Custom decision and the write; the controller's
  // effective_settings takes no controller lock, so the lock order holds.
  const std::lock_guard lock(w_.store->mutex());
  // Read under the lock, since it serves twice: as the target of a global import and as the
  // yardstick for the Custom decision below.
  const Settings base = w_.store->global_settings();
  // Global settings have nothing to differ from, so no Custom state is computed or written for
  // them.
  if (!w_.profile_index) {
    w_.store->set_global(merged_settings(base));
    return;
  }
  const std::int64_t index = *w_.profile_index;
  // The merge starts from the values in effect for this profile, so a field the file leaves out
  // keeps what the profile uses now, whether that is its own or the global value.
  const Settings current = module == "construction"
                               ? w_.store->effective_settings(Json(index), false)
                               : w_.controller->effective_settings(index);
  const Settings candidate = merged_settings(current);
  // Compares this module's fields alone. Importing values equal to the global ones gives false, so
  // the module is not marked Custom merely because a file was imported; one differing value gives
  // true.
  const bool custom =
      !json_equal(_module_snapshot(candidate, module), _module_snapshot(base, module));
  Json states = Json::object();
  states[module] = custom;
  // The candidate is a complete record, but the states object names just this module, so no Custom
  // decision is passed for the others.
  w_.store->update_module_settings(Json(index), candidate, states);
}

// --- The four module adapters ------------------------------------------------------------

Settings ProfileEditor::stored_profile() {
  // Gives stored values without unsaved edits. The exports start from it, or fall back on it where
  // an editor part has not been built.
  return w_.profile_index ? w_.controller->effective_settings(*w_.profile_index)
                          : w_.store->global_settings();
}

// Lays what the editor shows over the stored profile, so the export includes unsaved edits. Values
// without a control here come from the store.
Settings ProfileEditor::_college_settings_for_json() {
  Settings settings = copy_of(stored_profile());
  settings.set(SettingField::research_enabled, flag_of(w_, "research_enabled"));
  settings.set(SettingField::research_use_resource_packs,
               flag_of(w_, "research_use_resource_packs"));
  // Built from the controls alone: a category without a variable does not appear in the result,
  // even if the stored profile has it. The priorities below work the same way.
  Json enabled = Json::object();
  for (const auto& [key, variable] : research_category_enabled_vars)
    enabled[key] = variable->get().to_bool();
  settings.set(SettingField::research_categories_enabled, std::move(enabled));
  Json priorities = Json::object();
  for (const auto& [key, variable] : research_category_priority_vars)
    priorities[key] = profile_int(variable->text(), research_priority_label(key));
  settings.set(SettingField::research_category_priorities, std::move(priorities));
  // Unlike the categories, the targets start from research_target_values, so targets without a
  // control are kept; those with one are then overwritten by the text on screen.
  Json targets = research_target_values.is_object() ? research_target_values : Json::object();
  for (const auto& [key, variable] : research_target_vars)
    targets[key] = profile_int(variable->text(), key);
  settings.set(SettingField::research_targets, std::move(targets));
  // Before the order editor exists, the stored order from the copy stays in place.
  if (research_order_editor) {
    settings.set(SettingField::research_order, string_list(research_order_editor->order()));
  }
  // A TypeError or ValueError raised here reaches _export_profile_json, which shows it and writes
  // no file.
  settings.validate();
  return settings;
}

void ProfileEditor::_apply_college_settings(const Json& imported) {
  _apply_module_json_settings("research", imported);
}

// The serializer runs inside _export_profile_json, within its error handling, so a mistyped number
// in the editor ends as a message box.
void ProfileEditor::_export_college_json() {
  _export_profile_json("College / Research", "college-research",
                       [this] { return college_settings_json(_college_settings_for_json()); });
}

void ProfileEditor::_import_college_json() {
  _import_profile_json(
      "College / Research",
      [](const std::string& text) { return parse_college_settings_json(text); },
      [this](const Json& imported) { _apply_college_settings(imported); });
}

// Collects just three values, not a whole Settings record. Targets and order each fall back on the
// stored profile when lord_skills_editor does not exist, while the enabled flag needs its
// registered variable.
void ProfileEditor::_export_lord_skills_json() {
  _export_profile_json("Lord Skills", "lord-skills", [this] {
    Json values = Json::object();
    values["lord_skills_enabled"] = flag_of(w_, "lord_skills_enabled");
    values["lord_skill_targets"] = lord_skills_editor ? lord_skills_editor->read_targets()
                                                      : stored_profile().lord_skill_targets();
    values["lord_skill_order"] = lord_skills_editor
                                     ? string_list(lord_skills_editor->priority().order())
                                     : stored_profile().lord_skill_order();
    return lord_settings_json("lord_skills", values);
  });
}

void ProfileEditor::_import_lord_skills_json() {
  _import_profile_json(
      "Lord Skills",
      [](const std::string& text) { return parse_lord_settings_json("lord_skills", text); },
      [this](const Json& imported) { _apply_module_json_settings("lord_skills", imported); });
}

void ProfileEditor::_export_change_lord_name_json() {
  // Does nothing, without a message, unless the entries field is in its normal state. The import
  // has the same gate, so a locked field can be neither exported nor replaced.
  if (_field_state("change_lord_name_entries") != "normal") return;
  _export_profile_json("Change Lord Name", "change-lord-name", [this] {
    Json values = Json::object();
    values["change_lord_name_enabled"] = flag_of(w_, "change_lord_name_enabled");
    values["change_lord_name_use_gems"] = flag_of(w_, "change_lord_name_use_gems");
    values["change_lord_name_entries"] = change_lord_name_editor
                                             ? change_lord_name_editor->entries()
                                             : stored_profile().change_lord_name_entries();
    return lord_settings_json("change_lord_name", values);
  });
}

void ProfileEditor::_import_change_lord_name_json() {
  if (_field_state("change_lord_name_entries") != "normal") return;
  _import_profile_json(
      "Change Lord Name",
      [](const std::string& text) { return parse_lord_settings_json("change_lord_name", text); },
      [this](const Json& imported) { _apply_module_json_settings("change_lord_name", imported); });
}

// Works like the college counterpart: stored values first, then flags, hours and plan from the
// editor, then a check of the whole.
Settings ProfileEditor::_construction_settings_for_json() {
  Settings settings = copy_of(stored_profile());
  for (const char* field : {"construction_enabled", "construction_use_resource_packs",
                            "construction_second_hammer", "construction_use_speedups"}) {
    settings.set(field, flag_of(w_, field));
  }
  settings.set(
      SettingField::construction_speedup_hours,
      profile_int(text_of(w_, "construction_speedup_hours"), "Construction speedup hours"));
  // The plan on screen passes through validate_plan before it is set. Without a panel the stored
  // plan is exported.
  if (ConstructionPlanView* panel = construction()) {
    settings.set(SettingField::construction_plan, validate_plan(panel->plan()));
  }
  settings.validate();
  return settings;
}

// Lets through only the fields in CONSTRUCTION_SETTINGS_FIELDS, so any other key in the parsed
// data can't reach the profile. A listed field that the data lacks is left out, not filled with a
// default, and so keeps its current value in the merge.
void ProfileEditor::_apply_construction_settings(const Json& imported) {
  Json reduced = Json::object();
  for (const std::string_view field : CONSTRUCTION_SETTINGS_FIELDS) {
    const auto found = imported.find(std::string(field));
    if (found != imported.end()) reduced[std::string(field)] = *found;
  }
  _apply_module_json_settings("construction", reduced);
}

void ProfileEditor::_export_construction_json() {
  _export_profile_json("Construction", "construction", [this] {
    return construction_settings_json(_construction_settings_for_json());
  });
}

void ProfileEditor::_import_construction_json() {
  _import_profile_json(
      "Construction",
      [](const std::string& text) { return parse_construction_settings_json(text); },
      [this](const Json& imported) { _apply_construction_settings(imported); });
}

}  // namespace zuv
