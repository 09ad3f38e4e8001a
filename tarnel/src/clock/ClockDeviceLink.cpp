#include "ClockDeviceLink.h"

#include <atomic>

namespace tarnel {

namespace {

// Until the kernel's messages and the device OS timers are linked in, the
// clocks' requests go nowhere, as the exported functions behave without
// their implementations.
class InertLink : public ClockDeviceLink {
public:
    void createThread(std::int32_t, std::function<void()>, const std::string&, int) override {}
    void receiveMessage() override {}
    bool isMessageQueued(std::uint8_t, std::uint32_t, std::uint32_t) override { return false; }
    void postMessage(std::uint8_t, std::uint32_t, std::uint32_t) override {}
    void stopStaticTimer(std::uint32_t) override {}
    void startStaticTimer(std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t, bool) override {}
};

InertLink& inertLink() {
    static InertLink link;
    return link;
}

std::atomic<ClockDeviceLink*> installed{nullptr};

} // namespace

ClockDeviceLink& clockDeviceLink() noexcept {
    ClockDeviceLink* link = installed.load();
    return link != nullptr ? *link : inertLink();
}

void setClockDeviceLink(ClockDeviceLink* link) noexcept {
    installed.store(link);
}

} // namespace tarnel
