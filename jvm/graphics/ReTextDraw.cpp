/*
 * Lays out a range of UTF-16 text cluster by cluster and draws it, or only measures it when there
 * is no drawing context. For each cluster `GlyphRun` reads the units, fetches and pins the glyphs
 * and places them at the pen; `TextPen` then moves on by the cluster's advance, along a straight
 * baseline or over the segments of a path. `reDrawText` runs that loop, applies the width and
 * character limits and has the decoration lines drawn once a stretch of baseline is complete. Text
 * to be shortened goes through `reShortenText`, which calls back into `reDrawText` with the fit
 * mode cleared, so the two do not recurse further. Positions are 16.16 in the pen and whole pixels
 * in the run.
 */
#include "ReTextDraw.h"

#include "ReFontManager.h"
#include "ReOutline.h"
#include "ReShaper.h"
#include "UnicodeData.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {
namespace {

constexpr std::int32_t kTab = 0x09;
// Consumed and counted like other units, but it never forms a cluster of its own.
constexpr std::int32_t kSoftHyphen = 0xAD;

// Adds a half and shifts, so halves go up: 0x18000 (1.5) gives 2 and -0x18000 (-1.5) gives -1. The
// sum is taken in 64 bits, so values near the top of the range do not overflow.
std::int32_t roundFixed(ReFixed v) {
    return std::int32_t((std::int64_t(v) + 0x8000) >> 16);
}

// The shift is done unsigned because the pixels may be negative. Values outside -32768..32767 lose
// their high bits.
ReFixed toFixed(std::int32_t pixels) {
    return ReFixed(std::uint32_t(pixels) << 16);
}

// Latin-1 below U+00C0 and the CJK ideographs bypass the shaper.
bool isSimple(std::uint16_t unit) {
    // Surrogates (0xD800 and up) lie outside both ranges, so a pair goes to the shaper and is not
    // split into two simple clusters.
    return unit < 0xC0 || (unit >= 0x3400 && unit <= 0x9FAF);
}

// The pen (16.16): where the next cluster goes, along a straight baseline
// in one of the four directions, along a rotated baseline, or along the
// flattened segments of a path outline.
struct TextPen {
    ReFixed originX = 0, originY = 0;
    // After `advance`, current is where the glyph just accounted for begins and next is where the
    // following one goes.
    ReFixed currentX = 0, currentY = 0, nextX = 0, nextY = 0;
    std::int32_t direction = redir::leftToRight;
    ReTransform segmentRotation; // of the current segment, or of the direction
    ReTransform extraRotation;   // the options' rotation
    ReTransform combined;        // segmentRotation, then extraRotation
    const ReOutline* path = nullptr;
    // Built by the first `advance` along a path and owned by the pen.
    RePathTable* table = nullptr;
    std::int32_t segment = 0;
    // Measured from the start of the current segment. It can be negative just after a bend, when a
    // glyph begins before the segment that holds its middle.
    ReFixed segmentDistance = 0;
    ReFixed totalAdvance = 0;
    ReRect previousBox;
    RePoint pieceStart{0, 0}, previousPieceStart{0, 0}, previousPieceEnd{0, 0};
    bool turned = false; // the last advance entered a new segment

    TextPen() = default;
    // The destructor deletes the table, so a copied pen would free it a second time.
    TextPen(const TextPen&) = delete;
    TextPen& operator=(const TextPen&) = delete;
    ~TextPen() { delete table; }

    // Must run before the first `advance`: the direction's transform stands in for the segment
    // rotation until a path segment replaces it.
    void init(std::int32_t x, std::int32_t y, const ReOutline* outline, std::int32_t dir,
              const ReTransform& directionTransform, const ReTransform& rotation) {
        originX = currentX = nextX = toFixed(x);
        originY = currentY = nextY = toFixed(y);
        path = outline;
        direction = dir;
        segmentRotation = directionTransform;
        extraRotation = rotation;
        combined = segmentRotation;
        combined.concat(extraRotation);
        pieceStart = RePoint{originX, originY};
    }

    // Needs the table built and `segment` below its count; `advance` checks both before it gets
    // here.
    const RePathSegment& currentSegment() const {
        return *static_cast<const RePathSegment*>(table->segments.at(segment));
    }

    // The point `segmentDistance` along the current segment.
    void pointOnSegment(ReFixed& x, ReFixed& y) const {
        const RePathSegment& s = currentSegment();
        // The distance is laid along the x axis and turned into the segment's direction, then
        // added to the segment's start. Path coordinates are relative to the text origin, hence
        // the origin in the sum.
        ReFixed dx = segmentDistance, dy = 0;
        segmentRotation.mapFixed(dx, dy);
        x = originX + s.x0 + dx;
        y = originY + s.y0 + dy;
    }

