// String interning: equal texts intern to the first string, across byte and
// char strings; the empty string interns to the empty-string constant.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// Holds a VM with one module and one thread, plus helpers that make the same text as a byte string
// or as a char string. The strings they return are not pinned, so a test that needs one after a
// later allocation must pin it.
class StringIntern : public ::testing::Test {
protected:
    void SetUp() override {
        p.load("module strings\nclass Object\nend\nclass InternNode extends Object\n field s ref\n field next ref\nend\n");
        // Class indexes follow the order of declaration in the module text: Object is 0 and
        // InternNode is 1. Interning depends on the node class being set, as
        // WithoutTheNodeClassNothingIsInterned shows.
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, vmMakeClassRef(1, 0));
        vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, vmMakeClassRef(1, 1));
        t = vmCreateThread(p.vm, 0);
    }
    void TearDown() override { vmKillThread(p.vm, t); }
    // The last argument, false, asks for a new string that is not interned; the first test passes
    // true to get the interned one instead.
    ObjectRef bytes(const char* text) { return vmMakeStringFromText(t, p.vm, text, -1, false); }
    ObjectRef chars(const std::u16string& text) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(t, p.vm, jtype::kChar, &a, static_cast<std::int32_t>(text.size()), 0), status::kOk);
        // Element offsets are in bytes, so character i lies at 2 * i.
        for (std::size_t i = 0; i < text.size(); ++i) wrU16(vmArrayWritableElement(p.vm, a, 2 * static_cast<std::uint32_t>(i)), text[i]);
        return vmByteArrayToString(t, p.vm, a, false);
    }
    VmProgram p;
    VmThread* t = nullptr;
};

TEST_F(StringIntern, EqualTextsInternToTheFirstString) {
    // Strings held here are pinned: a collection may run at any allocation.
    const ObjectRef first = bytes("hello");
    VmPin firstPin(p.vm, first);
    const ObjectRef second = bytes("hello");
    VmPin secondPin(p.vm, second);
    ASSERT_NE(first, second);
    EXPECT_EQ(vmInternString(t, first), first);
    EXPECT_EQ(vmInternString(t, second), first);
    EXPECT_EQ(vmInternString(t, chars(u"hello")), first);  // a char string with the same characters
    // Differs from the first text in the last character only, and becomes the second interned
    // string counted below.
    EXPECT_NE(vmInternString(t, bytes("hellp")), first);
    EXPECT_TRUE(vmHeaderBit(vmRefToHeader(p.vm, first), hdr::kNoGroup));  // marked interned
    EXPECT_FALSE(vmHeaderBit(vmRefToHeader(p.vm, second), hdr::kNoGroup));
    // Only "hello" and "hellp" were entered; the second "hello" and the char version resolved to
    // the first string without adding a node.
    EXPECT_EQ(p.vm->internedCount, 2u);
    EXPECT_EQ(vmMakeStringFromText(t, p.vm, "hello", -1, true), first);
}

// A collection removes the interned strings that died and clears their
// dirty bits in the persistent store; the living one keeps its node and bit.
TEST_F(StringIntern, TheSweepRemovesDeadStringsAndClearsTheirDirtyBits) {
    // Static, so that the hook below can reach it without a capture; it is emptied first because
    // its contents would outlive one run of the test.
    static std::vector<std::uint32_t> cleared;
    cleared.clear();
    p.vm->collector.markDirty = [](VmInstance*, std::uint32_t handle) { cleared.push_back(handle); };
    const ObjectRef kept = bytes("kept");
    VmPin keptPin(p.vm, kept);
    ASSERT_EQ(vmInternString(t, kept), kept);
    // Left without a pin: the string table does not keep its strings alive, so the full collection
    // may take this one.
    const ObjectRef gone = vmInternString(t, bytes("gone"));
    ASSERT_NE(gone, 0u);
    ASSERT_EQ(p.vm->internedCount, 2u);
    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    // The hook must have run exactly once, for the dead string and not for the kept one. After the
    // collection, gone serves only as a number from which the handle is taken.
    EXPECT_EQ(cleared, std::vector<std::uint32_t>{vmRefHandle(gone)});
    EXPECT_EQ(p.vm->internedCount, 1u);
    // A new string with the same text still finds the old one, so the sweep left the survivor's
    // chain usable.
    EXPECT_EQ(vmInternString(t, bytes("kept")), kept);
    p.vm->collector.markDirty = nullptr;
}

