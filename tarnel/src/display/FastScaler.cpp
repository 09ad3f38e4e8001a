/*
 * Enlarges each incoming rectangle into a buffer of its own and passes it to the next filter with
 * position and size multiplied by the zoom; at zoom 1 the caller's pixels go on untouched. The
 * byte and word paths share enlarge() and differ in pixel size and buffer. A new zoom or input
 * size empties both buffers, and the next rectangle makes the one it needs again.
 */
#include "FastScaler.h"

#include "module/Option.h"
#include "module/OptionChangedEvent.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"

#include <algorithm>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(FastScaler);

using namespace tarnel;

FastScaler::FastScaler(OptionSet& options) {
    Option& option = options.findOption("zoom");
    setZoom(optionCast<int>(option).getValue());
    zoomConnection_ = OptionChangedEvent::connect(
        option.getId(), [this](const OptionChangedEvent& event) { onZoomChanged(event.getOption()); }, 50);
}

FastScaler::~FastScaler() = default;

void FastScaler::setZoom(int z) {
    // The test for 0 lets the first call through even when the option is 0; otherwise zoom would
    // stay 0 instead of being raised to 1.
    if (zoom != 0 && z == zoom) {
        return;
    }
    zoom = std::clamp(z, 1, 4);
    allocateScaled();
}

void FastScaler::allocateScaled() {
    // Made again at the new size when the next rectangle arrives.
    scaledRect.clear();
    scaledRect.shrink_to_fit();
    scaledWords.clear();
    scaledWords.shrink_to_fit();
}

void FastScaler::setSize(int w, int h) {
    // Stored before the base class call, so that outputWidth() and outputHeight() already give the
    // new size when it runs.
    width = w;
    height = h;
    allocateScaled();
    LcdFilter::setSize(w, h);
}

template <std::size_t kBytes, class Buffer>
bool FastScaler::enlarge(std::uint16_t w, std::uint16_t h, const std::uint8_t* pixels, std::size_t rowLength,
                         Buffer& scaled) {
    const std::size_t z = static_cast<std::size_t>(zoom);
    const std::size_t outRow = std::size_t{w} * z;
    const std::size_t output = static_cast<std::size_t>(std::max(outputWidth(), 0)) * std::max(outputHeight(), 0);
    // A rectangle outside the input size would not fit the buffer; the
    // chain's owner refuses such rectangles before they get here.
    if (outRow * h * z > output) {
        return false;
    }
    if (outRow == 0 || h == 0) {
        return true;
    }
    // Sized for the whole output, not this rectangle, so later rectangles reuse it. An output of
    // 240x320 takes 230400 elements as bytes (3 per pixel) and 76800 as words.
    const std::size_t elements = output * kBytes / sizeof(typename Buffer::value_type);
    if (scaled.size() != elements) {
        scaled.resize(elements);
    }
    auto* out = reinterpret_cast<std::uint8_t*>(scaled.data());
    const std::size_t outRowBytes = outRow * kBytes;
    for (std::uint16_t row = 0; row < h; ++row) {
        const std::uint8_t* in = pixels + row * rowLength * kBytes;
        // Each source row is widened once and then copied whole: at zoom 2 the pixels A B become A
        // A B B, and the loop below adds one copy of that row.
        std::uint8_t* first = out;
        for (std::uint16_t column = 0; column < w; ++column, in += kBytes) {
            for (std::size_t k = 0; k < z; ++k, out += kBytes) {
                std::memcpy(out, in, kBytes);
            }
        }
        for (std::size_t k = 1; k < z; ++k, out += outRowBytes) {
            std::memcpy(out, first, outRowBytes);
        }
    }
    return true;
}

void FastScaler::update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                        const std::uint8_t* pixels) {
    if (zoom == 1) {
        successor().update(x, y, w, h, pixels);
        return;
    }
    if (enlarge<3>(w, h, pixels, w, scaledRect)) {
        const int z = zoom;
        successor().update(static_cast<std::uint16_t>(x * z), static_cast<std::uint16_t>(y * z),
                           static_cast<std::uint16_t>(w * z), static_cast<std::uint16_t>(h * z), scaledRect.data());
    }
}

void FastScaler::updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                             const std::uint32_t* words, std::size_t rowLength) {
    if (zoom == 1) {
        successor().updateWords(x, y, w, h, words, rowLength);
        return;
    }
    // Input rows may lie a whole picture apart, but the output is packed: 10 pixels wide at zoom 2
    // gives rows 20 words apart, whatever rowLength was.
    if (enlarge<sizeof *words>(w, h, reinterpret_cast<const std::uint8_t*>(words), rowLength, scaledWords)) {
        const int z = zoom;
        successor().updateWords(static_cast<std::uint16_t>(x * z), static_cast<std::uint16_t>(y * z),
                                static_cast<std::uint16_t>(w * z), static_cast<std::uint16_t>(h * z),
                                scaledWords.data(), std::size_t{w} * z);
    }
}

void FastScaler::onZoomChanged(Option& option) {
    int value = optionCast<int>(option).getValue();
    LogPrint(0, "src/display/FastScaler", __LINE__, "Changing zoom to %d", value);
    // Held over both steps, so that no rectangle sent under this mutex meets the new zoom while
    // the following filters still have the old size.
    std::lock_guard lock(lcdChainMutex());
    setZoom(value);
    successor().setSize(outputWidth(), outputHeight());
}
