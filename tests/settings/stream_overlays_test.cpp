/*
 * Exercises the three passes that a map from stream index to overlay goes through before a stream
 * uses it. Validation checks keys and fields, converts legacy fields and returns a new map. Heal
 * coherence then edits overlays in place against the global settings, and module normalization
 * returns a further map whose overlays hold complete modules. Refusals are thrown as ValueError,
 * and the tables compare the message text, with kAccepted standing for no refusal. The last test
 * chains the passes in the order they need.
 */
#include "settings/stream_overlays.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "catalogs/value_error_text.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"

namespace zuv::stream_overlays_test {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

std::string refusal(const Json& overrides) {
  return value_error_text([&] { (void)_validate_overrides(overrides); });
}

// Wraps the overlay under stream "0" and hands back only that stream's converted entry. A refusal
// is not caught here, so it fails the calling test.
Json one(const Json& overlay) {
  return _validate_overrides({{"0", overlay}})["0"];
}

// Two messages separate two failures: "index" when the key does not parse as an integer, "entry"
// when it parses but is not the canonical non-negative spelling. "1_0" parses as 10, whose text
// "10" differs from the key, so it is an entry failure; "1.0" does not parse at all. The
// twenty-digit key is accepted although it exceeds 64 bits, so a fixed-width conversion would not
// do.
TEST(ValidateOverrides, StreamKeysAreReadAsInt) {
  // Expected outcomes from python3: int(key), then str(n) == key and n >= 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3", kAccepted},
      {"0", kAccepted},
      {"99999999999999999999", kAccepted},
      {"03", "Invalid emulator override entry: 03"},
      {"-1", "Invalid emulator override entry: -1"},
      {"+1", "Invalid emulator override entry: +1"},
      {" 1", "Invalid emulator override entry:  1"},
      {"1 ", "Invalid emulator override entry: 1 "},
      {"1_0", "Invalid emulator override entry: 1_0"},
      {"\u0661", "Invalid emulator override entry: \u0661"},
      {"1.0", "Invalid emulator override index: 1.0"},
      {"x", "Invalid emulator override index: x"},
      {"", "Invalid emulator override index: "},
  };
  // The overlay is empty in each case, so only the key can cause the refusal.
  for (const auto& [key, message] : cases)
    EXPECT_EQ(refusal({{key, Json::object()}}), message) << key;
  // A well-formed key with a non-object overlay gives the same message as a non-canonical key.
  EXPECT_EQ(refusal({{"1", Json::array()}}), "Invalid emulator override entry: 1");
  EXPECT_EQ(refusal(Json::array()), "Emulator overrides must be an object");
  EXPECT_EQ(_validate_overrides(Json::object()), Json::object());
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(_validate_overrides({{"4", Json::object()}}), (Json{{"4", Json::object()}}));
}

TEST(ValidateOverrides, TheIndexFailureKeepsItsCause) {
  try {
    (void)_validate_overrides({{"x", Json::object()}});
    // Without this, a call that accepted the key would skip the handler and the test would pass.
    FAIL();
  } catch (const ValueError& e) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    // ASSERT rather than EXPECT, because the next statement dereferences the pointer.
    ASSERT_NE(nested, nullptr);
    EXPECT_THROW(nested->rethrow_nested(), ValueError);
  }
}

