#pragma once

#include <cstdint>

namespace Zelta {

// Calendar time as the engine hands it out (local time).
struct DateTime {
    int32_t year;
    int32_t month;      // 1..12
    int32_t dayOfWeek;  // 0 Sunday .. 6 Saturday
    int32_t day;        // 1..31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t milliseconds;
};

}  // namespace Zelta
