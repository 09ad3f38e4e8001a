// The body of the two font-file fuzz drivers: install the bytes through the
// font manager, prepare the face at several sizes and render modes, load
// every glyph its map holds
// (near its start and in the seeds' scripts) and ask for kerning.
// Everything must stay within the data; a failure is a status, never a crash.
#pragma once

#include "ReBitmapFont.h"
#include "ReScalableFont.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tarnel::jvm::fuzz {

template <class Face>
void exerciseFace(const std::uint8_t* data, std::size_t size) {
    ReFontManager* manager = reFontManager();
    if (manager == nullptr)
        std::abort();
    while (manager->fileCount() > 0)
        manager->removeFont(manager->file(0));
    ReSourceDescriptor d;
    d.pointer = data;
    d.length = std::int32_t(size);
    ReFontFile* file = nullptr;
    if (manager->installFont(d, &file, nullptr, false) != re::ok)
        return;
    auto* face = dynamic_cast<Face*>(file->instance(0));
    if (face == nullptr)
        return;
    std::int32_t first = 0, end = 0;
    face->mapRange(first, end);
    // The start of the map and the code points of the seeds' scripts.
    std::vector<std::int32_t> codes;
    auto take = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t c = std::max(from, first); c < std::min(to, end) && codes.size() < 600; ++c)
            if (face->hasGlyph(c))
                codes.push_back(c);
    };
    take(first, first + 1024);
    for (std::int32_t block : {0x2000, 0x25A0, 0x4E00, 0x4E80, 0x5D0, 0x600, 0xFE80, 0xFEC0})
        if (block >= first + 1024)
            take(block, block + 64);
    struct Size { std::int32_t size, mode; std::uint32_t effects; };
    for (Size s : {Size{8, 1, 0}, Size{16, 2, 0x80}, Size{30, 4, 0x200}, Size{12, 3, 0x20000}}) {
        ReFontSpec spec;
        spec.sizes.size = s.size;
        spec.sizes.renderMode = s.mode;
        spec.sizes.effects = s.effects;
        ReFontContext context(manager);
        context.setSpec(spec);
        if (context.instance() == nullptr)
            continue;
        for (std::int32_t c : codes) {
            ReStatus status;
            ReGlyph* g = manager->getGlyph(context, status, c, false);
            if (g == nullptr)
                continue;
            if (g->bitmap != nullptr && (g->bitmap->width < 0 || g->bitmap->height < 0))
                std::abort();
            g->kerning(first);
            g->kerning(c - 1);
        }
    }
    manager->removeFont(file);
}

} // namespace tarnel::jvm::fuzz
