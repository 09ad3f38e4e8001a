// Fuzz target for the colour LCD code's drawing and overlay operations:
// each input is a list of calls (blits with every op and source kind,
// lines, boxes, text, updates, overlays created, shown, moved, deleted and
// composed) with coordinates, sizes and handles read from the input, made
// through the exports on the LCD thread's side (everything runs at once).
// Under the sanitizer build nothing may be written outside the frame
// buffer, the line buffer or the overlay data. Built plainly it runs the
// named files, or `--random N` generated inputs.
#include "../ColourLcdDoubles.h"

#include "api/Exports.h"
#include "util/Services.h"
#include "util/test/RecordingServices.h"
#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnel;
using namespace tarnel::testing;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A coordinate or size around the screen, negative and far ones too.
    int value() {
        const auto raw = static_cast<std::int16_t>(byte() | byte() << 8);
        return (byte() & 3) == 0 ? raw : raw % 400;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct World {
    World() : services(&failures, &interrupts, &events, &shell), rig(120, 100) {
        setLogBackend(&log);
        rig.messages->task = 8;
        for (std::size_t i = 0; i < colour.size(); ++i) {
            colour[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
        }
        for (std::size_t i = 0; i < mono.size(); ++i) {
            mono[i] = static_cast<std::uint8_t>(i * 37);
        }
    }
    RecordingLog log;
    RecordingFailureReporter failures;
    RecordingInterruptControl interrupts;
    PendingEventQueue events;
    RecordingShell shell;
    ScopedServices services;
    ColourLcdRig rig;
    // Source bitmaps of 40 x 40 pixels; a bitmap's fields never claim more
    // than its buffer holds.
    std::vector<std::uint16_t> colour = std::vector<std::uint16_t>(40 * 40);
    std::vector<std::uint8_t> mono = std::vector<std::uint8_t>(40 * 5);
};

void exercise(const std::uint8_t* data, std::size_t size) {
    static World* world = new World;
    Reader in(data, size);
    for (int calls = 0; in.more() && calls < 64; ++calls) {
        const std::uint8_t op = in.byte();
        const int w = 1 + in.byte() % 40;
        const int h = 1 + in.byte() % 40;
        LcdBitmap colourBitmap{0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                               world->colour.data()};
        LcdBitmap monoBitmap{LCD_BITMAP_MONOCHROME, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                             world->mono.data()};
        switch (op % 12) {
        case 0:
        case 1: {
            static const std::uint32_t ops[] = {0, 8, 16, 24, 32};
            LcdBitmap* source = op % 3 == 0 ? &monoBitmap : op % 3 == 1 ? &colourBitmap : nullptr;
            LcdBitBlt(source, in.value(), in.value(), in.value(), in.value(), nullptr, in.value(), in.value(),
                      ops[in.byte() % 5]);
            break;
        }
        case 2:
            LcdDrawLine(0, in.value(), in.value(), in.value(), in.value());
            break;
        case 3:
            LcdDrawBox(in.value(), in.value(), in.value(), in.value());
            break;
        case 4: {
            const char text[] = "Fuzz \x01\xFF text";
            LcdSetCurrentFont(in.byte() % 3);
            LcdPutStringXY(in.value(), in.value(), text, static_cast<int>(in.byte() % 16) - 2, in.byte());
            break;
        }
        case 5:
            LcdUpdateColour(static_cast<std::uint16_t>(in.value()), static_cast<std::uint16_t>(in.value()),
                            static_cast<std::uint16_t>(in.value()), static_cast<std::uint16_t>(in.value()));
            break;
        case 6: {
            OverlayParams params{&colourBitmap,
                                 static_cast<std::uint16_t>(in.byte() % 8),
                                 static_cast<std::uint16_t>(in.byte() % 8),
                                 static_cast<std::uint16_t>(in.value()),
                                 static_cast<std::uint16_t>(in.value()),
                                 static_cast<std::uint16_t>(in.byte() % 33),
                                 static_cast<std::uint16_t>(in.byte() % 33),
                                 in.byte() % 2 ? 0xF81Fu : 0x10000u};
            // The overlay's part of the source stays inside the bitmap.
            colourBitmap.width = static_cast<std::uint16_t>(std::min(40, params.left + params.width + 1));
            colourBitmap.height = static_cast<std::uint16_t>(std::min(40, params.top + params.height));
            std::uint16_t handle;
            if (colourBitmap.width >= params.left + params.width && colourBitmap.height >= params.top + params.height &&
                (colourBitmap.width + 1) / 2 * 2 * (params.top + params.height) <= 40 * 40) {
                CreateOverlay(&handle, &params, in.byte() % 2);
            }
            break;
        }
        case 7:
            DeleteOverlay(static_cast<std::uint16_t>(in.byte() % 12));
            break;
        case 8:
            SetOverlayState(static_cast<std::uint16_t>(in.byte() % 12), in.byte() % 2);
            break;
        case 9:
            SetOverlayPosition(static_cast<std::uint16_t>(in.byte() % 12), static_cast<std::uint16_t>(in.value()),
                               static_cast<std::uint16_t>(in.value()));
            break;
        case 10:
            ApplyOverlayToBuf(static_cast<std::uint32_t>(in.value()), static_cast<std::uint32_t>(in.value()),
                              static_cast<std::uint32_t>(in.value()), 1);
            break;
        case 11:
            LcdClearDisplay();
            break;
        }
        // Serve what was posted, as the LCD thread would.
        auto posts = std::move(world->rig.messages->posts);
        world->rig.messages->posts.clear();
        for (const auto& post : posts) {
            const HandheldMessage& m = post.message;
            if (m.event == 0x1201) {
                SetOverlayStateSync(static_cast<std::uint16_t>(m.subMessage), m.word3);
            }
        }
        world->rig.lcd->updates.clear();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0x5C4EE4, 512, exercise);
}
#endif
