// ImageNatives: the image rows of the native table and the byte source
// over a Java byte array they read from.
//
// The information natives sniff or parse a byte range and write their
// words into a Java object (or one object per GIF frame), which must have
// at least as many instance words as they write (60 otherwise); the decode
// natives decode into a Java bitmap and an optional alpha bitmap. A null
// array, object or bitmap gives 53, a bad range 55 (60 from the format
// sniffer), a decoder's out-of-memory 52 and every other failure 60.
#pragma once

#include "jvm/core/VmThread.h"
#include "jvm/core/VmStatus.h"
#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/JpegDecoder.h"

#include <cstdint>

namespace tarnel::jvm {

// A range of a Java byte array, read piece by piece without copying the
// array.
class JavaArraySource : public ByteSource {
public:
    // False for a bad range: offset < 0, length < -1, or a range reaching
    // past the array (-1: to the end); false too for no byte array.
    bool open(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t length);

    std::uint32_t read(void* buffer, std::uint32_t n) override;
    bool skip(std::uint64_t n) override;
    void mark() override { mark_ = position_; }
    void reset() override { position_ = mark_; }
    std::uint32_t tell() const override { return position_ - start_; }
    void seek(std::uint32_t position) override;

private:
    VmThread* thread_ = nullptr;
    ObjectRef array_ = 0;
    std::uint32_t end_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t mark_ = 0;
    std::uint32_t start_ = 0;
};

// The JPEG decoder's bits of the same range, through the array's pieces.
class JavaArrayBitReader : public JpegBitReader {
public:
    // The range of a source that opened: offset and length as given to it.
    JavaArrayBitReader(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t length);

protected:
    void resetWindow(std::uint32_t index) override;

private:
    VmThread* thread_;
    ObjectRef array_;
};

VmStatus natImgGetFormat(VmThread* thread);
VmStatus natImgGetGifInfo(VmThread* thread);
VmStatus natImgGetGifFrameInfo(VmThread* thread);
VmStatus natImgDecodeGifImage(VmThread* thread);
VmStatus natImgGetPngInfo(VmThread* thread);
VmStatus natImgDecodePngImage(VmThread* thread);
VmStatus natImgGetWbmpInfo(VmThread* thread);
VmStatus natImgDecodeWbmpImage(VmThread* thread);
VmStatus natImgGetJpegInfo(VmThread* thread);
VmStatus natImgDecodeJpegImage(VmThread* thread);

} // namespace tarnel::jvm
