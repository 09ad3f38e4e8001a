/*
 * Draws named scenes with a raster engine and turns the result into something a test can judge:
 * RGB pictures, PNG files and messages about wrong pixels. The table pairs a draw function with a
 * few expected pixels; renderScene runs that function on a fresh Surface, so clip, dash or mode
 * settings cannot pass from one scene to the next. The pixels are then read through Surface::rgb,
 * which hides how a format stores them. The PNG functions use libpng's simplified interface on
 * tightly packed rows, the layout surfacePicture produces.
 */
#include "jvm/raster/test/Scenes.h"

#include "jvm/raster/Bezier.h"
#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/ThickOutline.h"
#include "jvm/raster/test/FakeBitmaps.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace tarnel::jvm::test {

namespace {

constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;
// Bits for KnownPixel::formats: kGrey | kMono is 6, and the default of 7 is all three together.
constexpr std::uint32_t kRgb = 1, kGrey = 2, kMono = 4;

// Takes a flat list of x, y pairs as one subpath. The loop steps by two and reads it[1], so the
// list must hold an even number of values; callers with colours pass one for each point.
void fill(RasterEngine& e, std::initializer_list<std::int32_t> coords, const std::uint32_t* colours = nullptr) {
    std::vector<std::int32_t> xs, ys;
    for (auto it = coords.begin(); it != coords.end(); it += 2) {
        xs.push_back(it[0]);
        ys.push_back(it[1]);
    }
    const std::int32_t starts[2] = {0, static_cast<std::int32_t>(xs.size())};
    StackAlloc arena;
    e.fillPath(arena, xs.data(), ys.data(), colours, nullptr, starts, 1);
}

void drawLines(Surface& s) {
    RasterEngine& e = s.engine();
    const std::int32_t ends[][2] = {{220, 160}, {220, 110}, {220, 60}, {170, 60}, {120, 60}, {70, 60},
                                    {20, 60},   {20, 110},  {20, 160}, {20, 210}, {20, 260}, {70, 260},
                                    {120, 260}, {170, 260}, {220, 260}, {220, 210}};
    for (const auto& p : ends)
        e.drawLine(120, 160, p[0], p[1]);
    // Read from its lowest bit, the dash gives eight pixels on and eight off, which agrees with
    // the hand pixels: (0, 300) black, (8, 300) white, (16, 300) black.
    e.setDash(0x00FF00FF);
    e.drawLine(0, 300, 239, 300);
    e.setClip({60, 270, 100, 20});
    e.drawLine(0, 280, 239, 285);
    e.drawLine(239, 275, 0, 270);
    // The full clip and the solid dash must be back before the antialiased lines, which start at
    // (10, 10), outside the small clip.
    e.setClip({0, 0, kSceneWidth, kSceneHeight});
    e.setDash(0xFFFFFFFF);
    e.setMode(kModeAntialias, true);
    e.drawLine(10, 10, 100, 40);
    e.drawLine(10, 20, 40, 110);
    e.setMode(kModeAntialias, false);
}

void drawRects(Surface& s) {
    RasterEngine& e = s.engine();
    e.drawRect({10, 10, 50, 30});
    e.fillRect({70, 10, 50, 30});
    e.drawRoundRect({10, 50, 50, 30}, 20, 20);
    e.fillRoundRect({70, 50, 50, 30}, 20, 20);
    e.drawRoundRect({130, 60, 40, 40}, -1, -1);
    e.setStrokeWidth(5);
    e.drawRect({130, 10, 60, 40});
    e.setStrokeWidth(1);
    e.setDash(0x33333333);
    e.drawRoundRect({10, 110, 100, 60}, 30, 16);
    e.setDash(0xFFFFFFFF);
    // Red reads back as 0xFF0000 on RGB565, 0x555555 on grey and black on mono, hence the three
    // entries for (180, 140) in the table.
    e.setColour(0xFF0000);
    e.fillRoundRect({130, 110, 100, 60}, 30, 16);
}

void drawArcs(Surface& s) {
    RasterEngine& e = s.engine();
    e.drawArc({10, 10, 100, 60}, 0, 270);
    e.fillArc({120, 10, 100, 60}, 45, 90);
    e.drawArcThroughPoints({60, 160}, {110, 190}, {40, 110}, 0, 360);
    e.fillArcThroughPoints({180, 160}, {220, 180}, {170, 120}, 30, 300);
    e.setStrokeWidth(4);
    e.drawArc({10, 220, 100, 80}, 90, 180);
    e.drawArc({130, 220, 90, 90}, 0, 360);
    e.setStrokeWidth(1);
    // Shares its centre (175, 265) with the stroked ring around it, so the hand pixel there
    // depends on this fill and not on the ring.
    e.fillArc({150, 240, 50, 50}, 0, 360);
}

void drawPolygons(Surface& s) {
    RasterEngine& e = s.engine();
    fill(e, {30, 10, 60, 40, 0, 40});
    {
        // Both squares run in the same direction, yet the table expects (115, 45) in the inner one
        // to be white. The fill must therefore be even-odd: a ray from there crosses two edges and
        // counts as outside, where a nonzero winding rule would fill it.
        const std::int32_t xs[] = {80, 150, 150, 80, 100, 130, 130, 100};
        const std::int32_t ys[] = {10, 10, 80, 80, 30, 30, 60, 60};
        const std::int32_t starts[] = {0, 4, 8};
        StackAlloc arena;
        e.fillPath(arena, xs, ys, nullptr, nullptr, starts, 2);
    }
    // The path crosses itself at (195, 45), leaving a left and a right triangle: (165, 20) lies in
    // the left one and is black, while (195, 20) lies above the crossing and stays white.
    fill(e, {160, 10, 230, 80, 230, 10, 160, 80});
    const std::uint32_t ramp[] = {kBlack, kBlack, kWhite, kWhite};
    fill(e, {10, 100, 110, 100, 110, 200, 10, 200}, ramp);
    const std::uint32_t corners[] = {0xFF0000, 0x00FF00, 0x0000FF};
    fill(e, {130, 100, 230, 150, 140, 200}, corners);
    e.setMode(kModeSmoothEdges, true);
    fill(e, {20, 220, 120, 240, 60, 300});
    e.setMode(kModeSmoothEdges, false);
}

void drawCurves(Surface& s) {
    RasterEngine& e = s.engine();
    std::int32_t xs[40], ys[40];
    xs[0] = 10;
    ys[0] = 150;
    // Slot 0 holds the start and the n flattened points follow it, so the path has n + 1 points.
    // At its middle the curve reaches y = 0.25 * 150 + 0.5 * 50 + 0.25 * 150 = 100, so (60, 130)
    // is filled and (60, 60) stays white.
    const std::int32_t n = flattenQuad(xs + 1, ys + 1, 10, 150, 60, 50, 110, 150, -1);
    const std::int32_t starts[] = {0, n + 1};
    {
        StackAlloc arena;
        e.fillPath(arena, xs, ys, nullptr, nullptr, starts, 1);
    }
    std::int32_t cx[40], cy[40];
    cx[0] = 130;
    cy[0] = 150;
    const std::int32_t m = flattenCubic(cx + 1, cy + 1, 130, 150, 150, 50, 210, 250, 230, 150, -1);
    for (std::int32_t i = 0; i < m; ++i)
        e.drawLine(cx[i], cy[i], cx[i + 1], cy[i + 1]);
    std::uint32_t colours[40];
    std::int32_t sx[40], sy[40];
    sx[0] = 20;
    sy[0] = 300;
    colours[0] = kBlack;
    const std::int32_t k = flattenQuadShaded(sx + 1, sy + 1, colours + 1, 20, 300, 120, 170, 220, 300, kBlack, 0x808080,
                                             kWhite, -1);
    const std::int32_t shadedStarts[] = {0, k + 1};
    StackAlloc arena;
    e.fillPath(arena, sx, sy, colours, nullptr, shadedStarts, 1);
}

void drawStrokes(Surface& s) {
    RasterEngine& e = s.engine();
    const std::uint8_t caps[] = {0x00, 0x20, 0x30};
    const std::uint8_t joins[] = {0x00, 0x02, 0x03};
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 3; ++j) {
            // Caps use the bits 0x30 and joins the bits 0x03, so they combine by or: row 1, column
            // 2 draws style 0x23 from (170, 110).
            e.setStyle(static_cast<std::uint8_t>(caps[c] | joins[j]));
            const std::int32_t x0 = 20 + 75 * j, y0 = 20 + 90 * c;
            const std::int32_t xs[] = {x0, x0 + 50, x0 + 10};
            const std::int32_t ys[] = {y0, y0 + 10, y0 + 60};
            const std::int32_t starts[] = {0, 3};
            StackAlloc arena;
            strokePath(e, arena, xs, ys, 7, nullptr, starts, 1, false, nullptr);
        }
    }
    e.setStyle(0x02);
    const std::int32_t xs[] = {30, 200, 200, 30}, ys[] = {290, 290, 310, 310}, starts[] = {0, 4};
    StackAlloc arena;
    strokePath(e, arena, xs, ys, 5, nullptr, starts, 1, true, nullptr);
}

