// JpegDecoder: JPEG images of the Huffman-coded sequential (frame markers
// C0 and C1) and progressive (C2) processes, one to three components with
// sampling factors 1, 2 and 4. Every other coding process is recognised in
// the header and refused when decoding (status 0x1000 + the frame type).
//
// Two passes read the markers: `readHeader` stops at the first frame
// header (the size and the components), `readTablesAndScans` collects every
// quantisation and Huffman table and every scan before decoding. The
// entropy-coded data is read by a `JpegBitReader` over the same bytes,
// which removes the stuffed zero bytes. One scan decoder (JpegScans.cpp)
// turns it into coefficients, the inverse transform turns them into 8-bit
// samples, and the output object hands rows of Grey8 (grey and mono
// targets) or YCbCr888 (colour targets) to the decode target, which
// converts and scales them.
//
// Every byte comes from an application: table ids, component and scan
// counts, segment lengths, Huffman codes, runs and sizes are all checked,
// and no coefficient is ever written outside its block.
#pragma once

#include "jvm/raster/ImageDecoder.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

// The decoder's statuses beyond the common ones of ImageDecoder.h.
enum JpegStatus : std::int32_t {
    kJpegBadHuffmanTable = 6,
    kJpegBadComponentCount = 8,
    kJpegScanBeforeFrame = 9,
    kJpegNoQuantTable = 10,
    kJpegUnknownComponent = 11,
    kJpegNoDcTable = 12,
    kJpegNoAcTable = 13,
    kJpegBadRestartSegment = 14,
    kJpegBadQuantTable = 16,
    kJpegBadSpectralSelection = 17,
    kJpegBadSamplingFactor = 18,
    kJpegNoRestartMarker = 20,
    kJpegRestartOutOfOrder = 21,
    kJpegBadCode = 22,
    kJpegNoFrameHeader = 23,
    kJpegBadScanLayout = 24,
    kJpegProgressiveAcComponents = 25,
    kJpegAcQuantTablesDiffer = 26,
    kJpegRestartInBandRun = 27,
    kJpegProcessBase = 0x1000,  // + frame type: a coding process that is not decoded
};

// Position i of the zigzag sequence to the row-major index in a block.
extern const std::uint8_t jpegNaturalOrder[64];
// The inverse transform's factors, row-major: floor(128 a(u) a(v)).
extern const std::int32_t jpegIdctPrescale[64];

struct JpegRecord {
    enum Kind : std::uint32_t { kQuant = 0, kHuffman = 1, kScan = 2 };
    Kind kind;
    JpegRecord* next = nullptr;
};

struct JpegQuantTable : JpegRecord {
    std::uint8_t id = 0;
    std::int32_t values[64] = {};  // row-major, times the prescale factor
};

class JpegBitReader;

struct JpegHuffmanTable : JpegRecord {
    struct Length {
        std::uint16_t first;   // first code, left-justified to 16 bits
        std::uint16_t count;
        std::uint16_t symbolIndex;
        std::uint8_t length;
        std::uint8_t shift;    // 16 - length
    };
    Length lengths[16] = {};
    std::uint32_t lengthCount = 0;
    std::uint32_t slot = 0;  // 0-3 DC, 4-7 AC
    std::uint32_t symbolCount = 0;
    std::uint8_t* symbols = nullptr;  // in the same block, after the record
    // By the next 8 bits: length << 8 | symbol of a code of up to 8 bits,
    // 0 when the code is longer or missing.
    std::uint16_t fast[256] = {};

    // Builds the length entries from the 16 code counts; false when the
    // codes do not fit. The symbols must be in place for the look-up.
    bool build(const std::uint8_t counts[16]);
    // A symbol 0-255, or -1 for a code the table does not hold.
    std::int32_t decode(JpegBitReader& reader) const;
};

struct JpegFrame {
    std::int32_t scanCount = 0;
    std::uint16_t fileKind = 0;     // 0 none, 1 JFIF, 2 Exif, 3 SPIFF
    std::uint16_t frameType = 255;  // low four bits of the frame marker
    std::uint16_t height = 0, width = 0;
    std::uint16_t mcuWidth = 0, mcuHeight = 0;
    std::uint8_t precision = 0;
    std::uint8_t componentCount = 0;
    std::uint8_t maxH = 0, maxV = 0;
    struct Component {
        std::uint8_t id;
        std::uint8_t sampling;  // normalised horizontal factor << 4 | vertical
        std::uint8_t quantId;
    } components[3] = {};

    std::uint32_t h(std::uint32_t c) const { return components[c].sampling >> 4; }
    std::uint32_t v(std::uint32_t c) const { return components[c].sampling & 15; }
};

struct JpegScan : JpegRecord {
    enum Flags : std::uint32_t { kDc = 1, kAc = 2, kRefine = 64, kProgressive = 128 };
    std::uint32_t flags = 0;
    std::uint64_t position = 0;  // bit position of the entropy-coded data
    std::uint16_t restartInterval = 0;
    std::uint16_t restartCountdown = 0;
    std::uint16_t endOfBandRun = 0;
    std::uint8_t number = 0;
    std::uint8_t expectedRestart = 7;
    std::uint8_t mcuWidth = 0, mcuHeight = 0;
    std::uint8_t mcuWidthLog = 0, mcuHeightLog = 0;
    std::uint8_t ns = 0, ss = 0, se = 0, ahAl = 0;
    struct Entry {
        const JpegHuffmanTable* ac;
        const JpegHuffmanTable* dc;
        const JpegQuantTable* quant;
        std::int16_t predictor;
        std::uint8_t component;  // index in the frame
    } entries[3] = {};

    std::uint32_t ah() const { return ahAl >> 4; }
    std::uint32_t al() const { return ahAl & 15; }
};

