/*
 * Reports a fixed screen size and, for a snapshot, recreates the caller's image and fills it with
 * one colour.
 */
#include "NullLcd.h"

#include <wx/image.h>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullLcd);

namespace tarnel {

NullLcd::NullLcd(OptionSet& /*options*/) {
    Lcd::width = width;
    Lcd::height = height;
}

wxImage& NullLcd::snapshot(wxImage& image) {
    image.Create(width, height, false);
    image.SetRGB(wxRect(0, 0, width, height), red, green, blue);
    return image;
}

} // namespace tarnel
