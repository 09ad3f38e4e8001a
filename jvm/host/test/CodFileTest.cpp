// Code module files and their loading: the header check, the stored-ZIP
// walk, JvmLoadCodFile into the store over the export fakes, and the origins
// behind host slot 22. Fixtures come from the project's module writer.
#include "jvm/host/CodFile.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/test/ExportHarness.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using test::harness;

// The writer runs once to learn the unpadded size and a second time with filler entries that make
// up the difference. A totalSize at or below the unpadded size changes nothing; a larger one has
// to exceed it by at least 4 bytes, the least that one filler entry takes.
Bytes module(const std::string& name, std::uint32_t timestamp = 0x40000000, std::size_t totalSize = 0) {
    tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = "1.0";
    spec.timestamp = timestamp;
    spec.code = {1, 2, 3, 4};
    Bytes bytes = tools::writeCodeModule(spec);
    if (totalSize > bytes.size()) {
        // Filled up with unknown trailer entries (type 0x7F) to the size asked for.
        std::size_t rest = totalSize - bytes.size();
        while (rest > 0) {
            std::size_t n = std::min<std::size_t>(rest, 0x8000);
            // An entry spends 4 bytes ahead of its payload, so a remainder of 1 to 3 bytes could
            // not be filled and n - 4 would wrap. With rest = 0x8002, n drops from 0x8000 to
            // 0x7FFC and leaves 6, which the next round fills with an entry of 2 payload bytes.
            if (rest - n < 4 && rest != n) n -= 4;
            const Bytes t = tools::writeTrailer(0x7F, 0, Bytes(n - 4, 0xA5));
            spec.trailer.insert(spec.trailer.end(), t.begin(), t.end());
            rest -= n;
        }
        bytes = tools::writeCodeModule(spec);
    }
    return bytes;
}

// Gives a test a freshly reset device and a temporary folder of its own. Pending modules are
// dropped by a separate call before and after, so that what one test leaves pending takes no slot
// from the next.
class CodFiles : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        cmmForgetPending();
        // mkdtemp overwrites the six X in place, so the pattern has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/codfile-test-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
    }
    void TearDown() override {
        cmmForgetPending();
        fs::remove_all(folder_);
        harness().resetDevice();
    }
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = folder_ + "/" + name;
        // The name may hold a subfolder, as in "later/alpha.cod"; its folders have to exist before
        // the stream can create the file.
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary that is destroyed at the end of this statement, so the bytes
        // are flushed and the file is closed before a caller loads the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Loads the file, answering what the library printed.
    std::string load(const std::string& path) {
        ::testing::internal::CaptureStderr();
        // An exception from here would leave the stderr capture open. Tests that expect
        // JvmExitUnwind therefore call JvmLoadCodFile themselves and end the capture after the
        // throw.
        JvmLoadCodFile(path.c_str());
        return ::testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> activeNames() {
        std::vector<std::string> names;
        char name[128];
        // Handle 0 ends the walk. The names come out in the store's own order, which several tests
        // compare as it stands, and a module whose name cannot be read shows up as "?" instead of
        // being dropped.
        for (std::uint32_t h = cmmFirstModule(true); h != 0; h = cmmNextModule(h, true))
            names.push_back(cmmModuleName(h, name, sizeof name) ? name : "?");
        return names;
    }
    std::string folder_;
};

TEST(CodHeader, ValidityNeedsFortyEightBytesTheTagAndALateEnoughTimestamp) {
    Bytes good = module("alpha");
    EXPECT_TRUE(codHeaderValid(good));
    // The span covers one byte less than the 48 a header needs, although the bytes behind it are a
    // good module.
    EXPECT_FALSE(codHeaderValid({good.data(), 47}));
    Bytes early = module("alpha", 0x2FFFFFFF);
    EXPECT_FALSE(codHeaderValid(early));
    // The timestamp and length stay good here, so one flipped bit in the first byte is the sole
    // cause of the refusal.
    good[0] ^= 1;
    EXPECT_FALSE(codHeaderValid(good));
}

