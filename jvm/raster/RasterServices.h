// RasterServices: what the raster layer needs from the VM and the simulator.
//
// The raster layer sits below the graphics natives and takes the few outside
// services it needs through this one seam: the VM's native heap (the scratch
// arena's fallback), the fatal error screen, and the simulator's 16-bit
// raster exports (fill, copy and invert of RGB565 rectangles) and its theme
// icons. The program
// installs its implementation once; tests install doubles. The default
// serves the heap from malloc, draws the rectangles a row at a time in wide
// stores and ends the process on a fatal error.
//
// A 16-bit rectangle is given as a base of 16-bit pixels, a row stride and a
// start offset, both counted in pixels: pixel (row i, column j) of the
// rectangle is base[offset + i * stride + j].
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

class RasterServices {
public:
    virtual ~RasterServices() = default;

    virtual void* nativeAlloc(std::size_t bytes);
    virtual void nativeFree(void* block);
    // The native heap of a VM thread (null: none in particular), and a
    // chance for the VM to run its other threads during long work. The
    // defaults take `nativeAlloc` and do nothing.
    virtual void* nativeAllocFor(VmThread* thread, std::size_t bytes);
    // A long-lived block of the VM's transient memory, owned by no thread
    // (the bitmap cache's buffer): the VM's idle check reports outstanding
    // native-heap blocks as leaks, so such buffers never come from there.
    // The defaults take `nativeAlloc` and `nativeFree`.
    virtual void* transientAlloc(std::size_t bytes);
    virtual void transientFree(void* block);
    virtual void yield(VmThread* thread);
    // A VM error screen; `continuable` false ends the VM.
    virtual void errorScreen(bool continuable, std::uint32_t code, const char* message);

    virtual void fillC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                         std::uint32_t height, std::uint32_t colour);
    // Copies overlap-safely: bottom-up and right-to-left when the source
    // starts below the destination in memory.
    virtual void copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                         std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
                         std::uint32_t height);
    virtual void invertC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                           std::uint32_t height);

    // A theme icon of `count` frames of width x height RGB565 values, frame
    // after frame, which the LCD copies before the call returns; `colour`
    // is an RGB565 value or -1 for none. 0 when the LCD refuses it (the
    // default has no LCD and refuses every image).
    virtual std::int32_t setThemeImage(std::uint32_t id, const std::uint16_t* frames, std::uint16_t width,
                                       std::uint16_t height, std::int32_t colour, std::uint16_t count);
    // Restores the LCD's own icon for the id.
    virtual void setDefaultThemeImage(std::uint32_t id);
};

// The installed services (the default ones until `setRasterServices`).
RasterServices& rasterServices();
// Installs `services` (null restores the default); returns the previous.
RasterServices* setRasterServices(RasterServices* services);

// VM result codes of the raster layer.
inline constexpr std::int32_t kRasterOutOfMemory = 52;
inline constexpr std::int32_t kRasterIllegalArgument = 60;
// The error screen code of the raster layer's fatal errors.
inline constexpr std::uint32_t kRasterErrorScreen = 106;

} // namespace tarnel::jvm
