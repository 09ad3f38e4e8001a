// NativeSupport: small VM-side helpers that serve natives and VM services.
//
// Native memory from the host with a size prefix (and a running total),
// pinning an object's data for direct access and copying it out, marking
// arrays as untraced, the VM's 128-character text buffer for error details,
// the collector's flash-record bitmap, time conversion and a reference check
// by module name. The keep-alive list (vmPreventGC) lives with the object
// storage of the core, which uses it for every allocation.
#pragma once

#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmServices.h"

#include <cstdint>

namespace tarnel::jvm {

void* vmNativeAlloc(VmInstance* vm, std::uint32_t size, std::uint32_t key);
void vmNativeFreeKeyed(VmInstance* vm, void* block);
std::uint32_t vmNativeMemoryTotal();

std::uint8_t* vmPinObjectData(VmInstance* vm, ObjectRef ref);
std::uint32_t vmUnpinObjectData(VmInstance* vm, ObjectRef ref);
std::uint8_t* vmCopyObjectData(VmInstance* vm, ObjectRef ref, std::uint8_t** outBlock);
void vmFreeObjectCopy(VmInstance* vm, std::uint8_t* block);
inline std::uint8_t* vmObjectDataAddress(VmInstance* vm, ObjectRef ref) { return vmRefToAddress(vm, ref); }
// Count of objects currently held by natives (pins and copies).
std::int32_t vmNativeAccessCount();

VmStatus vmMarkUntraced(VmInstance* vm, ObjectRef ref);

std::uint32_t vmTextRoom(const VmInstance* vm);
void vmTextBufferAppend(VmInstance* vm, const char* text);

// Flash-record bitmap (one bit per possible record handle).
bool vmFlashBitmapTest(const VmInstance* vm, std::uint32_t record);
void vmFlashBitmapClearAll(VmInstance* vm);
void vmFlashBitmapSetAll(VmInstance* vm);
// Takes the bitmap from transient memory when it does not exist yet.
bool vmFlashBitmapEnsure(VmInstance* vm);

void vmSetModuleAddress(VmInstance* vm, std::uint32_t moduleIndex, DeviceAddr address);
std::uint32_t vmTransientFreeBytes(const VmInstance* vm);
bool vmCheckReferenceByName(VmInstance* vm, VmThread* thread, const char* moduleName);
// Host slot 32 over a reference from one code record to another (0: none).
bool vmCheckModuleReference(VmInstance* vm, VmThread* thread, std::uint32_t referencingRecord,
                            std::uint32_t referencedRecord);

// Called when a native scope ends; does nothing.
void vmNativeScopeHook();

// Brackets native bodies; its end calls the VM's (empty) native-scope hook.
class NativeCallScope {
public:
    NativeCallScope() = default;
    ~NativeCallScope();
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;
};

} // namespace tarnel::jvm
