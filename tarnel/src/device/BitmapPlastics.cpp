/*
 * Shows the simulated device as skin pictures around the LCD, or the LCD alone, with pressed keys,
 * thumbwheel, LED and keypad light. The constructor loads pictures and areas from the options,
 * then setShowPlastics() picks an LCD zoom. setLcdZoom() sizes the LCD window by it,
 * updatePlasticsZoom() derives the skin's zoom from that window and rebuilds pictures and buttons,
 * and positionLcd() puts the LCD in place. Indicator calls and device events pass through
 * onUiThread(), because they share the view state with this work.
 */
#include "BitmapPlastics.h"

#include "SkinButton.h"

#include "display/FilteredLcd.h"
#include "display/Lcd.h"
#include "input/KeypadEventHandler.h"
#include "module/ModuleInfo.h"
#include "module/OptionSet.h"
#include "simulator/MainWindow.h"
#include "simulator/UiThread.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "module/PathOption.h"

#include <wx/display.h>
#include <wx/gdicmn.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::BitmapPlastics);

// The LCD panel takes keys like the rest of the device.
static const bool kLcdKeyboard = [] {
    // The bool exists only so that this runs during static initialisation, without an object of
    // the class.
    FilteredLcd::setKeyboardAttacher(&tarnel::KeypadEventHandler::attach);
    return true;
}();

namespace tarnel {

namespace {

const char* const kSource = "src/device/BitmapPlastics";

constexpr int kPriority = 50;
constexpr int kLcdArea = 1;
constexpr std::uint32_t kWhite = 0xFFFFFF;

bool lcdExists() {
    return Lcd::isRequired() && Lcd::hasInstance();
}

bool interfaceRequired(const char* name) {
    // A name without module info counts as not required; the lookup runs only for a name that has
    // some.
    return hasModuleInfo(name) && findModuleInfo(name).isRequired(true);
}

int intOf(OptionSet& set, const char* name) {
    return optionCast<int>(set.findOption(name)).getValue();
}

// A float option in effect: it has a value above 0.
bool zoomOption(OptionSet& options, const char* name, float& zoom) {
    Option* option = options.lookupOption(name);
    if (option == nullptr || !option->isSet()) {
        return false;
    }
    const float value = optionCast<float>(*option).getValue();
    // Written as a negation so that NaN is refused too. On every false return `zoom` keeps the
    // caller's value.
    if (!(value > 0)) {
        return false;
    }
    zoom = value;
    return true;
}

wxImage decodePicture(Option& option) {
    OptionType<Path>& pathOption = optionCast<Path>(option);
    pathOption.requireSet();
    const Path path = pathOption.getValue();
    std::unique_ptr<std::istream> in = Path::openInputStream(path);
    if (!in || !*in) {
        throw Exception("Cannot open the skin picture " + path.text());
    }
    // The file is read whole because the image loader wants a wxWidgets stream. That stream does
    // not copy the bytes, so `bytes` must outlive it.
    const std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (bytes.empty() || !image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk() || image.GetWidth() == 0 ||
        image.GetHeight() == 0) {
        throw Exception("Cannot decode the skin picture " + path.text());
    }
    return image;
}

wxSize workArea() {
    const wxRect area = wxGetClientDisplayRect();
    return area.GetSize();
}

std::string zoomText(float zoom) {
    char text[32];
    // Trailing zeros are dropped, so 1.0f gives "1" and 0.5f gives "0.5"; setLcdZoom() looks this
    // text up among the menu's values.
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(zoom));
    return text;
}

} // namespace

