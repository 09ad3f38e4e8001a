// The image decoders through the decode driver into Java bitmaps over plain
// memory: the generated corpus against libpng's and giflib's readings, the
// sniffer, the decoders' edge cases and refusals, the decode target's
// scaling, dithering, reduced writes and adoption, and every allocation
// failing in turn.
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/GifDecoder.h"
#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/PngDecoder.h"
#include "jvm/raster/WbmpDecoder.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/ImageTestKit.h"
#include "tools/imagecorpus/ImageCorpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace tarnel::jvm {
namespace {

using test::Bytes;
using test::Samples;
using test::TestAllocator;
using test::buildPng;
using test::bytesOf;

// EXPECT is used because ASSERT cannot return from a function with a result. A file that cannot be
// opened is reported by name, and the caller goes on with empty bytes.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(TARNEL_IMAGE_FIXTURE_DIR) / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One decode into fake Java bitmaps.
struct Decode {
    // The defaults describe a PNG into a 16-bit bitmap without alpha, so a test sets just what it
    // is about. Width and height are those of the bitmap, that is, after scaling. A frame applies
    // to GIF alone and a commit level to PNG alone.
    ImageFormat format = kImagePng;
    std::uint32_t colourFormat = kFormatRgb565;
    std::uint32_t alphaFormat = 0;  // 0: no alpha bitmap
    std::uint32_t width = 0, height = 0;
    std::int32_t scale = 1;
    std::int32_t colourKey = -1;
    std::int32_t frame = 0;
    std::int32_t commitLevel = 5;
    bool reduce = true;  // plain top bits for 1- and 2-bit bitmaps
    std::uint64_t piece = 0;
    // Called with the colour bitmap before the decode starts; the alpha bitmap is not passed to
    // it.
    std::function<void(test::FakeBitmaps&, std::uint32_t)> fill;
};

struct Decoded {
    // Starts at a value other than success, so that a decode that never ran is not taken for a
    // good one.
    std::int32_t result = -1;
    test::FakeBitmaps vm;
    std::uint32_t colour = 0, alpha = 0;
    std::size_t liveBlocks = 0;
    std::uint64_t peak = 0;
    // Wraps the bitmap anew for the read, so the value comes from the Java array as the decode
    // left it and no pin is carried from one pixel to the next.
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) {
        JavaPixelBuffer b(vm, colour);
        return test::pixelAt(b, x, y);
    }
    std::uint32_t alphaPixel(std::uint32_t x, std::uint32_t y) {
        JavaPixelBuffer b(vm, alpha);
        return test::pixelAt(b, x, y);
    }
    // Read as signed, so the word 0xFFFFFFFF appears as -1, which the tests take to mean that
    // there is no transparent colour.
    std::int32_t transparent() { return static_cast<std::int32_t>(vm.words(colour)[kWordTransparent]); }
};

// Fills a bitmap's pixel array with one byte before the decode.
std::function<void(test::FakeBitmaps&, std::uint32_t)> filledWith(std::uint8_t byte) {
    return [byte](test::FakeBitmaps& vm, std::uint32_t bitmap) {
        for (auto& b : vm.bytes(vm.words(bitmap)[kWordPixelArray]))
            b = byte;
    };
}

// Runs one decode from bitmap creation to the heap's figures. The caller passes the allocator, so
// it can make an allocation fail beforehand or look at the yields afterwards.
void run(const Decode& d, const Bytes& file, Decoded& out, TestAllocator& heap) {
    out.colour = out.vm.newBitmap(d.colourFormat, d.width, d.height, false, d.piece);
    if (d.fill)
        d.fill(out.vm, out.colour);
    if (d.alphaFormat)
        out.alpha = out.vm.newBitmap(d.alphaFormat, d.width, d.height, false, d.piece);
    JavaPixelBuffer colour(out.vm, out.colour), alpha(out.vm, out.alpha);
    {
        // The inner block ends the targets' lives before the heap is inspected. Staging memory
        // that they still hold would otherwise be counted as live blocks.
        DecodeTarget colourTarget(heap), alphaTarget(heap);
        colourTarget.bind(&colour, d.reduce, d.scale);
        if (d.alphaFormat)
            alphaTarget.bind(&alpha, true, d.scale);
        // Without an alpha format the decoder gets a null pointer. The alpha buffer above is then
        // made over handle 0 and never bound to a target.
        DecodeTarget* alphaOrNull = d.alphaFormat ? &alphaTarget : nullptr;
        MemorySource source(file);
        const RasterRect rect{0, 0, std::int32_t(d.width), std::int32_t(d.height)};
        switch (d.format) {
        case kImageGif:
            out.result = imgDecodeGifFrom(source, heap, colourTarget, alphaOrNull, rect, d.scale, d.colourKey, d.frame);
            break;
        case kImageWbmp:
            out.result = imgDecodeWbmpFrom(source, heap, colourTarget, rect, d.scale);
            break;
        // Formats other than GIF and WBMP end up in the PNG decoder, the default of `Decode`.
        default:
            out.result = imgDecodePngFrom(source, heap, colourTarget, alphaOrNull, rect, d.scale, d.colourKey,
                                          d.commitLevel);
        }
    }
    out.liveBlocks = heap.liveBlocks();
    out.peak = heap.peakBytes();
}

void run(const Decode& d, const Bytes& file, Decoded& out) {
    TestAllocator heap;
    run(d, file, out, heap);
}

// The targets every reference comparison runs: colour and alpha formats.
struct TargetKind {
    const char* name;
    std::uint32_t colour, alpha;
};
// The three pairs put 16-, 2- and 1-bit colour and both 8- and 1-bit alpha through the reference
// comparisons without running every combination.
constexpr TargetKind kTargets[] = {{"16-bit with 8-bit alpha", kFormatRgb565, kFormatAlpha8},
                                   {"2-bit with 1-bit alpha", kFormatGrey, kFormatMono},
                                   {"1-bit with 8-bit alpha", kFormatMono, kFormatAlpha8}};

// Staged colour samples of 8-bit RGBA reference pixels for a format: RGB
// for 16-bit bitmaps, the channels' mean for the others.
Samples colourSamples(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t format) {
    // The samples are what the decode target stages before it packs pixels. Keeping them at eight
    // bits lets the comparison scale them first and convert to the bitmap's format last, the order
    // in which a decode has to round.
    Samples s;
    s.width = w;
    s.height = h;
    s.channels = format == kFormatRgb565 ? 3 : 1;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const std::uint8_t* p = rgba.data() + 4 * i;
        if (s.channels == 3)
            s.values.insert(s.values.end(), p, p + 3);
        else
            s.values.push_back(static_cast<std::uint8_t>(
                rgbToGrey((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2])));
    }
    return s;
}

// Takes the fourth byte of an RGBA pixel. The result goes through the same scaling as the colour
// samples, so a partly transparent square is expected to have the mean alpha.
Samples alphaSamples(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
    Samples s;
    s.width = w;
    s.height = h;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        s.values.push_back(rgba[4 * i + 3]);
    return s;
}

