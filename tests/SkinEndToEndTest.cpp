// The skin of the running tarnel program, each test on an X server of its
// own (Xvfb), read back through X and driven through XTest: the device
// picture with the LCD inside, the LCD-only view's zoom, the zoom menu,
// clicks on pictured keys, the mouse's wheel and buttons, hovering, the
// host keyboard, and the LED, backlight and trackwheel indicators that the
// recording library's commands (typed through remote control) switch. The
// expected pictures are the build's own skin pictures and the test card's
// picture computed from its tables.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"

#include "FrameSteps.h"
#include "MonoTestCardPicture.h"
#include "TestCardPicture.h"
#include "util/ParvixDecoder.h"

#include <gtest/gtest.h>

// After the test library: the X headers define macros (None, Bool) that
// clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "PictureFile.h"
#include "PrivateDisplay.h"
#include "WaitFor.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarnel::test {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using Words = std::array<std::uint32_t, 6>;

constexpr std::uint32_t kKeypad = 2;
constexpr std::uint32_t kKeyDown = 0x201;
constexpr std::uint32_t kKeyUp = 0x203;



// One entry of a profile's skin settings.
struct Entry {
    std::string type;
    std::string key;
    int x, y, width, height;

    Rect area() const { return {x, y, width, height}; }
};

// Picture `index` of a profile's skin: 0 at rest, 1 pressed, 2 backlit.
Picture skinLook(const std::string& profile, int index) {
    static const char* const names[] = {"0-normal.png", "1-pressed.png", "2-backlit.png"};
    return readPng(fs::path(TARNEL_SKIN_PICTURES) / profile / names[index]);
}

std::vector<Entry> skinEntries(const std::string& profile) {
    std::ifstream in(fs::path(TARNEL_SKIN_SETTINGS) / ("_" + profile + "-skin.conf"));
    const std::regex entry(R"(<type>(\w+)</type><x>(\d+)</x><y>(\d+)</y><width>(\d+)</width><height>(\d+)</height>(?:<key>(\w+)</key>)?)");
    std::vector<Entry> entries;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) {
            entries.push_back({m[1], m[6], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
        }
    }
    return entries;
}

Entry find(const std::vector<Entry>& entries, const std::string& type, const std::string& key = "") {
    for (const Entry& e : entries) {
        if (e.type == type && e.key == key) {
            return e;
        }
    }
    ADD_FAILURE() << "no entry " << type << " " << key;
    return {};
}

// The keypad's messages after the first `before`.
std::vector<Words> after(const std::vector<Words>& all, std::size_t before) {
    return std::vector<Words>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
}

