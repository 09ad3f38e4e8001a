// Fuzz target for the digests' and block ciphers' functions over arbitrary
// record bytes, as Java code can leave them in its byte arrays: the first
// input byte picks the algorithm and whether the record starts as valid (a
// reset or a key setup) with a few bytes changed, or as bytes of the input
// altogether. The record is held at the end of a heap block, so the
// sanitizer build catches any access past it, and at an odd address when
// the input asks (Java arrays give no alignment); the rest of the input is
// the message or block. Every call
// must stay inside the record and the buffers, whatever it answers. Built
// plainly it runs the named files, or `--random N` generated inputs.
#include "jvm/crypto/test/CiphersTable.h"
#include "jvm/crypto/test/DigestsTable.h"
#include "FuzzMain.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

using namespace tarnel::jvm::testing;

constexpr std::size_t kDigests = std::size(kDigestRows);
constexpr std::size_t kCiphers = std::size(kCipherRows);

// Room for the longest digest any record of the row's type can write.
std::size_t digestRoom(const DigestRow& row) { return row.digestBytes > 32 ? 64 : row.digestBytes > 20 ? 32 : 20; }

// The record: from the input bytes, or valid and then changed at a few
// places the input names (offset, value).
std::size_t fillRecord(std::uint8_t* state, std::size_t stateBytes, bool startValid, const std::uint8_t* data,
                       std::size_t size) {
    if (!startValid) {
        const std::size_t taken = std::min(size, stateBytes);
        std::memcpy(state, data, taken);
        return taken;
    }
    const std::size_t changes = size > 0 ? data[0] % 4 : 0;
    std::size_t at = 1;
    for (std::size_t i = 0; i < changes && at + 1 < size; ++i, at += 2) state[data[at] % stateBytes] = data[at + 1];
    return std::min(at, size);
}

void exercise(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const std::size_t pick = data[0] % (kDigests + kCiphers);
    const bool startValid = data[0] & 0x80;
    const std::size_t misaligned = (data[0] >> 6) & 1;
    ++data;
    --size;
    const bool digest = pick < kDigests;
    const std::size_t stateBytes = digest ? kDigestRows[pick].stateBytes : kCipherRows[pick - kDigests].stateBytes;
    const auto block = std::make_unique<std::uint8_t[]>(stateBytes + misaligned);
    std::uint8_t* const record = block.get() + misaligned;
    if (startValid) {
        std::uint8_t key[32] = {};
        std::memcpy(key, data, std::min<std::size_t>(size, 32));
        digest ? kDigestRows[pick].reset(record)
               : kCipherRows[pick - kDigests].setKey(record, key, size > 32 && data[32] % 2);
    }
    const std::size_t taken = fillRecord(record, stateBytes, startValid, data, size);
    data += taken;
    size -= taken;
    if (digest) {
        const DigestRow& row = kDigestRows[pick];
        const auto message = std::make_unique<std::uint8_t[]>(size + 1);
        std::memcpy(message.get(), data, size);
        const std::size_t room = digestRoom(row);
        const auto out = std::make_unique<std::uint8_t[]>(room);
        row.update(record, message.get(), static_cast<int>(size));
        row.digest(record, out.get(), false);
        row.update(record, message.get(), static_cast<int>(size / 2));
        row.digest(record, out.get(), true);
        return;
    }
    const CipherRow& row = kCipherRows[pick - kDigests];
    const auto in = std::make_unique<std::uint8_t[]>(row.maxBlockBytes);
    const auto out = std::make_unique<std::uint8_t[]>(row.maxBlockBytes);
    std::memcpy(in.get(), data, std::min(size, row.maxBlockBytes));
    row.crypt(record, in.get(), out.get());
    row.crypt(record, out.get(), out.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0x5EC0D, 1024, exercise);
}
#endif
