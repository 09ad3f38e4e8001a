// The network list, network selection, the data channel, the SIM, the null
// modules and the Mobitex network list, through the exports.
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

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::radio_test {
namespace {

using Messages = std::vector<std::vector<std::int32_t>>;

// One network decoded from the record, with the fields the tests compare.
struct Entry {
    std::uint16_t mnc;
    std::uint16_t mcc;
    std::uint16_t lac;
    std::string initials;
    std::string name;
    std::uint32_t flags;
};

// The record has 12 bytes of header and then 44 bytes for each network. Entry 2 starts at 12 + 44
// * 2 = 100, so its flags are read at 140. A field that cannot be read becomes 0 or an empty
// string and shows up as a mismatch.
Entry entryAt(const std::vector<std::uint8_t>& record, std::size_t index) {
    const platform::ByteReader reader(record.data(), record.size());
    const std::size_t at = 12 + 44 * index;
    return {reader.u16At(at).value_or(0), reader.u16At(at + 2).value_or(0), reader.u16At(at + 4).value_or(0),
            std::string(reader.cStringAt(at + 8).value_or("")), std::string(reader.cStringAt(at + 12).value_or("")),
            reader.u32At(at + 40).value_or(0)};
}

bool operator==(const Entry& a, const Entry& b) {
    return a.mnc == b.mnc && a.mcc == b.mcc && a.lac == b.lac && a.initials == b.initials && a.name == b.name &&
           a.flags == b.flags;
}

// Lets a failed comparison print the fields instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.mnc << ", " << e.mcc << ", " << e.lac << ", " << e.initials << ", " << e.name << ", "
               << e.flags << "}";
}

// A packet-data transport that is only there.
class SilentUdpApi : public Implementation<SilentUdpApi, UdpApi> {
public:
    explicit SilentUdpApi(OptionSet&) {}
    std::uint32_t radioRegisterUdpPort(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t radioSendUDP(void*, void*, std::uint16_t) override { return 0; }
    std::uint32_t radioGetUDP(std::uint32_t, void*, void*, std::uint16_t) override { return 0; }
    std::uint32_t radioGetIPv4Address(std::uint16_t) override { return 0; }
};

class NetworkTest : public RadioFixture {
protected:
    // Sets the options of each module before making it, and makes the radio first and the network
    // module last. The radio starts switched off, so a test that needs it on calls RadioOnOff
    // itself. Without withSim there is no SIM module at all, which is not the same as a removed
    // SIM.
    void build(std::uint8_t type, const std::vector<std::string>& networks, bool withSim = false) {
        setMember(optionsOf<DefaultRadio>(), "type", "NETWORK_TYPE", type);
        setMember(optionsOf<DefaultRadio>(), "bands", "RadioBands", 0);
        make<Radio, DefaultRadio>();
        setOption<bool>(optionsOf<DefaultRadioApi>(), "on-at-startup", false);
        setOption<std::string>(optionsOf<DefaultRadioApi>(), "imsi", "310150123456789");
        make<RadioApi, DefaultRadioApi>();
        if (withSim) {
            setOption<bool>(optionsOf<DefaultSimApi>(), "inserted", true);
            make<SimApi, DefaultSimApi>();
        }
        setNetworks(optionsOf<DefaultNetworkApi>(), networks);
        require<CdmaNetworkApi>();
        network = &make<NetworkApi, DefaultNetworkApi>();
    }

    std::vector<std::uint8_t> available() {
        // The filler is neither 0 nor 0xFF, so a byte the export leaves unwritten fails the
        // comparison with the expected record.
        std::vector<std::uint8_t> record(radio::kAvailableNetworksSize, 0xAA);
        RadioGetAvailableNetworks(record.data());
        return record;
    }

    // Each data-channel event as it is dispatched.
    std::vector<bool> channelEvents;
    // Declared after channelEvents and therefore destroyed before it: the connection ends while
    // the vector it appends to still exists.
    boost::signals2::scoped_connection channelWatch = EventTemplate<DataChannelOpenEvent, Event>::connect(
        [this](const DataChannelOpenEvent& event) { channelEvents.push_back(event.open); }, 60);
    DefaultNetworkApi* network = nullptr;
};

TEST_F(NetworkTest, GprsDefinitionsFillTheRecord) {
    // `dialogues` is the number of warnings the row adds, not the total.
    struct Case {
        const char* name;
        std::vector<std::string> definitions;
        std::vector<Entry> entries;
        std::size_t dialogues;
    };
    const std::string longName(40, 'x');
    // MNCs left out are counted up from 0x666. In the second row the explicit 0x666 equals the
    // counter, so the next network gets 0x667. In the third row the rejected definition still uses
    // up 0x667 but no place in the list, so its successor has MNC 0x668 and yet the name "GPRS
    // Test Network 2". In the last row the text is cut to its field less the terminator: initials
    // occupy bytes 8 to 11 of an entry, leaving 3 characters, and the name bytes 12 to 39, leaving
    // 27.
    const Case cases[] = {
        {"three without keys",
         {"", "", ""},
         {{0x666, 0x666, 0, "", "GPRS Test Network 1", 5},
          {0x667, 0x666, 0, "", "GPRS Test Network 2", 0},
          {0x668, 0x666, 0, "", "GPRS Test Network 3", 0}},
         0},
        {"an explicit MNC equal to the counter moves it on",
         {"mnc:0x666", ""},
         {{0x666, 0x666, 0, "", "GPRS Test Network 1", 5}, {0x667, 0x666, 0, "", "GPRS Test Network 2", 0}},
         0},
        {"a bad MCC is skipped and the next takes its place",
         {"", "mcc:north", "lac:7"},
         {{0x666, 0x666, 0, "", "GPRS Test Network 1", 5}, {0x668, 0x666, 7, "", "GPRS Test Network 2", 0}},
         1},
        {"names and initials are cut",
         {"name:" + longName + ",mcc-initials:ABCD,mcc:0x136,mnc:15"},
         {{15, 0x136, 0, "ABC", std::string(27, 'x'), 5}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell keeps the dialogues of earlier rows, so only the growth is compared.
        const std::size_t before = queueingShell.dialogues().size();
        build(radio::kGprs, c.definitions);
        const auto& record = network->record();
        std::vector<std::uint8_t> bytes(record.bytes().begin(), record.bytes().end());
        // The header holds the index of the current network at 0, the number of networks at 4 and
        // the MCC of the first one at 8.
        EXPECT_EQ(record.u32At(0), 0u);
        EXPECT_EQ(record.u32At(4), c.entries.size());
        EXPECT_EQ(record.u16At(8), c.entries[0].mcc);
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(entryAt(bytes, i), c.entries[i]) << i;
        }
        const auto dialogues = queueingShell.dialogues();
        // Has to stop the test on a mismatch, because back() below needs at least one dialogue.
        ASSERT_EQ(dialogues.size() - before, c.dialogues);
        if (c.dialogues > 0) {
            EXPECT_EQ(dialogues.back().caption, "Warning");
            // rfind with position 0 matches only at the start, so this compares the beginning of
            // the text and leaves the detail after the bracket open.
            EXPECT_EQ(dialogues.back().text.rfind("Error parsing network definition:\nmcc:north\n(", 0), 0u);
        }
        // The next row makes the same modules again with other definitions.
        TearDownModules();
    }
}

// The module's own count and the count inside the record must agree, and the one definition beyond
// the sixteenth is reported once.
TEST_F(NetworkTest, SeventeenDefinitionsKeepSixteen) {
    build(radio::kGprs, std::vector<std::string>(17, ""));
    EXPECT_EQ(network->record().count(), 16u);
    EXPECT_EQ(network->record().u32At(4), 16u);
    EXPECT_EQ(log.count("Only 16 networks can be simulated; left out: "), 1u);
}

// The shell records the exit code instead of ending the test process.
TEST_F(NetworkTest, NoDefinitionIsAnErrorThatEndsTheRun) {
    build(radio::kGprs, {});
    ASSERT_EQ(queueingShell.dialogues().size(), 1u);
    EXPECT_EQ(queueingShell.dialogues()[0].caption, "Error");
    EXPECT_EQ(queueingShell.dialogues()[0].text, "At least one valid network must be specified.");
    EXPECT_EQ(queueingShell.shutdownCodes(), std::vector<int>{1});
}

TEST_F(NetworkTest, TheRecordWhileOffIsMinusOneAndZeros) {
    build(radio::kGprs, {"", ""});
    std::vector<std::uint8_t> expected(radio::kAvailableNetworksSize, 0);
    // Four bytes of 0xFF are -1 as the 32-bit current index; the rest of the record stays zero
    // although two networks are defined.
    expected[0] = expected[1] = expected[2] = expected[3] = 0xFF;
    EXPECT_EQ(available(), expected);
    RadioOnOff(1);
    drain();
    // Once the radio is on, the export must hand out the module's record byte for byte.
    const auto& own = network->record().bytes();
    EXPECT_EQ(available(), std::vector<std::uint8_t>(own.begin(), own.end()));
}

// The arguments are the MNC and then the MCC, matching the third definition. The current index
// goes from 0 to 2, and bit 1 moves with it: the first entry drops from 5 to 4 and the third rises
// from 0 to 1. Changing networks fires no data channel event here.
TEST_F(NetworkTest, ChangingNetworksMovesTheCurrentFlag) {
    build(radio::kGprs, {"", "", "mnc:9,mcc:0x136"});
    RadioChangeNetworks(9, 0x136);
    drain();
    EXPECT_EQ(network->record().u32At(0), 2u);
    std::vector<std::uint8_t> bytes(network->record().bytes().begin(), network->record().bytes().end());
    EXPECT_EQ(entryAt(bytes, 0).flags, 4u);
    EXPECT_EQ(entryAt(bytes, 2).flags, 1u);
    EXPECT_TRUE(channelEvents.empty());
}

TEST_F(NetworkTest, CdmaSelectionModesAndNoNetworkChange) {
    // Both even sid values answer 38 and the odd one 33.
    const std::pair<const char*, std::uint32_t> cases[] = {{"sid:2004", 38}, {"sid:5", 33}, {"sid:2", 38}};
    for (const auto& [definition, modes] : cases) {
        build(radio::kCdma, {definition});
        EXPECT_EQ(RadioGetAvailableNetworkSelectionModes(), modes) << definition;
        RadioChangeNetworks(1, 2);
        TearDownModules();
    }
    // The log spans all three builds, so one refusal per row makes three.
    EXPECT_EQ(log.count("RadioChangeNetworks only implemented for GPRS"), 3u);
}

// The channel is open only while the radio is on with coverage, no voice channel is open and the
// SIM is inserted. The steps form one sequence, each starting from the state the previous one
// left, so their order matters.
TEST_F(NetworkTest, TheDataChannelFollowsCoverageVoiceAndTheSim) {
    build(radio::kGprs, {"", ""}, true);
    SimInsertedEvent(true).fire();
    drain();
    // Drops the messages of the setup, which the first step would otherwise be charged with.
    messages.take();
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<bool> events;
        Messages posted;
    };
    // Posted each time the channel opens. The word 0x06660666 carries the MCC and MNC of the first
    // network, both 0x666, in its two halves.
    const std::vector<std::int32_t> status = {6, 0x605, 0x06660666, 2 * 0};
    // -256 stands for no coverage. While the radio is off the level is not posted, and switching
    // on then reports -256. The level -80 opens the channel and posts the level before the status;
    // going on to -70 posts only the level, since the channel is already open. Closing the channel
    // for a call or a removed SIM posts no status, while each reopening does.
    const Step steps[] = {
        {"no coverage when switched on", [] { NetworkCoverageEvent(-256).fire(); }, {}, {}},
        {"radio on", [] { RadioOnOff(1); }, {}, {{6, 0x604, -256, 0}}},
        {"coverage", [] { NetworkCoverageEvent(-80).fire(); }, {true}, {{6, 0x604, -80, 0}, status}},
        {"another level", [] { NetworkCoverageEvent(-70).fire(); }, {}, {{6, 0x604, -70, 0}}},
        {"a voice call", [] { VoiceChannelEvent(true).fire(); }, {false}, {}},
        {"the call ends", [] { VoiceChannelEvent(false).fire(); }, {true}, {status}},
        {"SIM removed", [] { SimInsertedEvent(false).fire(); }, {false}, {{9, 0x900, 1, 0}}},
        {"SIM back", [] { SimInsertedEvent(true).fire(); }, {true}, {{9, 0x900, 1, 0}, status}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        channelEvents.clear();
        step.act();
        // Events are only queued by fire, so both lists are complete only after this.
        drain();
        EXPECT_EQ(channelEvents, step.events);
        EXPECT_EQ(messages.take(), step.posted);
        // After a step with events the flag must equal the last one dispatched.
        EXPECT_EQ(NetworkApi::isDataChannelOpen(), step.events.empty() ? NetworkApi::isDataChannelOpen()
                                                                          : step.events.back());
    }
}

// Off gives 0. With the radio on, a missing SIM gives 1. With the SIM back, the voice module adds
// 2 and the packet-data transport adds 4, hence 6. Both are made after the network module, so the
// flags must be worked out at each call and not kept from construction.
TEST_F(NetworkTest, ServiceFlags) {
    build(radio::kGprs, {""}, true);
    EXPECT_EQ(network->getServiceFlags(), 0u) << "off";
    RadioOnOff(1);
    drain();
    SimInsertedEvent(false).fire();
    drain();
    EXPECT_EQ(network->getServiceFlags(), 1u) << "no SIM";
    SimInsertedEvent(true).fire();
    drain();
    EXPECT_EQ(network->getServiceFlags(), 0u) << "SIM, no services";
    make<VoiceApi, NullVoiceApi>();
    EXPECT_EQ(network->getServiceFlags(), 2u) << "voice";
    make<UdpApi, SilentUdpApi>();
    EXPECT_EQ(network->getServiceFlags(), 6u) << "voice and packet data";
}

TEST_F(NetworkTest, TheNetworkBaseFollowsTheEventAndClearsTheFlagOnConstruction) {
    make<NetworkApi, NullNetworkApi>();
    EXPECT_FALSE(NetworkApi::isDataChannelOpen());
    // Firing puts the event in the queue; the flag changes when drain dispatches it.
    DataChannelOpenEvent(true).fire();
    EXPECT_FALSE(NetworkApi::isDataChannelOpen()) << "not before dispatch";
    drain();
    EXPECT_TRUE(NetworkApi::isDataChannelOpen());
    // The flag is still true from the first module at this point, so the second one has to clear
    // it when it is constructed.
    TearDownModules();
    make<NetworkApi, NullNetworkApi>();
    EXPECT_FALSE(NetworkApi::isDataChannelOpen()) << "a new module starts closed";
    // Two queued events are dispatched in the order they were fired, so the later one decides.
    DataChannelOpenEvent(true).fire();
    DataChannelOpenEvent(false).fire();
    drain();
    EXPECT_FALSE(NetworkApi::isDataChannelOpen());
}

TEST_F(NetworkTest, NullModulesAnswerConstants) {
    make<RadioApi, NullRadioApi>();
    make<NetworkApi, NullNetworkApi>();
    make<VoiceApi, NullVoiceApi>();
    EXPECT_EQ(RadioOnOff(1), 0u);
    EXPECT_EQ(RadioOnOff(3), 0u);
    EXPECT_EQ(static_cast<std::int32_t>(RadioGetSignalLevel()), -256);
    // Filled with a value other than 0, like the two words of `fdn` below, to show that the null
    // module really writes its zeros.
    std::vector<std::uint8_t> info(radio::kDetailedInfoSize, 0xAA);
    RadioGetDetailedInfo(info.data());
    EXPECT_EQ(info, std::vector<std::uint8_t>(radio::kDetailedInfoSize, 0));
    RadioRegister();
    RadioScanForNetworks();
    EXPECT_FALSE(RadioApi::instance().isRegistered());
    // Unlike the real module while off, the null module leaves even the current index at 0 rather
    // than -1.
    EXPECT_EQ(available(), std::vector<std::uint8_t>(radio::kAvailableNetworksSize, 0));
    std::uint32_t fdn[2] = {7, 7};
    EXPECT_EQ(RadioGetFdnInfo(fdn), 1u);
    EXPECT_EQ(fdn[0], 0u);
    EXPECT_EQ(fdn[1], 0u);
    EXPECT_EQ(RadioStartCall(const_cast<char*>("5551234"), 0), 0);
    drain();
    EXPECT_TRUE(messages.take().empty());
    EXPECT_TRUE(failures.reports().empty());
}

// A null network module is present as well, and the answer still comes from the Mobitex transport.
// Its entry differs from the GPRS one: the network code is at byte 12, low byte first, and the
// name follows directly at byte 14. The name needs no terminator copied because the rest of the
// record is zero.
TEST_F(NetworkTest, TheMobitexTransportAnswersTheNetworkList) {
    make<NetworkApi, NullNetworkApi>();
    make<MobitexDataApi, FilesystemMobitexDataApi>();
    const auto record = available();
    std::vector<std::uint8_t> expected(radio::kAvailableNetworksSize, 0);
    expected[8] = 1;
    expected[12] = FilesystemMobitexDataApi::kNetworkCode & 0xFF;
    expected[13] = FilesystemMobitexDataApi::kNetworkCode >> 8;
    const std::string name = FilesystemMobitexDataApi::kNetworkName;
    std::copy(name.begin(), name.end(), expected.begin() + 14);
    EXPECT_EQ(record, expected);
}

TEST_F(NetworkTest, TheSimKeepsItsFlagsAndKnowsEmergencyNumbers) {
    setMember(optionsOf<DefaultRadio>(), "type", "NETWORK_TYPE", radio::kGprs);
    setMember(optionsOf<DefaultRadio>(), "bands", "RadioBands", 0);
    make<Radio, DefaultRadio>();
    setOption<bool>(optionsOf<DefaultSimApi>(), "inserted", true);
    auto& sim = make<SimApi, DefaultSimApi>();
    // A change of the option made before the module existed is delivered now.
    drain();
    messages.take();
    // The whole number has to match: "9110" begins with 911 and is still refused.
    for (const auto& [number, answer] : std::vector<std::pair<const char*, std::uint32_t>>{
             {"911", 1}, {"999", 1}, {"112", 1}, {"9110", 0}, {"", 0}}) {
        EXPECT_EQ(SimIsEmergencyNumber(const_cast<char*>(number)), answer) << number;
    }
    std::uint32_t flags = 0x5;
    SimSetMsgWaitingFlags(&flags);
    // Setting the same value again must not post a second message, so the list below holds just
    // one.
    SimSetMsgWaitingFlags(&flags);
    EXPECT_EQ(messages.take(), (Messages{{9, 0x909, 0, 0}}));
    std::uint32_t read = 0;
    // The flags come back both as the result and through the pointer.
    EXPECT_EQ(SimGetMsgWaitingFlags(&read), 5u);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(SimReadEf(0, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(log.count("SimReadEf NYI"), 1u);
    EXPECT_TRUE(sim.isSimInserted());
    // Counted beforehand because the setup may already have logged this line; only one more is
    // expected.
    const std::size_t removed = log.count("SIM removed");
    // The test changes only the option; the module has to notice, and its state, log line and
    // message follow once the queue is drained.
    setOption<bool>(optionsOf<DefaultSimApi>(), "inserted", false);
    drain();
    EXPECT_FALSE(sim.isSimInserted());
    EXPECT_EQ(log.count("SIM removed"), removed + 1);
    EXPECT_EQ(messages.take(), (Messages{{9, 0x900, 1, 0}}));
}

} // namespace
} // namespace tarnel::radio_test
