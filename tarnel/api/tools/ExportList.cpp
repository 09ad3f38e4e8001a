// Writes the linker's dynamic list of the simulator's exports (for
// -Wl,--dynamic-list) from the export table.
#include <cstdio>

namespace {

const char* const kNames[] = {
#define TARNEL_FORWARD(Result, Name, Interface, Params, Call) #Name,
#define TARNEL_OWN(Name) #Name,
#include "../ExportTable.h"
#undef TARNEL_FORWARD
#undef TARNEL_OWN
};

} // namespace

int main() {
    std::printf("{\n");
    for (const char* name : kNames) {
        std::printf("  %s;\n", name);
    }
    std::printf("};\n");
    return 0;
}
