// The little-endian records the radio modules fill for the device: the
// detailed radio information (128 bytes), the available networks (716
// bytes) and the home-system table, and the fields they take from the
// device information record.
//
// RecordWriter writes fixed fields into a caller's record of a known size;
// a field that would pass the end is not written (the offsets are the
// modules' constants, so that never happens, but a record is never
// overrun). Values are read back with platform::ByteReader.
#pragma once

#include "platform/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnel::radio {

// The device information record of KovGetDeviceInfo and its fields.
inline constexpr std::size_t kDeviceInfoSize = 64;
inline constexpr std::size_t kDevicePinOffset = 4;
inline constexpr std::size_t kDeviceEsnOffset = 20;

// Twenty home systems of a 16-bit SID and NID, at offset 36 of the
// detailed information.
inline constexpr std::size_t kHomeSystemCount = 20;
inline constexpr std::size_t kHomeSystemsSize = kHomeSystemCount * 4;
inline constexpr std::size_t kHomeSystemsOffset = 36;

class RecordWriter {
public:
    RecordWriter(void* record, std::size_t size) : bytes_(static_cast<std::uint8_t*>(record)), size_(size) {}

    void clear() { std::memset(bytes_, 0, size_); }
    void put8(std::size_t offset, std::uint8_t value) { put(offset, value, 1); }
    void put16(std::size_t offset, std::uint16_t value) { put(offset, value, 2); }
    void put32(std::size_t offset, std::uint32_t value) { put(offset, value, 4); }
    // `text` cut to `capacity` - 1 characters and a NUL.
    void putText(std::size_t offset, std::string_view text, std::size_t capacity) {
        if (capacity == 0 || !platform::fitsWithin(offset, capacity, size_)) {
            return;
        }
        const std::size_t length = text.size() < capacity ? text.size() : capacity - 1;
        std::memcpy(bytes_ + offset, text.data(), length);
        bytes_[offset + length] = 0;
    }
    // The `length` bytes at `offset`, or null when they pass the end.
    std::uint8_t* at(std::size_t offset, std::size_t length) {
        return platform::fitsWithin(offset, length, size_) ? bytes_ + offset : nullptr;
    }

private:
    void put(std::size_t offset, std::uint32_t value, std::size_t width) {
        if (!platform::fitsWithin(offset, width, size_)) {
            return;
        }
        for (std::size_t i = 0; i < width; ++i) {
            bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    std::uint8_t* bytes_;
    std::size_t size_;
};

} // namespace tarnel::radio
