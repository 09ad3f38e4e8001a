// CryptoModule: an assembled module whose class T calls rows of the VM
// library's native table by number, over the fake host, with the exception
// classes the crypto natives raise; and the arrays the tests hand them.
#pragma once

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/core/PackedNames.h"
#include "tools/modfile/UnlinkedModuleWriter.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::jvm::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string packText(const std::string& text) {
    return tools::packName(text);
}

// A row the module calls: its method name in class T, row, argument cells.
// T.<name> calls it and answers its result word; an exception it raises is
// caught and kept for call() to report.
struct Row {
    const char* name;
    std::uint32_t row;
    std::uint32_t cells;
};

// Exceptions with a message keep it in Throwable.message; the array-index
// exception keeps its int in a field of its own.
// The exception classes whose constructor takes the message.
inline std::string messageExceptions() {
    std::string text;
    for (const auto& [package, name] :
         {std::pair{"java.io", "IOException"}, std::pair{"net.kov.vm", "CryptoFailureException"},
          std::pair{"net.kov.vm", "BadDataException"}, std::pair{"java.lang", "NullPointerException"},
          std::pair{"java.lang", "IllegalArgumentException"}})
        text += std::string("class ") + name + " extends Throwable package " + package + "\n  method <init> sig ref:" + name +
                " ref:String args 2 stack 3\n    load_ref_0\n    load_ref_1\n    put_field &Throwable.message\n"
                "    return_void\n  end\nend\n";
    return text;
}

inline std::string cryptoModule(const std::vector<Row>& rows, const std::string& classes) {
    std::string text = R"(
module cryptonat
class Object package java.lang
end
class String package java.lang
end
class Throwable extends Object package java.lang
  field message ref
  field trace ref
  field value int
end
class Error extends Throwable package java.lang
end
class OutOfMemoryError extends Throwable package java.lang
end
class ArrayIndexOutOfBoundsException extends Throwable package java.lang
  method <init> sig ref:ArrayIndexOutOfBoundsException int args 2 stack 3
    load_ref_0
    load_word_1
    put_field &Throwable.value
    return_void
  end
end
)" + messageExceptions() + kClassObjectClass + R"(
)" + classes + R"(
class T
  static thrown ref
  method takeThrown static stack 3
    get_static %T $T.thrown
    push_null
    put_static %T $T.thrown
    return_word
  end
)";
    for (const Row& r : rows) {
        const std::string n = r.name, k = std::to_string(r.cells);
        text += "  method n_" + n + " static args " + k + " native\n    native_word " + k + " " +
                std::to_string(r.row) + "\n  end\n";
        text += "  method " + n + " static args " + k + " stack " + std::to_string(r.cells + 2) + "\n  from:\n";
        for (std::uint32_t i = 0; i < r.cells; ++i) text += "    load_word " + std::to_string(i) + "\n";
        text += "    invoke_static 0 @T.n_" + n +
                "\n  to:\n    return_word\n  handler:\n    put_static %T $T.thrown\n    push_zero\n    return_word\n"
                "    catch from to handler Throwable\n  end\n";
    }
    return text + "end\n";
}

// What a call gave: its result word, and the exception it raised (class and
// message or int), "" when none.
struct Outcome {
    std::uint32_t result = 0;
    std::string exception;
    std::string message;
    std::int32_t value = 0;
};

// Array layouts every range case runs over.
struct Layout {
    const char* name;
    std::int32_t pieceBytes;  // 0: one block
};
inline constexpr Layout kLayouts[] = {{"contiguous", 0}, {"pieced", 256}, {"small pieces", 16}};

inline Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}
inline Bytes textBytes(std::size_t n) {
    static const std::string words = "the quick brown fox jumps over the lazy dog while the cat sleeps ";
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(words[(i * 7 + i / 13) % words.size()]);
    return b;
}
inline Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

class CryptoModuleTest : public ::testing::Test {
public:
    // Loads the module calling `rows`, with `classes` declared beside the
    // exception classes, over the library's native table.
    void load(const std::vector<Row>& rows, const std::string& classes = {}) {
        p.packName = packText;
        p.natives = {};
        p.vm->nativeTable = natNativeTable();
        p.load(cryptoModule(rows, classes));
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kString, cls("String"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kError, cls("Error"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, cls("ClassObject"));
        natBindStatusClasses(p.vm, vmModuleTableGet(p.vm, 1));
        thread = vmCreateThread(p.vm, 0);
        std::uint32_t* slots = vmAllocStackBlock(thread, kHeldSlots * 4);
        thread->stackBase = thread->stackTop = thread->sp = slots;
        thread->stackEnd = slots + kHeldSlots;
        thread->module = vmModuleTableGet(p.vm, 1);
    }
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? kNoClass : vmMakeClassRef(1, static_cast<std::uint32_t>(at - names.begin()));
    }
    std::string className(ObjectRef object) const {
        const ClassRef c = vmClassOf(p.vm, object);
        for (const std::string& n : p.assembled().classNames)
            if (cls(n) == c) return n;
        return "?";
    }
    std::string text(ObjectRef string) const {
        if (vmRefHandle(string) == 0) return "(null)";
        std::string s;
        for (std::uint32_t i = 0; i < vmStringLength(p.vm, string); ++i)
            s.push_back(static_cast<char>(vmStringElement(p.vm, string, i)));
        return s;
    }
    // Runs a static method of T on a thread of its own until it finishes;
    // natives that give way (status 1) let it run on in its next slice.
    // Runs T.<name> on a new thread of the process with this index.
    std::uint32_t runToEnd(const std::string& name, const std::vector<std::uint32_t>& args,
                           std::uint32_t process = 0) {
        VmThread* t = vmCreateThread(p.vm, process);
        std::uint32_t* slots = vmAllocStackBlock(t, 256 * 4);
        std::copy(args.begin(), args.end(), slots);
        t->stackBase = slots;
        t->stackTop = slots + args.size();
        t->stackEnd = slots + 256;
        t->module = vmModuleTableGet(p.vm, 1);
        EXPECT_NE(vmPushBottomFrame(t, p.method("T." + name)), nullptr);
        const std::uint32_t index = t->index;
        VmStatus s;
        do s = vmInterpret(vmThreadByIndex(p.vm, index));
        while (s == status::kBudgetUsed || s == kGaveWay);
        EXPECT_EQ(s, status::kThreadFinished) << name;
        t = vmThreadByIndex(p.vm, index);
        const std::uint32_t result = t->stackBase[0];
        vmKillThread(p.vm, t);
        return result;
    }
    static constexpr VmStatus kGaveWay = 1;

