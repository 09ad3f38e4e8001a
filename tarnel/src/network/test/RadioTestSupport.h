// Test support of the radio modules: the virtual machine's task queue kept
// in device memory (so a queued message can be found and changed in place),
// a device-information double, the window library with the program's menus
// (the radio shows its coverage item), and a fixture that requires
// interfaces, sets options and builds modules, destroying them in reverse
// order at its end.
#pragma once

#include "api/AllInterfaces.h"
#include "kernel/MessageApi.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "platform/DeviceArena.h"
#include "simulator/Menu.h"
#include "simulator/test/MenuTestApplication.h"
#include "module/Enumeration.h"
#include "util/FunctionWithResult.h"
#include "util/Services.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::radio_test {

// Task queues whose messages lie in device memory; scan walks them in place.
class DeviceQueueMessageApi : public Implementation<DeviceQueueMessageApi, MessageApi> {
public:
    static constexpr std::size_t kSlots = 256;

    explicit DeviceQueueMessageApi(OptionSet&)
        : slots_(static_cast<HandheldMessage*>(
              platform::DeviceArena::global().allocate(kSlots * sizeof(HandheldMessage)))) {}

    bool post(std::uint8_t task, const HandheldMessage* message) override {
        std::lock_guard lock(mutex_);
        HandheldMessage* slot = &slots_[next_++ % kSlots];
        *slot = *message;
        queues_[task].push_back(slot);
        return true;
    }
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override { return post(task, message); }
    std::uint8_t receive(HandheldMessage*) override { return 0; }
    bool peek() override { return false; }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t task, std::int32_t cursor, std::uint32_t* out) override {
        std::lock_guard lock(mutex_);
        const auto index = static_cast<std::size_t>(cursor);
        if (index >= queues_[task].size()) {
            return 0;
        }
        *out = platform::DeviceArena::global().toDevice(queues_[task][index]);
        return cursor + 1;
    }

    // Takes the messages of `task`, oldest first, as {device, event,
    // sub-message, word 3}.
    std::vector<std::vector<std::int32_t>> take(std::uint8_t task = 19) {
        return takeAs(task, [](const HandheldMessage& m) {
            return std::vector<std::int32_t>{static_cast<std::int32_t>(m.device), static_cast<std::int32_t>(m.event),
                                             static_cast<std::int32_t>(m.subMessage),
                                             static_cast<std::int32_t>(m.word3)};
        });
    }

    // Takes the DEVICE_RADIO messages of `task`, oldest first, as {event,
    // sub-message, word 3, word 4}.
    std::vector<std::vector<std::int32_t>> takeCallWords(std::uint8_t task = 19) {
        return takeAs(task, [](const HandheldMessage& m) {
            return std::vector<std::int32_t>{static_cast<std::int32_t>(m.event), static_cast<std::int32_t>(m.subMessage),
                                             static_cast<std::int32_t>(m.word3), static_cast<std::int32_t>(m.word4)};
        });
    }

private:
    template <typename Words>
    std::vector<std::vector<std::int32_t>> takeAs(std::uint8_t task, Words words) {
        std::lock_guard lock(mutex_);
        std::vector<std::vector<std::int32_t>> taken;
        for (const HandheldMessage* m : queues_[task]) {
            taken.push_back(words(*m));
        }
        queues_[task].clear();
        return taken;
    }

    std::mutex mutex_;
    HandheldMessage* slots_;
    std::size_t next_ = 0;
    std::deque<HandheldMessage*> queues_[256];
};

// The device information: PIN 0x2468ACE0 at byte 4, ESN word 0x13579BDF at
// byte 20.
class FixedInfoApi : public Implementation<FixedInfoApi, InfoApi> {
public:
    static constexpr std::uint32_t kPin = 0x2468ACE0;
    static constexpr std::uint32_t kEsn = 0x13579BDF;

    explicit FixedInfoApi(OptionSet&) {}
    void getDeviceInfo(void* record) override {
        std::memset(record, 0, 64);
        std::memcpy(static_cast<char*>(record) + 4, &kPin, 4);
        std::memcpy(static_cast<char*>(record) + 20, &kEsn, 4);
    }
    void getDeviceSwPartList(void*) override {}
    void getDeviceHardwareInfo(void*) override {}
    std::uint32_t getAppParameters(void**) override { return 0; }
    std::uint32_t getMetricsBinary(void*) override { return 0; }
    void* getPackageVersionString() override { return nullptr; }
    std::uint32_t isDeviceCapable(std::uint32_t) override { return 0; }
    std::uint32_t getPacketState() override { return 0; }
};

using MenuApplication = testing::MenuTestApplication;

