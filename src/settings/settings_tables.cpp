/*
 * Answers lookups over the constant settings tables: a field's position, the module that lists a
 * field, membership in the scoped, global-only and resource lists, and a resource's level cap. The
 * two field lookups build a hash map on their first call and keep it, while the others scan their
 * short tables. The coverage check takes its tables as arguments and throws when they disagree
 * with the field list.
 */
#include "settings/settings_tables.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

template <class Table>
bool holds(const Table& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

std::optional<std::size_t> find_setting_field(std::string_view name) {
  // Initialized once even when several threads call first, and never deleted, so it stays usable
  // during shutdown. Its keys are views into the constant name table.
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, std::size_t>();
    for (std::size_t i = 0; i < SETTING_FIELD_NAMES.size(); ++i)
      map->emplace(SETTING_FIELD_NAMES[i], i);
    return map;
  }();
  const auto found = index->find(name);
  if (found == index->end()) return std::nullopt;
  return found->second;
}

const SettingsModule* _module_for_field(std::string_view field) {
  static const auto* const owners = [] {
    auto* map = new std::unordered_map<std::string_view, const SettingsModule*>();
    // Must stay a reference: the map stores the address, which has to point into
    // MODULE_SETTING_FIELDS and not at a loop copy.
    for (const auto& module : MODULE_SETTING_FIELDS) {
      for (const auto name : module.fields)
        map->emplace(name, &module);
    }
    return map;
  }();
  const auto found = owners->find(field);
  return found == owners->end() ? nullptr : found->second;
}

const SettingsModule* find_settings_module(std::string_view name) {
  for (const auto& module : MODULE_SETTING_FIELDS) {
    if (module.name == name) return &module;
  }
  return nullptr;
}

bool is_scoped_setting(std::string_view field) {
  return holds(SCOPED_SETTING_FIELDS, field);
}

bool is_global_only_setting(std::string_view field) {
  return holds(GLOBAL_ONLY_SETTING_FIELDS, field);
}

void check_setting_field_coverage(std::span<const std::string_view> fields,
                                  std::span<const SettingsModule> modules,
                                  std::span<const std::string_view> scoped,
                                  std::span<const std::string_view> global_only) {
  std::set<std::string_view> named;
  for (const auto& module : modules)
    named.insert(module.fields.begin(), module.fields.end());
  named.insert(scoped.begin(), scoped.end());
  named.insert(global_only.begin(), global_only.end());
  const std::set<std::string_view> all(fields.begin(), fields.end());
  // Unequal in either direction: a field that no group lists, or a listed name that is no field.
  if (named != all) {
    throw RuntimeError(
        "Every settings field must belong to a module, global setting, or explicit "
        "scope");
  }
}

bool is_resource_type(std::string_view name) {
  return holds(RESOURCE_TYPES, name);
}

std::optional<int> resource_level_max(std::string_view type) {
  for (const auto& [name, level] : RESOURCE_LEVEL_MAX) {
    if (name == type) return level;
  }
  return std::nullopt;
}

}  // namespace zuv
