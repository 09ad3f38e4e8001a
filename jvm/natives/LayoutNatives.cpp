// The text layout native: a string buffer split into font runs, laid into a
// box word by word, lines of the box's width until the text or the box's
// height runs out. Words end at spaces, line feeds and U+200B; U+FFFC is an
// embedded object of its run's size; a word that does not fit is cut at its
// last soft hyphen (shown as U+2010) when that piece fits; an empty line
// takes a word that fits nowhere when the box is at least `wordCutWidth`
// wide, else the rest of the box is filled with empty line records.
//
// Layout object words: 0 text, 1 run starts, 2 run fonts, 3 run alignments
// (low 2 bits: 1 right, 2 centre), 4 and 5 object widths and heights per run,
// 6 line tag, 7 next line, 8 position, 9 height used, 10-16 the line arrays
// (tags, lengths, xs, widths, box widths, ascents, heights), 17 object count,
// 18 and 19 object xs and ys, 21 the first value.
#include "jvm/graphics/ReFontManager.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/TextNatives.h"
#include "jvm/natives/VmControl.h"
#include "jvm/raster/VmBitmapAccess.h"

#include <algorithm>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint16_t kObject = 0xFFFC, kSoftHyphen = 0xAD, kHyphen = 0x2010, kZeroSpace = 0x200B;

// One measured word together with the separators after it. `chars` counts both, `width` leaves the
// separators out and `trailing` holds their width. `overhang` is how far the last character's ink
// passes its advance, and objectXs are relative to the start of the word.
struct Word {
    std::int32_t chars = 0, width = 0, overhang = 0, trailing = 0, ascent = 0, descent = 0, objectHeight = 0;
    bool hardBreak = false;
    std::int32_t align = 0;
    std::vector<std::int32_t> objectXs;
    std::int32_t softHyphens = 0;
};

// Lays out one box. layout takes words from measureWord and adds them to the current line until
// one does not fit; emit then aligns the line, writes its record through store and clears it.
// Embedded objects are gathered in objectX_ and objectY_ and reach their Java arrays at the end of
// layout, because emit still shifts them.
class Box {
public:
    Box(VmThread* thread, const std::uint32_t* w, std::vector<std::uint16_t> text)
        : thread_(thread), text_(std::move(text)), starts_(thread, w[1], false), fonts_(thread, w[2], false),
          aligns_(thread, w[3], false), objectWidths_(thread, w[4], false), objectHeights_(thread, w[5], false) {
        // Same order as the values in emit: tags, lengths, xs, widths, box widths, ascents,
        // heights.
        for (std::uint32_t k = 0; k < 7; ++k) lineArrays_[k] = w[10 + k];
        objectArrays_[0] = w[18];
        objectArrays_[1] = w[19];
    }

    VmStatus layout(std::int32_t x, std::int32_t y, std::int32_t boxWidth, std::int32_t boxHeight,
                    std::int32_t wordCutWidth, std::int32_t start, std::int32_t end, std::int32_t startRun,
                    std::int32_t hardBreakLimit, std::uint32_t lineTag, std::uint32_t& line, std::int32_t& position,
                    std::int32_t& heightUsed, std::uint32_t& objects);

private:
    // The value of an int array element; 55 through `status` outside it.
    std::int32_t at(ArrayWindow& a, std::int64_t i, VmStatus& status) {
        // `status` is set on failure and otherwise left alone, so several reads can share one
        // check after the last.
        if (i < 0 || i >= std::int64_t(a.length())) {
            status = status::kArrayIndex;
            return 0;
        }
        return a.get(std::uint32_t(i));
    }
    // The last run has no following start and so no end. With starts 0 and 5, run 0 ends at 5 and
    // run 1 at INT64_MAX.
    std::int64_t runEnd(std::int32_t r) {
        return r + 1 < std::int32_t(starts_.length()) ? std::int64_t(starts_.get(std::uint32_t(r + 1))) : INT64_MAX;
    }
    VmStatus measureChar(std::uint16_t c, std::int32_t run, std::int32_t& advance, std::int32_t& ink,
                         std::int32_t& ascent, std::int32_t& descent);
    VmStatus measureWord(std::int32_t& pos, std::int32_t& run, std::int32_t end, std::int32_t wordCutWidth,
                         std::int32_t hyphenIndex, Word& word);
    VmStatus store(std::uint32_t k, std::uint32_t index, std::int32_t value);
    VmStatus emit(std::uint32_t lineTag, std::int32_t boxX, std::int32_t boxWidth, std::uint32_t& line,
                  std::int32_t& heightUsed);

