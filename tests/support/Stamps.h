#pragma once
// Stamp: an ODBC timestamp of a calendar day and time, as the tests write
// the dates of their cards, tasks and criteria (fraction 0).
#include <sql.h>
#include <sqlext.h>

inline TIMESTAMP_STRUCT Stamp(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(year);
  ts.month = static_cast<SQLUSMALLINT>(month);
  ts.day = static_cast<SQLUSMALLINT>(day);
  ts.hour = static_cast<SQLUSMALLINT>(hour);
  ts.minute = static_cast<SQLUSMALLINT>(minute);
  ts.second = static_cast<SQLUSMALLINT>(second);
  return ts;
}
