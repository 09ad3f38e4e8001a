#include "jvm/natives/test/TestNatives.h"

#include "jvm/core/Collector.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmServices.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"

#include <algorithm>
#include <iterator>

namespace tarnel::jvm::test {

namespace {

// (int a, long b) -> long: b * 2 + a.
VmStatus intLong(VmThread* t) {
    NativeCallScope scope;
    const std::uint64_t r = static_cast<std::uint64_t>(natLongArg(t, 1) * 2 + natIntArg(t, 0));
    JavaSlot::setLong(natArgs(t), static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r >> 32));
    return status::kOk;
}

// (this, int x) -> int: x + 1 in the cell of `this`.
VmStatus instanceInt(VmThread* t) {
    NativeCallScope scope;
    JavaSlot::setInt(natArgs(t), static_cast<std::uint32_t>(natIntArg(t, 1) + 1));
    return status::kOk;
}

// (int s) -> int: answers s, the result cell left as it is.
VmStatus answer(VmThread* t) {
    nativeProbe().rowSeen = vmStatusBlock().nativeRow;
    return static_cast<VmStatus>(natIntArg(t, 0));
}

VmStatus throwBadArgument(VmThread* t) { return natThrowBadArgument(t, "Invalid offset or length"); }

// (int n): n new int arrays of 4 elements.
VmStatus makeArrays(VmThread* t) {
    NativeCallScope scope;
    for (std::int32_t i = 0; i < natIntArg(t, 0); ++i) {
        const ObjectRef a = vmNewArray(t, 5, 4, false);
        if (!a) return status::kOutOfMemory;
        nativeProbe().made.push_back(a);
    }
    return status::kOk;
}

// (int n, int m): n arrays, then the probe's method with m (a Java method
// that has "make_arrays" make m more); the keep-alive count afterwards.
VmStatus makeThenCall(VmThread* t) {
    NativeCallScope scope;
    const std::int32_t m = natIntArg(t, 1);
    if (const VmStatus s = makeArrays(t)) return s;
    const MethodRef method = vmFindMethodByName(t, nativeProbe().method.data());
    if (const VmStatus s = vmEnsureStack(t, 2)) return s;
    JavaSlot::setInt(vmNativeStackSlot(t, 0), static_cast<std::uint32_t>(m));
    vmNativeAdjustStack(t, 1);
    nativeProbe().callStatus = vmCallMethod(t, method);
    nativeProbe().keepAliveInside = t->vm->keepAliveCount;
    return status::kOk;
}

// (int x) -> int: the probe's method called with x; its result.
VmStatus callWithInt(VmThread* t) {
    NativeCallScope scope;
    const MethodRef method = vmFindMethodByName(t, nativeProbe().method.data());
    if (const VmStatus s = vmEnsureStack(t, 2)) return s;
    JavaSlot::setInt(vmNativeStackSlot(t, 0), natArgs(t)[0]);
    vmNativeAdjustStack(t, 1);
    nativeProbe().callStatus = vmCallMethod(t, method);
    if (nativeProbe().callStatus != status::kOk) return nativeProbe().callStatus;
    JavaSlot::setInt(natArgs(t), *vmNativeStackSlot(t, 1));  // the method's result, on top
    vmNativeAdjustStack(t, -1);
    return status::kOk;
}

// (int x) -> int: a tail call of the probe's method with x + 1.
VmStatus tailCall(VmThread* t) {
    NativeCallScope scope;
    const MethodRef method = vmFindMethodByName(t, nativeProbe().method.data());
    if (!method) return status::kError;
    if (const VmStatus s = vmEnsureStack(t, 3)) return s;
    const std::uint32_t x = natArgs(t)[0];
    vmNativeAdjustStack(t, -1);
    JavaSlot::setInt(vmNativeStackSlot(t, 0), x + 1);
    vmNativeAdjustStack(t, 1);
    *vmNativeStackSlot(t, 0) = method & 0xFFFF;
    *vmNativeStackSlot(t, -1) = method >> 16;
    return status::kRunDescribedMethod;
}

// () -> object: a new instance of the probe's class, to be constructed.
VmStatus newConstructed(VmThread* t) {
    NativeCallScope scope;
    const ObjectRef o = vmNewInstanceByName(t, nativeProbe().cls.data());
    if (!o) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(t), o);
    return status::kRunConstructor;
}

// (int class index): the class of the native's module whose initialiser runs first.
VmStatus initialiseFirst(VmThread* t) {
    t->vm->classInitWord = vmMakeClassRef(t->module->moduleIndex, static_cast<std::uint32_t>(natIntArg(t, 0)));
    return status::kRunClassInitialiser;
}

// (int x) -> int: x, read back after the stack grew (and moved).
VmStatus growThenRead(VmThread* t) {
    NativeCallScope scope;
    if (const VmStatus s = vmEnsureStack(t, 1500)) return s;
    nativeProbe().argumentAfterGrowth = natArgs(t)[0];
    return status::kOk;
}

// () : gives up the processor (the thread goes behind the other runnable ones) and answers 1.
// (int n): n new int arrays, then a full collection; the arrays that came
// through it whole.
VmStatus makeThenCollect(VmThread* t) {
    NativeCallScope scope;
    if (const VmStatus s = makeArrays(t)) return s;
    vmCollect(t->vm, gckind::kFull);
    for (const ObjectRef a : nativeProbe().made)
        if (vmIsValidRef(t->vm, a) && vmRefArrayLength(t->vm, a) == 4) ++nativeProbe().survivors;
    return status::kOk;
}

VmStatus yieldNow(VmThread* t) { return vmThreadYield(t); }

struct Entry {
    const char* name;
    NativeFunction function;
};
constexpr Entry kEntries[] = {
    {"int_long", intLong},         {"instance_int", instanceInt},     {"answer", answer},
    {"throw_bad_argument", throwBadArgument}, {"make_arrays", makeArrays}, {"make_then_call", makeThenCall},
    {"call_with_int", callWithInt}, {"tail_call", tailCall},           {"new_constructed", newConstructed},
    {"initialise_first", initialiseFirst}, {"grow_then_read", growThenRead}, {"yield", yieldNow},
    {"make_then_collect", makeThenCollect},
};

} // namespace

NativeProbe& nativeProbe() {
    static NativeProbe probe;
    return probe;
}

const NativeRow* testNativeTable() {
    static const std::vector<NativeRow> rows = [] {
        std::vector<NativeRow> r(natNativeTable(), natNativeTable() + kNativeRowsCount);
        for (std::size_t i = 0; i < std::size(kEntries); ++i) r[i] = {nullptr, kEntries[i].function};
        return r;
    }();
    return rows.data();
}

const std::map<std::string, std::uint32_t>& testNativeRows() {
    static const std::map<std::string, std::uint32_t> rows = [] {
        std::map<std::string, std::uint32_t> r;
        for (std::size_t i = 0; i < std::size(kEntries); ++i) r[kEntries[i].name] = static_cast<std::uint32_t>(i);
        r["unsupported"] = 1080;  // a row no native fills
        r["separator"] = kNativeSeparatorRow;
        r["end_row"] = kNativeRowsCount - 1;  // the row without a function
        r["past_the_end"] = kNativeRowsCount;
        return r;
    }();
    return rows;
}

} // namespace tarnel::jvm::test
