/*
 * Decodes a PNG image row by row into a colour target and an optional alpha target, and reports
 * its header facts. `readHeader` walks the chunks up to the first IDAT, collecting size, palette
 * and transparency, and notes where the image data starts. `decode` seeks back there, inflates the
 * IDAT chunks as one stream, undoes each row's filter, converts the samples and writes the rows
 * inside the wanted rectangle. Compressed bytes are pulled: inflate calls `streamInput`, which
 * refills from `idatRead`, which steps over chunk borders. The header must be read before
 * decoding, and a colour key meant for a palette image must be set before the header is read.
 */
#include "jvm/raster/PngDecoder.h"

#include "jvm/crypto/Inflate.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/DecodeTarget.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarnel::jvm {

namespace {

std::uint32_t pngRowCounter = 0;

// Packs a chunk name big-endian, as `readU32` delivers it from the stream, so that types compare
// as plain integers: "IHDR" becomes 0x49484452. The casts to uint8_t keep a signed char from
// spreading its sign into the upper bytes.
constexpr std::uint32_t chunkType(const char (&name)[5]) {
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
           (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}
constexpr std::uint32_t kIhdr = chunkType("IHDR");
constexpr std::uint32_t kPlte = chunkType("PLTE");
constexpr std::uint32_t kTrns = chunkType("tRNS");
constexpr std::uint32_t kBkgd = chunkType("bKGD");
constexpr std::uint32_t kIdat = chunkType("IDAT");
constexpr std::uint32_t kIend = chunkType("IEND");
// PNG limits lengths and dimensions to 31 bits. The same limit keeps row sizes within the signed
// 32-bit counts that `inflateRead` and `idatRead` take.
constexpr std::uint32_t kLargestLength = 0x7FFFFFFF;

// One pass of an interlaced image: its first column and row, and the distances to the next ones as
// powers of two.
struct Adam7Pass {
    std::uint32_t x0, y0, xShift, yShift;
};
// Entry {4, 0, 3, 3} covers columns 4, 12, 20... of rows 0, 8, 16...; the last entry covers every
// column of rows 1, 3, 5... Together the seven passes reach each pixel exactly once.
constexpr Adam7Pass kPasses[7] = {{0, 0, 3, 3}, {4, 0, 3, 3}, {0, 4, 2, 3}, {2, 0, 2, 2},
                                  {0, 2, 1, 2}, {1, 0, 1, 1}, {0, 1, 0, 1}};

// Samples per pixel; greyscale (0) and palette (3) images have one.
std::uint32_t channelsOf(std::uint32_t colourType) {
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// A sample of `depth` bits widened by repeating its bits; the top byte.
std::uint32_t widenSample(std::uint32_t v, std::uint32_t depth) {
    // The allowed depths all divide 16, so the loop stops with exactly 16 bits filled and the
    // first shift is by 0. A 4-bit 0xA grows to 0xAAAA and gives 0xAA; a 2-bit 1 grows to 0x5555
    // and gives 0x55.
    std::uint32_t out = 0, filled = 0;
    for (; filled < 16; filled += depth)
        out = (out << depth) | v;
    return (out >> (filled - 16)) >> 8 & 0xFF;
}

// Two later steps lean on this table. Depths below 8 occur only with one sample per pixel, which
// `convertRow` assumes when it unpacks, and the widest pixel is 4 x 16 bits = 8 bytes, which is
// the margin kept ahead of each row buffer.
bool depthAllowed(std::uint32_t type, std::uint32_t depth) {
    switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2: return depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

} // namespace

PngDecoder::PngDecoder(HeapAllocator* allocator, ByteSource* source, std::uint32_t, std::uint32_t alphaFormatWord,
                       bool rgb565Target, std::int32_t scale)
    : ImageDecoder(allocator, source), rgb565Target_(rgb565Target), alphaWanted_(alphaFormatWord != 0),
      scale_(scale) {}

PngDecoder::~PngDecoder() {
    freeRows();
    release(greyPalette_);
    release(rgb565Palette_);
    release(rgbPalette_);
    release(paletteAlpha_);
}

// Runs after each decode and again from the destructor, so every pointer is cleared to keep memory
// from being released twice. `currentRow_` and `previousRow_` point into `rowPair_` and own
// nothing.
void PngDecoder::freeRows() {
    inflateClose(stream_);
    stream_ = nullptr;
    release(rowPair_);
    release(outputRow_);
    release(alphaRow_);
    rowPair_ = outputRow_ = alphaRow_ = currentRow_ = previousRow_ = nullptr;
}

// The sample format of `outputRow_`. `readPalette` chooses which palette to build by the same two
// conditions, and `convertRow` picks the palette by this format, so the two must be changed
// together.
std::int32_t PngDecoder::colourFormat() const {
    if (!rgb565Target_)
        return kSampleGrey8;
    return scale_ == 1 ? kSampleRgb565 : kSampleRgb888;
}

std::uint32_t PngDecoder::readU32() {
    std::uint8_t b[4];
    readBytes(b, 4);
    return platform::ByteReader(b, sizeof b).u32beAt(0).value_or(0);
}

std::uint16_t PngDecoder::readU16() {
    std::uint8_t b[2];
    readBytes(b, 2);
    return platform::ByteReader(b, sizeof b).u16beAt(0).value_or(0);
}

// Leaves the source behind the whole chunk, at the next header, so a caller that ignores a chunk
// has nothing more to do. One that wants the data seeks back to `chunkDataPosition_` and must then
// read the data and the CRC to end at the same place.
PngDecoder::ChunkHeader PngDecoder::readChunkHeader() {
    ChunkHeader h;
    h.length = readU32();
    h.type = readU32();
    if (h.length > kLargestLength)
        fail(kPngBadStream);
    chunkDataPosition_ = source_->tell();
    chunkLength_ = h.length;
    skipBytes(std::uint64_t(h.length) + 4);  // the data and the CRC
    return h;
}

// Type 0 stands for a header that could not be read, which lets `idatRead` report failure by its
// return value.
PngDecoder::ChunkHeader PngDecoder::probeChunkHeader() {
    try {
        return readChunkHeader();
    } catch (const DecodeError&) {
        return {0, 0};
    }
}

DecodeStatus PngDecoder::readHeader() {
    return guarded([&] {
        const ChunkHeader ihdr = readChunkHeader();
        // IHDR must come first and has a fixed size of 13 bytes: width, height and the five
        // single-byte fields.
        if (ihdr.type != kIhdr || ihdr.length != 13)
            return kPngBadHeader;
        source_->seek(chunkDataPosition_);
        width_ = readU32();
        height_ = readU32();
        std::uint8_t fields[5];
        readBytes(fields, 5);
        readU32();  // CRC
        bitDepth_ = fields[0];
        colourType_ = fields[1];
        interlace_ = fields[4];
        if (width_ == 0 || height_ == 0 || width_ > kLargestLength || height_ > kLargestLength)
            return kPngBadHeader;
        if (!depthAllowed(colourType_, bitDepth_) || fields[2] != 0 || fields[3] != 0 || interlace_ > 1)
            return kPngBadHeader;
        // These types carry alpha in each pixel, so the kind is the alpha depth, 8 or 16. Kind 1
        // means that pixels are either clear or opaque, and 0 that there is no transparency.
        if (colourType_ == 4 || colourType_ == 6)
            transparencyKind_ = bitDepth_;
        // Unknown chunks are passed over, since their header read has already skipped them. The
        // walk ends at the first IDAT, so palette and transparency chunks count only when they
        // stand before it.
        for (;;) {
            const ChunkHeader h = readChunkHeader();
            if (h.type == kIdat) {
                idatPosition_ = chunkDataPosition_;
                idatLength_ = h.length;
                headerRead_ = true;
                return kDecodeOk;
            }
            if (h.type == kIend)
                return kPngNoImageData;
            if (h.type == kPlte)
                readPalette(h.length);
            else if (h.type == kTrns)
                readTransparency(h.length);
            else if (h.type == kBkgd)
                readBackground(h.length);
        }
    });
}

// Builds the one palette that the output format needs, with its colours already converted, so that
// `convertRow` only has to look them up. `paletteAlpha_` doubles as the mark that a palette was
// read: a second PLTE is refused, and tRNS and bKGD rely on it for palette images. The limit of
// 256 entries keeps the data within the 768-byte buffer.
void PngDecoder::readPalette(std::uint32_t length) {
    if (paletteAlpha_ || length % 3 != 0 || length == 0 || length / 3 > 256)
        fail(kPngBadPalette);
    source_->seek(chunkDataPosition_);
    paletteSize_ = length / 3;
    std::uint8_t entries[768];
    readBytes(entries, length);
    paletteAlpha_ = static_cast<std::uint8_t*>(allocate(256));
    std::memset(paletteAlpha_, 255, 256);
    if (!rgb565Target_)
        greyPalette_ = static_cast<std::uint8_t*>(allocate(256));
    else if (scale_ == 1)
        rgb565Palette_ = static_cast<std::uint16_t*>(allocate(256 * sizeof(std::uint16_t)));
    else
        rgbPalette_ = static_cast<std::uint8_t*>(allocate(768));
    for (std::uint32_t i = 0; i < paletteSize_; ++i) {
        const std::uint8_t* e = entries + 3 * i;
        const std::uint32_t rgb = (std::uint32_t(e[0]) << 16) | (std::uint32_t(e[1]) << 8) | e[2];
        // Every entry of the key colour becomes clear, duplicates included. A later tRNS chunk
        // resets the table to opaque first and so overrides the key.
        if (colourKey_ != -1 && rgb == std::uint32_t(colourKey_))
            paletteAlpha_[i] = 0;
        if (greyPalette_)
            greyPalette_[i] = static_cast<std::uint8_t>(rgbToGrey(rgb));
        else if (rgb565Palette_)
            rgb565Palette_[i] = static_cast<std::uint16_t>(packRgb565(e[0], e[1], e[2]));
        else
            std::memcpy(rgbPalette_ + 3 * i, e, 3);
    }
    readU32();
}

// Takes tRNS by colour type: a single clear sample value for grey and RGB, an alpha table for
// palettes. The key is stored in the byte layout of the samples that `convertRow` compares with
// it, which is why 16-bit images keep both bytes and the others only the low one.
void PngDecoder::readTransparency(std::uint32_t length) {
    switch (colourType_) {
    case 0: {
        if (length != 2)
            fail(kPngBadTransparency);
        source_->seek(chunkDataPosition_);
        const std::uint16_t v = readU16();
        keyPresent_ = true;
        transparencyKind_ = 1;
        if (bitDepth_ == 16) {
            keySize_ = 2;
            key_[0] = static_cast<std::uint8_t>(v >> 8);
            key_[1] = static_cast<std::uint8_t>(v);
        } else {
            keySize_ = 1;
            key_[0] = static_cast<std::uint8_t>(v);
        }
        break;
    }
    case 2: {
        if (length != 6)
            fail(kPngBadTransparency);
        source_->seek(chunkDataPosition_);
        std::uint8_t raw[6];
        readBytes(raw, 6);
        keyPresent_ = true;
        transparencyKind_ = 1;
        if (bitDepth_ == 16) {
            keySize_ = 6;
            std::memcpy(key_, raw, 6);
        } else {
            keySize_ = 3;
            key_[0] = raw[1];
            key_[1] = raw[3];
            key_[2] = raw[5];
        }
        break;
    }
    case 3:
        // The chunk may be shorter than the palette; entries it does not name stay opaque. It must
        // follow PLTE, because `paletteSize_` bounds it.
        if (!paletteAlpha_ || length == 0 || length > paletteSize_)
            fail(kPngBadTransparency);
        source_->seek(chunkDataPosition_);
        transparencyKind_ = 1;
        std::memset(paletteAlpha_, 255, 256);
        readBytes(paletteAlpha_, length);
        // One partly transparent entry is enough to raise the kind from 1 to 8.
        for (std::uint32_t i = 0; i < length; ++i)
            if (paletteAlpha_[i] != 0 && paletteAlpha_[i] != 255)
                transparencyKind_ = 8;
        break;
    default:
        return;  // an alpha channel already says it
    }
    readU32();
}

void PngDecoder::readBackground(std::uint32_t length) {
    // A background is one palette index, three 16-bit samples, or one 16-bit grey sample, whatever
    // the image's own depth.
    const std::uint32_t wanted = colourType_ == 3 ? 1 : (colourType_ == 2 || colourType_ == 6) ? 6 : 2;
    if (length != wanted)
        fail(kPngBadBackground);
    source_->seek(chunkDataPosition_);
    if (colourType_ == 3) {
        const std::uint8_t index = readByte();
        if (!paletteAlpha_ || index >= paletteSize_)
            fail(kPngBadBackground);
    } else {
        std::uint8_t value[6];
        readBytes(value, wanted);
    }
    readU32();
}

// A PNG holds one frame, number 0. Selecting it clears `decodedCount_`, which allows `decode` to
// run again.
DecodeStatus PngDecoder::selectFrame(std::int32_t index) {
    if (index != 0)
        return kDecodeNoSuchFrame;
    decodedCount_ = 0;
    return kDecodeOk;
}

// Turns the caller's RGB key into a sample key when the file brought none of its own. Palette
// images are left out because `readPalette` has already applied the key. A grey image can match
// only a key whose three parts are equal; otherwise nothing becomes clear.
void PngDecoder::applyColourKey() {
    if (colourKey_ == -1 || keyPresent_)
        return;
    const std::uint8_t r = static_cast<std::uint8_t>(colourKey_ >> 16), g = static_cast<std::uint8_t>(colourKey_ >> 8),
                       b = static_cast<std::uint8_t>(colourKey_);
    if (colourType_ == 0 && r == g && g == b) {
        keyPresent_ = true;
        transparencyKind_ = 1;
        if (bitDepth_ == 16) {
            keySize_ = 2;
            key_[0] = key_[1] = b;
        } else {
            keySize_ = 1;
            // The key's top bits are its value at the image's depth: at depth 2, grey 0x55 shifted
            // right by 6 gives sample 1.
            key_[0] = static_cast<std::uint8_t>(b >> (8 - bitDepth_));
        }
    } else if (colourType_ == 2) {
        keyPresent_ = true;
        transparencyKind_ = 1;
        if (bitDepth_ == 16) {
            keySize_ = 6;
            const std::uint8_t k[6] = {r, r, g, g, b, b};
            std::memcpy(key_, k, 6);
        } else {
            keySize_ = 3;
            key_[0] = r;
            key_[1] = g;
            key_[2] = b;
        }
    }
}

// Decodes once per `selectFrame`; the count rises after a failure too, so a repeated call answers
// `kDecodeNoMoreFrames`. The row buffers and the inflate stream are freed on either outcome.
DecodeStatus PngDecoder::decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget* alpha) {
    if (decodedCount_ != 0)
        return kDecodeNoMoreFrames;
    const DecodeStatus s = guarded([&] {
        rect_ = rect;
        colourTarget_ = &colour;
        alphaTarget_ = alpha;
        source_->seek(idatPosition_);
        if (colourType_ == 3 && !paletteAlpha_)
            return kPngNoPalette;
        applyColourKey();
        std::uint32_t type = decodeImageData();
        // The remaining chunks are walked up to IEND, so a file that breaks off after its pixels
        // does not count as decoded.
        while (type != kIend)
            type = readChunkHeader().type;
        return kDecodeOk;
    });
    freeRows();
    ++decodedCount_;
    return s;
}

namespace {
// Bytes of a row of w pixels, with its filter byte (none for no pixels).
std::uint64_t rowBytesOf(std::uint64_t w, std::uint32_t bitsPerPixel) {
    // Pixels of less than a byte are packed and the row is rounded up: 10 pixels of 1 bit take 2
    // bytes, plus 1 for the filter. An empty row has no filter byte either, which lets
    // `decodePass` skip empty passes.
    const std::uint64_t bytes = bitsPerPixel > 7 ? w * ((bitsPerPixel + 7) / 8) : (w * bitsPerPixel + 7) / 8;
    return bytes ? bytes + 1 : 0;
}
} // namespace

std::uint32_t PngDecoder::decodeImageData() {
    bitsPerPixel_ = bitDepth_ * channelsOf(colourType_);
    filterDistance_ = (bitsPerPixel_ + 7) / 8;
    const std::uint64_t full = rowBytesOf(width_, bitsPerPixel_);
    // Both rows share one block, each with 8 zeroed bytes ahead of it. For 10 RGB pixels of 8 bits
    // a row is 31 bytes, the block 78, and the rows start at 8 and 47. `unfilter` reads up to 8
    // bytes left of the first pixel and must find zeros there.
    const auto pair = platform::checkedSize(std::uint64_t(2), full + 8);
    const auto output = platform::checkedSize(std::uint64_t(width_), sampleBytes(colourFormat()));
    if (!pair || !output || full > kLargestLength)
        fail(kDecodeOutOfMemory);
    rowPair_ = static_cast<std::uint8_t*>(allocate(*pair));
    std::memset(rowPair_, 0, *pair);
    currentRow_ = rowPair_ + 8;
    previousRow_ = rowPair_ + full + 16;
    outputRow_ = static_cast<std::uint8_t*>(allocate(*output));
    if (alphaWanted_ && alphaTarget_)
        alphaRow_ = static_cast<std::uint8_t*>(allocate(width_));
    chunkType_ = kIdat;
    idatLeft_ = idatLength_;
    inputLeft_ = 0;
    inputPosition_ = inputBuffer_;
    pendingStatus_ = kDecodeOk;
    // `streamInput` casts its context back to `PngDecoder`, so it is given `this`; the two memory
    // callbacks are given the base class pointer.
    ImageDecoder* self = this;
    stream_ = inflateOpen(streamAllocate, self, streamRelease, self, streamInput, this, kInflateZlib);
    if (!stream_)
        fail(pendingStatus_ != kDecodeOk ? pendingStatus_ : allocationFailed_ ? kDecodeOutOfMemory : kPngBadStream);
    if (interlace_) {
        for (std::int32_t p = 0; p < 7; ++p) {
            const Adam7Pass& a = kPasses[p];
            // The width less the first column, divided by the column step and rounded up. Adding
            // the step before subtracting keeps narrow images from going below zero: width 3 in
            // the second pass gives (3 + 8 - 4 - 1) >> 3 = 0 columns, width 5 gives 1.
            const std::uint32_t columns =
                static_cast<std::uint32_t>((std::uint64_t(width_) + (1u << a.xShift) - a.x0 - 1) >> a.xShift);
            const std::uint32_t rows =
                static_cast<std::uint32_t>((std::uint64_t(height_) + (1u << a.yShift) - a.y0 - 1) >> a.yShift);
            decodePass(columns, rows, p);
        }
    } else {
        decodePass(width_, height_, -1);
    }
    // The rows may be finished before the image data is, for instance when the rectangle ends
    // early. Skipping the rest brings the source past the last IDAT and sets `chunkType_` to the
    // chunk that follows, from which `decode` goes on.
    if (idatRead(nullptr, std::int32_t(kLargestLength)) < 0)
        fail(pendingStatus_ != kDecodeOk ? pendingStatus_ : kPngBadStream);
    inflateClose(stream_);
    stream_ = nullptr;
    colourTarget_->endFrame();
    if (alphaTarget_)
        alphaTarget_->endFrame();
    return chunkType_;
}

// Decodes one interlace pass, or the whole image when `pass` is -1. Each pass is filtered as an
// image of its own, so the row above its first row has to be all zeros.
void PngDecoder::decodePass(std::uint32_t columns, std::uint32_t rows, std::int32_t pass) {
    const std::uint32_t c = static_cast<std::uint32_t>(rowBytesOf(columns, bitsPerPixel_));
    if (c == 0 || rows == 0)
        return;
    std::memset(previousRow_, 0, c);
    const Adam7Pass whole{0, 0, 0, 0};
    const Adam7Pass& a = pass < 0 ? whole : kPasses[pass];
    const bool lastPass = pass < 0 || pass == 6;
    std::int64_t y = a.y0;
    const std::int64_t yStep = std::int64_t(1) << a.yShift;
    for (std::uint32_t r = 0; r < rows; ++r) {
        inflateRow(currentRow_, c);
        // Rows above the rectangle are unfiltered too, since later rows are predicted from them.
        // Rows below it are still inflated in passes 0 to 5, because the next pass follows in the
        // same stream; in the last pass nothing follows and the loop can stop.
        if (y < rect_.bottom()) {
            unfilter(c);
            if (y >= rect_.y) {
                convertRow(columns);
                colourTarget_->writeRow(y, a.x0, a.xShift, outputRow_, 0, columns);
                if (alphaRow_)
                    alphaTarget_->writeRow(y, a.x0, a.xShift, alphaRow_, 0, columns);
            }
            y += yStep;
            std::swap(currentRow_, previousRow_);
        } else if (lastPass) {
            return;
        }
    }
}

// Fills a whole row or fails. A negative count may come from reading, allocating or the data
// itself, and the more specific cause is reported first. A short count means that the stream ended
// early.
void PngDecoder::inflateRow(std::uint8_t* row, std::uint32_t n) {
    const std::int32_t got = inflateRead(stream_, row, static_cast<std::int32_t>(n));
    if (got == std::int32_t(n))
        return;
    if (got < 0)
        fail(pendingStatus_ != kDecodeOk ? pendingStatus_ : allocationFailed_ ? kDecodeOutOfMemory : kPngBadStream);
    fail(kDecodeTruncated);
}

// Restores the row in place from its left neighbour and the row above, modulo 256. It must run
// from left to right, as each byte uses restored bytes before it.
void PngDecoder::unfilter(std::uint32_t c) {
    const std::uint8_t filter = currentRow_[0];
    // The filter byte lies just left of the first pixel, where the loops below read the missing
    // left neighbour as 0. The row serves as the previous row next, so the zero is needed there as
    // well.
    currentRow_[0] = 0;
    std::uint8_t* d = currentRow_ + 1;
    const std::uint8_t* up = previousRow_ + 1;
    const std::int64_t n = c - 1, fd = filterDistance_;
    switch (filter) {
    case 0:
        break;
    case 1:
        for (std::int64_t i = 0; i < n; ++i)
            d[i] = static_cast<std::uint8_t>(d[i] + d[i - fd]);
        break;
    case 2:
        for (std::int64_t i = 0; i < n; ++i)
            d[i] = static_cast<std::uint8_t>(d[i] + up[i]);
        break;
    case 3:
        for (std::int64_t i = 0; i < n; ++i)
            d[i] = static_cast<std::uint8_t>(d[i] + ((d[i - fd] + up[i]) >> 1));
        break;
    case 4:
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int32_t left = d[i - fd], above = up[i], corner = up[i - fd];
            const std::int32_t p = left + above - corner;
            const std::int32_t pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - corner);
            // Ties go to left, then above, then corner; another order would decode different
            // pixels. With left 10, above 20 and corner 15, p is 15, the distances are 5, 5 and 0,
            // and the corner is chosen.
            const std::int32_t predictor = pa <= pb && pa <= pc ? left : pb <= pc ? above : corner;
            d[i] = static_cast<std::uint8_t>(d[i] + predictor);
        }
        break;
    default:
        fail(kPngBadFilter);
    }
}

