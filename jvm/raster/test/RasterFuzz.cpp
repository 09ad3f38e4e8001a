// Fuzz driver: random drawing operations on each engine over a guarded
// surface. Bytes choose the format and a sequence of operations with their
// arguments (extreme coordinates, sizes, angles, widths, dash patterns and
// vertex lists); after every operation the guard words around the pixel
// memory must be intact.
#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/ThickOutline.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/Surface.h"

#include "FuzzMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

// A forward-only cursor over the fuzz input, which it borrows and doesn't copy. Once the bytes run
// out each read yields 0, so a decode that has begun can finish: word() gives 0, and coord() sees
// kind 0 and returns extremes[0], which is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The first byte lands in the low bits, so bytes 01 02 00 00 give 513. byte() returns an
    // unsigned 32-bit value, which keeps the shift by 24 well defined.
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= byte() << (8 * i);
        return w;
    }
    // A coordinate: mostly near the surface, sometimes extreme.
    std::int32_t coord() {
        // With 13 entries and kinds 0 to 23, the first 11 are each reached by two kinds and the
        // last two by one.
        static const std::int32_t extremes[] = {0, -1, 1, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1,
                                                -65536, 65536, 8191, -8192, 32767, -32768};
        const std::uint32_t kind = byte();
        if (kind < 24)
            return extremes[kind % (sizeof extremes / sizeof extremes[0])];
        // Another 24 of the 256 kinds take a raw 32-bit value, leaving 208 for the ordinary range
        // below.
        if (kind < 48)
            return static_cast<std::int32_t>(word());
        // The 16-bit value is cut to 0 to 399 and shifted to -80 to 319, so it can fall on either
        // side of a surface whose dimensions are under 80.
        return static_cast<std::int32_t>(byte() | (byte() << 8)) % 400 - 80;
    }
    // Braced initialisers are evaluated left to right, so the input bytes fill the fields in the
    // order written.
    RasterRect rect() { return {coord(), coord(), coord(), coord()}; }
    RasterPoint point() { return {coord(), coord()}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Every operation keeps inside the surface and never opens a second arena.
void check(const Surface& surface, const RecordingServices& services, std::uint32_t code) {
    // Run after each operation, so the code printed is that of the operation that did the damage.
    // Aborting is what makes a fuzzer record the input as a failure.
    if (!surface.guardsIntact()) {
        std::fprintf(stderr, "operation %u wrote outside the surface\n", code);
        std::abort();
    }
    // The recording services store an error screen and carry on, so an error shows only if the
    // list is looked at here.
    if (!services.errors.empty()) {
        std::fprintf(stderr, "operation %u raised VM error %u\n", code, services.errors[0].code);
        std::abort();
    }
}

// Decodes one input in a fixed order: surface format and size, three bitmaps, then up to 64
// operations. The services are declared first and so destroyed last, which keeps them installed
// while the surface and bitmaps are torn down.
void exercise(const std::uint8_t* data, std::size_t size) {
    RecordingServices services;
    Input in(data, size);
    const SurfaceFormat formats[] = {SurfaceFormat::Rgb565, SurfaceFormat::Grey, SurfaceFormat::Mono};
    // The dimensions come out as 40 to 79 and 30 to 79, so no input can ask for an empty surface.
    Surface surface(formats[in.byte() % 3], 40 + static_cast<std::int32_t>(in.byte() % 40),
                    30 + static_cast<std::int32_t>(in.byte() % 50));
    FakeBitmaps vm;
    const std::uint32_t bitmapFormats[] = {kFormatMono, kFormatGrey, kFormatAlpha8, kFormatRgb565};
    std::vector<std::uint32_t> bitmaps;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t b = vm.newBitmap(bitmapFormats[in.byte() % 4], 1 + in.byte() % 40, 1 + in.byte() % 40,
                                             false, in.byte() % 2 ? 64 : 0);
        // A bitmap with one block names its pixel array directly; otherwise the array comes from
        // the block table. Only entry 0 of the table is filled, so later blocks take no input
        // bytes.
        for (auto& x : vm.bytes(vm.words(b)[kWordBlockCount] == 1 ? vm.words(b)[kWordPixelArray]
                                                                   : vm.referenceAt(vm.words(b)[kWordBlockTable], 0)))
            x = static_cast<std::uint8_t>(in.byte());
        bitmaps.push_back(b);
    }
    // Input is tested only between operations; one that runs dry halfway completes with zeros.
    for (int op = 0; op < 64 && in.more(); ++op) {
        // Fetched on every turn instead of being held across the loop, because the default case
        // starts a new pass on the surface.
        RasterEngine& e = surface.engine();
        // Codes 0 to 24 have a case and 25 falls to the default, so byte 51 starts a new pass. A
        // new case needs a larger modulus, which also changes what stored inputs decode to.
        const std::uint32_t code = in.byte() % 26;
        switch (code) {
        case 0: e.setClip(in.rect()); break;
        case 1: e.setDash(in.word()); break;
        case 2: e.setColour(in.word()); break;
        case 3: e.setAlpha(static_cast<std::uint8_t>(in.byte())); break;
        case 4: e.setStrokeWidth(static_cast<std::uint8_t>(in.byte() % 24)); break;
        case 5: e.setStyle(static_cast<std::uint8_t>(in.byte())); break;
        case 6: e.setMode(in.byte() & 7, in.byte() & 1); break;
        case 7: e.drawPixel(in.coord(), in.coord()); break;
        case 8: e.drawLine(in.coord(), in.coord(), in.coord(), in.coord()); break;
        case 9: e.drawRect(in.rect()); break;
        case 10: e.fillRect(in.rect()); break;
        case 11: {
            const RasterRect r = in.rect();
            e.drawRoundRect(r, in.coord(), in.coord());
            break;
        }
        case 12: {
            const RasterRect r = in.rect();
            e.fillRoundRect(r, in.coord(), in.coord());
            break;
        }
        case 13: {
            const RasterRect r = in.rect();
            // The modulus is taken while the word is still unsigned, so the last argument is 0 to
            // 719, never negative but possibly beyond a full turn: 0xFFFFFFFF gives 255.
            e.drawArc(r, normalizeDegrees(in.coord()), static_cast<std::int32_t>(in.word() % 720));
            break;
        }
        case 14: {
            const RasterRect r = in.rect();
            e.fillArc(r, normalizeDegrees(in.coord()), static_cast<std::int32_t>(in.word() % 720));
            break;
        }
        case 15: {
            const RasterPoint c = in.point(), p = in.point(), q = in.point();
            if (in.byte() & 1)
                e.drawArcThroughPoints(c, p, q, normalizeDegrees(in.coord()), static_cast<std::int32_t>(in.word() % 720));
            else
                e.fillArcThroughPoints(c, p, q, normalizeDegrees(in.coord()), static_cast<std::int32_t>(in.word() % 720));
            break;
        }
        case 16:
        case 17: {
            const std::int32_t n = static_cast<std::int32_t>(in.byte() % 40);
            // One spare element keeps data() pointing at real storage when n is 0.
            std::vector<std::int32_t> xs(std::size_t(n) + 1), ys(std::size_t(n) + 1);
            std::vector<std::uint32_t> colours(std::size_t(n) + 1);
            for (std::int32_t i = 0; i < n; ++i) {
                xs[std::size_t(i)] = in.coord();
                ys[std::size_t(i)] = in.coord();
                colours[std::size_t(i)] = in.word();
            }
            // The split may equal 0 or n, which makes one of the two contours empty. With n = 10,
            // byte 25 gives 25 % 11 = 3: vertices 0 to 2, then 3 to 9.
            const std::int32_t split = n ? static_cast<std::int32_t>(in.byte()) % (n + 1) : 0;
            const std::int32_t starts[] = {0, split, n};
            // The arena lives only inside this case's braces, so it is gone before the next
            // operation can open its own.
            StackAlloc arena;
            if (code == 16)
                e.fillPath(arena, xs.data(), ys.data(), in.byte() & 1 ? colours.data() : nullptr, nullptr, starts, 2);
            else
                strokePath(e, arena, xs.data(), ys.data(), in.byte(), nullptr, starts, 2, in.byte() & 1, nullptr);
            break;
        }
        case 18: {
            const RasterRect r = in.rect();
            e.copyArea(r, in.coord(), in.coord());
            break;
        }
        case 19: e.invertRect(in.rect()); break;
        case 20: {
            // The caller hands in pixels for the whole rectangle.
            std::uint32_t px[64];
            for (auto& p : px)
                p = in.word();
            // At most 8 wide and 7 high, with rows 8 pixels apart, so at most 56 of the 64 entries
            // in px are needed.
            const RasterRect r{in.coord(), in.coord(), static_cast<std::int32_t>(in.byte() % 9),
                               static_cast<std::int32_t>(in.byte() % 8)};
            e.drawRgb(r, 8, px);
            break;
        }
        case 21:
        case 22: {
            JavaPixelBuffer source(vm, bitmaps[in.byte() % bitmaps.size()]);
            JavaPixelBuffer alpha(vm, bitmaps[in.byte() % bitmaps.size()]);
            // Yields -99 to -74 or 0 to 25: a first byte of 5 gives -94, or 5 when the second byte
            // is odd.
            const std::int32_t mode = static_cast<std::int32_t>(in.byte() % 26) - 99 + (in.byte() & 1 ? 99 : 0);
            // The alpha buffer is built either way, from a bitmap of any of the four formats and
            // perhaps the source itself, but is passed on for odd bytes only.
            PixelBuffer* a = in.byte() & 1 ? &alpha : nullptr;
            const RasterRect r = in.rect();
            if (code == 21)
                e.drawBitmap(mode, &source, in.coord(), in.coord(), r, a);
            else
                e.tileBitmap(mode, &source, r, in.point(), a);
            break;
        }
        case 23: {
            // Declared before the paint that takes its address, so it is destroyed after it.
            JavaPixelBuffer image(vm, bitmaps[in.byte() % bitmaps.size()]);
            BitmapPaint paint(&image, nullptr);
            paint.setOrigin(in.coord(), in.coord());
            paint.setWrap(static_cast<std::int32_t>(in.word()), static_cast<std::int32_t>(in.word()));
            paint.setTransform(in.coord(), in.coord(), in.coord(), in.coord());
            const std::int32_t xs[] = {in.coord(), in.coord(), in.coord()}, ys[] = {in.coord(), in.coord(), in.coord()};
            const std::int32_t starts[] = {0, 3};
            StackAlloc arena;
            e.fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
            break;
        }
        case 24: e.clearToTransparent(); break;
        default: surface.view(); break;  // a new drawing pass over the same record
        }
        check(surface, services, code);
    }
}

} // namespace

// The entry point libFuzzer calls for each input; 0 is the return value for an input that ran
// normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Built only without TARNEL_LIBFUZZER, since libFuzzer brings its own main and two would clash at
// link time.
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0x5EED0053u, 2048,
                                           [](const std::uint8_t* d, std::size_t n) { exercise(d, n); });
}
#endif
