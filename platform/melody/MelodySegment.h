// MelodySegment: a song image made playable, and one playing of it.
//
// A segment is loaded from a song image in memory: a Standard MIDI File
// (SmfReader) or a RIFF wave file (WaveReader). It keeps only its own copy
// of what it read, so the caller's bytes may go as soon as `load` returns.
// Its length is counted in frames at kMelodyFrameRate; a song shorter than
// one buffer of kMelodyBufferFrames plays as one buffer of silence, so that
// even an endless repeat of an empty song takes time.
//
// A SegmentPlayback plays a segment a number of times (0: endlessly) into
// buffers of float samples, one buffer per `fill`, and says when the last
// play has ended. A MIDI segment plays through its own MidiSynth; at the end
// of each play the notes still held are released, and what they leave
// sounds on into the next play or, after the last one, into the rest of the
// last buffer. Playbacks of one segment are independent.
#pragma once

#include "platform/melody/MelodyError.h"
#include "platform/melody/MidiSynth.h"
#include "platform/melody/SmfReader.h"
#include "platform/melody/WaveReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

namespace tarnel::platform {

inline constexpr unsigned kMelodyFrameRate = 22050;
inline constexpr std::size_t kMelodyBufferFrames = 256;

enum class SegmentKind { Midi, Wave };

class MelodySegment {
public:
    // Reads a song image of the given kind; on an error `segment` is reset.
    static MelodyError load(SegmentKind kind, std::span<const std::uint8_t> bytes,
                            std::shared_ptr<const MelodySegment>& segment);

    SegmentKind kind() const noexcept { return kind_; }
    // Frames of one play, at least one buffer.
    std::uint64_t lengthFrames() const noexcept { return lengthFrames_; }
    // Whether the song is shorter than a buffer and plays as silence.
    bool silent() const noexcept { return silent_; }

    const MidiSong* midi() const noexcept { return std::get_if<MidiSong>(&content_); }
    const PcmSound* wave() const noexcept { return std::get_if<PcmSound>(&content_); }

private:
    MelodySegment() = default;

    SegmentKind kind_ = SegmentKind::Midi;
    std::uint64_t lengthFrames_ = kMelodyBufferFrames;
    bool silent_ = true;
    std::variant<MidiSong, PcmSound> content_;
};

class SegmentPlayback {
public:
    SegmentPlayback(std::shared_ptr<const MelodySegment> segment, std::uint32_t plays);

    // Writes the next buffer (the rest of it silent after the end); true
    // when the last play has ended within it. After that, only silence.
    bool fill(std::span<float> buffer);

    bool finished() const noexcept { return finished_; }
    std::uint32_t playsDone() const noexcept { return playsDone_; }

private:
    void renderPlay(std::span<float> out);

    std::shared_ptr<const MelodySegment> segment_;
    std::uint32_t plays_;
    std::uint32_t playsDone_ = 0;
    std::uint64_t frame_ = 0; // within the current play
    std::size_t nextEvent_ = 0;
    bool finished_ = false;
    MidiSynth synth_;
};

} // namespace tarnel::platform
