/*
 * Changes the length or piece size of arrays while references to them stay valid, and holds
 * further helpers for multi-dimensional arrays, the weak reference list, object sizes and walking
 * reference fields. Most resizes build a replacement, copy traits and elements into it, and let
 * vmSwapStorage put the new storage under the old handle. vmArrayChangeLength instead edits the
 * piece table in place where it can. Allocation and vmMakeWritable can change where storage lies,
 * so header values are read beforehand and addresses are fetched again afterwards.
 */
#include "jvm/core/ArrayResize.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectAllocator.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// These element types reserve room for one element beyond the length. Sizes used for allocation
// and piece counts must include it, while vmArrayTotalBytes does not.
bool hasElementSlot(std::uint32_t type) { return type == jtype::kByte || type == jtype::kChar || type == jtype::kObject; }

// Bytes the elements of an array of `length` take, the extra element included.
std::uint32_t elementBytes(std::uint32_t type, std::uint32_t length) {
    // A reference array of length 10 takes (10 + 1) << 2 = 44 bytes.
    return (length + (hasElementSlot(type) ? 1u : 0u)) << vmTypeSizeShift(type);
}

// Rounds up: with 256-byte pieces, 256 bytes need one piece, 257 need two and 0 need none.
std::uint32_t piecesFor(std::uint32_t bytes, std::uint32_t pieceBytes) { return (bytes + pieceBytes - 1) / pieceBytes; }

// The piece table's room for piece references, from the head's block size.
std::uint32_t pieceTableCapacity(const std::uint8_t* header) { return (vmHeaderBlockBytes(header) - 8 - 12) / 4; }

// Header bits that a larger head takes over from the one it replaces; the remaining bits are set
// anew.
constexpr std::uint32_t kCopiedHeadBits = hdr::kPersistable | hdr::kNoGroup | hdr::kUntraced;

// Copies the untraced bit and the array-type word of `from` into `to`.
VmStatus copyArrayTraits(VmInstance* vm, ObjectRef from, ObjectRef to) {
    // Everything wanted from the source is read into locals before vmMakeWritable runs, so that no
    // pointer into the source is needed afterwards.
    std::uint8_t* source = vmRefToHeader(vm, from);
    const bool untraced = vmObjectIsUntraced(source);
    const bool persistable = vmHeaderBit(source, hdr::kPersistable);
    const std::uint8_t* word = vmArrayTypeDescriptor(vm, source);
    const std::uint32_t typeWord = word ? rdU32(word) : 0;
    std::uint8_t* data = vmMakeWritable(vm, to);
    if (!data) return status::kOutOfMemory;
    std::uint8_t* h = data - 8;
    if (untraced) vmSetHeaderBit(h, hdr::kUntraced);
    // The persistable bit is only ever taken away here: a target that was allocated without it
    // does not gain it.
    if (!persistable) vmClearHeaderBit(h, hdr::kPersistable);
    if (std::uint8_t* target = vmArrayTypeDescriptor(vm, h); target && word) wrU32(target, typeWord);
    return status::kOk;
}

// A replacement of `length` elements laid out by `mode` (Part of vmAllocArray's
// piece modes), holding the kept elements of the array; then swapped in.
VmStatus replaceArray(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length, std::int32_t mode,
                      bool keepString) {
    const std::uint8_t* h = vmRefToHeader(vm, array);
    const std::uint32_t type = vmObjectElementType(h);
    const std::uint32_t old = vmObjectLength(h);
    const bool string = vmObjectIsString(h);
    ObjectRef fresh = 0;
    if (const VmStatus s = vmAllocArray(thread, vm, type, &fresh, length, mode)) return s;
    // Nothing refers to the new array until the swap, so the pin keeps it alive through the copy.
    VmPin pin(vm, fresh);
    if (const VmStatus s = copyArrayTraits(vm, array, fresh)) return s;
    const auto kept = static_cast<std::int32_t>(std::min<std::uint32_t>(old, static_cast<std::uint32_t>(length)));
    if (kept > 0)
        if (const VmStatus s = vmArrayCopy(thread, vm, array, 0, fresh, 0, kept, true)) return s;
    // The string mark goes on after the copy because vmArrayCopy takes a string as source but not
    // as destination.
    if (keepString && string) {
        std::uint8_t* data = vmMakeWritable(vm, fresh);
        if (!data) return status::kOutOfMemory;
        vmSetHeaderBit(data - 8, hdr::kCompactString);
    }
    // Until this call the original array is untouched, so any earlier failure leaves it as it was.
    return vmSwapStorage(thread, vm, array, fresh);
}

} // namespace

