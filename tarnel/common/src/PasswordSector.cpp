/*
 * Keeps the password hash, two failure counts, a challenge counter, a parts list and a backup area
 * in one flash sector that starts with a magic word. initialise() has to find the sector first;
 * until then its address is 0 and the password calls refuse. Counting a failure only clears bits
 * and is programmed straight into the flash. Larger changes go through prepare(), which builds the
 * next contents in a RAM image, and writeBack(), which erases the sector and programs the image.
 * The address, the region size and the image are shared by all these steps.
 */
#include "PasswordSector.h"

#include "DeviceFlash.h"

#include "util/LogPrint.h"

#include <algorithm>
#include <cstring>

namespace tarnel::password_sector {

using namespace device_os;

namespace {

const char* const kSource = "common/src/password";

constexpr std::uint32_t kFailureWord = 36;
constexpr std::uint32_t kHisFlag = 40;
// A count word, with the entries following it from offset 48.
constexpr std::uint32_t kPartsList = 44;
constexpr std::uint32_t kReserved = 304;
constexpr std::uint32_t kAuthWord = 312;
constexpr std::uint32_t kChallenge = 316;
constexpr std::uint32_t kSizeWord = 320;
constexpr std::uint32_t kVersion = 324;
constexpr std::uint32_t kLoadState = 328;
constexpr std::uint32_t kBackupOffset = 332;
constexpr std::uint32_t kBackupLength = 336;
// The backup's 512 bytes end at 852, which is also where writeBack() stops programming.
constexpr std::uint32_t kBackup = 340;
constexpr std::uint32_t kImageSize = 4096;
// 27 bits, so that getAuthChallenge() can multiply the counter by 32 within 32 bits.
constexpr std::uint32_t kSeedMask = 0x7FFFFFF;

std::uint32_t sectorAddress = 0;
std::uint32_t regionSize = 0;
// Filled by prepare(), then edited by the caller, then programmed by writeBack(). The next
// prepare() overwrites it, so edits must come between the two.
std::uint8_t image[kImageSize];
void (*filesystemWiped)() = nullptr;

// A macro, so that the line reported is that of the failing step.
#define FATAL(text) fatal(kSource, __LINE__, text)

bool valid() {
    return sectorAddress != 0 && readWord(sectorAddress) == Magic;
}

// A valid sector, or the fatal report that there is none.
bool requireSector(int line) {
    if (!valid()) {
        fatal(kSource, line, "Password Sector PTR Uninitialised");
        return false;
    }
    return true;
}

std::uint32_t field(std::uint32_t offset) {
    return readWord(sectorAddress + offset);
}

void put(std::uint32_t offset, std::uint32_t value) {
    std::memcpy(image + offset, &value, 4);
}

std::uint32_t get(std::uint32_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, image + offset, 4);
    return value;
}

// The size to copy: the stored size of a valid sector (at most 4096 and
// at most the region), else 852.
std::uint32_t sizeInUse() {
    if (valid() && field(kVersion) != 0xFFFFFFFF) {
        std::uint32_t size = field(kSizeWord);
        if (size != 0xFFFFFFFF && size != 0) {
            // prepare() copies this many bytes from the region into the image, so neither may be
            // overrun: a stored 8192 in a region of 8192 gives 4096.
            return std::min({size, kImageSize, regionSize});
        }
    }
    return SectorSize;
}

// Builds the sector's next contents, keeping the hash of a valid sector. Whatever the reason for
// the rewrite, both failure words return to all ones, the challenge counter moves on and the
// backup area is emptied.
void prepare() {
    std::uint32_t size = sizeInUse();
    if (valid()) {
        std::memcpy(image, flashBytes(sectorAddress), size);
        std::uint32_t version = get(kVersion);
        // An older or erased version is raised to the layout of version 3; the hash, the word at
        // 40 and the parts list stay as copied.
        if (version < 3 || version == 0xFFFFFFFF) {
            put(kSizeWord, size);
            put(kVersion, 3);
            put(kBackupOffset, kBackup);
            put(kBackupLength, 512);
            put(kReserved, 0xFFFFFFFF);
            put(kReserved + 4, 0xFFFFFFFF);
            put(kLoadState, 0xFFFFFFFF);
        }
    } else {
        std::memset(image + 4, 0xFF, 32);
        put(kHisFlag, 0xFFFFFFFF);
        put(kSizeWord, size);
        put(kVersion, 3);
        put(kBackupOffset, kBackup);
        put(kBackupLength, 512);
    }
    put(0, Magic);
    put(kFailureWord, 0xFFFFFFFF);
    put(kAuthWord, 0xFFFFFFFF);
    // Taken from the flash even when the magic is not valid, so a reset does not restart the
    // count. An erased counter stays erased, which lets setAuthenticationSeed() still fill it. The
    // value after 0x7FFFFFE is 0.
    std::uint32_t counter = sectorAddress != 0 ? field(kChallenge) : 0xFFFFFFFF;
    if (counter != 0xFFFFFFFF) {
        counter = counter + 1 == 0x7FFFFFF ? 0 : counter + 1;
    }
    put(kChallenge, counter);
    if (get(kBackupOffset) == 0xFFFFFFFF) {
        put(kBackupOffset, kBackup);
    }
    if (get(kBackupLength) == 0xFFFFFFFF) {
        put(kBackupLength, 512);
    }
    std::memset(image + kBackup, 0xFF, 512);
    put(kLoadState, 0xFFFFFFFF);
}

// checkMagic is false for reset(), which has to work on a sector that has no magic yet.
std::uint32_t writeBack(bool checkMagic) {
    if (sectorAddress == 0) {
        FATAL("Password Sector PTR Uninitialised");
        return 0;
    }
    if (checkMagic && !valid()) {
        FATAL("Password Sector MagicKey Uninitialised");
        return 0;
    }
    if (FlashErase(sectorAddress) != 0) {
        FATAL("Flash Erase Failed");
        return 0;
    }
    // The first two bytes, the magic's low half, stay erased until all the rest is written. A
    // rewrite cut short before then leaves a sector that valid() refuses.
    if (!programFlash(sectorAddress + 2, image + 2, SectorSize - 2)) {
        FATAL("Flash Write Failed");
        return 0;
    }
    if (!programFlash(sectorAddress, image, 2)) {
        FATAL("Flash Write of cookie Failed");
        return 0;
    }
    return 1;
}

std::uint32_t reset() {
    prepare();
    // prepare() has kept the hash of a valid sector, so it is blanked here. All 0xFF stands for no
    // password and is what a null hash is compared as.
    std::memset(image + 4, 0xFF, 32);
    if (writeBack(false) == 0) {
        return 0;
    }
    LogPrint(0, kSource, __LINE__, "Password reset");
    return 1;
}

std::uint32_t zeroRun(std::uint32_t word) {
    std::uint32_t count = 0;
    // The limit is tested first, because shifting a 32-bit value by 32 is undefined. A word of 0
    // gives 32.
    while (count < 32 && (word & (1u << count)) == 0) {
        ++count;
    }
    return count;
}

std::uint32_t oneRun(std::uint32_t word) {
    return zeroRun(~word);
}

void countWrongEntry() {
    if (!requireSector(__LINE__)) {
        return;
    }
    std::uint32_t word = field(kFailureWord);
    // Clears the lowest set bit, which flash can take without an erase: 0xFFFFFFFC becomes
    // 0xFFFFFFF8, and zeroRun() goes from 2 to 3. A word of 0 stays 0, so the count ends at 32.
    word &= word ^ (0u - word);
    if (!programWord(sectorAddress + kFailureWord, word)) {
        LogPrint(2, kSource, __LINE__, "Flash Write Failed in incrementFailureCount");
        failure("Flash Failure, Password", 361);
    }
    LogPrint(0, kSource, __LINE__, "Password count incremented");
}

// Compares the hash with the stored one without stopping early.
bool sameHash(const std::uint8_t* hash) {
    const std::uint8_t* stored = flashBytes(sectorAddress + 4);
    std::uint8_t difference = 0;
    for (std::uint32_t i = 0; i < HashSize; ++i) {
        difference |= static_cast<std::uint8_t>(hash[i] ^ stored[i]);
    }
    return difference == 0;
}

std::uint32_t verify(const void* hash, bool isVerify) {
    if (sectorAddress == 0) {
        FATAL("Password Sector PTR Uninitialised");
        return 0;
    }
    if (!valid()) {
        LogPrint(1, kSource, __LINE__, "Password sector Uninitialized");
        reset();
        LogPrint(0, kSource, __LINE__, "Password Initialization Completed");
    }
    std::uint8_t given[HashSize];
    if (hash == nullptr) {
        LogPrint(0, kSource, __LINE__, "Comparing null password");
        std::memset(given, 0xFF, HashSize);
    } else {
        std::memcpy(given, hash, HashSize);
    }
    if (!sameHash(given)) {
        LogPrint(0, kSource, __LINE__, "Password hashes differ");
        // A null hash from verifyPassword() asks whether no password is set, and a mismatch is not
        // counted. From setPassword() it is a wrong old password and is counted.
        if (hash != nullptr || !isVerify) {
            countWrongEntry();
        }
        return 0;
    }
    LogPrint(0, kSource, __LINE__, "Password matches!");
    // Only an erase turns cleared bits back into ones, so the sector is rewritten just when there
    // are failures to forget or a backup to drop.
    if (getPasswordFailureCount() != 0 || getAuthFailuresLeft() < 32 || backupMCTExists() != 0) {
        prepare();
        if (writeBack(true) == 0) {
            return 0;
        }
    }
    // This is only logged; the match still stands.
    if (zeroRun(field(kFailureWord)) != 0) {
        LogPrint(2, kSource, __LINE__, "Password Failure Count Corruption!");
    }
    return 1;
}

} // namespace

