/*
 * Turns an array of RGB565 bitmaps into one native block of frames and passes it to the LCD
 * through the raster services. Work runs in two passes: the first wraps and checks each handle,
 * the second locks, range-checks and copies the pixels. The block is freed on success and failure
 * alike once it has been allocated.
 */
#include "jvm/raster/ThemeImages.h"

#include "jvm/raster/ArgbStore.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/DisplayState.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/RasterVm.h"

#include <memory>
#include <vector>

namespace tarnel::jvm {

namespace {
constexpr std::int32_t kLastId = 10;
constexpr std::int32_t kResetOnlyId = 7;
constexpr std::int32_t kRefusedId = 8;
constexpr std::uint32_t kMaxFrames = 64;
} // namespace

std::int32_t rasterSetThemeImage(RasterVm& vm, BitmapCache* cache, std::int32_t id, std::int32_t colour,
                                 std::uint32_t bitmaps) {
    if (id < 0 || id > kLastId || id == kRefusedId || (id == kResetOnlyId && bitmaps != 0))
        return kRasterIllegalArgument;
    if (bitmaps == 0) {
        rasterServices().setDefaultThemeImage(static_cast<std::uint32_t>(id));
        return 0;
    }
    const std::uint32_t n = vm.referenceCount(bitmaps);
    if (n == 0 || n > kMaxFrames)
        return kRasterIllegalArgument;

    // Every frame is checked before anything is copied.
    std::vector<std::unique_ptr<JavaPixelBuffer>> frames;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t handle = vm.referenceAt(bitmaps, i);
        auto pb = std::make_unique<JavaPixelBuffer>(vm, handle, cache);
        const bool sameSize = frames.empty() || (pb->width() == frames[0]->width() && pb->height() == frames[0]->height());
        // The first frame sets the size for the rest. Sides stop at 0xFFFF because the LCD call
        // takes them as 16-bit values.
        if (handle == 0 || !pb->valid() || pb->format() != kFormatRgb565 || !sameSize || pb->blockCount() != 1 ||
            pb->width() > 0xFFFF || pb->height() > 0xFFFF)
            return kRasterIllegalArgument;
        frames.push_back(std::move(pb));
    }
    const std::uint32_t width = frames[0]->width(), height = frames[0]->height();
    // Kept in 64 bits, as 65535 x 65535 values times 64 frames would overflow 32.
    const std::uint64_t frameValues = std::uint64_t(width) * height;
    auto* block = static_cast<std::uint16_t*>(rasterServices().nativeAlloc(frameValues * n * 2));
    if (!block)
        return kRasterOutOfMemory;
    std::int32_t result = 0;
    for (std::uint32_t i = 0; i < n && result == 0; ++i) {
        JavaPixelBuffer& pb = *frames[i];
        const std::uint8_t* pixels = pb.lockBlock(0, 1);
        if (!pixels) {
            result = kRasterOutOfMemory;
        } else if (height != 0 && std::uint64_t(height - 1) * pb.stride() + std::uint64_t(width) * 2 > pb.addressableBytes(0)) {
            // The last row needs only its pixels, not a full stride: 10 rows of width 15 and
            // stride 32 need 9 x 32 + 30 = 318 bytes.
            result = kRasterIllegalArgument;
        } else {
            copyRows16(reinterpret_cast<const std::uint16_t*>(pixels), block + frameValues * i, pb.stride() / 2,
                       width, height);
        }
        // Reached after a failed lock or range check too, before the loop stops on the result.
        pb.releaseBlock(0);
    }
    if (result == 0) {
        // -1 is tested before masking, which would otherwise turn it into white.
        const std::int32_t lcdColour = colour == -1 ? -1 : static_cast<std::int32_t>(rgbToRgb565(colour & 0xFFFFFF));
        // A return of zero means that the LCD refused the image.
        if (rasterServices().setThemeImage(static_cast<std::uint32_t>(id), block, static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height), lcdColour,
                                           static_cast<std::uint16_t>(n)) == 0)
            result = kRasterIllegalArgument;
    }
    // The LCD copied the frames during the call.
    rasterServices().nativeFree(block);
    return result;
}

std::int32_t rasterThemeImage(const DisplayState& display, RasterVm& vm, BitmapCache* cache, std::int32_t id,
                              std::int32_t colour, std::uint32_t bitmaps) {
    return display.lcdType() == kLcdTypeColour ? rasterSetThemeImage(vm, cache, id, colour, bitmaps) : 0;
}

} // namespace tarnel::jvm