// Validation judges shape and field names, not every value: "many" passes for gather_marches here
// and is refused later by module normalization. Empty and null differ too: an empty custom_modules
// list is accepted while null is refused, and a construction_plan may carry an empty castles
// object but not a filled one.
TEST(ValidateOverrides, OverlayRefusalsInOrder) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"custom_modules", Json::array({"hunt", "hunt"})}},
       "Custom modules must be a unique list of supported module names"},
      {{{"custom_modules", Json::array({"daily"})}},
       "Custom modules must be a unique list of supported module names"},
      {{{"custom_modules", Json::array({1})}},
       "Custom modules must be a unique list of supported module names"},
      {{{"custom_modules", nullptr}},
       "Custom modules must be a unique list of supported module names"},
      {{{"custom_modules", Json::array()}}, kAccepted},
      {{{"construction_castles", Json::array()}},
       "Construction castle overrides must be an object"},
      {{{"construction_castles", {{"12345", "global"}}}},
       "Construction castle plans must use Gmail / nickname labels"},
      {{{"construction_castles", {{"a@x.com / One", 5}}}}, "Construction plan must be an object"},
      {{{"city_shield_castle", 5}}, "City Shield castles must be a list of target labels"},
      {{{"construction_plan", {{"castles", {{"a@x.com / One", "global"}}}}}},
       "Construction named plans must use the per-LDPlayer construction_castles scope"},
      {{{"construction_plan", {{"castles", Json::object()}}}}, kAccepted},
      {{{"resource_packs_enabled", 1}}, "Legacy Resource Packs override must be a boolean"},
      {{{"autonomous_enabled", true}}, "autonomous_enabled is a global-only setting"},
      {{{"colour", "red"}}, "Unknown override field: colour"},
      {{{"resources", Json::array()}}, "Resource overrides must be an object"},
      {{{"gather_marches", "many"}}, kAccepted},
  };
  for (const auto& [overlay, message] : cases)
    EXPECT_EQ(refusal({{"0", overlay}}), message) << overlay.dump();
}

// Legacy fields are replaced by current ones, and a current field already in the overlay wins.
// With marches 3 and gather_marches 2, only monster_marches takes the 3. Likewise
// resource_packs_enabled false fills the heal and research switches but leaves an explicit recruit
// switch true. Claiming mail rewards switches mail on only for a real true, not for false or the
// number 1.
TEST(ValidateOverrides, Conversions) {
  struct Case {
    Json overlay;
    Json expected;
  };
  const std::vector<Case> cases = {
      {{{"marches", 3}, {"gather_marches", 2}}, {{"gather_marches", 2}, {"monster_marches", 3}}},
      {{{"marches", nullptr}}, Json::object()},
      {{{"mail_delete_mail", true}}, Json::object()},
      {{{"resource_packs_enabled", true}},
       {{"heal_use_resource_packs", true},
        {"research_use_resource_packs", true},
        {"recruit_use_resource_packs", true}}},
      {{{"resource_packs_enabled", false}, {"recruit_use_resource_packs", true}},
       {{"recruit_use_resource_packs", true},
        {"heal_use_resource_packs", false},
        {"research_use_resource_packs", false}}},
      {{{"mail_claim_rewards", true}}, {{"mail_claim_rewards", true}, {"mail_enabled", true}}},
      {{{"mail_claim_rewards", false}}, {{"mail_claim_rewards", false}}},
      {{{"mail_claim_rewards", 1}}, {{"mail_claim_rewards", 1}}},
      {{{"pinned_task_ids", Json::array({"mail", "daily_activities"})}},
       {{"pinned_task_ids", Json::array({"daily_activities_send_flowers"})}}},
      {{{"city_shield_castle", " a@x.com / One "}},
       {{"city_shield_castle", Json::array({"a@x.com / One"})}}},
      {{{"construction_castles", nullptr}}, {{"construction_castles", nullptr}}},
      {{{"construction_castles", Json::object()}}, {{"construction_castles", Json::object()}}},
      {{{"construction_castles", {{" a@x.com / One ", "global"}}}},
       {{"construction_castles", {{"a@x.com / One", "global"}}}}},
  };
  for (const auto& c : cases) {
    const Json before = c.overlay;
    const Json overrides = {{"0", c.overlay}};
    EXPECT_TRUE(json_equal(_validate_overrides(overrides)["0"], c.expected)) << c.overlay.dump();
    // Conversion has to work on a copy; the caller's map must still hold the legacy fields.
    EXPECT_EQ(overrides["0"], before);
  }
  const Json migrated =
      one({{"task_order", Json::array({"recruit", "collect", "hunt", "gather"})}});
  // Four saved ids grow to the full 21. Only the length is checked here, since exact placement is
  // pinned by the task order migration tests.
  EXPECT_EQ(migrated["task_order"].size(), 21U);
}

// A castle plan naming a single field is filled up to a whole plan, but without a castles key, so
// plans do not nest.
TEST(ValidateOverrides, CastlePlansComeBackComplete) {
  const Json castles =
      one({{"construction_castles",
            {{"a@x.com / One", {{"reserve_rss", true}}}}}})["construction_castles"];
  const Json& plan = castles["a@x.com / One"];
  EXPECT_EQ(plan["mode"], "adaptive");
  EXPECT_EQ(plan["reserve_rss"], true);
  EXPECT_TRUE(plan.contains("adaptive"));
  EXPECT_FALSE(plan.contains("castles"));
}

