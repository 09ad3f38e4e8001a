// Exceptions, monitors and class initialisation run on assembled programs:
// handlers in calling frames, uncaught exceptions with their traces,
// synchronized code, wait and notify, deadlock, and static initialisers.
#include "jvm/core/ClassInit.h"
#include "jvm/core/Exceptions.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// The core library's roles as a small class hierarchy, and the natives.
const std::string kLibrary = R"(
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Error extends Throwable
end
class NoClassDef extends Error
end
class Exception extends Throwable
end
class Arith extends Exception
end
class NullPointer extends Exception
end
class IllegalMonitor extends Exception
end
class Mine extends Exception
end
)" + kClassObjectClass + R"(
class N
  method print static sig int native
    native_void 1 !print_int
  end
  method yield static native
    native_void 0 !yield
  end
  method wait static sig ref int native
    native_void 2 !wait
  end
  method notify static sig ref native
    native_void 1 !notify
  end
  method throwStatus static sig int native
    native_void 1 !throw_status
  end
end
)";

// Holds one virtual machine per test, with the small class library registered in the roles the
// machine needs for throwing. Methods go through either run(), which interprets one thread
// directly, or p.start and p.run, which use the real run loop and are needed as soon as two
// threads have to take turns.
class ExceptionProgram : public ::testing::Test {
protected:
    // The text is appended to the library inside one module named prog, so it may be empty when a
    // test needs just the library. This has to be the first module loaded: cls() and run() both
    // assume module number 1.
    void load(const std::string& classes) {
        p.load("module prog\n" + kLibrary + classes);
        // Registration comes after p.load because cls() looks names up in the assembled module.
        // Without it the machine has no class to build an exception from.
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kError, cls("Error"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, cls("ClassObject"));
        // From here on a failing instruction raises an object: an int_div by zero gives
        // kArithmetic, which becomes an Arith that a handler can catch. A status left out of this
        // list has no such class.
        vmSetStatusClass(p.vm, status::kArithmetic, cls("Arith"));
        vmSetStatusClass(p.vm, status::kNullPointer, cls("NullPointer"));
        vmSetStatusClass(p.vm, status::kIllegalMonitorState, cls("IllegalMonitor"));
        vmSetStatusClass(p.vm, status::kError, cls("Error"));
        vmSetStatusClass(p.vm, status::kNoClassDefFound, cls("NoClassDef"));
    }
    // Builds a reference from the position of the name in the module's class list. The name must
    // be in that list: for an absent one the search gives end(), and the index becomes the number
    // of classes, which belongs to none of them.
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    }
    // A thread record on the run ring, for the monitor operations.
    VmThread* runnableThread() {
        // A fresh record is not on the ring by itself. It has no stack or frame here, so it serves
        // as an identity for direct monitor calls, not for interpreting code. The caller kills it.
        VmThread* t = vmCreateThread(p.vm, 0);
        vmRunQueueAppend(p.vm, t);
        return t;
    }
    // The low byte of a class reference is the index into the class list, so this reads correctly
    // for classes of module prog; at() throws if the index lies outside the list.
    std::string className(ObjectRef o) const {
        const ClassRef c = vmClassOf(p.vm, o);
        return p.assembled().classNames.at(c & 0xFF);
    }
    // Reads back what N.print wrote, in output order. Each call scans the host's text from its
    // start, so values printed by earlier runs of the same test come first in the list.
    std::vector<int> printed() const {
        std::vector<int> values;
        const std::string& out = VmProgram::host().output;
        // The search resumes one character behind the last hit. The text "value=" has six
        // characters, so the number starts at offset 6, and stoi stops at the first character that
        // isn't part of it.
        for (std::size_t at = out.find("value="); at != std::string::npos; at = out.find("value=", at + 1))
            values.push_back(std::stoi(out.substr(at + 6)));
        return values;
    }
    // Runs a static method on a thread of its own; answers the last status,
    // the result word and the thread's pending exception.
    VmStatus run(const std::string& method, std::int32_t* result = nullptr, ObjectRef* pending = nullptr) {
        // The thread is set up by hand and is not put on the run ring. The stack size is given in
        // bytes, four per slot, and base and top start equal because the stack is empty.
        VmThread* t = vmCreateThread(p.vm, 0);
        std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
        t->stackBase = t->stackTop = slots;
        t->stackEnd = slots + kFirstStackSlots;
        // The module is set before the bottom frame is pushed; the method looked up by p.method
        // belongs to this module 1.
        t->module = vmModuleTableGet(p.vm, 1);
        vmPushBottomFrame(t, p.method(method));
        // The index is kept because the thread is looked up again by it before every slice and
        // once more at the end, instead of relying on the pointer from before the interpreter ran.
        const std::uint32_t index = t->index;
        VmStatus s;
        // A used-up budget just means the method has more to do, so it is resumed. Other statuses
        // end the loop, which is why a method that must wait for a second thread can't be driven
        // from here.
        do s = vmInterpret(vmThreadByIndex(p.vm, index));
        while (s == status::kBudgetUsed);
        t = vmThreadByIndex(p.vm, index);
        // Both answers are read before the thread is killed, since they live in its record and
        // stack. A method's result word lies in the first stack slot; for a method returning
        // nothing the slot has no meaning.
        if (result) *result = static_cast<std::int32_t>(t->stackBase[0]);
        if (pending) *pending = t->pendingException;
        vmKillThread(p.vm, t);
        return s;
    }
    VmProgram p;
};

