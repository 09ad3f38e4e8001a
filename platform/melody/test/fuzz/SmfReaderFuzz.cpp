// Fuzz driver of the MIDI reader: any bytes are read as a song, and a song
// that is read is rendered for a few buffers. Plain runs mutate small
// songs of every form the reader knows.
#include "FuzzMain.h"
#include "SmfWriter.h"
#include "platform/melody/MelodySegment.h"

using namespace tarnel;
using melody_test::smfFile;
using melody_test::SmfTrack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<const platform::MelodySegment> segment;
    if (platform::MelodySegment::load(platform::SegmentKind::Midi, std::span(data, size), segment) != platform::MelodyError::None)
        return 0;
    platform::SegmentPlayback playback(segment, 2);
    float buffer[platform::kMelodyBufferFrames];
    for (int i = 0; i < 16 && !playback.fill(buffer); ++i) {
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {
std::string text(const melody_test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

int main(int argc, char** argv) {
    return fuzz::runPlainMainOnSeeds(
        argc, argv,
        {text(smfFile(0, 96, {SmfTrack(true).noteOn(0, 0, 60, 90).noteOn(0, 9, 38, 90).noteOff(48, 0, 60).end(2)})),
         text(smfFile(1, 480,
                      {SmfTrack().tempo(0, 400000).sysex(0, {1, 2, 0xF7}).end(),
                       SmfTrack().meta(0, 3, {'a'}).noteOn(10, 3, 70, 127).noteOn(0, 3, 74, 127).noteOff(100, 3, 70).end()})),
         text(smfFile(0, melody_test::smpteDivision(25, 40), {SmfTrack().noteOn(0, 0, 64, 1).noteOff(20, 0, 64).end()}))});
}
#endif
