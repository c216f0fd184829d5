/*
 * Loads the skill tree and checks a wanted set of skill levels against it. Loading turns each row
 * into a skill stored under a text key, together with the skills and levels that open it.
 * Validation then works in two passes: the first checks each target by itself, the second checks
 * prerequisites against the complete set, so the order of the targets doesn't matter. The shared
 * catalog is loaded on first use and not changed afterwards.
 */
#include "catalogs/lord_skills.hpp"

#include "catalogs/catalog_asset.hpp"
#include "core/assets.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"

namespace zuv {
namespace lord_skills_file {
namespace {

// A key is text; a whole number stands for its decimal digits.
std::string skill_key(const Json& value) {
  // Keys end up as text because the targets are a JSON object, whose member names are text: a row
  // key of 12 must be found by the target "12".
  if (value.is_string()) return value.get<std::string>();
  if (is_json_int(value)) return json_int_text(value);
  throw TypeError("Lord skill key must be a string or a whole number");
}

std::int64_t whole(const Json& value, const char* what) {
  const auto number = json_int64(value);
  if (!number) throw TypeError(std::string("Lord skill ") + what + " must be a whole number");
  return *number;
}

}  // namespace
}  // namespace lord_skills_file

// Prerequisites are alternatives, so one that is met is enough. With "a at 5 or b at 3", the
// levels {b: 3} unlock the skill. A skill missing from the levels counts as 0.
bool LordSkill::unlocked(const LordSkillLevels& levels) const {
  if (prerequisites.empty()) return true;
  for (const auto& [key, level] : prerequisites) {
    const auto* have = levels.find(key);
    if ((have != nullptr ? *have : 0) >= level) return true;
  }
  return false;
}

LordSkillCatalog LordSkillCatalog::load(const std::filesystem::path& path) {
  const Json document = read_catalog_asset(path);
  if (!document.is_array()) throw TypeError("Lord skills catalog must be a JSON array of rows");
  OrderedMap<std::string, LordSkill> skills;
  for (const auto& row : document) {
    // Row order is key, name, branch, position, maximum, prerequisites; each prerequisite is a
    // pair of key and level.
    const auto& values = unpack_row(row, 6);
    LordSkill skill;
    if (!values[1].is_string()) throw TypeError("Lord skill name must be a string");
    skill.name = values[1].get<std::string>();
    skill.branch = lord_skills_file::whole(values[2], "branch");
    skill.position = lord_skills_file::whole(values[3], "position");
    skill.maximum = lord_skills_file::whole(values[4], "maximum");
    if (!values[5].is_array()) throw TypeError("Lord skill prerequisites must be an array");
    // Prerequisite keys aren't looked up here, because a row may refer to a skill that comes
    // later. An unknown one surfaces in validate_targets, and only when its error message needs
    // the name.
    for (const auto& pair : values[5]) {
      const auto& prerequisite = unpack_row(pair, 2);
      skill.prerequisites.emplace_back(
          lord_skills_file::skill_key(prerequisite[0]),
          lord_skills_file::whole(prerequisite[1], "prerequisite level"));
    }
    // For a repeated key the later row replaces the earlier one.
    skills.insert_or_assign(lord_skills_file::skill_key(values[0]), std::move(skill));
  }
  return LordSkillCatalog(std::move(skills));
}

LordSkillLevels LordSkillCatalog::validate_targets(const Json& targets) const {
  if (!targets.is_object()) throw ValueError("Lord Skills targets must be a mapping");
  LordSkillLevels levels;
  for (const auto& [key, value] : targets.items()) {
    const auto* skill = skills_.find(key);
    const auto level = json_int64(value);
    // The null test must come before the maximum is read. Both ends are allowed: with a maximum of
    // 10, levels 0 and 10 pass while -1 and 11 are refused.
    if (skill == nullptr || !level || *level < 0 || *level > skill->maximum) {
      throw ValueError("Invalid Lord Skills target");
    }
    levels.insert_or_assign(key, *level);
  }
  LordSkillLevels chosen;
  for (const auto& [key, level] : levels) {
    // Level 0 is a valid target but asks for nothing, so its prerequisites aren't checked and it
    // is left out of the result.
    if (level == 0) continue;
    // Dereferenced without a test because the first pass has already refused every key the catalog
    // lacks.
    const auto& skill = *skills_.find(key);
    // Checked against all targets, not just those already chosen, so a skill may be listed before
    // the one that opens it. Only the targets count: a prerequisite that isn't among them is taken
    // as level 0.
    if (!skill.unlocked(levels)) {
      std::string message = skill.name + " requires ";
      // Lists every alternative, giving for example "A requires B 5 or C 3".
      for (std::size_t i = 0; i < skill.prerequisites.size(); ++i) {
        const auto& [required_key, required_level] = skill.prerequisites[i];
        const auto* required = skills_.find(required_key);
        if (required == nullptr) throw KeyError(repr_str(required_key));
        if (i > 0) message += " or ";
        message += required->name + " " + std::to_string(required_level);
      }
      throw ValueError(message);
    }
    chosen.insert_or_assign(key, level);
  }
  return chosen;
}

const LordSkillCatalog& lord_skills() {
  static const LordSkillCatalog catalog = LordSkillCatalog::load(asset_path("lord_skills.json"));
  return catalog;
}

const OrderedMap<std::string, LordSkill>& SKILLS() {
  return lord_skills().skills();
}

const OrderedMap<std::int64_t, std::string_view>& BRANCHES() {
  // The views point at string literals, which last as long as the program, so callers may keep
  // them.
  static const OrderedMap<std::int64_t, std::string_view> branches{{1, "Development"}, {2, "War"}};
  return branches;
}

}  // namespace zuv
