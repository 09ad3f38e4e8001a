/*
 * Checks the reader of code module files, both single modules and archives of sibling modules.
 * Each test builds file bytes with the writer tools, damages or pads them where needed, writes
 * them to a temporary folder and reads them back through the loader functions or JavaModule.
 * Digests are compared with those of the system's sha1sum command, so the reader is not measured
 * against itself. The limit tests come in pairs, with one file at the last accepted size and one
 * just past it.
 */
#include "modcatalog/Libraries/LoaderLib/JavaModule.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <sys/stat.h>

namespace modcatalog {
namespace {

using test::Bytes;
using test::codModule;
using test::TempDir;
using tarnel::tools::putU16;
using tarnel::tools::putU32;

// The input must hold 20 bytes, the length of a SHA-1 digest. Each byte gives two digits, high
// half first, as sha1sum prints them.
std::string hex(const std::uint8_t* d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 20; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The digest the system's own sha1sum gives for a file.
std::string sha1sum(const std::string& path) {
    // The quotes keep a path with blanks in one piece for the shell.
    std::string cmd = "sha1sum '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char out[64] = {};
    // A limit of 41 reads 40 characters and leaves room for the terminator, which is exactly the
    // digest at the start of the output.
    if (!p || !std::fgets(out, 41, p))
        return "sha1sum failed";
    ::pclose(p);
    return std::string(out, 40);
}

TEST(JavaModule, SingleModuleNameVersionAndDigest) {
    TempDir dir;
    Bytes mod = codModule("net_kov_app", "4.2.0.15", 100);
    std::string path = dir.write("app.cod", mod);
    JavaModule m(path.c_str(), false);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.kind(), 4);
    EXPECT_EQ(m.name(), "net_kov_app");
    EXPECT_EQ(m.path(), path);
    EXPECT_EQ(m.version().text(), "4.2.0.15");
    EXPECT_EQ(m.version().toText(), "4.2.0.15");
    // Property 3 is the size of the module in bytes, here that of the whole file.
    EXPECT_EQ(m.property(3), mod.size());
    EXPECT_EQ(m.property(0), 0u);
    // A single module has no list of siblings, so the calls that take an index return nothing and
    // also reset the digest pointer to null.
    EXPECT_EQ(m.moduleNameCount(), 0);
    const std::uint8_t* d = nullptr;
    ASSERT_EQ(m.digest(&d), 20u);
    EXPECT_EQ(hex(d), sha1sum(path));
    EXPECT_EQ(m.moduleDigest(0, &d), 0u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(m.moduleName(0), "");
    EXPECT_EQ(m.info().timestamp, 0x40000000u);

    JavaModule flagged(path.c_str(), true);
    // The second constructor argument shows up as the value 2 in property 0.
    EXPECT_EQ(flagged.property(0), 2u);
}

TEST(JavaModule, DigestLeavesOutBytesAfterTheDataSection) {
    TempDir dir;
    tarnel::tools::CodeModuleSpec spec;
    spec.name = "signed";
    spec.version = "1.0";
    spec.code.assign(10, 1);
    std::string plain = dir.write("plain.cod", tarnel::tools::writeCodeModule(spec));
    // The trailer stands behind the data section. Both files must give the digest of the plain
    // one, so the 64 added bytes may not enter the sum.
    spec.trailer.assign(64, 0xEE);
    std::string signedPath = dir.write("signed.cod", tarnel::tools::writeCodeModule(spec));
    std::uint8_t a[20], b[20];
    ASSERT_EQ(loaderGetModuleHash(plain.c_str(), a), 0);
    ASSERT_EQ(loaderGetModuleHash(signedPath.c_str(), b), 0);
    EXPECT_EQ(hex(a), hex(b));
    EXPECT_EQ(hex(a), sha1sum(plain));
}

TEST(JavaModule, ArchiveOfThreeSiblings) {
    TempDir dir;
    // The second and third entries contain modules named Y and Z, unlike their file names, so the
    // checks below can tell which of the two names is used.
    std::vector<tarnel::tools::ArchiveEntry> entries = {
        {"X.cod", codModule("X", "2.0", 30)}, {"X-1.cod", codModule("Y", "9.9", 40)}, {"X-2.cod", codModule("Z", "1", 50)}};
    std::string path = dir.write("x.cod", tarnel::tools::writeSiblingArchive(entries));
    JavaModule m(path.c_str(), false);
    ASSERT_TRUE(m.valid());
    // Name and version of the whole archive come from its first module, 2.0 and not 9.9.
    EXPECT_EQ(m.name(), "X");
    EXPECT_EQ(m.version().text(), "2.0");
    ASSERT_EQ(m.moduleNameCount(), 3);
    EXPECT_EQ(m.moduleName(0), "X");
    // Sibling names are the entry names without their extension, not the names stored in the
    // modules.
    EXPECT_EQ(m.moduleName(1), "X-1");
    EXPECT_EQ(m.moduleName(2), "X-2");
    EXPECT_EQ(m.moduleName(3), "");
    // The size of an archive is the sum of its modules, without the bytes that the archive format
    // adds.
    EXPECT_EQ(m.property(3), entries[0].bytes.size() + entries[1].bytes.size() + entries[2].bytes.size());
    const std::uint8_t* d = nullptr;
    // An archive has no digest of its own; each sibling has one, equal to that of the same bytes
    // stored as a single file.
    EXPECT_EQ(m.digest(&d), 0u);
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_EQ(m.moduleDigest(i, &d), 20u);
        std::string single = dir.write("entry" + std::to_string(i), entries[i].bytes);
        EXPECT_EQ(hex(d), sha1sum(single)) << i;
    }
    int count = 0;
    EXPECT_EQ(loaderGetModuleCount(path.c_str(), &count), 0);
    EXPECT_EQ(count, 3);
    // Room for two records is too little for three entries, and the call reports this instead of
    // returning only some of them.
    ArchiveEntryRecord two[2];
    EXPECT_EQ(loaderGetModuleHashes(path.c_str(), two, 2), moduleFileCode(Status::NoMemory));
    std::uint8_t digest[20];
    EXPECT_EQ(loaderGetModuleHash(path.c_str(), digest), moduleFileCode(Status::Archive));
}

TEST(JavaModule, DeflatedFirstEntryReadsAsEmpty) {
    TempDir dir;
    std::string path = dir.write(
        "d.cod", tarnel::tools::writeSiblingArchive({{"a.cod", codModule("A", "1"), true}, {"b.cod", codModule("B", "1")}}));
    ModuleFileInfo info{};
    EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), 0);
    // The calls succeed but find nothing: the deflated entry is not unpacked, and the stored entry
    // behind it is not counted either.
    EXPECT_EQ(info.size, 0u);
    EXPECT_STREQ(info.name, "");
    int count = -1;
    EXPECT_EQ(loaderGetModuleCount(path.c_str(), &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(JavaModule, SingleModuleIsNotAnArchive) {
    TempDir dir;
    std::string path = dir.write("s.cod", codModule("S", "1"));
    int count = 0;
    EXPECT_EQ(loaderGetModuleCount(path.c_str(), &count), moduleFileCode(Status::SingleModule));
    EXPECT_EQ(count, 0);
    ArchiveEntryRecord r[1];
    EXPECT_EQ(loaderGetModuleHashes(path.c_str(), r, 1), moduleFileCode(Status::Archive));
}

// Header-level checks: (bytes, expected status of the single-module hash).
TEST(JavaModule, HeaderLimits) {
    TempDir dir;
    // Builds the smallest header the reader can judge: tag at 0, timestamp at 12, and at 38 the
    // number of bytes behind the 44-byte header, so 4 for a file of 48. The guard avoids a wrapped
    // subtraction for shorter files.
    auto header = [](std::size_t size, std::uint32_t timestamp) {
        Bytes b(size, 0);
        putU32(b, 0, kModuleTag);
        putU32(b, 12, timestamp);
        putU16(b, 38, std::uint16_t(size >= 44 ? size - 44 : 0));
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
    };
    // Each row breaks one rule only. 47 bytes is one too few, 0x2FFFFFFF is one below the lowest
    // accepted timestamp, and 64 equal bytes are long enough but have no known tag. Three bytes
    // cannot fill the four-byte tag, which counts as a failed read rather than as a wrong file.
    const Case cases[] = {
        {"48 bytes", header(48, 0x30000000), 0},
        {"47 bytes", header(47, 0x30000000), moduleFileCode(Status::NotModule)},
        {"old timestamp", header(48, 0x2FFFFFFF), moduleFileCode(Status::NotModule)},
        {"unknown tag", Bytes(64, 0x11), moduleFileCode(Status::NotModule)},
        {"three bytes", Bytes(3, 0xDE), moduleFileCode(Status::ReadFailed)},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.bytes);
        std::uint8_t d[20];
        EXPECT_EQ(loaderGetModuleHash(path.c_str(), d), c.status) << c.name;
    }
    std::uint8_t d[20];
    EXPECT_EQ(loaderGetModuleHash(dir.file("absent").c_str(), d), moduleFileCode(Status::CannotOpen));
}

TEST(JavaModule, ModuleSizeLimit) {
    TempDir dir;
    // 0x20000 is 131072 bytes, the largest module accepted; one byte more is refused.
    for (std::size_t size : {std::size_t(0x20000), std::size_t(0x20001)}) {
        tarnel::tools::CodeModuleSpec spec;
        spec.name = "big";
        spec.version = "1";
        spec.code.assign(0xFFFF, 7);
        Bytes probe = tarnel::tools::writeCodeModule(spec);
        // The probe gives the size without padding, and the trailer fills the rest exactly. The
        // probe must be smaller than the wanted size, or the subtraction would wrap.
        spec.trailer.assign(size - probe.size(), 0);
        std::string path = dir.write("big" + std::to_string(size), tarnel::tools::writeCodeModule(spec));
        ModuleFileInfo info{};
        EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), size == 0x20000 ? 0 : moduleFileCode(Status::NotModule)) << size;
    }
}

