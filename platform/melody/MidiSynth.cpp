/*
 * Mixes a fixed set of voices into a mono float buffer, turning note events into sound. `noteOn`
 * claims a voice and sets its pitch or noise; `noteOff` and `releaseAll` only change its stage,
 * and `render` then moves envelope and phase frame by frame until the voice turns Off and can be
 * claimed again. The per-frame steps and factors are worked out once from the frame rate. Nothing
 * here locks, so calls on one synthesizer must not overlap.
 */
#include "platform/melody/MidiSynth.h"

#include <algorithm>
#include <cmath>

namespace tarnel::platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Level of one voice at velocity 127: a few full notes fit before clipping.
constexpr float kVoiceLevel = 0.3f;
constexpr double kAttackSeconds = 0.005;
constexpr double kHoldHalfLife = 2.0;     // the slow decay of a held note
constexpr double kReleaseSeconds = 0.04;  // time constant after note-off
constexpr double kPercussionSeconds = 0.05;
constexpr float kSilent = 1e-4f;          // below this a voice falls silent

// One period of the melodic timbre: a sine and a quarter of its octave,
// scaled to a peak of about 1. The table has one guard entry for the
// interpolation at its end.
constexpr unsigned kTableBits = 11;
constexpr unsigned kTableSize = 1u << kTableBits;

struct WaveTable {
    std::array<float, kTableSize + 1> values{};
    WaveTable() {
        // Entry 2048 is the guard: it repeats the start of the period, so `table[index + 1]`
        // exists even for index 2047.
        for (unsigned i = 0; i <= kTableSize; ++i) {
            const double x = 2 * kPi * i / kTableSize;
            values[i] = float((std::sin(x) + 0.25 * std::sin(2 * x)) / 1.17);
        }
    }
};

const WaveTable& waveTable() {
    static const WaveTable table;
    return table;
}

// Multiplied in once per frame, the factor brings a level down to 1/e after `timeConstant`
// seconds: at 0.04 s and 22050 frames a second, after 882 frames.
float perFrameFactor(double timeConstant, unsigned rate) {
    return float(std::exp(-1.0 / (timeConstant * rate)));
}

} // namespace

MidiSynth::MidiSynth(unsigned frameRate)
    : rate_(frameRate),
      attackStep_(float(1.0 / (kAttackSeconds * frameRate))),
      holdFactor_(float(std::pow(0.5, 1.0 / (kHoldHalfLife * frameRate)))),
      releaseFactor_(perFrameFactor(kReleaseSeconds, frameRate)),
      percussionFactor_(perFrameFactor(kPercussionSeconds, frameRate)) {
    // Builds the shared table now, so that the first `render` does not have to.
    waveTable();
}

double MidiSynth::keyFrequency(std::uint8_t key) {
    return 440.0 * std::pow(2.0, (int(key) - 69) / 12.0);
}

void MidiSynth::noteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    if (velocity == 0) {
        noteOff(channel, key);
        return;
    }
    auto free = std::find_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.stage == Stage::Off; });
    Voice& voice = free != voices_.end()
        ? *free
        : *std::min_element(voices_.begin(), voices_.end(), [](const Voice& a, const Voice& b) { return a.age < b.age; });
    // Clears phase and envelope as well, so a voice taken from a sounding note is cut off and
    // starts afresh.
    voice = Voice{};
    voice.channel = channel & 0x0F;
    voice.key = key & 0x7F;
    voice.age = ++struck_;
    voice.level = kVoiceLevel * float(std::min<std::uint8_t>(velocity, 127)) / 127.0f;
    voice.percussion = voice.channel == kPercussionChannel;
    if (voice.percussion) {
        voice.stage = Stage::Hold;
        voice.envelope = 1.0f;
        // Age and key vary the noise from strike to strike. The state must not be 0: the shifts
        // and xors in `renderVoice` would keep it there and the note would be silent.
        voice.noise = 0x9E3779B9u ^ std::uint32_t(voice.age * 2654435761u) ^ voice.key;
        if (voice.noise == 0)
            voice.noise = 1;
    } else {
        voice.stage = Stage::Attack;
        // A whole period is 2^32, so the phase wraps by plain unsigned overflow. Key 69 at 22050
        // frames a second steps by 85704563.
        voice.step = std::uint32_t(std::llround(keyFrequency(voice.key) / rate_ * 4294967296.0));
    }
}

void MidiSynth::noteOff(std::uint8_t channel, std::uint8_t key) {
    Voice* oldest = nullptr;
    for (Voice& voice : voices_) {
        if (voice.percussion || voice.channel != (channel & 0x0F) || voice.key != (key & 0x7F))
            continue;
        // A voice already in release is passed over, so a second note-off for the same key reaches
        // the next oldest strike.
        if (voice.stage != Stage::Attack && voice.stage != Stage::Hold)
            continue;
        if (!oldest || voice.age < oldest->age)
            oldest = &voice;
    }
    if (oldest)
        oldest->stage = Stage::Release;
}

void MidiSynth::releaseAll() {
    for (Voice& voice : voices_)
        if (!voice.percussion && (voice.stage == Stage::Attack || voice.stage == Stage::Hold))
            voice.stage = Stage::Release;
}

void MidiSynth::reset() {
    voices_.fill(Voice{});
}

std::size_t MidiSynth::activeVoices() const {
    return std::size_t(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.stage != Stage::Off; }));
}

void MidiSynth::render(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (Voice& voice : voices_)
        if (voice.stage != Stage::Off)
            renderVoice(voice, out);
}

void MidiSynth::renderVoice(Voice& voice, std::span<float> out) {
    float envelope = voice.envelope;
    const float level = voice.level;
    if (voice.percussion) {
        std::uint32_t noise = voice.noise;
        for (float& sample : out) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            sample += level * envelope * (float(std::int32_t(noise)) * (1.0f / 2147483648.0f));
            envelope *= percussionFactor_;
        }
        voice.noise = noise;
        voice.envelope = envelope;
        if (envelope < kSilent)
            voice.stage = Stage::Off;
        return;
    }

    const float* table = waveTable().values.data();
    std::uint32_t phase = voice.phase;
    const std::uint32_t step = voice.step;
    Stage stage = voice.stage;
    for (float& sample : out) {
        switch (stage) {
        case Stage::Attack:
            envelope += attackStep_;
            if (envelope >= 1.0f) {
                envelope = 1.0f;
                stage = Stage::Hold;
            }
            break;
        case Stage::Hold:
            envelope *= holdFactor_;
            break;
        case Stage::Release:
            envelope *= releaseFactor_;
            break;
        case Stage::Off:
            break;
        }
        // The top 11 bits choose the table entry and the low 21 bits the fraction between it and
        // the next.
        const std::uint32_t index = phase >> (32 - kTableBits);
        const float fraction = float(phase & ((1u << (32 - kTableBits)) - 1)) * (1.0f / float(1u << (32 - kTableBits)));
        const float value = table[index] + (table[index + 1] - table[index]) * fraction;
        sample += level * envelope * value;
        phase += step;
    }
    voice.phase = phase;
    voice.envelope = envelope;
    // Only a released note frees its voice here; a held one keeps it however quiet, so that its
    // note-off still finds it. From full envelope a release takes about 0.37 s to fall below the
    // limit.
    voice.stage = stage == Stage::Release && envelope < kSilent ? Stage::Off : stage;
}

} // namespace tarnel::platform
