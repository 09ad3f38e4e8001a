/*
 * Exercises mailslots, which are Unix datagram sockets found by name in a server or a client
 * folder under the runtime directory. A receiver creates the socket file and a sender opens it, so
 * the receiver has to exist first. The tests follow a slot through its life: whole messages and
 * their size limit, waiting and interrupting, names that are refused, live and leftover files, and
 * the identity of a slot reached by several names. The fixture gives each test its own directory,
 * so equal names in different tests do not meet.
 */
#include "platform/Mailslot.h"

#include "platform/PlatformError.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

class MailslotInPrivateDir : public ::testing::Test {
protected:
    static std::string text(std::span<const char> bytes) { return {bytes.begin(), bytes.end()}; }
    test::ScopedRuntimeDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    const std::string root_ = dir_.root();
};

TEST_F(MailslotInPrivateDir, MessageArrivesWhole) {
    MailslotReceiver server(MailslotKind::Server, "session1");
    EXPECT_EQ(server.path(), root_ + "/tarnel/server/session1");
    MailslotSender sender(MailslotKind::Server, "session1");
    // The length is explicit because the literal alone would end at the NUL. The message is five
    // bytes, four letters and the NUL, and all five must arrive.
    const std::string msg("Exit\0", 5);
    sender.send(msg);
    std::array<char, Mailslot::kMaxMessage> buf {};
    auto n = server.receive(buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(text(std::span(buf).first(*n)), msg);
}

TEST_F(MailslotInPrivateDir, MessageLimitIsKept) {
    MailslotReceiver client(MailslotKind::Client, "42");
    MailslotSender sender(MailslotKind::Client, "42");
    std::string full(Mailslot::kMaxMessage, 'x');
    sender.send(full);
    EXPECT_EQ(client.nextMessageSize(), Mailslot::kMaxMessage);
    std::array<char, Mailslot::kMaxMessage> buf {};
    // The buffer holds exactly kMaxMessage bytes, so the largest message fits without being cut.
    EXPECT_EQ(client.receive(buf), Mailslot::kMaxMessage);
    try {
        sender.send(std::string(Mailslot::kMaxMessage + 1, 'x'));
        FAIL() << "an oversized message was sent";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.errnoValue(), EMSGSIZE);
    }
    // The refused message must leave nothing in the slot, not even a shortened piece.
    EXPECT_EQ(client.nextMessageSize(), std::nullopt);
}

TEST_F(MailslotInPrivateDir, NextMessageSizeSeesEmptyAndWaitingMessages) {
    MailslotReceiver client(MailslotKind::Client, "7");
    EXPECT_EQ(client.nextMessageSize(), std::nullopt);
    MailslotSender sender(MailslotKind::Client, "7");
    sender.send(std::string("abc", 3));
    EXPECT_EQ(client.nextMessageSize(), 3u);
    EXPECT_EQ(client.nextMessageSize(), 3u);  // peeking leaves it waiting
}

TEST_F(MailslotInPrivateDir, OpeningAnAbsentSlotFails) {
    EXPECT_THROW(MailslotSender(MailslotKind::Server, "nobody"), PlatformError);
    {
        // The receiver removes its socket file when the scope ends, so the sender below finds no
        // slot.
        MailslotReceiver gone(MailslotKind::Server, "gone");
    }
    EXPECT_FALSE(fs::exists(root_ + "/tarnel/server/gone"));
    EXPECT_THROW(MailslotSender(MailslotKind::Server, "gone"), PlatformError);
}

TEST_F(MailslotInPrivateDir, UnsafeNamesAreRefused) {
    // An id has to be a single plain file name. With "../client/1" a server id would otherwise
    // lead into the client folder. Both ends must check, as either can be given the id.
    for (const char* id : {"", "..", "a/b", "../client/1"}) {
        EXPECT_THROW(MailslotReceiver(MailslotKind::Server, id), PlatformError) << id;
        EXPECT_THROW(MailslotSender(MailslotKind::Server, id), PlatformError) << id;
    }
}

TEST_F(MailslotInPrivateDir, ReceiveTimesOutWhenNothingArrives) {
    MailslotReceiver server(MailslotKind::Server, "quiet");
    std::array<char, 16> buf {};
    // A timeout gives the same nullopt as an interrupt, so the result alone does not tell a caller
    // which of them ended the wait.
    EXPECT_EQ(server.receive(buf, std::chrono::milliseconds(20)), std::nullopt);
}

