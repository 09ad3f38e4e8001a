// Type tests: assignability with its cache, the class of an object, and the
// type-test opcodes run on assembled classes.
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

const char* kHierarchy =
    "class Object\nend\n"
    "class Pet interface\nend\n"
    "class Tame interface implements Pet\nend\n"
    "class Animal extends Object implements Tame\nend\n"
    "class Dog extends Animal\nend\n"
    "class Stone extends Object\nend\n"
    "class Proxy extends Object\nend\n"
    "class SubProxy extends Proxy\nend\n";

class TypeTestFixture : public ::testing::Test {
protected:
    void load(const std::string& extra) {
        p.load(std::string("module types\n") + kHierarchy + extra);
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
    }
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        const auto it = std::find(names.begin(), names.end(), name);
        return vmMakeClassRef(1, static_cast<std::uint32_t>(it - names.begin()));
    }
    std::int32_t run(const std::string& method) {
        std::uint64_t got = 0;
        const VmStatus s = p.call(method, {}, &got);
        if (s != status::kThreadFinished) return -static_cast<std::int32_t>(s);
        return static_cast<std::int32_t>(got);
    }
    VmProgram p;
};

TEST_F(TypeTestFixture, AssignabilityThroughSuperclassesAndInterfaces) {
    load("");
    struct Case {
        const char* from;
        const char* to;
        bool want;
    } cases[] = {
        {"Dog", "Animal", true},   {"Dog", "Object", true},  {"Animal", "Dog", false}, {"Dog", "Tame", true},
        {"Dog", "Pet", true},  // through a superclass's interface and its super-interface
        {"Stone", "Pet", false},   {"Dog", "Dog", true},     {"Stone", "Animal", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmIsAssignable(p.vm, cls(c.from), cls(c.to)), c.want) << c.from << " -> " << c.to;
        // A second answer comes from the cache and agrees.
        EXPECT_EQ(vmIsAssignable(p.vm, cls(c.from), cls(c.to)), c.want) << c.from << " -> " << c.to;
    }
    EXPECT_FALSE(vmIsAssignable(p.vm, kNoClass, cls("Object")));
    EXPECT_FALSE(vmIsAssignable(p.vm, cls("Dog"), kNoClass));
}

TEST_F(TypeTestFixture, ProxyInstancesImplementEveryInterfaceButNoUnrelatedClass) {
    load("");
    vmSetWellKnownClass(p.vm, WellKnownClass::kProxy, cls("Proxy"));
    EXPECT_TRUE(vmIsAssignable(p.vm, cls("SubProxy"), cls("Pet")));
    EXPECT_FALSE(vmIsAssignable(p.vm, cls("SubProxy"), cls("Animal")));
}

TEST_F(TypeTestFixture, CacheCollisionsEvictButAnswerCorrectly) {
    load("");
    // Find two pairs that share a cache slot: with one module, slot = ((a8*2)^b8)*2 mixing; search.
    const std::vector<std::string> names = {"Object", "Pet", "Tame", "Animal", "Dog", "Stone", "Proxy", "SubProxy"};
    for (const auto& a : names)
        for (const auto& b : names) {
            const bool want = vmIsAssignableSlow(p.vm, cls(a), cls(b));
            EXPECT_EQ(vmIsAssignable(p.vm, cls(a), cls(b)), want) << a << " " << b;
        }
    // All pairs again after every slot has been overwritten at least once.
    for (const auto& a : names)
        for (const auto& b : names)
            EXPECT_EQ(vmIsAssignable(p.vm, cls(a), cls(b)), vmIsAssignableSlow(p.vm, cls(a), cls(b))) << a << " " << b;
}

