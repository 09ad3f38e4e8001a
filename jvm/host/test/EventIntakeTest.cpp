// The device-message filter over the fake message queue.
#include "jvm/core/VmServices.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/JvmDebuggerLink.h"
#include "jvm/host/JvmEvents.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/crypto/test/FakePoolInputs.h"
#include "jvm/natives/RandomNatives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::harness;

class EventIntake : public ::testing::Test {
protected:
    void SetUp() override {
        JvmResetHostState();
        jvmHost().ticksPerSecond = 1000;
        harness().messages.clear();
        harness().stopping = false;
    }
    static bool fetch(HandheldMessage& m) {
        VmThread* none = nullptr;
        return JvmFetchDeviceMessage(&none, m);
    }
    static bool feed(const HandheldMessage& in, HandheldMessage& out) {
        std::uint32_t m[7];
        std::memcpy(m, &in, sizeof m);
        harness().post(m);
        return fetch(out);
    }
    static std::uint32_t character(char c, std::uint32_t bits) { return std::uint32_t(std::uint8_t(c)) << 16 | bits; }
};

// Every message the device hands over stirs the random pool: the pool after
// a message differs from the pool before, and from the pool after another.
TEST_F(EventIntake, EachDeviceMessageStirsTheRandomPool) {
    // Readings that never change, so only the message can tell two pools apart.
    testing::FakePoolInputs fixed;
    cryPoolSetInputs(&fixed);
    const RandomPool before = cryPool();
    auto poolAfter = [&](std::uint32_t word) {
        cryPool() = before;
        HandheldMessage out;
        EXPECT_TRUE(feed({7, 0x123, word, 0, 0, 0, 0}, out));
        return std::vector<std::uint8_t>(cryPool().permutation(), cryPool().permutation() + 256);
    };
    const auto one = poolAfter(1), two = poolAfter(2);
    EXPECT_NE(one, std::vector<std::uint8_t>(before.permutation(), before.permutation() + 256));
    EXPECT_NE(one, two);
    EXPECT_EQ(poolAfter(1), one);
    cryPool() = before;
    cryPoolSetInputs(nullptr);
}

TEST_F(EventIntake, KeypadFilter) {
    struct Case {
        const char* what;
        HandheldMessage in;
        bool sendKeyUp;
        bool delivered;
        HandheldMessage out;  // compared when delivered
    } cases[] = {
        {"key-up of 65 dropped", {2, 0x203, 65, 0, 0, 0, 0}, false, false, {}},
        {"key-up of 65 with key-up on", {2, 0x203, 65, 0, 0, 0, 0}, true, true, {2, 0x203, 65, 0, 0, 0, 0}},
        {"key-up of 17 always", {2, 0x203, 17, 0, 0, 0, 0}, false, true, {2, 0x203, 17, 0, 0, 0, 0}},
        {"key 13 becomes 10", {2, 0x201, 13, 0, 0, character('\r', 0), 0}, false, true,
         {2, 0x201, 10, 0, 0, character('\n', 0), 0}},
        {"roll up negated", {2, 0x206, 3, 0, 0, 0, 0}, false, true, {2, 0x207, std::uint32_t(-3), 0, 0, 0, 0}},
        {"roll of 0 dropped", {2, 0x207, 0, 0, 0, 0, 0}, false, false, {}},
        {"time in milliseconds", {2, 0x202, 65, 0, 0, 0, 5000}, false, true, {2, 0x202, 65, 0, 0, 0, 5000}},
        {"bit 2 sets bit 1", {2, 0x202, 65, 0, 0, 4, 0}, false, true, {2, 0x202, 65, 0, 0, 6, 0}},
        {"hot key H", {2, 0x201, 72, 0, 0, character('H', 3), 0}, false, true,
         {129, 8, 72, 0, 0, character('H', 3), 0}},
        {"escape", {2, 0x201, 27, 0, 0, character(27, 1), 0}, false, true, {129, 7, 27, 0, 0, character(27, 1), 0}},
        {"timer of another id", {4, 0x12345, 0, 0, 0, 0, 0}, false, true, {4, 0x12345, 0, 0, 0, 0, 0}},
        {"collector timer", {4, 0x30000000, 0, 0, 0, 0, 0}, false, false, {}},
    };
    for (const Case& c : cases) {
        JvmSetSendKeyUp(c.sendKeyUp);
        HandheldMessage out{};
        EXPECT_EQ(feed(c.in, out), c.delivered) << c.what;
        if (c.delivered) {
            EXPECT_EQ(out, c.out) << c.what;
        }
    }
    EXPECT_EQ(JvmCpuCounter(4), 3u);  // the roll sum
}

