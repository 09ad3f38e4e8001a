// DefaultVoiceApi: the simulated network's voice side.
//
// It keeps the table of the handheld's calls (ascending call id), carries
// out the voice and conference operations the virtual machine calls through
// the radio exports, plays the network when the other party acts (the call
// events of the phone dialogues and of remote control) and posts a
// DEVICE_RADIO message to the virtual machine's task for every change.
//
// Call states: 1 dialling, 2 ringing, 3 active, 4 held, 5 in the active
// conference, 6 in the held conference; a call whose state becomes 0 is
// removed at once. The members of the conference always share one state.
//
// The voice channel is open exactly while the table holds a call: it opens
// with the first record (refused when the radio has no signal) and closes
// with the last, firing VoiceChannelEvent, switching the audio path and the
// radio activity icons on and off and running a one-second call timer that
// reports the longest connected call.
//
// Call ids are 16-bit and never 0: the counter skips 0 when it wraps and
// skips ids still in the table. A number is cut so that it fits its
// 292-byte record field with the terminator.
//
// The module also plays the network's record of the subscriber's
// supplementary services (`services()`): which services the network offers
// (available) and which are switched on (active, always a subset), the
// forward-to numbers and the barring password (the option
// "barring-password", never logged). At construction every service is
// offered and only call waiting is on. Requests are answered at once with
// 0x622 (done) or 0x621 (refused: 1 not available or in conflict, 6 wrong
// password). The calls obey them: barring refuses calls, forwarding
// diverts incoming ones, and a second call is let in during a call only
// with call waiting on.
//
// Exports run on the virtual machine's kernel thread, handlers and timers
// on the event thread; the simulated kernel runs one at a time, so no lock
// is taken. Events are fired asynchronously.
#pragma once

#include "FlagDisplayer.h"
#include "VoiceEvent.h"

#include "api/RadioInterfaces.h"
#include "clock/TimerHandle.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarnel {

class TimerExpiredEvent;

namespace voice {

inline constexpr std::size_t kCallStatusSize = 308;
inline constexpr std::size_t kNumberCapacity = 292;

enum CallState : std::int32_t {
    kEnded = 0,
    kDialling = 1,
    kIncoming = 2,
    kActive = 3,
    kHeld = 4,
    kConferenceActive = 5,
    kConferenceHeld = 6,
};

// DEVICE_RADIO codes of the calls.
inline constexpr std::int32_t kIncomingCall = 0x611;
inline constexpr std::int32_t kWaitingCall = 0x612;
inline constexpr std::int32_t kConnected = 0x613;
inline constexpr std::int32_t kFailed = 0x614;
inline constexpr std::int32_t kReleased = 0x615;
inline constexpr std::int32_t kHeldMessage = 0x616;
inline constexpr std::int32_t kResumed = 0x617;
inline constexpr std::int32_t kJoined = 0x618;
inline constexpr std::int32_t kLeft = 0x619;
inline constexpr std::int32_t kDuration = 0x620;
inline constexpr std::int32_t kRinging = 0x626;

// Refusal reasons of an outgoing call.
inline constexpr std::int32_t kSameNumber = 1;
inline constexpr std::int32_t kNoSim = 6;
inline constexpr std::int32_t kBarred = 8;

// Supplementary-service codes (SS_OPTION, the GSM SS-Code values).
inline constexpr std::int32_t kClip = 17;
inline constexpr std::int32_t kClir = 18;
inline constexpr std::int32_t kCfu = 33;
inline constexpr std::int32_t kCfb = 41;
inline constexpr std::int32_t kCfnry = 42;
inline constexpr std::int32_t kCfnrc = 43;
inline constexpr std::int32_t kCw = 65;
inline constexpr std::int32_t kBaoc = 146;
inline constexpr std::int32_t kBoic = 147;
inline constexpr std::int32_t kBoicExhc = 148;
inline constexpr std::int32_t kBaic = 154;
inline constexpr std::int32_t kBicroam = 155;
// Groups, accepted only where a request names them.
inline constexpr std::int32_t kBarringOutgoing = 145;
inline constexpr std::int32_t kBarringIncoming = 153;

// Answers to supplementary-service requests, with their refusal reasons.
inline constexpr std::int32_t kServiceRefused = 0x621;
inline constexpr std::int32_t kServiceDone = 0x622;
inline constexpr std::int32_t kNotAvailable = 1;
inline constexpr std::int32_t kBadPassword = 6;

inline constexpr std::size_t kSsInfoSize = 380;
// A forward-to number's record field, terminator included.
inline constexpr std::size_t kForwardNumberCapacity = 80;

// One call; `record` is the 308-byte little-endian record RadioGetCallStatus
// copies out, rebuilt from the fields.
struct Call {
    std::uint16_t id = 0;
    std::int32_t state = kEnded;
    std::int32_t duration = 0;
    std::string number;
    std::int32_t presentation = 0;

