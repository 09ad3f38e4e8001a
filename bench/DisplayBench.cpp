// The display's speed against pixman, measured in one run:
//   - RasterFillC16, RasterCopyC16 and the global alpha blend on 320 x 240
//     and 1000 x 1000 rasters, against pixman's fill, blit and the
//     composite of a solid colour with a constant alpha;
//   - a full 320 x 240 frame through the colour driver, FilteredLcd and
//     FastScaler at zoom 2, against pixman converting and scaling the same
//     frame (r5g6b5 to r8g8b8, nearest, x2).
// Each line prints both times (best of several rounds) and the ratio
// pixman / ours; the goal is a ratio of at least 0.5 for each.
//
//   bench_display [--rounds N]
#include "display/FastScaler.h"
#include "display/FilteredLcd.h"
#include "api/records/LcdRecords.h"
#include "display/Rowwise16BitColourLcdDriver.h"
#include "display/device/Raster.h"
#include "display/test/LcdTestSupport.h"
#include "module/Option.h"

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tarnel;

namespace {

int rounds = 20;

double bestSeconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

void report(const std::string& name, double ours, double pixman) {
    std::printf("%-40s ours %9.1f us  pixman %9.1f us  ratio %.2f\n", name.c_str(), ours * 1e6, pixman * 1e6,
                pixman / ours);
}

void rasterLines(int w, int h) {
    std::vector<std::uint16_t> a(std::size_t(w) * h, 0x1234), b(std::size_t(w) * h, 0x4321);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, reinterpret_cast<uint32_t*>(b.data()), w * 2);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);

    const double fillOurs = bestSeconds([&] { raster::fillC16(b.data(), w, 0, w, h, 0xF81F); });
    const double fillPixman = bestSeconds([&] {
        pixman_fill(reinterpret_cast<uint32_t*>(b.data()), w / 2, 16, 0, 0, w, h, 0xF81F);
    });
    report("RasterFillC16 " + size + " / pixman_fill", fillOurs, fillPixman);

    const double copyOurs = bestSeconds([&] { raster::copyC16(a.data(), w, 0, b.data(), w, 0, w, h); });
    const double copyPixman = bestSeconds([&] {
        pixman_blt(reinterpret_cast<uint32_t*>(a.data()), reinterpret_cast<uint32_t*>(b.data()), w / 2, w / 2, 16, 16,
                   0, 0, 0, 0, w, h);
    });
    report("RasterCopyC16 " + size + " / pixman_blt", copyOurs, copyPixman);

    const double blendOurs = bestSeconds([&] { raster::globalAlphaBlendC16(b.data(), w, 0, 128, w, h, 0xFFFF); });
    pixman_color_t white = {0x8080, 0x8080, 0x8080, 0x8080}; // premultiplied, alpha one half
    pixman_image_t* solid = pixman_image_create_solid_fill(&white);
    const double blendPixman = bestSeconds(
        [&] { pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h); });
    report("RasterGlobalAlphaBlendC16 " + size + " / OVER solid", blendOurs, blendPixman);
    pixman_image_unref(solid);
    pixman_image_unref(dst);
}

void frameLine() {
    constexpr int w = 320, h = 240;
    auto lcdOptions = testing::filteredLcdOptions(w, h, 0, {2});
    FilteredLcd lcd(*lcdOptions);
    auto& driverOptions = ImplementationInfoTemplate<Rowwise16BitColourLcdDriver>::instance().getOptionSet();
    testing::addOption(driverOptions, "requires-backlight", false);
    testing::addOption(driverOptions, "subpixel-masking", false);
    Rowwise16BitColourLcdDriver driver(driverOptions);
    std::vector<std::uint16_t> frame(std::size_t(w) * h);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    }
    LcdBitmap bitmap{0, w, h, frame.data()};
    const double ours = bestSeconds([&] { driver.lcdBitBltToLcdColour(&bitmap, 0, 0, w, h); });

    pixman_image_t* src = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, reinterpret_cast<uint32_t*>(frame.data()), w * 2);
    const int stride = (w * 2 * 3 + 3) & ~3;
    std::vector<std::uint32_t> outBits(std::size_t(stride) * h * 2 / 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r8g8b8, w * 2, h * 2, outBits.data(), stride);
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(src, &scale);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    const double pixman = bestSeconds(
        [&] { pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w * 2, h * 2); });
    report("320x240 frame: driver, surface, zoom 2 / pixman convert+scale", ours, pixman);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--rounds") {
        rounds = std::max(1, std::atoi(argv[2]));
    }
    Lcd::InterfaceInfoType::instance().setRequired(true);
    rasterLines(320, 240);
    rasterLines(1000, 1000);
    frameLine();
    return 0;
}
