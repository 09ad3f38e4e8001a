// The start-up's link pass over the loaded modules and the start address of
// the main thread's module.
//
// After the application manager has loaded, the pass binds the system
// process (entry 0) and the VM's main thread to it, caches the well-known
// classes of the runtime library that the loaded modules define (and gives
// the main thread its Java thread object when the thread class is among
// them), builds the
// virtual-table cache over the class table, and marks the VM started; the
// start-up then runs the main thread from entry point 0 of that module.
#include "jvm/host/VmSystem.h"

#include "jvm/core/Exceptions.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"
#include "jvm/host/ClassTable.h"
#include "jvm/host/HostLayer.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/MethodScan.h"
#include "jvm/linker/TypeLists.h"
#include "jvm/linker/VirtualTables.h"
#include "jvm/natives/NativeExceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

// Owner tag of the virtual-table cache's block.
constexpr unsigned kVtableCacheTag = ttag::kVtableCache;

// The well-known classes of the Java runtime library that the link pass
// looks up by name; a class no loaded module defines stays missing.
struct WellKnownName {
    WellKnownClass role;
    const char* package;
    const char* name;
};
constexpr WellKnownName kWellKnownNames[] = {
    {WellKnownClass::kRoot, "java.lang", "Object"},        {WellKnownClass::kString, "java.lang", "String"},
    {WellKnownClass::kClassObject, "java.lang", "Class"},  {WellKnownClass::kThread, "java.lang", "Thread"},
    {WellKnownClass::kThrowable, "java.lang", "Throwable"}, {WellKnownClass::kError, "java.lang", "Error"},
    {WellKnownClass::kProxy, "net.kov.vm", "ProxyObject"}, {WellKnownClass::kInternNode, "net.kov.vm", "InternNode"},
};

// A name in the VM's packed form, zero-terminated.
std::vector<std::uint8_t> packed(const char* text) {
    std::vector<std::uint8_t> bytes(text, text + std::strlen(text));
    bytes.resize(vmPackName(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    bytes.push_back(0);
    return bytes;
}

} // namespace

void vmCacheWellKnownClasses(VmInstance* vm, VmModule* start) {
    for (const WellKnownName& w : kWellKnownNames) {
        if (vmWellKnownClass(vm, w.role) != kNoClass) continue;
        const auto name = packed(w.name), package = packed(w.package);
        const ClassRef c = vmFindClass(vm, start, name.data(), package.data());
        if (c != kNoClass) vmSetWellKnownClass(vm, w.role, c);
    }
}

namespace {

// The main thread's stack and module: the start module, with room for the
// bottom frame the run pushes.
bool setUpMainThread(VmInstance* vm, VmThread* t, VmModule* module) {
    if (!t->stackBase) {
        std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
        if (!slots) return false;
        t->stackBase = t->stackTop = slots;
        t->stackEnd = slots + kFirstStackSlots;
    }
    t->module = module;
    vmThreadSetFlags(t, tflag::kAlive | tflag::kStarted, true);
    (void)vm;
    return true;
}

// The main thread's Java thread object, made when the runtime library
// defines the thread class: an instance whose first word (the time slice)
// is 5, bound to the thread as its key. 52 when it cannot be made.
VmStatus makeMainThreadObject(VmInstance* vm, VmThread* main) {
    const ClassRef threadClass = vmWellKnownClass(vm, WellKnownClass::kThread);
    if (threadClass == kNoClass || main->key != 0) return status::kOk;
    const std::uint8_t* d = vmClassRefDescriptor(vm, threadClass);
    if (!d || vmClassInstanceWords(d) == 0) return status::kOutOfMemory;
    const ObjectRef o = vmAllocObject(main, vm, threadClass, false);
    if (!o) return status::kOutOfMemory;
    VmPin pin(vm, o);
    std::uint8_t* words = vmMakeWritable(vm, o);
    if (!words) return status::kOutOfMemory;
    wrU32(words, 5);
    main->key = o;
    return status::kOk;
}

} // namespace

VmStatus vmBuildVtableCache(VmInstance* vm) {
    const std::uint32_t wanted = std::max<std::uint32_t>(vm->classTableCount, 1);
    if (vm->vtableCacheCapacity < wanted) {
        // Transient blocks are 4-byte aligned; the pointers need their own alignment.
        constexpr std::uint32_t kAlign = alignof(const std::uint8_t*);
        const auto bytes = static_cast<std::uint32_t>(wanted * sizeof(const std::uint8_t*) + kAlign);
        void* block = vmTransientHeapAllocRetry(vm, bytes, kVtableCacheTag);
        if (!block) return status::kOutOfMemory;
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) & ~std::uintptr_t{kAlign - 1};
        auto* cache = reinterpret_cast<const std::uint8_t**>(at);
        std::fill(cache, cache + wanted, nullptr);
        if (vm->vtableCache) std::copy(vm->vtableCache, vm->vtableCache + vm->vtableCacheCapacity, cache);
        if (vm->vtableCacheBlock) vmTransientHeapFree(&vm->transient, vm->vtableCacheBlock);
        vm->vtableCacheBlock = block;
        vm->vtableCache = cache;
        vm->vtableCacheCapacity = wanted;
    }
    vmRefreshVtableCache(vm, true);
    return status::kOk;
}

VmStatus vmLinkAllModules(VmInstance* vm) {
    ActivityMark mark(200004);
    vm->linkConstant = vm->host->constant28();
    VmModule* start = vmModuleTableGet(vm, vm->startModule);
    VmThread* main = vmSystemThread(vm);
    if (!start || !main) return status::kInternalError;
    // The system process takes over the load's use of its module.
    VmProcess* system = vmProcessEntry(vm, 0);
    system->moduleIndex = start->moduleIndex;
    if (!setUpMainThread(vm, main, start)) return status::kOutOfMemory;
    vmCacheWellKnownClasses(vm, start);
    if (const VmStatus s = makeMainThreadObject(vm, main)) return s;
    if (const VmStatus s = vmBindStatusExceptions(main, start)) return s;
    vm->innerGuard1 = vm->innerGuard2 = kGuardInner;
    vmSetStateFlag(vm, vmstate::kStarted);
    // The class maps learn the ids the links gave out; the cache is built over them.
    if (const VmStatus s = vmStoreRebuildMaps(vm)) return s;
    return vmBuildVtableCache(vm);
}

VmStatus vmBindStatusExceptions(VmThread* thread, VmModule* start) {
    VmInstance* vm = thread->vm;
    natBindStatusClasses(vm, start);
    // The exceptions for running out of memory are made while there is
    // memory for them.
    for (const VmStatus s : {status::kOutOfMemory, VmStatus{65}})
        if (vm->statusClasses[s - 50] != kNoClass && !vmExceptionForStatus(thread, s)) return status::kOutOfMemory;
    return status::kOk;
}

VmStatus vmPushEntryArguments(VmThread* thread, std::uint32_t start) {
    VmInstance* vm = thread->vm;
    const VmModule* m = vmModuleTableGet(vm, start >> 16);
    const auto info = m ? vmReadMethodInfo(vm, m, start & 0xFFFF) : std::nullopt;
    if (!info) return status::kInternalError;
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const auto signature = ds.typeList(info->signature);
    if (!signature) return status::kInternalError;
    // The empty list is one byte of type code 0: the entry takes no arguments.
    const std::uint32_t first = vmTypeListFirstTypeByte((*signature)[0]);
    if (signature->size() <= first || ((*signature)[first] & 0x0F) == 0) return status::kOk;
    if (thread->stackTop >= thread->stackEnd) return status::kOutOfMemory;
    ObjectRef arguments = 0;
    if (const VmStatus s = vmAllocObjectArray(thread, vm, &arguments, vmWellKnownClass(vm, WellKnownClass::kString), 0, 0))
        return s;
    *thread->stackTop++ = arguments;
    return status::kOk;
}

std::uint32_t vmFindStartAddress(VmThread* thread, std::uint32_t index) {
    if (!thread) return 0;
    VmInstance* vm = thread->vm;
    vmCheckFlashEdition(vm);
    const VmModule* m = vmModuleTableGet(vm, vmProcessEntry(vm, thread->processIndex)->moduleIndex);
    if (!m) return 0;
    const auto target = vmModuleEntryPoint(vm, m, index);
    if (!target || !target->module) return 0;
    return (target->module->moduleIndex << 16) | target->codeOffset;
}

} // namespace tarnel::jvm
