// The VM library's RGB565 raster engine beside pixman on the same memory, in
// the same run: whole-surface and small rectangle fills, area copies, a
// bitmap copied onto the surface, 0xAARRGGBB pixels drawn into RGB565, and
// RGB565 pixels read out as 0xAARRGGBB through the format span blitter.
// Each line prints the median processor time of both sides over alternating
// rounds and the ratio pixman / ours (the speed of ours relative to pixman's;
// the goal is at least 0.8 for each). The engine runs with the library's own
// raster services, as it does outside the simulator.
//
//   bench_raster_engine [--rounds N]
#include "SecondsOf.h"

#include "jvm/raster/Blitter.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterEngine16.h"

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tarnel::jvm;

namespace {

int rounds = 9;

// A row-major bitmap over plain memory in one block.
class MemoryBitmap final : public PixelBuffer {
public:
    MemoryBitmap(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                 std::uint8_t* memory)
        : memory_(memory) {
        init(format, width, height, stride, 1, height, -1);
    }
    std::uint8_t* lockBlock(std::uint32_t n, std::uint32_t) override { return n == 0 ? memory_ : nullptr; }
    std::uint8_t* block(std::uint32_t n) override { return n == 0 ? memory_ : nullptr; }
    std::uint8_t* pixels() override { return memory_; }

private:
    std::uint8_t* memory_;
};

// An RGB565 surface of w x h (stride = even width x 2) with its engine.
struct Surface16 {
    Surface16(std::int32_t w, std::int32_t h) : width(w), height(h) {
        RasterEngine16::initRecord(record, w, h);
        stride = record.stride;
        words.assign(std::size_t(stride) * std::size_t(h) / 4 + 1, 0xFFFFFFFFu);
        engine = std::make_unique<RasterEngine16>(record, PassMemory{pixels(), &dirty, nullptr});
    }
    std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(words.data()); }
    pixman_image_t* image() {
        return pixman_image_create_bits(PIXMAN_r5g6b5, width, height, words.data(), stride);
    }
    std::int32_t width, height, stride;
    EngineRecord record{};
    RasterRect dirty{};
    std::vector<std::uint32_t> words;
    std::unique_ptr<RasterEngine16> engine;
};

void report(const std::string& name, const tarnel::bench::PairedSeconds& t, int repeats) {
    std::printf("%-46s ours %9.1f us  pixman %9.1f us  ratio %.2f\n", name.c_str(), t.ours * 1e6 / repeats,
                t.reference * 1e6 / repeats, t.ours > 0 ? t.reference / t.ours : 0);
}

template <typename Ours, typename Reference>
void pair(const std::string& name, int repeats, Ours ours, Reference reference) {
    const auto t = tarnel::bench::alternatingSeconds(
        [&] {
            for (int i = 0; i < repeats; ++i) ours(i);
        },
        [&] {
            for (int i = 0; i < repeats; ++i) reference(i);
        },
        rounds);
    report(name, t, repeats);
}

void fills(std::int32_t w, std::int32_t h, int repeats) {
    Surface16 s(w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    pair("whole-surface fill " + size + " / pixman_fill", repeats,
         [&](int i) {
             s.engine->setColour(i & 1 ? 0xFF00FF : 0x00FF00);
             s.engine->fillRect({0, 0, w, h});
         },
         [&](int i) { pixman_fill(s.words.data(), s.stride / 4, 16, 0, 0, w, h, i & 1 ? 0xF81F : 0x07E0); });
}

void smallFills(int repeats) {
    Surface16 s(320, 240);
    // 200 rectangles of 3 to 34 pixels a side, spread over the surface.
    std::vector<RasterRect> rects;
    std::uint32_t seed = 12345;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 200; ++i) {
        const std::int32_t rw = 3 + std::int32_t(next() % 32), rh = 3 + std::int32_t(next() % 32);
        rects.push_back({std::int32_t(next() % std::uint32_t(320 - rw)), std::int32_t(next() % std::uint32_t(240 - rh)),
                         rw, rh});
    }
    pair("200 small rectangles 320x240 / pixman_fill", repeats,
         [&](int i) {
             s.engine->setColour(i & 1 ? 0xFF00FF : 0x00FF00);
             for (const RasterRect& r : rects) s.engine->fillRect(r);
         },
         [&](int i) {
             for (const RasterRect& r : rects)
                 pixman_fill(s.words.data(), s.stride / 4, 16, r.x, r.y, r.width, r.height, i & 1 ? 0xF81F : 0x07E0);
         });
}

