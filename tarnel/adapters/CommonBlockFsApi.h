// CommonBlockFsApi: the BlockFsApi interface over the device OS's flash
// block layer (common/firmware/fs/block). Construction takes the
// compact-on-exit flag from the interface's option, clears the image's
// compatibility bytes and builds the region table; destruction gives the
// image the layer's version when no file system set one.
#pragma once

#include "api/ServicesInterfaces.h"
#include "common/firmware/fs/block/BlockFS.h"

namespace tarnel {

class CommonBlockFsApi : public Implementation<CommonBlockFsApi, BlockFsApi> {
public:
    explicit CommonBlockFsApi(OptionSet& options);
    ~CommonBlockFsApi() override;

    std::uint32_t blockWrite(std::uint32_t address, void* data, std::int32_t length) override;
    std::uint32_t blockErase(std::uint32_t address) override;
    std::uint32_t blockGetInfo(void* record) override;
    std::uint32_t blockAddr(std::uint32_t blockNumber) override;
    std::uint32_t blockNum(std::uint32_t address) override;
    std::uint32_t blockInit(std::uint32_t address) override;

private:
    block_fs::BlockInfo info_{};
};

} // namespace tarnel
