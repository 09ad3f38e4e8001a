// Start-up recovery over regions written from text descriptions: each case
// is the flash a power cut (or a fault) leaves, and recovery must bring
// back the old or the new state.
#include "FsTestSupport.h"
#include "FsImageText.h"

namespace tarnel::testing {

class RecoveryFixtureTest : public FsTest {
protected:
    // Writes the described region into the flash and recovers it.
    void load(const std::string& description) {
        fs_image::Region region = fs_image::writeRegion("geometry blocks=8 size=1024\n" + description);
        ASSERT_EQ(region.bytes.size(), fsBytes().size());
        restoreFs(region.bytes);
        restart();
        ASSERT_TRUE(record_fs::isReady());
    }
    std::string dump() { return fs_image::dumpRegion(fsBytes(), blockSize()); }
    std::uint16_t statusAt(std::uint32_t block, std::uint32_t offset) {
        std::uint16_t value;
        std::memcpy(&value, at(region() + block * blockSize() + offset + 4), 2);
        return value;
    }
};

// One database "db" (handle 1) with records 2 and 3 in block 1.
const char* const kDatabase = R"(
block 1
root child=1
db handle=1 name="db" child=2 head=0
rec handle=2 data="two" next=3 head=1
rec handle=3 data="three" head=1
)";

TEST_F(RecoveryFixtureTest, ACleaningCutInItsCopyLeavesTheSourceAndErasesTheSpare) {
    load(std::string(kDatabase) + R"(
block 0 header=0xFFFFFFFF
rec handle=2 data="two" next=3 head=1
)");
    EXPECT_TRUE(blank(0));
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(record_fs::snapshot().segForClean, 0u);
}

TEST_F(RecoveryFixtureTest, ACleaningCutInItsEraseIsFinished) {
    // Block 2 is a complete copy of block 1 (marker 3 x 255), whose erase
    // stopped half way: its header is erased, the rest not.
    std::string copy = std::string(kDatabase);
    copy.replace(copy.find("block 1"), 7, "block 2 header=765");
    load(copy + R"(
block 1 header=0xFFFFFFFF
at 200
rec handle=3 data="three" head=1
)");
    EXPECT_EQ(record_fs::blockErasedTail(1), 1020u);
    EXPECT_EQ(header(2), 0u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(DbFreeRec(), 1228u - 4u);
}

TEST_F(RecoveryFixtureTest, ACleaningCutBeforeItsLastHeaderIsCompleted) {
    std::string copy = std::string(kDatabase);
    copy.replace(copy.find("block 1"), 7, "block 2 header=765");
    load(copy);
    EXPECT_EQ(header(2), 0u);
    EXPECT_EQ(record_fs::blockErasedTail(1), 1020u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "three"}));
}

TEST_F(RecoveryFixtureTest, HeaderWordsThatAreNoMarkersAreErasedOrFinished) {
    // An upper halfword of 0 is a torn clearing of a marker: the block's
    // records stay. Any other header that is no marker is erased.
    load(std::string(kDatabase) + R"(
block 3 header=0x12345678
rec handle=9 data="stray" orphan
block 4 header=1000
rec handle=10 data="kept" orphan
block 5 header=511
)");
    EXPECT_EQ(header(3) == 0xFFFFFFFF || header(3) == 0, true);
    EXPECT_EQ(record_fs::blockErasedTail(3), 1020u);
    EXPECT_EQ(header(4), 0u);
    EXPECT_EQ(header(5), 0u);
    EXPECT_EQ(contents().orphans, (std::multiset<std::string>{"kept"}));
    EXPECT_EQ(contents().databases.at("db").size(), 2u);
}

TEST_F(RecoveryFixtureTest, ATornClearingOfAMarkerIsFinished) {
    // 765 with bits of its low halfword cleared: upper halfword 0, no marker.
    load(std::string(kDatabase).replace(std::string(kDatabase).find("block 1"), 7, "block 1 header=0x0001"));
    EXPECT_EQ(header(1), 0u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "three"}));
}

TEST_F(RecoveryFixtureTest, AMarkerNamingABlockWhoseRecordsItLacksIsATornClearing) {
    // Block 1 reads as a copy of block 2 (4 x 255 = 1020) although block 2
    // holds a live record that block 1 does not have.
    load(std::string(kDatabase).replace(std::string(kDatabase).find("block 1"), 7, "block 1 header=1020") + R"(
block 2
rec handle=4 data="orphan" orphan
)");
    EXPECT_EQ(header(1), 0u);
    EXPECT_EQ(header(2), 0u);
    FsContents now = contents();
    EXPECT_EQ(now.databases.at("db"), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(now.orphans, (std::multiset<std::string>{"orphan"}));
}

TEST_F(RecoveryFixtureTest, TornFlagsAreCompleted) {
    // Record 3's live flag torn: bits 11 and 10 cleared, bit 5 set.
    load(R"(
block 1
root child=1
db handle=1 name="db" child=2 head=0
rec handle=2 data="two" next=3 head=1
rec handle=3 data="three" head=1 status=0x0332
)");
    EXPECT_EQ(log.count("Truncating link chain at record 2"), 1u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two"}));
    bool completed = false;
    for (const auto& entry : log.entries()) {
        completed = completed || entry.text.rfind("recovering bad flag at rec: ", 0) == 0;
    }
    EXPECT_TRUE(completed);
}

TEST_F(RecoveryFixtureTest, OfAnAdoptedAndAnOrphanCopyTheAdoptedOneStays) {
    load(std::string(kDatabase) + R"(
block 2
rec handle=3 data="new three" orphan
)");
    EXPECT_EQ(log.count("Dropping orphan version of record 3"), 1u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "three"}));
    EXPECT_TRUE(contents().orphans.empty());
}

