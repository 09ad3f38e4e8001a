/*
 * Decodes Huffman-coded sequential and progressive JPEG images in two walks over the markers.
 * readHeader stops at the frame header and checks the tables before it without keeping them;
 * decode then starts again at byte 0, keeps the tables and lists the scans, each bound to the
 * tables in force at its place. Marker segments come through the ByteSource, while entropy-coded
 * bits come from the JpegBitReader at the positions the scans recorded. Two lists own the tables
 * and scans, and the slots merely point into them.
 */
#include "jvm/raster/JpegDecoder.h"

#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/JpegWorkers.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

// Maps a place in the stream's zigzag order to a row-by-row index: the coefficient at 2 belongs at
// 8, the start of the second row.
const std::uint8_t jpegNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Indexed row by row, not in zigzag order; readQuantTables multiplies these factors into the table
// values once.
const std::int32_t jpegIdctPrescale[64] = {
    128, 177, 167, 150, 128, 100, 69, 35, 177, 246, 231, 208, 177, 139, 96, 48,
    167, 231, 218, 196, 167, 131, 90, 46, 150, 208, 196, 176, 150, 118, 81, 41,
    128, 177, 167, 150, 128, 100, 69, 35, 100, 139, 131, 118, 100, 79,  54, 27,
    69,  96,  90,  81,  69,  54,  37, 19, 35,  48,  46,  41,  35,  27,  19, 9,
};

// ---- Huffman tables --------------------------------------------------------------------

bool JpegHuffmanTable::build(const std::uint8_t counts[16]) {
    // Codes count up within a length and double on to the next. Each used length keeps its first
    // code left-aligned in 16 bits, ready to compare with a 16-bit peek: two codes of length 2 and
    // one of length 3 give the firsts 0x0000 and 0x8000.
    std::uint32_t code = 0, codes = 0;
    lengthCount = 0;
    for (std::uint32_t length = 1; length <= 16; ++length) {
        const std::uint32_t c = counts[length - 1];
        if (c != 0) {
            if (code >= (1u << length))
                return false;
            lengths[lengthCount++] = {static_cast<std::uint16_t>(code << (16 - length)), static_cast<std::uint16_t>(c),
                                      static_cast<std::uint16_t>(codes), static_cast<std::uint8_t>(length),
                                      static_cast<std::uint8_t>(16 - length)};
            code += c;
            codes += c;
        }
        code <<= 1;
    }
    // The last shift has put code on a 17-bit scale, where a full code space is exactly 0x20000.
    // Three codes of length 1 end at 0x30000 and are refused. This must precede the fill, where
    // too many codes would index past the fast table.
    if (code > 0x20000)
        return false;
    std::fill(std::begin(fast), std::end(fast), std::uint16_t(0));
    for (std::uint32_t i = 0; symbols && i < lengthCount && lengths[i].length <= 8; ++i) {
        const Length& e = lengths[i];
        for (std::uint32_t k = 0; k < e.count; ++k) {
            // A code of up to 8 bits owns each 8-bit value that begins with it: length 3 with
            // first code 0x4000 fills 0x40 to 0x5F for k = 0. The stored length is at least 1, so
            // 0 is free to mean no short code.
            const std::uint32_t prefix = (e.first >> 8) + (k << (8 - e.length));
            for (std::uint32_t j = 0; j < (1u << (8 - e.length)); ++j)
                fast[prefix + j] = static_cast<std::uint16_t>(e.length << 8 | symbols[e.symbolIndex + k]);
        }
    }
    return true;
}

std::int32_t JpegHuffmanTable::decode(JpegBitReader& reader) const {
    if (lengthCount == 0)
        return -1;
    const std::uint32_t v = reader.peekBits(16);
    if (const std::uint32_t hit = fast[v >> 8]) {
        reader.skipBits(hit >> 8);
        return static_cast<std::int32_t>(hit & 0xFF);
    }
    std::uint32_t i = 0;
    // Finds the last length whose first code is not above v. The first entry starts at code 0, so
    // v - e.first cannot go below zero.
    while (i + 1 < lengthCount && lengths[i + 1].first <= v)
        ++i;
    const Length& e = lengths[i];
    // The shift drops the bits after the code: length 9, first 0x8000 and v 0x8180 give index 3.
    // An index past the count matches no code, and nothing is consumed.
    const std::uint32_t index = (v - e.first) >> e.shift;
    if (index >= e.count)
        return -1;
    reader.skipBits(e.length);
    return symbols[e.symbolIndex + index];
}

