// The reflection rows over type words: types of objects and class objects,
// component types, type names and the bits of member words.
#include "jvm/core/ObjectAllocator.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <cstdio>

namespace tarnel::jvm {
namespace {

// Calls the reflection rows by name and checks the packed 32-bit words they take and return. A
// type word holds a kind in its top four bits and, for objects, the class below. A member word
// says where a field or method stands, seen from the type it was listed for. The tests get member
// words from the list rows through named() and hand them, with the same type word, to the rows
// that read, write, describe or invoke. The host's referenceAllowed switch decides whether members
// without the accessible bit can be used.
const std::vector<test::NativeRowSpec> kReflectionRows = {
    {"typeOfClass", 243, 1, "word"}, {"typeOf", 244, 1, "word"},   {"component", 245, 1, "word"},
    {"typeName", 246, 1, "word"},    {"kind", 249, 1, "word"},     {"isStatic", 268, 2, "word"},
    {"isAccessible", 270, 2, "word"},
    {"fields", 247, 2, "word"},      {"fieldType", 248, 2, "word"}, {"getInt", 250, 3, "word"},
    {"setInt", 251, 4, "void"},      {"getLong", 252, 3, "long"},   {"setLong", 253, 5, "void"},
    {"typeByte", 254, 2, "word"},    {"methodFlags", 255, 2, "word"}, {"classFlags", 256, 1, "word"},
    {"methods", 257, 2, "word"},     {"methodsNamed", 258, 3, "word"}, {"staticMethods", 259, 2, "word"},
    {"fieldName", 260, 2, "word"},   {"methodName", 261, 2, "word"}, {"returnType", 262, 2, "word"},
    {"parameterTypes", 263, 2, "word"}, {"invoke", 264, 4, "word"}, {"newInstance", 266, 3, "word"},
    {"newArray", 267, 2, "word"},    {"assignable", 272, 2, "word"},
};

// geo.Base <- geo.Mid <- geo.Leaf, each with fields and methods of its own;
// int and ref fields carry the accessible bit (bit 0 of their type byte),
// short and long ones do not.
const char* kMemberClasses = R"(
class IllegalAccessException extends Throwable package java.lang
end
class NegativeArraySizeException extends Throwable package java.lang
end
class Base package geo
  field a int
  field hidden long
  static count int
  method <clinit> static stack 2
    lock_class %Base
    clinit_enter
    clinit_return
  end
  method base virtual public args 1 stack 1 returns int sig ref:Base
    push_byte 7
    return_word
  end
end
class Mid extends Base package geo
  field b int
end
class Leaf extends Mid package geo
  field c short
  field d int
  method <init> public sig ref:Leaf args 1 stack 3
    load_ref_0
    push_byte 9
    put_field &Leaf.d
    return_void
  end
  method value virtual public args 1 stack 2 returns int sig ref:Leaf
    load_ref_0
    get_field &Leaf.d
    push_byte 1
    int_add
    return_word
  end
  method secret private args 1 stack 1 returns int sig ref:Leaf
    push_byte 3
    return_word
  end
  method add static public args 2 stack 2 returns int sig int int
    load_word_0
    load_word_1
    int_add
    return_word
  end
  method helper static args 0 stack 1 returns long
    push_byte 0
    return_word
  end
end
)";

class Reflection : public test::NativeRowTest {
protected:
    Reflection() : NativeRowTest(kReflectionRows, kMemberClasses) {}
    // Gives a length for the outermost dimension only, whatever dims is, so a two-dimensional
    // array has 2 elements and no inner arrays of a stated length.
    ObjectRef multi(std::uint32_t dims, std::uint32_t type, ClassRef element) {
        std::int32_t lengths[1] = {2};
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocMultiArray(t, p.vm, &a, 1, dims, lengths, type, element), status::kOk);
        return a;
    }
    std::string nameOf(std::uint32_t type) { return text(word("typeName", {type})); }
    // Copies the elements out, so the caller holds no window on the array while it calls further
    // rows.
    std::vector<std::uint32_t> ints(ObjectRef a) {
        ArrayWindow w(t, a, false);
        std::vector<std::uint32_t> v;
        for (std::uint32_t i = 0; i < w.length(); ++i) v.push_back(static_cast<std::uint32_t>(w.get(i)));
        return v;
    }
    ObjectRef intArray(const std::vector<std::int32_t>& values) {
        const ObjectRef a = array(jtype::kInt, static_cast<std::int32_t>(values.size()));
        ArrayWindow w(t, a, false);
        for (std::size_t i = 0; i < values.size(); ++i) w.set(static_cast<std::uint32_t>(i), values[i]);
        return a;
    }
    // Packs a class reference into a type word of kind 7: its upper 16 bits move to bits 8 to 23
    // and its low byte stays. A reference 0x00120003 becomes 0x70001203.
    std::uint32_t typeOf(const char* name) { return 7u << 28 | cls(name) >> 16 << 8 | (cls(name) & 0xFF); }
    // Member words of a list by their names.
    std::map<std::string, std::uint32_t> named(const char* list, const char* nameRow, std::uint32_t type, bool all) {
        // The map drops the order of the list and would merge members of equal name, so its size
        // counts distinct names. The member names in the geo classes differ, apart from the
        // initialisers.
        std::map<std::string, std::uint32_t> out;
        for (std::uint32_t m : ints(word(list, {type, all ? 1u : 0u}))) out[text(word(nameRow, {type, m}))] = m;
        return out;
    }
    // Gives the object's fields as 32-bit words, indexed by the word offset that a field's member
    // word carries. The tests use it to set or check a field without going through the rows.
    std::uint32_t* words(ObjectRef o) { return reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, o)); }
};

