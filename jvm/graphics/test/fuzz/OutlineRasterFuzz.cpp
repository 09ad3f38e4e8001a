// Fuzz driver: random outlines through both rasterizers (over the small
// pools that force band halving) and the exact bounding box. Every status is
// one of the library's, nothing is written outside the targets, and a
// successful render draws only inside the exact box.
#include "FuzzMain.h"

#include "ReGrayRasterizer.h"
#include "ReMonoRasterizer.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tarnel::jvm;

// Turns the input bytes into an outline, measures its boxes, renders it once in grey and once in
// mono, and aborts when a rule is broken, which is how the fuzzer learns of a failure. Byte 0 sets
// the scale and the pool size; each following group of three bytes is a point. Four bytes are the
// least that give one point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    ReOutline outline;
    std::vector<ReOutlinePoint> contour;
    const int scale = 1 + data[0] % 64;
    for (std::size_t i = 1; i + 2 < size; i += 3) {
        std::uint8_t kind = data[i];
        // Two set top bits close the contour collected so far; the same byte then still supplies
        // the tag of the new contour's first point.
        if ((kind & 0xC0) == 0xC0 && !contour.empty()) {
            outline.addContour(contour.data(), std::int32_t(contour.size()));
            contour.clear();
        }
        std::int32_t x = (std::int32_t(data[i + 1]) - 64) * scale, y = (std::int32_t(data[i + 2]) - 64) * scale;
        // The tests run in order, so a kind of 19 gives tag 7 and never reaches the test for an on
        // point; 6 fails both and gives 0.
        contour.push_back({x, y, kind % 5 == 4 ? 7 : kind % 4 == 3 ? retag::on : kind % 3});
    }
    if (!contour.empty())
        outline.addContour(contour.data(), std::int32_t(contour.size()));

    // The top two bits of byte 0 choose 256, 1280, 2304 or 3328 bytes. Both rasterizers get the
    // same memory, so their renders run one after the other.
    const std::int32_t poolBytes = 256 + 64 * (data[0] >> 6) * 16;
    std::vector<std::uint32_t> pool(std::size_t(poolBytes) / 4);
    ReStatus status;
    ReGrayRasterizer* gray = ReGrayRasterizer::create(status, pool.data(), poolBytes);
    ReMonoRasterizer* mono = ReMonoRasterizer::create(status, pool.data(), poolBytes);
    ReBitmap* mask = reBitmapCreate(status, 7, 37, 29, 0, nullptr);
    ReBitmap* bits = reBitmapCreate(status, 0, 37, 29, 0, nullptr);
    ReRect box = outline.boundingBox();
    ReRect control = outline.controlBoxPixels();
    // A curve stays within the hull of its control points, so the exact box can never reach past
    // the control box.
    if (!box.isEmpty() && (box.left < control.left || box.top < control.top || box.right > control.right ||
                           box.bottom > control.bottom)) {
        std::fprintf(stderr, "exact box %d %d %d %d beyond the control box %d %d %d %d:", box.left, box.top, box.right,
                     box.bottom, control.left, control.top, control.right, control.bottom);
        for (std::int32_t i = 0; i < outline.pointCount(); ++i)
            std::fprintf(stderr, " %d,%d,%d", outline.point(i)->x, outline.point(i)->y, outline.point(i)->tag);
        std::fprintf(stderr, "\n");
        std::abort();
    }
    ReStatus g = gray->renderToBitmap(outline, *mask, data[1] & 1);
    ReStatus m = mono->render(outline, *bits, 0);
    // Failing on the outline or on the cells is a legitimate outcome; any other error aborts.
    for (ReStatus s : {g, m})
        if (s != re::ok && s != re::badOutline && s != re::cellOverflow)
            std::abort();
    // The slack admits columns left - 1 and right, and rows likewise; the mono bitmap is judged by
    // its status alone.
    if (g == re::ok) {
        // Coverage only inside the exact box (a pixel of slack for rounding).
        for (std::int32_t y = 0; y < mask->height; ++y)
            for (std::int32_t x = 0; x < mask->width; ++x)
                if (mask->getPixel(x, y) != 0 &&
                    (x < box.left - 1 || x > box.right || y < box.top - 1 || y > box.bottom))
                    std::abort();
    }
    reBitmapDestroy(mask);
    reBitmapDestroy(bits);
    ReGrayRasterizer::destroy(gray);
    ReMonoRasterizer::destroy(mono);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// libFuzzer brings its own main, so this one is built only without it.
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0xface, 120,
        LLVMFuzzerTestOneInput);
}
#endif
