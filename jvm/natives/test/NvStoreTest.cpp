// The NV items in the application store's data and the branding blob, over
// the export fakes of the harness (application store, branding sector).
#include "jvm/natives/DeviceNatives.h"
#include "jvm/natives/NvStore.h"

#include "jvm/crypto/Checksums.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/WorkingFolder.h"

#include <gtest/gtest.h>
#include <network/radio_setup.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::WorkingFolder;
using test::harness;

// Drives the NV item store and the branding loader through their own calls, then compares the
// answers with the raw bytes the harness keeps. The harness is one shared object, so the fixtures
// reset it before a test writes, and a test sees just its own items. Store tests look at order,
// sealing, damage, refusal and nesting; branding tests load a blob from the sector or from a file.
// The last tests check what the start-up calls for radio and audio leave in the harness.
class NvStore : public ::testing::Test {
protected:
    void SetUp() override { harness().resetDevice(); }
    // Copies the four bytes out, so `at` needs no alignment; the value comes in the host's byte
    // order.
    static std::uint32_t word(std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, harness().appStore.data() + at, 4);
        return v;
    }
    // Tags in the order the items lie in the store, so the latest write comes first.
    static std::vector<std::uint16_t> tags() {
        std::vector<std::uint16_t> t;
        for (const NvItem& i : nvsRegionItems(harness().appStore.data(), ExportHarness::kAppStoreBytes)) t.push_back(i.tag);
        return t;
    }
};

