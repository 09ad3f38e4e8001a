// Writers of flash image files for tests and fixtures: file-system images
// (header and region bytes), SFI images (chains of sections) and branding
// images. Every field can be set, so that broken files can be made too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::flash_image {

struct FilesystemImageFields {
    std::uint32_t magic = 0xD7F02D1F;
    std::uint32_t version = 0x00010004;
    std::uint32_t dataOffset = 36;
    // Empty: the data's length in sectors, rounded up.
    std::optional<std::uint32_t> dataLength;
    std::uint32_t sectorSize = 4096;
    std::uint32_t fsVersion = 0x05010000;
    std::uint32_t appFsVersion = 0;
    std::array<std::uint8_t, 8> compatibility{};
};

// The 36-byte header, padding up to the data offset, then the data.
std::string filesystemImage(const FilesystemImageFields& fields, const std::string& data);

struct SfiSection {
    std::uint32_t type = 3;
    std::string data;
    // Empty: the offset of the record that follows this section (the file's
    // end for the last one).
    std::optional<std::uint32_t> next;
};

std::string sfiImage(const std::vector<SfiSection>& sections, std::uint32_t magic = 0x59AB797D);

// Branding data of `size` bytes (at least 14): the format tag, then 0xFF
// bytes with the vendor id at offset 12, and a counting pattern after
// offset 16 so that misplaced pieces show.
std::string brandingImage(std::uint16_t vendor, std::size_t size, std::uint32_t tag = 0xBC000001);

// `count` bytes counting up from `seed` (mod 256).
std::string pattern(std::size_t count, std::uint8_t seed);

} // namespace tarnel::flash_image
