#include "tools/modfile/ModuleFileWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace tarnel::tools {

void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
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

std::vector<std::uint8_t> writeCodeModule(const CodeModuleSpec& spec) {
    std::vector<std::pair<std::string, std::string>> slots{{spec.name, spec.version}};
    slots.insert(slots.end(), spec.siblings.begin(), spec.siblings.end());
    if (spec.classes.size() > 255 || slots.size() > 255)
        throw std::length_error("too many classes or module slots");

    // Data section: 0x34 bytes of fixed fields, the offset table, the texts.
    std::vector<std::uint8_t> data(0x34, 0);
    data[4] = std::uint8_t(slots.size());
    data[5] = std::uint8_t(spec.classes.size());
    std::size_t table = data.size();
    std::size_t entries = spec.classes.size() + 2 * slots.size() + spec.aliases.size();
    data.resize(table + 2 * entries, 0);
    if (!spec.aliases.empty()) {
        // The alias offsets close the table: from the word at 0x1C to the word at 6.
        data[1] = 5;
        putU16(data, 0x1C, std::uint16_t(table + 2 * (entries - spec.aliases.size())));
        putU16(data, 6, std::uint16_t(table + 2 * entries));
    }
    // The attribute table follows the offset table (from the word at 6 to the word at 8).
    const std::size_t attributeTable = data.size();
    if (!spec.attributes.empty()) {
        putU16(data, 6, std::uint16_t(attributeTable));
        data.resize(attributeTable + 6 * spec.attributes.size(), 0);
        putU16(data, 8, std::uint16_t(data.size()));
    }
    auto addText = [&](std::size_t index, const std::string& text) {
        if (data.size() > 0xFFFF)
            throw std::length_error("data section too large");
        putU16(data, table + 2 * index, std::uint16_t(data.size()));
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    };
    for (std::size_t i = 0; i < spec.classes.size(); ++i)
        addText(i, spec.classes[i]);
    for (std::size_t i = 0; i < slots.size(); ++i)
        addText(spec.classes.size() + i, slots[i].first);
    for (std::size_t i = 0; i < slots.size(); ++i)
        addText(spec.classes.size() + slots.size() + i, slots[i].second);
    for (std::size_t i = 0; i < spec.aliases.size(); ++i)
        addText(spec.classes.size() + 2 * slots.size() + i, spec.aliases[i]);
    for (std::size_t i = 0; i < spec.attributes.size(); ++i) {
        const auto& [name, bytes] = spec.attributes[i];
        const std::size_t entry = attributeTable + 6 * i;
        putU16(data, entry, std::uint16_t(data.size()));
        data.insert(data.end(), name.begin(), name.end());
        data.push_back(0);
        putU16(data, entry + 2, std::uint16_t(bytes.size()));
        if (!bytes.empty()) {
            putU16(data, entry + 4, std::uint16_t(data.size()));
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        if (data.size() > 0xFFFF)
            throw std::length_error("data section too large");
    }
    return writeModuleFile(spec.aliases.empty() ? 74 : 78, // 78 has data section byte 1 = 5
                           spec.timestamp, spec.code, data, spec.trailer);
}

std::vector<std::uint8_t> writeModuleFile(std::uint16_t version, std::uint32_t timestamp,
                                          const std::vector<std::uint8_t>& code,
                                          const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint8_t>& trailer, std::uint16_t flags) {
    if (data.size() > 0xFFFF || code.size() > 0xFFFF)
        throw std::length_error("code or data section too large");
    std::vector<std::uint8_t> out(44, 0);
    putU32(out, 0, 0xFFFFC0DE);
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
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::uint32_t signerTagValue(const std::string& tag) {
    if (tag.size() > 4)
        throw std::length_error("a signer tag has at most four characters");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < tag.size(); ++i)
        v |= std::uint32_t(std::uint8_t(tag[i])) << (8 * i);
    return v;
}

std::vector<std::uint8_t> writeTrailer(std::uint8_t type, std::uint8_t attribute, const std::vector<std::uint8_t>& payload) {
    if (payload.size() > 0xFFFF)
        throw std::length_error("trailer payload too large");
    std::vector<std::uint8_t> out{type, attribute};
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
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

std::vector<std::uint8_t> writeSiblingArchive(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::uint8_t> out, central;
    for (const auto& e : entries) {
        auto crc = std::uint32_t(::crc32(0L, e.bytes.data(), uInt(e.bytes.size())));
        std::uint32_t offset = std::uint32_t(out.size());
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

} // namespace tarnel::tools