// self_ shares a pointer to this object that the destructor sets to null. Work queued by
// onUiThread() holds it weakly and so does nothing once the object is gone.
BitmapPlastics::BitmapPlastics(OptionSet& set) : options(set), self_(std::make_shared<BitmapPlastics*>(this)) {
    // Only the low byte is kept: 258 would become 2.
    formFactor = static_cast<std::uint8_t>(options.findOption("form-factor").getIntValue() & 0xFF);
    // Decides whether the lit LED picture is drawn in ledColour.
    tinted = interfaceRequired("TriColourLedApi");
    // Decides how getDeviceImage() lays the LCD over the skin: with white left out, or as a full
    // rectangle.
    monochrome = !interfaceRequired("ColourLcdApi");

    panel = new PlasticsPanel(getMainWindow());
    KeypadEventHandler::attach(panel);

    OptionType<bool>& showOption = optionCast<bool>(options.findOption("show-plastics"));
    OptionSet& imageSet = options.findSet("images");
    const auto pictures = imageSet.getOptions();
    if (!pictures.empty()) {
        for (const auto& [name, option] : pictures) {
            // The position in this list gives a picture its role: 0 is the normal look, 1 the
            // pressed one and 2 the lit one. The order in which the set yields its options
            // therefore matters.
            images.push_back(decodePicture(*option));
        }
        for (const auto& [name, entry] : options.findSet("buttons").getSets()) {
            if (entry->isTemplate()) {
                continue;
            }
            Option& type = entry->findOption("type");
            Entry e{type.getValueText(), "", intOf(*entry, "x"), intOf(*entry, "y"), intOf(*entry, "width"),
                    intOf(*entry, "height")};
            if (e.type == "KEY") {
                e.key = entry->findOption("key").getValueText();
            }
            // The LCD area stays in `entries` as well and so gets a button. With several such
            // areas the last one counts.
            if (type.getIntValue() == kLcdArea) {
                lcdAreaX = e.x;
                lcdAreaY = e.y;
                lcdAreaWidth = e.width;
                lcdAreaHeight = e.height;
            }
            entries.push_back(std::move(e));
        }
        // Without a usable area in the skin, the LCD window's present size stands in, because
        // updatePlasticsZoom() divides by both sides and gives up if either is 0.
        if (lcdExists() && (lcdAreaWidth == 0 || lcdAreaHeight == 0)) {
            const wxSize lcd = lcdWindowSize();
            lcdAreaWidth = lcd.x;
            lcdAreaHeight = lcd.y;
        }
        lcdOnlyItem = &MenuItem::find("lcd-only");
        lcdOnlyItem->setType(MenuItem::BOOLEAN);
        // The menu item is the reverse of the option: plastics shown means "lcd-only" is false.
        lcdOnlyItem->setValue(showOption.getValue() ? "false" : "true");
        lcdOnlyItem->setShown(lcdExists());
        MenuItemSelectedEvent::Handler::connectFiltered(lcdOnlyItem->getId(), *this, kPriority);
    } else if (showOption.getValue()) {
        LogPrint(1, kSource, __LINE__, "No device image specified, so only displaying LCD");
        showOption.assign(false);
    }
    if (lcdExists()) {
        lcdZoomItem = &MenuItem::find("lcd-zoom");
        lcdZoomItem->setType(MenuItem::ENUMERATION);
    }
    // Stays 0 if the user gave no zoom, which lets setShowPlastics() choose one itself.
    float startZoom = 0;
    zoomOption(options, "user-specified-lcd-zoom", startZoom);
    setShowPlastics(showOption.getValue(), startZoom);
    // Shown once it has a value; the handler still hears the zoom chosen
    // above, whose selection event is delivered later.
    if (lcdZoomItem != nullptr) {
        lcdZoomItem->setShown(true);
        MenuItemSelectedEvent::Handler::connectFiltered(lcdZoomItem->getId(), *this, kPriority);
    }

    // The device events are connected after the first view has been set up, so their handlers find
    // the panel and pictures ready.
    LcdDisplaySizeChangedEvent::Handler::connect(*this, kPriority);
    KeyDownEvent::Handler::connect(*this, kPriority);
    KeyUpEvent::Handler::connect(*this, kPriority);
    ThumbwheelDownEvent::Handler::connect(*this, kPriority);
    ThumbwheelUpEvent::Handler::connect(*this, kPriority);
    ThumbwheelRolledEvent::Handler::connect(*this, kPriority);

    if (MainWindow* frame = getMainWindow()) {
        frame->Show(true);
    }
}

BitmapPlastics::~BitmapPlastics() {
    *self_ = nullptr;
}

void BitmapPlastics::onUiThread(std::function<void(BitmapPlastics&)> work) {
    // On the UI thread the work is done when this returns. From another thread it is only queued,
    // so the caller must not count on its result.
    if (isUiThread()) {
        work(*this);
        return;
    }
    std::weak_ptr<BitmapPlastics*> self = self_;
    callFunctionOnUiThreadAsync([self, work = std::move(work)] {
        if (auto alive = self.lock(); alive && *alive != nullptr) {
            work(**alive);
        }
    });
}

