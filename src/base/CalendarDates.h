// The clock's calendar as the archive's records keep it: now in UTC, a day
// some whole days ago, the record form of a time, and month names.
// All functions may run on any thread at once.
#pragma once

#include <sqltypes.h>

#include "platform/VClock.h"

// The system-time record (year, month, day of week, day, hour, minute,
// second, milliseconds).
using VSystemTime = VLocalTime;

// Now (UTC) minus `days` whole days; false when it cannot be computed.
bool GetDateDaysAgo(VSystemTime& out, long days);
// The current UTC time.
VSystemTime GetUtcSystemTime();
// Copies year..second; the fraction is left as it was.
void SystemTimeToTimestamp(const VSystemTime& st, TIMESTAMP_STRUCT& ts);

// "Январь".."Декабрь" / "января".."декабря" for 1..12, "?" for anything else.
const char* GetMonthName(long month);
const char* GetMonthNameGenitive(long month);
