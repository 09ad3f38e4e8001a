// The natives of monitors, threads, time and the calendar fields through the
// VM library's native table (NativeRowTest.h).
#include "jvm/natives/Calendar.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/Processes.h"
#include "jvm/core/VmServices.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/test/NativeRowTest.h"

namespace tarnel::jvm {
namespace {

// Checks the natives for monitors, threads, processes, time, calendar fields, printed text and
// status figures. Most tests call a row by name through the base fixture, where a long argument
// takes two cells: wait has three, the object and the time. DirectRows instead puts the cells on a
// thread's stack and calls the table's function itself, so a test can see the raw status and the
// wake time or flags a wait leaves in the thread. Processes creates processes through row 232 and
// chooses the calling one with callerProcess. Changes to shared state, such as the host pointer,
// are undone by the test.
const std::vector<test::NativeRowSpec> kSystemRows = {
    {"notify", 24, 1, "void"},       {"notifyAll", 25, 1, "void"},    {"wait", 26, 3, "void"},
    {"now", 56, 0, "long"},          {"current", 59, 0, "word"},      {"sleep", 61, 2, "void"},
    {"limit", 202, 0, "word"},       {"holds", 206, 1, "word"},       {"sequence", 229, 0, "word"},
    {"dateFields", 834, 3, "long"},  {"timeFields", 835, 2, "void"},  {"compute", 836, 1, "long"},
    {"createProcess", 232, 2, "word"}, {"kill", 235, 1, "void"},      {"processName", 236, 1, "word"},
    {"slotName", 225, 2, "word"},    {"slotIndex", 226, 2, "word"},   {"lastActivity", 281, 0, "word"},
    {"lastCollecting", 282, 0, "word"}, {"lastIdle", 283, 0, "word"}, {"lastNative", 284, 0, "word"},
    {"exit", 30, 0, "void"},         {"toReference", 185, 1, "word"},  {"print", 11, 1, "void"},
    {"contentHash", 223, 1, "word"}, {"link", 273, 1, "word"},        {"setLink", 274, 2, "void"},
};

// A calendar object: the engine's data words as int fields.
std::string calendarClass() {
    // Makes one int field for each word of the engine, named w0, w1 and so on, so that an instance
    // can be read and written as an array of words.
    std::string text = "class CalendarFields\n";
    for (int i = 0; i < calword::kWords; ++i) text += "  field w" + std::to_string(i) + " int\n";
    // The exceptions that tests look for by name are declared here too, directly under Throwable.
    return text + "end\nclass IllegalMonitorStateException extends Throwable package java.lang\nend\n"
                  "class InterruptedException extends Throwable package java.lang\nend\n"
                  "class SecurityException extends Throwable package java.lang\nend\n"
                  "class TooManyProcessesError extends Throwable package net.kov.vm\nend\n"
                  "class IllegalThreadStateException extends Throwable package java.lang\nend\n";
}

class SystemNatives : public test::NativeRowTest {
protected:
    SystemNatives() : NativeRowTest(kSystemRows, calendarClass()) {}
    // The object's fields as 32-bit words. The tests ask for the address anew at each use and do
    // not keep it across a call.
    std::uint32_t* words(ObjectRef o) { return reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, o)); }
    // Appends a long as two cells. withDouble takes the 64-bit pattern as it is, so the same
    // helper serves for both types and decides the order of the halves.
    static std::vector<std::uint32_t> withLong(std::vector<std::uint32_t> cells, std::int64_t v) {
        return withDouble(std::move(cells), static_cast<std::uint64_t>(v));
    }
};

