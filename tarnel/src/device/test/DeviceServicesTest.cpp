// The device services' modules through their exports and events: the
// battery and its messages, the power key on the hand-moved clock, idle
// time, the holster, the peripheral connector and GPS fixes. The host
// timers wake on whole milliseconds after their tick count, so a count of
// 3000 ms expires within the millisecond after it.
#include "DeviceTestSupport.h"

#include "device/DefaultBatteryApi.h"
#include "device/DefaultIdleTimeApi.h"
#include "device/DefaultPowerApi.h"
#include "peripheral/DefaultGpsApi.h"
#include "peripheral/DefaultHolsterApi.h"
#include "peripheral/DefaultPeripheralApi.h"

#include "api/Exports.h"
#include "input/ThumbwheelEvent.h"
#include "kernel/SerializableEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace tarnel::device_test {
namespace {

// Each fixture makes its module through DeviceFixture, fires events and calls deliver(), because
// fired events wait in the shell until then. Results are read in three ways: the messages queued
// for task 19, the exported functions and the log lines. take() empties the queue while waiting()
// leaves it, and the choice matters: several tests turn on whether an earlier message is still
// unread when the next change comes. The window environment is registered here during static
// initialisation, so googletest runs its SetUp before the first test and deletes it at the end.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// Comparisons cover all seven words, so a stray value in the five zero words fails a test just as
// a wrong event does.
Words system(std::uint32_t event) {
    return {1, event, 0, 0, 0, 0, 0};
}

// Fixtures whose modules use the menus skip without a display.
class MenuFixture : public DeviceFixture {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function only. A derived SetUp goes on running after the
        // call, so it has to ask IsSkipped() before it touches a menu item.
        if (!WindowEnvironment::ready) {
            GTEST_SKIP() << "needs a display for the menus";
        }
    }
};

class BatteryTest : public MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The option set belongs to the implementation's shared info object and outlives the test.
        // Both values are therefore set again before each construction, which also restores the
        // voltage that one test clears.
        setOption<int>(optionsOf<DefaultBatteryApi>(), "voltage", 3900);
        setOption<bool>(optionsOf<DefaultBatteryApi>(), "removable", true);
        battery = &make<BatteryApi, DefaultBatteryApi>();
    }

    // Firing alone changes nothing yet; the module sees the level when deliver() pumps the shell.
    void level(std::int32_t value) {
        BatteryLevelEvent(value).fire();
        deliver();
    }

    DefaultBatteryApi* battery = nullptr;
};

TEST_F(BatteryTest, LevelChangesPostTheirMessages) {
    struct Step {
        std::int32_t level;
        Messages posted;
    };
    // The steps share one module, so each result depends on the level before it. The first 100
    // equals the starting level and posts nothing. Going from 40 to 15 adds 0x102 after 0x109,
    // going on from 15 to 10 does not, and after a return to 40 the drop to 12 adds it again.
    // Reaching 100 from 12 adds 0x107.
    const Step steps[] = {
        {100, {}},
        {40, {system(0x109)}},
        {15, {system(0x109), system(0x102)}},
        {10, {system(0x109)}},
        {40, {system(0x109)}},
        {12, {system(0x109), system(0x102)}},
        {100, {system(0x109), system(0x107)}},
    };
    for (const Step& step : steps) {
        level(step.level);
        // Taking the messages after each step keeps the next step from finding a 0x109 still
        // waiting, in which case no second one would be posted.
        EXPECT_EQ(queues.take(19), step.posted) << step.level;
        EXPECT_EQ(KovGetBatteryLevel(), static_cast<std::uint32_t>(step.level));
    }
    // Two of the steps arrive at 40, hence two entries. Each carries the file and line the module
    // logs with, so those are checked too.
    EXPECT_EQ(linesOf("New battery level: 40"),
              (std::vector<std::string>{"src/device/DefaultBatteryApi:121", "src/device/DefaultBatteryApi:121"}));
    EXPECT_EQ(linesOf("New battery level: 100").size(), 1u) << "the first event of 100 changed nothing";
}

