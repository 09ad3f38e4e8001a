// The raster exports: each opens the processor scope and runs its routine
// (display/raster/Raster.h). No export guard: the routines check nothing
// and throw nothing.
#include "api/Exports.h"

#include "display/device/Raster.h"
#include "kernel/ProcessorScope.h"

using namespace tarnel;

// C linkage allows one signature per name, so a parameter list changed here but not in the export
// table conflicts with the declaration from Exports.h and fails to compile. Geometry is unsigned:
// a caller's -1 arrives as 4294967295.
TARNEL_EXPORT void RasterFillC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
    // The scope has a name so that it lasts until the routine has returned; an unnamed temporary
    // would end at its own semicolon, before the drawing. The same holds in each export below.
    ProcessorScope processor;
    raster::fillC16(dst, dstStride, dstOffset, width, height, colour);
}

// Takes the geometry of RasterFillC16 without a colour, since the pixels already in dst are the
// only input.
TARNEL_EXPORT void RasterInvertC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                   std::uint32_t width, std::uint32_t height) {
    ProcessorScope processor;
    raster::invertC16(dst, dstStride, dstOffset, width, height);
}

// Source and destination each bring their own stride and offset, while one width and height serve
// both. The source group comes first, the reverse of memcpy's order; const on src lets the
// compiler catch some swaps, but not one between two writable buffers.
TARNEL_EXPORT void RasterCopyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                                 std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                 std::uint32_t width, std::uint32_t height) {
    ProcessorScope processor;
    raster::copyC16(src, srcStride, srcOffset, dst, dstStride, dstOffset, width, height);
}

// The key is a 32-bit word although pixels have 16 bits. Nothing is masked here, so what becomes
// of its upper half is decided by the routine.
TARNEL_EXPORT void RasterTransparentCopyC16(const std::uint16_t* src, std::uint32_t srcStride,
                                            std::uint32_t srcOffset, std::uint16_t* dst, std::uint32_t dstStride,
                                            std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t key) {
    ProcessorScope processor;
    raster::transparentCopyC16(src, srcStride, srcOffset, dst, dstStride, dstOffset, width, height, key);
}

// Three buffers, each with its own stride and offset: 16-bit pixels for src and dst, 32-bit words
// for the mask. The invert word is handed on as it came, not reduced to 0 or 1, so a caller's 2 is
// still 2 at the call.
TARNEL_EXPORT void RasterImageTransparentC16(const std::uint16_t* src, std::uint32_t srcStride,
                                             std::uint32_t srcOffset, std::uint16_t* dst, std::uint32_t dstStride,
                                             std::uint32_t dstOffset, const std::uint32_t* mask,
                                             std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t invert) {
    ProcessorScope processor;
    raster::imageTransparentC16(src, srcStride, srcOffset, dst, dstStride, dstOffset, mask, maskStride, maskOffset,
                                width, height, invert);
}

// Here alpha stands before width and height, while colour stays last. All of these are 32-bit
// words, so a call with alpha and width exchanged still compiles.
TARNEL_EXPORT void RasterGlobalAlphaBlendC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                             std::uint32_t alpha, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t colour) {
    ProcessorScope processor;
    raster::globalAlphaBlendC16(dst, dstStride, dstOffset, alpha, width, height, colour);
}

// One colour takes the place of a source image, and the mask replaces the single alpha of
// RasterGlobalAlphaBlendC16. C linkage has no overloading, which is why the two forms need
// different names.
TARNEL_EXPORT void RasterAlphaBlendC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                       const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t colour,
                                       std::uint32_t invert) {
    ProcessorScope processor;
    raster::alphaBlendC16(dst, dstStride, dstOffset, mask, maskStride, maskOffset, width, height, colour, invert);
}

// The parameter list equals that of RasterImageTransparentC16 type for type, so calling one in
// place of the other compiles without a warning; only the routine behind the name differs.
TARNEL_EXPORT void RasterImageAlphaBlendC16(const std::uint16_t* src, std::uint32_t srcStride,
                                            std::uint32_t srcOffset, std::uint16_t* dst, std::uint32_t dstStride,
                                            std::uint32_t dstOffset, const std::uint32_t* mask,
                                            std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t invert) {
    ProcessorScope processor;
    raster::imageAlphaBlendC16(src, srcStride, srcOffset, dst, dstStride, dstOffset, mask, maskStride, maskOffset,
                               width, height, invert);
}

// Shares its parameter list with RasterAlphaBlendC16, and dst is 16-bit here too, although the
// name has no C16 ending. The mask is passed on as plain 32-bit words, without a hint to the
// routine about their layout beyond the choice of function.
TARNEL_EXPORT void RasterComponentAlphaBlend(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                                             const std::uint32_t* mask, std::uint32_t maskStride,
                                             std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t colour, std::uint32_t invert) {
    ProcessorScope processor;
    raster::componentAlphaBlend(dst, dstStride, dstOffset, mask, maskStride, maskOffset, width, height, colour,
                                invert);
}

// The source is addressed in bytes and the destination in 16-bit pixels, so the two strides and
// offsets are not interchangeable. onColour precedes offColour, and direction is passed on without
// being checked or interpreted.
TARNEL_EXPORT void RasterConvertMonochromeToColour(const std::uint8_t* src, std::uint32_t srcStride,
                                                   std::uint32_t srcBitOffset, std::uint16_t* dst,
                                                   std::uint32_t dstStride, std::uint32_t dstOffset,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t onColour, std::uint32_t offColour,
                                                   std::uint32_t direction) {
    ProcessorScope processor;
    raster::convertMonochromeToColour(src, srcStride, srcBitOffset, dst, dstStride, dstOffset, width, height,
                                      onColour, offColour, direction);
}

// There are no offsets, so a caller that wants to start inside a bitmap must move the pointers
// itself. Width and height go through in the given order; they are not exchanged for the
// destination.
TARNEL_EXPORT void RasterMonochromeTranspose(const std::uint8_t* src, std::uint32_t srcStride, std::uint8_t* dst,
                                             std::uint32_t dstStride, std::uint32_t width, std::uint32_t height) {
    ProcessorScope processor;
    raster::monochromeTranspose(src, srcStride, dst, dstStride, width, height);
}