// The lower half of the s-bit range stands for negative values. With s = 3, bits 101 give 5, while
// 010 is 2, below 4, and becomes 2 - 8 + 1 = -5.
std::int32_t jpegExtend(std::uint32_t s, JpegBitReader& reader) {
    if (s == 0)
        return 0;
    std::int32_t v = static_cast<std::int32_t>(reader.readBits(s));
    if (v < (1 << (s - 1)))
        v = v - (1 << s) + 1;
    return static_cast<std::int16_t>(v);
}

// ---- the bit reader ---------------------------------------------------------------------

void JpegBitReader::setRange(std::uint32_t offset, std::uint32_t length) {
    offset_ = offset;
    endIndex_ = offset + length;
    end_ = std::uint64_t(length) * 8;
    // No word is loaded here, so seek has to follow before bits are peeked or skipped.
    base_ = 0;
    unread_ = 0;
}

MemoryBitReader::MemoryBitReader(std::span<const std::uint8_t> bytes) {
    // The bytes are not copied and have to outlive the reader. The window covers the whole span,
    // so byteAt has no need of resetWindow within this range.
    windowPiece_ = bytes.data();
    windowFirst_ = 0;
    windowEnd_ = static_cast<std::uint32_t>(bytes.size());
    setRange(0, windowEnd_);
}

std::uint32_t JpegBitReader::byteAt(std::uint64_t index) {
    // Beyond the range every byte counts as 0.
    if (index >= endIndex_ - offset_)
        return 0;
    const std::uint32_t element = offset_ + static_cast<std::uint32_t>(index);
    if (element < windowFirst_ || element >= windowEnd_) {
        resetWindow(element);
        if (element < windowFirst_ || element >= windowEnd_)
            return 0;
    }
    return windowPiece_[element - windowFirst_];
}

// Gathers four data bytes, dropping the 00 stuffed after an FF. span counts the stream bits used,
// and flags marks the data bytes that had a stuffed zero behind them, 8 for the first down to 1
// for the fourth. 12 FF 00 34 56 gives word 12FF3456, span 40 and flags 4.
std::uint32_t JpegBitReader::fetchWord(std::uint64_t byteIndex, std::uint32_t& span, std::uint8_t& flags) {
    std::uint32_t word = 0;
    span = 32;
    flags = 0;
    const std::uint64_t length = endIndex_ - offset_;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t b = byteAt(byteIndex++);
        word = word << 8 | b;
        // The length test keeps an FF at the end of the range from pairing with a zero that byteAt
        // supplies beyond it.
        if (b == 0xFF && byteIndex < length && byteAt(byteIndex) == 0) {
            ++byteIndex;
            span += 8;
            flags |= static_cast<std::uint8_t>(8u >> i);
        }
    }
    return word;
}

// p counts raw stream bits, stuffed bytes included. The bits before p in its byte count as read: p
// = 83 gives base 80 and 29 unread bits. On false the reader keeps its old place.
bool JpegBitReader::seek(std::uint64_t p) {
    if (p >= end_)
        return false;
    base_ = p / 8 * 8;
    current_ = fetchWord(p / 8, currentSpan_, currentFlags_);
    next_ = fetchWord((base_ + currentSpan_) / 8, nextSpan_, nextFlags_);
    unread_ = 32 - static_cast<std::uint32_t>(p & 7);
    return true;
}

std::uint64_t JpegBitReader::position() const {
    // Turns data bits back into stream bits, adding 8 for each stuffed zero whose FF is fully
    // read. After 16 bits of 12 FF 00 34 56 the flag 4 applies, so the result is base + 24, where
    // the 34 starts.
    std::uint64_t p = base_ + 32 - unread_;
    if ((currentFlags_ & 8) && unread_ <= 24)
        p += 8;
    if ((currentFlags_ & 4) && unread_ <= 16)
        p += 8;
    if ((currentFlags_ & 2) && unread_ <= 8)
        p += 8;
    if ((currentFlags_ & 1) && unread_ == 0)
        p += 8;
    return p;
}

