// Mailslot: one-way message slots between local processes of the same user,
// the stand-in for the host's mailslots.
//
// A slot is a Unix-domain datagram socket bound at
// "<base>/server/<id>" (a simulator's command slot) or "<base>/client/<id>"
// (a controlling program's reply slot), where <base> is RuntimeDir's private
// folder, so only the user's own processes can reach it. One message is one
// datagram of at most kMaxMessage bytes; nothing longer is ever sent, and a
// longer datagram that arrives anyway is cut to kMaxMessage bytes.
//
// MailslotReceiver owns the bound socket and removes it when destroyed;
// MailslotSender writes to an existing slot. Failures throw PlatformError.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnel::platform {

enum class MailslotKind { Server, Client };

// The identity of a slot's socket file: every name of one socket (a hard
// link, too) has the same.
struct MailslotFileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const MailslotFileId&) const = default;
};

class Mailslot {
public:
    static constexpr std::size_t kMaxMessage = 1024;

    // "<base>/server/<id>" or "<base>/client/<id>", creating and checking the
    // folders on the way. Throws PlatformError (EINVAL) for an id that is not
    // a safe name, ENAMETOOLONG when the path does not fit a socket address.
    static std::string path(MailslotKind kind, std::string_view id);

    // The id of a client slot given by its full socket path, or nullopt when
    // the path is not exactly "<base>/client/<safe id>". A server uses it to
    // accept only reply slots inside the private folder.
    static std::optional<std::string> clientIdOf(std::string_view socketPath);
    // Whether the socket file is a server's slot under another name (a hard
    // link in the client folder): a server must never take it for a reply
    // slot, or two servers would answer each other's notices for ever.
    static bool isServerSlot(const MailslotFileId& file);
};

class MailslotReceiver {
public:
    // Creates the slot. A leftover socket file of a process that is gone is
    // replaced; a slot that another live process holds is refused (EADDRINUSE).
    MailslotReceiver(MailslotKind kind, std::string_view id);
    ~MailslotReceiver();
    MailslotReceiver(const MailslotReceiver&) = delete;
    MailslotReceiver& operator=(const MailslotReceiver&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The socket file this receiver bound.
    const MailslotFileId& fileId() const noexcept { return fileId_; }

    // Waits for one message and copies it into `buffer` (cut to its size);
    // returns the number of bytes stored. With a time-out, nullopt when
    // nothing arrived in time; nullopt also once interrupt() was called.
    std::optional<std::size_t> receive(std::span<char> buffer,
                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Size of the next waiting message, or nullopt when none waits. Throws
    // when the query itself fails.
    std::optional<std::size_t> nextMessageSize();

    // What receiveChecked() tells of one message.
    struct Received {
        std::size_t size;   // bytes stored in the buffer
        bool truncated;     // the datagram was longer than the buffer
        bool fromOwnUser;   // its sender runs as this process's effective user
    };

    // As receive(), but says whether the datagram was cut and whether the
    // host vouches that its sender is this process's own user. A server uses
    // it to drop oversized messages and messages of other users.
    std::optional<Received> receiveChecked(std::span<char> buffer,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Wakes a receive() blocked on another thread and makes every later
    // receive() return nullopt at once.
    void interrupt() noexcept;

private:
    int fd_ = -1;
    std::atomic<bool> interrupted_{false};
    std::string path_;
    MailslotFileId fileId_;
};

class MailslotSender {
public:
    // Opens an existing slot for writing. Throws PlatformError (ENOENT or
    // ECONNREFUSED) when nobody holds it, and EACCES when the path is not a
    // socket of this process's own user (a symbolic link is not followed).
    MailslotSender(MailslotKind kind, std::string_view id);
    ~MailslotSender();
    MailslotSender(const MailslotSender&) = delete;
    MailslotSender& operator=(const MailslotSender&) = delete;

    // The socket file the sender was opened on.
    const MailslotFileId& fileId() const noexcept { return fileId_; }
    // Whether the slot can still receive: its path still names the same
    // socket file and a live process holds it. Sends nothing; true when
    // it cannot be asked.
    bool isReachable() const;

    // Sends one message of at most Mailslot::kMaxMessage bytes (EMSGSIZE
    // otherwise).
    void send(std::span<const char> message);

    // As send(), but never waits: false when the slot's queue is full (its
    // reader is not keeping up), so that a stalled reader cannot hold up the
    // writer.
    bool trySend(std::span<const char> message);

private:
    int fd_ = -1;
    std::string path_;
    MailslotFileId fileId_;
};

} // namespace tarnel::platform
