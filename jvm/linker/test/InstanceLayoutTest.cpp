/*
 * Computes where instance fields lie and how many words an instance takes, then checks the
 * reference maps and size entries derived from that. Small modules are built with makeClass and
 * moduleOf and installed, and the layout functions follow each superclass chain, within the module
 * or through an import. A class's own fields start after its superclass's words, so the expected
 * numbers in the tests add up along the chain.
 */
#include "jvm/linker/InstanceLayout.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/test/LinkerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::encodeTypeList;

const ByteList kInt = encodeTypeList({{5}});
const ByteList kLong = encodeTypeList({{6}});
const ByteList kDouble = encodeTypeList({{12}});
const ByteList kRef = encodeTypeList({{7, 0, 0, 0}});
// An array field holds a reference, so it takes one word and appears in the reference map.
const ByteList kArray = encodeTypeList({{8, 0, 0, 0, 1}, {5}});

struct Field {
    std::string name;
    ByteList type;
};

// A class of the module; `super` is a class index of the same module, or
// -1 for none.
tools::ClassSpec makeClass(const std::string& name, int super, const std::vector<Field>& fields) {
    tools::ClassSpec c;
    c.package = "lay";
    c.name = name;
    if (super >= 0) {
        // Slot 0 means this module, so `superClass` can point at a class further down the list as
        // well as at an earlier one.
        c.superSlot = 0;
        c.superClass = static_cast<std::uint8_t>(super);
    }
    for (const Field& f : fields) c.fields.push_back({f.name, f.type});
    return c;
}

tools::UnlinkedModule moduleOf(const std::vector<tools::ClassSpec>& classes, const std::string& name = "layout") {
    tools::UnlinkedModuleSpec s;
    s.name = name;
    s.version = "1";
    s.classes = classes;
    return tools::writeUnlinkedModule(s);
}

class InstanceLayout : public test::LinkerTest {};

// Ints and references take one word, longs and doubles two. Wide starts at 4, after Pair's words:
// x fills 4 and 5, y is at 6, and the total is 7. `fieldWords` covers a class's own fields,
// without the inherited ones.
TEST_F(InstanceLayout, WordsAndWordIndexes) {
    VmModule* m = install(1, moduleOf({
                                 makeClass("Base", -1, {{"a", kInt}}),
                                 makeClass("Pair", 0, {{"radius", kInt}, {"stamp", kLong}}),
                                 makeClass("Wide", 1, {{"x", kDouble}, {"y", kRef}}),
                                 makeClass("Empty", -1, {}),
                             }));
    struct Case {
        std::uint32_t classIndex;
        std::uint32_t words;
        std::vector<std::uint16_t> fieldWords;
    } cases[] = {
        {0, 1, {0}},
        {1, 4, {1, 2}},  // the long at the end takes the last two words
        {2, 7, {4, 6}},
        {3, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmClassInstanceWords(vm, m, c.classIndex), c.words) << c.classIndex;
        for (std::uint32_t f = 0; f < c.fieldWords.size(); ++f)
            EXPECT_EQ(vmFieldWordIndex(vm, m, c.classIndex, f), c.fieldWords[f]) << c.classIndex << "." << f;
        // One past the last field has no word, and 0xFFFF says so; 0 would not do, being a valid
        // index.
        EXPECT_EQ(vmFieldWordIndex(vm, m, c.classIndex, static_cast<std::uint32_t>(c.fieldWords.size())), 0xFFFF);
    }
}

TEST_F(InstanceLayout, SuperclassesInAnImportedModule) {
    install(1, moduleOf({makeClass("Base", -1, {{"a", kInt}, {"b", kLong}})}, "base"));
    tools::ClassSpec sub = makeClass("Sub", -1, {{"c", kRef}});
    sub.superSlot = 1;  // the import slot, class 0
    VmModule* m = install(2, moduleOf({sub}), {1});
    // The imported Base fills words 0 to 2, an int and a long, which leaves word 3 for c.
    EXPECT_EQ(vmClassInstanceWords(vm, m, 0), 4u);
    EXPECT_EQ(vmFieldWordIndex(vm, m, 0, 0), 3u);
    std::vector<std::uint8_t> maps;
    ASSERT_EQ(vmBuildReferenceMaps(vm, m, &maps), status::kOk);
    // The first two bytes are the offset of the class's map, low byte first; the map itself is
    // word 3 and the end mark 255.
    EXPECT_EQ(maps, (std::vector<std::uint8_t>{2, 0, 3, 255}));
}

TEST_F(InstanceLayout, BrokenAndCyclicSuperclassChains) {
    // A and B name each other as superclass, so following the chain must stop with a failure
    // instead of looping.
    tools::ClassSpec a = makeClass("A", 1, {});
    tools::ClassSpec b = makeClass("B", 0, {});
    tools::ClassSpec lost = makeClass("Lost", -1, {});
    lost.superSlot = 3;  // no such slot
    VmModule* m = install(1, moduleOf({a, b, lost}));
    // A broken chain gives no value rather than 0, because 0 is the true size of a class without
    // fields.
    EXPECT_EQ(vmClassInstanceWords(vm, m, 0), std::nullopt);
    EXPECT_EQ(vmClassInstanceWords(vm, m, 2), std::nullopt);
    std::vector<std::uint8_t> maps;
    EXPECT_EQ(vmBuildReferenceMaps(vm, m, &maps), kLinkFailed);
}

