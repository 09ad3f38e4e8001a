// Module record accessors and the host-file append row.
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/test/NativeRowTest.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/test/DebuggerClient.h"

#include <array>
#include <cstring>
#include <thread>

namespace tarnel::jvm {
namespace {

// Checks accessors over module records and data sections that the tests build byte by byte, then
// the append row and a debugger session. The first two parts read plain buffers and need no VM.
// The append test swaps the VM's host interface for a copy that notes its calls, so it sees what
// gets past the name check. The debugger test runs bytecode on the test thread while a second
// thread plays the client, and joins that thread before it detaches.
std::array<std::uint8_t, 64> moduleRecord(std::uint32_t timestamp) {
    std::array<std::uint8_t, 64> r{};
    wrU32(r.data(), 0xFFFFC0DE);
    wrU32(r.data() + 12, timestamp);
    wrU16(r.data() + 38, 100);  // code size
    wrU16(r.data() + 40, 30);   // data size
    wrU16(r.data() + 42, 0x23);
    return r;
}

TEST(ModuleRecords, ValidityByTagSizeAndTimestamp) {
    // Each refused case misses one limit by one: size 47 against 48, timestamp 0x2FFFFFFF against
    // 0x30000000. The buffer is 64 bytes long in every case, so the size that counts is the one
    // passed in. 0xFFFFFFFF must pass, which a signed comparison of the timestamp would refuse.
    struct Case {
        std::uint32_t size, timestamp;
        bool valid;
    } cases[] = {{48, 0x30000000, true}, {47, 0x30000000, false}, {48, 0x2FFFFFFF, false}, {64, 0xFFFFFFFF, true}};
    for (const Case& c : cases) {
        const auto r = moduleRecord(c.timestamp);
        EXPECT_EQ(vmIsModuleRecordValid(c.size, r.data()), c.valid) << c.size << " " << c.timestamp;
    }
    auto wrongTag = moduleRecord(0x30000000);
    wrongTag[0] = 0;
    EXPECT_FALSE(vmIsModuleRecordValid(64, wrongTag.data()));
}

TEST(ModuleRecords, SizesAndFlags) {
    const auto r = moduleRecord(0x31234567);
    // The code end is not the code size: 100 bytes of code end at 144, so 44 bytes are counted
    // before them. The total adds the 30 data bytes to that end, 144 + 30 = 174.
    EXPECT_EQ(vmModuleRecordCodeEnd(r.data()), 144u);
    EXPECT_EQ(vmModuleDataBytes(r.data()), 30u);
    EXPECT_EQ(vmModuleTotalBytes(r.data()), 174u);
    EXPECT_EQ(vmModuleCodeTimestamp(r.data()), 0x31234567u);
    // The flag word 0x23 is binary 100011, so bits 0, 1 and 5 are the ones set.
    EXPECT_TRUE(vmModuleRecordFlag0(r.data()));
    EXPECT_TRUE(vmModuleRecordFlag1(r.data()));
    EXPECT_TRUE(vmModuleRecordFlag5(r.data()));
    EXPECT_EQ(vmModuleHeaderWordOffset1(), 28u);
    EXPECT_EQ(vmModuleHeaderWordOffset2(), 32u);
}

// A data section with no classes, two module slots ("app", "lib" with
// versions "1.0" and ""), one sibling "app2", one alias "app" and entry
// point 0.
std::vector<std::uint8_t> nameTableSection(std::uint8_t layout) {
    // The fixed part ends with six 2-byte text offsets at 52 to 63: two names at 52 and 54, two
    // versions at 56 and 58, the sibling at 60 and the alias at 62. The texts start right behind,
    // at 64.
    std::vector<std::uint8_t> d(64, 0);
    d[1] = layout;
    d[4] = 2;
    wrU16(&d[6], 64);   // end of the name lists
    wrU16(&d[28], 62);  // the alias names
    wrU16(&d[40], 8), wrU16(&d[42], 9), wrU16(&d[44], 10);
    const char* texts[] = {"app", "lib", "1.0", "", "app2", "app"};
    for (std::uint32_t i = 0; i < 6; ++i) {
        // The offset is taken before the text is appended, so it points at the text's first byte:
        // "app" at 64, "lib" at 68, "1.0" at 72, the empty text at 76, "app2" at 77 and the alias
        // at 82. Each text keeps its closing zero.
        wrU16(&d[52 + 2 * i], static_cast<std::uint16_t>(d.size()));
        d.insert(d.end(), texts[i], texts[i] + std::strlen(texts[i]) + 1);
    }
    return d;
}

TEST(DataSectionNames, TablesByIndex) {
    const std::vector<std::uint8_t> section = nameTableSection(5);
    using Lookup = const char* (*)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t*);
    struct Case {
        const char* what;
        Lookup lookup;
        std::uint32_t index;
        const char* text;  // null: none
    } cases[] = {
        {"own name", vmDataSectionModuleName, 0, "app"},  {"import", vmDataSectionModuleName, 1, "lib"},
        {"past the slots", vmDataSectionModuleName, 2, nullptr}, {"version", vmDataSectionModuleVersion, 0, "1.0"},
        {"empty version", vmDataSectionModuleVersion, 1, ""}, {"past the versions", vmDataSectionModuleVersion, 2, nullptr},
        {"sibling", vmDataSectionExtraName, 0, "app2"},   {"past the siblings", vmDataSectionExtraName, 1, nullptr},
        {"alias", vmDataSectionAlias, 0, "app"},          {"past the aliases", vmDataSectionAlias, 1, nullptr},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a lookup that finds nothing must itself set
        // the length to 0. An empty text differs from a missing one by its pointer: version 1
        // gives a non-null pointer with length 0.
        std::uint32_t length = 99;
        const char* text = c.lookup(section, c.index, &length);
        if (!c.text) {
            EXPECT_EQ(text, nullptr) << c.what;
            EXPECT_EQ(length, 0u) << c.what;
        } else {
            ASSERT_NE(text, nullptr) << c.what;
            EXPECT_EQ(std::string(text, length), c.text) << c.what;
        }
    }
    EXPECT_TRUE(vmDataSectionHasAliases(section));
    EXPECT_TRUE(vmDataSectionAliasesMatchName(section));
    EXPECT_TRUE(vmDataSectionHasEntryPoint(section, 0));
    EXPECT_FALSE(vmDataSectionHasEntryPoint(section, 1));
    EXPECT_FALSE(vmDataSectionHasEntryPoint(section, 2));
    // Older layouts have no aliases: the sibling list runs to the end.
    const std::vector<std::uint8_t> old = nameTableSection(1);
    std::uint32_t length = 0;
    EXPECT_FALSE(vmDataSectionHasAliases(old));
    // Index 1 now reaches the offset at 62, which layout 5 counts as the alias.
    EXPECT_NE(vmDataSectionExtraName(old, 1, &length), nullptr);
}

// A cut section or offsets past its end give nothing, never a read outside.
TEST(DataSectionNames, CutSectionsGiveNothing) {
    std::vector<std::uint8_t> section = nameTableSection(5);
    std::uint32_t length = 0;
    // 40 bytes end before the offset table at 52. 66 bytes hold the whole table, but only two
    // bytes of the text at 64.
    EXPECT_EQ(vmDataSectionModuleName(std::span(section).first(40), 0, &length), nullptr);
    EXPECT_EQ(vmDataSectionModuleName(std::span(section).first(66), 0, &length), nullptr);  // text cut
    wrU16(&section[52], 0xFFF0);
    EXPECT_EQ(vmDataSectionModuleName(section, 0, &length), nullptr);
    EXPECT_FALSE(vmDataSectionHasEntryPoint(std::span(section).first(44), 0));
}

const std::vector<test::NativeRowSpec> kRecordRows = {{"append", 131, 2, "void"}};
// Stands outside the fixture because the host callback captures nothing. It outlives a test, so
// SetUp empties it.
std::vector<std::pair<std::string, std::string>> appended;

class HostAppend : public test::NativeRowTest {
protected:
    HostAppend() : NativeRowTest(kRecordRows) {}
    void SetUp() override {
        NativeRowTest::SetUp();
        appended.clear();
        // Copies the whole interface and replaces one callback, so the other host services go on
        // working.
        host = *p.vm->host;
        host.appendToFile = [](const char* name, const char* text) { appended.emplace_back(name, text); };
        original = p.vm->host;
        p.vm->host = &host;
    }
    // host is a member of this fixture and is destroyed before the base's p, so the VM must not
    // keep pointing at it.
    void TearDown() override { p.vm->host = original; }
    ObjectRef name(const std::string& text) {
        // One byte longer than the text, which leaves a zero at the end of the new array. An empty
        // name is therefore an array of length 1.
        const ObjectRef a = array(jtype::kByte, static_cast<std::int32_t>(text.size() + 1));
        ArrayWindow w(t, a, true);
        for (std::size_t i = 0; i < text.size(); ++i) w.set(static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
        return a;
    }
    HostInterface host{};
    const HostInterface* original = nullptr;
};

TEST_F(HostAppend, OnlyNamesInsideTheWorkingFolderReachTheHost) {
    word("append", {name("logs/run.txt"), name("hello")});
    // A step up, an absolute path, a path that climbs out halfway and an empty name. The size
    // check below shows that none of them reached the host.
    for (const char* refused : {"../x", "/etc/passwd", "a/../../b", ""}) word("append", {name(refused), name("x")});
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended[0].first, "logs/run.txt");
    EXPECT_EQ(appended[0].second, "hello");
    EXPECT_EQ(raised("append", {0, name("x")}), "NullPointerException");
    EXPECT_EQ(raised("append", {name("a"), array(jtype::kInt, 2)}), "IllegalArgumentException");
}

} // namespace
} // namespace tarnel::jvm

