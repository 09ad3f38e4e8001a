/*
 * Turns the offsets and counts of a data section into checked positions, runs and entries. The
 * reader's methods resolve header and descriptor fields; OffsetList and FixupEntries walk the
 * variable-length tables on top of them, and the free functions visit methods and look up named
 * entries. OffsetList and FixupEntries hold a reference to the caller's reader, so it must outlive
 * them, and a failure in either marks that shared reader. Once it is marked, later runs come back
 * empty, so callers can check it after a group of reads.
 */
#include "jvm/linker/DataSection.h"

#include "jvm/core/PackedNames.h"

#include <algorithm>
#include <vector>

namespace tarnel::jvm {

std::optional<TypeBytes> DataSectionReader::typeList(std::uint32_t offset) const {
    if (offset >= size()) {
        fail();
        return std::nullopt;
    }
    auto length = vmTypeListLengthIn(bytes().subspan(offset));
    if (!length) {
        fail();
        return std::nullopt;
    }
    return bytes().subspan(offset, *length);
}

std::optional<std::uint16_t> DataSectionReader::fixupTable(FixupTable table) const {
    const std::uint8_t layout = this->layout();
    // Header word 28 has two uses: from layout 2 on it holds the alias start, which must not be
    // taken for a table.
    if (table == FixupTable::kClassForData && layout != 0) return std::nullopt;
    if (table == FixupTable::kModuleSlot && layout < 2) return std::nullopt;
    const std::uint16_t start = u16(static_cast<std::uint32_t>(table));
    // A start of 0 means the table is absent and leaves the reader good; a start beyond the
    // section marks it failed.
    if (start == 0) return std::nullopt;
    if (start >= size()) {
        fail();
        return std::nullopt;
    }
    return start;
}

std::optional<std::uint16_t> DataSectionReader::nativeMethodList() const {
    if (layout() != 0) return std::nullopt;
    const std::uint16_t start = u16(static_cast<std::uint32_t>(FixupTable::kModuleSlot));
    if (start == 0) return std::nullopt;
    if (start >= size()) {
        fail();
        return std::nullopt;
    }
    return start;
}

std::uint32_t DataSectionReader::classDescriptor(std::uint32_t classIndex) const {
    if (classIndex >= classCount()) {
        fail();
        return 0;
    }
    const std::uint32_t d = u16(dsfield::kClassOffsets + 2 * classIndex);
    // Offset 0 is the header, so it can't be a descriptor. The whole fixed part must fit, which
    // lets callers read or write any descriptor field without a further bounds check.
    if (d == 0 || !platform::fitsWithin<std::size_t>(d, descfield::kSize, size())) {
        fail();
        return 0;
    }
    return d;
}

std::uint16_t DataSectionReader::importName(std::uint32_t slot) const {
    if (slot >= importCount()) {
        fail();
        return 0;
    }
    return u16(dsfield::kClassOffsets + 2 * classCount() + 2 * slot);
}

std::uint16_t DataSectionReader::importVersion(std::uint32_t slot) const {
    if (slot >= importCount()) {
        fail();
        return 0;
    }
    // The version offsets follow the class offsets and the import names, two bytes each. With 3
    // classes and 2 imports, slot 1 is read at 52 + 6 + 4 + 2 = 64.
    return u16(dsfield::kClassOffsets + 2 * classCount() + 2 * importCount() + 2 * slot);
}

EntryRun DataSectionReader::siblingNames() const {
    // Four bytes per import cover its name and its version offset. The siblings have no count of
    // their own: they run up to the aliases, or below layout 2, where there are none, up to the
    // alias end. With 3 classes, 2 imports and an end of 70, the run starts at 66 and holds two
    // names.
    const std::uint32_t start = dsfield::kClassOffsets + 2 * classCount() + 4 * importCount();
    const std::uint32_t aliasStart = layout() >= 2 ? u16(dsfield::kAliasStart) : u16(dsfield::kAliasEnd);
    return checkedRun(start, aliasStart, 2);
}

EntryRun DataSectionReader::aliasNames() const {
    if (layout() < 2) return {};
    return checkedRun(u16(dsfield::kAliasStart), u16(dsfield::kAliasEnd), 2);
}

std::optional<std::span<const std::uint8_t>> DataSectionReader::importTimestamp(std::uint32_t slot) const {
    const std::uint16_t version = importVersion(slot);
    auto text = name(version);
    // A bad slot gives version offset 0, where a name could still be read from the header; the
    // ok() test rejects that case.
    if (!ok() || !text) return std::nullopt;
    auto stamp = reader_.bytesAt(std::size_t{version} + text->size() + 1, 4);
    if (!stamp) return std::nullopt;
    return *stamp;
}

EntryRun DataSectionReader::run(std::uint32_t startField, std::uint32_t endField, std::uint32_t entryBytes) const {
    return checkedRun(u16(startField), u16(endField), entryBytes);
}

EntryRun DataSectionReader::classRun(std::uint32_t d, std::uint32_t startField, std::uint32_t endField,
                                     std::uint32_t entryBytes) const {
    // List bounds are stored relative to the descriptor, so both get d added: a stored 40 in a
    // descriptor at 200 means section offset 240.
    return checkedRun(d + u16(d + startField), d + u16(d + endField), entryBytes);
}

EntryRun DataSectionReader::checkedRun(std::uint32_t start, std::uint32_t end, std::uint32_t entryBytes) const {
    if (!ok() || start > end || end > size()) {
        fail();
        return {};
    }
    // An equal start and end give an empty run, which is valid. Leftover bytes are dropped: 20
    // bytes of 6-byte entries count as 3.
    return {start, (end - start) / entryBytes};
}

std::optional<std::uint32_t> vmReadVarNumber(const DataSectionReader& ds, std::uint32_t& at) {
    if (at >= ds.size()) {
        ds.fail();
        return std::nullopt;
    }
    // The low seven bits come first, and a set top bit says another byte follows: 0x85 0x02 gives
    // 5 + 256 = 261. `at` moves only when the number was read in full.
    const std::uint32_t b0 = ds.u8(at);
    if (b0 < 0x80) {
        at += 1;
        return b0;
    }
    if (at + 1 >= ds.size()) {
        ds.fail();
        return std::nullopt;
    }
    const std::uint32_t b1 = ds.u8(at + 1);
    if (b1 < 0x80) {
        at += 2;
        return (b0 & 0x7F) | (b1 << 7);
    }
    if (at + 2 >= ds.size()) {
        ds.fail();
        return std::nullopt;
    }
    const std::uint32_t b2 = ds.u8(at + 2);
    at += 3;
    // The third byte is the last, so all its eight bits count, and the largest value is 4194303.
    return (b0 & 0x7F) | ((b1 & 0x7F) << 7) | (b2 << 14);
}

OffsetList::OffsetList(const DataSectionReader& ds, std::uint32_t position)
    : ds_(ds), compact_(ds.compactOffsets()), cursor_(position), end_(position) {
    if (compact_) {
        auto length = vmReadVarNumber(ds_, cursor_);
        // The cursor is already past the length number, so the length covers the differences
        // alone: a one-byte length of 5 at 100 gives a list from 101 to 106.
        end_ = cursor_ + length.value_or(0);
        if (!length || end_ > ds_.size()) {
            ds_.fail();
            end_ = cursor_;
        }
        return;
    }
    left_ = ds_.u16(cursor_);
    cursor_ += 2;
    end_ = cursor_ + 2 * left_;
    if (!ds_.ok() || end_ > ds_.size()) {
        ds_.fail();
        left_ = 0;
        end_ = cursor_;
    }
}

std::optional<std::uint32_t> OffsetList::next() {
    if (compact_) {
        if (cursor_ >= end_) return std::nullopt;
        // Reads through a copy, so the cursor moves only once the number is known to end inside
        // the list. One that starts inside but runs past the end fails the reader.
        std::uint32_t at = cursor_;
        auto difference = vmReadVarNumber(ds_, at);
        if (!difference || at > end_) {
            ds_.fail();
            cursor_ = end_;
            return std::nullopt;
        }
        cursor_ = at;
        // Differences 10, 4 and 128 give the offsets 10, 14 and 142.
        previous_ += *difference;
        return previous_;
    }
    if (left_ == 0) return std::nullopt;
    --left_;
    const std::uint32_t offset = ds_.u16(cursor_);
    cursor_ += 2;
    return offset;
}

std::uint32_t FixupEntries::fieldBytes(FixupTable table) {
    switch (table) {
    case FixupTable::kClassForCode:
    case FixupTable::kClassForData:
    case FixupTable::kOwnClassField:
        return 2;
    case FixupTable::kModuleSlot:
        return 1;
    default:
        return 6;
    }
}

FixupEntries::FixupEntries(const DataSectionReader& ds, FixupTable table) : ds_(ds), fieldBytes_(fieldBytes(table)) {
    const auto start = ds.fixupTable(table);
    if (!start) return;
    // The sign selects the form in the method and static-field tables from layout 1 on: 3 means
    // three scanned entries, -3 three listed ones. In layout 0, or in a listed-only table, a
    // negative count fails the reader.
    const auto count = static_cast<std::int16_t>(ds.u16(*start));
    position_ = *start + 2u;
    const bool compact = ds.layout() >= 1;
    const bool alwaysScanned = table == FixupTable::kStaticMethod || table == FixupTable::kClassForCode;
    const bool eitherForm = table == FixupTable::kMethod || table == FixupTable::kStaticField;
    if (compact && (alwaysScanned || (eitherForm && count >= 0))) {
        scanned_ = true;
    } else if (count < 0 && !(compact && eitherForm)) {
        ds.fail();  // only the two tables with either form may count negatively
        return;
    }
    count_ = static_cast<std::uint32_t>(count < 0 ? -count : count);
    // Scanned entries have a fixed size, so the whole table can be checked here. Listed ones vary
    // in length and are checked one at a time in next().
    if (scanned_ && !platform::fitsWithin<std::size_t>(position_, std::size_t{count_} * fieldBytes_, ds.size())) {
        ds.fail();
        count_ = 0;
    }
}

std::optional<FixupEntries::Entry> FixupEntries::next() {
    if (read_ >= count_ || !ds_.ok()) return std::nullopt;
    Entry entry{position_, 0};
    if (scanned_) {
        position_ += fieldBytes_;
    } else {
        entry.sites = position_ + fieldBytes_;
        // Built only to learn where the site list ends; the caller makes its own OffsetList from
        // entry.sites to read the sites.
        const OffsetList sites(ds_, entry.sites);
        if (!ds_.ok()) {
            // Lowers count() to the entries already handed out, so a cut table ends here.
            count_ = read_;
            return std::nullopt;
        }
        position_ = sites.nextEntryStart();
    }
    ++read_;
    return entry;
}

bool vmForEachMethod(const DataSectionReader& ds, std::size_t codeSize,
                     const std::function<bool(std::uint32_t classIndex, std::uint32_t codeOffset)>& visit) {
    for (std::uint32_t c = 0; c < ds.classCount(); ++c) {
        const std::uint32_t d = ds.classDescriptor(c);
        const std::uint16_t first = ds.u16(d + descfield::kVirtualMethods), end = ds.u16(d + descfield::kMethodsEnd);
        if (!ds.ok() || end < first || d + end > ds.size()) return false;
        // The virtual, instance and static lists lie back to back, so one walk covers all three in
        // that order.
        for (std::uint32_t at = d + first; at < d + end; at += 2) {
            const std::uint32_t offset = ds.u16(at);
            if (offset >= codeSize || !visit(c, offset)) return false;
        }
    }
    // Also catches a failure that `visit` caused by reading through the same reader.
    return ds.ok();
}

} // namespace tarnel::jvm

