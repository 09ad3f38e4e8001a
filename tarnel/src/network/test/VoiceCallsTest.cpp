// The voice module's calls through the radio exports and the other party's
// events: each case is a script of operations and events, checked against
// the messages the virtual machine's task receives and the calls left.
#include "VoiceTestSupport.h"

#include "platform/ByteReader.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "simulator/IpcController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tarnel::radio_test {
namespace {

// Runs during static initialisation, since googletest must know its environments before
// RUN_ALL_TESTS. It takes ownership of the object, so nothing here may delete it.
const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new MenuApplication);

using namespace voice;

TARNEL_REGISTER_IMPLEMENTATION(StillTimers);

// One case: build() gets the options, before and step run against the fixture, and the last three
// fields are compared with the outcome.
struct Script {
    const char* name;
    Options options;
    // Sets up the calls before the step; its messages are dropped.
    std::function<void(VoiceTest&)> before;
    // The step under test; returns the operation's result (or 0).
    std::function<std::int32_t(VoiceTest&)> step;
    // Steps that check two values pack them into one number, such as 2 * 1000 + 3 for ids 2 and 3.
    std::int32_t result;
    // Compared as a whole, so order, repeats and extra messages all count; an empty list demands
    // silence.
    Messages posted;
    std::vector<std::pair<std::int32_t, std::int32_t>> left;
};

// Being a VoiceTest itself, it can pass *this to the script's functions.
class VoiceScriptTest : public VoiceTest, public ::testing::WithParamInterface<Script> {};

