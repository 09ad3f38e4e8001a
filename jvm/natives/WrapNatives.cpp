// Text wrapping: a text with font runs broken into lines that fit a pixel
// width, written into a Java line table (word 0 the offset after the text
// consumed, 1 the line count, 2 the widest line in display-width mode, 3 a
// byte array of line lengths, 4 and 5 short arrays of line widths and of
// heights: ascent in the low byte, descent in the high byte).
//
// Hard separators (U+000A, U+2028, U+2029) end a line and belong to it.
// Within a segment between separators, lines break at the line-break
// opportunities of the break engine; spaces where a line overflows hang at
// its end; a soft hyphen where a line breaks is measured as U+2010; a word
// wider than the width is cut where characters stop fitting. No line holds
// more than 255 characters. In display-width mode a line's width leaves out
// its trailing spaces and keeps the ink that reaches past its last advance
// while that fits into the width. Both width modes stop with 68 when a line start
// is tried more often than the segment has characters.
#include "jvm/graphics/ReFontManager.h"
#include "jvm/natives/MarkupBufferReader.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/TextNatives.h"
#include "jvm/natives/VmControl.h"
#include "jvm/raster/VmBitmapAccess.h"

#include <algorithm>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::int32_t kLineLimit = 255;
constexpr std::uint16_t kSoftHyphen = 0xAD, kHyphen = 0x2010, kSpace = 0x20;

bool isSeparator(std::uint16_t c) { return c == 0x0A || c == 0x2028 || c == 0x2029; }

struct Line {
    std::int32_t count = 0;
    std::int32_t width = 0;
    std::int32_t ascent = 0;
    std::int32_t descent = 0;
};

// The runs: absolute starts, optional font indexes, the Java fonts.
class Runs {
public:
    Runs(VmThread* thread, ObjectRef starts, ObjectRef indexes, ObjectRef fonts)
        : thread_(thread), starts_(thread, starts, false), indexes_(thread, indexes, false), fonts_(thread, fonts, false),
          hasIndexes_(indexes != 0) {}

    // 60 for starts that decrease or an index array shorter than the runs.
    VmStatus check() {
        const std::uint32_t n = starts_.length();
        for (std::uint32_t i = 1; i < n; ++i)
            if (starts_.get(i) < starts_.get(i - 1)) return status::kIllegalArgument;
        if (hasIndexes_ && indexes_.length() < n) return status::kIllegalArgument;
        return status::kOk;
    }
    // The run holding absolute offset `at` (0 without runs).
    std::uint32_t runOf(std::int64_t at) {
        std::uint32_t r = 0;
        const std::uint32_t n = starts_.length();
        while (r + 1 < n && starts_.get(r + 1) <= at) ++r;
        return r;
    }
    // Where run r ends (absolute), or no end.
    std::int64_t endOf(std::uint32_t r) {
        return r + 1 < starts_.length() ? std::int64_t(starts_.get(r + 1)) : INT64_MAX;
    }
    // The font context of run r: null with 55 for a font index outside the
    // fonts, and without a font manager.
    ReFontContext* context(std::uint32_t r, VmStatus& status) {
        const std::int64_t index = hasIndexes_ ? std::int64_t(indexes_.get(r)) : std::int64_t(r);
        if (index < 0 || index >= std::int64_t(fonts_.length())) {
            status = status::kArrayIndex;
            return nullptr;
        }
        ReFontContext* c = gfxFontContext(thread_, static_cast<ObjectRef>(fonts_.get(std::uint32_t(index))));
        if (c) {
            ReFontMetrics m;
            c->fontMetrics(m);
            metrics_ = m;
        }
        return c;
    }
    const ReFontMetrics& metrics() const { return metrics_; }

private:
    VmThread* thread_;
    ArrayWindow starts_, indexes_, fonts_;
    bool hasIndexes_;
    ReFontMetrics metrics_;
};

class Wrapper {
public:
    Wrapper(VmThread* thread, std::vector<std::uint16_t>& text, std::int64_t base, Runs& runs, std::int32_t width,
            bool displayWidths)
        : thread_(thread), t_(text), base_(base), runs_(runs), width_(width), display_(displayWidths) {}

