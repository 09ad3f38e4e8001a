// The calendar engine on plain data words: fields from times, times from
// fields, the cutover between the Julian and the Gregorian calendar, and a
// table of random times checked against a day-number computation of its own.
#include "jvm/natives/Calendar.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>

namespace tarnel::jvm {
namespace {

using Words = std::array<std::uint32_t, calword::kWords>;

// A calendar date as the engine's words give it. Month counts from 0, so 11 is December; dayOfWeek
// counts from 1 for Sunday, so the epoch, a Thursday, has 5; era is 1 for AD and 0 for BC.
struct Date {
    std::int32_t era, year, month, day, dayOfYear, dayOfWeek;
};

Date dateOf(const Words& w) {
    return {static_cast<std::int32_t>(w[calword::kEra]),        static_cast<std::int32_t>(w[calword::kYear]),
            static_cast<std::int32_t>(w[calword::kMonth]),      static_cast<std::int32_t>(w[calword::kDayOfMonth]),
            static_cast<std::int32_t>(w[calword::kDayOfYear]),  static_cast<std::int32_t>(w[calword::kDayOfWeek])};
}

// Compares with EXPECT rather than ASSERT, so one wrong date shows each field that differs,
// labelled with the case's name.
void expectDate(const Words& w, const Date& want, const char* what) {
    const Date d = dateOf(w);
    EXPECT_EQ(d.era, want.era) << what;
    EXPECT_EQ(d.year, want.year) << what;
    EXPECT_EQ(d.month, want.month) << what;
    EXPECT_EQ(d.day, want.day) << what;
    EXPECT_EQ(d.dayOfYear, want.dayOfYear) << what;
    EXPECT_EQ(d.dayOfWeek, want.dayOfWeek) << what;
}

// A field takes two words: its value and, right after it, a stamp. Stamp 0, as in zeroed Words,
// means not set, and of two competing fields the one with the higher stamp is newer.
void setField(Words& w, int field, std::int32_t value) {
    w[field] = static_cast<std::uint32_t>(value);
    w[field + 1] = 1;
}

// The low word is joined as unsigned; the sign comes from the high word once the 64 bits are
// complete.
std::int64_t timeOf(const Words& w) {
    return static_cast<std::int64_t>(w[calword::kTimeLow] | (std::uint64_t{w[calword::kTimeHigh]} << 32));
}

// The Julian day number of a date (astronomical year, month 1-12) by the
// textbook March-based formulas, valid from 4800 BC on.
std::int64_t dayNumber(std::int64_t y, std::int64_t m, std::int64_t d, bool gregorian) {
    // a is 1 for January and February and 0 otherwise, which moves them to the end of the previous
    // year, so a leap day is the last day of its year. For 1 January 1970: a = 1, yy = 6769, mm =
    // 10.
    const std::int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    const std::int64_t common = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4;
    // The Gregorian branch takes back the leap days of century years but for each fourth one. The
    // example goes on: common = 1 + 306 + 2470685 + 1692 = 2472684, then - 67 + 16 - 32045 gives
    // 2440588, the epoch's day number.
    return gregorian ? common - yy / 100 + yy / 400 - 32045 : common - 32083;
}

TEST(Calendar, FieldsOfTimes) {
    // `into` is the expected return value of calComputeFields, the milliseconds since midnight. It
    // counts up before 1970 too: -1 is the last millisecond of 31 December 1969, hence 86399999.
    struct Case {
        const char* what;
        std::int64_t millis;
        Date date;
        std::int64_t into;
    } cases[] = {
        {"epoch", 0, {1, 1970, 0, 1, 1, 5}, 0},
        {"one before the epoch", -1, {1, 1969, 11, 31, 365, 4}, 86399999},
        {"the cutover", kCalCutoverMillis, {1, 1582, 9, 15, 288, 6}, 0},
        {"one before the cutover", kCalCutoverMillis - 1, {1, 1582, 9, 4, 277, 5}, 86399999},
        {"leap day by the 400 rule", 951782400000, {1, 2000, 1, 29, 60, 3}, 0},
        {"last day of a 400-year cycle", 978307199999, {1, 2000, 11, 31, 366, 1}, 86399999},
        {"first day of 1 BC", -62167392000000, {0, 1, 0, 1, 1, 5}, 0},
        {"leap day of 1 BC", -62162294400000, {0, 1, 1, 29, 60, 1}, 0},
        {"a late afternoon", 1234567890123, {1, 2009, 1, 13, 44, 6}, 84690123},
    };
    for (const Case& c : cases) {
        Words w{};
        EXPECT_EQ(calComputeFields(w.data(), c.millis), c.into) << c.what;
        expectDate(w, c.date, c.what);
        // Computed fields must come out marked as set, each with stamp 1.
        for (int f : {calword::kEra, calword::kYear, calword::kMonth, calword::kDayOfMonth, calword::kDayOfYear,
                      calword::kDayOfWeek})
            EXPECT_EQ(w[f + 1], 1u) << c.what;
    }
}

TEST(Calendar, TimesOfFields) {
    // `date` is what calComputeTime must write back over the fields it was given: day 29 of
    // February 1900 becomes 1 March, and month 13 of 2001, counted from 0, becomes February 2002.
    struct Case {
        const char* what;
        std::int32_t era, year, month, day;  // era -1: not set
        Date date;
    } cases[] = {
        {"a leap day that exists", -1, 2000, 1, 29, {1, 2000, 1, 29, 60, 3}},
        {"a leap day that does not", -1, 1900, 1, 29, {1, 1900, 2, 1, 60, 5}},
        {"month 13", -1, 2001, 13, 1, {1, 2002, 1, 1, 32, 6}},
        {"month -1", -1, 2001, -1, 15, {1, 2000, 11, 15, 350, 6}},
        {"1 BC", 0, 1, 1, 29, {0, 1, 1, 29, 60, 1}},
        {"Julian day before the cutover", 1, 1582, 9, 4, {1, 1582, 9, 4, 277, 5}},
        {"Gregorian day of the cutover", 1, 1582, 9, 15, {1, 1582, 9, 15, 288, 6}},
    };
    for (const Case& c : cases) {
        Words w{};
        // With the era's stamp left at 0 the engine must assume AD; those cases expect era 1.
        if (c.era >= 0) setField(w, calword::kEra, c.era);
        setField(w, calword::kYear, c.year);
        setField(w, calword::kMonth, c.month);
        setField(w, calword::kDayOfMonth, c.day);
        // The return value is the time of day, 0 here because no hour, minute or second is set.
        EXPECT_EQ(calComputeTime(w.data()), 0) << c.what;
        expectDate(w, c.date, c.what);
    }
}

TEST(Calendar, UnsetFieldsMeanTheFirstOfJanuary1970) {
    Words w{};
    EXPECT_EQ(calComputeTime(w.data()), 0);
    EXPECT_EQ(timeOf(w), 0);
}

TEST(Calendar, DayOfYearWinsOverAnOlderMonth) {
    Words w{};
    setField(w, calword::kYear, 2001);
    setField(w, calword::kMonth, 5);
    // Day 32 of the year is 1 February. Its stamp of 2 beats the month's 1; were the month to win,
    // the result would lie in June (month 5).
    w[calword::kDayOfYear] = 32;
    w[calword::kDayOfYear + 1] = 2;
    calComputeTime(w.data());
    EXPECT_EQ(dateOf(w).month, 1);
    EXPECT_EQ(dateOf(w).day, 1);
}

TEST(Calendar, TimeOfDayFields) {
    Words w{};
    // 45296789 = 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789. Noon is hour 0 of the second
    // half-day, so kAmPm is 1 and kHour is 0, not 12.
    calSetTimeOfDay(w.data(), 45296789);
    EXPECT_EQ(w[calword::kHourOfDay], 12u);
    EXPECT_EQ(w[calword::kMinute], 34u);
    EXPECT_EQ(w[calword::kSecond], 56u);
    EXPECT_EQ(w[calword::kMillisecond], 789u);
    EXPECT_EQ(w[calword::kAmPm], 1u);
    EXPECT_EQ(w[calword::kHour], 0u);
    for (int f : {calword::kHourOfDay, calword::kMinute, calword::kSecond, calword::kMillisecond, calword::kAmPm,
                  calword::kHour})
        EXPECT_EQ(w[f + 1], 1u);
}

TEST(Calendar, HourFieldsByTheirStamps) {
    // The values stay the same in each case, 3 PM against hour of day 7, and the stamps alone
    // choose. With just AM/PM stamped, the hour word still counts, giving 15 hours rather than 12.
    struct Case {
        const char* what;
        std::uint32_t ampmStamp, hourStamp, hourOfDayStamp;
        std::int64_t into;
    } cases[] = {
        {"none set", 0, 0, 0, 0},
        {"hour of day newest", 1, 1, 2, 7 * 3600000},
        {"hour and AM/PM newest", 2, 1, 1, (12 + 3) * 3600000},
        {"AM/PM alone", 1, 0, 0, (12 + 3) * 3600000},
    };
    for (const Case& c : cases) {
        Words w{};
        w[calword::kAmPm] = 1;
        w[calword::kAmPm + 1] = c.ampmStamp;
        w[calword::kHour] = 3;
        w[calword::kHour + 1] = c.hourStamp;
        w[calword::kHourOfDay] = 7;
        w[calword::kHourOfDay + 1] = c.hourOfDayStamp;
        EXPECT_EQ(calComputeTime(w.data()), c.into) << c.what;
    }
}

// Field values far beyond their range are summed in 64 bits: a 32-bit sum
// would wrap to a time before 1970.
TEST(Calendar, LargeTimeOfDayFieldsAddUpWithoutWrapping) {
    Words w{};
    // 40000 minutes are 27 days, 18 hours and 40 minutes, so the date must carry over to 28
    // January.
    setField(w, calword::kMinute, 40000);  // 2.4e9 ms
    calComputeTime(w.data());
    EXPECT_EQ(timeOf(w), 40000 * 60000LL);
    EXPECT_EQ(dateOf(w).year, 1970);
    EXPECT_EQ(dateOf(w).month, 0);
    EXPECT_EQ(dateOf(w).day, 28);
}

TEST(Calendar, TheSmallestAndLargestTimes) {
    for (std::int64_t t : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        Words w{};
        const std::int64_t into = calComputeFields(w.data(), t);
        // A remainder of truncating division would be negative for the smallest time; the engine
        // must floor, keeping the time of day in [0, kCalMillisPerDay).
        EXPECT_GE(into, 0);
        EXPECT_LT(into, kCalMillisPerDay);
        EXPECT_GE(w[calword::kDayOfWeek], 1u);
        EXPECT_LE(w[calword::kDayOfWeek], 7u);
    }
    EXPECT_EQ(calJulianDay(std::numeric_limits<std::int64_t>::min()), kCalSmallestDay);
}

TEST(Calendar, FloorDivisions) {
    struct Case {
        std::int64_t value, divisor, quotient, remainder;
    } cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {-8, 2, -4, 0}, {0, 5, 0, 0}, {-1, 86400000, -1, 86399999}};
    // One table serves the 32-bit and the 64-bit functions, so its values must fit 32 bits. Floor
    // division takes -7 / 2 to -4 with remainder 1, where the C++ operators give -3 and -1.
    for (const Case& c : cases) {
        std::int64_t r64;
        EXPECT_EQ(calFloorDivRem64(c.value, c.divisor, &r64), c.quotient) << c.value;
        EXPECT_EQ(r64, c.remainder) << c.value;
        std::int32_t r32;
        EXPECT_EQ(calFloorDivRem(static_cast<std::int32_t>(c.value), static_cast<std::int32_t>(c.divisor), &r32),
                  c.quotient);
        EXPECT_EQ(r32, c.remainder);
        EXPECT_EQ(calFloorDiv(static_cast<std::int32_t>(c.value), static_cast<std::int32_t>(c.divisor)), c.quotient);
        EXPECT_EQ(calFloorDiv64(c.value, c.divisor), c.quotient);
    }
    // Julian day 2440588 is 1 January 1970, so the next day starts exactly one day of milliseconds
    // after the epoch.
    EXPECT_EQ(calDayToMillis(2440589), kCalMillisPerDay);
}

// Random times over +-10^14 ms: their fields name the same day by the
// day-number formulas above, and the fields with the time of day give the
// time back.
TEST(Calendar, RandomTimesAgreeWithDayNumbersAndComeBack) {
    // The fixed seed makes a failure repeat on the next run.
    std::mt19937_64 random(0x5EED1234u);
    // 10^14 ms are about 3170 years, so the times reach from around 1200 BC past the year 5000.
    // That covers both eras and both calendars and stays within the range where dayNumber is
    // valid.
    std::uniform_int_distribution<std::int64_t> spread(-100000000000000LL, 100000000000000LL);
    for (int i = 0; i < 4000; ++i) {
        const std::int64_t t = spread(random);
        Words w{};
        const std::int64_t into = calComputeFields(w.data(), t);
        const Date d = dateOf(w);
        // Astronomical years have a year 0: 1 BC is 0 and 2 BC is -1.
        const std::int64_t year = d.era == 1 ? d.year : 1 - d.year;
        // Floor division written out here, so that the check does not lean on calFloorDiv64. For t
        // = -1 it gives 0 - 1 = -1, and for t = -86400001 it gives -1 - 1 = -2.
        const std::int64_t day = t >= 0 ? t / kCalMillisPerDay : -((-t - 1) / kCalMillisPerDay) - 1;
        const std::int64_t jdn = day + 2440588;
        ASSERT_EQ(dayNumber(year, d.month + 1, d.day, t >= kCalCutoverMillis), jdn) << t;
        // For the epoch, 2440589 % 7 is 4, plus 1 gives 5, Thursday.
        ASSERT_EQ(d.dayOfWeek, (jdn + 1) % 7 + 1) << t;
        // The day of the year counts from 1 January of the calendar in force at t. In 1582 it
        // therefore jumps from 277 on 4 October to 288 on 15 October, the next day.
        ASSERT_EQ(dayNumber(year, 1, 1, t >= kCalCutoverMillis) + d.dayOfYear - 1, jdn) << t;
        ASSERT_EQ(into, t - day * kCalMillisPerDay) << t;

        // Starting from zeroed words keeps the day of the year and the day of the week unset, so
        // the date must be rebuilt from era, year, month and day.
        Words back{};
        setField(back, calword::kEra, d.era);
        setField(back, calword::kYear, d.year);
        setField(back, calword::kMonth, d.month);
        setField(back, calword::kDayOfMonth, d.day);
        calSetTimeOfDay(back.data(), into);
        calComputeTime(back.data());
        ASSERT_EQ(timeOf(back), t);
    }
}

} // namespace
} // namespace tarnel::jvm
