/*
 * Runs many software timers on one host timer. Starting a timer gives its slot a window of ticks
 * and links it into a queue sorted by the window's start; the host timer is armed for the earliest
 * window end. When it fires, due slots leave the head of the queue, their tasks get a message and
 * the host timer is armed again. Periodic and long timers go through the timer task, which links
 * them in again on request. The slot table, the queue's head and its length are shared, so changes
 * to them are made with simulated interrupts off or from the expiry run.
 */
#include "NativeTimers.h"

#include "api/Exports.h"

#include "clock/TimerExpiredEvent.h"
#include "clock/TimerHandle.h"
#include "kernel/KernelFailure.h"
#include "kernel/Scheduler.h"
#include "util/LogPrint.h"

#include "platform/DeviceArena.h"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <mutex>

namespace tarnel::drivers {

namespace {

using namespace timer_status;

constexpr const char* kSource = "drivers/ntimers";
// One past the last index marks "no slot". Zero cannot, because slot 0 is a real timer.
constexpr int kNone = kTimerSlots;
constexpr std::uint32_t kArmingMargin = 2;
// Shifted left by kNativeTickShift this is 0xFFFFFF00, which still fits in 32 bits.
constexpr std::uint32_t kLatestDynamicDuration = 0xFFFFFF;  // native ticks
constexpr std::uint32_t kNativeTickShift = 8;
constexpr std::uint8_t kApplicationTask = 19;
constexpr std::uint8_t kTimerTask = 3;
constexpr int kTimerTaskStack = 256 * 1024;  // the host's threads need more than the device's 10 KiB
constexpr int kDynamicTimers = kTimerSlots - kFirstDynamicTimer;

TimerSlot slots[kTimerSlots];
int head = kNone;
std::uint32_t hardwareExpiry = 0x7FFFFFFF;
int numTimersInQueue = 0;
// Holds the application's timer ids. Entry 0 belongs to slot kFirstDynamicTimer, so a slot index
// has to be reduced by that before it is used here.
std::uint32_t userValues[kDynamicTimers];

// Orders two ticks correctly across the counter's wrap as long as they are less than 2^31 apart: 5
// against 0xFFFFFFFB gives 10, so 5 is the later one.
std::int32_t signedDifference(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b);
}

void clearTable() {
    for (TimerSlot& slot : slots) {
        // The links must be set to kNone explicitly, since links of zero would point at slot 0.
        slot = TimerSlot{0, 0, 0, kNone, kNone, 0, 0};
    }
    head = kNone;
    hardwareExpiry = 0x7FFFFFFF;
    numTimersInQueue = 0;
    std::fill(std::begin(userValues), std::end(userValues), 0);
}

// Clears the table during static initialisation, because zero-filled slots are not a valid empty
// table. It has to stay below the variables that clearTable() writes.
[[maybe_unused]] const bool tableCleared = (clearTable(), true);

// Simulated interrupts disabled for a scope, restored to the kept state.
class InterruptsOff {
public:
    // Scopes may nest: an inner one finds interrupts already off and leaves them off, and the
    // outermost restores the first state. A kept value of 0 means they were enabled.
    InterruptsOff() : kept_(IntDisable()) {}
    ~InterruptsOff() { IntEnable(kept_); }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
    bool wereEnabled() const { return kept_ == 0; }
    // Lets interrupts in for a moment when they were enabled on entry.
    void window() {
        // If the caller already had interrupts off, nothing may run here, since the caller relies
        // on that.
        if (wereEnabled()) {
            IntEnable(0);
            IntDisable();
        }
    }

private:
    std::uint8_t kept_;
};

// The process's host timer, in raw clock ticks, and its connection.
TimerHandle& hostTimer() {
    static TimerHandle handle(0);
    return handle;
}

std::mutex connectionMutex;
boost::signals2::scoped_connection& expiryConnection() {
    static boost::signals2::scoped_connection connection;
    return connection;
}

void armHardwareTimer(std::uint32_t ticks) {
    hostTimer().startOnce(ticks);
}

// Arms the host timer for the hardware expiry tick `due`.
void armFor(std::uint32_t due) {
    // With due at 1000 and now at 900 the host timer gets 100 - 2 = 98 ticks. A due tick of 901,
    // or one already past, is closer than the margin and gets 1 tick.
    std::uint32_t distance = due - ReadRtcDword();
    if (signedDifference(distance, 0) < static_cast<std::int32_t>(kArmingMargin)) {
        LogPrint(1, kSource, __LINE__, "Timer insertion in past... dealing with it...");
        armHardwareTimer(1);
        return;
    }
    std::uint32_t ticks = distance - kArmingMargin;
    // Waking too early does no harm: the expiry run finds nothing due and arms the timer for the
    // rest.
    if (ticks > kHardwareTimerCap) {
        LogPrint(1, kSource, __LINE__, "HwTimer duration trimmed to 61 seconds");
        ticks = kHardwareTimerCap;
    }
    // A distance equal to the margin would give 0 ticks, so at least 1 is used.
    armHardwareTimer(std::max<std::uint32_t>(ticks, 1));
}

// Puts slot `r` into the queue behind every timer with the same or an
// earlier `min`, relative to tick `t`.
void insert(int r, std::uint32_t t) {
    TimerSlot& slot = slots[r];
    // The host timer is armed again only when this timer must be served before the tick it is
    // already set for. Otherwise the wake already planned comes first and arms the next one.
    if (numTimersInQueue == 0 || signedDifference(slot.max, t) < signedDifference(hardwareExpiry, t)) {
        hardwareExpiry = slot.max;
        armFor(hardwareExpiry);
    }
    ++numTimersInQueue;
    std::int32_t key = signedDifference(slot.min, t);
    int previous = kNone;
    int visited = 0;
    // The limit on visited ends the walk even if damaged links form a ring.
    for (int c = head; c != kNone && visited < kTimerSlots; c = slots[c].next, ++visited) {
        // The strict comparison keeps timers with equal starts in the order they were added. With
        // 100, 200, 200 queued, a new 200 goes last and a 150 goes before the first 200.
        if (signedDifference(slots[c].min, t) > key) {
            slot.next = c;
            slot.prev = previous;
            slots[c].prev = r;
            if (previous != kNone) {
                slots[previous].next = r;
            } else {
                head = r;
            }
            return;
        }
        previous = c;
    }
    // Getting here means the whole queue was walked, so its length is known: the visited slots and
    // the new one. An insertion further forward returns earlier and skips this check.
    if (visited + 1 != numTimersInQueue) {
        LogPrint(0, kSource, __LINE__, "ERROR: numTimersInQueue=%d but there are actually %d timers queued",
                 numTimersInQueue, visited + 1);
        reportCatastrophicFailure("Timer queue length mismatch", failure_code::kTimerQueue);
        numTimersInQueue = visited + 1;  // the links are what the queue is
    }
    slot.next = kNone;
    slot.prev = previous;
    if (previous == kNone) {
        head = r;
    } else {
        slots[previous].next = r;
    }
}

// The slot must be queued, as the count drops unconditionally. The host timer keeps its setting,
// and at worst it wakes for a timer that is gone.
void unlink(int r) {
    TimerSlot& slot = slots[r];
    if (slot.prev != kNone) {
        slots[slot.prev].next = slot.next;
    } else if (head == r) {
        head = slot.next;
    }
    if (slot.next != kNone) {
        slots[slot.next].prev = slot.prev;
    }
    slot.next = kNone;
    slot.prev = kNone;
    --numTimersInQueue;
}

// The earliest latest-tick among the timers due before it, relative to `t`.
std::uint32_t computeHardwareExpiry(std::uint32_t t) {
    // The queue must not be empty. Given windows 100-200, 150-160 and 170-180, the result starts
    // at 200, drops to 160 with the second, and the third ends the search because it starts later.
    // One wake at 160 then serves the first two.
    std::uint32_t expiry = slots[head].max;
    for (int c = slots[head].next; c != kNone; c = slots[c].next) {
        if (slots[c].min - t >= expiry - t) {
            break;
        }
        if (slots[c].max - t < expiry - t) {
            expiry = slots[c].max;
        }
    }
    return expiry;
}

// The first unread message of `task`'s queue from DEVICE_TIMER with `event`.
HandheldMessage* findExpiryMessage(std::uint8_t task, std::uint32_t event) {
    // Returns the message in place, so callers can change it while it is still queued. The scan
    // ends when the cursor comes back as 0.
    std::uint32_t address = 0;
    for (std::uint32_t cursor = KovScanMessageQueue(task, 0, &address); cursor != 0;
         cursor = KovScanMessageQueue(task, cursor, &address)) {
        auto* message = platform::DeviceArena::global().toPointerAs<HandheldMessage>(address);
        if (message->device == device_number::kTimer && message->event == event) {
            return message;
        }
    }
    return nullptr;
}

void postTo(std::uint8_t task, std::uint32_t device, std::uint32_t event, std::uint32_t subMessage) {
    HandheldMessage message{device, event, subMessage, 0, 0, 0, 0};
    KovPostMessage(task, &message);
}

std::uint32_t eventOf(int c) {
    // A static timer's message carries its slot number as the event, an application timer's the id
    // it was set with.
    return c < kFirstDynamicTimer ? static_cast<std::uint32_t>(c) : userValues[c - kFirstDynamicTimer];
}

void deliver(int c) {
    TimerSlot& slot = slots[c];
    // A long timer whose first part has run out is not finished, so its task hears nothing yet and
    // the slot only goes on to its extension.
    if ((slot.status & kExtensionPending) == 0) {
        std::uint32_t event = eventOf(c);
        if (HandheldMessage* unread = findExpiryMessage(slot.dest, event)) {
            // Repeated expiries share one message while it is unread. subMessage counts the extra
            // ones, so 2 stands for three expiries, and a slow task's queue does not fill up.
            ++unread->subMessage;
        } else {
            postTo(slot.dest, device_number::kTimer, event, 0);
        }
    }
    if ((slot.status & (kPeriodic | kExtensionPending)) != 0) {
        // The allocation flag survives, so an application timer keeps its slot while it waits for
        // the timer task.
        slot.status = static_cast<std::uint8_t>((slot.status | kRestartPending) & ~kQueued);
        postTo(kTimerTask, kRestartRequest, kRestartRequest, static_cast<std::uint32_t>(c));
    } else {
        // Clearing the whole status also frees a dynamic slot for the next application timer.
        slot.status = 0;
    }
}

// Withdraws the calling task's unread expiry message for `event`.
int withdrawExpiry(std::uint32_t event) {
    HandheldMessage* message = findExpiryMessage(KovGetCurrentTaskID(), event);
    if (message == nullptr) {
        return 0;
    }
    // The message stays in the queue but is blanked, so later scans no longer match it.
    message->device = 0;
    message->event = 0xFFFFFFFF;
    LogPrint(1, kSource, __LINE__, "*************** Timer %d yoinked from queue! *****************", event);
    return 1;
}

// Re-arms a periodic or long timer after its expiry (on the timer task).
int restart(int r) {
    InterruptsOff interrupts;
    TimerSlot& slot = slots[r];
    // Between the expiry and this request the slot may have been stopped or started anew. The
    // request is then out of date and must not queue the slot a second time.
    if ((slot.status & kQueued) != 0 || (slot.status & kRestartPending) == 0) {
        LogPrint(0, kSource, __LINE__, "Someone restarted or stopped this periodic timer for us...");
        return 0;
    }
    slot.status = static_cast<std::uint8_t>((slot.status | kQueued) & ~kRestartPending);
    std::uint32_t now = ReadRtcDword();
    if ((slot.status & kExtensionPending) != 0) {
        slot.status &= static_cast<std::uint8_t>(~kExtensionPending);
        // Second part of a long timer: adding the quantum that was held back at the start brings
        // the window to the full duration. set stays, because the next period is worked out from
        // it.
        slot.min += kExtensionQuantum;
        slot.max += kExtensionQuantum;
        LogPrint(0, kSource, __LINE__, "Doing time extension");
    } else {
        std::uint32_t period;
        if ((slot.status & kLongTimer) != 0) {
            // The period here is the full duration less the quantum, and it must be computed
            // before set changes. Were the quantum 1000 and the duration 1500, set 0 and min 1500
            // give 500; the next first part ends at 2000 and its extension at 3000.
            period = slot.min - slot.set - kExtensionQuantum;
            slot.status |= kExtensionPending;
            LogPrint(0, kSource, __LINE__, "High duration periodic restart (already extended)");
            slot.set = slot.min;
        } else {
            // The next period is counted from the previous due tick and not from now, so late
            // handling does not add up to drift.
            period = slot.min - slot.set;
            slot.set += period;
        }
        slot.min += period;
        slot.max += period;
        if (signedDifference(now, slot.min) >= 0 && (slot.status & kLongTimer) == 0 && period != 0) {
            LogPrint(1, kSource, __LINE__, "Dropping an integral number of periods");
            // With a period of 100, set at 100, min at 200 and now at 350, skipped is 200. That
            // moves set to 300 and min to 400, which is in the future and still on the original
            // grid. The test for a zero period above protects this division.
            std::uint32_t skipped = (now - slot.set) / period * period;
            slot.set += skipped;
            slot.min += skipped;
            slot.max += skipped;
        }
    }
    insert(r, now);
    return 1;
}

int allocateDynamic() {
    InterruptsOff interrupts;
    for (int s = kFirstDynamicTimer; s < kTimerSlots; ++s) {
        if ((slots[s].status & kAllocated) == 0) {
            // Marked while interrupts are off, so two callers cannot be given the same slot.
            slots[s].status |= kAllocated;
            return s;
        }
    }
    return kNone;
}

int startDynamic(std::uint8_t task, std::uint32_t minDuration, std::uint32_t maxDuration, std::uint32_t id,
                 bool periodic) {
    int s = allocateDynamic();
    if (s == kNone) {
        LogPrint(1, kSource, __LINE__, "Out of dynamic timers!");
        return 0;
    }
    // The id is stored before the start because delivery reads it, and the timer can expire as
    // soon as it is queued.
    userValues[s - kFirstDynamicTimer] = id;
    int started = nStartCoarseTimerSpecific(task, s, minDuration, maxDuration, periodic ? 1 : 0);
    if (started == 0) {
        // A failed start must give the slot back, or it would stay allocated with nothing to free
        // it.
        slots[s].status = 0;
    }
    return started;
}

// Stops the application timer `id`: a dynamic slot that is queued or
// waiting for its restart, else an unread expiry message of the caller.
int killByUserValue(std::uint32_t id) {
    {
        // The inner block ends the interrupts-off scope before the message queue is searched.
        InterruptsOff interrupts;
        for (int s = kFirstDynamicTimer; s < kTimerSlots; ++s) {
            const TimerSlot& slot = slots[s];
            // The active flags are checked too, so a slot that is merely reserved cannot match
            // through an id left over from earlier use.
            if ((slot.status & kAllocated) != 0 && (slot.status & (kQueued | kRestartPending)) != 0 &&
                userValues[s - kFirstDynamicTimer] == id) {
                LogPrint(0, kSource, __LINE__, "KovKillTimer stopping DYNAMIC_TIMER_%d, uservalue %d",
                         s - (kFirstDynamicTimer - 1), id);
                return nStopTimer(s);
            }
        }
    }
    return withdrawExpiry(id);
}

} // namespace

