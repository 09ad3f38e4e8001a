// The rows of threads, processes, callers, the VM's state, memory figures and
// collection that each hand their cells to one VM service, through the VM
// library's native table (NativeRowTest.h): what each answers, what it
// changes, and the null and unknown arguments it refuses.
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Processes.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <string>

namespace tarnel::jvm {
namespace {

const std::vector<test::NativeRowSpec> kThinRows = {
    {"flag0", 63, 1, "word"},          {"threadCount", 64, 0, "word"},     {"interrupt", 65, 1, "void"},
    {"interruptToo", 219, 1, "void"},  {"slice", 66, 2, "void"},           {"critical", 218, 1, "void"},
    {"processOfThread", 237, 1, "word"}, {"bind", 238, 2, "word"},         {"processWord", 222, 1, "void"},
    {"callerHandle", 277, 2, "word"},  {"callerName", 278, 2, "word"},     {"callerHandles", 279, 0, "word"},
    {"callerClasses", 280, 0, "word"}, {"moduleIndex", 224, 1, "word"}, {"debugMode", 124, 1, "void"},      {"debugger", 128, 0, "word"},
    {"resetActivity", 201, 0, "void"}, {"noOp", 129, 0, "void"},           {"noOpToo", 130, 0, "void"},
    {"setVmObject", 220, 1, "void"},   {"vmObject", 221, 0, "word"},       {"statsH", 153, 1, "void"},
    {"statsP", 155, 1, "void"},        {"statsC", 156, 1, "void"},         {"freeFlash", 157, 0, "word"},
    {"flashSize", 158, 0, "word"},     {"flashReserve", 183, 0, "word"},   {"collectF", 167, 0, "void"},
    {"collectT", 161, 0, "void"},      {"collectFlash", 162, 0, "void"},   {"collectRelocate", 159, 0, "void"},
    {"collectSecure", 164, 0, "void"}, {"collectorFlag", 160, 1, "void"},  {"requestFlag80", 166, 0, "void"},
    {"lastCollecting", 282, 0, "word"},
};

const char* const kThinThreadClasses =
    "class IllegalThreadStateException extends Throwable package java.lang\nend\n"
    "class Process\n  field a int\n  field b int\n  field c int\n  field d int\n  field name ref:String\nend\n";

// Host calls the rows make, recorded by a copy of the fake host's table.
struct HostCalls {
    std::vector<bool> debugModes;
    int activityResets = 0;
    int secures = 0;
    std::uint32_t ticks = 0;
    std::vector<int> collectingWhenPolled;  // the status block's flag at each poll inside a collection
    const VmInstance* vm = nullptr;
};
HostCalls gCalls;

class ThinRows : public test::NativeRowTest {
protected:
    ThinRows() : NativeRowTest(kThinRows, kThinThreadClasses) {}
    void SetUp() override {
        NativeRowTest::SetUp();
        gCalls = {};
        host = *p.vm->host;
        host.setDebugMode = [](bool on) { gCalls.debugModes.push_back(on); };
        host.resetActivity = [] { ++gCalls.activityResets; };
        host.secure = [](bool scrub) {
            gCalls.secures += scrub ? 100 : 1;
            return true;
        };
        host.flashSize = [] { return 0x00C00000u; };
        original = p.vm->host;
        p.vm->host = &host;
    }
    void TearDown() override { p.vm->host = original; }
    std::uint32_t* words(ObjectRef o) { return reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, o)); }
    // A thread record keyed by a new object, in process 0, not started.
    VmThread* keyed(ObjectRef* key) {
        *key = vmNewInstance(t, cls("ClassObject"));
        VmThread* k = vmFindThreadByKey(p.vm, *key, 0);
        EXPECT_NE(k, nullptr);
        return k;
    }
    HostInterface host{};
    const HostInterface* original = nullptr;
};

