// ToneState: what a tone stream plays and how far it has got, and
// streamCallback, the fill function that turns it into samples.
//
// A stream plays a sequence (its tone list, one tone after another, then
// it completes) or, in dual-tone mode, two frequencies summed until it is
// stopped. Samples are mono floats at 22050 frames per second. A tone of d
// milliseconds lasts d × 22050 / 1000 frames (unsigned, truncated: 1 ms is 22
// frames); the frame counter runs on across tones since the last rewind and
// gives the phase: sample = sin(f × 6.28318 × frame / 22050) × volume / 200.
// A tone longer than 90 ms fades out linearly over its last 1102 frames
// (50 ms). A tone of 0 frames is skipped wherever it stands in the list; a
// sequence whose list is empty, or that has already ended and was not
// rewound, ends at once. streamCallback reads nothing outside the list.
//
// streamCallback touches nothing but the state and the buffer, so tests call
// it directly; the stream that owns the state logs and announces the end.
#pragma once

#include "ToneDescriptor.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnel {

inline constexpr std::uint32_t kToneFrameRate = 22050;
inline constexpr std::uint32_t kFadeFrames = 1102;
inline constexpr std::uint16_t kLongestToneWithoutFade = 90;

// Frames of a tone of `durationMs`.
constexpr std::uint32_t toneFrames(std::uint16_t durationMs) {
    return static_cast<std::uint32_t>(durationMs) * kToneFrameRate / 1000;
}

struct ToneState {
    std::vector<ToneDescriptor> tones;
    // 0..100; written by setVolume while the fill function may read it.
    std::atomic<std::uint8_t> volume{0};
    std::uint32_t toneIndex = 0;
    std::uint32_t frameCounter = 0;
    std::uint32_t endFrame = 0;
    // The dual tone's two records (only their frequencies count); the caller
    // keeps them alive while the dual tone plays.
    const ToneDescriptor* dualLow = nullptr;
    const ToneDescriptor* dualHigh = nullptr;
    bool dualToneMode = false;

    // Back to the first tone: index and frame counter 0, and, with a
    // non-empty list, the end of the first tone.
    void rewind();
};

inline constexpr int kFillGoOn = 0;
inline constexpr int kFillComplete = 1;

// Fills `buffer`; kFillComplete when the sequence ended in it (the rest of
// the buffer is silence), else kFillGoOn. A dual tone never completes.
int streamCallback(ToneState& state, std::span<float> buffer);

} // namespace tarnel