// Compares every pixel of a decode with the expected staged samples.
void expectPixels(Decoded& got, const Samples& colour, const Samples* alpha, std::uint32_t colourFormat,
                  std::uint32_t alphaFormat, const std::string& what) {
    // After three mismatches the loops stop: a decode shifted by one pixel would otherwise report
    // nearly the whole image.
    int mismatches = 0;
    for (std::uint32_t y = 0; y < colour.height && mismatches < 3; ++y)
        for (std::uint32_t x = 0; x < colour.width && mismatches < 3; ++x) {
            // The last argument tells colour from alpha, whose 1-bit form is stored by another
            // rule; hence false here and true for the alpha sample below.
            const std::uint32_t want = test::storedPixel(colourFormat, colour.at(x, y), colour.channels, false);
            if (got.pixel(x, y) != want) {
                ADD_FAILURE() << what << ": colour at " << x << "," << y << " is " << got.pixel(x, y) << ", not " << want;
                ++mismatches;
            }
            if (alpha) {
                const std::uint32_t a = test::storedPixel(alphaFormat, alpha->at(x, y), 1, true);
                if (got.alphaPixel(x, y) != a) {
                    ADD_FAILURE() << what << ": alpha at " << x << "," << y << " is " << got.alphaPixel(x, y) << ", not " << a;
                    ++mismatches;
                }
            }
        }
}

TEST(ImageReference, EveryPngMatchesLibpngAtScalesOneToThree) {
    for (const tools::CorpusFile& f : tools::pngCorpus(7)) {
        tools::RgbaImage ref;
        ASSERT_TRUE(tools::readPngReference(f.bytes, ref)) << f.name;
        for (const TargetKind& t : kTargets)
            for (std::int32_t s : {1, 2, 3}) {
                Decode d;
                d.colourFormat = t.colour;
                d.alphaFormat = t.alpha;
                d.scale = s;
                // Rounds up, so a partial square at the right edge gets its own pixel: 5 columns
                // at scale 2 give 3, and at scale 3 they give 2.
                d.width = (ref.width + s - 1) / s;
                d.height = (ref.height + s - 1) / s;
                Decoded got;
                run(d, f.bytes, got);
                const std::string what = f.name + " " + t.name + " scale " + std::to_string(s);
                ASSERT_EQ(got.result, 0) << what;
                EXPECT_EQ(got.liveBlocks, 0u) << what;
                // The reference is first turned into samples of the target's kind and then scaled.
                // Both steps work on integers, so scaling the RGBA pixels first could expect a
                // slightly different grey.
                const Samples colour = test::scaleSamples(colourSamples(ref.rgba, ref.width, ref.height, t.colour), s);
                const Samples alpha = test::scaleSamples(alphaSamples(ref.rgba, ref.width, ref.height), s);
                expectPixels(got, colour, &alpha, t.colour, t.alpha, what);
            }
    }
}

TEST(ImageReference, EveryGifFrameMatchesGiflibAtScalesOneToThree) {
    for (const tools::CorpusFile& f : tools::gifCorpus(7)) {
        tools::GifReference ref;
        ASSERT_TRUE(tools::readGifReference(f.bytes, ref)) << f.name;
        for (std::size_t i = 0; i < ref.frames.size(); ++i) {
            const tools::GifReferenceFrame& frame = ref.frames[i];
            // The reference pixels are those of this frame alone, in the frame's own size. The
            // bitmap is sized from the frame as well and not from the logical screen.
            const Bytes rgba = tools::gifFrameRgba(frame);
            for (const TargetKind& t : kTargets)
                for (std::int32_t s : {1, 2, 3}) {
                    Decode d;
                    d.format = kImageGif;
                    d.colourFormat = t.colour;
                    d.alphaFormat = t.alpha;
                    d.scale = s;
                    d.frame = static_cast<std::int32_t>(i);
                    d.width = (frame.width + s - 1) / s;
                    d.height = (frame.height + s - 1) / s;
                    Decoded got;
                    run(d, f.bytes, got);
                    const std::string what = f.name + " frame " + std::to_string(i) + " " + t.name + " scale " +
                                             std::to_string(s);
                    ASSERT_EQ(got.result, 0) << what;
                    EXPECT_EQ(got.liveBlocks, 0u) << what;
                    const Samples colour = test::scaleSamples(colourSamples(rgba, frame.width, frame.height, t.colour), s);
                    const Samples alpha = test::scaleSamples(alphaSamples(rgba, frame.width, frame.height), s);
                    expectPixels(got, colour, &alpha, t.colour, t.alpha, what);
                    // The word is compared just once per frame, for the 16-bit target at scale 1,
                    // where the bitmap holds the frame's colours directly.
                    if (frame.transparent && s == 1 && t.colour == kFormatRgb565) {
                        // The expected colour makes the trip to RGB565 and back, because the
                        // transparent colour has to equal what the 16-bit pixel turns into. The
                        // low bits lost on the way would otherwise make the two differ.
                        EXPECT_EQ(got.transparent(),
                                  std::int32_t(rgb565ToRgb(rgbToRgb565(frame.colours[frame.transparentIndex]))))
                            << what;
                    }
                }
        }
    }
}

// The information words of the GIF natives' helpers.
struct FrameWords : GifFrameSink {
    std::vector<std::vector<std::uint32_t>> frames;
    std::int32_t deliver(std::uint32_t, const std::uint32_t* words) override {
        // The words are copied at once, so that the test can compare them after the walk through
        // the file has ended.
        frames.emplace_back(words, words + kGifFrameInfoWords);
        return 0;
    }
};

