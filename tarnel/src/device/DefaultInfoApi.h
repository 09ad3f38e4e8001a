// DefaultInfoApi: the identity and make-up of the simulated device, as the
// handheld OS asks for them (InfoApi).
//
// Every value is read once at construction: the options PIN, ESN, IMEI
// (one digit value 0 to 15 per character, anything else 0), HWID (a
// DeviceType), secure, RfAero and the option set application-parameters
// (the value texts of its options in ascending name order); and the device
// word packed from the other modules: byte 0 the radio's network type,
// byte 1 the form factor of the plastics, byte 2 the radio's band code
// (each 0 without its module), byte 3 4 on a colour screen. Construction
// first fills the metrics record and ends by storing the device word with
// the title "Zephra Simulator" (MetricsRecord.h). Missing options throw the
// option framework's exceptions and the module is not built.
//
// The records it writes into the caller's memory are DeviceInfoRecord (64
// bytes) and HardwareInfoRecord (16 bytes); the parameter array it hands
// out stays valid while the module exists. After construction everything
// is read only, but for the package version text's one shared buffer.
#pragma once

#include "DeviceType.h"

#include "api/DeviceInterfaces.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel {

#pragma pack(push, 1)
struct DeviceInfoRecord {
    std::uint8_t formFactor;
    std::uint8_t networkType;
    std::uint8_t radioBands;
    std::uint8_t reserved3;
    std::int32_t pin;
    std::uint8_t reserved8[12];
    std::int32_t esn;
    std::uint8_t reserved24[16];
    std::uint32_t hardwareId;
    std::uint8_t imei[15];
    std::uint8_t reserved59;
    std::uint8_t secure;
    std::uint8_t capabilities;
    std::uint8_t reserved62[2];
};

struct HardwareInfoRecord {
    std::uint32_t words[4];
};
#pragma pack(pop)
static_assert(sizeof(DeviceInfoRecord) == 64, "the device information record is 64 bytes");
static_assert(sizeof(HardwareInfoRecord) == 16, "the hardware information record is 16 bytes");

inline constexpr const char* kDeviceTitle = "Zephra Simulator";

class DefaultInfoApi : public Implementation<DefaultInfoApi, InfoApi> {
public:
    explicit DefaultInfoApi(OptionSet& options);

    void getDeviceInfo(void* record) override;
    void getDeviceSwPartList(void* list) override;
    void getDeviceHardwareInfo(void* record) override;
    std::uint32_t getAppParameters(void** entries) override;
    std::uint32_t getMetricsBinary(void* destination) override;
    void* getPackageVersionString() override;
    // hasFeature: 1 when the device has the capability `code`, else 0.
    std::uint32_t isDeviceCapable(std::uint32_t code) override;
    // The device PIN, for the packet transport.
    std::uint32_t getPacketState() override { return static_cast<std::uint32_t>(getPin()); }

    std::int32_t getPin() const { return pin_; }

    // The digit values of an IMEI text: '0'-'9' and 'A'-'F' (either case)
    // give 0 to 15, every other character 0.
    static std::vector<std::uint8_t> imeiDigitsOf(const std::string& text);

private:
    std::int32_t pin_;
    std::int32_t esn_;
    std::vector<std::uint8_t> imeiDigits_;
    DeviceType deviceType_;
    std::vector<const char*> parameterPointers_;
    std::vector<std::string> parameters_;
    bool secure_;
    bool rfAero_;
};

} // namespace tarnel