// --- Pictures ---

namespace {

// Picture `index` of `pictures`, picture 0 past the end; without pictures a
// fatal report with `complaint`.
const wxImage& pictureAt(const std::vector<wxImage>& pictures, std::size_t index, const char* complaint) {
    if (pictures.empty()) {
        LogPrint(2, kSource, __LINE__, "%s", complaint);
        // Static because a reference to it is returned.
        static const wxImage none;
        return none;
    }
    return index < pictures.size() ? pictures[index] : pictures[0];
}

} // namespace

const wxImage& BitmapPlastics::getImage(std::size_t index) const {
    return pictureAt(images, index, "getImage( ) called with no images loaded");
}

const wxImage& BitmapPlastics::getZoomedImage(std::size_t index) const {
    return pictureAt(zoomedImages, index, "getZoomedImage( ) called with no images loaded or no zoom set");
}

wxImage BitmapPlastics::cutPicture(const Entry& entry, std::size_t index, bool isZoomed) const {
    const wxImage& source = isZoomed ? getZoomedImage(index) : getImage(index);
    wxRect rect = isZoomed ? wxRect(zoomed(entry.x, zoom), zoomed(entry.y, zoom), zoomed(entry.width, zoom),
                                    zoomed(entry.height, zoom))
                           : wxRect(entry.x, entry.y, entry.width, entry.height);
    // An area may reach past the picture's edge: one at x 90 and 20 wide, on a picture 100 wide,
    // is cut to 10. An area wholly outside gives an invalid image, which callers test with IsOk().
    rect.Intersect(wxRect(0, 0, source.GetWidth(), source.GetHeight()));
    if (rect.IsEmpty()) {
        return wxImage();
    }
    return source.GetSubImage(rect);
}

SkinPicture BitmapPlastics::zoomedPicture(const Entry& entry, std::size_t index) const {
    const wxImage image = cutPicture(entry, index, true);
    // Position and size are those of the whole area, even if the bitmap was trimmed at the
    // picture's edge or is missing.
    SkinPicture picture{zoomed(entry.x, zoom), zoomed(entry.y, zoom), zoomed(entry.width, zoom),
                        zoomed(entry.height, zoom), wxBitmap()};
    if (image.IsOk()) {
        picture.bitmap = wxBitmap(image);
    }
    return picture;
}

int BitmapPlastics::zoomed(int value, float z) {
    // Adding 0.49 before the cut rounds a positive value to the nearest whole number, with an
    // exact half going down: 5 at zoom 0.5 gives 2.99 and so 2.
    return static_cast<int>(value * z + 0.49f);
}

wxSize BitmapPlastics::lcdWindowSize() const {
    wxWindow* window = lcdExists() ? Lcd::instance().window() : nullptr;
    if (window == nullptr) {
        // A size of 0 by 0 stands for no LCD window; updatePlasticsZoom() then computes a zoom of
        // 0 and leaves the skin as it is.
        return wxSize(0, 0);
    }
    const wxSize size = window->GetSize();
    return wxSize(static_cast<std::uint16_t>(size.x), static_cast<std::uint16_t>(size.y));
}

// --- View and zoom ---

float BitmapPlastics::automaticLcdOnlyZoom(const wxSize& area, int lcdWidth, int lcdHeight) {
    if (lcdWidth <= 0 || lcdHeight <= 0) {
        return 1;
    }
    // Whole divisions: zoom 2 needs the LCD to fit twice into half the work area, both ways. On
    // 1920 by 1080 an LCD of 160 by 160 gives 6 and 3, so 2; one of 320 by 320 gives 3 and 1, so
    // 1.
    const int a = (area.x / 2) / lcdWidth;
    const int b = (area.y / 2) / lcdHeight;
    return std::min(a, b) > 1 ? 2 : 1;
}

