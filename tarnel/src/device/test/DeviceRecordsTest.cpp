// The records the handheld OS reads about the device, byte for byte: the
// metrics record, hardware ids by device type, the device information
// record, the application parameters, the boot-ROM metrics with the build
// information and hardware values, the localization codes and the empty
// engineering-screen answers.
#include "DeviceTestSupport.h"

#include "device/DefaultInfoApi.h"
#include "device/MetricsRecord.h"
#include "device/NullEngineeringScreenApi.h"
#include "device/RuntimeBootromMetrics.h"
#include "device/RuntimeLocalizationApi.h"

#include "api/AllInterfaces.h"
#include "api/Exports.h"
#include "simulator/ProductInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnel::device_test {
namespace {

// Registering at namespace scope runs during static initialization, before the tests start.
// GoogleTest takes ownership of the environment, so nothing here deletes it; the variable exists
// only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

using Bytes = std::vector<std::uint8_t>;

// Copying with memcpy keeps unaligned offsets legal, and the word comes out in host byte order: B4
// 01 00 00 reads as 0x1B4, or 436, on a little-endian host. There is no bounds check, so offset +
// 4 must not exceed the size of the buffer.
std::uint32_t wordAt(const Bytes& bytes, std::size_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

std::uint16_t halfAt(const Bytes& bytes, std::size_t offset) {
    std::uint16_t half = 0;
    std::memcpy(&half, bytes.data() + offset, sizeof half);
    return half;
}

// The size is explicit so that zeros inside the range stay in the string. Comparisons therefore
// cover a field's padding as well as its text.
std::string textAt(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, size);
}

// A text cut or zero-filled to its field, as the records hold it.
std::string field(const std::string& text, std::size_t size) {
    // Text longer than the field keeps no terminating zero: 20 characters in a field of 16 give 16
    // characters and nothing after them.
    std::string cut = text.substr(0, size);
    cut.resize(size, '\0');
    return cut;
}

// This test runs first: the record is untouched until an information
// module is constructed.
TEST(MetricsRecordBeforeTheModule, IsAllZero) {
    // The buffer takes its size from the type while the expected one is a literal 312, so the
    // comparison also pins the size of the record. The test relies on definition order, which
    // shuffling the tests would break.
    Bytes bytes(sizeof(MetricsRecord));
    std::memcpy(bytes.data(), &metricsRecord(), bytes.size());
    EXPECT_EQ(bytes, Bytes(312, 0));
    EXPECT_EQ(deviceWord(), 0u);
}

// The constructor only fills in options. Each test makes the module itself, so it can override or
// clear an option first and have the construction see the change.
class InfoTest : public DeviceFixture {
protected:
    InfoTest() {
        OptionSet& options = optionsOf<DefaultInfoApi>();
        setOption<int>(options, "PIN", 0x2100ABCD);
        setOption<int>(options, "ESN", 77);
        setOption<std::string>(options, "IMEI", "35AF-9");
        // Type 7 is the one whose hardware id, 0x1C000504, is expected at offset 40 of the device
        // information record.
        setOption<Enumeration>(options, "HWID", Enumeration("DeviceType").setValue(7));
        setOption<bool>(options, "secure", true);
        setOption<bool>(options, "RfAero", false);
        if (!options.containsSet("application-parameters")) {
            options.addSet(std::make_shared<OptionSet>("application-parameters"));
        }
    }

    OptionSet& parameters() { return optionsOf<DefaultInfoApi>().findSet("application-parameters"); }

    Bytes deviceInfo() {
        // The filler is not zero, so a zero found later must have been written by the call and was
        // not simply left over.
        Bytes bytes(64, 0xEE);
        KovGetDeviceInfo(bytes.data());
        return bytes;
    }