TEST_F(SystemNatives, CalendarRowsRunTheEngineOnTheObject) {
    const ObjectRef c = vmNewInstance(t, cls("CalendarFields"));
    ASSERT_NE(c, 0u);
    // One millisecond before the cutover is the last of its day, and the row answers the time
    // within the day: 24 * 3600 * 1000 - 1 = 86399999. The date is 4 October 1582, the last Julian
    // one, a Thursday, which is 5 when Sunday is 1.
    EXPECT_EQ(call("dateFields", withLong({c}, kCalCutoverMillis - 1)), 86399999u);
    EXPECT_EQ(words(c)[calword::kYear], 1582u);
    EXPECT_EQ(words(c)[calword::kDayOfMonth], 4u);
    EXPECT_EQ(words(c)[calword::kDayOfWeek], 5u);

    // 45296789 ms is 12 h (43200000), 34 min (2040000), 56 s (56000) and 789 ms.
    word("timeFields", {c, 45296789});
    EXPECT_EQ(words(c)[calword::kHourOfDay], 12u);
    EXPECT_EQ(words(c)[calword::kMillisecond], 789u);

    // Months count from 0, so month 13 of 2001 is February 2002. compute must carry the excess
    // into the year and write the corrected fields back; the time of day is still the one that
    // timeFields stored above.
    words(c)[calword::kMonth] = 13;
    words(c)[calword::kYear] = 2001;
    words(c)[calword::kDayOfMonth] = 1;
    EXPECT_EQ(call("compute", {c}), 45296789u);
    EXPECT_EQ(words(c)[calword::kYear], 2002u);
    EXPECT_EQ(words(c)[calword::kMonth], 1u);
    // The low word is unsigned, so it widens without sign extension and does not disturb the high
    // half.
    const std::int64_t time = words(c)[calword::kTimeLow] | (std::int64_t{words(c)[calword::kTimeHigh]} << 32);
    EXPECT_EQ(time, 1012566896789);  // 2002-02-01 12:34:56.789
}

TEST_F(SystemNatives, CalendarRowsRefuseWhatIsNoCalendar) {
    const ObjectRef small = vmNewInstance(t, cls("Bare"));
    // An int array is made of int words just like a calendar object, yet it must be refused:
    // having enough room is not sufficient.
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
    // The refused calls must not have written to the object before they checked it.
    EXPECT_EQ(words(small)[0], 0u);
}

// The thread owns no monitor here. A wait with a negative time still raises
// IllegalArgumentException, so the time is checked before the ownership.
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
    // Only the step of one between two calls is fixed; the starting number is not assumed.
    const std::uint32_t first = word("sequence", {});
    EXPECT_EQ(word("sequence", {}), first + 1);
    // Both sides read the clock, so they agree only while it does not move between the two reads.
    EXPECT_EQ(call("now", {}), vmUtcTime(t));
}

TEST_F(SystemNatives, PrintHandsTheBytesUpToTheZeroToTheOutput) {
    const ObjectRef text = array(jtype::kByte, 8);
    {
        // The inner block ends the window before the native is called. The eight bytes copied are
        // "hi", the zero and "there"; the literal's own final zero is left out.
        ArrayWindow w(t, text, true);
        const char bytes[] = "hi\0there";
        for (std::uint32_t i = 0; i < 8; ++i) w.set(i, static_cast<std::uint8_t>(bytes[i]));
    }
    p.host().output.clear();
    word("print", {text});
    // A partial line waits for the rest of it, or for the run's end.
    EXPECT_EQ(p.host().output, "");
    vmFlushProgramText(t->vm);
    EXPECT_EQ(p.host().output, "hi");
    EXPECT_EQ(raised("print", {0}), "NullPointerException");
}

