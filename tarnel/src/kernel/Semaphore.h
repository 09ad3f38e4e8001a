// Kernel counting semaphores. acquire takes one unit, blocking the running
// kernel thread while none is left; release (from any thread, interrupt
// functions included) adds one and hands it to the first waiter. The
// maximum is recorded, never enforced. An initial count of -1 means the
// maximum. The Semaphore handle creates its implementation through the
// registered SemaphoreFactory on first use and frees it with itself.
#pragma once

#include "module/Module.h"

#include <memory>
#include <mutex>

namespace tarnel {

class SemaphoreImpl {
public:
    virtual ~SemaphoreImpl() = default;
    virtual void acquire() = 0;
    virtual void release() = 0;
};

class SemaphoreFactory : public GlobalInterface<SemaphoreFactory> {
public:
    using GlobalInterface::GlobalInterface;
    virtual SemaphoreImpl* createSemaphore(int maximum, int initial) = 0;
};

class Semaphore {
public:
    Semaphore(int maximum, int initial) : maximum_(maximum), initial_(initial) {}
    virtual ~Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    virtual void acquire() { impl().acquire(); }
    virtual void release() { impl().release(); }

private:
    SemaphoreImpl& impl();

    int maximum_;
    int initial_;
    std::once_flag created_;
    std::unique_ptr<SemaphoreImpl> impl_;
};

} // namespace tarnel