TEST(JavaModule, FileSizeLimit) {
    TempDir dir;
    Bytes archive = tarnel::tools::writeSiblingArchive({{"a.cod", codModule("A", "1")}});
    // 0x800000 is 8388608 bytes, the largest file accepted. The zeros added behind the archive do
    // not disturb the reading of its entry.
    for (std::size_t size : {std::size_t(0x800000), std::size_t(0x800001)}) {
        Bytes b = archive;
        b.resize(size, 0);
        std::string path = dir.write("file" + std::to_string(size), b);
        ModuleFileInfo info{};
        EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), size == 0x800000 ? 0 : moduleFileCode(Status::NotModule)) << size;
    }
}

TEST(JavaModule, TextLengthLimits) {
    TempDir dir;
    struct Case {
        std::string name, version;
        bool nameKept, versionKept;
    };
    // The longest texts kept have 127 and 31 characters, which with a terminator fill 128 and 32
    // bytes. A text one longer is dropped completely, not cut, and the call still succeeds.
    const Case cases[] = {{std::string(127, 'n'), std::string(31, '1'), true, true},
                          {std::string(128, 'n'), std::string(32, '1'), false, false}};
    for (const auto& c : cases) {
        std::string path = dir.write("t.cod", codModule(c.name, c.version));
        ModuleFileInfo info{};
        ASSERT_EQ(loaderGetFileInfo(path.c_str(), &info), 0);
        EXPECT_EQ(std::string(info.name), c.nameKept ? c.name : "");
        EXPECT_EQ(std::string(info.version), c.versionKept ? c.version : "");
    }
}

