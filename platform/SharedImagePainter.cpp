#include "SharedImagePainter.h"

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tarnel::platform {

namespace {

// Larger pictures and factors are refused rather than mapped or drawn.
constexpr int kLargestSide = 4096;
constexpr int kLargestScale = 16;

template <class Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
};

} // namespace

struct SharedImagePainter::Connection {
    xcb_connection_t* xcb = nullptr;
    bool usable = false;
    int shmEvents = 0;           // the first event number of the shared-memory extension
    std::uint8_t shmRequest = 0;  // and its request number
    xcb_render_query_pict_formats_reply_t* formats = nullptr;

    // The window and its picture, and the number of the request that made
    // the picture: errors of earlier requests belong to windows before it.
    std::uint32_t window = 0;
    unsigned int windowRequest = 0;
    std::uint8_t depth = 0;
    xcb_render_pictformat_t format = 0;
    xcb_render_picture_t windowPicture = 0;

    // The segment of the SharedPicture last shown from its own memory, and
    // the serial of that picture; a picture the server refused is not
    // offered again.
    xcb_shm_seg_t pictureSegment = 0;
    std::uint64_t pictureSerial = 0;
    std::uint64_t refusedSerial = 0;

    // The shared image.
    xcb_shm_seg_t segment = 0;
    std::uint32_t* words = nullptr;
    std::size_t bytes = 0;
    int width = 0;
    int height = 0;

    // The server's copy of the image (a pixmap of the window's depth) and
    // its picture, enlarged by scaleX x scaleY.
    xcb_gcontext_t gc = 0;
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t pixmapPicture = 0;
    int pixmapWidth = 0;
    int pixmapHeight = 0;
    int scaleX = 0;
    int scaleY = 0;

    // Copies from the image handed to the server whose completion (or
    // error) has not been read yet.
    int outstanding = 0;

    ~Connection() {
        if (xcb == nullptr) {
            return;
        }
        // Disconnecting frees every resource of the connection in the server.
        if (words != nullptr) {
            ::munmap(words, bytes);
        }
        std::free(formats);
        xcb_disconnect(xcb);
    }

    bool broken() const { return xcb == nullptr || xcb_connection_has_error(xcb) != 0; }

    void dropWindow() {
        dropPixmap();
        if (windowPicture != 0 && !broken()) {
            xcb_render_free_picture(xcb, windowPicture);
        }
        windowPicture = 0;
        window = 0;
    }

    void dropPixmap() {
        if (!broken()) {
            if (pixmapPicture != 0) {
                xcb_render_free_picture(xcb, pixmapPicture);
            }
            if (pixmap != 0) {
                xcb_free_pixmap(xcb, pixmap);
            }
            if (gc != 0) {
                xcb_free_gc(xcb, gc);
            }
        }
        pixmapPicture = 0;
        pixmap = 0;
        gc = 0;
        pixmapWidth = pixmapHeight = scaleX = scaleY = 0;
    }

