// BoundNativesModule: native methods declared by the names of the native
// table's rows (NativeTable.txt), in modules written as a compiler leaves
// them, installed beside the NativeRowTest module and linked with the VM
// library's table, so that the linker binds each stub by name.
//
// For each row a module declares, in a class of the row's package and name,
// the static native method of the row's method name and signature, and two
// static methods of a class "Calls" that call it as NativeRowTest's
// wrappers do: "<name>" answers the result (1 for void), "catch_<name>" null
// when the call raises nothing. A handler there would have to name the
// loaded module's Throwable, which a written module cannot reach without
// importing it; so a raised exception leaves "catch_<name>" uncaught, and the
// thread ends with kRunUncaught and the exception where the result would
// lie. Overloads of one method name go into
// separate modules, as the writer keys methods by class and method name.
// "Calls" sits in the default package, as the loaded module's wrappers do,
// so natives that check what the calling method may reach see the same.
#pragma once

#include "jvm/core/test/VmProgram.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

// A row of NativeTable.txt: its names and its descriptor-like signature.
struct TableRowName {
    std::string package, cls, method, signature;
};
// The named rows of NativeTable.txt by row number.
const std::map<std::uint32_t, TableRowName>& tableRowNames();

// Where a method of the written modules lies.
struct BoundMethod {
    std::uint32_t moduleIndex = 0, offset = 0;
};

class BoundNatives {
public:
    // Declares `rows` (row numbers looked up in the table's names unless
    // `names` gives a row a name of its own), installs the modules from
    // module index `firstIndex` on and links each.
    BoundNatives(VmProgram& program, const std::vector<NativeRowSpec>& rows, std::uint32_t firstIndex,
                 const std::map<std::string, TableRowName>& names = {});

    // The link status of each written module (0 when all linked).
    VmStatus linkStatus() const { return linkStatus_; }
    // The row index the linker wrote into the native stub of `name`.
    std::uint32_t boundRow(const std::string& name) const;
    // The wrapper "<name>" or "catch_<name>"; nullptr when not written.
    const BoundMethod* method(const std::string& wrapper) const;

private:
    VmProgram& program_;
    VmStatus linkStatus_ = 0;
    std::map<std::string, BoundMethod> natives_, wrappers_;
};

} // namespace tarnel::jvm::test