TEST(ImageReference, GifInformationWordsMatchGiflib) {
    for (const tools::CorpusFile& f : tools::gifCorpus(7)) {
        tools::GifReference ref;
        ASSERT_TRUE(tools::readGifReference(f.bytes, ref));
        TestAllocator heap;
        std::uint32_t info[10] = {};
        MemorySource source(f.bytes);
        ASSERT_EQ(imgGifInfo(source, heap, info), 0) << f.name;
        EXPECT_EQ(info[0], 1u);
        EXPECT_EQ(info[1], ref.screenWidth) << f.name;
        EXPECT_EQ(info[2], ref.screenHeight) << f.name;
        EXPECT_EQ(info[3], ref.frames.size()) << f.name;
        EXPECT_EQ(info[7], std::uint32_t(ref.loopCount)) << f.name;
        // The background index is compared for part of the corpus, the files with "bits" in their
        // name.
        if (f.name.find("bits") != std::string::npos) {
            EXPECT_EQ(info[6], ref.background) << f.name;
        }
        FrameWords sink;
        // A fresh source is needed because the first call has moved the position in its own.
        MemorySource again(f.bytes);
        ASSERT_EQ(imgGifFrameInfo(again, heap, static_cast<std::uint32_t>(ref.frames.size()), sink), 0) << f.name;
        for (std::size_t i = 0; i < ref.frames.size(); ++i) {
            const tools::GifReferenceFrame& r = ref.frames[i];
            // Element 2 is taken from the result itself, so it always agrees and is in effect not
            // checked. The other eight come from the reference. Since whole vectors are compared,
            // this also requires kGifFrameInfoWords to be 9.
            const std::vector<std::uint32_t> want = {r.width, r.height, sink.frames[i][2], r.transparent, r.left,
                                                     r.top,   r.delay,  r.disposal,        std::uint32_t(r.colours.size())};
            EXPECT_EQ(sink.frames[i], want) << f.name << " frame " << i;
        }
        // One element more than the frames meets the trailer.
        FrameWords longer;
        MemorySource third(f.bytes);
        // Asking for more frames than the file has is an error and not a short success, so a
        // caller has to pass the frame count it got from imgGifInfo.
        EXPECT_EQ(imgGifFrameInfo(third, heap, static_cast<std::uint32_t>(ref.frames.size() + 1), longer), 60);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(ImageReference, LoopCountsOfTheLoopingExtension) {
    // The word counts how often the animation plays and not how often it repeats: a loop value of
    // 3 gives 4, the first showing and three more. A value of 0 stays 0, which in the looping
    // extension means without end.
    const struct {
        const char* file;
        std::uint32_t words;
    } cases[] = {{"gif-frames-loop0.gif", 0}, {"gif-frames-loop3.gif", 4}, {"gif-frames-loop-1.gif", 1}};
    for (const auto& c : cases)
        for (const tools::CorpusFile& f : tools::gifCorpus(7))
            if (f.name == c.file) {
                TestAllocator heap;
                std::uint32_t info[10] = {};
                MemorySource source(f.bytes);
                ASSERT_EQ(imgGifInfo(source, heap, info), 0);
                EXPECT_EQ(info[7], c.words) << c.file;
            }
}

// WBMP rows read independently: a set bit is white.
TEST(ImageReference, EveryWbmpMatchesItsBits) {
    for (const tools::CorpusFile& f : tools::wbmpCorpus(7)) {
        // Skips the type byte and the fixed header byte; the width starts right after them.
        std::size_t at = 2;
        // Reads a number of seven bits per byte, highest group first, where a set top bit means
        // that another byte follows. The bytes 81 00 give 1 * 128 + 0 = 128.
        const auto integer = [&] {
            std::uint32_t v = 0;
            while (f.bytes[at] & 0x80)
                v = (v << 7) | (f.bytes[at++] & 0x7F);
            return (v << 7) | f.bytes[at++];
        };
        // The two initialisers run from left to right, so the width is read before the height, as
        // the file stores them. As arguments of one call their order would not be fixed.
        const std::uint32_t w = integer(), h = integer();
        for (std::uint32_t format : {kFormatRgb565, kFormatMono, kFormatGrey}) {
            Decode d;
            d.format = kImageWbmp;
            d.colourFormat = format;
            d.width = w;
            d.height = h;
            Decoded got;
            run(d, f.bytes, got);
            ASSERT_EQ(got.result, 0) << f.name;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    // Rows start on whole bytes and the leftmost pixel is the top bit. In an image
                    // 10 wide a row takes 2 bytes, and pixel 9 of row 1 is bit 6 of data byte 3.
                    const bool white = (f.bytes[at + y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
                    const std::uint8_t grey = white ? 255 : 0;
                    ASSERT_EQ(got.pixel(x, y), test::storedPixel(format, &grey, 1, false)) << f.name << " " << x << "," << y;
                }
        }
    }
}

// ---- the sniffer ---------------------------------------------------------------------------

TEST(ImageSniffer, FormatCodesOfTheSignatures) {
    // The JPEG samples are 12 bytes long, the length the sniffer consumes for that format.
    // `notExif` differs from `exif` in one letter, so the text after an E1 marker must be compared
    // and the marker alone is not enough.
    const Bytes jfif = bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1});
    const Bytes exif = bytesOf({0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0});
    const Bytes notExif = bytesOf({0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'x', 0, 0});
    const Bytes spiff = bytesOf({0xFF, 0xD8, 0xFF, 0xE8, 0, 16, 'S', 'P', 'I', 'F', 'F', 0});
    const Bytes tables = bytesOf({0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 6, 7, 8});
    // Header bytes 0, 0, 8, 8 announce 8 rows of one byte, so a file of 12 bytes fits exactly.
    // WBMP has no signature, and the exact length is what tells it from other data: one byte more
    // and the format is unknown.
    Bytes wbmp8 = bytesOf({0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    Bytes wbmp9 = wbmp8;
    wbmp9.push_back(9);
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2};
    Bytes gif87 = {'G', 'I', 'F', '8', '7', 'a'};
    Bytes png = bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    const struct {
        const char* what;
        Bytes bytes;
        ImageFormat format;
    } cases[] = {
        {"GIF89a and more", gif, kImageGif},
        {"GIF87a", gif87, kImageGif},
        {"PNG signature", png, kImagePng},
        {"JFIF", jfif, kImageJpeg},
        {"Exif", exif, kImageJpeg},
        {"SPIFF", spiff, kImageJpeg},
        {"no application marker", tables, kImageJpeg},
        {"E1 without Exif", notExif, kImageUnknown},
        {"WBMP of exactly its rows", wbmp8, kImageWbmp},
        {"WBMP with a ninth data byte", wbmp9, kImageUnknown},
        {"short and no WBMP", bytesOf({'G', 'I', 'F', '8', '9'}), kImageUnknown},
        {"empty", {}, kImageUnknown},
        {"rows product wraps in 32 bits", fixture("wbmp-rows-product-wraps.wbmp"), kImageUnknown},
    };
    for (const auto& c : cases) {
        MemorySource source(c.bytes);
        EXPECT_EQ(imgSniffSource(source), c.format) << c.what;
        // A recognised WBMP is treated like an unknown file here: there is no signature to
        // consume, so the decoder has to find the position at the start. The other formats have
        // moved past their signature.
        if (c.format == kImageUnknown || c.format == kImageWbmp) {
            EXPECT_EQ(source.tell(), 0u) << c.what << ": failed tests return to the mark";
        }
    }
}

TEST(ImageSniffer, GeneratedJpegFilesSniffAsJpeg) {
    for (const tools::CorpusFile& f : tools::jpegCorpus(7)) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        MemorySource source(f.bytes);
        EXPECT_EQ(imgSniffSource(source), kImageJpeg) << f.name;
        EXPECT_EQ(source.tell(), 12u) << f.name << ": the signature is consumed";
        tools::RgbaImage ref;
        // The reference reader must accept the file too, so the sniffer is tried on complete JPEG
        // images and not just on something that starts like one.
        EXPECT_TRUE(tools::readJpegReference(f.bytes, ref)) << f.name;
    }
}

TEST(ImageSniffer, SuccessfulTestsConsumeTheirSignature) {
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2};
    MemorySource source(gif);
    EXPECT_TRUE(imgIsGif(source));
    EXPECT_EQ(source.tell(), 6u);
    // The first source already stands at 6, so the failing test gets its own, where a return to 0
    // can be seen.
    MemorySource other(gif);
    EXPECT_FALSE(imgIsPng(other));
    EXPECT_EQ(other.tell(), 0u);
}

