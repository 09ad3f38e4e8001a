// Doubles of the colour LCD code's neighbours, registered as the
// implementations of their interfaces: a glass that records every update,
// a message queue that records every post (and says which task calls), the
// on-time recorder, and a scheduler that records the threads it is asked
// for. ColourLcdRig builds them with the real colour driver and adapter.
#pragma once

#include "CommonColourLcdApi.h"
#include "ServicesInterfaces.h"
#include "LcdColour.h"
#include "display/Lcd.h"
#include "display/Rowwise16BitColourLcdDriver.h"
#include "kernel/HandheldMessage.h"
#include "kernel/MessageApi.h"
#include "kernel/Scheduler.h"
#include "module/Option.h"
#include "module/OptionSet.h"

#include <wx/image.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::testing {

// Stands in for everything the colour LCD code talks to, and keeps what it was told so that a test
// can compare it. Pixels flow from the adapter through the real driver into the glass's list of
// updates, where the rig looks colours up. Requests made on another task end in the message
// double's list instead, and stay there until a test dispatches them. The task number held by the
// message double decides which of the two ways is taken. No thread is started, so everything runs
// in the test's own call.
class RecordingLcd : public Implementation<RecordingLcd, Lcd> {
public:
    // One call of the driver. The pixels are packed row by row without padding, three bytes each
    // in the order blue, green, red.
    struct Update {
        int x, y, width, height;
        std::vector<std::uint8_t> pixels;
    };

    explicit RecordingLcd(OptionSet&) {}
    // The physical size uses a different factor per axis, so swapped or copied values show: 160 x
    // 120 becomes 320 x 360.
    void setGeometry(int w, int h) {
        width = static_cast<std::uint16_t>(w);
        height = static_cast<std::uint16_t>(h);
        physicalWidth = static_cast<std::uint16_t>(w * 2);
        physicalHeight = static_cast<std::uint16_t>(h * 3);
    }

    wxWindow* window() override { return nullptr; }
    void update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                const std::uint8_t* pixels) override {
        // The pixels are copied, as the buffer belongs to the caller. The size_t operand keeps the
        // product out of int, which two large 16-bit sides would overflow.
        updates.push_back({x, y, w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t{w} * h * 3)});
    }
    void setDisplayOn(bool on) override { displayOn.push_back(on); }
    wxImage& snapshot(wxImage& image) override { return image; }
    void putString(int, int, const std::string&, int) override {}
    void update() override {}

    std::vector<Update> updates;
    std::vector<bool> displayOn;
};

class RecordingMessages : public Implementation<RecordingMessages, MessageApi, TaskApi> {
public:
    struct Post {
        int task;
        HandheldMessage message;
    };

    explicit RecordingMessages(OptionSet&) {}
    // Copies the message and reports success, so the code under test sees a queue that is never
    // full.
    bool post(std::uint8_t task, const HandheldMessage* message) override {
        posts.push_back({task, *message});
        return true;
    }
    // Lands in the same list, so a test cannot tell a priority post from a plain one.
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override { return post(task, message); }
    std::uint8_t receive(HandheldMessage*) override { return 0; }
    bool peek() override { return false; }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t, std::int32_t, std::uint32_t*) override { return 0; }
    std::uint8_t currentTaskId() override { return task; }
    void yield() override {}

    std::vector<Post> posts;
    // Tests set this to 8 to act as the LCD thread, where updates are drawn at once. With 19 they
    // are posted.
    std::uint8_t task = 19;
};

// Two lists keep a request made by the caller apart from the sync call made when the LCD thread
// serves a message.
class RecordingOnTime : public Implementation<RecordingOnTime, OnTime> {
public:
    explicit RecordingOnTime(OptionSet&) {}
    void lcdRecordOnOffTime(std::uint32_t on) override { records.push_back(on); }
    void lcdRecordOnOffTimeSync(std::uint32_t on) override { syncRecords.push_back(on); }
    void periodicOnTimeUpdate() override {}
    std::uint32_t getDeviceLifetimeOnTime() override { return 0; }
    std::uint32_t getLcdLifetimeOnTime() override { return 0; }

    std::vector<std::uint32_t> records;
    std::vector<std::uint32_t> syncRecords;
};

class RecordingScheduler : public Implementation<RecordingScheduler, Scheduler> {
public:
    struct Thread {
        ThreadId id;
        std::string name;
        int stackSize;
    };

