/*
 * Collects helpers for native code: prefixed host memory, pinned or copied object data, the error
 * text buffer and the flash-record bitmap. Two file-wide counters, shared by all VM instances,
 * follow the memory handed out and the objects natives hold. Pins pair with unpins and copies with
 * vmFreeObjectCopy; the access count is correct only if callers keep those pairs.
 */
#include "jvm/core/NativeSupport.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// Sums the sizes asked for, without the 4-byte prefixes.
std::uint32_t gNativeMemoryTotal = 0;
std::int32_t gNativeAccess = 0;

void nativeAccess(int delta) { gNativeAccess += delta; }

} // namespace

// A request for 100 bytes takes 104 from the host, stores 100 in front and returns the address 4
// bytes in. Such a block must go back through vmNativeFreeKeyed, as the host knows only the
// prefixed address.
void* vmNativeAlloc(VmInstance* vm, std::uint32_t size, std::uint32_t key) {
    auto* block = static_cast<std::uint8_t*>(vm->host->allocKeyed(size + 4, key));
    if (!block) return nullptr;
    wrU32(block, size);
    gNativeMemoryTotal += size;
    return block + 4;
}

void vmNativeFreeKeyed(VmInstance* vm, void* block) {
    if (!block) return;
    auto* prefixed = static_cast<std::uint8_t*>(block) - 4;
    // The size has to be read before the block is freed.
    gNativeMemoryTotal -= rdU32(prefixed);
    vm->host->freeKeyed(prefixed);
}

std::uint32_t vmNativeMemoryTotal() { return gNativeMemoryTotal; }
std::int32_t vmNativeAccessCount() { return gNativeAccess; }

std::uint8_t* vmPinObjectData(VmInstance* vm, ObjectRef ref) {
    std::uint8_t* data = vmMakeWritable(vm, ref);
    // Pins do not nest: a second pin gets null and leaves the count alone. The header sits 8 bytes
    // before the data and must be writable to take the bit.
    if (!data || vmObjectIsPinned(data - 8)) return nullptr;
    vmSetHeaderBit(data - 8, hdr::kPinned);
    nativeAccess(+1);
    return data;
}

std::uint32_t vmUnpinObjectData(VmInstance* vm, ObjectRef ref) {
    std::uint8_t* data = vmMakeWritable(vm, ref);
    if (!data) return 0;
    vmClearHeaderBit(data - 8, hdr::kPinned);
    nativeAccess(-1);
    return 0;
}

std::uint8_t* vmCopyObjectData(VmInstance* vm, ObjectRef ref, std::uint8_t** outBlock) {
    const std::uint8_t* header = vmRefToHeader(vm, ref);
    // Only the data is copied, not the 8-byte header. On failure neither the count nor the out
    // pointer changes.
    const std::uint32_t size = vmHeaderBlockBytes(header) - 8;
    auto* block = static_cast<std::uint8_t*>(vmTransientHeapAllocRetry(vm, size, ttag::kObjectCopy));
    if (!block) return nullptr;
    nativeAccess(+1);
    std::memcpy(block, header + 8, size);
    *outBlock = block;
    return block;
}

void vmFreeObjectCopy(VmInstance* vm, std::uint8_t* block) {
    if (!block) return;
    vmTransientHeapFree(&vm->transient, block);
    nativeAccess(-1);
}

VmStatus vmMarkUntraced(VmInstance* vm, ObjectRef ref) {
    std::uint8_t* data = vmMakeWritable(vm, ref);
    if (!data) return status::kOutOfMemory;
    std::uint8_t* h = data - 8;
    vmSetHeaderBit(h, hdr::kUntraced);
    vmClearHeaderBit(h, hdr::kPersistable);
    // A contiguous array or plain object is finished here; a pieced array keeps its elements in
    // separate objects that need the same marks.
    if (!vmHeaderBit(h, hdr::kArray) || vmObjectIsContiguous(h)) return status::kOk;
    const std::uint32_t pieces = vmPiecedArrayPieceCount(data);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        // The array's address is resolved again for each piece, since making a piece writable can
        // run out of memory and so may allocate. A failure midway leaves the array and the earlier
        // pieces marked.
        const ObjectRef piece = vmPiecedArrayPiece(vmRefToAddress(vm, ref), i);
        if (!piece || vmObjectIsUntraced(vmRefToHeader(vm, piece))) continue;
        std::uint8_t* p = vmMakeWritable(vm, piece);
        if (!p) return status::kOutOfMemory;
        vmSetHeaderBit(p - 8, hdr::kUntraced);
        vmClearHeaderBit(p - 8, hdr::kPersistable);
    }
    return status::kOk;
}

