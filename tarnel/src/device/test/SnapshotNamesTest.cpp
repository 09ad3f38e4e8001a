// Snapshot names, preview scale and saved pictures read back by the image
// libraries' own decoders.
#include "device/SnapshotNames.h"
#include "simulator/test/ImageFileSize.h"
#include "util/test/TemporaryFolder.h"

#include <wx/image.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

struct SplitCase {
    const char* name;
    SnapshotNameParts parts;
};

// The cases pin what counts as a number: a dash and two digits at the end of the name, so -07 is
// split off while -100 stays in the stem. The ending .jpeg is not taken as an extension and stays
// there too.
const SplitCase kSplits[] = {
    {"s.png", {"s", "", ".png"}},
    {"/d/shot-07.bmp", {"/d/shot", "-07", ".bmp"}},
    {"s-100.png", {"s-100", "", ".png"}},
    {"noext", {"noext", "", ""}},
    {"a-12", {"a", "-12", ""}},
    {"x.jpeg", {"x.jpeg", "", ""}},
    {"", {"", "", ""}},
};

TEST(SnapshotName, SplitsIntoStemNumberAndExtension) {
    for (const SplitCase& c : kSplits) {
        SnapshotNameParts parts = splitSnapshotName(c.name);
        EXPECT_EQ(parts.stem, c.parts.stem) << c.name;
        EXPECT_EQ(parts.number, c.parts.number) << c.name;
        EXPECT_EQ(parts.extension, c.parts.extension) << c.name;
    }
}

TEST(SnapshotName, NextNameCountsOn) {
    // After s-99 comes s-100, whose three digits are not read as a number, so the next name adds a
    // fresh -01 behind the whole stem.
    const std::pair<const char*, const char*> cases[] = {
        {"s.png", "s-01.png"}, {"s-09.png", "s-10.png"}, {"s-99.png", "s-100.png"},
        {"s-100.png", "s-100-01.png"}, {"noext", "noext-01"},
    };
    for (auto [name, next] : cases)
        EXPECT_EQ(nextSnapshotName(name), next) << name;
}

class SnapshotNameMemory : public ::testing::Test {
protected:
    // The file check is passed in, so no test here depends on the disk. It reads files_, which is
    // constructed after names_, so it may run only once the fixture is complete.
    SnapshotNames names_ {[] { return std::string("/start/s"); },
                          [this](const std::string& name) { return files_.count(name) != 0; }};
    std::set<std::string> files_;
};

// The second LCD name moves on to -01 though files_ is empty: a proposal not yet released keeps
// its name taken. The device name differs by its extension and needs no number.
TEST_F(SnapshotNameMemory, OpenDialoguesGetDistinctNamesPerKind) {
    EXPECT_EQ(names_.propose(SnapshotKind::Lcd), "/start/s.png");
    EXPECT_EQ(names_.propose(SnapshotKind::Lcd), "/start/s-01.png");
    EXPECT_EQ(names_.propose(SnapshotKind::Device), "/start/s.jpg");
}

TEST_F(SnapshotNameMemory, ExistingFilesAreSkipped) {
    files_ = {"/start/s.png", "/start/s-01.png"};
    EXPECT_EQ(names_.propose(SnapshotKind::Lcd), "/start/s-02.png");
}

TEST_F(SnapshotNameMemory, AClosedDialogueSetsTheStemAndItsKindsExtension) {
    std::string first = names_.propose(SnapshotKind::Lcd);
    names_.release(SnapshotKind::Lcd, "/d/shot-07.bmp");
    EXPECT_EQ(names_.propose(SnapshotKind::Lcd), "/d/shot.bmp");
    EXPECT_EQ(names_.propose(SnapshotKind::Device), "/d/shot.jpg");
    names_.release(SnapshotKind::Device, "/d/plain");
    EXPECT_EQ(names_.propose(SnapshotKind::Device), "/d/plain");
    EXPECT_EQ(names_.propose(SnapshotKind::Lcd), "/d/plain.bmp");
    // The first name was never released with its own text: still taken.
    names_.release(SnapshotKind::Lcd, "/start/s.bmp");
    EXPECT_EQ(names_.propose(SnapshotKind::Lcd), "/start/s.bmp");
    (void)first;
}

// The expected scale is the smallest whole divisor that brings both sides within half the area: a
// height of 1200 against 1000 / 2 = 500 gives 2.4, hence 3.
TEST(SnapshotPreview, ScaleKeepsThePreviewWithinHalfTheWorkArea) {
    struct Case {
        int w, h, W, H, scale;
    } cases[] = {
        {320, 240, 1920, 1080, 1}, {960, 540, 1920, 1080, 1}, {961, 540, 1920, 1080, 2},
        {400, 1200, 1920, 1000, 3}, {1000, 200, 1000, 1000, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snapshotPreviewScale(c.w, c.h, c.W, c.H), c.scale) << c.w << "x" << c.h;
}

class SavedSnapshot : public ::testing::Test {
protected:
    SavedSnapshot() {
        // Unequal sides would reveal a swapped width and height. The largest colour values, 36 * 6
        // = 216 and 20 * 12 = 240, still fit a byte.
        image_.Create(37, 21);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                image_.SetRGB(x, y, static_cast<unsigned char>(x * 6), static_cast<unsigned char>(y * 12), 200);
    }
    std::string file(const std::string& name) const { return folder_.path() + name; }

    // Declared before the image, so that wxWidgets is set up before the image exists and shut down
    // after it is gone.
    wxInitializer wx_;
    testing::TemporaryFolder folder_{"tarnel-snapshot-"};
    wxImage image_;
};

using test::jpegSize;
using test::pngSize;

TEST_F(SavedSnapshot, SavesInTheFormatOfTheExtensionWhateverItsCase) {
    ASSERT_TRUE(saveSnapshotImage(image_, file("s.png")));
    EXPECT_EQ(pngSize(file("s.png")), std::make_pair(37u, 21u));
    ASSERT_TRUE(saveSnapshotImage(image_, file("s-01.JPG")));
    EXPECT_EQ(jpegSize(file("s-01.JPG")), std::make_pair(37u, 21u));
}

TEST_F(SavedSnapshot, AMissingOrUnknownExtensionOrFolderFails) {
    for (const std::string& name : {file("plain"), file("s.xyz"), file("absent/s.png")})
        EXPECT_FALSE(saveSnapshotImage(image_, name)) << name;
    // A refused save must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(file("plain")));
}

} // namespace
} // namespace tarnel