TEST_F(BatteryTest, ChangesWhileAStatusMessageWaitsLeaveOne) {
    // 40 posts 0x109, 30 finds it still waiting and adds nothing, and 10 adds only 0x102. One
    // unread status message stands for all three changes.
    level(40);
    level(30);
    level(10);
    // waiting() rather than take(), so that the charger event below still meets an unread 0x109.
    EXPECT_EQ(queues.waiting(19), (Messages{system(0x109), system(0x102)}));
    BatteryChargingEvent(true).fire();
    deliver();
    EXPECT_EQ(queues.take(19).size(), 2u) << "nor does a charger while it waits";
    // The charger is already on from the event before. The repeated event posts all the same,
    // unlike a repeated battery level.
    BatteryChargingEvent(true).fire();
    deliver();
    EXPECT_EQ(queues.take(19), Messages{system(0x109)}) << "once taken, the next change posts again";
    // The mask picks out the charger bit, since a level of 10 sets 0x10000000 in the same word.
    EXPECT_EQ(KovGetBatteryStatus() & 1, 1u);
}

TEST_F(BatteryTest, StatusWordsByLevel) {
    struct Case {
        std::int32_t level;
        std::uint32_t status;
    };
    // The pairs sit on both sides of each limit: 16 and 15, 6 and 5, 1 and 0. The level bits
    // replace one another, so 5 gives 0x4000 alone, without 0x10000000. A level below zero reads
    // like 0, and one above 100 like an ordinary level.
    for (const Case& c : {Case{16, 0}, Case{15, 0x10000000}, Case{6, 0x10000000}, Case{5, 0x4000}, Case{1, 0x4000},
                          Case{0, 0x80000000}, Case{-3, 0x80000000}, Case{150, 0}}) {
        level(c.level);
        EXPECT_EQ(KovGetBatteryStatus(), c.status) << c.level;
    }
    // The last level was 150, whose status is 0, so the charger bit stands alone here.
    BatteryChargingEvent(true).fire();
    deliver();
    EXPECT_EQ(KovGetBatteryStatus(), 1u);
}

TEST_F(BatteryTest, ConstantsStatisticsAndOptions) {
    std::uint32_t stats[17];
    // The filler marks words the export leaves alone. Sixteen words are written, zeros included,
    // and the seventeenth keeps 0xEEEEEEEE, which shows that the call stays within a buffer of
    // sixteen.
    std::fill(std::begin(stats), std::end(stats), 0xEEEEEEEE);
    KovGetBatteryStats(5, stats);
    const std::vector<std::uint32_t> expected = {100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEEEEEEEE};
    EXPECT_EQ(std::vector<std::uint32_t>(stats, stats + 17), expected);
    EXPECT_EQ(KovGetBatteryTemperature(), 22u);
    // The value comes from the voltage option set in SetUp.
    EXPECT_EQ(KovGetBatteryVoltage(), 3900u);
    EXPECT_EQ(KovGetBatteryId(), 0u);
    EXPECT_EQ(KovGetAvailableBatteryStats(), 2u);
    EXPECT_EQ(battery->isCapable(), 1);
    EXPECT_TRUE(MenuItem::find("battery-properties").isShown());
}

TEST_F(BatteryTest, AnOptionWithoutValueFailsTheConstruction) {
    // Drops the module made in SetUp, the last one in the list, so that a second construction can
    // be tried. The battery pointer dangles from here on and must not be used in this test.
    destroyLast();
    optionsOf<DefaultBatteryApi>().findOption("voltage").clearValue();
    // The inner parentheses keep the comma of the template arguments from splitting the macro's
    // arguments. The exception leaves make() before the module is added to the list, so there is
    // nothing extra to destroy.
    EXPECT_THROW((make<BatteryApi, DefaultBatteryApi>()), Exception);
}

