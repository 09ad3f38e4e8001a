// Module-group records in "ModuleGroups": the cookie, CRC and name checks
// of a commit, replacement by name, and the listing. Records are built here
// byte by byte; CRCs come from zlib's CRC-32.
#include "jvm/host/GroupStore.h"

#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/GroupRecordFixture.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;
using test::harness;

using test::groupRecord;

// Each test works on an emptied device whose group database has been opened. A group goes through
// creation, writing and commit: a commit that passes the cookie, CRC and name checks files the
// group where the listing and the search by name find it, and a refused one prints its reason. The
// store helper runs that whole path and returns 0 for a refusal, while groups walks the listing
// until a handle of 0 ends it.
class GroupStore : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        // Groups created but not committed are remembered by the store, apart from the harness;
        // left over, their handles would refer to records that the reset has removed.
        cmgForgetPending();
        DbGetHandle("ModuleGroups");
    }
    void TearDown() override {
        cmgForgetPending();
        harness().resetDevice();
    }
    // Creates, writes and commits; the handle when stored, else 0, with what was printed.
    std::uint32_t store(const Bytes& record, std::string* printed = nullptr) {
        const std::uint32_t g = cmgCreateGroup(static_cast<std::uint32_t>(record.size()));
        EXPECT_NE(g, 0u);
        EXPECT_TRUE(cmgWriteGroup(g, record.data(), 0, static_cast<std::uint32_t>(record.size())));
        ::testing::internal::CaptureStderr();
        const bool ok = cmgCommitGroup(g);
        const std::string out = ::testing::internal::GetCapturedStderr();
        if (printed) *printed = out;
        // A refused commit does not release the group, so whoever created it has to free it.
        if (!ok) cmgFreeGroup(g);
        return ok ? g : 0;
    }
    std::vector<std::uint32_t> groups() {
        std::vector<std::uint32_t> all;
        for (std::uint32_t g = cmgFirstGroup(); g != 0; g = cmgNextGroup(g)) all.push_back(g);
        return all;
    }
};

TEST_F(GroupStore, ARecordPassesItsChecksOrIsRefusedWithTheReason) {
    Bytes badCookie = groupRecord("games", "chess");
    badCookie[0] ^= 1;
    Bytes noName = groupRecord("games", "chess");
    // The name begins at offset 12, after the cookie, the CRC and the flags. Overwriting
    // everything from there to the end removes every zero byte that could end it.
    for (std::size_t i = 12; i < noName.size(); ++i) noName[i] = 'x';
    // The CRC is renewed so that the record gets past that check and is refused for its name.
    test::sealGroupRecord(noName);
    Bytes tooShort = groupRecord("g", "c");
    // Only the cookie and the CRC remain. The cookie bytes are still right, but a record this
    // short is refused with the cookie message.
    tooShort.resize(8);
    struct Case {
        const char* what;
        Bytes record;
        const char* printed;
    } cases[] = {
        {"a good record", groupRecord("games", "chess"), nullptr},
        {"another cookie", badCookie, "CMG:invalid cookie\n"},
        {"a CRC that skipped the padding", groupRecord("games", "chess!", true), "CMG:invalid CRC\n"},
        {"a name that does not end inside", noName, "CMG:invalid name\n"},
        {"too short for a name", tooShort, "CMG:invalid cookie\n"},
    };
    for (const Case& c : cases) {
        // Empties the store again, since all cases run in one test and the listing is expected to
        // hold just the current case's group.
        SetUp();
        std::string printed;
        const std::uint32_t g = store(c.record, &printed);
        EXPECT_EQ(g != 0, c.printed == nullptr) << c.what;
        if (c.printed) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << c.what << ": " << printed;
        }
        EXPECT_EQ(groups().size(), g ? 1u : 0u) << c.what;
    }
}

TEST_F(GroupStore, ASecondGroupOfTheSameNameReplacesTheFirst) {
    const std::uint32_t first = store(groupRecord("games", "chess"));
    const std::uint32_t other = store(groupRecord("tools", "calc"));
    const std::uint32_t second = store(groupRecord("games", "chess2"));
    ASSERT_NE(second, 0u);
    // The replacing group is listed last and does not take over the place of the first.
    EXPECT_EQ(groups(), (std::vector<std::uint32_t>{other, second}));
    EXPECT_FALSE(cmgIsGroup(first));
    EXPECT_EQ(cmgFindGroup("games"), second);
    // A mere prefix of a stored name must not match.
    EXPECT_EQ(cmgFindGroup("game"), 0u);
    std::uint32_t size = 0;
    const std::uint8_t* payload = cmgGroupPayload(second, &size);
    const Bytes expected = groupRecord("games", "chess2");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(Bytes(payload, payload + size), expected);
    EXPECT_TRUE(cmgDeleteGroup(second));
    EXPECT_FALSE(cmgDeleteGroup(second));
    EXPECT_EQ(groups(), std::vector<std::uint32_t>{other});
}

TEST_F(GroupStore, WritesStayInsideGroupsThatWereCreated) {
    // The size is rounded up to a multiple of four, so the write of 12 bytes fits, 13 run over the
    // end, and offset 12 leaves no room for even one byte.
    const std::uint32_t g = cmgCreateGroup(10);  // 12 payload bytes
    const Bytes bytes(13, 0);
    EXPECT_TRUE(cmgWriteGroup(g, bytes.data(), 0, 12));
    EXPECT_FALSE(cmgWriteGroup(g, bytes.data(), 0, 13));
    EXPECT_FALSE(cmgWriteGroup(g, bytes.data(), 12, 1));
    EXPECT_FALSE(cmgWriteGroup(g + 1, bytes.data(), 0, 1));
    const std::uint32_t stored = store(groupRecord("games", "chess"));
    EXPECT_FALSE(cmgWriteGroup(stored, bytes.data(), 0, 1));  // filed groups are not written
    EXPECT_EQ(cmgCreateGroup(0), 0u);
}

// The writer lays out entries of every kind as the store and the natives
// read them: a u16 type, a language word for the localized texts, then the
// texts with their zero bytes; the padding completes a multiple of four.
TEST_F(GroupStore, TheWriterLaysOutEveryKindOfEntry) {
    tools::GroupRecordSpec spec;
    spec.name = "g";
    spec.flags = 5;
    spec.entries = {{0, {"n"}, 0}, {1, {"m"}, 0}, {2, {"k", "v"}, 0}, {4, {"d"}, 0x656E0000}, {9, {}, 0}};
    const Bytes record = tools::writeGroupRecord(spec);
    // Bytes 4 to 7 are the CRC, taken from the record itself, so this comparison says nothing
    // about it; the commit at the end checks it. The language 0x656E0000 is stored low byte first
    // as 0, 0, 'n', 'e'. Type 9 has no texts and adds only its two type bytes. The content ends at
    // 38 bytes, so two 0xFF bytes complete 40.
    const Bytes expected = {0xAB, 0x76, 0xD2, 0x7A, record[4], record[5], record[6], record[7], 5, 0, 0, 0,
                            'g', 0,
                            0, 0, 'n', 0,
                            1, 0, 'm', 0,
                            2, 0, 'k', 0, 'v', 0,
                            4, 0, 0, 0, 'n', 'e', 'd', 0,
                            9, 0,
                            0xFF, 0xFF};
    EXPECT_EQ(record, expected);
    EXPECT_NE(store(record), 0u);
}

} // namespace
} // namespace tarnel::jvm
