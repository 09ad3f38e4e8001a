/*
 * Turns a ToneState into samples, one frame at a time. streamCallback picks the dual tone or the
 * sequence; the sequence path first lets reachSoundingTone move the index to a tone with frames
 * left, then computes the sample and advances frameCounter. All progress lives in the state, so a
 * tone may span several buffers, and rewind must run before an ended sequence can play again.
 */
#include "ToneState.h"

#include <algorithm>
#include <cmath>

namespace tarnel {

namespace {

// The factor of the phase, as the device's synthesis has it (not 2π).
constexpr double kTurn = 6.28318;

double sine(std::uint16_t frequency, std::uint32_t frame) {
    return std::sin(static_cast<double>(frequency) * kTurn * static_cast<double>(frame) / 22050.0);
}

// Moves past every tone that has played out (zero-length ones included);
// false when the sequence has ended.
bool reachSoundingTone(ToneState& state) {
    const auto count = static_cast<std::uint32_t>(state.tones.size());
    if (state.toneIndex >= count) {
        return false;
    }
    // A loop, because a tone of 0 frames leaves endFrame equal to frameCounter and must be passed
    // as well.
    while (state.frameCounter == state.endFrame) {
        ++state.toneIndex;
        if (state.toneIndex >= count) {
            return false;
        }
        // Ends accumulate: after 200 ms (4410 frames), a 100 ms tone ends at 6615.
        state.endFrame += toneFrames(state.tones[state.toneIndex].duration);
    }
    return true;
}

int fillSequence(ToneState& state, std::span<float> buffer) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (!reachSoundingTone(state)) {
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(i), buffer.end(), 0.0f);
            return kFillComplete;
        }
        const ToneDescriptor& tone = state.tones[state.toneIndex];
        double amplitude = state.volume.load(std::memory_order_relaxed) / 200.0;
        const std::uint32_t remaining = state.endFrame - state.frameCounter;
        // With 551 of 1102 frames remaining, the amplitude is halved.
        if (remaining < kFadeFrames && tone.duration > kLongestToneWithoutFade) {
            amplitude *= static_cast<double>(remaining) / kFadeFrames;
        }
        buffer[i] = static_cast<float>(sine(tone.frequency, state.frameCounter) * amplitude);
        ++state.frameCounter;
    }
    return kFillGoOn;
}

int fillDualTone(ToneState& state, std::span<float> buffer) {
    const std::uint16_t low = state.dualLow != nullptr ? state.dualLow->frequency : 0;
    const std::uint16_t high = state.dualHigh != nullptr ? state.dualHigh->frequency : 0;
    for (float& sample : buffer) {
        // At volume 100 each sine peaks at 0.5, so the sum stays within 1.
        const double amplitude = state.volume.load(std::memory_order_relaxed) / 200.0;
        sample = static_cast<float>(sine(low, state.frameCounter) * amplitude +
                                    sine(high, state.frameCounter) * amplitude);
        ++state.frameCounter;
    }
    return kFillGoOn;
}

} // namespace

void ToneState::rewind() {
    toneIndex = 0;
    frameCounter = 0;
    // An empty list leaves endFrame stale, which does no harm: reachSoundingTone tests the index
    // first.
    if (!tones.empty()) {
        endFrame = toneFrames(tones.front().duration);
    }
}

int streamCallback(ToneState& state, std::span<float> buffer) {
    return state.dualToneMode ? fillDualTone(state, buffer) : fillSequence(state, buffer);
}

} // namespace tarnel
