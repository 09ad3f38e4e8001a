/*
 * Streams bytes into and out of VM arrays whose storage is reached one region at a time.
 * ArrayByteReader and ArrayRangeReader keep a raw region address between calls and use it only
 * while the thread's pointer edition is unchanged; otherwise they look the address up again.
 * ArrayByteWriter and ArrayAppender instead keep a region locked between calls, grow the array as
 * they go, and need a closing finish or shrink to cut it to the length written. ArrayRange works
 * inside fixed bounds and keeps no address or lock between calls.
 */
#include "jvm/natives/ArrayByteStreams.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeExceptions.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

// --- ArrayByteReader ----------------------------------------------------------------------

ArrayByteReader::ArrayByteReader(VmThread* thread, ObjectRef array, std::uint32_t offset, std::int32_t length)
    : thread_(thread), array_(array), shift_(vmArrayElementShift(thread, array)), current_(offset), next_(offset),
      edition_(vmPointerEdition(thread) - 1) {
    const std::uint32_t size = vmArrayLength(thread, array);
    // A negative length means up to the array's end. The sum is taken in 64 bits so it can't wrap,
    // then cut to the size: offset 90 and length 20 in 100 elements give 110, cut to 100.
    const std::uint64_t end = length < 0 ? size : std::uint64_t{offset} + static_cast<std::uint32_t>(length);
    end_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, size));
}

// Makes data_ valid for position_ and answers the bytes left in the region, 0 at the end of the
// range or -1 when no region can be had. A region not yet used up is looked up again at the same
// current_, so a changed edition loses no place.
std::int32_t ArrayByteReader::refill() {
    if (position_ >= regionBytes_) {
        if (next_ >= end_) return 0;
        current_ = next_;
        position_ = 0;
    }
    // Taken before the lookup, so an edition that changes during it shows as a mismatch on the
    // next read.
    edition_ = vmPointerEdition(thread_);
    std::uint32_t bytes = 0;
    data_ = vmArrayRegionPointer(thread_, array_, current_, &bytes);
    if (!data_ || bytes == 0) return -1;
    next_ = current_ + (bytes >> shift_);
    // next_ and end_ count elements, position_ and regionBytes_ count bytes. With two-byte
    // elements, current_ 0, end_ 10 and a 64-byte region, next_ becomes 32 but only 20 bytes are
    // readable.
    regionBytes_ = std::min(bytes, (end_ - current_) << shift_);
    return static_cast<std::int32_t>(regionBytes_ - position_);
}

std::int32_t ArrayByteReader::readOne() {
    // The constructor stores an edition one behind the current one, so the first read lands here
    // and fetches a pointer.
    if (edition_ != vmPointerEdition(thread_) || position_ >= regionBytes_)
        if (refill() <= 0) return -1;
    return data_[position_++];
}

std::int32_t ArrayByteReader::readMany(std::uint8_t* buffer, std::int32_t n) {
    if (edition_ != vmPointerEdition(thread_))
        if (refill() <= 0) return -1;
    std::int32_t done = 0;
    while (done < n) {
        if (position_ >= regionBytes_) {
            const std::int32_t r = refill();
            // Running out of elements gives a short count, while a failed lookup gives -1 even if
            // some bytes were already copied.
            if (r == 0) break;
            if (r < 0) return -1;
        }
        const auto k = std::min<std::uint32_t>(regionBytes_ - position_, static_cast<std::uint32_t>(n - done));
        std::memcpy(buffer + done, data_ + position_, k);
        position_ += k;
        done += static_cast<std::int32_t>(k);
    }
    return done;
}

// --- ArrayByteWriter ----------------------------------------------------------------------

ArrayByteWriter::ArrayByteWriter(VmThread* thread, ObjectRef array, std::uint32_t start, bool wide)
    : thread_(thread), array_(array), capacity_(vmArrayLength(thread, array)),
      shift_(vmArrayElementShift(thread, array)), pieceLength_(vmArrayPieceLength(thread, array)), start_(start),
      next_(start), strideShift_(wide ? 1 : 0) {}