// Turns one unfiltered row into output samples and, when wanted, alpha bytes. Samples below 8 bits
// are first spread to one byte each in `outputRow_`, which then serves as both source and
// destination. Alpha must be taken before the colour step overwrites those samples.
void PngDecoder::convertRow(std::uint32_t n) {
    countRow(pngRowCounter);
    const std::uint8_t* src = currentRow_ + 1;
    const std::uint32_t depth = bitDepth_;
    const bool packed = depth < 8;
    if (packed) {
        const std::uint32_t mask = (1u << depth) - 1;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t bit = i * depth;
            // The leftmost pixel sits in the highest bits. At depth 2, pixel 5 starts at bit 10,
            // which is byte 1 shifted right by 8 - 2 - 2 = 4.
            outputRow_[i] = static_cast<std::uint8_t>((src[bit / 8] >> (8 - depth - bit % 8)) & mask);
        }
    }
    const std::uint32_t pixelBytes = packed ? 1 : bitsPerPixel_ / 8;
    const std::uint8_t* samples = packed ? outputRow_ : src;
    const std::uint32_t k = depth == 16 ? 2 : 1;  // bytes per sample
    if (alphaRow_) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* p = samples + std::size_t(i) * pixelBytes;
            std::uint8_t a = 255;
            // The key is compared with the raw sample bytes, before any scaling, so 16-bit samples
            // must match in both bytes.
            if (keyPresent_)
                a = std::memcmp(p, key_, std::size_t(keySize_)) == 0 ? 0 : 255;
            else if (colourType_ == 3) {
                // A packed index can exceed a short palette, for example index 3 with three
                // entries. The colour loop checks again, because this one runs only when alpha is
                // wanted.
                if (p[0] >= paletteSize_)
                    fail(kPngBadIndex);
                a = paletteAlpha_[p[0]];
            } else if (colourType_ == 4)
                a = p[k];
            else if (colourType_ == 6)
                a = p[3 * k];
            alphaRow_[i] = a;
        }
    }
    const std::int32_t format = colourFormat();
    const std::uint32_t outBytes = sampleBytes(format);
    // Stretches a packed grey sample to 0-255: the factor is 255, 85 or 17 for depths 1, 2 and 4.
    // Palette indexes are not scaled.
    const std::uint32_t greyScale = packed ? 255 / ((1u << depth) - 1) : 1;
    // Backwards, so that widening in place never overwrites an unread sample.
    for (std::uint32_t j = n; j-- > 0;) {
        const std::uint8_t* p = samples + std::size_t(j) * pixelBytes;
        std::uint8_t* out = outputRow_ + std::size_t(j) * outBytes;
        std::uint32_t r, g, b;
        if (colourType_ == 3) {
            const std::uint32_t index = p[0];
            if (index >= paletteSize_)
                fail(kPngBadIndex);
            if (format == kSampleGrey8)
                out[0] = greyPalette_[index];
            else if (format == kSampleRgb565) {
                out[0] = static_cast<std::uint8_t>(rgb565Palette_[index]);
                out[1] = static_cast<std::uint8_t>(rgb565Palette_[index] >> 8);
            } else
                std::memcpy(out, rgbPalette_ + 3 * index, 3);
            continue;
        }
        if (colourType_ == 2 || colourType_ == 6) {
            // Samples of 16 bits are big-endian, so the first byte of each is its high byte and
            // the low one is dropped.
            r = p[0];
            g = p[k];
            b = p[2 * k];
        } else {
            r = g = b = p[0] * greyScale;
        }
        if (format == kSampleGrey8) {
            out[0] = static_cast<std::uint8_t>(colourType_ == 2 || colourType_ == 6
                                                   ? rgbToGrey((r << 16) | (g << 8) | b)
                                                   : g);
        } else if (format == kSampleRgb565) {
            const std::uint32_t v = packRgb565(r, g, b);
            out[0] = static_cast<std::uint8_t>(v);
            out[1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
        }
    }
}