    std::array<std::uint8_t, kCallStatusSize> record() const;
};

// The network's record of the subscriber's supplementary services.
struct ServiceState {
    std::set<std::int32_t> available;
    std::set<std::int32_t> active;
    std::string cfuNumber;
    std::string cfbNumber;
    std::string cfnryNumber;
    std::string cfnrcNumber;
    std::string password;
    // Nothing changes it while the module exists.
    bool roaming = false;

    // A group code logs a fatal message and counts as not available.
    bool isAvailable(std::int32_t code) const;
    bool isActive(std::int32_t code) const;
    // Offers or withdraws a service (a group: each member); a withdrawn
    // service is switched off first.
    void setAvailable(std::int32_t code, bool on);
    // Switches a service (a group: each member) on or off; false when it
    // is to be switched on but is not available.
    bool setActive(std::int32_t code, bool on);
    // Every service offered, only call waiting on.
    void provisionDefaults();
    // The 380-byte little-endian record RadioGetSsInfo copies out; a
    // forwarding kind that is not active has an empty number.
    std::array<std::uint8_t, kSsInfoSize> info() const;
    // The forward-to number of a forwarding kind, or null.
    std::string* forwardNumber(std::int32_t kind);
};

// `number` cut to what its record field holds with the terminator.
std::string fittedNumber(const std::string& number);
// `number` cut to what a forward-to number's field holds.
std::string fittedForwardNumber(const std::string& number);
// Whether `number` is international (begins with '+') and whether it goes
// abroad (international, and the country code does not begin with 1).
bool isInternational(const std::string& number);
bool goesAbroad(const std::string& number);

} // namespace voice

