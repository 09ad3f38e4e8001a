/*
 * Reads a MIDI file in two passes, because a tempo change in one track can alter the timing of
 * all. First each track chunk is read into one shared list of events stamped with absolute ticks;
 * then the list is sorted by tick and walked once, with the tempo in force turning ticks into
 * seconds. `readTrack` closes every track it accepts with a TrackEnd entry, from which the song's
 * length comes. The caller's song is cleared at the start and filled only at the very end, so an
 * error on the way leaves it empty.
 */
#include "platform/melody/SmfReader.h"

#include "platform/ByteReader.h"

#include <algorithm>
#include <optional>

namespace tarnel::platform {

namespace {

constexpr std::uint32_t kDefaultTempo = 500000; // microseconds per quarter note: 120 beats per minute

// MIDI files are big-endian; the reader's own reads are little-endian.
std::optional<std::uint32_t> readBigEndian(ByteReader& in, std::size_t count) {
    auto bytes = in.bytes(count);
    if (!bytes)
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::uint8_t byte : *bytes)
        value = (value << 8) | byte;
    return value;
}

// A variable-length quantity: at most four bytes of seven bits each.
MelodyError readVarLength(ByteReader& in, std::uint32_t& value) {
    value = 0;
    // The bytes 0x81 0x48 give 1 * 128 + 72 = 200. A fourth byte that still has its top bit set is
    // refused, so the value never exceeds 0x0FFFFFFF.
    for (int i = 0; i < 4; ++i) {
        auto byte = in.u8();
        if (!byte)
            return MelodyError::TruncatedEvent;
        value = (value << 7) | (*byte & 0x7Fu);
        if (!(*byte & 0x80))
            return MelodyError::None;
    }
    return MelodyError::BadEvent;
}

enum class Kind : std::uint8_t { Note, Tempo, TrackEnd };

struct TimedEvent {
    std::uint64_t tick;
    Kind kind;
    std::uint8_t channel;
    std::uint8_t key;
    std::uint8_t velocity;
    std::uint32_t tempo;
};

// On an error, events already added stay in `out`, so the caller must drop the whole list.
MelodyError readTrack(ByteReader track, std::vector<TimedEvent>& out) {
    std::uint64_t tick = 0;
    std::uint8_t runningStatus = 0;
    while (!track.atEnd()) {
        std::uint32_t delta = 0;
        if (auto error = readVarLength(track, delta); error != MelodyError::None)
            return error;
        tick += delta;
        auto first = track.u8();
        if (!first)
            return MelodyError::TruncatedEvent;
        std::uint8_t status = *first;
        bool haveFirstData = false;
        std::uint8_t firstData = 0;
        // A byte below 0x80 is data, not a status: the previous channel status is used again and
        // this byte is its first data. After 0x90 0x3C 0x40, a delta and 0x3E 0x40 strike key 62.
        if (status < 0x80) {
            if (runningStatus == 0)
                return MelodyError::BadEvent;
            firstData = status;
            haveFirstData = true;
            status = runningStatus;
        }
        if (status < 0xF0) {
            runningStatus = status;
            const std::uint8_t type = status & 0xF0;
            // Program change and channel pressure carry one data byte; a wrong count here would
            // put every later event out of step.
            const std::size_t dataCount = (type == 0xC0 || type == 0xD0) ? 1 : 2;
            std::uint8_t data[2] = {firstData, 0};
            for (std::size_t i = haveFirstData ? 1 : 0; i < dataCount; ++i) {
                auto byte = track.u8();
                if (!byte)
                    return MelodyError::TruncatedEvent;
                if (*byte & 0x80)
                    return MelodyError::BadEvent;
                data[i] = *byte;
            }
            if (type == 0x80 || type == 0x90) {
                const std::uint8_t velocity = type == 0x90 ? data[1] : 0;
                out.push_back({tick, Kind::Note, std::uint8_t(status & 0x0F), data[0], velocity, 0});
            }
            continue;
        }
        runningStatus = 0;
        if (status == 0xFF) {
            auto type = track.u8();
            std::uint32_t length = 0;
            if (!type)
                return MelodyError::TruncatedEvent;
            if (auto error = readVarLength(track, length); error != MelodyError::None)
                return error;
            auto data = track.bytes(length);
            if (!data)
                return MelodyError::TruncatedEvent;
            // `tick` already includes this event's delta, so the track ends here; bytes after it
            // are ignored.
            if (*type == 0x2F)
                break;
            // The tempo is the first three bytes, high byte first: 0x07 0xA1 0x20 is 500000.
            if (*type == 0x51 && length >= 3) {
                const std::uint32_t tempo = (std::uint32_t((*data)[0]) << 16) | (std::uint32_t((*data)[1]) << 8) | (*data)[2];
                out.push_back({tick, Kind::Tempo, 0, 0, 0, tempo});
            }
        } else if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length = 0;
            if (auto error = readVarLength(track, length); error != MelodyError::None)
                return error;
            if (!track.skip(length))
                return MelodyError::TruncatedEvent;
        } else {
            return MelodyError::BadEvent; // real-time and common messages have no place in a file
        }
    }
    // Reached with or without an end-of-track event; without one, the track ends at its last
    // event.
    out.push_back({tick, Kind::TrackEnd, 0, 0, 0, 0});
    return MelodyError::None;
}

} // namespace

