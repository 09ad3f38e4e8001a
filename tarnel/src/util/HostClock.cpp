#include "HostClock.h"

#include "InstalledService.h"

namespace tarnel {

namespace {

SystemHostClock& systemClock() {
    static SystemHostClock clock;
    return clock;
}

InstalledService<HostClock> installed;

} // namespace

std::uint64_t SystemHostClock::wallClockMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint64_t SystemHostClock::monotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemHostClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                std::uint64_t dueMs) {
    using namespace std::chrono;
    // Beyond a year from now the wait is as good as endless; it also keeps
    // the conversion to the clock's nanoseconds from overflowing.
    constexpr std::uint64_t kFarAway = 366ULL * 24 * 3600 * 1000;
    std::uint64_t now = monotonicMs();
    if (dueMs > now + kFarAway) {
        condition.wait(lock);
        return;
    }
    condition.wait_until(lock, steady_clock::time_point(milliseconds(dueMs)));
}

HostClock& hostClock() noexcept {
    return installed.get(systemClock());
}

void setHostClock(HostClock* object) noexcept {
    installed.install(object);
}

} // namespace tarnel
