// Fuzz target of the debugger link's frame reader: a loopback peer sends the
// input on the command connection and closes it; the reader takes frames
// into a 64-byte buffer until it reports none.
#include "jvm/host/JvmDebuggerLink.h"

#include "platform/LoopbackLink.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <thread>

namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnel::platform::LoopbackListener listener;
    const int socket = jvm::JvmDebuggerConnect(listener.port());
    if (socket < 0) std::abort();
    tarnel::platform::LoopbackLink peer = listener.accept();
    tarnel::platform::LoopbackLink interrupts = listener.accept();
    std::thread sender([&] {
        for (std::size_t done = 0; done < size;) {
            const long n = peer.send(data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        peer.shutdown();
    });
    std::uint8_t buffer[64];
    for (std::size_t frames = 0; frames <= size; ++frames) {
        const std::uint32_t n = jvm::JvmDebuggerReadFrame(socket, buffer, sizeof buffer);
        if (n > sizeof buffer) std::abort();
        if (n == 0) break;
    }
    sender.join();
    jvm::JvmDebuggerClose();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    const std::string frames = std::string("\x00\x03" "abc", 5) + std::string("\x00\x01" "z", 3);
    const std::string oversize = std::string("\x01\x00", 2) + std::string(256, 'q');
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", frames, oversize, frames + oversize});
}
#endif
