// The JPEG decoder: the generated corpus against libjpeg-turbo's decoding
// (fast integer transform, no fancy upsampling) into every bitmap kind and
// native pixel buffers at scales 1 and 2; the marker and table cases, the
// bit reader, the reconstruction and the scan decoders' cases; the refused
// files of tests/fixtures/images; every allocation failing in turn.
#include "jvm/raster/Colour.h"
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/JpegDecoder.h"
#include "jvm/raster/JpegWorkers.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/ImageTestKit.h"
#include "tools/imagecorpus/ImageCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnel::jvm {
namespace {

using test::Bytes;
using test::Samples;
using test::TestAllocator;
using test::bytesOf;

Bytes fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(TARNEL_IMAGE_FIXTURE_DIR) / name, std::ios::binary);
    // EXPECT lets the test go on, so a file that cannot be opened is reported by name and yields
    // no bytes.
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const Bytes& corpusFile(const std::string& name) {
    // The corpus is generated on the first call and kept until the program ends, so the returned
    // references stay valid and later lookups cost just the search.
    static const std::vector<tools::CorpusFile> corpus = tools::jpegCorpus(7);
    for (const tools::CorpusFile& f : corpus)
        if (f.name == name)
            return f.bytes;
    ADD_FAILURE() << "no corpus file " << name;
    // Static for the same reason: the function returns a reference, which must outlive the call.
    static const Bytes none;
    return none;
}

// One decode into a fake Java bitmap or a native pixel buffer.
struct JpegRun {
    std::uint32_t format = kFormatRgb565;
    // These are the sizes after scaling, so the caller divides and rounds up: a 33-pixel-wide file
    // at scale 2 needs width 17. A native run takes its result size from the buffer instead.
    std::uint32_t width = 0, height = 0;  // of the bitmap
    std::int32_t scale = 1;
    bool reduce = true;
    bool native = false;
    // A negative width is the marker for this. decodeJpeg then uses the rectangle from 0,0 to
    // width and height.
    RasterRect rect{-1, -1, -1, -1};  // the whole bitmap
};

struct JpegResult {
    // Starts at a value other than 0, so a result that was never filled in does not pass for a
    // success.
    std::int32_t result = -1;
    // The fake machine lives in the result together with the bitmap made from it, whose number has
    // a meaning there alone.
    test::FakeBitmaps vm;
    std::uint32_t bitmap = 0;
    // Filled row by row after a successful decode and empty otherwise, so check result before
    // calling at().
    std::vector<std::uint32_t> pixels;  // width x height as stored
    std::uint32_t width = 0, height = 0;
    std::size_t liveBlocks = 0;
    std::uint64_t peak = 0;
    std::uint64_t yields = 0;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x]; }
};

// Runs one decode and collects what the tests compare. The caller supplies the heap so that it can
// choose which allocation fails and ask the heap about it afterwards. The nested blocks set the
// order of destruction: the target goes before the pixels are read, and the native buffer goes
// before the live blocks are counted.
void decodeJpeg(const JpegRun& r, const Bytes& file, JpegResult& out, TestAllocator& heap) {
    // The Java bitmap is made in native runs too, where it stays unused. Sizes of 0 are raised to
    // 1 for the bitmap alone; the rectangle keeps the 0.
    out.bitmap = out.vm.newBitmap(r.format, std::max(r.width, 1u), std::max(r.height, 1u));
    JavaPixelBuffer bitmap(out.vm, out.bitmap);
    {
        NativePixelBuffer native(heap);
        native.init(r.format);
        PixelBuffer& buffer = r.native ? static_cast<PixelBuffer&>(native) : bitmap;
        {
            DecodeTarget target(heap);
            target.bind(&buffer, r.reduce, r.scale);
            // The source and the bit reader are two separate views of the same file bytes, and the
            // decoder is given both.
            MemorySource source(file);
            MemoryBitReader reader(file);
            const RasterRect rect = r.rect.width < 0 ? RasterRect{0, 0, std::int32_t(r.width), std::int32_t(r.height)}
                                                      : r.rect;
            out.result = imgDecodeJpegFrom(source, reader, heap, target, rect, r.scale);
        }
        // A native buffer has its size from the decode, which lets a test check that size against
        // the one it expected.
        out.width = r.native ? buffer.width() : r.width;
        out.height = r.native ? buffer.height() : r.height;
        // A failed decode leaves pixels empty, as the buffer may hold nothing worth reading.
        if (out.result == 0)
            for (std::uint32_t y = 0; y < out.height; ++y)
                for (std::uint32_t x = 0; x < out.width; ++x)
                    out.pixels.push_back(test::pixelAt(buffer, x, y));
    }
    // By now the target and the native buffer are destroyed, so a block that is still live was
    // left behind by the decode.
    out.liveBlocks = heap.liveBlocks();
    out.peak = heap.peakBytes();
    out.yields = heap.yields();
}

JpegResult decodeJpeg(const JpegRun& r, const Bytes& file) {
    // This heap refuses nothing. Its figures are copied into the result, so it may end with the
    // call.
    TestAllocator heap;
    JpegResult out;
    decodeJpeg(r, file, out, heap);
    return out;
}



// ---- against libjpeg-turbo -------------------------------------------------------------------

// Per channel, in 8-bit steps. Both decoders use the 8-bit fixed-point
// factors of the fast transform, but round at different places: this one
// truncates toward zero after each multiplication and keeps no extra bits
// between the passes, with a prescale of floor(128 a(u) a(v)); libjpeg-turbo
// keeps two extra bits between the passes and scales its tables in 14
// bits. That moves a Y, Cb or Cr sample by up to 4 (grey targets take Y
// alone). The colour targets convert with the decode target's truncating
// 16.16 equations, libjpeg-turbo with rounded tables (1 more), and the
// chroma error reaches B with the factor 1.772: 4 + 1.772 x 4 + 1, up to
// 12 in R, G or B.
constexpr int kColourTolerance = 12;
constexpr int kGreyTolerance = 4;

