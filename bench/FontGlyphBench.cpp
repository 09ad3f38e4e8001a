// The font manager's glyphs from the default faces: glyphs made per second
// (every look-up a cache miss) for the stroke face and a strike face, and
// cached look-ups per second. No outside library reads these formats, so
// there is no reference to measure against: the figures are for orientation,
// and the printed ratio is a miss's time over a cached look-up's.
#include "ReFontManager.h"
#include "SecondsOf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace tarnel::jvm;

namespace {

std::vector<std::uint8_t> readFace(const char* name) {
    std::ifstream in(std::filesystem::path(TARNEL_FONT_DIR) / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Run {
    const char* name;
    const char* file;
    const char16_t* family;
    std::vector<std::int32_t> codes;
};

} // namespace

int main() {
    ReFontManager* manager = reFontManager();
    if (manager == nullptr)
        return 1;
    std::vector<std::int32_t> latin;
    for (std::int32_t c = 0x21; c < 0x7F; ++c)
        latin.push_back(c);
    std::vector<std::int32_t> mixed = latin;
    for (std::int32_t c = 0x5D0; c < 0x5EB; ++c)
        mixed.push_back(c);
    for (std::int32_t c = 0xFE8D; c < 0xFEF5; ++c)
        mixed.push_back(c);
    for (const Run& run : {Run{"stroke face", "plain-stroke.sff", u"Plain", latin},
                           Run{"strike face", "block16-west.cbf", u"Block16", mixed}}) {
        const std::vector<std::uint8_t> bytes = readFace(run.file);
        ReSourceDescriptor d;
        d.pointer = bytes.data();
        d.length = std::int32_t(bytes.size());
        if (bytes.empty() || manager->installFont(d, nullptr, nullptr, false) != re::ok) {
            std::fprintf(stderr, "cannot install %s\n", run.file);
            return 1;
        }
        ReFontContext context(manager);
        ReFontSpec spec;
        spec.setFamily(run.family, std::int32_t(std::char_traits<char16_t>::length(run.family)));
        context.setSpec(spec);
        std::int64_t made = 0, found = 0;
        const double missSeconds = tarnel::bench::secondsOf([&] {
            for (std::int32_t size : {12, 16, 20}) {
                manager->clearCaches();
                context.setSize(size);
                for (std::int32_t c : run.codes) {
                    ReStatus status;
                    made += manager->getGlyph(context, status, c, false) != nullptr;
                }
            }
        });
        const double missCount = double(run.codes.size()) * 3;
        context.setSize(16);
        const double hitSeconds = tarnel::bench::secondsOf([&] {
            for (int i = 0; i < 50; ++i)
                for (std::int32_t c : run.codes) {
                    ReStatus status;
                    found += manager->getGlyph(context, status, c, false) != nullptr;
                }
        });
        const double hitCount = double(run.codes.size()) * 50;
        std::printf("%s: %.0f glyphs made/s, %.0f cached look-ups/s, miss over hit %.1f (%lld made, %lld found)\n",
                    run.name, missCount / missSeconds, hitCount / hitSeconds,
                    (missSeconds / missCount) / (hitSeconds / hitCount), static_cast<long long>(made),
                    static_cast<long long>(found));
        while (manager->fileCount() > 0)
            manager->removeFont(manager->file(0));
    }
    return 0;
}
