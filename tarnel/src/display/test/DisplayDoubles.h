// Doubles of the neighbours of the monochrome screen, the themes, the
// backlight and the LEDs, registered as the implementations of their
// interfaces: the native timers (records every start and says which are
// pending, so a test delivers the expiry itself), a record store kept in
// memory (records every write and delete, and can be told to fail), the
// native tick counter, and the skin's keypad backlight and LEDs (record
// every call). MonoLcdRig builds the monochrome driver and adapter on the
// glass and message doubles of ColourLcdDoubles.h.
#pragma once

#include "ColourLcdDoubles.h"
#include "CommonLcdApi.h"
#include "ServicesInterfaces.h"
#include "clock/RealTimeClockApi.h"
#include "display/KeypadBacklight.h"
#include "display/SingleLed.h"
#include "display/TriColourLed.h"
#include "display/ColumnwiseMonochromeLcdDriver.h"
#include "platform/DeviceArena.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::testing {

class RecordingNativeTimers : public Implementation<RecordingNativeTimers, StaticTimerApi> {
public:
    struct Start {
        int task, timer;
        std::uint32_t minimum, maximum, flag;
    };

    explicit RecordingNativeTimers(OptionSet&) {}
    std::uint32_t nStartTimerStatic(std::int32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t nStartTimerSpecific(std::uint8_t, std::int32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t nStartCoarseTimerSpecific(std::uint8_t task, std::int32_t timer, std::uint32_t minimum,
                                            std::uint32_t maximum, std::uint32_t flag) override {
        starts.push_back({task, timer, minimum, maximum, flag});
        pending.insert({task, timer});
        return 1;
    }
    std::uint32_t nStopTimer(std::int32_t) override { return 0; }
    void expireTimers() override {}
    void expireTimersOnPowerUp() override {}

    // Takes the expiry of a pending timer: true when it was pending.
    bool expire(int task, int timer) { return pending.erase({task, timer}) != 0; }

    std::vector<Start> starts;
    std::set<std::pair<int, int>> pending;
};

class MemoryRecordStore : public Implementation<MemoryRecordStore, Nvram> {
public:
    explicit MemoryRecordStore(OptionSet&) {}
    std::uint16_t nvGetRecordCopy(std::uint32_t type, std::uint16_t id, void* buffer, std::uint32_t length) override {
        auto found = records.find({type, id});
        if (found == records.end()) {
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(length, found->second.size());
        if (count != 0) {
            std::memcpy(buffer, found->second.data(), count);
        }
        return static_cast<std::uint16_t>(found->second.size());
    }
    std::uint16_t nvGetRecordPtr(std::uint32_t type, std::uint16_t id, void** pointer) override {
        auto found = records.find({type, id});
        if (found == records.end()) {
            *pointer = nullptr;
            return 0;
        }
        *pointer = found->second.data();
        return static_cast<std::uint16_t>(found->second.size());
    }
    std::uint32_t nvUpdateRecord(std::uint32_t type, std::uint16_t id, void* data, std::uint16_t length) override {
        journal.push_back("write " + hex(id));
        if (failOn == id) {
            return 5;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        records[{type, id}].assign(bytes, bytes + length);
        return 0;
    }
    std::uint32_t nvDeleteRecord(std::uint32_t type, std::uint16_t id) override {
        journal.push_back("delete " + hex(id));
        if (failOn == id) {
            return 5;
        }
        records.erase({type, id});
        return 0;
    }
    std::uint32_t nvDeleteNonKOVRecords() override { return 0; }

    void put(std::uint16_t id, std::vector<std::uint8_t> bytes) { records[{0, id}] = std::move(bytes); }
    bool has(std::uint16_t id) const { return records.count({0, id}) != 0; }

    static std::string hex(std::uint16_t id) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%X", id);
        return text;
    }

    std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint8_t>> records;
    std::vector<std::string> journal;
    int failOn = -1;
};

class ManualTicks : public Implementation<ManualTicks, RealTimeClockApi> {
public:
    explicit ManualTicks(OptionSet&) {}
    std::uint64_t getNativeTicks() override { return ticks; }
    std::uint32_t getNativeTicksPerSecond() override { return 32768; }
    std::uint64_t ticks = 0;
};

// Task queues whose messages lie in the device arena, as the kernel's do,
// so that findQueuedMessage finds them and changes them in place; receive
// takes the oldest message of task 19.
class ArenaMessages : public Implementation<ArenaMessages, MessageApi, TaskApi> {
public:
    explicit ArenaMessages(OptionSet&) {}
    bool post(std::uint8_t task, const HandheldMessage* message) override {
        auto* copy = static_cast<HandheldMessage*>(platform::DeviceArena::global().allocate(sizeof(HandheldMessage)));
        *copy = *message;
        queues[task].push_back(copy);
        return true;
    }
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override { return post(task, message); }
    std::uint8_t receive(HandheldMessage* out) override {
        auto& queue = queues[19];
        if (queue.empty()) {
            return 0;
        }
        *out = *queue.front();
        queue.erase(queue.begin());
        return 1;
    }
    bool peek() override { return !queues[19].empty(); }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t task, std::int32_t cursor, std::uint32_t* out) override {
        auto& queue = queues[task];
        if (cursor < 0 || std::size_t(cursor) >= queue.size()) {
            return 0;
        }
        *out = platform::DeviceArena::global().toDevice(queue[std::size_t(cursor)]);
        return cursor + 1;
    }
    std::uint8_t currentTaskId() override { return 19; }
    void yield() override {}

    // The messages waiting for a task, oldest first.
    std::vector<HandheldMessage> waiting(std::uint8_t task) {
        std::vector<HandheldMessage> out;
        for (const HandheldMessage* m : queues[task]) {
            out.push_back(*m);
        }
        return out;
    }

    std::map<int, std::vector<HandheldMessage*>> queues;
};

// The LCD driver's backlight switch: every call, as text.
class RecordingLcdBacklight : public Implementation<RecordingLcdBacklight, LcdBacklight> {
public:
    explicit RecordingLcdBacklight(OptionSet&) {}
    void lcdHwSetBackLight(std::uint32_t on) override { calls.push_back("lcd " + std::to_string(on)); }
    void lcdSetBackLightBrightnessHw(std::uint8_t level) override {
        calls.push_back("brightness " + std::to_string(level));
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
};

// The skin's keypad backlight and LEDs: every call in order, as text.
class RecordingIndicators
    : public Implementation<RecordingIndicators, KeypadBacklight, SingleLed, TriColourLed> {
public:
    explicit RecordingIndicators(OptionSet&) {}
    void setKeypadBacklight(std::uint32_t on) override { calls.push_back("keypad " + std::to_string(on)); }
    void showLed(bool on) override { calls.push_back(on ? "led on" : "led off"); }
    void showLed(bool on, std::uint32_t colour) override {
        char text[32];
        std::snprintf(text, sizeof text, "tint %s %06X", on ? "on" : "off", colour);
        calls.push_back(text);
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
};

template <typename... Interfaces>
void requireInterfaces() {
    (Interfaces::InterfaceInfoType::instance().setRequired(true), ...);
}

// The neighbours, the monochrome driver and (optionally) the adapter over a
// glass of the given size.
struct MonoLcdRig {
    MonoLcdRig(int width, int height, bool withAdapter = true) {
        requireInterfaces<Lcd, MessageApi, TaskApi, OnTime, Scheduler, StaticTimerApi, LcdDriver, LcdBacklight,
                          MonochromeLcdDriver, LcdApi, MonochromeLcdApi>();
        OptionSet& own = ImplementationInfoTemplate<RecordingLcd>::instance().getOptionSet();
        lcd.emplace(own);
        lcd->setGeometry(width, height);
        messages.emplace(own);
        onTime.emplace(own);
        scheduler.emplace(own);
        timers.emplace(own);
        driver.emplace(ImplementationInfoTemplate<ColumnwiseMonochromeLcdDriver>::instance().getOptionSet());
        if (withAdapter) {
            adapter.emplace(ImplementationInfoTemplate<CommonLcdApi>::instance().getOptionSet());
        }
    }

    // The glass as the updates left it: true for a black pixel; pixels no
    // update reached read as white.
    std::vector<std::vector<bool>> glass() const {
        std::vector<std::vector<bool>> dark(lcd->height, std::vector<bool>(lcd->width, false));
        for (const auto& u : lcd->updates) {
            for (int i = 0; i < u.height; ++i) {
                for (int j = 0; j < u.width; ++j) {
                    dark[u.y + i][u.x + j] = u.pixels[(std::size_t(i) * u.width + j) * 3] == 0;
                }
            }
        }
        return dark;
    }

    std::optional<RecordingLcd> lcd;
    std::optional<RecordingMessages> messages;
    std::optional<RecordingOnTime> onTime;
    std::optional<RecordingScheduler> scheduler;
    std::optional<RecordingNativeTimers> timers;
    std::optional<ColumnwiseMonochromeLcdDriver> driver;
    std::optional<CommonLcdApi> adapter;
};

// The colour screen with the record store and the native timers: the
// themes, status icons and hourglass of the colour LCD code.
struct ColourThemeRig {
    explicit ColourThemeRig(int width = 160, int height = 120)
        : needs((requireInterfaces<Nvram, StaticTimerApi>(), 0)),
          store(ImplementationInfoTemplate<MemoryRecordStore>::instance().getOptionSet()),
          timers(ImplementationInfoTemplate<RecordingNativeTimers>::instance().getOptionSet()),
          screen(width, height) {
        screen.messages->task = 8;
        screen.messages->posts.clear();
    }

    int needs;
    MemoryRecordStore store;
    RecordingNativeTimers timers;
    ColourLcdRig screen;
};

} // namespace tarnel::testing
