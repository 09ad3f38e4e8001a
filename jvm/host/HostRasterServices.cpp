/*
 * Connects the raster code to the VM's allocators, its yield, the host's error screen and the
 * simulator's 16-bit fill, copy and invert routines. One object implements the service interface
 * by forwarding each call, and the install function registers it; the raster services must be
 * installed before code can reach these routines through that interface.
 */
#include "jvm/host/HostRasterServices.h"

#include "jvm/host/HostLayer.h"
#include "jvm/natives/VmControl.h"
#include "jvm/raster/RasterServices.h"

#include <TarnelExports.h>

#include <limits>

namespace tarnel::jvm {

namespace {

class HostRasterServices : public RasterServices {
public:
    void* nativeAlloc(std::size_t bytes) override { return nativeAllocFor(nullptr, bytes); }
    void* nativeAllocFor(VmThread* thread, std::size_t bytes) override {
        // The allocator takes a 32-bit size. Without this test a 64-bit request of 0x100000010
        // bytes would be cut to 16 and return a block far too small.
        if (bytes > std::numeric_limits<std::uint32_t>::max())
            return nullptr;
        return vmNativeMalloc(thread, static_cast<std::uint32_t>(bytes));
    }
    void nativeFree(void* block) override { vmNativeFreeVoid(nullptr, block); }
    void* transientAlloc(std::size_t bytes) override {
        if (bytes > std::numeric_limits<std::uint32_t>::max())
            return nullptr;
        return vmTransientAlloc(static_cast<std::uint32_t>(bytes));
    }
    void transientFree(void* block) override { vmNativeFreeVoid(nullptr, block); }
    void yield(VmThread* thread) override { vmNativeYield(thread); }
    void errorScreen(bool continuable, std::uint32_t code, const char* message) override {
        // The message is passed as an argument, not as the format, so a percent sign in it is
        // printed as text.
        JvmErrorScreen(continuable, code, "%s", message);
    }
    void fillC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                 std::uint32_t height, std::uint32_t colour) override {
        RasterFillC16(base, stride, offset, width, height, colour);
    }
    void copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
                 std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
                 std::uint32_t height) override {
        RasterCopyC16(src, srcStride, srcOffset, dst, dstStride, dstOffset, width, height);
    }
    void invertC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                   std::uint32_t height) override {
        RasterInvertC16(base, stride, offset, width, height);
    }
};

// Static storage keeps the registered pointer valid after the install function returns; the object
// has no fields of its own.
HostRasterServices services;

} // namespace

void JvmInstallRasterServices() { setRasterServices(&services); }

} // namespace tarnel::jvm