// A 16 x 16 bitmap of the format with a pattern: set where (x / 4 + y / 4)
// is even (the darkest value), clear elsewhere, a middle value on the
// diagonal.
std::uint32_t patternBitmap(FakeBitmaps& vm, std::uint32_t format) {
    const std::uint32_t bmp = vm.newBitmap(format, 16, 16, true);
    auto& bytes = vm.bytes(vm.words(bmp)[kWordPixelArray]);
    const std::uint32_t stride = vm.words(bmp)[kWordStride];
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Where x equals y the sum x / 4 + y / 4 is even, so the middle value replaces a dark
            // pixel. Mono has no middle value and keeps the diagonal dark.
            const bool dark = ((x / 4 + y / 4) % 2) == 0;
            const bool mid = x == y;
            switch (format) {
            case kFormatMono:
                // Mono packs eight rows of a column into a byte, the top row in the lowest bit: x
                // 4, y 5 is dark and sets 0x20 in byte 4 * stride. The or only adds bits, so the
                // bitmap must start out zero.
                if (dark)
                    bytes[x * stride + y / 8] |= std::uint8_t(1u << (y % 8));
                break;
            case kFormatGrey: {
                const std::uint32_t level = mid ? 2 : dark ? 3 : 0;
                bytes[x * stride + y / 4] |= std::uint8_t(level << (2 * (y % 4)));
                break;
            }
            case kFormatAlpha8: bytes[y * stride + x] = mid ? 0x80 : dark ? 0xFF : 0x00; break;
            case kFormatRgb565: {
                const std::uint16_t v = mid ? 0xF800 : dark ? 0x0000 : 0xFFFF;
                // This format is stored by rows, unlike mono and grey, with the low byte first:
                // the middle value 0xF800 becomes 0x00, 0xF8.
                bytes[y * stride + 2 * x] = std::uint8_t(v);
                bytes[y * stride + 2 * x + 1] = std::uint8_t(v >> 8);
                break;
            }
            }
        }
    return bmp;
}