TEST_F(RecoveryFixtureTest, OfTwoOrphanCopiesTheMoreCompleteStays) {
    // A move of orphan 5 cut while its data was copied.
    load(std::string(kDatabase) + R"(
block 2
rec handle=5 data="complete orphan" orphan
block 3
rec handle=5 data=hex:636F6D70FFFFFFFFFFFFFFFFFFFFFF orphan
)");
    EXPECT_EQ(contents().orphans, (std::multiset<std::string>{"complete orphan"}));
    // On a tie the first copy met stays.
    load(std::string(kDatabase) + R"(
block 2
rec handle=5 data="first" orphan
block 3
rec handle=5 data="first" orphan
)");
    EXPECT_EQ(contents().orphans, (std::multiset<std::string>{"first"}));
    EXPECT_EQ(static_cast<const std::uint32_t*>(DbPointTable())[5], region() + 2 * blockSize() + 4 + 16);
}

TEST_F(RecoveryFixtureTest, TwoAdoptedCopiesAreBothDropped) {
    load(std::string(kDatabase) + R"(
block 2
rec handle=3 data="three again" head=1
)");
    EXPECT_EQ(log.count("Dropping two copies of record 3"), 1u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two"}));
}

TEST_F(RecoveryFixtureTest, ARecordLinkedFromTwoDatabasesStaysInTheFirst) {
    load(R"(
block 1
root child=1
db handle=1 name="a" child=3 next=2 head=0
db handle=2 name="b" child=3 head=0
rec handle=3 data="shared" head=1
)");
    FsContents now = contents();
    EXPECT_EQ(now.databases.at("a"), std::vector<std::string>{"shared"});
    EXPECT_TRUE(now.databases.at("b").empty());
    EXPECT_EQ(log.count("Truncating link chain at record 2"), 1u);
}

TEST_F(RecoveryFixtureTest, ALinkWhoseSlotZeroWasTornIsReadFromSlotOne) {
    // Record 2's next link was moving from 3 to 4: slot 1 holds 4, and the
    // clearing of slot 0 was torn into a handle that is not in use.
    load(R"(
block 1
root child=1
db handle=1 name="db" child=2 head=0
rec handle=2 data="two" next=0x0403,4 head=1
rec handle=4 data="four" head=1
)");
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "four"}));
    restart();
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "four"}));
}

// A link moving from old to new whose slot-0 clearing was cut into a
// bit-subset of the old handle that names another live record of the same
// chain: recovery must read slot 1 and lose no record the operation left.
struct TornClearingCase {
    const char* name;
    const char* region;
    std::vector<std::string> chain;  // the new state: db's records, or the databases
    bool databases = false;
};

const TornClearingCase kTornClearings[] = {
    {"deleting 7 of 6-7-8-3 tore 6's slot 0 from 7 into 3", R"(
block 1
root child=1
db handle=1 name="db" child=6 head=0
rec handle=6 data="six" next=3,8 head=1
rec handle=7 data="seven" next=8 head=1
rec handle=8 data="eight" next=3 head=1
rec handle=3 data="three" head=1
)",
     {"six", "eight", "three"}},
    {"deleting 7 and 1 tore the child link from 7 into 1", R"(
block 1
root child=4
db handle=4 name="db" child=1,9 head=0
rec handle=7 data="seven" next=1 head=4
rec handle=1 data="one" next=9 head=4
rec handle=9 data="nine" next=2 head=4
rec handle=2 data="two" head=4
)",
     {"nine", "two"}},
    {"deleting database 7 of 5-7-6-3 tore 5's slot 0 from 7 into 3", R"(
block 1
root child=5
db handle=5 name="five" next=3,6 head=0
db handle=7 name="seven" next=6 head=0
db handle=6 name="six" next=3 head=0
db handle=3 name="three" head=0
)",
     {"five", "six", "three"}, true},
};

