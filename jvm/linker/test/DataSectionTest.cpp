/*
 * Builds small data sections in memory, damages chosen bytes, and checks what the reader and its
 * list and table walkers report. Most cases start from one hand-laid 256-byte section whose layout
 * number selects how sibling names, offset lists and fixup tables are encoded; the named-entry
 * cases slice a section out of a module made by the module writer. Reads go through a const reader
 * that still records failures, so a case reads first and checks the status or ok flag afterwards.
 * Damage goes into the byte vector before a reader is made over it, and that vector must outlive
 * the reader.
 */
#include "jvm/linker/DataSection.h"

#include "jvm/core/ObjectHeader.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A data section of one class and two module slots, with one entry in each
// list the reader walks. Offsets are fixed so the cases can corrupt them.
struct Sample {
    // The regions must not overlap: the descriptor and its tables take 46 bytes, so they end at
    // 0x7E, just below the names at 0x80. kFixups is even, which the offset-list cases rely on
    // when they compute where the next entry starts.
    static constexpr std::uint16_t kDescriptor = 0x50, kNames = 0x80, kTypes = 0xA0, kStatics = 0xB0,
                                   kClassRefs = 0xC0, kFixups = 0xD0, kSize = 0x100;
    // Zero-filled, so a header field the constructor does not set reads as 0; for a fixup table
    // that means the module has none.
    Bytes ds = Bytes(kSize, 0);

    // From offset 52 the lists lie back to back: one class offset, two import names, two import
    // versions, then the sibling names from 62. Changing the class or import count in bytes 4 and
    // 5 would shift all the lists after it.
    explicit Sample(std::uint8_t layout) {
        ds[1] = layout;
        ds[4] = 2;  // this module and one import
        ds[5] = 1;
        set(52, kDescriptor);         // class 0
        set(54, kNames);              // slot 0 name: "self"
        set(56, kNames + 5);          // slot 1 name: "lib"
        set(58, kNames + 9);          // slot 0 version
        set(60, kNames + 9);          // slot 1 version "1" + timestamp
        set(62, kNames);              // sibling 0 (head): self
        // One two-byte sibling entry at 62 ends at 64. From layout 2 on, field 28 holds that end
        // and field 6 holds the end of the aliases after it; below layout 2, field 6 itself ends
        // the siblings.
        const std::uint16_t siblingsEnd = 64;
        if (layout >= 2) {
            set(28, siblingsEnd);     // alias start
            set(64, kNames + 5);      // alias: "lib"
            set(6, siblingsEnd + 2);
        } else {
            set(6, siblingsEnd);
        }
        // The literal is split before the 1 because "\01" would be read as a single octal escape.
        // The length 15 leaves out the literal's own final zero: 5 bytes for self, 4 for lib, 2
        // for the version and 4 for the timestamp.
        std::memcpy(&ds[kNames], "self\0lib\0" "1\0\x11\x22\x33\x44", 15);
        set(10, kStatics);
        set(12, kStatics + 12);        // two static initial values
        set(14, kTypes);
        set(16, kTypes + 8);           // type lists end; interface refs begin
        set(18, kClassRefs);           // interface refs end; class refs begin
        set(20, kClassRefs + 8);       // one class reference
        // These three bytes serve two purposes: the first two are read as single field types,
        // while the third starts a type list that continues into the zero fill for two more bytes.
        ds[kTypes] = 0x16;             // long
        ds[kTypes + 1] = 0x05;         // int
        ds[kTypes + 2] = 0x37;         // a class
        set(38, 3);
        set(22, kFixups);
        set(26, kFixups + 0x10);
        set(36, kFixups + 0x20);
        // descriptor: names, no superclass, not laid out, one virtual method,
        // no other methods, one field, no statics, no interfaces
        const std::uint16_t d = kDescriptor;
        set(d + 0, kNames + 9);
        set(d + 2, kNames);
        // The table bounds below are relative to the descriptor: 40 to 42 is one two-byte method,
        // 42 to 42 is an empty list, and 42 to 46 is one four-byte field. Equal bounds mean empty,
        // not absent.
        ds[d + 4] = 255;
        set(d + 12, 0xFFFF);
        set(d + 24, 40);
        set(d + 26, 42);
        set(d + 28, 42);
        set(d + 30, 42);
        set(d + 32, 46);
        set(d + 34, 46);
        set(d + 36, 46);
    }
    void set(std::uint32_t at, std::uint16_t value) { wrU16(&ds[at], value); }
    // The reader gets a pointer into ds, so resizing ds or destroying the sample leaves it
    // dangling.
    DataSectionReader reader() const { return DataSectionReader({ds.data(), ds.size()}); }
};

