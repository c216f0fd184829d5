#include "settings/stream_profiles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/value_error_text.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_record.hpp"

namespace zuv::stream_profiles_test {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

struct Outcome {
  std::string refusal = kAccepted;
  Json profile;  // to_dict of the profile built
};

// The profile as a stream's own checks read it: the merged map through from_dict.
Outcome merged_outcome(const Settings& global, const Json& overlay) {
  Outcome out;
  out.refusal = value_error_text([&] {
    Json merged = _merged_profile(global.to_dict(), overlay);
    merged["city_shield_castle"] =
        overlay.contains("city_shield_castle") ? overlay["city_shield_castle"] : Json::array();
    out.profile = Settings::from_dict(std::move(merged), false).to_dict();
  });
  return out;
}

Outcome built_outcome(StreamProfiles& profiles, const Json& overlay) {
  Outcome out;
  out.refusal = value_error_text([&] { out.profile = profiles.profile(overlay).to_dict(); });
  return out;
}

Json global_targets() {
  return Settings().validate().get("research_targets");
}

// In this order through one instance: values of the global's own, new ones,
// refusals (the first failing rule of several wins) and the profiles after them.
std::vector<Json> overlays() {
  Json other_targets = global_targets();
  other_targets.begin().value() = 0;
  Settings builder({{"construction_plan", {{"mode", "builder"}}}});
  const Json builder_plan = builder.validate().get("construction_plan");
  Json bad_builder_plan = builder_plan;
  bad_builder_plan["reserve_rss"] = "yes";
  return {
      // A value its rules keep, then the same again, then one near it they refuse.
      {{"construction_plan", builder_plan}},
      {{"construction_plan", builder_plan}, {"troop_level", 0}},
      {{"construction_plan", builder_plan}},
      {{"construction_plan", bad_builder_plan}},
      // A value its rules complete, twice.
      {{"construction_plan", {{"mode", "builder"}}}},
      {{"construction_plan", {{"mode", "builder"}}}, {"alliance_name", " B "}},
      Json::object(),
      {{"construction_plan", Settings().validate().get("construction_plan")}},
      {{"construction_plan", {{"mode", "builder"}}}},
      {{"construction_plan", {{"mode", "nonsense"}}}},
      {{"research_targets", global_targets()}},
      {{"research_targets", other_targets}},
      {{"research_targets", {{global_targets().begin().key(), "high"}}}},
      {{"research_targets", {{"No such tech", 1}}}},
      Json::object(),
      {{"task_order", {"quest"}}},
      {{"troop_type", "Dragons"}, {"construction_speedup_hours", 0}},
      {{"alliance_name", "  Spaced  "}, {"monster_minimum_level", 9}},
      {{"alliance_name", "  Spaced  "}},
      {{"city_shield_castle", {"a@gmail.com / Castle", "a@gmail.com / Castle"}}},
      {{"resources", {{"Food", {{"priority", 11}}}}}},
      {{"resources", {{"Wood", {{"enabled", true}}}}}},
      {{"pinned_task_ids", {"quest", "quest"}}},
      {{"lord_skill_order", {"nothing"}}},
      {{"no_such_field", 1}},
      {{"research_category_priorities", {{"military", 3}}}},
      Json::object(),
  };
}

TEST(StreamProfiles, EveryStreamGetsTheMergedMapsProfileOrRefusal) {
  Settings validated;
  validated.validate();
  // A global that was never validated holds values its rules change (the name
  // is stripped): those rules still run for every stream.
  Settings unvalidated;
  unvalidated.set("alliance_name", "  Global  ");
  unvalidated.set("task_order", Json::array({"quest"}));
  for (const Settings* global : {&validated, &unvalidated}) {
    StreamProfiles profiles(*global);
    for (const Json& overlay : overlays()) {
      const Outcome expected = merged_outcome(*global, overlay);
      const Outcome built = built_outcome(profiles, overlay);
      EXPECT_EQ(built.refusal, expected.refusal) << overlay.dump();
      EXPECT_TRUE(json_identical(built.profile, expected.profile)) << overlay.dump();
    }
  }
}

TEST(StreamProfiles, RefusalsNameTheStreamsValue) {
  Settings global;
  global.validate();
  StreamProfiles profiles(global);
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"construction_speedup_hours", 0}, {"troop_type", "Dragons"}},
       "Construction speedup hours must be between 1 and 10000"},
      {{{"troop_type", "Dragons"}}, "Choose one supported troop type"},
      {{{"task_order", {"quest"}}}, "Task order must contain every module exactly once"},
      {{{"monster_minimum_level", 9}}, "Monster minimum level cannot exceed its start level"},
      {Json::object(), kAccepted},
  };
  for (const auto& [overlay, message] : cases)
    EXPECT_EQ(built_outcome(profiles, overlay).refusal, message) << overlay.dump();
}

}  // namespace
}  // namespace zuv::stream_profiles_test
