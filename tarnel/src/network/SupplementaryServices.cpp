// The supplementary-service half of DefaultVoiceApi: the network's record
// of the subscriber's services and the requests the virtual machine makes
// of it. The barring password is compared, stored and never logged.
#include "DefaultVoiceApi.h"

#include "RadioMessages.h"
#include "RadioRecords.h"
#include "RadioTypes.h"
#include "network/Radio.h"

#include "util/FailureCodes.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace tarnel {

namespace {

const char* const kSource = "src/network/DefaultVoiceApi";

} // namespace

namespace voice {

namespace {

// info() pairs these kinds by index with the four forwarding numbers, so the order here fixes
// where each number lies in the record.
constexpr std::int32_t kForwardingKinds[] = {kCfu, kCfb, kCfnry, kCfnrc};
constexpr std::int32_t kOutgoingBarring[] = {kBaoc, kBoic, kBoicExhc};
constexpr std::int32_t kIncomingBarring[] = {kBaic, kBicroam};

bool isGroup(std::int32_t code) {
    return code == kBarringOutgoing || code == kBarringIncoming;
}

// Any code other than kBarringOutgoing is taken as the incoming group, so callers test isGroup
// first.
template <typename Each>
void forEachMember(std::int32_t group, Each each) {
    if (group == kBarringOutgoing) {
        for (const std::int32_t member : kOutgoingBarring) {
            each(member);
        }
    } else {
        for (const std::int32_t member : kIncomingBarring) {
            each(member);
        }
    }
}

template <std::size_t N>
bool anyOf(const std::int32_t (&codes)[N], const std::set<std::int32_t>& set) {
    for (const std::int32_t code : codes) {
        if (set.count(code) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Leaves room for the terminating NUL: a number of exactly kForwardNumberCapacity characters loses
// its last one, a shorter one is kept whole.
std::string fittedForwardNumber(const std::string& number) {
    return number.size() < kForwardNumberCapacity ? number : number.substr(0, kForwardNumberCapacity - 1);
}

bool isInternational(const std::string& number) {
    return !number.empty() && number[0] == '+';
}

// International numbers count as abroad unless a 1 follows the plus: "+44" goes abroad, "+1555"
// does not, and neither does "555", which has no plus. A lone "+" counts as abroad.
bool goesAbroad(const std::string& number) {
    return isInternational(number) && (number.size() < 2 || number[1] != '1');
}

// Answers for single services only. A group code is logged and reported as not available, although
// setAvailable and setActive accept one.
bool ServiceState::isAvailable(std::int32_t code) const {
    if (isGroup(code)) {
        LogPrint(2, kSource, __LINE__, "isAvailable: Bad SS_OPTION");
        return false;
    }
    return available.count(code) != 0;
}

bool ServiceState::isActive(std::int32_t code) const {
    if (isGroup(code)) {
        LogPrint(2, kSource, __LINE__, "isActive: Bad SS_OPTION");
        return false;
    }
    return available.count(code) != 0 && active.count(code) != 0;
}

// A group code is applied to each of its members, and the group code itself is not stored, so the
// sets hold single services.
void ServiceState::setAvailable(std::int32_t code, bool on) {
    if (isGroup(code)) {
        forEachMember(code, [&](std::int32_t member) { setAvailable(member, on); });
        return;
    }
    if (on) {
        available.insert(code);
    } else {
        // Deactivating first keeps active a subset of available. Without it, a service withdrawn
        // while active would become active again as soon as it was offered anew.
        setActive(code, false);
        available.erase(code);
    }
}

// Returns false only when a single service that is not available is to be switched on. Switching
// off succeeds even if the service was not active.
bool ServiceState::setActive(std::int32_t code, bool on) {
    if (isGroup(code)) {
        // The members' results are dropped: a group call returns true even when some members were
        // not available and stayed off.
        forEachMember(code, [&](std::int32_t member) { setActive(member, on); });
        return true;
    }
    if (!on) {
        active.erase(code);
        return true;
    }
    if (available.count(code) == 0) {
        return false;
    }
    active.insert(code);
    return true;
}

void ServiceState::provisionDefaults() {
    for (const std::int32_t code :
         {kBaoc, kBoic, kBoicExhc, kBaic, kBicroam, kCfu, kCfb, kCfnry, kCfnrc, kClir, kClip, kCw}) {
        setAvailable(code, true);
    }
    // Has to follow the loop, because setActive refuses a service that is not yet available.
    setActive(kCw, true);
}

// Null tells callers that the code is not a forwarding kind; the pointer otherwise refers to this
// object's own string.
std::string* ServiceState::forwardNumber(std::int32_t kind) {
    switch (kind) {
    case kCfu:
        return &cfuNumber;
    case kCfb:
        return &cfbNumber;
    case kCfnry:
        return &cfnryNumber;
    case kCfnrc:
        return &cfnrcNumber;
    default:
        return nullptr;
    }
}

// Builds the record from the current state at each call: five availability flags at offsets 0 to
// 16, ten activity flags at 20 to 56, then the four numbers from 60. Flags are 32-bit
// little-endian, so testing the first byte of one, as the request methods do, is enough.
std::array<std::uint8_t, kSsInfoSize> ServiceState::info() const {
    std::array<std::uint8_t, kSsInfoSize> bytes{};
    radio::RecordWriter writer(bytes.data(), bytes.size());
    auto flag = [&](std::size_t offset, bool on) { writer.put32(offset, on ? 1 : 0); };
    flag(0, anyOf(kForwardingKinds, available));
    flag(4, anyOf(kOutgoingBarring, available));
    flag(8, anyOf(kIncomingBarring, available));
    flag(12, available.count(kClir) != 0);
    flag(16, available.count(kClip) != 0);
    // The position in this list is the field's position in the record: kCfu at 20, kBaoc at 36,
    // kCw at 56. Reordering it changes what the device reads.
    const std::int32_t activeFlags[] = {kCfu, kCfb, kCfnry, kCfnrc, kBaoc, kBoic, kBoicExhc, kBaic, kBicroam, kCw};
    std::size_t offset = 20;
    for (const std::int32_t code : activeFlags) {
        flag(offset, isActive(code));
        offset += 4;
    }
    const std::string* numbers[] = {&cfuNumber, &cfbNumber, &cfnryNumber, &cfnrcNumber};
    for (std::size_t kind = 0; kind < 4; ++kind) {
        // A deactivated forwarding keeps its stored number, but the record leaves that field zero.
        if (isActive(kForwardingKinds[kind])) {
            writer.putText(60 + kind * kForwardNumberCapacity, *numbers[kind], kForwardNumberCapacity);
        }
    }
    return bytes;
}

} // namespace voice

namespace {

using namespace voice;

// Posts the outcome as a radio message, with the reason in word3; 0 accompanies success. This is
// separate from the value the request method returns.
void answer(std::int32_t code, std::int32_t reason = 0) {
    postRadioMessage(code, 0, reason, 0, 0, 0);
}

void refuse(std::int32_t reason) {
    answer(kServiceRefused, reason);
}

void done() {
    answer(kServiceDone);
}

// Acceptable in form: the first four characters are decimal digits.
bool passwordForm(const char* password) {
    if (password == nullptr) {
        return false;
    }
    // Stops at the first character that is not a digit, the NUL included, so a string shorter than
    // four characters is not read past its end. Characters after the fourth are not examined.
    for (int i = 0; i < 4; ++i) {
        if (std::isdigit(static_cast<unsigned char>(password[i])) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Compares the whole string, so "12345" passes the form test but does not match a stored "1234".
bool DefaultVoiceApi::passwordMatches(const char* password) const {
    return services_.password == password;
}

// kBaic or kBaoc bars forwarding to every number. kBoic bars those with a leading plus, kBoicExhc
// only those that go abroad: "+1555" is barred by the former but not the latter.
bool DefaultVoiceApi::forwardingBarred(const std::string& number) const {
    return services_.isActive(kBaic) || services_.isActive(kBaoc) ||
           (services_.isActive(kBoic) && isInternational(number)) ||
           (services_.isActive(kBoicExhc) && goesAbroad(number));
}

std::uint32_t DefaultVoiceApi::radioFlash(void* /*unused*/) {
    if (Radio::instance().getNetworkType() != radio::kCdma) {
        ::tarnel::services().failures().reportFailure("Unsupported API: RadioFlash", failure_code::kUnsupportedApi, true);
    }
    LogPrint(1, kSource, __LINE__, "RadioFlash NYI");
    return 0;
}

// Gives the number of the first active kind in the order listed, so kCfu wins. Returns 0 and
// leaves the buffer untouched when none is active; a null buffer still gets the yes or no.
std::uint32_t DefaultVoiceApi::ssGetFwdToNumber(void* out) {
    for (const std::int32_t kind : {kCfu, kCfb, kCfnry, kCfnrc}) {
        if (services_.isActive(kind)) {
            if (out != nullptr) {
                const std::string& number = *services_.forwardNumber(kind);
                // Copies the NUL too. The caller's buffer must hold kForwardNumberCapacity bytes,
                // the most a number stored through fittedForwardNumber takes.
                std::memcpy(out, number.c_str(), number.size() + 1);
            }
            return 1;
        }
    }
    return 0;
}

// Returns 1 on every path; whether the request was granted is told only by the posted message.
std::uint32_t DefaultVoiceApi::radioSetForwardingNumber(const char* numberText, std::uint32_t kindWord) {
    const auto kind = static_cast<std::int32_t>(kindWord);
    if (!services_.isAvailable(kind)) {
        LogPrint(1, kSource, __LINE__, "RadioSetForwardingNumber: SS_OPTION not available");
        refuse(kNotAvailable);
        return 1;
    }
    std::string* forwardTo = services_.forwardNumber(kind);
    // An available service that is not a forwarding kind, such as kCw, is acknowledged without
    // changing anything.
    if (forwardTo == nullptr) {
        done();
        return 1;
    }
    // Fitted before the barring test, so the number tested is the one stored. A null text becomes
    // an empty number, which is never international.
    const std::string number = fittedForwardNumber(numberText == nullptr ? "" : numberText);
    if (forwardingBarred(number) || (kind == kCfb && services_.isActive(kBicroam) && services_.roaming)) {
        refuse(kNotAvailable);
        return 1;
    }
    // Unconditional and conditional forwarding exclude each other: kCfu switches the other three
    // off, while any of those switches off kCfu alone and may be active beside the other two.
    if (kind == kCfu) {
        services_.setActive(kCfu, true);
        for (const std::int32_t conditional : {kCfb, kCfnry, kCfnrc}) {
            services_.setActive(conditional, false);
        }
    } else {
        services_.setActive(kCfu, false);
        services_.setActive(kind, true);
    }
    *forwardTo = number;
    done();
    return 1;
}

std::uint32_t DefaultVoiceApi::radioDeactivateForwarding() {
    if (services_.info()[0] == 0) {
        LogPrint(1, kSource, __LINE__, "RadioDeactivateForwarding: Forwarding not active");
        refuse(kNotAvailable);
        return 1;
    }
    for (const std::int32_t kind : {kCfu, kCfb, kCfnry, kCfnrc}) {
        services_.setActive(kind, false);
    }
    done();
    return 1;
}

std::uint32_t DefaultVoiceApi::radioIsCfuActive() {
    return services_.isActive(kCfu) ? 1 : 0;
}

// Answers through the return value alone and posts no message; 0 means call waiting is not
// available.
std::uint32_t DefaultVoiceApi::radioActivateCallWaiting(std::uint32_t /*unused*/) {
    return services_.setActive(kCw, true) ? 1 : 0;
}

// Returns 0, with no message posted, only when the password is malformed. Otherwise it returns 1
// and posts one answer. Availability is tested before the password, so an unavailable service is
// refused with kNotAvailable whatever the password.
std::uint32_t DefaultVoiceApi::radioActivateBarring(const char* password, std::uint32_t kindWord) {
    if (!passwordForm(password)) {
        return 0;
    }
    const auto kind = static_cast<std::int32_t>(kindWord);
    if (!services_.isAvailable(kind)) {
        LogPrint(1, kSource, __LINE__, "RadioActivateBarring: SS_OPTION not available");
        refuse(kNotAvailable);
        return 1;
    }
    if (!passwordMatches(password)) {
        LogPrint(1, kSource, __LINE__, "RadioActivateBarring: Bad password");
        refuse(kBadPassword);
        return 1;
    }
    auto anyActive = [this](std::initializer_list<std::int32_t> codes) {
        for (const std::int32_t code : codes) {
            if (services_.isActive(code)) {
                return true;
            }
        }
        return false;
    };
    // Looks only at active forwardings, since the number of an inactive one stays stored.
    auto forwardsAbroad = [this] {
        for (const std::int32_t kind : {kCfu, kCfb, kCfnry, kCfnrc}) {
            if (services_.isActive(kind) && goesAbroad(*services_.forwardNumber(kind))) {
                return true;
            }
        }
        return false;
    };
    // The one service switched on and the ones it replaces.
    auto switchTo = [this](std::int32_t on, std::initializer_list<std::int32_t> off) {
        services_.setActive(on, true);
        for (const std::int32_t code : off) {
            services_.setActive(code, false);
        }
        done();
    };
    const bool forwarding = anyActive({kCfu, kCfb, kCfnry, kCfnrc});
    switch (kind) {
    // Barring and forwarding are kept consistent from both sides: what forwardingBarred refuses
    // while a barring is active is refused here while such a forwarding is active.
    case kBaoc:
        forwarding ? refuse(kNotAvailable) : switchTo(kBaoc, {kBoic, kBoicExhc});
        break;
    // Forwarding within the country or to a "+1" number does not stand in the way of this barring;
    // only one that goes abroad does.
    case kBoic:
        forwardsAbroad() ? refuse(kNotAvailable) : switchTo(kBoic, {kBaoc, kBoicExhc});
        break;
    case kBoicExhc:
        forwardsAbroad() ? refuse(kNotAvailable) : switchTo(kBoicExhc, {kBaoc, kBoic});
        break;
    case kBaic:
        forwarding ? refuse(kNotAvailable) : switchTo(kBaic, {kBicroam});
        break;
    // Unconditional forwarding blocks this barring everywhere, the conditional kinds only while
    // roaming.
    case kBicroam: {
        const bool refused = services_.isActive(kCfu) || (services_.roaming && anyActive({kCfb, kCfnry, kCfnrc}));
        refused ? refuse(kNotAvailable) : switchTo(kBicroam, {kBaic});
        break;
    }
    default:
        done();
        break;
    }
    return 1;
}

// Works on a whole group: a single barring code such as kBaoc matches neither test below and is
// refused. A malformed password returns 0 without a message.
std::uint32_t DefaultVoiceApi::radioDeactivateBarring(const char* password, std::uint32_t groupWord) {
    if (!passwordForm(password)) {
        return 0;
    }
    if (!passwordMatches(password)) {
        LogPrint(1, kSource, __LINE__, "RadioDeactivateBarring: Bad password");
        refuse(kBadPassword);
        return 1;
    }
    const auto group = static_cast<std::int32_t>(groupWord);
    const auto summary = services_.info();
    // Bytes 4 and 8 are the availability flags of outgoing and incoming barring, so a group with
    // an available member is acknowledged even if none was active.
    if ((group == kBarringOutgoing && summary[4] != 0) || (group == kBarringIncoming && summary[8] != 0)) {
        services_.setActive(group, false);
        done();
    } else {
        refuse(kNotAvailable);
    }
    return 1;
}

std::uint32_t DefaultVoiceApi::radioGetSsInfo(void* out) {
    if (out != nullptr) {
        const auto record = services_.info();
        std::memcpy(out, record.data(), record.size());
    }
    return 1;
}

std::uint32_t DefaultVoiceApi::radioQuerySsInfo() {
    done();
    return 1;
}

std::uint32_t DefaultVoiceApi::radioSsOptionQuery(std::uint32_t /*unused*/) {
    done();
    return 1;
}

// 0 means not available, 1 available but inactive, 3 available and active. A group code gives 0.
std::uint32_t DefaultVoiceApi::radioSsOptionQueryResult(std::uint32_t optionWord) {
    const auto option = static_cast<std::int32_t>(optionWord);
    if (!services_.isAvailable(option)) {
        return 0;
    }
    return services_.isActive(option) ? 3 : 1;
}

// The new password must have the same form as the old. With no barring service available the
// change is refused before the old password is compared.
std::uint32_t DefaultVoiceApi::radioSetCallRestrictionPassword(const char* oldPassword, const char* newPassword) {
    if (!passwordForm(oldPassword) || !passwordForm(newPassword)) {
        return 0;
    }
    const auto summary = services_.info();
    if (summary[4] == 0 && summary[8] == 0) {
        refuse(kNotAvailable);
    } else if (!passwordMatches(oldPassword)) {
        refuse(kBadPassword);
    } else {
        services_.password = newPassword;
        done();
    }
    return 1;
}

// Withdrawing a service also deactivates it, and a group code reaches all its members, both
// through setAvailable.
void DefaultVoiceApi::handle(const SupplementaryServiceProvisioningEvent& event) {
    services_.setAvailable(event.option, event.provisioned);
}

} // namespace tarnel
