/*
 * Registers the null radio modules and holds the two function bodies that their header only
 * declares; both write zeros through a caller's pointer.
 */
#include "NullRadioModules.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(NullRadioApi);
TARNEL_REGISTER_IMPLEMENTATION(NullNetworkApi);
TARNEL_REGISTER_IMPLEMENTATION(NullVoiceApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullDirectConnectApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullCellBroadcastApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullSupplementaryServicesApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullEapolApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullGprsEngineeringScreenApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullCdmaEngineeringScreenApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullIdenEngineeringScreenApi);

namespace tarnel::radio {

void clearRecord(void* record, std::size_t size) {
    if (record != nullptr) {
        std::memset(record, 0, size);
    }
}

} // namespace tarnel::radio

std::uint32_t NullVoiceApi::radioGetFdnInfo(void* words) {
    if (words != nullptr) {
        // Clears two 32-bit words, 8 bytes in all, so a buffer that is not null must hold at least
        // that much.
        std::memset(words, 0, 2 * sizeof(std::uint32_t));
    }
    return 1;
}