float BitmapPlastics::automaticSkinZoom(const wxSize& area, const wxSize& picture, const wxSize& lcdArea,
                                        int lcdWidth, int lcdHeight) {
    if (picture.x <= 0 || picture.y <= 0 || lcdWidth <= 0 || lcdHeight <= 0) {
        return 1;
    }
    // r is the largest scale at which the whole picture fits the work area; p and q are the LCD
    // zooms its LCD area would then hold. A 400 by 800 picture on 1920 by 1080 gives r = 1.35.
    // With a 320 by 320 area, an LCD of 320 by 320 gets m of about 1.35 and zoom 1, one of 160 by
    // 160 about 2.7 and zoom 2.
    const double r = std::min(double(area.x) / picture.x, double(area.y) / picture.y);
    const double p = (lcdArea.y * r + 0.49) / lcdHeight;
    const double q = (lcdArea.x * r + 0.49) / lcdWidth;
    const double m = std::min(p, q);
    return m < 1 ? 0.5f : m <= 2.5 ? 1.0f : 2.0f;
}

// A requested zoom above 0 wins, then the option of the view being entered, then the automatic
// choice. The LCD is resized before the panel is fitted, because the panel's size and the skin's
// zoom both follow from the LCD window.
void BitmapPlastics::setShowPlastics(bool show, float requested) {
    if (!isUiThread()) {
        onUiThread([show, requested](BitmapPlastics& self) { self.setShowPlastics(show, requested); });
        return;
    }
    if (!show) {
        // Without an LCD nothing would be left to show, so the request to hide the plastics is
        // ignored.
        if (!lcdExists()) {
            return;
        }
        showPlastics = false;
        float z = requested > 0 ? requested : 0;
        if (z == 0 && !zoomOption(options, "lcd-zoom-without-plastics", z)) {
            Lcd& lcd = Lcd::instance();
            z = automaticLcdOnlyZoom(workArea(), lcd.width, lcd.height);
        }
        setLcdZoom(z);
        panel->showBackground = false;
        const wxSize lcd = lcdWindowSize();
        panel->setContentSize(lcd.x, lcd.y, true);
    } else {
        // Must be set before setLcdZoom(), whose call to updatePlasticsZoom() does nothing while
        // this is false.
        showPlastics = true;
        float z = requested > 0 ? requested : 0;
        if (z == 0 && !zoomOption(options, "lcd-zoom-with-plastics", z)) {
            Lcd& lcd = Lcd::instance();
            z = automaticSkinZoom(workArea(), images.empty() ? wxSize() : images[0].GetSize(),
                                  wxSize(lcdAreaWidth, lcdAreaHeight), lcd.width, lcd.height);
        }
        setLcdZoom(z);
        panel->showBackground = true;
        panel->fitToBackground();
    }
    positionLcd();
}

void BitmapPlastics::setLcdZoom(float z) {
    if (lcdExists()) {
        Lcd& lcd = Lcd::instance();
        if (wxWindow* window = lcd.window()) {
            window->SetSize(static_cast<int>(lcd.width * z), static_cast<int>(lcd.height * z));
        }
    }
    if (lcdZoomItem != nullptr) {
        // A zoom the menu does not list is applied all the same; the menu
        // then shows no choice.
        if (lcdZoomItem->isListed(zoomText(z))) {
            lcdZoomItem->setValue(zoomText(z));
        } else {
            lcdZoomItem->clearChoice();
        }
    }
    updatePlasticsZoom();
}

