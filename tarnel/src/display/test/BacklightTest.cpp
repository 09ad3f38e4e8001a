// The backlight module with a recording skin and LCD driver switch, task
// queues in the device arena (so a waiting change message is merged in
// place) and a native tick counter set by hand.
#include "DisplayDoubles.h"

#include "LcdTestSupport.h"
#include "api/Exports.h"
#include "display/DefaultBacklightApi.h"
#include "input/KeypadEvent.h"
#include "peripheral/HolsterEvent.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

namespace tarnel::testing {
namespace {

// Runs the backlight module against doubles and checks both of its outputs: the lights it switches
// and the change messages it posts to thread 19. Each test builds a rig, calls the exported Kov
// functions or the module's key and holster handlers, then compares the recorded calls and the
// waiting messages. Reading the switched calls empties their record, while reading the messages
// leaves them in the queue. A test that wants a fresh message therefore has to clear or receive
// the old one first, or the next change is merged into it.
constexpr std::uint32_t kPowerKey = 259;

// Builds the option tree the module reads: two brightness values at the top and a child set with
// one entry per type. For {1, 2} the child holds t1 = 1 and t2 = 2.
std::shared_ptr<OptionSet> backlightOptions(std::vector<int> types, int lcdBrightness = 70,
                                            int lcdKeypadBrightness = 40) {
    auto set = std::make_shared<OptionSet>(&ImplementationInfoTemplate<DefaultBacklightApi>::instance(),
                                           "DefaultBacklightApi");
    addOption(*set, "lcdBrightness", lcdBrightness);
    addOption(*set, "lcdKeypadBrightness", lcdKeypadBrightness);
    auto child = std::make_shared<OptionSet>("types");
    for (int type : types) {
        addOption(*child, "t" + std::to_string(type), type);
    }
    set->addSet(child);
    return set;
}

// The doubles and options are declared before the module, so the module is destroyed first and
// what it was built from is still alive at that moment.
struct BacklightRig {
    explicit BacklightRig(std::vector<int> types, bool requiresBacklight = false) {
        requireInterfaces<MessageApi, TaskApi, RealTimeClockApi, LcdBacklight, KeypadBacklight, BacklightApi>();
        OptionSet& own = ImplementationInfoTemplate<ArenaMessages>::instance().getOptionSet();
        messages.emplace(own);
        ticks.emplace(own);
        driver.emplace(own);
        skin.emplace(own);
        // Has to be set before the module is built: with the requires-backlight bit the module
        // starts with its types lit, without it they start off.
        lcdHwDescription.type = LCD_TYPE_COLOUR | (requiresBacklight ? LCD_TYPE_REQUIRES_BACKLIGHT : 0);
        options = backlightOptions(std::move(types));
        module.emplace(*options);
    }
    // The description is a global, so a type left here would still be set for whatever runs next
    // in the process.
    ~BacklightRig() { lcdHwDescription.type = 0; }

    // Everything switched since the last call, driver first.
    std::vector<std::string> switched() {
        // The two doubles keep separate records. The result is grouped by double and does not show
        // whether the LCD or the keypad was switched first.
        std::vector<std::string> out = driver->take();
        for (auto& call : skin->take()) {
            out.push_back(call);
        }
        return out;
    }
    // Gives each waiting message as mask, state, tick count and the two remaining words ORed
    // together; a 0 in the last place proves both are zero. Nothing is taken from the queue.
    std::vector<std::array<std::uint32_t, 4>> changes() {
        std::vector<std::array<std::uint32_t, 4>> out;
        for (const HandheldMessage& m : messages->waiting(19)) {
            EXPECT_EQ(m.device, 1u);
            EXPECT_EQ(m.event, 0x140u);
            out.push_back({m.subMessage, m.word3, m.word5, m.word4 | m.word6});
        }
        return out;
    }

