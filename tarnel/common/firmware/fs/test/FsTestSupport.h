// The file systems' tests: a power-cut flash of 2 MB with a small
// file-system region, the block layer and the record file system built
// over it through their adapters, a scratch buffer in the device arena for
// record data, and a reader of everything the file system holds.
#pragma once

#include "common/src/test/StoreTestSupport.h"

#include "api/Exports.h"
#include "adapters/CommonBlockFsApi.h"
#include "adapters/CommonFilesystemApi.h"
#include "common/firmware/fs/block/BlockFS.h"
#include "common/firmware/fs/filesys/FileSystem.h"
#include "module/OptionTypes.h"
#include "storage/FilesystemImageState.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::testing {

// What the file system holds, as its operations show it: each database's
// records in chain order, and the contents of the orphans.
struct FsContents {
    std::map<std::string, std::vector<std::string>> databases;
    std::multiset<std::string> orphans;

    bool operator==(const FsContents&) const = default;
};

std::string describe(const FsContents& contents);

inline FlashLayout fsLayout(int blockSize = 1024, int blocks = 8) {
    FlashLayout layout;
    layout.filesystem = sectors(blockSize, blocks);
    layout.totalSize = 0x200000;
    return layout;
}

class FsTest : public StoreTest {
protected:
    explicit FsTest(const FlashLayout& layout = fsLayout()) : StoreTest(layout) {
        BlockFsApi::InterfaceInfoType::instance().setRequired(true);
        FilesystemApi::InterfaceInfoType::instance().setRequired(true);
        OptionSet& interfaceOptions = BlockFsApi::InterfaceInfoType::instance().getOptionSet();
        if (!interfaceOptions.containsOption("compact-on-exit", false)) {
            interfaceOptions.addOption(std::make_shared<OptionType<bool>>("compact-on-exit"));
        }
        optionCast<bool>(interfaceOptions.findOption("compact-on-exit")).assign(false);
        blocks.emplace(blockOptions);
        files.emplace(fileOptions);
    }
    ~FsTest() override {
        files.reset();
        blocks.reset();
    }

    // The record file system built again over the flash as it stands.
    void restart() {
        files.reset();
        files.emplace(fileOptions);
    }

    std::uint32_t region() { return entry(kMctFilesystem).firstAddress(); }
    std::uint32_t blockSize() { return entry(kMctFilesystem).virtualSectorSize(); }
    std::string fsBytes() { return regionBytes(kMctFilesystem); }
    void restoreFs(const std::string& bytes) { restoreRegion(kMctFilesystem, bytes); }

    // A device address holding `data` (scratch memory in the arena).
    static std::uint32_t deviceData(const std::string& data);

    std::uint16_t add(std::uint16_t db, const std::string& data) {
        return DbAddRec(db, static_cast<std::uint32_t>(data.size()), deviceData(data));
    }
    std::uint16_t replace(std::uint16_t h, const std::string& data) {
        return DbReplaceRec(h, static_cast<std::uint32_t>(data.size()), const_cast<char*>(data.data()));
    }
    std::uint16_t find(std::uint16_t h, const char* pattern) { return DbFindNext(h, const_cast<char*>(pattern)); }
    std::uint16_t andRec(std::uint16_t h, const char* bytes, std::uint32_t length, std::uint32_t offset) {
        return DbAndRec(h, const_cast<char*>(bytes), length, offset);
    }
    // The record's data read in place through the handle table.
    std::string data(std::uint16_t h);
    std::vector<std::uint16_t> chain(std::uint16_t db);
    std::vector<std::uint16_t> orphanHandles();
    FsContents contents();
    std::vector<std::string> databaseNames();

    // The records of each block as (handle, live) pairs in flash order.
    std::uint32_t header(std::uint32_t block) {
        std::uint32_t value;
        std::memcpy(&value, at(region() + block * blockSize()), 4);
        return value;
    }
    bool blank(std::uint32_t block) {
        const std::uint8_t* bytes = at(region() + block * blockSize());
        return std::all_of(bytes, bytes + blockSize(), [](std::uint8_t b) { return b == 0xFF; });
    }
    std::size_t assertions() {
        std::size_t count = 0;
        for (const auto& report : failures.reports()) {
            count += report.kind == "assertion" ? 1 : 0;
        }
        return count;
    }

    OptionSet blockOptions{"CommonBlockFsApi"};
    OptionSet fileOptions{"CommonFilesystemApi"};
    std::optional<CommonBlockFsApi> blocks;
    std::optional<CommonFilesystemApi> files;
};

} // namespace tarnel::testing
