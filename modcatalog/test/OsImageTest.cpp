/*
 * Writes small synthetic OS images to a temporary folder and checks what the readers make of them.
 * `ARMModule` covers flat images, whose header, start word and extension block are reached through
 * load addresses; `ChunkImageReader` and `ChunkImageModule` cover files made of typed chunks. Both
 * module kinds also leave the image's file name in state outside the object, from which
 * `PlatformModule::refreshName` takes its name, so an image has to be loaded before that call.
 * Malformed input is made by patching single words of a good image, so each refusal can be tied to
 * one status. The last test covers `ProgramModule` when its library is absent.
 */
#include "modcatalog/Libraries/LoaderLib/ARMModule.h"
#include "modcatalog/Libraries/LoaderLib/ChunkImageModule.h"
#include "modcatalog/Libraries/LoaderLib/ProgramModule.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace modcatalog {
namespace {

using test::armImage;
using test::ArmImageSpec;
using test::Bytes;
using test::chunkImage;
using test::TempDir;
using test::words;
using tarnel::tools::putU32;

// `legacy` is a packed version word and `packageVersion` a text, both stored in the image; the
// module picks one. The significant count tells which: 4 when the text was taken, 2 when the word
// was.
struct VersionCase {
    const char* name;
    std::uint32_t hardwareId;
    std::uint32_t legacy;
    std::uint32_t headerVersion;
    const char* packageVersion;
    const char* expectedText;
    int expectedSignificant;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class ArmVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ArmVersionTest, TakesTheTrustedVersion) {
    const VersionCase& c = GetParam();
    TempDir dir;
    ArmImageSpec s;
    s.hardwareId = c.hardwareId;
    s.legacyVersion = c.legacy;
    s.headerVersion = c.headerVersion;
    s.packageVersion = c.packageVersion;
    std::string path = dir.write("os.bin", armImage(s));
    ARMModule m(path);
    ASSERT_TRUE(m.valid()) << c.name << " status " << m.status();
    EXPECT_EQ(m.version().text(), c.expectedText) << c.name;
    EXPECT_EQ(m.version().significantCount(), c.expectedSignificant) << c.name;
}

// The text wins unless something rules it out: a header version below 0x30006, an empty text, or a
// legacy word of 0x01043600 on device 0x80000503. The last depends on both values, since
// 0x01043700 on that device, or the same word on 0x80000203, keeps the text. A word gives one
// component per byte: 0x01043600 is 1.4.54.0.
INSTANTIATE_TEST_SUITE_P(
    Versions, ArmVersionTest,
    ::testing::Values(VersionCase{"rejected", 0x80000503, 0x01043600, 0x30006, "3.6.0.51", "1.4.54.0", 2},
                      VersionCase{"trusted", 0x80000503, 0x01043700, 0x30006, "3.6.0.51", "3.6.0.51", 4},
                      VersionCase{"otherDevice", 0x80000203, 0x01043600, 0x30006, "3.6.0.51", "3.6.0.51", 4},
                      VersionCase{"oldHeader", 0x80000503, 0x01043600, 0x30005, "3.6.0.51", "1.4.54.0", 2},
                      VersionCase{"noText", 0x80000503, 0x01020300, 0x30006, "", "1.2.3.0", 2}));

TEST(ArmModule, PropertiesNameAndGroups) {
    TempDir dir;
    ArmImageSpec s;
    s.hardwareId = 0x80000103;
    s.networkBits = 0x0C;
    std::string path = dir.write("Zephra.bin", armImage(s));
    ARMModule m(path);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.kind(), 3);
    EXPECT_EQ(m.name(), "Zephra.bin");
    EXPECT_EQ(m.property(1), 0x80000103u);
    // The image is 2048 bytes long; the property holds its size less one.
    EXPECT_EQ(m.property(3), 2048u - 1);
    EXPECT_EQ(m.property(4), 0x0Cu);
    EXPECT_TRUE(m.staysOutOfGroups());
    // Loading the image above recorded its file name under its hardware id. The platform module
    // below starts without a name and gets this one by its own id.
    EXPECT_EQ(osModuleNameForHardwareId(0x80000103), "Zephra.bin");
    PlatformModule platform(0x80000103, 0);
    platform.refreshName();
    EXPECT_EQ(platform.name(), "Zephra.bin");
    EXPECT_NE(test::catalogueLog().find("ARM OS Version: 1.4.53.0 [2]"), std::string::npos);

