/*
 * Maps named POSIX shared-memory blocks, either an existing one that passes a row of checks or a
 * new one of a given size. Both ways turn the name into a path, hold the descriptor in a guard,
 * map the whole object and hand the mapping to a move-only SharedMemory. The descriptor closes as
 * soon as that is done, since a mapping outlives it. From then on `data_` and `created_` decide
 * what reset() has to undo.
 */
#include "platform/SharedMemory.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

// Closes a descriptor on every path out of the opening functions.
class FdGuard {
public:
    explicit FdGuard(int fd) noexcept : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::string posixName(const std::string& name) {
    // A name may have NAME_MAX - 1 characters, so that it still fits with its slash. A null byte
    // inside a std::string would silently cut the name short at c_str().
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() >= NAME_MAX)
        throw PlatformError("invalid shared memory name \"" + name + "\"", EINVAL);
    return "/" + name;
}

// `size` must not be 0, which mmap refuses; both callers rule it out first.
void* mapWhole(int fd, std::size_t size, const std::string& name) {
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        throwLastError("map shared memory \"" + name + "\"");
    return data;
}

} // namespace

uid_t SharedMemory::currentUser() noexcept {
    return ::geteuid();
}

SharedMemory SharedMemory::openExisting(const std::string& name, std::size_t minimumSize,
                                        uid_t expectedOwner) {
    const std::string path = posixName(name);
    // glibc opens the object with O_NOFOLLOW, so a planted symbolic link in
    // the shared-memory folder is refused rather than followed.
    FdGuard fd(::shm_open(path.c_str(), O_RDWR, 0));
    if (fd.get() < 0)
        throwLastError("open shared memory \"" + name + "\"");
    struct stat st {};
    // The checks read the open descriptor, not the name, so they describe the very object that is
    // mapped even if the name is rebound meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        throwLastError("inspect shared memory \"" + name + "\"");
    if (!S_ISREG(st.st_mode))
        throw PlatformError("shared memory \"" + name + "\" is not a shared memory object", EACCES);
    if (st.st_uid != expectedOwner)
        throw PlatformError("shared memory \"" + name + "\" belongs to another user", EACCES);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw PlatformError("shared memory \"" + name + "\" is writable by other users", EACCES);
    // st_size is signed, so the test for <= 0 comes before the cast. It also refuses an empty
    // block when `minimumSize` is 0.
    if (st.st_size <= 0 || static_cast<std::size_t>(st.st_size) < minimumSize)
        throw PlatformError("shared memory \"" + name + "\" is smaller than " +
                                std::to_string(minimumSize) + " bytes",
                            EINVAL);
    const auto size = static_cast<std::size_t>(st.st_size);
    return SharedMemory(name, mapWhole(fd.get(), size, name), size, false);
}

SharedMemory SharedMemory::create(const std::string& name, std::size_t size, mode_t mode) {
    const std::string path = posixName(name);
    if (size == 0)
        throw PlatformError("create empty shared memory \"" + name + "\"", EINVAL);
    // O_EXCL guarantees that the object is new, so the unlink in the catch block below can't
    // remove somebody else's.
    FdGuard fd(::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, mode & 0777));
    if (fd.get() < 0)
        throwLastError("create shared memory \"" + name + "\"");
    try {
        // The umask has already trimmed the mode given to shm_open: 0660 under umask 022 arrives
        // as 0640. fchmod restores the bits.
        if (::fchmod(fd.get(), mode & 0777) != 0)
            throwLastError("set permissions of shared memory \"" + name + "\"");
        // A new object has length 0 until here, and openExisting refuses it in that state.
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
            throwLastError("size shared memory \"" + name + "\"");
        SharedMemory block(name, mapWhole(fd.get(), size, name), size, true);
        block.unlinkPath_ = path;
        return block;
    } catch (...) {
        ::shm_unlink(path.c_str());
        throw;
    }
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)), unlinkPath_(std::move(other.unlinkPath_)), data_(other.data_),
      size_(other.size_), created_(other.created_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.created_ = false;
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    // Without this test a self-move would unmap the block in reset() and then keep nothing.
    if (this != &other) {
        reset();
        name_ = std::move(other.name_);
        unlinkPath_ = std::move(other.unlinkPath_);
        data_ = other.data_;
        size_ = other.size_;
        created_ = other.created_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.created_ = false;
    }
    return *this;
}

SharedMemory::~SharedMemory() {
    reset();
}

void SharedMemory::reset() noexcept {
    // Removing the name leaves mappings in other processes intact; only later opens fail. Clearing
    // the fields makes a second call harmless, while `name_` stays readable.
    if (data_ != nullptr)
        ::munmap(data_, size_);
    if (created_)
        ::shm_unlink(unlinkPath_.c_str());
    data_ = nullptr;
    size_ = 0;
    created_ = false;
}

} // namespace tarnel::platform
