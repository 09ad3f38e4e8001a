#include "jvm/core/test/VmProgram.h"

#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

namespace tarnel::jvm::test {

namespace {

VmStatus printInt(VmThread* t) {
    vmPrintf(t->vm, "value=%d\n", static_cast<std::int32_t>(t->sp[0]));
    return status::kOk;
}

VmStatus printLong(VmThread* t) {
    const std::uint64_t v = t->sp[0] | (std::uint64_t{t->sp[1]} << 32);
    vmPrintf(t->vm, "long=%" PRId64 "\n", static_cast<std::int64_t>(v));
    return status::kOk;
}

VmStatus yieldThread(VmThread* t) { return vmThreadYield(t); }

VmStatus sleepThread(VmThread* t) { return vmThreadSleep(t, t->sp[0]); }

// Object.wait (with a time-out in ticks), notify and notifyAll on the argument object.
VmStatus waitOn(VmThread* t) {
    return vmRefHandle(t->sp[0]) == 0 ? status::kNullPointer : vmThreadWait(t, t->sp[0], t->sp[1]);
}
VmStatus notifyOn(VmThread* t) {
    return vmRefHandle(t->sp[0]) == 0 ? status::kNullPointer : vmThreadNotify(t, t->sp[0]);
}
// Leaves the exception of the status in the argument pending (the native returns 0).
VmStatus throwStatus(VmThread* t) { return vmStatusToThrow(t, t->sp[0]); }
// Asks for the static initialiser of the class (index in the native's module) to run.
VmStatus runInitialiser(VmThread* t) {
    t->vm->classInitWord = vmMakeClassRef(t->module->moduleIndex, t->sp[0]);
    return status::kRunClassInitialiser;
}
// Returns a new object of the class (index in the native's module), to be constructed.
VmStatus makeObject(VmThread* t) {
    const ObjectRef o = vmAllocObject(t, t->vm, vmMakeClassRef(t->module->moduleIndex, t->sp[0]), false);
    if (!o) return status::kOutOfMemory;
    t->sp[0] = o;
    return status::kRunConstructor;
}
// Arguments: a code offset in the native's module and a value; calls that
// method with the value plus one, whose result becomes the native's.
VmStatus tailCall(VmThread* t) {
    const std::uint32_t offset = t->sp[0], value = t->sp[1];
    t->stackTop = t->sp;  // its own two argument words dropped
    *t->stackTop++ = value + 1;
    t->stackTop[0] = offset;
    t->stackTop[1] = t->module->moduleIndex;
    return status::kRunDescribedMethod;
}
// Hands a text of as many letters as the argument says (a to z, over and
// over, at most 1000) to an attached debugger, as the debugger print service does.
VmStatus debugPrint(VmThread* t) {
    char text[1001];
    const std::uint32_t n = std::min<std::uint32_t>(t->sp[0], 1000);
    for (std::uint32_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    text[n] = 0;
    if (t->vm->debuggerSession && t->vm->debugOutputText) t->vm->debugOutputText(t->vm, text);
    return status::kOk;
}
// Runs a collection of the kind in the argument.
VmStatus collectNow(VmThread* t) {
    vmCollect(t->vm, t->sp[0]);
    return status::kOk;
}
// Answers a new string holding the bytes of the byte array in the argument.
VmStatus makeString(VmThread* t) {
    const ObjectRef s = vmByteArrayToString(t, t->vm, t->sp[0], false);
    if (!s) return status::kOutOfMemory;
    t->sp[0] = s;
    return status::kOk;
}
VmStatus notifyAllOn(VmThread* t) {
    return vmRefHandle(t->sp[0]) == 0 ? status::kNullPointer : vmThreadNotifyAll(t, t->sp[0]);
}

// A row's name is a name record, as the linker reads it when it binds a
// native: package, class, method and signature text, each ended by NUL. The
// rows name no package or class, so no module's native binds to them by name;
// the modules here name their rows by index (VmProgram::nativeRows).
#define TEST_ROW_NAME(method) "\0\0" method "\0"
const NativeRow kRows[] = {
    {TEST_ROW_NAME("print_int"), printInt},
    {TEST_ROW_NAME("print_long"), printLong},
    {TEST_ROW_NAME("yield"), yieldThread},
    {TEST_ROW_NAME("sleep"), sleepThread},
    {TEST_ROW_NAME("wait"), waitOn},
    {TEST_ROW_NAME("notify"), notifyOn},
    {TEST_ROW_NAME("notify_all"), notifyAllOn},
    {TEST_ROW_NAME("throw_status"), throwStatus},
    {TEST_ROW_NAME("run_initialiser"), runInitialiser},
    {TEST_ROW_NAME("make_object"), makeObject},
    {TEST_ROW_NAME("tail_call"), tailCall},
    {TEST_ROW_NAME("collect"), collectNow},
    {TEST_ROW_NAME("make_string"), makeString},
    {TEST_ROW_NAME("debug_print"), debugPrint},
    {nullptr, nullptr},
};
#undef TEST_ROW_NAME

} // namespace

const std::map<std::string, std::uint32_t>& VmProgram::nativeRows() {
    static const std::map<std::string, std::uint32_t> rows = {{"print_int", 0}, {"print_long", 1}, {"yield", 2}, {"sleep", 3},
                                                                {"wait", 4},      {"notify", 5},     {"notify_all", 6},
                                                                {"throw_status", 7}, {"run_initialiser", 8},
                                                                {"make_object", 9},   {"tail_call", 10},
                                                                {"collect", 11},      {"make_string", 12},
                                                                {"debug_print", 13}};
    return rows;
}

VmProgram::VmProgram(const FakeHostConfig& config) {
    host().reset(config);
    host().nativeRows = kRows;
    vm = host().createVm();
    if (vmSetupThreads(vm) != status::kOk) throw std::runtime_error("thread set-up failed");
    // The flash chunk bitmap, as System Startup makes it: one bit per record handle.
    vm->flashRecordBitmap = static_cast<std::uint32_t*>(
        vmTransientHeapAlloc(&vm->transient, vmBitArrayBytes(vm->maxHandles), ttag::kFixed));
    if (!vm->flashRecordBitmap) throw std::runtime_error("no flash chunk bitmap");
    vmBitArrayClear(vm->flashRecordBitmap, vm->maxHandles);
    vtableCache_.assign(256, nullptr);
    vm->vtableCache = vtableCache_.data();
    vm->vtableCacheCapacity = 256;
    classModules_.assign(1, 0);  // class id 0 is no class
    classIndexes_.assign(1, 0);
}

VmModule* VmProgram::load(const std::string& source) {
    const std::uint32_t moduleIndex = static_cast<std::uint32_t>(modules_.size()) + 1;
    AssemblerOptions options;
    options.moduleIndex = moduleIndex;
    options.firstClassId = static_cast<std::uint32_t>(classModules_.size());
    options.natives = natives;
    options.packName = packName;
    for (const AssembledModule& loaded : modules_) options.imports[loaded.name] = &loaded;
    AssembledModule assembled = assembleModule(source, options);
    modules_.push_back(std::move(assembled));
    const AssembledModule& a = modules_.back();

    const std::uint32_t code = host().addRecord(a.image.data(), static_cast<std::uint32_t>(a.image.size()));
    const std::vector<std::uint8_t> dataRecord = a.dataRecord();
    const std::uint32_t data = host().addRecord(dataRecord.data(), static_cast<std::uint32_t>(dataRecord.size()));
    std::vector<std::uint8_t> vtable = a.vtableRecord;
    wrU16(&vtable[8], static_cast<std::uint16_t>(code));
    const std::uint32_t vt = host().addRecord(vtable.data(), static_cast<std::uint32_t>(vtable.size()));

    VmModule* m = vmNewModuleRecord(vm);
    m->codeRecordHandle = code;
    m->dataRecordHandle = data;
    m->vtableRecordHandle = vt;
    const auto slots = static_cast<std::uint16_t>(1 + a.imports.size());
    m->slotIndexes = static_cast<std::uint16_t*>(vmTransientHeapAlloc(&vm->transient, 2u * (slots + 4), ttag::kFixed));
    m->slotIndexes[0] = static_cast<std::uint16_t>(moduleIndex);
    for (std::size_t i = 0; i < a.imports.size(); ++i)
        for (std::size_t k = 0; k + 1 < modules_.size(); ++k)
            if (modules_[k].name == a.imports[i]) m->slotIndexes[1 + i] = static_cast<std::uint16_t>(k + 1);
    m->slotCount = slots;
    m->slotCapacity = static_cast<std::uint16_t>(slots + 4);
    m->staticsCount = a.staticSlots;
    m->callCacheBytes = 4 * (a.callCacheSlots ? a.callCacheSlots : 1);
    m->callCache = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, m->callCacheBytes, ttag::kFixed));
    std::memset(m->callCache, 0xFF, m->callCacheBytes);
    auto* maps = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, static_cast<std::uint32_t>(a.referenceMaps.size()), ttag::kFixed));
    std::copy(a.referenceMaps.begin(), a.referenceMaps.end(), maps);
    m->referenceMaps = maps;
    vmSetModuleSlot(vm, m, moduleIndex);
    vmModuleSyncPointers(m, vm);

    for (std::size_t i = 0; i < a.classIds.size(); ++i) {
        classModules_.push_back(static_cast<std::uint16_t>(moduleIndex));
        classIndexes_.push_back(static_cast<std::uint8_t>(i));
    }
    const auto n = static_cast<std::uint32_t>(classModules_.size());
    std::vector<std::uint8_t> modulesRecord(6 + 2 * n, 0), indexRecord(6 + n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        wrU16(&modulesRecord[6 + 2 * i], classModules_[i]);
        indexRecord[6 + i] = classIndexes_[i];
    }
    wrU16(&indexRecord[4], static_cast<std::uint16_t>(n));
    vm->classTableModuleRecord = host().addRecord(modulesRecord.data(), static_cast<std::uint32_t>(modulesRecord.size()));
    vm->classTableIndexRecord = host().addRecord(indexRecord.data(), static_cast<std::uint32_t>(indexRecord.size()));
    vm->classTableCount = n;
    vmRebaseFlashPointers(vm);
    vmSetStateFlag(vm, vmstate::kStarted);
    vmRefreshVtableCache(vm, true);
    return m;
}