// The timer may expire anywhere between the two durations, which lets one host wake serve several
// timers. Starting a timer that is already running replaces it. Returns 1 once the slot is queued
// and 0 when nothing was started.
int nStartCoarseTimerSpecific(std::uint8_t task, std::int32_t timer, std::uint32_t minDuration,
                              std::uint32_t maxDuration, std::uint32_t periodic) {
    if (timer < 0 || timer >= kTimerSlots) {
        LogPrint(1, kSource, __LINE__, "Tried to set invalid timer %d", timer);
        return 0;
    }
    if (maxDuration < minDuration) {
        LogPrint(1, kSource, __LINE__, "Tried to set timer %d with minDuration > maxDuration... Na ga da!", timer);
        return 0;
    }
    if (minDuration == 0) {
        LogPrint(1, kSource, __LINE__, "Tried to set timer %d with minDuration == 0!  Bad!", timer);
        return 0;
    }
    InterruptsOff interrupts;
    TimerSlot& slot = slots[timer];
    // A queued timer is stopped first, and so is one waiting for its
    // restart, whose periodic flag must not outlive this start.
    if ((slot.status & (kQueued | kRestartPending)) != 0) {
        if (nStopTimer(timer) == 0) {
            LogPrint(0, kSource, __LINE__, "Timer %d expired or was stopped before it could be restarted", timer);
        }
        if (interrupts.wereEnabled()) {
            // Interrupts get a moment to run while the slot is idle. One of them may start this
            // very timer, and going on would link the slot into the queue twice.
            interrupts.window();
            if ((slot.status & kQueued) != 0) {
                LogPrint(0, kSource, __LINE__, "Someone pre-empted us and started timer %d... Abort!  Abort!", timer);
                return 0;
            }
        }
    }
    // A duration above the quantum runs in two parts: quantum + 500 first waits 500 ticks, then
    // restart() adds the quantum.
    if (minDuration > kExtensionQuantum) {
        slot.status |= kExtensionPending | kLongTimer;
        minDuration -= kExtensionQuantum;
        maxDuration -= kExtensionQuantum;
    } else {
        slot.status &= static_cast<std::uint8_t>(~(kExtensionPending | kLongTimer));
    }
    std::uint32_t now = ReadRtcDword();
    slot.set = now;
    slot.min = now + minDuration;
    slot.max = now + maxDuration;
    slot.dest = task;
    slot.status |= kQueued;
    // The flag is only ever added here. A one-shot start relies on the stop or delivery before it
    // having cleared the status.
    if (periodic != 0) {
        slot.status |= kPeriodic;
    }
    insert(timer, slot.set);
    return 1;
}

