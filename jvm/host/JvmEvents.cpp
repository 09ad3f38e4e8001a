/*
 * Brings messages to the VM from three sources in a fixed order: the wake-up and flash-low flags,
 * the host queue, then the device's own queue. Only device messages run through the filters, which
 * may rewrite a message, swallow it or act on it inside the host. The dispatch slot copies a
 * delivered message into a Java object and puts it back at the queue's head if that object cannot
 * be pinned. All of this shares one state record, in which the queue has a lock, the two flags are
 * atomic and the remaining fields are plain.
 */
#include "jvm/host/JvmEvents.h"

#include "jvm/natives/RandomNatives.h"
#include "jvm/natives/VmControl.h"

#include "jvm/host/HostLayer.h"
#include "jvm/host/JvmDebuggerLink.h"
#include "jvm/host/NativeSupport.h"
#include "jvm/host/SerialLoader.h"

#include <TarnelExports.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace tarnel::jvm {

namespace {

// The device of the messages the VM makes for itself, in the user range.
constexpr std::uint32_t kUserDevice = DEVICE_USER + 1;
// Marks a table entry that has no typed sequence; the lookup skips it explicitly and such an entry
// answers to its key alone.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct HotKey {
    std::int32_t action;
    std::uint32_t sequence;  // four characters, the first in the highest byte
    char key;
};
// The byte order matches the way keypad() shifts typed characters in: seq("QWLM") is 0x51574C4D,
// the value left after typing Q, W, L, M.
constexpr std::uint32_t seq(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}
// The first table, and the second for devices of family byte 9.
constexpr HotKey kHotKeys[2][5] = {
    {{0, seq("QWLM"), 'Q'}, {1, kNone, 'H'}, {2, seq("HYFE"), 'F'}, {3, seq("MOVR"), 'V'}, {4, seq("SKEL"), 'L'}},
    {{0, seq("ZNTX"), 'Z'}, {1, kNone, 'J'}, {2, seq("HYFE"), 'F'}, {3, seq("MOVR"), 'V'}, {4, seq("SKEL"), 'L'}},
};

// Hold queueLock for the queue only; never keep it across a call into the kernel's message
// functions.
struct EventState {
    std::atomic<bool> wakeUp{false}, flashLow{false};
    bool escapePending = false, sendKeyUp = false;
    std::uint32_t sequence = 0;
    std::uint32_t lastActivity = 0, downtime = 0, downtimeAtReset = 0, upTimeBase = 0, firstActivity = 0;
    std::uint32_t activityCount = 0;
    std::uint32_t counters[5] = {};
    std::mutex queueLock;
    std::deque<HandheldMessage> queue;
};
EventState gEvents;

// Goes through the table's clock, which leaves out finished debugger pauses; the downtime sums use
// the raw native ticks instead.
std::uint32_t hostTicks() { return JvmHostTable()->ticks(); }

bool screensAllowed() { return JvmEngineeringScreensAllowed(); }

// Turns word6 from ticks into milliseconds. At 128 ticks a second, 64 becomes 500; the 64-bit
// product cannot overflow, and an unknown rate of 0 counts as 1000, which leaves the value as it
// is.
void toTicksInMs(HandheldMessage& m) {
    const std::int64_t tps = jvmHost().ticksPerSecond ? jvmHost().ticksPerSecond : 1000;
    m.word6 = static_cast<std::uint32_t>(static_cast<std::int64_t>(m.word6) * 1000 / tps);
}