// n has to stay below 32, because the mask shifts a 32-bit 1 by it.
std::uint32_t JpegBitReader::peekBits(std::uint32_t n) const {
    if (n == 0)
        return 0;
    if (n <= unread_)
        return static_cast<std::uint32_t>((std::uint64_t(current_) >> (unread_ - n)) & ((1u << n) - 1));
    // The rest of the current word, then the top bits of the next one.
    const std::uint64_t both = (std::uint64_t(current_) << 32) | next_;
    return static_cast<std::uint32_t>((both >> (32 + unread_ - n)) & ((1u << n) - 1));
}

void JpegBitReader::skipBits(std::uint32_t n) {
    // base_ advances by the stream span, not by 32, so stuffed bytes stay counted. With 5 bits
    // unread and n = 16, 21 remain in the new word. When n equals unread_ the old word stays
    // current with nothing left, the last case position tests.
    if (n > unread_) {
        base_ += currentSpan_;
        current_ = next_;
        currentSpan_ = nextSpan_;
        currentFlags_ = nextFlags_;
        unread_ += 32 - n;
        next_ = fetchWord((base_ + currentSpan_) / 8, nextSpan_, nextFlags_);
    } else {
        unread_ -= n;
    }
}

// ---- the decoder ---------------------------------------------------------------------------

JpegDecoder::JpegDecoder(std::uint32_t targetFormat, JpegBitReader* reader, HeapAllocator* allocator,
                         ByteSource* source, std::int32_t scale)
    : ImageDecoder(allocator, source), reader_(reader), colour_((targetFormat & 0x40) != 0), scale_(scale),
      targetFormat_(targetFormat) {}

JpegDecoder::~JpegDecoder() {
    freeWorkers();
    freeLists();
}

void JpegDecoder::freeWorkers() {
    if (allocator_) {
        jpegDelete(*allocator_, scanDecoder_);
        jpegDelete(*allocator_, idct_);
        jpegDelete(*allocator_, output_);
    }
    scanDecoder_ = nullptr;
    idct_ = nullptr;
    output_ = nullptr;
}

void JpegDecoder::freeLists() {
    for (JpegRecord* list : {tableHead_, static_cast<JpegRecord*>(scanHead_)})
        while (list) {
            JpegRecord* next = list->next;
            release(list);
            list = next;
        }
    tableHead_ = tableTail_ = nullptr;
    scanHead_ = scanTail_ = nullptr;
    // The slots point at records just released, so they are cleared along with the list ends.
    std::fill(std::begin(huffmanSlots_), std::end(huffmanSlots_), nullptr);
    std::fill(std::begin(quantSlots_), std::end(quantSlots_), nullptr);
}

void JpegDecoder::append(JpegRecord* record, bool scan) {
    // Adding at the tail keeps the scans in stream order. From here the list owns the record, so
    // an early exit later still gets it freed.
    if (scan) {
        auto* s = static_cast<JpegScan*>(record);
        if (scanTail_)
            scanTail_->next = s;
        else
            scanHead_ = s;
        scanTail_ = s;
        return;
    }
    (tableTail_ ? tableTail_->next : tableHead_) = record;
    tableTail_ = record;
}

std::uint16_t JpegDecoder::readU16() {
    std::uint8_t b[2];
    readBytes(b, 2);
    return platform::ByteReader(b, 2).u16beAt(0).value_or(0);
}

std::uint16_t JpegDecoder::readMarker() {
    std::uint16_t word = readU16();
    // An FF may be repeated as fill before a marker: FF FF DB is read as FFFF and then becomes
    // FFDB.
    while (word == 0xFFFF)
        word = static_cast<std::uint16_t>(0xFF00 | readByte());
    return word;
}

void JpegDecoder::skipSegment() {
    const std::uint16_t length = readU16();
    // The length includes its own two bytes; 0 or 1 is taken as an empty segment.
    skipBytes(length >= 2 ? length - 2u : 0u);
}

namespace {

bool isFrameMarker(std::uint16_t m) {
    return m >= 0xFFC0 && m <= 0xFFCF && m != 0xFFC4 && m != 0xFFC8 && m != 0xFFCC;
}

} // namespace

