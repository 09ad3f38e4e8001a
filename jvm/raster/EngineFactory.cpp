/*
 * Turns the current screen's depth and LCD type into an engine record and writes it as raw bytes
 * into room the caller supplies. Both factories settle the format and class sizes in one shared
 * step, fill a zeroed local record and copy it out last, so a refusal at an earlier check has
 * written nothing. The bitmap factory also requires the bitmap to have the screen's format. The
 * surface kind stored here is what a later drawing pass reads to tell the records apart.
 */
#include "jvm/raster/EngineFactory.h"

#include "jvm/raster/DisplayState.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterEngine16.h"
#include "jvm/raster/RasterEngineColumns.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// The screen format's bitmap format and the engine sizes; false when the
// screen has no engine.
bool screenKind(const DisplayState& display, std::uint32_t* format, std::uint32_t* screenBytes,
                std::uint32_t* bitmapBytes) {
    switch (display.depth()) {
    case 1: *format = kFormatMono; break;
    case 2: *format = kFormatGrey; break;
    case 16:
        if (display.lcdType() != kLcdTypeColour)
            return false;
        *format = kFormatRgb565;
        break;
    default: return false;
    }
    // Mono and grey share one pair of sizes, so a 2-bit screen gives 88 and 104 while a 16-bit
    // colour one gives 84 and 92.
    const bool colour = *format == kFormatRgb565;
    *screenBytes = colour ? kScreenEngineBytes16 : kScreenEngineBytesColumns;
    *bitmapBytes = colour ? kBitmapEngineBytes16 : kBitmapEngineBytesColumns;
    return true;
}

template <class Record>
void store(std::uint8_t* memory, const Record& record) {
    // Copying bytes asks no alignment of the memory and is valid because the records are trivially
    // copyable. Room beyond the record's own size is not written.
    std::memcpy(memory, &record, sizeof record);
}

} // namespace

bool rasterCreateScreenEngine(DisplayState& display, std::uint8_t* memory, std::int64_t room) {
    std::uint32_t format = 0, screenBytes = 0, bitmapBytes = 0;
    // The room is signed and compared in 64 bits, so a negative room is refused as too small.
    if (!screenKind(display, &format, &screenBytes, &bitmapBytes) || room < screenBytes)
        return false;
    SurfaceRecord r{};
    r.surface = static_cast<std::uint32_t>(SurfaceKind::Screen);
    const std::int32_t w = display.width(), h = display.height();
    std::uint32_t stride = 0;
    display.frontBuffer(&stride);
    if (format == kFormatMono)
        RasterEngineMono::initRecord(r.engine, w, h, static_cast<std::int32_t>(stride));
    else if (format == kFormatGrey)
        RasterEngineGrey::initRecord(r.engine, w, h);
    else
        RasterEngine16::initRecord(r.engine, w, h);
    store(memory, r);
    return true;
}

bool rasterCreateBitmapEngine(const DisplayState& display, const JavaPixelBuffer& bitmap, std::uint8_t* memory,
                              std::int64_t room) {
    std::uint32_t format = 0, screenBytes = 0, bitmapBytes = 0;
    if (!screenKind(display, &format, &screenBytes, &bitmapBytes) || room < bitmapBytes)
        return false;
    // The upper limits keep the casts below from turning a large unsigned size into a negative
    // one.
    if (!bitmap.valid() || bitmap.format() != format || bitmap.width() > 0x7FFFFFFF ||
        bitmap.height() > 0x7FFFFFFF)
        return false;
    const auto w = static_cast<std::int32_t>(bitmap.width()), h = static_cast<std::int32_t>(bitmap.height());
    if (format == kFormatRgb565) {
        // The mask depth stays 0 here, which the first pass with a usable alpha bitmap takes as
        // its cue to clear the bitmap.
        Bitmap16Record r{};
        RasterEngine16::initRecord(r.engine, w, h);
        r.surface = static_cast<std::uint32_t>(SurfaceKind::Bitmap16);
        r.bitmap = bitmap.javaHandle();
        r.alphaBitmap = bitmap.alphaBitmap();
        store(memory, r);
        return true;
    }
    // A line is a column here, so 100 columns at a stride of 8 need 800 bytes. The product is
    // formed in 64 bits and must fit the record's signed field.
    const std::int64_t required = std::int64_t(bitmap.width()) * bitmap.stride();
    if (required > 0x7FFFFFFF)
        return false;
    BitmapColumnsRecord r{};
    if (format == kFormatMono)
        RasterEngineMono::initRecord(r.engine, w, h, static_cast<std::int32_t>(bitmap.stride()));
    else
        RasterEngineGrey::initRecord(r.engine, w, h);
    // Columns lie at the bitmap's own stride, which may exceed the least.
    r.engine.stride = static_cast<std::int32_t>(bitmap.stride());
    r.surface = static_cast<std::uint32_t>(SurfaceKind::BitmapColumns);
    r.pixelArray = bitmap.pixelArray();
    r.requiredBytes = static_cast<std::int32_t>(required);
    store(memory, r);
    return true;
}

} // namespace tarnel::jvm
