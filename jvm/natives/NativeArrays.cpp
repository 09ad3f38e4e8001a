/*
 * Gives natives access to Java arrays whose data may be split into pieces, lie in flash or move.
 * The free functions at the top refresh the flash pointers, check the index and turn it into a
 * byte offset for the array layer below. ArrayWindow keeps the address of one piece between calls
 * and reuses it while a pin is held or the VM's change counter stands still. The character readers
 * buffer what they read through such a window, and the conversions at the end build Java arrays
 * from native data or copy characters into native buffers.
 */
#include "jvm/natives/NativeArrays.h"

#include "jvm/core/ArrayResize.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/RunLoop.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using status::kIllegalArgument;

// The thread's VM with its flash pointers current: the entry of every service.
VmInstance* enter(VmThread* thread) {
    VmInstance* vm = vmThreadGetVm(thread);
    // Comes before an address is taken, since a change in flash can leave older pointers stale.
    vmCheckFlashEdition(vm);
    return vm;
}

std::uint32_t shiftOf(const VmInstance* vm, ObjectRef array) { return vmElementSizeShift(vmRefToHeader(vm, array)); }

bool indexInside(const VmInstance* vm, ObjectRef array, std::uint32_t index) {
    // Null is tested first, so the length of a null array is not looked up.
    return array != 0 && index < vmRefArrayLength(vm, array);
}

// The element count of the run a byte count covers, never above the elements left.
std::uint32_t elementsIn(std::uint32_t bytes, std::uint32_t shift) { return bytes >> shift; }

} // namespace

// --- array services ---------------------------------------------------------------------

std::uint32_t vmArrayLength(VmThread* thread, ObjectRef array) {
    VmInstance* vm = enter(thread);
    return array ? vmRefArrayLength(vm, array) : 0;
}

std::uint32_t vmArrayElementShift(VmThread* thread, ObjectRef array) {
    VmInstance* vm = enter(thread);
    return array ? shiftOf(vm, array) : 0;
}

// A null array has shift 0 and so reports a size of 1, not 0.
std::uint32_t vmArrayElementSize(VmThread* thread, ObjectRef array) { return 1u << vmArrayElementShift(thread, array); }

bool vmIsArrayContiguous(VmThread* thread, ObjectRef array) {
    VmInstance* vm = enter(thread);
    return array && vmObjectIsContiguous(vmRefToHeader(vm, array));
}

std::uint32_t vmArrayPieceLength(VmThread* thread, ObjectRef array) {
    VmInstance* vm = enter(thread);
    return array ? vmArrayElementsPerPiece(vm, array) : 0;
}

std::uint32_t vmArrayPieceStart(VmThread* thread, ObjectRef array, std::uint32_t index) {
    VmInstance* vm = enter(thread);
    if (!indexInside(vm, array, index)) return 0;
    const std::uint32_t shift = shiftOf(vm, array);
    // The index goes to a byte offset and back: with 2-byte elements in 512-byte pieces, index 300
    // is byte 600, its piece starts at byte 512, and the result is 256.
    return vmArrayPieceOffset(vm, array, index << shift) >> shift;
}

const std::uint8_t* vmArrayRegionPointer(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t* bytes) {
    VmInstance* vm = enter(thread);
    *bytes = 0;
    if (!indexInside(vm, array, index)) return nullptr;
    // The run ends with its block, so a caller covering a longer range asks again at the index
    // that follows it.
    return vmArrayElementRange(vm, array, index << shiftOf(vm, array), bytes);
}

const std::uint8_t* vmArrayElementAddress(VmThread* thread, ObjectRef array, std::uint32_t index) {
    std::uint32_t bytes = 0;
    return vmArrayRegionPointer(thread, array, index, &bytes);
}

std::uint8_t* vmArrayElementForWrite(VmThread* thread, ObjectRef array, std::uint32_t index) {
    VmInstance* vm = enter(thread);
    if (!indexInside(vm, array, index)) return nullptr;
    return vmArrayWritableElement(vm, array, index << shiftOf(vm, array));
}

// The outs are cleared before the index check, so a caller can test them after a failure too. A
// pin taken here has to go back through vmArrayUnlockRegion, which needs the lock alone.
std::uint8_t* vmArrayLockRegion(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t* bytes,
                                ObjectRef* lock) {
    VmInstance* vm = enter(thread);
    *bytes = 0;
    *lock = 0;
    if (!indexInside(vm, array, index)) return nullptr;
    std::uint8_t* address = vmArrayPinElements(vm, array, index << shiftOf(vm, array), bytes, lock);
    if (!address) *bytes = 0;
    return address;
}

