/*
 * Serves checksum, inflate, block compression, cipher, transcoding, byte copy and Base64 requests
 * over Java arrays. Each row at the end names one handler of the unnamed namespace; the handler
 * checks its arguments, works on the arrays through windows, readers, writers or element views,
 * stores any answer in the result cell and returns a status. The coders and ciphers reach the
 * arrays through callbacks that carry an untyped context. All compression paths share one static
 * CompressorState, so a CompressorScope is opened before that state is used, and the callbacks
 * must be in place before a coder runs.
 */
#include "jvm/natives/CryptoNatives.h"

#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"
#include "jvm/crypto/Base64.h"
#include "jvm/crypto/BlockStream.h"
#include "jvm/crypto/BlockStreamSteps.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/crypto/Inflate.h"
#include "jvm/crypto/Transcoders.h"
#include "jvm/natives/ArrayByteStreams.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace tarnel::jvm {

namespace {

using Byte = std::int8_t;

// The answer goes into the cells that hold the arguments, so storing it overwrites the first
// argument. The handlers take their arguments as parameters by value, which is why they can still
// use them after the store.
std::uint32_t* resultCell(VmThread* thread) { return natArgs(thread); }

// Whether [offset, offset + length) lies inside `size` elements.
bool inside(std::int64_t offset, std::int64_t length, std::uint32_t size) {
    // The 64-bit parameters keep the sum from wrapping: offset 2147483647 with length 1 gives
    // 2147483648 and is refused instead of turning negative. An empty range at the very end is
    // accepted, such as offset 10 and length 0 in 10 elements.
    return offset >= 0 && length >= 0 && offset + length <= size;
}

bool isArrayOf(VmThread* thread, ObjectRef object, std::uint32_t kind) {
    return vmIsArrayOfTypeNative(thread, object, kind, 1);
}
bool isByteOrCharArray(VmThread* thread, ObjectRef object) {
    return isArrayOf(thread, object, jtype::kByte) || isArrayOf(thread, object, jtype::kChar);
}
bool isString(VmThread* thread, ObjectRef object) {
    // The order matters: the header is looked up and asked about being a string only once the
    // object is known to be a string or an array.
    return vmIsStringOrArray(thread, object) && vmObjectIsString(vmRefToHeader(natServiceVm(thread), object));
}
// The bytes of the array's storage.
std::uint64_t byteLength(VmThread* thread, ObjectRef array) {
    // The length is widened before the shift so that a large array of two-byte elements cannot
    // overflow 32 bits. A char array of 10 elements gives 20, and the callers compare byte offsets
    // with that.
    return std::uint64_t{vmArrayLength(thread, array)} << vmArrayElementShift(thread, array);
}

// --- checksums ------------------------------------------------------------------------------

using CrcStep = std::uint32_t (*)(std::uint32_t, std::uint8_t);
// The three steps are constants with one signature so that they can be template arguments of
// crcByte and crcRange. The lambda adapts crc16UpdateByte to the 32-bit register type, since a
// function pointer does not convert arguments by itself.
constexpr CrcStep kCrc16 = [](std::uint32_t r, std::uint8_t b) -> std::uint32_t { return crc16UpdateByte(r, b); };
constexpr CrcStep kCrc24 = crc24UpdateByte;
constexpr CrcStep kCrc32 = crc32UpdateByte;

// Folds a single byte into the running register. The byte is cast to unsigned first, so that -1
// enters the step as 255 and not as a sign-extended value.
template <CrcStep Step, std::uint32_t Mask>
VmStatus crcByte(VmThread* thread, std::int32_t start, Byte b) {
    JavaSlot::setInt(resultCell(thread), Step(static_cast<std::uint32_t>(start), static_cast<std::uint8_t>(b)) & Mask);
    return status::kOk;
}

// Folds a range of an array into the running register, so a caller can feed a long message in
// pieces by passing each answer as the next start. The array is read through a window one element
// at a time.
template <CrcStep Step, std::uint32_t Mask>
VmStatus crcRange(VmThread* thread, std::int32_t start, ObjectRef data, std::int32_t offset, std::int32_t length) {
    NativeCallScope scope;
    if (!data) return status::kNullPointer;
    ArrayWindow window(thread, data, false);
    const std::uint32_t size = window.length();
    auto reg = static_cast<std::uint32_t>(start);
    // An empty request answers the start value before the offset is looked at, so length 0
    // succeeds even with an offset past the end. An empty array with offset 0 does the same for
    // any length. The mask still applies: with 0xFFFF, a start of 0x12345678 answers 0x5678.
    if (length == 0 || (size == 0 && offset == 0)) {
        JavaSlot::setInt(resultCell(thread), reg & Mask);
        return status::kOk;
    }
    // The exception names the value that is wrong. With 10 elements, offset 10 and length 1
    // reports 10 for the offset, while offset 4 and length 7 reports 7, because 4 + 7 is past the
    // end. A negative length is reported by the second check.
    if (offset < 0 || static_cast<std::uint32_t>(offset) >= size) return natThrowArrayIndex(thread, offset);
    if (!inside(offset, length, size)) return natThrowArrayIndex(thread, length);
    for (std::int32_t i = 0; i < length; ++i)
        reg = Step(reg, static_cast<std::uint8_t>(window.get(static_cast<std::uint32_t>(offset + i))));
    JavaSlot::setInt(resultCell(thread), reg & Mask);
    return status::kOk;
}

// --- inflate --------------------------------------------------------------------------------

struct InflateInputRange {
    ArrayWindow window;
    // position + left stays equal to the end of the requested range, because inflateInput moves
    // both by the same amount.
    std::uint32_t position;
    std::uint32_t left;
};

// Gives the inflater its next piece of compressed input. A count of 256 with 100 bytes left copies
// 100, and the call after that returns 0 for the end of the range. A negative count is treated as
// 0, and a failed copy returns -1, so failure and end stay distinct.
std::int32_t inflateInput(void* context, std::uint8_t* buffer, std::int32_t count) {
    auto& in = *static_cast<InflateInputRange*>(context);
    const std::uint32_t n = std::min(static_cast<std::uint32_t>(std::max(count, 0)), in.left);
    if (in.window.copyOut(in.position, buffer, n) != status::kOk) return -1;
    in.position += n;
    in.left -= n;
    return static_cast<std::int32_t>(n);
}
// The VM allocator takes a 32-bit size, so a larger request is answered with null here; casting it
// would allocate a block far smaller than asked for.
void* inflateAllocate(void* thread, std::size_t bytes) {
    return bytes > 0xFFFFFFFF ? nullptr : vmNativeMalloc(static_cast<VmThread*>(thread), static_cast<std::uint32_t>(bytes));
}
void inflateRelease(void* thread, void* block) { vmNativeFreeVoid(static_cast<VmThread*>(thread), block); }

constexpr const char* kInflateError = "ZLib: decoding error";

// Inflates a byte range into a new byte array that grows as output arrives, since the final size
// is not known beforehand. Both public forms end here and differ just in the mode. A refused
// argument is reported before the output array or the stream exists, so nothing has to be released
// on that path.
VmStatus inflateToArray(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t length, std::int32_t mode) {
    vmNativeYield(thread);
    if (!data || !isArrayOf(thread, data, jtype::kByte) || !inside(offset, length, vmArrayLength(thread, data)))
        return status::kIllegalArgument;
    // The stream is given the address of this object as its input context, so it must stay in
    // scope until inflateClose has been called.
    InflateInputRange input{ArrayWindow(thread, data, false), static_cast<std::uint32_t>(offset),
                            static_cast<std::uint32_t>(length)};
    const ObjectRef out = vmNewArray(thread, jtype::kByte, 0, false);
    if (!out) return status::kOutOfMemory;
    ArrayAppender appender(thread, out);
    InflateStream* stream =
        inflateOpen(inflateAllocate, thread, inflateRelease, thread, inflateInput, &input, mode);
    if (!stream) return natThrowIoFailure(thread, kInflateError);
    std::uint8_t buffer[256];
    for (;;) {
        vmNativeYield(thread);
        const std::int32_t n = inflateRead(stream, buffer, sizeof buffer);
        // From the opening of the stream on, each way out has to close it first, or the blocks it
        // took through inflateAllocate would not be handed back.
        if (n < 0) {
            // Data after a decoding error is not the stream's data: the
            // caller learns of the error instead of getting a short result.
            inflateClose(stream);
            return natThrowIoFailure(thread, kInflateError);
        }
        if (n > 0 && !appender.append(buffer, n)) {
            inflateClose(stream);
            return status::kOutOfMemory;
        }
        // A short read marks the end of the output. For 600 bytes the reads give 256, 256 and 88;
        // for exactly 512 they give 256, 256 and 0, and the empty last read skips the append and
        // ends the loop.
        if (n < static_cast<std::int32_t>(sizeof buffer)) break;
    }
    inflateClose(stream);
    // The appender is shrunk before the reference is stored, so the caller is handed the array in
    // its final length, and a failure here leaves no half-finished result in the cell.
    if (!appender.shrink()) return status::kOutOfMemory;
    JavaSlot::setReference(resultCell(thread), out);
    return vmYieldThread(thread);
}

VmStatus gzipInflate(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t length) {
    return inflateToArray(thread, data, offset, length, kInflateGzip);
}
VmStatus zlibInflate(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t length, bool raw) {
    // The raw flag picks the mode for data without the zlib framing; the argument checks and the
    // loop are the same as for gzip.
    return inflateToArray(thread, data, offset, length, raw ? kInflateRaw : kInflateZlib);
}

// --- the block compressor -------------------------------------------------------------------

std::int32_t readerReadMany(void* reader, std::uint8_t* buffer, std::int32_t count) {
    return static_cast<ArrayByteReader*>(reader)->readMany(buffer, count);
}
std::int32_t readerReadOne(void* reader) { return static_cast<ArrayByteReader*>(reader)->readOne(); }
bool writerPutOne(void* writer, std::uint8_t byte) { return static_cast<ArrayByteWriter*>(writer)->putOne(byte); }
bool writerPutMany(void* writer, const std::uint8_t* bytes, std::int32_t count) {
    return static_cast<ArrayByteWriter*>(writer)->putMany(bytes, count);
}

// A byte buffer of fixed room that refuses what does not fit.
struct AreaOutput {
    std::uint8_t* bytes;
    std::int32_t used;
    std::int32_t room;
};
// The room check comes before the store, so the area is never written past its end. The false
// return tells the coder to stop.
bool areaPutOne(void* context, std::uint8_t byte) {
    auto& a = *static_cast<AreaOutput*>(context);
    if (a.used >= a.room) return false;
    a.bytes[a.used++] = byte;
    return true;
}
// The end of the input is -1, outside the range of a byte, so that a real 0xFF comes back as 255
// and cannot be mistaken for the end.
std::int32_t boundedReadOne(void* context) {
    const auto b = static_cast<platform::ByteReader*>(context)->u8();
    return b ? *b : -1;
}
struct RangeOutput {
    ArrayRange* range;
    // Counts only pieces the range accepted, because rangePutMany adds to it after the status
    // check.
    std::uint32_t written;
    // Keeps the reason of the last write. The callback itself can answer just true or false, and
    // decompressBlock needs the exact status to decide what to return.
    VmStatus status;
};
bool rangePutMany(void* context, const std::uint8_t* bytes, std::int32_t count) {
    auto& r = *static_cast<RangeOutput*>(context);
    r.status = r.range->write(bytes, static_cast<std::uint32_t>(count));
    if (r.status != status::kOk) return false;
    r.written += static_cast<std::uint32_t>(count);
    return true;
}

// The checks of a CryptoBlock operation without a cipher and its empty
// result array: 0, 60 for a bad range, 52.
VmStatus blockOperation(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t length, ObjectRef* out) {
    // The range is checked before the result array is made, so a bad request allocates nothing.
    // The caller may use *out only when the answer is 0.
    if (!data || !isArrayOf(thread, data, jtype::kByte) || !inside(offset, length, vmArrayLength(thread, data)))
        return status::kIllegalArgument;
    *out = vmNewArray(thread, jtype::kByte, 0, false);
    return *out ? status::kOk : status::kOutOfMemory;
}

// Compresses a byte range into a new array. The coder pulls whole pieces from the reader and
// pushes single bytes into the writer, which grows the array.
VmStatus cryptoBlockCompress(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t length) {
    ObjectRef out = 0;
    if (const VmStatus s = blockOperation(thread, data, offset, length, &out)) return s;
    ArrayByteWriter writer(thread, out, 0, false);
    ArrayByteReader reader(thread, data, static_cast<std::uint32_t>(offset), length);
    {
        CompressorScope scope(thread);
        // The coder's result does not say why it stopped. The writer's own failure flag separates
        // an array that could not grow from a failure of the coder.
        if (cryCompress(&cryCompressorState(), readerReadMany, &reader, writerPutOne, &writer) != kCryOk)
            return writer.failed() ? status::kOutOfMemory : natThrowCryptoFailure(thread, "Ce_CryptoBlockCompress");
    }
    // Seven zero bytes follow the compressed data in this form, so its result is seven bytes
    // longer than what the coder wrote. compressToArray runs the same coder without adding them,
    // and code that compares the two lengths must allow for that.
    for (int i = 0; i < 7; ++i)
        if (!writer.putOne(0)) return status::kOutOfMemory;
    if (writer.finish() != status::kOk) return status::kOutOfMemory;
    JavaSlot::setReference(resultCell(thread), out);
    return status::kOk;
}

// The inverse direction pulls single bytes and pushes whole pieces. The result is kept until the
// scope has closed, so the shared state is released before an exception is raised or the array is
// finished.
VmStatus cryptoBlockDecompress(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t length) {
    ObjectRef out = 0;
    if (const VmStatus s = blockOperation(thread, data, offset, length, &out)) return s;
    ArrayByteWriter writer(thread, out, 0, false);
    ArrayByteReader reader(thread, data, static_cast<std::uint32_t>(offset), length);
    std::int32_t result;
    {
        CompressorScope scope(thread);
        result = cryDecompress(&cryCompressorState(), readerReadOne, &reader, writerPutMany, &writer, false);
    }
    // Damaged input gets its own exception, apart from a failure of the coder. Whatever remains
    // other than kCryOk is treated as a writer that could not grow; finish is reached only after a
    // good result.
    if (result == kCryBadData) return natThrowBadData(thread, "decompression error");
    if (result == kCryMissing) return natThrowCryptoFailure(thread, "Ce_CryptoBlock_decompress");
    if (result != kCryOk || writer.finish() != status::kOk) return status::kOutOfMemory;
    JavaSlot::setReference(resultCell(thread), out);
    return status::kOk;
}

// Compresses into an array the caller supplies, starting at dstOffset, and answers the number of
// bytes written. Strings are accepted as well as arrays by the check below.
VmStatus compressToArray(VmThread* thread, ObjectRef src, std::int32_t srcOffset, std::int32_t srcLength, ObjectRef dst,
                         std::int32_t dstOffset) {
    if (!src || !dst) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, src) || !vmIsStringOrArray(thread, dst)) return status::kIllegalArgument;
    const std::uint32_t size = vmArrayLength(thread, src);
    // A negative srcLength means the rest of the source: size 100 and offset 30 give 70. The
    // subtraction is done in 64 bits, so an offset of 120 gives -20, which the range check then
    // refuses instead of seeing a huge unsigned length.
    const std::int64_t length = srcLength < 0 ? std::int64_t{size} - srcOffset : srcLength;
    // dstOffset may equal the destination's length, in which case writing starts at its end. Only
    // the start is checked here; running out of room shows up later as a writer failure.
    if (!inside(srcOffset, length, size) || dstOffset < 0 || static_cast<std::uint32_t>(dstOffset) > vmArrayLength(thread, dst))
        return status::kIllegalArgument;
    ArrayByteReader reader(thread, src, static_cast<std::uint32_t>(srcOffset), static_cast<std::int32_t>(length));
    ArrayByteWriter writer(thread, dst, static_cast<std::uint32_t>(dstOffset), false);
    CompressorScope scope(thread);
    if (cryCompress(&cryCompressorState(), readerReadMany, &reader, writerPutOne, &writer) != kCryOk)
        return writer.failed() ? status::kOutOfMemory : natThrowCryptoFailure(thread, "Ce_CryptoBlockCompress");
    JavaSlot::setInt(resultCell(thread), writer.count());
    return status::kOk;
}

