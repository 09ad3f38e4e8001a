// CommonFilesystemApi: the FilesystemApi interface over the device OS's
// record file system (common/firmware/fs/filesys). Construction sizes the
// tables and recovers the file system from flash; destruction compacts it
// when the compact-on-exit flag is set (and no failed check was reported in
// the session), then hands the format version, compatibility bytes and
// saved size to the image. A wipe of the file-system region rebuilds the
// tables while the module lives.
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonFilesystemApi : public Implementation<CommonFilesystemApi, FilesystemApi> {
public:
    explicit CommonFilesystemApi(OptionSet& options);
    ~CommonFilesystemApi() override;

    std::uint16_t dbDelete(const char* text) override;
    std::uint16_t dbDeleteAllOrphans() override;
    void dbFileSysInfo(void* record) override;
    std::uint16_t dbFindNext(std::uint16_t value, void* pointer) override;
    std::uint16_t dbGetHandle(const char* text) override;
    void* dbName(std::uint16_t value) override;
    void* dbPointTable() override;
    std::uint32_t dbPointTableEdition() override;
    void* dbPointTableEditionPointer() override;
    std::uint16_t dbAddOrphan(std::uint16_t value1, std::uint16_t value2) override;
    std::uint16_t dbAddRec(std::uint16_t value1, std::uint32_t value2, std::uint32_t value3) override;
    std::uint16_t dbAndRec(std::uint16_t value1, void* pointer, std::uint32_t value2, std::uint32_t value3) override;
    std::uint16_t dbDeleteRec(std::uint16_t value1, std::uint16_t value2) override;
    std::uint16_t dbDeleteRecRange(std::uint16_t value1, std::uint16_t value2, std::uint16_t value3) override;
    std::uint16_t dbFirstRec(std::uint16_t value) override;
    std::uint32_t dbFreeRec() override;
    std::uint32_t dbFreeSpace() override;
    void dbMaxHandles(std::uint32_t* word1, std::uint32_t* word2) override;
    std::uint32_t dbMaxNewRecSize(std::uint32_t value) override;
    std::uint16_t dbNextRec(std::uint16_t value) override;
    std::uint32_t dbRecSize(std::uint16_t value1, std::uint32_t value2) override;
    std::uint16_t dbReplaceOrphan(std::uint16_t value1, std::uint16_t value2) override;
    std::uint16_t dbReplaceRec(std::uint16_t value1, std::uint32_t value2, void* pointer) override;
    void dbSecure() override;
    std::uint32_t dbSize(std::uint16_t value1, std::uint32_t value2) override;
    std::uint32_t dbCleanOneSector() override;
    std::uint32_t dbCompact() override;
    void dbRecover() override;
};

} // namespace tarnel
