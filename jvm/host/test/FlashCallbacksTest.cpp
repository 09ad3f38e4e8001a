// The flash database slots of the host table over the fake record file
// system: results mapped to handles, the failure screen, the slots that
// ignore their database argument, sector cleaning and the secure entry with
// its scrub passes.
#include "jvm/host/HostLayer.h"
#include "jvm/host/test/ExportHarness.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::HarnessStop;
using test::harness;

// Each test starts from an emptied device with fresh host state and calls the library's slots
// through the table that JvmHostTable returns. The harness's injected statuses, battery level and
// size slack steer what the fake file system answers, and its records, fills and call counts show
// what the slots did. Refusals that a slot reports in its result leave no screen. Failures that
// end on error 105 wait for a message there, so those calls run through failureScreen, which
// breaks the wait by an exception and hands back the screen's text.
class FlashSlots : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        harness().stopping = false;
        harness().screenTexts.clear();
        harness().batteryLevel = 100;
        JvmResetHostState();
        jvmHost().ticksPerSecond = 1000;
    }
    void TearDown() override {
        // An exception other than HarnessStop leaves failureScreen before it clears this flag, so
        // it is cleared again here; otherwise a later message wait would still be told to stop.
        harness().stopping = false;
        harness().resetDevice();
    }
    static const HostInterface* t() { return JvmHostTable(); }
    // Runs a slot that is expected to stop on error screen 105: the screen's
    // message wait ends the call; answers the screen's texts.
    template <typename F>
    static std::string failureScreen(F call) {
        harness().screenTexts.clear();
        // This must be set before the call: the error screen waits for a message that nobody
        // posts, and with the flag set the fake wait throws HarnessStop instead of blocking the
        // test.
        harness().stopping = true;
        bool stopped = false;
        try {
            call();
        } catch (const HarnessStop&) {
            stopped = true;
        }
        harness().stopping = false;
        std::string texts;
        for (const std::string& s : harness().screenTexts) texts += s + " ";  // wrapped lines broke at a space
        // A call that returns normally yields a text without any error number, so a caller's
        // search for the screen fails and prints this text as the reason.
        return stopped ? texts : "(no screen)";
    }
};

TEST_F(FlashSlots, AddRecordRefusedByTheFileSystemReturnsNoneWithoutAScreen) {
    // The injected status applies to every new record until it is set back to 0, so the same call
    // with the same size is first refused and then succeeds.
    harness().newRecordStatus = 0xFFE5;
    EXPECT_EQ(t()->addRecord(64), 0u);
    EXPECT_TRUE(harness().screenTexts.empty());
    harness().newRecordStatus = 0;
    const std::uint32_t r = t()->addRecord(64);
    EXPECT_NE(r, 0u);
    EXPECT_EQ(t()->recordSize(r), 64);
    EXPECT_TRUE(t()->recordExists(r));
    EXPECT_FALSE(t()->recordExists(r + 1));
}

TEST_F(FlashSlots, ReplacementsNotPossibleNowAnswerFalseSilently) {
    const std::uint32_t r = t()->addRecord(8);
    const std::uint32_t pool = t()->addRecord(8);
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // This status means a plain false from the slot, while 0xFFF0 in the next test stops on the
    // error screen; the two values keep both ways of handling a refused replacement covered.
    harness().replaceStatus = 0xFFF6;
    EXPECT_FALSE(t()->replaceRecord(0, r, data, sizeof data));
    EXPECT_TRUE(harness().screenTexts.empty());
    harness().replaceStatus = 0;
    EXPECT_TRUE(t()->replaceRecord(0, r, data, sizeof data));
    // The last of the eight bytes is checked, so a copy that ended early would show.
    EXPECT_EQ(harness().recordBytes(static_cast<std::uint16_t>(r))[7], 8);
    EXPECT_TRUE(t()->replaceOrphan(0, r, pool));
}

// The expected details pin the text of the screen: the file system call that failed, its arguments
// in decimal and its status as an unsigned 16-bit number, so 0xFFF0 reads 65520. Data is shown by
// its first four bytes as a little-endian word, so 11 22 33 44 becomes 44332211, and a null
// pointer shows as 0:0.
TEST_F(FlashSlots, FailedRecordOperationsStopOnScreen105WithTheCallAndItsStatus) {
    // The device was just emptied, so this record gets handle 1, which the expected texts contain
    // literally; adding another record before it would break them.
    const std::uint32_t r = t()->addRecord(8);
    const std::uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    harness().replaceStatus = 0xFFF0;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* detail;
    } cases[] = {
        {"replace record", [&] { t()->replaceRecord(0, r, data, sizeof data); }, "DbReplaceRec( 1, 6, 44332211:0 ) -> 65520"},
        {"free an unknown record", [&] { t()->freeRecord(77); }, "DbRecSize( 77 ) -> -1"},
        {"and past the record", [&] { t()->andRecord(data, r, 4, 6); }, "DbAndRec( 1[8], 4, 6, 44332211:0 ) -> 65520"},
        {"and without data", [&] { t()->andRecord(nullptr, r, 9, 1); }, "DbAndRec( 1[8], 9, 1, 0:0 ) -> 65520"},
        {"attach a record twice", [&] { t()->addOrphan(0xF000, 99); }, "DbAddOrphan( 61440, 99 ) -> 65523"},
    };
    // The cases share one record. The refused 6-byte replacement must leave it as it was, since
    // the later texts still show a size of 8.
    for (const Case& c : cases) {
        const std::string texts = failureScreen(c.call);
        EXPECT_NE(texts.find("JVM Error 105"), std::string::npos) << c.name << ": " << texts;
        EXPECT_NE(texts.find(c.detail), std::string::npos) << c.name << ": " << texts;
    }
}

