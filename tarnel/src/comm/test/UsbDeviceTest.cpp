// The simulated USB device against a fake device-manager link: start-up with
// and without the service, the cable, the request handshake with the link
// thread, both data directions and a service that goes away.
#include "comm/UsbDevice.h"

#include "comm/CommonUsbMuxApi.h"
#include "kernel/test/KernelTestSupport.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

using namespace usb_driver;
using test::waitUntil;

// Drives UsbDevice from both sides with fakes and compares the recorded traffic. FakeLink stands
// for the service: it notes the device's calls in a State shared with the test, while
// State::events lets the test make the service's calls into the device. FakeHost stands for the
// kernel and only records the posted events, so a test plays the multiplexer task itself by
// calling setReadDone(), setWriteDone() and usbRead(). Most tests begin with connect(), which
// leaves both records empty; takePosts() and linkCalls() empty them again, so a check sees only
// what came since the last one.
class FakeLink : public platform::EmulatorLink {
public:
    // Lives apart from the link because the connector hands FakeLink over in a unique_ptr; through
    // the shared pointer the test can still read it. The mutex guards the records, which the link
    // thread writes.
    struct State {
        std::mutex mutex;
        std::vector<std::string> calls;
        std::vector<std::uint8_t> lastPacket;
        // The answer to every call: 0 is success, 5 in one test is an error, and kLinkLost is a
        // lost service.
        std::int32_t result = 0;
        // Null until the device has asked the connector for a link, so events() may only be used
        // after that.
        platform::EmulatorLinkEvents* events = nullptr;
        // Runs on the link thread at the start of every call.
        std::function<void()> duringCall;
    };
    explicit FakeLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::int32_t connect() override { return record("connect"); }
    std::int32_t disconnect() override { return record("disconnect"); }
    std::int32_t writeDone(std::uint32_t length) override { return record("write done " + std::to_string(length)); }
    std::int32_t readReady(const std::uint8_t* packet, std::uint32_t length) override {
        // The hook runs before the lock is taken. A test can then block the link thread inside a
        // call and still use linkCalls().
        if (state_->duringCall) {
            state_->duringCall();
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Copied, as the bytes belong to the device.
        state_->lastPacket.assign(packet, packet + length);
        state_->calls.push_back("read ready " + std::to_string(length));
        return state_->result;
    }

private:
    std::int32_t record(const std::string& call) {
        if (state_->duringCall) {
            state_->duringCall();
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->calls.push_back(call);
        return state_->result;
    }
    std::shared_ptr<State> state_;
};

// Counts a thread before it tries the semaphore and takes it off once it is through. A thread that
// passes without blocking is therefore counted for a moment, so tests wait for a number that
// stays. The counter belongs to FakeHost, which must outlive the device.
class TestWaiter : public UsbDevice::Waiter {
public:
    TestWaiter(int initial, std::atomic<int>& waiting) : semaphore_(initial), waiting_(waiting) {}
    void acquire() override {
        ++waiting_;
        semaphore_.acquire();
        --waiting_;
    }
    void release() override { semaphore_.release(); }

private:
    std::counting_semaphore<16> semaphore_;
    std::atomic<int>& waiting_;
};

class FakeHost : public UsbDevice::Host {
public:
    std::mutex mutex;
    std::vector<std::uint32_t> posts;
    std::vector<std::string> failures;
    std::atomic<int> usbErrors{0};
    std::atomic<bool> menuEnabled{false};
    std::atomic<bool> menuChecked{false};
    // Threads waiting in any of the device's waits.
    std::atomic<int> waiting{0};
    // Must be set before the device starts; it is a plain bool without a lock.
    bool option = false;
    // Runs inside every post (set before the device starts).
    std::function<void()> duringPost;

    void post(std::uint32_t event) override {
        if (duringPost) {
            duringPost();
        }
        std::lock_guard<std::mutex> lock(mutex);
        posts.push_back(event);
    }
    void assertionFailure(int, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The prefix tells an assertion failure from a catastrophic one, whose text is stored as
        // it is.
        failures.push_back(std::string("assertion ") + text);
    }
    void catastrophicFailure(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(text);
    }
    void showUsbError() override { ++usbErrors; }
    void enableMenuItem() override { menuEnabled = true; }
    void checkMenuItem() override { menuChecked = true; }
    bool cableOption() override { return option; }
    std::unique_ptr<UsbDevice::Waiter> makeWaiter(int initial) override { return std::make_unique<TestWaiter>(initial, waiting); }

    // Returns the events in the order of posting and leaves the list empty.
    std::vector<std::uint32_t> takePosts() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(posts, {});
    }
};

class UsbDeviceTest : public testing::RecordingServicesFixture {
protected:
    std::shared_ptr<FakeLink::State> link = std::make_shared<FakeLink::State>();
    FakeHost host;
    std::unique_ptr<UsbDevice> device;

