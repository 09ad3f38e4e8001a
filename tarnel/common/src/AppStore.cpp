/*
 * Keeps one block of application data in flash across power loss by alternating between two
 * equally sized stores. Each store starts with a cookie, a counter and a checksum, followed by the
 * data. initAppStoreSystem must run first: it locates both stores, checks them and makes the one
 * with the newer counter active. A write fills the inactive store with the next counter and only
 * then switches over, so the previous data stays intact until the new store is complete. The
 * active index, store addresses and sizes are shared by all functions here.
 */
#include "AppStore.h"

#include "DeviceFlash.h"

#include "util/LogPrint.h"

#include <vector>

namespace tarnel::app_store {

using namespace device_os;

namespace {

const char* const kSource = "common/src/appstore";
// Lies outside the valid indexes 0 and 1, so it must be tested for before active is used to index
// stores.
constexpr std::uint8_t kNotReady = 255;

std::uint32_t stores[2] = {0, 0};
std::uint32_t storeSize = 0;
std::uint32_t sectorsPerStore = 0;
std::uint8_t active = kNotReady;

// The store sum over a header's cookie and counter, `length` bytes of data
// (null: zeros) and the erased rest of the data area.
std::uint32_t storeSum(std::uint32_t cookie, std::uint32_t counter, const std::uint8_t* data, std::uint32_t length) {
    // The sum adds 16-bit halves and wraps at 32 bits. For the data bytes 01 02 03 it adds 0x0201,
    // then 0xFF03 for the odd last byte paired with an erased one, and counts two halfwords.
    std::uint32_t sum = (cookie & 0xFFFF) + (cookie >> 16) + (counter & 0xFFFF) + (counter >> 16);
    std::uint64_t halfwords = length / 2;
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        sum += data == nullptr ? 0 : static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8));
    }
    if (length % 2 != 0) {
        sum += (data == nullptr ? 0 : data[length - 1]) + 0xFF00;
        ++halfwords;
    }
    // Erased flash reads as 0xFFFF, so the unused halfwords are added by multiplication. That
    // makes the sum taken before a short write equal to the one checksOut later takes over the
    // whole data area.
    std::uint64_t area = storeSize == 0 ? 0 : (storeSize - HeaderSize) / 2;
    if (area > halfwords) {
        sum += static_cast<std::uint32_t>((area - halfwords) * 0xFFFF);
    }
    LogPrint(0, kSource, __LINE__, "DEBUG::: Checksum calculated to be 0x%x", sum);
    return sum;
}

// Whether the store checks out with this cookie in place of its own.
bool checksOut(unsigned index, std::uint32_t cookie) {
    std::uint32_t at = stores[index];
    std::uint32_t counter = readWord(at + 4);
    std::uint32_t checksum = readWord(at + 8);
    // The stored checksum is the negated sum, so sum and checksum add up to zero modulo 2^32.
    return checksum == 0u - storeSum(cookie, counter, flashBytes(at + HeaderSize), storeSize - HeaderSize);
}

// This may program flash: a store whose cookie was cut short is completed here and then counts as
// valid.
bool isValid(unsigned index) {
    if (storeSize < HeaderSize) {
        return false;
    }
    std::uint32_t cookie = readWord(stores[index]);
    if (cookie == Cookie) {
        return checksOut(index, Cookie);
    }
    // The cookie's low half, programmed last, cut short: finish it when the
    // rest of the store is whole.
    std::uint16_t low = static_cast<std::uint16_t>(cookie);
    // Programming only clears bits, so a half cut short must still have all the bits of 0x076A
    // set: 0x0F6E passes, 0x0700 does not. A half still at 0xFFFF is refused.
    bool tornLow = (cookie >> 16) == (Cookie >> 16) && low != 0xFFFF && (low & 0x076A) == 0x076A;
    if (tornLow && checksOut(index, Cookie)) {
        std::uint16_t half = Cookie & 0xFFFF;
        return programFlash(stores[index], &half, 2) && readWord(stores[index]) == Cookie;
    }
    return false;
}