class SkinEndToEnd : public ::testing::Test {
protected:
    // The simulator runs in the test's own folder, where it writes its
    // session log.
    void SetUp() override {
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_ / "home");
        record_ = (folder_ / "messages.txt").string();
        startFolder_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        if (child_) {
            ::kill(child_->pid(), SIGTERM);
            child_->wait();
        }
        fs::current_path(startFolder_);
    }

    // Starts the simulator on `display` with `profile`, the handheld
    // library `app`, the skin settings `skin` (elements inside
    // <BitmapPlastics>), further settings `more` and the library's
    // environment variables `variables`.
    void start(PrivateDisplay& display, const std::string& profile, const std::string& app,
               const std::string& skin = "", const std::string& more = "",
               const std::vector<std::string>& variables = {}) {
        ASSERT_NE(display.get(), nullptr) << "no private X server";
        const fs::path settings = folder_ / "run.conf";
        std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<tarnel-configuration>\n"
                                << "  <MainWindowSettings><x>0</x><y>0</y></MainWindowSettings>\n"
                                << "  <BitmapPlastics>" << skin << "</BitmapPlastics>\n"
                                << more << "\n"
                                << "</tarnel-configuration>\n";
        std::vector<std::string> environment = ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "DISPLAY=" + display.name(),
             "TARNEL_TEST_RECORD=" + record_});
        environment.insert(environment.end(), variables.begin(), variables.end());
        ChildProcess::Options options;
        options.environment = environment;
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session(),
                                            "/handheld=" + profile, "/config=" + settings.string(),
                                            "/app=" + app},
                                           options));
    }

    // Where `picture`'s top-left corner is on the screen: the first place
    // near the top-left corner where every sampled pixel of `picture`
    // outside the `skip` rectangles matches.
    static std::optional<std::pair<int, int>> locate(const Picture& screen, const Picture& picture,
                                                     const Rect& skip = Rect(), int scale = 1) {
        return locate(screen, picture, std::vector<Rect>{skip}, scale);
    }
    static bool skipped(const std::vector<Rect>& skip, int x, int y) {
        return std::any_of(skip.begin(), skip.end(), [&](const Rect& r) { return r.contains(x, y); });
    }
    // At `scale` every picture pixel is a block of scale x scale screen
    // pixels; only the part of the picture that fits on the screen counts.
    static std::optional<std::pair<int, int>> locate(const Picture& screen, const Picture& picture,
                                                     const std::vector<Rect>& skip, int scale = 1) {
        std::vector<std::pair<int, int>> samples;
        const int visibleHeight = std::min(picture.height, (screen.height - 160) / scale);
        for (int y = 0; y < visibleHeight; y += 7) {
            for (int x = 0; x < picture.width; x += 5) {
                if (!skipped(skip, x, y)) {
                    samples.emplace_back(x, y);
                }
            }
        }
        for (int oy = 0; oy < 160 && oy + visibleHeight * scale <= screen.height; ++oy) {
            for (int ox = 0; ox < 60 && ox + picture.width * scale <= screen.width; ++ox) {
                bool all = true;
                for (const auto& [x, y] : samples) {
                    if (screen.at(ox + x * scale, oy + y * scale) != picture.at(x, y)) {
                        all = false;
                        break;
                    }
                }
                if (all) {
                    return std::make_pair(ox, oy);
                }
            }
        }
        return std::nullopt;
    }

    // Pixels of `rect` of `expected` that differ from the screen at
    // `origin` + the rectangle's place, `scale` screen pixels a pixel.
    static int differences(const Picture& screen, std::pair<int, int> origin, const Picture& expected,
                           const Rect& rect, const Rect& skip = Rect(), int scale = 1) {
        return differences(screen, origin, expected, rect, std::vector<Rect>{skip}, scale);
    }
    static int differences(const Picture& screen, std::pair<int, int> origin, const Picture& expected,
                           const Rect& rect, const std::vector<Rect>& skip, int scale = 1) {
        int count = 0;
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            for (int x = rect.x; x < rect.x + rect.width; ++x) {
                if (skipped(skip, x, y)) {
                    continue;
                }
                for (int j = 0; j < scale; ++j) {
                    for (int i = 0; i < scale; ++i) {
                        count += screen.at(origin.first + x * scale + i, origin.second + y * scale + j) !=
                                 expected.at(x, y);
                    }
                }
            }
        }
        return count;
    }

    static Picture skinPicture(const std::string& profile, int index) { return skinLook(profile, index); }
    static Picture cardPicture() {
        TestCardPicture card(320, 240);
        card.draw();
        return {320, 240, card.rgb()};
    }

    // The keypad's messages recorded so far (words 0 to 5).
    std::vector<Words> keypadMessages() const {
        std::vector<Words> messages;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::array<std::uint32_t, 7> all{};
            for (auto& word : all) {
                words >> word;
            }
            if (words && all[0] == kKeypad) {
                messages.push_back({all[0], all[1], all[2], all[3], all[4], all[5]});
            }
        }
        return messages;
    }
    std::vector<Words> waitForMessages(std::size_t count) const {
        waitFor([&] { return keypadMessages().size() >= count; });
        return keypadMessages();
    }
    // Starts the recording library on `profile` (zephra-colour unless
    // given) with the skin settings `skin`, further settings `more` and,
    // with `commands`, the library's commands, and finds the skin, `scale`
    // screen pixels a pixel.
    void startRecording(PrivateDisplay& display, const std::string& profile = "zephra-colour",
                        const std::string& skin = "", int scale = 1, bool commands = false,
                        const std::string& more = "") {
        entries_ = skinEntries(profile);
        ASSERT_NO_FATAL_FAILURE(start(display, profile, TEST_APP_RECORD, skin, more,
                                      commands ? std::vector<std::string>{"TARNEL_TEST_COMMANDS=1"}
                                               : std::vector<std::string>{}));
        ASSERT_TRUE(waitFor([&] { return fs::exists(record_); })) << "the recording application did not start";
        ASSERT_NO_FATAL_FAILURE(findTheSkin(display, profile, scale));
    }
    // Waits until `profile`'s picture 0 is on the screen, `scale` screen
    // pixels a pixel, and keeps its place in origin_.
    void findTheSkin(PrivateDisplay& display, const std::string& profile = "zephra-colour", int scale = 1) {
        const Picture normal = skinPicture(profile, 0);
        const Entry lcd = find(entries_, "LCD");
        ASSERT_TRUE(waitFor([&] {
            origin_ = locate(display.capture(), normal, lcd.area(), scale);
            return origin_.has_value();
        })) << "the skin is not on the screen";
    }
    // Gives the window the keyboard focus and clicks at (x, y) of the skin,
    // a place with no key.
    void clickIntoTheWindow(PrivateDisplay& display, int x, int y) {
        display.moveTo(origin_->first + x, origin_->second + y);
        ASSERT_TRUE(display.focusTopLevel());
        display.button(1, true);
        display.button(1, false);
    }
    // Gives the device window the keyboard focus and waits until typed
    // keys arrive (a Space at a time, until one is recorded). A Space typed
    // before may still be on its way then: a last key, X, is typed and
    // waited for, and every key typed before it has come in ahead of it.
    void focusTheDevice(PrivateDisplay& display) {
        display.moveTo(origin_->first + 5, origin_->second + 500);
        ASSERT_TRUE(display.focusTopLevel());
        display.button(1, true);
        display.button(1, false);
        const bool typed = waitFor([&] {
            const std::size_t before = keypadMessages().size();
            display.tap(XK_space);
            return waitFor([&] { return keypadMessages().size() >= before + 2; }, std::chrono::seconds(1));
        });
        ASSERT_TRUE(typed) << "typed keys do not reach the device";
        const std::size_t before = keypadMessages().size();
        display.tap(XK_x);
        ASSERT_TRUE(waitFor([&] {
            const std::vector<Words> messages = after(keypadMessages(), before);
            return std::any_of(messages.begin(), messages.end(),
                               [](const Words& m) { return m[1] == kKeyUp && m[2] == 'x'; });
        })) << "the last typed key did not reach the device";
    }
    // Starts the recording library with the keyboard on the device and
    // returns how many keypad messages came before the test's own.
    std::size_t startTyping(PrivateDisplay& display) {
        startRecording(display);
        if (!HasFatalFailure()) {
            focusTheDevice(display);
        }
        return keypadMessages().size();
    }
    std::pair<int, int> centre(const Entry& e) const {
        return {origin_->first + e.x + e.width / 2, origin_->second + e.y + e.height / 2};
    }

    static std::string session() { return "skin" + std::to_string(::getpid()); }
    // The simulator writes its session log where it starts: here.
    static fs::path sessionLog() { return fs::current_path() / (session() + ".log"); }

    // Sends `command` to the simulator's remote control.
    void remote(const std::string& command) {
        const std::string server = dir_.base() + "/server/" + session();
        if (!client_) {
            ASSERT_TRUE(waitFor([&] { return fs::exists(server); })) << "the simulator made no command slot";
            client_.emplace(dir_.base(), "skinremote");
            ASSERT_TRUE(client_->listen(server));
        }
        ASSERT_TRUE(client_->send(server, command)) << command;
    }
    // Types `commands` into the recording library through remote control,
    // one character at a time, and waits until it has run each.
    void runCommands(const std::string& commands) {
        for (const char c : commands) {
            const std::string done = std::string("done ") + c;
            const int before = recordedCount(done);
            ASSERT_NO_FATAL_FAILURE(remote(std::string("CharEvent(") + c + ")"));
            ASSERT_TRUE(waitFor([&] { return recordedCount(done) > before; })) << "command " << c;
        }
    }
    // How often the recording library has written `line`.
    int recordedCount(const std::string& line) const {
        std::ifstream in(record_);
        int count = 0;
        for (std::string l; std::getline(in, l);) {
            count += l == line;
        }
        return count;
    }

    // How often the session log says the skin was drawn at a new zoom
    // (its buttons are made anew each time).
    int plasticsZoomChanges() const {
        std::ifstream in(sessionLog(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ostringstream text;
        try {
            ParvixDecoder().dump(ParvixDecoder::readFile(bytes), text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the session log cannot be read: " << e.what();
        }
        std::istringstream lines(text.str());
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line.find("Setting plastics zoom to") != std::string::npos;
        }
        return count;
    }
    // Alt with `access` opens that menu of the menu bar: true once a new
    // top-level window (the menu) shows.
    // Starts the frames library on the colour handheld, its LCD alone at
    // `zoom`.
    void startFrames(PrivateDisplay& display, int zoom) {
        start(display, "zephra-colour", TEST_APP_FRAMES,
              "<show-plastics>false</show-plastics><lcd-zoom-without-plastics>" + std::to_string(zoom) +
                  "</lcd-zoom-without-plastics>");
    }
    static bool openMenu(PrivateDisplay& display, KeySym access) {
        const int windows = display.viewableTopLevels();
        display.key(XK_Alt_L, true);
        display.tap(access);
        display.key(XK_Alt_L, false);
        return waitFor([&] { return display.viewableTopLevels() > windows; });
    }
    // Chooses value `index` of View > Zoom from the keyboard, as a user
    // would: Alt+V opens View, Z its Zoom submenu, Down moves to the value
    // and Return chooses it. The device window has the focus.
    void chooseZoom(PrivateDisplay& display, int index) {
        const int windows = display.viewableTopLevels();
        ASSERT_TRUE(openMenu(display, XK_v)) << "View did not open";
        display.tap(XK_z);
        ASSERT_TRUE(waitFor([&] { return display.viewableTopLevels() > windows + 1; })) << "Zoom did not open";
        for (int i = 0; i < index; ++i) {
            display.tap(XK_Down);
        }
        display.tap(XK_Return);
        ASSERT_TRUE(waitFor([&] { return display.viewableTopLevels() == windows; })) << "the menu stays open";
    }

    platform::test::ScopedRuntimeDir dir_;
    fs::path folder_;
    std::string record_;
    std::optional<ChildProcess> child_;
    std::vector<Entry> entries_ = skinEntries("zephra-colour");
    std::optional<std::pair<int, int>> origin_;
    std::optional<RawClient> client_;
    fs::path startFolder_;
};

// The classic handheld's backlit picture drew the trackwheel's last ridge
// one pixel below its button rectangle. The pressed and backlit looks may
// differ from the resting one only inside the skin's items.
TEST(SkinPictures, EachLookChangesOnlyThePixelsInsideTheSkinsItems) {
    for (const char* profile : {"zephra-classic", "zephra-colour"}) {
        const std::vector<Entry> entries = skinEntries(profile);
        ASSERT_FALSE(entries.empty()) << profile;
        const Picture normal = skinLook(profile, 0);
        for (int look : {1, 2}) {
            const Picture other = skinLook(profile, look);
            ASSERT_EQ(other.width, normal.width);
            ASSERT_EQ(other.height, normal.height);
            int outside = 0;
            for (int y = 0; y < normal.height; ++y) {
                for (int x = 0; x < normal.width; ++x) {
                    const bool inItem = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
                        return x >= e.x && x < e.x + e.width && y >= e.y && y < e.y + e.height;
                    });
                    if (!inItem && other.at(x, y) != normal.at(x, y) && outside++ == 0) {
                        ADD_FAILURE() << profile << " look " << look << " differs outside the items at " << x << ","
                                      << y;
                    }
                }
            }
            EXPECT_EQ(outside, 0) << profile << " look " << look;
        }
    }
}