// A: "100" connected as call 1 (then held where a case says so), B: "200".
const Script kScripts[] = {
    {"AnswerCallsConnectsAtOnce", {.answerCalls = true}, nullptr,
     [](VoiceTest& t) {
         // Nothing calls farAnswers() here: the answerCalls option alone has to bring kConnected
         // once drain() has run.
         const std::int32_t id = t.dial("100");
         t.drain();
         return id;
     },
     1, {m(kConnected, 1, 3, 3)}, {{1, kActive}}},
    {"DiallingWaitsForTheFarEnd", {}, nullptr, [](VoiceTest& t) { return t.dial("100"); }, 1, {}, {{1, kDialling}}},
    {"SecondCallWhileActiveIsRefusedSilently", {}, [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest& t) { return t.dial("200"); }, 0, {}, {{1, kActive}}},
    {"SameNumberIsRefusedWithReasonOneForAFreshId", {},
     [](VoiceTest& t) {
         // Call 1 must be held first, as a new call is refused while another is active. The repeat
         // of "100" then uses up id 2 although it fails, which leaves 3 for "200".
         t.connect("100");
         RadioHoldCall();
     },
     [](VoiceTest& t) { return t.dial("100") * 1000 + t.dial("200"); }, 2 * 1000 + 3,
     {m(kFailed, 2, kSameNumber, 0)}, {{1, kHeld}, {3, kDialling}}},
    {"FullTableRefusesWithoutUsingAnId", {.maximumCalls = 1},
     [](VoiceTest& t) {
         // The only place is taken by a held call, so the refusal comes from the limit and not
         // from an active call.
         t.connect("100");
         RadioHoldCall();
     },
     [](VoiceTest& t) {
         // The result 2 is 0 * 1000 + 2: the refused dial gives 0 and the next id is still 2. The
         // dial is a statement of its own so that it is finished before nextCallId() is read.
         const std::int32_t refused = t.dial("200");
         return refused * 1000 + t.voice->nextCallId();
     },
     2, {}, {{1, kHeld}}},
    {"NoSignalRefusesTheFirstCall", {.radioOn = false}, nullptr, [](VoiceTest& t) { return t.dial("100"); }, 0, {},
     {}},
    {"AnswerConnectsWithWordThreeZero", {}, [](VoiceTest& t) { t.ring("555"); },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioAnswerCall(1)); }, 1, {m(kConnected, 1, 0, 3)},
     {{1, kActive}}},
    {"IncomingCallRingsWithTwoMessages", {}, nullptr,
     [](VoiceTest& t) {
         // Events of the other party have no result, so such steps return 0 and rely on the
         // messages and the table.
         t.ring("555");
         return 0;
     },
     0, {m(kIncomingCall, 1, 0, 2), m(kRinging, 1, 0, 2)}, {{1, kIncoming}}},
    {"SecondRingingCallIsBusy", {}, [](VoiceTest& t) { t.ring("555"); },
     [](VoiceTest& t) {
         t.ring("556");
         return 0;
     },
     0, {}, {{1, kIncoming}}},
    {"IncomingDuringACallWithoutWaitingIsBusy", {},
     [](VoiceTest& t) {
         // Has to be off before the ring. The next case leaves it as build() set it up, and there
         // the same ring is let in as call 2.
         t.voice->services().setActive(kCw, false);
         t.connect("100");
     },
     [](VoiceTest& t) {
         t.ring("555");
         return 0;
     },
     0, {}, {{1, kActive}}},
    {"IncomingDuringACallWithWaitingRingsAsWaiting", {},
     [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest& t) {
         // With call 1 active, kWaitingCall takes the place of kIncomingCall; kRinging follows
         // either way.
         t.ring("555");
         return 0;
     },
     0, {m(kWaitingCall, 2, 0, 2), m(kRinging, 2, 0, 2)}, {{1, kActive}, {2, kIncoming}}},
    {"RejectReleases", {}, [](VoiceTest& t) { t.ring("555"); },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioRejectCall(1)); }, 1, {m(kReleased, 1, 0, 0)}, {}},
    {"HoldAndResume", {}, [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioHoldCall() * 10 + RadioResumeCall()); }, 11,
     {m(kHeldMessage, 1, 0, kHeld), m(kResumed, 1, 0, kActive)}, {{1, kActive}}},
    {"SwapExchangesActiveAndHeld", {},
     [](VoiceTest& t) {
         // Leaves call 1 held and call 2 active; the swap then reports the hold of 2 before the
         // resumption of 1.
         t.connect("100");
         RadioHoldCall();
         t.connect("200");
     },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioSwapCalls()); }, 1,
     {m(kHeldMessage, 2, 0, kHeld), m(kResumed, 1, 0, kActive)}, {{1, kActive}, {2, kHeld}}},
    {"JoinMakesAConferenceOfTwo", {},
     [](VoiceTest& t) {
         t.connect("100");
         RadioHoldCall();
         t.connect("200");
     },
     [](VoiceTest& t) {
         // 12 is 1 * 10 + 2: the export succeeded and the conference has two members.
         return static_cast<std::int32_t>(RadioAddCallToConference()) * 10 + t.voice->conferenceMembers();
     },
     12, {m(kJoined, 2, 0, kConferenceActive), m(kResumed, 1, 0, kConferenceActive)},
     {{1, kConferenceActive}, {2, kConferenceActive}}},
    {"LeavingATwoMemberConferenceLeavesTwoCalls", {},
     [](VoiceTest& t) {
         // Removing call 2 leaves it active on its own. Call 1 is first held as a member, then
         // leaves and ends up as an ordinary held call, so no conference of one remains.
         t.connect("100");
         RadioHoldCall();
         t.connect("200");
         RadioAddCallToConference();
     },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioRemoveCallFromConference(2)); }, 1,
     {m(kHeldMessage, 1, 0, kConferenceHeld), m(kLeft, 1, 0, kHeld), m(kHeldMessage, 1, 0, kHeld),
      m(kLeft, 2, 0, kActive), m(kResumed, 2, 0, kActive)},
     {{1, kHeld}, {2, kActive}}},
    {"StoppingAMemberEndsTheConference", {},
     [](VoiceTest& t) {
         // Stopping call 1 takes call 2 down too: each gets kLeft and then kReleased.
         t.connect("100");
         RadioHoldCall();
         t.connect("200");
         RadioAddCallToConference();
     },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioStopCall(1)); }, 1,
     {m(kLeft, 1, 0, 0), m(kReleased, 1, 0, 0), m(kLeft, 2, 0, 0), m(kReleased, 2, 0, 0)}, {}},
    {"FarEndLeavingATwoMemberConference", {},
     [](VoiceTest& t) {
         t.connect("100");
         RadioHoldCall();
         t.connect("200");
         RadioAddCallToConference();
     },
     [](VoiceTest& t) {
         // Unlike a stop from this side, the other member survives: call 1 becomes a plain active
         // call before call 2 is released. That release comes twice because the default network
         // type is kGprs.
         t.farHangsUp("200");
         return 0;
     },
     0,
     {m(kLeft, 1, 0, kActive), m(kResumed, 1, 0, kActive), m(kLeft, 2, 0, 0), m(kReleased, 2, 0, 0),
      m(kReleased, 2, 0, 0)},
     {{1, kActive}}},
    {"FarEndReleaseOnGprsIsDoubled", {}, [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest& t) {
         t.farHangsUp("100");
         return 0;
     },
     0, {m(kReleased, 1, 0, 0), m(kReleased, 1, 0, 0)}, {}},
    {"FarEndReleaseOnIdenIsSingle", {.networkType = radio::kIden}, [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest& t) {
         // Only the network type differs from the case above, so the single message comes from
         // that alone.
         t.farHangsUp("100");
         return 0;
     },
     0, {m(kReleased, 1, 0, 0)}, {}},
    {"FarEndFailureCause", {}, [](VoiceTest& t) { t.dial("100"); },
     [](VoiceTest& t) {
         // A hang-up with a cause while still dialling gives one kFailed instead of the doubled
         // release, with the cause in word 3.
         t.farHangsUp("100", 17);
         return 0;
     },
     0, {m(kFailed, 1, 17, 0)}, {}},
    {"EventsForAnUnknownNumberAreIgnored", {}, [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest& t) {
         // Calls are matched by number, so neither event may touch call 1, which is "100".
         t.farHangsUp("999");
         t.farAnswers("999");
         return 0;
     },
     0, {}, {{1, kActive}}},
    {"StopAllRejectsRingingAndEndsTheRest", {},
     [](VoiceTest& t) {
         // One active and one waiting call, so a single export has to end calls in both states.
         t.connect("100");
         t.ring("555");
     },
     [](VoiceTest&) { return static_cast<std::int32_t>(RadioStopAllCalls(1)); }, 1,
     {m(kReleased, 1, 0, 0), m(kReleased, 2, 0, 0)}, {}},
    {"NoReplyTimeoutReleasesARingingCall", {},
     [](VoiceTest& t) {
         t.voice->services().setActive(kCfnry, true);
         t.ring("555");
     },
     [](VoiceTest& t) {
         // The timers never expire, so the step plays the timeout itself, with the id of the
         // ringing call.
         t.voice->onNoReplyTimeout(1);
         return 0;
     },
     0, {m(kReleased, 1, 0, 0)}, {}},
    {"NoReplyTimeoutAfterAnswerDoesNothing", {},
     [](VoiceTest& t) {
         // A timeout may name a call that has been answered meanwhile; the call must then stay
         // active.
         t.ring("555");
         RadioAnswerCall(1);
     },
     [](VoiceTest& t) {
         t.voice->onNoReplyTimeout(1);
         return 0;
     },
     0, {}, {{1, kActive}}},
    {"CallTimerReportsTheLongestActiveCall", {},
     [](VoiceTest& t) {
         // The first tick gives call 1 a lead in duration before call 2 exists.
         t.connect("100");
         t.voice->onCallTimer();
         RadioHoldCall();
         t.connect("200");
     },
     [](VoiceTest& t) {
         // Call 2 is reported with duration 1 although call 1 has counted a tick more: an active
         // call goes before a held one, and a tick posts one message.
         t.voice->onCallTimer();
         return 0;
     },
     0, {m(kDuration, 2, 1, kActive)}, {{1, kHeld}, {2, kActive}}},
    {"CallTimerReportsAHeldCallWhenNothingIsActive", {},
     [](VoiceTest& t) {
         t.connect("100");
         RadioHoldCall();
     },
     [](VoiceTest& t) {
         // One tick on the held call gives duration 1, so holding does not stop the count.
         t.voice->onCallTimer();
         return 0;
     },
     0, {m(kDuration, 1, 1, kHeld)}, {{1, kHeld}}},
    {"CallTimerWithoutReportsOnlyCounts", {},
     [](VoiceTest& t) {
         t.connect("100");
         t.voice->setDurationReports(false);
     },
     [](VoiceTest& t) {
         // With reports off no message shows the duration, so it is read from the call: 1 after
         // one tick proves that counting goes on.
         t.voice->onCallTimer();
         return t.voice->calls().at(1)->duration;
     },
     1, {}, {{1, kActive}}},
    {"OperationsOnUnknownIdsChangeNothing", {}, [](VoiceTest& t) { t.connect("100"); },
     [](VoiceTest&) {
         // A success would add to the sum, so 0 means that each export refused: id 9 does not
         // exist, call 1 is neither ringing nor a conference member, and nothing is held.
         return static_cast<std::int32_t>(RadioStopCall(9) + RadioRejectCall(1) + RadioAnswerCall(1) +
                                          RadioRemoveCallFromConference(1) + RadioResumeCall());
     },
     0, {}, {{1, kActive}}},
};

