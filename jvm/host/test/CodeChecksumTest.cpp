// The running checksum over the installed code: module sums from the record
// CRCs, the host slots that move the sums, and the start's validation with
// its re-hash. CRCs are checked against zlib's CRC-32.
#include "jvm/host/CodeChecksum.h"

#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/natives/NvStore.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;
using test::harness;

// The CRC-32 register over a record: zlib's CRC without its final complement.
std::uint32_t recordRegister(std::uint32_t handle) {
    const auto h = static_cast<std::uint16_t>(handle);
    // The CRC is narrowed to 32 bits before the complement, because zlib's return type can be 64
    // bits wide and the upper half would turn to ones.
    return ~static_cast<std::uint32_t>(::crc32(0, harness().recordBytes(h), harness().records[h].size));
}

// Brings the module whole at creation and commits it outside a transaction, so its records are
// filed on return. The handle returned is also that of the code record, which the tests read and
// change directly.
std::uint32_t install(const std::string& name) {
    tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = "1.0";
    spec.code = {1, 2, 3, 4, 5};
    const Bytes m = tools::writeCodeModule(spec);
    const auto size = static_cast<std::uint32_t>(m.size());
    const std::uint32_t h = cmmCreateModule(size, m.data(), size);
    EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitAdded);
    return h;
}

