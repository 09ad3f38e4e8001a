// Fuzz target for the fill function of the tone streams: random tone lists
// (random counts, durations with many zeros, volumes) are played buffer by
// buffer. Every sequence must end within the buffers its tones take plus
// one, end again at once when started again without a rewind, and never
// read outside its list (the sanitizer build checks that; each list is
// allocated to its exact size). Built with clang's -fsanitize=fuzzer
// -DTARNEL_LIBFUZZER it is a libFuzzer target; built plainly it runs the
// files named on its command line, or `--random N` generated lists.
#include "audio/ToneState.h"

#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

void exercise(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    tarnel::ToneState state;
    state.volume.store(static_cast<std::uint8_t>(data[0] % 101));
    const std::size_t count = (size - 1) / sizeof(tarnel::ToneDescriptor);
    // A list of exactly `count` records, so that a read past it is caught.
    auto tones = std::make_unique<tarnel::ToneDescriptor[]>(count);
    std::memcpy(tones.get(), data + 1, count * sizeof(tarnel::ToneDescriptor));
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < count; ++i) {
        tones[i].duration %= 2000;  // keeps a run short
        frames += tarnel::toneFrames(tones[i].duration);
    }
    state.tones.assign(tones.get(), tones.get() + count);
    state.tones.shrink_to_fit();
    state.rewind();

    float buffer[256];
    const std::uint64_t allowed = frames / 256 + 1;
    std::uint64_t buffers = 0;
    while (tarnel::streamCallback(state, buffer) == tarnel::kFillGoOn) {
        if (++buffers >= allowed) {
            std::abort();  // the sequence does not end
        }
        for (float sample : buffer) {
            if (!(sample >= -0.5f && sample <= 0.5f)) {
                std::abort();
            }
        }
    }
    if (tarnel::streamCallback(state, buffer) != tarnel::kFillComplete) {
        std::abort();  // an ended sequence must end at once
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string bytes(1 + 4 * (random() % 12), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        for (std::size_t at = 1; at + 4 <= bytes.size(); at += 4) {
            if (random() % 3 == 0) {  // durations of 0 ms
                bytes[at + 2] = 0;
                bytes[at + 3] = 0;
            } else if (random() % 2 == 0) {  // short ones, a few frames
                bytes[at + 2] = static_cast<char>(random() % 40);
                bytes[at + 3] = 0;
            }
        }
        return bytes;
    };
    auto run = [](const std::string& bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 2205, generate, run);
}
#endif