// Unlike compressToArray, this one has no shorthand for the rest of the source: a negative
// srcLength fails the range check and is refused. The wide flag goes to the writer and singleBlock
// to the decoder.
VmStatus decompressToArray(VmThread* thread, ObjectRef src, std::int32_t srcOffset, std::int32_t srcLength, ObjectRef dst,
                           std::int32_t dstOffset, bool singleBlock, bool wide) {
    if (!src || !dst) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, src) || !vmIsStringOrArray(thread, dst)) return status::kIllegalArgument;
    if (!inside(srcOffset, srcLength, vmArrayLength(thread, src)) || dstOffset < 0 ||
        static_cast<std::uint32_t>(dstOffset) > vmArrayLength(thread, dst))
        return status::kIllegalArgument;
    ArrayByteReader reader(thread, src, static_cast<std::uint32_t>(srcOffset), srcLength);
    ArrayByteWriter writer(thread, dst, static_cast<std::uint32_t>(dstOffset), wide);
    CompressorScope scope(thread);
    switch (cryDecompress(&cryCompressorState(), readerReadOne, &reader, writerPutMany, &writer, singleBlock)) {
    case kCryOk: break;
    // Bad data raises the general crypto failure here, while cryptoBlockDecompress raises the
    // bad-data exception for the same decoder result. Callers that catch one of them depend on
    // this difference.
    case kCryBadData: return natThrowCryptoFailure(thread, "decryption/decompression error");
    case kCryMissing: return natThrowCryptoFailure(thread, "Ce_CryptoBlock_decryptDecompress");
    default: return status::kOutOfMemory;  // the destination could not grow
    }
    JavaSlot::setInt(resultCell(thread), writer.count());
    return status::kOk;
}