TEST_F(ThinRows, ThreadObjectRows) {
    ObjectRef key = 0;
    VmThread* k = keyed(&key);
    ASSERT_NE(k, nullptr);
    const std::uint32_t index = k->index;
    words(key)[1] = 1;
    EXPECT_EQ(word("flag0", {key}), 1u);
    words(key)[1] = 0x10;  // only bit 0 counts
    EXPECT_EQ(word("flag0", {key}), 0u);
    EXPECT_EQ(word("flag0", {0}), 0u);

    // The slice goes into the object's field 0 and the thread's record.
    word("slice", {key, 7});
    EXPECT_EQ(words(key)[0], 7u);
    EXPECT_EQ(vmThreadByIndex(p.vm, index)->priority, 7u);
    EXPECT_EQ(raised("slice", {0, 7}), "NullPointerException");

    // Interrupting a thread that has not started only sets its flag, under
    // either row.
    struct Case {
        const char* row;
    } cases[] = {{"interrupt"}, {"interruptToo"}};
    for (const Case& c : cases) {
        VmThread* w = vmThreadByIndex(p.vm, index);
        w->flags &= ~tflag::kInterruptPending;
        EXPECT_EQ(raised(c.row, {key}), "") << c.row;
        w = vmThreadByIndex(p.vm, index);
        EXPECT_NE(w->flags & tflag::kInterruptPending, 0u) << c.row;
        EXPECT_EQ(w->flags & tflag::kAlive, 0u) << c.row;
        EXPECT_EQ(raised(c.row, {0}), "NullPointerException") << c.row;
        EXPECT_EQ(raised(c.row, {vmNewInstance(t, cls("Bare"))}), "IllegalThreadStateException") << c.row;
    }
}

TEST_F(ThinRows, ProcessRowsOfTheCallingThread) {
    const std::uint32_t before = word("threadCount", {});
    ObjectRef key = 0;
    ASSERT_NE(keyed(&key), nullptr);
    EXPECT_EQ(word("threadCount", {}), before + 1);

    // The settable word is the process's 16-bit thread limit.
    word("processWord", {0x12345});
    EXPECT_EQ(vmProcessEntry(p.vm, 0)->threadLimit, 0x2345u);

    // Binding stores the name of the process's module into field 4.
    vmProcessEntry(p.vm, 0)->moduleIndex = 1;
    const ObjectRef process = vmNewInstance(t, cls("Process"));
    EXPECT_EQ(word("bind", {process, key}), 1u);
    EXPECT_EQ(vmProcessEntry(p.vm, 0)->processObject, process);
    ASSERT_NE(words(process)[4], 0u);
    EXPECT_EQ(text(words(process)[4]), vmModuleDisplayName(vmModuleTableGet(p.vm, 1)));
    EXPECT_EQ(word("processOfThread", {key}), words(process)[4]);

    struct Case {
        const char* row;
        std::vector<std::uint32_t> args;
        std::uint32_t answer;
        const char* raised;
    } cases[] = {
        {"bind", {process, vmNewInstance(t, cls("Bare"))}, 0, ""},  // no thread has that key
        {"bind", {0, key}, 0, "NullPointerException"},
        {"bind", {process, 0}, 0, "NullPointerException"},
        {"processOfThread", {vmNewInstance(t, cls("Bare"))}, 0, ""},
        {"processOfThread", {0}, 0, "NullPointerException"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised(c.row, c.args), c.raised) << c.row;
        if (!*c.raised) {
            EXPECT_EQ(word(c.row, c.args), c.answer) << c.row;
        }
    }
}