std::uint32_t vmTextRoom(const VmInstance* vm) {
    // One of the 128 characters is kept for the terminator: with 120 in use, 7 are left.
    return 127 - static_cast<std::uint32_t>(strnlen(vm->textBuffer, 127));
}

void vmTextBufferAppend(VmInstance* vm, const char* text) {
    const std::uint32_t room = vmTextRoom(vm);
    if (room == 0) return;
    const std::size_t length = strnlen(vm->textBuffer, 127);
    // strncat writes up to `room` characters and then a zero, so a full append ends exactly at
    // index 127; longer text is cut.
    std::strncat(vm->textBuffer + length, text, room);
    vm->textBuffer[127] = '\0';
}

bool vmFlashBitmapEnsure(VmInstance* vm) {
    if (vm->flashRecordBitmap) return true;
    vm->flashRecordBitmap =
        static_cast<std::uint32_t*>(vmTransientHeapAlloc(&vm->transient, vmBitArrayBytes(vm->maxHandles), ttag::kFixed));
    // Cleared at once, so a new bitmap starts with no record marked.
    if (vm->flashRecordBitmap) vmBitArrayClear(vm->flashRecordBitmap, vm->maxHandles);
    return vm->flashRecordBitmap != nullptr;
}

bool vmFlashBitmapTest(const VmInstance* vm, std::uint32_t record) {
    // A missing bitmap or an out-of-range record answers false.
    return vm->flashRecordBitmap && record < vm->maxHandles && vmBitTest(vm->flashRecordBitmap, record);
}

void vmFlashBitmapClearAll(VmInstance* vm) {
    if (vmFlashBitmapEnsure(vm)) vmBitArrayClear(vm->flashRecordBitmap, vm->maxHandles);
}

void vmFlashBitmapSetAll(VmInstance* vm) {
    if (vmFlashBitmapEnsure(vm)) vmBitArraySetAll(vm->flashRecordBitmap, vm->maxHandles);
}

void vmSetModuleAddress(VmInstance* vm, std::uint32_t moduleIndex, DeviceAddr address) {
    if (VmModule* m = vmModuleTableGet(vm, moduleIndex)) m->recordAddress = address;
}

// A sum over the whole heap, not the size of the largest block that could be allocated.
std::uint32_t vmTransientFreeBytes(const VmInstance* vm) { return vm->transient.size - vm->transient.used; }

bool vmCheckModuleReference(VmInstance* vm, VmThread* thread, std::uint32_t referencingRecord,
                            std::uint32_t referencedRecord) {
    // Reference record {instance, access rule 255, referencing handle,
    // referenced handle, entry index, class 0xFFFF00FF}.
    struct ReferenceRecord {
        VmInstance* vm;
        std::uint32_t accessRule;
        std::uint32_t referencingRecord;
        std::uint32_t referencedRecord;
        std::uint32_t entryIndex;
        ClassRef cls;
    } record{vm, 255, referencingRecord, referencedRecord, 0, kNoClass};
    // The record lives on this stack frame and is valid only during the call.
    return vm->host->checkReference(thread, &record);
}

bool vmCheckReferenceByName(VmInstance* vm, VmThread* thread, const char* moduleName) {
    return vmCheckModuleReference(vm, thread, 0, vm->host->findModule(moduleName));
}

void vmNativeScopeHook() {}

NativeCallScope::~NativeCallScope() { vmNativeScopeHook(); }

} // namespace tarnel::jvm