// Drops the lock but leaves the array at its grown length; only finish() trims it.
ArrayByteWriter::~ArrayByteWriter() { release(); }

void ArrayByteWriter::release() {
    if (lock_) vmArrayUnlockRegion(thread_, array_, lock_);
    lock_ = 0;
    region_ = nullptr;
    // Zero room sends the next put through nextRegion().
    used_ = regionBytes_ = 0;
}

// Unlocks the current region and locks the one at next_, growing the array first if next_ has
// reached its capacity. A failure sticks: later calls return false at once.
bool ArrayByteWriter::nextRegion() {
    if (failed_) return false;
    release();
    if (next_ >= capacity_) {
        // Rounds up to the next multiple of the piece length, always adding at least one element:
        // with pieces of 64, 100 becomes 128 and 128 becomes 192.
        const std::uint64_t grown = std::uint64_t{capacity_} + pieceLength_ - capacity_ % pieceLength_;
        if (grown > 0x7FFFFFFF || vmArrayResize(thread_, array_, static_cast<std::int32_t>(grown)) != status::kOk) {
            failed_ = true;
            return false;
        }
        capacity_ = static_cast<std::uint32_t>(grown);
    }
    std::uint32_t bytes = 0;
    region_ = vmArrayLockRegion(thread_, array_, next_, &bytes, &lock_);
    if (!region_ || bytes == 0) {
        release();
        failed_ = true;
        return false;
    }
    regionBytes_ = bytes;
    next_ += bytes >> shift_;
    used_ = 0;
    return true;
}

bool ArrayByteWriter::putOne(std::uint8_t byte) {
    if (used_ >= regionBytes_ && !nextRegion()) return false;
    region_[used_] = byte;
    // A wide writer steps two bytes for each byte put and leaves the second one as it was.
    used_ += 1u << strideShift_;
    ++written_;
    return true;
}

bool ArrayByteWriter::putMany(const std::uint8_t* bytes, std::int32_t n) {
    std::int32_t done = 0;
    while (done < n) {
        // Room is counted in source bytes: 10 free bytes take 10 narrow ones but 5 wide ones.
        std::uint32_t room = (regionBytes_ - used_) >> strideShift_;
        if (room == 0) {
            if (!nextRegion()) return false;
            room = (regionBytes_ - used_) >> strideShift_;
        }
        const auto k = std::min(room, static_cast<std::uint32_t>(n - done));
        if (strideShift_ == 0) {
            std::memcpy(region_ + used_, bytes + done, k);
        } else {
            for (std::uint32_t i = 0; i < k; ++i) region_[used_ + 2 * i] = bytes[done + static_cast<std::int32_t>(i)];
        }
        used_ += k << strideShift_;
        written_ += k;
        done += static_cast<std::int32_t>(k);
    }
    return true;
}

// Unlocks, then resizes to start_ plus one element for each byte written, so start 4 and 10 bytes
// leave 14 elements.
VmStatus ArrayByteWriter::finish() {
    release();
    if (vmArrayResize(thread_, array_, static_cast<std::int32_t>(start_ + written_)) != status::kOk) {
        failed_ = true;
        return status::kOutOfMemory;
    }
    return status::kOk;
}

// --- ArrayAppender ------------------------------------------------------------------------

ArrayAppender::ArrayAppender(VmThread* thread, ObjectRef array)
    : thread_(thread), array_(array), capacity_(vmArrayLength(thread, array)) {}

ArrayAppender::~ArrayAppender() { release(); }

void ArrayAppender::release() {
    if (lock_) vmArrayUnlockRegion(thread_, array_, lock_);
    lock_ = 0;
    at_ = nullptr;
    room_ = 0;
}

// Unlocks and makes the failure permanent, so that appendAcross() refuses further bytes; it
// returns false for callers to pass on.
bool ArrayAppender::fail() {
    release();
    failed_ = true;
    return false;
}

