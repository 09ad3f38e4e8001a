// RasterAccess: the raster layer's VM services as the natives hand them on.
//
// The engines inside graphics objects, the bitmap cache and the graphics
// context stack reach the VM through `RasterVm`; the core serves all of it
// but the exception an over-popped context stack raises, which is made here
// from the natives' class names: java.lang.RuntimeException, without a
// message.
#pragma once

#include "jvm/raster/VmBitmapAccess.h"

namespace tarnel::jvm {

class NativeRasterAccess final : public VmBitmapAccess {
public:
    using VmBitmapAccess::VmBitmapAccess;
    std::int32_t throwRuntimeException(VmThread* thread) override;
};

} // namespace tarnel::jvm