TEST_F(RecoveryFixtureTest, ATornSlotZeroNamingALiveRecordOfTheChainIsACutClearing) {
    for (const TornClearingCase& c : kTornClearings) {
        SCOPED_TRACE(c.name);
        load(c.region);
        FsContents now = contents();
        SCOPED_TRACE(describe(now));
        if (c.databases) {
            EXPECT_EQ(databaseNames(), c.chain);
        } else {
            EXPECT_EQ(now.databases["db"], c.chain);
        }
        restart();
        EXPECT_EQ(contents(), now);
    }
}

TEST_F(RecoveryFixtureTest, UnlinkedRecordsAdoptedAreDroppedAndOrphansKept) {
    load(std::string(kDatabase) + R"(
block 2
rec handle=7 data="lonely orphan" orphan
rec handle=8 data="lost adopted" head=1
db handle=9 name="half made" orphan
)");
    EXPECT_EQ(log.count("Dropping unlinked record 8"), 1u);
    EXPECT_EQ(log.count("We are attempting a FAST reset: orphan 7 not dropped"), 1u);
    EXPECT_EQ(log.count("Dropping unlinked database 9"), 1u);
    EXPECT_EQ(contents().orphans, (std::multiset<std::string>{"lonely orphan"}));
    EXPECT_EQ(DbDeleteAllOrphans(), 0);
}

TEST_F(RecoveryFixtureTest, ALinkedOrphanIsAdoptedAndItsDbHeadFilled) {
    load(R"(
block 1
root child=1
db handle=1 name="db" child=2 head=0
rec handle=2 data="two" next=3 head=1
rec handle=3 data="three" orphan
)");
    EXPECT_EQ(log.count("Adopting linked orphan 3"), 1u);
    EXPECT_EQ(log.count("Updating DbHead ptr for record 3"), 1u);
    EXPECT_EQ(contents().databases.at("db"), (std::vector<std::string>{"two", "three"}));
    EXPECT_TRUE(contents().orphans.empty());
}

TEST_F(RecoveryFixtureTest, RecordsPastTheirBlockOrAfterGarbageEndTheBlock) {
    load(std::string(kDatabase) + R"(
block 2
rec handle=6 data="fine" orphan
rec handle=7 size=5000 data="too long" orphan
block 3
rec handle=8 data="kept" orphan
at 100
rec handle=9 data="after a gap" orphan
)");
    EXPECT_EQ(log.count("Marking Block 2 beyond 18 invalid (2)"), 1u);
    EXPECT_EQ(log.count("Marking block 3 beyond 18 invalid (1)"), 1u);
    EXPECT_EQ(contents().orphans, (std::multiset<std::string>{"fine", "kept"}));
    EXPECT_EQ(record_fs::blockErasedTail(2), 0u);
}

TEST_F(RecoveryFixtureTest, WithoutAnErasedBlockABlockWithoutLiveRecordsBecomesTheSpare) {
    std::string description = kDatabase;
    for (int b = 0; b < 8; ++b) {
        if (b != 1) {
            description += "block " + std::to_string(b) + "\nrec handle=" + std::to_string(20 + b) +
                           " data=\"gone\" orphan" + (b == 5 ? " deleted" : "") + "\n";
        }
    }
    load(description);
    EXPECT_EQ(record_fs::snapshot().segForClean, 5u);
    EXPECT_TRUE(blank(5));
    EXPECT_EQ(contents().orphans.size(), 6u);
}

TEST_F(RecoveryFixtureTest, WhenEveryBlockHoldsLiveRecordsFlashIsLeftAlone) {
    std::string description = kDatabase;
    for (int b = 0; b < 8; ++b) {
        if (b != 1) {
            description += "block " + std::to_string(b) + "\nrec handle=" + std::to_string(20 + b) +
                           " data=\"live\" orphan\n";
        }
    }
    fs_image::Region region = fs_image::writeRegion("geometry blocks=8 size=1024\n" + description);
    restoreFs(region.bytes);
    restart();
    EXPECT_FALSE(record_fs::isReady());
    EXPECT_EQ(fsBytes(), region.bytes);
    EXPECT_EQ(assertions(), 1u);
    EXPECT_EQ(DbGetHandle("x"), 0xFFF5);
    EXPECT_EQ(DbFirstRec(1), 0xFFF3);
    EXPECT_EQ(fsBytes(), region.bytes);
}

TEST_F(RecoveryFixtureTest, TheDumperReadsBackWhatTheWriterWrote) {
    load(kDatabase);
    std::string text = dump();
    EXPECT_NE(text.find("db handle=1 size=11 status=0x3F72"), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"db\""), std::string::npos);
    EXPECT_NE(text.find("rec handle=3 size=5"), std::string::npos);
    EXPECT_THROW(fs_image::writeRegion("block 1\n"), std::invalid_argument);
    EXPECT_THROW(fs_image::writeRegion("geometry blocks=2 size=64\nblock 9\n"), std::invalid_argument);
    EXPECT_THROW(fs_image::writeRegion("geometry blocks=2 size=64\nblock 1\nrec colour=blue\n"),
                 std::invalid_argument);
}

} // namespace tarnel::testing
