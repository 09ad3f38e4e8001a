// Fuzz target of the debugger agent: mutated command frames sent to an agent
// attached to the debugger tests' program. Every outcome must be a reply or
// an ended session, and the program must run to its end. Built with
// -fsanitize=fuzzer it is a libFuzzer target; built plainly, a driver over
// files or `--random N` generated command streams.
//
// Input: frames, each a length byte n and n payload bytes (at most 64). The
// frames are queued on the client's end of the link before the attach, and
// the client's end then stops sending: the session ends at the latest when
// they run out. Commands that write program state the program relies on
// (locals, stack slots, fields, elements, statics, the pc, breakpoints in
// mid-instruction) or end the process are sent as command 1 instead: the
// debugger may change such state at will, and the program would then run
// what it was given.
#include "jvm/linker/DebuggerAgent.h"
#include "jvm/linker/test/DebuggerProgram.h"
#include "platform/LoopbackLink.h"

#include "FuzzMain.h"

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

constexpr std::size_t kMaxFrames = 64;

bool writesProgramState(std::uint8_t code) {
    static const std::set<std::uint8_t> codes = {20, 21, 24, 29, 30, 32, 33, 40, 41, 45, 47, 108};
    return codes.count(code) != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < size && frames.size() < kMaxFrames;) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        std::string frame(reinterpret_cast<const char*>(data + at + 1), n);
        if (!frame.empty() && writesProgramState(static_cast<std::uint8_t>(frame[0]))) frame[0] = 1;
        frames.push_back(std::move(frame));
        at += 1 + n;
    }
    // The event-log commands read the host's log.
    static const VmHostServices services = fakelog::services();
    vmSetHostServices(&services);
    Program g;
    tarnel::platform::LoopbackLink vmEnd, clientEnd;
    if (!tarnel::platform::makeLinkPair(vmEnd, clientEnd)) std::abort();
    for (const std::string& f : frames)
        if (!tarnel::platform::sendFrame(clientEnd, f.data(), static_cast<std::uint32_t>(f.size()))) std::abort();
    clientEnd.shutdown();  // the agent's reads end once the frames are taken
    VmProgram::host().debuggerLink = std::move(vmEnd);
    vmDebuggerSessionStart(g.p.vm, VmProgram::host().debuggerLink.fd());
    if (g.p.run() != status::kOk) std::abort();
    if (g.p.vm->debuggerSession) vmDebuggerSessionEnd(g.p.vm);
    VmProgram::host().debuggerLink.close();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {

// Streams of mostly assigned commands with plausible fields (frame and
// local indexes, the program's modules, small refs), usually authenticated
// first, mutated at the byte level.
std::string generate(std::mt19937& random) {
    std::string s;
    auto frame = [&](const std::string& payload) {
        s.push_back(static_cast<char>(payload.size()));
        s += payload;
    };
    auto word = [&](std::string& p, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) p.push_back(static_cast<char>(v >> (8 * i)));
    };
    if (random() % 8 != 0) frame(std::string(1, '\x53'));  // 83: no password is set
    const std::uint32_t count = random() % 24;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string p(1, static_cast<char>(random() % 8 == 0 ? random() % 256 : 1 + random() % 112));
        const std::uint32_t fields = random() % 4;
        for (std::uint32_t k = 0; k < fields; ++k) {
            const std::uint32_t pick = random() % 6;
            word(p, pick == 0 ? random() : pick == 1 ? random() % 3 : pick == 2 ? (random() % 64) << 14 : random() % 600);
        }
        if (random() % 6 == 0) p.resize(random() % (p.size() + 1));
        frame(p);
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    auto exercise = [](const std::string& s) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 20261219, generate, exercise);
}
#endif
