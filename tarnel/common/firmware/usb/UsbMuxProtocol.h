// The wire format of the USB channel multiplexer, shared by the device side
// (UsbMux) and the desktop side that speaks to it.
//
// Every packet on the one USB pipe starts with a 4-byte header: the channel
// handle (0 is the control channel), a 0 byte and the total length including
// the header, 16-bit little-endian. The data of a channel-0 packet is a
// control packet: code, channel handle (0xFF where none applies), a flag
// byte and an identifier, then a body whose multi-byte fields are
// little-endian. A read on the device holds at most 2048 bytes, so a packet
// from the host carries at most 2044 data bytes.
#pragma once

#include "api/records/DeviceMessage.h"

#include <cstdint>
#include <cstring>

namespace tarnel::usb_mux {

inline constexpr int kChannelCount = 20;
inline constexpr std::uint32_t kHeaderSize = 4;
inline constexpr std::uint32_t kMaxPacket = 2048;
inline constexpr std::uint32_t kMaxData = kMaxPacket - kHeaderSize;
inline constexpr std::uint32_t kNameSize = 16;
inline constexpr std::uint32_t kDigestSize = 20;
inline constexpr std::uint8_t kNoChannel = 0xFF;
inline constexpr char kControlChannelName[] = "Control Channel";

// Control codes (byte 0 of a control packet).
enum ControlCode : std::uint8_t {
    CODE_REJECT = 0,
    ECHO_REQUEST = 1,
    ECHO_REPLY = 2,
    RESET_REQUEST = 3,
    RESET_ACK = 4,
    INFO_REQUEST = 5,
    INFO_REPLY = 6,
    OPEN_REQUEST = 7,
    OPEN_ACCEPT = 8,
    OPEN_REJECT = 9,
    OPEN_CONFIRM = 10,
    CLOSE_REQUEST = 11,
    CLOSE_ACK = 12,
    CLOSE_REJECT = 13,
    AUTH_CHALLENGE = 14,
    AUTH_RESPONSE = 15,
    OPEN_COMPLETE = 16,
    AUTH_FAILED = 17,
    QOS_REQUEST = 18,
    QOS_REPLY = 19,
    FAILURE_REJECT = 20,
};

// Total lengths of the fixed-size control packets.
inline constexpr std::uint32_t kOpenAcceptSize = 40;
inline constexpr std::uint32_t kOpenRejectSize = 22;
inline constexpr std::uint32_t kAuthSize = 12;
inline constexpr std::uint32_t kAuthResponseSize = 28;
inline constexpr std::uint32_t kQosReplySize = 8;
inline constexpr std::uint32_t kShortRejectSize = 6;

// OPEN_REJECT reasons.
enum OpenRejectReason : std::uint16_t {
    kNameNotFound = 1,
    kAlreadyOpen = 2,
    kTooManyOpen = 3,
    kRefusedByApplication = 4,
};

// OPEN_ACCEPT option types, in the order they are sent.
enum OpenOption : std::uint8_t { kOption0 = 0, kMtu = 1, kMru = 2, kMaxRb = 3, kMaxTb = 4 };

// INFO_REQUEST information types.
enum InfoType : std::uint16_t { kInfoZeros = 1, kInfoBootromMetrics = 2, kInfoMetrics = 3, kInfoPin = 4, kInfoOne = 5 };

// The device notices (device number 14, DEVICE_USB); word 2 is the channel.
inline constexpr std::uint32_t kDeviceUsb = DEVICE_USB;
enum Notice : std::uint32_t {
    USB_CHANNEL_OPEN_REQUEST = 0xE01,
    USB_CHANNEL_OPENED = 0xE02,
    USB_STATE_CHANGE = 0xE04,
    USB_CHANNEL_CLOSED = 0xE08,
    USB_CHANNEL_TX_DONE = 0xE10,
    USB_CHANNEL_TX_DISCARDED = 0xE20,
    USB_CHANNEL_RX = 0xE40,
};

inline void writeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeU32(std::uint8_t* p, std::uint32_t v) {
    writeU16(p, static_cast<std::uint16_t>(v));
    writeU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Writes a packet header for `dataLength` data bytes on `channel`.
inline void writeHeader(std::uint8_t* p, std::uint8_t channel, std::uint32_t dataLength) {
    p[0] = channel;
    p[1] = 0;
    writeU16(p + 2, static_cast<std::uint16_t>(dataLength + kHeaderSize));
}

} // namespace tarnel::usb_mux
