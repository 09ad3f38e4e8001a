// Fuzz target of the block compressor's decoder: the input as a whole
// stream, as a single block, and as one headerless coded block with the
// fixed class code (the first byte gives the length limit and whether an
// end symbol is expected). A stream that decodes must not grow past what
// its blocks can hold, and a compressed copy of the output must decode
// back to it.
#include "jvm/crypto/BlockCompressor.h"

#include "jvm/crypto/test/MemoryStreams.h"

#include "FuzzMain.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarnel::jvm;

using Input = tarnel::jvm::test::MemorySource;

struct Output {
    std::vector<std::uint8_t> bytes;
    static bool putBytes(void* context, const std::uint8_t* b, std::int32_t n) {
        if (n <= 0 || n > 2 * kCryBlockSize) std::abort();
        static_cast<Output*>(context)->bytes.insert(static_cast<Output*>(context)->bytes.end(), b, b + n);
        return true;
    }
    static bool putByte(void* context, std::uint8_t b) {
        static_cast<Output*>(context)->bytes.push_back(b);
        return true;
    }
};

CompressorState& state() {
    static auto s = std::make_unique<CompressorState>();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool single : {false, true}) {
        Input in(data, size);
        Output out;
        const std::int32_t r = cryDecompress(&state(), &Input::readByte, &in, &Output::putBytes, &out, single);
        if (r != kCryOk && r != kCryBadData) std::abort();
        if (r == kCryOk && !single) {
            Input again(out.bytes.data(), out.bytes.size());
            Output packed;
            if (cryCompress(&state(), &Input::read, &again, &Output::putByte, &packed) != kCryOk) std::abort();
            Input back(packed.bytes.data(), packed.bytes.size());
            Output unpacked;
            if (cryDecompress(&state(), &Input::readByte, &back, &Output::putBytes, &unpacked, false) != kCryOk ||
                unpacked.bytes != out.bytes)
                std::abort();
        }
    }
    if (size > 0) {
        CompressorState& s = state();
        Input in(data + 1, size - 1);
        Output out;
        s.readByte = &Input::readByte;
        s.inputContext = &in;
        s.putBytes = &Output::putBytes;
        s.outputContext = &out;
        const bool toEnd = data[0] & 1;
        const std::int32_t r = cryReadCodedBlock(&s, toEnd ? kCryBlockSize : data[0] * 16, false, toEnd);
        if (r != kCryOk && r != kCryBadData) std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Seeds: streams the compressor writes (stored, coded, several blocks), a
// hand-made LZ block and a headerless block, mutated.
int main(int argc, char** argv) {
    std::vector<std::string> plain = {"", "x", std::string(5000, 'r')};
    std::string text;
    for (int i = 0; i < 700; ++i) text += "copper lantern " + std::to_string(i % 37) + (i % 11 ? " " : "\n");
    plain.push_back(text);
    std::vector<std::string> seeds;
    for (const std::string& p : plain) {
        Input in(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
        Output out;
        cryCompress(&state(), &Input::read, &in, &Output::putByte, &out);
        seeds.emplace_back(out.bytes.begin(), out.bytes.end());
    }
    seeds.push_back(std::string("\x20\x00\x05\x30\x82\x12\x00\x10", 8));
    seeds.push_back(std::string("\x01\x00\x00\x55\x55\x55\x55\x55", 8));
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds);
}
#endif
