// The run loop keeps the device-active state: while it runs threads a long
// memory pass is never abandoned for a waiting host message; once the
// device idles, one is.
#include "jvm/core/Collector.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm::test {
namespace {

// Main.work builds a list of 6000 nodes kept in a static field, then
// collects fully while its thread runs.
constexpr const char* kListModule = R"(
module keeper
class Node
  field next ref
end
class N
  method collect static sig int native
    native_void 1 !collect
  end
end
class Main
  static keep ref
  method work static locals 2 stack 3
    push_short 6000
    store_word_0
  more:
    load_word_0
    if_le_zero built
    new_object %Node
    store_ref_1
    load_ref_1
    get_static %Main $Main.keep
    put_field &Node.next
    load_ref_1
    put_static %Main $Main.keep
    int_inc 0 -1
    goto more
  built:
    push_one
    invoke_static 0 @N.collect
    return_void
  end
end
)";

TEST(DeviceActivity, OnlyACollectionOfTheIdleDeviceGivesWayToAHostMessage) {
    VmProgram p(FakeHostConfig{2u << 20, 8192, 1000});
    p.load(kListModule);
    // A host message waits all the time, and every question of the clock moves it on by 100 ticks.
    HostInterface table = *VmProgram::host().table();
    table.ticks = []() { return VmProgram::host().ticks += 100; };
    table.peekMessage = [](bool) { return true; };
    p.vm->host = &table;
    std::string& out = VmProgram::host().output;

    ASSERT_NE(p.start("Main.work"), nullptr);
    EXPECT_EQ(p.run(), status::kOk);
    EXPECT_GE(p.vm->collector.collections[gckind::kFull], 1u);  // and many more in the hard test mode
    EXPECT_EQ(out.find("VM:xGCw="), std::string::npos) << out;
    EXPECT_TRUE(vmDeviceIsIdle(p.vm));  // the loop ended waiting
    EXPECT_EQ(vmStatusBlock().idle, 1);

    EXPECT_EQ(vmCollect(p.vm, gckind::kFull), status::kAbandoned);
    EXPECT_NE(out.find("VM:xGCw="), std::string::npos);
    p.vm->host = VmProgram::host().table();
}

// A run loop entered while the device is active (nested in a running one)
// goes idle once nothing is left to run, and leaves the device active again
// for the loop it returns to.
TEST(DeviceActivity, ANestedIdleRunLoopLeavesTheDeviceMarkedIdle) {
    VmProgram p;
    p.load("module quick\nclass Q\n  method nothing static stack 1\n    return_void\n  end\nend\n");
    vmSetStateFlag(p.vm, vmstate::kDeviceActive);  // as the outer loop keeps it
    vmStatusBlock().idle = 0;
    ASSERT_NE(p.start("Q.nothing"), nullptr);
    EXPECT_EQ(p.run(), status::kOk);
    EXPECT_GE(p.vm->idlePeriods, 1u);  // it went idle before it returned
    EXPECT_FALSE(vmDeviceIsIdle(p.vm));
    EXPECT_EQ(vmStatusBlock().idle, 0);
}

// The status block's idle byte follows the device: the next start's
// snapshot (row 283, the reset line's "idle=") reads 1 after a run that
// ended waiting.
TEST(DeviceActivity, IdleFlagAndStatisticsNeverWritten) {
    VmProgram p;
    p.load("module quick\nclass Q\n  method nothing static stack 1\n    return_void\n  end\nend\n");
    vmStatusBlockInit();  // this start's
    vmStatusBlock().idle = 0;
    ASSERT_NE(p.start("Q.nothing"), nullptr);
    EXPECT_EQ(p.run(), status::kOk);
    vmStatusBlockInit();  // the next start's
    EXPECT_TRUE(vmStatusSnapshotIdle());
    char line[128];
    vmStatusLine(line, sizeof line);
    EXPECT_NE(std::string(line).find(" idle=1 "), std::string::npos) << line;
}

} // namespace
} // namespace tarnel::jvm::test
