/*
 * Lets raster code reach VM objects and arrays through plain handles, which are checked before any
 * data is touched. Array elements are opened as windows: each is recorded in windows_, its address
 * is the caller's region token, and close gives it back in the way that fits how it was obtained.
 * Words of plain objects are read and written directly, without a window. Bad handles give zero,
 * null or false.
 */
#include "jvm/raster/VmBitmapAccess.h"

#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/NativeSupport.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"

#include <algorithm>

namespace tarnel::jvm {

// Windows still open are closed from the newest back, so writable ones are committed as well. Each
// close erases its entry, which ends the loop.
VmBitmapAccess::~VmBitmapAccess() {
    while (!windows_.empty())
        close(windows_.back().get());
}

// Zero doubles as the answer for null, invalid and array handles, so other methods use this as
// their test for a plain object. The 8 header bytes do not count: a block of 24 bytes has 4 words.
std::uint32_t VmBitmapAccess::instanceWords(ObjectRef object) const {
    if (object == 0 || !vmIsValidRef(vm_, object) || vmIsArrayRef(vm_, object))
        return 0;
    const std::uint8_t* h = vmRefToHeader(vm_, object);
    const std::uint32_t block = vmHeaderBlockBytes(h);
    return block > 8 ? (block - 8) / 4 : 0;
}

// Keeps arrays of objects, arrays and strings out of the byte windows, which would expose their
// references as raw data.
bool VmBitmapAccess::primitiveArray(ObjectRef array) const {
    if (array == 0 || !vmIsValidRef(vm_, array) || !vmIsArrayRef(vm_, array))
        return false;
    const std::uint32_t type = vmObjectElementType(vmRefToHeader(vm_, array));
    return type != jtype::kObject && type != jtype::kArray && type != jtype::kString;
}

bool VmBitmapAccess::readWords(std::uint32_t object, std::uint32_t first, std::uint32_t count, std::uint32_t* out) {
    // Added in 64 bits, since 0xFFFFFFFF + 2 would wrap to 1 and pass.
    if (std::uint64_t(first) + count > instanceWords(object))
        return false;
    const std::uint8_t* data = vmRefToAddress(vm_, object);
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = rdU32(data + 4 * (first + i));
    return true;
}

bool VmBitmapAccess::writeWords(std::uint32_t object, std::uint32_t first, std::uint32_t count,
                                const std::uint32_t* words) {
    if (std::uint64_t(first) + count > instanceWords(object))
        return false;
    // The pin covers both vmMakeWritable and the stores. Data goes through the pointer that call
    // returns; if it is null, nothing is written.
    VmPin keep(vm_, object);
    std::uint8_t* data = vmMakeWritable(vm_, object);
    if (!data)
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        wrU32(data + 4 * (first + i), words[i]);
    return true;
}

// Zero stands alike for a bad array, an index out of range and a null element.
std::uint32_t VmBitmapAccess::referenceAt(std::uint32_t array, std::uint32_t index) {
    if (array == 0 || !vmIsValidRef(vm_, array) || !vmIsArrayRef(vm_, array))
        return 0;
    const std::uint32_t type = vmObjectElementType(vmRefToHeader(vm_, array));
    if ((type != jtype::kObject && type != jtype::kArray) || index >= vmRefArrayLength(vm_, array))
        return 0;
    return rdU32(vmArrayElementPtr(vm_, array, 4 * index));
}

std::uint64_t VmBitmapAccess::arrayBytes(std::uint32_t array) {
    return primitiveArray(array) ? vmArrayTotalBytes(vm_, array) : 0;
}

std::uint8_t* VmBitmapAccess::open(std::uint32_t array, bool writable, std::uint64_t* contiguous, void** region) {
    if (!primitiveArray(array))
        return nullptr;
    auto window = std::make_unique<Window>(Window{array, {}, nullptr, writable});
    window->buffer = writable ? vmArrayElements(vm_, array, &window->handle)
                              : const_cast<std::uint8_t*>(vmArrayElementsReadOnly(vm_, array, &window->handle));
    // On failure the window is dropped unrecorded, and the two outputs stay untouched.
    if (!window->buffer)
        return nullptr;
    *contiguous = vmArrayTotalBytes(vm_, array);
    *region = window.get();
    // Moving the unique_ptr leaves the Window where it is, so the token stays valid here and when
    // the vector grows.
    windows_.push_back(std::move(window));
    return windows_.back()->buffer;
}

void VmBitmapAccess::close(void* region) {
    // Null and unknown tokens are not found and are ignored.
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == region; });
    if (it == windows_.end())
        return;
    // The pin is tested first because lockRegionAt marks its windows writable too, yet gives them
    // no element handle to commit with.
    const Window& w = **it;
    if (w.pin)
        vmArrayUnpinElements(vm_, w.pin);
    else if (w.writable)
        vmArrayCommitElements(vm_, w.array, w.buffer, w.handle);  // unpins, or writes the copy back
    else
        vmArrayReleaseElements(vm_, w.array, w.handle);
    windows_.erase(it);
}

