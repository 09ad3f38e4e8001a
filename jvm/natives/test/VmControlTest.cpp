// VM control services: sleeping, waiting, interrupts, processes and the
// argument checks and statuses of the services that forward to the core.
#include "jvm/natives/VmControl.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/NativeTable.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/Processes.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmProgram;

// Thread objects (word 0 the slice, word 1 the state bits) and process
// objects (word 0 the id, 1 the exception, 2 the state, 4 the name, 6 the
// system mark).
const char* kObjects = R"(
module objects
class Key
  field slice int
  field state int
end
class Proc
  field id int
  field exception ref
  field state int
  field spare int
  field name ref
  field spare2 int
  field system int
end
class Main
  method go static stack 1
    return_void
  end
end
)";

// Gives each test a fresh VM with the kObjects module loaded and one live thread, caller, on the
// run ring. The tests call the services straight from C++ with caller as the thread, and read what
// happened from the status, the queues and the objects' words.
class VmControl : public ::testing::Test {
protected:
    VmControl() {
        module = program.load(kObjects);
        caller = vmCreateThread(program.vm, 0);
        vmThreadSetFlags(caller, tflag::kAlive, true);
        vmRunQueueAppend(program.vm, caller);
    }
    // classIndex counts the classes of kObjects from 0: 0 is Key, 1 is Proc. The check is an
    // EXPECT because gtest's ASSERT macros do not compile in a function that returns a value.
    ObjectRef object(std::uint32_t classIndex) {
        const ObjectRef o = vmAllocObject(caller, program.vm, vmMakeClassRef(module->moduleIndex, classIndex), false);
        EXPECT_NE(o, 0u);  // nothing here collects: no pin needed
        return o;
    }
    ObjectRef key() { return object(0); }
    ObjectRef process(std::int32_t id) {
        const ObjectRef o = object(1);
        wrU32(vmMakeWritable(program.vm, o), static_cast<std::uint32_t>(id));
        return o;
    }
    std::uint32_t word(ObjectRef o, std::uint32_t i) { return rdU32(vmRefToAddress(program.vm, o) + 4 * i); }
    // Walks the ring once from head, a thread index. When head names no thread the loop never
    // starts and the answer is false, which is how an empty ring reads.
    bool onRing(std::uint32_t head, const VmThread* t) {
        for (VmThread* p = vmThreadByIndex(program.vm, head); p; p = vmThreadQueueNext(p)) {
            if (p == t) return true;
            // The ring closes on itself, so the walk has to stop before it meets the head again; a
            // search for an absent thread would otherwise never end.
            if (vmThreadQueueNext(p) == vmThreadByIndex(program.vm, head)) break;
        }
        return false;
    }

    VmProgram program;
    VmModule* module = nullptr;
    VmThread* caller = nullptr;
};

TEST_F(VmControl, SleepOfZeroReschedulesAndNegativeIsRefused) {
    VmProgram::host().ticks = 1000;
    EXPECT_EQ(vmSleep(caller, -1), 60u);
    EXPECT_TRUE(onRing(program.vm->currentThread, caller));
    // The answer 1 goes with leaving the run ring. A sleep of 0 leaves it too, but its wake time
    // is the present tick, so the next wake pass puts the thread back.
    EXPECT_EQ(vmSleep(caller, 0), 1u);
    EXPECT_FALSE(onRing(program.vm->currentThread, caller));
    EXPECT_EQ(caller->wakeTime, 1000u);
    vmWakeDueThreads(program.vm);  // due at once
    EXPECT_TRUE(onRing(program.vm->currentThread, caller));
}