void initialise() {
    sectorAddress = 0;
    const MemCfgTableEntry* entry = tableEntry(kMctPasswordSector);
    if (entry == nullptr) {
        LogPrint(1, kSource, __LINE__, "Bad MCT: no password sector!");
        return;
    }
    LogPrint(0, kSource, __LINE__, "Setting Password Sector to 0x%x", entry->firstAddress());
    regionSize = FlashSizeSpecific(entry->firstAddress());
    if (regionSize < SectorSize) {
        LogPrint(1, kSource, __LINE__, "Bad MCT: no password sector!");
        return;
    }
    // Set only once the size has been checked, so a region that is too small leaves the address at
    // 0 and the sector unused.
    sectorAddress = entry->firstAddress();
    std::uint32_t magic = readWord(sectorAddress);
    std::uint16_t low = static_cast<std::uint16_t>(magic);
    // Programming only clears bits, so a half that was cut short can be completed without an
    // erase. The test takes a low half that is neither erased nor complete and still has every bit
    // of 0x91C2 set.
    if ((magic >> 16) == (Magic >> 16) && low != 0xFFFF && low != (Magic & 0xFFFF) && (low & 0x91C2) == 0x91C2) {
        // The rewrite's last write, the magic's low half, was cut short:
        // the rest is written, so finish it.
        std::uint16_t half = Magic & 0xFFFF;
        programFlash(sectorAddress, &half, 2);
    }
    if (!valid()) {
        LogPrint(0, kSource, __LINE__, "Initialising Password Sector");
        reset();
    }
    if (field(kVersion) != 0xFFFFFFFF) {
        LogPrint(0, kSource, __LINE__, "Password Sector Version: 0x%08X, Size: %d", field(kVersion), field(kSizeWord));
    } else {
        LogPrint(0, kSource, __LINE__, "Password Sector Version: 0x00000000, Size: %d", SectorSize);
    }
}

