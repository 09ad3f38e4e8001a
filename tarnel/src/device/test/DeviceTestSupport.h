// Test support of the device services: the task queues as the virtual
// machine reads them (with the one-step update of a waiting message), a
// native tick counter and a UTC clock the test sets, the window library
// with the program's data archive and menus (when there is a display), and
// a fixture on the timers' hand-moved clock that makes the modules a test
// names and destroys them in reverse order. Fired events wait in the
// shell until deliver().
#pragma once

#include "clock/RealTimeClockApi.h"
#include "clock/TimeApi.h"
#include "clock/test/TimerTestSupport.h"
#include "kernel/HandheldMessage.h"
#include "kernel/MessageApi.h"
#include "module/ApplicationState.h"
#include "module/OptionTypes.h"
#include "simulator/Menu.h"
#include "module/Enumeration.h"
#include "util/Path.h"

#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/fs_zip.h>
#include <wx/init.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnel::device_test {

// The seven words of a message.
using Words = std::array<std::uint32_t, 7>;
using Messages = std::vector<Words>;

class TaskQueues : public Implementation<TaskQueues, MessageApi> {
public:
    explicit TaskQueues(OptionSet&) {}
    bool post(std::uint8_t task, const HandheldMessage* message) override {
        if (task == 19) {
            logPostedMessage(*message);
        }
        std::lock_guard lock(mutex_);
        queues_[task].push_back(*message);
        return true;
    }
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override { return post(task, message); }
    std::uint8_t receive(HandheldMessage*) override { return 0; }
    bool peek() override { return false; }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t, std::int32_t, std::uint32_t*) override { return 0; }
    bool updateOrPost(std::uint8_t task, const std::function<bool(HandheldMessage&)>& update,
                      const HandheldMessage& message) override {
        {
            std::lock_guard lock(mutex_);
            auto& queue = queues_[task];
            for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
                if (update(*it)) {
                    return false;
                }
            }
        }
        post(task, &message);
        return true;
    }

    // The messages waiting for `task`, oldest first; they stay queued.
    Messages waiting(std::uint8_t task) {
        std::lock_guard lock(mutex_);
        Messages words;
        for (const HandheldMessage& m : queues_[task]) {
            words.push_back({m.device, m.event, m.subMessage, m.word3, m.word4, m.word5, m.word6});
        }
        return words;
    }
    // Takes every message of `task`, as the virtual machine would.
    Messages take(std::uint8_t task) {
        Messages taken = waiting(task);
        std::lock_guard lock(mutex_);
        queues_[task].clear();
        return taken;
    }

private:
    std::mutex mutex_;
    std::map<std::uint8_t, std::deque<HandheldMessage>> queues_;
};

// The native tick counter, set by the test.
class SetTicks : public Implementation<SetTicks, RealTimeClockApi> {
public:
    explicit SetTicks(OptionSet&) {}
    std::uint64_t getNativeTicks() override { return ticks; }
    std::uint32_t getNativeTicksPerSecond() override { return perSecond; }

    std::uint64_t ticks = 0;
    std::uint32_t perSecond = 32768;
};

// The UTC time in milliseconds, set by the test.
class SetTime : public Implementation<SetTime, TimeApi> {
public:
    explicit SetTime(OptionSet&) {}
    int setUtcTime(std::uint64_t) override { return 0; }
    std::uint64_t getUtcTime() override { return utcMs; }
    void getNetworkTime(std::uint64_t* networkTime, std::uint64_t* deviceTime) override {
        if (networkTime != nullptr) {
            *networkTime = utcMs;
        }
        if (deviceTime != nullptr) {
            *deviceTime = utcMs;
        }
    }

    std::uint64_t utcMs = 0;
};

// The window library once per test program, with the program's data
// archive as resource root and its menus on a main frame; without a display
// `ready` stays false. The enumerations of the archive's definitions are
// registered either way.
class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::ifstream definitions(TARNEL_SOURCE_DIR "/data/etc/parvix/tarnel.pvx");
        readEnumerationDefinitions(definitions);
        if (std::getenv("DISPLAY") == nullptr) {
            return;
        }
        wxApp::SetInstance(new wxApp);
        static char name[] = "device_test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            return;
        }
        wxXmlResource::Get()->InitAllHandlers();
        wxFileSystem::AddHandler(new wxZipFSHandler);
        setResourceRoot(Path(TARNEL_DATA_ARCHIVE "#"));
        frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(50, 50), wxSize(300, 200));
        wxTheApp->SetTopWindow(frame);
        loadMenuLayout(*frame);
        frame->Show();
        ready = true;
    }
    static inline bool ready = false;
    static inline wxFrame* frame = nullptr;
};

class DeviceFixture : public testing::TimerFixture {
private:
    // Declared first: the modules below are made into it.
    std::vector<std::shared_ptr<void>> made_;

protected:
    ~DeviceFixture() override {
        while (!made_.empty()) {
            destroyLast();
        }
    }

    // Requires I and makes its implementation C, kept until the end.
    template <typename I, typename C>
    C& make() {
        require<I>();
        auto module = std::make_shared<C>(ImplementationInfoTemplate<C>::instance().getOptionSet());
        made_.push_back(module);
        return *module;
    }
    void destroyLast() { made_.pop_back(); }

    template <typename C>
    static OptionSet& optionsOf() {
        return ImplementationInfoTemplate<C>::instance().getOptionSet();
    }

    // Delivers the fired events (and the calls for the UI thread).
    void deliver() { shell.pump(); }

    // The log lines with exactly this text, as "source:line".
    std::vector<std::string> linesOf(const std::string& text) const {
        std::vector<std::string> lines;
        for (const auto& entry : log.entries()) {
            if (entry.text == text) {
                lines.push_back(entry.file + ":" + std::to_string(entry.line));
            }
        }
        return lines;
    }

    TaskQueues& queues = make<MessageApi, TaskQueues>();
};

} // namespace tarnel::device_test
