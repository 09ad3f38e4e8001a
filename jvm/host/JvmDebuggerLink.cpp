// The link to the Java debugger: two TCP connections to the debugger's port
// on the loopback address (commands first, then interrupts), framed command
// messages, and a reader thread that turns each interrupt byte into a
// break request.
#include "jvm/host/JvmDebuggerLink.h"

#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/RecordServices.h"
#include "platform/LoopbackLink.h"

#include <thread>

namespace tarnel::jvm {

namespace {

platform::LoopbackLink gCommand;
platform::LoopbackLink gInterrupt;
std::thread gReader;
std::atomic<bool> gInterruptFlag{false};
std::uint32_t attachAgent(int socket) {
    VmThread* main = vmMainThread();
    return main ? vmAttachDebugger(main, socket) : 1;
}
DebuggerHandOver gHandOver = attachAgent;

} // namespace

std::atomic<bool>& jvmDebuggerInterruptFlag() { return gInterruptFlag; }

void JvmSetDebuggerHandOver(DebuggerHandOver handOver) { gHandOver = handOver ? handOver : attachAgent; }

std::uint16_t JvmDebuggerPort() {
    const char* value = JvmGetOption("JvmDebuggerPort");
    if (!value) return kDebuggerPort;
    std::uint32_t port = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9' || (port = port * 10 + static_cast<std::uint32_t>(*c - '0')) > 0xFFFF) return kDebuggerPort;
    }
    return port ? static_cast<std::uint16_t>(port) : kDebuggerPort;
}

bool JvmDebuggerAttach() { return JvmDebuggerAttach(JvmDebuggerPort()); }

bool JvmDebuggerAttach(std::uint16_t port) {
    ActivityMark mark(100073);
    if (!vmMainThread()) return false;
    const int socket = JvmDebuggerConnect(port);
    if (socket < 0) return false;
    JvmScreenText("Debugger attaching...", nullptr, false);
    if (gHandOver(socket) == 0) {
        JvmSetNativeTimer(0x20000000, jvmHost().ticksPerSecond, 1);
        JvmScreenText("Debugger attached", nullptr, false);
        return true;
    }
    JvmDebuggerClose();
    JvmScreenText("Debugger Attach Failed", nullptr, false);
    return false;
}

int JvmDebuggerConnect(std::uint16_t port) {
    JvmDebuggerClose();
    platform::LoopbackLink command = platform::LoopbackLink::connect(port);
    if (!command.isOpen()) return -1;
    platform::LoopbackLink interrupt = platform::LoopbackLink::connect(port);
    if (!interrupt.isOpen()) return -1;
    gCommand = std::move(command);
    gInterrupt = std::move(interrupt);
    gReader = std::thread([] {
        std::uint8_t byte;
        while (gInterrupt.receive(&byte, 1) == 1) {
            gInterruptFlag.store(true, std::memory_order_release);
            vmRequestBreak();
        }
    });
    gCommand.setNoDelay();
    return gCommand.fd();
}

void JvmDebuggerClose() {
    gInterrupt.shutdown();
    if (gReader.joinable()) gReader.join();
    gInterrupt.close();
    gCommand.close();
}

std::uint32_t JvmDebuggerReadFrame(int socket, void* buffer, std::uint32_t capacity) {
    ActivityMark mark(400001);
    if (socket < 0 || socket != gCommand.fd()) return 0;
    std::uint32_t length = 0;
    if (!platform::receiveFrame(gCommand, buffer, capacity, &length)) {
        // The connection is lost, or a frame too long for the buffer left
        // the stream out of step: either way the link ends.
        JvmDebuggerClose();
        return 0;
    }
    return length;
}

bool JvmDebuggerWriteFrame(int socket, const void* data, std::uint32_t length) {
    ActivityMark mark(400002);
    return socket >= 0 && socket == gCommand.fd() && platform::sendFrame(gCommand, data, length);
}

} // namespace tarnel::jvm