void BitmapPlastics::updatePlasticsZoom() {
    if (!hasImages() || !showPlastics || lcdAreaWidth <= 0 || lcdAreaHeight <= 0) {
        return;
    }
    const wxSize lcd = lcdWindowSize();
    // The larger ratio is taken so that the zoomed area covers the LCD both ways. A window of 320
    // by 320 over an area of 160 by 200 gives max(2, 1.6) = 2, so the area becomes 320 by 400 and
    // positionLcd() leaves 40 pixels above and below the LCD.
    const float z = std::max(float(lcd.x) / lcdAreaWidth, float(lcd.y) / lcdAreaHeight);
    // An unchanged zoom returns here, which spares scaling the pictures and rebuilding the
    // buttons.
    if (z == zoom || !(z > 0)) {
        return;
    }
    zoom = z;
    LogPrint(0, kSource, __LINE__, "Setting plastics zoom to %f", static_cast<double>(zoom));
    zoomedImages.clear();
    for (const wxImage& image : images) {
        // Scaled from the loaded pictures, not from the last zoomed ones, so repeated changes do
        // not add up losses. A side never falls below 1 pixel.
        zoomedImages.push_back(image.Scale(std::max(zoomed(image.GetWidth(), zoom), 1),
                                           std::max(zoomed(image.GetHeight(), zoom), 1), wxIMAGE_QUALITY_NORMAL));
    }
    destroyButtons();
    lcdBeneathButtons = true;
    // These bitmaps belong to the old zoom. They are filled again below only if there are three
    // pictures; otherwise they stay empty.
    wheelNormal = wheelAlternatePicture = wheelPressed = SkinPicture();
    ledOnPicture = ledOffPicture = ledOffUnzoomed = ledOnUnzoomed = SkinPicture();
    panel->setBackground(getZoomedImage(backlightOn ? 2 : 0), true);
    // A skin with a single picture uses it for the pressed look too.
    const std::size_t pressedIndex = images.size() >= 2 ? 1 : 0;
    const wxPoint view = panel->GetViewStart();
    for (const Entry& entry : entries) {
        const wxImage pressedLook = cutPicture(entry, pressedIndex, true);
        const std::string label = entry.type == "KEY" ? entry.key : entry.type;
        // Child windows are placed relative to the visible part of the scrolled panel, so the
        // view's start is subtracted. An area outside the picture still gets a button, with a 1 by
        // 1 image.
        Button::create(panel, wxPoint(zoomed(entry.x, zoom) - view.x, zoomed(entry.y, zoom) - view.y),
                       pressedLook.IsOk() ? pressedLook : wxImage(1, 1), label);
        if (images.size() < 3) {
            continue;
        }
        if (entry.type == "KEY" && entry.key == "THUMBWHEEL") {
            wheelNormal = zoomedPicture(entry, 0);
            wheelAlternatePicture = zoomedPicture(entry, 2);
            wheelPressed = zoomedPicture(entry, 1);
            drawThumbwheel(wheelAlternate);
        } else if (entry.type == "LED") {
            ledOnPicture = zoomedPicture(entry, 2);
            ledOffPicture = zoomedPicture(entry, 0);
            // The unzoomed pair is for getDeviceImage(), which works at the skin's original size.
            const wxImage off = cutPicture(entry, 0, false);
            const wxImage on = cutPicture(entry, 2, false);
            ledOffUnzoomed = {entry.x, entry.y, entry.width, entry.height, off.IsOk() ? wxBitmap(off) : wxBitmap()};
            ledOnUnzoomed = {entry.x, entry.y, entry.width, entry.height, on.IsOk() ? wxBitmap(on) : wxBitmap()};
            drawLed();
        }
    }
    positionLcd();
}

void BitmapPlastics::positionLcd() {
    if (!lcdExists()) {
        return;
    }
    wxWindow* window = Lcd::instance().window();
    if (window == nullptr) {
        return;
    }
    int x = 0, y = 0;
    if (showPlastics) {
        const wxSize lcd = lcdWindowSize();
        // Centres the LCD window in the zoomed area. With the plastics hidden it stays at the
        // panel's origin.
        x = zoomed(lcdAreaX, zoom) + (zoomed(lcdAreaWidth, zoom) - lcd.x) / 2;
        y = zoomed(lcdAreaY, zoom) + (zoomed(lcdAreaHeight, zoom) - lcd.y) / 2;
    }
    // The window library draws the panel's children in the order they were
    // added, whatever their stacking says: buttons made after the LCD would
    // cover it, so the LCD is taken out and added again after them.
    if (window->GetParent() == panel && lcdBeneathButtons) {
        window->Reparent(panel->GetParent());
    }
    // Cleared even if the LCD was not yet in the panel, since adding it below puts it after the
    // buttons anyway.
    lcdBeneathButtons = false;
    if (window->GetParent() != panel) {
        window->Reparent(panel);
    }
    panel->setLcdWindow(window);
    // Turns a position in the panel's content into one in its visible part, so the LCD lands
    // correctly when the panel is scrolled.
    window->Move(panel->CalcScrolledPosition(wxPoint(x, y)));
    // The LCD stays above the buttons (the LCD area has one too).
    window->Raise();
    window->Refresh(false);
}

// --- Device picture ---

