// The simulated NOR flash: AND-programming, sector erase, the address
// checks, the table entries, the region sizes the options give, the
// refused option values and the regions of a remade flash.
#include "FlashOptions.h"
#include "PowerCutFlash.h"

#include "platform/DeviceArena.h"
#include "storage/RamFlash.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tarnel::testing {

namespace {

// Gives direct access to the bytes behind a flash address, so the tests can check memory without
// going through the RamFlash methods under test.
std::uint8_t* at(std::uint32_t address) {
    return static_cast<std::uint8_t*>(platform::DeviceArena::global().toPointer(address));
}

// Passing nullptr asks for the first entry of the type. The result is dereferenced unchecked, so
// use this just for types the table has.
const MemCfgTableEntry& entry(RamFlash& flash, std::uint32_t type) {
    return *static_cast<const MemCfgTableEntry*>(flash.getNextEntry(type, nullptr));
}

} // namespace

// flash is declared after options_ and so is destroyed before the option set it was built from.
class RamFlashTest : public RecordingServicesFixture {
protected:
    void make(const FlashLayout& layout = {}) {
        options_ = makeFlashOptions(layout);
        flash.emplace(*options_);
    }
    std::size_t assertions(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& report : failures.reports()) {
            // The comparison adds 1 for a report that matches in kind, text and source file, so
            // reports from other code do not disturb the counts.
            count += report.kind == "assertion" && report.text == text && report.file == "src/storage/RamFlash";
        }
        return count;
    }
    std::vector<std::uint8_t> snapshot(std::uint32_t address, std::size_t length) const {
        return {at(address), at(address) + length};
    }

    std::shared_ptr<OptionSet> options_;
    std::optional<RamFlash> flash;
};

TEST_F(RamFlashTest, AWriteOfThreeBytesAtAnOddAddressAndsExactlyThoseBytes) {
    make();
    std::uint32_t base = entry(*flash, kMctNvram).firstAddress();
    std::uint8_t pattern[3] = {0x0F, 0xF0, 0x3C};
    // The three bytes at base + 5 begin in the upper half of one halfword, so the byte at base + 4
    // shares a programmed halfword but must keep its value.
    ASSERT_EQ(flash->flashWrite(base + 5, pattern, 3), 0u);
    std::uint8_t second[3] = {0xFF, 0x0F, 0xFF};
    ASSERT_EQ(flash->flashWrite(base + 5, second, 3), 0u);
    // Both writes are ANDed: 0x0F & 0xFF = 0x0F, 0xF0 & 0x0F = 0x00 and 0x3C & 0xFF = 0x3C. The
    // 0xFF on either side shows that the neighbours were not touched.
    EXPECT_EQ(snapshot(base + 4, 5), (std::vector<std::uint8_t>{0xFF, 0x0F, 0x00, 0x3C, 0xFF}));
}

TEST_F(RamFlashTest, WritingOnesChangesNothingZerosClearAndANullSourceClearsTheRange) {
    make();
    std::uint32_t base = entry(*flash, kMctAppStore).firstAddress();
    std::uint8_t zeros[4] = {0, 0, 0, 0};
    std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(flash->flashWrite(base, zeros, 2), 0u);
    // Ones over two cleared and two erased bytes leave both pairs as they were; it takes an erase
    // to turn a 0 back into a 1.
    ASSERT_EQ(flash->flashWrite(base, ones, 4), 0u);
    EXPECT_EQ(snapshot(base, 4), (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}));
    ASSERT_EQ(flash->flashWrite(base + 8, nullptr, 3), 0u);
    // The snapshot starts one byte before the cleared range and ends one byte after it, to catch a
    // write that is rounded out to halfwords.
    EXPECT_EQ(snapshot(base + 7, 5), (std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0xFF}));
}