    VmThread* thread_;
    std::vector<std::uint16_t> text_;
    ArrayWindow starts_, fonts_, aligns_, objectWidths_, objectHeights_;
    ObjectRef lineArrays_[7] = {};
    ObjectRef objectArrays_[2] = {};
    // The line being built.
    std::int32_t chars_ = 0, width_ = 0, trailing_ = 0, ascent_ = 0, descent_ = 0, objectHeight_ = 0, align_ = 0;
    // Indexes into objectX_ of the objects on the current line, so that emit can move just those.
    std::vector<std::uint32_t> lineObjects_;
    std::vector<std::int32_t> objectX_, objectY_;
    // Objects already in the Java arrays before this call; new ones are stored after them.
    std::uint32_t firstObject_ = 0;
};

VmStatus Box::measureChar(std::uint16_t c, std::int32_t run, std::int32_t& advance, std::int32_t& ink,
                          std::int32_t& ascent, std::int32_t& descent) {
    VmStatus status = status::kOk;
    const ObjectRef font = static_cast<ObjectRef>(at(fonts_, run, status));
    if (status != status::kOk) return status;
    if (!font) return status::kError;
    ReFontContext* context = gfxFontContext(thread_, font);
    if (!context) return status::kError;
    ReStatus s;
    ReTextResult result;
    // Each character is measured alone, so a word's width is the sum of its single advances.
    advance = reMeasureChars(*context, s, &c, 1, nullptr, &result);
    if (s == re::noMemory) return status::kOutOfMemory;
    if (s != re::ok) return status::kError;
    // Never below the advance, so the overhang is not negative: an advance of 8 with ink to 10
    // gives 2, with ink to 7 gives 0.
    ink = std::max(advance, result.ink.right);
    ReFontMetrics m;
    context->fontMetrics(m);
    // Leading counts as ascent and the underline's overhang as descent, so a line's height covers
    // both.
    ascent = m.maxAscent + m.leading;
    descent = m.maxDescent + m.underlineOverhang;
    return status::kOk;
}

// Measures from `pos` and moves `pos` and `run` past the word and its separators. With hyphenIndex
// -1 the word is taken whole; otherwise it ends at the soft hyphen of that number, counted from 0.
VmStatus Box::measureWord(std::int32_t& pos, std::int32_t& run, std::int32_t end, std::int32_t wordCutWidth,
                          std::int32_t hyphenIndex, Word& word) {
    word = Word{};
    while (run > 0 && pos < starts_.get(std::uint32_t(run))) --run;
    VmStatus status = status::kOk;
    // A word has the alignment of the run it starts in, even when it goes on into others.
    word.align = at(aligns_, run, status) & 3;
    if (status != status::kOk) return status;
    std::int32_t lastAdvance = 0, lastInk = 0;
    std::int32_t seenHyphens = 0;
    while (pos < end) {
        std::uint16_t c = text_[std::size_t(pos)];
        if (c == kZeroSpace || c == 0x0A || c == 0x20) break;
        std::int32_t advance = 0, ink = 0, ascent = 0, descent = 0, objectHeight = 0;
        bool endsWord = false;
        if (c == kObject) {
            // An object takes its size from its run and has no ascent or descent; its height is
            // kept apart and compared with the text height in emit.
            advance = ink = at(objectWidths_, run, status);
            objectHeight = at(objectHeights_, run, status);
            if (status != status::kOk) return status;
        } else {
            if (c == kSoftHyphen) {
                // Never true for -1. At the cut, the visible hyphen is measured in place of the
                // soft one; `c` is a copy, so text_ keeps its character.
                if (seenHyphens == hyphenIndex) {
                    c = kHyphen;
                    endsWord = true;
                }
                ++seenHyphens;
            }
            if (VmStatus s = measureChar(c, run, advance, ink, ascent, descent); s != status::kOk) return s;
        }
        // A word is split once it would exceed wordCutWidth, and the rest becomes the next word.
        // With a limit of 100 and advances of 30, three characters are taken, as a fourth would
        // make 120. The first is taken at any width; otherwise a wide character would stop all
        // progress.
        if (word.chars > 0 && word.width + advance > wordCutWidth) break;
        // Stored before the width grows, so it is the object's left edge within the word.
        if (c == kObject) word.objectXs.push_back(word.width);
        word.width += advance;
        word.ascent = std::max(word.ascent, ascent);
        word.descent = std::max(word.descent, descent);
        word.objectHeight = std::max(word.objectHeight, objectHeight);
        lastAdvance = advance;
        lastInk = ink;
        ++word.chars;
        ++pos;
        if (pos >= runEnd(run)) ++run;
        if (endsWord) break;
    }
    // The number of soft hyphens left to try: all that were seen for a whole word, just those
    // before the cut for a cut one.
    word.softHyphens = hyphenIndex >= 0 ? std::min(seenHyphens, hyphenIndex) : seenHyphens;
    // Just the last character counts, since ink passing an earlier advance falls within the
    // characters that follow.
    word.overhang = word.chars > 0 ? lastInk - lastAdvance : 0;
    // Takes all separators up to the first line feed, and that one too. U+200B has no width and is
    // not measured.
    while (pos < end) {
        const std::uint16_t c = text_[std::size_t(pos)];
        if (c != 0x20 && c != 0x0A && c != kZeroSpace) break;
        std::int32_t advance = 0, ink = 0, ascent = 0, descent = 0;
        if (c != kZeroSpace)
            if (VmStatus s = measureChar(c, run, advance, ink, ascent, descent); s != status::kOk) return s;
        ++word.chars;
        word.trailing += advance;
        ++pos;
        if (pos >= runEnd(run)) ++run;
        // A line feed brings its font's height, so a line holding nothing else is still as high as
        // text. Spaces add no height.
        if (c == 0x0A) {
            word.ascent = std::max(word.ascent, ascent);
            word.descent = std::max(word.descent, descent);
            word.hardBreak = true;
            break;
        }
    }
    return status::kOk;
}