// Counts the key events that get past the power module. The counters are connected at 50 and do
// not see a release the module vetoes, so upsSeen tells a passed release from a vetoed one. A key
// press and a key release both reach the KeyEvent counter as well.
class PowerTest : public DeviceFixture {
protected:
    PowerTest()
        : upSeen_(KeyUpEvent::connect([this](const KeyUpEvent&) { ++upsSeen; }, 50)),
          keySeen_(KeyEvent::connect([this](const KeyEvent&) { ++keysSeen; }, 50)) {}

    void press() {
        KeyDownEvent(Key{DefaultPowerApi::kPowerKey}).fire();
        deliver();
    }
    void release() {
        KeyUpEvent(Key{DefaultPowerApi::kPowerKey}).fire();
        deliver();
    }

    // The dispatch's own "Event vetoed" lines.
    long vetoes() const {
        // The other modules may log the same text, so only lines whose source starts with the
        // dispatcher's name are counted. rfind with position 0 is a prefix test and leaves the
        // line number open.
        const auto lines = linesOf("Event vetoed");
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("src/kernel/Event:", 0) == 0; });
    }

    DefaultPowerApi& power = make<PowerApi, DefaultPowerApi>();
    int upsSeen = 0;
    int keysSeen = 0;

private:
    // Declared after the counters, so the connections are cut before the counters go and before
    // the base class destroys the modules.
    boost::signals2::scoped_connection upSeen_;
    boost::signals2::scoped_connection keySeen_;
};

TEST_F(PowerTest, AShortPressPassesAndPostsNothing) {
    press();
    // Ten milliseconds short of the 3000 ms hold. The 5000 ms after the release show that letting
    // go ended the count and did not merely delay the message.
    run(2990);
    release();
    run(5000);
    EXPECT_TRUE(queues.take(19).empty());
    EXPECT_EQ(upsSeen, 1);
    EXPECT_EQ(keysSeen, 2);
    EXPECT_EQ(vetoes(), 0);
}

TEST_F(PowerTest, AHoldPostsOnceAndItsReleaseIsVetoed) {
    press();
    run(2990);
    EXPECT_TRUE(queues.take(19).empty());
    // The hold now totals 3010 ms, past the limit. The key stays down for another 5000 ms below,
    // which would show a timer that repeats.
    run(20);
    EXPECT_EQ(queues.take(19), Messages{system(0x0105)});
    run(5000);
    EXPECT_TRUE(queues.take(19).empty()) << "exactly one";
    // The release that ends a long hold is vetoed, so neither counter moves: keysSeen keeps the 1
    // from the press.
    release();
    EXPECT_EQ(vetoes(), 1);
    EXPECT_EQ(upsSeen, 0);
    EXPECT_EQ(keysSeen, 1) << "the press only";

    press();
    run(100);
    release();
    EXPECT_EQ(upsSeen, 1) << "after a veto the next short press passes";
    EXPECT_EQ(vetoes(), 1);
}

TEST_F(PowerTest, ASecondPressRestartsTheCount) {
    press();
    run(2000);
    // Without a restart the message would come just after 3000 ms, that is about 1000 ms into the
    // next run. It comes only after 3010 ms counted from this second press, 5010 ms from the
    // first.
    press();
    run(2990);
    EXPECT_TRUE(queues.take(19).empty());
    run(20);
    EXPECT_EQ(queues.take(19), Messages{system(0x0105)});
}

TEST_F(PowerTest, AReleaseWithoutPressAndOtherKeysPass) {
    // No count is running, so there is nothing to veto and the release passes. Key 65 is then held
    // for 4000 ms, longer than the limit, to show that other keys start no count.
    release();
    KeyDownEvent(Key{65}).fire();
    deliver();
    run(4000);
    KeyUpEvent(Key{65}).fire();
    deliver();
    EXPECT_EQ(upsSeen, 2);
    EXPECT_TRUE(queues.take(19).empty());
}

