// The Streams window's texts without Tk: each stream's row text and the profile
// choices follow the labels whatever their order, and a stream the labels lack.
#include "gui/stream_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

struct LabelCase {
  const char* name;
  StreamLabels labels;
  std::vector<std::string> texts;  // the row texts of streams 3, 5 and 9
  StreamChoices choices;
};

TEST(StreamRows, TextsAndProfileChoicesFollowTheLabelsInAnyOrder) {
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
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].id, "5");
    EXPECT_EQ(rows[1].binding, "Unassigned");
    EXPECT_EQ(profile_choices_for(bindings, c.labels), c.choices);
  }
}

}  // namespace
}  // namespace zuv