TEST(StoredZip, EntriesGiveTheirNameCutAtTheFirstCodAndTheirOffsets) {
    const Bytes a = module("alpha");
    // The text after the first ".cod" is cut from the module name, yet it still counts in the
    // entry's layout.
    const Bytes zip = tools::writeSiblingArchive({{"alpha.cod.v2", a}});
    const auto e = readStoredZipEntry(zip, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->moduleName, "alpha");
    EXPECT_EQ(e->size, a.size());
    // 30 is the fixed part of a ZIP local header and 12 the length of "alpha.cod.v2". The data
    // starts behind the full stored name, not behind the 5 letters of the cut one.
    EXPECT_EQ(e->dataOffset, 30u + 12u);
    // A stored entry takes as many bytes in the archive as the module itself, so the next header
    // follows directly at 42 plus the module's size.
    EXPECT_EQ(e->nextHeader, 30u + 12u + a.size());
}

TEST(StoredZip, DeflatedDescriptorAndCutHeadersAreNotAccepted) {
    const Bytes a = module("alpha");
    // The fourth field of an archive entry asks for deflated data and the fifth for a data
    // descriptor. Both make the reader answer nothing, even with a complete header.
    EXPECT_FALSE(readStoredZipEntry(tools::writeSiblingArchive({{"a.cod", a, false, true}}), 0));
    EXPECT_FALSE(readStoredZipEntry(tools::writeSiblingArchive({{"a.cod", a, false, false, true}}), 0));
    const Bytes zip = tools::writeSiblingArchive({{"alpha.cod", a}});
    // One byte short of the 30 fixed header bytes. The next check has the fixed part whole but
    // just 5 of the 9 bytes of "alpha.cod".
    EXPECT_FALSE(readStoredZipEntry({zip.data(), 29}, 0));
    EXPECT_FALSE(readStoredZipEntry({zip.data(), 35}, 0));  // the name runs past the bytes at hand
}

TEST_F(CodFiles, APlainModuleOfTheLargestSizeLoadsAndOneByteMoreDoesNot) {
    const std::string fits = write("big.cod", module("big", 0x40000000, kCodMaxModuleBytes));
    const std::string over = write("bigger.cod", module("bigger", 0x40000000, kCodMaxModuleBytes + 1));
    EXPECT_NE(load(fits).find("CMM: add big("), std::string::npos);
    // The whole output is compared, so the refusal prints this one line and no line from the
    // store.
    EXPECT_EQ(load(over), "Jvm: " + over + " is too large to load\n");
    EXPECT_EQ(activeNames(), std::vector<std::string>{"big"});
    const std::uint32_t h = cmmFindModuleByName("big", true);
    std::uint32_t codeSize = 0, dataSize = 0;
    const std::uint8_t* code = cmmRecordBytes(h, &codeSize);
    ASSERT_TRUE(code);
    // The word at offset 28 of the code record is the handle of the module's data record.
    ASSERT_TRUE(cmmRecordBytes(rdU32(code + 28), &dataSize));
    // The data record begins with 8 bytes that are not from the file. Without them the two records
    // together hold exactly the file's bytes, filler trailer included.
    EXPECT_EQ(codeSize + dataSize - 8, kCodMaxModuleBytes);
}

TEST_F(CodFiles, AnArchiveLoadsItsStoredEntriesInOrderAndIgnoresTheCentralDirectory) {
    const std::string path = write("set.cod", tools::writeSiblingArchive(
                                                  {{"one.cod", module("one")}, {"two.cod", module("two")},
                                                   {"three.cod", module("three")}}));
    const std::string out = load(path);
    // The list is compared unsorted, since the order of the entries in the archive is part of what
    // is checked.
    EXPECT_EQ(activeNames(), (std::vector<std::string>{"one", "two", "three"})) << out;
}