int nStartTimerSpecific(std::uint8_t task, std::int32_t timer, std::uint32_t duration, std::uint32_t periodic) {
    return nStartCoarseTimerSpecific(task, timer, duration, duration, periodic);
}

int nStartTimerStatic(std::int32_t timer, std::uint32_t duration, std::uint32_t periodic) {
    return nStartTimerSpecific(KovGetCurrentTaskID(), timer, duration, periodic);
}

int nStopTimer(std::int32_t timer) {
    if (timer < 0 || timer >= kTimerSlots) {
        LogPrint(1, kSource, __LINE__, "Tried to set invalid timer %d", timer);
        return 0;
    }
    InterruptsOff interrupts;
    TimerSlot& slot = slots[timer];
    // A slot waiting for its restart is not linked, so there is nothing to unlink. With the status
    // cleared, the timer task ignores the request still on its way.
    if ((slot.status & kRestartPending) != 0) {
        slot.status = 0;
        LogPrint(0, kSource, __LINE__, "Stopping periodic/extended timer %d for task %(TaskID)", timer,
                 static_cast<int>(slot.dest));
        return 1;
    }
    if ((slot.status & kQueued) == 0) {
        // An interrupt has no task of its own whose queue could be searched for the expiry
        // message.
        if (IsInInterrupt() != 0) {
            return 0;
        }
        std::uint8_t task = KovGetCurrentTaskID();
        // The timer has already expired, so stopping it can only mean taking back its unread
        // message, and a task may do that in its own queue alone.
        if (task != slot.dest) {
            LogPrint(0, kSource, __LINE__, "Can't stop timer %d: already expired for another task!", timer);
        } else if (task != kApplicationTask) {
            if (withdrawExpiry(static_cast<std::uint32_t>(timer)) != 0) {
                return 1;
            }
            LogPrint(0, kSource, __LINE__, "Couldn't find timer %d in message queue of task %(TaskID)", timer,
                     static_cast<int>(task));
        }
        return 0;
    }
    // The links are needed to take the slot out, so this comes before the status is cleared.
    unlink(timer);
    slot.status = 0;
    return 1;
}