TEST_P(VoiceScriptTest, MessagesAndCallsLeft) {
    const Script& script = GetParam();
    build(script.options);
    // Calling an empty std::function throws, so rows with nullptr skip the set-up.
    if (script.before) {
        script.before(*this);
        drain();
        take();
    }
    EXPECT_EQ(script.step(*this), script.result);
    // Steps that call an export directly have not drained, unlike ring() or farAnswers(), so this
    // must come before take().
    drain();
    EXPECT_EQ(take(), script.posted);
    EXPECT_EQ(table(), script.left);
}

// Googletest uses these as test names, so each row's name must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Calls, VoiceScriptTest, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceTest, CallIdsSkipZeroAndIdsInUse) {
    build();
    voice->setNextCallId(0xFFFF);
    EXPECT_EQ(dial("100"), 0xFFFF);
    // The call is answered and held so that it keeps 0xFFFF in use without blocking the second
    // dial.
    farAnswers("100");
    RadioHoldCall();
    // Starting again at 0xFFFF, the search finds that id taken, wraps to 0, skips it and gives 1.
    voice->setNextCallId(0xFFFF);
    EXPECT_EQ(dial("200"), 1);
}

TEST_F(VoiceTest, LongNumbersAreCutToTheirRecordField) {
    build();
    const std::string number(400, '7');
    ring(number, 1);
    // The filler holds no zero byte, so a missing terminator would show in the string read back.
    std::vector<std::uint8_t> record(kCallStatusSize, 0xAA);
    ASSERT_EQ(RadioGetCallStatus(1, record.data()), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 12)), number.substr(0, kNumberCapacity - 1));
    // The text starts at offset 12; uncut, its 400 digits would run to 412 and overwrite this
    // word.
    EXPECT_EQ(platform::ByteReader(record.data(), record.size()).u32At(304), 1u);
    // The far party's own events still find the call by the full number.
    farHangsUp(number);
    EXPECT_TRUE(voice->calls().empty());
}