// Codes at most one block and answers how many bytes went to the destination. Nothing is added to
// mark whether the bytes are coded or raw, so that has to be known from the answer and the
// original length.
VmStatus compressBlock(VmThread* thread, ObjectRef src, std::int32_t srcOffset, std::int32_t length, ObjectRef dst,
                       std::int32_t dstOffset, bool withEnd) {
    if (!src || !dst) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, src) || !vmIsStringOrArray(thread, dst)) return status::kIllegalArgument;
    // The cast also catches negative lengths, which become very large unsigned values and so
    // exceed the block size.
    if (static_cast<std::uint32_t>(length) > kCryBlockSize) return status::kIllegalArgument;
    ArrayRange in(thread, src, static_cast<std::uint32_t>(srcOffset), length, false);
    if (in.error()) return in.error();
    ArrayRange out(thread, dst, static_cast<std::uint32_t>(dstOffset), -1, false);
    if (out.error()) return out.error();
    CompressorScope scope(thread);
    CompressorState& s = cryCompressorState();
    // The block is copied into the shared work area before anything is written, so the coder never
    // reads from the Java array while the destination is changing. An empty block skips the coding
    // and the write and answers 0.
    s.length = static_cast<std::int32_t>(in.read(s.block(), static_cast<std::uint32_t>(length)));
    std::uint32_t written = 0;
    if (s.length > 0) {
        const std::uint8_t* bytes = s.block();
        written = static_cast<std::uint32_t>(s.length);
        // The coded form is used only if it is smaller. If a block of 100 bytes would need 100 or
        // more, the raw bytes are written and the answer is 100. Preparing must come first,
        // because it yields the size to compare and precedes the writing of the coded block.
        if (cryPrepareCodedBlock(&s, false, withEnd) < s.length) {
            // The coded bytes are gathered in the second area and written to the array in one
            // call, so a coder failure leaves the destination untouched.
            AreaOutput coded{s.second(), 0, kCryBlockSize};
            s.putByte = areaPutOne;
            s.outputContext = &coded;
            if (cryWriteCodedBlock(&s, false, withEnd) != kCryOk) return natThrowCryptoFailure(thread, "Ce_CryptoBlockCompress");
            bytes = coded.bytes;
            written = static_cast<std::uint32_t>(coded.used);
        }
        if (const VmStatus st = out.write(bytes, written)) return st;
    }
    JavaSlot::setInt(resultCell(thread), written);
    return status::kOk;
}

// Decodes one block. With length -1 the whole block is wanted and the answer is the number of
// bytes written; with a length given, that many are asked for and the answer is the number of
// source bytes consumed, which tells the caller where the following data starts.
VmStatus decompressBlock(VmThread* thread, ObjectRef src, std::int32_t srcOffset, ObjectRef dst, std::int32_t dstOffset,
                         std::int32_t length, bool wide) {
    if (!src || !dst) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, src) || !vmIsStringOrArray(thread, dst)) return status::kIllegalArgument;
    // -1 has to be let through before the cast, since as an unsigned value it would fail the size
    // check. Other negative lengths are refused by it.
    if (length != -1 && static_cast<std::uint32_t>(length) > kCryBlockSize) return status::kIllegalArgument;
    ArrayRange in(thread, src, static_cast<std::uint32_t>(srcOffset), -1, false);
    if (in.error()) return in.error();
    ArrayRange out(thread, dst, static_cast<std::uint32_t>(dstOffset), length, wide);
    if (out.error()) return out.error();
    CompressorScope scope(thread);
    CompressorState& s = cryCompressorState();
    // The source is given no length, so up to a full block's worth of bytes is copied and n is
    // what was really there. The bounded reader over those n bytes makes a truncated block end in
    // -1 instead of running into older contents of the work area.
    const std::uint32_t n = in.read(s.second(), kCryBlockSize);
    platform::ByteReader input(s.second(), n);
    RangeOutput output{&out, 0, status::kOk};
    // The callbacks point at locals of this call, so they must be set anew for each block and mean
    // nothing once the function has returned.
    s.readByte = boundedReadOne;
    s.inputContext = &input;
    s.putBytes = rangePutMany;
    s.outputContext = &output;
    const bool whole = length == -1;
    switch (cryReadCodedBlock(&s, whole ? kCryBlockSize : length, false, whole)) {
    case kCryOk: break;
    case kCryOutputRefused:
        // 55 leaves the range's array-index exception pending.
        return output.status == status::kArrayIndex ? status::kOk : output.status;
    default: return natThrowBadData(thread, "decompression error");
    }
    // Two meanings share the cell. If 40 source bytes decode to 100, a call with length -1 answers
    // 100, and a call with length 100 answers the input position, 40 if the decoder read them all.
    JavaSlot::setInt(resultCell(thread), whole ? output.written : static_cast<std::uint32_t>(input.position()));
    return status::kOk;
}