void copies(std::int32_t w, std::int32_t h, int repeats) {
    Surface16 s(w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Area copies: the lower half moved to the top left, one pixel across
    // so that rows start at odd pixels.
    const RasterRect area{1, h / 2, w - 2, h / 2 - 1};
    pair("copy area " + size + " / pixman_blt", repeats,
         [&](int) { s.engine->copyArea(area, -1, -(h / 2)); },
         [&](int) {
             pixman_blt(s.words.data(), s.words.data(), s.stride / 4, s.stride / 4, 16, 16, area.x, area.y,
                        area.x - 1, 0, area.width, area.height);
         });

    // A whole RGB565 bitmap copied onto the surface.
    std::vector<std::uint32_t> source(std::size_t(s.stride) * std::size_t(h) / 4 + 1, 0x12345678u);
    MemoryBitmap bitmap(kFormatRgb565, std::uint32_t(w), std::uint32_t(h), std::uint32_t(s.stride),
                        reinterpret_cast<std::uint8_t*>(source.data()));
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, source.data(), s.stride);
    pixman_image_t* to = s.image();
    pair("bitmap copy " + size + " / composite SRC", repeats,
         [&](int) { s.engine->drawBitmap(-99, &bitmap, 0, 0, {0, 0, w, h}, nullptr); },
         [&](int) { pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, w, h); });
    pixman_image_unref(from);
    pixman_image_unref(to);
}

void argb(std::int32_t w, std::int32_t h, int repeats) {
    Surface16 s(w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | std::uint32_t(i * 2654435761u >> 8);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, pixels.data(), w * 4);
    pixman_image_t* to = s.image();
    pair("ARGB to RGB565 " + size + " / composite SRC", repeats,
         [&](int) { s.engine->drawRgb({0, 0, w, h}, w, pixels.data()); },
         [&](int) { pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, w, h); });
    pixman_image_unref(from);

    // RGB565 rows read out as 0xAARRGGBB words.
    std::vector<std::uint32_t> out(std::size_t(w) * std::size_t(h));
    std::vector<std::uint32_t> source(pixels.size());
    std::vector<std::uint32_t> alpha(pixels.size()), scratch(pixels.size());
    const BlitBuffers buffers{source.data(), alpha.data(), scratch.data(), std::uint32_t(pixels.size())};
    const BlitSource rows{s.pixels(), s.stride, std::uint32_t(w) * 2, 16, 0, 0};
    const BlitTarget target{reinterpret_cast<std::uint8_t*>(out.data()), w * 4, 32, 0, 0, w, h};
    pixman_image_t* argbImage = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
    pair("RGB565 to ARGB " + size + " / composite SRC", repeats,
         [&](int) {
             FormatSpanBlitter blitter(kFormatRgb565, 0, false);
             blitter.blitRows(buffers, &rows, nullptr, target);
         },
         [&](int) { pixman_image_composite32(PIXMAN_OP_SRC, to, nullptr, argbImage, 0, 0, 0, 0, 0, 0, w, h); });
    pixman_image_unref(argbImage);
    pixman_image_unref(to);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    fills(320, 240, 200);
    fills(1000, 1000, 20);
    smallFills(200);
    copies(320, 240, 200);
    copies(1000, 1000, 20);
    argb(320, 240, 100);
    argb(1000, 1000, 10);
    return 0;
}
