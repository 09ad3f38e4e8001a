// Thread dumps, logged stacks, the deadlock test and the thread-record check.
#include "jvm/core/ThreadDiagnostics.h"
#include "jvm/core/Exceptions.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// One captured trace record. The byte at index 2 counts the positions, each four bytes long, and
// the label follows them.
struct LoggedTrace {
    std::vector<std::uint8_t> bytes;
    std::uint8_t level;
    // The text behind the positions.
    std::string label() const {
        // Three positions put the label at 4 + 12 = 16. A record that ends there has no label and
        // gives an empty string; otherwise the text is read up to its terminating zero.
        const std::size_t at = 4 + 4u * bytes[2];
        return at < bytes.size() ? std::string(reinterpret_cast<const char*>(&bytes[at])) : std::string();
    }
};
// Global because the writers below capture nothing; SetUp empties it so that tests do not see each
// other's traces.
std::vector<LoggedTrace> gTraces;

const VmEventLogWriters kCapture = {
    [](VmInstance*, const char*) {},
    [](VmInstance*, const std::uint8_t* bytes, std::uint32_t length, std::uint8_t level) {
        // Copies the bytes, so the record does not depend on the writer's buffer after the call.
        gTraces.push_back({std::vector<std::uint8_t>(bytes, bytes + length), level});
    },
};

const char* kDumpsProgram = R"(module dumps
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Error extends Throwable
end
class Dump extends Throwable
end
class Plain extends Throwable
end
class T
  method throwDump static stack 2
    new_object %Dump
    throw
  end
  method throwPlain static stack 2
    new_object %Plain
    throw
  end
end
)";

// Captures logged traces and loads a program with one exception class that triggers a thread dump
// and one that does not. The event log writers are global, so TearDown must take them out again.
class ThreadDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        gTraces.clear();
        vmSetEventLogWriters(&kCapture);
        p.load(kDumpsProgram);
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kError, cls("Error"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kDumpException, cls("Dump"));
        vmSetStatusClass(p.vm, status::kError, cls("Error"));
        // The process id and the module name form the "dumps(7)" that starts the expected labels.
        p.vm->processTable[0].processId = 7;
        p.vm->processTable[0].moduleIndex = 1;
    }
    void TearDown() override { vmSetEventLogWriters(nullptr); }
    // A name's position in the assembled list is its class index. An unknown name is not reported;
    // it gives an index one past the last class.
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    }
    // A started thread: alive and on the run queue.
    VmThread* runnableThread() {
        VmThread* t = vmCreateThread(p.vm, 0);
        vmThreadSetFlags(t, tflag::kAlive, true);
        vmRunQueueAppend(p.vm, t);
        return t;
    }
    // A new object kept from collection (the stress mode collects at every allocation).
    ObjectRef object() {
        const ObjectRef o = vmAllocObject(nullptr, p.vm, cls("Object"), false);
        vmPreventGC(p.vm, o);
        return o;
    }
    // Leaves out traces at other levels: a thrown exception logs its own at level 1, while thread
    // dumps and vmLogStack use level 0.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const LoggedTrace& e : gTraces)
            if (e.level == 0) out.push_back(e.label());
        return out;
    }
    // Lower-case digits without a prefix, as the references appear in the dump.
    static std::string hex(ObjectRef r) {
        char s[16];
        std::snprintf(s, sizeof s, "%x", r);
        return s;
    }
    std::string output() const { return VmProgram::host().output; }
    VmProgram p;
};

TEST_F(ThreadDiagnostics, DumpLabelsEachThreadAndFindsTheOwnerOnADeadlockCycle) {
    VmThread* a = runnableThread();
    VmThread* b = runnableThread();
    const ObjectRef x = object(), y = object();
    ASSERT_EQ(vmThreadEnterMonitor(a, x), status::kOk);
    ASSERT_EQ(vmThreadEnterMonitor(b, y), status::kOk);
    // Each thread now holds one monitor and wants the other's. The calls return a status other
    // than kOk instead of stopping the test, so both halves of the cycle can be built from here.
    EXPECT_NE(vmThreadEnterMonitor(a, y), status::kOk);  // blocks
    EXPECT_NE(vmThreadEnterMonitor(b, x), status::kOk);  // blocks: a cycle
    EXPECT_TRUE(vmThreadIsDeadlocked(a));
    EXPECT_TRUE(vmThreadIsDeadlocked(b));
    VmProgram::host().output.clear();
    vmDumpThreads(p.vm);
    // A label holds module and process id, thread index, a state digit and the object concerned.
    // The digit is 4 for a thread blocked on entering a monitor and 2, in the next test, for one
    // waiting on it.
    const std::vector<std::string> expected = {
        "dumps(7) " + std::to_string(a->index) + " 4 " + hex(y),
        "dumps(7) " + std::to_string(b->index) + " 4 " + hex(x),
    };
    const std::vector<std::string> dumped = labels();
    for (const std::string& label : expected)
        EXPECT_NE(std::find(dumped.begin(), dumped.end(), label), dumped.end()) << label;
    // These lines name the monitor a thread holds, whereas the labels name the one it wants, so x
    // and y are swapped.
    EXPECT_NE(output().find("VM:THMNx=" + std::to_string(a->index) + ",r=" + hex(x)), std::string::npos) << output();
    EXPECT_NE(output().find("VM:THMNx=" + std::to_string(b->index) + ",r=" + hex(y)), std::string::npos);
    // Both threads are on the cycle, so naming either one is accepted.
    const bool either = output().find("VM:THDLv=" + std::to_string(a->index) + "\n") != std::string::npos ||
                        output().find("VM:THDLv=" + std::to_string(b->index) + "\n") != std::string::npos;
    EXPECT_TRUE(either) << output();
}

