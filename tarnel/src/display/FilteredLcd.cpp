/*
 * Keeps the device picture in image and feeds it through the filter chain to the panel. Drawing
 * calls write into image under the chain lock and then send the changed part, unless the display
 * is off; in that case blankPicture is what is shown and the drawing waits in image. window() adds
 * the panel to the end of the chain, and either the panel's detach handler or the destructor takes
 * it out again. Without filters the panel itself is the head of the chain and lastFilter stays
 * null, a case that the linking and unlinking code has to tell apart.
 */
#include "FilteredLcd.h"

#include "LcdBuiltinData.h"
#include "LcdPixels.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/Exception.h"
#include "util/LogPrint.h"

#include "platform/SharedImagePainter.h"

#include <wx/frame.h>
#include <wx/image.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

TARNEL_REGISTER_IMPLEMENTATION(FilteredLcd);

using namespace tarnel;

namespace {
const char* const kSource = "src/display/FilteredLcd";

std::function<void(wxWindow*)>& keyboardAttacher() {
    // Made at first use and never destroyed, so it can be used at any point of static construction
    // or destruction.
    static auto* attacher = new std::function<void(wxWindow*)>;
    return *attacher;
}
} // namespace

void FilteredLcd::setKeyboardAttacher(std::function<void(wxWindow*)> attacher) {
    keyboardAttacher() = std::move(attacher);
}

FilteredLcd::FilteredLcd(OptionSet& options) {
    // Comes first, because the chain and the picture below are sized by width and height.
    readGeometry(options);
    transparentBackground = optionCast<bool>(options.findOption("transparent-background")).getValue();
    blankColour = static_cast<std::uint8_t>(optionCast<int>(options.findOption("blank-colour")).getValue());
    firstFilter = buildFilterChain(options.findSet("filters"), width, height);
    if (firstFilter != nullptr) {
        // Taken before any panel is linked, so it goes on naming the last real filter.
        lastFilter = &firstFilter->last();
    }
    // The multiplication repeats the grey level in all three colour bytes: 0x80 becomes 0x808080.
    image = std::make_unique<platform::SharedPicture>(std::size_t{width} * height, blankColour * 0x010101u);
    // Connected last, since the handler reads image and the chain.
    EventTemplate<LcdDisplaySizeChangedEvent, Event>::Handler::connect(*this, 50);
}

FilteredLcd::~FilteredLcd() {
    {
        const auto lock = lockLcdChain();
        if (panel != nullptr) {
            // The panel lives on with its window: it keeps what it shows.
            panel->keepOwnPicture();
            panel->setSharedPicture(nullptr);
            panel->setDetachHandler(nullptr);
            if (lastFilter != nullptr) {
                lastFilter->setNext(nullptr);
            }
            // Without filters the head is the panel, which belongs to its window; clearing the
            // pointer keeps the delete below from destroying it.
            if (firstFilter == panel) {
                firstFilter = nullptr;
            }
            panel = nullptr;
        }
        delete firstFilter;
    }
    if (parkingFrame != nullptr) {
        parkingFrame->Destroy();
    }
}

LcdFilter* FilteredLcd::buildFilterChain(OptionSet& set, int w, int h) {
    LcdFilter* first = nullptr;
    LcdFilter* previous = nullptr;
    for (const auto& [name, child] : set.getSets()) {
        // Template sets are skipped, so a set with nothing else in it gives a null chain.
        if (child->isTemplate()) {
            continue; // the definition that configured filters are made from
        }
        auto* implementation = dynamic_cast<ImplementationInfo*>(child->getOwner());
        if (implementation == nullptr) {
            throw std::bad_cast();
        }
        Module* module = implementation->create(*child);
        auto* filter = dynamic_cast<LcdFilterApi*>(module);
        if (filter == nullptr) {
            delete module;
            delete first;
            throw Exception(implementation->getName() + " is not an LcdFilterApi");
        }
        if (previous == nullptr) {
            first = filter;
            filter->setSize(w, h);
        } else {
            previous->setNext(filter);
        }
        previous = filter;
    }
    return first;
}

