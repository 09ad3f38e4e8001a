/*
 * Draws a filled outline into a 1-bit bitmap by scan conversion with dropout control.
 * convertOutline turns the contours into profiles, which hold x crossings for consecutive scan
 * lines in one y direction, and sweep pairs rising with falling profiles to set pixels. Profiles
 * grow from the start of the pool and the sorted y-turns from its end; when space runs out,
 * singlePass halves the band and tries again. render makes a vertical pass, then a horizontal one
 * with x and y swapped that adds pixels to the same bitmap.
 */
#include "ReMonoRasterizer.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

// Working units are 1024 to a pixel, 26.6 times 16. Taking off kHalf puts pixel centres on whole
// multiples: the centre of pixel 0 is 32 in 26.6 and becomes 512 - 512 = 0.
constexpr std::int64_t kPrecision = 1024;
constexpr std::int64_t kHalf = 512;
constexpr int kScaleShift = 4;
constexpr std::int64_t kPrecisionStep = 128;
constexpr std::int64_t kJitter = 24;
// In 26.6 units; times 16 a coordinate stays near 2^28 at most, which fits the 32-bit words of the
// pool and the points that split builds.
constexpr std::int32_t kCoordinateLimit = 1 << 24;
// Splits of one curve into monotonic arcs; rounding can keep an arc from
// ever becoming monotonic, so beyond this the arc is flattened in y.
constexpr int kSplitBudget = 256;

// Profile record fields (words).
enum Field { X = 0, Link, Offset, Flow, Height, Start, CountL, Next };
// Link chains the records after conversion and then carries the sweep's lists, so a record is in
// one list at a time. Next follows the contour. CountL counts the lines until a waiting profile
// starts and later marks a dropout pair.
constexpr std::int32_t kRecordWords = 8;
constexpr std::int32_t kNone = -1;

// The mask rounds towards minus infinity, which the downward walk needs as it works on negated y:
// floorP(-1) is -1024 and fracP(-1) is 1023.
std::int64_t floorP(std::int64_t v) { return v & -kPrecision; }
std::int64_t ceilingP(std::int64_t v) { return floorP(v + kPrecision - 1); }
std::int64_t truncP(std::int64_t v) { return v >> 10; }
std::int64_t fracP(std::int64_t v) { return v & (kPrecision - 1); }
std::int64_t scaled(std::int32_t v) { return std::int64_t(v) * (1 << kScaleShift) - kHalf; }

// a * b / c rounded, on 64 bits.
std::int64_t mulDivRounded(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0)
        return 0;
    bool negative = (a < 0) != (b < 0) ? c > 0 : c < 0;
    std::int64_t p = std::llabs(a) * std::llabs(b), d = std::llabs(c);
    std::int64_t r = (p + d / 2) / d;
    return negative ? -r : r;
}

} // namespace

ReMonoRasterizer::ReMonoRasterizer(void* pool, std::int32_t poolBytes)
    : pool_(static_cast<std::int32_t*>(pool)), poolWords_(std::max(poolBytes, 0) / 4) {}

ReMonoRasterizer* ReMonoRasterizer::create(ReStatus& error, void* pool, std::int32_t poolBytes) {
    auto* r = new ReMonoRasterizer(pool, poolBytes);
    error = r != nullptr ? re::ok : re::noMemory;
    return r;
}

ReStatus ReMonoRasterizer::render(const ReOutline& outline, ReBitmap& bitmap, std::int32_t) {
    if (outline.pointCount() == 0)
        return re::ok;
    if (bitmap.format != 0)
        return re::wrongTarget;
    for (std::int32_t i = 0; i < outline.pointCount(); ++i) {
        const ReOutlinePoint* p = outline.point(i);
        if (std::abs(std::int64_t(p->x)) > kCoordinateLimit || std::abs(std::int64_t(p->y)) > kCoordinateLimit)
            return re::badOutline;
    }
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.data == nullptr)
        return re::ok;
    outline_ = &outline;
    target_ = &bitmap;
    pass_ = Pass::Vertical;
    bandTop_ = 0;
    bands_[0] = {0, bitmap.height - 1};
    ReStatus status = singlePass(false);
    if (status == re::ok) {
        pass_ = Pass::Horizontal;
        bandTop_ = 0;
        bands_[0] = {0, bitmap.width - 1};
        status = singlePass(true);
    }
    outline_ = nullptr;
    target_ = nullptr;
    return status;
}

