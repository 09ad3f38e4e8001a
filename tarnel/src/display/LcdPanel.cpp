#include "LcdPanel.h"

#include "LcdPixels.h"
#include "module/OptionSet.h"
#include "simulator/MainWindow.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include "platform/SharedImagePainter.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <bit>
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

// The window toolkit's calls that name a drawing window's X window,
// looked up in the running program, which the window library links. The
// panel's drawing window may be drawn on through the X window of one
// above it (the toolkit then keeps it apart by position and clip).
struct ToolkitWindowCalls {
    void* (*parent)(void*) = nullptr;
    int (*hasNative)(void*) = nullptr;
    void (*position)(void*, int*, int*) = nullptr;
    unsigned long (*xid)(void*) = nullptr;

    ToolkitWindowCalls() {
        parent = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_parent"));
        hasNative = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_window_has_native"));
        position = reinterpret_cast<void (*)(void*, int*, int*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_position"));
        xid = reinterpret_cast<unsigned long (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    }
    bool found() const { return parent != nullptr && hasNative != nullptr && position != nullptr && xid != nullptr; }
};

// The X window that `drawingWindow` is drawn on and the drawing window's
// origin on it; false when there is none.
bool nativeWindowBeneath(void* drawingWindow, std::uint32_t& window, int& x, int& y) {
    static const ToolkitWindowCalls calls;
    if (!calls.found()) {
        return false;
    }
    x = 0;
    y = 0;
    void* w = drawingWindow;
    for (int depth = 0; w != nullptr && calls.hasNative(w) == 0; ++depth) {
        if (depth == 64) {
            return false;
        }
        int dx = 0, dy = 0;
        calls.position(w, &dx, &dy);
        x += dx;
        y += dy;
        w = calls.parent(w);
    }
    if (w == nullptr) {
        return false;
    }
    window = static_cast<std::uint32_t>(calls.xid(w));
    return window != 0;
}

bool readSvvMode() {
    Option* option = OptionSet::getGlobalSet().lookupOption("svv-mode");
    return option != nullptr && option->isSet() && option->getIntValue() != 0;
}

} // namespace

bool LcdPanel::svvMode = false;

namespace {

// Output pixel forms of the scaler: the panel's RGB bytes, and the words
// (0x00RRGGBB in native order) of the kept drawing surface.
struct RgbBytes {
    static constexpr std::size_t kBytes = 3;
    static void put(std::uint8_t* o, std::uint32_t word) {
        o[0] = static_cast<std::uint8_t>(word >> 16);
        o[1] = static_cast<std::uint8_t>(word >> 8);
        o[2] = static_cast<std::uint8_t>(word);
    }
};
struct RgbWords {
    static constexpr std::size_t kBytes = 4;
    static void put(std::uint8_t* o, std::uint32_t word) { std::memcpy(o, &word, sizeof word); }
};

// Scales `region` of the window into `out` (the region's first pixel, rows
// `stride` bytes apart); see scaleLcdRegion.
template <class Pixel>
void scaleInto(const std::uint32_t* bits, int width, int height, double scaleX, double scaleY, const wxRect& region,
               std::uint8_t* out, std::size_t stride) {
    const std::size_t rowBytes = std::size_t(region.width) * Pixel::kBytes;
    if (width <= 0 || height <= 0 || scaleX <= 0 || scaleY <= 0) {
        for (int j = 0; j < region.height; ++j) {
            std::memset(out + j * stride, 0, rowBytes);
        }
        return;
    }
    thread_local std::vector<int> firstX, lastX;
    firstX.resize(region.width);
    lastX.resize(region.width);
    bool single = true;
    for (int i = 0; i < region.width; ++i) {
        coveredRange(region.x + i, scaleX, width, firstX[i], lastX[i]);
        single = single && lastX[i] - firstX[i] == 1;
    }
    int previousTop = -1;
    for (int j = 0; j < region.height; ++j, out += stride) {
        int top = 0, bottom = 0;
        coveredRange(region.y + j, scaleY, height, top, bottom);
        if (single && bottom - top == 1) {
            // An enlargement: a row the same as the one above is copied,
            // others take one picture pixel each.
            if (top == previousTop) {
                std::memcpy(out, out - stride, rowBytes);
                continue;
            }
            previousTop = top;
            const std::uint32_t* row = bits + std::size_t(top) * width;
            std::uint8_t* o = out;
            for (int i = 0; i < region.width; ++i, o += Pixel::kBytes) {
                Pixel::put(o, row[firstX[i]]);
            }
            continue;
        }
        previousTop = -1;
        std::uint8_t* o = out;
        for (int i = 0; i < region.width; ++i, o += Pixel::kBytes) {
            const int left = firstX[i], right = lastX[i];
            unsigned sum[3] = {0, 0, 0};
            for (int y = top; y < bottom; ++y) {
                const std::uint32_t* p = bits + std::size_t(y) * width + left;
                for (int x = left; x < right; ++x, ++p) {
                    sum[0] += *p & 0xFF;
                    sum[1] += *p >> 8 & 0xFF;
                    sum[2] += *p >> 16 & 0xFF;
                }
            }
            const unsigned count = unsigned(right - left) * unsigned(bottom - top);
            const auto average = [count](unsigned total) { return (total + count / 2) / count; };
            Pixel::put(o, average(sum[0]) | average(sum[1]) << 8 | average(sum[2]) << 16);
        }
    }
}

} // namespace

void scaleLcdRegion(const std::uint32_t* bits, int width, int height, double scaleX, double scaleY,
                    const wxRect& region, std::vector<std::uint8_t>& rgb) {
    // Every byte is written; a buffer of the same size is reused as it stands.
    rgb.resize(std::size_t(std::max(region.width, 0)) * std::max(region.height, 0) * 3);
    if (rgb.empty()) {
        return;
    }
    scaleInto<RgbBytes>(bits, width, height, scaleX, scaleY, region, rgb.data(), std::size_t(region.width) * 3);
}

void scaleLcdRegionToWords(const std::uint32_t* bits, int width, int height, double scaleX, double scaleY,
                           const wxRect& region, std::uint8_t* words, std::size_t stride) {
    if (region.width <= 0 || region.height <= 0) {
        return;
    }
    scaleInto<RgbWords>(bits, width, height, scaleX, scaleY, region, words, stride);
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
    // The pointer's first position inside comes with the entry alone.
    EVT_ENTER_WINDOW(LcdPanel::onMouseMotion)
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
    windowContext_.reset();
    for (cairo_surface_t* surface : {surface_, lcdSurface_}) {
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }
    std::lock_guard lock(lcdChainMutex());
    *self_ = nullptr;
    if (detach_) {
        detach_();
    }
}

void LcdPanel::setSize(int w, int h) {
    {
        std::lock_guard lock(lcdChainMutex());
        bits.assign(std::size_t(std::max(w, 0)) * std::max(h, 0), blankColour * 0x010101u);
        kept_ = nullptr;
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

void LcdPanel::changed(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    const double sx = width > 0 ? double(outputWidth()) / width : 1;
    const double sy = height > 0 ? double(outputHeight()) / height : 1;
    const wxRect repaint = repaintRectangle(x, y, w, h, sx, sy);
    std::lock_guard pending(pendingMutex_);
    pendingRepaint_ = pendingRepaint_.IsEmpty() ? repaint : pendingRepaint_.Union(repaint);
}

template <class CopyRow>
void LcdPanel::copyIn(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, CopyRow copyRow) {
    {
        std::lock_guard lock(lcdChainMutex());
        if (x + w > width || y + h > height) {
            LogPrint(2, kSource, __LINE__, "LcdPanel::update out of bounds");
            return;
        }
        if (w == 0 || h == 0) {
            return;
        }
        // The rest of the picture stays as shown.
        keepOwnPicture();
        for (int r = 0; r < h; ++r) {
            copyRow(r, bits.data() + (std::size_t(y) + r) * width + x);
        }
        changed(x, y, w, h);
    }
    requestUiPass();
}

void LcdPanel::updatePicture(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                             const std::uint32_t* picture, std::size_t rowLength) {
    {
        std::lock_guard lock(lcdChainMutex());
        if (rowLength != std::size_t(width)) {
            // Not a picture of the panel's size: its rectangle is copied.
            LcdFilter::updatePicture(x, y, w, h, picture, rowLength);
            return;
        }
        if (x + w > width || y + h > height) {
            LogPrint(2, kSource, __LINE__, "LcdPanel::update out of bounds");
            return;
        }
        kept_ = picture;
        if (w == 0 || h == 0) {
            return;
        }
        changed(x, y, w, h);
    }
    requestUiPass();
}

void LcdPanel::keepOwnPicture() {
    std::lock_guard lock(lcdChainMutex());
    if (kept_ != nullptr) {
        std::copy_n(kept_, bits.size(), bits.data());
        kept_ = nullptr;
    }
}

void LcdPanel::update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                      const std::uint8_t* pixels) {
    copyIn(x, y, w, h,
           [pixels, w](int r, std::uint32_t* row) { bgrToWords(pixels + std::size_t(r) * w * 3, w, row); });
}

void LcdPanel::updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                           const std::uint32_t* words, std::size_t rowLength) {
    copyIn(x, y, w, h, [words, w, rowLength](int r, std::uint32_t* row) {
        std::memcpy(row, words + std::size_t(r) * rowLength, std::size_t(w) * sizeof *words);
    });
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
        if (drawsDirectly()) {
            // Drawn now, without a pass of the window library's redrawing
            // of the whole window: a frame's picture costs a copy to the
            // display and nothing more. Before the window has its drawing
            // window only the window DC copes (it draws nothing).
            BackgroundWindow* background = backgroundBeneath();
            if (!paintDirectly(repaint, background)) {
                windowLibraryDrew_ = true;
                wxClientDC dc(this);
                paintRegion(dc, repaint, background);
            }
        } else {
            windowContext_.reset();
            RefreshRect(repaint, false);
        }
    }
}

