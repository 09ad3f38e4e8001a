/*
 * Checks that a device description in XML becomes device records, language keys and module
 * aliases, and that this data is then applied to a TargetDevice or compared with a module list.
 * One shared text serves the successful loads, and small broken texts serve the refusals. Several
 * results are visible only as messages, so the tests also search the process-wide catalogue log.
 */
#include "modcatalog/Libraries/LoaderLib/XMLDeviceInfo.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace modcatalog {
namespace {

// Mixes usable entries with ones to be skipped or replaced: a language without its key file, an id
// that occurs twice, an id that is not hexadecimal, and aliases with a missing or empty module.
const char* kDevice = R"(<devicesrc>
  <languagekeys>
    <lang keycodfile="net_kov_keys_en">09</lang>
    <lang KeyCodFile="net_kov_keys_de">07</lang>
    <lang keycodfile="net_kov_keys_en9">9</lang>
    <lang other="x">0c</lang>
  </languagekeys>
  <osfiles>
    <os JVMLevel="1.2" radio="mobitex" _flashSize="16M" model="zephra-classic">80000503</os>
    <os radio="datatac">1A00</os>
    <os radio="gsm">0x1a00</os>
    <os>zz</os>
  </osfiles>
  <modulealiases>
    <alias module="net_kov_provider"><aliases module="old_a"/><aliases module=""/><aliases/></alias>
    <alias Module="capital"><aliases module="x"/></alias>
    <alias module=""><aliases module="y"/></alias>
  </modulealiases>
</devicesrc>)";

using NamedModule = test::FakeModule;

TEST(DeviceDescription, LoadsDevicesLanguagesAndAliases) {
    CDeviceXMLSrc d;
    ASSERT_TRUE(d.load(kDevice));
    EXPECT_TRUE(d.hasDevice(0x80000503));
    EXPECT_TRUE(d.hasDevice(0x1A00));
    EXPECT_TRUE(d.hasDevice(0)) << "a text that is not hexadecimal reads as 0";
    // 1A00 and 0x1a00 are the same id, so the record for gsm takes the place of the one for
    // datatac.
    EXPECT_EQ(d.deviceRecord(0x1A00).properties.at("radio"), "gsm") << "the second record of an id replaces the first";
    // Four entries are listed, but the one without keycodfile is skipped. The spelling KeyCodFile
    // is accepted.
    EXPECT_EQ(d.languageKeys().size(), 3u);
    // Only old_a survives. Unlike keycodfile, the module attribute is matched by exact case, so
    // the entry with "Module" counts as lacking it.
    EXPECT_EQ(d.moduleAliases().size(), 1u);
    EXPECT_EQ(d.moduleAliases().at("old_a"), "net_kov_provider");
    std::string log = test::catalogueLog();
    EXPECT_NE(log.find("Missing \"module\" attribute for \"alias\" tag"), std::string::npos);
    EXPECT_NE(log.find("Missing \"module\" for alias \"net_kov_provider\""), std::string::npos);
    EXPECT_NE(log.find("Module aliases: 1 providers for 1 targets"), std::string::npos);
}

TEST(DeviceDescription, ApplyToDefinesPlainPropertiesOnly) {
    CDeviceXMLSrc d;
    ASSERT_TRUE(d.load(kDevice));
    TargetDevice t(nullptr, false);
    DeviceRecord& r = d.deviceRecord(0x80000503);
    EXPECT_TRUE(r.applyTo(t));
    EXPECT_EQ(r.jvmLevel, 0x00010002u);
    EXPECT_STREQ(t.lookup("radio"), "mobitex");
    EXPECT_STREQ(t.lookup("model"), "zephra-classic");
    // Names with a leading underscore and JVMLevel stay in the record and are not defined on the
    // device.
    EXPECT_EQ(t.lookup("_flashSize"), nullptr);
    EXPECT_EQ(t.lookup("JVMLevel"), nullptr);
}

TEST(DeviceDescription, PresentLanguages) {
    CDeviceXMLSrc d;
    // The initial 42 shows whether results are appended or replace the list.
    std::vector<std::uint32_t> ids{42};
    NamedModule en("NET_KOV_KEYS_EN"), en9("net_kov_keys_en9"), other("app");
    std::vector<LoaderModule*> modules{&other, &en, &en9};
    EXPECT_FALSE(d.presentLanguages(modules, ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{42}));
    ASSERT_TRUE(d.load(kDevice));
    EXPECT_TRUE(d.presentLanguages(modules, ids));
    // Both key modules map to 9, and the repeat is kept. The upper-case module name still matches
    // its lower-case key file, and "app" adds nothing.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{42, 9, 9}));
}

struct BadCase {
    const char* name;
    const char* text;
    // An empty message means that the case checks the refusal alone, not the log.
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class DeviceDescriptionErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(DeviceDescriptionErrorTest, RefusesWithItsMessage) {
    const BadCase& c = GetParam();
    CDeviceXMLSrc d;
    EXPECT_FALSE(d.load(c.text)) << c.name;
    // After a refused text the object must stay unloaded and know no devices.
    EXPECT_FALSE(d.loaded());
    EXPECT_FALSE(d.hasDevice(0x80000503));
    if (*c.message) {
        EXPECT_NE(test::catalogueLog().find(c.message), std::string::npos) << c.name;
    }
}

// Apart from the first two, each text gets one step further before it lacks something: language
// keys, then a key file, then osfiles, then an os entry.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DeviceDescriptionErrorTest,
    ::testing::Values(
        BadCase{"syntax", "<devicesrc>\n<languagekeys>", "Error parsing at line 2, column"},
        BadCase{"root case", "<DeviceSrc/>", "Invalid root tag \"DeviceSrc\""},
        BadCase{"no keys", "<devicesrc><osfiles><os>1</os></osfiles></devicesrc>",
                "Missing languagekeys tag in device xml file"},
        BadCase{"no keycodfile", "<devicesrc><languagekeys><lang>9</lang></languagekeys></devicesrc>", ""},
        BadCase{"no osfiles", "<devicesrc><languagekeys><lang keycodfile=\"k\">9</lang></languagekeys></devicesrc>",
                "Missing osfiles tag in device xml file"},
        BadCase{"no os",
                "<devicesrc><languagekeys><lang keycodfile=\"k\">9</lang></languagekeys><osfiles/></devicesrc>",
                ""}));

TEST(DeviceDescription, WithoutAliasesStillLoads) {
    CDeviceXMLSrc d;
    EXPECT_TRUE(d.load("<devicesrc><languagekeys><lang keycodfile=\"k\">9</lang></languagekeys>"
                       "<osfiles><os>100</os></osfiles></devicesrc>"));
    EXPECT_NE(test::catalogueLog().find("No \"modulealiases\" tag in device xml file"), std::string::npos);
}

struct JvmCase {
    const char* text;
    std::uint32_t level;
};

TEST(DeviceDescription, ParseJvmLevel) {
    // The major part fills the upper 16 bits and the minor part the lower: "1.2" gives 0x00010002.
    // A minor of 70000 keeps its low 16 bits, 70000 - 65536 = 4464 or 0x1170. "0", "true" and
    // empty text give 1, while "none" and "FALSE" give 0.
    const JvmCase cases[] = {{"1.2", 0x00010002}, {"3", 0x00030000}, {"0.9", 9}, {"0", 1},   {"true", 1},
                             {"", 1},           {"none", 0},       {"FALSE", 0}, {"2.70000", 0x00021170}};
    for (const auto& c : cases)
        EXPECT_EQ(parseJvmLevel(c.text), c.level) << c.text;
}

} // namespace
} // namespace modcatalog