// Works through a stack of bands, converting and sweeping one at a time. top_ goes back to 0 for
// each try, since a failed conversion leaves half-built profiles in the pool.
ReStatus ReMonoRasterizer::singlePass(bool flipped) {
    while (bandTop_ >= 0) {
        minY_ = std::int64_t(bands_[bandTop_].first) * kPrecision;
        maxY_ = std::int64_t(bands_[bandTop_].last) * kPrecision;
        top_ = 0;
        ReStatus status = convertOutline(flipped);
        if (status == re::poolOverflow) {
            std::int32_t i = bands_[bandTop_].first, j = bands_[bandTop_].last;
            std::int32_t k = std::int32_t((std::int64_t(i) + j) / 2);
            if (bandTop_ >= 7 || k < i) {
                bandTop_ = 0;
                return re::badOutline;
            }
            bands_[bandTop_ + 1] = {k, j};
            bands_[bandTop_].last = k - 1;
            ++bandTop_;
            continue;
        }
        if (status != re::ok)
            return status;
        if (first_ != kNone)
            if (ReStatus s = sweep(); s != re::ok)
                return s;
        --bandTop_;
    }
    return re::ok;
}

// ---- profiles ----------------------------------------------------------------

ReStatus ReMonoRasterizer::newProfile(State state) {
    // The first profile of a band takes its record here; later ones use the record that endProfile
    // has already placed at current_. The x values follow directly behind the record.
    if (first_ == kNone) {
        current_ = top_;
        first_ = current_;
        top_ += kRecordWords;
    }
    if (top_ >= maxBuff_)
        return re::poolOverflow;
    if (state != Ascending && state != Descending)
        return re::badProfileDirection;
    field(current_, Flow) = state == Ascending ? 1 : -1;
    field(current_, Start) = 0;
    field(current_, Height) = 0;
    field(current_, Offset) = top_;
    field(current_, Link) = kNone;
    field(current_, Next) = kNone;
    if (contourFirst_ == kNone)
        contourFirst_ = current_;
    state_ = state;
    fresh_ = true;
    joint_ = false;
    return re::ok;
}

// The height is the number of x values stored since Offset, one per scan line. With Offset 8 and
// top_ 13 it is 5, the next record goes to word 13 and its values start at word 21. A profile
// without crossings is not counted and its record is used again.
ReStatus ReMonoRasterizer::endProfile() {
    std::int32_t h = top_ - field(current_, Offset);
    if (h < 0)
        return re::negativeProfile;
    if (h > 0) {
        field(current_, Height) = h;
        std::int32_t old = current_;
        current_ = top_;
        top_ += kRecordWords;
        if (top_ >= maxBuff_)
            return re::poolOverflow;
        field(current_, Height) = 0;
        field(current_, Offset) = top_;
        field(old, Next) = current_;
        ++numProfiles_;
    }
    if (top_ >= maxBuff_)
        return re::poolOverflow;
    joint_ = false;
    return re::ok;
}

// The y-turns: a sorted set at the end of the pool, growing downward.
ReStatus ReMonoRasterizer::insertTurn(std::int32_t y) {
    // Turns lie in ascending order. To insert 5 into 3 and 9, the 3 moves one word down and 5
    // takes its place. A new turn lowers maxBuff_, which keeps profile data out of the turns.
    std::int32_t* turns = pool_ + poolWords_ - numTurns_;
    std::int32_t position = std::int32_t(std::lower_bound(turns, turns + numTurns_, y) - turns);
    if (position < numTurns_ && turns[position] == y)
        return re::ok;
    --maxBuff_;
    if (maxBuff_ <= top_)
        return re::poolOverflow;
    std::copy(turns, turns + position, turns - 1);
    turns[position - 1] = y;
    ++numTurns_;
    return re::ok;
}

