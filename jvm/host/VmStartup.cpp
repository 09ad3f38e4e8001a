// The VM's creation: instance set-up over the host table, then System
// Startup, which builds the remaining tables, logs the start in the event
// log and checks that the stored Java file system fits the native tables.
#include "jvm/host/VmSystem.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/FlashMargins.h"
#include "jvm/linker/Breakpoints.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/HostServices.h"
#include "jvm/host/OldObjects.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/core/PersistentObjects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace tarnel::jvm {

namespace {
constexpr std::uint32_t kVtableTag = 0xFFFF2201;
// Time constants derived from the tick rate at set-up.
struct TimeConstants {
    std::uint32_t second, half, tenth, longIdle, shortIdle, reclaim, idleCap;
} gTimes;
std::uint32_t gNextVtableNumber = 1;
} // namespace

std::uint32_t vmNextVTableNumber() { return gNextVtableNumber++; }

std::uint32_t vmHandleCountFor(std::uint32_t maxHandles, std::uint32_t freeTransientBytes) {
    std::uint64_t count = 2ull * maxHandles;
    if (freeTransientBytes > (1u << 20)) count += (freeTransientBytes - (1u << 20)) / 128;
    count = (count + 1023) & ~std::uint64_t{1023};
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(count, 0x6000, 0x40000));
}

std::uint32_t vmModuleSlotsFor(std::uint32_t maxHandles) {
    const std::uint32_t slots = (maxHandles / 12 + 255) & ~255u;
    return std::clamp<std::uint32_t>(slots, 1024, 4096);
}

VmThread* vmMainThread() {
    VmInstance* vm = vmGlobalInstance();
    return vm ? vmSystemThread(vm) : nullptr;
}

VmStatus vmInitInstance(VmInstance* vm, const HostInterface* host) {
    ActivityMark mark(200001);
    vm->host = host;
    // The natives reach the code store, the event log and the persistent
    // records through this table; they do not link the host layer.
    vmSetHostServices(&jvmHostServices());
    // Steps the core's creation does not: the option bits and time constants.
    const std::uint32_t t = host->ticksPerSecond();
    gTimes = {t, t / 2, t / 10, 20 * t, 5 * t, 4 * t, 7 * t};
    if (host->getOption("JvmPrintGCInfo")) vm->optionFlags |= vmoption::kPrintGcInfo;
    if (host->getOption("JvmNoBreakOnThrowable")) vm->optionFlags |= vmoption::kNoBreakOnThrowable;
    if (host->getOption("JvmNoVMOutput")) vm->optionFlags |= vmoption::kNoVmOutput;
    if (host->getOption("JvmAddTraceback")) vm->optionFlags |= vmoption::kAddTraceback;
    if (host->getOption("JvmDebugLocks")) vm->optionFlags |= vmoption::kDebugLocks;
    if (host->getOption("JvmDebugWaits")) vm->optionFlags |= vmoption::kDebugWaits;
    vmCleanCodeDatabases(vm);
    return status::kOk;
}

namespace {

// The largest VTable record number stored in "VMFixups", plus 1.
std::uint32_t nextVtableNumber(VmInstance* vm) {
    std::uint32_t highest = 0;
    bool any = false;
    const std::uint32_t db = vm->host->fixupsDb();
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0; r = vm->host->nextRecord(db, r)) {
        const std::uint8_t* b = vmRecordBytes(vm, r);
        if (!b || vm->host->recordSize(r) < 8 || rdU32(b) != kVtableTag) continue;
        const std::uint32_t n = rdU32(b + 4);
        if (n == 0xFFFFFFFF) continue;
        if (!any || n > highest) highest = n;
        any = true;
    }
    return any ? highest + 1 : 1;
}

// Each native table's checksum against the root record kept for it; a
// mismatch is fatal error 43 and System Startup stops with it.
VmStatus checkNativeTables(VmInstance* vm) {
    std::uint32_t sums[4] = {};
    const std::uint32_t n = std::min<std::uint32_t>(vm->host->nativeTableChecksums(sums), 4);
    vmTraceValue(vm, "FSNH", n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t expected = sums[i] ^ kNativeChecksumMask;
        const std::uint64_t key = kNativeChecksumRootKey + i;
        std::uint32_t record = vmFindPersistentRoot(vm, key);
        if (record == 0) {
            const VmStatus s = vmCreatePersistentRoot(vm, key, expected, &record);
            if (s != status::kOk) return s;
        }
        const std::uint32_t stored = vmPersistentRootCurrent(vmRecordBytes(vm, record));
        if (stored != expected) {
            vmTraceTwoValues(vm, "NHNE", stored, expected);
            vm->host->fatalError(43, nullptr, false);
            return 43;
        }
    }
    return status::kOk;
}

} // namespace