TEST_F(RamFlashTest, WritesOutsideOneRegionFailWithBadFlashAddressAndChangeNothing) {
    make();
    const MemCfgTableEntry& nvram = entry(*flash, kMctNvram);
    // lastAddress() is inclusive, so 5 bytes from lastAddress() - 3 reach exactly one byte past
    // the region.
    struct Case {
        const char* name;
        std::uint32_t address;
        std::int32_t length;
    } cases[] = {
        {"last byte one past the end", nvram.lastAddress() - 3, 5},
        {"outside every region", 0xFFFFFFF0, 1},
        {"negative length", nvram.firstAddress(), -1},
        {"length that wraps 32 bits", nvram.lastAddress(), 0x7FFFFFFF},
        {"address 0", 0, 4},
    };
    // Covers the whole NVRAM region of 4 sectors, so a refused write that still programmed part of
    // its range would be seen.
    std::vector<std::uint8_t> before = snapshot(nvram.firstAddress(), 4 * 4096);
    std::uint8_t zeros[8] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flash->flashWrite(c.address, c.length > 0 ? zeros : nullptr, c.length), 1u);
    }
    // Every refused write must report exactly once.
    EXPECT_EQ(assertions("Bad flash address"), std::size(cases));
    EXPECT_EQ(snapshot(nvram.firstAddress(), 4 * 4096), before);
    // Two bytes from the last address leave the region, and such a range does not count as clear.
    // This query comes after the assertion count so that it cannot affect it.
    EXPECT_EQ(flash->isFlashClear(nvram.lastAddress(), 2), 0u);
}

