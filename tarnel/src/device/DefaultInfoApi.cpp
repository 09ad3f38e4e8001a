/*
 * Answers the device's questions about its identity and abilities, partly from options and partly
 * from other modules. The constructor reads the options once and packs the radio, form factor and
 * screen facts into the device word, which getDeviceInfo later splits into its record.
 * Capabilities are instead worked out at each call, so they follow a change such as a new audio
 * state. Records are copied out whole, so callers must supply buffers of the full record size.
 */
#include "DefaultInfoApi.h"

#include "MetricsRecord.h"
#include "Plastics.h"

#include "api/AllInterfaces.h"
#include "clock/RealTimeClock.h"
#include "kernel/Mutex.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "network/Radio.h"
#include "simulator/ProductInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TARNEL_REGISTER_INTERFACE(tarnel::SerialApi);
TARNEL_REGISTER_INTERFACE(tarnel::MutexFactory);
TARNEL_REGISTER_INTERFACE(tarnel::BluetoothApi);
TARNEL_REGISTER_INTERFACE(tarnel::Radio);
TARNEL_REGISTER_INTERFACE(tarnel::Plastics);
TARNEL_REGISTER_INTERFACE(tarnel::BatteryApi);
TARNEL_REGISTER_INTERFACE(tarnel::LcdDriver);
TARNEL_REGISTER_INTERFACE(tarnel::ColourLcdDriver);
TARNEL_REGISTER_INTERFACE(tarnel::ColourLcdApi);
TARNEL_REGISTER_INTERFACE(tarnel::BuzzerAlertApi);
TARNEL_REGISTER_INTERFACE(tarnel::AudioApi);
TARNEL_REGISTER_INTERFACE(tarnel::LoudAudioApi);
TARNEL_REGISTER_INTERFACE(tarnel::UsbMuxApi);
TARNEL_REGISTER_INTERFACE(tarnel::RealTimeClock);
TARNEL_REGISTER_INTERFACE(tarnel::MidiApi);
TARNEL_REGISTER_INTERFACE(tarnel::AdpcmApi);
TARNEL_REGISTER_INTERFACE(tarnel::TriColourLedApi);
TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultInfoApi);