VmStatus Box::store(std::uint32_t k, std::uint32_t index, std::int32_t value) {
    ArrayWindow a(thread_, lineArrays_[k], false);
    if (!lineArrays_[k]) return status::kNullPointer;
    if (index >= a.length()) {
        // Rounds up to a multiple of the grow step that has room for the index: with a step of 8,
        // index 10 gives 16 and index 16 gives 24.
        const std::uint32_t grown = (index / vmArrayGrowStep() + 1) * vmArrayGrowStep();
        if (a.resize(std::int32_t(grown)) != status::kOk) return status::kOutOfMemory;
        // Attached again so that the window covers the resized array before the value is set.
        a.attach(lineArrays_[k], false);
    }
    return a.set(index, value);
}

VmStatus Box::emit(std::uint32_t lineTag, std::int32_t boxX, std::int32_t boxWidth, std::uint32_t& line,
                   std::int32_t& heightUsed) {
    if (chars_ == 0 && objectHeight_ == 0) return status::kOk;
    // Spaces at the end of the line do not count, so right-aligned text touches the edge of the
    // box.
    const std::int32_t width = width_ - trailing_;
    // For a box of 100 and a width of 60, right alignment moves the line by 40 and centring by 20.
    const std::int32_t offset = align_ == 1 ? boxWidth - width : align_ == 2 ? (boxWidth - width) / 2 : 0;
    const std::int32_t height = std::max(ascent_ + descent_, objectHeight_);
    const std::int32_t values[7] = {std::int32_t(lineTag), chars_, boxX + offset, width, boxWidth, ascent_, height};
    for (std::uint32_t k = 0; k < 7; ++k)
        if (VmStatus s = store(k, line, values[k]); s != status::kOk) return s;
    // The objects were placed as if left-aligned, since the line's final width was not known yet.
    for (std::uint32_t i : lineObjects_) objectX_[i] += offset;
    heightUsed += height;
    ++line;
    // The next line starts from zero; a value left over would widen or raise it.
    chars_ = width_ = trailing_ = ascent_ = descent_ = objectHeight_ = align_ = 0;
    lineObjects_.clear();
    vmNativeYield(thread_);
    return status::kOk;
}

