// The null modules of the radio: they stand in for the radio, network,
// voice, supplementary-service, direct-connect, cell-broadcast, EAPOL and
// radio engineering-screen modules of a profile that does not simulate them. A null module reads no
// options, keeps no state, posts nothing, fires nothing and answers every
// operation with a constant: 0, nothing, false or a null pointer. The
// exceptions: NullRadioApi reports no signal (-256) and a detailed radio
// information of 128 zero bytes, NullNetworkApi an available-networks record
// of 716 zero bytes, and NullVoiceApi's FDN query writes 0 to both of its
// words and answers 1. A null record pointer is left alone.
//
// NullNetworkApi still has the NetworkApi base, whose data-channel flag it
// never sets. The radio, network and voice null modules are declared at
// global scope.
#pragma once

#include "api/RadioInterfaces.h"

namespace tarnel::radio {

// Clears `size` bytes at `record` unless it is null.
void clearRecord(void* record, std::size_t size);

} // namespace tarnel::radio

class NullRadioApi : public tarnel::Implementation<NullRadioApi, tarnel::RadioApi, tarnel::GprsRadioApi> {
public:
    explicit NullRadioApi(tarnel::OptionSet& /*options*/) {}


    // RadioApi
    std::uint32_t radioGetCapabilities() override { return 0; }
    void radioGetDetailedInfo(void* record) override { tarnel::radio::clearRecord(record, 128); }
    void radioRegister() override {}
    void radioDeregister() override {}
    std::uint32_t radioGetSignalLevel() override { return static_cast<std::uint32_t>(-256); }
    std::uint32_t radioOnOff(std::uint32_t /*mode*/) override { return 0; }
    std::uint32_t radioSetup(std::uint32_t /*value1*/, std::uint32_t /*value2*/) override { return 0; }
    std::uint32_t radioGetZephraExperienceMode() override { return 0; }
    void radioSetZephraExperienceMode(std::uint32_t /*value*/) override {}
    bool isRegistered() override { return false; }
    // GprsRadioApi
    std::uint32_t radioGetGprsState() override { return 0; }
    std::uint32_t radioGetCurrentHomeZoneTag(void* /*pointer*/, std::uint32_t /*value*/) override { return 0; }
};

class NullNetworkApi : public tarnel::Implementation<NullNetworkApi, tarnel::NetworkApi> {
public:
    explicit NullNetworkApi(tarnel::OptionSet& /*options*/) {}


    // NetworkApi
    void radioScanForNetworks() override {}
    void radioAbortScanForNetworks() override {}
    void getAvailableNetworks(void* record) override { tarnel::radio::clearRecord(record, 716); }
    void radioChangeNetworks(std::uint16_t /*value1*/, std::uint16_t /*value2*/) override {}
    void radioSetNetworkSelectionMode(std::uint32_t /*value*/) override {}
    std::uint32_t radioGetNetworkSelectionMode() override { return 0; }
    std::uint32_t radioGetAvailableNetworkSelectionModes() override { return 0; }
    void radioRoamNow() override {}
    std::uint32_t radioGetBandMode() override { return 0; }
};

class NullVoiceApi : public tarnel::Implementation<NullVoiceApi, tarnel::VoiceApi> {
public:
    explicit NullVoiceApi(tarnel::OptionSet& /*options*/) {}