void drawBlits(Surface& s) {
    RasterEngine& e = s.engine();
    FakeBitmaps vm;
    JavaPixelBuffer mono(vm, patternBitmap(vm, kFormatMono));
    JavaPixelBuffer grey(vm, patternBitmap(vm, kFormatGrey));
    JavaPixelBuffer colour(vm, patternBitmap(vm, kFormatRgb565));
    JavaPixelBuffer alpha8(vm, patternBitmap(vm, kFormatAlpha8));
    JavaPixelBuffer own(vm, patternBitmap(vm, e.format()));
    e.setColour(0xFF0000);
    e.setBackColour(0x00FF00);
    const std::int32_t modes[] = {-99, -98, -97, -96, -95, -94, -93, -91};
    PixelBuffer* sources[] = {&mono, &own, &colour};
    for (std::int32_t row = 0; row < 3; ++row) {
        for (std::int32_t i = 0; i < 8; ++i) {
            // The listed modes other than -91 are at most -93 and draw with alpha 128; -91 draws
            // with 255 and takes the 8-bit alpha bitmap.
            e.setAlpha(modes[i] <= -93 || modes[i] == -95 || modes[i] == -94 ? 128 : 255);
            PixelBuffer* alpha = modes[i] == -91 ? static_cast<PixelBuffer*>(&alpha8)
                                 : (modes[i] == -97 || modes[i] == -96 || modes[i] == -93) ? &mono
                                                                                           : nullptr;
            e.drawBitmap(modes[i], sources[row], 0, 0, {4 + 29 * i, 4 + 20 * row, 16, 16}, alpha);
        }
    }
    e.setAlpha(255);
    for (std::int32_t code = 0; code < 16; ++code) {
        e.fillRect({4 + 29 * (code % 8), 80 + 24 * (code / 8), 8, 20});
        e.drawBitmap(code, &mono, 0, 0, {4 + 29 * (code % 8), 82 + 24 * (code / 8), 16, 16}, nullptr);
        e.drawBitmap(code, &own, 0, 0, {4 + 29 * (code % 8), 140 + 24 * (code / 8), 16, 16}, nullptr);
    }
    (void)grey;
}

