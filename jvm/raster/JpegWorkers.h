// The working objects of one JPEG decode: the inverse transform, the output
// that hands rows to the decode target, and the scan decoders. They live
// for one `JpegDecoder::decode`, take their memory from its allocator and
// free it in their destructors; an error leaves by `DecodeError`.
#pragma once

#include "jvm/raster/JpegDecoder.h"

#include <cstdint>

namespace tarnel::jvm {

class DecodeTarget;

// Objects and buffers from a HeapAllocator; a failed allocation leaves
// with status 1.
void* jpegAllocate(HeapAllocator& allocator, std::size_t n);
template <class T, class... Args>
T* jpegNew(HeapAllocator& allocator, Args&&... args) {
    return new (jpegAllocate(allocator, sizeof(T))) T(static_cast<Args&&>(args)...);
}
template <class T>
void jpegDelete(HeapAllocator& allocator, T* object) {
    if (object) {
        object->~T();
        allocator.free(object);
    }
}

// The base-2 logarithm of a power of two.
constexpr std::uint32_t jpegLog2(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

class JpegIdct {
public:
    // n blocks of 64 coefficients (row-major, one after the other) into
    // 8-bit samples: block i at block row i / b, block column i mod b of a
    // destination whose rows are 8b bytes.
    void transform(const std::int16_t* coefficients, std::uint8_t* destination, std::uint32_t b, std::uint32_t n,
                   const JpegQuantTable& table) const;
};

struct JpegMcuPosition {
    std::int32_t x, y, width, height;
};

class JpegOutput {
public:
    JpegOutput(const JpegFrame& frame, bool colour, HeapAllocator& allocator);
    virtual ~JpegOutput();
    JpegOutput(const JpegOutput&) = delete;
    JpegOutput& operator=(const JpegOutput&) = delete;

    void prepare(DecodeTarget& target);
    // Rows of the MCU at (x, y) of w x h pixels from the component planes;
    // planes of components that are not output are not read.
    void writeMcu(const JpegMcuPosition& mcu, const std::uint8_t* const planes[3]);

private:
    DecodeTarget* target_ = nullptr;
    const JpegFrame& frame_;
    std::uint8_t* row_ = nullptr;
    HeapAllocator& allocator_;
    bool colour_;
    bool threeComponents_;
    std::uint32_t mh_[3] = {}, mv_[3] = {}, shift_[3] = {};
};

class JpegScanDecoder {
public:
    JpegScanDecoder(const JpegFrame& frame, bool colour, HeapAllocator& allocator);
    virtual ~JpegScanDecoder() = default;
    JpegScanDecoder(const JpegScanDecoder&) = delete;
    JpegScanDecoder& operator=(const JpegScanDecoder&) = delete;

    virtual void prepare(const JpegIdct& idct, JpegOutput& output) = 0;
    virtual void decode(JpegScan* scans, JpegBitReader& reader, const RasterRect& rect) = 0;

protected:
    // Before each MCU (or block of a single-component scan).
    static void restartCheck(JpegScan& scan, JpegBitReader& reader);
    static void processRestart(JpegScan& scan, JpegBitReader& reader);
    static void seekScan(const JpegScan& scan, JpegBitReader& reader);
    // One block of a sequential scan into 64 cleared coefficients.
    static void decodeSequentialBlock(JpegScan::Entry& entry, JpegBitReader& reader, std::int16_t* block);
    void* allocate(std::size_t n) { return jpegAllocate(allocator_, n); }
    void release(void* block) { allocator_.free(block); }

    const JpegIdct* idct_ = nullptr;
    JpegOutput* output_ = nullptr;
    const JpegFrame& frame_;
    HeapAllocator& allocator_;
    JpegMcuPosition mcu_ = {};
    bool colour_;
    std::uint32_t outputComponents_;
};

// The scan decoder for the frame: sequential with one scan, multi-scan
// with several, progressive; 0x1000 + type for any other process.
JpegScanDecoder* jpegCreateScanDecoder(const JpegFrame& frame, const JpegScan* scans, const JpegQuantTable* const* slots,
                                       bool colour, HeapAllocator& allocator);

} // namespace tarnel::jvm
