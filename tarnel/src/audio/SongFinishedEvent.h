// SongFinishedEvent: a tone stream's sequence has ended. Fired on the sound
// output's thread and handled on the event thread; it names the stream (not
// owned) and has no text form, so remote control cannot send it.
#pragma once

#include "WaveAudio.h"

#include "kernel/Event.h"

namespace tarnel {

class SongFinishedEvent : public EventTemplate<SongFinishedEvent, Event> {
public:
    explicit SongFinishedEvent(const WaveAudio::Stream* stream = nullptr) : stream(stream) {}

    const WaveAudio::Stream* stream;
};

} // namespace tarnel
