#include "TimedWatchdog.h"

#include "KernelFailure.h"

#include "module/OptionSet.h"
#include "util/FunctionWithResult.h"
#include "util/HostClock.h"
#include "util/LogPrint.h"
#include "util/Services.h"
#include "util/SystemThread.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::TimedWatchdog);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/TimedWatchdog";

const char* const kTimeoutText =
    "A watchdog timeout has occurred. This is most likely caused by deadlock or livelock. It can also be caused by "
    "step debugging; in that case, the watchdog should be disabled using the /no-watchdog command-line option.";

} // namespace

// A one-shot timer whose expiry is handed to the UI thread. Its own host
// thread only waits for the deadline, on the host clock in force (a manual
// one in tests); the watchdog's logic runs on the UI thread, so expiries
// wait while the UI thread is busy.
class TimedWatchdog::Timer : public std::enable_shared_from_this<Timer> {
public:
    explicit Timer(TimedWatchdog* owner) : owner_(owner) {}

    void launch() {
        std::weak_ptr<Timer> weak = shared_from_this();
        thread_ = SystemThread("Watchdog Timer", [weak] {
            if (auto self = weak.lock()) {
                self->loop();
            }
        }, 1);
        thread_.resume();
    }

    // Starts afresh: the pending expiry is replaced. Any thread. The timer's
    // thread is woken only when the new deadline comes before the one it
    // waits for; a later one it finds when its wait ends, so the kicks of a
    // busy device cost no wake-up each.
    void start(std::uint64_t periodMs) {
        bool sooner;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deadline_ = hostClock().monotonicMs() + periodMs;
            sooner = *deadline_ < waitingUntil_;
        }
        if (sooner) {
            changed_.notify_all();
        }
    }

    // The owner is going: no more calls reach it, and the thread ends.
    void close() {
        {
            std::lock_guard<std::recursive_mutex> owner(ownerMutex_);
            std::lock_guard<std::mutex> lock(mutex_);
            owner_ = nullptr;
            closed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Calls `function` with the owner unless it has gone meanwhile.
    template <typename F>
    void withOwner(F function) {
        std::lock_guard<std::recursive_mutex> owner(ownerMutex_);
        TimedWatchdog* current;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current = owner_;
        }
        if (current != nullptr) {
            function(*current);
        }
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!closed_) {
            HostClock& clock = hostClock();
            if (!deadline_ || clock.monotonicMs() < *deadline_) {
                waitingUntil_ = deadline_.value_or(kNever);
                clock.waitUntil(changed_, lock, waitingUntil_);
                waitingUntil_ = 0;
            } else {
                deadline_.reset();
                std::weak_ptr<Timer> weak = weak_from_this();
                lock.unlock();
                callFunctionOnUiThreadAsync([weak] {
                    if (auto self = weak.lock()) {
                        self->withOwner([](TimedWatchdog& owner) { owner.onTimer(); });
                    }
                });
                lock.lock();
            }
        }
    }

    // Held while the owner is called, so that it cannot go meanwhile.
    std::recursive_mutex ownerMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    // On the host clock's monotonic count.
    std::optional<std::uint64_t> deadline_;
    // What the thread's current wait ends at; 0 while it is not waiting.
    std::uint64_t waitingUntil_ = 0;
    TimedWatchdog* owner_;
    bool closed_ = false;
    SystemThread thread_;
};

TimedWatchdog::TimedWatchdog(OptionSet& options)
    : period_(optionCast<int>(options.findOption("period")).getValue()), timer_(std::make_shared<Timer>(this)) {
    timer_->launch();
    StartingUpEvent::Handler::connect(*this, 50);
    ShuttingDownEvent::Handler::connect(*this, 50);
    setInterruptWatchdog(this);
}

TimedWatchdog::~TimedWatchdog() {
    setInterruptWatchdog(nullptr);
    timer_->close();
}

void TimedWatchdog::handle(const StartingUpEvent&) {
    startTimer();
}

void TimedWatchdog::handle(const ShuttingDownEvent&) {
    enable(false);
}

void TimedWatchdog::kick() {
    expired = false;
    startTimer();
}

void TimedWatchdog::enable(bool on) {
    if (on && !enabled_) {
        startTimer();
    }
    enabled_ = on;
}

void TimedWatchdog::startTimer() {
    // The timer restarts from any thread. Only the refusal of a bad period
    // is handed to the UI thread, where it has always been reported.
    if (period_ > 0) {
        armTimer();
        return;
    }
    if (!services().shell().isUiThread()) {
        std::weak_ptr<Timer> weak = timer_;
        callFunctionOnUiThreadAsync([weak] {
            if (auto timer = weak.lock()) {
                timer->withOwner([](TimedWatchdog& owner) { owner.armTimer(); });
            }
        });
        return;
    }
    armTimer();
}

void TimedWatchdog::armTimer() {
    if (period_ <= 0) {
        LogPrint(2, kSource, __LINE__, "Could not start watchdog timer");
        return;
    }
    timer_->start(static_cast<std::uint64_t>(period_));
}

void TimedWatchdog::onTimer() {
    if (!enabled_) {
        return;
    }
    if (isExpired()) {
        reportCatastrophicFailure(kTimeoutText, failure_code::kWatchdogTimeout);
        return;
    }
    expired = true;
    startTimer();
}

} // namespace tarnel
