#include "jvm/linker/Breakpoints.h"

#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

class Breakpoints : public test::LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        written = tools::writeUnlinkedModule(test::libraryModule(78));
        m = install(1, written);
    }
    std::vector<std::uint32_t> offsets() const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < m->breakpointCount; ++i) out.push_back(rdU16(m->breakpointRecords + 4 * i));
        return out;
    }
    tools::UnlinkedModule written;
    VmModule* m = nullptr;
};

TEST_F(Breakpoints, KeptSortedWithTheReplacedOpcode) {
    const std::uint32_t area = written.methods.at("Circle.area");
    for (std::uint32_t offset : {area + 2, area, area + 1}) ASSERT_EQ(vmSetBreakpoint(vm, m, offset), status::kOk);
    EXPECT_EQ(offsets(), (std::vector<std::uint32_t>{area, area + 1, area + 2}));
    EXPECT_TRUE(m->flags & kModuleHasBreakpoints);
    // The code byte is cleared; the table remembers what it was.
    EXPECT_EQ(m->codeBase[area], 0);
    EXPECT_EQ(vmReplacedOpcode(m, area), written.code[area]);
    EXPECT_EQ(vmReplacedOpcode(m, area + 2), written.code[area + 2]);
    EXPECT_EQ(vmReplacedOpcode(m, area + 3), 0);
}

TEST_F(Breakpoints, SettingTwiceKeepsOneEntryAndOneRecord) {
    const std::uint32_t offset = written.methods.at("Circle.area");
    const std::uint32_t before = host().nextRecord;
    ASSERT_EQ(vmSetBreakpoint(vm, m, offset), status::kOk);
    vmDisarmBreakpoint(m, offset);
    EXPECT_EQ(vmFindBreakpoint(m, offset)[3], 0);
    ASSERT_EQ(vmSetBreakpoint(vm, m, offset), status::kOk);
    EXPECT_EQ(m->breakpointCount, 1u);
    EXPECT_EQ(vmFindBreakpoint(m, offset)[3], 1);
    ASSERT_EQ(host().nextRecord, before + 1);
    const std::uint8_t* record = host().record(before);
    EXPECT_EQ(rdU32(record), kBreakpointRecordTag);
    EXPECT_EQ(rdU32(record + 4), m->codeRecordHandle);
    EXPECT_EQ(rdU16(record + 8), offset);
    EXPECT_EQ(record[10], written.code[offset]);
    EXPECT_EQ(record[11], 0xFF);
}

TEST_F(Breakpoints, TheLastCodeByteButNotTheCodeSize) {
    const auto size = static_cast<std::uint32_t>(written.code.size());
    EXPECT_EQ(vmSetBreakpoint(vm, m, size - 1), status::kOk);
    EXPECT_EQ(vmSetBreakpoint(vm, m, size), kBadCodeOffset);
    EXPECT_EQ(m->breakpointCount, 1u);
}

TEST_F(Breakpoints, MethodStarts) {
    const auto data = vmModuleDataBytes(vm, m);
    for (const auto& [name, offset] : written.methods) EXPECT_TRUE(vmIsMethodStart(data, offset)) << name;
    EXPECT_FALSE(vmIsMethodStart(data, written.methods.at("Circle.area") + 1));
    EXPECT_FALSE(vmIsMethodStart(data, 0));
}

} // namespace
} // namespace tarnel::jvm
