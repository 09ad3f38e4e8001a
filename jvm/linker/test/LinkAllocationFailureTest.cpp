// Every allocation point of a program that links modules, runs their code,
// removes them and links another in turn failing: the program ends with its
// answer or with the status of the step that could not get its memory, and
// the heap stays sound (the handle table's and transient memory's own
// checks pass, no temporary block is left over, every live handle is
// reachable). CI sweeps a bounded range; TARNEL_VM_FAIL_SWEEP=full sweeps
// every point.
#include "jvm/core/Collector.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/test/ReachabilityChecker.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/Breakpoints.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::FakeHost;

constexpr std::uint32_t kFailureCounter = 1, kCaller = 2, kSecondCounter = 3;
// The program's own status for a module that may not be removed (no step of
// the VM gives it).
constexpr VmStatus kStillInUse = 1000;

// The program's VM: the runtime module, counter, caller importing counter,
// and a second copy of counter, all installed as the code store leaves
// them and none linked yet.
class LinkingProgram {
public:
    LinkingProgram() : program_(std::make_unique<test::VmProgram>()) {
        test::installRuntime(host(), vm());
        install(kFailureCounter, counter_, {});
        install(kCaller, caller_, {kFailureCounter});
        install(kSecondCounter, counter_, {});
    }

    static FakeHost& host() { return test::VmProgram::host(); }
    VmInstance* vm() { return program_->vm; }

    // Links caller (and with it runtime and counter), calls Counter.bump
    // through caller twice on a new Counter, removes caller and counter once
    // nothing uses them, links the second counter and bumps a Counter of it.
    // The answer adds the results of the calls and 100 for each module that
    // went; the status is that of the first step that failed.
    VmStatus run(std::uint32_t* answer) {
        std::uint32_t total = 0;
        VmStatus s = link(kCaller);
        if (s != status::kOk) return s;
        {
            const ObjectRef c = vmAllocObject(nullptr, vm(), vmMakeClassRef(kFailureCounter, 0), false);
            if (!c) return status::kOutOfMemory;
            VmPin pin(vm(), c);
            for (const auto& [name, by] : {std::pair{"Caller.call", 5u}, std::pair{"Caller.again", 37u}}) {
                if ((s = call(kCaller, caller_.methods.at(name), {c, by}, &total)) != status::kOk) return s;
            }
        }
        for (std::uint32_t index : {kCaller, kFailureCounter}) {
            VmModule* m = vmModuleTableGet(vm(), index);
            if (vmCanRemoveModule(vm(), m, 0) != 0) return kStillInUse;
            vmModuleMarkForRemoval(m);
            if (index == kCaller) vmModuleTableGet(vm(), kFailureCounter)->useCount = 0;  // caller's use of it goes with it
        }
        // A collection may already have taken out a marked module.
        vmRemoveMarkedModules(vm());
        for (std::uint32_t index : {kCaller, kFailureCounter}) total += vmModuleTableGet(vm(), index) ? 0 : 100;
        if ((s = link(kSecondCounter)) != status::kOk) return s;
        const ObjectRef c = vmAllocObject(nullptr, vm(), vmMakeClassRef(kSecondCounter, 0), false);
        if (!c) return status::kOutOfMemory;
        VmPin pin(vm(), c);
        if ((s = call(kSecondCounter, counter_.methods.at("Counter.bump"), {c, 9}, &total)) != status::kOk) return s;
        *answer = total;
        return status::kOk;
    }

private:
    void install(std::uint32_t index, const tools::UnlinkedModule& module, const std::vector<std::uint16_t>& imports) {
        VmModule* m = test::installModule(host(), vm(), index, {module.file.data(), 44 + module.code.size()}, module.data,
                                          imports);
        ASSERT_NE(m, nullptr);
        if (!imports.empty()) vmModuleTableGet(vm(), imports[0])->useCount = 1;  // as loading counts the import
    }

