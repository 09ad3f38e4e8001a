/*
 * Caches what the device reports at start-up (two information bytes, three audio capabilities and
 * the branding blob) and answers later questions from these caches. The start-up functions must
 * run before the getters, which until then answer 0, false, null or -1. devLoadBrandingBlob fills
 * the blob from a named file or the device's sector, has devBrandingValid check it and empties it
 * on failure, so both blob getters depend on one flag. The event handlers act on nothing in their
 * messages.
 */
#include "jvm/natives/DeviceNatives.h"

#include "platform/ByteReader.h"

#include <TarnelExports.h>
#include <network/radio_setup.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

std::uint8_t gDeviceBytes[2] = {};
// Capability numbers of the device information: built-in headset, loud audio, polyphonic.
constexpr std::uint32_t kAudioCapabilities[3] = {3, 7, 10};
bool gAudio[3] = {};
std::vector<std::uint8_t> gBranding;
bool gBrandingValid = false;

} // namespace

void devRadioInit() {
    std::uint8_t info[64] = {};
    KovGetDeviceInfo(info);
    gDeviceBytes[0] = info[0];
    gDeviceBytes[1] = info[1];
    RadioRegister();
}

std::uint8_t devCachedDeviceByte() { return gDeviceBytes[1]; }

// The radio's answer carries nothing the natives act on.
void devRadioSetup(bool pause) { RadioSetup(pause ? RADIO_SETUP_REPORTS_OFF : RADIO_SETUP_REPORTS_ON, 0); }

void devAudioInit() {
    for (int i = 0; i < 3; ++i) gAudio[i] = KovIsDeviceCapable(kAudioCapabilities[i]) != 0;
}

// A capability number outside the three cached ones answers false without asking the device.
bool devAudioCapable(std::uint32_t capability) {
    for (int i = 0; i < 3; ++i)
        if (kAudioCapabilities[i] == capability) return gAudio[i];
    return false;
}

void devUsbInit(VmThread*) {}
void devBluetoothInit(VmThread*) {}

void devRadioPacketEvent(VmThread*, const std::uint32_t*) {}
bool devSimEvent(VmThread*, const std::uint32_t*) { return true; }
void devAudioEvent(VmThread*, const std::uint32_t*) {}
bool devUsbEvent(VmThread*, const std::uint32_t*) { return true; }
bool devBluetoothEvent(VmThread*, const std::uint32_t*) { return true; }

// The 16 bytes cover the word at offset 12, which takes bytes 12 to 15, so devBrandingValue can
// read it from a valid blob.
bool devBrandingValid(const std::uint8_t* bytes, std::uint32_t length) {
    return bytes && length >= 16 && platform::ByteReader(bytes, length).u32At(0) == kBrandingMagic;
}

std::string devLoadBrandingBlob(const char* file) {
    gBranding.clear();
    gBrandingValid = false;
    const std::uint32_t limit = KovGetBrandingMaxDataSize();
    if (file && *file) {
        std::FILE* f = std::fopen(file, "rb");
        if (!f) return std::string("cannot open the branding file ") + file;
        // One byte more than the sector holds is asked for, so an oversized file shows itself:
        // with a limit of 4096, reading 4097 bytes means too large, while exactly 4096 passes.
        gBranding.resize(std::size_t{limit} + 1);
        const std::size_t n = std::fread(gBranding.data(), 1, gBranding.size(), f);
        std::fclose(f);
        if (n > limit) {
            gBranding.clear();
            return std::string("the branding file ") + file + " is larger than the branding sector";
        }
        gBranding.resize(n);
    } else if (const auto* sector = static_cast<const std::uint8_t*>(KovGetBrandingPtr())) {
        gBranding.assign(sector, sector + limit);
    }
    gBrandingValid = devBrandingValid(gBranding.data(), static_cast<std::uint32_t>(gBranding.size()));
    if (!gBrandingValid) gBranding.clear();
    // An empty branding sector is no fault; a named file without a blob is.
    if (!gBrandingValid && file && *file) return std::string("the branding file ") + file + " holds no branding blob";
    return {};
}

// The pointer leads into gBranding itself and holds until the next devLoadBrandingBlob, which
// clears that vector.
const std::uint8_t* devBrandingBlob(std::uint32_t* length) {
    if (length) *length = gBrandingValid ? static_cast<std::uint32_t>(gBranding.size()) : 0;
    return gBrandingValid ? gBranding.data() : nullptr;
}

std::int32_t devBrandingValue() {
    if (!gBrandingValid) return -1;
    return static_cast<std::int32_t>(platform::ByteReader(gBranding.data(), gBranding.size()).u32At(12).value_or(0));
}

} // namespace tarnel::jvm
