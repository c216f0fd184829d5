#include "core/utc_time.hpp"

#include <gtest/gtest.h>

namespace zuv {
namespace {

TEST(UtcTime, FormatsAsTheStampsAreWritten) {
  // 2026-12-17 07:30:05.000120 UTC
  const std::int64_t micros = 1797492605'000120;
  EXPECT_EQ(format_utc(micros, "%Y%m%dT%H%M%S_%fZ"), "20261217T073005_000120Z");
  EXPECT_EQ(isoformat_utc(micros), "2026-12-17T07:30:05.000120+00:00");
  EXPECT_EQ(isoformat_utc(1797492605'000000), "2026-12-17T07:30:05+00:00");
  EXPECT_EQ(format_utc(0, "%Y-%m-%d %H:%M:%S.%f %%"), "1970-01-01 00:00:00.000000 %");
  // Before the epoch the parts still count forward within the day.
  EXPECT_EQ(format_utc(-1, "%Y%m%dT%H%M%S_%fZ"), "19691231T235959_999999Z");
}

}  // namespace
}  // namespace zuv
