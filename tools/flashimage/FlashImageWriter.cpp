/*
 * Builds flash images in memory as byte strings, which the caller writes to a file. Headers are
 * assembled field by field through one little-endian helper, so the layout is the order of the
 * calls and not that of a struct in memory. Optional fields are computed from the data unless the
 * caller overrides them.
 */
#include "FlashImageWriter.h"

namespace tarnel::flash_image {

namespace {

// Lowest byte first, whatever the host's byte order: 0x00010004 becomes 04 00 01 00.
void put(std::string& out, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

} // namespace

std::string filesystemImage(const FilesystemImageFields& fields, const std::string& data) {
    std::string out;
    put(out, fields.magic);
    put(out, fields.version);
    put(out, fields.dataOffset);
    // Rounds up: 4097 bytes in sectors of 4096 make 2. A sector size of 0 is allowed and must not
    // reach the division.
    std::uint32_t sectors = fields.sectorSize == 0
                                ? 0
                                : static_cast<std::uint32_t>((data.size() + fields.sectorSize - 1) / fields.sectorSize);
    put(out, fields.dataLength.value_or(sectors));
    put(out, fields.sectorSize);
    put(out, fields.fsVersion);
    put(out, fields.appFsVersion);
    out.append(fields.compatibility.begin(), fields.compatibility.end());
    if (out.size() < fields.dataOffset) {
        out.resize(fields.dataOffset, '\0');
    }
    return out + data;
}

std::string sfiImage(const std::vector<SfiSection>& sections, std::uint32_t magic) {
    std::string out;
    put(out, magic);
    put(out, 0);
    for (const SfiSection& section : sections) {
        // The offset just past this record and its data; a first section of 64 bytes gives 8 + 12
        // + 64 = 84.
        std::uint32_t following = static_cast<std::uint32_t>(out.size() + 12 + section.data.size());
        put(out, section.type);
        put(out, section.next.value_or(following));
        put(out, 0);
        out += section.data;
    }
    return out;
}

std::string brandingImage(std::uint16_t vendor, std::size_t size, std::uint32_t tag) {
    std::string out;
    put(out, tag);
    out.resize(12, '\xFF');
    out.push_back(static_cast<char>(vendor));
    out.push_back(static_cast<char>(vendor >> 8));
    out.resize(16, '\xFF');
    // Starting at 0x10 makes each byte equal its own offset modulo 256.
    out += pattern(size > 16 ? size - 16 : 0, 0x10);
    out.resize(size);
    return out;
}

std::string pattern(std::size_t count, std::uint8_t seed) {
    std::string out(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<char>(seed + i);
    }
    return out;
}

} // namespace tarnel::flash_image