// Three ways for a throw to look for its handler: two frames up, in the same frame from a failed
// instruction, and past a handler for an unrelated class. In T.run the middle method has no
// handler, so its frame is dropped and the search goes on at the call in run.
TEST_F(ExceptionProgram, ThrowIsCaughtByAHandlerInACallingFrame) {
    load(R"(
class T
  method thrower static stack 2
    new_object %Mine
    throw
  end
  method middle static stack 2
    invoke_static 0 @T.thrower
    return_void
  end
  method run static stack 3
  from:
    invoke_static 0 @T.middle
  to:
    push_byte 1
    return_word
  handler:
    instance_of %Mine
    push_byte 6
    int_add
    return_word
    catch from to handler Mine
  end
  method divide static stack 3
  from:
    push_byte 1
    push_zero
    int_div
    return_word
  to:
  handler:
    pop
    push_byte 9
    return_word
    catch from to handler Arith
  end
  method wrongCatch static stack 3
  from:
    invoke_static 0 @T.thrower
  to:
    push_byte 1
    return_word
  handler:
    push_byte 2
    return_word
    catch from to handler Arith
  end
end
)");
    std::int32_t got = 0;
    ASSERT_EQ(run("T.run", &got), status::kThreadFinished);
    // instance_of gives 1 for the Mine object and 6 is added, so 7 also proves the class of what
    // was caught. Without the throw the method would return 1.
    EXPECT_EQ(got, 7);  // the handler got the Mine object on its stack
    ASSERT_EQ(run("T.divide", &got), status::kThreadFinished);
    EXPECT_EQ(got, 9);  // a status becomes its exception and is caught in the same frame
    ObjectRef pending = 0;
    // The call lies in the covered range, but Mine doesn't extend Arith, so the handler is passed
    // over and the exception stays pending on the thread.
    ASSERT_EQ(run("T.wrongCatch", &got, &pending), kRunUncaught);
    EXPECT_EQ(className(pending), "Mine");
}

// Words on the stack when an exception is thrown: the catching frame's own
// are dropped for the exception object, those of the frames below it stay.
TEST_F(ExceptionProgram, WordsBelowTheCatchingFrameOutliveAThrowWithWordsOnTheStack) {
    // The words at risk are the two 1000s, one held by zero or three and one by caught, while
    // catcher and divider hold 5 and 6 or 7 and 8 of their own when the throw comes. One throw
    // arrives from a called frame, the other from an instruction in the catching frame itself.
    load(R"(
class T
  method throwOnZero static sig int stack 3
    load_word_0
    if_nonzero fine
    new_object %Mine
    throw
  fine:
    load_word_0
    return_word
  end
  method catcher static sig int stack 5     ; try { 5 + 6 + throwOnZero(a) } catch (Mine) { 20 }
  from:
    push_byte 5
    push_byte 6
    load_word_0
    invoke_static 0 @T.throwOnZero
    int_add
    int_add
    return_word
  to:
  handler:
    pop
    push_byte 20
    return_word
    catch from to handler Mine
  end
  method divider static sig int stack 5     ; try { 7 + 8 + 60 / a } catch (Arith) { 30 }
  from:
    push_byte 7
    push_byte 8
    push_byte 60
    load_word_0
    int_div
    int_add
    int_add
    return_word
  to:
  handler:
    pop
    push_byte 30
    return_word
    catch from to handler Arith
  end
  method caught static sig int stack 4      ; 1000 + catcher(a) + divider(a)
    push_short 1000
    load_word_0
    invoke_static 0 @T.catcher
    load_word_0
    invoke_static 0 @T.divider
    int_add
    int_add
    return_word
  end
  method zero static stack 2
    push_short 1000
    push_zero
    invoke_static 0 @T.caught
    int_add
    return_word
  end
  method three static stack 2
    push_short 1000
    push_byte 3
    invoke_static 0 @T.caught
    int_add
    return_word
  end
end
)");
    std::int32_t got = 0;
    ASSERT_EQ(run("T.zero", &got), status::kThreadFinished);
    // With 0 both handlers run: caught gives 1000 + 20 + 30 = 1050 and zero adds its own 1000,
    // making 2050. Cutting the stack too far back would lose one of the 1000s.
    EXPECT_EQ(got, 1000 + 1000 + 20 + 30);
    ASSERT_EQ(run("T.three", &got), status::kThreadFinished);
    // With 3 nothing is thrown: 5 + 6 + 3 = 14 and 7 + 8 + 60 / 3 = 35, so the sum is 2049. This
    // shows that the same code adds up correctly when no handler is entered.
    EXPECT_EQ(got, 1000 + 1000 + (5 + 6 + 3) + (7 + 8 + 20));
}

