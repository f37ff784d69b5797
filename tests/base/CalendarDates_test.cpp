#include "base/CalendarDates.h"

#include <gtest/gtest.h>

TEST(CalendarDates, TimestampCopyKeepsTheFraction) {
  VSystemTime st{2024, 1, 3, 31, 23, 59, 58, 999};
  TIMESTAMP_STRUCT ts{};
  ts.fraction = 77;
  SystemTimeToTimestamp(st, ts);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.day, 31);
  EXPECT_EQ(ts.second, 58);
  EXPECT_EQ(ts.fraction, 77u);
}

TEST(CalendarDates, DaysAgo) {
  VSystemTime now = GetUtcSystemTime(), ago{};
  ASSERT_TRUE(GetDateDaysAgo(ago, 365 * 3));
  EXPECT_TRUE(ago.year == now.year - 3 || ago.year == now.year - 2);
  ASSERT_TRUE(GetDateDaysAgo(ago, 0));
  EXPECT_EQ(ago.day, now.day);
}

TEST(CalendarDates, MonthNames) {
  EXPECT_STREQ(GetMonthName(0), "?");
  EXPECT_STREQ(GetMonthName(1), "Январь");
  EXPECT_STREQ(GetMonthName(12), "Декабрь");
  EXPECT_STREQ(GetMonthName(13), "?");
  EXPECT_STREQ(GetMonthNameGenitive(3), "марта");
  EXPECT_STREQ(GetMonthNameGenitive(-1), "?");
}