    Bytes metrics() {
        Bytes bytes(312, 0xEE);
        // This has to be an EXPECT: the ASSERT macros return void on failure and would not compile
        // in a function that returns a value.
        EXPECT_EQ(KovGetMetricsBinary(bytes.data()), 312u);
        return bytes;
    }
};

TEST_F(InfoTest, TheMetricsRecordHoldsTheBuildAndTheDeviceTitle) {
    make<InfoApi, DefaultInfoApi>();
    const Bytes bytes = metrics();
    EXPECT_EQ(wordAt(bytes, 0), 0x00030008u);
    EXPECT_EQ(wordAt(bytes, 4), 312u);
    EXPECT_EQ(textAt(bytes, 8, 12), std::string(12, '\0'));
    EXPECT_EQ(textAt(bytes, 20, 16), field(getBuildUser(), 16));
    EXPECT_EQ(textAt(bytes, 36, 12), field(getBuildDate(), 12));
    EXPECT_EQ(textAt(bytes, 48, 12), field(getBuildTime(), 12));
    EXPECT_EQ(textAt(bytes, 60, 17), std::string("Zephra Simulator") + '\0');
    // The device title and its zero take 17 bytes from offset 60 and cover only the front of the
    // zero-filled product title. What remains of that title runs from 77 for 47 bytes, up to the
    // word at 124.
    const std::string title = field(getProductTitle(), 64);
    EXPECT_EQ(textAt(bytes, 77, 47), title.substr(17)) << "the rest of the product title";
    EXPECT_EQ(wordAt(bytes, 124), deviceWord());
    EXPECT_EQ(wordAt(bytes, 128), 0x0201004Cu);
    EXPECT_EQ(textAt(bytes, 132, 20), std::string(20, '\0'));
    EXPECT_EQ(halfAt(bytes, 152), 0x0100);
    EXPECT_EQ(halfAt(bytes, 154), 0xFFFF);
    EXPECT_EQ(wordAt(bytes, 156), 0xC3D0E193u);
    EXPECT_EQ(textAt(bytes, 160, 152), std::string(152, '\0'));
    // A null buffer is a pure size query: nothing is written and the length still comes back.
    EXPECT_EQ(KovGetMetricsBinary(nullptr), 312u);
    EXPECT_STREQ(static_cast<const char*>(KovGetPackageVersionString()), "2.1.0.76");
}

TEST_F(InfoTest, ALongDeviceTitleIsCutTo63CharactersAndItsZero) {
    make<InfoApi, DefaultInfoApi>();
    // The title field spans offsets 60 to 123, so 63 characters and a zero fill it exactly, and
    // the word at 124 must survive the 70-character title.
    setDeviceWord(0x01020304, std::string(70, 'x'));
    const Bytes bytes = metrics();
    EXPECT_EQ(textAt(bytes, 60, 64), std::string(63, 'x') + '\0');
    EXPECT_EQ(wordAt(bytes, 124), 0x01020304u);
    EXPECT_EQ(deviceWord(), 0x01020304u);
}

TEST_F(InfoTest, HardwareIdsFollowTheDeviceTypeTable) {
    // The position in the array is the device type, so the order of the entries matters.
    const std::uint32_t ids[] = {0x12345678, 0x00000101, 0x00000104, 0x00000505, 0x04000404, 0x04000505,
                                 0x1C000505, 0x1C000504, 0x1C000506, 0x80000103, 0x80000403, 0x80000503,
                                 0x94000403, 0x94000503, 0x94000903, 0x9C000503};
    for (DeviceType type = 0; type < 16; ++type) {
        EXPECT_EQ(ToHwId(type), ids[type]) << type;
    }
    EXPECT_TRUE(linesOf("ToHwId contains no value for the given DeviceType").empty())
        << "the table's own types log nothing";
    // Type 16 is the first one past the table. It gets the same id as type 0 and logs one line,
    // which is why the check for an empty log has to come before this call.
    EXPECT_EQ(ToHwId(16), 0x12345678u);
    EXPECT_EQ(linesOf("ToHwId contains no value for the given DeviceType"),
              std::vector<std::string>{"src/device/DeviceType:56"});
    EXPECT_EQ(log.entries().back().level, 1);
}

TEST_F(InfoTest, TheDeviceInformationRecord) {
    // These override the fixture's values and must come before the module is made.
    setOption<int>(optionsOf<DefaultInfoApi>(), "PIN", -5);
    setOption<bool>(optionsOf<DefaultInfoApi>(), "RfAero", true);
    make<InfoApi, DefaultInfoApi>();
    const Bytes bytes = deviceInfo();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 0, 0, 0})) << "no radio, no plastics";
    // -5 is 0xFFFFFFFB, stored low byte first.
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), (Bytes{0xFB, 0xFF, 0xFF, 0xFF}))
        << "a negative PIN in two's complement";
    EXPECT_EQ(wordAt(bytes, 20), 77u);
    EXPECT_EQ(wordAt(bytes, 40), 0x1C000504u);
    // Each character of "35AF-9" takes one byte: hex digits become their value, so A is 10 and F
    // is 15, the dash becomes 0, and the rest of the 16 bytes is zero.
    EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.begin() + 60),
              (Bytes{3, 5, 10, 15, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[60], 1) << "secure";
    EXPECT_EQ(KovIsDeviceCapable(12), 1u) << "RfAero";
    // The mask 0x64 is bits 2, 5 and 6. RfAero is on in this test and is reported by the
    // capability call just above, yet it leaves no trace in these bits.
    EXPECT_EQ(bytes[61] & 0x64, 0) << "bits 2, 5 and 6 are never set, and RfAero never shows";
    for (std::size_t offset : {8u, 24u, 62u}) {
        EXPECT_EQ(bytes[offset], 0) << offset;
    }
}

