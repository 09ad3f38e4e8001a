// DevMgrFrames: the frames of the device-manager service's socket, shared by
// the service, its emulator side (EmulatorLink) and its clients.
//
// A frame is an 8-byte head (u8 type, three 0 bytes, u32 payload length,
// little-endian) and the payload. A payload longer than kMaxPayload is a
// broken peer: the reader refuses it and the connection ends. Readers take
// whole frames from a stream with FrameReader, which keeps partial input.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::platform::devmgr {

inline constexpr std::uint32_t kHeadSize = 8;
inline constexpr std::uint32_t kMaxPayload = 64 * 1024;
// The most the service hands a simulator in one host write.
inline constexpr std::uint32_t kMaxHostWrite = 2048;
// The service's socket name under the runtime base.
inline constexpr char kSocketName[] = "devmgr";

enum FrameType : std::uint8_t {
    // Simulator to service.
    kRegister = 1,    // none
    kConnect = 2,     // none; answered with kResult
    kDisconnect = 3,  // none; answered with kResult
    kWriteDone = 4,   // u32 length; answered with kResult
    kReadReady = 5,   // the packet; answered with kResult
    kAddress = 6,     // the address bytes (answer to kGetAddress)
    kPower = 7,       // u32 power (answer to kGetPower)
    kReadAnswer = 8,  // u32 result of a host read request
    // Service to simulator.
    kHostWrite = 16,  // the data, at most kMaxHostWrite bytes
    kHostRead = 17,   // u32 argument
    kGetAddress = 18, // u32 size
    kGetPower = 19,   // none
    kCancel = 20,     // none
    kLowBattery = 21, // none
    kResult = 22,     // i32 result of the simulator's last call
    // Client to service.
    kHello = 32,      // none: the connection is a client's
    kList = 33,       // none; answered with kDevices
    kOpen = 34,       // u32 device, channel name; answered with kOpened
    kAnswer = 35,     // u32 channel, 20-byte digest or nothing (no answer)
    kWrite = 36,      // u32 channel, the packet; answered with kStatus
    kRead = 37,       // u32 channel; answered with kPacket
    kClose = 38,      // u32 channel; answered with kStatus
    kReset = 39,      // u32 device; answered with kStatus once the device acknowledged
    // Service to client.
    kDevices = 48,         // pairs of u32 device and u32 PIN
    kArrived = 49,         // u32 device, u32 PIN
    kRemoved = 50,         // u32 device
    kOpened = 51,          // i32 status, u32 channel
    kChallenge = 52,       // u32 channel, u32 challenge
    kPacketAvailable = 53, // u32 channel
    kPacket = 54,          // i32 status, the packet
    kClosed = 55,          // u32 channel
    kStatus = 56,          // i32 status
};

// Frame payloads of words followed by bytes.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values,
                                const std::uint8_t* tail = nullptr, std::size_t tailLength = 0);
// The u32 at byte `offset` of a payload, or nullopt.
std::optional<std::uint32_t> wordAt(const std::vector<std::uint8_t>& payload, std::size_t offset);
// Status codes of the service's answers.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0x80004003u);

struct Frame {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;

    // The u32 at the payload's start, or nullopt when it is shorter.
    std::optional<std::uint32_t> word() const;
};

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, const std::uint8_t* payload, std::uint32_t length);
std::vector<std::uint8_t> encodeWordFrame(std::uint8_t type, std::uint32_t value);
std::vector<std::uint8_t> encodeFrame(std::uint8_t type, const std::vector<std::uint8_t>& payload);

// The service's socket path under the runtime base; throws PlatformError
// when the base is unusable.
std::string socketPath();
// A stream socket connected to the service, which must run as the same
// user (SO_PEERCRED), or -1.
int connectToService();
// Sends all of `bytes`; false when the connection broke.
bool sendAll(int fd, const std::vector<std::uint8_t>& bytes);

class FrameReader;
struct Frame;
// Reads frames from `fd` and hands each to `onFrame` until the connection
// ends, a frame is broken or `onFrame` answers false.
void receiveFrames(int fd, const std::function<bool(Frame&)>& onFrame);

class FrameReader {
public:
    // Adds received bytes.
    void feed(const std::uint8_t* data, std::size_t length);
    // The next whole frame, or nullopt when more bytes are needed. broken()
    // turns true on a payload above kMaxPayload.
    std::optional<Frame> next();
    bool broken() const { return broken_; }

private:
    std::vector<std::uint8_t> pending_;
    bool broken_ = false;
};

} // namespace tarnel::platform::devmgr