// Swaps what two handles point to, together with the kind bits that describe it. The other state
// bits stay with their handle number, as they do not belong to the storage.
void vmExchangeHandleEntries(HandleTable& t, std::uint32_t a, std::uint32_t b) {
    std::swap(t.entries[a], t.entries[b]);
    const std::uint8_t kindA = t.states[a] & hstate::kKindMask, kindB = t.states[b] & hstate::kKindMask;
    t.states[a] = static_cast<std::uint8_t>((t.states[a] & ~hstate::kKindMask) | kindB);
    t.states[b] = static_cast<std::uint8_t>((t.states[b] & ~hstate::kKindMask) | kindA);
}

// With handles 7 for the array and 9 for the replacement, the new storage gets 7 written in its
// header and hangs under entry 7, while the old storage moves to 9 and is freed. Callers go on
// using `array`; `replacement` must not be used after success. If the replacement cannot be made
// writable, nothing has changed.
VmStatus vmSwapStorage(VmThread*, VmInstance* vm, ObjectRef array, ObjectRef replacement) {
    std::uint8_t* data = vmMakeWritable(vm, replacement);
    if (!data) return status::kOutOfMemory;
    const std::uint32_t a = vmRefHandle(array), b = vmRefHandle(replacement);
    vmSetHeaderHandle(data - 8, a);
    // The old storage goes to b and is freed under it; its header still names
    // a, whose entry no longer points at it, so the chunk walks see it dead.
    vmExchangeHandleEntries(vm->handles, a, b);
    vmFreeObject(vm, b);
    return status::kOk;
}

// Zeroes from the offset to the end of the piece holding it, and no further. With 256-byte pieces
// and offset 300, that is 212 bytes of piece 1 from byte 44 on. An offset on a piece boundary has
// no partly used piece, so nothing is done; the same goes for contiguous arrays.
VmStatus vmArrayClearTail(VmInstance* vm, ObjectRef array, std::uint32_t byteOffset) {
    const std::uint8_t* h = vmRefToHeader(vm, array);
    const std::uint32_t pieceBytes = vmObjectIsContiguous(h) ? 0 : vmPiecedArrayOffsetMask(h + 8) + 1;
    if (pieceBytes == 0) return status::kOk;
    const std::uint32_t r = byteOffset % pieceBytes;
    if (r == 0) return status::kOk;
    const ObjectRef piece = vmPiecedArrayPiece(h + 8, byteOffset / pieceBytes);
    if (piece == 0) return status::kOk;
    std::uint8_t* data = vmMakeWritable(vm, piece);
    if (!data) return status::kOutOfMemory;
    std::memset(data + r, 0, pieceBytes - r);
    return status::kOk;
}

VmStatus vmArrayRealloc(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length, std::uint32_t pieceBytes,
                        bool keepString) {
    // A positive mode is the piece size in bytes, held to at most 4096; -1, as used below, asks
    // for a contiguous block.
    return replaceArray(thread, vm, array, length, static_cast<std::int32_t>(std::min(pieceBytes, 4096u)), keepString);
}

VmStatus vmArrayMakeContiguous(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length) {
    // A negative length means keeping the present one, so only the layout changes.
    if (length < 0) length = static_cast<std::int32_t>(vmObjectLength(vmRefToHeader(vm, array)));
    return replaceArray(thread, vm, array, length, -1, false);
}

