// ScreenModule: a module calling the screen and drawing rows over the fake
// LCD of the export harness, with graphics objects of two sizes, and the
// LCD frame buffer as text.
#pragma once

#include "jvm/natives/GraphicsDisplay.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/test/CryptoModule.h"
#include "jvm/raster/RasterServices.h"

namespace tarnel::jvm::test {

// Sets up a fake LCD and Java objects so that a test can call drawing services by name and compare
// the screen with plain text. A call goes through run() or callAs() to a row of this table, which
// holds a number and an argument count, and run() then reports the exception left behind. start()
// comes before screenGraphics(), which clips to the screen's size. flushed() runs the update row
// before it reads the frame, and expected() and Picture build text of the same layout.
inline const std::vector<Row> kRows = {
    {"height", 572, 0}, {"width", 573, 0}, {"hres", 574, 0}, {"vres", 575, 0}, {"colours", 576, 0},
    {"greyOrColour", 577, 0}, {"flags", 578, 0}, {"hasContrast", 579, 0}, {"contrast", 580, 0},
    {"contrastStep", 581, 0}, {"setContrast", 582, 1}, {"nearest", 820, 1}, {"stylus", 832, 0},
    {"update", 819, 1}, {"createScreen", 821, 1}, {"privileged", 833, 2}, {"owner", 861, 1}, {"enable", 862, 0},
    {"pushRect", 817, 7}, {"pushRectObject", 816, 4}, {"pushRectOrigin", 813, 7}, {"pop", 812, 1},
    {"popAll", 827, 1}, {"clear", 778, 1}, {"clearRect", 779, 5}, {"drawLine", 791, 5}, {"drawPoint", 792, 3},
    {"drawRect", 793, 5}, {"fillRect", 808, 5}, {"drawRoundRect", 794, 7}, {"fillRoundRect", 809, 7},
    {"invertRect", 810, 5}, {"drawArc", 783, 7}, {"fillArc", 806, 7}, {"drawArcPoints", 784, 9},
    {"drawPath", 826, 8}, {"fillTexturedPath", 790, 12}, {"drawBitmap", 789, 8}, {"drawBitmapOp", 786, 9},
    {"copyArea", 781, 7}, {"drawRgb", 795, 8}, {"overlay", 777, 4},
    {"setArgb", 490, 8}, {"setPlanes", 494, 10}, {"depthClass", 492, 3}, {"equal", 495, 2}, {"expand", 493, 2},
    {"monoTranspose", 491, 7}, {"copyScreen", 940, 6}, {"resetTheme", 939, 1}, {"setTheme", 941, 3},
    {"cacheHasRoom", 822, 2}, {"cacheStats", 935, 1}, {"drawImage", 825, 12}, {"drawImageOp", 824, 14},
    {"createBitmap", 823, 2}, {"adopt", 938, 2}, {"opSupported", 785, 2}, {"cacheFlush", 858, 0},
};

// Fields are named by position, so intFields("Rect", 4) declares w0 to w3. The helpers below
// address word n at byte 4 * n, which relies on the fields lying in this order.
inline std::string intFields(const std::string& name, int n) {
    std::string text = "class " + name + "\n";
    for (int i = 0; i < n; ++i) text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

// Room after word 27: 104 bytes fits every screen and bitmap engine, 80 none.
inline const std::string kClasses = std::string("class SecurityException extends Throwable package java.lang\nend\n"
                                          "class InstantiationException extends Throwable package java.lang\nend\n"
                                          "class UnsupportedOperationException extends Throwable package java.lang\n"
                                          "  method <init> sig ref:UnsupportedOperationException args 1 stack 1\n"
                                          "    return_void\n  end\nend\n"
                                          "class RuntimeException extends Throwable package java.lang\n"
                                          "  method <init> sig ref:RuntimeException args 1 stack 1\n"
                                          "    return_void\n  end\nend\n") +
                              intFields("Graphics", 27 + 26) + intFields("SmallGraphics", 27 + 20) + intFields("Rect", 4) + intFields("Bitmap", 11) +
                              intFields("Image", 11) + intFields("Frame", 4);

// The ids differ from the process table indexes 0 and 1. The "owner" row is given an id, while
// callAs(), run() and fill() take an index.
inline constexpr std::int32_t kOwnerId = 5, kOtherId = 9;
inline constexpr std::uint32_t kOtherProcess = 1;

struct Screen {
    const char* name;
    std::uint16_t type, depth;
};
inline const Screen kScreens[] = {{"mono", 1, 1}, {"grey", 2, 2}, {"colour", 3, 16}};

// Records fatal error screens and can refuse native memory.
class ScreenServices final : public RasterServices {
public:
    // A test can set refuse at any point and clear it again, since the flag is read anew at each
    // call.
    void* nativeAlloc(std::size_t bytes) override { return refuse ? nullptr : RasterServices::nativeAlloc(bytes); }
    // Code 7 with the message "x" and continuable false is kept as "fatal 7 x", in the order of
    // the calls.
    void errorScreen(bool continuable, std::uint32_t code, const char* message) override {
        errors.push_back((continuable ? "continuable " : "fatal ") + std::to_string(code) + " " + message);
    }
    bool refuse = false;
    std::vector<std::string> errors;
};

class GraphicsDisplayTest : public CryptoModuleTest {
protected:
    void SetUp() override {
        load(kRows, kClasses);
        // The services in use before are kept for TearDown, because services_ is a member and must
        // not stay installed once the fixture is destroyed.
        previous_ = setRasterServices(&services_);
        vmProcessEntry(p.vm, 0)->processId = kOwnerId;
        vmProcessEntry(p.vm, kOtherProcess)->processId = kOtherId;
    }
    void TearDown() override {
        // The reset runs while services_ is still installed, so whatever it asks of the raster
        // services reaches the same object the test used.
        gfxDisplay().reset();
        setRasterServices(previous_);
    }
    FakeLcd& lcd() { return ExportHarness::instance().lcd; }

    std::uint32_t callAs(std::uint32_t process, const std::string& name, const std::vector<std::uint32_t>& args) {
        return runToEnd(name, args, process);
    }
    // Calls a row that answers nothing; the exception it raised, "" none
    // (kept in the statics of the caller's process).
    std::string run(std::uint32_t process, const std::string& name, const std::vector<std::uint32_t>& args) {
        callAs(process, name, args);
        // The exception is fetched in the same process, since another process has its own statics
        // and would not show it.
        const ObjectRef e = callAs(process, "takeThrown", {});
        return e ? className(e) : "";
    }

    // The default width and height differ, so a mix-up of x and y changes the picture. A failed
    // assertion here leaves start() but not the test that called it.
    void start(const Screen& s, std::uint16_t width = 24, std::uint16_t height = 20) {
        lcd().configure(s.type, s.depth, width, height);
        ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    }
    // A graphics object clipped to the screen drawing in `colour`, with a
    // screen engine.
    ObjectRef screenGraphics(const char* cls = "Graphics") {
        // The parameter hides the method of the same name, hence the this->.
        const ObjectRef g = vmNewInstance(thread, this->cls(cls));
        std::uint8_t* w = vmRefToAddress(p.vm, g);
        wrU32(w + 4 * 4, 1);
        // Words 11 and 12 are the clip's width and height; bitmapGraphics() later replaces them
        // with the size of its bitmap.
        wrU32(w + 11 * 4, std::uint32_t(gfxScreenWidth()));
        wrU32(w + 12 * 4, std::uint32_t(gfxScreenHeight()));
        wrU32(w + 17 * 4, 255);
        wrU32(w + 19 * 4, 0xFFFFFFFF);
        wrU32(w + 25 * 4, 1);
        return g;
    }
    // Fills `rect` in `colour` through a session of a thread of `process`.
    VmStatus fill(std::uint32_t process, ObjectRef g, std::uint32_t colour, const RasterRect& rect) {
        // Word 16 is the drawing colour. screenGraphics() doesn't write it, so it keeps the zero
        // of a new object, which is black, until it is set here.
        wrU32(vmRefToAddress(p.vm, g) + 16 * 4, colour);
        VmThread* t = vmCreateThread(p.vm, process);
        VmStatus s;
        {
            // The inner block destroys the session before its thread is killed. The same rectangle
            // is drawn once for each clip that nextClip() yields, and the status is taken from
            // end() while the session still exists.
            GraphicsSession session(t, g);
            while (session.nextClip()) session.engine()->fillRect(rect);
            s = session.end();
        }
        vmKillThread(p.vm, t);
        return s;
    }
    // The LCD as text, one row a line: '#' black, '.' white, '?' else.
    std::string frame() const {
        // Goes to the harness directly because lcd() isn't const and can't be called from here.
        const FakeLcd& l = ExportHarness::instance().lcd;
        std::string rows;
        // The newline is added in the loop step, so the last row ends with one too: a 24 x 20
        // screen gives 20 * 25 = 500 characters.
        for (int y = 0; y < l.height; ++y, rows += '\n')
            for (int x = 0; x < l.width; ++x) {
                const std::uint16_t v = l.frame[std::size_t(y) * l.width + x];
                // Grey levels and colours between the two extremes read as '?', so a test using
                // them can tell where something was drawn but not which value.
                rows += v == 0 ? '#' : v == 0xFFFF ? '.' : '?';
            }
        return rows;
    }
    static std::string expected(int width, int height, const RasterRect& black) {
        std::string rows;
        // The right and bottom edges are exclusive, and a black area reaching past the screen is
        // simply cut off.
        for (int y = 0; y < height; ++y, rows += '\n')
            for (int x = 0; x < width; ++x)
                rows += x >= black.x && x < black.right() && y >= black.y && y < black.bottom() ? '#' : '.';
        return rows;
    }

    ScreenServices services_;
    RasterServices* previous_ = nullptr;
};

// A picture of the screen: '.' white, '#' black, painted by plain loops.
struct Picture {
    int width, height;
    std::string rows;
    Picture(int w, int h) : width(w), height(h) {
        for (int y = 0; y < h; ++y) rows += std::string(std::size_t(w), '.') + '\n';
    }
    // Points outside are dropped, so shapes may overlap the border. A row takes width + 1
    // characters because of its newline: at width 24, point (3, 2) is character 2 * 25 + 3 = 53.
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) rows[std::size_t(y) * (width + 1) + x] = '#';
    }
    void fill(int x, int y, int w, int h) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j);
    }
    // The far edges are inclusive: outline(2, 3, 4, 5) covers columns 2 to 5 and rows 3 to 7. Both
    // sizes must be at least 1, as a width of 0 would still paint columns x - 1 and x.
    void outline(int x, int y, int w, int h) {
        for (int i = x; i < x + w; ++i) set(i, y), set(i, y + h - 1);
        for (int j = y; j < y + h; ++j) set(x, j), set(x + w - 1, j);
    }
};

