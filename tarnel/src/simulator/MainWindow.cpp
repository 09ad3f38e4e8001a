/*
 * Keeps one pointer to the current frame, through which the status-line functions and the window
 * settings reach it. Fit sizes the frame around its child and sets the size hints; fitToWorkArea
 * then places the frame on its display and, when it has to shrink it, calls Fit again, with
 * fitting_ stopping further nesting. Temporary status texts are counted, and a delayed step for
 * each lowers the count until the permanent text may return. The status state has no lock and
 * belongs to the UI thread.
 */
#include "MainWindow.h"

#include "MainWindowSettings.h"
#include "ProductInfo.h"

#include "clock/UtcCallbackQueue.h"
#include "module/ApplicationState.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Path.h"
#include "util/Services.h"

#include <wx/display.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <iterator>

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/MainWindow";

// The window library's default frame style without the maximise box.
constexpr long kFrameStyle =
    wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN;
constexpr std::uint32_t kTemporaryStatusMs = 2000;

MainWindow* theMainWindow = nullptr;

// Status-line state; read and changed on the UI thread only.
std::string permanentStatusText;
// Temporary texts whose restore step is still to come. Above 0, a new permanent text is stored but
// not shown.
int temporaryStatusCount = 0;

StatusRestoreScheduler& restoreScheduler() {
    static StatusRestoreScheduler scheduler;
    return scheduler;
}

void showInStatusLine(const std::string& text) {
    if (theMainWindow != nullptr && theMainWindow->GetStatusBar() != nullptr) {
        theMainWindow->SetStatusText(wxString::FromUTF8(text), 0);
    }
}

// Runs once for each temporary text. With one text set at 0 ms and another at 1500 ms, the step at
// 2000 lowers the count from 2 to 1 and leaves the second text up; the step at 3500 reaches 0 and
// shows the permanent text as it is by then.
void restoreStatusText() {
    if (theMainWindow == nullptr || temporaryStatusCount == 0) {
        return;
    }
    if (--temporaryStatusCount == 0) {
        showInStatusLine(permanentStatusText);
    }
}

// The program's icon from the data archive; a frame without it works as
// well, so a missing or unreadable picture is only logged.
void setIconFromArchive(wxFrame& frame) {
    try {
        std::unique_ptr<std::istream> in = Path::openInputStream(resourceRoot() + "/res/tarnel.png");
        std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
        // The stream reads from `bytes` without copying, so the string must outlive the decoding.
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        wxLogNull quiet;
        wxImage picture;
        if (!picture.LoadFile(stream, wxBITMAP_TYPE_PNG)) {
            LogPrint(1, kSource, __LINE__, "The icon res/tarnel.png is not a PNG picture");
            return;
        }
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(picture));
        frame.SetIcon(icon);
    } catch (const Exception& error) {
        LogPrint(1, kSource, __LINE__, "No icon: %s", error.getMessage().c_str());
    }
}

// The maximum the frame may reach in one direction: its own size plus
// what its child may still grow by; −1 (no limit) when the child sets none.
int frameMaximum(int frameSize, int childSize, int childMaximum) {
    // For a frame 520 wide around a child 500 wide that may reach 640, this gives 520 + (640 −
    // 500) = 660: the 20 pixels around the child do not count against its limit.
    return childMaximum < 0 ? -1 : frameSize + (childMaximum - childSize);
}

} // namespace

MainWindow::MainWindow()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(getProductTitle()), wxDefaultPosition, wxDefaultSize,
              kFrameStyle, "frame") {
    CreateStatusBar(1, wxSTB_SIZEGRIP | wxFULL_REPAINT_ON_RESIZE, 0, "status_line");
    setIconFromArchive(*this);
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
    Bind(wxEVT_SET_FOCUS, &MainWindow::onSetFocus, this);
    Bind(wxEVT_SIZE, &MainWindow::onSize, this);
    theMainWindow = this;
}

MainWindow::~MainWindow() {
    if (theMainWindow == this) {
        theMainWindow = nullptr;
    }
}

bool MainWindow::Destroy() {
    if (theMainWindow == this) {
        // Cleared at once, because the library may delete the frame only later, from its event
        // loop.
        theMainWindow = nullptr;
    }
    return wxFrame::Destroy();
}

