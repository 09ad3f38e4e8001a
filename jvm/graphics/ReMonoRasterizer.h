// ReMonoRasterizer: fills a ReOutline into a 1-bit ReBitmap by scan lines
// with edge profiles, with drop-out control so that strokes thinner than a
// pixel do not vanish.
//
// Points are scaled to 22.10 with pixel centres on multiples of 1024. Each
// monotonic piece of a contour becomes a profile: the x positions where it
// crosses the centre line of every scan line it spans, written into the
// caller's fixed pool (records of eight 32-bit words, links as pool
// indices) together with the sorted set of y-turns at the pool's end. A
// sweep pairs ascending and descending profiles on each line and sets the
// pixels between them; a pair closer than a pixel is repaired by drop-out
// control. A second, transposed sweep adds the drop-outs of features thin
// in the other direction. When the pool overflows the band is halved (at
// most eight levels).
#pragma once

#include "ReBitmap.h"
#include "ReOutline.h"

#include <cstdint>

namespace tarnel::jvm {

class ReMonoRasterizer final : public RePoolObject {
public:
    static ReMonoRasterizer* create(ReStatus& error, void* pool, std::int32_t poolBytes);
    static void destroy(ReMonoRasterizer* rasterizer) { delete rasterizer; }

    // ORs the outline into a cleared 1-bit bitmap (format 0, else RE+12).
    ReStatus render(const ReOutline& outline, ReBitmap& bitmap, std::int32_t flags);

private:
    ReMonoRasterizer(void* pool, std::int32_t poolBytes);

    enum class Pass { Vertical, Horizontal };
    enum State { Unknown = 0, Ascending = 1, Descending = 2 };
    struct Point {
        std::int64_t x, y;
    };

    std::int32_t* pool_;
    std::int32_t poolWords_;
    std::int32_t maxBuff_ = 0;   // limit for profile data (word index)
    std::int32_t top_ = 0;       // next free word
    std::int32_t numTurns_ = 0;
    std::int64_t lastX_ = 0, lastY_ = 0;
    std::int64_t minY_ = 0, maxY_ = 0;
    std::int32_t numProfiles_ = 0;
    bool fresh_ = false, joint_ = false;
    std::int32_t current_ = -1, first_ = -1, contourFirst_ = -1;
    State state_ = Unknown;
    const ReOutline* outline_ = nullptr;
    ReBitmap* target_ = nullptr;
    std::int64_t traceOffset_ = 0;
    std::int64_t traceIncrement_ = 0;
    Pass pass_ = Pass::Vertical;
    struct BandEntry {
        std::int32_t first, last;
    };
    BandEntry bands_[8];
    int bandTop_ = 0;
    static constexpr int kArcSplits = 32;
    Point arcs_[3 * kArcSplits + 4];
    int arc_ = 0;   // index of the top arc in arcs_

    std::int32_t& field(std::int32_t profile, int f) { return pool_[profile + f]; }

    ReStatus singlePass(bool flipped);
    ReStatus convertOutline(bool flipped);
    ReStatus decomposeContour(std::int32_t first, std::int32_t last, bool flipped);
    ReStatus newProfile(State state);
    ReStatus endProfile();
    ReStatus insertTurn(std::int32_t y);
    ReStatus finalizeProfiles();
    ReStatus lineTo(std::int64_t x, std::int64_t y);
    ReStatus lineUp(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, std::int64_t minY,
                    std::int64_t maxY);
    ReStatus lineDown(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, std::int64_t minY,
                      std::int64_t maxY);
    ReStatus conicTo(std::int64_t cx, std::int64_t cy, std::int64_t x, std::int64_t y);
    ReStatus cubicTo(std::int64_t cx1, std::int64_t cy1, std::int64_t cx2, std::int64_t cy2, std::int64_t x,
                     std::int64_t y);
    ReStatus walkArc(int degree, State direction);
    ReStatus bezierUp(int degree, std::int64_t minY, std::int64_t maxY);
    ReStatus bezierDown(int degree, std::int64_t minY, std::int64_t maxY);
    void split(int degree);
    ReStatus sweep();
    void insertSorted(std::int32_t& list, std::int32_t profile);
    void removeFrom(std::int32_t& list, std::int32_t profile);
    void advanceAndSort(std::int32_t& list);
    void sweepInit(std::int64_t lowest);
    void sweepSpan(std::int64_t y, std::int64_t x1, std::int64_t x2);
    void sweepDrop(std::int64_t y, std::int64_t x1, std::int64_t x2, std::int32_t left, std::int32_t right);
    void sweepStep();
    bool pixelSet(std::int64_t y, std::int64_t e) const;
    void setPixel(std::int64_t y, std::int64_t e);
};

} // namespace tarnel::jvm
