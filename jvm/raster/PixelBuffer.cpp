/*
 * Describes bitmaps whose lines are rows when format bit 0x80 is set and columns otherwise, split
 * into blocks of equally many lines. The base class keeps the geometry and turns a line number
 * into a block and an offset, while JavaPixelBuffer finds the memory in VM arrays or in a bitmap
 * cache. A Java descriptor is checked in full before its fields are used, and rebinding first
 * gives up the pins and cache lock held for the previous object. The functions at the end plan
 * block layouts, transpose packed pixels, classify colours and widen pixels through the same block
 * calls.
 */
#include "jvm/raster/PixelBuffer.h"

#include "jvm/raster/Colour.h"
#include "jvm/raster/RasterServices.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnel::jvm {

using platform::checkedMul;

std::uint32_t PixelBuffer::bitsPerPixel() const { return bitsPerPixelOfFormat(format_); }

void PixelBuffer::init(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                       std::uint32_t blockCount, std::uint32_t linesPerBlock, std::int32_t transparentColour) {
    format_ = format;
    width_ = width;
    height_ = height;
    stride_ = stride;
    blockCount_ = blockCount;
    linesPerBlock_ = linesPerBlock;
    transparentColour_ = transparentColour;
    // An unsplit buffer gets an all-ones mask, which leaves a line number unchanged. Zero lines
    // per block must not reach the other branch, where the shift would become -1.
    if (blockCount <= 1 || linesPerBlock == 0) {
        blockShift_ = 32;
        blockMask_ = 0xFFFFFFFF;
    } else {
        blockShift_ = static_cast<std::uint32_t>(std::bit_width(linesPerBlock) - 1);
        blockMask_ = (1u << blockShift_) - 1;
    }
}

// Takes over the other buffer's geometry but keeps this buffer's own transparent colour.
void PixelBuffer::copyDescriptor(const PixelBuffer& other) {
    init(other.format_, other.width_, other.height_, other.stride_, other.blockCount_, other.linesPerBlock_,
         transparentColour_);
}

RasterRect PixelBuffer::blockRect(std::uint32_t n) const {
    const std::uint64_t first = std::uint64_t(n) * linesPerBlock_;
    const std::uint64_t lines = lineCount();
    std::uint64_t count = blockCount_ <= 1 ? lines : linesPerBlock_;
    // The last block holds only the remaining lines: 100 lines in 7 blocks of 16 leave 100 - 96 =
    // 4. The comparison yields an empty block where the unsigned subtraction would wrap.
    if (n + 1 == blockCount_)
        count = first < lines ? lines - first : 0;
    if (blockCount_ <= 1)
        return {0, 0, saturate32(width_), saturate32(height_)};
    if (isRowMajor())
        return {0, saturate32(first), saturate32(width_), saturate32(count)};
    return {saturate32(first), 0, saturate32(count), saturate32(height_)};
}

std::uint64_t PixelBuffer::blockBytes(std::uint32_t n) const {
    const RasterRect r = blockRect(n);
    const std::uint64_t lines = isRowMajor() ? std::uint64_t(std::max(r.height, 0)) : std::uint64_t(std::max(r.width, 0));
    return lines * stride_;
}

std::uint64_t PixelBuffer::totalBytes() const { return std::uint64_t(lineCount()) * stride_; }

// The base class has no pixel storage, so its accessors return null and releasing does nothing;
// callers must handle null.
std::uint8_t* PixelBuffer::lockBlock(std::uint32_t, std::uint32_t) { return nullptr; }
std::uint8_t* PixelBuffer::block(std::uint32_t) { return nullptr; }
void PixelBuffer::releaseBlock(std::uint32_t) {}
std::uint8_t* PixelBuffer::pixels() { return nullptr; }

std::int32_t PixelBuffer::toLcdBitmap(LcdBitmap& out) {
    const std::uint32_t code = format_ & 7;
    // The low format byte is sign-extended, so 0x81 becomes 0xFFFFFF81.
    out.type = static_cast<std::uint32_t>(std::int32_t{static_cast<std::int8_t>(format_ & 0xFF)});
    out.width = static_cast<std::uint16_t>(width_);
    // The height is derived from the stride and so includes padding: stride 28 with code 1 gives
    // 224, whatever height_ holds. Code 0 must stay out of the division.
    out.height = static_cast<std::uint16_t>(code ? stride_ * (8 / code) : 0);
    out.data = pixels();
    return 0;
}