MainWindow* getMainWindow() {
    return theMainWindow;
}

wxWindow* MainWindow::getChild() const {
    for (wxWindow* child : GetChildren()) {
        if (!child->IsTopLevel() && IsClientAreaChild(child)) {
            return child;
        }
    }
    return nullptr;
}

bool MainWindow::Show(bool show) {
    if (!MainWindowSettings::hasInstance()) {
        return false;
    }
    if (MainWindowSettings::instance().isStartHidden() && !applicationStarted()) {
        return false;
    }
    if (show) {
        fitToWorkArea();
    }
    bool result = wxFrame::Show(show);
    if (show) {
        Raise();
        Update();
    }
    return result;
}

void MainWindow::Fit() {
    // Lifts the limits of an earlier fit; otherwise the old maximum could cap SetClientSize below
    // when the child has grown.
    SetSizeHints(-1, -1, 10000, 10000, -1, -1);
    // Without a device view there is nothing to size around: the frame
    // keeps its size.
    if (wxWindow* child = getChild()) {
        wxSize size = child->GetSize();
        wxSize maximum = child->GetMaxSize();
        int extraWidth = size.x > 0 ? maximum.x - size.x : 0;
        int extraHeight = size.y > 0 ? maximum.y - size.y : 0;
        SetClientSize(size);
        wxSize frame = GetSize();
        // A child without a maximum leaves the frame without one.
        SetSizeHints(-1, -1, maximum.x < 0 ? -1 : frame.x + extraWidth, maximum.y < 0 ? -1 : frame.y + extraHeight,
                     -1, -1);
    }
    // fitToWorkArea calls Fit itself with fitting_ set; without that test the two could keep
    // calling each other.
    if (IsShown() && !fitting_) {
        fitToWorkArea();
    }
}

void MainWindow::SetSizeHints(int minW, int minH, int maxW, int maxH, int incW, int incH) {
    wxSize frame = GetSize();
    if (wxWindow* child = getChild()) {
        wxSize size = child->GetSize();
        wxSize maximum = child->GetMaxSize();
        if (maxW == -1) {
            maxW = frameMaximum(frame.x, size.x, maximum.x);
        }
        if (maxH == -1) {
            maxH = frameMaximum(frame.y, size.y, maximum.y);
        }
    }
    // A minimum of −1 has no effect, since max(−1, 400) is 400, and a negative maximum means no
    // limit. The maximum is applied last, so it wins over a larger minimum.
    auto clamp = [](int current, int minimum, int maximum) {
        int size = std::max(minimum, current);
        return maximum < 0 ? size : std::min(maximum, size);
    };
    wxSize clamped(clamp(frame.x, minW, maxW), clamp(frame.y, minH, maxH));
    if (clamped != frame) {
        SetSize(clamped);
    }
    wxFrame::SetSizeHints(minW, minH, maxW, maxH, incW, incH);
}

void MainWindow::SetFocus() {
    if (wxWindow* child = getChild()) {
        child->SetFocus();
    } else {
        wxFrame::SetFocus();
    }
}

void MainWindow::onSize(wxSizeEvent& event) {
    // Lets the library's own size handling run as well, which stretches a single child over the
    // client area.
    event.Skip();
    if (!IsShown() || fitting_) {
        return;
    }
    int index = wxDisplay::GetFromWindow(this);
    wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    wxRect frame = GetRect();
    // GetRight() is the last column inside the area, hence the + 1. In an area from 0 to 1919, a
    // frame 300 wide at 1800 moves to 1920 − 300 = 1620. The outer max comes last, so a frame
    // wider than the area keeps its left edge inside.
    int x = std::max(area.x, std::min(frame.x, area.GetRight() + 1 - frame.width));
    int y = std::max(area.y, std::min(frame.y, area.GetBottom() + 1 - frame.height));
    if (x != frame.x || y != frame.y) {
        Move(x, y);
    }
}

