// Unlinked modules written by the module-file writer, read back through the
// linker's data-section reader.
#include "jvm/linker/DataSection.h"
#include "jvm/linker/ModuleVerifier.h"
#include "jvm/linker/TypeLists.h"

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::encodeTypeList;
using tools::Fixups;
using tools::TypeEntry;
using tools::TypeListForm;
using test::libraryModule;

// For packed names, such as those of classes and methods. A missing name gives a text that no test
// expects, so the comparison fails with a message instead of dereferencing an empty result.
std::string unpacked(const DataSectionReader& ds, std::uint32_t offset) {
    auto name = ds.name(offset);
    if (!name) return "<none>";
    char text[256];
    vmUnpackName(reinterpret_cast<const std::uint8_t*>(name->data()), text, sizeof text);
    return text;
}

TEST(UnlinkedModule, TypeListsInTheirThreeLengthForms) {
    // An entry is code, repeat count, slot, class and dimensions, with unused ones at the end left
    // out. Here code 7 takes three bytes: the code, slot 1 and class 2.
    const std::vector<TypeEntry> threeBytes = {{7, 0, 1, 2}};
    // The bytes add up as 1 + 1 + 3 + 2 + 1 + 1 = 9. The array gives only 8 and its dimension
    // count 2; its element type, code 12, is an entry of its own.
    const std::vector<TypeEntry> nineBytes = {{5}, {6, 3}, {7, 0, 0, 1}, {8, 0, 0, 0, 2}, {12}, {1}};
    std::vector<TypeEntry> seventyBytes = {{5}};
    // The codes stay within 1 to 6, which take one byte each, so 69 entries add 69 bytes. For i =
    // 1 the entry is code 2 with repeat 1, or 0x12.
    for (int i = 0; i < 69; ++i) seventyBytes.push_back({static_cast<std::uint8_t>(1 + i % 6), static_cast<std::uint8_t>(i % 16)});
    struct Case {
        const char* what;
        std::vector<TypeEntry> entries;
        TypeListForm form;
        ByteList expectedStart;
        std::uint32_t length;
    } cases[] = {
        {"empty", {}, TypeListForm::kShortest, {0}, 1},
        {"three bytes in the first byte", threeBytes, TypeListForm::kShortest, {0x37, 1, 2}, 3},
        {"nine bytes behind the header 0x8A", nineBytes, TypeListForm::kShortest, {0x8A, 5, 0x36, 7, 0, 1, 8, 2, 0x0C}, 10},
        {"a short list in the header form", threeBytes, TypeListForm::kHeader, {0x84, 7, 1, 2}, 4},
        {"a short list in ten bits", threeBytes, TypeListForm::kTenBit, {0xC0, 0x47, 1, 2}, 4},
        {"seventy bytes in ten bits", seventyBytes, TypeListForm::kShortest, {0xC4, 0x75, 0x01, 0x12}, 71},
    };
    for (const Case& c : cases) {
        const ByteList list = encodeTypeList(c.entries, c.form);
        // Compares the start only. The min keeps the range inside a list that came out too short,
        // which then differs from the expected bytes.
        EXPECT_EQ(ByteList(list.begin(), list.begin() + std::ptrdiff_t(std::min(list.size(), c.expectedStart.size()))),
                  c.expectedStart)
            << c.what;
        EXPECT_EQ(list.size(), c.length) << c.what;
        EXPECT_EQ(vmTypeListLengthIn({list.data(), list.size()}), c.length) << c.what;
    }
    // In the shortest form the first entry's high nibble holds the length, which leaves no room
    // for a repeat count.
    EXPECT_THROW(encodeTypeList({{5, 1}}), std::invalid_argument);  // a repeat on the first entry
    // 71 bytes do not fit the header's six length bits, which end at 63.
    EXPECT_THROW(encodeTypeList(seventyBytes, TypeListForm::kHeader), std::length_error);
}