std::int32_t PixelBuffer::setTransparentColour(std::int32_t rgb) {
    transparentColour_ = rgb;
    return 0;
}

// Takes no pin of its own. The block number is stored even when the result is null.
std::uint8_t* PixelBuffer::lineAddress(std::uint32_t line, std::uint32_t* blockOut) {
    const std::uint32_t b = blockOfLine(line);
    if (blockOut)
        *blockOut = b;
    std::uint8_t* base = block(b);
    if (!base)
        return nullptr;
    const std::uint64_t offset = std::uint64_t(lineInBlock(line)) * stride_;
    if (offset + stride_ > addressableBytes(b))
        return nullptr;
    return base + offset;
}

// ---- JavaPixelBuffer ------------------------------------------------------

namespace {
std::int32_t liveJavaBuffers = 0;

bool knownFormat(std::uint32_t format) {
    return format == kFormatMono || format == kFormatGrey || format == kFormatAlpha8 || format == kFormatRgb565;
}
} // namespace

std::int32_t JavaPixelBuffer::liveCount() { return liveJavaBuffers; }

JavaPixelBuffer::JavaPixelBuffer(JavaBitmapAccess& vm, std::uint32_t object, BitmapCache* cache)
    : vm_(vm), cache_(cache) {
    ++liveJavaBuffers;
    // Nothing is pinned or locked yet, so the descriptor is read directly and not through bind.
    readDescriptor(object);
}

JavaPixelBuffer::~JavaPixelBuffer() {
    // Binding to no object gives up the remaining pins and the cache lock.
    bind(0);
    --liveJavaBuffers;
}

// Decides whether the descriptor words, which come from a Java object, may be used for addressing.
// It changes no state, so readDescriptor can drop a rejected descriptor without undoing anything.
bool JavaPixelBuffer::checkDescriptor(const std::uint32_t* w) {
    const std::uint32_t format = w[kWordFormat];
    if (!knownFormat(format))
        return false;
    const bool rowMajor = format & 0x80;
    const std::uint64_t lines = rowMajor ? w[kWordHeight] : w[kWordWidth];
    const std::uint64_t length = rowMajor ? w[kWordWidth] : w[kWordHeight];
    // Both dimensions must also fit the signed 32-bit fields of a RasterRect.
    if (w[kWordWidth] > 0x7FFFFFFF || w[kWordHeight] > 0x7FFFFFFF)
        return false;
    const auto lineBits = checkedMul<std::uint64_t>(length, bitsPerPixelOfFormat(format));
    if (!lineBits)
        return false;
    // A partial byte counts as a whole one: 33 pixels of 1 bit need 5 bytes, so the smallest
    // stride accepted below is 8.
    const std::uint64_t lineBytes = (*lineBits + 7) / 8;
    if (w[kWordCacheId] != 0) {
        // A cached bitmap is one block in the cache's memory.
        std::uint64_t bytes = 0;
        if (!cache_ || !cache_->lookup(w[kWordCacheId], &bytes))
            return false;
        // The cache may lay lines out with another stride than the object states, so the size is
        // checked with the aligned one, the same that readDescriptor stores.
        const std::uint64_t stride = cache_->alignStride(w[kWordStride]);
        const auto total = checkedMul<std::uint64_t>(stride, lines);
        return stride >= lineBytes && stride % 4 == 0 && total && *total <= bytes;
    }
    const std::uint64_t stride = w[kWordStride];
    if (stride < lineBytes || stride % 4 != 0)
        return false;
    const std::uint32_t count = w[kWordBlockCount];
    const std::uint32_t perBlock = w[kWordLinesPerBlock];
    if (count == 0)
        return false;
    // One block lives in the pixel array itself; lines per block and the block table are not
    // consulted.
    if (count == 1) {
        const auto total = checkedMul<std::uint64_t>(stride, lines);
        return total && vm_.arrayBytes(w[kWordPixelArray]) >= *total;
    }
    // init derives a shift and a mask from this value, and they address the right line only for a
    // power of two.
    if (perBlock == 0 || !std::has_single_bit(perBlock))
        return false;
    // The count must be the exact rounded-up quotient: 100 lines at 16 per block need 7 blocks,
    // and 6 or 8 are refused.
    if ((lines + perBlock - 1) / perBlock != count)
        return false;
    for (std::uint32_t n = 0; n < count; ++n) {
        // The last array needs room only for the lines left over, 4 in the case of 100 lines at 16
        // per block.
        const std::uint64_t inBlock = n + 1 == count ? lines - std::uint64_t(n) * perBlock : perBlock;
        const std::uint32_t array = vm_.referenceAt(w[kWordBlockTable], n);
        if (array == 0 || vm_.arrayBytes(array) < inBlock * stride)
            return false;
    }
    return true;
}