// Contiguous arrays are rebuilt; pieced ones gain or lose pieces at the end, and the elements in
// the remaining pieces are not copied. A reference to the array stays valid either way.
VmStatus vmArrayChangeLength(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length) {
    if (length < 0) return status::kNegativeArraySize;
    if (length > static_cast<std::int32_t>(kMaxArrayLength)) return status::kOutOfMemory;
    const std::uint8_t* h = vmRefToHeader(vm, array);
    if (vmObjectInReadOnlyGroup(h)) return status::kGroupReadOnly;
    const std::uint32_t old = vmObjectLength(h), n = static_cast<std::uint32_t>(length);
    if (n == old) return status::kOk;
    const std::uint32_t type = vmObjectElementType(h);
    if (vmObjectIsContiguous(h)) {
        // The new size picks the layout: 63 references are 252 bytes and stay contiguous, 64 are
        // 256 bytes and become pieced.
        if ((n << vmTypeSizeShift(type)) < 256) return replaceArray(thread, vm, array, length, -1, false);
        return vmArrayRealloc(thread, vm, array, length, 256, false);
    }
    VmPin pin(vm, array);
    const std::uint32_t pieceBytes = vmPiecedArrayOffsetMask(h + 8) + 1;
    // Piece counts before and after, extra element included: 64 references take 65 * 4 = 260 bytes
    // and so need two pieces of 256.
    const std::uint32_t p = piecesFor(elementBytes(type, old), pieceBytes), q = piecesFor(elementBytes(type, n), pieceBytes);
    if (q > pieceTableCapacity(h)) {
        // A larger head with room to spare, swapped in for the old one.
        const std::uint32_t bytes = 12 + 4 * q + 16;
        const ObjectRef head = vmNewHandle(vm, thread);
        if (!head) return status::kOutOfMemory;
        VmPin headPin(vm, head);
        if (!vmChargeProcessHeap(thread, vm, bytes)) return status::kOutOfMemory;
        std::uint8_t* data = vmAllocStorage(vmHandleEntryOfRef(vm->handles, head), vm, bytes, head);
        if (!data) return status::kOutOfMemory;
        // Looked up again rather than taken from `h`, since the allocations above may have moved
        // the old head.
        const std::uint8_t* oldHead = vmRefToHeader(vm, array);
        // The length stays `old` for now, because the added pieces do not exist yet. The table
        // copy below brings over the references to the p existing pieces, which both heads share
        // until the swap.
        vmSetHeaderWord1(data - 8, hdr::kArray | (type << 17) | old | (vmHeaderWord1(oldHead) & kCopiedHeadBits));
        std::memcpy(data, oldHead + 8, 12 + 4 * p);
        if (const VmStatus s = vmSwapStorage(thread, vm, array, head)) return s;
    } else if (q < 2 && p > 1) {
        // When one piece is enough the table is dropped altogether. Going from 100 to 20
        // references with 256-byte pieces takes p from 2 to 1 and ends here; an array that already
        // had a single piece stays pieced.
        return vmArrayMakeContiguous(thread, vm, array, length);
    }
    const std::uint32_t shift = vmTypeSizeShift(type);
    for (std::uint32_t i = p; i < q; ++i) {
        if (const VmStatus s = vmAddArrayPiece(thread, vm, array, i, type, pieceBytes)) return s;
        // The count rises piece by piece, so the table never claims a piece that is not there. If
        // a later one cannot be added, the array still has its old length and stays usable.
        wrU32(vmRefToAddress(vm, array) + 4, i + 1);  // the head is writable: the piece was just stored
    }
    std::uint8_t* table = vmMakeWritable(vm, array);
    if (!table) return status::kOutOfMemory;
    if (q < p) {
        // The dropped entries are cleared and the count lowered, so the table no longer refers to
        // the pieces cut off.
        for (std::uint32_t i = q; i < p; ++i) wrU32(table + 12 + 4 * i, 0);
        wrU32(table + 4, q);
        if (vmIsSecureOldObjects(vm))
            if (const VmStatus s = vmArrayClearTail(vm, array, n << shift)) return s;
        // Clearing the tail may have made a piece writable, so the table address is fetched anew
        // before the header is written.
        table = vmMakeWritable(vm, array);
        if (!table) return status::kOutOfMemory;
    }
    // The length sits in the low 17 bits. When growing, it is raised only now that every new piece
    // is in place.
    vmSetHeaderWord1(table - 8, (vmHeaderWord1(table - 8) & ~0x1FFFFu) | n);
    // A shrink may have left old values behind the end of the last piece. Without this, going from
    // 100 to 90 elements and back could bring the former elements 90 to 99 into view again.
    if (n >= old) return vmArrayClearTail(vm, array, old << shift);
    return status::kOk;
}

