// ReOutline: the library's vector shape. Contours of points in 26.6 fixed
// point (64 per pixel) tagged on the curve (0), conic control (1) or cubic
// control (2). Glyphs, stroked paths and filled shapes all live in it; the
// rasterizers consume it through `decompose`, which turns each contour into
// move, line, conic and cubic steps for a sink.
//
// Also here: the exact bounding box of the curves, the path table of
// flattened segments with their lengths, the Bezier halvings and reMulDiv.
// Every subdivision works on a bounded stack: a full stack ends that arc's
// subdivision (it is taken as it is, or drawn as its chord).
#pragma once

#include "ReFixed.h"
#include "ReStream.h"

#include <cstdint>

namespace tarnel::jvm {

namespace retag {
constexpr std::int32_t on = 0;
constexpr std::int32_t conic = 1;
constexpr std::int32_t cubic = 2;
} // namespace retag

struct ReOutlinePoint {
    std::int32_t x, y, tag;
    bool operator==(const ReOutlinePoint&) const = default;
};
static_assert(sizeof(ReOutlinePoint) == 12);

class ReOutlineSink {
public:
    virtual ~ReOutlineSink() = default;
    virtual ReStatus moveTo(RePoint to) = 0;
    virtual ReStatus lineTo(RePoint to) = 0;
    virtual ReStatus conicTo(RePoint control, RePoint to) = 0;
    virtual ReStatus cubicTo(RePoint control1, RePoint control2, RePoint to) = 0;
};

// The points with the smallest x, smallest y, largest x and largest y.
struct ReBoxExtremes {
    RePoint minX, minY, maxX, maxY;
};

struct RePathSegment {
    ReFixed x0, y0, x1, y1, length;
};
static_assert(sizeof(RePathSegment) == 20);

class RePathTable : public RePoolObject {
public:
    RePathTable() : segments(sizeof(RePathSegment)) {}
    ReArray segments;
    ReFixed totalLength = 0;
};

class ReOutline : public RePoolObject {
public:
    ReOutline() : points(sizeof(ReOutlinePoint)), contourStarts(4) {}

    ReArray points;
    ReArray contourStarts;

    std::int32_t pointCount() const { return points.count(); }
    std::int32_t contourCount() const { return points.count() == 0 ? 0 : contourStarts.count() + 1; }
    ReOutlinePoint* point(std::int32_t i) { return static_cast<ReOutlinePoint*>(points.at(i)); }
    const ReOutlinePoint* point(std::int32_t i) const { return static_cast<const ReOutlinePoint*>(points.at(i)); }
    // Contour i as the index range [first, end).
    void contourRange(std::int32_t i, std::int32_t& first, std::int32_t& end) const;

    ReStatus addContour(const ReOutlinePoint* contour, std::int32_t n);
    ReStatus appendOutline(const ReOutline& other);
    ReStatus assign(const ReOutline& other);
    ReStatus appendContourOf(const ReOutline& other, std::int32_t contour);
    // Inserts one point at index i of the last contour.
    ReStatus insertPoint(const ReOutlinePoint& p, std::int32_t i);
    void clear();

    void transform(const ReTransform& t);
    void translate(std::int32_t dx, std::int32_t dy);
    void roundToPixels();
    ReRect controlBoxPixels() const;
    // The exact box of the curves, in pixels rounded outwards.
    ReRect boundingBox(ReBoxExtremes* extremes = nullptr) const;
    ReStatus decompose(ReOutlineSink& sink) const;
    ReStatus decomposeContour(ReOutlineSink& sink, std::int32_t contour) const;
};

// A new path table of the outline's flattened contours (null on failure).
RePathTable* reBuildPathTable(ReStatus& status, const ReOutline& outline, bool points26Dot6, std::int32_t tolerance,
                              bool closed);

// Halve a conic (3 points into 5) or cubic (4 into 7) at t = 1/2, in place.
void reConicSplit(RePoint* points);
void reCubicSplit(RePoint* points);

// a x b / c rounded, with a 64-bit intermediate; saturates at 0x7FFFFFFF.
std::int32_t reMulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

} // namespace tarnel::jvm