// deep calls itself until its argument is 0 and throws there, so the argument chooses the depth of
// the trace: n gives n + 1 frames of deep above the starting method.
TEST_F(ExceptionProgram, UncaughtExceptionEndsTheThreadWithItsTrace) {
    load(R"(
class T
  method deep static sig int stack 4
    load_word_0
    if_zero bottom
    load_word_0
    push_one
    int_sub
    invoke_static 0 @T.deep
    return_word
  bottom:
    new_object %Mine
    throw
  end
  method three static stack 2
    push_byte 2
    invoke_static 0 @T.deep
    return_word
  end
  method many static stack 2
    push_short 199
    invoke_static 0 @T.deep
    return_word
  end
end
)");
    ObjectRef exc = 0;
    ASSERT_EQ(run("T.three", nullptr, &exc), kRunUncaught);
    ASSERT_NE(exc, 0u);
    EXPECT_EQ(className(exc), "Mine");
    // An exception that no frame catches is reported to the host once, by class name.
    ASSERT_EQ(VmProgram::host().uncaught, std::vector<std::string>{"Mine"});
    // Trace: class module and index, current position plus one per frame above the bottom.
    const ObjectRef trace = rdU32(vmRefToAddress(p.vm, exc) + 4);
    // The trace was read at offset 4 of the exception because Throwable declares message first and
    // trace second, each a four-byte reference, and Object adds no fields before them.
    ASSERT_NE(trace, 0u);
    const std::uint8_t* bytes = vmRefToAddress(p.vm, trace);
    EXPECT_EQ(rdU16(bytes), 1u);
    EXPECT_EQ(bytes[2], 4u);  // deep(0), deep(1), deep(2) called from three
    EXPECT_EQ(bytes[3], cls("Mine") & 0xFF);
    // Four bytes per entry and five bytes besides: 4 * 4 + 5 = 21 for this trace.
    EXPECT_EQ(vmRefArrayLength(p.vm, trace), 4u * 4u + 5u);
    const std::uint32_t throwAt = (bytes[6] << 8) | bytes[7];
    // The first entry's position, high byte first, is that of the throw itself. It must lie behind
    // the start of deep and before three, the method that follows it in the module.
    EXPECT_GT(throwAt, p.method("T.deep"));
    EXPECT_LT(throwAt, p.method("T.three"));
    // Deep stacks keep 128 entries: the middle is left out.
    ASSERT_EQ(run("T.many", nullptr, &exc), kRunUncaught);
    const ObjectRef deepTrace = rdU32(vmRefToAddress(p.vm, exc) + 4);
    // Argument 199 gives 200 frames of deep plus many, 201 positions in all, so the limit is
    // really exceeded. The count byte and the length both follow the shortened trace, not the real
    // depth.
    EXPECT_EQ(vmRefToAddress(p.vm, deepTrace)[2], kMaxTraceEntries);
    EXPECT_EQ(vmRefArrayLength(p.vm, deepTrace), 4u * kMaxTraceEntries + 5u);
}

// first also stores its object in a static field, so a reference to it remains after the thread
// that threw it has been killed and the trace can still be examined. The throw inside rethrow's
// handler lies outside from..to, so the handler doesn't catch its own rethrow.
TEST_F(ExceptionProgram, HandlerEndIsExclusiveAndAThrownObjectKeepsItsFirstTrace) {
    load(R"(
class T
  static saved ref
  method edge static stack 3
  from:
    push_byte 1
    push_zero
  to:
    int_div
    return_word
  handler:
    push_byte 2
    return_word
    catch from to handler Arith
  end
  method first static stack 2
    new_object %Mine
    dup
    put_static %T $T.saved
    throw
  end
  method rethrow static stack 3
  from:
    invoke_static 0 @T.first
  to:
    push_zero
    return_word
  handler:
    throw
    catch from to handler Mine
  end
end
)");
    std::int32_t got = 0;
    ObjectRef exc = 0;
    EXPECT_EQ(run("T.edge", &got, &exc), kRunUncaught);  // int_div lies behind the covered range
    ASSERT_EQ(run("T.rethrow", nullptr, &exc), kRunUncaught);
    // Caught by a specific handler, the first throw records no trace; the
    // rethrow records the trace of its own position, and a second delivery keeps it.
    const ObjectRef trace = rdU32(vmRefToAddress(p.vm, exc) + 4);
    ASSERT_NE(trace, 0u);
    // A second thread stands in for a later delivery. The false answer means nothing was recorded,
    // and the field must still hold the very same trace object, not merely an equal one.
    VmThread* t = vmCreateThread(p.vm, 0);
    EXPECT_FALSE(vmRecordException(t, exc, 0));
    EXPECT_EQ(rdU32(vmRefToAddress(p.vm, exc) + 4), trace);
    EXPECT_NE(vmTraceHash(t, exc), 0u);
    vmKillThread(p.vm, t);
}

// T.run catches Mine through its base class, T.specific by its own name. The second one returns
// the caught reference as its result word, which lets the test look into the exception's trace
// field.
TEST_F(ExceptionProgram, CatchingOnlyAsThrowableIsReportedUnlessTheOptionIsSet) {
    load(R"(
class T
  method run static stack 3
  from:
    new_object %Mine
    throw
  to:
  handler:
    pop
    push_byte 4
    return_word
    catch from to handler Throwable
  end
  method specific static stack 3
  from:
    new_object %Mine
    throw
  to:
  handler:
    return_word
    catch from to handler Mine
  end
end
)");
    std::int32_t got = 0;
    ASSERT_EQ(run("T.run", &got), status::kThreadFinished);
    EXPECT_EQ(got, 4);
    // The program did handle the exception and returned 4, yet the host was told of it as if it
    // were uncaught.
    EXPECT_EQ(VmProgram::host().uncaught, std::vector<std::string>{"Mine"});
    // Options are or-ed in, so this one stays set for the rest of the test. The host's list keeps
    // its earlier entry, so a size of 1 afterwards means no new report.
    p.vm->optionFlags |= vmoption::kNoBreakOnThrowable;
    ASSERT_EQ(run("T.run", &got), status::kThreadFinished);
    EXPECT_EQ(VmProgram::host().uncaught.size(), 1u);
    // A specific handler records no trace; with the traceback option it does.
    ASSERT_EQ(run("T.specific", &got), status::kThreadFinished);
    EXPECT_EQ(rdU32(vmRefToAddress(p.vm, static_cast<ObjectRef>(got)) + 4), 0u);
    p.vm->optionFlags |= vmoption::kAddTraceback;
    ASSERT_EQ(run("T.specific", &got), status::kThreadFinished);
    EXPECT_NE(rdU32(vmRefToAddress(p.vm, static_cast<ObjectRef>(got)) + 4), 0u);
    // Adding a traceback records a trace but makes no report to the host.
    EXPECT_EQ(VmProgram::host().uncaught.size(), 1u);
}