TEST_F(Reflection, TypeNames) {
    const ClassRef string = cls("String");
    // An array of objects is named after its element, with no brackets, while int arrays show one
    // pair for each dimension. A string has kind 13 although it is an object, and a class without
    // a package has no prefix.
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
    // A primitive type word is its kind alone, shifted to the top four bits: int is 5 << 28, or
    // 0x50000000.
    const std::pair<std::uint32_t, const char*> primitives[] = {
        {1, "boolean"}, {3, "char"}, {5, "int"}, {6, "long"}, {10, "void"}, {11, "float"}, {12, "double"}};
    for (const auto& [kind, name] : primitives) EXPECT_EQ(nameOf(kind << 28), name) << kind;
    // The same name gives the same interned string.
    EXPECT_EQ(word("typeName", {5u << 28}), word("typeName", {5u << 28}));
}

TEST_F(Reflection, ComponentTypes) {
    const ClassRef string = cls("String");
    // Taking a component removes one dimension. String[][] stays an array of kind 8 with a count
    // of 1 in bits 20 to 27, and String[] below becomes an object of kind 7. Both have the same
    // name, so the kind is checked too.
    const std::uint32_t ofStrings2 = word("component", {multi(2, jtype::kObject, string)});
    EXPECT_EQ(ofStrings2 >> 28, 8u);
    EXPECT_EQ((ofStrings2 >> 20) & 0xFF, 1u);
    EXPECT_EQ(nameOf(ofStrings2), "java.lang.String");
    const std::uint32_t ofStrings1 = word("component", {multi(1, jtype::kObject, string)});
    EXPECT_EQ(ofStrings1 >> 28, 7u);
    EXPECT_EQ(nameOf(ofStrings1), "java.lang.String");
    EXPECT_EQ(nameOf(word("component", {multi(2, jtype::kInt, kNoClass)})), "int[]");

    // An int[] has no component type word here: one dimension of a primitive is refused just like
    // an object that is no array.
    EXPECT_EQ(raised("component", {array(jtype::kInt, 3)}), "IllegalArgumentException");
    EXPECT_EQ(raised("component", {vmNewInstance(t, cls("Bare"))}), "IllegalArgumentException");
    EXPECT_EQ(raised("component", {0}), "NullPointerException");
}

TEST_F(Reflection, ClassObjectsAndMemberBits) {
    const ObjectRef c = vmNewInstance(t, cls("ClassObject"));
    // The first word of a class object holds the class reference that typeOfClass turns into a
    // type word.
    reinterpret_cast<std::uint32_t*>(vmObjectAddress(t, c))[0] = cls("Throwable");
    EXPECT_EQ(nameOf(word("typeOfClass", {c})), "java.lang.Throwable");
    // Bit 31 marks a static member and bit 30 an accessible one. 0xC0000123 has both and
    // 0x3FFFFFFF has every bit except these two. The type argument is 0, so the answer comes from
    // the member word alone.
    struct Case {
        std::uint32_t member, isStatic, accessible;
    } cases[] = {{0x80000000u, 1, 0}, {0x40000000u, 0, 1}, {0xC0000123u, 1, 1}, {0x3FFFFFFFu, 0, 0}};
    for (const Case& m : cases) {
        EXPECT_EQ(word("isStatic", {0, m.member}), m.isStatic) << m.member;
        EXPECT_EQ(word("isAccessible", {0, m.member}), m.accessible) << m.member;
    }
}

