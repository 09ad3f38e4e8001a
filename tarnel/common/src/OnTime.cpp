/*
 * Turns reports of the display going on or off into two running totals and saves them through the
 * NVRAM record calls. lcdRecordOnOffTime() drops reports while the LCD is not ready and brings the
 * rest to the LCD task, where lcdRecordOnOffTimeSync() closes and opens periods in the one shared
 * State. The queries add the open period to the totals without closing it. load() has to succeed
 * before anything is divided by ticksPerMinute.
 */
#include "OnTime.h"

#include "api/Exports.h"
#include "kernel/HandheldMessage.h"

#include <atomic>

namespace tarnel::on_time {

namespace {

constexpr std::uint8_t kLcdTask = 8;
constexpr std::uint64_t kLongestPeriodMinutes = 360;  // six hours

std::atomic<LcdReadyQuery> lcdReady{nullptr};

struct State {
    Totals totals{0, 0};
    std::uint32_t ticksPerMinute = 0;  // 0: not loaded yet
    std::uint64_t longestPeriod = 0;
    std::uint32_t deviceStart = 0;
    std::uint32_t displayStart = 0;
    bool displayOn = true;  // the display counts as on from tick 0
};

State state;

std::uint32_t readLittle(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

void writeLittle(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Loads the totals on first use; false while the tick rate is 0.
bool load() {
    if (state.ticksPerMinute != 0) {
        return true;
    }
    std::uint32_t perSecond = KovGetNativeTicksPerSecond();
    // A minute's ticks must fit in 32 bits, so rates above 71582788 are refused just as 0 is.
    if (perSecond == 0 || perSecond > 0xFFFFFFFFu / 60) {
        return false;
    }
    std::uint8_t record[8] = {};
    // A result below 8 bytes leaves both totals at 0.
    if (NvGetRecordCopy(kRecordType, kRecordId, record, sizeof record) >= sizeof record) {
        state.totals = Totals{readLittle(record), readLittle(record + 4)};
    }
    state.ticksPerMinute = perSecond * 60;
    state.longestPeriod = std::uint64_t{state.ticksPerMinute} * kLongestPeriodMinutes;
    return true;
}

void writeRecord() {
    std::uint8_t record[8];
    writeLittle(record, state.totals.deviceMinutes);
    writeLittle(record + 4, state.totals.displayMinutes);
    NvUpdateRecord(kRecordType, kRecordId, record, sizeof record);
}

// Rounds down to whole minutes. The unsigned subtraction survives one wrap of the tick counter:
// start 0xFFFFFFF0 and now 0x10 give 32 ticks.
std::uint32_t minutesSince(std::uint32_t start, std::uint32_t now) {
    return (now - start) / state.ticksPerMinute;
}

} // namespace

void setLcdReadyQuery(LcdReadyQuery query) noexcept {
    lcdReady.store(query);
}

void lcdRecordOnOffTime(std::uint32_t on) {
    // Loaded once, so that the null test and the call use the same pointer.
    LcdReadyQuery ready = lcdReady.load();
    if (ready == nullptr || ready() == 0) {
        return;
    }
    if (KovGetCurrentTaskID() == kLcdTask) {
        lcdRecordOnOffTimeSync(on);
        return;
    }
    tarnel::HandheldMessage message{kDisplayDevice, kRecordEvent, on, 0, 0, 0, 0};
    KovPostMessage(kLcdTask, &message);
}

void lcdRecordOnOffTimeSync(std::uint32_t on) {
    std::uint32_t now = static_cast<std::uint32_t>(KovGetNativeTicks());
    if (!load()) {
        return;
    }
    bool displayClosed = false;
    // At 1000 ticks a second, a display on since tick 0 and switched off at tick 150000 adds 2
    // minutes. While on stays 1, a period is closed only after 21600000 ticks, and the next step
    // reopens it at now.
    if (state.displayOn && (on == 0 || now - state.displayStart > state.longestPeriod)) {
        state.totals.displayMinutes += minutesSince(state.displayStart, now);
        state.displayOn = false;
        displayClosed = true;
    }
    if (on != 0 && !state.displayOn) {
        state.displayStart = now;
        state.displayOn = true;
    }
    // Closing a display period closes the device period too, so one write saves both totals as of
    // the same tick.
    if (displayClosed || now - state.deviceStart > state.longestPeriod) {
        state.totals.deviceMinutes += minutesSince(state.deviceStart, now);
        state.deviceStart = now;
        writeRecord();
    }
}

void periodicOnTimeUpdate() {
    // Repeats the current state, so the update acts only on periods that have grown too long.
    lcdRecordOnOffTime(state.displayOn ? 1 : 0);
}

std::uint32_t getDeviceLifetimeOnTime() {
    std::uint32_t now = static_cast<std::uint32_t>(KovGetNativeTicks());
    if (!load()) {
        return 0;
    }
    // Minutes are summed before the division into hours: 50 stored and 20 running give 1.
    return (state.totals.deviceMinutes + minutesSince(state.deviceStart, now)) / 60;
}

std::uint32_t getLcdLifetimeOnTime() {
    std::uint32_t now = static_cast<std::uint32_t>(KovGetNativeTicks());
    if (!load()) {
        return 0;
    }
    std::uint32_t running = state.displayOn ? minutesSince(state.displayStart, now) : 0;
    return (state.totals.displayMinutes + running) / 60;
}

// Does not load, so both totals are 0 before the first successful update or query.
Totals currentTotals() {
    return state.totals;
}

void resetOnTime() {
    // The zero ticksPerMinute makes the next load() read the record again; the installed LCD query
    // stays.
    state = State{};
}

} // namespace tarnel::on_time
