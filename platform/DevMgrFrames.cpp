#include "DevMgrFrames.h"

#include "ByteReader.h"

#include <cstring>

namespace tarnel::platform::devmgr {

std::optional<std::uint32_t> Frame::word() const {
    return ByteReader(payload.data(), payload.size()).u32At(0);
}

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, const std::uint8_t* payload, std::uint32_t length) {
    std::vector<std::uint8_t> frame(kHeadSize + length, 0);
    frame[0] = type;
    for (int i = 0; i < 4; ++i) {
        frame[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    if (length > 0) {
        std::memcpy(frame.data() + kHeadSize, payload, length);
    }
    return frame;
}

std::vector<std::uint8_t> encodeWordFrame(std::uint8_t type, std::uint32_t value) {
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return encodeFrame(type, bytes, 4);
}

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    return encodeFrame(type, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values, const std::uint8_t* tail,
                                std::size_t tailLength) {
    std::vector<std::uint8_t> payload;
    payload.reserve(4 * values.size() + tailLength);
    for (std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    if (tailLength > 0) {
        payload.insert(payload.end(), tail, tail + tailLength);
    }
    return payload;
}

std::optional<std::uint32_t> wordAt(const std::vector<std::uint8_t>& payload, std::size_t offset) {
    return ByteReader(payload.data(), payload.size()).u32At(offset);
}

void FrameReader::feed(const std::uint8_t* data, std::size_t length) {
    pending_.insert(pending_.end(), data, data + length);
}

std::optional<Frame> FrameReader::next() {
    if (broken_ || pending_.size() < kHeadSize) {
        return std::nullopt;
    }
    std::uint32_t length = *ByteReader(pending_.data(), pending_.size()).u32At(4);
    if (length > kMaxPayload) {
        broken_ = true;
        return std::nullopt;
    }
    if (pending_.size() < kHeadSize + length) {
        return std::nullopt;
    }
    Frame frame;
    frame.type = pending_[0];
    frame.payload.assign(pending_.begin() + kHeadSize, pending_.begin() + kHeadSize + length);
    pending_.erase(pending_.begin(), pending_.begin() + kHeadSize + length);
    return frame;
}

} // namespace tarnel::platform::devmgr
