// SystemTimers: the timer factory whose timers run on the host timer
// service.
//
// A SystemTimer is armed with a due count of real-time-clock ticks (the
// clock's reading at the start plus the ticks) and asks the timer service
// to wake it after the ticks' host milliseconds, ticks ÷ (frequency ÷
// 1000.0) + 1, truncated, at least 1. A wake compares the clock with the
// due count: a wake that comes too early is logged and rescheduled for the
// ticks that remain, keeping the period; otherwise the timer has expired
// and a TimerExpiredEvent for its handle is fired, which the event thread
// delivers to the handlers connected for the handle's id. A periodic timer
// then advances its due count by one period and is woken when the clock
// reaches it, so its expiries keep the period without drifting; when it has
// fallen behind by a whole period it waits one period rather than firing
// the missed ones in a burst. A one-shot timer disarms itself.
//
// Any thread may start and stop a timer; a start while armed replaces the
// earlier one, and after a stop or a restart has returned, only an expiry
// that was already being announced at that moment may still arrive. Once shutdown has begun, starts arm nothing and
// wakes fire nothing; the ShuttingDownEvent stops every timer. A start
// without a real-time clock or timer factory instance is dropped.
#pragma once

#include "TimerFactory.h"
#include "TimerService.h"

#include "kernel/ShuttingDownEvent.h"

#include <cstdint>
#include <memory>

class SystemTimers : public tarnel::Implementation<SystemTimers, tarnel::TimerFactory> {
public:
    class SystemTimer;

    explicit SystemTimers(tarnel::OptionSet& options);

    std::unique_ptr<tarnel::TimerImpl> createTimer(tarnel::TimerHandle& handle) override;

    // Host milliseconds of `ticks` at `frequency` ticks per second.
    static std::uint64_t hostInterval(std::uint32_t ticks, std::uint32_t frequency);
};

class SystemTimers::SystemTimer : public tarnel::TimerImpl, public tarnel::ShuttingDownEvent::Handler {
public:
    SystemTimer(tarnel::TimerHandle& owner, tarnel::TimerService& service);
    ~SystemTimer() override;

    void startOnce(std::uint32_t ticks) override;
    void startPeriodic(std::uint32_t ticks) override;
    void stop() override;
    void handle(const tarnel::ShuttingDownEvent& event) override;

private:
    class State;
    void start(std::uint32_t ticks, std::uint32_t periodTicks);

    std::shared_ptr<State> state_;
};