// ---- WBMP ---------------------------------------------------------------------------------

TEST(Wbmp, HeaderCases) {
    // Ten by two pixels need 2 bytes a row and 4 in total, so the same header with 3 data bytes is
    // truncated. The fixed header byte may be 01, while a type of 1 or a set top bit in the header
    // byte is refused.
    const struct {
        const char* what;
        Bytes bytes;
        DecodeStatus status;
        std::uint32_t width;
    } cases[] = {
        {"two-byte width 81 00", bytesOf({0, 0, 0x81, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kDecodeOk, 128},
        {"ten by two", bytesOf({0, 0, 10, 2, 1, 2, 3, 4}), kDecodeOk, 10},
        {"five-byte width", fixture("wbmp-five-byte-width.wbmp"), kWbmpBadHeader, 0},
        {"extension header byte 80", fixture("wbmp-extension-header.wbmp"), kWbmpBadHeader, 0},
        {"fixed header byte 01", bytesOf({0, 1, 1, 1, 0}), kDecodeOk, 1},
        {"type 1", bytesOf({1, 0, 1, 1, 0}), kWbmpBadHeader, 0},
        {"rows product wraps in 32 bits", fixture("wbmp-rows-product-wraps.wbmp"), kDecodeTruncated, 0},
        {"rows missing", bytesOf({0, 0, 10, 2, 1, 2, 3}), kDecodeTruncated, 0},
    };
    for (const auto& c : cases) {
        MemorySource source(c.bytes);
        WbmpDecoder decoder(nullptr, &source, 0, false, 1);
        EXPECT_EQ(decoder.readHeader(), c.status) << c.what;
        if (c.status == kDecodeOk) {
            EXPECT_EQ(decoder.width(), c.width) << c.what;
        }
        // The position returns to the start after a good header as well as after a bad one.
        EXPECT_EQ(source.tell(), 0u) << c.what;
    }
}

TEST(Wbmp, NinthPixelIsBitSevenOfTheSecondByte) {
    // The row has 9 pixels and so 2 bytes. In the second one, 0xBF, bit 7 is pixel 8, and the six
    // low bits are set on purpose: they lie past the end of the row and must not reach the bitmap.
    const Bytes file = bytesOf({0, 0, 9, 1, 0x00, 0x80 | 0x3F});
    Decode d;
    d.format = kImageWbmp;
    d.colourFormat = kFormatMono;
    d.width = 9;
    d.height = 1;
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    for (std::uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(got.pixel(x, 0), 1u) << x;  // black
    EXPECT_EQ(got.pixel(8, 0), 0u);           // white; the other bits are ignored
}

TEST(Wbmp, ShorterThanItClaimsIsRefusedAndTouchesNothing) {
    Decode d;
    d.format = kImageWbmp;
    d.colourFormat = kFormatMono;
    d.width = 8;
    d.height = 8;
    // The filling shows whether anything was written: the missing rows have to be noticed before
    // the first one is stored, since the bitmap must keep 0x5A in every byte.
    d.fill = filledWith(0x5A);
    Decoded got;
    run(d, fixture("wbmp-rows-product-wraps.wbmp"), got);
    EXPECT_EQ(got.result, 60);
    for (std::uint8_t b : got.vm.bytes(got.vm.words(got.colour)[kWordPixelArray]))
        ASSERT_EQ(b, 0x5A);
}

// ---- PNG ----------------------------------------------------------------------------------

// One row per entry, filter 0, one byte per pixel.
Bytes plainRows(const std::vector<Bytes>& rows) {
    // PNG puts a filter type in front of each row; 0 means that the bytes are stored as they are,
    // so the pixel values in a test are also those in the file.
    Bytes out;
    for (const Bytes& r : rows) {
        out.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

TEST(Png, TransparencyCases) {
    // Entries 0 to 3 are red, green, blue and a dark colour. The row below uses them in that
    // order, so pixel x shows the alpha of entry x.
    const Bytes palette = bytesOf({255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
    const Bytes indexes = plainRows({bytesOf({0, 1, 2, 3})});
    const struct {
        const char* what;
        // A single transparent colour is reported when one colour alone is fully transparent and
        // the rest opaque; an alpha of 128 or two clear entries give -1. In the 16-bit case the
        // two pixels differ in the last low byte, so the second stays opaque, and the key 1 9, 2
        // 8, 3 7 is reported by its low bytes as 0x090807.
        Bytes file;
        std::int32_t colourKey;
        std::vector<std::uint32_t> alpha;
        std::int32_t transparent;
    } cases[] = {
        {"palette tRNS shorter than the palette", buildPng(4, 1, 8, 3, 0, indexes, {{"PLTE", palette}, {"tRNS", bytesOf({0, 128})}}),
         -1, {0, 128, 255, 255}, -1},
        {"one entry alpha 0, the others 255", buildPng(4, 1, 8, 3, 0, indexes, {{"PLTE", palette}, {"tRNS", bytesOf({255, 0})}}),
         -1, {255, 0, 255, 255}, 0x00FF00},
        {"two entries alpha 0", buildPng(4, 1, 8, 3, 0, indexes, {{"PLTE", palette}, {"tRNS", bytesOf({0, 0})}}), -1,
         {0, 0, 255, 255}, -1},
        {"colour key on a palette entry", buildPng(4, 1, 8, 3, 0, indexes, {{"PLTE", palette}}), 0x0000FF,
         {255, 255, 0, 255}, 0x0000FF},
        {"grey key", buildPng(4, 1, 8, 0, 0, plainRows({bytesOf({7, 8, 7, 9})}), {{"tRNS", bytesOf({0, 7})}}), -1,
         {0, 255, 0, 255}, 0x070707},
        {"grey colour key", buildPng(4, 1, 8, 0, 0, plainRows({bytesOf({7, 8, 7, 9})})), 0x080808, {255, 0, 255, 255},
         0x080808},
        {"RGB key", buildPng(2, 1, 8, 2, 0, plainRows({bytesOf({1, 2, 3, 1, 2, 4})}), {{"tRNS", bytesOf({0, 1, 0, 2, 0, 3})}}),
         -1, {0, 255}, 0x010203},
        {"16-bit RGB key compares six bytes, its colour the low bytes",
         buildPng(2, 1, 16, 2, 0, plainRows({bytesOf({1, 9, 2, 8, 3, 7, 1, 9, 2, 8, 3, 6})}),
                  {{"tRNS", bytesOf({1, 9, 2, 8, 3, 7})}}),
         -1, {0, 255}, 0x090807},
    };
    for (const auto& c : cases) {
        Decode d;
        d.alphaFormat = kFormatAlpha8;
        // The expected list has one value per pixel of the single row, so its length is also the
        // image's width.
        d.width = static_cast<std::uint32_t>(c.alpha.size());
        d.height = 1;
        d.colourKey = c.colourKey;
        Decoded got;
        run(d, c.file, got);
        ASSERT_EQ(got.result, 0) << c.what;
        for (std::uint32_t x = 0; x < c.alpha.size(); ++x)
            EXPECT_EQ(got.alphaPixel(x, 0), c.alpha[x]) << c.what << " pixel " << x;
        EXPECT_EQ(got.transparent(), c.transparent) << c.what;
    }
}

TEST(Png, RefusedFilesGiveTheirStatusAndTouchNoBitmap) {
    const struct {
        const char* what;
        // The files fail at different depths: in the header, at the allocation of the rows, in the
        // image data or, with the last one, after all pixels have been read. That allocation gives
        // 52, and the malformed files give 60.
        Bytes file;
        std::int32_t result;
    } cases[] = {
        {"width above 2^31 - 1", fixture("png-width-above-int-max.png"), 60},
        {"rows too large to allocate", fixture("png-rows-too-large.png"), 52},
        {"chunk length above 2^31 - 1", fixture("png-chunk-length-wraps.png"), 60},
        {"palette at depth 16", fixture("png-palette-depth-16.png"), 60},
        {"interlace method 2", fixture("png-interlace-method-2.png"), 60},
        {"index equal to the palette size", fixture("png-index-equals-palette-size.png"), 60},
        {"unknown filter type", buildPng(1, 1, 8, 0, 0, bytesOf({5, 1})), 60},
        {"palette image without PLTE", buildPng(1, 1, 8, 3, 0, bytesOf({0, 0})), 60},
        {"no IEND after the data", [] {
             Bytes b = buildPng(1, 1, 8, 0, 0, bytesOf({0, 1}));
             // The closing IEND chunk takes 12 bytes: length, type and CRC of 4 each. Without it
             // the pixel data is still complete, yet the bitmap must stay untouched, so pixels may
             // be stored only once the end has been seen.
             b.resize(b.size() - 12);
             return b;
         }(), 60},
    };
    for (const auto& c : cases) {
        Decode d;
        d.width = d.height = 3;
        // The images built here are 1 x 1 and would fit the 3 x 3 bitmap, so an early write would
        // show up as a changed byte.
        d.fill = filledWith(0x5A);
        Decoded got;
        run(d, c.file, got);
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.liveBlocks, 0u) << c.what;
        for (std::uint8_t b : got.vm.bytes(got.vm.words(got.colour)[kWordPixelArray]))
            ASSERT_EQ(b, 0x5A) << c.what;
    }
}

TEST(Png, StatusesOfTheDecoder) {
    const struct {
        const char* file;
        // The second status is compared when the header was read well; in the rows with a bad
        // header it is just a placeholder.
        DecodeStatus header, decode;
    } cases[] = {
        {"png-palette-depth-16.png", kPngBadHeader, kDecodeOk},
        {"png-interlace-method-2.png", kPngBadHeader, kDecodeOk},
        {"png-width-above-int-max.png", kPngBadHeader, kDecodeOk},
        {"png-chunk-length-wraps.png", kPngBadStream, kDecodeOk},
        {"png-index-equals-palette-size.png", kDecodeOk, kPngBadIndex},
        {"png-rows-too-large.png", kDecodeOk, kDecodeOutOfMemory},
    };
    for (const auto& c : cases) {
        const Bytes file = fixture(c.file);
        MemorySource source(file);
        // The decoder starts reading behind the signature, and this test is what moves the source
        // there. Leaving it out would make the decoder read the signature as a chunk.
        ASSERT_TRUE(imgIsPng(source));
        TestAllocator heap;
        test::FakeBitmaps vm;
        JavaPixelBuffer pb(vm, vm.newBitmap(kFormatRgb565, 3, 3));
        DecodeTarget target(heap);
        target.bind(&pb, true, 1);
        PngDecoder decoder(&heap, &source, kFormatRgb565, 0, true, 1);
        EXPECT_EQ(decoder.readHeader(), c.header) << c.file;
        if (c.header != kDecodeOk)
            continue;
        RasterRect rect{0, 0, 3, 2};
        // The target has to know the frame's size and the colour format before it can take rows,
        // so prepare comes after readHeader and before decode.
        ASSERT_EQ(target.prepare(rect, decoder.frameWidth(), decoder.frameHeight(), decoder.colourFormat()), 0);
        EXPECT_EQ(decoder.decode(rect, target, nullptr), c.decode) << c.file;
    }
}

TEST(Png, WrongCrcsDecode) {
    Decode d;
    d.colourFormat = kFormatAlpha8;
    d.width = d.height = 2;
    Decoded got;
    // Chunk checksums are not enforced: the file decodes to its pixels although they are wrong. A
    // stricter reader would refuse images that are accepted here.
    run(d, fixture("png-wrong-crcs.png"), got);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.pixel(0, 0), 0x10u);
    EXPECT_EQ(got.pixel(1, 1), 0x40u);
}

TEST(Png, CommitLevelBelowFiveChangesOnlyTheTransparentColour) {
    const Bytes file = buildPng(2, 1, 8, 0, 0, plainRows({bytesOf({7, 9})}), {{"tRNS", bytesOf({0, 7})}});
    Decode d;
    d.width = 2;
    d.height = 1;
    // Below level 5 the file is decoded and the transparent word set, but the pixels are not
    // stored. The grey key 7 appears as 0x070707 while the array keeps its filling.
    d.commitLevel = 4;
    d.fill = filledWith(0x5A);
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.transparent(), 0x070707);
    for (std::uint8_t b : got.vm.bytes(got.vm.words(got.colour)[kWordPixelArray]))
        ASSERT_EQ(b, 0x5A);
}

TEST(Png, InterlacedImageIntoAShorterBitmap) {
    // The image has 17 rows and the bitmap 6. In an interlaced file the rows below the bitmap
    // arrive mixed with those inside it, so the decoder has to read and drop them without losing
    // its place in the later passes.
    const Bytes file = tools::makePng(11, 17, 0, 8, true, 5);
    tools::RgbaImage ref;
    ASSERT_TRUE(tools::readPngReference(file, ref));
    Decode d;
    d.colourFormat = kFormatAlpha8;
    d.width = 11;
    d.height = 6;
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 11; ++x)
            ASSERT_EQ(got.pixel(x, y), ref.rgba[(y * 11 + x) * 4]) << x << "," << y;
}

TEST(Png, ImageDataOverSeveralIdatChunksWithChunksBeforeAndAfter) {
    Bytes rows;
    for (int y = 0; y < 5; ++y) {
        // Under the Sub filter a byte is the difference from its left neighbour, so the decoded
        // row is a running sum. Row 1 is stored as 1, 2, 3 and decodes to 1, 3, 6.
        rows.push_back(1);  // Sub
        for (int x = 0; x < 7; ++x)
            rows.push_back(static_cast<std::uint8_t>(x + y));
    }
    Bytes file = buildPng(7, 5, 8, 0, 0, rows, {{"tEXt", bytesOf({'a', 0, 'b'})}, {"zzZz", bytesOf({1, 2})}}, 4);
    const Bytes iend = test::pngChunk("IEND", {});
    const Bytes after = test::pngChunk("tIME", bytesOf({7, 234, 12, 19, 1, 2, 3}));
    // Inserted 12 bytes before the end, which is in front of IEND, so that a chunk the decoder has
    // no use for follows the image data.
    file.insert(file.end() - 12, after.begin(), after.end());
    Decode d;
    d.colourFormat = kFormatAlpha8;
    d.width = 7;
    d.height = 5;
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    for (std::uint32_t y = 0; y < 5; ++y) {
        std::uint8_t sum = 0;
        for (std::uint32_t x = 0; x < 7; ++x) {
            // The cast keeps the sum at eight bits, the arithmetic in which PNG filters are
            // undone.
            sum = static_cast<std::uint8_t>(sum + x + y);
            ASSERT_EQ(got.pixel(x, y), sum) << x << "," << y;
        }
    }
}

// ---- GIF ----------------------------------------------------------------------------------

TEST(Gif, FixtureCases) {
    const struct {
        const char* file;
        std::int32_t result;
        std::uint32_t width, height;
        // An empty list means that the bitmap must keep its filling. This covers the refused files
        // and also the frame of size zero, which succeeds without storing a row.
        std::vector<std::uint32_t> pixels;  // 1-bit colour, row by row (1 black)
    } cases[] = {
        {"gif-double-clear-code.gif", 0, 4, 2, {0, 1, 0, 0, 1, 1, 1, 1}},
        {"gif-kwkwk-code.gif", 0, 4, 1, {0, 0, 0, 0}},
        {"gif-frame-at-screen-edge.gif", 0, 3, 2, {0, 0, 0, 0, 0, 0}},
        {"gif-frame-beyond-screen.gif", 60, 4, 2, {}},
        {"gif-no-colour-table.gif", 60, 4, 2, {}},
        {"gif-code-size-1.gif", 60, 4, 2, {}},
        {"gif-code-size-9.gif", 60, 4, 2, {}},
        {"gif-zero-size-frame.gif", 0, 4, 2, {}},
    };
    for (const auto& c : cases) {
        Decode d;
        d.format = kImageGif;
        d.colourFormat = kFormatMono;
        d.width = c.width;
        d.height = c.height;
        d.fill = filledWith(0x5A);
        Decoded got;
        run(d, fixture(c.file), got);
        EXPECT_EQ(got.result, c.result) << c.file;
        EXPECT_EQ(got.liveBlocks, 0u) << c.file;
        if (c.pixels.empty()) {
            for (std::uint8_t b : got.vm.bytes(got.vm.words(got.colour)[kWordPixelArray]))
                ASSERT_EQ(b, 0x5A) << c.file << ": no rows";
            continue;
        }
        // The list runs row by row, so entry 5 of a bitmap 4 wide is pixel (1,1).
        for (std::uint32_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(got.pixel(i % c.width, i / c.width), c.pixels[i]) << c.file << " pixel " << i;
    }
}

TEST(Gif, InterlacedFrameIntoAHalfHeightBitmap) {
    // The 17 rows of an interlaced GIF come as rows 0, 8, 16, then 4, 12, then 2, 6, 10, 14, then
    // the odd ones. A bitmap 8 high needs rows from all four passes, so decoding cannot stop at
    // the first row that falls outside it.
    const Bytes file = tools::makeGif(20, 17, 4, true, 3);
    tools::GifReference ref;
    ASSERT_TRUE(tools::readGifReference(file, ref));
    const Bytes rgba = tools::gifFrameRgba(ref.frames.at(0));
    Decode d;
    d.format = kImageGif;
    d.width = 20;
    d.height = 8;
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 20; ++x) {
            const std::uint8_t* p = rgba.data() + (y * 20 + x) * 4;
            ASSERT_EQ(got.pixel(x, y), rgbToRgb565((p[0] << 16) | (p[1] << 8) | p[2])) << x << "," << y;
        }
}

TEST(Gif, DecoderStatuses) {
    const struct {
        const char* file;
        DecodeStatus status;
    } cases[] = {
        {"gif-frame-beyond-screen.gif", kGifOutsideScreen},
        {"gif-no-colour-table.gif", kGifNoColourTable},
    };
    for (const auto& c : cases) {
        const Bytes file = fixture(c.file);
        MemorySource source(file);
        // Moves the source past the six signature bytes, where readHeader expects to start.
        ASSERT_TRUE(imgIsGif(source));
        GifDecoder decoder(nullptr, &source, 0, 0, false, 1);
        ASSERT_EQ(decoder.readHeader(), kDecodeOk);
        // Both files have a good header, so the fault must be found when the frame itself is read
        // and not earlier.
        EXPECT_EQ(decoder.nextFrame(), c.status) << c.file;
    }
}

TEST(Gif, FrameIndexesPastTheLast) {
    for (const tools::CorpusFile& f : tools::gifCorpus(7)) {
        if (f.name != "gif-frames-loop0.gif")
            continue;
        // Index 3 is the last frame. The next two indexes give a different status from those
        // further out or below zero, so a caller can tell the end of the animation from an index
        // that makes no sense.
        const struct {
            std::int32_t index;
            DecodeStatus status;
        } cases[] = {{3, kDecodeOk}, {4, kDecodeNoMoreFrames}, {5, kDecodeNoMoreFrames}, {6, kDecodeNoSuchFrame},
                     {-1, kDecodeNoSuchFrame}};
        for (const auto& c : cases) {
            MemorySource source(f.bytes);
            ASSERT_TRUE(imgIsGif(source));
            GifDecoder decoder(nullptr, &source, 0, 0, false, 1);
            ASSERT_EQ(decoder.readHeader(), kDecodeOk);
            DecodeStatus s = decoder.selectFrame(c.index);
            // An error from selectFrame is kept as the answer; nextFrame may be asked only after
            // the selection has succeeded.
            if (s == kDecodeOk)
                s = decoder.nextFrame();
            EXPECT_EQ(s, c.status) << "frame " << c.index;
        }
    }
}

TEST(Gif, InformationEndsWithTheErrorOfAFrameThatCannotBePassed) {
    TestAllocator heap;
    std::uint32_t info[10] = {};
    const Bytes file = fixture("gif-frame-skip-fails.gif");
    MemorySource source(file);
    EXPECT_EQ(imgGifInfo(source, heap, info), 60);
    // The count stays 0 because the failure comes before a frame was passed completely. The same
    // array is then reused for a good file, which has to set it anew: a frame of size zero counts
    // like the others and gives 2.
    EXPECT_EQ(info[3], 0u);
    const Bytes zero = fixture("gif-zero-size-frame.gif");
    MemorySource second(zero);
    ASSERT_EQ(imgGifInfo(second, heap, info), 0);
    EXPECT_EQ(info[3], 2u);
}

// ---- the decode target ----------------------------------------------------------------------

// A w x h grey PNG of one value, or of v(x, y).
Bytes greyPng(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& v) {
    // Builds an 8-bit grey image with unfiltered rows, so that v(x, y) is exactly the sample the
    // decode target receives.
    Bytes rows;
    for (std::uint32_t y = 0; y < h; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x)
            rows.push_back(v(x, y));
    }
    return buildPng(w, h, 8, 0, 0, rows);
}

TEST(DecodeTarget, ScaleTwoOnAFiveByFiveFrame) {
    const Bytes file = greyPng(5, 5, [](std::uint32_t, std::uint32_t) { return std::uint8_t(200); });
    Decode d;
    d.colourFormat = kFormatAlpha8;
    d.width = d.height = 3;
    d.scale = 2;
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    // Whole squares sum four quotients of 200 / 4 (50 each); the last
    // column and row hold two samples, rescaled by 4/2, the corner one,
    // rescaled by 4/1: every staged pixel comes back to 200.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(got.pixel(x, y), 200u) << x << "," << y;
}

TEST(DecodeTarget, ScaleSixteenAndAboveGivesTheMean) {
    // At scale 16 a square holds 256 samples. Dividing a value of 137 by 256 before adding gives
    // 0, so the quotient method that works for small scales would turn the image black here. At
    // scale 40 the 50 x 35 image becomes 2 x 1 from partial squares alone.
    for (std::int32_t s : {16, 17, 40}) {
        const Bytes file = greyPng(50, 35, [](std::uint32_t, std::uint32_t) { return std::uint8_t(137); });
        Decode d;
        d.colourFormat = kFormatAlpha8;
        d.scale = s;
        d.width = (50 + s - 1) / s;
        d.height = (35 + s - 1) / s;
        Decoded got;
        run(d, file, got);
        ASSERT_EQ(got.result, 0) << s;
        for (std::uint32_t y = 0; y < d.height; ++y)
            for (std::uint32_t x = 0; x < d.width; ++x)
                ASSERT_EQ(got.pixel(x, y), 137u) << "scale " << s << " at " << x << "," << y;
    }
}

TEST(DecodeTarget, ScaleBelowOneIsRefused) {
    const Bytes file = greyPng(4, 4, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x); });
    for (std::int32_t s : {0, -3}) {
        Decode d;
        // The bitmap's size is set by hand, as dividing by a scale of 0 is not possible. The
        // refusal has to come before the decoder does such a division itself.
        d.width = d.height = 4;
        d.scale = s;
        Decoded got;
        run(d, file, got);
        EXPECT_EQ(got.result, 60) << s;
    }
}