// The recording shell, but calls handed to the UI thread without waiting
// (and so the dispatch of fired events) wait until the test drains them, as
// they wait for the event thread in the program.
class QueueingShell : public testing::RecordingShell {
public:
    void callOnUiThreadAsync(FunctionWithResultBase* function) override {
        std::lock_guard lock(mutex_);
        queued_.push_back(function);
    }
    // Runs the queued calls, also those queued while draining.
    void drain() {
        for (;;) {
            FunctionWithResultBase* next = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (queued_.empty()) {
                    return;
                }
                next = queued_.front();
                queued_.pop_front();
            }
            RecordingShell::callOnUiThreadAsync(next);
        }
    }
    ~QueueingShell() override { drain(); }

private:
    std::mutex mutex_;
    std::deque<FunctionWithResultBase*> queued_;
};

class RadioFixture : public testing::RecordingServicesFixture {
protected:
    RadioFixture() {
        Services::setShell(&queueingShell);
        const std::pair<const char*, int> types[] = {{"MOBITEX", 1}, {"UNKNOWN", 2}, {"GPRS", 3},
                                                     {"CDMA", 4},    {"IDEN", 5},    {"WLAN", 6}};
        for (const auto& [name, value] : types) {
            Enumeration::defineMember("NETWORK_TYPE", name, value);
        }
        for (int value = 0; value <= 7; ++value) {
            Enumeration::defineMember("RadioBands", "B" + std::to_string(value), value);
        }
        Enumeration::defineMember("EVENT", "RADIO_SIGNAL_LEVEL", 0x604);
    }

    ~RadioFixture() override {
        queueingShell.drain();
        while (!destroy_.empty()) {
            destroy_.back()();
            destroy_.pop_back();
        }
        for (ModuleInfo* info : required_) {
            info->getRequiredOption().clearValue();
        }
        Services::setShell(&shell);
    }

    void SetUp() override {
        if (!MenuApplication::ready) {
            GTEST_SKIP() << "needs a display for the menus";
        }
    }

    template <typename I>
    void require() {
        ModuleInfo& info = I::InterfaceInfoType::instance();
        info.setRequired(true);
        required_.push_back(&info);
    }

    template <typename C>
    static OptionSet& optionsOf() {
        return ImplementationInfoTemplate<C>::instance().getOptionSet();
    }

    // Requires I and builds C.
    template <typename I, typename C>
    C& make() {
        require<I>();
        auto module = std::make_shared<C>(optionsOf<C>());
        destroy_.push_back([module]() mutable { module.reset(); });
        return *module;
    }

    template <typename T>
    static void setOption(OptionSet& set, const std::string& name, const T& value) {
        if (!set.containsOption(name, false)) {
            set.addOption(std::make_shared<OptionType<T>>(name));
        }
        optionCast<T>(set.findOption(name)).assign(value);
    }

    static void setMember(OptionSet& set, const std::string& name, const std::string& enumeration, int value) {
        if (!set.containsOption(name, false)) {
            set.addOption(std::make_shared<EnumerationOption>(name, enumeration));
        }
        optionCast<Enumeration>(set.findOption(name)).assign(Enumeration(enumeration).setValue(value));
    }

    // The network definitions of a module's group "networks", named so that
    // their order is the given one.
    static void setNetworks(OptionSet& options, const std::vector<std::string>& definitions) {
        if (!options.containsSet("networks")) {
            options.addSet(std::make_shared<OptionSet>("networks"));
        }
        OptionSet& networks = options.findSet("networks");
        networks.clear();
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            std::string name = std::to_string(i);
            name = "n" + std::string(3 - std::min<std::size_t>(3, name.size()), '0') + name;
            auto option = std::make_shared<OptionType<std::string>>(name);
            networks.addOption(option);
            option->assign(definitions[i]);
        }
    }

    // Delivers the fired events, as the event thread would.
    void drain() {
        do {
            queueingShell.drain();
        } while (events.drain() > 0);
    }

    // Destroys the modules a test made, keeping the queue and the device
    // information, so that a table can build its modules again.
    void TearDownModules() {
        while (destroy_.size() > kept_) {
            destroy_.back()();
            destroy_.pop_back();
        }
        drain();
    }

    QueueingShell queueingShell;

private:
    std::vector<ModuleInfo*> required_;
    std::vector<std::function<void()>> destroy_;

protected:
    DeviceQueueMessageApi& messages = make<MessageApi, DeviceQueueMessageApi>();
    FixedInfoApi& info = make<InfoApi, FixedInfoApi>();

private:
    std::size_t kept_ = destroy_.size();
};

} // namespace tarnel::radio_test
