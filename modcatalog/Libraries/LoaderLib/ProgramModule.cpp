/*
 * Connects the process to the optional library and reads program files through it as modules.
 * kovProgramLibrary finds the path, loads the library, exchanges function tables with it and keeps
 * the connection only once the handshake has succeeded. Each ProgramModule then opens its file
 * through the library table, copies out the name and version, and holds the record until it is
 * destroyed. The shared connection therefore has to outlive the modules that use it.
 */
#include "modcatalog/Libraries/LoaderLib/ProgramModule.h"

#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include "platform/Registry.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace modcatalog {

namespace {

std::mutex& connectionLock() {
    static std::mutex m;
    return m;
}
// Read and set only while connectionLock is held. Callers go on using the returned pointer after
// the lock is gone, which works because a stored connection is not replaced.
std::unique_ptr<KovProgramConnection>& connection() {
    static std::unique_ptr<KovProgramConnection> c;
    return c;
}

// Host-table entries: no listener is ever installed, so each does nothing.
void hostVoid1(std::int32_t) {}
void hostVoid0() {}
void hostVoid4(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void hostVoid2(std::int32_t, std::int32_t) {}
std::int32_t hostInt1(std::int32_t) { return 0; }

} // namespace

// A missing value, a path that does not start with a slash and a registry exception all give the
// empty string, so the caller has a single failure case.
std::string kovProgramLibraryPath() {
    try {
        tarnel::platform::Registry registry;
        auto path = registry.readText("HKEY_LOCAL_MACHINE/Software/Halvex/KOVProgram", "Library");
        if (path && !path->empty() && (*path)[0] == '/')
            return *path;
    } catch (const std::exception&) {
    }
    return {};
}

KovProgramConnection* kovProgramLibrary(int* status) {
    std::lock_guard guard(connectionLock());
    if (connection()) {
        *status = 0;
        return connection().get();
    }
    std::string path = kovProgramLibraryPath();
    if (path.empty()) {
        *status = 1;
        return nullptr;
    }
    // Kept local until the handshake succeeds, so every early return destroys it and the next call
    // starts afresh.
    auto c = std::make_unique<KovProgramConnection>();
    c->library = tarnel::platform::DynamicLibrary::open(path);
    if (!c->library) {
        *status = 1;
        return nullptr;
    }
    // The casts drop the signatures, so the position in the table is all that ties a function to
    // its use.
    c->hostTable[0] = reinterpret_cast<void*>(&hostVoid1);
    c->hostTable[1] = reinterpret_cast<void*>(&hostVoid0);
    c->hostTable[2] = reinterpret_cast<void*>(&hostVoid4);
    c->hostTable[3] = reinterpret_cast<void*>(&hostVoid2);
    c->hostTable[4] = reinterpret_cast<void*>(&hostVoid2);
    c->hostTable[5] = reinterpret_cast<void*>(&hostVoid2);
    c->hostTable[6] = nullptr;
    c->hostTable[7] = reinterpret_cast<void*>(&hostInt1);
    c->hostTable[8] = reinterpret_cast<void*>(&hostVoid2);
    auto start = c->library.function<KovStart>("Start");
    bool ok = start && start(c->hostTable, c->libraryTable);
    if (ok) {
        // Entry 0 is read only after Start has succeeded, because Start is what fills the table.
        auto handshake = reinterpret_cast<KovHandshake>(c->libraryTable[0]);
        ok = handshake && handshake(0, 13, 72, 36);
    }
    if (!ok) {
        *status = 2;
        return nullptr; // the library is closed with the connection
    }
    connection() = std::move(c);
    *status = 0;
    return connection().get();
}

// valid_ is set as the last step, so an early return leaves it as the base class initialised it.
ProgramModule::ProgramModule(const std::string& path) {
    int status = 0;
    KovProgramConnection* c = kovProgramLibrary(&status);
    if (!c || !c->libraryTable[10])
        return;
    auto open = reinterpret_cast<KovOpenProgram>(c->libraryTable[10]);
    // Fetched before the file is opened, so the destructor has it for any record that open
    // returns.
    release_ = reinterpret_cast<KovReleaseProgram>(c->libraryTable[11]);
    record_ = open(path.c_str(), 1);
    if (!record_)
        return;
    path_ = path;
    std::uint32_t high = record_->versionHigh, low = record_->versionLow;
    char text[32];
    // In this form only the low word counts: 0x00040002 gives the components 4 and 2 and the text
    // "0x00040002".
    if (high == 0xFFFFFFFF) {
        std::uint16_t parts[2] = {std::uint16_t(low >> 16), std::uint16_t(low & 0xFFFF)};
        version_.setComponents(parts, 2, 2, true);
        std::snprintf(text, sizeof text, "0x%08X", low);
    } else {
        std::uint16_t parts[4] = {std::uint16_t(high >> 16), std::uint16_t(high & 0xFFFF), std::uint16_t(low >> 16),
                                  std::uint16_t(low & 0xFFFF)};
        version_.setComponents(parts, 4, 4);
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    }
    version_.setText(text);
    name_ = record_->name ? record_->name : "";
    valid_ = true;
}

ProgramModule::~ProgramModule() {
    if (record_ && release_)
        release_(record_);
}

std::uint32_t ProgramModule::property(int which) const {
    if (!record_)
        return 0;
    if (which == 1)
        return record_->programFlag;
    if (which == 3)
        return record_->size;
    return 0;
}

// True for a nonzero program flag or, failing that, for a name ending in ".exe" in any case, such
// as "Setup.EXE".
bool ProgramModule::staysOutOfGroups() const {
    if (record_ && record_->programFlag != 0)
        return true;
    std::size_t dot = name_.rfind('.');
    return dot != std::string::npos && compareNoCase(name_.substr(dot), ".exe") == 0;
}

} // namespace modcatalog