TEST_F(EventIntake, TicksBecomeMillisecondsAtTheDeviceRate) {
    jvmHost().ticksPerSecond = 500;
    HandheldMessage out{};
    ASSERT_TRUE(feed({2, 0x202, 65, 0, 0, 0, 5000}, out));
    EXPECT_EQ(out.word6, 10000u);
}

TEST_F(EventIntake, HostFlagsComeFirstOneMessageEach) {
    std::uint32_t device[7] = {3, 0x300, 0, 0, 0, 0, 0};
    harness().post(device);
    JvmSignalWakeUp();
    JvmSignalFlashLow();
    EXPECT_TRUE(JvmPeekMessage(false));
    HandheldMessage m{};
    ASSERT_TRUE(fetch(m));
    EXPECT_EQ(m.device, 129u);
    EXPECT_EQ(m.event, 1u);
    ASSERT_TRUE(fetch(m));
    EXPECT_EQ(m.event, 9u);
    ASSERT_TRUE(fetch(m));
    EXPECT_EQ(m.device, 3u);
}

TEST_F(EventIntake, DebuggerPollTimerOnlyAfterAnInterrupt) {
    jvmDebuggerInterruptFlag() = false;
    HandheldMessage out{};
    EXPECT_FALSE(feed({4, 0x20000000, 0, 0, 0, 0, 0}, out));
    jvmDebuggerInterruptFlag() = true;
    EXPECT_TRUE(feed({4, 0x20000000, 0, 0, 0, 0, 0}, out));
    EXPECT_FALSE(feed({4, 0x20000000, 0, 0, 0, 0, 0}, out));
}

// The idle cap timer runs the collector's periodic policy step when a thread
// waits on the message; it is never delivered.
TEST_F(EventIntake, CollectorTimerRunsThePeriodicPolicyStepForAThread) {
    ASSERT_EQ(test::createVmOverFakes(), status::kOk);
    VmInstance* vm = vmGlobalInstance();
    ASSERT_NE(vm, nullptr);
    const std::uint32_t before = vm->collector.idleTicks;
    struct Case {
        const char* what;
        bool withThread;
        std::uint32_t idleTicks;
    } cases[] = {{"no thread", false, before}, {"a thread", true, before + 1}, {"again", true, before + 2}};
    for (const Case& c : cases) {
        VmThread* thread = c.withThread ? vmMainThread() : nullptr;
        std::uint32_t m[7] = {4, 0x30000000, 0, 0, 0, 0, 0};
        harness().post(m);
        HandheldMessage out{};
        EXPECT_FALSE(JvmFetchDeviceMessage(&thread, out)) << c.what;
        EXPECT_EQ(vm->collector.idleTicks, c.idleTicks) << c.what;
    }
    vmForgetInstance();
}

