// The natives of memory figures, flash, persistent roots and the event log
// through the native table, over the fake host with record databases of
// the test's own.
#include "jvm/core/VmServices.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tarnel::jvm {
namespace {

// Calls the rows for memory figures, collections, root records and the event log by name, with
// arguments given as 32-bit cells, so a long counts as two. The fixture copies the program's host
// table, replaces the functions that file and walk records and points the VM at the copy. Root
// records and log entries then land in a map that outlives a test and is cleared before the next.
// Tests steer a row by changing the copied table or the VM's fields between calls.
const std::vector<test::NativeRowSpec> kMemoryRows = {
    {"free", 27, 0, "long"},          {"total", 28, 0, "long"},          {"ramFigures", 152, 1, "void"},
    {"flashFigures", 154, 1, "void"}, {"ensureFlash", 186, 1, "word"},   {"flashLow", 187, 0, "word"},
    {"elementSize", 189, 1, "word"},  {"arraySize", 190, 2, "word"},     {"collectRam", 168, 0, "void"},
    {"findRoot", 211, 3, "word"},     {"setRoot", 212, 2, "void"},       {"getRoot", 213, 1, "word"},
    {"addEntry", 141, 6, "void"},     {"logText", 142, 0, "word"},       {"guidAt", 145, 1, "long"},
    {"timeAt", 146, 1, "long"},       {"dataAt", 147, 1, "word"},        {"levelAt", 148, 1, "word"},
    {"clearLog", 149, 0, "void"},     {"register", 150, 4, "void"},      {"sourceType", 140, 2, "word"},
    {"collect", 29, 0, "void"},       {"collectIfDue", 163, 0, "void"},  {"scrub", 165, 0, "void"},
    {"flashMargin", 175, 1, "word"},  {"handleMargin", 176, 1, "word"},  {"hostActive", 177, 1, "word"},
    {"objectSize", 188, 1, "word"},
};

// The two handles must differ, as they are the keys that keep root records and log records apart
// in the map.
constexpr std::uint32_t kPersistDb = 1, kEventLogDb = 2;
// The records of each database, in filing order.
std::map<std::uint32_t, std::vector<std::uint32_t>> databases;

class MemoryNatives : public test::NativeRowTest {
protected:
    MemoryNatives() : NativeRowTest(kMemoryRows, "class SecurityException extends Throwable package java.lang\nend\n") {}
    // The base set-up runs before the VM is touched. The log is started last, so that it finds its
    // database through the replaced functions.
    void SetUp() override {
        NativeRowTest::SetUp();
        databases.clear();
        host = *p.vm->host;
        host.persistDb = [] { return kPersistDb; };
        host.eventLogDb = [] { return kEventLogDb; };
        host.addOrphan = [](std::uint32_t db, std::uint32_t r) { databases[db].push_back(r); };
        host.deleteRecord = [](std::uint32_t db, std::uint32_t r) { std::erase(databases[db], r); };
        host.replaceOrphan = [](std::uint32_t db, std::uint32_t old, std::uint32_t fresh) {
            std::replace(databases[db].begin(), databases[db].end(), old, fresh);
            return true;
        };
        // Copies over the record's bytes in place, so its handle stays the same; the caller must
        // keep the length within the record's size.
        host.replaceRecord = [](std::uint32_t, std::uint32_t r, const void* data, std::uint32_t length) {
            std::memcpy(test::VmProgram::host().record(r), data, length);
            return true;
        };
        host.firstRecord = [](std::uint32_t db) { return databases[db].empty() ? 0u : databases[db].front(); };
        // Handle 0 ends the walk. With 4 and 9 filed, 4 gives 9 and 9 gives 0, as does a handle
        // that is not in the list.
        host.nextRecord = [](std::uint32_t db, std::uint32_t r) {
            const auto& list = databases[db];
            const auto at = std::find(list.begin(), list.end(), r);
            return at == list.end() || at + 1 == list.end() ? 0u : *(at + 1);
        };
        // The VM is about to point at a table inside the fixture, which dies with it, so the old
        // pointer is kept for TearDown.
        original = p.vm->host;
        p.vm->host = &host;
        ASSERT_EQ(vmEventLogInit(p.vm), status::kOk);
    }
    // The log forgets this VM, so that a later VM at the same address does
    // not find its records.
    void TearDown() override {
        vmForgetInstance();
        vmEventLogCount();
        p.vm->host = original;
    }
    // A long and a double have the same shape as arguments: two cells added at the end of the
    // list.
    static std::vector<std::uint32_t> withLong(std::vector<std::uint32_t> cells, std::uint64_t v) {
        return withDouble(std::move(cells), v);
    }
    ObjectRef byteArray(std::uint32_t length, std::uint8_t seed) {
        const ObjectRef a = array(jtype::kByte, static_cast<std::int32_t>(length));
        ArrayWindow w(t, a, true);
        for (std::uint32_t i = 0; i < length; ++i) w.set(i, static_cast<std::uint8_t>(seed + i));
        return a;
    }
    // 0 both asks for the first entry and marks the end.
    std::vector<std::uint32_t> positions() {
        std::vector<std::uint32_t> out;
        for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c)) out.push_back(c);
        return out;
    }
    HostInterface host{};
    const HostInterface* original = nullptr;
};

