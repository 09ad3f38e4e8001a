// Fuzz target of UTF-8 decoding: the input decoded whole, counted, and in
// pieces of a capacity taken from its first byte. Counting and writing must
// agree, nothing may be produced past the capacity, and the pieces must add
// up to the whole.
#include "jvm/crypto/Utf8.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <vector>

using namespace tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const std::int32_t capacity = 2 + data[0] % 16;
    const std::uint8_t* text = data + 1;
    const auto n = static_cast<std::int32_t>(size - 1);
    const std::int32_t skip = data[0] & 0x80 ? 13 : kSkipNothing;

    std::int32_t countedConsumed = 0;
    const std::int32_t counted = utf8ToUtf16(text, n, {}, 0, &countedConsumed, skip, nullptr);
    std::vector<std::uint16_t> whole(static_cast<std::size_t>(counted) + 1);
    CharTarget all;
    all.units = whole.data();
    std::int32_t consumed = 0;
    if (utf8ToUtf16(text, n, all, counted, &consumed, skip, nullptr) != counted || consumed != countedConsumed ||
        consumed > n)
        std::abort();

    std::vector<std::uint16_t> pieces;
    std::vector<std::uint16_t> piece(static_cast<std::size_t>(capacity));
    CharTarget target;
    target.units = piece.data();
    for (std::int32_t at = 0; at < consumed;) {
        std::int32_t used = 0;
        const std::int32_t got = utf8ToUtf16(text + at, n - at, target, capacity, &used, skip, nullptr);
        if (got > capacity || used <= 0) std::abort();
        pieces.insert(pieces.end(), piece.begin(), piece.begin() + got);
        at += used;
    }
    whole.resize(static_cast<std::size_t>(counted));
    if (pieces != whole) std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) { return tarnel::fuzz::runPlainBytesMain(argc, argv, 12345, 300, LLVMFuzzerTestOneInput); }
#endif
