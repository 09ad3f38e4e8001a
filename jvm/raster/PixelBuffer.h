// PixelBuffer: pixel memory in the device formats.
//
// A buffer is described by its format word (bits 0-2 the depth code, bit 7
// set for row-major lines), its size, the bytes per storage line (a row in
// row-major memory, a column in column-major memory) and how the lines are
// split into blocks of a power-of-two number of lines. Within a line pixels
// are packed from the lowest bit of each byte upwards.
//
// `JavaPixelBuffer` is the buffer of a Java bitmap object. Its descriptor
// (the object's first eleven words) comes from Java and is checked before
// any address is given: a known format, a stride that holds a line and is a
// multiple of 4, a power-of-two block height whose block count matches the
// lines, and block arrays that hold their lines. A buffer whose descriptor
// fails gives no address; its users answer 60. Blocks are pinned through
// four entries (block n uses entry n AND 3); every copy is bounded by the
// contiguous byte count that pinning returned.
#pragma once

#include "jvm/raster/RasterRect.h"
#include "tarnel/api/records/LcdRecords.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kFormatMono = 1;
inline constexpr std::uint32_t kFormatGrey = 2;
inline constexpr std::uint32_t kFormatAlpha8 = 132;
inline constexpr std::uint32_t kFormatRgb565 = 197;

class PixelBuffer {
public:
    PixelBuffer() = default;
    virtual ~PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    virtual RasterRect blockRect(std::uint32_t n) const;
    virtual std::uint64_t blockBytes(std::uint32_t n) const;
    virtual std::uint64_t totalBytes() const;
    virtual std::uint8_t* lockBlock(std::uint32_t n, std::uint32_t mode);
    virtual std::uint8_t* block(std::uint32_t n);
    virtual void releaseBlock(std::uint32_t n);
    virtual std::uint8_t* pixels();
    // A 1-bit or 2-bit buffer in the form the simulator's LCD bit-blit takes
    // it: the type is the format word's low byte, sign-extended; the height
    // the pixels per storage line, padding included.
    virtual std::int32_t toLcdBitmap(LcdBitmap& out);
    virtual std::int32_t setTransparentColour(std::int32_t rgb);
    virtual bool isCached() const { return false; }
    virtual std::uint32_t cacheId() const { return 0; }
    virtual bool isNativeMemory() const { return false; }
    // Adopting a block table and allocating blocks belong to buffers over
    // native memory; a Java bitmap refuses the first and needs no second.
    virtual bool setLayout(std::uint32_t, std::uint32_t, std::uint8_t**, std::uint32_t, std::uint32_t) { return false; }
    virtual bool allocate(std::uint32_t, std::uint32_t) { return true; }
    // Bytes that may be reached from the address `block` or `lockBlock`
    // gave for block n (at most `blockBytes`).
    virtual std::uint64_t addressableBytes(std::uint32_t n) const { return blockBytes(n); }
    // The edition of the memory's addresses: addresses from `block` taken
    // under another edition must be fetched again. Memory that never moves
    // keeps edition 0.
    virtual std::uint32_t pointerEdition() const { return 0; }

    void init(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
              std::uint32_t blockCount, std::uint32_t linesPerBlock, std::int32_t transparentColour);
    void copyDescriptor(const PixelBuffer& other);

    std::uint32_t format() const { return format_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t stride() const { return stride_; }
    std::int32_t transparentColour() const { return transparentColour_; }
    std::uint32_t blockCount() const { return blockCount_; }
    std::uint32_t linesPerBlock() const { return linesPerBlock_; }
    std::uint32_t isRowMajor() const { return format_ & 0x80; }
    std::uint32_t bitsPerPixel() const;
    std::uint32_t lineCount() const { return isRowMajor() ? height_ : width_; }
    std::uint32_t lineLength() const { return isRowMajor() ? width_ : height_; }
    std::uint64_t bytesPerLine() const { return (std::uint64_t(lineLength()) * bitsPerPixel() + 7) / 8; }
    std::uint32_t blockOfLine(std::uint32_t line) const { return blockShift_ >= 32 ? 0 : line >> blockShift_; }
    std::uint32_t lineInBlock(std::uint32_t line) const { return line & blockMask_; }
    // The address of a line (null without one); its block goes to `blockOut`.
    std::uint8_t* lineAddress(std::uint32_t line, std::uint32_t* blockOut);

protected:
    std::uint32_t format_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t stride_ = 0;
    std::int32_t transparentColour_ = -1;
    std::uint32_t blockCount_ = 0;
    std::uint32_t linesPerBlock_ = 0;
    std::uint32_t blockShift_ = 0;
    std::uint32_t blockMask_ = 0;
};

// The VM services a Java bitmap needs, handle by handle. The native
// interface implements them over the VM; tests over plain memory.
class JavaBitmapAccess {
public:
    virtual ~JavaBitmapAccess() = default;
    // Instance words [first, first + count) of an object; false when the
    // handle is no object with that many words.
    virtual bool readWords(std::uint32_t object, std::uint32_t first, std::uint32_t count, std::uint32_t* out) = 0;
    // Pins the object, writes the words and unpins; false when it cannot be
    // pinned.
    virtual bool writeWords(std::uint32_t object, std::uint32_t first, std::uint32_t count,
                            const std::uint32_t* words) = 0;
    // Element `index` of a reference array (0 when out of range).
    virtual std::uint32_t referenceAt(std::uint32_t array, std::uint32_t index) = 0;
    // Element bytes of a primitive array (0 for anything else).
    virtual std::uint64_t arrayBytes(std::uint32_t array) = 0;
    // The elements from byte 0 copied out (mode 1) or pinned in place
    // (mode 2); `contiguous` receives the bytes reachable from the address
    // and `region` the handle that frees or unpins them. Null on failure.
    virtual std::uint8_t* copyRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) = 0;
    virtual std::uint8_t* lockRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) = 0;
    virtual void freeRegionCopy(void* region) = 0;
    virtual void unlockRegion(void* region) = 0;
    // The element address without pinning; `contiguous` as above.
    virtual std::uint8_t* regionPointer(std::uint32_t array, std::uint64_t* contiguous) = 0;
    // The current edition of the VM's object addresses; it changes whenever
    // the VM moved objects, so an address from `regionPointer` is good only
    // while the edition it was taken under holds.
    virtual std::uint32_t pointerEdition() { return 0; }
};

