// The flash block layer through its exports: the region cut into blocks,
// addresses and numbers, writes and erases with their result codes, the
// information record, and what the module hands to the image.
#include "FsTestSupport.h"

namespace tarnel::testing {

// The tests run over a fresh region, by default eight blocks of 1024 bytes, with the block layer
// and then the record file system already built on it. They call the exports and compare the
// result codes, the bytes on flash and the log lines. A test that takes the layers down drops the
// files before the blocks and builds them in the opposite order, because the file system runs over
// the block layer.
class BlockFsTest : public FsTest {
protected:
    explicit BlockFsTest(const FlashLayout& layout = fsLayout()) : FsTest(layout) {}
};

TEST_F(BlockFsTest, TheRegionIsNumberedInBlocks) {
    std::uint32_t base = region();
    std::uint32_t size = blockSize();
    struct Case {
        std::uint32_t address;
        std::uint32_t block;
    } cases[] = {
        {base, 0}, {base + size - 1, 0}, {base + size, 1}, {base + 8 * size - 1, 7},
        {base - 1, 0xFFFFFFFF}, {base + 8 * size, 0xFFFFFFFF}, {0, 0xFFFFFFFF},
    };
    // The cases sit on both sides of each edge: with 1024-byte blocks, offset 1023 is still in
    // block 0 and offset 1024 is in block 1.
    for (const Case& c : cases) {
        EXPECT_EQ(BlockNum(c.address), c.block) << std::hex << c.address;
    }
    // The two directions report failure differently: BlockNum gives 0xFFFFFFFF for an address
    // outside the region, BlockAddr gives 0 for a number past the last block.
    EXPECT_EQ(BlockAddr(0), base);
    EXPECT_EQ(BlockAddr(7), base + 7 * size);
    EXPECT_EQ(BlockAddr(8), 0u);
    EXPECT_EQ(log.count("BlockInit called for 8 blocks (1 subsectors) of 1024 bytes"), 1u);
}

TEST_F(BlockFsTest, WritesAndErasesCheckTheirRange) {
    std::uint32_t base = region();
    std::uint32_t size = blockSize();
    std::uint32_t zero = 0;
    // Taken before the table, because its initialisers make the calls themselves, in order. The
    // four bytes at base + 7 * size - 2, for example, put two in block 6 and two in block 7, hence
    // code 2.
    std::string before = fsBytes();
    struct Case {
        const char* what;
        std::uint32_t result;
        std::uint32_t expected;
        const char* logged;
    } cases[] = {
        {"nothing to write", BlockWrite(base + 7 * size + 8, &zero, 0), 0, "Nothing to write"},
        {"across two blocks", BlockWrite(base + 7 * size - 2, &zero, 4), 2, "Write outside block"},
        {"before the region", BlockWrite(base - 2, &zero, 4), 1, "Write outside filesystem"},
        {"past the region", BlockWrite(base + 8 * size - 2, &zero, 4), 1, "Write outside filesystem"},
        {"a negative length", BlockWrite(base + 7 * size, &zero, -4), 1, "Write outside filesystem"},
        {"erase inside a block", BlockErase(base + 7 * size + 4), 5, "Unaligned block erase"},
        {"erase outside", BlockErase(base + 8 * size), 4, "Erase outside filesystem"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
        // At least one, since several cases share a log text and all calls have run before the
        // first count.
        EXPECT_GE(log.count(c.logged), 1u) << c.what;
    }
    EXPECT_EQ(fsBytes(), before);
    ASSERT_EQ(BlockWrite(base + 7 * size + 8, &zero, 4), 0u);
    EXPECT_EQ(at(base + 7 * size + 8)[0], 0);
    ASSERT_EQ(BlockErase(base + 7 * size), 0u);
    EXPECT_TRUE(blank(7));
}

TEST_F(BlockFsTest, TheInformationRecord) {
    std::uint32_t info[5] = {};
    EXPECT_EQ(BlockGetInfo(info), 1u);
    EXPECT_EQ(info[0], 0x0A000000u);
    EXPECT_EQ(info[1], 8u);
    EXPECT_EQ(info[2], 1024u);
    EXPECT_EQ(info[3], 2u);
    EXPECT_EQ(info[4], 1u);
    EXPECT_EQ(BlockGetInfo(nullptr), 0u);
    // Drops the block layer's state while both adapters stay. The record is then still filled,
    // with the version and four zeros; starting it with ones shows that the zeros were written.
    block_fs::blockReset();
    std::uint32_t empty[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(BlockGetInfo(empty), 0u);
    EXPECT_EQ(empty[0], 0x0A000000u);
    EXPECT_EQ(empty[1] | empty[2] | empty[3] | empty[4], 0u);
    EXPECT_EQ(log.count("Flash block interface not yet initialized"), 1u);
    EXPECT_EQ(BlockInit(0), 0u);
    EXPECT_EQ(BlockAddr(1), region() + 1024);
}

TEST_F(BlockFsTest, TheImageGetsTheLayersVersionWithoutARecordFileSystem) {
    files.reset();
    // Cleared after the file system is gone, so the version found below can come only from taking
    // down the block layer.
    FilesystemImageState::update([](FilesystemImageState& state) { state.FSVersion = 0; });
    blocks.reset();
    EXPECT_EQ(FilesystemImageState::get().FSVersion, 0x0A000000u);
    blocks.emplace(blockOptions);
    files.emplace(fileOptions);
}

TEST_F(BlockFsTest, TheCompactFlagComesFromTheInterfaceOption) {
    files.reset();
    blocks.reset();
    // The option has to be set before the block layer is built, which is when it reaches the image
    // state.
    OptionSet& options = BlockFsApi::InterfaceInfoType::instance().getOptionSet();
    optionCast<bool>(options.findOption("compact-on-exit")).assign(true);
    // Sevens, so that the zeros expected below prove that building the layer cleared the bytes.
    FilesystemImageState::update([](FilesystemImageState& state) { state.FSCompatibility.fill(7); });
    blocks.emplace(blockOptions);
    EXPECT_TRUE(FilesystemImageState::get().compactOnExit);
    EXPECT_EQ(FilesystemImageState::get().FSCompatibility, (std::array<std::uint8_t, 8>{}));
    files.emplace(fileOptions);
    std::uint16_t db = DbGetHandle("kept");
    add(db, "record");
    files.reset();
    // Compacted on the way out: the saved size covers the blocks in use.
    EXPECT_EQ(FilesystemImageState::get().savedSize, 2u * blockSize());
    // Both the option and the flag already copied into the image state go back to false, so the
    // rebuilt file system does not compact when it is taken down.
    optionCast<bool>(options.findOption("compact-on-exit")).assign(false);
    FilesystemImageState::update([](FilesystemImageState& state) { state.compactOnExit = false; });
    files.emplace(fileOptions);
    EXPECT_EQ(databaseNames(), std::vector<std::string>{"kept"});
}

// Virtual sectors of two flash sectors, and a region that does not start
// on a block boundary.
class TwoSectorBlockTest : public BlockFsTest {
protected:
    TwoSectorBlockTest() : BlockFsTest(layout()) {}
    // Static, because the base constructor needs the layout before this object's own part exists.
    // Sixteen sectors of 512 bytes are paired into blocks of 1024.
    static FlashLayout layout() {
        FlashLayout result = fsLayout(512, 16);
        result.filesystem.virtualSectorSize = 1024;
        return result;
    }
};

TEST_F(TwoSectorBlockTest, AnEraseErasesEverySectorOfTheBlock) {
    std::uint32_t first = BlockAddr(0);
    ASSERT_NE(first, 0u);
    std::uint32_t zero = 0;
    // Offset 600 lies 88 bytes into the block's second 512-byte sector, so an erase of the first
    // sector alone would leave the zeros there.
    ASSERT_EQ(BlockWrite(first + 600, &zero, 4), 0u);
    std::size_t erasing = log.count("Erasing block 0, subsector 1");
    ASSERT_EQ(BlockErase(first), 0u);
    EXPECT_EQ(log.count("Erasing block 0, subsector 1"), erasing + 1);
    EXPECT_EQ(at(first + 600)[0], 0xFF);
    std::uint32_t info[5] = {};
    BlockGetInfo(info);
    EXPECT_EQ(info[2], 1024u);
    // Block 0 starts at the first multiple of 1024 at or after the region's start: a region
    // starting 512 bytes past such a multiple would lose its first 512 bytes.
    EXPECT_EQ(first % 1024, 0u);
    EXPECT_GE(first, region());
    EXPECT_LT(first - region(), 1024u);
}

} // namespace tarnel::testing
