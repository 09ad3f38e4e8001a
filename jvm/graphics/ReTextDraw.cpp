#include "ReTextDraw.h"

#include "ReFontManager.h"
#include "ReShaper.h"
#include "UnicodeData.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {
namespace {

constexpr std::int32_t kTab = 0x09;
constexpr std::int32_t kSoftHyphen = 0xAD;

std::int32_t roundFixed(ReFixed v) {
    return std::int32_t((std::int64_t(v) + 0x8000) >> 16);
}

ReFixed toFixed(std::int32_t pixels) {
    return ReFixed(std::uint32_t(pixels) << 16);
}

// Latin-1 below U+00C0 and the CJK ideographs bypass the shaper.
bool isSimple(std::uint16_t unit) {
    return unit < 0xC0 || (unit >= 0x3400 && unit <= 0x9FAF);
}

// The pen along a straight left-to-right baseline (16.16).
struct TextPen {
    ReFixed originX = 0, originY = 0;
    ReFixed currentX = 0, nextX = 0;
    ReFixed totalAdvance = 0;

    void init(std::int32_t x, std::int32_t y) {
        originX = currentX = nextX = toFixed(x);
        originY = toFixed(y);
    }
    void advance(ReFixed amount) {
        currentX = nextX;
        totalAdvance += amount;
        nextX = originX + totalAdvance;
    }
};

// The layout state of one call.
struct GlyphRun {
    ReFontManager* manager = nullptr;
    ReFontContext* font = nullptr;
    const std::uint16_t* units = nullptr;
    std::int32_t begin = 0, end = 0; // the range laid out
    std::int32_t pos = 0;            // next unit (reading backwards: one past it)
    std::int32_t simplePending = 0, complexPending = 0;
    ReCluster cluster, fallback;
    bool shaped = false;
    std::int32_t clusterUnits = 0, totalUnits = 0;
    bool runStarted = false;
    ReGlyph* glyphs[ReCluster::kCapacity] = {};
    std::int32_t glyphCount = 0;
    ReGlyph* kept = nullptr;
    std::int32_t keptCode = -1;
    ReRect boxes[ReCluster::kCapacity];
    std::int32_t advances[ReCluster::kCapacity] = {};
    RePoint offsets[ReCluster::kCapacity] = {};
    RePoint positions[ReCluster::kCapacity] = {};
    bool missing[ReCluster::kCapacity] = {};
    std::int32_t clusterAdvance = 0;
    ReRect clusterBox;
    std::int32_t penX = 0, penY = 0;
    std::int32_t replacementChar = 0xFFFF;
    std::int32_t size = 0;
    std::int32_t letterSpacing = 0;
    ReFixed spaceAdvance = 0;
    bool useSpaceAdvance = false;
    bool reverse = false;
    bool runReversed = false;
    bool showControls = true;
    bool kerning = false;
    std::int32_t tabStop = 0;

    bool holds(const ReGlyph* g) const {
        if (g == nullptr)
            return false;
        if (g == kept)
            return true;
        for (std::int32_t i = 0; i < glyphCount; ++i)
            if (glyphs[i] == g)
                return true;
        return false;
    }

    // Unpins the cluster's glyphs except the kept one.
    void dropClusterGlyphs() {
        std::int32_t n = glyphCount;
        glyphCount = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            ReGlyph* g = glyphs[i];
            glyphs[i] = nullptr;
            if (g != nullptr && !holds(g))
                g->unpin();
        }
    }

    void release() {
        dropClusterGlyphs();
        if (kept != nullptr)
            kept->unpin();
        kept = nullptr;
    }

    std::uint16_t unitAt(std::int32_t i) const { return units[i]; }

