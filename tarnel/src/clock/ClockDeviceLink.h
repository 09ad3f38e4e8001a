// ClockDeviceLink: what the clocks need of the simulated kernel and of the
// device OS: a kernel thread for the minute timer, the messages of the
// virtual machine's task, and the device OS's static coarse timers.
//
// The clocks reach these services through this one small interface, so
// that they can be tested apart from the kernel and the device OS. The link
// in force is the one installed with setClockDeviceLink; without one, the
// default link uses the kernel's scheduler and task queues (which must
// exist, as the minute timer needs them) and leaves the static timers
// to the device OS's native timer service, which is not part of the clocks:
// it starts and stops them through the static timer entries below once
// they are installed.
#pragma once

#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"
#include "kernel/Scheduler.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarnel {

// The clocks' events of DEVICE_RTC (device_number::kRtc) messages.
inline constexpr std::uint32_t kRtcAlarmExpired = 0x300;
inline constexpr std::uint32_t kRtcTimeChanged = RTC_TIME_CHANGED;
inline constexpr std::uint32_t kRtcAlarmSet = 0x303;
// The virtual machine's task and the minute timer's, as 8-bit task ids.
inline constexpr auto kApplicationTask = static_cast<std::uint8_t>(thread_id::kApplication);
inline constexpr auto kMinuteTimerTask = static_cast<std::uint8_t>(thread_id::kMinuteTimer);

class ClockDeviceLink {
public:
    virtual ~ClockDeviceLink() = default;
    // Creates kernel thread `id` running `body` (the scheduler's create).
    virtual void createThread(std::int32_t id, std::function<void()> body, const std::string& name,
                              int stackSize) = 0;
    // Receives the calling task's next message, waiting for one
    // (KovGetMessage); the contents are not needed.
    virtual void receiveMessage() = 0;
    // Whether a message from `device` with `event` waits in the queue of
    // `task` (findQueuedMessage).
    virtual bool isMessageQueued(std::uint8_t task, std::uint32_t device, std::uint32_t event) = 0;
    // Posts a message from `device` with `event` and all other words 0 to
    // `task` (KovPostMessage).
    virtual void postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event) = 0;
    // The device OS's static coarse timers (NStopTimer,
    // NStartCoarseTimerSpecific); expiries arrive as DEVICE_TIMER messages
    // to `task`.
    virtual void stopStaticTimer(std::uint32_t timer) = 0;
    virtual void startStaticTimer(std::uint8_t task, std::uint32_t timer, std::uint32_t shortestTicks,
                                  std::uint32_t longestTicks, bool periodic) = 0;
};

// The device OS's static timer entries that the default link calls: the
// exports NStartCoarseTimerSpecific and NStopTimer. The clocks link no
// export themselves; the native timer module installs them (a static
// initialiser of its unit), and until then the default link leaves static
// timers alone.
struct StaticTimerEntries {
    std::uint32_t (*start)(std::uint8_t task, std::int32_t timer, std::uint32_t shortestTicks,
                           std::uint32_t longestTicks, std::uint32_t periodic);
    std::uint32_t (*stop)(std::int32_t timer);
};
// Installs the entries (nullptr removes them); the caller keeps them alive.
void setStaticTimerEntries(const StaticTimerEntries* entries) noexcept;

// The link in force; never null.
ClockDeviceLink& clockDeviceLink() noexcept;
// Installs a link (nullptr restores the default). The caller keeps the
// object alive while it is installed.
void setClockDeviceLink(ClockDeviceLink* link) noexcept;

} // namespace tarnel
