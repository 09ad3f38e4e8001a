// The flash image files: loads in their order with every compatibility
// case, the sector-size conversion and refusal, SFI chains, branding in
// pieces, and the saves (sizes, saved size, atomic replacement).
#include "FlashOptions.h"

#include "FlashImageWriter.h"
#include "module/ApplicationState.h"
#include "module/Option.h"
#include "module/OptionTypes.h"
#include "platform/DeviceArena.h"
#include "storage/FilesystemImageState.h"
#include "storage/FlashFileHandler.h"
#include "storage/RamFlash.h"
#include "util/test/RecordingServices.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

namespace tarnel::testing {

namespace fi = flash_image;

namespace {

// Copies the bytes out of device memory, so the result stays valid after the flash is rebuilt. The
// address is a device address that the arena turns into a host pointer; nothing checks the length,
// so the caller must stay inside the region.
std::string regionBytes(std::uint32_t address, std::size_t length) {
    auto* at = static_cast<const char*>(platform::DeviceArena::global().toPointer(address));
    return std::string(at, length);
}

// Writes straight into device memory without going through the flash's own erase and write calls,
// so bits can change in either direction. Bytes behind the given text keep their old value.
void fillRegion(std::uint32_t address, const std::string& bytes) {
    auto* at = static_cast<char*>(platform::DeviceArena::global().toPointer(address));
    std::copy(bytes.begin(), bytes.end(), at);
}

// A branding sector that records the pieces it is given.
class RecordingBranding : public Implementation<RecordingBranding, BrandingApi> {
public:
    struct Write {
        std::string data;
        std::uint32_t offset;
    };
    // The handler is never handed this object. It finds it through the branding interface, so a
    // test gets a branding sector just by keeping one alive while the handler is constructed.
    explicit RecordingBranding(OptionSet& /*options*/) {}
    void* getBrandingPtr() override { return nullptr; }
    std::uint32_t getBrandingMaxDataSize() override { return maxSize; }
    std::uint32_t writeBrandingSector(void* data, std::uint32_t size, std::uint32_t offset) override {
        // The sum is taken in 64 bits because a large size plus offset could wrap in 32 bits and
        // pass the check. With maxSize 1000, a first piece of 2048 bytes is refused with 0 and not
        // recorded.
        if (std::uint64_t{size} + offset > maxSize) {
            return 0;
        }
        // An empty piece is recorded as well, which lets a test see a final write of zero bytes.
        // The bytes are copied, so they don't depend on the caller's buffer afterwards.
        writes.push_back({std::string(static_cast<const char*>(data), size), offset});
        return 1;
    }
    std::uint32_t finalizeBrandingWrite() override {
        ++finalized;
        return 1;
    }
    std::uint32_t eraseBrandingSector() override { return 1; }
    std::uint32_t isCarrierBranded() override { return 0; }
    std::uint32_t getVendorId(std::uint16_t*) override { return 0; }

    // Large enough for every image that the branding test expects to be accepted; that test lowers
    // it to force a refusal.
    std::uint32_t maxSize = 8188;
    std::vector<Write> writes;
    int finalized = 0;
};

// Header fields of a current image of `sectorSize`-byte sectors.
fi::FilesystemImageFields fields(std::uint32_t sectorSize, std::uint32_t version = 0x00010004,
                                 std::uint32_t fsVersion = 0x05010000) {
    fi::FilesystemImageFields result;
    result.sectorSize = sectorSize;
    result.version = version;
    result.fsVersion = fsVersion;
    return result;
}

// Works on its own copy, so the caller's fields don't change. A shorter list is filled up with
// zeros: {5} becomes 5 followed by seven zero bytes.
fi::FilesystemImageFields withCompatibility(fi::FilesystemImageFields result, std::array<std::uint8_t, 8> bytes) {
    result.compatibility = bytes;
    return result;
}

} // namespace

class FlashFileHandlerTest : public RecordingServicesFixture {
protected:
    // The settings folder must be set before a handler is constructed, because default file names
    // are placed in it. The started flag is needed for saves: without it a handler writes nothing
    // when it is destroyed.
    FlashFileHandlerTest() {
        shell.settingsFolder = folder.path();
        setApplicationStarted(true);
        makeFlash(8192);
    }
    // The handler goes first because its destruction saves the regions, which needs the flash
    // alive. The image state is shared by the whole process, so it is put back to its defaults; a
    // leftover savedSize would shorten the images of the next test.
    ~FlashFileHandlerTest() override {
        handler.reset();
        flash.reset();
        setApplicationStarted(false);
        FilesystemImageState::update([](FilesystemImageState& state) { state = FilesystemImageState(); });
    }

