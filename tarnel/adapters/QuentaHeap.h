// QuentaHeap: the exported SystemHeap interface over the device OS's
// system heap (drivers/SystemHeapDriver.h). Each operation passes its
// arguments to the heap code unchanged.
//
// Construction takes the option "size" (bytes, not negative) and sets up
// heap 0 over that much device memory; destruction empties heap 0. The
// device arena never gives memory back, so a later construction (a device
// restart) reuses the memory of an earlier one when it is large enough:
// its old users have parked by then.
#pragma once

#include "api/ServicesInterfaces.h"

class QuentaHeap : public tarnel::Implementation<QuentaHeap, tarnel::SystemHeap> {
public:
    explicit QuentaHeap(tarnel::OptionSet& options);
    ~QuentaHeap() override;

    void beginMultipleHeapOperations(std::int32_t heapIndex) override;
    void endMultipleHeapOperations(std::int32_t heapIndex) override;
    void systemFree(std::int32_t heapIndex, void* block) override;
    void* systemMalloc(std::int32_t heapIndex, std::uint32_t size) override;
    std::uint32_t systemMemoryRemaining(std::int32_t heapIndex) override;
    std::uint32_t systemGetMaxAllocSize(std::int32_t heapIndex) override;
};