class DefaultVoiceApi : public Implementation<DefaultVoiceApi, VoiceApi, ConferenceCallApi, SupplementaryServicesApi>,
                        public EventTemplate<OutgoingCallAcceptedEvent, ExternalCallEvent>::Handler,
                        public EventTemplate<IncomingCallEvent, ExternalCallEvent>::Handler,
                        public EventTemplate<ExternalCallDisconnectedEvent, ExternalCallEvent>::Handler,
                        public EventTemplate<SupplementaryServiceProvisioningEvent, Event>::Handler {
public:
    explicit DefaultVoiceApi(OptionSet& options);
    ~DefaultVoiceApi() override;

    // VoiceApi
    std::uint32_t radioGetPhoneNumber(void* out, std::uint8_t index) override;
    std::uint32_t radioGetVoiceCapability() override;
    std::uint32_t radioGetCallStatus(std::uint16_t id, void* out) override;
    std::uint16_t radioStartCall(void* number, std::uint32_t unused) override;
    std::uint32_t radioStopCall(std::uint16_t id) override;
    std::uint32_t radioStopAllCalls(std::uint32_t all) override;
    std::uint32_t radioRejectCall(std::uint16_t id) override;
    std::uint32_t radioAnswerCall(std::uint16_t id) override;
    std::uint32_t radioHoldCall() override;
    std::uint32_t radioSwapCalls() override;
    std::uint32_t radioResumeCall() override;
    std::uint32_t radioCallTransfer() override;
    std::uint32_t radioGetFdnInfo(void* out) override;
    std::uint32_t radioEnableFdn(std::uint32_t enable) override;
    void fillVoiceInfo(void* record) override;
    void setDurationReports(bool on) override { durationReports_ = on; }
    // ConferenceCallApi
    std::uint32_t radioAddCallToConference() override;
    std::uint32_t radioRemoveCallFromConference(std::uint16_t id) override;
    // SupplementaryServicesApi
    std::uint32_t radioFlash(void* unused) override;
    std::uint32_t ssGetFwdToNumber(void* out) override;
    std::uint32_t radioSetForwardingNumber(const char* number, std::uint32_t kind) override;
    std::uint32_t radioDeactivateForwarding() override;
    std::uint32_t radioIsCfuActive() override;
    std::uint32_t radioActivateCallWaiting(std::uint32_t unused) override;
    std::uint32_t radioActivateBarring(const char* password, std::uint32_t kind) override;
    std::uint32_t radioDeactivateBarring(const char* password, std::uint32_t group) override;
    std::uint32_t radioGetSsInfo(void* out) override;
    std::uint32_t radioQuerySsInfo() override;
    std::uint32_t radioSsOptionQuery(std::uint32_t unused) override;
    std::uint32_t radioSsOptionQueryResult(std::uint32_t option) override;
    std::uint32_t radioSetCallRestrictionPassword(const char* oldPassword, const char* newPassword) override;

    void handle(const OutgoingCallAcceptedEvent& event) override;
    void handle(const IncomingCallEvent& event) override;
    void handle(const ExternalCallDisconnectedEvent& event) override;
    void handle(const SupplementaryServiceProvisioningEvent& event) override;

    // One tick of the call timer.
    void onCallTimer();
    // The no-reply timeout of a ringing call.
    void onNoReplyTimeout(std::uint16_t id);

    voice::ServiceState& services() { return services_; }
    const std::map<std::uint16_t, std::unique_ptr<voice::Call>>& calls() const { return calls_; }
    std::int32_t conferenceMembers() const { return conferenceMembers_; }
    std::uint16_t nextCallId() const { return nextCallId_; }
    void setNextCallId(std::uint16_t id) { nextCallId_ = id; }

private:
    voice::Call* findCallById(std::uint16_t id);
    voice::Call* findCallByState(std::int32_t state);
    voice::Call* findCallByNumber(const std::string& number);
    // The next free call id: never 0, never one in use.
    std::uint16_t takeCallId();
    voice::Call* createCall(std::int32_t state, const std::string& number);
    void removeCall(std::uint16_t id);
    void disconnectCall(voice::Call& call);
    void setCallState(voice::Call& call, std::int32_t newState, std::int32_t code, std::int32_t word3);
    void refuseIncoming(const std::string& number, const std::string& reason);
    bool hasSignal();
    std::int32_t refusalReason(const std::string& number);
    // Whether barring forbids forwarding to `number`.
    bool forwardingBarred(const std::string& number) const;
    bool passwordMatches(const char* password) const;

    std::vector<std::string> ownNumbers_;
    std::uint16_t nextCallId_ = 1;
    std::map<std::uint16_t, std::unique_ptr<voice::Call>> calls_;
    std::int32_t maximumCalls_;
    std::int32_t maximumConferenceMembers_;
    bool answerCalls_;
    std::int32_t conferenceMembers_ = 0;
    bool durationReports_ = true;
    std::int32_t fdnAvailable_ = 0;
    std::int32_t fdnEnabled_ = 0;
    voice::ServiceState services_;
    FlagDisplayer icons_{0};
    TimerHandle callTimer_{1000};
    boost::signals2::scoped_connection callTimerExpiry_;
    // Held weakly by the no-reply timeouts, so that one due after the module
    // is gone does nothing.
    std::shared_ptr<DefaultVoiceApi*> liveness_;
};

} // namespace tarnel