// True when the stored pixel could come from a sample within t of v.
bool withinTolerance(std::uint32_t format, std::uint32_t got, const std::uint8_t* want, std::uint32_t channels, int t) {
    // Moves both ends of the tolerance range to the stored precision and accepts what lies between
    // them. With v = 100 and t = 12 at 5 bits the range 88 to 112 becomes 11 to 14. At 2 bits, v =
    // 62 and t = 4 span 58 to 66, so the levels 0 and 1 both pass.
    const auto span = [&](int v, int bits, int shift, std::uint32_t stored) {
        const int lo = std::max(0, v - t) >> (8 - bits), hi = std::min(255, v + t) >> (8 - bits);
        const int s = int((stored >> shift) & ((1u << bits) - 1));
        return s >= lo && s <= hi;
    };
    if (format == kFormatRgb565) {
        // A reference with one channel serves as red, green and blue alike, so index 0 is used for
        // the three of them.
        const bool r = span(want[0], 5, 11, got), g = span(want[channels == 3 ? 1 : 0], 6, 5, got),
                   b = span(want[channels == 3 ? 2 : 0], 5, 0, got);
        return r && g && b;
    }
    // Formats other than these two small ones count as 8 bits, and their byte is compared without
    // inversion.
    const std::uint32_t bits = format == kFormatMono ? 1 : format == kFormatGrey ? 2 : 8;
    if (bits == 8)
        return span(want[0], 8, 0, got);
    // Colour bitmaps of 1 and 2 bits store the inverted level.
    return span(255 - want[0], int(bits), 0, got);
}

// Staged samples of a reference reading for a bitmap format: RGB for
// 16-bit bitmaps, the reading's grey for the others.
Samples referenceSamples(const tools::RgbaImage& ref, std::uint32_t format) {
    Samples s;
    s.width = ref.width;
    s.height = ref.height;
    s.channels = format == kFormatRgb565 ? 3 : 1;
    // The reference has four bytes per pixel, of which the first one or three are kept. With one
    // channel that is the red byte, so the caller has to pass a grey reading for the result to be
    // a grey level.
    for (std::size_t i = 0; i < std::size_t(ref.width) * ref.height; ++i)
        s.values.insert(s.values.end(), ref.rgba.begin() + 4 * i, ref.rgba.begin() + 4 * i + s.channels);
    return s;
}

// Goes by the file name. The corpus files with arithmetic coding are the ones the decoder turns
// down, so the comparison leaves them out and a status test picks them up.
bool refused(const std::string& name) { return name.find("arithmetic") != std::string::npos; }

// Each file that is not refused is decoded 16 times: four formats, two kinds of buffer, two
// scales. The expected pixels come from a reference reading reduced by scaleSamples, so the
// scaling is checked along with the decoding.
TEST(JpegReference, EveryCorpusFileMatchesLibjpegTurboInEveryTargetAtScalesOneAndTwo) {
    for (const tools::CorpusFile& f : tools::jpegCorpus(7)) {
        if (refused(f.name))
            continue;
        tools::RgbaImage colourRef, greyRef;
        ASSERT_TRUE(tools::readJpegReference(f.bytes, colourRef)) << f.name;
        // The grey reading is a separate one because grey targets are compared with the Y
        // component, not with a grey computed from RGB.
        ASSERT_TRUE(tools::readJpegReference(f.bytes, greyRef, true)) << f.name;
        for (std::uint32_t format : {kFormatRgb565, kFormatGrey, kFormatMono, kFormatAlpha8})
            for (bool native : {false, true})
                for (std::int32_t s : {1, 2}) {
                    JpegRun r;
                    r.format = format;
                    r.scale = s;
                    r.native = native;
                    // Rounds up as scaleSamples does. Otherwise the two images would differ in
                    // size and the loops below would read past a row.
                    r.width = (colourRef.width + s - 1) / s;
                    r.height = (colourRef.height + s - 1) / s;
                    const JpegResult got = decodeJpeg(r, f.bytes);
                    const std::string what = f.name + " format " + std::to_string(format) + (native ? " native" : "") +
                                             " scale " + std::to_string(s);
                    ASSERT_EQ(got.result, 0) << what;
                    ASSERT_EQ(got.width, r.width) << what;
                    ASSERT_EQ(got.height, r.height) << what;
                    // The reference is cut to its channels first and scaled second, the order in
                    // which scaleSamples expects its input.
                    const Samples want =
                        test::scaleSamples(referenceSamples(format == kFormatRgb565 ? colourRef : greyRef, format), s);
                    const int t = format == kFormatRgb565 ? kColourTolerance : kGreyTolerance;
                    int misses = 0;
                    // The counter rises on a mismatch alone, since && stops at a pixel that fits.
                    // The first three mismatches are printed, so a broken decode does not flood
                    // the log.
                    for (std::uint32_t y = 0; y < want.height; ++y)
                        for (std::uint32_t x = 0; x < want.width; ++x)
                            if (!withinTolerance(format, got.at(x, y), want.at(x, y), want.channels, t) &&
                                ++misses <= 3) {
                                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << got.at(x, y) << " for " << int(want.at(x, y)[0]);
                            }
                    if (!native) {
                        EXPECT_EQ(got.liveBlocks, 0u) << what;
                    }
                }
    }
}

// ---- statuses of the decoder -------------------------------------------------------------------

struct Statuses {
    DecodeStatus header = kDecodeOk;
    // Stays at kDecodeOk when the header fails, because no decode is tried then. In the table of
    // cases a 0 beside a failed header therefore means "not run".
    DecodeStatus decode = kDecodeOk;
    JpegFrame frame;
    std::size_t liveBlocks = 0;
};