TEST_F(MemoryNatives, FreeMemoryIsWithinTheTotal) {
    const std::uint64_t free = call("free", {}), total = call("total", {});
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    const ObjectRef figures = array(jtype::kInt, 4);
    word("ramFigures", {figures});
    ArrayWindow w(t, figures, true);
    EXPECT_GT(static_cast<std::uint32_t>(w.get(0)) + static_cast<std::uint32_t>(w.get(2)), 0u);
}

TEST_F(MemoryNatives, FigureArraysAreChecked) {
    // The byte array of 16 holds as many bytes as an int[4] and is still refused, so the element
    // type counts and not just the size; the int[3] fails on its length.
    struct Case {
        std::uint32_t array;
        const char* raised;
    } cases[] = {
        {0, "NullPointerException"},
        {array(jtype::kInt, 3), "ArrayIndexOutOfBoundsException"},
        {array(jtype::kByte, 16), "IllegalArgumentException"},
        {array(jtype::kInt, 4), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised("ramFigures", {c.array}), c.raised);
        EXPECT_EQ(raised("flashFigures", {c.array}), c.raised);
    }
}

TEST_F(MemoryNatives, EnsureFlashOfZeroIsTrueAndSetsNoThreshold) {
    // The order matters: a request that cannot be met leaves the low-flash mark set, so the zero
    // request must come first.
    EXPECT_EQ(word("ensureFlash", {0}), 1u);
    EXPECT_EQ(word("flashLow", {}), 0u);
    EXPECT_EQ(word("ensureFlash", {0x7FFFFFFF}), 0u);
    EXPECT_EQ(word("flashLow", {}), 1u);
}

TEST_F(MemoryNatives, CollectionRowsRunTheirKind) {
    struct Case {
        const char* row;
        std::uint32_t copiedBytes;
        const char* trace;
    } cases[] = {
        {"collect", 0, "VM:+GC(F)"},
        {"collect", 1u << 30, "VM:+GC(P)"},  // copies out of groups have piled up
        {"collectRam", 0, "VM:+GC(R)"},
    };
    for (const Case& c : cases) {
        // Set for each case, because this counter alone tells the two collect cases apart: 0 gives
        // the F trace, 1 << 30 the P trace.
        p.vm->collector.groupCopiedBytes = c.copiedBytes;
        p.host().output.clear();
        word(c.row, {});
        EXPECT_NE(p.host().output.find(c.trace), std::string::npos) << c.row << " " << p.host().output;
    }
}

TEST_F(MemoryNatives, TheStorageCollectionRunsWhenFlashIsShort) {
    p.host().output.clear();
    word("collectIfDue", {});
    EXPECT_EQ(p.host().output.find("STGC"), std::string::npos) << p.host().output;
    // Changes the table the VM already points to, so it takes effect at the next call.
    host.freeSpace = [] { return 0u; };
    word("collectIfDue", {});
    EXPECT_NE(p.host().output.find("STGC"), std::string::npos) << p.host().output;
}

