#include "ClockDeviceLink.h"

#include "util/InstalledService.h"

#include "kernel/HandheldMessage.h"
#include "kernel/MessageApi.h"
#include "kernel/Scheduler.h"

namespace tarnel {

namespace {

// The kernel's threads and task queues. The device OS's static timers are
// the native timer service's, which is not linked into the clocks: until
// it installs a link of its own that starts them, their requests go
// nowhere, as the exported functions behave without an implementation.
class KernelLink : public ClockDeviceLink {
public:
    void createThread(std::int32_t id, std::function<void()> body, const std::string& name, int stackSize) override {
        Scheduler::instance().createThread(id, std::move(body), name, stackSize);
    }
    void receiveMessage() override {
        HandheldMessage message{};
        MessageApi::instance().receive(&message);
    }
    bool isMessageQueued(std::uint8_t task, std::uint32_t device, std::uint32_t event) override {
        return findQueuedMessage(task, device, event) != nullptr;
    }
    void postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event) override {
        tarnel::postMessage(task, device, event, 0, 0, 0, 0, 0);
    }
    void stopStaticTimer(std::uint32_t) override {}
    void startStaticTimer(std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t, bool) override {}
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

void setClockDeviceLink(ClockDeviceLink* object) noexcept {
    installed.install(object);
}

} // namespace tarnel
