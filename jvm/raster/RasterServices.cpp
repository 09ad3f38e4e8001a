/*
 * Supplies working defaults for the services the raster layer calls, and holds the pointer to the
 * set in use. The allocation variants funnel into one malloc and free pair, the 16-bit rectangle
 * operations go row by row through the span helpers or memmove, and the theme image calls do
 * nothing. Callers reach whichever object is installed through one accessor, so an installation
 * takes effect from the next call.
 */
#include "jvm/raster/RasterServices.h"

#include "jvm/raster/SpanOps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnel::jvm {

// A request for 0 bytes asks for 1, because malloc(0) may return null and a caller would take that
// for lack of memory.
void* RasterServices::nativeAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void RasterServices::nativeFree(void* block) { std::free(block); }

// The variants call the virtual functions, so overriding nativeAlloc redirects them too;
// nativeFree must then be overridden to match.
void* RasterServices::nativeAllocFor(VmThread*, std::size_t bytes) { return nativeAlloc(bytes); }

void* RasterServices::transientAlloc(std::size_t bytes) { return nativeAlloc(bytes); }

void RasterServices::transientFree(void* block) { nativeFree(block); }

void RasterServices::yield(VmThread*) {}

void RasterServices::errorScreen(bool continuable, std::uint32_t code, const char* message) {
    std::fprintf(stderr, "VM error %u: %s\n", code, message);
    if (!continuable)
        std::abort();
}

void RasterServices::fillC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                             std::uint32_t height, std::uint32_t colour) {
    // The row offset is multiplied in size_t, so on a 64-bit host a large row times stride does
    // not wrap at 32 bits.
    for (std::uint32_t i = 0; i < height; ++i)
        fillRow16(base + offset + std::size_t(i) * stride, width, static_cast<std::uint16_t>(colour));
}

void RasterServices::copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                             std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
                             std::uint32_t height) {
    const std::uint16_t* s = src + srcOffset;
    std::uint16_t* d = dst + dstOffset;
    const std::size_t bytes = std::size_t(width) * 2;
    // memmove copies a row whichever way it overlaps itself; the row order
    // keeps rows moved down from overwriting their own source.
    if (s < d) {
        // With equal strides, moving down one row makes row 0's destination row 1's source, so the
        // last row has to go first.
        for (std::uint32_t i = height; i-- > 0;)
            std::memmove(d + std::size_t(i) * dstStride, s + std::size_t(i) * srcStride, bytes);
    } else {
        for (std::uint32_t i = 0; i < height; ++i)
            std::memmove(d + std::size_t(i) * dstStride, s + std::size_t(i) * srcStride, bytes);
    }
}

void RasterServices::invertC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                               std::uint32_t height) {
    for (std::uint32_t i = 0; i < height; ++i)
        invertRow16(base + offset + std::size_t(i) * stride, width);
}

std::int32_t RasterServices::setThemeImage(std::uint32_t, const std::uint16_t*, std::uint16_t, std::uint16_t,
                                           std::int32_t, std::uint16_t) {
    return 0;
}

void RasterServices::setDefaultThemeImage(std::uint32_t) {}

namespace {
RasterServices defaultServices;
// Never null, which lets the accessor dereference it without a test.
RasterServices* installed = &defaultServices;
} // namespace

RasterServices& rasterServices() { return *installed; }

// The caller keeps ownership and must keep the object alive while it is installed. The default is
// reported as null, so passing the returned value back later restores the earlier state in either
// case.
RasterServices* setRasterServices(RasterServices* services) {
    RasterServices* previous = installed;
    installed = services ? services : &defaultServices;
    return previous == &defaultServices ? nullptr : previous;
}

} // namespace tarnel::jvm
