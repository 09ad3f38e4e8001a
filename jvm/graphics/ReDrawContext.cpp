/*
 * Turns lines, paths, outlines and rectangles into bitmap draws or span writes, using the drawing
 * state held in state_. Setters compare first and call changed with a flag for what differs.
 * drawPath splits the work: a thin pen goes through thinPath, which plots pixels that stamp
 * gathers into pendingRect_, while a wider pen has its path flattened, stroked by the font
 * manager's pen and passed to fillOutline. fillOutline renders either straight into the target or
 * into a temporary mask handed to drawBitmap. Thin drawing keeps its queue in members between
 * calls, so it has to end with flushPixels.
 */
#include "ReDrawContext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnel::jvm {

// ---- reIntersectLines ------------------------------------------------------------

ReStatus reIntersectLines(RePoint& out, RePoint p, RePoint a, RePoint b, RePoint c) {
    // Finds where the line through p and a meets the line through b and c. Shared end points are
    // answered first, exactly and without a division. The degenerate cases p == a and b == c also
    // return ok, with b or a as the result, so ok alone does not prove that two real lines
    // crossed.
    if (a == b || a == c) {
        out = a;
        return re::ok;
    }
    if (p == b || p == c) {
        out = p;
        return re::ok;
    }
    if (p == a) {
        out = b;
        return re::ok;
    }
    if (b == c) {
        out = a;
        return re::ok;
    }
    // A horizontal line crossing a vertical one needs no arithmetic and so no rounding.
    if (p.y == a.y && b.x == c.x) {
        out = {b.x, p.y};
        return re::ok;
    }
    if (p.x == a.x && b.y == c.y) {
        out = {p.x, b.y};
        return re::ok;
    }
    // n / m is the position of the crossing on the way from p to a. For p (0,0), a (10,10), b
    // (0,10) and c (10,0), n is -100 and m is -200, so t becomes 0x8000, one half in 16.16, and
    // the result is (5,5).
    std::int64_t n = (std::int64_t(p.y) - b.y) * (std::int64_t(c.x) - b.x) - (std::int64_t(p.x) - b.x) * (std::int64_t(c.y) - b.y);
    std::int64_t m = (std::int64_t(c.y) - b.y) * (std::int64_t(a.x) - p.x) - (std::int64_t(c.x) - b.x) * (std::int64_t(a.y) - p.y);
    // Halving both together roughly keeps their ratio while bounding the products below. A small m
    // can reach zero here, so nearly parallel lines may be reported as parallel too.
    while (n < -0x8000 || n > 0x7FFF || m < -0x8000 || m > 0x7FFF) {
        n /= 2;
        m /= 2;
    }
    if (m == 0)
        return re::parallelLines;
    std::int64_t t = n * 0x10000 / m;
    out = {std::int32_t(p.x + (((std::int64_t(a.x) - p.x) * t + 0x8000) >> 16)),
           std::int32_t(p.y + ((t * (std::int64_t(a.y) - p.y) + 0x8000) >> 16))};
    return re::ok;
}

// ---- state -------------------------------------------------------------------

ReDrawContext::ReDrawContext(ReFontManager* fontManager) : fontManager_(fontManager) {
    state_.renderMode = fontManager != nullptr ? fontManager->defaultRenderMode : 1;
}

void ReDrawContext::setSurface(void* surface) {
    if (surface != state_.surface) {
        state_.surface = surface;
        changed(rechange::surface);
    }
}

void ReDrawContext::setClip(const ReRect& clip) {
    if (!(clip == state_.clip)) {
        state_.clip = clip;
        changed(rechange::clip);
    }
}

void ReDrawContext::setColour(std::uint32_t colour) {
    if (colour != state_.colour) {
        state_.colour = colour;
        changed(rechange::colour);
    }
}

void ReDrawContext::setBackground(std::uint32_t background) {
    if (background != state_.background) {
        state_.background = background;
        changed(rechange::background);
    }
}

void ReDrawContext::setRenderMode(std::int32_t mode) {
    // Mode 0 is a request for the default and is replaced before the comparison, so it is never
    // stored from here unless the font manager's own default is 0.
    if (mode == 0)
        mode = fontManager_ != nullptr ? fontManager_->defaultRenderMode : 1;
    if (mode != state_.renderMode) {
        state_.renderMode = mode;
        changed(rechange::renderMode);
    }
    updateThinPen();
}