TEST_F(TypeTestFixture, StaleTypeAnswersGoWithTheirModule) {
    load("");
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {{"Dog", "Pet"}, {"Dog", "Animal"}, {"Animal", "Tame"}, {"Stone", "Object"}, {"Stone", "Pet"}};
    for (const Case& c : cases) vmIsAssignable(p.vm, cls(c.from), cls(c.to));
    // The module leaves its slot: its classes are gone, so nothing is
    // assignable through them any more, and nothing is answered from before.
    vmRemoveModuleSlot(p.vm, 1);
    for (const Case& c : cases) {
        EXPECT_FALSE(vmIsAssignableSlow(p.vm, cls(c.from), cls(c.to))) << c.from << " -> " << c.to;
        EXPECT_FALSE(vmIsAssignable(p.vm, cls(c.from), cls(c.to))) << c.from << " -> " << c.to;
    }
}

// The class id of a class: its entry in the class table.
std::uint32_t classIdOf(const VmInstance* vm, ClassRef c) {
    for (std::uint32_t id = 0; id < vm->classTableCount; ++id)
        if (vmClassTableLookup(vm, id) == c) return id;
    ADD_FAILURE() << "no class id for " << std::hex << c;
    return 0;
}

// Instance tests by header word: an object with a class of its own by its
// class id (a miss, then the cached answer), strings and arrays by the
// string and root classes.
TEST_F(TypeTestFixture, InstanceTestsByClassIdAgreeWithAssignability) {
    load("");
    vmSetWellKnownClass(p.vm, WellKnownClass::kString, cls("Stone"));
    const std::vector<std::string> names = {"Object", "Pet", "Tame", "Animal", "Dog", "Stone", "Proxy", "SubProxy"};
    for (int round = 0; round < 2; ++round)
        for (const auto& a : names)
            for (const auto& b : names)
                EXPECT_EQ(vmIsInstance(p.vm, classIdOf(p.vm, cls(a)), cls(b)), vmIsAssignableSlow(p.vm, cls(a), cls(b)))
                    << a << " " << b << " round " << round;
    struct Case {
        std::uint32_t word;
        const char* to;
        bool want;
    } cases[] = {
        {hdr::kArray | 5u << 17 | 3, "Object", true},  {hdr::kArray | 5u << 17 | 3, "Animal", false},
        {hdr::kArray | hdr::kCompactString | 4, "Stone", true}, {hdr::kArray | hdr::kCompactString | 4, "Object", true},
        {hdr::kArray | hdr::kCompactString | 4, "Dog", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vmIsInstance(p.vm, c.word, cls(c.to)), c.want) << std::hex << c.word << " " << c.to;
}

// A cached instance test answer holds for a class id only while the class
// table gives the id the same class, and while the module keeps its slot.
TEST_F(TypeTestFixture, InstanceTestAnswersGoWithTheClassTable) {
    load("");
    const std::uint32_t dog = classIdOf(p.vm, cls("Dog"));
    ASSERT_TRUE(vmIsInstance(p.vm, dog, cls("Animal")));
    // The class table is written again, the id now naming Stone.
    std::vector<std::uint8_t> indexes(p.vm->classTableIndexes, p.vm->classTableIndexes + p.vm->classTableCount);
    indexes[dog] = static_cast<std::uint8_t>(vmClassRefClassIndex(cls("Stone")));
    const std::uint8_t* before = p.vm->classTableIndexes;
    p.vm->classTableIndexes = indexes.data();
    vmRefreshVtableCache(p.vm, true);
    EXPECT_FALSE(vmIsInstance(p.vm, dog, cls("Animal")));
    EXPECT_TRUE(vmIsInstance(p.vm, dog, cls("Object")));
    p.vm->classTableIndexes = before;
    vmRefreshVtableCache(p.vm, true);
    ASSERT_TRUE(vmIsInstance(p.vm, dog, cls("Animal")));
    // The module leaves its slot: nothing is an instance through its classes.
    vmRemoveModuleSlot(p.vm, 1);
    EXPECT_FALSE(vmIsInstance(p.vm, dog, cls("Animal")));
}

TEST(AssignableCache, SlotIsTheLowByteOfTheDoublingChain) {
    // ((((A * 2) ^ a8) * 2 ^ B) * 2) ^ b8, low 8 bits, worked by hand.
    struct Case {
        ClassRef a, b;
        std::uint32_t slot;
    };
    const Case cases[] = {
        {0x00030005, 0x000700C8, 202},
        {0x123400AB, 0xFFFE007F, 143},  // the doublings carry past bit 7
        {0x000100FF, 0x00010000, 246},
    };
    for (const Case& c : cases) EXPECT_EQ(vmAssignableCacheSlot(c.a, c.b), c.slot) << std::hex << c.a << " " << c.b;
}

TEST_F(TypeTestFixture, TypeTestOpcodes) {
    load("class T\n"
         "method dogIsPet static stack 2\n new_object %Dog\n instance_of %Pet\n return_word\nend\n"
         "method stoneIsPet static stack 2\n new_object %Stone\n instance_of_ref %Pet\n return_word\nend\n"
         "method nullIsObject static stack 2\n push_null\n instance_of %Object\n return_word\nend\n"
         "method castNull static stack 2\n push_null\n check_cast %Dog\n pop\n push_one\n return_word\nend\n"
         "method castBad static stack 2\n new_object %Stone\n check_cast %Animal\n pop\n push_one\n return_word\nend\n"
         "method castGood static stack 2\n new_object %Dog\n check_cast_ref %Animal\n pop\n push_one\n return_word\nend\n"
         "method keepInstance static stack 2\n new_object %Dog\n if_not_instance %Animal no\n pop\n push_byte 7\n "
         "return_word\nno:\n push_byte 9\n return_word\nend\n"
         "method branchOnNull static stack 2\n push_null\n if_not_instance %Animal no\n pop\n push_byte 7\n "
         "return_word\nno:\n push_byte 9\n return_word\nend\n"
         "method intArray static stack 2\n push_byte 3\n new_array 5\n is_prim_array 1 5\n return_word\nend\n"
         "method intArray2 static stack 3\n push_byte 2\n push_byte 2\n new_multi_array 2 2 5\n is_prim_array 1 5\n "
         "return_word\nend\n"
         "method intArray2As2 static stack 3\n push_byte 2\n push_byte 2\n new_multi_array 2 2 5\n is_prim_array 2 5\n "
         "return_word\nend\n"
         "method dogArray static stack 2\n push_byte 2\n new_ref_array %Dog\n is_array_of %Animal 1\n return_word\nend\n"
         "method dogArrayAsStone static stack 2\n push_byte 2\n new_ref_array %Dog\n is_array_of_ref %Stone 1\n "
         "return_word\nend\n"
         "method checkArrayBad static stack 2\n push_byte 2\n new_ref_array %Dog\n check_array_of %Stone 1\n pop\n "
         "push_one\n return_word\nend\n"
         "method checkPrimBad static stack 2\n push_byte 2\n new_array 2\n check_prim_array 1 5\n pop\n push_one\n "
         "return_word\nend\n"
         "method arrayIsObject static stack 2\n push_byte 2\n new_array 5\n instance_of %Object\n return_word\nend\n"
         "method storeSub static stack 4\n push_one\n new_ref_array %Animal\n push_zero\n new_object %Dog\n "
         "store_ref_elem\n push_one\n return_word\nend\n"
         "method storeOther static stack 4\n push_one\n new_ref_array %Animal\n push_zero\n new_object %Stone\n "
         "store_ref_elem\n push_one\n return_word\nend\n"
         "end\n");
    struct Case {
        const char* method;
        std::int32_t want;  // negative: the status the thread ends with
    } cases[] = {
        {"T.storeSub", 1},      {"T.storeOther", -51},
        {"T.dogIsPet", 1},      {"T.stoneIsPet", 0},       {"T.nullIsObject", 0},
        {"T.castNull", 1},      {"T.castBad", -58},        {"T.castGood", 1},
        {"T.keepInstance", 7},  {"T.branchOnNull", 9},     {"T.intArray", 1},
        {"T.intArray2", 0},     {"T.intArray2As2", 1},     {"T.dogArray", 1},
        {"T.dogArrayAsStone", 0}, {"T.checkArrayBad", -58}, {"T.checkPrimBad", -58},
        {"T.arrayIsObject", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.method), c.want) << c.method;
}

} // namespace
} // namespace tarnel::jvm::test
