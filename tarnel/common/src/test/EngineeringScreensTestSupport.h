// Doubles of what the engineering screens read from subsystems that are
// not part of these tests: the device information and capabilities
// (InfoApi), the boot-ROM metrics record (BootromMetrics), the radio's
// state (RadioApi), the buzzer (BuzzerAlertApi), the branding sector and
// the memory configuration table (both answer "none"). Each is a recording
// implementation, so every call they take is on the CallRecorder; the
// fixture adds the stand-in kernel and the screens' adapter.
#pragma once

#include "api/Exports.h"
#include "adapters/CommonNewEngineeringScreenApi.h"
#include "api/test/RecordingImplementations.h"
#include "drivers/test/FakeKernel.h"
#include "util/test/RecordingServices.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::testing {

template <typename T>
OptionSet& optionsOf() {
    return ImplementationInfoTemplate<T>::instance().getOptionSet();
}

class InfoDouble : public test::RecordingInfoApi {
public:
    InfoDouble() : RecordingInfoApi(optionsOf<test::RecordingInfoApi>()) {
        InfoApi::InterfaceInfoType::instance().setRequired(true);
    }
    void getDeviceInfo(void* record) override {
        RecordingInfoApi::getDeviceInfo(record);
        std::memcpy(static_cast<std::uint8_t*>(record) + 40, &hardwareId, 4);
    }
    void* getPackageVersionString() override {
        RecordingInfoApi::getPackageVersionString();
        return platform.data();
    }
    std::uint32_t isDeviceCapable(std::uint32_t capability) override {
        RecordingInfoApi::isDeviceCapable(capability);
        return capability < 32 ? capabilities >> capability & 1 : 0;
    }

    std::uint32_t hardwareId = 0;
    std::uint32_t capabilities = 0;
    std::string platform = "test platform";
};

// The boot-ROM metrics record: version 0x40005, a secure device, the
// bands word and a list of byte pairs at offset 160.
class MetricsDouble : public test::RecordingBootromMetrics {
public:
    MetricsDouble() : RecordingBootromMetrics(optionsOf<test::RecordingBootromMetrics>()) {
        BootromMetrics::InterfaceInfoType::instance().setRequired(true);
        put(0, 0x40005);
        put(4, static_cast<std::uint32_t>(record.size()));
        put(140, 160);
    }
    void* getBootromMetricsPtr() override {
        RecordingBootromMetrics::getBootromMetricsPtr();
        return record.data();
    }
    void put(std::size_t offset, std::uint32_t value) { std::memcpy(record.data() + offset, &value, 4); }

    std::array<std::uint8_t, 436> record{};
};

class RadioDouble : public test::RecordingRadioApi {
public:
    RadioDouble() : RecordingRadioApi(optionsOf<test::RecordingRadioApi>()) {
        RadioApi::InterfaceInfoType::instance().setRequired(true);
    }
    std::uint32_t radioOnOff(std::uint32_t mode) override {
        RecordingRadioApi::radioOnOff(mode);
        modes.push_back(mode);
        return on;
    }

    std::uint32_t on = 1;
    std::vector<std::uint32_t> modes;
};

class BuzzerDouble : public test::RecordingBuzzerAlertApi {
public:
    BuzzerDouble() : RecordingBuzzerAlertApi(optionsOf<test::RecordingBuzzerAlertApi>()) {
        BuzzerAlertApi::InterfaceInfoType::instance().setRequired(true);
    }
    struct Tune {
        std::vector<std::uint16_t> tones;  // (frequency, duration) pairs
        int volume;
    };
    void startBuzzerTune(void* tune, std::uint32_t count) override {
        RecordingBuzzerAlertApi::startBuzzerTune(tune, count);
        const auto* words = static_cast<const std::uint16_t*>(tune);
        tunes.push_back({std::vector<std::uint16_t>(words, words + 2 * std::min<std::uint32_t>(count, 64)), volume});
    }
    void setBuzzerVolume(std::uint8_t value) override {
        RecordingBuzzerAlertApi::setBuzzerVolume(value);
        volume = value;
    }
    std::uint8_t getBuzzerVolume() override {
        RecordingBuzzerAlertApi::getBuzzerVolume();
        return static_cast<std::uint8_t>(volume);
    }

