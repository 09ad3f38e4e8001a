// The host layer's units, linked directly against the export fakes of the
// harness: options, the host table's small slots, the screen text layout,
// and the flash-kept VM state (event log, root records, persistent flags).
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/host/test/WorkingFolder.h"

#include "jvm/core/JavaThreads.h"
#include "jvm/core/VmServices.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/natives/NativeTable.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>
#include <network/radio_setup.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::WorkingFolder;
using test::harness;

// The texts are copied into the harness first and the pointers taken from those copies, because
// the pointers must stay valid after the caller's temporary vector is gone. Each call replaces the
// whole list, so a test that sets options has to end with an empty list or the next test in the
// process still sees them.
void setParameters(const std::vector<std::string>& parameters) {
    harness().parameterTexts = parameters;
    harness().parameterPointers.clear();
    for (const std::string& p : harness().parameterTexts) harness().parameterPointers.push_back(p.c_str());
}

// An entry matches when the name is followed by its end or by a colon, so JvmDebugFileX and
// JvmLinkAppsAndExit2 are no hits for the shorter names. Case counts, the first match wins, and
// the value is everything behind the first colon: "a:b" keeps its own colon. A bare entry yields
// an empty string, which callers can tell from the null of an absent one.
TEST(JvmOptions, LookupRules) {
    struct Case {
        std::vector<std::string> entries;
        const char* name;
        const char* value;  // null: absent
    } cases[] = {
        {{"JvmDebugFileX:a", "JvmDebugFile:b.log"}, "JvmDebugFile", "b.log"},
        {{"JvmDebugFile:a.log", "JvmDebugFile:b.log"}, "JvmDebugFile", "a.log"},
        {{"JvmStylus"}, "JvmStylus", ""},
        {{"JvmDebugFile"}, "JvmDebugFile", ""},
        {{"jvmstylus"}, "JvmStylus", nullptr},
        {{"JvmStylus:0"}, "JvmStylus", "0"},
        {{"JvmLinkAppsAndExit2"}, "JvmLinkAppsAndExit", nullptr},
        {{"JvmPkxConfigFile:a:b"}, "JvmPkxConfigFile", "a:b"},
    };
    for (const Case& c : cases) {
        setParameters(c.entries);
        // The returned pointer is compared before the next setParameters call, which frees the
        // texts it may point into.
        const char* v = JvmGetOption(c.name);
        if (c.value)
            EXPECT_STREQ(v, c.value) << c.name;
        else
            EXPECT_EQ(v, nullptr) << c.name;
    }
    // A null entry before the count ends stops the search.
    setParameters({"JvmA", "JvmStylus"});
    // JvmStylus still stands at index 1, so finding it would mean the search had stepped over the
    // null.
    harness().parameterPointers[0] = nullptr;
    EXPECT_EQ(JvmGetOption("JvmStylus"), nullptr);
    setParameters({});
}

TEST(JvmHostTable, SmallSlots) {
    const HostInterface* t = JvmHostTable();
    EXPECT_EQ(t->constant28(), 28u);
    // Both names must hold the same function pointer; the same goes for free and freeKeyed below.
    EXPECT_EQ(t->debugPrint, t->vmOutputPrint);
    EXPECT_EQ(t->free, t->freeKeyed);
    EXPECT_FALSE(t->alwaysFalse());
    // The hourglass is disabled at the first suppress and enabled at the last release.
    harness().hourglassEnables.clear();
    for (int i = 0; i < 3; ++i) t->hourglassNesting(true);
    for (int i = 0; i < 3; ++i) t->hourglassNesting(false);
    // Six nested calls leave two recorded ones: 0 when the depth goes from 0 to 1, and 1 when it
    // returns to 0. The calls at depths 2 and 3 are silent.
    EXPECT_EQ(harness().hourglassEnables, (std::vector<std::uint32_t>{0, 1}));
    // Status 1 needs a level of at least 80, so 80 passes and 79 fails. Status 2 and status 0 are
    // refused even at 100, while status 4 passes at 100.
    struct Battery {
        std::uint32_t status, level;
        bool ok;
    } batteries[] = {{1, 80, true}, {1, 79, false}, {4, 100, true}, {2, 100, false}, {0, 100, false}};
    for (const Battery& b : batteries) {
        harness().batteryStatus = b.status;
        harness().batteryLevel = b.level;
        EXPECT_EQ(t->batteryOk(), b.ok) << b.status << " " << b.level;
    }
    // The harness is shared by the tests of the process, so the battery fields must not keep the
    // last row of the table.
    harness().batteryLevel = 20;
    harness().batteryStatus = 1;
}

TEST(JvmHostTable, AppendToFileStaysInTheWorkingFolder) {
    const WorkingFolder here;
    // The process id keeps test processes that run at the same time from appending to the same
    // file.
    const std::string name = "append-" + std::to_string(getpid()) + ".txt";
    JvmHostTable()->appendToFile(name.c_str(), "one");
    JvmHostTable()->appendToFile(name.c_str(), "two");
    std::FILE* f = std::fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    // Six bytes are "one" plus "two": the second call added to the file instead of truncating it.
    // Reading at most 15 of the 16 bytes leaves the zero that the string comparison below needs.
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 6u);
    std::fclose(f);
    std::remove(name.c_str());
    EXPECT_STREQ(text, "onetwo");
    // A name that climbs out of the folder has to be refused, which shows as no file existing at
    // that path afterwards.
    const std::string escape = "../" + name;
    JvmHostTable()->appendToFile(escape.c_str(), "x");
    EXPECT_EQ(std::fopen(escape.c_str(), "r"), nullptr);
}