bool LcdPanel::drawsDirectly() const {
    // Only an X display lets a window be drawn on outside its paint event.
    static const bool x11 = wxGetDisplayInfo().type == wxDisplayX11;
    return x11 && IsShownOnScreen();
}

LcdPanel::Place LcdPanel::currentPlace() const {
    Place place;
    place.drawingWindow = GTKGetDrawingWindow();
    for (const wxWindow* window = this; window != nullptr; window = window->GetParent()) {
        place.chain.emplace_back(window->GetPosition(), window->GetClientSize());
        if (window->IsTopLevel()) {
            break;
        }
    }
    return place;
}

bool LcdPanel::isInPlace(const Place& place) const {
    if (place.drawingWindow != GTKGetDrawingWindow()) {
        return false;
    }
    std::size_t level = 0;
    for (const wxWindow* window = this; window != nullptr; window = window->GetParent()) {
        if (level == place.chain.size() || place.chain[level] != wxRect(window->GetPosition(), window->GetClientSize())) {
            return false;
        }
        ++level;
        if (window->IsTopLevel()) {
            break;
        }
    }
    return level == place.chain.size();
}

cairo_t* LcdPanel::windowContext() {
    // A bare context of the drawing library serves: a window DC would also
    // set up fonts and colours, which the picture never uses. Making the
    // context binds it to the window's place on its top-level window and to
    // the part of it that can be seen then. So it is made anew when the
    // window or one above it moves, changes size or is moved to another
    // parent, and kept only when it could draw on the whole window (not
    // before the window is shown, nor while part of it is covered).
    // The place is compared where it lies, without making a record of it
    // at every frame.
    if (windowContext_ && !isInPlace(contextPlace_)) {
        windowContext_.reset();
    }
    if (!windowContext_ && GTKGetDrawingWindow() != nullptr) {
        windowContext_.reset(wxGraphicsContext::Create(this));
        contextPlace_ = currentPlace();
        contextKept_ = windowContext_ && seesWholeWindow(static_cast<cairo_t*>(windowContext_->GetNativeContext()));
    }
    return windowContext_ ? static_cast<cairo_t*>(windowContext_->GetNativeContext()) : nullptr;
}

