// MemCfgTable: one entry of the handheld's memory configuration table, the
// record through which the device OS code learns where each flash region
// lies.
//
// An entry is a 4-byte head (type, length of the whole entry, a zero
// halfword) followed by 32-bit fields whose meaning depends on the type.
// The device OS code reads entries through the pointer that
// MCT_GetNextEntry returns, so the layout is fixed: packed, little-endian
// on this host, sizes asserted. Every address field is a 32-bit device
// address (see platform/DeviceArena.h).
#pragma once

#include <cstdint>

namespace tarnel {

enum MemCfgTableEntryType : std::uint8_t {
    kMctNvram = 5,
    kMctFilesystem = 7,
    kMctFilesystemBlocks = 8,  // never in the table
    kMctPasswordSector = 10,
    kMctHardwareValues = 11,   // never in the table
    kMctBrandingSector = 12,
    kMctAppStore = 14,
};

#pragma pack(push, 1)
struct MemCfgTableEntry {
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::uint16_t zero = 0;
    std::uint32_t fields[4] = {0, 0, 0, 0};

    // The typed views of the fields, by entry type.
    // NVRAM (5) and file system (7): sector size, first, last, virtual sector size.
    std::uint32_t sectorSize() const { return type == kMctAppStore ? fields[2] : fields[0]; }
    std::uint32_t firstAddress() const {
        switch (type) {
        case kMctNvram:
        case kMctFilesystem:
            return fields[1];
        default:
            return fields[0];  // application store, password, branding
        }
    }
    // The address of the region's last byte; for the password sector (which
    // has only its address) the address itself.
    std::uint32_t lastAddress() const {
        switch (type) {
        case kMctNvram:
        case kMctFilesystem:
            return fields[2];
        case kMctAppStore:
        case kMctBrandingSector:
            return fields[1];
        default:
            return fields[0];
        }
    }
    std::uint32_t virtualSectorSize() const { return fields[3]; }
};
#pragma pack(pop)
static_assert(sizeof(MemCfgTableEntry) == 20, "a table entry is at most 20 bytes");

} // namespace tarnel
