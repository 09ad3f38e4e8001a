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

inline const std::vector<Row> kRows = {
    {"height", 572, 0}, {"width", 573, 0}, {"hres", 574, 0}, {"vres", 575, 0}, {"colours", 576, 0},
    {"greyOrColour", 577, 0}, {"flags", 578, 0}, {"hasContrast", 579, 0}, {"contrast", 580, 0},
    {"contrastStep", 581, 0}, {"setContrast", 582, 1}, {"nearest", 820, 1},
    {"update", 819, 1}, {"createScreen", 821, 1}, {"privileged", 833, 2}, {"owner", 861, 1}, {"enable", 862, 0},
    {"pushRect", 817, 7}, {"pushRectObject", 816, 4}, {"pushRectOrigin", 813, 7}, {"pop", 812, 1},
    {"popAll", 827, 1}, {"clear", 778, 1}, {"clearRect", 779, 5}, {"drawLine", 791, 5}, {"drawPoint", 792, 3},
    {"drawRect", 793, 5}, {"fillRect", 808, 5}, {"drawRoundRect", 794, 7}, {"fillRoundRect", 809, 7},
    {"invertRect", 810, 5}, {"drawArc", 783, 7}, {"fillArc", 806, 7}, {"drawArcPoints", 784, 9},
    {"drawPath", 826, 8}, {"fillTexturedPath", 790, 12}, {"drawBitmap", 789, 8}, {"drawBitmapOp", 786, 9},
    {"copyArea", 781, 7}, {"drawRgb", 795, 8},
};

inline std::string intFields(const std::string& name, int n) {
    std::string text = "class " + name + "\n";
    for (int i = 0; i < n; ++i) text += "  field w" + std::to_string(i) + " int\n";
    return text + "end\n";
}

// Room after word 27: 96 bytes fits every screen engine, 80 none.
inline const std::string kClasses = std::string("class SecurityException extends Throwable package java.lang\nend\n"
                                          "class InstantiationException extends Throwable package java.lang\nend\n"
                                          "class UnsupportedOperationException extends Throwable package java.lang\n"
                                          "  method <init> sig ref:UnsupportedOperationException args 1 stack 1\n"
                                          "    return_void\n  end\nend\n"
                                          "class RuntimeException extends Throwable package java.lang\n"
                                          "  method <init> sig ref:RuntimeException args 1 stack 1\n"
                                          "    return_void\n  end\nend\n") +
                              intFields("Graphics", 27 + 24) + intFields("SmallGraphics", 27 + 20) + intFields("Rect", 4) + intFields("Bitmap", 11);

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
    void* nativeAlloc(std::size_t bytes) override { return refuse ? nullptr : RasterServices::nativeAlloc(bytes); }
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
        previous_ = setRasterServices(&services_);
        vmProcessEntry(p.vm, 0)->processId = kOwnerId;
        vmProcessEntry(p.vm, kOtherProcess)->processId = kOtherId;
    }
    void TearDown() override {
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
        const ObjectRef e = callAs(process, "takeThrown", {});
        return e ? className(e) : "";
    }

    void start(const Screen& s, std::uint16_t width = 24, std::uint16_t height = 20) {
        lcd().configure(s.type, s.depth, width, height);
        ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    }
    // A graphics object clipped to the screen drawing in `colour`, with a
    // screen engine.
    ObjectRef screenGraphics(const char* cls = "Graphics") {
        const ObjectRef g = vmNewInstance(thread, this->cls(cls));
        std::uint8_t* w = vmRefToAddress(p.vm, g);
        wrU32(w + 4 * 4, 1);
        wrU32(w + 11 * 4, std::uint32_t(gfxScreenWidth()));
        wrU32(w + 12 * 4, std::uint32_t(gfxScreenHeight()));
        wrU32(w + 17 * 4, 255);
        wrU32(w + 19 * 4, 0xFFFFFFFF);
        wrU32(w + 25 * 4, 1);
        return g;
    }
    // Fills `rect` in `colour` through a session of a thread of `process`.
    VmStatus fill(std::uint32_t process, ObjectRef g, std::uint32_t colour, const RasterRect& rect) {
        wrU32(vmRefToAddress(p.vm, g) + 16 * 4, colour);
        VmThread* t = vmCreateThread(p.vm, process);
        VmStatus s;
        {
            GraphicsSession session(t, g);
            while (session.nextClip()) session.engine()->fillRect(rect);
            s = session.end();
        }
        vmKillThread(p.vm, t);
        return s;
    }
    // The LCD as text, one row a line: '#' black, '.' white, '?' else.
    std::string frame() const {
        const FakeLcd& l = ExportHarness::instance().lcd;
        std::string rows;
        for (int y = 0; y < l.height; ++y, rows += '\n')
            for (int x = 0; x < l.width; ++x) {
                const std::uint16_t v = l.frame[std::size_t(y) * l.width + x];
                rows += v == 0 ? '#' : v == 0xFFFF ? '.' : '?';
            }
        return rows;
    }
    static std::string expected(int width, int height, const RasterRect& black) {
        std::string rows;
        for (int y = 0; y < height; ++y, rows += '\n')
            for (int x = 0; x < width; ++x)
                rows += x >= black.x && x < black.right() && y >= black.y && y < black.bottom() ? '#' : '.';
        return rows;
    }

    ScreenServices services_;
    RasterServices* previous_ = nullptr;
};

} // namespace tarnel::jvm::test
