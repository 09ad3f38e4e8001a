// The record store: record layout, updates and deletes, the index's
// probing, packing into the fallow sector, the start-up scan, the refused
// region shapes, and every record old or new after a power cut at any
// write or erase.
#include "StoreTestSupport.h"

#include "api/Exports.h"
#include "adapters/CommonNvram.h"
#include "common/src/NvramStore.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace tarnel::testing {

namespace nv = nvram_store;

namespace {

// Drives the record store through the exported Nv calls on small flash regions with 1024-byte
// sectors, and checks both what the calls return and the bytes left in flash. The fixtures build
// the region first, then the CommonNvram adapter, so a test body begins with the store's start-up
// already attempted. Calling nv::initialise() again plays the part of a restart: it rebuilds the
// index from flash, so tests that place record bytes by hand need it before they read. The
// power-cut tests keep the expected records in a map and compare the store with it after each
// interrupted operation.
std::string text(std::size_t length, char seed) {
    std::string value(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        value[i] = static_cast<char>(seed + i);
    }
    return value;
}

} // namespace

class NvramStoreTest : public StoreTest {
protected:
    // The base gets the layout first, since the region must exist before the adapter is built on
    // it. The adapter sits in an optional so that its construction waits until the interface has
    // been marked required.
    NvramStoreTest() : StoreTest(layout()) {
        Nvram::InterfaceInfoType::instance().setRequired(true);
        adapter.emplace(adapterOptions);
    }

    // Four NVRAM sectors of 1024 bytes, each one flash sector.
    static FlashLayout layout() {
        // Static because the base class is constructed from the result, before this class's own
        // members exist.
        FlashLayout result;
        result.nvram = sectors(1024, 4);
        return result;
    }

    std::uint32_t update(std::uint32_t type, std::uint16_t id, const std::string& value) {
        // The length is cut to 16 bits, so values must stay below 65536 bytes.
        return NvUpdateRecord(type, id, const_cast<char*>(value.data()), static_cast<std::uint16_t>(value.size()));
    }
    // The record's value, or nothing.
    std::optional<std::string> read(std::uint32_t type, std::uint16_t id) {
        void* where = nullptr;
        std::uint16_t length = NvGetRecordPtr(type, id, &where);
        // The pointer, not the length, tells a missing record from an empty one: an empty record
        // has length 0 but still a place in flash.
        if (where == nullptr) {
            return std::nullopt;
        }
        return std::string(static_cast<const char*>(where), length);
    }
    // Sector n starts at nvram() + 1024 * n. With sector 0 fallow on a fresh region, the first
    // record goes to nvram() + 1024.
    std::uint32_t nvram() { return entry(kMctNvram).firstAddress(); }

    // Declared before the adapter that is built from it, so it is also destroyed after it.
    OptionSet adapterOptions{"CommonNvram"};
    std::optional<CommonNvram> adapter;
};

TEST_F(NvramStoreTest, AnEmptyRegionHasNoRecordsAndSectorZeroIsFallow) {
    EXPECT_EQ(nv::initialise(), 0u);
    EXPECT_EQ(nv::sectorCount(), 4);
    EXPECT_EQ(nv::fallowSector(), 0);
    // Two, because the fixture's construction has already initialised the store once before this
    // test does it again.
    EXPECT_EQ(log.count("NVRAM initialization complete (0 records found)"), 2u);
}

TEST_F(NvramStoreTest, ARecordOfFiveBytesTakesTwentyFourWithItsHeader) {
    ASSERT_EQ(update(7, 0x10, "abcde"), 0u);
    std::uint32_t header = nvram() + 1024;  // the first sector after the fallow one
    // The header is 16 bytes, little-endian: marker at 0, check word at 2, type at 4, id at 8,
    // length at 10, data checksum at 12. The data follows at 16, so five bytes end at 21 and the
    // record is padded with 0xFF to the next multiple of four, 24.
    std::uint8_t* bytes = at(header);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0xABD5);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 0);
    std::uint32_t type = 0;
    std::memcpy(&type, bytes + 4, 4);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(bytes[10], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 16), 5), "abcde");
    EXPECT_EQ(bytes[21], 0xFF);
    EXPECT_EQ(bytes[23], 0xFF);
    EXPECT_EQ(bytes[24], 0xFF);  // the next record goes here
    EXPECT_EQ(VerifyChecksumDword(bytes + 16, 5, reinterpret_cast<std::uint32_t*>(bytes + 12)), 1u);
    ASSERT_EQ(update(7, 0x11, "x"), 0u);
    EXPECT_EQ(at(header + 24)[0] | at(header + 24)[1] << 8, 0xABD5);
}