// Reserves room for all n bytes before copying any, so a failed resize leaves no part of this
// append behind. A null pointer or negative count also fails the appender for good.
bool ArrayAppender::appendAcross(const std::uint8_t* bytes, std::int32_t n) {
    if (!bytes || n < 0 || failed_) return fail();
    if (n == 0) return true;
    release();
    const std::uint64_t need = std::uint64_t{used_} + static_cast<std::uint32_t>(n);
    if (capacity_ < need) {
        // Leaves at least 961 spare bytes so that small appends seldom resize: a need of 100 gives
        // 1124, rounded down to the multiple of 64 below it, 1088.
        const std::uint64_t grown = (need + 1024) & ~std::uint64_t{63};
        if (grown > 0x7FFFFFFF || vmArrayResize(thread_, array_, static_cast<std::int32_t>(grown)) != status::kOk)
            return fail();
        capacity_ = static_cast<std::uint32_t>(grown);
    }
    // Region by region; the last one stays pinned for the appends that follow.
    auto left = static_cast<std::uint32_t>(n);
    for (;;) {
        std::uint32_t regionBytes = 0;
        std::uint8_t* to = vmArrayLockRegion(thread_, array_, used_, &regionBytes, &lock_);
        if (!to || regionBytes == 0) return fail();
        // A region may reach past the array's length, so the room is cut to what the capacity
        // still allows.
        const std::uint32_t region = std::min(regionBytes, capacity_ - used_);
        const std::uint32_t k = std::min(region, left);
        std::memcpy(to, bytes, k);
        bytes += k;
        left -= k;
        used_ += k;
        if (left == 0) {
            at_ = to + k;
            room_ = region - k;
            return true;
        }
        // lock_ holds a single lock, so the full region is given up before the next one is locked.
        release();
    }
}

// Cuts the array to the bytes appended. capacity_ follows, so a later append grows it again.
bool ArrayAppender::shrink() {
    release();
    if (vmArrayResize(thread_, array_, static_cast<std::int32_t>(used_)) != status::kOk) return failed_ = true, false;
    capacity_ = used_;
    return true;
}

// --- ArrayRangeReader, CountingSink -------------------------------------------------------

ArrayRangeReader::ArrayRangeReader(VmThread* thread, ObjectRef array, std::uint32_t offset, std::uint32_t count)
    : thread_(thread), array_(array), position_(offset), left_(count), edition_(vmPointerEdition(thread) - 1) {}

// Cuts *count to what is left of the range and reads exactly that many; at the end it succeeds
// with 0. On a failed lookup position_ and left_ stay put, though the buffer may be partly filled.
bool ArrayRangeReader::readAcross(std::uint8_t* buffer, std::int32_t* count) {
    if (!buffer || !count || *count < 0) return false;
    const std::uint32_t n = std::min(static_cast<std::uint32_t>(*count), left_);
    *count = static_cast<std::int32_t>(n);
    // The kept address serves only if the edition still matches and the whole request lies in the
    // region. Testing position_ against regionEnd_ first keeps the unsigned subtraction from
    // wrapping.
    if (region_ && edition_ == vmPointerEdition(thread_) && position_ >= regionStart_ && position_ <= regionEnd_ &&
        n <= regionEnd_ - position_) {
        std::memcpy(buffer, region_ + (position_ - regionStart_), n);
    } else {
        // Region by region, keeping the last one's address.
        std::uint32_t done = 0;
        while (done < n) {
            std::uint32_t bytes = 0;
            const std::uint32_t at = position_ + done;
            edition_ = vmPointerEdition(thread_);
            region_ = vmArrayRegionPointer(thread_, array_, at, &bytes);
            if (!region_ || bytes == 0) {
                region_ = nullptr;
                regionStart_ = regionEnd_ = 0;
                return false;
            }
            regionStart_ = at;
            regionEnd_ = at + bytes;
            const std::uint32_t k = std::min(bytes, n - done);
            std::memcpy(buffer + done, region_, k);
            done += k;
        }
    }
    position_ += n;
    left_ -= n;
    return true;
}

bool CountingSink::append(const std::uint8_t* bytes, std::int32_t n) {
    // Counts the bytes offered, even when the append fails; a negative n adds nothing.
    count_ += static_cast<std::uint32_t>(std::max(n, 0));
    return appender_.append(bytes, n);
}