VmStatus Box::layout(std::int32_t x, std::int32_t y, std::int32_t boxWidth, std::int32_t boxHeight,
                     std::int32_t wordCutWidth, std::int32_t start, std::int32_t end, std::int32_t startRun,
                     std::int32_t hardBreakLimit, std::uint32_t lineTag, std::uint32_t& line, std::int32_t& position,
                     std::int32_t& heightUsed, std::uint32_t& objects) {
    VmStatus status = status::kOk;
    const std::int64_t runStart = at(starts_, startRun, status);
    if (status != status::kOk) return status;
    // `start` must lie within startRun, because measuring begins with that run's fonts and
    // alignment.
    if (start < runStart || start >= runEnd(startRun)) return status::kIllegalArgument;
    firstObject_ = objects;
    std::int32_t pos = start, run = startRun;
    heightUsed = 0;
    bool stop = false;
    while (pos < end && !stop) {
        // Kept so that the word can be measured again with a cut, or given back when the box is
        // full.
        std::int32_t wordStart = pos, wordRun = run;
        Word word;
        if (VmStatus s = measureWord(pos, run, end, wordCutWidth, -1, word); s != status::kOk) return s;
        if (word.chars == 0) break;
        // Tries to place the word. Each further turn has either one soft hyphen fewer to try or an
        // empty line to start from, so the loop ends.
        for (;;) {
            // The word's own trailing spaces are left out and may pass the edge, but its overhang
            // counts: with 60 used in a box of 100, a word of 38 with overhang 3 needs 101 and
            // does not fit.
            if (width_ + word.width + word.overhang > boxWidth) {
                if (word.softHyphens > 0) {
                    pos = wordStart;
                    run = wordRun;
                    // Works back from the last soft hyphen: a word with two is tried at index 1,
                    // then at index 0.
                    const std::int32_t hyphen = word.softHyphens - 1;
                    if (VmStatus s = measureWord(pos, run, end, wordCutWidth, hyphen, word); s != status::kOk)
                        return s;
                    word.softHyphens = hyphen;
                    continue;
                }
                if (chars_ == 0) {
                    if (boxWidth >= wordCutWidth) {
                        // Records a width that fills the box exactly with the overhang: in a box
                        // of 100, a word of 99 with overhang 3 is recorded as 97 wide.
                        word.width = boxWidth - word.overhang;
                    } else {
                        // Nothing fits: the rest of the box is empty lines.
                        while (heightUsed < boxHeight) {
                            // A record is at most 32767 high, so a remaining height of 40000 takes
                            // two, of 32767 and 7233.
                            const std::int32_t h = std::min(32767, boxHeight - heightUsed);
                            const std::int32_t values[7] = {std::int32_t(lineTag), 0, x, boxWidth, boxWidth, 0, h};
                            for (std::uint32_t k = 0; k < 7; ++k)
                                if (VmStatus s = store(k, line, values[k]); s != status::kOk) return s;
                            heightUsed += h;
                            ++line;
                        }
                        // The word was not placed, so the position reported to the caller goes
                        // back to its start.
                        pos = wordStart;
                        stop = true;
                        break;
                    }
                } else {
                    if (VmStatus s = emit(lineTag, x, boxWidth, line, heightUsed); s != status::kOk) return s;
                    // With height left, the same word is tried again on the now empty line;
                    // otherwise it is given back below.
                    if (heightUsed < boxHeight) continue;
                    pos = wordStart;
                    run = wordRun;
                    stop = true;
                    break;
                }
            }
            // The word fits (or is placed anyway).
            for (std::int32_t ox : word.objectXs) {
                // Taken before the push, so it is the index the object is about to get.
                lineObjects_.push_back(std::uint32_t(objectX_.size()));
                // width_ does not include this word yet: with x 10, 40 used and the object 5 into
                // the word, its x is 55. Its y is the top of the line.
                objectX_.push_back(x + ox + width_);
                objectY_.push_back(y + heightUsed);
            }
            chars_ += word.chars;
            // Spaces between words stay in width_, and emit takes off just those of the last word.
            // Words of 30 and 40, each followed by a space of 5, make 80, less 5 gives 75.
            width_ += word.width + word.trailing;
            trailing_ = word.trailing;
            ascent_ = std::max(ascent_, word.ascent);
            descent_ = std::max(descent_, word.descent);
            objectHeight_ = std::max(objectHeight_, word.objectHeight);
            // The last word placed decides the alignment of the whole line.
            align_ = word.align;
            if (word.hardBreak) {
                if (VmStatus s = emit(lineTag, x, boxWidth, line, heightUsed); s != status::kOk) return s;
                // `pos` is already past the line feed here, so layout ends at the first hard break
                // that reaches the limit.
                if (heightUsed >= boxHeight || pos >= hardBreakLimit) stop = true;
            }
            break;
        }
    }
    // Text that ends without a line feed leaves its last line open. Every stop above leaves the
    // line empty, so nothing is lost then.
    if (!stop && chars_ > 0)
        if (VmStatus s = emit(lineTag, x, boxWidth, line, heightUsed); s != status::kOk) return s;
    // The objects placed, into their arrays.
    for (std::uint32_t k = 0; k < 2; ++k) {
        ArrayWindow a(thread_, objectArrays_[k], false);
        const std::vector<std::int32_t>& values = k == 0 ? objectX_ : objectY_;
        // A missing array matters just when there are objects to store.
        if (!values.empty() && !objectArrays_[k]) return status::kNullPointer;
        const std::uint32_t needed = firstObject_ + std::uint32_t(values.size());
        if (needed > a.length()) {
            const std::uint32_t grown = (needed / vmArrayGrowStep() + 1) * vmArrayGrowStep();
            if (a.resize(std::int32_t(grown)) != status::kOk) return status::kOutOfMemory;
            a.attach(objectArrays_[k], false);
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            if (VmStatus s = a.set(firstObject_ + std::uint32_t(i), values[i]); s != status::kOk) return s;
    }
    // Counts the objects of earlier calls too, so the next call goes on after them.
    objects = firstObject_ + std::uint32_t(objectX_.size());
    position = pos;
    return status::kOk;
}

} // namespace

