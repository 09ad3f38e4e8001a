/*
 * Checks the pass that links a module's data section, and the one that undoes it. The pass works
 * on a copy in `record`, an 8-byte header followed by the data, and takes an id for each class
 * from the registrar it is given. The tests read the linked copy through DataSectionReader or
 * compare it byte for byte with the file's data. The imported base module has to be installed
 * first, because the library's references are resolved against it.
 */
#include "jvm/linker/DataPass.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

class DataPass : public test::LinkerTest {
protected:
    // Class ids from 40 on, one per registered class.
    ClassRegistrar registrar() {
        return [this](const VmModule*, std::uint32_t) -> std::optional<std::uint16_t> {
            // The count is compared before it is lowered: 1 lets one class through and refuses the
            // second, while the starting value of -1 moves away from 0 and refuses none.
            if (refuseAfter-- == 0) return std::nullopt;
            return nextId++;
        };
    }
    std::uint16_t nextId = 40;
    int refuseAfter = -1;
};

TEST_F(DataPass, LinksACopyOfTheDataRecord) {
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        install(1, tools::writeUnlinkedModule(test::baseModule()));
        const tools::UnlinkedModule lib = tools::writeUnlinkedModule(test::libraryModule(version));
        VmModule* m = install(2, lib, {1});
        std::vector<std::uint8_t> record;
        // Ids run on from one round to the next, as nextId is not set back, so the expected ids
        // are counted from here and not from 40.
        const std::uint16_t firstId = nextId;
        ASSERT_EQ(vmDataPass(vm, m, registrar(), &record), status::kOk);
        EXPECT_EQ(rdU32(&record[0]), 0xFFFFDA7Au);
        // The second header word holds the index of the module the copy is linked for, here 2;
        // unlinking sets it to 0.
        EXPECT_EQ(rdU32(&record[4]), 2u);
        const DataSectionReader ds({record.data() + 8, record.size() - 8});
        EXPECT_TRUE(ds.linked());
        EXPECT_EQ(ds.u16(ds.classDescriptor(0) + descfield::kClassId), firstId);
        EXPECT_EQ(ds.u16(ds.classDescriptor(1) + descfield::kClassId), firstId + 1);
        EXPECT_FALSE(ds.laidOut(ds.classDescriptor(1)));
        // lang.Root of the import: link slot 1, class 0.
        EXPECT_EQ(record[8 + lib.classRefs[0] + 6], 1u);
        EXPECT_EQ(record[8 + lib.classRefs[0] + 7], 0u);
        // Circle's superclass names the module itself.
        EXPECT_EQ(record[8 + lib.classes[1] + descfield::kSuper], 0u);
        // The stored record is left as it was.
        EXPECT_FALSE(DataSectionReader({host().record(m->dataRecordHandle) + 8, lib.data.size()}).linked());
        // Prepares a new fixture state for the next version, which installs modules 1 and 2 again.
        SetUp();
    }
}

// Linking and unlinking again gives the module file's data section back.
TEST_F(DataPass, UnlinkingGivesTheFilesBytesBack) {
    struct Case {
        std::uint16_t version;
        bool brittle;
    } cases[] = {{78, false}, {74, false}, {78, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << (c.brittle ? " brittle" : ""));
        install(1, tools::writeUnlinkedModule(test::baseModule()));
        tools::UnlinkedModuleSpec spec = test::libraryModule(c.version);
        if (c.brittle) spec = test::brittle(spec);
        const tools::UnlinkedModule lib = tools::writeUnlinkedModule(spec);
        VmModule* m = install(2, lib, {1});
        std::vector<std::uint8_t> record;
        ASSERT_EQ(vmDataPass(vm, m, registrar(), &record), status::kOk);
        // Makes sure linking changed the bytes; otherwise the comparison after unlinking would
        // pass without proving anything.
        ASSERT_NE(std::vector<std::uint8_t>(record.begin() + 8, record.end()), lib.data);
        // Unlinking works in place on the record the data pass filled, so it must follow a
        // successful pass.
        ASSERT_EQ(vmUnlinkDataRecord(vm, m, &record), status::kOk);
        EXPECT_EQ(rdU32(&record[4]), 0u);
        EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 8, record.end()), lib.data);
        SetUp();
    }
}

TEST_F(DataPass, Failures) {
    install(1, tools::writeUnlinkedModule(test::baseModule()));
    const tools::UnlinkedModule lib = tools::writeUnlinkedModule(test::libraryModule(78));
    VmModule* m = install(2, lib, {1});
    std::vector<std::uint8_t> record;
    refuseAfter = 1;  // the second class is refused
    EXPECT_EQ(vmDataPass(vm, m, registrar(), &record), kLinkFailed);

    tools::UnlinkedModuleSpec lonely = test::libraryModule(78);
    lonely.name = "lonely";
    VmModule* orphan = install(3, tools::writeUnlinkedModule(lonely), {3});  // its import is itself
    vm->textBuffer[0] = 0;
    // Registration succeeds again, so the failure below comes from the missing lang.Root and not
    // from a refused class.
    refuseAfter = -1;
    EXPECT_EQ(vmDataPass(vm, orphan, registrar(), &record), kLinkFailed);
    EXPECT_STREQ(vm->textBuffer, "Class 'lang.Root' not found.");
}

} // namespace
} // namespace tarnel::jvm
