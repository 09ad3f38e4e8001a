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
// A picture that lives in a SharedPicture can also be shown straight from
// its own memory, without a copy (sendFrom); the call then returns only once
// the server has read it, so the caller may change the picture again at once.
//
// Every use of a painter is from one thread. A window that goes away, a
// display without the shared-memory or rendering extension (or one reached
// over the network) and a window whose pixels are not 32-bit 0x00RRGGBB
// words make the calls fail; the caller then draws another way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnel::platform {

// Memory for a picture of 32-bit words that a SharedImagePainter can hand to
// the X server as it lies: a memory file mapped into the program. When no
// memory file can be made it is plain memory, which painters refuse.
class SharedPicture {
public:
    // `words` words, each set to `fill`.
    SharedPicture(std::size_t words, std::uint32_t fill);
    ~SharedPicture();
    SharedPicture(const SharedPicture&) = delete;
    SharedPicture& operator=(const SharedPicture&) = delete;

    std::uint32_t* data() { return words_; }
    const std::uint32_t* data() const { return words_; }
    std::size_t size() const { return size_; }
    std::uint32_t& operator[](std::size_t i) { return words_[i]; }

private:
    friend class SharedImagePainter;
    std::uint32_t* words_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
    // The memory file, or -1 for plain memory.
    int fd_ = -1;
    // Tells pictures apart even when one is made where another was.
    std::uint64_t serial_ = 0;
};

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

    // The same for the rectangle (x, y, width, height) of `picture`, a
    // picture of `pictureWidth` x `pictureHeight` words with rows packed,
    // shown from the picture's own memory; returns once the server has read
    // it (or failed). False, with nothing drawn, for plain memory or a
    // picture the server could not take.
    bool sendFrom(const SharedPicture& picture, int pictureWidth, int pictureHeight, int x, int y, int width,
                  int height, int scaleX, int scaleY, int toX, int toY);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace tarnel::platform
