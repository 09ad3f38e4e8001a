/*
 * Decodes GIF images row by row from a byte source, with an LZW decompressor of its own, and
 * answers queries about a file and its frames. Control runs from readHeader to nextFrame, which
 * looks ahead to the next image descriptor and rewinds, and then to decode or skipFrame, which
 * moves past that frame. Pixel data flows from length-prefixed sub-blocks through subBlockInput
 * into the LZW stream, comes out as palette indices, and is mapped through a converted colour
 * table to the targets. Positions noted while parsing let tables be read a second time for
 * conversion. Frames can only be visited forwards.
 */
#include "jvm/raster/GifDecoder.h"

#include "jvm/raster/Colour.h"
#include "jvm/raster/DecodeTarget.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarnel::jvm {

// ---- LzwStream ---------------------------------------------------------------------

namespace {

constexpr std::uint32_t kMaxCodes = 4096;
constexpr std::uint32_t kTablePiece = 1024;
constexpr std::uint32_t kStackPiece = 512;

// Shared by all decoders; decodeRow passes it to countRow for each row it starts, including rows
// that are not delivered.
std::uint32_t gifRowCounter = 0;

} // namespace

// State of one decompression, kept between lzwRead calls so that output can stop at any byte. The
// dictionary and the stack are split into pieces that are allocated on first use, so a small image
// never pays for all 4096 codes.
struct LzwStream {
    LzwAllocate allocate;
    void* allocateUser;
    LzwFree free;
    void* freeUser;
    LzwRead read;
    void* readUser;
    std::uint8_t input[64];
    const std::uint8_t* next;
    const std::uint8_t* end;
    // Size of the latest refill. Anything under 64 marks the end of the input, so readCode does
    // not call read again after a short one.
    std::int32_t lastRefill;
    // Unread bits, lowest first. At most 11 are left when another byte is added, so 19 bits is the
    // peak and 32 are enough.
    std::uint32_t bits;
    std::uint32_t bitCount;
    // prefix and suffix describe codes from firstFree up: a code's string is the string of its
    // prefix followed by its suffix byte. Lower codes stand for themselves and are never stored.
    std::uint16_t* prefix[kMaxCodes / kTablePiece];
    std::uint8_t* suffix[kMaxCodes / kTablePiece];
    std::uint32_t clear;
    std::uint32_t endCode;
    std::uint32_t firstFree;
    std::uint8_t* stack[kMaxCodes / kStackPiece];
    std::uint32_t stackPosition;  // kMaxCodes: empty
    std::uint32_t initialWidth;
    std::uint32_t width;
    std::uint32_t limit;
    // Also carries two states: equal to clear, there is no previous string to extend; equal to
    // endCode, the stream has finished.
    std::uint32_t previous;
    std::uint32_t nextFree;
    std::uint8_t firstByte;
};

