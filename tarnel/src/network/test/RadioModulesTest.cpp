// The radio modules through their exports: the radio model's band sets, the
// radio's power, registration, coverage messages and detailed information,
// the network list and the data channel, the SIM, the null modules and the
// Mobitex network list.
#include "RadioTestSupport.h"

#include "network/DefaultNetworkApi.h"
#include "network/DefaultRadio.h"
#include "network/DefaultRadioApi.h"
#include "network/DefaultSimApi.h"
#include "network/FilesystemMobitexDataApi.h"
#include "network/NullRadioModules.h"
#include "network/RadioTypes.h"

#include "api/Exports.h"
#include "platform/ByteReader.h"

#include "network/radio_setup.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarnel::radio_test {
namespace {

// This initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest owns and deletes the object. If its application never becomes ready, the fixture's
// SetUp skips each test instead of failing it.
const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new MenuApplication);

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<std::vector<std::int32_t>>;

// The words are in the order in which take() returns them, with 6 as the device word. Word 4 is
// not among them, so a difference there goes unnoticed by these tests.
std::vector<std::int32_t> radioMessage(std::int32_t event, std::int32_t subMessage, std::int32_t word3 = 0) {
    return {6, event, subMessage, word3};
}

// Writes the low byte first: 2004 is 0x07D4 and becomes D4 07. The index is not checked, so at + 1
// must lie inside the record.
void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The low half goes first, so the PIN 0x2468ACE0 becomes E0 AC 68 24. A negative level is passed
// as its two's complement: -60 is 0xFFFFFFC4 and becomes C4 FF FF FF.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, static_cast<std::uint16_t>(value));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// The radio of one network type, off, without start-up switching.
class RadioTest : public RadioFixture {
protected:
    // Options are set before make(), because a module receives its option set in its constructor.
    // The sets belong to the implementations' static information and outlive a test, so each build
    // assigns every option it depends on again. The radio is built before the radio API, and the
    // fixture destroys them in reverse.
    void build(std::uint8_t type, bool withNetwork = false, const std::vector<std::string>& networks = {"", "", ""}) {
        setMember(optionsOf<DefaultRadio>(), "type", "NETWORK_TYPE", type);
        setMember(optionsOf<DefaultRadio>(), "bands", "RadioBands", 5);
        radio = &make<Radio, DefaultRadio>();
        // With start-up switching off, the first RadioOnOff of a test finds the radio off and
        // answers 0.
        setOption<bool>(optionsOf<DefaultRadioApi>(), "on-at-startup", false);
        setOption<std::string>(optionsOf<DefaultRadioApi>(), "imsi", "310150123456789");
        require<GprsRadioApi>();
        require<CdmaRadioApi>();
        require<IdenRadioApi>();
        radioApi = &make<RadioApi, DefaultRadioApi>();
        if (withNetwork) {
            setNetworks(optionsOf<DefaultNetworkApi>(), networks);
            require<CdmaNetworkApi>();
            network = &make<NetworkApi, DefaultNetworkApi>();
        }
    }

    // Switches on and delivers the events.
    void switchOn() {
        // The messages of switching on stay in the task's queue, and a test that wants only later
        // ones has to take them first.
        RadioOnOff(1);
        drain();
    }

    Bytes detailedInfo() {
        // The 0xAA filling makes a byte that the call leaves unwritten differ from an expected
        // zero.
        Bytes record(radio::kDetailedInfoSize, 0xAA);
        RadioGetDetailedInfo(record.data());
        return record;
    }

    Bytes availableNetworks() {
        Bytes record(radio::kAvailableNetworksSize, 0xAA);
        RadioGetAvailableNetworks(record.data());
        return record;
    }

    // These point into modules held by the fixture's destroy list and dangle once that list has
    // run. The network pointer stays null unless build() was asked for a network.
    Radio* radio = nullptr;
    DefaultRadioApi* radioApi = nullptr;
    DefaultNetworkApi* network = nullptr;
};

TEST_F(RadioTest, BandsSelectTheirBandSetAndTheStartUpLineNamesTheType) {
    // Some sets are unions of others: 5 gives 0x07, which is 0x04 of value 0 with 0x03 of value 2,
    // and 6 gives 0x0F, which is 0x03 with 0x0C of value 3.
    const std::pair<std::int32_t, std::uint8_t> cases[] = {{0, 0x04}, {1, 0x05}, {2, 0x03}, {3, 0x0C},
                                                           {4, 0x0E}, {5, 0x07}, {6, 0x0F}, {7, 0xFF}};
    for (const auto& [value, bands] : cases) {
        EXPECT_EQ(DefaultRadio::bandSet(value), bands) << value;
    }
    build(radio::kGprs);
    EXPECT_EQ(radio->getNetworkType(), radio::kGprs);
    EXPECT_EQ(radio->getBands(), 0x07);
    // The log keeps the type's number; the viewer shows its member name.
    EXPECT_EQ(log.count("Simulating a 3 radio"), 1u);
}

