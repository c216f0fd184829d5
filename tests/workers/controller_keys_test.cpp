// Stream numbers read from the stored tables' keys: plain digits and every other
// form int() accepts give the same numbers; what it refuses, or what leaves the
// type, raises.
#include "workers/controller_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

TEST(StreamKeyNumber, ReadsEveryDecimalFormAsIntDoes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"499", 499},
      {"999999999999999999", 999999999999999999},  // the longest plain run read directly
      {"9223372036854775807", kMax},
      {"0009223372036854775807", kMax},
      {" 12 ", 12},
      {"1_000", 1000},
      {"+5", 5},
      {"\xd9\xa3", 3},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& [key, number] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(stream_key_number(key), number);
  }
}

TEST(StreamKeyNumber, RefusesWhatIntRefusesAndWhatLeavesTheType) {
  for (const std::string key :
       {"", "abc", "1.5", "1__0", "9223372036854775808", "99999999999999999999999999"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(stream_key_number(key), ValueError);
  }
}

}  // namespace
}  // namespace zuv
