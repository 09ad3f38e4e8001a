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
    if (zoom != 0 && z == zoom) {
        return;
    }
    zoom = std::clamp(z, 1, 4);
    allocateScaled();
}

void FastScaler::allocateScaled() {
    if (zoom > 1) {
        scaledRect.assign(static_cast<std::size_t>(outputWidth()) * outputHeight() * 3, 0);
    } else {
        scaledRect.clear();
        scaledRect.shrink_to_fit();
    }
}

void FastScaler::setSize(int w, int h) {
    width = w;
    height = h;
    allocateScaled();
    LcdFilter::setSize(w, h);
}

void FastScaler::update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                        const std::uint8_t* pixels) {
    if (zoom == 1) {
        successor().update(x, y, w, h, pixels);
        return;
    }
    const std::size_t z = static_cast<std::size_t>(zoom);
    const std::size_t outRow = std::size_t{w} * z * 3;
    // A rectangle outside the input size would not fit the buffer; the
    // chain's owner refuses such rectangles before they get here.
    if (outRow * h * z > scaledRect.size()) {
        return;
    }
    std::uint8_t* out = scaledRect.data();
    const std::uint8_t* in = pixels;
    for (std::uint16_t row = 0; row < h; ++row) {
        std::uint8_t* first = out;
        for (std::uint16_t column = 0; column < w; ++column, in += 3) {
            for (std::size_t k = 0; k < z; ++k, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
        for (std::size_t k = 1; k < z; ++k, out += outRow) {
            std::memcpy(out, first, outRow);
        }
    }
    successor().update(static_cast<std::uint16_t>(x * z), static_cast<std::uint16_t>(y * z),
                       static_cast<std::uint16_t>(w * z), static_cast<std::uint16_t>(h * z), scaledRect.data());
}

void FastScaler::onZoomChanged(Option& option) {
    int value = optionCast<int>(option).getValue();
    LogPrint(0, "src/display/FastScaler", __LINE__, "Changing zoom to %d", value);
    std::lock_guard lock(lcdChainMutex());
    setZoom(value);
    successor().setSize(outputWidth(), outputHeight());
}