// The expected hash, computed independently of the VM: h * 31 + c modulo 2^32, as in Java's
// String.hashCode. "ab" gives 97 * 31 + 98 = 3105, and an empty text gives 0.
std::uint32_t hashOf(const std::u16string& text) {
    std::uint32_t h = 0;
    for (char16_t c : text) h = h * 31 + c;
    return h;
}

TEST_F(StringIntern, RangesOfByteAndCharArraysHashAndCompareByCharacters) {
    std::u16string pattern;
    // The text repeats every 26 characters, so ranges whose starts differ by a multiple of 26 are
    // equal and ranges one character apart differ at every position.
    for (int i = 0; i < 3000; ++i) pattern += static_cast<char16_t>(u'a' + i % 26);
    const auto array = [&](std::uint32_t type, const std::u16string& text) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(t, p.vm, type, &a, static_cast<std::int32_t>(text.size()), 0), status::kOk);
        for (std::uint32_t i = 0; i < text.size(); ++i) {
            std::uint8_t* e = vmArrayWritableElement(p.vm, a, type == jtype::kChar ? 2 * i : i);
            if (type == jtype::kChar)
                wrU16(e, text[i]);
            else
                *e = static_cast<std::uint8_t>(text[i]);
        }
        return a;
    };
    const ObjectRef shortBytes = array(jtype::kByte, u"abcdef");
    VmPin pin1(p.vm, shortBytes);
    // Here "abcdef" starts at index 1 and the character above 255 is at index 8, which is where
    // the cases below get their start positions.
    const ObjectRef shortChars = array(jtype::kChar, u"xabcdefyŁ");
    VmPin pin2(p.vm, shortChars);
    const ObjectRef longBytes = array(jtype::kByte, pattern);
    VmPin pin3(p.vm, longBytes);
    const ObjectRef longChars = array(jtype::kChar, pattern);  // 6000 bytes: pieced
    VmPin pin4(p.vm, longChars);
    ASSERT_FALSE(vmObjectIsContiguous(vmRefToHeader(p.vm, longChars)));
    // 'A' is 0x41, the low byte of U+0141, so a comparison that cut chars down to bytes would
    // wrongly find them equal. No array is made after this one, so it has no pin.
    const ObjectRef highByte = array(jtype::kByte, u"A");

    // In the case of pieces ending at different places, the second range starts at 3 + 1040 =
    // 1043: the letters match, but the byte offsets 6 and 2086 fall at different points within
    // 256-byte pieces, so the comparison must cope with boundaries that do not line up.
    struct Case {
        const char* what;
        ObjectRef a;
        std::uint32_t aFirst;
        ObjectRef b;
        std::uint32_t bFirst, count;
        bool equal;
        std::u16string text;  // the range of a, for the hash
    } cases[] = {
        {"bytes against chars", shortBytes, 1, shortChars, 2, 3, true, u"bcd"},
        {"a different character", shortBytes, 0, shortChars, 0, 2, false, u"ab"},
        {"a char above 255 against its low byte", shortChars, 8, highByte, 0, 1, false, u"\u0141"},
        {"across the pieces", longChars, 100, longBytes, 100, 2800, true, pattern.substr(100, 2800)},
        {"pieces ending at different places", longChars, 3, longChars, 3 + 26 * 40, 1900, true, pattern.substr(3, 1900)},
        {"pieced, shifted by one character", longChars, 2000, longChars, 2001, 900, false, pattern.substr(2000, 900)},
        {"past the end", shortBytes, 4, shortChars, 5, 3, false, u"ef"},
        {"an empty range", shortBytes, 6, shortChars, 0, 0, true, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmArrayRangesEqual(p.vm, c.a, c.aFirst, c.b, c.bFirst, c.count), c.equal) << c.what;
        // The hash stops at the end of the array: three characters from index 4 of "abcdef" hash
        // as "ef", 101 * 31 + 102 = 3233, while the comparison of that range is false.
        EXPECT_EQ(vmArrayRangeHash(p.vm, c.a, c.aFirst, c.count), hashOf(c.text)) << c.what;
    }
}