    // Only bit 31 is cleared; `networkBits` is still 0x0C in the spec, so the 0 comes from the id
    // and not from an empty field.
    s.hardwareId = 0x00000103;
    ARMModule low(dir.write("low.bin", armImage(s)));
    EXPECT_EQ(low.property(4), 0u) << "network bits only with bit 31 of the hardware id";
}

TEST(ArmModule, OldHeaderForm) {
    TempDir dir;
    ArmImageSpec s;
    s.oldForm = true;
    ARMModule m(dir.write("old.bin", armImage(s)));
    EXPECT_TRUE(m.valid()) << m.status();
}

// Malformed images: each refused with its status, never read out of bounds.
TEST(ArmModule, RefusedImages) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        Status status;
    };
    ArmImageSpec s;
    Bytes good = armImage(s);
    // Patches one word in a copy, leaving `good` intact for the next case.
    auto with = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        putU32(b, at, v);
        return b;
    };
    // 1020 bytes are still whole words, whereas the odd image of 2049 bytes is not, so length and
    // alignment are tried apart.
    ArmImageSpec small;
    small.size = 1020;
    Bytes odd = good;
    odd.push_back(0);
    // Pointers in the image are load addresses, 0x10000000 plus the file offset. The word at 40
    // leads to the header at 0x100, and the header's word at +8 leads to the start and end words
    // at 0x300 and 0x304. 0x0FFFFFFF lies one below the load address, so an unsigned subtraction
    // would wrap to a huge offset. An end of 0x10001000 claims 4096 bytes in a file of 2048.
    const Case cases[] = {
        {"1020 bytes", armImage(small), Status::NotImage},
        {"odd size", odd, Status::NotImage},
        {"wrong tag", with(32, 0x12345678), Status::NotImage},
        {"header outside the file", with(40, 0x10000000 + 0x100000), Status::NotImage},
        {"header before the load address", with(40, 0x0FFFFFFF), Status::NotImage},
        {"no magic", with(0x100 + 156, 0), Status::NotImage},
        {"start word outside the file", with(0x100 + 8, 0x10000000u + 0x7FFFFFF0u), Status::BadAddress},
        {"zero start", with(0x300, 0), Status::BadAddress},
        {"version too new", with(0x100, 0x40000), Status::BadVersion},
        {"legacy top byte", with(0x100 + 128, 0x03000000), Status::BadLegacyVersion},
        {"size differs from end minus start", with(0x304, 0x10000000 + 4096), Status::NotImage},
        {"no trailer", with(2048 - 8, 0), Status::NotImage},
        {"extension outside the file", [&] {
             // Offset 2040 leaves 8 bytes of the file, too few to reach the block's hardware id at
             // +12.
             Bytes b = with(0x100 + 168, 0x10000000 + 2040);
             return b;
         }(), Status::BadAddress},
        {"extension of another device", [&] {
             Bytes b = with(0x100 + 168, 0x10000000 + 0x400);
             putU32(b, 0x400 + 12, 0x1234);
             return b;
         }(), Status::BadAddress},
    };
    for (const auto& c : cases) {
        ARMModule m(dir.write("img.bin", c.bytes));
        EXPECT_FALSE(m.valid()) << c.name;
        EXPECT_EQ(m.status(), c.status) << c.name;
        // A refused image reports no hardware id, so callers see 0 and not a half-read value.
        EXPECT_EQ(m.property(1), 0u) << c.name;
    }
}

TEST(ArmModule, ExtensionBlockIsCopiedBehindTheRecord) {
    TempDir dir;
    ArmImageSpec s;
    Bytes b = armImage(s);
    // The header word at +168 points to the extension block, here at file offset 0x400. The block
    // carries its length, 64, at +4 and must name the image's own hardware id at +12.
    putU32(b, 0x100 + 168, 0x10000000 + 0x400);
    putU32(b, 0x400 + 0, 1);
    putU32(b, 0x400 + 4, 64);
    putU32(b, 0x400 + 12, s.hardwareId);
    // The PackageVersion text lives in the extension block (record offset 330).
    const char text[] = "3.7.1.2";
    // sizeof counts the terminator too, so the text ends inside the block.
    std::copy(text, text + sizeof text, b.begin() + 0x400 + 18);
    // The offset counts from the start of the joined record: 312 bytes of header, then 18 into the
    // block copied behind it.
    putU32(b, 0x100 + 176, 312 + 18);
    ARMModule m(dir.write("ext.bin", b));
    ASSERT_TRUE(m.valid()) << m.status();
    EXPECT_EQ(m.version().text(), "3.7.1.2");
}

