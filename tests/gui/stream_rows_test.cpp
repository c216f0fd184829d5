// The Streams window's texts without Tk: each stream's row text and the profile
// choices follow the labels whatever their order, and a stream the labels lack; the
// binding texts name the instance listed for an index.
#include "gui/stream_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ldplayer/instance_list.hpp"

namespace zuv {
namespace {

// Checks three pure text builders against tables of expected results, with no window or controller
// involved. The first test feeds one fixed set of bindings and varying label lists to the row
// builder and the choice builder, then asks the matcher to accept the same choices. The second
// gives the matcher near misses it must refuse. The last builds a lookup from parsed console lines
// and reads binding texts through it. The tests share no state, so they can run in any order.
struct LabelCase {
  const char* name;
  StreamLabels labels;
  std::vector<std::string> texts;  // the row texts of streams 3, 5 and 9
  StreamChoices choices;
};

TEST(StreamRows, TextsAndProfileChoicesFollowTheLabelsInAnyOrder) {
  // The stream numbers have gaps, so a number can't pass for a position in the list, and a stray
  // label for 4 falls between two real streams.
  const StreamBindings bindings = {{3, std::nullopt}, {5, std::nullopt}, {9, std::nullopt}};
  const std::vector<LabelCase> cases = {
      {"in the streams' order",
       {{3, "A"}, {5, "B"}, {9, "C"}},
       {"A", "B", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"reversed",
       {{9, "C"}, {5, "B"}, {3, "A"}},
       {"A", "B", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"out of order after the first",
       {{3, "A"}, {9, "C"}, {5, "B"}},
       {"A", "B", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"one missing: its number, and no choice",
       {{3, "A"}, {9, "C"}},
       {"A", "5", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"C", 9}}},
      {"labelled twice: the first wins",
       {{3, "A"}, {5, "B"}, {5, "B2"}, {9, "C"}},
       {"A", "B", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"labelled twice out of order: the first wins",
       {{5, "B"}, {3, "A"}, {5, "B2"}, {9, "C"}},
       {"A", "B", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"a label for no stream",
       {{3, "A"}, {4, "X"}, {5, "B"}, {9, "C"}},
       {"A", "B", "C"},
       {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"no labels", {}, {"3", "5", "9"}, {{"Global settings", std::nullopt}}},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<StreamRow> rows =
        stream_rows(bindings, c.labels, {}, [](std::int64_t) { return WorkerSnapshot{}; });
    std::vector<std::string> texts;
    for (const StreamRow& row : rows)
      texts.push_back(row.text);
    EXPECT_EQ(texts, c.texts);
    // Ends the whole test, not just this case, because indexing rows[1] below is undefined on a
    // shorter list.
    ASSERT_EQ(rows.size(), 3u);
    // Rows keep the order of the bindings: the middle one is stream 5 even when the labels come
    // reversed or leave 5 out and its text falls back to "5".
    EXPECT_EQ(rows[1].id, "5");
    EXPECT_EQ(rows[1].binding, "Unassigned");
    EXPECT_EQ(profile_choices_for(bindings, c.labels), c.choices);
    EXPECT_TRUE(profile_choices_match(c.choices, bindings, c.labels));
  }
}

TEST(StreamRows, ProfileChoicesMatchOnlyTheListTheyWouldBuild) {
  const StreamBindings bindings = {{3, std::nullopt}, {5, 1}};
  const StreamLabels labels = {{3, "A"}, {5, "B"}};
  // Each list departs in one way from the expected one, which is the global entry, A for 3, B for
  // 5. A global entry holding 0 must fail too, since 0 is a value and not the same as none.
  const std::vector<std::pair<const char*, StreamChoices>> others = {
      {"another text", {{"Global settings", std::nullopt}, {"A", 3}, {"B2", 5}}},
      {"another number", {{"Global settings", std::nullopt}, {"A", 3}, {"B", 6}}},
      {"one short", {{"Global settings", std::nullopt}, {"A", 3}}},
      {"one more", {{"Global settings", std::nullopt}, {"A", 3}, {"B", 5}, {"C", 9}}},
      {"another order", {{"Global settings", std::nullopt}, {"B", 5}, {"A", 3}}},
      {"no global entry", {{"A", 3}, {"B", 5}}},
      {"a global entry with a value", {{"Global settings", 0}, {"A", 3}, {"B", 5}}},
      {"empty", {}},
  };
  for (const auto& [name, choices] : others) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(profile_choices_match(choices, bindings, labels));
  }
}

TEST(StreamRows, BindingTextsNameTheLastInstanceListedForAnIndex) {
  const auto instance = [](const std::string& line) {
    // at(0) throws if the line yields no instance, so a malformed sample fails the test instead of
    // slipping in as a null entry.
    return std::make_shared<const LDInstance>(parse_list2(line).at(0));
  };
  // Out of order, with index 2 listed twice and a gap where 1 would be.
  const std::vector<std::shared_ptr<const LDInstance>> instances = {
      instance("4,Four,0,0,0,-1,-1"), nullptr, instance("2,Old,0,0,0,-1,-1"),
      instance("0,Zero,0,0,0,-1,-1"), instance("2,New,0,0,0,-1,-1")};
  // The lookup has to step over the null entry. For index 2 the later "New" replaces "Old",
  // whereas for duplicate stream labels the first one wins.
  const InstanceLookup lookup(instances);
  const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases = {
      {std::nullopt, "Unassigned"},
      {0, "0 · Zero"},
      {1, "LDPlayer 1 · unavailable"},
      {2, "2 · New"},
      {4, "4 · Four"},
      {5, "LDPlayer 5 · unavailable"},
  };
  for (const auto& [emulator, text] : cases)
    EXPECT_EQ(stream_binding_text(emulator, lookup), text);
  // An empty lookup still gives a text: index 0, named "Zero" above, now reads as unavailable, not
  // as unassigned.
  EXPECT_EQ(stream_binding_text(0, InstanceLookup{}), "LDPlayer 0 · unavailable");
}

}  // namespace
}  // namespace zuv