void expireTimers() {
    std::uint32_t now = ReadRtcDword();
    // This only asks the timer task to run the expiry. It wants the head strictly past its start,
    // whereas runTimerExpiry() also takes a timer due at this very tick.
    if (numTimersInQueue == 0 || head == kNone || signedDifference(now, slots[head].min) <= 0) {
        return;
    }
    LogPrint(0, kSource, __LINE__, "ExpireTimers: %x", now);
    HandheldMessage request{kExpireRequest, kExpireRequest, 0, 0, 0, 0, 0};
    if (IsInInterrupt() != 0) {
        PostMessageInt(kTimerTask, &request);
    } else {
        KovPostMessage(kTimerTask, &request);
    }
}

void expireTimersOnPowerUp() {
    LogPrint(0, kSource, __LINE__, "Handling expired dynamic timers on power up");
}

int kovSetNativeTimer(std::uint32_t id, std::uint32_t duration, std::uint32_t type) {
    std::uint8_t task = KovGetCurrentTaskID();
    if (task != kApplicationTask) {
        reportGeneralFailure("Dynamic timers (set): Not for you!");
    }
    // The old timer with this id goes first, even if the checks below then refuse the new one.
    killByUserValue(id);
    if (duration > kLongestDynamicDuration) {
        LogPrint(1, kSource, __LINE__, "KovSetNativeTimer time too long: ID %x Duration %u", id, duration);
        return 0;
    }
    if (duration == 0) {
        LogPrint(1, kSource, __LINE__, "KovSetNativeTimer time too short: ID %x Duration 0", id);
        return 0;
    }
    if (type != 1 && type != 2) {
        LogPrint(1, kSource, __LINE__, "App timer %x: invalid type %x.  Not started", id, type);
        return 0;
    }
    // The expiry may be late by a quarter of the duration or by two seconds, whichever is less. At
    // 128 ticks per second, 400 may stretch to 500, but 2000 only to 2256. The 64-bit sums cannot
    // overflow before the cap applies.
    std::uint64_t latest = std::min<std::uint64_t>({std::uint64_t{duration} + std::uint64_t{duration} * 25 / 100,
                                                     std::uint64_t{duration} + 2ull * KovGetNativeTicksPerSecond(),
                                                     kLatestDynamicDuration});
    // Native ticks become clock ticks by a factor of 256, so 400 turns into 102400. Type 1 repeats
    // and type 2 runs once.
    return startDynamic(task, duration << kNativeTickShift, static_cast<std::uint32_t>(latest) << kNativeTickShift, id,
                        type == 1);
}