TEST(DecodeTarget, UniformGreyDitheredToOneBitUsesThreshold128) {
    for (std::uint8_t grey : {100, 200}) {
        const Bytes file = greyPng(8, 4, [&](std::uint32_t, std::uint32_t) { return grey; });
        Decode d;
        d.colourFormat = kFormatMono;
        d.width = 8;
        d.height = 4;
        // Turns on dithering, which `Decode` leaves off so that other tests can compare single
        // pixels with a reference.
        d.reduce = false;
        Decoded got;
        run(d, file, got);
        ASSERT_EQ(got.result, 0);
        // The first pixel stands alone against the threshold; the density
        // of black follows the grey.
        EXPECT_EQ(got.pixel(0, 0), grey > 128 ? 0u : 1u);
        int black = 0;
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                black += static_cast<int>(got.pixel(x, y));
        // A black pixel reads 1, so the sum counts them. Of 32 pixels about 19.5 should be black
        // for grey 100 and about 6.9 for grey 200; the margin of 6 allows for the small area.
        EXPECT_NEAR(black, 32.0 * (255 - grey) / 255, 6) << int(grey);
    }
}

TEST(DecodeTarget, DitheredPartEqualsThatPartOfTheWholeImage) {
    const Bytes file = greyPng(21, 13, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 37 + y * 11) % 256); });
    for (std::uint32_t format : {kFormatMono, kFormatGrey}) {
        Decode whole;
        whole.colourFormat = format;
        whole.width = 21;
        whole.height = 13;
        whole.reduce = false;
        Decoded all;
        run(whole, file, all);
        ASSERT_EQ(all.result, 0);
        // The second decode differs in the bitmap's size alone. Pixels present in both must be
        // equal, so the dither may not depend on how much of the image the bitmap takes in.
        Decode part = whole;
        part.width = 9;
        part.height = 7;
        Decoded some;
        run(part, file, some);
        ASSERT_EQ(some.result, 0);
        for (std::uint32_t y = 0; y < 7; ++y)
            for (std::uint32_t x = 0; x < 9; ++x)
                ASSERT_EQ(some.pixel(x, y), all.pixel(x, y)) << format << " at " << x << "," << y;
    }
}