// Bits of a byte range with the stuffed zero bytes removed; bit positions
// count from the start of the range and include the stuffed bytes. The
// bytes are reached through a window onto the piece that holds them, which
// `resetWindow` moves.
class JpegBitReader {
public:
    JpegBitReader() = default;
    virtual ~JpegBitReader() = default;
    JpegBitReader(const JpegBitReader&) = delete;
    JpegBitReader& operator=(const JpegBitReader&) = delete;

    // False when the position is at or beyond the end.
    bool seek(std::uint64_t position);
    std::uint64_t position() const;
    // n from 0 to 16.
    std::uint32_t peekBits(std::uint32_t n) const;
    std::uint32_t readBits(std::uint32_t n) {
        const std::uint32_t v = peekBits(n);
        skipBits(n);
        return v;
    }
    void skipBits(std::uint32_t n);
    std::uint32_t readBit() { return readBits(1); }

protected:
    // The range: `length` bytes from `offset` of the underlying array.
    void setRange(std::uint32_t offset, std::uint32_t length);
    // Makes the window hold element `index` of the array (offset <= index <
    // the range's end): element i, windowFirst_ <= i < windowEnd_, is
    // windowPiece_[i - windowFirst_]. An empty window reads as zeros.
    virtual void resetWindow(std::uint32_t index) = 0;

    const std::uint8_t* windowPiece_ = nullptr;
    std::uint32_t windowFirst_ = 0, windowEnd_ = 0;

private:
    std::uint32_t byteAt(std::uint64_t index);
    std::uint32_t fetchWord(std::uint64_t byteIndex, std::uint32_t& span, std::uint8_t& flags);

    std::uint64_t base_ = 0;
    std::uint64_t end_ = 0;
    std::uint32_t current_ = 0, currentSpan_ = 32, unread_ = 0;
    std::uint32_t next_ = 0, nextSpan_ = 32;
    std::uint8_t currentFlags_ = 0, nextFlags_ = 0;
    std::uint32_t endIndex_ = 0;
    std::uint32_t offset_ = 0;
};

// A bit reader over bytes in memory.
class MemoryBitReader : public JpegBitReader {
public:
    explicit MemoryBitReader(std::span<const std::uint8_t> bytes);

protected:
    void resetWindow(std::uint32_t) override {}
};

// The JPEG signed value of s bits (0 for s = 0).
std::int32_t jpegExtend(std::uint32_t s, JpegBitReader& reader);

class JpegIdct;
class JpegOutput;
class JpegScanDecoder;

class JpegDecoder : public ImageDecoder {
public:
    JpegDecoder(std::uint32_t targetFormat, JpegBitReader* reader, HeapAllocator* allocator, ByteSource* source,
                std::int32_t scale);
    ~JpegDecoder() override;

    DecodeStatus readHeader() override;
    DecodeStatus decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget* alpha) override;
    DecodeStatus selectFrame(std::int32_t index) override;
    DecodeStatus skipFrame() override { return kDecodeNoMoreFrames; }
    std::int32_t colourFormat() const override { return colour_ ? kSampleYcc888 : kSampleGrey8; }
    std::uint32_t width() const override { return frame_.width; }
    std::uint32_t height() const override { return frame_.height; }
    std::uint32_t frameWidth() const override { return frame_.width; }
    std::uint32_t frameHeight() const override { return frame_.height; }
    std::int32_t commitLevel() const override { return 0; }

    // The second marker pass; a status.
    DecodeStatus readTablesAndScans();

    const JpegFrame& frame() const { return frame_; }
    const JpegScan* scans() const { return scanHead_; }
    const JpegQuantTable* quantSlot(std::uint32_t id) const { return id < 4 ? quantSlots_[id] : nullptr; }
    const JpegHuffmanTable* huffmanSlot(std::uint32_t slot) const { return slot < 8 ? huffmanSlots_[slot] : nullptr; }

private:
    std::uint16_t readMarker();
    std::uint16_t readU16();
    void skipSegment();
    void parseApp(std::uint16_t marker);
    void parseFrameHeader(std::uint16_t marker);
    // keep: the tables go into the list and their slots; else they are
    // only checked.
    void readHuffmanTables(bool keep);
    void readQuantTables(bool keep);
    void readRestartInterval();
    void parseScanHeader();
    void passEntropyData();
    void append(JpegRecord* record, bool scan);
    void freeLists();
    void freeWorkers();

    JpegRecord* tableHead_ = nullptr;
    JpegRecord* tableTail_ = nullptr;
    JpegHuffmanTable* huffmanSlots_[8] = {};
    JpegQuantTable* quantSlots_[4] = {};
    JpegFrame frame_;
    JpegScan* scanHead_ = nullptr;
    JpegScan* scanTail_ = nullptr;
    JpegBitReader* reader_;
    bool colour_;
    std::int32_t scale_;
    std::uint32_t targetFormat_;
    std::uint16_t restartInterval_ = 0;
    // The working objects of one decode.
    JpegIdct* idct_ = nullptr;
    JpegOutput* output_ = nullptr;
    JpegScanDecoder* scanDecoder_ = nullptr;
};

// The JPEG decode over an open source whose signature is not yet passed,
// and a bit reader over the same bytes; the VM result.
std::int32_t imgDecodeJpegFrom(ByteSource& source, JpegBitReader& reader, HeapAllocator& allocator,
                               DecodeTarget& colour, const RasterRect& rect, std::int32_t scale);
// The nine information words; the VM result (every header failure 60).
inline constexpr std::uint32_t kJpegInfoWords = 9;
std::int32_t imgJpegInfo(ByteSource& source, JpegBitReader& reader, HeapAllocator& allocator, std::uint32_t* words);

} // namespace tarnel::jvm
