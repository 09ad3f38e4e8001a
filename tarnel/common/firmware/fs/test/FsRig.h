// A record file system outside a test fixture, for the fuzz driver and the
// benchmark: recording services, a RamFlash with the given layout, the
// block layer and the record file system built over it, the file-system
// region's bytes, and scratch memory in the device arena.
#pragma once

#include "adapters/CommonBlockFsApi.h"
#include "adapters/CommonFilesystemApi.h"
#include "module/OptionTypes.h"
#include "platform/DeviceArena.h"
#include "storage/RamFlash.h"
#include "storage/test/FlashOptions.h"
#include "util/test/RecordingServices.h"

#include <optional>

namespace tarnel::testing {

struct FsRig {
    RecordingLog log;
    RecordingFailureReporter failures;
    RecordingShell shell;
    RecordingInterruptControl interrupts;
    std::shared_ptr<OptionSet> flashOptions;
    std::optional<RamFlash> flash;
    OptionSet blockOptions{"CommonBlockFsApi"};
    OptionSet fileOptions{"CommonFilesystemApi"};
    std::optional<CommonBlockFsApi> blocks;
    std::optional<CommonFilesystemApi> files;
    std::uint8_t* region = nullptr;
    std::size_t size = 0;
    char* scratch = nullptr;

    FsRig(const RegionOptions& filesystem, int totalSize) {
        Services::setFailureReporter(&failures);
        Services::setShell(&shell);
        Services::setInterruptControl(&interrupts);
        setLogBackend(&log);
        FlashLayout layout;
        layout.filesystem = filesystem;
        layout.totalSize = totalSize;
        flashOptions = makeFlashOptions(layout);
        flash.emplace(*flashOptions);
        BlockFsApi::InterfaceInfoType::instance().setRequired(true);
        FilesystemApi::InterfaceInfoType::instance().setRequired(true);
        OptionSet& options = BlockFsApi::InterfaceInfoType::instance().getOptionSet();
        options.addOption(std::make_shared<OptionType<bool>>("compact-on-exit"));
        optionCast<bool>(options.findOption("compact-on-exit")).assign(false);
        blocks.emplace(blockOptions);
        files.emplace(fileOptions);
        const auto* entry = static_cast<const MemCfgTableEntry*>(flash->getNextEntry(kMctFilesystem, nullptr));
        region = static_cast<std::uint8_t*>(platform::DeviceArena::global().toPointer(entry->firstAddress()));
        size = entry->lastAddress() - entry->firstAddress() + 1;
        scratch = static_cast<char*>(platform::DeviceArena::global().allocate(4096));
    }

    // The scratch memory's device address.
    std::uint32_t scratchAddress() const { return platform::DeviceArena::global().toDevice(scratch); }
};

} // namespace tarnel::testing
