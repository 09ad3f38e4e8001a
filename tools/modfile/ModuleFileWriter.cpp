/*
 * Builds code modules, their trailers, zip archives of modules and module-group records in memory,
 * as byte vectors. writeCodeModule lays out a data section by reserving the fixed fields and
 * tables first, appending texts and descriptors behind them and patching the offsets in as they
 * become known; writeModuleFile then puts the header in front and the trailer behind. A group
 * record is built in the same manner, with its checksum patched in last. The functions share no
 * state: what one hands to another is a finished vector.
 */
#include "tools/modfile/ModuleFileWriter.h"

#include "jvm/core/ModuleTag.h"

#include <zlib.h>

#include <stdexcept>

namespace tarnel::tools {

// Patches two bytes in place, low byte first, so 0x1234 becomes 34 12. The vector must already
// hold at + 2 bytes, since this fills reserved room and does not grow it; appendU16 grows it.
void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    // Byte i takes bits 8i to 8i + 7, so the result does not depend on the byte order of the
    // machine running the tool.
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::vector<std::uint8_t> writeCodeModule(const CodeModuleSpec& module) {
    // Slot 0 is the module itself; the siblings follow from slot 1 in the order given.
    std::vector<std::pair<std::string, std::string>> slots{{module.name, module.version}};
    slots.insert(slots.end(), module.siblings.begin(), module.siblings.end());
    // Both counts are stored in single bytes, at data offsets 4 and 5.
    if (module.classes.size() > 255 || slots.size() > 255)
        throw std::length_error("too many classes or module slots");

    // A module holds at least one class: with none asked for, one named
    // after the module.
    const std::vector<std::string> classNames =
        module.classes.empty() ? std::vector<std::string>{module.name} : module.classes;
    const std::size_t classes = classNames.size();

    // Data section: 0x34 bytes of fixed fields, the offset table (classes,
    // slot names, slot versions, aliases), the names region with every
    // text, the class descriptors, and empty tables up to the end.
    std::vector<std::uint8_t> data(0x34, 0);
    data[1] = module.aliases.empty() ? 0 : 5;
    data[4] = std::uint8_t(slots.size());
    data[5] = std::uint8_t(classes);
    const std::size_t table = data.size();
    // A slot needs two entries, its name and its version. One class, one sibling and no alias give
    // 1 + 2 * 2 = 5 entries, so the table runs from 52 to 62.
    const std::size_t entries = classes + 2 * slots.size() + module.aliases.size();
    data.resize(table + 2 * entries, 0);
    const std::size_t tableEnd = data.size();
    putU16(data, 6, std::uint16_t(tableEnd));
    // The alias entries come last in the table, so their start is counted back from its end. The
    // loop that later points the table words at the end of the section must leave this word alone.
    if (!module.aliases.empty()) putU16(data, 0x1C, std::uint16_t(tableEnd - 2 * module.aliases.size()));
    // The attribute table follows the offset table (from the word at 6 to the word at 8).
    const std::size_t attributeTable = data.size();
    // Reserved before any text is appended, because the names region has to begin behind the whole
    // table. The entries are filled once their names have offsets.
    data.resize(attributeTable + 6 * module.attributes.size(), 0);
    // Offsets are u16 in the file; a larger one has to stop the build, as it would otherwise wrap
    // to an early position.
    auto checked = [&](std::size_t v) {
        if (v > 0xFFFF) throw std::length_error("data section too large");
        return std::uint16_t(v);
    };
    // Appends a zero-terminated text and gives its offset. Equal texts are stored again at each
    // call, not shared.
    auto addText = [&](const std::string& text) {
        const std::uint16_t at = checked(data.size());
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
        return at;
    };
    putU16(data, 8, std::uint16_t(data.size()));
    const std::uint16_t noPackage = addText("");
    std::vector<std::uint16_t> nameAt;
    for (const std::string& c : classNames) nameAt.push_back(addText(c));
    // addText may move the vector's storage. That does no harm, as putU16 gets the vector itself
    // and an index, not a pointer into it.
    for (std::size_t i = 0; i < slots.size(); ++i) putU16(data, table + 2 * (classes + i), addText(slots[i].first));
    for (std::size_t i = 0; i < slots.size(); ++i)
        putU16(data, table + 2 * (classes + slots.size() + i), addText(slots[i].second));
    for (std::size_t i = 0; i < module.aliases.size(); ++i)
        putU16(data, table + 2 * (classes + 2 * slots.size() + i), addText(module.aliases[i]));
    for (std::size_t i = 0; i < module.attributes.size(); ++i) {
        const auto& [name, bytes] = module.attributes[i];
        const std::size_t entry = attributeTable + 6 * i;
        putU16(data, entry, addText(name));
        putU16(data, entry + 2, checked(bytes.size()));
        // An attribute without bytes keeps the offset 0 left by the reservation.
        if (!bytes.empty()) {
            putU16(data, entry + 4, checked(data.size()));
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
    }
    // The descriptors are made of u16 words and start at an even offset; the texts may have ended
    // at an odd one.
    if (data.size() % 2) data.push_back(0);
    putU16(data, 10, checked(data.size())); // no static initial values
    putU16(data, 12, checked(data.size()));
    // A descriptor per class: public, no superclass, no members, its two
    // reserved static slots; the lists all start (and end) behind it.
    for (std::size_t i = 0; i < classes; ++i) {
        const std::size_t d = data.size();
        putU16(data, table + 2 * i, checked(d));
        data.resize(d + 40, 0);
        putU16(data, d + 0, noPackage);
        putU16(data, d + 2, nameAt[i]);
        putU16(data, d + 4, 0x00FF);
        // Class i owns the slots 2i and 2i + 1. With three classes the last one starts at 4, and
        // the total written at 38 below is 6.
        putU16(data, d + 6, std::uint16_t(2 * i));
        putU16(data, d + 12, 0xFFFF);
        putU16(data, d + 14, 0x00FF);
        putU16(data, d + 22, 1);
        // List offsets count from the descriptor's start. 40 is the descriptor's own size, so each
        // list begins where the next one does and is empty.
        for (std::size_t w = 24; w < 40; w += 2) putU16(data, d + w, 40);
    }
    putU16(data, 38, std::uint16_t(2 * classes));
    // The type lists, references and fixup tables are all empty.
    for (std::size_t w = 14; w <= 36; w += 2)
        if (w != 0x1C || module.aliases.empty()) putU16(data, w, checked(data.size()));
    return writeModuleFile(module.aliases.empty() ? 74 : 78, // 78 has data section byte 1 = 5
                           module.timestamp, module.code, data, module.trailer);
}

std::vector<std::uint8_t> writeModuleFile(std::uint16_t version, std::uint32_t timestamp,
                                          const std::vector<std::uint8_t>& code,
                                          const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint8_t>& trailer, std::uint16_t flags) {
    if (data.size() > 0xFFFF || code.size() > 0xFFFF)
        throw std::length_error("code or data section too large");
    // Words not set below stay zero, among them the one at 24, which the unlinked-module writer
    // fills in on the finished file.
    std::vector<std::uint8_t> out(44, 0);
    putU32(out, 0, kModuleTag);
    putU32(out, 12, timestamp);
    // Words the store fills in later hold erased flash (all bits set).
    putU16(out, 26, 0xFFFF);
    putU32(out, 28, 0xFFFFFFFF);
    putU32(out, 32, 0xFFFFFFFF);
    putU16(out, 36, version);
    putU16(out, 38, std::uint16_t(code.size()));
    putU16(out, 40, std::uint16_t(data.size()));
    putU16(out, 42, flags);
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), data.begin(), data.end());
    // No header word gives the trailer's length; it starts at 44 plus the two section sizes and
    // runs to the end of the file.
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::uint32_t signerTagValue(const std::string& tag) {
    if (tag.size() > 4)
        throw std::length_error("a signer tag has at most four characters");
    std::uint32_t v = 0;
    // "AB" gives 0x4241, and a short tag leaves the upper bytes zero. The cast through uint8_t
    // keeps a negative char from spreading its sign into the higher bytes.
    for (std::size_t i = 0; i < tag.size(); ++i)
        v |= std::uint32_t(std::uint8_t(tag[i])) << (8 * i);
    return v;
}

std::vector<std::uint8_t> writeTrailer(std::uint8_t type, std::uint8_t attribute, const std::vector<std::uint8_t>& payload) {
    if (payload.size() > 0xFFFF)
        throw std::length_error("trailer payload too large");
    std::vector<std::uint8_t> out{type, attribute};
    // The length leaves out the four bytes in front of the payload: a payload of 3 bytes makes an
    // entry of 7.
    appendU16(out, std::uint16_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> signatureTrailer(const std::string& signerTag, const std::vector<std::uint8_t>& signature) {
    std::vector<std::uint8_t> payload;
    appendU32(payload, signerTagValue(signerTag));
    payload.insert(payload.end(), signature.begin(), signature.end());
    return writeTrailer(1, 0, payload);
}

namespace {

std::vector<std::uint8_t> deflateRaw(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    // Negative window bits make zlib write a raw deflate stream, without its own header and
    // checksum, which is what a zip entry holds.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives room for the worst case, so the single call with Z_FINISH can complete
    // without a loop.
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Tested after deflateEnd, so that the stream's memory is released on the failing path too.
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

std::vector<std::uint8_t> writeSiblingArchive(const std::vector<ArchiveEntry>& entries) {
    // Local headers and data grow in one vector while the directory grows in the other, since the
    // directory has to follow the last entry.
    std::vector<std::uint8_t> out, central;
    for (const auto& e : entries) {
        // Taken over the bytes before compression, as the zip format asks, even when the entry is
        // deflated.
        auto crc = std::uint32_t(::crc32(0L, e.bytes.data(), uInt(e.bytes.size())));
        // Must be read before the local header is appended, because the directory entry points at
        // that header.
        std::uint32_t offset = std::uint32_t(out.size());
        // deflatedMethod alone changes just this number; the bytes then go in as they are.
        std::uint16_t method = e.deflatedMethod || e.deflate ? 8 : 0;
        std::uint16_t flags = e.dataDescriptor ? 8 : 0;
        const std::vector<std::uint8_t> stored = e.deflate ? deflateRaw(e.bytes) : e.bytes;
        const std::uint16_t version = e.deflate || e.dataDescriptor ? 20 : 10;
        appendU32(out, 0x04034B50);
        appendU16(out, version); // version needed
        appendU16(out, flags);
        appendU16(out, method);
        appendU16(out, 0); // time
        appendU16(out, 0x21); // date: 1980-01-01
        // With a data descriptor the local header announces zeros, and the real values follow the
        // data. The directory entry below holds the real values in both cases.
        appendU32(out, e.dataDescriptor ? 0 : crc);
        appendU32(out, e.dataDescriptor ? 0 : std::uint32_t(stored.size()));
        appendU32(out, e.dataDescriptor ? 0 : std::uint32_t(e.bytes.size()));
        appendU16(out, std::uint16_t(e.fileName.size()));
        appendU16(out, 0);
        out.insert(out.end(), e.fileName.begin(), e.fileName.end());
        out.insert(out.end(), stored.begin(), stored.end());
        if (e.dataDescriptor) {
            appendU32(out, 0x08074B50);
            appendU32(out, crc);
            appendU32(out, std::uint32_t(stored.size()));
            appendU32(out, std::uint32_t(e.bytes.size()));
        }

        appendU32(central, 0x02014B50);
        appendU16(central, version);
        appendU16(central, version);
        appendU16(central, flags);
        appendU16(central, method);
        appendU16(central, 0);
        appendU16(central, 0x21);
        appendU32(central, crc);
        appendU32(central, std::uint32_t(stored.size()));
        appendU32(central, std::uint32_t(e.bytes.size()));
        appendU16(central, std::uint16_t(e.fileName.size()));
        appendU16(central, 0);
        appendU16(central, 0);
        appendU16(central, 0);
        appendU16(central, 0);
        appendU32(central, 0);
        appendU32(central, offset);
        central.insert(central.end(), e.fileName.begin(), e.fileName.end());
    }
    // The directory's position is the size of everything before it, so it is taken before the two
    // vectors are joined.
    std::uint32_t centralOffset = std::uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    appendU32(out, 0x06054B50);
    appendU16(out, 0);
    appendU16(out, 0);
    appendU16(out, std::uint16_t(entries.size()));
    appendU16(out, std::uint16_t(entries.size()));
    appendU32(out, std::uint32_t(central.size()));
    appendU32(out, centralOffset);
    appendU16(out, 0);
    return out;
}

void sealGroupRecord(std::vector<std::uint8_t>& record, std::size_t covered) {
    if (record.size() < 12) throw std::length_error("a group record has a 12-byte head");
    // Zero, or a value past the end, means the whole record.
    if (covered == 0 || covered > record.size()) covered = record.size();
    // zlib's crc32 ends with a complement; the ~ undoes it and leaves the plain register. The
    // flags at 8 lie before offset 12 and are not covered.
    putU32(record, 4, ~std::uint32_t(::crc32(0L, record.data() + 12, uInt(covered - 12))));
}

std::vector<std::uint8_t> writeGroupRecord(const GroupRecordSpec& spec) {
    std::vector<std::uint8_t> out;
    appendU32(out, kGroupRecordCookie);
    // Room for the checksum, which can be computed once the rest is in place.
    appendU32(out, 0);
    appendU32(out, spec.flags);
    auto text = [&out](const std::string& t) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    };
    text(spec.name);
    for (const GroupEntry& e : spec.entries) {
        appendU16(out, e.type);
        // The other types are followed directly by their texts, with no language word.
        if (e.type >= 3 && e.type <= 7) appendU32(out, e.language);
        for (const std::string& t : e.texts) text(t);
    }
    const std::size_t unpadded = out.size();
    // Rounds up to a multiple of 4: a record of 29 bytes gets three bytes of 0xFF and ends at 32.
    out.resize((out.size() + 3) & ~std::size_t{3}, 0xFF);
    sealGroupRecord(out, spec.crcSkipsPadding ? unpadded : 0);
    return out;
}

} // namespace tarnel::tools
