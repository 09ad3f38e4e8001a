// Fuzz target for the theme reader: each input stores a header record and
// data records of lengths and contents read from the input under a theme
// id, then asks for frames of that theme. Every answer must be a picture
// (whose every pixel is read here, so the sanitizer build catches a read
// past a record) or 0. Built plainly it runs the named files, or
// `--random N` generated inputs.
#include "../DisplayDoubles.h"

#include "LcdColour.h"
#include "util/Services.h"
#include "util/test/RecordingServices.h"
#include "FuzzMain.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace tarnel;
using namespace tarnel::testing;

struct World {
    World() : services(&failures, &interrupts, &events, &shell) { setLogBackend(&log); }
    RecordingLog log;
    RecordingFailureReporter failures;
    RecordingInterruptControl interrupts;
    PendingEventQueue events;
    RecordingShell shell;
    ScopedServices services;
    ColourThemeRig rig;
};

constexpr std::uint16_t kHeaders[] = {0x6019, 0x601A, 0x601C, 0x601D, 0x601E, 0x601F, 0x6020, 0, 0, 0x601B, 0x6022};
constexpr std::uint16_t kData[] = {0x6001, 0x6016, 0x6011, 0x6012, 0x6013, 0x6014, 0x6015, 0, 0, 0x6018, 0x6021};

void exercise(const std::uint8_t* data, std::size_t size) {
    static World* world = new World();
    MemoryRecordStore& store = world->rig.store;
    store.records.clear();
    std::size_t at = 0;
    auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    const std::uint32_t id = byte() % 11;
    if (kHeaders[id] == 0) {
        return;
    }
    std::vector<std::uint8_t> header(byte() % 16);
    for (auto& b : header) {
        b = byte();
    }
    if (!header.empty() && (byte() & 1)) {
        header[0] = 1; // mostly a known version
        if (header.size() > 1) {
            header[1] = 0;
        }
    }
    store.put(kHeaders[id], header);
    const int records = id == 0 ? byte() % 18 : 1;
    for (int frame = 0; frame < records; ++frame) {
        std::vector<std::uint8_t> pixels(std::size_t(byte()) * 24 + byte() % 24);
        for (auto& b : pixels) {
            b = byte();
        }
        store.put(static_cast<std::uint16_t>(kData[id] + frame), pixels);
    }
    for (int ask = 0; ask < 3; ++ask) {
        const auto frame = static_cast<std::uint16_t>(byte() % 20);
        const std::uint16_t* image = nullptr;
        std::uint16_t width = 0, height = 0, frames = 0;
        std::uint32_t transparent = 0;
        if (colour_lcd::ThemeGetImage(id, frame, &image, &width, &height, &transparent, &frames) == 0) {
            continue;
        }
        if (image == nullptr || width == 0 || height == 0 || width > 50 || height > 50 || frames == 0) {
            std::fprintf(stderr, "theme %u frame %u: a picture of %ux%u, %u frames\n", id, frame, width, height,
                         frames);
            std::abort();
        }
        volatile std::uint32_t sum = 0;
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
            sum = sum + image[i];
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0x7E3E5, 2048, exercise);
}
#endif
