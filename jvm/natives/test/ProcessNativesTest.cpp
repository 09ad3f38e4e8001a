// Threads and processes started from Java through the native table: a value
// handed between two threads by wait and notify, threads started twice,
// processes that load a module, run its entry point and end themselves
// while other threads run on, and the snapshot of a previous run.
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Processes.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/test/NativeRowTest.h"

namespace tarnel::jvm {
namespace {

const std::vector<test::NativeRowSpec> kRows = {
    {"notify", 24, 1, "void"},       {"wait", 26, 3, "void"},          {"yield", 60, 0, "void"},
    {"start", 62, 1, "void"},        {"startIn", 228, 2, "void"},      {"createProcess", 232, 2, "word"},
    {"load", 233, 3, "word"},        {"run", 234, 4, "word"},          {"kill", 235, 1, "void"},
    {"setQuota", 230, 2, "void"},    {"quotaUsed", 231, 1, "word"},    {"park", 216, 0, "void"},
    {"release", 205, 1, "void"},     {"advance", 125, 1, "void"},      {"stateWord", 217, 0, "word"},
    {"lastActivity", 281, 0, "word"}, {"lastCollecting", 282, 0, "word"}, {"lastIdle", 283, 0, "word"},
    {"lastNative", 284, 0, "word"},   {"option", 127, 1, "word"},       {"traceText", 275, 2, "word"},
    {"capture", 276, 0, "word"},     {"waitFor", 203, 1, "word"},
};

// java.lang.Thread and three kinds of thread: a producer that hands 42 to
// a box under its monitor, a killer that ends its own process, a survivor
// that yields twice before it marks itself done. Handoff.main starts a
// producer and waits on the box; entry point 0 stores 7 into a box.
const char* kThreadClasses = R"(
class IllegalThreadStateException extends Throwable package java.lang
end
class SecurityException extends Throwable package java.lang
end
class IllegalMonitorStateException extends Throwable package java.lang
end
class TooManyThreadsError extends Throwable package net.kov.vm
end
class Thread package java.lang
  field slice int
  field flags int
  method run virtual public args 1 stack 1 sig ref:Thread
    return_void
  end
end
class Box
  field value int
  field ready int
  static result int
end
class Producer extends Thread
  field box ref
  method run virtual public args 1 locals 2 stack 4 sig ref:Producer
    load_ref_0
    get_field &Producer.box
    store_ref_1
    load_ref_1
    monitor_enter
    load_ref_1
    push_byte 42
    put_field &Box.value
    load_ref_1
    push_one
    put_field &Box.ready
    load_ref_1
    invoke_static 0 @T.notify
    pop
    load_ref_1
    monitor_exit
    return_void
  end
end
class Killer extends Thread
  field id int
  field after int
  method run virtual public args 1 stack 3 sig ref:Killer
    load_ref_0
    get_field &Killer.id
    invoke_static 0 @T.kill
    pop
    load_ref_0
    push_one
    put_field &Killer.after
    return_void
  end
end
class Survivor extends Thread
  field done int
  method run virtual public args 1 stack 3 sig ref:Survivor
    invoke_static 0 @T.yield
    pop
    invoke_static 0 @T.yield
    pop
    load_ref_0
    push_one
    put_field &Survivor.done
    return_void
  end
end
class EventWaiter extends Thread
  field event ref
  field got int
  method run virtual public args 1 stack 3 sig ref:EventWaiter
    load_ref_0
    load_ref_0
    get_field &EventWaiter.event
    invoke_static 0 @T.waitFor
    put_field &EventWaiter.got
    return_void
  end
end
class Handoff
  method main static locals 2 stack 5
    new_object %Box
    store_ref_0
    new_object %Producer
    store_ref_1
    load_ref_1
    load_ref_0
    put_field &Producer.box
    load_ref_1
    invoke_static 0 @T.start
    pop
    load_ref_0
    monitor_enter
  again:
    load_ref_0
    get_field &Box.ready
    if_nonzero got
    load_ref_0
    push_zero
    push_zero
    invoke_static 0 @T.wait
    pop
    goto again
  got:
    load_ref_0
    get_field &Box.value
    put_static %Box $Box.result
    load_ref_0
    monitor_exit
    return_void
  end
  method entry static public args 1 stack 3 sig ref:Box
    load_ref_0
    push_byte 7
    put_field &Box.value
    return_void
  end
end
entry 0 Handoff.entry
)";

class ProcessNatives : public test::NativeRowTest {
protected:
    ProcessNatives() : NativeRowTest(kRows, kThreadClasses) {}
    std::uint32_t* words(ObjectRef o) { return reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, o)); }
    ObjectRef make(const char* cls) {
        const ObjectRef o = vmNewInstance(t, this->cls(cls));
        EXPECT_NE(o, 0u) << cls;
        return o;
    }
    // A new process made by row 232 with this id; its index.
    std::int32_t newProcess(std::uint32_t id) {
        const ObjectRef process = make("ClassObject"), key = make("ClassObject");
        words(process)[procword::kId] = id;
        if (word("createProcess", {process, key}) != 1) return -1;
        return vmProcessIndexById(p.vm, static_cast<std::int32_t>(id));
    }
    bool inUse(std::int32_t index) { return vmProcessInUse(vmProcessEntry(p.vm, static_cast<std::uint32_t>(index))); }
    std::uint32_t staticOf(const std::string& field) {
        ObjectRef statics = 0;
        EXPECT_EQ(vmProcessStatics(t, vmModuleTableGet(p.vm, 1), &statics), status::kOk);
        return rdU32(vmArrayElementPtr(p.vm, statics, 4 * p.assembled().staticSlots_.at(field)));
    }
    // The loaded module under its own name, linked as it is.
    void nameTheModule() {
        VmModule* m = vmModuleTableGet(p.vm, 1);
        vmModuleIndexInsert(p.vm, m);
        m->linkedGeneration = p.vm->linkGeneration;
    }
};