TEST(JvmHostTable, DebugPauseTimeIsLeftOutOfTheTicks) {
    const HostInterface* t = JvmHostTable();
    // Clears any pause depth and uncounted time an earlier test left behind, since both would
    // shift the tick values below.
    JvmResetHostState();
    harness().ticks = 1000;
    t->debugPause(true, true);
    t->debugPause(true, true);
    harness().ticks = 1300;
    t->debugPause(false, true);  // still paused: nothing counted yet
    EXPECT_EQ(t->ticks(), 1300u);
    harness().ticks = 1500;
    t->debugPause(false, true);  // the last leave counts the whole interval
    // The interval runs from the first enter to the last leave, 1500 - 1000 = 500 ticks, and is
    // taken off the raw 1500. Counting each nested pair on its own would subtract too much.
    EXPECT_EQ(t->ticks(), 1000u);
    harness().ticks = 0;
}

// The radio is paused at the outermost enter and resumed at the outermost
// leave, each only when that call asks for it; inner calls never touch it.
TEST(JvmHostTable, DebugPauseAsksTheRadioOnlyAtTheOutermostCalls) {
    using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The four flags are the second argument of the four debugPause calls, in call order. In the
    // second case both inner calls ask for the radio and the outer ones don't, so nothing may be
    // recorded. The last two cases show that the outer enter and the outer leave decide
    // independently of each other.
    struct Case {
        bool outerEnter, innerEnter, innerLeave, outerLeave;
        Calls expected;
    } cases[] = {
        {true, true, true, true, {{RADIO_SETUP_REPORTS_OFF, 0}, {RADIO_SETUP_REPORTS_ON, 0}}},
        {false, true, true, false, {}},
        {true, false, false, false, {{RADIO_SETUP_REPORTS_OFF, 0}}},
        {false, false, false, true, {{RADIO_SETUP_REPORTS_ON, 0}}},
    };
    const HostInterface* t = JvmHostTable();
    for (const Case& c : cases) {
        JvmResetHostState();
        harness().radioSetups.clear();
        t->debugPause(true, c.outerEnter);
        t->debugPause(true, c.innerEnter);
        t->debugPause(false, c.innerLeave);
        // Checked before the outer leave, so that a resume sent too early by the inner leave is
        // caught here and not hidden in the final list.
        EXPECT_EQ(harness().radioSetups.size(), c.outerEnter ? 1u : 0u);  // only the outer enter so far
        t->debugPause(false, c.outerLeave);
        EXPECT_EQ(harness().radioSetups, c.expected);
    }
    // A leave without an enter changes nothing.
    JvmResetHostState();
    harness().radioSetups.clear();
    // The call asks for the radio, yet with no pause open there is nothing to resume.
    t->debugPause(false, true);
    EXPECT_TRUE(harness().radioSetups.empty());
}

TEST(JvmClock, ANegativeUtcClockStartsAtTheDefaultDate) {
    struct Case {
        // ~0 is -1 when read as signed, hence negative: the clock gets the default value and
        // clockSet stays false. Zero is not negative, so it is kept and counts as a set clock.
        std::uint64_t before, after;
        bool clockSet;
    } cases[] = {{~0ull, 1009843200000ull, false}, {0, 0, true}, {5000, 5000, true}};
    for (const Case& c : cases) {
        JvmResetHostState();
        harness().utcMs = c.before;
        JvmInitClock();
        EXPECT_EQ(harness().utcMs, c.after);
        EXPECT_EQ(jvmHost().clockSet, c.clockSet);
        EXPECT_EQ(jvmHost().ticksPerSecond, 1000u);
    }
    // Puts the harness clock back to the ordinary value, as later tests in the same process read
    // it too.
    harness().utcMs = 1'700'000'000'000ull;
}

