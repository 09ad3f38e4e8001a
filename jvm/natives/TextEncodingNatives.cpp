// Text encoding, search and word-scanning natives: strings to Latin-1,
// UTF-8 or UTF-16 bytes (whichever is smallest) and to Windows-1252, line
// ends in byte buffers, the earliest of several patterns by Knuth-Morris-Pratt
// scans with precomputed failure tables, and words of text for layout.
#include "jvm/core/ObjectStorage.h"
#include "jvm/graphics/UnicodeData.h"
#include "jvm/natives/MarkupBufferReader.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/StringNatives.h"

#include <algorithm>
#include <vector>

namespace tarnel::jvm {

namespace {

// Only the handle part of a reference decides null; other bits in the word do not count.
bool isNull(ObjectRef r) { return vmRefHandle(r) == 0; }
// The result goes into cell 0, which also holds the first argument, so a native reads its
// arguments before it answers.
VmStatus answer(VmThread* t, std::uint32_t v) {
    JavaSlot::setInt(natArgs(t), v);
    return status::kOk;
}
// Range sums are formed in 64 bits so they cannot wrap; this cuts them to 32 only for the number
// an exception reports.
std::int32_t narrow(std::int64_t v) { return static_cast<std::int32_t>(v); }

// Characters of a string or array through a window; `length` may limit it.
class Chars {
public:
    // A null string counts as empty, and its window is then not asked for a length.
    Chars(VmThread* thread, ObjectRef s) : window_(thread, s, true), length_(isNull(s) ? 0 : window_.length()) {}
    std::uint32_t length() const { return length_; }
    // Can only shorten the view, so a limit larger than the real length has no effect.
    void limit(std::uint32_t n) { length_ = std::min(length_, n); }
    std::uint32_t at(std::uint32_t i) { return static_cast<std::uint32_t>(window_.get(i)); }

private:
    // Must stay declared before length_: members are initialised in this order, and length_ is
    // computed from the window.
    ArrayWindow window_;
    std::uint32_t length_;
};

// The apostrophe (0x27) counts, so "don't" stays one word. Of the range from 0xC0 up, only the
// multiplication and division signs (0xD7, 0xF7) are left out.
constexpr bool latinWordChar(std::uint32_t c) {
    return c == 0x27 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xA1 ||
           c == 0xA7 || c == 0xA9 || c == 0xAE || c == 0xBF || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

// Word characters: the Latin-1 table below 256; beyond, anything but
// punctuation, symbols and separators.
bool wordChar(std::uint32_t c, bool controlsCount) {
    // With controlsCount the characters 0 and 1 also join words; natSplitWords takes the flag from
    // its caller, natScanWords passes false.
    if (c < 256) return latinWordChar(c) || (controlsCount && c <= 1);
    return (reCharProperties(c) & (0x3F80000u | 0x3C000000u | 0x3800u)) == 0;
}

// Entry i is the character that byte 0x80 + i stands for, e.g. entry 5 (0x2026) belongs to byte
// 0x85.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// The Windows-1252 byte of a character; -1 when it has none.
std::int32_t cp1252Byte(std::uint32_t c) {
    // The table is searched before the plain range: 0x20AC is entry 0 and gives 0x80.
    for (std::uint32_t i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return static_cast<std::int32_t>(0x80 + i);
    // Characters below 256 that the table does not list keep their value. The mapping is therefore
    // not one to one: 0x85 and 0x2026 both give byte 0x85.
    return c < 256 ? static_cast<std::int32_t>(c) : -1;
}

// A high unit followed directly by a low one encodes a single character above 0xFFFF; the two
// tests together recognise such pairs.
bool highSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool lowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends one code point in one to four bytes, the first byte marking the length and the rest
// carrying six bits each. It does not join surrogates, so pairs must be combined beforehand. 0xE9
// becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
void putUtf8(std::vector<std::uint8_t>& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | c >> 6));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | c >> 12));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | c >> 18));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
}