wxWindow* FilteredLcd::window() {
    if (panel != nullptr) {
        return panel;
    }
    // The panel takes the size the last filter puts out: a 240 pixel wide LCD at zoom 2 needs a
    // panel 480 wide.
    const int panelWidth = lastFilter != nullptr ? lastFilter->outputWidth() : width;
    const int panelHeight = lastFilter != nullptr ? lastFilter->outputHeight() : height;
    if (parkingFrame == nullptr) {
        parkingFrame = new wxFrame(nullptr, wxID_ANY, "");
    }
    auto* made = new LcdPanel(parkingFrame, panelWidth, panelHeight, blankColour);
    {
        const auto lock = lockLcdChain();
        panel = made;
        if (firstFilter != nullptr) {
            lastFilter->setNext(panel);
        } else {
            firstFilter = panel;
        }
        // Undoes the linking above when the panel dies first. With panel null again, the next
        // window() call makes a new one in the same parking frame.
        panel->setDetachHandler([this] {
            if (lastFilter != nullptr) {
                lastFilter->setNext(nullptr);
            }
            if (firstFilter == panel) {
                firstFilter = nullptr;
            }
            panel = nullptr;
        });
        panel->transparentBackground = transparentBackground;
        panel->setSharedPicture(image.get());
    }
    panel->SetSize(panelWidth, panelHeight);
    if (keyboardAttacher()) {
        keyboardAttacher()(panel);
    }
    // The new panel starts blank; fill it with the picture shown.
    handle(LcdDisplaySizeChangedEvent());
    return panel;
}

// The pointer is good only while the chain lock is held, since setDisplayOn() replaces or frees
// the blank picture.
const std::uint32_t* FilteredLcd::shownPicture() const {
    return blankPicture ? blankPicture->data() : image->data();
}

void FilteredLcd::sendWholePicture(const std::uint32_t* picture) {
    if (firstFilter != nullptr) {
        firstFilter->updatePicture(0, 0, width, height, picture, width);
    }
}

bool FilteredLcd::inside(int x, int y, int w, int h) const {
    // Computed as int, so 16-bit arguments cannot wrap around. On a 240 pixel wide LCD, x 200 with
    // width 50 ends at 250 and is refused.
    if (x + w > width || y + h > height) {
        LogPrint(1, kSource, __LINE__, "Update of %dx%d at (%d,%d) is outside the %dx%d LCD", w, h, x, y, width,
                 height);
        return false;
    }
    return true;
}

void FilteredLcd::sendRectangle(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    if (!blankPicture && firstFilter != nullptr) {
        firstFilter->updatePicture(x, y, w, h, image->data(), width);
    }
}

template <class PutRow>
void FilteredLcd::putRectangle(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, PutRow putRow) {
    if (!inside(x, y, w, h)) {
        return;
    }
    // One lock covers both the writing and the sending, so no other pass through the chain sees a
    // half-written rectangle.
    const auto lock = lockLcdChain();
    for (std::uint16_t i = 0; i < h; ++i) {
        // With a width of 240, row 2 of a rectangle at (10, 5) starts at word 7 * 240 + 10 = 1690.
        putRow(i, image->data() + (std::size_t{y} + i) * width + x);
    }
    sendRectangle(x, y, w, h);
}

void FilteredLcd::update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                         const std::uint8_t* pixels) {
    putRectangle(x, y, w, h,
                 [pixels, w](std::size_t i, std::uint32_t* row) { bgrToWords(pixels + i * w * 3, w, row); });
}

void FilteredLcd::updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                              const std::uint32_t* words, std::size_t rowLength) {
    putRectangle(x, y, w, h, [words, w, rowLength](std::size_t i, std::uint32_t* row) {
        std::memcpy(row, words + i * rowLength, std::size_t{w} * sizeof *words);
    });
}