TEST_F(SkinEndToEnd, TheColourDeviceShowsItsPictureWithTheCardInTheLcd) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-colour", TEST_APP_CARD));
    const Picture normal = skinPicture("zephra-colour", 0);
    ASSERT_EQ(normal.width, 440);
    const Entry lcd = find(entries_, "LCD");
    const Rect lcdArea = lcd.area();
    const Picture card = cardPicture();
    Picture screen;
    std::optional<std::pair<int, int>> origin;
    const bool shown = waitFor([&] {
        screen = display.capture();
        origin = locate(screen, normal, lcdArea);
        return origin && differences(screen, {origin->first + lcd.x, origin->second + lcd.y}, card,
                                     Rect{0, 0, 320, 240}) == 0;
    });
    ASSERT_TRUE(origin.has_value()) << "the skin is not on the screen";
    EXPECT_TRUE(shown) << "the LCD does not show the card";
    EXPECT_EQ(differences(screen, *origin, normal, Rect{0, 0, normal.width, normal.height}, lcdArea), 0)
        << "the plastics differ from picture 0";
}

TEST_F(SkinEndToEnd, ATransparentLcdIsAndedOverThePlastics) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-colour", TEST_APP_CARD, "",
                                  "<FilteredLcd><transparent-background>true</transparent-background></FilteredLcd>"));
    const Picture normal = skinPicture("zephra-colour", 0);
    const Entry lcd = find(entries_, "LCD");
    const Rect lcdArea = lcd.area();
    // Each byte of the card ANDed with the plastics beneath: white pixels
    // show the plastics.
    Picture expected = cardPicture();
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                expected.rgb[(std::size_t(y) * expected.width + x) * 3 + c] &=
                    normal.rgb[(std::size_t(lcd.y + y) * normal.width + lcd.x + x) * 3 + c];
            }
        }
    }
    std::optional<std::pair<int, int>> origin;
    EXPECT_TRUE(waitFor([&] {
        const Picture screen = display.capture();
        origin = locate(screen, normal, lcdArea);
        return origin && differences(screen, {origin->first + lcd.x, origin->second + lcd.y}, expected,
                                     Rect{0, 0, 320, 240}) == 0;
    })) << "the LCD is not the card ANDed over the plastics";
}

TEST_F(SkinEndToEnd, TheClassicDeviceShowsTheMonochromeCardOverItsPlastics) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-classic", TEST_APP_MONO_CARD, "",
                                  "<FilteredLcd><transparent-background>true</transparent-background></FilteredLcd>"));
    const Picture normal = skinPicture("zephra-classic", 0);
    const Entry lcd = find(skinEntries("zephra-classic"), "LCD");
    const int side = MonoTestCardPicture::kSide;
    ASSERT_EQ(lcd.width, side);
    ASSERT_EQ(lcd.height, side);
    const Rect lcdArea = lcd.area();
    // Black stays black; white shows the plastics beneath.
    MonoTestCardPicture card;
    card.draw();
    Picture expected{side, side, card.rgb()};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            for (int c = 0; c < 3; ++c) {
                expected.rgb[(std::size_t(y) * side + x) * 3 + c] &=
                    normal.rgb[(std::size_t(lcd.y + y) * normal.width + lcd.x + x) * 3 + c];
            }
        }
    }
    Picture screen;
    std::optional<std::pair<int, int>> origin;
    const bool shown = waitFor([&] {
        screen = display.capture();
        origin = locate(screen, normal, lcdArea);
        return origin && differences(screen, {origin->first + lcd.x, origin->second + lcd.y}, expected,
                                     Rect{0, 0, side, side}) == 0;
    });
    ASSERT_TRUE(origin.has_value()) << "the classic skin is not on the screen";
    EXPECT_TRUE(shown) << "the LCD is not the monochrome card ANDed over the plastics";
    EXPECT_EQ(differences(screen, *origin, normal, Rect{0, 0, normal.width, normal.height}, lcdArea), 0)
        << "the plastics differ from picture 0";
}

