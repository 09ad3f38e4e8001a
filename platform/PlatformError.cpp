/*
 * Attaches an operation name to an errno value, the last system call's or one passed in, and
 * throws both together.
 */
#include "platform/PlatformError.h"

#include <cerrno>

namespace tarnel::platform {

PlatformError::PlatformError(const std::string& operation, int errnoValue)
    : std::system_error(errnoValue, std::generic_category(), operation) {}

void throwLastError(const std::string& operation) {
    throw PlatformError(operation, errno);
}

} // namespace tarnel::platform
