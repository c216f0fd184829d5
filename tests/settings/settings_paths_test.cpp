/*
 * Checks how settings are found, compared and overlaid by field: which module owns a path, what a
 * module's snapshot holds, and how an overlay is merged into a profile. The snapshot tests store a
 * construction plan with a castles key, which has to stay out of the snapshot and counts as a
 * difference when values are compared in place. The merge tests start from the default profile as
 * plain JSON. They hold the merge in place against the function that returns a merged copy, so the
 * two must agree in result and in refusal.
 */
#include "settings/settings_paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogs/research_catalog.hpp"
#include "catalogs/value_error_text.hpp"
#include "core/exceptions.hpp"
#include "settings/settings_record.hpp"

namespace zuv::settings_paths_test {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

// The part before the first dot decides the owner: resources.Mana.colour belongs to gather,
// although Mana is no resource. A known field can have no owner, as autonomous_enabled shows, and
// gives the same empty answer as an unknown name, an empty path or a path that is not a string.
TEST(ModuleForSettingPath, OwnerOrNone) {
  const std::vector<std::pair<Json, std::optional<std::string_view>>> cases = {
      {"resources", "gather"},
      {"resources.Food.priority", "gather"},
      {"resources.Mana.colour", "gather"},
      {"gather_marches", "gather"},
      {"task_order", "action_order"},
      {"construction_plan", "construction"},
      {"construction_plan.mode", "construction"},
      {"city_shield_castle", std::nullopt},
      {"autonomous_interval_minutes", std::nullopt},
      {"autonomous_enabled", std::nullopt},
      {"change_lord_name_entries", std::nullopt},
      {"no_such_field", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [path, module] : cases)
    EXPECT_EQ(module_for_setting_path(path), module) << path.dump();
}

TEST(ModuleSettingSnapshot, CopiesTheModuleFieldsInTableOrder) {
  Settings settings;
  Json plan = settings.get("construction_plan");
  // The castles key is put into the stored plan so that there is something for the snapshot to
  // leave out.
  plan["castles"] = {{"a@x.com / One", "global"}};
  settings.set("construction_plan", plan);
  const Json construction = module_setting_snapshot(settings, "construction");
  std::vector<std::string> keys;
  for (const auto& [key, value] : construction.items())
    keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"construction_enabled", "construction_use_resource_packs",
                                      "construction_use_speedups", "construction_speedup_hours",
                                      "construction_plan", "construction_second_hammer"}));
  EXPECT_FALSE(construction["construction_plan"].contains("castles"));
  Json without = plan;
  without.erase("castles");
  EXPECT_EQ(construction["construction_plan"], without);
  EXPECT_TRUE(settings.get("construction_plan").contains("castles"));

  const Json gather = module_setting_snapshot(settings, "gather");
  EXPECT_EQ(gather.size(), 4U);
  EXPECT_EQ(gather["resources"], settings.to_dict()["resources"]);
  // Some fields start with this word, but no module has it as its name, so the lookup throws
  // instead of giving an empty snapshot.
  EXPECT_THROW((void)module_setting_snapshot(settings, "autonomous"), KeyError);
}

