/*
 * Serves the host layer and the core with status texts, a record of what the VM was doing, and
 * small helpers for sizes, hashes, threads and time. The status block is static, so it outlives a
 * VM instance; vmStatusBlockInit copies its live fields to snapshot fields, and the status readers
 * use only those copies. Several helpers find the VM through the global instance and answer 0 or
 * null without one, while vmBecome and vmUnscheduleThread take it from the thread they are given.
 */
#include "jvm/core/VmServices.h"

#include "jvm/core/ArrayResize.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/StatusCodes.h"
#include "jvm/core/VmInstance.h"

#include <cstdio>

namespace tarnel::jvm {

namespace {

VmStatusBlock gStatus;  // zero until the first initialisation

} // namespace

const char* vmErrorText(std::int64_t code) {
    // The table's texts are literals, so each view ends at its terminating zero.
    const StatusCode* c = vmStatusCode(code);
    return c ? c->text.data() : kUnknownStatusText.data();
}

const char* vmErrorTextWithDetail(std::int64_t code) {
    VmInstance* vm = vmGlobalInstance();
    if ((code == 7 || code == 61) && vm && vm->textBuffer[0] != 0) return vm->textBuffer;
    return vmErrorText(code);
}

VmStatusBlock& vmStatusBlock() { return gStatus; }


void vmStatusBlockInit() {
    // The block starts as zeros, so the magic differs on the first call only. The rows need -1
    // because 0 would read as a native row.
    if (gStatus.magic != kStatusBlockMagic) {
        gStatus = VmStatusBlock{};
        gStatus.nativeRow = -1;
        gStatus.snapshotNativeRow = -1;
        gStatus.magic = kStatusBlockMagic;
    }
    // This must run before the new run updates the live fields, or the previous run's state is
    // lost. After a first initialisation the snapshot is all zero with native NONE.
    gStatus.snapshotActivity = gStatus.activity;
    gStatus.snapshotIdle = gStatus.idle;
    gStatus.snapshotCollecting = gStatus.collecting;
    gStatus.snapshotNativeRow = gStatus.nativeRow;
}

void vmNativeNameText(std::int32_t row, char* buffer, std::size_t size) {
    if (row == -1)
        std::snprintf(buffer, size, "NONE");
    else
        std::snprintf(buffer, size, "NAME(%d)", row);
}

void vmStatusLine(char* buffer, std::size_t size) {
    char native[128];
    vmNativeNameText(gStatus.snapshotNativeRow, native, sizeof native);
    std::snprintf(buffer, size, "VM: %u gc=%u idle=%u native=%s", gStatus.snapshotActivity,
                  unsigned{gStatus.snapshotCollecting}, unsigned{gStatus.snapshotIdle}, native);
}

std::uint32_t vmStatusSnapshotActivity() { return gStatus.snapshotActivity; }
bool vmStatusSnapshotCollecting() { return gStatus.snapshotCollecting != 0; }
bool vmStatusSnapshotIdle() { return gStatus.snapshotIdle != 0; }
void vmStatusSnapshotNative(char* buffer, std::size_t size) { vmNativeNameText(gStatus.snapshotNativeRow, buffer, size); }

// 200 becomes -56.
std::int32_t vmToByte(std::int32_t value) { return static_cast<std::int8_t>(value); }

std::uint32_t vmElementSize(std::uint32_t typeCode) {
    switch (typeCode) {
    case 1: case 2: return 1;
    case 3: case 4: return 2;
    case 5: case 7: case 8: case 9: case 11: return 4;
    case 6: case 12: return 8;
    default: return 0;
    }
}

std::uint64_t vmArraySizeBytes(std::uint32_t typeCode, std::uint32_t count) {
    // Five elements of code 3 take 10 bytes, rounded to 12, plus 8 makes 20. An unknown code has
    // size 0 and gives just the header's 8.
    return ((std::uint64_t{count} * vmElementSize(typeCode) + 3) & ~std::uint64_t{3}) + 8;
}

// The hash rests on the handle alone, so it stays the same when the object's storage moves or is
// exchanged by vmBecome.
std::uint32_t vmIdentityHash(VmThread*, ObjectRef object) { return vmRefHandle(object) * 0xDEADBEEFu; }

VmStatus vmBecome(VmThread* thread, ObjectRef a, ObjectRef b) {
    VmInstance* vm = thread->vm;
    vmCheckFlashEdition(vm);
    if (vmRefHandle(a) == 0 || vmRefHandle(b) == 0) return status::kNullPointer;
    // Making an object writable may allocate (a copy out of flash), which may
    // move the other: both are made writable first, then written.
    if (!vmMakeWritable(vm, b) || !vmMakeWritable(vm, a)) return status::kOutOfMemory;
    // The addresses are fetched again because making a writable may have moved b since its first
    // call.
    std::uint8_t* dataB = vmMakeWritable(vm, b);
    std::uint8_t* dataA = vmMakeWritable(vm, a);
    vmSetHeaderBit(dataB - 8, hdr::kCompactString);
    const std::uint32_t ha = vmRefHandle(a), hb = vmRefHandle(b);
    // An object exchanged with itself keeps its storage but has still been marked a string.
    if (ha == hb) return status::kOk;
    // Headers and handle entries must change together. With a as 5 and b as 9, b's block is
    // renamed 5 and a's 9, then the entries swap, so handle 5 reaches b's former data.
    vmSetHeaderHandle(dataB - 8, ha);
    vmSetHeaderHandle(dataA - 8, hb);
    vmExchangeHandleEntries(vm->handles, ha, hb);
    return status::kOk;
}

std::uint32_t vmConstant42() { return vmGlobalInstance() ? 42 : 0; }

VmThread* vmCurrentThread() {
    const VmInstance* vm = vmGlobalInstance();
    return vm ? vmCurrentThreadRecord(vm) : nullptr;
}

std::uint32_t vmSvcFrameAreaUsed() {
    const VmInstance* vm = vmGlobalInstance();
    return vm ? vmFrameAreaUsed(vm) : 0;
}

VmStatus vmUnscheduleThread(VmThread* thread) {
    VmInstance* vm = vmThreadGetVm(thread);
    vmThreadQueueRemoveIfPresent(vm, &vm->currentThread, thread);
    vmTimedListRemove(vm, thread);
    return status::kMonitorWait;
}

const char* vmGetOption(const char* name) {
    const VmInstance* vm = vmGlobalInstance();
    // The hook is optional for a host, but the host pointer itself must be set.
    return vm && vm->host->getOption ? vm->host->getOption(name) : nullptr;
}

void vmSetDebugMode(bool on) {
    const VmInstance* vm = vmGlobalInstance();
    if (vm && vm->host->setDebugMode) vm->host->setDebugMode(on);
}

std::int64_t vmMillisToTicks(std::int64_t millis, std::int64_t ticksPerSecond) {
    // Whole seconds are converted apart from the rest so that the full count is never multiplied
    // by the rate before dividing. 2500 ms at 32768 ticks gives 65536 + 16384 = 81920; a fraction
    // of a tick is dropped.
    return (millis / 1000) * ticksPerSecond + (millis % 1000) * ticksPerSecond / 1000;
}

} // namespace tarnel::jvm