TEST_F(MemoryNatives, ScrubZeroesWhatNothingUses) {
    auto* begin = reinterpret_cast<std::uint8_t*>(p.vm->frameAreaStart);
    auto* end = reinterpret_cast<std::uint8_t*>(p.vm->frameAreaEnd);
    ASSERT_NE(begin, nullptr);
    std::uint8_t* unused = begin + p.vm->frameAreaUsed + 64;  // beyond the caller's frames
    ASSERT_LT(unused + 16, end);
    std::memset(unused, 0xAB, 16);
    // The difference of the pointers counts 32-bit cells, hence the factor 4. Both fills are
    // nonzero, so the zeros found later show that the row cleared them.
    std::memset(t->stackTop, 0xCD, 4 * static_cast<std::size_t>(t->stackEnd - t->stackTop));
    word("scrub", {});
    EXPECT_TRUE(std::all_of(unused, unused + 16, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(t->stackTop, t->stackEnd, [](std::uint32_t w) { return w == 0; }));
}

TEST_F(MemoryNatives, MarginsActivityAndObjectSizes) {
    EXPECT_EQ(word("flashMargin", {0}), 0u);  // no margins installed
    p.vm->collector.flashMargin = [](VmInstance*, bool second) { return second ? 7u : 5u; };
    p.vm->collector.handleMargin = [](VmInstance*, bool second) { return second ? 3u : 2u; };
    EXPECT_EQ(word("flashMargin", {0}), 5u);
    EXPECT_EQ(word("flashMargin", {1}), 7u);
    EXPECT_EQ(word("handleMargin", {0}), 2u);
    EXPECT_EQ(word("handleMargin", {1}), 3u);

    // The host's last activity is at 77. A seen tick of 5 differs from it and gives 1, a seen tick
    // of 77 gives 0, and a nonzero argument gives 0 even with 5. No message waits, so the times
    // decide.
    host.lastActivityTime = [] { return 77u; };
    host.peekMessage = [](bool) { return false; };
    struct Case {
        std::uint32_t skip, seen, active;
    } cases[] = {{1, 5, 0}, {0, 5, 1}, {0, 77, 0}};
    for (const Case& c : cases) {
        p.vm->flashLowSignalTick = c.seen;
        EXPECT_EQ(word("hostActive", {c.skip}), c.active) << c.skip << " " << c.seen;
    }

    EXPECT_EQ(word("objectSize", {vmNewInstance(t, cls("Bare"))}), 12u);
    EXPECT_EQ(word("objectSize", {vmNewInstance(t, cls("PatternSet"))}), 28u);
    EXPECT_EQ(raised("objectSize", {0}), "NullPointerException");
}

TEST_F(MemoryNatives, SizesOfTypes) {
    // The array sizes fit 8 bytes of header plus count times element size, rounded up to a
    // multiple of 4: three 1-byte elements make 11, so 12; three 2-byte ones make 14, so 16; five
    // of size 0 leave the bare 8.
    struct Case {
        std::uint32_t type, count, element, array;
    } cases[] = {{1, 3, 1, 12}, {3, 3, 2, 16}, {5, 3, 4, 20}, {6, 1, 8, 16}, {12, 2, 8, 24}, {10, 5, 0, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(word("elementSize", {c.type}), c.element) << c.type;
        EXPECT_EQ(word("arraySize", {c.type, c.count}), c.array) << c.type;
    }
}

TEST_F(MemoryNatives, ThirtyThreeRootChangesLeaveAFreshRecordWithTheLastObject) {
    const std::uint64_t key = 0x1122334455667788ull;
    std::vector<std::uint32_t> args = withLong({}, key);
    args.push_back(vmNewInstance(t, cls("Bare")));
    const std::uint32_t record = word("findRoot", args);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(word("getRoot", {record}), args[2]);
    EXPECT_EQ(word("findRoot", args), record);  // found again by its key

    // The object the record was made with and 32 more: 33 roots.
    ObjectRef last = 0;
    for (int i = 0; i < 32; ++i) {
        last = vmNewInstance(t, cls("Bare"));
        word("setRoot", {record, last});
    }
    // Fetched after the last change, since a change may rewrite the record. The roots begin at
    // byte 36 and the key lies at 164, which leaves (164 - 36) / 4 = 32 places; the 33rd root does
    // not fit, so the record starts over with a count of 1.
    const std::uint8_t* bytes = vmRecordBytes(p.vm, record);
    EXPECT_EQ(vmPersistentRootCount(bytes), 1u);
    EXPECT_EQ(rdU32(bytes + 36), last);
    EXPECT_EQ(word("getRoot", {record}), last);
    std::uint64_t stored;
    // 164 is not a multiple of 8, so the key is copied out rather than read through a 64-bit
    // pointer.
    std::memcpy(&stored, bytes + 164, 8);
    EXPECT_EQ(stored, key);
}

TEST_F(MemoryNatives, DeletingPersistentObjectsKeepsTheStoresOwnRoot) {
    // Both records are made with a null object. The first key is the one whose record survives the
    // deletion; 7 stands for an ordinary one.
    std::vector<std::uint32_t> own = withLong({}, 0x3DC8F2E40DA868D8ull), other = withLong({}, 7);
    own.push_back(0);
    other.push_back(0);
    const std::uint32_t ownRecord = word("findRoot", own), otherRecord = word("findRoot", other);
    ASSERT_NE(ownRecord, 0u);
    ASSERT_NE(otherRecord, 0u);
    vmDeletePersistentObjects();
    EXPECT_EQ(databases[kPersistDb], std::vector<std::uint32_t>{ownRecord});
}

// Only root records are read or written through a handle from Java code.
TEST_F(MemoryNatives, RootRowsRefuseRecordsThatAreNoRoots) {
    // 200 bytes reach past the end of a root record's key (164 + 8 = 172), so shortness cannot be
    // the reason for refusing it.
    const std::uint32_t other = test::VmProgram::host().addRecord(nullptr, 200);
    const std::vector<std::uint8_t> before(test::VmProgram::host().record(other), test::VmProgram::host().record(other) + 200);
    for (std::uint32_t record : {0u, other, 4095u, 0xFFFFFFFFu}) {
        // Writing raises an exception, while reading quietly gives 0.
        EXPECT_EQ(raised("setRoot", {record, 0x4000}), "IllegalArgumentException") << record;
        EXPECT_EQ(word("getRoot", {record}), 0u) << record;
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), test::VmProgram::host().record(other)));
}