TEST(JvmCoverage, FilesServeKeyedAllocationsOfTheirSize) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("coverage-" + std::to_string(getpid()));
    // A folder left by an earlier run with the same process id could hold files that would be
    // loaded as well.
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto write = [&](const std::string& name, std::size_t size, char fill) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loader reads it.
        std::ofstream(folder / name, std::ios::binary) << std::string(size, fill);
    };
    // The number behind the dot becomes the allocation key and the file's length the block size.
    // The limit is inclusive: a file of exactly kCoverageFileLimit bytes is loaded, one byte more
    // is not.
    write("JvmCoverageAnalysis.12", 64, 'a');
    write("JvmCoverageAnalysis.13", kCoverageFileLimit, 'b');
    write("JvmCoverageAnalysis.14", kCoverageFileLimit + 1, 'c');
    write("JvmCoverageAnalysis.1x", 8, 'd');            // not a decimal key: skipped
    write("JvmCoverageAnalysis.99999999999", 8, 'e');   // does not fit: skipped
    JvmLoadCoverageFiles(folder.string());
    const HostInterface* t = JvmHostTable();

    // Key and size both have to match the file, here 12 and 64, for the allocation to return the
    // loaded bytes instead of a zeroed block.
    auto* preloaded = static_cast<const char*>(t->allocKeyed(64, 12));
    ASSERT_NE(preloaded, nullptr);
    EXPECT_EQ(std::string(preloaded, 64), std::string(64, 'a'));
    EXPECT_EQ(static_cast<const char*>(t->allocKeyed(kCoverageFileLimit, 13))[0], 'b');
    // Another size under the same key: a new zeroed block, kept as a second entry.
    auto* other = static_cast<const char*>(t->allocKeyed(65, 12));
    ASSERT_NE(other, preloaded);
    EXPECT_EQ(other[0], 0);
    // Asking again with key 12 and size 65 returns the same block, so the 64-byte and the 65-byte
    // block live side by side under one key.
    EXPECT_EQ(t->allocKeyed(65, 12), other);
    EXPECT_EQ(static_cast<const char*>(t->allocKeyed(kCoverageFileLimit + 1, 14))[0], 0);
    // What a digit-by-digit reading of the skipped names would have given.
    EXPECT_EQ(static_cast<const char*>(t->allocKeyed(8, 1 * 10 + ('x' - '0')))[0], 0);
    // Cut to 32 bits, 99999999999 becomes 1215752191. A loader that let the number wrap would have
    // filed the 'e' bytes under that key; a zero byte shows it did not. The line above does the
    // same for "1x", which would have become 10 + 72 = 82.
    EXPECT_EQ(static_cast<const char*>(t->allocKeyed(8, static_cast<std::uint32_t>(99999999999ull)))[0], 0);
    // A coverage block outlives a free: the next allocation finds it intact.
    t->freeKeyed(const_cast<char*>(preloaded));
    EXPECT_EQ(t->allocKeyed(64, 12), preloaded);
    EXPECT_EQ(preloaded[0], 'a');
    // The table outlives the test unless it is dropped, and its keys would then answer the keyed
    // allocations of later tests. The preloaded pointers must not be used after this.
    JvmDropCoverageTable();
    fs::remove_all(folder);
}

TEST(JvmHostTable, NativeTableChecksumsAreOnePerTableWithoutReset) {
    std::uint32_t sums[4] = {};
    // The result is the number of sums written, not the size of the array, which has room to
    // spare.
    EXPECT_EQ(JvmNativeTableChecksums(sums), 2u);
    // The second table's value goes on from the first's over its own named rows.
    std::uint32_t crc = sums[0];
    const NativeRow* rows = natNativeTable();
    // The second table starts right behind the separator row and ends at the first row without a
    // function. Rows with a function but no name add nothing to the sum, so they are skipped and
    // must not end the loop.
    for (std::uint32_t i = kNativeSeparatorRow + 1; rows[i].function; ++i) {
        if (!rows[i].name) continue;
        const auto* name = static_cast<const std::uint8_t*>(rows[i].name);
        crc = crc32Update(crc, name, static_cast<std::int32_t>(natNameRecordBytes(name)));
    }
    // Without this check the comparison below could pass with no row summed, as crc would still
    // equal sums[0].
    EXPECT_NE(crc, sums[0]);  // the second table has a named row
    EXPECT_EQ(sums[1], crc);
}

// The newline is counted like any other character, at the end or in the middle: "abc\n" gives 4
// and "a\nb" gives 3.
TEST(JvmOutput, LogLineLengthCountsTheReplacedNewline) {
    EXPECT_EQ(JvmLogLine(false, "abc\n"), 4);
    EXPECT_EQ(JvmLogLine(false, "a\nb"), 3);
    EXPECT_EQ(JvmLogLine(false, ""), 0);
}

TEST(JvmScreenText, LinesBreakAtNewlinesSpacesOrTheThirtiethCharacter) {
    jvmHost().lcdConfig[4] = 160;
    jvmHost().lcdConfig[6] = 160;
    // A word without spaces is cut after 30 characters, so 31 x's leave one for the second line.
    // In the second text the thirtieth character falls inside "device", so the break moves back to
    // the space behind "reset", and that space appears on neither line. A newline breaks earlier,
    // here after 13 characters.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {std::string(31, 'x'), {std::string(30, 'x'), "x"}},
        {"Cannot continue; must reset device", {"Cannot continue; must reset", "device"}},
        {"JVM Error 543\nIncompatible", {"JVM Error 543", "Incompatible"}},
        {"short", {"short"}},
    };
    for (const Case& c : cases) {
        harness().screenTexts.clear();
        JvmScreenText(c.text.c_str(), nullptr, false);
        EXPECT_EQ(harness().screenTexts, c.lines) << c.text;
    }
}

// The second argument raises the handle count: with 32768 as the first, 900 KiB gives 65536 and 3
// MiB gives 81920. Module slots depend on the first argument alone and grow more slowly than it:
// four times 8192 gives 2816 slots, not 4 * 1024.
TEST(VmCounts, HandleAndModuleSlotCounts) {
    EXPECT_EQ(vmHandleCountFor(32768, 900 * 1024), 65536u);
    EXPECT_EQ(vmModuleSlotsFor(32768), 2816u);
    EXPECT_EQ(vmHandleCountFor(8192, 0), 24576u);
    EXPECT_EQ(vmModuleSlotsFor(8192), 1024u);
    EXPECT_EQ(vmHandleCountFor(32768, 3u << 20), 81920u);
    EXPECT_EQ(vmHandleCountFor(200000, 0), 0x40000u);
    EXPECT_EQ(vmModuleSlotsFor(100000), 4096u);
}

