/*
 * Builds the option sets from which tests construct a RAM flash or a NAND flash. For the RAM
 * flash, each region of the layout becomes a nested set, with the options for the whole flash
 * beside them; the NAND flash gets a single flat set. Both builders also mark the interfaces of
 * their flash as required.
 */
#include "FlashOptions.h"

#include "module/Option.h"
#include "module/OptionTypes.h"
#include "storage/RamFlash.h"

namespace tarnel::testing {

namespace {

// An option without a value is still added and stays unassigned, so the flash meets an unset
// option, not a missing one.
template <typename T>
void add(OptionSet& set, const std::string& name, const std::optional<T>& value) {
    auto option = std::make_shared<OptionType<T>>(name);
    set.addOption(option);
    if (value) {
        option->assign(*value);
    }
}

std::shared_ptr<OptionSet> region(const std::string& name, const RegionOptions& options, bool virtualSectors) {
    auto set = std::make_shared<OptionSet>(name);
    add<int>(*set, "sector-size", options.sectorSize);
    add<int>(*set, "num-sectors", options.numSectors);
    add<int>(*set, "total-sectors", options.totalSectors);
    add<int>(*set, "total-size", options.totalSize);
    // Where this is false the option is left out entirely, even if the layout gives a virtual
    // sector size.
    if (virtualSectors) {
        add<int>(*set, "virtual-sector-size", options.virtualSectorSize);
    }
    return set;
}

} // namespace

std::shared_ptr<OptionSet> makeFlashOptions(const FlashLayout& layout) {
    Flash::InterfaceInfoType::instance().setRequired(true);
    MemoryConfigurationTable::InterfaceInfoType::instance().setRequired(true);
    auto set = std::make_shared<OptionSet>("RamFlash");
    set->addSet(region("password-sector", layout.password, false));
    set->addSet(region("branding-sector", layout.branding, false));
    set->addSet(region("filesystem", layout.filesystem, true));
    set->addSet(region("nvram", layout.nvram, true));
    set->addSet(region("appstore", layout.appstore, false));
    add<bool>(*set, "fixed-filesystem-size", layout.fixedFilesystemSize);
    add<int>(*set, "os-size", layout.osSize);
    add<int>(*set, "total-size", layout.totalSize);
    return set;
}

// The numbers are plain ints, so each is assigned: a 0 arrives as 0, not as unset.
std::shared_ptr<OptionSet> makeNandOptions(int blockSize, int sectorSize, int sectors) {
    NandFlash::InterfaceInfoType::instance().setRequired(true);
    auto set = std::make_shared<OptionSet>("NandRamFlash");
    add<int>(*set, "block-size", blockSize);
    add<int>(*set, "sector-size", sectorSize);
    add<int>(*set, "num-sectors", sectors);
    return set;
}

} // namespace tarnel::testing
