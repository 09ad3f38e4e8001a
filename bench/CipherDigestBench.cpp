// The VM library's own digests and ciphers against Crypto++ in the same run:
// MB/s of SHA-1, SHA-256, AES-128 single blocks and the AES-128 CBC block
// stream, each with our speed as a ratio to Crypto++'s.
//
//   bench_cipher_digest [--megabytes N]   (default 16)
#include "SecondsOf.h"
#include "jvm/crypto/Aes.h"
#include "jvm/crypto/BlockStream.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/crypto/Sha2.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnel;
using Bytes = std::vector<std::uint8_t>;

volatile std::uint8_t sink;

void report(const char* what, std::size_t bytes, double ours, double reference) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-22s ours %8.1f MB/s   Crypto++ %8.1f MB/s   ratio %.2f\n", what, mb / ours, mb / reference,
                reference / ours);
}

struct Appender {
    std::uint8_t* at;
};

bool append(void* context, const std::uint8_t* bytes, int count) {
    auto* a = static_cast<Appender*>(context);
    std::memcpy(a->at, bytes, static_cast<std::size_t>(count));
    a->at += count;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 16;
    if (argc == 3 && std::string(argv[1]) == "--megabytes") megabytes = std::strtoul(argv[2], nullptr, 10);
    const std::size_t size = megabytes << 20;
    Bytes data(size);
    std::mt19937 random(0xBE4C);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const int length = static_cast<int>(size);
    std::uint8_t digest[64];

    report("SHA-1", size, bench::secondsOf([&] { jvm::sha1Hash(data.data(), length, digest); sink = digest[0]; }),
           bench::secondsOf([&] { CryptoPP::SHA1().CalculateDigest(digest, data.data(), size); sink = digest[0]; }));
    report("SHA-256", size, bench::secondsOf([&] { jvm::sha256Hash(data.data(), length, digest); sink = digest[0]; }),
           bench::secondsOf([&] { CryptoPP::SHA256().CalculateDigest(digest, data.data(), size); sink = digest[0]; }));

    const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes out(size + 16);
    jvm::RijndaelState aes;
    jvm::rijndaelSetKey(key, 16, 16, true, &aes);
    CryptoPP::AES::Encryption reference(key, 16);
    report("AES-128 single blocks", size,
           bench::secondsOf([&] {
               for (std::size_t at = 0; at < size; at += 16)
                   jvm::rijndaelCrypt(&aes, data.data() + at, out.data() + at);
               sink = out[0];
           }),
           bench::secondsOf([&] {
               for (std::size_t at = 0; at < size; at += 16) reference.ProcessBlock(data.data() + at, out.data() + at);
               sink = out[0];
           }));

    report("AES-128 CBC stream", size,
           bench::secondsOf([&] {
               Appender appender{out.data()};
               jvm::ZPEncryptor e;
               jvm::Ce_Lib_ZPEncryptor_reset(jvm::kBlockStreamAes, key, 16, jvm::kBlockStreamPaddingCount, append,
                                             &appender, nullptr, nullptr, &e, nullptr, nullptr);
               jvm::Ce_Lib_ZPEncryptor_write(&e, data.data(), length);
               jvm::Ce_Lib_ZPEncryptor_flush(&e);
               sink = out[0];
           }),
           bench::secondsOf([&] {
               const std::uint8_t iv[16] = {};
               CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key, 16, iv);
               cbc.ProcessData(out.data(), data.data(), size);
               sink = out[0];
           }));
    return 0;
}
