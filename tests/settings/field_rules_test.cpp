/*
 * Checks the rules for single settings values: numeric limits by path, resource settings, priority
 * orders, lord names and shield targets. The tests walk tables of inputs and expected results.
 * Where a refusal is a ValueError, value_error_text runs the call and gives back the message, or
 * kAccepted when nothing was refused, so one column serves both outcomes. Values travel as Json
 * because the rules judge the type as well as the content.
 */
#include "settings/field_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/value_error_text.hpp"
#include "core/exceptions.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"

namespace zuv {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

TEST(NumericSettingBounds, TableRowsAndResourcePaths) {
  struct Case {
    std::string path;
    // Lowest and highest value; std::nullopt as the second means there is no upper limit, as for
    // attack_x, which starts at 0.
    NumericBounds bounds;
  };
  const std::vector<Case> cases = {
      {"autonomous_interval_minutes", {1, 525600}},
      {"construction_speedup_hours", {1, 10000}},
      {"troop_level", {1, 14}},
      {"attack_x", {0, std::nullopt}},
      {"attack_count", {1, std::nullopt}},
      {"monster_stamina_limit", {1, std::nullopt}},
      {"monster_minimum_level", {1, 35}},
      {"alliance_gather_iron_priority", {0, 10}},
      {"auto_rss_marches", {1, 5}},
      {"resources.Gem.start_level", {1, 5}},
      {"resources.Wood.minimum_level", {1, 6}},
      {"resources.Food.priority", {0, 10}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numeric_setting_bounds(c.path), c.bounds) << c.path;
}

TEST(NumericSettingBounds, PathsWithoutLimitsAreKeyErrors) {
  // Paths are matched exactly: a lower-case type, a switch, a surplus segment, a text field, a
  // bare prefix and an empty path have no limits.
  for (const std::string path : {"resources.food.priority", "resources.Food.enabled",
                                 "resources.Food.priority.x", "troop_type", "resources", ""}) {
    try {
      (void)numeric_setting_bounds(path);
      // Reached only if the lookup returned. An exception other than KeyError would leave the test
      // body and fail it too.
      ADD_FAILURE() << path;
    } catch (const KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "No numeric input limits defined for " + path);
    }
  }
}

TEST(ResourceSettingsRule, ChecksInOrder) {
  struct Case {
    ResourceSettings rule;
    std::string name;
    std::string message;
  };
  // The parameters are Json so that wrong types, such as 1 for a switch, reach validate()
  // unchanged. The fifth member is false in each row.
  const auto rule = [](Json enabled, Json priority, Json start, Json minimum) {
    return ResourceSettings{std::move(enabled), std::move(priority), std::move(start),
                            std::move(minimum), false};
  };
  // Each refused row breaks a single rule, so its message shows which check fired. The level limit
  // follows from the name: 6 passes for Food and fails for Gem, and the name Resource allows 35
  // but not 36. A priority must be a Json integer: true does not count as 1, nor 5.0 as 5.
  const std::vector<Case> cases = {
      {rule(true, 10, 6, 6), "Food", kAccepted},
      {rule(1, 5, 1, 1), "Food", "Food flags must be booleans"},
      {rule(true, true, 1, 1), "Wood", "Wood priority must be 0..10"},
      {rule(true, 11, 1, 1), "Wood", "Wood priority must be 0..10"},
      {rule(true, 5.0, 1, 1), "Wood", "Wood priority must be 0..10"},
      {rule(true, 5, 6, 1), "Gem", "Gem levels must satisfy 1 <= minimum <= start <= 5"},
      {rule(true, 5, 3, 0), "Iron", "Iron levels must satisfy 1 <= minimum <= start <= 6"},
      {rule(true, 5, 3, 4), "Iron", "Iron levels must satisfy 1 <= minimum <= start <= 6"},
      {rule(true, 5, 35, 35), "Resource", kAccepted},
      {rule(true, 5, 36, 1), "Resource",
       "Resource levels must satisfy 1 <= minimum <= start <= 35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error_text([&] { c.rule.validate(c.name); }), c.message) << c.name;
  }
  // Only the first member is set, to the number 1. Without an argument validate() uses the word
  // Resource in its message.
  EXPECT_EQ(value_error_text([] { ResourceSettings{1}.validate(); }),
            "Resource flags must be booleans");
}

TEST(PriorityOrder, AcceptsDistinctCatalogEntries) {
  // The catalog is passed in as a predicate on text, so two known ids are enough here. Entries
  // that are not text, such as 1 or an empty array, get the same refusal as unknown ids.
  const auto in_catalog = [](std::string_view id) { return id == "a" || id == "b"; };
  const std::string message = "College priority order must contain unique catalog entries";
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), kAccepted},
      {Json::array({"b", "a"}), kAccepted},
      {Json::array({"a", "a"}), message},
      {Json::array({"a", "c"}), message},
      {Json::array({"a", 1}), message},
      {Json::array({Json::array()}), message},
      {Json("a"), message},
  };
  for (const auto& [order, expected] : cases) {
    // The init-capture turns the structured binding into an ordinary reference, because not all
    // compilers let a lambda capture a binding directly.
    EXPECT_EQ(value_error_text([&, &order = order] {
                (void)validate_priority_order(order, in_catalog, "College");
              }),
              expected)
        << order.dump();
  }
  // The accepted order comes back as given, b before a. Sorting it would lose the priorities it
  // expresses.
  EXPECT_EQ(validate_priority_order(Json::array({"b", "a"}), in_catalog, "x"),
            Json::array({"b", "a"}));
}