std::uint32_t verifyPassword(const void* hash) {
    return verify(hash, true);
}

std::uint32_t setPassword(const void* oldHash, const void* newHash) {
    // verify() may rewrite the sector itself, so a change that follows wrong attempts moves the
    // challenge counter on by two.
    if (verify(oldHash, false) == 0) {
        LogPrint(0, kSource, __LINE__, "Verify Failure");
        return 0;
    }
    // The new hash is copied before the sector is rewritten.
    std::uint8_t hash[HashSize];
    if (newHash != nullptr) {
        std::memcpy(hash, newHash, HashSize);
    }
    // Has to run before the new hash goes into the image, since it copies the old one there.
    prepare();
    if (newHash != nullptr) {
        std::memcpy(image + 4, hash, HashSize);
    } else {
        std::memset(image + 4, 0xFF, 32);
    }
    if (writeBack(true) == 0) {
        return 0;
    }
    LogPrint(0, kSource, __LINE__, "Password set");
    return 1;
}

std::uint32_t resetPassword() {
    return reset();
}

std::uint32_t getPasswordFailureCount() {
    if (!requireSector(__LINE__)) {
        return 0;
    }
    std::uint32_t count = zeroRun(field(kFailureWord));
    LogPrint(0, kSource, __LINE__, "Password Failure Count at %d", count);
    return count;
}

void incrementPasswordFailureCount() {
    countWrongEntry();
}

void incrementAuthFailureCount() {
    if (!requireSector(__LINE__)) {
        return;
    }
    // The shift clears the highest one bit, so no erase is needed: 0xFFFFFFFF becomes 0x7FFFFFFF,
    // and oneRun() then gives 31.
    if (!programWord(sectorAddress + kAuthWord, field(kAuthWord) >> 1)) {
        LogPrint(2, kSource, __LINE__, "Flash Write Failed in IncrementAuthFailureCount");
        failure("Flash Failure, Password", 361);
    }
}

std::uint32_t getAuthFailuresLeft() {
    if (!requireSector(__LINE__)) {
        return 0;
    }
    return oneRun(field(kAuthWord));
}

std::uint32_t getAuthChallenge() {
    if (!requireSector(__LINE__)) {
        return 0;
    }
    // Counter 5 with 32 failures left gives 192, and 191 after one failure. An erased counter with
    // 32 left wraps round to 0.
    std::uint32_t value = field(kChallenge) * 32 + getAuthFailuresLeft();
    LogPrint(0, kSource, __LINE__, "Authorization challange counter return value: %d", value);
    return value;
}

