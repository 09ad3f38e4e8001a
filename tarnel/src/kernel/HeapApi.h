// HeapApi: the one large block that the virtual machine library manages as
// its own memory, handed out through the exported KovGetFreeMemory.
//
// The block's size comes from the option `size`; DefaultHeapApi carves the
// block out of the device arena on the first request (the virtual machine
// stores its address in 32-bit fields) and returns the same block and size
// on every later call.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class HeapApi : public GlobalInterface<HeapApi> {
public:
    // Reads the integer option `size`; a negative size is refused.
    explicit HeapApi(OptionSet& options);

    // Stores the block's device address into `out` and returns its size.
    virtual std::int32_t getFreeMemory(std::uint32_t* out) = 0;

protected:
    std::int32_t blockSize;
};

class DefaultHeapApi : public Implementation<DefaultHeapApi, HeapApi> {
public:
    explicit DefaultHeapApi(OptionSet& options);
    std::int32_t getFreeMemory(std::uint32_t* out) override;

private:
    void* block_ = nullptr;
};

} // namespace tarnel
