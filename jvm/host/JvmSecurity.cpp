// Device security on the host side: passwords, the secure modes, the
// "Device under attack" wipe, and the backlight the VM manages (dimming,
// time-outs, keys that only wake the light).
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"

#include "jvm/core/VmServices.h"
#include "jvm/natives/DeviceNatives.h"
#include "jvm/natives/NvStore.h"

#include "jvm/natives/GraphicsDisplay.h"

#include <TarnelExports.h>

#include <cstring>

namespace tarnel::jvm {

namespace {

// Bits of the stored security item. The first marks a wipe that has begun and the last asks for
// the extra secure pass in JvmWipeDevice.
constexpr std::uint32_t kWipeInProgress = 1u << 0, kSecurityModeOne = 1u << 2, kWipeWithScrub = 1u << 3;
constexpr std::uint32_t kDefaultFailureLimit = 10;

// A missing item reads as no bits set.
std::uint32_t securityBits() {
    std::uint32_t v = 0;
    return nvsReadInt(kNvItemSecurity, &v) ? v : 0;
}

JvmBacklightState& light() { return jvmHost().backlight; }

// Turns a percentage into a level of each backlight: 50 percent of 2 levels is level 1. A
// backlight with fewer than two levels has nothing to adjust and is skipped.
void applyBrightness(std::uint32_t percent) {
    const JvmBacklightState& b = light();
    if (b.secondaryLevels >= 2) KovSetBacklightBrightness(b.secondaryType, percent * b.secondaryLevels / 100);
    if (b.primaryLevels >= 2) KovSetBacklightBrightness(b.primaryType, percent * b.primaryLevels / 100);
}

void undim() {
    light().dimmed = false;
    applyBrightness(light().brightness);
}

void startTimeoutTimer(std::uint32_t seconds) {
    JvmSetNativeTimer(kBacklightTimer, seconds * jvmHost().ticksPerSecond, 2);
}

// The buffer is zeroed first, so a configuration that is not filled in counts as no levels.
std::uint32_t levelsOf(std::uint32_t type) {
    std::uint32_t config[16] = {};
    KovGetBacklightConfig(type, config);
    return config[0];
}

void switchBacklight(bool on) { KovSetBacklight(light().primaryType | light().secondaryType, on ? 1 : 0); }

} // namespace

// --- passwords and modes -------------------------------------------------------------------

bool JvmVerifyPassword(const char* password) {
    // The device compares a 20-byte hash; null asks whether no password is
    // set (and is no failed attempt).
    return KovVerifyPassword(const_cast<char*>(password)) != 0;
}
std::uint32_t JvmPasswordFailureCount() { return KovGetPasswordFailureCount(); }
// Ten failures are allowed when no limit is stored.
std::uint32_t JvmPasswordFailureLimit() {
    std::uint32_t limit = 0;
    return nvsReadInt(kNvItemPasswordFailures, &limit) ? limit : kDefaultFailureLimit;
}
bool JvmSetPassword(const char* oldPassword, const char* newPassword) {
    return KovSetPassword(const_cast<char*>(oldPassword), const_cast<char*>(newPassword)) != 0;
}
bool JvmResetPassword() { return KovResetPassword() != 0; }

bool JvmSecureDeviceMode() { return jvmHost().secureDevice || jvmHost().secureDeviceSetting; }
// Secure device mode implies this mode, so clearing the app setting alone does not turn it off.
bool JvmSecureModeOn() { return JvmSecureDeviceMode() || jvmHost().secureAppSetting; }

// The stored bit takes precedence and gives 1, even in secure device mode. Without it the result
// is 0 in secure device mode and 2 otherwise.
std::uint32_t JvmSecurityMode() {
    std::uint32_t v = 0;
    if (nvsReadInt(kNvItemSecurity, &v) && (v & kSecurityModeOne)) return 1;
    return JvmSecureDeviceMode() ? 0 : 2;
}

bool JvmEngineeringScreensAllowed() { return !JvmSecureDeviceMode() || devBrandingValue() == 1; }

// --- the wipe ------------------------------------------------------------------------------

void JvmSecurityChecks() {
    // The wipe ends in an exception, so the checks below run only when the limit has not been
    // reached.
    if (JvmPasswordFailureCount() >= JvmPasswordFailureLimit()) JvmWipeDevice(nullptr);
    std::uint32_t v = 0;
    // An in-progress bit means an earlier wipe was cut short and has to start again. The scrub bit
    // triggers a wipe only while no password is set, which is what the null argument asks.
    if (nvsReadInt(kNvItemSecurity, &v) && ((v & kWipeInProgress) || ((v & kWipeWithScrub) && JvmVerifyPassword(nullptr))))
        JvmWipeDevice(nullptr);
}

// Erases the stored items, persistent objects, event log and memory area, then resets the device.
// It does not return: it leaves by exception, so callers must not rely on anything after the call.
void JvmWipeDevice(VmThread*) {
    ActivityMark mark(100081);
    const HostInterface* host = JvmHostTable();
    // Read before the items are wiped, because the scrub choice and the final write below still
    // need the old bits.
    const std::uint32_t bits = securityBits();
    // Stored before anything is erased, so that JvmSecurityChecks starts the wipe again if it is
    // interrupted.
    nvsWriteInt(kNvItemSecurity, bits | kWipeInProgress);
    JvmPrintf(false, "Device under attack\n");
    host->displayHourglass(true);
    RadioOnOff(0);
    nvsWipeItems();
    host->displayHourglass(true);
    vmDeletePersistentObjects();
    vmClearEventLog();
    KovTaskYield();
    host->secure(false);
    KovTaskYield();
    if (bits & kWipeWithScrub) {
        KovConfigureLEDs(50, 450, 2);
        KovSetLed(1, 2);
        host->secure(true);
        host->secure(false);
        KovSetLed(1, 0);
    }
    // Drops both wipe bits so that the next start does not wipe again, while other bits, such as
    // the one behind security mode 1, are written back.
    nvsWriteInt(kNvItemSecurity, bits & ~(kWipeInProgress | kWipeWithScrub));
    vmForgetInstance();
    std::uint32_t size = 0;
    auto* ram = static_cast<std::uint8_t*>(host->memoryArea(&size));
    // The patterns form two complementary pairs, so each bit is set to both 0 and 1, and the zero
    // fill after each leaves the area cleared. With no memory area the loop just yields.
    for (const std::uint8_t fill : {0x33, 0xCC, 0x55, 0xAA}) {
        KovTaskYield();
        if (!ram) continue;
        std::memset(ram, fill, size);
        std::memset(ram, 0, size);
    }
    JvmResetPassword();
    KovInitiateReset();
    // The device resets: this run of the library ends here.
    throw JvmExitUnwind{};
}

// --- the backlight -------------------------------------------------------------------------

void JvmBacklightSetup() {
    JvmBacklightState& b = light();
    // Everything starts from defaults, so the options, levels and timeouts must be filled in
    // afterwards.
    b = JvmBacklightState{};
    b.timeoutDisabled = JvmHasOption("JvmDisableBacklightTimeout");
    b.managed = (jvmHost().lcdConfig[1] & 0x40) != 0;  // bit 14 of the first 16-bit word
    const std::uint32_t types = KovGetBacklightTypesSupported();
    if (types & 1) b.primaryLevels = levelsOf(1);
    if (types & 2) b.secondaryLevels = levelsOf(2);
    // Type 4 replaces type 1 as the primary backlight when both are supported, so this test has to
    // come after the first.
    if (types & 4) {
        b.primaryType = 4;
        b.primaryLevels = levelsOf(4);
    }
    // Must follow the setting of managed, which decides whether the 30 seconds are split into a
    // lit and a dimmed half.
    JvmSetBacklightTimeout(30);
    b.brightness = b.primaryLevels == 2 ? 50 : 100;
    // A managed light starts at 20 percent; JvmBacklightRestore raises it to the stored brightness
    // later.
    applyBrightness(b.managed ? 20 : b.brightness);
}

void JvmBacklightStart() {
    JvmBacklightState& b = light();
    b.lit = b.managed;
    // An onStart of -1 means that no lit stretch is being timed. A managed light is taken as lit
    // from this moment.
    if (b.managed) b.onStart = JvmGetNativeTicks();
    b.dimmed = false;
}

void JvmBacklightRestore() {
    if (!light().managed) return;
    applyBrightness(light().brightness);
    startTimeoutTimer(light().timeout);
}

// A managed light spends half the time at full brightness and half dimmed: 30 seconds become 15
// and 15. The whole value is kept in baseTimeout so that the split can be made again.
void JvmSetBacklightTimeout(std::uint32_t seconds) {
    JvmBacklightState& b = light();
    b.baseTimeout = seconds;
    if (b.managed) {
        b.timeout = seconds / 2;
        b.dimTimeout = seconds / 2;
    } else {
        b.timeout = seconds;
    }
}

// Brings the state in line with a reported change of the light. Lit time is counted for the
// primary type alone, with time in the same ticks as JvmGetNativeTicks.
void JvmBacklightEvent(std::uint32_t typesMask, bool on, std::uint32_t time) {
    JvmBacklightState& b = light();
    if (on) {
        if (typesMask & b.primaryType) {
            startTimeoutTimer(b.timeout);
            // A repeated "on" report restarts the timeout but must not move the start of the
            // stretch being timed.
            if (b.onStart == -1) b.onStart = time;
        }
    } else {
        // Restores the full level while the light is off, so that it does not come back dimmed.
        undim();
        if ((typesMask & b.primaryType) && b.onStart != -1) {
            b.onTotal += time - static_cast<std::uint32_t>(b.onStart);
            b.onStart = -1;
        }
    }
    b.lit = on;
}

// Returns true when the key is to be swallowed. Keys pass through when the light is unmanaged or
// already lit; in the lit case a dimmed light is brightened as well.
bool JvmBacklightKeyFilter(const HandheldMessage& message) {
    JvmBacklightState& b = light();
    if (!b.managed) return false;
    if (!b.lit) {
        // The light can be on although the state says off. The state is then corrected and the key
        // is handled as with a lit light.
        if (message.event == KEYPAD_KEY_DOWN && KovGetBacklight(b.primaryType) != 0) {
            JvmPrintf(false, "JVM: backlight state mismatch!\n");
            b.lit = true;
        } else {
            std::uint8_t info[128] = {};
            RadioGetDetailedInfo(info);
            // The key is eaten only if these six bytes of the radio information are all zero;
            // otherwise it passes even with the light off.
            if ((info[18] | info[19] | info[20] | info[21] | info[22] | info[23]) == 0) {
                JvmPrintf(false, "JVM: backlight eat key\n");
                return true;
            }
            return false;
        }
    }
    if (b.dimmed) undim();
    return false;
}

// One step of the timeout: wait longer, dim, or switch off. With 5 seconds idle and a limit of 15,
// the timer is set again for the remaining 10.
void JvmBacklightTimeoutStep() {
    JvmBacklightState& b = light();
    if (b.timeoutDisabled || !b.lit) return;
    const std::uint32_t idle = KovGetIdleTime();
    const std::uint32_t limit = b.dimmed ? b.dimTimeout : b.timeout;
    if (idle < limit) {
        startTimeoutTimer(limit - idle);
    } else if (b.dimmed || b.dimTimeout == 0) {
        switchBacklight(false);
        JvmSetBacklightTimeout(b.baseTimeout);
    } else {
        // Only the output is halved; the stored brightness stays, so undim can return to it.
        applyBrightness(b.brightness / 2);
        b.dimmed = true;
        startTimeoutTimer(b.dimTimeout);
        // Idle time starts again at the moment of dimming, so the dimmed phase gets its full
        // length.
        KovResetIdleTime();
    }
}

bool JvmBacklightLit() { return light().lit; }

std::uint32_t JvmBacklightOnTicks() {
    const JvmBacklightState& b = light();
    std::uint32_t total = b.onTotal;
    // Adds the stretch still running. Unsigned subtraction gives the right length even if the tick
    // counter wraps once.
    if (b.lit && b.onStart != -1) total += JvmGetNativeTicks() - static_cast<std::uint32_t>(b.onStart);
    return total;
}

void JvmSetBacklight(bool on) {
    if (on) {
        undim();
        KovResetIdleTime();
    }
    switchBacklight(on);
}

// An already lit light keeps its timeout and merely starts a new idle period, so seconds is
// ignored. Otherwise seconds becomes the new base timeout.
void JvmLightBacklightFor(std::uint32_t seconds) {
    if (light().lit) {
        undim();
        KovResetIdleTime();
        return;
    }
    JvmSetBacklightTimeout(seconds);
    switchBacklight(true);
}

void JvmSetBacklightBrightness(std::uint32_t percent) {
    light().brightness = percent;
    applyBrightness(percent);
}

// The percentage covered by one level, rounded down: 10 levels give 10 and 3 give 33. Zero means
// there are too few levels to step through.
std::uint32_t JvmBacklightBrightnessStep() {
    return light().primaryLevels >= 3 ? 100 / light().primaryLevels : 0;
}

void JvmEnableDisplay() {
    JvmHostTable()->displayHourglass(false);
    JvmBacklightRestore();
    jvmHost().displayEnabled = true;
    gfxEnableDisplay();
}

} // namespace tarnel::jvm