std::int32_t ReDrawContext::setCompositeMode(std::int32_t mode) {
    if (mode != state_.compositeMode) {
        state_.compositeMode = mode;
        changed(rechange::compositeMode);
    }
    // This is the mode just set, not the one it replaced. A caller that wants to restore the old
    // mode must read state_ first, as fillRect does.
    return mode;
}

void ReDrawContext::setAlpha(std::uint8_t alpha) {
    if (alpha != state_.alpha) {
        state_.alpha = alpha;
        changed(rechange::alpha);
    }
}

void ReDrawContext::setLineStyle(std::int32_t style) {
    if (style != state_.lineStyle) {
        state_.lineStyle = style;
        changed(rechange::lineStyle);
    }
}

void ReDrawContext::setPenTransform(const ReTransform& transform) {
    if (transform.equals(state_.penTransform))
        return;
    state_.penTransform = transform;
    changed(rechange::penTransform);
    if (fontManager_ != nullptr) {
        fontManager_->setPenTransform(transform);
        // The manager's pen size has 6 fraction bits; shifting by 10 makes it 16.16.
        penWidth_ = fontManager_->penWidth() << 10;
        penHeight_ = fontManager_->penHeight() << 10;
        std::int32_t w = (penWidth_ + 0x8000) >> 16, h = (penHeight_ + 0x8000) >> 16;
        // The pen box is placed around the plotted point in whole pixels, with the right and
        // bottom edges exclusive. A width of 3 gives -1 to 2, a width of 2 gives -1 to 1, and a
        // width of 1 gives 0 to 1.
        penLeft_ = -(w / 2);
        penRight_ = w + penLeft_;
        penTop_ = -(h / 2);
        penBottom_ = h + penTop_;
    }
    // thinPen_ is derived from the pen size, the transform and the render mode, so it has to be
    // recomputed after a change to any of them.
    updateThinPen();
}

void ReDrawContext::setPenSize(ReFixed width, ReFixed height) {
    // Sizes below one unit are raised to kReOne, so the pen cannot collapse to nothing.
    setPenTransform(ReTransform(std::max(width, kReOne), 0, 0, std::max(height, kReOne), 0, 0));
}

void ReDrawContext::updateThinPen() {
    // A pen counts as thin in render mode 1 when both sides are at most 1.5 pixels (0x18000 in
    // 16.16), or when its transform has no b or c term and its pixel box covers at most 9 pixels,
    // such as 3 by 3. drawPath uses the flag to choose between stamping boxes and stroking an
    // outline.
    const std::int64_t boxArea = std::int64_t(penRight_ - penLeft_) * (penBottom_ - penTop_);
    thinPen_ = state_.renderMode == 1 &&
               ((penWidth_ <= 0x18000 && penHeight_ <= 0x18000) ||
                (state_.penTransform.b == 0 && state_.penTransform.c == 0 && boxArea <= 9));
}

// ---- shared operations --------------------------------------------------------

void ReDrawContext::fillRect(const ReRect& rect) {
    if (fontManager_ == nullptr || rect.isEmpty())
        return;
    std::int64_t w = std::int64_t(rect.right) - rect.left, h = std::int64_t(rect.bottom) - rect.top;
    // Sides above 32767 pixels draw nothing; the widths were taken in 64 bits so that this test
    // sees the true value.
    if (w > 0x7FFF || h > 0x7FFF)
        return;
    ReStatus status;
    ReBitmap* ones = reWithScratch(fontManager_, [&] {
        return reBitmapCreate(status, 0, std::int32_t(w), std::int32_t(h), 0, nullptr);
    });
    if (ones == nullptr)
        return;
    // A mask with all bits set makes drawBitmap paint the whole rectangle. Composite mode 0 is in
    // force just for this draw and the former mode is put back afterwards.
    ones->fill(1);
    std::int32_t previous = state_.compositeMode;
    setCompositeMode(0);
    drawBitmap(*ones, {rect.left, rect.top});
    setCompositeMode(previous);
    // The mask was created under reWithScratch and is destroyed under it as well; keep the two
    // paired.
    reWithScratch(fontManager_, [&] {
        reBitmapDestroy(ones);
        return 0;
    });
}