    // Takes one event of the connection into account: a completion ends
    // one outstanding copy, and so does the error of a copy. An error of a
    // request about the current window also drops it (it is gone, or the
    // server could not draw on it), and the caller sets it up again.
    void account(xcb_generic_event_t* event) {
        const int type = event->response_type & 0x7F;
        if (type == 0) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            if (error->major_code == shmRequest && error->minor_code == XCB_SHM_PUT_IMAGE && outstanding > 0) {
                --outstanding;
            }
            if (window != 0 && static_cast<int>(error->full_sequence - windowRequest) >= 0) {
                dropWindow();
            }
        } else if (type == shmEvents + XCB_SHM_COMPLETION && outstanding > 0) {
            --outstanding;
        }
        std::free(event);
    }

    // Returns once the server has read every copy handed to it; false when
    // the connection broke.
    bool settle() {
        while (outstanding > 0) {
            xcb_generic_event_t* event = xcb_poll_for_event(xcb);
            if (event == nullptr) {
                if (broken()) {
                    return false;
                }
                event = xcb_wait_for_event(xcb);
                if (event == nullptr) {
                    return false;
                }
            }
            account(event);
        }
        // Events that came with nothing outstanding (errors) count too.
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
            account(event);
        }
        return !broken();
    }

    // The rendering format of `visual` when its pixels are 32-bit
    // 0x00RRGGBB words, else 0; `foundDepth` is its depth.
    xcb_render_pictformat_t wordFormat(xcb_visualid_t visual, std::uint8_t& foundDepth) const {
        if (xcb_get_setup(xcb)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            return 0;
        }
        for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats); screens.rem > 0;
             xcb_render_pictscreen_next(&screens)) {
            for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem > 0;
                 xcb_render_pictdepth_next(&depths)) {
                for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem > 0;
                     xcb_render_pictvisual_next(&visuals)) {
                    if (visuals.data->visual == visual) {
                        foundDepth = depths.data->depth;
                        return isWordFormat(visuals.data->format, foundDepth) ? visuals.data->format : 0;
                    }
                }
            }
        }
        return 0;
    }

    bool isWordFormat(xcb_render_pictformat_t id, std::uint8_t d) const {
        bool direct = false;
        for (auto infos = xcb_render_query_pict_formats_formats_iterator(formats); infos.rem > 0;
             xcb_render_pictforminfo_next(&infos)) {
            const xcb_render_pictforminfo_t& f = *infos.data;
            if (f.id == id) {
                direct = f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == d && f.direct.red_shift == 16 &&
                         f.direct.red_mask == 0xFF && f.direct.green_shift == 8 && f.direct.green_mask == 0xFF &&
                         f.direct.blue_shift == 0 && f.direct.blue_mask == 0xFF;
                break;
            }
        }
        if (!direct) {
            return false;
        }
        for (auto pixmaps = xcb_setup_pixmap_formats_iterator(xcb_get_setup(xcb)); pixmaps.rem > 0;
             xcb_format_next(&pixmaps)) {
            if (pixmaps.data->depth == d) {
                return pixmaps.data->bits_per_pixel == 32;
            }
        }
        return false;
    }

    // The server's copy of a picture of `width` x `height`, enlarged by
    // the factors.
    bool preparePixmap(int width, int height, int scaleWidth, int scaleHeight) {
        if (pixmap == 0 || pixmapWidth != width || pixmapHeight != height) {
            dropPixmap();
            pixmap = xcb_generate_id(xcb);
            xcb_create_pixmap(xcb, depth, pixmap, window, static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height));
            gc = xcb_generate_id(xcb);
            const std::uint32_t noExposures = 0;
            xcb_create_gc(xcb, gc, pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
            pixmapPicture = xcb_generate_id(xcb);
            xcb_render_create_picture(xcb, pixmapPicture, pixmap, format, 0, nullptr);
            static const char kNearest[] = "nearest";
            xcb_render_set_picture_filter(xcb, pixmapPicture, sizeof kNearest - 1, kNearest, 0, nullptr);
            pixmapWidth = width;
            pixmapHeight = height;
        }
        if (scaleX != scaleWidth || scaleY != scaleHeight) {
            // Window pixel (x, y) shows picture pixel (x / scaleX, y / scaleY).
            xcb_render_transform_t transform{};
            transform.matrix11 = 65536 / scaleWidth;
            transform.matrix22 = 65536 / scaleHeight;
            transform.matrix33 = 65536;
            xcb_render_set_picture_transform(xcb, pixmapPicture, transform);
            scaleX = scaleWidth;
            scaleY = scaleHeight;
        }
        return !broken();
    }

    // Whether the rectangle lies in a picture of `pictureWidth` x
    // `pictureHeight` and its enlargement at (toX, toY) fits the protocol's
    // coordinates.
    static bool fits(int pictureWidth, int pictureHeight, int x, int y, int w, int h, int sx, int sy, int toX,
                     int toY) {
        return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= pictureWidth && y + h <= pictureHeight && sx >= 1 &&
               sy >= 1 && sx <= kLargestScale && sy <= kLargestScale && toX >= -32768 && toY >= -32768 &&
               toX + w * sx <= 32767 && toY + h * sy <= 32767;
    }

    // Copies the rectangle of the picture in `from` into the server's copy
    // and draws it enlarged on the window, then hands the requests over.
    bool put(xcb_shm_seg_t from, int pictureWidth, int pictureHeight, int x, int y, int w, int h, int sx, int sy,
             int toX, int toY) {
        if (!preparePixmap(pictureWidth, pictureHeight, sx, sy)) {
            return false;
        }
        const auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
        const auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
        xcb_shm_put_image(xcb, pixmap, gc, u16(pictureWidth), u16(pictureHeight), u16(x), u16(y), u16(w), u16(h),
                          s16(x), s16(y), depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, from, 0);
        ++outstanding;
        xcb_render_composite(xcb, XCB_RENDER_PICT_OP_SRC, pixmapPicture, XCB_NONE, windowPicture, s16(x * sx),
                             s16(y * sy), 0, 0, s16(toX), s16(toY), u16(w * sx), u16(h * sy));
        return xcb_flush(xcb) > 0;
    }

    // Hands the server the memory file `fd` of the picture numbered
    // `serial` as a segment, once per picture; false when it cannot take it.
    bool attachPicture(int fd, std::uint64_t serial) {
        if (pictureSerial == serial) {
            return true;
        }
        if (refusedSerial == serial || fd < 0) {
            return false;
        }
        if (pictureSegment != 0) {
            xcb_shm_detach(xcb, pictureSegment);
            pictureSegment = 0;
            pictureSerial = 0;
        }
        // The library closes the descriptor it sends: it gets a copy.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            refusedSerial = serial;
            return false;
        }
        const xcb_shm_seg_t made = xcb_generate_id(xcb);
        // Read only: the server never writes into the program's picture.
        xcb_generic_error_t* error = xcb_request_check(xcb, xcb_shm_attach_fd_checked(xcb, made, copy, 1));
        if (error != nullptr || broken()) {
            std::free(error);
            refusedSerial = serial;
            return false;
        }
        pictureSegment = made;
        pictureSerial = serial;
        return true;
    }
};