void JpegDecoder::parseApp(std::uint16_t marker) {
    const std::uint32_t n = marker & 15;
    if (n != 0 && n != 1 && n != 8) {
        skipSegment();
        return;
    }
    const std::uint16_t length = readU16();
    // A segment too short for what is read here is passed over by its
    // declared length.
    if (length < 8) {
        skipBytes(length >= 2 ? length - 2u : 0u);
        return;
    }
    std::uint8_t id[6];
    readBytes(id, 6);
    // 16 is made up of the two length bytes, the six read above and the eight read here. A shorter
    // JFIF segment falls through and leaves fileKind as it was.
    if (n == 0 && std::memcmp(id, "JFIF", 4) == 0 && length >= 16) {
        frame_.fileKind = 1;
        std::uint8_t rest[8];
        readBytes(rest, 8);
        if (length != 16)
            skipBytes(length - 16u);
        return;
    }
    if (n == 1 && std::memcmp(id, "Exif", 5) == 0)
        frame_.fileKind = 2;
    else if (n == 8 && std::memcmp(id, "SPIFF", 6) == 0)
        frame_.fileKind = 3;
    skipBytes(length - 8u);
}

void JpegDecoder::parseFrameHeader(std::uint16_t marker) {
    std::uint8_t b[8];
    readBytes(b, 8);
    const platform::ByteReader fields(b, 8);
    const std::uint16_t length = fields.u16beAt(0).value_or(0);
    const std::uint32_t nf = b[7];
    frame_.frameType = marker & 15;
    frame_.precision = b[2];
    frame_.height = fields.u16beAt(3).value_or(0);
    frame_.width = fields.u16beAt(5).value_or(0);
    // No components, more than three, an empty frame or a length shorter
    // than the header: nothing to normalise or decode.
    if (nf == 0 || nf > 3 || frame_.width == 0 || frame_.height == 0 || length < 8 + 3 * nf)
        fail(static_cast<DecodeStatus>(kJpegBadComponentCount));
    std::uint8_t c[9];
    readBytes(c, 3 * nf);
    // The smallest factors must be known before any factor is divided by them, hence two loops.
    // With only 1, 2 and 4 allowed the division is exact: a lone 2x2 component becomes 1x1 with an
    // 8x8 MCU, while 2x2, 1x1, 1x1 keeps its factors and gives 16x16.
    std::uint32_t minH = 15, minV = 15;
    for (std::uint32_t i = 0; i < nf; ++i) {
        const std::uint32_t h = c[3 * i + 1] >> 4, v = c[3 * i + 1] & 15;
        for (std::uint32_t f : {h, v})
            if (f != 1 && f != 2 && f != 4)
                fail(static_cast<DecodeStatus>(kJpegBadSamplingFactor));
        if (c[3 * i + 2] > 3)
            fail(static_cast<DecodeStatus>(kJpegNoQuantTable));
        minH = std::min(minH, h);
        minV = std::min(minV, v);
    }
    frame_.componentCount = static_cast<std::uint8_t>(nf);
    frame_.maxH = frame_.maxV = 1;
    for (std::uint32_t i = 0; i < nf; ++i) {
        const std::uint32_t h = (c[3 * i + 1] >> 4) / minH, v = (c[3 * i + 1] & 15) / minV;
        frame_.components[i] = {c[3 * i], static_cast<std::uint8_t>(h << 4 | v), c[3 * i + 2]};
        frame_.maxH = static_cast<std::uint8_t>(std::max<std::uint32_t>(frame_.maxH, h));
        frame_.maxV = static_cast<std::uint8_t>(std::max<std::uint32_t>(frame_.maxV, v));
    }
    frame_.mcuWidth = static_cast<std::uint16_t>(8 * frame_.maxH);
    frame_.mcuHeight = static_cast<std::uint16_t>(8 * frame_.maxV);
    // Whatever the length claims beyond the components is passed over.
    skipBytes(length - 8u - 3 * nf);
}

DecodeStatus JpegDecoder::readHeader() {
    return guarded([&] {
        frame_.fileKind = 0;
        frame_.scanCount = 0;
        // Starting at byte 0 makes it irrelevant whether a signature test has consumed bytes.
        source_->seek(0);
        readMarker();
        for (;;) {
            const std::uint16_t m = readMarker();
            if (isFrameMarker(m)) {
                parseFrameHeader(m);
                headerRead_ = true;
                return kDecodeOk;
            }
            // Tables are checked, not kept, so that a segment shorter than
            // its tables cannot put the parser out of step.
            if (m == 0xFFC4)
                readHuffmanTables(false);
            else if (m == 0xFFDB)
                readQuantTables(false);
            else if (m == 0xFFDD || m == 0xFFFE)
                skipSegment();
            else if (m == 0xFFD9 || m == 0xFFDA)
                return static_cast<DecodeStatus>(kJpegNoFrameHeader);
            else if (m >= 0xFFE0 && m <= 0xFFEF)
                parseApp(m);
        }
    });
}