// --- CryptoBlock operations with a cipher ---------------------------------------------------

// A native copy of a key array's bytes, wiped and released at the end of the scope.
class KeyBytes {
public:
    // The copy call fills handle_ while bytes_ is being initialised, so handle_ must stay declared
    // before bytes_; members are set up in declaration order. A failed copy leaves get() null,
    // which the callers check before using the key.
    KeyBytes(VmThread* thread, ObjectRef key)
        : thread_(thread), key_(key), bytes_(vmArrayCopyOut(thread, key, &handle_)),
          length_(static_cast<int>(vmArrayLength(thread, key))) {}
    ~KeyBytes() {
        if (!bytes_) return;
        // explicit_bzero is used because an ordinary memset just before the release may be dropped
        // as a dead store. The wipe must come before the release, after which the memory is no
        // longer ours.
        explicit_bzero(bytes_, static_cast<std::size_t>(length_));
        vmArrayReleaseElements(thread_, key_, handle_);
    }
    // A copy of this object would wipe and release the same block twice.
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    const std::uint8_t* get() const { return bytes_; }
    int length() const { return length_; }

private:
    VmThread* thread_;
    ObjectRef key_;
    ArrayElementsHandle handle_;
    std::uint8_t* bytes_;
    int length_;
};

// Stream states hold key schedules: wiped when they go.
template <typename Stream>
struct WipedStream {
    // Starts from all zero bytes, so a reset that fails half way leaves no indeterminate fields
    // behind. The destructor then wipes the state on every return path of the natives, including
    // the early ones.
    WipedStream() { std::memset(&stream, 0, sizeof stream); }
    ~WipedStream() { explicit_bzero(&stream, sizeof stream); }
    WipedStream(const WipedStream&) = delete;
    WipedStream& operator=(const WipedStream&) = delete;
    Stream stream;
};

// The check shared by the four cipher operations. It covers types, the data range and the bounds
// of the padding number; the cipher number and the key length are not looked at here and go to the
// stream's reset, whose refusal becomes a crypto failure.
bool cipherArguments(VmThread* thread, ObjectRef key, ObjectRef data, std::int32_t offset, std::int32_t length,
                     std::int32_t padding) {
    return key && data && isArrayOf(thread, key, jtype::kByte) && isArrayOf(thread, data, jtype::kByte) &&
           inside(offset, length, vmArrayLength(thread, data)) && padding >= kBlockStreamPaddingNone &&
           padding <= kBlockStreamPaddingCount;
}

// The streams' callbacks over the Java arrays: each ciphertext block an
// append to the output array, each fetch a read of the data range, each
// yield the VM's yield service with the thread. The natives run the streams
// with these inline (a bounds check and a copy per block); the reset is
// given the same steps as function pointers, so the state is whole for the
// entry points too.
struct ArraySteps {
    VmThread* thread;
    // Set for encryption only, as reader is for decryption only. The encrypting natives leave
    // reader null and the decrypting ones leave appender null, so output and finish must not be
    // called on a decrypting object, nor input on an encrypting one.
    ArrayAppender* appender = nullptr;
    ArrayRangeReader* reader = nullptr;

    bool output(const std::uint8_t* bytes, int count) { return appender->append(bytes, count); }
    bool finish() { return appender->shrink(); }
    void yield() { vmNativeYield(thread); }
    bool input(std::uint8_t* buffer, int* count) { return reader->read(buffer, count); }

    // The static forms recover the object from the context pointer and call the member of the same
    // name, so the function-pointer route and the inline route cannot drift apart.
    static bool outputOf(void* steps, const std::uint8_t* bytes, int count) {
        return static_cast<ArraySteps*>(steps)->output(bytes, count);
    }
    static bool finishOf(void* steps) { return static_cast<ArraySteps*>(steps)->finish(); }
    static void yieldOf(void* steps) { static_cast<ArraySteps*>(steps)->yield(); }
    static bool inputOf(void* steps, std::uint8_t* buffer, int* count) {
        return static_cast<ArraySteps*>(steps)->input(buffer, count);
    }

    // Every callback gets this object as its context, so the object must stay at its address for
    // as long as the state may call back. The natives keep both as locals of the same function.
    bool resetEncryptor(std::int8_t cipher, const KeyBytes& key, std::int32_t padding, ZPEncryptor* state) {
        return Ce_Lib_ZPEncryptor_reset(cipher, key.get(), key.length(), padding, outputOf, this, finishOf, this, state,
                                        yieldOf, this);
    }
    bool resetDecryptor(std::int8_t cipher, const KeyBytes& key, std::int32_t padding, ZPDecryptor* state) {
        return Ce_Lib_ZPDecryptor_reset(cipher, key.get(), key.length(), padding, inputOf, this, state, yieldOf, this);
    }
};

// Turns the reader's in-and-out count into the single return value the compressor expects: the
// bytes read, or -1 for a failed read.
std::int32_t rangeReadBlock(void* reader, std::uint8_t* buffer, std::int32_t count) {
    std::int32_t n = count;
    return static_cast<ArrayRangeReader*>(reader)->read(buffer, &n) ? n : -1;
}

// The compressor's output: one byte at a time into the encryptor.
struct EncryptedBytes {
    ZPEncryptor* encryptor;
    ArraySteps* steps;
};
// Passes each compressed byte straight to the cipher, so the compressed plaintext is never stored
// as a whole. A false answer stops the compressor, and encryptorFailure then finds the reason.
bool encryptorPutByte(void* context, std::uint8_t byte) {
    auto& out = *static_cast<EncryptedBytes*>(context);
    return blockstream::encryptorWrite(*out.encryptor, &byte, 1, *out.steps);
}
bool sinkPutBytes(void* sink, const std::uint8_t* bytes, std::int32_t count) {
    return static_cast<CountingSink*>(sink)->append(bytes, count);
}

// A refusal of the encryptor: 52 when the output array could not grow.
VmStatus encryptorFailure(VmThread* thread, const ArrayAppender& appender, const char* routine) {
    // The stream reports no more than a refusal, so the appender is asked whether it was the
    // cause; anything else becomes an exception that names the routine.
    return appender.failed() ? status::kOutOfMemory : natThrowCryptoFailure(thread, routine);
}

