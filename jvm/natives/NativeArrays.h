// NativeArrays: how natives reach Java arrays and string buffers.
//
// A Java array is not a plain block for native code: it may be held in one
// block or cut into pieces (powers of two up to 4096 bytes, an element never
// straddling two), it may lie in flash and need copying to RAM before it is
// written, it may lie in a read-only object group, and its data moves when
// the flash file system moves records (the pointer edition then changes).
//
// The services below take the calling thread, run the flash edition check
// and report failure by a null address or a status, never by raising.
// Indexes count elements. An index at or beyond the array's length gives a
// null address and a byte count of 0.
//
// `ArrayWindow` views an array through one piece at a time: a reading window
// holds an unpinned address revalidated by the pointer edition; a writing
// window holds the pin of exactly one piece (a block never takes a second
// pin, so a second writing window on the same piece gets 52). Every index is
// checked against the array: a read outside reads nothing and gives 0, a
// write or copy that reaches outside writes nothing and answers 55.
// `ArrayCursor` adds a current index; the character readers fetch 16
// characters at a time so that natives scanning text one character at a
// time avoid a piece lookup per character.
#pragma once

#include "jvm/core/ArrayAccess.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

// --- array services ---------------------------------------------------------------------
std::uint32_t vmArrayLength(VmThread* thread, ObjectRef array);
std::uint32_t vmArrayElementShift(VmThread* thread, ObjectRef array);
std::uint32_t vmArrayElementSize(VmThread* thread, ObjectRef array);
bool vmIsArrayContiguous(VmThread* thread, ObjectRef array);
// Elements per piece; 256 for a contiguous array.
std::uint32_t vmArrayPieceLength(VmThread* thread, ObjectRef array);
// The first index of the piece holding `index`; 0 for a contiguous array.
std::uint32_t vmArrayPieceStart(VmThread* thread, ObjectRef array, std::uint32_t index);
// Read-only, unpinned address of the element and the bytes that follow it in
// its block; valid until the pointer edition changes.
const std::uint8_t* vmArrayRegionPointer(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t* bytes);
const std::uint8_t* vmArrayElementAddress(VmThread* thread, ObjectRef array, std::uint32_t index);
// Writable, unpinned address (copied out of flash first); null when that fails.
std::uint8_t* vmArrayElementForWrite(VmThread* thread, ObjectRef array, std::uint32_t index);
// Writable, pinned address and the bytes that follow it; `lock` the pinned
// block. Null and lock 0 when already pinned, read-only or out of memory.
std::uint8_t* vmArrayLockRegion(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t* bytes,
                                ObjectRef* lock);
void vmArrayUnlockRegion(VmThread* thread, ObjectRef array, ObjectRef lock);
// A transient copy (tag 36) of the run from `index`; null when out of memory.
std::uint8_t* vmArrayCopyRegion(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t* bytes, void** copy);
void vmFreeRegionCopy(VmThread* thread, ObjectRef array, void* copy);
// Whole-array brackets: vmArrayElements ... vmArrayCommitElements, or
// vmArrayElementsReadOnly / vmArrayCopyOut ... vmArrayReleaseElements.
std::uint8_t* vmArrayElements(VmThread* thread, ObjectRef array, ArrayElementsHandle* handle);
VmStatus vmArrayCommitElements(VmThread* thread, ObjectRef array, std::uint8_t* elements, const ArrayElementsHandle& handle);
const std::uint8_t* vmArrayElementsReadOnly(VmThread* thread, ObjectRef array, ArrayElementsHandle* handle);
std::uint8_t* vmArrayCopyOut(VmThread* thread, ObjectRef array, ArrayElementsHandle* handle);
void vmArrayReleaseElements(VmThread* thread, ObjectRef array, const ArrayElementsHandle& handle);
// 53 null, 66 negative, 71 read-only group, 0 unchanged or done, 52.
VmStatus vmArrayResize(VmThread* thread, ObjectRef array, std::int32_t length);
// 53 null, 71 read-only group, 60 not positive or beyond 4096 bytes, else
// re-pieced with the count rounded up to a power of two.
VmStatus vmArraySetPieceSize(VmThread* thread, ObjectRef array, std::int32_t elementsPerPiece);
VmStatus vmArrayCopy(VmThread* thread, ObjectRef source, std::int32_t sourceIndex, ObjectRef destination,
                     std::int32_t destinationIndex, std::int32_t count, bool stringSourceAllowed);