void FilteredLcd::updateRgb565(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                               const std::uint16_t* rgb565, std::size_t rowLength) {
    putRectangle(x, y, w, h, [rgb565, w, rowLength](std::size_t i, std::uint32_t* row) {
        rgb565ToWords(rgb565 + i * rowLength, w, row);
    });
}

void FilteredLcd::setDisplayOn(bool on) {
    const auto lock = lockLcdChain();
    if (on) {
        // Sent before the blank picture is freed, because a panel at the head of the chain may
        // still be showing that memory in place. It includes whatever was drawn while the display
        // was off.
        sendWholePicture(image->data());
        blankPicture.reset();
    } else {
        blankPicture = std::make_shared<std::vector<std::uint32_t>>(image->size(), blankColour * 0x010101u);
        sendWholePicture(blankPicture->data());
    }
}

wxImage& FilteredLcd::snapshot(wxImage& out) {
    const std::size_t pixels = std::size_t{width} * height;
    // Allocated with malloc because wxImage takes the buffer over in Create() (the false says it
    // is not static) and releases it with free().
    auto* rgb = static_cast<unsigned char*>(std::malloc(pixels * 3));
    if (rgb == nullptr) {
        throw std::bad_alloc();
    }
    {
        const auto lock = lockLcdChain();
        const std::uint32_t* source = shownPicture();
        for (std::size_t k = 0; k < pixels; ++k) {
            // wxImage wants red first: the word 0x00112233 becomes the bytes 0x11, 0x22, 0x33.
            rgb[3 * k] = static_cast<unsigned char>(source[k] >> 16);
            rgb[3 * k + 1] = static_cast<unsigned char>(source[k] >> 8);
            rgb[3 * k + 2] = static_cast<unsigned char>(source[k]);
        }
    }
    out.Create(width, height, rgb, false);
    return out;
}

void FilteredLcd::handle(const LcdDisplaySizeChangedEvent&) {
    // A changed output size leaves the panel without a matching picture, so all of it is sent
    // again, the blank one if the display is off.
    const auto lock = lockLcdChain();
    sendWholePicture(shownPicture());
}

void FilteredLcd::putString(int x, int y, const std::string& text, int flags) {
    const LcdFont& font = lcdBuiltinFonts[0];
    int textWidth = 0;
    // Read as unsigned char, so that characters above 127 do not become negative table indexes.
    for (unsigned char c : text) {
        textWidth += lcdCharWidth(font, c);
    }
    // Text 30 pixels wide, centred on x 100, starts at 85; right-aligned there it starts at 70.
    if (flags & 1) {
        x -= textWidth / 2;
    }
    if (flags & 2) {
        y -= font.height / 2;
    }
    if (flags & 4) {
        x -= textWidth;
    }
    const auto lock = lockLcdChain();
    // The text reaches the screen with update(), not before.
    if (!blankPicture && firstFilter != nullptr) {
        firstFilter->keepOwnPicture();
    }
    // Black ink on white paper, each character cell opaque, clipped to the
    // screen.
    for (unsigned char c : text) {
        const int columns = lcdCharWidth(font, c);
        const std::uint8_t* glyph = font.glyphs + font.offsets[c];
        for (int column = 0; column < columns; ++column) {
            for (int row = 0; row < font.height; ++row) {
                const int px = x + column;
                const int py = y + row;
                if (px < 0 || py < 0 || px >= width || py >= height) {
                    continue;
                }
                // A glyph has one byte per column with the top row in bit 0: 0x05 inks rows 0 and
                // 2.
                const bool ink = (glyph[column] >> row) & 1;
                (*image)[std::size_t{static_cast<unsigned>(py)} * width + px] = ink ? 0 : 0xFFFFFFu;
            }
        }
        x += columns;
    }
}

void FilteredLcd::update() {
    const auto lock = lockLcdChain();
    // While the display is off the text stays in image, and setDisplayOn(true) brings it to the
    // screen.
    if (!blankPicture) {
        sendWholePicture(image->data());
    }
}
