// The branding sector: its cookie states, writes in pieces and their
// limits, vendor ids, and the branding old, new or none after a power cut
// at any write or erase.
#include "StoreTestSupport.h"

#include "FlashImageWriter.h"
#include "api/Exports.h"
#include "adapters/CommonBrandingApi.h"
#include "common/src/BrandingSector.h"

#include <cstring>
#include <optional>

namespace tarnel::testing {

// The sector starts blank and initialisation commits it as an empty branding, so a test begins
// with a complete cookie and no vendor id.
class BrandingSectorTest : public StoreTest {
protected:
    BrandingSectorTest() {
        BrandingApi::InterfaceInfoType::instance().setRequired(true);
        adapter.emplace(adapterOptions);
    }
    // The cookie is the sector's first word; the branding data begins 4 bytes in.
    std::uint32_t cookie() {
        std::uint32_t value = 0;
        std::memcpy(&value, at(entry(kMctBrandingSector).firstAddress()), 4);
        return value;
    }
    // A branding takes two steps: the write at offset 0 erases the sector and opens the write, and
    // finalizing commits it. When the first step is refused nothing is finalized, and the result
    // is 0.
    std::uint32_t brand(const std::string& data) {
        if (WriteBrandingSector(const_cast<char*>(data.data()), static_cast<std::uint32_t>(data.size()), 0) == 0) {
            return 0;
        }
        return FinalizeBrandingWrite();
    }
    // Keeps "no vendor id" apart from the id 0, which is a valid one and counts as carrier
    // branding.
    std::optional<std::uint16_t> vendor() {
        std::uint16_t id = 0;
        return GetVendorId(&id) != 0 ? std::optional<std::uint16_t>(id) : std::nullopt;
    }
    void restart() { branding_sector::initialise(); }

