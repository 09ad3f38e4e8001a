/*
 * Reads an OS image file whole, checks its tags, addresses and versions, and presents the result
 * as a module with a name, a version and a few numeric properties. ArmImage::load does the
 * checking and fills record_; the accessors decode their words from record_ at every call, so
 * their values count once load has returned Ok. The ARMModule constructor runs the load, files the
 * name under the hardware id in a process-wide map guarded by a mutex, then picks the version to
 * report. It sets valid_ last, and property and refreshName depend on that flag.
 */
#include "modcatalog/Libraries/LoaderLib/ARMModule.h"

#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/LittleEndian.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/RegularFile.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace modcatalog {

using tarnel::platform::ByteReader;

namespace {

constexpr const char* kSource = "LoaderLib/ARMModule";
constexpr const char* kTag = "ARMProgrammer";

constexpr std::uint32_t kImageTagA = 0xD7A82D1F;
constexpr std::uint32_t kImageTagB = 0xD7EE2D1F;
constexpr std::uint32_t kTrailerTag = 0xD7C82D1F;
constexpr std::uint32_t kHeaderMagic = 0xC3D0E193;


struct RejectRow {
    std::uint32_t hardwareId;
    const char* packageVersion;
    const char* legacyVersion;
};

constexpr RejectRow kRejectTable[] = {
    {0x80000103, "3.6.0.50", "1.4.53.0"}, {0x80000503, "3.6.0.50", "1.4.53.0"}, {0x80000403, "3.6.0.50", "1.4.53.0"},
    {0x80000103, "3.6.0.51", "1.4.54.0"}, {0x80000503, "3.6.0.51", "1.4.54.0"}, {0x80000403, "3.6.0.51", "1.4.54.0"},
    {0x80000103, "3.6.0.54", "1.4.55.0"}, {0x80000503, "3.6.0.54", "1.4.55.0"}, {0x80000403, "3.6.0.54", "1.4.55.0"},
};

std::mutex& namesLock() {
    static std::mutex m;
    return m;
}
// The reference outlives any lock, so callers take namesLock() before the call and hold it while
// they use the map.
std::map<std::uint32_t, std::string>& osNames() {
    static std::map<std::uint32_t, std::string> names;
    return names;
}

} // namespace

std::optional<std::string> osModuleNameForHardwareId(std::uint32_t hardwareId) {
    std::lock_guard guard(namesLock());
    auto it = osNames().find(hardwareId);
    if (it == osNames().end())
        return std::nullopt;
    return it->second;
}

std::uint32_t ArmImage::recordWord(std::size_t offset) const {
    return ByteReader(record_.data(), record_.size()).u32At(offset).value_or(0);
}
std::uint16_t ArmImage::recordHalf(std::size_t offset) const {
    return ByteReader(record_.data(), record_.size()).u16At(offset).value_or(0);
}