// --- ArrayRange ---------------------------------------------------------------------------

ArrayRange::ArrayRange(VmThread* thread, ObjectRef array, std::uint32_t offset, std::int32_t count, bool wide)
    : thread_(thread), array_(array), shift_(vmArrayElementShift(thread, array)), strideShift_(wide ? 1 : 0) {
    // From here on positions are in bytes: with two-byte elements, offset 4 and count 3 give bytes
    // 8 to 14. A bad offset or count throws and is then clamped, so the range stays inside the
    // array.
    const std::uint64_t bytes = std::uint64_t{vmArrayLength(thread, array)} << shift_;
    std::uint64_t start = std::uint64_t{offset} << shift_;
    if (start > bytes) {
        fail(static_cast<std::int32_t>(offset));
        start = bytes;
    }
    std::uint64_t end = bytes;
    // A count of -1 means through the end of the array; other negative counts are errors.
    if (count != -1) {
        end = start + (std::uint64_t{static_cast<std::uint32_t>(count)} << shift_);
        if (count < 0 || end > bytes) {
            fail(count);
            end = bytes;
        }
    }
    position_ = static_cast<std::uint32_t>(start);
    end_ = static_cast<std::uint32_t>(end);
}

void ArrayRange::fail(std::int32_t value) {
    // Throws for the first error alone, so a bad offset isn't replaced by a bad count.
    if (error_ == 0) natThrowArrayIndex(thread_, value);
    error_ = status::kArrayIndex;
}

std::uint32_t ArrayRange::read(std::uint8_t* buffer, std::uint32_t n) {
    n = std::min(n, end_ - position_);
    std::uint32_t done = 0;
    const std::uint32_t mask = (1u << shift_) - 1;
    while (done < n) {
        std::uint32_t bytes = 0;
        const std::uint8_t* from = vmArrayRegionPointer(thread_, array_, position_ >> shift_, &bytes);
        // position_ may fall inside an element, while regions are looked up by element: with
        // two-byte elements, byte 7 is element 3 plus 1.
        const std::uint32_t within = position_ & mask;
        // A failed lookup ends the read with a short count and throws nothing here.
        if (!from || bytes <= within) break;
        const std::uint32_t k = std::min(bytes - within, n - done);
        std::memcpy(buffer + done, from + within, k);
        done += k;
        position_ += k;
    }
    return done;
}

VmStatus ArrayRange::write(const std::uint8_t* bytes, std::uint32_t n) {
    // The whole write is checked first, so one that doesn't fit changes nothing. Wide bytes count
    // double: 5 need 10 bytes of range.
    if (std::uint64_t{position_} + (std::uint64_t{n} << strideShift_) > end_) {
        natThrowArrayIndex(thread_, static_cast<std::int32_t>(end_ + 1));
        return status::kArrayIndex;
    }
    const std::uint32_t mask = (1u << shift_) - 1;
    std::uint32_t done = 0;
    while (done < n) {
        std::uint32_t regionBytes = 0;
        ObjectRef lock = 0;
        std::uint8_t* to = vmArrayLockRegion(thread_, array_, position_ >> shift_, &regionBytes, &lock);
        // Regions filled on earlier turns keep their bytes, and position_ stays past them.
        if (!to) return status::kOutOfMemory;
        const std::uint32_t within = position_ & mask;
        const std::uint32_t room = regionBytes > within ? (regionBytes - within) >> strideShift_ : 0;
        if (room == 0) {
            // The lock is a local that no destructor frees, so this exit must unlock it too.
            vmArrayUnlockRegion(thread_, array_, lock);
            natThrowArrayIndex(thread_, static_cast<std::int32_t>(position_));
            return status::kArrayIndex;
        }
        const std::uint32_t k = std::min(room, n - done);
        for (std::uint32_t i = 0; i < k; ++i) to[within + (i << strideShift_)] = bytes[done + i];
        vmArrayUnlockRegion(thread_, array_, lock);
        position_ += k << strideShift_;
        done += k;
    }
    return status::kOk;
}

} // namespace tarnel::jvm
