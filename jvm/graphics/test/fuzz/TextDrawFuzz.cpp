// Fuzz driver: random strings and options through text drawing, measuring
// and shortening onto an 8-bit bitmap with the tiny test faces. Drawing never
// leaves the target, and the counts stay inside the text.
#include "FuzzMain.h"

#include "ReBitmapContext.h"
#include "ReOutline.h"
#include "ReTextDraw.h"
#include "TinyFaces.h"

#include <cstdlib>

using namespace tarnel::jvm;

namespace {

// Function-local statics build the two faces and install them on the first call only. Later inputs
// share this one manager, so what its caches hold carries over from input to input, and the face
// bytes live as long as it does.
ReFontManager* managerWithFaces() {
    static std::vector<std::uint8_t> stroke = tarnel::tools::writeStrokeFace(test::tinyStrokeFace()).bytes;
    static std::vector<std::uint8_t> strike = tarnel::tools::writeStrikeFace(test::tinyStrikeFace()).bytes;
    static ReFontManager* manager = [] {
        ReFontManager* m = reFontManager();
        if (m == nullptr || test::installBytes(m, stroke) != re::ok || test::installBytes(m, strike) != re::ok)
            std::abort();
        return m;
    }();
    return manager;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 12 bytes are options and the text starts at byte 12. Several bytes serve twice:
    // data[7] gives the fit mode by its remainder and switches the path on by its bits.
    if (size < 12)
        return 0;
    ReFontManager* manager = managerWithFaces();
    ReFontContext font(manager);
    font.setSpec(test::request(data[0] & 1 ? u"Tiny" : u"Blocky", 6 + data[1] % 24));
    ReTextOptions options;
    options.maxWidth = data[2] % 4 == 0 ? kReNoLimit : data[3] % 80;
    options.maxChars = data[4] % 3 == 0 ? kReNoLimit : data[5] % 20;
    options.textOrder = data[6] % 3;
    options.fitMode = data[7] % 5;
    // The signed byte divided by 16 gives a spacing of -8 to 7, so glyphs may also move closer
    // together.
    options.letterSpacing = std::int8_t(data[8]) / 16;
    options.start = data[9] % 8;
    // An odd byte means no limit; an even one gives 0 to 28, so 64 becomes 4. As start can be up
    // to 7, the end may lie before it.
    options.end = data[10] % 2 ? kReNoLimit : data[10] % 30;
    options.showControls = data[11] & 1;
    // Now and then a rotated baseline, a shifted one, or a path to follow.
    ReTextPathOptions path;
    ReOutline outline;
    if (data[7] & 0x20) {
        // The values are scaled by 65536: a byte of -128 gives -384 and 127 gives 381, so the
        // rotation covers both signs.
        path.rotation = ReFixed(std::int8_t(data[9]) * 3) * 65536;
        path.baselineShift = data[10] % 9;
        path.pathStart = ReFixed(data[11] >> 4) * 65536;
        path.kerningOverride = data[11] & 2;
        path.useSpaceAdvance = data[11] & 4;
        path.spaceAdvance = ReFixed(data[8]) * 4096;
        if (data[7] & 0x40) {
            // The coordinates reuse bytes 0 to 7 and run from -4096 to 4064. Between two and four
            // points are added, so the third, which may be conic, is left out when data[6] % 3 is
            // 0.
            ReOutlinePoint points[4];
            for (int i = 0; i < 4; ++i)
                points[i] = {std::int8_t(data[2 * i]) * 32, std::int8_t(data[2 * i + 1]) * 32,
                             i == 2 && (data[7] & 0x80) ? retag::conic : retag::on};
            if (outline.addContour(points, 2 + data[6] % 3) != re::ok)
                return 0;
            // Only addresses are stored here and in options.path, so the outline and the path are
            // declared outside these blocks and last until the final draw call.
            path.pathOutline = &outline;
        }
        options.path = &path;
    }
    std::u16string units;
    // Units are read low byte first and an odd last byte is dropped: 15 bytes give one unit.
    // Nothing pairs up surrogates, so lone ones reach the drawing code.
    for (std::size_t at = 12; at + 1 < size; at += 2)
        units.push_back(char16_t(data[at] | (data[at + 1] << 8)));
    ReSharedString text;
    if (text.append(units.data(), std::int32_t(units.size()), 2) != re::ok)
        return 0;
    ReStatus status;
    ReBitmap* bitmap = reBitmapCreate(status, 7, 64, 32, 0, nullptr);
    if (bitmap == nullptr) {
        // Glyphs of many turned fonts can fill the pool within the caches'
        // budgets: empty them, as the library does when memory runs out.
        manager->clearCaches();
        bitmap = reBitmapCreate(status, 7, 64, 32, 0, nullptr);
    }
    check(bitmap != nullptr);
    {
        // The inner block ends the context's life before the bitmap it was given is destroyed.
        ReBitmapContext context(manager, bitmap, nullptr);
        ReTextResult result;
        std::uint32_t decorations = reDecorations(data[2] % 4, data[3] % 4, data[4] % 4);
        reDrawText(manager, status, &context, font, text, std::int8_t(data[5]), 20, &options, &result, decorations,
                   nullptr);
        check(result.fitUnits >= 0 && result.fitUnits <= text.length());
        check(result.processed >= 0 && result.processed <= text.length());
        // The second run has no context, so nothing is drawn, and with bit 2 of data[6] set it has
        // no options either.
        reDrawText(manager, status, nullptr, font, text, 0, 0, data[6] & 4 ? nullptr : &options, &result, 0, nullptr);
        check(result.processed >= 0 && result.processed <= text.length());
    }
    reBitmapDestroy(bitmap);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainMain(argc, argv, 0x7e47u, [](std::mt19937& random) {
        static const std::uint16_t pool[] = {' ', 'A', 'B', 'C', 'n', '\t', 0xAD, 0x0301, 0x0627, 0x0644, 0x0628,
                                             0x05D0, 0x05DA, 0x4E00, 0x2026, 0x0009, 0x0001, 0xFFFC, 0xD800};
        // The input is 12 random option bytes and then 0 to 23 text units.
        std::string input(12 + 2 * (random() % 24), '\0');
        for (std::size_t at = 0; at < 12; ++at)
            input[at] = char(random());
        for (std::size_t at = 12; at + 1 < input.size(); at += 2) {
            // One unit in five is fully random. The rest come from the pool, which makes
            // right-to-left letters, a combining accent, control characters and a lone surrogate
            // frequent.
            std::uint16_t unit = random() % 5 == 0 ? std::uint16_t(random()) : pool[random() % std::size(pool)];
            input[at] = char(unit & 0xFF);
            input[at + 1] = char(unit >> 8);
        }
        return input;
    }, [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    });
}
#endif
