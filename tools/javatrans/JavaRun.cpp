// javarun: runs a translated Java program on the VM.
//
//   javarun [--times] [--file-check] [--link-check] <module file> [argument...]
//
// The arguments become main's String[]. With --times the processor time of
// storing and linking the module and that of the run go to standard error as
// "link <seconds> run <seconds>"; with --file-check the module must first
// pass the verifier's file check, with --link-check the verifier's link
// check once it is linked.
//
// The module is stored in the VM test support's flash databases as the code
// store leaves it, linked with the VM library's native table, its classes
// registered, and its entry point 0 (the program's main(String[]), resolved
// as the start-up resolves it) run. The program's output goes to standard
// output. The exit status follows the run's result: 0 for a normal end; 1
// when it ended with an uncaught exception, named on standard error as the
// JDK's launcher does; 2 for a module that does not link or a run that ends
// with another status (named on standard error).
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/ModuleVerifier.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/TypeLists.h"
#include "jvm/core/ModuleTag.h"
#include "jvm/core/PackedNames.h"
#include "jvm/host/VmSystem.h"
#include "jvm/linker/NewModule.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"

#include <cstdio>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace tarnel::jvm;

namespace {

// Code header word 28: the handle of the module's data record.
constexpr std::size_t kHeaderDataRecord = 28;

int fail(const std::string& text) {
    std::fprintf(stderr, "javarun: %s\n", text.c_str());
    return 2;
}

// Flushes the program's output so far to standard output.
void flushOutput(test::FakeHost& host) {
    std::fwrite(host.output.data(), 1, host.output.size(), stdout);
    std::fflush(stdout);
    host.output.clear();
}

// The class table records that System Startup writes for linked modules:
// class id i+1 is class i of module 1.
void registerClasses(VmInstance* vm, test::FakeHost& host, std::uint32_t classes) {
    const std::uint32_t n = classes + 1;  // class id 0 is no class
    std::vector<std::uint8_t> modules(6 + 2 * n, 0), indexes(6 + n, 0);
    for (std::uint32_t i = 1; i < n; ++i) {
        wrU16(&modules[6 + 2 * i], 1);
        indexes[6 + i] = static_cast<std::uint8_t>(i - 1);
    }
    wrU16(&indexes[4], static_cast<std::uint16_t>(n));
    vm->classTableModuleRecord = host.addRecord(modules.data(), static_cast<std::uint32_t>(modules.size()));
    vm->classTableIndexRecord = host.addRecord(indexes.data(), static_cast<std::uint32_t>(indexes.size()));
    vm->classTableCount = n;
    vmRebaseFlashPointers(vm);
    vmSetStateFlag(vm, vmstate::kStarted);
    vmRefreshVtableCache(vm, true);
}

// The processor time of the process so far: unlike the time of day, it does
// not grow with the load of other processes.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool times = false, check = false, linkCheck = false;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string option = argv[first];
        if (option == "--times") times = true;
        else if (option == "--file-check") check = true;
        else if (option == "--link-check") linkCheck = true;
        else return fail("unknown option " + option);
    }
    if (argc <= first) return fail("usage: javarun [--times] [--file-check] [--link-check] <module file> [argument...]");
    const char* path = argv[first];
    const double started = processorSeconds();
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) return fail(std::string("cannot read ") + path);
    if (file.size() < 44 || rdU32(file.data()) != tarnel::kModuleTag) return fail(std::string(path) + " is not a module file");
    const std::size_t codeEnd = 44 + rdU16(&file[38]), dataEnd = codeEnd + rdU16(&file[40]);
    if (dataEnd > file.size()) return fail(std::string(path) + " is cut short");

    test::VmProgram program;
    test::FakeHost& host = test::VmProgram::host();
    VmInstance* vm = program.vm;
    vm->nativeTable = natNativeTable();
    // The data record (behind its 8-byte header), then the code record whose
    // header names it, as the code store files them.
    std::vector<std::uint8_t> dataRecord(8, 0);
    wrU32(&dataRecord[0], 0xFFFFDA7A);
    dataRecord.insert(dataRecord.end(), file.begin() + static_cast<std::ptrdiff_t>(codeEnd), file.begin() + static_cast<std::ptrdiff_t>(dataEnd));
    // The verifier's file check, as the code store runs it before storing.
    if (const std::uint32_t error =
            check ? vmVerifyCodeFile(file.data(), static_cast<std::uint32_t>(codeEnd), dataRecord.data(),
                                     static_cast<std::uint32_t>(dataRecord.size()))
                  : 0)
        return fail(std::string(path) + " fails the file check: verification error " + std::to_string(error));
    std::vector<std::uint8_t> codeRecord(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(codeEnd));
    wrU32(&codeRecord[kHeaderDataRecord], host.addRecord(dataRecord.data(), static_cast<std::uint32_t>(dataRecord.size())));
    VmStatus stored = 0;
    VmModule* m = vmNewModule(vm, host.addRecord(codeRecord.data(), static_cast<std::uint32_t>(codeRecord.size())), &stored);
    // A link appends to the module's table: it is grown to the link's capacity first.
    if (m && !vmGrowLinkTable(vm, m)) {
        m = nullptr;
        stored = status::kOutOfMemory;
    }
    if (!m) return fail("the module could not be stored (status " + std::to_string(stored) + ")");
    const LinkServices services{[](const VmModule* module, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
        if (module->moduleIndex != 1) return std::nullopt;
        return static_cast<std::uint16_t>(classIndex + 1);
    }};
    if (const VmStatus s = vmLinkModule(vm, m, services)) {
        std::fputs(host.output.c_str(), stderr);
        return fail("the module does not link (status " + std::to_string(s) + "): " + vm->textBuffer);
    }
    host.output.clear();
    // From here on the VM's own trace lines stay out of the program's output.
    vm->optionFlags |= vmoption::kNoVmOutput;

    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    registerClasses(vm, host, ds.classCount());
    // The well-known classes, found as the start-up's link pass finds them;
    // the VM itself cannot run without java.lang's.
    vmCacheWellKnownClasses(vm, m);
    const std::pair<WellKnownClass, const char*> required[] = {
        {WellKnownClass::kRoot, "Object"},       {WellKnownClass::kString, "String"},
        {WellKnownClass::kThrowable, "Throwable"}, {WellKnownClass::kError, "Error"},
        {WellKnownClass::kClassObject, "Class"}, {WellKnownClass::kThread, "Thread"}};
    for (const auto& [role, name] : required)
        if (vmWellKnownClass(vm, role) == kNoClass) return fail(std::string("the module has no java.lang.") + name);
    // The verifier's link check over the linked module and its classes.
    if (linkCheck) {
        const ModuleVerification v = vmLinkCheckModule(vm, m);
        if (v.outOfMemory) return fail(std::string(path) + " cannot be link-checked: out of memory");
        if (v.error)
            return fail(std::string(path) + " fails the link check: verification error " + std::to_string(v.error) +
                        " at offset " + std::to_string(v.offset));
    }
    // main's thread, with the String[] of the arguments behind the module file.
    VmThread* t = vmCreateThread(vm, 0);
    std::uint32_t* slots = t ? vmAllocStackBlock(t, kFirstStackSlots * 4) : nullptr;
    if (!slots) return fail("no thread for main");
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + kFirstStackSlots;
    ObjectRef arguments = 0;
    if (vmAllocObjectArray(t, vm, &arguments, vmWellKnownClass(vm, WellKnownClass::kString), argc - first - 1, 0) != status::kOk)
        return fail("no array for main's arguments");
    const VmPin pinned(vm, arguments);
    for (int i = first + 1; i < argc; ++i) {
        const ObjectRef text = vmMakeStringFromText(t, vm, argv[i], static_cast<std::int32_t>(std::strlen(argv[i])), false);
        std::uint8_t* element = text ? vmArrayWritableElement(vm, arguments, 4u * static_cast<std::uint32_t>(i - first - 1)) : nullptr;
        if (!element) return fail("no string for an argument of main");
        wrU32(element, text);
    }
    *t->stackTop++ = arguments;
    if (vmBindStatusExceptions(t, m) != status::kOk) return fail("no memory for the exceptions of running out of memory");
    // Entry point 0 of the system process's module, resolved as the start-up does.
    vmProcessEntry(vm, 0)->moduleIndex = m->moduleIndex;
    const std::uint32_t start = vmFindStartAddress(t, 0);
    if (start == 0 || (start >> 16) != m->moduleIndex) return fail("the module has no main(String[]) at its entry point 0");
    t->module = m;
    if (!vmPushBottomFrame(t, start & 0xFFFF)) return fail("no frame for main");
    vmRunQueueAppend(vm, t);
    vmThreadSetFlags(t, tflag::kAlive | tflag::kStarted, true);
    const double linked = processorSeconds();
    const VmStatus s = program.run();
    vmFlushProgramText(vm);
    flushOutput(host);
    if (times) {
        const double ended = processorSeconds();
        std::fprintf(stderr, "link %.6f run %.6f\n", linked - started, ended - linked);
    }
    // The run is judged by its result, as the VM reports it: an exception
    // the VM reported as uncaught but a handler caught (catch (Throwable),
    // a finally that swallows it) leaves the result alone.
    for (const auto& f : host.fatals) std::fprintf(stderr, "javarun: fatal VM error %u %s\n", f.code, f.detail.c_str());
    if (s == status::kOk && host.fatals.empty()) return 0;
    if (s == kRunUncaught) {
        char plain[256] = "";
        if (!host.uncaught.empty())
            vmUnpackName(reinterpret_cast<const std::uint8_t*>(host.uncaught.back().c_str()), plain, sizeof plain);
        std::fprintf(stderr, "Exception in thread \"main\" %s\n", plain);
        return 1;
    }
    if (s != status::kOk) std::fprintf(stderr, "javarun: the run ended with status %u: %s\n", s, vmErrorText(s));
    return 2;
}