    // A flash whose file system has 4096-byte sectors grouped into virtual
    // sectors of `virtualSectorSize`: 8 virtual sectors.
    void makeFlash(int virtualSectorSize) {
        // The old flash is destroyed before its option set is replaced below, so it never outlives
        // the options it was built from. Tests drop the handler before calling this.
        flash.reset();
        FlashLayout layout;
        // The count is in physical sectors: for virtual sectors of 8192 bytes it is 8 * 8192 /
        // 4096 = 16. The virtual size should be a multiple of 4096, or the integer division loses
        // a part.
        layout.filesystem = sectors(4096, 8 * virtualSectorSize / 4096);
        layout.filesystem.virtualSectorSize = virtualSectorSize;
        flashOptions_ = makeFlashOptions(layout);
        flash.emplace(*flashOptions_);
    }
    // The result is dereferenced unchecked, so ask only for types the layout has. The reference
    // belongs to the current flash and must be fetched again after makeFlash.
    const MemCfgTableEntry& entry(std::uint32_t type) {
        return *static_cast<const MemCfgTableEntry*>(flash->getNextEntry(type, nullptr));
    }
    // The last address is inclusive, hence the + 1: addresses 0x1000 to 0x1FFF make 0x1000 bytes.
    // The password sector doesn't use its entry's range but a fixed 8192 bytes, the size of its
    // file.
    std::uint32_t regionSize(std::uint32_t type) {
        const MemCfgTableEntry& e = entry(type);
        return type == kMctPasswordSector ? 8192 : e.lastAddress() - e.firstAddress() + 1;
    }

    // Constructs the handler; `values` sets options by name (texts; "true"
    // and "false" for the flags).
    void construct(const std::map<std::string, std::string>& values = {}) {
        // Destroy an earlier handler before calling this again. Otherwise emplace would run its
        // save only after the option set it was built from has been replaced.
        handlerOptions_ = std::make_shared<OptionSet>("FlashFileHandler");
        for (const char* name : {"save-flash", "clear-flash", "reset-filesystem", "reset-nvram"}) {
            auto option = std::make_shared<OptionType<bool>>(name);
            handlerOptions_->addOption(option);
            option->assign(false);
        }
        // These options exist but get no value, unlike the flags above, so the handler falls back
        // to its own choice, such as tarnel-nvram.img in the settings folder.
        for (const char* name : {"filesystem-filename", "nvram-filename", "appstore-filename",
                                 "password-sector-filename", "branding-sector-filename",
                                 "default-filesystem-filename", "load-filesystem-filename", "default-sfi-filename",
                                 "load-sfi-filename"}) {
            handlerOptions_->addOption(std::make_shared<OptionType<std::string>>(name));
        }
        for (const auto& [name, value] : values) {
            Option& option = handlerOptions_->findOption(name);
            // The type of an option is chosen by the text alone, so a file name option can't be
            // given the text "true" or "false".
            if (value == "true" || value == "false") {
                optionCast<bool>(option).assign(value == "true");
            } else {
                optionCast<std::string>(option).assign(value);
            }
        }
        // Loading happens inside the constructor. When this returns, the regions are filled and
        // the dialogues recorded; saving waits until the handler is destroyed.
        handler.emplace(*handlerOptions_);
    }
    std::string file(const std::string& name) const { return folder.path() + name; }
    // Gives the dialogues in the order they were shown, each as its caption, a colon and its text,
    // so one comparison covers both.
    std::vector<std::string> dialogueTexts() const {
        std::vector<std::string> texts;
        for (const auto& dialogue : shell.dialogues()) {
            texts.push_back(dialogue.caption + ": " + dialogue.text);
        }
        return texts;
    }