    // Wraps t_[s, e) on from the open line, which holds the t_.size() units
    // before s that the caller kept; `textEnds` when e is the text's end.
    VmStatus piece(std::int32_t s, std::int32_t e, bool textEnds);
    // The units of the open line, which ends where the last piece ended.
    std::int32_t openCount() const { return line_.count; }
    void setBase(std::int64_t base) { base_ = base; }
    std::vector<Line> lines;
    std::int32_t widest = 0;

private:
    // Measures t_[from, to) piecewise by runs within `room`: how many fit,
    // their width and how far the last piece's ink reaches past its advance;
    // status 68 (or 52) when measuring fails.
    VmStatus measure(std::int32_t from, std::int32_t to, std::int32_t room, std::int32_t& fit, std::int32_t& width,
                     Line& heights, std::int32_t* overhang = nullptr);
    VmStatus breakSegment(std::int32_t s, std::int32_t e, bool hardEnd);
    VmStatus closeLine(std::int32_t lineStart, std::int32_t end);
    std::int32_t spaceAdvance(std::int32_t at, VmStatus& status);
    std::int32_t preceding(std::int32_t at);
    std::int32_t clusterEnd(std::int32_t at);

    VmThread* thread_;
    std::vector<std::uint16_t>& t_;
    std::int64_t base_;
    Runs& runs_;
    std::int32_t width_;
    bool display_;
    Line line_;
};

VmStatus Wrapper::measure(std::int32_t from, std::int32_t to, std::int32_t room, std::int32_t& fit,
                          std::int32_t& width, Line& heights, std::int32_t* overhang) {
    fit = 0;
    width = 0;
    if (overhang) *overhang = 0;
    std::int32_t p = from;
    while (p < to) {
        const std::uint32_t r = runs_.runOf(base_ + p);
        VmStatus s = status::kOk;
        ReFontContext* context = runs_.context(r, s);
        if (!context) return s != status::kOk ? s : status::kError;
        const std::int32_t pieceEnd = std::int32_t(std::min<std::int64_t>(to, runs_.endOf(r) - base_));
        const std::int32_t n = std::max(1, pieceEnd - p);
        ReTextOptions options = gfxTextOptions(thread_, 0);
        options.maxWidth = std::max(0, room - width);
        ReTextResult result;
        ReStatus status;
        ReConstText text(t_.data() + p, n);
        vmNativeYield(thread_);
        const std::int32_t advance =
            reDrawText(context->fontManager(), status, nullptr, *context, text, 0, 0, &options, &result, 0, nullptr);
        if (status == re::noMemory) return status::kOutOfMemory;
        if (status != re::ok) return status::kError;
        const ReFontMetrics& m = runs_.metrics();
        heights.ascent = std::max(heights.ascent, m.ascent + m.leading);
        heights.descent = std::max(heights.descent, m.descent + m.underlineOverhang);
        const std::int32_t fitted = std::clamp(result.fitUnits, 0, n);
        fit += fitted;
        const std::int32_t pieceWidth = fitted == n ? advance : result.endX;
        width += pieceWidth;
        if (overhang) *overhang = result.ink.isEmpty() ? 0 : std::max(0, result.ink.right - pieceWidth);
        if (fitted < n) break;
        p += n;
    }
    return status::kOk;
}

std::int32_t Wrapper::spaceAdvance(std::int32_t at, VmStatus& status) {
    ReFontContext* c = runs_.context(runs_.runOf(base_ + at), status);
    return c ? runs_.metrics().spaceAdvance : 0;
}

std::int32_t Wrapper::preceding(std::int32_t at) {
    ReUtf16ArrayIterator text(t_.data(), std::int32_t(t_.size()));
    ReBreakEngine engine(&text, 2, nullptr);
    return engine.preceding(at);
}

std::int32_t Wrapper::clusterEnd(std::int32_t at) {
    ReUtf16ArrayIterator text(t_.data(), std::int32_t(t_.size()));
    ReBreakEngine engine(&text, 0, nullptr);
    const std::int32_t next = engine.following(at);
    return next == kReBreakDone ? at + 1 : next;
}

// Stores the current line, which holds t_[lineStart, end): its width in
// display-width mode leaves out the trailing spaces.
VmStatus Wrapper::closeLine(std::int32_t lineStart, std::int32_t end) {
    if (display_ && end > lineStart) {
        std::int32_t visible = end;
        while (visible > lineStart && (t_[std::size_t(visible - 1)] == kSpace || isSeparator(t_[std::size_t(visible - 1)])))
            --visible;
        std::int32_t fit = 0, w = 0, overhang = 0;
        Line heights;
        if (VmStatus s = measure(lineStart, visible, 0x7FFFFFFF, fit, w, heights, &overhang); s != status::kOk)
            return s;
        // Ink that reaches past the last advance counts while it fits.
        if (overhang > 0 && std::int64_t(w) + overhang <= width_) w += overhang;
        line_.width = w;
        widest = std::max(widest, line_.width);
    }
    lines.push_back(line_);
    line_ = Line{};
    return status::kOk;
}