// Offsets from the file that point outside the module are refused, never read.
TEST(JavaModule, NameOffsetOutsideTheModuleIsRefused) {
    TempDir dir;
    Bytes mod = codModule("abc", "1.0", 8);
    // The data section begins behind the 44 header bytes and the 8 code bytes, at 52.
    std::size_t data = 44 + 8;
    putU16(mod, data + 0x34 + 2 * mod[data + 5], 0xFFF0); // slot 0 name offset, behind the class offsets
    std::string path = dir.write("bad.cod", mod);
    ModuleFileInfo info{};
    EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), moduleFileCode(Status::NotModule));
    JavaModule m(path.c_str(), false);
    EXPECT_FALSE(m.valid());
    EXPECT_NE(test::catalogueLog().find("failed with returned code 10."), std::string::npos);
}

TEST(JavaModule, SectionSizesBeyondTheFileAreRefused) {
    TempDir dir;
    Bytes mod = codModule("abc", "1.0", 8);
    putU16(mod, 40, 0xFFFF); // data size far beyond the file
    std::string path = dir.write("bad.cod", mod);
    std::uint8_t d[20];
    EXPECT_EQ(loaderGetModuleHash(path.c_str(), d), moduleFileCode(Status::NotModule));
}

TEST(JavaModule, UnterminatedVersionTextIsRefused) {
    TempDir dir;
    Bytes mod = codModule("abc", "1.0", 8);
    // The slot 0 version names the last byte of the file, which is no NUL.
    const std::size_t data = 44 + 8;
    // The version offsets follow two tables of two-byte entries, whose lengths are the bytes at
    // data + 5 and data + 4. Offsets count from the start of the data section, so size - data - 1
    // names the last byte.
    putU16(mod, data + 0x34 + 2 * (mod[data + 5] + mod[data + 4]), std::uint16_t(mod.size() - data - 1));
    mod.back() = 'x';
    std::string path = dir.write("bad.cod", mod);
    ModuleFileInfo info{};
    EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), moduleFileCode(Status::NotModule));
}

