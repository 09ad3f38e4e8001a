// FilesystemImageState: what the saved file-system image records besides
// the region's bytes, shared by the modules that know it.
//
// The record file system publishes its format version, compatibility
// bytes and (after compacting on exit) the size worth saving; the block
// file system clears the compatibility bytes when it starts and sets a
// version if no one did; the hosted application's closing call hands over
// the application-side version and the saved size. FlashFileHandler reads
// all of it when it saves the image, and takes the application-side
// version back from an image it loads. Zero at program start.
//
// Writers run while modules are constructed or destroyed, on the thread
// that does that; the accessors are locked all the same.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace tarnel {

struct FilesystemImageState {
    std::uint32_t FSVersion = 0;
    std::uint32_t AppFSVersion = 0;
    std::array<std::uint8_t, 8> FSCompatibility{};
    // Bytes of the file-system region to save; 0: the whole region.
    std::uint32_t savedSize = 0;
    // Whether the file system is compacted before it is saved: the block
    // file system's option, read by the record file system and the hosted
    // application when they close.
    bool compactOnExit = false;

    // A copy of the process-wide state.
    static FilesystemImageState get();
    // Changes the process-wide state under its lock.
    static void update(const std::function<void(FilesystemImageState&)>& change);
};

} // namespace tarnel