VmStatus Wrapper::breakSegment(std::int32_t s, std::int32_t e, bool hardEnd) {
    const std::int32_t limit = hardEnd ? kLineLimit - 1 : kLineLimit;
    std::int32_t p = s;
    std::int32_t lineStart = s - line_.count;  // the open line may have begun before s
    std::int64_t tries = 0;
    while (p < e) {
        if (++tries > std::int64_t(e - s) + 1) return status::kError;  // no progress
        // Spaces at a line's start.
        if (line_.count == 0) {
            lineStart = p;
            while (p < e && t_[std::size_t(p)] == kSpace) {
                VmStatus st = status::kOk;
                const std::int32_t advance = spaceAdvance(p, st);
                if (st != status::kOk) return st;
                if (line_.count == limit) {
                    if (VmStatus c = closeLine(lineStart, p); c != status::kOk) return c;
                    lineStart = p;
                }
                ++line_.count;
                line_.width += advance;
                ++p;
                tries = 0;
            }
            if (p == e) {
                line_.width = std::min(line_.width, width_);
                return status::kOk;
            }
        }
        const std::int32_t room = width_ - line_.width;
        std::int32_t fit = 0, w = 0;
        const std::int32_t stop = std::min(e, p + (limit - line_.count));
        if (VmStatus st = measure(p, stop, std::max(0, room), fit, w, line_); st != status::kOk) return st;
        const std::int32_t q = p + fit;
        if (q == e) {
            line_.count += fit;
            line_.width += w;
            return status::kOk;
        }
        if (q == stop && stop < e && fit > 0 && line_.count + fit == limit) {
            // The line is full of characters that fit: it ends here.
            line_.count += fit;
            line_.width += w;
            if (VmStatus c = closeLine(lineStart, q); c != status::kOk) return c;
            p = q;
            tries = 0;
            continue;
        }
        if (t_[std::size_t(q)] == kSpace) {
            // Spaces that do not fit hang at the end of the line.
            std::int32_t h = q;
            while (h < e && t_[std::size_t(h)] == kSpace && line_.count + (h - p) < limit) ++h;
            line_.count += h - p;
            line_.width += w;
            if (VmStatus c = closeLine(lineStart, h); c != status::kOk) return c;
            p = h;
            tries = 0;
            continue;
        }
        std::int32_t b = q > lineStart && t_[std::size_t(q - 1)] == kSpace ? q : preceding(q + 1);
        // A soft hyphen before the break shows as a hyphen, which must fit.
        while (b != kReBreakDone && b > lineStart + 1 && t_[std::size_t(b - 1)] == kSoftHyphen) {
            t_[std::size_t(b - 1)] = kHyphen;
            std::int32_t hf = 0, hw = 0;
            Line heights = line_;
            if (VmStatus st = measure(lineStart, b, width_, hf, hw, heights); st != status::kOk) return st;
            if (hf == b - lineStart) break;
            t_[std::size_t(b - 1)] = kSoftHyphen;
            std::int32_t earlier = b - 1;
            while (earlier > lineStart && t_[std::size_t(earlier - 1)] == kSoftHyphen) --earlier;
            b = preceding(earlier);
        }
        if (b != kReBreakDone && b > lineStart && b <= q) {
            std::int32_t bf = 0, bw = 0;
            Line heights = line_;
            if (VmStatus st = measure(lineStart, b, 0x7FFFFFFF, bf, bw, heights); st != status::kOk) return st;
            line_.count = b - lineStart;
            line_.width = bw;
            if (VmStatus c = closeLine(lineStart, b); c != status::kOk) return c;
            p = b;
            tries = 0;
            continue;
        }
        // No opportunity in the line: the word is cut where characters stop
        // fitting, at least one cluster a line.
        if (line_.count == 0 && fit == 0) {
            const std::int32_t cut = std::min(e, std::max(p + 1, clusterEnd(p)));
            std::int32_t cf = 0, cw = 0;
            if (VmStatus st = measure(p, cut, 0x7FFFFFFF, cf, cw, line_); st != status::kOk) return st;
            line_.count = cut - p;
            line_.width = cw;
            if (VmStatus c = closeLine(lineStart, cut); c != status::kOk) return c;
            p = cut;
        } else {
            line_.count += fit;
            line_.width += w;
            if (VmStatus c = closeLine(lineStart, q); c != status::kOk) return c;
            p = q;
        }
        tries = 0;
    }
    return status::kOk;
}