TEST_F(MailslotInPrivateDir, InterruptWakesABlockedReceive) {
    MailslotReceiver server(MailslotKind::Server, "stopping");
    // Starts with a value so that the nullopt expected below can only come from receive().
    std::optional<std::size_t> got = 99;
    std::thread reader([&] {
        std::array<char, 16> buf {};
        got = server.receive(buf);
    });
    // Gives the reader time to block, so that the interrupt meets a waiting receive and not one
    // yet to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.interrupt();
    reader.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST_F(MailslotInPrivateDir, LiveSlotIsNotTakenOver) {
    MailslotReceiver first(MailslotKind::Server, "busy");
    try {
        MailslotReceiver second(MailslotKind::Server, "busy");
        FAIL() << "a live slot was taken over";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.errnoValue(), EADDRINUSE);
    }
    // The sender looks the slot up by name, so this also shows that the refused receiver neither
    // removed nor replaced the socket file.
    MailslotSender sender(MailslotKind::Server, "busy");  // the first still works
    sender.send(std::string("x", 1));
    std::array<char, 4> buf {};
    EXPECT_EQ(first.receive(buf), 1u);
}

TEST_F(MailslotInPrivateDir, LeftoverSocketOfADeadProcessIsReplaced) {
    // No receiver has been made yet, so the client folder that bind needs must exist by the time
    // path() returns.
    std::string path = Mailslot::path(MailslotKind::Client, "123");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays behind, nobody holds it
    MailslotReceiver client(MailslotKind::Client, "123");
    MailslotSender(MailslotKind::Client, "123").send(std::string("ok", 2));
    EXPECT_EQ(client.nextMessageSize(), 2u);
}

TEST_F(MailslotInPrivateDir, ClientIdIsTakenOnlyFromPathsInsideTheClientFolder) {
    std::string base = root_ + "/tarnel";
    struct Case { std::string path; std::optional<std::string> id; };
    const Case cases[] = {
        {base + "/client/4711", "4711"},
        {base + "/client/", std::nullopt},
        {base + "/client/../server/x", std::nullopt},
        {base + "/client/a/b", std::nullopt},
        {base + "/server/4711", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"relative/client/1", std::nullopt},
    };
    // Starting with the client folder's text is not enough: "/client/../server/x" does so and
    // still leads out of it. What follows the folder must be one non-empty name, as in "4711".
    for (const Case& c : cases)
        EXPECT_EQ(Mailslot::clientIdOf(c.path), c.id) << c.path;
}

TEST_F(MailslotInPrivateDir, EveryNameOfASlotHasItsFileId) {
    MailslotReceiver server(MailslotKind::Server, "session1");
    MailslotReceiver other(MailslotKind::Client, "other");
    const std::string link = root_ + "/tarnel/client/alias";
    // A hard link is a second name for the same inode, so a sender opened through "alias" must
    // report the server's file id although folder and name differ.
    ASSERT_EQ(::link(server.path().c_str(), link.c_str()), 0);
    EXPECT_EQ(MailslotSender(MailslotKind::Client, "alias").fileId(), server.fileId());
    EXPECT_EQ(MailslotSender(MailslotKind::Server, "session1").fileId(), server.fileId());
    EXPECT_FALSE(MailslotSender(MailslotKind::Client, "other").fileId() == server.fileId());
}

TEST_F(MailslotInPrivateDir, ASenderSeesWhetherItsSlotIsStillThere) {
    auto client = std::make_unique<MailslotReceiver>(MailslotKind::Client, "c1");
    MailslotSender sender(MailslotKind::Client, "c1");
    EXPECT_TRUE(sender.isReachable());
    client.reset();
    EXPECT_FALSE(sender.isReachable()) << "the slot is gone";
    // The slot is back under its old name, and a newly opened sender reaches it; the earlier
    // sender is not asked again.
    MailslotReceiver again(MailslotKind::Client, "c1");
    EXPECT_TRUE(MailslotSender(MailslotKind::Client, "c1").isReachable());
}

} // namespace
} // namespace tarnel::platform
