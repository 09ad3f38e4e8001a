// SerialLoader: the device's side of the desktop loader over the serial port.
//
// A session starts when the serial engine reports the loader's wake-up word.
// Packets are a 4-byte header (type, second byte, u16 payload length), up to
// 2040 payload bytes whose numbers are big-endian, and the CRC-32 register
// (started at all ones, no final complement) over header and payload, all
// little-endian outside the payload. After a handshake with the device
// password the desktop sends requests that map onto the code store: put,
// get, list and delete modules, read the event log, set the clock, switch the
// line rate.
//
// Everything the desktop sends is outside input: lengths are checked against
// the buffers, CRCs against the bytes, name payloads are bounded and never
// read past their length, and the password hash is never printed.
#pragma once

#include "tarnel/api/records/DeviceMessage.h"

#include <cstdint>
#include <vector>

namespace tarnel::jvm {

struct VmThread;

inline constexpr std::uint32_t kLoaderWakeWord = 0xC1D6C1CA;
inline constexpr std::uint32_t kLoaderPayloadBytes = 2040;
inline constexpr std::uint32_t kLoaderNameBytes = 128;

// Packet types and statuses.
namespace loader {
inline constexpr std::uint8_t kResend = 0, kError = 0;
inline constexpr std::uint8_t kOk = 100, kPasswordAccepted = 101, kAttemptsLeft = 102, kRateRefused = 103,
                              kRefused = 104, kNoSuchModule = 105, kNoRoom = 106, kInUse = 108,
                              kIncompatible = 109, kSignatureFailure = 111, kUnknownRequest = 113,
                              kForbidden = 114, kDeletionForbidden = 115, kGroupInvalid = 116;
inline constexpr std::uint8_t kHello = 'd', kPassword = 'e', kGiveUp = 'r', kChunk = 'h', kData = 'n',
                              kAbort = 'z';
// Error packet codes.
inline constexpr std::uint8_t kErrorCrc = 2, kErrorLength = 4;
} // namespace loader

// The byte channel under the packets: the serial port as a session uses it.
// Receive fills all `length` bytes or fails (the link is lost).
class LoaderChannel {
public:
    virtual ~LoaderChannel() = default;
    virtual bool connect() = 0;
    virtual bool send(const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool receive(std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual void flushInput() = 0;
    virtual void setRate(std::uint32_t rate) = 0;
};

struct LoaderPacketHeader {
    std::uint8_t type = 0;
    std::uint8_t second = 0;
    std::uint16_t length = 0;
};

// The packet layer over a channel; it keeps the last packet it sent so that
// a resend request can repeat it.
class LoaderPort {
public:
    explicit LoaderPort(LoaderChannel& channel) : channel_(channel) {}

    LoaderChannel& channel() { return channel_; }
    // Reads one packet into `payload`. A length beyond `capacity` is answered
    // with error 4, a CRC mismatch with error 2; both fail, as does a lost link.
    bool readPacket(LoaderPacketHeader& header, std::uint8_t* payload, std::uint32_t capacity);
    bool writePacket(std::uint8_t type, std::uint8_t second, const std::uint8_t* payload, std::uint32_t length);
    bool sendStatus(std::uint8_t type, std::uint8_t second = 0) { return writePacket(type, second, nullptr, 0); }
    // Flushes the input, then sends {0, code} without payload.
    bool sendError(std::uint8_t code);
    bool resendLast();

    // The line rates a desktop may switch to.
    static bool rateAllowed(std::uint32_t rate);
    // The packet's CRC: the CRC-32 register from all ones over header and payload.
    static std::uint32_t packetCrc(const std::uint8_t* header, const std::uint8_t* payload, std::uint32_t length);

private:
    LoaderChannel& channel_;
    std::vector<std::uint8_t> last_;
};

struct LoaderOutcome {
    bool connected = false;
    bool resetNeeded = false;     // a request's effect needs a restart
    bool modulesChanged = false;  // modules were added or deleted
};

// Connects, runs the handshake and the request loop until the link is lost
// or a packet fails. The port is not closed here.
LoaderOutcome JvmRunLoaderSession(LoaderChannel& channel, VmThread* thread);

// The device entry: false at once when `word` is not the wake-up word; else
// opens the serial port, runs a session over it with the loader picture
// shown, closes the port and either ends the device (a reset is needed) or
// hands the screen back to the VM.
bool LoaderSession(VmThread* thread, std::uint32_t word);
// The start-up's registration of the wake-up word as the serial notify
// pattern (when the device has a serial port).
void JvmRegisterLoaderPattern();
// The port test of the device-event intake: opens the serial port for a
// session (9600 baud, 8N1) when `word` is the wake-up word.
bool JvmOpenLoaderPort(std::uint32_t word);
// The device-event intake's part for serial and USB port events (devices 5
// and 14): the wake-up word on the serial device opens the port and runs a
// session; answers whether the message is still to be delivered.
bool JvmLoaderSerialEvent(VmThread* thread, const HandheldMessage& message);
// Set when a session ran; the error-code screen waits for it.
bool JvmLoaderSessionEnded();
void JvmClearLoaderSessionEnded();

} // namespace tarnel::jvm