VmStatus vmArrayRepiece(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t elementsPerPiece) {
    const std::uint8_t* h = vmRefToHeader(vm, array);
    if (vmObjectInReadOnlyGroup(h)) return status::kGroupReadOnly;
    const std::uint32_t shift = vmElementSizeShift(h);
    // The product is formed in 64 bits so that a huge request cannot wrap round and pass the
    // limit.
    if (elementsPerPiece <= 0 || (static_cast<std::uint64_t>(elementsPerPiece) << shift) > 4096) return kStatusBadPieceSize;
    // Rounded up to a power of two, because offsets are split into piece and remainder by shift
    // and mask: 100 becomes 128. This cannot exceed 4096 bytes, as the limit is itself a power of
    // two.
    std::uint32_t elements = 1;
    while (elements < static_cast<std::uint32_t>(elementsPerPiece)) elements <<= 1;
    return vmArrayRealloc(thread, vm, array, static_cast<std::int32_t>(vmObjectLength(h)), elements << shift, false);
}

std::uint32_t vmArrayElementsPerPiece(VmInstance* vm, ObjectRef array) {
    const std::uint8_t* h = vmRefToHeader(vm, array);
    // A contiguous array has no piece size, so a fixed 256 is reported whatever its element type.
    // Pieced arrays derive theirs: 256-byte pieces of four-byte elements give 64.
    if (vmObjectIsContiguous(h)) return 256;
    return (vmPiecedArrayOffsetMask(h + 8) + 1) >> vmElementSizeShift(h);
}

VmStatus vmMultiArraySizeCheck(VmThread* thread, VmInstance* vm, std::uint32_t given, std::uint32_t typeDims,
                               const std::int32_t* lengths, std::uint32_t elementShift) {
    if (given == 0) return status::kOk;
    // All lengths are tested first, so a negative one is reported even if an earlier one is
    // already too large for the heap.
    for (std::uint32_t i = 0; i < given; ++i)
        if (lengths[i] < 0) return status::kNegativeArraySize;
    std::uint64_t product = 1, total = 0;
    for (std::uint32_t i = 0; i < given; ++i) {
        const bool last = i + 1 == given;
        product *= static_cast<std::uint64_t>(lengths[i]);
        // `product` is the number of slots on this level. Lengths 3 and 4 with four-byte elements
        // add 3 * 4 and then 12 * 4, 60 bytes in all. If fewer lengths than dimensions are given,
        // the last level holds references and counts four bytes a slot. A zero length makes all
        // deeper levels add nothing.
        total += product * (last && given == typeDims ? (1u << elementShift) : 4u);
        if (total > vmProcessEntry(vm, thread ? thread->processIndex : 0)->heapLimit) return status::kOutOfMemory;
    }
    return status::kOk;
}

VmStatus vmAllocPrimitiveMultiArray(VmThread* thread, VmInstance* vm, ObjectRef* out, std::uint32_t given,
                                    const std::int32_t* lengths, std::uint32_t typeDims, std::uint32_t elementType) {
    *out = 0;
    if (typeDims > kMaxArrayDimensions || given > kMaxArrayDimensions) return status::kOutOfMemory;
    // A primitive element type has no class, hence kNoClass.
    return vmAllocMultiArray(thread, vm, out, given, typeDims, lengths, elementType, kNoClass);
}

// Puts the object at the front of a singly linked list whose link is the word at data + 4. It must
// not be on the list yet: registering the front object again would link it to itself.
VmStatus vmRegisterWeakRef(VmInstance* vm, ObjectRef weak) {
    std::uint8_t* data = vmMakeWritable(vm, weak);
    if (!data) return status::kOutOfMemory;
    vmSetHeaderBit(data - 8, hdr::kWeak);
    wrU32(data + 4, vm->weakReferenceList);
    vm->weakReferenceList = weak;
    return status::kOk;
}

// Takes the object out by pointing its predecessor past it; its own link word and weak bit are
// left alone. An object that is not on the list is no error.
VmStatus vmUnlinkWeakRef(VmInstance* vm, ObjectRef weak) {
    const ObjectRef next = rdU32(vmRefToAddress(vm, weak) + 4);
    if (vm->weakReferenceList == weak) {
        vm->weakReferenceList = next;
        return status::kOk;
    }
    // The links run one way only, so the predecessor has to be searched for from the front. The
    // validity test ends the walk at a broken link instead of following it.
    for (ObjectRef r = vm->weakReferenceList; r != 0 && vmIsValidRef(vm, r);) {
        const ObjectRef after = rdU32(vmRefToAddress(vm, r) + 4);
        if (after == weak) {
            std::uint8_t* data = vmMakeWritable(vm, r);
            if (!data) return status::kOutOfMemory;
            wrU32(data + 4, next);
            return status::kOk;
        }
        r = after;
    }
    return status::kOk;
}