void ReDrawContext::clearRect(const ReRect& rect) {
    std::uint32_t colour = state_.colour;
    // fillRect paints with the current colour, so the background stands in for it and the colour
    // is restored afterwards. Both switches go through setColour so that changed is called when
    // the value differs.
    setColour(state_.background);
    fillRect(rect);
    setColour(colour);
}

void ReDrawContext::fillBand(const ReRect& band) { fillRect(band); }

void ReDrawContext::drawLine(RePoint from, RePoint to, ReRect* dirty) {
    // Styled lines are handled here only when horizontal; other lines, and style 0, are drawn with
    // the pen through drawPath.
    if (state_.lineStyle != 0 && from.y == to.y) {
        std::int32_t d = std::max(1, (penHeight_ + 0x8000) >> 16);
        std::int32_t x0 = std::min(from.x, to.x), x1 = std::max(from.x, to.x);
        // x1 is exclusive, and the band is centred on the line with any odd pixel below. For d = 3
        // at y = 10 it covers rows 9 to 11.
        ReRect band{x0, from.y - d / 2, x1, from.y - d / 2 + d};
        if (state_.lineStyle == 1) {
            fillBand(band);
        } else {
            std::int32_t period = state_.lineStyle == 2 ? 3 * d : 2 * d;
            std::int32_t dash = state_.lineStyle == 2 ? 2 * d : d;
            // Dashes start at multiples of the period rather than at x0, so neighbouring pieces of
            // one line keep the same pattern. With style 2 and d = 2 the period is 6 and the dash
            // 4: for x0 = 8 the first dash starts at 6 and is cut to 8..10, and the next begins at
            // 12.
            for (std::int64_t start = x0 - (x0 % period); start < x1; start += period) {
                ReRect piece{std::int32_t(std::max<std::int64_t>(start, x0)), band.top,
                             std::int32_t(std::min<std::int64_t>(start + dash, x1)), band.bottom};
                if (!piece.isEmpty())
                    fillBand(piece);
            }
        }
        // Reports the whole band, gaps included, and overwrites the caller's rectangle instead of
        // adding to it.
        if (dirty != nullptr)
            *dirty = band;
        return;
    }
    // Units 0 tells drawPath that these are whole pixels, to be scaled by 64.
    ReOutlinePoint points[2] = {{from.x, from.y, retag::on}, {to.x, to.y, retag::on}};
    drawPath(points, 2, dirty, 0);
}

// ---- paths and outlines ---------------------------------------------------------

namespace {

// Flattens a curve into straight steps for the pen (26.6 points).
ReStatus flattenInto(ReArray& out, const RePoint* p, int degree) {
    // The longest distance between neighbouring control points on either axis sets the number of
    // steps, about one per pixel, held between 2 and 64. An extent of 640 in 26.6 is 10 pixels and
    // gives 10 steps.
    std::int64_t extent = 0;
    for (int i = 1; i <= degree; ++i)
        extent = std::max<std::int64_t>({extent, std::llabs(std::int64_t(p[i].x) - p[i - 1].x),
                                         std::llabs(std::int64_t(p[i].y) - p[i - 1].y)});
    int steps = int(std::clamp<std::int64_t>(extent / 64, 2, 64));
    // Starts at 1 because the caller has already stored p[0]. At the last step u is 0, so the end
    // point comes out exactly and the next segment joins without a gap.
    for (int s = 1; s <= steps; ++s) {
        std::int64_t t = s, u = steps - s, n = steps;
        RePoint q;
        if (degree == 2) {
            std::int64_t den = n * n;
            q = {std::int32_t((u * u * p[0].x + 2 * u * t * p[1].x + t * t * p[2].x) / den),
                 std::int32_t((u * u * p[0].y + 2 * u * t * p[1].y + t * t * p[2].y) / den)};
        } else {
            std::int64_t den = n * n * n;
            q = {std::int32_t((u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x) / den),
                 std::int32_t((u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y) / den)};
        }
        if (ReStatus s = out.append(&q); s != re::ok)
            return s;
    }
    return re::ok;
}

} // namespace