TEST_F(CodFiles, ADeflatedOrDescriptorEntryEndsTheWalkQuietly) {
    struct Case {
        const char* what;
        tools::ArchiveEntry middle;
    } cases[] = {
        {"deflated", {"two.cod", module("two"), false, true}},
        {"descriptor", {"two.cod", module("two"), false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The module "one" of the previous case would still be stored, so the device is emptied
        // between cases and the databases are asked for again.
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData"}) DbGetHandle(db);
        const std::string path =
            write(std::string(c.what) + ".cod",
                  tools::writeSiblingArchive({{"one.cod", module("one")}, c.middle, {"three.cod", module("three")}}));
        // Store messages starting with "CMM:" may appear; what must be absent is a complaint from
        // the loader.
        EXPECT_EQ(load(path).find("Jvm:"), std::string::npos);
        // The missing "three" shows that the walk stops at the unreadable entry and does not step
        // over it, while the entry loaded before it stays.
        EXPECT_EQ(activeNames(), std::vector<std::string>{"one"});
    }
}

TEST_F(CodFiles, FilesThatAreNoCodeFilesAreReportedAndSkipped) {
    const Bytes m = module("short");
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"deflated-first.cod", tools::writeSiblingArchive({{"a.cod", module("a"), false, true}})},
        {"text.cod", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"short.cod", Bytes(m.begin(), m.begin() + 47)},  // the tag, but too short for a header
        {"empty.cod", Bytes{}},
    };
    // An archive whose first entry is deflated is reported like plain text, unlike one where such
    // an entry comes after a good module and ends the walk without a message.
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.bytes);
        EXPECT_EQ(load(path), "Jvm: " + path + " is not a valid code file\n") << c.name;
    }
    // An archive entry too short for a header names the entry.
    const std::string zip = write("cut.cod", tools::writeSiblingArchive({{"cut.cod", Bytes(m.begin(), m.begin() + 40)}}));
    // The full match also shows that the folder is not printed, in contrast to the messages above,
    // which give the whole path.
    EXPECT_EQ(load(zip), "Jvm: cut.cod is not a valid code file\n");
    EXPECT_TRUE(activeNames().empty());
    EXPECT_TRUE(harness().recordsOf("VMByteCode").empty());
}

TEST_F(CodFiles, AMissingFileEndsTheVm) {
    ::testing::internal::CaptureStderr();
    // Under the harness the end of the VM arrives as a JvmExitUnwind exception, which lets the
    // test go on and read the message. A missing file is thus fatal, while an invalid one is
    // merely reported.
    EXPECT_THROW(JvmLoadCodFile((folder_ + "/absent.cod").c_str()), JvmExitUnwind);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Jvm: could not open " + folder_ + "/absent.cod"),
              std::string::npos);
}

TEST_F(CodFiles, AFullStoreEndsTheVm) {
    const std::string path = write("alpha.cod", module("alpha"));
    // Makes the creation of records fail with this status until it is set back to 0 below. The
    // file itself is valid, so the failure comes from the store.
    harness().newRecordStatus = 0xFFF6;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(JvmLoadCodFile(path.c_str()), JvmExitUnwind);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Jvm: could not load alpha.cod - filesystem is full"),
              std::string::npos);
    harness().newRecordStatus = 0;
}

TEST_F(CodFiles, TheSameFileTwiceIsStoredOnceAndANewerOneReplacesIt) {
    const std::string path = write("alpha.cod", module("alpha"));
    load(path);
    const std::uint32_t first = cmmFindModuleByName("alpha", true);
    // A second load with an equal timestamp prints nothing and keeps the handle of the first.
    EXPECT_EQ(load(path), "");
    EXPECT_EQ(harness().recordsOf("VMByteCode"), std::vector<std::uint16_t>{static_cast<std::uint16_t>(first)});

    // Name and contents are the same and the timestamp is higher by one, which is enough to
    // replace the stored module.
    const std::string newer = write("later/alpha.cod", module("alpha", 0x40000001));
    const std::string out = load(newer);
    EXPECT_NE(out.find("CMM: alpha(" + std::to_string(first) + ") already exists\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CMM: delete alpha(" + std::to_string(first) + ",u)\n"), std::string::npos) << out;
    const std::uint32_t second = cmmFindModuleByName("alpha", true);
    EXPECT_NE(second, first);
    EXPECT_EQ(cmmModuleTimestamp(second), 0x40000001u);
    // One code record is left, so the replaced module's record is gone and not just inactive.
    EXPECT_EQ(harness().recordsOf("VMByteCode").size(), 1u);
    EXPECT_EQ(harness().recordsOf("VMByteData").size(), 2u);  // data and info of the new module
}