wxImage& BitmapPlastics::getDeviceImage(wxImage& image) {
    wxImage lcdPicture;
    if (lcdExists()) {
        Lcd::instance().snapshot(lcdPicture);
    }
    if (!hasImages()) {
        // Without a skin the result is the LCD alone, or a 1 by 1 image if there is no LCD picture
        // either.
        image = lcdPicture.IsOk() ? lcdPicture : wxImage(1, 1);
        return image;
    }
    // Copied because the LED and the LCD are drawn onto it, while `images` must stay as loaded.
    wxImage device = getImage(backlightOn ? 2 : 0).Copy();
    // With all sizes at 0 no LED pictures have been cut, and the skin's own look is kept.
    if (ledOffUnzoomed.width > 0 || ledOffUnzoomed.height > 0 || ledOnUnzoomed.width > 0 ||
        ledOnUnzoomed.height > 0) {
        const SkinPicture& led = ledOn ? ledOnUnzoomed : ledOffUnzoomed;
        if (led.bitmap.IsOk()) {
            device.Paste(led.bitmap.ConvertToImage(), led.x, led.y);
        }
    }
    if (lcdPicture.IsOk() && lcdPicture.GetWidth() > 0 && lcdPicture.GetHeight() > 0) {
        // Only whole-number enlargement: an LCD of 160 by 160 in an area of 330 by 330 gives s = 2
        // and a picture of 320 by 320. With s at 0 or 1 the snapshot keeps its size.
        const int s = std::min(lcdAreaWidth / lcdPicture.GetWidth(), lcdAreaHeight / lcdPicture.GetHeight());
        if (s > 1) {
            lcdPicture.Rescale(lcdPicture.GetWidth() * s, lcdPicture.GetHeight() * s, wxIMAGE_QUALITY_NORMAL);
        }
        if (monochrome) {
            // White LCD pixels let the plastics show through.
            const unsigned char* lcd = lcdPicture.GetData();
            for (int y = 0; y < lcdPicture.GetHeight(); ++y) {
                for (int x = 0; x < lcdPicture.GetWidth(); ++x, lcd += 3) {
                    const int dx = lcdAreaX + x, dy = lcdAreaY + y;
                    // The three channels combine to 255 only for pure white; 255, 255, 254 gives
                    // 254 and is drawn. The loop header moves `lcd` on, so skipped pixels keep the
                    // source in step.
                    if ((lcd[0] & lcd[1] & lcd[2]) == 255 || dx < 0 || dy < 0 || dx >= device.GetWidth() ||
                        dy >= device.GetHeight()) {
                        continue;
                    }
                    device.SetRGB(dx, dy, lcd[0], lcd[1], lcd[2]);
                }
            }
        } else {
            device.Paste(lcdPicture, lcdAreaX, lcdAreaY);
        }
    }
    image = device;
    return image;
}

// --- Indicators ---

void BitmapPlastics::setKeypadBacklight(std::uint32_t on) {
    LogPrint(0, kSource, __LINE__, on != 0 ? "Turning keypad backlight on" : "Turning keypad backlight off");
    onUiThread([lit = on != 0](BitmapPlastics& self) { self.setBacklightPicture(lit); });
}

void BitmapPlastics::setBacklightPicture(bool on) {
    if (on == backlightOn || !showPlastics) {
        return;
    }
    if (!zoomedImages.empty()) {
        // With fewer than three pictures, index 2 falls back to picture 0, so the background looks
        // the same either way.
        panel->setBackground(getZoomedImage(on ? 2 : 0), false);
    }
    // The wheel and the LED lie over the background, so they are drawn again once it has changed.
    drawThumbwheel(wheelAlternate);
    if (ledOn) {
        panel->drawPicture(ledOnPicture, ledColour, tinted);
    } else {
        panel->drawPicture(ledOffPicture, ledColour, false);
    }
    backlightOn = on;
}

void BitmapPlastics::showLed(bool on) {
    onUiThread([on](BitmapPlastics& self) {
        if (on) {
            self.showLedOn();
        } else {
            self.showLedOff();
        }
    });
}

void BitmapPlastics::showLed(bool on, std::uint32_t colour) {
    onUiThread([on, colour](BitmapPlastics& self) {
        self.ledColour = colour;
        if (!on || colour == 0) {
            // Colour 0 counts as off. Going back to white means that a later showLed(true) without
            // a colour lights up white.
            self.ledColour = kWhite;
            self.showLedOff();
        } else {
            self.showLedOn();
        }
    });
}