// Reads up to `n` bytes of image data as if all IDAT chunks were one, or skips them when `buffer`
// is null. A count below `n` means that another chunk type was reached; later calls then return 0.
// Errors return -1 with the status in `pendingStatus_`, and `inflateRow` and `decodeImageData`
// raise them once inflate has returned.
std::int32_t PngDecoder::idatRead(std::uint8_t* buffer, std::int32_t n) {
    if (chunkType_ != kIdat)
        return 0;
    try {
        std::int32_t done = 0;
        while (done < n) {
            // The chunk is used up, so its CRC comes next and then another header. An IDAT of
            // length 0 simply goes round again.
            if (idatLeft_ == 0) {
                std::uint8_t crc[4];
                readBytes(crc, 4);
                const ChunkHeader h = probeChunkHeader();
                if (h.type == 0) {
                    idatLeft_ = 0;
                    return -1;
                }
                if (h.type != kIdat) {
                    chunkType_ = h.type;
                    return done;
                }
                // Reading the header moved the source past this chunk, so it has to go back to the
                // data.
                source_->seek(chunkDataPosition_);
                idatLeft_ = h.length;
                continue;
            }
            const std::uint32_t k = std::min<std::uint32_t>(std::uint32_t(n - done), idatLeft_);
            if (buffer)
                readBytes(buffer + done, k);
            else
                skipBytes(k);
            idatLeft_ -= k;
            done += static_cast<std::int32_t>(k);
        }
        return done;
    } catch (const DecodeError& e) {
        pendingStatus_ = e.status;
        return -1;
    }
}

