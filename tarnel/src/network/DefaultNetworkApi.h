// DefaultNetworkApi: the network side the handheld sees.
//
// It lists the available networks (NetworkRecord), built at construction by
// network type: GPRS and CDMA from the definitions of the option group
// "networks" (at least one must be valid, else an "Error" dialogue and exit
// code 1; a definition with a bad number is shown in a "Warning" dialogue
// and skipped when the user goes on), iDEN and 802.11 from one built-in
// network; any other type is fatal. It keeps the selection mode, selects
// GPRS networks, and posts the scan-complete message at once on a scan.
//
// The packet-data channel is open exactly while the SIM is inserted (or no
// SIM module is configured), the radio is on, there is coverage and no
// voice channel is in use. Each of the four events stores its fact; every
// change of the derived state fires DataChannelOpenEvent once, and when the
// channel opens the module posts 0x605 with the current network's
// identifier and the service flags.
//
// Handlers run on the event thread, the exports on the calling kernel
// thread; the facts are bytes written whole by the handlers, and no lock
// is taken.
#pragma once

#include "NetworkRecord.h"
#include "RadioEvents.h"
#include "VoiceEvent.h"

#include "api/RadioInterfaces.h"

namespace tarnel {

class DefaultNetworkApi : public Implementation<DefaultNetworkApi, NetworkApi, CdmaNetworkApi>,
                          public EventTemplate<SimInsertedEvent, Event>::Handler,
                          public EventTemplate<NetworkCoverageEvent, Event>::Handler,
                          public EventTemplate<RadioOnOffEvent, Event>::Handler,
                          public EventTemplate<VoiceChannelEvent, VoiceEvent>::Handler,
                          public EventTemplate<DataChannelOpenEvent, Event>::Handler {
public:
    explicit DefaultNetworkApi(OptionSet& options);

    // NetworkApi
    void radioScanForNetworks() override;
    void radioAbortScanForNetworks() override;
    void getAvailableNetworks(void* record) override;
    void radioChangeNetworks(std::uint16_t mnc, std::uint16_t mcc) override;
    void radioSetNetworkSelectionMode(std::uint32_t mode) override;
    std::uint32_t radioGetNetworkSelectionMode() override;
    std::uint32_t radioGetAvailableNetworkSelectionModes() override;
    void radioRoamNow() override;
    std::uint32_t radioGetBandMode() override;
    std::uint32_t getServiceFlags() override;
    // CdmaNetworkApi
    void getHomeSystems(void* table) override;

    void handle(const SimInsertedEvent& event) override;
    void handle(const NetworkCoverageEvent& event) override;
    void handle(const RadioOnOffEvent& event) override;
    void handle(const VoiceChannelEvent& event) override;
    void handle(const DataChannelOpenEvent& event) override;

    const NetworkRecord& record() const { return networks_; }

private:
    void readDefinitions(OptionSet& options, bool cdma);
    void evaluate();

    std::uint8_t networkType_;
    NetworkRecord networks_;
    std::uint32_t selectionMode_ = 0;
    bool reportedOpen_ = false;
    bool simInserted_;
    bool radioOn_ = false;
    bool inCoverage_ = false;
    bool voiceChannelOpen_ = false;
};

} // namespace tarnel