std::uint8_t* VmBitmapAccess::copyRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) {
    return open(array, false, contiguous, region);
}

std::uint8_t* VmBitmapAccess::lockRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) {
    return open(array, true, contiguous, region);
}

void VmBitmapAccess::freeRegionCopy(void* region) { close(region); }

void VmBitmapAccess::unlockRegion(void* region) { close(region); }

// Records no window, so there is nothing to close. The length is the run reported from the start
// of the array, not its total as in open.
std::uint8_t* VmBitmapAccess::regionPointer(std::uint32_t array, std::uint64_t* contiguous) {
    if (!primitiveArray(array))
        return nullptr;
    std::uint32_t count = 0;
    std::uint8_t* p = vmArrayElementRange(vm_, array, 0, &count);
    *contiguous = count;
    return p;
}

// A null thread and a missing process entry both give -1.
std::int32_t VmBitmapAccess::threadProcessId(VmThread* thread) {
    const VmProcess* p = thread ? vmProcessEntry(vm_, thread->processIndex) : nullptr;
    return p ? p->processId : -1;
}

// Arrays and objects without words are refused; unlockObject applies the same test, so it skips
// what was never pinned here.
std::uint8_t* VmBitmapAccess::lockObject(VmThread*, std::uint32_t object) {
    return instanceWords(object) ? vmPinObjectData(vm_, object) : nullptr;
}

void VmBitmapAccess::unlockObject(VmThread*, std::uint32_t object) {
    if (instanceWords(object))
        vmUnpinObjectData(vm_, object);
}

std::uint32_t VmBitmapAccess::referenceCount(std::uint32_t array) {
    if (array == 0 || !vmIsValidRef(vm_, array) || !vmIsArrayRef(vm_, array))
        return 0;
    const std::uint32_t type = vmObjectElementType(vmRefToHeader(vm_, array));
    return type == jtype::kObject || type == jtype::kArray ? vmRefArrayLength(vm_, array) : 0;
}

bool VmBitmapAccess::isLiveRef(std::uint32_t handle) { return handle != 0 && vmIsValidRef(vm_, handle); }

std::uint16_t VmBitmapAccess::classTag(std::uint32_t object) {
    if (!instanceWords(object))
        return 0;
    const std::uint8_t* d = vmClassRefDescriptor(vm_, vmClassOf(vm_, object));
    return d ? vmClassId(d) : 0;
}

void VmBitmapAccess::collectGarbage(VmThread*) { vmCollectGarbage(vm_); }

std::uint32_t VmBitmapAccess::newIntArray(VmThread* thread, std::int32_t length) {
    ObjectRef array = 0;
    return vmAllocArray(thread, vm_, jtype::kInt, &array, length, -1) == status::kOk ? array : 0;
}

// The offset is checked against the array's size before it is narrowed to 32 bits. The run
// returned starts at that offset, and the lock kept in the window makes close unpin it.
std::uint8_t* VmBitmapAccess::lockRegionAt(std::uint32_t array, std::uint64_t offset, std::uint64_t* contiguous,
                                           void** region) {
    if (!primitiveArray(array) || offset >= vmArrayTotalBytes(vm_, array))
        return nullptr;
    std::uint32_t count = 0;
    ObjectRef lock = 0;
    std::uint8_t* p = vmArrayPinElements(vm_, array, static_cast<std::uint32_t>(offset), &count, &lock);
    if (!p)
        return nullptr;
    windows_.push_back(std::make_unique<Window>(Window{array, {}, p, true, lock}));
    *contiguous = count;
    *region = windows_.back().get();
    return p;
}

// Raises nothing itself; the caller receives the out-of-memory status.
std::int32_t VmBitmapAccess::throwRuntimeException(VmThread*) { return status::kOutOfMemory; }

std::uint32_t VmBitmapAccess::pointerEdition() {
    // Runs before the counter is read, so that a change it registers shows in the result.
    vmCheckFlashEdition(vm_);
    return vm_->changeCounter;
}

} // namespace tarnel::jvm