void kovKillTimer(std::uint32_t id) {
    if (KovGetCurrentTaskID() != kApplicationTask) {
        reportGeneralFailure("Dynamic timers (kill): Not for you!");
    }
    if (killByUserValue(id) == 0) {
        LogPrint(1, kSource, __LINE__, "KovKillTimer couldn't find timerID 0x%x !!!", id);
    }
}

// Delivers whatever is due, then arms the host timer for what remains. It runs from the host
// timer's event and from the timer task, and an early or needless call only arms the timer again.
void runTimerExpiry() {
    for (;;) {
        std::uint32_t now = ReadRtcDword();
        while (numTimersInQueue > 0 && head != kNone && signedDifference(now, slots[head].min) >= 0) {
            int c = head;
            // The head moves on after the delivery. deliver() changes the status but not the
            // links, so next can still be read from the slot before it is cleared.
            --numTimersInQueue;
            if (numTimersInQueue > 0 && slots[c].next != kNone) {
                slots[slots[c].next].prev = kNone;
            }
            deliver(c);
            head = slots[c].next;
            slots[c].next = kNone;
            slots[c].prev = kNone;
            // Delivery takes time, so the clock is read again and timers that fell due meanwhile
            // are served in the same run.
            now = ReadRtcDword();
        }
        // The count and the head must agree that the queue is empty; a mismatch either way means
        // that the links or the count are damaged.
        if (numTimersInQueue == 0) {
            if (head != kNone) {
                LogPrint(0, kSource, __LINE__, "ERROR: numTimersInQueue=0, but head=%d", head);
                reportCatastrophicFailure("Timer queue error", failure_code::kTimerQueue);
            }
            return;
        }
        if (head == kNone) {
            LogPrint(0, kSource, __LINE__, "ERROR: numTimersInQueue=%d but there are actually %d timers queued",
                     numTimersInQueue, 0);
            reportCatastrophicFailure("Timer queue length mismatch", failure_code::kTimerQueue);
            numTimersInQueue = 0;
            return;
        }
        hardwareExpiry = computeHardwareExpiry(ReadRtcDword());
        now = ReadRtcDword();
        std::int32_t distance = signedDifference(hardwareExpiry, now);
        if (distance < static_cast<std::int32_t>(kArmingMargin)) {
            if (signedDifference(now, slots[head].min) >= 0) {
                continue;  // due meanwhile
            }
            // Nothing due yet, but too close to arm with the margin: one
            // tick later rather than spinning on the event thread.
            armHardwareTimer(1);
            return;
        }
        // From here the margin, the cap and the minimum of 1 tick work as in armFor().
        std::uint32_t ticks = static_cast<std::uint32_t>(distance) - kArmingMargin;
        if (ticks > kHardwareTimerCap) {
            LogPrint(1, kSource, __LINE__, "HwTimer duration trimmed to 61 seconds");
            ticks = kHardwareTimerCap;
        }
        armHardwareTimer(std::max<std::uint32_t>(ticks, 1));
        return;
    }
}

