// BitmapPlastics: the skin window, which shows the simulated handheld.
//
// The profile's pictures (option set "images", taken in name order: 0 the
// device at rest, 1 its keys and trackwheel pressed, 2 backlit with the LED
// lit and the trackwheel's second frame) are shown in a PlasticsPanel in
// the main window, with the LCD window placed in the LCD area (the
// "buttons" entry of type value 1) and a Button over every entry of
// "buttons". The view is the full skin or the LCD alone ("lcd-only",
// option "show-plastics"); the LCD zoom comes from "user-specified-lcd-zoom"
// at start-up, then from the view's own zoom option, else automatically
// from the desktop's work area, and "lcd-zoom" chooses it. The plastics
// follow the LCD window's size: a change of it rebuilds the zoomed
// pictures, the buttons and the indicators. A zoom option of 0 or less
// counts as unset.
//
// It is also the one implementation of the skin's interfaces: the keypad
// backlight switches the plastics to the backlit picture, the LED shows its
// lit or unlit picture (tinted in the LED colour on a device with a
// tri-colour LED), trackwheel events press and turn the pictured wheel,
// and getDeviceImage composes the whole device at picture size. In the
// LCD-only view the backlight and LED calls draw and remember nothing.
//
// Threads: construction, the view and zoom changes and all drawing run on
// the UI thread; calls and events from other threads are handed to it
// without waiting.
#pragma once

#include "Plastics.h"
#include "PlasticsPanel.h"

#include "display/KeypadBacklight.h"
#include "display/LcdFilter.h"
#include "display/SingleLed.h"
#include "display/TriColourLed.h"
#include "input/KeypadEvent.h"
#include "input/ThumbwheelEvent.h"
#include "simulator/Menu.h"

#include <wx/image.h>

#include <functional>
#include <memory>
#include <vector>

namespace tarnel {

class BitmapPlastics
    : public Implementation<BitmapPlastics, KeypadBacklight, SingleLed, TriColourLed, Plastics>,
      public MenuItemSelectedEvent::Handler,
      public LcdDisplaySizeChangedEvent::Handler,
      public KeyDownEvent::Handler,
      public KeyUpEvent::Handler,
      public ThumbwheelDownEvent::Handler,
      public ThumbwheelUpEvent::Handler,
      public ThumbwheelRolledEvent::Handler {
public:
    // Throws the option framework's exceptions for missing options and an
    // Exception naming the path of a picture that cannot be read.
    explicit BitmapPlastics(OptionSet& options);
    ~BitmapPlastics() override;

    std::uint8_t getFormFactor() override { return formFactor; }
    wxImage& getDeviceImage(wxImage& image) override;
    void setKeypadBacklight(std::uint32_t on) override;
    void showLed(bool on) override;
    void showLed(bool on, std::uint32_t colour) override;

    void handle(const MenuItemSelectedEvent& event) override;
    void handle(const LcdDisplaySizeChangedEvent& event) override;
    void handle(const KeyDownEvent& event) override;
    void handle(const KeyUpEvent& event) override;
    void handle(const ThumbwheelDownEvent& event) override;
    void handle(const ThumbwheelUpEvent& event) override;
    void handle(const ThumbwheelRolledEvent& event) override;

    void setShowPlastics(bool show, float zoom);
    void setLcdZoom(float zoom);
    void updatePlasticsZoom();
    void positionLcd();

    // The automatic zooms for a work area of `area`.
    static float automaticLcdOnlyZoom(const wxSize& area, int lcdWidth, int lcdHeight);
    static float automaticSkinZoom(const wxSize& area, const wxSize& picture, const wxSize& lcdArea,
                                   int lcdWidth, int lcdHeight);
    // trunc(value x zoom + 0.49).
    static int zoomed(int value, float zoom);

    PlasticsPanel* getPanel() const { return panel; }
    float getZoom() const { return zoom; }
    bool isShowingPlastics() const { return showPlastics; }

private:
    struct Entry {
        std::string type;
        std::string key;
        int x, y, width, height;
    };

    bool hasImages() const { return !images.empty(); }
    const wxImage& getImage(std::size_t index) const;
    const wxImage& getZoomedImage(std::size_t index) const;
    wxImage cutPicture(const Entry& entry, std::size_t index, bool zoomed) const;
    SkinPicture zoomedPicture(const Entry& entry, std::size_t index) const;
    // The LCD window's outer size, each side as an unsigned 16-bit value;
    // 0 x 0 without one.
    wxSize lcdWindowSize() const;
    // Runs `work` on the UI thread, at once when called there, unless the
    // module is gone by then.
    void onUiThread(std::function<void(BitmapPlastics&)> work);

    void setBacklightPicture(bool on);
    void showLedOn();
    void showLedOff();
    void drawLed();
    void drawThumbwheel(bool alternate);
    void showPressed(const Key& key, bool down);

    OptionSet& options;
    PlasticsPanel* panel = nullptr;
    std::vector<wxImage> images;
    std::vector<wxImage> zoomedImages;
    std::vector<Entry> entries;
    std::uint8_t formFactor = 0;
    int lcdAreaX = 0, lcdAreaY = 0, lcdAreaWidth = 0, lcdAreaHeight = 0;
    float zoom = 0;
    bool showPlastics = false;
    bool monochrome = false;
    bool tinted = false;
    bool backlightOn = false;
    bool ledOn = false;
    std::uint32_t ledColour = 0xFFFFFF;
    bool wheelAlternate = false;
    // The buttons were made anew after the LCD joined the panel.
    bool lcdBeneathButtons = false;
    SkinPicture wheelNormal, wheelAlternatePicture, wheelPressed;
    SkinPicture ledOnPicture, ledOffPicture, ledOffUnzoomed, ledOnUnzoomed;
    MenuItem* lcdOnlyItem = nullptr;
    MenuItem* lcdZoomItem = nullptr;
    std::shared_ptr<BitmapPlastics*> self_;
};

} // namespace tarnel