    // Moves the pen on by `amount` for a glyph whose box (relative to the
    // pen, unrotated) is `box`. With a path: status 5 past its end.
    ReStatus advance(ReFixed amount, const ReRect& box) {
        currentX = nextX;
        currentY = nextY;
        if (path == nullptr) {
            totalAdvance += amount;
            // The next position is worked out from the origin and the whole advance, not from the
            // last position, so the rounding of a rotated baseline does not build up over a long
            // text.
            ReFixed dx = totalAdvance, dy = 0;
            switch (direction) {
            case redir::leftToRight: break;
            case redir::topToBottom: dx = 0, dy = totalAdvance; break;
            case redir::rightToLeft: dx = -totalAdvance; break;
            case redir::bottomToTop: dx = 0, dy = -totalAdvance; break;
            default: segmentRotation.mapFixed(dx, dy); break;
            }
            nextX = originX + dx;
            nextY = originY + dy;
            return re::ok;
        }
        // The table is made only when the pen first moves, so a text that never gets here does not
        // pay for it. If it cannot be built the caller gets the builder's status.
        if (table == nullptr) {
            ReStatus status = re::ok;
            table = reBuildPathTable(status, *path, true, 0x4000, false);
            if (table == nullptr)
                return status;
        }
        const std::int32_t segments = table->segments.count();
        // `segment` is never set back, so once the path is used up each later call ends here as
        // well.
        if (segment >= segments)
            return kRePastPathEnd;
        // With nothing advanced yet the pen counts as turned even if it stays on the first
        // segment; otherwise the glyphs would never take that segment's direction.
        turned = totalAdvance == 0;
        // A glyph belongs to the segment under its middle. With 8 pixels used of a segment of 10
        // and an advance of 6, the middle is at 11: the glyph goes to the next segment, the middle
        // becomes 1 and `segmentDistance` becomes -2.
        ReFixed centre = segmentDistance + amount / 2;
        while (currentSegment().length < centre) {
            centre -= currentSegment().length;
            segmentDistance -= currentSegment().length;
            turned = true;
            if (++segment >= segments)
                return kRePastPathEnd;
        }
        if (turned) {
            // The finished piece is saved before `pieceStart` is overwritten below, since the
            // caller still has to decorate it. At this point current is still the old next
            // position, the end of the last glyph on that piece.
            previousPieceStart = pieceStart;
            previousPieceEnd = RePoint{currentX, currentY};
            const ReTransform previous = segmentRotation;
            const RePathSegment& s = currentSegment();
            // Starts again from the identity because the rotation is absolute for each segment;
            // adding to the old one would pile up the turns.
            segmentRotation = ReTransform();
            segmentRotation.rotateTo(s.x1 - s.x0, s.y1 - s.y0);
            combined = segmentRotation;
            combined.concat(extraRotation);
            if (!previousBox.isEmpty() && !box.isEmpty()) {
                // Glyphs on either side of a bend keep clear of each other.
                ReTransform turn = segmentRotation;
                // For a pure rotation, negating b and c gives the inverse. New rotation times
                // inverse of the old leaves the angle of the bend alone, and its b is the sine.
                turn.concat(ReTransform(previous.a, -previous.b, -previous.c, previous.d, 0, 0));
                const ReFixed sine = turn.b;
                std::int32_t e = 0;
                // y grows downwards, so a negative sine bends the baseline upwards and brings the
                // tops of the two glyphs together; there the extent above the baseline counts.
                if (sine < 0) {
                    const std::int32_t top = std::min(previousBox.top, box.top);
                    e = top <= 0 ? top : 0;
                } else {
                    const std::int32_t bottom = std::min(previousBox.bottom, box.bottom);
                    e = bottom >= 0 ? bottom : 0;
                }
                // Whole pixels times a 16.16 sine is already 16.16. With e = -20 and a sine of
                // -0x4000 (-0.25) the shift is 0x50000, 5 pixels. Both factors share their sign in
                // either branch, so the pen is pushed forwards, not back.
                const ReFixed shift = ReFixed(std::int64_t(e) * sine);
                totalAdvance += shift;
                segmentDistance += shift;
            }
            // The glyph starts on the new segment, not where the old one left off, so current is
            // taken again. The caller places the cluster a second time from it.
            pointOnSegment(currentX, currentY);
            pieceStart = RePoint{currentX, currentY};
        }
        totalAdvance += amount;
        segmentDistance += amount;
        pointOnSegment(nextX, nextY);
        // Kept unrotated for the test at the next bend.
        previousBox = box;
        return re::ok;
    }
};

// The layout state of one call.
struct GlyphRun {
    ReFontManager* manager = nullptr;
    ReFontContext* font = nullptr;
    const ReFontInstance* instance = nullptr;
    const std::uint16_t* units = nullptr;
    std::int32_t begin = 0, end = 0; // the range laid out
    std::int32_t pos = 0;            // next unit (reading backwards: one past it)
    // Units ahead that are already classified: the simple ones come first in reading order, then
    // the complex ones. Both must be spent before more text is classified.
    std::int32_t simplePending = 0, complexPending = 0;
    // `fallback` is what to place instead when the font lacks a glyph of `cluster`; a count of 0
    // means there is no such choice.
    ReCluster cluster, fallback;
    bool shaped = false;
    // Both include units that were skipped without giving a cluster, so `totalUnits` minus
    // `clusterUnits` is the count of units before the current cluster.
    std::int32_t clusterUnits = 0, totalUnits = 0;
    bool runStarted = false;
    ReGlyph* glyphs[ReCluster::kCapacity] = {};
    std::int32_t glyphCount = 0;
    // The last glyph placed, held from one cluster to the next so that the following glyph can be
    // kerned against it.
    ReGlyph* kept = nullptr;
    std::int32_t keptCode = -1;
    // The kept glyph as the cluster began: a cluster placed again (after a
    // turn of the path) kerns against it once more.
    ReGlyph* entryKept = nullptr;
    std::int32_t entryKeptCode = -1;
    ReRect boxes[ReCluster::kCapacity];
    std::int32_t advances[ReCluster::kCapacity] = {};
    RePoint offsets[ReCluster::kCapacity] = {};
    RePoint positions[ReCluster::kCapacity] = {};
    bool missing[ReCluster::kCapacity] = {};
    RePoint missingSize[ReCluster::kCapacity] = {};
    std::int32_t clusterAdvance = 0;
    ReRect clusterBox;     // absolute: what the cluster covers
    ReRect transformedBox; // relative to the pen, before any rotation
    std::int32_t penX = 0, penY = 0;
    // 0xFFFF stands for no replacement character.
    std::int32_t replacementChar = 0xFFFF;
    std::int32_t size = 0;
    std::int32_t letterSpacing = 0;
    ReFixed spaceAdvance = 0;
    bool useSpaceAdvance = false;
    bool reverse = false;
    bool runReversed = false;
    bool showControls = true;
    bool kerning = false;
    bool transformed = false; // a rotated font or text on a path
    std::int32_t tabStop = 0;

    // Asked before a glyph is unpinned: the same glyph may sit in several slots, as for a doubled
    // letter, and must stay pinned while another slot still needs it.
    bool holds(const ReGlyph* g) const {
        if (g == nullptr)
            return false;
        if (g == kept || g == entryKept)
            return true;
        for (std::int32_t i = 0; i < glyphCount; ++i)
            if (glyphs[i] == g)
                return true;
        return false;
    }

    // Unpins the cluster's glyphs except the kept one.
    void dropClusterGlyphs() {
        std::int32_t n = glyphCount;
        // With the count already 0, `holds` compares against `kept` and `entryKept` alone, so just
        // those two survive.
        glyphCount = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            ReGlyph* g = glyphs[i];
            glyphs[i] = nullptr;
            if (g != nullptr && !holds(g))
                g->unpin();
        }
    }

    // There is no destructor to do this, so the owner must call it when the layout ends. The
    // cluster's glyphs go first, while `kept` and `entryKept` still mark the two that are unpinned
    // below; if both are the same glyph it is unpinned once.
    void release() {
        dropClusterGlyphs();
        ReGlyph* last = kept;
        ReGlyph* entry = entryKept;
        kept = entryKept = nullptr;
        if (last != nullptr)
            last->unpin();
        if (entry != nullptr && entry != last)
            entry->unpin();
    }

