/*
 * Checks how a skill table is read from JSON into a catalog and how requested levels are judged
 * against it. The fixture tests write their own asset text to a file, load it and query the
 * result, so they do not depend on the shipped data. Validation either yields the nonzero levels
 * in the order given or raises a ValueError whose exact text is compared. The last test drops the
 * fixture and checks that the built-in SKILLS and BRANCHES tables agree with each other.
 */
#include "catalogs/lord_skills.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json.hpp"

#include "asset_fixture.hpp"
#include "core/exceptions.hpp"
#include "value_error_text.hpp"

namespace zuv::lord_skills_test {
namespace {

class LordSkillsTest : public testing_support::AssetFolder {
 protected:
  // A (no prerequisite), B (A 3 or C 2), C (no prerequisite), numeric key 101.
  LordSkillCatalog sample() const {
    // Columns are key, name, branch, position, maximum level and prerequisites. Delta has the
    // number 101 both as its key and in its prerequisite, so the load must turn both into text.
    return LordSkillCatalog::load(write("lord_skills.json", R"([
      ["a", "Alpha", 1, 101, 5, []],
      ["b", "Beta", 1, 202, 4, [["a", 3], ["c", 2]]],
      ["c", "Gamma", 2, 104, 3, []],
      [101, "Delta", 2, 201, 10, [[101, 2]]]
    ])"));
  }
  static std::string refusal(const LordSkillCatalog& catalog, const Json& targets) {
    return testing_support::value_error_text([&] { (void)catalog.validate_targets(targets); });
  }
};

TEST_F(LordSkillsTest, LoadsRowsInOrderWithTextKeys) {
  const auto catalog = sample();
  const auto& skills = catalog.skills();
  ASSERT_EQ(skills.size(), 4U);
  EXPECT_EQ(skills.entries()[0].first, "a");
  EXPECT_EQ(skills.entries()[3].first, "101");
  EXPECT_EQ(*skills.find("b"), (LordSkill{"Beta", 1, 202, 4, {{"a", 3}, {"c", 2}}}));
  EXPECT_EQ(skills.find("101")->prerequisites,
            (std::vector<std::pair<std::string, std::int64_t>>{{"101", 2}}));
}

TEST_F(LordSkillsTest, RepeatedKeyKeepsFirstPlaceWithLaterRecord) {
  const auto catalog = LordSkillCatalog::load(write("lord_skills.json", R"([
    ["x", "First", 1, 101, 1, []], ["y", "Other", 1, 102, 1, []], ["x", "Second", 2, 103, 2, []]])"));
  ASSERT_EQ(catalog.skills().size(), 2U);
  // The third row replaces the record of x but leaves it at index 0, ahead of y, so the count
  // stays 2.
  EXPECT_EQ(catalog.skills().entries()[0].first, "x");
  EXPECT_EQ(catalog.skills().entries()[0].second.name, "Second");
}

TEST_F(LordSkillsTest, BrokenAssetsFailTheLoad) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // Chars in the messages count from 0, lines and columns from 1: "[1," ends at char 3, column 4.
  // With each CRLF read as one character the closing bracket of the CRLF case is char 5; raw bytes
  // would put it at 7.
  const Case value_errors[] = {
      {"five values", R"([["a", "A", 1, 101, 5]])",
       "not enough values to unpack (expected 6, got 5)"},
      {"seven values", R"([["a", "A", 1, 101, 5, [], 1]])",
       "too many values to unpack (expected 6)"},
      {"prerequisite of three", R"([["a", "A", 1, 101, 5, [["b", 1, 2]]]])",
       "too many values to unpack (expected 2)"},
      {"not JSON", "[1,", "Expecting value: line 1 column 4 (char 3)"},
      // Text is read with universal line ends: positions count CRLF as one.
      {"not JSON over CRLF lines", "[\r\n1,\r\n]", "Expecting value: line 3 column 1 (char 5)"},
      {"byte-order mark", "\xef\xbb\xbf[]",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& c : value_errors) {
    EXPECT_EQ(testing_support::value_error_text(
                  [&] { (void)LordSkillCatalog::load(write("broken.json", c.bytes)); }),
              c.message)
        << c.name;
  }

  // These failures are told apart by exception type: an invalid UTF-8 byte, a top-level object in
  // place of the list of rows, and an absent file.
  EXPECT_THROW((void)LordSkillCatalog::load(write("bad.json", "[\"\xff\"]")), UnicodeDecodeError);
  EXPECT_THROW((void)LordSkillCatalog::load(write("bad.json", R"({"a": []})")), TypeError);
  EXPECT_THROW((void)LordSkillCatalog::load(dir() / "missing.json"), FileNotFoundError);
}

TEST_F(LordSkillsTest, TargetRefusals) {
  const auto catalog = sample();
  const std::string invalid = "Invalid Lord Skills target";
  struct Case {
    const char* name;
    Json targets;
    std::string message;
  };
  // The maximum of a is 5, so 6 is the first level refused above it. In the malformed case b alone
  // would give the Beta message; the answer shows that the unknown x is found before the
  // prerequisites of b are looked at.
  const Case cases[] = {
      {"list", Json::array({"a"}), "Lord Skills targets must be a mapping"},
      {"maximum + 1", Json::object({{"a", 6}}), invalid},
      {"negative", Json::object({{"a", -1}}), invalid},
      {"boolean", Json::object({{"a", true}}), invalid},
      {"float", Json::object({{"a", 2.0}}), invalid},
      {"text", Json::object({{"a", "2"}}), invalid},
      {"unknown key at 0", Json::object({{"x", 0}}), invalid},
      {"malformed before prerequisite", Json::object({{"b", 1}, {"x", 1}}), invalid},
      {"no alternative met", Json::object({{"b", 1}}), "Beta requires Alpha 3 or Gamma 2"},
      {"alternative too low", Json::object({{"a", 2}, {"b", 1}}),
       "Beta requires Alpha 3 or Gamma 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(catalog, c.targets), c.message) << c.name;
}

TEST_F(LordSkillsTest, AcceptedTargetsKeepOrderAndDropZeros) {
  const auto catalog = sample();
  EXPECT_TRUE(catalog.validate_targets(Json::object()).empty());
  EXPECT_TRUE(catalog.validate_targets(Json::object({{"b", 0}, {"a", 0}})).empty());
  EXPECT_EQ(catalog.validate_targets(Json::object({{"a", 5}})), (LordSkillLevels{{"a", 5}}));
  // Any one alternative is enough, wherever it stands in the mapping.
  EXPECT_EQ(catalog.validate_targets(Json::object({{"b", 1}, {"a", 3}})),
            (LordSkillLevels{{"b", 1}, {"a", 3}}));
  // b stands at its maximum of 4 and is unlocked by c at 2, so a may stay at 0. The zero is
  // dropped from the result only; the input still holds three entries.
  const Json input = Json::object({{"c", 2}, {"a", 0}, {"b", 4}});
  EXPECT_EQ(catalog.validate_targets(input), (LordSkillLevels{{"c", 2}, {"b", 4}}));
  EXPECT_EQ(input.size(), 3U);
}

TEST_F(LordSkillsTest, Unlocked) {
  const auto catalog = sample();
  EXPECT_TRUE(catalog.skills().find("a")->unlocked({}));
  const auto& beta = *catalog.skills().find("b");
  EXPECT_FALSE(beta.unlocked({}));
  EXPECT_TRUE(beta.unlocked({{"c", 2}}));
  // Both levels are one short, 2 of 3 and 1 of 2: progress on two alternatives does not add up.
  EXPECT_FALSE(beta.unlocked({{"a", 2}, {"c", 1}}));
}

TEST(LordSkillsAsset, ShippedCatalogLoads) {
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(SKILLS().empty());
  for (const auto& [key, skill] : SKILLS()) {
    EXPECT_TRUE(BRANCHES().contains(skill.branch)) << key;
    // The last digit must be 1 to 4: 104 passes, 100 and 105 would fail.
    EXPECT_TRUE(skill.position % 10 >= 1 && skill.position % 10 <= 4) << key;
    for (const auto& prerequisite : skill.prerequisites)
      EXPECT_TRUE(SKILLS().contains(prerequisite.first)) << key;
  }
  EXPECT_EQ(BRANCHES().entries(), (std::vector<std::pair<std::int64_t, std::string_view>>{
                                      {1, "Development"}, {2, "War"}}));
}

}  // namespace
}  // namespace zuv::lord_skills_test
