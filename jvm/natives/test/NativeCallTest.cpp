// The native call convention end to end: assembled modules call the test
// natives (TestNatives.h) through the VM library's native table, and the
// natives use the call, exception and object services.
#include "jvm/core/Collector.h"
#include "jvm/core/Exceptions.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/core/PackedNames.h"
#include "tools/modfile/UnlinkedModuleWriter.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/test/TestNatives.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::kClassObjectClass;
using test::nativeProbe;
using test::VmProgram;

// The loader and the designations built here must pack names the same way, because lookups are
// expected to match one against the other. SetUp therefore hands this same function to the
// program.
std::string packText(const std::string& text) {
    return tools::packName(text);
}

// A packed designation: package and class, then member and text signature.
std::vector<std::uint8_t> designation(const std::vector<std::string>& names, const std::vector<std::uint8_t>& signature = {}) {
    // Each name is packed and closed by a zero byte. {"java.lang", "T", "twice"} with signature
    // {5} becomes packed java.lang, 0, packed T, 0, packed twice, 0, 5, 0.
    std::vector<std::uint8_t> d;
    for (const std::string& n : names) {
        const std::string packed = packText(n);
        d.insert(d.end(), packed.begin(), packed.end());
        d.push_back(0);
    }
    // Two names designate a class and end here. A third name makes it a member, which gets a
    // signature and its closing zero even when the signature is empty.
    if (names.size() > 2) {
        d.insert(d.end(), signature.begin(), signature.end());
        d.push_back(0);
    }
    return d;
}

// Natives whose calls the program catches, each through a method
// "catch_<name>" that answers the exception caught (null when none).
const std::vector<std::string> kCaught = {"unbound", "separator", "end_row", "past_the_end", "unsupported",
                                          "throw_bad_argument", "answer60", "answer80", "answer52", "answer50"};

// Class T is left open at the end of the literal so that the generated catch methods can be added
// to it. Natives state their argument cells, where a long takes two and an instance method counts
// its receiver: int_long has 1 + 2 = 3, instance_int has 1 + 1 = 2. The order of fields matters
// too: Throwable keeps message in its first word and trace in its second, and the tests read and
// write those words directly.
std::string program() {
    std::string text = R"(
module natcall
class Object package java.lang
end
class String package java.lang
end
class Throwable extends Object package java.lang
  field message ref
  field trace ref
end
class IllegalArgumentException extends Throwable package java.lang
  method <init> sig ref:IllegalArgumentException ref:String args 2 stack 3
    load_ref_0
    load_ref_1
    put_field &Throwable.message
    return_void
  end
end
class Error extends Throwable package java.lang
end
class OutOfMemoryError extends Throwable package java.lang
end
class VMError extends Throwable package net.kov.vm
end
class UnsupportedOperationException extends Throwable package java.lang
  method <init> sig ref:UnsupportedOperationException args 1 stack 2
    return_void
  end
end
class Plain extends Throwable
  method <init> sig ref:Plain ref:String args 2 stack 3
    load_ref_0
    load_ref_1
    put_field &Throwable.message
    return_void
  end
end
class Shape abstract
end
class Base extends Object
  method speak virtual stack 2
    push_byte 1
    return_word
  end
end
class Derived extends Base
  method speak virtual stack 2
    push_byte 2
    return_word
  end
end
class Pair
  field a int
  field b long
  field c int
end
class Triple extends Pair
  field d int
end
class Counter extends Object
  field value int
  method <init> sig ref:Counter args 1 stack 3
    load_ref_0
    push_byte 42
    put_field &Counter.value
    return_void
  end
end
)" + kClassObjectClass + R"(
class Lazy
  static x int
  method <clinit> static stack 2
    lock_class %Lazy
    clinit_enter
    push_byte 5
    put_static %Lazy $Lazy.x
    clinit_return
  end
end
class T
  static order int
  method int_long static sig int long native
    native_long 3 !int_long
  end
  method instance_int sig int native
    native_word 2 !instance_int
  end
  method yield static native
    native_void 0 !yield
  end
  method answer static sig int native
    native_word 1 !answer
  end
  method make_arrays static sig int native
    native_void 1 !make_arrays
  end
  method make_then_collect static sig int native
    native_void 1 !make_then_collect
  end
  method make_then_call static sig int int native
    native_void 2 !make_then_call
  end
  method call_with_int static sig int native
    native_word 1 !call_with_int
  end
  method tail_call static sig int native
    native_word 1 !tail_call
  end
  method new_constructed static native
    native_word 0 !new_constructed
  end
  method initialise_first static sig int native
    native_void 1 !initialise_first
  end
  method grow_then_read static sig int native
    native_word 1 !grow_then_read
  end
  method unbound static native
    native_void 0 65535
  end
  method separator static native
    native_void 0 !separator
  end
  method end_row static native
    native_void 0 !end_row
  end
  method past_the_end static native
    native_void 0 !past_the_end
  end
  method unsupported static native
    native_void 0 !unsupported
  end
  method throw_bad_argument static native
    native_void 0 !throw_bad_argument
  end
  method twice static sig int stack 3
    load_word_0
    load_word_0
    int_add
    return_word
  end
  method makeMore static sig int stack 2
    load_word_0
    invoke_static 0 @T.make_arrays
    return_void
  end
  method callIntLong static stack 6
    push_byte 7
    push_long 4294967301
    invoke_static 0 @T.int_long
    return_long
  end
  method callInstance static stack 4
    new_object %T
    push_byte 9
    invoke_direct @T.instance_int 2
    return_word
  end
  method useInitialiser static stack 3
    push_byte %Lazy
    invoke_static 0 @T.initialise_first
    get_static %Lazy $Lazy.x
    return_word
  end
  method useConstructor static stack 3
    invoke_static 0 @T.new_constructed
    get_field &Counter.value
    return_word
  end
  method useTailCall static stack 3
    push_byte 20
    invoke_static 0 @T.tail_call
    push_one
    int_add
    return_word
  end
  method useCall static stack 3
    push_byte 20
    invoke_static 0 @T.call_with_int
    return_word
  end
  method makeFifty static stack 2
    push_byte 50
    invoke_static 0 @T.make_arrays
    return_void
  end
  method makeFiftyThenCollect static stack 2
    push_byte 50
    invoke_static 0 @T.make_then_collect
    return_void
  end
  method makeFiftyOne static stack 2
    push_byte 51
    invoke_static 0 @T.make_arrays
    return_void
  end
  method nested static stack 3
    push_byte 10
    push_byte 5
    invoke_static 0 @T.make_then_call
    return_void
  end
  method growth static stack 2
    push_short 1234
    invoke_static 0 @T.grow_then_read
    return_word
  end
  method first static stack 3     ; gives up the processor, then appends 1
    invoke_static 0 @T.yield
    get_static %T $T.order
    push_byte 10
    int_mul
    push_byte 1
    int_add
    put_static %T $T.order
    return_void
  end
  method second static stack 3    ; appends 2
    get_static %T $T.order
    push_byte 10
    int_mul
    push_byte 2
    int_add
    put_static %T $T.order
    return_void
  end
  method order static stack 2
    get_static %T $T.order
    return_word
  end
  method answer60 static stack 2
    push_byte 60
    invoke_static 0 @T.answer
    pop
    return_void
  end
  method answer80 static stack 2
    push_byte 80
    invoke_static 0 @T.answer
    pop
    return_void
  end
  method answer50 static stack 2
    push_byte 50
    invoke_static 0 @T.answer
    pop
    return_void
  end
  method answer52 static stack 2
    push_byte 52
    invoke_static 0 @T.answer
    pop
    return_void
  end
)";
    // The protected range holds just the call. If it returns normally, the method answers null; if
    // it throws, the handler finds the exception on the stack and returns it as the result. The
    // call passes no arguments, so a name in kCaught must belong to a static method of T without
    // parameters, which is why the answer natives are reached through wrappers such as answer60.
    for (const std::string& name : kCaught)
        text += "  method catch_" + name + " static stack 3\n  from:\n    invoke_static 0 @T." + name +
                "\n  to:\n    push_null\n    return_word\n  handler:\n    return_word\n    catch from to handler Throwable\n  end\n";
    // This end closes class T, which the literal left open.
    return text + "end\n";
}