    std::optional<ArenaMessages> messages;
    std::optional<ManualTicks> ticks;
    std::optional<RecordingLcdBacklight> driver;
    std::optional<RecordingIndicators> skin;
    std::shared_ptr<OptionSet> options;
    std::optional<DefaultBacklightApi> module;
};

using Backlight = RecordingServicesFixture;

TEST_F(Backlight, ConstructionReadsTheTypesAndLeavesEverythingOff) {
    BacklightRig rig({1, 2});
    // The types are ORed into one mask: 1 | 2 = 3.
    EXPECT_EQ(KovGetBacklightTypesSupported(), 3u);
    EXPECT_EQ(log.count("Backlight type 3"), 1u);
    EXPECT_EQ(KovGetBacklight(1), 0u);
    EXPECT_TRUE(rig.switched().empty());
    EXPECT_TRUE(rig.changes().empty());
}

TEST_F(Backlight, SwitchingOneTypeOffTouchesOnlyItsLightAndReportsIt) {
    BacklightRig rig({1, 2});
    rig.ticks->ticks = 1000;
    KovSetBacklight(3, 1);
    EXPECT_EQ(rig.switched(), (std::vector<std::string>{"lcd 1", "keypad 1"}));
    EXPECT_EQ(rig.changes(), (std::vector<std::array<std::uint32_t, 4>>{{3, 1, 1000, 0}}));
    // Without this the second change would be merged into the waiting message and the mask would
    // read 3, not 1.
    rig.messages->queues.clear();
    rig.ticks->ticks = 2000;
    KovSetBacklight(1, 0);
    EXPECT_EQ(rig.switched(), (std::vector<std::string>{"lcd 0"}));
    EXPECT_EQ(rig.changes(), (std::vector<std::array<std::uint32_t, 4>>{{1, 0, 2000, 0}}));
    EXPECT_EQ(KovGetBacklight(2), 1u);
    // Only type 2 is lit now, so asking for 3 gives 0: the answer is 1 when all types of the mask
    // are on.
    EXPECT_EQ(KovGetBacklight(3), 0u);
    KovSetBacklight(2, 1);
    EXPECT_TRUE(rig.switched().empty()) << "already on: nothing switched";
    EXPECT_EQ(rig.changes().size(), 1u) << "and nothing posted";
}

TEST_F(Backlight, ChangesBeforeTheApplicationReadsMergeIntoOneMessage) {
    BacklightRig rig({1, 2});
    rig.ticks->ticks = 10;
    KovSetBacklight(1, 1);
    rig.ticks->ticks = 20;
    KovSetBacklight(2, 1);
    rig.ticks->ticks = 30;
    KovSetBacklight(1, 0);
    // The merged message collects the masks, 1 | 2 | 1 = 3, but keeps the state and tick of the
    // last change, 0 and 30. Type 2 itself is still lit.
    EXPECT_EQ(rig.changes(), (std::vector<std::array<std::uint32_t, 4>>{{3, 0, 30, 0}}));
    HandheldMessage read{};
    rig.messages->receive(&read);
    // Type 2 was still on, so this is a real change. With the old message taken, its mask starts
    // again at 2.
    KovSetBacklight(2, 0);
    EXPECT_EQ(rig.changes(), (std::vector<std::array<std::uint32_t, 4>>{{2, 0, 30, 0}})) << "a new one once read";
}

TEST_F(Backlight, AnEmptyMaskSwitchesNothingAndCountsAsOn) {
    BacklightRig rig({1, 2});
    KovSetBacklight(0, 1);
    KovSetBacklight(0, 0);
    EXPECT_TRUE(rig.switched().empty());
    EXPECT_TRUE(rig.changes().empty());
    // No type of an empty mask is off, hence 1.
    EXPECT_EQ(KovGetBacklight(0), 1u);
}

TEST_F(Backlight, UnsupportedTypesAreRefusedWithAWarning) {
    BacklightRig rig({1, 2});
    KovSetBacklight(4, 1);
    // Mask 5 contains the supported type 1, yet the whole call is refused and no brightness
    // reaches the driver.
    KovSetBacklightBrightness(5, 9);
    std::int32_t value = -1;
    EXPECT_EQ(KovGetBacklightConfig(8, &value), 0u);
    EXPECT_EQ(log.count("Attempt to use unsupported backlight type"), 3u);
    EXPECT_TRUE(rig.switched().empty());
    EXPECT_EQ(value, -1);
}

TEST_F(Backlight, ConfigAnswersOneTypeAtATime) {
    BacklightRig rig({1, 2, 4});
    struct Case {
        std::uint32_t type, result;
        std::int32_t value;
    };
    // Types 1 and 2 answer with the LCD brightness 70, type 4 with the shared value 40. Mask 3 has
    // two bits and mask 0 has none; both fail with the same warning and leave the value at -1.
    for (Case c : {Case{1, 1, 70}, Case{2, 1, 70}, Case{4, 1, 40}, Case{3, 0, -1}, Case{0, 0, -1}}) {
        std::int32_t value = -1;
        EXPECT_EQ(KovGetBacklightConfig(c.type, &value), c.result) << c.type;
        EXPECT_EQ(value, c.value) << c.type;
    }
    EXPECT_EQ(log.count("More than one backlight type passed to KovGetBacklightConfig"), 2u);
    EXPECT_EQ(KovGetBacklightConfig(1, nullptr), 0u) << "no place for the value";
}

TEST_F(Backlight, BrightnessReachesTheLcdDriverForItsTypesOnly) {
    BacklightRig rig({1, 2, 4});
    KovSetBacklightBrightness(2, 9);
    EXPECT_TRUE(rig.switched().empty());
    KovSetBacklightBrightness(1, 9);
    // Mask 6 reaches the LCD through its type 4 bit. Only the low byte of the brightness arrives:
    // 300 - 256 = 44.
    KovSetBacklightBrightness(6, 300);
    EXPECT_EQ(rig.switched(), (std::vector<std::string>{"brightness 9", "brightness 44"}));
    std::int32_t value = 0;
    KovGetBacklightConfig(1, &value);
    EXPECT_EQ(value, 70) << "the configured value stays";
}

TEST_F(Backlight, TheSharedLightSwitchesBoth) {
    BacklightRig rig({4});
    KovSetBacklight(4, 1);
    // Type 4 is a single bit that drives both lights, while the message reports just the one type.
    EXPECT_EQ(rig.switched(), (std::vector<std::string>{"lcd 1", "keypad 1"}));
    EXPECT_EQ(rig.changes(), (std::vector<std::array<std::uint32_t, 4>>{{4, 1, 0, 0}}));
}

TEST_F(Backlight, ThePowerKeyReleaseTogglesEverything) {
    BacklightRig rig({1, 2});
    rig.module->onKeyUp(KeyUpEvent(Key{kPowerKey, 0}));
    EXPECT_EQ(KovGetBacklight(3), 1u);
    KovSetBacklight(2, 0);
    // Discards what was recorded so far, so that the next comparison sees the second key release
    // alone. The keypad is already off by then, which is why only the LCD is switched.
    rig.switched();
    rig.module->onKeyUp(KeyUpEvent(Key{kPowerKey, 0}));
    EXPECT_EQ(rig.switched(), (std::vector<std::string>{"lcd 0"})) << "any one on: all off";
    EXPECT_EQ(rig.module->activeTypes(), 0u);
    rig.module->onKeyUp(KeyUpEvent(Key{65, 0}));
    EXPECT_TRUE(rig.switched().empty()) << "other keys switch nothing";
}

TEST_F(Backlight, HolsteringSwitchesOffAndKeysRelightOnlyABacklightDependentLcd) {
    for (bool requiresBacklight : {false, true}) {
        BacklightRig rig({1, 2}, requiresBacklight);
        EXPECT_EQ(rig.module->activeTypes(), requiresBacklight ? 3u : 0u) << "such an LCD starts lit";
        // Brings both kinds of LCD to the same lit state before the holster is tried.
        KovSetBacklight(3, 1);
        rig.module->onHolster(HolsterEvent(true));
        EXPECT_EQ(rig.module->activeTypes(), 0u);
        rig.module->onHolster(HolsterEvent(false));
        EXPECT_EQ(rig.module->activeTypes(), 0u) << "taking it out switches nothing";
        KeyDownEvent(Key{65, 0}).fire();
        CharEvent('a').fire();
        // These events are fired, not handed to the module directly, so the queue is drained
        // before the result is checked.
        events.drain();
        EXPECT_EQ(rig.module->activeTypes(), requiresBacklight ? 3u : 0u) << requiresBacklight;
        if (requiresBacklight) {
            // Everything is put out first; otherwise a relight by the power key could not be seen.
            KovSetBacklight(3, 0);
            KeyDownEvent(Key{kPowerKey, 0}).fire();
            events.drain();
            EXPECT_EQ(rig.module->activeTypes(), 0u) << "the power key does not light";
        }
    }
}

TEST_F(Backlight, TheHolstersEchoOfARemoteChangeDoesNotSwitchOffWhatThePowerKeyLit) {
    BacklightRig rig({1, 2});
    KovSetBacklight(3, 1);
    rig.module->onHolster(HolsterEvent(true));
    rig.switched();
    rig.messages->queues.clear();
    rig.module->onKeyUp(KeyUpEvent(Key{kPowerKey, 0}));
    // The menu item's second event of the same state, arriving while the
    // application has not yet taken the power key's message.
    rig.module->onHolster(HolsterEvent(true));
    // Had the repeated event been acted on, the types would be 0 and the waiting message would
    // have merged to state 0 instead of 1.
    EXPECT_EQ(rig.module->activeTypes(), 3u);
    EXPECT_EQ(rig.switched(), (std::vector<std::string>{"lcd 1", "keypad 1"}));
    EXPECT_EQ(rig.changes(), (std::vector<std::array<std::uint32_t, 4>>{{3, 1, 0, 0}}));
    // Out and in again is a new move into the holster.
    rig.module->onHolster(HolsterEvent(false));
    rig.module->onHolster(HolsterEvent(true));
    EXPECT_EQ(rig.module->activeTypes(), 0u);
}

TEST_F(Backlight, TheCornerIconNeedsAMonochromeDriver) {
    BacklightRig rig({1});
    const std::uint8_t icon[7] = {0xFF, 0, 0, 0, 0, 0, 0};
    LcdDrawIcon(icon);
    // A null icon is accepted in the same way: nothing is switched and nothing is logged.
    LcdDrawIcon(nullptr);
    EXPECT_TRUE(rig.switched().empty());
    EXPECT_TRUE(log.entries().size() == 1u) << "only the construction's line";
}

} // namespace
} // namespace tarnel::testing