// Clears the state first, so a null object, a failed read or a rejected descriptor leaves an empty
// buffer with valid_ false and no cache id to unlock later.
void JavaPixelBuffer::readDescriptor(std::uint32_t object) {
    javaHandle_ = object;
    valid_ = false;
    pixelArray_ = blockTable_ = alphaBitmap_ = cacheId_ = 0;
    init(0, 0, 0, 0, 0, 0, -1);
    if (object == 0)
        return;
    std::uint32_t w[kDescriptorWords];
    if (!vm_.readWords(object, 0, kDescriptorWords, w) || !checkDescriptor(w))
        return;
    const bool cached = w[kWordCacheId] != 0;
    const std::uint32_t lines = (w[kWordFormat] & 0x80) ? w[kWordHeight] : w[kWordWidth];
    const std::uint32_t stride = cached ? cache_->alignStride(w[kWordStride]) : w[kWordStride];
    const std::uint32_t count = cached ? 1 : w[kWordBlockCount];
    // A cached bitmap is treated as a single block that holds every line.
    const std::uint32_t perBlock = cached ? lines : w[kWordLinesPerBlock];
    init(w[kWordFormat], w[kWordWidth], w[kWordHeight], stride, count, perBlock,
         static_cast<std::int32_t>(w[kWordTransparent]));
    alphaBitmap_ = w[kWordAlphaBitmap];
    pixelArray_ = w[kWordPixelArray];
    blockTable_ = w[kWordBlockTable];
    cacheId_ = w[kWordCacheId];
    valid_ = true;
    // Taken only for an accepted descriptor; bind gives this lock back.
    if (cached)
        cache_->lock(cacheId_);
}

// Pins and lock must go before readDescriptor runs, because it overwrites the cache id needed for
// the unlock and can change which blocks exist.
void JavaPixelBuffer::bind(std::uint32_t object) {
    if (javaHandle_ != 0) {
        for (std::uint32_t i = 0; i < 4; ++i)
            if (pinnedMask_ & (1u << i))
                releaseBlock(entries_[i].block);
        if (cacheId_ != 0 && cache_)
            cache_->unlock(cacheId_);
    }
    pinnedMask_ = 0;
    readDescriptor(object);
}

// A single block is the pixel array, several are found through the block table; 0 means there is
// no such block.
std::uint32_t JavaPixelBuffer::blockHandle(std::uint32_t n) {
    if (blockCount_ == 1)
        return n == 0 ? pixelArray_ : 0;
    return n < blockCount_ ? vm_.referenceAt(blockTable_, n) : 0;
}

std::uint8_t* JavaPixelBuffer::cachePixels(std::uint64_t* bytes) {
    return cache_ ? cache_->lookup(cacheId_, bytes) : nullptr;
}

// Pins block n in one of four slots chosen by n & 3, so blocks 1 and 5 compete for slot 1 and
// cannot be pinned together. Mode 1 works on a copy of the region, mode 2 on the locked region;
// other modes give null.
std::uint8_t* JavaPixelBuffer::lockBlock(std::uint32_t n, std::uint32_t mode) {
    if (!valid_ || n >= blockCount_)
        return nullptr;
    // The cache lock taken with the descriptor already covers these pixels, so no slot is used.
    if (isCached()) {
        std::uint64_t bytes = 0;
        return cachePixels(&bytes);
    }
    Entry& e = entries_[n & 3];
    // Pins are not counted: asking again for the same block and mode returns the same address, and
    // one releaseBlock ends it. An occupied slot is never evicted.
    if (pinnedMask_ & (1u << (n & 3)))
        return e.block == n && e.mode == mode ? e.address : nullptr;
    const std::uint32_t array = blockHandle(n);
    if (array == 0)
        return nullptr;
    std::uint64_t contiguous = 0;
    void* region = nullptr;
    std::uint8_t* address = nullptr;
    if (mode == 1)
        address = vm_.copyRegion(array, &contiguous, &region);
    else if (mode == 2)
        address = vm_.lockRegion(array, &contiguous, &region);
    if (!address)
        return nullptr;
    e = {n, region, mode, address, contiguous};
    pinnedMask_ |= 1u << (n & 3);
    return address;
}