void BitmapPlastics::showLedOn() {
    if (!showPlastics) {
        return;
    }
    panel->drawPicture(ledOnPicture, ledColour, tinted);
    ledOn = true;
}

void BitmapPlastics::showLedOff() {
    if (!showPlastics) {
        return;
    }
    panel->drawPicture(ledOffPicture, kWhite, false);
    ledOn = false;
}

void BitmapPlastics::drawLed() {
    // Redraws the present state after the pictures were cut anew; unlike showLedOn() and
    // showLedOff() it leaves ledOn alone.
    if (ledOn) {
        panel->drawPicture(ledOnPicture, ledColour, tinted);
    } else {
        panel->drawPicture(ledOffPicture, kWhite, false);
    }
}

void BitmapPlastics::drawThumbwheel(bool alternate) {
    if (!showPlastics) {
        return;
    }
    panel->drawPicture(alternate ? wheelAlternatePicture : wheelNormal, kWhite, false);
}

void BitmapPlastics::handle(const ThumbwheelDownEvent&) {
    onUiThread([](BitmapPlastics& self) {
        if (self.showPlastics) {
            self.panel->drawPicture(self.wheelPressed, kWhite, false);
        }
    });
}

void BitmapPlastics::handle(const ThumbwheelUpEvent&) {
    // Releasing the wheel brings back whichever of the two resting pictures the last roll chose.
    onUiThread([](BitmapPlastics& self) { self.drawThumbwheel(self.wheelAlternate); });
}

void BitmapPlastics::handle(const ThumbwheelRolledEvent&) {
    onUiThread([](BitmapPlastics& self) {
        // Each roll swaps the two resting pictures. The state flips with the plastics hidden too,
        // when drawThumbwheel() draws nothing.
        self.wheelAlternate = !self.wheelAlternate;
        self.drawThumbwheel(self.wheelAlternate);
    });
}

// --- Keys, menus, sizes ---

void BitmapPlastics::showPressed(const Key& key, bool down) {
    onUiThread([key, down](BitmapPlastics& self) {
        // A key without an area in the skin has no button and is passed over. With the plastics
        // hidden, a key going down is not marked as pressed.
        if (Button* button = buttonForKey(key)) {
            button->pressed = down && self.showPlastics;
            button->refreshButton();
        }
    });
}

void BitmapPlastics::handle(const KeyDownEvent& event) {
    showPressed(event.key, true);
}

void BitmapPlastics::handle(const KeyUpEvent& event) {
    showPressed(event.key, false);
}

void BitmapPlastics::handle(const MenuItemSelectedEvent& event) {
    MenuItem* item = event.getItem();
    // Must come before the comparisons: lcdOnlyItem or lcdZoomItem can be null, and a null item
    // would match it.
    if (item == nullptr) {
        return;
    }
    if (item == lcdOnlyItem) {
        const bool show = item->getValue() == "false";
        // Zoom 0 makes the new view use its own stored or automatic zoom instead of the one just
        // left.
        setShowPlastics(show, 0);
        optionCast<bool>(options.findOption("show-plastics")).assign(show);
    } else if (item == lcdZoomItem) {
        float z = 0;
        try {
            z = std::stof(item->getValue());
        } catch (const std::exception&) {
            // Text that is no number, or one out of range for a float, makes std::stof throw; the
            // zoom then stays as it is.
            return;
        }
        // showPlastics is read on the UI thread, where the view changes.
        onUiThread([z](BitmapPlastics& self) {
            // Stored first, because setShowPlastics() with zoom 0 reads the choice back from this
            // option. Each view thus keeps a zoom of its own.
            optionCast<float>(self.options.findOption(self.showPlastics ? "lcd-zoom-with-plastics"
                                                                        : "lcd-zoom-without-plastics"))
                .assign(z);
            self.setShowPlastics(self.showPlastics, 0);
        });
    }
}

void BitmapPlastics::handle(const LcdDisplaySizeChangedEvent&) {
    // Keeps the view but chooses the zoom again, since the automatic choice and the skin's zoom
    // depend on the LCD's size.
    onUiThread([](BitmapPlastics& self) { self.setShowPlastics(self.showPlastics, 0); });
}

} // namespace tarnel