    // Members are destroyed from the last to the first, so the handler goes before the flash, the
    // flash before its options, and the folder last, after any save into it.
    TemporaryFolder folder{"tarnel-flash-files-"};
    std::shared_ptr<OptionSet> flashOptions_;
    std::shared_ptr<OptionSet> handlerOptions_;
    std::optional<RamFlash> flash;
    std::optional<FlashFileHandler> handler;
};

TEST_F(FlashFileHandlerTest, WithoutFilesTheRegionsStayErasedAndNothingIsShown) {
    construct();
    // Regions are compared inside EXPECT_TRUE so that a mismatch doesn't print thousands of binary
    // bytes.
    EXPECT_TRUE(regionBytes(entry(kMctNvram).firstAddress(), regionSize(kMctNvram)) ==
              std::string(regionSize(kMctNvram), '\xFF'));
    EXPECT_TRUE(shell.dialogues().empty());
    EXPECT_EQ(handler->nvramFile(), std::filesystem::path(folder.path() + "tarnel-nvram.img").lexically_normal());
    handler.reset();
    EXPECT_FALSE(std::filesystem::exists(file("tarnel-nvram.img")));
}

TEST_F(FlashFileHandlerTest, SavedRegionsComeBackByteForByteAtTheNextStart) {
    struct Region {
        std::uint32_t type;
        const char* file;
        // Only the file-system file has a header, of 36 bytes, so it takes 36 + 65536 = 65572
        // bytes. The other files are the bare bytes of their regions.
        std::size_t fileSize;
    } regions[] = {
        {kMctFilesystem, "tarnel-filesystem.img", 36 + 8 * 8192},
        {kMctNvram, "tarnel-nvram.img", 4 * 4096},
        {kMctAppStore, "tarnel-appstore.img", 2 * 4096},
        {kMctPasswordSector, "tarnel-password.img", 8192},
    };
    // Each region gets a pattern of its own, so a file loaded into the wrong region is noticed.
    std::uint8_t seed = 1;
    for (const Region& region : regions) {
        fillRegion(entry(region.type).firstAddress(), fi::pattern(regionSize(region.type), seed++));
    }
    // The save takes the header's application version and compatibility bytes from this shared
    // state, not from the flash, so it must be set before the handler is destroyed.
    FilesystemImageState::update([](FilesystemImageState& state) {
        state.FSVersion = 0x05010000;
        state.AppFSVersion = 0x1234;
        state.FSCompatibility = {5, 0, 0, 0, 0, 0, 0, 0};
    });
    construct({{"save-flash", "true"}});
    handler.reset();
    for (const Region& region : regions) {
        SCOPED_TRACE(region.file);
        EXPECT_EQ(std::filesystem::file_size(file(region.file)), region.fileSize);
    }
    EXPECT_EQ(log.count("FSCompatibility 5.x.x.x"), 1u);
    EXPECT_EQ(folder.read("tarnel-filesystem.img").substr(0, 36),
              fi::filesystemImage([] {
                  fi::FilesystemImageFields image = withCompatibility(fields(8192), {5});
                  // The length in the header counts sectors, not bytes: 65536 bytes in sectors of
                  // 8192 make 8.
                  image.dataLength = 8;
                  image.appFsVersion = 0x1234;
                  return image;
              }(), ""));

    // A new flash starts erased, so the patterns checked below can only have come from the files.
    makeFlash(8192);
    construct();
    seed = 1;
    for (const Region& region : regions) {
        SCOPED_TRACE(region.file);
        EXPECT_TRUE(regionBytes(entry(region.type).firstAddress(), regionSize(region.type)) ==
                  fi::pattern(regionSize(region.type), seed++));
    }
    // The message is evaluated only if the check fails, and then there is at least one dialogue,
    // so front() has an element.
    EXPECT_TRUE(shell.dialogues().empty()) << dialogueTexts().front();
}

TEST_F(FlashFileHandlerTest, NothingIsSavedWithoutTheFlagOrBeforeTheStartUpCompleted) {
    construct();
    handler.reset();
    // The first handler had the started flag but no save-flash; this second one has save-flash but
    // not the started flag. Either one missing must be enough to prevent the save.
    setApplicationStarted(false);
    construct({{"save-flash", "true"}});
    handler.reset();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(FlashFileHandlerTest, TheFlagsChooseWhichSavedFilesLoad) {
    std::string nvram = fi::pattern(4 * 4096, 3);
    std::string filesystem = fi::pattern(8 * 8192, 4);
    folder.write("tarnel-nvram.img", nvram);
    folder.write("tarnel-filesystem.img", fi::filesystemImage(fields(8192), filesystem));
    folder.write("given.img", fi::filesystemImage(fields(8192), fi::pattern(8 * 8192, 9)));
    // A reset flag skips the saved file of its own region, clear-flash skips both, and a file
    // given by load-filesystem-filename takes precedence over the saved file system. Skipped
    // regions stay at 0xFF.
    struct Case {
        const char* name;
        std::map<std::string, std::string> options;
        bool nvramLoaded;
        std::string filesystemBytes;
    } cases[] = {
        {"none", {}, true, filesystem},
        {"reset-nvram", {{"reset-nvram", "true"}}, false, filesystem},
        {"reset-filesystem", {{"reset-filesystem", "true"}}, true, std::string(8 * 8192, '\xFF')},
        {"clear-flash", {{"clear-flash", "true"}}, false, std::string(8 * 8192, '\xFF')},
        {"load-filesystem-filename", {{"load-filesystem-filename", file("given.img")}}, true, fi::pattern(8 * 8192, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new flash, bytes loaded by the previous case would still be in the regions and
        // hide a file that was wrongly skipped.
        makeFlash(8192);
        construct(c.options);
        // Compares two truth values: where the file must not load, the region has to differ from
        // it.
        EXPECT_EQ(regionBytes(entry(kMctNvram).firstAddress(), nvram.size()) == nvram, c.nvramLoaded);
        EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 8 * 8192) == c.filesystemBytes);
        handler.reset();
    }
    EXPECT_TRUE(shell.dialogues().empty());
}

TEST_F(FlashFileHandlerTest, ClearFlashWithSaveOverwritesTheSavedFiles) {
    folder.write("tarnel-nvram.img", fi::pattern(4 * 4096, 3));
    construct({{"clear-flash", "true"}, {"save-flash", "true"}});
    EXPECT_TRUE(regionBytes(entry(kMctNvram).firstAddress(), 4 * 4096) == std::string(4 * 4096, '\xFF'));
    handler.reset();
    // The flag stops only the loading. The erased region is still saved and replaces the patterned
    // file.
    EXPECT_TRUE(folder.read("tarnel-nvram.img") == std::string(4 * 4096, '\xFF'));
}

TEST_F(FlashFileHandlerTest, ALoadedFilesystemIsSavedToTheSavedName) {
    folder.write("given.img", fi::filesystemImage(fields(8192), fi::pattern(8192, 9)));
    construct({{"load-filesystem-filename", file("given.img")}, {"save-flash", "true"}});
    handler.reset();
    // Skips the 36 header bytes and looks at the first sector, the only one the given image
    // contained.
    EXPECT_TRUE(folder.read("tarnel-filesystem.img").substr(36, 8192) == fi::pattern(8192, 9));
    EXPECT_EQ(folder.read("given.img").size(), 36u + 8192);
}

TEST_F(FlashFileHandlerTest, CompatibilityCases) {
    // Version 0x00010001 passes with whatever format it has. Later versions need 5 or 10 in the
    // top byte of fsVersion; version 4 may instead have it among its compatibility bytes, at any
    // position shown here, such as the second in {0, 10}. Version 3 doesn't look at those bytes,
    // so its {5} doesn't help.
    struct Case {
        const char* name;
        fi::FilesystemImageFields fields;
        std::vector<std::string> logged;
        bool incompatible;
    } cases[] = {
        {"old version, anything else", fields(8192, 0x00010001, 0x07000000), {"FS is compatible: case 1"}, false},
        {"version 2, foreign format", fields(8192, 0x00010002, 0x07000000), {}, true},
        {"version 2, format 5", fields(8192, 0x00010002, 0x05010000), {"FS is compatible: case 3"}, false},
        {"version 2, format 10", fields(8192, 0x00010002, 0x0A000000), {"FS is compatible: case 3"}, false},
        {"version 4, compatibility byte 10", withCompatibility(fields(8192, 0x00010004, 0x07000000), {0, 10}),
         {"FS is compatible: case 4"}, false},
        {"version 3, compatibility byte ignored", withCompatibility(fields(8192, 0x00010003, 0x07000000), {5}), {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty log and shell, so the exact counts below aren't disturbed by the
        // cases before it.
        RecordingLog caseLog;
        setLogBackend(&caseLog);
        RecordingShell caseShell;
        Services::setShell(&caseShell);
        // This image is found under its default name, so the replacement shell needs the settings
        // folder too.
        caseShell.settingsFolder = folder.path();
        makeFlash(8192);
        folder.write("tarnel-filesystem.img", fi::filesystemImage(c.fields, fi::pattern(8192, 7)));
        construct();
        for (const std::string& text : c.logged) {
            EXPECT_EQ(caseLog.count(text), 1u) << text;
        }
        EXPECT_EQ(caseLog.count("The filesystem does not appear to be compatible"), c.incompatible ? 1u : 0u);
        std::vector<RecordingShell::Dialogue> dialogues = caseShell.dialogues();
        ASSERT_EQ(dialogues.size(), c.incompatible ? 1u : 0u);
        if (c.incompatible) {
            EXPECT_EQ(dialogues[0].text, "The loaded filesystem is incompatible with this version of the simulator.");
            EXPECT_EQ(dialogues[0].caption, "Warning");
            EXPECT_TRUE(caseShell.shutdownCodes().empty());  // continue is the default
        }
        // Loaded all the same.
        EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 8192) == fi::pattern(8192, 7));
        // The handler is destroyed while the case's log and shell still exist, as a handler can
        // use both when it goes. Then the fixture's own ones are put back before the local ones
        // leave scope.
        handler.reset();
        Services::setShell(&shell);
        setLogBackend(&log);
    }
}

TEST_F(FlashFileHandlerTest, TheAppVersionIsTakenFromImagesOfVersionThreeOn) {
    folder.write("tarnel-filesystem.img",
                 fi::filesystemImage([] {
                     fi::FilesystemImageFields image = fields(8192, 0x00010003);
                     image.appFsVersion = 77;
                     return image;
                 }(), ""));
    construct();
    // The constructor stores the version in the shared state, where it can be read without asking
    // the handler.
    EXPECT_EQ(FilesystemImageState::get().AppFSVersion, 77u);
}

TEST_F(FlashFileHandlerTest, SmallerSectorsAreConvertedAndLargerOnesRefused) {
    std::string data = fi::pattern(3 * 4096, 1);
    folder.write("small.img", fi::filesystemImage(fields(4096), data));
    construct({{"filesystem-filename", file("small.img")}});
    std::string expected;
    for (int sector = 0; sector < 3; ++sector) {
        // Each image sector moves to the start of a region sector and the rest is filled with
        // 0xFF. The three sectors of 4096 bytes therefore take up 3 * 8192 = 24576 bytes instead
        // of 12288.
        expected += data.substr(sector * 4096, 4096) + std::string(4096, '\xFF');
    }
    std::uint32_t first = entry(kMctFilesystem).firstAddress();
    EXPECT_TRUE(regionBytes(first, 3 * 8192) == expected);
    EXPECT_TRUE(regionBytes(first + 3 * 8192, 5 * 8192) == std::string(5 * 8192, '\xFF'));
    EXPECT_EQ(log.count("Converting sector sizes from 4096 to 8192"), 1u);
    // The conversion goes through a temporary file whose path is logged behind "Using ", which is
    // 6 characters long. The file must be gone once the constructor has returned.
    for (const auto& line : log.entries()) {
        if (line.text.rfind("Using ", 0) == 0) {
            std::string temporary = line.text.substr(6);
            EXPECT_NE(temporary.find("tarnel-fs"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(temporary)) << temporary;
        }
    }
    handler.reset();

    makeFlash(8192);
    folder.write("large.img", fi::filesystemImage(fields(16384), fi::pattern(16384, 1)));
    construct({{"filesystem-filename", file("large.img")}});
    EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 8 * 8192) == std::string(8 * 8192, '\xFF'));
    // The fixture's shell has seen both handlers, so a count of one also shows that the conversion
    // above raised no dialogue. The size in the text is in kilobytes: 16384 / 1024 = 16.
    ASSERT_EQ(shell.dialogues().size(), 1u);
    EXPECT_EQ(shell.dialogues()[0].text, file("large.img") +
                                             " has a sector size that is incompatible with this handheld. Use the "
                                             "/filesystem-sector-size=16KB option to load this file.");
}

TEST_F(FlashFileHandlerTest, AnImageSectorSizeThatIsNoPowerOfTwoOrTooSmallIsRefusedBeforeAnyConversion) {
    // A sector size of 1 would turn each image byte into a whole sector.
    for (std::uint32_t sectorSize : {0u, 1u, 32u, 3000u, 4095u}) {
        SCOPED_TRACE(sectorSize);
        // With a sector size of 1, these 65536 bytes would grow to 65536 * 8192 bytes, which is
        // 512 MB.
        folder.write("tiny.img", fi::filesystemImage(fields(sectorSize), fi::pattern(65536, 3)));
        RecordingShell caseShell;
        Services::setShell(&caseShell);
        construct({{"filesystem-filename", file("tiny.img")}});
        // The log is shared by all rounds here, but the text contains the sector size, so each
        // round counts only its own line.
        EXPECT_EQ(log.count("Converting sector sizes from " + std::to_string(sectorSize) + " to 8192"), 0u);
        ASSERT_EQ(caseShell.dialogues().size(), 1u);
        EXPECT_EQ(caseShell.dialogues()[0].text, file("tiny.img") + " is not a valid filesystem.");
        EXPECT_EQ(caseShell.shutdownCodes(), std::vector<int>{1});
        EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 8 * 8192) == std::string(8 * 8192, '\xFF'));
        handler.reset();
        Services::setShell(&shell);
    }
}