// The decoder's own statuses, into a bitmap of the frame's size.
Statuses statusesOf(const Bytes& file, std::uint32_t format = kFormatRgb565, RasterRect rect = {-1, -1, -1, -1}) {
    // Drives JpegDecoder directly to see its own status codes, which imgDecodeJpegFrom turns into
    // a single 60 for the refused files tested below. The order matters: the header supplies the
    // frame size and colour format that the target is prepared with, and the decode needs the
    // prepared target.
    Statuses out;
    TestAllocator heap;
    {
        test::FakeBitmaps vm;
        MemorySource source(file);
        MemoryBitReader reader(file);
        EXPECT_TRUE(imgIsJpeg(source));
        JpegDecoder decoder(format, &reader, &heap, &source, 1);
        out.header = decoder.readHeader();
        // Copied whether or not the header succeeded, as the decoder ends with this block.
        out.frame = decoder.frame();
        if (out.header == kDecodeOk) {
            JavaPixelBuffer bitmap(vm, vm.newBitmap(format, std::max(1u, decoder.width()),
                                                    std::max(1u, decoder.height())));
            DecodeTarget target(heap);
            target.bind(&bitmap, true, 1);
            // The default rectangle can be filled in just here, once the header has given the
            // size.
            if (rect.width < 0)
                rect = {0, 0, std::int32_t(decoder.width()), std::int32_t(decoder.height())};
            EXPECT_EQ(target.prepare(rect, decoder.frameWidth(), decoder.frameHeight(), decoder.colourFormat()), 0);
            out.decode = decoder.decode(rect, target, nullptr);
        }
    }
    // Read after the decoder and the target are destroyed, so what remains was leaked.
    out.liveBlocks = heap.liveBlocks();
    return out;
}

TEST(JpegStatuses, EveryFixtureGivesItsStatus) {
    // A row holds the expected header status and then the decode status. The two values above
    // 0x1000 end in the number of the frame type, 9 for C9 and 3 for C3, and appear at the decode
    // because the header of such a file is still accepted.
    const struct {
        const char* file;
        std::int32_t header, decode;
    } cases[] = {
        // Header cases.
        {"jpeg-arithmetic-frame-c9.jpg", 0, 0x1009},
        {"jpeg-lossless-frame-c3.jpg", 0, 0x1003},
        {"jpeg-exif-header.jpg", 0, 0},
        {"jpeg-spiff-header.jpg", 0, 0},
        {"jpeg-jfif-app0-length-16.jpg", 0, 0},
        {"jpeg-app-segment-shorter-than-its-fields.jpg", 0, 0},
        {"jpeg-vertical-factor-3.jpg", 18, 0},
        {"jpeg-vertical-factor-0.jpg", 18, 0},
        {"jpeg-restart-segment-length-5.jpg", 0, 14},
        {"jpeg-huffman-codes-overfull.jpg", 6, 0},
        {"jpeg-restart-rst0.jpg", 0, 0},
        {"jpeg-restart-out-of-order-rst1.jpg", 0, 21},
        {"jpeg-restart-fill-bytes.jpg", 0, 0},
        {"jpeg-progressive-ss1-se0.jpg", 0, 17},
        {"jpeg-progressive-ah2-al0.jpg", 0, 17},
        // Scan layouts.
        {"jpeg-three-component-scan-plus-another.jpg", 0, 24},
        {"jpeg-progressive-two-component-ac-scan.jpg", 0, 25},
        {"jpeg-end-of-band-run-across-rows.jpg", 0, 0},
        {"jpeg-bad-code-in-bottom-half.jpg", 0, 22},
        {"jpeg-progressive-bad-chroma-ac.jpg", 0, 22},
        // Table ids, empty headers.
        {"jpeg-quant-table-id-5.jpg", 16, 0},
        {"jpeg-component-quant-id-4.jpg", 10, 0},
        {"jpeg-no-frame-components.jpg", 8, 0},
        {"jpeg-no-scan-components.jpg", 0, 8},
        {"jpeg-zero-height-frame.jpg", 8, 0},
        // Huffman decoding and the coefficient index.
        {"jpeg-unknown-huffman-code.jpg", 0, 22},
        {"jpeg-dc-size-16.jpg", 0, 22},
        {"jpeg-sequential-run-to-63.jpg", 0, 0},
        {"jpeg-sequential-run-past-63.jpg", 0, 22},
        {"jpeg-progressive-run-past-se.jpg", 0, 22},
        {"jpeg-refinement-run-past-se.jpg", 0, 22},
        {"jpeg-extreme-coefficients.jpg", 0, 0},
        // Multi-scan and sequential layouts.
        {"jpeg-partial-sequential-scan.jpg", 0, 24},
        {"jpeg-multi-scan-missing-component.jpg", 0, 24},
        {"jpeg-multi-scan-doubled-component.jpg", 0, 24},
        {"jpeg-multi-scan-two-components.jpg", 0, 24},
        {"jpeg-progressive-no-ac-for-chroma.jpg", 0, 0},
        // Segments shorter than their contents.
        {"jpeg-short-huffman-segment.jpg", 6, 0},
        {"jpeg-short-quant-segment.jpg", 16, 0},
    };
    // EXPECT is used so that one wrong status does not hide the rows after it.
    for (const auto& c : cases) {
        const Statuses got = statusesOf(fixture(c.file));
        EXPECT_EQ(got.header, c.header) << c.file;
        EXPECT_EQ(got.decode, c.decode) << c.file;
        EXPECT_EQ(got.liveBlocks, 0u) << c.file;
    }
}

