// The natives of monitors, threads, time and the calendar fields through the
// VM library's native table (NativeRowTest.h).
#include "jvm/natives/Calendar.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/test/NativeRowTest.h"

namespace tarnel::jvm {
namespace {

const std::vector<test::NativeRowSpec> kRows = {
    {"notify", 24, 1, "void"},       {"notifyAll", 25, 1, "void"},    {"wait", 26, 3, "void"},
    {"now", 56, 0, "long"},          {"current", 59, 0, "word"},      {"sleep", 61, 2, "void"},
    {"limit", 202, 0, "word"},       {"holds", 206, 1, "word"},       {"sequence", 229, 0, "word"},
    {"dateFields", 834, 3, "long"},  {"timeFields", 835, 2, "void"},  {"compute", 836, 1, "long"},
};

// A calendar object: the engine's data words as int fields.
std::string calendarClass() {
    std::string text = "class CalendarFields\n";
    for (int i = 0; i < calword::kWords; ++i) text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\nclass IllegalMonitorStateException extends Throwable package java.lang\nend\n"
                  "class InterruptedException extends Throwable package java.lang\nend\n";
}

class SystemNatives : public test::NativeRowTest {
protected:
    SystemNatives() : NativeRowTest(kRows, calendarClass()) {}
    std::uint32_t* words(ObjectRef o) { return reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, o)); }
    static std::vector<std::uint32_t> withLong(std::vector<std::uint32_t> cells, std::int64_t v) {
        return withDouble(std::move(cells), static_cast<std::uint64_t>(v));
    }
};

TEST_F(SystemNatives, CalendarRowsRunTheEngineOnTheObject) {
    const ObjectRef c = vmNewInstance(t, cls("CalendarFields"));
    ASSERT_NE(c, 0u);
    EXPECT_EQ(call("dateFields", withLong({c}, kCalCutoverMillis - 1)), 86399999u);
    EXPECT_EQ(words(c)[calword::kYear], 1582u);
    EXPECT_EQ(words(c)[calword::kDayOfMonth], 4u);
    EXPECT_EQ(words(c)[calword::kDayOfWeek], 5u);

    word("timeFields", {c, 45296789});
    EXPECT_EQ(words(c)[calword::kHourOfDay], 12u);
    EXPECT_EQ(words(c)[calword::kMillisecond], 789u);

    words(c)[calword::kMonth] = 13;
    words(c)[calword::kYear] = 2001;
    words(c)[calword::kDayOfMonth] = 1;
    EXPECT_EQ(call("compute", {c}), 45296789u);
    EXPECT_EQ(words(c)[calword::kYear], 2002u);
    EXPECT_EQ(words(c)[calword::kMonth], 1u);
    const std::int64_t time = words(c)[calword::kTimeLow] | (std::int64_t{words(c)[calword::kTimeHigh]} << 32);
    EXPECT_EQ(time, 1012566896789);  // 2002-02-01 12:34:56.789
}

TEST_F(SystemNatives, CalendarRowsRefuseWhatIsNoCalendar) {
    const ObjectRef small = vmNewInstance(t, cls("Bare"));
    const ObjectRef ints = array(jtype::kInt, 40);
    struct Case {
        const char* row;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"dateFields", {0, 0, 0}, "NullPointerException"},
        {"timeFields", {0, 5}, "NullPointerException"},
        {"compute", {0}, "NullPointerException"},
        {"compute", {small}, "IllegalArgumentException"},
        {"dateFields", {small, 0, 0}, "IllegalArgumentException"},
        {"timeFields", {ints, 5}, "IllegalArgumentException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised(c.row, c.args), c.raised) << c.row;
    EXPECT_EQ(words(small)[0], 0u);
}

TEST_F(SystemNatives, MonitorRowsNeedTheMonitor) {
    const ObjectRef o = vmNewInstance(t, cls("Bare"));
    struct Case {
        const char* row;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"notify", {o}, "IllegalMonitorStateException"},
        {"notifyAll", {o}, "IllegalMonitorStateException"},
        {"wait", withLong({o}, 5), "IllegalMonitorStateException"},
        {"wait", withLong({o}, -1), "IllegalArgumentException"},
        {"sleep", withLong({}, -1), "IllegalArgumentException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised(c.row, c.args), c.raised) << c.row;
    EXPECT_EQ(word("holds", {o}), 0u);
}

TEST_F(SystemNatives, SmallSystemRows) {
    EXPECT_EQ(word("limit", {}), 513u);
    const std::uint32_t first = word("sequence", {});
    EXPECT_EQ(word("sequence", {}), first + 1);
    EXPECT_EQ(call("now", {}), vmUtcTime(t));
}

} // namespace
} // namespace tarnel::jvm