// Returns false to swallow the message, true to deliver it as rewritten. Activity is reset first,
// so a swallowed key counts as activity too.
bool keypad(HandheldMessage& m) {
    JvmResetActivity();
    if (JvmBacklightKeyFilter(m)) return false;
    // Keeps the original event, since m.event may be rewritten below and later tests need one or
    // the other.
    const std::uint32_t event = m.event;
    if (event == KEYPAD_KEY_DOWN) {
        gEvents.counters[m.subMessage == 21 ? 0 : m.subMessage == 27 ? 1 : 2] += 1;
        std::uint32_t hotKey = 0;
        bool lookUp = true;
        // With bit 0 of word5 clear the key is plain input: it breaks off a sequence being typed
        // and is not looked up.
        if (!(m.word5 & 1)) {
            gEvents.sequence = 0;
            lookUp = false;
        } else if (m.subMessage == 27 && !(m.word5 & 0x10)) {
            // The message becomes user event 7, and escapePending makes a later key status message
            // finish the job.
            m.device = kUserDevice;
            m.event = 7;
            gEvents.sequence = 0;
            gEvents.escapePending = true;
            lookUp = false;
        } else {
            const auto c = static_cast<std::int8_t>(m.word5 >> 16);
            // Bit 1 selects a single hot key; otherwise the character joins the typed sequence.
            if (m.word5 & 2) {
                hotKey = static_cast<std::uint8_t>(c);
                gEvents.sequence = 0;
            } else {
                // The 32-bit product pushes the oldest character out, so the last four count: X
                // typed after QWLM gives 0x574C4D58.
                gEvents.sequence = gEvents.sequence * 256 + static_cast<std::uint32_t>(static_cast<std::int32_t>(c));
            }
        }
        if (lookUp) {
            // Just one of the two tests can match: a hot key leaves the sequence at 0, which no
            // entry has, and a typed character leaves hotKey at 0.
            const HotKey* table = kHotKeys[jvmHost().deviceIdentity == 9 ? 1 : 0];
            std::int32_t action = -1;
            for (int i = 0; i < 5 && action < 0; ++i)
                if ((hotKey != 0 && std::uint8_t(table[i].key) == hotKey) ||
                    (table[i].sequence != kNone && table[i].sequence == gEvents.sequence))
                    action = table[i].action;
            // Action 0 does not return here: the last letter of a typed sequence still travels on,
            // while a hot key is swallowed below.
            if (action == 0 && screensAllowed()) JvmErrorScreen(true, 0, "%s", "VM Debug Screen");
            if (action == 1) {
                m.device = kUserDevice;
                m.event = 8;
                return true;
            }
            if (action >= 2 && screensAllowed()) {
                // Indexed by action minus 2, so action 4 sends event 16.
                static constexpr std::uint32_t kEvents[] = {10, 11, 16};
                m.device = kUserDevice;
                m.event = kEvents[action - 2];
                return true;
            }
            // A hot key that was not delivered as an action stops here, whether or not the table
            // knows it.
            if (hotKey != 0) return false;
        }
    }
    if (event == KEYPAD_KEY_DOWN || event == KEYPAD_KEY_REPEAT || event == KEYPAD_KEY_UP ||
        (m.device == kUserDevice && m.event == 7)) {
        const std::uint32_t key = m.subMessage;
        // Key 13 is delivered as 10, in subMessage and in the character half of word5 alike, and
        // its key-up skips the test below.
        if (key == 13) {
            m.subMessage = 10;
            m.word5 = (m.word5 & 0xFFFF) | (10u << 16);
        } else if (key != 17 && key != 18 && key != 19 && key != 21 && key != 261 && m.event == KEYPAD_KEY_UP &&
                   !gEvents.sendKeyUp) {
            // Key-up messages are dropped unless JvmSetSendKeyUp(true) was called; the listed keys
            // and 13 are exempt.
            return false;
        }
        if (m.word5 & 4) m.word5 |= 2;
    }
    if (event == KEYPAD_THUMBWHEEL_DOWN) gEvents.counters[3] += 1;
    if (event == KEYPAD_ROLL_DOWN || event == KEYPAD_ROLL_UP) {
        const auto amount = static_cast<std::int32_t>(m.subMessage);
        if (amount == 0) return false;
        // Added before the sign is turned, so the sum takes both directions as the device reported
        // them.
        gEvents.counters[4] += static_cast<std::uint32_t>(amount);
        if (event == KEYPAD_ROLL_DOWN) {
            // Receivers see one roll event with a signed amount: down by 3 arrives as up by -3.
            m.event = KEYPAD_ROLL_UP;
            m.subMessage = static_cast<std::uint32_t>(-amount);
        }
    }
    if (event == KEYPAD_KEY_STATUS) {
        if (gEvents.escapePending && !(m.word5 & 1)) {
            if (m.subMessage != 257) {
                m.device = kUserDevice;
                m.event = 7;
                // The posted Escape has word5 zero, so on its way back through this filter it
                // takes the plain-input branch and cannot set escapePending again.
                std::uint32_t escape[7] = {DEVICE_KEYPAD, KEYPAD_KEY_DOWN, 27, 0, 0, 0, 0};
                KovPostMessage(KovGetCurrentTaskID(), escape);
            }
            gEvents.escapePending = false;
        }
        m.word5 |= m.subMessage << 16;
    }
    toTicksInMs(m);
    return true;
}

} // namespace

