// Fuzz driver of the virtual COM-port control protocol: random bytes (mostly
// frames with random kinds, codes and lengths) through the frame reader, and
// over a real control socket into both ends: the service (tarnel-vcom's
// library) and a simulator's virtual port, whose far end here answers its
// open and then sends the bytes. Neither end may crash; each must keep or
// drop the connection, and the service must go on serving.
#include "comm/VirtualSerialPorts.h"

#include "FuzzMain.h"
#include "platform/VirtualCom.h"
#include "platform/vcom/VcomService.h"
#include "util/LogPrint.h"
#include "util/Services.h"
#include "util/test/RecordingServices.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace vcom = tarnel::platform::vcom;

// The private runtime folder of the run; removed when the process ends.
std::string& runtimeFolder() {
    static std::string folder;
    return folder;
}

// A private runtime folder, the recording services and a service offering
// port 5 for the whole run; port 6 is played by the driver itself.
struct Rig {
    Rig() {
        std::string folder = (std::filesystem::temp_directory_path() / "tarnel-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        runtimeFolder() = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(runtimeFolder(), ignored);
        });
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        tarnel::setLogBackend(&log);
        tarnel::Services::setShell(&shell);
        output = std::fopen("/dev/null", "w");
        service = std::make_unique<vcom::Service>(std::vector<int>{5}, false, output);
        runner = std::thread([this] { service->run(-1); });
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = vcom::controlPath(6);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd, 1) != 0) {
            std::abort();
        }
    }
    tarnel::testing::RecordingLog log;
    tarnel::testing::RecordingShell shell;
    std::FILE* output;
    std::unique_ptr<vcom::Service> service;
    std::thread runner;
    int listenFd;
};

Rig& rig() {
    static Rig* made = new Rig;
    return *made;
}

void sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0) {
            return;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

// The frame reader alone: fed in two parts, every frame it gives re-encodes
// to the bytes it came from.
void readFrames(const std::uint8_t* data, std::size_t size) {
    vcom::FrameReader reader;
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    reader.feed(data, split);
    reader.feed(data + split, size - split);
    std::size_t offset = 0;
    vcom::Frame frame;
    while (reader.next(frame) == vcom::FrameReader::complete) {
        const std::vector<std::uint8_t> again = vcom::encode(frame);
        if (offset + again.size() > size || std::memcmp(again.data(), data + offset, again.size()) != 0) {
            std::fprintf(stderr, "a frame does not re-encode to its bytes\n");
            std::abort();
        }
        offset += again.size();
    }
}

// The service's end: the bytes from a simulator; afterwards a well-formed
// simulator is still served.
void intoService(const std::uint8_t* data, std::size_t size) {
    {
        std::unique_ptr<vcom::Connection> peer = vcom::Connection::connect(vcom::controlPath(5));
        sendAll(peer->fd(), data, size);
    }
    // The service drops the first connection in its own time; until then
    // the probe is refused. The limit is generous, for a loaded machine.
    std::unique_ptr<vcom::Connection> probe;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!probe && std::chrono::steady_clock::now() < end) {
        probe = vcom::Connection::connect(vcom::controlPath(5));
        probe->send(vcom::wordFrame(vcom::FrameKind::request, vcom::kOpenTime, 0));
        vcom::Frame answer;
        if (probe->waitFrame(answer) != vcom::Connection::frame || answer.kind != vcom::FrameKind::completion) {
            // The first connection was still held: the probe was refused.
            probe.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!probe) {
        std::fprintf(stderr, "the service stopped serving\n");
        std::abort();
    }
}

// The simulator's end: a virtual port opens port 6, whose far end answers
// the open and then sends the bytes; the port is used and closed.
void intoPort(const std::uint8_t* data, std::size_t size) {
    tarnel::SerialPortHandle handle(6);
    tarnel::VirtualSerialPort port(handle);
    std::thread farEnd([&] {
        int fd = ::accept(rig().listenFd, nullptr, nullptr);
        vcom::Connection connection(fd);
        for (std::uint32_t code : {vcom::kSetLines, vcom::kOpenTime}) {
            vcom::Frame request;
            if (connection.waitFrame(request) != vcom::Connection::frame || request.code != code) {
                std::abort();
            }
            connection.send(vcom::Frame{vcom::FrameKind::completion, code, {}});
        }
        sendAll(fd, data, size);
        connection.shutDown();
    });
    port.open();
    farEnd.join();
    std::uint8_t buffer[64];
    try {
        port.read(buffer, sizeof buffer);
        port.setDsr(true);
    } catch (const tarnel::SerialException&) {
        // A port whose far end has gone fails its calls; that is all.
    }
    port.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rig();
    readFrames(data, size);
    if (size > 0 && data[0] % 2 == 0) {
        intoService(data + 1, size - 1);
    } else if (size > 0) {
        intoPort(data + 1, size - 1);
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    // Mostly frames: random kinds (some invalid), known or random codes,
    // lengths that fit, or lie, or are huge.
    auto generate = [](std::mt19937& random) {
        std::string bytes(1, static_cast<char>(random() % 256));
        const int frames = static_cast<int>(random() % 4);
        const std::uint32_t codes[] = {vcom::kSetLines, vcom::kWaitLineChange, vcom::kOpenTime, vcom::kPurge,
                                       vcom::kWaitReceive, vcom::kRead, vcom::kWrite, 0x1B2000, 77};
        for (int i = 0; i < frames; ++i) {
            vcom::Frame frame;
            frame.kind = static_cast<vcom::FrameKind>(random() % 5);
            frame.code = codes[random() % std::size(codes)];
            frame.payload.resize(random() % 3 == 0 ? random() % 1200 : random() % 8);
            for (auto& byte : frame.payload) {
                byte = static_cast<std::uint8_t>(random() % 256);
            }
            std::vector<std::uint8_t> encoded = vcom::encode(frame);
            if (random() % 6 == 0) {
                // A length that lies.
                const std::uint32_t length = random() % 2 == 0 ? static_cast<std::uint32_t>(random()) : random() % 64;
                std::memcpy(encoded.data() + 8, &length, 4);
            }
            bytes.append(encoded.begin(), encoded.end());
        }
        if (random() % 5 == 0) {
            for (std::size_t i = 0, n = random() % 40; i < n; ++i) {
                bytes.push_back(static_cast<char>(random() % 256));
            }
        }
        return bytes;
    };
    auto run = [](const std::string& bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 3141, generate, run);
}
#endif