// Gives the profiles the form that sweep reads: Start is the lowest line, Offset the word for that
// line and Flow the step to the next. A lone profile has no partner, so nothing is drawn.
ReStatus ReMonoRasterizer::finalizeProfiles() {
    if (numProfiles_ < 2) {
        first_ = kNone;
        return re::ok;
    }
    std::int32_t p = first_;
    for (std::int32_t n = numProfiles_; n > 0; --n) {
        // A record follows directly on the values of the one before, so it lies at Offset +
        // Height. This must be read before Offset changes for a falling profile.
        field(p, Link) = n > 1 ? field(p, Offset) + field(p, Height) : kNone;
        std::int32_t bottom, topLine;
        if (field(p, Flow) < 0) {
            bottom = field(p, Start) - field(p, Height) + 1;
            topLine = field(p, Start);
            field(p, Start) = bottom;
            field(p, Offset) += field(p, Height) - 1;
        } else {
            bottom = field(p, Start);
            topLine = field(p, Start) + field(p, Height) - 1;
        }
        // Turns are the lines where the set of active profiles changes: a profile's first line and
        // the line after its last.
        if (ReStatus s = insertTurn(bottom); s != re::ok)
            return s;
        if (ReStatus s = insertTurn(topLine + 1); s != re::ok)
            return s;
        p = field(p, Link);
    }
    return re::ok;
}

ReStatus ReMonoRasterizer::convertOutline(bool flipped) {
    first_ = kNone;
    joint_ = false;
    fresh_ = false;
    maxBuff_ = poolWords_ - kRecordWords;
    numTurns_ = 0;
    numProfiles_ = 0;
    current_ = top_;
    if (maxBuff_ <= top_ + kRecordWords)
        return re::poolOverflow;
    field(current_, Offset) = top_;
    for (std::int32_t c = 0; c < outline_->contourCount(); ++c) {
        state_ = Unknown;
        contourFirst_ = kNone;
        std::int32_t first, end;
        outline_->contourRange(c, first, end);
        if (end <= first)
            return re::badOutline;
        if (ReStatus s = decomposeContour(first, end - 1, flipped); s != re::ok)
            return s;
        // A contour that closes exactly on a scan line while still going the same way has stored
        // that crossing twice, in its first and last profiles. The later copy is dropped, or the
        // line would meet one edge twice.
        if (fracP(lastY_) == 0 && lastY_ >= minY_ && lastY_ <= maxY_)
            if (contourFirst_ != kNone && field(contourFirst_, Flow) == field(current_, Flow))
                --top_;
        // Taken before endProfile, which can move current_ to a new record. The link to the first
        // profile closes the ring that the stub tests in sweepDrop follow.
        std::int32_t last = current_;
        if (ReStatus s = endProfile(); s != re::ok)
            return s;
        if (contourFirst_ != kNone)
            field(last, Next) = contourFirst_;
    }
    if (ReStatus s = finalizeProfiles(); s != re::ok)
        return s;
    return top_ < maxBuff_ ? re::ok : re::poolOverflow;
}

// ---- contour walk ------------------------------------------------------------

ReStatus ReMonoRasterizer::decomposeContour(std::int32_t first, std::int32_t last, bool flipped) {
    auto at = [&](std::int32_t i) {
        const ReOutlinePoint* p = outline_->point(i);
        Point v{scaled(p->x), scaled(p->y)};
        if (flipped)
            std::swap(v.x, v.y);
        return v;
    };
    auto tagOf = [&](std::int32_t i) { return outline_->point(i)->tag; };
    std::int32_t limit = last;
    Point start = at(first), lastPoint = at(last);
    std::int32_t index = first;
    if (tagOf(first) == retag::cubic)
        return re::badOutline;
    // A contour that begins with a control point starts from its last point if that is on the
    // curve, else from the middle of the two controls. Stepping index back makes the loop visit
    // the first point as a control.
    if (tagOf(first) == retag::conic) {
        if (tagOf(last) == retag::on) {
            start = lastPoint;
            --limit;
        } else {
            start = {(start.x + lastPoint.x) / 2, (start.y + lastPoint.y) / 2};
        }
        --index;
    } else if (tagOf(first) != retag::on) {
        return re::badOutline;
    }
    lastX_ = start.x;
    lastY_ = start.y;
    while (index < limit) {
        ++index;
        std::int32_t tag = tagOf(index);
        if (tag == retag::on) {
            Point p = at(index);
            if (ReStatus s = lineTo(p.x, p.y); s != re::ok)
                return s;
        } else if (tag == retag::conic) {
            Point control = at(index);
            for (;;) {
                if (index >= limit) {
                    if (ReStatus s = conicTo(control.x, control.y, start.x, start.y); s != re::ok)
                        return s;
                    return re::ok;
                }
                ++index;
                Point p = at(index);
                std::int32_t nextTag = tagOf(index);
                if (nextTag == retag::on) {
                    if (ReStatus s = conicTo(control.x, control.y, p.x, p.y); s != re::ok)
                        return s;
                    break;
                }
                if (nextTag != retag::conic)
                    return re::badOutline;
                Point middle{(control.x + p.x) / 2, (control.y + p.y) / 2};
                if (ReStatus s = conicTo(control.x, control.y, middle.x, middle.y); s != re::ok)
                    return s;
                control = p;
            }
        } else if (tag == retag::cubic) {
            if (index + 1 > limit || tagOf(index + 1) != retag::cubic)
                return re::badOutline;
            Point c1 = at(index), c2 = at(index + 1);
            index += 2;
            if (index <= limit) {
                Point p = at(index);
                if (ReStatus s = cubicTo(c1.x, c1.y, c2.x, c2.y, p.x, p.y); s != re::ok)
                    return s;
            } else {
                return cubicTo(c1.x, c1.y, c2.x, c2.y, start.x, start.y);
            }
        } else {
            return re::badOutline;
        }
    }
    return lineTo(start.x, start.y);
}