// A time whose ticks need more than 32 bits sleeps until the clock's last tick.
TEST_F(VmControl, SleepBeyondTheClockSleepsAsLongAsItAllows) {
    // With the clock at 1000, 1500 ms gives tick 2500. The last case is the tight one: its ms fits
    // in 32 bits, but 1000 more makes exactly 2^32, one past the last tick, so it must stop at
    // 0xFFFFFFFF instead of wrapping to 0.
    struct Case {
        std::int64_t ms;
        std::uint32_t wake;
    } cases[] = {{1500, 2500},
                 {std::int64_t{0xFFFFFFFF} + 5, 0xFFFFFFFF},
                 {INT64_MAX, 0xFFFFFFFF},
                 {std::int64_t{0xFFFFFFFF} - 999, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        VmProgram::host().ticks = 1000;
        ASSERT_EQ(vmSleep(caller, c.ms), 1u) << c.ms;
        EXPECT_EQ(caller->wakeTime, c.wake) << c.ms;
        VmProgram::host().ticks = 0xFFFFFFFE;
        vmWakeDueThreads(program.vm);
        EXPECT_EQ(onRing(program.vm->currentThread, caller), c.wake <= 0xFFFFFFFE) << c.ms;
        vmWakeThread(caller);
    }
}

TEST_F(VmControl, InterruptWakesASleeperWhoseNextSleepAnswers75) {
    const ObjectRef k = key();
    // The interrupt names its target by the key object, so the thread must carry k before it can
    // be found.
    caller->key = k;
    VmThread* other = vmCreateThread(program.vm, 0);
    vmRunQueueAppend(program.vm, other);
    ASSERT_EQ(vmSleep(caller, 10000), 1u);
    EXPECT_EQ(vmInterruptThread(other, k), status::kOk);
    EXPECT_TRUE(onRing(program.vm->currentThread, caller));
    // The first sleep had already answered 1, so the interrupt stays with the thread and is
    // reported by its next sleep instead.
    EXPECT_EQ(vmSleep(caller, 5), status::kInterrupted);
    EXPECT_EQ(vmSleep(caller, 0), 1u);  // the interrupt was cleared
}

TEST_F(VmControl, WaitOfZeroWaitsUntilNotified) {
    const ObjectRef lock = key();
    VmThread* other = vmCreateThread(program.vm, 0);
    vmRunQueueAppend(program.vm, other);
    ASSERT_EQ(vmThreadEnterMonitor(caller, lock), status::kOk);
    EXPECT_TRUE(vmHoldsMonitor(caller, lock));
    // Waiting gives the monitor up, and a time of 0 means no time limit: the thread is not marked
    // as timed, so the wake pass a million ticks later leaves it waiting.
    ASSERT_EQ(vmWaitOnMonitor(caller, lock, 0), 1u);
    EXPECT_FALSE(vmHoldsMonitor(caller, lock));
    EXPECT_EQ(caller->flags & tflag::kTimed, 0u);
    VmProgram::host().ticks += 1000000;
    vmWakeDueThreads(program.vm);
    EXPECT_EQ(caller->waitingOn, lock);  // no time passes it
    ASSERT_EQ(vmThreadEnterMonitor(other, lock), status::kOk);
    // Notifying ends the wait but does not give caller the monitor, which other still holds;
    // caller owns it once other has left.
    EXPECT_EQ(vmMonitorNotify(other, lock), status::kOk);
    EXPECT_EQ(caller->waitingOn, 0u);
    EXPECT_EQ(vmThreadExitMonitor(other, lock), status::kOk);
    EXPECT_TRUE(vmHoldsMonitor(caller, lock));  // handed over on release
}

TEST_F(VmControl, ArgumentChecksAndStatusesOfTheForwardingServices) {
    const ObjectRef k = key(), lock = key();
    const ObjectRef proc = process(9);
    // The calls run while this table is filled, from top to bottom, because a braced list is
    // evaluated in order; the loop below only compares. Rows share k, lock and proc, so their
    // order matters.
    struct Case {
        const char* what;
        VmStatus got, expected;
    } cases[] = {
        {"wait negative", vmWaitOnMonitor(caller, lock, -1), 60},
        {"wait null", vmWaitOnMonitor(caller, 0, 5), status::kNullPointer},
        {"wait not owner", vmWaitOnMonitor(caller, lock, 5), status::kIllegalMonitorState},
        {"notify null", vmMonitorNotify(caller, 0), status::kNullPointer},
        {"notify not owner", vmMonitorNotify(caller, lock), status::kIllegalMonitorState},
        {"notify all null", vmMonitorNotifyAll(caller, 0), status::kNullPointer},
        {"event null", vmWaitForEvent(caller, 0), status::kNullPointer},
        {"interrupt null", vmInterruptThread(caller, 0), status::kNullPointer},
        {"interrupt unknown", vmInterruptThread(caller, k), 69},
        {"slice null", vmSetThreadSlice(caller, 0, 3), status::kNullPointer},
        {"slice", vmSetThreadSlice(caller, k, 3), status::kOk},
        {"vm object null", vmSetVmObject(caller, 0), status::kNullPointer},
        {"vm object", vmSetVmObject(caller, proc), status::kOk},
        {"create null object", vmCreateProcess(caller, 0, k), status::kNullPointer},
        {"create null key", vmCreateProcess(caller, proc, 0), status::kNullPointer},
        {"kill unknown", vmKillProcess(caller, 12345), 60},
        {"bind null", vmBindProcessObject(caller, 0, k), status::kNullPointer},
        {"bind keyless", vmBindProcessObject(caller, proc, k), status::kOutOfMemory},
        {"copy null", [&] { ObjectRef c; return vmCopyArray(caller, 0, &c); }(), status::kNullPointer},
        {"flag 20", vmSetThreadFlag20(caller, true), status::kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // The slice goes into word 0 of the key object itself, so setting it succeeds although no
    // thread has k as its key.
    EXPECT_EQ(word(k, 0), 3u);
    EXPECT_EQ(vmVmObject(caller), proc);
    EXPECT_NE(caller->flags & tflag::kProcessCritical, 0u);
    EXPECT_EQ(vmThreadByKey(caller, k), nullptr);
    EXPECT_EQ(vmProcessNameById(caller, 12345), 0u);
    EXPECT_FALSE(vmThreadObjectFlag0(caller, k));
    const std::uint32_t first = vmNextSequenceNumber(caller);
    EXPECT_EQ(vmNextSequenceNumber(caller), first + 1);
}

TEST_F(VmControl, EventWaitsLeaveAndRejoinTheRunQueue) {
    const ObjectRef event = key();
    EXPECT_FALSE(vmCancelEventWait(caller));
    ASSERT_EQ(vmWaitForEvent(caller, event), 1u);
    EXPECT_EQ(caller->eventArgument, event);
    EXPECT_FALSE(onRing(program.vm->currentThread, caller));
    EXPECT_TRUE(vmCancelEventWait(caller));
    EXPECT_TRUE(onRing(program.vm->currentThread, caller));
}

// Covers two places a thread can be taken from: caller is on the run ring, which then moves on to
// other, and other is asleep, so it must leave the timed list and lose its timed mark.
TEST_F(VmControl, UnschedulingLeavesTheRunRingAndTheTimedList) {
    VmThread* other = vmCreateThread(program.vm, 0);
    vmRunQueueAppend(program.vm, other);
    EXPECT_EQ(vmCurrentThread(), caller);
    EXPECT_EQ(vmConstant42(), 42u);
    EXPECT_EQ(vmUnscheduleThread(caller), 1u);
    EXPECT_FALSE(onRing(program.vm->currentThread, caller));
    EXPECT_EQ(vmCurrentThread(), other);
    ASSERT_EQ(vmSleep(other, 50), 1u);
    EXPECT_EQ(vmUnscheduleThread(other), 1u);
    EXPECT_EQ(other->flags & tflag::kTimed, 0u);
    EXPECT_EQ(program.vm->timedWaitList, 0u);
}

// Entry 0 is already in use, so ids 101 to 147 fill entries 1 to 47 and the next creation finds
// none free. Killing id 130 empties entry 30, and id 201 then gets that same entry.
TEST_F(VmControl, TheFortyEighthProcessIsRefused) {
    for (std::int32_t i = 1; i <= 47; ++i) ASSERT_EQ(vmCreateProcess(caller, process(100 + i), key()), status::kOk) << i;
    EXPECT_EQ(vmCreateProcess(caller, process(200), key()), 74u);
    const std::int32_t index = vmProcessIndexById(program.vm, 147);
    EXPECT_EQ(index, 47);
    EXPECT_EQ(vmProcessEntry(program.vm, 47)->threadCount, 1u);
    EXPECT_EQ(vmKillProcess(caller, 130), 2u);  // another process: its entry comes free again
    EXPECT_EQ(vmCreateProcess(caller, process(201), key()), status::kOk);
    EXPECT_EQ(vmProcessIndexById(program.vm, 201), 30);
}

TEST_F(VmControl, AFullThreadTableRefusesNewProcesses) {
    // Raises the process's own thread limit, so that the loop ends because the thread table is
    // full and not because entry 0 may have no more threads.
    vmProcessEntry(program.vm, 0)->threadLimit = 200;
    while (!vmThreadTableFull(program.vm)) ASSERT_NE(vmCreateThread(program.vm, 0), nullptr);
    EXPECT_EQ(vmCreateProcess(caller, process(3), key()), 73u);
    EXPECT_EQ(vmProcessIndexById(program.vm, 3), -1);
}

TEST_F(VmControl, ProcessesBindKeysAndNameTheirThreads) {
    const ObjectRef k = key(), proc = process(77);
    // No thread has k yet, so creating the process also makes its first thread, with k as its key.
    // Binding then writes the name's reference into proc, and both name lookups return that same
    // reference.
    ASSERT_EQ(vmCreateProcess(caller, proc, k), status::kOk);
    VmThread* t = vmThreadByKey(caller, k);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(vmThreadProcessId(t), 77);
    EXPECT_EQ(vmProcessThreadCount(t), 1u);
    EXPECT_EQ(vmBindProcessObject(caller, proc, k), status::kOk);
    EXPECT_NE(word(proc, procword::kName), 0u);
    EXPECT_EQ(vmProcessNameOfThread(caller, k), word(proc, procword::kName));
    EXPECT_EQ(vmProcessNameById(caller, 77), word(proc, procword::kName));
    EXPECT_EQ(vmSetProcessWord(t, 12), status::kOk);
    EXPECT_EQ(vmProcessEntry(program.vm, 1)->threadLimit, 12u);
}

TEST_F(VmControl, KillingAnotherProcessReleasesItsMonitorsAndEndsItsThreads) {
    const ObjectRef k = key(), proc = process(5), lock = key();
    ASSERT_EQ(vmCreateProcess(caller, proc, k), status::kOk);
    VmThread* victim = vmThreadByKey(caller, k);
    const std::uint32_t index = victim->index;
    vmRunQueueAppend(program.vm, victim);
    ASSERT_EQ(vmThreadEnterMonitor(victim, lock), status::kOk);
    // Entered twice, so the kill has to give the monitor up whole; releasing a single level would
    // still keep caller out.
    ASSERT_EQ(vmThreadEnterMonitor(victim, lock), status::kOk);  // held twice
    EXPECT_EQ(vmKillProcess(caller, 5), 2u);
    EXPECT_EQ(vmThreadByIndex(program.vm, index), nullptr);
    EXPECT_FALSE(vmHoldsMonitor(caller, lock));
    ASSERT_EQ(vmThreadEnterMonitor(caller, lock), status::kOk);  // free again
    EXPECT_EQ(word(proc, procword::kState), 0xFFFFFFFFu);
    EXPECT_EQ(vmProcessIndexById(program.vm, 5), -1);
    EXPECT_NE(VmProgram::host().output.find("DPNA"), std::string::npos);
}

TEST_F(VmControl, EndingTheSystemProcessIsFatal) {
    const ObjectRef k = key(), proc = process(1);
    wrU32(vmMakeWritable(program.vm, proc) + 4 * procword::kSystem, 1);
    ASSERT_EQ(vmCreateProcess(caller, proc, k), status::kOk);
    EXPECT_THROW(vmKillProcess(caller, 1), VmFatalError);
    ASSERT_FALSE(VmProgram::host().fatals.empty());
    EXPECT_EQ(VmProgram::host().fatals.back().code, 23u);
}

// The natives the assembler knows by row, bound to this test's own: row 0
// records its argument, row 3 ends the caller's process by its id.
std::vector<std::int32_t> gRecorded;
// A native receives nothing but its thread: the argument is at sp[0], and the result goes to a
// global that the test clears before it runs.
VmStatus recordArgument(VmThread* t) {
    gRecorded.push_back(static_cast<std::int32_t>(t->sp[0]));
    return status::kOk;
}
VmStatus killProcess(VmThread* t) { return vmKillProcess(t, static_cast<std::int32_t>(t->sp[0])); }
// Fills rows 1 and 2 so that kill lands on row 3; a call to either answers an error.
VmStatus unusedRow(VmThread*) { return status::kError; }
// Rows 0 and 3 are the assembler's "print_int" and "sleep"; the table's
// rows end at its first row without a function.
const NativeRow kTestRows[] = {{"record", recordArgument}, {"unused", unusedRow}, {"unused", unusedRow},
                               {"kill", killProcess},      {nullptr, nullptr}};

// victim calls kill with 7, the id of its own process, so its push of 99 must never be reached,
// while bystander, in another process, still records 5.
TEST_F(VmControl, KillingOnesOwnProcessAnswers2AndTheSchedulerDropsTheThread) {
    VmModule* code = program.load(R"(
module killer
class T
  method record static sig int native
    native_void 1 !print_int
  end
  method kill static sig int native
    native_void 1 !sleep
  end
  method victim static stack 2
    push_byte 7
    invoke_static 0 @T.kill
    push_byte 99
    invoke_static 0 @T.record
    return_void
  end
  method bystander static stack 2
    push_byte 5
    invoke_static 0 @T.record
    return_void
  end
end
)");
    program.vm->nativeTable = kTestRows;
    gRecorded.clear();
    VmThread* victim = vmStartThreadAt(program.vm, 0, code, program.method("T.victim", 1));
    VmThread* bystander = vmStartThreadAt(program.vm, 0, code, program.method("T.bystander", 1));
    ASSERT_TRUE(victim && bystander);
    const ObjectRef k = key(), proc = process(7);
    // With k on a thread that exists already, creating the process takes that thread over instead
    // of making a new one: victim moves from entry 0 to entry 1.
    victim->key = k;
    ASSERT_EQ(vmCreateProcess(caller, proc, k), status::kOk);
    EXPECT_EQ(victim->processIndex, 1u);
    const std::uint32_t index = victim->index;
    // caller has no frames to run, so it is ended before the scheduler starts; it had to live
    // until the process was created.
    vmKillThread(program.vm, caller);
    EXPECT_EQ(program.run(), 0u);
    EXPECT_EQ(gRecorded, std::vector<std::int32_t>{5});  // the victim never went on
    EXPECT_EQ(vmThreadByIndex(program.vm, index), nullptr);
    EXPECT_EQ(word(proc, procword::kState), 0xFFFFFFFFu);
}

TEST_F(VmControl, FlashLowThreshold) {
    VmProgram::host().freeFlashBytes = 2u << 20;
    const std::uint32_t figure = vmFreeFlashFigure(caller);
    // The figure is the free flash less the VM's reserve. A threshold just below it passes and
    // leaves the low mark clear; one just above it fails and sets the mark.
    EXPECT_EQ(figure, (2u << 20) - program.vm->flashReserve);
    EXPECT_TRUE(vmCheckFlashLow(caller, figure - 1));
    EXPECT_FALSE(vmFlashLowSet(caller));
    EXPECT_FALSE(vmCheckFlashLow(caller, figure + 1));
    EXPECT_TRUE(vmFlashLowSet(caller));
    EXPECT_TRUE(vmCheckFlashLow(caller, 0));  // 0 clears the threshold
    EXPECT_FALSE(vmFlashLowSet(caller));
    EXPECT_FALSE(vmCheckFlashLow(caller, figure + 1));
    // Half the reserve less the whole reserve would wrap to a huge unsigned number; the figure has
    // to stop at 0.
    VmProgram::host().freeFlashBytes = program.vm->flashReserve / 2;
    EXPECT_EQ(vmFreeFlashFigure(caller), 0u);  // never negative; below the threshold it goes
    EXPECT_FALSE(vmFlashLowSet(caller));
    EXPECT_FALSE(vmHasFlashFor(caller, 1));
    VmProgram::host().freeFlashBytes = program.vm->flashReserve + 100;
    EXPECT_TRUE(vmHasFlashFor(caller, 99));
    EXPECT_FALSE(vmHasFlashFor(caller, 100));
}

TEST_F(VmControl, TransientBlocksCarryTheirTags) {
    void* native = vmNativeMalloc(caller, 64);
    void* general = vmTransientAllocFor(caller, 32);
    void* plain = vmTransientAlloc(16);
    ASSERT_TRUE(native && general && plain);
    // Of the three blocks only the native one counts under tag 19. The frees below take blocks
    // from all three allocators, a null thread and a null block.
    EXPECT_EQ(program.vm->transient.counts[19], 1u);
    EXPECT_EQ(vmNativeFree(caller, native), status::kOk);
    vmNativeFreeVoid(nullptr, general);
    vmNativeFree(caller, plain);
    vmNativeFree(caller, nullptr);
    EXPECT_EQ(program.vm->transient.counts[19], 0u);
    EXPECT_GT(vmTransientBytes(), 0u);
}

TEST_F(VmControl, CopiesOfArraysKeepTheirElementWidth) {
    ObjectRef chars = 0;
    ASSERT_EQ(vmAllocArray(caller, program.vm, jtype::kChar, &chars, 300, 64), status::kOk);
    // Copying allocates, and chars is known only to a C++ local that a collection would not see,
    // hence the pin.
    vmPreventGC(program.vm, chars);
    // The last element sits at byte 598. A copy that took 300 elements for 300 bytes would miss
    // it.
    wrU16(vmArrayWritableElement(program.vm, chars, 2 * 299), 0x263A);
    ObjectRef copy = 0;
    ASSERT_EQ(vmCopyArray(caller, chars, &copy), status::kOk);
    EXPECT_EQ(vmObjectElementType(vmRefToHeader(program.vm, copy)), jtype::kChar);
    EXPECT_EQ(rdU16(vmArrayElementPtr(program.vm, copy, 2 * 299)), 0x263Au);
}

TEST_F(VmControl, ModulesOfObjectsAndCallers) {
    const ObjectRef k = key();
    EXPECT_EQ(vmObjectModuleHandle(caller, k), module->codeRecordHandle);
    EXPECT_NE(module->codeRecordHandle, 0u);
    EXPECT_EQ(vmObjectModuleHandle(caller, 0), 0u);
    const ObjectRef classObject = key();  // word 0 stands for the class reference
    wrU32(vmMakeWritable(program.vm, classObject), vmMakeClassRef(module->moduleIndex, 1));
    EXPECT_EQ(vmClassObjectModuleHandle(caller, classObject), module->codeRecordHandle);
    wrU32(vmMakeWritable(program.vm, classObject), kNoClass);
    EXPECT_EQ(vmClassObjectModuleHandle(caller, classObject), 0u);
    EXPECT_EQ(vmCallerModuleHandle(caller, false, false), 0u);  // no frames
    EXPECT_EQ(vmCallerModuleName(caller, true, true), 0u);
}

TEST_F(VmControl, StartupTimesAreTheVmsTimeCounters) {
    VmProgram::host().ticks = 100;
    vmSaveTimeMark(program.vm, 0);
    VmProgram::host().ticks = 130;
    // 130 - 100 = 30 ticks since mark 0 are added to counter 2, the only one of the nine that
    // changes.
    vmAddElapsedTime(program.vm, 0, 2);
    const std::uint32_t* times = vmStartupTimes();
    ASSERT_NE(times, nullptr);
    const std::vector<std::uint32_t> counted(times, times + kTimeCounters);
    EXPECT_EQ(counted, (std::vector<std::uint32_t>{0, 0, 30, 0, 0, 0, 0, 0, 0}));
}

// The run first counts the ticks since the start-up's time point as link
// time, then runs the method.
TEST_F(VmControl, TheRunCountsTheTicksSinceTheTimePointAsLinkTime) {
    VmProgram::host().ticks = 100;
    vmSaveTimeMark(program.vm, kStartupTimeMark);
    VmProgram::host().ticks = 125;
    EXPECT_EQ(vmRun(caller, module->moduleIndex << 16 | program.method("Main.go")), 0u);
    EXPECT_EQ(vmStartupTimes()[kStartupLinkCounter], 25u);
}

TEST(VmControlWithoutAVm, ServicesAnswerNothing) {
    VmProgram program;
    // The program object lives on, but services that look the VM up as the current instance no
    // longer find it; they must answer null, 0 or a status instead of reading through it.
    vmForgetInstance();
    EXPECT_EQ(vmNativeMalloc(nullptr, 16), nullptr);
    EXPECT_EQ(vmTransientAlloc(16), nullptr);
    EXPECT_EQ(vmTransientBytes(), 0u);
    EXPECT_EQ(vmCollectAll(), 60u);
    EXPECT_EQ(vmMemoryStats(nullptr), nullptr);
    EXPECT_EQ(vmRun(nullptr, 0), 19u);
    EXPECT_EQ(vmStartThreadAt(1, 0x10000), nullptr);
    EXPECT_EQ(vmStartupTimes(), nullptr);
}

} // namespace
} // namespace tarnel::jvm
