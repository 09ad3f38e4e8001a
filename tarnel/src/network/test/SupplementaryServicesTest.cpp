// The voice module's supplementary services through the exports and the
// provisioning event: each case is a script checked against the messages
// the virtual machine's task receives, the services' states afterwards and
// the warning it logs.
#include "VoiceTestSupport.h"

#include "network/NullRadioModules.h"

#include "platform/ByteReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnel::radio_test {
namespace {

using namespace voice;

// Holds the single services only. The two barring group codes are left out because querying one
// answers 0 and logs a bad option.
const std::int32_t kAllServices[] = {kCfu, kCfb, kCfnry, kCfnrc, kBaoc, kBoic,
                                     kBoicExhc, kBaic, kBicroam, kClip, kClir, kCw};

// The helpers are public because the scripts in the case table are lambdas outside the class. They
// also turn the exports' unsigned results into the signed numbers the table holds.
class ServicesTest : public VoiceTest {
public:
    // A result of 1 means that the request was taken, not that it succeeded: a refused request
    // also returns 1, and the outcome follows as a message.
    static std::int32_t forward(const char* number, std::int32_t kind) {
        return static_cast<std::int32_t>(RadioSetForwardingNumber(number, static_cast<std::uint32_t>(kind)));
    }
    // A password of the wrong form returns 0 and posts nothing, whereas a well-formed but wrong
    // one returns 1 and posts a refusal.
    static std::int32_t bar(const char* password, std::int32_t kind) {
        return static_cast<std::int32_t>(RadioActivateBarring(password, static_cast<std::uint32_t>(kind)));
    }
    // Takes a group code, kBarringOutgoing or kBarringIncoming. The code of a single barring
    // service is refused as not available, even when that service is on.
    static std::int32_t unbar(const char* password, std::int32_t group) {
        return static_cast<std::int32_t>(RadioDeactivateBarring(password, static_cast<std::uint32_t>(group)));
    }
    static std::int32_t query(std::int32_t option) {
        return static_cast<std::int32_t>(RadioSsOptionQueryResult(static_cast<std::uint32_t>(option)));
    }
    // The event is delivered before this returns, so a script can query or use the service on its
    // next line.
    void provision(std::int32_t option, bool on) {
        SupplementaryServiceProvisioningEvent(option, on).fire();
        drain();
    }
    static std::vector<std::uint8_t> ssInfo() {
        // The 0xAA filling keeps fields that the call does not write from passing as zeros.
        std::vector<std::uint8_t> record(kSsInfoSize, 0xAA);
        EXPECT_EQ(RadioGetSsInfo(record.data()), 1u);
        return record;
    }
};

// {code, sub-message, word 3, word 4} of a service answer.
std::vector<std::int32_t> refused(std::int32_t reason) {
    // The reason travels in word 3. The sub-message is 0 because the answer concerns no call,
    // unlike the call messages below, which carry 1 there.
    return {kServiceRefused, 0, reason, 0};
}
const std::vector<std::int32_t> kDone = {kServiceDone, 0, 0, 0};

// One script runs in the order of its fields: set up, drop the messages so far, run the step, then
// compare its result, its messages, the states and the warning.
struct ServiceCase {
    const char* name;
    // Sets the services up; its messages are dropped.
    std::function<void(ServicesTest&)> before;
    std::function<std::int32_t(ServicesTest&)> step;
    // Steps that have nothing to return give 0 here, and their states or messages are the real
    // check.
    std::int32_t result;
    Messages posted;
    // RadioSsOptionQueryResult afterwards, for the services named.
    std::map<std::int32_t, std::int32_t> states;
    // A warning the step logs, once.
    const char* logged = nullptr;
};

class ServiceScriptTest : public ServicesTest, public ::testing::WithParamInterface<ServiceCase> {};

// In the states, 0 is a withdrawn service, 1 one that is offered but off, and 3 one that is
// offered and on. Forwarding and barring exclude each other in both directions: a barring that is
// on can refuse a new forwarding, and an active forwarding can refuse a new barring. Under
// kBoicExhc the number decides, so +15551234 is accepted while +44205551234 is refused. Within
// barring, a new kind replaces the active one of its own group.
const ServiceCase kCases[] = {
    {"StartUpOffersEverythingWithOnlyWaitingOn", nullptr, [](ServicesTest&) { return 0; }, 0, {},
     {{kCw, 3}, {kCfu, 1}, {kCfb, 1}, {kCfnry, 1}, {kCfnrc, 1}, {kBaoc, 1}, {kBoic, 1}, {kBoicExhc, 1}, {kBaic, 1},
      {kBicroam, 1}, {kClip, 1}, {kClir, 1}}},
    {"ForwardingAbroadIsRefusedUnderBoic", [](ServicesTest& t) { t.bar("9462", kBoic); },
     [](ServicesTest& t) { return t.forward("+44205551234", kCfu); }, 1, {refused(kNotAvailable)}, {{kCfu, 1}}},
    {"ForwardingAbroadIsRefusedUnderBoicExhc", [](ServicesTest& t) { t.bar("9462", kBoicExhc); },
     [](ServicesTest& t) { return t.forward("+44205551234", kCfu); }, 1, {refused(kNotAvailable)}, {{kCfu, 1}}},
    {"ForwardingHomeIsRefusedUnderBoic", [](ServicesTest& t) { t.bar("9462", kBoic); },
     [](ServicesTest& t) { return t.forward("+15551234", kCfu); }, 1, {refused(kNotAvailable)}, {{kCfu, 1}}},
    {"ForwardingHomeIsAcceptedUnderBoicExhc", [](ServicesTest& t) { t.bar("9462", kBoicExhc); },
     [](ServicesTest& t) { return t.forward("+15551234", kCfu); }, 1, {kDone}, {{kCfu, 3}, {kBoicExhc, 3}}},
    {"ForwardingIsRefusedUnderBaic", [](ServicesTest& t) { t.bar("9462", kBaic); },
     [](ServicesTest& t) { return t.forward("5551234", kCfnry); }, 1, {refused(kNotAvailable)}, {{kCfnry, 1}}},
    {"UnconditionalClearsTheConditionalKinds",
     [](ServicesTest& t) {
         // Conditional kinds do not clear each other, so both are on when the step begins. The
         // step's unconditional forwarding then takes them from 3 to 1, not to 0, as they are
         // still offered.
         t.forward("5551", kCfnry);
         t.forward("5552", kCfnrc);
     },
     [](ServicesTest& t) { return t.forward("5553", kCfu); }, 1, {kDone},
     {{kCfu, 3}, {kCfb, 1}, {kCfnry, 1}, {kCfnrc, 1}}},
    {"BusyForwardingClearsUnconditional", [](ServicesTest& t) { t.forward("5553", kCfu); },
     [](ServicesTest& t) { return t.forward("5554", kCfb); }, 1, {kDone}, {{kCfu, 1}, {kCfb, 3}}},
    {"ConditionalKindsKeepEachOther", [](ServicesTest& t) { t.forward("5551", kCfnry); },
     [](ServicesTest& t) { return t.forward("5552", kCfnrc); }, 1, {kDone}, {{kCfnry, 3}, {kCfnrc, 3}}},
    {"ForwardingAWithdrawnKind", [](ServicesTest& t) { t.provision(kCfb, false); },
     [](ServicesTest& t) { return t.forward("5551", kCfb); }, 1, {refused(kNotAvailable)}, {{kCfb, 0}},
     "RadioSetForwardingNumber: SS_OPTION not available"},
    {"ForwardingWithAnotherServiceChangesNothing", nullptr, [](ServicesTest& t) { return t.forward("5551", kCw); },
     1, {kDone}, {{kCw, 3}}},
    {"PasswordWithALetterIsIgnored", nullptr, [](ServicesTest& t) { return t.bar("94a2", kBaoc); }, 0, {},
     {{kBaoc, 1}}},
    {"PasswordOfThreeDigitsIsIgnored", nullptr, [](ServicesTest& t) { return t.bar("946", kBaoc); }, 0, {},
     {{kBaoc, 1}}},
    {"WrongPasswordIsRefusedWithSix", nullptr, [](ServicesTest& t) { return t.bar("1234", kBaoc); }, 1,
     {refused(kBadPassword)}, {{kBaoc, 1}}, "RadioActivateBarring: Bad password"},
    {"BarringAllOutgoingWhileForwardingIsRefused", [](ServicesTest& t) { t.forward("5551", kCfnrc); },
     [](ServicesTest& t) { return t.bar("9462", kBaoc); }, 1, {refused(kNotAvailable)}, {{kBaoc, 1}}},
    {"BarringAllIncomingWhileForwardingIsRefused", [](ServicesTest& t) { t.forward("5551", kCfb); },
     [](ServicesTest& t) { return t.bar("9462", kBaic); }, 1, {refused(kNotAvailable)}, {{kBaic, 1}}},
    {"BoicIsRefusedWhileForwardingAbroad", [](ServicesTest& t) { t.forward("+4455", kCfb); },
     [](ServicesTest& t) { return t.bar("9462", kBoic); }, 1, {refused(kNotAvailable)}, {{kBoic, 1}}},
    {"OutgoingBarringKindsReplaceEachOther", [](ServicesTest& t) { t.bar("9462", kBaoc); },
     [](ServicesTest& t) { return t.bar("9462", kBoic); }, 1, {kDone}, {{kBaoc, 1}, {kBoic, 3}, {kBoicExhc, 1}}},
    {"IncomingBarringKindsReplaceEachOther", [](ServicesTest& t) { t.bar("9462", kBicroam); },
     [](ServicesTest& t) { return t.bar("9462", kBaic); }, 1, {kDone}, {{kBaic, 3}, {kBicroam, 1}}},
    {"BarringAWithdrawnKind", [](ServicesTest& t) { t.provision(kBaoc, false); },
     [](ServicesTest& t) { return t.bar("9462", kBaoc); }, 1, {refused(kNotAvailable)}, {{kBaoc, 0}},
     "RadioActivateBarring: SS_OPTION not available"},
    {"LiftingASingleBarringCodeIsRefused", [](ServicesTest& t) { t.bar("9462", kBaoc); },
     [](ServicesTest& t) { return t.unbar("9462", kBaoc); }, 1, {refused(kNotAvailable)}, {{kBaoc, 3}}},
    {"LiftingTheOutgoingGroup", [](ServicesTest& t) { t.bar("9462", kBoic); },
     [](ServicesTest& t) { return t.unbar("9462", kBarringOutgoing); }, 1, {kDone},
     {{kBaoc, 1}, {kBoic, 1}, {kBoicExhc, 1}}},
    {"LiftingTheIncomingGroupLeavesOutgoing",
     [](ServicesTest& t) {
         // One barring from each group is switched on, which works because the groups are
         // independent. Lifting the incoming group must take kBaic to 1 and leave kBaoc at 3.
         t.bar("9462", kBaic);
         t.bar("9462", kBaoc);
     },
     [](ServicesTest& t) { return t.unbar("9462", kBarringIncoming); }, 1, {kDone}, {{kBaic, 1}, {kBaoc, 3}}},
    {"LiftingWithAWrongPassword", [](ServicesTest& t) { t.bar("9462", kBaoc); },
     [](ServicesTest& t) { return t.unbar("0000", kBarringOutgoing); }, 1, {refused(kBadPassword)}, {{kBaoc, 3}},
     "RadioDeactivateBarring: Bad password"},
    {"LiftingAWithdrawnGroup", [](ServicesTest& t) { t.provision(kBarringIncoming, false); },
     [](ServicesTest& t) { return t.unbar("9462", kBarringIncoming); }, 1, {refused(kNotAvailable)},
     {{kBaic, 0}, {kBicroam, 0}}},
    {"NewPasswordReplacesTheOld", nullptr,
     [](ServicesTest& t) {
         // Each call has its own decimal digit, so 1111 says that all four requests were taken,
         // and an ignored one would leave a 0 in its place. Two of the four are refused all the
         // same, which only the messages show.
         return static_cast<std::int32_t>(RadioSetCallRestrictionPassword("9462", "123456")) * 1000 +
                t.bar("9462", kBaoc) * 100 + t.bar("1234", kBaoc) * 10 + t.bar("123456", kBaoc);
     },
     1111, {kDone, refused(kBadPassword), refused(kBadPassword), kDone}, {{kBaoc, 3}}},
    {"PasswordChangeWithTheWrongOldPassword", nullptr,
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioSetCallRestrictionPassword("1111", "2222")); }, 1,
     {refused(kBadPassword)}, {}},
    {"PasswordChangeWithABadForm", nullptr,
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioSetCallRestrictionPassword("9462", "22x2")); }, 0,
     {}, {}},
    {"PasswordChangeWithoutBarring",
     [](ServicesTest& t) {
         // With both groups withdrawn no barring is left on offer, so even the correct old
         // password gets kNotAvailable rather than kBadPassword.
         t.provision(kBarringOutgoing, false);
         t.provision(kBarringIncoming, false);
     },
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioSetCallRestrictionPassword("9462", "2222")); }, 1,
     {refused(kNotAvailable)}, {}},
    {"WithdrawingActiveForwardingSwitchesItOff", [](ServicesTest& t) { t.forward("5551", kCfu); },
     [](ServicesTest& t) {
         // Withdrawal alone switches the forwarding off, without a deactivation by the program and
         // without a message to the task.
         t.provision(kCfu, false);
         return static_cast<std::int32_t>(RadioIsCfuActive());
     },
     0, {}, {{kCfu, 0}}},
    {"OfferingAgainLeavesItOff",
     [](ServicesTest& t) {
         // The forwarding is on when it is withdrawn, so the step can show that withdrawal forgets
         // the activation: offering it again gives 1, not the earlier 3.
         t.forward("5551", kCfu);
         t.provision(kCfu, false);
     },
     [](ServicesTest& t) {
         // The state column holds the check of this case, and the 0 returned below only fills the
         // result.
         t.provision(kCfu, true);
         return 0;
     },
     0, {}, {{kCfu, 1}}},
    {"DeactivatingWithNoForwardingOffered",
     [](ServicesTest& t) {
         // All four kinds have to go, so that there is no forwarding left to deactivate. The call
         // still returns 1, and the refusal comes as a message with a logged warning.
         for (const std::int32_t kind : {kCfu, kCfb, kCfnry, kCfnrc}) {
             t.provision(kind, false);
         }
     },
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioDeactivateForwarding()); }, 1,
     {refused(kNotAvailable)}, {}, "RadioDeactivateForwarding: Forwarding not active"},
    {"DeactivatingForwardingSwitchesEveryKindOff",
     [](ServicesTest& t) {
         // Two kinds are on at once, and the single deactivation must switch off both while
         // posting just one answer.
         t.forward("5551", kCfb);
         t.forward("5552", kCfnry);
     },
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioDeactivateForwarding()); }, 1, {kDone},
     {{kCfb, 1}, {kCfnry, 1}}},
    {"CallWaitingWhenWithdrawn", [](ServicesTest& t) { t.provision(kCw, false); },
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioActivateCallWaiting(0)); }, 0, {}, {{kCw, 0}}},
    {"CallWaitingWhenOfferedAgain",
     [](ServicesTest& t) {
         // Call waiting starts at 3, so it is withdrawn and offered again to bring it to a state
         // that the step has to activate. Unlike forwarding and barring, activation posts no
         // answer: the result is 1 here and 0 while the service is withdrawn.
         t.provision(kCw, false);
         t.provision(kCw, true);
     },
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioActivateCallWaiting(0)); }, 1, {}, {{kCw, 3}}},
    {"GroupCodeQueryCountsAsNotAvailable", nullptr, [](ServicesTest& t) { return t.query(kBarringOutgoing); }, 0,
     {}, {}, "isAvailable: Bad SS_OPTION"},
    {"QueriesAnswerDoneAtOnce", nullptr,
     [](ServicesTest&) { return static_cast<std::int32_t>(RadioQuerySsInfo() * 10 + RadioSsOptionQuery(0)); }, 11,
     {kDone, kDone}, {}},
    // The calls obey the services.
    {"UnconditionalForwardingDivertsAnIncomingCall", [](ServicesTest& t) { t.forward("5559999", kCfu); },
     [](ServicesTest& t) {
         // The diverted call never enters the list of calls, and the task is told nothing about
         // it.
         t.ring("5551234");
         return static_cast<std::int32_t>(t.voice->calls().size());
     },
     0, {}, {}},
    {"BarringAllIncomingRefusesACall", [](ServicesTest& t) { t.bar("9462", kBaic); },
     [](ServicesTest& t) {
         // A barred call looks the same to the program as a diverted one: no entry in the list and
         // no message.
         t.ring("5551234");
         return static_cast<std::int32_t>(t.voice->calls().size());
     },
     0, {}, {}},
    {"BarringWhenRoamingNeverBarsAtHome", [](ServicesTest& t) { t.bar("9462", kBicroam); },
     [](ServicesTest& t) {
         // This barring is on but does not apply at home, so the call is listed and both of its
         // messages arrive.
         t.ring("5551234");
         return static_cast<std::int32_t>(t.voice->calls().size());
     },
     1, {{kIncomingCall, 1, 0, kIncoming}, {kRinging, 1, 0, kIncoming}}, {}},
    {"BarringAllOutgoingRefusesADialledCall", [](ServicesTest& t) { t.bar("9462", kBaoc); },
     [](ServicesTest& t) { return static_cast<std::int32_t>(t.dial("5551234")); }, 1, {{kFailed, 1, kBarred, 0}},
     {}},
    {"BusyForwardingDivertsASecondRingingCall",
     [](ServicesTest& t) {
         // The forwarding is set before the first call, which still rings because nothing is busy
         // yet. That call then makes the line busy for the second one.
         t.forward("5559999", kCfb);
         t.ring("5551234");
     },
     [](ServicesTest& t) {
         // The count stays at 1, the first call, and the second posts nothing. The first call's
         // messages were already dropped after the set-up.
         t.ring("5554321");
         return static_cast<std::int32_t>(t.voice->calls().size());
     },
     1, {}, {}},
};