void vmArrayUnlockRegion(VmThread* thread, ObjectRef, ObjectRef lock) { vmArrayUnpinElements(enter(thread), lock); }

std::uint8_t* vmArrayCopyRegion(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t* bytes, void** copy) {
    VmInstance* vm = enter(thread);
    *bytes = 0;
    *copy = nullptr;
    if (!indexInside(vm, array, index)) return nullptr;
    return vmArrayCopyElementsOut(vm, array, index << shiftOf(vm, array), bytes, copy);
}

void vmFreeRegionCopy(VmThread* thread, ObjectRef, void* copy) {
    // Null is accepted, so a caller may release after a failed copy without testing first.
    if (copy) vmArrayFreeElementCopy(enter(thread), copy);
}

std::uint8_t* vmArrayElements(VmThread* thread, ObjectRef array, ArrayElementsHandle* handle) {
    VmInstance* vm = enter(thread);
    *handle = {};
    // The inner call picks the overload that takes the VM instead of the thread, so this is no
    // recursion. The commit, read-only, release and copy services below are built the same way.
    return array ? vmArrayElements(vm, array, handle) : nullptr;
}

VmStatus vmArrayCommitElements(VmThread* thread, ObjectRef array, std::uint8_t* elements, const ArrayElementsHandle& handle) {
    VmInstance* vm = enter(thread);
    // A handle with neither a lock nor a copy holds nothing to hand back, which counts as success.
    if (!array || (!handle.lock && !handle.copy)) return status::kOk;
    return vmArrayCommitElements(vm, array, elements, handle);
}

const std::uint8_t* vmArrayElementsReadOnly(VmThread* thread, ObjectRef array, ArrayElementsHandle* handle) {
    VmInstance* vm = enter(thread);
    *handle = {};
    return array ? vmArrayElementsReadOnly(vm, array, handle) : nullptr;
}

std::uint8_t* vmArrayCopyOut(VmThread* thread, ObjectRef array, ArrayElementsHandle* handle) {
    VmInstance* vm = enter(thread);
    *handle = {};
    if (!array) return nullptr;
    const std::uint32_t total = vmArrayTotalBytes(vm, array);
    // A block of at least one byte, so that an empty array still has a copy to release.
    auto* copy = static_cast<std::uint8_t*>(vmTransientHeapAllocRetry(vm, std::max(total, 1u), ttag::kReadOnlyCopy));
    if (!copy) return nullptr;
    // `done` is a byte offset, so the element size plays no part. 10000 bytes in 4096-byte pieces
    // take three rounds of 4096, 4096 and 1808.
    for (std::uint32_t done = 0; done < total;) {
        std::uint32_t run = 0;
        const std::uint8_t* from = vmArrayElementRange(vm, array, done, &run);
        run = std::min(run, total - done);
        std::memcpy(copy + done, from, run);
        done += run;
    }
    // The handle carries the copy to vmArrayReleaseElements; it stays empty when the allocation
    // fails.
    handle->copy = copy;
    return copy;
}

void vmArrayReleaseElements(VmThread* thread, ObjectRef array, const ArrayElementsHandle& handle) {
    vmArrayReleaseElements(enter(thread), array, handle);
}

VmStatus vmArrayResize(VmThread* thread, ObjectRef array, std::int32_t length) {
    VmInstance* vm = enter(thread);
    if (!array) return status::kNullPointer;
    return vmArrayChangeLength(thread, vm, array, length);
}

VmStatus vmArraySetPieceSize(VmThread* thread, ObjectRef array, std::int32_t elementsPerPiece) {
    VmInstance* vm = enter(thread);
    if (!array) return status::kNullPointer;
    return vmArrayRepiece(thread, vm, array, elementsPerPiece);
}

VmStatus vmArrayCopy(VmThread* thread, ObjectRef source, std::int32_t sourceIndex, ObjectRef destination,
                     std::int32_t destinationIndex, std::int32_t count, bool stringSourceAllowed) {
    VmInstance* vm = enter(thread);
    // Nulls, indexes and the count go on unchecked to the overload that takes the VM.
    return vmArrayCopy(thread, vm, source, sourceIndex, destination, destinationIndex, count, stringSourceAllowed);
}