// Keeps one profile while y goes one way. A turn closes it and opens the opposite one before
// crossings are stored; a level line does neither.
ReStatus ReMonoRasterizer::lineTo(std::int64_t x, std::int64_t y) {
    ReStatus s = re::ok;
    switch (state_) {
    case Unknown:
        if (y > lastY_)
            s = newProfile(Ascending);
        else if (y < lastY_)
            s = newProfile(Descending);
        break;
    case Ascending:
        if (y < lastY_ && (s = endProfile()) == re::ok)
            s = newProfile(Descending);
        break;
    case Descending:
        if (y > lastY_ && (s = endProfile()) == re::ok)
            s = newProfile(Ascending);
        break;
    }
    if (s != re::ok)
        return s;
    if (state_ == Ascending)
        s = lineUp(lastX_, lastY_, x, y, minY_, maxY_);
    else if (state_ == Descending)
        s = lineDown(lastX_, lastY_, x, y, minY_, maxY_);
    if (s != re::ok)
        return s;
    lastX_ = x;
    lastY_ = y;
    return re::ok;
}

// Stores x for the scan lines from y1 up to y2, both ends included, clipped to the band. The
// values must be consecutive, as a profile keeps just a start line and a count.
ReStatus ReMonoRasterizer::lineUp(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
                                  std::int64_t minY, std::int64_t maxY) {
    std::int64_t dx = x2 - x1, dy = y2 - y1;
    if (dy <= 0 || y2 < minY || y1 > maxY)
        return re::ok;
    std::int64_t e1, f1, e2, f2;
    if (y1 < minY) {
        x1 += mulDivRounded(dx, minY - y1, dy);
        e1 = truncP(minY);
        f1 = 0;
    } else {
        e1 = truncP(y1);
        f1 = fracP(y1);
    }
    if (y2 > maxY) {
        e2 = truncP(maxY);
        f2 = 0;
    } else {
        e2 = truncP(y2);
        f2 = fracP(y2);
    }
    if (f1 > 0) {
        if (e1 == e2)
            return re::ok;
        x1 += dx * (kPrecision - f1) / dy;
        ++e1;
    } else if (joint_) {
        --top_;
        joint_ = false;
    }
    // Tells the next segment that the crossing at its start is already stored.
    joint_ = f2 == 0;
    if (fresh_) {
        field(current_, Start) = std::int32_t(e1);
        fresh_ = false;
    }
    std::int64_t size = e2 - e1 + 1;
    if (top_ + size >= maxBuff_)
        return re::poolOverflow;
    std::int64_t step, remainder, unit;
    // Integer stepping without drift: the remainder is saved up and paid out in single units. For
    // dx = 1000 and dy = 3000 the step is 341 with 1000 left over, and three lines add 341, 341
    // and 342, exactly 1024.
    if (dx > 0) {
        step = kPrecision * dx / dy;
        remainder = (kPrecision * dx) % dy;
        unit = 1;
    } else {
        step = -(kPrecision * -dx / dy);
        remainder = (kPrecision * -dx) % dy;
        unit = -1;
    }
    std::int64_t accumulator = -dy;
    for (; size > 0; --size) {
        pool_[top_++] = std::int32_t(x1);
        x1 += step;
        accumulator += remainder;
        if (accumulator >= 0) {
            accumulator -= dy;
            x1 += unit;
        }
    }
    return re::ok;
}