// Prefers the address of an existing pin, which for mode 1 is the copy. Otherwise it asks the VM
// for the current pointer without pinning anything.
std::uint8_t* JavaPixelBuffer::block(std::uint32_t n) {
    if (!valid_ || n >= blockCount_)
        return nullptr;
    if (isCached()) {
        std::uint64_t bytes = 0;
        return cachePixels(&bytes);
    }
    const Entry& e = entries_[n & 3];
    if ((pinnedMask_ & (1u << (n & 3))) && e.block == n)
        return e.address;
    const std::uint32_t array = blockHandle(n);
    std::uint64_t contiguous = 0;
    return array ? vm_.regionPointer(array, &contiguous) : nullptr;
}

std::uint64_t JavaPixelBuffer::addressableBytes(std::uint32_t n) const {
    if (!valid_ || n >= blockCount_)
        return 0;
    // checkDescriptor has already compared the full size with the cache's memory.
    if (isCached())
        return blockBytes(n);
    const Entry& e = entries_[n & 3];
    if ((pinnedMask_ & (1u << (n & 3))) && e.block == n)
        return std::min(e.bytes, blockBytes(n));
    auto& self = const_cast<JavaPixelBuffer&>(*this);
    const std::uint32_t array = self.blockHandle(n);
    std::uint64_t contiguous = 0;
    if (!array || !vm_.regionPointer(array, &contiguous))
        return 0;
    // The limit is the smaller of what lies contiguously in memory and what the block's lines
    // occupy, so neither a split array nor an oversized one lets a line run past its block.
    return std::min(contiguous, blockBytes(n));
}

// Does nothing unless block n itself holds the slot, so releasing block 5 leaves a pin on block 1
// alone, and a release after a failed lock is harmless.
void JavaPixelBuffer::releaseBlock(std::uint32_t n) {
    const std::uint32_t bit = 1u << (n & 3);
    Entry& e = entries_[n & 3];
    if (!(pinnedMask_ & bit) || e.block != n)
        return;
    if (e.mode == 1)
        vm_.freeRegionCopy(e.region);
    else
        vm_.unlockRegion(e.region);
    e = {};
    pinnedMask_ &= ~bit;
}

// Several blocks have no common address, so such a buffer gives null and must be read block by
// block.
std::uint8_t* JavaPixelBuffer::pixels() {
    if (!valid_)
        return nullptr;
    if (blockCount_ == 1 && !isCached()) {
        std::uint64_t contiguous = 0;
        return pixelArray_ ? vm_.regionPointer(pixelArray_, &contiguous) : nullptr;
    }
    std::uint64_t bytes = 0;
    return isCached() ? cachePixels(&bytes) : nullptr;
}

std::int32_t JavaPixelBuffer::setTransparentColour(std::int32_t rgb) {
    const auto word = static_cast<std::uint32_t>(rgb);
    // The object is written first, so a failed write leaves the field unchanged as well.
    if (javaHandle_ == 0 || !vm_.writeWords(javaHandle_, kWordTransparent, 1, &word))
        return kRasterOutOfMemory;
    transparentColour_ = rgb;
    return 0;
}

// Makes the bound Java object describe the same pixels as the other buffer, sharing its arrays or
// cache entry without copying pixels.
std::int32_t JavaPixelBuffer::storeDescriptor(const JavaPixelBuffer& other) {
    copyDescriptor(other);
    const std::uint32_t words[10] = {other.format_,      other.width_,      other.height_,        other.stride_,
                                     other.pixelArray_,  other.blockCount_, other.linesPerBlock_, other.blockTable_,
                                     0 /* not written */, other.cacheId_};
    // Two writes, so that the word between the first eight and the cache id keeps its value in the
    // object.
    if (javaHandle_ == 0 || !vm_.writeWords(javaHandle_, 0, 8, words) ||
        !vm_.writeWords(javaHandle_, kWordCacheId, 1, &words[9]))
        return kRasterOutOfMemory;
    pixelArray_ = other.pixelArray_;
    blockTable_ = other.blockTable_;
    cacheId_ = other.cacheId_;
    return 0;
}

