// Fuzz driver of the wave reader: any bytes are read as a wave sound, and a
// sound that is read is played for a few buffers. Plain runs mutate small
// files of every form the reader knows.
#include "FuzzMain.h"
#include "RiffWave.h"
#include "platform/melody/MelodySegment.h"

using namespace tarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<const platform::MelodySegment> segment;
    if (platform::MelodySegment::load(platform::SegmentKind::Wave, std::span(data, size), segment) != platform::MelodyError::None)
        return 0;
    platform::SegmentPlayback playback(segment, 3);
    float buffer[platform::kMelodyBufferFrames];
    for (int i = 0; i < 16 && !playback.fill(buffer); ++i) {
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {
std::string text(const riff::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

int main(int argc, char** argv) {
    const riff::Bytes samples = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return fuzz::runPlainMainOnSeeds(
        argc, argv,
        {text(riff::waveFile({{"fmt ", riff::pcmFormat(2, 22050, 16)}, {"data", samples}})),
         text(riff::waveFile({{"LIST", {'I', 'N', 'F', 'O', 1}}, {"fmt ", riff::pcmFormat(1, 8000, 8)}, {"data", samples}})),
         text(riff::waveFile({{"data", samples}, {"fmt ", riff::pcmFormat(1, 44100, 16)}}))});
}
#endif
