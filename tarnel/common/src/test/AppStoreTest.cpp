// The application store: the choice of the active store, writes with their
// limits, checksums of odd lengths, the region shapes, and old or new data
// after a power cut at any write or erase.
#include "StoreTestSupport.h"

#include "api/Exports.h"
#include "adapters/CommonApplicationNonvolatileStorageApi.h"
#include "common/src/AppStore.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarnel::testing {

namespace {

// Two stores of two 4096-byte sectors each.
FlashLayout appStoreLayout(int sectorCount = 4) {
    // Four sectors give each store two of them, which is where the 8192-byte stride of store()
    // comes from. Other counts change the size of a store: three sectors leave one for each, and a
    // single sector is too few for any store.
    FlashLayout result;
    result.appstore = sectors(4096, sectorCount);
    return result;
}

} // namespace

// The flash starts blank, so a test on the default layout begins with store 0 active at counter 1
// and store 1 at counter 0. The first write of a test therefore goes to store 1 with counter 2,
// the second to store 0 with counter 3.
class AppStoreTest : public StoreTest {
protected:
    explicit AppStoreTest(int sectorCount = 4) : StoreTest(appStoreLayout(sectorCount)) {
        ApplicationNonvolatileStorageApi::InterfaceInfoType::instance().setRequired(true);
        adapter.emplace(adapterOptions);
    }
    // The stride holds for the four-sector layout only. With three sectors a store is 4096 bytes
    // long, and store(1) would point at the unused third sector.
    std::uint32_t store(int index) { return entry(kMctAppStore).firstAddress() + index * 8192; }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t value = 0;
        std::memcpy(&value, at(address), 4);
        return value;
    }
    // The result is 0 for a refused write, otherwise the flash address of the stored bytes, 12
    // past the start of the store written.
    std::uint32_t write(const std::string& data) {
        return AppStoreWrite(const_cast<char*>(data.data()), static_cast<std::uint32_t>(data.size()));
    }
    // Needs a ready store: with a single sector the data pointer is null, and no string can be
    // built from it.
    std::string data(std::size_t length) {
        return std::string(static_cast<const char*>(AppStoreGetDataPtr()), length);
    }
    // Initialises again over the same flash bytes, so the active store is chosen from what a
    // reboot would find there.
    void restart() { InitAppStoreSystem(); }

    OptionSet adapterOptions{"CommonApplicationNonvolatileStorageApi"};
    std::optional<CommonApplicationNonvolatileStorageApi> adapter;
};

TEST_F(AppStoreTest, ABlankRegionIsResetToTwoEmptyStores) {
    EXPECT_EQ(log.count("Both stores corrupted!"), 1u);
    // A store's header takes 12 bytes: the cookie at 0, the counter at 4 and the checksum at 8.
    // The data follows, which leaves 8192 - 12 = 8180 bytes for it.
    EXPECT_EQ(word(store(0)), app_store::Cookie);
    EXPECT_EQ(word(store(0) + 4), 1u);
    EXPECT_EQ(word(store(1) + 4), 0u);
    EXPECT_EQ(AppStoreGetDataPtr(), at(store(0) + 12));
    EXPECT_EQ(data(8), std::string(8, '\xFF'));
    EXPECT_EQ(AppStoreGetMaxDataSize(), 8192u - 12);
}

TEST_F(AppStoreTest, WritesAlternateAndTheNewerCounterWins) {
    ASSERT_NE(write("first"), 0u);
    EXPECT_EQ(app_store::activeStore(), 1);
    ASSERT_EQ(write("second"), store(0) + 12);
    // After the restart only the counters in flash can decide, and 3 in store 0 beats 2 in store
    // 1.
    restart();
    EXPECT_EQ(app_store::activeStore(), 0);
    EXPECT_EQ(data(6), "second");
    EXPECT_EQ(word(store(0) + 4), 3u);
    EXPECT_EQ(word(store(1) + 4), 2u);
}