TEST(UnlinkedModule, LibraryModuleReadsBackInBothLayouts) {
    // Version 78 is written in layout 5 and version 74 in layout 0. The expected counts and tables
    // below branch on the version for that reason.
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(libraryModule(version));
        // The file is the header, the code and the data section.
        ASSERT_EQ(m.file.size(), 44 + m.code.size() + m.data.size());
        // The file header is 44 bytes, so code position p lies at p + 44 of the file. Version,
        // code size and data size are 16-bit words at 36, 38 and 40.
        EXPECT_EQ(rdU16(&m.file[36]), version);
        EXPECT_EQ(rdU16(&m.file[38]), m.code.size());
        EXPECT_EQ(rdU16(&m.file[40]), m.data.size());
        EXPECT_TRUE(std::equal(m.code.begin(), m.code.end(), m.file.begin() + 44));

        const DataSectionReader ds({m.data.data(), m.data.size()});
        EXPECT_EQ(ds.layout(), version == 78 ? 5 : 0);
        EXPECT_FALSE(ds.linked());
        EXPECT_EQ(ds.u16(2), 4u);
        // Version 78 imports the runtime module last, for java.lang.Object.
        EXPECT_EQ(ds.importCount(), version == 78 ? 3u : 2u);
        // Version 74 carries copies of the four runtime classes.
        const std::uint32_t classes = version == 78 ? 2 : 6;
        EXPECT_EQ(ds.classCount(), classes);
        // This makes 3 + 2 * 2 = 7 slots in version 78 and 3 + 2 * 6 = 15 in version 74.
        EXPECT_EQ(ds.staticSlotCount(), 3u + 2 * classes);  // the declared statics, then a pair per class
        // Import names are plain text and compare directly, while class names are packed and go
        // through unpacked.
        EXPECT_EQ(ds.name(ds.importName(0)), "shapes");
        EXPECT_EQ(ds.name(ds.importName(1)), "base");
        EXPECT_EQ(ds.name(ds.importVersion(1)), "2.1");
        ASSERT_TRUE(ds.importTimestamp(1));
        EXPECT_EQ(rdU32(ds.importTimestamp(1)->data()), 0xCAFE0001u);

        const std::uint32_t circle = ds.classDescriptor(1);
        EXPECT_EQ(unpacked(ds, ds.u16(circle + descfield::kPackage)), "geo");
        EXPECT_EQ(unpacked(ds, ds.u16(circle + descfield::kName)), "Circle");
        // Before linking, the class has no layout and its class id is 0, but its method entries
        // already hold positions in the code.
        EXPECT_FALSE(ds.laidOut(circle));
        EXPECT_EQ(ds.u16(circle + descfield::kClassId), 0u);
        EXPECT_EQ(ds.u16(circle + descfield::kClinit), m.methods.at("Circle.<clinit>"));
        const EntryRun virtuals = ds.virtualMethods(circle);
        ASSERT_EQ(virtuals.count, 2u);
        EXPECT_EQ(ds.u16(virtuals.start), m.methods.at("Circle.area"));
        EXPECT_EQ(ds.staticMethods(circle).count, 2u);
        // The code range of a class is half open: a method may start at codeStart but not at
        // codeEnd. The ranges touch, so class 0 ends where class 1 starts.
        const std::uint32_t codeStart = ds.u16(circle + descfield::kCodeStart), codeEnd = ds.u16(circle + descfield::kCodeEnd);
        for (const char* method : {"Circle.area", "Circle.hash", "Circle.guarded", "Circle.<clinit>"}) {
            EXPECT_GE(m.methods.at(method), codeStart) << method;
            EXPECT_LT(m.methods.at(method), codeEnd) << method;
        }
        EXPECT_EQ(ds.u16(ds.classDescriptor(0) + descfield::kCodeEnd), codeStart);
        const EntryRun fields = ds.instanceFields(circle);
        ASSERT_EQ(fields.count, 2u);
        // The words at +2 and +6 are the types of the first and second field; the first takes one
        // word, the second two.
        EXPECT_FALSE(ds.twoWordField(ds.u16(fields.start + 2)));
        EXPECT_TRUE(ds.twoWordField(ds.u16(fields.start + 6)));
        EXPECT_EQ(ds.u16(ds.staticFields(circle).start + 10), 1u);

        // Statics: a plain value, the marker, then the offset of a string image.
        const EntryRun statics = ds.staticValues();
        ASSERT_EQ(statics.count, 3u);
        EXPECT_EQ(ds.u32(statics.start + 2), 7u);
        EXPECT_EQ(ds.u16(statics.start + 6), 0xFFFF);
        const std::uint32_t text = ds.u32(statics.start + 14);
        EXPECT_EQ(text, m.constants.at("unit circle"));
        // The image starts at a multiple of four. The low half of its second word counts the
        // characters, 11 here, and they follow from +8, one byte each.
        EXPECT_EQ(text % 4, 0u);
        EXPECT_EQ(ds.u32(text + 4) & 0xFFFF, 11u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.data[text + 8]), 11), "unit circle");

        // The native stub waits for its row; the handler table follows its method.
        const std::uint32_t hash = m.methods.at("Circle.hash");
        EXPECT_EQ(ByteList(m.code.begin() + hash, m.code.begin() + hash + 4), (ByteList{9, 1, 0xFF, 0xFF}));
        const std::uint32_t guarded = m.methods.at("Circle.guarded");
        // The body is five bytes long, so its handler table starts at +5. One row of eight bytes,
        // whose first word is the code position behind the enter, is followed by 0xFFFF as the end
        // mark.
        EXPECT_EQ(rdU16(&m.code[guarded + 5]), guarded + 1);
        EXPECT_EQ(rdU16(&m.code[guarded + 5 + 8]), 0xFFFFu);
        // A body opening with a frame (opcode 14) takes the long header:
        // name at -14, flags at -6 (handler bit set by the writer).
        EXPECT_EQ(unpacked(ds, rdU16(&m.code[guarded - 14])), "guarded");
        EXPECT_EQ(rdU16(&m.code[guarded - 6]), tools::methodflag::kStatic | tools::methodflag::kPrivate | tools::methodflag::kHandlers);
        // The class initialiser needs bit 8: the long header.
        const std::uint32_t clinit = m.methods.at("Circle.<clinit>");
        // -14 + 8 is -6: the same flags word as in the method above, counted from the start of the
        // long header.
        EXPECT_EQ(rdU16(&m.code[clinit - 14 + 8]), tools::methodflag::kStatic | tools::methodflag::kClassInitialiser);
        EXPECT_EQ(unpacked(ds, rdU16(&m.code[clinit - 14])), "<clinit>");

        // Fixups: the static-method table is scanned in layout 5, listed in 0.
        FixupEntries staticCalls(ds, FixupTable::kStaticMethod);
        EXPECT_EQ(staticCalls.scanned(), version == 78);
        auto call = staticCalls.next();
        ASSERT_TRUE(call);
        // The entry's fields are three words: the offsets of a class reference, a packed name and
        // a type list.
        EXPECT_EQ(ds.u16(call->fields), m.classRefs.at(0));
        EXPECT_EQ(unpacked(ds, ds.u16(call->fields + 2)), "max");
        const auto signature = ds.typeList(ds.u16(call->fields + 4));
        ASSERT_TRUE(signature);
        // 0x25 is a two-byte list that starts with an int. 0x15 is an int with repeat count 1 and
        // stands for two more, three ints in all.
        EXPECT_EQ(ByteList(signature->begin(), signature->end()), (ByteList{0x25, 0x15}));

        FixupEntries virtualCalls(ds, FixupTable::kVirtualMethod);
        auto entry = virtualCalls.next();
        ASSERT_TRUE(entry);
        OffsetList sites(ds, entry->sites);
        // Reading until nothing comes back also shows that the list ends after its third position.
        std::vector<std::uint32_t> read;
        while (auto o = sites.next()) read.push_back(*o);
        // The gaps are 128 and 16384, the first numbers that need more than 7 and more than 14
        // bits, so near and far sites are both read back.
        const std::uint32_t first = m.methods.at("Shape.measure") + 3;
        EXPECT_EQ(read, (std::vector<std::uint32_t>{first, first + 128, first + 128 + 16384}));
        FixupEntries own(ds, FixupTable::kOwnClassField);
        entry = own.next();
        ASSERT_TRUE(entry);
        // The first field of this table is a single byte, here 1 for Circle, not the offset of a
        // class reference.
        EXPECT_EQ(ds.u8(entry->fields), 1u);

        // Class references: the entry points name one.
        // Version 78 names java.lang.Object, Throwable and String of the runtime module.
        EXPECT_EQ(ds.classRefs().count, version == 78 ? 6u : 3u);
        // An entry point names its class by the offset of a class reference, which has the packed
        // class name at +4, and its method by the packed name at +2.
        EXPECT_EQ(ds.u16(ds.entryPoint(0)), m.classRefs.at(1));
        EXPECT_EQ(unpacked(ds, ds.u16(ds.entryPoint(0) + 2)), "main");
        EXPECT_EQ(unpacked(ds, ds.u16(m.classRefs.at(1) + 4)), "Shape");

        // Layout 0 lists the native methods.
        if (version == 74) {
            ASSERT_TRUE(ds.nativeMethodList());
            OffsetList natives(ds, *ds.nativeMethodList());
            // The list holds code positions, and the second read shows that it has just this one.
            EXPECT_EQ(natives.next(), hash);
            EXPECT_EQ(natives.next(), std::nullopt);
        }
        // Asked last, so that it comes after the reads made above.
        EXPECT_TRUE(ds.ok());
    }
}