TEST(DecodeTarget, ReducedWriteKeepsEveryPixelOutsideTheImage) {
    const Bytes file = greyPng(5, 3, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(x * 60 + y); });
    for (std::uint32_t format : {kFormatMono, kFormatGrey})
        for (bool reduce : {true, false}) {
            Decode d;
            d.colourFormat = format;
            d.width = 20;
            // The sizes are chosen so that image and surroundings share bytes: the image ends
            // after row 2, while a byte of a column holds 8 rows at one bit and 4 at two bits.
            d.height = 37;
            d.reduce = reduce;
            d.fill = filledWith(0xA5);
            Decoded got;
            run(d, file, got);
            ASSERT_EQ(got.result, 0);
            JavaPixelBuffer pb(got.vm, got.colour);
            for (std::uint32_t y = 0; y < 37; ++y)
                for (std::uint32_t x = 0; x < 20; ++x) {
                    if (x < 5 && y < 3)
                        continue;
                    const std::uint32_t bpp = bitsPerPixelOfFormat(format);
                    // Works out what the filling reads as at row y. At two bits 0xA5 holds 1, 1,
                    // 2, 2 from the low end, so row 3, which shares a byte with the image's rows,
                    // must still read 2.
                    const std::uint32_t filled = (0xA5u >> ((y * bpp) % 8)) & ((1u << bpp) - 1);
                    ASSERT_EQ(test::pixelAt(pb, x, y), filled) << format << " at " << x << "," << y;
                }
        }
}