namespace {

// Takes the next code of the current width, or gives -1 when the input ends or fails first. Codes
// are packed from the low bit: at width 3 the byte 0x8C gives 4, then 1, and leaves two bits that
// become the low part of the next code.
std::int32_t readCode(LzwStream& s) {
    while (s.bitCount < s.width) {
        if (s.next == s.end) {
            if (s.lastRefill < std::int32_t(sizeof s.input))
                return -1;
            const std::int32_t got = s.read(s.readUser, s.input, sizeof s.input);
            if (got <= 0)
                return -1;
            s.lastRefill = got;
            s.next = s.input;
            s.end = s.input + got;
        }
        s.bits |= std::uint32_t(*s.next++) << s.bitCount;
        s.bitCount += 8;
    }
    const std::uint32_t code = s.bits & ((1u << s.width) - 1);
    s.bits >>= s.width;
    s.bitCount -= s.width;
    return static_cast<std::int32_t>(code);
}

// Fills the stack downwards from kMaxCodes, so reading upwards from stackPosition returns the
// bytes in reverse order of pushing. Fails when the stack is full or a piece cannot be allocated.
bool push(LzwStream& s, std::uint8_t byte) {
    if (s.stackPosition == 0)
        return false;
    const std::uint32_t at = --s.stackPosition;
    std::uint8_t*& piece = s.stack[at / kStackPiece];
    if (!piece && !(piece = static_cast<std::uint8_t*>(s.allocate(s.allocateUser, kStackPiece))))
        return false;
    piece[at % kStackPiece] = byte;
    return true;
}

// Stores one dictionary entry, allocating its pieces if it is the first to land there. If the
// second allocation fails, the first piece stays in the stream and lzwClose frees it.
bool addEntry(LzwStream& s, std::uint32_t code, std::uint32_t prefix, std::uint8_t suffix) {
    const std::uint32_t p = code / kTablePiece;
    if (!s.prefix[p] &&
        !(s.prefix[p] = static_cast<std::uint16_t*>(s.allocate(s.allocateUser, kTablePiece * sizeof(std::uint16_t)))))
        return false;
    if (!s.suffix[p] && !(s.suffix[p] = static_cast<std::uint8_t*>(s.allocate(s.allocateUser, kTablePiece))))
        return false;
    s.prefix[p][code % kTablePiece] = static_cast<std::uint16_t>(prefix);
    s.suffix[p][code % kTablePiece] = suffix;
    return true;
}

// Empties the dictionary by moving nextFree back; the pieces stay allocated and are overwritten.
// For a code size of 2, clear is 4, endCode 5, firstFree 6, the width 3 and the limit 8.
void restart(LzwStream& s) {
    s.width = s.initialWidth;
    s.limit = 1u << s.width;
    s.previous = s.clear;
    s.nextFree = s.firstFree;
}

} // namespace

// Creates a stream, or returns null for a missing callback, a failed allocation or a code size
// outside 2 to 8. The caller owns the result and must hand it to lzwClose; the user pointers must
// stay valid until then.
LzwStream* lzwOpen(LzwAllocate allocate, void* allocateUser, LzwFree free, void* freeUser, LzwRead read,
                   void* readUser, std::int32_t codeSize) {
    if (!allocate || !free || !read)
        return nullptr;
    void* block = allocate(allocateUser, sizeof(LzwStream));
    if (!block)
        return nullptr;
    if (codeSize < 2 || codeSize > 8) {
        free(freeUser, block);
        return nullptr;
    }
    auto* s = new (block) LzwStream{};
    s->allocate = allocate;
    s->allocateUser = allocateUser;
    s->free = free;
    s->freeUser = freeUser;
    s->read = read;
    s->readUser = readUser;
    s->next = s->end = s->input;
    // Pretends that the last refill was full, otherwise readCode would report the end of input
    // before its first read.
    s->lastRefill = sizeof s->input;
    s->clear = 1u << codeSize;
    s->endCode = s->clear + 1;
    s->firstFree = s->clear + 2;
    s->stackPosition = kMaxCodes;
    s->initialWidth = static_cast<std::uint32_t>(codeSize) + 1;
    restart(*s);  // decoding starts as after a clear code
    return s;
}