TEST_F(RadioTest, PowerStepsReportTheStateBeforeTheCallAndPostTheirMessages) {
    build(radio::kGprs);
    struct Step {
        std::uint32_t mode;
        std::uint32_t state;
        const char* warning;
        Messages posted;
    };
    // The steps share one radio, so their order matters. Modes 1 and 2 both switch on from off,
    // mode 3 only asks for the state, and the unknown mode 7 changes nothing but still answers it.
    // The answer is the state before the call, so the first switching on returns 0 and the next
    // call returns 1.
    const Step steps[] = {
        {3, 0, nullptr, {}},
        {0, 0, "Radio was already off", {}},
        {1, 0, nullptr, {radioMessage(0x604, -40)}},
        {1, 1, "Radio was already on", {}},
        {2, 1, "Radio was already on", {}},
        {7, 1, "Unknown mode passed to RadioOnOff", {}},
        {0, 1, nullptr, {radioMessage(0x607, 0)}},
        {2, 0, nullptr, {radioMessage(0x604, -40)}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("mode " + std::to_string(step.mode));
        // The log keeps growing and two steps expect the same warning, so the check is for one
        // more than before the call.
        const std::size_t warnings = step.warning != nullptr ? log.count(step.warning) : 0;
        EXPECT_EQ(RadioOnOff(step.mode), step.state);
        drain();
        EXPECT_EQ(messages.take(), step.posted);
        if (step.warning != nullptr) {
            EXPECT_EQ(log.count(step.warning), warnings + 1);
        }
    }
}

TEST_F(RadioTest, CoverageChangesLeaveOneSignalLevelMessageWithTheLatestLevel) {
    build(radio::kGprs);
    // The level given while the radio is off is kept but hidden: reads answer -256 until
    // switchOn(), and then -70.
    NetworkCoverageEvent(-70).fire();
    drain();
    EXPECT_TRUE(messages.take().empty()) << "off: nothing posted";
    EXPECT_EQ(static_cast<std::int32_t>(RadioGetSignalLevel()), -256);
    switchOn();
    EXPECT_EQ(static_cast<std::int32_t>(RadioGetSignalLevel()), -70);
    for (std::int32_t level : {-80, -90, -256}) {
        NetworkCoverageEvent(level).fire();
        drain();
    }
    // Nothing was taken since switching on, so the levels -70, -80, -90 and -256 all met the same
    // waiting message. One message remains, and it carries the last level.
    EXPECT_EQ(messages.take(), (Messages{radioMessage(0x604, -256)}));
}

TEST_F(RadioTest, CoverageRegainedFollowsThePreviousDispatchedLevel) {
    std::vector<bool> seen;
    auto connection = EventTemplate<NetworkCoverageEvent, Event>::connect(
        [&seen](const NetworkCoverageEvent& event) { seen.push_back(event.coverageRegained); }, 10);
    // Coverage counts as regained only when the level before was -256 and the new one is not,
    // hence true for the first -80 and for -60. Starting with -256 makes the result independent of
    // levels that earlier tests dispatched.
    for (std::int32_t level : {-256, -80, -80, -256, -60}) {
        NetworkCoverageEvent(level).fire();
        drain();
    }
    // The listener holds a reference to the local vector, so it must be gone before the test
    // returns.
    connection.disconnect();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false, true}));
}

TEST_F(RadioTest, RegistrationTellsTheStateOnce) {
    build(radio::kGprs);
    const std::pair<const char*, Messages> steps[] = {
        {"register", {radioMessage(0x607, 0)}}, {"register", {}}, {"deregister", {}},
        {"register", {radioMessage(0x607, 0)}},
    };
    for (const auto& [call, posted] : steps) {
        std::string(call) == "register" ? RadioRegister() : RadioDeregister();
        // There is no drain here: registration posts its message within the call. Only a change to
        // registered posts one, so the repeated call and the deregistration leave the queue empty.
        EXPECT_EQ(messages.take(), posted) << call;
    }
    EXPECT_TRUE(radioApi->isRegistered());
}