// A falling line is walked as a rising one with y and the band limits negated. From 5000 to 1000
// the first line found is -4, so Start is turned back to 4, the highest line. The sign changes
// just when this call has set Start.
ReStatus ReMonoRasterizer::lineDown(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
                                    std::int64_t minY, std::int64_t maxY) {
    bool fresh = fresh_;
    ReStatus s = lineUp(x1, -y1, x2, -y2, -maxY, -minY);
    if (fresh && !fresh_)
        field(current_, Start) = -field(current_, Start);
    return s;
}

// ---- arcs ----------------------------------------------------------------------

// Arcs lie reversed on the stack: arcs_[arc_ + degree] is the start.
void ReMonoRasterizer::split(int degree) {
    RePoint p[7];
    for (int i = 0; i <= degree; ++i)
        p[i] = {std::int32_t(arcs_[arc_ + i].x), std::int32_t(arcs_[arc_ + i].y)};
    if (degree == 2)
        reConicSplit(p);
    else
        reCubicSplit(p);
    for (int i = 0; i <= 2 * degree; ++i)
        arcs_[arc_ + i] = {p[i].x, p[i].y};
    arc_ += degree;
}

// Stores the crossings of an arc that rises steadily in y. The arc is halved until a piece ends at
// or below the wanted line, or is under kPrecisionStep high, an eighth of a pixel, where a
// straight line between its ends gives x.
ReStatus ReMonoRasterizer::bezierUp(int degree, std::int64_t minY, std::int64_t maxY) {
    Point* arc = arcs_ + arc_;
    std::int64_t y1 = arc[degree].y, y2 = arc[0].y;
    std::int32_t top = top_;
    auto finish = [&] {
        top_ = top;
        arc_ -= degree;
        return re::ok;
    };
    if (y2 < minY || y1 > maxY)
        return finish();
    std::int64_t e2 = std::min(floorP(y2), maxY);
    std::int64_t e0 = minY, e;
    if (y1 < minY) {
        e = minY;
    } else {
        e = ceilingP(y1);
        e0 = e;
        if (fracP(y1) == 0) {
            if (joint_) {
                --top;
                joint_ = false;
            }
            // An arc shorter than a scan line leaves below without the
            // check further down, so this crossing is checked on its own.
            if (top >= maxBuff_) {
                top_ = top;
                return re::poolOverflow;
            }
            pool_[top++] = std::int32_t(arc[degree].x);
            e += kPrecision;
        }
    }
    // Set even when the arc ends below e0, since e0 is then the next line this profile can reach.
    if (fresh_) {
        field(current_, Start) = std::int32_t(truncP(e0));
        fresh_ = false;
    }
    if (e2 < e)
        return finish();
    if (top + truncP(e2 - e) + 1 >= maxBuff_) {
        top_ = top;
        return re::poolOverflow;
    }
    const int startArc = arc_;
    while (arc_ >= startArc && e <= e2) {
        joint_ = false;
        arc = arcs_ + arc_;
        y2 = arc[0].y;
        if (y2 > e) {
            y1 = arc[degree].y;
            if (y2 - y1 >= kPrecisionStep && arc_ + 2 * degree < 3 * kArcSplits) {
                split(degree);
            } else {
                pool_[top++] = std::int32_t(arc[degree].x + (arc[0].x - arc[degree].x) * (e - y1) / (y2 - y1));
                arc_ -= degree;
                e += kPrecision;
            }
        } else {
            // A piece ending on the line gives its exact end point and sets joint_, so the next
            // segment replaces that value instead of repeating it. A piece ending below the line
            // is dropped.
            if (y2 == e) {
                joint_ = true;
                pool_[top++] = std::int32_t(arc[0].x);
                e += kPrecision;
            }
            arc_ -= degree;
        }
    }
    top_ = top;
    arc_ = startArc - degree;
    return re::ok;
}

ReStatus ReMonoRasterizer::bezierDown(int degree, std::int64_t minY, std::int64_t maxY) {
    Point* arc = arcs_ + arc_;
    for (int i = 0; i <= degree; ++i)
        arc[i].y = -arc[i].y;
    bool fresh = fresh_;
    ReStatus s = bezierUp(degree, -maxY, -minY);
    if (fresh && !fresh_)
        field(current_, Start) = -field(current_, Start);
    return s;
}

