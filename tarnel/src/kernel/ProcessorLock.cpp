/*
 * Hands one lock between kernel threads and service passes, with a host mutex guarding the holder,
 * the count of waiting passes and the re-entry hook. Plain acquisition waits until the lock is
 * free and no pass waits, while a pass waits only for the holder. A thread that gives the lock up
 * for a while returns through the hook if one is set.
 */
#include "ProcessorLock.h"

#include "util/Exception.h"

namespace tarnel {

ProcessorLock& ProcessorLock::instance() {
    static ProcessorLock* lock = new ProcessorLock;  // outlives every thread at exit
    return *lock;
}

void ProcessorLock::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !held_ && passesWaiting_ == 0; });
    held_ = true;
    owner_ = std::this_thread::get_id();
}

bool ProcessorLock::tryAcquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ || passesWaiting_ != 0) {
        return false;
    }
    held_ = true;
    owner_ = std::this_thread::get_id();
    return true;
}

void ProcessorLock::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the owning thread may release; a second release throws too, since held_ is already
        // false.
        if (!held_ || owner_ != std::this_thread::get_id()) {
            throw Exception("Processor lock released by a thread that does not hold it");
        }
        held_ = false;
        owner_ = std::thread::id{};
    }
    // Wakes all waiters because their conditions differ: a single wake-up could reach a kernel
    // thread that must still wait for a pass.
    changed_.notify_all();
}

void ProcessorLock::acquireForPass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the wait, so from here on acquire and tryAcquire hold back even when the lock
    // becomes free.
    ++passesWaiting_;
    changed_.wait(lock, [this] { return !held_; });
    --passesWaiting_;
    held_ = true;
    owner_ = std::this_thread::get_id();
}

bool ProcessorLock::acquireForPass(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++passesWaiting_;
    // The result is the condition itself, so a lock freed just as the limit runs out is still
    // taken.
    const bool free = changed_.wait_for(lock, limit, [this] { return !held_; });
    --passesWaiting_;
    if (!free) {
        // Kernel threads held back by the waiting pass may take P again.
        lock.unlock();
        changed_.notify_all();
        return false;
    }
    held_ = true;
    owner_ = std::this_thread::get_id();
    return true;
}

bool ProcessorLock::passWaiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return passesWaiting_ != 0;
}

bool ProcessorLock::isHeldByCurrentThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ && owner_ == std::this_thread::get_id();
}

bool ProcessorLock::yieldToPass() {
    if (!passWaiting() || !isHeldByCurrentThread()) {
        return false;
    }
    release();
    reenter();
    return true;
}

void ProcessorLock::setReentry(std::function<void()> reentry) {
    std::lock_guard<std::mutex> lock(mutex_);
    reentry_ = std::move(reentry);
}

void ProcessorLock::reenter() {
    std::function<void()> reentry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the hook runs without mutex_, which is not recursive and which the hook
        // needs when it calls acquire.
        reentry = reentry_;
    }
    if (reentry) {
        reentry();
    } else {
        acquire();
    }
}

// Remembers whether this scope released the lock, so a nested scope neither releases nor
// re-enters.
ProcessorLock::Released::Released() : held_(instance().isHeldByCurrentThread()) {
    if (held_) {
        instance().release();
    }
}

ProcessorLock::Released::~Released() {
    if (held_) {
        instance().reenter();
    }
}

} // namespace tarnel
