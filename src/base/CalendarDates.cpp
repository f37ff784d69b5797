/*
 * Converts the clock's seconds into UTC calendar records and into the SQL timestamp form, and maps
 * month numbers to Russian names from two 13-entry tables whose slot 0 is the fallback.
 */
#include "base/CalendarDates.h"

#include <ctime>

namespace {

const char* const kMonths[13] = {"?",    "Январь", "Февраль",  "Март",    "Апрель", "Май",    "Июнь",
                                 "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
const char* const kMonthsGenitive[13] = {"?",    "января",  "февраля",  "марта",   "апреля", "мая",    "июня",
                                         "июля", "августа", "сентября", "октября", "ноября", "декабря"};

// The UTC calendar time of `t`; false outside the years a system time holds.
bool UtcSystemTime(time_t t, VSystemTime& out) {
  struct tm tm {};
  // gmtime_r can succeed for years a system-time record cannot hold, so 1601..30827 is checked
  // separately.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1601 || tm.tm_year + 1900 > 30827) return false;
  out = VClock::FromTm(tm);
  return true;
}

}  // namespace

VSystemTime GetUtcSystemTime() {
  VSystemTime st{};
  // A failed conversion is ignored, and the caller then gets the value-initialised record.
  UtcSystemTime(VClock::NowSeconds(), st);
  return st;
}

bool GetDateDaysAgo(VSystemTime& out, long days) {
  // Days are subtracted as whole 86400-second spans: 7 days is 604800 seconds, and a negative
  // count gives a later date.
  return UtcSystemTime(VClock::NowSeconds() - static_cast<time_t>(days) * 86400, out);
}

void SystemTimeToTimestamp(const VSystemTime& st, TIMESTAMP_STRUCT& ts) {
  ts.year = static_cast<SQLSMALLINT>(st.year);
  ts.month = st.month;
  ts.day = st.day;
  ts.hour = st.hour;
  ts.minute = st.minute;
  ts.second = st.second;
}

// Indexing outside 0..12 would read past the tables: such a month is "?".
const char* GetMonthName(long month) {
  return month >= 0 && month <= 12 ? kMonths[month] : kMonths[0];
}
const char* GetMonthNameGenitive(long month) {
  return month >= 0 && month <= 12 ? kMonthsGenitive[month] : kMonthsGenitive[0];
}