// A monotonic arc on top of the stack: a change of direction ends the
// current profile and starts a new one, then the arc is walked.
ReStatus ReMonoRasterizer::walkArc(int degree, State direction) {
    if (state_ != direction) {
        if (state_ != Unknown)
            if (ReStatus s = endProfile(); s != re::ok)
                return s;
        if (ReStatus s = newProfile(direction); s != re::ok)
            return s;
    }
    return direction == Ascending ? bezierUp(degree, minY_, maxY_) : bezierDown(degree, minY_, maxY_);
}

// Walks the curve as arcs that go one way in y, as a profile requires. An arc whose control lies
// outside the y range of its ends is halved: y of 0, 1000, 0 becomes 0, 500, 500 and 500, 500, 0.
// The curve is done when arc_ falls below zero.
ReStatus ReMonoRasterizer::conicTo(std::int64_t cx, std::int64_t cy, std::int64_t x, std::int64_t y) {
    arc_ = 0;
    int budget = kSplitBudget;
    arcs_[2] = {lastX_, lastY_};
    arcs_[1] = {cx, cy};
    arcs_[0] = {x, y};
    do {
        Point* arc = arcs_ + arc_;
        std::int64_t y1 = arc[2].y, y2 = arc[1].y, y3 = arc[0].y;
        std::int64_t ymin = std::min(y1, y3), ymax = std::max(y1, y3);
        if (y2 < ymin || y2 > ymax) {
            if (arc_ + 4 < 3 * kArcSplits && budget-- > 0) {
                split(2);
                continue;
            }
            arc[1].y = std::clamp(y2, ymin, ymax);   // a full stack or budget: made monotonic
        }
        if (y1 == y3) {
            arc_ -= 2;
            continue;
        }
        if (ReStatus s = walkArc(2, y1 < y3 ? Ascending : Descending); s != re::ok)
            return s;
    } while (arc_ >= 0);
    lastX_ = x;
    lastY_ = y;
    return re::ok;
}

ReStatus ReMonoRasterizer::cubicTo(std::int64_t cx1, std::int64_t cy1, std::int64_t cx2, std::int64_t cy2,
                                   std::int64_t x, std::int64_t y) {
    arc_ = 0;
    int budget = kSplitBudget;
    arcs_[3] = {lastX_, lastY_};
    arcs_[2] = {cx1, cy1};
    arcs_[1] = {cx2, cy2};
    arcs_[0] = {x, y};
    do {
        Point* arc = arcs_ + arc_;
        std::int64_t y1 = arc[3].y, y2 = arc[2].y, y3 = arc[1].y, y4 = arc[0].y;
        std::int64_t ymin1 = std::min(y1, y4), ymax1 = std::max(y1, y4);
        std::int64_t ymin2 = std::min(y2, y3), ymax2 = std::max(y2, y3);
        if (ymin2 < ymin1 || ymax2 > ymax1) {
            if (arc_ + 6 < 3 * kArcSplits && budget-- > 0) {
                split(3);
                continue;
            }
            arc[2].y = std::clamp(y2, ymin1, ymax1);
            arc[1].y = std::clamp(y3, ymin1, ymax1);
        }
        if (y1 == y4) {
            arc_ -= 3;
            continue;
        }
        if (ReStatus s = walkArc(3, y1 <= y4 ? Ascending : Descending); s != re::ok)
            return s;
    } while (arc_ >= 0);
    lastX_ = x;
    lastY_ = y;
    return re::ok;
}

// ---- sweep ---------------------------------------------------------------------

void ReMonoRasterizer::insertSorted(std::int32_t& list, std::int32_t profile) {
    std::int32_t* old = &list;
    std::int32_t x = field(profile, X);
    while (*old != kNone && x >= field(*old, X))
        old = &field(*old, Link);
    field(profile, Link) = *old;
    *old = profile;
}

void ReMonoRasterizer::removeFrom(std::int32_t& list, std::int32_t profile) {
    std::int32_t* old = &list;
    while (*old != kNone) {
        if (*old == profile) {
            *old = field(profile, Link);
            return;
        }
        old = &field(*old, Link);
    }
}

