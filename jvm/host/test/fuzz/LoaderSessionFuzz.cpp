// Fuzz target of the desktop loader's side of a session: after a hello the
// input is the desktop's line. An even first byte sends the rest as raw
// bytes; an odd one reads it as a list of packets {type, second byte,
// length byte, payload} that get their right length and CRC, so the
// requests' payloads (names, handles, sizes, chunks) are reached.
#include "jvm/host/GroupStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/SerialLoader.h"
#include "jvm/host/test/ExportHarness.h"

#include "jvm/crypto/Checksums.h"

#include <TarnelExports.h>

#include "FuzzMain.h"

#include <cstdio>
#include <cstring>
#include <vector>

using tarnel::jvm::test::ExportHarness;
namespace jvm = tarnel::jvm;

namespace {

class Line final : public jvm::LoaderChannel {
public:
    std::vector<std::uint8_t> input;
    std::size_t at = 0;
    bool connect() override { return true; }
    bool send(const std::uint8_t*, std::uint32_t) override { return true; }
    bool receive(std::uint8_t* bytes, std::uint32_t length) override {
        if (length > input.size() - at) return false;
        std::memcpy(bytes, input.data() + at, length);
        at += length;
        return true;
    }
    void flushInput() override {}
    void setRate(std::uint32_t) override {}

    void packet(std::uint8_t type, std::uint8_t second, const std::uint8_t* payload, std::size_t length) {
        const std::uint8_t head[4] = {type, second, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
        input.insert(input.end(), head, head + 4);
        input.insert(input.end(), payload, payload + length);
        const std::uint32_t crc = jvm::LoaderPort::packetCrc(head, payload, static_cast<std::uint32_t>(length));
        for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExportHarness::instance().resetDevice();
    jvm::cmmForgetPending();
    jvm::cmgForgetPending();
    for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "ModuleGroups"}) DbGetHandle(db);
    Line line;
    line.packet('d', 0, nullptr, 0);
    if (size > 0 && (data[0] & 1) == 0) {
        line.input.insert(line.input.end(), data + 1, data + size);
    } else {
        for (std::size_t at = 1; at + 3 <= size;) {
            const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
            line.packet(data[at], data[at + 1], data + at + 3, length);
            at += 3 + length;
        }
    }
    std::FILE* saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    try {
        jvm::JvmRunLoaderSession(line, nullptr);
    } catch (const jvm::JvmExitUnwind&) {
    }
    std::fclose(stderr);
    stderr = saved;
    jvm::cmmForgetPending();
    jvm::cmgForgetPending();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    using namespace std::string_literals;
    // Seeds: a ping, a name lookup, a put of a short module, a group put.
    const std::string ping = "\x01r\0\0"s;
    const std::string find = "\x01\x80\0\x05tools"s;
    const std::string put = "\x01g\0\x04\0\0\0\x40h\0\x30"s + std::string(48, '\xA5');
    const std::string group = "\x01\x85\0\x04\0\0\0\x10h\0\x10\xAB\x76\xD2\x7A"s + std::string(12, 'g');
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", ping, find, put, group, "\x00\x01\x02"s});
}
#endif
