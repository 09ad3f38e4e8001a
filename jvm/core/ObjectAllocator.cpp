/*
 * Builds objects, arrays and strings by taking a handle, charging the process heap, obtaining
 * storage and writing the header. Array creation is split in two: internal builders fill in the
 * array, its pieces and its type word, and outer entry points report the finished array to the
 * debugger. Multi-dimensional arrays are built by recursion over these builders, and strings are
 * byte arrays flagged in place. Both charging and allocation can collect, so fresh references are
 * pinned and storage addresses are fetched again after a nested allocation.
 */
#include "jvm/core/ObjectAllocator.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ArrayResize.h"
#include "jvm/core/Collector.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/StringIntern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnel::jvm {

namespace {

// Without a thread the allocation is charged to process 0.
VmProcess* processOf(VmInstance* vm, const VmThread* t) { return vmProcessEntry(vm, t ? t->processIndex : 0); }

// Rounds up to a power of two: 256 gives 8, 300 gives 9, and 0 or 1 gives 0.
std::uint32_t smallestShift(std::uint32_t bytes) {
    std::uint32_t s = 0;
    while ((1u << s) < bytes) ++s;
    return s;
}

// Storage for a handle already pinned by the caller; null on failure.
std::uint8_t* storageFor(VmThread* thread, VmInstance* vm, ObjectRef ref, std::uint32_t bytes) {
    // Charging may run a collection, which is why the handle must already be pinned.
    if (!vmChargeProcessHeap(thread, vm, bytes)) return nullptr;
    return vmAllocStorage(vmHandleEntryOfRef(vm->handles, ref), vm, bytes, ref);
}

bool hasElementSlot(std::uint32_t type) { return type == jtype::kByte || type == jtype::kChar || type == jtype::kObject; }

// An attached debugger hears of each new object or array; without one this
// is a single test of the hook table.
void reportAllocation(VmThread* thread, VmInstance* vm, ObjectRef ref) {
    if (vm->debugHooks && thread) [[unlikely]] {
        // The array entry points get here after the builder's own pin has ended, so the object
        // needs a new one while the hook runs.
        VmPin pin(vm, ref);
        vm->debugHooks->allocated(thread, ref);
    }
}

// A class reference without a descriptor yields id 0 and no flags, which the callers treat as a
// class that is not persistable.
std::uint32_t classIdAndFlags(const VmInstance* vm, ClassRef cls, std::uint16_t* flags) {
    const std::uint8_t* d = vmClassRefDescriptor(vm, cls);
    *flags = d ? vmClassFlags(d) : 0;
    return d ? vmClassId(d) : 0;
}

} // namespace

// Admits an allocation only while the total stays strictly below the limit: with 900 used and a
// limit of 1000, 99 bytes pass and 100 do not. The first miss logs a line and collects once, then
// the test is repeated. The sum is made in 64 bits so that a huge request cannot wrap around and
// pass.
bool vmChargeProcessHeap(VmThread* thread, VmInstance* vm, std::uint32_t bytes) {
    VmProcess* e = processOf(vm, thread);
    if (std::uint64_t{e->heapBytes} + bytes >= e->heapLimit) {
        char used[24], limit[24], line[160];
        vmSizeText(e->heapBytes, used, sizeof used);
        vmSizeText(e->heapLimit, limit, sizeof limit);
        std::snprintf(line, sizeof line, "VM:AHSDt=%u,i=%u,x=%u,s=%s,q=%s,z=%u\n", vmThreadIndex(thread),
                      thread && vmThreadInIramPool(thread) ? 1u : 0u, thread ? thread->processIndex : 0u, used, limit, bytes);
        vmOutput(vm, line);
        vmCollect(vm, 1);
        vmTraceValue(vm, "HSGC", e->heapBytes);
    }
    // Reads heapBytes again, because the collection above may have lowered it.
    if (std::uint64_t{e->heapBytes} + bytes < e->heapLimit) {
        e->heapBytes += bytes;
        return true;
    }
    // While the budget is suspended the request goes through without being added to heapBytes.
    if (vmStateFlag(vm, vmstate::kBudgetSuspended)) return true;
    vmTraceValue(vm, "HPEX", bytes);
    return false;
}