// The clock's minute message runs the collector's whole policy check when a
// thread waits on the message, and is delivered. With the device long idle
// and flash short, that check signals flash low, which the periodic step of
// the idle cap timer leaves to later; the periodic step counts an idle tick,
// the minute message does not.
TEST_F(EventIntake, MinuteMessageRunsTheForcedPolicyCheckForAThread) {
    ASSERT_EQ(test::createVmOverFakes(), status::kOk);
    VmInstance* vm = vmGlobalInstance();
    ASSERT_NE(vm, nullptr);
    HostInterface host = *vm->host;
    host.idleDowntime = [] { return 21u * 1000; };  // past the long idle
    const HostInterface* original = vm->host;
    vm->host = &host;
    vm->collector.flashMargin = [](VmInstance*, bool) { return 1u; };
    vmClearStateFlag(vm, vmstate::kDeviceActive);
    vmClearStateFlag(vm, vmstate::kCollectionRequested);
    vm->bytesSinceCollection = 0;
    struct Case {
        const char* what;
        std::uint32_t device, event;
        bool withThread;
        bool delivered;
        bool flashLow;
        std::uint32_t idleTicks;  // counted by this message
    } cases[] = {
        {"minute message without a thread", 3, 0x301, false, true, false, 0},
        {"collector timer", 4, 0x30000000, true, false, false, 1},
        {"minute message", 3, 0x301, true, true, true, 0},
        {"another clock event", 3, 0x300, true, true, false, 0},
        {"minute message again", 3, 0x301, true, true, true, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t ticks = vm->collector.idleTicks;
        VmThread* thread = c.withThread ? vmMainThread() : nullptr;
        const std::uint32_t index = thread ? thread->index : 0;
        std::uint32_t m[7] = {c.device, c.event, 0, 0, 0, 0, 0};
        harness().post(m);
        HandheldMessage out{};
        EXPECT_EQ(JvmFetchDeviceMessage(&thread, out), c.delivered) << c.what;
        EXPECT_EQ(vm->collector.idleTicks - ticks, c.idleTicks) << c.what;
        if (c.withThread) {
            EXPECT_EQ(thread, vmThreadByIndex(vm, index)) << c.what;
        }
        // The flash-low signal comes back as the next message.
        EXPECT_EQ(JvmPeekMessage(false), c.flashLow) << c.what;
        if (c.flashLow) {
            ASSERT_TRUE(fetch(out));
            EXPECT_EQ(out.device, 129u);
            EXPECT_EQ(out.event, 9u);
        }
    }
    vm->host = original;
    vmForgetInstance();
}

// The first table's sequence opens the debug screen; "BORK" opens nothing.
TEST_F(EventIntake, HotKeySequenceOpensTheDebugScreen) {
    jvmHost().lcdConfig[4] = 160;
    jvmHost().lcdConfig[6] = 160;
    HandheldMessage out{};
    for (const char c : std::string("BORK")) {
        harness().screenTexts.clear();
        ASSERT_TRUE(feed({2, 0x201, std::uint32_t(c), 0, 0, character(c, 1), 0}, out));
        EXPECT_TRUE(harness().screenTexts.empty());
    }
    for (const char c : std::string("QWL")) ASSERT_TRUE(feed({2, 0x201, std::uint32_t(c), 0, 0, character(c, 1), 0}, out));
    // The screen opens on M and takes the Enter that follows: Continue leaves it.
    std::uint32_t m[7] = {2, 0x201, 'M', 0, 0, character('M', 1), 0};
    std::uint32_t enter[7] = {2, 0x201, 13, 0, 0, 0, 0};
    harness().post(m);
    harness().post(enter);
    harness().screenTexts.clear();
    ASSERT_TRUE(fetch(out));
    EXPECT_EQ(out.subMessage, std::uint32_t('M'));
    EXPECT_NE(std::find(harness().screenTexts.begin(), harness().screenTexts.end(), "VM Debug Screen"),
              harness().screenTexts.end());
    // Leaving the screen posted "screen closed" to the VM's task.
    ASSERT_TRUE(fetch(out));
    EXPECT_EQ(out.device, 129u);
    EXPECT_EQ(out.event, 3u);
}

// Devices of family byte 9 take the second table: 'J' and "ZNTX" instead of 'H' and "QWLM".
TEST_F(EventIntake, SecondHotKeyTableForFamilyNine) {
    struct Case {
        std::uint8_t identity;
        char hotKey;
        bool delivered;
    } cases[] = {{9, 'J', true}, {9, 'H', false}, {0, 'H', true}, {0, 'J', false}};
    for (const Case& c : cases) {
        jvmHost().deviceIdentity = c.identity;
        HandheldMessage out{};
        EXPECT_EQ(feed({2, 0x201, std::uint32_t(c.hotKey), 0, 0, character(c.hotKey, 3), 0}, out), c.delivered)
            << int{c.identity} << c.hotKey;
        if (c.delivered) {
            EXPECT_EQ(out.device, 129u);
            EXPECT_EQ(out.event, 8u);
        }
    }
    jvmHost().deviceIdentity = 9;
    jvmHost().lcdConfig[4] = 160;
    jvmHost().lcdConfig[6] = 160;
    HandheldMessage out{};
    harness().screenTexts.clear();
    for (const char c : std::string("QWLM")) ASSERT_TRUE(feed({2, 0x201, std::uint32_t(c), 0, 0, character(c, 1), 0}, out));
    EXPECT_TRUE(harness().screenTexts.empty());
    for (const char c : std::string("ZNT")) ASSERT_TRUE(feed({2, 0x201, std::uint32_t(c), 0, 0, character(c, 1), 0}, out));
    std::uint32_t x[7] = {2, 0x201, 'X', 0, 0, character('X', 1), 0};
    std::uint32_t enter[7] = {2, 0x201, 13, 0, 0, 0, 0};
    harness().post(x);
    harness().post(enter);
    ASSERT_TRUE(fetch(out));
    EXPECT_NE(std::find(harness().screenTexts.begin(), harness().screenTexts.end(), "VM Debug Screen"),
              harness().screenTexts.end());
    ASSERT_TRUE(fetch(out));  // the screen's "closed" message
    EXPECT_EQ(out.event, 3u);
}

} // namespace
} // namespace tarnel::jvm
