/*
 * Reads a font of pre-rendered glyphs and hands them out as bitmaps. open() loads the section
 * table, character map and optional palette, and the other methods depend on what it stored.
 * prepareSize() then picks the strike and decides on emboldening, which loadGlyph() uses to turn a
 * code point into a glyph number, a table index and finally a glyph record. Lookups share reader_
 * and move its position, so each one seeks before it reads.
 */
#include "ReBitmapFont.h"

#include "ReFontManager.h"
#include "ReFontReader.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kMagic = 0x63627466;  // "cbtf"

// Registry identifiers of the faces' palettes.
std::uint32_t nextPaletteId() {
    static std::uint32_t next = 0x2000000;
    return next++;
}

} // namespace

ReFontFile* ReBitmapFontHandler::openFont(ReStatus& status, ReFontManager*, ReDataSource* source) {
    auto* face = new ReBitmapFace(source);
    return reFileOfOneFace(face, face ? face->open() : re::noMemory, status);
}

ReBitmapFace::~ReBitmapFace() {
    // The registry was given the address of palette_, a member of this face, so the entry is
    // cleared before the colours are freed and the face disappears.
    if (paletteId_ != 0)
        reRegisterObject(paletteId_, nullptr);
    reFree(const_cast<std::uint32_t*>(palette_.colours));
}

ReStatus ReBitmapFace::open() {
    ReFontReader in(reader_);
    const std::uint32_t magic = in.u32();
    const std::uint32_t directory = in.u16();
    const std::uint32_t version = in.u16();
    if (!in.ok() || magic != kMagic || version != 2)
        return re::notThisFormat;
    in.seek(directory);
    const std::uint32_t entries = in.u16();
    for (std::uint32_t i = 0; i < entries && in.ok(); ++i) {
        const std::uint32_t index = in.u16(), offset = in.u32();
        // Zero stands for an absent section, and an offset too large for a signed 32-bit value is
        // treated the same way. Sections 0 to 5 must be present; 6 and 7 may be missing.
        if (index < 8)
            sections_[index] = offset > 0x7FFFFFFF ? 0 : std::int32_t(offset);
    }
    for (int i = 0; i < 6; ++i)
        in.check(sections_[i] != 0);
    if (!in.ok())
        return in.status;

    reReadFamilyName(in, sections_[0], spec);

    in.seek(sections_[1]);
    spec.style = reSetStyleLowByte(spec.style, std::int32_t(in.u8()));
    const std::uint32_t headerFlags = in.u8();
    if (headerFlags & 1)
        spec.style |= restyle::oblique;
    if (headerFlags & 2)
        spec.style |= restyle::fixedPitch;
    bitsPerPixel_ = std::int32_t(in.u8());
    glyphsPerStrike_ = std::int32_t(in.u16());
    in.check(bitsPerPixel_ >= 1 && bitsPerPixel_ <= 32);

    in.seek(sections_[2]);
    recordSize_ = std::int32_t(in.u16());
    strikeCount_ = std::int32_t(in.u8());
    // prepareSize() reads eleven bytes from a record, so a smaller record size would run into the
    // next strike.
    in.check(recordSize_ >= 11 && strikeCount_ >= 1);

    in.seek(sections_[4]);
    const std::int32_t splitCount = std::int32_t(in.u8());
    const std::int32_t blockCount = std::int32_t(in.u16());
    for (std::int32_t i = 0; i < splitCount && in.ok(); ++i) {
        const std::int32_t split = std::int32_t(in.u16());
        if (in.ok() && splits_.append(&split) != re::ok)
            return re::noMemory;
    }
    std::int32_t base = 0;
    for (std::int32_t i = 0; i < blockCount && in.ok(); ++i) {
        Block b;
        b.first = std::int32_t(in.u16());
        b.end = std::int32_t(in.u16());
        const std::int32_t count = std::int32_t(in.u16());
        b.bitmap = in.position();
        // Glyph numbers run on from block to block: if the first block counts 95 glyphs, the
        // second starts at 95. The presence bitmap is only located and skipped here; 95 codes
        // occupy (95 + 7) / 8 = 12 bytes.
        b.base = base;
        base += count;
        in.check(b.end >= b.first);
        in.skip((b.end - b.first + 7) / 8);
        if (in.ok() && blocks_.append(&b) != re::ok)
            return re::noMemory;
    }
    if (!in.ok())
        return in.status;

    if (sections_[6] != 0) {
        in.seek(sections_[6]);
        const std::uint32_t tag = in.u8();
        if (in.ok() && tag != 32)
            return re::notDone;
        const std::int32_t count = std::int32_t(in.u8()) + 1;
        auto* colours = static_cast<std::uint32_t*>(reAlloc(std::uint32_t(count) * 4));
        if (colours == nullptr)
            return re::noMemory;
        for (std::int32_t i = 0; i < count; ++i)
            colours[i] = in.u32();
        // Stored before the read status is checked, so that the destructor frees the colours even
        // when open() fails here. The count byte holds one less than the number of colours.
        palette_ = {count, colours};
        if (!in.ok())
            return in.status;
        paletteId_ = nextPaletteId();
        if (reRegisterObject(paletteId_, &palette_) != re::ok) {
            // Zero tells the destructor that there is no registry entry to clear.
            paletteId_ = 0;
            return re::noMemory;
        }
    }
    reComputeScripts(*this);
    flags = std::uint8_t(flags & ~reinstflag::scalable);
    // hasGlyph() searches the blocks, so this test has to follow the loading of the character map.
    if (!hasGlyph(0x20))
        flags |= reinstflag::synthesisedSpaces;
    if (sections_[7] != 0)
        flags |= reinstflag::kerning;
    return re::ok;
}

