// The floor rules over small planted trees: each case adds one file with one
// include to a tree of the headers it may name, and the scan reports exactly
// the breach the include makes, or none.
#include "FloorCheck.h"

#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::floors {
namespace {

// One row of the table: it yields one file to plant and at most one breach to expect. The name
// also becomes the test's name, so it must be unique and hold only letters, digits and
// underscores, as GoogleTest asks.
struct PlantedInclude {
    const char* name;   // the fault or the allowed use the case shows
    const char* file;   // the planted file, relative to the tree
    // May hold several lines joined by \n, as the last case does; a breach is expected on the
    // first of them.
    const char* line;   // its one line
    // Spelled as a path from the tree's top, whatever the include wrote: "display/Lcd.h" is
    // reported as tarnel/src/display/Lcd.h.
    const char* header; // the header reported; nullptr: no breach
};

// Several rows share an include and change only the file that names it, so the verdict rests on
// where that file sits: kernel/Scheduler.h passes from tarnel/api/Guard.h and fails from
// tarnel/api/records/Message.h.
const PlantedInclude kCases[] = {
    {"vm_includes_device_header", "jvm/host/Screens.cpp", "#include \"tarnel/src/display/Lcd.h\"",
     "tarnel/src/display/Lcd.h"},
    {"vm_includes_shared_record", "jvm/host/Screens.cpp", "#include \"tarnel/api/records/LcdRecords.h\"", nullptr},
    {"vm_test_includes_device_header", "jvm/host/test/ScreensTest.cpp", "#include \"tarnel/src/display/Lcd.h\"",
     "tarnel/src/display/Lcd.h"},
    {"export_includes_device_through_root", "tarnel/api/Bindings.cpp", "#include \"display/Lcd.h\"",
     "tarnel/src/display/Lcd.h"},
    {"export_includes_device_os_code", "tarnel/api/Bindings.cpp", "#include \"common/src/OnTime.h\"",
     "tarnel/common/src/OnTime.h"},
    {"export_includes_kernel_beneath", "tarnel/api/Guard.h", "#include \"kernel/Scheduler.h\"", nullptr},
    {"record_includes_kernel", "tarnel/api/records/Message.h", "#include \"kernel/Scheduler.h\"",
     "tarnel/src/kernel/Scheduler.h"},
    {"record_includes_record_beside", "tarnel/api/records/Message.h", "#include \"LcdRecords.h\"", nullptr},
    {"util_unit_includes_module", "tarnel/src/util/Log.h", "#include \"module/Module.h\"",
     "tarnel/src/module/Module.h"},
    {"util_unit_includes_module_by_brackets", "tarnel/src/util/Log.h", "#include <module/Module.h>",
     "tarnel/src/module/Module.h"},
    {"util_test_includes_module", "tarnel/src/util/test/LogTest.cpp", "#include \"module/Module.h\"", nullptr},
    {"core_includes_host", "jvm/core/VmInstance.h", "#include \"jvm/host/HostInterface.h\"",
     "jvm/host/HostInterface.h"},
    {"native_includes_host_past_gateway", "jvm/natives/SystemNatives.cpp", "#include \"jvm/host/VmSystem.h\"",
     "jvm/host/VmSystem.h"},
    {"gateway_includes_host", "jvm/natives/HostCalls.h", "#include \"jvm/host/VmSystem.h\"", nullptr},
    {"commented_include", "jvm/host/Screens.cpp", "// #include \"tarnel/src/display/Lcd.h\"", nullptr},
    {"system_and_generated_headers", "jvm/host/Screens.cpp", "#include <string>\n#include \"TarnelExports.h\"",
     nullptr},
};

class FloorCheck : public ::testing::TestWithParam<PlantedInclude> {};

TEST_P(FloorCheck, ReportsExactlyThePlantedBreach) {
    const PlantedInclude& c = GetParam();
    testing::TemporaryFolder tree("floor-check-");
    // These headers include nothing themselves, so a breach can come only from the planted file.
    // TarnelExports.h is left out: the case that names it expects no breach for a header the tree
    // lacks.
    for (const char* header : {"tarnel/src/display/Lcd.h", "tarnel/api/records/LcdRecords.h",
                               "tarnel/src/kernel/Scheduler.h", "tarnel/common/src/OnTime.h",
                               "tarnel/src/module/Module.h", "jvm/host/VmSystem.h", "jvm/host/HostInterface.h"})
        tree.write(header, "#pragma once\n");
    tree.write(c.file, std::string("#pragma once\n") + c.line + "\n");

    std::vector<std::string> found;
    for (const Breach& breach : findBreaches(tree.path(), floorRules()))
        found.push_back(breach.file + ":" + std::to_string(breach.line) + " " + breach.header);

    std::vector<std::string> expected;
    if (c.header)
        expected.push_back(std::string(c.file) + ":2 " + c.header);
    // Comparing whole lists makes an extra or repeated breach fail the case, as a missing one
    // does.
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(PlantedTrees, FloorCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds the breach by hand, so the wording is checked without a scan or the real rules.
TEST(FloorCheckText, NamesTheFileTheLineTheHeaderAndTheRule) {
    const Breach breach{"jvm/host/Screens.cpp", 12, "tarnel/src/display/Lcd.h", "a reason"};
    EXPECT_EQ(describe(breach), "jvm/host/Screens.cpp:12: includes tarnel/src/display/Lcd.h (a reason)");
}

} // namespace
} // namespace tarnel::floors
