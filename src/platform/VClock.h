#pragma once
// Clocks of the server: wall time in whole seconds (activity stamps, status
// times), local calendar time (log records) and a monotonic millisecond
// counter (intervals, stopwatches).
//
// Tests move the wall clock forward with AdvanceForTests instead of waiting;
// every caller that needs "now" goes through here. Thread-safe.
#include <cstdint>
#include <ctime>

// Local time as the log record keeps it: eight 16-bit fields.
struct VLocalTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

class VClock {
 public:
  // Seconds since the epoch, plus the test offset.
  static time_t NowSeconds();
  // Local calendar time now, plus the test offset.
  static VLocalTime LocalNow();
  // Milliseconds of a monotonic clock (never jumps, not the processor time).
  static uint64_t MonotonicMs();
  // Nanoseconds of the same monotonic clock.
  static uint64_t MonotonicNs();
  // The calendar fields of a broken-down time (milliseconds 0).
  static VLocalTime FromTm(const struct tm& tm);
  // Moves the wall clock forward for the rest of the process (tests only).
  static void AdvanceForTests(int64_t seconds);
};
