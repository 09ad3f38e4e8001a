// The record file system through its exports: set-up by flash size, the
// layout on flash, the operations and their result codes, cleaning and
// compaction.
#include "FsTestSupport.h"

#include <cstring>
#include <set>

namespace tarnel::testing {

namespace {

// Drives the record file system through its exported calls and compares the results with exact
// codes, sizes and bytes on flash. Tests that look below the exports take a record's address from
// the handle table and read the header in front of it, while snapshot() shows the write block, the
// write position and the spare. Many tests end with a restart, which proves that a state was on
// flash and not only in memory. The figures assume the default layout of eight 1024-byte blocks;
// separate fixtures change the total flash size or the block size.
std::uint16_t half(const std::uint8_t* at) {
    std::uint16_t value;
    // Copying the bytes avoids a misaligned or aliased read through a byte pointer; the value
    // comes out in the byte order of the host.
    std::memcpy(&value, at, 2);
    return value;
}

} // namespace

class RecordFsTest : public FsTest {
protected:
    // The header of the record whose data the table entry names.
    const std::uint8_t* headerOf(std::uint16_t h) {
        // The table holds 32-bit flash addresses of the record data, indexed by handle, and the
        // 16-byte header lies directly before the data. The handle must be in use, since the entry
        // is not checked.
        auto* table = static_cast<const std::uint32_t*>(DbPointTable());
        return at(table[h] - 16);
    }
    // The status halfword sits at offset 4, behind the record's 32-bit size.
    std::uint16_t status(std::uint16_t h) { return half(headerOf(h) + 4); }
};

TEST_F(RecordFsTest, AFreshFileSystemHasARootAndTheSpareIsBlockZero) {
    EXPECT_EQ(record_fs::snapshot().segForClean, 0u);
    // Block 0 starts as the erased spare, so the first records go into block 1, whose header is 0
    // for a block in use.
    EXPECT_TRUE(blank(0));
    EXPECT_EQ(header(1), 0u);
    EXPECT_EQ(log.count("Creating a root directory"), 1u);
    EXPECT_EQ(log.count("Recovery complete"), 1u);
    // The layout gives 1228 handles and the root takes handle 0, which leaves 1227.
    EXPECT_EQ(DbFreeRec(), 1227u);
    EXPECT_EQ(DbPointTableEdition(), 0u);
    const std::uint8_t* root = headerOf(0);
    EXPECT_EQ(half(root + 4), 0x3F72);  // directory, adopted
    const std::uint8_t tail[8] = {5, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(root + 24, tail, 8), 0);
    EXPECT_EQ(half(root + 16), 0xFF01);
    EXPECT_EQ(assertions(), 0u);
}

struct FlashSizeCase {
    int totalSize;
    std::uint32_t handles;
};

class FlashSizeTest : public FsTest, public ::testing::WithParamInterface<FlashSizeCase> {
protected:
    FlashSizeTest() : FsTest(layoutFor(GetParam().totalSize)) {}
    // Static because it runs while the base class is still to be constructed, when no member may
    // be used.
    static FlashLayout layoutFor(int total) {
        FlashLayout layout = fsLayout();
        layout.totalSize = total;
        return layout;
    }
};

TEST_P(FlashSizeTest, TheHandleCountFollowsTheTotalFlashSize) {
    // The start values differ from the expected ones, so a call that wrote nothing would be
    // noticed even where the expected maximum is 0.
    std::uint32_t maximum = 1;
    std::uint32_t second = 0;
    DbMaxHandles(&maximum, &second);
    EXPECT_EQ(maximum, GetParam().handles);
    EXPECT_EQ(second, 10u);
    if (GetParam().handles == 0) {
        EXPECT_EQ(log.count("Unknown flash size!"), 1u);
        // Without handles every call here must fail by its code and leave the flash as it was:
        // adding an orphan finds no free handle (0xFFF5), and any handle passed in is invalid
        // (0xFFF3).
        std::string before = fsBytes();
        EXPECT_EQ(DbGetHandle("db"), 0xFFF5);
        EXPECT_EQ(DbAddRec(0xFFFF, 4, 0), 0xFFF5);
        EXPECT_EQ(DbAddRec(3, 4, 0), 0xFFF3);
        EXPECT_EQ(andRec(1, nullptr, 1, 0), 0xFFF3);
        EXPECT_EQ(DbFirstRec(0), 0xFFF3);
        EXPECT_EQ(DbFreeRec(), 0u);
        EXPECT_EQ(fsBytes(), before);
    } else {
        // One handle fewer than the maximum, because the root uses one.
        EXPECT_EQ(DbFreeRec(), GetParam().handles - 1);
    }
}

// The last case lies between two known sizes, which shows that an unlisted size gives no handles
// instead of a value from its neighbours.
INSTANTIATE_TEST_SUITE_P(Sizes, FlashSizeTest,
                         ::testing::Values(FlashSizeCase{0x200000, 1228}, FlashSizeCase{0x400000, 6144},
                                           FlashSizeCase{0x800000, 12288}, FlashSizeCase{0xA00000, 17203},
                                           FlashSizeCase{0xE00000, 20889}, FlashSizeCase{0x1000000, 27648},
                                           FlashSizeCase{0x2000000, 65486}, FlashSizeCase{0xC00000, 0}));

TEST_F(RecordFsTest, RecordSizesRoundToFourBytesBehindTheHeader) {
    struct Case {
        std::uint32_t size;
        std::uint32_t occupies;
    } cases[] = {{0, 16}, {1, 20}, {4, 20}, {5, 24}, {8, 24}, {9, 28}};
    // A record takes 16 bytes plus its size rounded up to 4: size 5 gives 16 + 8 = 24. The six
    // records add up to 132 bytes and stay in one block, so the write position grows by just the
    // record each time.
    for (const Case& c : cases) {
        std::uint32_t before = record_fs::snapshot().writePosition;
        std::uint16_t h = DbAddRec(0xFFFF, c.size, 0);
        ASSERT_LT(h, 0xFFD0);
        EXPECT_EQ(record_fs::snapshot().writePosition - before, c.occupies) << c.size;
        EXPECT_EQ(status(h), 0xCFB2);
    }
}

TEST_F(RecordFsTest, StatusWordsOfAdoptionAndDeletion) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t h = add(db, "abcd");
    // From orphan (0xCFB2) to adopted (0x0F32) to deleted (0x0312), each step only turns ones into
    // zeros, which flash allows without an erase.
    EXPECT_EQ(status(h), 0x0F32);
    // Taken before the deletion, because the table names the record only while it is live.
    const std::uint8_t* old = headerOf(h);
    ASSERT_EQ(DbDeleteRec(db, h), 0);
    EXPECT_EQ(half(old + 4), 0x0312);
    // The deleted record keeps the handle of the database it was removed from at offset 12.
    EXPECT_EQ(half(old + 12), db);
}