// The wrapper that calls a row is the only frame: each caller row names
// that frame's module and class.
TEST_F(ThinRows, CallerRowsNameTheCallingFrame) {
    const std::uint32_t handle = word("callerHandle", {0, 0});
    EXPECT_NE(handle, 0u);
    const ObjectRef handles = word("callerHandles", {});
    ASSERT_NE(handles, 0u);
    ASSERT_EQ(vmArrayLength(t, handles), 1u);
    {
        ArrayWindow w(t, handles, true);
        EXPECT_EQ(static_cast<std::uint32_t>(w.get(0)), handle);
    }
    const VmModule* caller = nullptr;
    for (std::uint32_t i = 1; i < 16 && !caller; ++i)
        if (const VmModule* m = vmModuleTableGet(p.vm, i); m && m->codeRecordHandle == handle) caller = m;
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(text(word("callerName", {0, 0})), vmModuleDisplayName(caller));
    // Passing over frames of the caller's own module reaches the bottom
    // frame, which ends the walk with the last module seen.
    EXPECT_EQ(word("callerHandle", {1, 1}), handle);

    const ObjectRef classes = word("callerClasses", {});
    ASSERT_NE(classes, 0u);
    ASSERT_EQ(vmArrayLength(t, classes), 1u);
    ObjectRef classObject = 0;
    {
        ArrayWindow w(t, classes, true);
        classObject = static_cast<ObjectRef>(w.get(0));
    }
    ASSERT_NE(classObject, 0u);
    EXPECT_EQ(words(classObject)[0] >> 16, caller->moduleIndex);  // the class the wrapper belongs to
}

// Rows the table gives one native twice keep the same function, so either
// row name a Java class declares does the same.
TEST(TableRows, RowsThatShareANative) {
    const NativeRow* table = natNativeTable();
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{65, 219}, {129, 130}, {264, 265}, {268, 269}, {270, 271}};
    for (const auto& [first, second] : pairs) {
        EXPECT_NE(table[first].function, nullptr) << first;
        EXPECT_EQ(table[first].function, table[second].function) << first << " " << second;
    }
}

TEST_F(ThinRows, AModuleIsFoundByItsName) {
    VmModule* m = vmModuleTableGet(p.vm, 1);
    vmModuleIndexInsert(p.vm, m);
    const std::string name = vmModuleDisplayName(m);
    struct Case {
        const char* what;
        ObjectRef name;
        std::uint32_t index;
        const char* raised;
    } cases[] = {
        {"its name", bytes(name), 1, ""},
        {"a longer name", bytes(name + "x"), 0, ""},
        {"empty", bytes(""), 0, ""},
        {"too long to convert", bytes(std::string(200, 'm')), 0, "IllegalArgumentException"},
        {"null", 0, 0, "NullPointerException"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised("moduleIndex", {c.name}), c.raised) << c.what;
        if (!*c.raised) {
            EXPECT_EQ(word("moduleIndex", {c.name}), c.index) << c.what;
        }
    }
}

TEST_F(ThinRows, VmStateRows) {
    word("debugMode", {1});
    word("debugMode", {0});
    EXPECT_EQ(gCalls.debugModes, (std::vector<bool>{true, false}));
    word("resetActivity", {});
    EXPECT_EQ(gCalls.activityResets, 1);
    EXPECT_EQ(word("debugger", {}), 0u);  // no debugger session
    for (const char* row : {"noOp", "noOpToo"}) EXPECT_EQ(raised(row, {}), "") << row;

    const ObjectRef o = vmNewInstance(t, cls("Bare"));
    EXPECT_EQ(word("vmObject", {}), 0u);
    word("setVmObject", {o});
    EXPECT_EQ(word("vmObject", {}), o);
    EXPECT_EQ(raised("setVmObject", {0}), "NullPointerException");
    EXPECT_EQ(word("vmObject", {}), o);

    // Row 218 acts on the calling thread; run it on the fixture's own.
    struct Case {
        std::uint32_t on;
        bool set;
    } cases[] = {{1, true}, {0, false}, {5, true}};
    for (const Case& c : cases) {
        t->stackBase[0] = c.on;
        t->sp = t->stackBase;
        EXPECT_EQ(natNativeTable()[218].function(t), status::kOk) << c.on;
        EXPECT_EQ((t->flags & tflag::kProcessCritical) != 0, c.set) << c.on;
    }
}

