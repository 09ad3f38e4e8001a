// Device security on the host side over the export fakes: the failure
// limit, the start-up's wipe checks, the wipe's steps, the security mode,
// and the backlight's set-up, key filter, dimming and time-out.
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/host/test/WorkingFolder.h"

#include "jvm/core/VmServices.h"
#include "jvm/natives/DeviceNatives.h"
#include "jvm/natives/NvStore.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::WorkingFolder;
using test::harness;

class Security : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        harness().parameterPointers.clear();
        JvmResetHostState();
        jvmHost().ticksPerSecond = 1000;
        devLoadBrandingBlob(nullptr);
    }
    void TearDown() override {
        vmForgetInstance();
        harness().resetDevice();
        devLoadBrandingBlob(nullptr);
    }
    // Queues the trackwheel messages that move the screen's selection down
    // `command` places and click it.
    static void runCommand(int command) {
        std::uint32_t down[7] = {2, 0x207, 1, 0, 0, 0, 0};
        std::uint32_t click[7] = {2, 0x204, 0, 0, 0, 0, 0};
        for (int i = 0; i < command; ++i) harness().post(down);
        harness().post(click);
    }
    // Runs the start-up's checks; true when they wiped (and reset) the device.
    static bool checksWipe() {
        harness().resetInitiated = false;
        try {
            JvmSecurityChecks();
        } catch (const JvmExitUnwind&) {
            return harness().resetInitiated;
        }
        return false;
    }
};

TEST_F(Security, TheStartUpWipesAtTheFailureLimitOrWhenItemOneAsks) {
    struct Case {
        const char* what;
        std::uint32_t failures;
        std::int64_t item9;  // -1: absent
        std::int64_t item1;  // -1: absent
        bool password;
        bool wipes;
    } cases[] = {
        {"no limit item, 9 failures", 9, -1, -1, false, false},
        {"no limit item, 10 failures", 10, -1, -1, false, true},
        {"limit 3, 3 failures", 3, 3, -1, false, true},
        {"limit 3, 2 failures", 2, 3, -1, false, false},
        {"wipe in progress", 0, -1, 1, true, true},
        {"scrub wipe without a password", 0, -1, 8, false, true},
        {"scrub wipe with a password", 0, -1, 8, true, false},
        {"secure mode bit only", 0, -1, 4, false, false},
    };
    for (const Case& c : cases) {
        harness().resetDevice();
        harness().passwordFailures = c.failures;
        harness().hasPassword = c.password;
        if (c.item9 >= 0) nvsWriteInt(kNvItemPasswordFailures, static_cast<std::uint32_t>(c.item9));
        if (c.item1 >= 0) nvsWriteInt(kNvItemSecurity, static_cast<std::uint32_t>(c.item1));
        EXPECT_EQ(checksWipe(), c.wipes) << c.what;
    }
}