// The comparison in place answers as comparing with the snapshot's value would.
TEST(ModuleSettingSnapshot, ComparingInPlaceMatchesTheSnapshotsValue) {
  Settings settings;
  Json plan = settings.get("construction_plan");
  plan["castles"] = {{"a@x.com / One", "global"}};
  settings.set("construction_plan", plan);
  const Json resources = settings.field_dict("resources");
  const Json snapshot_plan = module_setting_snapshot(settings, "construction")["construction_plan"];
  // Takes the value by copy, so each row edits its own and the originals stay intact for later
  // rows.
  const auto edited = [](Json value, const std::function<void(Json&)>& edit) {
    edit(value);
    return value;
  };
  // The rows carry no expected answer, as json_identical supplies it in the loop. They try another
  // number kind such as 5.0, a missing or an extra key, a wrong container, and the plan with and
  // without castles.
  const std::vector<std::pair<std::string_view, Json>> cases = {
      {"resources", resources},
      {"resources", edited(resources, [](Json& v) { v["Food"]["priority"] = 5.0; })},
      {"resources", edited(resources, [](Json& v) { v["Food"].erase("specific_only"); })},
      {"resources", edited(resources, [](Json& v) { v.erase("Gem"); })},
      {"resources", edited(resources, [](Json& v) { v["Gem"]["extra"] = 1; })},
      {"resources", Json::array()},
      {"construction_plan", snapshot_plan},
      {"construction_plan", plan},
      {"construction_plan", edited(snapshot_plan, [](Json& v) { v["castles"] = Json::object(); })},
      {"construction_plan", edited(snapshot_plan, [](Json& v) { v.erase("mode"); })},
      {"construction_plan", edited(snapshot_plan, [](Json& v) { v["mode"] = "builder"; })},
      {"construction_plan", "adaptive"},
      {"gather_marches", 2},
      {"gather_marches", 2.0},
      {"gather_marches", settings.get("gather_marches")},
  };
  for (const auto& [field, value] : cases) {
    // The result is dereferenced unchecked, so a name added to the table must be an existing
    // field.
    const std::size_t index = *find_setting_field(field);
    EXPECT_EQ(is_module_setting_value(settings, index, value),
              json_identical(module_setting_value(settings, index), value))
        << field << " " << value.dump();
  }
  // Resource entries kept as JSON (a profile not yet validated).
  settings.set("resources", {{"Food", {{"enabled", true}}}});
  const std::size_t index = field_index("resources");
  EXPECT_TRUE(is_module_setting_value(settings, index, {{"Food", {{"enabled", true}}}}));
  // The comparison respects kinds: a switch stored as true does not match 1.
  EXPECT_FALSE(is_module_setting_value(settings, index, {{"Food", {{"enabled", 1}}}}));
}

class DeepMerge : public ::testing::Test {
 protected:
  Json target_ = Settings().to_dict();
  std::string refusal(const Json& overlay) {
    Json target = target_;
    const std::string message = value_error_text([&] { _deep_merge(target, overlay); });
    // The function that returns a copy must refuse with the same text as the merge in place, so
    // each row that goes through this helper checks both.
    EXPECT_EQ(value_error_text([&] { (void)_merged_profile(target_, overlay); }), message);
    return message;
  }
};

// A merged copy is the copy merged, whatever the overlay replaces or merges.
TEST_F(DeepMerge, MergedProfileIsTheMergedCopy) {
  const std::string tech(TECHS().entries()[1].first);
  const std::vector<Json> overlays = {
      Json::object(),
      {{"custom_modules", Json::array({"hunt"})}, {"construction_castles", {{"x", 1}}}},
      {{"resources", {{"Food", {{"priority", 1}}}, {"Wood", {{"enabled", true}}}}},
       {"research_targets", {{tech, 1}}},
       {"research_category_priorities", {{"military", 7}}},
       {"pinned_task_ids", Json::array({"mail", "daily_activities", "attack"})},
       {"task_order", Json::array({"recruit", "collect", "hunt", "gather"})},
       {"construction_plan", {{"mode", "adaptive"}}},
       {"troop_type", nullptr},
       {"gather_marches", "3"}},
  };
  for (const Json& overlay : overlays) {
    Json expected = target_;
    _deep_merge(expected, overlay);
    EXPECT_TRUE(json_identical(_merged_profile(target_, overlay), expected)) << overlay.dump();
  }
  // A base in another order, or missing a field the overlay sets.
  Json base = Json::object();
  // Rebuilds the profile in reverse order and without troop_type. The last overlay sets troop_type
  // to null, so the merge has to add a field that the base lacks. Keep that field in the last
  // overlay, or this case loses its point.
  for (auto it = target_.rbegin(); it != target_.rend(); ++it) {
    if (it.key() != "troop_type") base[it.key()] = it.value();
  }
  Json expected = base;
  _deep_merge(expected, overlays.back());
  EXPECT_TRUE(json_identical(_merged_profile(base, overlays.back()), expected));
}