// Inflate's input callback. Bytes left in `inputBuffer_` carry over to the next call through
// `inputPosition_` and `inputLeft_`. Less than `n` is returned only at the end of the image data.
std::int32_t PngDecoder::streamInput(void* context, std::uint8_t* buffer, std::int32_t n) {
    auto* d = static_cast<PngDecoder*>(context);
    std::int32_t done = 0;
    while (done < n) {
        if (d->inputLeft_ == 0) {
            const std::int32_t got = d->idatRead(d->inputBuffer_, sizeof d->inputBuffer_);
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            d->inputPosition_ = d->inputBuffer_;
            d->inputLeft_ = static_cast<std::uint32_t>(got);
        }
        const std::uint32_t k = std::min<std::uint32_t>(std::uint32_t(n - done), d->inputLeft_);
        std::memcpy(buffer + done, d->inputPosition_, k);
        d->inputPosition_ += k;
        d->inputLeft_ -= k;
        done += static_cast<std::int32_t>(k);
    }
    return done;
}

// Gives the one RGB colour that stands for transparent pixels, or `colourKey_` when no single
// colour does. A 4-bit grey key of 5 widens to 0x55 and gives 0x555555.
std::int32_t PngDecoder::transparentColour() const {
    if (keyPresent_ && colourType_ == 0) {
        const std::uint32_t grey = bitDepth_ == 16 ? key_[1] : widenSample(key_[0], bitDepth_);
        return static_cast<std::int32_t>(grey * 0x010101);
    }
    if (keyPresent_ && colourType_ == 2) {
        const std::uint8_t* k = key_;
        const std::uint32_t r = bitDepth_ == 16 ? k[1] : k[0], g = bitDepth_ == 16 ? k[3] : k[1],
                            b = bitDepth_ == 16 ? k[5] : k[2];
        return static_cast<std::int32_t>((r << 16) | (g << 8) | b);
    }
    if (colourType_ != 3 || !paletteAlpha_)
        return colourKey_;
    // A palette qualifies only with exactly one clear entry and all others opaque. A second clear
    // entry or a partly transparent one falls back to `colourKey_`.
    std::int32_t clear = -1;
    for (std::uint32_t i = 0; i < paletteSize_; ++i) {
        if (paletteAlpha_[i] == 0) {
            if (clear >= 0)
                return colourKey_;
            clear = static_cast<std::int32_t>(i);
        } else if (paletteAlpha_[i] != 255) {
            return colourKey_;
        }
    }
    if (clear < 0)
        return colourKey_;
    // The colour is taken from the converted palette, so it is the colour that the output samples
    // hold, with the precision lost in conversion.
    if (greyPalette_)
        return static_cast<std::int32_t>(greyToRgb(greyPalette_[clear]));
    if (rgb565Palette_)
        return static_cast<std::int32_t>(rgb565ToRgb(rgb565Palette_[clear]));
    const std::uint8_t* e = rgbPalette_ + 3 * clear;
    return static_cast<std::int32_t>((std::uint32_t(e[0]) << 16) | (std::uint32_t(e[1]) << 8) | e[2]);
}