TEST_F(RadioTest, SetupWordsAreRefusedUntilRegistrationAndAlwaysAnswerMinusOne) {
    build(radio::kGprs);
    // The return value is the same before and after registration, so only the log tells a refusal
    // from a handled request.
    EXPECT_EQ(RadioSetup(RADIO_SETUP_REPORTS_OFF, 0), 0xFFFFFFFFu);
    EXPECT_EQ(log.count("RadioSetup called when app not registered"), 1u);
    RadioRegister();
    EXPECT_EQ(RadioSetup(RADIO_SETUP_REPORTS_ON, 5), 0xFFFFFFFFu);
    EXPECT_EQ(log.count("RadioSetup( 52530001, 00000005 ) NYI"), 1u);
    EXPECT_EQ(RadioSetup(RADIO_SETUP_APP_CONFIG, 0x12), 0xFFFFFFFFu);
    EXPECT_EQ(log.count("Request for app config word 00000012"), 1u);
}

struct DetailedCase {
    const char* name;
    std::uint8_t type;
    bool on;
    std::int32_t level;
};

class DetailedInfoTest : public RadioTest, public ::testing::WithParamInterface<DetailedCase> {};

TEST_P(DetailedInfoTest, RecordByteForByte) {
    const DetailedCase& c = GetParam();
    // Only the CDMA case needs a network, whose sid 2004 has to reappear at byte 36.
    build(c.type, c.type == radio::kCdma, {"sid:2004"});
    if (c.on) {
        switchOn();
    }
    // In the case that is off, this -40 must not reach the record, which shows -256 instead.
    NetworkCoverageEvent(c.level).fire();
    drain();
    // Every byte not set below must come back as zero, since the whole record is compared.
    Bytes expected(radio::kDetailedInfoSize, 0);
    put32(expected, 0, c.on ? 1 : 0);
    put32(expected, 4, FixedInfoApi::kPin);
    put32(expected, 8, static_cast<std::uint32_t>(c.on ? c.level : -256));
    if (c.type == radio::kCdma) {
        put32(expected, 24, 1);
        put16(expected, 28, 2);
        put16(expected, 30, 3);
        // The record of a radio that is off starts with -1.
        put16(expected, 32, 0xFFFF);
        put16(expected, 116, 0xFFFF);
        put16(expected, 36, 2004);
        put16(expected, 38, 0xFFFF);
        put16(expected, 118, 273);
        put16(expected, 120, 1125);
        expected[122] = 1;
        expected[123] = 76;
        expected[124] = 153;
        expected[125] = 1;
    } else if (c.type == radio::kMobitex) {
        put32(expected, 24, FixedInfoApi::kEsn);
        put16(expected, 36, 46131);
        put32(expected, 40, 128);
        put32(expected, 48, 1);
        put32(expected, 52, 1);
        put32(expected, 56, 1);
    }
    const Bytes actual = detailedInfo();
    for (std::size_t at = 0; at < expected.size(); ++at) {
        EXPECT_EQ(actual[at], expected[at]) << "byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(ByNetworkType, DetailedInfoTest,
                         ::testing::Values(DetailedCase{"GprsOnAtMinus60", radio::kGprs, true, -60},
                                           DetailedCase{"CdmaOff", radio::kCdma, false, -40},
                                           DetailedCase{"MobitexOn", radio::kMobitex, true, -40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadioTest, NullDetailedRecordIsFatalAndWritesNothing) {
    build(radio::kGprs);
    RadioGetDetailedInfo(nullptr);
    // Stops the test here when nothing was reported, because back() on an empty list is undefined.
    ASSERT_FALSE(failures.reports().empty());
    EXPECT_EQ(failures.reports().back().kind, "assertion");
    EXPECT_EQ(log.count("RadioGetDetailedInfo passed a NULL pointer"), 1u);
}

TEST_F(RadioTest, OperationsOfAnotherNetworkTypeReportAndStillAnswer) {
    build(radio::kGprs);
    // The call belongs to another network type, yet it returns 32 after filing one report that can
    // be ignored.
    EXPECT_EQ(RadioGetSqeLevel(), 32);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text, "Unsupported API: RadioGetSqeLevel");
    EXPECT_EQ(failures.reports()[0].code, 372);
    EXPECT_TRUE(failures.reports()[0].ignorable);
    EXPECT_EQ(RadioGetGprsState(), 0u);
    EXPECT_EQ(failures.reports().size(), 1u) << "GPRS operations are GPRS's own";
}

} // namespace
} // namespace tarnel::radio_test