// Reads everything the sample contains through one reader, so the status check at the end covers
// all the reads of that layout together.
TEST(DataSection, HeaderAndListsOfAWellFormedSection) {
    // Layouts 0 and 1 have no separate alias start and 5 does; only 0 is expected to have a native
    // method list.
    for (std::uint8_t layout : {0, 1, 5}) {
        const Sample s(layout);
        const DataSectionReader ds = s.reader();
        EXPECT_EQ(ds.importCount(), 2u);
        EXPECT_EQ(ds.classCount(), 1u);
        // The slot count comes from a header field of its own, 3 here, and is independent of the
        // initial values, which are counted from their bounds: 12 bytes at 6 each give 2.
        EXPECT_EQ(ds.staticSlotCount(), 3u);
        EXPECT_EQ(ds.staticValues().count, 2u);
        // The type lists take 8 bytes, so the interface references run from 0xA8 to 0xC0: 24 bytes
        // at 8 each, which is 3.
        EXPECT_EQ(ds.interfaceMethodRefs().count, (Sample::kClassRefs - Sample::kTypes - 8) / 8u);
        EXPECT_EQ(ds.classRefs().count, 1u);
        EXPECT_EQ(ds.name(ds.importName(1)), "lib");
        EXPECT_EQ(ds.name(ds.importVersion(1)), "1");
        const auto stamp = ds.importTimestamp(1);
        ASSERT_TRUE(stamp);
        // The timestamp follows the zero that ends the version text and is read low byte first, so
        // 11 22 33 44 becomes 0x44332211.
        EXPECT_EQ(rdU32(stamp->data()), 0x44332211u);
        const EntryRun siblings = ds.siblingNames();
        EXPECT_EQ(siblings.count, 1u);
        // A run's start is the position of its first entry, not of the text, so the name offset
        // has to be read from there first.
        EXPECT_EQ(ds.name(ds.u16(siblings.start)), "self");
        EXPECT_EQ(ds.aliasNames().count, layout >= 2 ? 1u : 0u);
        const std::uint32_t d = ds.classDescriptor(0);
        EXPECT_EQ(d, Sample::kDescriptor);
        EXPECT_EQ(ds.virtualMethods(d).count, 1u);
        EXPECT_EQ(ds.instanceMethods(d).count, 0u);
        EXPECT_EQ(ds.instanceFields(d).count, 1u);
        EXPECT_EQ(ds.instanceFields(d).start, d + 42u);
        EXPECT_FALSE(ds.laidOut(d));
        EXPECT_TRUE(ds.twoWordField(Sample::kTypes));
        EXPECT_FALSE(ds.twoWordField(Sample::kTypes + 1));
        const auto list = ds.typeList(Sample::kTypes + 2);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size(), 3u);
        EXPECT_EQ(ds.fixupTable(FixupTable::kMethod), Sample::kFixups);
        EXPECT_EQ(ds.fixupTable(FixupTable::kVirtualMethod), std::nullopt);  // none in this module
        EXPECT_EQ(ds.fixupTable(FixupTable::kModuleSlot).has_value(), layout >= 2);
        EXPECT_EQ(ds.nativeMethodList().has_value(), layout == 0);
        // Asking for a table the module does not have must leave the status untouched; absence is
        // an answer, not a failure.
        EXPECT_EQ(ds.status(), status::kOk) << int(layout);
    }
}