TEST(JpegStatuses, RefusedProcessesAndEmptyFramesGive60FromTheDecode) {
    // The first two files pass the header and fail in the decode, while the third already fails in
    // the header with 8. The caller sees the same 60 for them.
    std::vector<std::pair<std::string, Bytes>> files = {
        {"C9", fixture("jpeg-arithmetic-frame-c9.jpg")},
        {"C3", fixture("jpeg-lossless-frame-c3.jpg")},
        {"zero height", fixture("jpeg-zero-height-frame.jpg")},
    };
    for (const tools::CorpusFile& f : tools::jpegCorpus(7))
        if (refused(f.name)) {
            files.emplace_back(f.name, f.bytes);
            // The status names the frame type: 10 is progressive with arithmetic coding, 9 the
            // sequential form.
            EXPECT_EQ(statusesOf(f.bytes).decode, kJpegProcessBase + (f.name.find("progressive") != std::string::npos ? 10 : 9))
                << f.name;
        }
    for (const auto& [what, file] : files) {
        JpegRun r;
        // The size need not match the files, since the decode is expected to end before a pixel is
        // written.
        r.width = r.height = 16;
        const JpegResult got = decodeJpeg(r, file);
        EXPECT_EQ(got.result, 60) << what;
        EXPECT_EQ(got.liveBlocks, 0u) << what;
    }
}

TEST(JpegStatuses, QuantisationTableIdAboveThreeTouchesNoSlot) {
    const Bytes file = fixture("jpeg-quant-table-id-5.jpg");
    TestAllocator heap;
    MemorySource source(file);
    MemoryBitReader reader(file);
    JpegDecoder decoder(kFormatRgb565, &reader, &heap, &source, 1);
    EXPECT_EQ(decoder.readHeader(), 16);
    // Carrying on after the failed header gives the same status again.
    EXPECT_EQ(decoder.readTablesAndScans(), 16);
    // The table of id 0 before it is in its slot; no other slot was touched.
    ASSERT_NE(decoder.quantSlot(0), nullptr);
    EXPECT_EQ(decoder.quantSlot(0)->values[0], 128);
    // An id of 5 cut down to two bits would land in slot 1, which is what this loop would catch.
    for (std::uint32_t id = 1; id < 4; ++id)
        EXPECT_EQ(decoder.quantSlot(id), nullptr) << id;
}

// A decode uses up the selected frame. The second decode is told there are no more, and a new
// selectFrame(0) makes the image available again.
TEST(JpegStatuses, SecondDecodeWithoutFrameSelectionGives5) {
    const Bytes file = fixture("jpeg-dc-only-blocks.jpg");
    TestAllocator heap;
    test::FakeBitmaps vm;
    JavaPixelBuffer bitmap(vm, vm.newBitmap(kFormatRgb565, 32, 8));
    MemorySource source(file);
    MemoryBitReader reader(file);
    JpegDecoder decoder(kFormatRgb565, &reader, &heap, &source, 1);
    ASSERT_EQ(decoder.readHeader(), kDecodeOk);
    // Both rounds get a fresh, fully prepared target, so the different status can come from the
    // decoder's state alone.
    for (DecodeStatus want : {kDecodeOk, kDecodeNoMoreFrames}) {
        DecodeTarget target(heap);
        target.bind(&bitmap, true, 1);
        RasterRect rect{0, 0, 32, 8};
        ASSERT_EQ(target.prepare(rect, 32, 8, decoder.colourFormat()), 0);
        EXPECT_EQ(decoder.decode(rect, target, nullptr), want);
    }
    // A JPEG has one frame, number 0. Asking for number 1 is refused, and the valid selection
    // after it still works.
    EXPECT_EQ(decoder.selectFrame(1), kDecodeNoSuchFrame);
    EXPECT_EQ(decoder.selectFrame(0), kDecodeOk);
    DecodeTarget target(heap);
    target.bind(&bitmap, true, 1);
    RasterRect rect{0, 0, 32, 8};
    ASSERT_EQ(target.prepare(rect, 32, 8, decoder.colourFormat()), 0);
    EXPECT_EQ(decoder.decode(rect, target, nullptr), kDecodeOk);
}

// ---- information words --------------------------------------------------------------------------

