// The start-up sequence JvmStartUp of the library's entry, with
// the two ways out (JvmReportError, JvmHostExit), the private heap, the
// options and the clock wrappers over the simulator's exports.
#include "jvm/host/HostLayer.h"
#include "jvm/host/HostRasterServices.h"
#include "jvm/host/CodFile.h"
#include "jvm/host/CodeSigning.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/JvmEvents.h"
#include "jvm/host/PkxGroups.h"
#include "jvm/host/SerialLoader.h"
#include "jvm/host/VmSystem.h"

#include "jvm/core/VmServices.h"
#include "jvm/host/RandomPoolInputs.h"
#include "jvm/natives/CryptoStart.h"
#include "jvm/natives/RandomNatives.h"
#include "jvm/host/CodeChecksum.h"
#include "jvm/host/JvmDebuggerLink.h"
#include "jvm/natives/VmControl.h"
#include "jvm/natives/DeviceNatives.h"
#include "jvm/natives/ObjectServices.h"

#include "jvm/natives/GraphicsDisplay.h"

#include <TarnelExports.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnel::jvm {

namespace {

JvmHostState gHost;

// The VM's databases, in the order the start-up makes sure they exist.
constexpr const char* kDatabases[] = {"Random Seed", "VMBreakpoints", "VMByteCode", "ModuleGroups",
                                      "VMByteData",  "VMFixups",      "VMClsRefs",  "VMPersist",
                                      "VMEventLog",  "VMPersistInts", "VMDirtyBits", "VMClassTable"};
constexpr const char* kApplicationManager = "net_kov_app_manager";
constexpr std::uint64_t kDefaultUtcMs = 1009843200000ull;  // 2002-01-01 00:00:00 UTC

void fatalScreen(VmStatus code) { JvmErrorScreen(false, 500 + code, "%s", vmErrorTextWithDetail(code)); }

} // namespace

void JvmDeleteOrphans() {
    KovDebugPrintf("Deleting FS orphans");
    const std::uint16_t result = DbDeleteAllOrphans();
    if (result >= 0xFFD0) JvmPrintf(false, "DbDeleteAllOrphans() -> %d", result);
}

namespace {

void JvmInitDevice() {
    JvmResetActivity();
    JvmBacklightStart();
    JvmRegisterLoaderPattern();
    devRadioInit();
    devBluetoothInit(nullptr);
    devAudioInit();
    devUsbInit(nullptr);
    KeypadSetSendKeyUp(1);
}

// The branding blob from the file of option JvmBrandingBlob, else the device's copy.
void JvmReadBranding() {
    const std::string problem = devLoadBrandingBlob(JvmGetOption("JvmBrandingBlob"));
    if (!problem.empty()) JvmPrintf(false, "Branding: %s\n", problem.c_str());
}

void JvmBurnHandles() {
    if (!JvmHasOption("JvmBurnSmallHandles")) {
        DbDelete("BurnEmUp");
        return;
    }
    std::uint32_t maximum = 0, second = 0;
    DbMaxHandles(&maximum, &second);
    if (maximum < 0x8000) return;
    const std::uint16_t db = DbGetHandle("BurnEmUp");
    if (db >= 0xFFD0 || DbFirstRec(db) < 0xFFD0) return;
    // Uses up every record handle below 0x8000; a file-system error ends it.
    for (;;) {
        const std::uint16_t record = DbAddRec(db, 10, 0);
        if (record >= 0x8000) return;
    }
}

// Loads the code modules (not called with JvmNoCode): the application
// groups of the catalogue that option JvmPkxConfigFile names, then the
// ".cod" files of the library's own folder, wherever the process stands.
void JvmLoadCode() {
    JvmForgetSignatureChecks();
    if (const char* config = JvmGetOption("JvmPkxConfigFile"); config && *config) JvmLoadPkxGroups(config);
    JvmLoadCodFiles(JvmLibraryFolder());
}

} // namespace

JvmHostState& jvmHost() { return gHost; }

void JvmResetHostState() {
    gHost = JvmHostState{};
    JvmResetEvents();
}

// --- options -----------------------------------------------------------------------------

const char* JvmGetOption(const char* name) {
    void* entries = nullptr;
    const std::uint32_t count = KovGetAppParameters(&entries);
    const auto* list = static_cast<const char* const*>(entries);
    if (!list || !name) return nullptr;
    const std::size_t n = std::strlen(name);
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* entry = list[i];
        if (!entry) return nullptr;
        if (std::strncmp(entry, name, n) != 0) continue;
        if (entry[n] == ':') return entry + n + 1;
        if (entry[n] == 0) return entry + n;
    }
    return nullptr;
}

// --- private heap ------------------------------------------------------------------------

void* JvmAlloc(std::uint32_t size) { return std::calloc(1, size ? size : 1); }
void JvmFree(void* block) { std::free(block); }

// --- clocks ------------------------------------------------------------------------------

