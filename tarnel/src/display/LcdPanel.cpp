#include "LcdPanel.h"

#include "module/OptionSet.h"
#include "simulator/MainWindow.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace tarnel {

namespace {

const char* const kSource = "src/display/LcdPanel";

// The range of picture pixels [first, last) that window pixel `p` covers at
// `scale` window pixels per picture pixel, at least one pixel wide.
void coveredRange(int p, double scale, int limit, int& first, int& last) {
    first = std::min(static_cast<int>(p / scale), limit - 1);
    last = std::min(std::max(static_cast<int>((p + 1) / scale), first + 1), limit);
}

bool readSvvMode() {
    Option* option = OptionSet::getGlobalSet().lookupOption("svv-mode");
    return option != nullptr && option->isSet() && option->getIntValue() != 0;
}

} // namespace

bool LcdPanel::svvMode = false;

void scaleLcdRegion(const std::uint8_t* bits, int width, int height, double scaleX, double scaleY,
                    const wxRect& region, std::vector<std::uint8_t>& rgb) {
    // Every byte is written below; a buffer of the same size is reused as
    // it stands.
    rgb.resize(std::size_t(std::max(region.width, 0)) * std::max(region.height, 0) * 3);
    if (width <= 0 || height <= 0 || scaleX <= 0 || scaleY <= 0 || rgb.empty()) {
        std::fill(rgb.begin(), rgb.end(), 0);
        return;
    }
    std::vector<int> firstX(region.width), lastX(region.width);
    bool single = true;
    for (int i = 0; i < region.width; ++i) {
        coveredRange(region.x + i, scaleX, width, firstX[i], lastX[i]);
        single = single && lastX[i] - firstX[i] == 1;
    }
    const std::size_t rowBytes = std::size_t(region.width) * 3;
    std::uint8_t* out = rgb.data();
    int previousTop = -1;
    for (int j = 0; j < region.height; ++j, out += rowBytes) {
        int top = 0, bottom = 0;
        coveredRange(region.y + j, scaleY, height, top, bottom);
        if (single && bottom - top == 1) {
            // An enlargement: a row the same as the one above is copied,
            // others take one picture pixel each.
            if (top == previousTop) {
                std::memcpy(out, out - rowBytes, rowBytes);
                continue;
            }
            previousTop = top;
            const std::uint8_t* row = bits + std::size_t(top) * width * 3;
            std::uint8_t* o = out;
            for (int i = 0; i < region.width; ++i, o += 3) {
                const std::uint8_t* p = row + std::size_t(firstX[i]) * 3;
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
            continue;
        }
        previousTop = -1;
        std::uint8_t* o = out;
        for (int i = 0; i < region.width; ++i, o += 3) {
            const int left = firstX[i], right = lastX[i];
            unsigned sum[3] = {0, 0, 0};
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* p = bits + (std::size_t(y) * width + left) * 3;
                for (int x = left; x < right; ++x, p += 3) {
                    sum[0] += p[2];
                    sum[1] += p[1];
                    sum[2] += p[0];
                }
            }
            const unsigned count = unsigned(right - left) * unsigned(bottom - top);
            for (int c = 0; c < 3; ++c) {
                o[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
            }
        }
    }
}

wxRect alignToLcdPixels(const wxRect& region, double scaleX, double scaleY) {
    wxRect r = region;
    if (scaleX > 1) {
        const int k = static_cast<int>(scaleX);
        const int right = r.x + r.width;
        r.x = (r.x / k) * k;
        r.width = ((right - r.x + k - 1) / k) * k;
    }
    if (scaleY > 1) {
        const int k = static_cast<int>(scaleY);
        const int bottom = r.y + r.height;
        r.y = (r.y / k) * k;
        r.height = ((bottom - r.y + k - 1) / k) * k;
    }
    return r;
}

wxRect repaintRectangle(int x, int y, int w, int h, double scaleX, double scaleY) {
    return wxRect(static_cast<int>(std::floor(x * scaleX)), static_cast<int>(std::floor(y * scaleY)),
                  static_cast<int>(std::ceil(w * scaleX)), static_cast<int>(std::ceil(h * scaleY)));
}

wxBEGIN_EVENT_TABLE(LcdPanel, wxPanel)
    EVT_PAINT(LcdPanel::onPaint)
    EVT_ERASE_BACKGROUND(LcdPanel::onEraseBackground)
    EVT_MOTION(LcdPanel::onMouseMotion)
    EVT_LEAVE_WINDOW(LcdPanel::onLeaveWindow)
    EVT_SIZE(LcdPanel::onSize)
wxEND_EVENT_TABLE()

LcdPanel::LcdPanel(wxWindow* parent, std::uint16_t w, std::uint16_t h, std::uint8_t blank)
    : blankColour(blank), self_(std::make_shared<LcdPanel*>(this)) {
    svvMode = readSvvMode();
    if (!Create(parent, wxID_ANY, wxDefaultPosition, wxSize(w, h), wxWANTS_CHARS, "LCD")) {
        LogPrint(2, kSource, __LINE__, "Could not create panel");
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    setSize(w, h);
}

LcdPanel::~LcdPanel() {
    std::lock_guard lock(lcdChainMutex());
    *self_ = nullptr;
    if (detach_) {
        detach_();
    }
}

void LcdPanel::setSize(int w, int h) {
    {
        std::lock_guard lock(lcdChainMutex());
        bits.assign(std::size_t(std::max(w, 0)) * std::max(h, 0) * 3, blankColour);
        shownWidth_ = w;
        shownHeight_ = h;
        {
            std::lock_guard pending(pendingMutex_);
            pendingSize_ = wxSize(w, h);
            pendingRepaint_ = wxRect(0, 0, w, h);
        }
        LcdFilter::setSize(w, h);
    }
    requestUiPass();
}

void LcdPanel::update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                      const std::uint8_t* pixels) {
    wxRect repaint;
    {
        std::lock_guard lock(lcdChainMutex());
        if (x + w > width || y + h > height) {
            LogPrint(2, kSource, __LINE__, "LcdPanel::update out of bounds");
            return;
        }
        const std::size_t rowBytes = std::size_t(w) * 3;
        for (int r = 0; r < h; ++r) {
            std::memcpy(bits.data() + ((std::size_t(y) + r) * width + x) * 3, pixels + r * rowBytes, rowBytes);
        }
        const double sx = width > 0 ? double(outputWidth()) / width : 1;
        const double sy = height > 0 ? double(outputHeight()) / height : 1;
        repaint = repaintRectangle(x, y, w, h, sx, sy);
    }
    {
        std::lock_guard pending(pendingMutex_);
        pendingRepaint_ = pendingRepaint_.IsEmpty() ? repaint : pendingRepaint_.Union(repaint);
    }
    requestUiPass();
}

void LcdPanel::requestUiPass() {
    {
        std::lock_guard pending(pendingMutex_);
        if (passRequested_) {
            return;
        }
        passRequested_ = true;
    }
    std::weak_ptr<LcdPanel*> self = self_;
    callFunctionOnUiThreadAsync([self] {
        if (auto alive = self.lock(); alive && *alive != nullptr) {
            (*alive)->uiPass();
        }
    });
}

void LcdPanel::uiPass() {
    wxRect repaint;
    wxSize size;
    {
        std::lock_guard pending(pendingMutex_);
        passRequested_ = false;
        repaint = pendingRepaint_;
        size = pendingSize_;
        pendingRepaint_ = wxRect();
        pendingSize_ = wxSize();
    }
    if (size.x > 0 && size.y > 0 && size != GetSize()) {
        SetSize(size);
    }
    if (!repaint.IsEmpty()) {
        RefreshRect(repaint, false);
    }
}

void LcdPanel::onSize(wxSizeEvent& event) {
    shownWidth_ = GetSize().x;
    shownHeight_ = GetSize().y;
    Refresh(false);
    event.Skip();
}

void LcdPanel::paintRegion(wxDC& dc, const wxRect& region, BackgroundWindow* background) {
    const wxSize client = GetClientSize();
    std::vector<std::uint8_t>& rgb = paintBuffer_;
    wxRect r;
    {
        std::lock_guard lock(lcdChainMutex());
        if (width <= 0 || height <= 0) {
            return;
        }
        const double sx = double(client.x) / width;
        const double sy = double(client.y) / height;
        r = alignToLcdPixels(region, sx, sy).Intersect(wxRect(client));
        if (r.IsEmpty()) {
            return;
        }
        scaleLcdRegion(bits.data(), width, height, sx, sy, r, rgb);
    }
    if (background != nullptr) {
        // The skin beneath, ANDed with the LCD byte by byte: white LCD
        // pixels show the skin, dark ones darken it.
        wxBitmap beneath(r.width, r.height, 24);
        {
            wxMemoryDC memory(beneath);
            memory.SetDeviceOrigin(-r.x, -r.y);
            background->drawBackground(memory, r);
        }
        const wxImage skin = beneath.ConvertToImage();
        const unsigned char* s = skin.GetData();
        for (std::size_t k = 0; k < rgb.size(); ++k) {
            rgb[k] &= s[k];
        }
    }
    wxImage picture(r.width, r.height, rgb.data(), true);
    dc.DrawBitmap(wxBitmap(picture), r.x, r.y, false);
}

void LcdPanel::onPaint(wxPaintEvent& /*event*/) {
    auto* background = transparentBackground ? dynamic_cast<BackgroundWindow*>(GetParent()) : nullptr;
    wxAutoBufferedPaintDC dc(this);
    for (wxRegionIterator it(GetUpdateRegion()); it; ++it) {
        paintRegion(dc, it.GetRect(), background);
    }
}

void LcdPanel::onMouseMotion(wxMouseEvent& event) {
    event.Skip();
    if (svvMode || width <= 0 || height <= 0) {
        return;
    }
    const float scaleX = float(outputWidth()) / width;
    const float scaleY = float(outputHeight()) / height;
    if (scaleX <= 0 || scaleY <= 0) {
        return;
    }
    std::ostringstream text;
    text << "LCD: (" << static_cast<int>(event.GetX() / scaleX) << "," << static_cast<int>(event.GetY() / scaleY)
         << ")";
    setStatusText(text.str(), false);
}

void LcdPanel::onLeaveWindow(wxMouseEvent& event) {
    event.Skip();
    clearStatusText("");
}

} // namespace tarnel
