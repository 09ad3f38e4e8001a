/*
 * Checks the path of a debug print from LogPrint to the log backend or, without one, to the
 * failure reports, and the formatting on the way. The fixtures differ in whether a log is
 * installed, which decides where a fatal message ends up. The formatting tests need no services
 * and call formatMessage and translatePlaceholders directly.
 */
#include "util/LogPrint.h"

#include "RecordingServices.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// formatMessage takes a va_list, so this turns plain arguments into one.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = formatMessage(fmt, args);
    va_end(args);
    return text;
}

// The same services without a log backend: the path before the Log module
// exists.
class LogPrintWithoutLog : public testing::RecordingServicesFixture {
protected:
    // Runs after the base fixture's constructor, so it has the last word on the backend.
    LogPrintWithoutLog() { setLogBackend(nullptr); }
};

TEST_F(LogPrintWithoutLog, FatalMessageIsReportedWithItsSourceAndLine) {
    LogPrint(2, "src/kernel/EventThread", 12, "bad %s %d", "thing", 7);
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "assertion");
    EXPECT_EQ(reports[0].text, "bad thing 7");
    EXPECT_EQ(reports[0].file, "src/kernel/EventThread");
    EXPECT_EQ(reports[0].line, 12);
}

// Without a log, level 2 alone is reported; the numbers around it, a negative one included, are
// dropped.
TEST_F(LogPrintWithoutLog, OtherLevelsLeaveNoTrace) {
    for (int level : {0, 1, 7, -1}) {
        LogPrint(level, "src/x", 1, "message");
    }
    EXPECT_TRUE(failures.reports().empty());
}

using LogPrintWithLog = testing::RecordingServicesFixture;

TEST_F(LogPrintWithLog, LevelsOtherThanOneAndTwoBecomeZero) {
    struct {
        int given;
        int logged;
    } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 0}, {-1, 0}};
    for (const auto& c : cases) {
        LogPrint(c.given, "src/x", 3, "level");
    }
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    // Entries are matched to cases by position, so the size check above has to come first.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].level, cases[i].logged) << cases[i].given;
    }
}

TEST_F(LogPrintWithLog, FatalIsOnlyRecordedUnlessFailOnAssert) {
    LogPrint(2, "src/p", 12, "fatal");
    EXPECT_TRUE(failures.reports().empty());
    // From here a fatal message is both logged and reported. The report carries file and line but
    // an empty text; the text is in the log.
    log.failOnAssertValue = true;
    LogPrint(2, "src/p", 12, "fatal");
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "");
    EXPECT_EQ(reports[0].file, "src/p");
    EXPECT_EQ(reports[0].line, 12);
    EXPECT_EQ(log.count("fatal"), 2u);
}

TEST_F(LogPrintWithLog, ShowMemoryReachesTheLog) {
    int data = 0;
    ShowMemory("src/x", 1, "data", &data, sizeof data);
    EXPECT_EQ(log.shownMemory(), 1u);
}

TEST(ShowMemory, DoesNothingWithoutALog) {
    int data = 0;
    ShowMemory("src/x", 1, "data", &data, sizeof data);
    SUCCEED();
}

// The cut starts at 508 itself: 507 characters stay whole, while 508 keep all their characters and
// still gain "...", 511 in all.
TEST(FormatMessage, CutsAt508Characters) {
    struct {
        std::size_t length;
        std::string expected;
    } const cases[] = {
        {507, std::string(507, 'a')},
        {508, std::string(508, 'a') + "..."},
        {600, std::string(508, 'a') + "..."},
        {0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format("%s", std::string(c.length, 'a').c_str()), c.expected) << c.length;
    }
}

// A placeholder takes one int. Text after '!' is printed as it stands and takes no argument, so in
// the third case the 5 goes to SPECIAL_KEYS.
TEST(FormatMessage, PlaceholdersNeverReachTheFormatter) {
    EXPECT_EQ(format("Creating %(ThreadId)", 19), "Creating 19");
    EXPECT_EQ(format("The current thread was %[ThreadId].", 8), "The current thread was 8.");
    EXPECT_EQ(format("Magic key: 0x%[!%02x], %(SPECIAL_KEYS)", 5), "Magic key: 0x%02x, 5");
    EXPECT_EQ(format("100%% of %d", 3), "100% of 3");
    EXPECT_EQ(format("open %(Name", 3), "open %(Name");
}

TEST(TranslatePlaceholders, Table) {
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {"%(ThreadId)", "%d"},
        {"%[x] and %(!y)", "%d and y"},
        {"%[!a%b]", "a%%b"},
        {"%%(x)", "%%(x)"},
        {"trailing %", "trailing %"},
        {"%5d", "%5d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translatePlaceholders(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace tarnel