// Returns 0 for each kind of failure, so the caller cannot tell an abstract class from a full
// heap. With `force` set, an abstract class is instantiated too.
ObjectRef vmAllocObject(VmThread* thread, VmInstance* vm, ClassRef cls, bool force) {
    const std::uint8_t* d = vmClassRefDescriptor(vm, cls);
    if (!d) return 0;
    const std::uint16_t flags = vmClassFlags(d);
    if ((flags & classflag::kAbstract) && !force) return 0;
    const std::uint32_t size = 4u * vmClassInstanceWords(d);
    const ObjectRef ref = vmNewHandle(vm, thread);
    if (!ref) return 0;
    VmPin pin(vm, ref);
    std::uint8_t* data = storageFor(thread, vm, ref, size);
    if (!data) return 0;
    std::uint32_t w1 = vmClassId(d);
    if (flags & classflag::kPersistable) w1 |= hdr::kPersistable;
    if (flags & classflag::kNoGroup) w1 |= hdr::kNoGroup;
    // Storage addresses point at the data, and the 8-byte header lies directly before it.
    vmSetHeaderWord1(data - 8, w1);
    reportAllocation(thread, vm, ref);
    return ref;
}

// Makes one piece of a pieced array. Its length field counts elements, so 256 bytes of 4-byte
// elements are stored as 64. Pieces are not reported to the debugger, since only the array as a
// whole is visible to it.
ObjectRef vmAllocArrayPiece(VmThread* thread, VmInstance* vm, std::uint32_t type, std::uint32_t shift, std::uint32_t pieceBytes) {
    const ObjectRef ref = vmNewHandle(vm, thread);
    if (!ref) return 0;
    VmPin pin(vm, ref);
    std::uint8_t* data = storageFor(thread, vm, ref, pieceBytes);
    if (!data) return 0;
    vmSetHeaderWord1(data - 8, hdr::kPiece | hdr::kContiguous | (type << 17) | ((pieceBytes >> shift) & 0x1FFFF) | hdr::kPersistable);
    return ref;
}

namespace {

// An array of that element type, not yet reported to a debugger.
VmStatus allocArray(VmThread* thread, VmInstance* vm, std::uint32_t type, ObjectRef* out, std::int32_t length,
                    std::int32_t mode) {
    *out = 0;
    // Tested before the cast to unsigned, which would turn -1 into a huge length and yield the
    // wrong status.
    if (length < 0) return status::kNegativeArraySize;
    // The header keeps the length in 17 bits with the type directly above, so a longer array would
    // spill into the type field.
    if (static_cast<std::uint32_t>(length) > kMaxArrayLength) return status::kOutOfMemory;
    const std::uint32_t shift = vmTypeSizeShift(type);
    // An object array of length 10 occupies 11 slots, 44 bytes, while its header still says 10.
    const std::uint32_t elements = static_cast<std::uint32_t>(length) + (hasElementSlot(type) ? 1 : 0);
    const std::uint32_t bytes = elements << shift;
    if (bytes > kMaxArrayBytes) return status::kOutOfMemory;
    const ObjectRef ref = vmNewHandle(vm, thread);
    if (!ref) return status::kOutOfMemory;
    VmPin pin(vm, ref);
    const std::uint32_t lengthBits = static_cast<std::uint32_t>(length) & 0x1FFFF;

    // The mode selects the layout: negative demands one contiguous block, 0 decides by size, and a
    // positive value is the piece size in bytes.
    const bool forced = mode < 0;
    if (forced || (mode == 0 && bytes <= kContiguousLimit)) {
        if (forced && bytes + 16 >= kRamChunkCapacity) return status::kOutOfMemory;
        if (std::uint8_t* data = storageFor(thread, vm, ref, bytes)) {
            vmSetHeaderWord1(data - 8, hdr::kArray | lengthBits | (type << 17) | hdr::kContiguous | hdr::kPersistable);
            *out = ref;
            return status::kOk;
        }
        // An automatic request that found no contiguous block goes on to try pieces, reusing the
        // same handle.
        if (forced) return status::kOutOfMemory;
    }

    const std::uint32_t pieceBytes = mode > 0 ? static_cast<std::uint32_t>(mode) : (shift < 3 ? 256u : 512u);
    // Rounds up so that the last piece may be partly used: 5000 bytes in 256-byte pieces need 20,
    // which hold 5120.
    const std::uint32_t pieces = (bytes + pieceBytes - 1) / pieceBytes;
    // The table has 12 fixed bytes before its references, so 20 pieces take 92 bytes.
    std::uint8_t* table = storageFor(thread, vm, ref, 12 + 4 * pieces);
    if (!table) return status::kOutOfMemory;
    // Leaving out kContiguous is what marks the array as pieced.
    vmSetHeaderWord1(table - 8, hdr::kArray | lengthBits | (type << 17) | hdr::kPersistable);
    // Shift and mask split a byte offset into a piece and a position within it: with 256-byte
    // pieces, offset 1000 falls in piece 3 at byte 232.
    const std::uint32_t pieceShift = smallestShift(pieceBytes);
    wrU32(table + 4, pieces);
    wrU16(table + 8, static_cast<std::uint16_t>((1u << pieceShift) - 1));
    wrU16(table + 10, static_cast<std::uint16_t>(pieceShift));
    // The caller gets the reference only once the last piece is in place. The table pointer must
    // not be used from here on, as adding a piece can move the table.
    for (std::uint32_t i = 0; i < pieces; ++i)
        if (const VmStatus s = vmAddArrayPiece(thread, vm, ref, i, type, pieceBytes)) return s;
    *out = ref;
    return status::kOk;
}

// An array of objects of that class.
VmStatus allocObjectArray(VmThread* thread, VmInstance* vm, ObjectRef* out, ClassRef elementClass, std::int32_t length,
                          std::int32_t mode) {
    VmStatus s = allocArray(thread, vm, jtype::kObject, out, length, mode);
    if (s != status::kOk) return s;
    // The pin inside allocArray ended when it returned, and vmMakeWritable needs the array to stay
    // alive.
    VmPin pin(vm, *out);
    std::uint16_t flags = 0;
    const std::uint32_t classId = classIdAndFlags(vm, elementClass, &flags);
    std::uint8_t* data = vmMakeWritable(vm, *out);
    if (!data) return status::kOutOfMemory;
    wrU32(vmArrayTypeDescriptor(vm, data - 8), vmMakeArrayTypeWord(classId, 1, jtype::kObject));
    // allocArray marks arrays persistable by default. An object array follows its element class
    // instead, so the bit is taken away when the class lacks it.
    if (!(flags & classflag::kPersistable)) vmClearHeaderBit(data - 8, hdr::kPersistable);
    return status::kOk;
}

} // namespace