class GraphicsDrawingTest : public GraphicsDisplayTest {
protected:
    // The screen of `s`, owned and enabled, and a graphics object on it
    // cleared to white and flushed, drawing in black.
    ObjectRef ownedScreen(const Screen& s) {
        // The order matters: the screen exists before its owner is named and the graphics object
        // is made, and words 2 and 18 are filled in before clear, the first drawing call.
        start(s);
        EXPECT_EQ(run(0, "owner", {u(kOwnerId)}), "");
        EXPECT_EQ(run(0, "enable", {}), "");
        const ObjectRef g = screenGraphics();
        EXPECT_EQ(run(0, "createScreen", {g}), "");
        setWord(g, 2, 1);  // the identity transform
        setWord(g, 18, 0xFFFFFF);
        EXPECT_EQ(run(0, "clear", {g}), "");
        // Brings the cleared picture to the LCD, so that a later frame() starts from white.
        EXPECT_EQ(run(0, "update", {g}), "");
        return g;
    }
    void setWord(ObjectRef object, std::uint32_t word, std::uint32_t value) {
        wrU32(vmRefToAddress(p.vm, object) + 4 * word, value);
    }
    std::uint32_t getWord(ObjectRef object, std::uint32_t word) { return rdU32(vmRefToAddress(p.vm, object) + 4 * word); }
    // Element offsets are in bytes, hence 4 * i. An empty list gives an array of length 0, and
    // intContents() reads the values back in the same way.
    ObjectRef ints(const std::vector<std::int32_t>& values) {
        const ObjectRef a = array(jtype::kInt, values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            wrU32(vmArrayWritableElement(p.vm, a, 4 * static_cast<std::uint32_t>(i)), u(values[i]));
        return a;
    }
    std::vector<std::int32_t> intContents(ObjectRef a) {
        std::vector<std::int32_t> v(vmArrayLength(thread, a));
        for (std::uint32_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int32_t>(rdU32(vmArrayElementPtr(p.vm, a, 4 * i)));
        return v;
    }
    ObjectRef types(const Bytes& b) { return bytes(b); }
    // A bitmap object of one block over `pixels`.
    ObjectRef bitmapObject(std::uint32_t format, int w, int h, std::uint32_t stride, const Bytes& pixels,
                           std::int32_t transparent = -1) {
        const ObjectRef b = vmNewInstance(thread, cls("Bitmap"));
        // Bit 0x80 of the format marks rows stored one after another, so the lines are rows;
        // otherwise they are columns. Format 197 has the bit and gives h lines, while 1 and 2 give
        // w.
        const std::uint32_t lines = (format & 0x80) ? u(h) : u(w);
        // The order here is the object's word order and fills the 11 fields of Bitmap.
        // bitmapGraphics() reads the width and height back from words 1 and 2.
        const std::vector<std::uint32_t> words = {format, u(w), u(h), stride, bytes(pixels), 1, lines, 0, 0, 0,
                                                  u(transparent)};
        for (std::uint32_t i = 0; i < words.size(); ++i) setWord(b, i, words[i]);
        return b;
    }
    // A column-major 1-bit bitmap of w x h with the pixels `black` set.
    ObjectRef monoBitmap(int w, int h, const std::vector<std::pair<int, int>>& black) {
        // Each column is padded to whole 32-bit words: a height of 33 takes 8 bytes.
        const std::uint32_t stride = ((std::uint32_t(h) + 31) / 32) * 4;
        Bytes pixels(stride * std::uint32_t(w), 0);
        // The lowest bit is the topmost pixel. With height 20 the stride is 4, so pixel (2, 10) is
        // bit 2 of byte 9. Points must lie inside the bitmap, as nothing checks them here.
        for (const auto& [x, y] : black) pixels[std::size_t(x) * stride + std::size_t(y) / 8] |= std::uint8_t(1u << (y % 8));
        return bitmapObject(1, w, h, stride, pixels);
    }
    // A column-major 2-bit bitmap of w x h, every pixel at `level` (3 black).
    ObjectRef greyBitmap(int w, int h, std::uint8_t level) {
        // A 32-bit word holds 16 pixels of a column, so a height of 20 takes 8 bytes.
        const std::uint32_t stride = ((std::uint32_t(h) + 15) / 16) * 4;
        Bytes pixels(stride * std::uint32_t(w), 0);
        // Four pixels share a byte, lowest bits first: level 3 at y = 5 sets 0x0C in byte 1 of the
        // column. A level above 3 would spill into the neighbouring pixel.
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) pixels[std::size_t(x) * stride + std::size_t(y) / 4] |= std::uint8_t(level << (2 * (y % 4)));
        return bitmapObject(2, w, h, stride, pixels);
    }
    // A row-major RGB565 bitmap of w x h in one colour.
    ObjectRef colourBitmap(int w, int h, std::uint16_t rgb565, std::int32_t transparent = -1) {
        // Rows are padded to 4 bytes: a width of 3 needs 6 bytes and takes 8, the last two staying
        // 0.
        const std::uint32_t stride = ((std::uint32_t(w) * 2 + 3) / 4) * 4;
        Bytes pixels(stride * std::uint32_t(h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The low byte comes first, so 0xF800 is stored as 00 F8.
                pixels[std::size_t(y) * stride + 2 * std::size_t(x)] = std::uint8_t(rgb565);
                pixels[std::size_t(y) * stride + 2 * std::size_t(x) + 1] = std::uint8_t(rgb565 >> 8);
            }
        return bitmapObject(197, w, h, stride, pixels, transparent);
    }
    // A graphics object drawing on `target` (word 0) in black, clipped to
    // the bitmap, with a bitmap engine.
    ObjectRef bitmapGraphics(ObjectRef target) {
        // Starts as a screen object, so start() is needed here too. The target and its clip
        // replace the screen's values before createBitmap sees the object.
        const ObjectRef g = screenGraphics();
        setWord(g, 0, target);
        setWord(g, 2, 1);
        setWord(g, 11, getWord(target, 1));
        setWord(g, 12, getWord(target, 2));
        setWord(g, 18, 0xFFFFFF);
        EXPECT_EQ(run(0, "createBitmap", {g, target}), "");
        return g;
    }
    std::string flushed(ObjectRef g) {
        EXPECT_EQ(run(0, "update", {g}), "");
        return frame();
    }
};

} // namespace tarnel::jvm::test