TEST_F(DeepMerge, EmptyOverlayAndOverlayKeysChangeNothing) {
  Json target = target_;
  EXPECT_EQ(&_deep_merge(target, Json::object()), &target);
  EXPECT_EQ(target, target_);
  // Both keys may stand in an overlay, but they are not merged into the profile: the call accepts
  // them and writes nothing.
  _deep_merge(target,
              {{"custom_modules", Json::array({"hunt"})}, {"construction_castles", {{"x", 1}}}});
  EXPECT_EQ(target, target_);
}

TEST_F(DeepMerge, FieldsMergeOrReplaceByKind) {
  const std::string tech(TECHS().entries()[1].first);
  Json target = target_;
  Json plan = {{"mode", "adaptive"}};
  _deep_merge(target, {{"resources", {{"Food", {{"priority", 1}}}}},
                       {"research_targets", {{tech, 1}}},
                       {"pinned_task_ids", Json::array({"mail", "daily_activities", "attack"})},
                       {"task_order", Json::array({"recruit", "collect", "hunt", "gather"})},
                       {"construction_plan", plan},
                       {"troop_type", nullptr},
                       {"gather_marches", "3"}});
  // Resources and research targets merge key by key, so Food keeps its other values, while the
  // plan is replaced as a whole. Pinned ids are converted: mail goes, daily_activities becomes
  // daily_activities_send_flowers and attack stays. Null and the string "3" are stored as given,
  // since the merge does not validate these two fields.
  Json expected = target_;
  expected["resources"]["Food"]["priority"] = 1;
  expected["research_targets"][tech] = 1;
  expected["pinned_task_ids"] = Json::array({"daily_activities_send_flowers", "attack"});
  expected["construction_plan"] = plan;
  expected["troop_type"] = nullptr;
  expected["gather_marches"] = "3";
  // Taken from the result itself, so the comparison of the whole profile says nothing about the
  // order; the two checks after it do. The four given ids are completed to 21, and index 3 holds
  // attack where the overlay had gather.
  expected["task_order"] = target["task_order"];
  EXPECT_EQ(target, expected);
  EXPECT_EQ(target["task_order"].size(), 21U);
  EXPECT_EQ(target["task_order"][3], "attack");
}

TEST_F(DeepMerge, Refusals) {
  // Having no owning module does not make a field global-only: in the last row city_shield_castle
  // and autonomous_interval_minutes are accepted, while autonomous_enabled is refused.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"resources", nullptr}}, "Resource overrides must be an object"},
      {{{"resources", Json::array()}}, "Resource overrides must be an object"},
      {{{"resources", {{"Mana", Json::object()}}}}, "Invalid resource override: Mana"},
      {{{"resources", {{"Gem", 5}}}}, "Invalid resource override: Gem"},
      {{{"research_targets", nullptr}}, "Research targets must be an object"},
      {{{"research_categories_enabled", {{"space", true}}}}, "Unknown research categories: space"},
      {{{"autonomous_enabled", true}}, "autonomous_enabled is a global-only setting"},
      {{{"change_lord_name_entries", Json::object()}},
       "change_lord_name_entries is a global-only setting"},
      {{{"marches", 2}}, "Unknown override field: marches"},
      {{{"city_shield_castle", Json::array()}, {"autonomous_interval_minutes", 5}}, kAccepted},
  };
  for (const auto& [overlay, message] : cases)
    EXPECT_EQ(refusal(overlay), message) << overlay.dump();
}

TEST_F(DeepMerge, ResourceOverlayChangesOneValue) {
  Json target = target_;
  const Json overlay = {{"resources", {{"Food", {{"priority", 2}}}}}};
  const Json before = overlay;
  _deep_merge(target, overlay);
  EXPECT_EQ(overlay, before);
  // Food's default priority is 5. Putting it back after the merge set 2 must restore the default
  // profile, which shows that no other value moved.
  target["resources"]["Food"]["priority"] = 5;
  EXPECT_EQ(target, target_);
}

}  // namespace
}  // namespace zuv::settings_paths_test
