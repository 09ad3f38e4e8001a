/*
 * Builds the VM's state record inside the memory area the host hands out and supplies small
 * services around it: device address checks, time counters, output, logging, fatal errors and the
 * busy indicator. vmCreateInstance places the record between guard words, turns the remaining area
 * into the transient heap, and then draws the handle, module and chunk tables from that heap, so
 * the heap must be ready first. The global pointer is published last, and vmInstanceIsIntact
 * compares against it. Device windows, log writers and the busy depth are shared globals, not
 * parts of the instance.
 */
#include "jvm/core/VmInstance.h"

#include "jvm/core/Interpreter.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmServices.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace tarnel::jvm {

namespace {

VmInstance* gVm = nullptr;
int gBusyNesting = 0;  // a library global, not an instance field

// Layout of the instance block at the start of the host's memory area.
constexpr std::size_t kInstanceOffset = 16;
constexpr std::size_t instanceBlockBytes() {
    // Counts the lead, the record and the 4-byte back guard, rounded up to 16 so the heap behind
    // starts aligned. A record of 1000 bytes would give 1020, rounded to 1024.
    return (kInstanceOffset + sizeof(VmInstance) + 4 + 15) & ~std::size_t{15};
}

// The front guard fills the last 4 bytes of the 16-byte lead, at area offset 12, which leaves the
// instance itself on a 16-byte boundary.
std::uint32_t* guardFront(const VmInstance* vm) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uintptr_t>(vm) - 4);
}
std::uint32_t* guardBack(const VmInstance* vm) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uintptr_t>(vm) + sizeof(VmInstance));
}

template <typename T>
T* tableFromHeap(VmInstance* vm, std::uint32_t count) {
    void* p = vmTransientHeapAlloc(&vm->transient, count * static_cast<std::uint32_t>(sizeof(T)), ttag::kFixed);
    // Null is passed through unzeroed, so the caller can request several tables in a row and test
    // them together.
    if (p) std::memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}

} // namespace

VmInstance* vmGlobalInstance() { return gVm; }

void vmForgetInstance() { gVm = nullptr; }

DeviceWindow gDeviceWindows[kMaxDeviceWindows];

void vmSetDeviceWindows(const DeviceWindow& memory, const DeviceWindow& flash) {
    gDeviceWindows[0] = memory;
    gDeviceWindows[1] = flash;
}

namespace {
DeviceWindow gOuterWindow;
}

void vmSetOuterDeviceWindow(const DeviceWindow& window) { gOuterWindow = window; }

DeviceWindow vmDeviceWindowOf(const void* base, std::uint32_t size) {
    const auto a = reinterpret_cast<std::uintptr_t>(base);
    // The end address must fit in 32 bits too: base 0xFFFFF000 with size 0x1000 is refused because
    // 0xFFF < 0x1000. The caller recognises the refusal by size 0.
    if (!base || a > 0xFFFFFFFFu || 0xFFFFFFFFu - a < size) return {};
    return {static_cast<DeviceAddr>(a), size};
}

// Address 0 and the null pointer map to each other in both directions without a range check.
// Everything else outside the window throws, so a null result means the address was 0.
void* vmDevicePointerOutsideWindows(DeviceAddr a) {
    if (a == 0) return nullptr;
    // One unsigned comparison tests both bounds, since an address below the base wraps to a large
    // number. With base 0x1000 and size 0x100, 0x10FF gives 0xFF and passes, while 0x0FFF wraps
    // and fails.
    if (a - gOuterWindow.base < gOuterWindow.size) return reinterpret_cast<void*>(std::uintptr_t{a});
    throw platform::PlatformError("device address outside the VM's memory", EFAULT);
}

DeviceAddr vmDeviceAddressOutsideWindows(const void* p) {
    if (!p) return 0;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    // Compares at full pointer width before narrowing, so a high host pointer is not first cut
    // down to an address that happens to lie in the window.
    if (a - gOuterWindow.base < gOuterWindow.size) return static_cast<DeviceAddr>(a);
    throw platform::PlatformError("host pointer outside the VM's device memory", EFAULT);
}