TEST_F(InfoTest, SeventeenImeiDigitsKeepTheirFirstFifteen) {
    setOption<std::string>(optionsOf<DefaultInfoApi>(), "IMEI", "12345678901234567");
    make<InfoApi, DefaultInfoApi>();
    const Bytes bytes = deviceInfo();
    // The field has 16 bytes but takes only 15 digits; the last byte stays zero even when more
    // digits are given.
    EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.begin() + 60),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 0}));
}

TEST_F(InfoTest, CapabilitiesFollowTheConfiguredModules) {
    make<InfoApi, DefaultInfoApi>();
    // Code 12 answers 0 here because the fixture turns RfAero off. Codes 0 and 10 are left out, as
    // they are checked after their modules are required.
    for (std::uint32_t code : {2u, 3u, 4u, 5u, 6u, 12u, 13u, 14u, 0xFFFFFFFFu}) {
        EXPECT_EQ(KovIsDeviceCapable(code), 0u) << code;
    }
    require<SerialApi>();
    require<MidiApi>();
    EXPECT_EQ(KovIsDeviceCapable(0), 1u);
    EXPECT_EQ(KovIsDeviceCapable(10), 1u);
    EXPECT_EQ(deviceInfo()[61], 0x01);
}

TEST_F(InfoTest, ApplicationParametersComeInAscendingNameOrder) {
    // The names are added out of order, and the values sort differently from the names: ordering
    // by value would put "last" before "middle". Only ordering by name gives the expected result.
    setOption<std::string>(parameters(), "zeta", "last");
    setOption<std::string>(parameters(), "alpha", "first");
    setOption<std::string>(parameters(), "mid", "middle");
    make<InfoApi, DefaultInfoApi>();
    void* entries = nullptr;
    // An ASSERT, because the lines below index the array and must not run if the count is wrong.
    ASSERT_EQ(KovGetAppParameters(&entries), 3u);
    auto* const* texts = static_cast<const char* const*>(entries);
    EXPECT_STREQ(texts[0], "first");
    EXPECT_STREQ(texts[1], "middle");
    EXPECT_STREQ(texts[2], "last");
}

TEST_F(InfoTest, NoApplicationParametersGiveNullAndZero) {
    parameters().clear();
    make<InfoApi, DefaultInfoApi>();
    // Pointing the variable at itself makes it non-null, so the null seen afterwards must have
    // been stored by the call.
    void* entries = &entries;
    EXPECT_EQ(KovGetAppParameters(&entries), 0u);
    EXPECT_EQ(entries, nullptr);
}

TEST_F(InfoTest, SoftwarePartsAndHardwareInformationAreEmpty) {
    make<InfoApi, DefaultInfoApi>();
    // The 9 marks the word after the list: an empty list writes one zero word and nothing more.
    std::uint32_t list[2] = {9, 9};
    KovGetDeviceSwPartList(list);
    EXPECT_EQ(list[0], 0u);
    EXPECT_EQ(list[1], 9u);
    // Four words are written; the fifth, 9, shows that the call stops there.
    std::uint32_t info[5] = {1, 1, 1, 1, 9};
    KovGetDeviceHardwareInfo(info);
    EXPECT_EQ((std::vector<std::uint32_t>(info, info + 5)), (std::vector<std::uint32_t>{0xFFFFFFFF, 0, 0, 0, 9}));
}

TEST_F(InfoTest, AMissingOptionFailsTheConstruction) {
    optionsOf<DefaultInfoApi>().findOption("ESN").clearValue();
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_THROW((make<InfoApi, DefaultInfoApi>()), Exception);
}

class BootromTest : public DeviceFixture {};