// With field 6 at 66 the list spans 62 to 66, two entries of two bytes. Read by the rule for
// layout 2 and up, the second would count as an alias.
TEST(DataSection, LayoutOneSiblingsRunUpToTheAliasEndField) {
    Sample s(1);
    s.set(62, Sample::kNames);
    s.set(64, Sample::kNames + 5);
    s.set(6, 66);  // two siblings, no aliases
    const DataSectionReader ds = s.reader();
    EXPECT_EQ(ds.siblingNames().count, 2u);
    EXPECT_EQ(ds.aliasNames().count, 0u);
    EXPECT_TRUE(ds.ok());
}

// Each case corrupts one offset or count of the sample; the reads that use
// it fail the reader (status 61) and never leave the section.
TEST(DataSection, OffsetsAndCountsOutsideTheSectionAreStatus61) {
    // Several cases sit right at a limit. A descriptor at 246 starts inside the section but has
    // only 10 bytes left. A method list end of 0xFFF0 added to 0x50 gives 0x10040, which 16-bit
    // arithmetic would wrap to 0x40, back inside. A version whose zero is at 253 leaves 2 of the 4
    // timestamp bytes.
    struct Case {
        const char* what;
        std::function<void(Sample&)> corrupt;
        std::function<void(const DataSectionReader&)> read;
    } cases[] = {
        {"class offset past the end", [](Sample& s) { s.set(52, Sample::kSize - 10); },
         [](const DataSectionReader& ds) { ds.classDescriptor(0); }},
        {"class index past the count", [](Sample&) {}, [](const DataSectionReader& ds) { ds.classDescriptor(1); }},
        {"import slot past the count", [](Sample&) {}, [](const DataSectionReader& ds) { ds.importName(2); }},
        {"static values end before their start", [](Sample& s) { s.set(12, Sample::kStatics - 6); },
         [](const DataSectionReader& ds) { ds.staticValues(); }},
        {"class references past the end", [](Sample& s) { s.set(20, 0xF000); },
         [](const DataSectionReader& ds) { ds.classRefs(); }},
        {"sibling list past the alias start", [](Sample& s) { s.set(28, 40); },
         [](const DataSectionReader& ds) { ds.siblingNames(); }},
        {"method list past the end", [](Sample& s) { s.set(Sample::kDescriptor + 26, 0xFFF0); },
         [](const DataSectionReader& ds) { ds.virtualMethods(ds.classDescriptor(0)); }},
        {"field table reversed", [](Sample& s) { s.set(Sample::kDescriptor + 32, 30); },
         [](const DataSectionReader& ds) { ds.instanceFields(ds.classDescriptor(0)); }},
        {"type list longer than the section", [](Sample& s) { s.ds[Sample::kSize - 2] = 0x8A; },
         [](const DataSectionReader& ds) { ds.typeList(Sample::kSize - 2); }},
        {"type list offset past the end", [](Sample&) {},
         [](const DataSectionReader& ds) { ds.typeList(Sample::kSize); }},
        {"name without its zero", [](Sample& s) { s.ds.back() = 'x'; },
         [](const DataSectionReader& ds) { ds.name(Sample::kSize - 1); }},
        {"timestamp cut by the end", [](Sample& s) { s.set(60, Sample::kSize - 3); s.ds[Sample::kSize - 3] = 0; },
         [](const DataSectionReader& ds) { ds.importTimestamp(1); }},
        {"fixup table past the end", [](Sample& s) { s.set(22, 0x4000); },
         [](const DataSectionReader& ds) { ds.fixupTable(FixupTable::kMethod); }},
    };
    for (const Case& c : cases) {
        // A fresh sample for each case keeps one corruption from hiding another. Layout 5 is
        // needed by the sibling case, which damages the alias start field.
        Sample s(5);
        c.corrupt(s);
        const DataSectionReader ds = s.reader();
        c.read(ds);
        // The reads drop their results, so this relies on the reader keeping the failure after the
        // call returns.
        EXPECT_EQ(ds.status(), kLinkFailed) << c.what;
    }
}