    explicit RecordingScheduler(OptionSet&) {}
    // The thread's body is dropped. Its loop never runs, which is why tests dispatch the messages
    // themselves.
    void createThread(ThreadId id, std::function<void()>, const std::string& name, int stackSize) override {
        threads.push_back({id, name, stackSize});
    }
    ThreadId currentThreadId() override { return 0; }
    bool isOnKernelThread() override { return false; }
    void stopThread(ThreadId) override {}
    bool hasThreadEnded(ThreadId) override { return true; }
    ThreadId runningThreadId() override { return 0; }
    ThreadId threadIdByName(const std::string&) override { return 0; }
    void schedulingLock(bool) override {}

    std::vector<Thread> threads;
};

template <typename T>
T& addBool(OptionSet& set, const std::string& name, bool value) {
    // The option set belongs to a shared instance and outlives a rig. A later rig finds the option
    // there and must overwrite it, or it would inherit the previous test's value.
    if (Option* existing = set.lookupOption(name)) {
        optionCast<bool>(*existing).assign(value);
        return static_cast<T&>(*existing);
    }
    auto option = std::make_shared<OptionType<bool>>(name);
    option->assign(value);
    set.addOption(option);
    return static_cast<T&>(*option);
}

// The neighbours, the colour driver and (optionally) the adapter over a
// glass of the given size.
struct ColourLcdRig {
    // The order matters: interfaces are marked as required, the doubles are built, the driver
    // reads its options and the glass's size, and the adapter comes last because it draws and
    // posts while it is being built.
    ColourLcdRig(int width, int height, bool requiresBacklight = false, bool subpixelMasking = false,
                 bool withAdapter = true) {
        for (InterfaceInfo* info :
             {static_cast<InterfaceInfo*>(&Lcd::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&MessageApi::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&TaskApi::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&OnTime::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&Scheduler::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&LcdDriver::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&ColourLcdDriver::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&LcdBacklight::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&LcdApi::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&ColourLcdApi::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&OverlayApi::InterfaceInfoType::instance()),
              static_cast<InterfaceInfo*>(&LcdThemeApi::InterfaceInfoType::instance())}) {
            info->setRequired(true);
        }
        // The doubles ignore their options, so one set serves all four.
        OptionSet& own = ImplementationInfoTemplate<RecordingLcd>::instance().getOptionSet();
        lcd.emplace(own);
        // The driver publishes these sizes when it is built, so they must be known before that.
        lcd->setGeometry(width, height);
        messages.emplace(own);
        onTime.emplace(own);
        scheduler.emplace(own);
        OptionSet& driverOptions = ImplementationInfoTemplate<Rowwise16BitColourLcdDriver>::instance().getOptionSet();
        addBool<Option>(driverOptions, "requires-backlight", requiresBacklight);
        addBool<Option>(driverOptions, "subpixel-masking", subpixelMasking);
        driver.emplace(driverOptions);
        // Without the adapter the glass starts with no updates, which lets the driver's tests
        // count from zero.
        if (withAdapter) {
            adapter.emplace(ImplementationInfoTemplate<CommonColourLcdApi>::instance().getOptionSet());
        }
    }

    // The colour of the glass's pixel (x, y) in the last update that holds
    // it, as RGB565 again (the conversion is exact on the top bits).
    std::uint32_t bgrAt(int x, int y) const {
        // Searches from the newest update back, so a later drawing hides an earlier one.
        for (auto u = lcd->updates.rbegin(); u != lcd->updates.rend(); ++u) {
            if (x >= u->x && x < u->x + u->width && y >= u->y && y < u->y + u->height) {
                // For pixel (41, 42) in an update at (40, 40) that is 8 wide, the offset is (2 * 8
                // + 1) * 3 = 51.
                const std::uint8_t* p = &u->pixels[(std::size_t(y - u->y) * u->width + (x - u->x)) * 3];
                // Packed with blue in the high byte: a pure blue pixel gives 0x00FF0000, a pure
                // red one 0x000000FF.
                return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            }
        }
        // No colour has the top byte set, so this value means that the pixel was not updated, and
        // differs from white, 0x00FFFFFF.
        return 0xFFFFFFFF;
    }

    // The driver and the adapter are declared last and so destroyed first, before the doubles they
    // use.
    std::optional<RecordingLcd> lcd;
    std::optional<RecordingMessages> messages;
    std::optional<RecordingOnTime> onTime;
    std::optional<RecordingScheduler> scheduler;
    std::optional<Rowwise16BitColourLcdDriver> driver;
    std::optional<CommonColourLcdApi> adapter;
};

} // namespace tarnel::testing
