// A Java application inside the real tarnel program installs the default
// faces from files of the simulator's working folder (the build lays them
// beside the application's module) and draws a Latin line
// and an Arabic word on the screen. The LCD's screenshot shows exactly the
// glyph pixels the text library draws for the same texts, faces and places
// into an RGB565 surface of the LCD's size.
#include "TextLibraryPicture.h"

#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its names.
#include "JavaAppSession.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

using namespace tarnel::jvm;

const char* const kFaces[] = {TARNEL_STROKE_FACE, TARNEL_STRIKE_WEST, TARNEL_STRIKE_EAST};

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the library draws for the program's two texts: '#' where a pixel is
// black, '.' elsewhere, one string a row.
std::vector<std::string> libraryPicture(int width, int height, std::vector<std::vector<std::uint8_t>>& faces) {
    TextLibraryPicture picture(width, height, faces);
    // The natives' options for drawing without a layout object, and with a
    // layout object whose text order is 1 (laid out from the end).
    const ReTextOptions plain = TextLibraryPicture::plainOptions();
    ReTextOptions fromTheEnd = plain;
    fromTheEnd.showControls = 1;
    fromTheEnd.textOrder = 1;
    const std::u16string latin = u"Latin text 123";
    const std::u16string arabic = {0x628, 0x64A, 0x62A};
    // The texts' top edges lie at y 20 and 60.
    const struct {
        const std::u16string& text;
        int top;
        const ReTextOptions& options;
    } texts[] = {{latin, 20, plain}, {arabic, 60, fromTheEnd}};
    for (const auto& t : texts) picture.draw(t.text, 10, t.top, t.options);
    std::vector<std::string> rows(std::size_t(height), std::string(std::size_t(width), '.'));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (picture.black(x, y)) rows[std::size_t(y)][std::size_t(x)] = '#';
    return rows;
}

std::vector<std::string> darkPixels(const Picture& shot) {
    std::vector<std::string> rows(std::size_t(shot.height), std::string(std::size_t(shot.width), '.'));
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const std::size_t at = (std::size_t(y) * shot.width + x) * 3;
            if (shot.rgb[at] < 64 && shot.rgb[at + 1] < 64 && shot.rgb[at + 2] < 64)
                rows[std::size_t(y)][std::size_t(x)] = '#';
        }
    return rows;
}

long darkCount(const std::vector<std::string>& rows, int from, int to) {
    long n = 0;
    for (int y = from; y < to; ++y) n += std::count(rows[std::size_t(y)].begin(), rows[std::size_t(y)].end(), '#');
    return n;
}

TEST(TextOnScreen, TheScreenShowsTheGlyphsTheLibraryDrawsForTheSameText) {
    JavaAppSession app;
    std::vector<std::vector<std::uint8_t>> faces;
    for (const char* face : kFaces) {
        faces.push_back(readBytes(face));
        ASSERT_FALSE(faces.back().empty()) << face;
    }
    ASSERT_TRUE(app.start(TEXT_ON_SCREEN_APP));
    ASSERT_TRUE(app.waitForLine("drawn")) << app.errors();
    for (const char* face : {"plain-stroke.sff", "block16-west.cbf", "block16-east.cbf"})
        EXPECT_TRUE(app.hasLine(std::string("face ") + face + " installed")) << app.errors();
    Picture shot = app.lcdPicture();
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    const std::vector<std::string> expected = libraryPicture(shot.width, shot.height, faces);
    ASSERT_EQ(expected.size(), std::size_t(shot.height));
    // The band the two texts lie in, 16-pixel lines from y 20 and y 60. The
    // program's flush reaches the window on the simulator's own threads, after
    // its "drawn" line: the test waits until the window shows the band.
    const std::vector<std::string> wanted(expected.begin() + 16, expected.begin() + 96);
    std::vector<std::string> band;
    waitFor([&] {
        shot = app.lcdPicture();
        if (shot.height != 240) return false;
        const std::vector<std::string> seen = darkPixels(shot);
        band.assign(seen.begin() + 16, seen.begin() + 96);
        return band == wanted;
    });
    EXPECT_EQ(band, wanted);
    // Both texts left glyph pixels.
    EXPECT_GT(darkCount(expected, 20, 40), 20);
    EXPECT_GT(darkCount(expected, 60, 80), 10);
    EXPECT_EQ(app.exit(0), 0);
}

} // namespace
} // namespace tarnel::test
