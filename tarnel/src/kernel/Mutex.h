// Kernel mutexes and the device OS's semaphores.
//
// A kernel mutex is recursive and serves its waiters first come, first
// served; only the running kernel thread may lock it (a waiter is blocked
// in the scheduler and costs no host time). MutexFactory makes them and
// keeps the device OS's semaphores: a semaphore is a 32-bit word in the
// caller's memory holding a handle, numbered from a counter starting at 1
// (never made from an address), under which the factory keeps a kernel
// mutex. A word holding a handle the factory does not know (0 above all)
// locks nothing: lockSemaphore returns 0 and unlockSemaphore does nothing.
// Mutex is the client handle that owns one implementation.
#pragma once

#include "module/Module.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tarnel {

class MutexImpl {
public:
    virtual ~MutexImpl() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class MutexFactory : public GlobalInterface<MutexFactory> {
public:
    using GlobalInterface::GlobalInterface;

    // A new mutex, owned by the caller.
    virtual MutexImpl* createMutex() = 0;

    // The bodies of KovInitSemaphore, KovLockSemaphore, KovUnlockSemaphore.
    void initSemaphore(std::uint32_t* handleWord);
    std::uint32_t lockSemaphore(std::uint32_t* handleWord);
    void unlockSemaphore(std::uint32_t* handleWord);

private:
    std::shared_ptr<MutexImpl> findSemaphore(const std::uint32_t* handleWord);

    std::mutex handlesMutex_;
    std::uint32_t nextHandle_ = 1;
    std::map<std::uint32_t, std::shared_ptr<MutexImpl>> semaphoreHandles_;
};

class Mutex {
public:
    // Made with the registered MutexFactory.
    Mutex();
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual void lock() { impl_->lock(); }
    virtual void unlock() { impl_->unlock(); }
    MutexImpl& impl() { return *impl_; }

private:
    std::unique_ptr<MutexImpl> impl_;
};

} // namespace tarnel