TEST_F(RamFlashTest, AWriteOfLengthZeroDoesNothingAndReportsNothing) {
    make();
    // Address 0 is refused for a length of 4 in the test above; here it passes, so a length of
    // zero must be accepted before the address is checked.
    EXPECT_EQ(flash->flashWrite(0, nullptr, 0), 0u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(RamFlashTest, EraseWorksOnSectorStartsOnly) {
    make();
    std::uint32_t first = entry(*flash, kMctFilesystem).firstAddress();
    // Three sectors in a row are cleared so that the erase of the middle one has a programmed
    // neighbour on both sides.
    for (std::uint32_t sector = 0; sector < 3; ++sector) {
        ASSERT_EQ(flash->flashWrite(first + sector * 4096, nullptr, 4096), 0u);
    }
    EXPECT_EQ(flash->flashErase(first + 4096), 0u);
    EXPECT_EQ(flash->isFlashClear(first + 4096, 4096), 1u);
    // Bytes 4095 and 8192 border the erased sector from 4096 to 8191; a range that is off by one
    // would turn one of them to 0xFF.
    EXPECT_EQ(*at(first + 4095), 0x00);
    EXPECT_EQ(*at(first + 8192), 0x00);
    EXPECT_EQ(flash->flashErase(first), 0u);
    EXPECT_EQ(flash->isFlashClear(first, 8192), 1u);

    // Programs two bytes again so that the check after the refused erases can tell that nothing
    // was erased.
    ASSERT_EQ(flash->flashWrite(first, nullptr, 2), 0u);
    // The two refusals differ: first + 1 lies in a region but not on a sector start, while 0x10
    // lies in no region. Each has its own report.
    EXPECT_EQ(flash->flashErase(first + 1), 1u);
    EXPECT_EQ(assertions("FlashErase address is not at the beginning of the sector."), 1u);
    EXPECT_EQ(flash->flashErase(0x10), 1u);
    EXPECT_EQ(assertions("Invalid flash address"), 1u);
    EXPECT_EQ(*at(first), 0x00);
    // The log line gives the address as eight lowercase hex digits, which the lambda builds. It
    // appears once, because this sector was erased once.
    EXPECT_EQ(log.count("Erasing sector at " + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", first + 4096);
        return std::string(text);
    }() + " (4096 bytes)"), 1u);
}

TEST_F(RamFlashTest, TheTableHasOneEntryPerRegionType) {
    make();
    auto* nvram = static_cast<MemCfgTableEntry*>(flash->getNextEntry(kMctNvram, nullptr));
    ASSERT_NE(nvram, nullptr);
    EXPECT_EQ(nvram->length, 20);
    // The last address belongs to the region, hence the + 1: for NVRAM this is 4 * 4096 = 16384.
    EXPECT_EQ(nvram->lastAddress() - nvram->firstAddress() + 1, flash->flashSizeSpecific(nvram->firstAddress()));
    // Passing an entry asks for the next one of the same type. With one region per type the walk
    // ends here.
    EXPECT_EQ(flash->getNextEntry(kMctNvram, nvram), nullptr);
    struct Case {
        std::uint32_t type;
        std::uint8_t length;
    } cases[] = {{kMctNvram, 20}, {kMctFilesystem, 20}, {kMctAppStore, 16}, {kMctPasswordSector, 8},
                 {kMctBrandingSector, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const MemCfgTableEntry& e = entry(*flash, c.type);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(e.zero, 0);
        EXPECT_EQ(flash->countEntry(c.type), 1u);
        EXPECT_EQ(e.firstAddress() % flash->flashSectorSize(e.firstAddress()), 0u);
    }
    // A type that is known but has no entry answers without a log line. The hardware values type
    // logs its warning on both calls, getNextEntry() and countEntry(), hence the count of 2.
    std::size_t warningsBefore = log.entries().size();
    EXPECT_EQ(flash->getNextEntry(kMctFilesystemBlocks, nullptr), nullptr);
    EXPECT_EQ(flash->countEntry(kMctFilesystemBlocks), 0u);
    EXPECT_EQ(log.entries().size(), warningsBefore);
    EXPECT_EQ(flash->getNextEntry(kMctHardwareValues, nullptr), nullptr);
    EXPECT_EQ(flash->countEntry(kMctHardwareValues), 0u);
    EXPECT_EQ(log.count("Unsupported MCT entry type 11"), 2u);
    EXPECT_EQ(flash->verify(1234), 1u);
    // The write sizes do not depend on the address: 0 and 0xFFFFFFFF lie in no region and still
    // get an answer.
    EXPECT_EQ(flash->flashGetMinimumWriteSize(0), 1u);
    EXPECT_EQ(flash->flashGetOptimalWriteSize(0xFFFFFFFF), 2u);
}

TEST_F(RamFlashTest, RegionSizesFollowTheOptions) {
    // The filesystem values are sector size, sector count, total sectors, total size and virtual
    // sector size. Total sectors win over the count: 4 * 65536 = 262144. So does the total size,
    // where 100000 rounds up to two sectors, 131072. An OS of 1 byte costs a whole sector, leaving
    // 9 of 10, unless the size is fixed.
    struct Case {
        const char* name;
        RegionOptions filesystem;
        bool fixed;
        std::optional<int> osSize;
        std::uint32_t size;
    } cases[] = {
        {"total sectors", {65536, 10, 4, {}, {}}, true, std::nullopt, 262144},
        {"total size rounded up", {65536, 10, {}, 100000, {}}, true, std::nullopt, 131072},
        {"sectors less the OS", sectors(65536, 10), false, 1, 9 * 65536},
        {"fixed size keeps every sector", sectors(65536, 10), true, 1, 10 * 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashLayout layout;
        layout.filesystem = c.filesystem;
        layout.fixedFilesystemSize = c.fixed;
        layout.osSize = c.osSize;
        make(layout);
        const MemCfgTableEntry& fs = entry(*flash, kMctFilesystem);
        EXPECT_EQ(fs.lastAddress() - fs.firstAddress() + 1, c.size);
        // No case sets a virtual sector size, so it falls back to the sector size.
        EXPECT_EQ(fs.virtualSectorSize(), 65536u);
        EXPECT_EQ(fs.firstAddress() % 65536, 0u);
        EXPECT_EQ(entry(*flash, kMctNvram).firstAddress() % 4096, 0u);
        // The flash goes before make() replaces the option set it was built from in the next
        // round.
        flash.reset();
    }
}

TEST_F(RamFlashTest, RegionsStartAtAMultipleOfTheirVirtualSectorSize) {
    FlashLayout layout;
    layout.nvram.virtualSectorSize = 65536;
    // 32 sectors of 4096 bytes fill two virtual sectors of 65536 bytes. The alignment must follow
    // the larger size, not the 4096-byte sector.
    layout.nvram.numSectors = 32;
    make(layout);
    EXPECT_EQ(entry(*flash, kMctNvram).firstAddress() % 65536, 0u);
    EXPECT_EQ(entry(*flash, kMctNvram).virtualSectorSize(), 65536u);
}

TEST_F(RamFlashTest, TooLittleRoomForTheOsIsAnAssertionAndAnEmptyRegion) {
    FlashLayout layout;
    layout.fixedFilesystemSize = false;
    // The OS asks for 17 sectors and the file system has 16, so nothing is left for the region.
    layout.osSize = 17 * 4096;
    make(layout);
    EXPECT_EQ(assertions("Not even enough space for the OS!"), 1u);
    const MemCfgTableEntry& fs = entry(*flash, kMctFilesystem);
    // An empty region has its inclusive last address one below its first, so code that computes
    // last - first + 1 gets 0.
    EXPECT_EQ(fs.lastAddress() + 1, fs.firstAddress());
}

TEST_F(RamFlashTest, RefusesOptionValuesThatWouldBreakTheStores) {
    // The lambdas capture nothing, so they convert to plain function pointers. Each one spoils a
    // single region of an otherwise valid layout; 6144, for example, is one and a half sectors of
    // 4096.
    struct Case {
        const char* name;
        void (*change)(FlashLayout&);
    } cases[] = {
        {"sector size 0", [](FlashLayout& l) { l.nvram.sectorSize = 0; }},
        {"sector size not a power of two", [](FlashLayout& l) { l.filesystem.sectorSize = 3000; }},
        {"virtual sector size not a multiple", [](FlashLayout& l) { l.nvram.virtualSectorSize = 6144; }},
        {"virtual sector size 0", [](FlashLayout& l) { l.filesystem.virtualSectorSize = 0; }},
        {"password region under its file", [](FlashLayout& l) { l.password = sectors(4096, 1); }},
        {"branding region without room for its cookie", [](FlashLayout& l) { l.branding = sectors(2048, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashLayout layout;
        c.change(layout);
        options_ = makeFlashOptions(layout);
        EXPECT_THROW(flash.emplace(*options_), Exception);
        // A constructor that throws must not leave itself registered as the Flash instance, and
        // the optional stays empty for the next case.
        EXPECT_FALSE(Singleton<Flash>::hasInstance());
    }
}

TEST_F(RamFlashTest, TheTotalCountsTheLiveRegionsAndARemadeFlashReusesThemErased) {
    make();
    // The sum is 8192 + 2048 + 65536 + 16384 + 8192 = 100352 bytes.
    std::uint32_t expected = 8192 + 2048 + 16 * 4096 + 4 * 4096 + 2 * 4096;
    EXPECT_EQ(flash->flashSizeTotal(), expected);
    std::uint32_t nvram = entry(*flash, kMctNvram).firstAddress();
    // Leaves zeros in the region, so the clear check on the second flash proves that reused memory
    // is erased again.
    ASSERT_EQ(flash->flashWrite(nvram, nullptr, 16), 0u);
    flash.reset();
    // Destroying the flash withdraws its ranges, so the old address no longer resolves to one.
    EXPECT_EQ(FlashRange::find(nvram), nullptr);

    make();
    EXPECT_EQ(flash->flashSizeTotal(), expected);
    // Getting the same address again shows that the region was reused, not allocated anew.
    EXPECT_EQ(entry(*flash, kMctNvram).firstAddress(), nvram);
    EXPECT_EQ(flash->isFlashClear(nvram, 4 * 4096), 1u);
    flash.reset();

    FlashLayout layout;
    // An explicit total replaces the sum of the regions: 2 << 20 is 2097152.
    layout.totalSize = 2 << 20;
    make(layout);
    EXPECT_EQ(flash->flashSizeTotal(), 2u << 20);
}

class PowerCutFlashTest : public RecordingServicesFixture {
protected:
    // Members are initialized in the order of their declaration, so options_ must stay ahead of
    // flash, which is built from it.
    PowerCutFlashTest() : options_(makeFlashOptions()), flash(*options_) {
        base = static_cast<MemCfgTableEntry*>(flash.getNextEntry(kMctNvram, nullptr))->firstAddress();
    }
    std::shared_ptr<OptionSet> options_;
    PowerCutFlash flash;
    std::uint32_t base = 0;
};

TEST_F(PowerCutFlashTest, ACutWriteLeavesAPrefixAndAWholeUntouchedOrTornHalfword) {
    std::uint8_t zeros[64] = {};
    for (auto tear : {PowerCutFlash::Tear::Whole, PowerCutFlash::Tear::Untouched, PowerCutFlash::Tear::Torn}) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            // The erase runs while the flash is disarmed, so the write below is operation 1, the
            // one to cut.
            ASSERT_EQ(flash.flashErase(base), 0u);
            flash.arm(1, seed, tear);
            // 63 bytes from base + 1 span 32 halfwords. The first is programmed in its upper byte
            // alone, so byte 0 stays 0xFF and the scan for cleared bytes starts at 1.
            EXPECT_THROW(flash.flashWrite(base + 1, zeros, 63), PowerCut);
            std::uint8_t* bytes = at(base);
            // The programmed prefix is contiguous from the start; past the
            // halfword at the cut nothing is programmed.
            std::size_t cleared = 1;
            while (cleared < 64 && bytes[cleared] == 0x00) {
                ++cleared;
            }
            // Rounds down to a halfword start. If the cut leaves halfword 3 untouched, bytes 1 to
            // 5 are zero, cleared is 6, and the bytes from 8 on must be erased. The loop runs to
            // 65, two bytes past the end of the write.
            std::size_t halfwordAtCut = cleared / 2 * 2;
            for (std::size_t i = halfwordAtCut + 2; i < 66; ++i) {
                ASSERT_EQ(bytes[i], 0xFF) << i;
            }
            EXPECT_EQ(bytes[0], 0xFF);
            if (tear == PowerCutFlash::Tear::Untouched) {
                // The halfword at the cut keeps both its bytes.
                EXPECT_TRUE(cleared == 1 || cleared % 2 == 0) << cleared;
                // An untouched cut is at halfword 31 at the latest, so cleared is at most 62 and
                // stays inside the written range.
                EXPECT_EQ(bytes[cleared], 0xFF);
            }
            // The flash stays off after the cut, so even a valid erase is refused until disarm(),
            // which the erase of the next round needs.
            EXPECT_THROW(flash.flashErase(base), PowerCut);
            flash.disarm();
        }
    }
}

TEST_F(PowerCutFlashTest, ACutEraseLeavesTheSectorErasedUpToTheCut) {
    bool sawPartial = false;
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        ASSERT_EQ(flash.flashWrite(base, nullptr, 4096), 0u);
        // The write to the next sector is operation 1 and goes through; the erase is operation 2
        // and is cut. Using another sector keeps the one examined below fully programmed.
        flash.arm(2, seed);
        ASSERT_EQ(flash.flashWrite(base + 4096, nullptr, 2), 0u);
        EXPECT_THROW(flash.flashErase(base), PowerCut);
        EXPECT_EQ(flash.operations(), 2u);
        std::uint8_t* bytes = at(base);
        std::size_t erased = 0;
        // Measures the erased prefix. The loop after it checks that the cut is a single border,
        // with every later byte still programmed.
        while (erased < 4096 && bytes[erased] == 0xFF) {
            ++erased;
        }
        for (std::size_t i = erased; i < 4096; ++i) {
            ASSERT_EQ(bytes[i], 0x00);
        }
        // The cut may also fall at 0 or 4096, where nothing or everything is erased, so a partial
        // erase is asked of at least one of the ten seeds, not of each.
        sawPartial = sawPartial || (erased > 0 && erased < 4096);
        flash.disarm();
    }
    EXPECT_TRUE(sawPartial);
}

} // namespace tarnel::testing
