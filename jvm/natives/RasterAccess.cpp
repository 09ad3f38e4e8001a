/*
 * Raises a message-less RuntimeException for the raster layer and hands back the resulting status
 * as a signed integer.
 */
#include "jvm/natives/RasterAccess.h"

#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTableRows.h"

namespace tarnel::jvm {

std::int32_t NativeRasterAccess::throwRuntimeException(VmThread* thread) {
    return static_cast<std::int32_t>(natThrowNewPlain(thread, natname::kRuntimeClass, natname::kRuntimeInit));
}

} // namespace tarnel::jvm