DecodeStatus JpegDecoder::selectFrame(std::int32_t index) {
    // Clearing the count lets decode run again, which it refuses while the count is nonzero.
    if (index != 0)
        return kDecodeNoSuchFrame;
    decodedCount_ = 0;
    return kDecodeOk;
}

void JpegDecoder::readHuffmanTables(bool keep) {
    std::uint32_t left = readU16();
    left = left >= 2 ? left - 2 : 0;
    while (left > 0) {
        std::uint8_t head[17];
        readBytes(head, 17);
        std::uint32_t total = 0;
        for (std::uint32_t i = 1; i < 17; ++i)
            total += head[i];
        // The table must lie inside its segment.
        if (17 + total > left)
            fail(static_cast<DecodeStatus>(kJpegBadHuffmanTable));
        left -= 17 + total;
        if (!keep) {
            // The probe has no symbols, so build tests the counts and leaves the fast lookup
            // empty.
            JpegHuffmanTable probe;
            if (!probe.build(head + 1))
                fail(static_cast<DecodeStatus>(kJpegBadHuffmanTable));
            skipBytes(total);
            continue;
        }
        auto* table = static_cast<JpegHuffmanTable*>(allocate(sizeof(JpegHuffmanTable) + total));
        new (table) JpegHuffmanTable{};
        table->kind = JpegRecord::kHuffman;
        table->symbols = reinterpret_cast<std::uint8_t*>(table + 1);
        table->symbolCount = total;
        // The low two bits pick the table and bit 4 the class, giving slots 0 to 3 for DC and 4 to
        // 7 for AC: 0x11 becomes 5.
        table->slot = (head[0] & 3u) | ((head[0] & 0x10u) >> 2);
        // The record joins the list before the next read can fail, and the symbols are read before
        // build, which copies them into its lookup.
        append(table, false);
        readBytes(table->symbols, total);
        if (!table->build(head + 1))
            fail(static_cast<DecodeStatus>(kJpegBadHuffmanTable));
        // A later table for the same slot replaces only this pointer; the older record stays
        // listed because scans parsed earlier may still refer to it.
        huffmanSlots_[table->slot] = table;
    }
}

void JpegDecoder::readQuantTables(bool keep) {
    std::uint32_t left = readU16();
    left = left >= 2 ? left - 2 : 0;
    while (left > 0) {
        std::uint8_t b[65];
        readBytes(b, 65);
        // Only 8-bit tables with ids 0-3, wholly inside their segment.
        if (65 > left || (b[0] >> 4) != 0 || (b[0] & 15) > 3)
            fail(static_cast<DecodeStatus>(kJpegBadQuantTable));
        left -= 65;
        if (!keep)
            continue;
        auto* table = static_cast<JpegQuantTable*>(allocate(sizeof(JpegQuantTable)));
        new (table) JpegQuantTable{};
        table->kind = JpegRecord::kQuant;
        table->id = b[0] & 15;
        for (std::uint32_t i = 0; i < 64; ++i) {
            const std::uint32_t k = jpegNaturalOrder[i];
            // A value of 16 at i = 2 goes to k = 8 and is stored as 16 * 177 = 2832.
            table->values[k] = std::int32_t(b[1 + i]) * jpegIdctPrescale[k];
        }
        append(table, false);
        quantSlots_[table->id] = table;
    }
}

void JpegDecoder::readRestartInterval() {
    std::uint8_t b[4];
    readBytes(b, 4);
    if (b[0] != 0 || b[1] != 4)
        fail(static_cast<DecodeStatus>(kJpegBadRestartSegment));
    // Holds for the scans that follow, since parseScanHeader copies it into each one.
    restartInterval_ = platform::ByteReader(b, 4).u16beAt(2).value_or(0);
}