TEST_F(SkinEndToEnd, TheLcdOnlyViewAtZoomTwoShowsEveryPixelAsATwoByTwoBlock) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-colour", TEST_APP_CARD,
                                  "<show-plastics>false</show-plastics>"
                                  "<lcd-zoom-without-plastics>2</lcd-zoom-without-plastics>"));
    const Picture card = cardPicture();
    // The card's top band, enlarged, somewhere below the menu bar.
    std::optional<int> top;
    ASSERT_TRUE(waitFor([&] {
        const Picture screen = display.capture();
        for (int y = 0; y < 120; ++y) {
            if (differences(screen, {0, y}, card, Rect{0, 0, 320, 240}, Rect(), 2) == 0) {
                top = y;
                return true;
            }
        }
        return false;
    })) << "no 2 x 2 copy of the card at the window's left edge";
}

// The screen's RGB bytes for an RGB565 pixel: each field's top bits
// repeated below it.
std::array<std::uint8_t, 3> screenColour(std::uint16_t p) {
    const unsigned red = p >> 11, green = p >> 5 & 0x3F, blue = p & 0x1F;
    return {std::uint8_t(red << 3 | red >> 2), std::uint8_t(green << 2 | green >> 4),
            std::uint8_t(blue << 3 | blue >> 2)};
}

// What the LCD should show (one RGB pixel a device pixel) once the frame
// of typed character `c` is drawn over `expected`; returns its colour.
std::array<std::uint8_t, 3> addFrameStep(Picture& expected, char c) {
    const Rect drawn = frameStepFillsTheScreen(c) ? Rect{0, 0, FRAME_STEPS_WIDTH, FRAME_STEPS_HEIGHT}
                                                  : Rect{FRAME_STEPS_SPOT_X, FRAME_STEPS_SPOT_Y,
                                                         FRAME_STEPS_SPOT_WIDTH, FRAME_STEPS_SPOT_HEIGHT};
    const std::array<std::uint8_t, 3> colour = screenColour(frameStepColour(c));
    for (int y = drawn.y; y < drawn.y + drawn.height; ++y) {
        for (int x = drawn.x; x < drawn.x + drawn.width; ++x) {
            std::copy(colour.begin(), colour.end(), &expected.rgb[(std::size_t(y) * FRAME_STEPS_WIDTH + x) * 3]);
        }
    }
    return colour;
}

// Frames that follow one another at zoom 2, whole screens and a small
// rectangle alone, each asked for once the one before is on the screen:
// every one must reach the window. A frame kept back (drawn where the
// window does not show, or not sent to the X server) leaves the one before
// on the screen.
TEST_F(SkinEndToEnd, EachOfSuccessiveFramesAtZoomTwoReachesTheWindow) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startFrames(display, 2));
    constexpr int kWidth = FRAME_STEPS_WIDTH, kHeight = FRAME_STEPS_HEIGHT;
    // What the LCD should show, one RGB pixel a device pixel.
    Picture expected{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3)};
    std::optional<int> top;
    for (const char c : std::string("AbBcCdDeEfF")) {
        const std::array<std::uint8_t, 3> colour = addFrameStep(expected, c);
        ASSERT_NO_FATAL_FAILURE(remote(std::string("CharEvent(") + c + ")"));
        const bool shown = waitFor([&] {
            const Picture screen = display.capture();
            if (!top) {
                // The first frame fills the LCD, at the window's left edge
                // below the menu bar.
                for (int y = 0; y + 2 * kHeight <= screen.height && y < 160; ++y) {
                    if (screen.at(0, y) == colour && screen.at(2 * kWidth - 1, y + 2 * kHeight - 1) == colour &&
                        differences(screen, {0, y}, expected, Rect{0, 0, kWidth, kHeight}, Rect(), 2) == 0) {
                        top = y;
                        return true;
                    }
                }
                return false;
            }
            return differences(screen, {0, *top}, expected, Rect{0, 0, kWidth, kHeight}, Rect(), 2) == 0;
        });
        ASSERT_TRUE(shown) << "the frame of " << c << " is not on the screen as 2 x 2 blocks";
    }
}

TEST_F(SkinEndToEnd, FramesAfterAZoomChangeReachTheWindowAtItsNewSize) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startFrames(display, 1));
    constexpr int kWidth = FRAME_STEPS_WIDTH, kHeight = FRAME_STEPS_HEIGHT;
    Picture expected{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3)};
    // Draws the frame of `c` and waits until the LCD, `zoom` screen pixels
    // a device pixel at the window's left edge below the menu bar, shows it.
    const auto drawAndFind = [&](char c, int zoom) {
        addFrameStep(expected, c);
        remote(std::string("CharEvent(") + c + ")");
        return waitFor([&] {
            const Picture screen = display.capture();
            for (int y = 0; y + zoom * kHeight <= screen.height && y < 160; ++y) {
                // Two corners first: the whole comparison at each of the
                // rows searched made a look at the screen slow enough under
                // the sanitizers to bring the test near its time limit.
                if (screen.at(0, y) == expected.at(0, 0) &&
                    screen.at(zoom * kWidth - 1, y + zoom * kHeight - 1) == expected.at(kWidth - 1, kHeight - 1) &&
                    differences(screen, {0, y}, expected, Rect{0, 0, kWidth, kHeight}, Rect(), zoom) == 0) {
                    return true;
                }
            }
            return false;
        });
    };
    ASSERT_TRUE(drawAndFind('A', 1)) << "the first frame is not on the screen at its own size";
    ASSERT_TRUE(display.focusTopLevel());
    // "2x": the LCD grows to twice its size; the frames that follow fill
    // all of it.
    ASSERT_NO_FATAL_FAILURE(chooseZoom(display, 2));
    for (const char c : std::string("BcC")) {
        EXPECT_TRUE(drawAndFind(c, 2)) << "the frame of " << c << " after the zoom change is not on the screen";
    }
}

TEST_F(SkinEndToEnd, AClickedKeyIsPressedWhileHeldAndReleasedAfter) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display));
    const Entry q = find(entries_, "KEY", "Q");
    const Rect rect = q.area();
    const auto [x, y] = centre(q);
    display.moveTo(x, y);
    display.button(1, true);
    EXPECT_EQ(waitForMessages(1), (std::vector<Words>{{kKeypad, kKeyDown, 'q', 0, 0, 0x00510000}}));
    const Picture pressed = skinPicture("zephra-colour", 1);
    EXPECT_TRUE(waitFor([&] { return differences(display.capture(), *origin_, pressed, rect) == 0; }))
        << "the held key does not show its pressed picture";
    display.button(1, false);
    EXPECT_EQ(waitForMessages(2).size(), 2u);
    EXPECT_EQ(keypadMessages().back(), (Words{kKeypad, kKeyUp, 'q', 0, 0, 0x00510000}));
    const Picture normal = skinPicture("zephra-colour", 0);
    EXPECT_TRUE(waitFor([&] { return differences(display.capture(), *origin_, normal, rect) == 0; }))
        << "the released key does not show picture 0";
}

