// The VM library's own digests and ciphers against OpenSSL on the same data,
// timed in alternating rounds (processor time, median), for both processor
// settings: "portable" runs our portable code against OpenSSL with its AES,
// carry-less multiply and SHA extensions masked (OPENSSL_ia32cap), and
// "extensions" lets both sides use what the processor has. Masked, OpenSSL
// still uses the vector units (SSSE3, AVX2) and BMI, and so does our
// portable code where the processor has them. Crypto++ is a
// second reference in the second setting (it cannot be masked). Each line
// gives MB/s and our speed as a ratio to the reference's.
//
// "AES-128 blocks" is one block per call on every side, because that is
// what Java code's cipher objects offer (their native encrypts exactly one
// block): OpenSSL's ECB is given 16 bytes per update, Crypto++ one block per
// ProcessBlock. The CBC lines run a buffer through the block streams as the
// CryptoBlock natives run a Java array's range (writes of
// kCryptoBlockWriteBytes, reads of kCryptoBlockReadBytes; the streams'
// callbacks, inline as the natives' are, take one block at a time), against
// OpenSSL given the same buffer in updates of the same lengths. "one update" adds OpenSSL given
// the whole buffer at once, and "by blocks" OpenSSL given one 16-byte
// update at a time, the granularity of the streams' callbacks. Crypto++
// takes the whole buffer.
//
//   bench_cipher_digest [--megabytes N]   (default 16)
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "SecondsOf.h"
#include "jvm/crypto/Aes.h"
#include "jvm/crypto/BlockStream.h"
#include "jvm/crypto/BlockStreamSteps.h"
#include "jvm/crypto/Md4.h"
#include "jvm/crypto/ProcessorFeatures.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/crypto/Sha2.h"
#include "jvm/natives/CryptoNatives.h"

#include <cryptopp/aes.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnel;
using Bytes = std::vector<std::uint8_t>;

volatile std::uint8_t sink;

// AES-NI, PCLMULQDQ (first word: CPUID 1 ECX bits 25 and 1) and the SHA
// extensions (second word: CPUID 7 EBX bit 29) cleared.
constexpr const char* kOpenSslPortable = "~0x200000200000000:~0x20000000";

struct Line {
    const char* what;
    std::function<void()> ours;
    std::function<void()> openssl;
    std::function<void()> cryptopp;
    std::function<void()> opensslByBlocks = nullptr;
    std::function<void()> opensslWhole = nullptr;
};

void digestWith(const EVP_MD* md, const Bytes& data) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, md, nullptr);
    sink = digest[0];
}

// OpenSSL's CBC over a whole buffer in updates of `step` bytes (the whole
// buffer in one when `step` is 0).
void cbcWith(const EVP_CIPHER* cipher, bool encrypt, const std::uint8_t* key, const Bytes& data, Bytes& out,
             std::size_t step = 0) {
    const std::uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (step == 0) step = data.size();
    int n = 0;
    for (std::size_t at = 0; at < data.size(); at += step)
        EVP_CipherUpdate(ctx, out.data() + at, &n, data.data() + at, static_cast<int>(std::min(step, data.size() - at)));
    EVP_CIPHER_CTX_free(ctx);
    sink = out[0];
}

// The streams run as the CryptoBlock natives run them over Java arrays:
// with inline callbacks whose steps are those of the natives' (each block
// appended after a bounds check, each fetch a bounds-checked copy out of the
// range, each yield the VM's yield check, which has nothing to do here).
struct BufferSteps {
    std::uint8_t* to = nullptr;
    std::size_t room = 0;
    const std::uint8_t* from = nullptr;
    std::size_t left = 0;

    bool output(const std::uint8_t* bytes, int count) {
        if (static_cast<std::size_t>(count) > room) return false;
        std::memcpy(to, bytes, static_cast<std::size_t>(count));
        to += count;
        room -= static_cast<std::size_t>(count);
        return true;
    }
    bool finish() { return true; }
    void yield() {}
    bool input(std::uint8_t* buffer, int* count) {
        const auto n = static_cast<std::size_t>(*count);
        if (n <= left) {
            std::memcpy(buffer, from, n);
        } else {
            std::memcpy(buffer, from, left);
            *count = static_cast<int>(left);
        }
        from += *count;
        left -= static_cast<std::size_t>(*count);
        return true;
    }

