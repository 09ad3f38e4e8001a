// The device manager's socket client against a service that answers some
// requests and stays silent on the rest: a call the service leaves
// unanswered fails once the answer limit has passed, the connection is then
// dropped, and an open channel hears that it closed.
#include "platform/DevMgrFrames.h"
#include "platform/DeviceManager.h"
#include "platform/test/ScopedRuntimeDir.h"

#include "tests/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

using namespace devmgr;

// Listens at the service's socket, takes one client and answers only the
// request types it is given: a list with one handheld (PIN 7), an open with
// channel 5. Everything else gets no answer.
class SilentService {
public:
    explicit SilentService(std::set<std::uint8_t> answered) : answered_(std::move(answered)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ADD_FAILURE() << "the silent service cannot listen at " << path;
            return;
        }
        server_ = std::thread([this] { serve(); });
    }
    ~SilentService() {
        ::shutdown(listener_, SHUT_RDWR);
        if (server_.joinable()) {
            server_.join();
        }
        ::close(listener_);
    }

private:
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        // Ends when the client drops the connection.
        receiveFrames(fd, [&](Frame& frame) {
            if (answered_.count(frame.type) == 0) {
                return true;
            }
            if (frame.type == kList) {
                sendAll(fd, encodeFrame(kDevices, words({1, 7})));
            } else if (frame.type == kOpen) {
                sendAll(fd, encodeFrame(kOpened, words({static_cast<std::uint32_t>(devmgr::kOk), 5})));
            }
            return true;
        });
        ::close(fd);
    }

    const std::set<std::uint8_t> answered_;
    int listener_ = -1;
    std::thread server_;
};

class Opener final : public ChannelEvents {
public:
    std::atomic<bool> closed{false};
    DeviceStatus packetAvailable() override { return DeviceStatus::ok(); }
    DeviceStatus passwordChallenge(std::uint32_t, std::uint8_t*) override {
        return DeviceStatus{DeviceStatus::kFail, "no answer"};
    }
    DeviceStatus channelClosed() override {
        closed = true;
        return DeviceStatus::ok();
    }
};

TEST(DeviceManagerClient, ACallTheServiceLeavesUnansweredFailsAndDropsTheConnection) {
    struct Case {
        const char* call;
        std::set<std::uint8_t> answered;
        // Makes the unanswered call on an open channel (or none).
        std::function<DeviceStatus(DeviceChannel&)> onChannel;
    };
    const Case cases[] = {
        {"list", {}, nullptr},
        {"open", {kList}, nullptr},
        {"write", {kList, kOpen},
         [](DeviceChannel& channel) {
             const std::uint8_t packet[3] = {1, 2, 3};
             return channel.writePacket(packet, sizeof packet);
         }},
        {"read", {kList, kOpen},
         [](DeviceChannel& channel) {
             std::uint8_t buffer[16];
             std::uint32_t count = 0;
             return channel.readPacket(buffer, sizeof buffer, count);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        test::ScopedRuntimeDir runtime;
        SilentService service(c.answered);
        // Long enough for the answers the fake gives even on a loaded
        // machine; the silent call takes it in full.
        std::shared_ptr<DeviceManager> manager = connectDeviceManager(std::chrono::seconds(1));
        ASSERT_NE(manager, nullptr);

        std::vector<std::shared_ptr<AttachedDevice>> devices;
        DeviceStatus status = manager->attachedDevices(devices);
        Opener opener;
        std::shared_ptr<DeviceChannel> channel;
        if (!status.failed()) {
            ASSERT_EQ(devices.size(), 1u);
            status = devices.front()->openChannel("echo", opener, channel);
        }
        if (!status.failed()) {
            ASSERT_NE(channel, nullptr);
            status = c.onChannel(*channel);
            EXPECT_TRUE(tarnel::test::waitFor([&] { return opener.closed.load(); }))
                << "the open channel was not told that it closed";
        }
        EXPECT_EQ(status.code, DeviceStatus::kAbort) << status.text;
        EXPECT_EQ(channel == nullptr, c.onChannel == nullptr);
        // A late answer could no longer be paired with its call: the
        // connection is gone, even for requests the service would answer.
        EXPECT_EQ(manager->attachedDevices(devices).code, DeviceStatus::kAbort);
    }
}

} // namespace
} // namespace tarnel::platform