ReStatus ReDrawContext::drawPath(const ReOutlinePoint* points, std::int32_t count, ReRect* dirty, int units) {
    // One point has no direction to stroke, so at least two are required.
    if (count < 2)
        return re::reservedId;
    if (thinPen_) {
        // drawPendingRect adds to thinDirty_ as pixels are emitted. It is reset afterwards so that
        // later drawing does not write through a pointer the caller may have dropped.
        thinDirty_ = dirty;
        thinPath(points, count, units);
        thinDirty_ = nullptr;
        return re::ok;
    }
    if (fontManager_ == nullptr)
        return re::noFontManager;
    // The pen belongs to the font manager, not to this context, so this context's transform is set
    // again before stroking in case the manager was used with another one.
    fontManager_->setPenTransform(state_.penTransform);
    // The path as straight steps in 26.6: curves are flattened first.
    ReArray steps(sizeof(RePoint));
    const int scale = units == 0 ? 64 : 1;
    auto at = [&](std::int32_t i) { return RePoint{points[i].x * scale, points[i].y * scale}; };
    auto last = [&] { return static_cast<const RePoint*>(steps.at(steps.count() - 1))[0]; };
    RePoint first = at(0);
    ReStatus status = steps.append(&first);
    for (std::int32_t i = 1; i < count && status == re::ok;) {
        if (points[i].tag == retag::on) {
            RePoint p = at(i);
            status = steps.append(&p);
            ++i;
            continue;
        }
        int degree = points[i].tag == retag::cubic ? 3 : 2;
        // i + degree - 1 is the index of the curve's end point; a path that stops before it is
        // rejected instead of being read past its end.
        if (i + degree - 1 >= count)
            return re::badOutline;
        RePoint curve[4] = {last(), at(i), at(i + 1), degree == 3 ? at(i + 2) : RePoint{}};
        if (degree == 2 && points[i + 1].tag == retag::conic && i + 1 < count - 1) {
            // Two conic controls in a row imply the on-curve point between them.
            curve[2] = {(curve[1].x + at(i + 1).x) / 2, (curve[1].y + at(i + 1).y) / 2};
            status = flattenInto(steps, curve, 2);
            i += 1;
            continue;
        }
        status = flattenInto(steps, curve, degree);
        i += degree;
    }
    if (status != re::ok)
        return status;
    ReOutline* stroke = new ReOutline;
    if (stroke == nullptr)
        return re::noMemory;
    // The same corners array is handed to each strokeStep call, along with the index and the
    // number of steps, so the steps must run in order.
    RePoint corners[4];
    const std::int32_t n = steps.count() - 1;
    const RePoint* step = steps.as<RePoint>();
    for (std::int32_t i = 0; i < n && status == re::ok; ++i)
        status = fontManager_->pen.strokeStep(step[i], step[i + 1], true, *stroke, i, n, corners);
    if (status == re::ok)
        status = fillOutline(*stroke, dirty);
    delete stroke;
    return status;
}

ReStatus ReDrawContext::drawOutline(const ReOutline& outline, ReRect* dirty, const std::int32_t* fill,
                                    std::int32_t fillCount) {
    ReRect total{0, 0, 0, 0};
    std::int32_t next = 0;
    for (std::int32_t c = 0; c < outline.contourCount(); ++c) {
        ReRect one{0, 0, 0, 0};
        ReStatus status;
        // fill must list contour indices in ascending order, since next moves on only after a
        // match. With three contours and fill {0, 2}, contours 0 and 2 are filled and contour 1 is
        // stroked with the pen.
        if (next < fillCount && fill[next] == c) {
            ++next;
            ReOutline single;
            if ((status = single.appendContourOf(outline, c)) == re::ok)
                status = fillOutline(single, &one);
        } else {
            std::int32_t first, end;
            outline.contourRange(c, first, end);
            // Outline points are already in 26.6, hence units 1.
            status = drawPath(outline.point(first), end - first, &one, 1);
        }
        if (status != re::ok)
            return status;
        total.unionWith(one);
    }
    // Written only on full success; an earlier error returns with the caller's rectangle
    // untouched.
    if (dirty != nullptr)
        *dirty = total;
    return re::ok;
}