TEST(ArmModule, PackageVersionOffsetOutsideTheRecordIsIgnored) {
    TempDir dir;
    ArmImageSpec s;
    Bytes b = armImage(s);
    // A bad text offset does not make the image invalid; the version falls back to the legacy
    // word.
    putU32(b, 0x100 + 176, 0x7FFFFFFF);
    ARMModule m(dir.write("far.bin", b));
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.version().text(), "1.4.53.0");
}

TEST(ChunkImage, ReadsVersionSectionsAndDefaultLayout) {
    TempDir dir;
    Bytes section = words({0xAABBCCDD, 0x11223344});
    // Section bytes follow the chunks; their offset is patched below.
    Bytes img = chunkImage({{1, words({0x04020010})}, {2, words({0x1000, 8, 0})}});
    // Taken before the section is appended, so it is exactly where the section will begin, after
    // the end chunk.
    std::uint32_t offset = std::uint32_t(img.size());
    // 12 bytes of file header, 12 for the version chunk (8 of chunk header, 4 of data), 8 for the
    // next chunk header, then 8 past the address and size: offset 40.
    putU32(img, 12 + 12 + 8 + 8, offset);
    img.insert(img.end(), section.begin(), section.end());
    std::string path = dir.write("os.img", img);
    ChunkImageReader r;
    ASSERT_EQ(r.readFile(path), Status::Ok);
    EXPECT_EQ(r.versionWord(), 0x04020010u);
    ASSERT_EQ(r.sections().size(), 1u);
    EXPECT_EQ(r.sections()[0].address, 0x1000u);
    EXPECT_EQ(r.sections()[0].bytes, section);
    // The image has no layout chunk, so the five regions and two hardware ids are the reader's
    // defaults.
    EXPECT_EQ(r.regions().size(), 5u);
    EXPECT_EQ(r.hardwareIds(), (std::vector<std::uint32_t>{0x505, 0x04000505}));

    ChunkImageModule m(path);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.kind(), 5);
    EXPECT_EQ(m.name(), "os.img");
    EXPECT_EQ(m.version().text(), "4.2.0.16");
    // Chunk images share one name for all, where flat images are looked up by hardware id, so a
    // platform module with id 0 finds it.
    EXPECT_EQ(ChunkImageModule::sharedName(), "os.img");
    PlatformModule platform(0, 0);
    platform.refreshName();
    EXPECT_EQ(platform.name(), "os.img");
}

TEST(ChunkImage, LayoutTable) {
    // Builds a table of a total length, a version word and records that each start with their own
    // length and kind: 20 bytes of kind 2 for a region, 12 of kind 3 for a hardware id.
    auto layout = [](int regions, int ids) {
        Bytes p = words({0, 0x01010101});
        for (int i = 0; i < regions; ++i) {
            Bytes r = words({20, 2, std::uint32_t(i), 0x100, 1});
            p.insert(p.end(), r.begin(), r.end());
        }
        for (int i = 0; i < ids; ++i) {
            Bytes r = words({12, 3, std::uint32_t(0x500 + i)});
            p.insert(p.end(), r.begin(), r.end());
        }
        // The total is known only once the records are in; 16 of each give 8 + 320 + 192 = 520
        // bytes.
        putU32(p, 0, std::uint32_t(p.size()));
        return p;
    };
    ChunkImageReader r;
    // Sixteen of each is the limit; the next two tables go one over it, first in regions and then
    // in ids.
    Bytes ok = layout(16, 16);
    EXPECT_EQ(r.parseLayout(ok.data(), ok.size()), Status::Ok);
    EXPECT_EQ(r.regions().size(), 16u);
    Bytes tooMany = layout(17, 0);
    EXPECT_EQ(r.parseLayout(tooMany.data(), tooMany.size()), Status::BadLayout);
    Bytes tooManyIds = layout(0, 17);
    EXPECT_EQ(r.parseLayout(tooManyIds.data(), tooManyIds.size()), Status::BadLayout);
    Bytes badVersion = layout(1, 0);
    putU32(badVersion, 4, 0x01010102);
    EXPECT_EQ(r.parseLayout(badVersion.data(), badVersion.size()), Status::BadLayout);
    Bytes zeroRecord = layout(1, 0);
    putU32(zeroRecord, 8, 0); // a record length of 0 would never move on
    EXPECT_EQ(r.parseLayout(zeroRecord.data(), zeroRecord.size()), Status::BadLayout);
    Bytes wrongTotal = layout(1, 0);
    // The table is 28 bytes long but claims 4.
    putU32(wrongTotal, 0, 4);
    EXPECT_EQ(r.parseLayout(wrongTotal.data(), wrongTotal.size()), Status::BadLayout);

    TempDir dir;
    ChunkImageReader fromFile;
    // Chunk kind 4 carries the layout, and `readFile` must pass on the status of the table it
    // parses.
    EXPECT_EQ(fromFile.readFile(dir.write("l.img", chunkImage({{4, tooMany}}))), Status::BadLayout);
}