// Writes up to n bytes and returns how many. Fewer than n means the end code was met, and later
// calls then return 0. On -1 the bytes already written in that call are not reported.
std::int32_t lzwRead(LzwStream* stream, std::uint8_t* buffer, std::int32_t n) {
    if (!stream || !buffer || n < 0)
        return -1;
    LzwStream& s = *stream;
    if (s.previous == s.endCode)
        return 0;
    std::int32_t done = 0;
    while (done < n) {
        // Bytes of a string that did not fit in the previous call go out first. A new code is read
        // only once the stack is empty.
        while (s.stackPosition < kMaxCodes && done < n) {
            buffer[done++] = s.stack[s.stackPosition / kStackPiece][s.stackPosition % kStackPiece];
            ++s.stackPosition;
        }
        if (done == n)
            break;
        std::int32_t code = readCode(s);
        while (code == std::int32_t(s.clear)) {
            restart(s);
            code = readCode(s);
        }
        // Codes up to nextFree are meaningful: those below it are known, and nextFree itself is
        // the entry about to be made. Anything higher has no string.
        if (code < 0 || std::uint32_t(code) > s.nextFree)
            return -1;
        if (std::uint32_t(code) == s.endCode) {
            s.previous = s.endCode;
            break;
        }
        std::uint32_t g;
        // Example with code size 2: after a clear, code 1 writes 1, and then code 6 equals
        // nextFree. The byte 1 is pushed, the walk starts from code 1, and the output is 1 1,
        // while entry 6 becomes prefix 1 with suffix 1.
        if (std::uint32_t(code) == s.nextFree) {
            // A code not yet in the table: the previous string and its first byte.
            if (s.previous == s.clear || !push(s, s.firstByte))
                return -1;
            g = s.previous;
        } else {
            g = static_cast<std::uint32_t>(code);
        }
        // Walks the string from its last byte to its first, pushing on the way. The value that
        // remains is a literal, the first byte, and goes straight to the buffer without using the
        // stack.
        while (g >= s.firstFree) {
            if (!push(s, s.suffix[g / kTablePiece][g % kTablePiece]))
                return -1;
            g = s.prefix[g / kTablePiece][g % kTablePiece];
        }
        buffer[done++] = static_cast<std::uint8_t>(g);
        // The first code after a clear adds nothing, as it has no predecessor. Once 4096 codes
        // exist the table stays as it is until the next clear code.
        if (s.previous != s.clear && s.nextFree < kMaxCodes) {
            if (!addEntry(s, s.nextFree, s.previous, static_cast<std::uint8_t>(g)))
                return -1;
            ++s.nextFree;
            // The width grows as soon as the next free code needs another bit: with code size 2,
            // adding entry 7 makes nextFree 8 and the width 4. The second condition holds the
            // width at 12.
            if (s.nextFree == s.limit && s.nextFree < kMaxCodes) {
                ++s.width;
                s.limit <<= 1;
            }
        }
        s.previous = static_cast<std::uint32_t>(code);
        s.firstByte = static_cast<std::uint8_t>(g);
    }
    return done;
}

void lzwClose(LzwStream* stream) {
    if (!stream)
        return;
    for (std::uint32_t p = 0; p < kMaxCodes / kTablePiece; ++p) {
        if (stream->prefix[p])
            stream->free(stream->freeUser, stream->prefix[p]);
        if (stream->suffix[p])
            stream->free(stream->freeUser, stream->suffix[p]);
    }
    for (std::uint32_t p = kMaxCodes / kStackPiece; p-- > 0;)
        if (stream->stack[p])
            stream->free(stream->freeUser, stream->stack[p]);
    // Copied out first, because the block being released is the one that holds both pointers.
    const LzwFree free = stream->free;
    void* user = stream->freeUser;
    stream->~LzwStream();
    free(user, stream);
}

// ---- GifDecoder ------------------------------------------------------------------------

namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kDescriptor = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControl = 0xF9;
constexpr std::uint8_t kApplication = 0xFF;

} // namespace

// Picks the sample format for converted tables and output rows: grey unless the target is RGB565,
// and then 565 only at scale 1, with 888 for other scales.
GifDecoder::GifDecoder(HeapAllocator* allocator, ByteSource* source, std::uint32_t, std::uint32_t alphaFormatWord,
                       bool rgb565Target, std::int32_t scale)
    : ImageDecoder(allocator, source), rgb565Target_(rgb565Target), alphaWanted_(alphaFormatWord != 0),
      outputFormat_(!rgb565Target ? kSampleGrey8 : scale == 1 ? kSampleRgb565 : kSampleRgb888) {}

GifDecoder::~GifDecoder() {
    freeFrame();
    freeTable(global_);
}

void GifDecoder::freeTable(Table& table) {
    release(table.colours);
    release(table.alpha);
    table.colours = table.alpha = nullptr;
}

// Drops what belongs to the current frame and leaves the global table alone. It also closes a
// stream left open when decodeImageData failed midway, and resets the pointers so that it can run
// again from nextFrame and the destructor.
void GifDecoder::freeFrame() {
    lzwClose(lzw_);
    lzw_ = nullptr;
    freeTable(local_);
    localConverted_ = false;
    release(indexRow_);
    release(outputRow_);
    release(alphaRow_);
    indexRow_ = outputRow_ = alphaRow_ = nullptr;
}