// Encrypts a range into a new array in pieces of the buffer's size. The output reference is stored
// only after the flush has succeeded, so a caller never receives a partly written ciphertext.
VmStatus cryptoBlockEncrypt(VmThread* thread, ObjectRef key, std::int8_t cipher, ObjectRef data, std::int32_t offset,
                            std::int32_t length, std::int32_t padding) {
    if (!cipherArguments(thread, key, data, offset, length, padding)) return status::kIllegalArgument;
    const ObjectRef out = vmNewArray(thread, jtype::kByte, 0, false);
    if (!out) return status::kOutOfMemory;
    ArrayAppender appender(thread, out);
    const KeyBytes k(thread, key);
    if (!k.get()) return status::kOutOfMemory;
    WipedStream<ZPEncryptor> e;
    ArraySteps steps{thread, &appender};
    if (!steps.resetEncryptor(cipher, k, padding, &e.stream))
        return natThrowCryptoFailure(thread, "Ce_Lib_ZPEncryptor_reset");
    ArrayRangeReader in(thread, data, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
    std::uint8_t buffer[kCryptoBlockWriteBytes];
    while (in.left() > 0) {
        // n goes in as the room in the buffer and comes back as the bytes read, so the last piece
        // may be shorter and must not be written with the full size.
        std::int32_t n = sizeof buffer;
        if (!in.read(buffer, &n)) return status::kOutOfMemory;
        const bool ok = blockstream::encryptorWrite(e.stream, buffer, n, steps);
        // The plaintext piece is wiped before the result of the write is looked at, so the failure
        // path leaves no copy on the stack either.
        explicit_bzero(buffer, sizeof buffer);
        if (!ok) return encryptorFailure(thread, appender, "Ce_Lib_ZPEncryptor_write");
    }
    // The flush is needed even when the data is empty and the loop never ran: it ends the stream
    // and, through the appender's shrink, gives the array its final length.
    if (!blockstream::encryptorFlush(e.stream, steps))
        return encryptorFailure(thread, appender, "Ce_Lib_ZPEncryptor_flush");
    JavaSlot::setReference(resultCell(thread), out);
    return status::kOk;
}

// Decrypts a range into a new array. The decryptor pulls ciphertext through steps while the loop
// appends the plaintext itself, which is why steps gets a reader and no appender.
VmStatus cryptoBlockDecrypt(VmThread* thread, ObjectRef key, std::int8_t cipher, ObjectRef data, std::int32_t offset,
                            std::int32_t length, std::int32_t padding) {
    if (!cipherArguments(thread, key, data, offset, length, padding)) return status::kIllegalArgument;
    ArrayRangeReader in(thread, data, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
    const KeyBytes k(thread, key);
    if (!k.get()) return status::kOutOfMemory;
    WipedStream<ZPDecryptor> d;
    ArraySteps steps{thread, nullptr, &in};
    if (!steps.resetDecryptor(cipher, k, padding, &d.stream))
        return natThrowCryptoFailure(thread, "Ce_Lib_ZPDecryptor_reset");
    const ObjectRef out = vmNewArray(thread, jtype::kByte, 0, false);
    if (!out) return status::kOutOfMemory;
    ArrayAppender appender(thread, out);
    std::uint8_t buffer[kCryptoBlockReadBytes];
    for (;;) {
        int n = sizeof buffer;
        if (!blockstream::decryptorRead(d.stream, buffer, &n, steps))
            return natThrowCryptoFailure(thread, "Ce_Lib_ZPDecryptor_read");
        // Bad ciphertext is signalled by a negative count with a true return, so it needs its own
        // check. Without it the value would pass the short-read test below and look like a normal
        // end.
        if (n < 0) return natThrowBadData(thread, "Ce_Lib_ZPDecryptor_read: bad data");
        // An empty read is not an append. It occurs when the plaintext fills the buffer exactly a
        // whole number of times and the last read finds nothing more.
        const bool ok = n == 0 || appender.append(buffer, n);
        explicit_bzero(buffer, sizeof buffer);
        if (!ok) return status::kOutOfMemory;
        if (n < static_cast<int>(sizeof buffer)) break;  // fewer only at the end of the plaintext
    }
    if (!appender.shrink()) return status::kOutOfMemory;
    JavaSlot::setReference(resultCell(thread), out);
    return status::kOk;
}

// Chains the two stages without an array in between: the compressor reads the data range and each
// byte it emits goes through encryptorPutByte into the cipher, whose blocks are appended to the
// output.
VmStatus cryptoBlockCompressEncrypt(VmThread* thread, ObjectRef key, std::int8_t cipher, ObjectRef data,
                                    std::int32_t offset, std::int32_t length, std::int32_t padding) {
    if (!cipherArguments(thread, key, data, offset, length, padding)) return status::kIllegalArgument;
    ArrayRangeReader in(thread, data, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
    const ObjectRef out = vmNewArray(thread, jtype::kByte, 0, false);
    if (!out) return status::kOutOfMemory;
    ArrayAppender appender(thread, out);
    const KeyBytes k(thread, key);
    if (!k.get()) return status::kOutOfMemory;
    CompressorScope scope(thread);
    WipedStream<ZPEncryptor> e;
    ArraySteps steps{thread, &appender};
    if (!steps.resetEncryptor(cipher, k, padding, &e.stream))
        return natThrowCryptoFailure(thread, "Ce_Lib_ZPEncryptor_reset");
    EncryptedBytes output{&e.stream, &steps};
    if (cryCompress(&cryCompressorState(), rangeReadBlock, &in, encryptorPutByte, &output) != kCryOk)
        return encryptorFailure(thread, appender, "Ce_CryptoBlock_compressEncrypt");
    // The compressor knows nothing of the cipher's end, so the flush is a separate step after it.
    // Leaving it out would lose the last bytes still held in the encryptor.
    if (!blockstream::encryptorFlush(e.stream, steps))
        return encryptorFailure(thread, appender, "Ce_Lib_ZPEncryptor_flush");
    JavaSlot::setReference(resultCell(thread), out);
    return status::kOk;
}

// The decompressor's input: one plaintext byte per call. A refused read or
// bad ciphertext ends the input and is remembered, so that the native
// reports it rather than what the decoder makes of a short stream.
struct DecryptedBytes {
    ZPDecryptor* decryptor;
    ArraySteps* steps;
    bool refused = false;
    bool badData = false;
};
std::int32_t decryptedByte(void* context) {
    auto& in = *static_cast<DecryptedBytes*>(context);
    std::uint8_t byte = 0;
    int n = 1;
    if (!blockstream::decryptorRead(*in.decryptor, &byte, &n, *in.steps)) {
        in.refused = true;
        return -1;
    }
    // Three counts are possible: 1 is a byte, 0 the end of the plaintext, and a negative one bad
    // ciphertext. The last two both return -1 to the decoder, so the flag is the only thing that
    // tells them apart.
    if (n < 0) in.badData = true;
    return n == 1 ? byte : -1;
}

// The reverse chain: the decompressor asks decryptedByte for input, which has the cipher stream
// fetch ciphertext as needed, and its output goes through the sink to the appender.
VmStatus cryptoBlockDecryptDecompress(VmThread* thread, ObjectRef key, std::int8_t cipher, ObjectRef data,
                                      std::int32_t offset, std::int32_t length, std::int32_t padding) {
    if (!cipherArguments(thread, key, data, offset, length, padding)) return status::kIllegalArgument;
    const KeyBytes k(thread, key);
    if (!k.get()) return status::kOutOfMemory;
    ArrayRangeReader in(thread, data, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
    CompressorScope scope(thread);
    WipedStream<ZPDecryptor> d;
    ArraySteps steps{thread, nullptr, &in};
    if (!steps.resetDecryptor(cipher, k, padding, &d.stream))
        return natThrowCryptoFailure(thread, "DD: Ce_Lib_ZPDecryptor_reset");
    const ObjectRef out = vmNewArray(thread, jtype::kByte, 0, false);
    if (!out) return status::kOutOfMemory;
    ArrayAppender appender(thread, out);
    CountingSink sink(appender);
    DecryptedBytes input{&d.stream, &steps};
    const std::int32_t result = cryDecompress(&cryCompressorState(), decryptedByte, &input, sinkPutBytes, &sink, false);
    // The remembered input errors are judged before the decoder's own result. Bad ciphertext, for
    // example, may end the input early and make the decoder answer kCryMissing, yet the caller
    // should see it as bad data. The shrink runs only when everything before it went well.
    if (input.refused) return natThrowCryptoFailure(thread, "Ce_Lib_ZPDecryptor_read");
    if (input.badData || result == kCryBadData) return natThrowBadData(thread, "decryption/decompression error");
    if (result == kCryMissing) return natThrowCryptoFailure(thread, "Ce_CryptoBlock_decryptDecompress");
    if (result != kCryOk || !appender.shrink()) return status::kOutOfMemory;
    JavaSlot::setReference(resultCell(thread), out);
    return status::kOk;
}

// --- transcoders ----------------------------------------------------------------------------

// The writable elements of a destination array, committed at the end of the scope.
class WritableElements {
public:
    // A null array gives a null get(), just as a failed access does. Callers for which the
    // destination is optional must therefore test the array reference together with get().
    WritableElements(VmThread* thread, ObjectRef array)
        : thread_(thread), array_(array), elements_(array ? vmArrayElements(thread, array, &handle_) : nullptr) {}
    // The commit runs on every way out of the scope, including early returns, so results become
    // final when the enclosing block ends and not before.
    ~WritableElements() {
        if (elements_) vmArrayCommitElements(thread_, array_, elements_, handle_);
    }
    WritableElements(const WritableElements&) = delete;
    WritableElements& operator=(const WritableElements&) = delete;
    std::uint8_t* get() const { return elements_; }

private:
    VmThread* thread_;
    ObjectRef array_;
    ArrayElementsHandle handle_;
    std::uint8_t* elements_;
};

// Readable source bytes from an element on: the region in place when it
// holds them all, else a copy of the whole array.
class ReadableElements {
public:
    ReadableElements(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t bytes)
        : thread_(thread), array_(array) {
        std::uint32_t run = 0;
        data_ = vmArrayRegionPointer(thread, array, index, &run);
        // A region can end before the array does, so its run of bytes is compared with what the
        // caller needs. If 300 bytes are wanted and the region offers 256, the whole array is
        // copied instead.
        if (!data_ || run < bytes) {
            std::uint8_t* copy = vmArrayCopyOut(thread, array, &handle_);
            copied_ = copy != nullptr;
            // The copy starts at element 0, whereas a region pointer already starts at the index,
            // so the offset is added just here. Index 10 in a char array moves the pointer by 20
            // bytes.
            data_ = copy ? copy + (std::size_t{index} << vmArrayElementShift(thread, array)) : nullptr;
        }
    }
    ~ReadableElements() {
        // A pointer into the array itself was not allocated and has nothing to release; copied_
        // also tells whether handle_ was ever filled.
        if (copied_) vmArrayReleaseElements(thread_, array_, handle_);
    }
    ReadableElements(const ReadableElements&) = delete;
    ReadableElements& operator=(const ReadableElements&) = delete;
    const std::uint8_t* get() const { return data_; }

private:
    VmThread* thread_;
    ObjectRef array_;
    ArrayElementsHandle handle_;
    const std::uint8_t* data_ = nullptr;
    bool copied_ = false;
};

// Checks the source and destination ranges and the state array of a transcoder call.
VmStatus transcoderRanges(VmThread* thread, ObjectRef src, std::int32_t srcOffset, std::int32_t srcLength, ObjectRef dst,
                          std::int32_t dstOffset, std::int32_t dstMax) {
    if (!src) return status::kNullPointer;
    if (!inside(srcOffset, srcLength, vmArrayLength(thread, src))) return status::kArrayIndex;
    // The destination may be null, and then its offset is not checked. dstMax must still not be
    // negative, as the transcoder receives it either way; that is why it has a test of its own
    // below.
    if (dst && !inside(dstOffset, dstMax, vmArrayLength(thread, dst))) return status::kArrayIndex;
    if (dstMax < 0) return status::kArrayIndex;
    return status::kOk;
}

// Reports progress back through the optional state array: element 0 takes the count of source
// elements consumed, so the caller can resume after them.
void writeTranscoderState(VmThread* thread, ObjectRef state, std::int32_t consumed, bool decoding, bool fits) {
    if (!state) return;
    ArrayWindow window(thread, state, false);
    window.set(0, consumed);
    // When decoding ran out of room, the lowest bit of element 1 is set and its other bits are
    // kept. The bit is never cleared here, so the caller has to reset it before the next call. A
    // one-element state array simply goes without the flag.
    if (decoding && !fits && window.length() > 1) window.set(1, window.get(1) | 1);
}

// Decodes bytes into a byte or char array and answers the number of elements produced. With a null
// destination neither pointer of the target is set.
VmStatus decodeChars(VmThread* thread, std::int32_t encoding, ObjectRef src, std::int32_t srcOffset,
                          std::int32_t srcLength, ObjectRef dst, std::int32_t dstOffset, std::int32_t dstMax,
                          ObjectRef state) {
    if (const VmStatus s = transcoderRanges(thread, src, srcOffset, srcLength, dst, dstOffset, dstMax)) return s;
    if (!isArrayOf(thread, src, jtype::kByte) || (dst && !isByteOrCharArray(thread, dst))) return status::kIllegalArgument;
    TranscodeResult r;
    {
        // The block ends before the state and the result are written, so the destination is
        // committed and the source released by then.
        WritableElements out(thread, dst);
        if (dst && !out.get()) return natThrowIoFailure(thread, "Transcoder: awbf");
        ReadableElements in(thread, src, static_cast<std::uint32_t>(srcOffset), static_cast<std::uint32_t>(srcLength));
        if (!in.get()) return natThrowIoFailure(thread, "Transcoder: arbf");
        CharTarget target;
        // The element size chooses one of the two target pointers. Offsets are in elements, so
        // dstOffset 3 is byte 3 of a byte array but byte 6 of a char array.
        if (dst && vmArrayElementShift(thread, dst) == 0) target.bytes = out.get() + dstOffset;
        if (dst && vmArrayElementShift(thread, dst) != 0)
            target.units = reinterpret_cast<std::uint16_t*>(out.get() + 2 * std::size_t(dstOffset));
        r = tarnel::jvm::transcoderDecode(encoding, in.get(), srcLength, target, dstMax);
    }
    // The state is updated before the check for an unknown encoding, so element 0 is overwritten
    // even in a call that ends in the exception.
    writeTranscoderState(thread, state, r.consumed, true, r.fits);
    if (!r.supported) return natThrowIoFailure(thread, "Transcoder: ens");
    JavaSlot::setInt(resultCell(thread), static_cast<std::uint32_t>(r.produced));
    return status::kOk;
}

// The mirror of decodeChars with the array types swapped: chars in, bytes out. It never sets the
// no-room flag in the state; a caller sees a partial result from the consumed count alone.
VmStatus encodeChars(VmThread* thread, std::int32_t encoding, ObjectRef src, std::int32_t srcOffset,
                          std::int32_t srcLength, ObjectRef dst, std::int32_t dstOffset, std::int32_t dstMax,
                          ObjectRef state) {
    if (const VmStatus s = transcoderRanges(thread, src, srcOffset, srcLength, dst, dstOffset, dstMax)) return s;
    if (!isArrayOf(thread, src, jtype::kChar) || (dst && !isArrayOf(thread, dst, jtype::kByte))) return status::kIllegalArgument;
    TranscodeResult r;
    {
        WritableElements out(thread, dst);
        if (dst && !out.get()) return natThrowIoFailure(thread, "Transcoder: awbf");
        // The index is in chars but the needed run is in bytes, hence the factor of two: 5 chars
        // need 10 readable bytes.
        ReadableElements in(thread, src, static_cast<std::uint32_t>(srcOffset), 2 * static_cast<std::uint32_t>(srcLength));
        if (!in.get()) return natThrowIoFailure(thread, "Transcoder: arbf");
        r = tarnel::jvm::transcoderEncode(encoding, reinterpret_cast<const std::uint16_t*>(in.get()), srcLength,
                                          dst ? out.get() + dstOffset : nullptr, dstMax);
    }
    writeTranscoderState(thread, state, r.consumed, false, true);
    if (!r.supported) return natThrowIoFailure(thread, "Transcoder: ens");
    JavaSlot::setInt(resultCell(thread), static_cast<std::uint32_t>(r.produced));
    return status::kOk;
}

// --- byte arrays ----------------------------------------------------------------------------

VmStatus arrayToString(VmThread* thread, ObjectRef array) {
    if (!array) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, array) || !isByteOrCharArray(thread, array)) return status::kIllegalArgument;
    // The answer is the same reference that came in, not a new object. The conversion acts on the
    // caller's array, so an array in a read-only group has to be refused first.
    if (vmIsInReadOnlyGroup(thread, array)) return status::kGroupReadOnly;
    if (!vmByteArrayToString(thread, natServiceVm(thread), array, false)) return status::kOutOfMemory;
    JavaSlot::setReference(resultCell(thread), array);
    return status::kOk;
}

// Copies bytes between the storages of two arrays. Offsets and count are in bytes even for char
// arrays and strings. With wide set, each source byte goes to every second destination byte, so
// count 3 at offset 0 writes bytes 0, 2 and 4 and leaves 1, 3 and 5 as they were.
VmStatus copyArrayBytes(VmThread* thread, ObjectRef src, std::int32_t srcOffset, ObjectRef dst, std::int32_t dstOffset,
                        std::int32_t count, bool wide) {
    if (!src || !dst) return status::kNullPointer;
    if (count < 0 || !vmIsStringOrArray(thread, src) || !vmIsStringOrArray(thread, dst)) return status::kIllegalArgument;
    if (!isByteOrCharArray(thread, src) && !isString(thread, src)) return status::kIllegalArgument;
    if (!isByteOrCharArray(thread, dst)) return status::kIllegalArgument;
    const std::uint32_t stride = wide ? 2 : 1;
    // The sums are made in 64 bits so that large offsets cannot wrap. The wide form needs twice
    // the count of free bytes in the destination, although it skips half of them.
    if (srcOffset < 0 || std::uint64_t(srcOffset) + std::uint64_t(count) > byteLength(thread, src)) return status::kArrayIndex;
    if (dstOffset < 0 || std::uint64_t(dstOffset) + std::uint64_t(count) * stride > byteLength(thread, dst))
        return status::kArrayIndex;
    const std::uint32_t srcShift = vmArrayElementShift(thread, src), dstShift = vmArrayElementShift(thread, dst);
    auto from = static_cast<std::uint32_t>(srcOffset), to = static_cast<std::uint32_t>(dstOffset);
    auto left = static_cast<std::uint32_t>(count);
    while (left > 0) {
        // The storage may come in several regions, so the copy goes piece by piece and takes the
        // destination's lock anew for each. If a later piece fails, those already copied stay in
        // place.
        std::uint32_t dstBytes = 0, srcBytes = 0;
        ObjectRef lock = 0;
        std::uint8_t* d = vmArrayLockRegion(thread, dst, to >> dstShift, &dstBytes, &lock);
        if (!d) return status::kOutOfMemory;
        // A byte offset can fall inside an element. For byte 5 of a char array the region is taken
        // at element 2 and this remainder is 1.
        const std::uint32_t dstWithin = to & ((1u << dstShift) - 1);
        const std::uint8_t* s = vmArrayRegionPointer(thread, src, from >> srcShift, &srcBytes);
        const std::uint32_t srcWithin = from & ((1u << srcShift) - 1);
        // One piece is limited by the bytes left, the source region and the destination region
        // counted in strides. With 100 left, 60 readable and 80 writable bytes, a plain copy moves
        // 60 and a wide one 40.
        const std::uint32_t n = s && srcBytes > srcWithin && dstBytes > dstWithin
                                    ? std::min({left, srcBytes - srcWithin, (dstBytes - dstWithin) / stride})
                                    : 0;
        // A piece of zero bytes would make no progress and the loop would never end. The lock is
        // already held at this point and has to be given back before returning.
        if (n == 0) {
            vmArrayUnlockRegion(thread, dst, lock);
            return status::kOutOfMemory;
        }
        if (stride == 1) {
            std::memmove(d + dstWithin, s + srcWithin, n);
        } else {
            for (std::uint32_t i = 0; i < n; ++i) d[dstWithin + 2 * i] = s[srcWithin + i];
        }
        vmArrayUnlockRegion(thread, dst, lock);
        from += n;
        to += n * stride;
        left -= n;
    }
    return status::kOk;
}

// Writes the low count bytes of value, highest first. The offset counts bytes of storage, for char
// arrays too. Everything is checked before the first store, so a range that does not fit changes
// nothing.
VmStatus putBigEndian(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t value, std::int32_t count) {
    if (count < 0 || count > 4) return status::kIllegalArgument;
    if (!array) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, array) || !isByteOrCharArray(thread, array)) return status::kIllegalArgument;
    if (offset < 0 || std::uint64_t(offset) + std::uint64_t(count) > byteLength(thread, array)) return status::kArrayIndex;
    const std::uint32_t shift = vmArrayElementShift(thread, array);
    for (std::int32_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::uint32_t>(offset + i);
        std::uint32_t bytes = 0;
        ObjectRef lock = 0;
        std::uint8_t* p = vmArrayLockRegion(thread, array, at >> shift, &bytes, &lock);
        if (!p) return status::kOutOfMemory;
        // The shift falls by 8 with each byte. For value 0x1234 and count 2, the first byte is
        // value >> 8, 0x12, and the second value >> 0, 0x34.
        p[at & ((1u << shift) - 1)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * (count - 1 - i)));
        vmArrayUnlockRegion(thread, array, lock);
    }
    return status::kOk;
}