VmStatus gfxLayoutText(VmThread* thread) {
    const ObjectRef layout = natRefArg(thread, 0);
    if (!layout) return status::kNullPointer;
    VmBitmapAccess access(natServiceVm(thread));
    if (!access.lockObject(thread, layout)) return status::kOutOfMemory;
    // Unlocks the layout object on every return from here on; it is created after the lock has
    // succeeded.
    struct Unpin {
        VmBitmapAccess& access;
        VmThread* thread;
        ObjectRef layout;
        ~Unpin() { access.unlockObject(thread, layout); }
    } unpin{access, thread, layout};
    std::uint32_t w[22] = {};
    if (!access.readWords(layout, 0, 22, w)) return status::kIllegalArgument;
    JavaStringReader reader(thread, w[0], 0);
    const std::int32_t start = natIntArg(thread, 8);
    // Added in 64 bits, so a large start and length cannot wrap past the length check.
    const std::int64_t end64 = std::int64_t(start) + natIntArg(thread, 9);
    if (start < 0 || natIntArg(thread, 9) < 0 || end64 > std::int64_t(reader.length())) return status::kIllegalArgument;
    // The whole text is copied, not just the range, so indexes into it equal the positions in the
    // run starts.
    std::vector<std::uint16_t> text(reader.length());
    for (auto& c : text) c = reader.next();
    Box box(thread, w, std::move(text));
    std::uint32_t line = w[7], objects = w[17];
    std::int32_t position = start, heightUsed = 0;
    const VmStatus status = box.layout(natIntArg(thread, 2), natIntArg(thread, 3), natIntArg(thread, 4),
                                       natIntArg(thread, 5), natIntArg(thread, 7), start, std::int32_t(end64),
                                       natIntArg(thread, 10), natIntArg(thread, 11), w[6], line, position, heightUsed,
                                       objects);
    // -1 marks word 21 as unset: the first call stores its argument and later calls keep it.
    if (static_cast<std::int32_t>(w[21]) == -1) w[21] = static_cast<std::uint32_t>(natIntArg(thread, 1));
    w[7] = line;
    w[8] = static_cast<std::uint32_t>(position);
    // Height adds up over calls, while the position is replaced, because heightUsed covers this
    // call alone.
    w[9] += static_cast<std::uint32_t>(heightUsed);
    w[17] = objects;
    // Just the words that changed are written back, 7-9 together as neighbours; the array
    // references stay untouched.
    const std::uint32_t back[3] = {w[7], w[8], w[9]};
    access.writeWords(layout, 7, 3, back);
    access.writeWords(layout, 17, 1, &w[17]);
    access.writeWords(layout, 21, 1, &w[21]);
    return status;
}

} // namespace tarnel::jvm
