/*
 * Checks how breakpoints are put into an installed module's code and taken out again. SetUp
 * installs the library module, and the tests compare the live bytes at codeBase with `written`,
 * the form it was installed from. Two stores are watched: the module's own table of 4-byte
 * entries, and the records in the fake host's flash, which outlive that table and let a restart
 * put the code back. A set breakpoint leaves a zero in the code, so the opcode it replaced has to
 * be read from the table.
 */
#include "jvm/linker/Breakpoints.h"

#include "jvm/core/FlashEdition.h"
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
    // An entry takes 4 bytes and begins with its 16-bit code offset, so entry i is read at 4 * i.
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
    // The offsets are set out of order, so the ascending list below shows that the table sorts
    // them itself.
    for (std::uint32_t offset : {area + 2, area, area + 1}) ASSERT_EQ(vmSetBreakpoint(vm, m, offset), status::kOk);
    EXPECT_EQ(offsets(), (std::vector<std::uint32_t>{area, area + 1, area + 2}));
    EXPECT_TRUE(m->flags & kModuleHasBreakpoints);
    // The code byte is cleared; the table remembers what it was.
    EXPECT_EQ(m->codeBase[area], 0);
    EXPECT_EQ(vmReplacedOpcode(m, area), written.code[area]);
    EXPECT_EQ(vmReplacedOpcode(m, area + 2), written.code[area + 2]);
    // No breakpoint was set here, so there is no entry and the answer is 0, not the byte in the
    // code.
    EXPECT_EQ(vmReplacedOpcode(m, area + 3), 0);
}

TEST_F(Breakpoints, SettingTwiceKeepsOneEntryAndOneRecord) {
    const std::uint32_t offset = written.methods.at("Circle.area");
    const std::uint32_t before = host().nextRecord;
    ASSERT_EQ(vmSetBreakpoint(vm, m, offset), status::kOk);
    vmDisarmBreakpoint(m, offset);
    // Byte 3 of an entry is its armed mark. Disarming clears it but keeps the entry, so setting
    // the offset again only turns the mark back to 1 and writes no second flash record.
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
    // Offsets count from 0, so the code size is one past the last byte; it is refused and adds no
    // entry.
    EXPECT_EQ(vmSetBreakpoint(vm, m, size), kBadCodeOffset);
    EXPECT_EQ(m->breakpointCount, 1u);
}

// A breakpoint is written into flash code: the next start finds its record
// and puts the code byte back, and the address table follows the breakpoints.
TEST_F(Breakpoints, RestartRestoresTheCodeAndEmptiesTheRecords) {
    const std::uint32_t area = written.methods.at("Circle.area");
    EXPECT_EQ(vm->breakpointAddresses, nullptr);
    for (std::uint32_t offset : {area, area + 2}) ASSERT_EQ(vmSetBreakpoint(vm, m, offset), status::kOk);
    ASSERT_EQ(host().breakpointList.size(), 2u);
    EXPECT_TRUE(vmIsBreakpointAddress(vm, m->codeBase + area));
    EXPECT_TRUE(vmIsBreakpointAddress(vm, m->codeBase + area + 2));
    EXPECT_FALSE(vmIsBreakpointAddress(vm, m->codeBase + area + 1));
    EXPECT_EQ(m->codeBase[area], 0);

    // As at a restart: the module comes back without its breakpoint table.
    m->breakpointCount = 0;
    // The module's table is empty now, so the code bytes can only come back from the flash
    // records, which are used up in doing so.
    ASSERT_EQ(vmRestoreBreakpoints(vm), status::kOk);
    vmModuleSyncPointers(m, vm);
    EXPECT_EQ(m->codeBase[area], written.code[area]);
    EXPECT_EQ(m->codeBase[area + 2], written.code[area + 2]);
    EXPECT_TRUE(host().breakpointList.empty());
    EXPECT_EQ(vm->breakpointAddresses, nullptr);
    ASSERT_EQ(vmRestoreBreakpoints(vm), status::kOk);  // nothing left: no change
    EXPECT_EQ(m->codeBase[area], written.code[area]);
}

// No flash for the breakpoint's record: fatal error 31 is reported and the
// call fails, with the code unchanged.
TEST_F(Breakpoints, NoFlashForTheRecordIsReportedAndFails) {
    const std::uint32_t area = written.methods.at("Circle.area");
    host().nextRecord = 4096;  // the fake flash has no handle left
    EXPECT_EQ(vmSetBreakpoint(vm, m, area), status::kOutOfMemory);
    ASSERT_EQ(host().fatals.size(), 1u);
    EXPECT_EQ(host().fatals[0].code, 31u);
    // Without a record a restart could not put the byte back, so a failed call must not have
    // cleared it.
    EXPECT_EQ(m->codeBase[area], written.code[area]);
    EXPECT_EQ(m->breakpointCount, 0u);
}

TEST_F(Breakpoints, MethodStarts) {
    const auto data = vmModuleDataBytes(vm, m);
    for (const auto& [name, offset] : written.methods) EXPECT_TRUE(vmIsMethodStart(data, offset)) << name;
    // Only the exact offset counts: one byte into a method is no start, and neither is offset 0.
    EXPECT_FALSE(vmIsMethodStart(data, written.methods.at("Circle.area") + 1));
    EXPECT_FALSE(vmIsMethodStart(data, 0));
}

} // namespace
} // namespace tarnel::jvm
