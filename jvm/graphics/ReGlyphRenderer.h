// Glyph renderers: they make the glyph images a font key asks for that the
// font file cannot deliver. The list asks each renderer in turn for what is
// still wanted; the built-in effect renderer stamps the glyph's own bitmap
// several times into a larger canvas (outlined, haloed, raised, sunken,
// shadowed, emboldened) and gives the canvas to the glyph, which keeps it
// centred where the original image was.
//
// Effect codes (bits 8-15 of the key's effects): 0x100 outlined, 0x200
// halo, 0x300 coloured halo, 0x400 raised, 0x500 sunken, 0xA00 soft halo;
// 0x600/0x800 drop shadow to the lower left/right, 0x700/0x900 the same in
// the key's colours. Bit 7 (0x80): bold, which replaces any effect image.
#pragma once

#include "ReGlyph.h"
#include "ReStream.h"

namespace tarnel::jvm {

class ReFontManager;

class ReGlyphRenderer : public RePoolObject {
public:
    virtual ~ReGlyphRenderer() = default;
    virtual ReStatus renderGlyph(ReFontManager* manager, ReGlyph& glyph, std::uint32_t wanted,
                                 std::uint32_t& produced) = 0;
};

class ReGlyphRendererList : public RePoolObject {
public:
    ReGlyphRendererList() : renderers(sizeof(ReGlyphRenderer*), 4) {}
    ~ReGlyphRendererList();
    ReGlyphRendererList(const ReGlyphRendererList&) = delete;
    ReGlyphRendererList& operator=(const ReGlyphRendererList&) = delete;
    ReArray renderers;
};

// A list holding the built-in effect renderer (status 1 and null without memory).
ReGlyphRendererList* reCreateGlyphRendererList(ReStatus& status);
void reDestroyGlyphRendererList(ReGlyphRendererList* list);
// Asks each renderer for the formats still wanted; `produced` collects theirs.
ReStatus reRenderGlyph(ReGlyphRendererList* list, ReFontManager* manager, ReGlyph& glyph, std::uint32_t wanted,
                       std::uint32_t& produced);

} // namespace tarnel::jvm
