// FilesystemMobitexDataApi: the Mobitex packet-data transport, as far as
// the radio's network list needs it.
//
// The available-networks query answers one fixed network: the record is
// cleared, then holds the 32-bit words 0, 0 and 1, the 16-bit network code
// kNetworkCode and the NUL-terminated name kNetworkName. The packet
// operations are not simulated: each logs the warning "<export> NYI" and
// answers 0 (or nothing).
#pragma once

#include "api/TransportInterfaces.h"

namespace tarnel {

class FilesystemMobitexDataApi : public Implementation<FilesystemMobitexDataApi, MobitexDataApi> {
public:
    static constexpr std::uint16_t kNetworkCode = 0x2A31;
    static constexpr const char* kNetworkName = "Packet Test Network";

    explicit FilesystemMobitexDataApi(OptionSet& options);

    std::uint32_t radioGetMpak(std::uint32_t value, void* record, void* buffer) override;
    std::uint32_t radioFreeMpak(std::uint32_t value) override;
    std::uint32_t radioSendMpak(void* record, void* data, std::uint32_t dataLength) override;
    std::uint32_t radioCancelSendMpak(std::uint32_t value) override;
    void radioStopReception(std::uint32_t value) override;
    void radioResumeReception() override;
    std::uint32_t radioRequestSkipnum(std::uint32_t value1, std::uint32_t value2) override;
    void radioAccelerateRetries(std::uint32_t value) override;
    void radioGetAvailableNetworks(void* record) override;
    void radioChangeNetworksMobitex(std::uint32_t value, void* pointer) override;

private:
    static std::uint32_t notSimulated(const char* exportName);
};

} // namespace tarnel