TEST_F(Reflection, FieldListsRunFromTheClassUpItsSuperclasses) {
    const std::uint32_t leaf = typeOf("Leaf");
    const auto all = named("fields", "fieldName", leaf, true);
    // Leaf's instance words: Base's a (0) and hidden (1-2), Mid's b (3),
    // Leaf's c (4) and d (5); each class's fields come last to first.
    ASSERT_EQ(all.size(), 6u);
    // Bit 30 is the accessible bit, bits 24 up count the superclass steps, bits 12 up give the
    // field's place in its class and the low 12 bits its word offset. For d that is 0x40001005: no
    // step up, second field, word 5. For hidden it is 0x02001001, and its two words push b to
    // offset 3.
    EXPECT_EQ(all.at("d"), 1u << 30 | 0u << 24 | 1u << 12 | 5u);
    EXPECT_EQ(all.at("c"), 0u << 30 | 0u << 24 | 0u << 12 | 4u);
    EXPECT_EQ(all.at("b"), 1u << 30 | 1u << 24 | 0u << 12 | 3u);
    EXPECT_EQ(all.at("hidden"), 0u << 30 | 2u << 24 | 1u << 12 | 1u);
    EXPECT_EQ(all.at("a"), 1u << 30 | 2u << 24 | 0u << 12 | 0u);
    // Static fields are numbered apart from instance fields: count is declared third in Base but
    // has place 0. The low 12 bits are masked off because the test fixes no static slot.
    EXPECT_EQ(all.at("count") & 0xFFFFF000u, 1u << 31 | 1u << 30 | 2u << 24);
    // Without the all flag only accessible fields.
    const auto open = named("fields", "fieldName", leaf, false);
    // Left are a, b, d and the static count; the short and the long drop out.
    EXPECT_EQ(open.size(), 4u);
    EXPECT_FALSE(open.count("c"));
    EXPECT_FALSE(open.count("hidden"));
    // Field types and type bytes.
    EXPECT_EQ(nameOf(word("fieldType", {leaf, all.at("d")})), "int");
    EXPECT_EQ(nameOf(word("fieldType", {leaf, all.at("hidden")})), "long");
    EXPECT_EQ(word("typeByte", {leaf, all.at("c")}), 0x14u);
    // A field without a name, or a word the class does not have.
    char expected[32];
    std::snprintf(expected, sizeof expected, "_field_0x%08X", 0x00ABC123u);
    EXPECT_EQ(text(word("fieldName", {leaf, 0x00ABC123u})), expected);
}

TEST_F(Reflection, FieldsAreReadAndWrittenThroughTheirWords) {
    // Makes the caller an unsigned one, so the refusals further down depend on the accessible bit.
    p.host().referenceAllowed = false;
    const std::uint32_t leaf = typeOf("Leaf");
    const auto all = named("fields", "fieldName", leaf, true);
    const ObjectRef o = vmNewInstance(t, cls("Leaf"));
    words(o)[0] = 41;  // Base.a, two superclasses up
    EXPECT_EQ(word("getInt", {leaf, all.at("a"), o}), 41u);
    word("setInt", {leaf, all.at("d"), o, 77});
    EXPECT_EQ(words(o)[5], 77u);
    EXPECT_EQ(word("getInt", {leaf, all.at("b"), 0}), 0u);  // no object: no address
    EXPECT_EQ(word("getInt", {leaf, all.at("d"), vmNewInstance(t, cls("Bare"))}), 0u);  // not a Leaf
    // Flipping bit 0 turns offset 5 into 4 while the place still says d. The two halves no longer
    // agree, so the row gives 0 and does not read c.
    EXPECT_EQ(word("getInt", {leaf, all.at("d") ^ 1, o}), 0u);  // a word the class does not give
    // Statics of the calling process.
    word("setInt", {leaf, all.at("count"), 0, 5});
    EXPECT_EQ(word("getInt", {leaf, all.at("count"), 0}), 5u);
    // Fields without the accessible bit: not for an unsigned caller of another class.
    EXPECT_EQ(raised("getInt", {leaf, all.at("c"), o}), "IllegalAccessException");
    EXPECT_EQ(raised("getLong", {leaf, all.at("hidden"), o}), "IllegalAccessException");
    EXPECT_EQ(raised("setLong", {leaf, all.at("hidden"), o, 1, 2}), "IllegalAccessException");
    // Word 1 is the first word of hidden: the refused setLong left it untouched.
    EXPECT_EQ(words(o)[1], 0u);
    p.host().referenceAllowed = true;  // a signed caller
    // A long is passed as two words, the low one first, so 0x11111111 and 0x22222222 read back as
    // 0x2222222211111111. The read uses call, since word is for 32-bit results.
    word("setLong", {leaf, all.at("hidden"), o, 0x11111111, 0x22222222});
    EXPECT_EQ(call("getLong", {leaf, all.at("hidden"), o}), 0x2222222211111111u);
}

