// Encoded images drawn on the fake LCD at each depth: a region of a PNG, a
// GIF and a WBMP frame, equal to what the decoder itself makes of it.
#include "jvm/natives/GraphicsDrawing.h"
#include "jvm/natives/test/ScreenModule.h"
#include "jvm/raster/DecodeTarget.h"
#include "tools/imagecorpus/ImageCorpus.h"

namespace tarnel::jvm {
namespace {

using namespace test;

// Adds what an image comparison needs: a Java image object for the row to draw, the same region
// decoded straight into a native buffer, and a reader for the LCD. The two readers list their
// values row by row from the top left, so the vectors can be compared directly.
class GraphicsImagesTest : public GraphicsDrawingTest {
protected:
    // An image object over `file`, one frame of w x h, divisor `divisor`.
    ObjectRef imageObject(const Bytes& file, int w, int h, std::int32_t divisor = 1) {
        const ObjectRef frame = vmNewInstance(thread, cls("Frame"));
        setWord(frame, 0, u(w));
        setWord(frame, 1, u(h));
        const ObjectRef frames = array(jtype::kObject, 1);
        wrU32(vmArrayWritableElement(p.vm, frames, 0), frame);
        const ObjectRef image = vmNewInstance(thread, cls("Image"));
        // The position in this list is the word of the Image object: 1 is the frame array, 3 the
        // divisor, 4 the encoded bytes and 6 their length. A value added in the middle would shift
        // all the words after it.
        const std::vector<std::uint32_t> words = {0, frames, 0, u(divisor), bytes(file), 0, u(std::int32_t(file.size())),
                                                  0, 0, 0, 5};
        for (std::uint32_t i = 0; i < words.size(); ++i) setWord(image, i, words[i]);
        return image;
    }
    // The decoder's own pixels of `region` in `pixelFormat`, as LCD values.
    std::vector<std::uint16_t> reference(std::int32_t format, const Bytes& file, const RasterRect& region,
                                         std::uint32_t pixelFormat) {
        // The pixel buffer and the target are both built on this heap, so it is declared first and
        // destroyed last.
        NativeHeapAllocator heap(thread);
        NativePixelBuffer pixels(heap);
        DecodeTarget target(heap);
        pixels.init(pixelFormat);
        target.bind(&pixels, true, 1);
        MemorySource source(file);
        // The numbers are the formats the rows use, 2 for PNG and 1 for GIF; all others are read
        // as WBMP, for which the test passes 4.
        const std::int32_t r = format == 2   ? imgDecodePngFrom(source, heap, target, nullptr, region, 1, -1, 5)
                               : format == 1 ? imgDecodeGifFrom(source, heap, target, nullptr, region, 1, -1, 0)
                                             : imgDecodeWbmpFrom(source, heap, target, region, 1);
        EXPECT_EQ(r, 0);
        // Indexed by the two-bit grey value: 0 is white and 3 is black, as RGB565 values.
        static constexpr std::uint16_t kGrey[4] = {0xFFFF, 0xAD55, 0x52AA, 0x0000};
        std::vector<std::uint16_t> values;
        for (int y = 0; y < region.height; ++y)
            for (int x = 0; x < region.width; ++x) {
                const bool rows = pixels.isRowMajor() != 0;
                const std::uint8_t* line = pixels.lineAddress(u(rows ? y : x), nullptr);
                // The empty vector fails the size check in the test, so a missing line is not
                // mistaken for pixels.
                if (!line) return {};
                const int at = rows ? x : y;
                if (pixelFormat == kFormatRgb565) values.push_back(std::uint16_t(line[2 * at] | line[2 * at + 1] << 8));
                else if (pixelFormat == kFormatGrey) values.push_back(kGrey[(line[at / 4] >> (2 * (at % 4))) & 3]);
                else values.push_back((line[at / 8] >> (at % 8) & 1) ? 0x0000 : 0xFFFF);
            }
        return values;
    }
    std::vector<std::uint16_t> lcdRegion(const RasterRect& r) {
        std::vector<std::uint16_t> values;
        for (int y = r.y; y < r.bottom(); ++y)
            for (int x = r.x; x < r.right(); ++x) values.push_back(lcd().frame[std::size_t(y) * lcd().width + x]);
        return values;
    }
};

// A monochrome WBMP of 6 x 5: a checker board (set bits are white).
Bytes wbmpChecker() {
    // The header is type 0, a fixed header of 0, width 6 and height 5. Each row then takes one
    // byte, highest bit first: 0xA8 sets columns 0, 2 and 4, and 0x54 sets columns 1, 3 and 5. The
    // two lowest bits are padding.
    Bytes file = {0, 0, 6, 5};
    for (int y = 0; y < 5; ++y) file.push_back(y % 2 ? 0x54 : 0xA8);
    return file;
}

TEST_F(GraphicsImagesTest, ImageRegionsAtEachDepthEqualTheDecodersOutput) {
    const struct {
        const char* what;
        std::int32_t format;
        Bytes file;
    } images[] = {
        {"PNG", 2, tools::makePng(6, 5, 2, 8, false, 70)},
        {"GIF", 1, tools::makeGif(6, 5, 2, false, 71)},
        {"WBMP", 4, wbmpChecker()},
    };
    // In the same order as kScreens, because one index picks both the screen and its pixel format.
    const std::uint32_t formats[] = {kFormatMono, kFormatGrey, kFormatRgb565};
    for (std::size_t depth = 0; depth < 3; ++depth)
        for (const auto& image : images) {
            SCOPED_TRACE(std::string(kScreens[depth].name) + " " + image.what);
            const ObjectRef g = ownedScreen(kScreens[depth]);
            const ObjectRef object = imageObject(image.file, 6, 5);
            // The region from (1, 2) of the frame, 4 wide, cut to the frame's 3 rows.
            EXPECT_EQ(run(0, "drawImage", {g, 7, 9, 4, 8, object, 0, 1, 2, u(image.format), formats[depth], 0}), "");
            EXPECT_EQ(run(0, "update", {g}), "");
            const std::vector<std::uint16_t> want = reference(image.format, image.file, {1, 2, 4, 3}, formats[depth]);
            ASSERT_EQ(want.size(), 12u);
            EXPECT_EQ(lcdRegion({7, 9, 4, 3}), want);
            gfxDisplay().reset();
        }
}

TEST_F(GraphicsImagesTest, ImageArgumentsThatCannotBeDrawn) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    const Bytes png = tools::makePng(6, 5, 2, 8, false, 72);
    const ObjectRef image = imageObject(png, 6, 5);
    // The frame is 6 wide, so srcX may go up to 5 and 6 is refused. In the last case width and
    // height are 0, and the row accepts this.
    const struct {
        const char* what;
        const char* row;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"no image", "drawImage", {g, 0, 0, 4, 4, 0, 0, 0, 0, 2, 197, 0}, "NullPointerException"},
        {"srcX at the width", "drawImage", {g, 0, 0, 4, 4, image, 0, 6, 0, 2, 197, 0}, "IllegalArgumentException"},
        {"unknown format", "drawImage", {g, 0, 0, 4, 4, image, 0, 0, 0, 9, 197, 0}, "IllegalArgumentException"},
        {"divisor 0", "drawImage", {g, 0, 0, 4, 4, imageObject(png, 6, 5, 0), 0, 0, 0, 2, 197, 0},
         "IllegalArgumentException"},
        {"operation 16", "drawImageOp", {g, 16, 0, 0, 0, 4, 4, image, 0, 0, 0, 2, 197, 0}, "IllegalArgumentException"},
        {"to the end", "drawImageOp", {g, 0, 1, 0, 0, 0, 0, image, 0, 0, 0, 2, 197, 0}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(0, c.row, c.args), c.raised) << c.what;
}

} // namespace
} // namespace tarnel::jvm
