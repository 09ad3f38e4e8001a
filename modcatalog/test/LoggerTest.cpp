/*
 * Checks the logger's file naming, rotation, filtering, history and record format. Settings come
 * from an in-memory source or from a registry file, and the logger then opens a dated file, writes
 * records and closes the file when it is destroyed. Many tests therefore put the logger in an
 * inner block and read the file after it. Old files are created beforehand with chosen names,
 * times and permissions to steer which name is taken and which file is deleted.
 */
#include "modcatalog/Libraries/LoaderLib/Logger.h"

#include "TestSupport.h"

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <ostream>

#include <ctime>
#include <map>
#include <sys/stat.h>
#include <utime.h>

namespace modcatalog {
namespace {

using test::TempDir;

// Settings held in two maps that a test fills directly. A name that is absent gives no value,
// which leaves the logger at its default.
class FakeSettings : public LoggerSettingsSource {
public:
    std::map<std::string, std::uint32_t> numbers;
    std::map<std::string, std::string> texts;
    std::optional<std::uint32_t> readNumber(const char* name) const override {
        auto it = numbers.find(name);
        return it == numbers.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> readText(const char* name) const override {
        auto it = texts.find(name);
        return it == texts.end() ? std::nullopt : std::optional(it->second);
    }
};

// Builds the file name the logger is expected to choose: base, local date and, for n above 0, a
// number. The calendar fields need 1900 added to the year and 1 to the month.
std::string dated(const std::string& base, int n = 0) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[1024];
    if (n == 0)
        std::snprintf(name, sizeof name, "%s-(%04d-%02d-%02d).log", base.c_str(), tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
    else
        std::snprintf(name, sizeof name, "%s-(%04d-%02d-%02d)-%d.log", base.c_str(), tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, n);
    return name;
}

// Writes three records with the priorities 1, 10 and 20 under three different ids, so a filter
// test can see from the text which of them passed.
void writeRecords(Logger& log) {
    // The first two source paths use different separators; only the part behind the last one may
    // appear in the file.
    log.at("LoaderLib\\PackageDB.cpp", 11).print("PackageDB", 1, "error %d", 1);
    log.at("LoaderLib/JavaModule", 12).print("JavaModule", 10, "notable %s", "two");
    log.at("x", 13).print("TargetDevice", 20, "detail");
}

TEST(Logger, WritesDatedFileWithEveryPriorityByDefault) {
    TempDir dir;
    FakeSettings s;
    std::string base = dir.file("run");
    {
        Logger log(s);
        writeRecords(log); // nothing open, no history: lost
        ASSERT_TRUE(log.openLog(base.c_str(), false));
        EXPECT_EQ(log.currentFile(), dated(base));
        writeRecords(log);
    }
    std::string text = test::readText(dated(base));
    EXPECT_NE(text.find("\r\n Starting logger: "), std::string::npos);
    EXPECT_NE(text.find("] [PackageDB] [0x"), std::string::npos);
    EXPECT_NE(text.find("[PackageDB.cpp:11] error 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[JavaModule:12] notable two\r\n"), std::string::npos);
    EXPECT_NE(text.find("[x:13] detail\r\n"), std::string::npos);
    // The records were written twice, but the first round came before the file was open, so a
    // single match proves that it was lost.
    EXPECT_EQ(test::countOf(text, "error 1"), 1u);
}

// The settings for one run and, for each of the three records, whether it must reach the file.
// Null ids leave the setting out, while an empty text sets it to nothing.
struct FilterCase {
    const char* name;
    std::uint32_t maxPriority;
    std::uint32_t mode;
    const char* ids;
    bool packageDb, javaModule, targetDevice;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class LoggerFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LoggerFilterTest, Filters) {
    const FilterCase& c = GetParam();
    TempDir dir;
    FakeSettings s;
    s.numbers["MaxPriority"] = c.maxPriority;
    s.numbers["FilterMode"] = c.mode;
    if (c.ids)
        s.texts["FilterIDs"] = c.ids;
    std::string base = dir.file("f");
    {
        Logger log(s);
        ASSERT_TRUE(log.openLog(base.c_str(), false));
        writeRecords(log);
    }
    std::string text = test::readText(dated(base));
    EXPECT_EQ(text.find("error 1") != std::string::npos, c.packageDb) << c.name;
    EXPECT_EQ(text.find("notable two") != std::string::npos, c.javaModule) << c.name;
    EXPECT_EQ(text.find("detail") != std::string::npos, c.targetDevice) << c.name;
}

// The highest priority is inclusive: with 10, the record of priority 10 stays and 20 goes. Mode 1
// keeps only the listed ids and mode 2 drops them. An empty list or another mode, such as 7,
// filters nothing. Ids are compared with regard to case, so packagedb matches no record.
INSTANTIATE_TEST_SUITE_P(Settings, LoggerFilterTest,
                         ::testing::Values(FilterCase{"max10", 10, 0, nullptr, true, true, false},
                                           FilterCase{"keep", 20, 1, "PackageDB;TargetDevice", true, false, true},
                                           FilterCase{"drop", 20, 2, "PackageDB;TargetDevice", false, true, false},
                                           FilterCase{"emptyIds", 20, 1, "", true, true, true},
                                           FilterCase{"otherMode", 20, 7, "PackageDB", true, true, true},
                                           FilterCase{"caseDiffers", 20, 1, "packagedb", false, false, false}));

TEST(Logger, TakenNamesGetNumberedVariants) {
    TempDir dir;
    FakeSettings s;
    std::string base = dir.file("n");
    test::TempDir& d = dir;
    // The bare base is passed because dir.write adds the folder itself.
    d.write(dated("n"), "old");
    d.write(dated("n", 1), "old");
    Logger log(s);
    ASSERT_TRUE(log.openLog(base.c_str(), false));
    // The plain name and number 1 are taken, so 2 is the first one free.
    EXPECT_EQ(log.currentFile(), dated(base, 2));
}

TEST(Logger, AllNamesTakenLeavesLogClosed) {
    TempDir dir;
    FakeSettings s;
    std::string base = dir.file("full");
    dir.write(dated("full"), "");
    // Together with the plain name this takes 99 names, after which the logger gives up.
    for (int n = 1; n <= 98; ++n)
        dir.write(dated("full", n), "");
    // Rotation removes one file per opening; make them read-only so it cannot.
    for (auto& e : test::fs::directory_iterator(dir.path()))
        ::chmod(e.path().c_str(), 0444);
    Logger log(s);
    EXPECT_FALSE(log.openLog(base.c_str(), false));
    EXPECT_FALSE(log.isOpen());
}

TEST(Logger, RotationDeletesTheOldestWritableMatch) {
    TempDir dir;
    FakeSettings s;
    // Ten matching files, each 100 seconds newer than the one before, so the file of 2001-01-01 is
    // the oldest and must be the only one of them deleted.
    for (int i = 0; i < 10; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "r-(2001-01-%02d).log", i + 1);
        std::string path = dir.write(name, "x");
        utimbuf t{std::time_t(1000000 + i * 100), std::time_t(1000000 + i * 100)};
        ::utime(path.c_str(), &t);
    }
    // An older but read-only match is neither deleted nor counted.
    std::string ro = dir.write("r-(2000-01-01)-1.log", "x");
    // This time is far older than the others, so the file would be the first to go if read-only
    // files were considered.
    utimbuf old{1000, 1000};
    ::utime(ro.c_str(), &old);
    ::chmod(ro.c_str(), 0444);
    dir.write("r-(2000-01-01)toolong.log", "x"); // six further characters: no match
    Logger log(s);
    ASSERT_TRUE(log.openLog(dir.file("r").c_str(), false));
    EXPECT_FALSE(test::fs::exists(dir.file("r-(2001-01-01).log")));
    EXPECT_TRUE(test::fs::exists(dir.file("r-(2001-01-02).log")));
    EXPECT_TRUE(test::fs::exists(ro));
    EXPECT_TRUE(test::fs::exists(dir.file("r-(2000-01-01)toolong.log")));
}

TEST(Logger, NineMatchesAreKept) {
    TempDir dir;
    FakeSettings s;
    // One fewer than in the rotation test above: with nine matches, opening a new log deletes
    // nothing.
    for (int i = 0; i < 9; ++i)
        dir.write("k-(2001-01-0" + std::to_string(i + 1) + ").log", "x");
    Logger log(s);
    ASSERT_TRUE(log.openLog(dir.file("k").c_str(), false));
    EXPECT_TRUE(test::fs::exists(dir.file("k-(2001-01-01).log")));
}

TEST(Logger, HistoryIsWrittenAfterTheStartLine) {
    TempDir dir;
    FakeSettings s;
    // Room for three records: of the five written below, 1 and 2 are pushed out and 3 to 5 remain.
    s.numbers["HistoryBuffer"] = 3;
    Logger log(s);
    // Opening fails because the folder does not exist. The logger stays closed, so the records
    // that follow go to the history.
    EXPECT_FALSE(log.openLog(dir.file("missing/folder/h").c_str(), false));
    for (int i = 1; i <= 5; ++i)
        log.at("src", i).print("T", 1, "record %d", i);
    std::string base = dir.file("h");
    ASSERT_TRUE(log.openLog(base.c_str(), false));
    log.at("src", 9).print("T", 1, "after");
    // The logger is still open here, so records must reach the file without waiting for it to be
    // closed.
    std::string text = test::readText(dated(base));
    std::size_t start = text.find("Starting logger");
    std::size_t r3 = text.find("record 3"), r5 = text.find("record 5"), after = text.find("after");
    EXPECT_EQ(text.find("record 2"), std::string::npos);
    ASSERT_NE(r3, std::string::npos);
    EXPECT_LT(start, r3);
    EXPECT_LT(r3, r5);
    EXPECT_LT(r5, after);
}

TEST(Logger, OpenLogKeepsAnOpenFile) {
    TempDir dir;
    FakeSettings s;
    Logger log(s);
    ASSERT_TRUE(log.openLog(dir.file("a").c_str(), false));
    std::string first = log.currentFile();
    // The second call reports success but changes nothing, as a file is already open.
    EXPECT_TRUE(log.openLog(dir.file("b").c_str(), true));
    EXPECT_EQ(log.currentFile(), first);
}

TEST(Logger, RemoveOnCloseDeletesTheFile) {
    TempDir dir;
    FakeSettings s;
    std::string kept, removed;
    {
        Logger a(s);
        a.openLog(dir.file("kept").c_str(), false);
        // The names are taken while the logs are open, because both loggers are gone when the
        // files are checked.
        kept = a.currentFile();
        Logger b(s);
        b.openLog(dir.file("gone").c_str(), true);
        removed = b.currentFile();
    }
    EXPECT_TRUE(test::fs::exists(kept));
    EXPECT_FALSE(test::fs::exists(removed));
}

TEST(Logger, LongRecordsAreCut) {
    TempDir dir;
    FakeSettings s;
    std::string base = dir.file("long");
    {
        Logger log(s);
        log.openLog(base.c_str(), false);
        std::string big(5000, 'y');
        log.at("s", 1).print("T", 1, "%s", big.c_str());
    }
    std::string text = test::readText(dated(base));
    std::size_t line = text.find("[T]");
    ASSERT_NE(line, std::string::npos);
    std::size_t end = text.find('\n', line);
    // If the cut also removes the line end, the record is measured up to the end of the text.
    EXPECT_LE((end == std::string::npos ? text.size() : end) - line, Logger::kMaxRecord);
}

TEST(Logger, SettingsComeFromTheRegistry) {
    TempDir dir;
    tarnel::platform::Registry registry(dir.file("registry.conf"));
    const char* key = "HKEY_LOCAL_MACHINE/Software/Halvex/Logger";
    registry.writeNumber(key, "MaxPriority", 1);
    // Ids are set but no filter mode, so the list has no effect: the PackageDB record below is
    // written although its id is neither A nor B.
    registry.writeText(key, "FilterIDs", "A;B");
    RegistryLoggerSettings settings(registry, key);
    EXPECT_EQ(settings.readNumber("MaxPriority"), 1u);
    EXPECT_EQ(settings.readText("FilterIDs"), "A;B");
    EXPECT_EQ(settings.readNumber("FilterIDs"), std::nullopt) << "a value of the other type leaves the default";
    EXPECT_EQ(settings.readNumber("HistoryBuffer"), std::nullopt);
    std::string base = dir.file("reg");
    {
        Logger log(settings);
        log.openLog(base.c_str(), false);
        writeRecords(log);
    }
    std::string text = test::readText(dated(base));
    EXPECT_NE(text.find("error 1"), std::string::npos);
    // The highest priority of 1 read from the registry drops the record of priority 10.
    EXPECT_EQ(text.find("notable"), std::string::npos);
}

} // namespace
} // namespace modcatalog
