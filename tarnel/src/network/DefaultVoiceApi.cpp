/*
 * Runs the voice calls of the radio: a table of calls keyed by id, which exported operations,
 * events from the other party and timers move from state to state. A call enters through
 * createCall, changes through setCallState and leaves through removeCall. The first call in opens
 * the voice channel, audio, icons and the one-second timer, and the last one out closes them. The
 * device application learns of changes through posted messages, the rest of the simulator through
 * events. A Call pointer is dead once its id is removed, so code here copies the id or number it
 * needs later.
 */
#include "DefaultVoiceApi.h"

#include "PhoneDialogue.h"
#include "SupplementaryServicesDialogue.h"

#include "RadioMessages.h"
#include "RadioRecords.h"
#include "RadioTypes.h"
#include "network/Radio.h"

#include "api/AudioInterfaces.h"
#include "api/Exports.h"
#include "clock/TimerExpiredEvent.h"
#include "clock/UtcCallbackQueue.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultVoiceApi);

namespace tarnel {

namespace voice {

// The array starts zeroed, so bytes that no field covers, such as 2 and 3 after the 16-bit id,
// reach the caller as 0.
std::array<std::uint8_t, kCallStatusSize> Call::record() const {
    std::array<std::uint8_t, kCallStatusSize> bytes{};
    radio::RecordWriter writer(bytes.data(), bytes.size());
    writer.put16(0, id);
    writer.put32(4, static_cast<std::uint32_t>(state));
    writer.put32(8, static_cast<std::uint32_t>(duration));
    writer.putText(12, number, kNumberCapacity);
    writer.put32(304, static_cast<std::uint32_t>(presentation));
    return bytes;
}

// Keeps at most kNumberCapacity - 1 characters, which leaves room for a terminating zero in the
// record. createCall stores numbers in this form and findCallByNumber shortens its argument
// likewise, so an overlong number still finds its call.
std::string fittedNumber(const std::string& number) {
    return number.size() < kNumberCapacity ? number : number.substr(0, kNumberCapacity - 1);
}

} // namespace voice

namespace {

using namespace voice;

const char* const kSource = "src/network/DefaultVoiceApi";
const char* const kNoCallFor = "Could not find CALL_STATUS for %s";
const char* const kForwardedTo = "Call forwarded to ";

// How long a call may ring before onNoReplyTimeout forwards it: 10 seconds.
constexpr std::uint32_t kNoReplyMs = 10000;

bool inConference(std::int32_t state) {
    return state == kConferenceActive || state == kConferenceHeld;
}

void post(std::int32_t code, std::uint16_t id, std::int32_t word3, std::int32_t word4) {
    postRadioMessage(code, id, word3, word4, 0, 0);
}

// Only announces the end of a call; taking it out of the table and posting the message are left to
// the caller.
void fireDisconnected(const std::string& number, const std::string& reason) {
    InternalCallDisconnectedEvent(number, reason).fire();
}

} // namespace

DefaultVoiceApi::DefaultVoiceApi(OptionSet& options)
    : maximumCalls_(optionCast<std::int32_t>(options.findOption("maximum-calls")).getValue()),
      maximumConferenceMembers_(optionCast<std::int32_t>(options.findOption("maximum-conference-members")).getValue()),
      answerCalls_(optionCast<bool>(options.findOption("answer-calls")).getValue()),
      liveness_(std::make_shared<DefaultVoiceApi*>(this)) {
    services_.password = optionCast<std::string>(options.findOption("barring-password")).getValue();
    services_.provisionDefaults();
    if (options.containsSet("numbers")) {
        for (const auto& [name, option] : options.findSet("numbers").getOptions()) {
            // An option without a value still adds an empty entry, so the indexes used by
            // radioGetPhoneNumber keep matching the positions in the option set.
            const std::string number = option->isSet() ? option->getValueText() : std::string();
            LogPrint(0, kSource, __LINE__, "My number: %s", number.c_str());
            ownNumbers_.push_back(number);
        }
    }
    // The dialogues hear the call events before this module.
    initPhoneDialogues();
    if (SupplementaryServicesApi::isRequired()) {
        connectSupplementaryServicesMenu();
    }
    callTimerExpiry_ = TimerExpiredEvent::connect(
        callTimer_.getId(), [this](const TimerExpiredEvent&) { onCallTimer(); }, 50);
    EventTemplate<OutgoingCallAcceptedEvent, ExternalCallEvent>::Handler::connect(*this, 50);
    EventTemplate<IncomingCallEvent, ExternalCallEvent>::Handler::connect(*this, 50);
    EventTemplate<ExternalCallDisconnectedEvent, ExternalCallEvent>::Handler::connect(*this, 50);
    EventTemplate<SupplementaryServiceProvisioningEvent, Event>::Handler::connect(*this, 50);
}

DefaultVoiceApi::~DefaultVoiceApi() {
    // Dropping the shared pointer first makes the weak pointers held by pending no-reply callbacks
    // expire, so a callback that comes later does nothing instead of reaching a destroyed module.
    liveness_.reset();
    callTimerExpiry_.disconnect();
    callTimer_.stop();
}

// --- the call table ---

Call* DefaultVoiceApi::findCallById(std::uint16_t id) {
    const auto found = calls_.find(id);
    return found == calls_.end() ? nullptr : found->second.get();
}

Call* DefaultVoiceApi::findCallByState(std::int32_t state) {
    for (auto& [id, call] : calls_) {
        if (call->state == state) {
            return call.get();
        }
    }
    return nullptr;
}

Call* DefaultVoiceApi::findCallByNumber(const std::string& number) {
    const std::string fitted = fittedNumber(number);
    for (auto& [id, call] : calls_) {
        if (call->number == fitted) {
            return call.get();
        }
    }
    return nullptr;
}

// Id 0 is skipped because radioStartCall returns 0 for "no call" and fillVoiceInfo writes 0 for an
// empty slot. If 7 is next but in use, the result is 8 and the search resumes at 9. Refused calls
// use up an id too, without entering the table.
std::uint16_t DefaultVoiceApi::takeCallId() {
    // The table holds fewer than 65535 calls, so a free id exists.
    while (nextCallId_ == 0 || calls_.count(nextCallId_) != 0) {
        ++nextCallId_;
    }
    return nextCallId_++;
}

bool DefaultVoiceApi::hasSignal() {
    // The export hands the level over as an unsigned word, so it is turned back into a signed one
    // before the comparison. Any level other than kNoCoverage counts as signal, however weak.
    return static_cast<std::int32_t>(RadioGetSignalLevel()) != radio::kNoCoverage;
}

// Returns null when the table is full or when the first call finds no signal. It posts no message:
// the caller must announce the new call.
Call* DefaultVoiceApi::createCall(std::int32_t state, const std::string& number) {
    // The size is widened to a signed type so that a negative maximum compares properly: with -1,
    // even an empty table counts as full.
    if (static_cast<std::int64_t>(calls_.size()) >= maximumCalls_) {
        return nullptr;
    }
    // Signal is tested only for the call that opens the channel; later calls share the channel
    // that is already open.
    if (calls_.empty()) {
        if (!hasSignal()) {
            LogPrint(1, kSource, __LINE__, "Denying request to open voice channel due to radio state");
            return nullptr;
        }
        VoiceChannelEvent(true).fire();
        if (AudioApi::isRequired() && AudioApi::hasInstance()) {
            AudioApi::instance().audioStart();
        }
        icons_.setFlag(FlagDisplayer::kReceive, true, false);
        icons_.setFlag(FlagDisplayer::kTransmit, true, false);
        callTimer_.startPeriodic(1000);
    }
    auto call = std::make_unique<Call>();
    call->id = takeCallId();
    call->state = state;
    call->number = fittedNumber(number);
    // The raw pointer is taken before the move. It stays valid while the table grows, because the
    // table owns the call through a unique_ptr and the object itself does not move.
    Call* made = call.get();
    calls_.emplace(made->id, std::move(call));
    return made;
}

// Frees the call, so a reference or pointer to it must not be used afterwards.
void DefaultVoiceApi::removeCall(std::uint16_t id) {
    calls_.erase(id);
    if (calls_.empty()) {
        VoiceChannelEvent(false).fire();
        if (AudioApi::isRequired() && AudioApi::hasInstance()) {
            AudioApi::instance().audioStop();
        }
        icons_.setFlag(FlagDisplayer::kReceive, false, false);
        icons_.setFlag(FlagDisplayer::kTransmit, false, false);
        callTimer_.stop();
    }
}

// The id is copied first because removeCall frees the call. By the time kReleased is posted the
// call has left the table, so radioGetCallStatus answers 0 for that id. Conference membership is
// not counted down here.
void DefaultVoiceApi::disconnectCall(Call& call) {
    const std::uint16_t id = call.id;
    fireDisconnected(call.number, "Disconnected");
    removeCall(id);
    post(kReleased, id, 0, 0);
}

// Sets the state, keeps the conference count in step with kJoined and kLeft, moves fellow members
// along and posts the message. A code of 0 changes the state silently. The state must be set
// before the search for a last member, or the leaving call could find itself.
void DefaultVoiceApi::setCallState(Call& call, std::int32_t newState, std::int32_t code, std::int32_t word3) {
    call.state = newState;
    if (code == kLeft) {
        --conferenceMembers_;
        // A conference of one is dissolved: the remaining call becomes a plain active or held one.
        // With two members and one leaving, the count goes 2 to 1, the nested kLeft takes it to 0,
        // and the recursion stops there. The messages for the remaining call therefore go out
        // before the leaving call's own kLeft.
        if (conferenceMembers_ == 1) {
            if (Call* last = findCallByState(kConferenceActive)) {
                setCallState(*last, kActive, kLeft, 0);
                setCallState(*last, kActive, kResumed, 0);
            } else if (Call* held = findCallByState(kConferenceHeld)) {
                setCallState(*held, kHeld, kLeft, 0);
                setCallState(*held, kHeld, kHeldMessage, 0);
            }
        }
    }
    if (code == kJoined) {
        ++conferenceMembers_;
    }
    // A conference is active or held as a whole, so changing one member changes them all. Callers
    // need to pass just one member, and just one message is posted for the group.
    if (inConference(newState)) {
        for (auto& [id, other] : calls_) {
            if (inConference(other->state)) {
                other->state = newState;
            }
        }
    }
    if (code != 0) {
        post(code, call.id, word3, call.state);
    }
}

// --- VoiceApi ---

std::uint32_t DefaultVoiceApi::radioGetPhoneNumber(void* out, std::uint8_t index) {
    if (out == nullptr || index >= ownNumbers_.size()) {
        return 0;
    }
    const std::string& number = ownNumbers_[index];
    std::memcpy(out, number.c_str(), number.size() + 1);
    return 1;
}

std::uint32_t DefaultVoiceApi::radioGetVoiceCapability() {
    switch (Radio::instance().getNetworkType()) {
    case radio::kGprs:
        return 0x11F3D;
    case radio::kCdma: {
        std::array<std::uint8_t, radio::kAvailableNetworksSize> record{};
        RadioGetAvailableNetworks(record.data());
        // The first two bytes form a little-endian number: D4 07 reads as 0x7D4 and gives 0x16083,
        // while a first entry other than 0x7D4 or 2 gives 0x16203.
        const std::uint16_t first = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
        return 0x16003 | (first == 0x7D4 || first == 2 ? 0x80 : 0x200);
    }
    case radio::kIden:
        return 0x3D;
    default:
        return 1;
    }
}

std::uint32_t DefaultVoiceApi::radioGetCallStatus(std::uint16_t id, void* out) {
    const Call* call = findCallById(id);
    if (out == nullptr || call == nullptr) {
        return 0;
    }
    // The record is built completely before the copy, so the caller gets a snapshot that later
    // state changes do not touch.
    const auto record = call->record();
    std::memcpy(out, record.data(), record.size());
    return 1;
}

// Returns 0 when the call may go ahead, otherwise the first reason that applies: a missing SIM
// hides barring, and barring hides a duplicate number. Where no SimApi is required or present, the
// SIM test is skipped.
std::int32_t DefaultVoiceApi::refusalReason(const std::string& number) {
    if (SimApi::isRequired() && SimApi::hasInstance()) {
        SimApi& sim = SimApi::instance();
        if (!sim.isSimInserted() && sim.simIsEmergencyNumber(number.c_str()) == 0) {
            return kNoSim;
        }
    }
    if (services_.isActive(kBaoc) || (services_.isActive(kBoic) && isInternational(number)) ||
        (services_.isActive(kBoicExhc) && goesAbroad(number))) {
        return kBarred;
    }
    if (findCallByNumber(number) != nullptr) {
        return kSameNumber;
    }
    return 0;
}

std::uint16_t DefaultVoiceApi::radioStartCall(void* numberText, std::uint32_t /*unused*/) {
    if (findCallByState(kActive) != nullptr || numberText == nullptr) {
        return 0;
    }
    const std::string number = fittedNumber(static_cast<const char*>(numberText));
    if (const std::int32_t reason = refusalReason(number); reason != 0) {
        // A refused call still gets an id, so the caller can match the kFailed message to its
        // request. The id never enters the table, and a status query for it answers 0.
        const std::uint16_t id = takeCallId();
        post(kFailed, id, reason, 0);
        return id;
    }
    const Call* call = createCall(kDialling, number);
    if (call == nullptr) {
        return 0;
    }
    // The id is copied before the events fire, because a handler that ends the call would free it
    // and leave the pointer dangling.
    const std::uint16_t id = call->id;
    OutgoingCallEvent(number).fire();
    if (answerCalls_) {
        OutgoingCallAcceptedEvent(number).fire();
    }
    return id;
}

std::uint32_t DefaultVoiceApi::radioStopCall(std::uint16_t id) {
    Call* call = findCallById(id);
    if (call == nullptr || call->state == kEnded) {
        return 0;
    }
    // Stopping one member ends the whole conference. The ids are gathered first because
    // disconnectCall erases from the table, which must not happen while looping over it. kLeft is
    // posted directly, since setCallState would turn the last member back into a plain call
    // halfway through.
    if (inConference(call->state)) {
        std::vector<std::uint16_t> members;
        for (const auto& [memberId, member] : calls_) {
            if (inConference(member->state)) {
                members.push_back(memberId);
            }
        }
        for (const std::uint16_t memberId : members) {
            post(kLeft, memberId, 0, 0);
            disconnectCall(*findCallById(memberId));
        }
    } else {
        disconnectCall(*call);
    }
    return 1;
}

// Ends the active call or, failing that, the active conference; a nonzero argument ends the others
// too. Returns 1 even if there was nothing to stop.
std::uint32_t DefaultVoiceApi::radioStopAllCalls(std::uint32_t all) {
    Call* first = findCallByState(kActive);
    if (first == nullptr) {
        first = findCallByState(kConferenceActive);
    }
    if (first != nullptr) {
        radioStopCall(first->id);
    }
    if (all != 0) {
        std::vector<std::uint16_t> remaining;
        for (const auto& [id, call] : calls_) {
            remaining.push_back(id);
        }
        for (const std::uint16_t id : remaining) {
            // Each id is looked up again, because stopping one conference member has already
            // removed the others. Ringing calls go through radioRejectCall so that their event
            // says "Call not answered".
            if (const Call* call = findCallById(id)) {
                if (call->state == kIncoming) {
                    radioRejectCall(id);
                } else {
                    radioStopCall(id);
                }
            }
        }
    }
    return 1;
}

std::uint32_t DefaultVoiceApi::radioRejectCall(std::uint16_t id) {
    Call* call = findCallById(id);
    if (call == nullptr || call->state != kIncoming) {
        return 0;
    }
    fireDisconnected(call->number, "Call not answered");
    // Here kReleased is posted while the call is still in the table and carries kEnded as its last
    // word, unlike in disconnectCall, which removes first and sends 0.
    setCallState(*call, kEnded, kReleased, 0);
    removeCall(id);
    return 1;
}

// Refuses while another call or a conference is active, but a held one does not stand in the way:
// the user holds the first call, then answers the second.
std::uint32_t DefaultVoiceApi::radioAnswerCall(std::uint16_t id) {
    Call* call = findCallById(id);
    if (call == nullptr || call->state != kIncoming || findCallByState(kActive) != nullptr ||
        findCallByState(kConferenceActive) != nullptr) {
        return 0;
    }
    IncomingCallAcceptedEvent(call->number).fire();
    setCallState(*call, kActive, kConnected, 0);
    return 1;
}

// Only one party can be on hold, so a held call or held conference blocks a second one;
// radioSwapCalls is the way to exchange the two.
std::uint32_t DefaultVoiceApi::radioHoldCall() {
    if (findCallByState(kHeld) != nullptr || findCallByState(kConferenceHeld) != nullptr) {
        return 0;
    }
    if (Call* active = findCallByState(kActive)) {
        setCallState(*active, kHeld, kHeldMessage, 0);
        return 1;
    }
    if (Call* member = findCallByState(kConferenceActive)) {
        setCallState(*member, kConferenceHeld, kHeldMessage, 0);
        return 1;
    }
    return 0;
}

std::uint32_t DefaultVoiceApi::radioResumeCall() {
    if (findCallByState(kActive) != nullptr || findCallByState(kConferenceActive) != nullptr) {
        return 0;
    }
    if (Call* held = findCallByState(kHeld)) {
        setCallState(*held, kActive, kResumed, 0);
        return 1;
    }
    if (Call* member = findCallByState(kConferenceHeld)) {
        setCallState(*member, kConferenceActive, kResumed, 0);
        return 1;
    }
    return 0;
}

std::uint32_t DefaultVoiceApi::radioSwapCalls() {
    // All four are looked up before anything changes. Otherwise, with call 1 active and call 2
    // held, call 1 would be found again as held right after being put on hold. As it is, 1 ends up
    // held and 2 active; a lone call simply toggles.
    Call* active = findCallByState(kActive);
    Call* held = findCallByState(kHeld);
    Call* conferenceActive = findCallByState(kConferenceActive);
    Call* conferenceHeld = findCallByState(kConferenceHeld);
    if (active != nullptr) {
        setCallState(*active, kHeld, kHeldMessage, 0);
    }
    if (held != nullptr) {
        setCallState(*held, kActive, kResumed, 0);
    }
    if (conferenceActive != nullptr) {
        setCallState(*conferenceActive, kConferenceHeld, kHeldMessage, 0);
    }
    if (conferenceHeld != nullptr) {
        setCallState(*conferenceHeld, kConferenceActive, kResumed, 0);
    }
    return 1;
}

std::uint32_t DefaultVoiceApi::radioCallTransfer() {
    LogPrint(1, kSource, __LINE__, "RadioCallTransfer NYI");
    return 0;
}

std::uint32_t DefaultVoiceApi::radioGetFdnInfo(void* out) {
    if (out != nullptr) {
        radio::RecordWriter writer(out, 8);
        writer.put32(0, static_cast<std::uint32_t>(fdnAvailable_));
        writer.put32(4, static_cast<std::uint32_t>(fdnEnabled_));
    }
    return 1;
}

std::uint32_t DefaultVoiceApi::radioEnableFdn(std::uint32_t enable) {
    LogPrint(1, kSource, __LINE__, "RadioEnableFdn doesn't really work yet");
    if (fdnAvailable_ == 0) {
        return 0;
    }
    fdnEnabled_ = static_cast<std::int32_t>(enable);
    return 1;
}

void DefaultVoiceApi::fillVoiceInfo(void* record) {
    if (record == nullptr) {
        return;
    }
    radio::RecordWriter writer(record, radio::kDetailedInfoSize);
    std::uint8_t* flags = writer.at(12, 4);
    if (hasSignal()) {
        // The bit is ORed in, so flags already present in the record survive.
        flags[0] |= 4;
    }
    writer.put8(16, static_cast<std::uint8_t>(maximumConferenceMembers_));
    std::uint16_t current = 0;
    std::uint16_t held = 0;
    std::uint16_t ringing = 0;
    for (const auto& [id, call] : calls_) {
        switch (call->state) {
        case kDialling:
        case kActive:
            current = id;
            break;
        case kConferenceActive:
            // The top bit marks a conference: member 5 is reported as 0x8005. Each member
            // overwrites the slot, so the one visited last represents the group.
            current = id | 0x8000;
            break;
        case kHeld:
            held = id;
            break;
        case kConferenceHeld:
            held = id | 0x8000;
            break;
        case kIncoming:
            ringing = id;
            break;
        default:
            break;
        }
    }
    writer.put16(18, current);
    writer.put16(20, held);
    writer.put16(22, ringing);
}

// --- ConferenceCallApi ---

std::uint32_t DefaultVoiceApi::radioAddCallToConference() {
    Call* joining = findCallByState(kActive);
    Call* other = nullptr;
    if (joining != nullptr) {
        other = findCallByState(kConferenceHeld);
        if (other == nullptr) {
            other = findCallByState(kHeld);
            if (other == nullptr) {
                return 0;
            }
            // Counts the held call as the first member; kJoined below raises it to 2. The count
            // has to be set afresh, because radioStopCall ends a conference without counting it
            // down.
            conferenceMembers_ = 1;
        }
    } else {
        joining = findCallByState(kHeld);
        other = findCallByState(kConferenceActive);
        if (joining == nullptr || other == nullptr) {
            return 0;
        }
    }
    setCallState(*joining, kConferenceActive, kJoined, 0);
    setCallState(*other, kConferenceActive, kResumed, 0);
    return 1;
}

std::uint32_t DefaultVoiceApi::radioRemoveCallFromConference(std::uint16_t id) {
    Call* call = findCallById(id);
    if (call == nullptr || !inConference(call->state)) {
        return 0;
    }
    // An active conference is put on hold first, so that the call taken out can be the active one.
    // This fails if something else is already held. From three members, one becomes active and two
    // stay in the held conference; from two, the other becomes a plain held call.
    if (findCallByState(kConferenceActive) != nullptr && radioHoldCall() == 0) {
        return 0;
    }
    setCallState(*call, kActive, kLeft, 0);
    setCallState(*call, kActive, kResumed, 0);
    return 1;
}

// --- the other party ---

void DefaultVoiceApi::handle(const OutgoingCallAcceptedEvent& event) {
    Call* call = findCallByNumber(event.number);
    if (call == nullptr) {
        LogPrint(1, kSource, __LINE__, kNoCallFor, event.number.c_str());
        return;
    }
    setCallState(*call, kActive, kConnected, 3);
}

void DefaultVoiceApi::handle(const ExternalCallDisconnectedEvent& event) {
    Call* call = findCallByNumber(event.number);
    if (call == nullptr) {
        LogPrint(1, kSource, __LINE__, kNoCallFor, event.number.c_str());
        return;
    }
    const std::uint16_t id = call->id;
    // The member leaves while it is still in the table, already marked kEnded so that it is not
    // picked as the last member. If that leaves one member, setCallState turns it back into a
    // plain call.
    if (inConference(call->state)) {
        setCallState(*call, kEnded, kLeft, 0);
    }
    if (event.failureCause != 0) {
        post(kFailed, id, event.failureCause, 0);
    } else {
        post(kReleased, id, 0, 0);
        if (Radio::instance().getNetworkType() == radio::kGprs) {
            post(kReleased, id, 0, 0);
        }
    }
    removeCall(id);
}

// The call never got an id, so no message is posted to the device; only the event reports the
// refusal.
void DefaultVoiceApi::refuseIncoming(const std::string& number, const std::string& reason) {
    fireDisconnected(number, reason);
}

// The order of the tests decides the outcome: barring beats forwarding, and unconditional
// forwarding beats the conditional kinds. Forwarding without coverage must be tried before the
// plain "Out of coverage" refusal, and forwarding on busy before "Busy", or those services would
// never take effect.
void DefaultVoiceApi::handle(const IncomingCallEvent& event) {
    const std::string& number = event.number;
    if (findCallByNumber(number) != nullptr) {
        LogPrint(1, kSource, __LINE__, "Incoming phone call from already connected number");
        return;
    }
    auto forward = [&](const std::string& to) {
        LogPrint(0, kSource, __LINE__, "Call forwarded to %s", to.c_str());
        refuseIncoming(number, kForwardedTo + to);
    };
    if (services_.isActive(kBaic) || (services_.isActive(kBicroam) && services_.roaming)) {
        LogPrint(0, kSource, __LINE__, "Incoming call barred");
        refuseIncoming(number, "Call barred");
        return;
    }
    if (services_.isActive(kCfu)) {
        forward(services_.cfuNumber);
        return;
    }
    if (services_.isActive(kCfnrc) && !hasSignal()) {
        forward(services_.cfnrcNumber);
        return;
    }
    const bool ringing = findCallByState(kIncoming) != nullptr;
    if (services_.isActive(kCfb) && ringing) {
        forward(services_.cfbNumber);
        return;
    }
    if (!hasSignal()) {
        LogPrint(0, kSource, __LINE__, "Incoming call dropped due to radio state");
        refuseIncoming(number, "Out of coverage");
        return;
    }
    if (ringing) {
        refuseIncoming(number, "Busy");
        return;
    }
    const bool inCall = findCallByState(kActive) != nullptr || findCallByState(kConferenceActive) != nullptr;
    if (inCall && !services_.isActive(kCw)) {
        LogPrint(0, kSource, __LINE__, "Incoming call with no call waiting");
        refuseIncoming(number, "Busy");
        return;
    }
    Call* call = createCall(kIncoming, number);
    // Signal was checked above, so null here points to a full table, which counts as busy.
    if (call == nullptr) {
        if (services_.isActive(kCfb)) {
            LogPrint(0, kSource, __LINE__, "Forwarding call to %s", services_.cfbNumber.c_str());
            refuseIncoming(number, kForwardedTo + services_.cfbNumber);
        } else {
            LogPrint(0, kSource, __LINE__, "Incoming call with too many calls already connected");
            refuseIncoming(number, "Busy");
        }
        return;
    }
    if (services_.isActive(kCfnry)) {
        const std::uint16_t id = call->id;
        // The callback carries the id instead of a Call pointer, as the call may be long gone
        // after ten seconds. Locking the weak pointer tells whether the module itself still
        // exists.
        UtcCallbackQueue::callAfter(kNoReplyMs, [alive = std::weak_ptr<DefaultVoiceApi*>(liveness_), id] {
            if (const auto module = alive.lock()) {
                (*module)->onNoReplyTimeout(id);
            }
        });
    }
    // Set before the messages go out, so a status query made in response already sees it.
    call->presentation = event.presentation;
    post(inCall ? kWaitingCall : kIncomingCall, call->id, 0, kIncoming);
    post(kRinging, call->id, 0, kIncoming);
}

void DefaultVoiceApi::onNoReplyTimeout(std::uint16_t id) {
    Call* call = findCallById(id);
    // A call that was answered, rejected or dropped in time fails this test, so the timer never
    // needs cancelling.
    if (call == nullptr || call->state != kIncoming) {
        return;
    }
    setCallState(*call, kEnded, kReleased, 0);
    fireDisconnected(call->number, kForwardedTo + services_.cfnryNumber);
    removeCall(id);
}

// Runs once a second while there are calls, adding a second to each connected or held one, and
// reports at most one duration. An active call wins over a held one whatever their lengths: active
// for 5 seconds and held for 90 reports the 5. Among equals the first visited stays.
void DefaultVoiceApi::onCallTimer() {
    const Call* chosen = nullptr;
    const Call* chosenHeld = nullptr;
    for (auto& [id, call] : calls_) {
        // Relies on the numeric order of the state constants: a state added between kActive and
        // kConferenceHeld would be timed as well.
        if (call->state < kActive || call->state > kConferenceHeld) {
            continue;
        }
        ++call->duration;
        const Call*& best = (call->state == kActive || call->state == kConferenceActive) ? chosen : chosenHeld;
        if (best == nullptr || call->duration > best->duration) {
            best = call.get();
        }
    }
    if (chosen == nullptr) {
        chosen = chosenHeld;
    }
    // durationReports_ silences only the message; the durations keep counting for
    // radioGetCallStatus.
    if (durationReports_ && chosen != nullptr) {
        post(kDuration, chosen->id, chosen->duration, chosen->state);
    }
}

} // namespace tarnel
