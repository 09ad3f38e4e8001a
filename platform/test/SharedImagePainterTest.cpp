// Pictures shown enlarged on an X window through the shared image, on an X
// server of the test's own: every window pixel shows its picture pixel,
// nothing outside the rectangle changes, a picture written just after a
// copy was handed over does not reach that copy (nor, for a picture shown
// from its own memory, one written as soon as the call returns), and a
// window that goes away fails cleanly.
#include "platform/SharedImagePainter.h"

#include <gtest/gtest.h>

#include "tests/PrivateDisplay.h"

#include <cstdint>
#include <vector>

namespace tarnel::platform {
namespace {

constexpr unsigned long kBackground = 0x123456;

// A mapped window of its own on the display; the constructor returns once
// the server has mapped it, so its pixels can be read back.
struct TestWindow {
    TestWindow(Display* display, int width, int height) : display(display) {
        id = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, kBackground);
        XSelectInput(display, id, StructureNotifyMask | ExposureMask);
        XMapWindow(display, id);
        for (XEvent event;;) {
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.window == id) {
                break;
            }
        }
    }
    ~TestWindow() {
        if (id != 0) {
            XDestroyWindow(display, id);
            XSync(display, False);
        }
    }
    unsigned long at(int x, int y) const {
        XImage* image = XGetImage(display, id, x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFFFF;
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return pixel;
    }
    Display* display;
    Window id = 0;
};

class SharedImagePainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.get() == nullptr) {
            GTEST_SKIP() << "no X server (Xvfb) could be started";
        }
    }
    test::PrivateDisplay display{"320x240x24"};
};

// Picture pixel (x, y) of a 6 x 5 picture.
std::uint32_t word(int x, int y) {
    return std::uint32_t(0x20 + 16 * x) << 16 | std::uint32_t(0x40 + 8 * y) << 8 | std::uint32_t(x + 10 * y);
}

void writePicture(std::uint32_t* image, std::size_t stride) {
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            image[std::size_t(y) * stride + x] = word(x, y);
        }
    }
}

TEST_F(SharedImagePainterTest, EveryWindowPixelOfTheRectangleShowsItsPicturePixelAndNoneOutsideChanges) {
    struct Case {
        int scaleX, scaleY;
        bool fromOwnMemory;
    };
    for (const Case& c : {Case{1, 1, false}, Case{2, 2, false}, Case{3, 3, false}, Case{2, 3, false},
                          Case{4, 1, false}, Case{1, 1, true}, Case{2, 2, true}, Case{2, 3, true}}) {
        TestWindow window(display.get(), 64, 48);
        SharedImagePainter painter(display.name().c_str());
        ASSERT_TRUE(painter.isUsable());
        ASSERT_TRUE(painter.setWindow(static_cast<std::uint32_t>(window.id)));
        // Picture pixels (1..3, 2..3) with their corner at (5, 4).
        if (c.fromOwnMemory) {
            SharedPicture picture(6 * 5, 0);
            writePicture(picture.data(), 6);
            ASSERT_TRUE(painter.sendFrom(picture, 6, 5, 1, 2, 3, 2, c.scaleX, c.scaleY, 5, 4));
        } else {
            std::size_t stride = 0;
            std::uint32_t* image = painter.image(6, 5, stride);
            ASSERT_NE(image, nullptr);
            ASSERT_GE(stride, 6u);
            writePicture(image, stride);
            ASSERT_TRUE(painter.send(1, 2, 3, 2, c.scaleX, c.scaleY, 5, 4));
            ASSERT_NE(painter.image(6, 5, stride), nullptr);  // the copy is done
        }
        for (int y = 0; y < 4 + 2 * c.scaleY + 2; ++y) {
            for (int x = 0; x < 5 + 3 * c.scaleX + 2; ++x) {
                const bool inside = x >= 5 && y >= 4 && x < 5 + 3 * c.scaleX && y < 4 + 2 * c.scaleY;
                const unsigned long expected =
                    inside ? word(1 + (x - 5) / c.scaleX, 2 + (y - 4) / c.scaleY) : kBackground;
                ASSERT_EQ(window.at(x, y), expected)
                    << c.scaleX << "x" << c.scaleY << (c.fromOwnMemory ? " from its own memory" : "") << " at " << x
                    << "," << y;
            }
        }
    }
}

TEST_F(SharedImagePainterTest, APictureWrittenJustAfterASendDoesNotReachThatCopy) {
    TestWindow window(display.get(), 32, 32);
    SharedImagePainter painter(display.name().c_str());
    ASSERT_TRUE(painter.setWindow(static_cast<std::uint32_t>(window.id)));
    std::size_t stride = 0;
    for (std::uint32_t round = 0; round < 20; ++round) {
        const std::uint32_t first = 0x010203 * (round + 1), second = 0xFF0000 | round;
        std::uint32_t* image = painter.image(16, 16, stride);
        ASSERT_NE(image, nullptr);
        std::fill(image, image + stride * 16, first);
        ASSERT_TRUE(painter.send(0, 0, 16, 16, 2, 2, 0, 0));
        // Written at once, and never sent.
        image = painter.image(16, 16, stride);
        ASSERT_NE(image, nullptr);
        std::fill(image, image + stride * 16, second);
        for (const int at : {0, 17, 31}) {
            ASSERT_EQ(window.at(at, at), first) << "round " << round << " at " << at;
        }
    }
}