// Reads a colour table of at most 256 entries, which is what the 768-byte buffer holds. Without
// convert it only works out mono and the background colour; decode calls it again with convert, so
// queries need no table allocations.
void GifDecoder::readTable(std::uint32_t entries, bool convert, Table& table, bool global) {
    std::uint8_t rgb[768];
    readBytes(rgb, entries * 3);
    table.mono = true;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = rgb + 3 * i;
        const bool black = e[0] == 0 && e[1] == 0 && e[2] == 0, white = e[0] == 255 && e[1] == 255 && e[2] == 255;
        if (!black && !white)
            table.mono = false;
    }
    // backgroundIndex_ is already limited to the table by readHeader, so the lookup stays inside
    // the entries just read.
    if (global)
        backgroundColour_ = (std::uint32_t(rgb[3 * backgroundIndex_]) << 16) |
                            (std::uint32_t(rgb[3 * backgroundIndex_ + 1]) << 8) | rgb[3 * backgroundIndex_ + 2];
    if (!convert)
        return;
    const std::uint32_t bytes = sampleBytes(outputFormat_);
    table.colours = static_cast<std::uint8_t*>(allocate(std::size_t(entries) * bytes));
    if (alphaWanted_)
        table.alpha = static_cast<std::uint8_t*>(allocate(entries));
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = rgb + 3 * i;
        const std::uint32_t colour = (std::uint32_t(e[0]) << 16) | (std::uint32_t(e[1]) << 8) | e[2];
        std::uint8_t* out = table.colours + std::size_t(i) * bytes;
        if (outputFormat_ == kSampleGrey8) {
            out[0] = static_cast<std::uint8_t>(rgbToGrey(colour));
        } else if (outputFormat_ == kSampleRgb565) {
            // 565 samples are stored low byte first, the order in which transparentColour puts
            // them together again.
            const std::uint32_t v = packRgb565(e[0], e[1], e[2]);
            out[0] = static_cast<std::uint8_t>(v);
            out[1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            std::memcpy(out, e, 3);
        }
        // Entries that match the colour key get alpha 0; a key of -1 means there is none.
        // decodeRow uses this table only for frames without a transparent index.
        if (table.alpha)
            table.alpha[i] = colourKey_ != -1 && colour == std::uint32_t(colourKey_) ? 0 : 255;
    }
}

// Reads the 7-byte logical screen descriptor, so the source must already be past the 6-byte
// signature. A global table is examined here, and its position is kept for conversion in decode.
DecodeStatus GifDecoder::readHeader() {
    return guarded([&] {
        std::uint8_t d[7];
        readBytes(d, 7);
        platform::ByteReader r(d, sizeof d);
        screenWidth_ = *r.u16();
        screenHeight_ = *r.u16();
        const std::uint8_t packed = *r.u8();
        const std::uint8_t background = *r.u8();
        globalTableFlag_ = packed & 0x80;
        // The low three bits give 2 to 256 entries: 0 gives 2 and 7 gives 256.
        globalTableSize_ = 2u << (packed & 7);
        backgroundIndex_ = globalTableFlag_ && background < globalTableSize_ ? background : 0;
        if (globalTableFlag_) {
            globalTablePosition_ = source_->tell();
            readTable(globalTableSize_, false, global_, true);
        }
        headerRead_ = true;
        return kDecodeOk;
    });
}

void GifDecoder::skipSubBlocks() {
    for (std::uint8_t size = readByte(); size != 0; size = readByte())
        skipBytes(size);
}

