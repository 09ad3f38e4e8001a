// ProgramModule: a desktop program described by the maker's device-
// programming library KOVProgram.
//
// The library is optional and loaded only from the absolute path configured
// in the registry value "HKEY_LOCAL_MACHINE/Software/Halvex/KOVProgram"
// "Library" (never searched for by name). Without it every program module is
// invalid, and the library is looked for again on the next file.
//
// Connection: the library's export "Start" (host table, library table) fills
// an 18-entry library table; entry 0 is the handshake (0, 13, 72, 36),
// entry 10 opens a program file (path, 1) and returns a ProgramRecord,
// entry 11 releases it.
#pragma once

#include <cstdint>
#include <string>

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "platform/DynamicLibrary.h"

namespace modcatalog {

// The record KOVProgram returns for a program file (widened name pointer).
struct ProgramRecord {
    const char* name;
    std::uint32_t versionLow;
    std::uint32_t versionHigh; // 0xFFFFFFFF: two-part hexadecimal version
    std::uint32_t size;
    std::uint32_t programFlag;
};

using KovHandshake = bool (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t);
using KovOpenProgram = ProgramRecord* (*)(const char* path, std::int32_t mode);
using KovReleaseProgram = void (*)(ProgramRecord*);
using KovStart = bool (*)(void** hostTable, void** libraryTable);

// The connected library, kept for the rest of the process (closed when the
// catalogue library is unloaded).
struct KovProgramConnection {
    tarnel::platform::DynamicLibrary library;
    void* libraryTable[18] = {};
    void* hostTable[9] = {};
};

// Status 0 connected, 1 library not found, 2 "Start" missing or refused.
KovProgramConnection* kovProgramLibrary(int* status);
// Where the library is looked for; empty when none is configured.
std::string kovProgramLibraryPath();

class ProgramModule : public LoaderModule {
public:
    explicit ProgramModule(const std::string& path);
    ~ProgramModule() override;
    int kind() const override { return kProgramModule; }
    std::uint32_t property(int which) const override;
    bool staysOutOfGroups() const override;

private:
    ProgramRecord* record_ = nullptr;
    KovReleaseProgram release_ = nullptr;
};

} // namespace modcatalog
