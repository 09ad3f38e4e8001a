#include "ReGlyphCache.h"

#include "ReFontManager.h"

namespace tarnel::jvm {

namespace {

std::uint32_t hashCode(const void* key) { return std::uint32_t(static_cast<const ReGlyph::Key*>(key)->code); }

// The advance of a synthesised space.
std::int32_t spaceAdvance(const ReFontInstance& f, std::int32_t code) {
    if (code == 0x20 || code == 0xA0 || (f.sizeRecord.effects & reeffect::fixedPitch) ||
        (f.spec.style & restyle::fixedPitch))
        return f.metrics.spaceAdvance;
    const std::int32_t size = f.sizeRecord.size;
    switch (code) {
    case 0x2001: case 0x2003: case 0x3000: return size;
    case 0x2004: return size / 3;
    case 0x2005: return size / 4;
    case 0x2006: case 0x2008: case 0x2009: case 0x200A: return size / 6;
    default: break;
    }
    if (code >= 0x200B && code <= 0x202E)
        return 0;
    return size / 2;
}

} // namespace

bool reIsGlyphSpace(std::int32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F);
}

ReGlyphCache::~ReGlyphCache() {
    for (ReGlyph*& g : ring) {
        delete g;
        g = nullptr;
    }
    glyphs.clear();
    keys.clear();
}

ReStatus ReGlyphCache::init() { return glyphs.setIndex(kBuckets, hashCode); }

ReFontKey* ReGlyphCache::lookupKey(ReStatus& status, const ReFontSpec& spec) {
    status = re::ok;
    if (auto* key = static_cast<ReFontKey*>(keys.find(&spec)))
        return key;
    auto* key = new ReFontKey(spec);
    if (key == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    const std::int32_t before = keys.count();
    if (keys.insert(key) != re::ok) {
        delete key;
        status = re::noMemory;
        return nullptr;
    }
    if (keys.count() <= before)
        ++generation;
    return key;
}

ReGlyph* ReGlyphCache::glyph(ReStatus& status, ReFontManager* manager, ReFontKey* key, ReFontInstance* f,
                             std::int32_t code, std::int32_t fx, std::int32_t fy) {
    status = re::ok;
    const bool cacheable = fx == kReNoOffset || fy == kReNoOffset;
    if (cacheable) {
        const ReGlyph::Key k{code, key};
        if (auto* g = static_cast<ReGlyph*>(glyphs.find(&k)))
            return g;
    }
    ReGlyph* g = nullptr;
    std::uint32_t done = 0;
    const bool space = reIsGlyphSpace(code);
    if (space && (f->flags & reinstflag::synthesisedSpaces)) {
        g = new ReGlyph(nullptr, {0, 0, spaceAdvance(*f, code), 0, 0}, nullptr);
        if (g == nullptr) {
            status = re::noMemory;
            return nullptr;
        }
        done = key->spec.sizes.effects;
    } else {
        g = f->loadGlyph(status, manager, code, fx == kReNoOffset ? 0 : fx, fy == kReNoOffset ? 0 : fy, done);
        if (g == nullptr)
            return nullptr;
    }
    g->attach(code, key);
    const std::uint32_t wanted = key->spec.sizes.effects;
    if (wanted != done && !space) {
        std::uint32_t produced = 0;
        status = reRenderGlyph(manager->renderers, manager, *g, wanted & ~done, produced);
        if (status != re::ok) {
            delete g;
            return nullptr;
        }
    }
    if (cacheable) {
        if ((status = glyphs.insert(g)) != re::ok) {
            delete g;
            return nullptr;
        }
    } else {
        delete ring[ringNext];
        ring[ringNext] = g;
        ringNext = (ringNext + 1) % kRing;
    }
    return g;
}

void ReGlyphCache::clear() {
    for (ReGlyph*& g : ring) {
        delete g;
        g = nullptr;
    }
    ringNext = 0;
    glyphs.clear();
    keys.clear();
    ++generation;
}

} // namespace tarnel::jvm
