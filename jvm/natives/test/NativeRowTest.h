// NativeRowTest: a fixture for natives of the VM library's native table.
// An assembled module declares a native method on each row the test names
// and calls it through static wrappers: "T.<name>" passes its int
// arguments on as the native's cells and answers its result; "T.catch_<name>"
// answers the exception the call raised (null when none). The module holds
// the root, string, throwable and exception classes the natives need, a
// string buffer class "TextBuffer" (value array, count), a pattern set
// "PatternSet", a markup text buffer "MarkupText" and a few plain classes.
#pragma once

#include "jvm/core/ClassInit.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::jvm::test {

struct NativeRowSpec {
    const char* name;
    std::uint32_t row;
    std::uint32_t cells;  // argument cells
    const char* result;   // "word", "long" or "void"
};

// `extraClasses` is assembler text of further classes a test needs.
std::string nativeRowProgram(const std::vector<NativeRowSpec>& rows, const std::string& extraClasses = "");
std::string packedText(const std::string& text);

class NativeRowTest : public ::testing::Test {
public:
    // Where a wrapper ("T.<name>", "T.catch_<name>") is to be called: module
    // index and code offset; nothing for the loaded module's own wrapper.
    using Route = std::function<std::optional<std::pair<std::uint32_t, std::uint32_t>>(const std::string&)>;
    // Set by a program that runs these tests through methods of modules of
    // its own: called at the end of SetUp with the fixture's rows.
    static inline std::function<void(VmProgram&, const std::vector<NativeRowSpec>&, Route&)> afterSetUp;

protected:
    explicit NativeRowTest(std::vector<NativeRowSpec> rows, std::string extraClasses = "")
        : rows_(std::move(rows)), extraClasses_(std::move(extraClasses)) {}
    void SetUp() override {
        p.packName = packedText;
        p.natives.clear();
        for (const NativeRowSpec& r : rows_) p.natives[r.name] = r.row;
        p.vm->nativeTable = natNativeTable();
        p.load(nativeRowProgram(rows_, extraClasses_));
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kString, cls("String"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kError, cls("Error"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, cls("ClassObject"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, cls("InternNode"));
        natBindStatusClasses(p.vm, vmModuleTableGet(p.vm, 1));
        t = vmCreateThread(p.vm, 0);
        std::uint32_t* slots = vmAllocStackBlock(t, 64 * 4);
        t->stackBase = t->stackTop = t->sp = slots;
        t->stackEnd = slots + 64;
        t->module = vmModuleTableGet(p.vm, 1);
        if (afterSetUp) afterSetUp(p, rows_, route);
    }
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? kNoClass : vmMakeClassRef(1, static_cast<std::uint32_t>(at - names.begin()));
    }
    // Calls T.<name> on a thread of its own, resuming it after the slices
    // it gives up (the math natives yield), and answers its result.
    std::uint64_t call(const std::string& name, const std::vector<std::uint32_t>& args) {
        VmThread* c = vmCreateThread(p.vm, callerProcess);
        std::uint32_t* slots = vmAllocStackBlock(c, kFirstStackSlots * 4);
        c->stackBase = c->stackTop = slots;
        c->stackEnd = slots + kFirstStackSlots;
        for (std::uint32_t a : args) *c->stackTop++ = a;
        const std::string qualified = name.find('.') == std::string::npos ? "T." + name : name;
        const auto routed = route ? route(qualified) : std::nullopt;
        c->module = vmModuleTableGet(p.vm, routed ? routed->first : 1);
        EXPECT_TRUE(vmPushBottomFrame(c, routed ? routed->second : p.method(qualified)));
        const std::uint32_t index = c->index;
        VmStatus s;
        do s = vmInterpret(vmThreadByIndex(p.vm, index));
        while (s == status::kBudgetUsed || s == status::kMonitorWait);
        // A routed catch wrapper may let the exception leave the thread: it
        // then lies where the result would.
        if (!(routed && s == kRunUncaught && qualified.starts_with("T.catch_"))) {
            EXPECT_EQ(s, status::kThreadFinished) << name;
        }
        c = vmThreadByIndex(p.vm, index);
        const std::uint64_t got = c->stackBase[0] | (std::uint64_t{c->stackBase[1]} << 32);
        vmKillThread(p.vm, c);
        return got;
    }
    std::uint32_t word(const std::string& name, const std::vector<std::uint32_t>& args) {
        return static_cast<std::uint32_t>(call(name, args));
    }
    // The simple class name of the exception the call raised; "" for none.
    std::string raised(const std::string& name, const std::vector<std::uint32_t>& args) {
        const ObjectRef e = word("catch_" + name, args);
        if (vmRefHandle(e) == 0) return "";
        char text[64];
        vmClassNameText(text, sizeof text, vmClassOf(p.vm, e));
        return text;
    }
    static std::vector<std::uint32_t> withDouble(std::vector<std::uint32_t> cells, std::uint64_t d) {
        cells.push_back(static_cast<std::uint32_t>(d));
        cells.push_back(static_cast<std::uint32_t>(d >> 32));
        return cells;
    }
    ObjectRef array(std::uint32_t kind, std::int32_t length) {
        const ObjectRef a = vmNewArray(t, kind, length, false);
        EXPECT_NE(a, 0u);
        return a;
    }
    ObjectRef chars(const std::string& text) {
        const ObjectRef a = array(jtype::kChar, static_cast<std::int32_t>(text.size()));
        ArrayWindow w(t, a, true);
        for (std::size_t i = 0; i < text.size(); ++i) w.set(static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
        return a;
    }
    // The elements of an array as text (one character per element).
    std::string text(ObjectRef a, std::uint32_t from = 0, std::uint32_t count = 0xFFFFFFFF) {
        ArrayWindow w(t, a, true);
        std::string s;
        for (std::uint32_t i = from; i < w.length() && i - from < count; ++i) s.push_back(static_cast<char>(w.get(i)));
        return s;
    }
    ObjectRef textBuffer(const std::string& initial) {
        const ObjectRef b = vmNewInstance(t, cls("TextBuffer"));
        const ObjectRef a = chars(initial);
        auto* w = reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, b));
        w[0] = a;
        w[1] = static_cast<std::uint32_t>(initial.size());
        return b;
    }
    std::string bufferText(ObjectRef b) {
        const auto* w = reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, b));
        return text(w[0], 0, w[1]);
    }
    // Strings of bytes and of chars, char arrays, string buffers.
    ObjectRef bytes(const std::string& text) { return vmNewStringFromText(t, text.c_str(), static_cast<std::int32_t>(text.size())); }
    ObjectRef wide(const std::u16string& text) {
        const ObjectRef a = charArray(text);
        return vmByteArrayToString(t, p.vm, a, false);
    }
    ObjectRef charArray(const std::u16string& text) {
        const ObjectRef a = array(jtype::kChar, static_cast<std::int32_t>(text.size()));
        ArrayWindow w(t, a, true);
        for (std::size_t i = 0; i < text.size(); ++i) w.set(static_cast<std::uint32_t>(i), text[i]);
        return a;
    }
    std::u16string chars16(ObjectRef s) {
        ArrayWindow w(t, s, true);
        std::u16string out;
        for (std::uint32_t i = 0; i < w.length(); ++i) out.push_back(static_cast<char16_t>(w.get(i)));
        return out;
    }
    std::uint32_t elementSize(ObjectRef a) { return vmArrayElementSize(t, a); }
    ObjectRef buffer(ObjectRef value, std::uint32_t count) {
        const ObjectRef b = vmNewInstance(t, cls("TextBuffer"));
        auto* w = reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, b));
        w[0] = value;
        w[1] = count;
        return b;
    }
    ObjectRef bufferValue(ObjectRef b) { return reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, b))[0]; }
    std::uint32_t bufferCount(ObjectRef b) { return reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, b))[1]; }
    // The exception's int field (the index it names).
    std::int32_t exceptionIndex(const std::string& name, const std::vector<std::uint32_t>& args) {
        const ObjectRef e = word("catch_" + name, args);
        return static_cast<std::int32_t>(reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, e))[2]);
    }
    std::vector<NativeRowSpec> rows_;
    std::string extraClasses_;
    std::uint32_t callerProcess = 0;  // the process index of the calling thread
    Route route;
    test::VmProgram p;
    VmThread* t = nullptr;
};

} // namespace tarnel::jvm::test
