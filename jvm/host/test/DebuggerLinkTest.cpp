// The debugger link against a loopback peer on an ephemeral port.
#include "jvm/host/JvmDebuggerLink.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include "platform/LoopbackLink.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace tarnel::jvm {
namespace {

// Plays the debugger's side by hand: a listener on the loopback interface accepts the two
// connections the link makes, the first for command frames and the second for interrupt bytes.
// Frames carry a two-byte length in front, while a byte on the interrupt connection only raises a
// flag. The link, that flag and the hand-over function are shared by the whole process, so tests
// close or reset them. Further tests cover attaching with a VM present, a refused connection and
// the port option.
class DebuggerLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener.isOpen());
        socket = JvmDebuggerConnect(listener.port());
        // A failed assertion here skips the test body and the accepts below, which would have no
        // connection to take.
        ASSERT_GE(socket, 0);
        // Connections are accepted in the order they were made, so swapping these two lines would
        // swap the roles of the sockets.
        commands = listener.accept();
        interrupts = listener.accept();
    }
    void TearDown() override { JvmDebuggerClose(); }
    platform::LoopbackListener listener;
    platform::LoopbackLink commands, interrupts;
    int socket = -1;
};

TEST_F(DebuggerLink, FramesBothWays) {
    EXPECT_TRUE(JvmDebuggerWriteFrame(socket, "hello", 5));
    std::uint8_t got[7] = {};
    ASSERT_EQ(commands.receive(got, 7), 7);
    // The length is sent high byte first: 5 becomes 0x00, 0x05.
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 5);
    EXPECT_EQ(std::memcmp(got + 2, "hello", 5), 0);

    // The lengths read as 3 and as 256, which exceeds the capacity of 16. The oversized frame has
    // to stay last, because it closes the link.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t capacity;
        std::uint32_t length;
    } cases[] = {
        {{0x00, 0x03, 'a', 'b', 'c'}, 16, 3},
        {{0x01, 0x00}, 16, 0},  // longer than the capacity: 0, and the link out of step is closed
    };
    for (const Case& c : cases) {
        ASSERT_EQ(commands.send(c.bytes.data(), c.bytes.size()), static_cast<long>(c.bytes.size()));
        std::uint8_t buffer[16];
        EXPECT_EQ(JvmDebuggerReadFrame(socket, buffer, c.capacity), c.length);
    }
    EXPECT_FALSE(JvmDebuggerWriteFrame(socket, "x", 1));  // closed
    EXPECT_FALSE(JvmDebuggerWriteFrame(socket + 1000, "x", 1));  // not the link's socket
}

TEST_F(DebuggerLink, InterruptBytesSetTheFlagAndALostLinkReadsZero) {
    // Cleared first, as a flag left set earlier would end the wait below before the byte arrives.
    jvmDebuggerInterruptFlag().store(false);
    ASSERT_EQ(interrupts.send("\x07", 1), 1);
    // The reader thread sets the flag when the byte arrives.
    while (!jvmDebuggerInterruptFlag().load()) std::this_thread::yield();
    EXPECT_TRUE(jvmDebuggerInterruptFlag().load());
    // Only the command connection is dropped by the peer; the next read sees its end and returns
    // 0.
    commands.close();
    std::uint8_t buffer[4];
    EXPECT_EQ(JvmDebuggerReadFrame(socket, buffer, sizeof buffer), 0u);
    EXPECT_FALSE(JvmDebuggerWriteFrame(socket, "x", 1));  // both sockets were closed
}

TEST(DebuggerAttach, HandsTheLinkOverAndStartsThePollTimer) {
    using test::ExportHarness;
    ExportHarness& h = ExportHarness::instance();
    h.resetDevice();
    platform::LoopbackListener listener;
    // Without a VM nothing connects.
    vmForgetInstance();
    EXPECT_FALSE(JvmDebuggerAttach(listener.port()));
    ASSERT_EQ(test::createVmOverFakes(), 0u);

    // Static because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static int handedOver = -1;
    struct Case {
        DebuggerHandOver handOver;
        bool attached;
        const char* shown;
    } cases[] = {
        {[](int s) -> std::uint32_t { handedOver = s; return 0; }, true, "Debugger attached"},
        {nullptr, false, "Debugger Attach Failed"},
    };
    for (const Case& c : cases) {
        JvmSetDebuggerHandOver(c.handOver);
        h.screenTexts.clear();
        h.timersStarted.clear();
        // The peer accepts both connections in either case, so the second attach fails for want of
        // a hand-over function and not of a connection. Joining it leaves no pending connection
        // for the next turn.
        std::thread peer([&] {
            platform::LoopbackLink a = listener.accept(), b = listener.accept();
        });
        EXPECT_EQ(JvmDebuggerAttach(listener.port()), c.attached);
        peer.join();
        ASSERT_GE(h.screenTexts.size(), 2u);
        EXPECT_EQ(h.screenTexts.front(), "Debugger attaching...");
        EXPECT_EQ(h.screenTexts.back(), c.shown);
        // The poll timer is started only when the attach succeeds.
        EXPECT_EQ(h.timersStarted, c.attached ? std::vector<std::uint32_t>{0x20000000} : std::vector<std::uint32_t>{});
        JvmDebuggerClose();
    }
    // Only the first case writes this; -1 would mean the function was never called.
    EXPECT_GE(handedOver, 0);
    JvmSetDebuggerHandOver(nullptr);
    vmForgetInstance();
}

TEST(DebuggerLinkConnect, NothingListeningGivesMinusOne) {
    std::uint16_t port;
    {
        // The inner scope closes the listener, leaving a port number on which nothing listens.
        platform::LoopbackListener listener;
        port = listener.port();
    }
    EXPECT_EQ(JvmDebuggerConnect(port), -1);
}

} // namespace
} // namespace tarnel::jvm

namespace tarnel::jvm {
namespace {

// JvmDebuggerPort:<n> names the debugger's port; anything that is no port
// number leaves the product's.
TEST(DebuggerLinkPort, TheOptionNamesThePort) {
    test::ExportHarness& h = test::ExportHarness::instance();
    // 65535 is the largest 16-bit port. 65536 would wrap to 0 in 16 bits, and 12a is rejected
    // whole, not read as 12.
    const struct {
        const char* option;
        std::uint16_t port;
    } cases[] = {{nullptr, kDebuggerPort}, {"JvmDebuggerPort:4711", 4711}, {"JvmDebuggerPort:65535", 65535},
                 {"JvmDebuggerPort:65536", kDebuggerPort}, {"JvmDebuggerPort:0", kDebuggerPort},
                 {"JvmDebuggerPort:12a", kDebuggerPort}, {"JvmDebuggerPort:", kDebuggerPort}};
    for (const auto& c : cases) {
        h.parameterTexts.clear();
        h.parameterPointers.clear();
        // The options are string literals, so the pointers stay valid without a copy in
        // parameterTexts.
        if (c.option) h.parameterPointers.push_back(c.option);
        EXPECT_EQ(JvmDebuggerPort(), c.port) << (c.option ? c.option : "none");
    }
    h.parameterPointers.clear();
}

} // namespace
} // namespace tarnel::jvm
