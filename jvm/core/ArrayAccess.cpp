/*
 * Turns byte offsets into addresses for arrays that are either one block or a table of pieces, and
 * builds windows and copying on that. vmArrayRange does the splitting: the pin, range and copy-out
 * functions ask it for a block, a local offset and a run length, and long transfers loop over such
 * runs. Anything that writes goes through vmMakeWritable first, which can hand back storage at
 * another address, so addresses are fetched after that call. A pin is one header bit, and the lock
 * it yields has to go back to vmArrayUnpinElements.
 */
#include "jvm/core/ArrayAccess.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/TypeTests.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

bool isPieced(const std::uint8_t* h) { return !vmObjectIsContiguous(h); }

bool isReferenceType(std::uint32_t t) { return t == jtype::kObject || t == jtype::kArray; }

// Copies the whole array into `buffer` or, with `intoArray`, the buffer back
// into the array through pins; false when a pin fails.
bool copyWholeArray(VmInstance* vm, ObjectRef array, std::uint8_t* buffer, std::uint32_t total, bool intoArray) {
    // Each turn handles one contiguous run, so a pieced array takes one turn per piece. When
    // writing back, a piece is pinned only for its own memcpy; a failure part way leaves the
    // earlier pieces already written.
    std::uint32_t done = 0;
    while (done < total) {
        std::uint32_t count = 0;
        if (intoArray) {
            ObjectRef lock = 0;
            std::uint8_t* w = vmArrayPinElements(vm, array, done, &count, &lock);
            if (!w) return false;
            count = std::min(count, total - done);
            std::memcpy(w, buffer + done, count);
            vmArrayUnpinElements(vm, lock);
        } else {
            const std::uint8_t* r = vmArrayElementRange(vm, array, done, &count);
            count = std::min(count, total - done);
            std::memcpy(buffer + done, r, count);
        }
        // A run of zero bytes would never advance `done`, so it ends the loop as a failure.
        if (count == 0) return false;
        done += count;
    }
    return true;
}

// A transient copy of the whole array (owner tag `tag`), kept in `out`.
std::uint8_t* copyOutWholeArray(VmInstance* vm, ObjectRef array, unsigned tag, ArrayElementsHandle* out) {
    const std::uint32_t total = vmArrayTotalBytes(vm, array);
    auto* block = static_cast<std::uint8_t*>(vmTransientHeapAllocRetry(vm, total, tag));
    if (!block) return nullptr;
    copyWholeArray(vm, array, block, total, false);
    out->copy = block;
    return block;
}

} // namespace

// Counts the elements proper: 10 references of four bytes give 10 << 2 = 40. The extra element
// that some array types reserve is not part of it.
std::uint32_t vmArrayTotalBytes(VmInstance* vm, ObjectRef array) {
    const std::uint8_t* h = vmRefToHeader(vm, array);
    return vmObjectLength(h) << vmElementSizeShift(h);
}

// With 256-byte pieces and 600 bytes in total, offset 300 has its boundary at 256 + 255 + 1 = 512,
// so the result is piece 1, offset 44 and count 212. In the last piece the total takes the place
// of the boundary, and an offset past the end gives count 0.
ObjectRef vmArrayRange(VmInstance* vm, ObjectRef array, std::uint32_t* offset, std::uint32_t* count) {
    std::uint8_t* h = vmRefToHeader(vm, array);
    const std::uint32_t total = vmObjectLength(h) << vmElementSizeShift(h);
    const std::uint32_t o = *offset;
    if (!isPieced(h)) {
        *count = total > o ? total - o : 0;
        return array;
    }
    const std::uint8_t* table = h + 8;
    const std::uint32_t shift = vmPiecedArrayShift(table);
    const std::uint32_t mask = vmPiecedArrayOffsetMask(table);
    const std::uint32_t boundary = (o & ~mask) + mask + 1;
    *count = std::min(boundary, total) > o ? std::min(boundary, total) - o : 0;
    std::uint32_t piece = o >> shift;
    // An offset exactly at the end of a full last piece would index one entry past the table. For
    // 512 of 512 bytes, piece 2 becomes piece 1, with count 0.
    if (*count == 0 && (o & mask) == 0 && piece > 0) piece -= 1;
    *offset = o & mask;
    return vmPiecedArrayPiece(table, piece);
}