VmStatus vmSystemStartup(VmInstance* vm) {
    ActivityMark mark(200002);
    vm->runCount += 1;
    void* bits = vmTransientHeapAlloc(&vm->transient, vmBitArrayBytes(vm->maxHandles), ttag::kFixed);
    if (!bits) return status::kOutOfMemory;
    vm->flashRecordBitmap = static_cast<std::uint32_t*>(bits);
    vmBitArrayClear(vm->flashRecordBitmap, vm->maxHandles);
    vmForgetOldObjectSet();
    // Secure-old-objects mode, switched on by a Java program in an earlier
    // run (persistent flag 5) or by the option: the file system is secured
    // and the old-object set made.
    if (vmFindPersistentFlag(kFlagSecureOldObjects) || vm->host->getOption("JvmSecureOldObjects")) {
        vm->optionFlags |= vmoption::kSecureOldObjects;
        vm->host->yield();
        vm->host->secure(false);
        vm->host->yield();
        if (VmStatus s = vmCreateOldObjectSet(vm); s != status::kOk) return s;
    }
    if (VmStatus s = vmSetupThreads(vm); s != status::kOk) return s;
    vm->nativeTable = vm->host->nativeTable();
    vm->allocationChunk = 0x8000;
    vm->flashReserve = 0x64000;
    vm->flashByteReserve = 0x3E800;
    vm->marginFigures[0] = 0xC800;
    vm->marginFigures[1] = 1000;
    vm->marginFigures[2] = 200;
    vm->groupCopyBytesLimit = 0x10000;
    vm->looseRecordLimit = 0x1000;
    vm->freeRecordReserve = 500;
    vm->groupCopyCountLimit = 64;
    vmInstallFlashMargins(vm);

    vmProcessSetWord22(vmProcessEntry(vm, 0), 16);
    VmThread* first = vmSystemThread(vm);
    if (!first) first = vmCreateThread(vm, 0);
    if (!first) return status::kOutOfMemory;
    vm->systemThread = first->index;
    if (vm->currentThread == 0) vmRunQueueAppend(vm, first);

    if (VmStatus s = vmStoreOpen(vm); s != status::kOk) return s;
    // Persistence requests wait until the run loop first goes idle.
    vmBeginDeferredPersistence(vm);
    if (VmStatus s = vmEventLogInit(vm); s != status::kOk) return s;
    char line[256];
    vmStatusLine(line, sizeof line);
    vmPrintf(vm, "%s\n", line);
    vmLogEventText(vm, line);
    vmLogEventText(vm, "System Startup");
    std::uint32_t frameBytes = 0;
    if (vm->frameAreaStart && vm->frameAreaEnd)
        frameBytes = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(vm->frameAreaEnd) -
                                                reinterpret_cast<std::uintptr_t>(vm->frameAreaStart));
    std::snprintf(line, sizeof line, "VM:INITo=%u,s=%u,h=%u,i=%u", vm->handleCount, vm->moduleSlots,
                  vm->transient.size, frameBytes);
    vmPrintf(vm, "%s\n", line);
    vmLogEventText(vm, line);
    // The link generation G: one more than the largest stored one.
    gNextVtableNumber = nextVtableNumber(vm);
    vm->linkGeneration = gNextVtableNumber;
    if (VmStatus s = checkNativeTables(vm); s != status::kOk) return s;
    // Breakpoints a debugger set are taken out of the code again.
    if (VmStatus s = vmRestoreBreakpoints(vm); s != status::kOk) return s;
    if (vmFindPersistentFlag(kFlagTrackTimeSlices))
        vm->optionFlags |= vmoption::kTimeSlices;
    else
        vm->optionFlags &= ~vmoption::kTimeSlices;
    return status::kOk;
}

VmStatus vmInit(const HostInterface* host) {
    if (!host) return status::kInternalError;
    std::uint32_t ramSize = 0;
    host->memoryArea(&ramSize);
    const std::uint32_t maxHandles = host->maxHandles();
    VmSetupParams params;
    params.host = host;
    params.moduleSlots = vmModuleSlotsFor(maxHandles);
    params.handleCount = vmHandleCountFor(maxHandles, ramSize);
    params.flash = jvmFlashWindow();
    VmStatus s = status::kOk;
    try {
        VmInstance* vm = vmCreateInstance(params, &s);
        if (!vm) return s ? s : status::kOutOfMemory;
        s = vmInitInstance(vm, host);
        vm->startupLinkDone = [](VmInstance*) { vmClearPersistentFlag(kFlagStartupLink); };
        if (s == status::kOk) s = vmSystemStartup(vm);
        // The start-up's time counters run from here.
        std::fill(std::begin(vm->timeCounters), std::end(vm->timeCounters), 0u);
        vmSaveTimeMark(vm, kStartupTimeMark);
    } catch (const VmFatalError& e) {
        s = e.code();
    }
    return s;
}


} // namespace tarnel::jvm
