// WaveAudio: the tone streams that the audio modules play on the PC.
//
// createStream opens a stream over a copy of a tone list at a volume; the
// caller owns it. A stream plays its list as a sequence (start) or two
// frequencies as a dual tone (startDualTone), as ToneState.h describes; the
// end of a sequence is announced with SongFinishedEvent. The users' order of
// calls: create once; setTones (which stops and rewinds) then start, or
// setTones then startDualTone; stop before anything changes; isActive to
// learn whether something still sounds. Streams are destroyed before the
// module that made them.
#pragma once

#include "ToneDescriptor.h"

#include "module/Module.h"

#include <cstdint>
#include <memory>

namespace tarnel {

class WaveAudio : public GlobalInterface<WaveAudio> {
public:
    using GlobalInterface::GlobalInterface;

    class Stream {
    public:
        virtual ~Stream() = default;
        // The same stream of the same output.
        virtual bool equals(const Stream& other) const = 0;
        // Stops, replaces the list by a copy of `count` records (none for a
        // null pointer) and rewinds; does not start.
        virtual void setTones(const ToneDescriptor* tones, std::uint32_t count) = 0;
        virtual std::uint8_t getVolume() const = 0;
        // Above 100 is stored as 100; heard from the next frame on.
        virtual void setVolume(std::uint8_t volume) = 0;
        // Sounds the frequencies of both records together until stop; the
        // records must outlive the tone.
        virtual void startDualTone(const ToneDescriptor* low, const ToneDescriptor* high) = 0;
        // Plays the sequence from where it stands.
        virtual void start() = 0;
        // Ends dual-tone mode, stops the output and rewinds.
        virtual void stop() = 0;
        // Stops the output without rewinding.
        virtual void stopOutput() = 0;
        virtual bool isActive() const = 0;
    };

    virtual std::unique_ptr<Stream> createStream(const ToneDescriptor* tones, std::uint32_t count,
                                                 std::uint8_t volume) = 0;
};

} // namespace tarnel