TEST(DecodeTarget, Rgb565FrameIsAdoptedByANativeBufferWithoutACopy) {
    const Bytes file = tools::makePng(300, 40, 2, 8, false, 3);
    tools::RgbaImage ref;
    ASSERT_TRUE(tools::readPngReference(file, ref));
    TestAllocator heap;
    {
        NativePixelBuffer buffer(heap);
        buffer.init(kFormatRgb565);
        DecodeTarget target(heap);
        target.bind(&buffer, true, 1);
        MemorySource source(file);
        ASSERT_EQ(imgDecodePngFrom(source, heap, target, nullptr, {0, 0, 300, 40}, 1, -1, 5), 0);
        // More than one block means that the pixels below are also read across a block boundary.
        EXPECT_GT(buffer.blockCount(), 1u);
        EXPECT_EQ(buffer.width(), 300u);
        EXPECT_EQ(buffer.height(), 40u);
        // The staging blocks now belong to the buffer.
        EXPECT_EQ(heap.liveBlocks(), buffer.blockCount() + 1);
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 300; ++x) {
                const std::uint8_t* p = ref.rgba.data() + (y * 300 + x) * 4;
                ASSERT_EQ(test::pixelAt(buffer, x, y), rgbToRgb565((p[0] << 16) | (p[1] << 8) | p[2])) << x << "," << y;
            }
    }
    // After the scope has ended, the buffer must have freed the blocks it took over, and the
    // target must not have freed them a second time.
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(DecodeTarget, NativeBuffersOfEveryFormatGetTheirPixels) {
    const Bytes file = tools::makePng(23, 19, 6, 8, true, 11);
    tools::RgbaImage ref;
    ASSERT_TRUE(tools::readPngReference(file, ref));
    for (std::uint32_t format : {kFormatMono, kFormatGrey, kFormatAlpha8, kFormatRgb565})
        for (std::int32_t s : {1, 2}) {
            TestAllocator heap;
            NativePixelBuffer buffer(heap);
            buffer.init(format);
            DecodeTarget target(heap);
            target.bind(&buffer, true, s);
            MemorySource source(file);
            // The rectangle of 100 x 100 is larger than the image, and the native buffer ends up
            // in the image's size: 23 wide at scale 1 and 12 at scale 2.
            ASSERT_EQ(imgDecodePngFrom(source, heap, target, nullptr, {0, 0, 100, 100}, s, -1, 5), 0) << format;
            const Samples want = test::scaleSamples(colourSamples(ref.rgba, 23, 19, format), s);
            ASSERT_EQ(buffer.width(), want.width);
            for (std::uint32_t y = 0; y < want.height; ++y)
                for (std::uint32_t x = 0; x < want.width; ++x)
                    ASSERT_EQ(test::pixelAt(buffer, x, y), test::storedPixel(format, want.at(x, y), want.channels, false))
                        << format << " scale " << s << " at " << x << "," << y;
        }
}