TEST_F(ProcessNatives, TwoThreadsHandAValueThroughWaitAndNotify) {
    p.start("Handoff.main");
    p.run();
    EXPECT_EQ(staticOf("Box.result"), 42u);
}

// The host fills the waiter's event object, and the waiter runs on with true.
TEST_F(ProcessNatives, AnEventWaitIsWokenByTheHost) {
    const ObjectRef waiter = make("EventWaiter");
    words(waiter)[2] = make("Bare");
    EXPECT_EQ(raised("start", {waiter}), "");
    const std::uint32_t before = p.host().eventWaits;
    p.run();
    EXPECT_EQ(p.host().eventWaits, before + 1);
    EXPECT_EQ(words(waiter)[3], 1u);
}

TEST_F(ProcessNatives, AThreadObjectStartsOnce) {
    const ObjectRef producer = make("Producer");
    EXPECT_EQ(raised("start", {producer}), "");
    const ObjectRef running = make("Producer");
    words(running)[1] = 1;  // its flags say it runs
    const ObjectRef ended = make("Producer");
    words(ended)[1] = 1u << 4;
    struct Case {
        const char* what;
        ObjectRef key;
        const char* raised;
    } cases[] = {
        {"started already", producer, "IllegalThreadStateException"},
        {"flagged running", running, "IllegalThreadStateException"},
        {"flagged ended", ended, "IllegalThreadStateException"},
        {"no thread object", make("Bare"), "IllegalArgumentException"},
        {"null", 0, "NullPointerException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised("start", {c.key}), c.raised) << c.what;
    // A process at its thread limit takes no more (the calling thread counts).
    VmProcess* own = vmProcessEntry(p.vm, 0);
    const std::uint16_t limit = own->threadLimit;
    own->threadLimit = static_cast<std::uint16_t>(own->threadCount + 1);
    EXPECT_EQ(raised("start", {make("Producer")}), "TooManyThreadsError");
    own->threadLimit = limit;
}

TEST_F(ProcessNatives, KillingOnesOwnProcessEndsItsThreadAndTheOthersRunOn) {
    const std::int32_t index = newProcess(501);
    ASSERT_GT(index, 0);
    const ObjectRef killer = make("Killer"), survivor = make("Survivor");
    words(killer)[2] = 501;
    EXPECT_EQ(raised("startIn", {501, killer}), "");  // from the system process
    EXPECT_EQ(raised("start", {survivor}), "");
    p.run();
    EXPECT_FALSE(inUse(index));
    EXPECT_EQ(words(killer)[3], 0u);    // its thread ended at the kill
    EXPECT_EQ(words(survivor)[2], 1u);  // the other thread ran on
    EXPECT_EQ(raised("startIn", {501, make("Killer")}), "IllegalArgumentException");  // no such process now
}

TEST_F(ProcessNatives, AnotherProcessTakesThreadsAndQuotasOnlyWithTheRight) {
    const std::int32_t target = newProcess(601), caller = newProcess(602);
    ASSERT_GT(target, 0);
    ASSERT_GT(caller, 0);
    callerProcess = static_cast<std::uint32_t>(caller);
    p.host().referenceAllowed = false;
    EXPECT_EQ(raised("startIn", {601, make("Survivor")}), "SecurityException");
    EXPECT_EQ(raised("setQuota", {601, 5}), "SecurityException");
    EXPECT_EQ(raised("setQuota", {602, 500000}), "");  // its own
    const VmProcess* own = vmProcessEntry(p.vm, static_cast<std::uint32_t>(caller));
    EXPECT_EQ(own->heapLimit, 500000u);
    EXPECT_EQ(word("quotaUsed", {602}), own->heapBytes);
    EXPECT_EQ(word("quotaUsed", {999}), 0xFFFFFFFFu);
    EXPECT_EQ(raised("setQuota", {999, 5}), "IllegalArgumentException");
    p.host().referenceAllowed = true;
    EXPECT_EQ(raised("setQuota", {601, 9}), "");
}

TEST_F(ProcessNatives, AProcessLoadsItsModuleAndRunsItsEntry) {
    nameTheModule();
    const std::int32_t index = newProcess(701);
    ASSERT_GT(index, 0);
    EXPECT_EQ(word("load", {701, 0, natNewByteArray(t, "corenat", -1)}), 0u);
    EXPECT_EQ(vmProcessEntry(p.vm, static_cast<std::uint32_t>(index))->moduleIndex, 1u);
    EXPECT_EQ(vmFindStartAddress(t, 0), 0u);  // the caller's process has no module
    VmThread* inside = vmCreateThread(p.vm, static_cast<std::uint32_t>(index));
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(vmFindStartAddress(inside, 0), vmMakeMethodRef(1, p.method("Handoff.entry")));
    EXPECT_EQ(vmFindStartAddress(inside, 1), 0u);
    EXPECT_EQ(vmFindStartAddress(inside, 2), 0u);
    vmKillThread(p.vm, inside);
    const ObjectRef box = make("Box"), key = make("Producer");
    EXPECT_EQ(word("run", {701, key, box, 2}), 0u);  // no entry 2
    EXPECT_EQ(word("run", {999, key, box, 0}), 0u);  // no such process
    EXPECT_EQ(word("run", {701, key, box, 0}), 1u);
    p.run();
    EXPECT_EQ(words(box)[0], 7u);
    // Entry 1 has no method: the process ends.
    EXPECT_EQ(word("run", {701, make("Producer"), box, 1}), 0u);
    EXPECT_FALSE(inUse(index));
}

TEST_F(ProcessNatives, AFailingLoadEndsTheProcessAndSaysWhy) {
    const std::int32_t index = newProcess(801);
    ASSERT_GT(index, 0);
    EXPECT_EQ(text(word("load", {801, 0, natNewByteArray(t, "nosuch", -1)})), "Module 'nosuch' not found.");
    EXPECT_FALSE(inUse(index));
    EXPECT_EQ(raised("load", {801, 0, natNewByteArray(t, "nosuch", -1)}), "IllegalArgumentException");
    EXPECT_EQ(raised("load", {801, 0, 0}), "NullPointerException");
}

// A stored record that is no module: the load fails without a message of
// its own, so the text names the module and the status.
TEST_F(ProcessNatives, AFailedLoadWithoutAMessageNamesTheModuleAndTheStatus) {
    static std::uint32_t junk;
    const std::uint8_t bytes[16] = {1, 2, 3};
    junk = p.host().addRecord(bytes, sizeof bytes);
    HostInterface host = *p.vm->host;
    host.findModule = [](const char*) { return junk; };
    const HostInterface* saved = p.vm->host;
    p.vm->host = &host;
    const std::int32_t index = newProcess(901);
    ASSERT_GT(index, 0);
    EXPECT_EQ(text(word("load", {901, 0, natNewByteArray(t, "junk", -1)})),
              "Error loading module 'junk' " + std::string(vmErrorText(61)) + ".");
    EXPECT_FALSE(inUse(index));
    p.vm->host = saved;
}

TEST_F(ProcessNatives, SmallThreadAndVmRows) {
    vmRunQueueAppend(p.vm, t);
    p.vm->advancedCounter[1] = 9;
    word("advance", {5});
    word("advance", {6});
    EXPECT_EQ(p.vm->advancedCounter[0], 11u);
    EXPECT_EQ(p.vm->advancedCounter[1], 0u);
    p.vm->stateFlags = 0x1234;
    EXPECT_EQ(word("stateWord", {}), 0x1234u);
    EXPECT_EQ(raised("release", {0}), "NullPointerException");
    static std::vector<std::uint32_t> released;
    HostInterface host = *p.vm->host;
    host.repostMessage = [](VmThread*, std::uint32_t event) { released.push_back(event); };
    const HostInterface* saved = p.vm->host;
    p.vm->host = &host;
    const ObjectRef event = make("Bare");
    word("release", {event});
    EXPECT_EQ(released, std::vector<std::uint32_t>{event});
    p.vm->host = saved;
    // Parking takes the thread off the run queue onto the parked one.
    t->sp = t->stackBase;
    EXPECT_EQ(natNativeTable()[216].function(t), status::kMonitorWait);
    EXPECT_EQ(p.vm->idleRing, t->index);
    EXPECT_NE(p.vm->currentThread, t->index);
}

TEST_F(ProcessNatives, OptionsAndTracesAsStrings) {
    HostInterface host = *p.vm->host;
    host.getOption = [](const char* name) -> const char* { return std::string(name) == "JvmColour" ? "blue" : nullptr; };
    const HostInterface* saved = p.vm->host;
    p.vm->host = &host;
    EXPECT_EQ(text(word("option", {bytes("JvmColour")})), "blue");
    EXPECT_EQ(word("option", {bytes("JvmShape")}), 0u);
    EXPECT_EQ(raised("option", {0}), "NullPointerException");
    p.vm->host = saved;

    const ObjectRef trace = word("capture", {});
    ASSERT_NE(trace, 0u);
    // A captured trace has no exception class and no message; the frames
    // of the asking natives are left out, and the caller's have no line here.
    EXPECT_EQ(text(word("traceText", {trace, 0})), "Traceback:");
    EXPECT_EQ(text(word("traceText", {trace, 1})), "No detail message");
    EXPECT_EQ(word("traceText", {trace, 2}), 0u);
    EXPECT_EQ(word("traceText", {make("Bare"), 0}), 0u);
}

// The status block survives a restart of the VM in the same process: the
// new run's rows answer what the previous run was doing when it stopped.
TEST_F(ProcessNatives, AfterARestartTheRowsReportThePreviousRun) {
    const VmStatusBlock saved = vmStatusBlock();
    vmStatusBlockInit();  // the first start
    VmStatusBlock& b = vmStatusBlock();
    b.activity = 300001;
    b.collecting = true;
    b.idle = false;
    b.nativeRow = 61;  // the previous run stopped inside a sleep
    vmStatusBlockInit();  // the library's entry on the restart
    b.activity = 7;
    b.collecting = false;
    b.idle = true;
    EXPECT_EQ(word("lastActivity", {}), 300001u);
    EXPECT_EQ(word("lastCollecting", {}), 1u);
    EXPECT_EQ(word("lastIdle", {}), 0u);
    EXPECT_EQ(text(word("lastNative", {})), "java.lang.Thread.sleep");
    vmStatusBlock() = saved;
}

} // namespace
} // namespace tarnel::jvm
