#include "store/VReportQueries.h"

#include <gtest/gtest.h>

namespace {

TIMESTAMP_STRUCT Stamp(int year, int month, int day, int hour) {
  TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(year);
  ts.month = static_cast<SQLUSMALLINT>(month);
  ts.day = static_cast<SQLUSMALLINT>(day);
  ts.hour = static_cast<SQLUSMALLINT>(hour);
  return ts;
}

}  // namespace

// The day bounds of the reports: the day's start whatever its time, moved
// over month, year and leap-day ends.
TEST(VReportQueries, DayStartsCrossMonthsYearsAndLeapDays) {
  struct Case {
    TIMESTAMP_STRUCT date;
    int days;
    const char* expected;
  };
  const Case cases[] = {
      {Stamp(2004, 3, 31, 23), 0, "2004-03-31 00:00:00"}, {Stamp(2004, 3, 31, 23), 1, "2004-04-01 00:00:00"},
      {Stamp(2004, 2, 28, 12), 1, "2004-02-29 00:00:00"}, {Stamp(2004, 2, 27, 0), 3, "2004-03-01 00:00:00"},
      {Stamp(2100, 2, 28, 0), 1, "2100-03-01 00:00:00"},  {Stamp(2000, 2, 28, 0), 1, "2000-02-29 00:00:00"},
      {Stamp(2026, 12, 30, 5), 3, "2027-01-02 00:00:00"}, {Stamp(2026, 3, 1, 0), -1, "2026-02-28 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(VReportQueries::DayStart(c.date, c.days), c.expected) << c.expected;
}

// The client's wildcards become LIKE's; nothing else of the text changes.
TEST(VReportQueries, WildcardsOfThePatternAlone) {
  EXPECT_EQ(VReportQueries::LikeFromWildcards("ООО*"), "ООО%");
  EXPECT_EQ(VReportQueries::LikeFromWildcards("1?-*'x"), "1_-%'x");
  EXPECT_EQ(VReportQueries::LikeFromWildcards(""), "");
}