TEST(JpegInformation, NineWordsWithComponentsFileKindAndFrameType) {
    const auto size = [](const Bytes& file) {
        tools::RgbaImage ref;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does
        // not compile in a lambda that returns one.
        EXPECT_TRUE(tools::readJpegReference(file, ref));
        return std::make_pair(ref.width, ref.height);
    };
    const struct {
        std::string what;
        Bytes file;
        // The last three of the nine words: 1 for three components and 0 for one, then the kind of
        // file, then the frame type, with 0 for baseline, 1 for extended and 2 for progressive.
        std::uint32_t three, kind, type;
    } cases[] = {
        {"baseline 4:2:0", corpusFile("jpeg-420-baseline.jpg"), 1, 1, 0},
        {"extended", corpusFile("jpeg-420-extended.jpg"), 1, 1, 1},
        {"grey progressive", corpusFile("jpeg-grey-progressive.jpg"), 0, 1, 2},
        {"Exif", fixture("jpeg-exif-header.jpg"), 0, 2, 0},
        {"SPIFF", fixture("jpeg-spiff-header.jpg"), 0, 3, 0},
    };
    for (const auto& c : cases) {
        const auto [w, h] = size(c.file);
        TestAllocator heap;
        MemorySource source(c.file);
        MemoryBitReader reader(c.file);
        std::uint32_t words[kJpegInfoWords] = {};
        ASSERT_EQ(imgJpegInfo(source, reader, heap, words), 0) << c.what;
        // Words 1 and 2 are the width and height, compared with those of the reference reading.
        // Words 6 to 8 are the three columns of the table.
        const std::vector<std::uint32_t> want = {3, w, h, 1, 0, 0, c.three, c.kind, c.type};
        EXPECT_EQ(std::vector<std::uint32_t>(words, words + kJpegInfoWords), want) << c.what;
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
    // The arithmetic-coded frame reports its size and type.
    const Bytes c9 = fixture("jpeg-arithmetic-frame-c9.jpg");
    TestAllocator heap;
    MemorySource source(c9);
    MemoryBitReader reader(c9);
    std::uint32_t words[kJpegInfoWords] = {};
    // Information is available for a file that cannot be decoded, because its header is read
    // without error.
    ASSERT_EQ(imgJpegInfo(source, reader, heap, words), 0);
    EXPECT_EQ(words[1], 16u);
    EXPECT_EQ(words[2], 8u);
    EXPECT_EQ(words[8], 9u);
    // Header failures give 60.
    for (const char* bad : {"jpeg-vertical-factor-3.jpg", "jpeg-zero-height-frame.jpg", "jpeg-component-quant-id-4.jpg"}) {
        const Bytes file = fixture(bad);
        MemorySource s(file);
        MemoryBitReader r(file);
        // The header statuses of these files are 18, 8 and 10, as the table of fixtures shows.
        // This function reports them as one value.
        EXPECT_EQ(imgJpegInfo(s, r, heap, words), 60) << bad;
    }
}

// ---- Huffman tables and the bit reader ----------------------------------------------------------

struct BuiltTable {
    JpegHuffmanTable table;
    std::uint8_t symbols[8] = {5, 6, 7, 8, 9, 10, 11, 12};
    bool valid = false;
    // The counts go by code length, starting at 1 bit, and lengths not given have no codes. {1, 2}
    // means one code of 1 bit and two of 2 bits: 0, 10 and 11, which take the symbols 5, 6 and 7
    // in that order.
    explicit BuiltTable(std::initializer_list<int> counts) {
        std::uint8_t c[16] = {};
        std::copy(counts.begin(), counts.end(), c);
        // The symbols are set before build, so the table is complete when the constructor ends.
        table.symbols = symbols;
        valid = table.build(c);
    }
};

TEST(JpegHuffman, CodesThatDoNotFitAreRefusedAndAllOnesHasNoSymbol) {
    // Two codes of 1 bit use up 0 and 1, so no prefix is left for a code of 2 bits.
    EXPECT_FALSE(BuiltTable({2, 1}).valid);
    // This table fills the code space exactly, down to the all-ones code 11. build has to accept
    // it although JPEG files leave that code unused.
    BuiltTable full({1, 2});
    ASSERT_TRUE(full.valid);
    const struct {
        std::uint8_t byte;
        std::int32_t symbol;
        std::uint64_t position;
    } codes[] = {{0x00, 5, 1}, {0x80, 6, 2}, {0xC0, 7, 2}};
    for (const auto& c : codes) {
        const Bytes bits = {c.byte, 0, 0, 0};
        MemoryBitReader reader(bits);
        ASSERT_TRUE(reader.seek(0));
        EXPECT_EQ(full.table.decode(reader), c.symbol) << int(c.byte);
        // The position moves by the length of the code, 1 or 2 bits, however many bits were looked
        // at to find it.
        EXPECT_EQ(reader.position(), c.position);
    }
    // With one code of each length, the all-ones prefix is no code.
    BuiltTable part({1, 1});
    ASSERT_TRUE(part.valid);
    // The zero after 0xFF is stuffing, so the reader sees sixteen 1 bits.
    const Bytes ones = {0xFF, 0x00, 0xFF, 0x00};
    MemoryBitReader reader(ones);
    ASSERT_TRUE(reader.seek(0));
    EXPECT_EQ(part.table.decode(reader), -1);
    // A failed lookup consumes nothing.
    EXPECT_EQ(reader.position(), 0u);
    // A table without codes holds none.
    BuiltTable empty({});
    ASSERT_TRUE(empty.valid);
    // The reader is still at position 0, so the same bits are tried against the empty table.
    EXPECT_EQ(empty.table.decode(reader), -1);
}

TEST(JpegBitReader, StuffedZeroIsSkippedAndCountedInThePosition) {
    // Without the stuffed zeros the data is 12 FF 34 FF FF 56 78. Positions count the bits of the
    // file, stuffing included.
    const Bytes bytes = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x00, 0xFF, 0x00, 0x56, 0x78};
    MemoryBitReader reader(bytes);
    ASSERT_TRUE(reader.seek(0));
    // Reading 0xFF moves the position from 8 to 24: 8 bits of data and the 8 of the skipped zero.
    // The 12-bit read starts in the middle of a byte, takes 4 and FF, and goes from 28 to 48 in
    // the same way.
    const struct {
        std::uint32_t bits, value;
        std::uint64_t position;
    } steps[] = {{8, 0x12, 8}, {8, 0xFF, 24}, {4, 0x3, 28}, {12, 0x4FF, 48}, {16, 0xFF56, 72}, {8, 0x78, 80}};
    for (const auto& s : steps) {
        EXPECT_EQ(reader.readBits(s.bits), s.value) << s.position;
        EXPECT_EQ(reader.position(), s.position);
    }
    // Past the end every bit is 0; seeking there fails.
    EXPECT_EQ(reader.readBits(16), 0u);
    // Ten bytes are 80 bits, so 80 is the first position outside the data.
    EXPECT_FALSE(reader.seek(80));
    // A position reported earlier can be sought again, even inside a byte, and gives the same bits
    // as before.
    ASSERT_TRUE(reader.seek(28));
    EXPECT_EQ(reader.readBits(12), 0x4FFu);
}

