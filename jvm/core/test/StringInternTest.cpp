// String interning: equal texts intern to the first string, across byte and
// char strings; the empty string interns to the empty-string constant.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm::test {
namespace {

class StringIntern : public ::testing::Test {
protected:
    void SetUp() override {
        p.load("module strings\nclass Object\nend\nclass InternNode extends Object\n field s ref\n field next ref\nend\n");
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, vmMakeClassRef(1, 0));
        vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, vmMakeClassRef(1, 1));
        t = vmCreateThread(p.vm, 0);
    }
    void TearDown() override { vmKillThread(p.vm, t); }
    ObjectRef bytes(const char* text) { return vmMakeStringFromText(t, p.vm, text, -1, false); }
    ObjectRef chars(const std::u16string& text) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(t, p.vm, jtype::kChar, &a, static_cast<std::int32_t>(text.size()), 0), status::kOk);
        for (std::size_t i = 0; i < text.size(); ++i) wrU16(vmArrayWritableElement(p.vm, a, 2 * static_cast<std::uint32_t>(i)), text[i]);
        return vmByteArrayToString(t, p.vm, a, false);
    }
    VmProgram p;
    VmThread* t = nullptr;
};

TEST_F(StringIntern, EqualTextsInternToTheFirstString) {
    const ObjectRef first = bytes("hello");
    const ObjectRef second = bytes("hello");
    ASSERT_NE(first, second);
    EXPECT_EQ(vmInternString(t, first), first);
    EXPECT_EQ(vmInternString(t, second), first);
    EXPECT_EQ(vmInternString(t, chars(u"hello")), first);  // a char string with the same characters
    EXPECT_NE(vmInternString(t, bytes("hellp")), first);
    EXPECT_TRUE(vmHeaderBit(vmRefToHeader(p.vm, first), hdr::kNoGroup));  // marked interned
    EXPECT_FALSE(vmHeaderBit(vmRefToHeader(p.vm, second), hdr::kNoGroup));
    EXPECT_EQ(p.vm->internedCount, 2u);
    EXPECT_EQ(vmMakeStringFromText(t, p.vm, "hello", -1, true), first);
}

TEST_F(StringIntern, EmptyStringInternsToTheConstant) {
    const ObjectRef empty = bytes("");
    p.vm->emptyString = empty;
    EXPECT_EQ(vmInternString(t, bytes("")), empty);
    EXPECT_EQ(vmInternString(t, chars(u"")), empty);
}

TEST_F(StringIntern, WithoutTheNodeClassNothingIsInterned) {
    vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, kNoClass);
    EXPECT_EQ(vmInternString(t, bytes("x")), 0u);
    EXPECT_EQ(p.vm->internedCount, 0u);
}

} // namespace
} // namespace tarnel::jvm::test