// The bytes of the range: Latin-1 when every character fits and the range
// does not start like a UTF-16 mark; else UTF-8 with a mark when smaller
// than UTF-16 with a mark.
std::vector<std::uint8_t> bestBytes(const std::vector<std::uint32_t>& text) {
    std::vector<std::uint8_t> out;
    const std::size_t n = text.size();
    // Latin-1 output carries no mark, so text beginning with FE FF would read as UTF-16; it goes
    // on to the marked forms instead.
    const bool latin = std::all_of(text.begin(), text.end(), [](std::uint32_t c) { return c <= 0xFF; }) &&
                       !(n >= 2 && text[0] == 0xFE && text[1] == 0xFF);
    if (latin) {
        out.assign(text.begin(), text.end());
        return out;
    }
    // Starts at 3 for the mark. The loop must size characters exactly as the writing loop below
    // does; an unpaired surrogate counts 3, which is also the size of the 0xFFFD written in its
    // place.
    std::size_t utf8 = 3;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = text[i];
        if (c < 0x80) utf8 += 1;
        else if (c < 0x800) utf8 += 2;
        else if (highSurrogate(c) && i + 1 < n && lowSurrogate(text[i + 1])) utf8 += 4, ++i;
        else utf8 += 3;
    }
    // UTF-16 takes 2n + 2 bytes and wins a tie. "ab" plus 0x20AC costs 3 + 1 + 1 + 3 = 8 against
    // 8, so UTF-16; "abc" plus 0x20AC costs 9 against 10, so UTF-8.
    if (utf8 < 2 * n + 2) {
        out = {0xEF, 0xBB, 0xBF};
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t c = text[i];
            if (highSurrogate(c) && i + 1 < n && lowSurrogate(text[i + 1])) {
                // Each half supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                putUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
                ++i;
            } else if (highSurrogate(c) && i + 1 < n) {
                putUtf8(out, 0xFFFD);  // unpaired: the next character stands alone
            } else {
                putUtf8(out, c);
            }
        }
        return out;
    }
    // High byte first, as the mark FE FF announces; surrogates pass through as they are.
    out = {0xFE, 0xFF};
    for (std::uint32_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

// Reads the five words of a pattern set.
struct PatternSet {
    // Words 0 and 1: two parallel arrays, where table i is the failure table of pattern i.
    ObjectRef patterns, tables;
    // Words 2 to 4. A caseFlag of 0 upper-cases the text while scanning; a non-zero requireAll
    // makes one missing pattern fail the whole search; matched is output, written back to word 4.
    std::uint32_t caseFlag, requireAll, matched;
};

// Earliest match of one pattern in the text from `from`; -1 when none.
// A table entry that does not shorten the match counts as 0, so a wrong
// table cannot stall the scan.
std::int64_t firstMatch(VmThread* t, Chars& text, std::uint32_t from, ObjectRef pattern, ObjectRef table, bool upper) {
    // Only the text is upper-cased when `upper` is set, so the pattern, and the table built from
    // it, must already be in upper case.
    Chars p(t, pattern);
    ArrayWindow f(t, table, false);
    const std::uint32_t n = p.length();
    // An empty pattern matches at once, at the start position.
    if (n == 0) return from;
    // k is the number of pattern characters matched by the text ending just before i; it stays
    // below n, so p.at(k) is in range.
    std::uint32_t k = 0;
    for (std::uint32_t i = from; i < text.length(); ++i) {
        std::uint32_t c = text.at(i);
        if (upper) c = reToUpper(c) & 0xFFFF;
        // On a mismatch the match shrinks to the longest prefix that still fits, and the text
        // position never moves back. Pattern AAB has table 0, 1, 0; in AAAB the third A meets B at
        // k = 2, k falls to 1, grows to 2 again, and the B completes the match at 1.
        while (k > 0 && c != p.at(k)) {
            const std::int32_t back = f.get(k - 1);
            k = back >= 0 && static_cast<std::uint32_t>(back) < k ? static_cast<std::uint32_t>(back) : 0;
        }
        if (c == p.at(k)) ++k;
        // Widened before subtracting, so the position is computed as a signed number.
        if (k == n) return std::int64_t{i} - n + 1;
    }
    return -1;
}

// Shared body of both pattern searches. It takes the start position from cell 2, where both
// callers have it, and answers the position in the text or -1.
VmStatus findFirst(VmThread* t, ObjectRef setObject, ObjectRef textArray, std::uint32_t textLength) {
    const std::int32_t from = natIntArg(t, 2);
    if (isNull(setObject)) return status::kNullPointer;
    if (vmInstanceWords(t, setObject) < 5) return status::kIllegalArgument;
    const auto* w = reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, setObject));
    if (!w) return status::kOutOfMemory;
    // The words are copied out, so the unpinned address is not used after the calls below; the
    // result is written through a freshly pinned one.
    PatternSet set{w[0], w[1], w[2], w[3], w[4]};
    if (isNull(set.patterns) || isNull(textArray) || isNull(set.tables)) return status::kNullPointer;
    if (from < 0) return status::kIllegalArgument;
    Chars text(t, textArray);
    text.limit(textLength);
    const std::int64_t m = std::int64_t{text.length()} - from;
    // Empty text searched from 0 is simply "not found" and leaves word 4 alone. Any other start at
    // or past the end is a bad argument, e.g. 5 in a text of 5.
    if (m == 0 && from == 0) return answer(t, 0xFFFFFFFF);
    if (m <= 0) return natThrowBadArgument(t, nullptr);
    ArrayWindow patterns(t, set.patterns, false), tables(t, set.tables, false);
    std::int64_t best = -1;
    std::uint32_t winner = 0;
    const std::uint32_t count = patterns.length();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Noted before the scan, so after a failed search word 4 names the last pattern tried,
        // which under requireAll is the one that was missing.
        set.matched = i;
        const ObjectRef pattern = static_cast<ObjectRef>(patterns.get(i));
        const ObjectRef table = static_cast<ObjectRef>(tables.get(i));
        if (isNull(pattern) || isNull(table)) return status::kNullPointer;
        const std::int64_t at = firstMatch(t, text, static_cast<std::uint32_t>(from), pattern, table, set.caseFlag == 0);
        // One absent pattern discards the matches already found and ends the search.
        if (at < 0 && set.requireAll) {
            best = -1;
            break;
        }
        if (at >= 0 && (best < 0 || at < best)) best = at, winner = i;  // equal positions: the earlier pattern
    }
    if (best >= 0) set.matched = winner;
    if (auto* pinned = reinterpret_cast<std::uint32_t*>(vmLockObject(t, setObject))) {
        pinned[4] = set.matched;
        vmUnlockObject(t, setObject);
    }
    return answer(t, static_cast<std::uint32_t>(best));
}