void JpegDecoder::parseScanHeader() {
    std::uint8_t head[3];
    readBytes(head, 3);
    const std::uint16_t length = platform::ByteReader(head, 3).u16beAt(0).value_or(0);
    const std::uint32_t ns = head[2];
    if (ns == 0 || ns > 3 || length < 6 + 2 * ns)
        fail(static_cast<DecodeStatus>(kJpegBadComponentCount));
    auto* scan = static_cast<JpegScan*>(allocate(sizeof(JpegScan)));
    new (scan) JpegScan{};
    scan->kind = JpegRecord::kScan;
    append(scan, true);
    std::uint8_t b[9];
    readBytes(b, 2 * ns + 3);
    skipBytes(length - 6u - 2 * ns);
    scan->number = static_cast<std::uint8_t>(frame_.scanCount);
    // Taken after the spare header bytes are skipped, so it marks the first entropy-coded byte, in
    // bits as JpegBitReader::seek counts them.
    scan->position = std::uint64_t(source_->tell()) * 8;
    scan->restartInterval = scan->restartCountdown = restartInterval_;
    scan->ns = static_cast<std::uint8_t>(ns);
    scan->ss = b[2 * ns];
    scan->se = b[2 * ns + 1];
    scan->ahAl = b[2 * ns + 2];
    // Coefficients run from 0 to 63 and the shifts up to 13. A refinement lowers the shift by one
    // step, so ah = 2 with al = 1 passes and ah = 3 with al = 1 does not.
    const std::uint32_t ss = scan->ss, se = scan->se, ah = scan->ah(), al = scan->al();
    const auto bad = [] { fail(static_cast<DecodeStatus>(kJpegBadSpectralSelection)); };
    if (frame_.frameType == 2) {
        // A progressive scan carries either the DC coefficient, 0 to 0, or a band of AC
        // coefficients such as 1 to 5; a range like 0 to 5 is refused.
        scan->flags = JpegScan::kProgressive;
        if (ss != 0 && se != 0)
            scan->flags |= JpegScan::kAc;
        else if (ss == 0 && se == 0)
            scan->flags |= JpegScan::kDc;
        else
            bad();
        if (ah != 0)
            scan->flags |= JpegScan::kRefine;
    } else {
        scan->flags = JpegScan::kDc | JpegScan::kAc;
    }
    // A progressive AC scan of several components is refused by the
    // progressive decoder (25).
    if (se < ss || (ss != 0 && ns != 1 && frame_.frameType != 2) || se >= 64 || ah > 13 || al > 13 || (ah != 0 && ah != al + 1))
        bad();
    for (std::uint32_t i = 0; i < ns; ++i) {
        std::uint32_t c = 0;
        while (c < frame_.componentCount && frame_.components[c].id != b[2 * i])
            ++c;
        if (c == frame_.componentCount)
            fail(static_cast<DecodeStatus>(kJpegUnknownComponent));
        JpegScan::Entry& e = scan->entries[i];
        e.component = static_cast<std::uint8_t>(c);
        // The entry keeps the tables in force now, so one defined later for the same slot does not
        // change it.
        e.quant = quantSlots_[frame_.components[c].quantId & 3];
        if (!e.quant)
            fail(static_cast<DecodeStatus>(kJpegNoQuantTable));
        if (scan->flags & JpegScan::kDc) {
            e.dc = huffmanSlots_[(b[2 * i + 1] >> 4) & 3];
            if (!e.dc)
                fail(static_cast<DecodeStatus>(kJpegNoDcTable));
        }
        if (scan->flags & JpegScan::kAc) {
            e.ac = huffmanSlots_[((b[2 * i + 1] & 15u) & 3) | 4];
            if (!e.ac)
                fail(static_cast<DecodeStatus>(kJpegNoAcTable));
        }
    }
    std::uint32_t w = frame_.mcuWidth, h = frame_.mcuHeight;
    // A scan of one component has one block per MCU, sized here by the frame area that block
    // covers. In a 16x16 frame MCU this is 8x8 for a 2x2 component and 16x16 for a 1x1 one.
    if (ns == 1) {
        w /= frame_.h(scan->entries[0].component);
        h /= frame_.v(scan->entries[0].component);
    }
    scan->mcuWidth = static_cast<std::uint8_t>(w);
    scan->mcuHeight = static_cast<std::uint8_t>(h);
    scan->mcuWidthLog = static_cast<std::uint8_t>(jpegLog2(w));
    scan->mcuHeightLog = static_cast<std::uint8_t>(jpegLog2(h));
}