// At most size - 1 bytes and a zero; a size of 0 writes nothing; 0.
VmStatus vmByteArrayToText(VmThread* thread, ObjectRef array, char* buffer, std::uint32_t size);
// Elements by which natives filling a growing array enlarge it at a time.
constexpr std::uint32_t vmArrayGrowStep() { return 256; }

// --- windows ------------------------------------------------------------------------------
class ArrayWindow {
public:
    explicit ArrayWindow(VmThread* thread) : thread_(thread) {}
    ArrayWindow(VmThread* thread, ObjectRef array, bool mask);
    ~ArrayWindow() { unlock(); }
    ArrayWindow(const ArrayWindow&) = delete;
    ArrayWindow& operator=(const ArrayWindow&) = delete;

    // Binds to another array, releasing the pin held over the old one.
    void attach(ObjectRef array, bool mask);
    std::uint32_t length() const;
    std::uint32_t elementShift() const { return shift_; }
    std::uint32_t elementSize() const { return 1u << shift_; }
    ObjectRef array() const { return array_; }

    // Covers `index` for reading; false (window empty) outside the array.
    bool moveTo(std::uint32_t index);
    // The element, signed by its size and ANDed with the mask; 0 outside.
    // Inline while the window covers the index and is still valid.
    std::int32_t get(std::uint32_t index) {
        if (covers(index) && (lock_ || edition_ == *editionCell_)) [[likely]]
            return element(at(index));
        return moveTo(index) ? element(at(index)) : 0;
    }
    // Covers `index` for writing: 0, 55 outside the array, 52 when no pin.
    VmStatus lockAt(std::uint32_t index);
    // Stores the low 8, 16 or 32 bits (8-byte elements are not written).
    // Inline while the window holds the pin of the index's piece.
    VmStatus set(std::uint32_t index, std::int32_t value) {
        if (!(covers(index) && lock_)) [[unlikely]]
            if (const VmStatus s = lockAt(index)) return s;
        store(at(index), static_cast<std::uint32_t>(value));
        return 0;
    }
    VmStatus write(const void* bytes, std::uint32_t index, std::uint32_t count);
    // Copies `count` elements from `index` into native memory piece by
    // piece: 0, or 55 (nothing copied) when the range reaches outside.
    VmStatus copyOut(std::uint32_t index, void* bytes, std::uint32_t count);
    // Forwards into `other`'s array; 55 when either range reaches outside.
    VmStatus copyTo(std::uint32_t from, ArrayWindow& other, std::uint32_t to, std::uint32_t count);
    // Within the array, correct for overlapping ranges.
    VmStatus moveWithin(std::uint32_t from, std::uint32_t to, std::uint32_t count);
    VmStatus resize(std::int32_t length);
    void unlock();

    std::uint32_t first() const { return first_; }
    std::uint32_t count() const { return count_; }
    bool locked() const { return lock_ != 0; }

private:
    bool covers(std::uint32_t index) const { return index - first_ < count_; }
    bool inside(std::uint32_t index, std::uint32_t n) const;
    void empty();
    std::uint8_t* at(std::uint32_t index) const { return address_ + ((index - first_) << shift_); }
    std::int32_t element(const std::uint8_t* p) const {
        std::int32_t value;
        switch (shift_) {
        case 0: value = static_cast<std::int8_t>(*p); break;
        case 1: value = static_cast<std::int16_t>(rdU16(p)); break;
        default: value = static_cast<std::int32_t>(rdU32(p)); break;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & mask_);
    }
    void store(std::uint8_t* p, std::uint32_t v) const {
        switch (shift_) {
        case 0: *p = static_cast<std::uint8_t>(v); break;
        case 1: wrU16(p, static_cast<std::uint16_t>(v)); break;
        case 2: wrU32(p, v); break;
        default: break;  // 8-byte elements are not written through a window
        }
    }

