/*
 * Reads the network type and the band choice from the options once, at construction, and
 * translates the band choice into a bit set by table lookup whenever the bands are asked for.
 */
#include "DefaultRadio.h"

#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/Enumeration.h"
#include "util/LogPrint.h"

#include <array>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultRadio);

namespace tarnel {

namespace {

const char* const kSource = "src/network/DefaultRadio";

// Band sets by "bands" member value.
constexpr std::array<std::uint8_t, 7> kBandSets = {0x04, 0x05, 0x03, 0x0C, 0x0E, 0x07, 0x0F};
constexpr std::uint8_t kUnknownBands = 0xFF;

std::int32_t memberValue(OptionSet& options, const char* name) {
    return optionCast<Enumeration>(options.findOption(name)).getValue().getValue();
}

} // namespace

DefaultRadio::DefaultRadio(OptionSet& options)
    : networkType_(static_cast<std::uint8_t>(memberValue(options, "type") & 0xFF)),
      bandsValue_(memberValue(options, "bands")) {
    LogPrint(0, kSource, __LINE__, "Simulating a %(NETWORK_TYPE) radio", static_cast<int>(networkType_));
}

std::uint8_t DefaultRadio::getBands() {
    return bandSet(bandsValue_);
}

std::uint8_t DefaultRadio::bandSet(std::int32_t bandsValue) {
    // The sign is tested before the cast, since a negative value would become a huge index. Value
    // 3 gives 0x0C; -1 and 7 lie outside the seven entries and give 0xFF.
    if (bandsValue < 0 || static_cast<std::size_t>(bandsValue) >= kBandSets.size()) {
        return kUnknownBands;
    }
    return kBandSets[static_cast<std::size_t>(bandsValue)];
}

} // namespace tarnel