void setAuthenticationSeed(std::uint32_t seed) {
    if (!requireSector(__LINE__)) {
        return;
    }
    // Only an erased word can take any seed without an erase. Once it is set, the counter changes
    // only through prepare().
    if (field(kChallenge) != 0xFFFFFFFF) {
        LogPrint(0, kSource, __LINE__, "Authentication seed does not need to be reset.");
        return;
    }
    seed &= kSeedMask;
    LogPrint(0, kSource, __LINE__, "Authentication seed is uninitialized, resetting to %X", seed);
    if (!programWord(sectorAddress + kChallenge, seed)) {
        LogPrint(2, kSource, __LINE__, "Flash Write Failed in KovSetAuthenticationSeed");
        failure("Flash Failure, Password", 361);
    }
}

std::uint32_t getPasswordHash(void* buffer) {
    // The magic is not checked here. The buffer must have room for HashSize bytes.
    if (sectorAddress == 0 || buffer == nullptr) {
        return 0;
    }
    std::memcpy(buffer, flashBytes(sectorAddress + 4), HashSize);
    return 1;
}

std::uint32_t backupMCTExists() {
    if (!valid()) {
        return 0;
    }
    std::uint32_t version = field(kVersion);
    if (version == 0 || version == 1) {
        return 0;
    }
    std::uint32_t offset = field(kBackupOffset);
    std::uint32_t length = field(kBackupLength);
    // Added in 64 bits, since in 32 bits an offset of 0xFFFFFFFD would wrap to 1 and pass the
    // test.
    if (offset == 0xFFFFFFFF || length == 0xFFFFFFFF || std::uint64_t{offset} + 4 > regionSize) {
        return 0;
    }
    return field(offset) != 0xFFFFFFFF ? 1 : 0;
}

std::uint32_t clearBackupMCTifPossible() {
    if (!valid()) {
        LogPrint(0, kSource, __LINE__, "Password Sector PTR Uninitialised");
        return 0;
    }
    if (backupMCTExists() == 0) {
        LogPrint(0, kSource, __LINE__, "Backup MCT does not exist");
        return 0;
    }
    const std::uint8_t* area = flashBytes(sectorAddress + 4);
    // reset() clears the password as well, so a single hash byte other than 0xFF keeps the backup
    // in place.
    if (std::any_of(area, area + 32, [](std::uint8_t byte) { return byte != 0xFF; })) {
        return 0;
    }
    LogPrint(0, kSource, __LINE__, "Deleting backup MCT");
    return reset();
}

std::uint32_t partsCount() {
    if (!valid()) {
        return 0;
    }
    std::uint32_t count = field(kPartsList);
    // An erased count means no list. The upper limit keeps partEntry() inside the list when the
    // stored count is larger.
    return count == 0xFFFFFFFF ? 0 : std::min(count, PartsListSize);
}

bool partEntry(std::uint32_t index, char (&text)[PartEntrySize + 1]) {
    if (index >= partsCount()) {
        return false;
    }
    std::memcpy(text, flashBytes(sectorAddress + kPartsList + 4 + index * PartEntrySize), PartEntrySize);
    // An entry may fill all its bytes without a final zero, hence the extra byte in text.
    text[PartEntrySize] = '\0';
    return true;
}

// Erases every filesystem region in the table, and only then resets the password, so power lost
// during the erasing leaves the password set. The failure report comes last, after the LED call
// that ends the wipe.
void wipeFileSystem() {
    KovSetLed(0, 1);
    for (const MemCfgTableEntry* entry = tableEntry(kMctFilesystem); entry != nullptr;
         entry = tableEntry(kMctFilesystem, entry)) {
        std::uint32_t sectorSize = entry->sectorSize();
        if (sectorSize == 0) {
            continue;
        }
        // lastAddress() is part of the region: 0x10000 to 0x2FFFF with sectors of 0x10000 gives 2.
        std::uint32_t count = (entry->lastAddress() - entry->firstAddress() + 1) / sectorSize;
        LogPrint(0, kSource, __LINE__, "Wiping filesystem.  %d sectors starting at %X", count, entry->firstAddress());
        for (std::uint32_t i = 0; i < count; ++i) {
            FlashErase(entry->firstAddress() + i * sectorSize);
        }
    }
    if (filesystemWiped != nullptr) {
        filesystemWiped();
    }
    reset();
    KovSetLed(0, 0);
    failure("Exceeded Password Attempts", 307);
}

void setFilesystemWipedHook(void (*hook)()) {
    filesystemWiped = hook;
}

} // namespace tarnel::password_sector
