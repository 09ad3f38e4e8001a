// The graphics library's anti-aliased fills of a fixed set of outlines into
// 8-bit masks, and 8-bit masks composited onto an RGB565 screen by the
// screen context, beside pixman compositing the same masks in the same run
// (the ratio printed: our time over pixman's).
#include "ReGrayRasterizer.h"
#include "ReScreenContext.h"
#include "SecondsOf.h"

#include <pixman.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace tarnel::jvm;

namespace {

constexpr int kSize = 96;

// Glyph-like outlines: a ring of conics, a star and a thin slanted bar.
std::vector<std::unique_ptr<ReOutline>> outlineSet() {
    std::vector<std::unique_ptr<ReOutline>> set;
    auto add = [&](std::vector<ReOutlinePoint> points) {
        auto o = std::make_unique<ReOutline>();
        o->addContour(points.data(), std::int32_t(points.size()));
        set.push_back(std::move(o));
    };
    add({{3072, 320, 0}, {5800, 320, 1}, {5800, 3072, 0}, {5800, 5800, 1}, {3072, 5800, 0}, {320, 5800, 1},
         {320, 3072, 0}, {320, 320, 1}});
    add({{3072, 200, 0}, {3800, 2400, 0}, {6000, 2400, 0}, {4200, 3800, 0}, {4900, 6000, 0}, {3072, 4600, 0},
         {1200, 6000, 0}, {1900, 3800, 0}, {100, 2400, 0}, {2300, 2400, 0}});
    add({{500, 5900, 0}, {5400, 300, 0}, {5520, 400, 0}, {620, 6000, 0}});
    return set;
}

} // namespace

int main() {
    std::vector<std::uint32_t> pool(4096 / 4);
    ReStatus status;
    ReGrayRasterizer* gray = ReGrayRasterizer::create(status, pool.data(), 4096);
    auto outlines = outlineSet();
    ReBitmap* mask = reBitmapCreate(status, 7, kSize, kSize, 0, nullptr);
    const double fill = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < 100; ++i)
            for (auto& o : outlines) {
                mask->fill(0);
                gray->renderToBitmap(*o, *mask, 0);
            }
    });
    std::printf("anti-aliased fills: %.2f us per outline\n", fill * 1e6 / (100.0 * double(outlines.size())));

    // Composite the last mask onto an RGB565 screen, ours and pixman's.
    std::vector<std::uint16_t> screen(std::size_t(kSize * kSize), 0xFFFF), reference = screen;
    ReScreenSurface surface;
    surface.pixels = reinterpret_cast<std::uint8_t*>(screen.data());
    surface.width = surface.height = kSize;
    surface.rowStride = kSize * 2;
    ReScreenContext* context = reCreateScreenContext(status, reFontManager());
    context->setSurface(&surface);
    context->attachSurface(3);
    context->setColour(0x203040);
    const double ours = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < 200; ++i)
            context->drawBitmap(*mask, {0, 0});
    });

    pixman_image_t* destination = pixman_image_create_bits(PIXMAN_r5g6b5, kSize, kSize,
                                                           reinterpret_cast<std::uint32_t*>(reference.data()), kSize * 2);
    pixman_image_t* coverage = pixman_image_create_bits(PIXMAN_a8, kSize, kSize,
                                                        reinterpret_cast<std::uint32_t*>(mask->data), mask->stride);
    pixman_color_t colour{0x2020, 0x3030, 0x4040, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
    const double theirs = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < 200; ++i)
            pixman_image_composite32(PIXMAN_OP_OVER, solid, coverage, destination, 0, 0, 0, 0, 0, 0, kSize, kSize);
    });
    std::printf("mask onto RGB565: %.2f us, pixman %.2f us, ratio %.2f\n", ours * 1e6 / 200, theirs * 1e6 / 200,
                ours / theirs);
    pixman_image_unref(solid);
    pixman_image_unref(coverage);
    pixman_image_unref(destination);
    delete context;
    reBitmapDestroy(mask);
    ReGrayRasterizer::destroy(gray);
    return 0;
}
