// The password sector: a new sector's layout, verify and set with their
// counting, the counters, the seed and the challenge, the backup table,
// the wipe, and the sector after a power cut at any write or erase.
#include "StoreTestSupport.h"

#include "api/Exports.h"
#include "adapters/CommonPasswordApi.h"
#include "common/src/PasswordSector.h"

#include <cstring>
#include <optional>

namespace tarnel::testing {

namespace {

struct Hash {
    std::uint8_t bytes[20];
};

// The seeds used here give runs starting at 7, 14 and 21, so the hashes differ in their first
// byte. None is all 0xFF, which is how a sector without a password reads.
Hash hash(std::uint8_t seed) {
    Hash h{};
    for (int i = 0; i < 20; ++i) {
        h.bytes[i] = static_cast<std::uint8_t>(seed * 7 + i);
    }
    return h;
}

} // namespace

class PasswordSectorTest : public StoreTest {
protected:
    PasswordSectorTest() {
        PasswordApi::InterfaceInfoType::instance().setRequired(true);
        adapter.emplace(adapterOptions);
    }
    // Reads the word straight from the simulated flash, past the module under test, so a value it
    // merely keeps in memory cannot satisfy a check. Copying the bytes avoids any alignment demand
    // on the address.
    std::uint32_t field(std::uint32_t offset) {
        std::uint32_t value = 0;
        std::memcpy(&value, at(entry(kMctPasswordSector).firstAddress() + offset), 4);
        return value;
    }
    // An empty optional becomes a null pointer, which the exports treat as "no password given".
    std::uint32_t verify(std::optional<Hash> h) { return KovVerifyPassword(h ? h->bytes : nullptr); }
    std::uint32_t set(std::optional<Hash> oldHash, std::optional<Hash> newHash) {
        return KovSetPassword(oldHash ? oldHash->bytes : nullptr, newHash ? newHash->bytes : nullptr);
    }
    // Stands for a reboot: the module reads the sector again from the flash while the adapter
    // stays as it is.
    void restart() { password_sector::initialise(); }

