// EngineFactory: the engines that live inside Java graphics objects.
//
// A graphics object holds its engine from word 27 on, in the room its class
// leaves there (the object's size less 108 bytes). The engine is a plain
// record: the per-format `EngineRecord`, the kind of surface it draws on and,
// for bitmap engines, the handles it needs; no host pointer, so the object
// may move between drawing passes. The kind follows the screen, never the
// bitmap:
//
//   depth  LCD type   screen engine            bitmap engine
//   1      any        ScreenEngineMono   88    BitmapEngineMono  104
//   2      any        ScreenEngineGrey   88    BitmapEngineGrey  104
//   16     3          ScreenEngine16     84    BitmapEngine16     92
//   16     other      none                     none
//
// A factory that refuses (no engine for the screen, too little room, a
// bitmap of another format) leaves the memory untouched.
#pragma once

#include "jvm/raster/RasterEngine.h"

#include <cstdint>
#include <type_traits>

namespace tarnel::jvm {

class DisplayState;
class JavaPixelBuffer;

enum class SurfaceKind : std::uint32_t {
    None = 0,
    Screen = 1,         // the front buffer
    Bitmap16 = 2,       // a 16-bit Java bitmap, drawn in the software bitmap cache
    BitmapColumns = 3,  // a grey or mono Java bitmap, drawn in its locked pixel array
};

// The head every engine shares; a screen engine is nothing more.
struct SurfaceRecord {
    EngineRecord engine;
    std::uint32_t surface;  // SurfaceKind
};

struct Bitmap16Record {
    EngineRecord engine;
    std::uint32_t surface;
    std::uint32_t bitmap;       // the Java bitmap's handle
    std::uint32_t alphaBitmap;  // its alpha bitmap's handle, 0 for none
    std::uint32_t maskDepth;    // 8 once an alpha mask is attached, else 0
};

struct BitmapColumnsRecord {
    EngineRecord engine;
    std::uint32_t surface;
    std::uint32_t pixelArray;     // the array that holds the pixels
    std::int32_t requiredBytes;   // width x stride: the bytes a pass needs
};

inline constexpr std::uint32_t kScreenEngineBytes16 = 84;
inline constexpr std::uint32_t kScreenEngineBytesColumns = 88;
inline constexpr std::uint32_t kBitmapEngineBytes16 = 92;
inline constexpr std::uint32_t kBitmapEngineBytesColumns = 104;
// Bytes of a graphics object before its engine (words 0-26).
inline constexpr std::uint32_t kGraphicsEngineOffset = 108;

static_assert(std::is_trivially_copyable_v<SurfaceRecord> && sizeof(SurfaceRecord) <= kScreenEngineBytes16);
static_assert(std::is_trivially_copyable_v<Bitmap16Record> && sizeof(Bitmap16Record) <= kBitmapEngineBytes16);
static_assert(std::is_trivially_copyable_v<BitmapColumnsRecord> &&
              sizeof(BitmapColumnsRecord) <= kBitmapEngineBytesColumns);

// Builds the screen engine in `memory` (`room` bytes); false when the screen
// has none or it does not fit.
bool rasterCreateScreenEngine(DisplayState& display, std::uint8_t* memory, std::int64_t room);
// Builds the bitmap engine over a Java bitmap of the screen's format; false
// when the screen has none, the bitmap is not valid or of another format, or
// the engine does not fit.
bool rasterCreateBitmapEngine(const DisplayState& display, const JavaPixelBuffer& bitmap, std::uint8_t* memory,
                              std::int64_t room);

} // namespace tarnel::jvm