void JvmResetEvents() {
    std::lock_guard lock(gEvents.queueLock);
    gEvents.queue.clear();
    gEvents.wakeUp = gEvents.flashLow = false;
    gEvents.escapePending = gEvents.sendKeyUp = false;
    gEvents.sequence = gEvents.lastActivity = gEvents.downtime = gEvents.downtimeAtReset = 0;
    gEvents.upTimeBase = gEvents.firstActivity = gEvents.activityCount = 0;
    std::memset(gEvents.counters, 0, sizeof gEvents.counters);
}

void JvmSetSendKeyUp(bool on) { gEvents.sendKeyUp = on; }

std::uint32_t JvmCpuCounter(std::uint32_t index) { return index < 5 ? gEvents.counters[index] : 0; }

// Notes the downtime so far, so that JvmIdleDowntime counts only what comes after this activity.
void JvmResetActivity() {
    gEvents.lastActivity = hostTicks();
    gEvents.downtimeAtReset = gEvents.downtime;
}

// Queued messages skip the device filters when fetched; without a thread the message is dropped.
void JvmQueueHostMessage(VmThread* thread, const HandheldMessage& message, bool dropKeypad) {
    if (!thread || (dropKeypad && message.device == DEVICE_KEYPAD)) return;
    std::lock_guard lock(gEvents.queueLock);
    gEvents.queue.push_back(message);
}

// The message has been through the filters already. The host queue skips them, so its word6 is not
// converted to milliseconds twice.
void JvmPutBackHostMessage(const HandheldMessage& message) {
    std::lock_guard lock(gEvents.queueLock);
    gEvents.queue.push_front(message);
}

bool JvmFetchDeviceMessage(VmThread** thread, HandheldMessage& m) {
    // The exchange reads and clears in one step; several signals before a fetch become one
    // message.
    if (gEvents.wakeUp.exchange(false)) {
        m.device = kUserDevice;
        m.event = 1;
        return true;
    }
    if (gEvents.flashLow.exchange(false)) {
        JvmPrintf(false, "JVM:Post Flash Low\n");
        m.device = kUserDevice;
        m.event = 9;
        return true;
    }
    if (thread && *thread) {
        std::lock_guard lock(gEvents.queueLock);
        if (!gEvents.queue.empty()) {
            m = gEvents.queue.front();
            gEvents.queue.pop_front();
            return true;
        }
    }
    VmInstance* vm = vmGlobalInstance();
    // Start is subtracted and end added, in wrapping unsigned arithmetic: 100 with a wait from
    // 1000 to 1250 ends at 350. Between the two lines the value is meaningless.
    gEvents.downtime -= KovGetNativeTicks();
    // The flag stands only during the wait and must be cleared before the message is handled.
    if (vm) vmSetStateFlag(vm, vmstate::kFastResetPermitted);
    std::uint32_t words[7];
    KovGetMessage(words);
    std::memcpy(&m, words, sizeof m);
    if (vm) vmClearStateFlag(vm, vmstate::kFastResetPermitted);
    gEvents.downtime += KovGetNativeTicks();
    // Every message the device hands over stirs the random pool.
    cryPoolAddEntropyChecked(words, static_cast<std::int32_t>(sizeof words));

    switch (m.device) {
    case DEVICE_SYSTEM:
        if (m.event == SYSTEM_BACKLIGHT_CHANGED) JvmBacklightEvent(m.subMessage, m.word3 != 0, m.word5);
        return true;
    case DEVICE_KEYPAD:
    case DEVICE_USER + 8:
        return keypad(m);
    case DEVICE_RTC:
        // The clock's minute message: the collector's whole policy check.
        if (m.event == RTC_TIME_CHANGED && vm) vmMaybeCollect(thread, true);
        return true;
    case DEVICE_TIMER:
        switch (m.event) {
        case 0x30000000:
            // The idle cap timer: the collector's periodic policy step.
            if (vm) vmMaybeCollect(thread, false);
            return false;
        case kBacklightTimer:
            JvmBacklightTimeoutStep();
            return false;
        case 0x10000000:
            if (thread && *thread && vm) vmSetStateFlag(vm, vmstate::kWakeRequested);
            return false;
        case 0x20000000:
            // The poll timer is delivered only if the debugger sent an interrupt byte since the
            // last poll.
            return jvmDebuggerInterruptFlag().exchange(false);
        default:
            return true;
        }
    case DEVICE_SERIAL:
    case DEVICE_USB:
        JvmResetActivity();
        return JvmLoaderSerialEvent(thread ? *thread : nullptr, m);
    case DEVICE_HOLSTER:
        if (m.event == 0x700) JvmResetActivity();
        return true;
    case DEVICE_TICK_TIME:
        if (m.event == 0x80 || m.event == 0x88) toTicksInMs(m);
        return true;
    default:
        return true;
    }
}