Status ArmImage::load(const std::string& path) {
    if (path.empty())
        return Status::NoMemory;
    RegularFile file;
    if (!file.open(toHostPath(path)))
        return Status::CannotOpen;
    const std::uint64_t size = file.size();
    if (size % 4 != 0 || size < 1024 || size > 0xFFFFFFFFull)
        return Status::NotImage;
    try {
        image_.assign(std::size_t(size), 0xFF);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
    if (!file.readAt(0, image_.data(), image_.size()))
        return Status::ReadFailed;
    const ByteReader image(image_.data(), image_.size());
    // The word at file offset `at`; 0 outside the file (every caller checks
    // its offsets first, the reader makes sure).
    auto word = [&](std::uint64_t at) { return at < size ? image.u32At(std::size_t(at)).value_or(0) : 0u; };
    // A device address as a file offset, with `need` bytes inside the file.
    auto offsetOf = [&](std::uint32_t address, std::uint64_t need, std::uint64_t& out) {
        std::uint32_t load = word(36);
        if (address < load)
            return false;
        // With a load address of 0x1000 in a 1024-byte file, address 0x13FC becomes offset 1020: a
        // need of 4 fits, a need of 8 does not. Testing out <= size first keeps size - out from
        // wrapping.
        out = std::uint64_t(address) - load;
        return out <= size && need <= size - out;
    };
    // Copies the block at file offset `at`, whose length word stands at
    // `at + 4`, into `dest`: at most `room` bytes, and only when all of them
    // lie inside the file.
    auto copyBlock = [&](std::uint64_t at, std::size_t room, std::uint8_t* dest) {
        std::uint64_t length = std::min<std::uint64_t>(word(at + 4), room);
        auto block = image.bytesAt(std::size_t(at), std::size_t(length));
        if (!block)
            return false;
        std::memcpy(dest, block->data(), block->size());
        return true;
    };

    std::uint32_t tag = word(32);
    if (tag != kImageTagA && tag != kImageTagB)
        return Status::NotImage;
    std::uint64_t header = 0;
    if (!offsetOf(word(40), 8, header))
        return Status::NotImage;
    std::uint32_t version = word(header & ~3ull);
    // Headers from 0x20000 to 0x30000 are recognised by the text at offset 60, newer ones by the
    // magic word at 156.
    if (version < 0x30001) {
        auto mark = image.bytesAt(std::size_t(header + 60), 4);
        if (version <= 0x1FFFF || !mark || std::memcmp(mark->data(), "Kov ", 4) != 0)
            return Status::NotImage;
    } else {
        if (header + 160 > size || word(header + 156) != kHeaderMagic)
            return Status::NotImage;
    }
    // Bytes past a short header block must read as 0: with a length word of 200, the words from
    // offset 200 on stay zero.
    record_.fill(0);
    if (!copyBlock(header, kRecordSize, record_.data()))
        return Status::NotImage;

    // Words 8 and 12 hold device addresses of the real start and end values. They are replaced in
    // record_ by what they point to, so startAddress() and endAddress() are meaningful from here
    // on; the range and size checks below depend on it.
    for (std::size_t field : {std::size_t(8), std::size_t(12)}) {
        std::uint64_t at = 0;
        if (!offsetOf(recordWord(field), 4, at))
            return Status::BadAddress;
        std::uint32_t value = word(at);
        if (value == 0)
            return Status::BadAddress;
        le::put32(record_.data() + field, value);
    }
    if (headerVersion() > 0x3FFFF)
        return Status::BadVersion;
    if ((legacyVersion() >> 24) > 2)
        return Status::BadLegacyVersion;

    std::uint32_t start = startAddress(), end = endAddress();
    std::uint32_t extension = recordWord(168);
    // The block is optional: an address not between start and end, or an older header, leaves its
    // area zeroed without an error. Once the address lies in range, a mismatch fails the load.
    if (headerVersion() > 0x30002 && extension > start && extension < end) {
        std::uint64_t at = 0;
        if (!offsetOf(extension, 16, at))
            return Status::BadAddress;
        if (word(at) > 0x1FFFF)
            return Status::BadVersion;
        if (word(at + 12) != hardwareId())
            return Status::BadAddress;
        if (!copyBlock(at, kExtensionSize, record_.data() + kRecordSize))
            return Status::BadAddress;
    }
    // Start 0x10000000 and end 0x10400000 demand a file of exactly 0x400000 bytes, with the
    // trailer tag 8 bytes before its end.
    if (size != std::uint64_t(std::uint32_t(end - start)) || word(size - 8) != kTrailerTag)
        return Status::NotImage;
    return Status::Ok;
}

std::optional<std::string> ArmImage::packageVersion() const {
    if (headerVersion() < 0x30006)
        return std::nullopt;
    // An offset into the record itself, not a device address; it may land in the extension area,
    // and 0 is taken as no text.
    std::uint32_t offset = recordWord(176);
    if (offset == 0 || offset >= record_.size())
        return std::nullopt;
    const void* nul = std::memchr(record_.data() + offset, 0, record_.size() - offset);
    if (!nul)
        return std::nullopt; // unterminated inside the record: not trusted
    return std::string(reinterpret_cast<const char*>(record_.data() + offset));
}

ARMModule::ARMModule(const std::string& path) {
    status_ = image_.load(path);
    if (status_ != Status::Ok)
        return;
    std::string name;
    splitPath(path, nullptr, &name);
    name_ = name;
    path_ = path;
    {
        // The inner scope releases the lock before the version work and the logging. A later image
        // with the same hardware id replaces the name.
        std::lock_guard guard(namesLock());
        osNames()[image_.hardwareId()] = name;
    }
    std::uint32_t legacyWord = image_.legacyVersion();
    // Set first, so a missing, empty or rejected package text leaves the legacy version standing.
    setVersionFromWord(version_, legacyWord, 2);
    auto package = image_.packageVersion();
    bool usePackage = false;
    if (package && !package->empty()) {
        ModuleVersion parsed, legacy;
        parsed.assign(*package);
        setVersionFromWord(legacy, legacyWord, 4);
        bool rejected = false;
        for (const auto& row : kRejectTable) {
            ModuleVersion rowPackage, rowLegacy;
            rowPackage.assign(row.packageVersion);
            rowLegacy.assign(row.legacyVersion);
            if (row.hardwareId == image_.hardwareId() && compareVersions(rowPackage, parsed) == 0 &&
                compareVersions(rowLegacy, legacy) == 0) {
                rejected = true;
                break;
            }
        }
        if (rejected) {
            MCLOG(kSource, kTag, kLogDetail, "ARM OS Version: PackageVersion string %s found in reject table",
                  package->c_str());
        } else {
            MCLOG(kSource, kTag, kLogDetail, "ARM OS Version: Using PackageVersion string: %s", package->c_str());
            version_ = parsed;
            usePackage = true;
        }
    }
    if (!usePackage)
        MCLOG(kSource, kTag, kLogDetail, "ARM OS Version: Using legacy version number");
    MCLOG(kSource, kTag, kLogDetail, "ARM OS Version: %s [%d]", version_.text().c_str(), version_.significantCount());
    valid_ = true;
}

std::uint32_t ARMModule::property(int which) const {
    if (!valid_)
        return 0;
    switch (which) {
    case 1: return image_.hardwareId();
    // The load has matched end - start to the file size, so this is the last offset in the image:
    // 0x3FFFFF for a file of 0x400000 bytes.
    case 3: return image_.endAddress() - image_.startAddress() - 1;
    case 4: return (image_.hardwareId() & 0x80000000u) ? image_.recordHalf(154) : 0;
    default: return 0;
    }
}

void ARMModule::refreshName() {
    if (!valid_)
        return;
    if (auto n = osModuleNameForHardwareId(image_.hardwareId()))
        name_ = *n;
}

} // namespace modcatalog
