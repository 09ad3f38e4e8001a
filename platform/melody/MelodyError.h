// MelodyError: why the melody engine refused a song image.
//
// One vocabulary for both song readers (Standard MIDI Files and RIFF wave
// files) and for the engine that loads them: a reader answers None and its
// result, or one of these and nothing.
#pragma once

namespace tarnel::platform {

enum class MelodyError {
    None,
    BadHeader,         // not the file's signature, or a header too short
    ChunkPastEnd,      // a chunk's length runs past the bytes given
    UnsupportedFormat, // MIDI format 2, or a wave that is not 8/16-bit PCM
    BadDivision,       // a time division of 0 ticks
    NoTracks,          // a MIDI file that declares no track
    MissingTrack,      // fewer track chunks than the header declares
    TruncatedEvent,    // an event cut off by the end of its track
    BadEvent,          // a status byte or number no song may hold
    NoData,            // a wave file without its format or data chunk
    TooLong,           // a sound longer than the engine keeps in memory
};

// A short English text for logs and test failures.
constexpr const char* melodyErrorText(MelodyError error) noexcept {
    switch (error) {
    case MelodyError::None: return "no error";
    case MelodyError::BadHeader: return "bad header";
    case MelodyError::ChunkPastEnd: return "chunk runs past the end of the data";
    case MelodyError::UnsupportedFormat: return "unsupported format";
    case MelodyError::BadDivision: return "bad time division";
    case MelodyError::NoTracks: return "no tracks";
    case MelodyError::MissingTrack: return "fewer tracks than declared";
    case MelodyError::TruncatedEvent: return "truncated event";
    case MelodyError::BadEvent: return "bad event";
    case MelodyError::NoData: return "no format or data chunk";
    case MelodyError::TooLong: return "sound too long";
    }
    return "unknown error";
}

} // namespace tarnel::platform