TEST_F(NvStore, AnErasedStoreHoldsNoItems) {
    // Starts at 7 so that the zero checked below must come from the failed read.
    std::uint32_t length = 7, value = 0;
    EXPECT_EQ(nvsReadItem(1, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(nvsReadInt(9, &value));
    EXPECT_FALSE(nvsHasPolicyItem());
}

TEST_F(NvStore, WritesPutTheNewItemFirstAndSealTheRegion) {
    ASSERT_TRUE(nvsWriteInt(1, 0x0C));
    ASSERT_TRUE(nvsWriteInt(9, 3));
    ASSERT_TRUE(nvsWriteItem(7, "abc", 3));
    EXPECT_EQ(tags(), (std::vector<std::uint16_t>{7, 9, 1}));
    // Header: magic, items length (3 items of 4 + 4 bytes padded), CRC-32 of the items.
    EXPECT_EQ(word(0), kNvRegionMagic);
    EXPECT_EQ(word(4), 24u);
    // The items start at byte 12, after three header words. The running CRC starts from all ones
    // and is inverted here at the end, as CRC-32 asks.
    EXPECT_EQ(word(8), ~crc32Update(0xFFFFFFFFu, harness().appStore.data() + 12, 24));
    std::uint32_t value = 0;
    ASSERT_TRUE(nvsReadInt(9, &value));
    EXPECT_EQ(value, 3u);
    EXPECT_FALSE(nvsReadInt(7, &value));  // three bytes are no integer
    std::uint32_t length = 0;
    const std::uint8_t* text = nvsReadItem(7, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), "abc");
    // A rewrite keeps one copy, first.
    ASSERT_TRUE(nvsWriteInt(1, 0x0D));
    // Tag 1 was last in {7, 9, 1}; its old copy is taken out and the new one goes in front, which
    // gives {1, 7, 9}.
    EXPECT_EQ(tags(), (std::vector<std::uint16_t>{1, 7, 9}));
    ASSERT_TRUE(nvsReadInt(1, &value));
    EXPECT_EQ(value, 0x0Du);
}

TEST_F(NvStore, DeletesAndTheWipeListLeaveTheOtherItems) {
    for (const std::uint16_t tag : {1, 5, 8, 9, 10, 11, 24}) ASSERT_TRUE(nvsWriteInt(tag, tag));
    ASSERT_TRUE(nvsDeleteItem(11));
    // Counts the store writes so far; deleting an absent tag must succeed without adding one.
    const int writes = harness().appStoreWrites;
    ASSERT_TRUE(nvsDeleteItem(11));  // absent: nothing to write
    EXPECT_EQ(harness().appStoreWrites, writes);
    ASSERT_TRUE(nvsWipeItems());
    // Tag 11 went by the delete, and 5, 8, 10 and 24 by the wipe; what stays keeps its order,
    // newest first.
    EXPECT_EQ(tags(), (std::vector<std::uint16_t>{9, 1}));
}

TEST_F(NvStore, ABrokenRegionReadsAsEmpty) {
    ASSERT_TRUE(nvsWriteInt(9, 3));
    struct Case {
        const char* what;
        std::size_t at;
        // Offsets into a store with one 8-byte item: 8 is the first checksum byte, 16 the item's
        // first value byte after 12 + 4 header bytes, and 7 the top byte of the items length,
        // where 0x7F turns 8 into 0x7F000008.
        std::uint8_t value;
    } cases[] = {{"checksum", 8, 0}, {"item byte", 16, 0x55}, {"magic", 0, 0}, {"length past the store", 7, 0x7F}};
    const std::vector<std::uint8_t> good = harness().appStore;
    for (const Case& c : cases) {
        // Starts again from the good bytes, so a case shows its own damage alone.
        harness().appStore = good;
        // The value is XORed in; 0 stands for 0xFF, since XOR with 0 would change nothing.
        harness().appStore[c.at] ^= c.value ? c.value : 0xFF;
        std::uint32_t value = 0;
        EXPECT_FALSE(nvsReadInt(9, &value)) << c.what;
    }
}

TEST_F(NvStore, RefusedOrOversizedWritesLeaveTheStoreAsItWas) {
    ASSERT_TRUE(nvsWriteInt(9, 3));
    const std::vector<std::uint8_t> before = harness().appStore;
    // As long as the whole store, so it cannot fit beside the region header and its own item
    // header.
    const std::vector<std::uint8_t> big(ExportHarness::kAppStoreBytes, 1);
    EXPECT_FALSE(nvsWriteItem(20, big.data(), static_cast<std::uint32_t>(big.size())));
    harness().appStoreRefuses = true;
    EXPECT_FALSE(nvsWriteInt(1, 1));
    EXPECT_EQ(harness().appStore, before);
}

TEST_F(NvStore, PolicyEntriesAreNestedItems) {
    // Item 4: {3: "x"}, {24: {1: "a"}, {25: "rules"}}.
    std::vector<std::uint8_t> inner = {1, 0, 1, 0, 'a', 0, 0, 0, 25, 0, 5, 0, 'r', 'u', 'l', 'e', 's', 0, 0, 0};
    // Tag and length are 16-bit, low byte first, and contents are padded to four bytes: "a" takes
    // 4 + 4 bytes and "rules" 4 + 8, so the length written for entry 24 is 20.
    std::vector<std::uint8_t> policy = {3, 0, 1, 0, 'x', 0, 0, 0, 24, 0, static_cast<std::uint8_t>(inner.size()), 0};
    policy.insert(policy.end(), inner.begin(), inner.end());
    ASSERT_TRUE(nvsWriteItem(kNvItemPolicy, policy.data(), static_cast<std::uint32_t>(policy.size())));
    EXPECT_TRUE(nvsHasPolicyItem());
    std::uint32_t length = 0;
    const std::uint8_t* rules = nvsFindPolicyEntry(24, 25, &length);
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rules), length), "rules");
    EXPECT_EQ(nvsFindPolicyEntry(24, 26, &length), nullptr);
    // The single byte "x" is shorter than a four-byte item header.
    EXPECT_EQ(nvsFindPolicyEntry(3, 25, &length), nullptr);  // "x" holds no entries that fit
    EXPECT_EQ(length, 0u);
}

TEST(NvItems, ParsingStopsAtTheFirstItemThatDoesNotFit) {
    // The first item takes 8 bytes with its padding. The second claims 9 bytes of contents with
    // one left, so it is dropped and parsing ends.
    const std::uint8_t bytes[] = {1, 0, 2, 0, 'a', 'b', 0, 0, 2, 0, 9, 0, 'c'};
    const std::vector<NvItem> items = nvsParseItems(bytes, sizeof bytes);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].tag, 1);
    EXPECT_EQ(items[0].length, 2);
    EXPECT_TRUE(nvsParseItems(bytes, 3).empty());
}