TEST_F(PowerTest, TheResetKeyAndThePowerRequestsEndTheSimulator) {
    MagicKeyEvent(3).fire();
    deliver();
    EXPECT_TRUE(shell.shutdownCodes().empty());
    MagicKeyEvent(8).fire();
    deliver();
    // The expected line number is taken from the newest log entry, so this asks for exactly one
    // such line, logged by the power module and last of all.
    EXPECT_EQ(linesOf("User initiated reset"), std::vector<std::string>{"src/device/DefaultPowerApi:" +
                                                                       std::to_string(log.entries().back().line)});
    EXPECT_EQ(shell.shutdownCodes(), std::vector<int>{0});
    EXPECT_EQ(KovIsRebooting(), 0u);
    EXPECT_EQ(KovRequestPowerOff(), 1u);
    EXPECT_EQ(KovRequestFullPowerOff(), 1u);
    EXPECT_EQ(KovRequestStorageMode(), 1u);
    KovInitiateReset();
    // Five codes of zero: one from the magic key, three from the power requests and one from
    // KovInitiateReset. The round brackets matter, as {5, 0} would be a list of two codes.
    EXPECT_EQ(shell.shutdownCodes(), std::vector<int>(5, 0));
}

class IdleTimeTest : public DeviceFixture {
protected:
    IdleTimeTest() {
        ticks.ticks = 1000000;
        // Made in the body and not as a member initialiser, so that the tick counter already
        // stands at 1000000. The first reading can then tell a count from tick 0, which is 30
        // seconds, from a count from construction, which would be 0.
        idle = &make<IdleTimeApi, DefaultIdleTimeApi>();
    }

    SetTicks& ticks = make<RealTimeClockApi, SetTicks>();
    DefaultIdleTimeApi* idle = nullptr;
};

TEST_F(IdleTimeTest, KeysAndTheHolsterRestartTheCount) {
    EXPECT_EQ(KovGetIdleTime(), 1000000u / 32768) << "counted from tick 0";
    KeyDownEvent(Key{65}).fire();
    deliver();
    EXPECT_EQ(KovGetIdleTime(), 0u);
    // 32768 * 29 / 10 is 95027 ticks, about 2.9 seconds, and the export gives whole seconds
    // rounded down.
    ticks.ticks += 32768 * 29 / 10;
    EXPECT_EQ(KovGetIdleTime(), 2u);

    // Each entry follows a gap of five more seconds, so a handler that failed to restart the count
    // would leave a reading of at least 5.
    const std::function<void()> restarts[] = {
        [] { KeyUpEvent(Key{65}).fire(); },      [] { CharEvent('x').fire(); },
        [] { ThumbwheelRolledEvent(1).fire(); }, [] { HolsterEvent(true).fire(); },
        [] { HolsterEvent(false).fire(); },      [] { KovResetIdleTime(); },
    };
    for (const auto& restart : restarts) {
        ticks.ticks += 5 * 32768;
        restart();
        deliver();
        EXPECT_EQ(KovGetIdleTime(), 0u);
    }
    ticks.ticks += 5 * 32768;
    BatteryLevelEvent(40).fire();
    deliver();
    EXPECT_EQ(KovGetIdleTime(), 5u) << "other events leave the count";
}

TEST_F(IdleTimeTest, AVetoedKeyDoesNotRestartTheCount) {
    // Connected at 10, ahead of the idle time module. The exception ends the dispatch before that
    // module's handler runs, so the count goes on to 4.
    boost::signals2::scoped_connection veto =
        KeyUpEvent::connect([](const KeyUpEvent&) { throw EventVetoException(); }, 10);
    KovResetIdleTime();
    ticks.ticks += 4 * 32768;
    KeyUpEvent(Key{65}).fire();
    deliver();
    EXPECT_EQ(KovGetIdleTime(), 4u);
}