TEST_F(SkinEndToEnd, AReleaseAwayFromTheKeySendsNothing) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display));
    const auto [qx, qy] = centre(find(entries_, "KEY", "Q"));
    const auto [wx, wy] = centre(find(entries_, "KEY", "W"));
    display.moveTo(qx, qy);
    display.button(1, true);
    display.moveTo(origin_->first + 5, origin_->second + 500);
    display.button(1, false);
    display.moveTo(wx, wy);
    display.button(1, true);
    display.button(1, false);
    const std::vector<Words> expected{{kKeypad, kKeyDown, 'q', 0, 0, 0x00510000},
                                      {kKeypad, kKeyDown, 'w', 0, 0, 0x00570000},
                                      {kKeypad, kKeyUp, 'w', 0, 0, 0x00570000}};
    EXPECT_EQ(waitForMessages(3), expected);
}

TEST_F(SkinEndToEnd, TheWheelRollsAndTheMiddleAndRightButtonsPressKeys) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display));
    const Entry lcd = find(entries_, "LCD");
    display.moveTo(origin_->first + lcd.x + 10, origin_->second + lcd.y + 10);
    // Away from and towards the user, middle, right; each waits for the
    // one before, since the keypad merges rolls that wait in its queue.
    std::size_t count = 1;
    for (unsigned button : {4u, 5u, 2u, 3u}) {
        display.button(button, true);
        display.button(button, false);
        waitForMessages(count);
        count += button <= 3 ? 2 : 1;
    }
    const std::vector<Words> expected{{kKeypad, 0x206, 1, 0, 0, 0},
                                      {kKeypad, 0x207, 1, 0, 0, 0},
                                      {kKeypad, 0x204, 0, 0, 0, 0x01040000},
                                      {kKeypad, 0x205, 0, 0, 0, 0x01040000},
                                      {kKeypad, kKeyDown, 27, 0, 0, 0x001B0000},
                                      {kKeypad, kKeyUp, 27, 0, 0, 0x001B0000}};
    EXPECT_EQ(waitForMessages(expected.size()), expected);
}

TEST_F(SkinEndToEnd, AHeldLetterKeySendsOnePressAndOneRelease) {
    PrivateDisplay display("1280x1024x24");
    const std::size_t before = startTyping(display);
    ASSERT_FALSE(HasFatalFailure());
    // Held: a press, a repeated press, then the release.
    display.key(XK_a, true);
    display.tap(XK_a);
    display.tap(XK_b);
    const std::vector<Words> expected{{kKeypad, kKeyDown, 'a', 0, 0, 0x00410000},
                                      {kKeypad, kKeyUp, 'a', 0, 0, 0x00410000},
                                      {kKeypad, kKeyDown, 'b', 0, 0, 0x00420000},
                                      {kKeypad, kKeyUp, 'b', 0, 0, 0x00420000}};
    EXPECT_EQ(after(waitForMessages(before + 4), before), expected);
}

TEST_F(SkinEndToEnd, TheShiftKeysAreTheDevicesLeftAndRightShift) {
    PrivateDisplay display("1280x1024x24");
    const std::size_t before = startTyping(display);
    ASSERT_FALSE(HasFatalFailure());
    display.tap(XK_Shift_L);
    display.tap(XK_Shift_R);
    display.tap(XK_c);
    // The key status messages name the device keys. Each Shift may bring
    // more than one message, so two of them need not span both keys: the
    // C typed last comes in behind every message of the two Shifts.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<Words> messages = after(keypadMessages(), before);
        return std::any_of(messages.begin(), messages.end(),
                           [](const Words& m) { return m[1] == kKeyUp && m[2] == 'c'; });
    })) << "the C typed after the Shifts did not reach the device";
    std::vector<std::uint32_t> shifts;
    for (const Words& m : after(keypadMessages(), before)) {
        if (m[2] == 258 || m[2] == 257) {
            shifts.push_back(m[2]);
        }
    }
    ASSERT_GE(shifts.size(), 2u);
    EXPECT_EQ(shifts.front(), 258u) << "left Shift";
    EXPECT_EQ(shifts.back(), 257u) << "right Shift";
}

TEST_F(SkinEndToEnd, UpAndDownRollTheTrackwheel) {
    PrivateDisplay display("1280x1024x24");
    const std::size_t before = startTyping(display);
    ASSERT_FALSE(HasFatalFailure());
    display.tap(XK_Up);
    waitForMessages(before + 1);
    display.tap(XK_Down);
    EXPECT_EQ(after(waitForMessages(before + 2), before),
              (std::vector<Words>{{kKeypad, 0x206, 1, 0, 0, 0}, {kKeypad, 0x207, 1, 0, 0, 0}}));
}

TEST_F(SkinEndToEnd, TheMenuKeyFiresNothingAndAltFOpensTheMenu) {
    PrivateDisplay display("1280x1024x24");
    const std::size_t before = startTyping(display);
    ASSERT_FALSE(HasFatalFailure());
    display.tap(XK_Menu);
    display.tap(XK_d);
    EXPECT_EQ(after(waitForMessages(before + 2), before),
              (std::vector<Words>{{kKeypad, kKeyDown, 'd', 0, 0, 0x00440000},
                                  {kKeypad, kKeyUp, 'd', 0, 0, 0x00440000}}));
    EXPECT_TRUE(openMenu(display, XK_f)) << "no menu opened";
    display.tap(XK_Escape);
}

TEST_F(SkinEndToEnd, LosingTheFocusReleasesTheHeldKeys) {
    PrivateDisplay display("1280x1024x24");
    const std::size_t before = startTyping(display);
    ASSERT_FALSE(HasFatalFailure());
    display.key(XK_e, true);
    waitForMessages(before + 1);
    display.moveTo(1000, 900);
    display.focusRoot();
    display.key(XK_e, false);
    EXPECT_EQ(after(waitForMessages(before + 2), before),
              (std::vector<Words>{{kKeypad, kKeyDown, 'e', 0, 0, 0x00450000},
                                  {kKeypad, kKeyUp, 'e', 0, 0, 0x00450000}}));
}

// Every pixel of `rect` of the screen at `origin` + the rectangle's place
// has `colour`.
bool allOf(const Picture& screen, std::pair<int, int> origin, const Rect& rect, std::array<std::uint8_t, 3> colour) {
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            if (screen.at(origin.first + x, origin.second + y) != colour) {
                return false;
            }
        }
    }
    return true;
}

// The inside of a lit tri-colour LED's outline at `scale`.
Rect ledInside(const Entry& led, int scale) {
    return {led.x * scale + 1, led.y * scale + 1, led.width * scale - 2, led.height * scale - 2};
}