void ReMonoRasterizer::advanceAndSort(std::int32_t& list) {
    for (std::int32_t p = list; p != kNone; p = field(p, Link)) {
        // Loads x for the coming line and steps to the next word, backwards for a falling profile.
        // Height counts the lines left after this one.
        std::int32_t offset = field(p, Offset);
        field(p, X) = offset >= 0 && offset < poolWords_ ? pool_[offset] : 0;
        field(p, Offset) += field(p, Flow);
        field(p, Height) -= 1;
    }
    // Bubble passes on the linked list.
    std::int32_t* old = &list;
    std::int32_t current = *old;
    if (current == kNone)
        return;
    std::int32_t next = field(current, Link);
    while (next != kNone) {
        // Crossings can change order between lines and sweep pairs the lists by position, so they
        // are sorted by x again. A swap restarts at the head because the smaller record may belong
        // further forward.
        if (field(current, X) <= field(next, X)) {
            old = &field(current, Link);
            current = *old;
            if (current == kNone)
                return;
        } else {
            *old = next;
            field(current, Link) = field(next, Link);
            field(next, Link) = current;
            old = &list;
            current = *old;
        }
        next = field(current, Link);
    }
}

// Pixels outside the bitmap read as clear. The leftmost pixel is the top bit, so column 10 is byte
// 1, mask 0x20.
bool ReMonoRasterizer::pixelSet(std::int64_t line, std::int64_t e) const {
    std::int64_t row = pass_ == Pass::Vertical ? line : e, column = pass_ == Pass::Vertical ? e : line;
    if (row < 0 || row >= target_->height || column < 0 || column >= target_->width)
        return false;
    return target_->data[row * target_->stride + (column >> 3)] & (0x80 >> (column & 7));
}

void ReMonoRasterizer::setPixel(std::int64_t line, std::int64_t e) {
    std::int64_t row = pass_ == Pass::Vertical ? line : e, column = pass_ == Pass::Vertical ? e : line;
    if (row < 0 || row >= target_->height || column < 0 || column >= target_->width)
        return;
    target_->data[row * target_->stride + (column >> 3)] |= std::uint8_t(0x80 >> (column & 7));
}

void ReMonoRasterizer::sweepInit(std::int64_t lowest) {
    if (pass_ == Pass::Vertical) {
        traceIncrement_ = target_->stride;
        traceOffset_ = lowest * target_->stride;
    }
}

void ReMonoRasterizer::sweepStep() {
    if (pass_ == Pass::Vertical)
        traceOffset_ += traceIncrement_;
}

void ReMonoRasterizer::sweepSpan(std::int64_t y, std::int64_t x1, std::int64_t x2) {
    // A span under a pixel wide that holds one pixel centre sets that pixel; wider spans are left
    // to the vertical pass.
    if (pass_ == Pass::Horizontal) {
        if (x2 - x1 < kPrecision) {
            std::int64_t e1 = ceilingP(x1), e2 = floorP(x2);
            if (e1 == e2)
                setPixel(y, truncP(e1));
        }
        return;
    }
    std::int64_t e1 = truncP(ceilingP(x1));
    // e1 and e2 are the first and last pixel centres in the span. Up to 1048 units of width give
    // one pixel: 1020 to 2060 holds the centres 1024 and 2048 but is 1040 wide, so it sets pixel 1
    // alone.
    std::int64_t e2 = x2 - x1 - kPrecision <= kJitter ? e1 : truncP(floorP(x2));
    if (e2 < 0 || e1 >= target_->width || y < 0 || y >= target_->height)
        return;
    e1 = std::max<std::int64_t>(e1, 0);
    e2 = std::min<std::int64_t>(e2, target_->width - 1);
    if (e2 < e1)
        return;
    std::uint8_t* row = target_->data + y * target_->stride;
    std::int64_t c1 = e1 >> 3, c2 = e2 >> 3;
    std::uint8_t f1 = std::uint8_t(0xFF >> (e1 & 7)), f2 = std::uint8_t(~(0x7F >> (e2 & 7)));
    if (c2 > c1) {
        row[c1] |= f1;
        for (std::int64_t c = c1 + 1; c < c2; ++c)
            row[c] = 0xFF;
        row[c2] |= f2;
    } else {
        row[c1] |= std::uint8_t(f1 & f2);
    }
}