VmInstance* vmCreateInstance(const VmSetupParams& params, VmStatus* out) {
    *out = status::kOk;
    const HostInterface* host = params.host;
    std::uint32_t areaSize = 0;
    auto* area = static_cast<std::uint8_t*>(host->memoryArea(&areaSize));
    // Demands at least 4096 bytes for the heap beyond the instance block. The alignment test
    // matters because the instance and heap offsets are only aligned relative to the area's start.
    if (!area || areaSize < instanceBlockBytes() + 4096 || reinterpret_cast<std::uintptr_t>(area) % 16 != 0) {
        *out = status::kOutOfMemory;
        return nullptr;
    }
    // The memory area and the flash the host handed are the VM's windows of
    // device memory; an area that has no device address is refused.
    const DeviceWindow memoryWindow = vmDeviceWindowOf(area, areaSize);
    if (memoryWindow.size == 0) {
        *out = status::kInternalError;
        return nullptr;
    }
    vmSetDeviceWindows(memoryWindow, params.flash);
    // Must precede construction: clearing afterwards would wipe non-zero defaults such as
    // flashReserve, and the guard words written below.
    std::memset(area, 0, instanceBlockBytes());
    auto* vm = new (area + kInstanceOffset) VmInstance();
    *guardFront(vm) = kGuardFront;
    *guardBack(vm) = kGuardBack;
    vm->host = host;
    vmSetHandlerView(vm, HandlerView::kNormal);

    VmStatus s = vmTransientHeapInit(&vm->transient, area + instanceBlockBytes(),
                                     areaSize - static_cast<std::uint32_t>(instanceBlockBytes()));
    if (s != status::kOk) {
        *out = s;
        return nullptr;
    }
    vm->transient.yieldHook = host->yield;
    vm->transient.relocate = vmRelocateTransientBlock;

    vm->maxHandles = host->maxHandles();
    vm->recordPointerTable = host->pointTable();
    vm->editionPointer = host->pointTableEdition();
    vm->nativeTable = host->nativeTable();
    vm->ticksPerSecond = host->ticksPerSecond();
    if (vm->ticksPerSecond == 0) vm->ticksPerSecond = 1000;

    // A handleCount of 0 selects the host's figure, and either source is capped: 0 with 300000
    // host handles gives 262143.
    const std::uint32_t count = std::min<std::uint32_t>(params.handleCount ? params.handleCount : vm->maxHandles, 262143);
    // Whatever the caller asks for, at least 16 slots remain from kFirstChunkModule upwards.
    const std::uint32_t slots = std::max<std::uint32_t>(params.moduleSlots, kFirstChunkModule + 16);
    if (count < 2) {
        *out = status::kOutOfMemory;
        return nullptr;
    }
    HandleTable& t = vm->handles;
    t.count = count;
    // Entries and states get one element more than count; index count is therefore valid in these
    // two tables but not in the per-handle tables below.
    t.entries = tableFromHeap<std::uint32_t>(vm, count + 1);
    t.states = tableFromHeap<std::uint8_t>(vm, count + 1);
    t.ownerProcess = tableFromHeap<std::uint32_t>(vm, count);
    t.ownerInfo = tableFromHeap<std::uint32_t>(vm, count);
    t.perHandleBytes = tableFromHeap<std::uint8_t>(vm, count);
    t.perHandleWords = tableFromHeap<std::uint32_t>(vm, count);
    t.reuseCounters = tableFromHeap<std::uint32_t>(vm, count);
    vm->moduleTable = tableFromHeap<VmModule*>(vm, slots);
    vm->ramChunkTable = tableFromHeap<DeviceAddr>(vm, slots);
    if (!t.entries || !t.states || !t.ownerProcess || !t.ownerInfo || !t.perHandleBytes || !t.perHandleWords ||
        !t.reuseCounters || !vm->moduleTable || !vm->ramChunkTable) {
        *out = status::kOutOfMemory;
        return nullptr;
    }
    // The instance repeats the table addresses and the count in its own fields, so code that
    // replaces the tables must update both places.
    vm->handleEntriesCopy = t.entries;
    vm->handleStatesCopy = t.states;
    vm->handleCount = count;
    vmRebuildHandleTable(vm);
    vm->moduleSlots = slots;
    vm->moduleSlotsUsed = kFirstChunkModule;

    vm->optionFlags = params.optionFlags;
    // Depends on optionFlags, which must be assigned first.
    vm->keepLocals = vmIsSecureOldObjects(vm) ? 0 : 1;
    vm->stateFlags = vmstate::kStartupPending;
    // Points into the instance itself, as pseudoModule.codeBase does below, so the record cannot
    // be copied or moved without resetting these pointers.
    vm->changeCounterCell = &vm->changeCounter;
    vm->pseudoModule.flags = modflag::kListed;
    vm->pseudoModuleCode = 251;
    vm->pseudoModule.codeBase = &vm->pseudoModuleCode;
    vm->chunkModuleHint = kFirstChunkModule;
    // Published only after every step has succeeded; a failed creation leaves the earlier global
    // pointer in place.
    gVm = vm;
    return vm;
}

// The identity test comes first, so guards are read only on the published instance. A newly
// created instance does not pass yet: kStarted and both inner guards are still unset when
// vmCreateInstance returns.
bool vmInstanceIsIntact(const VmInstance* vm, const HostInterface* host) {
    return vm == gVm && *guardFront(vm) == kGuardFront && *guardBack(vm) == kGuardBack &&
           vm->innerGuard1 == kGuardInner && vm->innerGuard2 == kGuardInner &&
           vmStateFlag(vm, vmstate::kStarted) && vm->host == host && host->nativeTable() == vm->nativeTable &&
           host->pointTable() == vm->recordPointerTable && host->maxHandles() == vm->maxHandles &&
           host->pointTableEdition() == vm->editionPointer;
}

