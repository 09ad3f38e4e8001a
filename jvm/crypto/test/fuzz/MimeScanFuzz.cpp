// Fuzz target of the MIME boundary scanner over any state the Java side may
// hand back: the first 16 bytes give the boundary length, the minimum
// match, the packed state and the range's end; the rest is the boundary and
// then the data. An accepted scan must leave a state its packing holds.
#include "jvm/crypto/MimeScan.h"

#include "FuzzMain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    std::int32_t words[4];
    std::memcpy(words, data, 16);
    const std::int32_t boundaryLength = words[0] % 160;
    const std::uint32_t packed = static_cast<std::uint32_t>(words[2]);
    MimeScanState state{(packed >> 31) != 0, static_cast<std::int32_t>(packed >> 24 & 0x7F),
                        static_cast<std::int32_t>(packed >> 14 & 0x3FF), false, static_cast<std::int32_t>(packed & 0x1FFF)};
    if (words[1] < 0) state.lineLength = -1;  // also states no packing gives
    const std::size_t rest = size - 16;
    const std::size_t boundaryBytes = std::min<std::size_t>(rest, boundaryLength < 0 ? 0 : boundaryLength);
    // The caller checks that both arrays hold what it names.
    if (boundaryLength < 0 || static_cast<std::size_t>(boundaryLength) > boundaryBytes) return 0;
    std::vector<std::uint8_t> boundary(data + 16, data + 16 + boundaryBytes);
    std::vector<std::uint8_t> body(data + 16 + boundaryBytes, data + size);
    const std::int32_t end = static_cast<std::int32_t>(std::min<std::size_t>(body.size(), static_cast<std::uint32_t>(words[3]) % 9000));
    const MimeScanResult r = mimeScan(boundary.data(), boundaryLength, words[1] % 130, body.data(), end, &state);
    if (r == MimeScanResult::kOk) {
        if (state.offset < 0 || state.offset > kMimeMaxOffset || state.match < 0 || state.match > boundaryLength + 1 ||
            state.lineLength < 0 || state.lineLength > kMimeMaxLine)
            std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Multipart-like bodies with a short boundary and states near the limits.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        const std::string boundary = "--" + std::string(random() % 6, 'q');
        static const char* const pieces[] = {"\r\n", "\r", "\n", "text", "--", "--q", "--qq", "x"};
        std::string body;
        for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i) body += pieces[random() % 8];
        std::int32_t words[4] = {static_cast<std::int32_t>(boundary.size()), static_cast<std::int32_t>(random() % 8),
                                 static_cast<std::int32_t>(random() % 2 ? 0 : random()),
                                 static_cast<std::int32_t>(random() % (body.size() + 2))};
        std::string input(reinterpret_cast<const char*>(words), 16);
        return input + boundary + body;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