// Drains an offset list and reports where the entry after it would start. The loop ends the same
// way on a finished list and on a broken one, so callers tell them apart by the reader's status.
// The next pointer must not be null.
std::vector<std::uint32_t> readAll(const DataSectionReader& ds, std::uint32_t at, std::uint32_t* next) {
    OffsetList list(ds, at);
    std::vector<std::uint32_t> out;
    while (auto offset = list.next()) out.push_back(*offset);
    *next = list.nextEntryStart();
    return out;
}

// In the compact form the leading number counts bytes of differences, not offsets: {3, 2, 0x80,
// 0x01} has 3 bytes but yields 2 and 2 + 128 = 130. Numbers carry 7 bits per byte, low bits first,
// with the top bit meaning more follow, so 0xFF 0x7F is 127 + 127 * 128 = 16383. The plain form is
// a 16-bit count followed by absolute 16-bit offsets, which need not rise.
TEST(DataSection, OffsetLists) {
    struct Case {
        const char* what;
        std::uint8_t layout;
        Bytes list;
        std::vector<std::uint32_t> offsets;
        std::uint32_t nextEntry;  // relative to the list's position (which is even)
    } cases[] = {
        {"compact, empty", 5, {0}, {}, 2},
        {"compact, one-byte differences", 5, {3, 4, 6, 0x7F}, {4, 10, 137}, 4},
        {"compact, difference 128 takes two bytes", 5, {3, 2, 0x80, 0x01}, {2, 130}, 4},
        {"compact, difference 16383 is the largest of two bytes", 5, {2, 0xFF, 0x7F}, {16383}, 4},
        {"compact, difference 16384 takes three bytes", 5, {4, 1, 0x80, 0x80, 0x01}, {1, 16385}, 6},
        {"compact, three-byte count", 1, {0x80, 0x80, 0x00}, {}, 4},
        {"plain, empty", 0, {0, 0}, {}, 2},
        {"plain, two offsets", 0, {2, 0, 0x34, 0x12, 0x10, 0}, {0x1234, 0x10}, 6},
    };
    for (const Case& c : cases) {
        Sample s(c.layout);
        std::copy(c.list.begin(), c.list.end(), s.ds.begin() + Sample::kFixups);
        const DataSectionReader ds = s.reader();
        std::uint32_t next = 0;
        EXPECT_EQ(readAll(ds, Sample::kFixups, &next), c.offsets) << c.what;
        // A compact list may end at an odd position; the next entry starts at the following even
        // one. Three bytes used therefore give 4, and five give 6.
        EXPECT_EQ(next, Sample::kFixups + c.nextEntry) << c.what;
        EXPECT_TRUE(ds.ok()) << c.what;
    }
}

