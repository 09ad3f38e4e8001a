// Fuzz target for the block-stream decryptor over arbitrary ciphertext: the
// first bytes pick the cipher, the padding, the key length and the size of
// the reads, then come the key and the ciphertext. Reads go on until the
// decryptor reports the end or bad data; what it delivers must fit in the
// ciphertext it took. Built plainly it runs the named files, or
// `--random N` generated inputs.
#include "jvm/crypto/BlockStream.h"
#include "FuzzMain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace tarnel::jvm;

struct Source {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
};

bool fetch(void* context, std::uint8_t* buffer, int* count) {
    auto* source = static_cast<Source*>(context);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*count), source->size - source->at);
    std::memcpy(buffer, source->bytes + source->at, n);
    source->at += n;
    *count = static_cast<int>(n);
    return true;
}

void exercise(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const int cipher = 1 + data[0] % 2;
    const int padding = 1 + data[1] % 3;
    constexpr int kDesKeys[] = {8, 16, 24};
    constexpr int kAesKeys[] = {16, 20, 24, 28, 32};
    const int keyLength = cipher == kBlockStreamDes ? kDesKeys[data[2] % 3] : kAesKeys[data[2] % 5];
    const int readSize = data[3] % 40;
    data += 4;
    size -= 4;
    std::uint8_t key[32] = {};
    std::memcpy(key, data, std::min<std::size_t>(size, static_cast<std::size_t>(keyLength)));
    const std::size_t skip = std::min<std::size_t>(size, static_cast<std::size_t>(keyLength));
    Source source{data + skip, size - skip};
    ZPDecryptor d;
    if (!Ce_Lib_ZPDecryptor_reset(cipher, key, keyLength, padding, fetch, &source, &d, nullptr, nullptr)) abort();
    const auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(readSize) + 1);
    std::size_t delivered = 0;
    for (int reads = 0; reads < 10000; ++reads) {
        int count = readSize;
        if (!Ce_Lib_ZPDecryptor_read(&d, buffer.get(), &count)) abort();
        if (count < 0) return;
        if (count > readSize) abort();
        delivered += static_cast<std::size_t>(count);
        if (delivered > source.size) abort();
        if (count < readSize) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0xCBC0, 512, exercise);
}
#endif