TEST_F(CodFiles, OriginsAnswerTheFolderOfTheLatestLoad) {
    // SetUp makes no such call, so origins recorded by earlier tests are cleared here.
    JvmForgetCodFileOrigins();
    load(write("a/alpha.cod", module("alpha")));
    load(write("b/alpha.cod", module("alpha")));  // already stored: its origin still counts
    load(write("b/set.cod", tools::writeSiblingArchive({{"beta.cod", module("beta")}})));
    EXPECT_STREQ(JvmHostTable()->codFilePath("alpha", 5), (folder_ + "/b/").c_str());
    // The length decides and not the end of the string: 4 letters of "betax" ask for "beta". That
    // module came from an archive, and its origin is the folder holding the archive.
    EXPECT_STREQ(JvmCodFileOrigin("betax", 4), (folder_ + "/b/").c_str());
    // The whole name has to match; a leading part of "alpha" finds nothing.
    EXPECT_EQ(JvmCodFileOrigin("alph", 4), nullptr);
    EXPECT_EQ(JvmCodFileOrigin("gamma", 5), nullptr);
}

TEST_F(CodFiles, EveryCodFileOfAFolderIsLoaded) {
    write("a/one.cod", module("one"));
    write("a/two.cod", tools::writeSiblingArchive({{"two.cod", module("two")}}));
    // The bytes are a good module, so it is the file name's ending that keeps it from being
    // loaded.
    write("a/three.txt", module("three"));
    ::testing::internal::CaptureStderr();
    JvmLoadCodFiles(folder_ + "/a");
    ::testing::internal::GetCapturedStderr();
    std::vector<std::string> names = activeNames();
    // The order in which a directory lists its files is not fixed, so the names are sorted before
    // the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
}

TEST_F(CodFiles, PendingModulesAreBoundedAndWritesStayInside) {
    const Bytes m = module("alpha");
    const auto size = static_cast<std::uint32_t>(m.size());
    std::uint32_t handles[kPendingModules];
    for (std::uint32_t& h : handles) {
        // Announces the full size but brings just the first 48 bytes; the rest is due through
        // cmmWriteModule.
        h = cmmCreateModule(size, m.data(), 48);
        EXPECT_NE(h, 0u);
    }
    EXPECT_EQ(cmmCreateModule(size, m.data(), 48), 0u);  // the fifth
    // Starts 4 bytes before the end and is 8 long, so it would run 4 bytes past the module.
    EXPECT_EQ(cmmWriteModule(handles[0], m.data(), size - 4, 8), kWriteOutside);
    // In 32 bits 0xFFFFFFF0 + 32 wraps to 0x10, which would look like a range inside the module.
    // The bounds check has to hold without relying on that sum.
    EXPECT_EQ(cmmWriteModule(handles[0], m.data(), 0xFFFFFFF0u, 32), kWriteOutside);
    EXPECT_EQ(cmmWriteModule(12345, m.data(), 0, 4), kCommitNotPending);
    // A chunk across the end of the code record lands partly at data offset 8.
    const std::uint32_t codeBytes = 44 + 4;
    EXPECT_EQ(cmmWriteModule(handles[0], m.data() + 48, 48, size - 48), 0u);
    // The code record ends at file offset 48, so bytes 40 to 47 go to it again and the remaining
    // size - 48 go to the data record.
    EXPECT_EQ(cmmWriteModule(handles[1], m.data() + 40, 40, size - 40), 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmmCommitModule(nullptr, handles[1], 0, false, 0), kCommitAdded);
    ::testing::internal::GetCapturedStderr();
    std::uint32_t codeSize = 0, dataSize = 0;
    const std::uint8_t* code = cmmRecordBytes(handles[1], &codeSize);
    ASSERT_TRUE(code);
    ASSERT_EQ(codeSize, codeBytes);
    // The comparison stops at 28 because the next word of the record holds the data record's
    // handle instead of the file's bytes.
    EXPECT_TRUE(std::equal(code, code + 28, m.begin()));
    const std::uint8_t* data = cmmRecordBytes(rdU32(code + 28), &dataSize);
    ASSERT_TRUE(data);
    // The 48 bytes of the code record are taken off and the 8 bytes that open a data record are
    // added.
    ASSERT_EQ(dataSize, size - codeBytes + 8);
    EXPECT_EQ(rdU32(data), kModuleDataTag);
    EXPECT_TRUE(std::equal(data + 8, data + dataSize, m.begin() + codeBytes));
    EXPECT_EQ(cmmAbandonModule(handles[1]), kCommitNotPending);  // committed: no longer pending
    handles[1] = handles[0];
    for (std::uint32_t i : {0u, 2u, 3u}) EXPECT_EQ(cmmAbandonModule(handles[i]), 0u);
    EXPECT_EQ(cmmAbandonModule(handles[0]), kCommitNotPending);
    // Abandoning gives the slots back, so a create that was refused with the table full succeeds
    // again.
    EXPECT_NE(cmmCreateModule(size, m.data(), 48), 0u);
}