// The native leaves status 54 behind, and the exception has to appear at the call in T.run, inside
// the covered range. instance_of gives 1 and 10 is added, so 11 proves it arrived as an Arith; a
// lost exception would return 1.
TEST_F(ExceptionProgram, ExceptionLeftPendingByANativeIsThrownInTheCaller) {
    load(R"(
class T
  method run static stack 3
  from:
    push_byte 54
    invoke_static 0 @N.throwStatus
  to:
    push_one
    return_word
  handler:
    instance_of %Arith
    push_byte 10
    int_add
    return_word
    catch from to handler Arith
  end
end
)");
    std::int32_t got = 0;
    ASSERT_EQ(run("T.run", &got), status::kThreadFinished);
    EXPECT_EQ(got, 11);
}

TEST_F(ExceptionProgram, StatusWithoutARegisteredClassGoesToTheRunLoop) {
    // Loads through p directly, bypassing the fixture's load, so that no class is registered for
    // the division's status. With nothing to throw, the plain status comes back to the caller.
    p.load("module bare\nclass T\nmethod run static stack 3\n push_one\n push_zero\n int_div\n return_word\nend\nend\n");
    std::uint64_t got = 0;
    EXPECT_EQ(p.call("T.run", {}, &got), status::kArithmetic);
}

// --- monitors ---------------------------------------------------------------------------

// Two runnable threads and an object whose monitor they use.
class TwoThreadsOnAMonitor : public ExceptionProgram {
protected:
    // The tests of this fixture call the monitor functions directly, with no interpreter running.
    // kMonitorWait therefore doesn't stop the test: it tells that the thread was queued, and the
    // test goes on acting for the other one.
    void SetUp() override {
        load("");
        a = runnableThread();
        b = runnableThread();
        o = vmAllocObject(a, p.vm, cls("Object"), false);
    }
    // Runs after the test body, so each test can leave its threads alive and on the ring.
    void TearDown() override {
        vmKillThread(p.vm, a);
        vmKillThread(p.vm, b);
    }
    VmThread* a = nullptr;
    VmThread* b = nullptr;
    ObjectRef o = 0;
};

// Follows one monitor record through its life: a enters twice (count 2), b's exit is refused
// without changing it, and a's first exit brings the count to 1 with a still the owner.
TEST_F(TwoThreadsOnAMonitor, MonitorRecursionOwnershipAndForeignExit) {
    ASSERT_EQ(vmThreadEnterMonitor(a, o), status::kOk);
    ASSERT_EQ(vmThreadEnterMonitor(a, o), status::kOk);
    EXPECT_EQ(vmThreadExitMonitor(b, o), status::kIllegalMonitorState);
    ASSERT_EQ(vmThreadExitMonitor(a, o), status::kOk);
    const VmMonitor* m = vmMonitorFind(p.vm, o);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->owner, a->index);
    EXPECT_EQ(m->count, 1u);
    EXPECT_EQ(vmThreadNotify(a, o), status::kOk);  // empty wait queue
    // A contender waits and is handed the monitor on release.
    EXPECT_EQ(vmThreadEnterMonitor(b, o), status::kMonitorWait);
    EXPECT_EQ(b->blockedOn, o);
    ASSERT_EQ(vmThreadExitMonitor(a, o), status::kOk);
    // The hand-over happens inside a's exit: b doesn't have to try again, it is already the owner
    // and no longer marked as blocked.
    EXPECT_EQ(m->owner, b->index);
    EXPECT_EQ(b->blockedOn, 0u);
    ASSERT_EQ(vmThreadExitMonitor(b, o), status::kOk);
    // Owner 0 stands for a free monitor. The record found earlier is still readable here, after
    // the last exit.
    EXPECT_EQ(m->owner, 0u);
}

// While the store lock is held, a request to make an object persistent is accepted but put off,
// and it takes an exit that really frees the lock to carry it out. The lock is entered twice to
// tell an inner exit from the final one.
TEST_F(TwoThreadsOnAMonitor, PersistenceRequestedUnderTheStoreLockHappensWhenItIsReleased) {
    p.vm->persistenceLock = o;
    const ObjectRef x = vmAllocObject(a, p.vm, cls("Object"), false);
    ASSERT_NE(x, 0u);
    // The object is marked persistable before the request, and pinned because nothing else in the
    // test keeps it in place over the calls that follow.
    vmSetHeaderBit(vmRefToHeader(p.vm, x), hdr::kPersistable);
    VmPin pin(p.vm, x);
    ASSERT_EQ(vmThreadEnterMonitor(a, o), status::kOk);
    ASSERT_EQ(vmThreadEnterMonitor(a, o), status::kOk);
    ASSERT_EQ(vmMakePersistent(p.vm, x, false), status::kOk);
    ASSERT_EQ(vmThreadExitMonitor(a, o), status::kOk);
    // The request has answered kOk, yet after the exit from count 2 to 1 the object is still an
    // ordinary one in RAM.
    EXPECT_EQ(p.vm->handles.states[vmRefHandle(x)] & hstate::kKindMask, hstate::kKindRam);
    ASSERT_EQ(vmThreadExitMonitor(a, o), status::kOk);
    // The exit from 1 to 0 does the postponed work: the RAM handle is retired and no deferral is
    // left over.
    EXPECT_EQ(p.vm->handles.states[vmRefHandle(x)] & hstate::kKindMask, hstate::kKindRetired);
    EXPECT_EQ(p.vm->deferredPersistenceDepth, 0u);
    p.vm->persistenceLock = 0;
}

