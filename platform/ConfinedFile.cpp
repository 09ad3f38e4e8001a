/*
 * Opens, reads and writes files whose relative names are resolved inside a given folder. A name
 * first passes isConfinedName(), then openBeneath() walks it one directory at a time from the
 * folder's descriptor. appendToConfinedFile() does its whole job in one call, while
 * openConfinedFile() hands out a locked descriptor that the caller reads or writes and must give
 * to closeConfinedFile().
 */
#include "platform/ConfinedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarnel::platform {

namespace {

// Empty parts are dropped, so "a//b/" gives "a" and "b".
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : name) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Opens the file component by component under the folder's descriptor,
// refusing symbolic links at every step.
int openBeneath(int folder, const std::vector<std::string>& parts, int flags) {
    // A duplicate is walked, so the loop can close each directory it leaves while `folder` stays
    // open for the caller. `parts` must not be empty, since back() is used below.
    int dir = ::dup(folder);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW covers only the last component of a path, which is why each component gets an
        // openat of its own.
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return -1;
    const int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    ::close(dir);
    return fd;
}

} // namespace

bool isConfinedName(const std::string& name) {
    // A NUL byte is refused because c_str() would end the name there, and a different name from
    // the one checked would be opened.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
    const auto parts = components(name);
    if (parts.empty()) return false;
    for (const std::string& p : parts)
        if (p == "..") return false;
    return true;
}

bool appendToConfinedFile(const std::string& folder, const std::string& name, const std::string& text) {
    if (!isConfinedName(name)) return false;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const int fd = openBeneath(dir, components(name), O_WRONLY | O_APPEND | O_CREAT);
    ::close(dir);
    if (fd < 0) return false;
    const bool written = writeConfinedFile(fd, text.data(), text.size());
    ::close(fd);
    return written;
}

int openConfinedFile(const std::string& folder, const std::string& name, bool write) {
    if (!isConfinedName(name)) return -1;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    // Emptied only once the lock is held, so a refused open changes nothing.
    const int fd = openBeneath(dir, components(name), write ? O_WRONLY | O_CREAT : O_RDONLY);
    ::close(dir);
    if (fd < 0) return -1;
    // The lock belongs to the open file and goes when the descriptor is closed. It is exclusive
    // for readers too, so two openers that both read still refuse each other.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (write && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long readConfinedFile(int fd, void* bytes, unsigned long size) {
    for (;;) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool writeConfinedFile(int fd, const void* bytes, unsigned long size) {
    const auto* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    // One write may take only part: of 10 bytes it may take 6, and the next round offers the other
    // 4. A size of 0 succeeds without a write.
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done == size;
}

void closeConfinedFile(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace tarnel::platform
