#pragma once
// VSystemTime: a local date and time in the 16-byte binary form the session
// list sends (eight 16-bit fields: year, month, day of week, day, hour,
// minute, second, milliseconds). A plain value; thread rules: none.
#include <cstdint>

#pragma pack(push, 1)
struct VSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;  // 0 Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};
#pragma pack(pop)

static_assert(sizeof(VSystemTime) == 16);
