#pragma once
// VLocalClock: the machine's local wall-clock time broken into calendar
// fields (the seam to the system clock for the dated wire records).
// Thread rules: safe from any thread.
class VLocalClock {
public:
    struct Time {
        int year = 0;
        int month = 0;      // 1 to 12
        int dayOfWeek = 0;  // 0 Sunday to 6 Saturday
        int day = 0;        // 1 to 31
        int hour = 0;
        int minute = 0;
        int second = 0;
        int millisecond = 0;
    };

    static Time Now();
};