void MainWindow::fitToWorkArea() {
    int index = wxDisplay::GetFromWindow(this);
    wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
    wxRect frame = GetRect();
    // Set around the whole callback: its resizing raises size events that onSize must ignore, and
    // the Fit in it must not start another placement.
    fitting_ = true;
    wxRect placed = fitRectToWorkArea(display.GetClientArea(), frame, GetMaxSize(), [this](const wxSize& size) {
        SetSize(size);
        // The child follows the frame now, so that Fit reads its new size.
        Layout();
        Fit();
        return GetMaxSize();
    });
    fitting_ = false;
    if (placed.GetSize() != GetSize()) {
        SetSize(placed);
    } else {
        Move(placed.GetPosition());
    }
}

wxRect fitRectToWorkArea(const wxRect& workArea, const wxRect& frame, const wxSize& maxSize,
                         const std::function<wxSize(const wxSize&)>& shrink) {
    int w = frame.width;
    int h = frame.height;
    bool narrower = w > workArea.width;
    bool lower = h > workArea.height;
    if (narrower) {
        w = workArea.width;
    }
    if (lower) {
        h = workArea.height;
    }
    if (narrower || lower) {
        // Compared with the old maximum, before shrink changes it. A 600×900 frame with that same
        // maximum in a 1280×720 area is cut to 600×720. If shrink returns 620×900, the width was
        // at its maximum and grows to min(620, 1280) = 620; the height was not, and stays 720.
        bool atMaximumWidth = maxSize.x >= 0 && w == maxSize.x;
        bool atMaximumHeight = maxSize.y >= 0 && h == maxSize.y;
        wxSize newMaximum = shrink(wxSize(w, h));
        if (atMaximumWidth && newMaximum.x > maxSize.x) {
            w = std::min(newMaximum.x, workArea.width);
        }
        if (atMaximumHeight && newMaximum.y > maxSize.y) {
            h = std::min(newMaximum.y, workArea.height);
        }
    }
    int x = frame.x;
    int y = frame.y;
    // The size now fits the work area, so correcting the right edge cannot push the left one out.
    // In an area from 0 to 1280, x = 900 with w = 620 reaches 1520, so x becomes 660.
    if (x + w > workArea.x + workArea.width) {
        x = workArea.x + workArea.width - w;
    }
    if (x < workArea.x) {
        x = workArea.x;
    }
    if (y + h > workArea.y + workArea.height) {
        y = workArea.y + workArea.height - h;
    }
    if (y < workArea.y) {
        y = workArea.y;
    }
    return wxRect(x, y, w, h);
}

void MainWindow::onClose(wxCloseEvent&) {
    // The frame stays: the shutdown destroys it.
    services().shell().requestShutdown(0);
}

void MainWindow::onSetFocus(wxFocusEvent&) {
    if (wxWindow* child = getChild()) {
        child->SetFocus();
    }
}

void setStatusText(const std::string& text, bool temporary) {
    if (theMainWindow == nullptr) {
        return;
    }
    if (!temporary) {
        permanentStatusText = text;
        if (temporaryStatusCount == 0) {
            showInStatusLine(text);
        }
        return;
    }
    showInStatusLine(text);
    ++temporaryStatusCount;
    // The queue runs the step on the thread that delivers events; the
    // step itself runs on the UI thread, the only one that reads the
    // counters.
    auto step = [] { callFunctionOnUiThreadAsync(&restoreStatusText); };
    if (restoreScheduler()) {
        restoreScheduler()(kTemporaryStatusMs, step);
    } else {
        UtcCallbackQueue::callAfter(kTemporaryStatusMs, step);
    }
}

void clearStatusText(const std::string& text) {
    if (theMainWindow == nullptr) {
        return;
    }
    // Compares with what the line displays, not with the stored permanent text, so a caller's
    // request does nothing while another text covers its own.
    if (!text.empty() && theMainWindow->GetStatusBar() != nullptr &&
        theMainWindow->GetStatusBar()->GetStatusText(0).utf8_string() != text) {
        return;
    }
    permanentStatusText.clear();
    // A temporary text stays up; the last restore step then shows the emptied permanent text.
    if (temporaryStatusCount == 0) {
        showInStatusLine("");
    }
}

void setStatusRestoreScheduler(StatusRestoreScheduler scheduler) {
    restoreScheduler() = std::move(scheduler);
}

} // namespace tarnel