VmStatus vmByteArrayToText(VmThread* thread, ObjectRef array, char* buffer, std::uint32_t size) {
    VmInstance* vm = enter(thread);
    if (size == 0) return status::kOk;
    // A size of 0 has already returned, so size - 1 cannot wrap. A 10-byte array in a buffer of 8
    // gives 7 bytes and the zero; a null array gives an empty text.
    const std::uint32_t n = array ? std::min(vmRefArrayLength(vm, array), size - 1) : 0;
    std::uint32_t done = 0;
    while (done < n) {
        std::uint32_t run = 0;
        const std::uint8_t* from = vmArrayElementRange(vm, array, done, &run);
        run = std::min(run, n - done);
        // An empty run would repeat forever at the same offset, so the text is cut here instead.
        if (run == 0) break;
        std::memcpy(buffer + done, from, run);
        done += run;
    }
    buffer[done] = '\0';
    return status::kOk;
}

// --- windows ------------------------------------------------------------------------------

ArrayWindow::ArrayWindow(VmThread* thread, ObjectRef array, bool mask) : thread_(thread) { attach(array, mask); }

// The address is not looked up until the first access. Keeping a pointer to the VM's change
// counter lets get() test the edition inline, without a call.
void ArrayWindow::attach(ObjectRef array, bool mask) {
    unlock();  // a pin held over the old array would otherwise never be released
    empty();
    array_ = array;
    editionCell_ = &vmThreadGetVm(thread_)->changeCounter;
    shift_ = array ? shiftOf(vmThreadGetVm(thread_), array) : 0;
    mask_ = 0xFFFFFFFF;
    // A byte of 0xFF reads as 255 with the mask and as -1 without it. Elements of 4 or 8 bytes
    // stay unmasked even when a mask is asked for.
    if (mask && shift_ == 0) mask_ = 0xFF;
    if (mask && shift_ == 1) mask_ = 0xFFFF;
}

std::uint32_t ArrayWindow::length() const { return array_ ? vmRefArrayLength(vmThreadGetVm(thread_), array_) : 0; }

bool ArrayWindow::inside(std::uint32_t index, std::uint32_t n) const {
    // Summed in 64 bits: index 4294967295 with n = 2 would wrap to 1 in 32 bits and pass. A count
    // of 0 is accepted up to and including the length.
    return std::uint64_t{index} + n <= length();
}

// Does not release a pin, so code that may hold one calls unlock() first.
void ArrayWindow::empty() {
    first_ = 0;
    count_ = 0;
    address_ = nullptr;
}

// The view keeps its address and range; from here on it is valid just as long as the edition
// matches.
void ArrayWindow::unlock() {
    if (lock_) vmArrayUnpinElements(vmThreadGetVm(thread_), lock_);
    lock_ = 0;
}

bool ArrayWindow::moveTo(std::uint32_t index) {
    VmInstance* vm = vmThreadGetVm(thread_);
    if (covers(index) && (lock_ || edition_ == vm->changeCounter)) return true;
    if (!inside(index, 1)) return false;
    // If the index is still covered here, no pin is held, as the first test would have returned;
    // the edition alone was stale.
    if (!covers(index)) unlock();
    vmCheckFlashEdition(vm);
    // The view starts at the first element of the piece rather than at the index, so that stepping
    // backwards stays inside it too.
    first_ = vmArrayPieceOffset(vm, array_, index << shift_) >> shift_;
    std::uint32_t bytes = 0;
    address_ = vmArrayElementRange(vm, array_, first_ << shift_, &bytes);
    count_ = elementsIn(bytes, shift_);
    edition_ = vm->changeCounter;
    return true;
}

VmStatus ArrayWindow::lockAt(std::uint32_t index) {
    // A view taken for reading is not enough even when it covers the index, because its address
    // may lie in flash.
    if (covers(index) && lock_) return status::kOk;
    if (!inside(index, 1)) return status::kArrayIndex;
    // The old pin goes before the new one is asked for: a block takes no second pin, and lock_ has
    // room for one.
    unlock();
    VmInstance* vm = vmThreadGetVm(thread_);
    vmCheckFlashEdition(vm);
    first_ = vmArrayPieceOffset(vm, array_, index << shift_) >> shift_;
    std::uint32_t bytes = 0;
    address_ = vmArrayPinElements(vm, array_, first_ << shift_, &bytes, &lock_);
    if (!address_) {
        // With the view emptied, a later read looks the piece up again instead of using the null
        // address.
        empty();
        return status::kOutOfMemory;
    }
    count_ = elementsIn(bytes, shift_);
    edition_ = vm->changeCounter;
    return status::kOk;
}

