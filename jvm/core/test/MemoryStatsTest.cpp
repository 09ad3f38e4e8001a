// Memory statistics, the memory trace, type names and the memory page.
#include "jvm/core/Collector.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/test/GraphHeap.h"

#include <gtest/gtest.h>
#include <vector>
#include <functional>

#include <string>

namespace tarnel::jvm::test {
namespace {

// One rendering case: the byte count `n` and the text expected for it. The switch to kilobytes
// comes at 1000, not 1024, and the division by 1024 rounds to the nearest: 1535 is 1.499K and
// gives "1K", 1536 is exactly 1.5K and gives "2K".
struct SizeCase {
    std::uint32_t n;
    const char* text;
};
class SizeText : public ::testing::TestWithParam<SizeCase> {};
TEST_P(SizeText, BelowAThousandExactElseRoundedKilobytes) {
    char text[24];
    vmSizeText(GetParam().n, text, sizeof text);
    EXPECT_STREQ(text, GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Cases, SizeText,
                         ::testing::Values(SizeCase{999, "999"}, SizeCase{1000, "1K"}, SizeCase{1535, "1K"},
                                           SizeCase{1536, "2K"}, SizeCase{0, "0"}));

// The heap of the fixture already holds objects of its own, so RAM and handle figures are compared
// with a reading taken before the 100 nodes are made. The flash figures need no such base, as
// nothing is in flash until the flush.
TEST(MemoryStats, GatheredFiguresOfAKnownHeap) {
    GraphHeap heap;
    const MemoryStats before = vmGatherMemoryStats(heap.vm);
    for (std::uint32_t i = 0; i < 100; ++i) {  // 100 objects of 24 bytes
        const ObjectRef n = heap.node(i);
        heap.prepend(0, n);
    }
    MemoryStats st = vmGatherMemoryStats(heap.vm);
    EXPECT_EQ(st.r.count, before.r.count + 100);
    EXPECT_EQ(st.r.objectBytes, before.r.objectBytes + 2400);
    EXPECT_EQ(st.h.allocated, before.h.allocated + 100);
    EXPECT_EQ(st.h.count, heap.vm->handles.count);
    // In the handle figures `freeBytes` counts free handles, not bytes: table size less handles
    // taken.
    EXPECT_EQ(st.h.freeBytes, st.h.count - st.h.allocated);
    EXPECT_EQ(st.t.count, 0u);
    // The flush empties RAM into flash, so the old RAM objects move along with the new nodes. That
    // is why the flash count below is the earlier base plus 100 and the RAM count falls to zero.
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    st = vmGatherMemoryStats(heap.vm);
    EXPECT_EQ(st.r.count, 0u);
    EXPECT_EQ(st.t.count, before.r.count + 100);
    EXPECT_EQ(st.t.objectBytes, before.r.objectBytes + 2400);
    // With no object left in RAM, the bytes of all objects and the bytes of those in flash must be
    // the same number.
    EXPECT_EQ(st.h.objectBytes, st.t.objectBytes);
    EXPECT_EQ(st.t.freeBytes, FakeHost::instance().freeFlashBytes);
    EXPECT_GE(st.t.allocated, st.t.objectBytes);
}

TEST(MemoryStats, TheMemoryPageShowsTheGatheredFigures) {
    GraphHeap heap;
    // A thousand nodes of 24 bytes are 24000 bytes, enough for the RO figure to be at least 23K
    // instead of a zero that would prove little.
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const ObjectRef n = heap.node(i);
        heap.prepend(0, n);
    }
    const MemoryStats st = vmGatherMemoryStats(heap.vm);
    char page[512];
    vmMemStatsPage(heap.vm, 0, page, sizeof page);
    const std::string text = page;
    // The page's kilobytes are compared with a plain integer division, which drops the remainder;
    // vmSizeText would round instead.
    EXPECT_NE(text.find("RO:" + std::to_string(st.r.objectBytes / 1024) + "K RN:" + std::to_string(st.r.count) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("HN:" + std::to_string(heap.vm->handles.count) + " LD:0K"), std::string::npos) << text;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("RX:", 0), 0u);
}

TEST(MemoryStats, TypeNamesOfArraysPiecesAndNonReferences) {
    GraphHeap heap;
    char name[160];
    const std::int32_t lengths[2] = {2, 3};
    ObjectRef grid = 0;
    ASSERT_EQ(vmAllocMultiArray(nullptr, heap.vm, &grid, 2, 2, lengths, jtype::kInt, kNoClass), status::kOk);
    // Rooted because later steps allocate, and a collection there could otherwise take the grid.
    heap.setRoot(0, grid);
    vmTypeNameOf(heap.vm, grid, name, sizeof name);
    EXPECT_STREQ(name, "<primitive-type>[][]");
    vmTypeNameOf(heap.vm, 0, name, sizeof name);
    EXPECT_STREQ(name, "<null>");
    // The handle part of this value is 0x7FFF0000 >> 14 = 131068. It names no object, yet it must
    // give a name and not a failure.
    vmTypeNameOf(heap.vm, 0x7FFF0000, name, sizeof name);
    EXPECT_STREQ(name, "<void>");
    ObjectRef big = 0;
    // 2000 ints are 8000 bytes, too many for the default contiguous form, so the array is split
    // and has a piece 0 to name. It needs no root: nothing is allocated between here and the read
    // of its piece.
    ASSERT_EQ(vmAllocArray(nullptr, heap.vm, jtype::kInt, &big, 2000, 0), status::kOk);
    vmTypeNameOf(heap.vm, vmPiecedArrayPiece(vmRefToAddress(heap.vm, big), 0), name, sizeof name);
    EXPECT_STREQ(name, "<array-piece>");
    vmTypeNameOf(heap.vm, heap.node(1), name, sizeof name);
    EXPECT_STREQ(name, "Node");
    vmTypeNameOf(heap.vm, heap.roots, name, sizeof name);
    EXPECT_STREQ(name, "Node[]");
}

TEST(MemoryStats, TheMemoryTraceCarriesItsLines) {
    GraphHeap heap;
    // The fake host is one shared instance, so text left from building the heap must go before the
    // prefix test below.
    FakeHost::instance().output.clear();
    vmTraceMemory(heap.vm, "+GC", false);
    const std::string& out = FakeHost::instance().output;
    EXPECT_EQ(out.rfind("VM:+GC\nRX=", 0), 0u) << out;
    EXPECT_NE(out.find(",ON="), std::string::npos);
    EXPECT_NE(out.find("\nRA="), std::string::npos);
    EXPECT_NE(out.find("\nTA="), std::string::npos);
    EXPECT_NE(out.find("\nPA="), std::string::npos);
    EXPECT_NE(out.find("R9="), std::string::npos);  // the RAM chunk buffers' owner tag
}

// The event-log lines the traces give, for one test at a time.
std::vector<std::string> gLogged;
// The lambdas capture nothing, so the text writer records into the namespace-scope vector. The
// writer for binary data drops what it gets.
const VmEventLogWriters kRecordingLog{[](VmInstance*, const char* line) { gLogged.push_back(line); },
                                      [](VmInstance*, const std::uint8_t*, std::uint32_t, std::uint8_t) {}};

TEST(MemoryStats, TraceBuildersWriteTheirLinesAndLogThoseThatAreLogged) {
    GraphHeap heap;
    vmSetEventLogWriters(&kRecordingLog);
    // `written` is the full host output of one trace call, newline included; `logged` tells
    // whether the same line must also reach the event log.
    struct Case {
        std::function<void()> trace;
        std::string written;
        bool logged;
    };
    // Six characters more than a text trace carries: the expected line stops after 64.
    const std::string seventy(70, 'a');
    const Case cases[] = {
        {[&] { vmTraceNumber(heap.vm, "NUM", -5); }, "VM:NUMv=-5\n", false},
        {[&] { vmTraceText(heap.vm, "TXT", seventy.c_str()); }, "VM:TXTs=" + std::string(64, 'a') + "\n", false},
        {[&] { vmTraceProcess(heap.vm, "PTCP", nullptr); }, "VM:PTCPv=0,p=\n", true},
        {[&] { vmTraceClassSize(heap.vm, "CSZ", kNoClass, 2048); }, "VM:CSZ2K array[]\n", true},
        {[&] { vmTraceRef(heap.vm, "REF", 0); }, "VM:REFr=0,t=<null>\n", true},
    };
    for (const Case& c : cases) {
        FakeHost::instance().output.clear();
        gLogged.clear();
        c.trace();
        EXPECT_EQ(FakeHost::instance().output, c.written);
        // The event log gets the written line without its final newline; a trace that is not
        // logged must leave the vector empty.
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{c.written.substr(0, c.written.size() - 1)} : std::vector<std::string>{};
        EXPECT_EQ(gLogged, expected) << c.written;
    }
    // The writers stay installed beyond this heap, so they are taken out here, or traces of later
    // tests would still land in `gLogged`.
    vmSetEventLogWriters(nullptr);
}

// The tick count 1234 is printed as 123, a tenth with the remainder dropped. The first call writes
// nothing and also leaves the slice count alone, since the next one still prints s=3. A written
// trace resets the count, so the third call prints s=0.
TEST(MemoryStats, TimedTracesNeedTimeSliceTrackingAndCountSlicesFromZero) {
    GraphHeap heap;
    FakeHost::instance().output.clear();
    FakeHost::instance().ticks = 1234;
    heap.vm->sliceCount = 3;
    vmTraceTimed(heap.vm, "VM:+I", nullptr);
    EXPECT_EQ(FakeHost::instance().output, "");
    heap.vm->optionFlags |= vmoption::kTimeSlices;
    vmTraceTimed(heap.vm, "VM:+I", nullptr);
    vmTraceTimed(heap.vm, "VM:-I", nullptr);
    EXPECT_EQ(FakeHost::instance().output, "VM:+It=123,s=3\nVM:-It=123,s=0\n");
}

TEST(MemoryStats, OutOfMemoryReportsTheTraceAndTheTopProcesses) {
    GraphHeap heap;
    // The larger figure sits in the later table slot, so printing 900 before 500 proves an order
    // by size and not by table position.
    heap.vm->processTable[0].heapBytes = 500;
    heap.vm->processTable[3].heapBytes = 900;
    FakeHost::instance().output.clear();
    // For out of memory the hook hands back the reference cached in slot 2. The test only compares
    // references, so an object that already exists serves.
    heap.vm->exceptionCache[2] = heap.roots;
    EXPECT_EQ(vmStatusHook(heap.vm, status::kOutOfMemory), heap.roots);
    const std::string& out = FakeHost::instance().output;
    EXPECT_NE(out.find("VM:OOM "), std::string::npos);
    const std::size_t first = out.find("VM:TOPPs=900,p=");
    const std::size_t second = out.find("VM:TOPPs=500,p=");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

} // namespace
} // namespace tarnel::jvm::test
