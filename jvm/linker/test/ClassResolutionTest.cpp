/*
 * Checks how class names are resolved across modules, and how the references in a module's data
 * section are then rewritten. SetUp builds a small graph of imports and one sibling set, which the
 * lookup tests search by name. The later tests install a client module and run two steps over a
 * copy of its data: vmResolveAllClassRefs fills each reference entry with a link slot and a class
 * index, then vmTranslateClassRefs uses those entries to rewrite the references in type lists,
 * superclasses and interface methods. The second step depends on the first having run on the same
 * copy.
 */
#include "jvm/linker/ClassResolution.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;

using Names = test::ClassName;

class ClassResolution : public test::LinkerTest {
protected:
    // Module 1 "base": lang.Root, lang.Text. Module 2 "shapes" imports base.
    // Modules 3-5: the sibling set trio-a (head), trio-b, trio-c. Module 6
    // imports trio-b.
    void SetUp() override {
        LinkerTest::SetUp();
        base = install(1, tools::writeUnlinkedModule(test::namedClasses("base", {{"lang", "Root"}, {"lang", "Text"}})));
        shapes = install(2, tools::writeUnlinkedModule(test::namedClasses("shapes", {{"geo", "Shape"}}, {"base"})), {1});
        // The three siblings take indexes 3 to 5, and each is given the whole set, itself
        // included. They have no imports, so one finds another's class only through the set.
        for (std::uint16_t i = 0; i < 3; ++i) {
            const std::string member = std::string("trio-") + char('a' + i);
            tools::UnlinkedModuleSpec s = test::namedClasses(member, {{"trio", "Member" + std::to_string(i)}});
            s.siblings = {"trio-a", "trio-b", "trio-c"};
            trio[i] = install(3u + i, tools::writeUnlinkedModule(s), {}, {3, 4, 5});
        }
        // The index list follows the order of the import names: trio-b is module 4 and shapes is
        // module 2.
        user = install(6, tools::writeUnlinkedModule(test::namedClasses("user", {{"app", "Main"}}, {"trio-b", "shapes"})), {4, 2});
    }

    // Looks the names up in their packed form, as modules hold them.
    std::optional<ClassRef> find(const VmModule* from, const std::string& package, const std::string& name) {
        // The buffer is emptied first, so text found in it afterwards belongs to this lookup.
        vm->textBuffer[0] = 0;
        return vmResolveClassRef(vm, from, packed(package), packed(name));
    }
    static std::string packed(std::string text) {
        // The name is packed in place and the string is cut to the length returned, so no unpacked
        // tail is left to spoil the comparison.
        text.resize(vmPackName(reinterpret_cast<std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())));
        return text;
    }

    VmModule* base = nullptr;
    VmModule* shapes = nullptr;
    VmModule* trio[3] = {};
    VmModule* user = nullptr;
};

TEST_F(ClassResolution, SiblingQueries) {
    EXPECT_FALSE(vmModuleHasSiblings(vm, shapes));
    EXPECT_EQ(vmModuleSiblingHead(vm, shapes), shapes);
    EXPECT_TRUE(vmModuleHasSiblings(vm, trio[1]));
    EXPECT_EQ(vmModuleSiblingHead(vm, trio[1]), trio[0]);
    EXPECT_TRUE(vmModuleIsSiblingOf(vm, trio[2], 3));
    // Importing a member does not make a module part of the set: user imports module 4 and is
    // still no sibling of it.
    EXPECT_FALSE(vmModuleIsSiblingOf(vm, user, 4));
    // Slot 0 is the module itself and the imports follow in order, so user has trio-b at 1, shapes
    // at 2 and the runtime module at 3. A slot past the end gives null.
    EXPECT_EQ(vmModuleAtSlot(vm, user, 2), shapes);
    EXPECT_EQ(vmModuleAtSlot(vm, user, 3), vmModuleTableGet(vm, test::kRuntimeIndex));  // imported last
    EXPECT_EQ(vmModuleAtSlot(vm, user, 4), nullptr);
}