    static bool outputOf(void* steps, const std::uint8_t* bytes, int count) {
        return static_cast<BufferSteps*>(steps)->output(bytes, count);
    }
    static bool inputOf(void* steps, std::uint8_t* buffer, int* count) {
        return static_cast<BufferSteps*>(steps)->input(buffer, count);
    }
};

void cbcStream(const std::uint8_t* key, int keyLength, const Bytes& data, Bytes& out) {
    BufferSteps steps{out.data(), out.size()};
    jvm::ZPEncryptor e;
    jvm::Ce_Lib_ZPEncryptor_reset(jvm::kBlockStreamAes, key, keyLength, jvm::kBlockStreamPaddingCount,
                                  BufferSteps::outputOf, &steps, nullptr, nullptr, &e, nullptr, nullptr);
    for (std::size_t at = 0; at < data.size(); at += jvm::kCryptoBlockWriteBytes)
        jvm::blockstream::encryptorWrite(
            e, data.data() + at, static_cast<int>(std::min<std::size_t>(jvm::kCryptoBlockWriteBytes, data.size() - at)),
            steps);
    jvm::blockstream::encryptorFlush(e, steps);
    sink = out[0];
}

// The plaintext of a whole CBC ciphertext (without padding), read until a
// read comes short.
void cbcStreamDecrypt(const std::uint8_t* key, int keyLength, const Bytes& ciphertext, Bytes& out) {
    BufferSteps steps{nullptr, 0, ciphertext.data(), ciphertext.size()};
    jvm::ZPDecryptor d;
    jvm::Ce_Lib_ZPDecryptor_reset(jvm::kBlockStreamAes, key, keyLength, jvm::kBlockStreamPaddingNone,
                                  BufferSteps::inputOf, &steps, &d, nullptr, nullptr);
    for (std::uint8_t* at = out.data();; at += jvm::kCryptoBlockReadBytes) {
        int n = jvm::kCryptoBlockReadBytes;
        if (!jvm::blockstream::decryptorRead(d, at, &n, steps) || n < jvm::kCryptoBlockReadBytes) break;
    }
    sink = out[0];
}

// OpenSSL's AES one 16-byte update at a time.
void opensslBlocks(EVP_CIPHER_CTX* ctx, const Bytes& data, Bytes& out) {
    int n = 0;
    for (std::size_t at = 0; at < data.size(); at += 16) EVP_EncryptUpdate(ctx, out.data() + at, &n, data.data() + at, 16);
    sink = out[0];
}

void aesBlocks(const jvm::RijndaelState& aes, const Bytes& data, Bytes& out) {
    for (std::size_t at = 0; at < data.size(); at += 16) jvm::rijndaelCrypt(&aes, data.data() + at, out.data() + at);
    sink = out[0];
}