// Reads one extension after its introducer and leaves the source past the block terminator.
// Graphic control sets the state for the next image; a loop extension sets loopCount_; others are
// passed over.
void GifDecoder::readExtension() {
    const std::uint8_t label = readByte();
    if (label == kGraphicControl) {
        std::uint8_t b[5];
        readBytes(b, 5);
        transparentFlag_ = b[1] & 1;
        transparentIndex_ = b[4];
        delay_ = std::uint32_t(b[2]) | (std::uint32_t(b[3]) << 8);
        disposal_ = (b[1] >> 2) & 7;
        // Only a graphic control block ahead of the first descriptor counts towards
        // firstFrameTransparent_.
        if (transparentFlag_ && !descriptorSeen_)
            firstFrameTransparent_ = true;
        readByte();  // the block terminator
        return;
    }
    std::uint8_t size = readByte();
    if (label == kApplication && size == 11) {
        std::uint8_t name[11];
        readBytes(name, 11);
        size = readByte();
        if (std::memcmp(name, "NETSCAPE2.0", 11) == 0 && size == 3) {
            const std::uint8_t id = readByte();
            std::uint8_t count[2];
            readBytes(count, 2);
            const std::int32_t loops = count[0] | (count[1] << 8);
            // The file stores repeats, while loopCount_ counts total plays: 3 becomes 4. Zero
            // stays 0 and so remains distinct.
            if (id == 1)
                loopCount_ = loops + (loops > 0 ? 1 : 0);
            size = readByte();
        }
    }
    // size is always the length of the sub-block not yet read, whichever path led here, so this
    // loop finishes known and unknown extensions alike.
    while (size != 0) {
        skipBytes(size);
        size = readByte();
    }
}

// Reads the frame's place, size and flags, and leaves the source at the LZW code size byte. That
// position is saved because decode and skipFrames seek back to it.
void GifDecoder::readDescriptor() {
    std::uint8_t d[9];
    readBytes(d, 9);
    platform::ByteReader r(d, sizeof d);
    frameLeft_ = *r.u16();
    frameTop_ = *r.u16();
    frameWidth_ = *r.u16();
    frameHeight_ = *r.u16();
    const std::uint8_t packed = *r.u8();
    if (frameLeft_ + frameWidth_ > screenWidth_ || frameTop_ + frameHeight_ > screenHeight_)
        fail(kGifOutsideScreen);
    localTableFlag_ = packed & 0x80;
    interlaced_ = packed & 0x40;
    localTableSize_ = 2u << (packed & 7);
    if (localTableFlag_) {
        localTablePosition_ = source_->tell();
        readTable(localTableSize_, false, local_, false);
    }
    imageDataPosition_ = source_->tell();
    descriptorSeen_ = true;
}

// Handles blocks until an image descriptor or the trailer. Extensions on the way update the
// decoder's fields; stray zero bytes between blocks are tolerated.
DecodeStatus GifDecoder::blockStream() {
    for (;;) {
        switch (readByte()) {
        case 0x00: break;
        case kExtension: readExtension(); break;
        case kDescriptor: readDescriptor(); return kDecodeOk;
        case kTrailer: return kDecodeNoMoreFrames;
        default: fail(kGifBadBlock);
        }
    }
}

// Releases the previous frame, resets the graphic control state so that it does not carry over,
// and parses ahead to the next descriptor. No pixels are decoded.
DecodeStatus GifDecoder::nextFrame() {
    freeFrame();
    transparentFlag_ = false;
    delay_ = disposal_ = 0;
    terminatorSeen_ = false;
    current_ = nullptr;
    source_->mark();
    const DecodeStatus s = guarded([&] { return blockStream(); });
    // Goes back to before the frame's blocks, because skipFrames parses them again. decode does
    // not depend on this, as it seeks to saved positions.
    source_->reset();
    if (s != kDecodeOk)
        return s;
    if (localTableFlag_) {
        currentPaletteSize_ = localTableSize_;
        currentMono_ = local_.mono;
    } else if (globalTableFlag_) {
        currentPaletteSize_ = globalTableSize_;
        currentMono_ = global_.mono;
    } else {
        return kGifNoColourTable;
    }
    return kDecodeOk;
}

// Passes over n frames without decompressing them. At the trailer, n is the number still to skip:
// asked for 3 with one frame left, it stops at n = 2 and returns kDecodeNoSuchFrame.
DecodeStatus GifDecoder::skipFrames(std::int64_t n) {
    return guarded([&] {
        for (;;) {
            if (blockStream() == kDecodeNoMoreFrames)
                return n == 1 ? kDecodeNoMoreFrames : kDecodeNoSuchFrame;
            source_->seek(imageDataPosition_);
            readByte();  // the code size
            skipSubBlocks();
            ++decodedCount_;
            if (--n <= 0)
                return kDecodeOk;
        }
    });
}