// ---- pixel utilities -----------------------------------------------------

bool pixelBlockLayout(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t* blockCount,
                      std::uint32_t* linesPerBlock, std::uint32_t* stride) {
    const bool rowMajor = format & 0x80;
    const std::uint64_t lines = rowMajor ? height : width;
    const std::uint64_t length = rowMajor ? width : height;
    // Line bytes are rounded up to a multiple of 4, as checkDescriptor demands of a stride.
    const std::uint64_t bytes = ((length * bitsPerPixelOfFormat(format) + 7) / 8 + 3) & ~std::uint64_t(3);
    if (bytes > 8192)
        return false;
    // A block holds at most 8192 bytes. Lines of length zero would divide by zero, so all of them
    // go into the estimate for one block; with no lines either, the layout is refused.
    const std::uint64_t d = bytes ? 8192 / bytes : lines;
    if (d == 0)
        return false;
    // Rounded down to a power of two for init: 240 pixels at 16 bits take 480 bytes, 8192 / 480 is
    // 17, so 16 lines go into a block and 320 lines need 20 blocks.
    const std::uint64_t perBlock = std::bit_floor(d);
    *stride = static_cast<std::uint32_t>(bytes);
    *linesPerBlock = static_cast<std::uint32_t>(perBlock);
    *blockCount = static_cast<std::uint32_t>((lines + perBlock - 1) / perBlock);
    return true;
}

// Transposes while copying: pixel firstIndex + i of source line firstLine + l becomes pixel l of
// destination line i. The caller must supply buffers large enough for both strides, as no sizes
// are passed.
void extractPixelBits(std::uint32_t firstLine, std::uint32_t firstIndex, std::uint32_t lineCount,
                      std::uint32_t indexCount, std::uint32_t srcStride, std::uint32_t dstStride,
                      const std::uint8_t* src, std::uint8_t* dst, std::uint32_t bits) {
    // These depths divide 8, so a pixel never straddles two bytes.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return;
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::uint32_t i = 0; i < indexCount; ++i) {
        const std::uint64_t srcBit = std::uint64_t(firstIndex + i) * bits;
        std::uint8_t* out = dst + std::uint64_t(i) * dstStride;
        for (std::uint32_t l = 0; l < lineCount; ++l) {
            const std::uint8_t* line = src + std::uint64_t(firstLine + l) * srcStride;
            // The first pixel sits in the lowest bits: index 5 at 2 bits starts at bit 10, which
            // is byte 1 shifted by 2.
            const std::uint32_t v = (line[srcBit / 8] >> (srcBit % 8)) & mask;
            const std::uint64_t dstBit = std::uint64_t(l) * bits;
            std::uint8_t& b = out[dstBit / 8];
            // Only this pixel's bits are replaced; its neighbours in the destination byte survive.
            b = static_cast<std::uint8_t>((b & ~(mask << (dstBit % 8))) | (v << (dstBit % 8)));
        }
    }
}

// Returns the highest class any pixel needs. Opaque pixels in alpha mode, and white ones
// otherwise, need nothing, so an empty or entirely such input gives 0; fully transparent or black
// pixels raise it to 1.
std::uint32_t classifyArgb(const std::uint32_t* pixels, std::uint32_t count, bool alphaMode) {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        if (alphaMode) {
            const std::uint32_t a = p >> 24;
            if (a == 255)
                continue;
            if (a == 0) {
                result = std::max(result, 1u);
                continue;
            }
            // Compares the two lowest bit pairs: alpha 0x55 passes and gives 2, 0x44 ends the scan
            // with 4, the highest class in this mode.
            if ((a & 3) != ((a >> 2) & 3))
                return 4;
            result = 2;
            continue;
        }
        const std::uint32_t rgb = p & 0xFFFFFF;
        if (rgb == 0xFFFFFF)
            continue;
        if (rgb == 0) {
            result = std::max(result, 1u);
            continue;
        }
        const std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        if (r != g || g != b)
            return 16;
        // A grey fits fewer bits when its pattern repeats: 0x55 repeats every 2 bits and gives 2,
        // 0x44 every 4 and gives 4, 0x47 not at all and stays 8.
        std::uint32_t cls = 8;
        if ((r & 0xF) == (r >> 4))
            cls = (r & 3) == ((r >> 2) & 3) ? 2 : 4;
        result = std::max(result, cls);
    }
    return result;
}