TEST_F(IdleTimeTest, AWrapOfTheTickCounterStaysRight) {
    // The low 32 bits go from 0xFFFFFF9C to 98204 across the wrap, while the distance stays 98304
    // ticks, three seconds.
    ticks.ticks = 0x100000000ull - 100;
    KovResetIdleTime();
    ticks.ticks += 3 * 32768;
    EXPECT_EQ(KovGetIdleTime(), 3u);
}

TEST_F(IdleTimeTest, ATickRateOfZeroGivesZero) {
    // The rate is the divisor, so zero has to be caught before the division.
    ticks.perSecond = 0;
    EXPECT_EQ(KovGetIdleTime(), 0u);
}

class HolsterTest : public MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The menu item lives as long as the program and may still be checked from an earlier
        // test. It is cleared, and its event delivered, before the module exists, so the module
        // starts out of the holster with an empty queue.
        MenuItem::find("in-holster").setValue("false");
        deliver();
        make<HolsterApi, DefaultHolsterApi>();
        deliver();
    }
    void holster(bool in) {
        HolsterEvent(in).fire();
        deliver();
    }
};

TEST_F(HolsterTest, ARepeatedStateDoesNothing) {
    EXPECT_EQ(KovHolsterStatus(), 0x0700);
    holster(false);
    // The module already counts as out, so the same state again posts no message and writes no log
    // line.
    EXPECT_TRUE(queues.waiting(19).empty());
    EXPECT_TRUE(linesOf("Out of holster").empty());
}

