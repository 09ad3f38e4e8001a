// MidiSynth: the melody engine's small polyphonic synthesizer.
//
// A fixed set of voices, one per sounding note. A melodic voice plays a
// sine with a soft second harmonic at the note's equal-tempered pitch
// (A4 = key 69 = 440 Hz), with a short linear attack, a slow decay while
// the key is held and an exponential release after its note-off. Its level
// is the velocity (1..127) over 127. Notes on channel 10 (index 9) are
// percussion: a short burst of noise that dies away by itself, whatever the
// key and whether or not a note-off follows.
//
// When every voice sounds, a new note takes the voice of the oldest note.
// A note-off ends the oldest sounding note of that channel and key, so a key
// struck twice needs two note-offs.
//
// Everything happens on the caller's thread; the synthesizer keeps no
// clock of its own: `render` advances it by the frames it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnel::platform {

class MidiSynth {
public:
    static constexpr std::size_t kVoices = 32;
    static constexpr std::uint8_t kPercussionChannel = 9;

    explicit MidiSynth(unsigned frameRate);

    void noteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity);
    void noteOff(std::uint8_t channel, std::uint8_t key);
    // Lets every held note fade out as after its note-off.
    void releaseAll();
    // Silences every voice at once.
    void reset();

    // Writes the next `out.size()` frames of the mix (mono, nominally -1..1).
    void render(std::span<float> out);

    // Voices that still make sound (held, or fading out).
    std::size_t activeVoices() const;

    // The pitch of a key in Hz.
    static double keyFrequency(std::uint8_t key);

private:
    enum class Stage : std::uint8_t { Off, Attack, Hold, Release };

    struct Voice {
        Stage stage = Stage::Off;
        bool percussion = false;
        std::uint8_t channel = 0;
        std::uint8_t key = 0;
        std::uint64_t age = 0; // order of striking: the lowest is the oldest
        std::uint32_t phase = 0;
        std::uint32_t step = 0; // phase increment per frame (2^32 per period)
        std::uint32_t noise = 0;
        float level = 0;
        float envelope = 0;
    };

    void renderVoice(Voice& voice, std::span<float> out);

    unsigned rate_;
    float attackStep_;
    float holdFactor_;
    float releaseFactor_;
    float percussionFactor_;
    std::uint64_t struck_ = 0;
    std::array<Voice, kVoices> voices_{};
};

} // namespace tarnel::platform
