// The reflection rows over type words: types of objects and class objects,
// component types, type names and the bits of member words.
#include "jvm/core/ObjectAllocator.h"
#include "jvm/natives/test/NativeRowTest.h"

namespace tarnel::jvm {
namespace {

const std::vector<test::NativeRowSpec> kRows = {
    {"typeOfClass", 243, 1, "word"}, {"typeOf", 244, 1, "word"},   {"component", 245, 1, "word"},
    {"typeName", 246, 1, "word"},    {"kind", 249, 1, "word"},     {"isStatic", 268, 2, "word"},
    {"isAccessible", 270, 2, "word"},
};

class Reflection : public test::NativeRowTest {
protected:
    Reflection() : NativeRowTest(kRows) {}
    ObjectRef multi(std::uint32_t dims, std::uint32_t type, ClassRef element) {
        std::int32_t lengths[1] = {2};
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocMultiArray(t, p.vm, &a, 1, dims, lengths, type, element), status::kOk);
        return a;
    }
    std::string nameOf(std::uint32_t type) { return text(word("typeName", {type})); }
};

TEST_F(Reflection, TypeNames) {
    const ClassRef string = cls("String");
    struct Case {
        const char* what;
        ObjectRef object;
        const char* name;
        std::uint32_t kind;
    } cases[] = {
        {"int[][]", multi(2, jtype::kInt, kNoClass), "int[][]", 8},
        {"int[]", array(jtype::kInt, 3), "int[]", 8},
        {"String[]", multi(1, jtype::kObject, string), "java.lang.String", 8},
        {"a string", bytes("text"), "java.lang.String", 13},
        {"an object", vmNewInstance(t, cls("Bare")), "Bare", 7},
        {"an object of a package", vmNewInstance(t, cls("Throwable")), "java.lang.Throwable", 7},
    };
    for (const Case& c : cases) {
        const std::uint32_t type = word("typeOf", {c.object});
        EXPECT_EQ(nameOf(type), c.name) << c.what;
        EXPECT_EQ(word("kind", {type}), c.kind) << c.what;
    }
    const std::pair<std::uint32_t, const char*> primitives[] = {
        {1, "boolean"}, {3, "char"}, {5, "int"}, {6, "long"}, {10, "void"}, {11, "float"}, {12, "double"}};
    for (const auto& [kind, name] : primitives) EXPECT_EQ(nameOf(kind << 28), name) << kind;
    // The same name gives the same interned string.
    EXPECT_EQ(word("typeName", {5u << 28}), word("typeName", {5u << 28}));
}

TEST_F(Reflection, ComponentTypes) {
    const ClassRef string = cls("String");
    const std::uint32_t ofStrings2 = word("component", {multi(2, jtype::kObject, string)});
    EXPECT_EQ(ofStrings2 >> 28, 8u);
    EXPECT_EQ((ofStrings2 >> 20) & 0xFF, 1u);
    EXPECT_EQ(nameOf(ofStrings2), "java.lang.String");
    const std::uint32_t ofStrings1 = word("component", {multi(1, jtype::kObject, string)});
    EXPECT_EQ(ofStrings1 >> 28, 7u);
    EXPECT_EQ(nameOf(ofStrings1), "java.lang.String");
    EXPECT_EQ(nameOf(word("component", {multi(2, jtype::kInt, kNoClass)})), "int[]");

    EXPECT_EQ(raised("component", {array(jtype::kInt, 3)}), "IllegalArgumentException");
    EXPECT_EQ(raised("component", {vmNewInstance(t, cls("Bare"))}), "IllegalArgumentException");
    EXPECT_EQ(raised("component", {0}), "NullPointerException");
}

TEST_F(Reflection, ClassObjectsAndMemberBits) {
    const ObjectRef c = vmNewInstance(t, cls("ClassObject"));
    reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, c))[0] = cls("Throwable");
    EXPECT_EQ(nameOf(word("typeOfClass", {c})), "java.lang.Throwable");
    struct Case {
        std::uint32_t member, isStatic, accessible;
    } cases[] = {{0x80000000u, 1, 0}, {0x40000000u, 0, 1}, {0xC0000123u, 1, 1}, {0x3FFFFFFFu, 0, 0}};
    for (const Case& m : cases) {
        EXPECT_EQ(word("isStatic", {0, m.member}), m.isStatic) << m.member;
        EXPECT_EQ(word("isAccessible", {0, m.member}), m.accessible) << m.member;
    }
}

} // namespace
} // namespace tarnel::jvm
