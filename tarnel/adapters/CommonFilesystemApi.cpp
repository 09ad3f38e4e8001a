/*
 * Ties the life of the record file system to the life of one adapter object, and in between hands
 * each call straight to record_fs. The state lives in record_fs and not in the object, so the
 * order of construction, calls and destruction is what keeps it consistent. A wipe started in
 * password_sector comes back through a hook that this adapter installs and removes. What must
 * outlast the session is written to FilesystemImageState in the destructor.
 */
#include "CommonFilesystemApi.h"

#include "common/firmware/fs/filesys/FileSystem.h"
#include "common/src/PasswordSector.h"
#include "storage/FilesystemImageState.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonFilesystemApi);

namespace tarnel {

namespace fs = record_fs;

// The tables are allocated before DbRecover runs. The wipe hook goes in last, so a wipe can call
// rebuildAfterWipe only once both steps are done.
CommonFilesystemApi::CommonFilesystemApi(OptionSet& /*options*/) {
    fs::DbAllocateMemory();
    fs::DbRecover();
    password_sector::setFilesystemWipedHook(&fs::rebuildAfterWipe);
}

// The hook is removed first, so that a wipe can't start a rebuild while the file system is being
// closed and its memory released.
CommonFilesystemApi::~CommonFilesystemApi() {
    password_sector::setFilesystemWipedHook(nullptr);
    bool compacted = false;
    std::uint32_t saved = 0;
    // All three conditions must hold: compaction was asked for, the file system is ready and no
    // fatal failure has been recorded. Otherwise DbCompact is not called.
    if (FilesystemImageState::get().compactOnExit && fs::isReady() && !fs::hadFatalFailure()) {
        saved = fs::DbCompact();
        // The compaction can itself hit a fatal failure, so the flag is read again. In that case
        // the size it returned is not used.
        compacted = !fs::hadFatalFailure();
    }
    std::uint32_t version = fs::formatVersion();
    std::uint8_t compatibility[8];
    fs::compatibilityBytes(version, compatibility);
    FilesystemImageState::update([&](FilesystemImageState& state) {
        // Without a successful compaction savedSize keeps its former value, while the version and
        // the compatibility bytes are written in either case.
        if (compacted) {
            state.savedSize = saved;
        }
        state.FSVersion = version;
        // Copies eight bytes without a bounds check, so FSCompatibility must have room for at
        // least eight.
        std::copy(std::begin(compatibility), std::end(compatibility), state.FSCompatibility.begin());
    });
    // Comes last, after the compaction and the reading of the version.
    fs::DbReleaseMemory();
}

std::uint16_t CommonFilesystemApi::dbDelete(const char* text) { return fs::DbDelete(text); }
std::uint16_t CommonFilesystemApi::dbDeleteAllOrphans() { return fs::DbDeleteAllOrphans(); }
void CommonFilesystemApi::dbFileSysInfo(void* record) { fs::DbFileSysInfo(record); }
std::uint16_t CommonFilesystemApi::dbFindNext(std::uint16_t value, void* pointer) {
    return fs::DbFindNext(value, pointer);
}
std::uint16_t CommonFilesystemApi::dbGetHandle(const char* text) { return fs::DbGetHandle(text); }
void* CommonFilesystemApi::dbName(std::uint16_t value) { return fs::DbName(value); }
void* CommonFilesystemApi::dbPointTable() { return fs::DbPointTable(); }
std::uint32_t CommonFilesystemApi::dbPointTableEdition() { return fs::DbPointTableEdition(); }
void* CommonFilesystemApi::dbPointTableEditionPointer() { return fs::DbPointTableEditionPointer(); }
std::uint16_t CommonFilesystemApi::dbAddOrphan(std::uint16_t value1, std::uint16_t value2) {
    return fs::DbAddOrphan(value1, value2);
}
std::uint16_t CommonFilesystemApi::dbAddRec(std::uint16_t value1, std::uint32_t value2, std::uint32_t value3) {
    return fs::DbAddRec(value1, value2, value3);
}
std::uint16_t CommonFilesystemApi::dbAndRec(std::uint16_t value1, void* pointer, std::uint32_t value2,
                                            std::uint32_t value3) {
    return fs::DbAndRec(value1, pointer, value2, value3);
}
std::uint16_t CommonFilesystemApi::dbDeleteRec(std::uint16_t value1, std::uint16_t value2) {
    return fs::DbDeleteRec(value1, value2);
}
std::uint16_t CommonFilesystemApi::dbDeleteRecRange(std::uint16_t value1, std::uint16_t value2,
                                                    std::uint16_t value3) {
    return fs::DbDeleteRecRange(value1, value2, value3);
}
std::uint16_t CommonFilesystemApi::dbFirstRec(std::uint16_t value) { return fs::DbFirstRec(value); }
std::uint32_t CommonFilesystemApi::dbFreeRec() { return fs::DbFreeRec(); }
std::uint32_t CommonFilesystemApi::dbFreeSpace() { return fs::DbFreeSpace(); }
void CommonFilesystemApi::dbMaxHandles(std::uint32_t* word1, std::uint32_t* word2) {
    fs::DbMaxHandles(word1, word2);
}
std::uint32_t CommonFilesystemApi::dbMaxNewRecSize(std::uint32_t value) { return fs::DbMaxNewRecSize(value); }
std::uint16_t CommonFilesystemApi::dbNextRec(std::uint16_t value) { return fs::DbNextRec(value); }
std::uint32_t CommonFilesystemApi::dbRecSize(std::uint16_t value1, std::uint32_t value2) {
    return fs::DbRecSize(value1, value2);
}
std::uint16_t CommonFilesystemApi::dbReplaceOrphan(std::uint16_t value1, std::uint16_t value2) {
    return fs::DbReplaceOrphan(value1, value2);
}
std::uint16_t CommonFilesystemApi::dbReplaceRec(std::uint16_t value1, std::uint32_t value2, void* pointer) {
    return fs::DbReplaceRec(value1, value2, pointer);
}
void CommonFilesystemApi::dbSecure() { fs::DbSecure(); }
std::uint32_t CommonFilesystemApi::dbSize(std::uint16_t value1, std::uint32_t value2) {
    return fs::DbSize(value1, value2);
}
std::uint32_t CommonFilesystemApi::dbCleanOneSector() { return fs::DbCleanOneSector(); }
// Compacting through this call does not touch savedSize in the image state; only the destructor
// records it.
std::uint32_t CommonFilesystemApi::dbCompact() { return fs::DbCompact(); }
void CommonFilesystemApi::dbRecover() { fs::DbRecover(); }

} // namespace tarnel