TEST_F(MemoryNatives, EventLogEntriesKeepTheirFirst1024BytesAndWholeSeconds) {
    // The six cells of addEntry: two for the guid, two for the time, then the level and the data
    // array.
    std::vector<std::uint32_t> args = withLong({}, 0xABCDEF0123456789ull);
    const std::vector<std::uint32_t> time = withLong({}, 1234567891999ull);
    args.insert(args.end(), time.begin(), time.end());
    args.push_back(7);
    args.push_back(byteArray(2000, 3));
    word("addEntry", args);
    const auto at = positions();
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(call("guidAt", {at[0]}), 0xABCDEF0123456789ull);
    // The milliseconds are cut, not rounded: 1234567891999 would round up to 1234567892000.
    EXPECT_EQ(call("timeAt", {at[0]}), 1234567891000ull);
    EXPECT_EQ(word("levelAt", {at[0]}), 7u);
    const ObjectRef data = word("dataAt", {at[0]});
    ASSERT_NE(data, 0u);
    EXPECT_EQ(vmArrayLength(t, data), 1024u);
    // Index 1023 holds 3 + 1023 = 1026, which is 2 in eight bits.
    EXPECT_EQ(text(data, 1023, 1), std::string(1, static_cast<char>(3 + 1023)));

    const std::string log = text(word("logText", {}));
    for (const char* field : {"guid:", " time:", " severity:", " type:", " app:", " data:"})
        EXPECT_NE(log.find(field), std::string::npos) << field;

    // Positions that are no entry read nothing.
    for (std::uint32_t bad : {0u, at[0] + 1, at[0] + (1u << 16), 0xFFFFFFFFu}) {
        EXPECT_EQ(call("guidAt", {bad}), 0u) << bad;
        EXPECT_EQ(word("dataAt", {bad}), 0u) << bad;
    }
    word("clearLog", {});
    EXPECT_TRUE(positions().empty());
}

TEST_F(MemoryNatives, EventSourcesAndBadData) {
    std::vector<std::uint32_t> args = withLong({}, 42);
    args.push_back(1);
    args.push_back(byteArray(4, 'a'));
    word("register", args);
    EXPECT_EQ(word("sourceType", withLong({}, 42)), 1u);
    EXPECT_EQ(word("sourceType", withLong({}, 43)), 0u);

    // Guid 1, time 0, level 0 and a null data array.
    std::vector<std::uint32_t> entry = withLong(withLong({}, 1), 0);
    entry.push_back(0);
    entry.push_back(0);
    EXPECT_EQ(raised("addEntry", entry), "NullPointerException");
    entry.back() = array(jtype::kInt, 2);
    EXPECT_EQ(raised("addEntry", entry), "IllegalArgumentException");
    args.back() = 0;
    EXPECT_EQ(raised("register", args), "NullPointerException");
    // Looks for the guid rather than for an empty log, so other entries would not matter.
    for (std::uint32_t at : positions()) EXPECT_NE(vmEventLogGuid(at), 1u);  // refused entries were not added
}

} // namespace
} // namespace tarnel::jvm
