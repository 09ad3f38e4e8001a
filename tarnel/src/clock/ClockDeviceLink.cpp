/*
 * Keeps two replaceable pointers, the installed link and the device OS's timer entries.
 * clockDeviceLink() gives the installed link or falls back to a KernelLink, which passes its calls
 * on to the scheduler and the message queues. Its static timer calls read the second pointer
 * afresh each time, so entries installed or removed later count from the next call.
 */
#include "ClockDeviceLink.h"

#include "util/InstalledService.h"

#include "kernel/HandheldMessage.h"
#include "kernel/MessageApi.h"
#include "kernel/Scheduler.h"

#include <atomic>

namespace tarnel {

namespace {

std::atomic<const StaticTimerEntries*> staticTimerEntries{nullptr};

// The kernel's threads and task queues, and the device OS's static timers
// through their installed entries: until they are installed, the static
// timers' requests go nowhere, as the exported functions behave without an
// implementation.
class KernelLink : public ClockDeviceLink {
public:
    void createThread(std::int32_t id, std::function<void()> body, const std::string& name, int stackSize) override {
        Scheduler::instance().createThread(id, std::move(body), name, stackSize);
    }
    void receiveMessage() override {
        // The message is taken off the queue and dropped, since the caller only waits for its
        // arrival.
        HandheldMessage message{};
        MessageApi::instance().receive(&message);
    }
    bool isMessageQueued(std::uint8_t task, std::uint32_t device, std::uint32_t event) override {
        return findQueuedMessage(task, device, event) != nullptr;
    }
    void postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event) override {
        // The qualified name is needed: a plain postMessage would find this three-argument member
        // and not the kernel's function.
        tarnel::postMessage(task, device, event, 0, 0, 0, 0, 0);
    }
    void stopStaticTimer(std::uint32_t timer) override {
        // Loaded once, so that a removal between the test and the call cannot make the pointer
        // null.
        if (const StaticTimerEntries* entries = staticTimerEntries.load()) {
            entries->stop(static_cast<std::int32_t>(timer));
        }
    }
    void startStaticTimer(std::uint8_t task, std::uint32_t timer, std::uint32_t shortest, std::uint32_t longest,
                          bool periodic) override {
        if (const StaticTimerEntries* entries = staticTimerEntries.load()) {
            entries->start(task, static_cast<std::int32_t>(timer), shortest, longest, periodic ? 1 : 0);
        }
    }
};

KernelLink& kernelLink() {
    static KernelLink link;
    return link;
}

InstalledService<ClockDeviceLink> installed;

} // namespace

ClockDeviceLink& clockDeviceLink() noexcept {
    return installed.get(kernelLink());
}

void setStaticTimerEntries(const StaticTimerEntries* entries) noexcept {
    staticTimerEntries.store(entries);
}

void setClockDeviceLink(ClockDeviceLink* object) noexcept {
    installed.install(object);
}

} // namespace tarnel