// Waiting gives the monitor up completely, whatever its count, or b could not enter it at once.
// The count of 3 is put aside and must come back with the ownership, since a still owes three
// exits.
TEST_F(TwoThreadsOnAMonitor, WaiterGetsBackItsRecursionCount) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vmThreadEnterMonitor(a, o), status::kOk);
    ASSERT_EQ(vmThreadWait(a, o, 0), status::kMonitorWait);
    const VmMonitor* m = vmMonitorFind(p.vm, o);
    EXPECT_EQ(m->owner, 0u);
    ASSERT_EQ(vmThreadEnterMonitor(b, o), status::kOk);
    // Notifying doesn't take the monitor from b. The waiter becomes its owner when b exits.
    ASSERT_EQ(vmThreadNotify(b, o), status::kOk);
    ASSERT_EQ(vmThreadExitMonitor(b, o), status::kOk);
    EXPECT_EQ(m->owner, a->index);
    EXPECT_EQ(m->count, 3u);
}

// A timeout ends the waiting but doesn't entitle a to the monitor, which b has entered meanwhile.
// So a moves from one queue to the other and has to be handed the monitor like a normal contender.
TEST_F(TwoThreadsOnAMonitor, TimedOutWaiterJoinsTheEntryQueueAndGetsTheMonitorOnRelease) {
    ASSERT_EQ(vmThreadEnterMonitor(a, o), status::kOk);
    ASSERT_EQ(vmThreadWait(a, o, 10), status::kMonitorWait);
    ASSERT_EQ(vmThreadEnterMonitor(b, o), status::kOk);
    // Moves the fake clock 20 ticks on, past the 10 that a asked for. The wake-up is called by
    // hand because no run loop is going.
    VmProgram::host().ticks += 20;
    vmWakeDueThreads(p.vm);
    EXPECT_EQ(a->waitingOn, 0u);
    EXPECT_EQ(a->blockedOn, o);
    const VmMonitor* m = vmMonitorFind(p.vm, o);
    EXPECT_EQ(m->owner, b->index);
    ASSERT_EQ(vmThreadExitMonitor(b, o), status::kOk);
    EXPECT_EQ(m->owner, a->index);
    EXPECT_EQ(m->count, 1u);
}

TEST_F(ExceptionProgram, MonitorBlocksGrowBeyondOneBlock) {
    load("");
    VmThread* a = vmCreateThread(p.vm, 0);
    std::vector<ObjectRef> objects;
    // The bound is inclusive, giving one monitor more than a block holds. They are all kept
    // entered during the loop, so no record can be reused and the last one needs a second block.
    for (std::uint32_t i = 0; i <= kMonitorsPerBlock; ++i) {
        objects.push_back(vmAllocObject(a, p.vm, cls("Object"), false));
        ASSERT_EQ(vmThreadEnterMonitor(a, objects.back()), status::kOk) << i;
    }
    // Looks each object up again after the growth: records in the first block must still be found
    // and keep their owner.
    for (ObjectRef o : objects) EXPECT_EQ(vmMonitorFind(p.vm, o)->owner, a->index);
    for (ObjectRef o : objects) ASSERT_EQ(vmThreadExitMonitor(a, o), status::kOk);
    vmKillThread(p.vm, a);
    // Comes last, when every monitor has been left and the thread that owned them is gone.
    vmMonitorFreeBlocks(p.vm);
}

// M.setup must run before the other methods, which read the two boxes from static fields.
// lock_this locks the receiver, and callSync and syncA pass the box itself, so syncThrow and
// syncBody compete for the same monitor that syncB enters explicitly. The consumer tests ready
// again after each wait. Methods one and two take the two boxes in opposite order with a yield
// between, so each holds what the other wants.
const char* kShared = R"(
class Box
  field value int
  field ready int
