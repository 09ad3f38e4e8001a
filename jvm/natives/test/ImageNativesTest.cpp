// The image rows of the VM library's native table, called by number from an
// assembled module over contiguous and pieced arrays: the format sniffer,
// the information objects, and decodes into Java bitmaps compared with
// libpng's and giflib's readings of the generated corpus.
#include "jvm/natives/ImageNatives.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/test/CryptoModule.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/ImageTestKit.h"
#include "tools/imagecorpus/ImageCorpus.h"

namespace tarnel::jvm {
namespace {

using namespace test;
using test::bytesOf;

// Each entry gives the name used by the tests, the number in the native table and the count of
// argument words. A call has to pass exactly that many: decodePng, for example, takes ten.
const std::vector<Row> kRows = {
    {"format", 583, 3},    {"gifInfo", 584, 4}, {"gifFrames", 585, 4},   {"decodeGif", 586, 9},
    {"pngInfo", 600, 4},   {"decodePng", 601, 10}, {"wbmpInfo", 759, 4}, {"decodeWbmp", 760, 6},
    {"jpegInfo", 592, 4},  {"decodeJpeg", 593, 7},
};

// Writes the assembler text of a class with n int fields, w0 onwards, so that objects of a chosen
// size can be handed to the information rows.
std::string intFields(const std::string& name, int n) {
    std::string text = "class " + name + "\n";
    for (int i = 0; i < n; ++i)
        text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

// The order of the fields is the layout the rows work on: object, bitmap and pixel below address
// them by word number, format being 0, stride 3, pixels 4 and transparent 10. Moving a field here
// breaks all of them.
const std::string kClasses = R"(class Bitmap
  field format int
  field width int
  field height int
  field stride int
  field pixels ref
  field blocks int
  field linesPerBlock int
  field table ref
  field alpha ref
  field cacheId int
  field transparent int
end
)" + intFields("Info", 10) + intFields("FrameInfo", 9) + intFields("SmallInfo", 3);

class ImageNatives : public CryptoModuleTest {
protected:
    void SetUp() override { load(kRows, kClasses); }

    // Fills the fields in declaration order and leaves the others as the new instance has them.
    // The words are written straight to memory, so there must not be more of them than the class
    // has fields.
    ObjectRef object(const std::string& cls, const std::vector<std::uint32_t>& words = {}) {
        const ObjectRef o = vmNewInstance(thread, this->cls(cls));
        std::uint8_t* data = vmRefToAddress(p.vm, o);
        for (std::size_t i = 0; i < words.size(); ++i)
            wrU32(data + 4 * i, words[i]);
        return o;
    }
    std::uint32_t field(ObjectRef o, std::uint32_t i) { return rdU32(vmRefToAddress(p.vm, o) + 4 * i); }

