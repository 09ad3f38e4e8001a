// PlatformError: the one error type of the platform layer.
//
// Every stand-in for a host facility reports a failed system call by throwing
// PlatformError, which carries the failing operation's name and the errno
// value. Callers outside platform/ translate it into their own subsystem's
// vocabulary where they need to.
#pragma once

#include <string>
#include <system_error>

namespace tarnel::platform {

class PlatformError : public std::system_error {
public:
    // `operation` names what failed, e.g. "mmap device arena".
    PlatformError(const std::string& operation, int errnoValue);

    int errnoValue() const noexcept { return code().value(); }
};

// Throws PlatformError for `operation` with the current errno.
[[noreturn]] void throwLastError(const std::string& operation);

} // namespace tarnel::platform
