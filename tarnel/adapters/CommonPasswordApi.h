// CommonPasswordApi: the PasswordApi interface over the device OS's
// password sector (common/src/password). Construction finds the sector
// and initialises it when needed; each entry calls one operation
// unchanged.
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonPasswordApi : public Implementation<CommonPasswordApi, PasswordApi> {
public:
    explicit CommonPasswordApi(OptionSet& options);

    std::uint32_t setPassword(void* oldHash, void* newHash) override;
    std::uint32_t verifyPassword(void* hash) override;
    std::uint32_t getPasswordFailureCount() override;
    std::uint32_t resetPassword() override;
    void setAuthenticationSeed(std::uint32_t seed) override;
    void incrementPasswordFailureCount() override;
    void incrementAuthFailureCount() override;
    std::uint32_t getPasswordHash(void* buffer) override;
    std::uint32_t getAuthFailuresLeft() override;
    std::uint32_t getAuthChallenge() override;
    void wipeFileSystem() override;
    std::uint32_t backupMCTExists() override;
    std::uint32_t clearBackupMCTifPossible() override;
};

} // namespace tarnel
