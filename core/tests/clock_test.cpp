/*
 * Checks that whole Unix seconds are formatted as UTC RFC 3339 text and as a compact stamp. It
 * also checks that the current time comes from the system except inside a ScopedTime, which
 * substitutes its own function only until it goes out of scope.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace ashvelins {
namespace {

TEST(Clock, FormatsWholeSecondsInUtc) {
  EXPECT_EQ(clock::format_rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(clock::format_rfc3339(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(clock::format_rfc3339(1798761599), "2026-12-31T23:59:59Z");
  EXPECT_EQ(clock::format_stamp(1798761599), "20261231-235959");
}

TEST(Clock, NowIsTheSystemTimeUnlessATestReplacesIt) {
  EXPECT_TRUE(std::regex_match(clock::now_rfc3339(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
  EXPECT_GT(clock::now_unix(), 1700000000);
  {
    // 86400 seconds is exactly one day after the epoch, hence the second of January.
    clock::ScopedTime fixed([] { return 86400; });
    EXPECT_EQ(clock::now_unix(), 86400);
    EXPECT_EQ(clock::now_rfc3339(), "1970-01-02T00:00:00Z");
  }
  // Once the scope ends, the system time is back in use.
  EXPECT_GT(clock::now_unix(), 1700000000);
}

}  // namespace
}  // namespace ashvelins
