// DataSection: a module's data section as the linker reads it.
//
// The data section is the symbolic half of a compiled module: names, class
// descriptors, field and method tables, type lists, static initial values
// and the fixup tables that say which bytes of the code to patch. All its
// offsets are 16-bit offsets from the start of the section, all values are
// little-endian, and the section may start at an odd address.
//
// `DataSectionReader` reads every field through the bounded little-endian
// reader. An offset or count that points outside the section answers 0 (or
// nothing) and marks the reader failed; the mark is sticky, so a pass reads
// what it needs and checks `status()` once: a failed reader is status 61
// (the link fails without a detail text), never a read outside the record.
//
// Header (offsets): 0 flags (bit 3 linked), 1 layout, 4 import count, 5 class
// count, 6 alias end, 10/12 static initial values, 14/16 type lists, 16/18
// interface-method references, 18/20 class references, 20-36 fixup tables,
// 38 static slots, 40 two entry points, 52 class offsets, then the import
// names, the import versions, the sibling names and the alias names.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/linker/TypeLists.h"
#include "platform/ByteReader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tarnel::jvm {

// A malformed module or a failed link: VerifyError.
inline constexpr VmStatus kLinkFailed = 61;

namespace dsfield {
inline constexpr std::uint32_t kFlags = 0, kLayout = 1, kImportCount = 4, kClassCount = 5, kAliasEnd = 6,
                               kStaticValuesStart = 10, kStaticValuesEnd = 12, kTypeListsStart = 14,
                               kTypeListsEnd = 16, kInterfaceMethodRefsEnd = 18, kClassRefsEnd = 20,
                               kAliasStart = 28, kStaticSlots = 38, kEntryPoints = 40, kClassOffsets = 52,
                               kNamedEntriesEnd = 8;
inline constexpr std::uint8_t kLinkedFlag = 1u << 3;
} // namespace dsfield

// The fixup tables, by the header field that holds their start.
enum class FixupTable : std::uint8_t {
    kStaticMethod = 20,
    kMethod = 22,
    kVirtualMethod = 24,
    kClassForCode = 26,
    kClassForData = 28,  // layout 0 only
    kInstanceField = 30,
    kOwnClassField = 32,
    kStaticField = 34,
    kModuleSlot = 36,  // layout 2 and above; layout 0 keeps the native-method list there
};

// Class descriptor fields, relative to the descriptor; list offsets too.
namespace descfield {
inline constexpr std::uint32_t kPackage = 0, kName = 2, kSuper = 4, kClinit = 8, kInit = 10, kInstanceWords = 12,
                               kClassId = 16, kCodeStart = 18, kCodeEnd = 20, kFlags = 22, kVirtualMethods = 24,
                               kInstanceMethods = 26, kStaticMethods = 28, kMethodsEnd = 30, kFieldsEnd = 32,
                               kStaticFieldsEnd = 34, kInterfacesEnd = 36, kSize = 38;
inline constexpr std::uint16_t kNotLaidOut = 0xFFFF;
} // namespace descfield

// A run of fixed-size entries: the section offset of the first and how many.
struct EntryRun {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

class DataSectionReader {
public:
    explicit DataSectionReader(std::span<const std::uint8_t> section) : reader_(section) {}

    std::span<const std::uint8_t> bytes() const { return reader_.span(); }
    std::size_t size() const { return reader_.size(); }
    bool ok() const { return reader_.ok(); }
    VmStatus status() const { return reader_.ok() ? status::kOk : kLinkFailed; }
    // Marks the section malformed (a pass found a value it cannot use).
    void fail() const { (void)reader_.u8At(reader_.size()); }

    // Fixed-offset reads; 0 and the failed mark outside the section.
    std::uint8_t u8(std::uint32_t offset) const { return reader_.u8At(offset).value_or(0); }
    std::uint16_t u16(std::uint32_t offset) const { return reader_.u16At(offset).value_or(0); }
    std::uint32_t u32(std::uint32_t offset) const { return reader_.u32At(offset).value_or(0); }
    // The zero-terminated (packed) name at a section offset, without its zero.
    std::optional<std::string_view> name(std::uint32_t offset) const { return reader_.cStringAt(offset); }
    // The encoded type list at a section offset, exactly its own length.
    std::optional<TypeBytes> typeList(std::uint32_t offset) const;

