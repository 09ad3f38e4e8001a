/*
 * Repeats getrandom until the request is filled, since one call may return fewer bytes than asked.
 */
#include "platform/HostEntropy.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace tarnel::platform {

bool hostEntropy(void* buffer, std::size_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = getrandom(bytes + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::memset(buffer, 0, length);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t hostEntropyWord() {
    std::uint32_t word = 0;
    // The result can go unchecked: on failure hostEntropy zeroes the word, which is the value
    // promised for that case.
    hostEntropy(&word, sizeof word);
    return word;
}

} // namespace tarnel::platform