    OptionSet adapterOptions{"CommonPasswordApi"};
    std::optional<CommonPasswordApi> adapter;
    Hash secret = hash(1);
    Hash wrong = hash(2);
};

TEST_F(PasswordSectorTest, AnErasedRegionGetsANewSector) {
    // The word at 320 is the stored size. Its 852 equals the 340 and 512 at offsets 332 and 336
    // added together.
    struct Field {
        std::uint32_t offset, value;
    } fields[] = {{0, 0xF81A91C2}, {4, 0xFFFFFFFF},   {32, 0xFFFFFFFF},  {36, 0xFFFFFFFF}, {40, 0xFFFFFFFF},
                  {312, 0xFFFFFFFF}, {316, 0xFFFFFFFF}, {320, 852}, {324, 3}, {332, 340}, {336, 512}, {340, 0xFFFFFFFF}};
    for (const Field& f : fields) {
        EXPECT_EQ(field(f.offset), f.value) << f.offset;
    }
    EXPECT_EQ(log.count("Initialising Password Sector"), 1u);
    EXPECT_EQ(KovGetPasswordFailureCount(), 0u);
    EXPECT_EQ(GetAuthFailuresLeft(), 32u);
}

TEST_F(PasswordSectorTest, WrongEntriesCountAndARightOneClearsThem) {
    ASSERT_EQ(set(std::nullopt, secret), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(verify(wrong), 0u);
    }
    // Each wrong entry clears the next low bit, 0xFFFFFFFF to ...FE to ...FC to ...F8, and the
    // count is the number of cleared bits. Flash can clear bits without an erase, so counting a
    // failure needs no rewrite of the sector.
    EXPECT_EQ(field(36), 0xFFFFFFF8u);
    EXPECT_EQ(KovGetPasswordFailureCount(), 3u);
    // Seeding first puts an ordinary number at offset 316. Unseeded, the word is all ones and the
    // "counter + 1" below would have no meaning.
    KovSetAuthenticationSeed(100);
    std::uint32_t counter = field(316);
    EXPECT_EQ(verify(secret), 1u);
    EXPECT_EQ(KovGetPasswordFailureCount(), 0u);
    EXPECT_EQ(field(316), counter + 1);
}

TEST_F(PasswordSectorTest, NullHashes) {
    EXPECT_EQ(verify(std::nullopt), 1u);  // no password set
    ASSERT_EQ(set(std::nullopt, secret), 1u);
    EXPECT_EQ(verify(std::nullopt), 0u);
    EXPECT_EQ(KovGetPasswordFailureCount(), 0u);  // a null verify is not counted
    // With a password set, a missing old hash is refused like a wrong one, and unlike a null
    // verify it adds to the failure count.
    EXPECT_EQ(set(std::nullopt, wrong), 0u);
    EXPECT_EQ(log.count("Verify Failure"), 1u);
    EXPECT_EQ(KovGetPasswordFailureCount(), 1u);  // a null set is
    EXPECT_EQ(set(wrong, secret), 0u);
    EXPECT_EQ(KovGetPasswordFailureCount(), 2u);
}

TEST_F(PasswordSectorTest, TheLogHoldsNoHashBytes) {
    ASSERT_EQ(set(std::nullopt, secret), 1u);
    EXPECT_EQ(verify(wrong), 0u);
    for (const auto& line : log.entries()) {
        EXPECT_EQ(line.text.find("PasswordHash"), std::string::npos) << line.text;
    }
    std::uint8_t copy[20] = {};
    EXPECT_EQ(GetPasswordHash(copy), 1u);
    EXPECT_EQ(std::memcmp(copy, secret.bytes, 20), 0);
    EXPECT_EQ(GetPasswordHash(nullptr), 0u);
}

TEST_F(PasswordSectorTest, SeedChallengeAndAuthenticationFailures) {
    KovSetAuthenticationSeed(0xFFFFFFF5);
    EXPECT_EQ(field(316), 0xFFFFFFF5u & 0x7FFFFFF);  // kept to 27 bits
    // The sector already has a seed, so this call leaves it alone and logs that instead. The
    // challenge below is still built from the first seed.
    KovSetAuthenticationSeed(42);
    EXPECT_EQ(log.count("Authentication seed does not need to be reset."), 1u);
    std::uint32_t c = field(316);
    IncrementAuthFailureCount();
    EXPECT_EQ(GetAuthFailuresLeft(), 31u);
    // The challenge holds the 27-bit counter above 5 bits of failures left. Here c is 0x7FFFFF5,
    // so the result is 0xFFFFFEA0 + 31 = 0xFFFFFEBF, which still fits in 32 bits.
    EXPECT_EQ(GetAuthChallenge(), c * 32 + 31);
}

TEST_F(PasswordSectorTest, TheChallengeCounterWrapsBeforeItCouldReadUnseeded) {
    // The reset moves the counter on by one. From 0x7FFFFFE that would be 0x7FFFFFF, all 27 bits
    // set, which is what an erased word shows in those bits, so the counter goes to 0 instead.
    KovSetAuthenticationSeed(0x7FFFFFE);
    ASSERT_EQ(KovResetPassword(), 1u);
    EXPECT_EQ(field(316), 0u);
}

TEST_F(PasswordSectorTest, AStoredSizeIsReadButWrittenBackAs852Bytes) {
    // A sector claiming 1000 bytes: bytes up to 1000 are read, 852 written.
    std::uint32_t address = entry(kMctPasswordSector).firstAddress();
    std::uint32_t size = 1000;
    std::memcpy(at(address + 320), &size, 4);
    *at(address + 900) = 0x12;
    // Byte 900 lies between the two sizes. The rewrite erases it and programs only up to 852, so
    // it ends as 0xFF although the size word still says 1000.
    ASSERT_EQ(KovResetPassword(), 1u);
    EXPECT_EQ(field(320), 1000u);
    EXPECT_EQ(at(address)[900], 0xFF);
}

TEST_F(PasswordSectorTest, TheBackupTable) {
    EXPECT_EQ(BackupMCTExists(), 0u);
    std::uint32_t address = entry(kMctPasswordSector).firstAddress();
    // One changed byte is enough: the table counts as present once its start no longer reads as
    // erased.
    at(address + 340)[0] = 0;  // a backup table appears
    EXPECT_EQ(BackupMCTExists(), 1u);
    ASSERT_EQ(set(std::nullopt, secret), 1u);  // a rewrite erases it
    EXPECT_EQ(BackupMCTExists(), 0u);
    at(address + 340)[0] = 0;
    EXPECT_EQ(ClearBackupMCTifPossible(), 0u);  // a password is set
    // Taking the password away rewrites the sector, which erases the table again, so the byte is
    // put back before the call that should succeed.
    ASSERT_EQ(set(secret, std::nullopt), 1u);
    at(address + 340)[0] = 0;
    EXPECT_EQ(ClearBackupMCTifPossible(), 1u);
    EXPECT_EQ(log.count("Deleting backup MCT"), 1u);
}

TEST_F(PasswordSectorTest, WipeErasesTheFileSystemAndThePassword) {
    const MemCfgTableEntry& fs = entry(kMctFilesystem);
    // The file system is filled with zeros so that the check for erased flash below cannot pass
    // unless the wipe really erased it.
    std::memset(at(fs.firstAddress()), 0, fs.lastAddress() - fs.firstAddress() + 1);
    ASSERT_EQ(set(std::nullopt, secret), 1u);
    // A static needs no capture, so the lambda below can convert to a plain function pointer.
    static int rebuilt = 0;
    password_sector::setFilesystemWipedHook([] { ++rebuilt; });
    WipeFileSystem();
    password_sector::setFilesystemWipedHook(nullptr);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(flash.isFlashClear(fs.firstAddress(), fs.lastAddress() - fs.firstAddress() + 1), 1u);
    // A null verify succeeds only while no password is set, so this shows that the wipe removed
    // it.
    EXPECT_EQ(verify(std::nullopt), 1u);
    bool reported = false;
    for (const auto& report : failures.reports()) {
        reported = reported || (report.code == 307 && report.text == "Exceeded Password Attempts");
    }
    EXPECT_TRUE(reported);
}

// After a cut: the old state, the new one, or (a rewrite cut before its
// last write) a re-initialised sector without a password.
TEST_F(PasswordSectorTest, PowerCuts) {
    // The starting state has a seed, a password and one counted failure, so each operation below
    // has something to change or to lose.
    KovSetAuthenticationSeed(1000);
    ASSERT_EQ(set(std::nullopt, secret), 1u);
    verify(wrong);
    std::string before = regionBytes(kMctPasswordSector);
    Hash newer = hash(3);
    struct Case {
        const char* name;
        std::function<void()> operation;
        // An empty value means that the sector should hold no password afterwards, which is the
        // case for the reset.
        std::optional<Hash> newPassword;  // the password after the operation
    } cases[] = {
        {"set", [&] { set(secret, newer); }, newer},
        {"verify with counter reset", [&] { verify(secret); }, secret},
        {"reset", [&] { KovResetPassword(); }, std::nullopt},
        {"failure count", [&] { IncrementPasswordFailureCount(); }, secret},
        {"authentication failure", [&] { IncrementAuthFailureCount(); }, secret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // restart() serves both as preparation and as the boot after the cut. The module's memory
        // must match the restored bytes before the operation, and the flash as it was left
        // afterwards.
        int points = cutEverywhere(
            kMctPasswordSector, before, [&] { restart(); }, c.operation, [&] { restart(); },
            [&](bool completed) {
                EXPECT_EQ(field(0), password_sector::Magic);
                std::uint8_t stored[20];
                ASSERT_EQ(GetPasswordHash(stored), 1u);
                bool none = std::all_of(stored, stored + 20, [](std::uint8_t b) { return b == 0xFF; });
                bool old = std::memcmp(stored, secret.bytes, 20) == 0;
                bool now = c.newPassword ? std::memcmp(stored, c.newPassword->bytes, 20) == 0 : none;
                // A hash mixed from old and new bytes matches none of the three and fails here.
                // After an uncut run only the new state is accepted.
                EXPECT_TRUE(old || now || none);
                if (completed) {
                    EXPECT_TRUE(now);
                }
                // One failure was counted beforehand and the operations add at most one more, so a
                // torn count must not read above 2.
                EXPECT_LE(KovGetPasswordFailureCount(), 2u);
            });
        // At least one cut must have landed; an operation that never touched the flash would
        // otherwise pass without testing anything.
        EXPECT_GE(points, 1);
    }
    // The seed on an unseeded sector.
    restoreRegion(kMctPasswordSector, std::string(8192, '\xFF'));
    restart();
    std::string unseeded = regionBytes(kMctPasswordSector);
    ASSERT_EQ(field(316), 0xFFFFFFFFu);
    cutEverywhere(
        kMctPasswordSector, unseeded, [&] { restart(); }, [] { KovSetAuthenticationSeed(0x1234567); },
        [&] { restart(); },
        [&](bool completed) {
            if (completed) {
                EXPECT_EQ(field(316), 0x1234567u);
            }
            // Torn, the counter holds a superset of the seed's bits.
            EXPECT_EQ(field(316) & 0x1234567u, 0x1234567u);
        });
}

} // namespace tarnel::testing

namespace tarnel::testing {

// The parts list comes from flash: a count beyond the list's 16 entries is
// clamped, and an entry that fills its 16 bytes has no terminator of its own.
TEST_F(PasswordSectorTest, ThePartsListIsClampedToSixteenEntriesOfSixteenCharacters) {
    // An erased count reads 0xFFFFFFFF. It has to mean an empty list and not be clamped to 16.
    EXPECT_EQ(password_sector::partsCount(), 0u);  // never written
    // The count is the word at offset 44 and the entries follow from 48, 16 bytes each, so entry 1
    // starts 20 bytes into the list.
    std::uint8_t* list = at(entry(kMctPasswordSector).firstAddress() + 44);
    const std::uint32_t count = 40;
    std::memcpy(list, &count, 4);
    std::memcpy(list + 4, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(list + 20, "second\0\0\0\0\0\0\0\0\0\0", 16);
    EXPECT_EQ(password_sector::partsCount(), 16u);
    // Sixteen characters and a terminator, which partEntry() has to add itself when the entry
    // fills its field.
    char text[17];
    ASSERT_TRUE(password_sector::partEntry(0, text));
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(password_sector::partEntry(1, text));
    EXPECT_STREQ(text, "second");
    EXPECT_FALSE(password_sector::partEntry(16, text));
}

} // namespace tarnel::testing
