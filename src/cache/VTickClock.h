#pragma once
// VTickClock: the millisecond tick count the caches stamp their entries with.
//
// A 32-bit count of milliseconds from an arbitrary start that wraps at 2^32
// (about every 49.7 days); every user computes ages as the difference of two
// ticks modulo 2^32, so a wrap changes nothing.
//
// The count is coarse: one timer thread, started by the first Now(), reads the
// monotonic clock of the standard library every kPeriodMs and publishes it, so
// that Now() is one load of a shared word that changes a hundred times a
// second. (A cache hit stamps its entry with the tick; reading the clock itself
// on every hit cost a third of the hit.) Ticks therefore advance in steps of
// about kPeriodMs, as the tick counts of most systems do. The timer ends with
// the process; after its end the tick stands still.
//
// Tests replace the source with SetSource to make time jump or wrap; the
// source is process-wide, so set it only while no cache is in use by other
// threads.
#include <atomic>
#include <cstdint>

class VTickClock {
 public:
  using Source = std::uint32_t (*)();

  static constexpr std::uint32_t kPeriodMs = 10;

  // The current tick count.
  static std::uint32_t Now() {
    if (const Source source = s_Source.load(std::memory_order_relaxed)) [[unlikely]]
      return source();
    if (!s_Running.load(std::memory_order_acquire)) [[unlikely]]
      return StartTimer();
    return s_Ticks.load(std::memory_order_relaxed);
  }

  // Replaces the source of Now(); nullptr restores the timer's count.
  static void SetSource(Source source) { s_Source.store(source, std::memory_order_relaxed); }

  // Age of a tick stamp at `now`: the difference modulo 2^32 taken as a
  // signed 32-bit number, so a stamp just before a wrap is young, not ancient.
  static std::int32_t Age(std::uint32_t now, std::uint32_t stamp) { return static_cast<std::int32_t>(now - stamp); }

 private:
  // Starts the timer once (any thread may race to it) and returns the count.
  static std::uint32_t StartTimer();

  static inline std::atomic<Source> s_Source{nullptr};
  static inline std::atomic<bool> s_Running{false};
  static inline std::atomic<std::uint32_t> s_Ticks{0};  // written by the timer only
};
