// The display's 16-bit raster operations. A raster is a base, a stride and an
// offset counted in pixels; a mask a base, a stride in 32-bit words and an
// entry offset. See ExportTable.h.
TARNEL_OWN(void, RasterFillC16,
           (std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
            std::uint32_t height, std::uint32_t colour))
TARNEL_OWN(void, RasterInvertC16,
           (std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
            std::uint32_t height))
TARNEL_OWN(void, RasterCopyC16,
           (const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
            std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height))
TARNEL_OWN(void, RasterTransparentCopyC16,
           (const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
            std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height,
            std::uint32_t key))
TARNEL_OWN(void, RasterImageTransparentC16,
           (const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
            std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask, std::uint32_t maskStride,
            std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height, std::uint32_t invert))
TARNEL_OWN(void, RasterGlobalAlphaBlendC16,
           (std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t alpha,
            std::uint32_t width, std::uint32_t height, std::uint32_t colour))
TARNEL_OWN(void, RasterAlphaBlendC16,
           (std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask,
            std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height,
            std::uint32_t colour, std::uint32_t invert))
TARNEL_OWN(void, RasterImageAlphaBlendC16,
           (const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
            std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask, std::uint32_t maskStride,
            std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height, std::uint32_t invert))
TARNEL_OWN(void, RasterComponentAlphaBlend,
           (std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask,
            std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height,
            std::uint32_t colour, std::uint32_t invert))
TARNEL_OWN(void, RasterConvertMonochromeToColour,
           (const std::uint8_t* src, std::uint32_t srcStride, std::uint32_t srcBitOffset, std::uint16_t* dst,
            std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height,
            std::uint32_t onColour, std::uint32_t offColour, std::uint32_t direction))
TARNEL_OWN(void, RasterMonochromeTranspose,
           (const std::uint8_t* src, std::uint32_t srcStride, std::uint8_t* dst, std::uint32_t dstStride,
            std::uint32_t width, std::uint32_t height))