// A map lists a class's own references before the inherited ones, so the superclass's map can be
// its tail. The four offsets take 8 bytes: Two starts at 8, One and Same at 9, Plain at 10.
TEST_F(InstanceLayout, ReferenceMapsShareTails) {
    VmModule* m = install(1, moduleOf({
                                 makeClass("Plain", -1, {{"n", kInt}}),
                                 makeClass("One", -1, {{"r", kRef}}),
                                 makeClass("Two", 1, {{"n", kInt}, {"a", kArray}}),
                                 makeClass("Same", -1, {{"r", kRef}}),
                             }));
    std::vector<std::uint8_t> maps;
    ASSERT_EQ(vmBuildReferenceMaps(vm, m, &maps), status::kOk);
    // Maps: Plain {255}; One {0, 255}; Two {2, 0, 255}; Same {0, 255}.
    // Two owns its bytes; One and Same are its tail, Plain its last byte.
    const std::vector<std::uint8_t> expected = {10, 0, 9, 0, 8, 0, 9, 0, 2, 0, 255};
    EXPECT_EQ(maps, expected);
    // Follows a class's offset and reads up to and including the 255, which shows that shared
    // bytes still give a whole map.
    auto mapOf = [&](std::uint32_t c) {
        std::vector<std::uint8_t> out;
        for (std::size_t at = rdU16(&maps[2 * c]); at < maps.size(); ++at) {
            out.push_back(maps[at]);
            if (maps[at] == 255) break;
        }
        return out;
    };
    EXPECT_EQ(mapOf(0), (std::vector<std::uint8_t>{255}));
    EXPECT_EQ(mapOf(1), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(mapOf(2), (std::vector<std::uint8_t>{2, 0, 255}));
    EXPECT_EQ(mapOf(3), (std::vector<std::uint8_t>{0, 255}));
}

// 255 ends a map, so it cannot also stand for a word, and 254 is the last word where a reference
// can be.
TEST_F(InstanceLayout, ReferenceIndexesStopBelow255) {
    struct Case {
        const char* what;
        std::size_t intsBefore;
        std::string refName;
        const char* detail;  // null: accepted
    } cases[] = {
        {"a reference at word 254", 254, "r", nullptr},
        {"a reference at word 255", 255, "r", "Class 'Big.r' ref member out of range."},
        {"a nameless one at word 255", 255, "", "Class 'Big.<private>' ref member out of range."},
    };
    std::uint32_t index = 1;
    for (const Case& c : cases) {
        // With 254 ints in words 0 to 253 the reference lands at 254. The repeated name does no
        // harm, as maps depend on types and positions.
        std::vector<Field> fields(c.intsBefore, Field{"i", kInt});
        fields.push_back({c.refName, kRef});
        VmModule* m = install(index++, moduleOf({makeClass("Big", -1, fields)}));
        vm->textBuffer[0] = 0;
        std::vector<std::uint8_t> maps;
        const VmStatus s = vmBuildReferenceMaps(vm, m, &maps);
        if (!c.detail) {
            EXPECT_EQ(s, status::kOk) << c.what;
            EXPECT_EQ(maps, (std::vector<std::uint8_t>{2, 0, 254, 255})) << c.what;
        } else {
            EXPECT_EQ(s, kLinkFailed) << c.what;
            EXPECT_STREQ(vm->textBuffer, c.detail) << c.what;
        }
    }
}

// With false the pass writes the computed sizes into the given data; with true it compares them
// with what is there. Pair gets 3, one inherited word and two for its long.
TEST_F(InstanceLayout, InstanceSizesFillTheCopyOrCheckABrittleModule) {
    const tools::UnlinkedModule written = moduleOf({makeClass("Base", -1, {{"a", kInt}}),
                                                   makeClass("Pair", 0, {{"b", kLong}})},
                                                  "sizes");
    VmModule* m = install(1, written);
    std::vector<std::uint8_t> copy = written.data;
    ASSERT_EQ(vmInstanceSizes(vm, m, copy, false), status::kOk);
    EXPECT_EQ(rdU16(&copy[written.classes[0] + descfield::kInstanceWords]), 1u);
    EXPECT_EQ(rdU16(&copy[written.classes[1] + descfield::kInstanceWords]), 3u);
    EXPECT_EQ(vmInstanceSizes(vm, m, copy, true), status::kOk);  // what the fields add up to

    std::vector<std::uint8_t> stale = written.data;  // still 0xFFFF
    vm->textBuffer[0] = 0;
    EXPECT_EQ(vmInstanceSizes(vm, m, stale, true), kLinkFailed);
    // The text names the module, not the class whose size differs.
    EXPECT_STREQ(vm->textBuffer, "Class instance size error for 'sizes'.");
}

} // namespace
} // namespace tarnel::jvm
