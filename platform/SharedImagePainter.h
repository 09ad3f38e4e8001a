// SharedImagePainter: shows a picture enlarged by whole factors on an X
// window, through a display connection of its own and an image in memory
// shared with the X server.
//
// The picture is written at its own size into the shared image; the server
// copies it from there into a picture of its own and draws that enlarged
// (each pixel repeated) on the window. Nothing goes through the
// connection's socket but the requests, and the enlargement, four times
// the picture's bytes at twice the size, is written once, by the server,
// into the window. The connection is private, so the server's notice that
// a copy is done waits in its socket until the next picture asks for it
// instead of waking the thread of the program's own connection. A copy is
// only started once the previous one is done, so a picture being written
// is never read half-written.
//
// Every use is from one thread. A window that goes away, a display without
// the shared-memory or rendering extension (or one reached over the
// network) and a window whose pixels are not 32-bit 0x00RRGGBB words make
// the calls fail; the caller then draws another way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnel::platform {

class SharedImagePainter {
public:
    // Connects to the X display `displayName` (null: $DISPLAY). False from
    // isUsable() when it cannot be reached or lacks what is needed.
    explicit SharedImagePainter(const char* displayName);
    ~SharedImagePainter();
    SharedImagePainter(const SharedImagePainter&) = delete;
    SharedImagePainter& operator=(const SharedImagePainter&) = delete;

    bool isUsable() const;

    // Chooses the X window that send() copies onto; false when its pixels
    // are not 32-bit words of 0x00RRGGBB (or the window is gone). Asks the
    // server only when the window differs from the last one.
    bool setWindow(std::uint32_t window);

    // The shared image for a picture of `width` x `height` words, rows
    // `stride` words apart, once the server has finished the previous copy
    // from it; null on failure. What was written into it stays there while
    // the size stays the same.
    std::uint32_t* image(int width, int height, std::size_t& stride);

    // Shows the image's rectangle (x, y, width, height), each pixel as
    // `scaleX` x `scaleY` window pixels, with its corner at (toX, toY) of
    // the window, and hands the requests to the server.
    bool send(int x, int y, int width, int height, int scaleX, int scaleY, int toX, int toY);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace tarnel::platform
