// Copy-on-write: objects in flash are copied into RAM before their first write.
#include "jvm/core/ArrayResize.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// The comparison is strict: 1024 four-byte elements (4096 bytes) are still copied as one block,
// while 1025 (4100 bytes) take the pieced path.
constexpr std::uint32_t kLargeConstantBytes = 4096;

} // namespace

// Gives the address of the word that ref names, in RAM, or null when a read-only group refuses the
// write or storage runs out. The handle number stays the same and only its entry changes, so
// references stay valid, but data pointers taken before the call must be fetched again.
std::uint8_t* vmMakeWritable(VmInstance* vm, ObjectRef ref) {
    const std::uint32_t h = vmRefHandle(ref);
    std::uint8_t kind = vm->handles.states[h] & hstate::kKindMask;
    if (kind == hstate::kKindRam) [[likely]]
        return vmRefToAddress(vm, ref);
    const std::uint8_t* header = vmRefToHeader(vm, ref);
    if (vmObjectInReadOnlyGroup(header)) {
        vmSetStateFlag(vm, vmstate::kGroupWriteRefused);
        return nullptr;
    }
    VmPin pin(vm, vmMakeRef(h, 0));
    std::uint32_t size = kind == hstate::kKindModuleConstant ? vmObjectDataBytes(header, vm, false)
                                                              : vmHeaderBlockBytes(header) - 8;
    if (kind == hstate::kKindModuleConstant && vmHeaderBit(header, hdr::kArray) &&
        (vmObjectLength(header) << vmElementSizeShift(header)) > kLargeConstantBytes) {
        // A large constant array comes back as a pieced RAM array.
        if (vmArrayRealloc(nullptr, vm, vmMakeRef(h, 0), static_cast<std::int32_t>(vmObjectLength(header)), 256, true) !=
            status::kOk)
            return nullptr;
        // The reallocation replaced the storage, so kind, header and size are all read anew before
        // any further copying.
        kind = vm->handles.states[h] & hstate::kKindMask;
        if (kind == hstate::kKindRam) return vmRefToAddress(vm, ref);
        header = vmRefToHeader(vm, ref);
        size = vmHeaderBlockBytes(header) - 8;
    }
    std::uint32_t* entry = &vm->handles.entries[h];
    // The allocation overwrites the handle's entry; the saved value locates the source of the
    // copy, names the storage to release and restores the handle on failure.
    std::uint32_t oldEntry = *entry;
    std::uint8_t* data = vmAllocStorage(entry, vm, size, vmMakeRef(h, 0), true);
    if (!data) {
        *entry = oldEntry;
        vm->handles.states[h] = static_cast<std::uint8_t>((vm->handles.states[h] & ~hstate::kKindMask) | kind);
        return nullptr;
    }
    std::uint8_t* fresh = data - 8;
    const std::uint32_t word0 = vmHeaderWord0(fresh);
    const std::uint8_t* old = vmHandleObjectHeader(oldEntry, vm, 0);
    // Copies from the second header word on: with size 24, 28 bytes from offset 4 up to 32.
    std::memcpy(fresh + 4, old + 4, 4 + size);
    wrU32(fresh, word0);  // this handle and the block size of the copy
    // Released only after the copy has read it; a module constant's original storage is left in
    // place.
    if (kind != hstate::kKindModuleConstant) vmReleaseStorage(&oldEntry, kind, vm);
    if (kind == hstate::kKindRetired) {
        vm->collector.groupCopiedBytes += size + 8;
        vm->collector.groupCopiedCount += 1;
    }
    vmAdvancePointerEdition(vm);
    // The low 14 bits of ref are a word index, so index 3 gives data + 12.
    return data + 4 * (ref & 0x3FFF);
}

std::uint8_t* vmWritableHeader(VmInstance* vm, ObjectRef ref) {
    std::uint8_t* data = vmMakeWritable(vm, vmMakeRef(vmRefHandle(ref), 0));
    return data ? data - 8 : nullptr;
}

} // namespace tarnel::jvm