TEST(JavaModule, ArchiveEntryReachingPastTheFileIsRefused) {
    TempDir dir;
    Bytes archive = tarnel::tools::writeSiblingArchive({{"a.cod", codModule("A", "1")}});
    // 0x1FFFF is 131071, just within the module size limit, so only the length of the file can
    // make this entry invalid.
    putU32(archive, 22, 0x1FFFF); // uncompressed size beyond the file
    std::string path = dir.write("cut.cod", archive);
    ModuleFileInfo info{};
    EXPECT_NE(loaderGetFileInfo(path.c_str(), &info), 0);
}

TEST(JavaModule, OnlyRegularFilesAreOpened) {
    TempDir dir;
    std::string fifo = dir.file("pipe.cod");
    // Opening a pipe for reading normally waits for a writer, so a reader that did not check the
    // file type first could hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ModuleFileInfo info{};
    EXPECT_EQ(loaderGetFileInfo(fifo.c_str(), &info), moduleFileCode(Status::CannotOpen));
    EXPECT_EQ(loaderGetFileInfo(dir.path().c_str(), &info), moduleFileCode(Status::CannotOpen));
}

} // namespace
} // namespace modcatalog

namespace modcatalog {
namespace {

// Fault: a module of exactly 48 bytes (a valid header, a data section too
// small for the name and version table) was accepted by the hash but refused
// by the information call, so the same file was a module to one reader call
// and not to another. Every call now accepts it; its name and version are
// empty, as the module has none.
TEST(JavaModule, FortyEightByteModuleGetsTheSameAnswerFromEveryCall) {
    TempDir dir;
    Bytes bytes(48, 0);
    putU32(bytes, 0, kModuleTag);
    putU32(bytes, 12, 0x30000000);
    // The 4 is the file's 48 bytes less the 44 of the header.
    putU16(bytes, 38, 4);
    std::string path = dir.write("m48.cod", bytes);

    ModuleFileInfo info{};
    EXPECT_EQ(loaderGetFileInfo(path.c_str(), &info), moduleFileCode(Status::Ok));
    EXPECT_EQ(info.size, 48u);
    EXPECT_EQ(info.timestamp, 0x30000000u);
    EXPECT_STREQ(info.name, "");
    EXPECT_STREQ(info.version, "");
    std::uint8_t digest[20];
    EXPECT_EQ(loaderGetModuleHash(path.c_str(), digest), moduleFileCode(Status::Ok));
    int count = 0;
    EXPECT_EQ(loaderGetModuleCount(path.c_str(), &count), moduleFileCode(Status::SingleModule))
        << "a single module, not an archive";
    // One record is enough for both calls: the first is refused because the file is no archive,
    // and the later archive holds one module.
    ArchiveEntryRecord records[1];
    EXPECT_EQ(loaderGetModuleHashes(path.c_str(), records, 1), moduleFileCode(Status::Archive));
    JavaModule module(path.c_str(), false);
    EXPECT_TRUE(module.valid());
    EXPECT_EQ(module.property(3), 48u);

    // The same module inside an archive.
    std::string archive = dir.write("m48.zip", tarnel::tools::writeSiblingArchive({{"m48.cod", bytes}}));
    ModuleFileInfo archived{};
    EXPECT_EQ(loaderGetFileInfo(archive.c_str(), &archived), moduleFileCode(Status::Ok));
    EXPECT_EQ(loaderGetModuleHashes(archive.c_str(), records, 1), moduleFileCode(Status::Ok));
    // The digest of the archived module must equal the one computed above for the same bytes as a
    // single file.
    EXPECT_EQ(0, std::memcmp(records[0].digest, digest, 20));
}

} // namespace
} // namespace modcatalog