// Raster operations 0-15 from a source of each format (rows: mono, grey,
// RGB565, 8-bit alpha) over tiles whose left half is black.
void drawRops(Surface& s) {
    RasterEngine& e = s.engine();
    FakeBitmaps vm;
    JavaPixelBuffer mono(vm, patternBitmap(vm, kFormatMono));
    JavaPixelBuffer grey(vm, patternBitmap(vm, kFormatGrey));
    JavaPixelBuffer colour(vm, patternBitmap(vm, kFormatRgb565));
    JavaPixelBuffer alpha8(vm, patternBitmap(vm, kFormatAlpha8));
    PixelBuffer* sources[] = {&mono, &grey, &colour, &alpha8};
    for (std::int32_t row = 0; row < 4; ++row)
        for (std::int32_t code = 0; code < 16; ++code) {
            // Tiles are 12 wide at a step of 14, so code 15 covers x 214..225 and still fits. With
            // the mono source, code 0 is expected white on RGB565 but black on grey and mono, and
            // code 15 the reverse, so the table splits those pixels by format.
            const std::int32_t x = 4 + 14 * code, y = 10 + 40 * row;
            e.fillRect({x, y, 6, 12});
            e.drawBitmap(code, sources[row], 0, 0, {x, y, 12, 12}, nullptr);
        }
}

void drawTiles(Surface& s) {
    RasterEngine& e = s.engine();
    FakeBitmaps vm;
    JavaPixelBuffer own(vm, patternBitmap(vm, e.format()));
    e.tileBitmap(-99, &own, {10, 10, 70, 50}, {3, 5}, nullptr);
    e.copyArea({10, 10, 30, 30}, 90, 0);
    e.invertRect({20, 20, 100, 10});
    std::uint32_t argb[64];
    for (std::uint32_t i = 0; i < 64; ++i)
        argb[i] = (i % 3 == 0) ? 0xFF000000 : (i % 3 == 1) ? 0x00FFFFFF : 0xFF808080;
    e.drawRgb({150, 10, 8, 8}, 8, argb);
    // A paint under a scaled transform, in storage terms of the engine.
    const bool rowMajor = e.format() & 0x80;
    BitmapPaint paint(&own, nullptr);
    // The path below starts at (20, 100). Formats with bit 0x80 store rows and take the origin as
    // x, y; the others store columns, so the two values change places.
    paint.setOrigin(rowMajor ? 20 : 100, rowMajor ? 100 : 20);
    // In 16.16 fixed point, 16 << 16 is the bitmap's own size of 16 pixels, and the 32768 below is
    // a factor of 0.5.
    paint.setWrap(16 << 16, 16 << 16);
    paint.setTransform(32768, 0, 0, 32768);
    const std::int32_t xs[] = {20, 200, 200, 20}, ys[] = {100, 100, 200, 200}, starts[] = {0, 4};
    StackAlloc arena;
    e.fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
}

} // namespace

