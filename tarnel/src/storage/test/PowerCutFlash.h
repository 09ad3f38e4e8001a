// PowerCutFlash: the simulated flash with a power switch, for tests of the
// flash stores' recovery.
//
// It is a RamFlash (same options, same regions, same table) that counts the
// writes and erases it is asked for. Armed with k, the k-th of them (from
// 1) is cut short and then PowerCut is thrown:
//   - a write leaves the halfwords before the cut programmed, the halfword
//     at the cut whole, untouched or torn (a seeded random subset of the
//     bits it would clear), and the rest untouched;
//   - an erase (ascending addresses) leaves its sector erased up to the cut
//     and the rest as it was.
// The cut point and the tearing come from a std::mt19937 seeded by the
// test. PowerCut is not a std::exception, so the export forwarders let it
// through and the interrupted operation stops where it stood; the test then
// constructs the service again over the same flash, as at a start-up.
// After a cut the flash stays switched off until armed again: further
// operations are refused with PowerCut as well.
//
// A test that must try every way one change can be cut lists the changes
// an uncut run makes (changes()) and arms a chosen cut: the halfword at
// which a write stops and the subset of its cleared bits that did clear,
// or the bytes of a sector an erase reached.
#pragma once

#include "storage/RamFlash.h"

#include <cstdint>
#include <random>
#include <vector>

namespace tarnel::testing {

// The power went: thrown by PowerCutFlash. Deliberately not derived from
// std::exception.
struct PowerCut {};

class PowerCutFlash : public RamFlash {
public:
    // How the halfword at a write's cut ends.
    enum class Tear { Random, Whole, Untouched, Torn, Chosen };

    // One write or erase as an uncut run made it.
    struct Change {
        bool erase = false;
        std::uint32_t address = 0;  // a write's first halfword, an erase's sector
        std::uint32_t length = 0;   // halfwords written, bytes of the sector
        std::uint16_t first = 0;    // a one-halfword write: the value before
        std::uint16_t cleared = 0;  // ... and the bits it clears
    };

    explicit PowerCutFlash(OptionSet& options) : RamFlash(options) {}

    // Cuts the power at the k-th write or erase from now (0: never), with
    // cut points drawn from `seed`.
    void arm(std::uint64_t k, std::uint32_t seed, Tear tear = Tear::Random);
    void disarm() { arm(0, 0); }
    // Cuts the k-th write at halfword `halfword` with only the bits of
    // `clears` cleared there, or the k-th erase after `erased` bytes.
    void armChosen(std::uint64_t k, std::uint32_t halfword, std::uint16_t clears, std::uint32_t erased);
    // Lists the changes from now on (the list is cleared by each arm).
    void record(bool on) { recording_ = on; }
    const std::vector<Change>& changes() const { return changes_; }
    // Writes and erases since the last arm() (the cut one included).
    std::uint64_t operations() const { return operations_; }
    bool wasCut() const { return cut_; }

    std::uint32_t flashWrite(std::uint32_t address, void* data, std::int32_t length) override;
    std::uint32_t flashErase(std::uint32_t address) override;

private:
    // True when this operation is the one to cut.
    bool count();

    std::uint64_t cutAt_ = 0;
    std::uint64_t operations_ = 0;
    bool cut_ = false;
    Tear tear_ = Tear::Random;
    std::mt19937 random_;
    std::uint32_t chosenHalfword_ = 0;
    std::uint16_t chosenClears_ = 0;
    std::uint32_t chosenErased_ = 0;
    bool recording_ = false;
    std::vector<Change> changes_;
};

} // namespace tarnel::testing