MelodyError readSmf(std::span<const std::uint8_t> bytes, MidiSong& song) {
    song = MidiSong{};
    ByteReader in(bytes);
    auto id = readBigEndian(in, 4);
    auto headerLength = readBigEndian(in, 4);
    if (!id || *id != 0x4D546864 /* "MThd" */ || !headerLength || *headerLength < 6)
        return MelodyError::BadHeader;
    auto header = in.sub(in.position(), *headerLength);
    if (!header)
        return MelodyError::ChunkPastEnd;
    // Skips the stated length, not just the six bytes used, so a longer header does not upset the
    // chunks after it.
    in.skip(*headerLength);
    const auto format = readBigEndian(*header, 2).value_or(0);
    const auto trackCount = readBigEndian(*header, 2).value_or(0);
    const auto division = readBigEndian(*header, 2).value_or(0);
    if (format > 1)
        return MelodyError::UnsupportedFormat;
    if (trackCount == 0)
        return MelodyError::NoTracks;

    // Seconds per tick, for SMPTE divisions (tempo does not matter then).
    double smpteTick = 0;
    if (division & 0x8000) {
        // The high byte is the frame rate as a negative number. 0xE728 gives 25 frames a second of
        // 40 ticks each, so 0.001 s a tick.
        const int framesPerSecond = -static_cast<std::int8_t>(division >> 8);
        const unsigned ticksPerFrame = division & 0xFF;
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) ||
            ticksPerFrame == 0)
            return MelodyError::BadDivision;
        const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
        smpteTick = 1.0 / (rate * ticksPerFrame);
    } else if (division == 0) {
        return MelodyError::BadDivision;
    }

    std::vector<TimedEvent> events;
    for (std::uint32_t found = 0; found < trackCount;) {
        // Eight bytes hold the id and length, so the two reads below cannot fail. Each pass uses
        // them up, so a file with too few tracks ends here and not in an endless loop.
        if (in.remaining() < 8)
            return MelodyError::MissingTrack;
        const auto chunkId = *readBigEndian(in, 4);
        const auto chunkLength = *readBigEndian(in, 4);
        auto chunk = in.sub(in.position(), chunkLength);
        if (!chunk)
            return MelodyError::ChunkPastEnd;
        in.skip(chunkLength);
        if (chunkId != 0x4D54726B /* "MTrk" */)
            continue;
        if (auto error = readTrack(*chunk, events); error != MelodyError::None)
            return error;
        ++found;
    }

    // One time line for all tracks: by tick, file order among equal ticks.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    MidiSong result;
    result.format = std::uint16_t(format);
    result.tracks = std::uint16_t(trackCount);
    std::uint32_t tempo = kDefaultTempo;
    std::uint64_t lastTick = 0;
    double lastSeconds = 0;
    for (const TimedEvent& event : events) {
        double seconds;
        if (smpteTick > 0) {
            seconds = double(event.tick) * smpteTick;
        } else {
            // Counts on from the last event, so a tempo change alters only the ticks after it. At
            // 480 ticks a quarter note and the default tempo, 240 ticks last 0.25 s.
            seconds = lastSeconds + double(event.tick - lastTick) * tempo / (1e6 * division);
            lastTick = event.tick;
            lastSeconds = seconds;
        }
        switch (event.kind) {
        case Kind::Note:
            result.events.push_back({seconds, event.channel, event.key, event.velocity});
            break;
        case Kind::Tempo:
            tempo = event.tempo;
            break;
        case Kind::TrackEnd:
            result.length = std::max(result.length, seconds);
            break;
        }
    }
    song = std::move(result);
    return MelodyError::None;
}

} // namespace tarnel::platform