namespace tarnel::jvm::test {
namespace {

// spin runs until its flag static is set: only a break can stop it.
constexpr const char* kSpin = R"(
module spin
class S
  static flag int
  method spin static stack 3
  again:
    get_static 0 $S.flag
    if_zero again
    return_void
  end
end
)";

TEST(DebuggerServices, AttachWritesItsLinesAndABreakFromAnotherThreadStopsTheVm) {
    VmProgram p;
    p.load(kSpin);
    p.start("S.spin");
    const std::uint32_t flagSlot = p.assembled().staticSlots_.at("S.flag");
    // The loop's test: the statics exist once the thread stands there.
    const VmModule* m = vmModuleTableGet(p.vm, 1);
    // Walks from the method's first instruction, one opcode byte plus its operands at a time, so
    // an operand byte that equals if_zero is not taken for the instruction.
    std::uint32_t test = p.method("S.spin");
    while (m->codeBase[test] != op::if_zero) test += 1 + kOperandLengths[m->codeBase[test]];
    platform::LoopbackLink vmEnd, clientEnd;
    ASSERT_TRUE(platform::makeLinkPair(vmEnd, clientEnd));
    VmProgram::host().debuggerLink = std::move(vmEnd);
    // The client needs its own thread because p.run() keeps this one in the spin loop until the
    // flag is set. It borrows test and flagSlot by reference, which the join below keeps valid.
    std::thread client([&, link = std::move(clientEnd)]() mutable {
        DebuggerClient c(std::move(link));
        ASSERT_TRUE(c.call(83));
        ASSERT_TRUE(c.call(2));
        EXPECT_EQ(vmRequestBreak(), status::kOk);  // as the host's interrupt reader does
        EXPECT_EQ(c.event(), 138u);
        ASSERT_TRUE(c.call(33, {u32(1), u32(test)}));
        ASSERT_TRUE(c.call(2));
        EXPECT_EQ(c.event(), 133u);
        ASSERT_TRUE(c.call(40, {u32(1), u32(flagSlot), u32(1)}));  // lets spin end
        // Names the same module and offset as call 33 and comes before the last call 2: the client
        // waits for no further event, so nothing may stop the VM again.
        ASSERT_TRUE(c.call(34, {u32(1), u32(test)}));
        ASSERT_TRUE(c.call(2));
    });
    EXPECT_EQ(vmAttachDebugger(vmCurrentThreadRecord(p.vm), VmProgram::host().debuggerLink.fd()), status::kOk);
    EXPECT_EQ(VmProgram::host().output, "VM:+DA\nVM:-DA 0\n");
    EXPECT_EQ(p.run(), status::kOk);
    // The client still makes calls over the link until its last line, so it is joined before the
    // session is detached and the link closed.
    client.join();
    EXPECT_EQ(vmDetachDebugger(), status::kOk);
    EXPECT_EQ(p.vm->debuggerSession, nullptr);
    VmProgram::host().debuggerLink.close();
}

} // namespace
} // namespace tarnel::jvm::test