// Stream "0" is valid and would be converted, yet the failure in stream "1" rejects the whole call
// and leaves the input as it was.
TEST(ValidateOverrides, OneFailingStreamReturnsNothing) {
  const Json overrides = {{"0", {{"marches", 2}}}, {"1", {{"colour", 1}}}};
  const Json before = overrides;
  EXPECT_EQ(refusal(overrides), "Unknown override field: colour");
  EXPECT_EQ(overrides, before);
}

// Does not call validate(), so contradictory pairs such as heal off with sanctuary on reach the
// code under test.
Settings global_with(bool heal, bool sanctuary) {
  return Settings({{"heal_enabled", heal}, {"sanctuary_enabled", sanctuary}});
}

// Sanctuary needs heal. When the overlay sets one switch, the other is written to agree with it:
// heal off adds sanctuary off, sanctuary on adds heal on. Refusal is left for conflicts the
// overlay cannot settle, either because it sets both switches against each other or because it
// sets neither and the global pair already conflicts.
TEST(HealCoherence, TheOverlaysOwnSwitchWins) {
  struct Case {
    bool global_heal;
    bool global_sanctuary;
    Json overlay;
    std::string outcome;  // the overlay after the call, or the message
  };
  const std::string refused = "Sanctuary requires Heal Troops to be enabled";
  const std::vector<Case> cases = {
      {true,
       true,
       {{"heal_enabled", false}},
       R"({"heal_enabled":false,"sanctuary_enabled":false})"},
      {false,
       false,
       {{"sanctuary_enabled", true}},
       R"({"sanctuary_enabled":true,"heal_enabled":true})"},
      {false, false, {{"heal_enabled", false}, {"sanctuary_enabled", true}}, refused},
      {false, true, Json::object(), refused},
      {false, false, {{"heal_enabled", true}}, R"({"heal_enabled":true})"},
      {true, true, {{"sanctuary_enabled", false}}, R"({"sanctuary_enabled":false})"},
      {true, true, Json::object(), "{}"},
  };
  for (const auto& c : cases) {
    const Settings global = global_with(c.global_heal, c.global_sanctuary);
    Json overlay = c.overlay;
    const std::string error = value_error_text([&] { _normalize_heal_override(global, overlay); });
    // Comparing the dumped text also pins key order: an added switch goes behind the one the
    // overlay already had.
    EXPECT_EQ(error == kAccepted ? overlay.dump() : error, c.outcome) << c.overlay.dump();
    // The message comparison cannot show whether a refused overlay was half edited, so that is
    // checked separately.
    if (error != kAccepted) {
      EXPECT_EQ(overlay, c.overlay);
    }
  }
  // Over a map: overlays before the failing one stay changed.
  Json overrides = {{"0", {{"heal_enabled", false}}},
                    {"1", {{"heal_enabled", false}, {"sanctuary_enabled", true}}}};
  EXPECT_EQ(
      value_error_text([&] { _normalize_heal_overrides(global_with(true, true), overrides); }),
      refused);
  EXPECT_EQ(overrides["0"]["sanctuary_enabled"], false);
}

// Keeps the map's own iteration order, so comparing two results checks order as well as
// membership.
std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items())
    keys.push_back(key);
  return keys;
}

// Builds the expected base of a completed overlay: each field the module lists, with the global's
// value. The name must be in the module table, because the lookup result is dereferenced
// unchecked.
Json module_fields_of(const Settings& settings, std::string_view module) {
  Json fields = Json::object();
  const Json map = settings.to_dict();
  for (const auto field : find_settings_module(module)->fields)
    fields[std::string(field)] = map[std::string(field)];
  return fields;
}

