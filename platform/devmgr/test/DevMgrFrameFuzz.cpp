// Fuzz driver of the device-manager service: random frames, whole or cut,
// from one simulator's and one client's connection. After each input a new
// client must still get the device list.
#include "FuzzMain.h"
#include "platform/DevMgrFrames.h"
#include "platform/DevMgrService.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace tarnel::platform;

// `runtime` is declared first, so the folder is set up before the service is constructed. bind()
// runs before the thread starts, so its failure surfaces here and not inside the thread. The
// thread holds `this`, so a Rig must stay at its address.
struct Rig {
    test::ScopedRuntimeDir runtime;
    DevMgrService service;
    std::thread thread;
    Rig() {
        service.bind();
        thread = std::thread([this] { service.run(); });
    }
};

// Made once and never destroyed (the service runs until the process ends);
// its runtime folder is removed when the process ends.
Rig& rig() {
    // Destroying the Rig would destroy a joinable thread, which calls std::terminate. Static
    // initialisation also registers the exit handler just once.
    static Rig* made = new Rig;
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made->runtime.root(), ignored);
    }) == 0;
    (void)removedAtExit;
    return *made;
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "the service does not answer\n");
        std::abort();
    }
    return fd;
}

// Errors are ignored: the service may have closed the connection after an earlier bad frame.
// MSG_DONTWAIT drops bytes rather than block the driver on a full socket buffer.
void sendBytes(int fd, const std::vector<std::uint8_t>& bytes) {
    [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A fresh client's list request must be answered.
void checkAnswers(const std::string& path) {
    int fd = connectTo(path);
    sendBytes(fd, devmgr::encodeFrame(devmgr::kHello, nullptr, 0));
    sendBytes(fd, devmgr::encodeFrame(devmgr::kList, nullptr, 0));
    devmgr::FrameReader reader;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Silence for 30 seconds counts as a hang. abort() makes the failure visible to the
        // fuzzer, which then has the input at fault.
        if (::poll(&p, 1, 30000) <= 0) {
            std::fprintf(stderr, "the service stopped answering\n");
            std::abort();
        }
        std::uint8_t buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            std::abort();
        }
        reader.feed(buffer, static_cast<std::size_t>(n));
        // Frames of other types are skipped until the device list comes.
        while (auto frame = reader.next()) {
            if (frame->type == devmgr::kDevices) {
                ::close(fd);
                return;
            }
        }
    }
}

} // namespace

// Reads the input as records of side, type and length byte, then payload. Bit 0 of the side picks
// the client over the emulator and bit 1 cuts the frame. For example 01 20 02 and eight more bytes
// send a type 32 frame with those eight bytes from the client.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& r = rig();
    int emulator = connectTo(r.service.path());
    int client = connectTo(r.service.path());
    sendBytes(emulator, devmgr::encodeFrame(devmgr::kRegister, nullptr, 0));
    sendBytes(client, devmgr::encodeFrame(devmgr::kHello, nullptr, 0));
    std::size_t at = 0;
    while (at + 3 <= size) {
        std::uint8_t side = data[at];
        std::uint8_t type = data[at + 1];
        // The length byte counts units of four, up to 1020 bytes, limited to what is left: a 10
        // asks for 40 bytes but gets 5 if only 5 remain. The loop condition keeps the subtraction
        // from wrapping.
        std::size_t length = std::min<std::size_t>(data[at + 2] * 4u, size - at - 3);
        const std::uint8_t* payload = data + at + 3;
        at += 3 + length;
        std::vector<std::uint8_t> frame = devmgr::encodeFrame(type, payload, static_cast<std::uint32_t>(length));
        if (side & 2) {
            // Whatever this connection sends next follows half a frame, so the service meets it
            // out of step.
            frame.resize(frame.size() / 2); // cut
        }
        sendBytes(side & 1 ? client : emulator, frame);
    }
    ::close(emulator);
    ::close(client);
    // Runs after both connections are closed, so it also covers how the service copes with their
    // sudden end.
    checkAnswers(r.service.path());
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string bytes(random() % 400, '\0');
        const std::uint8_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 32, 33, 34, 35, 36, 37, 38};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Index 1 is the type byte of the first record, so that one is from the list. Later
            // records start wherever the lengths put them and get a listed type only by chance.
            bytes[i] = static_cast<char>(i % 7 == 1 ? types[random() % std::size(types)] : random() % 256);
        }
        return bytes;
    };
    auto run = [](const std::string& bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 4242, generate, run);
}
#endif
