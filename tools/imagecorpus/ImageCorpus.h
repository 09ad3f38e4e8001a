// ImageCorpus: PNG, GIF, WBMP and JPEG files made at test time, and the
// reference libraries' readings of them.
//
// The PNG files are written through libpng and the GIF files through
// giflib from a seed, so a corpus is the same every time: every PNG colour
// type and bit depth, both interlace methods, each kind of tRNS, palettes
// with a short tRNS, image data split over several IDAT chunks, ancillary
// chunks before and after the image data; GIF87a and GIF89a, global and
// local colour tables, interlaced frames, transparency, several frames
// with delays and disposal methods, the looping extension with counts 0
// and 3, LZW code sizes 2 to 8; WBMP widths 1 to 130 with one-byte and
// two-byte integers.
//
// The readers give what the libraries decode: 8-bit RGBA pixels (16-bit
// samples keep their high byte) and, for GIF, each frame's indexes, colour
// table and control values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::tools {

using Bytes = std::vector<std::uint8_t>;

struct CorpusFile {
    std::string name;
    Bytes bytes;
};

std::vector<CorpusFile> pngCorpus(std::uint32_t seed);
std::vector<CorpusFile> gifCorpus(std::uint32_t seed);
std::vector<CorpusFile> wbmpCorpus(std::uint32_t seed);
// JPEG files through libjpeg: baseline and progressive, each component in a
// scan of its own, restart intervals, 4:4:4, 4:2:2, 4:2:0 and 4:1:1
// sampling, greyscale, sizes that are no multiple of the MCU, and
// arithmetic-coded files.
std::vector<CorpusFile> jpegCorpus(std::uint32_t seed);

// A PNG of the given form with random pixels (for benchmarks and fixtures).
Bytes makePng(std::uint32_t width, std::uint32_t height, int colourType, int depth, bool interlace,
              std::uint32_t seed);
// A JPEG through libjpeg: 4:4:4 or the first component's sampling given.
Bytes makeJpeg(std::uint32_t width, std::uint32_t height, bool progressive, int hSample, int vSample,
               std::uint32_t seed);
// A one-frame GIF with a global table of 2^bits entries.
Bytes makeGif(std::uint32_t width, std::uint32_t height, int bits, bool interlace, std::uint32_t seed);

// libpng's reading: RGBA, 4 bytes per pixel; false when it refuses the file.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
};
bool readPngReference(const Bytes& file, RgbaImage& out);
// libjpeg's reading with its fast integer transform and without fancy
// upsampling, as RGBA (alpha 255); `grey` takes the luminance alone (R = G
// = B = Y).
bool readJpegReference(const Bytes& file, RgbaImage& out, bool grey = false);

// giflib's reading of every frame.
struct GifReferenceFrame {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    Bytes indexes;             // width x height, rows in display order
    std::vector<std::uint32_t> colours;  // 0xRRGGBB of the frame's table
    bool transparent = false;
    std::uint32_t transparentIndex = 0;
    std::uint32_t delay = 0;
    std::uint32_t disposal = 0;
};
struct GifReference {
    std::uint32_t screenWidth = 0, screenHeight = 0;
    std::uint32_t background = 0xFFFFFF;  // 0xRRGGBB of the global background entry
    std::int32_t loopCount = 1;           // as the decoder reports it: none 1, forever 0, n stored: n + 1
    std::vector<GifReferenceFrame> frames;
};
bool readGifReference(const Bytes& file, GifReference& out);
// A frame as RGBA: its table's colours, alpha 0 at the transparent index.
Bytes gifFrameRgba(const GifReferenceFrame& frame);

} // namespace tarnel::tools