// Reads up to four bytes, highest first, and also accepts strings, which putBigEndian refuses.
// Count 0 answers 0.
VmStatus getBigEndian(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t count) {
    if (count < 0 || count > 4) return status::kIllegalArgument;
    if (!array) return status::kNullPointer;
    if (!vmIsStringOrArray(thread, array)) return status::kIllegalArgument;
    if (!isByteOrCharArray(thread, array) && !isString(thread, array)) return status::kIllegalArgument;
    if (offset < 0 || std::uint64_t(offset) + std::uint64_t(count) > byteLength(thread, array)) return status::kArrayIndex;
    const std::uint32_t shift = vmArrayElementShift(thread, array);
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::uint32_t>(offset + i);
        std::uint32_t bytes = 0;
        const std::uint8_t* p = vmArrayRegionPointer(thread, array, at >> shift, &bytes);
        if (!p) return status::kOutOfMemory;
        // Each byte pushes the earlier ones up by eight bits: 0x12 then 0x34 gives 0x1234. Short
        // counts are not sign-extended, so the two bytes FF FE answer 65534; only four bytes can
        // give a negative int.
        value = value << 8 | p[at & ((1u << shift) - 1)];
    }
    JavaSlot::setInt(resultCell(thread), value);
    return status::kOk;
}