DecodeStatus GifDecoder::skipFrame() { return skipFrames(1); }

// Moves forward so that the next call to nextFrame finds the wanted frame. decodedCount_ is the
// index of the frame ahead, counting both decoded and skipped ones.
DecodeStatus GifDecoder::selectFrame(std::int32_t index) {
    if (std::int64_t(index) == std::int64_t(decodedCount_))
        return kDecodeOk;
    if (std::int64_t(index) < std::int64_t(decodedCount_))
        return kDecodeNoSuchFrame;  // no way back to earlier frames
    return skipFrames(std::int64_t(index) - decodedCount_);
}

// Decodes the frame found by nextFrame into the targets. rect is in the frame's own coordinates,
// without frameLeft_ and frameTop_, and must end within the frame, since rows hold frameWidth_
// samples and are indexed up to rectRight_.
DecodeStatus GifDecoder::decode(const RasterRect& rect, DecodeTarget& colour, DecodeTarget* alpha) {
    return guarded([&] {
        rect_ = rect;
        colourTarget_ = &colour;
        alphaTarget_ = alpha;
        rectRight_ = static_cast<std::uint32_t>(std::max<std::int64_t>(rect.right(), 0));
        rectBottom_ = static_cast<std::uint32_t>(std::max<std::int64_t>(rect.bottom(), 0));
        if (frameWidth_ == 0 || frameHeight_ == 0) {
            // Nothing to deliver: pass over the data.
            source_->seek(imageDataPosition_);
            readByte();
            skipSubBlocks();
            ++decodedCount_;
            return kDecodeOk;
        }
        indexRow_ = static_cast<std::uint8_t*>(allocate(frameWidth_));
        outputRow_ = static_cast<std::uint8_t*>(allocate(std::size_t(frameWidth_) * sampleBytes(outputFormat_)));
        if (alphaWanted_ && alpha)
            alphaRow_ = static_cast<std::uint8_t*>(allocate(frameWidth_));
        // Converted once and kept for later frames, whereas a local table is converted again for
        // each frame that has one.
        if (globalTableFlag_ && !globalConverted_) {
            source_->mark();
            source_->seek(globalTablePosition_);
            readTable(globalTableSize_, true, global_, true);
            source_->reset();
            globalConverted_ = true;
        }
        if (localTableFlag_ && !localConverted_) {
            source_->mark();
            source_->seek(localTablePosition_);
            readTable(localTableSize_, true, local_, false);
            source_->reset();
            localConverted_ = true;
        }
        current_ = localTableFlag_ ? &local_ : globalTableFlag_ ? &global_ : nullptr;
        if (!current_)
            return kGifNoColourTable;
        source_->seek(imageDataPosition_);
        decodeImageData();
        ++decodedCount_;
        return kDecodeOk;
    });
}

void GifDecoder::decodeImageData() {
    const std::uint8_t codeSize = readByte();
    subBlockLeft_ = 0;
    terminatorSeen_ = false;
    ImageDecoder* self = this;
    // The read callback casts its pointer back to GifDecoder and so gets this, while the
    // allocation callbacks get the base class pointer.
    lzw_ = lzwOpen(streamAllocate, self, streamRelease, self, subBlockInput, this, codeSize);
    if (!lzw_)
        fail(allocationFailed_ ? kDecodeOutOfMemory : kGifBadLzw);
    if (alphaRow_)
        std::memset(alphaRow_, 255, frameWidth_);
    // Interlaced rows arrive in four passes; for height 10 they are 0 8, 4, 2 6, then 1 3 5 7 9.
    // The first three must be decoded in full because later rows follow them in the stream; only
    // the last can stop at rectBottom_.
    if (interlaced_) {
        for (std::uint32_t y = 0; y < frameHeight_; y += 8)
            decodeRow(y);
        for (std::uint32_t y = 4; y < frameHeight_; y += 8)
            decodeRow(y);
        for (std::uint32_t y = 2; y < frameHeight_; y += 4)
            decodeRow(y);
        for (std::uint32_t y = 1; y < rectBottom_; y += 2)
            decodeRow(y);
    } else {
        for (std::uint32_t y = 0; y < rectBottom_; ++y)
            decodeRow(y);
    }
    // Stopping early, or at the end code, can leave sub-blocks unread. They are skipped so that
    // the source stands at the next block.
    if (!terminatorSeen_) {
        skipBytes(subBlockLeft_);
        skipSubBlocks();
    }
    lzwClose(lzw_);
    lzw_ = nullptr;
    colourTarget_->endFrame();
    if (alphaTarget_)
        alphaTarget_->endFrame();
}