SharedPicture::SharedPicture(std::size_t words, std::uint32_t fill) : size_(words) {
    static std::atomic<std::uint64_t> made{0};
    serial_ = ++made;
    bytes_ = std::max<std::size_t>(words, 1) * sizeof(std::uint32_t);
    fd_ = ::memfd_create("tarnel-shown-picture", MFD_CLOEXEC);
    void* mapped = MAP_FAILED;
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(bytes_)) == 0) {
        mapped = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    }
    if (mapped == MAP_FAILED) {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        mapped = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
    }
    words_ = static_cast<std::uint32_t*>(mapped);
    std::fill_n(words_, size_, fill);
}

SharedPicture::~SharedPicture() {
    // A server that holds the memory file keeps its own mapping of it.
    ::munmap(words_, bytes_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

SharedImagePainter::SharedImagePainter(const char* displayName) : connection_(std::make_unique<Connection>()) {
    Connection& c = *connection_;
    c.xcb = xcb_connect(displayName, nullptr);
    if (c.broken()) {
        return;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c.xcb, &xcb_shm_id);
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c.xcb, &xcb_render_id);
    if (shm == nullptr || !shm->present || render == nullptr || !render->present) {
        return;
    }
    // Images are handed over as file descriptors (version 1.2), which also
    // works where the server sees other System V segments than this program.
    Freed<xcb_shm_query_version_reply_t> shmVersion{
        xcb_shm_query_version_reply(c.xcb, xcb_shm_query_version(c.xcb), nullptr)};
    // Picture transformations and filters came with version 0.6.
    Freed<xcb_render_query_version_reply_t> renderVersion{
        xcb_render_query_version_reply(c.xcb, xcb_render_query_version(c.xcb, 0, 11), nullptr)};
    c.formats = xcb_render_query_pict_formats_reply(c.xcb, xcb_render_query_pict_formats(c.xcb), nullptr);
    if (shmVersion.reply == nullptr || renderVersion.reply == nullptr || c.formats == nullptr) {
        return;
    }
    const auto& s = *shmVersion.reply;
    const auto& r = *renderVersion.reply;
    if ((s.major_version == 1 && s.minor_version < 2) || s.major_version < 1 ||
        (r.major_version == 0 && r.minor_version < 6)) {
        return;
    }
    c.shmEvents = shm->first_event;
    c.shmRequest = shm->major_opcode;
    c.usable = true;
}

SharedImagePainter::~SharedImagePainter() = default;

bool SharedImagePainter::isUsable() const {
    return connection_->usable && !connection_->broken();
}

bool SharedImagePainter::setWindow(std::uint32_t window) {
    Connection& c = *connection_;
    if (!isUsable() || window == 0) {
        return false;
    }
    if (window == c.window) {
        return true;
    }
    c.dropWindow();
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c.xcb, xcb_get_window_attributes(c.xcb, window), nullptr)};
    if (attributes.reply == nullptr) {
        return false;
    }
    std::uint8_t depth = 0;
    const xcb_render_pictformat_t format = c.wordFormat(attributes.reply->visual, depth);
    if (format == 0) {
        return false;
    }
    const xcb_render_picture_t picture = xcb_generate_id(c.xcb);
    const xcb_void_cookie_t made = xcb_render_create_picture_checked(c.xcb, picture, window, format, 0, nullptr);
    xcb_generic_error_t* error = xcb_request_check(c.xcb, made);
    if (error != nullptr) {
        std::free(error);
        return false;
    }
    c.windowRequest = made.sequence;
    c.window = window;
    c.depth = depth;
    c.format = format;
    c.windowPicture = picture;
    return true;
}