    // The next cluster: status 0, or 8 at the end of the text.
    ReStatus nextCluster() {
        clusterUnits = 0;
        for (;;) {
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
                if (unit == kSoftHyphen)
                    continue;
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
            consumed = std::min(consumed, complexPending);
            complexPending -= consumed;
            pos += reverse ? -consumed : consumed;
            clusterUnits += consumed;
            totalUnits += consumed;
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
        runStarted = false;
    }

    ReStatus startShaping() {
        runStarted = true;
        std::int32_t runStart = reverse ? pos - complexPending : pos;
        ReTextRun run{units + begin, units + end, units + runStart + complexPending, std::uint8_t(runReversed)};
        if (manager->shaper == nullptr)
            return re::noMemory;
        return manager->shaper->setRun(units + runStart, run, reverse);
    }

    // The glyph of `code`: status 0 with or without a glyph, else an error.
    ReStatus lookupGlyph(std::int32_t code, bool allowFallback, ReGlyph*& out) {
        ReStatus status = re::ok;
        out = manager->getGlyph(*font, status, code, allowFallback);
        if (status == re::noFont)
            status = re::ok;
        if (status == re::notFound) {
            if (!allowFallback)
                return status;
            status = re::ok;
            out = nullptr;
            if (replacementChar != 0xFFFF) {
                out = manager->getGlyph(*font, status, replacementChar, false);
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
        dropClusterGlyphs();
        penX = roundFixed(x);
        penY = roundFixed(y);
        clusterBox = ReRect{};
        clusterAdvance = 0;
        if (!shaped && cluster.count == 1 && cluster.code[0] == kTab) {
            std::int32_t t = roundFixed(totalAdvance);
            clusterAdvance = tabStop > 0 ? ((t / tabStop) + 1) * tabStop - t : 0;
            return re::ok;
        }
        bool allowFallback = !shaped || fallback.count == 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ReStatus status = placeGlyphs(allowFallback);
            if (status == re::notFound && fallback.count > 0 && attempt == 0) {
                dropClusterGlyphs();
                cluster = fallback;
                fallback = ReCluster{};
                allowFallback = true;
                continue;
            }
            if (status != re::ok)
                return status;
            break;
        }
        if (glyphCount == 1) {
            clusterBox = boxes[0];
            clusterAdvance = advances[0];
            offsets[0] = RePoint{0, 0};
        } else if (glyphCount > 1) {
            reLayoutCluster(RePoint{0, 0}, size, cluster, boxes, advances, offsets, clusterAdvance, clusterBox);
        }
        clusterBox.left += penX;
        clusterBox.right += penX;
        clusterBox.top += penY;
        clusterBox.bottom += penY;
        for (std::int32_t i = 0; i < glyphCount; ++i)
            positions[i] = RePoint{boxes[i].left + offsets[i].x + penX, boxes[i].top + offsets[i].y + penY};
        return re::ok;
    }

    // Emptying the glyph cache (the look-up does so once when memory runs
    // out) frees every glyph, pinned or not: the pointers held are dropped.
    void forgetGlyphs() {
        for (std::int32_t i = 0; i < glyphCount; ++i)
            glyphs[i] = nullptr;
        glyphCount = 0;
        kept = nullptr;
        keptCode = -1;
    }

    ReStatus placeGlyphs(bool allowFallback) {
        int restarts = 0;
        for (std::int32_t i = 0; i < cluster.count; ++i) {
            std::int32_t code = cluster.code[i];
            ReGlyph* glyph = nullptr;
            std::int32_t generation = manager->glyphCache.generation;
            ReStatus status = lookupGlyph(code, allowFallback, glyph);
            if (status != re::ok)
                return status;
            if (manager->glyphCache.generation != generation) {
                // Every glyph taken before is gone: take the cluster again.
                forgetGlyphs();
                if (glyph != nullptr)
                    glyph->unpin();
                if (++restarts > 1)
                    return re::noMemory;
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
            advances[i] += letterSpacing;
            ReGlyph* previous = i > 0 ? glyphs[i - 1] : kept;
            std::int32_t previousCode = i > 0 ? cluster.code[i - 1] : keptCode;
            if (kerning && cluster.placement[i].type == 0 && previous != nullptr && glyph != nullptr) {
                std::int32_t k = reverse ? previous->kerning(code) : glyph->kerning(previousCode);
                if (k != 0) {
                    advances[i] += k;
                    boxes[i].left += k;
                    boxes[i].right += k;
                    if (i == 0)
                        penX += k;
                }
            }
            ReGlyph* oldKept = kept;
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
                if (glyphs[i]->bitmap != nullptr)
                    context.drawBitmap(*glyphs[i]->bitmap, positions[i]);
            } else if (missing[i]) {
                ReRect r{positions[i].x, positions[i].y, positions[i].x + (boxes[i].right - boxes[i].left),
                         positions[i].y + (boxes[i].bottom - boxes[i].top)};
                if (!r.isEmpty())
                    context.fillRect(r);
            }
        }
    }
};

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
        ReFixed top = start.y + toFixed(offsets[line]);
        ReFixed bottom = top + toFixed(thickness);
        if (context != nullptr) {
            ReFixed through = thickness == 1 ? top : ReFixed((std::int64_t(top) + bottom) / 2);
            std::int32_t y = roundFixed(through);
            ReFixed penWidth = 0, penHeight = 0;
            context->getPenSize(penWidth, penHeight);
            std::int32_t previousStyle = context->state().lineStyle;
            context->setPenSize(toFixed(thickness), toFixed(thickness));
            if (style >= 1 && style <= 3)
                context->setLineStyle(style);
            ReRect dirty;
            context->drawLine(RePoint{roundFixed(start.x), y}, RePoint{roundFixed(end.x), y}, &dirty);
            bounds.unionWith(dirty);
            context->setPenSize(penWidth, penHeight);
            context->setLineStyle(previousStyle);
        } else {
            ReRect box{floorFixed(std::min(start.x, end.x)), floorFixed(std::min(top, bottom)),
                       ceilFixed(std::max(start.x, end.x)), ceilFixed(std::max(top, bottom))};
            bounds.unionWith(box);
        }
    }
}

