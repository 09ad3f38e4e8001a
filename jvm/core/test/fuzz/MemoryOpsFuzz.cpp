// Fuzz target of the VM's memory management: the input is a sequence of
// operations (allocate a node, link, unlink, allocate an array, resize it,
// flush RAM to flash, move a graph to flash or back into RAM, write to a
// flushed object, group a graph or expand a group, persist a graph at once
// or through a deferred scope, collect) run in the hard test mode, where
// every allocation point collects first. After every
// explicit collection the independent reachability checker must agree with
// the survivors, and the handle table and transient memory must pass their
// own checks; a disagreement aborts (a finding). Built plainly it runs the
// files named on its command line or `--random N` generated sequences.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ArrayResize.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/test/ReachabilityChecker.h"
#include "jvm/core/test/VmProgram.h"

#include "FuzzMain.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarnel::jvm;
using tarnel::jvm::test::FakeHostConfig;
using tarnel::jvm::test::VmProgram;

namespace {

constexpr const char* kModule = "module ops\nclass Node\n field a ref\n field b ref\n field id int\nend\n";
constexpr std::uint32_t kSlots = 8;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "memory ops: %s\n", what);
    std::abort();
}

struct Run {
    VmProgram program{FakeHostConfig{256u << 10, 1024, 1000}};
    VmInstance* vm = nullptr;
    ObjectRef roots = 0;

    Run() {
        program.load(kModule);
        vm = program.vm;
        vm->collector.stress = true;
        if (vmAllocObjectArray(nullptr, vm, &roots, vmMakeClassRef(1, 0), kSlots, 0) != status::kOk) finding("no roots");
        vm->processTable[0].processObject = roots;
    }
    ObjectRef root(std::uint32_t slot) { return rdU32(vmArrayElementPtr(vm, roots, 4 * (slot % kSlots))); }
    void setRoot(std::uint32_t slot, ObjectRef r) {
        if (std::uint8_t* p = vmArrayWritableElement(vm, roots, 4 * (slot % kSlots))) wrU32(p, r);
    }
    bool isNode(ObjectRef r) {
        return r != 0 && vmIsValidRef(vm, r) && !vmHeaderBit(vmRefToHeader(vm, r), hdr::kArray | hdr::kPiece);
    }
    bool isArray(ObjectRef r) {
        return r != 0 && vmIsValidRef(vm, r) && vmHeaderBit(vmRefToHeader(vm, r), hdr::kArray) &&
               vmObjectElementType(vmRefToHeader(vm, r)) == jtype::kInt;
    }
    void setField(ObjectRef node, std::uint32_t field, ObjectRef value) {
        if (std::uint8_t* p = vmMakeWritable(vm, node)) wrU32(p + 4 * (field % 2), value);
    }
    void check() {
        if (tarnel::jvm::test::reachableHandles(vm) != tarnel::jvm::test::liveHandles(vm)) finding("survivors differ from the reachable");
        if (!vmHandleTableIsIntact(vm)) finding("handle table damaged");
        if (!vmTransientCheck(&vm->transient, nullptr)) finding("transient memory damaged");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run run;
    std::size_t at = 0;
    auto next = [&]() -> std::uint32_t { return at < size ? data[at++] : 0; };
    for (int ops = 0; at < size && ops < 400; ++ops) {
        const std::uint32_t op = next() % 10, a = next(), b = next();
        const ObjectRef x = run.root(a), y = run.root(b);
        switch (op) {
        case 0: {  // a node, into a root or a field of a rooted node
            const ObjectRef n = vmAllocObject(nullptr, run.vm, vmMakeClassRef(1, 0), false);
            if (!n) break;
            if (a & 2) vmSetHeaderBit(vmRefToHeader(run.vm, n), hdr::kPersistable);  // may be grouped
            if (run.isNode(x) && (b & 1))
                run.setField(x, b >> 1, n);
            else
                run.setRoot(a, n);
            break;
        }
        case 1:  // link
            if (run.isNode(x)) run.setField(x, b, run.isNode(y) ? y : 0);
            break;
        case 2:  // unlink
            if (run.isNode(x) && (b & 1))
                run.setField(x, b >> 1, 0);
            else
                run.setRoot(a, 0);
            break;
        case 3: {  // an int array of up to 4095 elements
            ObjectRef array = 0;
            if (vmAllocArray(nullptr, run.vm, jtype::kInt, &array, static_cast<std::int32_t>((b << 4) | (a & 15)), 0) ==
                status::kOk)
                run.setRoot(a, array);
            break;
        }
        case 4:  // a new length for a rooted array
            if (run.isArray(x)) vmArrayChangeLength(nullptr, run.vm, x, static_cast<std::int32_t>(b * 17));
            break;
        case 5: {  // everything in RAM to flash, or the graph of a rooted node to flash or back into RAM
            VmStatus s = status::kOk;
            if (!run.isNode(x) || b % 3 == 0)
                vmFlushRamChunks(run.vm);
            else if (b % 3 == 1)
                s = vmMoveGraphToFlash(run.vm, x);
            else
                s = vmMakeGraphWritable(run.vm, x);
            if (s != status::kOk && s != status::kOutOfMemory) finding("graph move failed");
            break;
        }
        case 6:  // a write, which copies a flushed node back into RAM
            if (run.isNode(x)) run.setField(x, 1, run.isNode(y) ? y : 0);
            break;
        case 7:  // the graph of a rooted node into a group, or a group head back into RAM
            if (!run.isNode(x)) break;
            if (b & 1) {
                ObjectRef copy = 0;
                const VmStatus s = vmExpandGroup(run.vm, nullptr, x, &copy);
                if (s == status::kOk && copy != 0) run.setRoot(b >> 1, copy);
                if (s != status::kOk && s != status::kIllegalArgument && s != status::kOutOfMemory) finding("expansion failed");
            } else {
                const VmStatus s = vmGroupObject(run.vm, x);
                if (s != status::kOk && s != status::kGroupTooBig && s != status::kNonPersistable) finding("grouping failed");
            }
            break;
        case 8: {  // persistence: at once, or a request inside a deferred scope, or the scope's end
            VmStatus s = status::kOk;
            if (b % 3 == 0 && run.isNode(x)) {
                s = vmMakePersistentRetry(run.vm, x, true);
            } else if (b % 3 == 1 && run.isNode(x)) {
                vmBeginDeferredPersistence(run.vm);
                s = vmMakePersistent(run.vm, x, false);
            } else if (b % 3 == 2) {
                s = vmEndDeferredPersistence(run.vm);
            }
            if (s != status::kOk && s != status::kNonPersistable && s != status::kOutOfMemory) finding("persistence failed");
            break;
        }
        default:
            if (vmCollect(run.vm, a % 5) != status::kOk) finding("collection abandoned without a message");
            if (a % 5 != 0) run.check();
            break;
        }
    }
    while (run.vm->deferredPersistenceDepth != 0) vmEndDeferredPersistence(run.vm);
    if (vmCollect(run.vm, 2) != status::kOk) finding("final collection");
    run.check();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string s(3 * (1 + random() % 120), '\0');
        for (char& c : s) c = static_cast<char>(random());
        return s;
    };
    auto exercise = [](const std::string& s) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 20261218, generate, exercise);
}
#endif