void JvmInitClock() {
    gHost.ticksPerSecond = KovGetNativeTicksPerSecond();
    const auto now = static_cast<std::int64_t>(KovGetUTCTime());
    if (now < 0) {
        gHost.clockSet = false;
        KovSetUTCTime(static_cast<std::uint32_t>(kDefaultUtcMs), static_cast<std::uint32_t>(kDefaultUtcMs >> 32));
    }
}

std::uint32_t JvmGetNativeTicks() { return KovGetNativeTicks(); }

bool JvmSetNativeTimer(std::uint32_t id, std::uint32_t period, std::uint32_t mode) {
    return KovSetNativeTimer(id, period ? period : 1, mode) != 0;
}

// --- exits -------------------------------------------------------------------------------

void JvmHostExit(const char* reason) {
    JvmCloseDebugFile();
    JvmPrintf(true, "JvmHostExit: %s\n", reason);
    KovRequestStorageMode();
    // The shutdown request came back: the run still ends here.
    throw JvmExitUnwind{};
}

void JvmReportError(const char* format, ...) {
    char text[256];
    std::va_list args;
    va_start(args, format);
    KovVsprintf(text, sizeof text, format, args);
    va_end(args);
    // The "Error" message box: a line on standard error, never blocking.
    std::fprintf(stderr, "Error: %s\n", text);
    JvmWriteDebugFileText(text);
    JvmHostExit(text);
}

// --- start-up ----------------------------------------------------------------------------

int JvmStartUp() {
    ActivityMark mark(100001);
    LcdGetConfig(gHost.lcdConfig);
    JvmBacklightSetup();
    JvmHostTable()->displayHourglass(true);
    for (const char* name : kDatabases) DbGetHandle(name);
    JvmInitClock();
    JvmInitDevice();
    gHost.halfTicksPerSecond = gHost.ticksPerSecond / 2;
    std::uint32_t base = 0;
    gHost.ramBlockSize = KovGetFreeMemory(&base);
    gHost.ramBlock = reinterpret_cast<void*>(std::uintptr_t{base});
    DbFileSysInfo(gHost.fileSysInfo);

    if (const VmStatus s = vmInit(JvmHostTable()); s != status::kOk) {
        fatalScreen(s);
        return 0;
    }
    JvmInstallRasterServices();
    // The screen's front buffers, before any Java code runs; a failure has
    // shown its error screen.
    if (!gfxInitFrontBuffers(vmGlobalInstance())) return 0;
    std::uint8_t info[64] = {};
    KovGetDeviceInfo(info);
    gHost.deviceIdentity = info[0];
    gHost.secureDevice = info[60] != 0 || JvmHasOption("JvmEnableSecurity");
    const bool linkAndExit = JvmHasOption("JvmLinkAppsAndExit");
    if (!linkAndExit) JvmSetDebugMode(!JvmHasOption("JvmDebugModeOff"));
    JvmReadBranding();
    JvmSecurityChecks();

    JvmBurnHandles();
    gHost.debugMessages = vmFindPersistentFlag(kFlagDebugMessages);
    cmmStartUp();
    if (!JvmHasOption("JvmNoCode")) JvmLoadCode();

    vmSetPersistentFlag(kFlagStartupLink);
    for (;;) {
        const VmStatus s = vmLoadModuleByName(kApplicationManager);
        if (s == status::kOk) break;
        if (s == 17) {
            fatalScreen(s);
            return 0;
        }
        JvmPrintf(false, "Can't load '%s': %s\n", kApplicationManager, vmErrorTextWithDetail(s));
        vmClearPersistentFlag(kFlagStartupLink);
        if (linkAndExit) JvmReportError("Unable to complete link.  Please rerun and look at the debug output for details");
        JvmCodeScreen(s);
        vmSetPersistentFlag(kFlagStartupLink);
    }
    if (const VmStatus s = vmLinkAll(); s != status::kOk) {
        fatalScreen(s);
        return 0;
    }
    if (linkAndExit) {
        vmClearPersistentFlag(kFlagStartupLink);
        JvmHostExit("JvmLinkAppsAndExit");
    }
    VmThread* main = vmMainThread();
    cryPoolSetInputs(&jvmRandomPoolInputs());
    cryInit(main);
    if (!cmmValidateCode(main)) {
        JvmErrorScreen(false, 102, "Invalid code in filesystem");
        return 0;
    }
    const std::uint32_t start = vmFindStartAddress(main, 0);
    if (start == 0) {
        JvmErrorScreen(false, 103, "Cannot find starting address");
        return 0;
    }
    if (const VmStatus s = vmPushEntryArguments(main, start); s != status::kOk) {
        fatalScreen(s);
        return 0;
    }
    JvmDebuggerAttach();
    gHost.vmRunning = true;
    const VmStatus result = vmRun(main, start);
    gHost.vmRunning = false;
    // A last line the program left without its line end still goes out.
    vmFlushProgramText(vmGlobalInstance());
    fatalScreen(result);
    return 0;
}

} // namespace tarnel::jvm
