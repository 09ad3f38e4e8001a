// Text shaping: a chain of shapers cuts a run of UTF-16 text into clusters
// (a base character with up to eleven marks, already turned into the glyph
// characters to draw). The Latin composer tries precomposed letters first
// and keeps the decomposed form as a fallback; the Arabic shaper picks
// joining forms and lam-alef ligatures; the Hebrew shaper picks final
// forms; the default shaper takes any character with its combining marks.
//
// A right-to-left run is first copied into the chain's buffer in reverse
// (visual) order, with marks kept after their bases and brackets mirrored,
// so the shapers always walk visual order. `reLayoutCluster` then places a
// cluster's marks on its base.
#pragma once

#include "ReFixed.h"
#include "ReStream.h"

#include <cstdint>

namespace tarnel::jvm {

struct ReCluster {
    static constexpr std::int32_t kCapacity = 12;
    struct Placement {
        std::int32_t type = 0, dx = 0, dy = 0;
    };
    std::int32_t count = 0;
    std::int32_t code[kCapacity] = {};
    Placement placement[kCapacity] = {};

    // Appends a character; false when full.
    bool add(std::int32_t c, std::int32_t type = 0);
};

struct ReTextRun {
    const std::uint16_t* begin = nullptr;  // context the shapers may look at
    const std::uint16_t* end = nullptr;
    const std::uint16_t* limit = nullptr;  // where the run's own units end
    std::uint8_t reversed = 0;
};

class ReShaper : public RePoolObject {
public:
    virtual ~ReShaper() = default;
    // Takes the cluster at `pos` (advancing past it) or declines.
    virtual bool shape(const std::uint16_t*& pos, const ReTextRun& run, ReCluster& out) = 0;
    virtual void takeFallback(ReCluster&) {}
};

class ReShaperChain : public RePoolObject {
public:
    ReShaperChain() : shapers_(sizeof(ReShaper*), 4) {}
    ~ReShaperChain();
    ReShaperChain(const ReShaperChain&) = delete;
    ReShaperChain& operator=(const ReShaperChain&) = delete;

    ReStatus add(ReShaper* shaper) { return shapers_.append(&shaper); }
    // Starts a run at `pos`; with `reverse` the run is reversed first (1
    // when the buffer cannot grow: the run then stays as it was).
    ReStatus setRun(const std::uint16_t* pos, const ReTextRun& run, bool reverse);
    // The next cluster and its fallback; false at the run's limit.
    bool nextCluster(std::int32_t& consumed, ReCluster& cluster, ReCluster& fallback);
    const ReTextRun& run() const { return run_; }
    const std::uint16_t* position() const { return pos_; }

private:
    ReArray shapers_;
    const std::uint16_t* pos_ = nullptr;
    const std::uint16_t* clusterStart_ = nullptr;
    ReTextRun run_;
    std::uint16_t* buffer_ = nullptr;
    std::int32_t capacity_ = 0;

    ReStatus reverseRun();
};

// A chain of the shapers the mask selects (the Latin composer for any of
// 0x4000000F, Arabic for 0x20, Hebrew for 0x10) and the default shaper.
ReShaperChain* reCreateShaperChain(ReStatus& status, std::uint32_t scriptMask);
void reDestroyShaperChain(ReShaperChain* chain);

// Reverses `n` units, keeps marks after their bases and mirrors brackets.
void reReverseWithMirroring(std::uint16_t* units, std::int32_t n);
// The mirrored counterpart of a code unit (itself when it has none).
std::uint16_t reMirror(std::uint16_t unit);

// Places a mark box against the base box (which grows to hold it); moves
// `markPosition` by the same amount as the box.
void rePlaceMark(RePoint& markPosition, ReRect& baseBox, const ReRect& markBox, const ReCluster::Placement& placement,
                 std::int32_t size);
// Lays a cluster's glyphs out from `pen`: their positions, the cluster's
// advance and its ink box. `boxes` are the glyphs' ink boxes relative to
// their origins.
void reLayoutCluster(RePoint pen, std::int32_t size, const ReCluster& cluster, const ReRect* boxes,
                     const std::int32_t* advances, RePoint* positions, std::int32_t& advance, ReRect& box);

} // namespace tarnel::jvm
