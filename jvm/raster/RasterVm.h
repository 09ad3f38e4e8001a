// RasterVm: the VM services of the engines inside graphics objects.
//
// Besides the handle-by-handle bitmap access of `JavaBitmapAccess`, the
// drawing passes, the bitmap cache and the graphics context stack need a few
// services that take the calling Java thread: the thread's process, pinning
// an object's words for a whole operation, reference arrays, liveness and
// class identity of handles, a collection, a new int array and the one
// exception the context stack raises. The program implements them over the
// running VM; tests over plain memory. Handles are the VM's 32-bit object
// references; the thread is only passed through.
#pragma once

#include "jvm/raster/PixelBuffer.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

class RasterVm : public JavaBitmapAccess {
public:
    // The process identifier of the thread.
    virtual std::int32_t threadProcessId(VmThread* thread) = 0;
    // The object's words pinned in place (a second pin of the same object
    // fails); null when the handle is no object or it cannot be pinned.
    virtual std::uint8_t* lockObject(VmThread* thread, std::uint32_t object) = 0;
    virtual void unlockObject(VmThread* thread, std::uint32_t object) = 0;
    // Elements of a reference array; 0 for anything else.
    virtual std::uint32_t referenceCount(std::uint32_t array) = 0;
    // Whether the handle names a live object.
    virtual bool isLiveRef(std::uint32_t handle) = 0;
    // A 16-bit identity of the object's class, equal for objects of one class
    // and never 0 for a live object; 0 otherwise.
    virtual std::uint16_t classTag(std::uint32_t object) = 0;
    // A full collection: afterwards dead objects are no longer live.
    virtual void collectGarbage(VmThread* thread) = 0;
    // A new zeroed int array held in one block; 0 when it cannot be made.
    virtual std::uint32_t newIntArray(VmThread* thread, std::int32_t length) = 0;
    // The elements of a primitive array from byte `offset` pinned in place;
    // `contiguous` receives the bytes reachable from the address (to the end
    // of the piece that holds the offset) and `region` the handle that
    // `unlockRegion` takes. Null on failure.
    virtual std::uint8_t* lockRegionAt(std::uint32_t array, std::uint64_t offset, std::uint64_t* contiguous,
                                       void** region) = 0;
    // Makes java.lang.RuntimeException, without a message, the thread's
    // pending exception: 0, or 52 when it cannot be made.
    virtual std::int32_t throwRuntimeException(VmThread* thread) = 0;
};

} // namespace tarnel::jvm
