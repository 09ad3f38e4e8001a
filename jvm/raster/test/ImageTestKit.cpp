/*
 * Helpers that let a decoder test build its input, watch the decoder's memory use and compute the
 * pixels to expect. PNG files are put together chunk by chunk, with the filtered rows compressed
 * by zlib before they are cut into pieces. The allocator records its live blocks, so a test can
 * look for leaks after the decoder's objects are gone. Expected pixels take two steps: reference
 * samples are reduced to the wanted scale, and a reduced sample is then turned into the value a
 * bitmap format stores. That value can be compared with what is read back from a pixel buffer.
 */
#include "jvm/raster/test/ImageTestKit.h"

#include "jvm/raster/Colour.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm::test {

// Blocks still listed are released here, so liveBlocks() has to be read before the allocator is
// destroyed.
TestAllocator::~TestAllocator() {
    for (auto& [block, size] : blocks_)
        std::free(block);
}

void* TestAllocator::allocate(std::size_t n) {
    // Refused requests count too, so failAt_ = 3 refuses the third request and lets the fourth
    // through.
    ++allocations_;
    // A limit of 0 switches its test off. Reaching cap_ exactly is allowed: with cap_ 100 and 60
    // bytes live, 40 more pass and 41 are refused.
    if ((failAt_ && allocations_ == failAt_) || (cap_ && live_ + n > cap_)) {
        failed_ = true;
        return nullptr;
    }
    // malloc(0) may return null, which a caller would take for a failure, so one byte is requested
    // while the map still records 0.
    void* block = std::malloc(n ? n : 1);
    blocks_[block] = n;
    live_ += n;
    peak_ = std::max(peak_, live_);
    return block;
}

void TestAllocator::free(void* block) {
    auto it = blocks_.find(block);
    // A pointer that is not in the map is ignored and changes no count.
    if (it == blocks_.end())
        return;
    // The size has to be read before the entry is erased. peak_ keeps its highest value.
    live_ -= it->second;
    blocks_.erase(it);
    std::free(block);
}

namespace {
// PNG stores integers with the high byte first: 0x0102 becomes 00 00 01 02.
void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
} // namespace

Bytes pngChunk(const std::string& type, const Bytes& data, bool goodCrc) {
    Bytes out;
    // The length counts the data alone, without the type, the CRC or itself.
    putU32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type and the data but not the length field, which is why the two are
    // joined in body first.
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size())));
    // The complement differs from the right CRC in all 32 bits, so a bad chunk cannot match by
    // chance.
    putU32(out, goodCrc ? crc : ~crc);
    return out;
}

Bytes buildPng(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType,
               std::uint8_t interlace, const Bytes& filteredRows, const std::vector<PngChunk>& before, int idatParts,
               bool goodCrc) {
    Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    putU32(ihdr, width);
    putU32(ihdr, height);
    // The two zeros are the compression and filter methods, for which PNG defines no other value.
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, interlace});
    const auto append = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    append(pngChunk("IHDR", ihdr, goodCrc));
    for (const PngChunk& c : before)
        append(pngChunk(c.type, c.data, goodCrc));
    // compress2 takes the buffer's capacity in size and leaves the compressed length there, so
    // packed is cut down to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(filteredRows.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, filteredRows.data(), static_cast<uLong>(filteredRows.size()), 9);
    packed.resize(size);
    // Rounds up, and needs idatParts of at least 1. Ten bytes in 4 parts give chunks of 3, 3, 3
    // and 1; in 6 parts the step is 2 and just 5 chunks come out.
    const std::size_t part = (packed.size() + idatParts - 1) / std::size_t(idatParts);
    for (std::size_t at = 0; at < packed.size(); at += part)
        append(pngChunk("IDAT", Bytes(packed.begin() + at, packed.begin() + std::min(packed.size(), at + part)), goodCrc));
    append(pngChunk("IEND", {}, goodCrc));
    return out;
}

std::uint32_t pixelAt(PixelBuffer& buffer, std::uint32_t x, std::uint32_t y) {
    const bool rowMajor = buffer.isRowMajor();
    // A buffer stored by columns is addressed by x, and y then counts along that line.
    const std::uint8_t* line = buffer.lineAddress(rowMajor ? y : x, nullptr);
    if (!line)
        return 0xDEAD;
    const std::uint32_t along = rowMajor ? x : y, bpp = buffer.bitsPerPixel();
    // 16-bit pixels are stored with the low byte first.
    if (bpp == 16)
        return line[2 * along] | (std::uint32_t(line[2 * along + 1]) << 8);
    if (bpp == 8)
        return line[along];
    // Small pixels fill a byte from its low bits. At 2 bits per pixel, pixel 5 starts at bit 10,
    // which is byte 1 shifted right by 2.
    const std::uint64_t bit = std::uint64_t(along) * bpp;
    return (line[bit / 8] >> (bit % 8)) & ((1u << bpp) - 1);
}