// Size of the data after the 8-byte header, rounded up to whole words, so 22 becomes 24. For a
// pieced array it is the table by default: three pieces give 12 + 12 = 24. With `wholeArray` it is
// what the elements would take in one block.
std::uint32_t vmObjectDataBytes(const std::uint8_t* header, const VmInstance* vm, bool wholeArray) {
    const std::uint32_t w1 = vmHeaderWord1(header);
    std::uint32_t bytes = 0;
    const std::uint32_t type = vmObjectElementType(header), length = vmObjectLength(header);
    if (w1 & hdr::kPiece) {
        // A piece counts just the elements in its own length field, without the extra one.
        bytes = length << vmTypeSizeShift(type);
    } else if (!(w1 & (hdr::kArray | hdr::kCompactString))) {
        const std::uint8_t* d = vmClassRefDescriptor(vm, vmObjectClassRef(header, vm));
        // If the class has no descriptor, the size of the storage block stands in, which may be
        // more than the fields use.
        bytes = d ? vmClassInstanceWords(d) * 4u : vmHeaderBlockBytes(header) - 8;
    } else if ((w1 & hdr::kContiguous) || wholeArray) {
        bytes = elementBytes(type, length);
    } else {
        bytes = 12 + 4 * vmPiecedArrayPieceCount(header + 8);
    }
    return (bytes + 3) & ~3u;
}

// Tests whether the flag bits fit together. Arrays and pieces may not be both untraced and
// persistable, and a piece must also be contiguous. An object that is weak and persistable passes
// at once; other objects must have none of the listed bits.
bool vmHeaderFlagsValid(const std::uint8_t* header) {
    const std::uint32_t w1 = vmHeaderWord1(header);
    const bool untracedPersistable = (w1 & hdr::kUntraced) && (w1 & hdr::kPersistable);
    if (w1 & hdr::kArray) return !untracedPersistable;
    if (w1 & hdr::kPiece) return (w1 & hdr::kContiguous) && !untracedPersistable;
    if ((w1 & hdr::kWeak) && (w1 & hdr::kPersistable)) return true;
    return (w1 & (0xF0000u | hdr::kUntraced | hdr::kCompactString | hdr::kContiguous | hdr::kPiece)) == 0;
}

// Prepares a walk over the references held in one block. The iterator keeps a raw address, so it
// notes the change counter and must be finished before storage changes.
void vmRefFieldIterInit(RefFieldIter* it, VmInstance* vm, std::uint8_t* header) {
    *it = RefFieldIter{};
    it->vm = vm;
    it->edition = vm->changeCounter;
    it->words = header + 8;
    const std::uint32_t w1 = vmHeaderWord1(header);
    if (w1 & hdr::kContiguous) {
        const std::uint32_t type = vmObjectElementType(header);
        // Primitive, untraced and string blocks leave the count at 0, so the walk ends at once.
        const bool references = (w1 & (hdr::kArray | hdr::kPiece)) && !(w1 & (hdr::kUntraced | hdr::kCompactString)) &&
                                (type == jtype::kObject || type == jtype::kArray);
        if (references) it->count = vmObjectLength(header);
        return;
    }
    if (w1 & (hdr::kArray | hdr::kPiece | hdr::kCompactString)) {  // a piece table
        // The pieces are objects themselves, so even a pieced array of primitives yields its table
        // entries here.
        it->count = vmPiecedArrayPieceCount(it->words);
        it->words = vmPiecedArrayPieces(it->words);
        return;
    }
    it->map = vmObjectReferenceMap(vm, header);
}

// Returns the address of the next reference slot, or null at the end. A changed counter stops the
// VM, because the stored address could point to storage that has moved.
std::uint8_t* vmRefFieldIterNext(RefFieldIter* it) {
    if (it->vm->changeCounter != it->edition) vmFatalError(it->vm, status::kIterationMoved, "Assertion failed");
    // The map lists word indexes and ends with 255: a map of 1, 3, 255 yields the slots at bytes 4
    // and 12, then null. Since 255 is not stepped over, further calls keep returning null.
    if (it->map) return *it->map == 255 ? nullptr : it->words + 4 * *it->map++;
    return it->next < it->count ? it->words + 4 * it->next++ : nullptr;
}

} // namespace tarnel::jvm

