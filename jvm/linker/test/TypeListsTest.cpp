/*
 * Pins down the byte form of type lists: how long a list is, how a text signature becomes one, and
 * when two lists name the same types. The plain tests feed hand-written bytes to the length and
 * end-of-text readers. The fixture tests install two modules and fill the user module's link table
 * by hand where it is needed, because a class entry holds a slot and a class index that mean
 * something only inside one module. Comparison rows therefore pair the bytes with the module in
 * which that side is read.
 */
#include "jvm/linker/TypeLists.h"

#include "jvm/core/PackedNames.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The view borrows the bytes, so the vector must outlive it.
TypeBytes span(const Bytes& b) { return {b.data(), b.size()}; }

// Fills up with plain ints, so that the list is as long as its first bytes claim. A total smaller
// than the head would cut the head.
Bytes withTail(Bytes head, std::size_t total) {
    head.resize(total, 0x05);
    return head;
}

// Lengths count the whole list, header included. With bit 7 clear, bits 4-6 hold the length and
// the low nibble the first type code: 0x37 is three bytes starting with code 7. With the top bits
// 10, the low six bits hold it: 0x8A is ten. With the top bits 11, six bits and the next byte's
// high nibble make ten: 0xC4, 0x05 gives 4 * 16 + 0 = 64. A list that claims more bytes than the
// view has gives no length.
TEST(TypeLists, LengthForms) {
    struct Case {
        const char* what;
        Bytes list;
        std::optional<std::uint32_t> length;
    } cases[] = {
        {"empty list", {0x00}, 1},
        {"one int, length nibble 0", {0x05}, 1},
        {"three bytes in bits 4-6", {0x37, 0x01, 0x02}, 3},
        {"seven bytes in bits 4-6", withTail({0x75}, 7), 7},
        {"header byte 0x8A", withTail({0x8A, 0x05}, 10), 10},
        {"header with 63 bytes", withTail({0xBF, 0x05}, 63), 63},
        {"10-bit form, 64 bytes", withTail({0xC4, 0x05}, 64), 64},
        {"10-bit form, 1023 bytes", withTail({0xFF, 0xF5}, 1023), 1023},
        {"nothing at all", {}, std::nullopt},
        {"header that holds only itself", {0x81}, std::nullopt},
        {"header of length 0", {0x80}, std::nullopt},
        {"10-bit form cut after its first byte", {0xC0}, std::nullopt},
        {"longer than its bytes", {0x8A, 0x05, 0x05}, std::nullopt},
        {"nibble length longer than its bytes", {0x35, 0x05}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vmTypeListLengthIn(span(c.list)), c.length) << c.what;
}

// The end is the closing 0 itself, not the byte behind it.
TEST(TypeLists, SignatureEndStepsOverNamesAndDimensions) {
    // int, class (package "a", class "B"), array of 2 dimensions of class, long
    const Bytes text = {5, 7, 'a', 0, 'B', 0, 8, 2, 7, 0, 'C', 0, 6, 0};
    EXPECT_EQ(vmSignatureEnd(text.data()), text.data() + text.size() - 1);
    const Bytes empty = {0};
    EXPECT_EQ(vmSignatureEnd(empty.data()), empty.data());
    // The zeros at 2 and 4 end the two names; the one at 5 ends the signature.
    const Bytes names5 = {7, 5, 0, 5, 0, 0};  // names whose bytes look like type codes
    EXPECT_EQ(vmSignatureEnd(names5.data()), names5.data() + 5);
}

// Two modules with named classes.
class TypeListModules : public test::LinkerTest {
protected:
    static tools::UnlinkedModule moduleOf(const std::string& name, const std::vector<test::ClassName>& classes) {
        return tools::writeUnlinkedModule(test::namedClasses(name, classes));
    }

    void SetUp() override {
        // The base set-up comes first. The numbers 1 and 2 given to install are the module indexes
        // that the tests later write into slotIndexes.
        LinkerTest::SetUp();
        // The order here gives the class indexes in the expected bytes: Shape 0, Circle 1, Top 2.
        library = install(1, moduleOf("lib", {{"a", "Shape"}, {"a", "Circle"}, {"", "Top"}}));
        user = install(2, moduleOf("app", {{"b", "Main"}}));
    }

    VmModule* library = nullptr;
    VmModule* user = nullptr;
};

// A class entry of a text type list: the code, then the packed package and
// class names, each ended by 0.
Bytes classEntry(std::uint8_t code, const std::string& package, const std::string& name) {
    Bytes out{code};
    for (const std::string& text : {package, name}) {
        Bytes packed(text.begin(), text.end());
        // Packing works in place and returns the packed length, so the buffer is cut to that
        // before it is appended.
        packed.resize(vmPackName(packed.data(), static_cast<std::uint32_t>(packed.size())));
        out.insert(out.end(), packed.begin(), packed.end());
        out.push_back(0);
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(TypeListModules, ShortListsCarryTheirLengthInTheFirstByte) {
    const Bytes text = concat({{5}, classEntry(7, "b", "Main"), {0}});
    auto encoded = vmEncodeTextSignature(vm, user, text.data());
    ASSERT_TRUE(encoded);
    // Four bytes in all give the high nibble of 0x45, the int gives the low one. Main follows as
    // code 7, slot 0 for the module itself and class index 0. The closing 0 of the text is not
    // carried over.
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), (Bytes{0x45, 7, 0, 0}));
    const Bytes empty = {0};
    encoded = vmEncodeTextSignature(vm, user, empty.data());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), Bytes{0});
}