void ReMonoRasterizer::sweepDrop(std::int64_t y, std::int64_t x1, std::int64_t x2, std::int32_t left,
                                 std::int32_t right) {
    // Crossings 1100 and 1500 have no centre between them: e1 is 2048 and e2 is 1024, the pixels
    // on either side. If pixel 2 is already set, nothing is added; otherwise pixel 1 is set,
    // unless the pair is a stub.
    std::int64_t e1 = ceilingP(x1), e2 = floorP(x2);
    if (e1 > e2) {
        if (e1 != e2 + kPrecision)
            return;
        // Stubs: the upper end of a feature (its left profile ends here) and
        // the lower end (its right profile leads into it on this line).
        if (field(left, Next) == right && field(left, Height) <= 0)
            return;
        if (field(right, Next) == left && field(left, Start) == y)
            return;
        if (pixelSet(y, truncP(e1)))
            return;
        e1 = e2;
    }
    setPixel(y, truncP(e1));
}

ReStatus ReMonoRasterizer::sweep() {
    std::int32_t waiting = kNone, left = kNone, right = kNone;
    std::int64_t minLine = truncP(maxY_), maxLine = truncP(minY_);
    for (std::int32_t p = first_; p != kNone;) {
        std::int32_t q = field(p, Link);
        std::int64_t bottom = field(p, Start), topLine = std::int64_t(field(p, Start)) + field(p, Height) - 1;
        minLine = std::min(minLine, bottom);
        maxLine = std::max(maxLine, topLine);
        field(p, X) = 0;
        insertSorted(waiting, p);
        p = q;
    }
    if (numTurns_ == 0)
        return re::badOutline;
    sweepInit(minLine);
    for (std::int32_t p = waiting; p != kNone; p = field(p, Link))
        field(p, CountL) = std::int32_t(field(p, Start) - minLine);
    std::int64_t y = minLine, height = 0;
    const std::int32_t* turns = pool_ + poolWords_;   // turns[-numTurns_] is the lowest
    if (numTurns_ > 0 && turns[-numTurns_] == minLine)
        --numTurns_;
    while (numTurns_ > 0) {
        for (std::int32_t p = waiting; p != kNone;) {
            std::int32_t q = field(p, Link);
            // height is the length of the interval just swept, 0 at first. Starts are themselves
            // turns, so the count reaches exactly 0 and is not stepped over.
            field(p, CountL) -= std::int32_t(height);
            if (field(p, CountL) == 0) {
                removeFrom(waiting, p);
                insertSorted(field(p, Flow) > 0 ? left : right, p);
            }
            p = q;
        }
        advanceAndSort(left);
        advanceAndSort(right);
        std::int64_t change = turns[-numTurns_--];
        height = change - y;
        while (y < change) {
            int dropouts = 0;
            // The nth rising crossing is paired with the nth falling one; the swap below copes
            // with either contour direction.
            for (std::int32_t l = left, r = right; l != kNone && r != kNone; l = field(l, Link), r = field(r, Link)) {
                std::int64_t x1 = field(l, X), x2 = field(r, X);
                if (x1 > x2)
                    std::swap(x1, x2);
                // A pair that fits between two neighbouring pixel centres waits until the line's
                // spans are drawn, since sweepDrop looks at pixels already set. CountL is free by
                // now and marks the pair.
                if (x2 - x1 <= kPrecision && ceilingP(x2) == floorP(x1) + kPrecision) {
                    field(l, X) = std::int32_t(x1);
                    field(r, X) = std::int32_t(x2);
                    field(l, CountL) = 1;
                    ++dropouts;
                    continue;
                }
                sweepSpan(y, x1, x2);
            }
            if (dropouts > 0) {
                for (std::int32_t l = left, r = right; l != kNone && r != kNone; l = field(l, Link), r = field(r, Link)) {
                    if (field(l, CountL) != 0) {
                        field(l, CountL) = 0;
                        sweepDrop(y, field(l, X), field(r, X), l, r);
                    }
                }
            }
            sweepStep();
            ++y;
            // After the last line of an interval the advance is left to the next round, when
            // finished profiles have gone and new ones have joined.
            if (y < change) {
                advanceAndSort(left);
                advanceAndSort(right);
            }
        }
        for (std::int32_t* list : {&left, &right})
            for (std::int32_t p = *list; p != kNone;) {
                std::int32_t q = field(p, Link);
                if (field(p, Height) == 0)
                    removeFrom(*list, p);
                p = q;
            }
    }
    while (y <= maxLine) {
        sweepStep();
        ++y;
    }
    return re::ok;
}

} // namespace tarnel::jvm
