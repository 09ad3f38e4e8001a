// VirtualCom: the virtual COM-port service's control protocol, shared by the
// service (tarnel-vcom) and the simulator's virtual ports.
//
// For each port n the service offers, inside "<base>/vcom" (<base> as in
// RuntimeDir.h, so only the user's own processes reach it):
//   COM<n>          a link to the slave of a pseudo-terminal that desktop
//                   programs open as their serial port;
//   COM<n>.control  a Unix stream socket, the control device that the
//                   simulator opens; one simulator at a time.
//
// On the control socket both sides send frames: a 12-byte header of three
// 32-bit little-endian words (kind, code, payload length) and the payload.
// The simulator sends requests, the service answers each with one
// completion of the same code; a refusal (code: an errno value) answers a
// connection the service does not take. Request codes and payloads:
//   0x1B2004 set lines       u32: 0x10 always set, 0x20 the device's DSR
//   0x1B2008 wait line change -> completes with u32: bit 0 DTR, bit 2 break
//   0x1B2010 open-time        u32 0
//   0x1B2014 purge            u32 2: discards the desktop's unread output
//   0x1B2018 wait receive     -> completes when the desktop's bytes can be read
//   0x1     read              u32 most bytes -> completes with the bytes
//   0x2     write             the bytes (1..1024) -> completes with u32 count
// At most one request of each code is outstanding. Every length is checked:
// a frame that breaks these rules is malformed, and the receiving side
// closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::platform::vcom {

inline constexpr std::uint32_t kSetLines = 0x1B2004;
inline constexpr std::uint32_t kWaitLineChange = 0x1B2008;
inline constexpr std::uint32_t kOpenTime = 0x1B2010;
inline constexpr std::uint32_t kPurge = 0x1B2014;
inline constexpr std::uint32_t kWaitReceive = 0x1B2018;
inline constexpr std::uint32_t kRead = 1;
inline constexpr std::uint32_t kWrite = 2;

inline constexpr std::uint32_t kLinesAlways = 0x10;
inline constexpr std::uint32_t kLinesDsr = 0x20;
inline constexpr std::uint32_t kLineDtr = 0x1;
inline constexpr std::uint32_t kLineBreak = 0x4;

inline constexpr std::size_t kChunk = 1024;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxPayload = 4096;

enum class FrameKind : std::uint32_t { request = 1, completion = 2, refusal = 3 };

struct Frame {
    FrameKind kind = FrameKind::request;
    std::uint32_t code = 0;
    std::vector<std::uint8_t> payload;

    // The payload's first word (0 when it has none).
    std::uint32_t word() const;
};

Frame wordFrame(FrameKind kind, std::uint32_t code, std::uint32_t word);
std::vector<std::uint8_t> encode(const Frame& frame);

// A request as the service may take it / a completion or refusal as the
// simulator may take it.
bool isValidRequest(const Frame& frame);
bool isValidAnswer(const Frame& frame);

// Cuts a byte stream into frames; a header of an unknown kind or a payload
// longer than kMaxPayload makes the stream malformed for good.
class FrameReader {
public:
    enum Status { incomplete, complete, malformed };

    void feed(const std::uint8_t* bytes, std::size_t count);
    Status next(Frame& out);

private:
    std::vector<std::uint8_t> buffer_;
    bool broken_ = false;
};

// "<base>/vcom", created (0700, owner checked) when `create`.
std::string folder(bool create);
std::string controlPath(int port);
std::string desktopPath(int port);

// One end of a control connection.
class Connection {
public:
    enum Wait { frame, woken, closed, broken };

    // Connects to the service's control socket of a port; throws
    // PlatformError (ENOENT without the service, EACCES for a socket of
    // another user).
    static std::unique_ptr<Connection> connect(const std::string& path);
    // Takes an accepted socket.
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a whole frame (any thread); false when the peer has gone.
    bool send(const Frame& frame);
    // Waits for the next frame (or a wake()); `closed` when the peer has
    // gone, `broken` after a malformed frame (the connection is shut down).
    Wait waitFrame(Frame& out);
    // The next frame already read, without waiting; `woken` when none.
    Wait pendingFrame(Frame& out);
    // Reads what has arrived once, without waiting for more (for a caller
    // that polls fd() itself); false when the peer has gone.
    bool receiveAvailable();
    void wake();
    // Ends the connection; the peer sees it closed.
    void shutDown();
    int fd() const { return fd_; }

private:
    int fd_;
    int wakeFd_;
    std::mutex sendMutex_;
    FrameReader reader_;
};

// True when the peer of a connected Unix socket runs as the calling user.
bool peerIsSameUser(int fd);

} // namespace tarnel::platform::vcom
