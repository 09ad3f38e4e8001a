// LcdPanel: the window that shows the LCD, and the last filter of the
// FilteredLcd chain.
//
// The panel shows a picture of the chain's output size, one 32-bit word a
// pixel (0x00RRGGBB in native order, rows packed): the form the drawing
// library reads, so a whole enlargement is drawn straight from the picture.
// When the panel comes first in the chain, that is the picture FilteredLcd
// keeps (updatePicture), read where it lies; other rectangles that reach
// the panel are copied into a picture of its own. Painting scales
// the painted region of that picture onto the window, whose size the skin
// sets and which need not equal the picture's. Scaling is our
// own: a whole enlargement repeats every pixel exactly (paint regions are
// widened to whole LCD pixels), a reduction averages the pixels it merges.
// A frame drawn at once on an X display at a whole enlargement, without a
// see-through background, goes instead to the display through a shared
// image at the picture's size, which the display enlarges the same way
// (platform/SharedImagePainter.h). A kept picture that lies in a
// SharedPicture goes to the display from where it lies, and the chain mutex
// is held until the display has read it, so no newer frame is written into
// a frame being read.
// With a transparent background inside a window that can draw what lies
// behind the panel (BackgroundWindow), each LCD pixel is ANDed byte by byte
// over that background, so white LCD pixels let the skin show through.
// Hovering shows the LCD position on the status line ("LCD: (12,40)")
// unless the global option "svv-mode" is set.
//
// Threads: update runs on the thread that drives the chain (the LCD
// thread, or the event thread after a size change) and setSize on the
// thread that changes the size; both hold the chain mutex while they touch
// the picture, and painting copies what it needs under it. Repaint
// requests are merged into one dirty rectangle and, with window resizes,
// reach the UI thread as one call per batch; nothing waits for the UI
// thread. A rectangle beyond the picture is a fatal report (an invariant
// of the chain).
#pragma once

#include "LcdFilter.h"

#include <wx/gdicmn.h>
#include <wx/panel.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class wxDC;
class wxGraphicsContext;
class wxImage;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace tarnel {

namespace platform {
class SharedImagePainter;
class SharedPicture;
}

// A window that can paint what lies behind one of its children.
class BackgroundWindow {
public:
    virtual ~BackgroundWindow() = default;
    // Paints into `dc`, at `rectangle`, the part of this window beneath
    // that rectangle of `child` (given in the child's coordinates).
    virtual void drawBackground(wxDC& dc, const wxRect& rectangle) = 0;
    // False when what lies beneath is plain white, which an AND leaves
    // unchanged, so the child need not draw it.
    virtual bool hasPictureBeneath() const { return true; }
};

// Puts into `rgb` the RGB pixels of `region` of a window `scaleX` x
// `scaleY` times the size of `bits` (width x height words 0x00RRGGBB):
// each window pixel takes the average of the picture pixels it covers
// (exactly one for an enlargement). The region must lie inside the window.
void scaleLcdRegion(const std::uint32_t* bits, int width, int height, double scaleX, double scaleY,
                    const wxRect& region, std::vector<std::uint8_t>& rgb);

// The same scaling into 32-bit words (0x00RRGGBB in native order), the
// region's first pixel at `words`, rows `stride` bytes apart.
void scaleLcdRegionToWords(const std::uint32_t* bits, int width, int height, double scaleX, double scaleY,
                           const wxRect& region, std::uint8_t* words, std::size_t stride);

// Widens `region` to whole LCD pixels where the scale is a whole
// enlargement (scale truncated above 1).
wxRect alignToLcdPixels(const wxRect& region, double scaleX, double scaleY);

// The window rectangle that an update of (x, y, w, h) repaints.
wxRect repaintRectangle(int x, int y, int w, int h, double scaleX, double scaleY);

class LcdPanel : public wxPanel, public LcdFilter {
public:
    LcdPanel(wxWindow* parent, std::uint16_t width, std::uint16_t height, std::uint8_t blankColour);
    ~LcdPanel() override;

    void setSize(int width, int height) override;
    // The size of the window as last set, so the chain reports what is
    // shown.
    int outputWidth() override { return shownWidth_.load(); }
    int outputHeight() override { return shownHeight_.load(); }
    void update(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                const std::uint8_t* pixels) override;
    void updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                     const std::uint32_t* words, std::size_t rowLength) override;
    void updatePicture(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                       const std::uint32_t* picture, std::size_t rowLength) override;
    void keepOwnPicture() override;

    // The memory that pictures handed to updatePicture may lie in (null for
    // none); one that does is shown from there without a copy. Under the
    // chain mutex.
    void setSharedPicture(const platform::SharedPicture* picture) { sharedPicture_ = picture; }

    // Called under the chain mutex when the panel dies, so its owner can
    // take it out of the chain.
    void setDetachHandler(std::function<void()> handler) { detach_ = std::move(handler); }

    // The pixels of the picture shown (0x00RRGGBB), width x height words;
    // tests read them under the chain mutex.
    const std::uint32_t* pixels() const { return shown(); }
    // Whether the panel shows a picture handed to updatePicture rather than
    // its own copy.
    bool showsKeptPicture() const { return kept_ != nullptr; }