namespace tarnel::jvm {

std::optional<NamedDataEntry> vmNamedEntryAt(const DataSectionReader& ds, std::uint32_t index) {
    const EntryRun table = ds.namedEntries();
    if (!ds.ok() || index >= table.count) return std::nullopt;
    const std::uint32_t at = table.start + 6 * index;
    NamedDataEntry entry;
    entry.index = index;
    entry.size = ds.u16(at + 2);
    const std::uint32_t dataAt = ds.u16(at + 4);
    if (dataAt == 0 || entry.size == 0) return entry;
    // Subtracting after the first test avoids wrapping. Bad bounds are reported in the entry
    // alone, without failing the reader, so other entries stay usable.
    if (dataAt > ds.size() || entry.size > ds.size() - dataAt) {
        entry.dataInside = false;
        return entry;
    }
    entry.data = ds.bytes().subspan(dataAt, entry.size);
    return entry;
}

std::optional<NamedDataEntry> vmFindNamedEntry(const DataSectionReader& ds, const char* name) {
    if (!name || *name == '\0') return std::nullopt;
    const EntryRun table = ds.namedEntries();
    if (!ds.ok()) return std::nullopt;
    for (std::uint32_t i = 0; i < table.count; ++i) {
        // A name not ended inside the section names nothing; the table goes on
        // (read apart from the reader, whose failed mark would end it).
        const std::span<const std::uint8_t> section = ds.bytes();
        const std::uint32_t nameAt = ds.u16(table.start + 6 * i);
        if (nameAt >= section.size()) continue;
        const auto end = std::find(section.begin() + nameAt, section.end(), std::uint8_t{0});
        if (end == section.end()) continue;
        // A copy with a spare zero: an escape just before the end cannot take the matcher past it.
        std::vector<std::uint8_t> packed(section.begin() + nameAt, end);
        packed.insert(packed.end(), {0, 0});
        std::uint32_t position = 0;
        // The match must also reach the end of `name`; an entry that matches only its first part
        // is passed over.
        if (!vmPackedNameMatches(packed.data(), name, &position) || name[position] != '\0') continue;
        return vmNamedEntryAt(ds, i);
    }
    return std::nullopt;
}

} // namespace tarnel::jvm