// Decompresses one full row and delivers it if it lies within the rectangle. Rows outside still
// have to be decompressed, since each code depends on those before it.
void GifDecoder::decodeRow(std::uint32_t y) {
    countRow(gifRowCounter);
    const std::int32_t got = lzwRead(lzw_, indexRow_, static_cast<std::int32_t>(frameWidth_));
    if (got < 0)
        fail(allocationFailed_ ? kDecodeOutOfMemory : kGifBadLzw);
    if (std::uint32_t(got) < frameWidth_)
        fail(kDecodeTruncated);
    if (y < std::uint32_t(std::max(rect_.y, 0)) || y >= rectBottom_)
        return;
    const std::uint32_t bytes = sampleBytes(outputFormat_);
    for (std::uint32_t x = static_cast<std::uint32_t>(std::max(rect_.x, 0)); x < rectRight_; ++x) {
        const std::uint8_t index = indexRow_[x];
        if (index >= currentPaletteSize_)
            fail(kGifBadIndex);
        // A transparent index takes precedence over the colour key; with neither, the pixel is
        // opaque.
        if (alphaRow_)
            alphaRow_[x] = transparentFlag_ ? (index == transparentIndex_ ? 0 : 255)
                                            : current_->alpha ? current_->alpha[index] : 255;
        std::memcpy(outputRow_ + std::size_t(x) * bytes, current_->colours + std::size_t(index) * bytes, bytes);
    }
    const auto first = static_cast<std::uint32_t>(std::max(rect_.x, 0));
    const auto count = static_cast<std::uint32_t>(std::max(rect_.width, 0));
    if (alphaRow_)
        alphaTarget_->writeRow(y, first, 0, alphaRow_, first, count);
    colourTarget_->writeRow(y, first, 0, outputRow_, first, count);
}

// Joins the sub-blocks into one continuous input for the LZW stream. It returns less than n only
// at the terminator, which is what readCode relies on to recognise the end; a failed read gives
// -1.
std::int32_t GifDecoder::subBlockInput(void* user, std::uint8_t* buffer, std::int32_t n) {
    auto* d = static_cast<GifDecoder*>(user);
    if (d->terminatorSeen_)
        return 0;
    std::int32_t done = 0;
    while (done < n) {
        if (d->subBlockLeft_ == 0) {
            std::uint8_t size = 0;
            if (d->source_->read(&size, 1) != 1)
                return -1;
            if (size == 0) {
                d->terminatorSeen_ = true;
                break;
            }
            d->subBlockLeft_ = size;
        }
        const std::uint32_t k = std::min<std::uint32_t>(d->subBlockLeft_, std::uint32_t(n - done));
        if (d->source_->read(buffer + done, k) != k)
            return -1;
        d->subBlockLeft_ -= k;
        done += static_cast<std::int32_t>(k);
    }
    return done;
}

// Gives the transparent colour as 0xRRGGBB, or -1 if it cannot be determined. For a transparent
// index it needs the table converted by decode, and it reads the converted sample so that the
// result matches the pixels delivered.
std::int32_t GifDecoder::transparentColour() const {
    if (!transparentFlag_)
        return colourKey_;
    if (transparentIndex_ >= currentPaletteSize_ || !current_ || !current_->colours)
        return -1;
    const std::uint8_t* e = current_->colours + std::size_t(transparentIndex_) * sampleBytes(outputFormat_);
    if (outputFormat_ == kSampleGrey8)
        return static_cast<std::int32_t>(greyToRgb(e[0]));
    if (outputFormat_ == kSampleRgb565)
        return static_cast<std::int32_t>(rgb565ToRgb(std::uint32_t(e[0]) | (std::uint32_t(e[1]) << 8)));
    return static_cast<std::int32_t>((std::uint32_t(e[0]) << 16) | (std::uint32_t(e[1]) << 8) | e[2]);
}