std::uint32_t* SharedImagePainter::image(int width, int height, std::size_t& stride) {
    Connection& c = *connection_;
    if (!isUsable() || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
        !c.settle()) {
        return nullptr;
    }
    const std::size_t needed = std::size_t(width) * std::size_t(height) * sizeof(std::uint32_t);
    if (needed > c.bytes) {
        if (c.words != nullptr) {
            xcb_shm_detach(c.xcb, c.segment);
            ::munmap(c.words, c.bytes);
            c.words = nullptr;
            c.bytes = 0;
        }
        const int fd = ::memfd_create("tarnel-picture", MFD_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        void* mapped = ::ftruncate(fd, static_cast<off_t>(needed)) == 0
                           ? ::mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                           : MAP_FAILED;
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(c.xcb);
        // The library closes the descriptor once it is sent.
        xcb_generic_error_t* error = xcb_request_check(c.xcb, xcb_shm_attach_fd_checked(c.xcb, segment, fd, 1));
        if (error != nullptr || c.broken()) {
            std::free(error);
            ::munmap(mapped, needed);
            return nullptr;
        }
        c.words = static_cast<std::uint32_t*>(mapped);
        c.bytes = needed;
        c.segment = segment;
    }
    c.width = width;
    c.height = height;
    stride = std::size_t(width);
    return c.words;
}

bool SharedImagePainter::send(int x, int y, int width, int height, int scaleX, int scaleY, int toX, int toY) {
    Connection& c = *connection_;
    if (!isUsable() || c.words == nullptr || c.window == 0 ||
        !Connection::fits(c.width, c.height, x, y, width, height, scaleX, scaleY, toX, toY)) {
        return false;
    }
    return c.put(c.segment, c.width, c.height, x, y, width, height, scaleX, scaleY, toX, toY);
}

bool SharedImagePainter::sendFrom(const SharedPicture& picture, int pictureWidth, int pictureHeight, int x, int y,
                                  int width, int height, int scaleX, int scaleY, int toX, int toY) {
    Connection& c = *connection_;
    if (!isUsable() || c.window == 0 || pictureWidth <= 0 || pictureHeight <= 0 || pictureWidth > kLargestSide ||
        pictureHeight > kLargestSide ||
        std::size_t(pictureWidth) * std::size_t(pictureHeight) > picture.size() ||
        !Connection::fits(pictureWidth, pictureHeight, x, y, width, height, scaleX, scaleY, toX, toY)) {
        return false;
    }
    // Copies handed over before are read first, then this one, before the
    // caller may write the picture again.
    if (!c.settle() || !c.attachPicture(picture.fd_, picture.serial_)) {
        return false;
    }
    const bool sent = c.put(c.pictureSegment, pictureWidth, pictureHeight, x, y, width, height, scaleX, scaleY, toX,
                            toY);
    return c.settle() && sent;
}

} // namespace tarnel::platform