TEST_F(RecordFsTest, LinksTakeTwoValuesThenTheRecordIsRewritten) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t a = add(db, "a");
    const std::uint8_t* dbHeader = headerOf(db);
    // The child link's first value went into slot 0.
    EXPECT_EQ(half(dbHeader + 18), a);
    EXPECT_EQ(half(dbHeader + 20), 0xFFFF);
    ASSERT_EQ(DbDeleteRec(db, a), 0);
    // Truncated: slot 0 zero, slot 1 still erased, so the link reads none.
    EXPECT_EQ(half(dbHeader + 18), 0);
    EXPECT_EQ(DbFirstRec(db), 0xFFFE);
    std::uint16_t b = add(db, "b");
    EXPECT_EQ(half(dbHeader + 20), b);
    // The second value still fits into the same record, so the database has not moved.
    EXPECT_EQ(headerOf(db), dbHeader);
    ASSERT_EQ(DbDeleteRec(db, b), 0);
    std::uint16_t c = add(db, "c");
    // Both slots used: the database record got a new version.
    EXPECT_NE(headerOf(db), dbHeader);
    EXPECT_EQ(chain(db), std::vector<std::uint16_t>{c});
    EXPECT_STREQ(static_cast<const char*>(DbName(db)), "db");
}

TEST_F(RecordFsTest, DatabasesAreFoundByNameAndPattern) {
    std::uint16_t ab = DbGetHandle("ab");
    std::uint16_t abc = DbGetHandle("abc");
    std::uint16_t a = DbGetHandle("a");
    std::uint16_t abcd = DbGetHandle("abcd");
    EXPECT_EQ(DbGetHandle("ab"), ab);
    // The start value 0xFFFF searches from the first database; a database handle continues behind
    // it. Matches come in the order of creation, so "ab" is found before "a".
    EXPECT_EQ(find(0xFFFF, "*"), ab);
    EXPECT_EQ(find(ab, "*"), abc);
    EXPECT_EQ(find(0xFFFF, "ab*"), ab);
    EXPECT_EQ(find(ab, "ab*"), abc);
    EXPECT_EQ(find(0xFFFF, "*c"), abc);
    EXPECT_EQ(find(abc, "*c"), 0xFFFF);
    EXPECT_EQ(find(0xFFFF, "a"), a);
    // Matching is case sensitive.
    EXPECT_EQ(find(0xFFFF, "A*"), 0xFFFF);
    EXPECT_EQ(find(0xFFFF, "a*b*c*d"), abcd);
    EXPECT_EQ(find(0xFFFF, nullptr), 0xFFEC);
    EXPECT_EQ(find(900, "*"), 0xFFF3);
    std::uint16_t r = add(ab, "x");
    // A data record is a valid handle but no place to continue a search from, hence a different
    // code than for the free handle above.
    EXPECT_EQ(find(r, "*"), 0xFFEF);
    EXPECT_EQ(DbGetHandle(nullptr), 0xFFEC);
    EXPECT_EQ(DbDelete("nothing"), 0xFFF4);
    EXPECT_EQ(DbDelete(nullptr), 0xFFEC);
    EXPECT_EQ(DbName(r), nullptr);
    // A long run of stars against a long name ends.
    std::string name(200, 'a');
    std::uint16_t longName = DbGetHandle(name.c_str());
    std::string pattern;
    for (int i = 0; i < 100; ++i) {
        pattern += "*a";
    }
    // The final b cannot match a name made only of a's. A matcher that retried every split among
    // 100 stars would practically never return here.
    pattern += "b";
    EXPECT_EQ(find(0xFFFF, pattern.c_str()), 0xFFFF);
    // Without the b the pattern needs at least 100 a's, so of all the names only the long one
    // matches.
    EXPECT_EQ(find(0xFFFF, (pattern.substr(0, pattern.size() - 1)).c_str()), longName);
}