TEST_F(BootromTest, TheRecordAndItsHardwareValues) {
    make<BootromMetrics, RuntimeBootromMetrics>();
    EXPECT_EQ(KovGetBootromMetricsBinary(nullptr), 436u);
    Bytes bytes(436, 0xEE);
    EXPECT_EQ(KovGetBootromMetricsBinary(bytes.data()), 436u);
    // Two little-endian words: the version 0x00040005 and the record size 0x1B4, which is 436.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0x05, 0x00, 0x04, 0x00, 0xB4, 0x01, 0x00, 0x00}));
    EXPECT_EQ(textAt(bytes, 80, 16), field(getBuildUser(), 16));
    EXPECT_EQ(textAt(bytes, 96, 16), field(getBuildDate(), 16));
    EXPECT_EQ(textAt(bytes, 112, 12), field(getBuildTime(), 12));
    // The word at 140 is the offset of the hardware values and the one at 144 their count. At
    // offset 160 follow three pairs of key and value bytes: 1 gives 7, 2 gives 96, 3 gives 1.
    EXPECT_EQ(wordAt(bytes, 140), 160u);
    EXPECT_EQ(wordAt(bytes, 144), 3u);
    EXPECT_EQ(Bytes(bytes.begin() + 160, bytes.begin() + 168), (Bytes{1, 7, 2, 96, 3, 1, 0, 0}));
    EXPECT_EQ(getBootromMetricsWord130(), 0);
    EXPECT_TRUE(isBootromBootFlagClear());

    struct Case {
        std::uint32_t key;
        std::uint32_t found;
        std::uint8_t value;
    };
    // Key 0x101 finds the entry of key 1, so only the low byte of the key counts. When a key is
    // not found, the output keeps its 0xAA.
    for (const Case& c : {Case{1, 1, 7}, Case{2, 1, 96}, Case{3, 1, 1}, Case{0x101, 1, 7}, Case{4, 0, 0xAA},
                          Case{0xFF, 0, 0xAA}}) {
        std::uint8_t out = 0xAA;
        EXPECT_EQ(KovGetHWV(c.key, &out), c.found) << c.key;
        EXPECT_EQ(out, c.value) << c.key;
    }
    // Key 1 exists, but without a place for the value the lookup reports nothing found.
    EXPECT_EQ(getHardwareValue(1, nullptr), 0u);
}

TEST_F(BootromTest, TheListEndsAtItsCountOrAtKeyFF) {
    make<BootromMetrics, RuntimeBootromMetrics>();
    // This is a reference to the live record that the lookups read, so each change below takes
    // effect at once and stays until it is undone.
    BootromMetricsRecord& record = bootromMetricsRecord();
    std::uint8_t out = 0xAA;
    record.hardwareValues[0] = 0xFF;
    // Key 2 still sits in the second pair, so only the end mark in front of it can make this
    // lookup fail.
    EXPECT_EQ(getHardwareValue(2, &out), 0u) << "a first key of 0xFF ends the list";
    record.hardwareValues[0] = 1;
    record.hardwareValuesCount = 0;
    EXPECT_EQ(getHardwareValue(1, &out), 0u) << "a count of 0";
    record.hardwareValuesCount = 0xFFFFFFFF;
    // From 430 there is room for just three pairs before the record ends at 436, whatever the
    // count claims.
    record.hardwareValuesOffset = 430;
    EXPECT_EQ(getHardwareValue(9, &out), 0u) << "a list running past the record stops at its end";
    EXPECT_EQ(out, 0xAA);
    record.version = 0x00020000;
    // With this version the lookup gives 0xFFFF, the same answer as when no module has been made.
    EXPECT_EQ(getBootromMetricsWord130(), 0xFFFF);
    record.version = 0x00040005;
}

TEST_F(BootromTest, WithoutTheModuleTheLookupsFindNothing) {
    std::uint8_t out = 0xAA;
    // Earlier tests of this fixture made the module in the same process, so these answers also
    // depend on its record being gone again between tests.
    EXPECT_EQ(getBootromMetricsWord130(), 0xFFFF);
    EXPECT_FALSE(isBootromBootFlagClear());
    EXPECT_EQ(getHardwareValue(1, &out), 0u);
    EXPECT_EQ(out, 0xAA);
}

