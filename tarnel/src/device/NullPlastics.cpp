/*
 * Composes the device picture by pasting a snapshot of the LCD onto a filled rectangle whose size
 * follows from that snapshot.
 */
#include "NullPlastics.h"

#include "display/Lcd.h"

#include <wx/image.h>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullPlastics);

namespace tarnel {

NullPlastics::NullPlastics(OptionSet& /*options*/) {}

std::uint8_t NullPlastics::getFormFactor() {
    return 0;
}

wxImage& NullPlastics::getDeviceImage(wxImage& image) {
    wxImage screen;
    Lcd::instance().snapshot(screen);
    // A 240 by 160 screen gives 240 + 48 = 288 wide and 48 + 160 + 120 = 328 high.
    const int width = screen.GetWidth() + 2 * sideMargin;
    const int height = screenTop + screen.GetHeight() + bottomMargin;
    image.Create(width, height, false);
    image.SetRGB(wxRect(0, 0, width, height), red, green, blue);
    image.Paste(screen, screenLeft, screenTop);
    return image;
}

} // namespace tarnel
