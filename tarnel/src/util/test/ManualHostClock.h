// A host clock that tests move by hand, for the tests of the clocks and of
// every subsystem whose behaviour depends on time.
//
// advance moves the wall clock and the monotonic clock together; setWallMs
// steps the wall clock alone (as a user or a time service may step the
// host's clock). waits() counts the waits on this clock that have ended, so
// a test can let a waiting thread look at the clock again after a move.
// ScopedManualHostClock installs one for a scope.
#pragma once

#include "util/HostClock.h"

#include <atomic>
#include <chrono>

namespace tarnel::testing {

class ManualHostClock : public HostClock {
public:
    explicit ManualHostClock(std::uint64_t wallMs = 1262304000000ULL /* 2010-01-01 */) : wall_(wallMs) {}

    std::uint64_t wallClockMs() override { return wall_.load(); }
    std::uint64_t monotonicMs() override { return monotonic_.load(); }
    // Waits in short slices of real time, so a thread waiting on this clock
    // sees the hand-made moves.
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::uint64_t dueMs) override {
        if (monotonicMs() < dueMs) {
            condition.wait_for(lock, std::chrono::milliseconds(1));
        }
        ++waits_;
    }
    std::uint64_t waits() const { return waits_.load(); }

    void advance(std::uint64_t ms) {
        wall_ += ms;
        monotonic_ += ms;
    }
    void setWallMs(std::uint64_t wallMs) { wall_.store(wallMs); }

private:
    std::atomic<std::uint64_t> wall_;
    std::atomic<std::uint64_t> monotonic_{1000000};
    std::atomic<std::uint64_t> waits_{0};
};

class ScopedManualHostClock : public ManualHostClock {
public:
    using ManualHostClock::ManualHostClock;
    ScopedManualHostClock() { setHostClock(this); }
    explicit ScopedManualHostClock(std::uint64_t wallMs) : ManualHostClock(wallMs) { setHostClock(this); }
    ~ScopedManualHostClock() override { setHostClock(nullptr); }
    ScopedManualHostClock(const ScopedManualHostClock&) = delete;
    ScopedManualHostClock& operator=(const ScopedManualHostClock&) = delete;
};

} // namespace tarnel::testing
