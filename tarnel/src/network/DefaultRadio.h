// DefaultRadio: the radio model of the session, read from two options.
//
// "type" (an enumeration over NETWORK_TYPE) gives the network type, of
// which the low 8 bits are kept; "bands" (an enumeration of the members 0
// to 6) selects the band set, a bit set with bit 0 900 MHz, bit 1 1800 MHz,
// bit 2 1900 MHz and bit 3 850 MHz; any other member gives 0xFF, a band set
// the model does not know. Both are read once, at construction, which logs
// "Simulating a <type> radio"; a changed option takes effect when the
// modules are built again.
#pragma once

#include "network/Radio.h"

namespace tarnel {

class DefaultRadio : public Implementation<DefaultRadio, Radio> {
public:
    explicit DefaultRadio(OptionSet& options);

    std::uint8_t getNetworkType() override { return networkType_; }
    std::uint8_t getBands() override;

    // The band set of a "bands" member value.
    static std::uint8_t bandSet(std::int32_t bandsValue);

private:
    std::uint8_t networkType_;
    std::int32_t bandsValue_;
};

} // namespace tarnel
