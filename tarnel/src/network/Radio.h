// Radio: the simulated radio's model, as its clients read it.
//
// getNetworkType gives the NETWORK_TYPE value of the radio, getBands its
// band code. Both are constant for the life of the instance, take no lock
// and may be called from any thread. Clients that can do without a radio
// test Radio::isRequired() and Radio::hasInstance() first.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class Radio : public GlobalInterface<Radio> {
public:
    using GlobalInterface::GlobalInterface;

    virtual std::uint8_t getNetworkType() = 0;
    virtual std::uint8_t getBands() = 0;
};

} // namespace tarnel
