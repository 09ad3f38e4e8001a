// The melody engine's outputs on the host's sound output (WaveOutput.h):
// every performance plays on a stream of its own, on the device, the silent
// sink or the test pump, whichever is in force.
#include "platform/melody/MelodyPerformance.h"

#include "platform/wave/WaveOutput.h"

namespace tarnel::platform {

static_assert(kMelodyFrameRate == kWaveFrameRate && kMelodyBufferFrames == kWaveFramesPerBuffer,
              "the melody engine renders buffers as the sound output plays them");

namespace {

class WaveMelodyOutput : public MelodyOutput {
public:
    explicit WaveMelodyOutput(MelodyOutput::Fill fill) : library_(initialiseWaveOutput().ok()) {
        stream_ = WaveStream::open(std::move(fill)).stream;
    }
    ~WaveMelodyOutput() override {
        if (stream_)
            (void)stream_->close();
        stream_.reset();
        if (library_)
            (void)terminateWaveOutput();
    }

    bool start() override { return stream_->start().ok(); }
    bool stop() override { return stream_->stop().ok(); }

private:
    bool library_;
    std::unique_ptr<WaveStream> stream_;
};

} // namespace

std::unique_ptr<MelodyOutput> openDefaultMelodyOutput(MelodyOutput::Fill fill) {
    return std::make_unique<WaveMelodyOutput>(std::move(fill));
}

} // namespace tarnel::platform
