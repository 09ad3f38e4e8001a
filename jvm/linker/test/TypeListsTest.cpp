#include "jvm/linker/TypeLists.h"

#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/VmTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TypeBytes span(const Bytes& b) { return {b.data(), b.size()}; }

Bytes withTail(Bytes head, std::size_t total) {
    head.resize(total, 0x05);
    return head;
}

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

TEST(TypeLists, SignatureEndStepsOverNamesAndDimensions) {
    // int, class (package "a", class "B"), array of 2 dimensions of class, long
    const Bytes text = {5, 7, 'a', 0, 'B', 0, 8, 2, 7, 0, 'C', 0, 6, 0};
    EXPECT_EQ(vmSignatureEnd(text.data()), text.data() + text.size() - 1);
    const Bytes empty = {0};
    EXPECT_EQ(vmSignatureEnd(empty.data()), empty.data());
    const Bytes names5 = {7, 5, 0, 5, 0, 0};  // names whose bytes look like type codes
    EXPECT_EQ(vmSignatureEnd(names5.data()), names5.data() + 5);
}

// Two modules with named classes, module 2 importing module 1.
class TypeListModules : public test::VmTest {
protected:
    struct ClassName {
        std::string package, name;
    };

    // A data section whose only contents are the module's own name and its
    // class descriptors with their names.
    static Bytes namedClassesSection(const std::string& moduleName, const std::vector<ClassName>& classes) {
        const std::uint32_t n = static_cast<std::uint32_t>(classes.size());
        const std::uint32_t descriptors = 52 + 2 * n + 4;
        Bytes ds(descriptors + 40 * n, 0);
        ds[1] = 5;
        ds[4] = 1;
        ds[5] = static_cast<std::uint8_t>(n);
        wrU16(&ds[6], static_cast<std::uint16_t>(descriptors));
        wrU16(&ds[28], static_cast<std::uint16_t>(descriptors));
        auto addName = [&ds](const std::string& text) {
            const auto at = static_cast<std::uint16_t>(ds.size());
            ds.insert(ds.end(), text.begin(), text.end());
            ds.push_back(0);
            return at;
        };
        wrU16(&ds[52 + 2 * n], addName(moduleName));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t d = descriptors + 40 * i;
            wrU16(&ds[52 + 2 * i], static_cast<std::uint16_t>(d));
            wrU16(&ds[d + 0], addName(classes[i].package));
            wrU16(&ds[d + 2], addName(classes[i].name));
            ds[d + 4] = 255;
        }
        return ds;
    }

    VmModule* install(std::uint32_t index, const Bytes& section, std::uint16_t* slots, std::uint16_t capacity) {
        Bytes record(8, 0);
        wrU32(&record[0], 0xFFFFDA7A);
        record.insert(record.end(), section.begin(), section.end());
        const std::uint32_t handle = host().addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
        VmModule* m = vmNewModuleRecord(vm);
        m->dataRecordHandle = handle;
        m->dataSectionHeader = host().record(handle);
        slots[0] = static_cast<std::uint16_t>(index);
        m->slotIndexes = slots;
        m->slotCount = 1;
        m->slotCapacity = capacity;
        vmSetModuleSlot(vm, m, index);
        return m;
    }

    void SetUp() override {
        VmTest::SetUp();
        library = install(1, namedClassesSection("lib", {{"a", "Shape"}, {"a", "Circle"}, {"", "Top"}}), librarySlots, 4);
        user = install(2, namedClassesSection("app", {{"b", "Main"}}), userSlots, 4);
    }

    VmModule* library = nullptr;
    VmModule* user = nullptr;
    std::uint16_t librarySlots[4] = {};
    std::uint16_t userSlots[4] = {};
};

TEST_F(TypeListModules, ShortListsCarryTheirLengthInTheFirstByte) {
    const Bytes text = {5, 7, 'b', 0, 'M', 'a', 'i', 'n', 0, 0};
    auto encoded = vmEncodeTextSignature(vm, user, text.data());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), (Bytes{0x45, 7, 0, 0}));
    const Bytes empty = {0};
    encoded = vmEncodeTextSignature(vm, user, empty.data());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), Bytes{0});
}

TEST_F(TypeListModules, NineTypeBytesGetTheHeader0x8A) {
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
    for (const Case& c : cases) {
        Bytes text(c.typeBytes, 5);
        text.push_back(0);
        auto encoded = vmEncodeTextSignature(vm, user, text.data());
        ASSERT_TRUE(encoded) << c.typeBytes;
        EXPECT_EQ(encoded->size(), c.typeBytes + 1);
        EXPECT_EQ((*encoded)[0], c.b0) << c.typeBytes;
        EXPECT_EQ(vmTypeListLengthIn(*encoded), c.typeBytes + 1);
        EXPECT_EQ((*encoded)[1] & 0x0F, 5);
    }
    Bytes tooLong(1023, 5);
    tooLong.push_back(0);
    EXPECT_FALSE(vmEncodeTextSignature(vm, user, tooLong.data()));
}

TEST_F(TypeListModules, ClassesOfAnotherModuleTakeALinkTableSlot) {
    userSlots[1] = 1;  // the library is imported
    user->slotCount = 2;
    const Bytes text = {8, 2, 7, 'a', 0, 'C', 'i', 'r', 'c', 'l', 'e', 0, 7, 0, 'T', 'o', 'p', 0, 0};
    auto encoded = vmEncodeTextSignature(vm, user, text.data());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), (Bytes{0x89, 8, 2, 7, 1, 1, 7, 1, 2}));
    const Bytes missing = {7, 'a', 0, 'S', 'q', 'u', 'a', 'r', 'e', 0, 0};
    EXPECT_FALSE(vmEncodeTextSignature(vm, user, missing.data()));
    const Bytes wrongPackage = {7, 'b', 0, 'S', 'h', 'a', 'p', 'e', 0, 0};
    EXPECT_FALSE(vmEncodeTextSignature(vm, user, wrongPackage.data()));
}

TEST_F(TypeListModules, Comparisons) {
    // The library reaches its own classes through slot 0; the user module
    // reaches them through slot 2 (slot 1 names itself again).
    userSlots[1] = 2;
    userSlots[2] = 1;
    user->slotCount = 3;
    struct Case {
        const char* what;
        Bytes a;
        const VmModule* moduleA;
        Bytes b;
        const VmModule* moduleB;
        bool types, skipReceiver;
    };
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

TEST_F(TypeListModules, SignatureRestAgainstAHeaderlessList) {
    userSlots[1] = 1;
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
    EXPECT_FALSE(vmTypesEqual(span(cutClass), library, library, span(cutClass)));
    EXPECT_FALSE(vmTypeEntriesEqual(library, span(whole), library, TypeBytes(whole.data(), 2)));
}

} // namespace
} // namespace tarnel::jvm