TEST_F(FlashFileHandlerTest, AnImageConversionWritesNoMoreSectorsThanTheRegionHolds) {
    // 4000 sectors of 64 bytes would convert into 32 MB; the region holds 8
    // sectors of 8192. Files of this process may not grow past 1 MB here,
    // so a longer conversion fails to write.
    std::string data = fi::pattern(4000 * 64, 5);
    folder.write("many.img", fi::filesystemImage(fields(64), data));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // just returns an error that the handler can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    construct({{"filesystem-filename", file("many.img")}});
    // The limit holds for the whole process, so it is lifted right after the load and before
    // anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    std::string expected;
    // Only the first 8 of the 4000 sectors fit. Each gives 64 bytes and 8192 - 64 = 8128 bytes of
    // 0xFF, which makes the 65536 bytes in the log.
    for (int sector = 0; sector < 8; ++sector) {
        expected += data.substr(sector * 64, 64) + std::string(8192 - 64, '\xFF');
    }
    EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 8 * 8192) == expected);
    EXPECT_EQ(log.count("Converting sector sizes from 64 to 8192"), 1u);
    EXPECT_EQ(log.count("Read 65536 bytes in total."), 1u);
    EXPECT_TRUE(shell.dialogues().empty());
}

TEST_F(FlashFileHandlerTest, BrokenImagesAreReportedAndLeaveTheRegion) {
    // A header cut off after 20 of its 36 bytes counts as a read error, while a complete header
    // with the wrong magic counts as an invalid file system. The two give different texts.
    struct Case {
        const char* name;
        std::string content;
        std::string dialogue;
    } cases[] = {
        {"short header", std::string(20, '\0'), "Warning: Error reading from " + file("bad.img") + "."},
        {"bad magic", fi::filesystemImage([] {
             fi::FilesystemImageFields image = fields(8192);
             image.magic = 1;
             return image;
         }(), ""), "Warning: " + file("bad.img") + " is not a valid filesystem."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("bad.img", c.content);
        RecordingShell caseShell;
        Services::setShell(&caseShell);
        construct({{"filesystem-filename", file("bad.img")}});
        ASSERT_EQ(caseShell.dialogues().size(), 1u);
        EXPECT_EQ(caseShell.dialogues()[0].caption + ": " + caseShell.dialogues()[0].text, c.dialogue);
        // Exit is the default answer: an unattended run ends with 1.
        EXPECT_EQ(caseShell.shutdownCodes(), std::vector<int>{1});
        handler.reset();
        Services::setShell(&shell);
    }
}

TEST_F(FlashFileHandlerTest, RegionFilesShortOrLongLoadWhatFits) {
    std::uint32_t first = entry(kMctAppStore).firstAddress();
    // A filling other than 0xFF tells bytes that were left alone from bytes that were erased or
    // padded.
    fillRegion(first, std::string(8192, '\x11'));
    folder.write("tarnel-appstore.img", fi::pattern(100, 2));
    construct();
    EXPECT_TRUE(regionBytes(first, 100) == fi::pattern(100, 2));
    EXPECT_TRUE(regionBytes(first + 100, 8192 - 100) == std::string(8192 - 100, '\x11'));
    EXPECT_EQ(log.count("Read 100 bytes in total."), 1u);
    handler.reset();

    // The file is 50 bytes longer than the region. The surplus is ignored without a dialogue, and
    // the log reports only the 8192 bytes that were loaded.
    folder.write("tarnel-appstore.img", fi::pattern(8192 + 50, 3));
    construct();
    EXPECT_TRUE(regionBytes(first, 8192) == fi::pattern(8192, 3));
    EXPECT_EQ(log.count("Read 8192 bytes in total."), 1u);
    EXPECT_TRUE(shell.dialogues().empty());
}

TEST_F(FlashFileHandlerTest, AShortImageLoadsWithAWarning) {
    folder.write("tarnel-filesystem.img", fi::filesystemImage([] {
                     fi::FilesystemImageFields image = fields(8192);
                     // The header promises 4 sectors, 32768 bytes, but only 8192 bytes follow.
                     image.dataLength = 4;
                     return image;
                 }(), fi::pattern(8192, 5)));
    construct();
    EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 8192) == fi::pattern(8192, 5));
    std::size_t warnings = 0;
    for (const auto& line : log.entries()) {
        // The condition adds 0 or 1 for each log line, so the sum is the number of matching
        // warnings.
        warnings += line.level == 1 && line.text.find("holds 8192 bytes of filesystem data") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u);
}