TEST_F(TypeListModules, NineTypeBytesGetTheHeader0x8A) {
    // Eight ints and a long take nine type bytes, too many for three length bits, so a header that
    // counts itself is added: 0x80 + 10. Equal neighbours stay separate entries and are not folded
    // into a repeat count.
    const Bytes text = {5, 5, 5, 5, 5, 5, 5, 5, 6, 0};
    auto encoded = vmEncodeTextSignature(vm, user, text.data());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), (Bytes{0x8A, 5, 5, 5, 5, 5, 5, 5, 5, 6}));
    EXPECT_EQ(vmTypeListLengthIn(*encoded), 10u);
}

TEST_F(TypeListModules, ListsLongerThanTheHeaderFormUseTenLengthBits) {
    struct Case {
        std::size_t typeBytes;
        std::uint8_t b0;
    } cases[] = {{62, 0xBF}, {63, 0xC4}, {100, 0xC6}, {1022, 0xFF}};
    // 62 ints and the header are 63 bytes, the most that six bits hold. One more gives 64 = 4 * 16
    // + 0, hence 0xC4; 100 ints give 101 = 6 * 16 + 5, hence 0xC6, with the 5 in the second byte's
    // high nibble.
    for (const Case& c : cases) {
        Bytes text(c.typeBytes, 5);
        text.push_back(0);
        auto encoded = vmEncodeTextSignature(vm, user, text.data());
        ASSERT_TRUE(encoded) << c.typeBytes;
        EXPECT_EQ(encoded->size(), c.typeBytes + 1);
        EXPECT_EQ((*encoded)[0], c.b0) << c.typeBytes;
        EXPECT_EQ(vmTypeListLengthIn(*encoded), c.typeBytes + 1);
        // The mask is for the ten-bit form, whose second byte shares its high nibble with the
        // length.
        EXPECT_EQ((*encoded)[1] & 0x0F, 5);
    }
    // 1023 type bytes would need a length of 1024, one more than ten bits hold.
    Bytes tooLong(1023, 5);
    tooLong.push_back(0);
    EXPECT_FALSE(vmEncodeTextSignature(vm, user, tooLong.data()));
}

TEST_F(TypeListModules, ClassesOfAnotherModuleTakeALinkTableSlot) {
    // slotIndexes maps a slot to a module index. slotCount includes slot 0, the module itself, so
    // one import makes it 2.
    user->slotIndexes[1] = 1;  // the library is imported
    user->slotCount = 2;
    const Bytes text = concat({{8, 2}, classEntry(7, "a", "Circle"), classEntry(7, "", "Top"), {0}});
    auto encoded = vmEncodeTextSignature(vm, user, text.data());
    ASSERT_TRUE(encoded);
    // The array takes two bytes and each class three: eight type bytes and the header make 0x89.
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), (Bytes{0x89, 8, 2, 7, 1, 1, 7, 1, 2}));
    const Bytes missing = concat({classEntry(7, "a", "Square"), {0}});
    EXPECT_FALSE(vmEncodeTextSignature(vm, user, missing.data()));
    // The library has a Shape, but in package a: the package must match too.
    const Bytes wrongPackage = concat({classEntry(7, "b", "Shape"), {0}});
    EXPECT_FALSE(vmEncodeTextSignature(vm, user, wrongPackage.data()));
}