void handleTimerTaskMessage(const HandheldMessage& message) {
    // Requests to this task carry the same code as device and event, which tells them from stray
    // messages.
    if (message.event != message.device) {
        LogPrint(2, kSource, __LINE__, "Timer task got spurious message, Event=0x%x", message.event);
        return;
    }
    if (message.event == kExpireRequest) {
        InterruptsOff interrupts;
        KovEnterCriticalSection();
        runTimerExpiry();
        KovLeaveCriticalSection();
    } else if (message.event == kRestartRequest) {
        std::uint32_t slot = message.subMessage;
        // The index comes from a message, so it is checked before use. A slot stopped since then
        // has neither flag, and its request is dropped.
        if (slot < static_cast<std::uint32_t>(kTimerSlots) &&
            (slots[slot].status & (kPeriodic | kExtensionPending)) != 0) {
            restart(static_cast<int>(slot));
        }
    } else {
        LogPrint(1, kSource, __LINE__, "Got invalid message %d", message.event);
        reportCatastrophicFailure("Invalid message in Timer task", failure_code::kTimerTask);
    }
}

void connectNativeTimers() {
    std::lock_guard<std::mutex> lock(connectionMutex);
    TimerHandle& handle = hostTimer();
    // Assigning to the scoped connection drops the one before it, so connecting twice does not run
    // the expiry twice. The mutex keeps this apart from a disconnect on another thread.
    expiryConnection() = TimerExpiredEvent::connect(
        handle.getId(), [](const TimerExpiredEvent&) { runTimerExpiry(); }, 50);
}

