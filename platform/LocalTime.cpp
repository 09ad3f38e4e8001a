/*
 * Splits one reading of the realtime clock into local calendar fields, so seconds and milliseconds
 * belong to the same instant.
 */
#include "platform/LocalTime.h"

#include <ctime>

namespace tarnel::platform {

LocalTime localTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

} // namespace tarnel::platform
