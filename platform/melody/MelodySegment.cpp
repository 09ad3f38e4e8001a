/*
 * Turns a song image into a segment whose length is fixed in frames, then renders playings of it
 * buffer by buffer. `load` chooses the reader by kind and settles length and silence once. Each
 * playback keeps its own position, event index and synthesizer. `fill` cuts a buffer wherever a
 * play ends and passes the pieces to `renderPlay`, which takes `frame_` as the piece's start, so
 * `frame_` may move only after that call.
 */
#include "platform/melody/MelodySegment.h"

#include <algorithm>
#include <cmath>

namespace tarnel::platform {

namespace {

// Seconds to frames, rounded, saturating for absurd song lengths.
std::uint64_t toFrames(double seconds) {
    const double frames = std::round(seconds * kMelodyFrameRate);
    // The negated test also catches NaN, which `frames <= 0` would let through to the cast.
    if (!(frames > 0))
        return 0;
    constexpr double kMax = 9007199254740992.0; // 2^53
    return frames >= kMax ? std::uint64_t(kMax) : std::uint64_t(frames);
}

} // namespace

MelodyError MelodySegment::load(SegmentKind kind, std::span<const std::uint8_t> bytes,
                                std::shared_ptr<const MelodySegment>& segment) {
    segment.reset();
    std::shared_ptr<MelodySegment> loaded(new MelodySegment);
    loaded->kind_ = kind;
    std::uint64_t frames = 0;
    if (kind == SegmentKind::Midi) {
        MidiSong song;
        if (auto error = readSmf(bytes, song); error != MelodyError::None)
            return error;
        frames = toFrames(song.length);
        loaded->content_ = std::move(song);
    } else {
        PcmSound sound;
        if (auto error = readWave(bytes, kMelodyFrameRate, sound); error != MelodyError::None)
            return error;
        frames = sound.samples.size();
        loaded->content_ = std::move(sound);
    }
    // The length is never below one buffer, so `length - frame_` in `fill` stays above zero and
    // its loop always advances. A wave of 100 frames becomes 256 frames of silence.
    loaded->silent_ = frames < kMelodyBufferFrames;
    loaded->lengthFrames_ = loaded->silent_ ? kMelodyBufferFrames : frames;
    segment = std::move(loaded);
    return MelodyError::None;
}

SegmentPlayback::SegmentPlayback(std::shared_ptr<const MelodySegment> segment, std::uint32_t plays)
    : segment_(std::move(segment)), plays_(plays), synth_(kMelodyFrameRate) {}

bool SegmentPlayback::fill(std::span<float> buffer) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    if (finished_)
        return false;
    const std::uint64_t length = segment_->lengthFrames();
    std::size_t done = 0;
    while (done < buffer.size() && !finished_) {
        // With a length of 300 and buffers of 256, the second call writes the last 44 frames, then
        // 212 of the next play.
        const std::size_t count = std::size_t(std::min<std::uint64_t>(buffer.size() - done, length - frame_));
        renderPlay(buffer.subspan(done, count));
        done += count;
        frame_ += count;
        if (frame_ < length)
            continue;
        ++playsDone_;
        synth_.releaseAll();
        frame_ = 0;
        nextEvent_ = 0;
        finished_ = plays_ != 0 && playsDone_ >= plays_;
    }
    if (finished_ && done < buffer.size())
        synth_.render(buffer.subspan(done)); // what the last notes leave
    return finished_;
}

void SegmentPlayback::renderPlay(std::span<float> out) {
    if (segment_->silent())
        return;
    if (const PcmSound* sound = segment_->wave()) {
        std::copy_n(sound->samples.begin() + std::ptrdiff_t(frame_), out.size(), out.begin());
        return;
    }
    const MidiSong& song = *segment_->midi();
    const std::uint64_t end = frame_ + out.size();
    std::uint64_t at = frame_;
    while (at < end) {
        std::uint64_t next = end;
        while (nextEvent_ < song.events.size()) {
            const MidiEvent& event = song.events[nextEvent_];
            const std::uint64_t eventFrame = toFrames(event.seconds);
            // Events due by now are sent before rendering, and the next later one bounds the
            // stretch, so notes start on their own frame whatever the buffer size. An event on the
            // frame where the play ends is not sent; `releaseAll` ends the held notes instead.
            if (eventFrame > at) {
                next = std::min(next, eventFrame);
                break;
            }
            if (event.velocity == 0)
                synth_.noteOff(event.channel, event.key);
            else
                synth_.noteOn(event.channel, event.key, event.velocity);
            ++nextEvent_;
        }
        synth_.render(out.subspan(std::size_t(at - frame_), std::size_t(next - at)));
        at = next;
    }
}

} // namespace tarnel::platform