TEST_F(StringIntern, EmptyStringInternsToTheConstant) {
    const ObjectRef empty = bytes("");
    // Must be set before the calls below, which are expected to return this very object. The field
    // is also a root, so the string needs no pin.
    p.vm->emptyString = empty;
    EXPECT_EQ(vmInternString(t, bytes("")), empty);
    EXPECT_EQ(vmInternString(t, chars(u"")), empty);
}

TEST_F(StringIntern, WithoutTheNodeClassNothingIsInterned) {
    // Takes back what SetUp registered; interning then returns 0 and leaves the count alone.
    vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, kNoClass);
    EXPECT_EQ(vmInternString(t, bytes("x")), 0u);
    EXPECT_EQ(p.vm->internedCount, 0u);
}

// String constants in the data section: interned, shared across modules, the
// empty one is the empty-string constant; other constant objects are not interned.
TEST(StringConstants, PushStringFormsInternTheirConstants) {
    VmProgram p;
    p.load(R"(
module consts
class Object
end
class String extends Object
end
class InternNode extends Object
  field s ref
  field next ref
end
class T
  method hello static stack 2
    push_string "hello"
    return_word
  end
  method helloB static stack 2
    push_string_b 0 0 "hello"
    return_word
  end
  method object static stack 2
    push_constant_object 0 0 "hello"
    return_word
  end
  method empty static stack 2
    push_string ""
    return_word
  end
  method second static stack 3
    push_string "hello"
    push_one
    load_string_char
    return_word
  end
  method array static stack 2
    push_string_array "a" "hello"
    return_word
  end
end
)");
    p.load("module other\nclass U\nmethod hello static stack 2\n push_string \"hello\"\n return_word\nend\nend\n");
    vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, vmMakeClassRef(1, 0));
    vmSetWellKnownClass(p.vm, WellKnownClass::kString, vmMakeClassRef(1, 1));
    vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, vmMakeClassRef(1, 2));
    // Runs a method to its end and returns its result word. The module argument counts loaded
    // programs from 0, whereas class references number the first module 1.
    auto run = [&](const std::string& method, std::size_t module = 0) {
        std::uint64_t got = 0;
        EXPECT_EQ(p.call(method, {}, &got, module), status::kThreadFinished) << method;
        return static_cast<ObjectRef>(got);
    };
    const ObjectRef hello = run("T.hello");
    ASSERT_NE(hello, 0u);
    VmPin helloPin(p.vm, hello);  // the string table alone does not keep it
    EXPECT_EQ(vmStringLength(p.vm, hello), 5u);
    EXPECT_EQ(run("T.hello"), hello);
    EXPECT_EQ(run("T.helloB"), hello);
    EXPECT_EQ(run("U.hello", 1), hello);  // the same text in another module
    // Same text, but this instruction yields an object of its own and not the interned string.
    EXPECT_NE(run("T.object"), hello);
    const ObjectRef empty = run("T.empty");
    EXPECT_EQ(empty, p.vm->emptyString);
    EXPECT_EQ(run("T.empty"), empty);
    // Character 1 of "hello", which shows that a pushed constant works as an operand of the string
    // instructions.
    EXPECT_EQ(run("T.second"), static_cast<ObjectRef>('e'));
    const ObjectRef array = run("T.array");
    ASSERT_EQ(vmRefArrayLength(p.vm, array), 2u);
    // Byte offset 4 is the second reference of the array; constants inside a string array are
    // interned like single ones.
    EXPECT_EQ(rdU32(vmArrayElementPtr(p.vm, array, 4)), hello);
    EXPECT_EQ(vmStringElement(p.vm, rdU32(vmArrayElementPtr(p.vm, array, 0)), 0), static_cast<std::uint32_t>('a'));
}

} // namespace
} // namespace tarnel::jvm::test