// The order of the words is the layout callers receive, and words must have room for
// kGifFrameInfoWords values.
void GifDecoder::frameWords(std::uint32_t* words) const {
    const std::uint32_t w[kGifFrameInfoWords] = {frameWidth_, frameHeight_, currentMono_, transparentFlag_,
                                                 frameLeft_,  frameTop_,    delay_,       disposal_,
                                                 currentPaletteSize_};
    std::copy(w, w + kGifFrameInfoWords, words);
}

// ---- the GIF entry points -----------------------------------------------------------------

std::int32_t imgDecodeGifFrom(ByteSource& source, HeapAllocator& allocator, DecodeTarget& colour, DecodeTarget* alpha,
                              const RasterRect& rect, std::int32_t scale, std::int32_t colourKey,
                              std::int32_t frameIndex) {
    imgIsGif(source);
    GifDecoder decoder(&allocator, &source, colour.pixelFormat(), alpha ? alpha->pixelFormat() : 0,
                       (colour.pixelFormat() & 0x40) != 0, scale);
    return imgDecodeInto(decoder, colour, alpha, rect, scale, colourKey, frameIndex, decoder.commitLevel());
}

// Walks the whole file without decompressing pixels and sums up its frames. words is written only
// on success; a file without frames reports a count of 0 and counts as mono.
std::int32_t imgGifInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t* words) {
    if (!imgIsGif(source))
        return kImageIllegalArgument;
    GifDecoder decoder(&allocator, &source, 0, 0, false, 1);
    DecodeStatus s = decoder.readHeader();
    if (s != kDecodeOk)
        return decodeResult(s);
    std::uint32_t count = 0;
    bool anyTransparent = false, allMono = true;
    // nextFrame rewinds after looking, so each pass needs skipFrame to advance; without it the
    // same frame would be found forever.
    while ((s = decoder.nextFrame()) == kDecodeOk) {
        ++count;
        anyTransparent |= decoder.frameTransparent();
        allMono &= decoder.frameMono();
        // A frame that cannot be passed over ends the count with its error.
        const DecodeStatus skipped = decoder.skipFrame();
        if (skipped != kDecodeOk)
            return decodeResult(skipped);
    }
    if (s != kDecodeNoMoreFrames)
        return decodeResult(s);
    const std::uint32_t w[kGifInfoWords] = {kImageGif,
                                            decoder.width(),
                                            decoder.height(),
                                            count,
                                            allMono,
                                            anyTransparent,
                                            decoder.backgroundColour(),
                                            static_cast<std::uint32_t>(decoder.loopCount()),
                                            decoder.firstFrameTransparent()};
    std::copy(w, w + kGifInfoWords, words);
    return 0;
}

// Delivers the details of the first count frames in order. A nonzero result from the sink stops
// the walk and is returned unchanged.
std::int32_t imgGifFrameInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t count, GifFrameSink& sink) {
    imgIsGif(source);
    GifDecoder decoder(&allocator, &source, 0, 0, false, 1);
    const DecodeStatus header = decoder.readHeader();
    if (header != kDecodeOk)
        return decodeResult(header);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A list longer than the frames meets the trailer: 60.
        const DecodeStatus s = decoder.nextFrame();
        if (s != kDecodeOk)
            return decodeResult(s);
        // Lives for one pass of the loop only, so a sink that keeps the values must copy them.
        std::uint32_t words[kGifFrameInfoWords];
        decoder.frameWords(words);
        if (const std::int32_t r = sink.deliver(i, words))
            return r;
        const DecodeStatus skipped = decoder.skipFrame();
        if (skipped != kDecodeOk)
            return decodeResult(skipped);
    }
    return 0;
}

} // namespace tarnel::jvm