    std::uint16_t unitAt(std::int32_t i) const { return units[i]; }

    // The next cluster: status 0, or 8 at the end of the text.
    ReStatus nextCluster() {
        clusterUnits = 0;
        // A new cluster starts, so the glyph that the last one was kerned against is no longer
        // needed. `entryKept` is cleared before the `holds` test so that it does not find itself.
        if (entryKept != kept) {
            ReGlyph* old = entryKept;
            entryKept = nullptr;
            if (old != nullptr && !holds(old))
                old->unpin();
        }
        entryKept = kept;
        entryKeptCode = keptCode;
        for (;;) {
            // Reading backwards, `pos` is one past the next unit, so the text is done when it
            // reaches `begin`.
            if (reverse ? pos <= begin : pos >= end)
                return re::endOfInput;
            if (simplePending == 0 && complexPending == 0)
                classifyAhead();
            // The complex run starts once the simple characters before it
            // are spent (its first unit may be a base taken from them).
            if (simplePending == 0 && complexPending > 0 && !runStarted) {
                ReStatus s = startShaping();
                if (s != re::ok)
                    return s;
            }
            if (simplePending > 0) {
                std::uint16_t unit = reverse ? unitAt(pos - 1) : unitAt(pos);
                pos += reverse ? -1 : 1;
                --simplePending;
                ++clusterUnits;
                ++totalUnits;
                // A skipped unit is charged to the cluster that follows. For a, U+00AD, b the
                // second cluster has `clusterUnits` 2, so if b does not fit, one unit is reported
                // as fitting.
                if (unit == kSoftHyphen)
                    continue;
                // The tab stays even with controls hidden because it moves the pen.
                if (unit < 0x20 && !showControls && unit != kTab)
                    continue;
                shaped = false;
                cluster = ReCluster{};
                cluster.add(unit);
                fallback = ReCluster{};
                return re::ok;
            }
            std::int32_t consumed = 0;
            cluster = ReCluster{};
            fallback = ReCluster{};
            if (!manager->shaper->nextCluster(consumed, cluster, fallback) || consumed <= 0) {
                // No shaper takes the unit: it is a cluster of its own.
                consumed = 1;
                cluster = ReCluster{};
                cluster.add(reverse ? unitAt(pos - 1) : unitAt(pos));
                fallback = ReCluster{};
            }
            // The shaper may report more than is left of the run; the cap keeps `complexPending`
            // from going negative and `pos` inside the range.
            consumed = std::min(consumed, complexPending);
            complexPending -= consumed;
            pos += reverse ? -consumed : consumed;
            clusterUnits += consumed;
            totalUnits += consumed;
            // Units that give no codes are counted but leave nothing to place, so reading goes on.
            if (cluster.count == 0)
                continue;
            if (cluster.count == 1 && cluster.code[0] == kSoftHyphen)
                continue;
            if (cluster.count == 1 && !showControls && !reIsPrintable(std::uint32_t(cluster.code[0])))
                continue;
            shaped = true;
            return re::ok;
        }
    }

    // Splits the units ahead into a simple run and the complex run after it.
    void classifyAhead() {
        // Counts in reading order from `pos`. For a, b, U+0301 the scan finds 2 simple and 1
        // complex; the adjustment makes that 1 and 2, so a is placed alone and b goes to the
        // shaper with its accent.
        std::int32_t simple = 0, complex = 0;
        if (!reverse) {
            std::int32_t i = pos;
            while (i < end && isSimple(unitAt(i)))
                ++i, ++simple;
            while (i < end && !isSimple(unitAt(i)))
                ++i, ++complex;
        } else {
            std::int32_t i = pos;
            while (i > begin && isSimple(unitAt(i - 1)))
                --i, ++simple;
            while (i > begin && !isSimple(unitAt(i - 1)))
                --i, ++complex;
        }
        // A base before its marks goes with them.
        if (simple > 0 && complex > 0) {
            --simple;
            ++complex;
        }
        simplePending = simple;
        complexPending = complex;
        // Each complex run has to be announced to the shaper before clusters are asked of it.
        runStarted = false;
    }

    ReStatus startShaping() {
        runStarted = true;
        // Right only once the simple units are spent: then `pos` is the edge of the complex run,
        // its start when reading forwards and its end when reading backwards.
        std::int32_t runStart = reverse ? pos - complexPending : pos;
        ReTextRun run{units + begin, units + end, units + runStart + complexPending, std::uint8_t(runReversed)};
        // `nextCluster` uses the shaper without a test of its own and relies on this one.
        if (manager->shaper == nullptr)
            return re::noMemory;
        return manager->shaper->setRun(units + runStart, run, reverse);
    }

    // The glyph of `code`: status 0 with or without a glyph, else an error.
    ReStatus lookupGlyph(std::int32_t code, std::int32_t fx, std::int32_t fy, bool allowFallback, ReGlyph*& out) {
        ReStatus status = re::ok;
        // Whole-pixel positions take the cached glyphs.
        if (fx == 0 && fy == 0)
            fx = fy = kReNoOffset;
        out = manager->getGlyph(*font, status, code, allowFallback, fx, fy);
        // Having no font is not an error for the layout: without a glyph the code is shown as a
        // filled box.
        if (status == re::noFont)
            status = re::ok;
        if (status == re::notFound) {
            // Handed back as it is, so that `positionCluster` can try the fallback cluster. Where
            // fallback is allowed, the replacement character is tried next, and if that is missing
            // too the result is success without a glyph.
            if (!allowFallback)
                return status;
            status = re::ok;
            out = nullptr;
            if (replacementChar != 0xFFFF) {
                out = manager->getGlyph(*font, status, replacementChar, false, fx, fy);
                if (status == re::notFound || status == re::noFont)
                    status = re::ok;
            }
        }
        if (status != re::ok)
            out = nullptr;
        return status;
    }