TEST(DecodeTarget, ZeroSizeFrameIntoANativeBufferSucceedsWithNoBlocks) {
    const Bytes file = fixture("gif-zero-size-frame.gif");
    TestAllocator heap;
    NativePixelBuffer buffer(heap);
    buffer.init(kFormatMono);
    DecodeTarget target(heap);
    // Dithering is on for this target, so the path that prepares it has to cope with a frame that
    // has no columns as well.
    target.bind(&buffer, false, 1);
    MemorySource source(file);
    EXPECT_EQ(imgDecodeGifFrom(source, heap, target, nullptr, {0, 0, 10, 10}, 1, -1, 0), 0);
    EXPECT_EQ(buffer.blockCount(), 0u);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(DecodeTarget, TallImageScaledKeepsItsRowsInsideTheStaging) {
    // 70000 rows at scale 2: the staging lines stay in 64-bit arithmetic.
    const Bytes file = greyPng(1, 70000, [](std::uint32_t, std::uint32_t y) { return std::uint8_t(y & 1 ? 100 : 50); });
    Decode d;
    d.colourFormat = kFormatAlpha8;
    d.width = 1;
    // Half of 70000 rows, so the bitmap takes in the whole scaled image and its last row comes
    // from the last pair of source rows.
    d.height = 35000;
    d.scale = 2;
    Decoded got;
    run(d, file, got);
    ASSERT_EQ(got.result, 0);
    // Each scaled row is made from one row of 50 and one of 100, so the first and the last must
    // agree. If the staging position wrapped on the way down, the last row would be read from the
    // wrong place.
    EXPECT_EQ(got.pixel(0, 34999), got.pixel(0, 0));
}

// ---- memory --------------------------------------------------------------------------------

TEST(ImageMemory, EveryAllocationFailingInTurnGives52AndLeavesNothing) {
    // The files take different paths to memory: interlaced and plain PNG, a GIF with several
    // frames, an interlaced GIF with a full colour table, and WBMP.
    const std::vector<std::pair<std::string, std::pair<ImageFormat, Bytes>>> files = {
        {"interlaced palette", {kImagePng, tools::makePng(40, 33, 3, 4, true, 1)}},
        {"RGBA 16", {kImagePng, tools::makePng(33, 9, 6, 16, false, 2)}},
        {"GIF frames", {kImageGif, tools::gifCorpus(7).back().bytes}},
        {"GIF 256 colours", {kImageGif, tools::makeGif(70, 40, 8, true, 4)}},
        {"WBMP", {kImageWbmp, tools::wbmpCorpus(7).back().bytes}},
    };
    for (const auto& [what, file] : files)
        for (std::int32_t scale : {1, 2}) {
            bool succeeded = false;
            // Makes the nth allocation fail, for n from 1 upwards. The first run in which none
            // failed made fewer than n allocations, so each of them has had its turn and the loop
            // ends; the limit of 500 guards against a decode that never gets that far.
            for (std::uint64_t n = 1; n < 500 && !succeeded; ++n) {
                TestAllocator heap(n);
                Decode d;
                d.format = file.first;
                // The WBMP decoder takes no alpha target, so none is set up for it.
                d.alphaFormat = file.first == kImageWbmp ? 0 : kFormatAlpha8;
                d.width = d.height = 30;
                d.scale = scale;
                // Choosing frame 1 makes the decoder pass over frame 0 first, so allocations made
                // while skipping are covered too.
                d.frame = file.first == kImageGif && what == "GIF frames" ? 1 : 0;
                Decoded got;
                run(d, file.second, got, heap);
                EXPECT_EQ(got.liveBlocks, 0u) << what << " failing at " << n;
                if (!heap.failed()) {
                    EXPECT_EQ(got.result, 0) << what;
                    succeeded = true;
                } else {
                    EXPECT_EQ(got.result, 52) << what << " failing at " << n;
                }
            }
            // Reaching a run without a failure is part of the test: otherwise the loop would have
            // stopped at its limit with allocations still untried.
            EXPECT_TRUE(succeeded) << what;
        }
}

TEST(ImageMemory, DecodersYieldEvery32Rows) {
    TestAllocator heap;
    Decode d;
    d.width = 5;
    d.height = 320;
    Decoded got;
    // Uses the variant of run that takes the heap, since the yields are counted there.
    run(d, greyPng(5, 320, [](std::uint32_t, std::uint32_t) { return std::uint8_t(1); }), got, heap);
    ASSERT_EQ(got.result, 0);
    // 320 rows at one yield per 32 give 10. Fewer would mean longer stretches in which other
    // threads wait for the decode.
    EXPECT_EQ(heap.yields(), 10u);
}

} // namespace
} // namespace tarnel::jvm