bool LcdPanel::seesWholeWindow(cairo_t* cairo) const {
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cairo);
    const wxSize client = GetClientSize();
    const bool whole = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 &&
                       clip->rectangles[0].x <= 0 && clip->rectangles[0].y <= 0 &&
                       clip->rectangles[0].x + clip->rectangles[0].width >= client.x &&
                       clip->rectangles[0].y + clip->rectangles[0].height >= client.y;
    cairo_rectangle_list_destroy(clip);
    return whole;
}

bool LcdPanel::paintDirectly(const wxRect& region, BackgroundWindow* background) {
    // A context whose window surface went away beneath it (the window was
    // made anew in the same place) fails; the frame is drawn once more
    // through a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        cairo_t* cairo = windowContext();
        if (cairo == nullptr || cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
            windowContext_.reset();
            continue;
        }
        if (background == nullptr && paintShared(cairo, region)) {
            return true;
        }
        windowLibraryDrew_ = true;
        if (!paintRegion(cairo, region, background)) {
            return false;
        }
        // What the context drew is sent on now, as dropping it would have
        // done.
        cairo_surface_flush(cairo_get_target(cairo));
        const bool drawn = cairo_status(cairo) == CAIRO_STATUS_SUCCESS;
        if (!drawn || !contextKept_) {
            windowContext_.reset();
        }
        if (drawn) {
            return true;
        }
    }
    return false;
}