void ReMaxSpanSink::renderSpans(std::int32_t row, std::int32_t count, const ReSpan* spans) {
    // Rows and spans outside the target are cut off here, so the renderer may pass shapes that
    // overhang it. The span end is computed in 64 bits to avoid overflow.
    if (row < 0 || row >= target_.height)
        return;
    std::uint8_t* line = target_.data + std::size_t(row) * std::size_t(target_.stride);
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t coverage = spans[i].coverage;
        std::int64_t from = std::max<std::int64_t>(spans[i].x, 0);
        std::int64_t to = std::min<std::int64_t>(std::int64_t(spans[i].x) + spans[i].length, target_.width);
        if (target_.format == 7) {
            // Keeping the larger coverage means that contours which overlap or touch do not add up
            // to a darker seam.
            for (std::int64_t x = from; x < to; ++x)
                line[x] = std::max<std::uint8_t>(line[x], std::uint8_t(coverage));
        } else {
            // Scales 0..255 to the 0..15 of a half byte: 255 gives 15, 136 gives 8, and anything
            // under 17 gives 0 and is skipped. Even x uses the high half of the byte and odd x the
            // low half, and the neighbouring pixel's half is preserved.
            std::int32_t level = coverage / 17;
            if (level == 0)
                continue;
            for (std::int64_t x = from; x < to; ++x) {
                std::uint8_t& b = line[x >> 1];
                std::int32_t old = (x & 1) ? (b & 0x0F) : (b >> 4);
                if (old < level)
                    b = (x & 1) ? std::uint8_t((b & 0xF0) | level) : std::uint8_t((b & 0x0F) | (level << 4));
            }
        }
    }
}

ReStatus ReDrawContext::fillOutline(const ReOutline& outline, ReRect* dirty) {
    if (fontManager_ == nullptr)
        return re::noFontManager;
    // Starts from the caller's rectangle and grows it, so dirty must hold a valid rectangle on
    // entry.
    ReRect total = dirty != nullptr ? *dirty : ReRect{0, 0, 0, 0};
    // With nothing to draw on, the call still measures, so the dirty area stays usable.
    if (!canDraw()) {
        total.unionWith(outline.boundingBox());
        if (dirty != nullptr)
            *dirty = total;
        return re::ok;
    }
    const bool mono = state_.renderMode == 1 || state_.renderMode == 3;
    ReBitmap* target = targetBitmap();
    // Writing straight into the target is possible only for the two formats ReMaxSpanSink is used
    // with, and only in composite mode 2; everything else goes through a mask and drawBitmap.
    const bool direct = !mono && target != nullptr && (target->format == 7 || target->format == 3) &&
                        state_.compositeMode == 2;
    // Render modes 1 and 3 render the outline in one go. Otherwise each contour is rendered by
    // itself and combined with what the earlier ones left on the target.
    const std::int32_t passes = mono ? 1 : outline.contourCount();
    ReStatus status = re::ok;
    if (direct && passes == 1) {
        ReMaxSpanSink sink(*target);
        total.unionWith(outline.boundingBox());
        status = fontManager_->renderOutlineToSink(outline, sink, 0);
        if (dirty != nullptr)
            *dirty = total;
        return status;
    }
    ReOutline scratch;
    for (std::int32_t pass = 0; pass < passes && status == re::ok; ++pass) {
        status = passes == 1 && mono ? scratch.assign(outline) : scratch.appendContourOf(outline, pass);
        if (status != re::ok)
            break;
        ReRect box = scratch.boundingBox();
        total.unionWith(box);
        if (box.isEmpty()) {
            // scratch is reused, and appendContourOf adds to it, so it must be emptied before the
            // next pass or the contours would pile up.
            scratch.clear();
            continue;
        }
        if (direct) {
            ReMaxSpanSink sink(*target);
            status = fontManager_->renderOutlineToSink(scratch, sink, 0);
            scratch.clear();
            continue;
        }
        std::int32_t left = box.left, right = box.right;
        if (mono) {
            // One-bit masks are widened to whole bytes: left 13 becomes 8 and right 21 becomes 24,
            // giving a width of 16 and a stride of 2.
            left = left & ~7;
            right = (right + 7) & ~7;
        }
        const std::int64_t width = std::int64_t(right) - left, height = std::int64_t(box.bottom) - box.top;
        const std::int64_t stride = mono ? width / 8 : width;
        if (width > 0x7FFF || height > 0x7FFF) {
            status = re::noMemory;
            break;
        }
        // Moves the box corner to the mask's origin. The box is in pixels and the outline in 26.6,
        // hence the factor 64; drawBitmap below puts the offset back.
        scratch.translate(-left * 64, -box.top * 64);
        alignas(8) std::uint8_t local[256];
        ReBitmap small;
        ReBitmap* mask = nullptr;
        // Small masks, such as 16 by 16 at one byte per pixel, use the stack and avoid an
        // allocation. The buffer is cleared on each pass because it may hold the previous contour.
        if (stride * height <= 256) {
            std::memset(local, 0, sizeof local);
            small.format = mono ? 0 : 7;
            small.width = std::int32_t(width);
            small.height = std::int32_t(height);
            small.stride = std::int32_t(stride);
            small.data = local;
            mask = &small;
        } else {
            mask = reWithScratch(fontManager_, [&] {
                ReStatus s;
                return reBitmapCreate(s, mono ? 0 : 7, std::int32_t(width), std::int32_t(height), std::int32_t(stride), nullptr);
            });
            if (mask == nullptr) {
                status = re::noMemory;
                break;
            }
        }
        status = fontManager_->renderOutline(scratch, *mask, 0);
        if (status == re::ok)
            drawBitmap(*mask, {left, box.top});
        // Runs after a failed render as well, so an allocated mask is released either way.
        if (mask != &small)
            reWithScratch(fontManager_, [&] {
                reBitmapDestroy(mask);
                return 0;
            });
        // Detaches the stack buffer, which small does not own.
        small.data = nullptr;
        scratch.clear();
    }
    if (dirty != nullptr)
        *dirty = total;
    return status;
}

