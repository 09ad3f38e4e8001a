/*
 * Puts password checks, failure counts and the file system wipe behind one interface. All state is
 * in password_sector, which the constructor must initialise before the other calls are used.
 */
#include "CommonPasswordApi.h"

#include "common/src/PasswordSector.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonPasswordApi);

namespace tarnel {

namespace password = password_sector;

CommonPasswordApi::CommonPasswordApi(OptionSet& /*options*/) {
    password::initialise();
}

// The hashes travel as bare pointers without a length, so the caller's buffers must have the size
// that password_sector works with.
std::uint32_t CommonPasswordApi::setPassword(void* oldHash, void* newHash) {
    return password::setPassword(oldHash, newHash);
}

std::uint32_t CommonPasswordApi::verifyPassword(void* hash) {
    return password::verifyPassword(hash);
}

std::uint32_t CommonPasswordApi::getPasswordFailureCount() {
    return password::getPasswordFailureCount();
}

std::uint32_t CommonPasswordApi::resetPassword() {
    return password::resetPassword();
}

void CommonPasswordApi::setAuthenticationSeed(std::uint32_t seed) {
    password::setAuthenticationSeed(seed);
}

void CommonPasswordApi::incrementPasswordFailureCount() {
    password::incrementPasswordFailureCount();
}

void CommonPasswordApi::incrementAuthFailureCount() {
    password::incrementAuthFailureCount();
}

std::uint32_t CommonPasswordApi::getPasswordHash(void* buffer) {
    return password::getPasswordHash(buffer);
}

std::uint32_t CommonPasswordApi::getAuthFailuresLeft() {
    return password::getAuthFailuresLeft();
}

std::uint32_t CommonPasswordApi::getAuthChallenge() {
    return password::getAuthChallenge();
}

// While a CommonFilesystemApi exists, its hook is installed in password_sector, so this wipe also
// leads to a rebuild of that adapter's tables.
void CommonPasswordApi::wipeFileSystem() {
    password::wipeFileSystem();
}

std::uint32_t CommonPasswordApi::backupMCTExists() {
    return password::backupMCTExists();
}

std::uint32_t CommonPasswordApi::clearBackupMCTifPossible() {
    return password::clearBackupMCTifPossible();
}

} // namespace tarnel
