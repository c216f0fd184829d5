/*
 * Tests single profile values while they are still JSON, so that a wrong type is refused before
 * its text or number is read. Range tests go through is_int_between, which also copes with whole
 * numbers beyond 64 bits. The Change Lord Name table passes each key through the castle target
 * rule and each name through validate_lord_name, building a new map and leaving its input alone.
 * No state is kept between calls.
 */
#include "settings/field_rules.hpp"

#include <set>

#include "catalogs/construction_plan.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {
namespace {

// The value must already be known to be a string. The view points into it and must not outlive it.
std::string_view as_text(const Json& value) {
  return value.get_ref<const std::string&>();
}

// Raises the UTF-8 encoder's error for the first surrogate (kept by the JSON
// reader in its three-byte form); such a text has no UTF-8 form.
void refuse_surrogates(std::string_view text) {
  // Counts characters for the message, while i counts bytes.
  std::size_t position = 0;
  for (std::size_t i = 0; i < text.size(); ++position) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0xED && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      const unsigned value = ((lead & 0x0FU) << 12) |
                             ((static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 6) |
                             (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
      static constexpr char kHex[] = "0123456789abcdef";
      std::string escaped = "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        escaped += kHex[(value >> shift) & 0xFU];
      throw ValueError("'utf-8' codec can't encode character '" + escaped + "' in position " +
                       std::to_string(position) + ": surrogates not allowed");
    }
    std::size_t next = i;
    (void)next_code_point(text, next);
    i = next;
  }
}

}  // namespace

bool is_int_between(const Json& value, std::int64_t minimum, std::optional<std::int64_t> maximum) {
  if (!is_json_int(value)) return false;
  if (const auto small = json_int64(value)) {
    return *small >= minimum && (!maximum || *small <= *maximum);
  }
  // Beyond 64 bits: below every minimum when negative, above every maximum when not.
  const bool negative = json_int_text(value).front() == '-';
  // A number of 30 digits therefore passes for "attack_x", which has no maximum, and fails for
  // "troop_level".
  return !negative && !maximum;
}

NumericBounds numeric_setting_bounds(std::string_view path) {
  for (const auto& [name, limits] : NUMERIC_SETTING_BOUNDS) {
    if (name != path) continue;
    NumericBounds bounds{limits.first, std::nullopt};
    // The -1 marker becomes an empty maximum here, so callers never compare a value with it.
    if (limits.second != kNoMaximum) bounds.maximum = limits.second;
    return bounds;
  }
  // A resource path has three parts, as in "resources.<type>.priority". The type is tested first
  // because its level maximum is dereferenced below without a check.
  const auto parts = split(path, std::string_view("."));
  if (parts.size() == 3 && parts[0] == "resources" && is_resource_type(parts[1])) {
    if (parts[2] == "priority") return {0, 10};
    if (parts[2] == "start_level" || parts[2] == "minimum_level")
      return {1, *resource_level_max(parts[1])};
  }
  throw KeyError("No numeric input limits defined for " + std::string(path));
}

void ResourceSettings::validate(std::string_view name) const {
  const std::string prefix(name);
  if (!enabled.is_boolean() || !specific_only.is_boolean())
    throw ValueError(prefix + " flags must be booleans");
  if (!is_int_between(priority, 0, 10)) throw ValueError(prefix + " priority must be 0..10");
  // A name without a level maximum of its own is held to 35.
  const int maximum = resource_level_max(name).value_or(35);
  // The range tests must come first: they prove that both levels fit 64 bits, so the dereferences
  // in the last comparison are sound.
  const bool ordered = is_int_between(minimum_level, 1, maximum) &&
                       is_int_between(start_level, 1, maximum) &&
                       *json_int64(minimum_level) <= *json_int64(start_level);
  if (!ordered) {
    throw ValueError(prefix +
                     " levels must satisfy 1 <= minimum <= start <= " + std::to_string(maximum));
  }
}

Json validate_priority_order(const Json& order,
                             const std::function<bool(std::string_view)>& in_catalog,
                             std::string_view name) {
  const auto refuse = [&] {
    throw ValueError(std::string(name) + " priority order must contain unique catalog entries");
  };
  if (!order.is_array()) refuse();
  for (const auto& entry : order) {
    if (!entry.is_string() || !in_catalog(as_text(entry))) refuse();
  }
  // The views point into `order`, which stays unchanged while the set lives. An empty list passes
  // both loops.
  std::set<std::string_view> seen;
  for (const auto& entry : order) {
    if (!seen.insert(as_text(entry)).second) refuse();
  }
  return order;
}

std::string validate_lord_name(const Json& name) {
  static constexpr const char* kMessage = "Enter a lord name of 2\u201316 characters";
  if (!name.is_string()) throw ValueError(kMessage);
  std::string stripped = strip(as_text(name));
  refuse_surrogates(stripped);
  std::size_t count = 0;
  for (const char byte : stripped) {
    const auto value = static_cast<unsigned char>(byte);
    // Counts the bytes that start a character and skips continuation bytes (80 to BF): "Zoë" is
    // four bytes but counts as 3.
    if (value < 0x80 || value > 0xC1) ++count;
  }
  if (count < 2 || count > 16) throw ValueError(kMessage);
  return stripped;
}

Json validate_lord_name_entries(const Json& entries) {
  if (!entries.is_object())
    throw ValueError("Change Lord Name requires a list of castle targets and names");
  Json result = Json::object();
  std::set<std::string> identities;
  for (const auto& [key, name] : entries.items()) {
    const std::string target = validate_castle_target_key(Json(key));
    // Compares identities after the target rule, so two keys that differ as written can still
    // clash. Without this test, a second key giving the same target would silently replace the
    // first name.
    if (!identities.insert(name_identity(target)).second)
      throw ValueError("Each castle can have only one Change Lord Name entry");
    result[target] = validate_lord_name(name);
  }
  return result;
}

Json _normalize_city_shield_targets(const Json& value) {
  Json list = value;
  if (value.is_string()) {
    list = Json::array();
    // Empty text means no castle and gives an empty list; text of spaces alone is kept and then
    // refused below as blank.
    if (!as_text(value).empty()) list.push_back(value);
  }
  if (!list.is_array()) throw ValueError("City Shield castles must be a list of target labels");
  Json result = Json::array();
  std::set<std::string> seen;
  for (const auto& entry : list) {
    if (!entry.is_string() || is_blank(as_text(entry)))
      throw ValueError("City Shield castle targets must be non-empty text");
    std::string label = strip(as_text(entry));
    // Labels are compared after stripping, so "A" and "A " count as duplicates, while a difference
    // in case keeps them apart.
    if (!seen.insert(label).second) throw ValueError("City Shield castle targets must be unique");
    result.push_back(std::move(label));
  }
  return result;
}

}  // namespace zuv
