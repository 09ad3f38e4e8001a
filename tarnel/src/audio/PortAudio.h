// PortAudio: the WaveAudio module, on the host's sound output
// (platform/wave/WaveOutput.h: PortAudio's default output device, or the
// silent sink where the PC has none).
//
// Each PAStream owns one output stream of 256-frame buffers whose fill
// function is streamCallback over the stream's ToneState. The state changes
// only while the output is stopped (stop returns once the fill function has
// finished); the volume alone is written while it plays. When a sequence
// ends, the fill function's caller logs "Stream done." and fires
// SongFinishedEvent for the stream, then the output completes.
//
// Errors of the output library are logged at level 2 as "PortAudio error:
// %s\n" with its text, and the operation goes on. A stream that cannot reach
// a sound device plays on the silent sink instead, which takes the same time
// and ends the same way; the first such stream logs one warning with the
// library's text.
#pragma once

#include "ToneState.h"
#include "WaveAudio.h"

#include "platform/wave/WaveOutput.h"

#include <memory>

namespace tarnel {

class PortAudio : public Implementation<PortAudio, WaveAudio> {
public:
    explicit PortAudio(OptionSet& options);
    ~PortAudio() override;

    std::unique_ptr<Stream> createStream(const ToneDescriptor* tones, std::uint32_t count,
                                         std::uint8_t volume) override;

    class PAStream : public Stream {
    public:
        PAStream(const ToneDescriptor* tones, std::uint32_t count, std::uint8_t volume);
        ~PAStream() override;

        bool equals(const Stream& other) const override;
        void setTones(const ToneDescriptor* tones, std::uint32_t count) override;
        std::uint8_t getVolume() const override;
        void setVolume(std::uint8_t volume) override;
        void startDualTone(const ToneDescriptor* low, const ToneDescriptor* high) override;
        void start() override;
        void stop() override;
        void stopOutput() override;
        bool isActive() const override;

    private:
        // The output's fill function: one buffer, and the end's notices.
        bool fill(std::span<float> buffer);

        ToneState state_;
        std::unique_ptr<platform::WaveStream> output_;
    };
};

} // namespace tarnel