TEST_F(FlashSlots, RangeDeletionFromTheStartPassesTheDatabaseAndNextIgnoresIt) {
    const std::uint16_t db = DbGetHandle("VMFixups");
    std::uint16_t records[4];
    for (std::uint16_t& r : records) r = harness().newRecord(db, 16);
    // 0x1234 is no database here, yet the successor is found, so the slot goes by the record
    // alone.
    EXPECT_EQ(t()->nextRecord(0x1234, records[0]), records[1]);
    EXPECT_EQ(t()->firstRecord(db), records[0]);
    t()->deleteRecordRange(db, 0, records[2]);
    // A start of 0 stands for the beginning of the database and reaches the file system as the
    // database handle itself, hence db twice. The end is inclusive: records 0 to 2 go and only the
    // fourth remains.
    EXPECT_EQ(harness().lastDeleteRange, (std::array<std::uint16_t, 3>{db, db, records[2]}));
    EXPECT_EQ(harness().recordsOf("VMFixups"), std::vector<std::uint16_t>{records[3]});
    EXPECT_EQ(t()->nextRecord(db, records[3]), 0u);  // the end marker is no record
}

TEST_F(FlashSlots, SectorCleaningNeedsABatteryAbove19) {
    struct Case {
        std::uint32_t level;
        bool cleans;
    } cases[] = {{20, true}, {19, false}, {0, false}, {100, true}};
    for (const Case& c : cases) {
        harness().batteryLevel = c.level;
        // The harness counter runs on across the cases, so each case compares against its value
        // before the call. A refused cleaning must not reach the file system at all.
        const int before = harness().cleanCalls;
        EXPECT_EQ(t()->cleanOneSector(), c.cleans) << c.level;
        EXPECT_EQ(harness().cleanCalls - before, c.cleans ? 1 : 0) << c.level;
    }
}

TEST_F(FlashSlots, SecureWithoutScrubOnlySecures) {
    t()->secure(false);
    EXPECT_EQ(harness().secureCalls, 1);
    EXPECT_TRUE(harness().scrubFills.empty());
    // Opening the scrub database would already betray a started pass, even one that wrote no
    // bytes.
    EXPECT_TRUE(harness().openedDatabases.empty() ||
                std::find(harness().openedDatabases.begin(), harness().openedDatabases.end(), "__scrub") ==
                    harness().openedDatabases.end());
}

TEST_F(FlashSlots, ScrubPassesFillAllFreeFlashWithEachPatternAndLeaveNoScrubDatabase) {
    const std::uint16_t db = DbGetHandle("VMPersist");
    harness().newRecord(db, 1000);
    // Measured after the 1000-byte record is added, so the expected fill covers only the space
    // that record leaves.
    const std::uint32_t free = DbFreeSpace();
    t()->secure(true);
    using Fill = std::pair<std::uint8_t, std::uint32_t>;
    // 0x33 and 0xCC are complements, as are 0x55 and 0xAA, so each bit is written both as 0 and as
    // 1. Every pass reaches the full free amount, which works only if the space taken by the pass
    // before it was released first.
    EXPECT_EQ(harness().scrubFills, (std::vector<Fill>{{0x33, free}, {0xCC, free}, {0x55, free}, {0xAA, free}}));
    EXPECT_EQ(harness().secureCalls, 1);
    EXPECT_EQ(harness().databaseHandles.count("__scrub"), 0u);
    EXPECT_EQ(harness().recordsOf("VMPersist").size(), 1u);  // other records stay
    EXPECT_EQ(DbFreeSpace(), free);
}

TEST_F(FlashSlots, ScrubPassTriesSmallerSizesWhenTheReportedSizeIsRefused) {
    // The file system reports 100 bytes more than a record can take.
    harness().maxNewRecordSlack = 100;
    const std::uint32_t free = DbFreeSpace();
    // A pass that trusted the reported size would be refused at once, and one that gave up there
    // would leave flash unfilled; it has to step down until a record fits and still cover every
    // free byte.
    t()->secure(true);
    ASSERT_EQ(harness().scrubFills.size(), 4u);
    for (const auto& [fill, bytes] : harness().scrubFills) EXPECT_EQ(bytes, free) << int{fill};
}

TEST_F(FlashSlots, ScrubPassEndsWhenNoRecordCanBeAddedThoughSpaceIsReported) {
    // At least 1000 bytes stay reported however often a record is refused, so a pass that waited
    // for the reported size to reach zero would never end. The final securing and the removal of
    // the scrub database must still happen.
    harness().maxNewRecordSlack = 1000;
    harness().newRecordStatus = 0xFFF2;
    t()->secure(true);  // returns: no pass repeats without end
    EXPECT_TRUE(harness().scrubFills.empty());
    EXPECT_EQ(harness().secureCalls, 1);
    EXPECT_EQ(harness().databaseHandles.count("__scrub"), 0u);
}

} // namespace
} // namespace tarnel::jvm