// Stores the k-th word; raises the array-index exception with the negated
// index when the arrays have run out. False when the scan must end.
bool storeWord(VmThread* t, ArrayWindow& starts, ArrayWindow* ends, std::uint32_t index, std::int32_t start,
               std::int32_t second, VmStatus* failure) {
    // Only the starts array is measured; both callers have checked that the second array, if
    // given, is equally long. Words stored earlier are not undone.
    if (index >= starts.length()) {
        *failure = natThrowArrayIndex(t, -static_cast<std::int32_t>(index));
        return false;
    }
    VmStatus s = starts.set(index, start);
    // The second value is the end position for natSplitWords and the length for natScanWords.
    if (!s && ends) s = ends->set(index, second);
    if (s) {
        *failure = s;
        return false;
    }
    return true;
}

} // namespace

// Encodes characters start to end (exclusive) into the array from offset and answers the number of
// bytes written.
VmStatus natStringToBestBytes(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), array = natRefArg(t, 3);
    const std::int32_t start = natIntArg(t, 1), end = natIntArg(t, 2), offset = natIntArg(t, 4);
    if (isNull(array)) return status::kNullPointer;
    if (start < 0) return natThrowStringIndex(t, start);
    if (end < start) return natThrowStringIndex(t, narrow(std::int64_t{end} - start));
    if (offset < 0) return natThrowArrayIndex(t, offset);
    const std::int64_t n = std::int64_t{end} - start;
    ArrayWindow out(t, array, true);
    // Room is demanded for the largest outcome, UTF-16 with its mark, before the encoding is
    // known: 10 characters need 22 bytes after offset even if 10 would do. The exception reports
    // offset + n.
    if (out.length() < offset + 2 * n + 2) return natThrowArrayIndex(t, narrow(offset + n));
    // Comes before the null test, so an empty range of a null string answers 0.
    if (n == 0) return answer(t, 0);
    if (isNull(s)) return status::kNullPointer;
    Chars text(t, s);
    if (static_cast<std::uint32_t>(end) > text.length()) return natThrowStringIndex(t, end);
    // Copied out because bestBytes goes over the text more than once and looks ahead for surrogate
    // pairs.
    std::vector<std::uint32_t> chars(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < chars.size(); ++i) chars[i] = text.at(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(i));
    const std::vector<std::uint8_t> bytes = bestBytes(chars);
    if (const VmStatus st = natStoreBytes(t, array, offset, bytes.data(), static_cast<std::uint32_t>(bytes.size())))
        return st;
    return answer(t, static_cast<std::uint32_t>(bytes.size()));
}