// The picture shown from its own memory is read before sendFrom returns:
// what is written into it at once never reaches the window, also when the
// painter's own image was sent in between.
TEST_F(SharedImagePainterTest, APictureShownFromItsOwnMemoryIsReadBeforeTheCallReturns) {
    TestWindow window(display.get(), 32, 32);
    SharedImagePainter painter(display.name().c_str());
    ASSERT_TRUE(painter.setWindow(static_cast<std::uint32_t>(window.id)));
    SharedPicture picture(16 * 16, 0);
    std::size_t stride = 0;
    for (std::uint32_t round = 0; round < 20; ++round) {
        const std::uint32_t first = 0x010203 * (round + 1), second = 0xFF0000 | round;
        if (round % 5 == 4) {
            std::uint32_t* image = painter.image(16, 16, stride);
            ASSERT_NE(image, nullptr);
            std::fill(image, image + stride * 16, 0x00FF00u);
            ASSERT_TRUE(painter.send(0, 0, 16, 16, 2, 2, 0, 0));
        }
        std::fill_n(picture.data(), picture.size(), first);
        ASSERT_TRUE(painter.sendFrom(picture, 16, 16, 0, 0, 16, 16, 2, 2, 0, 0));
        std::fill_n(picture.data(), picture.size(), second);
        for (const int at : {0, 17, 31}) {
            ASSERT_EQ(window.at(at, at), first) << "round " << round << " at " << at;
        }
    }
}

TEST_F(SharedImagePainterTest, AWindowThatIsGoneIsRefusedAndAnotherStillWorks) {
    SharedImagePainter painter(display.name().c_str());
    auto gone = std::make_unique<TestWindow>(display.get(), 16, 16);
    const auto goneId = static_cast<std::uint32_t>(gone->id);
    ASSERT_TRUE(painter.setWindow(goneId));
    std::size_t stride = 0;
    ASSERT_NE(painter.image(4, 4, stride), nullptr);
    gone.reset();
    // Handed over before the painter learns that the window is gone.
    painter.send(0, 0, 4, 4, 2, 2, 0, 0);
    ASSERT_NE(painter.image(4, 4, stride), nullptr);
    EXPECT_FALSE(painter.setWindow(goneId));
    EXPECT_FALSE(painter.send(0, 0, 4, 4, 2, 2, 0, 0));

    TestWindow other(display.get(), 16, 16);
    ASSERT_TRUE(painter.setWindow(static_cast<std::uint32_t>(other.id)));
    std::uint32_t* image = painter.image(4, 4, stride);
    ASSERT_NE(image, nullptr);
    std::fill(image, image + stride * 4, 0x00ABCDEFu);
    ASSERT_TRUE(painter.send(0, 0, 4, 4, 2, 2, 0, 0));
    ASSERT_NE(painter.image(4, 4, stride), nullptr);
    EXPECT_EQ(other.at(7, 7), 0xABCDEFu);
    EXPECT_EQ(other.at(8, 8), kBackground);
}

TEST_F(SharedImagePainterTest, BadSizesAndRectanglesAreRefused) {
    TestWindow window(display.get(), 16, 16);
    SharedImagePainter painter(display.name().c_str());
    ASSERT_TRUE(painter.setWindow(static_cast<std::uint32_t>(window.id)));
    std::size_t stride = 0;
    EXPECT_EQ(painter.image(0, 4, stride), nullptr);
    EXPECT_EQ(painter.image(4, -1, stride), nullptr);
    EXPECT_EQ(painter.image(100000, 4, stride), nullptr);
    EXPECT_FALSE(painter.send(0, 0, 1, 1, 1, 1, 0, 0));  // no image yet
    ASSERT_NE(painter.image(4, 4, stride), nullptr);
    struct Case {
        int x, y, width, height, scale;
    };
    for (const Case& c : {Case{-1, 0, 2, 2, 1}, Case{3, 0, 2, 2, 1}, Case{0, 0, 0, 2, 1}, Case{0, 2, 2, 3, 1},
                          Case{0, 0, 2, 2, 0}, Case{0, 0, 2, 2, 17}}) {
        EXPECT_FALSE(painter.send(c.x, c.y, c.width, c.height, c.scale, c.scale, 0, 0)) << c.x << "," << c.y;
    }
    // A picture of 4 x 4 words in memory of its own, and sizes it does not
    // hold.
    SharedPicture picture(16, 0);
    for (const Case& c : {Case{-1, 0, 2, 2, 1}, Case{3, 0, 2, 2, 1}, Case{0, 0, 0, 2, 1}, Case{0, 2, 2, 3, 1},
                          Case{0, 0, 2, 2, 0}, Case{0, 0, 2, 2, 17}}) {
        EXPECT_FALSE(painter.sendFrom(picture, 4, 4, c.x, c.y, c.width, c.height, c.scale, c.scale, 0, 0))
            << c.x << "," << c.y;
    }
    EXPECT_FALSE(painter.sendFrom(picture, 4, 5, 0, 0, 1, 1, 1, 1, 0, 0));
    EXPECT_FALSE(painter.sendFrom(picture, 0, 4, 0, 0, 1, 1, 1, 1, 0, 0));
    EXPECT_TRUE(painter.sendFrom(picture, 4, 4, 0, 0, 4, 4, 1, 1, 0, 0));
    EXPECT_FALSE(SharedImagePainter(":no-such-display").isUsable());
}

} // namespace
} // namespace tarnel::platform
