// ImageDecoder: the frame shared by the image decoders.
//
// Encoded images come from Java applications as byte ranges; a `ByteSource`
// reads them (exactly n bytes or none), a `HeapAllocator` gives the decoder
// its memory and lets the VM run other work, and a decoder derived from
// `ImageDecoder` turns the bytes into rows of samples that it hands to one
// colour `DecodeTarget` and an optional alpha target (DecodeTarget.h).
//
// Every decoder operation answers a `DecodeStatus`. Inside an operation the
// helpers leave early by throwing `DecodeError` with the status; each
// operation catches it at its entry (`guarded`) and answers the status.
// Whatever a decoder allocates is stored in its fields at once and freed by
// its destructor, so an early exit loses nothing.
//
// `imgDecodeInto` drives one decode: header, frame selection, target
// preparation, decode, transparent colour and commit; it answers a VM
// result (0, 52 out of memory, 60 illegal argument). The signature tests
// and the sniffer work on any `ByteSource`.
#pragma once

#include "jvm/raster/RasterRect.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnel::jvm {

struct VmThread;
class DecodeTarget;

// Image format codes (the sniffer's result, word 0 of the information objects).
enum ImageFormat : std::int32_t {
    kImageUnknown = 0,
    kImageGif = 1,
    kImagePng = 2,
    kImageJpeg = 3,
    kImageWbmp = 4,
};

// Layout of decoded rows; bytes per sample = code AND 15.
enum SampleFormat : std::int32_t {
    kSampleNone = -1,
    kSampleGrey8 = 1,
    kSampleRgb565 = 2,
    kSampleRgb888 = 3,
    kSampleYcc888 = 19,
};

constexpr std::uint32_t sampleBytes(std::int32_t format) { return format < 0 ? 0 : std::uint32_t(format) & 15; }

// Statuses of the decoder operations. Codes from 6 up are per format.
enum DecodeStatus : std::int32_t {
    kDecodeOk = 0,
    kDecodeOutOfMemory = 1,
    kDecodeTruncated = 2,
    kDecodeUnsupported = 3,
    kDecodeNoSuchFrame = 4,
    kDecodeNoMoreFrames = 5,
    // WBMP
    kWbmpBadHeader = 6,
    // PNG
    kPngBadHeader = 7,
    kPngBadPalette = 8,
    kPngBadTransparency = 9,
    kPngBadBackground = 10,
    kPngBadStream = 11,
    kPngBadFilter = 12,
    kPngBadIndex = 13,
    kPngNoPalette = 14,
    kPngNoImageData = 15,
    // GIF
    kGifBadBlock = 7,
    kGifNoColourTable = 8,
    kGifBadLzw = 9,
    kGifOutsideScreen = 10,
    kGifBadIndex = 11,
};

// The early exit of a decoder operation.
struct DecodeError {
    DecodeStatus status;
};

// VM results of the image layer.
inline constexpr std::int32_t kImageOutOfMemory = 52;
inline constexpr std::int32_t kImageNullArgument = 53;
inline constexpr std::int32_t kImageBadRange = 55;
inline constexpr std::int32_t kImageIllegalArgument = 60;

// 0 stays 0, 1 becomes 52, every other status 60.
constexpr std::int32_t decodeResult(std::int32_t status) {
    return status == 0 ? 0 : status == kDecodeOutOfMemory ? kImageOutOfMemory : kImageIllegalArgument;
}

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Exactly n bytes into buffer and n, or nothing and 0 when fewer remain.
    virtual std::uint32_t read(void* buffer, std::uint32_t n) = 0;
    // Exactly n bytes forward and true, or false and no move.
    virtual bool skip(std::uint64_t n) = 0;
    virtual void mark() = 0;
    virtual void reset() = 0;
    // Position from the start of the range.
    virtual std::uint32_t tell() const = 0;
    // Only positions that `tell` gave.
    virtual void seek(std::uint32_t position) = 0;
    virtual void close() {}
};

// A source over bytes in memory.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t read(void* buffer, std::uint32_t n) override;
    bool skip(std::uint64_t n) override;
    void mark() override { mark_ = position_; }
    void reset() override { position_ = mark_; }
    std::uint32_t tell() const override { return static_cast<std::uint32_t>(position_); }
    void seek(std::uint32_t position) override { position_ = position <= bytes_.size() ? position : bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::size_t mark_ = 0;
};

class HeapAllocator {
public:
    virtual ~HeapAllocator() = default;
    virtual void* allocate(std::size_t n) = 0;
    virtual void free(void* block) = 0;  // null is ignored
    virtual std::uint32_t count() const { return count_; }
    virtual void clearCount() { count_ = 0; }
    virtual void yield() {}

protected:
    std::uint32_t count_ = 0;
};

// The VM's native heap of one thread, through the raster layer's services.
class NativeHeapAllocator : public HeapAllocator {
public:
    explicit NativeHeapAllocator(VmThread* thread) : thread_(thread) {}
    void* allocate(std::size_t n) override;
    void free(void* block) override;
    void yield() override;

private:
    VmThread* thread_;
};