TEST_F(FlashFileHandlerTest, ASavedSizeLimitsTheSavedImage) {
    std::uint32_t first = entry(kMctFilesystem).firstAddress();
    fillRegion(first, fi::pattern(8 * 8192, 6));
    // The saved size is in bytes and covers the first 3 of the 8 sectors, so the save must stop
    // there although the whole region has data.
    FilesystemImageState::update([](FilesystemImageState& state) { state.savedSize = 3 * 8192; });
    construct({{"save-flash", "true"}});
    handler.reset();
    std::string image = folder.read("tarnel-filesystem.img");
    ASSERT_EQ(image.size(), 36u + 3 * 8192);
    // Byte 12 of the header holds the length in sectors: 3 * 8192 / 8192 = 3.
    EXPECT_EQ(image[12], 3);

    makeFlash(8192);
    // This filling shows that loading a short image neither erases nor overwrites the five sectors
    // behind it.
    fillRegion(entry(kMctFilesystem).firstAddress(), std::string(8 * 8192, '\x22'));
    construct();
    EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress(), 3 * 8192) == fi::pattern(3 * 8192, 6));
    EXPECT_TRUE(regionBytes(entry(kMctFilesystem).firstAddress() + 3 * 8192, 5 * 8192) == std::string(5 * 8192, '\x22'));
}

