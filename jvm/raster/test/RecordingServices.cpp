/*
 * Records what the raster code asks of its services while still doing most of the work through the
 * base class. The heap pair keeps the set of live blocks behind heapBlocks(), and the 16-bit
 * exports log their arguments before drawing. Theme images are stored only, and the answer is
 * whatever the test put in themeResult.
 */
#include "jvm/raster/test/RecordingServices.h"

namespace tarnel::jvm::test {

void* RecordingServices::nativeAlloc(std::size_t bytes) {
    // Requests above 1 GiB fail even when failAllocations is off, without reaching the real heap.
    if (failAllocations || bytes > (std::size_t(1) << 30))
        return nullptr;
    void* p = RasterServices::nativeAlloc(bytes);
    blocks_.insert(p);
    return p;
}

void RecordingServices::nativeFree(void* block) {
    // Only a block still in the set is released, so a second free of the same pointer does
    // nothing.
    if (blocks_.erase(block))
        RasterServices::nativeFree(block);
}

void RecordingServices::fillC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                                std::uint32_t height, std::uint32_t colour) {
    exports.push_back({'F', 0, 0, stride, offset, width, height, colour});
    RasterServices::fillC16(base, stride, offset, width, height, colour);
}

void RecordingServices::copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                                std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                std::uint32_t width, std::uint32_t height) {
    exports.push_back({'C', srcStride, srcOffset, dstStride, dstOffset, width, height, 0});
    RasterServices::copyC16(src, srcStride, srcOffset, dst, dstStride, dstOffset, width, height);
}

void RecordingServices::invertC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset,
                                  std::uint32_t width, std::uint32_t height) {
    exports.push_back({'I', 0, 0, stride, offset, width, height, 0});
    RasterServices::invertC16(base, stride, offset, width, height);
}

std::int32_t RecordingServices::setThemeImage(std::uint32_t id, const std::uint16_t* frames, std::uint16_t width,
                                             std::uint16_t height, std::int32_t colour, std::uint16_t count) {
    // The pixels are copied, so the record doesn't depend on the caller's buffer. Widening to
    // size_t first keeps the product of three 16-bit values from overflowing int.
    themes.push_back({id, width, height, colour, count,
                      std::vector<std::uint16_t>(frames, frames + std::size_t(width) * height * count), false});
    return themeResult;
}

} // namespace tarnel::jvm::test
