/*
 * Turns stroke and strike faces held in memory into the bytes of font files. Each section grows in
 * a buffer of its own, and wherever one table points into another, the target buffer's size is
 * noted just before the target is appended. Glyph records are laid out before the character map,
 * because that step may add page splits which the map has to list. The finished sections then go
 * to one shared routine that places them behind a header and a directory of offsets. A number too
 * large for its field ends the run with an exception instead of being cut.
 */
#include "tools/fontfile/FontFileWriter.h"

#include "ReBitmap.h"

#include <algorithm>
#include <stdexcept>

namespace tarnel::tools {

namespace {

// Append-only big-endian buffer. The checked writers take the signed and the unsigned range of a
// field together, so -1 and 255 both become the byte FF, and the field's reader decides which was
// meant.
class Bytes {
public:
    std::vector<std::uint8_t> v;
    std::size_t size() const { return v.size(); }
    void u8(std::int64_t x) {
        if (x < -128 || x > 255)
            throw std::invalid_argument("font value does not fit a byte: " + std::to_string(x));
        v.push_back(std::uint8_t(x));
    }
    void u16(std::int64_t x) {
        if (x < -32768 || x > 0xFFFF)
            throw std::invalid_argument("font value does not fit 16 bits: " + std::to_string(x));
        v.push_back(std::uint8_t(x >> 8));
        v.push_back(std::uint8_t(x));
    }
    void u32(std::uint32_t x) {
        u16(x >> 16);
        u16(x & 0xFFFF);
    }
    void append(const std::vector<std::uint8_t>& other) { v.insert(v.end(), other.begin(), other.end()); }
    // Fills with zeros up to n and never shrinks, so a buffer already longer than n stays as it
    // is.
    void padTo(std::size_t n) {
        if (v.size() < n)
            v.resize(n, 0);
    }
};

void writeName(Bytes& out, const std::u16string& family) {
    out.u16(1);
    out.u16(0);
    // Counts UTF-16 units, so a character outside the basic plane counts as two.
    out.u16(std::int64_t(family.size()));
    out.u16(8);
    for (char16_t c : family)
        out.u16(c);
}

// Both counts come before the lists because the lists have no end mark. A group of 2 ranges and 3
// singles takes 2 + 8 + 6 + 1 = 17 bytes. Code points above FFFF throw, as they do not fit 16
// bits.
void writeKerningData(Bytes& out, const std::vector<KerningGroup>& groups) {
    out.u8(std::int64_t(groups.size()));
    for (const KerningGroup& g : groups) {
        out.u8(std::int64_t(g.ranges.size()));
        out.u8(std::int64_t(g.singles.size()));
        for (auto [first, end] : g.ranges) {
            out.u16(first);
            out.u16(end);
        }
        for (std::uint32_t s : g.singles)
            out.u16(s);
        out.u8(g.amount);
    }
}

// Map blocks over sorted codes: a new block after a gap wider than 64 or at
// a requested start.
struct Block {
    // end is one past the last code present, so end - first is the number of bits in the block's
    // bitmap.
    std::uint32_t first, end;
    std::vector<std::uint32_t> codes;
};

// Needs ascending codes without duplicates: the subtraction is unsigned, so a code below the
// current end wraps to a huge gap and opens a block. With 0x41 and 0x42 read, end is 0x43; 0x83 is
// 64 away and joins, while 0x84 is 65 away and starts afresh. A requested start that is not itself
// among the codes has no effect.
std::vector<Block> blocksOf(const std::vector<std::uint32_t>& codes, const std::vector<std::uint32_t>& starts) {
    std::vector<Block> blocks;
    for (std::uint32_t c : codes) {
        bool fresh = blocks.empty() || c - blocks.back().end > 64 ||
                     std::find(starts.begin(), starts.end(), c) != starts.end();
        if (fresh)
            blocks.push_back({c, c + 1, {}});
        blocks.back().end = c + 1;
        blocks.back().codes.push_back(c);
    }
    return blocks;
}

// One bit per code from first to end, highest bit first. In a block starting at 0x41, code 0x4A
// has offset 9 and sets 0x40 in the second byte.
void writeBitmapOf(Bytes& out, const Block& b) {
    std::vector<std::uint8_t> bits((b.end - b.first + 7) / 8, 0);
    for (std::uint32_t c : b.codes)
        bits[(c - b.first) / 8] |= std::uint8_t(0x80 >> ((c - b.first) % 8));
    out.append(bits);
}

// Coordinates need 7 bits, which leaves the top bit of each byte free for flags. The top bit of x
// marks the last point, so no count is written.
void writeStroke(Bytes& out, const Stroke& s) {
    if (s.points.empty())
        throw std::invalid_argument("a stroke needs a point");
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const StrokePoint& p = s.points[i];
        bool last = i + 1 == s.points.size();
        if (p.x < 0 || p.x > 127 || p.y < 0 || p.y > 127)
            throw std::invalid_argument("stroke point outside 0..127");
        out.u8(p.x | (last ? 0x80 : 0));
        // On the last point this bit says that a shared stroke's number follows, so a conic flag
        // set there is not written.
        out.u8(p.y | ((last ? s.shared >= 0 : p.conic) ? 0x80 : 0));
    }
    if (s.shared >= 0)
        out.append(encodeVarNumber(std::uint32_t(s.shared)));
}

void writeSharedPoints(Bytes& out, const std::vector<SharedPoint>& points) {
    out.u8(std::int64_t(points.size()));
    for (const SharedPoint& p : points) {
        if (p.x < -0x4000 || p.x > 0x3FFF || p.y < -0x4000 || p.y > 0x3FFF)
            throw std::invalid_argument("shared stroke point outside 15 bits");
        // Masking keeps the low 15 bits of the two's complement value, so -1 becomes 7FFF. In y
        // the freed top bit carries the conic flag: a conic point with y = -1 is written as FFFF.
        out.u16(p.x & 0x7FFF);
        out.u16((p.y & 0x7FFF) | (p.conic ? 0x8000 : 0));
    }
}

// Lays out the file: header, directory of the present sections, sections.
WrittenFont assemble(std::uint32_t magic, const std::vector<std::uint8_t>& versionBytes,
                     const std::vector<std::pair<int, std::vector<std::uint8_t>>>& sections) {
    Bytes out;
    out.u32(magic);
    const std::size_t headerSize = 6 + versionBytes.size();
    out.u16(std::int64_t(headerSize));
    out.append(versionBytes);
    out.u16(std::int64_t(sections.size()));
    // Offsets count from the start of the file. With 4 version bytes the header takes 10, and six
    // sections need 2 + 36 bytes of directory, so the first body lies at 48.
    std::size_t at = headerSize + 2 + 6 * sections.size();
    WrittenFont written;
    for (const auto& [index, body] : sections) {
        out.u16(index);
        out.u32(std::uint32_t(at));
        written.sections[std::size_t(index)] = std::uint32_t(at);
        at += body.size();
    }
    // Must run in the same order as the loop above, which added up the offsets body by body.
    for (const auto& [index, body] : sections)
        out.append(body);
    written.bytes = std::move(out.v);
    return written;
}

} // namespace