// A VM created over the fakes, on empty flash.
class VmOverFakes : public ::testing::Test {
protected:
    // The device is reset before the VM starts, since start() itself keeps whatever the harness
    // flash holds.
    void SetUp() override {
        harness().resetDevice();
        setParameters({});
        start();
    }
    // Also runs after tests that have already forgotten their VM, so forgetting twice has to be
    // harmless.
    void TearDown() override { vmForgetInstance(); }
    // Kept apart from SetUp so that a test can play a restart: vmForgetInstance() followed by
    // start() builds a new VM over the records that are still in flash. A failed assertion here
    // leaves only this function, not the calling test.
    static void start() {
        for (const char* db : {"VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
        ASSERT_EQ(test::createVmOverFakes(), 0u);
    }
    static VmInstance* vm() { return vmGlobalInstance(); }
    // Returns the entries from oldest to newest. Cursor 0 both starts the walk and marks its end.
    // The data carries no closing zero, so each text is built with its stored length.
    static std::vector<std::string> entryTexts() {
        std::vector<std::string> texts;
        for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c))
            texts.emplace_back(reinterpret_cast<const char*>(vmEventLogData(c)), vmEventLogDataLength(c));
        return texts;
    }
};

TEST_F(VmOverFakes, SystemStartupLeavesItsLinesInTheEventLog) {
    const auto texts = entryTexts();
    ASSERT_EQ(texts.size(), 4u);
    // rfind with position 0 can match only at the start, which makes it a prefix test; the rest of
    // these lines varies and is not compared.
    EXPECT_EQ(texts[0].rfind("VM: ", 0), 0u);
    EXPECT_EQ(texts[1], "System Startup");
    EXPECT_EQ(texts[2].rfind("VM:INITo=", 0), 0u);
    EXPECT_EQ(texts[3], "VM:FSNHv=2");  // the native-table trace is written and logged
    EXPECT_EQ(vmEventLogGuid(vmEventLogNext(0)), kVmTextGuid);
}

TEST_F(VmOverFakes, LoggedLinesReachTheEventLogWithoutTheirLineEnd) {
    // On screen "abc " (debug messages on), in the event log "abc"; the result is 4.
    jvmHost().debugMessages = true;
    harness().screenTexts.clear();
    EXPECT_EQ(JvmLogLine(true, "abc\n"), 4);
    jvmHost().debugMessages = false;
    // The screen shows the newline as a space, while the event log entry checked below drops it
    // altogether.
    ASSERT_EQ(harness().screenTexts.size(), 2u);
    EXPECT_EQ(harness().screenTexts[1], "abc ");
    EXPECT_EQ(entryTexts().back(), "abc");
}

TEST_F(VmOverFakes, EventLogTimesAreWholeSeconds) {
    ASSERT_EQ(vmEventLogAdd(0x1234, 1999, "x", 1, 7), 0u);
    std::uint32_t last = 0;
    for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c)) last = c;
    // 1999 ms is cut to 1 whole second and read back as 1000 ms; it is not rounded up to 2000.
    EXPECT_EQ(vmEventLogTime(last), 1000u);
    EXPECT_EQ(vmEventLogLevel(last), 7);
}

// Forty entries at two per record need about 20 records, more than the ring has, so the oldest
// records are erased and refilled.
TEST_F(VmOverFakes, EventLogWrapsAfterSixteenRecordsAndSurvivesARestart) {
    // Entries of 500 data bytes: two fit in a 1052-byte record.
    std::string data(500, 'a');
    for (int i = 0; i < 40; ++i) {
        // The first byte numbers the entry, from 'A' for the first up to 'A' + 39 for the last, so
        // a surviving entry can be recognised.
        data[0] = static_cast<char>('A' + i);
        ASSERT_EQ(vmEventLogAdd(1, 0, data.data(), 500, 0), 0u);
    }
    auto texts = entryTexts();
    // 16 records minus the one being refilled: the newest 15 to 16 records' entries.
    ASSERT_GE(texts.size(), 30u);
    ASSERT_LE(texts.size(), 32u);
    EXPECT_EQ(texts.back()[0], 'A' + 39);
    EXPECT_EQ(texts.size(), vmEventLogCount());
    const std::size_t ring = harness().recordsOf("VMEventLog").size();
    EXPECT_EQ(ring, kRingSlots);

    // A restart rebuilds the ring from flash (System Startup adds its four lines).
    vmForgetInstance();
    start();
    auto after = entryTexts();
    ASSERT_GE(after.size(), 5u);
    // The restart's four lines are the last four entries, with "System Startup" second among them,
    // hence size - 3. The entry just before them, at size - 5, must be the last one written before
    // the restart.
    EXPECT_EQ(after[after.size() - 3], "System Startup");
    EXPECT_EQ(after[after.size() - 5].substr(0, 1), std::string(1, static_cast<char>('A' + 39)));
}