// Each list is the last thing in the section, so a count or difference that needs one more byte
// has nowhere to get it.
TEST(DataSection, CutOffsetListsFail) {
    struct Case {
        const char* what;
        std::uint8_t layout;
        Bytes tail;  // the list, placed so that it ends the section
    } cases[] = {
        {"compact count past the end", 5, {9, 1}},
        {"compact difference cut inside the list", 5, {2, 1, 0x80}},
        {"compact count cut", 5, {0x80}},
        {"plain count past the end", 0, {4, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        Sample s(c.layout);
        // Cutting to 248 bytes and then appending makes the section end exactly with the tail;
        // copying over the full sample would leave zero bytes behind it that could complete the
        // list.
        s.ds.resize(Sample::kSize - 8);
        s.ds.insert(s.ds.end(), c.tail.begin(), c.tail.end());
        const DataSectionReader ds = s.reader();
        std::uint32_t next = 0;
        readAll(ds, Sample::kSize - 8, &next);
        EXPECT_EQ(ds.status(), kLinkFailed) << c.what;
        // Rounding up to an even position may pass an odd section end by one: the tail {0x80}
        // makes 249 bytes, and 250 is still accepted.
        EXPECT_LE(next, ds.size() + 1) << c.what;
    }
}

// Walks a table and answers its form, its entries' field offsets (relative
// to the table) and their sites.
struct Walked {
    // Needed in the comparison because a scanned entry and a listed entry with an empty list both
    // give an empty site vector.
    bool scanned = false;
    std::vector<std::uint32_t> fields;
    std::vector<std::vector<std::uint32_t>> sites;
    bool ok = true;
    bool operator==(const Walked&) const = default;
    // Lets a failed comparison print both walks in readable form.
    friend std::ostream& operator<<(std::ostream& out, const Walked& w) {
        out << (w.scanned ? "scanned" : "listed") << (w.ok ? " ok" : " failed") << " fields";
        for (auto f : w.fields) out << ' ' << f;
        out << " sites";
        for (const auto& list : w.sites) {
            out << " [";
            for (auto o : list) out << ' ' << o;
            out << " ]";
        }
        return out;
    }
};

// Puts the content at 0xE0, which leaves 32 bytes before the section ends; the cases that run out
// depend on that distance.
Walked walk(std::uint8_t layout, FixupTable table, const Bytes& content) {
    Sample s(layout);
    const std::uint16_t at = Sample::kFixups + 0x10;
    // The enum's value is the header offset of that table's field, so it can be used directly as
    // the place to write.
    s.set(static_cast<std::uint32_t>(table), at);
    std::copy(content.begin(), content.end(), s.ds.begin() + at);
    const DataSectionReader ds = s.reader();
    FixupEntries entries(ds, table);
    Walked out;
    out.scanned = entries.scanned();
    while (auto e = entries.next()) {
        out.fields.push_back(e->fields - at);
        std::uint32_t next = 0;
        // A sites value of 0 means the entry has no list; reading at 0 would take header bytes for
        // one.
        const std::vector<std::uint32_t> sites = e->sites ? readAll(ds, e->sites, &next) : std::vector<std::uint32_t>{};
        out.sites.push_back(sites);
    }
    // Must come after the loop, since a failure in either the table walk or a site list is
    // recorded in the same reader.
    out.ok = ds.ok();
    return out;
}

// A listed entry is followed by its sites, a scanned one directly by the next entry. In the first
// case 6 bytes of fields at 2 and a 4-byte list at 8 put the second entry at 12; the scanned
// static-method entries sit at 2 and 8. Layout 5 picks the form of a method table by the sign of
// its count, so 0xFFFF, or -1, is one listed entry. In the last case entries take 8 bytes each,
// and the fourth, at 26, has its list at 32, the section's end.
TEST(DataSection, FixupTablesListedAndScanned) {
    struct Case {
        const char* what;
        std::uint8_t layout;
        FixupTable table;
        Bytes content;
        Walked expected;
    } cases[] = {
        {"layout 0 lists its method table", 0, FixupTable::kMethod,
         {2, 0, 1, 1, 2, 2, 3, 3, 1, 0, 0x20, 0, 4, 4, 5, 5, 6, 6, 0, 0},
         {false, {2, 12}, {{0x20}, {}}, true}},
        {"layout 5 scans its static-method table", 5, FixupTable::kStaticMethod,
         {2, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, {true, {2, 8}, {{}, {}}, true}},
        {"layout 5 scans a method table of count 0 or more", 5, FixupTable::kMethod,
         {1, 0, 1, 1, 2, 2, 3, 3}, {true, {2}, {{}}, true}},
        {"layout 5 lists a method table of negative count", 5, FixupTable::kMethod,
         {0xFF, 0xFF, 1, 1, 2, 2, 3, 3, 2, 0x10, 0x05}, {false, {2}, {{0x10, 0x15}}, true}},
        {"module-slot entries realign after their lists", 5, FixupTable::kModuleSlot,
         {2, 0, 7, 1, 0x30, 0, 9, 0}, {false, {2, 6}, {{0x30}, {}}, true}},
        {"a negative count in a listed-only table", 5, FixupTable::kVirtualMethod, {0xFF, 0xFF}, {false, {}, {}, false}},
        {"a scanned table longer than the section", 5, FixupTable::kClassForCode, {0xFF, 0x7F}, {true, {}, {}, false}},
        {"a listed table whose lists run out", 0, FixupTable::kInstanceField,
         {0x00, 0x40}, {false, {2, 10, 18}, {{}, {}, {}}, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.layout, c.table, c.content), c.expected) << c.what;
}

// Reads of 16-bit values must not depend on the section's alignment in memory.
TEST(DataSection, ASectionAtAnOddAddressReadsTheSame) {
    const Sample s(5);
    Bytes shifted(1 + s.ds.size());
    std::copy(s.ds.begin(), s.ds.end(), shifted.begin() + 1);
    const DataSectionReader odd({shifted.data() + 1, s.ds.size()});
    // Checks the test's own premise: if the buffer began at an odd address, adding one would make
    // it even and the rest would prove nothing.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(odd.bytes().data()) & 1, 1u);
    EXPECT_EQ(odd.classDescriptor(0), Sample::kDescriptor);
    EXPECT_EQ(odd.u16(Sample::kDescriptor + 24), 40u);
    EXPECT_EQ(odd.name(odd.importName(0)), "self");
    EXPECT_TRUE(odd.ok());
}

// --- named entries ---------------------------------------------------------------------------

// The data section of a module written with named entries (attributes);
// "Colour" twice, so the first in table order is the one found.
std::vector<std::uint8_t> namedEntrySection() {
    tools::CodeModuleSpec named;
    named.name = "net_kov_named";
    named.version = "1.0";
    named.code = {1, 2, 3, 4};
    named.attributes = {{"Colour", {'b', 'l', 'u', 'e'}}, {"Empty", {}}, {"Colour", {'r', 'e', 'd'}}, {"Size", {1, 2, 3}}};
    const std::vector<std::uint8_t> m = tools::writeCodeModule(named);
    // The code and data sizes are stored low byte first at 38 and 40; the data section follows the
    // 44-byte header and the code.
    const std::size_t code = m[38] | m[39] << 8, data = m[40] | m[41] << 8;
    return {m.begin() + 44 + code, m.begin() + 44 + code + data};
}

// Builds the string from the range, so zero bytes inside the data are kept.
std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Names must match in full: both a shorter and a longer neighbour of "Colour" miss, as do an empty
// and a null name. The second "Colour" is out of reach by name and is read by index 2.
TEST(DataSection, NamedEntriesAreFoundByNameAndByIndex) {
    const std::vector<std::uint8_t> section = namedEntrySection();
    const DataSectionReader ds(section);
    EXPECT_EQ(ds.namedEntries().count, 4u);
    const struct ByName {
        const char* name;
        std::int32_t index;  // -1: not found
        std::uint16_t size;
        const char* data;
    } byName[] = {{"Colour", 0, 4, "blue"}, {"Empty", 1, 0, ""}, {"Size", 3, 3, "\x01\x02\x03"},
                  {"Colou", -1, 0, ""},     {"Colours", -1, 0, ""}, {"Missing", -1, 0, ""},
                  {"", -1, 0, ""},          {nullptr, -1, 0, ""}};
    for (const ByName& c : byName) {
        const std::optional<NamedDataEntry> e = vmFindNamedEntry(ds, c.name);
        const char* what = c.name ? c.name : "(null)";
        ASSERT_EQ(e.has_value(), c.index >= 0) << what;
        if (!e) continue;
        EXPECT_EQ(e->index, static_cast<std::uint32_t>(c.index)) << what;
        EXPECT_EQ(e->size, c.size) << what;
        EXPECT_EQ(text(e->data), c.data) << what;
        EXPECT_TRUE(e->dataInside) << what;
    }
    // Index 4 is the first past the table. 0xFFFFFFFF times the 6-byte entry size would wrap in 32
    // bits to just before the table, so the index has to be compared with the count rather than
    // the computed position with the section.
    const struct ByIndex {
        std::uint32_t index;
        bool present;
        const char* data;
    } byIndex[] = {{0, true, "blue"}, {1, true, ""}, {2, true, "red"}, {3, true, "\x01\x02\x03"},
                   {4, false, ""},    {0xFFFFFFFF, false, ""}};
    for (const ByIndex& c : byIndex) {
        const std::optional<NamedDataEntry> e = vmNamedEntryAt(ds, c.index);
        ASSERT_EQ(e.has_value(), c.present) << c.index;
        if (e) {
            EXPECT_EQ(text(e->data), c.data) << c.index;
        }
    }
    // Missed names and indexes past the count are ordinary answers and leave the reader ok.
    EXPECT_TRUE(ds.ok());
}

// Damaged tables: an entry whose bytes run past the section hands out no
// bytes, a name that starts outside the section names nothing (the search
// goes on to the next entry), and a table that ends outside the section has
// no entries at all.
TEST(DataSection, NamedEntriesOutsideTheSectionGiveNoBytes) {
    const std::vector<std::uint8_t> good = namedEntrySection();
    // Field 6 holds the start of the named-entry table and field 8 its end. Entries are 6 bytes,
    // with the name offset at 0 and the data offset at 4.
    const std::uint32_t table = good[6] | good[7] << 8;
    const auto put16 = [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };

    std::vector<std::uint8_t> dataPastTheEnd = good;
    // The data offset of entry 3 now points at the last byte, so 1 of its 3 bytes is inside. The
    // entry is still found, but none of its data is handed out, not even the part that fits.
    put16(dataPastTheEnd, table + 6 * 3 + 4, good.size() - 1);
    const std::optional<NamedDataEntry> size = vmFindNamedEntry(DataSectionReader(dataPastTheEnd), "Size");
    ASSERT_TRUE(size);
    EXPECT_FALSE(size->dataInside);
    EXPECT_TRUE(size->data.empty());

    std::vector<std::uint8_t> nameOutside = good;
    // An offset equal to the size is the first one outside. The first "Colour" loses its name, and
    // the search moves on to the one at index 2.
    put16(nameOutside, table, good.size());
    const std::optional<NamedDataEntry> colour = vmFindNamedEntry(DataSectionReader(nameOutside), "Colour");
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->index, 2u);
    EXPECT_EQ(text(colour->data), "red");

    // The section now ends with the fourth entry, so the last byte is the high half of that
    // entry's own data offset; it doubles as the one-letter name.
    std::vector<std::uint8_t> unended(good.begin(), good.begin() + table + 6 * 4);
    put16(unended, table + 6 * 3, unended.size() - 1);  // "Size" now names one byte that never ends
    unended.back() = 'S';
    // The letter matches, but the section ends before a closing zero, so it does not count as the
    // name "S".
    EXPECT_FALSE(vmFindNamedEntry(DataSectionReader(unended), "S"));

    std::vector<std::uint8_t> tablePastTheEnd = good;
    // Only the end bound is damaged. The four entries are intact, yet lookups by name and by index
    // must both refuse the whole table.
    put16(tablePastTheEnd, 8, good.size() + 6);
    EXPECT_FALSE(vmFindNamedEntry(DataSectionReader(tablePastTheEnd), "Colour"));
    EXPECT_FALSE(vmNamedEntryAt(DataSectionReader(tablePastTheEnd), 0));
}

} // namespace
} // namespace tarnel::jvm