TEST_F(Reflection, MethodListsLeaveOutStaticsInitialisersAndWhatIsNotPublic) {
    const std::uint32_t leaf = typeOf("Leaf");
    const auto open = named("methods", "methodName", leaf, false);
    EXPECT_EQ(open.size(), 3u);  // <init>, value, and Base's base
    EXPECT_TRUE(open.count("value") && open.count("base") && open.count("<init>"));
    // Shifted down by 24, a method word shows the accessible bit as bit 6 and the superclass steps
    // below it, so base gives 0x42.
    EXPECT_EQ(open.at("base") >> 24, (1u << 6) | 2u);  // public, two classes up
    const auto all = named("methods", "methodName", leaf, true);
    // The all flag adds secret to the three. The static methods and Base's <clinit> stay out even
    // then.
    EXPECT_EQ(all.size(), 4u);
    EXPECT_TRUE(all.count("secret"));
    const auto statics = named("staticMethods", "methodName", leaf, true);
    EXPECT_EQ(statics.size(), 2u);
    // Bits 31 and 30 together make 3: add is static and public. helper is static but not public,
    // so the list without the all flag below has one entry.
    EXPECT_EQ(statics.at("add") >> 30, 3u);
    EXPECT_EQ(named("staticMethods", "methodName", leaf, false).size(), 1u);
    EXPECT_EQ(named("staticMethods", "methodName", typeOf("Base"), true).size(), 0u);  // the initialiser is left out

    const std::vector<std::uint32_t> byName = ints(word("methodsNamed", {chars("value"), leaf, 0}));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0], open.at("value"));
    EXPECT_EQ(ints(word("methodsNamed", {chars("nothing"), leaf, 0})).size(), 0u);
    // The arguments are name, type and all flag. With the flag set a null name is accepted and
    // gives the whole list of 4; without it a null name raises NullPointerException. A name that
    // is not a char array is an illegal argument.
    EXPECT_EQ(ints(word("methodsNamed", {0, leaf, 1})).size(), 4u);
    EXPECT_EQ(raised("methodsNamed", {0, leaf, 0}), "NullPointerException");
    EXPECT_EQ(raised("methodsNamed", {vmNewInstance(t, cls("Bare")), leaf, 0}), "IllegalArgumentException");
    EXPECT_EQ(raised("methodsNamed", {array(jtype::kInt, 3), leaf, 0}), "IllegalArgumentException");

    EXPECT_EQ(nameOf(word("returnType", {leaf, statics.at("add")})), "int");
    EXPECT_EQ(nameOf(word("returnType", {leaf, statics.at("helper")})), "long");
    EXPECT_EQ(nameOf(word("returnType", {leaf, open.at("<init>")})), "void");
    const std::vector<std::uint32_t> params = ints(word("parameterTypes", {leaf, statics.at("add")}));
    EXPECT_EQ(params, (std::vector<std::uint32_t>{5u << 28, 5u << 28}));
    EXPECT_TRUE(ints(word("parameterTypes", {leaf, open.at("value")})).empty());  // the receiver is left out
    // The low four bits of secret's flags are 2, the private bit alone.
    EXPECT_EQ(word("methodFlags", {leaf, all.at("secret")}) & 0x0F, 2u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "_method_0x%08X", 0x00000001u);
    EXPECT_EQ(text(word("methodName", {leaf, 1})), expected);
}

