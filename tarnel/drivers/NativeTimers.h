// The device OS's native timers: 110 timers on one queue sorted by
// earliest expiry, driven by a single host timer that stands for the
// handheld's hardware timer.
//
// Slots 0 to 61 are static timers, numbered by their users; slots 62 to
// 109 are dynamic timers, allocated for the virtual machine's application
// timers, which name a timer by a 32-bit user value. Every timer has a
// window (earliest and latest tick); the hardware timer is armed for the
// earliest latest tick among the timers due by then, so timers with slack
// fire together. All times are 32-bit ticks of ReadRtcDword, compared by
// their differences from a reference tick, so they survive the wrap; the
// constants are tick counts whatever the clock's rate.
//
// An expiry posts a DEVICE_TIMER message to the owning task (event: the
// slot, or the dynamic timer's user value); while that message is unread,
// further expiries raise its word 2 instead of posting again. Periodic
// timers and timers longer than the extension quantum are re-armed by the
// timer task (kernel thread 3), never in the expiry itself; in between the
// slot is "restart pending". Every change of the queue runs with simulated
// interrupts disabled; the host timer's expiry runs on the event thread,
// the simulated interrupt context.
//
// The table and the queue are static state of the device OS code: they
// outlive the module that wraps them. The code reaches the simulator only
// through the exports; its log source is "drivers/ntimers".
#pragma once

#include "kernel/HandheldMessage.h"

#include <cstdint>

namespace tarnel::drivers {

inline constexpr int kTimerSlots = 110;  // also "no slot"
inline constexpr int kFirstDynamicTimer = 62;
inline constexpr std::uint32_t kExtensionQuantum = 0x7E900000;  // ticks; longer timers run in legs
inline constexpr std::uint32_t kHardwareTimerCap = 0x1E8000;    // ticks; longest single arming
inline constexpr std::uint32_t kLongestDynamicDuration = 0xD2F000;  // native ticks
inline constexpr std::uint32_t kExpireRequest = 0x1234ABCD;
inline constexpr std::uint32_t kRestartRequest = 0xABCD1234;

namespace timer_status {
inline constexpr std::uint8_t kQueued = 0x01;
inline constexpr std::uint8_t kPeriodic = 0x02;
inline constexpr std::uint8_t kAllocated = 0x04;  // a dynamic slot in use
inline constexpr std::uint8_t kRestartPending = 0x10;
inline constexpr std::uint8_t kExtensionPending = 0x20;  // the short first leg of a long timer
inline constexpr std::uint8_t kLongTimer = 0x40;
} // namespace timer_status

struct TimerSlot {
    std::uint32_t min;  // earliest expiry tick
    std::uint32_t max;  // latest expiry tick
    std::uint32_t set;  // tick at which the current period began
    std::int32_t next;  // queue links; kTimerSlots is none
    std::int32_t prev;
    std::uint8_t dest;  // the task that receives the expiry
    std::uint8_t status;
};

// The timer operations (the exports of TimerApi and StaticTimerApi).
// Durations are clock ticks from now; results are 1 when done, 0 when
// refused.
int nStartCoarseTimerSpecific(std::uint8_t task, std::int32_t timer, std::uint32_t minDuration,
                              std::uint32_t maxDuration, std::uint32_t periodic);
int nStartTimerSpecific(std::uint8_t task, std::int32_t timer, std::uint32_t duration, std::uint32_t periodic);
int nStartTimerStatic(std::int32_t timer, std::uint32_t duration, std::uint32_t periodic);
int nStopTimer(std::int32_t timer);
void expireTimers();
void expireTimersOnPowerUp();
// Application timers of task 19: `duration` in native ticks (256 clock
// ticks), type 1 periodic, 2 once.
int kovSetNativeTimer(std::uint32_t id, std::uint32_t duration, std::uint32_t type);
void kovKillTimer(std::uint32_t id);

// The module's lifecycle. connectNativeTimers makes the process's host
// timer on first use and connects its expiry (priority 50);
// disconnectNativeTimers ends that connection. startTimerTask creates
// kernel thread 3 once per process: a second module keeps the first task.
void connectNativeTimers();
void disconnectNativeTimers();
void startTimerTask();

// The timer task's handling of one message (its loop receives and passes
// them on); the expiry pass that the host timer runs.
void handleTimerTaskMessage(const HandheldMessage& message);
void runTimerExpiry();

// Inspection and a fresh start, for tests.
const TimerSlot& timerSlot(int slot);
int timerQueueHead();
int timersInQueue();
std::uint32_t hardwareExpiryTick();
std::uint32_t dynamicTimerUserValue(int slot);
void resetNativeTimers();

} // namespace tarnel::drivers
