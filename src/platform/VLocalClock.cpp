/*
 * Reads the real-time clock once and splits it into local calendar fields, turning struct tm's
 * offsets into plain numbers.
 */
#include "platform/VLocalClock.h"

#include <sys/time.h>
#include <time.h>

VLocalClock::Time VLocalClock::Now()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local {};
    localtime_r(&ts.tv_sec, &local);
    Time t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.dayOfWeek = local.tm_wday;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    // Nanoseconds become milliseconds, 0 to 999.
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}