// Reporting sits here and not in allocArray, so that object and nested arrays can first receive
// their type word.
VmStatus vmAllocArray(VmThread* thread, VmInstance* vm, std::uint32_t type, ObjectRef* out, std::int32_t length,
                      std::int32_t mode) {
    const VmStatus s = allocArray(thread, vm, type, out, length, mode);
    if (s == status::kOk) reportAllocation(thread, vm, *out);
    return s;
}

VmStatus vmAddArrayPiece(VmThread* thread, VmInstance* vm, ObjectRef array, std::uint32_t index, std::uint32_t type,
                         std::uint32_t pieceBytes) {
    const ObjectRef piece = vmAllocArrayPiece(thread, vm, type, vmTypeSizeShift(type), pieceBytes);
    if (!piece) return status::kOutOfMemory;
    // Pins only the new piece. The array must be pinned by the caller, as allocArray does.
    VmPin piecePin(vm, piece);
    std::uint8_t* table = vmMakeWritable(vm, array);  // the head may have moved meanwhile
    if (!table) return status::kOutOfMemory;
    wrU32(table + 12 + 4 * index, piece);
    return status::kOk;
}

VmStatus vmAllocObjectArray(VmThread* thread, VmInstance* vm, ObjectRef* out, ClassRef elementClass, std::int32_t length,
                            std::int32_t mode) {
    const VmStatus s = allocObjectArray(thread, vm, out, elementClass, length, mode);
    if (s == status::kOk) reportAllocation(thread, vm, *out);
    return s;
}

