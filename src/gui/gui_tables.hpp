// The main window's fixed label tables: task navigation labels, the On/Off field of
// each navigation entry, troop and resource labels. Order is part of each table:
// the navigation list and the comboboxes show the rows as listed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "settings/settings_fields.hpp"

namespace zuv {

struct TextPair {
  std::string_view key;
  std::string_view value;
};

// An ordered, read-only text-to-text table.
class TextTable {
 public:
  constexpr explicit TextTable(std::span<const TextPair> rows) : rows_(rows) {}

  constexpr auto begin() const noexcept { return rows_.begin(); }
  constexpr auto end() const noexcept { return rows_.end(); }
  constexpr std::size_t size() const noexcept { return rows_.size(); }

  // The value stored under `key`, or nothing.
  std::optional<std::string_view> find(std::string_view key) const noexcept;
  // The value stored under `key`; raises KeyError (the key's repr) when absent.
  std::string_view at(std::string_view key) const;
  // The first key whose value is `value`, or nothing (reverse lookup).
  std::optional<std::string_view> key_of(std::string_view value) const noexcept;

 private:
  std::span<const TextPair> rows_;
};

// Task id -> navigation label (23 rows).
extern const TextTable TASK_SHORT_LABELS;
// Navigation id -> the settings field of its On/Off switch (17 rows).
extern const TextTable TASK_ENABLE_FIELDS;
// Troop display label -> troop type (4 rows); the troop combobox offers the labels.
extern const TextTable TROOP_LABELS;
// Resource type -> display label (5 rows).
extern const TextTable RESOURCE_LABELS;
// The Alliance Gather rows: each resource with its switch and priority field, in
// the order of the rows.
struct AllianceGatherRow {
  std::string_view resource;
  SettingField enabled;
  SettingField priority;
};
inline constexpr std::array<AllianceGatherRow, 4> ALLIANCE_GATHER_ROWS = {{
    {"Food", SettingField::alliance_gather_food_enabled,
     SettingField::alliance_gather_food_priority},
    {"Wood", SettingField::alliance_gather_wood_enabled,
     SettingField::alliance_gather_wood_priority},
    {"Stone", SettingField::alliance_gather_stone_enabled,
     SettingField::alliance_gather_stone_priority},
    {"Iron", SettingField::alliance_gather_iron_enabled,
     SettingField::alliance_gather_iron_priority},
}};
// The Alliance Gather resources, in the order of their rows.
inline constexpr std::array<std::string_view, 4> ALLIANCE_RESOURCES = [] {
  std::array<std::string_view, 4> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = ALLIANCE_GATHER_ROWS[i].resource;
  return names;
}();

}  // namespace zuv