    // Positions the cluster at the rounded pen position.
    ReStatus positionCluster(ReFixed x, ReFixed y, ReFixed totalAdvance) {
        // A cluster can be placed twice, the second time after a turn of the path, so whatever the
        // first placement left is undone here. The glyphs are dropped before `kept` is restored,
        // because until then `kept` may be one of this cluster's own.
        dropClusterGlyphs();
        if (kept != entryKept) {
            ReGlyph* own = kept;
            kept = entryKept;
            keptCode = entryKeptCode;
            if (own != nullptr && !holds(own))
                own->unpin();
        }
        penX = roundFixed(x);
        penY = roundFixed(y);
        clusterBox = ReRect{};
        transformedBox = ReRect{};
        clusterAdvance = 0;
        if (!shaped && cluster.count == 1 && cluster.code[0] == kTab) {
            std::int32_t t = roundFixed(totalAdvance);
            // Goes to the next multiple of the tab stop, measured from the start of the text. With
            // stops of 32 and 40 pixels used, the advance is 2 * 32 - 40 = 24; exactly on a stop
            // at 32, it is a full 32.
            clusterAdvance = tabStop > 0 ? ((t / tabStop) + 1) * tabStop - t : 0;
            return re::ok;
        }
        // The pen's sub-pixel fraction (26.6) when the glyphs are drawn
        // rotated; whole pixels otherwise.
        std::int32_t fx = 0, fy = 0;
        if (transformed) {
            // Shifting 16.16 by 10 gives 26.6. As `penX` is rounded, the result lies in -32..31: x
            // = 2.25 gives 144 - 128 = 16, and x = 2.5 rounds to 3 and gives 160 - 192 = -32.
            fx = (x >> 10) - 64 * penX;
            fy = (y >> 10) - 64 * penY;
        }
        // While a fallback cluster is in reserve, a missing glyph must come back as an error and
        // not be replaced quietly, or the second attempt would never happen.
        bool allowFallback = !shaped || fallback.count == 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ReStatus status = placeGlyphs(fx, fy, allowFallback);
            if (status == re::notFound && fallback.count > 0 && attempt == 0) {
                dropClusterGlyphs();
                // The swap is lasting: if the path turns and the cluster is placed again, it
                // starts from the fallback codes at once.
                cluster = fallback;
                fallback = ReCluster{};
                allowFallback = true;
                continue;
            }
            if (status != re::ok)
                return status;
            break;
        }
        // A lone glyph needs no arranging: its own box and advance are the cluster's.
        if (glyphCount == 1) {
            clusterBox = boxes[0];
            clusterAdvance = advances[0];
            offsets[0] = RePoint{0, 0};
        } else if (glyphCount > 1) {
            reLayoutCluster(RePoint{0, 0}, size, cluster, boxes, advances, offsets, clusterAdvance, clusterBox);
        }
        // Taken before the pen and the rotation come in, because `TextPen::advance` compares these
        // boxes at a bend.
        transformedBox = clusterBox;
        if (transformed) {
            // The glyphs come rotated: each lies at its own origin, its
            // offset in the cluster turned with the baseline.
            clusterBox = ReRect{};
            const ReTransform& turn = instance->directionTransform;
            for (std::int32_t i = 0; i < glyphCount; ++i) {
                const RePoint offset = turn.mapPoint(offsets[i].x, offsets[i].y);
                ReRect box;
                if (glyphs[i] != nullptr) {
                    // `metrics` describes the glyph as it is drawn, while `boxes` took the `extra`
                    // metrics where the glyph has them.
                    const ReGlyphMetrics& m = glyphs[i]->metrics;
                    box = ReRect{m.originX, m.originY, m.originX + m.width, m.originY + m.height};
                } else {
                    // A missing glyph is painted as an upright rectangle, so its box is replaced
                    // by the upright box around the turned one.
                    box = mappedBox(turn, boxes[i]);
                }
                box = ReRect{box.left + offset.x + penX, box.top + offset.y + penY, box.right + offset.x + penX,
                             box.bottom + offset.y + penY};
                // Absolute top-left corners, which `drawCluster` hands to the context as they are.
                positions[i] = RePoint{box.left, box.top};
                missingSize[i] = RePoint{box.right - box.left, box.bottom - box.top};
                clusterBox.unionWith(box);
            }
            return re::ok;
        }
        clusterBox.left += penX;
        clusterBox.right += penX;
        clusterBox.top += penY;
        clusterBox.bottom += penY;
        for (std::int32_t i = 0; i < glyphCount; ++i) {
            positions[i] = RePoint{boxes[i].left + offsets[i].x + penX, boxes[i].top + offsets[i].y + penY};
            missingSize[i] = RePoint{boxes[i].right - boxes[i].left, boxes[i].bottom - boxes[i].top};
        }
        return re::ok;
    }

    // The box that `box` covers once mapped through `t`.
    static ReRect mappedBox(const ReTransform& t, const ReRect& box) {
        // All four corners are needed since a turn can make any of them the extreme one. A quarter
        // turn clockwise takes the box from (0, -10) to (4, 0) into the one from (0, 0) to (10,
        // 4).
        const RePoint corners[4] = {t.mapPoint(box.left, box.top), t.mapPoint(box.right, box.top),
                                    t.mapPoint(box.left, box.bottom), t.mapPoint(box.right, box.bottom)};
        ReRect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
        for (const RePoint& p : corners) {
            out.left = std::min(out.left, p.x);
            out.top = std::min(out.top, p.y);
            out.right = std::max(out.right, p.x);
            out.bottom = std::max(out.bottom, p.y);
        }
        return out;
    }

    // Emptying the glyph cache (the look-up does so once when memory runs
    // out) frees every glyph, pinned or not: the pointers held are dropped.
    void forgetGlyphs() {
        for (std::int32_t i = 0; i < glyphCount; ++i)
            glyphs[i] = nullptr;
        glyphCount = 0;
        // The glyphs are gone, so they must not be unpinned. Without a kept glyph the next one is
        // placed without kerning.
        kept = entryKept = nullptr;
        keptCode = entryKeptCode = -1;
    }

    ReStatus placeGlyphs(std::int32_t fx, std::int32_t fy, bool allowFallback) {
        int restarts = 0;
        for (std::int32_t i = 0; i < cluster.count; ++i) {
            std::int32_t code = cluster.code[i];
            ReGlyph* glyph = nullptr;
            // Noted before each look-up, since the look-up itself may empty the cache; a changed
            // number tells that it did.
            std::int32_t generation = manager->glyphCache.generation;
            ReStatus status = lookupGlyph(code, fx, fy, allowFallback, glyph);
            if (status != re::ok)
                return status;
            if (manager->glyphCache.generation != generation) {
                // Every glyph taken before is gone: take the cluster again.
                forgetGlyphs();
                if (glyph != nullptr)
                    glyph->unpin();
                // One fresh start is allowed. If the cache is emptied again, the cluster's glyphs
                // do not fit in memory together, and going on could loop without end.
                if (++restarts > 1)
                    return re::noMemory;
                // The loop's increment brings this back to the first code.
                i = -1;
                continue;
            }
            glyphs[i] = glyph;
            glyphCount = i + 1;
            missing[i] = glyph == nullptr;
            if (glyph != nullptr) {
                glyph->pin();
                const ReGlyphMetrics& m = glyph->extra != nullptr ? *glyph->extra : glyph->metrics;
                boxes[i] = ReRect{m.originX, m.originY, m.originX + m.width, m.originY + m.height};
                advances[i] = glyph->metrics.advance;
            } else {
                std::int32_t s = std::max(1, size / 2);
                boxes[i] = ReRect{0, -s, s == 1 ? s : s - 1, 0};
                advances[i] = s;
            }
            // Added for each code, so a cluster of several glyphs gets it several times.
            advances[i] += letterSpacing;
            ReGlyph* previous = i > 0 ? glyphs[i - 1] : kept;
            std::int32_t previousCode = i > 0 ? cluster.code[i - 1] : keptCode;
            if (kerning && cluster.placement[i].type == 0 && previous != nullptr && glyph != nullptr) {
                // The glyph that is later in the text is asked, with the code of the earlier one.
                // Reading backwards, the later one is the glyph placed before.
                std::int32_t k = reverse ? previous->kerning(code) : glyph->kerning(previousCode);
                if (k != 0) {
                    // The glyph moves by the kerning once: the cluster's first
                    // glyph with the pen, a later one within the cluster.
                    advances[i] += k;
                    if (i == 0 && transformed) {
                        // On a turned baseline the kerning runs along the baseline, so it has a
                        // part in x and in y.
                        const RePoint along = instance->directionTransform.mapPoint(k, 0);
                        penX += along.x;
                        penY += along.y;
                    } else if (i == 0) {
                        penX += k;
                    } else {
                        boxes[i].left += k;
                        boxes[i].right += k;
                    }
                }
            }
            ReGlyph* oldKept = kept;
            // A missing glyph is stored as null here, which stops the next glyph from being kerned
            // across the gap.
            kept = glyph;
            keptCode = code;
            if (oldKept != nullptr && oldKept != glyph && !holds(oldKept))
                oldKept->unpin();
        }
        return re::ok;
    }

    void drawCluster(ReDrawContext& context) {
        for (std::int32_t i = 0; i < glyphCount; ++i) {
            if (glyphs[i] != nullptr) {
                // A glyph may have no bitmap; it then takes up its advance and paints nothing.
                if (glyphs[i]->bitmap != nullptr)
                    context.drawBitmap(*glyphs[i]->bitmap, positions[i]);
            } else if (missing[i]) {
                ReRect r{positions[i].x, positions[i].y, positions[i].x + missingSize[i].x,
                         positions[i].y + missingSize[i].y};
                if (!r.isEmpty())
                    context.fillRect(r);
            }
        }
    }
};

