// TimerService: the host thread that wakes the system timers when their
// time has come.
//
// A client is scheduled for a moment of the host clock's monotonic
// milliseconds; a later schedule of the same client replaces the earlier
// one. The service keeps clients weakly, so a client that is gone is
// simply not woken. runDue wakes every client whose moment has come, each
// outside the service's lock, so a client may schedule itself again while
// it is woken. The service's own thread, started with the first schedule,
// waits on a condition variable until the earliest moment (or a new
// schedule) and then runs runDue; a service built without a thread leaves
// runDue to its owner, which is how tests drive the timers with a clock
// they move by hand. timerService() gives the service in force: a threaded
// one on hostClock(), unless another is installed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnel {

class TimerService {
public:
    class Client {
    public:
        virtual ~Client() = default;
        virtual void wake() = 0;
    };

    explicit TimerService(bool threaded);
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // Wakes `client` once the host's monotonic clock reaches `dueMs`.
    void schedule(const std::shared_ptr<Client>& client, std::uint64_t dueMs);
    void cancel(const Client& client);
    // Wakes the clients whose moment has come; returns how many it woke.
    std::size_t runDue();
    // The earliest scheduled moment, if any.
    std::optional<std::uint64_t> nextDue() const;

private:
    void threadBody();

    struct Entry {
        std::weak_ptr<Client> client;
        std::uint64_t dueMs;
    };
    const bool threaded_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const Client*, Entry> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

// The service in force; never null.
TimerService& timerService() noexcept;
// Installs a service (nullptr restores the default). The caller keeps the
// object alive while it is installed and while timers use it.
void setTimerService(TimerService* service) noexcept;

} // namespace tarnel