bool LcdPanel::paintShared(cairo_t* cairo, const wxRect& region) {
    // The kept context draws with no transformation but the window's place
    // on the X window beneath it, and sees the whole window.
    cairo_matrix_t matrix;
    cairo_get_matrix(cairo, &matrix);
    if (!contextKept_ || matrix.xx != 1 || matrix.yy != 1 || matrix.xy != 0 || matrix.yx != 0) {
        return false;
    }
    std::uint32_t window = 0;
    int originX = 0, originY = 0;
    if (!nativeWindowBeneath(GTKGetDrawingWindow(), window, originX, originY)) {
        return false;
    }
    originX += static_cast<int>(std::lround(matrix.x0));
    originY += static_cast<int>(std::lround(matrix.y0));
    auto* display = static_cast<Display*>(wxGetDisplayInfo().dpy);
    if (!painterTried_ && display != nullptr) {
        painterTried_ = true;
        auto painter = std::make_unique<platform::SharedImagePainter>(DisplayString(display));
        // Without it every frame goes through the window library's
        // connection.
        if (painter->isUsable()) {
            painter_ = std::move(painter);
        }
    }
    if (!painter_ || !painter_->setWindow(window)) {
        return false;
    }
    // What the window library's own connection drew lands before this frame.
    if (windowLibraryDrew_) {
        XSync(display, False);
        windowLibraryDrew_ = false;
    }
    const wxSize client = GetClientSize();
    wxRect r, picture;
    int scaleX = 1, scaleY = 1;
    {
        std::lock_guard lock(lcdChainMutex());
        const int kx = width > 0 ? client.x / width : 0, ky = height > 0 ? client.y / height : 0;
        if (kx < 1 || ky < 1 || kx * width != client.x || ky * height != client.y) {
            return false;
        }
        r = alignToLcdPixels(region, kx, ky).Intersect(wxRect(client));
        if (r.IsEmpty()) {
            return true;
        }
        picture = wxRect(r.x / kx, r.y / ky, r.width / kx, r.height / ky);
        // A kept picture in shared memory is read by the display where it
        // lies, before the lock lets the next frame in.
        if (kept_ != nullptr && sharedPicture_ != nullptr && kept_ == sharedPicture_->data() &&
            painter_->sendFrom(*sharedPicture_, width, height, picture.x, picture.y, picture.width, picture.height,
                               kx, ky, originX + r.x, originY + r.y)) {
            return true;
        }
        // Else the picture's pixels under the region, at the picture's
        // size, are copied into the painter's image; the display enlarges
        // them.
        std::size_t stride = 0;
        std::uint32_t* image = painter_->image(width, height, stride);
        if (image == nullptr) {
            return false;
        }
        scaleX = kx;
        scaleY = ky;
        const std::uint32_t* from = shown();
        for (int row = picture.y; row < picture.y + picture.height; ++row) {
            std::memcpy(image + std::size_t(row) * stride + picture.x, from + std::size_t(row) * width + picture.x,
                        std::size_t(picture.width) * sizeof *image);
        }
    }
    return painter_->send(picture.x, picture.y, picture.width, picture.height, scaleX, scaleY, originX + r.x,
                          originY + r.y);
}