    VmThread* thread_;
    ObjectRef array_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
    ObjectRef lock_ = 0;
    std::uint8_t* address_ = nullptr;
    std::uint32_t edition_ = 0;
    const std::uint32_t* editionCell_ = nullptr;  // the VM's pointer edition, set by attach (an empty window never reads it)
    std::uint32_t mask_ = 0xFFFFFFFF;
    std::uint32_t shift_ = 0;
};

class ArrayCursor : public ArrayWindow {
public:
    explicit ArrayCursor(VmThread* thread) : ArrayWindow(thread) {}
    ArrayCursor(VmThread* thread, ObjectRef array, bool mask) : ArrayWindow(thread, array, mask) {}
    void seek(std::uint32_t index) { index_ = index; }
    std::uint32_t position() const { return index_; }
    std::int32_t next() { return get(index_++); }
    std::int32_t previous() { return get(--index_); }
    VmStatus put(std::int32_t value) { return set(index_++, value); }

private:
    std::uint32_t index_ = 0;
};

// --- character readers ------------------------------------------------------------------
// A sequential reader of 16-bit characters through a 16-character buffer.
// Reading past either end gives 0 and does not move.
class CharReaderBase {
public:
    explicit CharReaderBase(VmThread* thread) : cursor_(thread) {}
    virtual ~CharReaderBase() = default;
    CharReaderBase(const CharReaderBase&) = delete;
    CharReaderBase& operator=(const CharReaderBase&) = delete;

    std::uint16_t next();
    std::uint16_t previous();
    std::uint32_t position() const { return base_ + read_; }
    std::uint32_t startOffset() const { return startOffset_; }
    std::uint32_t length() const { return length_; }
    std::uint32_t elementSize() const { return cursor_.elementSize(); }
    virtual void seek(std::uint32_t position);

protected:
    static constexpr std::uint32_t kBufferChars = 16;
    virtual void fillForward();
    virtual void fillBackward();

    std::uint32_t startOffset_ = 0;
    std::uint32_t length_ = 0;
    ArrayCursor cursor_;
    std::uint16_t buffer_[kBufferChars] = {};
    std::uint32_t base_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t read_ = 0;
};

// Over a Java char array, from `position`.
class JavaCharReader : public CharReaderBase {
public:
    JavaCharReader(VmThread* thread, ObjectRef chars, std::uint32_t position);
};

// Over a string buffer object: data word 0 its char array, word 1 its count.
class JavaStringReader : public CharReaderBase {
public:
    JavaStringReader(VmThread* thread, ObjectRef buffer, std::uint32_t position);
    // Writes the buffer's count word: 0, or 52 when it cannot be pinned.
    VmStatus setCount(std::uint32_t count);

private:
    VmThread* thread_;
    ObjectRef object_;
};

// One character kept in the reader (length 1).
class SingleCharReader : public CharReaderBase {
public:
    SingleCharReader(VmThread* thread, std::uint16_t c);

protected:
    void fillForward() override;
    void fillBackward() override;

private:
    std::uint16_t char_;
};

// --- conversions --------------------------------------------------------------------------
// A new byte array of the bytes (length -1: up to the zero), kept alive for
// the native; 0 when it cannot be made or filled.
ObjectRef natNewByteArray(VmThread* thread, const void* bytes, std::int32_t length);
// A new int array of the values, kept alive for the native; 0 when it
// cannot be made or filled.
ObjectRef natNewIntArray(VmThread* thread, std::span<const std::uint32_t> values);
// Characters to bytes: up to 255 one byte, above two bytes (high first),
// each needing one byte of the room beyond `count` (-1: the array's length).
// Bytes written (before the zero), or -1 with NullPointerException /
// IllegalArgumentException pending.
std::int32_t natCharsToBytes(VmThread* thread, char* buffer, std::int32_t size, ObjectRef chars, std::int32_t offset,
                             std::int32_t count, bool terminate);
std::int32_t natCharsToWide(VmThread* thread, std::uint16_t* buffer, std::int32_t size, ObjectRef chars,
                            std::int32_t offset, std::int32_t count, bool terminate);
// The array's length; the outs (either may be null) get the array and 0.
std::uint32_t natArrayBounds(VmThread* thread, ObjectRef array, ObjectRef* outArray, std::uint32_t* outOffset);

} // namespace tarnel::jvm