// The whole range is checked before the first byte is stored, but a pin refused midway leaves the
// earlier pieces written. Raw bytes are copied, so 8-byte elements work here, unlike in set(). The
// last pin stays held until the window moves on, is unlocked or is destroyed.
VmStatus ArrayWindow::write(const void* bytes, std::uint32_t index, std::uint32_t count) {
    if (!inside(index, count)) return status::kArrayIndex;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    const std::uint32_t end = index + count;
    while (index < end) {
        if (const VmStatus s = lockAt(index)) return s;
        // In a view of elements 4 to 7, index 6 and end 11 give min(2, 5) = 2, and the next round
        // pins the piece at 8.
        const std::uint32_t k = std::min(first_ + count_ - index, end - index);
        std::memcpy(at(index), from, std::size_t{k} << shift_);
        from += std::size_t{k} << shift_;
        index += k;
    }
    return status::kOk;
}

// Hands out the raw element bytes; the mask and sign extension of get() do not apply.
VmStatus ArrayWindow::copyOut(std::uint32_t index, void* bytes, std::uint32_t count) {
    if (!inside(index, count)) return status::kArrayIndex;
    auto* to = static_cast<std::uint8_t*>(bytes);
    const std::uint32_t end = index + count;
    while (index < end) {
        if (!moveTo(index)) return status::kArrayIndex;
        const std::uint32_t k = std::min(first_ + count_ - index, end - index);
        std::memcpy(to, at(index), std::size_t{k} << shift_);
        to += std::size_t{k} << shift_;
        index += k;
    }
    return status::kOk;
}

// Both arrays need the same element size, because the byte count uses this window's shift and the
// target address uses the other's. A pin refused midway leaves the earlier rounds copied.
VmStatus ArrayWindow::copyTo(std::uint32_t from, ArrayWindow& other, std::uint32_t to, std::uint32_t count) {
    if (&other == this) return moveWithin(from, to, count);
    if (!inside(from, count) || !other.inside(to, count)) return status::kArrayIndex;
    const bool sameArray = other.array_ == array_;
    std::uint32_t left = count;
    while (left > 0) {
        if (const VmStatus s = other.lockAt(to)) return s;
        // The destination's pin may have copied the shared piece out of
        // flash: read it again where it now lies.
        if (sameArray && !lock_) empty();
        if (!moveTo(from)) return status::kArrayIndex;
        // A round ends at whichever comes first: the count, the end of the source's piece or the
        // end of the destination's.
        const std::uint32_t k = std::min({left, first_ + count_ - from, other.first_ + other.count_ - to});
        std::memmove(other.at(to), at(from), std::size_t{k} << shift_);
        from += k;
        to += k;
        left -= k;
    }
    return status::kOk;
}

VmStatus ArrayWindow::moveWithin(std::uint32_t from, std::uint32_t to, std::uint32_t count) {
    if (!inside(from, count) || !inside(to, count)) return status::kArrayIndex;
    unlock();  // the second window pins the pieces; this one only reads
    empty();
    ArrayWindow second(thread_, array_, false);
    // The unsigned difference picks the direction. From 5 to 2 it wraps to a huge number and a
    // forward copy is right; from 2 to 5 with count 4 it is 3, so copying forwards would overwrite
    // elements not yet read.
    if (to - from >= count) return copyTo(from, second, to, count);
    // Works from the end down, with s and d one past what is left. With 4-element pieces, from 2,
    // to 5 and count 4, the rounds move element 5 to 8, then 4 to 7, then 2 and 3 to 5 and 6.
    std::uint32_t s = from + count, d = to + count;
    while (s > from) {
        if (const VmStatus st = second.lockAt(d - 1)) return st;
        empty();  // read the source where the pin left it
        if (!moveTo(s - 1)) return status::kArrayIndex;
        const std::uint32_t k = std::min({s - first_, s - from, d - second.first_});
        std::memmove(second.at(d - k), at(s - k), std::size_t{k} << shift_);
        s -= k;
        d -= k;
    }
    return status::kOk;
}

VmStatus ArrayWindow::resize(std::int32_t length) {
    // The view is given up before the length changes, as its address and range describe the old
    // data.
    unlock();
    empty();
    return vmArrayResize(thread_, array_, length);
}