TEST_F(RecordFsTest, ArgumentErrorsOfTheRecordOperations) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t r = add(db, "0123456789");
    // 0xFFD0 as the parent makes an orphan just as 0xFFFF does. With no source data the ten bytes
    // stay erased and read 0xFF.
    std::uint16_t orphan = DbAddRec(0xFFD0, 10, 0);
    // The largest record is the block size less 20: 4 bytes of block header and 16 of record
    // header. The cases with block - 19 are therefore one byte too large.
    std::uint32_t block = blockSize();
    // All calls run in the order written while the array is built, before the first comparison, so
    // a call that wrongly succeeded would change what the later ones see. In the wrapping case
    // 0xFFFFFFFF + 2 is 1 in 32 bits, which a plain comparison with the record's end would accept.
    struct Case {
        const char* what;
        std::uint16_t result;
        std::uint16_t expected;
    } cases[] = {
        {"orphan's data reads erased", static_cast<std::uint16_t>(data(orphan) == std::string(10, '\xFF') ? 0 : 1), 0},
        {"and past the end", andRec(orphan, "abcd", 4, 8), 0xFFF1},
        {"and with a wrapping range", andRec(orphan, "abcd", 0xFFFFFFFF, 2), 0xFFF1},
        {"and on a database", andRec(db, "abcd", 1, 0), 0xFFEE},
        {"add to the root", DbAddRec(0, 4, deviceData("abcd")), 0xFFEB},
        {"add to a data record", DbAddRec(r, 4, deviceData("abcd")), 0xFFEF},
        {"add to a free handle", DbAddRec(700, 4, 0), 0xFFF3},
        {"add too large", DbAddRec(db, block - 19, 0), 0xFFF2},
        {"replace too large", DbReplaceRec(r, block - 19, nullptr), 0xFFF2},
        {"replace a database", DbReplaceRec(db, 4, nullptr), 0xFFEE},
        {"delete an adopted record as orphan", DbDeleteRec(0xFFFF, r), 0xFFED},
        {"delete a database as record", DbDeleteRec(0xFFFF, db), 0xFFEE},
        {"delete from the wrong database", DbDeleteRec(DbGetHandle("other"), r), 0xFFF0},
        {"adopt into the root", DbAddOrphan(0, orphan), 0xFFEB},
        {"adopt an adopted record", DbAddOrphan(db, r), 0xFFED},
        {"replace by an adopted record", DbReplaceOrphan(r, r), 0xFFED},
        {"first record of a data record", DbFirstRec(r), 0xFFEF},
        {"next of a free handle", DbNextRec(1000), 0xFFF3},
        {"range of one record", DbDeleteRecRange(db, r, r), 0xFFEA},
        {"range of a record elsewhere", DbDeleteRecRange(db, db, orphan), 0xFFF0},
        {"handle taken modulo 65536", DbNextRec(static_cast<std::uint16_t>(0x10000 + r)), 0xFFFE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    // With 0 the size includes the 16-byte header, with 1 it is the data alone; neither is rounded
    // up to 4.
    EXPECT_EQ(DbRecSize(r, 0), 26u);
    EXPECT_EQ(DbRecSize(r, 1), 10u);
    // Sizes are 32 bits wide and so are their errors: all ones for a free handle, one less when
    // the handle is not a database.
    EXPECT_EQ(DbRecSize(900, 1), 0xFFFFFFFFu);
    EXPECT_EQ(DbSize(r, 0), 0xFFFFFFFEu);
    EXPECT_EQ(DbSize(db, 1), 10u);
    // The database's own header and 11 bytes of data, then the record with its header: 53 bytes.
    // With 1 only the data of the records counts.
    EXPECT_EQ(DbSize(db, 0), 16u + 11u + 26u);
    EXPECT_EQ(assertions(), 0u);
}

TEST_F(RecordFsTest, ANameTooLongForOneRecordIsRefused) {
    // A record cannot span blocks, so a name as long as a block has to be refused by its code,
    // without tripping an internal check.
    std::string name(blockSize(), 'n');
    EXPECT_EQ(DbGetHandle(name.c_str()), 0xFFF2);
    EXPECT_EQ(assertions(), 0u);
}

TEST_F(RecordFsTest, AndRecClearsBitsInPlace) {
    std::uint16_t h = DbAddRec(0xFFFF, 8, 0);
    const void* before = DbPointTable();
    // Offset 3 is odd, so the two bytes fall into different halfwords and the neighbours in each
    // must keep their ones.
    ASSERT_EQ(andRec(h, "\x0F\xF0", 2, 3), 0);
    // A null source clears the range to zero.
    ASSERT_EQ(andRec(h, nullptr, 1, 7), 0);
    // The length is given explicitly, because the last byte is zero and would otherwise end the
    // string early.
    EXPECT_EQ(data(h), std::string("\xFF\xFF\xFF\x0F\xF0\xFF\xFF\x00", 8));
    // Offset 8 is the end of the record; an empty range there is valid and writes nothing.
    EXPECT_EQ(andRec(h, "x", 0, 8), 0);
    EXPECT_EQ(log.count("Nothing to write"), 1u);
    // Bits are cleared in place, so no record moves and the table keeps both its address and its
    // edition.
    EXPECT_EQ(DbPointTable(), before);
    EXPECT_EQ(DbPointTableEdition(), 0u);
}

TEST_F(RecordFsTest, ReplacingKeepsTheHandleAndPlaceAndRaisesTheEditionByOne) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t a = add(db, "first");
    std::uint16_t b = add(db, "second");
    std::uint16_t c = add(db, "third");
    for (int i = 0; i < 3; ++i) {
        std::uint32_t edition = DbPointTableEdition();
        std::string value = "version " + std::to_string(i);
        ASSERT_EQ(replace(b, value), 0);
        // The data moves to a new address under the same handle, so holders of addresses need
        // exactly one change of edition to notice it.
        EXPECT_EQ(DbPointTableEdition(), edition + 1);
        EXPECT_EQ(chain(db), (std::vector<std::uint16_t>{a, b, c}));
        EXPECT_EQ(data(b), value);
    }
    restart();
    EXPECT_EQ(chain(db), (std::vector<std::uint16_t>{a, b, c}));
    EXPECT_EQ(data(b), "version 2");
}

