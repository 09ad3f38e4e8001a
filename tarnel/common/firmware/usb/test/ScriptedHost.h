// A scripted host for the multiplexer: it stands in for the driver, the
// kernel and the device services (UsbMuxPort), writes packets into the
// multiplexer's posted read as the host would, and takes the packets the
// multiplexer sends one at a time, reporting each as sent. Notices, failures,
// resets and password counters are recorded.
#pragma once

#include "common/firmware/usb/UsbMux.h"
#include "platform/ByteReader.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::usb_mux::testing {

using Bytes = std::vector<std::uint8_t>;

// A little-endian field of a packet the multiplexer sent, through the
// bounded reader: 0xFFFF / 0xFFFFFFFF when the packet is too short for it,
// so that a short packet fails the comparison instead of reading past it.
inline std::uint16_t packetU16(const Bytes& packet, std::size_t at) {
    return platform::ByteReader(packet.data(), packet.size()).u16At(at).value_or(0xFFFF);
}
inline std::uint32_t packetU32(const Bytes& packet, std::size_t at) {
    return platform::ByteReader(packet.data(), packet.size()).u32At(at).value_or(0xFFFFFFFF);
}

struct Notice {
    std::uint8_t task;
    std::array<std::uint32_t, 7> words;
};

// A control packet: the 4-byte control header and a body.
Bytes control(std::uint8_t code, std::uint8_t channel, std::uint8_t flag, std::uint8_t id, const Bytes& body = {});
// An OPEN_REQUEST for a name.
Bytes openRequest(const std::string& name, std::uint8_t id = 0x33);
// The SHA-1 of the challenge (little-endian) followed by a password hash.
Bytes authDigest(std::uint32_t challenge, const std::array<std::uint8_t, kDigestSize>& hash);
// An AUTH_RESPONSE on a channel with a digest.
Bytes authResponse(std::uint8_t channel, const Bytes& digest, std::uint16_t digestLength = kDigestSize);

class ScriptedHost : public UsbMuxPort {
public:
    ScriptedHost();
    ~ScriptedHost() override;

    // --- The host ---
    // Writes one packet of `data` on `channel` into the posted read and
    // reports it received. False when no read was posted.
    bool write(std::uint8_t channel, const Bytes& data);
    // Writes raw bytes (a header of the caller's own) into the posted read.
    bool writeRaw(const Bytes& bytes);
    // Control packet on channel 0.
    bool writeControl(const Bytes& packet) { return write(0, packet); }
    // The packet with the driver (header and data), if any.
    const std::optional<Bytes>& inFlight() const { return inFlight_; }
    // Takes the packet with the driver and reports it sent; nullopt when
    // none was there.
    std::optional<Bytes> take();
    // Takes packets until none is left.
    std::vector<Bytes> takeAll();
    bool readPosted() const { return read_ != nullptr; }
    int readsStarted = 0;

    // --- What the multiplexer did ---
    std::vector<Notice> notices;
    std::vector<std::string> failures;
    int stops = 0;
    int resets = 0;
    int wipes = 0;
    // The posted notices since the last call.
    std::vector<Notice> takeNotices();

    // --- Device state ---
    std::uint8_t task = 19;
    bool failing = false;
    std::array<std::uint8_t, kDigestSize> hash{};
    std::uint32_t passwordFailures = 0;
    std::uint32_t authFailures = 0;
    std::uint32_t authLimit = 10;
    std::uint32_t challenge = 0x1234567;
    std::uint32_t pin = 0x2100ABCD;
    std::uint8_t radio = 3;
    std::uint32_t ranges[4] = {0xFFFFFFFF, 0, 0, 0};
    void setPassword(std::uint8_t fill);
    bool hasPassword() const;

    // UsbMuxPort
    void usbRead(UsbReadRequest& request) override;
    void usbSend(UsbSendRequest& request) override;
    void stopUsb() override { ++stops; }
    std::uint32_t bytesReceived() override { return received_; }
    bool isConnected() override { return connected; }
    std::uint32_t usbAddress() override { return 0; }
    void post(std::uint8_t task, const std::uint32_t (&words)[7]) override;
    std::uint8_t currentTask() override { return task; }
    bool failureInProgress() override { return failing; }
    void catastrophicFailure(const char* text, int code) override;
    std::uint8_t disableInterrupts() override {
        safePoint();
        return ++disabled_ > 1 ? 0 : 1;
    }
    void restoreInterrupts(std::uint8_t) override { --disabled_; }
    bool verifyPassword(const std::uint8_t* hash) override;
    void passwordHash(std::uint8_t (&out)[kDigestSize]) override;
    std::uint32_t passwordFailureCount() override { return passwordFailures; }
    std::uint32_t authFailuresLeft() override { return authFailures < authLimit ? authLimit - authFailures : 0; }
    std::uint32_t authChallenge() override { return challenge + passwordFailures * 7919 + authFailures; }
    void countPasswordFailure() override { ++passwordFailures; }
    void countAuthFailure() override { ++authFailures; }
    void wipeFileSystem() override { ++wipes; }
    void deviceInfo(std::uint8_t (&record)[64]) override;
    void hardwareInfo(std::uint32_t (&record)[4]) override;
    std::uint32_t bootromMetrics(void* buffer) override;
    std::uint32_t metrics(void* buffer) override;
    void initiateReset() override { ++resets; }

    bool connected = true;
    int hardwareInfoReads = 0;
    // Runs once at the next export the multiplexer calls with interrupts
    // enabled (disabling them, reading the hardware information): where
    // the multiplexer task may run in the middle of an application's call.
    std::function<void()> atNextSafePoint;

private:
    void safePoint() {
        if (disabled_ == 0 && atNextSafePoint) {
            std::function<void()> run = std::move(atNextSafePoint);
            atNextSafePoint = nullptr;
            run();
        }
    }

    UsbReadRequest* read_ = nullptr;
    std::uint32_t received_ = 0;
    std::optional<Bytes> inFlight_;
    int disabled_ = 0;
};

// Device memory for application buffers.
std::uint8_t* deviceBuffer(std::size_t size);

} // namespace tarnel::usb_mux::testing