    // VoiceApi
    std::uint32_t radioGetPhoneNumber(void* /*pointer*/, std::uint8_t /*value*/) override { return 0; }
    std::uint32_t radioGetVoiceCapability() override { return 0; }
    std::uint32_t radioGetCallStatus(std::uint16_t /*value*/, void* /*pointer*/) override { return 0; }
    std::uint16_t radioStartCall(void* /*pointer*/, std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioStopCall(std::uint16_t /*value*/) override { return 0; }
    std::uint32_t radioStopAllCalls(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioRejectCall(std::uint16_t /*value*/) override { return 0; }
    std::uint32_t radioAnswerCall(std::uint16_t /*value*/) override { return 0; }
    std::uint32_t radioHoldCall() override { return 0; }
    std::uint32_t radioSwapCalls() override { return 0; }
    std::uint32_t radioResumeCall() override { return 0; }
    std::uint32_t radioCallTransfer() override { return 0; }
    std::uint32_t radioGetFdnInfo(void* words) override;
    std::uint32_t radioEnableFdn(std::uint32_t /*value*/) override { return 0; }
};

namespace tarnel {

class NullDirectConnectApi : public Implementation<NullDirectConnectApi, DirectConnectApi> {
public:
    explicit NullDirectConnectApi(OptionSet& /*options*/) {}


    // DirectConnectApi
    std::uint32_t radioPttOnOff(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioDcStartCall(void* /*pointer*/) override { return 0; }
    std::uint32_t radioDcStopCall(std::uint32_t /*value1*/, std::uint32_t /*value2*/) override { return 0; }
    std::uint32_t radioDcGetCallDetails(std::uint32_t /*value1*/, std::uint32_t /*value2*/, void* /*pointer*/) override { return 0; }
    std::uint32_t radioDcStartUfmiCall(void* /*pointer*/) override { return 0; }
    std::uint32_t radioDcTalkgroup(std::uint32_t /*value1*/, std::uint8_t /*value2*/) override { return 0; }
    std::uint32_t radioDcClearCall(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioDcGetCallState() override { return 0; }
    std::uint32_t radioServiceRequest(std::uint32_t /*value1*/, std::uint32_t /*value2*/) override { return 0; }
    std::uint32_t radioGetUfmiNumber(void* /*pointer*/) override { return 0; }
    std::uint32_t radioDcProfileUpdate(void* /*pointer*/) override { return 0; }
};

class NullCellBroadcastApi : public Implementation<NullCellBroadcastApi, CellBroadcastApi> {
public:
    explicit NullCellBroadcastApi(OptionSet& /*options*/) {}


    // CellBroadcastApi
    std::uint32_t radioCbReadLp(std::uint8_t /*value1*/, std::uint8_t /*value2*/, void* /*pointer*/) override { return 0; }
    std::uint32_t radioCbReadCbmi(std::uint16_t /*value1*/, std::uint8_t /*value2*/, void* /*pointer*/) override { return 0; }
    std::uint32_t radioCbWriteLp(void* /*pointer*/) override { return 0; }
    std::uint32_t radioCbWriteCbmi(void* /*pointer*/) override { return 0; }
    std::uint32_t radioCbGetMessage(std::uint16_t /*value1*/, void* /*pointer1*/, void* /*pointer2*/, std::uint16_t /*value2*/) override { return 0; }
    std::uint32_t radioSetCbDisable(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioCbGetCellInfo(std::uint32_t /*value*/) override { return 0; }
};

class NullSupplementaryServicesApi
    : public Implementation<NullSupplementaryServicesApi, SupplementaryServicesApi> {
public:
    explicit NullSupplementaryServicesApi(OptionSet& /*options*/) {}

    // SupplementaryServicesApi
    std::uint32_t radioFlash(void* /*pointer*/) override { return 0; }
    std::uint32_t ssGetFwdToNumber(void* /*pointer*/) override { return 0; }
    std::uint32_t radioSetForwardingNumber(const char* /*text*/, std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioDeactivateForwarding() override { return 0; }
    std::uint32_t radioIsCfuActive() override { return 0; }
    std::uint32_t radioActivateCallWaiting(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioActivateBarring(const char* /*text*/, std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioDeactivateBarring(const char* /*text*/, std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioGetSsInfo(void* /*pointer*/) override { return 0; }
    std::uint32_t radioQuerySsInfo() override { return 0; }
    std::uint32_t radioSsOptionQuery(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioSsOptionQueryResult(std::uint32_t /*value*/) override { return 0; }
    std::uint32_t radioSetCallRestrictionPassword(const char* /*text1*/, const char* /*text2*/) override { return 0; }
};

class NullEapolApi : public Implementation<NullEapolApi, EapolApi> {
public:
    explicit NullEapolApi(OptionSet& /*options*/) {}


    // EapolApi
    std::uint32_t radioSendEAPOL(std::uint32_t /*value1*/, std::uint32_t /*value2*/, std::uint16_t /*value3*/) override { return 0; }
    std::uint32_t radioGetEAPOL(std::uint32_t /*value1*/, std::uint32_t /*value2*/, std::uint32_t /*value3*/, std::uint16_t /*value4*/) override { return 0; }
};

class NullGprsEngineeringScreenApi : public Implementation<NullGprsEngineeringScreenApi, GprsEngineeringScreenApi> {
public:
    explicit NullGprsEngineeringScreenApi(OptionSet& /*options*/) {}


    // GprsEngineeringScreenApi
    std::uint32_t radioGetL3GmmLog(void* /*pointer*/) override { return 0; }
    void radioGetCellInfo(void* /*pointer*/) override {}
    void* getPdpContextInfo() override { return nullptr; }
};

class NullCdmaEngineeringScreenApi : public Implementation<NullCdmaEngineeringScreenApi, CdmaEngineeringScreenApi> {
public:
    explicit NullCdmaEngineeringScreenApi(OptionSet& /*options*/) {}


    // CdmaEngineeringScreenApi
    void radioEngGetNetwork(void* /*pointer*/) override {}
};

class NullIdenEngineeringScreenApi : public Implementation<NullIdenEngineeringScreenApi, IdenEngineeringScreenApi> {
public:
    explicit NullIdenEngineeringScreenApi(OptionSet& /*options*/) {}


    // IdenEngineeringScreenApi
    std::uint32_t radioEngGetInfo(std::uint32_t /*value1*/, std::uint8_t /*value2*/, std::uint8_t /*value3*/, void* /*pointer1*/, std::uint32_t /*value4*/, void* /*pointer2*/) override { return 0; }
};

} // namespace tarnel