// Answers 1 when every character in the range had a byte, else 0. Characters without one are
// written as '?'.
VmStatus natStringToCp1252(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), array = natRefArg(t, 3);
    const std::int32_t start = natIntArg(t, 1), end = natIntArg(t, 2), offset = natIntArg(t, 4);
    // Bit 0 turns line feeds into carriage returns. Bit 1 stops at the first character without a
    // byte and also permits a null array, which makes the call a pure test.
    const std::uint32_t flags = natArgs(t)[5];
    if ((isNull(array) && !(flags & 2)) || isNull(s)) return status::kNullPointer;
    Chars text(t, s);
    if (start < 0) return natThrowStringIndex(t, start);
    if (end < start) return natThrowStringIndex(t, narrow(std::int64_t{end} - start));
    if (static_cast<std::uint32_t>(end) > text.length()) return natThrowStringIndex(t, end);
    const std::int64_t n = std::int64_t{end} - start;
    ArrayWindow out(t, isNull(array) ? 0 : array, true);
    if (!isNull(array)) {
        if (offset < 0) return natThrowArrayIndex(t, offset);
        // The last fitting offset is length - n: with 10 elements and 4 characters, 6 fits and 7
        // raises the exception with 11.
        if (offset > std::int64_t{out.length()} - n) return natThrowArrayIndex(t, narrow(offset + n));
    }
    bool all = true;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint32_t c = text.at(static_cast<std::uint32_t>(start + i));
        std::int32_t b = c == '\n' ? ((flags & 1) ? 13 : 10) : cp1252Byte(c);
        if (b < 0) b = '?', all = false;
        if (!isNull(array))
            if (const VmStatus st = out.set(static_cast<std::uint32_t>(offset + i), b)) return st;
        // The '?' for the failing character has already been stored when the scan stops.
        if (!all && (flags & 2)) break;
    }
    JavaSlot::setUnsignedByte(natArgs(t), all ? 1 : 0);
    return status::kOk;
}

// Answers 2 if a byte lies in low to high (exclusive), 1 if there is a line feed, and 0 otherwise,
// after turning carriage returns into line feeds. The array changes only in the last case.
VmStatus natBytesLineEnds(VmThread* t) {
    const ObjectRef array = natRefArg(t, 0);
    const std::int32_t start = natIntArg(t, 1), end = natIntArg(t, 2), low = natIntArg(t, 3), high = natIntArg(t, 4);
    if (isNull(array)) return status::kNullPointer;
    ArrayWindow w(t, array, true);
    if (start < 0 || static_cast<std::int64_t>(end) > w.length()) return status::kArrayIndex;
    if (end < start) return status::kIllegalArgument;
    bool lineFeed = false;
    for (std::int32_t i = start; i < end; ++i) {
        const std::int32_t b = w.get(static_cast<std::uint32_t>(i));
        // Takes precedence over line feeds seen earlier. With low not below high the test matches
        // nothing.
        if (b >= low && b < high) return answer(t, 2);
        lineFeed = lineFeed || b == '\n';
    }
    if (lineFeed) return answer(t, 1);
    // A second pass, because one line feed anywhere means the carriage returns must stay; only the
    // full first scan can rule that out.
    for (std::int32_t i = start; i < end; ++i)
        if (w.get(static_cast<std::uint32_t>(i)) == '\r')
            if (const VmStatus s = w.set(static_cast<std::uint32_t>(i), '\n')) return s;
    return answer(t, 0);
}

// Fills the table firstMatch needs: entry i is the length of the longest proper prefix of the
// pattern that also ends at i. ABAB gives 0, 0, 1, 2. Characters are compared without case
// folding.
VmStatus natBuildFailureTable(VmThread* t) {
    const ObjectRef pattern = natRefArg(t, 0), array = natRefArg(t, 1);
    if (isNull(pattern) || isNull(array)) return status::kNullPointer;
    Chars p(t, pattern);
    const std::uint32_t n = p.length();
    std::vector<std::int32_t> table(n);
    std::uint32_t k = 0;
    // Starts at 1: a single character has no proper prefix, so entry 0 keeps its initial zero.
    for (std::uint32_t i = 1; i < n; ++i) {
        while (k > 0 && p.at(i) != p.at(k)) k = static_cast<std::uint32_t>(table[k - 1]);
        if (p.at(i) == p.at(k)) ++k;
        table[i] = static_cast<std::int32_t>(k);
    }
    std::uint32_t bytes = 0;
    ObjectRef lock = 0;
    std::uint8_t* run = vmArrayLockRegion(t, array, 0, &bytes, &lock);
    // An empty pattern needs no storage, so a missing region is no error then. Otherwise the
    // lengths tell an array that is too short from a failed lock.
    if (!run && n > 0) return vmArrayLength(t, array) < n ? status::kIllegalArgument : status::kOutOfMemory;
    if (run) {
        // Entries are copied as raw 32-bit values, so the locked run must hold n of them and the
        // elements must be four bytes wide. Both ways out release the lock.
        if (bytes / 4 < n || vmArrayElementSize(t, array) != 4) {
            vmArrayUnlockRegion(t, array, lock);
            return status::kIllegalArgument;
        }
        std::copy(table.begin(), table.end(), reinterpret_cast<std::int32_t*>(run));
        vmArrayUnlockRegion(t, array, lock);
    }
    return status::kOk;
}