    // The device goes first, while host and link still exist. The connector is global, so it is
    // cleared to keep the next test from getting a link to this test's State.
    void TearDown() override {
        device.reset();
        platform::EmulatorLink::setConnector({});
    }

    // Call this before the device is created. The lambda holds its own shared pointer, so the
    // State lives as long as the connector does.
    void withService() {
        platform::EmulatorLink::setConnector([state = link](platform::EmulatorLinkEvents& events) {
            state->events = &events;
            return std::make_unique<FakeLink>(state);
        });
    }
    void withoutService() {
        // A null link is how the device learns that no service is there.
        platform::EmulatorLink::setConnector([](platform::EmulatorLinkEvents&) { return nullptr; });
    }

    // Starts the device, starts USB and plugs the cable in.
    void connect() {
        withService();
        device = std::make_unique<UsbDevice>(host);
        device->startUsb();
        device->setCablePresent(true);
        // Checked without waiting: setCablePresent() returns only after its events are posted and
        // the link thread has made the call. Taking both records here lets the test start from
        // empty ones.
        ASSERT_EQ(host.takePosts(), (std::vector<std::uint32_t>{USB_CONNECT, USB_MUX_RESET, USB_MUX_ON}));
        ASSERT_EQ(linkCalls(), std::vector<std::string>{"connect"});
    }
    platform::EmulatorLinkEvents& events() { return *link->events; }
    std::vector<std::string> linkCalls() {
        std::lock_guard<std::mutex> lock(link->mutex);
        return std::exchange(link->calls, {});
    }
};

TEST_F(UsbDeviceTest, WithoutTheServiceTheOptionShowsOneErrorAndUsbIsInert) {
    withoutService();
    host.option = true;
    device = std::make_unique<UsbDevice>(host);
    device->startUsb();
    // The error is shown from the start-up on another thread, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return host.usbErrors.load() == 1; }));
    EXPECT_FALSE(host.menuEnabled);
    EXPECT_FALSE(device->usbPossible());
    // Plugging the cable in without a service must neither post events nor fail.
    device->setCablePresent(true);
    EXPECT_EQ(log.count("ZpDevMgr not available, can't start USB"), 1u);
    EXPECT_EQ(log.count("Failed to connect to ZpDevMgr, no USB possible"), 1u);
    EXPECT_TRUE(host.takePosts().empty());
}

TEST_F(UsbDeviceTest, WithoutTheServiceOrOptionNothingIsShown) {
    withoutService();
    device = std::make_unique<UsbDevice>(host);
    device->startUsb();
    EXPECT_EQ(host.usbErrors, 0);
}

TEST_F(UsbDeviceTest, WithTheServiceTheOptionEnablesAndChecksTheItem) {
    withService();
    host.option = true;
    device = std::make_unique<UsbDevice>(host);
    device->startUsb();
    // Waits for the check mark and then expects the item to be enabled already, so the device has
    // to enable it first.
    ASSERT_TRUE(waitUntil([&] { return host.menuChecked.load(); }));
    EXPECT_TRUE(host.menuEnabled);
}

TEST_F(UsbDeviceTest, CableConnectsAndDisconnects) {
    connect();
    // The mask 0xFFFF reads the state bits together, so the connected bit must be the only one
    // set.
    EXPECT_EQ(device->checkState(0xFFFF), UsbDevice::kConnected);
    device->setCablePresent(false);
    EXPECT_EQ(host.takePosts(), (std::vector<std::uint32_t>{USB_MUX_RESET, USB_DISCONNECT}));
    EXPECT_EQ(linkCalls(), std::vector<std::string>{"disconnect"});
    // A second connection posts the same three events as the first.
    device->setCablePresent(true);
    EXPECT_EQ(host.takePosts(), (std::vector<std::uint32_t>{USB_CONNECT, USB_MUX_RESET, USB_MUX_ON}));
}

// The Function Thread (cable) and the multiplexer task (data) both make
// requests; one that waits lets the others run. None may replace a request
// that the link thread has not taken yet.
TEST_F(UsbDeviceTest, RequestsOfSeveralKernelThreadsAreCarriedOutOneAtATime) {
    connect();
    std::binary_semaphore entered{0};
    std::binary_semaphore proceed{0};
    // Only the first call on the link thread blocks; the later ones find false and run through.
    std::atomic<bool> first{true};
    // Installed after connect(), or the "connect" call would be the one that blocks.
    link->duringCall = [&] {
        if (first.exchange(false)) {
            entered.release();
            proceed.acquire();
        }
    };
    // Needs a thread of its own: setWriteDone() returns only when the link thread has carried the
    // request out.
    std::thread writeDone([&] { device->setWriteDone(); });
    // From here on the link thread is known to be inside the first call, so the next requests find
    // it busy.
    entered.acquire();
    std::thread readReady([&] { device->setReadDone(); });
    // Two waits: the first thread for the end of its request, the second because that request is
    // still being carried out. Only when the third has joined them may the link thread go on.
    ASSERT_TRUE(waitUntil([&] { return host.waiting.load() == 2; }));
    std::thread disconnect([&] { device->usbSoftDisconnect(); });
    ASSERT_TRUE(waitUntil([&] { return host.waiting.load() == 3; }));
    proceed.release();
    writeDone.join();
    readReady.join();
    disconnect.join();
    // The two waiting requests follow in either order.
    std::vector<std::string> calls = linkCalls();
    std::sort(calls.begin(), calls.end());
    // The first request must be among the three; had a later one replaced it, its call would be
    // missing. The lengths are 0 because no data has been moved.
    EXPECT_EQ(calls, (std::vector<std::string>{"disconnect", "read ready 0", "write done 0"}));
}

TEST_F(UsbDeviceTest, StopBeforeStartOnlyResetsTheState) {
    withService();
    device = std::make_unique<UsbDevice>(host);
    device->stopUsb();
    EXPECT_EQ(log.count("USB WAS NEVER STARTED"), 1u);
    // The service was available but never asked for anything, as the empty call list below shows.
    EXPECT_EQ(device->checkState(0xFFFF), UsbDevice::kNotConnected);
    EXPECT_TRUE(linkCalls().empty());
}

TEST_F(UsbDeviceTest, SendWithoutCableNeverCompletes) {
    withService();
    device = std::make_unique<UsbDevice>(host);
    device->startUsb();
    std::uint8_t header[4] = {};
    usb_mux::UsbSendRequest request{2, header, 4, header, 0};
    device->usbSend(request);
    EXPECT_EQ(log.count("UsbSend: No cable present"), 1u);
    // The answer is the same as when a packet is waiting; only the missing USB_HOST_READ shows
    // that the packet was not kept.
    EXPECT_EQ(events().hostRead(1), 997u);
    EXPECT_TRUE(host.takePosts().empty());
}

TEST_F(UsbDeviceTest, PacketsUpTo16KAreAccepted) {
    connect();
    // One byte longer than the packet accepted first, so that the refused request also points at
    // real memory.
    std::vector<std::uint8_t> data(16381, 0x5A);
    std::uint8_t header[4] = {1, 0, 0, 0};
    // The limit counts the header: 4 + 16380 = 16384 bytes just fit, while 4 + 16381 = 16385 are
    // refused below.
    usb_mux::UsbSendRequest request{2, header, 4, data.data(), 16380};
    device->usbSend(request);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_EQ(events().hostRead(1), 997u);
    EXPECT_EQ(host.takePosts(), std::vector<std::uint32_t>{USB_HOST_READ});
    // Plays the multiplexer's reaction to USB_HOST_READ: only now do header and data go to the
    // link as one packet, and the sender is told.
    device->setReadDone();
    EXPECT_EQ(linkCalls(), std::vector<std::string>{"read ready 16384"});
    EXPECT_EQ(host.takePosts(), std::vector<std::uint32_t>{USB_PACKET_SENT});

    usb_mux::UsbSendRequest tooLong{2, header, 4, data.data(), 16381};
    device->usbSend(tooLong);
    EXPECT_EQ(host.failures, std::vector<std::string>{"Length of data is larger than 16K"});
}

TEST_F(UsbDeviceTest, ReadRequestsAndTheServicesQuestions) {
    connect();
    EXPECT_EQ(events().hostRead(0), 87u);
    // Stays outstanding through the questions that follow, so usbSend() further down can post
    // USB_HOST_READ at once.
    EXPECT_EQ(events().hostRead(5), 997u);
    EXPECT_EQ(events().power(), 100u);
    // The name has 15 characters, so 16 bytes hold it with its final zero. A longer request gets
    // at most 512 bytes.
    std::vector<std::uint8_t> address = events().address(16);
    ASSERT_EQ(address.size(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(address.data())), "Tarnel Emulator");
    EXPECT_EQ(address[15], 0);
    EXPECT_EQ(events().address(4096).size(), 512u);
    // The earlier read request is served by the next packet.
    std::uint8_t header[4] = {0, 0, 6, 0};
    std::uint8_t data[2] = {7, 8};
    usb_mux::UsbSendRequest request{2, header, 4, data, 2};
    device->usbSend(request);
    EXPECT_EQ(host.takePosts(), std::vector<std::uint32_t>{USB_HOST_READ});
    device->setReadDone();
    // Header and data are joined, 4 + 2 = 6 bytes, and not cut to the 5 of the earlier read
    // request.
    EXPECT_EQ(link->lastPacket, (std::vector<std::uint8_t>{0, 0, 6, 0, 7, 8}));
}

TEST_F(UsbDeviceTest, HostWriteBeforeTheReadIsDeliveredByTheRead) {
    connect();
    std::vector<std::uint8_t> written{0, 0, 7, 0, 1, 2, 3};
    events().hostWrite(written.data(), static_cast<std::uint32_t>(written.size()));
    // With no read posted there is no buffer to copy into, so the device keeps the bytes and tells
    // nobody yet.
    EXPECT_TRUE(host.takePosts().empty());
    std::vector<std::uint8_t> buffer(2048, 0);
    usb_mux::UsbReadRequest read{2, buffer.data(), 2048};
    device->usbRead(read);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 7), written);
    // The read finishes the whole exchange by itself: it copies, acknowledges and posts
    // USB_PACKET_RECEIVED, with no USB_HOST_WRITE and no setWriteDone() in between.
    EXPECT_EQ(linkCalls(), std::vector<std::string>{"write done 7"});
    EXPECT_EQ(host.takePosts(), std::vector<std::uint32_t>{USB_PACKET_RECEIVED});
    EXPECT_EQ(device->getUsbReadStatus(), 7u);
}

