// The checked halves of the mailslots that a server relies on: oversized
// datagrams are seen as such, the sender's user is known, writes to a full
// slot never wait, and only real sockets of the own user are opened.
#include "platform/Mailslot.h"

#include "platform/PlatformError.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

class CheckedMailslot : public ::testing::Test {
protected:
    test::ScopedRuntimeDir dir_;
};

// A datagram written with a plain socket, as a foreign client would.
void sendRaw(const std::string& path, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_F(CheckedMailslot, ReportsSizeTruncationAndTheSendersUser) {
    MailslotReceiver server(MailslotKind::Server, "checked");
    struct Case {
        std::size_t length;
        bool truncated;
    } cases[] = {{1, false}, {Mailslot::kMaxMessage, false}, {Mailslot::kMaxMessage + 1, true}, {5000, true}};
    for (const Case& c : cases) {
        sendRaw(server.path(), std::string(c.length, 'x'));
        std::array<char, Mailslot::kMaxMessage> buffer {};
        auto received = server.receiveChecked(buffer);
        ASSERT_TRUE(received.has_value()) << c.length;
        EXPECT_EQ(received->truncated, c.truncated) << c.length;
        EXPECT_EQ(received->size, std::min(c.length, Mailslot::kMaxMessage)) << c.length;
        EXPECT_TRUE(received->fromOwnUser) << c.length;
    }
}

TEST_F(CheckedMailslot, TrySendGivesUpOnAFullSlotInsteadOfWaiting) {
    MailslotReceiver client(MailslotKind::Client, "slow");
    MailslotSender sender(MailslotKind::Client, "slow");
    std::string message(Mailslot::kMaxMessage, 'x');
    bool refused = false;
    for (int i = 0; i < 100000 && !refused; ++i)
        refused = !sender.trySend(message);
    EXPECT_TRUE(refused);
}

TEST_F(CheckedMailslot, OnlySocketsAreOpenedForWriting) {
    std::string path = Mailslot::path(MailslotKind::Client, "plainfile");
    std::ofstream(path) << "keep";
    try {
        MailslotSender sender(MailslotKind::Client, "plainfile");
        FAIL() << "a plain file was opened as a slot";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.errnoValue(), EACCES);
    }
    MailslotReceiver target(MailslotKind::Client, "target");
    ASSERT_EQ(::symlink(target.path().c_str(), Mailslot::path(MailslotKind::Client, "link").c_str()), 0);
    EXPECT_THROW(MailslotSender(MailslotKind::Client, "link"), PlatformError);
    std::string kept;
    std::ifstream(path) >> kept;
    EXPECT_EQ(kept, "keep");
}

} // namespace
} // namespace tarnel::platform