TEST_F(VmOverFakes, EventLogEntryTexts) {
    const std::uint64_t counter = 0x55, other = 0x77;
    ASSERT_EQ(vmEventLogRegisterSource(counter, 1, "app", 3), 0u);
    ASSERT_EQ(vmEventLogRegisterSource(counter, 1, "cnt", 3), 0u);  // a second registration replaces the first
    EXPECT_EQ(vmEventLogRegisteredType(counter), 1u);
    // For a type 1 source the data is read as a big-endian 32-bit number: 00 00 01 02 is 258, and
    // 01 02 padded behind to 01 02 00 00 is 16908288. Five bytes don't fit a number and are
    // printed as hex bytes instead.
    const std::uint8_t four[] = {0, 0, 1, 2}, two[] = {1, 2}, five[] = {0xA, 0xB, 0xC, 0xD, 0xE};
    vmEventLogAdd(counter, 0x2000, four, 4, 3);
    vmEventLogAdd(counter, 0, two, 2, 0);
    vmEventLogAdd(counter, 0, five, 5, 0);
    vmEventLogAdd(other, 0, "a\x01z", 3, 0);
    // The startup lines come first in the log, so the index of the first of the four new entries
    // is counted back from the end.
    const std::uint32_t base = vmEventLogCount() - 4;
    char text[256];
    vmEventLogEntryText(base, text, sizeof text);
    // The guid and the time are printed in hex: 0x2000 is 8192 ms, stored as 8 whole seconds, and
    // 8000 is 1F40.
    EXPECT_STREQ(text, "guid:55 time:1F40 severity:3 type:1 app:cnt data:258");
    vmEventLogEntryText(base + 1, text, sizeof text);  // short data: the missing bytes read as 0
    EXPECT_STREQ(text, "guid:55 time:0 severity:0 type:1 app:cnt data:16908288");
    vmEventLogEntryText(base + 2, text, sizeof text);
    EXPECT_STREQ(text, "guid:55 time:0 severity:0 type:1 app:cnt data:0A 0B 0C 0D 0E");
    vmEventLogEntryText(base + 3, text, sizeof text);
    // Nothing was registered for this guid, so its type is 0 and its app name empty. The data then
    // appears as its length and its text, with the unprintable byte 1 written as \1.
    EXPECT_STREQ(text, "guid:77 time:0 severity:0 type:0 app: data:?3:a\\1z");
    // An index one past the last entry gives this short text rather than reading beyond the log.
    vmEventLogEntryText(base + 4, text, sizeof text);
    EXPECT_STREQ(text, "guid: 0");
}