TEST(JpegBitReader, ExtendGivesTheSignedValues) {
    const struct {
        // JPEG stores a value by its size in bits. If the top bit is 0 the value is negative and
        // 2^size - 1 is subtracted: size 3 with bits 3 gives 3 - 7 = -4, while bits 4 stay 4.
        std::uint32_t size, bits;
        std::int32_t value;
    } cases[] = {{0, 0, 0}, {1, 0, -1}, {1, 1, 1}, {3, 0, -7}, {3, 3, -4}, {3, 4, 4}, {15, 0, -32767}, {15, 0x7FFF, 32767}};
    for (const auto& c : cases) {
        Bytes bytes(4, 0);
        // Puts the bits at the top of the word, where the reader begins: size 3 with bits 3
        // becomes 0x60000000. Size 0 is handled apart because shifting a 32-bit value by 32 is
        // undefined.
        const std::uint32_t word = c.size ? c.bits << (32 - c.size) : 0;
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
        if (std::find(bytes.begin(), bytes.end(), 0xFF) != bytes.end())
            continue;  // would need stuffing
        MemoryBitReader reader(bytes);
        ASSERT_TRUE(reader.seek(0));
        EXPECT_EQ(jpegExtend(c.size, reader), c.value) << c.size << " " << c.bits;
    }
}

// ---- reconstruction -------------------------------------------------------------------------------

TEST(JpegReconstruction, DcOnlyBlocksGiveTheDescaledSamplesAndGreyIntoColourHasNeutralChroma) {
    const Bytes file = fixture("jpeg-dc-only-blocks.jpg");
    // A sample is (128 x d x q + 512) / 1024 + 128, and the division truncates toward zero. For 8
    // that is 1536 / 1024 = 1, giving 129. For -8 it is -512 / 1024 = 0, giving 128, where
    // rounding down would give 127. For 1016 it is 127, giving 255.
    const std::uint8_t want[4] = {129, 128, 127, 255};  // d x q = 8, -8, -16, 1016
    for (std::uint32_t format : {kFormatAlpha8, kFormatRgb565}) {
        JpegRun r;
        r.format = format;
        r.width = 32;
        r.height = 8;
        const JpegResult got = decodeJpeg(r, file);
        ASSERT_EQ(got.result, 0);
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) {
                // The image is four blocks side by side, so x / 8 is the block number.
                const std::uint8_t v = want[x / 8];
                // Three equal channels state the claim about chroma: a grey file in a colour
                // bitmap must not pick up a tint.
                const std::uint8_t grey[3] = {v, v, v};
                ASSERT_EQ(got.at(x, y), test::storedPixel(format, grey, 3, false)) << format << " " << x << "," << y;
            }
    }
}

// The decode target's conversion of a YCbCr sample.
std::uint32_t yccToRgb565(int y, int cb, int cr) {
    const auto channel = [](std::int64_t v, int bits) {
        // The order of steps affects the result. The division truncates toward zero, negatives
        // become 0, the value is cut to its bits, and the upper limit comes last: 300 becomes 37
        // at 5 bits and is then held at 31.
        const std::int64_t c = std::max<std::int64_t>(0, v / 65536) >> (8 - bits);
        return std::uint32_t(std::min<std::int64_t>(c, (1 << bits) - 1));
    };
    // Y is raised to 16.16 fixed point to match the factors, so 91881 stands for about 1.402. With
    // neutral chroma the other terms vanish, and Y = 200 gives 25, 50 and 25 for red, green and
    // blue.
    const std::int64_t base = std::int64_t(y) * 65536;
    return channel(base + (cr - 128) * 91881, 5) << 11 |
           channel(base - (cb - 128) * 22553 - (cr - 128) * 46801, 6) << 5 | channel(base + (cb - 128) * 112852, 5);
}

// An output over a frame of the given size and sampling, into a 16-bit
// bitmap through a cleared staging.
struct OutputRig {
    // Members are initialised in the order they are declared, and later ones use earlier ones: the
    // bitmap is made by vm, the buffer takes both, and the target takes the heap. Keep this order.
    TestAllocator heap;
    test::FakeBitmaps vm;
    std::uint32_t bitmap;
    JavaPixelBuffer buffer;
    DecodeTarget target{heap};
    JpegFrame frame;
    OutputRig(std::uint32_t frameWidth, std::uint32_t frameHeight, std::uint32_t bitmapWidth, std::uint8_t sampling0)
        : bitmap(vm.newBitmap(kFormatRgb565, bitmapWidth, frameHeight)), buffer(vm, bitmap) {
        frame.width = static_cast<std::uint16_t>(frameWidth);
        frame.height = static_cast<std::uint16_t>(frameHeight);
        frame.componentCount = 3;
        frame.components[0] = {1, sampling0, 0};
        frame.components[1] = {2, 0x11, 0};
        frame.components[2] = {3, 0x11, 0};
        // The sampling byte holds the horizontal factor in its upper four bits and the vertical
        // one in the lower four. 0x22 gives 2 and 2, hence an MCU of 16 x 16 pixels; 0x11 gives 8
        // x 8.
        frame.maxH = sampling0 >> 4;
        frame.maxV = sampling0 & 15;
        frame.mcuWidth = static_cast<std::uint16_t>(8 * frame.maxH);
        frame.mcuHeight = static_cast<std::uint16_t>(8 * frame.maxV);
        target.bind(&buffer, true, 1);
        // The rectangle follows the bitmap's width, which may be larger than the frame's, so a
        // test can see what happens beyond the frame's edge.
        RasterRect rect{0, 0, std::int32_t(bitmapWidth), std::int32_t(frameHeight)};
        EXPECT_EQ(target.prepare(rect, bitmapWidth, frameHeight, kSampleYcc888), 0);
        // Pixels the output does not write then read as 0 instead of leftover memory.
        target.clearStaging();
    }
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) { return test::pixelAt(buffer, x, y); }
};