TEST(ChunkImage, RefusedFiles) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        Status status;
    };
    Bytes endless = chunkImage({});
    putU32(endless, 12 + 4, 0); // the end chunk becomes a chunk of size 0
    // The kind changes as well, so the reader cannot take this for the end chunk and stop before
    // it looks at the size.
    putU32(endless, 12, 7);
    Bytes huge = chunkImage({{2, words({0, 0x7FFFFFF0, 0})}});
    Bytes past = chunkImage({{1, words({1})}});
    putU32(past, 12 + 4, 0x10000); // chunk size beyond the file
    Bytes cut = chunkImage({});
    cut.resize(cut.size() - 8); // no end chunk
    // A file that runs out gives ReadFailed, whether it lacks the end chunk or is too short for
    // the header; a file whose contents are wrong gives NotImage.
    const Case cases[] = {
        {"first chunk of size 16", chunkImage({}, 16), Status::NotImage},
        {"wrong tag", [] { Bytes b = chunkImage({}); putU32(b, 8, 1); return b; }(), Status::NotImage},
        {"chunk size below the header", endless, Status::NotImage},
        {"section larger than the file", huge, Status::NotImage},
        {"chunk past the end", past, Status::NotImage},
        {"no end chunk", cut, Status::ReadFailed},
        {"too short", Bytes(6, 0), Status::ReadFailed},
    };
    for (const auto& c : cases) {
        ChunkImageReader r;
        EXPECT_EQ(r.readFile(dir.write("c.img", c.bytes)), c.status) << c.name;
    }
    ChunkImageReader r;
    EXPECT_EQ(r.readFile(dir.file("absent.img")), Status::CannotOpen);
}

TEST(ChunkImage, TextChunksAreDescrambled) {
    // The first byte picks where the key starts. The escape ends at 'Z' because that is no
    // hexadecimal digit; a letter from a to f there would be swallowed into it.
    std::string plain = "\x03Zephra OS text!";
    Bytes scrambled(plain.begin(), plain.end());
    // 3 * 4 = 12 is the first key position. The scrambling is an XOR, so the same steps undo it,
    // and the position wraps at 1024.
    std::size_t pos = std::size_t(scrambled[0]) * 4;
    for (std::size_t i = 1; i + 1 < scrambled.size(); ++i) {
        scrambled[i] ^= ChunkImageReader::scrambleKey()[pos];
        pos = (pos + 1) % 1024;
    }
    EXPECT_EQ(scrambled.back(), '!') << "the last byte is left unchanged";
    TempDir dir;
    ChunkImageReader r;
    ASSERT_EQ(r.readFile(dir.write("t.img", chunkImage({{3, scrambled}}))), Status::Ok);
    ASSERT_EQ(r.texts().size(), 1u);
    // The leading key selector stays part of the text that is returned.
    EXPECT_EQ(r.texts()[0], plain);
}

TEST(ProgramModule, InvalidWithoutTheProgrammingLibrary) {
    TempDir dir;
    std::string path = dir.write("tool.exe", "MZ");
    EXPECT_EQ(kovProgramLibraryPath(), "");
    // The second round shows that a failed search for the library leaves the next attempt with the
    // same answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ProgramModule m(path);
        EXPECT_FALSE(m.valid());
        EXPECT_EQ(m.property(1), 0u);
        EXPECT_EQ(m.property(3), 0u);
    }
    // Starts at -1 so that the 1 below must have been written by the call.
    int status = -1;
    EXPECT_EQ(kovProgramLibrary(&status), nullptr);
    EXPECT_EQ(status, 1);
}

} // namespace
} // namespace modcatalog
