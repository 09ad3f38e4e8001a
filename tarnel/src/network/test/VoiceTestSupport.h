// Test support of the voice module: still timers (the tests tick the call
// timer and the no-reply timeout themselves), and a fixture that builds the
// radio and the voice module with a script's options and plays the other
// party.
#pragma once

#include "RadioTestSupport.h"

#include "network/DefaultRadio.h"
#include "network/DefaultRadioApi.h"
#include "network/DefaultVoiceApi.h"
#include "network/RadioTypes.h"

#include "api/Exports.h"
#include "clock/TimerFactory.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnel::radio_test {

using Messages = std::vector<std::vector<std::int32_t>>;

// {code, id, word 3, word 4}
inline std::vector<std::int32_t> m(std::int32_t code, std::int32_t id, std::int32_t word3, std::int32_t word4) {
    return {code, id, word3, word4};
}

// Timers that never expire by themselves: the tests tick the call timer.
class StillTimers : public Implementation<StillTimers, TimerFactory> {
public:
    explicit StillTimers(OptionSet&) {}
    class Timer : public TimerImpl {
    public:
        void startOnce(std::uint32_t) override {}
        void startPeriodic(std::uint32_t) override {}
        void stop() override {}
    };
    std::unique_ptr<TimerImpl> createTimer(TimerHandle&) override { return std::make_unique<Timer>(); }
};

struct Options {
    std::string barringPassword = "9462";
    std::int32_t maximumCalls = 4;
    bool answerCalls = false;
    std::uint8_t networkType = radio::kGprs;
    bool radioOn = true;
};

// The cases' scripts drive the fixture from outside, so its helpers are
// public.
class VoiceTest : public RadioFixture {
public:
    using RadioFixture::drain;

    void build(const Options& options = {}) {
        setOption<int>(TimerFactory::InterfaceInfoType::instance().getOptionSet(), "frequency", 32768);
        make<TimerFactory, StillTimers>();
        setMember(optionsOf<DefaultRadio>(), "type", "NETWORK_TYPE", options.networkType);
        setMember(optionsOf<DefaultRadio>(), "bands", "RadioBands", 5);
        make<Radio, DefaultRadio>();
        setOption<bool>(optionsOf<DefaultRadioApi>(), "on-at-startup", false);
        setOption<std::string>(optionsOf<DefaultRadioApi>(), "imsi", "310150123456789");
        require<GprsRadioApi>();
        require<CdmaRadioApi>();
        require<IdenRadioApi>();
        make<RadioApi, DefaultRadioApi>();
        OptionSet& set = optionsOf<DefaultVoiceApi>();
        setOption<std::int32_t>(set, "maximum-calls", options.maximumCalls);
        setOption<std::int32_t>(set, "maximum-conference-members", 5);
        setOption<bool>(set, "answer-calls", options.answerCalls);
        setOption<std::string>(set, "barring-password", options.barringPassword);
        require<ConferenceCallApi>();
        require<SupplementaryServicesApi>();
        voice = &make<VoiceApi, DefaultVoiceApi>();
        if (options.radioOn) {
            RadioOnOff(1);
        }
        drain();
        messages.take();
    }

    std::uint16_t dial(const std::string& number) {
        std::string text = number;
        return RadioStartCall(text.data(), 0);
    }
    void ring(const std::string& number, std::int32_t presentation = 0) {
        IncomingCallEvent(number, presentation).fire();
        drain();
    }
    void farAnswers(const std::string& number) {
        OutgoingCallAcceptedEvent(number).fire();
        drain();
    }
    void farHangsUp(const std::string& number, std::int32_t cause = 0) {
        ExternalCallDisconnectedEvent(number, cause).fire();
        drain();
    }
    // An active call with `number`: dialled and answered by the far end.
    std::uint16_t connect(const std::string& number) {
        const std::uint16_t id = dial(number);
        farAnswers(number);
        return id;
    }

    // The calls left, as {id, state}.
    std::vector<std::pair<std::int32_t, std::int32_t>> table() const {
        std::vector<std::pair<std::int32_t, std::int32_t>> left;
        for (const auto& [id, call] : voice->calls()) {
            left.emplace_back(id, call->state);
        }
        return left;
    }

    Messages take() { return messages.takeCallWords(); }

    DefaultVoiceApi* voice = nullptr;
};

} // namespace tarnel::radio_test