TEST(JpegReconstruction, ChromaOfFourTwoZeroCoversTwoByTwoPixels) {
    OutputRig rig(16, 16, 16, 0x22);
    {
        JpegOutput output(rig.frame, true, rig.heap);
        output.prepare(rig.target);
        // One MCU at this sampling has 16 x 16 samples of Y but a single 8 x 8 block each of Cb
        // and Cr.
        std::uint8_t y[256], cb[64], cr[64];
        std::fill(std::begin(y), std::end(y), 128);
        std::fill(std::begin(cr), std::end(cr), 128);
        // Cb climbs from 60 to 186 across the block while Y and Cr stay flat, so differences
        // between pixels come from where their Cb was taken.
        for (int i = 0; i < 64; ++i)
            cb[i] = static_cast<std::uint8_t>(60 + 2 * i);
        const std::uint8_t* planes[3] = {y, cb, cr};
        output.writeMcu({0, 0, 16, 16}, planes);
    }
    // The pixels reach the bitmap with the commit. Before it they are in the staging, and the
    // buffer would not show them.
    ASSERT_TRUE(rig.target.commit(-1, false));
    for (std::uint32_t py = 0; py < 16; ++py)
        for (std::uint32_t px = 0; px < 16; ++px) {
            // Pixel 5,3 takes chroma row 1, column 2, which is sample 10 with the value 80.
            const std::uint32_t i = (py / 2) * 8 + px / 2;
            ASSERT_EQ(rig.pixel(px, py), yccToRgb565(128, std::uint8_t(60 + 2 * i), 128)) << px << "," << py;
        }
}

TEST(JpegReconstruction, LastPartialMcuColumnDeliversOnlyPixelsInsideTheImage) {
    // A 12-pixel frame, delivered into a staging 16 wide: pixels 12-15 of
    // the second MCU are not written.
    OutputRig rig(12, 8, 16, 0x11);
    {
        JpegOutput output(rig.frame, true, rig.heap);
        output.prepare(rig.target);
        std::uint8_t y[64], c[64];
        std::fill(std::begin(y), std::end(y), 200);
        std::fill(std::begin(c), std::end(c), 128);
        const std::uint8_t* planes[3] = {y, c, c};
        output.writeMcu({0, 0, 8, 8}, planes);
        // This MCU starts at x = 8 and is passed with its full width of 8, although the frame ends
        // after 4 of those columns. Cutting it off is the output's task.
        output.writeMcu({8, 0, 8, 8}, planes);
    }
    ASSERT_TRUE(rig.target.commit(-1, false));
    // Columns 12 to 15 must still show the cleared staging. A written pixel would be the grey of Y
    // = 200, which is not 0.
    for (std::uint32_t px = 0; px < 16; ++px)
        EXPECT_EQ(rig.pixel(px, 3), px < 12 ? yccToRgb565(200, 128, 128) : 0u) << px;
}

TEST(JpegReconstruction, ExtremeCoefficientsStayInsideTheSampleRange) {
    // 15-bit coefficients times 255 x the largest prescale factor: every
    // product and sum of the transform fits its 64-bit intermediates.
    JpegQuantTable table;
    // 255 is the largest entry an 8-bit quantisation table can hold, and the prescale factor of
    // the position is multiplied in, as the transform expects its table to be.
    for (int i = 0; i < 64; ++i)
        table.values[i] = 255 * jpegIdctPrescale[i];
    std::int16_t blocks[2][64];
    // Block 0 alternates between the two ends of the 16-bit range, and block 1 holds the lowest
    // value throughout.
    for (int i = 0; i < 64; ++i) {
        blocks[0][i] = i % 2 ? 32767 : -32768;
        blocks[1][i] = -32768;
    }
    std::uint8_t out[2 * 64];
    JpegIdct().transform(blocks[0], out, 2, 2, table);
    // The two blocks lie side by side in the output, so index 8 is the first sample of block 1. It
    // has to be held at 0, not wrap around to some other byte.
    EXPECT_EQ(out[8], 0);  // block 1: a DC far below the range
}

// ---- scan decoders ------------------------------------------------------------------------------

TEST(JpegScans, RectangleInTheTopHalfStopsAtItsMcuRow) {
    // The second MCU row holds a code the table does not have.
    const Bytes file = fixture("jpeg-bad-code-in-bottom-half.jpg");
    // The MCU rows are 8 pixels high. A height of 8 needs the first row alone, while a height of 9
    // reaches into the second and meets the bad code, giving 22.
    EXPECT_EQ(statusesOf(file, kFormatRgb565, {0, 0, 8, 8}).decode, kDecodeOk);
    EXPECT_EQ(statusesOf(file, kFormatRgb565, {0, 0, 8, 9}).decode, 22);
    JpegRun r;
    r.format = kFormatAlpha8;
    r.width = 8;
    // The bitmap covers the top half of the image, so the whole decode can succeed in spite of the
    // damaged second half.
    r.height = 8;
    const JpegResult got = decodeJpeg(r, file);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.at(7, 7), 129u);  // d x q = 10: (1280 + 512) / 1024 + 128
}

TEST(JpegScans, EndOfBandRunCarriesIntoTheNextMcuRow) {
    JpegRun r;
    r.format = kFormatAlpha8;
    r.width = 8;
    r.height = 16;
    const JpegResult got = decodeJpeg(r, fixture("jpeg-end-of-band-run-across-rows.jpg"));
    ASSERT_EQ(got.result, 0);
    // By the same formula as above, 20 gives (2560 + 512) / 1024 = 3, so 131, and -20 gives (-2560
    // + 512) / 1024 = -2, so 126. If the run were dropped at the row border, the second row would
    // be decoded from the wrong bits.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(got.at(x, y), y < 8 ? 131u : 126u) << x << "," << y;  // DC 20 and -20
}

