// The 16.16 fixed-point helpers that the fixed-point natives and the drawing
// code share.
#include "jvm/natives/FixedPoint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel::jvm {
namespace {

// Table-driven tests that pin exact results of the helpers, so a change of rounding, saturation or
// table data shows as a difference of one unit. Most tests walk an array of cases and stream the
// input into the failure message, which tells which row broke. The tests share no state and can
// run in any order. In this test a zero divisor gives the limit that matches the dividend's sign,
// with 0/0 counted as positive, and 1.0/3.0 is 65536 * 65536 / 196608 = 21845.33, cut to 21845 and
// mirrored to -21845 for -1.0.
TEST(FixedPoint, DivisionSaturatesOnZeroAndTruncatesTowardZero) {
    struct Case {
        std::int32_t a, b, expected;
    } cases[] = {
        {5, 0, INT32_MAX}, {0, 0, INT32_MAX}, {-5, 0, INT32_MIN},
        {kFxOne, 3 * kFxOne, 21845}, {-kFxOne, 3 * kFxOne, -21845}, {7 * kFxOne, 2 * kFxOne, 0x38000},
    };
    for (const Case& c : cases) EXPECT_EQ(fxDiv(c.a, c.b), c.expected) << c.a << "/" << c.b;
}

TEST(FixedPoint, Rounding) {
    struct Case {
        // Exact halves go down, not away from zero: 0x8000 (0.5) gives 0, 0x18000 (1.5) gives 1
        // and -0x8000 (-0.5) gives -1. INT32_MAX must round up to 0x8000 without the rounding step
        // overflowing 32 bits.
        std::int32_t a, toInt, round64;
    } cases[] = {
        {0x8000, 0, 0}, {0x18000, 1, 1}, {-0x8000, -1, -1}, {0x8001, 1, 1}, {0x17FFF, 1, 1}, {INT32_MAX, 0x8000, 0x8000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fxRoundToInt(c.a), c.toInt) << c.a;
        EXPECT_EQ(fxRound64(c.a), c.round64) << c.a;
    }
    EXPECT_EQ(fxRound64(static_cast<__int128>(INT64_MAX) * 4), INT32_MAX);  // saturates
    EXPECT_EQ(fxRound64(static_cast<__int128>(INT64_MIN) * 4), INT32_MIN);
}

TEST(FixedPoint, SquareRoots) {
    struct Case {
        // A root is in 16.16 as well, so the raw result is sqrt(a * 65536). For 2.0 that is
        // 92681.9, which must come out rounded as 92682, not cut to 92681. Negative input gives 0.
        std::int32_t a, root;
    } cases[] = {{0x40000, 0x20000}, {0, 0}, {-0x40000, 0}, {kFxOne, kFxOne}, {2 * kFxOne, 92682}};
    for (const Case& c : cases) EXPECT_EQ(fxSqrt(c.a), c.root) << c.a;
    EXPECT_EQ(fxSqrt64(0), 0);
    EXPECT_EQ(fxSqrt64(-1), 0);
    EXPECT_EQ(fxSqrt64(std::int64_t{0x40000}), 0x20000);
    EXPECT_EQ(fxSqrt64(std::int64_t{10000} * 10000 * 65536), 10000 * kFxOne);  // beyond 32 bits
}

TEST(FixedPoint, SineTableInDegrees) {
    struct Case {
        // The table peaks at 65535, one unit short of 1.0, so callers never see a full 65536 at
        // these right angles. Negative angles and those past a full turn wrap.
        std::int32_t degrees, sine, cosine;
    } cases[] = {
        {kFxDegrees90, 65535, 0},  {0, 0, 65535},           {-kFxDegrees90, -65535, 0},
        {kFxDegrees180, 0, -65535}, {-kFxDegrees360, 0, 65535}, {kFxDegrees360 + kFxDegrees90, 65535, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fxSinDegrees(c.degrees), c.sine) << c.degrees;
        EXPECT_EQ(fxCosDegrees(c.degrees), c.cosine) << c.degrees;
    }
    // Steps of 7 degrees land on a different whole degree of the circle each time. The tolerance
    // is about 7.5 raw units.
    for (std::int32_t d = -720; d <= 720; d += 7) {
        const double expected = std::sin(d * M_PI / 180) * 65536;
        EXPECT_NEAR(fxSinDegrees(d * kFxOne), expected, 0.0001 * 65536 + 1) << d;
    }
}

TEST(FixedPoint, ArcTangentInDegrees) {
    struct Case {
        // The results are approximations fixed to the unit: 45 degrees would be 2949120, but
        // 2949055 is expected. The second quadrant is 180 degrees less the first-quadrant angle:
        // 11796480 - 2949055 = 8847425.
        std::int32_t y, x, degrees;
    } cases[] = {
        {0, 0, 0},
        {kFxOne, kFxOne, 2949055},
        {kFxOne, -kFxOne, 8847425},
        {-kFxOne, -kFxOne, -8847425},
        {kFxOne, 0, kFxDegrees90},
        {kFxOne, 2 * kFxOne, 1740932},
        {0, -kFxOne, kFxDegrees180},
    };
    for (const Case& c : cases) EXPECT_EQ(fxAtan2Degrees(c.y, c.x), c.degrees) << c.y << "," << c.x;
    EXPECT_GT(fxAtan2Degrees(INT32_MIN, 1), -kFxDegrees90 - 2);  // the most negative value as its magnitude
}

TEST(FixedPoint, TransformPointsClampsToSixteenBits) {
    const std::int32_t identity[6] = {kFxOne, 0, 0, 0, kFxOne, 0};
    // Entries 0 and 2 scale and shift x, entry 4 scales y. The matrix is 16.16 while the points
    // are whole numbers, so y = -20000 doubles to -40000 and is clamped.
    const std::int32_t scaleHalf[6] = {kFxOne / 2, 0, 3 * kFxOne, 0, 2 * kFxOne, 0};
    const std::int32_t xs[] = {40000, -40000, 5}, ys[] = {0, 7, -20000};
    std::int32_t ox[3], oy[3];
    transformPoints(identity, xs, ys, ox, oy, 3);
    EXPECT_EQ(ox[0], 32767);
    EXPECT_EQ(ox[1], -32768);
    EXPECT_EQ(oy[1], 7);
    transformPoints(scaleHalf, xs, ys, ox, oy, 3);
    EXPECT_EQ(ox[2], 5);  // 2.5 + 3, shifted down (the translation is added before the shift)
    EXPECT_EQ(oy[2], -32768);
}

TEST(FixedPoint, SegmentIntersection) {
    struct Case {
        const char* what;
        // Two segments as x, y pairs, the first four numbers being the first segment. In the last
        // case the lines cross at (2.5, 2.5), which lies on neither segment.
        std::int32_t c[8];
        bool meet;
    } cases[] = {
        {"crossing diagonals", {0, 0, 10, 10, 0, 10, 10, 0}, true},
        {"parallel lines", {0, 0, 10, 10, 0, 1, 10, 11}, false},
        {"vertical on one x far apart", {3, 0, 3, 1, 3, 100, 3, 200}, true},
        {"vertical on different x", {3, 0, 3, 1, 4, 0, 4, 1}, false},
        {"a vertical crossing a horizontal", {5, -5, 5, 5, 0, 0, 10, 0}, true},
        {"a vertical beside a short one", {5, -5, 5, 5, 6, 0, 10, 0}, false},
        {"apart on one line's extension", {0, 0, 1, 1, 5, 0, 6, -1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fxSegmentsIntersect(c.c[0], c.c[1], c.c[2], c.c[3], c.c[4], c.c[5], c.c[6], c.c[7]), c.meet) << c.what;
}

} // namespace
} // namespace tarnel::jvm
