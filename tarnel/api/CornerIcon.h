// The seam through which LcdDrawIcon reaches the display: the display sets
// the drawer while it can draw the corner icon and clears it before it goes.
// Without a drawer the export does nothing.
#pragma once

namespace tarnel {

// Draws the 1-bit icon bitmap of the current icon size at the top-right
// corner of the LCD. May throw (no monochrome driver); the export catches.
using CornerIconDrawer = void (*)(const void* icon);

void setCornerIconDrawer(CornerIconDrawer drawer);

} // namespace tarnel