// For example 300 (0x12C) gives FC for its low four bits, then 0x12 for the remaining 18. 239
// still fits one byte, while 240 takes two, F0 0F.
std::vector<std::uint8_t> encodeVarNumber(std::uint32_t value) {
    std::vector<std::uint8_t> out;
    while (value >= 240) {
        out.push_back(std::uint8_t(0xF0 | (value & 15)));
        value >>= 4;
    }
    out.push_back(std::uint8_t(value));
    return out;
}

// Overwrites bytes in place and never grows the buffer; a position past the end throws
// std::out_of_range. Bits of value above the low 16 are dropped.
void putBigU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes.at(at) = std::uint8_t(value >> 8);
    bytes.at(at + 1) = std::uint8_t(value);
}

void putBigU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    putBigU16(bytes, at, value >> 16);
    putBigU16(bytes, at + 2, value & 0xFFFF);
}

// ---- stroke faces ----------------------------------------------------------

WrittenFont writeStrokeFace(const StrokeFace& face) {
    Bytes name, metrics, map, records, contours, table, kerning, range7, range8, sharedTable, sharedData;
    writeName(name, face.family);

    const StrokeMetrics& m = face.metrics;
    if (m.length < 12 || m.length > 30)
        throw std::invalid_argument("metrics header length outside 12..30");
    metrics.u16(m.emHeight);
    metrics.u16(m.emWidth);
    metrics.u16(m.ascent);
    metrics.u16(m.descent);
    metrics.u16(m.ascentLimit);
    metrics.u16(m.descentLimit);
    metrics.u8(m.fixedAdvance);
    metrics.u16(m.baseline);
    metrics.u16(m.xLine);
    metrics.u16(m.boxTop);
    metrics.u16(m.boxBottom);
    metrics.u16(m.boxLeft);
    metrics.u16(m.boxRight);
    metrics.u16(m.referenceWidth);
    metrics.u8(m.boldThreshold);
    metrics.u16(m.penFactor);
    // The fields above always make 30 bytes, and the cut drops those at the end: a length of 12
    // keeps the first six values. A dropped field still has to pass its range check.
    metrics.v.resize(std::size_t(m.length));

    // Glyph records, paged at the splits.
    std::vector<std::uint32_t> codes;
    // The map hands out codes in ascending order, which both the paging below and blocksOf depend
    // on.
    for (const auto& [code, glyph] : face.glyphs)
        codes.push_back(code);
    std::vector<std::uint32_t> splits = face.splits;
    std::sort(splits.begin(), splits.end());
    std::map<std::uint32_t, std::uint32_t> recordOffset;  // code -> offset within its page
    std::size_t page = 0;
    for (std::uint32_t code : codes) {
        Bytes rec;
        std::vector<const ComponentRef*> byKind[3];
        for (const ComponentRef& r : face.glyphs.at(code).refs)
            byKind[r.kind].push_back(&r);
        const StrokeGlyph& g = face.glyphs.at(code);
        if (byKind[0].size() > 7 || byKind[1].size() > 7 || byKind[2].size() > 31 || g.strokes.size() > 31)
            throw std::invalid_argument("too many references or strokes in a glyph");
        // The four counts share 16 bits as 3, 3, 5 and 5, hence the limits checked above. One
        // plain reference, two scaled ones and three strokes give 0x2043.
        rec.u16(std::int64_t((byKind[0].size() << 13) | (byKind[1].size() << 10) | (byKind[2].size() << 5) |
                             g.strokes.size()));
        for (int kind = 0; kind < 3; ++kind)
            for (const ComponentRef* r : byKind[kind]) {
                rec.append(r->rawNumber.empty() ? encodeVarNumber(r->number) : r->rawNumber);
                if (kind >= 1) {
                    rec.u8(r->dx);
                    rec.u8(r->dy);
                }
                if (kind == 2) {
                    rec.u8(r->sx);
                    rec.u8(r->sy);
                }
            }
        for (const Stroke& s : g.strokes)
            writeStroke(rec, s);
        // A code's page is the number of splits at or below it: with a single split at 0x3000,
        // 0x2FFF is on page 0 and 0x3000 on page 1.
        std::size_t pageOf = std::size_t(std::upper_bound(splits.begin(), splits.end(), code) - splits.begin());
        // The whole record has to end within the page. If it would not, its own code becomes a
        // split, which moves it and all later codes one page on.
        if (pageOf == page && records.size() - page * 65536 + rec.size() > 65536) {
            splits.insert(std::upper_bound(splits.begin(), splits.end(), code), code);
            pageOf = std::size_t(std::upper_bound(splits.begin(), splits.end(), code) - splits.begin());
        }
        if (pageOf != page) {
            page = pageOf;
            // Page n begins at exactly n * 65536, so the rest of the old page is filled with zeros
            // and the offset within a page fits 16 bits.
            records.padTo(page * 65536);
        }
        recordOffset[code] = std::uint32_t(records.size() - page * 65536);
        records.append(rec.v);
    }
    // Without this byte an empty section would have the same directory offset as the section after
    // it.
    if (records.size() == 0)
        records.u8(0);

    // The character map.
    std::vector<Block> blocks = blocksOf(codes, face.blockStarts);
    map.u8(std::int64_t(blocks.size()));
    // Counts the splits added while the records were laid out, so this has to come after that
    // loop.
    map.u8(std::int64_t(splits.size()));
    for (std::uint32_t s : splits)
        map.u16(s);
    for (const Block& b : blocks) {
        map.u16(b.first);
        map.u16(b.end);
        map.u16(std::int64_t(b.codes.size()));
        writeBitmapOf(map, b);
    }
    // Offsets follow the headers of all blocks, one for each code present and none for the gaps,
    // in the order of the bitmaps' set bits.
    for (const Block& b : blocks)
        for (std::uint32_t c : b.codes)
            map.u16(recordOffset.at(c));

    // Components and their table.
    std::uint32_t componentCount = face.components.empty() ? 0 : face.components.rbegin()->first + 1;
    // A component's number is its index in the table, so a missing number still needs an entry.
    // Components 0 and 2 alone give three entries, the middle one pointing at a stroke count of 0.
    for (std::uint32_t n = 0; n < componentCount; ++n) {
        table.u16(std::int64_t(contours.size()));
        auto it = face.components.find(n);
        if (it == face.components.end()) {
            contours.u8(0);
            continue;
        }
        contours.u8(std::int64_t(it->second.size()));
        for (const Stroke& s : it->second)
            writeStroke(contours, s);
    }
    if (contours.size() == 0)
        contours.u8(0);
    if (table.size() == 0)
        table.u16(0);

    std::vector<std::pair<int, std::vector<std::uint8_t>>> sections = {
        {0, name.v}, {1, metrics.v}, {2, map.v}, {3, records.v}, {4, contours.v}, {5, table.v}};

    if (!face.kerning.empty()) {
        std::vector<std::uint32_t> kerned;
        for (const auto& [code, groups] : face.kerning)
            kerned.push_back(code);
        std::vector<Block> kb = blocksOf(kerned, {});
        Bytes descriptors, values, data;
        for (const Block& b : kb) {
            descriptors.u16(b.first);
            descriptors.u16(b.end);
            // A block of one code has no bitmap, since its range already names the code.
            if (b.end - b.first >= 2)
                writeBitmapOf(descriptors, b);
            for (std::uint32_t c : b.codes) {
                // Counted from the start of the kerning data, not of the section. The two sizes
                // written first let a reader find that data at 5 + descriptors + values.
                values.u16(std::int64_t(data.size()));
                writeKerningData(data, face.kerning.at(c));
            }
        }
        kerning.u16(std::int64_t(descriptors.size()));
        kerning.u16(std::int64_t(values.size()));
        kerning.u8(std::int64_t(kb.size()));
        kerning.append(descriptors.v);
        kerning.append(values.v);
        kerning.append(data.v);
        sections.push_back({6, kerning.v});
    }
    if (face.subOutlineRange) {
        range7.u16(face.subOutlineRange->first);
        range7.u16(face.subOutlineRange->second);
        sections.push_back({7, range7.v});
    }
    if (face.fillRange) {
        range8.u16(face.fillRange->first);
        range8.u16(face.fillRange->second);
        sections.push_back({8, range8.v});
    }
    if (!face.shared.empty()) {
        sharedTable.u16(std::int64_t(face.shared.size()));
        // Each table entry is the offset of one shared stroke in section 10; its position in the
        // table is the number that Stroke::shared refers to.
        for (const SharedStroke& s : face.shared) {
            sharedTable.u16(std::int64_t(sharedData.size()));
            writeSharedPoints(sharedData, s.start);
            writeSharedPoints(sharedData, s.end);
            writeSharedPoints(sharedData, s.middle);
        }
        sections.push_back({9, sharedTable.v});
        sections.push_back({10, sharedData.v});
    }
    Bytes version;
    version.u32(face.version);
    return assemble(0x73666634, version.v, sections);
}

