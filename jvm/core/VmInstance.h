// VmInstance: the one record of all VM state.
//
// Every VM function reaches the state through the instance; threads, modules,
// handles, monitors and processes hang off it by index. The instance is
// placed at the start of the memory area the host hands out (slot
// `memoryArea`, device memory), bracketed by two guard words; the rest of that
// area becomes the transient heap. Two flag words (state and options) carry
// the VM's switches; a family of one-line accessors reads and writes fields.
// Fields owned by parts of the core that are not built yet are kept at their
// place with their widths so that later parts only fill them in.
#pragma once

#include "jvm/core/CollectorState.h"
#include "jvm/core/ObjectHeader.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/HostInterface.h"

#include <cstdarg>
#include <cstdint>

namespace tarnel::jvm {

struct VmLockTracking;

inline constexpr std::uint32_t kMaxThreads = 128;
inline constexpr std::uint32_t kKeepAliveSlots = 50;
inline constexpr std::uint32_t kGuardFront = 0x5AFE0001;
inline constexpr std::uint32_t kGuardBack = 0x5AFE0002;
inline constexpr std::uint32_t kGuardInner = 0x5AFE0003;

namespace vmstate {
inline constexpr std::uint32_t kReclaiming = 1u << 0;
inline constexpr std::uint32_t kStarted = 1u << 1;
inline constexpr std::uint32_t kWakeRequested = 1u << 3;
inline constexpr std::uint32_t kStartupPending = 1u << 4;
inline constexpr std::uint32_t kAbortRequested = 1u << 5;
inline constexpr std::uint32_t kCollectionDisabled = 1u << 6;
inline constexpr std::uint32_t kCollectionRequested = 1u << 7;
inline constexpr std::uint32_t kFlashLow = 1u << 8;
inline constexpr std::uint32_t kCollecting = 1u << 9;
inline constexpr std::uint32_t kDeviceActive = 1u << 10;
inline constexpr std::uint32_t kRelinkPending = 1u << 11;
inline constexpr std::uint32_t kCheckPersistability = 1u << 12;
inline constexpr std::uint32_t kFlashWritten = 1u << 13;
inline constexpr std::uint32_t kInHostWait = 1u << 14;
inline constexpr std::uint32_t kGroupWriteRefused = 1u << 15;
inline constexpr std::uint32_t kHourglassNesting = 1u << 16;
inline constexpr std::uint32_t kCompactRequested = 1u << 19;
inline constexpr std::uint32_t kVisiting = 1u << 20;
inline constexpr std::uint32_t kHandlesLow = 1u << 21;
inline constexpr std::uint32_t kBudgetSuspended = 1u << 22;
inline constexpr std::uint32_t kOldObjectsChanged = 1u << 23;
inline constexpr std::uint32_t kReclaimHappened = 1u << 24;
inline constexpr std::uint32_t kFastResetPermitted = 1u << 25;
inline constexpr std::uint32_t kDirtyBitsPending = 1u << 27;
inline constexpr std::uint32_t kSizeCounting = 1u << 29;
} // namespace vmstate

namespace vmoption {
inline constexpr std::uint32_t kNoBreakOnThrowable = 1u << 0;
inline constexpr std::uint32_t kSecureOldObjects = 1u << 6;
inline constexpr std::uint32_t kTimeSlices = 1u << 7;
inline constexpr std::uint32_t kDebugWaits = 1u << 8;
inline constexpr std::uint32_t kDebugLocks = 1u << 9;
inline constexpr std::uint32_t kNoVmOutput = 1u << 10;
inline constexpr std::uint32_t kPrintGcInfo = 1u << 12;
inline constexpr std::uint32_t kAddTraceback = 1u << 13;
} // namespace vmoption

struct TimeTotal {
    std::uint64_t ticks = 0;
    std::uint32_t count = 0;
};

struct MemoryStatsGroup {
    std::uint32_t allocated = 0, objectBytes = 0, freeBytes = 0, count = 0;
};
struct MemoryStats {
    MemoryStatsGroup r, t, p, h, c;
};

struct VmInstance {
    std::uint32_t* editionPointer = nullptr;
    std::uint32_t* recordPointerTable = nullptr;  // chunk table 0 (device addresses)
    DeviceAddr* ramChunkTable = nullptr;          // chunk table 1, by module index
    VmFrame* frameFreeList = nullptr;
    void* framePages = nullptr;
    const std::uint8_t** vtableCache = nullptr;
    void* vtableCacheBlock = nullptr;  // the transient block that holds the cache, aligned within it
    std::uint32_t vtableCacheCapacity = 0;
    std::uint32_t vtableCacheEdition = 0;
    std::uint32_t stringClassId = 0;
    std::uint32_t rootClassId = 0;
    std::uint32_t classObjectClassId = 0;
    std::uint32_t keepLocals = 1;
    std::uint32_t interpreterExitStatus = 0;
    const std::uint8_t* interpreterCodePointer = nullptr;
    const void* handlerTable = nullptr;
    VmModule** moduleTable = nullptr;
    std::uint8_t* handleStatesCopy = nullptr;
    std::uint32_t* handleEntriesCopy = nullptr;
    VmThread* threadTable[kMaxThreads] = {};
    std::uint32_t flashReserve = 409600;
    std::uint32_t marginFigures[3] = {51200, 1000, 200};
    std::uint32_t flashByteReserve = 256000;
    std::uint32_t freeRecordReserve = 500;
    std::uint32_t groupCopyBytesLimit = 65536;
    std::uint32_t allocationLimit = 32768;
    std::uint32_t groupCopyCountLimit = 64;
    std::uint32_t looseRecordBytes = 0;
    std::uint32_t looseRecordLimit = 4096;
    std::uint32_t ramFloor = 0;
    std::uint32_t idleTickCounter = 0;
    std::uint32_t flashLowSignalTick = 0;
    std::uint32_t deferredPersistenceDepth = 0;
    std::uint32_t persistenceRequests = 0;
    TimeTotal collectionTimeKind0, collectionTimeOther, excludedTime;
    std::uint32_t profileClockSelector = 0;
    std::uint64_t memoryCounters[6] = {};  // allocated bytes, count; retired bytes, count; copied bytes, count
    std::uint64_t profileClockValue = 0;
    std::uint32_t profiling = 0;    // the profiler's hooks run (Profiler.h)
    std::uint32_t profileFilter = 0;  // the debugger's profile filter word (a change resets the profile)
    void* profilerCalls = nullptr;  // the profiler's call-record blocks
    std::uint64_t timedSectionStart = 0;
    std::uint32_t timedSectionDepth = 0;
    void* debuggerSession = nullptr;
    // The open debugger session's output event: program output the VM sends
    // to the debugger (vmDebuggerPrint). Set and cleared with the session;
    // null while no session or no output event is at hand.
    void (*debugOutputText)(VmInstance* vm, const char* text) = nullptr;
    // The attached debugger agent's entries into the core (DebugHooks.h);
    // null while no session is open.
    const struct VmDebugHooks* debugHooks = nullptr;
    // The breakpoint address table (transient): the count, then each
    // breakpoint's code address (device addresses). Null without breakpoints.
    std::uint32_t* breakpointAddresses = nullptr;
    std::uint32_t stateFlags = 0;
    std::uint32_t optionFlags = 0;
    std::uint32_t nextPersistentFlag = 0;
    // The host layer's part of the start-up completion (the run loop's first
    // idle period): clears the start-up link flag. Null without a host layer.
    void (*startupLinkDone)(VmInstance* vm) = nullptr;
    std::uint32_t collectionInhibitCount = 0;
    const HostInterface* host = nullptr;
    std::uint32_t freeHandleHead = 0;
    std::uint32_t quarantineHead = 0;
    std::uint32_t handlesInUse = 0;
    std::uint32_t quarantinedHandles = 0;
    std::uint32_t handleCount = 0;
    std::uint32_t chunkModuleHint = kFirstChunkModule;
    std::uint32_t moduleSlots = 0;
    std::uint32_t moduleSlotsUsed = 0;  // the module table's used count
    std::uint32_t sliceStartTick = 0;
    std::uint32_t maxHandles = 0;
    std::uint32_t runCount = 0;
    std::uint32_t allocationChunk = 0;
    std::uint32_t bytesSinceCollection = 0;
    std::uint32_t ramChunkCapacityTotal = 0;
    MemoryStats memoryStats;
    ObjectRef persistenceLock = 0;
    ObjectRef exceptionCache[28] = {};
    ObjectRef emptyString = 0;
    ObjectRef internTable[256] = {};
    std::uint32_t internedCount = 0;
    void* methodRecordRings[32] = {};
    // The script engine's fast path: its context object, and its object and
    // wrapper classes with their class numbers (-1 when not found).
    ObjectRef engineContext = 0;
    ClassRef engineObjectClass = kNoClass;
    std::int32_t engineObjectClassNumber = -1;
    ClassRef engineWrapperClass = kNoClass;
    std::int32_t engineWrapperClassNumber = -1;
    std::uint32_t seenEdition = 0;
    std::uint32_t changeCounter = 0;
    std::uint32_t* changeCounterCell = nullptr;
    std::uint32_t systemThread = 0;
    std::uint32_t currentThread = 0;
    std::uint32_t sleepRing = 0;
    std::uint32_t eventRing = 0;
    std::uint32_t timedWaitList = 0;
    std::uint32_t idleRing = 0;
    std::uint32_t threadList = 0;
    VmMonitor* monitorBuckets[128] = {};
    VmMonitor* monitorFreeList = nullptr;
    void* monitorPages = nullptr;
    std::uint32_t poolVictimCounter = 1;
    VmThread* threadPool = nullptr;  // the 32 preallocated thread records
    std::uint32_t poolFreeHead = 0;
    std::uint32_t idlePeriods = 0;
    std::uint32_t sliceCount = 0;
    ObjectRef classObjectList = 0;
    std::uint32_t linkConstant = 0;
    // The module of the last successful load by name; the link pass binds the system process to it.
    std::uint32_t startModule = 0;
    // The current link generation: one more than the largest generation of
    // a stored VTable record at start, and one more after every relink.
    std::uint32_t linkGeneration = 1;
    // Host ticks spent loading and linking, by activity (valid, unlinked,
    // link, verify, code, data, layout, virtual tables, fields), and the
    // tick at which each of three timed activities began.
    std::uint32_t timeCounters[9] = {};
    std::uint32_t timeMarks[3] = {};
    VmProcess processTable[kMaxProcesses];
    std::uint32_t innerGuard1 = 0;
    ObjectRef keepAlive[kKeepAliveSlots] = {};
    std::uint32_t keepAliveCount = 0;
    std::uint32_t innerGuard2 = 0;
    ObjectRef weakReferenceList = 0;
    // The event log's live snapshots: the first node of their list (transient
    // tag 17; see EventLogSnapshots.h).
    DeviceAddr eventLogSnapshots = 0;
    std::uint32_t passStartTick = 0;
    ClassRef wellKnownClasses[9] = {kNoClass, kNoClass, kNoClass, kNoClass, kNoClass,
                                    kNoClass, kNoClass, kNoClass, kNoClass};
    std::uint32_t classInitWord = 0;
    std::uint8_t errorReason = 0;
    char textBuffer[128] = {};
    // What the program printed since its last line end, waiting for it
    // (vmPrintProgramText); at most 255 characters.
    char programLine[256] = {};
    std::uint32_t programLineLength = 0;
    std::uint32_t serviceSerial = 0;
    std::uint32_t nestedRunDepth = 0;
    ObjectRef registeredRoot = 0;
    std::uint32_t chunkSerial = 0;
    std::uint32_t groupRootHandle = 0;
    // A counter word that natives advance and the companion word each advance clears.
    std::uint32_t advancedCounter[2] = {};
    // Two statistics tables with one word per code module slot, and a
    // statistics word; the natives' services read them.
    std::uint32_t moduleStatA[kFirstChunkModule] = {};
    std::uint32_t moduleStatB[kFirstChunkModule] = {};
    std::uint32_t statWord = 0;
    std::uint32_t moduleNameIndex[128] = {};
    std::uint32_t mainModuleList = 0;
    std::uint32_t secondaryModuleList = 0;
    std::uint32_t newestChunkModule = 0;
    const void* nativeTable = nullptr;
    const void* nativeTableCounted = nullptr;  // the table whose rows nativeRowCount counts
    std::uint32_t nativeRowCount = 0;
    std::uint32_t longSliceCount = 0;
    VmModule pseudoModule;
    std::uint8_t pseudoModuleCode = 251;
    std::uint32_t threadSetupSerial = 0;
    std::uint32_t* frameAreaStart = nullptr;
    std::uint32_t* frameAreaEnd = nullptr;
    std::uint32_t frameAreaUsed = 0;
    std::uint32_t frameAreaHighWater = 0;
    // Held monitors and nested pairs per thread, kept with the lock-debugging options.
    VmLockTracking* lockTracking = nullptr;
    std::uint32_t* breakpointAddressTable = nullptr;
    std::uint32_t* flashRecordBitmap = nullptr;  // one bit per possible record handle
    HandleTable handles;
    std::uint32_t ticksPerSecond = 1000;
    // Class table (class id -> ClassRef): record handles of its two arrays and
    // their addresses 6 bytes into the records; count from the index record.
    std::uint32_t classTableModuleRecord = 0;
    std::uint32_t classTableIndexRecord = 0;
    const std::uint8_t* classTableModules = nullptr;
    const std::uint8_t* classTableIndexes = nullptr;
    std::uint32_t classTableCount = 0;
    // Module records released and kept for reuse (up to 10).
    VmModule* moduleRecordCache[10] = {};
    std::uint32_t moduleRecordCacheCount = 0;
    // The transient heap's control record (device memory, as the instance).
    TransientHeap transient;
    // Direct-mapped cache of assignability answers: source, target, answer bit.
    ClassRef assignableSources[256] = {};
    ClassRef assignableTargets[256] = {};
    std::uint32_t assignableAnswers[8] = {};
    // Direct-mapped cache of interface-call answers, behind each call site's
    // own single entry: the virtual-table slot for a key of caller module,
    // interface-method reference and receiver class id (0: empty). It holds
    // while the module slots do, and is cleared with the answers above.
    std::uint64_t interfaceSlotKeys[256] = {};
    std::uint16_t interfaceSlots[256] = {};
    // Direct-mapped cache of the instance tests of objects with a class of
    // their own, behind the answers above: the answer for a key of the
    // object's class id and the tested class (0: empty). It holds while the
    // class table and the module slots do, and is cleared with both.
    std::uint64_t instanceTestKeys[256] = {};
    std::uint8_t instanceTestAnswers[256] = {};
    // Exception class of each Java status 50-77 (none while missing).
    ClassRef statusClasses[28] = {kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass,
                                  kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass,
                                  kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass,
                                  kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass, kNoClass};
    // Marking's visit state (the collector, object groups and persistence).
    CollectorState collector;
};

// Set-up figures of the part of the instance set-up the core owns.
struct VmSetupParams {
    const HostInterface* host = nullptr;
    std::uint32_t moduleSlots = 2048;  // module table entries (code 1-512, chunks 513 and up)
    std::uint32_t handleCount = 0;     // object handles; 0: the host's record handle count
    std::uint32_t optionFlags = 0;
    DeviceWindow flash;  // the device memory that holds the flash records
};

// Places the instance at the start of the host's memory area, makes the rest
// the transient heap and builds the handle, module and chunk tables. Null with
// the status in `out` on failure.
VmInstance* vmCreateInstance(const VmSetupParams& params, VmStatus* out);
bool vmInstanceIsIntact(const VmInstance* vm, const HostInterface* host);
// The global instance pointer, for code that has no argument carrying it.
VmInstance* vmGlobalInstance();

// --- flags -----------------------------------------------------------------------------
inline bool vmStateFlag(const VmInstance* vm, std::uint32_t bit) { return (vm->stateFlags & bit) != 0; }
inline void vmSetStateFlag(VmInstance* vm, std::uint32_t bit) { vm->stateFlags |= bit; }
inline void vmClearStateFlag(VmInstance* vm, std::uint32_t bit) { vm->stateFlags &= ~bit; }
inline bool vmOptionFlag(const VmInstance* vm, std::uint32_t bit) { return (vm->optionFlags & bit) != 0; }
inline bool vmIsSecureOldObjects(const VmInstance* vm) { return vmOptionFlag(vm, vmoption::kSecureOldObjects); }
inline void vmClearInHostWait(VmInstance* vm) { vmClearStateFlag(vm, vmstate::kInHostWait); }

// --- record lookups --------------------------------------------------------------------
inline VmThread* vmThreadByIndex(const VmInstance* vm, std::uint32_t index) {
    return index < kMaxThreads ? vm->threadTable[index] : nullptr;
}
inline VmThread* vmCurrentThreadRecord(const VmInstance* vm) { return vmThreadByIndex(vm, vm->currentThread); }
inline VmThread* vmSystemThread(const VmInstance* vm) { return vmThreadByIndex(vm, vm->systemThread); }
inline VmThread* vmFirstThread(const VmInstance* vm) { return vmThreadByIndex(vm, vm->threadList); }
inline VmThread* vmFirstTimedThread(const VmInstance* vm) { return vmThreadByIndex(vm, vm->timedWaitList); }
inline void vmSetFirstTimedThread(VmInstance* vm, const VmThread* t) { vm->timedWaitList = vmThreadIndex(t); }
inline VmModule* vmFirstModule(const VmInstance* vm) { return vmModuleTableGet(vm, vm->mainModuleList); }
inline VmModule* vmFirstSecondaryModule(const VmInstance* vm) { return vmModuleTableGet(vm, vm->secondaryModuleList); }
inline char* vmTextBuffer(VmInstance* vm) { return vm->textBuffer; }
inline std::uint32_t vmFlashReserve(const VmInstance* vm) { return vm->flashReserve; }
inline std::uint32_t vmGcInhibitCount(const VmInstance* vm) { return vm->collectionInhibitCount; }
inline std::uint32_t vmFrameAreaUsed(const VmInstance* vm) { return vm->frameAreaUsed; }
inline std::uint32_t vmCachedRootClass(const VmInstance* vm) { return vm->rootClassId; }
inline std::uint32_t vmCachedStringClass(const VmInstance* vm) { return vm->stringClassId; }
inline VmStatus vmSetErrorReason(VmInstance* vm, std::uint8_t reason) {
    vm->errorReason = reason;
    return status::kVmError;
}
inline VmStatus vmErrOutOfMemory() { return status::kOutOfMemory; }
inline void* vmZeroMemory(std::uint32_t size, void* block);
inline void vmSplitWord(std::uint32_t value, std::uint16_t* high, std::uint16_t* low) {
    *high = static_cast<std::uint16_t>(value >> 16);
    *low = static_cast<std::uint16_t>(value);
}

// --- bit arrays ----------------------------------------------------------------------
constexpr std::uint32_t vmBitArrayBytes(std::uint32_t n) { return ((n + 31) >> 5) * 4; }
inline bool vmBitTest(const std::uint32_t* bits, std::uint32_t i) { return (bits[i >> 5] >> (i & 31)) & 1u; }
inline void vmBitSet(std::uint32_t* bits, std::uint32_t i) { bits[i >> 5] |= 1u << (i & 31); }
inline void vmBitClear(std::uint32_t* bits, std::uint32_t i) { bits[i >> 5] &= ~(1u << (i & 31)); }
void vmBitArrayClear(std::uint32_t* bits, std::uint32_t n);
void vmBitArraySetAll(std::uint32_t* bits, std::uint32_t n);

// --- host calls, output and traces ---------------------------------------------------
std::uint32_t vmHostTicks(const VmInstance* vm);
// Time statistics of loading and linking: mark i takes the host ticks now;
// counter j grows by the ticks since mark i (wrapping arithmetic).
inline constexpr std::uint32_t kTimeMarks = 3, kTimeCounters = 9;
// The start-up's time point (mark 0, taken when the VM is made and again
// when linking all modules begins) and the counter that loading by name,
// linking all modules and the start of the run add to (counter 2, "link").
inline constexpr std::uint32_t kStartupTimeMark = 0, kStartupLinkCounter = 2;
void vmSaveTimeMark(VmInstance* vm, std::uint32_t mark);
void vmAddElapsedTime(VmInstance* vm, std::uint32_t mark, std::uint32_t counter);
void vmOutput(VmInstance* vm, const char* text);
void vmPrintf(VmInstance* vm, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vmTraceValue(VmInstance* vm, const char* tag, std::int64_t value);
void vmTraceTwoValues(VmInstance* vm, const char* tag, std::int64_t a, std::int64_t b);
void vmTraceMemory(VmInstance* vm, const char* tag, bool doNotLog);
// The event log is kept by the host layer, which gives the core its two
// writers: a text line (without its line end) and a recorded exception trace
// (the trace bytes with the entry's level). Without them nothing is logged.
struct VmEventLogWriters {
    void (*text)(VmInstance* vm, const char* line);
    void (*trace)(VmInstance* vm, const std::uint8_t* bytes, std::uint32_t length, std::uint8_t level);
};
void vmSetEventLogWriters(const VmEventLogWriters* writers);
void vmLogText(VmInstance* vm, const char* line);
// Writes `text` (a line ending in a newline) to the VM output and logs it
// without the newline; at most 319 characters.
void vmWriteAndLog(VmInstance* vm, const char* text);
void vmLogTrace(VmInstance* vm, const std::uint8_t* bytes, std::uint32_t length, std::uint8_t level);
// Size text: below 1000 the number, else (n + 512) / 1024 followed by "K".
void vmSizeText(std::uint32_t n, char* out, std::size_t size);
// Reports the fatal error to the host's error screen and unwinds the VM.
[[noreturn]] void vmFatalError(VmInstance* vm, VmStatus code, const char* detail);
// Poll hook of long walks; nothing to do yet.
inline void vmPollHook(VmInstance*) {}

// The outermost scope shows the hourglass (or, with state bit 16, only nests it).
class VmBusyScope {
public:
    VmBusyScope(VmInstance* vm, int kind);
    ~VmBusyScope();
    VmBusyScope(const VmBusyScope&) = delete;
    VmBusyScope& operator=(const VmBusyScope&) = delete;

private:
    VmInstance* vm_;
    bool outermost_ = false;
    bool shown_ = false;
};

inline void* vmZeroMemory(std::uint32_t size, void* block) {
    __builtin_memset(block, 0, size);
    return block;
}

} // namespace tarnel::jvm