TEST(UnlinkedModule, SiblingsAndAliases) {
    tools::UnlinkedModuleSpec s;
    s.name = "parts-b";
    s.version = "1";
    // The module itself is among the names and is counted, so the run below must have three.
    s.siblings = {"parts-a", "parts-b", "parts-c"};
    s.aliases = {"parts"};
    const tools::UnlinkedModule m = tools::writeUnlinkedModule(s);
    const DataSectionReader ds({m.data.data(), m.data.size()});
    const EntryRun siblings = ds.siblingNames();
    ASSERT_EQ(siblings.count, 3u);
    EXPECT_EQ(ds.name(ds.u16(siblings.start)), "parts-a");
    const EntryRun aliases = ds.aliasNames();
    ASSERT_EQ(aliases.count, 1u);
    EXPECT_EQ(ds.name(ds.u16(aliases.start)), "parts");
    // The spec was written without complaint a moment ago; the version alone turns it into one the
    // writer must refuse.
    s.codFileVersion = 74;
    EXPECT_THROW(tools::writeUnlinkedModule(s), std::invalid_argument);  // layout 0 has no aliases
}

// An interface-method reference holds its parameter list and its return
// type as offsets into the type-list area; a raw word there would fail the
// file check, which reads both as type lists.
TEST(UnlinkedModule, InterfaceMethodReferencesNameTheirReturnTypeList) {
    tools::UnlinkedModuleSpec s = test::counterModule(78);
    const ByteList params = encodeTypeList({{7, 0, 0, 0}}), returns = encodeTypeList({{5}});
    s.interfaceMethodRefs = {{0, 0, "size", params, returns}, {0, 0, "clear", params}};
    const tools::UnlinkedModule m = tools::writeUnlinkedModule(s);
    const DataSectionReader ds({m.data.data(), m.data.size()});
    const EntryRun refs = ds.interfaceMethodRefs();
    ASSERT_EQ(refs.count, 2u);
    // Follows the word at `at` to its list and copies as many bytes as the list claims. A list
    // that runs past the data gives an empty result, which matches none of the expected lists.
    const auto listAt = [&](std::uint32_t at) {
        const std::uint32_t offset = ds.u16(at);
        const auto length = vmTypeListLengthIn({&m.data[offset], m.data.size() - offset});
        if (!length) return ByteList{};
        return ByteList(m.data.begin() + offset, m.data.begin() + offset + *length);
    };
    EXPECT_EQ(listAt(refs.start + 4), params);
    EXPECT_EQ(listAt(refs.start + 6), returns);
    // A reference is eight bytes, with the parameter list at +4 and the return type at +6, so the
    // second one's return type is at 8 + 6. It was left out of the spec and is stored as the
    // single byte 0.
    EXPECT_EQ(listAt(refs.start + 8 + 6), ByteList{0});  // void
    // The check takes the header and the code as one buffer and the data section as another, with
    // eight bytes in front of it: section offset n lies at n + 8 there.
    ByteList code(m.file.begin(), m.file.begin() + std::ptrdiff_t(44 + m.code.size()));
    ByteList data(8, 0);
    data.insert(data.end(), m.data.begin(), m.data.end());
    EXPECT_EQ(vmVerifyCodeFile(code.data(), std::uint32_t(code.size()), data.data(), std::uint32_t(data.size())), 0u);
}

