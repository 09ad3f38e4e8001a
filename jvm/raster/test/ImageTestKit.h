// Test support of the image decoders: allocators that count, fail their
// N-th allocation or cap their bytes; a PNG writer for hand-made files;
// the pixels of a pixel buffer; and the expected bitmap pixels computed
// from a reference reading (libpng, giflib) by the conversions and the
// scaling the decoders are specified with.
#pragma once

#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/PixelBuffer.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

class TestAllocator : public HeapAllocator {
public:
    // failAt: the allocation of that number (1 = the first) fails; 0 none.
    // cap: live bytes above it are refused; 0 none.
    explicit TestAllocator(std::uint64_t failAt = 0, std::uint64_t cap = 0) : failAt_(failAt), cap_(cap) {}
    ~TestAllocator() override;
    void* allocate(std::size_t n) override;
    void free(void* block) override;
    void yield() override { ++yields_; }

    std::size_t liveBlocks() const { return blocks_.size(); }
    std::uint64_t peakBytes() const { return peak_; }
    std::uint64_t allocations() const { return allocations_; }
    std::uint64_t yields() const { return yields_; }
    bool failed() const { return failed_; }

private:
    std::uint64_t failAt_, cap_;
    std::map<void*, std::size_t> blocks_;
    std::uint64_t live_ = 0, peak_ = 0, allocations_ = 0, yields_ = 0;
    bool failed_ = false;
};

// A PNG file of chunks: signature, IHDR of the fields, the chunks given,
// the rows (filter byte first) deflated into `idatParts` IDAT chunks, IEND.
struct PngChunk {
    std::string type;
    Bytes data;
};
Bytes pngChunk(const std::string& type, const Bytes& data, bool goodCrc = true);
Bytes buildPng(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType,
               std::uint8_t interlace, const Bytes& filteredRows, const std::vector<PngChunk>& before = {},
               int idatParts = 1, bool goodCrc = true);

// The pixel of a buffer at (x, y) as stored (1, 2, 8 or 16 bits).
std::uint32_t pixelAt(PixelBuffer& buffer, std::uint32_t x, std::uint32_t y);

// Expected staged samples: channels per pixel (1 grey or alpha, 3 RGB),
// w x h, from 8-bit source samples, at scale s: the quotient sums and the
// edge correction of the decode target.
struct Samples {
    std::uint32_t width = 0, height = 0, channels = 1;
    Bytes values;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return values.data() + (std::size_t(y) * width + x) * channels;
    }
};
Samples scaleSamples(const Samples& source, std::int32_t s);
// The stored pixel of a target format for a staged sample: RGB565 packed
// from the top bits; 1 and 2 bits the inverted top bits (colour) or the
// top bits (alpha); 8 bits the byte.
std::uint32_t storedPixel(std::uint32_t format, const std::uint8_t* sample, std::uint32_t channels, bool alpha);

} // namespace tarnel::jvm::test
