// Fuzz target of Base64 decoding: the input as text decoded into an output
// whose size comes from the first byte. A decoding must stay within its
// output and its counts; a text that decodes completely must encode back
// to the same bytes.
#include "jvm/crypto/Base64.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> text(data + 1, data + size);
    std::vector<std::uint8_t> out(data[0] * 4u);
    const Base64Decoded d = base64Decode(text, out);
    if (d.written < 0 || static_cast<std::size_t>(d.written) > out.size() || d.unconsumed < 0 || d.unconsumed > 3)
        std::abort();
    if (d.status == Base64Status::Ok) {
        std::vector<std::uint8_t> again(static_cast<std::size_t>(base64EncodedSize(d.written, false, false)));
        const std::int32_t n = base64Encode(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(d.written)), again, false, false);
        std::vector<std::uint8_t> back(static_cast<std::size_t>(d.written) + 1);
        std::vector<std::uint8_t> encoded(again.begin(), again.begin() + n);
        const Base64Decoded e = base64Decode(encoded, back);
        if (e.status != Base64Status::Ok || e.written != d.written ||
            !std::equal(back.begin(), back.begin() + e.written, out.begin()))
            std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Generated texts: alphabet characters with padding and line ends.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const char pieces[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/==\r\n!";
        std::string input(1, static_cast<char>(random()));
        const std::size_t n = random() % 200;
        for (std::size_t i = 0; i < n; ++i) input += pieces[random() % (sizeof pieces - 1)];
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