TEST_P(ServiceScriptTest, MessagesAndStates) {
    const ServiceCase& script = GetParam();
    build();
    // Calling an empty std::function throws, so cases without a set-up must skip it.
    if (script.before) {
        script.before(*this);
        // Events still waiting can post messages of their own, so they are delivered before the
        // queue is emptied. Otherwise they would be counted as the step's.
        drain();
        take();
    }
    // Counted after the set-up, so that a warning logged there is not taken for the step's.
    const std::size_t warningsBefore = script.logged != nullptr ? log.count(script.logged) : 0;
    EXPECT_EQ(script.step(*this), script.result);
    drain();
    EXPECT_EQ(take(), script.posted);
    // The warning count is read only after these queries. A group code among the states would log
    // its own bad option line and could disturb that count.
    for (const auto& [option, state] : script.states) {
        EXPECT_EQ(query(option), state) << "option " << option;
    }
    if (script.logged != nullptr) {
        EXPECT_EQ(log.count(script.logged), warningsBefore + 1) << script.logged;
    }
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceScriptTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record's flags and numbers, as words and texts by offset.
std::vector<std::uint32_t> flags(const std::vector<std::uint8_t>& record) {
    platform::ByteReader reader(record.data(), record.size());
    std::vector<std::uint32_t> words;
    // Reads fifteen words, at offsets 0 to 56; the forwarding numbers begin at 60. A word outside
    // the record becomes 0xFFFFFFFF, which no expected flag equals.
    for (std::size_t offset = 0; offset < 60; offset += 4) {
        words.push_back(reader.u32At(offset).value_or(0xFFFFFFFF));
    }
    return words;
}

std::string numberAt(const std::vector<std::uint8_t>& record, std::size_t kind) {
    // The four number fields follow each other at a fixed width. Kind 0 is kCfu, 1 is kCfb and 3
    // is kCfnrc, so the last field starts at 60 + 3 * kForwardNumberCapacity. The text is read up
    // to its terminator, so the field must contain one.
    return reinterpret_cast<const char*>(record.data() + 60 + kind * kForwardNumberCapacity);
}

TEST_F(ServicesTest, RecordAtStartUpShowsTheOfferAndWaiting) {
    build();
    // Five availability flags; of the active flags only call waiting.
    EXPECT_EQ(flags(ssInfo()), (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(ServicesTest, RecordFollowsForwardingAndItsDeactivation) {
    build();
    forward("5551", kCfb);
    forward("5552", kCfnrc);
    auto record = ssInfo();
    // The active flag of a forwarding kind is word 5 + kind: kCfb sets word 6 and kCfnrc word 8.
    // Word 14 is call waiting, which is on from the start.
    EXPECT_EQ(flags(record), (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(numberAt(record, 0), "");
    EXPECT_EQ(numberAt(record, 1), "5551");
    EXPECT_EQ(numberAt(record, 3), "5552");
    char number[kForwardNumberCapacity] = "untouched";
    // Two numbers are set, and the call hands out the one for busy, 5551, not the one set last.
    EXPECT_EQ(SsGetFwdToNumber(number), 1u);
    EXPECT_STREQ(number, "5551");

    RadioDeactivateForwarding();
    record = ssInfo();
    // Deactivation empties the stored numbers as well as the flags, so no old number can be read
    // from the record.
    for (std::size_t kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(numberAt(record, kind), "") << kind;
    }
    // The buffer is filled again because the first call overwrote it. With no forwarding on, the
    // call must answer 0 and leave the text alone.
    std::strcpy(number, "untouched");
    EXPECT_EQ(SsGetFwdToNumber(number), 0u);
    EXPECT_STREQ(number, "untouched");
}

TEST_F(ServicesTest, WithdrawingEveryForwardingKindClearsTheSummary) {
    build();
    // Word 0 covers the four forwarding kinds together. It stays 1 while at least one is offered,
    // so after these three kCfnrc alone still holds it up.
    for (const std::int32_t kind : {kCfu, kCfb, kCfnry}) {
        provision(kind, false);
        EXPECT_EQ(flags(ssInfo())[0], 1u);
    }
    provision(kCfnrc, false);
    EXPECT_EQ(flags(ssInfo())[0], 0u);
    provision(kClip, false);
    provision(kClir, false);
    // Withdrawing kClip and kClir clears words 3 and 4. Words 1 and 2 keep their 1, and call
    // waiting stays on in word 14.
    EXPECT_EQ(flags(ssInfo()), (std::vector<std::uint32_t>{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(ServicesTest, LongForwardNumberIsCutToItsField) {
    build();
    // The 120 digits are more than a field holds. Setting the number succeeds, and reading gives
    // the first kForwardNumberCapacity - 1 digits, the last byte being the terminator.
    const std::string number(120, '5');
    forward(number.c_str(), kCfu);
    // The buffer is filled with x so that a missing terminator would let the text run on and
    // differ.
    std::vector<char> out(200, 'x');
    EXPECT_EQ(SsGetFwdToNumber(out.data()), 1u);
    EXPECT_EQ(std::string(out.data()), number.substr(0, kForwardNumberCapacity - 1));
    EXPECT_EQ(numberAt(ssInfo(), 0), number.substr(0, kForwardNumberCapacity - 1));
}

TEST_F(ServicesTest, BarringPasswordIsASettingAndNeverLogged) {
    // Here 3141 replaces the default, so 9462, which the other tests use as the correct password,
    // must be refused.
    build({.barringPassword = "3141"});
    EXPECT_EQ(bar("9462", kBaoc), 1);
    EXPECT_EQ(bar("3141", kBoic), 1);
    unbar("3141", kBarringOutgoing);
    // The password is still 3141 at this point, so 2718 is refused. It becomes the password only
    // with the change on the next line.
    unbar("2718", kBarringOutgoing);
    RadioSetCallRestrictionPassword("3141", "2718");
    RadioSetCallRestrictionPassword("0000", "5555");
    drain();
    EXPECT_EQ(take(), (Messages{refused(kBadPassword), kDone, kDone, refused(kBadPassword), kDone,
                                refused(kBadPassword)}));
    // Searches every entry of the log, since the passwords went through accepted and refused
    // requests alike, and neither path may write one out.
    for (const auto& entry : log.entries()) {
        for (const char* secret : {"3141", "2718", "9462", "5555"}) {
            EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
        }
    }
}

TEST_F(ServicesTest, FlashIsUnsupportedOutsideCdma) {
    build();
    // The call answers 0 and leaves two traces, a failure report and a log line, and each must
    // appear once.
    EXPECT_EQ(RadioFlash(nullptr), 0u);
    const auto reports = failures.reports();
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const auto& report) { return report.text == "Unsupported API: RadioFlash"; }),
              1);
    EXPECT_EQ(log.count("RadioFlash NYI"), 1u);
}

TEST_F(ServicesTest, RestartRestoresTheDefaults) {
    build();
    forward("5551", kCfu);
    provision(kCw, false);
    // The old modules must be gone before build() makes new ones. The message queue and the device
    // information survive this.
    TearDownModules();
    build();
    for (const std::int32_t option : kAllServices) {
        // Neither the forwarding nor the withdrawal is carried over: kCfu returns to 1 and kCw,
        // withdrawn before, to 3.
        EXPECT_EQ(query(option), option == kCw ? 3 : 1) << option;
    }
}

TEST_F(ServicesTest, NullServicesAnswerZeroAndTouchNothing) {
    // Only the null module is made, without build(), so the exports below have no voice module
    // behind them.
    make<SupplementaryServicesApi, NullSupplementaryServicesApi>();
    std::vector<std::uint8_t> buffer(kSsInfoSize, 0xAA);
    const std::uint32_t answers[] = {
        RadioFlash(nullptr),
        SsGetFwdToNumber(buffer.data()),
        RadioSetForwardingNumber("5551", kCfu),
        RadioDeactivateForwarding(),
        RadioIsCfuActive(),
        RadioActivateCallWaiting(0),
        RadioActivateBarring("9462", kBaoc),
        RadioDeactivateBarring("9462", kBarringOutgoing),
        RadioGetSsInfo(buffer.data()),
        RadioQuerySsInfo(),
        RadioSsOptionQuery(0),
        RadioSsOptionQueryResult(kCw),
        RadioSetCallRestrictionPassword("9462", "1234"),
    };
    for (const std::uint32_t answer : answers) {
        EXPECT_EQ(answer, 0u);
    }
    // Two of the calls received this buffer, and it must still hold its filling although both
    // answered.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(kSsInfoSize, 0xAA));
    drain();
    EXPECT_TRUE(take().empty());
    // The null module stays silent even for RadioFlash, which the voice module reports as
    // unsupported.
    EXPECT_TRUE(failures.reports().empty());
}

} // namespace
} // namespace tarnel::radio_test