// The data must not lie in the target store, because the sectors are erased before it is
// programmed. The checksum is worked out before the erase.
void writeStore(unsigned index, std::uint32_t counter, const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t at = stores[index];
    std::uint8_t header[HeaderSize];
    std::uint32_t words[3] = {Cookie, counter, 0u - storeSum(Cookie, counter, data, length)};
    std::memcpy(header, words, sizeof header);
    std::uint32_t sectorSize = sectorsPerStore == 0 ? storeSize : storeSize / sectorsPerStore;
    for (std::uint32_t sector = 0; sector < sectorsPerStore; ++sector) {
        if (FlashErase(at + sector * sectorSize) != 0) {
            LogPrint(2, kSource, __LINE__, "Flash Erase Failed In writeToAppStoreSector");
            failure("Flash Failure, AppStore Sector", 360);
        }
    }
    if (length != 0 && !programFlash(at + HeaderSize, data, length)) {
        LogPrint(2, kSource, __LINE__, "Flash Write of Data Failed in writeToAppStoreSector");
        failure("Flash Failure, AppStore Sector", 361);
    }
    // Skips the first halfword, so after an interruption here the cookie is still incomplete and
    // isValid does not accept the store on it.
    if (!programFlash(at + 2, header + 2, HeaderSize - 2)) {
        LogPrint(2, kSource, __LINE__, "Flash Write of Header Failed in writeToAppStoreSector");
        failure("Flash Failure, AppStore Sector", 361);
    }
    // This last step is what makes the store valid, so it must follow the data and the rest of the
    // header.
    if (!programFlash(at, header, 2)) {
        LogPrint(2, kSource, __LINE__, "Flash Write of Cookie Failed in writeToAppStoreSector");
        failure("Flash Failure, AppStore Sector", 361);
    }
}

// Counters 1 and 0 set up the normal relation, in which the active store is exactly one ahead of
// the other.
void reset() {
    writeStore(0, 1, nullptr, 0);
    writeStore(1, 0, nullptr, 0);
    active = 0;
}

void badTable(const char* text) {
    LogPrint(2, kSource, __LINE__, "%s", text);
    failure("AppStore Init: Bad MCT", 365);
}

} // namespace

void initAppStoreSystem() {
    // Clearing both first means that each early return below leaves the module unready: getDataPtr
    // gives null, getMaxDataSize gives 0 and write refuses.
    active = kNotReady;
    storeSize = 0;
    const MemCfgTableEntry* first = tableEntry(kMctAppStore);
    const MemCfgTableEntry* second = first == nullptr ? nullptr : tableEntry(kMctAppStore, first);
    if (first == nullptr) {
        LogPrint(2, kSource, __LINE__, "No AppStore entry found in MCT");
        failure("AppStore Init: Bad MCT", 365);
        return;
    }
    LogPrint(0, kSource, __LINE__, "AppStore from MCT");
    stores[0] = first->firstAddress();
    std::uint32_t sectorSize = first->sectorSize();
    // The last address is inclusive. The 64-bit type keeps a region covering the full 32-bit range
    // from wrapping to 0.
    std::uint64_t regionSize = std::uint64_t{first->lastAddress()} - first->firstAddress() + 1;
    if (sectorSize == 0) {
        badTable("AppStore needs at least 2 sectors");
        return;
    }
    if (second == nullptr) {
        if (regionSize < 2ull * sectorSize) {
            badTable("AppStore needs at least 2 sectors");
            return;
        }
        // Half the region, rounded down to whole sectors, so that erasing one store never touches
        // the other. With five sectors of 0x1000, half is 0x2800 and each store gets 0x2000; the
        // fifth sector stays unused.
        storeSize = static_cast<std::uint32_t>(regionSize / 2 / sectorSize * sectorSize);
        sectorsPerStore = storeSize / sectorSize;
        stores[1] = stores[0] + storeSize;
    } else {
        storeSize = static_cast<std::uint32_t>(regionSize);
        sectorsPerStore = storeSize / sectorSize;
        if (std::uint64_t{second->lastAddress()} - second->firstAddress() + 1 != storeSize) {
            storeSize = 0;
            badTable("AppStore blocks must be the same size");
            return;
        }
        stores[1] = second->firstAddress();
    }
    for (unsigned i = 0; i < 2; ++i) {
        LogPrint(0, kSource, __LINE__, "Setting App Store %d to 0x%X, %d kb, %d sectors", i, stores[i],
                 storeSize / 1024, sectorsPerStore);
    }
    if (stores[0] == 0 || stores[1] == 0) {
        storeSize = 0;
        failure("AppStore Init: null address", 365);
        return;
    }
    if (stores[0] == stores[1]) {
        storeSize = 0;
        failure("AppStore Init: duplicate appstore", 365);
        return;
    }
    bool valid0 = isValid(0);
    bool valid1 = isValid(1);
    if (valid0 && valid1) {
        LogPrint(0, kSource, __LINE__, "Both Valid Stores");
        std::uint32_t counter0 = readWord(stores[0] + 4);
        std::uint32_t counter1 = readWord(stores[1] + 4);
        // Unsigned wrap-around keeps this right at overflow: counter 0 follows 0xFFFFFFFF.
        if (counter0 == counter1 + 1) {
            active = 0;
        } else if (counter1 == counter0 + 1) {
            active = 1;
        } else if (counter0 != counter1) {
            // Not adjacent, but both whole: keep the newer one.
            LogPrint(1, kSource, __LINE__, "CRC Valid but counter not!");
            // The signed difference orders the counters across a wrap as well: 1 against
            // 0xFFFFFFFE gives 3, so store 0 is newer.
            active = static_cast<std::int32_t>(counter0 - counter1) > 0 ? 0 : 1;
        } else {
            LogPrint(2, kSource, __LINE__, "CRC Valid but counter not!");
            // Equal counters give no way to tell which store is newer, so both are erased and
            // start again empty.
            reset();
        }
    } else if (valid0) {
        LogPrint(1, kSource, __LINE__, "Store 1 corrupted!");
        active = 0;
    } else if (valid1) {
        LogPrint(1, kSource, __LINE__, "Store 0 corrupted!");
        active = 1;
    } else {
        // Never-written stores are a new device's normal state, not a fault.
        bool blank = readWord(stores[0]) == 0xFFFFFFFF && readWord(stores[1]) == 0xFFFFFFFF &&
                     readWord(stores[0] + 4) == 0xFFFFFFFF && readWord(stores[1] + 4) == 0xFFFFFFFF;
        LogPrint(blank ? 1 : 2, kSource, __LINE__, "Both stores corrupted!");
        reset();
    }
    LogPrint(0, kSource, __LINE__, "AppStore Sector %d set to active", active);
}