TEST_F(CodFiles, AModuleWhoseAliasNamesAStoredModuleIsRefused) {
    load(write("old.cod", module("old")));
    tools::CodeModuleSpec spec;
    spec.name = "new";
    spec.version = "2";
    spec.code = {1};
    // "older" merely starts with the stored name and must not count as a match; the refusal has to
    // come from "old".
    spec.aliases = {"older", "old"};
    const Bytes m = tools::writeCodeModule(spec);
    const auto size = static_cast<std::uint32_t>(m.size());
    const std::uint32_t h = cmmCreateModule(size, m.data(), size);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitIncompatible);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CMM: old alias still present\n");
    // The refused module is still pending, so it has to be abandoned to release its slot.
    EXPECT_EQ(cmmAbandonModule(h), 0u);
    spec.aliases = {"older"};
    const Bytes ok = tools::writeCodeModule(spec);
    const std::uint32_t h2 = cmmCreateModule(static_cast<std::uint32_t>(ok.size()), ok.data(), static_cast<std::uint32_t>(ok.size()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmmCommitModule(nullptr, h2, 0, false, 0), kCommitAdded);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(activeNames(), (std::vector<std::string>{"old", "new"}));
}

TEST_F(CodFiles, ATransactionTakes513CommitsAndFilesThemTogether) {
    const Bytes m = module("alpha");
    const auto size = static_cast<std::uint32_t>(m.size());
    const std::uint32_t tx = cmmNewTransaction();
    ASSERT_NE(tx, 0u);
    ::testing::internal::CaptureStderr();
    for (std::uint32_t i = 0; i < kTransactionEntries; ++i) {
        // The loop goes far beyond the number of modules that may be pending at once. It works
        // because a successful commit into the transaction frees the pending slot.
        const std::uint32_t h = cmmCreateModule(size, m.data(), size);
        ASSERT_EQ(cmmCommitModule(nullptr, h, 0, false, tx), kCommitAdded) << i;
    }
    const std::uint32_t last = cmmCreateModule(size, m.data(), size);
    EXPECT_EQ(cmmCommitModule(nullptr, last, 0, false, tx), kCommitBadTransaction);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CMM:  transaction full " + std::to_string(tx) + "\n");
    EXPECT_TRUE(cmmIsPending(last));  // a refused commit leaves the module pending
    EXPECT_EQ(cmmAbandonModule(last), 0u);
    // Modules committed into a transaction stay out of the code database until cmmCommitAll files
    // them together.
    EXPECT_TRUE(harness().recordsOf("VMByteCode").empty());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmmCommitAll(nullptr, tx), kTransactionAdded);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness().recordsOf("VMByteCode").size(), kTransactionEntries);
    EXPECT_EQ(cmmCommitAll(nullptr, tx), kCommitBadTransaction);  // gone with its commit
}