TEST_F(VoiceTest, PhoneNumberBounds) {
    OptionSet& set = optionsOf<DefaultVoiceApi>();
    // The set may still be there from an earlier run, as the end of this test empties it but does
    // not remove it.
    if (!set.containsSet("numbers")) {
        set.addSet(std::make_shared<OptionSet>("numbers"));
    }
    setOption<std::string>(set.findSet("numbers"), "n0", "5550100");
    build();
    char buffer[16];
    // The filler shows whether the refused index 1 left the buffer alone.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(RadioGetPhoneNumber(buffer, 1), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(RadioGetPhoneNumber(buffer, 0), 1u);
    EXPECT_STREQ(buffer, "5550100");
    // Keeps the number from reaching other tests. It runs even after a failed check, since EXPECT
    // does not return.
    set.findSet("numbers").clear();
}

// The other party played by remote control: commands are carried out as
// the controller carries them out, and the reply is what a client is told.
class NoWindows : public RemoteWindowCommands {
public:
    // The controller must be given window commands, but the cases here only play call events.
    void show(bool) override {}
    void raise() override {}
    void lower() override {}
    void allowFocusChange() override {}
};

struct RemoteCase {
    const char* name;
    // Sets up the calls before the command; its messages are dropped.
    std::function<void(VoiceTest&)> before;
    const char* command;
    // Empty for a command carried out, otherwise the error text.
    const char* reply;
    Messages posted;
    std::vector<std::pair<std::int32_t, std::int32_t>> left;
    // Checked on each call left, so it has no effect in rows that end without calls.
    std::int32_t presentation;
};