// The pointer refers to the store active at the time of the call. One write later it shows the old
// data, and the write after that erases the store beneath it.
void* getDataPtr() {
    if (active == kNotReady) {
        return nullptr;
    }
    return flashBytes(stores[active] + HeaderSize);
}

std::uint32_t getMaxDataSize() {
    // The comparison keeps the unsigned subtraction from wrapping to a huge size while storeSize
    // is 0.
    return storeSize < HeaderSize ? 0 : storeSize - HeaderSize;
}

std::uint8_t activeStore() {
    return active;
}

// Returns the flash address of the new data, or 0 when the write is refused. Both refusals come
// before anything is erased.
std::uint32_t write(const void* data, std::uint32_t length) {
    if (active == kNotReady) {
        LogPrint(2, kSource, __LINE__, "Call to store write before ready!");
        return 0;
    }
    unsigned target = active ^ 1u;
    LogPrint(0, kSource, __LINE__, "Write Store is %d", target);
    if (length > getMaxDataSize()) {
        LogPrint(2, kSource, __LINE__, "len is larger than data store!");
        return 0;
    }
    std::uint32_t activeCounter = readWord(stores[active] + 4);
    std::uint32_t targetCounter = readWord(stores[target] + 4);
    // A mismatch is only logged, since the new counter is derived from the active store alone.
    if (activeCounter != targetCounter + 1) {
        LogPrint(2, kSource, __LINE__, "Counters Not Valid!");
    }
    LogPrint(0, kSource, __LINE__, "Valid ctr: which %d write %d", activeCounter, targetCounter);
    // The caller's data may lie in the store about to be erased: copy it.
    std::vector<std::uint8_t> copy;
    if (data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        copy.assign(bytes, bytes + length);
    }
    writeStore(target, activeCounter + 1, data == nullptr ? nullptr : copy.data(), length);
    // Switches only after writeStore has returned, so until then readers get the previous store.
    // If the active counter was 7, the new store carries 8 and wins at the next start.
    active = static_cast<std::uint8_t>(target);
    LogPrint(0, kSource, __LINE__, "New Store is %d", active);
    return stores[active] + HeaderSize;
}

} // namespace tarnel::app_store
