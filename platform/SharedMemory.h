// SharedMemory: a named block of memory shared with another process on the
// same machine (POSIX shared memory standing in for a named file mapping).
//
// Two roles meet through one name. The side that owns the block (an external
// program such as the debug-print viewer, or a test) creates it with
// `create`; the simulator only ever opens an existing block with
// `openExisting`, which maps all of it after checking that the block is a
// plain shared-memory object, belongs to the expected user (by default the
// effective user of this process), is not writable by group or others, and
// is at least as large as the caller needs. A refused or missing block is
// reported as PlatformError: ENOENT when there is none, EACCES for a foreign
// owner or loose permissions, EINVAL for a bad name or a block too small.
//
// Names are given without the leading '/' of the POSIX namespace and may not
// contain '/'. A SharedMemory object owns its mapping (unmapped when it is
// destroyed); a creator also removes the name when it is destroyed. Objects
// are move-only.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>

namespace tarnel::platform {

class SharedMemory {
public:
    // Opens and maps the existing block `name` for reading and writing;
    // never creates one. `expectedOwner` is the user the block must belong
    // to (tests pass another id to see the refusal without a second user).
    static SharedMemory openExisting(const std::string& name, std::size_t minimumSize,
                                     uid_t expectedOwner = currentUser());

    // Creates the block `name` of `size` zeroed bytes with permissions `mode`
    // (applied exactly, whatever the umask); fails with EEXIST when the name
    // is taken. The name is removed when the returned object is destroyed.
    static SharedMemory create(const std::string& name, std::size_t size, mode_t mode = 0600);

    static uid_t currentUser() noexcept;

    SharedMemory() noexcept = default;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    bool isMapped() const noexcept { return data_ != nullptr; }
    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    const std::string& name() const noexcept { return name_; }

    // Unmaps the block (and removes the name when this object created it).
    void reset() noexcept;

private:
    SharedMemory(std::string name, void* data, std::size_t size, bool created) noexcept
        : name_(std::move(name)), data_(data), size_(size), created_(created) {}

    std::string name_; // without the leading '/'
    std::string unlinkPath_; // "/" + name_ while this object must remove the name
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
};

} // namespace tarnel::platform