TEST(LordName, CountsCodePointsOfTheStrippedText) {
  const std::string refused = "Enter a lord name of 2\u201316 characters";
  // Sixteen characters of three UTF-8 bytes each, 48 bytes in all. Their acceptance, and the
  // refusal of a seventeenth, shows that the limit of 16 is not applied to bytes.
  std::string cjk16;
  for (int i = 0; i < 16; ++i)
    cjk16 += "\u6f22";
  const std::vector<std::pair<Json, std::string>> cases = {
      {" Ab ", "Ab"},
      {"A", refused},
      {"   ", refused},
      {cjk16, cjk16},
      {cjk16 + "\u6f22", refused},
      {"\U0001F600x", "\U0001F600x"},
      {"e\u0301", "e\u0301"},  // a letter and a combining mark count twice
      {std::string(16, 'x'), std::string(16, 'x')},
      {std::string(17, 'x'), refused},
      {5, refused},
      {nullptr, refused},
  };
  for (const auto& [name, expected] : cases) {
    std::string got;
    const auto text = value_error_text([&, &name = name] { got = validate_lord_name(name); });
    // An accepted name is compared with the returned, stripped text and a refused one with the
    // message, since got stays empty when the call throws.
    EXPECT_EQ(text == kAccepted ? got : text, expected) << name.dump();
  }
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(value_error_text([] { (void)validate_lord_name(json_loads(R"("ab\ud800")")); }),
            "'utf-8' codec can't encode character '\\ud800' in position 2: surrogates not allowed");
}

TEST(LordNameEntries, OneEntryPerCastleIdentity) {
  // An empty object is a valid set of entries, while the empty array in the table below is refused
  // for its type.
  EXPECT_EQ(validate_lord_name_entries(Json::object()), Json::object());
  // The two labels in the second row differ only in letter case and in the spaces around the
  // slash, so they name one castle and clash although their keys are different.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), "Change Lord Name requires a list of castle targets and names"},
      {Json{{"A@x.com / Nick", "Lord"}, {"a@X.com   /  nick", "Other"}},
       "Each castle can have only one Change Lord Name entry"},
      {Json{{"12345", "Lord"}}, "Construction castle plans must use Gmail / nickname labels"},
      {Json{{"a@x.com / Nick", 5}}, "Enter a lord name of 2\u201316 characters"},
  };
  for (const auto& [entries, expected] : cases)
    EXPECT_EQ(
        value_error_text([&, &entries = entries] { (void)validate_lord_name_entries(entries); }),
        expected);
  const Json input = {{" b@x.com / Two ", " Second "}, {"a@x.com / One", "First"}};
  const Json before = input;
  // Comparing the dumped text also checks member order: b stays before a, as in the input, while
  // labels and names are trimmed.
  EXPECT_EQ(validate_lord_name_entries(input).dump(),
            R"({"b@x.com / Two":"Second","a@x.com / One":"First"})");
  // The trimmed entries are a new object; the caller's map must keep its spaces.
  EXPECT_EQ(input, before);
}

TEST(CityShieldTargets, NormalisesOrRefuses) {
  // A single text becomes a list of one, and an empty text an empty list. Letter case is
  // significant here, so Nick and nick are two targets.
  const std::vector<std::pair<Json, Json>> accepted = {
      {"a / b", Json::array({"a / b"})},
      {"", Json::array()},
      {Json::array({" x ", "y"}), Json::array({"x", "y"})},
      {Json::array({"Nick", "nick"}), Json::array({"Nick", "nick"})},
  };
  for (const auto& [value, expected] : accepted)
    EXPECT_EQ(_normalize_city_shield_targets(value), expected) << value.dump();
  // Uniqueness is judged after trimming, which is why " x" and "x" clash. Blank text is refused,
  // unlike the empty text accepted above.
  const std::vector<std::pair<Json, std::string>> refused = {
      {"   ", "City Shield castle targets must be non-empty text"},
      {Json::array({" x", "x"}), "City Shield castle targets must be unique"},
      {5, "City Shield castles must be a list of target labels"},
      {Json::object(), "City Shield castles must be a list of target labels"},
      {nullptr, "City Shield castles must be a list of target labels"},
      {Json::array({5}), "City Shield castle targets must be non-empty text"},
  };
  for (const auto& [value, expected] : refused) {
    EXPECT_EQ(
        value_error_text([&, &value = value] { (void)_normalize_city_shield_targets(value); }),
        expected)
        << value.dump();
  }
}

}  // namespace
}  // namespace zuv
