// A stand-in for the maker's device-programming library, for tests: it
// accepts files whose names end in ".prg" or ".exe" as programs.
#include "modcatalog/Libraries/LoaderLib/ProgramModule.h"

#include <cstring>
#include <string>

namespace {

using modcatalog::ProgramRecord;

bool handshake(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return a == 0 && b == 13 && c == 72 && d == 36;
}

ProgramRecord* openProgram(const char* path, std::int32_t mode) {
    // A null path becomes an empty text, which then fails both length checks and gives a null
    // record.
    std::string p = path ? path : "";
    // Requiring more than four characters keeps the subtraction from wrapping and refuses a bare
    // extension.
    bool program = p.size() > 4 && p.compare(p.size() - 4, 4, ".prg") == 0;
    bool executable = p.size() > 4 && (p.compare(p.size() - 4, 4, ".exe") == 0 || p.compare(p.size() - 4, 4, ".EXE") == 0);
    if (mode != 1 || (!program && !executable))
        return nullptr;
    auto* r = new ProgramRecord{};
    std::string name = p.substr(p.find_last_of('/') + 1);
    // The record holds only a pointer, so the name needs its own array, which releaseProgram frees
    // together with the record.
    char* copy = new char[name.size() + 1];
    std::memcpy(copy, name.c_str(), name.size() + 1);
    r->name = copy;
    r->versionHigh = name[0] == 'h' ? 0xFFFFFFFFu : 0x00010002u;
    r->versionLow = name[0] == 'h' ? 0x8C000F03u : 0x00030004u;
    r->size = 4096;
    r->programFlag = program ? 1 : 0;
    return r;
}

void releaseProgram(ProgramRecord* r) {
    delete[] r->name;
    delete r;
}

} // namespace

// C linkage and default visibility keep the symbol findable under its plain name.
extern "C" __attribute__((visibility("default"))) bool Start(void** hostTable, void** libraryTable) {
    if (!hostTable || !libraryTable)
        return false;
    libraryTable[0] = reinterpret_cast<void*>(&handshake);
    // The table supplied by the caller needs at least twelve slots, as 11 is the highest index
    // written.
    libraryTable[10] = reinterpret_cast<void*>(&openProgram);
    libraryTable[11] = reinterpret_cast<void*>(&releaseProgram);
    return true;
}
