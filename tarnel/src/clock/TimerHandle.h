// TimerHandle: the one way a simulated facility uses a timer.
//
// A handle is a small member of the module that uses it. It is an event
// source: construction takes the next id of the process-wide counter that
// options and menu items share, and the TimerExpiredEvent of its timer
// carries that id, so handlers connect for it (TimerExpiredEvent::connect
// or Handler::connectFiltered). Its host timer is made by the timer factory
// on the first start and deleted with the handle.
//
// Counts are in units of 1/unitsPerSecond second (1000: milliseconds, 1:
// seconds), or in timer ticks when unitsPerSecond is 0; they become ticks
// as count × frequency ÷ unitsPerSecond, with a 64-bit product and a
// truncating division, using the factory's frequency at each start.
// startAtUtc aims at a UTC time in milliseconds: a time already past
// expires one tick from now, and a time beyond the longest start (2^32 − 1
// ticks) is cut to it, so the owner checks the time on expiry. Once
// shutdown has begun, starts do nothing; stop always reaches the timer.
//
// The handle's timer announces expiries through events that hold the
// handle weakly: an expiry that arrives after the handle is gone is
// dropped.
#pragma once

#include "TimerImpl.h"

#include "module/EventGenerator.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace tarnel {

class TimerHandle : public EventGenerator {
public:
    explicit TimerHandle(std::uint32_t unitsPerSecond = 0);
    ~TimerHandle() override;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;

    void startOnce(std::uint32_t count);
    void startPeriodic(std::uint32_t count);
    void startAtUtc(std::uint64_t dueUtcMs);
    void stop();

    // The handle's unit, or the factory's frequency when it counts ticks.
    std::uint32_t unitsPerSecond() const;
    // Ticks of a count in the handle's unit at the factory's frequency.
    std::uint32_t countToTicks(std::uint32_t count) const;

    // Lives exactly as long as the handle; events keep it weakly.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

private:
    // The timer, made on the first start; null once shutdown has begun.
    TimerImpl* ensureImpl();
    TimerImpl* currentImpl();

    // Guards the making of the timer: a handle shared by several threads
    // (the UTC callback queue's) must not make two.
    std::mutex implMutex_;
    std::unique_ptr<TimerImpl> impl_;
    std::uint32_t unitsPerSecond_;
    std::shared_ptr<const void> lifetime_;
};

// Real-time-clock ticks of `ms` milliseconds: ms ÷ (1000.0 ÷ frequency),
// truncated, at the real-time clock's frequency; at most 2^32 − 1.
std::uint32_t millisecondsToTicks(std::uint32_t ms);
// The longest wait that startAtUtc reaches in one start; a later time is
// cut to it.
std::uint64_t longestUtcWaitMs();

} // namespace tarnel