TEST_F(ClassResolution, SearchOrder) {
    struct Case {
        const char* what;
        VmModule* from;
        Names wanted;
        std::optional<ClassRef> found;
    } cases[] = {
        {"a class of the module itself", shapes, {"geo", "Shape"}, vmMakeClassRef(2, 0)},
        {"a class of an import", shapes, {"lang", "Text"}, vmMakeClassRef(1, 1)},
        {"a class of an import's import", user, {"lang", "Root"}, vmMakeClassRef(1, 0)},
        {"a sibling's class from a member that is not the head", trio[1], {"trio", "Member2"}, vmMakeClassRef(5, 0)},
        {"a sibling's class through an import of the set", user, {"trio", "Member0"}, vmMakeClassRef(3, 0)},
        {"the package must match too", shapes, {"geo", "Text"}, std::nullopt},
        {"not imported", base, {"geo", "Shape"}, std::nullopt},
    };
    // A class reference pairs a module index with a class index: lang.Text is the second class of
    // module 1, hence {1, 1}. The two cases without a result show that a matching class name is
    // not enough and that imports are not followed backwards, from base to shapes.
    for (const Case& c : cases) EXPECT_EQ(find(c.from, c.wanted.package, c.wanted.name), c.found) << c.what;
}

TEST_F(ClassResolution, NotFoundDetail) {
    EXPECT_FALSE(find(shapes, "lang", "Missing"));
    EXPECT_STREQ(vm->textBuffer, "Class 'lang.Missing' not found.");
    EXPECT_FALSE(find(shapes, "", "Missing"));
    EXPECT_STREQ(vm->textBuffer, "Class 'Missing' not found.");
}

TEST_F(ClassResolution, ImportCyclesEnd) {
    // left names index 8 before that module is installed, which is what lets the two import each
    // other.
    VmModule* left = install(7, tools::writeUnlinkedModule(test::namedClasses("left", {{"l", "L"}}, {"right"})), {8});
    install(8, tools::writeUnlinkedModule(test::namedClasses("right", {{"r", "R"}}, {"left"})), {7});
    EXPECT_EQ(find(left, "r", "R"), vmMakeClassRef(8, 0));
    // A name that neither module has forces the search round the whole cycle, so this returns only
    // if modules already visited are not entered again.
    EXPECT_FALSE(find(left, "x", "Nowhere"));
}

TEST_F(ClassResolution, EntriesTakeLinkTableReferences) {
    // lang.Root is compiled against slot 1, shapes, although base holds it and client does not
    // import base directly. The last reference cannot be found at all.
    const tools::UnlinkedModule written = tools::writeUnlinkedModule(
        test::namedClasses("client", {{"c", "Client"}}, {"shapes"},
             {{1, "lang", "Root"}, {1, "geo", "Shape"}, {0, "c", "Client"}, {1, "lang", "Missing"}}));
    VmModule* client = install(7, written, {2});
    std::vector<std::uint8_t> copy = written.data;
    vm->textBuffer[0] = 0;
    // One missing class fails the call, yet the three good entries are still filled in, as the
    // checks below show.
    EXPECT_EQ(vmResolveAllClassRefs(vm, client, copy), kLinkFailed);
    EXPECT_STREQ(vm->textBuffer, "Class 'lang.Missing' not found.");
    // The resolved entries name base through a slot appended to the link
    // table, behind shapes and the runtime module.
    ASSERT_EQ(client->slotCount, 4u);
    EXPECT_EQ(client->slotIndexes[3], 1u);
    // Bytes 6 and 7 of an entry hold the resolved slot and class index. lang.Root gets {3, 0}:
    // slot 3 is the appended one for base, and Root is its class 0. The entry that was not found
    // has slot 255.
    EXPECT_EQ(copy[written.classRefs[0] + 6], 3u);
    EXPECT_EQ(copy[written.classRefs[0] + 7], 0u);
    EXPECT_EQ(copy[written.classRefs[1] + 6], 1u);
    EXPECT_EQ(copy[written.classRefs[2] + 6], 0u);
    EXPECT_EQ(copy[written.classRefs[3] + 6], 255u);
}

TEST_F(ClassResolution, BrittleAndSiblingReferencesKeepTheirCompiledIndex) {
    struct Case {
        const char* what;
        bool brittle;
        std::uint8_t compiledIndex;
        VmStatus status;
    } cases[] = {
        {"brittle, the compiled index", true, 1, status::kOk},
        {"brittle, another index", true, 0, kLinkFailed},
        {"not brittle, any index", false, 0, status::kOk},
    };
    std::uint32_t index = 7;
    for (const Case& c : cases) {
        // lang.Text is class 1 of base, so a compiled index of 1 matches and 0 does not. The
        // mismatch matters only to a brittle module; others take the index found by name.
        tools::UnlinkedModuleSpec s = test::namedClasses("client", {}, {"base"}, {{1, "lang", "Text", 0, c.compiledIndex}});
        // Bit 4 of the module flags is what makes a module brittle.
        if (c.brittle) s.moduleFlags |= 1u << 4;
        const tools::UnlinkedModule written = tools::writeUnlinkedModule(s);
        // Each case installs its client under a new index, 7 to 9, since the earlier ones stay in
        // place.
        VmModule* client = install(index++, written, {1});
        EXPECT_EQ(vmModuleIsBrittle(client), c.brittle) << c.what;
        std::vector<std::uint8_t> copy = written.data;
        EXPECT_EQ(vmResolveAllClassRefs(vm, client, copy), c.status) << c.what;
    }
}

