#include "platform/VClock.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_offsetSeconds{0};
}

time_t VClock::NowSeconds() {
  return std::time(nullptr) + static_cast<time_t>(g_offsetSeconds.load());
}

VLocalTime VClock::LocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec + static_cast<time_t>(g_offsetSeconds.load());
  struct tm tm;
  localtime_r(&secs, &tm);
  VLocalTime t = FromTm(tm);
  t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

VLocalTime VClock::FromTm(const struct tm& tm) {
  VLocalTime t{};
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.day = static_cast<uint16_t>(tm.tm_mday);
  t.hour = static_cast<uint16_t>(tm.tm_hour);
  t.minute = static_cast<uint16_t>(tm.tm_min);
  t.second = static_cast<uint16_t>(tm.tm_sec);
  return t;
}

uint64_t VClock::MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t VClock::MonotonicMs() {
  return MonotonicNs() / 1000000ull;
}

void VClock::AdvanceForTests(int64_t seconds) {
  g_offsetSeconds += seconds;
}
