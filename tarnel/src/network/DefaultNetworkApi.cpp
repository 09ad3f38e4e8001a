/*
 * Holds the list of simulated networks, answers the handheld's questions about it, and works out
 * whether the packet-data channel is open. The constructor fills the list by network type before
 * it connects the handlers. Four handlers each store one fact and call evaluate, which fires
 * DataChannelOpenEvent when the combined state changes; the class handles that event as well and
 * then posts the network status message. Signal level and radio state are not taken from the
 * stored facts in the query methods but asked for through the radio exports.
 */
#include "DefaultNetworkApi.h"

#include "RadioMessages.h"
#include "network/Radio.h"

#include "api/ExportedApiGuard.h"
#include "api/Exports.h"
#include "api/TransportInterfaces.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"
#include "util/Services.h"
#include "util/TextHelpers.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultNetworkApi);

namespace tarnel {

namespace {

const char* const kSource = "src/network/DefaultNetworkApi";
const char* const kUnsupportedType = "The current network type is not supported";

// Flags for getServiceFlags: kNoSimService is returned alone, the others are combined by OR.
constexpr std::uint32_t kNoSimService = 1;
constexpr std::uint32_t kVoiceService = 2;
constexpr std::uint32_t kPacketDataService = 4;
constexpr std::uint32_t kDirectConnectService = 0x20;

// The text of a definition option; an option without a value is an empty
// definition.
std::string definitionText(const Option& option) {
    return option.isSet() ? option.getValueText() : std::string();
}

} // namespace

// Where no SIM module is required, simInserted_ starts true, as the channel must not wait for a
// SimInsertedEvent. The radio and coverage facts start false, so the channel stays closed until
// both events have arrived.
DefaultNetworkApi::DefaultNetworkApi(OptionSet& options)
    : networkType_(Radio::instance().getNetworkType()), simInserted_(!SimApi::isRequired()) {
    switch (networkType_) {
    case radio::kGprs:
        readDefinitions(options, false);
        networks_.finishGprs();
        break;
    case radio::kCdma:
        readDefinitions(options, true);
        networks_.finishCdma();
        break;
    case radio::kIden:
        networks_.fillIden();
        break;
    case radio::kWlan:
        networks_.fillWlan();
        break;
    default:
        reportFatal(kSource, __LINE__, kUnsupportedType);
        break;
    }
    // Connected after the list is filled, because the handler of DataChannelOpenEvent reads the
    // network identifier from it.
    EventTemplate<RadioOnOffEvent, Event>::Handler::connect(*this, 40);
    EventTemplate<VoiceChannelEvent, VoiceEvent>::Handler::connect(*this, 40);
    EventTemplate<NetworkCoverageEvent, Event>::Handler::connect(*this, 50);
    EventTemplate<SimInsertedEvent, Event>::Handler::connect(*this, 80);
    EventTemplate<DataChannelOpenEvent, Event>::Handler::connect(*this, 40);
}

// Takes each option of the group as one definition. The exception is caught inside the loop, so a
// bad number costs that one network and the rest are still read. The limit serves the log text
// only; NetworkRecord itself decides when it is full, and each definition it turns away gets its
// own log entry.
void DefaultNetworkApi::readDefinitions(OptionSet& options, bool cdma) {
    const std::size_t limit = cdma ? NetworkRecord::kMaxCdmaNetworks : NetworkRecord::kMaxGprsNetworks;
    for (const auto& [name, option] : options.findSet("networks").getOptions()) {
        const std::string definition = definitionText(*option);
        try {
            const NetworkRecord::Added added = cdma ? networks_.addCdma(definition) : networks_.addGprs(definition);
            if (added == NetworkRecord::Added::Full) {
                LogPrint(1, kSource, __LINE__, "Only %d networks can be simulated; left out: %s",
                         static_cast<int>(limit), definition.c_str());
            }
        } catch (const BadNumberException& error) {
            // The user may go on without the network; an unattended run,
            // which takes the default answer, ends as a failure.
            Shell& shell = services().shell();
            shell.showFatalErrorFromAnyThread(
                "Error parsing network definition:\n" + definition + "\n(" + error.getMessage() + ")", "Warning",
                false, true, shell.isInteractive());
        }
    }
    // Reached with an empty group as well as with one in which no definition could be added. Both
    // branches end in the shutdown request with exit code 1.
    if (networks_.count() == 0) {
        // The same dialogue in an unattended run writes the failure file.
        Shell& shell = services().shell();
        if (shell.isInteractive()) {
            shell.showError("At least one valid network must be specified.", "Error", false, true);
        } else {
            shell.showFatalErrorFromAnyThread("At least one valid network must be specified.", "Error", false, true,
                                              false);
        }
        shell.requestShutdown(1);
    }
}

// The list is fixed at construction, so there is nothing to search for and the completion message
// can be posted within the call.
void DefaultNetworkApi::radioScanForNetworks() {
    postRadioMessage(radio::kScanDone, 0, 0, 0, 0, 0);
}

void DefaultNetworkApi::radioAbortScanForNetworks() {}

// The caller's buffer must hold the whole record. Mode 3 asks for the radio's state without
// switching it; in any state but 1 the record is zeroed and its first word set to 0xFFFFFFFF, so
// no network data is given out. A null pointer is ignored.
void DefaultNetworkApi::getAvailableNetworks(void* record) {
    if (record == nullptr) {
        return;
    }
    if (RadioOnOff(3) == 1) {
        std::memcpy(record, networks_.bytes().data(), networks_.bytes().size());
        return;
    }
    radio::RecordWriter writer(record, radio::kAvailableNetworksSize);
    writer.clear();
    writer.put32(0, 0xFFFFFFFFu);
}

// The selection applies to GPRS alone; on other types the call is logged and the record stays as
// it is.
void DefaultNetworkApi::radioChangeNetworks(std::uint16_t mnc, std::uint16_t mcc) {
    if (networkType_ != radio::kGprs) {
        LogPrint(1, kSource, __LINE__, "RadioChangeNetworks only implemented for GPRS");
        return;
    }
    if (networks_.select(mnc, mcc)) {
        evaluate();
    }
}

void DefaultNetworkApi::radioSetNetworkSelectionMode(std::uint32_t mode) {
    selectionMode_ = mode;
}

std::uint32_t DefaultNetworkApi::radioGetNetworkSelectionMode() {
    return selectionMode_;
}

std::uint32_t DefaultNetworkApi::radioGetAvailableNetworkSelectionModes() {
    switch (networkType_) {
    case radio::kGprs:
        return 9;
    case radio::kCdma: {
        // The first 16 bits of the record decide: 2004 or 2 gives 38, any other value, such as
        // 100, gives 33.
        const std::uint16_t sid = networks_.u16At(0);
        return sid == 2004 || sid == 2 ? 38 : 33;
    }
    case radio::kIden:
    case radio::kWlan:
        return 1;
    default:
        reportFatal(kSource, __LINE__, kUnsupportedType);
        return 0;
    }
}

void DefaultNetworkApi::radioRoamNow() {
    LogPrint(1, kSource, __LINE__, "RadioRoamNow NYI");
}

std::uint32_t DefaultNetworkApi::radioGetBandMode() {
    LogPrint(1, kSource, __LINE__, "RadioGetBandMode NYI");
    return 0;
}

// The order of the tests matters: without coverage the result is 0 even if the SIM is missing, and
// a missing SIM hides the services. In coverage with the SIM inserted, UDP and voice modules
// without direct connect give 4 | 2 = 6. The level comes back unsigned and is cast to signed so
// that it can equal the negative kNoCoverage.
std::uint32_t DefaultNetworkApi::getServiceFlags() {
    if (static_cast<std::int32_t>(RadioGetSignalLevel()) == radio::kNoCoverage) {
        return 0;
    }
    if (hasImplementation<SimApi>() && !SimApi::instance().isSimInserted()) {
        return kNoSimService;
    }
    std::uint32_t flags = 0;
    if (hasImplementation<UdpApi>()) {
        flags |= kPacketDataService;
    }
    if (hasImplementation<VoiceApi>()) {
        flags |= kVoiceService;
    }
    if (hasImplementation<DirectConnectApi>()) {
        flags |= kDirectConnectService;
    }
    return flags;
}

void DefaultNetworkApi::getHomeSystems(void* table) {
    if (networkType_ != radio::kCdma) {
        LogPrint(2, kSource, __LINE__, "getHomeSystems only valid for CDMA");
    }
    // The copy takes the full size of the home system table, so the caller must provide that much
    // room.
    if (table != nullptr) {
        std::memcpy(table, networks_.homeSystems().data(), networks_.homeSystems().size());
    }
}

void DefaultNetworkApi::handle(const SimInsertedEvent& event) {
    simInserted_ = event.inserted;
    evaluate();
}

void DefaultNetworkApi::handle(const NetworkCoverageEvent& event) {
    // Every level other than kNoCoverage counts as coverage, so a move from -40 to -100 changes
    // nothing here.
    inCoverage_ = event.level != radio::kNoCoverage;
    evaluate();
}

void DefaultNetworkApi::handle(const RadioOnOffEvent& event) {
    radioOn_ = event.on;
    evaluate();
}

void DefaultNetworkApi::handle(const VoiceChannelEvent& event) {
    voiceChannelOpen_ = event.open;
    evaluate();
}

// Only an opening is announced to the handheld by this message. The flags are worked out at this
// moment, so they reflect the current signal level and SIM state.
void DefaultNetworkApi::handle(const DataChannelOpenEvent& event) {
    if (event.open) {
        postRadioMessage(radio::kNetworkStatus, static_cast<std::int32_t>(networks_.networkIdentifier(networkType_)),
                         static_cast<std::int32_t>(getServiceFlags()), 0, 0, 0);
    }
}

// Called after every stored fact. With SIM, radio and coverage present, the start of a voice call
// turns open to false and fires once; its end fires true.
void DefaultNetworkApi::evaluate() {
    const bool open = simInserted_ && radioOn_ && inCoverage_ && !voiceChannelOpen_;
    if (open != reportedOpen_) {
        // Stored before the event is fired, so an evaluate called while the event is being handled
        // compares with the new state and does not fire it again.
        reportedOpen_ = open;
        DataChannelOpenEvent(open).fire();
    }
}

} // namespace tarnel