VmStatus Wrapper::piece(std::int32_t s, std::int32_t end, bool textEnds) {
    std::int32_t p = s;
    while (p < end) {
        std::int32_t e = p;
        while (e < end && !isSeparator(t_[std::size_t(e)])) ++e;
        if (e > p) {
            if (VmStatus st = breakSegment(p, e, e < end); st != status::kOk) return st;
        }
        if (e < end) {
            ++line_.count;  // the separator belongs to the line it ends
            if (line_.ascent == 0 && line_.descent == 0) {
                VmStatus st = status::kOk;
                if (runs_.context(runs_.runOf(base_ + e), st)) {
                    const ReFontMetrics& m = runs_.metrics();
                    line_.ascent = m.ascent + m.leading;
                    line_.descent = m.descent + m.underlineOverhang;
                }
            }
            const std::int32_t lineStart = e + 1 - line_.count;
            if (VmStatus st = closeLine(lineStart, e + 1); st != status::kOk) return st;
        }
        p = e + 1;
    }
    if (textEnds && line_.count > 0) {
        const std::int32_t lineStart = end - line_.count;
        if (VmStatus st = closeLine(lineStart, end); st != status::kOk) return st;
    }
    return status::kOk;
}

// The text is read in chunks of at most this many units.
constexpr std::int32_t kChunk = 99;

// Wraps [start, end) of the reader chunk by chunk. A chunk ends after a hard
// separator, at the text's end, or else at its last line-break opportunity
// (found with the unit before it); the units after that are read again with
// the next chunk. The units of the line still open are kept in front of the
// next chunk, so that a line is measured and broken as a whole.
VmStatus wrapChunks(Wrapper& wrapper, std::vector<std::uint16_t>& buffer, CharReaderBase& reader, std::int64_t start,
                    std::int64_t end, std::uint16_t before) {
    std::int64_t pos = start;
    std::uint16_t previous = before;
    std::vector<std::uint16_t> chunk;
    while (pos < end) {
        chunk.clear();
        reader.seek(std::uint32_t(pos));
        while (std::int64_t(chunk.size()) < kChunk && pos + std::int64_t(chunk.size()) < end) {
            chunk.push_back(reader.next());
            if (isSeparator(chunk.back())) break;
        }
        const std::int32_t n = std::int32_t(chunk.size());
        std::int32_t take = n;
        const bool last = pos + n >= end;
        if (!last && !isSeparator(chunk.back())) {
            std::vector<std::uint16_t> scan;
            scan.reserve(std::size_t(n) + 1);
            scan.push_back(previous);
            scan.insert(scan.end(), chunk.begin(), chunk.end());
            ReUtf16ArrayIterator text(scan.data(), std::int32_t(scan.size()));
            ReBreakEngine engine(&text, 2, nullptr);
            const std::int32_t cut = engine.preceding(n + 1);
            if (cut != kReBreakDone && cut - 1 > 0) take = cut - 1;
        }
        // The open line's units, then this chunk's.
        const std::int32_t kept = wrapper.openCount();
        std::vector<std::uint16_t> open(buffer.end() - kept, buffer.end());
        buffer.assign(open.begin(), open.end());
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        wrapper.setBase(pos - kept);
        if (VmStatus s = wrapper.piece(kept, kept + take, pos + take >= end); s != status::kOk) return s;
        buffer.resize(std::size_t(kept + take));
        pos += take;
        previous = chunk[std::size_t(take - 1)];
    }
    return status::kOk;
}

// The line table's arrays, grown by 256 elements as lines need.
VmStatus storeLines(VmThread* thread, ObjectRef table, const std::vector<Line>& lines) {
    VmBitmapAccess access(natServiceVm(thread));
    std::uint32_t w[6] = {};
    if (!access.readWords(table, 0, 6, w)) return status::kIllegalArgument;
    for (std::uint32_t k = 3; k < 6; ++k) {
        if (!w[k]) return status::kNullPointer;
        ArrayWindow array(thread, w[k], false);
        if (array.length() < lines.size()) {
            const std::uint32_t grown = std::uint32_t((lines.size() + vmArrayGrowStep() - 1) / vmArrayGrowStep()) *
                                        vmArrayGrowStep();
            if (array.resize(std::int32_t(grown)) != status::kOk) return status::kOutOfMemory;
        }
        array.attach(w[k], false);
        for (std::uint32_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            const std::int32_t value = k == 3 ? l.count : k == 4 ? l.width : (l.ascent & 0xFF) | (l.descent & 0xFF) << 8;
            if (array.set(i, value) != status::kOk) return status::kOutOfMemory;
        }
    }
    return status::kOk;
}