int runSetting(bool extensions, std::size_t size) {
    jvm::useProcessorExtensions(extensions);
    Bytes data(size);
    std::mt19937 random(0xBE4C);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    Bytes out(size + 32);
    const int length = static_cast<int>(size);
    std::uint8_t digest[64];
    const std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    jvm::RijndaelState aes;
    jvm::rijndaelSetKey(key, 16, 16, true, &aes);
    CryptoPP::AES::Encryption cryptoppAes(key, 16);
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ecb, 0);
    Bytes ciphertext(size);
    cbcWith(EVP_aes_128_cbc(), true, key, data, ciphertext);

    const Line lines[] = {
        {"MD5", [&] { jvm::md5Hash(data.data(), length, digest); sink = digest[0]; },
         [&] { digestWith(EVP_md5(), data); },
         [&] { CryptoPP::Weak::MD5().CalculateDigest(digest, data.data(), size); sink = digest[0]; }},
        {"SHA-1", [&] { jvm::sha1Hash(data.data(), length, digest); sink = digest[0]; },
         [&] { digestWith(EVP_sha1(), data); },
         [&] { CryptoPP::SHA1().CalculateDigest(digest, data.data(), size); sink = digest[0]; }},
        {"SHA-256", [&] { jvm::sha256Hash(data.data(), length, digest); sink = digest[0]; },
         [&] { digestWith(EVP_sha256(), data); },
         [&] { CryptoPP::SHA256().CalculateDigest(digest, data.data(), size); sink = digest[0]; }},
        {"SHA-512", [&] { jvm::sha512Hash(data.data(), length, digest); sink = digest[0]; },
         [&] { digestWith(EVP_sha512(), data); },
         [&] { CryptoPP::SHA512().CalculateDigest(digest, data.data(), size); sink = digest[0]; }},
        {"AES-128 blocks", [&] { aesBlocks(aes, data, out); }, [&] { opensslBlocks(ecb, data, out); },
         [&] {
             for (std::size_t at = 0; at < size; at += 16) cryptoppAes.ProcessBlock(data.data() + at, out.data() + at);
             sink = out[0];
         }},
        {"AES-128 CBC", [&] { cbcStream(key, 16, data, out); },
         [&] { cbcWith(EVP_aes_128_cbc(), true, key, data, out, jvm::kCryptoBlockWriteBytes); },
         [&] {
             const std::uint8_t iv[16] = {};
             CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key, 16, iv);
             cbc.ProcessData(out.data(), data.data(), size);
             sink = out[0];
         },
         [&] { cbcWith(EVP_aes_128_cbc(), true, key, data, out, 16); },
         [&] { cbcWith(EVP_aes_128_cbc(), true, key, data, out); }},
        {"AES-128 CBC dec", [&] { cbcStreamDecrypt(key, 16, ciphertext, out); },
         [&] { cbcWith(EVP_aes_128_cbc(), false, key, ciphertext, out, jvm::kCryptoBlockReadBytes); },
         [&] {
             const std::uint8_t iv[16] = {};
             CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbc(key, 16, iv);
             cbc.ProcessData(out.data(), ciphertext.data(), size);
             sink = out[0];
         },
         [&] { cbcWith(EVP_aes_128_cbc(), false, key, ciphertext, out, 16); },
         [&] { cbcWith(EVP_aes_128_cbc(), false, key, ciphertext, out); }},
        {"AES-256 CBC", [&] { cbcStream(key, 32, data, out); },
         [&] { cbcWith(EVP_aes_256_cbc(), true, key, data, out, jvm::kCryptoBlockWriteBytes); },
         [&] {
             const std::uint8_t iv[16] = {};
             CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key, 32, iv);
             cbc.ProcessData(out.data(), data.data(), size);
             sink = out[0];
         },
         [&] { cbcWith(EVP_aes_256_cbc(), true, key, data, out, 16); },
         [&] { cbcWith(EVP_aes_256_cbc(), true, key, data, out); }},
    };
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("-- %s --\n", extensions ? "extensions: both sides use the processor's AES, SHA and CLMUL"
                                         : "portable: our portable code, OpenSSL with AES, SHA and CLMUL masked");
    for (const Line& line : lines) {
        const auto openssl = bench::alternatingSeconds(line.ours, line.openssl, 9);
        std::printf("%-15s ours %8.1f MB/s  OpenSSL %8.1f MB/s  speed ours/OpenSSL %.2f", line.what, mb / openssl.ours,
                    mb / openssl.reference, 1 / openssl.ratio());
        if (line.opensslWhole) {
            const auto whole = bench::alternatingSeconds(line.ours, line.opensslWhole, 9);
            std::printf("  one update %8.1f MB/s  %.2f", mb / whole.reference, 1 / whole.ratio());
        }
        if (line.opensslByBlocks) {
            const auto byBlocks = bench::alternatingSeconds(line.ours, line.opensslByBlocks, 9);
            std::printf("  by blocks %8.1f MB/s  %.2f", mb / byBlocks.reference, 1 / byBlocks.ratio());
        }
        if (extensions) {
            const auto cryptopp = bench::alternatingSeconds(line.ours, line.cryptopp, 9);
            std::printf("  Crypto++ %8.1f MB/s  ours/Crypto++ %.2f", mb / cryptopp.reference, 1 / cryptopp.ratio());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    EVP_CIPHER_CTX_free(ecb);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 16;
    if (argc == 3 && std::string(argv[1]) == "--megabytes") megabytes = std::strtoul(argv[2], nullptr, 10);
    const std::size_t size = megabytes << 20;
    if (const char* setting = std::getenv("TARNEL_BENCH_SETTING"))
        return runSetting(std::string(setting) == "extensions", size);
    // OpenSSL reads its mask once, as it starts: each setting runs in a
    // process of its own.
    for (const bool extensions : {false, true}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            setenv("TARNEL_BENCH_SETTING", extensions ? "extensions" : "portable", 1);
            if (extensions)
                unsetenv("OPENSSL_ia32cap");
            else
                setenv("OPENSSL_ia32cap", kOpenSslPortable, 1);
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
