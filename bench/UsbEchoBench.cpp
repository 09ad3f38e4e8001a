// Echo throughput of a USB channel: a desktop client's 2044-byte packets
// through the device-manager service, the simulated USB device and the
// multiplexer to an echo application and back, against a plain Unix-socket
// round trip of the same packets measured in the same run.
#include "comm/test/UsbChainRig.h"
#include "platform/DevMgrService.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tarnel;

// The client's side: each packet is written, then its echo awaited.
class WaitingClient : public usb_chain::EchoClient {
public:
    // The base class handles the arrival before the release, so that work is done by the time
    // awaitEcho returns.
    platform::DeviceStatus packetAvailable() override {
        platform::DeviceStatus status = EchoClient::packetAvailable();
        arrived_.release();
        return status;
    }
    // Takes one release per call, so an echo that came before the wait began still counts and the
    // call returns at once.
    void awaitEcho() { arrived_.acquire(); }

private:
    std::counting_semaphore<1024> arrived_{0};
};

void BM_EchoThroughTheService(benchmark::State& state) {
    platform::test::ScopedRuntimeDir runtime;
    platform::DevMgrService service;
    service.bind();
    // bind() has returned before this thread starts, so binding is finished when the client below
    // tries to connect.
    std::thread serviceThread([&] { service.run(); });
    {
        usb_chain::SimulatedDevice simulator;
        while (!simulator.device().comThreadReady()) {
            std::this_thread::yield();
        }
        simulator.cable(true);
        auto manager = platform::connectDeviceManager();
        std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
        // Polls until the service lists a device; a null manager ends the loop at once and is
        // reported below.
        while (manager != nullptr && (manager->attachedDevices(devices).failed() || devices.empty())) {
            std::this_thread::yield();
        }
        // Declared before the channel, so this reference to the channel is dropped while the
        // client still exists.
        WaitingClient client;
        std::shared_ptr<platform::DeviceChannel> channel;
        // The null test comes first because without a manager the list is empty and front() would
        // be undefined.
        if (manager == nullptr || devices.front()->openChannel("echo", client, channel).failed()) {
            state.SkipWithError("the echo channel did not open");
        } else {
            client.setChannel(channel);
            std::vector<std::uint8_t> packet(usb_chain::kBufferSize, 0x5A);
            for (auto _ : state) {
                channel->writePacket(packet.data(), static_cast<std::uint32_t>(packet.size()));
                client.awaitEcho();
            }
            // Counts a packet once although it travels both ways: 1000 iterations report 2,044,000
            // bytes.
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
            channel->close();
        }
    }
    // By now the simulator, channel and client are gone; join() returns only after run() does,
    // hence stop() first.
    service.stop();
    serviceThread.join();
}
// Much of the work happens on other threads, which this thread's CPU time would leave out.
BENCHMARK(BM_EchoThroughTheService)->UseRealTime();

void BM_PlainUnixSocketRoundTrip(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread echo([fd = fds[1]] {
        std::uint8_t buffer[usb_chain::kBufferSize];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(fd, buffer, static_cast<std::size_t>(n), 0) != n) {
                return;
            }
        }
    });
    std::vector<std::uint8_t> packet(usb_chain::kBufferSize, 0x5A), back(usb_chain::kBufferSize);
    for (auto _ : state) {
        ::send(fds[0], packet.data(), packet.size(), 0);
        std::size_t got = 0;
        // A stream socket keeps no packet bounds, so one echo may arrive in several pieces.
        while (got < back.size()) {
            ssize_t n = ::recv(fds[0], back.data() + got, back.size() - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown makes the echo thread's recv return 0; the descriptors are closed only once
    // that thread has ended.
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_PlainUnixSocketRoundTrip)->UseRealTime();

} // namespace