// --- Base64 ---------------------------------------------------------------------------------

VmStatus decodeBase64(VmThread* thread, ObjectRef text, std::int32_t count, ObjectRef out, std::int32_t outOffset) {
    vmNativeYield(thread);
    if (!text || !out) return status::kNullPointer;
    if (!isArrayOf(thread, text, jtype::kByte) || !isArrayOf(thread, out, jtype::kByte)) return status::kIllegalArgument;
    const std::uint32_t outLength = vmArrayLength(thread, out);
    // count is measured from the start of the text, while the output may start anywhere up to its
    // end. What lies behind outOffset is all the room the decoder gets.
    if (!inside(0, count, vmArrayLength(thread, text)) || outOffset < 0 || std::uint32_t(outOffset) > outLength)
        return status::kIllegalArgument;
    Base64Decoded r;
    {
        // Both element views close with this block, before the status is examined, so the arrays
        // are committed even when decoding fails and an exception follows.
        WritableElements textBytes(thread, text);
        if (!textBytes.get()) return status::kOutOfMemory;
        WritableElements outBytes(thread, out);
        if (!outBytes.get()) return status::kOutOfMemory;
        r = tarnel::jvm::base64Decode(std::span(textBytes.get(), static_cast<std::size_t>(count)),
                                      std::span(outBytes.get() + outOffset, outLength - std::uint32_t(outOffset)));
    }
    switch (r.status) {
    case Base64Status::Ok: break;
    case Base64Status::BadText: return natThrowIoFailure(thread, "decoding error");
    case Base64Status::OutputTooSmall: return status::kOutOfMemory;
    case Base64Status::CountTooLarge: return status::kIllegalArgument;
    }
    vmNativeYield(thread);
    JavaSlot::setInt(resultCell(thread), static_cast<std::uint32_t>(r.packed()));
    return status::kOk;
}