class Branding : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        // The process id keeps test processes that run side by side from sharing one file.
        path_ = "branding-" + std::to_string(getpid()) + ".bin";
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // Puts the magic word at byte 0 and the value at byte 12, so 16 bytes is the shortest blob
    // that holds both.
    static std::vector<std::uint8_t> blob(std::uint32_t value, std::size_t size = 16) {
        std::vector<std::uint8_t> b(size, 0);
        const std::uint32_t magic = kBrandingMagic;
        std::memcpy(b.data(), &magic, 4);
        std::memcpy(b.data() + 12, &value, 4);
        return b;
    }
    void writeFile(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    const WorkingFolder here_;
    std::string path_;
};

TEST_F(Branding, TheSectorOrAFileGivesTheValue) {
    // A null path selects the sector.
    EXPECT_EQ(devLoadBrandingBlob(nullptr), "");
    EXPECT_EQ(devBrandingValue(), -1);  // an erased sector holds none
    const std::vector<std::uint8_t> sector = blob(1);
    std::copy(sector.begin(), sector.end(), harness().branding.begin());
    EXPECT_EQ(devLoadBrandingBlob(nullptr), "");
    EXPECT_EQ(devBrandingValue(), 1);
    writeFile(blob(7));
    EXPECT_EQ(devLoadBrandingBlob(path_.c_str()), "");
    EXPECT_EQ(devBrandingValue(), 7);
    std::uint32_t length = 0;
    ASSERT_NE(devBrandingBlob(&length), nullptr);
    EXPECT_EQ(length, 16u);
}

TEST_F(Branding, BadFilesAreReportedAndGiveNoBlob) {
    std::vector<std::uint8_t> shortBlob = blob(1);
    // Keeps the magic word but ends just where the value would start.
    shortBlob.resize(12);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;  // empty: no file
    } cases[] = {
        {"missing", {}},
        {"larger than the sector", blob(1, ExportHarness::kBrandingBytes + 1)},
        {"without the magic word", std::vector<std::uint8_t>(16, 0)},
        {"shorter than the value", shortBlob},
    };
    for (const Case& c : cases) {
        // Removes the file of the case before, so that "missing" and the others do not depend on
        // their order.
        std::remove(path_.c_str());
        if (!c.bytes.empty()) writeFile(c.bytes);
        EXPECT_NE(devLoadBrandingBlob(path_.c_str()), "") << c.what;
        EXPECT_EQ(devBrandingValue(), -1) << c.what;
        EXPECT_EQ(devBrandingBlob(nullptr), nullptr) << c.what;
    }
    // The sector's size itself is accepted.
    writeFile(blob(1, ExportHarness::kBrandingBytes));
    EXPECT_EQ(devLoadBrandingBlob(path_.c_str()), "");
}

TEST(DeviceNativesStart, RadioAndAudioInitialisation) {
    harness().resetDevice();
    harness().deviceInfo[0] = 9;
    // Differs from byte 0, so the check below shows that the cached byte is byte 1.
    harness().deviceInfo[1] = 0x42;
    harness().capabilities = {7, 3};
    devRadioInit();
    devAudioInit();
    EXPECT_EQ(devCachedDeviceByte(), 0x42);
    EXPECT_EQ(harness().radioRegistrations, 1);
    EXPECT_TRUE(devAudioCapable(3));
    EXPECT_TRUE(devAudioCapable(7));
    EXPECT_FALSE(devAudioCapable(10));
    EXPECT_TRUE(devSimEvent(nullptr, nullptr));
    EXPECT_TRUE(devUsbEvent(nullptr, nullptr));
    EXPECT_TRUE(devBluetoothEvent(nullptr, nullptr));
}

// The radio's -1 answer (no configuration) leaves nothing for the natives to do.
TEST(DeviceNativesStart, RadioSetupSendsTheReportWords) {
    harness().resetDevice();
    devRadioSetup(true);
    devRadioSetup(false);
    // The flag is inverted on its way to the radio: true, sent first, turns the reports off and
    // false turns them on.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{RADIO_SETUP_REPORTS_OFF, 0},
                                                                             {RADIO_SETUP_REPORTS_ON, 0}};
    EXPECT_EQ(harness().radioSetups, expected);
}

} // namespace
} // namespace tarnel::jvm
