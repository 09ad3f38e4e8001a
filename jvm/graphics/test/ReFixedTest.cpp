/*
 * Checks 16.16 fixed-point arithmetic, the transform built on it and integer rectangles. Values
 * that must be exact come from tables, where 0x10000 stands for one; roots, sines and cosines are
 * also compared with the floating-point library. The tests share no state, so they run in any
 * order.
 */
#include "ReFixed.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel::jvm {
namespace {

TEST(ReFixed, MultiplyAndDivideTables) {
    struct Case { ReFixed x, y, product; };
    // 0x18000 is 1.5, and 1.5 times 1.5 gives 2.25, or 0x24000. One unit times a half is half a
    // unit and must round up to 1, not vanish.
    for (Case c : {Case{0x18000, 0x18000, 0x24000}, {1, 0x8000, 1}, {0, 5, 0}, {-0x20000, 0x18000, -0x30000},
                   {0x7FFF0000, kReOne, 0x7FFF0000}, {-0x10000, -0x10000, 0x10000}}) {
        ReFixed x = c.x;
        EXPECT_EQ(reFixedMul(x, c.y), c.product);
        // The multiplication also stores its product in the first argument, which is why x is a
        // copy of the case.
        EXPECT_EQ(x, c.product);
    }
    struct DivCase { ReFixed x, y, quotient; };
    // Division by zero saturates with the sign of the dividend, so -5 / 0 gives -0x7FFFFFFF, while
    // 0 / 0 gives 0.
    for (DivCase c : {DivCase{0x30000, 0x20000, 0x18000}, {5, 0, 0x7FFFFFFF}, {-5, 0, -0x7FFFFFFF}, {0, 0, 0},
                      {0x8000, 0x20000, 0x4000}, {-0x30000, 0x20000, -0x18000}, {0x123456, kReOne, 0x123456}}) {
        EXPECT_EQ(reDiv(c.x, c.y), c.quotient) << c.x << " / " << c.y;
    }
}

TEST(ReFixed, SquareRootAndVectorLength) {
    for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 1000000u, 0xFFFFFFFFu, 0x7FFFFFFFu})
        EXPECT_EQ(reIntSqrt(n), std::uint32_t(std::floor(std::sqrt(double(n))))) << n;
    EXPECT_EQ(reVectorLength(3, 4), 5);
    EXPECT_EQ(reVectorLength(100000, 0), 100000);
    EXPECT_EQ(reVectorLength(-6, 8), 10);
    EXPECT_NEAR(reVectorLength(300000, 400000), 500000, 4);
}

TEST(ReFixed, SineAndCosineMatchTheCircle) {
    struct Case { ReFixed angle, sine, cosine; };
    // Angles are 16.16 degrees: 0x5A0000 is 90, and 450 must wrap round to the same result.
    for (Case c : {Case{0, 0, 0x10000}, {0x5A0000, 0x10000, 0}, {-0x5A0000, -0x10000, 0}, {450 << 16, 0x10000, 0}}) {
        ReFixed s, co;
        reSinCos(c.angle, s, co);
        EXPECT_EQ(s, c.sine) << c.angle;
        EXPECT_EQ(co, c.cosine) << c.angle;
    }
    for (int degrees = -720; degrees <= 720; degrees += 7) {
        ReFixed s, co;
        reSinCos(degrees << 16, s, co);
        double radians = degrees * M_PI / 180.0;
        EXPECT_NEAR(s / 65536.0, std::sin(radians), 1e-4) << degrees;
        EXPECT_NEAR(co / 65536.0, std::cos(radians), 1e-4) << degrees;
    }
}

TEST(ReTransform, RotateToTheAxesAndOtherDirections) {
    struct Case { int dx, dy; ReFixed a, b, c, d; };
    // The pair a, b is the unit vector of the direction, so the lengths 5, 3, 7 and 2 must drop
    // out exactly.
    for (Case k : {Case{0, 5, 0, kReOne, -kReOne, 0}, {3, 0, kReOne, 0, 0, kReOne}, {-7, 0, -kReOne, 0, 0, -kReOne},
                   {0, -2, 0, -kReOne, kReOne, 0}}) {
        ReTransform t;
        t.rotateTo(k.dx, k.dy);
        EXPECT_EQ(t.a, k.a);
        EXPECT_EQ(t.b, k.b);
        EXPECT_EQ(t.c, k.c);
        EXPECT_EQ(t.d, k.d);
    }
    ReTransform t;
    t.rotateTo(1, 1);
    EXPECT_NEAR(t.a / 65536.0, std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(t.b / 65536.0, std::sqrt(0.5), 1e-4);
    EXPECT_FALSE(t.identity);
}

TEST(ReTransform, ConcatScaleMapAndIdentity) {
    ReTransform t(kReOne, 0, 0, kReOne, 0, 0);
    EXPECT_TRUE(t.identity);
    t.concat(ReTransform());
    EXPECT_TRUE(t.identity);
    t.scale(2 * kReOne, 3 * kReOne);
    t.translate(5 * kReOne, -kReOne);
    // Scaling comes before the offset: 4 * 2 + 5 = 13 and 10 * 3 - 1 = 29.
    EXPECT_EQ(t.mapPoint(4, 10), (RePoint{13, 29}));
    ReFixed x = kReOne / 2, y = kReOne;
    t.mapFixed(x, y);
    EXPECT_EQ(x, 6 * kReOne);
    EXPECT_EQ(y, 2 * kReOne);
    // Scale then rotate by 90 degrees: x goes to y.
    t = ReTransform();
    t.scale(2 * kReOne, kReOne);
    t.rotateTo(0, 1);
    EXPECT_EQ(t.mapPoint(3, 0), (RePoint{0, 6}));
    EXPECT_TRUE(ReTransform().equals(ReTransform(kReOne, 0, 0, kReOne, 0, 0)));
    EXPECT_FALSE(t.equals(ReTransform()));
}

TEST(ReRect, UnionIgnoresEmptyAndIntersectMayBeEmpty) {
    ReRect r{0, 0, 0, 0};
    r.unionWith({2, 3, 5, 6});
    EXPECT_EQ(r, (ReRect{2, 3, 5, 6}));
    r.unionWith({10, 10, 10, 20});
    EXPECT_EQ(r, (ReRect{2, 3, 5, 6}));
    r.unionWith({-1, 4, 3, 9});
    EXPECT_EQ(r, (ReRect{-1, 3, 5, 9}));
    // The left edge becomes 6 and the right edge stays 5, so the result is empty.
    r.intersectWith({6, 0, 8, 2});
    EXPECT_TRUE(r.isEmpty());
}

} // namespace
} // namespace tarnel::jvm
