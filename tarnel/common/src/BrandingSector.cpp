/*
 * Keeps a carrier's branding data in one flash region and uses the word in front of it to tell
 * whether that data may be read. initialise must run first: it finds the region, stores the
 * address that reading, writing and erasing rely on, and settles whatever cookie an earlier run
 * left. An update is then a write at offset 0, further writes at higher offsets, and finalize.
 * From the first write until finalize dataPointer answers null, and with it both vendor queries
 * answer 0.
 */
#include "BrandingSector.h"

#include "DeviceFlash.h"

#include "util/LogPrint.h"

namespace tarnel::branding_sector {

using namespace device_os;

namespace {

const char* const kSource = "common/src/brandingsector";

// The region's first byte, 0 until an initialisation has found it.
std::uint32_t sectorAddress = 0;

std::uint32_t cookie() {
    return readWord(sectorAddress);
}

// A complete cookie cut short while it was programmed over an erased or
// in-progress one: every bit of the complete value is still set.
bool isTornComplete(std::uint32_t value) {
    // 0x8A8B8CFF passes, since its low byte still has each bit of 0x8D and programming can clear
    // the rest. 0x8A8B0000 fails, because programming cannot set bits again.
    return value != CompleteCookie && (value & CompleteCookie) == CompleteCookie && value != ErasedCookie &&
           value != InProgressCookie;
}

} // namespace

void initialise() {
    const MemCfgTableEntry* entry = tableEntry(kMctBrandingSector);
    if (entry == nullptr) {
        failure("Branding Init: bad MCT", 365);
        return;
    }
    sectorAddress = entry->firstAddress();
    LogPrint(0, kSource, __LINE__, "Branding Sector from MCT at 0x%x", sectorAddress);
    if (sectorAddress == 0) {
        failure("Branding Init: null address", 365);
        return;
    }
    std::uint32_t value = cookie();
    if (value == ErasedCookie) {
        LogPrint(0, kSource, __LINE__, "Branding first time init");
        // An erase cut short after its first sector also leaves an erased cookie with old data
        // behind it, so the region is erased again before it is committed as empty.
        if (erase() == 0) {
            LogPrint(1, kSource, __LINE__, "Branding Init: could not erase branding data");
        }
        if (!programWord(sectorAddress, CompleteCookie)) {
            LogPrint(1, kSource, __LINE__, "Branding Init: could not write cookie");
        }
    } else if (value == InProgressCookie) {
        LogPrint(1, kSource, __LINE__, "Branding Init: half written, erasing");
        if (erase() == 0) {
            failure("Branding Init: half written", 365);
        }
    } else if (isTornComplete(value)) {
        // Everything before the cookie was written: finish its programming.
        if (!programWord(sectorAddress, CompleteCookie)) {
            LogPrint(1, kSource, __LINE__, "Branding Init: could not write cookie");
        }
    } else if (value != CompleteCookie) {
        failure("Branding Init: invalid cookie", 365);
    }
}

std::uint32_t maxDataSize() {
    const MemCfgTableEntry* entry = tableEntry(kMctBrandingSector);
    if (entry == nullptr) {
        failure("Branding Size: bad MCT", 365);
        return 0;
    }
    // The region's size, last - first + 1, less the 4 cookie bytes: 0x10000 to 0x1FFFF gives
    // 0xFFFC.
    return entry->lastAddress() - entry->firstAddress() - 3;
}

void* dataPointer() {
    if (sectorAddress == 0) {
        return nullptr;
    }
    std::uint32_t value = cookie();
    if (value != CompleteCookie) {
        LogPrint(1, kSource, __LINE__, "Invalid branding cookie (0x%x)", value);
        return nullptr;
    }
    return flashBytes(sectorAddress + 4);
}

std::uint32_t write(const void* data, std::uint32_t size, std::uint32_t offset) {
    // The sum is taken in 64 bits, so a size of 0xFFFFFFFF with offset 2 is refused instead of
    // wrapping to 1.
    if (std::uint64_t{size} + offset > maxDataSize() || data == nullptr) {
        LogPrint(1, kSource, __LINE__, "Branding Write: size (0x%x) offset (0x%x) ptr (0x%x)", size, offset,
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data)));
        return 0;
    }
    if (sectorAddress == 0) {
        LogPrint(1, kSource, __LINE__, "Branding Write: branding uninitialized");
        return 0;
    }
    // Only offset 0 erases. A later piece is programmed onto what the region holds, so it needs
    // bytes that are still erased, and pieces must not overlap.
    if (offset == 0) {
        if (erase() == 0) {
            LogPrint(1, kSource, __LINE__, "Branding Write: could not erase branding data");
            return 0;
        }
        // Set before any data, so that a power cut from here on is seen as a half-written region
        // at the next start.
        if (!programWord(sectorAddress, InProgressCookie)) {
            LogPrint(1, kSource, __LINE__, "Branding Write: could not write cookie");
            return 0;
        }
    }
    if (size != 0 && !programFlash(sectorAddress + 4 + offset, data, size)) {
        LogPrint(1, kSource, __LINE__, "Branding Write: could not write data");
        return 0;
    }
    return 1;
}

std::uint32_t finalize() {
    if (sectorAddress == 0 || !programWord(sectorAddress, CompleteCookie)) {
        LogPrint(1, kSource, __LINE__, "Branding Write: could not finalize write");
        return 0;
    }
    return 1;
}

std::uint32_t erase() {
    const MemCfgTableEntry* entry = tableEntry(kMctBrandingSector);
    if (entry == nullptr) {
        failure("Branding Erase: bad MCT", 365);
        return 0;
    }
    if (sectorAddress == 0) {
        return 0;
    }
    // The first sector holds the cookie and goes first, so a partly erased region no longer counts
    // as complete. The 64-bit address cannot wrap when the region ends at the top of the address
    // space.
    for (std::uint64_t address = sectorAddress; address < entry->lastAddress();) {
        auto at = static_cast<std::uint32_t>(address);
        if (FlashErase(at) != 0) {
            failure("Branding Erase: erase failed", 360);
            return 0;
        }
        std::uint32_t step = FlashSectorSize(at);
        if (step == 0) {
            failure("Branding Erase: erase failed", 360);
            return 0;
        }
        address += step;
    }
    return 1;
}

namespace {

// The data's format tag and vendor id, when the data counts and holds them.
bool brandingFields(std::uint32_t& tag, std::uint16_t& vendor) {
    auto* data = static_cast<const std::uint8_t*>(dataPointer());
    if (data == nullptr || maxDataSize() < 14) {
        return false;
    }
    std::uint32_t address = sectorAddress + 4;
    tag = readWord(address);
    vendor = readHalf(address + 12);
    return tag == FormatTag;
}

} // namespace

std::uint32_t getVendorId(std::uint16_t* vendor) {
    std::uint32_t tag = 0;
    std::uint16_t id = 0;
    if (vendor == nullptr || !brandingFields(tag, id)) {
        return 0;
    }
    *vendor = id;
    return 1;
}

std::uint32_t isCarrierBranded() {
    std::uint32_t tag = 0;
    std::uint16_t id = 0;
    if (!brandingFields(tag, id)) {
        return 0;
    }
    // Ids 1 to 99 answer 0, while id 0 and ids from 100 up answer 1.
    return id >= 1 && id <= 99 ? 0 : 1;
}

} // namespace tarnel::branding_sector