TEST_F(VmOverFakes, CoreTracesAndExceptionTracesReachTheEventLog) {
    vmTraceValue(vm(), "TEST", 5);
    EXPECT_EQ(entryTexts().back(), "VM:TESTv=5");
    const std::uint8_t trace[] = {0xFF, 0xFF, 0, 0xFF, 'b', 'o', 'o', 'm', 0};
    // vmLogTrace takes no time argument; the entry is stamped from the clock, and 8000 shows up
    // below as time:1F40. The clock is put back right after the call.
    harness().utcMs = 8000;
    vmLogTrace(vm(), trace, sizeof trace, 3);
    harness().utcMs = 1'700'000'000'000ull;
    std::uint32_t last = 0, count = 0;
    // One walk yields both the cursor of the last entry and the number of entries, because the
    // entry text is looked up by index and the guid and level by cursor.
    for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c), ++count) last = c;
    EXPECT_EQ(vmEventLogGuid(last), kTracebackGuid);
    EXPECT_EQ(vmEventLogLevel(last), 3);
    char text[256];
    vmEventLogEntryText(count - 1, text, sizeof text);
    EXPECT_STREQ(text, "guid:9C3CD62E3320B498 time:1F40 severity:3 type:3 app: data:\n\tTraceback:\n\tboom");
    // The engineering screen's dump writes each logged trace's lines to the VM output.
    const WorkingFolder here;
    const std::string path = "dump-" + std::to_string(getpid()) + ".txt";
    JvmOpenDebugFile(path.c_str());
    vmDumpExceptionTraces();
    // The file has to be closed before it is read back, or buffered output could still be missing
    // from it.
    JvmCloseDebugFile();
    const std::string dumped = test::readWholeFile(path);
    std::remove(path.c_str());
    EXPECT_NE(dumped.find("\tTraceback:\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("\tboom\n"), std::string::npos) << dumped;
}

TEST(FlashUsage, RecordsFallIntoBucketsByTheirFirstWord) {
    // The second word can matter too: a first word of 5 goes to bucket 0 when followed by 0 but to
    // 19 when followed by 1. A record of one word has no second word to test and lands in 19 as
    // well.
    struct Case {
        std::vector<std::uint32_t> words;
        std::uint32_t bucket;
    } cases[] = {
        {{5, 0}, 0},           {{5, 1}, 19},          {{0, 0}, 19},          {{0xFFFF0000, 0}, 0},
        {{0xFFFF0001, 0}, 19}, {{0xFFFFEEE3, 0}, 1},  {{0xFFFF1112, 0}, 2},  {{0xFFFF4445, 0}, 5},
        {{0xFFFFEE10, 0}, 8},  {{0xFFFFC0DE, 0}, 12}, {{0xFFFFDA7B, 0}, 16}, {{0xFFFFFFFF, 0}, 18},
        {{5}, 19},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(4 * c.words.size());
        std::memcpy(bytes.data(), c.words.data(), bytes.size());
        EXPECT_EQ(vmFlashUsageBucket(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.bucket) << std::hex
                                                                                                      << c.words[0];
    }
}

TEST_F(VmOverFakes, FlashUsageCountsTheVmDatabases) {
    FlashUsage usage;
    ASSERT_TRUE(vmFlashUsageByKind(&usage));
    EXPECT_EQ(usage.counts[1], kRingSlots);  // the event log's ring
    // Ring records count with their full fixed size, however few entries they hold.
    EXPECT_EQ(usage.bytes[1], kRingSlots * kRingRecordBytes);
    EXPECT_EQ(usage.counts[6], 1u);   // the dirty bits
    EXPECT_EQ(usage.counts[9], 1u);   // the class entries
    EXPECT_EQ(usage.counts[10], 1u);  // the name pool
    vmForgetInstance();
    // A made-up count shows that the failing call clears the result instead of leaving old numbers
    // in it.
    usage.counts[1] = 7;
    EXPECT_FALSE(vmFlashUsageByKind(&usage));
    EXPECT_EQ(usage.counts[1], 0u);
    start();
}

TEST_F(VmOverFakes, RootRecordSlots) {
    std::uint32_t record = 0;
    ASSERT_EQ(vmCreatePersistentRoot(vm(), 0x42, 0xAAAA, &record), 0u);
    // Slot i has a state byte at 4 + i, which is 0 once the slot is in use and 0xFF while it is
    // erased, and its value at 36 + 4 * i. There are 32 slots.
    std::uint8_t* r = harness().recordBytes(static_cast<std::uint16_t>(record));
    EXPECT_EQ(r[4], 0);
    EXPECT_EQ(vmPersistentRootCurrent(r), 0xAAAAu);
    EXPECT_EQ(vmFindPersistentRoot(vm(), 0x42), record);
    // The same value again writes nothing.
    EXPECT_EQ(vmSetPersistentRootValue(vm(), record, 0xAAAA), 0u);
    EXPECT_EQ(vmPersistentRootNextSlot(r), 1u);
    // 31 more values fill the record; the 33rd rewrites it.
    for (std::uint32_t v = 1; v <= 31; ++v) ASSERT_EQ(vmSetPersistentRootValue(vm(), record, v), 0u);
    EXPECT_EQ(vmPersistentRootCount(r), 32u);
    ASSERT_EQ(vmSetPersistentRootValue(vm(), record, 0xBEEF), 0u);
    // The rewrite may put the record's bytes elsewhere, so the old pointer must not be used any
    // more. The handle stays the same, as the lookup below confirms.
    r = harness().recordBytes(static_cast<std::uint16_t>(record));
    EXPECT_EQ(vmPersistentRootCount(r), 1u);
    EXPECT_EQ(vmPersistentRootCurrent(r), 0xBEEFu);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(r[4 + i], 0xFF);
    EXPECT_EQ(vmFindPersistentRoot(vm(), 0x42), record);
    // Handle 0 names no record and is answered with an error code.
    EXPECT_EQ(vmSetPersistentRootValue(vm(), 0, 1), 60u);
}

TEST_F(VmOverFakes, RootWrittenButNotCommittedIsNeverReused) {
    std::uint8_t r[kRootRecordBytes];
    std::memset(r, 0xFF, sizeof r);
    // Slots 0 to 4 are complete, with the values 100 to 104.
    for (int i = 0; i <= 4; ++i) {
        r[4 + i] = 0;
        const std::uint32_t v = 100 + i;
        std::memcpy(r + 36 + 4 * i, &v, 4);
    }
    const std::uint32_t v5 = 999;
    // Offset 36 + 20 is the value of slot 5, whose state byte r[9] stays 0xFF, as after a power
    // loss between the two writes. The current value is still slot 4's 104, and the next free slot
    // is 6: flash that has been programmed can't take a new value without an erase.
    std::memcpy(r + 36 + 20, &v5, 4);
    EXPECT_EQ(vmPersistentRootCurrent(r), 104u);
    EXPECT_EQ(vmPersistentRootNextSlot(r), 6u);
}

TEST_F(VmOverFakes, PersistentFlagsAreMarkerRecords) {
    // Counts the flash records directly, so a duplicate marker shows up even though the flag test
    // would give the same answer.
    auto markers = [] {
        int n = 0;
        for (std::uint16_t rec : harness().recordsOf("VMFixups")) {
            std::uint32_t tag, index;
            std::memcpy(&tag, harness().recordBytes(rec), 4);
            std::memcpy(&index, harness().recordBytes(rec) + 4, 4);
            if (tag == 0xFFFF2203 && index == kFlagDebugMessages) ++n;
        }
        return n;
    };
    EXPECT_FALSE(vmFindPersistentFlag(kFlagDebugMessages));
    vmSetPersistentFlag(kFlagDebugMessages);
    vmSetPersistentFlag(kFlagDebugMessages);
    EXPECT_EQ(markers(), 1);
    // After a restart the flag tests true, and the test caches the marker for the clear.
    vmForgetInstance();
    // The status block is not cleared by forgetting the VM. Zeroing the cached handle by hand
    // forces the next test of the flag to find the marker in flash.
    vmStatusBlock().flagHandles[kFlagDebugMessages] = 0;
    start();
    EXPECT_TRUE(vmFindPersistentFlag(kFlagDebugMessages));
    vmClearPersistentFlag(kFlagDebugMessages);
    EXPECT_EQ(markers(), 0);
    EXPECT_FALSE(vmFindPersistentFlag(kFlagDebugMessages));
    // Without a VM every test is false and nothing is written.
    vmForgetInstance();
    const std::size_t before = harness().records.size();
    vmSetPersistentFlag(kFlagDebugMessages);
    EXPECT_FALSE(vmFindPersistentFlag(kFlagDebugMessages));
    EXPECT_EQ(harness().records.size(), before);
}

// Row 215, which Java code calls once its start-up link is done, clears
// persistent flag 0.
TEST_F(VmOverFakes, TheStartupLinkFlagIsClearedByItsRow) {
    vmSetPersistentFlag(kFlagStartupLink);
    ASSERT_TRUE(vmFindPersistentFlag(kFlagStartupLink));
    // The row's function takes the calling thread, so it needs a real one even though no Java code
    // runs here.
    VmThread* t = vmCreateThread(vmGlobalInstance(), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(natNativeTable()[215].function(t), status::kOk);
    EXPECT_FALSE(vmFindPersistentFlag(kFlagStartupLink));
    vmKillThread(vmGlobalInstance(), t);
}

// A null address becomes an empty string, so a missing record fails the comparison instead of
// crashing the test. The explicit length keeps zero bytes.
std::string bytesAt(const std::uint8_t* at, std::uint32_t n) { return at ? std::string(reinterpret_cast<const char*>(at), n) : ""; }

// Group records carry their tag in front of the payload that the services
// measure, write and address; they are filed, walked and deleted.
TEST_F(VmOverFakes, GroupRecordServices) {
    const std::uint32_t g = vmNewGroupRecord(5);
    ASSERT_NE(g, 0u);
    EXPECT_EQ(vmGroupRecordSize(g), 8u);  // 5 rounded up to 8
    EXPECT_EQ(rdU32(harness().recordBytes(static_cast<std::uint16_t>(g))), 0xFFFFC6A1u);
    EXPECT_EQ(vmGroupRecordData(g), harness().recordBytes(static_cast<std::uint16_t>(g)) + 4);
    // The payload is 8 bytes, and a write must end at or before 8: 5 + 3 fits, 6 + 3 does not. An
    // empty write is accepted at offset 8 but not at 9. 0xFFFFFFFE + 2 wraps to 0 in 32 bits, so a
    // bounds check on the plain sum would let it through.
    struct Write {
        std::uint32_t offset, n;
        bool written;
    } writes[] = {{0, 3, true}, {5, 3, true}, {6, 3, false}, {8, 0, true}, {9, 0, false}, {0xFFFFFFFE, 2, false}};
    for (const Write& w : writes) EXPECT_EQ(vmWriteGroupRecord("abc", g, w.offset, w.n), w.written) << w.offset;
    // Bytes 3 and 4 were never written and still read as erased flash. The literal is split
    // because "\xFFabc" would take a, b and c as further hex digits.
    EXPECT_EQ(bytesAt(vmGroupRecordData(g), 8), std::string("abc\xFF\xFF" "abc", 8));
    // A new record is not part of the walk until it has been filed.
    EXPECT_EQ(vmFirstGroupRecord(), 0u);
    vmFileGroupRecord(g);
    const std::uint32_t h = vmNewGroupRecord(1);
    vmFileGroupRecord(h);
    EXPECT_EQ(vmFirstGroupRecord(), g);
    EXPECT_EQ(vmNextGroupRecord(g), h);
    EXPECT_EQ(vmNextGroupRecord(h), 0u);
    vmDeleteGroupRecord(g);
    EXPECT_EQ(harness().recordsOf("ModuleGroups"), std::vector<std::uint16_t>{static_cast<std::uint16_t>(h)});
    // A record that was never filed is released by vmFreeGroupRecord; afterwards its handle
    // measures 0 and has no address.
    const std::uint32_t unfiled = vmNewGroupRecord(4);
    vmFreeGroupRecord(unfiled);
    EXPECT_EQ(vmGroupRecordSize(unfiled), 0u);
    EXPECT_EQ(vmGroupRecordData(unfiled), nullptr);
}

// Code-store records: pool records written in place and filed, a code
// record replaced under its handle, a data record replaced from pieces.
TEST_F(VmOverFakes, StoreRecordServices) {
    const std::uint32_t code = vmStoreAllocRecord(8);
    ASSERT_NE(code, 0u);
    EXPECT_EQ(vmStoreRecordSize(code), 8u);
    EXPECT_TRUE(vmStoreWriteRecord("code", code, 4, 4));
    EXPECT_FALSE(vmStoreWriteRecord("code", code, 5, 4));
    EXPECT_EQ(bytesAt(vmStoreRecordAddress(code) + 4, 4), "code");
    vmFileCodeRecord(code);
    EXPECT_EQ(vmFirstCodeRecord(), code);
    EXPECT_EQ(vmNextCodeRecord(code), 0u);

    const std::uint32_t fresh = vmStoreAllocRecord(4);
    EXPECT_TRUE(vmStoreWriteRecord("new!", fresh, 0, 4));
    // The old handle now leads to the new record's content, so whoever holds it needs no update.
    // The size shrinks from 8 to 4 with it.
    EXPECT_TRUE(vmReplaceCodeRecord(code, fresh));
    EXPECT_EQ(vmFirstCodeRecord(), code);
    EXPECT_EQ(vmStoreRecordSize(code), 4u);
    EXPECT_EQ(bytesAt(vmStoreRecordAddress(code), 4), "new!");

    const std::uint32_t data = vmStoreAllocRecord(4);
    vmFileDataRecord(data);
    EXPECT_EQ(harness().recordsOf("VMByteData"), std::vector<std::uint16_t>{static_cast<std::uint16_t>(data)});
    // Pieces are joined in order, 4 + 0 + 5 = 9 bytes. A null piece is accepted when its length is
    // 0, while the one below, null with length 3, makes the call fail.
    const RecordPiece pieces[] = {{"head", 4}, {nullptr, 0}, {"-tail", 5}};
    EXPECT_TRUE(vmReplaceDataRecord(data, pieces, 3));
    EXPECT_EQ(bytesAt(vmStoreRecordAddress(data), vmStoreRecordSize(data)), "head-tail");
    const RecordPiece broken[] = {{nullptr, 3}};
    EXPECT_FALSE(vmReplaceDataRecord(data, broken, 1));

    const std::uint32_t pool = vmStoreAllocRecord(4);
    vmStoreFreeRecord(pool);
    EXPECT_EQ(vmStoreRecordSize(pool), 0u);
    EXPECT_EQ(vmStoreRecordAddress(pool), nullptr);
}

// The database keeps one seed, the latest.
TEST_F(VmOverFakes, TheRandomSeedIsOneRecordHoldingTheLatestSeed) {
    EXPECT_EQ(vmRandomSeedSize(), 0u);
    EXPECT_EQ(vmRandomSeedAddress(), nullptr);
    vmStoreRandomSeed("first seed", 10);
    // The second seed is shorter than the first, so a size of 6 proves that nothing of the old 10
    // bytes remains. The 4-byte tag in front is not part of that size.
    vmStoreRandomSeed("second", 6);
    const std::vector<std::uint16_t> seeds = harness().recordsOf("Random Seed");
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(rdU32(harness().recordBytes(seeds[0])), 0xFFFF5EEDu);
    EXPECT_EQ(vmRandomSeedSize(), 6u);
    EXPECT_EQ(bytesAt(vmRandomSeedAddress(), 6), "second");
}

// The walk over the point table visits every handle that has a record, in
// handle order, once.
TEST_F(VmOverFakes, ThePointTableWalkVisitsEveryRecord) {
    // This record is never filed in a database; the walk has to find it all the same.
    const std::uint32_t pool = vmStoreAllocRecord(12);
    std::vector<std::uint16_t> expected;
    for (const auto& [handle, record] : harness().records) expected.push_back(handle);
    std::vector<std::uint16_t> visited;
    // The cursor starts at 0 and after each successful call holds the handle of the record just
    // visited.
    std::uint32_t cursor = 0, size = 0;
    std::uint8_t* address = nullptr;
    while (vmNextPointTableRecord(&cursor, &address, &size)) {
        visited.push_back(static_cast<std::uint16_t>(cursor));
        EXPECT_EQ(address, harness().recordBytes(static_cast<std::uint16_t>(cursor)));
        EXPECT_EQ(size, vmStoreRecordSize(cursor));
    }
    EXPECT_EQ(visited, expected);
    EXPECT_TRUE(std::find(visited.begin(), visited.end(), pool) != visited.end());
    // Calling again after the end stays at the end and does not start over.
    EXPECT_FALSE(vmNextPointTableRecord(&cursor, &address, &size));
}

// Without a VM the services touch nothing.
TEST_F(VmOverFakes, RecordServicesWithoutAVmDoNothing) {
    // Made while the VM exists, so that the calls below get a handle that does have a record.
    const std::uint32_t pool = vmStoreAllocRecord(4);
    vmForgetInstance();
    const std::size_t before = harness().records.size();
    EXPECT_EQ(vmNewGroupRecord(4), 0u);
    EXPECT_EQ(vmStoreAllocRecord(4), 0u);
    EXPECT_EQ(vmStoreRecordSize(pool), 0u);
    EXPECT_FALSE(vmStoreWriteRecord("x", pool, 0, 1));
    vmStoreRandomSeed("seed", 4);
    EXPECT_EQ(vmRandomSeedSize(), 0u);
    std::uint32_t cursor = 0;
    EXPECT_FALSE(vmNextPointTableRecord(&cursor, nullptr, nullptr));
    EXPECT_FALSE(vmSecureFlash());
    EXPECT_EQ(harness().records.size(), before);
}

// Clearing a flag whose marker went with the fixups leaves the record that
// took the marker's handle since alone.
TEST_F(VmOverFakes, ClearingAFlagWhoseMarkerIsGoneDeletesNothingElse) {
    vmSetPersistentFlag(kFlagStoreCheck);
    const std::uint32_t marker = vmStatusBlock().flagHandles[kFlagStoreCheck];
    ASSERT_NE(marker, 0u);
    vmDeleteFixups();
    const std::uint16_t other = harness().newRecord(DbGetHandle("VMFixups"), 12);
    // If the handle were not reused, the clear could not hit the wrong record and the test would
    // prove nothing.
    ASSERT_EQ(other, marker);  // the handle is given out again
    vmClearPersistentFlag(kFlagStoreCheck);
    EXPECT_EQ(harness().recordsOf("VMFixups"), std::vector<std::uint16_t>{other});
    // The cached handle is dropped even though no marker was deleted.
    EXPECT_EQ(vmStatusBlock().flagHandles[kFlagStoreCheck], 0u);
}

TEST_F(VmOverFakes, NextVTableNumberFollowsTheHighestStored) {
    const std::uint16_t fixups = DbGetHandle("VMFixups");
    // 0xFFFFFFFF is an unset number and must be passed over, or it would count as the highest and
    // adding one would wrap to 0. The highest real one is 7, so numbering goes on at 8, and each
    // call takes the next.
    for (const std::uint32_t n : {3u, 7u, 0xFFFFFFFFu}) {
        const std::uint16_t rec = harness().newRecord(fixups, 8);
        const std::uint32_t words[2] = {0xFFFF2201, n};
        std::memcpy(harness().recordBytes(rec), words, 8);
    }
    vmForgetInstance();
    start();
    EXPECT_EQ(vmNextVTableNumber(), 8u);
    EXPECT_EQ(vmNextVTableNumber(), 9u);
}

} // namespace
} // namespace tarnel::jvm
