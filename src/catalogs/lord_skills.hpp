// Names, positions and prerequisites from the Lord Skills client catalog, and the
// validator of a profile's lord-skill targets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogs/ordered_map.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

// Skill key -> level (a whole number).
using LordSkillLevels = OrderedMap<std::string, std::int64_t>;

struct LordSkill {
  std::string name;           // display name; messages name skills by it
  std::int64_t branch = 0;    // a key of BRANCHES
  std::int64_t position = 0;  // last digit: column 1..4; hundreds: row
  std::int64_t maximum = 0;   // highest target level
  std::vector<std::pair<std::string, std::int64_t>> prerequisites;  // alternatives

  // True without prerequisites; otherwise when the levels (0 for an absent key)
  // reach any one alternative's level.
  bool unlocked(const LordSkillLevels& levels) const;

  friend bool operator==(const LordSkill&, const LordSkill&) = default;
};

class LordSkillCatalog {
 public:
  explicit LordSkillCatalog(OrderedMap<std::string, LordSkill> skills)
      : skills_(std::move(skills)) {}

  // Reads a catalog asset: a JSON array of rows [key, name, branch, position,
  // maximum, [[key, level], ...]]; a numeric key becomes its decimal digits and a
  // repeated key keeps its first place with the later record. Raises what the read
  // raises (OSError family, UnicodeDecodeError, the JSON decode error, a
  // byte-order mark included), ValueError for a row or a prerequisite of the wrong
  // length and TypeError for a value of another JSON type; nothing partial is kept.
  static LordSkillCatalog load(const std::filesystem::path& path);

  // Skill key -> record, in the asset's order.
  const OrderedMap<std::string, LordSkill>& skills() const noexcept { return skills_; }

  // Checks a targets mapping (skill key -> level) and returns its non-zero entries
  // in the given order. Raises ValueError "Lord Skills targets must be a mapping",
  // "Invalid Lord Skills target" (unknown key, not a whole number, outside
  // 0..maximum; every entry is checked before any prerequisite) or
  // "<name> requires <name> <level> or ..." for the first non-zero target whose
  // prerequisites the other targets do not meet.
  LordSkillLevels validate_targets(const Json& targets) const;

 private:
  OrderedMap<std::string, LordSkill> skills_;
};

// The catalog of the program's asset "lord_skills.json", read in full on first use
// and kept for the process. A missing or broken asset raises the load's error on
// that use (and on every later use, each trying again); never at start-up.
const LordSkillCatalog& lord_skills();

// lord_skills().skills().
const OrderedMap<std::string, LordSkill>& SKILLS();

// Branch number -> display name: 1 "Development", 2 "War".
const OrderedMap<std::int64_t, std::string_view>& BRANCHES();

}  // namespace zuv