TEST_F(SkinEndToEnd, TheBacklightAndTheLedTheApplicationSwitchesOnShowOnTheSkin) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display, "zephra-colour", "", 1, true));
    const Entry lcd = find(entries_, "LCD");
    const Entry led = find(entries_, "LED");
    // The LED of (32, 64, 128) and the backlights.
    ASSERT_NO_FATAL_FAILURE(runCommands("CB"));
    // Picture 2 around the LCD, the LED (drawn in its own outline) and the
    // trackwheel (which shows its own frames).
    const Picture backlit = skinPicture("zephra-colour", 2);
    const std::vector<Rect> skip{lcd.area(), led.area(), find(entries_, "KEY", "THUMBWHEEL").area()};
    Picture screen;
    std::optional<std::pair<int, int>> origin;
    EXPECT_TRUE(waitFor([&] {
        screen = display.capture();
        origin = locate(screen, backlit, skip);
        return origin && allOf(screen, *origin, ledInside(led, 1), {128, 255, 255});
    })) << "the backlit skin with the lit LED is not on the screen";
    ASSERT_TRUE(origin.has_value()) << "the backlit skin is not on the screen";
    EXPECT_EQ(differences(screen, *origin, backlit, Rect{0, 0, backlit.width, backlit.height}, skip), 0);

    // Both off again: picture 0 with the LED's own picture.
    ASSERT_NO_FATAL_FAILURE(runCommands("cb"));
    const Picture normal = skinPicture("zephra-colour", 0);
    EXPECT_TRUE(waitFor([&] {
        return differences(display.capture(), *origin, normal, Rect{0, 0, normal.width, normal.height},
                           lcd.area()) == 0;
    })) << "the skin does not show picture 0 once the LED and the backlights are off";
}

TEST_F(SkinEndToEnd, TheClassicDevicesLedShowsItsLitPicture) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display, "zephra-classic", "", 1, true));
    const Rect led = find(entries_, "LED").area();
    const Picture lit = skinPicture("zephra-classic", 2);
    const Picture unlit = skinPicture("zephra-classic", 0);
    ASSERT_EQ(differences(display.capture(), *origin_, unlit, led), 0) << "the LED is lit before the command";
    ASSERT_NO_FATAL_FAILURE(runCommands("L"));
    EXPECT_TRUE(waitFor([&] { return differences(display.capture(), *origin_, lit, led) == 0; }))
        << "the lit LED does not show the crop of picture 2";
    ASSERT_NO_FATAL_FAILURE(runCommands("l"));
    EXPECT_TRUE(waitFor([&] { return differences(display.capture(), *origin_, unlit, led) == 0; }))
        << "the LED put out does not show the crop of picture 0";
}

TEST_F(SkinEndToEnd, EachRollFlipsTheTrackwheelsFrame) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display));
    const Rect wheel = find(entries_, "KEY", "THUMBWHEEL").area();
    const Entry lcd = find(entries_, "LCD");
    display.moveTo(origin_->first + lcd.x + 10, origin_->second + lcd.y + 10);
    // Away from the user, then towards: the other frame (from picture 2),
    // then the first again.
    for (const auto& [button, index] : {std::pair{4u, 2}, std::pair{5u, 0}, std::pair{5u, 2}}) {
        display.button(button, true);
        display.button(button, false);
        const Picture frame = skinPicture("zephra-colour", index);
        EXPECT_TRUE(waitFor([&] { return differences(display.capture(), *origin_, frame, wheel) == 0; }))
            << "after rolling with button " << button << " the trackwheel is not the crop of picture " << index;
    }
}

// The LCD shows what the recording library's 'W' wrote: ink in its top-left
// corner, white in its middle.
bool showsTheWrittenLcd(const Picture& screen, std::pair<int, int> origin, const Entry& lcd, int scale) {
    const int left = origin.first + lcd.x * scale, top = origin.second + lcd.y * scale;
    int ink = 0;
    for (int y = 0; y < 8 * scale; ++y) {
        for (int x = 0; x < 40 * scale; ++x) {
            ink += screen.at(left + x, top + y)[0] < 0x80;
        }
    }
    const auto middle = screen.at(left + lcd.width * scale / 2, top + lcd.height * scale / 2);
    return ink > 0 && middle == std::array<std::uint8_t, 3>{255, 255, 255};
}

TEST_F(SkinEndToEnd, ChoosingOneInTheZoomMenuBringsTheSingleSizeBackAndTheSameZoomRebuildsNothing) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(
        startRecording(display, "zephra-colour", "<lcd-zoom-with-plastics>2</lcd-zoom-with-plastics>", 2, true));
    ASSERT_NO_FATAL_FAILURE(focusTheDevice(display));
    ASSERT_NO_FATAL_FAILURE(runCommands("W"));
    const Entry lcd = find(entries_, "LCD");
    ASSERT_TRUE(waitFor([&] { return showsTheWrittenLcd(display.capture(), *origin_, lcd, 2); }))
        << "the LCD does not show its text at zoom 2";
    const int changes = plasticsZoomChanges();
    ASSERT_GE(changes, 1);

    // "2x", the zoom it has: nothing is made anew.
    ASSERT_NO_FATAL_FAILURE(chooseZoom(display, 2));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(plasticsZoomChanges(), changes) << "choosing the same zoom rebuilt the skin";
    EXPECT_TRUE(showsTheWrittenLcd(display.capture(), *origin_, lcd, 2));

    // "1x": picture 0 at its own size, with the LCD over it.
    ASSERT_NO_FATAL_FAILURE(chooseZoom(display, 1));
    const Picture normal = skinPicture("zephra-colour", 0);
    std::optional<std::pair<int, int>> origin;
    EXPECT_TRUE(waitFor([&] {
        const Picture screen = display.capture();
        origin = locate(screen, normal, lcd.area());
        return origin && showsTheWrittenLcd(screen, *origin, lcd, 1);
    })) << "the single size with the LCD on top is not on the screen";
    EXPECT_EQ(plasticsZoomChanges(), changes + 1);
}