void ReBitmapFace::mapRange(std::int32_t& first, std::int32_t& end) const {
    first = end = 0;
    const auto* blocks = blocks_.as<Block>();
    for (std::int32_t i = 0; i < blocks_.count(); ++i) {
        // The first block seeds the minimum; without blocks both ends stay 0, an empty range.
        if (i == 0 || blocks[i].first < first)
            first = blocks[i].first;
        end = std::max(end, blocks[i].end);
    }
}

std::int32_t ReBitmapFace::glyphNumber(std::int32_t code) {
    const auto* blocks = blocks_.as<Block>();
    for (std::int32_t i = 0; i < blocks_.count(); ++i) {
        const Block& b = blocks[i];
        if (code < b.first || code >= b.end)
            continue;
        ReStatus status = re::ok;
        reader_.seek(status, b.bitmap);
        if (status != re::ok)
            return -1;
        // The position among the block's present codes plus its base gives the glyph number: rank
        // 4 in a block with base 95 is glyph 99. A code missing from its block ends the search
        // without trying later blocks.
        const std::int32_t rank = reCoverageRank(reader_, code - b.first);
        return rank < 0 ? -1 : rank + b.base;
    }
    return -1;
}

std::int32_t ReBitmapFace::nearestStrike(std::int32_t s, std::int32_t* strikeSize) {
    ReFontReader in(reader_);
    std::int32_t best = -1, bestDistance = 0, bestSize = 0;
    for (std::int32_t i = 0; i < strikeCount_; ++i) {
        in.seek(std::int64_t(sections_[2]) + 3 + std::int64_t(i) * recordSize_);
        const std::int32_t size = std::int32_t(in.u8());
        if (!in.ok())
            return -1;
        const std::int32_t distance = std::abs(size - s);
        // The strict comparison keeps the earlier strike on a tie: with sizes 10, 12 and 16 and a
        // request for 14, 12 wins. Stopping after a larger size relies on the strikes being in
        // ascending order.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            bestSize = size;
        }
        if (size > s)
            break;
    }
    if (strikeSize != nullptr)
        *strikeSize = bestSize;
    return best;
}

void ReBitmapFace::prepareSize(ReFontManager*) {
    // Rounds the 16.16 pixel size to whole pixels, halves upwards: 12.5 becomes 13. If the strike
    // cannot be read, the previous strike and metrics stay in force.
    const std::int32_t s = (pixelSize + 0x8000) >> 16;
    std::int32_t size = 0;
    const std::int32_t n = nearestStrike(s, &size);
    if (n < 0)
        return;
    ReFontReader in(reader_);
    in.seek(std::int64_t(sections_[2]) + 3 + std::int64_t(n) * recordSize_);
    std::int32_t v[11];
    for (std::int32_t& x : v)
        x = std::int32_t(in.u8());
    if (!in.ok())
        return;
    metrics = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
    // The size record now describes the strike really used, not the size asked for, and scaling,
    // slant and transform are reset.
    sizeRecord.size = v[0];
    sizeRecord.scaleX = 0;
    sizeRecord.slant = 0;
    sizeRecord.renderMode = 1;
    sizeRecord.transform = ReTransform();
    strike_ = n;
    embolden_ = (sizeRecord.effects & reeffect::bold) != 0;
}

