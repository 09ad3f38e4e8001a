// HostClock: the one place where the simulator reads the host's time (the
// clocks of the simulated device, and the kernel's watchdog).
//
// Two readings are offered: the wall clock in milliseconds since 1970-01-01
// 00:00 UTC, from which the device's ticks and the network time derive, and
// a monotonic millisecond count, against which the host timers wait. The
// running program uses the host's real-time and monotonic clocks
// (SystemHostClock); tests install a clock they move by hand
// (ManualHostClock in test/), so every boundary can be reached without
// sleeping. hostClock() gives the clock in force.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnel {

class HostClock {
public:
    virtual ~HostClock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual std::uint64_t wallClockMs() = 0;
    // Milliseconds since an arbitrary origin; never goes back.
    virtual std::uint64_t monotonicMs() = 0;
    // Waits on `condition` (whose mutex `lock` holds) until it is notified
    // or monotonicMs() has reached `dueMs`; may return early, so callers
    // check what they wait for again.
    virtual void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           std::uint64_t dueMs) = 0;
};

// The host's real-time and monotonic clocks.
class SystemHostClock : public HostClock {
public:
    std::uint64_t wallClockMs() override;
    std::uint64_t monotonicMs() override;
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::uint64_t dueMs) override;
};

// The clock in force; never null.
HostClock& hostClock() noexcept;
// Installs a clock (nullptr restores the system clock). The caller keeps
// the object alive while it is installed.
void setHostClock(HostClock* clock) noexcept;

} // namespace tarnel