TEST_F(SkinEndToEnd, AZoomChangeKeepsTheLedTheBacklightAndTheTrackwheelsFrame) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display, "zephra-colour", "", 1, true));
    ASSERT_NO_FATAL_FAILURE(focusTheDevice(display));
    const Entry lcd = find(entries_, "LCD");
    const Entry led = find(entries_, "LED");
    const Rect wheel = find(entries_, "KEY", "THUMBWHEEL").area();
    const std::vector<Rect> skip{lcd.area(), led.area(), wheel};
    const Picture normal = skinPicture("zephra-colour", 0);
    const Picture backlit = skinPicture("zephra-colour", 2);
    auto roll = [&](int scale) {
        display.moveTo(origin_->first + lcd.x * scale + 10, origin_->second + lcd.y * scale + 10);
        display.button(4, true);
        display.button(4, false);
    };
    // The skin at `scale` with `plastics` around the indicators, the LED
    // lit and the trackwheel showing `frame`.
    auto shown = [&](const Picture& plastics, const Picture& frame, int scale) {
        return waitFor([&] {
            const Picture screen = display.capture();
            origin_ = locate(screen, plastics, skip, scale);
            return origin_ && allOf(screen, *origin_, ledInside(led, scale), {128, 255, 255}) &&
                   differences(screen, *origin_, frame, wheel, Rect(), scale) == 0;
        });
    };
    // Lit LED, the trackwheel's other frame, no backlight.
    ASSERT_NO_FATAL_FAILURE(runCommands("C"));
    roll(1);
    ASSERT_TRUE(shown(normal, backlit, 1)) << "the lit LED and the rolled trackwheel are not on the screen";
    ASSERT_NO_FATAL_FAILURE(chooseZoom(display, 2));
    EXPECT_TRUE(shown(normal, backlit, 2)) << "zoom 2 lost the LED or the trackwheel's frame";
    // Backlight on, the trackwheel back at its first frame.
    ASSERT_NO_FATAL_FAILURE(runCommands("B"));
    roll(2);
    ASSERT_TRUE(shown(backlit, normal, 2)) << "the backlight and the rolled trackwheel are not on the screen";
    ASSERT_NO_FATAL_FAILURE(chooseZoom(display, 1));
    EXPECT_TRUE(shown(backlit, normal, 1)) << "zoom 1 lost the backlight, the LED or the trackwheel's frame";
}

// The status line's text, as pixels: the strip below the skin picture.
std::vector<std::uint8_t> statusLine(const Picture& screen, std::pair<int, int> origin, int pictureHeight) {
    std::vector<std::uint8_t> strip;
    for (int y = origin.second + pictureHeight + 2; y < origin.second + pictureHeight + 16; ++y) {
        for (int x = 0; x < 300; ++x) {
            const auto p = screen.at(x, y);
            strip.insert(strip.end(), p.begin(), p.end());
        }
    }
    return strip;
}

class HoverEndToEnd : public SkinEndToEnd {
protected:
    std::vector<std::uint8_t> status(PrivateDisplay& display) const {
        return statusLine(display.capture(), *origin_, skinPicture("zephra-colour", 0).height);
    }
    // Moves the pointer to (x, y) of the skin from a few pixels to its
    // right, a step at a time, as a hand moves it: the window library
    // merges or drops a lone jump within one window.
    void glide(PrivateDisplay& display, int x, int y) {
        for (int step = 4; step >= 0; --step) {
            display.moveTo(origin_->first + x + step, origin_->second + y);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Moves the pointer to (x, y) of the skin and waits until the status
    // line is neither of `others`; returns it.
    std::vector<std::uint8_t> hoverUntilNew(PrivateDisplay& display, int x, int y,
                                            const std::vector<std::vector<std::uint8_t>>& others) {
        glide(display, x, y);
        std::vector<std::uint8_t> shown;
        EXPECT_TRUE(waitFor([&] {
            shown = status(display);
            return std::find(others.begin(), others.end(), shown) == others.end();
        })) << "hovering (" << x << "," << y << ") shows nothing new";
        return shown;
    }
    // Moves the pointer to (x, y) of the skin and waits until the status
    // line is `expected`.
    bool hoverShows(PrivateDisplay& display, int x, int y, const std::vector<std::uint8_t>& expected) {
        glide(display, x, y);
        return waitFor([&] { return status(display) == expected; });
    }
    // The status line once it shows no text (one colour throughout), with
    // the pointer on the plain plastics.
    std::vector<std::uint8_t> emptyStatus(PrivateDisplay& display) {
        display.moveTo(origin_->first + kPlainX, origin_->second + kPlainY);
        std::vector<std::uint8_t> shown;
        EXPECT_TRUE(waitFor([&] {
            shown = status(display);
            for (std::size_t i = 3; i < shown.size(); ++i) {
                if (shown[i] != shown[i % 3]) {
                    return false;
                }
            }
            return !shown.empty();
        })) << "the status line never shows no text";
        return shown;
    }
    // A place on the plastics away from every key and from the LCD.
    static constexpr int kPlainX = 5, kPlainY = 500;
};

TEST_F(HoverEndToEnd, AKeyShowsItsNameAndTheLcdItsPosition) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(startRecording(display));
    const Entry q = find(entries_, "KEY", "Q"), w = find(entries_, "KEY", "W"), lcd = find(entries_, "LCD");
    const auto blank = emptyStatus(display);
    // Each key shows a text of its own, the same wherever the pointer is
    // on it, and leaving clears it.
    const auto onQ = hoverUntilNew(display, q.x + 5, q.y + 5, {blank});
    const auto onW = hoverUntilNew(display, w.x + 5, w.y + 5, {blank, onQ});
    EXPECT_TRUE(hoverShows(display, kPlainX, kPlainY, blank)) << "leaving the key leaves its text";
    EXPECT_TRUE(hoverShows(display, q.x + 20, q.y + 10, onQ)) << "Q shows another text elsewhere on the key";
    // Two places of the LCD far apart show two texts. (Which step of a
    // glide the window library reports last is its own affair; the texts
    // themselves are checked where the events are made by hand.)
    const auto near = hoverUntilNew(display, lcd.x + 10, lcd.y + 10, {blank, onQ, onW});
    hoverUntilNew(display, lcd.x + 120, lcd.y + 90, {blank, onQ, onW, near});
}

TEST_F(HoverEndToEnd, InSvvModeTheLcdShowsNoPosition) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(
        startRecording(display, "zephra-colour", "", 1, false, "<global><svv-mode>true</svv-mode></global>"));
    const Entry q = find(entries_, "KEY", "Q"), lcd = find(entries_, "LCD");
    const auto blank = emptyStatus(display);
    // Keys are still named ...
    const auto onQ = hoverUntilNew(display, q.x + 5, q.y + 5, {blank});
    // ... but the LCD leaves the line as leaving the key made it.
    ASSERT_TRUE(hoverShows(display, lcd.x + 10, lcd.y + 10, blank));
    glide(display, lcd.x + 40, lcd.y + 30);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(status(display), blank) << "the LCD shows its position in svv-mode";
}

