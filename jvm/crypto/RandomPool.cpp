/*
 * Turns stored seeds and device readings into random bytes. keyMix and output move the same
 * permutation and the same i_ and j_, so the order of calls decides everything drawn later. stir,
 * saveSeed and seedFips186 each draw pool output and then mix bytes back through addEntropy, so
 * the pool moves on from the state that produced them. Until seed has run, the pool holds none of
 * the stored seeds or device values.
 */
#include "jvm/crypto/RandomPool.h"

#include "jvm/crypto/CipherWords.h"
#include "jvm/crypto/Fips186.h"
#include "jvm/crypto/Sha2.h"

#include <utility>

namespace tarnel::jvm {

using words::WipedBytes;

void RandomPool::reset() {
    for (int k = 0; k < 256; ++k) perm_[k] = static_cast<std::uint8_t>(k);
    i_ = 0;
    j_ = 0;
    lastReseed_ = 0;
}

void RandomPool::keyMix(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        j_ = static_cast<std::uint8_t>(j_ + perm_[i_] + bytes[k]);
        std::swap(perm_[i_], perm_[j_]);
        ++i_;
    }
}

void RandomPool::mixReadings() {
    WipedBytes<20> block;
    const std::uint32_t ticks = inputs_->nativeTicks();
    words::storeLe32(block.bytes, ticks);
    words::storeLe32(block.bytes + 4, inputs_->idleTime());
    words::storeLe32(block.bytes + 8, inputs_->batteryLevel());
    words::storeLe32(block.bytes + 12, inputs_->signalLevel());
    words::storeLe32(block.bytes + 16, inputs_->freshWord());
    keyMix(block.bytes, block.size());
    // Mixes the first 0 to 18 bytes a second time, so that the position of i_ also depends on the
    // ticks: 100 ticks give 100 % 19 = 5 more bytes, and i_ moves by 25 in all.
    keyMix(block.bytes, ticks % 19);
}

void RandomPool::addEntropy(const std::uint8_t* bytes, std::size_t length) {
    keyMix(bytes, length);
    mixReadings();
}

void RandomPool::output(std::uint8_t* buffer, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        ++i_;
        j_ = static_cast<std::uint8_t>(j_ + perm_[i_]);
        std::swap(perm_[i_], perm_[j_]);
        buffer[k] = perm_[static_cast<std::uint8_t>(perm_[i_] + perm_[j_])];
    }
}

void RandomPool::seed() {
    for (int k = 0; k < 256; ++k) perm_[k] = static_cast<std::uint8_t>(k);
    i_ = 0;
    j_ = 0;
    std::uint32_t length = 0;
    if (const std::uint8_t* record = inputs_->seedRecord(&length); record && length != 0) addEntropy(record, length);
    length = 0;
    if (const std::uint8_t* item = inputs_->savedPoolItem(&length)) addEntropy(item, length & 0xFFFF);
    WipedBytes<128> radio;
    inputs_->radioInfo(radio.bytes);
    addEntropy(radio.bytes, radio.size());
    WipedBytes<16> device;
    inputs_->deviceValue(device.bytes);
    addEntropy(device.bytes, device.size());
    // Wiped before the stir rather than left in memory while it runs.
    words::wipe(device.bytes, device.size());
    stir();
}

void RandomPool::stir() {
    WipedBytes<kSeedRecordBytes> buffer;
    output(buffer.bytes, buffer.size());
    // Discards 1 to 256 bytes, a count taken from the pool's own output. A first byte of 255 gives
    // 256, which just fills the buffer; a larger skip would overrun it. The next call overwrites
    // these bytes, so they are not what is stored.
    output(buffer.bytes, std::size_t{buffer.bytes[0]} + 1);
    output(buffer.bytes, buffer.size());
    inputs_->storeSeedRecord(buffer.bytes, static_cast<std::uint32_t>(buffer.size()));
    addEntropy(buffer.bytes, buffer.size());
}

void RandomPool::seedFips186(std::uint8_t* state) {
    WipedBytes<kFips186SeedBlock> block;
    WipedBytes<64> digest;
    output(block.bytes, block.size());
    sha512Hash(block.bytes, static_cast<int>(block.size()), digest.bytes);
    cryFips186Seed(digest.bytes, static_cast<std::int32_t>(digest.size()), state, nullptr, 0, true);
    addEntropy(digest.bytes, digest.size());
}

void RandomPool::randomBytes(std::uint8_t* buffer, std::size_t length) {
    WipedBytes<kFips186StateSize> state;
    seedFips186(state.bytes);
    cryFips186Generate(state.bytes, buffer, static_cast<std::int32_t>(length));
    addEntropy(buffer, length);
}

void RandomPool::reseedDaily() {
    const std::uint64_t now = inputs_->utcMillis();
    // The subtraction is unsigned: a clock set back by 1 ms gives 2^64 - 1 and counts as overdue.
    // A gap of exactly 86,400,000 ms passes too.
    if (now - lastReseed_ > kReseedInterval - 1) {
        lastReseed_ = now;
        stir();
        saveSeed();
    }
}

void RandomPool::saveSeed() {
    WipedBytes<kSavedItemBytes> bytes;
    output(bytes.bytes, bytes.size());
    inputs_->writeSavedPoolItem(bytes.bytes, static_cast<std::uint32_t>(bytes.size()));
    addEntropy(bytes.bytes, bytes.size());
}

} // namespace tarnel::jvm