// Both array functions work on whole 32-bit words: for n = 33 they touch 8 bytes, so setting all
// also sets bits 33 to 63.
void vmBitArrayClear(std::uint32_t* bits, std::uint32_t n) { std::memset(bits, 0, vmBitArrayBytes(n)); }
void vmBitArraySetAll(std::uint32_t* bits, std::uint32_t n) { std::memset(bits, 0xFF, vmBitArrayBytes(n)); }

std::uint32_t vmHostTicks(const VmInstance* vm) { return vm->host->ticks(); }

void vmSaveTimeMark(VmInstance* vm, std::uint32_t mark) {
    if (mark < kTimeMarks) vm->timeMarks[mark] = vmHostTicks(vm);
}

void vmAddElapsedTime(VmInstance* vm, std::uint32_t mark, std::uint32_t counter) {
    // Unsigned subtraction survives a wrap of the tick counter: mark 0xFFFFFFF0 and now 0x10 add
    // 32. The mark stays as it was, so a second call counts the same span again.
    if (mark < kTimeMarks && counter < kTimeCounters)
        vm->timeCounters[counter] += vmHostTicks(vm) - vm->timeMarks[mark];
}

void vmOutput(VmInstance* vm, const char* text) {
    if (!vm || vmOptionFlag(vm, vmoption::kNoVmOutput)) return;
    vm->host->vmOutputPrint(text);
}

void vmPrintf(VmInstance* vm, const char* format, ...) {
    char buffer[512];
    std::va_list args;
    va_start(args, format);
    // The host formats the text before vmOutput tests anything, so vm must not be null here,
    // although vmOutput accepts null.
    vm->host->vsprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    buffer[sizeof buffer - 1] = '\0';
    vmOutput(vm, buffer);
}

namespace {
const VmEventLogWriters* gEventLog = nullptr;

// Writes a trace line ending in a line end to the VM output and logs it without the line end.
void writeAndLog(VmInstance* vm, char* line) {
    // Printing comes first because the line end is then overwritten in the caller's buffer, which
    // must be writable. kNoVmOutput silences only the print; the log still receives the line.
    vmOutput(vm, line);
    const std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    vmLogText(vm, line);
}
} // namespace

void vmWriteAndLog(VmInstance* vm, const char* text) {
    char line[320];
    std::snprintf(line, sizeof line, "%s", text);
    writeAndLog(vm, line);
}

// Keeps the pointer, not a copy, so the writers must stay alive while set. Null turns logging off.
void vmSetEventLogWriters(const VmEventLogWriters* writers) { gEventLog = writers; }

void vmLogText(VmInstance* vm, const char* line) {
    if (vm && gEventLog) gEventLog->text(vm, line);
}

void vmLogTrace(VmInstance* vm, const std::uint8_t* bytes, std::uint32_t length, std::uint8_t level) {
    if (vm && gEventLog) gEventLog->trace(vm, bytes, length, level);
}

void vmTraceValue(VmInstance* vm, const char* tag, std::int64_t value) {
    char line[96];
    std::snprintf(line, sizeof line, "VM:%sv=%" PRId64 "\n", tag, value);
    writeAndLog(vm, line);
}

void vmTraceTwoValues(VmInstance* vm, const char* tag, std::int64_t a, std::int64_t b) {
    char line[128];
    std::snprintf(line, sizeof line, "VM:%sv=%" PRId64 ",w=%" PRId64 "\n", tag, a, b);
    writeAndLog(vm, line);
}

void vmSizeText(std::uint32_t n, char* out, std::size_t size) {
    // Adding 512 rounds to the nearest K: 1535 gives "1K" and 1536 gives "2K". The sum is taken in
    // 64 bits so that sizes near the 32-bit limit do not wrap.
    if (n < 1000)
        std::snprintf(out, size, "%u", n);
    else
        std::snprintf(out, size, "%uK", static_cast<unsigned>((std::uint64_t{n} + 512) / 1024));
}

void vmFatalError(VmInstance* vm, VmStatus code, const char* detail) {
    // Works without an instance or a host screen, and the throw below follows even when the host's
    // handler returns.
    if (vm && vm->host && vm->host->fatalError) vm->host->fatalError(code, detail, false);
    throw VmFatalError(code, detail ? detail : "");
}

VmBusyScope::VmBusyScope(VmInstance* vm, int kind) : vm_(vm) {
    // Only the scope that finds the depth at 0 calls the host; nested ones merely count.
    outermost_ = gBusyNesting++ == 0;
    if (!outermost_) return;
    // The choice is stored so the destructor undoes the same host call, even if the flag changes
    // in between.
    shown_ = kind != 0 && !vmStateFlag(vm, vmstate::kHourglassNesting);
    if (shown_)
        vm->host->displayHourglass(true);
    else
        vm->host->hourglassNesting(true);
}

VmBusyScope::~VmBusyScope() {
    --gBusyNesting;
    if (!outermost_) return;
    if (shown_)
        vm_->host->displayHourglass(false);
    else
        vm_->host->hourglassNesting(false);
    // Cleared only when the outermost scope ends, so a nesting-only request does not carry over to
    // the next one.
    vmClearStateFlag(vm_, vmstate::kHourglassNesting);
}

} // namespace tarnel::jvm