// Widens each pixel line by line. Source and destination may be split into blocks differently, so
// each side tracks its own current block and holds one at a time.
std::int32_t convertPixelDepth(PixelBuffer& src, PixelBuffer& dst) {
    const std::uint32_t sb = src.bitsPerPixel(), db = dst.bitsPerPixel();
    if (sb == 0 || sb >= db || src.width() != dst.width() || src.height() != dst.height() ||
        src.isRowMajor() != dst.isRowMajor())
        return kRasterIllegalArgument;
    const std::uint32_t srcMask = (1u << sb) - 1;
    // Never reads beyond the source stride, nor takes padding bits for pixels.
    const std::uint32_t srcPixels = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t(src.stride()) * 8 / sb, std::uint64_t(src.lineLength())));
    const std::uint32_t perWord = 32 / db;
    // The 64-bit type lets -1 mean no block yet while differing from every 32-bit block number.
    std::int64_t srcBlock = -1, dstBlock = -1;
    std::uint8_t* s = nullptr;
    std::uint8_t* d = nullptr;
    std::int32_t status = 0;
    for (std::uint32_t line = 0; line < src.lineCount() && status == 0; ++line) {
        const std::uint32_t sbk = src.blockOfLine(line), dbk = dst.blockOfLine(line);
        if (sbk != srcBlock) {
            if (srcBlock >= 0)
                src.releaseBlock(static_cast<std::uint32_t>(srcBlock));
            srcBlock = sbk;
            s = src.lockBlock(sbk, 1);
        }
        if (dbk != dstBlock) {
            if (dstBlock >= 0)
                dst.releaseBlock(static_cast<std::uint32_t>(dstBlock));
            dstBlock = dbk;
            d = dst.lockBlock(dbk, 2);
        }
        const std::uint64_t so = std::uint64_t(src.lineInBlock(line)) * src.stride();
        const std::uint64_t dOff = std::uint64_t(dst.lineInBlock(line)) * dst.stride();
        // Checked after locking, because the addressable size depends on the pin. Leaving by break
        // still reaches the releases below.
        if (!s || !d || so + src.stride() > src.addressableBytes(sbk) ||
            dOff + dst.stride() > dst.addressableBytes(dbk)) {
            status = kRasterIllegalArgument;
            break;
        }
        const std::uint8_t* sl = s + so;
        std::uint8_t* dl = d + dOff;
        std::uint32_t pixel = 0;
        // Fills the whole destination stride, padding included; pixels past the source line count
        // as value 0.
        for (std::uint32_t w = 0; w < dst.stride() / 4; ++w) {
            std::uint32_t word = 0;
            for (std::uint32_t k = 0; k < perWord; ++k, ++pixel) {
                std::uint32_t v = 0;
                if (pixel < srcPixels) {
                    const std::uint64_t bit = std::uint64_t(pixel) * sb;
                    v = (sl[bit / 8] >> (bit % 8)) & srcMask;
                }
                std::uint32_t out;
                if (db == 16) {
                    std::uint32_t grey = 0;
                    // Source values are inverted, 0 being white, and repeated to fill 8 bits:
                    // value 1 at 2 bits becomes 2, then grey 0xAA.
                    for (std::uint32_t f = 0; f < 8; f += sb)
                        grey |= (~v & srcMask) << f;
                    out = rgbToRgb565(greyToRgb(grey));
                } else {
                    out = 0;
                    // Repeating the bits maps full scale to full scale: from 1 to 4 bits, 1
                    // becomes 15; from 2 to 8 bits, 2 becomes 0xAA.
                    for (std::uint32_t f = 0; f < db; f += sb)
                        out |= v << f;
                }
                word |= out << (k * db);
            }
            std::memcpy(dl + 4 * w, &word, 4);
        }
    }
    if (srcBlock >= 0)
        src.releaseBlock(static_cast<std::uint32_t>(srcBlock));
    if (dstBlock >= 0)
        dst.releaseBlock(static_cast<std::uint32_t>(dstBlock));
    return status;
}

} // namespace tarnel::jvm