TEST_F(CodFiles, OnlyTransactionsOfTheStoreAreTaken) {
    const Bytes m = module("alpha");
    const auto size = static_cast<std::uint32_t>(m.size());
    const std::uint32_t other = JvmHostTable()->addRecord(kTransactionBytes);  // the right size, not ours
    const std::uint32_t h = cmmCreateModule(size, m.data(), size);
    EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, other), kCommitBadTransaction);
    EXPECT_EQ(cmmCommitAll(nullptr, other), kCommitBadTransaction);
    EXPECT_EQ(cmmAbandonAll(nullptr, other), kCommitBadTransaction);
    // A pending module's handle is no transaction either.
    EXPECT_EQ(cmmCommitAll(nullptr, h), kCommitBadTransaction);
    // An abandoned transaction frees its modules' records.
    const std::uint32_t tx = cmmNewTransaction();
    // The refusal above left h pending, so the same handle can still go into a real transaction.
    EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, tx), kCommitAdded);
    const std::size_t before = harness().records.size();
    EXPECT_EQ(cmmAbandonAll(nullptr, tx), kTransactionAdded);
    // The module accounts for three records, its code, data and info, and the transaction's own
    // record is the fourth.
    EXPECT_EQ(harness().records.size(), before - 4);
}

TEST_F(CodFiles, TheStartDeletesScheduledAndForbiddenModulesAndActivatesScheduledAdditions) {
    for (const char* name : {"alpha", "beta", "gamma"}) load(write(std::string(name) + ".cod", module(name)));
    // The handles are looked up while both modules are still active, before the flags below change
    // that.
    const std::uint32_t alpha = cmmFindModuleByName("alpha", true), beta = cmmFindModuleByName("beta", true);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(cmmSetModuleFlags(alpha, kModuleActive | kModuleDeleted));
    // With no flag set, beta is stored but not active, which the start takes as an addition still
    // to be made.
    ASSERT_TRUE(cmmSetModuleFlags(beta, 0));
    cmmStartUp();
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The exact match also shows that gamma, whose flags were left alone, is passed over without a
    // line.
    EXPECT_EQ(out, "CMM: delete alpha(" + std::to_string(alpha) + ",d)\nCMM: add beta(" + std::to_string(beta) + ")\n");
    EXPECT_EQ(activeNames(), (std::vector<std::string>{"beta", "gamma"}));
}

// The commit's answers for modules that cannot be filed: no pending module
// (10), and a module whose header promises more data than it brought or
// whose data section the verifier refuses (4); none of them is filed, and a
// refused module stays pending until it is abandoned.
TEST_F(CodFiles, CommitsOfModulesThatCannotBeFiledAreAnswered) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t answer;
    };
    Bytes promising = module("alpha");
    // In either byte order these two bytes make a size of at least 32767, far more than this small
    // module brings.
    promising[40] = 0xFF;  // a data size beyond the file's end
    promising[41] = 0x7F;
    const Case cases[] = {
        {"a data size beyond the data record", promising, kCommitInvalid},
        {"a data section the verifier refuses", tools::writeModuleFile(74, 0x40000000, {1, 2, 3, 4}, Bytes(0x40, 0xFF), {}),
         kCommitInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = static_cast<std::uint32_t>(c.bytes.size());
        const std::uint32_t h = cmmCreateModule(size, c.bytes.data(), size);
        // Creating the module succeeds, as its contents are not judged until the commit.
        ASSERT_NE(h, 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), c.answer);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(cmmIsPending(h));
        EXPECT_TRUE(harness().recordsOf("VMByteCode").empty());
        EXPECT_EQ(cmmAbandonModule(h), 0u);
        // The same handle now gets the other answer, since abandoning ended its pending state.
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitNotPending);
    }
    EXPECT_EQ(cmmCommitModule(nullptr, 0, 0, false, 0), kCommitNotPending);
    EXPECT_EQ(cmmCommitModule(nullptr, 12345, 0, false, 0), kCommitNotPending);
}

} // namespace
} // namespace tarnel::jvm
