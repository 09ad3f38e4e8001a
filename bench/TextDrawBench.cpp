// Characters drawn per second from the glyph cache onto an RGB565 screen,
// with the default stroke face. The reference in the same run is measuring
// the same line (layout and glyph look-ups without drawing); the printed
// ratio is the drawing time over the measuring time.
#include "ReFontManager.h"
#include "ReScreenContext.h"
#include "ReTextDraw.h"
#include "SecondsOf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tarnel::jvm;

// Installs the face, binds a screen context to a pixel buffer in memory, and then times the same
// text call twice, first with that screen and then without one. Both loops share the manager, font
// and string, so the difference between them is the cost of drawing.
int main() {
    std::ifstream in(std::filesystem::path(TARNEL_FONT_DIR) / "plain-stroke.sff", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ReFontManager* manager = reFontManager();
    ReSourceDescriptor d;
    // The descriptor only points into `bytes`, which stays unchanged and alive until main returns.
    d.pointer = bytes.data();
    d.length = std::int32_t(bytes.size());
    // A missing file leaves `bytes` empty, and the tests run left to right, so a null manager is
    // never dereferenced.
    if (manager == nullptr || bytes.empty() || manager->installFont(d, nullptr, nullptr, false) != re::ok) {
        std::fprintf(stderr, "cannot install the default stroke face\n");
        return 1;
    }
    ReFontContext font(manager);
    ReFontSpec spec;
    spec.setFamily(u"Plain", 5);
    spec.sizes.size = 16;
    font.setSpec(spec);

    // Two bytes per pixel, 153600 in all; the row stride below is therefore 480 bytes, not 240.
    std::vector<std::uint8_t> pixels(240 * 320 * 2, 0xFF);
    ReDirtyRect dirty{};
    ReScreenSurface surface;
    surface.kind = ReSurfaceKind::Rgb565;
    surface.width = 240;
    surface.height = 320;
    surface.rowStride = 240 * 2;
    surface.pixels = pixels.data();
    surface.dirty = &dirty;
    ReStatus status;
    ReScreenContext* screen = reCreateScreenContext(status, manager);
    if (screen == nullptr)
        return 1;
    screen->setSurface(&surface);
    screen->attachSurface(3);
    screen->setClip(ReRect{0, 0, 240, 320});

    const std::u16string line = u"The quick brown fox jumps over the lazy dog 0123";
    ReSharedString text;
    text.append(line.data(), std::int32_t(line.size()), 2);
    const int lines = 4000;
    std::int64_t advance = 0;
    reDrawText(manager, status, screen, font, text, 0, 20, nullptr, nullptr, 0, nullptr); // fills the cache
    // The vertical position runs from 20 to 299 and starts again, staying within the 320 rows.
    const double drawSeconds = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < lines; ++i)
            advance += reDrawText(manager, status, screen, font, text, 0, 20 + (i % 280), nullptr, nullptr, 0, nullptr);
    });
    // The null screen makes this the measuring pass.
    const double measureSeconds = tarnel::bench::secondsOf([&] {
        for (int i = 0; i < lines; ++i)
            advance += reDrawText(manager, status, nullptr, font, text, 0, 20, nullptr, nullptr, 0, nullptr);
    });
    // The line has 48 characters, spaces included, so each loop handles 192000.
    const double chars = double(lines) * double(line.size());
    std::printf("text drawing: %.0f characters drawn/s onto RGB565, %.0f measured/s, drawing over measuring %.2f "
                "(advance %lld)\n",
                chars / drawSeconds, chars / measureSeconds, drawSeconds / measureSeconds,
                static_cast<long long>(advance));
    // Deleted while the surface and pixels it was given are still in scope.
    delete screen;
    return 0;
}