// Start of the piece that holds the offset, counted from the start of the array: with 256-byte
// pieces 300 gives 256. A contiguous array acts as a single piece starting at 0, which lets the
// backward copy treat both layouts alike.
std::uint32_t vmArrayPieceOffset(VmInstance* vm, ObjectRef array, std::uint32_t offset) {
    const std::uint8_t* h = vmRefToHeader(vm, array);
    if (!isPieced(h)) return 0;
    return offset & ~vmPiecedArrayOffsetMask(h + 8);
}

// For reading only, as the address may lie in flash. The offset is not checked against the length,
// so the caller must have done that; the 8 skipped bytes are the object header.
std::uint8_t* vmArrayElementPtr(VmInstance* vm, ObjectRef array, std::uint32_t offset) {
    std::uint8_t* h = vmRefToHeader(vm, array);
    if (!isPieced(h)) return h + 8 + offset;
    const std::uint8_t* table = h + 8;
    const ObjectRef piece = vmPiecedArrayPiece(table, offset >> vmPiecedArrayShift(table));
    return vmRefToAddress(vm, piece) + (offset & vmPiecedArrayOffsetMask(table));
}

// Like vmArrayElementPtr, but the block is made writable first; null means that this failed. For a
// pieced array only the piece that holds the offset is made writable.
std::uint8_t* vmArrayWritableElement(VmInstance* vm, ObjectRef array, std::uint32_t offset) {
    std::uint8_t* h = vmRefToHeader(vm, array);
    if (!isPieced(h)) {
        std::uint8_t* data = vmMakeWritable(vm, array);
        if (!data) return nullptr;
        // The writable form of a contiguous array may itself be pieced. Then `data` is a piece
        // table rather than elements, and the lookup goes on from the new head.
        if (!isPieced(data - 8)) return data + offset;
        h = data - 8;
    }
    const std::uint8_t* table = h + 8;
    const ObjectRef piece = vmPiecedArrayPiece(table, offset >> vmPiecedArrayShift(table));
    std::uint8_t* data = vmMakeWritable(vm, piece);
    return data ? data + (offset & vmPiecedArrayOffsetMask(table)) : nullptr;
}

// `offset` is a local copy here, so vmArrayRange can rewrite it without the caller noticing. The
// run ends with the piece, and callers wanting more must ask again at offset + count.
std::uint8_t* vmArrayElementRange(VmInstance* vm, ObjectRef array, std::uint32_t offset, std::uint32_t* count) {
    const ObjectRef block = vmArrayRange(vm, array, &offset, count);
    return vmRefToAddress(vm, block) + offset;
}

std::uint8_t* vmArrayPinElements(VmInstance* vm, ObjectRef array, std::uint32_t offset, std::uint32_t* count, ObjectRef* lock) {
    *lock = 0;
    const ObjectRef block = vmArrayRange(vm, array, &offset, count);
    std::uint8_t* data = vmMakeWritable(vm, block);
    // One bit cannot count holders: if a second pin were granted, the first unpin would release
    // the block for both. An already pinned block is therefore refused, and `lock` stays 0.
    if (!data || vmObjectIsPinned(data - 8)) return nullptr;
    vmSetHeaderBit(data - 8, hdr::kPinned);
    *lock = block;
    return data + offset;
}

void vmArrayUnpinElements(VmInstance* vm, ObjectRef lock) {
    // Lock 0 is what a failed pin leaves behind, so it can be passed here without a test.
    if (!lock) return;
    if (std::uint8_t* data = vmMakeWritable(vm, lock)) vmClearHeaderBit(data - 8, hdr::kPinned);
}

