/*
 * Counts writes and erases and passes them to RamFlash until the armed one comes up. That one is
 * carried out in part, straight on the flash bytes, and ends in PowerCut; later operations throw
 * at once until arm() resets the state. Both overrides run in the same order: record the change,
 * let count() decide, then forward or cut. The cut point comes from the seeded generator or, after
 * armChosen(), from the chosen values, so a run can be repeated exactly.
 */
#include "PowerCutFlash.h"

#include <algorithm>
#include <cstring>

namespace tarnel::testing {

void PowerCutFlash::arm(std::uint64_t k, std::uint32_t seed, Tear tear) {
    cutAt_ = k;
    operations_ = 0;
    cut_ = false;
    tear_ = tear;
    random_.seed(seed);
    changes_.clear();
}

void PowerCutFlash::armChosen(std::uint64_t k, std::uint32_t halfword, std::uint16_t clears, std::uint32_t erased) {
    // arm() comes first because it resets the shared state; the seed of 0 does not matter, as the
    // chosen cut draws no random numbers.
    arm(k, 0, Tear::Chosen);
    chosenHalfword_ = halfword;
    chosenClears_ = clears;
    chosenErased_ = erased;
}

bool PowerCutFlash::count() {
    if (cut_) {
        throw PowerCut{};
    }
    // The count starts at 1 for the first operation, so a cutAt_ of 0 could never be reached; the
    // test against 0 states that meaning.
    ++operations_;
    return cutAt_ != 0 && operations_ == cutAt_;
}

std::uint32_t PowerCutFlash::flashWrite(std::uint32_t address, void* data, std::int32_t length) {
    if (recording_ && length > 0) {
        Change change;
        change.address = address & ~1u;
        // Rounds up to whole halfwords: 3 bytes at address 5 start at halfword 4 and end before 8,
        // so (8 - 4 + 1) / 2 = 2.
        change.length = static_cast<std::uint32_t>((std::uint64_t{address} + static_cast<std::uint32_t>(length) -
                                                    change.address + 1) / 2);
        if (change.length == 1 && checkWrite(address, length)) {
            std::memcpy(&change.first, bytes(change.address), 2);
            auto mask = writeMask(change.address, address, static_cast<const std::uint8_t*>(data),
                                  static_cast<std::uint32_t>(length));
            // Bits that are already 0 are left out, since the write does not change them.
            change.cleared = static_cast<std::uint16_t>(change.first & ~mask);
        }
        changes_.push_back(change);
    }
    if (!count()) {
        return RamFlash::flashWrite(address, data, length);
    }
    cut_ = true;
    // A write the address check refuses still uses up the cut, but changes no bytes.
    if (!checkWrite(address, length)) {
        throw PowerCut{};
    }
    const auto* source = static_cast<const std::uint8_t*>(data);
    std::uint64_t end = std::uint64_t{address} + static_cast<std::uint32_t>(length);
    std::uint32_t firstHalfword = address & ~1u;
    std::uint64_t halfwords = (end - firstHalfword + 1) / 2;
    std::uint64_t cutIndex = tear_ == Tear::Chosen
                                 ? std::min<std::uint64_t>(chosenHalfword_, halfwords - 1)
                                 : std::uniform_int_distribution<std::uint64_t>(0, halfwords - 1)(random_);
    for (std::uint64_t i = 0; i <= cutIndex; ++i) {
        auto even = static_cast<std::uint32_t>(firstHalfword + 2 * i);
        std::uint16_t mask = writeMask(even, address, source, static_cast<std::uint32_t>(length));
        if (i == cutIndex) {
            Tear tear = tear_;
            if (tear == Tear::Random) {
                // The range 1 to 3 relies on the order of the enum: Whole, Untouched, Torn.
                tear = static_cast<Tear>(std::uniform_int_distribution<int>(1, 3)(random_));
            }
            if (tear == Tear::Untouched) {
                break;
            }
            if (tear == Tear::Chosen) {
                // Bits the write would not clear are dropped from the choice: with mask 0x00FF and
                // clears 0x1101, 0x1100 remains and the mask becomes 0xEEFF.
                mask = static_cast<std::uint16_t>(~(chosenClears_ & static_cast<std::uint16_t>(~mask)));
            } else if (tear == Tear::Torn) {
                // Clear only a random subset of the bits the write clears.
                auto cleared = static_cast<std::uint16_t>(~mask);
                auto subset = static_cast<std::uint16_t>(random_() & cleared);
                mask = static_cast<std::uint16_t>(~subset);
            }
        }
        programHalfword(even, mask);
    }
    throw PowerCut{};
}

std::uint32_t PowerCutFlash::flashErase(std::uint32_t address) {
    if (recording_) {
        Change change;
        change.erase = true;
        change.address = address;
        FlashRange* range = checkErase(address);
        change.length = range != nullptr ? range->sectorSize() : 0;
        changes_.push_back(change);
    }
    if (!count()) {
        return RamFlash::flashErase(address);
    }
    cut_ = true;
    FlashRange* range = checkErase(address);
    if (range != nullptr) {
        // Both ends are possible: 0 leaves the sector as it was, and the full size erases all of
        // it before the throw.
        std::uint32_t erased = tear_ == Tear::Chosen
                                   ? std::min(chosenErased_, range->sectorSize())
                                   : std::uniform_int_distribution<std::uint32_t>(0, range->sectorSize())(random_);
        std::memset(bytes(address), 0xFF, erased);
    }
    throw PowerCut{};
}

} // namespace tarnel::testing