end
class M
  static box ref
  static other ref
  method setup static stack 2
    new_object %Box
    put_static %M $M.box
    new_object %Box
    put_static %M $M.other
    return_void
  end
  method consumer static locals 1 stack 4
    get_static %M $M.box
    store_ref_0
    load_ref_0
    monitor_enter
  again:
    load_ref_0
    get_field &Box.ready
    if_nonzero got
    load_ref_0
    push_zero
    invoke_static 0 @N.wait
    goto again
  got:
    load_ref_0
    get_field &Box.value
    invoke_static 0 @N.print
    load_ref_0
    monitor_exit
    return_void
  end
  method producer static locals 1 stack 4
    get_static %M $M.box
    store_ref_0
    load_ref_0
    monitor_enter
    load_ref_0
    push_byte 42
    put_field &Box.value
    load_ref_0
    push_one
    put_field &Box.ready
    load_ref_0
    invoke_static 0 @N.notify
    load_ref_0
    monitor_exit
    return_void
  end
  method one static stack 2
    get_static %M $M.box
    monitor_enter
    invoke_static 0 @N.yield
    get_static %M $M.other
    monitor_enter
    return_void
  end
  method two static stack 2
    get_static %M $M.other
    monitor_enter
    invoke_static 0 @N.yield
    get_static %M $M.box
    monitor_enter
    return_void
  end
  method syncThrow stack 2
    lock_this
    new_object %Mine
    throw
  end
  method callSync static stack 3
  from:
    get_static %M $M.box
    invoke_direct @M.syncThrow 1
  to:
    push_one
    return_word
  handler:
    pop
    get_static %M $M.box
    monitor_exit
    push_byte 3
    return_word
    catch from to handler Mine
  end
  method syncBody stack 2
    lock_this
    push_one
    invoke_static 0 @N.print
    invoke_static 0 @N.yield
    push_byte 2
    invoke_static 0 @N.print
    return_void
  end
  method syncA static stack 2
    get_static %M $M.box
    invoke_direct @M.syncBody 1
    return_void
  end
  method syncB static stack 2
    get_static %M $M.box
    monitor_enter
    push_byte 3
    invoke_static 0 @N.print
    get_static %M $M.box
    monitor_exit
    return_void
  end
  method exitUnowned static stack 2
    get_static %M $M.box
    monitor_exit
    return_void
  end
end
)";

// syncThrow takes the box's monitor and throws without leaving it, so unwinding its frame has to
// do that. callSync's handler probes for it by trying to leave the monitor once more: had it still
// been held, the exit would succeed and the method return 3.
TEST_F(ExceptionProgram, UnwindingLeavesASynchronizedMethodsMonitor) {
    load(kShared);
    ASSERT_EQ(run("M.setup"), status::kThreadFinished);
    std::int32_t got = 0;
    ObjectRef exc = 0;
    // The handler's monitor_exit finds the monitor already left: IllegalMonitorState.
    ASSERT_EQ(run("M.callSync", &got, &exc), kRunUncaught);
    EXPECT_EQ(className(exc), "IllegalMonitor");
    // The plain case for comparison: an exit from a monitor the thread never entered raises the
    // same class.
    ASSERT_EQ(run("M.exitUnowned", nullptr, &exc), kRunUncaught);
    EXPECT_EQ(className(exc), "IllegalMonitor");
}

// --- class initialisation ------------------------------------------------------------

const char* kInit = R"(
class C
  static x int
  method <clinit> static stack 2
    lock_class %C
    clinit_enter
    invoke_static 0 @N.yield
    push_byte 5
    put_static %C $C.x
    push_one
    invoke_static 0 @N.print
    clinit_return
  end
end
class D extends C
  static y int
end
class Bad
  static z int
  method <clinit> static stack 2
    lock_class %Bad
    clinit_enter
    invoke_static 0 @N.yield
    new_object %Mine
    throw
  end
end
class BadChild extends Bad
end
class S
  method locked static stack 2
    lock_class_ref %S
    push_byte 3
    invoke_static 0 @N.print
    invoke_static 0 @N.yield
    push_byte 4
    invoke_static 0 @N.print
    return_void
  end
end
class U
  method read static stack 2
    get_static %C $C.x
    invoke_static 0 @N.print
    return_void
  end
  method make static stack 2
    new_object %D
    pop
    get_static %C $C.x
    invoke_static 0 @N.print
    return_void
  end
  method bad static stack 2
  from:
    get_static %Bad $Bad.z
  to:
    return_void
  handler:
    instance_of %NoClassDef
    push_byte 100
    int_add
    invoke_static 0 @N.print
    return_void
    catch from to handler Error
  end
  method initTwice static stack 2
    init_class %C
    init_class_ref %C
    get_static %C $C.x
    invoke_static 0 @N.print
    return_void
  end
  method makeBadChild static stack 2
  from:
    new_object %BadChild
    pop
    push_byte 7
    invoke_static 0 @N.print
  to:
    return_void
  handler:
    instance_of %NoClassDef
    push_byte 100
    int_add
    invoke_static 0 @N.print
    return_void
    catch from to handler Throwable
  end
end
)";

// The first read of C.x runs the initialiser, which prints 1 and sets 5, and then prints 5. The
// second run, on a new thread, prints just the 5, giving 1, 5, 5.
TEST_F(ExceptionProgram, StaticInitialiserRunsOncePerProcess) {
    load(kInit);
    p.start("U.read");
    ASSERT_EQ(p.run(), 0u);
    p.start("U.read");
    ASSERT_EQ(p.run(), 0u);
    EXPECT_EQ(printed(), (std::vector<int>{1, 5, 5}));
    std::uint32_t state = 0;
    VmThread* t = vmCreateThread(p.vm, 0);
    ASSERT_EQ(vmClassState(t, cls("C"), &state), status::kOk);
    EXPECT_EQ(state, clinit::kInitialised);
    // D has no initialiser of its own and its superclass C is done, so nothing has to be run for
    // it.
    EXPECT_EQ(vmEnsureClassInitialized(t, cls("D")), status::kOk);
    vmKillThread(p.vm, t);
}

