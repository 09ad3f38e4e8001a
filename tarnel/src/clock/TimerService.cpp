/*
 * Keeps one pending wake per client and runs those whose host time has come. A threaded service
 * starts its thread at the first schedule; the thread sleeps until the earliest due time or a
 * change, then calls runDue. Without the thread, wakes happen only when runDue is called from
 * outside, and nextDue tells when that is worthwhile.
 */
#include "TimerService.h"

#include "platform/HostThread.h"
#include "util/HostClock.h"

#include "util/InstalledService.h"
#include <vector>

namespace tarnel {

TimerService::TimerService(bool threaded) : threaded_(threaded) {}

TimerService::~TimerService() {
    {
        // Set under the mutex, so the thread cannot miss it between testing the flag and waiting.
        // The join must come after the release, since the thread needs the mutex to leave its
        // loop.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TimerService::schedule(const std::shared_ptr<Client>& client, std::uint64_t dueMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keyed by address, so scheduling a client again replaces its earlier due time.
        pending_[client.get()] = Entry{client, dueMs};
        if (threaded_ && !thread_.joinable() && !stopping_) {
            thread_ = std::thread([this] { threadBody(); });
        }
    }
    changed_.notify_all();
}

void TimerService::cancel(const Client& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread need not be notified: at worst it wakes at the old time, finds nothing due and
    // waits again. A client that runDue has already collected is still woken.
    pending_.erase(&client);
}

std::size_t TimerService::runDue() {
    std::vector<std::shared_ptr<Client>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint64_t now = hostClock().monotonicMs();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.dueMs <= now) {
                // The strong reference keeps the client alive through its wake; the entry of a
                // deleted client is simply erased.
                if (auto client = it->second.client.lock()) {
                    due.push_back(std::move(client));
                }
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Woken with the mutex released, because a wake may call schedule, which takes it.
    for (auto& client : due) {
        client->wake();
    }
    return due.size();
}

std::optional<std::uint64_t> TimerService::nextDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::uint64_t> earliest;
    for (const auto& [key, entry] : pending_) {
        if (!earliest || entry.dueMs < *earliest) {
            earliest = entry.dueMs;
        }
    }
    return earliest;
}

void TimerService::threadBody() {
    // A new thread takes its creator's name; this one would show in
    // debuggers and /proc as a second "UI Thread".
    platform::HostThread::setCurrentName("Timer Service");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            changed_.wait(lock);
            continue;
        }
        std::uint64_t earliest = ~std::uint64_t{0};
        for (const auto& [key, entry] : pending_) {
            earliest = std::min(earliest, entry.dueMs);
        }
        if (hostClock().monotonicMs() < earliest) {
            // Whatever ends the wait, the earliest time is computed again, as a nearer one may
            // have been scheduled meanwhile.
            hostClock().waitUntil(changed_, lock, earliest);
            continue;
        }
        // runDue takes the mutex itself, and locking it twice in one thread is not allowed.
        lock.unlock();
        runDue();
        lock.lock();
    }
}

namespace {

InstalledService<TimerService> installed;

TimerService& defaultService() {
    // Never destroyed: timers may be used until the process ends.
    static TimerService* service = new TimerService(true);
    return *service;
}

} // namespace

TimerService& timerService() noexcept {
    return installed.get(defaultService());
}

void setTimerService(TimerService* object) noexcept {
    installed.install(object);
}

} // namespace tarnel