TEST_F(Security, TheWipeClearsItsBitsAndTheWipeListAndScrubsWhenAsked) {
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    nvsWriteInt(kNvItemSecurity, 0x2E);  // bits 1, 2, 3 and 5
    for (const std::uint16_t tag : {5, 9, 10, 24}) nvsWriteInt(tag, 1);
    std::uint32_t root = 0;
    ASSERT_EQ(vmCreatePersistentRoot(vmGlobalInstance(), 0x1234, 7, &root), 0u);
    ASSERT_EQ(vmCreatePersistentRoot(vmGlobalInstance(), 0x3DC8F2E40DA868D8ull, 8, &root), 0u);
    harness().hasPassword = true;
    harness().passwordFailures = 4;
    // The VM's instance record lies in the RAM block; the wipe overwrites it.
    const auto* instance = reinterpret_cast<const std::uint8_t*>(vmGlobalInstance());
    ASSERT_TRUE(instance >= harness().ram && instance < harness().ram + ExportHarness::kRamBytes);
    ASSERT_TRUE(std::any_of(instance, instance + 64, [](std::uint8_t b) { return b != 0; }));
    EXPECT_THROW(JvmWipeDevice(nullptr), JvmExitUnwind);
    std::uint32_t bits = 0;
    ASSERT_TRUE(nvsReadInt(kNvItemSecurity, &bits));
    EXPECT_EQ(bits, 0x26u);  // bits 0 and 3 clear, every other bit as before
    std::uint32_t v = 0;
    EXPECT_TRUE(nvsReadInt(9, &v));
    EXPECT_FALSE(nvsReadInt(5, &v));
    EXPECT_FALSE(nvsReadInt(10, &v));
    EXPECT_FALSE(nvsReadInt(24, &v));
    EXPECT_EQ(harness().radioOnOff, std::vector<std::uint32_t>{0});
    EXPECT_EQ(harness().ledCalls, (std::vector<std::string>{"configure:50,450,2", "led:1,2", "led:1,0"}));
    EXPECT_EQ(harness().secureCalls, 3);  // without, with and again without scrub
    ASSERT_EQ(harness().scrubFills.size(), 4u);
    // Only the store's own root is left of the persistent data.
    EXPECT_EQ(harness().recordsOf("VMPersist").size(), 1u);
    EXPECT_EQ(harness().passwordResets, 1);
    EXPECT_TRUE(harness().resetInitiated);
    EXPECT_EQ(vmGlobalInstance(), nullptr);
    EXPECT_TRUE(std::all_of(harness().ram, harness().ram + ExportHarness::kRamBytes, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Security, SecurityModeAndEngineeringScreens) {
    struct Case {
        bool itemBit2, secureDevice, secureSetting;
        std::uint32_t mode;
    } cases[] = {{true, true, false, 1}, {true, false, false, 1}, {false, true, false, 0},
                 {false, false, true, 0}, {false, false, false, 2}};
    for (const Case& c : cases) {
        harness().resetDevice();
        nvsWriteInt(kNvItemSecurity, c.itemBit2 ? 4 : 0);
        jvmHost().secureDevice = c.secureDevice;
        jvmHost().secureDeviceSetting = c.secureSetting;
        EXPECT_EQ(JvmSecurityMode(), c.mode) << c.itemBit2 << c.secureDevice << c.secureSetting;
        EXPECT_EQ(JvmEngineeringScreensAllowed(), !(c.secureDevice || c.secureSetting));
    }
    jvmHost().secureDevice = true;
    jvmHost().secureAppSetting = true;
    EXPECT_TRUE(JvmSecureModeOn());
    // A branding value of 1 keeps the screens open on a secure device.
    std::vector<std::uint8_t> blob(16, 0);
    blob[0] = 0x01, blob[3] = 0xBC, blob[12] = 1;
    std::copy(blob.begin(), blob.end(), harness().branding.begin());
    devLoadBrandingBlob(nullptr);
    EXPECT_TRUE(JvmEngineeringScreensAllowed());
}

// The engineering screen's secure-mode toggles and its deletion of the
// persistent data, driven by trackwheel messages.
TEST_F(Security, EngineeringScreenTogglesSecureModesAndDeletesPersistentData) {
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    std::uint32_t root = 0;
    ASSERT_EQ(vmCreatePersistentRoot(vmGlobalInstance(), 0x1234, 7, &root), 0u);
    jvmHost().lcdConfig[4] = 160;
    jvmHost().lcdConfig[6] = 160;
    runCommand(20);  // Secure App Mode
    runCommand(21);  // Secure Device Mode
    runCommand(10);  // Delete Persistent Objects: the screen can no longer continue
    runCommand(0);   // Reset, now selected
    harness().screenTexts.clear();
    EXPECT_THROW(JvmErrorScreen(true, 0, "%s", "VM Debug Screen"), JvmExitUnwind);
    const auto shown = [](const char* text) {
        return std::find(harness().screenTexts.begin(), harness().screenTexts.end(), text) != harness().screenTexts.end();
    };
    EXPECT_TRUE(shown("Secure App Mode On"));
    EXPECT_TRUE(shown("Secure Device Mode On"));
    EXPECT_TRUE(shown("All persistent data cleared"));
    EXPECT_TRUE(jvmHost().secureAppSetting);
    EXPECT_TRUE(JvmSecureDeviceMode());
    EXPECT_EQ(vmGlobalInstance(), nullptr);
    EXPECT_TRUE(harness().recordsOf("VMPersist").empty());
    EXPECT_TRUE(harness().recordsOf("VMDirtyBits").empty());
}

// The error screen's stack commands: "Log Stack Traces" writes a thread
// dump, "Dump Logged Stack Traces" the lines of each logged trace.
TEST_F(Security, ErrorScreenLogsThreadStacksAndDumpsLoggedTraces) {
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    jvmHost().lcdConfig[4] = 160;
    jvmHost().lcdConfig[6] = 160;
    const std::uint8_t trace[] = {0xFF, 0xFF, 0, 0xFF, 'b', 'o', 'o', 'm', 0};
    vmLogTrace(vmGlobalInstance(), trace, sizeof trace, 1);
    runCommand(14);  // Log Stack Traces
    runCommand(12);  // Dump Logged Stack Traces
    runCommand(0);   // Continue
    harness().screenTexts.clear();
    const WorkingFolder here;
    const std::string path = "screen-dump-" + std::to_string(getpid()) + ".txt";
    JvmOpenDebugFile(path.c_str());
    JvmErrorScreen(true, 0, "%s", "VM Debug Screen");
    JvmCloseDebugFile();
    const std::string written = test::readWholeFile(path);
    std::remove(path.c_str());
    const auto shown = [](const char* text) {
        return std::find(harness().screenTexts.begin(), harness().screenTexts.end(), text) != harness().screenTexts.end();
    };
    EXPECT_TRUE(shown("VM stacks logged"));
    EXPECT_TRUE(shown("Logged stacks dumped"));
    EXPECT_NE(written.find("VM:THDLv=0"), std::string::npos) << written;
    EXPECT_NE(written.find("\tboom\n"), std::string::npos) << written;
}

// The error screen's "Delete Event Log" empties the VM's event log and says so.
TEST_F(Security, ErrorScreenDeletesTheEventLog) {
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    jvmHost().lcdConfig[4] = 160;
    jvmHost().lcdConfig[6] = 160;
    vmLogEventText(vmGlobalInstance(), "an entry to delete");
    ASSERT_GT(vmEventLogCount(), 0u);
    runCommand(7);  // Delete Event Log
    runCommand(0);  // Continue
    harness().screenTexts.clear();
    JvmErrorScreen(true, 0, "%s", "VM Debug Screen");
    EXPECT_NE(std::find(harness().screenTexts.begin(), harness().screenTexts.end(), "Event log cleared"),
              harness().screenTexts.end());
    EXPECT_EQ(vmEventLogCount(), 0u);
}

class Backlight : public Security {
protected:
    void setUp(bool managed, std::uint32_t types, std::map<std::uint32_t, std::uint32_t> levels) {
        harness().backlightTypes = types;
        harness().backlightLevels = levels;
        jvmHost().lcdConfig[1] = managed ? 0x40 : 0;
        harness().backlightCalls.clear();
        JvmBacklightSetup();
    }
};

TEST_F(Backlight, SetUpPicksThePrimaryTypeAndItsBrightness) {
    setUp(false, 1 | 4, {{1, 5}, {4, 2}});
    EXPECT_EQ(jvmHost().backlight.primaryType, 4u);
    EXPECT_EQ(jvmHost().backlight.brightness, 50u);  // two levels start at half
    EXPECT_EQ(harness().backlightCalls, std::vector<std::string>{"level:4,1"});
    EXPECT_EQ(JvmBacklightBrightnessStep(), 0u);
    setUp(true, 1 | 2, {{1, 3}, {2, 10}});
    EXPECT_EQ(jvmHost().backlight.brightness, 100u);
    // Managed: set up at 20 percent, secondary first.
    EXPECT_EQ(harness().backlightCalls, (std::vector<std::string>{"level:2,2", "level:1,0"}));
    EXPECT_EQ(JvmBacklightBrightnessStep(), 33u);
}

TEST_F(Backlight, AManagedLightDimsAfterHalfTheTimeoutAndGoesOffAfterTheOtherHalf) {
    setUp(true, 1 | 2, {{1, 10}, {2, 4}});
    JvmBacklightStart();
    ASSERT_TRUE(JvmBacklightLit());
    harness().backlightCalls.clear();
    harness().timersStarted.clear();
    harness().idleTime = 10;
    JvmBacklightTimeoutStep();  // 10 of 15 seconds: wait 5 more
    EXPECT_TRUE(harness().backlightCalls.empty());
    EXPECT_EQ(harness().timersStarted, std::vector<std::uint32_t>{kBacklightTimer});
    harness().idleTime = 15;
    JvmBacklightTimeoutStep();  // dims to half brightness
    EXPECT_EQ(harness().backlightCalls, (std::vector<std::string>{"level:2,2", "level:1,5"}));
    EXPECT_TRUE(jvmHost().backlight.dimmed);
    EXPECT_EQ(harness().idleResets, 1);
    harness().backlightCalls.clear();
    harness().idleTime = 15;
    JvmBacklightTimeoutStep();  // then off, both types
    EXPECT_EQ(harness().backlightCalls, std::vector<std::string>{"on:3,0"});
    EXPECT_EQ(jvmHost().backlight.timeout, 15u);
    // The option keeps the light on.
    jvmHost().backlight.timeoutDisabled = true;
    harness().backlightCalls.clear();
    JvmBacklightTimeoutStep();
    EXPECT_TRUE(harness().backlightCalls.empty());
}

TEST_F(Backlight, KeysThatOnlyWakeTheLightAreEaten) {
    const HandheldMessage keyDown = {2, 0x201, 65, 0, 0, 0, 0};
    const HandheldMessage keyUp = {2, 0x203, 65, 0, 0, 0, 0};
    setUp(false, 1, {{1, 5}});
    EXPECT_FALSE(JvmBacklightKeyFilter(keyDown));  // not managed: never
    setUp(true, 1, {{1, 5}});
    harness().backlightOn = 0;
    EXPECT_TRUE(JvmBacklightKeyFilter(keyDown));  // dark, and no call on the radio
    harness().radioDetail[1] = 1;
    EXPECT_FALSE(JvmBacklightKeyFilter(keyDown));
    harness().radioDetail[1] = 0;
    harness().backlightOn = 1;
    EXPECT_FALSE(JvmBacklightKeyFilter(keyDown));  // the light is on after all
    EXPECT_TRUE(JvmBacklightLit());
    // A lit, dimmed light comes back to full brightness.
    jvmHost().backlight.dimmed = true;
    EXPECT_FALSE(JvmBacklightKeyFilter(keyUp));
    EXPECT_FALSE(jvmHost().backlight.dimmed);
}

TEST_F(Backlight, OnTimeCountsWhileThePrimaryLightIsOn) {
    setUp(false, 1, {{1, 5}});
    JvmBacklightStart();
    JvmBacklightEvent(1, true, 100);
    harness().ticks = 400;
    EXPECT_EQ(JvmBacklightOnTicks(), 300u);
    JvmBacklightEvent(1, false, 500);
    harness().ticks = 900;
    EXPECT_EQ(JvmBacklightOnTicks(), 400u);
    harness().ticks = 0;
}

} // namespace
} // namespace tarnel::jvm