// The class object of an array depends on its type, not its length: arrays of three ints and of
// one int share one, while the two-dimensional array of ints gets another.
TEST_F(ExceptionProgram, ClassObjectsOfArraysAreSharedPerType) {
    load(kInit);
    VmThread* t = vmCreateThread(p.vm, 0);
    ObjectRef ints = 0, moreInts = 0;
    // Objects held here are pinned: a collection may run at any allocation.
    ASSERT_EQ(vmAllocArray(t, p.vm, jtype::kInt, &ints, 3, 0), status::kOk);
    VmPin intsPin(p.vm, ints);
    ASSERT_EQ(vmAllocArray(t, p.vm, jtype::kInt, &moreInts, 1, 0), status::kOk);
    VmPin moreIntsPin(p.vm, moreInts);
    const std::int32_t lengths[2] = {2, 2};
    ObjectRef grid = 0;
    ASSERT_EQ(vmAllocMultiArray(t, p.vm, &grid, 2, 2, lengths, jtype::kInt, kNoClass), status::kOk);
    VmPin gridPin(p.vm, grid);
    const ObjectRef intArray = vmClassObjectOfObject(t, ints);
    ASSERT_NE(intArray, 0u);
    VmPin intArrayPin(p.vm, intArray);
    EXPECT_EQ(vmClassObjectOfObject(t, moreInts), intArray);
    EXPECT_EQ(vmClassObjectWord(p.vm, intArray, clinit::kLetterWord), static_cast<std::uint32_t>('I'));
    const ObjectRef gridClass = vmClassObjectOfObject(t, grid);
    VmPin gridClassPin(p.vm, gridClass);
    EXPECT_NE(gridClass, intArray);
    EXPECT_EQ(vmClassObjectOfObject(t, grid), gridClass);
    // A plain object's class object is its class's, one per class and process.
    const ObjectRef stone = vmAllocObject(t, p.vm, cls("Mine"), false);
    VmPin stonePin(p.vm, stone);
    EXPECT_EQ(vmClassObjectOfObject(t, stone), vmClassObjectOfClass(t, cls("Mine")));
    EXPECT_EQ(vmClassObjectWord(p.vm, vmClassObjectOfClass(t, cls("Mine")), clinit::kClassWord), cls("Mine"));
    vmKillThread(p.vm, t);
}

// The check concerns the calling module, which is the one saved in the frame record, against the
// module that owns the class. The fake host records each question it is asked, so an empty list
// shows that the decision was made without it.
TEST_F(ExceptionProgram, ProtectedClassesAreCheckedByTheHost) {
    load(kInit);
    p.load("module guarded\nclass Open\nend\nclass Locked protected 7\nend\n");
    VmModule* app = vmModuleTableGet(p.vm, 1);
    VmModule* guarded = vmModuleTableGet(p.vm, 2);
    const ClassRef open = vmMakeClassRef(2, 0), locked = vmMakeClassRef(2, 1);
    // A thread of the guarded module, called from the application's code.
    VmThread* t = vmCreateThread(p.vm, 0);
    // The thread runs in guarded while its top frame remembers the application: this is the state
    // right after a call from one module into the other.
    t->module = guarded;
    VmFrame* f = vmTakeFrameRecord(p.vm, nullptr);
    f->module = app;
    t->topFrame = f;
    FakeHost& host = VmProgram::host();
    EXPECT_TRUE(vmCheckClassAccess(t, open));
    EXPECT_TRUE(host.checkedReferences.empty());
    host.referenceAllowed = false;
    EXPECT_FALSE(vmCheckClassAccess(t, locked));
    ASSERT_EQ(host.checkedReferences.size(), 1u);
    // This points into the host's list, so it is read to the end before another check can add an
    // entry and move the list.
    const ClassAccessRequest* request = &host.checkedReferences[0];
    EXPECT_EQ(request->protectionIndex, 7u);
    EXPECT_EQ(request->callerCodeRecord, app->codeRecordHandle);
    EXPECT_EQ(request->classCodeRecord, guarded->codeRecordHandle);
    EXPECT_EQ(request->cls, locked);
    // Unsigned code may not use a class of signed code, protected or not.
    host.krtSigned = {guarded};
    // Open has no protection index and was allowed before. What changes the answer is that guarded
    // now counts as signed and the application does not.
    EXPECT_FALSE(vmCheckClassAccess(t, open));
    // The thread's own module on the frames: the access is its own.
    f->module = guarded;
    // The host is still set to refuse, yet access to Locked passes, because caller and class now
    // belong to the same module.
    EXPECT_TRUE(vmCheckClassAccess(t, locked));
    vmKillThread(p.vm, t);
}

// Asking about D finds C's initialiser still to be run and names C in classInitWord. The question
// itself runs nothing: the interpreter does that when U.make creates a D, and the 1 printed first
// shows it had not happened earlier.
TEST_F(ExceptionProgram, NewObjectRunsTheSuperclassInitialiser) {
    load(kInit);
    VmThread* t = vmCreateThread(p.vm, 0);
    EXPECT_EQ(vmEnsureClassInitialized(t, cls("D")), kClinitNeedsRunning);
    EXPECT_EQ(p.vm->classInitWord, cls("C"));
    vmKillThread(p.vm, t);
    p.start("U.make");
    ASSERT_EQ(p.run(), 0u);
    EXPECT_EQ(printed(), (std::vector<int>{1, 5}));
}

// Two threads run to the end of the run loop: what they print and how the run ends.
struct TwoThreadRun {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Points to the variable holding the program text, which lets the test tell the programs apart
    // by comparing pointers instead of text.
    const char* const* program;
    const char* first;
    const char* second;
    VmStatus result;
    std::vector<int> printed;
};

class TwoThreadRuns : public ExceptionProgram, public ::testing::WithParamInterface<TwoThreadRun> {};

