// Reusable rules for single profile fields: numeric input limits, priority
// orders, lord names and the Change Lord Name table, and the City Shield castle
// selection. Each returns a normalised value or raises ValueError whose text is
// the whole user message. Pure functions; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace zuv {

// Inclusive limits of a numeric field; no maximum means no upper limit.
struct NumericBounds {
  std::int64_t minimum = 0;
  std::optional<std::int64_t> maximum;
  friend bool operator==(const NumericBounds&, const NumericBounds&) = default;
};

inline constexpr std::int64_t kNoMaximum = -1;
// The limits of every numeric field, in order (kNoMaximum: none).
inline constexpr std::array<std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>>, 19>
    NUMERIC_SETTING_BOUNDS = {{
        {"autonomous_interval_minutes", {1, 525600}},
        {"construction_speedup_hours", {1, 10000}},
        {"troop_level", {1, 14}},
        {"monster_marches", {1, 5}},
        {"attack_marches", {1, 5}},
        {"attack_count", {1, kNoMaximum}},
        {"attack_x", {0, kNoMaximum}},
        {"attack_y", {0, kNoMaximum}},
        {"monster_stamina_limit", {1, kNoMaximum}},
        {"gather_marches", {1, 5}},
        {"alliance_gather_marches", {1, 5}},
        {"auto_rss_marches", {1, 5}},
        {"monster_start_level", {1, 35}},
        {"monster_minimum_level", {1, 35}},
        {"monster_percentage", {1, 100}},
        {"alliance_gather_food_priority", {0, 10}},
        {"alliance_gather_wood_priority", {0, 10}},
        {"alliance_gather_stone_priority", {0, 10}},
        {"alliance_gather_iron_priority", {0, 10}},
    }};

// The input limits of a field path: a row of NUMERIC_SETTING_BOUNDS, or a
// resource's "priority" (0..10), "start_level" or "minimum_level" (1..the
// type's level maximum). Raises KeyError "No numeric input limits defined for
// <path>" for any other path.
NumericBounds numeric_setting_bounds(std::string_view path);

// A whole number (never a bool or float, any size) with minimum <= v and, when
// given, v <= maximum.
bool is_int_between(const Json& value, std::int64_t minimum, std::optional<std::int64_t> maximum);

// A list of distinct texts that `in_catalog` accepts; returns a copy. Raises
// ValueError "<name> priority order must contain unique catalog entries".
Json validate_priority_order(const Json& order,
                             const std::function<bool(std::string_view)>& in_catalog,
                             std::string_view name);

// A text of 2 to 16 code points once white space is stripped from its ends;
// returns the stripped text. Raises ValueError "Enter a lord name of 2–16
// characters", or the UTF-8 encoder's error for a text holding a surrogate.
std::string validate_lord_name(const Json& name);

// The Change Lord Name table: a map of castle target to lord name; returns a new
// map of stripped targets and names in order. Raises ValueError "Change Lord Name
// requires a list of castle targets and names", "Each castle can have only one
// Change Lord Name entry", or what the target and name rules raise.
Json validate_lord_name_entries(const Json& entries);

// The City Shield castle selection as a list of distinct stripped labels; a
// single text of earlier versions becomes a list. Raises ValueError "City Shield
// castles must be a list of target labels", "City Shield castle targets must be
// non-empty text" or "City Shield castle targets must be unique".
Json _normalize_city_shield_targets(const Json& value);

}  // namespace zuv