// The VM instance, the pending modules and the checksum state are each reset by their own call,
// before and after a test. Without that, sums and counts from one test would run on into the next.
class CodeChecksum : public ::testing::Test {
protected:
    void SetUp() override {
        vmForgetInstance();
        harness().resetDevice();
        cmmForgetPending();
        cmmForgetChecksum();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        // The first four bytes, high byte first, become the checksum base 0x12345678; the fifth
        // does not enter it.
        harness().deviceRandom = {0x12, 0x34, 0x56, 0x78, 0x9A};
    }
    void TearDown() override {
        cmmForgetPending();
        cmmForgetChecksum();
        vmForgetInstance();
        harness().resetDevice();
    }
    // Validates, answering what was printed.
    std::string validate(bool* result) {
        ::testing::internal::CaptureStderr();
        *result = cmmValidateCode(nullptr);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(CodeChecksum, AModuleSumIsTheBasePlusTheRegistersOfItsRecords) {
    const std::uint32_t h = install("alpha");
    // The base is taken from the device here, so this has to run before a module sum is computed.
    cmmChecksumStart();
    EXPECT_EQ(cmmChecksumState().base, 0x12345678u);
    // The code record holds the handles of the data record at offset 28 and of the info record at
    // offset 32.
    const std::uint32_t data = cmmRecordWord(h, 28), info = cmmRecordWord(h, 32);
    // The additions wrap at 32 bits, as the sums in the store do. The info record itself is not
    // part of the sum.
    const std::uint32_t plain = 0x12345678u + recordRegister(h) + recordRegister(data);
    EXPECT_EQ(cmmModuleChecksum(h), plain);

    // The linker's VTable and field-reference records count once they exist.
    const std::uint16_t vtable = harness().newRecord(DbGetHandle("VMFixups"), 12);
    const std::uint16_t fields = harness().newRecord(DbGetHandle("VMFixups"), 20);
    std::memset(harness().recordBytes(vtable), 0x3C, 12);
    std::memset(harness().recordBytes(fields), 0xC3, 20);
    Bytes copy(harness().recordBytes(static_cast<std::uint16_t>(info)),
               harness().recordBytes(static_cast<std::uint16_t>(info)) + kModuleInfoBytes);
    // Offsets 8 and 12 of the info record name the two linker records. The change is made in a
    // copy, because putU32 works on a vector, and then written back over the record.
    tools::putU32(copy, 8, vtable);
    tools::putU32(copy, 12, fields);
    std::memcpy(harness().recordBytes(static_cast<std::uint16_t>(info)), copy.data(), copy.size());
    // Rewriting the info record adds nothing by itself; the sum grows by exactly the two new
    // records' registers.
    EXPECT_EQ(cmmModuleChecksum(h), plain + recordRegister(vtable) + recordRegister(fields));
}

TEST_F(CodeChecksum, TheSlotsMoveTheRunningAndAccumulatedSums) {
    const std::uint32_t a = install("alpha"), b = install("beta");
    // Has to be stored before the start, which takes it over as the initial running sum.
    nvsWriteInt(kNvItemCodeChecksum, 1000);
    cmmChecksumStart();
    const HostInterface& host = *JvmHostTable();
    const std::uint32_t sa = cmmModuleChecksum(a), sb = cmmModuleChecksum(b);
    EXPECT_EQ(host.codeCrcAdd(a), sa);
    EXPECT_EQ(host.codeCrcRemove(b), sb);
    EXPECT_EQ(host.codeCrcAccumulate(a), sa);
    // A reference to the live state, so the checks after the commit below see its effect.
    const CodeChecksumState& s = cmmChecksumState();
    EXPECT_EQ(s.running, 1000 + sa - sb);
    // The removal counts as a move too: one add and one remove make 2, not 0.
    EXPECT_EQ(s.runningCount, 2u);
    // The accumulated sum starts from zero and not from the stored 1000.
    EXPECT_EQ(s.accumulated, sa);
    EXPECT_EQ(s.accumulatedCount, 1u);
    EXPECT_EQ(host.codeCrcCommit(), s.running);
    std::uint32_t stored = 0;
    ASSERT_TRUE(nvsReadInt(kNvItemCodeChecksum, &stored));
    EXPECT_EQ(stored, 1000 + sa - sb);
    // The commit stores the running sum and begins a new count of moves.
    EXPECT_EQ(s.runningCount, 0u);
}

TEST_F(CodeChecksum, ValidationComparesTheSumsAndReHashesOnAMismatch) {
    struct Case {
        const char* what;
        int stored;  // -1: none; -2: the right sum; else a value
        int adds;    // modules counted in the running sum before the check
        bool corrupt;
        bool result;
        const char* printed;
        bool withVm = true;  // the code validation asks the VM
    } cases[] = {
        {"nothing stored", -1, 0, false, true, "CMM: no CRC\nCMM: set CRC\n"},
        {"as many adds as loads", 7, 2, false, true, "CMM: no CRC\nCMM: set CRC\n"},
        {"the right sum", -2, 0, false, true, "CMM: good CRC\n"},
        {"a wrong sum", 7, 0, false, true,
         "CMM: bad CRC\nCMM: verifying hashes\nCMM: hashes verified\nCMM: validate code\nVM:+V\nVM:-V\nCMM: set CRC\n"},
        {"a wrong sum without a VM", 7, 0, false, false,
         "CMM: bad CRC\nCMM: verifying hashes\nCMM: hashes verified\nCMM: validate code\nCMM: validate code: 19\n"
         "CMM: validate failure\n", false},
        {"a wrong sum over a changed module", 7, 0, true, false,
         "CMM: bad CRC\nCMM: verifying hashes\nCMM: verifyHash failed for beta(H)\nCMM: module hash failure\n"},
    };
    for (const Case& c : cases) {
        // Runs again for each case, since the modules, the stored sum and the VM of the previous
        // one would otherwise carry over.
        SetUp();
        // Without a VM the hashes still verify but the code validation after them fails, so the
        // result is false.
        if (c.withVm) {
            ASSERT_EQ(test::createVmOverFakes(), 0u) << c.what;
        }
        const std::uint32_t a = install("alpha"), b = install("beta");
        // The first start supplies the base that the module sums need. The second one, below,
        // picks up the value stored in between.
        cmmChecksumStart();
        // The base is contained in both module sums, so it counts twice in the total.
        const std::uint32_t right = cmmModuleChecksum(a) + cmmModuleChecksum(b);
        if (c.stored != -1) nvsWriteInt(kNvItemCodeChecksum, c.stored == -2 ? right : static_cast<std::uint32_t>(c.stored));
        cmmChecksumStart();
        for (int i = 0; i < c.adds; ++i) cmmCodeCrcAdd(i ? b : a);
        // Accumulating both modules stands for loading them. With 2 adds the counts are equal, and
        // the stored 7 is then treated as no sum at all instead of a wrong one.
        cmmCodeCrcAccumulate(a);
        cmmCodeCrcAccumulate(b);
        // Done after the right sum was computed. Offset 44 is where the code follows the header in
        // the code record, and one changed bit there is enough to break the module's hash.
        if (c.corrupt) harness().recordBytes(static_cast<std::uint16_t>(b))[44] ^= 0x01;  // the first code byte
        bool result = false;
        std::string printed = validate(&result);
        // The handle in the hash message depends on the store, so "(handle)" is replaced by "(H)"
        // to fit the fixed text. The added 2 covers the parentheses.
        const std::size_t mark = printed.find("(" + std::to_string(b) + ")");
        if (mark != std::string::npos) printed.replace(mark, std::to_string(b).size() + 2, "(H)");
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
        std::uint32_t stored = 0;
        const bool has = nvsReadInt(kNvItemCodeChecksum, &stored);
        // A successful validation leaves the right sum both stored and running, even where it
        // began with none or with 7. For failures the stored value is left unchecked.
        if (c.result) {
            EXPECT_TRUE(has) << c.what;
            EXPECT_EQ(stored, right) << c.what;
            EXPECT_EQ(cmmChecksumState().running, right) << c.what;
        }
    }
}

} // namespace
} // namespace tarnel::jvm
