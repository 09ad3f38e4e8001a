/*
 * Converts counts or a UTC due time into ticks for a timer made on the first start. Starts go
 * through ensureImpl, which refuses during shutdown; stop goes through currentImpl, which makes
 * nothing. The mutex covers only making and fetching the pointer, which stays valid until the
 * handle is destroyed because impl_ is not replaced.
 */
#include "TimerHandle.h"

#include "RealTimeClock.h"
#include "TimeApi.h"
#include "TimerFactory.h"

#include "kernel/EventThread.h"

#include <algorithm>

namespace tarnel {

// The integer's value has no use; the allocation serves only for its reference count, which ends
// with the handle.
TimerHandle::TimerHandle(std::uint32_t unitsPerSecond)
    : unitsPerSecond_(unitsPerSecond), lifetime_(std::make_shared<int>(0)) {}

// The timer's destructor stops its host timer.
TimerHandle::~TimerHandle() = default;

TimerImpl* TimerHandle::ensureImpl() {
    if (isShuttingDown()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(implMutex_);
    if (!impl_) {
        impl_ = TimerFactory::instance().createTimer(*this);
    }
    return impl_.get();
}

TimerImpl* TimerHandle::currentImpl() {
    std::lock_guard<std::mutex> lock(implMutex_);
    return impl_.get();
}

std::uint32_t TimerHandle::unitsPerSecond() const {
    return unitsPerSecond_ != 0 ? unitsPerSecond_ : TimerFactory::instance().frequency;
}

std::uint32_t TimerHandle::countToTicks(std::uint32_t count) const {
    if (unitsPerSecond_ == 0) {
        return count;
    }
    // 200,000 ms at 32,768 ticks per second already exceed 32 bits as a product; divided by 1,000
    // they give 6,553,600 ticks.
    std::uint64_t product = std::uint64_t{count} * TimerFactory::instance().frequency;
    return static_cast<std::uint32_t>(product / unitsPerSecond_);
}

void TimerHandle::startOnce(std::uint32_t count) {
    if (TimerImpl* impl = ensureImpl()) {
        impl->startOnce(countToTicks(count));
    }
}

void TimerHandle::startPeriodic(std::uint32_t count) {
    if (TimerImpl* impl = ensureImpl()) {
        impl->startPeriodic(countToTicks(count));
    }
}

void TimerHandle::startAtUtc(std::uint64_t dueUtcMs) {
    TimerImpl* impl = ensureImpl();
    if (impl == nullptr) {
        return;
    }
    std::uint64_t now = currentUtcTime();
    // A wait beyond what one start can reach is cut to the longest start.
    std::uint32_t ticks = 1;
    // While the device time is unset it reads as all ones, so every due time counts as past and
    // one tick is used.
    if (dueUtcMs > now) {
        ticks = millisecondsToTicks(static_cast<std::uint32_t>(std::min<std::uint64_t>(dueUtcMs - now, 0xFFFFFFFFu)));
    }
    impl->startOnce(ticks);
}

void TimerHandle::stop() {
    if (TimerImpl* impl = currentImpl()) {
        impl->stop();
    }
}

std::uint32_t millisecondsToTicks(std::uint32_t ms) {
    double frequency = RealTimeClock::instance().frequency();
    // Capped as a double, before the cast, because converting a value outside the 32-bit range is
    // undefined.
    return static_cast<std::uint32_t>(std::min(ms / (1000.0 / frequency), 4294967295.0));
}

std::uint64_t longestUtcWaitMs() {
    double frequency = RealTimeClock::instance().frequency();
    // At 32,768 ticks per second this gives 131,071,999 ms, about 36 hours; below 1,000 ticks per
    // second the 32-bit millisecond count is the limit.
    return static_cast<std::uint64_t>(std::min(4294967295.0 * (1000.0 / frequency), 4294967295.0));
}

} // namespace tarnel
