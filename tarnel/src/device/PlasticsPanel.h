// PlasticsPanel: the scrolled window inside the main window that shows the
// plastics (the device picture at the current zoom, normal or backlit).
//
// The picture is kept selected in a memory context, the source of every
// paint; indicators (LED, trackwheel) are drawn into it. Its children are
// the LCD panel and the skin's button windows. Child windows here are not
// see-through, so a child paints the part of the picture beneath it
// (paintBeneath), and refreshing a rectangle of the panel also refreshes
// the children over it. As the LCD panel's BackgroundWindow it paints the
// plastics beneath the LCD for a transparent LCD background. While the
// picture is not shown (the LCD-only view) exposed parts are white. The
// panel sizes itself and the main window to the picture and shows
// scrollbars only when the window is smaller. UI thread only.
#pragma once

#include "display/LcdPanel.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/scrolwin.h>

#include <cstdint>
#include <memory>

class wxImage;

// One placed piece of the skin pictures, in zoomed panel-picture
// coordinates.
struct SkinPicture {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    wxBitmap bitmap;
};

class PlasticsPanel : public wxScrolledWindow, public tarnel::BackgroundWindow {
public:
    explicit PlasticsPanel(wxWindow* parent);

    // Shows `image` at its own size.
    void setBackground(const wxImage& image, bool resize);
    void setContentSize(int width, int height, bool resize);
    void fitToBackground();
    // Draws `picture` into the plastics (tinted: a rectangle in `colour`,
    // 0xRRGGBB, brightened fourfold per component) and repaints its place.
    void drawPicture(const SkinPicture& picture, std::uint32_t colour, bool tinted);

    void drawBackground(wxDC& dc, const wxRect& rectangle) override;
    bool hasPictureBeneath() const override { return showBackground && background_; }
    // Paints into `dc` (the child's own) the plastics beneath `rectangle`
    // of `child`, given in the child's coordinates.
    void paintBeneath(wxDC& dc, wxWindow* child, const wxRect& rectangle);
    // Repaints a rectangle of the plastics (picture coordinates) and the
    // children over it.
    void refreshPicture(const wxRect& rectangle);

    void OnDraw(wxDC& dc) override;

    // The LCD window whose background drawBackground paints.
    void setLcdWindow(wxWindow* window) { lcdWindow_ = window; }

    // The plastics as drawn now (empty without a picture).
    wxImage shownPicture();

    // The brush colour of a tinted LED: each component times 4, at most 255.
    static wxColour tintColour(std::uint32_t colour);

    bool showBackground = false;

private:
    void onEraseBackground(wxEraseEvent& /*event*/) {}
    void onSize(wxSizeEvent& event);

    std::shared_ptr<wxBitmap> background_;
    wxMemoryDC memory_;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    wxWindow* lcdWindow_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};