// Copies one run only, up to the end of the piece, and reports its size in `count`. Changes to the
// copy do not reach the array. The result and `copy` are the same block, to be given back through
// vmArrayFreeElementCopy.
std::uint8_t* vmArrayCopyElementsOut(VmInstance* vm, ObjectRef array, std::uint32_t offset, std::uint32_t* count, void** copy) {
    *copy = nullptr;
    const std::uint8_t* from = vmArrayElementRange(vm, array, offset, count);
    auto* block = static_cast<std::uint8_t*>(vmTransientHeapAllocRetry(vm, *count, ttag::kRangeCopy));
    if (!block) return nullptr;
    std::memcpy(block, from, *count);
    *copy = block;
    return block;
}

void vmArrayFreeElementCopy(VmInstance* vm, void* copy) { vmTransientHeapFree(&vm->transient, copy); }

// Opens a writable window on the whole array, to be closed with vmArrayCommitElements. An array in
// a read-only group is refused before anything is allocated, and the state flag lets the caller
// tell this null from the others.
std::uint8_t* vmArrayElements(VmInstance* vm, ObjectRef array, ArrayElementsHandle* out) {
    *out = {};
    std::uint8_t* h = vmRefToHeader(vm, array);
    if (vmObjectInReadOnlyGroup(h)) {
        vmSetStateFlag(vm, vmstate::kGroupWriteRefused);
        return nullptr;
    }
    if (!isPieced(h)) {
        std::uint8_t* data = vmMakeWritable(vm, array);
        // The array is made writable before the layout is tested again, because that step can turn
        // it into a pieced one. Only a block that is still contiguous is pinned and handed out
        // directly; otherwise the code falls through to a transient copy. A refused pin returns
        // null and does not fall back to the copy.
        if (data && !isPieced(data - 8)) {
            std::uint32_t count = 0;
            return vmArrayPinElements(vm, array, 0, &count, &out->lock);
        }
    }
    return copyOutWholeArray(vm, array, ttag::kWritableCopy, out);
}

VmStatus vmArrayCommitElements(VmInstance* vm, ObjectRef array, std::uint8_t* buffer, const ArrayElementsHandle& handle) {
    // A null buffer comes from a window that failed to open, so there is nothing to write or
    // release.
    if (!buffer) return status::kOk;
    // Without a copy the caller wrote straight into the array, and dropping the pin is all that
    // remains.
    if (!handle.copy) {
        vmArrayUnpinElements(vm, handle.lock);
        return status::kOk;
    }
    const bool written = copyWholeArray(vm, array, buffer, vmArrayTotalBytes(vm, array), true);
    // The copy is freed whether or not the write-back worked, so the handle must not be committed
    // twice.
    vmTransientHeapFree(&vm->transient, handle.copy);
    return written ? status::kOk : status::kOutOfMemory;
}

const std::uint8_t* vmArrayElementsReadOnly(VmInstance* vm, ObjectRef array, ArrayElementsHandle* out) {
    *out = {};
    std::uint8_t* h = vmRefToHeader(vm, array);
    if (!isPieced(h)) {
        // No pin is set here; `lock` merely records the array. Such a handle belongs to
        // vmArrayReleaseElements: vmArrayCommitElements would take `lock` for a pin and clear a
        // bit that another holder may have set.
        out->direct = true;
        out->lock = array;
        return h + 8;
    }
    return copyOutWholeArray(vm, array, ttag::kReadOnlyCopy, out);
}

void vmArrayReleaseElements(VmInstance* vm, ObjectRef, const ArrayElementsHandle& handle) {
    if (!handle.direct) vmTransientHeapFree(&vm->transient, handle.copy);
}

// Unlike vmArrayElements this neither pins, copies nor sets a state flag. Null covers a read-only
// group, a pieced array and a failure to make it writable, so the caller needs another path for
// all three.
std::uint8_t* vmArrayContiguousWritable(VmInstance* vm, ObjectRef array) {
    std::uint8_t* h = vmRefToHeader(vm, array);
    if (vmObjectInReadOnlyGroup(h) || isPieced(h)) return nullptr;  // re-laying out pieced arrays comes with resizing
    std::uint8_t* data = vmMakeWritable(vm, array);
    return data && !isPieced(data - 8) ? data : nullptr;
}