TEST_F(ThinRows, MemoryFigureRows) {
    // Groups H, P and C copy four counters each and check their array as
    // group R's row does.
    for (const char* row : {"statsH", "statsP", "statsC"}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(raised(row, {0}), "NullPointerException");
        EXPECT_EQ(raised(row, {array(jtype::kInt, 3)}), "ArrayIndexOutOfBoundsException");
        EXPECT_EQ(raised(row, {array(jtype::kByte, 16)}), "IllegalArgumentException");
        EXPECT_EQ(raised(row, {array(jtype::kInt, 4)}), "");
    }

    p.host().freeFlashBytes = 3u << 20;
    host.freeSpace = [] { return test::VmProgram::host().freeFlashBytes; };
    const std::uint32_t reserve = word("flashReserve", {});
    EXPECT_EQ(reserve, p.vm->flashReserve);
    EXPECT_EQ(word("freeFlash", {}), (3u << 20) - reserve);
    p.host().freeFlashBytes = reserve / 2;
    EXPECT_EQ(word("freeFlash", {}), 0u);  // never below 0
    EXPECT_EQ(word("flashSize", {}), 0x00C00000u);
}

TEST_F(ThinRows, CollectionRowsRunTheirKindAndSetTheirFlags) {
    struct Case {
        const char* row;
        const char* trace;
    } cases[] = {
        {"collectF", "VM:+GC(F)"},       {"collectT", "VM:+GC(T)"},       {"collectFlash", "VM:+GC(P)"},
        {"collectRelocate", "VM:-RR"},   {"collectSecure", "VM:+GC(T)"},
    };
    for (const Case& c : cases) {
        p.host().output.clear();
        EXPECT_EQ(raised(c.row, {}), "") << c.row;
        EXPECT_NE(p.host().output.find(c.trace), std::string::npos) << c.row << " " << p.host().output;
    }
    EXPECT_EQ(gCalls.secures, 1);  // once, without scrubbing

    word("collectorFlag", {1});
    EXPECT_TRUE(vmStateFlag(p.vm, vmstate::kHourglassNesting));
    word("collectorFlag", {0});
    EXPECT_FALSE(vmStateFlag(p.vm, vmstate::kHourglassNesting));
    vmClearStateFlag(p.vm, vmstate::kCollectionRequested);
    word("requestFlag80", {});
    EXPECT_TRUE(vmStateFlag(p.vm, vmstate::kCollectionRequested));
}

// A collection marks the status block that outlives a restart while it
// runs: a restart then (the library's entry takes its snapshot) reports it
// through row 282.
TEST_F(ThinRows, ACollectionMarksTheStatusBlockWhileItRuns) {
    const VmStatusBlock saved = vmStatusBlock();
    vmStatusBlockInit();  // the library's entry at the first start
    // A clock that moves on at every reading, so that the collection polls
    // the host for messages; each poll stands for a restart at that moment.
    host.ticks = [] { return gCalls.ticks += 1000; };
    host.peekMessage = [](bool) {
        if (vmStateFlag(gCalls.vm, vmstate::kCollecting)) {
            gCalls.collectingWhenPolled.push_back(vmStatusBlock().collecting);
            vmStatusBlockInit();
        }
        return false;
    };
    gCalls.vm = p.vm;
    EXPECT_EQ(vmStatusBlock().collecting, 0u);
    word("collectF", {});
    ASSERT_FALSE(gCalls.collectingWhenPolled.empty());
    for (const int collecting : gCalls.collectingWhenPolled) EXPECT_EQ(collecting, 1);
    EXPECT_EQ(vmStatusBlock().collecting, 0u);  // cleared at its end
    EXPECT_EQ(word("lastCollecting", {}), 1u);
    vmStatusBlockInit();  // a restart after the collection ended
    EXPECT_EQ(word("lastCollecting", {}), 0u);
    vmStatusBlock() = saved;
}

} // namespace
} // namespace tarnel::jvm