// The arithmetic shift rounds towards minus infinity: -0.25 gives -1. Together with `ceilFixed` it
// rounds a measured box outwards.
std::int32_t floorFixed(ReFixed v) {
    return std::int32_t(std::int64_t(v) >> 16);
}

std::int32_t ceilFixed(ReFixed v) {
    return std::int32_t((std::int64_t(v) + 0xFFFF) >> 16);
}

} // namespace

void reDrawTextDecorations(ReDrawContext* context, const ReFontInstance& instance, std::uint32_t decorations,
                           RePoint start, RePoint end, ReRect& bounds) {
    if (decorations == 0 || start == end)
        return;
    const ReFontMetrics& m = instance.metrics;
    const std::int32_t offsets[3] = {m.underlineOffset, -(m.ascent / 2), -(m.underlineOffset + m.ascent)};
    std::int32_t thickness = m.underlineThickness;
    for (int line = 0; line < 3; ++line) {
        std::int32_t style = std::int32_t((decorations >> (8 * line)) & 0xFF);
        if (style == 0)
            continue;
        // The line's two edges below the baseline, turned with it.
        ReFixed topX = 0, topY = toFixed(offsets[line]);
        ReFixed bottomX = 0, bottomY = toFixed(offsets[line] + thickness);
        if (instance.direction != redir::leftToRight) {
            instance.directionTransform.mapFixed(topX, topY);
            instance.directionTransform.mapFixed(bottomX, bottomY);
        }
        if (context != nullptr) {
            // The pen is centred on the line, so the middle of the two edges is used. For offset 2
            // and thickness 3 the edges are 2 and 5 and the middle 3.5. At thickness 1 the middle,
            // 2.5, would round to 3, a pixel too low, hence the top edge.
            const ReFixed throughX = thickness == 1 ? topX : ReFixed((std::int64_t(topX) + bottomX) / 2);
            const ReFixed throughY = thickness == 1 ? topY : ReFixed((std::int64_t(topY) + bottomY) / 2);
            ReFixed penWidth = 0, penHeight = 0;
            context->getPenSize(penWidth, penHeight);
            std::int32_t previousStyle = context->state().lineStyle;
            context->setPenSize(toFixed(thickness), toFixed(thickness));
            // Other styles leave the context's current line style in force.
            if (style >= 1 && style <= 3)
                context->setLineStyle(style);
            ReRect dirty;
            context->drawLine(RePoint{roundFixed(start.x + throughX), roundFixed(start.y + throughY)},
                              RePoint{roundFixed(end.x + throughX), roundFixed(end.y + throughY)}, &dirty);
            bounds.unionWith(dirty);
            // The context belongs to the caller, so its pen size and line style are put back after
            // each line.
            context->setPenSize(penWidth, penHeight);
            context->setLineStyle(previousStyle);
        } else {
            // Measuring only: the box around the line's four corners, which also holds for a
            // slanted baseline.
            const ReFixed xs[4] = {start.x + topX, start.x + bottomX, end.x + topX, end.x + bottomX};
            const ReFixed ys[4] = {start.y + topY, start.y + bottomY, end.y + topY, end.y + bottomY};
            ReRect box{floorFixed(*std::min_element(xs, xs + 4)), floorFixed(*std::min_element(ys, ys + 4)),
                       ceilFixed(*std::max_element(xs, xs + 4)), ceilFixed(*std::max_element(ys, ys + 4))};
            bounds.unionWith(box);
        }
    }
}

