// Module record accessors and the host-file append row.
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <array>
#include <cstring>

namespace tarnel::jvm {
namespace {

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
    EXPECT_EQ(vmModuleRecordCodeEnd(r.data()), 144u);
    EXPECT_EQ(vmModuleDataBytes(r.data()), 30u);
    EXPECT_EQ(vmModuleTotalBytes(r.data()), 174u);
    EXPECT_EQ(vmModuleCodeTimestamp(r.data()), 0x31234567u);
    EXPECT_TRUE(vmModuleRecordFlag0(r.data()));
    EXPECT_TRUE(vmModuleRecordFlag1(r.data()));
    EXPECT_TRUE(vmModuleRecordFlag5(r.data()));
    EXPECT_EQ(vmModuleHeaderWordOffset1(), 28u);
    EXPECT_EQ(vmModuleHeaderWordOffset2(), 32u);
}

const std::vector<test::NativeRowSpec> kRows = {{"append", 131, 2, "void"}};
std::vector<std::pair<std::string, std::string>> appended;

class HostAppend : public test::NativeRowTest {
protected:
    HostAppend() : NativeRowTest(kRows) {}
    void SetUp() override {
        NativeRowTest::SetUp();
        appended.clear();
        host = *p.vm->host;
        host.appendToFile = [](const char* name, const char* text) { appended.emplace_back(name, text); };
        original = p.vm->host;
        p.vm->host = &host;
    }
    void TearDown() override { p.vm->host = original; }
    ObjectRef name(const std::string& text) {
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
    for (const char* refused : {"../x", "/etc/passwd", "a/../../b", ""}) word("append", {name(refused), name("x")});
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended[0].first, "logs/run.txt");
    EXPECT_EQ(appended[0].second, "hello");
    EXPECT_EQ(raised("append", {0, name("x")}), "NullPointerException");
    EXPECT_EQ(raised("append", {name("a"), array(jtype::kInt, 2)}), "IllegalArgumentException");
}

} // namespace
} // namespace tarnel::jvm
