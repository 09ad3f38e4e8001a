// TestNatives: natives that the tests' assembled modules call, put in the
// place of the first rows of the VM library's native table (the other rows,
// the separator among them, stay as the library has them).
#pragma once

#include "jvm/core/NativeTable.h"
#include "jvm/core/ObjectHeader.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

// What the natives saw, for the tests to check.
struct NativeProbe {
    std::uint32_t keepAliveInside = 0;   // the keep-alive count when "make_then_call" returned
    std::vector<ObjectRef> made;         // objects "make_arrays" made
    std::uint32_t survivors = 0;         // of those, the ones "make_then_collect" found whole after collecting
    VmStatus callStatus = 0;             // of vmCallMethod in "call_twice"
    std::uint32_t argumentAfterGrowth = 0;  // cell 0 read back after "grow_then_read" grew the stack
    std::int32_t rowSeen = -1;           // the status block's native row while "answer" ran
    std::vector<std::uint8_t> method;    // the member designation "call_with_int" and "tail_call" use
    std::vector<std::uint8_t> cls;       // the class designation "new_constructed" uses
};
NativeProbe& nativeProbe();

// The table (1133 rows) and the row of each test native by name.
const NativeRow* testNativeTable();
const std::map<std::string, std::uint32_t>& testNativeRows();

} // namespace tarnel::jvm::test