VmThread* VmProgram::start(const std::string& qualified, std::uint32_t priority) {
    VmThread* t = vmStartThreadAt(vm, 0, vmModuleTableGet(vm, 1), method(qualified));
    if (!t) throw std::runtime_error("cannot start a thread");
    vmThreadSetPriority(t, priority);
    return t;
}

VmStatus VmProgram::call(const std::string& qualified, const std::vector<std::uint32_t>& args, std::uint64_t* result,
                         std::size_t module, std::vector<VmStatus>* slices) {
    return callAt(static_cast<std::uint32_t>(module + 1), method(qualified, module), args, result, slices);
}

VmStatus VmProgram::callAt(std::uint32_t moduleIndex, std::uint32_t offset, const std::vector<std::uint32_t>& args,
                           std::uint64_t* result, std::vector<VmStatus>* slices) {
    // The thread, its stack and its first frame are allocations too: when
    // one fails the call answers out of memory, as the VM would.
    VmThread* t = vmCreateThread(vm, 0);
    if (!t) return status::kOutOfMemory;
    std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
    if (!slots) {
        vmKillThread(vm, t);
        return status::kOutOfMemory;
    }
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + kFirstStackSlots;
    for (std::uint32_t a : args) *t->stackTop++ = a;
    std::uint32_t* base = t->stackBase;
    t->module = vmModuleTableGet(vm, moduleIndex);
    if (!vmPushBottomFrame(t, offset)) {
        vmKillThread(vm, t);
        return status::kOutOfMemory;
    }
    const std::uint32_t index = t->index;
    VmStatus s;
    do {
        s = vmInterpret(vmThreadByIndex(vm, index));
        if (slices) slices->push_back(s);
    } while (s == status::kBudgetUsed);
    t = vmThreadByIndex(vm, index);
    base = t->stackBase;
    if (result) *result = base[0] | (std::uint64_t{base[1]} << 32);
    vmKillThread(vm, t);
    return s;
}

} // namespace tarnel::jvm::test
