/*
 * Converts between a count of milliseconds from 1970-01-01 and an array of calendar fields, in
 * which each field is a value word followed by a stamp word. Going to a time, the stamps decide
 * which fields count; the time is then turned back into date fields, so that out-of-range input
 * ends up normalised. Times before kCalCutoverMillis follow the Julian calendar, later ones the
 * Gregorian. The time-of-day fields are written separately, from the milliseconds into the day
 * that the date conversion returns. No zone offset is applied here.
 */
#include "jvm/natives/Calendar.h"

namespace tarnel::jvm {

namespace {

// The Julian day number of 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 2440588;
constexpr std::int64_t kGregorianEpochDay = 1721426;  // 0001-01-01 Gregorian
// Row 1 is for leap years, so a bool can index the rows; months count from 0.
constexpr std::int32_t kDaysBefore[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

std::int32_t value(const std::uint32_t* data, int field) { return static_cast<std::int32_t>(data[field]); }
// 0 means unset; among set fields the higher stamp wins.
std::uint32_t stamp(const std::uint32_t* data, int field) { return data[field + 1]; }
// Stamp 1 marks the field as set but gives way to any field stamped higher afterwards.
void put(std::uint32_t* data, int field, std::int64_t v) {
    data[field] = static_cast<std::uint32_t>(v);
    data[field + 1] = 1;
}

// Floor division keeps this right for year 0 (1 BC) and below: 0 and -4 are leap years.
bool julianLeap(std::int64_t year) { return calFloorDiv64(year, 4) * 4 == year; }
bool gregorianLeap(std::int64_t year) {
    return julianLeap(year) && (year % 100 != 0 || year % 400 == 0);
}

} // namespace

std::int32_t calFloorDiv(std::int32_t value, std::int32_t divisor) {
    std::int32_t r;
    return calFloorDivRem(value, divisor, &r);
}
std::int32_t calFloorDivRem(std::int32_t value, std::int32_t divisor, std::int32_t* remainder) {
    std::int64_t r;
    const std::int64_t q = calFloorDivRem64(value, divisor, &r);
    *remainder = static_cast<std::int32_t>(r);
    return static_cast<std::int32_t>(q);
}
std::int64_t calFloorDiv64(std::int64_t value, std::int64_t divisor) {
    std::int64_t r;
    return calFloorDivRem64(value, divisor, &r);
}
// Rounds down and leaves a remainder of 0 or more, given a positive divisor: -7 by 3 is first -2
// rest -1, then corrected to -3 rest 2.
std::int64_t calFloorDivRem64(std::int64_t value, std::int64_t divisor, std::int64_t* remainder) {
    std::int64_t q = value / divisor, r = value % divisor;
    if (r < 0) {
        --q;
        r += divisor;
    }
    *remainder = r;
    return q;
}

// Rounding down matters before 1970: -1 ms belongs to day 2440587, not 2440588.
std::int64_t calJulianDay(std::int64_t millis) { return calFloorDiv64(millis, kCalMillisPerDay) + kUnixEpochDay; }

// Unsigned arithmetic, so a day too far out wraps instead of being a signed overflow.
std::int64_t calDayToMillis(std::int64_t day) {
    const auto days = static_cast<std::uint64_t>(day) - static_cast<std::uint64_t>(kUnixEpochDay);
    return static_cast<std::int64_t>(days * static_cast<std::uint64_t>(kCalMillisPerDay));
}

std::int64_t calComputeFields(std::uint32_t* data, std::int64_t millis) {
    const std::int64_t d = calJulianDay(millis);
    std::int64_t year, dayOfYear;
    bool leap;
    if (millis < kCalCutoverMillis) {
        const std::int64_t e = d - 1721424;  // days from the Julian epoch
        // Four Julian years have 1461 days. Day 364 gives 2920 / 1461 = 1, still year 1, and day
        // 365 gives 2924 / 1461 = 2.
        year = calFloorDiv64(4 * e + 1464, 1461);
        dayOfYear = e - (365 * (year - 1) + calFloorDiv64(year - 1, 4));
        leap = julianLeap(year);
    } else {
        std::int64_t r;
        // Splits the days into cycles of 400, 100, 4 and 1 years; each step divides the rest left
        // by the one before, so the order is fixed.
        const std::int64_t p = calFloorDivRem64(d - kGregorianEpochDay, 146097, &r);
        const std::int64_t q = calFloorDivRem64(r, 36524, &r);
        const std::int64_t s = calFloorDivRem64(r, 1461, &r);
        const std::int64_t u = calFloorDivRem64(r, 365, &r);
        year = 400 * p + 100 * q + 4 * s + u;
        // 2000-12-31 is day 730484 from the epoch: p = 4 and q = 4 with nothing left, so the year
        // is already 2000. In other cases the sum counts completed years, hence the increment.
        if (q == 4 || u == 4) {
            dayOfYear = 365;  // the last day of a leap year that ends a cycle
        } else {
            dayOfYear = r;
            ++year;
        }
        leap = gregorianLeap(year);
    }
    const std::int64_t w = (d - 1721425) % 7;
    // Shifts the days from March on as if February had 30, which the month formula expects. 1
    // March in a common year: (12 * (59 + 2) + 6) / 367 = 2.
    const std::int64_t c = dayOfYear < (leap ? 60 : 59) ? 0 : (leap ? 1 : 2);
    const std::int64_t month = (12 * (dayOfYear + c) + 6) / 367;
    put(data, calword::kMonth, month);
    put(data, calword::kDayOfMonth, dayOfYear - kDaysBefore[leap][month] + 1);
    put(data, calword::kDayOfYear, dayOfYear + 1);
    // Sunday is 1: 1970-01-01 gives w = 4 and so 5, a Thursday. A negative w, -1 to -6, maps to 7
    // to 2.
    put(data, calword::kDayOfWeek, w < 0 ? w + 8 : w + 1);
    put(data, calword::kEra, year > 0 ? 1 : 0);
    // Year 0 is stored as year 1 of era 0, and -4 as year 5.
    put(data, calword::kYear, year > 0 ? year : 1 - year);
    std::int64_t ms;
    calFloorDivRem64(millis, kCalMillisPerDay, &ms);
    return ms;
}

// Expects milliseconds within one day, as the hour is not reduced. 45296789 gives 12:34:56.789,
// with kAmPm 1 and kHour 0.
void calSetTimeOfDay(std::uint32_t* data, std::int64_t millisOfDay) {
    std::int64_t part;
    std::int64_t m = calFloorDivRem64(millisOfDay, 1000, &part);
    put(data, calword::kMillisecond, part);
    m = calFloorDivRem64(m, 60, &part);
    put(data, calword::kSecond, part);
    const std::int64_t hourOfDay = calFloorDivRem64(m, 60, &part);
    put(data, calword::kMinute, part);
    put(data, calword::kHourOfDay, hourOfDay);
    put(data, calword::kAmPm, hourOfDay > 11 ? 1 : 0);
    put(data, calword::kHour, hourOfDay >= 12 ? hourOfDay - 12 : hourOfDay);
}

std::int64_t calJulianDayOfFields(const std::uint32_t* data, bool gregorian, std::int64_t year) {
    const std::uint32_t monthStamp = stamp(data, calword::kMonth), dayStamp = stamp(data, calword::kDayOfMonth),
                        yearDayStamp = stamp(data, calword::kDayOfYear);
    std::uint32_t best = monthStamp > dayStamp ? monthStamp : dayStamp;
    // A tie goes to month and day, which is the case after calComputeFields has stamped them all
    // 1.
    const bool monthBased = best != 0 && best >= yearDayStamp;
    if (yearDayStamp > best) best = yearDayStamp;
    std::int64_t month = 0;
    if (monthBased && monthStamp != 0) {
        month = value(data, calword::kMonth);
        // Month 14 of 2023 becomes month 2 of 2024. This must precede the base and leap
        // computations, which use the year.
        if (month < 0 || month > 11) year += calFloorDivRem64(month, 12, &month);
    }
    // The day before 1 January, so that days counted from 1 can be added: year 1 gives 1721423,
    // and the Gregorian correction of 2 makes it 1721425.
    std::int64_t base = 365 * year + calFloorDiv64(year - 1, 4) + 1721058;
    bool leap = julianLeap(year);
    if (gregorian) {
        base += calFloorDiv64(year - 1, 400) - calFloorDiv64(year - 1, 100) + 2;
        leap = gregorianLeap(year);
    }
    // The day is not limited to the month: 32 January runs on to 1 February.
    if (monthBased) return base + kDaysBefore[leap][month] + (dayStamp != 0 ? value(data, calword::kDayOfMonth) : 1);
    if (best == 0) return base + 1;
    return base + value(data, calword::kDayOfYear);
}

std::int64_t calComputeTime(std::uint32_t* data) {
    std::int64_t year = stamp(data, calword::kYear) != 0 ? value(data, calword::kYear) : 1970;
    if (stamp(data, calword::kEra) != 0 && value(data, calword::kEra) == 0) year = 1 - year;
    bool gregorian = year >= 1582;
    std::int64_t day = calJulianDayOfFields(data, gregorian, year);
    std::int64_t millis = calDayToMillis(day);
    // The year was a first guess at the calendar. An early 1582 date that lands before the cutover
    // is computed again as Julian, once, with no further check.
    if (gregorian != (millis >= kCalCutoverMillis) && day != kCalSmallestDay) {
        gregorian = !gregorian;
        day = calJulianDayOfFields(data, gregorian, year);
        millis = calDayToMillis(day);
    }
    const std::uint32_t hourStamp = stamp(data, calword::kAmPm) > stamp(data, calword::kHour) ? stamp(data, calword::kAmPm)
                                                                                              : stamp(data, calword::kHour);
    const std::uint32_t hourOfDayStamp = stamp(data, calword::kHourOfDay);
    std::int64_t hour = 0;
    // The later stamp decides and a tie goes to the 24-hour field. Otherwise kHour 3 with kAmPm 1
    // makes 15.
    if (hourOfDayStamp != 0 && hourOfDayStamp >= hourStamp)
        hour = value(data, calword::kHourOfDay);
    else if (hourStamp != 0)
        hour = value(data, calword::kHour) + 12 * std::int64_t{value(data, calword::kAmPm)};
    // Every field counts as it stands, set or not; the sum is taken in 64
    // bits so that large field values cannot wrap it.
    const std::int64_t ms = value(data, calword::kMillisecond) + 60000 * std::int64_t{value(data, calword::kMinute)} +
                            1000 * std::int64_t{value(data, calword::kSecond)} + 3600000 * hour;
    millis = static_cast<std::int64_t>(static_cast<std::uint64_t>(millis) + static_cast<std::uint64_t>(ms));
    // Rewrites the date fields from the final time; the value returned is what calSetTimeOfDay
    // takes.
    const std::int64_t into = calComputeFields(data, millis);
    data[calword::kTimeLow] = static_cast<std::uint32_t>(millis);
    data[calword::kTimeHigh] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(millis) >> 32);
    return into;
}

} // namespace tarnel::jvm