TEST_F(Reflection, InvokeReturnsTheCalledMethodsResult) {
    p.host().referenceAllowed = false;
    const std::uint32_t leaf = typeOf("Leaf");
    const auto all = named("methods", "methodName", leaf, true);
    const auto statics = named("staticMethods", "methodName", leaf, true);
    const ObjectRef o = vmNewInstance(t, cls("Leaf"));
    // vmNewInstance does not run the constructor, which would store 9 in d. The test sets d
    // itself, so value returns 30 + 1 = 31.
    words(o)[5] = 30;
    EXPECT_EQ(word("invoke", {leaf, statics.at("add"), 0, intArray({2, 3})}), 5u);
    // A null argument array is accepted for a method without parameters. For add, which takes two,
    // the same null is an illegal argument.
    EXPECT_EQ(word("invoke", {leaf, all.at("value"), o, 0}), 31u);
    EXPECT_EQ(word("invoke", {leaf, all.at("base"), o, 0}), 7u);
    // A null receiver raises IllegalAccessException, not NullPointerException, and a receiver of
    // another class raises IllegalArgumentException. Adding 1 to a method word makes one that Leaf
    // does not have.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"a null receiver", {leaf, all.at("value"), 0, 0}, "IllegalAccessException"},
        {"a receiver of another class", {leaf, all.at("value"), vmNewInstance(t, cls("Bare")), 0}, "IllegalArgumentException"},
        {"too few arguments", {leaf, statics.at("add"), 0, intArray({2})}, "IllegalArgumentException"},
        {"no argument array", {leaf, statics.at("add"), 0, 0}, "IllegalArgumentException"},
        {"a private method of another class", {leaf, all.at("secret"), o, 0}, "IllegalAccessException"},
        {"a word the class does not give", {leaf, all.at("value") + 1, o, 0}, "IllegalArgumentException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised("invoke", c.args), c.raised) << c.what;
    p.host().referenceAllowed = true;
    // The same call to secret was refused a moment ago; the host's switch is the one thing that
    // changed.
    EXPECT_EQ(word("invoke", {leaf, all.at("secret"), o, 0}), 3u);
}

TEST_F(Reflection, NewInstancesArraysAndAssignability) {
    const std::uint32_t leaf = typeOf("Leaf"), base = typeOf("Base");
    const auto open = named("methods", "methodName", leaf, false);
    const ObjectRef made = word("newInstance", {leaf, open.at("<init>"), 0});
    ASSERT_NE(vmRefHandle(made), 0u);
    EXPECT_EQ(vmClassOf(p.vm, made), cls("Leaf"));
    EXPECT_EQ(words(made)[5], 9u);  // the constructor ran

    const ObjectRef leaves = word("newArray", {leaf, 3});
    EXPECT_EQ(nameOf(word("typeOf", {leaves})), "geo.Leaf");
    // 0xFFFFFFFF is the length -1.
    EXPECT_EQ(raised("newArray", {leaf, 0xFFFFFFFFu}), "NegativeArraySizeException");
    EXPECT_EQ(raised("newArray", {5u << 28, 3}), "IllegalArgumentException");

    const std::uint32_t ints1 = word("typeOf", {array(jtype::kInt, 1)});
    const std::uint32_t leafArray = word("typeOf", {leaves});
    const std::uint32_t baseArray = word("typeOf", {word("newArray", {base, 1})});
    // Asks whether a value of type b can be assigned to type a. Arrays follow their elements, so
    // Leaf[] fits Base[] but not the reverse. Two equal int[] types fit, yet two equal primitive
    // types give 0, and an array does not fit a plain class such as Base.
    struct Case {
        std::uint32_t a, b, yes;
    } cases[] = {
        {base, leaf, 1}, {leaf, base, 0}, {leaf, leaf, 1},   {baseArray, leafArray, 1},
        {leafArray, baseArray, 0}, {ints1, ints1, 1}, {ints1, leafArray, 0}, {5u << 28, 5u << 28, 0},
        {base, leafArray, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(word("assignable", {c.a, c.b}), c.yes) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(word("classFlags", {base}), vmClassFlags(vmClassRefDescriptor(p.vm, cls("Base"))));
    // A primitive type has no class to look up, so its flags are 0.
    EXPECT_EQ(word("classFlags", {5u << 28}), 0u);
}

} // namespace
} // namespace tarnel::jvm
