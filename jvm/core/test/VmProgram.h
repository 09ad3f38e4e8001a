// VmProgram: runs assembled modules on a VM over the fake host, for the
// interpreter's tests and benchmarks.
//
// It does what the linker and System Startup will do for real modules: puts
// the code, data and virtual-table records into fake flash, makes the module
// record, registers the classes in the class table and the virtual-table
// cache, and sets up the thread pool and frame area. A small native table
// gives the programs a way to print ("print_int", "print_long"), to yield
// and sleep, to wait and notify on an object ("wait", "notify",
// "notify_all"), to leave a status's exception pending ("throw_status") and
// to have Java code run on their return ("run_initialiser", "make_object",
// "tail_call": native statuses 13, 14 and 33), to collect ("collect", the
// kind in the argument), to make a string of a byte array ("make_string")
// and to hand a text of n letters to an attached debugger ("debug_print").
#pragma once

#include "jvm/core/JavaThreads.h"
#include "jvm/core/NativeTable.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/test/FakeHost.h"
#include "tools/modfile/ModuleAssembler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

// The class-object class that class initialisation needs (the object words
// of a class object), for assembled modules that initialise classes.
inline const std::string kClassObjectClass = R"(
class ClassObject
  field a int
  field b int
  field c int
  field d int
  field e int
  field f int
end
)";

class VmProgram {
public:
    explicit VmProgram(const FakeHostConfig& config = {});

    // Assembles and installs `source` as the next module; returns it.
    VmModule* load(const std::string& source);
    const AssembledModule& assembled(std::size_t i = 0) const { return modules_.at(i); }
    std::uint32_t method(const std::string& qualified, std::size_t module = 0) const {
        return modules_.at(module).method(qualified);
    }

    // Starts a thread at a static method with no arguments.
    VmThread* start(const std::string& qualified, std::uint32_t priority = kDefaultPriority);
    // Runs the run loop until nothing is left to run.
    VmStatus run() { return vmRunThreads(vm, vmCurrentThreadRecord(vm), nullptr, 0); }
    // Calls a static method with int arguments on a fresh thread and runs it
    // slice by slice; answers the interpreter's last status and the result word.
    // `module` counts the loaded modules from 0; `slices` collects the status
    // of every slice.
    VmStatus call(const std::string& qualified, const std::vector<std::uint32_t>& args, std::uint64_t* result,
                  std::size_t module = 0, std::vector<VmStatus>* slices = nullptr);
    // The same for the method at a code offset of the module with this index
    // (a module the program did not load itself, such as a linked one).
    VmStatus callAt(std::uint32_t moduleIndex, std::uint32_t offset, const std::vector<std::uint32_t>& args,
                    std::uint64_t* result, std::vector<VmStatus>* slices = nullptr);

    static FakeHost& host() { return FakeHost::instance(); }
    static const std::map<std::string, std::uint32_t>& nativeRows();

    VmInstance* vm = nullptr;
    // The native rows the modules loaded next call by name (the program's own
    // table by default; a test with a table of its own sets both it and vm->nativeTable).
    std::map<std::string, std::uint32_t> natives = nativeRows();
    // The stored form of class, package, method and field names of the modules loaded next (AssemblerOptions::packName).
    std::string (*packName)(const std::string& name) = nullptr;

private:
    std::vector<AssembledModule> modules_;
    std::vector<std::uint16_t> classModules_;
    std::vector<std::uint8_t> classIndexes_;
    std::vector<const std::uint8_t*> vtableCache_;
};

} // namespace tarnel::jvm::test