void ReBitmapFace::nearestSize(const ReSizeRecord& requested, ReSizeRecord& out) {
    out = requested;
    std::int32_t size = 0;
    if (nearestStrike(requested.size, &size) >= 0)
        out.size = size;
}

ReGlyph* ReBitmapFace::loadGlyph(ReStatus& status, ReFontManager*, std::int32_t code, std::int32_t, std::int32_t,
                                 std::uint32_t& effectsDone) {
    effectsDone = 0;
    const std::int32_t g = glyphNumber(code);
    if (g < 0 || g >= glyphsPerStrike_) {
        status = re::notFound;
        return nullptr;
    }
    const std::int32_t index = g + strike_ * glyphsPerStrike_;
    std::int32_t page = 0;
    const auto* splits = splits_.as<std::int32_t>();
    // Glyph offsets have only 16 bits, so the splits tell at which index each further 65,536-byte
    // page begins. With splits 500 and 900, index 600 lies on page 1 and its record is sought
    // 65,536 bytes further on.
    while (page < splits_.count() && splits[page] <= index)
        ++page;
    ReFontReader in(reader_);
    in.seek(std::int64_t(sections_[3]) + 2 * std::int64_t(index));
    const std::uint32_t offset = in.u16();
    if (in.ok() && offset == 1) {
        status = re::notFound;
        return nullptr;
    }
    in.seek(std::int64_t(sections_[5]) + std::int64_t(page) * 65536 + offset);
    std::int32_t x = in.s8();
    const std::int32_t y = in.s8(), advance = in.s8();
    const std::int32_t width = std::int32_t(in.u8()), height = std::int32_t(in.u8());
    const std::int32_t packedSize = std::int32_t(in.u16());
    if (!in.ok()) {
        status = in.status;
        return nullptr;
    }
    std::int32_t format = (bitsPerPixel_ - 1) | refmt::packed;
    if (palette_.count > 0)
        format = (bitsPerPixel_ - 1) | refmt::palette | refmt::packed | refmt::colour;
    else if (bitsPerPixel_ > 15)
        format = (bitsPerPixel_ - 1) | refmt::packed | refmt::colour;
    std::int32_t stride = packedSize, dataSize = packedSize;
    // A packed size of 0 marks raw rows, each padded to whole bytes: 5 pixels of 4 bits take (20 +
    // 7) / 8 = 3. A glyph without data gets no bitmap but keeps its metrics.
    if (packedSize == 0) {
        format &= ~refmt::packed;
        stride = (bitsPerPixel_ * width + 7) / 8;
        dataSize = stride * height;
    }
    ReBitmap* bitmap = nullptr;
    if (dataSize != 0) {
        bitmap = reBitmapCreate(status, format, width, height, stride, nullptr);
        if (bitmap == nullptr)
            return nullptr;
        in.bytes(dataSize, bitmap->data);
    }
    ReGlyphMetrics m{0, y, advance, width, height};
    if (in.ok() && bitmap != nullptr && embolden_) {
        const ReStatus bold = bitmap->embolden();
        // Effects are reported as done only if emboldening succeeded. notDone is tolerated and
        // leaves the plain glyph with effectsDone at 0; another failure rejects the glyph.
        if (bold == re::ok) {
            m.width = bitmap->width;
            m.advance += 1;
            effectsDone = sizeRecord.effects & 0xFF;
        } else if (bold != re::notDone) {
            in.fail(bold);
        }
    }
    if (in.ok() && bitmap != nullptr && palette_.count > 0)
        in.fail(bitmap->setPaletteReference(paletteId_));
    std::int32_t kerningAt = -1;
    // The real x and the kerning offset follow the bitmap data, so they can be read only after it.
    // Without a kerning section, -128 is an ordinary x.
    if (sections_[7] != 0 && x == -128) {
        x = in.s8();
        kerningAt = sections_[7] + std::int32_t(in.u16());
    }
    m.originX = x;
    if (!in.ok()) {
        status = in.status;
        reBitmapDestroy(bitmap);
        return nullptr;
    }
    ReGlyph* glyph = kerningAt >= 0
                         ? new ReKerningGlyph(bitmap, m, nullptr, reader_, kerningAt, ReKerningGlyph::Unit::Pixels)
                         : new ReGlyph(bitmap, m, nullptr);
    // Until a glyph exists to take the bitmap, this method has to free it on failure.
    if (glyph == nullptr) {
        reBitmapDestroy(bitmap);
        status = re::noMemory;
        return nullptr;
    }
    status = re::ok;
    return glyph;
}

} // namespace tarnel::jvm
