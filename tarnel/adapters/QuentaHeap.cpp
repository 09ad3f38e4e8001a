/*
 * Sets up system heap 0 over a block from the device arena and forwards heap calls to the driver.
 * The block outlives the object, so a later heap can use it again.
 */
#include "QuentaHeap.h"

#include "drivers/SystemHeapDriver.h"

#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "util/Exception.h"

#include "platform/DeviceArena.h"

#include <mutex>

TARNEL_REGISTER_IMPLEMENTATION(QuentaHeap);

namespace {

struct HeapMemory {
    std::mutex mutex;
    void* block = nullptr;
    std::size_t size = 0;
};

// Allocated once and never deleted, so it stays valid even during static destruction.
HeapMemory& heapMemory() {
    static HeapMemory* memory = new HeapMemory;
    return *memory;
}

void* memoryFor(std::size_t size) {
    HeapMemory& memory = heapMemory();
    std::lock_guard<std::mutex> lock(memory.mutex);
    // After a request for 1000 bytes, one for 500 gets the same block and one for 2000 a new one.
    // A size of 0 still allocates 16 bytes, but is recorded as 0.
    if (memory.block == nullptr || memory.size < size) {
        memory.block = tarnel::platform::DeviceArena::global().allocate(size == 0 ? 16 : size, 16);
        memory.size = size;
    }
    return memory.block;
}

} // namespace

QuentaHeap::QuentaHeap(tarnel::OptionSet& options) {
    int size = tarnel::optionCast<int>(options.findOption("size")).getValue();
    // Must come before the casts below, which would turn -1 into a huge unsigned size.
    if (size < 0) {
        throw tarnel::Exception("The option size of SystemHeap must not be negative");
    }
    tarnel::drivers::heapInitialise(0, memoryFor(static_cast<std::size_t>(size)), static_cast<std::uint32_t>(size));
}

QuentaHeap::~QuentaHeap() {
    tarnel::drivers::heapRelease(0);
}

void QuentaHeap::beginMultipleHeapOperations(std::int32_t heapIndex) {
    tarnel::drivers::heapBegin(heapIndex);
}

void QuentaHeap::endMultipleHeapOperations(std::int32_t heapIndex) {
    tarnel::drivers::heapEnd(heapIndex);
}

void QuentaHeap::systemFree(std::int32_t heapIndex, void* block) {
    tarnel::drivers::heapFree(heapIndex, block);
}

void* QuentaHeap::systemMalloc(std::int32_t heapIndex, std::uint32_t size) {
    return tarnel::drivers::heapAllocate(heapIndex, size);
}

std::uint32_t QuentaHeap::systemMemoryRemaining(std::int32_t heapIndex) {
    return tarnel::drivers::heapRemaining(heapIndex);
}

std::uint32_t QuentaHeap::systemGetMaxAllocSize(std::int32_t heapIndex) {
    return tarnel::drivers::heapLargestAllocation(heapIndex);
}
