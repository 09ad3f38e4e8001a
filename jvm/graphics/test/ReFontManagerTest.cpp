/*
 * Checks the shared font manager's defaults, rendering and rounding, then the pen that turns a
 * step into an outline. reFontManager hands every caller the same object, so a test that changes a
 * setting must put it back. The pen tests create and initialise their own pens. Lengths are mostly
 * 26.6, with 64 to the pixel.
 */
#include "ReFontManager.h"

#include "OutlineBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnel::jvm {
namespace {

TEST(ReFontManager, MadeOnceAndHeldUnderItsRegistryIdentifier) {
    ReFontManager* manager = reFontManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(reFontManager(), manager);
    auto* holder = static_cast<ReFontManager**>(reLookupObject(kReFontManagerHolderId));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(*holder, manager);
    EXPECT_EQ(manager->defaultRenderMode, 1);
    EXPECT_EQ(manager->ellipsisChar, 0x2026);
    EXPECT_EQ(manager->replacementChar, 0xFFFF);
    EXPECT_EQ(manager->scratchAllocator, nullptr);
    EXPECT_EQ(manager->renderOptions[0], kReOne);
}

TEST(ReFontManager, RendersByTheTargetsDepth) {
    ReFontManager* manager = reFontManager();
    auto square = test::outlineOf({test::rect26(0, 0, 128, 128)});
    ReStatus status;
    struct Case { std::int32_t format; ReStatus result; std::uint32_t pixel; };
    // The square covers two by two pixels, so pixel (1, 1) lies inside it. The two accepted
    // formats give full coverage as 1 and 255; a refused target keeps the value it was created
    // with.
    for (Case c : {Case{0, re::ok, 1}, {7, re::ok, 255}, {3, re::wrongTarget, 0}, {refmt::colour | 15, re::wrongTarget, 0xFFFF}}) {
        ReBitmap* target = reBitmapCreate(status, c.format, 4, 4, 0, nullptr);
        EXPECT_EQ(manager->renderOutline(*square, *target, 0), c.result) << c.format;
        EXPECT_EQ(target->getPixel(1, 1), c.pixel) << c.format;
        reBitmapDestroy(target);
    }
}

TEST(ReFontManager, ToPixelsDividesByTheScaleAndRounds) {
    ReFontManager* manager = reFontManager();
    // 0x18000 is exactly 1.5 and rounds up to 2; one unit less rounds down to 1.
    EXPECT_EQ(manager->toPixels(0x18000), 2);
    EXPECT_EQ(manager->toPixels(0x17FFF), 1);
    manager->scaleY = 2 * kReOne;
    EXPECT_EQ(manager->toPixels(6 * kReOne), 3);
    // Restores the shared manager's scale for later tests.
    manager->scaleY = kReOne;
}

TEST(RePen, ExtentFollowsThePenTransform) {
    RePen pen;
    ASSERT_EQ(pen.init(), re::ok);
    EXPECT_EQ(pen.width(), 64);
    EXPECT_EQ(pen.height(), 64);
    ReTransform wide(2 * kReOne, 0, 0, kReOne, 0, 0);
    pen.setTransform(wide);
    EXPECT_EQ(pen.width(), 128);
    EXPECT_EQ(pen.height(), 64);
    const ReOutlinePoint first = *pen.outline().point(2);
    pen.setTransform(wide);   // the same transform again: nothing is reset
    // The saved point shows that a repeated transform is not applied on top of the first, which
    // would double x from 64 to 128.
    EXPECT_EQ(*pen.outline().point(2), first);
    EXPECT_EQ(first.x, 64);
    pen.setTransform(ReTransform());
    EXPECT_EQ(*pen.outline().point(2), kReDefaultPen[2]);
}

TEST(RePen, AHorizontalStepIsOnePixelHighWithRoundEnds) {
    RePen pen;
    ASSERT_EQ(pen.init(), re::ok);
    ReOutline stroke;
    RePoint corners[4];
    ASSERT_EQ(pen.strokeStep({0, 0}, {10, 0}, false, stroke, 0, 1, corners), re::ok);
    // Whole pixels with a pen 64 wide are moved to pixel centres.
    EXPECT_EQ(std::abs(corners[0].y - corners[2].y), 64);
    // Half a pixel, 32, is added to both ends: 0 becomes 32 and 10 pixels become 640 + 32 = 672.
    // The round ends reach 32 further, which gives the box from 0 to 11.
    EXPECT_EQ(corners[0].x, 32);
    EXPECT_EQ(corners[1].x, 672);
    ReRect box = stroke.boundingBox();
    EXPECT_EQ(box, (ReRect{0, 0, 11, 1}));
    // A step given in 26.6 with a fraction is not moved.
    ReOutline exact;
    ASSERT_EQ(pen.strokeStep({5, 0}, {100, 0}, true, exact, 0, 1, corners), re::ok);
    EXPECT_EQ(corners[0].x, 5);
}

} // namespace
} // namespace tarnel::jvm
