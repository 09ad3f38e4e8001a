// Fuzz target of the voice module: each input byte picks one step, the
// device's call operations, the far party's events, the no-reply timeout,
// the call timer or a change of the services, on a few numbers and ids.
// After every step the module must hold together: the voice channel is
// open exactly while calls exist, the members of a conference share one
// state, no call has the id 0, and a call that has gone got 0x614 or 0x615
// as its last message. A broken rule aborts. It needs the window library
// for the menus the voice and radio modules show (Xvfb in the tests);
// without a display it runs nothing. Built plainly it runs the files named
// on its command line, or `--random N` generated inputs.
#include "../VoiceTestSupport.h"

#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

namespace tarnel::radio_test {
namespace {

using namespace voice;

TARNEL_REGISTER_IMPLEMENTATION(StillTimers);

const char* const kNumbers[] = {"100", "200", "300", "+44300", "5551234"};

void holds(bool rule, const char* text) {
    if (!rule) {
        std::fprintf(stderr, "voice fuzz: %s\n", text);
        std::abort();
    }
}

class Driver : public VoiceTest {
public:
    Driver() {
        channel_ = VoiceChannelEvent::connect([this](const VoiceChannelEvent& event) { open_ = event.open; }, 60);
        build({.maximumCalls = 3});
    }
    void TestBody() override {}

    void step(std::uint8_t op, std::uint8_t argument) {
        const std::string number = kNumbers[argument % std::size(kNumbers)];
        const auto id = static_cast<std::uint16_t>(argument % 6);
        switch (op % 18) {
        case 0: dial(number); break;
        case 1: IncomingCallEvent(number, argument % 3).fire(); break;
        case 2: OutgoingCallAcceptedEvent(number).fire(); break;
        case 3: ExternalCallDisconnectedEvent(number, argument % 2 == 0 ? 0 : 17).fire(); break;
        case 4: RadioAnswerCall(id); break;
        case 5: RadioRejectCall(id); break;
        case 6: RadioStopCall(id); break;
        case 7: RadioStopAllCalls(argument % 2); break;
        case 8: RadioHoldCall(); break;
        case 9: RadioSwapCalls(); break;
        case 10: RadioResumeCall(); break;
        case 11: RadioAddCallToConference(); break;
        case 12: RadioRemoveCallFromConference(id); break;
        case 13: voice->onNoReplyTimeout(id); break;
        case 14: voice->onCallTimer(); break;
        case 15: SupplementaryServiceProvisioningEvent(kCw, argument % 2 == 0).fire(); break;
        case 16: RadioSetForwardingNumber(number.c_str(), argument % 2 == 0 ? kCfb : kCfnry); break;
        default: RadioDeactivateForwarding(); break;
        }
        drain();
        check();
    }

private:
    void check() {
        std::map<std::int32_t, std::int32_t> lastMessage;
        for (const auto& words : take()) {
            lastMessage[words[1]] = words[0];
        }
        holds(open_ == !voice->calls().empty(), "the voice channel is open exactly while calls exist");
        std::int32_t conferenceState = kEnded;
        for (const auto& [id, call] : voice->calls()) {
            holds(id != 0 && call->id != 0, "no call has the id 0");
            if (call->state == kConferenceActive || call->state == kConferenceHeld) {
                holds(conferenceState == kEnded || conferenceState == call->state,
                        "the members of a conference share one state");
                conferenceState = call->state;
            }
        }
        for (const std::uint16_t id : known_) {
            if (voice->calls().count(id) == 0) {
                const auto last = lastMessage.find(id);
                holds(last != lastMessage.end() && (last->second == kFailed || last->second == kReleased),
                        "an ended call's last message is 0x614 or 0x615");
            }
        }
        known_.clear();
        for (const auto& [id, call] : voice->calls()) {
            known_.push_back(id);
        }
    }

    boost::signals2::scoped_connection channel_;
    bool open_ = false;
    std::vector<std::uint16_t> known_;
};

bool displayReady() {
    static const bool ready = [] {
        static MenuApplication application;
        application.SetUp();
        return MenuApplication::ready;
    }();
    return ready;
}

void exercise(const std::uint8_t* data, std::size_t size) {
    if (!displayReady()) {
        return;
    }
    Driver driver;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        driver.step(data[i], data[i + 1]);
    }
}

} // namespace
} // namespace tarnel::radio_test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnel::radio_test::exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string steps(2 * (random() % 60), '\0');
        for (char& byte : steps) {
            byte = static_cast<char>(random());
        }
        return steps;
    };
    auto run = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 3904, generate, run);
}
#endif