// ---- thin pens ------------------------------------------------------------------

void ReDrawContext::drawPendingRect() {
    if (pendingRect_.isEmpty())
        return;
    const ReRect r = pendingRect_;
    // Emptied before drawing, so the rectangle is emitted once and stamp can begin a new one.
    pendingRect_ = {0, 0, 0, 0};
    if (std::int64_t(r.right - r.left) * (r.bottom - r.top) == 1)
        drawPixel({r.left, r.top});
    else
        fillRect(r);
    if (thinDirty_ != nullptr)
        thinDirty_->unionWith(r);
}

void ReDrawContext::stamp(RePoint p) {
    // Places the pen box at p and tries to grow the pending rectangle with it. Merging happens
    // only if both share the same rows or the same columns and touch or overlap, so the union
    // covers no extra pixel. A 1 by 1 pen on (4,7), (5,7) and (6,7) ends as a single rectangle
    // from x 4 to 7.
    ReRect box{p.x + penLeft_, p.y + penTop_, p.x + penRight_, p.y + penBottom_};
    ReRect& r = pendingRect_;
    if (!r.isEmpty()) {
        bool sameRows = box.top == r.top && box.bottom == r.bottom && box.left <= r.right && box.right >= r.left;
        bool sameColumns = box.left == r.left && box.right == r.right && box.top <= r.bottom && box.bottom >= r.top;
        if (sameRows || sameColumns) {
            r.unionWith(box);
            return;
        }
        drawPendingRect();
    }
    pendingRect_ = box;
}

void ReDrawContext::plotPixel(RePoint p) {
    // Two pixels are held back because whether the middle one is a corner is known only when the
    // third arrives. The points (0,0), (1,0), (1,1) become (0,0), (1,1), which keeps diagonal
    // strokes evenly thin.
    if (pendingCount_ < 2) {
        pending_[pendingCount_++] = p;
        return;
    }
    const RePoint a = pending_[0], b = pending_[1];
    auto horizontalStep = [](RePoint u, RePoint v) { return u.y == v.y && std::abs(u.x - v.x) == 1; };
    auto verticalStep = [](RePoint u, RePoint v) { return u.x == v.x && std::abs(u.y - v.y) == 1; };
    if ((horizontalStep(a, b) && verticalStep(b, p)) || (verticalStep(a, b) && horizontalStep(b, p))) {
        pending_[1] = p;   // the corner of an L-shaped step is dropped
        return;
    }
    stamp(a);
    pending_[0] = b;
    pending_[1] = p;
}

