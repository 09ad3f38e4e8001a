// ContextStack: nested clips and origins of a Java graphics object.
//
// The saved states live in the graphics object itself: word 3 holds an int
// array of saved levels, 18 ints each (words 9-26: clip 9-12, origin 13-14,
// colours, dash, background tile and its origin 21-22, modes and stroke),
// and word 4 the depth, the number of levels including the current one (1
// for a fresh object, which has no array). A push saves the current state
// as level depth - 1, growing the array by one level when it is full, moves
// the origin and the tile origin, narrows the clip into the previous one and
// raises the depth; a pop of n levels restores level depth - n - 1 and
// clears the levels it leaves. Popping more levels than were pushed raises
// java.lang.RuntimeException without a message and changes nothing.
//
// Results are VM result codes: 52 when the object cannot be pinned or an
// array cannot be made or reached (the depth is then unchanged; a push that
// already grew the array keeps it), 60 when the words hold a depth that no
// array of theirs can back or a negative level count.
#pragma once

#include "jvm/raster/RasterRect.h"

#include <cstdint>

namespace tarnel::jvm {

class RasterVm;
struct VmThread;

// Pushes a level; `nonEmpty` receives whether the new clip is not empty.
// With `clipRelative` the origin also moves by the clip's x and y.
std::int32_t rasterPushContext(RasterVm& vm, VmThread* thread, std::uint32_t graphics, const RasterRect& clip,
                               std::int32_t dx, std::int32_t dy, bool clipRelative, bool* nonEmpty);
std::int32_t rasterPopContexts(RasterVm& vm, VmThread* thread, std::uint32_t graphics, std::int32_t levels);

// A copy of words 0-27 of a graphics object, taken without pinning.
class GraphicsStateSnapshot {
public:
    GraphicsStateSnapshot(RasterVm& vm, VmThread* thread, std::uint32_t graphics);
    bool valid() const { return valid_; }
    std::int32_t depth() const { return static_cast<std::int32_t>(words[4]); }

    VmThread* thread;
    std::uint32_t graphics;
    std::uint32_t words[28] = {};

private:
    bool valid_ = false;
};

} // namespace tarnel::jvm