TEST_F(HolsterTest, InAndOutBeforeTheDeviceReadsLeaveOneMessage) {
    holster(true);
    EXPECT_EQ(KovHolsterStatus(), 0x0701);
    // The unread message is brought up to date, so the device finds only the latest state, 0x0700.
    // Both changes are still logged.
    holster(false);
    EXPECT_EQ(queues.take(19), (Messages{{7, 0x0700, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(linesOf("Out of holster"), std::vector<std::string>{"src/peripheral/DefaultHolsterApi:57"});
    holster(true);
    EXPECT_EQ(queues.take(19), (Messages{{7, 0x0701, 0, 0, 0, 0, 0}})) << "once read, a change posts again";
}

TEST_F(HolsterTest, ARemoteEventChecksTheMenuAndIsTakenOnce) {
    int seen = 0;
    boost::signals2::scoped_connection counter = HolsterEvent::connect([&](const HolsterEvent&) { ++seen; }, 50);
    // The event is built from its text form, as a remote sender would deliver it. Handling it
    // checks the menu item, which fires a second event with the same state. The module ignores
    // that repeat, hence one log line and one message though the counter sees two events.
    SerializedForm form("HolsterEvent(true)");
    createSerializedObject(form)->fire();
    deliver();
    MenuItem& item = MenuItem::find("in-holster");
    EXPECT_EQ(item.getValue(), "true");
    EXPECT_EQ(item.getType(), MenuItem::BOOLEAN);
    EXPECT_TRUE(item.isShown());
    EXPECT_EQ(linesOf("In holster"), std::vector<std::string>{"src/peripheral/DefaultHolsterApi:55"});
    EXPECT_EQ(queues.waiting(19), (Messages{{7, 0x0701, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(seen, 2) << "the menu change brings a second event, which other modules see";
}

class PeripheralTest : public MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        make<PeripheralApi, DefaultPeripheralApi>();
        deliver();
        // Discards whatever the construction posted, so that each test starts with an empty queue.
        queues.take(19);
    }
};

TEST_F(PeripheralTest, TheStatusFollowsControlEnable) {
    EXPECT_EQ(PeripheralStatus(), 0u);
    // The argument 5 reads back as 1, so the status is a flag and not the value passed in. The
    // four calls after it leave the flag alone.
    PeripheralControlEnable(5);
    EXPECT_EQ(PeripheralStatus(), 1u);
    PeripheralRegister();
    PeripheralPower(0);
    PeripheralControl(7);
    PeripheralDeregister();
    EXPECT_EQ(PeripheralStatus(), 1u);
    PeripheralControlEnable(0);
    EXPECT_EQ(PeripheralStatus(), 0u);
}

TEST_F(PeripheralTest, EveryChoicePostsItsEventCode) {
    MenuItem& item = MenuItem::find("peripheral");
    EXPECT_EQ(item.getValue(), "none");
    EXPECT_TRUE(item.isShown());
    item.setValue("cradle");
    deliver();
    EXPECT_EQ(queues.take(19), (Messages{{11, 0x0B02, 0, 0, 0, 0, 0}}));
    // The handler reads the item's value when the event reaches it.
    for (const char* value : {"third-party", "car-charger", "travel-charger", "none"}) {
        // Each choice is delivered before the next is set; otherwise the handler would find a
        // later value than the one that fired the event. The list ends with none, the value this
        // test expects at its start, since the item outlives the fixture.
        item.setValue(value);
        deliver();
    }
    const Messages expected = {
        {11, 0x0B00, 0, 0, 0, 0, 0}, {11, 0x0B01, 0, 0, 0, 0, 0}, {11, 0x0B07, 0, 0, 0, 0, 0}, {11, 0x0B03, 0, 0, 0, 0, 0}};
    // All four messages are queued: a later choice does not replace an unread one, unlike the
    // holster's state.
    EXPECT_EQ(queues.take(19), expected);
    EXPECT_EQ(DefaultPeripheralApi::eventCodeOf("gps"), 0x0BFFu);
    EXPECT_EQ(DefaultPeripheralApi::eventCodeOf(""), 0x0BFFu);
}

class GpsTest : public DeviceFixture {
protected:
    GpsTest() { time.utcMs = 1765000000123ull; }

    // The record is filled with 0xEE first, so a test can tell bytes the export wrote, zeros
    // included, from bytes it left untouched.
    GpsFixRecord read(std::uint32_t type, std::uint32_t expected) {
        GpsFixRecord record;
        std::memset(&record, 0xEE, sizeof record);
        EXPECT_EQ(KovGetGpsLocation(type, &record), expected) << type;
        return record;
    }

    static Words fix(std::uint32_t type) { return {23, 0x1702, type, 0, 0, 0, 0}; }

    SetTime& time = make<TimeApi, SetTime>();
    DefaultGpsApi& gps = make<GpsApi, DefaultGpsApi>();
};

TEST_F(GpsTest, BeforeAnyStartOnlyTypeZeroMatches) {
    // The fix type starts at 0, so asking for type 0 succeeds and overwrites all 80 filler bytes
    // with zeros. A request for another type returns 0 and writes nothing.
    const GpsFixRecord zero = read(0, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&zero),
                                        reinterpret_cast<const std::uint8_t*>(&zero) + 80),
              std::vector<std::uint8_t>(80, 0));
    const GpsFixRecord untouched = read(1, 0);
    EXPECT_EQ(untouched.status, 0xEEEEEEEEu);
    EXPECT_EQ(linesOf("GPS_FIX_TYPE doesn't match"), std::vector<std::string>{"src/peripheral/DefaultGpsApi:92"});
}

TEST_F(GpsTest, AnImmediateFixTakesTheTimeAndTheLastPosition) {
    // The position is only stored here. The start below with type 1 makes the fix at once from it
    // and from the clock.
    LocationEvent(100, 200).fire();
    deliver();
    EXPECT_EQ(KovStartGpsLocation(1, 99, 0), 1u);
    EXPECT_EQ(queues.take(19), Messages{fix(1)});
    GpsFixRecord record = read(1, 1);
    EXPECT_EQ(record.fixType, 1u);
    EXPECT_EQ(record.utcTime, 1765000000123ull);
    EXPECT_EQ(record.latitude, 100u);
    EXPECT_EQ(record.longitude, 200u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    // Pins the time to byte offset 16 of the record, which a comparison through the named field
    // would not notice if the layout moved.
    EXPECT_EQ(std::memcmp(bytes + 16, &time.utcMs, 8), 0);

    LocationEvent(300, 400).fire();
    deliver();
    EXPECT_EQ(read(1, 1).latitude, 100u) << "a position waits for the next fix";
    time.utcMs += 1000;
    // The clock has moved and a new position is stored, yet the type 2 fix still shows 100 and the
    // old time. It takes over as the current type, so type 1 no longer matches.
    KovStartGpsLocation(2, 0, 0);
    record = read(2, 1);
    EXPECT_EQ(record.latitude, 100u) << "type 2 keeps the last time and position";
    EXPECT_EQ(record.utcTime, 1765000000123ull);
    read(1, 0);
}

TEST_F(GpsTest, AnUnknownTypeIsAnnouncedAndOnlyItMatches) {
    KovStartGpsLocation(7, 0, 0);
    EXPECT_EQ(linesOf("Unknown fix type"), std::vector<std::string>{"src/peripheral/DefaultGpsApi:125"});
    // The type is logged as unknown but still becomes the current one: the message carries 7, 7
    // can be read, and the initial type 0 no longer matches.
    EXPECT_EQ(queues.take(19), Messages{fix(7)});
    EXPECT_EQ(read(7, 1).fixType, 7u);
    read(0, 0);
}

TEST_F(GpsTest, TimedFixesComeEveryIntervalUntilStopped) {
    LocationEvent(5, 6).fire();
    deliver();
    // The interval of 5 is in seconds. Nothing comes at 4990 ms, the first fix is there by 5010 ms
    // and the second by 10010 ms. After the stop, 15000 ms would have brought three more.
    EXPECT_EQ(KovStartGpsLocation(3, 0, 5), 1u);
    run(4990);
    EXPECT_TRUE(queues.take(19).empty()) << "none at the start";
    run(20);
    EXPECT_EQ(queues.take(19), Messages{fix(3)});
    run(5000);
    EXPECT_EQ(queues.take(19), Messages{fix(3)});
    EXPECT_EQ(KovStopGpsLocation(), 1u);
    run(15000);
    EXPECT_TRUE(queues.take(19).empty());
    EXPECT_EQ(read(3, 1).latitude, 5u) << "the last fix stays readable";
}

TEST_F(GpsTest, OnlyModesOneAndTwoAreTaken) {
    EXPECT_EQ(KovGetGPSMode(), 2u);
    // A refused mode returns 0 and leaves the current one, 2, as it was.
    EXPECT_EQ(KovSetGPSMode(3), 0u);
    EXPECT_EQ(KovGetGPSMode(), 2u);
    EXPECT_EQ(KovSetGPSMode(1), 1u);
    EXPECT_EQ(KovGetGPSMode(), 1u);
}

// Fixes made on one thread while another copies them: the two coordinates
// of every position are equal, so a copy of half a fix would show.
TEST_F(GpsTest, ACopyNeverHoldsHalfAFix) {
    std::atomic<bool> done{false};
    std::thread maker([&] {
        for (std::uint32_t k = 1; k <= 20000; ++k) {
            // The module is called directly, not through fired events, so the fixes really are
            // made on this thread while the main thread reads.
            gps.handle(LocationEvent(k, k));
            gps.startGpsLocation(1, 0, 0);
        }
        done = true;
    });
    int torn = 0;
    int copies = 0;
    while (!done) {
        GpsFixRecord record{};
        // Until the first start the type is 0 and the call returns 0, so records without a fix are
        // not counted as copies.
        if (gps.getGpsLocation(1, &record) == 1) {
            ++copies;
            torn += record.latitude != record.longitude ? 1 : 0;
        }
    }
    maker.join();
    EXPECT_EQ(torn, 0) << "of " << copies << " copies";
}

} // namespace
} // namespace tarnel::device_test