// The table is built on the first call, so the test suite can ask for it while static objects are
// still being set up, whatever the order of the source files. It does not change afterwards, and
// pointers to its scenes stay valid.
const std::vector<Scene>& sceneTable() {
    static const std::vector<Scene> table = {
        {"lines", drawLines,
         {{120, 160, kBlack}, {220, 160, kBlack}, {120, 60, kBlack}, {0, 300, kBlack}, {8, 300, kWhite},
          {16, 300, kBlack}, {10, 280, kWhite}, {10, 10, kBlack}, {0, 0, kWhite}}},
        {"rects", drawRects,
         {{10, 10, kBlack}, {35, 25, kWhite}, {95, 25, kBlack}, {69, 25, kWhite}, {70, 50, kWhite}, {95, 65, kBlack},
          {130, 30, kBlack}, {160, 30, kWhite}, {180, 140, 0xFF0000, kRgb}, {180, 140, 0x555555, kGrey}, {180, 140, kBlack, kMono}}},
        {"arcs", drawArcs, {{60, 40, kWhite}, {170, 40, kBlack}, {180, 160, kBlack}, {175, 265, kBlack}, {0, 0, kWhite}}},
        {"polygons", drawPolygons,
         {{30, 35, kBlack}, {115, 45, kWhite}, {90, 45, kBlack}, {165, 20, kBlack}, {195, 20, kWhite},
          {60, 101, kBlack}, {60, 199, kWhite}, {60, 240, kBlack}}},
        {"curves", drawCurves, {{60, 130, kBlack}, {130, 150, kBlack}, {60, 60, kWhite}}},
        {"strokes", drawStrokes, {{45, 25, kBlack}, {45, 50, kWhite}, {30, 290, kBlack}, {100, 300, kWhite}}},
        {"blits", drawBlits, {{4, 4, kBlack}, {8, 4, kWhite}, {5, 24, kBlack}, {8, 24, kWhite}}},
        {"rops", drawRops,
         {{5, 11, kBlack, kGrey | kMono}, {5, 11, kWhite, kRgb}, {215, 11, kWhite, kGrey | kMono},
          {215, 11, kBlack, kRgb}, {5, 91, kBlack}, {215, 91, kWhite, kRgb}, {215, 91, kBlack, kGrey | kMono}}},
        {"tiles", drawTiles, {{0, 0, kWhite}, {200, 300, kWhite}, {150, 10, kBlack}}},
    };
    return table;
}

std::unique_ptr<Surface> renderScene(const Scene& scene, SurfaceFormat format) {
    auto surface = std::make_unique<Surface>(format, kSceneWidth, kSceneHeight);
    scene.draw(*surface);
    return surface;
}

std::vector<std::uint8_t> surfacePicture(const Surface& surface) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(surface.width()) * surface.height() * 3);
    for (std::int32_t y = 0; y < surface.height(); ++y)
        for (std::int32_t x = 0; x < surface.width(); ++x) {
            const std::uint32_t c = surface.rgb(x, y);
            rgb.push_back(std::uint8_t(c >> 16));
            rgb.push_back(std::uint8_t(c >> 8));
            rgb.push_back(std::uint8_t(c));
        }
    return rgb;
}

std::vector<std::string> checkKnownPixels(const Scene& scene, const Surface& surface) {
    const std::uint32_t bit = surface.format() == SurfaceFormat::Rgb565 ? kRgb
                              : surface.format() == SurfaceFormat::Grey ? kGrey
                                                                        : kMono;
    std::vector<std::string> problems;
    for (const KnownPixel& k : scene.known) {
        // An entry may leave out a format because another entry gives the same point a different
        // colour there.
        if (!(k.formats & bit))
            continue;
        const std::uint32_t got = surface.rgb(k.x, k.y);
        if (got != k.rgb) {
            char text[160];
            std::snprintf(text, sizeof text, "%s/%s (%d, %d): expected %06X, drawn %06X", scene.name,
                          formatName(surface.format()), k.x, k.y, k.rgb, got);
            problems.emplace_back(text);
        }
    }
    return problems;
}

std::string goldenName(const Scene& scene, SurfaceFormat format) {
    return std::string(scene.name) + "-" + formatName(format) + ".png";
}

bool writePng(const std::string& path, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that rows have no padding, so rgb must hold width * height *
    // 3 bytes; its size is not checked here.
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool readPng(const std::string& path, std::int32_t& width, std::int32_t& height, std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // The call above fills in the file's own format. It must be replaced after that call and
    // before PNG_IMAGE_SIZE, so that libpng converts to 8-bit RGB and the buffer has the converted
    // size.
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    // On failure width and height keep their old values but rgb has already been resized, so
    // callers must look at the result first.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = static_cast<std::int32_t>(image.width);
    height = static_cast<std::int32_t>(image.height);
    return true;
}

} // namespace tarnel::jvm::test