    Outcome call(const std::string& name, const std::vector<std::uint32_t>& args) {
        Outcome o;
        o.result = runToEnd(name, args);
        if (const ObjectRef e = runToEnd("takeThrown", {})) {
            o.exception = className(e);
            const std::uint8_t* fields = vmRefToAddress(p.vm, e);
            o.message = text(rdU32(fields));
            o.value = static_cast<std::int32_t>(rdU32(fields + 8));
        }
        return o;
    }

    // Calls that raise: what, row, arguments and the exception class expected.
    struct RowCase {
        const char* what;
        const char* row;
        std::vector<std::uint32_t> args;
        const char* exception;
    };
    void expectExceptions(const std::vector<RowCase>& cases) {
        for (const RowCase& c : cases) EXPECT_EQ(call(c.row, c.args).exception, c.exception) << c.what;
    }

    // A new array; held (see holdFromNow) while holding is on.
    ObjectRef array(std::uint32_t type, std::size_t length, std::int32_t pieceBytes = 0) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(thread, p.vm, type, &a, static_cast<std::int32_t>(length), pieceBytes), status::kOk);
        return holding ? hold(a) : a;
    }
    // Between its making and the call that takes it, nothing but a C++ local
    // refers to an array, and a collection at a later allocation would free
    // it and give its handle to the next object. Once a VM's heap has filled
    // (a fuzz driver's VM lives through all its inputs) collections come at
    // any allocation: from now on every array made is held, in a stack slot
    // of the fixture's own thread, which the collector scans as a root, until
    // the next holdFromNow lets go of them all (a driver's beginInput does,
    // before each input). A test's fresh VM that never fills its heap needs
    // no holding.
    void holdFromNow() {
        thread->stackTop = thread->stackBase;
        holding = true;
    }
    // A fuzz driver's next input on its long-lived VM: only this input's
    // arrays are held, and the fake host forgets the uncaught-exception
    // reports of the earlier ones, which would pile up over millions of runs.
    void beginInput() {
        holdFromNow();
        VmProgram::host().uncaught.clear();
    }
    ObjectRef hold(ObjectRef object) {
        if (object == 0) return object;
        if (thread->stackTop == thread->stackEnd)
            ADD_FAILURE() << "the fixture already holds " << kHeldSlots << " objects";
        else
            *thread->stackTop++ = object;
        return object;
    }
    ObjectRef bytes(const Bytes& b, std::int32_t pieceBytes = 0) {
        const ObjectRef a = array(jtype::kByte, b.size(), pieceBytes);
        for (std::size_t i = 0; i < b.size(); ++i) *vmArrayWritableElement(p.vm, a, static_cast<std::uint32_t>(i)) = b[i];
        return a;
    }
    ObjectRef chars(const std::u16string& s, std::int32_t pieceBytes = 0) {
        const ObjectRef a = array(jtype::kChar, s.size(), pieceBytes);
        for (std::size_t i = 0; i < s.size(); ++i) wrU16(vmArrayWritableElement(p.vm, a, 2 * static_cast<std::uint32_t>(i)), s[i]);
        return a;
    }
    // The bytes of an array's storage.
    Bytes contents(ObjectRef a) {
        const std::uint32_t n = vmArrayLength(thread, a) << vmArrayElementShift(thread, a);
        Bytes b(n);
        for (std::uint32_t i = 0; i < n; ++i) b[i] = *vmArrayElementPtr(p.vm, a, i);
        return b;
    }
    std::u16string charContents(ObjectRef a) {
        std::u16string s(vmArrayLength(thread, a), u'\0');
        for (std::uint32_t i = 0; i < s.size(); ++i) s[i] = rdU16(vmArrayElementPtr(p.vm, a, 2 * i));
        return s;
    }

    static constexpr std::uint32_t kHeldSlots = 1024;
    VmProgram p;
    VmThread* thread = nullptr;
    bool holding = false;
};

inline constexpr std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }

} // namespace tarnel::jvm::test