VmStatus encodeBase64(VmThread* thread, ObjectRef data, std::int32_t offset, std::int32_t count, ObjectRef out, bool cr,
                      bool lf) {
    vmNativeYield(thread);
    if (!data || !out) return status::kNullPointer;
    if (!isArrayOf(thread, data, jtype::kByte) || !isArrayOf(thread, out, jtype::kByte)) return status::kIllegalArgument;
    const std::uint32_t outLength = vmArrayLength(thread, out);
    // The needed size, including the line-end characters asked for, is compared with the output
    // before any work. The range check stands first so that a negative count never reaches the
    // size computation.
    if (!inside(offset, count, vmArrayLength(thread, data)) || base64EncodedSize(count, cr, lf) > outLength)
        return status::kIllegalArgument;
    std::int32_t written;
    {
        ReadableElements in(thread, data, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count));
        if (!in.get()) return status::kOutOfMemory;
        WritableElements outBytes(thread, out);
        if (!outBytes.get()) return status::kOutOfMemory;
        written = tarnel::jvm::base64Encode(std::span(in.get(), static_cast<std::size_t>(count)),
                                            std::span(outBytes.get(), outLength), cr, lf);
    }
    // A negative count from the encoder is its refusal. It must be caught before the cast below,
    // which would store it as if it were a length.
    if (written < 0) return status::kIllegalArgument;
    vmNativeYield(thread);
    JavaSlot::setInt(resultCell(thread), static_cast<std::uint32_t>(written));
    return status::kOk;
}

} // namespace

// --- the shared compressor state ------------------------------------------------------------

CompressorState& cryCompressorState() {
    // One instance serves all callers and lives until the program ends. Its buffers and callbacks
    // therefore carry over from one operation to the next, and an operation has to set each field
    // it relies on.
    static CompressorState state;
    return state;
}

CompressorScope::CompressorScope(VmThread* thread) : thread_(thread) {
    CompressorState& s = cryCompressorState();
    // The lambda captures nothing, so it converts to a plain function pointer; the thread travels
    // separately as yieldContext.
    s.yield = [](void* t) { vmNativeYield(static_cast<VmThread*>(t)); };
    s.yieldContext = thread;
}

CompressorScope::~CompressorScope() {
    CompressorState& s = cryCompressorState();
    if (vmIsSecureOldObjects(natServiceVm(thread_))) {
        // The work area held the caller's data; nothing of it may stay behind.
        explicit_bzero(&s, sizeof s);
        // Zero bytes need not be the state's starting values, so it is assigned afresh after the
        // wipe and the next operation finds the defaults.
        s = CompressorState{};
    }
    // Cleared whether or not the state was wiped, so that the static object does not keep a
    // pointer to a thread that may be gone by the next operation.
    s.yieldContext = nullptr;
}

// --- the rows -------------------------------------------------------------------------------

VmStatus natCrc16Byte(VmThread* thread) { return cryEntry<crcByte<kCrc16, 0xFFFF>>(thread); }
VmStatus natCrc16(VmThread* thread) { return cryEntry<crcRange<kCrc16, 0xFFFF>>(thread); }
// The 24-bit rows use the full mask, unlike the 16-bit ones, so upper bits in the start value are
// not stripped here: natCrc24 with length 0 answers the start value unchanged.
VmStatus natCrc24Byte(VmThread* thread) { return cryEntry<crcByte<kCrc24, 0xFFFFFFFF>>(thread); }
VmStatus natCrc24(VmThread* thread) { return cryEntry<crcRange<kCrc24, 0xFFFFFFFF>>(thread); }
VmStatus natCrc32Byte(VmThread* thread) { return cryEntry<crcByte<kCrc32, 0xFFFFFFFF>>(thread); }
VmStatus natCrc32(VmThread* thread) { return cryEntry<crcRange<kCrc32, 0xFFFFFFFF>>(thread); }
VmStatus natGZipInflate(VmThread* thread) { return cryEntry<gzipInflate>(thread); }
VmStatus natZLibInflate(VmThread* thread) { return cryEntry<zlibInflate>(thread); }
// The rows from here to natCryptoBlockDecompress share one coder. The array and block forms fill a
// destination from the caller and answer a count, whereas the CryptoBlock forms make a new array
// and answer its reference.
VmStatus natCompressToArray(VmThread* thread) { return cryEntry<compressToArray>(thread); }
VmStatus natDecompressToArray(VmThread* thread) { return cryEntry<decompressToArray>(thread); }
VmStatus natCompressBlock(VmThread* thread) { return cryEntry<compressBlock>(thread); }
VmStatus natDecompressBlock(VmThread* thread) { return cryEntry<decompressBlock>(thread); }
VmStatus natCryptoBlockCompress(VmThread* thread) { return cryEntry<cryptoBlockCompress>(thread); }
VmStatus natCryptoBlockDecompress(VmThread* thread) { return cryEntry<cryptoBlockDecompress>(thread); }
VmStatus natCryptoBlockEncrypt(VmThread* thread) { return cryEntry<cryptoBlockEncrypt>(thread); }
VmStatus natCryptoBlockDecrypt(VmThread* thread) { return cryEntry<cryptoBlockDecrypt>(thread); }
VmStatus natCryptoBlockCompressEncrypt(VmThread* thread) { return cryEntry<cryptoBlockCompressEncrypt>(thread); }
VmStatus natCryptoBlockDecryptDecompress(VmThread* thread) { return cryEntry<cryptoBlockDecryptDecompress>(thread); }
VmStatus natTranscoderDecode(VmThread* thread) { return cryEntry<decodeChars>(thread); }
VmStatus natTranscoderEncode(VmThread* thread) { return cryEntry<encodeChars>(thread); }
VmStatus natArrayToString(VmThread* thread) { return cryEntry<arrayToString>(thread); }
VmStatus natCopyArrayBytes(VmThread* thread) { return cryEntry<copyArrayBytes>(thread); }
VmStatus natPutBigEndian(VmThread* thread) { return cryEntry<putBigEndian>(thread); }
VmStatus natGetBigEndian(VmThread* thread) { return cryEntry<getBigEndian>(thread); }
VmStatus natBase64Decode(VmThread* thread) { return cryEntryScoped<decodeBase64>(thread); }
VmStatus natBase64Encode(VmThread* thread) { return cryEntryScoped<encodeBase64>(thread); }

} // namespace tarnel::jvm