// ---- the PNG entry points ---------------------------------------------------------

std::int32_t imgDecodePngFrom(ByteSource& source, HeapAllocator& allocator, DecodeTarget& colour, DecodeTarget* alpha,
                              const RasterRect& rect, std::int32_t scale, std::int32_t colourKey,
                              std::int32_t commitLevel) {
    // `readHeader` starts at a chunk header, not at the signature, so the signature has to be
    // consumed before the decoder reads.
    imgIsPng(source);
    // Bit 6 tells the RGB565 format from the grey and alpha ones: 197 is 128 + 64 + 5, while 132
    // and 2 lack the 64.
    PngDecoder decoder(&allocator, &source, colour.pixelFormat(), alpha ? alpha->pixelFormat() : 0,
                       (colour.pixelFormat() & 0x40) != 0, scale);
    return imgDecodeInto(decoder, colour, alpha, rect, scale, colourKey, 0, commitLevel);
}

// Reads the header only and decodes no pixels, so the target settings given to the decoder do not
// affect the answer. `words` must have room for `kPngInfoWords` values and is left untouched on
// failure.
std::int32_t imgPngInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t* words) {
    if (!imgIsPng(source))
        return kImageIllegalArgument;
    PngDecoder decoder(&allocator, &source, 0, 0, false, 1);
    if (decoder.readHeader() != kDecodeOk)
        return kImageIllegalArgument;
    const std::uint32_t kind = decoder.transparencyKind();
    // Kind 8 or more means graded alpha, from an alpha channel or a palette with partly
    // transparent entries; kind 1 sets only the plain transparency flag.
    const std::uint32_t w[kPngInfoWords] = {kImagePng,          decoder.width(),         decoder.height(),
                                            1,                  decoder.bitDepth() == 1, kind != 0,
                                            decoder.colourType(), decoder.bitDepth(),   kind >= 8,
                                            kind};
    std::copy(w, w + kPngInfoWords, words);
    return 0;
}

} // namespace tarnel::jvm