void disconnectNativeTimers() {
    std::lock_guard<std::mutex> lock(connectionMutex);
    expiryConnection().disconnect();
}

void startTimerTask() {
    static std::once_flag started;
    // The thread loops forever and there must be just one, so later calls do nothing.
    std::call_once(started, [] {
        Scheduler::instance().createThread(
            thread_id::kTimerTask,
            [] {
                for (;;) {
                    HandheldMessage message{};
                    KovGetMessage(&message);
                    handleTimerTaskMessage(message);
                }
            },
            "", kTimerTaskStack);
    });
}

const TimerSlot& timerSlot(int slot) {
    // An index outside the table gives the nearest end, so -1 reads slot 0.
    return slots[std::clamp(slot, 0, kTimerSlots - 1)];
}

int timerQueueHead() {
    return head;
}

int timersInQueue() {
    return numTimersInQueue;
}

std::uint32_t hardwareExpiryTick() {
    return hardwareExpiry;
}

std::uint32_t dynamicTimerUserValue(int slot) {
    // Static slots have no user value and give 0, as do indexes outside the table.
    return slot >= kFirstDynamicTimer && slot < kTimerSlots ? userValues[slot - kFirstDynamicTimer] : 0;
}

void resetNativeTimers() {
    InterruptsOff interrupts;
    // Restart or expiry requests still queued for the timer task find empty slots and an empty
    // queue afterwards and do nothing.
    clearTable();
    hostTimer().stop();
}

} // namespace tarnel::drivers