    int volume = 50;
    std::vector<Tune> tunes;
};

// The screens' doubles, the stand-in kernel and the adapter, built in the
// order the adapter needs them.
struct ScreenWorld {
    ScreenWorld() {
        test::CallRecorder::instance().reset();
        NewEngineeringScreenApi::InterfaceInfoType::instance().setRequired(true);
        BrandingApi::InterfaceInfoType::instance().setRequired(true);
        MemoryConfigurationTable::InterfaceInfoType::instance().setRequired(true);
    }

    FakeKernel kernel{optionsOf<FakeKernel>()};
    InfoDouble info;
    MetricsDouble metrics;
    RadioDouble radio;
    BuzzerDouble buzzer;
    test::RecordingBrandingApi branding{optionsOf<test::RecordingBrandingApi>()};
    test::RecordingMemoryConfigurationTable table{optionsOf<test::RecordingMemoryConfigurationTable>()};
    OptionSet screenOptions{"CommonNewEngineeringScreenApi"};
    CommonNewEngineeringScreenApi screens{screenOptions};
};

class EngineeringScreensTest : public RecordingServicesFixture, public ScreenWorld {
protected:
    struct ScreenInfo {
        std::uint32_t result;
        std::uint32_t words[8];
        std::string title;
    };
    struct ItemInfo {
        std::uint32_t result, kind, value, third;
    };

    // A buffer of the device arena for the texts (the same one every time).
    static char* textBuffer() {
        static char* buffer = static_cast<char*>(platform::DeviceArena::global().allocate(256));
        return buffer;
    }
    static std::uint32_t deviceAddress(const void* p) { return platform::DeviceArena::global().toDevice(p); }

    ScreenInfo screenInfo(std::uint32_t id, std::uint32_t titleSize, std::uint32_t callerWord = 0) {
        std::memset(textBuffer(), 0, 256);
        ScreenInfo info{};
        std::uint32_t record[8] = {id, callerWord, 0, 0, 0, 0, deviceAddress(textBuffer()), titleSize};
        info.result = EScreenGetScreenInfo(record);
        std::memcpy(info.words, record, sizeof record);
        info.title = std::string(textBuffer(), strnlen(textBuffer(), titleSize));
        return info;
    }
    ItemInfo itemInfo(std::uint32_t id, std::uint32_t index, std::uint32_t callerWord = 0) {
        std::uint32_t reference[4] = {id, callerWord, index, 0};
        std::uint32_t out[3] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
        std::uint32_t code = EScreenGetItemInfo(reference, out);
        return ItemInfo{code, out[0], out[1], out[2]};
    }
    // The text buffer record of the arena buffer with this size.
    std::uint32_t* textRecord(std::uint32_t size) {
        record_[0] = deviceAddress(textBuffer());
        record_[1] = size;
        return record_;
    }
    std::uint32_t itemData(std::uint32_t id, std::uint32_t index, std::uint32_t size) {
        std::memset(textBuffer(), 0, 256);
        std::uint32_t reference[4] = {id, 0, index, 0};
        return EScreenGetItemData(reference, textRecord(size));
    }
    std::string itemText(std::uint32_t id, std::uint32_t index) {
        std::uint32_t code = itemData(id, index, 255);
        EXPECT_LT(static_cast<std::int32_t>(code), 256) << "item " << index;
        return std::string(textBuffer());
    }
    void setBands(std::uint16_t bands) { std::memcpy(metrics.record.data() + 130, &bands, 2); }
    void setPairs(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs) {
        metrics.put(144, static_cast<std::uint32_t>(pairs.size()));
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            metrics.record[160 + 2 * i] = pairs[i].first;
            metrics.record[161 + 2 * i] = pairs[i].second;
        }
    }

private:
    std::uint32_t record_[2] = {};
};

} // namespace tarnel::testing
