// Test support of the audio modules: stand-ins of the services they use (a
// model of the task queues, the remote-control listeners, a hand-set native
// tick counter), the window library on the display with the program's menus,
// and a fixture that installs the recording services, the tone streams on the
// test pump, and requires the interfaces a test names.
#pragma once

#include "audio/PortAudio.h"

#include "clock/RealTimeClockApi.h"
#include "kernel/MessageApi.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "simulator/EventNotifier.h"
#include "simulator/Menu.h"
#include "simulator/test/MenuTestApplication.h"
#include "util/HostClock.h"
#include "util/test/RecordingServices.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::audio_test {

// The task queues as the virtual machine would read them: each post is
// appended to its task's queue.
class QueueMessageApi : public Implementation<QueueMessageApi, MessageApi> {
public:
    explicit QueueMessageApi(OptionSet&) {}
    bool post(std::uint8_t task, const HandheldMessage* message) override {
        std::lock_guard lock(mutex_);
        queues_[task].push_back(*message);
        return true;
    }
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override { return post(task, message); }
    std::uint8_t receive(HandheldMessage*) override { return 0; }
    bool peek() override { return false; }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t, std::int32_t, std::uint32_t*) override { return 0; }

    // Takes every message queued for `task`, oldest first, as
    // {device, event, sub-message, word 5, word 6}.
    std::vector<std::vector<std::uint32_t>> take(std::uint8_t task) {
        std::lock_guard lock(mutex_);
        std::vector<std::vector<std::uint32_t>> taken;
        for (const HandheldMessage& m : queues_[task]) {
            taken.push_back({m.device, m.event, m.subMessage, m.word5, m.word6});
        }
        queues_[task].clear();
        return taken;
    }

private:
    std::mutex mutex_;
    std::deque<HandheldMessage> queues_[256];
};

// A remote-control listener: every notice as "source: text".
class ListeningNotifier : public Implementation<ListeningNotifier, EventNotifier> {
public:
    explicit ListeningNotifier(OptionSet&) {}
    void notify(const std::string& source, const std::string& message) override {
        std::lock_guard lock(mutex_);
        notices_.push_back(source + ": " + message);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(notices_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

// The native tick counter at 32768 ticks per second on a hand-moved host
// clock, starting from a count the test chooses.
class HandTicks : public Implementation<HandTicks, RealTimeClockApi> {
public:
    explicit HandTicks(OptionSet&) {}
    std::uint64_t getNativeTicks() override {
        return start_ + (clock_->monotonicMs() - originMs_) * 32768 / 1000;
    }
    std::uint32_t getNativeTicksPerSecond() override { return 32768; }
    // From now on the count runs from `ticks`.
    void startAt(HostClock& clock, std::uint64_t ticks) {
        clock_ = &clock;
        originMs_ = clock.monotonicMs();
        start_ = ticks;
    }

private:
    HostClock* clock_ = nullptr;
    std::uint64_t originMs_ = 0;
    std::uint64_t start_ = 0;
};

using MenuApplication = testing::MenuTestApplication;

// Requires interfaces and makes the modules a test names, and destroys the
// modules in reverse order at its end.
class ModuleKeeper {
public:
    ModuleKeeper() = default;
    ModuleKeeper(const ModuleKeeper&) = delete;
    ModuleKeeper& operator=(const ModuleKeeper&) = delete;
    ~ModuleKeeper() {
        while (!destroy_.empty()) {
            destroy_.back()();
            destroy_.pop_back();
        }
        for (ModuleInfo* info : required_) {
            info->getRequiredOption().clearValue();
        }
    }

    template <typename I>
    void require() {
        ModuleInfo& info = I::InterfaceInfoType::instance();
        info.setRequired(true);
        required_.push_back(&info);
    }

    // Requires I and makes its implementation C, kept until the end.
    template <typename I, typename C>
    C& make() {
        require<I>();
        auto module = std::make_unique<C>(ImplementationInfoTemplate<C>::instance().getOptionSet());
        C& made = *module;
        destroy_.push_back([owned = std::shared_ptr<C>(std::move(module))]() mutable { owned.reset(); });
        return made;
    }

    // Destroys the last module made.
    void destroyLast() {
        destroy_.back()();
        destroy_.pop_back();
    }

    static void setBool(OptionSet& set, const std::string& name, bool value) {
        if (!set.containsOption(name, false)) {
            set.addOption(std::make_shared<OptionType<bool>>(name));
        }
        optionCast<bool>(set.findOption(name)).assign(value);
    }

private:
    std::vector<ModuleInfo*> required_;
    std::vector<std::function<void()>> destroy_;
};

// Recording services (calls for the UI thread run at once), the tone
// streams on the pump, the task queues and the listeners.
class AudioFixture : public testing::RecordingServicesFixture, protected ModuleKeeper {
protected:
    platform::WavePump pump;
    QueueMessageApi& messages = make<MessageApi, QueueMessageApi>();
    ListeningNotifier& listeners = make<EventNotifier, ListeningNotifier>();
    PortAudio& waveAudio = make<WaveAudio, PortAudio>();
};

} // namespace tarnel::audio_test
