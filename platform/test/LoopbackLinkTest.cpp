/*
 * Runs both ends of a loopback TCP connection inside one process and checks data transfer, refused
 * connects, sends to a closed peer and the waking of a reader. A client can connect before
 * accept() is called, since the listening socket queues it.
 */
#include "platform/LoopbackLink.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarnel::platform {
namespace {

TEST(LoopbackLink, ConnectsSendsAndReceives) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.isOpen());
    LoopbackLink client = LoopbackLink::connect(listener.port());
    ASSERT_TRUE(client.isOpen());
    EXPECT_TRUE(client.setNoDelay());
    LoopbackLink server = listener.accept();
    ASSERT_TRUE(server.isOpen());
    EXPECT_EQ(client.send("ping", 4), 4);
    char buffer[8] = {};
    EXPECT_EQ(server.receive(buffer, 4), 4);
    EXPECT_STREQ(buffer, "ping");
}

TEST(LoopbackLink, NothingListeningFailsToConnect) {
    // The port is read while the listener holds it; after the scope nothing listens there.
    std::uint16_t port;
    {
        LoopbackListener listener;
        port = listener.port();
    }
    EXPECT_FALSE(LoopbackLink::connect(port).isOpen());
}

TEST(LoopbackLink, SendToAClosedPeerIsAnErrorNotASignal) {
    LoopbackListener listener;
    LoopbackLink client = LoopbackLink::connect(listener.port());
    listener.accept().close();
    long result = 0;
    // The first sends may still succeed, as the peer's reset only comes back after data has
    // reached it.
    for (int i = 0; i < 100 && result >= 0; ++i) result = client.send("x", 1);
    EXPECT_LT(result, 0);  // the process is still here: no SIGPIPE
}

TEST(LoopbackLink, ShutdownWakesABlockedReader) {
    LoopbackListener listener;
    LoopbackLink client = LoopbackLink::connect(listener.port());
    // Kept open to the end, because its closing would also make the read return 0.
    LoopbackLink server = listener.accept();
    long got = -2;
    std::thread reader([&] {
        char c;
        got = client.receive(&c, 1);
    });
    client.shutdown();
    reader.join();
    EXPECT_EQ(got, 0);
}

} // namespace
} // namespace tarnel::platform
