// Fuzz driver of the USB remote keyboard: random packets, of any length,
// through the passthrough's packet notice with a fake channel, checked
// against the translation of their first two bytes.
#include "comm/UsbPassthrough.h"

#include "FuzzMain.h"
#include "platform/test/FakeDeviceManager.h"
#include "util/Services.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using tarnel::KeyPacket;
using tarnel::platform::test::FakeDevice;
using tarnel::platform::test::FakeDeviceManager;

// One passthrough holding a channel of one fake handheld, for the process.
struct Rig {
    // Member initialisers run before this body, so the manager and the device exist when the
    // connector is set and the device attached; both are done before the passthrough starts.
    Rig() {
        tarnel::platform::setDeviceManagerConnector([this] { return manager; });
        manager->attach(device);
        passthrough.emplace([this](const KeyPacket& packet) { last = packet; });
        passthrough->start("KOV_UsbKeyCtrl");
        // start() may return before the channel is held, and a packet sent too early might find no
        // receiver. The wait has no time limit.
        while (!passthrough->holdsChannel()) {
            std::this_thread::yield();
        }
    }
    std::shared_ptr<FakeDeviceManager> manager = std::make_shared<FakeDeviceManager>();
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>("fuzz");
    std::optional<tarnel::UsbPassthrough> passthrough;
    std::optional<KeyPacket> last;
};

Rig& rig() {
    // Never deleted, so the passthrough and its callback, which holds `this`, stay valid until the
    // process ends.
    static Rig* made = new Rig;
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& r = rig();
    // A key left over from the previous input must not pass for the answer to this one.
    r.last.reset();
    // Cut at twice the capacity: oversized packets are still tried, but no more than that is
    // copied.
    std::vector<std::uint8_t> packet(data, data + std::min<std::size_t>(size, 2 * tarnel::UsbPassthrough::kPacketCapacity));
    r.device->send(packet);
    // Bytes after the second must not matter: a packet of 5 bytes is compared with the translation
    // of bytes 0 and 1.
    if (packet.size() >= 2) {
        if (!r.last || !(*r.last == tarnel::translateKeyPacket(packet[0], packet[1]))) {
            std::fprintf(stderr, "packet of %zu bytes gave no key or the wrong one\n", packet.size());
            std::abort();
        }
        if (r.last->kind == KeyPacket::roll ? (r.last->amount != 1 && r.last->amount != -1) : r.last->code > 266) {
            std::abort();
        }
    } else if (r.last) {
        // A packet of 0 or 1 bytes must give no key at all.
        std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        // About one packet in eight may have up to 39999 bytes; the others have 0 to 4, close to
        // the two-byte limit.
        std::size_t size = random() % 8 == 0 ? random() % 40000 : random() % 5;
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() % 256);
        }
        return bytes;
    };
    auto run = [](const std::string& bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 2718, generate, run);
}
#endif