Samples scaleSamples(const Samples& source, std::int32_t s) {
    if (s == 1)
        return source;
    Samples out;
    out.channels = source.channels;
    // Rounds up, so a width of 5 at scale 2 gives 3 columns, the last made from a single source
    // column.
    out.width = (source.width + s - 1) / s;
    out.height = (source.height + s - 1) / s;
    out.values.assign(std::size_t(out.width) * out.height * out.channels, 0);
    const std::int64_t f = 65536 / s;
    std::uint8_t quotient[256];
    // The table holds a sample's share of an s x s square, rounded down. At s = 2, d is 0x3FFFFF,
    // and the entry for 255 is 63, so four white samples add up to 252 and the byte sum does not
    // overflow.
    const std::uint32_t d = static_cast<std::uint32_t>((0xFFFFFFFFull / std::uint64_t(s * s)) >> 8);
    std::uint32_t e = d - 1;
    for (auto& q : quotient) {
        q = static_cast<std::uint8_t>(e >> 24);
        e += d;
    }
    // Divides by s in 16.16 fixed point. The added f - 1 makes up for the rounding of f: at s = 3,
    // f is 21845 and v = 3 gives 87379 >> 16 = 1.
    const auto cell = [&](std::int64_t v) { return static_cast<std::uint32_t>((v * f + f - 1) >> 16); };
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x) {
            std::uint8_t* p = out.values.data() + (std::size_t(cell(y)) * out.width + cell(x)) * out.channels;
            for (std::uint32_t c = 0; c < out.channels; ++c)
                p[c] = static_cast<std::uint8_t>(p[c] + quotient[source.at(x, y)[c]]);
        }
    // The last column and row cover fewer samples than a whole square.
    const std::int64_t B = std::int64_t(s) * out.width - source.width, A = std::int64_t(s) * out.height - source.height;
    // Factors carry 24 fraction bits. With one column missing at s = 2 the factor is 4 / 2 = 2, so
    // a sum of 126 from two white samples becomes 252.
    const std::uint64_t square = std::uint64_t(s * s) << 24;
    const auto rescale = [&](std::uint32_t x, std::uint32_t y, std::uint64_t q) {
        std::uint8_t* p = out.values.data() + (std::size_t(y) * out.width + x) * out.channels;
        for (std::uint32_t c = 0; c < out.channels; ++c)
            p[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>((p[c] * q) >> 24, 255));
    };
    // The corner lacks both columns and rows and gets one combined factor. The two loops below
    // stop short of it, or it would be scaled twice.
    if (B && A)
        rescale(out.width - 1, out.height - 1, square / std::uint64_t((s - B) * (s - A)));
    if (B)
        for (std::uint32_t y = 0; y < out.height - (A ? 1 : 0); ++y)
            rescale(out.width - 1, y, square / std::uint64_t(s * (s - B)));
    if (A)
        for (std::uint32_t x = 0; x < out.width - (B ? 1 : 0); ++x)
            rescale(x, out.height - 1, square / std::uint64_t(s * (s - A)));
    return out;
}

std::uint32_t storedPixel(std::uint32_t format, const std::uint8_t* sample, std::uint32_t channels, bool alpha) {
    const std::uint32_t rgb = channels == 3 ? (std::uint32_t(sample[0]) << 16) | (std::uint32_t(sample[1]) << 8) | sample[2]
                                            : greyToRgb(sample[0]);
    const std::uint32_t bpp = bitsPerPixelOfFormat(format);
    if (bpp == 16)
        return rgbToRgb565(rgb);
    const std::uint32_t grey = channels == 3 ? rgbToGrey(rgb) : sample[0];
    if (bpp == 8)
        return grey;
    // Grey 200 at 2 bits is stored as 55 >> 6 = 0 in a colour bitmap and as 200 >> 6 = 3 in an
    // alpha bitmap.
    return (alpha ? grey : grey ^ 0xFF) >> (8 - bpp);
}

} // namespace tarnel::jvm::test
