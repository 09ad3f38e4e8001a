// EnginePass: one drawing pass of the engine inside a pinned graphics
// object.
//
// `begin` takes the calling thread, the pass's clip list and the address of
// graphics word 9 (the state block of words 9-26; the screen rules read
// words 6-8 before it, the engine record lies at word 27). It copies the
// record out, checks it against its surface, takes the state words (mode
// bits 24, alpha 17, dash 19, origin 13-14, stroke width 25, style 26,
// colours 16 and 18) and sets up the pass's pixel memory:
//
// - screen engines draw into the front buffer and union into the screen's
//   dirty rectangle; their clip list is the clip of words 9-12 for a drawer
//   that may draw (see DisplayState.h), less the reserved rectangle for
//   other drawers, less the covering rectangles of the word 7 array from
//   index word 8 on (a negative index counts from 0, null elements are
//   skipped); for anyone else it stays empty;
// - 16-bit bitmap engines draw into the bitmap's copy in the software bitmap
//   cache, fetched again at every pass together with the copy of a
//   same-sized 8-bit alpha bitmap, for which room is made in one step; the
//   first pass that finds such an alpha bitmap attaches an alpha mask (a
//   flag in the record) and clears colour pixels and alpha bytes; both
//   entries stay locked until `end`. When the cache cannot take them the
//   pass draws nothing and ends with 52;
// - grey and mono bitmap engines lock the bitmap's pixel array for the
//   pass: 52 when it cannot be locked, 60 when it holds fewer than width x
//   stride contiguous bytes (the lock is released by `end`).
//
// A pass that may not draw leaves the clip list empty and the engine's clip
// empty. `end`, called while the object is still pinned, releases what
// `begin` took, copies the record back into the object and returns the
// pass's VM result code; a record that fails its checks (no engine was built
// there, or its words were overwritten from Java) gives 60. The destructor
// ends a pass left open.
#pragma once

#include "jvm/raster/EngineFactory.h"
#include "jvm/raster/RasterEngineView.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

class DisplayState;
class RasterVm;
class SWBitmapCache;
struct VmThread;

class EnginePass {
public:
    EnginePass(RasterVm& vm, DisplayState& display, SWBitmapCache* cache)
        : vm_(vm), display_(display), cache_(cache) {}
    ~EnginePass() { end(); }
    EnginePass(const EnginePass&) = delete;
    EnginePass& operator=(const EnginePass&) = delete;

    // False when the pass failed (its result code says why); the pass draws
    // into the rectangles left in `clips`, none for a drawer that may not.
    bool begin(VmThread* thread, ClipList& clips, std::uint8_t* word9);
    // The engine of the open pass; null when there is none.
    RasterEngine* engine() const { return engine_; }
    // Whether the open pass draws on a Java bitmap rather than the screen.
    bool drawsOnBitmap() const {
        return engine_ && static_cast<SurfaceKind>(record_.screen.surface) != SurfaceKind::Screen;
    }
    std::int32_t end();

private:
    std::uint32_t word(std::int32_t n) const;
    RasterRect clipWords() const;
    // Opens the engine view over the record with the pass memory so far.
    bool openView();
    void takeState();
    void takeColours();
    bool fail(std::int32_t code);
    bool beginScreen(ClipList& clips);
    bool beginBitmap16(ClipList& clips);
    bool beginColumns(ClipList& clips);
    void buildScreenClip(ClipList& clips);
    // Whether the record may be drawn through at all.
    bool recordSane() const;

    RasterVm& vm_;
    DisplayState& display_;
    SWBitmapCache* cache_;
    VmThread* thread_ = nullptr;
    std::uint8_t* word9_ = nullptr;
    std::size_t recordBytes_ = 0;
    union {
        SurfaceRecord screen;
        Bitmap16Record bitmap16;
        BitmapColumnsRecord columns;
    } record_{};
    PassMemory memory_;
    RasterEngineView view_;
    RasterEngine* engine_ = nullptr;
    std::int32_t status_ = 0;
    void* lockedRegion_ = nullptr;
    std::uint32_t lockedEntries_[2] = {0, 0};
    static constexpr std::size_t kMaskSize = sizeof(AlphaMask8) > sizeof(AlphaMask1) ? sizeof(AlphaMask8) : sizeof(AlphaMask1);
    alignas(AlphaMask8) std::byte maskStorage_[kMaskSize];
    AlphaMask* mask_ = nullptr;
};

} // namespace tarnel::jvm
