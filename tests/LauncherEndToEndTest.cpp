// The demonstration application manager (examples/launcher) inside the real
// tarnel program, started as tools/run.sh starts it (the launcher's folder as
// the application), on an X server of the test's own: the menu is drawn on
// both handhelds, trackwheel rolls (and the PC's arrow keys) move the
// selection bar, Enter opens the echo page, typed PC keys show there as the
// text library draws them, Escape returns to the menu, and Exit(0) ends the
// simulator with 0.
#include "TextLibraryPicture.h"

#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its names.
#include "JavaAppSession.h"

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

// The application's layout (Launcher.java): a title bar of 20 rows, menu
// entries 22 rows apart from row 28, the selection bar 2 rows above its
// entry's text; the echo page's text line at (6, 53), inside a frame from
// (2, 50).
constexpr int kTitleHeight = 20;
constexpr int kEntryTop = 28;
constexpr int kLineHeight = 22;
constexpr int kEchoX = 6, kEchoTop = 53;

const std::string kMenuShown = "launcher: menu shown";

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isDark(const Picture& p, int x, int y) {
    const auto c = p.at(x, y);
    return c[0] < 64 && c[1] < 64 && c[2] < 64;
}

// The share of a row's pixels that differ from the row's first pixel's colour.
int pixelsUnlike(const Picture& p, int y, std::array<std::uint8_t, 3> colour) {
    int n = 0;
    for (int x = 0; x < p.width; ++x) n += p.at(x, y) != colour;
    return n;
}

// The menu entry whose selection bar is drawn: the entry whose bar rows
// (sampled at the bar's left edge, where no text lies) differ from the
// paper colour seen below the menu.
int selectedEntry(const Picture& p) {
    const auto paper = p.at(p.width / 2, kEntryTop + 4 * kLineHeight);
    for (int i = 0; i < 3; ++i) {
        if (p.at(2, kEntryTop - 2 + i * kLineHeight + 1) != paper) return i;
    }
    return -1;
}

