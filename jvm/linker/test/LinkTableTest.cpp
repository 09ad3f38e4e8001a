// A module's link table through its life: made for the fixed slots, grown
// to the link's capacity with the entries its list record keeps, and given
// its final size once linked.
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/NewModule.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::FakeHost;

constexpr std::uint16_t kNone = static_cast<std::uint16_t>(kRemovedModule);

// counter (index 2) linked over base (index 1) and the runtime module,
// each with a module-info record as the code store files it; the linked counter then holds the
// entries 7 and 9 behind its fixed slots, and its list record keeps them.
class LinkTables : public ::testing::Test {
public:
    void SetUp() override {
        program = std::make_unique<test::VmProgram>();
        test::installRuntime(host(), vm());
        base = tools::writeUnlinkedModule(test::baseModule());
        counter = tools::writeUnlinkedModule(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        addInfoRecord(install(1, base));
        VmModule* c = install(2, counter, {1});
        addInfoRecord(c);
        wrU32(host().record(c->codeRecordHandle) + 28, c->dataRecordHandle);  // as the code store files it
        const LinkServices services{[](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
            return static_cast<std::uint16_t>(m->moduleIndex * 16 + classIndex);
        }};
        ASSERT_EQ(vmLinkModule(vm(), c, services), status::kOk) << vm()->textBuffer;
        EXPECT_EQ(vmModuleSlotOf(vm(), c, 7), 3u);
        EXPECT_EQ(vmModuleSlotOf(vm(), c, 9), 4u);
        ASSERT_EQ(vmWriteListRecord(vm(), c, false), status::kOk);
        list = vmModuleListRecord(vm(), c);
        ASSERT_NE(list, 0u);
        counterCode = c->codeRecordHandle;
    }

    static FakeHost& host() { return test::VmProgram::host(); }
    VmInstance* vm() { return program->vm; }

    VmModule* install(std::uint32_t index, const tools::UnlinkedModule& module, const std::vector<std::uint16_t>& imports = {}) {
        return test::installModule(host(), vm(), index, {module.file.data(), 44 + module.code.size()}, module.data, imports);
    }

    void addInfoRecord(VmModule* m) {
        std::vector<std::uint8_t> info(52, 0);
        wrU32(&info[0], kModuleInfoRecordTag);
        wrU32(&info[4], m->codeRecordHandle);
        wrU32(host().record(m->codeRecordHandle) + 32, host().addRecord(info.data(), 52));
    }

    // The module the loader makes again from counter's code record (its
    // index 2 is taken, so it gets 3).
    VmModule* remade() {
        VmStatus s = 1;
        VmModule* m = vmNewModule(vm(), counterCode, &s);
        EXPECT_EQ(s, status::kOk);
        return m;
    }

    static std::vector<std::uint16_t> table(const VmModule* m) {
        return {m->slotIndexes, m->slotIndexes + m->slotCapacity};
    }

    std::unique_ptr<test::VmProgram> program;
    tools::UnlinkedModule base, counter;
    std::uint32_t list = 0, counterCode = 0;
};

std::vector<std::uint16_t> grownTable(std::vector<std::uint16_t> used) {
    used.resize(255, kNone);
    return used;
}

TEST_F(LinkTables, GrowAndShrinkCases) {
    struct Case {
        const char* what;
        std::function<VmModule*(LinkTables&, VmModule*)> steps;
        std::uint16_t count;
        std::vector<std::uint16_t> table;
        bool grownFirst;  // the steps start from the grown module and keep its table block
    } cases[] = {
        {"made: the fixed slots only", [](LinkTables&, VmModule* m) { return m; }, 3, {3, kNone, kNone}, false},
        {"grown: the listed entries behind the fixed slots",
         [](LinkTables& t, VmModule* m) { return vmGrowLinkTable(t.vm(), m); }, 5, grownTable({3, kNone, kNone, 7, 9}),
         false},
        {"grown again: unchanged", [](LinkTables& t, VmModule* m) { return vmGrowLinkTable(t.vm(), m); }, 5,
         grownTable({3, kNone, kNone, 7, 9}), true},
        {"shrunk: the entries in use",
         [](LinkTables& t, VmModule* m) { return vmShrinkLinkTable(t.vm(), vmGrowLinkTable(t.vm(), m)); }, 5,
         {3, kNone, kNone, 7, 9}, false},
        {"an entry appended while grown is kept by the shrink",
         [](LinkTables& t, VmModule* m) {
             VmModule* grown = vmGrowLinkTable(t.vm(), m);
             vmModuleSlotOf(t.vm(), grown, 12);
             return vmShrinkLinkTable(t.vm(), grown);
         },
         6, {3, kNone, kNone, 7, 9, 12}, false},
        {"a list record of another module is not taken",
         [](LinkTables& t, VmModule* m) {
             wrU16(host().record(t.list) + 4, static_cast<std::uint16_t>(t.counterCode + 1));
             return vmGrowLinkTable(t.vm(), m);
         },
         3, grownTable({3, kNone, kNone}), false},
        {"shrunk without memory: the grown table stays",
         [](LinkTables& t, VmModule* m) {
             host().failAllocation = host().allocationPoints + 1;
             return vmShrinkLinkTable(t.vm(), m);
         },
         5, grownTable({3, kNone, kNone, 7, 9}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        VmModule* m = remade();
        ASSERT_NE(m, nullptr);
        const std::uint16_t* before = nullptr;
        if (c.grownFirst) {
            ASSERT_EQ(vmGrowLinkTable(vm(), m), m);
            before = m->slotIndexes;
        }
        VmModule* after = c.steps(*this, m);
        ASSERT_EQ(after, m);  // the record stays where it is
        EXPECT_EQ(vmModuleTableGet(vm(), after->moduleIndex), after);
        EXPECT_EQ(after->slotCount, c.count);
        EXPECT_EQ(after->slotCapacity, c.table.size());
        EXPECT_EQ(table(after), c.table);
        if (c.grownFirst) {
            // A copy: the module record is packed, and the comparison takes a reference.
            const auto* indexes = after->slotIndexes;
            EXPECT_EQ(indexes, before);
        }
    }
}

// Without memory for the larger table the grow answers none and leaves the
// module as it was made.
TEST_F(LinkTables, AGrowWithoutMemoryAnswersNone) {
    VmModule* m = remade();
    ASSERT_NE(m, nullptr);
    const std::uint16_t* made = m->slotIndexes;
    host().failAllocation = host().allocationPoints + 1;
    EXPECT_EQ(vmGrowLinkTable(vm(), m), nullptr);
    const std::uint16_t* after = m->slotIndexes;  // a copy of the packed record's member
    EXPECT_EQ(after, made);
    EXPECT_EQ(m->slotCapacity, 3u);
    EXPECT_EQ(table(m), (std::vector<std::uint16_t>{3, kNone, kNone}));
}

// Listed entries that would not fit 255 slots are not taken; the module's
// fixups are then not current, so it is linked afresh.
TEST_F(LinkTables, ListedEntriesBeyondTheLinkCapacityAreNotRestored) {
    wrU16(host().record(list) + 6, 253);
    VmModule* m = remade();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(vmGrowLinkTable(vm(), m), m);
    EXPECT_EQ(m->slotCount, 3u);
    EXPECT_EQ(m->slotCapacity, 255u);
}

} // namespace
} // namespace tarnel::jvm
