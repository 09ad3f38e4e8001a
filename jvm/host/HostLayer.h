// HostLayer: the state and the entry points of the VM library's host layer.
//
// The host layer is the library's side of the simulator: it reaches the
// simulated device only through the simulator's exports (TarnelExports.h)
// and hands the VM core the host callback table. Everything here runs on the
// VM's kernel thread; only the debugger's interrupt reader touches an atomic
// flag from another thread.
#pragma once

#include "jvm/core/DeviceAddress.h"
#include "jvm/host/HostInterface.h"

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

namespace tarnel::jvm {

// Thrown by JvmHostExit when the simulator's shutdown request returns: the
// library's run ends at PagerMain's return, never running the VM on.
struct JvmExitUnwind {};

struct JvmHostState {
    bool stylus = false;
    bool clockSet = true;
    std::uint32_t ticksPerSecond = 0;
    std::uint32_t halfTicksPerSecond = 0;
    void* ramBlock = nullptr;
    std::uint32_t ramBlockSize = 0;
    std::uint8_t deviceIdentity = 0;
    bool secureDevice = false;
    std::uint32_t fileSysInfo[5] = {};
    bool debugMessages = false;
    bool debugMode = false;
    bool vmRunning = false;
    std::uint8_t lcdConfig[64] = {};
    int pauseNesting = 0;
    std::uint32_t pauseStart = 0;
    std::uint32_t pausedTotal = 0;
    int hourglassNesting = 0;
    bool slowGuard = false;
    std::uint32_t slowStart = 0;
    bool screenToggle = false;
};
JvmHostState& jvmHost();
// Puts the host layer back to its state at library load (a new session).
void JvmResetHostState();

// --- entry and exits -------------------------------------------------------------------
int JvmStartUp();
// Deletes the flash file system's orphan records before the start-up.
void JvmDeleteOrphans();
[[noreturn]] void JvmHostExit(const char* reason);
[[noreturn]] void JvmReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- options -------------------------------------------------------------------------
// The value of the first application parameter carrying `name`: the text
// after its colon, the empty text for a bare name, null when absent.
const char* JvmGetOption(const char* name);
inline bool JvmHasOption(const char* name) { return JvmGetOption(name) != nullptr; }

// --- output ----------------------------------------------------------------------------
int JvmPrintf(bool logToEventLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
int JvmLogLine(bool logToEventLog, const char* text);
void JvmWriteDebugLine(const char* text);
// The text alone (no stamp, no line end) into the debug file when one is open.
void JvmWriteDebugFileText(const char* text);
void JvmOpenDebugFile(const char* path);
void JvmCloseDebugFile();

// The activity code current while a host operation runs (kept in the status
// block that survives resets); marks nest by scope.
class ActivityMark {
public:
    explicit ActivityMark(std::uint32_t code);
    ~ActivityMark();
    ActivityMark(const ActivityMark&) = delete;
    ActivityMark& operator=(const ActivityMark&) = delete;

private:
    std::uint32_t saved_;
};

// --- private heap and clocks -----------------------------------------------------------
void* JvmAlloc(std::uint32_t size);
void JvmFree(void* block);
// Coverage blocks (option JvmCoverageAnalysis): the files of `folder`
// preloaded into a table of 65,536 entries; keyed allocations find them.
inline constexpr std::size_t kCoverageEntries = 65536;
inline constexpr std::uintmax_t kCoverageFileLimit = 0x400000;
void JvmLoadCoverageFiles(const std::string& folder);
void* JvmAllocCoverage(std::uint32_t size, std::int32_t key);
// Blocks of the coverage table live for the whole session: a free leaves them.
bool JvmIsCoverageBlock(const void* block);
void JvmDropCoverageTable();
void JvmInitClock();
std::uint32_t JvmGetNativeTicks();
bool JvmSetNativeTimer(std::uint32_t id, std::uint32_t period, std::uint32_t mode);

// --- host callback table ---------------------------------------------------------------
const HostInterface* JvmHostTable();
// The record file system's flash as a device window (from DbFileSysInfo).
DeviceWindow jvmFlashWindow();
// The fixed block of static data that holds the VM's frame area.
void JvmStaticArea(void** start, void** end);
// Host slot 5: one checksum per native table; the count.
std::uint32_t JvmNativeTableChecksums(std::uint32_t* out);
const void* JvmNativeTable();
void JvmSetDebugMode(bool on);

// --- screens ---------------------------------------------------------------------------
void JvmErrorScreen(bool continuable, std::uint32_t number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void JvmScreenText(const char* text, const char* commandName, bool highlight);
void JvmCodeScreen(std::uint32_t code);

} // namespace tarnel::jvm