// Every name and text lies in the names region, from the offset at +8 to
// the static initial values at +10, and header word 24 holds the most slots
// (locals and stack) that any method uses.
TEST(UnlinkedModule, NamesLieInTheNamesRegionAndTheHeaderCountsTheSlots) {
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        const tools::UnlinkedModuleSpec s = libraryModule(version);
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(s);
        const DataSectionReader ds({m.data.data(), m.data.size()});
        const std::uint32_t start = ds.u16(8), end = ds.u16(10);
        // Stops on an empty or reversed region, in which no offset could lie.
        ASSERT_LT(start, end);
        const auto inRegion = [&](std::uint32_t offset) { return offset >= start && offset < end; };
        EXPECT_TRUE(inRegion(ds.importName(0)));
        EXPECT_TRUE(inRegion(ds.importVersion(0)));
        // The spec is indexed with the reader's count, so it must list at least as many classes as
        // the module holds, in the same order.
        for (std::uint32_t i = 0; i < ds.classCount(); ++i) {
            const std::uint32_t d = ds.classDescriptor(i);
            EXPECT_TRUE(inRegion(ds.u16(d + descfield::kPackage))) << i;
            EXPECT_TRUE(inRegion(ds.u16(d + descfield::kName))) << i;
            EXPECT_EQ(unpacked(ds, ds.u16(d + descfield::kName)), s.classes[i].name);
        }
        const EntryRun refs = ds.classRefs();
        // Class references are eight bytes apart, with the name's offset at +4.
        for (std::uint32_t i = 0; i < refs.count; ++i) EXPECT_TRUE(inRegion(ds.u16(refs.start + 8 * i + 4))) << i;
        std::uint32_t slots = 0;
        // Locals and stack are added per method before the maximum is taken. The two largest
        // values may belong to different methods, and their sum would then be too high.
        for (const tools::ClassSpec& c : s.classes)
            for (const tools::MethodSpec& method : c.methods) slots = std::max<std::uint32_t>(slots, method.locals + method.stack);
        // The word is stored low byte first.
        EXPECT_EQ(m.file[24] | (m.file[25] << 8), slots);
    }
}

} // namespace
} // namespace tarnel::jvm