// a holds x and waits on z; b holds z and wants x. Without a time-out the
// wait closes the cycle and b, the owner of z, is on it; with one it breaks
// the chain.
TEST_F(ThreadDiagnostics, AWaitWithATimeoutBreaksTheWaitChain) {
    // 0 ticks means a wait without a time-out.
    for (const std::uint32_t ticks : {0u, 50u}) {
        SCOPED_TRACE(ticks);
        VmThread* a = runnableThread();
        VmThread* b = runnableThread();
        const ObjectRef x = object(), z = object();
        ASSERT_EQ(vmThreadEnterMonitor(a, x), status::kOk);
        ASSERT_EQ(vmThreadEnterMonitor(a, z), status::kOk);
        // Waiting gives up z but not x. That is why b can enter z next and then blocks on x, which
        // a still holds.
        ASSERT_EQ(vmThreadWait(a, z, ticks), status::kMonitorWait);
        ASSERT_EQ(vmThreadEnterMonitor(b, z), status::kOk);
        EXPECT_NE(vmThreadEnterMonitor(b, x), status::kOk);
        // A wait that ends by itself lets a run again and release x, so only the endless wait
        // makes b deadlocked.
        EXPECT_EQ(vmThreadIsDeadlocked(b), ticks == 0);
        VmProgram::host().output.clear();
        gTraces.clear();
        vmDumpThreads(p.vm);
        const std::vector<std::string> dumped = labels();
        EXPECT_NE(std::find(dumped.begin(), dumped.end(), "dumps(7) " + std::to_string(a->index) + " 2 " + hex(z)),
                  dumped.end());
        // The line gives the owner found on a cycle, or 0 when there is none.
        const std::string thdl = "VM:THDLv=" + std::to_string(ticks == 0 ? b->index : 0) + "\n";
        EXPECT_NE(output().find(thdl), std::string::npos) << output();
        // Removes this round's threads, since a cycle left over from the first round would show up
        // in the second dump, which expects none.
        vmKillThread(p.vm, b);
        vmKillThread(p.vm, a);
    }
}

TEST_F(ThreadDiagnostics, LoggedStackCarriesItsLabelAtLevelZero) {
    VmThread* t = runnableThread();
    vmLogStack(t, "VM:LCTL");
    ASSERT_EQ(gTraces.size(), 1u);
    EXPECT_EQ(gTraces[0].level, 0);
    EXPECT_EQ(gTraces[0].label(), "VM:LCTL");
}

TEST_F(ThreadDiagnostics, ThrowingTheDumpExceptionClassDumpsAllThreads) {
    runnableThread();
    // The control case: an ordinary exception logs its own trace and no dump, so the traces after
    // throwDump must come from the exception's class.
    p.call("T.throwPlain", {}, nullptr);
    ASSERT_EQ(gTraces.size(), 1u);  // the trace alone
    EXPECT_EQ(gTraces[0].level, 1);
    gTraces.clear();
    p.call("T.throwDump", {}, nullptr);
    ASSERT_FALSE(gTraces.empty());
    // The exception's own trace comes first; the dump's level 0 traces follow it.
    EXPECT_EQ(gTraces[0].level, 1);
    EXPECT_GE(labels().size(), 2u);  // the idle thread and the thrower
    EXPECT_NE(output().find("VM:THDLv=0"), std::string::npos);
}

// Each case starts from a valid record and breaks one thing, so a refusal can only come from that
// change; the intact case proves that the starting record passes.
TEST_F(ThreadDiagnostics, ThreadRecordCheckRefusesEachBrokenField) {
    struct Case {
        const char* name;
        std::function<void(VmThread*)> corrupt;
        bool expected;
    };
    // Several values sit right at a limit: priorities 0 and 11 are refused, and so is a budget of
    // 101 although 100 passes. The word just below stackBase holds the index of the owning thread,
    // so index + 1 makes the block look like another thread's.
    const std::vector<Case> cases = {
        {"intact", [](VmThread*) {}, true},
        {"priority 0", [](VmThread* t) { t->priority = 0; }, false},
        {"priority 11", [](VmThread* t) { t->priority = 11; }, false},
        {"budget above 100", [](VmThread* t) { t->budget = 101; }, false},
        {"process index 48", [](VmThread* t) { t->processIndex = 48; }, false},
        {"link beyond the table", [](VmThread* t) { t->queueNext = 128; }, false},
        {"flags out of range", [](VmThread* t) { t->flags = 0x2000; }, false},
        {"block of another thread", [](VmThread* t) { wrU32(reinterpret_cast<std::uint8_t*>(t->stackBase) - 4, t->index + 1); }, false},
        {"stackTop at stackEnd", [](VmThread* t) { t->stackTop = t->stackEnd; }, false},
    };
    for (const Case& k : cases) {
        VmThread* t = vmCreateThread(p.vm, 0);
        // The size is in bytes: 256 bytes make 64 slots. The stack starts empty, with stackTop at
        // stackBase and stackEnd one past the last slot.
        std::uint32_t* slots = vmAllocStackBlock(t, 64 * 4);
        t->stackBase = t->stackTop = slots;
        t->stackEnd = slots + 64;
        vmThreadSetPriority(t, 5);
        t->budget = 100;
        // Runs last, as the assignments above would overwrite a field broken earlier.
        k.corrupt(t);
        EXPECT_EQ(vmCheckThreadRecord(t, p.vm), k.expected) << k.name;
    }
}

} // namespace
} // namespace tarnel::jvm::test
