// The engineering screens through their exports, with a stand-in kernel
// (task ids, posted messages, native ticks at 128 a second) and doubles of
// the device services, the radio, the buzzer and the branding sector that
// the screens read. Every double records its calls, so a test can tell
// that an action called nothing. Buffers whose addresses travel in the
// records' words are carved out of the device arena.
#include "EngineeringScreensTestSupport.h"

#include "HeadInSandDouble.h"

#include "api/Exports.h"
#include "common/src/EngineeringScreens.h"

#include <cstring>

namespace tarnel::testing {

namespace {

using namespace eng_screens;

// The exports return their negative codes as unsigned words, -2 as 0xFFFFFFFE, so an expected code
// is cast the same way before the comparison.
constexpr std::uint32_t result(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

TEST_F(EngineeringScreensTest, ScreenOneGivesItsCountInfoWordsAndTitle) {
    ScreenInfo info = screenInfo(kContentsScreen, 128);
    ASSERT_EQ(info.result, 0u);
    // Word 2 of the record is the number of items. The five here are items 0 to 4, and index 5 is
    // the first one refused.
    EXPECT_EQ(info.words[2], 5u);
    EXPECT_EQ(info.words[3], 0u);
    EXPECT_EQ(info.words[4], 1u);
    EXPECT_EQ(info.words[5], 0u);
    EXPECT_EQ(info.title, "Engineering Screen Contents");
}

TEST_F(EngineeringScreensTest, AShortTitleBufferTakesTheTitlesFirstCharacters) {
    ScreenInfo info = screenInfo(kContentsScreen, 5);
    ASSERT_EQ(info.result, 0u);
    // The length is given because the five characters fill the buffer and leave no room for a NUL.
    EXPECT_EQ(std::string(textBuffer(), 5), "Engin");
}

struct UnknownScreenCase {
    std::uint32_t id;
    const char* logged;  // nullptr: nothing is logged
};

class UnknownScreenTest : public EngineeringScreensTest, public ::testing::WithParamInterface<UnknownScreenCase> {};

TEST_P(UnknownScreenTest, EveryRequestAnswersMinusTwoAndTheIdIsLogged) {
    const UnknownScreenCase& c = GetParam();
    EXPECT_EQ(screenInfo(c.id, 64).result, result(kUnknownScreen));
    // The first word of a reference names the screen, and it is refused before the item matters,
    // so the other words can stay 0.
    std::uint32_t reference[4] = {c.id, 0, 0, 0};
    std::uint32_t out[3] = {};
    EXPECT_EQ(EScreenGetItemInfo(reference, out), result(kUnknownScreen));
    EXPECT_EQ(EScreenGetItemData(reference, textRecord(16)), result(kUnknownScreen));
    EXPECT_EQ(EScreenGetMenuInfo(reference, out), result(kUnknownScreen));
    EXPECT_EQ(EScreenKeyPressed(reference, 7), result(kUnknownScreen));
    if (c.logged != nullptr) {
        // One log line for each of the five requests above, the screen information included.
        EXPECT_EQ(log.count(c.logged), 5u);
    }
}

// Ids up to 0xFFFF are reported as unknown whatever their alignment, as 2 and 65535 show. Above
// that a word must be a multiple of 4 to be looked up as a token: 0x10002 fails this test, while
// 0x7FFFFFF0 passes it and then matches no screen. The id 0 is refused without a log line.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownScreenTest,
                         ::testing::Values(UnknownScreenCase{2, "unknown screenId 2"},
                                           UnknownScreenCase{0xFFFF, "unknown screenId 65535"},
                                           UnknownScreenCase{0x10002, "screenId not 4 byte aligned 00010002"},
                                           UnknownScreenCase{0x7FFFFFF0, "unknown screenId 2147483632"},
                                           UnknownScreenCase{0, nullptr}));

TEST_F(EngineeringScreensTest, ARequestWithoutItsRecordOrBufferAnswersMinusFive) {
    std::uint32_t reference[4] = {kContentsScreen, 0, 0, 0};
    std::uint32_t out[3] = {};
    EXPECT_EQ(EScreenGetScreenInfo(nullptr), result(kBadArgument));
    EXPECT_EQ(EScreenGetItemInfo(nullptr, out), result(kBadArgument));
    EXPECT_EQ(EScreenGetItemInfo(reference, nullptr), result(kBadArgument));
    EXPECT_EQ(EScreenGetItemData(reference, nullptr), result(kBadArgument));
    EXPECT_EQ(EScreenDoAction(nullptr), result(kBadArgument));
    // Buffers of size 0 or less, and buffers outside the device arena.
    std::uint32_t zeroSize[2] = {deviceAddress(textBuffer()), 0};
    // A buffer record is an address and a signed size, so 0xFFFFFFFF stands for -1 here and not
    // for a huge buffer.
    std::uint32_t negativeSize[2] = {deviceAddress(textBuffer()), 0xFFFFFFFF};
    std::uint32_t outside[2] = {0x1000, 16};
    EXPECT_EQ(EScreenGetItemData(reference, zeroSize), result(kBadArgument));
    EXPECT_EQ(EScreenGetItemData(reference, negativeSize), result(kBadArgument));
    EXPECT_EQ(EScreenGetItemData(reference, outside), result(kBadArgument));
    // The title's buffer is described by words 6 and 7 of the screen record, and it is checked
    // like any other buffer.
    std::uint32_t info[8] = {kContentsScreen, 0, 0, 0, 0, 0, 0x1000, 16};
    EXPECT_EQ(EScreenGetScreenInfo(info), result(kBadArgument));
}

struct RadioCase {
    std::uint32_t on;
    const char* text;
};

class RadioItemTest : public EngineeringScreensTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(RadioItemTest, TheRadioItemNamesWhatItWouldDoAndCarriesTheCallersCode) {
    // The text names the change and not the state: with the radio on, the item offers to
    // deactivate it.
    radio.on = GetParam().on;
    EXPECT_EQ(itemText(kContentsScreen, 3), GetParam().text);
    ItemInfo info = itemInfo(kContentsScreen, 3);
    EXPECT_EQ(info.result, 0u);
    EXPECT_EQ(info.kind, kAction);
    // The value is the caller's own code. EScreenDoAction() refuses it, so switching the radio is
    // left to the caller.
    EXPECT_EQ(info.value, kRadioOnOffCode);
    // The text and the item information together ask the radio just once.
    EXPECT_EQ(radio.modes, std::vector<std::uint32_t>{3});
}

INSTANTIATE_TEST_SUITE_P(States, RadioItemTest,
                         ::testing::Values(RadioCase{1, "Deactivate Radio"}, RadioCase{0, "Activate Radio"}));

TEST_F(EngineeringScreensTest, TheContentsLinkToTheirScreensByTokenOrTheCallersIds) {
    std::uint32_t osScreen = itemInfo(kContentsScreen, 1).value;
    // A token lies above 0xFFFF and is a multiple of 4, so it cannot be mistaken for one of the
    // caller's small ids, such as the 3 behind item 2.
    EXPECT_GT(osScreen, 0xFFFFu);
    EXPECT_EQ(osScreen % 4, 0u);
    EXPECT_EQ(screenInfo(osScreen, 64).title, "OS Engineering Screens");
    EXPECT_EQ(screenInfo(itemInfo(kContentsScreen, 0).value, 64).title, "Tarnel Radio");
    EXPECT_EQ(itemInfo(kContentsScreen, 2).value, 3u);
    EXPECT_EQ(itemInfo(kContentsScreen, 5).result, result(kBadIndex));
    EXPECT_EQ(itemData(kContentsScreen, 5, 64), result(kBadIndex));
}

TEST_F(EngineeringScreensTest, DeviceInformationListsCapabilitiesBandsAndPartsUnderHeadings) {
    // Bits 0 and 8 give the Serial Port and Bluetooth lines; bits 0 and 2 of the bands give 900
    // and 1900.
    info.capabilities = (1u << 0) | (1u << 8);
    setBands(0b101);
    std::uint32_t device = screenToken("Device Information");
    ScreenInfo screen = screenInfo(device, 64);
    ASSERT_EQ(screen.result, 0u);
    // Seven fixed items come first, then two headings with two lines each and the parts heading
    // without parts: 7 + 3 + 3 + 1 = 14. The listed part therefore starts at item 7, and 14 is the
    // first bad index.
    ASSERT_EQ(screen.words[2], 14u);
    const char* expected[] = {"Device Capabilities", " Serial Port", " Bluetooth", "Bands", " 900", " 1900",
                              "SW Parts List"};
    for (std::uint32_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(itemText(device, 7 + i), expected[i]) << "item " << 7 + i;
        EXPECT_EQ(itemInfo(device, 7 + i).kind, kText);
    }
    EXPECT_EQ(itemData(device, 14, 64), result(kBadIndex));
}

TEST_F(EngineeringScreensTest, DeviceInformationNamesTheHardwareIdsFields) {
    // Each field is one byte, counted from the lowest: 0x03 is the network, 0x01 the form factor
    // and 0x02 the band type.
    info.hardwareId = 0x00020103;  // band type 2, form factor 1, GPRS
    std::uint32_t device = screenToken("Device Information");
    EXPECT_EQ(itemText(device, 1), "Device Secure: Yes");
    EXPECT_EQ(itemText(device, 2), "HWID = 0x00020103");
    EXPECT_EQ(itemText(device, 3), " Network = GPRS");
    EXPECT_EQ(itemText(device, 4), " FormFactor = Candybar");
    EXPECT_EQ(itemText(device, 5), " BandType = 1900");
    EXPECT_EQ(itemText(device, 6), "Device is NOT branded");
    // The token is used again after the change, so the texts must be made anew for each request.
    // None of the bytes 0x09, 0x0A and 0xFF has a name in its field.
    info.hardwareId = 0x00FF0A09;
    EXPECT_EQ(itemText(device, 3), " Network = Unknown");
    EXPECT_EQ(itemText(device, 4), " FormFactor = Unknown");
    EXPECT_EQ(itemText(device, 5), " BandType = Unknown");
}

TEST_F(EngineeringScreensTest, TheBandsWordOfAllOnesListsNoBands) {
    setBands(0xFFFF);
    std::uint32_t device = screenToken("Device Information");
    // The seven fixed items and the three bare headings make 10. If the word were read as a set of
    // bits, band lines would stand between items 8 and 9.
    EXPECT_EQ(screenInfo(device, 64).words[2], 10u);
    EXPECT_EQ(itemText(device, 8), "Bands");
    EXPECT_EQ(itemText(device, 9), "SW Parts List");
}

TEST_F(EngineeringScreensTest, TheTimeSinceResetFollowsTheTickCounts) {
    // 3,723,000 ms at 128 ticks a second are 476,544 ticks, and 3723 seconds are 1 hour, 2 minutes
    // and 3 seconds.
    kernel.nativeTicks = 3'723'000ull * 128 / 1000;  // 3,723,000 ms
    const std::string expected = "From Reset: 476544t@128tps=01:02::03";
    EXPECT_EQ(itemText(screenToken("Device Information"), 0), expected);
    // The answer is the length of the text without its NUL.
    EXPECT_EQ(itemData(screenToken("Device Information"), 0, 64), expected.size());
}

TEST_F(EngineeringScreensTest, AFourByteBufferCutsTheTextAndAnswersItsSize) {
    info.platform = "zephra-classic 1.0";
    // This text is put together for the request, and when it is cut the answer is the buffer's
    // size, not the length of the whole text.
    EXPECT_EQ(itemData(screenToken("Build Information"), 0, 4), 4u);
    EXPECT_EQ(itemText(screenToken("Build Information"), 0), "Platform: zephra-classic 1.0");
}

TEST_F(EngineeringScreensTest, TheContentsTextsAreCopiedAndAnswerTheirFullLength) {
    // A fixed text answers its full 9 characters although only 3 were copied. A caller must not
    // take the answer as the number of bytes in its buffer.
    EXPECT_EQ(itemData(kContentsScreen, 4, 3), 9u);  // "Power off"
    EXPECT_EQ(std::string(textBuffer(), 3), "Pow");
}

TEST_F(EngineeringScreensTest, DavlorInformationShowsTheRadioItemOnlyToACallerAskingForIt) {
    // The third argument is the caller's own word. With 0 the screen has one item, with 9 a second
    // one appears.
    EXPECT_EQ(screenInfo(kDavlorScreen, 64, 0).words[2], 1u);
    ScreenInfo asked = screenInfo(kDavlorScreen, 64, 9);
    EXPECT_EQ(asked.words[2], 2u);
    EXPECT_EQ(asked.title, "Davlor Information");
    ItemInfo link = itemInfo(kDavlorScreen, 0, 9);
    EXPECT_EQ(link.kind, kLink);
    // A link hands the caller's word on unchanged, so the screen it leads to can be asked with the
    // same word.
    EXPECT_EQ(link.third, 9u);
    EXPECT_EQ(screenInfo(link.value, 64).title, "os_info");
    EXPECT_EQ(itemInfo(link.value, 1, 5).third, 5u);
    info.hardwareId = 0xAB;
    EXPECT_EQ(itemText(link.value, 1), "HWID: 0x000000AB");
}

TEST_F(EngineeringScreensTest, CountersListTheMetricsPairsUpToTheFirstEndMarker) {
    // The pair with 0xFF ends the list, so {3, 1} behind it is not counted and index 2 is already
    // refused.
    setPairs({{1, 7}, {2, 96}, {0xFF, 0}, {3, 1}});
    std::uint32_t counters = screenToken("counters_section");
    EXPECT_EQ(screenInfo(counters, 64).words[2], 2u);
    EXPECT_EQ(itemText(counters, 1), "Counter #2-96");
    EXPECT_EQ(itemData(counters, 2, 64), result(kBadIndex));
}

// The head-in-sand item's action toggles the flag and plays one tune or
// the other at volume 80, leaving the buzzer's volume as it was.
TEST_F(EngineeringScreensTest, HeadInSandTogglesTheFlagPlaysItsTuneAndRestoresTheVolume) {
    std::uint32_t os = screenToken("OS Engineering Screens");
    ItemInfo item = itemInfo(os, 6);
    ASSERT_EQ(item.kind, kAction);
    // Differs from the tunes' volume of 80, so a volume that was not put back would show at the
    // end.
    buzzer.volume = 33;
    headInSandForTest() = 1;
    EXPECT_EQ(itemText(os, 6), "Remove head from sand");

    // The first word of an action record is the value that the item information gave.
    std::uint32_t action[2] = {item.value, 0};
    EXPECT_EQ(EScreenDoAction(action), 0u);
    EXPECT_EQ(KovIsHeadInSand(), 0);
    EXPECT_EQ(itemText(os, 6), "Insert head into sand");
    EXPECT_EQ(EScreenDoAction(action), 0u);
    EXPECT_EQ(KovIsHeadInSand(), 1);

    using Tune = std::vector<std::uint16_t>;
    ASSERT_EQ(buzzer.tunes.size(), 2u);
    // The first action cleared the flag and plays the long tune, whose first values fall from 2500
    // to 500. The second one set the flag again and plays a single pair.
    EXPECT_EQ(buzzer.tunes[0].tones,
              (Tune{2500, 1600, 2000, 1600, 1500, 1600, 1250, 1600, 1000, 1600, 750, 1600, 500, 1600}));
    EXPECT_EQ(buzzer.tunes[1].tones, (Tune{1000, 1600}));
    for (const auto& tune : buzzer.tunes) {
        EXPECT_EQ(tune.volume, 80);
    }
    EXPECT_EQ(buzzer.volume, 33);
}

TEST_F(EngineeringScreensTest, ResetDeviceRaisesTheUserHaltFailure) {
    std::uint32_t os = screenToken("OS Engineering Screens");
    EXPECT_EQ(itemText(os, 7), "Reset Device");
    std::uint32_t action[1] = {itemInfo(os, 7).value};
    // The failure double records the report and returns, so the action can still answer 0 here.
    EXPECT_EQ(EScreenDoAction(action), 0u);
    EXPECT_EQ(log.count("User requested halt via EScreens"), 1u);
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 300);
    EXPECT_EQ(reports[0].text, "User requested halt");
}

class ForeignActionTest : public EngineeringScreensTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The caller's own codes, screen tokens and any other word are not actions
// of this table: nothing is called.
TEST_P(ForeignActionTest, AnswersMinusFiveAndCallsNothing) {
    // The flag is read before the recorder is cleared, and again only after the recorder was
    // checked, so the test's own reads cannot count as calls.
    std::int32_t flag = KovIsHeadInSand();
    test::CallRecorder::instance().calls.clear();
    std::uint32_t action[2] = {GetParam(), 0};
    EXPECT_EQ(EScreenDoAction(action), result(kBadArgument));
    EXPECT_TRUE(test::CallRecorder::instance().calls.empty());
    EXPECT_TRUE(failures.reports().empty());
    EXPECT_EQ(KovIsHeadInSand(), flag);
}

// Two of the words lie just beside real actions, 4 past the reset action and 1 past the
// head-in-sand action, so an action has to match exactly. 0x10000 is the first word above the
// range of the caller's ids.
INSTANTIATE_TEST_SUITE_P(Words, ForeignActionTest,
                         ::testing::Values(kRadioOnOffCode, kPowerOffCode, 0u, 0xFFFFFFFFu, kResetAction + 4,
                                           kHeadInSandAction + 1, 0x10000u));

TEST_F(EngineeringScreensTest, ScreensOfOtherCodeAreNamedByTheirOwnTokens) {
    // Static, because the screen is reached through its token after registration and must not end
    // with the test while that token may still be known.
    static const Screen extra{0, {0, 1, 0}, nullptr, nullptr, nullptr, nullptr, nullptr, "Mux Screen"};
    std::uint32_t token = registerScreen(&extra);
    ASSERT_GT(token, 0xFFFFu);
    EXPECT_EQ(token % 4, 0u);
    EXPECT_EQ(screenInfo(token, 64).title, "Mux Screen");
    std::uint32_t reference[4] = {token, 0, 0, 0};
    // Filled with 7, so the zeros checked below must have been written by the call.
    std::uint32_t menu[2] = {7, 7};
    // A screen without routines answers its requests differently: item information is an error,
    // while menu information and key presses succeed and do nothing more than clear the menu
    // words.
    EXPECT_EQ(EScreenGetItemInfo(reference, menu), result(kNoRoutine));
    EXPECT_EQ(EScreenGetMenuInfo(reference, menu), 0u);
    EXPECT_EQ(menu[0], 0u);
    EXPECT_EQ(menu[1], 0u);
    EXPECT_EQ(EScreenKeyPressed(reference, 1), 0u);
}

TEST_F(EngineeringScreensTest, SetActivePostsTheFlagToTheCallingTask) {
    kernel.task = 19;
    EXPECT_EQ(EScreenSetActive(1), 0u);
    // The message goes to the queue of the task that made the call, here 19, and carries the flag
    // as its sub-message.
    auto posted = kernel.queue(19);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].device, 6u);
    EXPECT_EQ(posted[0].event, 0xF102u);
    EXPECT_EQ(posted[0].subMessage, 1u);
}

} // namespace

} // namespace tarnel::testing
