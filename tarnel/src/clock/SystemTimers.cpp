/*
 * Runs each timer as a shared State that the timer service wakes on host time, while the real-time
 * clock's ticks decide whether it has expired. start computes the due count and schedules the
 * State; wake reads the clock again and reschedules, advances the period or disarms. The State's
 * mutex is held while the service is called, but the service calls wake without holding its own,
 * so the two locks are always nested in the same order.
 */
#include "SystemTimers.h"

#include "FrequencyOption.h"
#include "util/HostClock.h"
#include "RealTimeClock.h"
#include "TimerExpiredEvent.h"

#include "kernel/EventThread.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"

#include <limits>
#include <mutex>

using namespace tarnel;

namespace {

const char* const kSource = "src/clock/SystemTimers";

// The timer factory's frequency and the real-time clock's reading; false
// when either module has no instance.
bool readClock(std::uint32_t& frequency, std::uint64_t& now) {
    try {
        frequency = TimerFactory::instance().frequency;
        now = RealTimeClock::instance().ReadRtcWhole();
        return true;
    } catch (const NoInstanceSetException&) {
        return false;
    }
}

} // namespace

TARNEL_REGISTER_INTERFACE(TimerFactory);
TARNEL_REGISTER_IMPLEMENTATION(SystemTimers);

namespace tarnel {

TimerFactory::TimerFactory(OptionSet& options) : GlobalInterface(options), frequency(readFrequencyOption(options)) {}

} // namespace tarnel

// What the timer service wakes: the armed state of one timer, shared with
// the service weakly, so a wake of a deleted timer finds nothing.
class SystemTimers::SystemTimer::State : public TimerService::Client,
                                         public std::enable_shared_from_this<SystemTimer::State> {
public:
    // The id and the lifetime are copied while the handle still exists. wake hands these copies to
    // the event, because the handle may be gone by then and its address must not be followed.
    State(TimerHandle& owner, TimerService& service)
        : service(service), owner(&owner), ownerId(owner.getId()), ownerLifetime(owner.lifetime()) {}

    void wake() override;

    TimerService& service;
    const TimerHandle* const owner;
    const std::uint32_t ownerId;
    const std::weak_ptr<const void> ownerLifetime;

    std::mutex mutex;
    bool armed = false;
    // A reading of the real-time clock, not a host time; the timer has expired once the clock
    // reaches it.
    std::uint64_t dueTicks = 0;
    std::uint32_t periodTicks = 0;
    // Host milliseconds computed at the last start; wake uses them only for a periodic timer that
    // has fallen behind.
    std::uint64_t intervalMs = 0;
};

SystemTimers::SystemTimers(OptionSet&) {}

std::unique_ptr<TimerImpl> SystemTimers::createTimer(TimerHandle& handle) {
    return std::make_unique<SystemTimer>(handle, timerService());
}

std::uint64_t SystemTimers::hostInterval(std::uint32_t ticks, std::uint32_t frequency) {
    // The added 1 makes up for the truncation, so the wake falls after the due tick: 100 ticks at
    // 32,768 per second last 3.05 ms and become 4.
    auto ms = static_cast<std::uint64_t>(ticks / (frequency / 1000.0) + 1.0);
    return ms == 0 ? 1 : ms;
}

SystemTimers::SystemTimer::SystemTimer(TimerHandle& owner, TimerService& service)
    : state_(std::make_shared<State>(owner, service)) {
    ShuttingDownEvent::Handler::connect(*this, 50);
}

SystemTimers::SystemTimer::~SystemTimer() {
    // A wake already running holds its own reference to the State, so it finishes on valid memory;
    // one that takes the mutex after this stop finds the timer disarmed.
    stop();
}

void SystemTimers::SystemTimer::startOnce(std::uint32_t ticks) {
    start(ticks, 0);
}

void SystemTimers::SystemTimer::startPeriodic(std::uint32_t ticks) {
    start(ticks, ticks);
}

void SystemTimers::SystemTimer::start(std::uint32_t ticks, std::uint32_t periodTicks) {
    if (isShuttingDown()) {
        return;
    }
    // Comes before the clock is read, so a start that is dropped for want of a clock still ends
    // the earlier one.
    stop();
    // The clock is read before the timer's lock is taken: the reading takes
    // the interrupt lock, which a caller of start may already hold.
    std::uint32_t frequency = 0;
    std::uint64_t now = 0;
    if (!readClock(frequency, now)) {
        return;
    }
    std::uint64_t ms = hostInterval(ticks, frequency);
    if (periodTicks == 0) {
        LogPrint(0, kSource, __LINE__, "Setting timer for %d ticks (%d ms) from now", static_cast<int>(ticks),
                 static_cast<int>(std::min<std::uint64_t>(ms, std::numeric_limits<int>::max())));
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->armed = true;
    state_->dueTicks = now + ticks;
    state_->periodTicks = periodTicks;
    state_->intervalMs = ms;
    // Scheduled with the mutex held, so a wake that comes at once waits until all the fields
    // belong to this start.
    state_->service.schedule(state_, hostClock().monotonicMs() + ms);
}

void SystemTimers::SystemTimer::stop() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Cancelling alone would not be enough: the service may already have taken the State out of
    // its list, and then only this flag keeps its wake from firing.
    state_->armed = false;
    state_->service.cancel(*state_);
}

void SystemTimers::SystemTimer::handle(const ShuttingDownEvent&) {
    stop();
}

void SystemTimers::SystemTimer::State::wake() {
    if (isShuttingDown()) {
        return;
    }
    std::uint32_t frequency = 0;
    std::uint64_t now = 0;
    if (!readClock(frequency, now)) {
        return;
    }
    bool early = false;
    bool fire = false;
    bool oneShot = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armed) {
            return;
        }
        std::uint64_t monotonic = hostClock().monotonicMs();
        if (now < dueTicks) {
            early = true;
            // A clock that was stepped back can leave more ticks than 32 bits hold; the wait is
            // then cut, and the next wake compares again.
            auto remaining = static_cast<std::uint32_t>(std::min<std::uint64_t>(dueTicks - now, 0xFFFFFFFFu));
            service.schedule(shared_from_this(), monotonic + SystemTimers::hostInterval(remaining, frequency));
        } else if (periodTicks != 0) {
            fire = true;
            // Advances from the old due count, not from the present reading. With a due count of
            // 1,000, a period of 100 and the clock at 1,030, the next is 1,100 and the wait covers
            // 70 ticks. With the clock at 1,250, 1,100 is already past and the full interval is
            // waited.
            dueTicks += periodTicks;
            std::uint64_t wait = intervalMs;
            if (dueTicks > now) {
                auto remaining = static_cast<std::uint32_t>(std::min<std::uint64_t>(dueTicks - now, 0xFFFFFFFFu));
                wait = SystemTimers::hostInterval(remaining, frequency);
            }
            service.schedule(shared_from_this(), monotonic + wait);
        } else {
            fire = true;
            oneShot = true;
            armed = false;
        }
    }
    if (early) {
        LogPrint(1, kSource, __LINE__, "Timer expired too early, rescheduling");
    }
    if (oneShot) {
        LogPrint(0, kSource, __LINE__, "Timer event");
    }
    // Fired after the mutex is released, so code that the event reaches may start or stop this
    // same timer.
    if (fire) {
        TimerExpiredEvent event(owner, ownerId, ownerLifetime);
        event.fire();
    }
}