TEST_F(TypeListModules, Comparisons) {
    // The library reaches its own classes through slot 0; the user module
    // reaches them through slot 2 (slot 1 names itself again).
    user->slotIndexes[1] = 2;
    user->slotIndexes[2] = 1;
    user->slotCount = 3;
    struct Case {
        const char* what;
        Bytes a;
        const VmModule* moduleA;
        Bytes b;
        const VmModule* moduleB;
        bool types, skipReceiver;
    };
    // The first flag is for the full comparison, the second for the one that skips the receiver.
    // The latter wants a class entry in front, so equal lists that start with an array, or are
    // empty, still give false there. Library {0, 1} and user {2, 1} are both Circle, while user
    // {1, 0} is Main.
    const Case cases[] = {
        {"one class through different slots", {0x37, 0, 1}, library, {0x37, 2, 1}, user, true, true},
        {"different classes", {0x37, 0, 1}, library, {0x37, 2, 0}, user, false, true},
        {"code 9 carries a class like 7", {0x39, 0, 1}, library, {0x39, 2, 1}, user, true, true},
        {"code 9 is not code 7", {0x39, 0, 1}, library, {0x37, 2, 1}, user, false, true},
        {"repeat counts are not compared", {0x35, 0x15, 0x26}, library, {0x35, 0x25, 0x16}, user, true, true},
        {"receivers differ, arguments equal", {0x57, 0, 0, 5, 6}, library, {0x57, 1, 0, 5, 6}, user, false, true},
        {"arguments differ", {0x57, 0, 0, 5, 6}, library, {0x57, 2, 0, 5, 0x0C}, user, false, false},
        {"lengths differ", {0x47, 0, 0, 5}, library, {0x57, 2, 0, 5, 5}, user, false, false},
        {"array dimensions differ", {0x58, 1, 7, 0, 0}, library, {0x58, 2, 7, 2, 0}, user, false, false},
        {"array element classes equal", {0x68, 1, 7, 0, 0, 5}, library, {0x68, 1, 7, 2, 0, 5}, user, true, false},
        {"empty lists", {0}, library, {0}, user, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmTypesEqual(span(c.a), c.moduleA, c.moduleB, span(c.b)), c.types) << c.what;
        EXPECT_EQ(vmSignaturesEqualSkipReceiver(span(c.a), c.moduleA, c.moduleB, span(c.b)), c.skipReceiver)
            << c.what;
    }
}

// The receiver is dropped from the first list and the rest is compared with the second, which has
// its own length in its first byte. So 5, 6 behind a receiver equals {0x25, 6}: length 2, int,
// long.
TEST_F(TypeListModules, SignatureRestAgainstAHeaderlessList) {
    user->slotIndexes[1] = 1;
    user->slotCount = 2;
    struct Case {
        const char* what;
        Bytes signature, list;
        bool equal;
    } cases[] = {
        {"receiver only against the empty list", {0x37, 0, 0}, {0}, true},
        {"receiver only against an int", {0x37, 0, 0}, {0x05}, false},
        {"int and long", {0x57, 0, 0, 5, 6}, {0x25, 6}, true},
        {"int against long", {0x47, 0, 0, 5}, {0x06}, false},
        // A class argument is compared as a class: slot and index resolve in
        // each module, not as type codes.
        {"class argument through another slot", {0x67, 0, 0, 7, 0, 1}, {0x37, 1, 1}, true},
        {"another class argument", {0x67, 0, 0, 7, 0, 1}, {0x37, 1, 2}, false},
        {"rest longer than the list", {0x67, 0, 0, 5, 5, 5}, {0x25, 5}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vmSignatureRestEquals(span(c.signature), library, user, span(c.list)), c.equal) << c.what;
}

TEST_F(TypeListModules, CutListsCompareUnequal) {
    const Bytes cutClass = {0x27, 0};          // a class entry without its class byte
    const Bytes whole = {0x37, 0, 0};
    // Both sides are the same bytes, yet a class entry cut short never counts as equal.
    EXPECT_FALSE(vmTypesEqual(span(cutClass), library, library, span(cutClass)));
    // The list claims three bytes and the view holds two. This function takes each module before
    // its list, unlike vmTypesEqual.
    EXPECT_FALSE(vmTypeEntriesEqual(library, span(whole), library, TypeBytes(whole.data(), 2)));
}

} // namespace
} // namespace tarnel::jvm