void JpegDecoder::passEntropyData() {
    for (;;) {
        if (readByte() != 0xFF)
            continue;
        std::uint8_t b = readByte();
        while (b == 0xFF)
            b = readByte();
        // 00 is byte stuffing and D0 to D7 are restart markers, both inside the scan's data.
        if (b == 0 || (b >= 0xD0 && b <= 0xD7))
            continue;
        // Steps back over the FF and the marker code so that readMarker finds them next.
        source_->seek(source_->tell() - 2);
        return;
    }
}

DecodeStatus JpegDecoder::readTablesAndScans() {
    return guarded([&] {
        frame_.scanCount = 0;
        source_->seek(0);
        readMarker();
        restartInterval_ = 0;
        for (;;) {
            const std::uint16_t m = readMarker();
            if (isFrameMarker(m)) {
                skipSegment();  // parsed by readHeader
            } else if (m == 0xFFC4) {
                readHuffmanTables(true);
            } else if (m == 0xFFDB) {
                readQuantTables(true);
            } else if (m == 0xFFDD) {
                readRestartInterval();
            } else if (m == 0xFFDA) {
                if (frame_.frameType == 255)
                    return static_cast<DecodeStatus>(kJpegScanBeforeFrame);
                // Counted before parsing, so the first scan has number 1.
                ++frame_.scanCount;
                parseScanHeader();
                passEntropyData();
            } else if (m == 0xFFD9) {
                return kDecodeOk;
            } else if (m >= 0xFFE0 && m <= 0xFFEF) {
                parseApp(m);
            } else if (m == 0xFFFE) {
                skipSegment();
            }
        }
    });
}

DecodeStatus JpegDecoder::decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget*) {
    if (decodedCount_ != 0)
        return kDecodeNoMoreFrames;
    // Processes other than the Huffman sequential and progressive ones are
    // refused before their tables and scans are read.
    if (frame_.frameType > 2)
        return static_cast<DecodeStatus>(kJpegProcessBase + frame_.frameType);
    DecodeStatus s = readTablesAndScans();
    if (s != kDecodeOk) {
        freeLists();
        return s;
    }
    s = guarded([&] {
        rect_ = rect;
        idct_ = jpegNew<JpegIdct>(*allocator_);
        output_ = jpegNew<JpegOutput>(*allocator_, frame_, colour_, *allocator_);
        scanDecoder_ = jpegCreateScanDecoder(frame_, scanHead_, quantSlots_, colour_, *allocator_);
        output_->prepare(colour);
        scanDecoder_->prepare(*idct_, *output_);
        // Counted before the scans are decoded, so after a failure part way a further call is
        // refused until selectFrame(0) clears the count.
        ++decodedCount_;
        scanDecoder_->decode(scanHead_, *reader_, rect);
        colour.endFrame();
        return kDecodeOk;
    });
    // Reached after a failure too, since guarded turns the early exit into a status. The workers
    // go first because the scan decoder was created from the scan list.
    freeWorkers();
    freeLists();
    return s;
}

// ---- entry points ----------------------------------------------------------------------------

std::int32_t imgDecodeJpegFrom(ByteSource& source, JpegBitReader& reader, HeapAllocator& allocator,
                               DecodeTarget& colour, const RasterRect& rect, std::int32_t scale) {
    // The answer is not used: readHeader seeks to 0 and judges the stream itself.
    imgIsJpeg(source);
    JpegDecoder decoder(colour.pixelFormat(), &reader, &allocator, &source, scale);
    return imgDecodeInto(decoder, colour, nullptr, rect, scale, -1, 0, decoder.commitLevel());
}

std::int32_t imgJpegInfo(ByteSource& source, JpegBitReader& reader, HeapAllocator& allocator, std::uint32_t* words) {
    if (!imgIsJpeg(source))
        return kImageIllegalArgument;
    JpegDecoder decoder(1, &reader, &allocator, &source, 1);
    if (decoder.readHeader() != kDecodeOk)
        return kImageIllegalArgument;
    const JpegFrame& f = decoder.frame();
    // Word 6 tells whether there are three components; the last two are the kind set by parseApp
    // and the low four bits of the frame marker. The caller's words are written only on success.
    const std::uint32_t w[kJpegInfoWords] = {kImageJpeg, f.width, f.height, 1, 0, 0, f.componentCount == 3 ? 1u : 0u,
                                             f.fileKind, f.frameType};
    std::copy(w, w + kJpegInfoWords, words);
    return 0;
}

} // namespace tarnel::jvm