const std::uint8_t* vmArrayContiguousReadable(VmInstance* vm, ObjectRef array) {
    std::uint8_t* h = vmRefToHeader(vm, array);
    return isPieced(h) ? nullptr : h + 8;
}

bool vmIsArrayRef(const VmInstance* vm, std::uint32_t value) {
    // The value may be any number, so it must prove to be a reference before its header is read.
    if (!vmIsValidRef(vm, value)) return false;
    const std::uint8_t* h = vmRefToHeader(vm, value);
    return vmObjectIsArray(h) || vmObjectIsString(h);
}

bool vmArrayStoreCheck(VmInstance* vm, ObjectRef array, ObjectRef value) {
    if (value == 0) return true;
    std::uint8_t* h = vmRefToHeader(vm, array);
    const std::uint8_t* word = vmArrayTypeDescriptor(vm, h);
    // An array without a type word carries nothing to check against, so every value is accepted.
    if (!word) return true;
    const std::uint32_t w = rdU32(word);
    if (const std::uint32_t dims = vmArrayTypeDimensions(w); dims > 1) {
        // An element of a multi-dimensional array is an array of the element
        // type with one dimension less.
        const std::uint32_t type = vmArrayTypeElementType(w);
        // Primitive element types are compared by type code, without any class: a two-dimensional
        // int array takes only int arrays of one dimension.
        if (type != jtype::kObject && type != jtype::kString) return vmRefIsArrayOf(vm, value, type, dims - 1);
        const ClassRef element = type == jtype::kString ? vmWellKnownClass(vm, WellKnownClass::kString)
                                                        : vmClassTableLookup(vm, vmArrayTypeClassId(w));
        return vmIsArrayOfType(vm, value, element, dims - 1);
    }
    const std::uint32_t elementClass = vmArrayTypeClassId(w);
    if (elementClass == vm->rootClassId) return true;
    const std::uint8_t* vh = vmRefToHeader(vm, value);
    // Instances of subclasses and implementers of the element class are stored too.
    const ClassRef target = vmClassTableLookup(vm, elementClass);
    const ClassRef source = vmClassOf(vm, value);
    // Assignability needs both classes resolved. If either is unknown, only a plain object with
    // exactly the element's class id passes.
    if (target != kNoClass && source != kNoClass) return vmIsAssignable(vm, source, target);
    return !vmObjectIsArray(vh) && !vmObjectIsString(vh) && vmObjectClassId(vh) == elementClass;
}

