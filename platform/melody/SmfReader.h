// SmfReader: a Standard MIDI File read into the melody engine's own form.
//
// Formats 0 and 1 are read (format 2, independent sequences, is refused);
// the time division may be ticks per quarter note, with the tempo changes of
// any track applying to all tracks, or SMPTE frames and ticks per frame, in
// which case tempo changes do not matter. Within a track, running status is
// kept across channel messages and cancelled by meta and system-exclusive
// events, which are otherwise skipped; so are all channel messages but
// note-on and note-off. Chunks other than the header and tracks are skipped.
//
// The result keeps nothing of the caller's bytes: a list of note events in
// time order, each at its time in seconds from the start of the song, and
// the song's length (the latest end of any track). A note-on of velocity 0
// and a note-off both appear as an event of velocity 0.
//
// Every read goes through the bounded reader; nothing is read outside the
// given span. A bad header, a chunk longer than the data, format 2, a file
// without tracks and an event cut off by the end of its track are refused
// with the MelodyError that names the fault.
#pragma once

#include "platform/melody/MelodyError.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnel::platform {

struct MidiEvent {
    double seconds = 0; // from the start of the song
    std::uint8_t channel = 0; // 0..15; 9 is the percussion channel
    std::uint8_t key = 0;
    std::uint8_t velocity = 0; // 0 ends the oldest sounding note of that key
};

struct MidiSong {
    std::uint16_t format = 0;
    std::uint16_t tracks = 0;
    std::vector<MidiEvent> events; // in time order; file order at equal times
    double length = 0; // seconds
};

// Reads `bytes` into `song`; on an error `song` is left empty.
MelodyError readSmf(std::span<const std::uint8_t> bytes, MidiSong& song);

} // namespace tarnel::platform