void LcdPanel::onSize(wxSizeEvent& event) {
    windowContext_.reset();
    shownWidth_ = GetSize().x;
    shownHeight_ = GetSize().y;
    Refresh(false);
    event.Skip();
}

cairo_surface_t* LcdPanel::surfaceFor(const wxSize& client) {
    if (surface_ != nullptr && (cairo_image_surface_get_width(surface_) != client.x ||
                                cairo_image_surface_get_height(surface_) != client.y)) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
    if (surface_ == nullptr) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, client.x, client.y);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
        }
    }
    return surface_;
}

bool LcdPanel::paintEnlarged(cairo_t* cairo, const wxRect& region, const wxSize& client) {
    const int kx = width > 0 ? client.x / width : 0, ky = height > 0 ? client.y / height : 0;
    if (kx < 1 || ky < 1 || kx * width != client.x || ky * height != client.y) {
        return false;
    }
    const wxRect r = region.Intersect(wxRect(client));
    if (r.IsEmpty()) {
        return true;
    }
    // The picture's own words are the surface: nothing is converted or
    // copied before the drawing library repeats them. The library only
    // reads a source surface.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(shown()));
    if (lcdSurface_ != nullptr && (cairo_image_surface_get_data(lcdSurface_) != data ||
                                   cairo_image_surface_get_width(lcdSurface_) != width ||
                                   cairo_image_surface_get_height(lcdSurface_) != height)) {
        cairo_surface_destroy(lcdSurface_);
        lcdSurface_ = nullptr;
    }
    if (lcdSurface_ == nullptr) {
        lcdSurface_ = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, width, height, width * 4);
        if (cairo_surface_status(lcdSurface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(lcdSurface_);
            lcdSurface_ = nullptr;
            return false;
        }
    }
    // The picture changes behind the library's back: copies it may keep of
    // the surface are dropped.
    cairo_surface_mark_dirty(lcdSurface_);
    cairo_save(cairo);
    cairo_rectangle(cairo, r.x, r.y, r.width, r.height);
    cairo_clip(cairo);
    cairo_scale(cairo, kx, ky);
    cairo_set_source_surface(cairo, lcdSurface_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_NEAREST);
    cairo_paint(cairo);
    cairo_restore(cairo);
    return true;
}