class NativeCall : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe is shared by the natives and all tests, so whatever an earlier test left in it
        // has to go before the program runs.
        nativeProbe() = {};
        // The name packer and the native rows have to be in place before load, which turns the
        // program text, with its names and its !native references, into a module.
        p.packName = packText;
        p.natives = test::testNativeRows();
        p.vm->nativeTable = test::testNativeTable();
        p.load(program());
        // These calls come after load because cls looks names up in the assembled module. A name
        // it can't find would register kNoClass without any error here.
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kString, cls("String"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kError, cls("Error"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, cls("ClassObject"));
        natBindStatusClasses(p.vm, vmModuleTableGet(p.vm, 1));
    }
    // A class's number is its position among the assembled names, combined with module 1, so this
    // finds classes of the natcall program only. An unknown name gives kNoClass.
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? kNoClass : vmMakeClassRef(1, static_cast<std::uint32_t>(at - names.begin()));
    }
    // The result is a 64-bit value. Callers that run a method returning a single word mask it with
    // 0xFFFFFFFF, so that they compare that word and nothing above it. A failed run is reported
    // with the method's name but does not stop the test.
    std::uint64_t run(const std::string& method) {
        std::uint64_t got = 0;
        EXPECT_EQ(p.call(method, {}, &got), status::kThreadFinished) << method;
        return got;
    }
    // The exception the method "catch_<name>" caught, 0 for none.
    ObjectRef caught(const std::string& name) { return static_cast<ObjectRef>(run("T.catch_" + name)); }
    // A null reference becomes "(null)", which keeps it apart from an empty string in the
    // comparisons. Elements are cut to char, so this is good for plain ASCII text only.
    std::string text(ObjectRef string) {
        std::string s;
        if (vmRefHandle(string) == 0) return "(null)";
        for (std::uint32_t i = 0; i < vmStringLength(p.vm, string); ++i)
            s.push_back(static_cast<char>(vmStringElement(p.vm, string, i)));
        return s;
    }
    // Reads the first word of the object, which is Throwable's message field. There is no null
    // check, so the caller has to make sure that an exception was caught.
    ObjectRef message(ObjectRef exception) { return rdU32(vmRefToAddress(p.vm, exception)); }
    // A thread of its own for calling services from the test.
    VmThread* serviceThread() {
        // The thread gets a stack block of 64 words, with base, top and sp all at its start, which
        // means an empty stack. Services called on it may push up to that limit. A test that takes
        // such a thread ends it with vmKillThread.
        VmThread* t = vmCreateThread(p.vm, 0);
        std::uint32_t* slots = vmAllocStackBlock(t, 64 * 4);
        t->stackBase = t->stackTop = t->sp = slots;
        t->stackEnd = slots + 64;
        // The thread runs no method that would give it a module, so it is placed in module 1,
        // where the test program's classes are.
        t->module = vmModuleTableGet(p.vm, 1);
        return t;
    }
    VmProgram p;
};

// The long argument has bits in both halves, so a lost or swapped cell changes the result: 2 *
// 0x100000005 + 7 = 0x200000011. In the instance case the caller pushes 9 and expects 10, where a
// result left in the wrong cell would show the receiver's reference instead.
TEST_F(NativeCall, ArgumentAndResultCells) {
    // (7, 0x100000005) in cells 0 and 1-2; the long result 2 * 0x100000005 + 7 in cells 0-1.
    EXPECT_EQ(run("T.callIntLong"), 2 * 0x100000005ull + 7);
    // An instance native's int result overwrites `this`: the caller sees the int.
    EXPECT_EQ(run("T.callInstance") & 0xFFFFFFFF, 10u);
}

TEST_F(NativeCall, StatusesThatRunJavaCodeBeforeTheCallerGoesOn) {
    EXPECT_EQ(run("T.useInitialiser") & 0xFFFFFFFF, 5u);  // 13: the initialiser ran first
    // The probe tells the native which class to make or which method to call, so it has to be
    // filled in before the run.
    nativeProbe().cls = designation({"", "Counter"});
    // The 42 is stored by Counter's constructor and by nothing else in the program, so reading it
    // proves that the constructor ran before the caller used the object.
    EXPECT_EQ(run("T.useConstructor") & 0xFFFFFFFF, 42u);  // 14: the object came back constructed
    nativeProbe().method = designation({"", "T", "twice"}, {5});
    // The caller adds 1 after the native call, so 42 + 1 = 43 also shows that control came back to
    // the caller's next instruction once twice had finished.
    EXPECT_EQ(run("T.useTailCall") & 0xFFFFFFFF, 2u * 21u + 1u);  // 33: twice(20 + 1) is the native's result
}

// Unlike the tail call, the native here gets control back after the Java method has run. The
// result is twice(20) = 40, and the probe's status shows how the inner call ended, which the Java
// result can't tell.
TEST_F(NativeCall, CallMethodReturnsTheJavaResultAndKeepsTheArguments) {
    nativeProbe().method = designation({"", "T", "twice"}, {5});
    EXPECT_EQ(run("T.useCall") & 0xFFFFFFFF, 40u);
    EXPECT_EQ(nativeProbe().callStatus, status::kOk);
}

