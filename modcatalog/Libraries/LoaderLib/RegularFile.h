// RegularFile: read-only access to a file that a descriptor names.
//
// Only regular files are opened (a FIFO, device or folder is refused without
// blocking), and every read is positioned and exact: a read that would cross
// the end of the file fails instead of returning fewer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace modcatalog {

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False when the path cannot be opened or is not a regular file.
    bool open(const std::string& path);
    bool isOpen() const noexcept { return fd_ >= 0; }
    std::uint64_t size() const noexcept { return size_; }
    // Reads exactly n bytes at offset; false on an error or a short read.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t n) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace modcatalog