class ImageDecoder {
public:
    ImageDecoder(HeapAllocator* allocator, ByteSource* source) : allocator_(allocator), source_(source) {}
    virtual ~ImageDecoder() = default;
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    virtual DecodeStatus readHeader() { return kDecodeOk; }
    virtual DecodeStatus nextFrame() { return decodedCount_ != 0 ? kDecodeNoMoreFrames : kDecodeOk; }
    virtual DecodeStatus decode(const RasterRect&, DecodeTarget&, DecodeTarget*) { return kDecodeUnsupported; }
    virtual DecodeStatus selectFrame(std::int32_t) { return kDecodeNoSuchFrame; }
    virtual DecodeStatus skipFrame() { return kDecodeNoMoreFrames; }
    virtual std::int32_t colourFormat() const { return kSampleNone; }
    virtual std::int32_t alphaFormat() const { return kSampleNone; }
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual std::uint32_t frameHeight() const = 0;
    virtual std::uint32_t frameWidth() const = 0;
    virtual std::int32_t commitLevel() const = 0;
    virtual std::int32_t transparentColour() const { return colourKey_; }

    // -1 stays -1; any other key keeps its low 24 bits.
    void setColourKey(std::int32_t key) { colourKey_ = key == -1 ? -1 : key & 0xFFFFFF; }
    std::int32_t colourKey() const { return colourKey_; }
    std::uint32_t decodedCount() const { return decodedCount_; }

protected:
    // Runs `body` and answers its status, or the status it left with.
    template <class Body>
    static DecodeStatus guarded(Body body) {
        try {
            return body();
        } catch (const DecodeError& e) {
            return e.status;
        }
    }
    [[noreturn]] static void fail(DecodeStatus status) { throw DecodeError{status}; }

    // Exactly n bytes, else the operation leaves with 2.
    void readBytes(void* buffer, std::uint32_t n);
    std::uint8_t readByte();
    void skipBytes(std::uint64_t n);
    // A block of n bytes (n > 0), else the operation leaves with 1.
    void* allocate(std::size_t n);
    void release(void* block);
    // Increments a decoder kind's row counter, yielding every 32 rows.
    void countRow(std::uint32_t& counter);
    // Allocation callbacks of the inflate and LZW streams, whose context is
    // the decoder: a failed allocation sets allocationFailed_, so that the
    // stream's error is reported as out of memory.
    static void* streamAllocate(void* decoder, std::size_t bytes);
    static void streamRelease(void* decoder, void* block);

    HeapAllocator* allocator_;
    ByteSource* source_;
    std::int32_t colourKey_ = -1;
    RasterRect rect_;
    std::uint32_t decodedCount_ = 0;
    bool headerRead_ = false;
    bool allocationFailed_ = false;
};

// One decode: see the unit's opening comment. `scale` below 1 gives 60.
std::int32_t imgDecodeInto(ImageDecoder& decoder, DecodeTarget& colourTarget, DecodeTarget* alphaTarget,
                           const RasterRect& rect, std::int32_t scale, std::int32_t colourKey, std::int32_t frameIndex,
                           std::int32_t commitLevel);

// Signature tests: a test that fails returns the source to its mark; a GIF,
// PNG or JPEG test that succeeds leaves its signature consumed; the WBMP
// test always returns to the mark.
bool imgIsGif(ByteSource& source);
bool imgIsPng(ByteSource& source);
bool imgIsJpeg(ByteSource& source);
bool imgIsWbmp(ByteSource& source);
// The format code of the bytes at the source's position.
ImageFormat imgSniffSource(ByteSource& source);

// The per-format decodes over an open source (the signature not yet
// passed), with the targets bound; the VM result.
std::int32_t imgDecodeGifFrom(ByteSource& source, HeapAllocator& allocator, DecodeTarget& colour, DecodeTarget* alpha,
                              const RasterRect& rect, std::int32_t scale, std::int32_t colourKey,
                              std::int32_t frameIndex);
std::int32_t imgDecodePngFrom(ByteSource& source, HeapAllocator& allocator, DecodeTarget& colour, DecodeTarget* alpha,
                              const RasterRect& rect, std::int32_t scale, std::int32_t colourKey,
                              std::int32_t commitLevel);
std::int32_t imgDecodeWbmpFrom(ByteSource& source, HeapAllocator& allocator, DecodeTarget& colour,
                               const RasterRect& rect, std::int32_t scale);

// Information words of the information natives (format code first); the
// VM result. `words` receives 10 words (the unused ones 0).
inline constexpr std::uint32_t kGifInfoWords = 9;
inline constexpr std::uint32_t kPngInfoWords = 10;
inline constexpr std::uint32_t kWbmpInfoWords = 7;
inline constexpr std::uint32_t kGifFrameInfoWords = 9;
std::int32_t imgGifInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t* words);
std::int32_t imgPngInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t* words);
std::int32_t imgWbmpInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t* words);

// Walks the frames of a GIF for `count` frame-information elements: for
// each, `deliver(index, words)` stores the nine words and answers 0 or a VM
// result that ends the walk. A list shorter than `count` gives 60.
class GifFrameSink {
public:
    virtual ~GifFrameSink() = default;
    virtual std::int32_t deliver(std::uint32_t index, const std::uint32_t* words) = 0;
};
std::int32_t imgGifFrameInfo(ByteSource& source, HeapAllocator& allocator, std::uint32_t count, GifFrameSink& sink);

} // namespace tarnel::jvm
