/*
 * Answers the virtual machine's Mobitex exports without keeping any state between calls. Only the
 * available-networks query produces data, written straight into the caller's record. The other
 * exports go through one shared helper that logs their name and returns at once, so no packet is
 * sent or queued.
 */
#include "FilesystemMobitexDataApi.h"

#include "RadioRecords.h"
#include "RadioTypes.h"

#include "util/LogPrint.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::FilesystemMobitexDataApi);

namespace tarnel {

namespace {

const char* const kSource = "src/network/FilesystemMobitexDataApi";
// Three 32-bit words fill bytes 0 to 11, so the 16-bit code sits at 12 and the name follows
// directly at 14.
constexpr std::size_t kCodeOffset = 12;
constexpr std::size_t kNameOffset = 14;

} // namespace

FilesystemMobitexDataApi::FilesystemMobitexDataApi(OptionSet& /*options*/) {}

// The logged line number is the same for each export, so the name passed in is what tells the
// entries apart.
std::uint32_t FilesystemMobitexDataApi::notSimulated(const char* exportName) {
    LogPrint(1, kSource, __LINE__, "%s NYI", exportName);
    return 0;
}

std::uint32_t FilesystemMobitexDataApi::radioGetMpak(std::uint32_t /*value*/, void* /*record*/, void* /*buffer*/) {
    return notSimulated("RadioGetMpak");
}

std::uint32_t FilesystemMobitexDataApi::radioFreeMpak(std::uint32_t /*value*/) {
    return notSimulated("RadioFreeMpak");
}

std::uint32_t FilesystemMobitexDataApi::radioSendMpak(void* /*record*/, void* /*data*/, std::uint32_t /*dataLength*/) {
    return notSimulated("RadioSendMpak");
}

std::uint32_t FilesystemMobitexDataApi::radioCancelSendMpak(std::uint32_t /*value*/) {
    return notSimulated("RadioCancelSendMpak");
}

void FilesystemMobitexDataApi::radioStopReception(std::uint32_t /*value*/) {
    notSimulated("RadioStopReception");
}

void FilesystemMobitexDataApi::radioResumeReception() {
    notSimulated("RadioResumeReception");
}

std::uint32_t FilesystemMobitexDataApi::radioRequestSkipnum(std::uint32_t /*value1*/, std::uint32_t /*value2*/) {
    return notSimulated("RadioRequestSkipnum");
}

void FilesystemMobitexDataApi::radioAccelerateRetries(std::uint32_t /*value*/) {
    notSimulated("RadioAccelerateRetries");
}

void FilesystemMobitexDataApi::radioGetAvailableNetworks(void* record) {
    // A null record is ignored, as the export has no result to report it with.
    if (record == nullptr) {
        return;
    }
    radio::RecordWriter writer(record, radio::kAvailableNetworksSize);
    writer.clear();
    writer.put32(0, 0);
    writer.put32(4, 0);
    writer.put32(8, 1);
    writer.put16(kCodeOffset, kNetworkCode);
    // The length counts the terminator: the name has 19 characters, so 20 bytes are written, from
    // 14 to 33.
    writer.putText(kNameOffset, kNetworkName, std::strlen(kNetworkName) + 1);
}

void FilesystemMobitexDataApi::radioChangeNetworksMobitex(std::uint32_t /*value*/, void* /*pointer*/) {
    notSimulated("RadioChangeNetworksMobitex");
}

} // namespace tarnel