TEST_F(FlashFileHandlerTest, SfiChains) {
    std::string fsImage = fi::filesystemImage(fields(8192), fi::pattern(8192, 8));
    std::string path = file("image.sfi");
    // The handler follows the chain until it reaches a section of type 3, which carries a
    // file-system image; the type 7 section only has to be passed. A link that leads backward must
    // end in an error instead of an endless walk, and so must one past the end of the file.
    struct Case {
        const char* name;
        std::vector<fi::SfiSection> sections;
        bool loads;
    } cases[] = {
        {"forward chain", {{7, fi::pattern(40, 1), std::nullopt}, {3, fsImage, std::nullopt}}, true},
        {"backward chain", {{7, fi::pattern(40, 1), 8}, {3, fsImage, std::nullopt}}, false},
        {"chain past the end", {{7, fi::pattern(40, 1), 0x7FFFFFF0}, {3, fsImage, std::nullopt}}, false},
        {"no file-system section", {{7, fi::pattern(40, 1), std::nullopt}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingShell caseShell;
        Services::setShell(&caseShell);
        makeFlash(8192);
        folder.write("image.sfi", fi::sfiImage(c.sections));
        // The folder has no saved file system and nothing is saved here, so every case gets as far
        // as opening the SFI file.
        construct({{"default-sfi-filename", path}});
        EXPECT_EQ(regionBytes(entry(kMctFilesystem).firstAddress(), 8192) == fi::pattern(8192, 8), c.loads);
        std::vector<RecordingShell::Dialogue> dialogues = caseShell.dialogues();
        ASSERT_EQ(dialogues.size(), c.loads ? 0u : 1u);
        if (!c.loads) {
            EXPECT_EQ(dialogues[0].text, "Error reading SFI from " + path);
        }
        handler.reset();
        Services::setShell(&shell);
    }
}

TEST_F(FlashFileHandlerTest, AnSfiFilesystemSectionEndsAtTheNextRecord) {
    // A section shorter than the region, followed by another section.
    std::string fsImage = fi::filesystemImage(fields(8192), fi::pattern(100, 8));
    folder.write("image.sfi", fi::sfiImage({{3, fsImage, std::nullopt}, {9, fi::pattern(500, 1), std::nullopt}}));
    construct({{"default-sfi-filename", file("image.sfi")}});
    std::uint32_t first = entry(kMctFilesystem).firstAddress();
    EXPECT_TRUE(regionBytes(first, 100) == fi::pattern(100, 8));
    // The section has 100 bytes of data behind its header. If reading ran on, the next record and
    // its 500 bytes would appear here instead of 0xFF.
    EXPECT_TRUE(regionBytes(first + 100, 8192) == std::string(8192, '\xFF'));
}

TEST_F(FlashFileHandlerTest, TheSfiIsNotOpenedWhenTheFilesystemIsPresent) {
    folder.write("tarnel-filesystem.img", fi::filesystemImage(fields(8192), fi::pattern(8192, 1)));
    // Opening this file would fail and raise a dialogue, so an empty dialogue list shows that it
    // was left alone.
    folder.write("image.sfi", "not an SFI image at all");
    construct({{"default-sfi-filename", file("image.sfi")}});
    EXPECT_TRUE(shell.dialogues().empty());
    EXPECT_EQ(log.count("Loading SFI from " + file("image.sfi") + "."), 0u);
}

TEST_F(FlashFileHandlerTest, MissingNamedFilesAreFileErrors) {
    // The recording shell only notes a shutdown request, so the constructor goes on and all three
    // errors turn up in one run, in the order branding, file system, SFI.
    construct({{"branding-sector-filename", file("b.bin")},
               {"default-filesystem-filename", file("f.img")},
               {"default-sfi-filename", file("s.sfi")}});
    EXPECT_EQ(dialogueTexts(), (std::vector<std::string>{
                                   "File Error: The specified branding image (" + file("b.bin") + ") does not exist.",
                                   "File Error: The specified filesystem (" + file("f.img") + ") does not exist.",
                                   "File Error: The specified SFI file (" + file("s.sfi") + ") does not exist.",
                               }));
    EXPECT_EQ(shell.shutdownCodes(), (std::vector<int>{1, 1, 1}));
}

TEST_F(FlashFileHandlerTest, BrandingGoesInPiecesOf2048AndIsFinalised) {
    BrandingApi::InterfaceInfoType::instance().setRequired(true);
    OptionSet brandingOptions("RecordingBranding");
    RecordingBranding branding(brandingOptions);
    struct Case {
        std::size_t size;
        // A piece shorter than 2048 bytes ends the transfer: 3000 bytes give 2048 and 952. A file
        // of exactly 4096 bytes needs a third, empty piece, since two full ones don't show that
        // the end was reached. An empty file gives one empty piece.
        std::vector<std::pair<std::size_t, std::uint32_t>> pieces;  // size, offset
    } cases[] = {
        {0, {{0, 0}}},
        {4096, {{2048, 0}, {2048, 2048}, {0, 4096}}},
        {3000, {{2048, 0}, {952, 2048}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        branding.writes.clear();
        branding.finalized = 0;
        std::string image = c.size == 0 ? std::string() : fi::brandingImage(50, c.size);
        folder.write("brand.bin", image);
        construct({{"branding-sector-filename", file("brand.bin")}});
        ASSERT_EQ(branding.writes.size(), c.pieces.size());
        std::string joined;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(branding.writes[i].data.size(), c.pieces[i].first);
            EXPECT_EQ(branding.writes[i].offset, c.pieces[i].second);
            joined += branding.writes[i].data;
        }
        EXPECT_TRUE(joined == image);
        EXPECT_EQ(branding.finalized, 1);
        EXPECT_EQ(log.count("Read " + std::to_string(c.size) + " bytes in total."), 1u);
        handler.reset();
    }
    // Already the first piece of 2048 bytes exceeds this limit, and the transfer stops there, so
    // the failure is logged once instead of once per piece.
    branding.maxSize = 1000;
    folder.write("brand.bin", fi::brandingImage(50, 3000));
    construct({{"branding-sector-filename", file("brand.bin")}});
    EXPECT_EQ(dialogueTexts(), (std::vector<std::string>{"Warning: The branding data in " + file("brand.bin") +
                                                         " is too large for the branding area on this device."}));
    EXPECT_EQ(log.count("WriteBrandingSector( ) failed"), 1u);
}

TEST_F(FlashFileHandlerTest, BrandingWithoutABrandingSectorIsNotSupported) {
    // No RecordingBranding is alive in this test, so the handler finds no branding sector to write
    // to.
    folder.write("brand.bin", fi::brandingImage(50, 100));
    construct({{"branding-sector-filename", file("brand.bin")}});
    ASSERT_FALSE(shell.dialogues().empty());
    EXPECT_EQ(shell.dialogues()[0].text,
              "Branding is not supported on this handheld, thus the /branding-data command-line option is not "
              "supported.");
}

// A save that cannot be written keeps the previous file byte for byte.
TEST_F(FlashFileHandlerTest, AFailedSaveKeepsThePreviousFile) {
    std::string previous = fi::pattern(4 * 4096, 9);
    folder.write("tarnel-nvram.img", previous);
    // Differs from the previous file, so a save that got through would be noticed.
    fillRegion(entry(kMctNvram).firstAddress(), std::string(4 * 4096, '\x00'));
    // The reset flag keeps the old file from being loaded over the zeros. With it loaded, even a
    // successful save would leave the same bytes and prove nothing.
    construct({{"save-flash", "true"}, {"reset-nvram", "true"}});
    // Files larger than 1000 bytes cannot be written (root too).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    // The save runs here, in the destructor, so the limit is in force for this step alone. The
    // NVRAM region has 16384 bytes, far more than 1000.
    handler.reset();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(folder.read("tarnel-nvram.img") == previous);
    std::vector<std::string> texts = dialogueTexts();
    // Searches the list instead of expecting a single entry, because the other regions are larger
    // than 1000 bytes too and their saves can fail as well.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Error: Could not save NVRAM data to " + file("tarnel-nvram.img")),
              texts.end());

    // Root may write into a read-only folder, so this part would not fail for root.
    if (geteuid() != 0) {
        // A read-only folder.
        construct({{"save-flash", "true"}, {"reset-nvram", "true"}});
        // The old file itself stays writable; only creating or renaming files in the folder is
        // blocked. That stops a save that replaces the file, and one that wrote into it directly
        // would change its bytes.
        chmod(folder.path().c_str(), 0555);
        handler.reset();
        // Write permission must come back before the fixture removes the folder and its files.
        chmod(folder.path().c_str(), 0755);
        EXPECT_TRUE(folder.read("tarnel-nvram.img") == previous);
    }
}

TEST_F(FlashFileHandlerTest, RelativeNamesAreFixedAtConstruction) {
    std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    construct({{"nvram-filename", "relative.img"}, {"save-flash", "true"}});
    // The working directory changes back before the save. A name resolved only while saving would
    // end up there, not in the test folder.
    std::filesystem::current_path(start);
    handler.reset();
    EXPECT_TRUE(std::filesystem::exists(file("relative.img")));
}

} // namespace tarnel::testing
