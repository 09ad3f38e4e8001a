/*
 * Maps the handle words of device semaphores to shared kernel mutexes and lets Mutex obtain its
 * own from the same factory. The handle table has its own host mutex, held only while a handle is
 * added or looked up.
 */
#include "Mutex.h"

#include "EventThread.h"
#include "util/LogPrint.h"

TARNEL_REGISTER_INTERFACE(tarnel::MutexFactory);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/Mutex";

} // namespace

void MutexFactory::initSemaphore(std::uint32_t* handleWord) {
    std::shared_ptr<MutexImpl> mutex(createMutex());
    std::lock_guard<std::mutex> lock(handlesMutex_);
    // After handle 0xFFFFFFFF the counter wraps to 0 and is moved on to 1.
    std::uint32_t handle = nextHandle_++;
    if (nextHandle_ == 0) {
        nextHandle_ = 1;  // 0 stays the word of a semaphore never set up
    }
    semaphoreHandles_[handle] = std::move(mutex);
    *handleWord = handle;
}

std::shared_ptr<MutexImpl> MutexFactory::findSemaphore(const std::uint32_t* handleWord) {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    auto found = semaphoreHandles_.find(*handleWord);
    return found == semaphoreHandles_.end() ? nullptr : found->second;
}

std::uint32_t MutexFactory::lockSemaphore(std::uint32_t* handleWord) {
    if (interruptContextFlag() && isEventThread()) {
        LogPrint(2, kSource, __LINE__, "Can't lock semaphore from an interrupt handler");
    }
    // The table's mutex is free again before lock() may block; otherwise a waiter would keep the
    // owner from finding the semaphore to unlock it.
    std::shared_ptr<MutexImpl> mutex = findSemaphore(handleWord);
    if (!mutex) {
        return 0;
    }
    mutex->lock();
    return 1;
}

void MutexFactory::unlockSemaphore(std::uint32_t* handleWord) {
    if (std::shared_ptr<MutexImpl> mutex = findSemaphore(handleWord)) {
        mutex->unlock();
    }
}

Mutex::Mutex() : impl_(MutexFactory::instance().createMutex()) {}

} // namespace tarnel