    // Links the module; the class table then maps the class ids handed out,
    // as the start-up's does.
    VmStatus link(std::uint32_t index) {
        const LinkServices services{[this](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
            const auto key = std::make_pair(m->moduleIndex, classIndex);
            return classIds_.try_emplace(key, static_cast<std::uint16_t>(classIds_.size() + 1)).first->second;
        }};
        const VmStatus s = vmLinkModule(vm(), vmModuleTableGet(vm(), index), services, nullptr);
        tableModules_.assign(2 * (classIds_.size() + 1), 0);
        tableIndexes_.assign(classIds_.size() + 1, 0);
        for (const auto& [key, id] : classIds_) {
            wrU16(&tableModules_[2 * id], static_cast<std::uint16_t>(key.first));
            tableIndexes_[id] = static_cast<std::uint8_t>(key.second);
        }
        vm()->classTableModules = tableModules_.data();
        vm()->classTableIndexes = tableIndexes_.data();
        vm()->classTableCount = static_cast<std::uint32_t>(tableIndexes_.size());
        return s;
    }

    // Runs the method to its end; its int result is added to `total`. An
    // out of memory that the method did not catch ends it with 6.
    VmStatus call(std::uint32_t module, std::uint32_t offset, const std::vector<std::uint32_t>& args, std::uint32_t* total) {
        std::uint64_t result = 0;
        const VmStatus s = program_->callAt(module, offset, args, &result);
        if (s != status::kThreadFinished) return s;
        *total += static_cast<std::uint32_t>(result);
        return status::kOk;
    }

    std::unique_ptr<test::VmProgram> program_;
    tools::UnlinkedModule counter_ = tools::writeUnlinkedModule(test::counterModule(78));
    tools::UnlinkedModule caller_ = tools::writeUnlinkedModule(test::callerModule());
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> classIds_;
    std::vector<std::uint8_t> tableModules_, tableIndexes_;
};

struct Outcome {
    std::string text, output;
    VmStatus status;
    std::uint32_t answer;
    std::uint64_t points;
};

// Runs the program with allocation point `failAt` (counted from the
// program's start; 0: none) failing, and checks the heap afterwards.
Outcome runFailing(std::uint64_t failAt) {
    LinkingProgram p;
    FakeHost& host = LinkingProgram::host();
    const std::uint64_t base = host.allocationPoints;
    host.failAllocation = failAt ? base + failAt : 0;
    Outcome o{};
    o.status = p.run(&o.answer);
    o.points = host.allocationPoints - base;
    host.failAllocation = 0;
    VmInstance* vm = p.vm();
    o.text = vm->textBuffer;
    o.output = host.output;
    EXPECT_TRUE(vmHandleTableIsIntact(vm)) << "failing point " << failAt;
    EXPECT_TRUE(vmTransientCheck(&vm->transient, nullptr)) << "failing point " << failAt;
    EXPECT_NO_THROW(vmTransientLeakCheck(&vm->transient, vm)) << "failing point " << failAt;
    for (const FakeHost::Fatal& f : host.fatals)
        ADD_FAILURE() << "failing point " << failAt << ": fatal " << f.code << " " << f.detail;
    EXPECT_EQ(vmCollect(vm, gckind::kFull), status::kOk);
    EXPECT_EQ(test::reachableHandles(vm), test::liveHandles(vm)) << "failing point " << failAt;
    return o;
}

TEST(AllocationFailures, EachFailingAllocationOfLinkingAndRemovingModulesEndsCleanly) {
    const Outcome clean = runFailing(0);
    ASSERT_EQ(clean.status, status::kOk);
    ASSERT_EQ(clean.answer, 5u + 42u + 200u + 9u);
    ASSERT_GT(clean.points, 10u);
    const char* sweep = std::getenv("TARNEL_VM_FAIL_SWEEP");
    const bool full = sweep && std::string_view(sweep) == "full";
    const std::uint64_t stride = std::max<std::uint64_t>(7, clean.points / 30);
    for (std::uint64_t k = 1; k <= clean.points; k += (full || k < 60) ? 1 : stride) {
        const Outcome o = runFailing(k);
        // A fixup record the flash refuses fails the link with 61 and the
        // record's size in the text; a use check that cannot get its module
        // set answers 1 (traced), and the module stays.
        const bool refusedRecord = o.status == 61 && o.text.find(" exceeds max record size of ") != std::string::npos;
        const bool uncheckedUse = o.status == kStillInUse && o.output.find("VM:CCUVv=1\n") != std::string::npos;
        if (o.status != status::kOk)
            EXPECT_TRUE(o.status == status::kOutOfMemory || o.status == 6 || refusedRecord || uncheckedUse)
                << "point " << k << ": status " << o.status << ", " << o.text << "\n" << o.output;
        else
            EXPECT_EQ(o.answer, clean.answer) << "point " << k;
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace
} // namespace tarnel::jvm