    // Header.
    std::uint8_t layout() const { return u8(dsfield::kLayout); }
    bool compactOffsets() const { return layout() >= 1; }
    bool linked() const { return (u8(dsfield::kFlags) & dsfield::kLinkedFlag) != 0; }
    std::uint32_t importCount() const { return u8(dsfield::kImportCount); }
    std::uint32_t classCount() const { return u8(dsfield::kClassCount); }
    std::uint16_t staticSlotCount() const { return u16(dsfield::kStaticSlots); }
    EntryRun staticValues() const { return run(dsfield::kStaticValuesStart, dsfield::kStaticValuesEnd, 6); }
    EntryRun interfaceMethodRefs() const { return run(dsfield::kTypeListsEnd, dsfield::kInterfaceMethodRefsEnd, 8); }
    EntryRun classRefs() const { return run(dsfield::kInterfaceMethodRefsEnd, dsfield::kClassRefsEnd, 8); }
    // The type-list area [start, end).
    std::uint16_t typeListsStart() const { return u16(dsfield::kTypeListsStart); }
    std::uint16_t typeListsEnd() const { return u16(dsfield::kTypeListsEnd); }
    // The start of a fixup table; nothing for a table this layout lacks.
    std::optional<std::uint16_t> fixupTable(FixupTable table) const;
    // Layout 0: the offset list of the native methods' code offsets.
    std::optional<std::uint16_t> nativeMethodList() const;
    // Section offset of entry point record 0 or 1 (6 bytes each).
    std::uint32_t entryPoint(std::uint32_t index) const { return dsfield::kEntryPoints + 6 * (index & 1); }

    // Section offset of class i's descriptor; 0 (and failed) when i is not
    // a class or the descriptor does not fit.
    std::uint32_t classDescriptor(std::uint32_t classIndex) const;
    // Name offsets of module slots (slot 0 the module itself), of the slots'
    // version texts, of the sibling set (head first) and of the aliases.
    std::uint16_t importName(std::uint32_t slot) const;
    std::uint16_t importVersion(std::uint32_t slot) const;
    EntryRun siblingNames() const;
    EntryRun aliasNames() const;
    // The imported module's 4-byte codfile timestamp stored after the version
    // text of a slot.
    std::optional<std::span<const std::uint8_t>> importTimestamp(std::uint32_t slot) const;
    // The named-entry table (the attributes), between the section offsets
    // at 6 and 8: 6-byte entries, see NamedDataEntry.
    EntryRun namedEntries() const { return run(dsfield::kAliasEnd, dsfield::kNamedEntriesEnd, 6); }

    // Class descriptor lists (descriptor offset `d`); each run lies inside
    // the section, or the reader fails and the run is empty.
    EntryRun virtualMethods(std::uint32_t d) const { return classRun(d, descfield::kVirtualMethods, descfield::kInstanceMethods, 2); }
    EntryRun instanceMethods(std::uint32_t d) const { return classRun(d, descfield::kInstanceMethods, descfield::kStaticMethods, 2); }
    EntryRun staticMethods(std::uint32_t d) const { return classRun(d, descfield::kStaticMethods, descfield::kMethodsEnd, 2); }
    EntryRun instanceFields(std::uint32_t d) const { return classRun(d, descfield::kMethodsEnd, descfield::kFieldsEnd, 4); }
    EntryRun staticFields(std::uint32_t d) const { return classRun(d, descfield::kFieldsEnd, descfield::kStaticFieldsEnd, 6); }
    EntryRun interfaces(std::uint32_t d) const { return classRun(d, descfield::kStaticFieldsEnd, descfield::kInterfacesEnd, 2); }
    bool laidOut(std::uint32_t d) const { return u16(d + descfield::kInstanceWords) != descfield::kNotLaidOut; }

    // The field a type list names takes two words (long, double).
    bool twoWordField(std::uint32_t typeListOffset) const {
        const std::uint8_t b = u8(typeListOffset);
        return b == 0x16 || b == 0x1C;
    }

private:
    EntryRun run(std::uint32_t startField, std::uint32_t endField, std::uint32_t entryBytes) const;
    EntryRun classRun(std::uint32_t d, std::uint32_t startField, std::uint32_t endField, std::uint32_t entryBytes) const;
    EntryRun checkedRun(std::uint32_t start, std::uint32_t end, std::uint32_t entryBytes) const;

