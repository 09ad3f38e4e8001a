// LocalTime: the host's local wall-clock time, to the millisecond.
#pragma once

namespace tarnel::platform {

struct LocalTime {
    int year = 0;  // four digits
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime localTimeNow();

} // namespace tarnel::platform