// The software bitmap cache as far as pixel buffers use it.
class BitmapCache {
public:
    virtual ~BitmapCache() = default;
    virtual std::uint32_t alignStride(std::uint32_t stride) const { return (stride + 3) & ~3u; }
    virtual void lock(std::uint32_t id) = 0;
    virtual void unlock(std::uint32_t id) = 0;
    // Pixel memory of a cached bitmap and its size in bytes (null when the
    // id is unknown).
    virtual std::uint8_t* lookup(std::uint32_t id, std::uint64_t* bytes) = 0;
};

// Descriptor word numbers of a Java bitmap object.
enum BitmapWord : std::uint32_t {
    kWordFormat = 0,
    kWordWidth = 1,
    kWordHeight = 2,
    kWordStride = 3,
    kWordPixelArray = 4,
    kWordBlockCount = 5,
    kWordLinesPerBlock = 6,
    kWordBlockTable = 7,
    kWordAlphaBitmap = 8,
    kWordCacheId = 9,
    kWordTransparent = 10,
    kDescriptorWords = 11,
};

class JavaPixelBuffer : public PixelBuffer {
public:
    JavaPixelBuffer(JavaBitmapAccess& vm, std::uint32_t object, BitmapCache* cache = nullptr);
    ~JavaPixelBuffer() override;

    std::uint8_t* lockBlock(std::uint32_t n, std::uint32_t mode) override;
    std::uint8_t* block(std::uint32_t n) override;
    void releaseBlock(std::uint32_t n) override;
    std::uint8_t* pixels() override;
    std::int32_t setTransparentColour(std::int32_t rgb) override;
    bool isCached() const override { return cacheId_ != 0; }
    std::uint32_t cacheId() const override { return cacheId_; }
    std::uint64_t addressableBytes(std::uint32_t n) const override;
    std::uint32_t pointerEdition() const override { return vm_.pointerEdition(); }

    void bind(std::uint32_t object);
    bool hasPinnedBlocks() const { return pinnedMask_ != 0; }
    void refresh() { bind(javaHandle_); }
    // Writes `other`'s descriptor into the bound object (words 0-7 and 9).
    std::int32_t storeDescriptor(const JavaPixelBuffer& other);

    // False when the bound descriptor failed its checks: no address is given.
    bool valid() const { return valid_; }
    std::uint32_t javaHandle() const { return javaHandle_; }
    std::uint32_t pixelArray() const { return pixelArray_; }
    std::uint32_t blockTable() const { return blockTable_; }
    std::uint32_t alphaBitmap() const { return alphaBitmap_; }

    static std::int32_t liveCount();

private:
    struct Entry {
        std::uint32_t block = 0;
        void* region = nullptr;
        std::uint32_t mode = 0;
        std::uint8_t* address = nullptr;
        std::uint64_t bytes = 0;
    };

    void readDescriptor(std::uint32_t object);
    bool checkDescriptor(const std::uint32_t* words);
    std::uint32_t blockHandle(std::uint32_t n);
    std::uint8_t* cachePixels(std::uint64_t* bytes);

    JavaBitmapAccess& vm_;
    BitmapCache* cache_;
    std::uint32_t javaHandle_ = 0;
    std::uint32_t pixelArray_ = 0;
    std::uint32_t blockTable_ = 0;
    std::uint32_t alphaBitmap_ = 0;
    std::uint32_t cacheId_ = 0;
    std::uint32_t pinnedMask_ = 0;
    bool valid_ = false;
    Entry entries_[4];
};

// Block layout of native pixel memory: no block above 8192 bytes.
bool pixelBlockLayout(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t* blockCount,
                      std::uint32_t* linesPerBlock, std::uint32_t* stride);
// Transposes packed pixels of 1, 2, 4 or 8 bits: output row i - firstIndex
// receives pixel i of each source line.
void extractPixelBits(std::uint32_t firstLine, std::uint32_t firstIndex, std::uint32_t lineCount,
                      std::uint32_t indexCount, std::uint32_t srcStride, std::uint32_t dstStride,
                      const std::uint8_t* src, std::uint8_t* dst, std::uint32_t bitsPerPixel);
// The alpha class (alphaMode) or the colour depth class of ARGB pixels.
std::uint32_t classifyArgb(const std::uint32_t* pixels, std::uint32_t count, bool alphaMode);
// Converts src into the deeper dst of the same size and orientation; 60
// when dst is not deeper, the sizes differ or a block cannot be reached.
std::int32_t convertPixelDepth(PixelBuffer& src, PixelBuffer& dst);

} // namespace tarnel::jvm
