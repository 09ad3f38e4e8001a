/*
 * Wraps one file descriptor that is opened by path, checked to be a regular file and closed with
 * the object. The size is taken once, in open, and bounds each later readAt. Reads carry their own
 * offset, so they do not depend on a shared file position.
 */
#include "modcatalog/Libraries/LoaderLib/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace modcatalog {

RegularFile::~RegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RegularFile::open(const std::string& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (path.empty())
        return false;
    // Non-blocking so that opening a FIFO cannot hang; cleared once the file
    // is known to be regular.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The check is made on the descriptor, not the path, so it describes the very file that was
    // opened.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = std::uint64_t(st.st_size);
    return true;
}

bool RegularFile::readAt(std::uint64_t offset, void* buffer, std::size_t n) const {
    // Subtracting after the offset test avoids the overflow that offset + n could have. With size
    // 100 and offset 90, n = 20 fails because only 10 bytes remain.
    if (fd_ < 0 || offset > size_ || n > size_ - offset)
        return false;
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        ssize_t got = ::pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end of file, which can still occur here if the file shrank after open.
        if (got <= 0)
            return false;
        p += got;
        n -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

} // namespace modcatalog
