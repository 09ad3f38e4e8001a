// The real tarnel program's main window, watched from outside through the X
// server: it keeps itself on the screen, comes back where it was left in the
// next run of the same user, and hides and shows on remote command. A
// screenshot of the screen is kept as a PNG.
//
// The checks hold with or without a window manager: the window is found by
// its title wherever it has been reparented, and its own (client) rectangle
// is checked, which decorations surround.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: the X headers define macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

// Waits generously: the sanitizer build under a loaded machine is slow.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct WindowState {
    Window id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool mapped = false;
};

// The X server as another program sees it.
class XScreen {
public:
    XScreen() : display_(XOpenDisplay(nullptr)) {
        // Windows of other programs on the display may vanish while the
        // tree is searched: such errors are no reason to end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XScreen() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool open() const { return display_ != nullptr; }
    int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
    int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

    // The window whose title is `title` (_NET_WM_NAME or WM_NAME), searched
    // through the whole tree; its rectangle in root coordinates.
    std::optional<WindowState> find(const std::string& title) {
        XSync(display_, False);
        Window found = search(DefaultRootWindow(display_), title);
        if (found == 0)
            return std::nullopt;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, found, &attributes) == 0)
            return std::nullopt;
        WindowState state;
        state.id = found;
        Window child;
        XTranslateCoordinates(display_, found, DefaultRootWindow(display_), 0, 0, &state.x, &state.y, &child);
        state.width = attributes.width;
        state.height = attributes.height;
        state.mapped = attributes.map_state == IsViewable;
        return state;
    }

    // The width of the first picture of the window's icon; 0 without one.
    long iconWidth(Window window) {
        long width = 0;
        readProperty(window, "_NET_WM_ICON", XA_CARDINAL, 2, [&](int format, unsigned long count, unsigned char* data) {
            // 32-bit properties come as longs.
            if (format == 32 && count >= 1)
                width = reinterpret_cast<long*>(data)[0];
        });
        return width;
    }

    // Asks the window to close, as a window manager does for its close box.
    void close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

    // The whole screen as rows of 0xRRGGBB.
    std::vector<std::uint32_t> capture() {
        XSync(display_, False);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width()),
                                  static_cast<unsigned>(height()), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> pixels;
        if (image == nullptr)
            return pixels;
        pixels.reserve(static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()));
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return pixels;
    }

private:
    // Hands the property's items to `use`; false when the window has none.
    template <typename Use>
    bool readProperty(Window window, const char* name, Atom wanted, long length, Use use) {
        Atom type;
        int format;
        unsigned long count;
        unsigned long after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, length, False, wanted, &type,
                               &format, &count, &after, &data) != Success ||
            data == nullptr)
            return false;
        use(format, count, data);
        XFree(data);
        return true;
    }
    std::string titleOf(Window window) {
        std::string title;
        if (readProperty(window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False), 1024,
                         [&](int, unsigned long count, unsigned char* data) {
                             title.assign(reinterpret_cast<char*>(data), count);
                         }))
            return title;
        char* name = nullptr;
        if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }
    Window search(Window window, const std::string& title) {
        if (titleOf(window) == title)
            return window;
        Window root;
        Window parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0)
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = search(children[i], title);
        if (children != nullptr)
            XFree(children);
        return found;
    }

    Display* display_;
};

bool writePng(const fs::path& path, const std::vector<std::uint32_t>& pixels, int width, int height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(x)];
                row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(p >> 16);
                row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
                row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return written;
}

class MainWindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(screen_.open());
        folder_ = fs::path(runtime_.root()) / "work";
        fs::create_directories(folder_ / "home");
        fs::current_path(folder_);
        session_ = "mainwindow" + std::to_string(::getpid());
        // Other simulators may share the display: this one's title is its own.
        title_ = "Main window test " + std::to_string(::getpid());
        server_ = runtime_.base() + "/server/" + session_;
        client_.emplace(runtime_.base(), "watcher");
    }
    void TearDown() override {
        if (child_) {
            client_->send(server_, "Exit(9)");
            child_->wait();
            child_.reset();
        }
    }

    // A settings file naming the title, and the position when given.
    fs::path settings(std::optional<std::pair<int, int>> position) {
        fs::path file = folder_ / "run.conf";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?>\n<tarnel-settings>\n  <MainWindowSettings>\n    <title>" << title_
            << "</title>\n";
        if (position)
            out << "    <x>" << position->first << "</x>\n    <y>" << position->second << "</y>\n";
        out << "  </MainWindowSettings>\n</tarnel-settings>\n";
        return file;
    }
    void start(std::optional<std::pair<int, int>> position) {
        fs::path config = settings(position);
        ChildProcess::Options options;
        options.environment = ChildProcess::currentEnvironmentWith({"HOME=" + (folder_ / "home").string()});
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            "/config=" + config.string(), std::string("/app=") + TEST_APP_WAIT},
                                           options));
        ASSERT_TRUE(waitFor([this] { return fs::exists(server_); })) << "the simulator made no command slot";
        ASSERT_TRUE(client_->listen(server_));
    }
    // Whether the program has ended, without collecting its status.
    bool ended() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(child_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }
    std::string savedSettings() const {
        std::ifstream in(folder_ / "home/net/kov/tarnel/tarnel-saved.conf");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int exit() {
        EXPECT_TRUE(client_->send(server_, "Exit"));
        int code = child_->wait();
        child_.reset();
        return code;
    }
    // The window once it is mapped (or unmapped, as asked) and has kept
    // its place for two looks in a row.
    std::optional<WindowState> window(bool mapped) {
        std::optional<WindowState> state;
        std::optional<WindowState> last;
        waitFor([&] {
            last = state;
            state = screen_.find(title_);
            return state && state->mapped == mapped && last && last->mapped == mapped && last->x == state->x &&
                   last->y == state->y && last->width == state->width && last->height == state->height;
        });
        return state;
    }
    void expectOnScreen(const WindowState& w) {
        EXPECT_GE(w.x, 0);
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.x + w.width, screen_.width());
        EXPECT_LE(w.y + w.height, screen_.height());
    }
    fs::path artifacts() const {
        const char* given = std::getenv("TARNEL_TEST_ARTIFACTS");
        return given != nullptr && *given != '\0' ? fs::path(given) : folder_;
    }
    // Whether most of the window's rectangle differs from the screen's
    // background, sampled in the top-right corner away from the window.
    bool showsTheWindow(const std::vector<std::uint32_t>& pixels, const WindowState& w) {
        const int width = screen_.width();
        auto at = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        };
        std::set<std::uint32_t> background;
        for (int y = 0; y < 16; ++y)
            for (int x = width - 16; x < width; ++x)
                background.insert(at(x, y));
        long differing = 0;
        long total = 0;
        for (int y = w.y; y < w.y + w.height; ++y)
            for (int x = w.x; x < w.x + w.width; ++x, ++total)
                differing += background.count(at(x, y)) == 0 ? 1 : 0;
        return total > 0 && differing * 2 > total;
    }

    platform::test::ScopedRuntimeDir runtime_;
    XScreen screen_;
    fs::path folder_;
    std::string session_;
    std::string title_;
    std::string server_;
    std::optional<test::RawClient> client_;
    std::optional<ChildProcess> child_;
};

TEST_F(MainWindowEndToEnd, StaysOnTheScreenAndComesBackWhereItWasLeft) {
    // Asked to start partly off the bottom-right corner.
    ASSERT_NO_FATAL_FAILURE(start(std::make_pair(screen_.width() - 60, screen_.height() - 40)));
    std::optional<WindowState> first = window(true);
    ASSERT_TRUE(first && first->mapped) << "no mapped window titled " << title_;
    expectOnScreen(*first);
    EXPECT_EQ(screen_.iconWidth(first->id), 32) << "the icon from the data archive";
    EXPECT_GT(first->x + first->width, screen_.width() - 60) << "moved no further than needed";
    EXPECT_GT(first->y + first->height, screen_.height() - 40);

    std::vector<std::uint32_t> pixels;
    bool shown = waitFor([&] {
        pixels = screen_.capture();
        return !pixels.empty() && showsTheWindow(pixels, *first);
    });
    EXPECT_TRUE(writePng(artifacts() / "main-window.png", pixels, screen_.width(), screen_.height()));
    EXPECT_TRUE(shown) << "the screenshot shows only background where the window is";

    EXPECT_EQ(exit(), 0);
    EXPECT_TRUE(fs::exists(folder_ / "home/net/kov/tarnel/tarnel-saved.conf")) << "the position was not saved";

    // The next run of the same user, without a position.
    ASSERT_NO_FATAL_FAILURE(start(std::nullopt));
    std::optional<WindowState> second = window(true);
    ASSERT_TRUE(second && second->mapped);
    // A window manager may place the decorations a little differently.
    EXPECT_NEAR(second->x, first->x, 40);
    EXPECT_NEAR(second->y, first->y, 40);
    EXPECT_EQ(exit(), 0);
}

TEST_F(MainWindowEndToEnd, TheCloseBoxEndsTheSessionWithZeroAndStoresThePosition) {
    ASSERT_NO_FATAL_FAILURE(start(std::make_pair(screen_.width() - 30, 20)));
    std::optional<WindowState> shown = window(true);
    ASSERT_TRUE(shown) << "no window titled " << title_;
    screen_.close(shown->id);
    ASSERT_TRUE(waitFor([this] { return ended(); })) << "the close box did not end the session";
    EXPECT_EQ(child_->wait(), 0);
    child_.reset();
    std::smatch x;
    std::string saved = savedSettings();
    ASSERT_TRUE(std::regex_search(saved, x, std::regex("<MainWindowSettings::x>(-?[0-9]+)<"))) << saved;
    // The frame was moved back onto the screen, and that place was kept.
    EXPECT_NEAR(std::stoi(x[1]), shown->x, 40);
}

TEST_F(MainWindowEndToEnd, RemoteShowWindowHidesAndShowsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start(std::make_pair(100, 100)));
    ASSERT_TRUE(window(true)) << "no window titled " << title_;
    ASSERT_TRUE(client_->send(server_, "ShowWindow(false)"));
    std::optional<WindowState> hidden = window(false);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->mapped);
    ASSERT_TRUE(client_->send(server_, "ShowWindow"));
    std::optional<WindowState> shown = window(true);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->mapped);
    expectOnScreen(*shown);
    EXPECT_EQ(exit(), 0);
}

} // namespace
} // namespace tarnel
