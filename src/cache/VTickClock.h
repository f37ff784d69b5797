#pragma once
// VTickClock: the millisecond tick count the caches stamp their entries with.
//
// A 32-bit count of milliseconds from an arbitrary start that wraps at 2^32
// (about every 49.7 days); every user computes ages as the difference of two
// ticks modulo 2^32, so a wrap changes nothing. The count comes from the
// monotonic clock of the standard library. Tests replace the source with
// SetSource to make time jump or wrap; the source is process-wide, so set it
// only while no cache is in use by other threads.
#include <cstdint>

class VTickClock {
public:
    using Source = std::uint32_t (*)();

    // The current tick count.
    static std::uint32_t Now();

    // Replaces the source of Now(); nullptr restores the monotonic clock.
    static void SetSource(Source source);

    // Age of a tick stamp at `now`: the difference modulo 2^32 taken as a
    // signed 32-bit number, so a stamp just before a wrap is young, not ancient.
    static std::int32_t Age(std::uint32_t now, std::uint32_t stamp) {
        return static_cast<std::int32_t>(now - stamp);
    }
};