// ---- strike faces ----------------------------------------------------------

namespace {

// Returns the packed bytes, or nothing when packing fails or saves no space, in which case the
// caller stores the raw rows. After pack the bitmap's stride is used as the packed length, so it
// is compared with the size of all raw rows.
std::vector<std::uint8_t> packedRows(const StrikeFace& face, const StrikeGlyph& g) {
    using namespace tarnel::jvm;
    std::int32_t format = face.bitsPerPixel - 1;
    if (!face.palette && face.bitsPerPixel > 15)
        format |= refmt::colour;
    const std::int32_t stride = (face.bitsPerPixel * g.width + 7) / 8;
    ReStatus status = re::ok;
    ReBitmap* bitmap = reBitmapCreate(status, format, g.width, g.height, stride, g.rows.data());
    if (bitmap == nullptr)
        throw std::runtime_error("cannot make a glyph bitmap to pack");
    std::vector<std::uint8_t> out;
    if (bitmap->pack(nullptr) == re::ok && bitmap->stride < stride * g.height)
        out.assign(bitmap->data, bitmap->data + bitmap->stride);
    // The packed bytes were copied out above, as the bitmap's data must not be read after this
    // call.
    reBitmapDestroy(bitmap);
    return out;
}

} // namespace

WrittenFont writeStrikeFace(const StrikeFace& face) {
    Bytes name, header, strikes, offsets, map, records, palette, kerning;
    writeName(name, face.family);
    header.u8(face.styleLowByte);
    header.u8(face.flags);
    header.u8(face.bitsPerPixel);
    header.u16(std::int64_t(face.repertoire.size()));

    // Written as given. Each strike below takes 11 bytes plus its extra, so the two agree when
    // extra holds recordSize - 11 bytes.
    strikes.u16(face.recordSize);
    strikes.u8(std::int64_t(face.strikes.size()));
    for (const Strike& s : face.strikes) {
        strikes.u8(s.size);
        // Starts at 1 because size has taken the place of metrics[0].
        for (int i = 1; i < 11; ++i)
            strikes.u8(s.metrics[std::size_t(i)]);
        strikes.append(s.extra);
    }

    std::vector<std::uint32_t> splits = face.pageSplits;
    std::sort(splits.begin(), splits.end());
    const bool withKerning = face.kerningSection;
    std::size_t page = 0;
    // Runs on across strikes and counts absent glyphs too. With 95 codes, the third code of the
    // second strike has index 97. The splits here are such indices, not code points.
    std::uint32_t index = 0;
    for (const Strike& s : face.strikes) {
        for (std::uint32_t code : face.repertoire) {
            auto it = s.glyphs.find(code);
            if (it == s.glyphs.end()) {
                offsets.u16(1);
                ++index;
                continue;
            }
            const StrikeGlyph& g = it->second;
            const std::size_t rowBytes = std::size_t(face.bitsPerPixel * g.width + 7) / 8;
            // Rows are padded to whole bytes: 9 pixels at 1 bit take 2 bytes.
            if (g.rows.size() != rowBytes * std::size_t(g.height))
                throw std::invalid_argument("glyph rows do not match width x height");
            Bytes rec;
            const bool kerned = withKerning && g.kerning.has_value();
            // -128 in place of x marks a glyph with kerning; its real x and the offset of its
            // kerning data then follow the pixels.
            rec.u8(kerned ? -128 : g.x);
            rec.u8(g.y);
            rec.u8(g.advance);
            rec.u8(g.width);
            rec.u8(g.height);
            std::vector<std::uint8_t> packed = g.pack && !g.rows.empty() ? packedRows(face, g) : std::vector<std::uint8_t>{};
            // A packed size of 0 says that raw rows follow, whose length comes from width, height
            // and depth.
            rec.u16(std::int64_t(packed.size()));
            rec.append(packed.empty() ? g.rows : packed);
            if (kerned) {
                rec.u8(g.x);
                rec.u16(std::int64_t(kerning.size()));
                writeKerningData(kerning, *g.kerning);
            }
            std::size_t pageOf = std::size_t(std::upper_bound(splits.begin(), splits.end(), index) - splits.begin());
            // Only the record's start has to lie within the page, unlike in a stroke face, where
            // its end must too.
            if (pageOf == page && records.size() > page * 65536 + 0xFFFF) {
                splits.insert(std::upper_bound(splits.begin(), splits.end(), index), index);
                pageOf = page + 1;
            }
            if (pageOf != page) {
                page = pageOf;
                records.padTo(page * 65536);
            }
            offsets.u16(std::int64_t(records.size() - page * 65536));
            records.append(rec.v);
            ++index;
        }
    }
    if (records.size() == 0)
        records.u8(0);

    // One map serves all strikes, as each strike lists the same repertoire in the same order. The
    // repertoire has to be sorted for blocksOf.
    std::vector<Block> blocks = blocksOf(face.repertoire, face.blockStarts);
    map.u8(std::int64_t(splits.size()));
    map.u16(std::int64_t(blocks.size()));
    for (std::uint32_t s : splits)
        map.u16(s);
    for (const Block& b : blocks) {
        map.u16(b.first);
        map.u16(b.end);
        map.u16(std::int64_t(b.codes.size()));
        writeBitmapOf(map, b);
    }
    if (offsets.size() == 0)
        offsets.u16(1);

    std::vector<std::pair<int, std::vector<std::uint8_t>>> sections = {
        {0, name.v}, {1, header.v}, {2, strikes.v}, {3, offsets.v}, {4, map.v}, {5, records.v}};
    if (face.palette) {
        palette.u8(32);
        // Stored as one less than the count, so that 256 colours fit a byte.
        palette.u8(std::int64_t(face.palette->size()) - 1);
        for (std::uint32_t c : *face.palette)
            palette.u32(c);
        sections.push_back({6, palette.v});
    }
    // The face's flag alone decides whether the section is written; with no kerned glyph it holds
    // a single zero byte.
    if (withKerning) {
        if (kerning.size() == 0)
            kerning.u8(0);
        sections.push_back({7, kerning.v});
    }
    Bytes version;
    version.u16(face.version);
    version.u16(0);
    return assemble(0x63627466, version.v, sections);
}

} // namespace tarnel::tools
