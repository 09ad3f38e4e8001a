// HostInterface: the table of 91 host callbacks through which the VM core
// reaches the device.
//
// The core never calls the simulator itself: memory, clocks, device messages,
// timers, the flash databases, the debugger transport, error screens and
// options all come through this table. The host layer builds one constant
// table and hands it to the VM's set-up; the VM keeps the pointer in its
// instance. Slot order is fixed; every slot is filled (slots 1 and 2, and 8
// and 25, share one implementation). Addresses are native pointers; record
// and database handles are 16-bit values returned as 32-bit, 0 = none; times
// are native ticks (u32, wrapping).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

struct HostInterface {
    // 0-10: memory, output, native table, clocks.
    void* (*memoryArea)(std::uint32_t* outSize);
    void (*debugPrint)(const char* text);
    void (*vmOutputPrint)(const char* text);
    int (*vsprintf)(char* buffer, std::size_t size, const char* format, std::va_list args);
    const void* (*nativeTable)();
    std::uint32_t (*nativeTableChecksums)(std::uint32_t* out);
    void (*yield)();
    void* (*alloc)(std::uint32_t size);
    void (*free)(void* block);
    std::uint32_t (*ticks)();
    std::uint32_t (*ticksPerSecond)();
    // 11-16: activity and device messages.
    std::uint32_t (*lastActivityTime)();
    std::uint32_t (*idleDowntime)();
    std::uint32_t (*constant28)();
    bool (*dispatchDeviceEvent)(VmThread* thread, std::uint32_t messageRef);
    bool (*peekMessage)(bool priorityOnly);
    void (*repostMessage)(VmThread* thread, std::uint32_t messageRef);
    // 17-23: timers, time, debugger link, files, session.
    bool (*setTimer)(std::uint32_t timerId, std::uint32_t periodTicks);
    void (*killTimer)(std::uint32_t timerId);
    std::uint64_t (*utcTime)();
    std::uint32_t (*debuggerRead)(int socket, void* buffer, std::uint32_t capacity);
    bool (*debuggerWrite)(int socket, const void* data, std::uint32_t length);
    const char* (*codFilePath)(const char* name, std::uint32_t length);
    const char* (*sessionName)();
    // 24-25: keyed native memory.
    void* (*allocKeyed)(std::uint32_t size, std::uint32_t key);
    void (*freeKeyed)(void* block);
    // 26-37: device state, screens, code checks, hourglass, pauses.
    bool (*inHolster)();
    std::uint32_t (*idleTime)();
    void (*fatalError)(std::uint32_t error, const char* detail, bool continuable);
    void (*uncaughtException)(const char* text);
    void (*setDebugMode)(bool on);
    bool (*checkModuleReferences)(VmThread* thread, void* module);
    bool (*checkReference)(VmThread* thread, const void* referenceRecord);
    bool (*dependsOnKrtModule)(VmThread* thread, void* module);
    bool (*isKrtSigned)(VmThread* thread, void* module);
    void (*displayHourglass)(bool on);
    void (*hourglassNesting)(bool suppress);
    void (*debugPause)(bool enter, bool pauseRadio);
    // 38-54: files, signals, options, static area, passwords, code CRC, power.
    void (*appendToFile)(const char* fileName, const char* text);
    void (*signalFlashLow)();
    void (*signalWakeUp)();
    void (*markActivity)(bool active);
    const char* (*getOption)(const char* name);
    void (*staticArea)(void** outStart, void** outEnd);
    bool (*verifyPassword)(const char* password);
    std::uint32_t (*passwordFailureCount)();
    std::uint32_t (*codeCrcAdd)(std::uint32_t codeRecord);
    std::uint32_t (*codeCrcRemove)(std::uint32_t codeRecord);
    std::uint32_t (*codeCrcAccumulate)(std::uint32_t codeRecord);
    std::uint32_t (*codeCrcCommit)();
    void (*resetActivity)();
    bool (*batteryOk)();
    bool (*secureDeviceMode)();
    void (*exitProcess)(int code);
    std::uint32_t (*securityMode)();
    // 55-90: flash databases.
    std::uint32_t (*findModule)(const char* name);
    void (*nop)(const char* text);
    std::uint32_t (*addRecord)(std::uint32_t size);
    void (*freeRecord)(std::uint32_t record);
    void (*andRecord)(const void* data, std::uint32_t record, std::uint32_t offset, std::uint32_t length);
    std::uint32_t* (*pointTable)();
    std::uint32_t* (*pointTableEdition)();
    bool (*alwaysFalse)();
    std::int32_t (*recordSize)(std::uint32_t record);
    bool (*recordExists)(std::uint32_t record);
    std::uint32_t (*maxNewRecordSize)();
    std::uint32_t (*freeRecords)();
    void (*addOrphan)(std::uint32_t database, std::uint32_t record);
    bool (*replaceOrphan)(std::uint32_t database, std::uint32_t record, std::uint32_t poolRecord);
    bool (*replaceRecord)(std::uint32_t database, std::uint32_t record, const void* data, std::uint32_t length);
    void (*deleteRecord)(std::uint32_t database, std::uint32_t record);
    void (*deleteRecordRange)(std::uint32_t database, std::uint32_t after, std::uint32_t last);
    std::uint32_t (*firstRecord)(std::uint32_t database);
    std::uint32_t (*nextRecord)(std::uint32_t database, std::uint32_t record);
    std::uint32_t (*moduleGroupsDb)();
    std::uint32_t (*byteCodeDb)();
    std::uint32_t (*byteDataDb)();
    std::uint32_t (*randomSeedDb)();
    std::uint32_t (*breakpointsDb)();
    std::uint32_t (*fixupsDb)();
    std::uint32_t (*classRefsDb)();
    std::uint32_t (*persistDb)();
    std::uint32_t (*eventLogDb)();
    std::uint32_t (*persistIntsDb)();
    std::uint32_t (*dirtyBitsDb)();
    std::uint32_t (*classTableDb)();
    std::uint32_t (*freeSpace)();
    std::uint32_t (*flashSize)();
    bool (*cleanOneSector)();
    std::uint32_t (*maxHandles)();
    bool (*secure)(bool on);
};

static_assert(sizeof(HostInterface) == 91 * sizeof(void*), "the host table has exactly 91 slots");

} // namespace tarnel::jvm