TEST_F(AppStoreTest, TwoValidStoresWithCountersApartKeepTheNewer) {
    ASSERT_NE(write("older"), 0u);  // store 1, counter 2
    ASSERT_NE(write("newer"), 0u);  // store 0, counter 3
    // In the wrapped case a plain comparison would choose store 1, but counted modulo 2^32 the
    // value 2 comes four steps after 0xFFFFFFFE. Equal counters name no newer store, so both are
    // reset and the data reads as 0xFF.
    struct Case {
        const char* name;
        std::uint32_t counter0, counter1;
        int active;
        bool reset;
    } cases[] = {
        {"adjacent", 6, 5, 0, false},
        {"apart, store 0 newer", 7, 5, 0, false},
        {"apart, store 1 newer", 5, 9, 1, false},
        {"wrapped, store 0 newer", 2, 0xFFFFFFFE, 0, false},
        {"equal", 5, 5, 0, true},
    };
    // Each case starts from this image, so a counter patched or a store reset by one case does not
    // reach the next.
    std::string image = regionBytes(kMctAppStore);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restoreRegion(kMctAppStore, image);
        // Rewrite both stores' counters (erase and program them whole).
        for (int i = 0; i < 2; ++i) {
            std::string bytes(reinterpret_cast<const char*>(at(store(i))), 8192);
            std::uint32_t counter = i == 0 ? c.counter0 : c.counter1;
            std::uint32_t oldCounter = 0;
            std::memcpy(&oldCounter, bytes.data() + 4, 4);
            // The checksum has to fall by as much as the counter's halfwords rise, or the store
            // would count as corrupted. Taking store 0 from 3 to 7 lowers it by 4; taking store 1
            // from 2 to 0xFFFFFFFE lowers it by 0xFFFE + 0xFFFF - 2 = 131067.
            std::uint32_t checksum = 0;
            std::memcpy(&checksum, bytes.data() + 8, 4);
            // The sum changes by the counter's halfwords.
            checksum -= (counter & 0xFFFF) + (counter >> 16) - (oldCounter & 0xFFFF) - (oldCounter >> 16);
            std::memcpy(bytes.data() + 4, &counter, 4);
            std::memcpy(bytes.data() + 8, &checksum, 4);
            std::copy(bytes.begin(), bytes.end(), at(store(i)));
        }
        restart();
        EXPECT_EQ(app_store::activeStore(), c.active);
        if (c.reset) {
            EXPECT_EQ(data(5), std::string(5, '\xFF'));
        } else {
            EXPECT_EQ(data(5), c.active == 0 ? "newer" : "older");
        }
    }
}

TEST_F(AppStoreTest, LengthLimitsAndOddLengths) {
    std::string full(8192 - 12, 'f');
    EXPECT_NE(write(full), 0u);
    EXPECT_EQ(write(full + "x"), 0u);
    EXPECT_EQ(log.count("len is larger than data store!"), 1u);
    // Three bytes leave half a halfword at the end. The restart shows that the checksum still
    // matches, and the fourth byte read is the erased one after the data.
    ASSERT_NE(write("odd"), 0u);
    restart();
    EXPECT_EQ(data(4), std::string("odd\xFF"));
}

TEST_F(AppStoreTest, DataFromTheStoreBeingReplaced) {
    ASSERT_NE(write("keep me"), 0u);
    ASSERT_NE(write("other"), 0u);
    // The caller passes the inactive store's own bytes.
    const char* inactive = reinterpret_cast<const char*>(at(store(1) + 12));
    // Store 0 is active with "other", so this write replaces store 1, the very store its source
    // lies in. Erasing before the source has been read would lose "keep me".
    ASSERT_NE(AppStoreWrite(const_cast<char*>(inactive), 7), 0u);
    EXPECT_EQ(data(7), "keep me");
}

class AppStoreOneSectorTest : public AppStoreTest {
protected:
    AppStoreOneSectorTest() : AppStoreTest(1) {}
};

TEST_F(AppStoreOneSectorTest, NeedsTwoSectors) {
    EXPECT_EQ(log.count("AppStore needs at least 2 sectors"), 1u);
    EXPECT_EQ(AppStoreGetDataPtr(), nullptr);
    EXPECT_EQ(write("x"), 0u);
    EXPECT_EQ(log.count("Call to store write before ready!"), 1u);
}

class AppStoreThreeSectorTest : public AppStoreTest {
protected:
    AppStoreThreeSectorTest() : AppStoreTest(3) {}
};

TEST_F(AppStoreThreeSectorTest, EachStoreIsOneSectorAndTheThirdIsUnused) {
    EXPECT_EQ(AppStoreGetMaxDataSize(), 4096u - 12);
    ASSERT_NE(write("a"), 0u);
    ASSERT_NE(write("b"), 0u);
    const std::uint8_t* third = at(entry(kMctAppStore).firstAddress() + 8192);
    EXPECT_TRUE(std::all_of(third, third + 4096, [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(AppStoreTest, AWriteCutAnywhereLeavesTheOldOrTheNewData) {
    ASSERT_NE(write("old data"), 0u);
    std::string before = regionBytes(kMctAppStore);
    int points = cutEverywhere(
        kMctAppStore, before, [&] { restart(); }, [&] { write("new data!"); }, [&] { restart(); },
        [&](bool completed) {
            std::string now = data(9);
            // The old text is eight characters and the new one nine, so the old one is compared
            // without its ninth byte, which was never written.
            EXPECT_TRUE(now == "new data!" || now.substr(0, 8) == "old data") << now;
            if (completed) {
                EXPECT_EQ(now, "new data!");
            }
            // Recovery must also leave a store that takes another write and keeps it over a
            // restart.
            EXPECT_NE(write("after"), 0u);
            restart();
            EXPECT_EQ(data(5), "after");
        });
    // A lower bound on the cut points, so that the test cannot pass with hardly a cut made.
    EXPECT_GE(points, 5);
}

} // namespace tarnel::testing