void ReDrawContext::flushPixels() {
    // Stamps the pixels still held back and then the open rectangle; without this the end of a
    // stroke would be missing.
    for (int i = pendingCount_ - 1; i >= 0; --i)
        stamp(pending_[i]);
    pendingCount_ = 0;
    drawPendingRect();
}

void ReDrawContext::thinLine(RePoint from, RePoint to) {
    // Rounds 26.6 to the nearest pixel: 95 gives 1 and 96 gives 2.
    RePoint a{(from.x + 32) >> 6, (from.y + 32) >> 6}, b{(to.x + 32) >> 6, (to.y + 32) >> 6};
    // When nothing can be drawn, the two end points are enough to extend the dirty area.
    if (!canDraw()) {
        plotPixel(a);
        if (!(a == b))
            plotPixel(b);
        return;
    }
    std::int64_t dx = std::llabs(std::int64_t(b.x) - a.x), dy = std::llabs(std::int64_t(b.y) - a.y);
    int sx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0, sy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
    const bool yMajor = dy > dx;
    const std::int64_t major = yMajor ? dy : dx, minor = yMajor ? dx : dy;
    // Integer line stepping: each turn moves one pixel along the longer axis, and along the
    // shorter one when error is not negative. For a move of 5 by 2, error starts at -1 and the
    // pixels are (0,0), (1,0), (2,1), (3,1), (4,2), (5,2). The loop plots major + 1 pixels, so
    // both ends are included and a zero-length line gives one pixel.
    std::int64_t error = 2 * minor - major;
    RePoint p = a;
    for (std::int64_t i = 0;; ++i) {
        plotPixel(p);
        if (i >= major)
            break;
        if (error >= 0) {
            if (yMajor)
                p.x += sx;
            else
                p.y += sy;
            error -= 2 * major;
        }
        if (yMajor)
            p.y += sy;
        else
            p.x += sx;
        error += 2 * minor;
    }
}