    bool transparentBackground = false;

private:
    // The picture shown: the kept one, else the panel's own. Under the
    // chain mutex.
    const std::uint32_t* shown() const { return kept_ != nullptr ? kept_ : bits.data(); }
    // Adds a changed rectangle of the picture to the pending repaint; the
    // caller then asks for the UI pass. Under the chain mutex.
    void changed(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
    // Puts a rectangle into the panel's own picture, row r through
    // copyRow(r, where), and asks for its repaint.
    template <class CopyRow>
    void copyIn(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height, CopyRow copyRow);
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& /*event*/) {}
    // Shows the LCD position under the pointer (moves and entries).
    void onMouseMotion(wxMouseEvent& event);
    void onLeaveWindow(wxMouseEvent& event);
    void onSize(wxSizeEvent& event);
    // Paints `region` (window coordinates) into `dc`.
    void paintRegion(wxDC& dc, const wxRect& region, BackgroundWindow* background);
    // The same through the drawing library's context; false, with nothing
    // drawn, when the kept surface cannot be made.
    bool paintRegion(cairo_t* cairo, const wxRect& region, BackgroundWindow* background);
    // ANDs the pixels of `r` (`pixelBytes` bytes each, RGB or surface
    // words, rows `stride` bytes apart) with the window beneath.
    static void andWithBackground(std::uint8_t* pixels, std::size_t stride, std::size_t pixelBytes, const wxRect& r,
                                  BackgroundWindow& background);
    // Hands the pending repaint and resize to the UI thread once.
    void requestUiPass();
    void uiPass();
    // The window beneath when the background shows through and is not
    // plain white, else null.
    BackgroundWindow* backgroundBeneath();
    // Whether repaints are drawn at once instead of being requested from
    // the window library.
    bool drawsDirectly() const;
    // Draws `region` at once through the kept context on the window; false,
    // with nothing drawn, when there is no such context.
    bool paintDirectly(const wxRect& region, BackgroundWindow* background);

    // Where the window lies: its drawing window, and the position and size
    // of it and of each window above it up to its top-level window. A
    // context on the window is bound to all of these when it is made.
    struct Place {
        void* drawingWindow = nullptr;
        std::vector<wxRect> chain;
        bool operator==(const Place&) const = default;
    };
    Place currentPlace() const;
    // Whether the window still lies at `place` (currentPlace() would equal it).
    bool isInPlace(const Place& place) const;
    // The drawing library's context on the window, made once and kept
    // while the window stays in its place (UI thread); null before the
    // window has its drawing window.
    cairo_t* windowContext();
    // Whether the context's clip holds the whole window.
    bool seesWholeWindow(cairo_t* cairo) const;
    // Draws `region` of a whole enlargement through a shared image of the
    // display, onto the X window beneath the kept context `cairo`, which
    // must see the whole window; false, with nothing drawn, when that
    // cannot be done.
    bool paintShared(cairo_t* cairo, const wxRect& region);
    // Draws through the shared image once made (UI thread); nothing was
    // tried while painterTried_ is false.
    std::unique_ptr<platform::SharedImagePainter> painter_;
    bool painterTried_ = false;
    // Set when the window library's own connection to the display drew on
    // the window: before the next shared-image copy its drawing is waited
    // for, so that it cannot land after (and over) a newer frame.
    bool windowLibraryDrew_ = true;
    std::unique_ptr<wxGraphicsContext> windowContext_;
    Place contextPlace_;
    // Whether windowContext_ outlives the frame it draws.
    bool contextKept_ = false;

    std::vector<std::uint32_t> bits;
    // The picture of updatePicture when it is shown, else null.
    const std::uint32_t* kept_ = nullptr;
    // See setSharedPicture.
    const platform::SharedPicture* sharedPicture_ = nullptr;
    // The window's picture as the drawing library keeps it, scaled region
    // by region and drawn straight from there (UI thread); paintBuffer_
    // serves drawing contexts without such a library.
    cairo_surface_t* surface_ = nullptr;
    // The picture itself as a surface of the drawing library, for whole
    // enlargements; made anew when the picture moves (UI thread, used
    // under the chain mutex).
    cairo_surface_t* lcdSurface_ = nullptr;
    std::vector<std::uint8_t> paintBuffer_;
    // The part of the drawing surface for `client`, made anew at a new size.
    cairo_surface_t* surfaceFor(const wxSize& client);
    // Paints `region` when the window is a whole enlargement of the
    // picture without a see-through background; false otherwise. Called
    // under the chain mutex.
    bool paintEnlarged(cairo_t* cairo, const wxRect& region, const wxSize& client);
    std::uint8_t blankColour;
    std::atomic<int> shownWidth_{0};
    std::atomic<int> shownHeight_{0};

    // What the next UI pass does, under pendingMutex_.
    std::mutex pendingMutex_;
    wxRect pendingRepaint_;
    wxSize pendingSize_;
    bool passRequested_ = false;
    // Lets queued UI passes notice that the panel is gone.
    std::shared_ptr<LcdPanel*> self_;
    std::function<void()> detach_;

    static bool svvMode;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnel
