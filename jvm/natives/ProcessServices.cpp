// The process and thread services that start Java code: threads started at
// their run method, a module loaded by name into a process, and a process's
// entry points. They find modules and methods through the host layer's
// module table, so they live apart from VmControl.cpp, whose services the
// VM core's own tests use without the host layer.
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/Processes.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmServices.h"
#include "jvm/linker/MethodScan.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/HostCalls.h"

#include <cstring>
#include <string>

namespace tarnel::jvm {

namespace {

// The key object's word 1 marks a thread that must not start: bit 0
// (running) or bit 4 (ended).
constexpr std::uint32_t kKeyRefusesStart = 1u << 0 | 1u << 4;

// Starts t at the method with `args` pushed as its arguments: its stack,
// the bottom frame, the run queue. 52 when no stack or frame can be had.
VmStatus startAt(VmInstance* vm, VmThread* t, MethodRef method, std::initializer_list<std::uint32_t> args) {
    VmModule* module = vmModuleTableGet(vm, method >> 16);
    if (!module) return status::kIllegalArgument;
    std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
    if (!slots) return status::kOutOfMemory;
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + kFirstStackSlots;
    for (std::uint32_t a : args) *t->stackTop++ = a;
    t->module = module;
    if (!vmPushBottomFrame(t, method & 0xFFFF)) return status::kOutOfMemory;
    vmRunQueueAppend(vm, t);
    vmThreadSetFlags(t, tflag::kAlive | tflag::kStarted, true);
    return status::kOk;
}

// Entry point 0 or 1 of the module, as the linker resolves it; 0 when the
// entry has no name or nothing matches it.
MethodRef entryMethod(const VmInstance* vm, const VmModule* m, std::uint32_t entry) {
    const auto target = vmModuleEntryPoint(vm, m, entry);
    return target && target->module ? vmMakeMethodRef(target->module->moduleIndex, target->codeOffset) : 0;
}

VmStatus startKeyThread(VmThread* thread, std::uint32_t processIndex, ObjectRef key) {
    VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(key) == 0) return status::kNullPointer;
    const std::uint8_t* header = vmRefToHeader(vm, key);
    if (vmObjectIsArray(header) || vmObjectIsString(header) || vmHeaderBlockBytes(header) < 8 + 8)
        return status::kIllegalArgument;
    if (rdU32(vmObjectAddress(thread, key) + 4) & kKeyRefusesStart) return status::kIllegalThreadState;
    VmThread* existing = vmFindThreadByKey(vm, key, -1);
    if (existing && (existing->flags & (tflag::kAlive | tflag::kStarted | tflag::kEnded)))
        return status::kIllegalThreadState;
    const MethodRef run = vmFindVirtualMethodByName(thread, key, natname::kThreadRun);
    if (!run) return status::kIllegalArgument;
    VmThread* t = existing ? existing : vmFindThreadByKey(vm, key, static_cast<std::int32_t>(processIndex));
    if (!t) {
        const VmProcess* p = vmProcessEntry(vm, processIndex);
        return vmThreadTableFull(vm) || p->threadCount >= p->threadLimit ? kStatusTooManyThreads : status::kOutOfMemory;
    }
    const VmStatus s = startAt(vm, t, run, {key});
    if (s) vmKillThread(vm, t);
    return s;
}

} // namespace

VmStatus vmStartThread(VmThread* thread, ObjectRef key) { return startKeyThread(thread, thread->processIndex, key); }

VmStatus vmStartThreadInProcess(VmThread* thread, std::int32_t processId, ObjectRef key) {
    const std::int32_t index = vmProcessIndexById(natServiceVm(thread), processId);
    if (index < 0) return status::kIllegalArgument;
    return startKeyThread(thread, static_cast<std::uint32_t>(index), key);
}

VmStatus vmLoadProcessModule(VmThread* thread, std::int32_t processId, std::uint32_t, const char* name,
                             ObjectRef* error) {
    VmInstance* vm = natServiceVm(thread);
    *error = 0;
    const std::int32_t index = vmProcessIndexById(vm, processId);
    if (index < 0) return status::kIllegalArgument;
    hostsvc::vmTextBufferClear(vm);
    // A plain load with the module's siblings: the start module and the
    // persistent store are the start-up's alone.
    VmModule* m = nullptr;
    const VmStatus s = hostsvc::vmLoadModule(vm, 0, name, &m);
    if (vm->host->codeCrcCommit) vm->host->codeCrcCommit();
    if (s == status::kOk && m) {
        vmProcessEntry(vm, static_cast<std::uint32_t>(index))->moduleIndex = m->moduleIndex;
        return status::kOk;
    }
    vmProcessKill(vm, static_cast<std::uint32_t>(index), thread);
    const std::string text = hostsvc::vmTextBufferHasText(vm)
                                 ? std::string(vm->textBuffer)
                                 : "Error loading module '" + std::string(name) + "' " + vmErrorText(s) + ".";
    *error = vmNewStringFromText(thread, text.c_str(), static_cast<std::int32_t>(text.size()));
    return *error ? status::kOk : status::kOutOfMemory;
}

bool vmRunProcessEntry(VmThread* thread, std::int32_t processId, ObjectRef key, ObjectRef argument,
                       std::uint32_t entry) {
    VmInstance* vm = natServiceVm(thread);
    const std::int32_t index = vmProcessIndexById(vm, processId);
    if (entry > 1 || index < 0 || vmRefHandle(key) == 0) return false;
    const VmModule* m = vmModuleTableGet(vm, vmProcessEntry(vm, static_cast<std::uint32_t>(index))->moduleIndex);
    if (!m) return false;
    const MethodRef method = entryMethod(vm, m, entry);
    if (!method) {
        vmProcessKill(vm, static_cast<std::uint32_t>(index), thread);
        return false;
    }
    VmThread* t = vmFindThreadByKey(vm, key, index);
    if (!t || (t->flags & (tflag::kAlive | tflag::kStarted | tflag::kEnded))) return false;
    if (startAt(vm, t, method, {argument}) == status::kOk) return true;
    vmKillThread(vm, t);
    return false;
}

} // namespace tarnel::jvm