    platform::ByteReader reader_;
};

// Reads one offset list (the code or data positions one fixup entry
// patches). Plain form (layout 0): u16 n, then n u16 offsets. Compact form:
// a variable-length byte count, then that many bytes of variable-length
// differences, each from the previous offset (the first from 0). A list that
// runs out of the section fails the reader.
class OffsetList {
public:
    OffsetList(const DataSectionReader& ds, std::uint32_t position);

    // The next offset; nothing at the end of the list (or when it is cut).
    std::optional<std::uint32_t> next();
    // The start of the entry after the list: the first even section offset at
    // or after its end.
    std::uint32_t nextEntryStart() const { return (end_ + 1) & ~1u; }

private:
    const DataSectionReader& ds_;
    bool compact_;
    std::uint32_t cursor_ = 0;   // the next number's position
    std::uint32_t end_ = 0;      // the first byte after the list
    std::uint32_t left_ = 0;     // plain form: offsets still to read
    std::uint32_t previous_ = 0; // compact form: the last offset
};

// Walks the entries of one fixup table: an i16 count, then the entries. A
// listed entry is its fixed fields followed by the offset list of the sites
// it patches, and the next entry starts at the next even offset; a scanned
// entry is its fixed fields only (the code pass finds the sites by scanning
// the bytecode). Layout 0 lists every table; from layout 1 the static-method
// and code class-reference tables are always scanned, and the method and
// static-field tables are scanned unless their count is negative.
class FixupEntries {
public:
    // An absent table has no entries.
    FixupEntries(const DataSectionReader& ds, FixupTable table);

    bool scanned() const { return scanned_; }
    std::uint32_t count() const { return count_; }
    // Bytes of an entry's fixed fields in this table.
    static std::uint32_t fieldBytes(FixupTable table);

    struct Entry {
        std::uint32_t fields = 0;  // section offset of the fixed fields
        std::uint32_t sites = 0;   // section offset of the offset list; 0 when scanned
    };
    // The next entry; nothing after the last (or when the table is cut).
    std::optional<Entry> next();

private:
    const DataSectionReader& ds_;
    std::uint32_t fieldBytes_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t read_ = 0;
    std::uint32_t position_ = 0;
    bool scanned_ = false;
};

// Calls `visit` with the class index and code offset of every method of
// every class (virtual, instance and static lists), in order; false when a
// list does not lie inside the section, an offset lies outside the code, or
// `visit` answers false.
bool vmForEachMethod(const DataSectionReader& ds, std::size_t codeSize,
                     const std::function<bool(std::uint32_t classIndex, std::uint32_t codeOffset)>& visit);

// Reads a variable-length number of 1 to 3 bytes at `at`, advancing it.
std::optional<std::uint32_t> vmReadVarNumber(const DataSectionReader& ds, std::uint32_t& at);

// One entry of the named-entry table: {u16 section offset of the name, u16
// size, u16 section offset of the data (0: the entry has no data)}. The name
// is zero-terminated text in the section (names may be packed; they compare
// with the packing routine's matcher). The code store's module attributes
// and the natives' named-entry services read the table through these.
struct NamedDataEntry {
    std::uint32_t index = 0;
    std::uint16_t size = 0;
    // The entry's bytes; empty when the entry has no data, its size is 0 or
    // its bytes do not lie wholly inside the section.
    std::span<const std::uint8_t> data;
    // False only when the data offset and size point outside the section.
    bool dataInside = true;
};
// Entry `index`; nothing when the index is at or beyond the table's end or
// the table does not lie inside the section.
std::optional<NamedDataEntry> vmNamedEntryAt(const DataSectionReader& ds, std::uint32_t index);
// The first entry, in table order, whose name equals `name`; nothing for an
// empty or null name, and when no entry has that name. An entry whose name
// is not ended inside the section names nothing.
std::optional<NamedDataEntry> vmFindNamedEntry(const DataSectionReader& ds, const char* name);

} // namespace tarnel::jvm