    OptionSet adapterOptions{"CommonBrandingApi"};
    std::optional<CommonBrandingApi> adapter;
};

TEST_F(BrandingSectorTest, AFreshSessionCommitsAnEmptyBranding) {
    EXPECT_EQ(cookie(), branding_sector::CompleteCookie);
    EXPECT_EQ(KovGetBrandingPtr(), at(entry(kMctBrandingSector).firstAddress() + 4));
    EXPECT_EQ(IsCarrierBranded(), 0u);
    EXPECT_EQ(vendor(), std::nullopt);
    EXPECT_EQ(KovGetBrandingMaxDataSize(), 2048u - 4);
}

TEST_F(BrandingSectorTest, VendorIdsAndCarrierBranding) {
    // The cases sit on the edges of the range: ids 1 to 99 are not carrier branding, while 0 and
    // everything tested from 100 up are.
    struct Case {
        std::uint16_t vendor;
        std::uint32_t branded;
    } cases[] = {{0, 1}, {1, 0}, {50, 0}, {99, 0}, {100, 1}, {0xFFFF, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        ASSERT_EQ(brand(flash_image::brandingImage(c.vendor, 64)), 1u);
        EXPECT_EQ(vendor(), c.vendor);
        EXPECT_EQ(IsCarrierBranded(), c.branded);
    }
    // The write is committed, yet the changed third argument makes the image one without a usable
    // vendor id, so 100 does not count as a carrier either.
    ASSERT_EQ(brand(flash_image::brandingImage(100, 64, 0x12345678)), 1u);
    EXPECT_EQ(vendor(), std::nullopt);
    EXPECT_EQ(IsCarrierBranded(), 0u);
    EXPECT_EQ(GetVendorId(nullptr), 0u);
}

TEST_F(BrandingSectorTest, AnUncommittedWriteHasNoDataAndIsErasedAtTheNextStart) {
    std::string data = flash_image::brandingImage(7, 32);
    ASSERT_EQ(WriteBrandingSector(data.data(), 32, 0), 1u);
    EXPECT_EQ(KovGetBrandingPtr(), nullptr);
    EXPECT_EQ(log.count("Invalid branding cookie (0x8a8bffff)"), 1u);
    // Recovery takes two starts: the first finds the open write and only erases the sector, the
    // second finds it erased and commits an empty branding.
    restart();
    EXPECT_EQ(log.count("Branding Init: half written, erasing"), 1u);
    EXPECT_EQ(cookie(), 0xFFFFFFFFu);
    restart();
    EXPECT_EQ(cookie(), branding_sector::CompleteCookie);
}

TEST_F(BrandingSectorTest, WriteLimits) {
    std::uint32_t max = KovGetBrandingMaxDataSize();
    std::string data(max, 'b');
    // This fills the sector to its last byte, so one more byte at offset max is already too much.
    // In the call after that, 2 + 0xFFFFFFFF would come to 1 in 32 bits and look like a fit.
    EXPECT_EQ(WriteBrandingSector(data.data(), max, 0), 1u);
    EXPECT_EQ(WriteBrandingSector(data.data(), 1, max), 0u);
    EXPECT_EQ(WriteBrandingSector(data.data(), 2, 0xFFFFFFFF), 0u);  // the sum does not wrap
    EXPECT_EQ(WriteBrandingSector(nullptr, 1, 0), 0u);
    // A write of size 0 at offset 0 erases and starts a write.
    ASSERT_EQ(FinalizeBrandingWrite(), 1u);
    // The sector was full of 'b' and committed just before, so the in-progress cookie and the 0xFF
    // data byte can only come from this call.
    EXPECT_EQ(WriteBrandingSector(data.data(), 0, 0), 1u);
    EXPECT_EQ(cookie(), branding_sector::InProgressCookie);
    EXPECT_EQ(at(entry(kMctBrandingSector).firstAddress() + 4)[0], 0xFF);
}

TEST_F(BrandingSectorTest, FinalizingAnErasedSectorGivesAnEmptyBranding) {
    ASSERT_EQ(EraseBrandingSector(), 1u);
    EXPECT_EQ(cookie(), 0xFFFFFFFFu);
    // Finalizing needs no write before it: from the erased state it goes straight to the complete
    // cookie, with the data left at 0xFF.
    ASSERT_EQ(FinalizeBrandingWrite(), 1u);
    EXPECT_EQ(cookie(), branding_sector::CompleteCookie);
    EXPECT_EQ(at(entry(kMctBrandingSector).firstAddress() + 4)[0], 0xFF);
}

TEST_F(BrandingSectorTest, PowerCutsLeaveTheOldTheNewOrNoBranding) {
    // The old id 50 and the new id 200 tell the two brandings apart after a cut.
    ASSERT_EQ(brand(flash_image::brandingImage(50, 100)), 1u);
    std::string before = regionBytes(kMctBrandingSector);
    std::string next = flash_image::brandingImage(200, 100);
    int points = cutEverywhere(
        kMctBrandingSector, before, [&] { restart(); }, [&] { brand(next); }, [&] { restart(); },
        [&](bool completed) {
            // Unlike the application store, the branding has a single copy. Once the erase has
            // begun the old data is gone, so having no id is a valid outcome of a cut.
            std::optional<std::uint16_t> id = vendor();
            EXPECT_TRUE(id == std::nullopt || id == 50 || id == 200);
            if (completed) {
                EXPECT_EQ(id, 200);
            }
            // Complete, or erased after an interrupted write (empty at the
            // next start).
            EXPECT_TRUE(cookie() == branding_sector::CompleteCookie || cookie() == 0xFFFFFFFF) << cookie();
            // No cut may leave a cookie that start-up does not recognise; such a state would be
            // reported as a failure instead of being erased.
            bool reported = false;
            for (const auto& report : failures.reports()) {
                reported = reported || report.text == "Branding Init: invalid cookie";
            }
            EXPECT_FALSE(reported);
        });
    EXPECT_GE(points, 3);
}

} // namespace tarnel::testing
