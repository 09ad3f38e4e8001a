// HostLayer: the state and the entry points of the VM library's host layer.
//
// The host layer is the library's side of the simulator: it reaches the
// simulated device only through the simulator's exports (TarnelExports.h)
// and hands the VM core the host callback table. Everything here runs on the
// VM's kernel thread; only the debugger's interrupt reader touches an atomic
// flag from another thread.
#pragma once

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/HostInterface.h"
#include "tarnel/api/records/DeviceMessage.h"
#include "tarnel/api/records/LcdRecords.h"

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

namespace tarnel::jvm {

static_assert(sizeof(LcdConfig) <= 64);

// Thrown by JvmHostExit when the simulator's shutdown request returns: the
// library's run ends at PagerMain's return, never running the VM on.
struct JvmExitUnwind {};

// The backlight as the VM manages it: brightness, dimming and time-outs.
struct JvmBacklightState {
    bool managed = false;         // the LCD configuration leaves the backlight to the VM
    bool timeoutDisabled = false;
    bool lit = false, dimmed = false;
    std::uint32_t primaryType = 1, primaryLevels = 0;
    std::uint32_t secondaryType = 2, secondaryLevels = 0;
    std::uint32_t baseTimeout = 0, timeout = 0, dimTimeout = 0;  // seconds
    std::uint32_t brightness = 0;                                // percent
    std::uint32_t onTotal = 0;                                   // native ticks
    std::int64_t onStart = -1;                                   // native ticks, -1 while not counting
};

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
    // The screen's configuration record that LcdGetConfig stores, read by
    // byte offsets; it has the record's alignment.
    alignas(LcdConfig) std::uint8_t lcdConfig[64] = {};
    int pauseNesting = 0;
    std::uint32_t pauseStart = 0;
    std::uint32_t pausedTotal = 0;
    int hourglassNesting = 0;
    bool slowGuard = false;
    std::uint32_t slowStart = 0;
    bool screenToggle = false;
    bool secureDeviceSetting = false, secureAppSetting = false;
    bool displayEnabled = false;
    JvmBacklightState backlight;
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
// Whether the JvmStylus option was on at the start (the stylus flag).
bool JvmIsStylusMode();

// --- output ----------------------------------------------------------------------------
int JvmPrintf(bool logToEventLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
int JvmLogLine(bool logToEventLog, const char* text);
void JvmWriteDebugLine(const char* text);
// With a host debugger attached (and `always`, or the run-time-out variable
// set): writes the logged exception tracebacks and stops in the debugger.
void JvmBreakForHostDebugger(bool always);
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

// --- device security, wipe and backlight -------------------------------------------------
bool JvmVerifyPassword(const char* password);
std::uint32_t JvmPasswordFailureCount();
// NV item 9 when present, else 10.
std::uint32_t JvmPasswordFailureLimit();
bool JvmSetPassword(const char* oldPassword, const char* newPassword);
bool JvmResetPassword();
// The device's own security flag or the engineering screen's setting.
bool JvmSecureDeviceMode();
bool JvmSecureModeOn();
// 1 when NV item 1 asks for it, else 0 in secure device mode, else 2.
std::uint32_t JvmSecurityMode();
// Engineering screens are closed on a secure device unless the branding allows them.
bool JvmEngineeringScreensAllowed();
// The start-up's checks: too many password failures, or NV item 1 asking
// for the wipe; each ends in JvmWipeDevice.
void JvmSecurityChecks();
// "Device under attack": wipes the VM's data, the NV items of the wipe list
// and the RAM block, resets the password and resets the device; ends the run.
[[noreturn]] void JvmWipeDevice(VmThread* thread);

void JvmBacklightSetup();
void JvmBacklightStart();
void JvmBacklightRestore();
void JvmBacklightEvent(std::uint32_t typesMask, bool on, std::uint32_t time);
// True when a keypad message only woke the backlight (the key is eaten).
bool JvmBacklightKeyFilter(const HandheldMessage& message);
void JvmBacklightTimeoutStep();
bool JvmBacklightLit();
std::uint32_t JvmBacklightOnTicks();
void JvmSetBacklightTimeout(std::uint32_t seconds);
void JvmSetBacklight(bool on);
void JvmLightBacklightFor(std::uint32_t seconds);
void JvmSetBacklightBrightness(std::uint32_t percent);
std::uint32_t JvmBacklightBrightnessStep();
void JvmEnableDisplay();
inline constexpr std::uint32_t kBacklightTimer = 0x70000000;

// --- screens ---------------------------------------------------------------------------
void JvmErrorScreen(bool continuable, std::uint32_t number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void JvmScreenText(const char* text, const char* commandName, bool highlight);
void JvmCodeScreen(std::uint32_t code);

} // namespace tarnel::jvm