bool JvmDispatchDeviceEvent(VmThread* thread, std::uint32_t messageRef) {
    ActivityMark mark(100045);
    HandheldMessage m{};
    if (!JvmFetchDeviceMessage(&thread, m)) return false;
    // Without an object the message is consumed and its contents are dropped.
    if (messageRef == 0) return true;
    VmInstance* vm = vmGlobalInstance();
    std::uint8_t* data = vm ? vmPinObjectData(vm, messageRef) : nullptr;
    if (!data) {
        // The message is not lost: it waits at the head of the host queue.
        JvmPutBackHostMessage(m);
        return false;
    }
    std::memcpy(data, &m, sizeof m);
    // The message fills 28 bytes and the next 8 are cleared, so the object needs at least 36 bytes
    // of data.
    std::memset(data + 28, 0, 8);
    vmUnpinObjectData(vm, messageRef);
    return true;
}

bool JvmPeekMessage(bool priorityOnly) {
    ActivityMark mark(100046);
    if (priorityOnly) {
        const auto count = static_cast<std::int32_t>(KovPriorityMessageCount());
        if (count != 0) JvmPrintf(false, "PriorityMsgCnt %d\n", count);
        if (count < 0) {
            JvmErrorScreen(false, 109, "PriorityMessageCount error: %d", count);
            return false;
        }
        return count != 0;
    }
    // Looks at the sources without taking anything. True does not promise a delivery, as the
    // filters may still swallow a device message.
    if (gEvents.wakeUp || gEvents.flashLow) return true;
    {
        std::lock_guard lock(gEvents.queueLock);
        if (!gEvents.queue.empty()) return true;
    }
    return KovPeekMessage() != 0;
}

// Posts to the device's queue, not the host queue, so the message passes the filters when it is
// fetched again.
void JvmRepostMessage(VmThread*, std::uint32_t messageRef) {
    ActivityMark mark(100047);
    VmInstance* vm = vmGlobalInstance();
    std::uint8_t* data = vm && messageRef ? vmPinObjectData(vm, messageRef) : nullptr;
    if (!data) return;
    std::uint32_t m[7];
    std::memcpy(m, data, 28);
    KovPostMessage(KovGetCurrentTaskID(), m);
    vmUnpinObjectData(vm, messageRef);
}

std::uint32_t JvmLastActivityTime() { return gEvents.lastActivity; }

std::uint32_t JvmIdleDowntime() {
    if (gEvents.downtime < gEvents.downtimeAtReset)
        JvmErrorScreen(false, 110, "Non-idle event downtime error: %d, %d", static_cast<int>(gEvents.downtime),
                       static_cast<int>(gEvents.downtimeAtReset));
    return gEvents.downtime - gEvents.downtimeAtReset;
}

void JvmMarkActivity(bool active) {
    ActivityMark mark(100044);
    if (!active) return;
    if (gEvents.firstActivity == 0) gEvents.firstActivity = KovGetNativeTicks();
    if (gEvents.activityCount == 0) {
        // Downtime must be zeroed before JvmResetActivity copies it; the other way round the copy
        // could exceed the downtime and raise screen 110.
        gEvents.downtime = 0;
        gEvents.upTimeBase = KovGetNativeTicks();
        JvmResetActivity();
    }
    gEvents.activityCount += 1;
}

// Only sets a flag; the next fetch makes the message.
void JvmSignalFlashLow() { gEvents.flashLow = true; }
void JvmSignalWakeUp() { gEvents.wakeUp = true; }

} // namespace tarnel::jvm