void ReDrawContext::thinCurve(bool cubic, const RePoint* points26) {
    const int n = cubic ? 4 : 3;
    RePoint p[4];
    for (int i = 0; i < n; ++i)
        p[i] = {points26[i].x * 16, points26[i].y * 16};   // 22.10
    // A bias of 1/1024 pixel toward the first control point keeps rounding
    // on the curve's side of the chord.
    int biasX = 0, biasY = 0;
    RePoint chordDir{p[n - 1].x - p[0].x, p[n - 1].y - p[0].y};
    RePoint foot;
    RePoint c = p[1];
    // Drops a perpendicular from the first control point to the chord to learn on which side the
    // curve lies. The extra test is needed because a chord of zero length makes reIntersectLines
    // return ok from a degenerate case; the bias then stays 0.
    if (reIntersectLines(foot, c, {c.x - chordDir.y, c.y + chordDir.x}, p[0], p[n - 1]) == re::ok &&
        !(chordDir.x == 0 && chordDir.y == 0)) {
        biasX = foot.x < c.x ? 1 : -1;
        biasY = foot.y < c.y ? 1 : -1;
    }
    auto pixel = [&](RePoint v) { return RePoint{(v.x + biasX + 512) >> 10, (v.y + biasY + 512) >> 10}; };
    RePoint last = pixel(p[0]);
    plotPixel(last);
    constexpr int kLevels = 32;
    RePoint stack[3 * kLevels + 4];
    int top = 0;
    for (int i = 0; i < n; ++i)
        stack[i] = p[n - 1 - i];   // reversed: the top arc is the one nearest the start
    const int degree = n - 1;
    for (;;) {
        // arc[0] is the end of the current arc and arc[degree] its start. A Bezier arc stays
        // inside the box of its control points, so the box of their rounded pixels shows how far
        // the arc can reach.
        RePoint* arc = stack + top;
        std::int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
        for (int i = 0; i < n; ++i) {
            RePoint q = pixel(arc[i]);
            minX = std::min(minX, q.x);
            maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
        RePoint end = pixel(arc[0]);
        bool small = maxX - minX <= 1 && maxY - minY <= 1;
        // Splitting stops when the arc fits in 2 by 2 pixels, lies in a single row or column, or
        // when another split would come too close to the end of the stack.
        if (small || minX == maxX || minY == maxY || top + 2 * degree >= 3 * kLevels) {
            // A run in one column or row is filled pixel by pixel from last to the arc's end,
            // leaving no gap. last is updated along the way, and the pixel already plotted is not
            // repeated.
            if (!small && minX == maxX) {
                int step = end.y > last.y ? 1 : -1;
                for (std::int32_t y = last.y + step; y != end.y + step && end.y != last.y; y += step)
                    plotPixel(last = {minX, y});
            } else if (!small && minY == maxY) {
                int step = end.x > last.x ? 1 : -1;
                for (std::int32_t x = last.x + step; x != end.x + step && end.x != last.x; x += step)
                    plotPixel(last = {x, minY});
            } else if (!(end == last)) {
                plotPixel(last = end);
            }
            if (top == 0)
                return;
            // Neighbouring arcs share a point, so dropping degree entries exposes the next arc,
            // whose start is the end just reached.
            top -= degree;
            continue;
        }
        if (cubic)
            reCubicSplit(arc);
        else
            reConicSplit(arc);
        // The split leaves two arcs in place of one, and the upper one, nearer the start, is
        // handled next. Pixels therefore come out in order along the curve, as plotPixel's corner
        // test needs.
        top += degree;
    }
}

void ReDrawContext::thinPath(const ReOutlinePoint* points, std::int32_t count, int units) {
    const int scale = units == 0 ? 64 : 1;
    auto at = [&](std::int32_t i) { return RePoint{points[i].x * scale, points[i].y * scale}; };
    RePoint start = at(0);
    RePoint controls[2];
    int controlCount = 0, controlKind = 0;
    bool lastWasLine = false, reverse = false, firstLine = true, afterCurve = false;
    auto line = [&](RePoint a, RePoint b) {
        // Consecutive lines are flushed apart, because a line may be drawn backwards and its first
        // pixel need not adjoin the last one queued.
        if (lastWasLine)
            flushPixels();
        // The first line, or the first after a curve, is drawn toward increasing y. The direction
        // then flips after each line that is not horizontal, so a path going down and then up has
        // both lines drawn downward.
        if (firstLine || afterCurve)
            reverse = b.y < a.y;
        firstLine = afterCurve = false;
        if (reverse)
            thinLine(b, a);
        else
            thinLine(a, b);
        if (a.y != b.y)
            reverse = !reverse;
        lastWasLine = true;
    };
    auto curve = [&](bool cubic, const RePoint* pts) {
        thinCurve(cubic, pts);
        lastWasLine = false;
        afterCurve = true;
    };
    for (std::int32_t i = 1; i < count; ++i) {
        std::int32_t tag = points[i].tag;
        if (tag != retag::on && controlCount > 0)
            tag = controlKind;   // an off-curve point after an off-curve point keeps the first kind
        RePoint p = at(i);
        if (tag == retag::on) {
            if (controlCount == 0) {
                line(start, p);
            } else if (controlKind == retag::cubic && controlCount == 2) {
                RePoint pts[4] = {start, controls[0], controls[1], p};
                curve(true, pts);
            } else {
                // Also taken when a cubic control stands alone before the on-curve point: with one
                // control the segment is drawn as a conic.
                RePoint pts[3] = {start, controls[0], p};
                curve(false, pts);
            }
            controlCount = 0;
            start = p;
        } else if (tag == retag::conic) {
            if (controlCount == 1) {
                // Two conic controls in a row imply an on-curve point halfway between them; the
                // curve ends there and the next one starts from it.
                RePoint middle{(controls[0].x + p.x) / 2, (controls[0].y + p.y) / 2};
                RePoint pts[3] = {start, controls[0], middle};
                curve(false, pts);
                start = middle;
            }
            controls[0] = p;
            controlCount = 1;
            controlKind = retag::conic;
        } else {
            if (controlCount == 2)
                controlCount = 1;   // a third cubic control replaces the second
            controls[controlCount++] = p;
            controlKind = retag::cubic;
        }
    }
    // Draws the pixels still queued, while thinDirty_ is still set by drawPath.
    flushPixels();
}

} // namespace tarnel::jvm
