// ArrayByteStreams: byte streams over Java arrays for the compression and
// cipher natives.
//
// A Java array may be held in pieces, and a flash-resident array moves when
// the flash file system moves records, so nothing here copies a whole array
// or keeps a raw address across a change of the pointer edition: readers
// fetch one region at a time and fetch it again when the edition changed;
// writers pin one region at a time and release it before they return (or in
// their destructor). Each instance lives on a native's stack for one call.
//
// Positions and counts are element indexes for arrays of any element size,
// except `ArrayRange`, whose position counts bytes of the array's storage.
// Out of memory shows as a failed flag (the caller answers 52); range errors
// of `ArrayRange` raise the array-index exception and give 55. Sums of
// offsets and counts are computed in 64 bits.
#pragma once

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"

#include <cstdint>
#include <cstring>

namespace tarnel::jvm {

// A sequential reader of the bytes of an element range.
class ArrayByteReader {
public:
    // A negative length reads to the array's end.
    ArrayByteReader(VmThread* thread, ObjectRef array, std::uint32_t offset, std::int32_t length);

    // The next byte 0..255; -1 at the end or when no region can be had.
    std::int32_t readOne();
    // Up to n bytes; the count (fewer only at the end), -1 on failure and
    // for a first request of an empty range.
    std::int32_t readMany(std::uint8_t* buffer, std::int32_t n);

private:
    std::int32_t refill();

    VmThread* thread_;
    ObjectRef array_;
    std::uint32_t end_;
    std::uint32_t shift_;
    std::uint32_t current_;
    std::uint32_t next_;
    std::uint32_t position_ = 0;
    std::uint32_t regionBytes_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::uint32_t edition_;
};

// A writer from an element index on that grows the array by whole pieces;
// in wide mode each byte goes into the low byte of a 2-byte element, the
// other byte left as it was.
class ArrayByteWriter {
public:
    ArrayByteWriter(VmThread* thread, ObjectRef array, std::uint32_t start, bool wide);
    ~ArrayByteWriter();
    ArrayByteWriter(const ArrayByteWriter&) = delete;
    ArrayByteWriter& operator=(const ArrayByteWriter&) = delete;

    bool putOne(std::uint8_t byte);
    bool putMany(const std::uint8_t* bytes, std::int32_t n);
    // Releases the region and cuts the array to the elements written: 0 or 52.
    VmStatus finish();
    // Elements written since the start index.
    std::uint32_t count() const { return written_; }
    bool failed() const { return failed_; }

private:
    bool nextRegion();
    void release();

    VmThread* thread_;
    ObjectRef array_;
    std::uint32_t capacity_;
    std::uint32_t shift_;
    std::uint32_t pieceLength_;
    std::uint32_t start_;
    std::uint32_t next_;
    std::uint8_t* region_ = nullptr;
    std::uint32_t used_ = 0;
    std::uint32_t regionBytes_ = 0;
    std::uint32_t strideShift_;
    ObjectRef lock_ = 0;
    std::uint32_t written_ = 0;
    bool failed_ = false;
};

// Appends to a byte array, growing it ahead of the bytes. The region it
// last wrote stays pinned between appends (released before the array grows,
// by shrink and at the appender's end), so that an append that fits the
// rest of that region is one copy: the cipher streams append a block at a
// time.
class ArrayAppender {
public:
    ArrayAppender(VmThread* thread, ObjectRef array);
    ~ArrayAppender();
    ArrayAppender(const ArrayAppender&) = delete;
    ArrayAppender& operator=(const ArrayAppender&) = delete;

    // False (and failed) for null bytes, n < 0 or an array that cannot grow or be written.
    bool append(const std::uint8_t* bytes, std::int32_t n) {
        if (!bytes || n < 0 || static_cast<std::uint32_t>(n) > room_) return appendAcross(bytes, n);
        std::memcpy(at_, bytes, static_cast<std::size_t>(n));
        at_ += n;
        room_ -= static_cast<std::uint32_t>(n);
        used_ += static_cast<std::uint32_t>(n);
        return true;
    }
    // Cuts the array to the bytes appended; false (and failed) when that fails.
    bool shrink();
    bool failed() const { return failed_; }
    std::uint32_t used() const { return used_; }

private:
    // An append that grows the array or reaches past the pinned region.
    bool appendAcross(const std::uint8_t* bytes, std::int32_t n);
    bool fail();
    void release();