namespace tarnel {

namespace {

constexpr std::uint8_t kColourScreen = 4;
constexpr std::uint32_t kCapabilityBits = 8;

template <typename I>
bool present() {
    // A true result is what allows the callers below to go on to instance().
    return I::isRequired() && Singleton<I>::hasInstance();
}

// Bytes 0 to 3: network type, form factor, radio band code, colour screen.
std::uint32_t packDeviceWord() {
    // A module that is not present leaves its byte 0. Network type 3, form factor 2, band code 5
    // and a colour screen together give 0x04050203.
    std::uint32_t word = 0;
    if (present<Radio>()) {
        word |= Radio::instance().getNetworkType();
        word |= static_cast<std::uint32_t>(Radio::instance().getBands()) << 16;
    }
    if (present<Plastics>()) {
        word |= static_cast<std::uint32_t>(Plastics::instance().getFormFactor()) << 8;
    }
    // Being required is enough here, since nothing is asked of an instance.
    if (ColourLcdDriver::isRequired() || ColourLcdApi::isRequired()) {
        word |= static_cast<std::uint32_t>(kColourScreen) << 24;
    }
    return word;
}

} // namespace

std::vector<std::uint8_t> DefaultInfoApi::imeiDigitsOf(const std::string& text) {
    std::vector<std::uint8_t> digits;
    digits.reserve(text.size());
    for (char c : text) {
        std::uint8_t value = 0;
        if (c >= '0' && c <= '9') {
            value = static_cast<std::uint8_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value = static_cast<std::uint8_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            value = static_cast<std::uint8_t>(c - 'a' + 10);
        }
        // Each character yields one entry, and one that is no hex digit yields 0, so later digits
        // keep their positions: "3-B" becomes 3, 0, 11.
        digits.push_back(value);
    }
    return digits;
}

// The comma expression makes fillMetricsRecord() run before the PIN option is looked up; its
// result is dropped and the PIN alone initialises pin_.
DefaultInfoApi::DefaultInfoApi(OptionSet& options)
    : pin_((fillMetricsRecord(), optionCast<int>(options.findOption("PIN")).getValue())),
      esn_(optionCast<int>(options.findOption("ESN")).getValue()) {
    const Option& imei = options.findOption("IMEI");
    imeiDigits_ = imeiDigitsOf(imei.isSet() ? imei.getValueText() : std::string());
    deviceType_ = optionCast<Enumeration>(options.findOption("HWID")).getValue().getValue();
    secure_ = optionCast<bool>(options.findOption("secure")).getValue();
    rfAero_ = optionCast<bool>(options.findOption("RfAero")).getValue();
    for (const auto& [name, option] : options.findSet("application-parameters").getOptions()) {
        parameters_.push_back(option->getValueText());
    }
    // The pointers are taken in a second loop, once parameters_ has stopped growing: a
    // reallocation during the first loop could move the strings and leave earlier c_str() pointers
    // dangling. For the same reason parameters_ must not change afterwards.
    for (const std::string& parameter : parameters_) {
        parameterPointers_.push_back(parameter.c_str());
    }
    // Packed once, at construction, so a radio or plastics module counts here if it already has an
    // instance.
    setDeviceWord(packDeviceWord(), kDeviceTitle);
}

void DefaultInfoApi::getDeviceInfo(void* destination) {
    DeviceInfoRecord record{};
    const std::uint32_t word = deviceWord();
    record.formFactor = static_cast<std::uint8_t>(word >> 8);
    record.networkType = static_cast<std::uint8_t>(word);
    record.radioBands = static_cast<std::uint8_t>(word >> 16);
    record.pin = pin_;
    record.esn = esn_;
    record.hardwareId = ToHwId(deviceType_);
    // A longer IMEI is cut to the size of the field; a shorter one leaves the remaining bytes 0,
    // because the record starts zeroed.
    std::memcpy(record.imei, imeiDigits_.data(), std::min(imeiDigits_.size(), sizeof record.imei));
    record.secure = secure_ ? 1 : 0;
    // Codes 0 to 7 fill the one capability byte, code n in bit n: codes 0 and 4 alone give 0x11.
    // Higher codes are answered by isDeviceCapable but have no place in this record.
    for (std::uint32_t bit = 0; bit < kCapabilityBits; ++bit) {
        if (isDeviceCapable(bit) == 1) {
            record.capabilities = static_cast<std::uint8_t>(record.capabilities | (1u << bit));
        }
    }
    std::memcpy(destination, &record, sizeof record);
}

void DefaultInfoApi::getDeviceSwPartList(void* list) {
    const std::uint32_t none = 0;
    std::memcpy(list, &none, sizeof none);
}

void DefaultInfoApi::getDeviceHardwareInfo(void* destination) {
    const HardwareInfoRecord record{{0xFFFFFFFF, 0, 0, 0}};
    std::memcpy(destination, &record, sizeof record);
}

// The array and its strings stay owned by this object, so the caller must not free them. Without
// parameters the caller gets a null pointer and a count of 0.
std::uint32_t DefaultInfoApi::getAppParameters(void** entries) {
    *entries = parameterPointers_.empty() ? nullptr : static_cast<void*>(parameterPointers_.data());
    return static_cast<std::uint32_t>(parameterPointers_.size());
}

std::uint32_t DefaultInfoApi::getMetricsBinary(void* destination) {
    // A null destination asks for the size alone, so a caller can learn how much room to provide
    // before a second call.
    if (destination != nullptr) {
        std::memcpy(destination, &metricsRecord(), sizeof(MetricsRecord));
    }
    return sizeof(MetricsRecord);
}

void* DefaultInfoApi::getPackageVersionString() {
    // Static, so the returned pointer outlives the call; each call writes the same buffer again,
    // and snprintf cuts the text at 31 characters.
    static char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{getVersionMajor()}, unsigned{getVersionMinor()},
                  unsigned{getVersionPatch()}, unsigned{getVersionBuild()});
    return text;
}

std::uint32_t DefaultInfoApi::isDeviceCapable(std::uint32_t code) {
    bool capable = false;
    // Some abilities follow from an interface being required, while codes 3, 4 and 13 also need a
    // live instance to question. Codes without a case, such as 2, 5 and 6, answer 0.
    switch (code) {
    case 0: capable = SerialApi::isRequired(); break;
    case 1: capable = UsbMuxApi::isRequired(); break;
    case 3: capable = present<AudioApi>() && AudioApi::instance().getAudioState() != 0; break;
    case 4: capable = present<BatteryApi>() && BatteryApi::instance().isCapable() != 0; break;
    case 7: capable = LoudAudioApi::isRequired(); break;
    case 8: capable = BluetoothApi::isRequired(); break;
    case 9: capable = BuzzerAlertApi::isRequired(); break;
    case 10: capable = MidiApi::isRequired() || AdpcmApi::isRequired(); break;
    case 11: capable = TriColourLedApi::isRequired(); break;
    case 12: capable = rfAero_; break;
    case 13: capable = present<RealTimeClock>() && RealTimeClock::instance().isBackedUp(); break;
    default: break;
    }
    return capable ? 1 : 0;
}

} // namespace tarnel
