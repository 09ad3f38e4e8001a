// A heap for the library that lets a number of allocations through and then
// fails a number of them (-1: every one), over the environment's pool.
#pragma once

#include "ReEnvironment.h"

#include <cstdint>

namespace tarnel::jvm::test {

class FailingHeap final : public ReHeap {
public:
    explicit FailingHeap(std::int32_t failures, std::int32_t pass = 0) : pass_(pass), failures_(failures) {}
    void* alloc(std::uint32_t size) override {
        if (pass_ > 0) {
            --pass_;
        } else if (failures_ != 0) {
            if (failures_ > 0)
                --failures_;
            return nullptr;
        }
        return reEnvironmentPool().alloc(size);
    }
    void free(void* p) override { reEnvironmentPool().free(p); }

private:
    std::int32_t pass_, failures_;
};

} // namespace tarnel::jvm::test
