/*
 * Carves five flash regions from the device arena at construction, fills in one configuration
 * table entry for each, and then serves calls that name flash by 32-bit address alone. A
 * process-wide table maps an address to its live region, and writes, erases and blank checks
 * consult it before they touch memory. Writes go through a mask one halfword at a time, so they
 * can only clear bits, and erases refill a whole sector. Destroyed regions move to a spare list in
 * the same table, where later constructions look before carving new memory.
 */
#include "RamFlash.h"

#include "kernel/Watchdog.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "platform/DeviceArena.h"
#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::RamFlash);

namespace tarnel {

namespace {

const char* const kSource = "src/storage/RamFlash";

// The process-wide region table: the live regions, and the memory of
// released ones waiting to be reused.
struct RegionTable {
    // A released region's address and shape. The arena memory behind it stays allocated, and the
    // entry leaves the list when a new region takes it over.
    struct Spare {
        std::uint32_t first;
        std::uint32_t size;
        std::uint32_t sectorSize;
    };
    // Guards both lists. It is not recursive, so code that holds it must not call
    // FlashRange::find.
    std::mutex mutex;
    // Not owned: each region enters itself in its constructor and removes itself in its
    // destructor.
    std::vector<FlashRange*> live;
    std::vector<Spare> spare;
};

// Built on first use, so it is ready for the first region however static initialisation is
// ordered.
RegionTable& regionTable() {
    static RegionTable table;
    return table;
}

platform::DeviceArena& arena() {
    return platform::DeviceArena::global();
}

bool isPowerOfTwo(std::int64_t value) {
    return value > 0 && std::has_single_bit(static_cast<std::uint64_t>(value));
}

int intOption(Option& option) {
    return optionCast<int>(option).getValue();
}

} // namespace

// --- FlashRange ---

FlashRange::FlashRange(std::uint32_t size, std::uint32_t sectorSize, std::uint32_t alignment)
    : size_(size), sectorSize_(sectorSize) {
    // At least the sector size and at least 4, rounded up to a power of two: an alignment of 2048
    // with 512-byte sectors gives 2048, and an alignment of 0 with the same sectors gives 512.
    alignment = std::bit_ceil(std::max({alignment, sectorSize, 4u}));
    RegionTable& table = regionTable();
    std::lock_guard lock(table.mutex);
    // The most recently released region of this shape, so that a remade
    // flash gets back the addresses of its predecessor.
    auto reuse = std::find_if(table.spare.rbegin(), table.spare.rend(), [&](const RegionTable::Spare& spare) {
        return spare.size == size && spare.sectorSize == sectorSize && spare.first % alignment == 0;
    });
    if (reuse != table.spare.rend()) {
        first_ = reuse->first;
        // Stepping the reverse iterator once before base() yields the forward iterator to the very
        // element that was found; a bare base() would name the one after it.
        table.spare.erase(std::next(reuse).base());
    } else {
        // A region of size 0 still gets an address of its own (one sector
        // that no lookup finds), so that its table entry is well formed.
        std::size_t carve = std::max<std::size_t>(size, sectorSize);
        first_ = arena().toDevice(arena().allocate(carve, alignment));
    }
    // Reused memory still holds its previous owner's data, so the fill is needed for spare regions
    // as much as for new ones.
    if (size != 0) {
        std::memset(arena().toPointer(first_), 0xFF, size);
    }
    // Entered last and still under the lock, so a lookup never finds a region that has no address
    // yet or is only partly filled.
    table.live.push_back(this);
}

FlashRange::~FlashRange() {
    RegionTable& table = regionTable();
    std::lock_guard lock(table.mutex);
    table.live.erase(std::remove(table.live.begin(), table.live.end(), this), table.live.end());
    table.spare.push_back({first_, size_, sectorSize_});
}

// Searches the regions of the whole process, not those of one RamFlash. The lock is released on
// return, so the pointer is good only while the region's owner keeps it alive. An empty region
// contains no address and is never returned.
FlashRange* FlashRange::find(std::uint32_t address) {
    RegionTable& table = regionTable();
    std::lock_guard lock(table.mutex);
    for (FlashRange* range : table.live) {
        if (range->contains(address)) {
            return range;
        }
    }
    return nullptr;
}

// --- RamFlash: construction ---

RamFlash::Built RamFlash::buildRange(OptionSet& set, std::int64_t reserved, bool hasVirtualSectors) {
    const std::string name = set.getName();
    std::int64_t sectorSize = intOption(set.findOption("sector-size"));
    if (!isPowerOfTwo(sectorSize)) {
        throw Exception("The sector size of the flash region \"" + name + "\" (" + std::to_string(sectorSize) +
                        ") is not a power of two.");
    }
    std::int64_t virtualSectorSize = sectorSize;
    if (hasVirtualSectors) {
        Option& option = set.findOption("virtual-sector-size");
        if (option.isSet()) {
            virtualSectorSize = intOption(option);
            if (virtualSectorSize <= 0 || virtualSectorSize % sectorSize != 0) {
                throw Exception("The virtual sector size of the flash region \"" + name + "\" (" +
                                std::to_string(virtualSectorSize) + ") is not a multiple of its sector size (" +
                                std::to_string(sectorSize) + ").");
            }
        }
    }
    // An option missing from the set and one that is present but unset both count as undeclared,
    // which lets the size fall through to the next way of giving it.
    auto declared = [&](const char* option) -> Option* {
        if (!set.containsOption(option, false)) {
            return nullptr;
        }
        Option& found = set.findOption(option);
        return found.isSet() ? &found : nullptr;
    };
    std::int64_t size = 0;
    // An explicit sector count wins over a byte size, and either wins over num-sectors. Only the
    // num-sectors branch subtracts the reserved share.
    if (Option* sectors = declared("total-sectors")) {
        size = std::int64_t{intOption(*sectors)} * sectorSize;
    } else if (Option* total = declared("total-size")) {
        std::int64_t bytes = intOption(*total);
        // Rounds up to whole sectors: 100000 bytes with 65536-byte sectors become 2 sectors, or
        // 131072 bytes.
        size = (bytes + sectorSize - 1) / sectorSize * sectorSize;
    } else {
        std::int64_t sectors = intOption(set.findOption("num-sectors"));
        // The reserve is rounded up as well, so the region never claims part of a sector the
        // system needs. With 128 sectors of 65536 bytes and 100000 bytes reserved, 2 sectors go
        // and 126 remain.
        std::int64_t reservedSectors = (reserved + sectorSize - 1) / sectorSize;
        size = (sectors - reservedSectors) * sectorSize;
        if (size < 0) {
            fail(__LINE__, "Not even enough space for the OS!");
            // If the failure report returns, construction carries on with an empty region rather
            // than a negative size.
            size = 0;
        }
    }
    // A negative size can only come from total-sectors or total-size here, as the other branch has
    // already been set to zero. The limit on the virtual sector size keeps the alignment's
    // rounding to a power of two within 32 bits.
    if (size < 0 || size > std::int64_t{0x7FFFFFFF} || virtualSectorSize > std::int64_t{0x40000000}) {
        throw Exception("The size of the flash region \"" + name + "\" (" + std::to_string(size) +
                        " bytes) is out of range.");
    }
    // Aligned to its virtual sectors too, so that the image files, which
    // hold whole virtual sectors from the first aligned one, hold it all.
    auto range = std::make_unique<FlashRange>(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(sectorSize),
                                              static_cast<std::uint32_t>(virtualSectorSize));
    // The virtual sector size travels beside the region because FlashRange does not keep it; the
    // caller puts it in the table entry.
    return {std::move(range), static_cast<std::uint32_t>(virtualSectorSize)};
}

RamFlash::RamFlash(OptionSet& options) {
    // Takes ownership and adds to the total. The returned reference stays valid while ranges_
    // grows, since the vector moves only the owning pointers and not the regions. If a later step
    // throws, ranges_ is destroyed and the regions built so far become spares.
    auto add = [&](Built built) -> FlashRange& {
        ranges_.push_back(std::move(built.range));
        totalSize_ += ranges_.back()->size();
        return *ranges_.back();
    };

    // 1. Password sector.
    FlashRange& password = add(buildRange(options.findSet("password-sector"), 0, false));
    if (password.size() < PasswordFileSize) {
        throw Exception("The password sector region (" + std::to_string(password.size()) +
                        " bytes) is smaller than its image file (" + std::to_string(PasswordFileSize) + " bytes).");
    }
    password_.type = kMctPasswordSector;
    // The length counts the 4-byte head and the fields in use, 4 bytes each: one field gives 8
    // here, and the entries below use two, three or four fields for 12, 16 or 20.
    password_.length = 8;
    password_.fields[0] = password.first();
    LogPrint(0, kSource, __LINE__, "Password sector: %08X", password.first());

    // 2. Branding sector.
    FlashRange& branding = add(buildRange(options.findSet("branding-sector"), 0, false));
    if (branding.size() < 4) {
        throw Exception("The branding sector region (" + std::to_string(branding.size()) +
                        " bytes) has no room for its 4-byte cookie.");
    }
    branding_.type = kMctBrandingSector;
    branding_.length = 12;
    branding_.fields[0] = branding.first();
    // The last address is inclusive: a region at 0x10000 of 0x2000 bytes ends at 0x11FFF.
    branding_.fields[1] = branding.first() + branding.size() - 1;
    LogPrint(0, kSource, __LINE__, "Branding sector: %08X", branding.first());

    // 3. File system, less the operating system's share unless its size is fixed.
    bool fixed = optionCast<bool>(options.findOption("fixed-filesystem-size")).getValue();
    // With a fixed size nothing is held back and os-size is not read at all.
    std::int64_t reserved = fixed ? 0 : intOption(options.findOption("os-size"));
    Built builtFilesystem = buildRange(options.findSet("filesystem"), reserved, true);
    std::uint32_t filesystemVirtual = builtFilesystem.virtualSectorSize;
    FlashRange& filesystem = add(std::move(builtFilesystem));
    filesystem_.type = kMctFilesystem;
    filesystem_.length = 20;
    filesystem_.fields[0] = filesystem.sectorSize();
    filesystem_.fields[1] = filesystem.first();
    // Should the region be empty, this lies one below its first address, so a reader of the entry
    // must not take last as being at or above first.
    filesystem_.fields[2] = filesystem.first() + filesystem.size() - 1;
    filesystem_.fields[3] = filesystemVirtual;
    LogPrint(0, kSource, __LINE__, "Filesystem: %08X - %08X (%d/%d byte sectors)", filesystem_.fields[1],
             filesystem_.fields[2], filesystem_.fields[0], filesystem_.fields[3]);

    // 4. NVRAM.
    Built builtNvram = buildRange(options.findSet("nvram"), 0, true);
    std::uint32_t nvramVirtual = builtNvram.virtualSectorSize;
    FlashRange& nvram = add(std::move(builtNvram));
    nvram_.type = kMctNvram;
    nvram_.length = 20;
    nvram_.fields[0] = nvram.sectorSize();
    nvram_.fields[1] = nvram.first();
    nvram_.fields[2] = nvram.first() + nvram.size() - 1;
    nvram_.fields[3] = nvramVirtual;
    LogPrint(0, kSource, __LINE__, "NVRAM: %08X - %08X (%d/%d byte sectors)", nvram_.fields[1], nvram_.fields[2],
             nvram_.fields[0], nvram_.fields[3]);

    // 5. Application store.
    FlashRange& appStore = add(buildRange(options.findSet("appstore"), 0, false));
    appStore_.type = kMctAppStore;
    appStore_.length = 16;
    appStore_.fields[0] = appStore.first();
    appStore_.fields[1] = appStore.first() + appStore.size() - 1;
    appStore_.fields[2] = appStore.sectorSize();
    LogPrint(0, kSource, __LINE__, "App store: %08X - %08X (%d byte sectors)", appStore_.fields[0],
             appStore_.fields[1], appStore_.fields[2]);

    // 6. The total, unless the profile gives one.
    Option& total = options.findOption("total-size");
    // Replaces only the figure that flashSizeTotal reports; the regions and their table entries
    // keep their sizes.
    if (total.isSet()) {
        totalSize_ = static_cast<std::uint32_t>(intOption(total));
    }
}

RamFlash::~RamFlash() = default;

// --- Helpers ---

void RamFlash::fail(int line, const char* text) {
    // Callers pass their own __LINE__, so the log and the assertion point at the check that
    // failed. They also go on to return a failure value or a fallback, so they do not rely on this
    // call never returning.
    LogPrint(2, kSource, line, "%s", text);
    services().failures().catastrophicAssertionFailure(kSource, line, text);
}

std::uint8_t* RamFlash::bytes(std::uint32_t address) {
    return static_cast<std::uint8_t*>(arena().toPointer(address));
}

// Both ends must lie in the same region, so a span that runs from one region into a neighbour is
// refused. For a region of 0x100 bytes at 0x1000, 16 bytes at 0x10F0 end at 0x10FF and pass, while
// 17 reach 0x1100 and fail. The length is tested before one is subtracted from it, as zero would
// wrap.
bool RamFlash::rangeIsFlash(std::uint32_t address, std::uint64_t length) {
    FlashRange* range = FlashRange::find(address);
    return range != nullptr && length >= 1 && range->contains(std::uint64_t{address} + length - 1);
}

void RamFlash::programHalfword(std::uint32_t address, std::uint16_t mask) {
    // Working on single bytes keeps the low byte of the mask at the lower address whatever the
    // host's byte order.
    std::uint8_t* at = bytes(address);
    at[0] &= static_cast<std::uint8_t>(mask);
    at[1] &= static_cast<std::uint8_t>(mask >> 8);
}

std::uint16_t RamFlash::writeMask(std::uint32_t halfword, std::uint32_t address, const std::uint8_t* data,
                                  std::uint64_t length) {
    std::uint16_t mask = 0;
    for (unsigned i = 0; i < 2; ++i) {
        std::uint64_t at = std::uint64_t{halfword} + i;
        // A byte outside the write keeps 0xFF and so leaves the flash there as it was. Writing 12
        // 34 56 (hex) at 0x1001 gives the mask 0x12FF for the halfword at 0x1000 and 0x5634 for
        // the one at 0x1002.
        std::uint8_t byte = 0xFF;
        if (at >= address && at < address + length) {
            byte = data != nullptr ? data[at - address] : 0x00;
        }
        mask |= static_cast<std::uint16_t>(byte << (8 * i));
    }
    return mask;
}

// False covers two cases: an empty write, which is not reported, and a bad one, which is. A caller
// that must tell them apart has to test the length itself.
bool RamFlash::checkWrite(std::uint32_t address, std::int32_t length) {
    if (length == 0) {
        return false;
    }
    if (length < 0 || !rangeIsFlash(address, static_cast<std::uint64_t>(length))) {
        fail(__LINE__, "Bad flash address");
        return false;
    }
    return true;
}

FlashRange* RamFlash::checkErase(std::uint32_t address) {
    FlashRange* range = regionOf(address);
    if (range == nullptr) {
        return nullptr;
    }
    // Measured from the region's start; regionOf has already reported an address that lies in no
    // region, so each failure is reported once.
    if ((address - range->first()) % range->sectorSize() != 0) {
        fail(__LINE__, "FlashErase address is not at the beginning of the sector.");
        return nullptr;
    }
    return range;
}

// The call inside needs its namespace: an unqualified name would find this member and recurse
// without end.
void RamFlash::kickWatchdog() {
    // What WdtHit does; the flash runs inside an export already.
    tarnel::kickWatchdog();
}

// --- Flash ---

std::uint32_t RamFlash::flashWrite(std::uint32_t address, void* data, std::int32_t length) {
    // Tested ahead of checkWrite, whose false would otherwise turn an empty write into an answer
    // of 1. The address is not checked in this case.
    if (length == 0) {
        return 0;
    }
    if (!checkWrite(address, length)) {
        return 1;
    }
    const auto* source = static_cast<const std::uint8_t*>(data);
    std::uint64_t end = std::uint64_t{address} + static_cast<std::uint32_t>(length);
    // Starts at the even address at or below the first byte, so an odd start is handled by the
    // mask. The 64-bit counter cannot wrap when the write ends near the top of the address space.
    for (std::uint64_t halfword = address & ~1u; halfword < end; halfword += 2) {
        auto even = static_cast<std::uint32_t>(halfword);
        std::uint16_t mask = writeMask(even, address, source, static_cast<std::uint32_t>(length));
        // A region is sector-aligned, so the halfword of an odd end lies in
        // it; the byte beyond is masked with 0xFF.
        programHalfword(even, mask);
    }
    kickWatchdog();
    return 0;
}

std::uint32_t RamFlash::flashErase(std::uint32_t address) {
    FlashRange* range = checkErase(address);
    if (range == nullptr) {
        return 1;
    }
    LogPrint(0, kSource, __LINE__, "Erasing sector at %08x (%d bytes)", address, range->sectorSize());
    // The address is a sector start and the region holds whole sectors, so the fill cannot run
    // past the region's end.
    std::memset(bytes(address), 0xFF, range->sectorSize());
    kickWatchdog();
    return 0;
}

// An empty span counts as clear at any address. A bad span is reported and answers 0, the same
// value as flash that has been written.
std::uint32_t RamFlash::isFlashClear(std::uint32_t address, std::uint32_t length) {
    if (length == 0) {
        return 1;
    }
    if (!rangeIsFlash(address, length)) {
        fail(__LINE__, "Bad flash address");
        return 0;
    }
    const std::uint8_t* at = bytes(address);
    return std::all_of(at, at + length, [](std::uint8_t byte) { return byte == 0xFF; }) ? 1 : 0;
}

std::uint32_t RamFlash::flashSizeTotal() {
    return totalSize_;
}

FlashRange* RamFlash::regionOf(std::uint32_t address) {
    FlashRange* range = FlashRange::find(address);
    if (range == nullptr) {
        fail(__LINE__, "Invalid flash address");
    }
    return range;
}

// Gives the size of the whole region around the address, not of what follows it. An address
// outside all regions is reported and gives 0, and flashSectorSize does the same.
std::uint32_t RamFlash::flashSizeSpecific(std::uint32_t address) {
    FlashRange* range = regionOf(address);
    return range != nullptr ? range->size() : 0;
}

std::uint32_t RamFlash::flashSectorSize(std::uint32_t address) {
    FlashRange* range = regionOf(address);
    return range != nullptr ? range->sectorSize() : 0;
}

// A single byte can be written because the mask leaves the other half of its halfword unchanged.
std::uint32_t RamFlash::flashGetMinimumWriteSize(std::uint32_t /*address*/) {
    return 1;
}

// An aligned pair of bytes takes one pass of flashWrite's loop, while a lone byte costs a pass of
// its own.
std::uint32_t RamFlash::flashGetOptimalWriteSize(std::uint32_t /*address*/) {
    return 2;
}

// --- MemoryConfigurationTable ---

std::uint32_t RamFlash::verify(std::uint32_t /*value*/) {
    return 1;
}

// There is at most one entry of a type, so any non-null previous ends the walk, whatever the type.
// The pointer leads into this object and lasts only as long as it does.
void* RamFlash::getNextEntry(std::uint32_t entryType, void* previous) {
    if (previous != nullptr) {
        return nullptr;
    }
    switch (entryType) {
    case kMctNvram:
        return &nvram_;
    case kMctFilesystem:
        return &filesystem_;
    case kMctPasswordSector:
        return &password_;
    case kMctBrandingSector:
        return &branding_;
    case kMctAppStore:
        return &appStore_;
    case kMctFilesystemBlocks:
        return nullptr;
    default:
        LogPrint(1, kSource, __LINE__, "Unsupported MCT entry type %(MemCfgTableEntryType)", entryType);
        return nullptr;
    }
}

// Must agree with getNextEntry: a type counted as 1 here is one for which a first call there
// returns an entry.
std::uint32_t RamFlash::countEntry(std::uint32_t entryType) {
    switch (entryType) {
    case kMctNvram:
    case kMctFilesystem:
    case kMctPasswordSector:
    case kMctBrandingSector:
    case kMctAppStore:
        return 1;
    case kMctFilesystemBlocks:
        return 0;
    default:
        LogPrint(1, kSource, __LINE__, "Unsupported MCT entry type %(MemCfgTableEntryType)", entryType);
        return 0;
    }
}

} // namespace tarnel