TEST_F(SkinEndToEnd, HolsteringTheColourDeviceBlanksItsScreen) {
    PrivateDisplay display("1280x1024x24");
    // A grey blank, which nothing else on the screen shows.
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-colour", TEST_APP_RECORD, "",
                                  "<FilteredLcd><blank-colour>128</blank-colour></FilteredLcd>"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(record_); })) << "the recording application did not start";
    ASSERT_NO_FATAL_FAILURE(findTheSkin(display));
    const Rect lcdArea = find(entries_, "LCD").area();
    const std::array<std::uint8_t, 3> grey{128, 128, 128};
    ASSERT_FALSE(allOf(display.capture(), *origin_, lcdArea, grey)) << "the screen is blank before the holster";

    ASSERT_NO_FATAL_FAILURE(remote("HolsterEvent(true)"));
    EXPECT_TRUE(waitFor([&] { return allOf(display.capture(), *origin_, lcdArea, grey); }))
        << "the holstered device's screen is not blank";
}

// The run command's library: a typed character appears on the screen.
TEST_F(SkinEndToEnd, TheEchoLibraryShowsATypedCharacter) {
    PrivateDisplay display("1280x1024x24");
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-colour", TEST_APP_ECHO));
    ASSERT_NO_FATAL_FAILURE(findTheSkin(display));
    const Entry lcd = find(entries_, "LCD");
    // The echo row, below the line the library writes: blank until typed.
    const Rect row{origin_->first + lcd.x + 8, origin_->second + lcd.y + 20, 6, 8};
    auto inked = [&](const Picture& screen) {
        int dark = 0;
        for (int y = row.y; y < row.y + row.height; ++y) {
            for (int x = row.x; x < row.x + row.width; ++x) {
                dark += screen.at(x, y)[0] < 0x80;
            }
        }
        return dark;
    };
    ASSERT_EQ(inked(display.capture()), 0);
    ASSERT_NO_FATAL_FAILURE(clickIntoTheWindow(display, 5, 500));
    EXPECT_TRUE(waitFor([&] {
        display.tap(XK_a);
        return inked(display.capture()) > 0;
    })) << "the typed a is not on the screen";
}

// The echo library set each typed character 6 px after the last, 40 to a
// row: on the classic's 160 px screen the later ones fell off its right
// edge, and the row started again over the old characters without clearing
// them. Every typed character shows inside the screen, and when the row is
// full it is cleared and starts again at the left.
TEST_F(SkinEndToEnd, TheEchoLibraryKeepsTypedCharactersInsideTheClassicScreenAndClearsAFullRow) {
    PrivateDisplay display("1280x1024x24");
    entries_ = skinEntries("zephra-classic");
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-classic", TEST_APP_ECHO));
    ASSERT_NO_FATAL_FAILURE(findTheSkin(display, "zephra-classic"));
    ASSERT_EQ(find(entries_, "LCD").width, 160);
    const Entry lcd = find(entries_, "LCD");
    const int left = origin_->first + lcd.x;
    // The echo row, below the line the library writes first. Ink is black:
    // the see-through screen ANDs it over the plastics, lit or not.
    Rect row{left, origin_->second + lcd.y + 8, lcd.width, 12};
    struct Ink {
        int first = -1, last = -1;  // the leftmost and rightmost inked columns, from the screen's left edge
    };
    auto inkOf = [&](const Picture& screen) {
        Ink ink;
        for (int x = row.x; x < row.x + row.width; ++x) {
            for (int y = row.y; y < row.y + row.height; ++y) {
                const auto p = screen.at(x, y);
                if (p[0] + p[1] + p[2] < 0x30) {
                    ink.first = ink.first < 0 ? x - left : ink.first;
                    ink.last = x - left;
                    break;
                }
            }
        }
        return ink;
    };
    Ink ink;
    ASSERT_TRUE(waitFor([&] {
        ink = inkOf(display.capture());
        return ink.last >= 0;
    })) << "the first line is not on the screen";
    EXPECT_LT(ink.last, lcd.width - 1) << "the first line runs to the screen's edge";
    row.y += 12;
    ASSERT_EQ(inkOf(display.capture()).last, -1) << "the echo row is not blank before typing";
    ASSERT_NO_FATAL_FAILURE(clickIntoTheWindow(display, 5, 300));
    ASSERT_TRUE(waitFor([&] {
        display.tap(XK_a);
        ink = inkOf(display.capture());
        return ink.last >= 0;
    })) << "the typed a is not on the screen";
    const int start = ink.first;
    int advance = lcd.width;  // the narrowest step between two characters
    int widest = ink.last;    // the rightmost column the row reached
    bool restarted = false;
    for (int typed = 0; typed < 80 && !restarted; ++typed) {
        const Ink before = ink;
        display.tap(XK_a);
        ASSERT_TRUE(waitFor(
            [&] {
                ink = inkOf(display.capture());
                return ink.last != before.last;
            },
            std::chrono::seconds(30)))
            << "typed a " << typed + 2 << " (the row reached column " << before.last
            << ") did not show inside the " << lcd.width << " px screen";
        if (ink.last > before.last) {
            advance = std::min(advance, ink.last - before.last);
            widest = ink.last;
        } else {
            restarted = true;
        }
    }
    ASSERT_TRUE(restarted) << "the row never started again";
    EXPECT_GT(widest, lcd.width - 1 - 2 * advance) << "the row started again before it was full";
    EXPECT_EQ(ink.first, start) << "the new row does not start at the left";
    EXPECT_LT(ink.last, start + advance) << "the full row was not cleared: old characters remain right of the new one";
}

struct AutomaticZoomCase {
    const char* screen;
    int zoom;
};

std::ostream& operator<<(std::ostream& out, const AutomaticZoomCase& c) {
    return out << c.screen << " zoom " << c.zoom;
}

class AutomaticLcdOnlyZoom : public SkinEndToEnd, public ::testing::WithParamInterface<AutomaticZoomCase> {};

TEST_P(AutomaticLcdOnlyZoom, FollowsTheScreenSize) {
    PrivateDisplay display(GetParam().screen);
    ASSERT_NO_FATAL_FAILURE(start(display, "zephra-colour", TEST_APP_CARD, "<show-plastics>false</show-plastics>"));
    const Picture card = cardPicture();
    const int zoom = GetParam().zoom;
    EXPECT_TRUE(waitFor([&] {
        const Picture screen = display.capture();
        for (int y = 0; y < 120 && y + 240 * zoom <= screen.height; ++y) {
            if (differences(screen, {0, y}, card, Rect{0, 0, 320, 240}, Rect(), zoom) == 0) {
                return true;
            }
        }
        return false;
    })) << "no copy of the card at zoom " << zoom;
}

INSTANTIATE_TEST_SUITE_P(Screens, AutomaticLcdOnlyZoom,
                         ::testing::Values(AutomaticZoomCase{"1600x1200x24", 2}, AutomaticZoomCase{"1024x768x24", 1}),
                         [](const auto& info) { return std::to_string(info.param.zoom == 2 ? 1600 : 1024); });

} // namespace
} // namespace tarnel::test