TEST_F(BootromTest, TheBuildInformation) {
    // This fixture does not inherit the options of InfoTest, and the information module throws
    // when a required one has no value, so they are set here.
    setOption<int>(optionsOf<DefaultInfoApi>(), "PIN", 1);
    setOption<int>(optionsOf<DefaultInfoApi>(), "ESN", 1);
    setOption<std::string>(optionsOf<DefaultInfoApi>(), "IMEI", "");
    setOption<Enumeration>(optionsOf<DefaultInfoApi>(), "HWID", Enumeration("DeviceType").setValue(0));
    setOption<bool>(optionsOf<DefaultInfoApi>(), "secure", false);
    setOption<bool>(optionsOf<DefaultInfoApi>(), "RfAero", false);
    if (!optionsOf<DefaultInfoApi>().containsSet("application-parameters")) {
        optionsOf<DefaultInfoApi>().addSet(std::make_shared<OptionSet>("application-parameters"));
    }
    make<InfoApi, DefaultInfoApi>();
    make<BootromMetrics, RuntimeBootromMetrics>();
    Bytes bytes(64, 0xEE);
    KovGetBuildInfo(bytes.data());
    EXPECT_EQ(wordAt(bytes, 4), 2u);
    EXPECT_EQ(wordAt(bytes, 8), 1u);
    EXPECT_EQ(wordAt(bytes, 12), 0u);
    EXPECT_EQ(wordAt(bytes, 16), 76u);
    // The word is 1 although the secure option was set to false above, so it does not follow that
    // option.
    EXPECT_EQ(wordAt(bytes, 20), 1u) << "secure";
    EXPECT_EQ(textAt(bytes, 24, 16), field(getBuildUser(), 16));
    EXPECT_EQ(textAt(bytes, 40, 12), field(getBuildDate(), 12));
    // The time is cut to 8 characters and a zero. These nine bytes from offset 52 end the record
    // at 61, where the filler must still stand.
    EXPECT_EQ(textAt(bytes, 52, 9), getBuildTime().substr(0, 8) + '\0');
    EXPECT_EQ(bytes[61], 0xEE) << "nothing past the record";
    // These two calls have no result to compare; they only have to return.
    KovGetBuildInfo(nullptr);
    KovGetMemoryInfo();
}

class LocalizationTest : public DeviceFixture {
protected:
    // Makes the module with the three options, copies its codes out and destroys it again. The
    // returned bytes are a copy and outlive the module.
    Bytes codesFor(const std::string& locale, const std::string& keyboard, const std::string& variant) {
        OptionSet& options = optionsOf<RuntimeLocalizationApi>();
        setOption<std::string>(options, "locale", locale);
        setOption<std::string>(options, "keyboard", keyboard);
        setOption<std::string>(options, "keyboard-variant", variant);
        make<LocalizationApi, RuntimeLocalizationApi>();
        Bytes bytes(32, 0xEE);
        KovGetLocalizationInfo(bytes.data());
        destroyLast();
        return bytes;
    }
};

TEST_F(LocalizationTest, CodesFromTheOptions) {
    const Bytes bytes = codesFor("en_US", "a_b_c", "x_y");
    // Locale, keyboard and variant take four bytes each. The first underscore is dropped from the
    // locale and from the keyboard, so "a_b_c" becomes "ab_c", while the variant keeps its own and
    // "x_y" is filled with one zero.
    EXPECT_EQ(textAt(bytes, 0, 12), std::string("enUSab_cx_y") + '\0');
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.end()), Bytes(20, 0));
    EXPECT_EQ(linesOf("Localization = enUS").size(), 1u);
    EXPECT_EQ(linesOf("Keyboard = ab_c").size(), 1u);
}

TEST_F(LocalizationTest, ShortEmptyAndLongValues) {
    const Bytes bytes = codesFor("", "de", "abcdef");
    // An empty locale gives four zeros, "de" is filled with two, and "abcdef" is cut to "abcd"
    // with no zero after it.
    EXPECT_EQ(textAt(bytes, 0, 12), std::string(4, '\0') + "de" + std::string(2, '\0') + "abcd");
}

TEST_F(LocalizationTest, AMissingOptionFailsTheConstruction) {
    OptionSet options("bare");
    // The module is constructed directly, so it gets a set that holds no options.
    EXPECT_THROW(RuntimeLocalizationApi{options}, Exception);
}

class EngineeringStubTest : public DeviceFixture {};

TEST_F(EngineeringStubTest, EveryQuestionGetsAnEmptyAnswer) {
    make<EngineeringScreenApi, NullEngineeringScreenApi>();
    EXPECT_EQ(GetParvixAscii(0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(RadioGetProfileStringDesc(nullptr, 0), 0u);
    // The buffer is filled with a known byte, so the comparison below shows that the call returns
    // 0 without writing anything into it.
    std::vector<std::uint8_t> buffer(3072, 0x5A);
    EXPECT_EQ(RadioGetProfileStringDesc(buffer.data(), 3072), 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(3072, 0x5A));
    EXPECT_EQ(RadioGetProfileString(1, 2, 3), 0u);
    RadioEngineeringMode(7);
    EXPECT_EQ(PmGetSlowClockRatio(), 0);
    // This comes last so that it covers every call above, including RadioEngineeringMode, which
    // has no result of its own to check.
    EXPECT_TRUE(failures.reports().empty()) << "no unsupported call";
}

} // namespace
} // namespace tarnel::device_test