// Returns the x distance in whole pixels from the origin to the pen, or to the start of the first
// cluster that was left out when a limit stopped the text.
std::int32_t reDrawText(ReFontManager* manager, ReStatus& status, ReDrawContext* context, const ReFontContext& font,
                        const ReString& text, std::int32_t originX, std::int32_t originY, const ReTextOptions* options,
                        ReTextResult* result, std::uint32_t decorations, const ReRect* clear) {
    status = re::ok;
    if (result != nullptr)
        *result = ReTextResult{};
    // An empty text still goes on when there is a rectangle to clear.
    if (text.length() < 1 && clear == nullptr)
        return 0;
    if (manager == nullptr) {
        status = re::noFontManager;
        return 0;
    }
    // Left before the clearing below, since `reShortenText` clears for itself and passes no
    // rectangle on.
    if (options != nullptr && options->fitMode != 0)
        return reShortenText(manager, status, context, font, text, originX, originY, *options, result, decorations,
                             clear);
    if (context != nullptr && clear != nullptr)
        context->clearRect(*clear);
    if (text.length() < 1)
        return 0;

    // The rotation, the baseline shift and the turns of a path all change the font request, so
    // they work on this local context and the caller's stays as it was.
    ReFontContext copy = font;
    ReNullFontInstance* nullInstance = nullptr;
    ReFontInstance* instance = nullptr;
    // The instance for the copy's request; the null instance when no font
    // answers it.
    auto resolve = [&]() {
        // Runs again after each change of the request, and may change `instance`: what was read
        // from the old one must be read again. The null instance is made at most once and is
        // deleted at the end.
        instance = copy.instance(0);
        if (instance == nullptr && nullInstance == nullptr)
            nullInstance = new ReNullFontInstance();
        if (instance == nullptr)
            instance = nullInstance;
        return instance != nullptr;
    };
    auto setTransform = [&](const ReTransform& transform) {
        ReFontSpec spec = copy.spec();
        spec.sizes.transform = transform;
        copy.setSpec(spec);
        return resolve();
    };
    if (!resolve()) {
        status = re::noMemory;
        return 0;
    }
    const ReTextPathOptions* path = options != nullptr ? options->path : nullptr;
    const ReOutline* outline = path != nullptr ? path->pathOutline : nullptr;
    ReTransform rotation;
    if (path != nullptr && path->rotation != 0) {
        ReFixed sine = 0, cosine = 0;
        reSinCos(path->rotation, sine, cosine);
        rotation = ReTransform(cosine, sine, -sine, cosine, 0, 0);
        ReTransform rotated = copy.spec().sizes.transform;
        // Applied after the font's own transform. The pen gets the same rotation, so that it is
        // applied again with each new path segment.
        rotated.concat(rotation);
        if (!setTransform(rotated)) {
            status = re::noMemory;
            return 0;
        }
    }
    if (path != nullptr) {
        const std::int32_t ascent = instance->metrics.ascent, descent = instance->metrics.descent;
        std::int32_t shift = 0;
        // Positive shifts move the glyphs down. With ascent 12 and descent 4, case 1 gives -4,
        // case 2 gives 12, case 3 gives 6, and cases 4 and 5 both give 4.
        switch (path->baselineShift) {
        case 1: case 7: shift = -descent; break;
        case 2: case 6: shift = ascent; break;
        case 3: shift = ascent / 2; break;
        case 4: shift = ascent - (ascent + descent) / 2; break;
        case 5: shift = ascent / 3; break;
        default: break;
        }
        if (shift != 0) {
            ReTransform shifted;
            // The shift comes before the font's transform, so it is at right angles to the
            // baseline even when the text is rotated.
            shifted.translate(0, toFixed(shift));
            shifted.concat(copy.spec().sizes.transform);
            if (!setTransform(shifted)) {
                delete nullInstance;
                status = re::noMemory;
                return 0;
            }
        }
    }

    // Read only now, because the transforms set above may have given another instance.
    const std::int32_t direction = instance->direction;
    // The limit is compared with x extents, which mean a width only for unrotated text, so
    // `maxWidth` has no effect on a path or in another direction.
    bool fit = options != nullptr && outline == nullptr && options->maxWidth != kReNoLimit &&
               direction == redir::leftToRight;
    bool limitChars = options != nullptr && options->maxChars != kReNoLimit;
    bool onInk = true;
    if (decorations != 0) {
        // On ink, a line runs from the leftmost to the rightmost pixel drawn instead of from pen
        // to pen. That too works only along a horizontal baseline.
        onInk = options != nullptr ? outline == nullptr && options->decorationsOnInk != 0 : true;
        if (direction != redir::leftToRight)
            onInk = false;
    }
    bool needBounds = result != nullptr || fit || onInk;

    GlyphRun run;
    run.manager = manager;
    run.font = &copy;
    run.instance = instance;
    run.units = text.data();
    std::int32_t length = text.length();
    run.begin = 0;
    run.end = length;
    if (options != nullptr) {
        // Out-of-range options are cut to the text: with a length of 5, start 3 and end 1 give the
        // empty range 3..3.
        run.begin = std::clamp(options->start, 0, length);
        run.end = std::clamp(options->end, run.begin, length);
        run.reverse = options->textOrder == 1;
        run.runReversed = options->textOrder == 2;
        run.showControls = options->showControls != 0;
        run.letterSpacing = options->letterSpacing;
        if (path != nullptr) {
            run.spaceAdvance = path->spaceAdvance;
            run.useSpaceAdvance = path->useSpaceAdvance != 0;
        }
    }
    run.pos = run.reverse ? run.end : run.begin;
    run.kerning = (instance->flags & reinstflag::kerning) != 0;
    // The path options can switch kerning off, but not on for an instance that lacks the flag.
    if (run.kerning && path != nullptr)
        run.kerning = path->kerningOverride != 0;
    run.transformed = direction != redir::leftToRight || outline != nullptr;
    run.replacementChar = manager->replacementChar;
    run.size = instance->sizeRecord.size;
    run.tabStop = 4 * instance->metrics.spaceAdvance;

    TextPen pen;
    pen.init(originX, originY, outline, direction, instance->directionTransform, rotation);
    ReStatus loopStatus = re::ok;
    // The next `advance` clears `pen.turned`, so the turn is remembered here until the first
    // cluster has taken the segment's direction.
    bool turnPending = false; // the path start entered the first segment
    if (path != nullptr && path->pathStart > 0) {
        loopStatus = pen.advance(path->pathStart, ReRect{});
        turnPending = pen.turned;
    }
    ReRect bounds;
    ReRect ink;
    bool stopped = false;     // by the width or character limit
    bool reachedEnd = false;
    bool first = true;
    std::int32_t lastUnits = 0;
    while (loopStatus == re::ok) {
        ReStatus s = run.nextCluster();
        if (s == re::endOfInput) {
            reachedEnd = true;
            break;
        }
        if (s != re::ok) {
            loopStatus = s;
            break;
        }
        lastUnits = run.clusterUnits;
        // The count already includes this cluster, so clusters are not split: with a limit of 3
        // and clusters of 2 units, the second makes 4 and the text stops after 2.
        if (limitChars && run.totalUnits > options->maxChars) {
            // This cluster has not been placed, so its start is the pen's next position; the
            // results for stopped text are read from the current one.
            pen.currentX = pen.nextX;
            pen.currentY = pen.nextY;
            run.penX = roundFixed(pen.nextX);
            run.penY = roundFixed(pen.nextY);
            stopped = true;
            break;
        }
        // Saved because `advance` changes the total, and a second placement must see the same
        // value or a tab would change its width.
        ReFixed before = pen.totalAdvance;
        // Placing comes before advancing, as the pen needs the cluster's advance and box.
        s = run.positionCluster(pen.nextX, pen.nextY, before);
        if (s != re::ok) {
            loopStatus = s;
            break;
        }
        ReFixed amount = toFixed(run.clusterAdvance);
        if (run.useSpaceAdvance && !run.shaped && run.cluster.count == 1 && run.cluster.code[0] == 0x20)
            amount = run.spaceAdvance;
        s = pen.advance(amount, run.transformedBox);
        if (s != re::ok) {
            loopStatus = s;
            break;
        }
        if (outline != nullptr && (pen.turned || turnPending)) {
            // A new straight piece of the path: the glyphs turn with it.
            turnPending = false;
            // The finished piece gets its lines while `instance` still has its direction; after
            // `setTransform` they would be turned the wrong way.
            if (!first)
                reDrawTextDecorations(context, *instance, decorations, pen.previousPieceStart, pen.previousPieceEnd,
                                      ink);
            ReTransform turned = instance->shapeTransform;
            turned.concat(pen.combined);
            if (!setTransform(turned)) {
                loopStatus = re::noMemory;
                break;
            }
            // The placement reads the direction transform from the run's instance, so the new one
            // has to be in place first.
            run.instance = instance;
            s = run.positionCluster(pen.currentX, pen.currentY, before);
            if (s != re::ok) {
                loopStatus = s;
                break;
            }
        }
        // Takes in the cluster before it is known to fit, for the test below; `ink` grows only
        // after the cluster is accepted.
        if (needBounds)
            bounds.unionWith(run.clusterBox);
        if (fit) {
            std::int32_t total = roundFixed(pen.totalAdvance);
            // Ink can reach beyond the advance, as with slanted letters: with a limit of 50, an
            // advance of 49 and ink up to 52 stops the text. The last test catches ink that starts
            // left of the origin.
            if (options->maxWidth < total || (!bounds.isEmpty() && (options->maxWidth < bounds.right - originX ||
                                                                   options->maxWidth < bounds.right - bounds.left))) {
                stopped = true;
                break;
            }
        }
        if (context != nullptr)
            run.drawCluster(*context);
        if (needBounds)
            ink.unionWith(run.clusterBox);
        first = false;
    }

    if (reachedEnd && decorations != 0) {
        // On a path this is only the last piece, the earlier ones having been done at each turn;
        // on a straight baseline it is the whole text.
        RePoint from = pen.pieceStart;
        RePoint to{pen.nextX, pen.nextY};
        // Text without ink, such as spaces alone, keeps the pen positions.
        if (onInk && !ink.isEmpty()) {
            from.x = toFixed(ink.left);
            to.x = toFixed(ink.right);
        }
        reDrawTextDecorations(context, *instance, decorations, from, to, ink);
    }

    const std::int32_t nextX = roundFixed(pen.nextX), nextY = roundFixed(pen.nextY);
    const std::int32_t currentX = roundFixed(pen.currentX), currentY = roundFixed(pen.currentY);
    if (result != nullptr && needBounds) {
        // Includes the cluster that did not fit, while `fitUnits` leaves it out: if the fourth of
        // five one-unit clusters is too wide, these are 4 and 3.
        result->processed = run.totalUnits;
        result->penX = nextX - originX;
        result->penY = nextY - originY;
        result->ink = ink;
        if (stopped) {
            result->endX = currentX - originX;
            result->endY = currentY - originY;
            result->fitUnits = run.totalUnits - lastUnits;
            // The last position is absolute, unlike the end and pen values, so that a caller can
            // go on drawing from it.
            result->lastX = run.penX;
            result->lastY = run.penY;
        } else {
            result->endX = result->penX;
            result->endY = result->penY;
            result->fitUnits = result->processed;
            result->lastX = nextX;
            result->lastY = nextY;
        }
    }
    status = stopped ? re::ok : loopStatus;
    run.release();
    delete nullInstance;
    return (stopped ? currentX : nextX) - originX;
}

