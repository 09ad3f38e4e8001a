// The host callback table: the 91 functions through which the VM core
// reaches the device, each a thin call of the simulator's exports.
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"

#include "jvm/core/ClassInit.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/CodFile.h"
#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeChecksum.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/JvmDebuggerLink.h"
#include "jvm/host/JvmEvents.h"
#include "jvm/core/PackedNames.h"
#include "jvm/natives/DeviceNatives.h"
#include "platform/ConfinedFile.h"

#include <TarnelExports.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tarnel::jvm {

namespace {

// Passed as the database when records are added to or deleted from the free pool. The same number
// is the lowest error code, so it must not be run through handleOrNone.
constexpr std::uint16_t kFreePool = 0xFFD0;
constexpr std::uint32_t kFrameAreaBytes = 21504;
// Handed out by JvmStaticArea; it lives as long as the library and is not to be freed.
alignas(16) std::uint8_t gFrameArea[kFrameAreaBytes];

// Looks at the low 16 bits alone: 0xFFD0 to 0xFFFF are errors, lower values are handles.
bool isFsError(std::uint32_t v) { return (v & 0xFFFF) >= 0xFFD0; }
// Folds errors into 0, the VM's "no record" value: 0xFFF6 gives 0, 0x1234 stays 0x1234.
std::uint32_t handleOrNone(std::uint32_t v) { return isFsError(v) ? 0 : v & 0xFFFF; }

// Error screen 105 for a failed file-system call.
template <typename... A>
void flashFailure(const char* format, A... args) {
    JvmErrorScreen(false, 105, format, args...);
}

// The slow-operation report of the tagged record operations.
class SlowTimer {
public:
    // A factor of 1 sets the limit at half a second; another value sets it at two seconds,
    // whatever the number.
    SlowTimer(const char* tag, std::uint32_t thresholdFactor2 = 1) : tag_(tag), factor_(thresholdFactor2) {
        JvmHostState& h = jvmHost();
        // Measures only while the VM runs and no other timer is writing its report.
        active_ = h.vmRunning && !h.slowGuard;
        if (active_) start_ = KovGetNativeTicks();
    }
    ~SlowTimer() {
        JvmHostState& h = jvmHost();
        if (!active_ || h.slowGuard || h.ticksPerSecond == 0) return;
        // Held during the report so that a timed operation inside it cannot report in turn.
        h.slowGuard = true;
        // Unsigned subtraction stays right when the tick counter wraps once.
        const std::uint32_t elapsed = KovGetNativeTicks() - start_;
        const std::uint32_t threshold = factor_ == 1 ? h.ticksPerSecond / 2 : 2 * h.ticksPerSecond;
        if (elapsed > threshold)
            JvmPrintf(false, "Slow %d:%s\n", static_cast<int>(std::uint64_t{elapsed} * 100 / h.ticksPerSecond), tag_);
        // The report is in hundredths of a second: at 1000 ticks a second, 750 elapsed ticks pass
        // the limit of 500 and print as 75.
        h.slowGuard = false;
    }

private:
    // The pointer is kept, not the text, so a tag must outlive the timer; the callers here pass
    // literals.
    const char* tag_;
    std::uint32_t factor_;
    bool active_ = false;
    std::uint32_t start_ = 0;
};

// Asks for the size only to catch a bad handle: a negative answer raises the error screen, but the
// caller carries on.
void sizeCheck(std::uint32_t record) {
    const auto size = static_cast<std::int32_t>(DbRecSize(static_cast<std::uint16_t>(record), 1));
    if (size < 0) flashFailure("DbRecSize( %d ) -> %d", static_cast<int>(record), size);
}

// Supplies data words for failure messages and gives 0 where the data is too short: with 7 bytes,
// word 1 would need 8. The copy lets the data be unaligned.
std::uint32_t dataWord(const void* data, std::uint32_t length, std::uint32_t index) {
    if (!data || length < 4 * (index + 1)) return 0;
    std::uint32_t w;
    std::memcpy(&w, static_cast<const std::uint8_t*>(data) + 4 * index, 4);
    return w;
}

// The code is just the activity mark, and several databases share one, so a mark alone does not
// name the database. A failed lookup gives 0.
std::uint32_t dbHandle(const char* name, std::uint32_t code) {
    ActivityMark mark(code);
    return handleOrNone(DbGetHandle(name));
}

// --- slots 0-54 ----------------------------------------------------------------------------

void* memoryArea(std::uint32_t* outSize) {
    *outSize = jvmHost().ramBlockSize;
    return jvmHost().ramBlock;
}
void printLine(const char* text) {
    ActivityMark mark(100048);
    // The text goes in as an argument, so a percent sign in it is not taken for a format.
    JvmPrintf(false, "%s", text);
}
int formatText(char* buffer, std::size_t size, const char* format, std::va_list args) {
    return KovVsprintf(buffer, static_cast<std::int32_t>(size), format, args);
}
void yieldTask() {
    ActivityMark mark(100049);
    KovTaskYield();
}
void* hostAlloc(std::uint32_t size) { return JvmAlloc(size); }
void hostFree(void* block) {
    // Coverage blocks stay in their table for the next allocation of the same key and size.
    // Freeing one here would leave a dangling entry, which JvmDropCoverageTable would free again.
    if (!JvmIsCoverageBlock(block)) JvmFree(block);
}
std::uint32_t ticks() {
    ActivityMark mark(100050);
    // Takes off the time spent in debugger pauses that have ended, so the VM's clock does not
    // count them.
    return KovGetNativeTicks() - jvmHost().pausedTotal;
}
std::uint32_t ticksPerSecond() { return jvmHost().ticksPerSecond; }
std::uint32_t lastActivityTime() { return JvmLastActivityTime(); }
std::uint32_t idleDowntime() { return JvmIdleDowntime(); }
std::uint32_t constant28() { return 28; }
bool setTimer(std::uint32_t id, std::uint32_t period) { return JvmSetNativeTimer(id, period, 2); }
void killTimer(std::uint32_t id) {
    ActivityMark mark(100043);
    KovKillTimer(id);
}
std::uint64_t utcTime() { return KovGetUTCTime(); }
std::uint32_t debuggerRead(int socket, void* buffer, std::uint32_t capacity) {
    return JvmDebuggerReadFrame(socket, buffer, capacity);
}
bool debuggerWrite(int socket, const void* data, std::uint32_t length) {
    return JvmDebuggerWriteFrame(socket, data, length);
}
const char* codFilePath(const char* name, std::uint32_t length) { return JvmCodFileOrigin(name, length); }
const char* sessionName() { return KovGetSessionName(); }
void* allocKeyed(std::uint32_t size, std::uint32_t key) {
    // Key 0 means an ordinary block. Both kinds go back through hostFree, which tells them apart.
    return key == 0 ? JvmAlloc(size) : JvmAllocCoverage(size, static_cast<std::int32_t>(key));
}
bool inHolster() {
    ActivityMark mark(100005);
    return KovHolsterStatus() == 0x701;
}
std::uint32_t idleTime() {
    ActivityMark mark(100011);
    return KovGetIdleTime();
}
void fatalError(std::uint32_t error, const char* detail, bool continuable) {
    ActivityMark mark(100086);
    // VM errors are shown from 500 upwards, error 3 as 503, which keeps them apart from this
    // layer's own screens such as 104 and 105.
    if (detail && *detail)
        JvmErrorScreen(continuable, 500 + error, "%s: %s", vmErrorText(error), detail);
    else
        JvmErrorScreen(continuable, 500 + error, "%s", vmErrorText(error));
}
// The class name comes as the module stores it, packed: the screen and its
// lines show it plain.
void uncaughtException(const char* text) {
    ActivityMark mark(100084);
    // Outside debug mode an uncaught exception shows nothing.
    if (!jvmHost().debugMode) return;
    // Starts empty, so a null text prints an empty name.
    char name[256] = "";
    if (text) vmUnpackName(reinterpret_cast<const std::uint8_t*>(text), name, sizeof name);
    JvmErrorScreen(true, 104, "Uncaught: %s", name);
}
void setDebugMode(bool on) {
    ActivityMark mark(100085);
    JvmSetDebugMode(on);
}
// Slots 31 and 32: the code store's reference rules (CodeSigning).
bool checkModuleReferences(VmThread*, void* module) {
    ActivityMark mark(100009);
    const auto* m = static_cast<const VmModule*>(module);
    // No module means nothing to refuse, so null passes; checkReference below treats a null record
    // the other way and fails it.
    return !m || JvmCheckModuleReferences(m->codeRecordHandle);
}
bool checkReference(VmThread*, const void* record) {
    ActivityMark mark(100008);
    return record && JvmCheckReference(*static_cast<const ClassAccessRequest*>(record));
}
// A module the VM has not numbered counts as depending.
bool dependsOnKrtModule(VmThread*, void* module) {
    ActivityMark mark(100105);
    const auto* m = static_cast<const VmModule*>(module);
    return !m || m->codeRecordHandle == 0 || JvmDependsOnKrt(m->codeRecordHandle);
}
bool isKrtSigned(VmThread*, void* module) {
    const auto* m = static_cast<const VmModule*>(module);
    // A null or unnumbered module counts as unsigned, so it is reported as depending on KRT yet
    // not signed by it.
    return m && m->codeRecordHandle != 0 && JvmSignedBy(m->codeRecordHandle, m->moduleIndex, kSignerKRT);
}
void displayHourglass(bool on) {
    // With debug messages on, the hourglass is left alone.
    if (!jvmHost().debugMessages) LcdDisplayHourglass(on ? 1 : 0);
}
void hourglassNesting(bool suppress) {
    ActivityMark mark(100010);
    JvmHostState& h = jvmHost();
    // Calls nest: for suppress, suppress, release, release only the first and the last reach the
    // display. A release without a matching suppress is ignored.
    if (suppress) {
        if (h.hourglassNesting++ == 0) LcdEnableHourglass(0);
    } else if (h.hourglassNesting > 0 && --h.hourglassNesting == 0) {
        LcdEnableHourglass(1);
    }
}
// Only the outermost enter and leave pause and resume the radio.
void debugPause(bool enter, bool pauseRadio) {
    ActivityMark mark(100004);
    JvmHostState& h = jvmHost();
    if (enter) {
        // The start is taken before the radio is paused, and on leaving the radio resumes before
        // the end is taken, so both radio calls count as paused time.
        if (h.pauseNesting++ == 0) {
            h.pauseStart = KovGetNativeTicks();
            if (pauseRadio) devRadioSetup(true);
        }
    } else if (h.pauseNesting > 0 && --h.pauseNesting == 0) {
        // The outermost enter and its leave must pass the same pauseRadio, or the radio's pause
        // and resume do not pair up.
        if (pauseRadio) devRadioSetup(false);
        h.pausedTotal += KovGetNativeTicks() - h.pauseStart;
    }
}
// Appends to a file below the library's working folder only: the name comes
// from Java code (absolute names, ".." and symbolic links are refused).
void appendToFile(const char* fileName, const char* text) {
    if (fileName && text) platform::appendToConfinedFile(".", fileName, text);
}

const char* getOption(const char* name) { return JvmGetOption(name); }
bool verifyPassword(const char* password) {
    ActivityMark mark(100098);
    return JvmVerifyPassword(password);
}
std::uint32_t passwordFailureCount() {
    ActivityMark mark(100052);
    return JvmPasswordFailureCount();
}
bool batteryOk() {
    ActivityMark mark(100103);
    // Needs status bit 0 or bit 2 and a level of at least 80.
    return (KovGetBatteryStatus() & 0x5) != 0 && KovGetBatteryLevel() > 79;
}
bool secureDeviceMode() {
    ActivityMark mark(100083);
    return JvmSecureDeviceMode();
}
void exitProcess(int code) {
    // _exit skips the exit handlers and stream flushing, so buffered output has to be written out
    // first.
    std::fflush(nullptr);
    _exit(code);
}
std::uint32_t securityMode() { return JvmSecurityMode(); }

// --- slots 55-90: the flash databases ---------------------------------------------------

std::uint32_t findModule(const char* name) {
    ActivityMark mark(100021);
    return cmmFindModuleByName(name, true);
}
void nop(const char*) {}
// Returns the new record's handle or 0, which callers must check. An error code is only printed,
// while a handle of 0 raises the error screen.
std::uint32_t addRecord(std::uint32_t size) {
    ActivityMark mark(100087);
    SlowTimer slow("AR");
    const std::uint16_t r = DbAddRec(kFreePool, size, 0);
    if (r >= 0xFFD0) {
        JvmPrintf(false, "DbAddRec( %d ) -> %d\n", static_cast<int>(size), r);
        return 0;
    }
    if (r == 0) {
        flashFailure("DbAddRec( %d ) -> %d", static_cast<int>(size), r);
        return 0;
    }
    // Reads the new record's size back, so an unreadable one is reported here and not at its first
    // use.
    sizeCheck(r);
    return r;
}
void freeRecord(std::uint32_t record) {
    ActivityMark mark(100036);
    SlowTimer slow("FR");
    // Checked before the delete, since afterwards the handle no longer stands for this record.
    sizeCheck(record);
    if (const std::uint16_t s = DbDeleteRec(kFreePool, static_cast<std::uint16_t>(record)))
        flashFailure("DbDeleteRec( %d ) -> %d", static_cast<int>(record), s);
}
void andRecord(const void* data, std::uint32_t record, std::uint32_t offset, std::uint32_t length) {
    ActivityMark mark(100037);
    // The export takes length before offset, the reverse of this slot, and wants a non-const
    // pointer.
    const std::uint16_t s = DbAndRec(static_cast<std::uint16_t>(record), const_cast<void*>(data), length, offset);
    // A second mark covers the check and its report, apart from the write itself.
    ActivityMark check(100012);
    if (s != 0)
        flashFailure("DbAndRec( %d[%d], %d, %d, %x:%x ) -> %d", static_cast<int>(record),
                     static_cast<int>(DbRecSize(static_cast<std::uint16_t>(record), 1)), static_cast<int>(offset),
                     static_cast<int>(length), dataWord(data, length, 0), dataWord(data, length, 1), s);
}
std::uint32_t* pointTable() {
    ActivityMark mark(100038);
    return static_cast<std::uint32_t*>(DbPointTable());
}
std::uint32_t* pointTableEdition() {
    ActivityMark mark(100041);
    return static_cast<std::uint32_t*>(DbPointTableEditionPointer());
}
bool alwaysFalse() { return false; }
std::int32_t recordSize(std::uint32_t record) {
    ActivityMark mark(100022);
    const auto size = static_cast<std::int32_t>(DbRecSize(static_cast<std::uint16_t>(record), 1));
    // The negative size is still returned after the screen, so callers must be ready for it.
    if (size < 0) flashFailure("DbRecSize( %d ) -> %d", static_cast<int>(record), size);
    return size;
}
bool recordExists(std::uint32_t record) {
    ActivityMark mark(100014);
    // Asks the same question as recordSize but raises no screen, so it suits handles that may be
    // gone.
    return static_cast<std::int32_t>(DbRecSize(static_cast<std::uint16_t>(record), 1)) >= 0;
}
std::uint32_t maxNewRecordSize() {
    ActivityMark mark(100039);
    return DbMaxNewRecSize(1);
}
std::uint32_t freeRecords() {
    ActivityMark mark(100040);
    return DbFreeRec();
}
void addOrphan(std::uint32_t database, std::uint32_t record) {
    ActivityMark mark(100029);
    SlowTimer slow("APR");
    if (const std::uint16_t s = DbAddOrphan(static_cast<std::uint16_t>(database), static_cast<std::uint16_t>(record)))
        flashFailure("DbAddOrphan( %d, %d ) -> %d", static_cast<int>(database), static_cast<int>(record), s);
}
bool replaceOrphan(std::uint32_t, std::uint32_t record, std::uint32_t poolRecord) {
    ActivityMark mark(100031);
    SlowTimer slow("RPR");
    sizeCheck(record);
    const std::uint16_t s = DbReplaceOrphan(static_cast<std::uint16_t>(record), static_cast<std::uint16_t>(poolRecord));
    if (s == 0) return true;
    // 0xFFF6 is a refusal the caller handles through the false result; other codes raise the
    // screen as well.
    if (s != 0xFFF6)
        flashFailure("DbReplaceOrphan( %d, %d ) -> %d", static_cast<int>(record), static_cast<int>(poolRecord), s);
    return false;
}
bool replaceRecord(std::uint32_t, std::uint32_t record, const void* data, std::uint32_t length) {
    ActivityMark mark(100032);
    SlowTimer slow("RPREx");
    sizeCheck(record);
    const std::uint16_t s = DbReplaceRec(static_cast<std::uint16_t>(record), length, const_cast<void*>(data));
    // The handle stays in use after the replacement, so it is checked once more.
    sizeCheck(record);
    if (s == 0) return true;
    if (s != 0xFFF6)
        flashFailure("DbReplaceRec( %d, %d, %x:%x ) -> %d", static_cast<int>(record), static_cast<int>(length),
                     dataWord(data, length, 0), dataWord(data, length, 1), s);
    return false;
}
void deleteRecord(std::uint32_t database, std::uint32_t record) {
    ActivityMark mark(100033);
    SlowTimer slow("DPR");
    sizeCheck(record);
    if (const std::uint16_t s = DbDeleteRec(static_cast<std::uint16_t>(database), static_cast<std::uint16_t>(record)))
        flashFailure("DbDeleteRec( %d, %d ) -> %d", static_cast<int>(database), static_cast<int>(record), s);
}
void deleteRecordRange(std::uint32_t database, std::uint32_t after, std::uint32_t last) {
    ActivityMark mark(100019);
    SlowTimer slow("DPRR");
    // Walks the records to be deleted without changing them, from the one following after, or from
    // the database's first when after is 0. With 5, 7, 9, 11, after 5 and last 9, it checks 7 and
    // 9.
    std::uint32_t r = handleOrNone(after == 0 ? DbFirstRec(static_cast<std::uint16_t>(database))
                                              : DbNextRec(static_cast<std::uint16_t>(after)));
    for (; r != 0; r = handleOrNone(DbNextRec(static_cast<std::uint16_t>(r)))) {
        sizeCheck(r);
        // Stops once last has been checked; if last is not met, the walk ends with the chain.
        if (r == last) break;
    }
    // With no record before the range, the database's own handle serves as its start.
    const std::uint32_t from = after == 0 ? database : after;
    if (const std::uint16_t s = DbDeleteRecRange(static_cast<std::uint16_t>(database), static_cast<std::uint16_t>(from),
                                                 static_cast<std::uint16_t>(last)))
        flashFailure("DbDeleteRecRange( %d, %d, %d ) -> %d", static_cast<int>(database), static_cast<int>(from),
                     static_cast<int>(last), s);
}
std::uint32_t firstRecord(std::uint32_t database) {
    ActivityMark mark(100034);
    return handleOrNone(DbFirstRec(static_cast<std::uint16_t>(database)));
}
std::uint32_t nextRecord(std::uint32_t, std::uint32_t record) {
    ActivityMark mark(100035);
    // The record handle alone finds the successor; the database is not needed.
    return handleOrNone(DbNextRec(static_cast<std::uint16_t>(record)));
}
std::uint32_t moduleGroupsDb() { return dbHandle("ModuleGroups", 100023); }
std::uint32_t byteCodeDb() { return dbHandle("VMByteCode", 100023); }
std::uint32_t byteDataDb() { return dbHandle("VMByteData", 100024); }
std::uint32_t randomSeedDb() { return dbHandle("Random Seed", 100025); }
std::uint32_t breakpointsDb() { return dbHandle("VMBreakpoints", 100025); }
std::uint32_t fixupsDb() { return dbHandle("VMFixups", 100026); }
std::uint32_t classRefsDb() { return dbHandle("VMClsRefs", 100020); }
std::uint32_t persistDb() { return dbHandle("VMPersist", 100027); }
std::uint32_t eventLogDb() { return dbHandle("VMEventLog", 100078); }
std::uint32_t persistIntsDb() { return dbHandle("VMPersistInts", 100072); }
std::uint32_t dirtyBitsDb() { return dbHandle("VMDirtyBits", 100072); }
std::uint32_t classTableDb() { return dbHandle("VMClassTable", 100072); }
std::uint32_t freeSpace() {
    ActivityMark mark(100006);
    return DbFreeSpace();
}
std::uint32_t flashSize() {
    ActivityMark mark(100007);
    return jvmHost().fileSysInfo[1] * jvmHost().fileSysInfo[2];
}
bool cleanOneSector() {
    ActivityMark mark(100051);
    SlowTimer slow("C1S", 2);
    // The battery is asked first: below level 20 no cleaning is tried and the answer is false.
    return KovGetBatteryLevel() > 19 && DbCleanOneSector() != 0;
}
std::uint32_t maxHandles() {
    ActivityMark mark(100107);
    // The export fills two values; the second is dropped.
    std::uint32_t maximum = 0, second = 0;
    DbMaxHandles(&maximum, &second);
    return maximum;
}

// One scrub pass: fills every free byte of flash with the pattern in records
// of "__scrub", then deletes it. A pass ends when no size down to 1 can be added.
void scrubPass(std::uint8_t fill) {
    // Clears away records of an earlier pass that did not finish.
    DbDelete("__scrub");
    const std::uint16_t db = DbGetHandle("__scrub");
    if (db >= 0xFFD0) return;
    std::uint8_t buffer[256];
    std::memset(buffer, fill, sizeof buffer);
    for (;;) {
        // A pass can take long, so other tasks get a turn before each record.
        KovTaskYield();
        const auto n = static_cast<std::int32_t>(DbMaxNewRecSize(0));
        std::uint16_t record = 0xFFFF;
        std::int32_t size = n;
        // Starts at the reported maximum and goes down a byte at a time until an add succeeds; the
        // reported size may itself be refused.
        for (; size >= 1; --size) {
            record = DbAddRec(db, static_cast<std::uint32_t>(size), 0);
            if (record < 0xFFD0) break;
        }
        // Nothing fits any more. With n at 0 or below the loop above did not run and record is no
        // handle.
        if (n <= 0 || size < 1) break;
        // Writes in pieces of the buffer's size: 600 bytes go as 256, 256 and 88, at offsets 0,
        // 256 and 512.
        for (std::int32_t at = 0; at < size; at += 256)
            DbAndRec(record, buffer, static_cast<std::uint32_t>(std::min<std::int32_t>(256, size - at)),
                     static_cast<std::uint32_t>(at));
    }
    // Gives the space back, without which the next pass would find none to fill.
    DbDelete("__scrub");
}
bool secure(bool scrubFirst) {
    ActivityMark mark(100104);
    // The patterns form two complementary pairs, 0x33 with 0xCC and 0x55 with 0xAA, so each bit
    // position is given both values.
    if (scrubFirst)
        for (const std::uint8_t fill : {0x33, 0xCC, 0x55, 0xAA}) scrubPass(fill);
    DbSecure();
    return true;
}

// Filled by position: the order must follow HostInterface exactly. Many slots share a signature,
// so two swapped entries would still compile. printLine and hostFree each serve two slots.
const HostInterface kTable = {
    memoryArea, printLine, printLine, formatText, JvmNativeTable, JvmNativeTableChecksums, yieldTask, hostAlloc,
    hostFree, ticks, ticksPerSecond, lastActivityTime, idleDowntime, constant28, JvmDispatchDeviceEvent, JvmPeekMessage,
    JvmRepostMessage, setTimer, killTimer, utcTime, debuggerRead, debuggerWrite, codFilePath, sessionName, allocKeyed,
    hostFree, inHolster, idleTime, fatalError, uncaughtException, setDebugMode, checkModuleReferences,
    checkReference, dependsOnKrtModule, isKrtSigned, displayHourglass, hourglassNesting, debugPause, appendToFile,
    JvmSignalFlashLow, JvmSignalWakeUp, JvmMarkActivity, getOption, JvmStaticArea, verifyPassword, passwordFailureCount,
    cmmCodeCrcAdd, cmmCodeCrcRemove, cmmCodeCrcAccumulate, cmmCodeCrcStore, JvmResetActivity, batteryOk, secureDeviceMode,
    exitProcess, securityMode, findModule, nop, addRecord, freeRecord, andRecord, pointTable, pointTableEdition,
    alwaysFalse, recordSize, recordExists, maxNewRecordSize, freeRecords, addOrphan, replaceOrphan, replaceRecord,
    deleteRecord, deleteRecordRange, firstRecord, nextRecord, moduleGroupsDb, byteCodeDb, byteDataDb, randomSeedDb,
    breakpointsDb, fixupsDb, classRefsDb, persistDb, eventLogDb, persistIntsDb, dirtyBitsDb, classTableDb,
    freeSpace, flashSize, cleanOneSector, maxHandles, secure};

} // namespace

const HostInterface* JvmHostTable() { return &kTable; }

// The end is one past the last byte.
void JvmStaticArea(void** start, void** end) {
    *start = gFrameArea;
    *end = gFrameArea + kFrameAreaBytes;
}

DeviceWindow jvmFlashWindow() {
    const std::uint32_t* info = jvmHost().fileSysInfo;
    // Multiplied in 64 bits so that too large a product is seen: 65536 times 65536 would be cut to
    // 0 in 32 bits, and here gives an empty window.
    const std::uint64_t bytes = std::uint64_t{info[1]} * info[2];
    if (bytes > 0xFFFFFFFFu) return {};
    return vmDeviceWindowOf(reinterpret_cast<void*>(std::uintptr_t{info[0]}), static_cast<std::uint32_t>(bytes));
}

// Sets the mode for this run and mirrors it in a persistent flag, which is cleared only if it is
// present.
void JvmSetDebugMode(bool on) {
    jvmHost().debugMode = on;
    if (on)
        vmSetPersistentFlag(kFlagDebugMode);
    else if (vmFindPersistentFlag(kFlagDebugMode))
        vmClearPersistentFlag(kFlagDebugMode);
}

} // namespace tarnel::jvm
