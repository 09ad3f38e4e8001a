// Option sets for the simulated flash in tests: the tree of options that
// RamFlash and NandRamFlash read, built from plain values.
#pragma once

#include "module/OptionSet.h"

#include <memory>
#include <optional>

namespace tarnel::testing {

struct RegionOptions {
    int sectorSize = 4096;
    std::optional<int> numSectors;
    std::optional<int> totalSectors;
    std::optional<int> totalSize;
    std::optional<int> virtualSectorSize;
};

// A region of `count` sectors ("num-sectors").
inline RegionOptions sectors(int sectorSize, int count) {
    RegionOptions options;
    options.sectorSize = sectorSize;
    options.numSectors = count;
    return options;
}

// Small regions by default: a 8192-byte password sector, a 2048-byte
// branding sector, 16 file-system sectors, 4 NVRAM and 2 app-store sectors
// of 4096 bytes.
struct FlashLayout {
    RegionOptions password = sectors(8192, 1);
    RegionOptions branding = sectors(2048, 1);
    RegionOptions filesystem = sectors(4096, 16);
    RegionOptions nvram = sectors(4096, 4);
    RegionOptions appstore = sectors(4096, 2);
    bool fixedFilesystemSize = true;
    std::optional<int> osSize;
    std::optional<int> totalSize;
};

// The option set of a RamFlash with that layout (named "RamFlash"). The
// interfaces Flash and MemoryConfigurationTable are marked required.
std::shared_ptr<OptionSet> makeFlashOptions(const FlashLayout& layout = {});

std::shared_ptr<OptionSet> makeNandOptions(int blockSize, int sectorSize, int sectors);

} // namespace tarnel::testing
