// FilteredLcd: the Lcd into which the LCD drivers draw. It keeps a full
// copy of the picture as words 0x00RRGGBB (LcdPixels.h: 3-byte and RGB565
// pixels are turned into them as they arrive, straight into the picture;
// words are copied),
// hands every changed rectangle as words to its chain of filters (built
// from the child sets of its option set "filters", each the option set of
// an LcdFilterApi implementation such as FastScaler), blanks the screen to the grey level "blank-colour" (its low
// byte) while the display is off, and gives snapshots of what is shown.
//
// Rectangles go down the chain as parts of the kept picture
// (LcdFilter::updatePicture), so a panel that comes first shows the picture
// where it lies; before the picture changes without an update (putString)
// or goes away, the chain's head is told to keep its own copy.
//
// Every pass through the picture and the chain holds lcdChainMutex(), so
// the LCD thread's updates, the event thread's size changes and the UI
// thread's snapshots never work on the same picture at once. A rectangle
// that does not lie inside the LCD is refused with a warning.
//
// The kept picture lies in a SharedPicture, which the panel shows from
// where it lies when it comes first in the chain.
//
// window() makes the LcdPanel at the end of the chain, first as a child of
// a hidden parking frame (made with it) until the skin window takes it, and
// attaches the host keyboard handler to it. Until then the chain's output
// is dropped by the shared null filter. The panel belongs to its parent
// window; when it dies first it takes itself out of the chain.
#pragma once

#include "Lcd.h"
#include "LcdFilter.h"
#include "LcdPanel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class wxFrame;

namespace tarnel::platform {
class SharedPicture;
}

class FilteredLcd : public tarnel::Implementation<FilteredLcd, tarnel::Lcd>,
                    public tarnel::EventTemplate<tarnel::LcdDisplaySizeChangedEvent, tarnel::Event>::Handler {
public:
    explicit FilteredLcd(tarnel::OptionSet& options);
    ~FilteredLcd() override;

    wxWindow* window() override;
    void update(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                const std::uint8_t* pixels) override;
    void updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                     const std::uint32_t* words, std::size_t rowLength) override;
    void updateRgb565(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                      const std::uint16_t* rgb565, std::size_t rowLength) override;
    void setDisplayOn(bool on) override;
    wxImage& snapshot(wxImage& image) override;
    void putString(int x, int y, const std::string& text, int flags) override;
    void update() override;

    void handle(const tarnel::LcdDisplaySizeChangedEvent& event) override;

    // What window() attaches to the panel it makes, so that keys typed
    // while the LCD has the focus reach the device: the host keyboard
    // handler, installed by the skin's library (which links the key
    // road); nothing until then.
    static void setKeyboardAttacher(std::function<void(wxWindow*)> attacher);

    // The chain's head (null without filters) and the grey level of blank
    // pixels.
    tarnel::LcdFilter* chainHead() const { return firstFilter; }
    std::uint8_t getBlankColour() const { return blankColour; }
    bool getTransparentBackground() const { return transparentBackground; }

private:
    static tarnel::LcdFilter* buildFilterChain(tarnel::OptionSet& set, int width, int height);
    // The picture shown: the blank picture while the display is off.
    const std::uint32_t* shownPicture() const;
    void sendWholePicture(const std::uint32_t* picture);
    // Whether the rectangle lies inside the LCD; warns when not.
    bool inside(int x, int y, int w, int h) const;
    // Puts a rectangle into the kept picture, row i through putRow(i,
    // where), and hands it to the chain; refuses one outside the LCD.
    template <class PutRow>
    void putRectangle(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, PutRow putRow);
    // Hands the kept rectangle to the chain unless the display is off.
    // Under the chain mutex.
    void sendRectangle(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h);

    wxFrame* parkingFrame = nullptr;
    tarnel::LcdPanel* panel = nullptr;
    tarnel::LcdFilter* firstFilter = nullptr;
    tarnel::LcdFilter* lastFilter = nullptr;
    // The kept picture, in memory the panel can show without copying it.
    std::unique_ptr<tarnel::platform::SharedPicture> image;
    std::shared_ptr<std::vector<std::uint32_t>> blankPicture;
    bool transparentBackground = false;
    std::uint8_t blankColour = 0;
};