// --- character readers ------------------------------------------------------------------

std::uint16_t CharReaderBase::next() {
    if (read_ == count_) fillForward();
    if (read_ == count_) return 0;  // at the end: nothing to read
    return buffer_[read_++];
}

std::uint16_t CharReaderBase::previous() {
    if (read_ == 0) fillBackward();
    if (read_ == 0) return 0;  // at the start
    return buffer_[--read_];
}

// Landing exactly behind the last buffered character keeps the buffer, and next() refills from
// there. A seek further away drops it, and nothing is read until the next call to next() or
// previous().
void CharReaderBase::seek(std::uint32_t position) {
    if (position < base_ || position > base_ + count_) {
        cursor_.seek(position + startOffset_);
        base_ = position;
        count_ = 0;
        read_ = 0;
    } else {
        read_ = position - base_;
    }
}

void CharReaderBase::fillForward() {
    const std::uint32_t from = base_ + count_;
    cursor_.seek(from + startOffset_);
    // With 20 characters, the fill after the first 16 takes 4. At the end it takes 0 and base_
    // stays at the end, so previous() can still fill backwards from there.
    const std::uint32_t n = from < length_ ? std::min(kBufferChars, length_ - from) : 0;
    for (std::uint32_t i = 0; i < n; ++i) buffer_[i] = static_cast<std::uint16_t>(cursor_.next());
    base_ = from;
    count_ = n;
    read_ = 0;
}

// Runs when read_ is 0, so base_ is the current position. From 20 it loads characters 4 to 19 and
// sets read_ behind the last, so previous() returns character 19 first.
void CharReaderBase::fillBackward() {
    cursor_.seek(base_ + startOffset_);
    const std::uint32_t n = std::min(kBufferChars, base_);
    for (std::uint32_t i = n; i > 0; --i) buffer_[i - 1] = static_cast<std::uint16_t>(cursor_.previous());
    base_ -= n;
    count_ = n;
    read_ = n;
}

JavaCharReader::JavaCharReader(VmThread* thread, ObjectRef chars, std::uint32_t position) : CharReaderBase(thread) {
    cursor_.attach(chars, true);
    length_ = cursor_.length();
    // The buffer starts empty at `position`, so reading can go either way from there.
    base_ = position;
    cursor_.seek(position);
}

JavaStringReader::JavaStringReader(VmThread* thread, ObjectRef buffer, std::uint32_t position)
    : CharReaderBase(thread), thread_(thread), object_(buffer) {
    if (buffer) {
        const std::uint8_t* data = vmRefToAddress(vmThreadGetVm(thread), buffer);
        const ObjectRef value = rdU32(data);
        cursor_.attach(value, true);
        // The count word sets the length, not the size of the char array, so spare room behind the
        // text is not read.
        length_ = value ? rdU32(data + 4) : 0;
    }
    base_ = position;
    cursor_.seek(position);
}

// Changes the object alone; length_ keeps the count read when the reader was made.
VmStatus JavaStringReader::setCount(std::uint32_t count) {
    VmInstance* vm = enter(thread_);
    if (!object_) return status::kNullPointer;
    // Pinned for the one write: a block another view holds pinned is refused.
    std::uint8_t* data = vmMakeWritable(vm, object_);
    if (!data || vmObjectIsPinned(data - 8)) return status::kOutOfMemory;
    wrU32(data + 4, count);
    return status::kOk;
}

SingleCharReader::SingleCharReader(VmThread* thread, std::uint16_t c) : CharReaderBase(thread), char_(c) { length_ = 1; }

void SingleCharReader::fillForward() {
    // Past the character nothing changes, so read_ still equals count_ and next() gives 0.
    if (position() != 0) return;
    buffer_[0] = char_;
    count_ = 1;
    base_ = 0;
    read_ = 0;
}

void SingleCharReader::fillBackward() {
    // After seek(1) the buffer is empty; this fill sets read_ to 1, so previous() returns the
    // character.
    if (position() != 1) return;
    buffer_[0] = char_;
    count_ = 1;
    base_ = 0;
    read_ = 1;
}

// --- conversions --------------------------------------------------------------------------