std::int32_t reDrawText(ReFontManager* manager, ReStatus& status, ReDrawContext* context, const ReFontContext& font,
                        const ReString& text, std::int32_t originX, std::int32_t originY, const ReTextOptions* options,
                        ReTextResult* result, std::uint32_t decorations, const ReRect* clear) {
    status = re::ok;
    if (result != nullptr)
        *result = ReTextResult{};
    if (text.length() < 1 && clear == nullptr)
        return 0;
    if (manager == nullptr) {
        status = re::noFontManager;
        return 0;
    }
    if (options != nullptr && options->fitMode != 0)
        return reShortenText(manager, status, context, font, text, originX, originY, *options, result, decorations,
                             clear);
    if (context != nullptr && clear != nullptr)
        context->clearRect(*clear);
    if (text.length() < 1)
        return 0;

    ReFontContext copy = font;
    ReFontInstance* instance = copy.instance(0);
    ReNullFontInstance* nullInstance = nullptr;
    if (instance == nullptr) {
        nullInstance = new ReNullFontInstance();
        if (nullInstance == nullptr) {
            status = re::noMemory;
            return 0;
        }
        instance = nullInstance;
    }
    const ReTextPathOptions* path = options != nullptr ? options->path : nullptr;
    // Text on a path, rotated text and rotated fonts are laid out elsewhere.
    if (instance->direction != redir::leftToRight || (path != nullptr && (path->pathOutline != nullptr ||
                                                                          path->rotation != 0 ||
                                                                          path->baselineShift != 0))) {
        delete nullInstance;
        status = re::notDone;
        return 0;
    }

    bool fit = options != nullptr && options->maxWidth != kReNoLimit;
    bool limitChars = options != nullptr && options->maxChars != kReNoLimit;
    bool onInk = true;
    if (decorations != 0)
        onInk = options != nullptr ? options->decorationsOnInk != 0 : true;
    bool needBounds = result != nullptr || fit || onInk;

    GlyphRun run;
    run.manager = manager;
    run.font = &copy;
    run.units = text.data();
    std::int32_t length = text.length();
    run.begin = 0;
    run.end = length;
    if (options != nullptr) {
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
    if (run.kerning && path != nullptr)
        run.kerning = path->kerningOverride != 0;
    run.replacementChar = manager->replacementChar;
    run.size = instance->sizeRecord.size;
    run.tabStop = 4 * instance->metrics.spaceAdvance;

    TextPen pen;
    pen.init(originX, originY);
    ReRect bounds;
    ReRect ink;
    ReStatus loopStatus = re::ok;
    bool stopped = false;     // by the width or character limit
    bool reachedEnd = false;
    std::int32_t lastUnits = 0;
    for (;;) {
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
        if (limitChars && run.totalUnits > options->maxChars) {
            pen.advance(0);
            run.penX = roundFixed(pen.nextX);
            run.penY = originY;
            stopped = true;
            break;
        }
        ReFixed before = pen.totalAdvance;
        s = run.positionCluster(pen.nextX, pen.originY, before);
        if (s != re::ok) {
            loopStatus = s;
            break;
        }
        ReFixed amount = toFixed(run.clusterAdvance);
        if (run.useSpaceAdvance && !run.shaped && run.cluster.count == 1 && run.cluster.code[0] == 0x20)
            amount = run.spaceAdvance;
        pen.advance(amount);
        if (needBounds)
            bounds.unionWith(run.clusterBox);
        if (fit) {
            std::int32_t total = roundFixed(pen.totalAdvance);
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
    }

    if (reachedEnd && decorations != 0) {
        RePoint from{pen.originX, pen.originY};
        RePoint to{pen.nextX, pen.originY};
        if (onInk && !ink.isEmpty()) {
            from.x = toFixed(ink.left);
            to.x = toFixed(ink.right);
        }
        reDrawTextDecorations(context, *instance, decorations, from, to, ink);
    }

    std::int32_t nextX = roundFixed(pen.nextX);
    std::int32_t currentX = roundFixed(pen.currentX);
    if (result != nullptr && needBounds) {
        result->processed = run.totalUnits;
        result->penX = nextX - originX;
        result->penY = 0;
        result->ink = ink;
        if (stopped) {
            result->endX = currentX - originX;
            result->endY = 0;
            result->fitUnits = run.totalUnits - lastUnits;
            result->lastX = run.penX;
            result->lastY = run.penY;
        } else {
            result->endX = result->penX;
            result->endY = result->penY;
            result->fitUnits = result->processed;
            result->lastX = nextX;
            result->lastY = originY;
        }
    }
    status = stopped ? re::ok : loopStatus;
    run.release();
    delete nullInstance;
    return (stopped ? currentX : nextX) - originX;
}

namespace {

bool isSpace(const std::uint16_t* units, std::int32_t i) {
    return units[i] == 0x20;
}

} // namespace

std::int32_t reShortenText(ReFontManager* manager, ReStatus& status, ReDrawContext* context, const ReFontContext& font,
                           const ReString& text, std::int32_t originX, std::int32_t originY,
                           const ReTextOptions& options, ReTextResult* result, std::uint32_t decorations,
                           const ReRect* clear) {
    status = re::ok;
    ReTextOptions inner = options;
    inner.fitMode = 0;
    const bool front = options.fitMode == 1 || options.fitMode == 3;
    std::int32_t ellipsis = options.fitMode == 3 ? 0xFFFF : manager->ellipsisChar;
    if (options.maxWidth == kReNoLimit || (!front && ellipsis == 0xFFFF))
        return reDrawText(manager, status, context, font, text, originX, originY, &inner, result, decorations, clear);

    const std::uint16_t* units = text.data();
    std::int32_t length = text.length();
    std::int32_t first = std::clamp(options.start, 0, length);
    std::int32_t end = std::clamp(options.end, first, length);
    std::int32_t n = end - first;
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
            std::int32_t limit = excess + ellipsisAdvance;
            std::int32_t partAdvance = layout(nullptr, first, end, originX, originY, limit, part);
            cut = partAdvance < limit ? part.processed : part.fitUnits;
            if (ellipsis != 0xFFFF) {
                ellipsisDrawn = reDrawText(manager, inner_status, context, copy, ellipsisText, penX, penY, nullptr,
                                           &ellipsisResult, 0, nullptr);
                penX = ellipsisResult.lastX;
                penY = ellipsisResult.lastY;
            }
        }
        first += cut;
        while (first < end && isSpace(units, first))
            ++first;
        advance = layout(context, first, end, penX, penY, kReNoLimit, combined);
        advance += ellipsisDrawn;
        combined.ink.unionWith(ellipsisResult.ink);
    } else {
        while (end > first && isSpace(units, end - 1))
            --end;
        ReTextResult r1;
        layout(context, first, end, originX, originY, maxWidth - ellipsisAdvance, r1);
        std::int32_t c = r1.fitUnits;
        if (c >= n) {
            combined = r1;
            advance = r1.endX;
        } else {
            ReTextResult r2;
            std::int32_t rest = layout(nullptr, first + c, end, r1.lastX, r1.lastY, kReNoLimit, r2);
            bool ellipsisDrawn = false;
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
            std::int32_t dx = r1.lastX - originX, dy = r1.lastY - originY;
            combined = r2;
            combined.endX += dx;
            combined.endY += dy;
            combined.penX += dx;
            combined.penY += dy;
            combined.ink.unionWith(r1.ink);
            combined.fitUnits = r1.fitUnits + (ellipsisDrawn ? 0 : r2.fitUnits);
            combined.processed = r1.fitUnits + (ellipsisDrawn ? 0 : r2.processed);
            advance = combined.endX;
        }
    }
    if (status == re::ok)
        status = inner_status;
    if (result != nullptr)
        *result = combined;
    return advance;
}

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
    ReTextResult local;
    std::int32_t advance = reDrawText(manager, status, nullptr, font, text, 0, 0, nullptr, &local, 0, nullptr);
    if (pen != nullptr)
        *pen = RePoint{local.penX, local.penY};
    if (result != nullptr)
        *result = local;
    return advance;
}

} // namespace tarnel::jvm
