// VmBitmapAccess: Java bitmaps of the running VM for the pixel buffers.
//
// Descriptor words are an object's instance words; block arrays are
// primitive arrays that may be held in pieces. Both block modes give a
// window over the whole array: a copied block (mode 1) is read in place or
// copied out, and its copy is dropped; a pinned block (mode 2) of a
// contiguous array is pinned in place, one held in pieces is copied out and
// written back when it is released. Objects are kept alive while their
// words are written. The thread services of the engines (pins, processes,
// liveness, collections, new arrays) go straight to the core; the one
// exception they raise needs the natives' class names, so this layer
// answers 52 for it and the natives' own access overrides it.
#pragma once

#include "jvm/core/ArrayAccess.h"
#include "jvm/raster/RasterVm.h"

#include <memory>
#include <vector>

namespace tarnel::jvm {

class VmBitmapAccess : public RasterVm {
public:
    explicit VmBitmapAccess(VmInstance* vm) : vm_(vm) {}
    ~VmBitmapAccess() override;

    bool readWords(std::uint32_t object, std::uint32_t first, std::uint32_t count, std::uint32_t* out) override;
    bool writeWords(std::uint32_t object, std::uint32_t first, std::uint32_t count,
                    const std::uint32_t* words) override;
    std::uint32_t referenceAt(std::uint32_t array, std::uint32_t index) override;
    std::uint64_t arrayBytes(std::uint32_t array) override;
    std::uint8_t* copyRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) override;
    std::uint8_t* lockRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) override;
    void freeRegionCopy(void* region) override;
    void unlockRegion(void* region) override;
    std::uint8_t* regionPointer(std::uint32_t array, std::uint64_t* contiguous) override;
    // Looks for moved flash records first, so the edition is current.
    std::uint32_t pointerEdition() override;
    // Instance words of a plain object, 0 for anything else.
    std::uint32_t objectWords(std::uint32_t object) const { return instanceWords(object); }

    std::int32_t threadProcessId(VmThread* thread) override;
    std::uint8_t* lockObject(VmThread* thread, std::uint32_t object) override;
    void unlockObject(VmThread* thread, std::uint32_t object) override;
    std::uint32_t referenceCount(std::uint32_t array) override;
    bool isLiveRef(std::uint32_t handle) override;
    std::uint16_t classTag(std::uint32_t object) override;
    void collectGarbage(VmThread* thread) override;
    std::uint32_t newIntArray(VmThread* thread, std::int32_t length) override;
    std::uint8_t* lockRegionAt(std::uint32_t array, std::uint64_t offset, std::uint64_t* contiguous,
                               void** region) override;
    std::int32_t throwRuntimeException(VmThread* thread) override;

private:
    struct Window {
        ObjectRef array;
        ArrayElementsHandle handle;
        std::uint8_t* buffer;
        bool writable;
        ObjectRef pin = 0;  // a pinned piece rather than a whole-array window
    };
    std::uint8_t* open(std::uint32_t array, bool writable, std::uint64_t* contiguous, void** region);
    void close(void* region);
    // Instance words of a plain object, 0 for anything else.
    std::uint32_t instanceWords(ObjectRef object) const;
    bool primitiveArray(ObjectRef array) const;

    VmInstance* vm_;
    std::vector<std::unique_ptr<Window>> windows_;
};

} // namespace tarnel::jvm