    VmThread* thread_;
    ObjectRef array_;
    std::uint32_t capacity_;
    std::uint32_t used_ = 0;
    bool failed_ = false;
    // The pinned region's lock, where the next byte goes and the bytes of the
    // region left after it (0 when none is pinned or after a failure).
    ObjectRef lock_ = 0;
    std::uint8_t* at_ = nullptr;
    std::uint32_t room_ = 0;
};

// Reads a byte range of a byte array in caller-sized steps. It keeps the
// address of the region it last read from (unpinned, fetched again when the
// pointer edition changed), so that a step within that region is one copy:
// the cipher streams read a block at a time.
class ArrayRangeReader {
public:
    ArrayRangeReader(VmThread* thread, ObjectRef array, std::uint32_t offset, std::uint32_t count);

    // *count becomes min(*count, bytes left) and that many bytes are copied;
    // false for a null buffer, a negative count or a copy failure.
    bool read(std::uint8_t* buffer, std::int32_t* count) {
        if (buffer && count && *count >= 0) {
            // A step inside the kept region, fetched in this edition, is one copy.
            const auto n = static_cast<std::uint32_t>(*count);
            if (n <= left_ && region_ && position_ >= regionStart_ && position_ <= regionEnd_ &&
                n <= regionEnd_ - position_ && edition_ == vmPointerEdition(thread_)) {
                std::memcpy(buffer, region_ + (position_ - regionStart_), n);
                position_ += n;
                left_ -= n;
                return true;
            }
        }
        return readAcross(buffer, count);
    }
    std::uint32_t left() const { return left_; }
    bool failed() const { return failed_; }

private:
    // A read that fetches a region, or reaches the range's end.
    bool readAcross(std::uint8_t* buffer, std::int32_t* count);

    VmThread* thread_;
    ObjectRef array_;
    std::uint32_t position_;
    std::uint32_t left_;
    bool failed_ = false;
    // The region last read: its address, the byte index it starts at and
    // the index after it, and the pointer edition it was fetched in.
    const std::uint8_t* region_ = nullptr;
    std::uint32_t regionStart_ = 0;
    std::uint32_t regionEnd_ = 0;
    std::uint32_t edition_;
};

// Counts the bytes it passes on to an appender.
class CountingSink {
public:
    explicit CountingSink(ArrayAppender& appender) : appender_(appender) {}
    bool append(const std::uint8_t* bytes, std::int32_t n);
    std::uint32_t count() const { return count_; }

private:
    ArrayAppender& appender_;
    std::uint32_t count_ = 0;
};

// A checked byte range of a byte or char array, given in elements (count
// -1: to the array's end). A range outside the array raises the
// array-index exception with the offending offset or count at construction
// and leaves error() at 55.
class ArrayRange {
public:
    ArrayRange(VmThread* thread, ObjectRef array, std::uint32_t offset, std::int32_t count, bool wide);

    VmStatus error() const { return error_; }
    std::uint32_t position() const { return position_; }
    // Copies min(n, bytes left) bytes; the count.
    std::uint32_t read(std::uint8_t* buffer, std::uint32_t n);
    // Writes n bytes (each at the stride): 0, 55 with the array-index
    // exception pending when they do not fit, or 52.
    VmStatus write(const std::uint8_t* bytes, std::uint32_t n);

private:
    void fail(std::int32_t value);

    VmThread* thread_;
    ObjectRef array_;
    std::uint32_t position_ = 0;
    std::uint32_t end_ = 0;
    std::uint32_t shift_;
    std::uint32_t strideShift_;
    VmStatus error_ = 0;
};

} // namespace tarnel::jvm