// '#' where a pixel is dark, '.' elsewhere, in a rectangle of the picture.
std::vector<std::string> darkPixels(const Picture& p, int x0, int y0, int width, int height) {
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + height; ++y) {
        std::string row;
        for (int x = x0; x < x0 + width; ++x) row += isDark(p, x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Waits until the program printed a line (beyond those counted so far).
bool waitForLines(const JavaAppSession& app, std::size_t count) {
    return waitFor([&] { return app.programLines().size() >= count; });
}

// Whether the menu is drawn whole, as expectMenuDrawn checks it: the window
// shows the program's drawing as the simulator's threads copy it there, so a
// picture taken meanwhile may hold only a part of it.
bool menuDrawn(const Picture& lcd) {
    const auto bar = lcd.at(1, 1);
    const auto paper = lcd.at(lcd.width / 2, kEntryTop + 4 * kLineHeight);
    if (bar == paper || lcd.at(lcd.width - 2, kTitleHeight - 2) != bar) return false;
    int titleText = 0;
    for (int y = 2; y < kTitleHeight - 2; ++y) titleText += pixelsUnlike(lcd, y, bar);
    if (titleText <= 20) return false;
    for (int i = 1; i < 3; ++i) {
        int text = 0;
        for (int y = kEntryTop + i * kLineHeight; y < kEntryTop + i * kLineHeight + 16; ++y)
            text += pixelsUnlike(lcd, y, paper);
        if (text <= 10) return false;
    }
    return true;
}

// The menu with the bar on its first entry, once the window shows it whole.
bool waitForMenuAtTheTop(JavaAppSession& app, Picture& lcd) {
    return waitFor([&] {
        lcd = app.lcdPicture();
        return lcd.width > 0 && selectedEntry(lcd) == 0 && menuDrawn(lcd);
    });
}

// The title bar's colour spans the bar, its text's pixels lie inside it, and
// the three entries left pixels unlike the paper in their rows.
void expectMenuDrawn(const Picture& lcd) {
    const auto bar = lcd.at(1, 1);
    const auto paper = lcd.at(lcd.width / 2, kEntryTop + 4 * kLineHeight);
    EXPECT_NE(bar, paper);
    EXPECT_EQ(lcd.at(lcd.width - 2, kTitleHeight - 2), bar);
    int titleText = 0;
    for (int y = 2; y < kTitleHeight - 2; ++y) titleText += pixelsUnlike(lcd, y, bar);
    EXPECT_GT(titleText, 20) << "no title text";
    for (int i = 1; i < 3; ++i) {
        int text = 0;
        for (int y = kEntryTop + i * kLineHeight; y < kEntryTop + i * kLineHeight + 16; ++y)
            text += pixelsUnlike(lcd, y, paper);
        EXPECT_GT(text, 10) << "entry " << i << " drawn";
    }
}

TEST(LauncherEndToEnd, TheMenuRollsOpensEchoShowsTypedKeysAndReturns) {
    JavaAppSession app;
    ASSERT_TRUE(app.start(TARNEL_LAUNCHER_FOLDER));
    ASSERT_TRUE(app.waitForLine(kMenuShown)) << app.errors();
    Picture lcd;
    ASSERT_TRUE(waitForMenuAtTheTop(app, lcd)) << app.errors();
    expectMenuDrawn(lcd);

    // Each roll moves the bar one entry down, the third back to the top.
    std::size_t lines = app.programLines().size();
    for (int wanted : {1, 2, 0}) {
        ASSERT_TRUE(app.remote("ThumbwheelRolledEvent(1)"));
        ASSERT_TRUE(waitForLines(app, ++lines)) << app.errors();
        EXPECT_TRUE(waitFor([&] { return selectedEntry(app.lcdPicture()) == wanted; })) << "roll to " << wanted;
    }

    // Enter opens the echo page; "h" and "i" typed into the window show in its text line.
    ASSERT_TRUE(app.remote("KeyDownEvent(ENTER)"));
    ASSERT_TRUE(waitForLines(app, ++lines)) << app.errors();
    EXPECT_EQ(app.programLines().back(), "launcher: page 0 selected 0 typed 0");
    // Keys typed before the window takes them are lost, so "h" is typed
    // until one arrives; on a loaded machine a retried "h" can arrive as
    // well, so the echo holds one or more of them before the "i".
    ASSERT_TRUE(app.focus());
    bool typed = false;
    int attempts = 0;
    while (attempts < 40 && !typed) {
        app.type(XK_h);
        ++attempts;
        typed = waitFor([&] { return app.programLines().size() > lines; }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(typed) << "typed keys do not reach the program\n" << app.errors();
    app.type(XK_i);

    std::vector<std::vector<std::uint8_t>> faces;
    for (const char* face : {"launcher-text.cbf", "plain-stroke.sff"}) {
        faces.push_back(readBytes(std::filesystem::path(TARNEL_LAUNCHER_FOLDER) / face));
        ASSERT_FALSE(faces.back().empty()) << face;
    }
    lcd = app.lcdPicture();
    // Inside the text line's frame: what the text library draws for the echo.
    const int x0 = 4, y0 = kEchoTop - 1, w = 60, h = 18;
    const auto glyphsOf = [&](const std::u16string& text) {
        TextLibraryPicture expected(lcd.width, lcd.height, faces);
        expected.draw(text, kEchoX, kEchoTop);
        std::vector<std::string> glyphs;
        for (int y = y0; y < y0 + h; ++y) {
            std::string row;
            for (int x = x0; x < x0 + w; ++x) row += expected.black(x, y) ? '#' : '.';
            glyphs.push_back(row);
        }
        return glyphs;
    };
    std::vector<std::vector<std::string>> echoes;  // echoes[k - 1]: "h" k times, then "i"
    for (int k = 1; k <= attempts; ++k) echoes.push_back(glyphsOf(std::u16string(k, u'h') + u"i"));
    int echoed = 0;
    EXPECT_TRUE(waitFor([&] {
        const auto shown = darkPixels(lcd = app.lcdPicture(), x0, y0, w, h);
        for (int k = 1; k <= attempts && !echoed; ++k)
            if (shown == echoes[k - 1]) echoed = k;
        return echoed != 0;
    })) << "the typed text differs from the library's";
    ASSERT_NE(echoed, 0);
    EXPECT_GT(std::count_if(echoes[0].begin(), echoes[0].end(), [](const std::string& r) { return r.find('#') != r.npos; }),
              8);
    // One line for each key the program took, the "i" last.
    const std::string typedCount = "typed " + std::to_string(echoed + 1);
    lines += static_cast<std::size_t>(echoed) + 1;
    ASSERT_TRUE(waitForLines(app, lines)) << app.errors();
    EXPECT_EQ(app.programLines().size(), lines);
    EXPECT_EQ(app.programLines().back(), "launcher: page 0 selected 0 " + typedCount);

    // Escape returns to the menu, the bar on the first entry.
    ASSERT_TRUE(app.remote("KeyDownEvent(ESCAPE)"));
    ASSERT_TRUE(waitForLines(app, ++lines)) << app.errors();
    EXPECT_EQ(app.programLines().back(), "launcher: page -1 selected 0 " + typedCount);
    EXPECT_TRUE(waitForMenuAtTheTop(app, lcd));
    expectMenuDrawn(lcd);
    // The PC's arrow keys roll the trackwheel.
    app.type(XK_Down);
    ASSERT_TRUE(waitForLines(app, ++lines)) << app.errors();
    EXPECT_EQ(app.programLines().back(), "launcher: page -1 selected 1 " + typedCount);
    EXPECT_TRUE(waitFor([&] { return selectedEntry(app.lcdPicture()) == 1; }));
    EXPECT_EQ(app.exit(0), 0);
}

TEST(LauncherEndToEnd, TheMonochromeHandheldShowsTheTitleBarAndTheMenu) {
    JavaAppSession app;
    JavaAppSession::Options options;
    options.handheld = "zephra-classic";
    ASSERT_TRUE(app.start(TARNEL_LAUNCHER_FOLDER, options));
    ASSERT_TRUE(app.waitForLine(kMenuShown)) << app.errors();
    Picture lcd;
    ASSERT_TRUE(waitForMenuAtTheTop(app, lcd)) << app.errors();
    // The title bar and the selection bar are dark across the screen.
    EXPECT_TRUE(isDark(lcd, 1, 1));
    EXPECT_TRUE(isDark(lcd, lcd.width - 2, kTitleHeight - 2));
    EXPECT_TRUE(isDark(lcd, lcd.width - 2, kEntryTop));
    expectMenuDrawn(lcd);
    ASSERT_TRUE(app.remote("ThumbwheelRolledEvent(1)"));
    EXPECT_TRUE(waitFor([&] { return selectedEntry(app.lcdPicture()) == 1; }));
    EXPECT_EQ(app.exit(0), 0);
}

} // namespace
} // namespace tarnel::test