VmStatus natFindFirstPattern(VmThread* t) {
    const ObjectRef text = natRefArg(t, 1);
    // A null text passes length 0 here and is reported by findFirst.
    return findFirst(t, natRefArg(t, 0), text, isNull(text) ? 0 : vmArrayLength(t, text));
}

// Same search over a buffer object whose word 0 is the array and word 1 the count in use.
// findFirst caps that count at the array's real length.
VmStatus natFindFirstPatternInBuffer(VmThread* t) {
    const ObjectRef buffer = natRefArg(t, 1);
    if (isNull(buffer)) return status::kNullPointer;
    if (vmInstanceWords(t, buffer) < 2) return status::kIllegalArgument;
    const auto* w = reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, buffer));
    if (!w) return status::kOutOfMemory;
    return findFirst(t, natRefArg(t, 0), w[0], w[1]);
}

// Stores each word's start, and its exclusive end if an end array is given, from slot `first` on,
// and answers the number of words. "It's 5 o'clock" gives starts 0, 5, 7 and ends 4, 6, 14.
VmStatus natSplitWords(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), startArray = natRefArg(t, 1), endArray = natRefArg(t, 2);
    const std::int32_t first = natIntArg(t, 3);
    const bool mode = natIntArg(t, 4) != 0;
    if (isNull(s) || isNull(startArray)) return status::kNullPointer;
    ArrayWindow starts(t, startArray, false), ends(t, isNull(endArray) ? 0 : endArray, false);
    if (!isNull(endArray) && ends.length() != starts.length()) return status::kIllegalArgument;
    // The first slot must exist even if the text turns out to hold no words.
    if (first < 0 || static_cast<std::uint32_t>(first) >= starts.length()) return natThrowArrayIndex(t, -1);
    Chars text(t, s);
    std::uint32_t words = 0;
    VmStatus failure = status::kOk;
    for (std::uint32_t i = 0; i < text.length();) {
        if (!wordChar(text.at(i), mode)) {
            ++i;
            continue;
        }
        std::uint32_t j = i;
        while (j < text.length() && wordChar(text.at(j), mode)) ++j;
        if (!storeWord(t, starts, isNull(endArray) ? nullptr : &ends, static_cast<std::uint32_t>(first) + words,
                       static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), &failure))
            return failure;
        ++words;
        i = j;
    }
    return answer(t, words);
}

// Like natSplitWords but over a range of a markup buffer, storing starts and lengths. Null
// arguments answer 0 instead of failing.
VmStatus natScanWords(VmThread* t) {
    const ObjectRef buffer = natRefArg(t, 0), startArray = natRefArg(t, 3), lengthArray = natRefArg(t, 4);
    const std::int32_t start = natIntArg(t, 1), count = natIntArg(t, 2);
    if (isNull(buffer) || isNull(startArray) || isNull(lengthArray)) return answer(t, 0);
    ArrayWindow starts(t, startArray, false), lengths(t, lengthArray, false);
    if (starts.length() != lengths.length()) return status::kIllegalArgument;
    MarkupBufferReader reader(t, buffer, 0);
    if (!reader.valid()) return status::kIllegalArgument;
    if (start < 0 || count < 0 || std::int64_t{start} + count > reader.length()) return status::kArrayIndex;
    reader.seek(static_cast<std::uint32_t>(start));
    // run is the length of the word still open, 0 between words.
    std::uint32_t words = 0, run = 0;
    VmStatus failure = status::kOk;
    // One step beyond the range closes a word that reaches its end; nothing is read in that step
    // because i < count is tested first.
    for (std::int32_t i = 0; i <= count; ++i) {
        const bool word = i < count && wordChar(reader.next(), false);
        if (word) {
            ++run;
            continue;
        }
        if (run == 0) continue;
        // i is just past the word, so its start lies run characters back. For "ab cd" at start 10
        // the words close at i = 2 and i = 5, giving starts 10 and 13.
        if (!storeWord(t, starts, &lengths, words, start + i - static_cast<std::int32_t>(run),
                       static_cast<std::int32_t>(run), &failure))
            return failure;
        ++words;
        run = 0;
    }
    return answer(t, words);
}

} // namespace tarnel::jvm