TEST_F(NvramStoreTest, UpdatesLeaveOneValidCopyThatARestartFinds) {
    ASSERT_EQ(update(1, 2, "one"), 0u);
    ASSERT_EQ(update(1, 2, "two"), 0u);
    ASSERT_EQ(update(1, 2, "three"), 0u);
    // Each three-letter record takes 16 + 3 = 19 bytes, rounded up to 20, so the copies start at
    // 0, 20 and 40. The first two must carry the deleted marker 0xAA55, or a restart would find
    // more than one live copy.
    std::uint32_t first = nvram() + 1024;
    EXPECT_EQ(at(first)[0] | at(first)[1] << 8, 0xAA55);
    EXPECT_EQ(at(first + 20)[0] | at(first + 20)[1] << 8, 0xAA55);
    EXPECT_EQ(nv::initialise(), 1u);
    EXPECT_EQ(read(1, 2), "three");
}

TEST_F(NvramStoreTest, EmptyRecordsAndCopies) {
    // With null data the length of 9 is ignored and a record of length 0 is written. Its checksum
    // field stays at 0xFFFFFFFF.
    ASSERT_EQ(NvUpdateRecord(3, 4, nullptr, 9), 0u);
    EXPECT_EQ(log.count("Writing an empty record"), 1u);
    void* where = nullptr;
    EXPECT_EQ(NvGetRecordPtr(3, 4, &where), 0u);
    EXPECT_EQ(where, at(nvram() + 1024 + 16));
    std::uint32_t checksum = 0;
    std::memcpy(&checksum, at(nvram() + 1024 + 12), 4);
    EXPECT_EQ(checksum, 0xFFFFFFFFu);

    ASSERT_EQ(update(3, 5, "0123456789"), 0u);
    char buffer[4] = {};
    // The result is the record's full length, 10, although only the 4 bytes that fit are copied. A
    // caller detects truncation by comparing the result with its buffer size.
    EXPECT_EQ(NvGetRecordCopy(3, 5, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(log.count("NvGetRecordCopy() returning truncated record"), 1u);
    // Null output pointers.
    EXPECT_EQ(NvGetRecordCopy(3, 5, nullptr, 4), 0u);
    EXPECT_EQ(NvGetRecordPtr(3, 5, nullptr), 0u);
    EXPECT_EQ(NvGetRecordCopy(9, 9, buffer, 4), 0u);
    where = buffer;
    // The pointer starts out non-null, so the next check proves that a failed lookup clears it
    // rather than leaving it alone.
    EXPECT_EQ(NvGetRecordPtr(9, 9, &where), 0u);
    EXPECT_EQ(where, nullptr);
}

TEST_F(NvramStoreTest, TheIndexHoldsAHundredAndThreeRecords) {
    // Flash space is not the limit here: a one-byte record takes 20 bytes, so a sector holds 51
    // and the three sectors in use hold 153. The 104th record is refused because the index is
    // full.
    for (std::uint16_t id = 0; id < 103; ++id) {
        ASSERT_EQ(update(0, id, "r"), 0u) << id;
    }
    EXPECT_EQ(update(0, 103, "r"), nv::FlashFull);
    EXPECT_EQ(log.count("NV_MAX_RECORDS exceeded: hash table full"), 1u);
    EXPECT_EQ(nv::initialise(), 103u);
}

TEST_F(NvramStoreTest, TypesDifferingAboveBit23AreDifferentRecords) {
    // The two types share their low 24 bits and the id, so an index that kept only those bits of
    // the type would mix them up.
    ASSERT_EQ(update(0x01000005, 1, "high"), 0u);
    ASSERT_EQ(update(0x00000005, 1, "low"), 0u);
    EXPECT_EQ(read(0x01000005, 1), "high");
    EXPECT_EQ(read(0x00000005, 1), "low");
}

TEST_F(NvramStoreTest, ADeletedEntryIsReusedAndRecordsBeyondItStillFound) {
    // 1 and 104 hash alike (k mod 103 equal): the second probes past the first.
    ASSERT_EQ(update(0, 1, "first"), 0u);
    ASSERT_EQ(update(0, 104, "second"), 0u);
    // Deleting the first record must not end the probe chain: 104 was placed beyond it and has to
    // stay reachable, both for the read and for the update that replaces it.
    ASSERT_EQ(NvDeleteRecord(0, 1), 0u);
    EXPECT_EQ(read(0, 1), std::nullopt);
    ASSERT_EQ(update(0, 104, "second again"), 0u);
    EXPECT_EQ(read(0, 104), "second again");
    // 207 = 2 * 103 + 1 falls on the same slot as 1 and 104, so it probes through the same chain,
    // deleted entry included.
    ASSERT_EQ(update(0, 207, "third"), 0u);
    EXPECT_EQ(read(0, 207), "third");
    EXPECT_EQ(nv::initialise(), 2u);
    EXPECT_EQ(read(0, 104), "second again");
}

// A region of `count` NVRAM sectors of 1024 bytes.
template <int count>
class NvramShapeTest : public StoreTest {
protected:
    // The same construction order as NvramStoreTest, but the sector count may lie outside the 2 to
    // 9 the store accepts. Construction still succeeds; the refusal shows in the log and in the
    // results of later calls.
    NvramShapeTest() : StoreTest(shape()) {
        Nvram::InterfaceInfoType::instance().setRequired(true);
        adapter.emplace(adapterOptions);
    }
    OptionSet adapterOptions{"CommonNvram"};
    std::optional<CommonNvram> adapter;

    static FlashLayout shape() {
        FlashLayout result;
        result.nvram = sectors(1024, count);
        return result;
    }
};
using NvramOneSectorTest = NvramShapeTest<1>;
using NvramTenSectorTest = NvramShapeTest<10>;

TEST_F(NvramOneSectorTest, LeavesTheStoreUninitialised) {
    EXPECT_EQ(log.count("Must have between 2 and 9 flash sectors for NVRAM store."), 1u);
    std::string value = "x";
    EXPECT_EQ(NvUpdateRecord(1, 1, value.data(), 1), nv::FlashFailed);
    EXPECT_EQ(log.count("NVRAM code not initialized"), 1u);
}

TEST_F(NvramTenSectorTest, LeavesTheStoreUninitialised) {
    EXPECT_EQ(log.count("Must have between 2 and 9 flash sectors for NVRAM store (10)."), 1u);
    EXPECT_EQ(NvDeleteRecord(1, 1), nv::FlashFailed);
}

TEST_F(NvramStoreTest, FillingTheSectorsPacksIntoTheFallowSector) {
    // A value takes 16 + 201 or 202 bytes, rounded up to 220, so a sector holds four and three
    // sectors hold twelve. Forty updates therefore have to pack. The text wraps through byte 0 (97
    // + 159 = 256), so it also shows that values are handled by length and not as C strings.
    std::string value = text(200, 'a');
    int fallowBefore = nv::fallowSector();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(update(2, 2, value + std::to_string(i)), 0u) << i;
        ASSERT_EQ(read(2, 2), value + std::to_string(i));
    }
    EXPECT_NE(nv::fallowSector(), fallowBefore);
    bool packed = false;
    for (const auto& line : log.entries()) {
        // rfind with position 0 matches only at the start of the line.
        packed = packed || line.text.rfind("Packing sector", 0) == 0;
    }
    EXPECT_TRUE(packed);
    EXPECT_EQ(nv::initialise(), 1u);
    EXPECT_EQ(read(2, 2), value + "39");
}

TEST_F(NvramStoreTest, TheUpdatedDataMayComeFromTheRecordItself) {
    std::string value = text(300, 'a');
    // A 300-byte record takes 316 bytes, three to a sector, so nine copies fill the three sectors
    // in use and a later round must pack while its source lies in the region being rearranged.
    for (int i = 0; i < 12; ++i) {
        void* where = nullptr;
        if (NvGetRecordPtr(2, 2, &where) != 0) {
            // The caller passes the record's own bytes, which packing moves.
            ASSERT_EQ(NvUpdateRecord(2, 2, where, 300), 0u) << i;
        } else {
            ASSERT_EQ(update(2, 2, value), 0u);
        }
        EXPECT_EQ(read(2, 2), value) << i;
    }
}

TEST_F(NvramStoreTest, TheScanSkipsBrokenHeadersAndKeepsTheLaterOfTwoCopies) {
    ASSERT_EQ(update(1, 1, "good"), 0u);
    std::uint32_t sector1 = nvram() + 1024;
    // A second valid copy of (1, 1), written by hand after the first.
    std::uint32_t copy = sector1 + 20;
    // These copies are placed directly in flash, past the store, whose index knows nothing of them
    // until the scan. They sit at 20, 40 and 60, following the 20 bytes of the first record
    // without a gap.
    std::memcpy(at(copy), at(sector1), 20);
    at(copy + 16)[0] = 'G';
    at(copy + 12)[0] = 0;  // its checksum no longer matches: skipped
    std::uint32_t third = copy + 20;
    std::memcpy(at(third), at(sector1), 20);
    std::uint32_t broken = third + 20;
    std::memcpy(at(broken), at(sector1), 20);
    at(broken + 2)[0] = 1;  // check word not 0, and data that fails: not a record
    at(broken + 16)[0] = 'x';
    EXPECT_EQ(nv::initialise(), 1u);
    EXPECT_EQ(read(1, 1), "good");
    EXPECT_EQ(at(sector1)[0] | at(sector1)[1] << 8, 0xAA55);  // the earlier copy deleted
    std::size_t invalidRuns = 0;
    for (const auto& line : log.entries()) {
        invalidRuns += line.text.rfind("Invalid NVRAM data starting at", 0) == 0;
    }
    // Two of the four headers are damaged, yet only one run of invalid data is reported.
    EXPECT_EQ(invalidRuns, 1u);
}

TEST_F(NvramStoreTest, AStartUpThatCannotFreeASectorKeepsEveryRecord) {
    // Every sector nearly full of live records: none can take another's.
    std::map<std::uint16_t, std::string> written;
    for (std::uint32_t s = 0; s < 4; ++s) {
        for (std::uint32_t r = 0; r < 3; ++r) {
            auto id = static_cast<std::uint16_t>(s * 3 + r);
            std::string value = text(300, static_cast<char>('a' + id));
            // Three records of 316 bytes use 948 of a sector's 1024, leaving 76. Sector 0 is
            // filled as well, so no sector is left to be fallow.
            std::uint32_t header = nvram() + 1024 * s + r * 316;
            std::uint8_t* bytes = at(header);
            std::memcpy(bytes + 16, value.data(), 300);
            std::uint32_t checksum = 0;
            WriteChecksumDword(bytes + 16, 300, &checksum);
            // Type 8, the id, then the length 300 as the bytes 44 and 1 (44 + 256). The last four
            // zeros only hold the place of the checksum, which is copied over them next.
            const std::uint8_t fields[12] = {8, 0, 0, 0, static_cast<std::uint8_t>(id), 0, 300 & 0xFF, 300 >> 8, 0, 0, 0, 0};
            std::memcpy(bytes + 4, fields, 12);
            std::memcpy(bytes + 12, &checksum, 4);
            bytes[0] = 0xD5;
            bytes[1] = 0xAB;
            bytes[2] = bytes[3] = 0;
            written[id] = value;
        }
    }
    EXPECT_EQ(nv::initialise(), 12u);
    // -1 means there is no fallow sector. The store still serves reads and small writes, but
    // cannot pack: the 200-byte record needs 216 bytes and each tail has 76.
    EXPECT_EQ(nv::fallowSector(), -1);
    for (const auto& [id, value] : written) {
        EXPECT_EQ(read(8, id), value) << id;
    }
    EXPECT_EQ(update(8, 100, text(200, 'z')), nv::FlashFull);
    // A small record still fits in a sector's tail.
    EXPECT_EQ(update(8, 101, "tiny"), 0u);
    ASSERT_EQ(NvDeleteRecord(8, 0), 0u);
    // Twelve again: the twelve written by hand, plus the tiny one, less the deleted one.
    EXPECT_EQ(nv::initialise(), 12u);
}

// Power cuts: every record reads its old or its new value, the others are
// intact, and the store goes on working.
class NvramPowerCutTest : public NvramStoreTest {
protected:
    void SetUp() override {
        ASSERT_EQ(update(1, 1, "alpha"), 0u);
        ASSERT_EQ(update(1, 2, text(100, 'b')), 0u);
        ASSERT_EQ(update(0, 3, text(40, 'c')), 0u);
        // Must mirror the updates above, as every later check compares the store with this map.
        records_ = {{{1, 1}, "alpha"}, {{1, 2}, text(100, 'b')}, {{0, 3}, text(40, 'c')}};
    }
    void expectOldOrNew(std::pair<std::uint32_t, std::uint16_t> changed, std::optional<std::string> newValue,
                        bool completed) {
        for (const auto& [key, value] : records_) {
            std::optional<std::string> now = read(key.first, key.second);
            if (key == changed) {
                // An empty newValue stands for a deletion, so a missing record then counts as the
                // new state. Once the operation has completed, the old value is no longer
                // accepted.
                EXPECT_TRUE(now == value || now == newValue) << key.first << ":" << key.second;
                if (completed) {
                    EXPECT_EQ(now, newValue);
                }
            } else {
                EXPECT_EQ(now, value) << key.first << ":" << key.second;
            }
        }
        // Still usable.
        EXPECT_EQ(update(9, 9, "after"), 0u);
        EXPECT_EQ(read(9, 9), "after");
    }
    int run(const std::function<void()>& operation, std::pair<std::uint32_t, std::uint16_t> changed,
            std::optional<std::string> newValue) {
        // Taken before the operation, so that the cuts can be tried from the same starting bytes
        // even though the check itself writes a record (9, 9).
        std::string before = regionBytes(kMctNvram);
        return cutEverywhere(
            kMctNvram, before, [] { nv::initialise(); }, operation, [] { nv::initialise(); },
            [&](bool completed) { expectOldOrNew(changed, newValue, completed); });
    }

    std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> records_;
};

TEST_F(NvramPowerCutTest, Update) {
    EXPECT_GE(run([&] { update(1, 2, "new value"); }, {1, 2}, "new value"), 3);
}

TEST_F(NvramPowerCutTest, Delete) {
    EXPECT_GE(run([&] { NvDeleteRecord(1, 1); }, {1, 1}, std::nullopt), 1);
}

TEST_F(NvramPowerCutTest, UpdateThatPacks) {
    // The region just before an update that packs.
    std::string filler = text(280, 'f');
    std::string before;
    bool packs = false;
    for (int i = 0; i < 30 && !packs; ++i) {
        before = regionBytes(kMctNvram);
        int fallow = nv::fallowSector();
        ASSERT_EQ(update(5, 5, filler), 0u);
        // A change of fallow sector is the sign that the update packed. The loop then stops with
        // `before` still holding the bytes from just ahead of that update.
        packs = fallow != nv::fallowSector();
    }
    ASSERT_TRUE(packs);
    // Each round wrote the same filler, so that is the old value in `before`. The new text differs
    // from it, which lets the check tell old from new.
    records_[{5, 5}] = filler;
    std::string packed = text(280, 'p');
    int points = cutEverywhere(
        kMctNvram, before, [] { nv::initialise(); }, [&] { update(5, 5, packed); }, [] { nv::initialise(); },
        [&](bool completed) { expectOldOrNew({5, 5}, packed, completed); });
    // The fallow sector's erase, then the new copy and the old one's deletion.
    EXPECT_GE(points, 5);
}

TEST_F(NvramPowerCutTest, StartUpFallowChoice) {
    // Every sector holds a live record: the start-up moves the records of
    // the sector with most dead bytes elsewhere.
    std::string before = regionBytes(kMctNvram);
    for (int s = 0; s < 4; ++s) {
        // Offset 512 lies clear of the SetUp records, which take 24 + 116 + 56 = 196 bytes at the
        // start of sector 1. The scan has to cross the erased gap to find these.
        std::uint32_t header = nvram() + 1024 * s + 512;
        // A live record (type 6, id s) in each sector, and dead bytes in sector 2.
        std::uint8_t fields[16] = {0xD5, 0xAB, 0, 0, 6, 0, 0, 0, static_cast<std::uint8_t>(s), 0, 0, 0,
                                   0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(at(header), fields, 16);
        records_[{6, static_cast<std::uint16_t>(s)}] = "";
    }
    std::uint8_t dead[16] = {0x55, 0xAA, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(at(nvram() + 2048), dead, 16);
    std::string prepared = regionBytes(kMctNvram);
    (void)before;
    // The start-up is itself the operation being cut, so nothing is run ahead of it. Moving
    // records changes no value, so the check ignores whether it completed and expects all of them
    // intact.
    int points = cutEverywhere(
        kMctNvram, prepared, [] {}, [] { nv::initialise(); }, [] { nv::initialise(); },
        [&](bool) {
            for (const auto& [key, value] : records_) {
                EXPECT_EQ(read(key.first, key.second), value) << key.first << ":" << key.second;
            }
        });
    EXPECT_GE(points, 1);
}

} // namespace tarnel::testing