TEST_P(TwoThreadRuns, PrintAndEnd) {
    const TwoThreadRun& c = GetParam();
    load(*c.program);
    // The programs in kShared need their boxes before either thread starts. A separate run() does
    // this to its end, so setup can't interleave with the two threads under test.
    if (*c.program == kShared) {
        ASSERT_EQ(run("M.setup"), status::kThreadFinished);
    }
    p.start(c.first);
    p.start(c.second);
    EXPECT_EQ(p.run(), c.result);
    EXPECT_EQ(printed(), c.printed);
    // A deadlock ends with a thread dump naming an owner on the cycle.
    const std::string& out = VmProgram::host().output;
    if (c.result == kRunDeadlock) {
        EXPECT_NE(out.find("VM:THDLv="), std::string::npos) << out;
        // An owner of 0 would mean a free monitor, which can't be part of a deadlock.
        EXPECT_EQ(out.find("VM:THDLv=0\n"), std::string::npos) << out;
    }
}

// In the hand-over case the consumer starts first, finds ready at 0 and waits, so the 42 can be
// printed only if the producer's notify wakes it. In the deadlock case both threads yield after
// their first monitor and then block on each other's, so nothing is printed.
INSTANTIATE_TEST_SUITE_P(
    Monitors, TwoThreadRuns,
    ::testing::Values(
        // B waits for A's whole synchronized method although A yields inside it.
        TwoThreadRun{"SynchronizedMethodsExcludeEachOther", &kShared, "M.syncA", "M.syncB", 0, {1, 2, 3}},
        TwoThreadRun{"WaitAndNotifyHandAValue", &kShared, "M.consumer", "M.producer", 0, {42}},
        TwoThreadRun{"DeadlockEndsTheRun", &kShared, "M.one", "M.two", kRunDeadlock, {}},
        // The second thread waits in the initialiser for the first, then finds the class initialised.
        TwoThreadRun{"StaticInitialiserRunsOnceUnderContention", &kInit, "U.read", "U.read", 0, {1, 5, 5}},
        // A static synchronized method holds its class object's monitor across the yield.
        TwoThreadRun{"StaticSynchronizedMethodsExcludeEachOther", &kInit, "S.locked", "S.locked", 0, {3, 4, 3, 4}}),
    [](const ::testing::TestParamInfo<TwoThreadRun>& info) { return std::string(info.param.name); });

// Both outcomes land in the same handler because NoClassDef extends Error, and the printed number
// tells them apart: 100 + 0 for the Error that replaces the initialiser's own Mine, 100 + 1 for a
// NoClassDef.
TEST_F(ExceptionProgram, FailedInitialiserGivesNoClassDefFoundToEveryone) {
    load(kInit);
    p.start("U.bad");  // runs the initialiser, which throws: Error
    p.start("U.bad");  // waits for the first, then finds the class failed
    EXPECT_EQ(p.run(), 0u);
    std::vector<int> values = printed();
    // Sorted because the order in which the two threads print is not what is tested.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{100, 101}));
    p.start("U.bad");  // later checks: NoClassDefFound
    ASSERT_EQ(p.run(), 0u);
    // The output still holds the two earlier values, so just the last one belongs to this run.
    EXPECT_EQ(printed().back(), 101);
}

// Three instructions in a row need C initialised. The first runs the initialiser, which prints 1,
// and the other two pass straight on, so the value 5 follows once.
TEST_F(ExceptionProgram, InitClassRunsTheInitialiserOnlyOnce) {
    load(kInit);
    p.start("U.initTwice");
    ASSERT_EQ(p.run(), 0u);
    EXPECT_EQ(printed(), (std::vector<int>{1, 5}));
}

// A class without initialiser whose superclass's initialiser fails is not
// initialised on the way up: every use raises NoClassDefFoundError, the
// first (the superclass's own exception) and every later one.
TEST_F(ExceptionProgram, SubclassOfAFailedClassIsNeverInstantiated) {
    load(kInit);
    VmThread* t = vmCreateThread(p.vm, 0);
    EXPECT_EQ(vmEnsureClassInitialized(t, cls("BadChild")), kClinitNeedsRunning);
    // Starts at a value that isn't the expected one, so the check below can't pass unless the
    // state was really written.
    std::uint32_t state = 99;
    ASSERT_EQ(vmClassState(t, cls("BadChild"), &state), status::kOk);
    EXPECT_EQ(state, clinit::kNotInitialised);  // not before its superclass has passed
    vmKillThread(p.vm, t);
    // The first round runs Bad's initialiser and gets the Error, 100. The second and third find
    // Bad already failed and get a NoClassDef, 101. The 7 would follow a successful new_object.
    for (int round = 0; round < 3; ++round) {
        p.start("U.makeBadChild");
        ASSERT_EQ(p.run(), 0u);
    }
    EXPECT_EQ(printed(), (std::vector<int>{100, 101, 101}));  // never 7: no instance made
    t = vmCreateThread(p.vm, 0);
    EXPECT_EQ(vmEnsureClassInitialized(t, cls("BadChild")), status::kNoClassDefFound);
    ASSERT_EQ(vmClassState(t, cls("BadChild"), &state), status::kOk);
    // Even after the failures BadChild itself is not marked as initialised, so a later use can't
    // slip past its failed superclass.
    EXPECT_EQ(state, clinit::kNotInitialised);
    vmKillThread(p.vm, t);
}

} // namespace
} // namespace tarnel::jvm::test