// An overlay that sets a module's field gets that module added to custom_modules and its remaining
// fields copied from the global. Stream "1" sets only monster_marches, so it becomes a full hunt
// module that keeps its 4. An empty overlay stays empty, and city_shield_castle alone promotes
// nothing.
TEST(ModuleNormalization, PromotesAndCompletesModules) {
  Settings global({{"troop_level", 7}, {"hunt_monsters", true}});
  global.validate();
  const Json overrides = {
      {"0", Json::object()},
      {"1", {{"monster_marches", 4}}},
      {"2", {{"custom_modules", Json::array({"heal"})}}},
      {"3", {{"custom_modules", Json::array({"mail", "recruit"})}}},
      {"4", {{"custom_modules", Json::array()}, {"collect_enabled", false}}},
      {"5", {{"city_shield_castle", Json::array({"a@x.com / One"})}}},
      {"6", {{"construction_castles", Json::object()}}},
      {"7", {{"resources", {{"Wood", {{"priority", 9}}}}}}},
  };
  const Json before = overrides;
  const Json result = _normalize_module_overrides(global, overrides);
  EXPECT_EQ(overrides, before);
  EXPECT_EQ(keys_of(result), keys_of(overrides));
  EXPECT_EQ(result["0"], Json::object());

  Json hunt = module_fields_of(global, "hunt");
  hunt["monster_marches"] = 4;
  hunt["custom_modules"] = Json::array({"hunt"});
  EXPECT_TRUE(json_equal(result["1"], hunt)) << result["1"].dump();

  Json heal = module_fields_of(global, "heal");
  heal["custom_modules"] = Json::array({"heal"});
  EXPECT_TRUE(json_equal(result["2"], heal));

  // The listed order was mail, recruit; the result uses a fixed module order instead.
  EXPECT_EQ(result["3"]["custom_modules"], Json::array({"recruit", "mail"}));
  EXPECT_EQ(result["3"]["troop_level"], 7);
  // The custom_modules key plus the fields of both modules, 7 in all.
  EXPECT_EQ(result["3"].size(), 1U + 4U + 2U);

  EXPECT_EQ(result["4"]["custom_modules"], Json::array({"collect"}));
  EXPECT_EQ(result["5"], before["5"]);
  // Validation keeps an empty construction_castles object, but this pass drops it.
  EXPECT_EQ(result["6"], Json::object());

  const Json& resources = result["7"]["resources"];
  EXPECT_EQ(result["7"]["custom_modules"], Json::array({"gather"}));
  // Completion reaches inside resources: one priority for Wood brings in all five entries, while
  // Wood keeps its own 9.
  EXPECT_EQ(keys_of(resources), (std::vector<std::string>{"Food", "Wood", "Stone", "Iron", "Gem"}));
  EXPECT_EQ(resources["Wood"]["priority"], 9);
  EXPECT_EQ(resources["Food"], global.to_dict()["resources"]["Food"]);
  EXPECT_EQ(result["7"].size(), 5U);
}

// Named castle plans live only in construction_castles, so the plan copied from the global must
// come without its castles key. This pass also applies the value ranges that validation skipped.
TEST(ModuleNormalization, ConstructionPlanLosesCastlesAndInvalidStreamsFail) {
  const Settings global;
  const Json result = _normalize_module_overrides(
      global, {{"0",
                {{"custom_modules", Json::array({"construction"})},
                 {"construction_castles", {{"a@x.com / One", "global"}}}}}});
  EXPECT_FALSE(result["0"]["construction_plan"].contains("castles"));
  EXPECT_EQ(result["0"]["construction_castles"], (Json{{"a@x.com / One", "global"}}));
  EXPECT_EQ(value_error_text([&] {
              (void)_normalize_module_overrides(global, {{"0", {{"gather_marches", "many"}}}});
            }),
            "Gather marches must be 1..5");
}

// Heal coherence must run first. It sees heal off against the global's sanctuary on and writes
// sanctuary off into the overlay. Completing modules first would put heal off beside the global's
// sanctuary on, a conflict the heal rule refuses when both are explicit.
TEST(ModuleNormalization, HealCoherenceFirstThenModules) {
  const Settings global = global_with(true, true);
  Json overrides = _validate_overrides({{"0", {{"heal_enabled", false}}}});
  _normalize_heal_overrides(global, overrides);
  const Json result = _normalize_module_overrides(global, overrides);
  EXPECT_TRUE(json_equal(result["0"], Json{{"heal_enabled", false},
                                           {"sanctuary_enabled", false},
                                           {"heal_use_resource_packs", false},
                                           {"custom_modules", Json::array({"heal"})}}))
      << result.dump();
}

}  // namespace
}  // namespace zuv::stream_overlays_test
