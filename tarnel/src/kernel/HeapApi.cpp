#include "HeapApi.h"

#include "module/OptionSet.h"
#include "util/Exception.h"

#include "platform/DeviceArena.h"

#include <mutex>

TARNEL_REGISTER_INTERFACE(tarnel::HeapApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultHeapApi);

namespace tarnel {

namespace {

// The arena never gives memory back, so a block made by an earlier module
// (before a restart) is reused when it is large enough; its old users have
// parked by then.
struct BlockCache {
    std::mutex mutex;
    void* block = nullptr;
    std::size_t size = 0;
};

BlockCache& cache() {
    static BlockCache* instance = new BlockCache;
    return *instance;
}

} // namespace

HeapApi::HeapApi(OptionSet& options)
    : GlobalInterface(options), blockSize(optionCast<int>(options.findOption("size")).getValue()) {
    if (blockSize < 0) {
        throw Exception("The option size of HeapApi must not be negative");
    }
}

DefaultHeapApi::DefaultHeapApi(OptionSet&) {}

std::int32_t DefaultHeapApi::getFreeMemory(std::uint32_t* out) {
    if (block_ == nullptr) {
        BlockCache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto wanted = static_cast<std::size_t>(blockSize);
        if (c.block == nullptr || c.size < wanted) {
            c.block = platform::DeviceArena::global().allocate(wanted == 0 ? 16 : wanted, 16);
            c.size = wanted;
        }
        block_ = c.block;
    }
    *out = platform::DeviceArena::global().toDevice(block_);
    return blockSize;
}

} // namespace tarnel
