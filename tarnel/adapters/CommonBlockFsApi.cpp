/*
 * Forwards block operations to block_fs and, at construction and destruction, exchanges settings
 * with the shared FilesystemImageState. The constructor's own options are unused; the flag comes
 * from the option set of the interface.
 */
#include "CommonBlockFsApi.h"

#include "module/Option.h"
#include "module/OptionTypes.h"
#include "storage/FilesystemImageState.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonBlockFsApi);

namespace tarnel {

CommonBlockFsApi::CommonBlockFsApi(OptionSet& /*options*/) {
    OptionSet& interfaceOptions = BlockFsApi::InterfaceInfoType::instance().getOptionSet();
    auto& compact = optionCast<bool>(interfaceOptions.findOption("compact-on-exit"));
    // Must come before the value is read, so that an unset option is not taken for a choice.
    compact.requireSet();
    FilesystemImageState::update([&](FilesystemImageState& state) {
        state.compactOnExit = compact.getValue();
        state.FSCompatibility.fill(0);
    });
    block_fs::blockInit(0);
    // Taken after blockInit; the destructor reads the version from this copy, and later calls to
    // the member blockInit do not refresh it.
    block_fs::blockGetInfo(&info_);
}

CommonBlockFsApi::~CommonBlockFsApi() {
    FilesystemImageState::update([this](FilesystemImageState& state) {
        // Zero stands for no version yet; any other value is kept.
        if (state.FSVersion == 0) {
            state.FSVersion = info_.version;
        }
    });
}

std::uint32_t CommonBlockFsApi::blockWrite(std::uint32_t address, void* data, std::int32_t length) {
    return block_fs::blockWrite(address, data, length);
}

std::uint32_t CommonBlockFsApi::blockErase(std::uint32_t address) {
    return block_fs::blockErase(address);
}

std::uint32_t CommonBlockFsApi::blockGetInfo(void* record) {
    return block_fs::blockGetInfo(record);
}

std::uint32_t CommonBlockFsApi::blockAddr(std::uint32_t blockNumber) {
    return block_fs::blockAddr(blockNumber);
}

std::uint32_t CommonBlockFsApi::blockNum(std::uint32_t address) {
    return block_fs::blockNum(address);
}

std::uint32_t CommonBlockFsApi::blockInit(std::uint32_t address) {
    return block_fs::blockInit(address);
}

} // namespace tarnel