// A post may park a kernel thread at its gate for good (the simulator shuts
// down): the device's exchange must be free meanwhile, or the link's thread
// and task 7 wait for it for ever. A probe on another thread reads the
// exchange during each post; the limit only ends a failing run.
TEST_F(UsbDeviceTest, TheHostIsCalledWithTheExchangeFree) {
    connect();
    std::atomic<int> blockedProbes{0};
    host.duringPost = [&] {
        // Detached: a probe that waits for the exchange must not hold up
        // the post that keeps the exchange.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> probed = done->get_future();
        std::thread([&device = *device, done] {
            device.getUsbReadStatus();
            done->set_value();
        }).detach();
        // A free exchange lets the probe finish at once. If the device held it while posting, the
        // probe could not finish before this wait gives up.
        if (probed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ++blockedProbes;
        }
    };
    std::vector<std::uint8_t> buffer(16, 0);
    usb_mux::UsbReadRequest read{2, buffer.data(), 16};
    std::uint8_t header[4] = {1, 0, 6, 0};
    std::uint8_t data[2] = {7, 8};
    usb_mux::UsbSendRequest send{2, header, 4, data, 2};
    // The cases share one device and depend on their order: the third begins by finishing the
    // packet that the second left with the host.
    const struct {
        const char* name;
        std::function<void()> steps;
        std::vector<std::uint32_t> posts;
    } cases[] = {
        {"a host write into the posted read",
         [&] {
             // The read is posted first, so the host write is copied straight into the buffer and
             // only USB_HOST_WRITE follows.
             device->usbRead(read);
             std::uint8_t written[3] = {1, 2, 3};
             events().hostWrite(written, 3);
         },
         {USB_HOST_WRITE}},
        {"a host read while a packet waits",
         [&] {
             device->usbSend(send);
             events().hostRead(1);
         },
         {USB_HOST_READ}},
        {"a packet while the host waits to read",
         [&] {
             // Completes the second case's packet, which posts USB_PACKET_SENT. The host read
             // after it finds nothing to take and posts nothing, so USB_HOST_READ comes from the
             // send.
             device->setReadDone();
             events().hostRead(1);
             device->usbSend(send);
         },
         {USB_PACKET_SENT, USB_HOST_READ}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.steps();
        EXPECT_EQ(host.takePosts(), c.posts);
    }
    EXPECT_EQ(blockedProbes, 0);
}

TEST_F(UsbDeviceTest, HostWriteAfterTheReadGoesToTheTask) {
    connect();
    std::vector<std::uint8_t> buffer(16, 0xEE);
    // Offers only 8 of the 16 bytes. The 0xEE in the rest shows whether the device writes past the
    // posted length when the host sends 12.
    usb_mux::UsbReadRequest read{2, buffer.data(), 8};
    device->usbRead(read);
    std::vector<std::uint8_t> written(12, 0x11);
    events().hostWrite(written.data(), 12);
    EXPECT_EQ(host.takePosts(), std::vector<std::uint32_t>{USB_HOST_WRITE});
    // Cut to the posted buffer's length.
    EXPECT_EQ(buffer[7], 0x11);
    EXPECT_EQ(buffer[8], 0xEE);
    EXPECT_EQ(device->getUsbReadStatus(), 8u);
    // Stands for the multiplexer task handling USB_HOST_WRITE. The link is told 8, the bytes
    // taken, not the 12 offered.
    device->setWriteDone();
    EXPECT_EQ(linkCalls(), std::vector<std::string>{"write done 8"});
    EXPECT_EQ(host.takePosts(), std::vector<std::uint32_t>{USB_PACKET_RECEIVED});
}

// The next host write may come as soon as the last one was acknowledged,
// before the multiplexer has taken the packet: its length must not change
// the length of the packet in the read buffer.
TEST_F(UsbDeviceTest, WaitingHostWriteKeepsTheLengthOfThePacketBeingTaken) {
    connect();
    std::vector<std::uint8_t> buffer(64, 0);
    usb_mux::UsbReadRequest read{2, buffer.data(), 64};
    device->usbRead(read);
    std::vector<std::uint8_t> first(9, 1), second(3, 2);
    events().hostWrite(first.data(), 9);
    device->setWriteDone();
    // No read is posted now, so these 3 bytes wait in the device while the 9 of the first packet
    // are still in the buffer.
    events().hostWrite(second.data(), 3);
    EXPECT_EQ(device->getUsbReadStatus(), 9u);
    // Posting the read again gives the old packet up: the waiting one is copied in, and from here
    // the length is 3.
    device->usbRead(read);
    EXPECT_EQ(device->getUsbReadStatus(), 3u);
    EXPECT_EQ(buffer[0], 2);
}

TEST_F(UsbDeviceTest, AnErrorFromTheServiceIsAnAssertionFailure) {
    connect();
    // The link's next call, the disconnect caused by pulling the cable, returns this.
    link->result = 5;
    device->setCablePresent(false);
    EXPECT_EQ(host.failures, std::vector<std::string>{"assertion Assertion failure"});
}

TEST_F(UsbDeviceTest, LosingTheServiceIsADisconnection) {
    connect();
    // Set before linkLost(), so requests made afterwards get the answer of a broken link, which
    // must not count as a failure like the 5 above.
    link->result = platform::EmulatorLink::kLinkLost;
    events().linkLost();
    // The second notice must change nothing: one pair of events and one line in the log are
    // expected for both.
    events().linkLost();
    EXPECT_EQ(host.takePosts(), (std::vector<std::uint32_t>{USB_MUX_RESET, USB_DISCONNECT}));
    EXPECT_EQ(log.count("Lost the device manager: USB is disconnected"), 1u);
    // Requests go on without failures.
    device->setCablePresent(false);
    device->setCablePresent(true);
    EXPECT_TRUE(host.failures.empty());
    // Plugging the cable in again does not bring USB back once the service is lost.
    EXPECT_TRUE(host.takePosts().empty());
}

} // namespace
} // namespace tarnel