TEST_F(ClassResolution, CompiledReferencesTranslateThroughTheirEntry) {
    // Entries 3 and 259 share their low 8 bits; their module slots tell them apart.
    std::vector<tools::ClassRefSpec> refs(260, tools::ClassRefSpec{1, "lang", "Root"});
    // 259 is 0x103, so its low byte is 3. A compiled reference {2, 3} therefore means this entry
    // and {1, 3} means entry 3.
    refs[259] = {2, "geo", "Shape"};
    tools::UnlinkedModuleSpec s = test::namedClasses("client", {{"c", "Client"}}, {"base", "shapes"}, refs);
    const auto viaShapes = tools::encodeTypeList({{7, 0, 2, 3}});
    const auto viaBase = tools::encodeTypeList({{7, 0, 1, 3}, {7, 0, 0, 0}});
    s.classes[0].fields = {{"a", viaShapes}, {"b", viaBase}};
    // The superclass is compiled as {slot 1, entry 3}, which is lang.Root, and must come out as
    // {1, 0}.
    s.classes[0].superSlot = 1;
    s.classes[0].superClass = 3;
    s.interfaceMethodRefs = {{2, 3, "run", {0}, {0}}};
    const tools::UnlinkedModule written = tools::writeUnlinkedModule(s);
    VmModule* client = install(7, written, {1, 2});
    std::vector<std::uint8_t> copy = written.data;
    ASSERT_EQ(vmResolveAllClassRefs(vm, client, copy), status::kOk);
    // Link table: 7, base, shapes; base's Root is {1, 0}, shapes' Shape {2, 0}.
    ASSERT_EQ(vmTranslateClassRefs(vm, client, copy), status::kOk);
    const DataSectionReader ds({copy.data(), copy.size()});
    // Field entries are 4 bytes apart with the type list's offset at byte 2, so the two lists are
    // found at +2 and +6.
    const std::uint32_t d = ds.classDescriptor(0);
    const EntryRun fields = ds.instanceFields(d);
    const std::uint32_t a = ds.u16(fields.start + 2), b = ds.u16(fields.start + 6);
    // The first byte holds the list's length in its high half and the first type in its low half:
    // 0x37 is 3 bytes starting with type 7. Its {2, 3} became {2, 0}, geo.Shape. The second list
    // has two such types, so its length is 6.
    EXPECT_EQ(ByteList(copy.begin() + a, copy.begin() + a + 3), (ByteList{0x37, 2, 0}));
    EXPECT_EQ(ByteList(copy.begin() + b, copy.begin() + b + 5), (ByteList{0x67, 1, 0, 7, 0}));  // slot 0 stays
    EXPECT_EQ(copy[d + 4], 1u);
    EXPECT_EQ(copy[d + 5], 0u);
    EXPECT_EQ(copy[ds.interfaceMethodRefs().start], 2u);

    // A reference whose slot has no entry fails without detail.
    std::vector<std::uint8_t> broken = written.data;
    ASSERT_EQ(vmResolveAllClassRefs(vm, client, broken), status::kOk);
    broken[d + 5] = 200;  // {slot 1, 200}: entry 200 is slot 1 too, so it stays resolvable
    EXPECT_EQ(vmTranslateClassRefs(vm, client, broken), status::kOk);
    // Starts again from the untouched data, because the copy above has already been translated.
    broken = written.data;
    ASSERT_EQ(vmResolveAllClassRefs(vm, client, broken), status::kOk);
    broken[d + 4] = 2;
    broken[d + 5] = 4;  // {slot 2, 4}: entries 4 and 260.. name slot 1 or are not there
    EXPECT_EQ(vmTranslateClassRefs(vm, client, broken), kLinkFailed);
}

} // namespace
} // namespace tarnel::jvm