TEST(JpegScans, GreyTargetDecodesComponentZeroOnly) {
    // Component 1's AC scan holds a code the table lacks; a grey target
    // never reads it.
    const Bytes file = fixture("jpeg-progressive-bad-chroma-ac.jpg");
    // The colour target shows that the bad code is really there: it needs the chroma and fails.
    // The loop below then decodes the same bytes without error.
    EXPECT_EQ(statusesOf(file, kFormatRgb565).decode, 22);
    for (std::uint32_t format : {kFormatMono, kFormatGrey, kFormatAlpha8})
        EXPECT_EQ(statusesOf(file, format).decode, kDecodeOk) << format;
}

TEST(JpegScans, ProgressiveComponentWithoutAcScansUsesItsFrameTable) {
    JpegRun r;
    r.width = r.height = 8;
    const JpegResult got = decodeJpeg(r, fixture("jpeg-progressive-no-ac-for-chroma.jpg"));
    ASSERT_EQ(got.result, 0);
    // Chroma without AC scans must still come out as the neutral 128, which makes the pixel a
    // plain mid grey.
    EXPECT_EQ(got.at(3, 3), yccToRgb565(128, 128, 128));
}

TEST(JpegScans, EachSampledComponentInItsOwnScanMatchesOneScan) {
    // The same pixels through the multi-scan and the sequential decoders.
    for (const char* name : {"jpeg-420-scan-per-component.jpg", "jpeg-420-chroma-scan-restart.jpg"}) {
        tools::RgbaImage ref;
        ASSERT_TRUE(tools::readJpegReference(corpusFile(name), ref));
        JpegRun r;
        r.width = ref.width;
        r.height = ref.height;
        // Covers x from 5 to 24 and y from 17 to 25. It starts inside an MCU in both directions,
        // since those of 4:2:0 are 16 x 16, so the decoder has to pass over data before the first
        // wanted pixel.
        r.rect = {5, 17, 20, 9};
        const JpegResult part = decodeJpeg(r, corpusFile(name));
        // Back to the marker for the whole bitmap, for a decode to compare with.
        r.rect = {-1, -1, -1, -1};
        const JpegResult whole = decodeJpeg(r, corpusFile(name));
        ASSERT_EQ(part.result, 0);
        ASSERT_EQ(whole.result, 0);
        // Both results are indexed by bitmap position, since a partial decode puts its pixels
        // where the full one does. Pixels outside the rectangle are not compared.
        for (std::uint32_t y = 17; y < 26; ++y)
            for (std::uint32_t x = 5; x < 25; ++x)
                ASSERT_EQ(part.at(x, y), whole.at(x, y)) << name << " " << x << "," << y;
    }
}

// ---- memory -----------------------------------------------------------------------------------------

TEST(JpegMemory, EveryAllocationFailingInTurnGives52AndLeavesNothing) {
    // These files take different paths: one sequential scan, progressive scans with restarts, a
    // scan per component, and a grey image. Their allocations differ, so each is tried in full.
    for (const char* name : {"jpeg-420-baseline.jpg", "jpeg-422-progressive-restart.jpg",
                             "jpeg-420-scan-per-component.jpg", "jpeg-grey-progressive.jpg"})
        for (std::int32_t scale : {1, 2})
            for (bool native : {false, true}) {
                bool succeeded = false;
                // n moves the failure one allocation further with each run. The loop ends with the
                // first run in which nothing was refused, meaning n has passed the last
                // allocation; 500 is there to stop a loop that never gets that far.
                for (std::uint64_t n = 1; n < 500 && !succeeded; ++n) {
                    TestAllocator heap(n);
                    JpegRun r;
                    r.width = r.height = 30;
                    r.scale = scale;
                    r.native = native;
                    JpegResult got;
                    // The form with a heap argument is used because failed() has to be asked of
                    // this very heap afterwards.
                    decodeJpeg(r, corpusFile(name), got, heap);
                    // Checked after successful and failed runs alike: a failure halfway must
                    // release what was allocated before it.
                    EXPECT_EQ(got.liveBlocks, 0u) << name << " failing at " << n;
                    // Asking the heap and not the decoder ties the two together: a refused
                    // allocation must give 52, and a run without one must give 0.
                    if (!heap.failed()) {
                        EXPECT_EQ(got.result, 0) << name;
                        succeeded = true;
                    } else {
                        EXPECT_EQ(got.result, 52) << name << " failing at " << n;
                    }
                }
                // Without this check a decoder that failed on all tries would reach the limit of
                // the loop unnoticed.
                EXPECT_TRUE(succeeded) << name;
            }
}

TEST(JpegMemory, DecodersYieldOncePerMcuRow) {
    // The progressive and the scan-per-component file read their data in several scans, yet the
    // expected count is the same as for a single scan.
    for (const char* name : {"jpeg-420-baseline.jpg", "jpeg-420-progressive.jpg", "jpeg-scan-per-component.jpg"}) {
        tools::RgbaImage ref;
        ASSERT_TRUE(tools::readJpegReference(corpusFile(name), ref));
        // Taken from the name: 4:2:0 has MCUs 16 pixels high, and the remaining file has 8.
        const std::uint32_t mcuHeight = std::string(name).find("420") != std::string::npos ? 16 : 8;
        JpegRun r;
        r.width = ref.width;
        r.height = ref.height;
        const JpegResult got = decodeJpeg(r, corpusFile(name));
        ASSERT_EQ(got.result, 0);
        // Rounds up, as a partial last row counts too: a height of 33 with MCUs of 16 gives 3
        // yields.
        EXPECT_EQ(got.yields, (ref.height + mcuHeight - 1) / mcuHeight) << name;
    }
}

} // namespace
} // namespace tarnel::jvm