TEST_F(RecordFsTest, OrphansAreAdoptedReplacedAndDeleted) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t kept = add(db, "old");
    std::uint16_t o1 = add(0xFFFF, "orphan one");
    std::uint16_t o2 = add(0xFFFF, "orphan two");
    std::uint16_t o3 = add(0xFFFF, "orphan three");
    ASSERT_EQ(DbAddOrphan(db, o1), 0);
    ASSERT_EQ(DbReplaceOrphan(kept, o2), 0);
    // The orphan's data now belongs to the handle it replaced, and its own handle is free again.
    EXPECT_EQ(DbRecSize(o2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(chain(db), (std::vector<std::uint16_t>{kept, o1}));
    EXPECT_EQ(data(kept), "orphan two");
    EXPECT_EQ(orphanHandles(), std::vector<std::uint16_t>{o3});
    ASSERT_EQ(DbDeleteAllOrphans(), 0);
    EXPECT_TRUE(orphanHandles().empty());
    // The restart shows that adoption, replacement and deletion were all recorded on flash.
    restart();
    EXPECT_EQ(data(o1), "orphan one");
    EXPECT_EQ(chain(db), (std::vector<std::uint16_t>{kept, o1}));
}

TEST_F(RecordFsTest, RangesAndDatabasesAreDeleted) {
    std::uint16_t db = DbGetHandle("db");
    std::vector<std::uint16_t> r;
    for (int i = 0; i < 6; ++i) {
        r.push_back(add(db, "record " + std::to_string(i)));
    }
    // The first handle is exclusive. Passing the database itself therefore starts at its first
    // record, and r[0] and r[1] go.
    ASSERT_EQ(DbDeleteRecRange(db, db, r[1]), 0);
    EXPECT_EQ(chain(db), (std::vector<std::uint16_t>{r[2], r[3], r[4], r[5]}));
    // Here r[2] is the record before the range and stays, while r[3] and r[4] are deleted.
    ASSERT_EQ(DbDeleteRecRange(db, r[2], r[4]), 0);
    EXPECT_EQ(chain(db), (std::vector<std::uint16_t>{r[2], r[5]}));
    // The end must lie behind the start in the chain; the reversed order is refused with the same
    // code as a range of one record.
    EXPECT_EQ(DbDeleteRecRange(db, r[5], r[2]), 0xFFEA);
    std::uint32_t free = DbFreeRec();
    ASSERT_EQ(DbDelete("db"), 0);
    // Three handles come back: the database and its two remaining records.
    EXPECT_EQ(DbFreeRec(), free + 3);
    EXPECT_TRUE(databaseNames().empty());
    restart();
    EXPECT_TRUE(databaseNames().empty());
    EXPECT_EQ(DbFreeRec(), free + 3);
}

class LargeFsTest : public FsTest {
protected:
    // 1227 empty records of 16 bytes need 19632 bytes, more than the 7140 of the default layout.
    // Blocks of 4096 bytes make the handles run out before the space does.
    LargeFsTest() : FsTest(fsLayout(4096, 8)) {}
};

TEST_F(LargeFsTest, EveryHandleInUseRefusesNewRecords) {
    std::uint32_t free = DbFreeRec();
    std::uint32_t made = 0;
    for (std::uint32_t i = 0; i < free; ++i) {
        std::uint16_t h = DbAddRec(0xFFFF, 0, 0);
        ASSERT_LT(h, 0xFFD0) << i;
        ++made;
    }
    // The refusal must be the code for no free handle, not the one for no space.
    EXPECT_EQ(DbAddRec(0xFFFF, 0, 0), 0xFFF5);
    EXPECT_EQ(DbFreeRec(), 0u);
    EXPECT_EQ(made, 1227u);
}

TEST_F(RecordFsTest, FiguresOfTheFileSystem) {
    std::uint32_t info[5] = {};
    DbFileSysInfo(info);
    EXPECT_EQ(info[0], region());
    EXPECT_EQ(info[1], 8u);
    EXPECT_EQ(info[2], 1024u);
    EXPECT_EQ(info[4], 1u);
    std::uint32_t largest = DbMaxNewRecSize(0);
    // One block less its 4-byte header and the 16-byte record header: 1004 bytes.
    EXPECT_EQ(largest, 1020u - 16u);
    EXPECT_EQ(DbMaxNewRecSize(2), largest + 8);
    EXPECT_EQ(DbMaxNewRecSize(7), largest + 16);
    // The spare does not count as free space, so seven blocks remain, less the 32 bytes of the
    // root: 7108.
    EXPECT_EQ(DbFreeSpace(), 7u * 1020u - 32u);
    // Both calls must accept null pointers and simply return.
    DbFileSysInfo(nullptr);
    DbMaxHandles(nullptr, nullptr);
}

TEST_F(RecordFsTest, ARecordOfBlockSizeMinusTwentyFitsAfterCleaning) {
    std::uint16_t db = DbGetHandle("db");
    for (int i = 0; i < 20; ++i) {
        std::uint16_t h = add(db, std::string(200, static_cast<char>('a' + i)));
        ASSERT_LT(h, 0xFFD0);
        ASSERT_EQ(DbDeleteRec(db, h), 0);
    }
    std::uint16_t big = DbAddRec(db, blockSize() - 20, 0);
    // This record fills a whole block to the last byte, so it needs one that holds no live record.
    ASSERT_LT(big, 0xFFD0);
    EXPECT_EQ(DbRecSize(big, 1), blockSize() - 20);
    // The spare must never become the write block, or the next cleaning would have nowhere to copy
    // to.
    EXPECT_NE(record_fs::snapshot().segForClean, record_fs::snapshot().currSeg);
    EXPECT_EQ(assertions(), 0u);
}

TEST_F(RecordFsTest, CleaningMovesTheLiveRecordsIntoTheSpare) {
    std::uint16_t db = DbGetHandle("db");
    std::vector<std::uint16_t> kept;
    // Fill the write block with records, half of them deleted.
    for (int i = 0; i < 8; ++i) {
        std::uint16_t h = add(db, std::string(100, static_cast<char>('A' + i)));
        if (i % 2 == 0) {
            ASSERT_EQ(DbDeleteRec(db, h), 0);
        } else {
            kept.push_back(h);
        }
    }
    auto before = record_fs::snapshot();
    std::uint32_t cleaned = before.currSeg;
    // Another block becomes the write block so that the first may be cleaned.
    ASSERT_LT(add(db, std::string(900, 'z')), 0xFFD0);
    ASSERT_NE(record_fs::snapshot().currSeg, cleaned);
    auto write = record_fs::snapshot().currSeg;
    ASSERT_EQ(DbCleanOneSector(), 1u);
    auto after = record_fs::snapshot();
    EXPECT_EQ(after.currSeg, write);
    // The roles swap: the cleaned block is erased and becomes the spare, and the former spare is
    // now a block in use with header 0.
    EXPECT_EQ(after.segForClean, cleaned);
    EXPECT_TRUE(blank(cleaned));
    EXPECT_EQ(header(before.segForClean), 0u);
    for (std::uint16_t h : kept) {
        auto* table = static_cast<const std::uint32_t*>(DbPointTable());
        // The block index follows from the address; every kept record must now lie in the former
        // spare.
        EXPECT_EQ((table[h] - region()) / blockSize(), before.segForClean);
    }
    // No other block holds deleted records, so a second call finds nothing to clean.
    EXPECT_EQ(DbCleanOneSector(), 0u);
    EXPECT_EQ(log.count("Cleaning block number " + std::to_string(cleaned)), 1u);
}

TEST_F(RecordFsTest, NoRoomAfterTheOptimisationIsReported) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t last = 0;
    // Each record takes 516 bytes and two would need 1032, more than a block holds, so space runs
    // out after a few rounds, long before the handles do.
    while ((last = add(db, std::string(500, 'x'))) < 0xFFD0) {
    }
    EXPECT_EQ(last, 0xFFF6);
    EXPECT_EQ(log.count("Not enough free space, calling optimise") > 0, true);
    bool logged = false;
    for (const auto& entry : log.entries()) {
        // Only the start is compared, because figures follow in the line.
        logged = logged || entry.text.rfind("Solution not found: FreeSpace=", 0) == 0;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(assertions(), 0u);
    FsContents kept = contents();
    restart();
    // The refused add must leave no trace, neither in memory nor after recovery.
    EXPECT_EQ(contents(), kept);
}

TEST_F(RecordFsTest, CompactionGathersTheRecordsAtTheStart) {
    std::uint16_t db = DbGetHandle("db");
    std::vector<std::uint16_t> records;
    for (int i = 0; i < 30; ++i) {
        records.push_back(add(db, std::string(90, static_cast<char>('a' + i % 26))));
    }
    for (int i = 0; i < 30; i += 3) {
        ASSERT_EQ(DbDeleteRec(db, records[i]), 0);
    }
    FsContents kept = contents();
    std::uint32_t size = DbCompact();
    EXPECT_EQ(size % blockSize(), 0u);
    EXPECT_LT(size, 8u * blockSize());
    // Walks the records of each block behind the reported size and expects only deleted ones
    // there.
    for (std::uint32_t b = size / blockSize(); b < 8; ++b) {
        const std::uint8_t* bytes = at(region() + b * blockSize());
        for (std::uint32_t off = 4; off + 16 <= blockSize();) {
            std::uint32_t recordSize;
            std::memcpy(&recordSize, bytes + off, 4);
            // An erased size word marks the end of the records in the block.
            if (recordSize == 0xFFFFFFFF) {
                break;
            }
            // Deletion clears exactly the bits 0x0C20: 0x0F32 has all of them, 0x0312 has none. A
            // record with all of them set is live.
            EXPECT_NE(half(bytes + off + 4) & 0x0C20, 0x0C20) << "live record beyond the compacted size";
            // Header plus data rounded up to 4, as the file system lays records out: size 90 gives
            // 109 & ~3 = 108.
            off += (recordSize + 19) & ~3u;
        }
    }
    EXPECT_EQ(contents(), kept);
    restart();
    EXPECT_EQ(contents(), kept);
    EXPECT_EQ(assertions(), 0u);
}

TEST_F(RecordFsTest, AfterCompactionTheSpareIsBlockZero) {
    std::uint16_t db = DbGetHandle("db");
    for (int i = 0; i < 4; ++i) {
        std::uint16_t h = add(db, std::string(300, static_cast<char>('a' + i)));
        if (i % 2 == 0) {
            ASSERT_EQ(DbDeleteRec(db, h), 0);
        }
    }
    FsContents kept = contents();
    // The two remaining records, the root and the database fit into one block. With the spare at
    // block 0 in front of it the compacted size is two blocks.
    EXPECT_EQ(DbCompact(), 2u * blockSize());
    EXPECT_EQ(record_fs::snapshot().segForClean, 0u);
    EXPECT_TRUE(blank(0));
    EXPECT_EQ(contents(), kept);
}

TEST_F(RecordFsTest, SecuringZeroesDeletedDataOnly) {
    std::uint16_t db = DbGetHandle("db");
    std::uint16_t gone = add(db, "secret!!");
    std::uint16_t kept = add(db, "visible!");
    // The address is taken while the record is live; deletion alone leaves the data bytes readable
    // on flash.
    const std::uint8_t* goneData = at(static_cast<const std::uint32_t*>(DbPointTable())[gone]);
    ASSERT_EQ(DbDeleteRec(db, gone), 0);
    DbSecure();
    // Zeroing only clears bits, so it works in place and the record right behind this one is not
    // touched.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(goneData), 8), std::string(8, '\0'));
    EXPECT_EQ(data(kept), "visible!");
    EXPECT_EQ(log.count("Securing block number 0"), 1u);
}

TEST_F(RecordFsTest, TheImageStateIsPublishedWhenTheModuleEnds) {
    // Ending the module is what publishes the state, so it has to happen before the state is read.
    files.reset();
    FilesystemImageState state = FilesystemImageState::get();
    EXPECT_EQ(state.FSVersion, 0x03010200u);
    EXPECT_EQ(state.FSCompatibility, (std::array<std::uint8_t, 8>{5, 4, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log.count("FS version = 3.1.2.0"), 1u);
    // The module is started again so that the fixture is whole when the test ends.
    files.emplace(fileOptions);
}

TEST_F(RecordFsTest, AFailedCheckEndsTheOperationAndSkipsTheCompactionAtExit) {
    std::uint16_t db = DbGetHandle("db");
    // The root has handle 0 and the database 1, so the first record gets 2.
    ASSERT_EQ(add(db, "kept"), 2);
    // The root's status cleared to a data record: a broken root.
    auto* table = static_cast<const std::uint32_t*>(DbPointTable());
    // 0x3F72 becomes 0x0F32 by clearing bits only, so the write needs no erase. It goes to the
    // table address less 12, which is offset 4 of the root's header.
    std::uint16_t data = 0x0F32;
    ASSERT_EQ(FlashWrite(table[0] - 12, &data, 2), 0u);
    std::string before = fsBytes();
    EXPECT_EQ(DbGetHandle("other"), 0xFFFE);
    EXPECT_EQ(assertions(), 1u);
    EXPECT_EQ(log.count("Root entry corrupted"), 1u);
    // The failed check must end the call before anything is written.
    EXPECT_EQ(fsBytes(), before);
    FilesystemImageState::update([](FilesystemImageState& state) {
        state.compactOnExit = true;
        // Set to zero first, so that a compaction at exit would show as a changed size.
        state.savedSize = 0;
    });
    files.reset();
    EXPECT_EQ(FilesystemImageState::get().savedSize, 0u);
    EXPECT_EQ(fsBytes(), before);
    // The image state outlives the module, so the flag is taken back before the next one starts;
    // otherwise that one would compact at its own end.
    FilesystemImageState::update([](FilesystemImageState& state) { state.compactOnExit = false; });
    files.emplace(fileOptions);
}

TEST_F(RecordFsTest, AWipedRegionIsRecoveredWithANewEdition) {
    std::uint16_t db = DbGetHandle("db");
    add(db, "x");
    std::uint32_t edition = DbPointTableEdition();
    for (std::uint32_t b = 0; b < 8; ++b) {
        // The blocks are erased underneath the running module, so its table still names records
        // that no longer exist.
        ASSERT_EQ(FlashErase(region() + b * blockSize()), 0u);
    }
    record_fs::rebuildAfterWipe();
    // The edition must differ, since it is how users of the table learn that the addresses they
    // hold are stale.
    EXPECT_NE(DbPointTableEdition(), edition);
    EXPECT_TRUE(databaseNames().empty());
    // Only the newly made root takes a handle, as on a fresh file system.
    EXPECT_EQ(DbFreeRec(), 1227u);
}

} // namespace tarnel::testing