// The program's text reaches the output a whole line at a time: pieces of
// a line are joined, each line end ends one output, a line too long for
// one output line goes out in pieces of 255 characters, and what is left
// goes out when the run ends.
TEST_F(SystemNatives, PrintHandsTheOutputWholeLines) {
    // The callback is a plain function pointer, so the lambda may not capture anything. A static
    // local can be used in it without a capture.
    static std::vector<std::string> outputs;
    // A copy of the host's table with one function replaced; the other calls still reach the real
    // host.
    HostInterface recording = *t->vm->host;
    recording.vmOutputPrint = [](const char* text) { outputs.emplace_back(text); };
    const HostInterface* saved = t->vm->host;
    t->vm->host = &recording;
    const auto bytes = [&](const std::string& s) {
        // The extra element stays 0 and marks where print stops.
        const ObjectRef a = array(jtype::kByte, static_cast<std::uint32_t>(s.size() + 1));
        ArrayWindow w(t, a, true);
        for (std::uint32_t i = 0; i < s.size(); ++i) w.set(i, static_cast<std::uint8_t>(s[i]));
        return a;
    };
    // 300 chars without a line end exceed one output line: 255 go out first, then the remaining 45
    // together with the line end.
    const std::string longLine(300, 'x');
    struct Case {
        std::vector<std::string> prints;
        std::vector<std::string> outputs;
    } cases[] = {
        {{"ab", "c\n"}, {"abc\n"}},
        {{"one\ntwo\nthr", "ee\n"}, {"one\n", "two\n", "three\n"}},
        {{"\n\n"}, {"\n", "\n"}},
        {{longLine + "\n"}, {std::string(255, 'x'), std::string(45, 'x') + "\n"}},
        {{"done\nleft"}, {"done\n", "left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prints.front());
        // The vector is static and would otherwise carry the previous case's lines into this one.
        outputs.clear();
        for (const std::string& text : c.prints) word("print", {bytes(text)});
        vmFlushProgramText(t->vm);
        EXPECT_EQ(outputs, c.outputs);
    }
    // The replacement table is a local of this test, so the pointer has to be put back before it
    // goes out of scope. An assertion that leaves the test early would skip this line, which is
    // why the checks above must be non-fatal ones.
    t->vm->host = saved;
}

// An instance of Bare is too small to have the link field, and an int array is refused though it
// has eight words. What setLink stores, link must give back.
TEST_F(SystemNatives, ObjectFieldRowsCheckTheObject) {
    const ObjectRef four = vmNewInstance(t, cls("PatternSet")), small = vmNewInstance(t, cls("Bare"));
    const ObjectRef value = vmNewInstance(t, cls("Bare"));
    word("setLink", {four, value});
    EXPECT_EQ(word("link", {four}), value);
    struct Case {
        const char* row;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"link", {small}, "IllegalArgumentException"},
        {"setLink", {small, value}, "IllegalArgumentException"},
        {"link", {array(jtype::kInt, 8)}, "IllegalArgumentException"},
        {"link", {0}, "NullPointerException"},
        {"contentHash", {0}, "NullPointerException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised(c.row, c.args), c.raised) << c.row;
    // The refused setLink left the small object's first word alone.
    EXPECT_EQ(words(small)[0], 0u);
}

// The array's bytes are folded as h * 31 + byte, each taken as unsigned, so 0xFF adds 255 and not
// -1. For 1, 255, 3 this gives 286 * 31 + 3 = 8869, and 8869 xor 3 is 8870. A missing array and an
// empty one both answer 0.
TEST_F(SystemNatives, ContentHashOfTheByteArrayInFieldOne) {
    const ObjectRef holder = vmNewInstance(t, cls("TextBuffer"));
    EXPECT_EQ(word("contentHash", {holder}), 0u);  // no array
    const ObjectRef bytes = array(jtype::kByte, 3);
    {
        ArrayWindow w(t, bytes, true);
        w.set(0, 1);
        w.set(1, 0xFF);
        w.set(2, 3);
    }
    words(holder)[1] = bytes;
    EXPECT_EQ(word("contentHash", {holder}), 3u ^ ((1u * 31 + 255) * 31 + 3));
    words(holder)[1] = array(jtype::kByte, 0);
    EXPECT_EQ(word("contentHash", {holder}), 0u);
}

// Rows called directly on the fixture's thread, which stands on the run queue.
class DirectRows : public SystemNatives {
protected:
    // The base set-up has to run first, because it provides the thread that is queued here.
    void SetUp() override {
        SystemNatives::SetUp();
        vmRunQueueAppend(p.vm, t);
    }
    VmStatus direct(std::uint32_t row, const std::vector<std::uint32_t>& cells) { return direct(t, row, cells); }
    // Lays the cells at the bottom of the thread's stack, points sp at them and calls the row's
    // function. The status comes back untranslated, and a result the native writes over its
    // arguments can be read with natArgs() afterwards. The cells overwrite what was on that part
    // of the stack and must fit in it.
    VmStatus direct(VmThread* on, std::uint32_t row, const std::vector<std::uint32_t>& cells) {
        std::copy(cells.begin(), cells.end(), on->stackBase);
        on->sp = on->stackBase;
        return natNativeTable()[row].function(on);
    }
    // A new thread with a stack, on the run queue.
    VmThread* runnable() {
        VmThread* w = vmCreateThread(p.vm, 0);
        // The size is in bytes: 16 slots of 4. Base, top and sp start together at the lowest slot,
        // and stackEnd is one past the last.
        std::uint32_t* slots = vmAllocStackBlock(w, 16 * 4);
        w->stackBase = w->stackTop = w->sp = slots;
        w->stackEnd = slots + 16;
        w->flags |= tflag::kAlive;
        vmRunQueueAppend(p.vm, w);
        return w;
    }
};

// The pending interrupt is used up by the first sleep, which returns at once and clears the flag.
// The second sleep finds no flag and really waits.
TEST_F(DirectRows, APendingInterruptEndsOneSleepAndTheNextSleeps) {
    t->flags |= tflag::kInterruptPending;
    EXPECT_EQ(direct(61, withLong({}, 5)), status::kInterrupted);
    EXPECT_EQ(t->flags & tflag::kInterruptPending, 0u);
    const std::uint32_t now = p.host().ticks;
    EXPECT_EQ(direct(61, withLong({}, 10)), status::kMonitorWait);
    EXPECT_EQ(t->wakeTime, now + 10);  // 1000 ticks per second
}

// A tick count past 32 bits sleeps as long as the clock allows, not 0 ticks.
TEST_F(DirectRows, AnEndlessSleepIsNotASleepOfNothing) {
    EXPECT_EQ(direct(61, withLong({}, 0x7FFFFFFFFFFFFFFF)), status::kMonitorWait);
    // The wake time itself is capped at the largest tick value, so the sum with the current tick
    // cannot wrap round to a time already past.
    EXPECT_EQ(t->wakeTime, 0xFFFFFFFFu);
}

// Row 65 finds the thread through its key object. The sleeper loses its sleeping flag at once
// instead of waiting out the 60000 ms, and keeps a mark that it was interrupted; either of two
// flags will do. An object that is no thread's key is an illegal thread state.
TEST_F(DirectRows, InterruptingASleeperWakesItAtOnce) {
    VmThread* sleeper = runnable();
    sleeper->key = vmNewInstance(t, cls("ClassObject"));
    ASSERT_EQ(direct(sleeper, 61, withLong({}, 60000)), status::kMonitorWait);
    ASSERT_NE(sleeper->flags & tflag::kSleeping, 0u);
    EXPECT_EQ(direct(65, {sleeper->key}), status::kOk);
    EXPECT_EQ(sleeper->flags & tflag::kSleeping, 0u);
    EXPECT_NE(sleeper->flags & (tflag::kInterruptedWaiting | tflag::kInterruptPending), 0u);
    EXPECT_EQ(direct(65, {vmNewInstance(t, cls("Bare"))}), status::kIllegalThreadState);
}

// Row 203 overwrites its own argument cell with 1 before it waits, so an ordinary wake-up answers
// true. Row 204 finds the waiter by its key and changes that cell to 0. An unknown key gives a
// null pointer status here, unlike row 65.
TEST_F(DirectRows, AnEventWaitIsCancelledByAnotherThreadWithFalse) {
    VmThread* waiter = runnable();
    waiter->key = vmNewInstance(t, cls("ClassObject"));
    const ObjectRef event = vmNewInstance(t, cls("Bare"));
    ASSERT_EQ(direct(waiter, 203, {event}), status::kMonitorWait);
    EXPECT_EQ(natArgs(waiter)[0], 1u);  // true until something else is said
    EXPECT_EQ(waiter->eventArgument, event);
    EXPECT_EQ(direct(204, {waiter->key}), status::kOk);
    EXPECT_EQ(natArgs(waiter)[0], 0u);
    EXPECT_FALSE(vmCancelEventWait(waiter));  // no longer waiting
    EXPECT_EQ(direct(204, {vmNewInstance(t, cls("Bare"))}), status::kNullPointer);
    EXPECT_EQ(direct(203, {0}), status::kNullPointer);
}

// At 100 ticks a second a tick lasts 10 ms. One millisecond would come to 0 ticks and is raised to
// 1, 20 ms are 2 ticks, and 0 ms means a wait without a time limit, whose wake time stays 0.
TEST_F(DirectRows, WaitsOfZeroAndOfOneMillisecond) {
    p.vm->ticksPerSecond = 100;
    struct Case {
        std::int64_t ms;
        bool timed;
        std::uint32_t ticks;
    } cases[] = {{0, false, 0}, {1, true, 1}, {20, true, 2}};
    for (const Case& c : cases) {
        VmThread* w = runnable();
        const ObjectRef o = vmNewInstance(t, cls("Bare"));
        // Row 26 wants the monitor owned by the waiting thread. Each case uses a new thread and a
        // new object, so no earlier wait is in the way.
        ASSERT_EQ(vmThreadEnterMonitor(w, o), status::kOk);
        const std::uint32_t now = p.host().ticks;
        EXPECT_EQ(direct(w, 26, withLong({o}, c.ms)), status::kMonitorWait) << c.ms;
        EXPECT_EQ(w->waitingOn, o) << c.ms;
        if (c.timed) {
            EXPECT_EQ(w->wakeTime, now + c.ticks) << c.ms;
        } else {
            EXPECT_EQ(w->wakeTime, 0u);
        }
    }
}

class Processes : public SystemNatives {
protected:
    // A new process made by row 232; its index.
    std::int32_t newProcess() {
        // The row answers only success or failure, not an index, so the new entry is found by its
        // process object. The search starts at 1 because entry 0 is the system process. A result
        // of -1 means that no process was made or found.
        const ObjectRef process = vmNewInstance(t, cls("ClassObject")), key = vmNewInstance(t, cls("ClassObject"));
        if (word("createProcess", {process, key}) != 1) return -1;
        for (std::uint32_t i = 1; i < kMaxProcesses; ++i)
            if (vmProcessEntry(p.vm, i)->processObject == process) return static_cast<std::int32_t>(i);
        return -1;
    }
    // kill takes a process id, while the helpers here work with table indexes; this converts one
    // to the other.
    std::uint32_t idOf(std::int32_t index) {
        return static_cast<std::uint32_t>(vmProcessEntry(p.vm, static_cast<std::uint32_t>(index))->processId);
    }
    bool inUse(std::int32_t index) { return vmProcessInUse(vmProcessEntry(p.vm, static_cast<std::uint32_t>(index))); }
};

TEST_F(Processes, AnotherProcessIsEndedOnlyByTheSystemProcessOrASignedCaller) {
    const std::int32_t target = newProcess(), caller = newProcess();
    ASSERT_GT(target, 0);
    ASSERT_GT(caller, 0);
    EXPECT_EQ(raised("kill", {0x7FFF}), "IllegalArgumentException");

    // From here on the rows are called as this ordinary process, without the signature: the
    // request is refused and the target lives on.
    callerProcess = static_cast<std::uint32_t>(caller);
    p.host().referenceAllowed = false;
    EXPECT_EQ(raised("kill", {idOf(target)}), "SecurityException");
    EXPECT_TRUE(inUse(target));

    p.host().referenceAllowed = true;  // the caller's module carries the general signature
    EXPECT_EQ(raised("kill", {idOf(target)}), "");
    EXPECT_FALSE(inUse(target));

    // The first target has ended, so the system process needs a fresh one. It may end it even
    // though the signature check says no.
    const std::int32_t next = newProcess();
    callerProcess = 0;  // the system process
    p.host().referenceAllowed = false;
    EXPECT_EQ(raised("kill", {idOf(next)}), "");
    EXPECT_FALSE(inUse(next));
}

TEST_F(Processes, IntToReferenceIsForSignedCallersOnly) {
    p.host().referenceAllowed = false;
    EXPECT_EQ(raised("toReference", {0x4000}), "SecurityException");
    p.host().referenceAllowed = true;
    // The number comes back unchanged as a reference.
    EXPECT_EQ(word("toReference", {0x4000}), 0x4000u);
}

TEST_F(Processes, AProcessWhoseModuleForbidsItMayNotEndItself) {
    // Sets the bit of value 2 in the 16-bit word at offset 42 of module 1's record, keeping the
    // other bits, and then ties process 0 to that module. The record is changed in place, hence
    // the const_cast.
    auto* record = const_cast<std::uint8_t*>(vmModuleRecordBytes(vmModuleTableGet(p.vm, 1)));
    wrU16(record + 42, rdU16(record + 42) | 2);
    vmProcessEntry(p.vm, 0)->moduleIndex = 1;
    const std::uint32_t threads = vmProcessLiveThreads(p.vm, 0);
    EXPECT_EQ(raised("exit", {}), "SecurityException");
    // An unchanged count of live threads shows that the refusal comes before any thread of the
    // process is ended.
    EXPECT_EQ(vmProcessLiveThreads(p.vm, 0), threads);
}

TEST_F(Processes, TheFortyEighthProcessIsTooMany) {
    // Entry 0 is taken already, so filling the entries from 1 up leaves no free one.
    for (std::uint32_t i = 1; i < kMaxProcesses; ++i) ASSERT_GT(newProcess(), 0) << i;
    const ObjectRef process = vmNewInstance(t, cls("ClassObject")), key = vmNewInstance(t, cls("ClassObject"));
    EXPECT_EQ(raised("createProcess", {process, key}), "TooManyProcessesError");
    // The table is still full here, so the null check must come before the search for a free
    // entry.
    EXPECT_EQ(raised("createProcess", {0, key}), "NullPointerException");
}

// Only slot 0 of module 1 is found. Values such as 0xFFFFFFFF test that a negative index or slot
// is refused and not used to address a table. A failed lookup answers 0 in both rows, without an
// exception.
TEST_F(SystemNatives, ModuleSlotRowsCheckTheirRanges) {
    struct Case {
        std::uint32_t index, slot;
        bool found;
    } cases[] = {{1, 0, true}, {513, 0, false}, {1, 255, false}, {0xFFFFFFFF, 0, false}, {1, 0xFFFFFFFF, false},
                 {1, 200, false}, {400, 0, false}};
    for (const Case& c : cases) {
        const ObjectRef name = word("slotName", {c.index, c.slot});
        EXPECT_EQ(name != 0, c.found) << c.index << " " << c.slot;
        EXPECT_EQ(word("slotIndex", {c.index, c.slot}), c.found ? 1u : 0u) << c.index << " " << c.slot;
        if (name) {
            EXPECT_EQ(text(name), vmModuleDisplayName(vmModuleTableGet(p.vm, 1)));
        }
    }
}

TEST_F(SystemNatives, SnapshotRowsAnswerThePreviousRun) {
    EXPECT_EQ(word("lastActivity", {}), vmStatusSnapshotActivity());
    EXPECT_EQ(word("lastCollecting", {}), vmStatusSnapshotCollecting() ? 1u : 0u);
    EXPECT_EQ(word("lastIdle", {}), vmStatusSnapshotIdle() ? 1u : 0u);
    // The status block is shared, so its row number is saved here and put back at the end. Row -1
    // stands for no native and reads "NONE"; row 61 is the sleep row that kSystemRows lists too.
    const std::int32_t saved = vmStatusBlock().snapshotNativeRow;
    const std::pair<std::int32_t, const char*> natives[] = {{-1, "NONE"}, {61, "java.lang.Thread.sleep"}};
    for (const auto& [row, name] : natives) {
        vmStatusBlock().snapshotNativeRow = row;
        EXPECT_EQ(text(word("lastNative", {})), name);
    }
    vmStatusBlock().snapshotNativeRow = saved;
}


// Row 126 dumps the threads: the monitor the caller owns and the deadlock
// figure (0, none) go to the trace output.
TEST_F(DirectRows, DumpThreadsTracesTheOwnedMonitorsAndNoDeadlock) {
    const ObjectRef o = array(jtype::kByte, 4);
    ASSERT_EQ(vmThreadEnterMonitor(t, o), status::kOk);
    // Clears what was written so far, so that the text searched below comes from the dump alone.
    // Only two fragments are looked for, and other trace lines may stand around them.
    p.host().output.clear();
    EXPECT_EQ(direct(126, {}), status::kOk);
    const std::string out = p.host().output;
    EXPECT_NE(out.find("VM:THMNx=" + std::to_string(t->index) + ",r="), std::string::npos) << out;
    EXPECT_NE(out.find("VM:THDLv=0\n"), std::string::npos) << out;
}

} // namespace
} // namespace tarnel::jvm
