// Calendar: the proleptic calendar engine behind the calendar natives.
//
// A point in time is milliseconds since 1970-01-01 00:00 UTC. Dates before
// the cutover of 1582-10-15 are Julian, from then on Gregorian; no time zone
// is applied. The engine works on the 32-bit data words of a calendar
// object: the time in words 2 and 3 (low first), and each field a value
// word followed by its set stamp (0 unset; the larger stamp wins among
// related fields; computed fields get stamp 1).
#pragma once

#include <cstdint>

namespace tarnel::jvm {

namespace calword {
inline constexpr int kTimeLow = 2, kTimeHigh = 3;
inline constexpr int kEra = 5, kYear = 7, kMonth = 9, kDayOfMonth = 11, kDayOfYear = 13, kDayOfWeek = 15;
inline constexpr int kAmPm = 17, kHour = 19, kHourOfDay = 21, kMinute = 23, kSecond = 25, kMillisecond = 27;
inline constexpr int kWords = 29;  // data words the engine touches
} // namespace calword

inline constexpr std::int64_t kCalMillisPerDay = 86400000;
inline constexpr std::int64_t kCalCutoverMillis = -12219292800000;  // 1582-10-15 00:00
// The Julian day of the smallest 64-bit time.
inline constexpr std::int64_t kCalSmallestDay = -106749550580;

// Floor quotients with a non-negative remainder (divisor > 0).
std::int32_t calFloorDiv(std::int32_t value, std::int32_t divisor);
std::int32_t calFloorDivRem(std::int32_t value, std::int32_t divisor, std::int32_t* remainder);
std::int64_t calFloorDiv64(std::int64_t value, std::int64_t divisor);
std::int64_t calFloorDivRem64(std::int64_t value, std::int64_t divisor, std::int64_t* remainder);

std::int64_t calJulianDay(std::int64_t millis);
// (day - 2440588) * 86400000, wrapping at 64 bits for the smallest day.
std::int64_t calDayToMillis(std::int64_t day);

// Sets era, year, month, day of month, day of year and day of week from the
// time; answers the milliseconds into that day (0 to 86399999).
std::int64_t calComputeFields(std::uint32_t* data, std::int64_t millis);
// Sets millisecond, second, minute, hour of day, AM/PM and hour.
void calSetTimeOfDay(std::uint32_t* data, std::int64_t millisOfDay);
// The Julian day of the date the fields give in astronomical year `year`
// (0 = 1 BC), by the Gregorian rules when `gregorian`, else the Julian ones.
std::int64_t calJulianDayOfFields(const std::uint32_t* data, bool gregorian, std::int64_t year);
// The time the fields give, stored in words 2 and 3; the date fields are
// computed again from it; answers the milliseconds into the day.
std::int64_t calComputeTime(std::uint32_t* data);

} // namespace tarnel::jvm
