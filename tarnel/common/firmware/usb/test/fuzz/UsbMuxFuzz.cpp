// Fuzz driver of the multiplexer: random packets, control requests and
// application calls into a switched-on multiplexer with one open channel.
// Every packet it hands the driver must carry its own length, and nothing
// may be written outside the application's buffers (the sanitizer build).
#include "FuzzMain.h"
#include "common/firmware/usb/test/ScriptedHost.h"
#include "platform/DeviceArena.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace tarnel::usb_mux;
using tarnel::usb_mux::testing::Bytes;
using tarnel::usb_mux::testing::packetU16;
using tarnel::usb_mux::testing::ScriptedHost;

constexpr std::uint32_t kBufferSize = 256;

// The block is allocated on the first call and kept for later inputs, so its contents carry over
// between them. It holds four slots of kBufferSize bytes.
std::uint8_t* buffers() {
    static std::uint8_t* made =
        static_cast<std::uint8_t*>(tarnel::platform::DeviceArena::global().allocate(4 * kBufferSize));
    return made;
}

// An empty optional passes. The size test comes first, so the halfword at offset 2 is read only
// from packets of at least four bytes.
void checkSent(const std::optional<Bytes>& packet) {
    if (packet && (packet->size() < 4 || packetU16(*packet, 2) != packet->size())) {
        std::fprintf(stderr, "a sent packet does not carry its length\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptedHost host;
    usbMuxOn();
    ChannelParameters params{kParametersVersion, 16, 0, kBufferSize, 3, kBufferSize, 3, 0};
    int handle = -1;
    usbRegisterChannel("fz", &handle, &params);
    host.writeControl(testing::openRequest("fz"));
    usbOpenChannel(static_cast<std::uint32_t>(handle));
    std::size_t at = 0;
    // Once the input is used up this yields 0, so an operation byte at the very end gets a length
    // of 0.
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        std::uint8_t op = next();
        std::size_t length = std::min<std::size_t>(next() * 9u, size - at);
        Bytes bytes(data + at, data + at + length);
        at += length;
        // The same byte picks the call and its arguments. For example 196 gives 196 % 6 = 4 and
        // 196 >> 6 = 3, so the receive buffer is the slot at offset 768, which ends exactly at the
        // block's 1024 bytes.
        switch (op % 6) {
        case 0:
            host.writeRaw(bytes);
            break;
        case 1:
            host.writeControl(bytes);
            break;
        case 2:
            host.write(static_cast<std::uint8_t>(op >> 3), bytes);
            break;
        case 3:
            checkSent(host.take());
            break;
        case 4:
            usbAddReceiveBuffer(static_cast<std::uint32_t>(handle), buffers() + kBufferSize * (op >> 6), kBufferSize);
            break;
        default:
            // The channel number is 0 to 15 whatever handle was registered, so calls on other
            // channels are tried too. The modulus keeps the size within one slot, 0 to 256 bytes.
            usbSendPacket(static_cast<std::uint32_t>(op >> 4), buffers() + kBufferSize * (op & 3),
                          static_cast<std::uint32_t>(length % (kBufferSize + 1)));
            break;
        }
        // Checking after each operation ties a bad packet to the step that produced it, even if
        // the input never takes it.
        checkSent(host.inFlight());
    }
    usbMuxOff();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Without libFuzzer, this runs the same entry point on generated strings of 0 to 599 bytes.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string bytes(random() % 600, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() % 256);
        }
        return bytes;
    };
    auto run = [](const std::string& bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 3617, generate, run);
}
#endif
