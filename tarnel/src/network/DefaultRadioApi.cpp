/*
 * Keeps the radio's power state, signal level and the application's registration, and serves the
 * radio exports from them. Switching the radio fires events for the other modules; the coverage
 * event fired at switch-on also returns to this class, which turns it into a signal-level message
 * for the handheld. The last level is stored even while the radio is off, but signalLevel() then
 * gives kNoCoverage, so code that reports the level has to go through that method. Registration is
 * needed for radioSetup, while messages are posted regardless of it.
 */
#include "DefaultRadioApi.h"

#include "CoverageDialogue.h"
#include "RadioMessages.h"
#include "RadioRecords.h"
#include "RadioTypes.h"
#include "network/Radio.h"
#include "network/radio_setup.h"

#include "api/ExportedApiGuard.h"
#include "api/Exports.h"
#include "kernel/HandheldMessage.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/FailureCodes.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <algorithm>
#include <array>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultRadioApi);

namespace tarnel {

namespace {

const char* const kSource = "src/network/DefaultRadioApi";
constexpr int kHandlerPriority = 50;
constexpr std::size_t kImsiLength = 15;
constexpr std::uint16_t kSqeLevel = 32;

// Fixed values of the CDMA and Mobitex parts of the detailed information.
constexpr std::uint32_t kCdmaWord24 = 1;
constexpr std::uint16_t kCdmaWord28 = 2;
constexpr std::uint16_t kCdmaWord30 = 3;
constexpr std::uint16_t kCdmaWord118 = 273;
constexpr std::uint16_t kCdmaWord120 = 1125;
constexpr std::array<std::uint8_t, 4> kCdmaBytes122 = {1, 76, 153, 1};
constexpr std::uint32_t kMobitexWord40 = 128;
constexpr std::uint32_t kMobitexWord48 = 1;
constexpr std::uint16_t kMobitexWord36 = 46131;

} // namespace

DefaultRadioApi::DefaultRadioApi(OptionSet& options) : signalLevel_(radio::kStartLevel) {
    // May run for every new instance, as the installation itself happens once per process.
    CoverageDialogue::installMenuItem();
    EventTemplate<NetworkCoverageEvent, Event>::Handler::connect(*this, kHandlerPriority);
    // The option is looked up for CDMA only; on other types imsi_ stays empty.
    if (networkType() == radio::kCdma) {
        imsi_ = optionCast<std::string>(options.findOption("imsi")).getValue();
    }
    // The setting works by connecting the handler or not: when it is off, StartingUpEvent does not
    // reach this object and the radio waits for radioOnOff.
    if (optionCast<bool>(options.findOption("on-at-startup")).getValue()) {
        EventTemplate<StartingUpEvent, Event>::Handler::connect(*this, kHandlerPriority);
    }
}

std::uint8_t DefaultRadioApi::networkType() const {
    return Radio::instance().getNetworkType();
}

// Accepts either of two types; a caller that supports just one passes it twice. The check only
// reports, so if reportFailure returns, the calling export goes on and gives its usual result.
void DefaultRadioApi::checkType(const char* exportName, std::uint8_t type, std::uint8_t otherType) const {
    const std::uint8_t actual = networkType();
    if (actual != type && actual != otherType) {
        services().failures().reportFailure(std::string("Unsupported API: ") + exportName,
                                            failure_code::kUnsupportedApi, true);
    }
}

std::int32_t DefaultRadioApi::signalLevel() const {
    return radioOn_ ? signalLevel_ : radio::kNoCoverage;
}

std::uint32_t DefaultRadioApi::radioGetCapabilities() {
    return 0;
}

// The record must have room for kDetailedInfoSize bytes. It is cleared first, so fields that do
// not apply to the network type read as zero. The words at 0 to 12 are common, while later offsets
// depend on the type: the word at 24 is a constant for CDMA but comes from the device information
// for Mobitex.
void DefaultRadioApi::radioGetDetailedInfo(void* record) {
    if (record == nullptr) {
        reportFatal(kSource, __LINE__, "RadioGetDetailedInfo passed a NULL pointer");
        return;
    }
    radio::RecordWriter info(record, radio::kDetailedInfoSize);
    info.clear();
    std::array<std::uint8_t, radio::kDeviceInfoSize> device{};
    KovGetDeviceInfo(device.data());
    const platform::ByteReader deviceFields(device.data(), device.size());
    // A field that the reader cannot supply becomes 0 instead of stopping the call.
    info.put32(4, deviceFields.u32At(radio::kDevicePinOffset).value_or(0));
    info.put32(0, RadioOnOff(3));
    info.put32(8, static_cast<std::uint32_t>(signalLevel()));
    if (hasImplementation<NetworkApi>()) {
        info.put32(12, NetworkApi::instance().getServiceFlags());
    }
    const std::uint8_t type = networkType();
    if (type == radio::kCdma) {
        // Zeroed beforehand, so the two fields taken from it are 0 if the export writes nothing.
        std::array<std::uint8_t, radio::kAvailableNetworksSize> networks{};
        RadioGetAvailableNetworks(networks.data());
        info.put32(24, kCdmaWord24);
        info.put16(28, kCdmaWord28);
        info.put16(30, kCdmaWord30);
        const platform::ByteReader networkFields(networks.data(), networks.size());
        info.put16(116, networkFields.u16At(0).value_or(0));
        info.put16(32, networkFields.u16At(2).value_or(0));
        if (hasImplementation<CdmaNetworkApi>()) {
            // Written straight into the record through a pointer to its home systems part, so the
            // table copied by getHomeSystems must not exceed kHomeSystemsSize.
            CdmaNetworkApi::instance().getHomeSystems(info.at(radio::kHomeSystemsOffset, radio::kHomeSystemsSize));
        }
        info.put16(118, kCdmaWord118);
        info.put16(120, kCdmaWord120);
        for (std::size_t i = 0; i < kCdmaBytes122.size(); ++i) {
            // Fills offsets 122 to 125.
            info.put8(122 + i, kCdmaBytes122[i]);
        }
    } else if (type == radio::kMobitex) {
        info.put32(48, kMobitexWord48);
        info.put32(52, radioOn_ ? 1 : 0);
        info.put32(56, radioOn_ ? 1 : 0);
        info.put32(40, kMobitexWord40);
        info.put32(24, deviceFields.u32At(radio::kDeviceEsnOffset).value_or(0));
        info.put16(36, kMobitexWord36);
    }
    if (hasImplementation<VoiceApi>()) {
        // Runs last and gets the raw record, so what the voice module writes stands over the
        // values set above.
        VoiceApi::instance().fillVoiceInfo(record);
    }
}

// The first registration posts the present state, so the application need not wait for a change to
// learn it. A repeated one posts nothing until radioDeregister has been called in between.
void DefaultRadioApi::radioRegister() {
    if (registered_) {
        return;
    }
    registered_ = true;
    if (radioOn_) {
        postRadioMessage(radio::kSignalLevel, signalLevel(), 0, 0, 0, 0);
    } else {
        postRadioMessage(radio::kRadioOff, 0, 0, 0, 0, 0);
    }
}

void DefaultRadioApi::radioDeregister() {
    registered_ = false;
}

std::uint32_t DefaultRadioApi::radioGetSignalLevel() {
    return static_cast<std::uint32_t>(signalLevel());
}

// The result is the state before the call: mode 1 on a radio that is off returns kOff, and a
// following mode 3, which changes nothing, returns kOn. A call made from a handler while the
// events below are being fired returns kSwitchingOn or kSwitchingOff.
std::uint32_t DefaultRadioApi::radioOnOff(std::uint32_t mode) {
    const std::uint32_t state = switching_ ? (radioOn_ ? kSwitchingOn : kSwitchingOff) : (radioOn_ ? kOn : kOff);
    if (mode > 3) {
        LogPrint(1, kSource, __LINE__, "Unknown mode passed to RadioOnOff");
    } else if (mode == 1 || mode == 2) {
        if (radioOn_ || switching_) {
            LogPrint(1, kSource, __LINE__, "Radio was already on");
        } else {
            // Set around the events so that a handler that calls back in cannot start a second
            // switch; such a call is logged and ignored.
            switching_ = true;
            // Must precede the events: with radioOn_ still false, signalLevel() would give
            // kNoCoverage, and the coverage handler would return without posting the level.
            radioOn_ = true;
            RadioOnOffEvent(true).fire();
            NetworkCoverageEvent(signalLevel()).fire();
            switching_ = false;
        }
    } else if (mode == 0) {
        if (!radioOn_ || switching_) {
            LogPrint(1, kSource, __LINE__, "Radio was already off");
        } else {
            switching_ = true;
            // Switching off fires no coverage event and keeps signalLevel_, so the old level is
            // there again at the next switch-on. Meanwhile signalLevel() gives kNoCoverage.
            radioOn_ = false;
            RadioOnOffEvent(false).fire();
            postRadioMessage(radio::kRadioOff, 0, 0, 0, 0, 0);
            switching_ = false;
        }
    }
    return state;
}

// Returns 0xFFFFFFFF on every path, even after the voice module has been given the request, so the
// result tells the caller nothing about what was done.
std::uint32_t DefaultRadioApi::radioSetup(std::uint32_t configWord, std::uint32_t argument) {
    constexpr std::uint32_t kRefused = 0xFFFFFFFFu;
    if (!registered_) {
        LogPrint(1, kSource, __LINE__, "RadioSetup called when app not registered");
        return kRefused;
    }
    if (configWord == RADIO_SETUP_APP_CONFIG) {
        LogPrint(1, kSource, __LINE__, "Request for app config word %08X", argument);
        return kRefused;
    }
    const bool reportsWord = configWord == RADIO_SETUP_REPORTS_ON || configWord == RADIO_SETUP_REPORTS_OFF;
    // Only the two report words reach the voice module, and the ON word alone passes true.
    if (reportsWord && hasImplementation<VoiceApi>()) {
        VoiceApi::instance().setDurationReports(configWord == RADIO_SETUP_REPORTS_ON);
    }
    LogPrint(1, kSource, __LINE__, "RadioSetup( %08X, %08X ) NYI", configWord, argument);
    return kRefused;
}

std::uint32_t DefaultRadioApi::radioGetZephraExperienceMode() {
    return 0;
}

void DefaultRadioApi::radioSetZephraExperienceMode(std::uint32_t /*mode*/) {}

bool DefaultRadioApi::isRegistered() {
    return registered_;
}

std::uint32_t DefaultRadioApi::radioGetGprsState() {
    checkType("RadioGetGprsState", radio::kGprs, radio::kWlan);
    constexpr std::uint32_t kAttached = 2;
    // A radio that is off counts as having no coverage, so the result is then 0 as well.
    return signalLevel() == radio::kNoCoverage ? 0 : kAttached;
}

std::uint32_t DefaultRadioApi::radioGetCurrentHomeZoneTag(void* /*pointer*/, std::uint32_t /*value*/) {
    checkType("RadioGetCurrentHomeZoneTag", radio::kGprs, radio::kWlan);
    LogPrint(1, kSource, __LINE__, "RadioGetCurrentHomeZoneTag NYI");
    return 0;
}

// Copies at most 15 bytes: an 18-character option gives its first 15, a shorter one leaves the
// rest of the buffer untouched. No terminating zero is written and the length is not returned, so
// a caller that needs a string must prepare the buffer.
void DefaultRadioApi::radioGetIMSI(void* buffer) {
    checkType("RadioGetIMSI", radio::kCdma, radio::kCdma);
    const std::size_t length = std::min(imsi_.size(), kImsiLength);
    if (buffer != nullptr) {
        std::memcpy(buffer, imsi_.data(), length);
    }
}

std::uint32_t DefaultRadioApi::radioSetFastDormancy(std::uint32_t request, std::uint32_t /*value*/) {
    checkType("RadioSetFastDormancy", radio::kCdma, radio::kCdma);
    // The top bit decides: 0 and 1 give 1, while 0x80000000 is negative as a signed number and
    // gives 0.
    return static_cast<std::int32_t>(request) >= 0 ? 1 : 0;
}

std::uint16_t DefaultRadioApi::radioGetSqeLevel() {
    checkType("RadioGetSqeLevel", radio::kIden, radio::kIden);
    return kSqeLevel;
}

void DefaultRadioApi::handle(const NetworkCoverageEvent& event) {
    // Stored before the test of the radio, so a level of -90 set while it is off is the one
    // announced at the next switch-on.
    signalLevel_ = event.level;
    if (!radioOn_) {
        return;
    }
    {
        // The application task may be about to receive the queued message:
        // it is found and changed with interrupts disabled, so that it is
        // taken either before or after the change, never half-changed.
        InterruptsDisabled disabled;
        // A level message still waiting in the queue is updated in place. If -60 and then -80
        // arrive before the application reads, it gets one message with -80 and the queue does not
        // fill with outdated levels.
        HandheldMessage* queued = findQueuedMessage(radio::kApplicationTask, radio::kDeviceRadio,
                                                    static_cast<std::uint32_t>(radio::kSignalLevel));
        if (queued != nullptr) {
            queued->subMessage = static_cast<std::uint32_t>(event.level);
            return;
        }
    }
    // Reached only when no level message was waiting, and after the block has ended, so interrupts
    // are no longer held off by this method while posting.
    postRadioMessage(radio::kSignalLevel, event.level, 0, 0, 0, 0);
}

void DefaultRadioApi::handle(const StartingUpEvent& /*event*/) {
    // Takes the same path as a switch-on by the application, with its events; if the radio is
    // already on, the call is merely logged.
    radioOnOff(1);
}

} // namespace tarnel