namespace {

// U+0020 alone counts; tabs and no-break spaces are not trimmed. The index must be inside the
// text.
bool isSpace(const std::uint16_t* units, std::int32_t i) {
    return units[i] == 0x20;
}

} // namespace

// Modes 1 and 3 drop text at the front, mode 1 with an ellipsis in its place; the other modes drop
// it at the end. Widths are found by measuring with a null context before the final parts are
// drawn.
std::int32_t reShortenText(ReFontManager* manager, ReStatus& status, ReDrawContext* context, const ReFontContext& font,
                           const ReString& text, std::int32_t originX, std::int32_t originY,
                           const ReTextOptions& options, ReTextResult* result, std::uint32_t decorations,
                           const ReRect* clear) {
    status = re::ok;
    ReTextOptions inner = options;
    inner.fitMode = 0;
    const bool front = options.fitMode == 1 || options.fitMode == 3;
    std::int32_t ellipsis = options.fitMode == 3 ? 0xFFFF : manager->ellipsisChar;
    // With no width to keep to, or no ellipsis to put at the end, the ordinary layout is enough;
    // it still stops at `maxWidth` by itself.
    if (options.maxWidth == kReNoLimit || (!front && ellipsis == 0xFFFF))
        return reDrawText(manager, status, context, font, text, originX, originY, &inner, result, decorations, clear);

    const std::uint16_t* units = text.data();
    std::int32_t length = text.length();
    std::int32_t first = std::clamp(options.start, 0, length);
    std::int32_t end = std::clamp(options.end, first, length);
    std::int32_t n = end - first;
    // The character limit is worked into the range here and then lifted, since the parts laid out
    // below would otherwise each be counted afresh.
    if (options.maxChars < n) {
        end = first + std::max(0, options.maxChars);
        n = end - first;
    }
    inner.maxChars = kReNoLimit;
    std::int32_t maxWidth = options.maxWidth;

    ReFontContext copy = font;
    std::int32_t ellipsisAdvance = 0;
    if (ellipsis != 0xFFFF) {
        ReGlyphMetrics m;
        status = copy.glyphMetrics(ellipsis, m, true);
        ellipsisAdvance = m.advance;
    }
    const std::uint16_t ellipsisUnit = std::uint16_t(ellipsis);
    ReConstText ellipsisText(&ellipsisUnit, 1);
    ReStatus inner_status = re::ok;
    // Lays out units [from, to) at (x, y): drawn on the target or measured.
    auto layout = [&](ReDrawContext* target, std::int32_t from, std::int32_t to, std::int32_t x, std::int32_t y,
                      std::int32_t width, ReTextResult& out) {
        // All other options carry over to the parts. Decorations are passed only when drawing, so
        // that measured ink is the text's alone.
        ReTextOptions o = inner;
        o.start = from;
        o.end = to;
        o.maxWidth = width;
        return reDrawText(manager, inner_status, target, copy, text, x, y, &o, &out, target ? decorations : 0,
                          nullptr);
    };

    ReTextResult combined;
    std::int32_t advance = 0;
    if (context != nullptr && clear != nullptr)
        context->clearRect(*clear);
    if (front) {
        while (first < end && isSpace(units, first))
            ++first;
        ReTextResult measured;
        std::int32_t whole = layout(nullptr, first, end, originX, originY, kReNoLimit, measured);
        std::int32_t excess = whole - maxWidth;
        std::int32_t penX = originX, penY = originY;
        ReTextResult ellipsisResult;
        std::int32_t ellipsisDrawn = 0;
        std::int32_t cut = 0;
        if (excess > 0) {
            ReTextResult part;
            // The cut must make room for the excess and for the ellipsis. With 120 pixels of text,
            // a width of 100 and an ellipsis of 10, at least 30 have to go.
            std::int32_t limit = excess + ellipsisAdvance;
            std::int32_t partAdvance = layout(nullptr, first, end, originX, originY, limit, part);
            // With clusters of 7 pixels, 4 fit into 30 and end at 28, which is too little, so the
            // fifth, counted in `processed`, goes too. With clusters of 10, three end exactly at
            // 30 and `fitUnits` is enough.
            cut = partAdvance < limit ? part.processed : part.fitUnits;
            if (ellipsis != 0xFFFF) {
                ellipsisDrawn = reDrawText(manager, inner_status, context, copy, ellipsisText, penX, penY, nullptr,
                                           &ellipsisResult, 0, nullptr);
                penX = ellipsisResult.lastX;
                penY = ellipsisResult.lastY;
            }
        }
        first += cut;
        // Spaces left at the cut would show as a gap after the ellipsis.
        while (first < end && isSpace(units, first))
            ++first;
        advance = layout(context, first, end, penX, penY, kReNoLimit, combined);
        advance += ellipsisDrawn;
        combined.ink.unionWith(ellipsisResult.ink);
    } else {
        while (end > first && isSpace(units, end - 1))
            --end;
        ReTextResult r1;
        // Drawn at once with the ellipsis's room held back, so this part stays valid whether or
        // not an ellipsis follows.
        layout(context, first, end, originX, originY, maxWidth - ellipsisAdvance, r1);
        std::int32_t c = r1.fitUnits;
        // `n` was counted before the trailing spaces were dropped, so text with such spaces takes
        // the other branch even if it fits; the rest is then empty and no ellipsis appears.
        if (c >= n) {
            combined = r1;
            advance = r1.endX;
        } else {
            ReTextResult r2;
            std::int32_t rest = layout(nullptr, first + c, end, r1.lastX, r1.lastY, kReNoLimit, r2);
            bool ellipsisDrawn = false;
            // The held-back room may be enough for the rest. With a width of 100, an ellipsis of
            // 10 and 12 clusters of 8, the first pass ends at 88; the last 8 fit into the 12 left,
            // so the text is completed without an ellipsis.
            if (rest <= originX + maxWidth - r1.lastX) {
                layout(context, first + c, end, r1.lastX, r1.lastY, kReNoLimit, r2);
            } else {
                std::int32_t keptEnd = first + c;
                while (keptEnd > first && isSpace(units, keptEnd - 1))
                    --keptEnd;
                if (keptEnd != first + c)
                    layout(nullptr, first, keptEnd, originX, originY, kReNoLimit, r1);
                reDrawText(manager, inner_status, context, copy, ellipsisText, r1.lastX, r1.lastY, nullptr, &r2, 0,
                           nullptr);
                ellipsisDrawn = true;
            }
            // The second part was measured from where the first ended, so its relative values are
            // moved to the text's origin. Ink is absolute and is joined as it is.
            std::int32_t dx = r1.lastX - originX, dy = r1.lastY - originY;
            combined = r2;
            combined.endX += dx;
            combined.endY += dy;
            combined.penX += dx;
            combined.penY += dy;
            combined.ink.unionWith(r1.ink);
            // The ellipsis is not part of the caller's text, so its unit is not counted.
            combined.fitUnits = r1.fitUnits + (ellipsisDrawn ? 0 : r2.fitUnits);
            combined.processed = r1.fitUnits + (ellipsisDrawn ? 0 : r2.processed);
            advance = combined.endX;
        }
    }
    // An error from the ellipsis metrics takes precedence over one from the layout.
    if (status == re::ok)
        status = inner_status;
    if (result != nullptr)
        *result = combined;
    return advance;
}

// Runs the layout at the origin with no context and default options, so nothing is drawn. Without
// a font manager `result` is reset but `pen` is left as it was.
std::int32_t reMeasureChars(const ReFontContext& font, ReStatus& status, const std::uint16_t* units,
                            std::int32_t count, RePoint* pen, ReTextResult* result) {
    ReFontManager* manager = font.fontManager();
    if (manager == nullptr) {
        status = re::noFontManager;
        if (result != nullptr)
            *result = ReTextResult{};
        return 0;
    }
    ReConstText text(units, count);
    // Filled on each call so that the pen can be reported even when the caller wants no result.
    ReTextResult local;
    std::int32_t advance = reDrawText(manager, status, nullptr, font, text, 0, 0, nullptr, &local, 0, nullptr);
    if (pen != nullptr)
        *pen = RePoint{local.penX, local.penY};
    if (result != nullptr)
        *result = local;
    return advance;
}

} // namespace tarnel::jvm