namespace {

// Builds level `level` of a multi-dimensional array.
VmStatus buildLevel(VmThread* thread, VmInstance* vm, ObjectRef* out, std::uint32_t level, std::uint32_t given,
                    std::uint32_t typeDims, const std::int32_t* lengths, std::uint32_t elementType, ClassRef elementClass) {
    // For a type of three dimensions with lengths 2 and 3 given, level 0 makes an array of 2,
    // level 1 makes two arrays of 3, and their slots stay null. The one-dimension case below is
    // reached only when each dimension has a length or the type has just one.
    const std::uint32_t remainingDims = typeDims - level;
    if (remainingDims == 1) {
        if (elementType == jtype::kObject) return vmAllocObjectArray(thread, vm, out, elementClass, lengths[level], 0);
        return vmAllocArray(thread, vm, elementType, out, lengths[level], 0);
    }
    VmStatus s = allocArray(thread, vm, jtype::kObject, out, lengths[level], 0);
    if (s != status::kOk) return s;
    VmPin pin(vm, *out);
    std::uint16_t flags = 0;
    const std::uint32_t classId = elementType == jtype::kObject ? classIdAndFlags(vm, elementClass, &flags) : 0;
    std::uint8_t* data = vmMakeWritable(vm, *out);
    if (!data) return status::kOutOfMemory;
    // Each level records how many dimensions remain from it downwards, so the outer array of a
    // three-dimensional type says 3 and those inside it say 2.
    wrU32(vmArrayTypeDescriptor(vm, data - 8), vmMakeArrayTypeWord(classId, remainingDims, elementType));
    reportAllocation(thread, vm, *out);
    if (level + 1 >= given) return status::kOk;  // inner levels stay null
    for (std::int32_t i = 0; i < lengths[level]; ++i) {
        ObjectRef inner = 0;
        s = buildLevel(thread, vm, &inner, level + 1, given, typeDims, lengths, elementType, elementClass);
        if (s != status::kOk) return s;
        // Looked up anew on each turn, because building the inner array may have moved this one.
        std::uint8_t* slot = vmArrayWritableElement(vm, *out, 4u * static_cast<std::uint32_t>(i));
        if (!slot) return status::kOutOfMemory;
        wrU32(slot, inner);
    }
    return status::kOk;
}

} // namespace

VmStatus vmAllocMultiArray(VmThread* thread, VmInstance* vm, ObjectRef* out, std::uint32_t given, std::uint32_t typeDims,
                           const std::int32_t* lengths, std::uint32_t elementType, ClassRef elementClass) {
    *out = 0;
    // Keeps the recursion within the `given` entries of lengths.
    if (given == 0 || given > typeDims) return status::kInternalError;
    const std::uint32_t shift = vmTypeSizeShift(elementType);
    // Runs before the first allocation, so a refused shape leaves no half-built tree behind.
    if (const VmStatus s = vmMultiArraySizeCheck(thread, vm, given, typeDims, lengths, shift)) return s;
    return buildLevel(thread, vm, out, 0, given, typeDims, lengths, elementType, elementClass);
}

// Turns the array into a string by setting a header bit, without copying, so the same reference
// now names a string. Interning needs a thread and its result may be another reference, so callers
// must use the returned one.
ObjectRef vmByteArrayToString(VmThread* thread, VmInstance* vm, ObjectRef array, bool intern) {
    std::uint8_t* h = vmRefToHeader(vm, array);
    if (!vmObjectIsString(h)) {
        std::uint8_t* data = vmMakeWritable(vm, array);
        if (!data) return 0;
        vmSetHeaderBit(data - 8, hdr::kCompactString);
    }
    return intern && thread ? vmInternString(thread, array) : array;
}

ObjectRef vmMakeByteArray(VmThread* thread, VmInstance* vm, const void* bytes, std::uint32_t n) {
    ObjectRef array = 0;
    if (vmAllocArray(thread, vm, jtype::kByte, &array, static_cast<std::int32_t>(n), 0) != status::kOk) return 0;
    VmPin pin(vm, array);
    std::uint32_t done = 0;
    // Copies window by window, because a pieced array has no single address range. With n of 0 the
    // loop is skipped and `bytes` is never read.
    while (done < n) {
        std::uint32_t count = 0;
        std::uint32_t lock = 0;
        std::uint8_t* window = vmArrayPinElements(vm, array, done, &count, &lock);
        if (!window) return 0;
        // A window may reach past the requested bytes, for instance into the unused end of the
        // last piece.
        const std::uint32_t take = std::min(count, n - done);
        std::memcpy(window, static_cast<const std::uint8_t*>(bytes) + done, take);
        vmArrayUnpinElements(vm, lock);
        done += take;
    }
    return array;
}

// A negative length means that the text ends at its NUL. A given length is used as it is, so the
// text may then contain NUL bytes.
ObjectRef vmMakeStringFromText(VmThread* thread, VmInstance* vm, const char* text, std::int32_t length, bool intern) {
    const std::uint32_t n = length < 0 ? static_cast<std::uint32_t>(std::strlen(text)) : static_cast<std::uint32_t>(length);
    const ObjectRef array = vmMakeByteArray(thread, vm, text, n);
    return array ? vmByteArrayToString(thread, vm, array, intern) : 0;
}

} // namespace tarnel::jvm
