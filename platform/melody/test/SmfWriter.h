// A writer of small Standard MIDI Files for tests: tracks built event by
// event (optionally with running status), put together under a header of
// any format, track count and division. It writes whatever it is told,
// malformed files included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarnel::melody_test {

using Bytes = std::vector<std::uint8_t>;

inline void putBigEndian(Bytes& out, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

inline void putVarLength(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value && count < 4);
    for (int i = count - 1; i >= 0; --i)
        out.push_back(std::uint8_t(groups[i] | (i ? 0x80 : 0)));
}

class SmfTrack {
public:
    // Omit the status byte of a channel message that repeats the last one.
    explicit SmfTrack(bool runningStatus = false) : running_(runningStatus) {}

    SmfTrack& noteOn(std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
        return channelMessage(delta, std::uint8_t(0x90 | channel), {key, velocity});
    }
    SmfTrack& noteOff(std::uint32_t delta, std::uint8_t channel, std::uint8_t key) {
        return channelMessage(delta, std::uint8_t(0x80 | channel), {key, 64});
    }
    SmfTrack& programChange(std::uint32_t delta, std::uint8_t channel, std::uint8_t program) {
        return channelMessage(delta, std::uint8_t(0xC0 | channel), {program});
    }
    // A tempo change in microseconds per quarter note.
    SmfTrack& tempo(std::uint32_t delta, std::uint32_t microseconds) {
        return meta(delta, 0x51, {std::uint8_t(microseconds >> 16), std::uint8_t(microseconds >> 8), std::uint8_t(microseconds)});
    }
    SmfTrack& meta(std::uint32_t delta, std::uint8_t type, const Bytes& data) {
        putVarLength(bytes_, delta);
        bytes_.push_back(0xFF);
        bytes_.push_back(type);
        putVarLength(bytes_, std::uint32_t(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        last_ = 0;
        return *this;
    }
    SmfTrack& sysex(std::uint32_t delta, const Bytes& data) {
        putVarLength(bytes_, delta);
        bytes_.push_back(0xF0);
        putVarLength(bytes_, std::uint32_t(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        last_ = 0;
        return *this;
    }
    // Bytes as they stand (a malformed event, a cut-off one).
    SmfTrack& raw(std::initializer_list<std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    SmfTrack& end(std::uint32_t delta = 0) { return meta(delta, 0x2F, {}); }

    const Bytes& bytes() const { return bytes_; }

private:
    SmfTrack& channelMessage(std::uint32_t delta, std::uint8_t status, std::initializer_list<std::uint8_t> data) {
        putVarLength(bytes_, delta);
        if (!running_ || status != last_)
            bytes_.push_back(status);
        last_ = status;
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }

    bool running_;
    std::uint8_t last_ = 0;
    Bytes bytes_;
};

inline void putChunk(Bytes& out, const char* id, const Bytes& body, std::uint32_t declaredLength) {
    out.insert(out.end(), id, id + 4);
    putBigEndian(out, declaredLength, 4);
    out.insert(out.end(), body.begin(), body.end());
}

// A whole file: the header chunk, then one "MTrk" chunk per track.
// `trackCount` < 0 declares as many tracks as are given.
inline Bytes smfFile(std::uint16_t format, std::uint16_t division, const std::vector<SmfTrack>& tracks, int trackCount = -1) {
    Bytes out;
    Bytes header;
    putBigEndian(header, format, 2);
    putBigEndian(header, trackCount < 0 ? std::uint32_t(tracks.size()) : std::uint32_t(trackCount), 2);
    putBigEndian(header, division, 2);
    putChunk(out, "MThd", header, 6);
    for (const SmfTrack& track : tracks)
        putChunk(out, "MTrk", track.bytes(), std::uint32_t(track.bytes().size()));
    return out;
}

// A division of SMPTE frames per second and ticks per frame.
constexpr std::uint16_t smpteDivision(int framesPerSecond, std::uint8_t ticksPerFrame) {
    return std::uint16_t((std::uint8_t(-framesPerSecond) << 8) | ticksPerFrame);
}

} // namespace tarnel::melody_test