VmStatus vmArrayCopy(VmThread*, VmInstance* vm, ObjectRef source, std::int32_t si, ObjectRef destination, std::int32_t di,
                     std::int32_t n, bool stringSourceAllowed) {
    if (source == 0 || destination == 0) return status::kNullPointer;
    const std::uint8_t* sh = vmRefToHeader(vm, source);
    const std::uint8_t* dh = vmRefToHeader(vm, destination);
    // A string may be read from when the caller allows it, but is never accepted as the
    // destination.
    const bool sourceOk = vmObjectIsArray(sh) || (stringSourceAllowed && vmObjectIsString(sh));
    if (!sourceOk || !vmObjectIsArray(dh)) return status::kArrayStore;
    const std::uint32_t st = vmObjectElementType(sh), dt = vmObjectElementType(dh);
    const bool references = isReferenceType(st) || isReferenceType(dt);
    // Reference arrays mix freely at this point, since each element is checked later; primitive
    // arrays must have the same element type.
    if (references ? !(isReferenceType(st) && isReferenceType(dt)) : st != dt) return status::kArrayStore;
    if (si < 0 || di < 0 || n < 0) return status::kArrayIndex;
    // The sums are 64 bits wide because an index and a count near 2147483647 would overflow 32
    // bits and slip past the length test. This runs before the n == 0 exit, so an empty copy with
    // a bad index still fails.
    const std::uint64_t sEnd = std::uint64_t(si) + std::uint64_t(n), dEnd = std::uint64_t(di) + std::uint64_t(n);
    if (sEnd > vmObjectLength(sh) || dEnd > vmObjectLength(dh)) return status::kArrayIndex;
    if (n == 0) return status::kOk;
    // Copying upwards within one array would overwrite source elements before they are read. With
    // si = 0, di = 2 and n = 5, writing element 2 first would lose the value meant for element 4.
    const bool backwards = source == destination && si < di && di < si + n;
    const std::uint32_t shift = vmTypeSizeShift(st);

    if (references) {
        // References go one at a time because each needs its own store check. When one is refused,
        // those already stored stay in the destination. The value is read before the slot is made
        // writable, so a change of storage cannot affect it.
        for (std::int32_t k = 0; k < n; ++k) {
            const std::int32_t i = backwards ? n - 1 - k : k;
            const ObjectRef value = rdU32(vmArrayElementPtr(vm, source, std::uint32_t(si + i) << 2));
            if (!vmArrayStoreCheck(vm, destination, value)) return status::kArrayStore;
            std::uint8_t* slot = vmArrayWritableElement(vm, destination, std::uint32_t(di + i) << 2);
            if (!slot) return status::kOutOfMemory;
            wrU32(slot, value);
        }
        return status::kOk;
    }

    std::uint32_t remaining = std::uint32_t(n) << shift;
    // Every step is cut to the shortest of destination run, source run and rest. With 256-byte
    // pieces, source offset 200, destination offset 0 and 300 bytes, the steps are 56, 200 and 44.
    if (!backwards) {
        std::uint32_t so = std::uint32_t(si) << shift, dof = std::uint32_t(di) << shift;
        while (remaining > 0) {
            std::uint32_t dcount = 0, scount = 0;
            ObjectRef lock = 0;
            std::uint8_t* to = vmArrayPinElements(vm, destination, dof, &dcount, &lock);
            if (!to) return status::kOutOfMemory;
            // Fetched only after the pin: source and destination can be the same block, and making
            // it writable may have changed its address.
            const std::uint8_t* from = vmArrayElementRange(vm, source, so, &scount);
            const std::uint32_t m = std::min({dcount, scount, remaining});
            std::memmove(to, from, m);
            vmArrayUnpinElements(vm, lock);
            so += m;
            dof += m;
            remaining -= m;
        }
        return status::kOk;
    }
    // Overlapping within one array: from the ends down, run by run.
    std::uint32_t sEndB = std::uint32_t(sEnd) << shift, dEndB = std::uint32_t(dEnd) << shift;
    while (remaining > 0) {
        // Runs are measured back from the last byte, hence the - 1: an end of 512 lies in the
        // piece starting at 256 and gives 256 bytes, whereas looking up 512 itself would give 0
        // and stall the loop. Ends of 300 and 400 give runs of 44 and 144, so 44 bytes move. A
        // contiguous array is done in one step.
        const std::uint32_t sRun = sEndB - vmArrayPieceOffset(vm, source, sEndB - 1);
        const std::uint32_t dRun = dEndB - vmArrayPieceOffset(vm, destination, dEndB - 1);
        const std::uint32_t m = std::min({sRun, dRun, remaining});
        std::uint32_t dcount = 0;
        ObjectRef lock = 0;
        std::uint8_t* to = vmArrayPinElements(vm, destination, dEndB - m, &dcount, &lock);
        if (!to) return status::kOutOfMemory;
        const std::uint8_t* from = vmArrayElementPtr(vm, source, sEndB - m);
        // The two ranges may overlap inside one run, which memmove allows for; source bytes
        // overwritten above this run were moved by earlier turns.
        std::memmove(to, from, m);
        vmArrayUnpinElements(vm, lock);
        sEndB -= m;
        dEndB -= m;
        remaining -= m;
    }
    return status::kOk;
}

} // namespace tarnel::jvm