    // A bitmap of one block whose pixel array may be held in pieces.
    ObjectRef bitmap(std::uint32_t format, std::uint32_t w, std::uint32_t h, std::int32_t pieceBytes = 0,
                     std::uint8_t fill = 0) {
        // Only the stride is used from the layout. The count and the lines per block are ignored
        // because this bitmap always keeps all its lines in one block.
        std::uint32_t count = 0, perBlock = 0, stride = 0;
        pixelBlockLayout(format, w, h, &count, &perBlock, &stride);
        // Bit 0x80 of the format marks row-major pixels, whose lines are the rows. Otherwise the
        // lines are columns, and there are as many as the bitmap is wide.
        const std::uint32_t lines = (format & 0x80) ? h : w;
        const ObjectRef pixels = bytes(Bytes(std::size_t(stride) * lines, fill), pieceBytes);
        return object("Bitmap", {format, w, h, stride, pixels, 1, lines, 0, 0, 0, 0xFFFFFFFF});
    }
    // Reads a pixel from the Java array by its own arithmetic instead of the library's pixel
    // buffer, so that an error in the buffer cannot hide itself in the comparison.
    std::uint32_t pixel(ObjectRef bitmap, std::uint32_t x, std::uint32_t y) {
        const std::uint32_t format = field(bitmap, 0), stride = field(bitmap, 3);
        const ObjectRef pixels = field(bitmap, 4);
        const bool rowMajor = format & 0x80;
        const std::uint32_t line = rowMajor ? y : x, along = rowMajor ? x : y, bpp = bitsPerPixelOfFormat(format);
        // The address is looked up again for each byte, because neighbouring bytes may lie in
        // different pieces of the array.
        const auto byte = [&](std::uint32_t i) { return std::uint32_t(*vmArrayElementPtr(p.vm, pixels, line * stride + i)); };
        if (bpp == 16)
            return byte(2 * along) | (byte(2 * along + 1) << 8);
        if (bpp == 8)
            return byte(along);
        // Smaller pixels are packed from the lowest bit up: with 1 bit per pixel, pixel 10 is bit
        // 2 of byte 1, and with 2 bits, pixel 5 is bits 2 and 3 of byte 1.
        return (byte(along * bpp / 8) >> (along * bpp % 8)) & ((1u << bpp) - 1);
    }
};

// The row answers 1 for GIF, 2 for PNG, 3 for JPEG, 4 for WBMP and 0 for anything else. A length
// of -1 means up to the end of the array.
TEST_F(ImageNatives, FormatRowSniffsOverEveryLayout) {
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    const Bytes png = bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0});
    const Bytes jfif = bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1});
    // An 8 x 8 WBMP is a header of 4 bytes and 8 rows of one byte, 12 bytes in all. The case with
    // length 11 cuts off the last of them and is no longer recognised.
    const Bytes wbmp = bytesOf({0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    for (const Layout& l : kLayouts) {
        const struct {
            const char* what;
            Bytes bytes;
            std::int32_t offset, length;
            std::uint32_t format;
        } cases[] = {
            {"GIF", gif, 0, -1, 1},       {"PNG", png, 0, 8, 2},      {"JFIF", jfif, 0, -1, 3},
            {"WBMP", wbmp, 0, -1, 4},     {"WBMP and a byte more", wbmp, 0, 11, 0},
            {"empty range at the end", gif, 8, -1, 0}, {"empty range", gif, 3, 0, 0},
        };
        // Empty ranges, even one that starts right at the end of the array, are no error here: the
        // answer is 0 without an exception.
        for (const auto& c : cases) {
            Bytes data = c.bytes;
            const Outcome o = call("format", {this->bytes(data, l.pieceBytes), u(c.offset), u(c.length)});
            EXPECT_EQ(o.exception, "") << l.name << " " << c.what;
            EXPECT_EQ(o.result, c.format) << l.name << " " << c.what;
        }
    }
}

// The same mistake raises different exceptions: a range outside the array is an
// IllegalArgumentException from the format row, but an ArrayIndexOutOfBoundsException from the
// information and decode rows.
TEST_F(ImageNatives, NullAndRangeRules) {
    const Bytes png = tools::makePng(3, 2, 2, 8, false, 1);
    const ObjectRef data = bytes(png);
    // The full length of the file, so offset 1 with length n ends one byte past the array, and
    // offset n + 1 starts past it.
    const std::uint32_t n = u(static_cast<std::int32_t>(png.size()));
    const ObjectRef info = object("Info"), frames = array(jtype::kObject, 1), colour = bitmap(kFormatRgb565, 3, 2);
    expectExceptions({
        {"format: null array", "format", {0, 0, u(-1)}, "NullPointerException"},
        {"format: past the end", "format", {data, 1, n}, "IllegalArgumentException"},
        {"format: offset past the end", "format", {data, n + 1, u(-1)}, "IllegalArgumentException"},
        {"format: length below -1", "format", {data, 0, u(-2)}, "IllegalArgumentException"},
        {"png info: null array", "pngInfo", {0, 0, u(-1), info}, "NullPointerException"},
        {"png info: null object", "pngInfo", {data, 0, u(-1), 0}, "NullPointerException"},
        {"png info: past the end", "pngInfo", {data, 1, n, info}, "ArrayIndexOutOfBoundsException"},
        {"gif info: past the end", "gifInfo", {data, 0, n + 1, info}, "ArrayIndexOutOfBoundsException"},
        {"wbmp info: negative offset", "wbmpInfo", {data, u(-1), 1, info}, "ArrayIndexOutOfBoundsException"},
        {"gif frames: null array", "gifFrames", {data, 0, u(-1), 0}, "NullPointerException"},
        {"gif frames: past the end", "gifFrames", {data, 0, n + 1, frames}, "ArrayIndexOutOfBoundsException"},
        {"png decode: null bitmap", "decodePng", {0, 0, data, 0, u(-1), 1, u(-1), 0, 5, 0}, "NullPointerException"},
        {"png decode: null array", "decodePng", {colour, 0, 0, 0, u(-1), 1, u(-1), 0, 5, 0}, "NullPointerException"},
        {"png decode: past the end", "decodePng", {colour, 0, data, 2, n, 1, u(-1), 0, 5, 0},
         "ArrayIndexOutOfBoundsException"},
        {"png decode: scale 0", "decodePng", {colour, 0, data, 0, u(-1), 0, u(-1), 0, 5, 0}, "IllegalArgumentException"},
        {"png info of a GIF", "gifInfo", {data, 0, u(-1), info}, "IllegalArgumentException"},
        {"wbmp decode: past the end", "decodeWbmp", {colour, data, 0, n + 1, 1, 0}, "ArrayIndexOutOfBoundsException"},
    });
}

TEST_F(ImageNatives, InformationWordsGoOnlyIntoObjectsLargeEnough) {
    const Bytes png = tools::makePng(7, 5, 3, 4, true, 2);
    // A row of 9 pixels takes two bytes, so the 9 x 2 image has four bytes after its header.
    const Bytes wbmp = bytesOf({0, 0, 9, 2, 0, 0, 0, 0});
    Bytes gif;
    for (const tools::CorpusFile& f : tools::gifCorpus(3))
        if (f.name == "gif-frames-loop3.gif")
            gif = f.bytes;
    struct Case {
        const char* row;
        Bytes file;
        std::vector<std::uint32_t> words;
    };
    // The expected words start with the format number, the width and the height. For the PNG,
    // words 6 and 7 repeat the 3 and 4 that were given to makePng.
    const Case cases[] = {
        {"pngInfo", png, {2, 7, 5, 1, 0, 0, 3, 4, 0, 0}},
        {"wbmpInfo", wbmp, {4, 9, 2, 1, 1, 0, 0}},
        {"gifInfo", gif, {1, 40, 30, 4, 0, 1, 0xFFFFFF, 4, 1}},
    };
    for (const Case& c : cases) {
        // The object is filled with a marker first, so that a word written beyond the expected
        // ones is noticed: the WBMP row fills 7 words and the GIF row 9 of the 10.
        const ObjectRef info = object("Info", std::vector<std::uint32_t>(10, 0xEEEEEEEE));
        const Outcome o = call(c.row, {bytes(c.file, 16), 0, u(-1), info});
        ASSERT_EQ(o.exception, "") << c.row;
        for (std::uint32_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(field(info, i), c.words[i]) << c.row << " word " << i;
        for (std::uint32_t i = static_cast<std::uint32_t>(c.words.size()); i < 10; ++i)
            EXPECT_EQ(field(info, i), 0xEEEEEEEEu) << c.row << " word " << i << " is not written";
        // Three words are too few for any of these rows. The 7 still in the first field shows that
        // the object is refused before anything is written, not after a partial fill.
        const ObjectRef small = object("SmallInfo", {7, 7, 7});
        EXPECT_EQ(call(c.row, {bytes(c.file), 0, u(-1), small}).exception, "IllegalArgumentException") << c.row;
        EXPECT_EQ(field(small, 0), 7u) << c.row;
    }
}

TEST_F(ImageNatives, FrameInformationArrays) {
    Bytes gif;
    for (const tools::CorpusFile& f : tools::gifCorpus(3))
        if (f.name == "gif-frames-loop0.gif")
            gif = f.bytes;
    tools::GifReference ref;
    ASSERT_TRUE(tools::readGifReference(gif, ref));
    // Makes an object array with a fresh object in each element. Elements are addressed in bytes,
    // hence the factor 4.
    const auto elements = [&](std::size_t n, const char* cls) {
        const ObjectRef a = array(jtype::kObject, n);
        for (std::size_t i = 0; i < n; ++i)
            wrU32(vmArrayWritableElement(p.vm, a, 4 * static_cast<std::uint32_t>(i)), object(cls));
        return a;
    };
    const ObjectRef exact = elements(ref.frames.size(), "FrameInfo");
    ASSERT_EQ(call("gifFrames", {bytes(gif), 0, u(-1), exact}).exception, "");
    for (std::size_t i = 0; i < ref.frames.size(); ++i) {
        const ObjectRef e = rdU32(vmArrayElementPtr(p.vm, exact, 4 * static_cast<std::uint32_t>(i)));
        const tools::GifReferenceFrame& r = ref.frames[i];
        // Each frame's words are held against giflib's reading of the same file; word 2 is not
        // compared.
        EXPECT_EQ(field(e, 0), r.width);
        EXPECT_EQ(field(e, 1), r.height);
        EXPECT_EQ(field(e, 3), std::uint32_t(r.transparent));
        EXPECT_EQ(field(e, 4), r.left);
        EXPECT_EQ(field(e, 5), r.top);
        EXPECT_EQ(field(e, 6), r.delay);
        EXPECT_EQ(field(e, 7), r.disposal);
        EXPECT_EQ(field(e, 8), r.colours.size());
    }
    // The array must have as many elements as the file has frames; a spare one at the end is
    // refused.
    EXPECT_EQ(call("gifFrames", {bytes(gif), 0, u(-1), elements(ref.frames.size() + 1, "FrameInfo")}).exception,
              "IllegalArgumentException");
    EXPECT_EQ(call("gifFrames", {bytes(gif), 0, u(-1), elements(2, "SmallInfo")}).exception, "IllegalArgumentException");
    // The elements of this array were never set, so there are no objects to write to.
    EXPECT_EQ(call("gifFrames", {bytes(gif), 0, u(-1), array(jtype::kObject, 2)}).exception, "OutOfMemoryError");
}

// libpng's or giflib's pixels as the 16-bit colour and 8-bit alpha bitmaps hold them.
class ImageNativesDecode : public ImageNatives {
public:
    // A failed ASSERT ends only this method, at the first wrong pixel. The calling test goes on
    // with its next file or frame, which is why the message carries the name of the image.
    void expect(ObjectRef colour, ObjectRef alpha, const Bytes& rgba, std::uint32_t w, std::uint32_t h,
                const std::string& what) {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* q = rgba.data() + (std::size_t(y) * w + x) * 4;
                ASSERT_EQ(pixel(colour, x, y), rgbToRgb565((q[0] << 16) | (q[1] << 8) | q[2])) << what << " " << x << "," << y;
                ASSERT_EQ(pixel(alpha, x, y), q[3]) << what << " alpha " << x << "," << y;
            }
    }
};

TEST_F(ImageNativesDecode, EveryCorpusPngThroughTheDecodeRow) {
    // The file and both bitmaps are held in the same layout, so reading and writing across piece
    // borders are tested together.
    for (const Layout& l : kLayouts)
        for (const tools::CorpusFile& f : tools::pngCorpus(5)) {
            tools::RgbaImage ref;
            ASSERT_TRUE(tools::readPngReference(f.bytes, ref));
            const ObjectRef colour = bitmap(kFormatRgb565, ref.width, ref.height, l.pieceBytes);
            const ObjectRef alpha = bitmap(kFormatAlpha8, ref.width, ref.height, l.pieceBytes);
            // The arguments after the array are offset 0, length -1 for the whole file, and scale
            // 1. The seventh is the transparent colour and the ninth the commit level, as the
            // level 4 test below shows.
            const Outcome o = call("decodePng", {colour, alpha, bytes(f.bytes, l.pieceBytes), 0, u(-1), 1, u(-1), 0, 5, 0});
            ASSERT_EQ(o.exception, "") << f.name << " " << l.name;
            expect(colour, alpha, ref.rgba, ref.width, ref.height, f.name + " " + l.name);
        }
}

TEST_F(ImageNativesDecode, EveryCorpusGifFrameThroughTheDecodeRow) {
    for (const Layout& l : kLayouts)
        for (const tools::CorpusFile& f : tools::gifCorpus(5)) {
            tools::GifReference ref;
            ASSERT_TRUE(tools::readGifReference(f.bytes, ref));
            // Each frame is decoded on its own into bitmaps of the frame's size, not composed with
            // the frames before it.
            for (std::size_t i = 0; i < ref.frames.size(); ++i) {
                const tools::GifReferenceFrame& fr = ref.frames[i];
                const Bytes rgba = tools::gifFrameRgba(fr);
                const ObjectRef colour = bitmap(kFormatRgb565, fr.width, fr.height, l.pieceBytes);
                const ObjectRef alpha = bitmap(kFormatAlpha8, fr.width, fr.height, l.pieceBytes);
                const Outcome o = call("decodeGif", {colour, alpha, bytes(f.bytes, l.pieceBytes), 0, u(-1), 1, u(-1),
                                                     static_cast<std::uint32_t>(i), 0});
                ASSERT_EQ(o.exception, "") << f.name << " frame " << i;
                expect(colour, alpha, rgba, fr.width, fr.height, f.name + " frame " + std::to_string(i) + " " + l.name);
            }
            // Frames are counted from 0, so the number of frames is the first index that must be
            // refused.
            const ObjectRef colour = bitmap(kFormatRgb565, 4, 4);
            EXPECT_EQ(call("decodeGif", {colour, 0, bytes(f.bytes), 0, u(-1), 1, u(-1),
                                         static_cast<std::uint32_t>(ref.frames.size()), 0})
                          .exception,
                      "IllegalArgumentException")
                << f.name;
        }
}

TEST_F(ImageNativesDecode, PngCommitLevelFourLeavesThePixels) {
    const Bytes png = tools::makePng(6, 4, 2, 8, false, 8);
    // Filled with 0x5A so that an untouched pixel reads as 0x5A5A; a bitmap of zeros could not be
    // told from one decoded to black.
    const ObjectRef colour = bitmap(kFormatRgb565, 6, 4, 0, 0x5A);
    ASSERT_EQ(call("decodePng", {colour, 0, bytes(png), 0, u(-1), 1, 0x123456, 0, 4, 0}).exception, "");
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            ASSERT_EQ(pixel(colour, x, y), 0x5A5Au);
    // The transparent colour is stored in the bitmap even though no pixel was written.
    EXPECT_EQ(field(colour, kWordTransparent), 0x123456u);
}

TEST_F(ImageNativesDecode, WbmpIntoAMonoBitmap) {
    const Bytes wbmp = bytesOf({0, 0, 10, 2, 0xF0, 0x40, 0x0F, 0x80});
    const ObjectRef colour = bitmap(kFormatMono, 10, 2);
    ASSERT_EQ(call("decodeWbmp", {colour, bytes(wbmp), 0, u(-1), 1, 8}).exception, "");
    // A set WBMP bit is white and becomes 0 in the mono bitmap. The first row, 0xF0 0x40, has the
    // bits 1111000001, hence four zeros, five ones and... a last pixel taken from bit 6 of the
    // second byte.
    const std::uint32_t want[2][10] = {{0, 0, 0, 0, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 0, 0, 0, 0, 1}};
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(pixel(colour, x, y), want[y][x]) << x << "," << y;
    // The second byte is the WBMP's fixed header. With its top bit set, the file is refused.
    EXPECT_EQ(call("decodeWbmp", {colour, bytes(bytesOf({0, 0x80, 1, 1, 0})), 0, u(-1), 1, 8}).exception,
              "IllegalArgumentException");
}

// The JPEG rows read the array through its pieces exactly as the decoder
// reads plain memory (which the raster tests compare with libjpeg-turbo).
TEST_F(ImageNativesDecode, EveryCorpusJpegThroughTheDecodeRow) {
    for (const tools::CorpusFile& f : tools::jpegCorpus(5)) {
        tools::RgbaImage ref;
        // Only the size is taken from this reading; the pixels are compared with the library's own
        // decode below.
        ASSERT_TRUE(tools::readJpegReference(f.bytes, ref));
        // The corpus files with arithmetic coding are told by their names. They are expected to be
        // refused by the decoder and by the row alike.
        const bool refused = f.name.find("arithmetic") != std::string::npos;
        for (std::uint32_t format : {kFormatRgb565, kFormatMono}) {
            // The decode of the same bytes in memory.
            test::FakeBitmaps vm;
            const std::uint32_t want = vm.newBitmap(format, ref.width, ref.height);
            JavaPixelBuffer wantBuffer(vm, want);
            test::TestAllocator heap;
            {
                // The inner block ends the target before wantBuffer is read for the comparisons.
                DecodeTarget target(heap);
                target.bind(&wantBuffer, true, 1);
                MemorySource source(f.bytes);
                MemoryBitReader reader(f.bytes);
                // The decoder answers 0 for success and 60 for the arithmetic files. The row
                // reports the latter to Java as an IllegalArgumentException.
                ASSERT_EQ(imgDecodeJpegFrom(source, reader, heap, target,
                                            {0, 0, std::int32_t(ref.width), std::int32_t(ref.height)}, 1),
                          refused ? 60 : 0);
            }
            for (const Layout& l : kLayouts) {
                const ObjectRef colour = bitmap(format, ref.width, ref.height, l.pieceBytes);
                const Outcome o = call("decodeJpeg", {colour, bytes(f.bytes, l.pieceBytes), 0, u(-1), 1, 0, 8});
                const std::string what = f.name + " " + l.name + " format " + std::to_string(format);
                if (refused) {
                    EXPECT_EQ(o.exception, "IllegalArgumentException") << what;
                    continue;
                }
                ASSERT_EQ(o.exception, "") << what;
                for (std::uint32_t y = 0; y < ref.height; ++y)
                    for (std::uint32_t x = 0; x < ref.width; ++x)
                        ASSERT_EQ(pixel(colour, x, y), test::pixelAt(wantBuffer, x, y)) << what << " " << x << "," << y;
            }
        }
    }
}

TEST_F(ImageNativesDecode, JpegInformationAndRefusedProcesses) {
    const tools::CorpusFile f = tools::jpegCorpus(5).front();
    tools::RgbaImage ref;
    ASSERT_TRUE(tools::readJpegReference(f.bytes, ref));
    for (const Layout& l : kLayouts) {
        const ObjectRef info = object("Info");
        ASSERT_EQ(call("jpegInfo", {bytes(f.bytes, l.pieceBytes), 0, u(-1), info}).exception, "") << l.name;
        // Word 0 is the format number 3, followed by the size. Word 8 is 0 for this file and 3 for
        // the lossless frame below.
        const std::uint32_t want[9] = {3, ref.width, ref.height, 1, 0, 0, 1, 1, 0};
        for (std::uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(field(info, i), want[i]) << l.name << " word " << i;
    }
    EXPECT_EQ(call("jpegInfo", {bytes(f.bytes), 0, u(-1), object("SmallInfo")}).exception, "IllegalArgumentException");
    EXPECT_EQ(call("jpegInfo", {0, 0, u(-1), object("Info")}).exception, "NullPointerException");
    // A lossless frame reports its size, and its decode is refused.
    const Bytes lossless = bytesOf({0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xFF, 0xD9});
    const ObjectRef info = object("Info");
    // The array is only a start marker, a frame header of marker 0xC3 for 8 x 8 pixels with one
    // component, and an end marker. That is enough for the information row, which needs no image
    // data.
    ASSERT_EQ(call("jpegInfo", {bytes(lossless), 0, u(-1), info}).exception, "");
    EXPECT_EQ(field(info, 8), 3u);
    EXPECT_EQ(call("decodeJpeg", {bitmap(kFormatRgb565, 8, 8), bytes(lossless), 0, u(-1), 1, 0, 0}).exception,
              "IllegalArgumentException");
    // A frame of height 0 is refused at its header.
    const Bytes empty = bytesOf({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 8, 1, 1, 0x11, 0, 0xFF, 0xD9});
    // The header has the baseline marker 0xC0 and differs from the lossless one in its height
    // bytes, which are both 0.
    EXPECT_EQ(call("decodeJpeg", {bitmap(kFormatRgb565, 8, 8), bytes(empty), 0, u(-1), 1, 0, 0}).exception,
              "IllegalArgumentException");
}

} // namespace
} // namespace tarnel::jvm
