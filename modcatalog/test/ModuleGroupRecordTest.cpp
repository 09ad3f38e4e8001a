/*
 * Builds group records through `loaderCreateGroupRecord`, fills them with entries and checks both
 * the sealed bytes and the getters that read them back. A record is a 12-byte head (cookie,
 * checksum, flags), the zero-terminated group name, then typed entries in the order they were
 * added. `finish` pads the bytes to a multiple of four and writes the checksum, so the raw checks
 * run on what it returns, while the getters also work on a record that was not finished.
 */
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace modcatalog {
namespace {

// Bytes are promoted to signed int before shifting, so the top byte is cast first; 0x80 << 24
// would not fit in an int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// The VM's check: cookie, then the CRC-32 register (start all ones, no final
// complement) over bytes 12 to the end.
void expectValidRecord(const std::uint8_t* bytes, int size) {
    // A failed ASSERT_ leaves this helper alone, and the calling test runs on. It keeps `size -
    // 12` from going negative below.
    ASSERT_GE(size, 16);
    EXPECT_EQ(size % 4, 0);
    EXPECT_EQ(le32(bytes), 0x7AD276ABu);
    boost::crc_32_type crc;
    crc.process_bytes(bytes + 12, std::size_t(size - 12));
    // Boost's checksum() has the final complement applied; ~ takes it off again to give the bare
    // register. The flags at offset 8 lie outside the summed bytes.
    EXPECT_EQ(le32(bytes + 4), ~crc.checksum());
}

std::unique_ptr<ModuleGroupRecordBuilder> make(const char* name, std::uint32_t flags = 0) {
    ModuleGroupRecordBuilder* b = nullptr;
    // EXPECT_ rather than ASSERT_, because ASSERT_ returns void and would not compile in a
    // function with a result.
    EXPECT_EQ(loaderCreateGroupRecord(name, flags, &b), 0);
    return std::unique_ptr<ModuleGroupRecordBuilder>(b);
}

TEST(ModuleGroupRecord, OneCharacterGroupIsPaddedAndSealed) {
    auto b = make("x", 5);
    // 12 bytes of head, 'x' and its terminator make 14; `finish` adds two zero bytes to reach 16.
    EXPECT_EQ(b->size(), 14u);
    int size = 0;
    const std::uint8_t* r = b->finish(&size);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(r[12], 'x');
    EXPECT_EQ(r[13], 0);
    EXPECT_EQ(le32(r + 8), 5u);
    expectValidRecord(r, size);
    // Kept as a number so the comparison holds whatever the second `finish` does to the buffer.
    // Sealing twice must add no padding and give the same checksum.
    std::uint32_t crc = le32(r + 4);
    int again = 0;
    const std::uint8_t* r2 = b->finish(&again);
    EXPECT_EQ(again, 16);
    EXPECT_EQ(le32(r2 + 4), crc);
    EXPECT_EQ(b->getModule(0), nullptr) << "padding is never read as an entry";
}

TEST(ModuleGroupRecord, EntriesInOrderWithLayout) {
    auto b = make("net.kov.app", 3);
    ASSERT_TRUE(b->addDependency("net.kov.lib"));
    ASSERT_TRUE(b->addLocalizedName(9, "App"));
    ASSERT_TRUE(b->addProperty("key", "value"));
    ASSERT_TRUE(b->addModule("app"));
    ASSERT_TRUE(b->addModule("app-1"));
    int size = 0;
    const std::uint8_t* r = b->finish(&size);
    expectValidRecord(r, size);
    // 12 + 11 + 1 = 24 is where the first entry starts. Its kind is the first byte and its text
    // starts two bytes in, so the 12-byte dependency text ends at 38, where the name entry begins.
    std::size_t p = 12 + std::strlen("net.kov.app") + 1;
    EXPECT_EQ(r[p], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + p + 2), "net.kov.lib");
    p += 2 + 12;
    EXPECT_EQ(r[p], 3);
    EXPECT_EQ(le32(r + p + 2), 0x656E0000u) << "en stored as 00 00 6E 65";
    EXPECT_EQ(r[p + 4], 0x6E);
    // The index counts modules alone: "app-1" is the fifth entry in the record but module 1.
    EXPECT_STREQ(b->getModule(1), "app-1");
    EXPECT_EQ(b->getModule(2), nullptr);
    EXPECT_STREQ(b->getDependency(0), "net.kov.lib");
    EXPECT_STREQ(b->findProperty("key"), "value");
    EXPECT_EQ(b->findProperty("KEY"), nullptr);
    const char *k = nullptr, *v = nullptr;
    EXPECT_TRUE(b->getProperty(0, &k, &v));
    EXPECT_STREQ(k, "key");
    EXPECT_STREQ(v, "value");
    EXPECT_FALSE(b->getProperty(1, &k, &v));
    EXPECT_STREQ(b->getGroupName(), "net.kov.app");
    EXPECT_EQ(b->getFlags(), 3u);
}

TEST(ModuleGroupRecord, AlignedRecordGetsNoPadding) {
    auto b = make("abc"); // 16 bytes
    int size = 0;
    b->finish(&size);
    EXPECT_EQ(size, 16);
}

TEST(ModuleGroupRecord, LocalizedLookupFallsBackToNeutral) {
    auto b = make("g");
    b->addLocalizedVersion(9, "english");
    b->addLocalizedVersion(0, "neutral");
    EXPECT_STREQ(b->getLocalizedVersion(9), "english");
    EXPECT_STREQ(b->getLocalizedVersion(12), "neutral");
    EXPECT_STREQ(b->getLocalizedVersion(23), "neutral") << "an id outside the table is code 0";
    auto two = make("g");
    // With two neutral entries the results differ: the fallback for 12 gives the last one, while
    // 23, whose own code is 0, matches the first directly.
    two->addLocalizedName(0, "first");
    two->addLocalizedName(0, "second");
    EXPECT_STREQ(two->getLocalizedName(12), "second");
    EXPECT_STREQ(two->getLocalizedName(23), "first");
    auto none = make("g");
    none->addLocalizedName(9, "en");
    EXPECT_EQ(none->getLocalizedName(12), nullptr);
}

TEST(ModuleGroupRecord, ModulesAfterDependenciesAndProperties) {
    auto b = make("g");
    b->addDependency("dddd");
    b->addDependency("eeee");
    b->addProperty("p", "q");
    // Same text as the first dependency, so a lookup that ignored the entry kind would be noticed.
    b->addModule("dddd");
    EXPECT_STREQ(b->getModule(0), "dddd");
    EXPECT_STREQ(b->getDependency(1), "eeee");
}

TEST(ModuleGroupRecord, LanguageCodes) {
    struct Row {
        unsigned id;
        std::uint32_t code;
    };
    // The two letters sit in the upper half: 9 gives 0x65 0x6E, "en". Ids without a code give 0,
    // the same as the neutral id 0.
    const Row rows[] = {{9, 0x656E0000}, {1, 0x61720000}, {97, 0x6E650000}, {23, 0},
                        {0, 0},          {40, 0},          {98, 0},          {7, 0x64650000}};
    for (const auto& r : rows)
        EXPECT_EQ(languageCodeFromLangId(r.id), r.code) << r.id;
    int known = 0;
    for (unsigned id = 0; id < 128; ++id)
        known += languageCodeFromLangId(id) != 0;
    // Counting the whole range catches a gained or lost language that the sample rows miss.
    EXPECT_EQ(known, 66);
}

} // namespace
} // namespace modcatalog
