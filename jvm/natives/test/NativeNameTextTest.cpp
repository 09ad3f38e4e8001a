// The names of native-table rows as the status texts show them.
#include "jvm/natives/NativeNameText.h"
#include "jvm/natives/NativeTable.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm {
namespace {

VmStatus unnamedRow(VmThread*) { return status::kError; }

TEST(NativeNameText, RowsByTheirNameRecords) {
    static VmInstance vm;
    vm.nativeTable = natNativeTable();
    // A table whose first row has no name record and none before it.
    static const NativeRow kUnnamedFirst[] = {{nullptr, unnamedRow}, {nullptr, nullptr}};
    static VmInstance unnamed;
    unnamed.nativeTable = kUnnamedFirst;
    struct Case {
        std::int32_t row;
        const VmInstance* vm;
        const char* text;
    } cases[] = {
        {-1, &vm, "NONE"},
        {61, nullptr, "NAME(61)"},
        {61, &vm, "java.lang.Thread.sleep"},
        {834, &vm, "net.kov.vm.CalendarFields.fromTime"},
        {286, &vm, "net.kov.vm.References."},  // no record: package and class of the row before
        {0, &vm, "net.kov.crypto.Transcoder.decode"},
        {0, &unnamed, "<not-found>.<not-found>."},
        {1132, &vm, "ERROR(1132,1132)"},
        {-2, &vm, "ERROR(-2,1132)"},
    };
    for (const Case& c : cases) {
        char text[256];
        vmNativeNameText(c.row, c.vm, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.row;
    }
}

} // namespace
} // namespace tarnel::jvm
