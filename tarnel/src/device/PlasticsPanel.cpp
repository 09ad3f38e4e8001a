/*
 * Keeps one bitmap selected in a memory context and serves repaints by copying from it.
 * setBackground swaps the bitmap and can size the window to it; drawPicture changes the bitmap in
 * place and invalidates the touched area, so the change appears with the next paint. Picture
 * coordinates index the bitmap, window coordinates are shifted by the scroll position, and the two
 * Calc calls convert between them. A background must be set before drawPicture, which otherwise
 * does nothing.
 */
#include "PlasticsPanel.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>

wxBEGIN_EVENT_TABLE(PlasticsPanel, wxScrolledWindow)
    EVT_ERASE_BACKGROUND(PlasticsPanel::onEraseBackground)
    EVT_SIZE(PlasticsPanel::onSize)
wxEND_EVENT_TABLE()

PlasticsPanel::PlasticsPanel(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxHSCROLL | wxVSCROLL,
                       "Plastics") {
    SetBackgroundColour(*wxWHITE);
    // OnDraw covers each exposed rectangle itself, so an erase before it would only cause flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

void PlasticsPanel::setBackground(const wxImage& image, bool resize) {
    // The old bitmap leaves the context before the shared pointer releases it; a bitmap must not
    // be destroyed while selected.
    memory_.SelectObject(wxNullBitmap);
    background_ = std::make_shared<wxBitmap>(image);
    memory_.SelectObject(*background_);
    showBackground = true;
    setContentSize(background_->GetWidth(), background_->GetHeight(), resize);
}

// With `resize` false the recorded content size, the window and the scroll range stay as they
// were, and the call is just a repaint.
void PlasticsPanel::setContentSize(int width, int height, bool resize) {
    if (resize) {
        contentWidth_ = width;
        contentHeight_ = height;
        SetVirtualSize(width, height);
        SetSizeHints(wxDefaultSize, wxSize(width, height));
        SetClientSize(width, height);
        SetSize(width, height);
        // One-pixel scroll units let the view stop at any pixel; the position also returns to the
        // top left corner.
        SetScrollbars(1, 1, width, height, 0, 0, false);
        if (wxWindow* parent = GetParent()) {
            parent->Fit();
        }
    }
    Refresh(true);
}

void PlasticsPanel::fitToBackground() {
    if (showBackground && background_) {
        setContentSize(background_->GetWidth(), background_->GetHeight(), true);
    }
}

wxColour PlasticsPanel::tintColour(std::uint32_t colour) {
    // 0x203050 becomes 128, 192, 255: the last component, 80 times 4, is 320 and is capped before
    // the cast, which would wrap it to 64.
    auto brighten = [](std::uint32_t c) { return static_cast<unsigned char>(std::min<std::uint32_t>(4 * c, 255)); };
    return wxColour(brighten(colour >> 16 & 0xFF), brighten(colour >> 8 & 0xFF), brighten(colour & 0xFF));
}

void PlasticsPanel::drawPicture(const SkinPicture& picture, std::uint32_t colour, bool tinted) {
    if (!background_) {
        return;
    }
    if (!tinted) {
        if (!picture.bitmap.IsOk() || picture.bitmap.GetWidth() == 0) {
            return;
        }
        // This overwrites the stored picture and keeps nothing of what was there, so an indicator
        // goes away only when something else is drawn over it or the background is set again.
        memory_.DrawBitmap(picture.bitmap, picture.x, picture.y, false);
        refreshPicture(wxRect(picture.x, picture.y, picture.bitmap.GetWidth(), picture.bitmap.GetHeight()));
        return;
    }
    // A tinted picture needs no bitmap: its place comes from the width and height fields, whereas
    // the plain case takes the bitmap's own size.
    if (picture.width <= 0 || picture.height <= 0) {
        return;
    }
    const wxBrush previous = memory_.GetBrush();
    memory_.SetBrush(wxBrush(tintColour(colour)));
    memory_.SetPen(*wxBLACK_PEN);
    memory_.DrawRectangle(picture.x, picture.y, picture.width, picture.height);
    memory_.SetBrush(previous);
    refreshPicture(wxRect(picture.x, picture.y, picture.width, picture.height));
}

wxImage PlasticsPanel::shownPicture() {
    if (!background_) {
        return wxImage();
    }
    // Read with the picture out of the memory context, so that drawing
    // into it goes on as before.
    memory_.SelectObject(wxNullBitmap);
    wxImage image = background_->ConvertToImage();
    memory_.SelectObject(*background_);
    return image;
}

void PlasticsPanel::refreshPicture(const wxRect& rectangle) {
    // Child rectangles are in window coordinates, so the comparison below needs the converted
    // rectangle. Scrolled down by 100, picture row 130 is invalidated at window row 30.
    const wxRect onScreen(CalcScrolledPosition(rectangle.GetPosition()), rectangle.GetSize());
    RefreshRect(onScreen, true);
    for (wxWindow* child : GetChildren()) {
        if (child->IsShown() && child->GetRect().Intersects(onScreen)) {
            child->Refresh(false);
        }
    }
}

void PlasticsPanel::paintBeneath(wxDC& dc, wxWindow* child, const wxRect& rectangle) {
    if (!showBackground || !background_) {
        dc.SetPen(*wxWHITE_PEN);
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(rectangle);
        return;
    }
    // Scrolled down by 100, a child at window row 20 lies over picture row 120, and its own row 5
    // is copied from row 125.
    const wxPoint origin = CalcUnscrolledPosition(child->GetPosition());
    dc.Blit(rectangle.GetPosition(), rectangle.GetSize(), &memory_, origin + rectangle.GetPosition());
}

void PlasticsPanel::drawBackground(wxDC& dc, const wxRect& rectangle) {
    // Without an LCD window there is no child position to copy from, so white is painted while the
    // picture is hidden and nothing otherwise.
    if (lcdWindow_ == nullptr) {
        if (!showBackground) {
            paintBeneath(dc, this, rectangle);
        }
        return;
    }
    paintBeneath(dc, lcdWindow_, rectangle);
}

void PlasticsPanel::OnDraw(wxDC& dc) {
    for (wxRegionIterator it(GetUpdateRegion()); it; ++it) {
        const wxRect onScreen = it.GetRect();
        // The context is already shifted by the scroll position, so drawing uses picture
        // coordinates, and source and destination of the copy coincide.
        const wxRect rect(CalcUnscrolledPosition(onScreen.GetPosition()), onScreen.GetSize());
        if (!showBackground || !background_) {
            dc.SetPen(*wxWHITE_PEN);
            dc.SetBrush(*wxWHITE_BRUSH);
            dc.DrawRectangle(rect);
        } else {
            dc.Blit(rect.GetPosition(), rect.GetSize(), &memory_, rect.GetPosition());
        }
    }
}

void PlasticsPanel::onSize(wxSizeEvent& event) {
    event.Skip();
    if (contentWidth_ == 0 || contentHeight_ == 0) {
        return;
    }
    // The outer size decides, because visible scrollbars shrink the client area and would
    // otherwise keep themselves needed.
    const wxSize outer = GetSize();
    if (outer.x >= contentWidth_ && outer.y >= contentHeight_) {
        ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
    } else {
        ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_DEFAULT);
    }
    // The maximum grows by the thickness of the bars, so that the whole picture can still be
    // uncovered. For a 300 by 500 picture and 17-pixel bars, a client area of 283 by 383 gives 317
    // by 517.
    wxSize maximum(contentWidth_, contentHeight_);
    const wxSize client = GetClientSize();
    if (client.x < contentWidth_) {
        maximum.y += wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this);
    }
    if (client.y < contentHeight_) {
        maximum.x += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    }
    SetMaxSize(maximum);
    if (wxWindow* parent = GetParent()) {
        parent->SetSizeHints(-1, -1, -1, -1);
    }
}
