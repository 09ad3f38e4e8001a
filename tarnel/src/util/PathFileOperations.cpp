// The file streams and file operations of Path: reading works for local
// files and archive members alike; writing refuses archive members.

#include "Path.h"

#include "ZipArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnel {

namespace {

std::string memberOf(const Path& path) {
    std::string archivePart = path.getArchivePart();
    return archivePart.empty() ? std::string() : archivePart.substr(1);
}

// The process's file-creation mask, read without changing it (umask()
// would have to set it, racing with other threads).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

// Copies every byte of `source` to `target`; false when either fails.
bool copyBytes(std::istream& source, std::ostream& target) {
    char buffer[64 * 1024];
    while (source) {
        source.read(buffer, sizeof buffer);
        std::streamsize got = source.gcount();
        if (got > 0 && !target.write(buffer, got)) {
            return false;
        }
    }
    return source.eof() && !source.bad() && target.good();
}

// Writes every byte of `source` to the descriptor; false when either fails.
bool copyToDescriptor(std::istream& source, int fd) {
    char buffer[64 * 1024];
    while (source) {
        source.read(buffer, sizeof buffer);
        const char* data = buffer;
        auto left = static_cast<std::size_t>(source.gcount());
        while (left > 0) {
            ssize_t written = write(fd, data, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    return source.eof() && !source.bad();
}

// A file is replaced through a temporary file beside it named
// "<name>.saving-XXXXXX", which its writer holds locked (flock) from creation
// to rename. One whose lock can be taken belongs to a save that was killed.
const char* const kSavingInfix = ".saving-";
constexpr std::size_t kUniqueLength = 6;  // mkstemp's XXXXXX

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary files that killed saves of `target` left behind.
// A temporary file still locked by a running save is left alone.
void removeAbandonedTemporaries(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + kSavingInfix;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kUniqueLength || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + name;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        // Unlinked only while locked here and still under its name, so a
        // writer that is just starting never loses the file it writes.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path.c_str(), &named) == 0 && sameFile(opened, named)) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(listing);
}

// Creates and locks a new temporary file beside `target`; -1 on failure.
int createTemporary(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = target + kSavingInfix + std::string(kUniqueLength, 'X');
        int fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        // A sweep may have taken the new file for an abandoned one before
        // the lock was held: then the name is gone, and another is made.
        struct stat opened {};
        struct stat named {};
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && lstat(temporary.c_str(), &named) == 0 &&
            sameFile(opened, named)) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

} // namespace

std::unique_ptr<std::istream> Path::openInputStream(const Path& path) {
    path.requireFile();
    if (path.isVirtual()) {
        auto bytes = ZipArchive::read(path.getLocalPart(), memberOf(path));
        if (!bytes) {
            throw FileIoException("Could not open input stream to " + path.text() + ".");
        }
        return std::make_unique<std::istringstream>(std::move(*bytes), std::ios::in | std::ios::binary);
    }
    auto stream = std::make_unique<std::ifstream>(path.text(), std::ios::in | std::ios::binary);
    if (!stream->is_open()) {
        throw FileIoException("Could not open input stream to " + path.text() + ".");
    }
    return stream;
}

std::unique_ptr<std::ostream> Path::openOutputStream(const Path& path, bool append) {
    if (path.isVirtual()) {
        throw FileOperationNotSupportedException("Can't create output stream for a virtual file.");
    }
    auto mode = std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc);
    auto stream = std::make_unique<std::ofstream>(path.text(), mode);
    if (!stream->is_open()) {
        throw FileIoException("Could not open output stream to " + path.text() + ".");
    }
    return stream;
}

void Path::replaceFile(const Path& target, std::istream& content) {
    if (target.isVirtual()) {
        throw FileOperationNotSupportedException("Can't replace virtual file \"" + target.text() + "\".");
    }
    const std::string failure = "Could not replace " + target.text();
    removeAbandonedTemporaries(target.text());
    std::string temporary;
    int fd = createTemporary(target.text(), temporary);
    if (fd < 0) {
        throw FileIoException(failure + ": " + std::strerror(errno));
    }
    // Keep the permissions of a file that is replaced, else the usual ones.
    struct stat old;
    mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0666 & ~currentUmask();
    errno = 0;
    bool written = copyToDescriptor(content, fd) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // The lock is held until the rename is done: closing drops it.
    const bool renamed = written && rename(temporary.c_str(), target.c_str()) == 0;
    const int error = errno;
    if (!renamed) {
        unlink(temporary.c_str());
    }
    const bool closed = close(fd) == 0;
    if (!closed || !renamed) {
        throw FileIoException(failure + ": " + std::strerror(renamed ? errno : error != 0 ? error : EIO));
    }
}

void Path::touch(const Path& path, bool truncate) {
    openOutputStream(path, !truncate);
}

void Path::erase(const Path& path) {
    if (path.isVirtual()) {
        throw FileOperationNotSupportedException("Can't erase virtual file \"" + path.text() + "\".");
    }
    // A file that cannot be removed (missing, or not ours) is left alone.
    unlink(path.c_str());
}

bool Path::makeDirectories(const Path& path) {
    std::string text = normalize(path.text() + "/");
    for (std::size_t at = text.find('/', 1); at != std::string::npos; at = text.find('/', at + 1)) {
        std::string folder = text.substr(0, at);
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) {
            continue;
        }
        if (mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && std::filesystem::is_directory(folder, error))) {
            return false;
        }
    }
    return true;
}

void Path::copy(const Path& target, const Path& source, bool append) {
    source.requireFile();
    if (target.isVirtual()) {
        throw FileOperationNotSupportedException("Can't copy to file \"" + target.text() + "\".");
    }
    std::string failure = (append ? "Could not append " : "Could not copy ") + source.text() + " to " + target.text();
    // The source is opened before the target is touched.
    std::unique_ptr<std::istream> in;
    try {
        in = openInputStream(source);
    } catch (const FileIoException&) {
        throw FileIoException(failure);
    }
    if (!append) {
        try {
            replaceFile(target, *in);
        } catch (const FileIoException&) {
            throw FileIoException(failure);
        }
        return;
    }
    if (!source.isVirtual() && !target.isFile()) {
        throw FileIoException(failure);
    }
    std::ofstream out(target.text(), std::ios::out | std::ios::binary | std::ios::app);
    if (!out.is_open() || !copyBytes(*in, out)) {
        throw FileIoException(failure);
    }
    out.close();
    if (out.fail()) {
        throw FileIoException(failure);
    }
}

} // namespace tarnel