TEST_F(NativeCall, MethodsAreFoundByNameAndFullSignature) {
    VmThread* t = serviceThread();
    // A method found by name is reported as module number in the upper 16 bits and method in the
    // lower 16. Zero means that none was found.
    const std::uint32_t twice = (1u << 16) | p.method("T.twice");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> designation;
        std::uint32_t expected;
    } cases[] = {
        {"name and signature", designation({"", "T", "twice"}, {5}), twice},
        {"another signature", designation({"", "T", "twice"}, {6}), 0},
        {"a signature one entry longer", designation({"", "T", "twice"}, {5, 5}), 0},
        {"another name", designation({"", "T", "thrice"}, {5}), 0},
        {"another package", designation({"java.lang", "T", "twice"}, {5}), 0},
        {"a constructor by receiver and argument classes",
         [] {
             // A reference parameter is written as 7, packed package, 0, packed class, 0. The
             // constructor's receiver counts as its first parameter, so the signature holds two
             // such groups, one for IllegalArgumentException and one for String.
             std::vector<std::uint8_t> sig = {7};
             for (const char* n : {"java.lang", "IllegalArgumentException", "java.lang", "String"}) {
                 const std::string packed = packText(n);
                 sig.insert(sig.end(), packed.begin(), packed.end());
                 sig.push_back(0);
                 // This 7 opens the second group, so it follows the receiver's class name and not
                 // the last one. The zero that ends the whole signature is added by designation.
                 if (std::string(n) == "IllegalArgumentException") sig.push_back(7);
             }
             return designation({"java.lang", "IllegalArgumentException", "<init>"}, sig);
         }(),
         (1u << 16) | p.method("IllegalArgumentException.<init>")},
    };
    for (const Case& c : cases) EXPECT_EQ(vmFindMethodByName(t, c.designation.data()), c.expected) << c.what;
    // Zero is what a failed lookup returns, and calling it is refused with an error status, so a
    // lookup result can be passed straight on.
    EXPECT_EQ(vmCallMethod(t, 0), status::kError);
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, VirtualMethodsAreFoundInTheObjectsTable) {
    VmThread* t = serviceThread();
    // One designation, naming Base, serves for all the objects: the answer depends on the object's
    // own class, so the Derived object gives Derived.speak.
    const auto speak = designation({"", "Base", "speak"});
    const ObjectRef base = vmNewInstance(t, cls("Base"));
    const ObjectRef derived = vmNewInstance(t, cls("Derived"));
    const ObjectRef counter = vmNewInstance(t, cls("Counter"));
    struct Case {
        ObjectRef object;
        std::uint32_t method;
    } cases[] = {{base, (1u << 16) | p.method("Base.speak")},
                 {derived, (1u << 16) | p.method("Derived.speak")},
                 {counter, 0},  // not a Base
                 {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(vmFindVirtualMethodByName(t, c.object, speak.data()), c.method) << c.object;
    // Called on the object, the implementation answers.
    JavaSlot::setReference(vmNativeStackSlot(t, 0), derived);
    // The receiver is written to the free slot first and the stack is raised over it afterwards,
    // which makes it the argument of the call that follows.
    vmNativeAdjustStack(t, 1);
    ASSERT_EQ(vmCallMethod(t, vmFindVirtualMethodByName(t, derived, speak.data())), status::kOk);
    // The argument stays in slot 0 after the call, so the result is found one slot above it. The
    // value 2 is what Derived.speak returns; Base.speak would give 1.
    EXPECT_EQ(*vmNativeStackSlot(t, 1), 2u);
    vmKillThread(p.vm, t);
}

// Each method multiplies order by 10 and adds its own digit, so the digits show who ran first.
// T.first yields before it reads order: T.second makes 0 into 2, then T.first makes 2 into 21.
// Without the switch the value would be 12.
TEST_F(NativeCall, StatusOneLetsTheOtherThreadRunFirst) {
    p.start("T.first");
    p.start("T.second");
    EXPECT_EQ(p.run(), status::kOk);
    EXPECT_EQ(run("T.order") & 0xFFFFFFFF, 21u);
}

TEST_F(NativeCall, ExceptionsTheCallerCatches) {
    struct Case {
        const char* native;
        const char* cls;
        const char* message;
    } cases[] = {
        {"throw_bad_argument", "IllegalArgumentException", "Invalid offset or length"},
        {"answer60", "IllegalArgumentException", "(null)"},
        {"answer80", "VMError", "(null)"},
        {"answer52", "OutOfMemoryError", "(null)"},
        {"unbound", "Error", "(null)"},
        {"separator", "Error", "(null)"},
        {"end_row", "Error", "(null)"},
        {"past_the_end", "Error", "(null)"},
        {"unsupported", "UnsupportedOperationException", "(null)"},
    };
    for (const Case& c : cases) {
        // The VM is shared by all the cases, so a reason left by an earlier one is cleared before
        // each run.
        p.vm->errorReason = 0;
        const ObjectRef e = caught(c.native);
        // The test has to stop on null here, because message reads through the reference without a
        // check.
        ASSERT_NE(e, 0u) << c.native;
        EXPECT_EQ(vmClassOf(p.vm, e), cls(c.cls)) << c.native;
        EXPECT_EQ(text(message(e)), c.message) << c.native;
        // Only the case that ends in VMError leaves a reason, and for status 80 it is 20. The
        // other exceptions must leave the zero set above.
        EXPECT_EQ(p.vm->errorReason, std::string(c.cls) == "VMError" ? 20 : 0) << c.native;
    }
}

TEST_F(NativeCall, Status50IsTakenAs0AndTheStatusBlockNamesTheRunningRow) {
    // The block is initialised first so that the -1 expected at the end and the row seen by the
    // native do not depend on earlier tests.
    vmStatusBlockInit();
    EXPECT_EQ(caught("answer50"), 0u);
    // The row belongs to the native named answer, not to answer50, which is the Java method that
    // passes it the number. The row was recorded while the native ran; after its return the block
    // names no row.
    EXPECT_EQ(nativeProbe().rowSeen, static_cast<std::int32_t>(test::testNativeRows().at("answer")));
    EXPECT_EQ(vmStatusBlock().nativeRow, -1);
}

TEST_F(NativeCall, AnExceptionThatCannotBeMadeAnswers52) {
    VmThread* t = serviceThread();
    // Two ways to fail are tried: a class that does not exist, and a class that exists without the
    // constructor asked for. Counter's only constructor takes nothing but its receiver, so a
    // signature of {5} matches none.
    const auto noClass = designation({"java.lang", "Missing"});
    const auto noConstructor = designation({"", "Counter", "<init>"}, {5});
    EXPECT_EQ(natThrowNew(t, noClass.data(), noConstructor.data(), "lost"), status::kOutOfMemory);
    // On failure no exception is left pending, so the returned status is the only sign of it and
    // must not be dropped by the caller.
    EXPECT_EQ(t->pendingException, 0u);
    const auto counter = designation({"", "Counter"});
    EXPECT_EQ(natThrowNewPlain(t, counter.data(), noConstructor.data()), status::kOutOfMemory);
    EXPECT_EQ(t->pendingException, 0u);
    EXPECT_TRUE(t->stackTop == t->stackBase);  // the stack is back where it was
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, PendingExceptionTextIsCutToTheBuffer) {
    VmThread* t = serviceThread();
    char buffer[64];
    vmPendingExceptionText(t, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "No Exception");
    // Leaves a new exception pending, with the text "it broke". The previous one is cleared first
    // so that each case describes its own exception.
    auto pending = [&](const char* cls, const char* package) {
        t->pendingException = 0;
        std::vector<std::uint8_t> sig = {7};
        for (const std::string& n : {std::string(package), std::string(cls), std::string("java.lang"), std::string("String")}) {
            const std::string packed = packText(n);
            sig.insert(sig.end(), packed.begin(), packed.end());
            sig.push_back(0);
            // The second 7 starts the String parameter and has to come right after the receiver's
            // class name. The comparison finds that place only while the class is not itself
            // called like one of the other three names.
            if (n == cls) sig.push_back(7);
        }
        EXPECT_EQ(natThrowNew(t, designation({package, cls}).data(), designation({package, cls, "<init>"}, sig).data(),
                              "it broke"),
                  status::kOk);
        EXPECT_TRUE(t->stackTop == t->stackBase);  // the stack is back where it was
    };
    struct Case {
        const char* cls;
        const char* package;
        std::uint32_t size;
        const char* text;
    } cases[] = {
        {"Plain", "", 64, "Plain: it broke"},
        {"Plain", "", 10, "Plain: it"},
        {"Plain", "", 7, "Plain"},  // fewer than 3 bytes of room after the class name
        {"IllegalArgumentException", "java.lang", 64, "java.lang.IllegalArgumentException: it broke"},
        {"IllegalArgumentException", "java.lang", 10, "java.lang"},  // fewer than 2 bytes after the package
    };
    for (const Case& c : cases) {
        pending(c.cls, c.package);
        // The size passed includes the closing zero and can be smaller than the real buffer. With
        // 10 there is room for 9 characters, which "Plain: it" fills exactly. With 7, "Plain"
        // takes 5 and leaves 2, so nothing more is added. "java.lang" with its closing zero uses
        // up all 10.
        vmPendingExceptionText(t, buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.cls << " " << c.size;
    }
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, FiftyObjectsLiveAndTheFiftyFirstIsFatal30) {
    run("T.makeFifty");
    EXPECT_EQ(nativeProbe().made.size(), 50u);
    EXPECT_EQ(p.vm->keepAliveCount, 0u);  // emptied when the native returned
    EXPECT_TRUE(VmProgram::host().fatals.empty());
    std::uint64_t got = 0;
    // The call is made directly and not through run, which expects the thread to finish. A fatal
    // error comes out of the call as a C++ exception and is also recorded by the host. It is the
    // last thing this test does with the VM.
    EXPECT_THROW(p.call("T.makeFiftyOne", {}, &got), VmFatalError);
    ASSERT_EQ(VmProgram::host().fatals.size(), 1u);
    // The host keeps both a code and a detail text. The test looks for a part of the text only, so
    // the rest of the wording may change.
    EXPECT_EQ(VmProgram::host().fatals[0].code, 30u);
    EXPECT_NE(VmProgram::host().fatals[0].detail.find("_preventGC overflow"), std::string::npos);
}

// The keep-alive list holds what a native made through a collection inside
// it; once the native has returned, nothing holds them any more.
TEST_F(NativeCall, ObjectsANativeMadeLiveThroughACollectionUntilItReturns) {
    run("T.makeFiftyThenCollect");
    ASSERT_EQ(nativeProbe().made.size(), 50u);
    // The survivors are those that came through the collection made inside the native, while its
    // objects were still on the keep-alive list.
    EXPECT_EQ(nativeProbe().survivors, 50u);
    EXPECT_EQ(p.vm->keepAliveCount, 0u);
    // This second collection runs after the list was emptied. The references in the probe are
    // plain numbers in C++ memory and hold nothing alive.
    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    // By now these references are stale, so they are only tested for validity and never followed.
    const auto alive = std::count_if(nativeProbe().made.begin(), nativeProbe().made.end(),
                                     [&](ObjectRef a) { return vmIsValidRef(p.vm, a); });
    EXPECT_EQ(alive, 0);
}

TEST_F(NativeCall, ANestedNativesObjectsStayProtectedUntilTheOutermostReturns) {
    // T.nested passes 10 and 5: the native makes ten arrays and then calls T.makeMore, whose own
    // native makes five more. The probe therefore counts 10 + 5 = 15.
    nativeProbe().method = designation({"", "T", "makeMore"}, {5});
    run("T.nested");
    EXPECT_EQ(nativeProbe().callStatus, status::kOk);
    EXPECT_EQ(nativeProbe().made.size(), 15u);
    EXPECT_EQ(nativeProbe().keepAliveInside, 15u);  // the nested native's five are still listed
    // The list is emptied as a whole, which is why it has to wait for the outermost native.
    // Emptying it when the inner one returned would drop the outer native's ten objects while it
    // still uses them.
    EXPECT_EQ(p.vm->keepAliveCount, 0u);
}

TEST_F(NativeCall, ANativesArgumentsStayReadableAfterItsStackGrew) {
    // The 1234 has to arrive twice: as the result the Java caller sees, and in the probe as the
    // argument read after the growth.
    EXPECT_EQ(run("T.growth") & 0xFFFFFFFF, 1234u);
    EXPECT_EQ(nativeProbe().argumentAfterGrowth, 1234u);
}

TEST_F(NativeCall, TracebackLinesOfATraceOrOfTheThrowableHoldingIt) {
    VmThread* t = serviceThread();
    // One past the start of the method is an offset inside it, so the frame must be resolved to
    // T.twice by range and not by an exact match of the start.
    const std::uint32_t twice = p.method("T.twice") + 1;
    const ClassRef iae = cls("IllegalArgumentException");
    // The trace is a 4-byte head, 4 bytes for each frame and the message with its closing zero. In
    // a frame the module and the offset are 16 bits each with the high byte first, unlike the
    // module in the head. The class number has a single byte, which is enough for the few classes
    // here.
    const std::vector<std::uint8_t> bytes = {
        1, 0, 3, static_cast<std::uint8_t>(iae & 0xFF),           // the class (module 1, little-endian), three frames
        0, 1, static_cast<std::uint8_t>(twice >> 8), static_cast<std::uint8_t>(twice),
        0, 1, 0, 0,                                               // offset 0: in no method
        0, 9, 0x01, 0xA2,                                         // a module that is gone
        'b', 'o', 'o', 'm', 0};
    const ObjectRef trace = vmMakeByteArray(t, p.vm, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The trace has to stay valid while the test goes on to allocate other objects.
    VmPin keepTrace(p.vm, trace);
    auto lines = [&](ObjectRef from) {
        std::vector<std::string> out;
        char buffer[256];
        for (std::uint32_t a = 0; a < 16; ++a)
            out.push_back(vmTracebackLine(t, from, a, buffer, sizeof buffer) ? buffer : "-");
        return out;
    };
    char hex[16];
    // The offset depends on how the program was assembled, so the expected text is computed and
    // not written out.
    std::snprintf(hex, sizeof hex, " 0x%X", twice);
    // Names come expanded from the packed form the module keeps them in.
    const std::vector<std::string> expected = {"IllegalArgumentException", "boom", "natcall", " T", " twice", hex,
                                               "natcall", " <unknown>", " <unknown>", " 0x0", "-", "-", "-", "-",
                                               "-", "-"};
    EXPECT_EQ(lines(trace), expected);
    // A throwable holding the trace in its second word gives the same lines.
    const ObjectRef holder = vmNewInstance(t, cls("IllegalArgumentException"));
    ASSERT_NE(holder, 0u);
    // The second word is the trace field, after message. No constructor has run on the holder and
    // nothing sets its message field, so the "boom" among its lines has to come from the trace.
    wrU32(vmObjectAddress(t, holder) + 4, trace);
    EXPECT_EQ(lines(holder), expected);
    EXPECT_EQ(text(vmTracebackLineString(t, holder, 4)), " twice");
    EXPECT_EQ(vmTracebackLineString(t, holder, 10), 0u);
    // Anything else has no lines.
    const ObjectRef counter = vmNewInstance(t, cls("Counter"));
    // An int array is an array but not a byte array, so it must not be taken for a trace.
    const ObjectRef ints = vmNewArray(t, 5, 4, false);
    for (ObjectRef other : {counter, ints, ObjectRef{0}}) EXPECT_EQ(lines(other), std::vector<std::string>(16, "-"));
    // A captured trace names no class and has no message.
    const ObjectRef captured = vmCaptureTrace(t);
    ASSERT_NE(captured, 0u);
    EXPECT_EQ(lines(captured)[0], "Traceback:");
    EXPECT_EQ(lines(captured)[1], "No detail message");
    vmKillThread(p.vm, t);
}

// A trace of two frames has lines 0 to 9; a frame's offset line is the
// offset in hex; a frame whose module left the module list has no lines.
TEST_F(NativeCall, TracebackOfTwoFramesAndOfAModuleThatLeft) {
    // The second frame needs a real module besides the test program. Its class O has no methods,
    // so offset 0 falls into none and both class and method read as unknown.
    VmModule* other = p.load("module other\nclass O\nend\n");
    VmThread* t = serviceThread();
    const ClassRef iae = cls("IllegalArgumentException");
    const std::vector<std::uint8_t> bytes = {
        1, 0, 2, static_cast<std::uint8_t>(iae & 0xFF),  // two frames
        0, 1, 0x01, 0xA2,                                  // natcall at 0x1A2
        0, static_cast<std::uint8_t>(other->moduleIndex), 0, 0,
        'x', 0};
    const ObjectRef trace = vmMakeByteArray(t, p.vm, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    VmPin keepTrace(p.vm, trace);
    // Turns a refused line into "-", so that it can be told from a line with text.
    auto line = [&](std::uint32_t a) {
        char buffer[256];
        return vmTracebackLine(t, trace, a, buffer, sizeof buffer) ? std::string(buffer) : std::string("-");
    };
    struct Case {
        std::uint32_t line;
        const char* listed;    // while both modules are listed
        const char* unlisted;  // after the second left the list
    } cases[] = {
        {0, "IllegalArgumentException", "IllegalArgumentException"},
        {1, "x", "x"},
        {2, "natcall", "natcall"},
        {5, " 0x1A2", " 0x1A2"},
        {6, "other", "-"},
        {7, " <unknown>", "-"},
        {8, " <unknown>", "-"},
        {9, " 0x0", "-"},
        {10, "-", "-"},
        {11, "-", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(line(c.line), c.listed) << c.line;
    other->flags &= static_cast<std::uint16_t>(~modflag::kListed);
    for (const Case& c : cases) EXPECT_EQ(line(c.line), c.unlisted) << c.line;
    // The bit is set again before the thread is killed, so the rest of the shutdown finds the
    // module listed as usual.
    other->flags |= modflag::kListed;
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, CreationServicesKeepWhatTheyMakeAlive) {
    VmThread* t = serviceThread();
    // The 3000 ints take 12000 bytes, which is refused when one block is demanded and split into
    // pieces otherwise. The flag only forbids splitting: ten references come out contiguous
    // without it.
    struct ArrayCase {
        const char* what;
        std::uint32_t kind;
        std::int32_t length;
        bool oneBlock;
        bool made, contiguous;
    } arrays[] = {
        {"3000 ints in one block exceed it", 5, 3000, true, false, false},
        {"3000 ints in pieces", 5, 3000, false, true, false},
        {"a small byte array", 2, 100, true, true, true},
        {"references", 7, 10, false, true, true},
        {"a negative length", 5, -1, false, false, false},
        {"kind 0", 0, 4, false, false, false},
        {"kind 10 (void)", 10, 4, false, false, false},
        {"kind 13", 13, 4, false, false, false},
    };
    for (const ArrayCase& c : arrays) {
        // A successful creation adds exactly one entry to the keep-alive list and a refused one
        // adds none, so the count is taken anew before each case.
        const std::uint32_t before = p.vm->keepAliveCount;
        const ObjectRef a = vmNewArray(t, c.kind, c.length, c.oneBlock);
        EXPECT_EQ(a != 0, c.made) << c.what;
        EXPECT_EQ(p.vm->keepAliveCount, before + (a ? 1 : 0)) << c.what;
        // A refused array has no header to look at.
        if (a) {
            EXPECT_EQ(vmObjectIsContiguous(vmRefToHeader(p.vm, a)), c.contiguous) << c.what;
        }
    }
    EXPECT_EQ(vmNewInstance(t, cls("Shape")), 0u);  // abstract
    EXPECT_EQ(vmNewInstanceByName(t, designation({"", "Missing"}).data()), 0u);
    const ObjectRef counter = vmNewInstanceByName(t, designation({"", "Counter"}).data());
    EXPECT_EQ(vmClassOf(p.vm, counter), cls("Counter"));
    const std::int32_t counterNumber = vmClassInfoByName(t, designation({"", "Counter"}).data());
    // The number found by name is accepted by the creation by number. A missing class gives -1, so
    // the number has to be checked before it is cast to unsigned; here the class is known to
    // exist.
    EXPECT_EQ(vmClassOf(p.vm, vmNewInstanceByNumber(t, static_cast<std::uint32_t>(counterNumber))), cls("Counter"));
    EXPECT_EQ(vmClassInfoByName(t, designation({"", "Missing"}).data()), -1);
    // A length of -1 takes the text up to its closing zero, and a smaller length cuts it. Empty
    // text still makes a string object, while a null pointer gives a null reference.
    EXPECT_EQ(text(vmNewStringFromText(t, "", -1)), "");
    EXPECT_EQ(text(vmNewStringFromText(t, "abc", 2)), "ab");
    EXPECT_EQ(vmNewStringFromText(t, nullptr, -1), 0u);
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, TypeTestsByName) {
    VmThread* t = serviceThread();
    const ObjectRef counter = vmNewInstance(t, cls("Counter"));
    const ObjectRef error = vmNewInstance(t, cls("Error"));
    const auto counterName = designation({"", "Counter"}), throwable = designation({"java.lang", "Throwable"});
    const auto missing = designation({"", "Missing"});
    // A null reference passes for a class that exists but not for a missing one, so the class has
    // to be resolved even when the object is null.
    struct Case {
        ObjectRef object;
        const std::vector<std::uint8_t>& cls;
        bool expected;
    } cases[] = {
        {0, counterName, true},         {counter, counterName, true}, {counter, throwable, false},
        {error, throwable, true},       {0, missing, false},          {counter, missing, false},
    };
    for (const Case& c : cases) EXPECT_EQ(vmInstanceOfNamed(t, c.object, c.cls.data()), c.expected);
    // The test by number must agree with the one by name for the same class.
    const auto number = static_cast<std::uint32_t>(vmClassInfoByName(t, throwable.data()));
    EXPECT_TRUE(vmInstanceOfClassNumber(t, error, number));
    EXPECT_FALSE(vmInstanceOfClassNumber(t, counter, number));
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, AnObjectIsPinnedOnceAtATime) {
    VmThread* t = serviceThread();
    const ObjectRef counter = vmNewInstance(t, cls("Counter"));
    std::uint8_t* data = vmLockObject(t, counter);
    ASSERT_NE(data, nullptr);
    // The pin returns the object's ordinary data address, not a copy, so writes through it reach
    // the object.
    EXPECT_EQ(data, vmObjectAddress(t, counter));
    EXPECT_EQ(vmLockObject(t, counter), nullptr);  // a second pin fails
    vmUnlockObject(t, counter);
    // The new pin succeeds only because the unlock before it released the first. Each successful
    // lock is paired with one unlock, and the refused one in between needs none.
    EXPECT_NE(vmLockObject(t, counter), nullptr);
    vmUnlockObject(t, counter);
    EXPECT_EQ(vmLockObject(t, 0), nullptr);
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, ClassObjectsStandForClassesAndTypes) {
    VmThread* t = serviceThread();
    const ObjectRef counter = vmNewInstance(t, cls("Counter"));
    const ObjectRef error = vmNewInstance(t, cls("Error"));
    const ObjectRef ints = vmNewArray(t, 5, 3, false);
    const ObjectRef counters = vmNewObjectArrayOf(t, designation({"", "Counter"}).data(), 3);
    ASSERT_TRUE(counter && error && ints && counters);
    const ObjectRef counterClass = vmClassObjectOf(t, counter);
    const ObjectRef throwableClass = vmClassObjectOfClass(t, cls("Throwable"));
    const ObjectRef errorClass = vmClassObjectOf(t, error);
    const ObjectRef intArrayClass = vmClassObjectOf(t, ints);
    const ObjectRef counterArrayClass = vmClassObjectOf(t, counters);
    // This type is built from its parts, an object element with one dimension, without any array
    // of that type being created.
    const ObjectRef objectArrayClass = vmTypeClassObject(t, jtype::kObject, 1, cls("Object"));
    const ObjectRef objectClass = vmClassObjectOfClass(t, cls("Object"));
    ASSERT_TRUE(counterClass && throwableClass && errorClass && intArrayClass && counterArrayClass && objectArrayClass);
    // A class has one class object, whichever way it is asked for, so class objects can be
    // compared by reference.
    EXPECT_EQ(counterClass, vmClassObjectOfClass(t, cls("Counter")));

    // A plain class answers 'V' with zero dimensions, an array the letter of its element type. An
    // array of ints has no class name, and both texts are empty strings and not null, which text
    // would show as "(null)".
    struct Shape {
        ObjectRef classObject;
        char letter;
        std::uint32_t dimensions;
        const char* name;
        const char* package;
    } shapes[] = {
        {counterClass, 'V', 0, "Counter", ""},
        {throwableClass, 'V', 0, "Throwable", "java.lang"},
        {intArrayClass, 'I', 1, "", ""},
        {counterArrayClass, 'L', 1, "Counter", ""},
    };
    for (const Shape& c : shapes) {
        EXPECT_EQ(vmClassObjectTypeLetter(t, c.classObject), static_cast<std::uint32_t>(c.letter)) << c.name;
        EXPECT_EQ(vmClassObjectDimensions(t, c.classObject), c.dimensions) << c.name;
        EXPECT_EQ(text(vmClassNameString(t, c.classObject)), c.name);
        EXPECT_EQ(text(vmClassPackageString(t, c.classObject)), c.package);
    }
    // Null is an instance of nothing here, unlike in the type test by name, which lets null pass.
    // Any array counts as an instance of Object.
    struct Instance {
        ObjectRef classObject, object;
        bool expected;
    } instances[] = {
        {counterClass, counter, true},       {counterClass, error, false},     {throwableClass, error, true},
        {intArrayClass, ints, true},         {intArrayClass, counters, false}, {counterArrayClass, counters, true},
        {counterArrayClass, ints, false},    {counterClass, 0, false},         {objectClass, ints, true},
    };
    for (const Instance& c : instances)
        EXPECT_EQ(vmClassObjectIsInstance(t, c.classObject, c.object), c.expected) << c.classObject << " " << c.object;
    // The first class is the target and the second the source: a Throwable variable takes an Error
    // but not the reverse. Arrays of objects follow their elements, so Object[] takes Counter[],
    // while an int array fits only its own type or Object.
    struct Assignable {
        ObjectRef a, b;
        bool expected;
    } assignables[] = {
        {throwableClass, errorClass, true},           {errorClass, throwableClass, false},
        {objectArrayClass, counterArrayClass, true},  {counterArrayClass, objectArrayClass, false},
        {intArrayClass, intArrayClass, true},         {intArrayClass, counterArrayClass, false},
        {objectClass, intArrayClass, true},           {counterClass, intArrayClass, false},
    };
    for (const Assignable& c : assignables)
        EXPECT_EQ(vmClassObjectIsAssignable(t, c.a, c.b), c.expected) << c.a << " " << c.b;
    EXPECT_NE(vmClassFlagsOf(t, vmClassObjectOfClass(t, cls("Shape"))) & classflag::kAbstract, 0u);
    // An array's class object has no class of its own behind it and reports no flags.
    EXPECT_EQ(vmClassFlagsOf(t, intArrayClass), 0u);
    EXPECT_FALSE(vmClassObjectIsInterface(t, counterClass));
    // The numbers are the kinds that vmNewArray takes, such as 5 for int and 2 for byte. The
    // floating-point letters share 10 with void, a kind for which no array can be made.
    for (auto [letter, kind] : std::vector<std::pair<char, std::uint32_t>>{
             {'Z', 1}, {'B', 2}, {'C', 3}, {'S', 4}, {'I', 5}, {'J', 6}, {'L', 7}, {'V', 10}, {'F', 10}, {'D', 10}})
        EXPECT_EQ(vmTypeLetterKind(static_cast<std::uint32_t>(letter)), kind) << letter;
    // The module's name and version tables, by slot.
    struct Entry {
        // Slot 0 describes the class's own module. A slot beyond the entries and an array type,
        // which belongs to no module, both give an empty string and not null.
        ObjectRef classObject;
        std::uint32_t index;
        bool names;
        const char* text;
    } entries[] = {{counterClass, 0, true, "natcall"}, {counterClass, 0, false, "1.0"},
                   {counterClass, 1, true, ""},        {intArrayClass, 0, true, ""}};
    for (const Entry& e : entries)
        EXPECT_EQ(text(vmClassModuleEntryText(t, e.classObject, e.index, e.names)), e.text) << e.index << e.names;
    // Eight bytes hold seven characters and the closing zero. The second call reuses the buffer,
    // so the empty result shows that kNoClass still writes a terminator over the earlier name.
    char name[8];
    vmClassNameText(name, sizeof name, cls("IllegalArgumentException"));
    EXPECT_STREQ(name, "Illegal");  // cut to the buffer
    vmClassNameText(name, sizeof name, kNoClass);
    EXPECT_STREQ(name, "");
    vmKillThread(p.vm, t);
}

TEST_F(NativeCall, ArraysFieldsAndReferenceChecks) {
    VmThread* t = serviceThread();
    const auto counterName = designation({"", "Counter"});
    const ObjectRef counters = vmNewObjectArrayOf(t, counterName.data(), 2);
    const ObjectRef ints = vmNewArray(t, 5, 2, false);
    EXPECT_TRUE(vmIsArrayOfTypeNamed(t, counters, counterName.data(), 1));
    // The number of dimensions has to match exactly, just as the element type does.
    EXPECT_FALSE(vmIsArrayOfTypeNamed(t, counters, counterName.data(), 2));
    EXPECT_FALSE(vmIsArrayOfTypeNamed(t, ints, counterName.data(), 1));
    EXPECT_TRUE(vmIsArrayOfTypeNative(t, ints, jtype::kInt, 1));
    EXPECT_FALSE(vmIsArrayOfTypeNative(t, ints, jtype::kByte, 1));
    EXPECT_TRUE(vmIsArrayOfTypeNumber(t, counters, static_cast<std::uint32_t>(vmClassInfoByName(t, counterName.data())), 1));
    EXPECT_EQ(vmNewObjectArrayOf(t, designation({"", "Missing"}).data(), 2), 0u);
    const ObjectRef refs = vmNewRefArray(t, 4);
    ASSERT_NE(refs, 0u);
    // An array made by this service is marked untraced from the start, without a call to
    // vmSetArrayUntraced.
    EXPECT_TRUE(vmObjectIsUntraced(vmRefToHeader(p.vm, refs)));
    // The null reference has its own status, while an array of ints is accepted although it holds
    // no references.
    EXPECT_EQ(vmSetArrayUntraced(t, 0), status::kNullPointer);
    EXPECT_EQ(vmSetArrayUntraced(t, ints), status::kOk);

    // The index counts words, not fields: in Pair, a is at 0, the long b fills 1 and 2, and c
    // follows at 3. Triple starts after the four words of its superclass, so d is at 4. The type
    // is part of the designation, and a field with the right name and another type is not found.
    struct Field {
        const char* cls;
        const char* field;
        std::uint8_t type;
        std::int32_t index;
    } fields[] = {
        {"Pair", "a", 5, 0},  {"Pair", "b", 6, 1},   {"Pair", "c", 5, 3},
        {"Triple", "d", 5, 4}, {"Triple", "c", 5, 3},  // c through the superclass
        {"Pair", "c", 6, -1},  // another type
        {"Pair", "z", 5, -1},  {"Missing", "a", 5, -1},
    };
    for (const Field& f : fields)
        EXPECT_EQ(vmFieldIndexByName(t, designation({"", f.cls, f.field}, {f.type}).data()), f.index) << f.cls << "." << f.field;
    // A static field's slot in the process's statics.
    std::uint8_t* order = vmStaticFieldAddress(t, designation({"", "T", "order"}, {5}).data());
    ASSERT_NE(order, nullptr);
    // Written here through the address and read back below by Java code, which shows that both use
    // the same storage.
    wrU32(order, 77);
    EXPECT_EQ(run("T.order") & 0xFFFFFFFF, 77u);
    EXPECT_EQ(vmStaticFieldAddress(t, designation({"", "T", "order"}, {6}).data()), nullptr);
    EXPECT_EQ(vmStaticFieldAddress(t, designation({"", "T", "missing"}, {5}).data()), nullptr);

    const ObjectRef counter = vmNewInstance(t, cls("Counter"));
    const ObjectRef other = vmNewInstance(t, cls("Counter"));
    const ObjectRef error = vmNewInstance(t, cls("Error"));
    EXPECT_TRUE(vmSameClass(t, counter, other));
    EXPECT_FALSE(vmSameClass(t, counter, error));
    // Arrays never match here, not even an array with itself, because the comparison is for
    // instances of classes.
    EXPECT_FALSE(vmSameClass(t, ints, ints));
    EXPECT_TRUE(vmAssignableToNamed(t, error, designation({"java.lang", "Throwable"}).data()));
    // Null is refused here, while vmInstanceOfNamed lets it pass, so the two can't be swapped
    // where null may occur.
    EXPECT_FALSE(vmAssignableToNamed(t, 0, designation({"java.lang", "Throwable"}).data()));
    EXPECT_EQ(vmInstanceWords(t, counter), 1u);
    // Inherited fields count too: 1 + 2 + 1 words from Pair and 1 for d make 5.
    EXPECT_EQ(vmInstanceWords(t, vmNewInstance(t, cls("Triple"))), 5u);

    // Counter's single word is written through the pin, which has to be released again before the
    // object is used further.
    wrU32(vmLockObject(t, counter), 0x1234);
    vmUnlockObject(t, counter);
    std::uint8_t* copy = nullptr;
    const std::uint8_t* copied = vmObjectCopyOut(t, counter, &copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied, copy);
    EXPECT_EQ(rdU32(copied), 0x1234u);
    // The copy belongs to the caller and is given back with the same object and the pointer stored
    // in copy.
    vmObjectFreeCopy(t, counter, copy);
    EXPECT_FALSE(vmIsInReadOnlyGroup(t, counter));

    const ObjectRef string = vmNewStringFromText(t, "s", -1);
    // A value one past a real reference is not a reference, so the check has to look at the whole
    // value and not just at the object it seems to point to.
    struct Ref {
        std::uint32_t value;
        bool live, stringOrArray;
    } refChecks[] = {{counter, true, false}, {ints, true, true}, {string, true, true}, {0, false, false},
                     {counter + 1, false, false}, {0xFFFFC000u, false, false}};
    for (const Ref& r : refChecks) {
        EXPECT_EQ(vmIsLiveRef(t, r.value), r.live) << r.value;
        EXPECT_EQ(vmIsStringOrArray(t, r.value), r.stringOrArray) << r.value;
    }
    std::string name = "IllegalArgumentException";
    std::vector<std::uint8_t> bytes(name.begin(), name.end());
    // Packing happens in the buffer itself and returns the new size. The argument is evaluated
    // before resize runs, so the old size goes in and the vector is then cut to the packed length.
    // The result must be the same bytes the tools' packer writes, or names from the two would not
    // match.
    bytes.resize(vmPackNameInPlace(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), packText(name));
    EXPECT_FALSE(vmDebuggerAttached());
    vmKillThread(p.vm, t);
}

// The data section of a written module with named entries; "Colour" twice,
// so the first in table order is the one found.
std::vector<std::uint8_t> namedEntrySection() {
    tools::CodeModuleSpec named;
    named.name = "net_kov_named";
    named.version = "1.0";
    named.code = {1, 2, 3, 4};
    named.attributes = {{"Colour", {'b', 'l', 'u', 'e'}}, {"Empty", {}}, {"Colour", {'r', 'e', 'd'}}, {"Size", {1, 2, 3}}};
    const std::vector<std::uint8_t> m = tools::writeCodeModule(named);
    // The sizes of the code and data sections are 16-bit values in the module header, low byte
    // first. The header takes 44 bytes and the code follows it, so the data section starts at 44 +
    // code.
    const std::size_t code = m[38] | m[39] << 8, data = m[40] | m[41] << 8;
    return {m.begin() + 44 + code, m.begin() + 44 + code + data};
}

// The text is built from pointer and size, so bytes that are not printable are compared as well. A
// null pointer becomes "(null)".
std::string entryText(const std::uint8_t* data, std::uint32_t size) {
    return data ? std::string(data, data + size) : "(null)";
}

TEST_F(NativeCall, NamedDataEntriesAnswerTheirPositionSizeAndBytes) {
    const std::vector<std::uint8_t> section = namedEntrySection();
    // An empty entry gives a null pointer and size 0 just like a missing one, and only the index
    // tells them apart: 1 against -1. Names have to match in full, so "Colou" finds nothing. The
    // second "Colour" still takes up position 2, which puts "Size" at 3.
    const struct ByName {
        const char* name;
        std::int32_t index;
        std::uint32_t size;
        const char* data;
    } byName[] = {{"Colour", 0, 4, "blue"},     {"Empty", 1, 0, "(null)"},  {"Size", 3, 3, "\x01\x02\x03"},
                  {"Colou", -1, 0, "(null)"},   {"Missing", -1, 0, "(null)"}, {"", -1, 0, "(null)"},
                  {nullptr, -1, 0, "(null)"}};
    for (const ByName& c : byName) {
        // The odd starting values show whether the call really sets both out arguments when it
        // finds nothing.
        std::uint32_t size = 99;
        std::int32_t index = 99;
        const std::uint8_t* data = vmDataSectionNamedEntry(section, c.name, &size, &index);
        const char* what = c.name ? c.name : "(null)";
        EXPECT_EQ(index, c.index) << what;
        EXPECT_EQ(size, c.size) << what;
        EXPECT_EQ(entryText(data, size), c.data) << what;
    }
    // By position the second "Colour" can be reached, which a search by name never returns.
    // Position 4 is one past the last entry.
    const struct ByIndex {
        std::uint32_t index;
        std::uint32_t size;
        const char* data;
    } byIndex[] = {{0, 4, "blue"}, {1, 0, "(null)"}, {2, 3, "red"}, {3, 3, "\x01\x02\x03"}, {4, 0, "(null)"}};
    for (const ByIndex& c : byIndex) {
        std::uint32_t size = 99;
        const std::uint8_t* data = vmDataSectionEntryAt(section, c.index, &size);
        EXPECT_EQ(size, c.size) << c.index;
        EXPECT_EQ(entryText(data, size), c.data) << c.index;
    }
    // The out arguments may be left out; an empty section has no entries.
    EXPECT_NE(vmDataSectionNamedEntry(section, "Size", nullptr, nullptr), nullptr);
    EXPECT_NE(vmDataSectionEntryAt(section, 0, nullptr), nullptr);
    std::int32_t index = 99;
    EXPECT_EQ(vmDataSectionNamedEntry({}, "Colour", nullptr, &index), nullptr);
    EXPECT_EQ(index, -1);

    // The module of the thread's process: the assembled module, here with
    // the written data section in a data record of its own.
    VmThread* t = serviceThread();
    // The section follows eight leading bytes in the record, so the service has to skip them
    // before it can read entries.
    std::vector<std::uint8_t> record = {0x7A, 0xDA, 0xFF, 0xFF, 0, 0, 0, 0};
    record.insert(record.end(), section.begin(), section.end());
    const std::uint32_t handle = VmProgram::host().addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
    VmModule* m = vmModuleTableGet(p.vm, 1);
    VmProcess* process = vmProcessEntry(p.vm, t->processIndex);
    ASSERT_NE(process, nullptr);
    // The process and the module are changed for this test only, so their own values are kept for
    // the end.
    const std::uint32_t ownModule = process->moduleIndex, ownRecord = m->dataRecordHandle;
    const std::uint8_t* ownHeader = m->dataSectionHeader;
    process->moduleIndex = 1;
    m->dataRecordHandle = handle;
    // The header pointer and the record handle have to name the same record. The pointer is asked
    // from the host, because it is the host's record that the VM reads and not the local vector.
    m->dataSectionHeader = VmProgram::host().record(handle);
    std::uint32_t size = 0;
    index = 99;
    const std::uint8_t* colour = vmModuleNamedEntry(t, "Colour", &size, &index);
    EXPECT_EQ(entryText(colour, size), "blue");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(vmModuleNamedEntry(t, "Missing", &size, &index), nullptr);
    EXPECT_EQ(index, -1);
    // Module and process get their own values back before the thread is killed, so that the
    // shutdown works on the data record the module was loaded with.
    m->dataRecordHandle = ownRecord;
    m->dataSectionHeader = ownHeader;
    process->moduleIndex = ownModule;
    vmKillThread(p.vm, t);
}

// Program output for the debugger reaches an open session's output event,
// and nothing else: no session, no output event or no text sends nothing.
std::vector<std::string>& debuggerLines() {
    // The output event is a plain function pointer and can't carry a capture, so the lines are
    // collected in storage that outlives the call and is cleared before each case.
    static std::vector<std::string> lines;
    return lines;
}
void recordDebuggerLine(VmInstance*, const char* text) { debuggerLines().emplace_back(text); }

TEST_F(NativeCall, DebuggerPrintReachesOnlyAnOpenSessionsOutputEvent) {
    int session = 0;
    // Both a session and an output event are needed. Null text is dropped, but an empty string is
    // still sent as a line.
    const struct Case {
        bool session, outputEvent;
        const char* text;
        bool sent;
    } cases[] = {{false, false, "a", false}, {false, true, "b", false}, {true, false, "c", false},
                 {true, true, nullptr, false}, {true, true, "d", true}, {true, true, "", true}};
    for (const Case& c : cases) {
        debuggerLines().clear();
        // Only whether the pointer is null matters here, so the address of a local int can stand
        // for a session. It must not stay in the VM after the test, which is why it is cleared at
        // the end.
        p.vm->debuggerSession = c.session ? &session : nullptr;
        p.vm->debugOutputText = c.outputEvent ? recordDebuggerLine : nullptr;
        EXPECT_EQ(vmDebuggerAttached(), c.session);
        // The status is the same whether or not the text was sent, so a caller can't learn from it
        // that nobody was listening.
        EXPECT_EQ(vmDebuggerPrint(c.text), status::kOk);
        // The number of lines has to be right before the first one is read, so a wrong count ends
        // the test.
        ASSERT_EQ(debuggerLines().size(), c.sent ? 1u : 0u) << (c.text ? c.text : "(null)");
        if (c.sent) {
            EXPECT_EQ(debuggerLines()[0], c.text);
        }
    }
    p.vm->debuggerSession = nullptr;
    p.vm->debugOutputText = nullptr;
}

TEST_F(NativeCall, ClassesFoundByTextName) {
    VmThread* t = serviceThread();
    // A name is split at its package, so Counter is not found under java.lang, and
    // IllegalArgumentException is not found without it. With module 0 the classes of module 1 are
    // still found; a given module limits the search to it.
    struct Case {
        const char* name;
        std::uint32_t module;
        VmStatus status;
        const char* cls;
    } cases[] = {
        {"java.lang.IllegalArgumentException", 0, status::kOk, "IllegalArgumentException"},
        {"Counter", 0, status::kOk, "Counter"},  // no dot: the default package
        {"Lazy", 0, status::kRunClassInitialiser, "Lazy"},  // its initialiser must run first
        {"java.lang.Counter", 0, status::kClassNotFound, nullptr},
        {"IllegalArgumentException", 0, status::kClassNotFound, nullptr},
        {"java.lang.Missing", 0, status::kClassNotFound, nullptr},
        {"Counter", 1, status::kOk, "Counter"},
        {"Counter", 7, status::kClassNotFound, nullptr},  // no such module
    };
    for (const Case& c : cases) {
        // The starting value is not zero, so the null expected after a failed search has to be
        // written by the call.
        ObjectRef found = 1;
        EXPECT_EQ(vmClassForName(t, c.name, &found, c.module), c.status) << c.name;
        // Lazy comes with a status that is not kOk and yet its class object is delivered, so a
        // caller must not take every other status for a failure.
        if (c.cls) {
            EXPECT_EQ(found, vmClassObjectOfClass(t, cls(c.cls))) << c.name;
        } else {
            EXPECT_EQ(found, 0u) << c.name;
        }
    }
    // The search must leave no module marked as visited, neither after a hit nor after a miss, so
    // that the next walk over the modules starts with all of them unmarked.
    for (VmModule* m = vmFirstModule(p.vm); m; m = vmModuleNext(p.vm, m)) EXPECT_FALSE(vmModuleIsVisited(m));
    vmKillThread(p.vm, t);
}

} // namespace
} // namespace tarnel::jvm