void LcdPanel::paintRegion(wxDC& dc, const wxRect& region, BackgroundWindow* background) {
    auto* cairo = static_cast<cairo_t*>(dc.GetImpl()->GetCairoContext());
    if (cairo != nullptr && paintRegion(cairo, region, background)) {
        return;
    }
    const wxSize client = GetClientSize();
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
        scaleLcdRegion(shown(), width, height, sx, sy, r, paintBuffer_);
    }
    if (background != nullptr) {
        andWithBackground(paintBuffer_.data(), std::size_t(r.width) * 3, 3, r, *background);
    }
    wxImage picture(r.width, r.height, paintBuffer_.data(), true);
    dc.DrawBitmap(wxBitmap(picture), r.x, r.y, false);
}

bool LcdPanel::paintRegion(cairo_t* cairo, const wxRect& region, BackgroundWindow* background) {
    const wxSize client = GetClientSize();
    if (background == nullptr) {
        // A whole enlargement is repeated by the drawing library as it
        // draws, so no enlarged copy of the picture is made.
        std::lock_guard lock(lcdChainMutex());
        if (width <= 0 || height <= 0 || paintEnlarged(cairo, region, client)) {
            return true;
        }
    }
    // Scaled straight into the kept surface.
    cairo_surface_t* surface = surfaceFor(client);
    if (surface == nullptr) {
        return false;
    }
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    wxRect r;
    {
        std::lock_guard lock(lcdChainMutex());
        if (width <= 0 || height <= 0) {
            return true;
        }
        const double sx = double(client.x) / width;
        const double sy = double(client.y) / height;
        r = alignToLcdPixels(region, sx, sy).Intersect(wxRect(client));
        if (r.IsEmpty()) {
            return true;
        }
        cairo_surface_flush(surface);
        stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
        pixels = cairo_image_surface_get_data(surface) + std::size_t(r.y) * stride + std::size_t(r.x) * 4;
        scaleLcdRegionToWords(shown(), width, height, sx, sy, r, pixels, stride);
    }
    if (background != nullptr) {
        andWithBackground(pixels, stride, 4, r, *background);
    }
    cairo_surface_mark_dirty_rectangle(surface, r.x, r.y, r.width, r.height);
    cairo_save(cairo);
    cairo_set_source_surface(cairo, surface, 0, 0);
    cairo_rectangle(cairo, r.x, r.y, r.width, r.height);
    cairo_fill(cairo);
    cairo_restore(cairo);
    return true;
}

void LcdPanel::andWithBackground(std::uint8_t* pixels, std::size_t stride, std::size_t pixelBytes, const wxRect& r,
                                 BackgroundWindow& background) {
    // The skin beneath, ANDed with the LCD byte by byte: white LCD pixels
    // show the skin, dark ones darken it.
    wxBitmap beneath(r.width, r.height, 24);
    {
        wxMemoryDC memory(beneath);
        memory.SetDeviceOrigin(-r.x, -r.y);
        background.drawBackground(memory, r);
    }
    const wxImage skin = beneath.ConvertToImage();
    const unsigned char* s = skin.GetData();
    // Red, green and blue sit at bytes 0-2 of an RGB pixel and at bytes 2-0
    // of a surface word.
    const std::size_t red = pixelBytes == 4 ? 2 : 0, blue = 2 - red;
    for (int j = 0; j < r.height; ++j) {
        std::uint8_t* o = pixels + std::size_t(j) * stride;
        for (int i = 0; i < r.width; ++i, o += pixelBytes, s += 3) {
            o[red] &= s[0];
            o[1] &= s[1];
            o[blue] &= s[2];
        }
    }
}

BackgroundWindow* LcdPanel::backgroundBeneath() {
    auto* background = transparentBackground ? dynamic_cast<BackgroundWindow*>(GetParent()) : nullptr;
    return background != nullptr && background->hasPictureBeneath() ? background : nullptr;
}

void LcdPanel::onPaint(wxPaintEvent& /*event*/) {
    windowLibraryDrew_ = true;
    BackgroundWindow* background = backgroundBeneath();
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
