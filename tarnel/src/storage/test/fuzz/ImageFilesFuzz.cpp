// Fuzz target for the flash image loaders: each input is loaded as a
// file-system image (header checks and the sector-size conversion), as an
// SFI image (the section chain) and as a region file, into a small
// simulated flash. None may crash, loop or touch memory outside its region.
#include "FlashImageWriter.h"
#include "FuzzMain.h"

#include "module/Option.h"
#include "module/OptionTypes.h"
#include "storage/FlashFileHandler.h"
#include "storage/RamFlash.h"
#include "storage/test/FlashOptions.h"
#include "util/test/RecordingServices.h"

#include <memory>
#include <optional>

namespace {

using namespace tarnel;
namespace fi = flash_image;

// Everything the loads need, built once. The recorders are declared before the flash, so they
// outlive it and can still take what its destructor reports.
struct Fixture {
    tarnel::testing::RecordingLog log;
    tarnel::testing::RecordingFailureReporter failures;
    tarnel::testing::RecordingShell shell;
    std::shared_ptr<OptionSet> flashOptions;
    std::optional<RamFlash> flash;

    Fixture() {
        // The recorders and the scratch folder are set up before the flash is built, so its
        // constructor already finds them in place.
        Services::setFailureReporter(&failures);
        Services::setShell(&shell);
        setLogBackend(&log);
        shell.settingsFolder = fuzz::scratchFolder();
        tarnel::testing::FlashLayout layout;
        layout.filesystem = tarnel::testing::sectors(4096, 8);
        // Two 4096-byte sectors form one virtual sector, giving four in the region. Images with
        // 4096-byte sectors thus differ from the flash and need the conversion.
        layout.filesystem.virtualSectorSize = 8192;
        flashOptions = tarnel::testing::makeFlashOptions(layout);
        flash.emplace(*flashOptions);
    }

    // Builds a full option set in which one file name leads to the input and the others to absent
    // files, so a single loader sees the data.
    void load(const std::string& path, const char* option, bool resetFilesystem) {
        auto options = std::make_shared<OptionSet>("FlashFileHandler");
        for (const char* name : {"save-flash", "clear-flash", "reset-filesystem", "reset-nvram"}) {
            auto flag = std::make_shared<OptionType<bool>>(name);
            options->addOption(flag);
            flag->assign(std::string(name) == "reset-filesystem" && resetFilesystem);
        }
        for (const char* name : {"filesystem-filename", "nvram-filename", "appstore-filename",
                                 "password-sector-filename", "branding-sector-filename",
                                 "default-filesystem-filename", "load-filesystem-filename", "default-sfi-filename",
                                 "load-sfi-filename"}) {
            auto text = std::make_shared<OptionType<std::string>>(name);
            options->addOption(text);
            // The names are compared as strings; comparing the two char pointers would depend on
            // how literals are stored.
            text->assign(std::string(name) == option ? path : fuzz::scratchFolder() + "/absent-" + name);
        }
        // The handler does its loading on construction and is destroyed right here, with
        // save-flash off.
        FlashFileHandler handler(*options);
    }
};

Fixture& fixture() {
    // One instance serves all inputs, so the flash is not rebuilt between them.
    static Fixture instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    // The input is written once and loaded three times, in a fixed order.
    std::string path = fuzz::writeScratch("image", data, size);
    f.load(path, "filesystem-filename", false);
    f.load(path, "default-sfi-filename", true);
    f.load(path, "nvram-filename", true);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Needed just without libFuzzer, which brings its own main. The seeds cover images of both sector
// sizes, section chains around the smaller one, and plain bytes.
int main(int argc, char** argv) {
    fi::FilesystemImageFields small;
    small.sectorSize = 4096;
    fi::FilesystemImageFields same;
    same.sectorSize = 8192;
    std::string image = fi::filesystemImage(small, fi::pattern(3 * 4096 + 100, 1));
    return fuzz::runPlainMainOnSeeds(
        argc, argv,
        {image, fi::filesystemImage(same, fi::pattern(5000, 2)),
         fi::sfiImage({{7, fi::pattern(30, 3), std::nullopt}, {3, image, std::nullopt}}),
         fi::sfiImage({{7, fi::pattern(30, 3), 8}, {3, image, std::nullopt}}), fi::pattern(100, 4)});
}
#endif