class VoiceRemoteTest : public VoiceTest, public ::testing::WithParamInterface<RemoteCase> {
protected:
    // Turns a serialization error into its reason, so that refusals and replies are compared as
    // the same kind of string.
    std::string command(const std::string& text) {
        try {
            SerializedForm form(text);
            return controller.server().dispatchCommand(form);
        } catch (const BadSerializationException& error) {
            return error.reason;
        }
    }

    // Members are built in this order and destroyed in reverse, so the directory and the windows
    // exist for the controller's whole life.
    platform::test::ScopedRuntimeDir runtimeDir;
    NoWindows windows;
    IpcController controller{"voice", windows};
};

// The last three rows name events that come from the device's own side: they are refused as
// unknown and leave the call as it was.
const RemoteCase kRemoteCases[] = {
    {"IncomingCallRings", nullptr, "IncomingCallEvent(5551234)", "",
     {m(kIncomingCall, 1, 0, 2), m(kRinging, 1, 0, 2)}, {{1, kIncoming}}, 0},
    {"PresentationIsNotReadFromText", nullptr, "IncomingCallEvent(5551234, 2)", "",
     {m(kIncomingCall, 1, 0, 2), m(kRinging, 1, 0, 2)}, {{1, kIncoming}}, 0},
    {"IncomingWithoutNumber", nullptr, "IncomingCallEvent()", "Bad serialization (Insufficient arguments)", {}, {},
     0},
    {"IncomingWithoutParentheses", nullptr, "IncomingCallEvent", "Bad serialization (Insufficient arguments)", {},
     {}, 0},
    {"IncomingWithEmptyQuotedNumber", nullptr, "IncomingCallEvent(\"\")",
     "Bad serialization (Insufficient arguments)", {}, {}, 0},
    {"FarEndAnswers", [](VoiceTest& t) { t.dial("5551234"); }, "OutgoingCallAcceptedEvent(5551234)", "",
     {m(kConnected, 1, 3, 3)}, {{1, kActive}}, 0},
    {"FarEndReleases", [](VoiceTest& t) { t.connect("5551234"); }, "ExternalCallDisconnectedEvent(5551234)", "",
     {m(kReleased, 1, 0, 0), m(kReleased, 1, 0, 0)}, {}, 0},
    {"FarEndFails", [](VoiceTest& t) { t.dial("5551234"); }, "ExternalCallDisconnectedEvent(5551234, 17)", "",
     {m(kFailed, 1, 17, 0)}, {}, 0},
    {"ReleaseOfAnUnknownNumber", [](VoiceTest& t) { t.connect("100"); }, "ExternalCallDisconnectedEvent(5551234)",
     "", {}, {{1, kActive}}, 0},
    {"DeviceSideEventsAreNotCommands", [](VoiceTest& t) { t.dial("5551234"); }, "OutgoingCallEvent(5551234)",
     "Unknown command", {}, {{1, kDialling}}, 0},
    {"DeviceSideDisconnectIsNotACommand", [](VoiceTest& t) { t.connect("5551234"); },
     "InternalCallDisconnectedEvent(5551234)", "Unknown command", {}, {{1, kActive}}, 0},
    {"IncomingAcceptedIsNotACommand", [](VoiceTest& t) { t.ring("5551234"); },
     "IncomingCallAcceptedEvent(5551234)", "Unknown command", {}, {{1, kIncoming}}, 0},
};

TEST_P(VoiceRemoteTest, CommandPlaysTheOtherParty) {
    const RemoteCase& remote = GetParam();
    build();
    if (remote.before) {
        remote.before(*this);
        drain();
        take();
    }
    EXPECT_EQ(command(remote.command), remote.reply);
    drain();
    EXPECT_EQ(take(), remote.posted);
    EXPECT_EQ(table(), remote.left);
    for (const auto& [id, call] : voice->calls()) {
        EXPECT_EQ(call->presentation, remote.presentation);
    }
}

INSTANTIATE_TEST_SUITE_P(RemoteControl, VoiceRemoteTest, ::testing::ValuesIn(kRemoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnel::radio_test