ObjectRef natNewByteArray(VmThread* thread, const void* bytes, std::int32_t length) {
    VmInstance* vm = enter(thread);
    // Null is allowed for a length of 0 alone; a negative length has the text measured and so
    // needs a real pointer.
    if (!bytes && length != 0) return 0;
    const std::uint32_t n = length < 0 ? static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(bytes)))
                                       : static_cast<std::uint32_t>(length);
    const ObjectRef array = vmMakeByteArray(thread, vm, bytes, n);
    if (array) vmPreventGC(vm, array);
    return array;
}

ObjectRef natNewIntArray(VmThread* thread, std::span<const std::uint32_t> values) {
    VmInstance* vm = enter(thread);
    ObjectRef array = 0;
    if (vmAllocArray(thread, vm, jtype::kInt, &array, static_cast<std::int32_t>(values.size()), 0) != status::kOk) return 0;
    // Kept alive before the fill starts, so the array is already protected while its pieces are
    // being pinned.
    vmPreventGC(vm, array);
    ArrayWindow w(thread, array, false);
    for (std::uint32_t i = 0; i < values.size(); ++i)
        if (w.set(i, static_cast<std::int32_t>(values[i])) != status::kOk) return 0;
    return array;
}

namespace {

// The common checks of the two char conversions; the count to convert, or
// -1 with the exception pending.
std::int32_t checkedCount(VmThread* thread, std::int32_t size, ObjectRef chars, std::int32_t offset, std::int32_t count,
                          bool terminate, std::int32_t* spare) {
    if (!chars) {
        vmStatusToThrow(thread, status::kNullPointer);
        return -1;
    }
    const std::int64_t length = vmRefArrayLength(vmThreadGetVm(thread), chars);
    // Stands for the whole array, not for what follows the offset, so combining -1 with an offset
    // above 0 is refused below.
    if (count == -1) count = static_cast<std::int32_t>(length);
    // The 64-bit sums keep large arguments from wrapping. A size of 10 with count 7 and a
    // terminator leaves a room of 2.
    const std::int64_t room = std::int64_t{size} - count - (terminate ? 1 : 0);
    if (offset < 0 || count < 0 || room < 0 || std::int64_t{offset} + count > length) {
        vmStatusToThrow(thread, kIllegalArgument);
        return -1;
    }
    *spare = static_cast<std::int32_t>(room);
    return count;
}

} // namespace

std::int32_t natCharsToBytes(VmThread* thread, char* buffer, std::int32_t size, ObjectRef chars, std::int32_t offset,
                             std::int32_t count, bool terminate) {
    enter(thread);
    // Set before the checks, so a caller that uses the buffer after a refused argument finds an
    // empty text.
    if (size > 0) buffer[0] = '\0';
    std::int32_t spare = 0;
    count = checkedCount(thread, size, chars, offset, count, terminate, &spare);
    if (count < 0) return -1;
    JavaCharReader reader(thread, chars, static_cast<std::uint32_t>(offset));
    std::int32_t written = 0;
    while (written < count) {
        const std::uint16_t c = reader.next();
        if (c <= 0xFF) {
            buffer[written++] = static_cast<char>(c);
            continue;
        }
        if (spare == 0) {
            vmStatusToThrow(thread, kIllegalArgument);
            return -1;
        }
        --spare;
        buffer[written++] = static_cast<char>(c >> 8);
        buffer[written++] = static_cast<char>(c & 0xFF);
    }
    if (terminate) buffer[written] = '\0';
    return written;
}

std::int32_t natCharsToWide(VmThread* thread, std::uint16_t* buffer, std::int32_t size, ObjectRef chars,
                            std::int32_t offset, std::int32_t count, bool terminate) {
    enter(thread);
    if (size > 0) buffer[0] = 0;
    std::int32_t spare = 0;
    count = checkedCount(thread, size, chars, offset, count, terminate, &spare);
    if (count < 0) return -1;
    JavaCharReader reader(thread, chars, static_cast<std::uint32_t>(offset));
    // One character takes exactly one unit, so the room check already proves that the copy and its
    // zero fit.
    for (std::int32_t i = 0; i < count; ++i) buffer[i] = reader.next();
    if (terminate) buffer[count] = 0;
    return count;
}

// A null array is passed on as it is and gives a length of 0.
std::uint32_t natArrayBounds(VmThread* thread, ObjectRef array, ObjectRef* outArray, std::uint32_t* outOffset) {
    if (outArray) *outArray = array;
    if (outOffset) *outOffset = 0;
    return vmArrayLength(thread, array);
}

} // namespace tarnel::jvm