VmStatus setWords(VmThread* thread, ObjectRef table, std::uint32_t end, std::uint32_t count, std::uint32_t widest) {
    VmBitmapAccess access(natServiceVm(thread));
    const std::uint32_t w[3] = {end, count, widest};
    return access.writeWords(table, 0, 3, w) ? status::kOk : status::kIllegalArgument;
}

// gfxWrapText over [start, end) of the reader.
VmStatus wrapText(VmThread* thread, ObjectRef table, std::int32_t width, std::int64_t start, std::int64_t end,
                  CharReaderBase& reader, ObjectRef runStarts, ObjectRef runFontIndexes, ObjectRef fonts,
                  bool displayWidths, bool markup) {
    if (!vmLockObject(thread, table)) {
        vmHostPrint(thread, "!!! Helper cannot initialize\n");
        return status::kOutOfMemory;
    }
    struct Unpin {
        VmThread* thread;
        ObjectRef table;
        ~Unpin() { vmUnlockObject(thread, table); }
    } unpin{thread, table};
    const std::int64_t length = reader.length();
    start = std::clamp<std::int64_t>(start, 0, length);
    end = std::clamp<std::int64_t>(end, start, length);
    std::uint16_t before = 0x0A;
    if (start > 0) {
        reader.seek(std::uint32_t(start - 1));
        before = reader.next();
    }
    const std::int32_t n = std::int32_t(end - start);
    std::uint16_t last = 0;
    if (n > 0) {
        reader.seek(std::uint32_t(end - 1));
        last = reader.next();
    }

    Runs runs(thread, runStarts, runFontIndexes, fonts);
    if (VmStatus s = runs.check(); s != status::kOk) return s;
    std::vector<Line> lines;
    std::uint32_t widest = 0;
    auto firstHeights = [&] {
        Line l;
        VmStatus s = status::kOk;
        if (runs.context(runs.runOf(start), s)) {
            l.ascent = runs.metrics().ascent + runs.metrics().leading;
            l.descent = runs.metrics().descent + runs.metrics().underlineOverhang;
        }
        return l;
    };
    if (width == 0) {
        // No wrapping: the text in lines of at most 255 characters.
        for (std::int32_t at = 0; at < n || lines.empty(); at += kLineLimit) {
            Line l = firstHeights();
            l.count = std::min(kLineLimit, n - at);
            lines.push_back(l);
            if (n == 0) break;
        }
    } else if (n == 0) {
        lines.push_back(firstHeights());
    } else {
        std::vector<std::uint16_t> buffer;
        Wrapper wrapper(thread, buffer, start, runs, width, displayWidths);
        const VmStatus s = wrapChunks(wrapper, buffer, reader, start, end, before);
        lines = std::move(wrapper.lines);
        widest = displayWidths ? std::uint32_t(wrapper.widest) : 0;
        if (s != status::kOk) {
            storeLines(thread, table, lines);
            setWords(thread, table, std::uint32_t(start), std::uint32_t(lines.size()), widest);
            return s;
        }
        if (isSeparator(last) || (markup && last == 0)) {
            Line l = firstHeights();
            l.count = 0;
            lines.push_back(l);
        }
    }
    if (VmStatus s = storeLines(thread, table, lines); s != status::kOk) return s;
    return setWords(thread, table, std::uint32_t(end), std::uint32_t(lines.size()), widest);
}

} // namespace

VmStatus gfxCharArrayWrap(VmThread* thread) {
    const ObjectRef table = natRefArg(thread, 0);
    if (!table) return status::kNullPointer;
    const ObjectRef chars = natRefArg(thread, 2);
    JavaCharReader reader(thread, chars, 0);
    return wrapText(thread, table, natIntArg(thread, 1), 0, reader.length(), reader, natRefArg(thread, 3),
                    natRefArg(thread, 4), natRefArg(thread, 5), true, false);
}

VmStatus gfxWrapTextBuffer(VmThread* thread) {
    const ObjectRef table = natRefArg(thread, 0);
    if (!table) return status::kNullPointer;
    MarkupBufferReader reader(thread, natRefArg(thread, 4), 0);
    if (natRefArg(thread, 4) && !reader.valid()) return status::kIllegalArgument;
    return wrapText(thread, table, natIntArg(thread, 1), natIntArg(thread, 2), natIntArg(thread, 3), reader,
                    natRefArg(thread, 5), natRefArg(thread, 6), natRefArg(thread, 7), natIntArg(thread, 8) != 0, true);
}

} // namespace tarnel::jvm
