// The character and string natives: classification and case mapping of one
// character (Unicode 3.2, UnicodeData.h), and comparison, hashing,
// searching, case conversion, copying and appending of strings and string
// buffers. A string holds bytes (U+0000..U+00FF) or 16-bit characters;
// every native reads both alike, so equal texts compare equal. A string
// buffer is an object with word 0 its value array and word 1 its count.
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/VmThread.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/graphics/UnicodeData.h"
#include "jvm/natives/CoreNatives.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/StringNatives.h"

#include <algorithm>
#include <vector>

namespace tarnel::jvm {

namespace {

// Characters of a string or array, read through a window.
class Text {
public:
    // The length is taken once, when the window opens, and a null reference reads as an empty
    // text. Natives for which null is an error therefore have to test for it themselves.
    Text(VmThread* thread, ObjectRef s) : window_(thread, s, true), length_(s ? window_.length() : 0) {}
    std::uint32_t length() const { return length_; }
    // There is no range check at this level; the callers keep i below length().
    std::uint32_t at(std::uint32_t i) { return static_cast<std::uint32_t>(window_.get(i)); }
    bool wide() const { return window_.elementShift() != 0; }

private:
    // The window has to stay declared before the length, because members are initialised in this
    // order and the length is read from the window.
    ArrayWindow window_;
    std::uint32_t length_;
};

bool isNull(ObjectRef r) { return vmRefHandle(r) == 0; }
// Only the low 16 bits of the cell count, so an argument of -1 is read as U+FFFF.
std::uint32_t charArg(VmThread* t, std::uint32_t i) { return natArgs(t)[i] & 0xFFFF; }
// The result goes into the first argument cell and overwrites argument 0. A native must have read
// what it needs from there before it answers.
VmStatus answer(VmThread* t, std::uint32_t v) {
    JavaSlot::setInt(natArgs(t), v);
    return status::kOk;
}
// Taking a bool matters for the callers that pass a masked value: 0x100 becomes true and is stored
// as 1, where a plain cut to a byte would give 0.
VmStatus answerBool(VmThread* t, bool v) {
    JavaSlot::setUnsignedByte(natArgs(t), v ? 1 : 0);
    return status::kOk;
}
VmStatus answerRef(VmThread* t, ObjectRef r) {
    JavaSlot::setReference(natArgs(t), r);
    return status::kOk;
}

// With é (U+00E9) decomposed into e and a combining accent, the answer is e. The parts start
// uninitialised and the count is not looked at, so this relies on reDecompose filling parts[0] for
// every character, including one that has no decomposition.
std::uint32_t baseChar(std::uint32_t c) {
    std::uint32_t parts[3], n = 0;
    reDecompose(c, parts, 3, &n);
    return parts[0];
}

// A new array of `n` chars (wide) or bytes, marked a string when asked.
ObjectRef newStorage(VmThread* t, bool wide, std::uint32_t n, bool asString) {
    const ObjectRef a = vmNewArray(t, wide ? jtype::kChar : jtype::kByte, static_cast<std::int32_t>(n), false);
    if (!a || !asString) return a;
    // A char array takes this path as well as a byte array, whatever the callee's name suggests.
    return vmByteArrayToString(t, natServiceVm(t), a, false);
}

// Fills a new array or string from characters.
ObjectRef storageOf(VmThread* t, const std::vector<std::uint16_t>& chars, bool wide, bool asString) {
    // A caller passing wide as false must know that every character fits in a byte. The answer 0
    // covers a failed allocation as well as a failed store, and the callers turn both into
    // kOutOfMemory.
    const ObjectRef a = newStorage(t, wide, static_cast<std::uint32_t>(chars.size()), asString);
    if (!a) return 0;
    ArrayWindow w(t, a, true);
    for (std::uint32_t i = 0; i < chars.size(); ++i)
        if (w.set(i, chars[i])) return 0;
    return a;
}

// The usual Java string hash over the first n characters, wrapping at 32 bits: "ab" gives 97 * 31
// + 98 = 3105. With `lower` each character is mapped before it counts, so "AB" then hashes like
// "ab". The caller keeps n within the text.
std::uint32_t hashOf(Text& s, std::uint32_t n, bool lower) {
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; i < n; ++i) h = 31 * h + (lower ? reToLower(s.at(i)) & 0xFFFF : s.at(i));
    return h;
}

// Key characters: letters exactly Lu or Ll, numbers and '@', '*', '#', '_',
// after lower-casing. Answers the CRC-32 register and whether any counted.
std::uint32_t keyCrc(Text& s, std::uint32_t from, std::uint32_t n, bool* any) {
    // The register starts with all bits set and is returned as it stands, without a final
    // inversion. The callers have checked that from + n lies within the text, so the sum cannot
    // wrap.
    std::uint32_t reg = 0xFFFFFFFF;
    *any = false;
    for (std::uint32_t i = from; i < from + n; ++i) {
        const std::uint32_t c = reToLower(s.at(i));
        const std::uint32_t p = reCharProperties(c);
        if (p == charcat::kLu || p == charcat::kLl || (p & 0x700) || c == '@' || c == '*' || c == '#' || c == '_') {
            // Only the low byte of the character enters the sum: U+0141 is lower-cased to U+0142
            // and counts as 0x42.
            reg = crc32UpdateByte(reg, static_cast<std::uint8_t>(c));
            *any = true;
        }
    }
    return reg;
}

// A snapshot of the two words. It goes stale as soon as setBufferWord runs, so code that replaces
// the value array has to read the words again.
struct BufferWords {
    ObjectRef value;
    std::uint32_t count;
};
// A value of 0 tells the caller that there is no text to work on. The count is passed on as stored
// and not compared with the array's length; readers that walk the text limit it themselves.
BufferWords bufferWords(VmThread* t, ObjectRef buffer) {
    if (vmInstanceWords(t, buffer) < 2) return {0, 0};  // no value or count words: no text
    const auto* w = reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, buffer));
    return w ? BufferWords{w[0], w[1]} : BufferWords{0, 0};
}
// The word index is not checked here. The callers have already seen a non-null value from
// bufferWords, which proves that the object has at least two words.
VmStatus setBufferWord(VmThread* t, ObjectRef buffer, unsigned word, std::uint32_t value) {
    auto* w = reinterpret_cast<std::uint32_t*>(vmLockObject(t, buffer));
    // A failed lock has changed nothing and leaves nothing to unlock.
    if (!w) return status::kOutOfMemory;
    w[word] = value;
    vmUnlockObject(t, buffer);
    return status::kOk;
}

// Replaces a byte value array by a char array of the same length.
VmStatus widenBuffer(VmThread* t, ObjectRef buffer) {
    // The whole array is converted, not just the part in use: 16 bytes with a count of 5 become 16
    // chars, so capacity and count stay valid. The new array is stored only after it has been
    // filled, so a failed allocation leaves the buffer as it was.
    const BufferWords b = bufferWords(t, buffer);
    if (isNull(b.value)) return status::kNullPointer;
    Text old(t, b.value);
    // An array that is already wide is kept, which makes a repeated call harmless.
    if (old.wide()) return status::kOk;
    std::vector<std::uint16_t> chars(old.length());
    for (std::uint32_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<std::uint16_t>(old.at(i));
    const ObjectRef wide = storageOf(t, chars, true, false);
    if (!wide) return status::kOutOfMemory;
    return setBufferWord(t, buffer, 0, wide);
}

// Appends `count` elements of the source array from `start` (-1: to its end).
VmStatus appendRange(VmThread* t, ObjectRef buffer, ObjectRef source, std::int32_t start, std::int32_t count) {
    NativeCallScope scope;
    if (isNull(buffer) || isNull(source)) return status::kNullPointer;
    Text src(t, source);
    // A source of 10 elements with start 4 gives a count of 6. A start beyond the end gives a
    // negative count, which the next test rejects.
    if (count == -1) count = static_cast<std::int32_t>(static_cast<std::int64_t>(src.length()) - start);
    // The sum is formed in 64 bits so that two large values cannot wrap round and pass. It is
    // tested before the buffer is changed, so a bad range leaves the buffer alone.
    if (start < 0 || count < 0 || std::uint64_t{static_cast<std::uint32_t>(start)} + static_cast<std::uint32_t>(count) > src.length())
        return status::kArrayIndex;
    if (src.wide())
        if (const VmStatus s = widenBuffer(t, buffer)) return s;
    // This read has to follow the widening, which may have put a different array into word 0.
    const BufferWords b = bufferWords(t, buffer);
    if (isNull(b.value)) return status::kNullPointer;
    const std::uint64_t needed = std::uint64_t{b.count} + static_cast<std::uint32_t>(count);
    // The resize takes a signed 32-bit length, so a larger total cannot be asked for.
    if (needed > 0x7FFFFFFF) return status::kOutOfMemory;
    ArrayWindow value(t, b.value, true);
    if (value.length() < needed) {
        // Growth goes to twice the count plus 2, or to the needed length if that is more. Adding 1
        // character to 16 asks for 34 elements, adding 20 to 3 asks for 23.
        const std::uint64_t grown = std::max<std::uint64_t>(2 * std::uint64_t{b.count} + 2, needed);
        VmStatus s = grown > 0x7FFFFFFF ? status::kOutOfMemory : value.resize(static_cast<std::int32_t>(grown));
        // When there is no room for the generous size, the exact one is tried before giving up.
        // Other errors are returned at once.
        if (s == status::kOutOfMemory) s = value.resize(static_cast<std::int32_t>(needed));
        if (s) return s;
    }
    // Elements are copied one at a time through both windows, so a byte source can be added to a
    // char buffer.
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i)
        if (const VmStatus s = value.set(b.count + i, static_cast<std::int32_t>(src.at(static_cast<std::uint32_t>(start) + i))))
            return s;
    value.unlock();
    // The count is stored last. If a copy step fails, the buffer keeps its old count and the
    // characters written so far are not part of its text.
    return setBufferWord(t, buffer, 1, static_cast<std::uint32_t>(needed));
}

// Rows 41 and 42: the same string when nothing changes (scanned below 1024
// characters), else a new one, wide only when it must be.
VmStatus convertCase(VmThread* t, bool upper) {
    NativeCallScope scope;
    const ObjectRef s = natRefArg(t, 0);
    if (isNull(s)) return status::kNullPointer;
    Text text(t, s);
    const std::uint32_t n = text.length();
    // Only one category can change in each direction: lower-case letters when converting up,
    // upper-case letters when converting down.
    const std::uint32_t changing = upper ? charcat::kLl : charcat::kLu;
    if (n < 1024) {
        bool changes = false;
        // The test looks at the category, not at the mapping. A letter such as ß is lower case but
        // has no single upper-case character, so it still leads to a new string with the same
        // text.
        for (std::uint32_t i = 0; i < n && !changes; ++i) changes = reCharProperties(text.at(i)) == changing;
        if (!changes) return answerRef(t, s);
    }
    std::vector<std::uint16_t> chars(n);
    // A wide source stays wide even if the result would fit in bytes. A byte source becomes wide
    // when a mapping leaves the byte range, as with ÿ (U+00FF), whose upper case is U+0178.
    bool wide = text.wide();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = text.at(i);
        chars[i] = static_cast<std::uint16_t>(upper ? reToUpper(c) : reToLower(c));
        wide = wide || chars[i] > 0xFF;
    }
    const ObjectRef r = storageOf(t, chars, wide, true);
    if (!r) return status::kOutOfMemory;
    return answerRef(t, r);
}

// The first differing pair decides, otherwise the difference in length does: "abc" against "abd"
// gives 99 - 100 = -1, and "ab" against "abcd" gives -2.
int compareTexts(Text& a, Text& b, bool ignoreCase) {
    const std::uint32_t n = std::min(a.length(), b.length());
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t x = a.at(i), y = b.at(i);
        // Case is folded by upper-casing both sides and keeping 16 bits, so the values compared
        // stay in character range.
        if (ignoreCase) x = reToUpper(x) & 0xFFFF, y = reToUpper(y) & 0xFFFF;
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
    return static_cast<int>(a.length()) - static_cast<int>(b.length());
}

// Rows 45 and 48: `count` characters from `offset` as bytes when all fit, else as chars.
VmStatus compact(VmThread* t) {
    NativeCallScope scope;
    const ObjectRef s = natRefArg(t, 0);
    if (isNull(s)) return status::kNullPointer;
    const std::int32_t offset = natIntArg(t, 1), count = natIntArg(t, 2);
    Text text(t, s);
    // Both signs are tested before the casts, and the 64-bit sum cannot wrap. A count of 0 at the
    // very end of the text is allowed.
    if (offset < 0 || count < 0 || std::uint64_t{static_cast<std::uint32_t>(offset)} + static_cast<std::uint32_t>(count) > text.length())
        return status::kArrayIndex;
    std::vector<std::uint16_t> chars(static_cast<std::uint32_t>(count));
    // The width follows from the selected characters alone. A wide text whose selected range stays
    // within U+00FF gives a byte array, and so does an empty range.
    bool wide = false;
    for (std::uint32_t i = 0; i < chars.size(); ++i) {
        chars[i] = static_cast<std::uint16_t>(text.at(static_cast<std::uint32_t>(offset) + i));
        wide = wide || chars[i] > 0xFF;
    }
    const ObjectRef r = storageOf(t, chars, wide, false);
    return r ? answerRef(t, r) : status::kOutOfMemory;
}

} // namespace

VmStatus natStoreBytes(VmThread* thread, ObjectRef array, std::int32_t offset, const std::uint8_t* bytes, std::uint32_t n) {
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    ArrayWindow out(thread, array, true);
    // The offset counts elements, not bytes. All n elements must fit before the first one is
    // written; n = 0 at an offset equal to the length passes.
    if (offset < 0 || std::uint64_t{static_cast<std::uint32_t>(offset)} + n > out.length()) return status::kArrayIndex;
    // A byte array takes the data in one block. Wider elements are set one by one, each from an
    // unsigned byte, so 0xE9 is stored as 0x00E9.
    if (out.elementShift() == 0) return out.write(bytes, static_cast<std::uint32_t>(offset), n);
    for (std::uint32_t i = 0; i < n; ++i)
        if (const VmStatus s = out.set(static_cast<std::uint32_t>(offset) + i, bytes[i])) return s;
    return status::kOk;
}

// Compares at most `limit` characters without regard to case. A null reference counts as an empty
// text here, so callers for which null is an error test it first.
int natCollate(VmThread* thread, ObjectRef a, ObjectRef b, std::int32_t limit) {
    Text x(thread, a), y(thread, b);
    const std::int64_t n = std::min<std::int64_t>({x.length(), y.length(), limit});
    // The index is compared as a signed 64-bit value: a negative limit makes n negative, and an
    // unsigned comparison would then run far past both texts.
    for (std::uint32_t i = 0; static_cast<std::int64_t>(i) < n; ++i) {
        std::uint32_t p = reToUpper(x.at(i)), q = reToUpper(y.at(i));
        if (p == q) continue;
        // Two different ASCII characters are settled here, without a decomposition.
        if (p < 128 && q < 128) return static_cast<int>(p) - static_cast<int>(q);
        // Accents are ignored: a character beyond ASCII compares by its base character.
        if (p >= 128) p = reToUpper(baseChar(p));
        // é against E shows the path: é is upper-cased to É, which is beyond ASCII, its base is E,
        // both sides are now equal and the loop goes on.
        if (q >= 128) q = reToUpper(baseChar(q));
        if (p != q) return static_cast<int>(p) - static_cast<int>(q);
    }
    // Reaching the limit counts as equal. "ab" against "abcd" gives 0 with limit 2, but -2 with
    // limit 3, because the shorter text ended first. A limit of 0 or less always gives 0.
    return n == limit ? 0 : static_cast<int>(x.length()) - static_cast<int>(y.length());
}

// --- characters ------------------------------------------------------------------------------

VmStatus natCharBase(VmThread* t) { return answer(t, baseChar(charArg(t, 0))); }
VmStatus natCharToLower(VmThread* t) { return answer(t, reToLower(charArg(t, 0)) & 0xFFFF); }
VmStatus natCharToUpper(VmThread* t) { return answer(t, reToUpper(charArg(t, 0)) & 0xFFFF); }
// A single category is tested by equality; the group tests that follow use masks instead.
VmStatus natCharIsLowerCase(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) == charcat::kLl); }
VmStatus natCharIsUpperCase(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) == charcat::kLu); }
// The mask takes in the five lowest category bits. It shares no bit with the masks of the other
// group tests below, so a change to one of them has to keep clear of the rest.
VmStatus natCharIsLetter(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) & 0x1F); }
VmStatus natCharIsNumber(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) & 0x700); }
VmStatus natCharIsSeparator(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) & 0x3800); }
VmStatus natCharIsOther(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) & 0x7C000); }
VmStatus natCharIsPunctuation(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) & 0x3F80000); }
VmStatus natCharIsSymbol(VmThread* t) { return answerBool(t, reCharProperties(charArg(t, 0)) & 0x3C000000); }

// --- strings ----------------------------------------------------------------------------------

VmStatus natStorageLength(VmThread* t) {
    return natAnswerIntOf(t, [&](ObjectRef s) { return vmArrayLength(t, s); });
}

VmStatus natIsByteString(VmThread* t) {
    // Any element size other than 1 answers 0.
    return natAnswerIntOf(t, [&](ObjectRef s) { return vmArrayElementSize(t, s) == 1 ? 1 : 0; });
}

VmStatus natStringElementSize(VmThread* t) {
    return natAnswerIntOf(t, [&](ObjectRef s) { return vmArrayElementSize(t, s); });
}

VmStatus natStringCharAt(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0);
    const std::int32_t index = natIntArg(t, 1);
    if (isNull(s)) return status::kNullPointer;
    Text text(t, s);
    // The sign is tested before the cast, and the exception carries the index as it was passed. An
    // empty string throws for every index.
    if (index < 0 || static_cast<std::uint32_t>(index) >= text.length()) return natThrowStringIndex(t, index);
    return answer(t, text.at(static_cast<std::uint32_t>(index)));
}

VmStatus natStringGetChars(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), array = natRefArg(t, 3);
    const std::int32_t begin = natIntArg(t, 1), end = natIntArg(t, 2), to = natIntArg(t, 4);
    if (isNull(s) || isNull(array)) return status::kNullPointer;
    Text text(t, s);
    // The order of these tests decides which value the exception reports: first a negative begin,
    // then the negative length, then an end beyond the text.
    if (begin < 0) return natThrowStringIndex(t, begin);
    // Begin 5 and end 3 report -2. The difference is formed in 64 bits because a very negative end
    // would overflow 32.
    if (end < begin) return natThrowStringIndex(t, static_cast<std::int32_t>(static_cast<std::int64_t>(end) - begin));
    if (static_cast<std::uint32_t>(end) > text.length()) return natThrowStringIndex(t, end);
    ArrayWindow out(t, array, true);
    // The tests above ensure 0 <= begin <= end, so the subtraction cannot go below zero.
    const std::uint32_t n = static_cast<std::uint32_t>(end - begin);
    if (to < 0) return natThrowArrayIndex(t, to);
    // The index reported is the end of the wanted range: 5 characters to position 8 of a shorter
    // array report 13. Nothing has been copied yet at this point.
    if (std::uint64_t{static_cast<std::uint32_t>(to)} + n > out.length())
        return natThrowArrayIndex(t, static_cast<std::int32_t>(static_cast<std::int64_t>(to) + n));
    for (std::uint32_t i = 0; i < n; ++i)
        if (const VmStatus st = out.set(static_cast<std::uint32_t>(to) + i,
                                        static_cast<std::int32_t>(text.at(static_cast<std::uint32_t>(begin) + i))))
            return st;
    return status::kOk;
}

VmStatus natStringEquals(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), o = natRefArg(t, 1);
    if (isNull(s)) return status::kNullPointer;
    // A null argument is simply unequal, while a null receiver is an error.
    if (isNull(o)) return answerBool(t, false);
    if (s == o) return answerBool(t, true);
    // The type is tested before the object is read as text, so an array with the same characters
    // that is not marked as a string is unequal.
    if (!vmObjectIsString(vmRefToHeader(natServiceVm(t), o))) return answerBool(t, false);
    Text a(t, s), b(t, o);
    if (a.length() != b.length()) return answerBool(t, false);
    for (std::uint32_t i = 0; i < a.length(); ++i)
        if (a.at(i) != b.at(i)) return answerBool(t, false);
    return answerBool(t, true);
}

VmStatus natStringCompareTo(VmThread* t) {
    if (isNull(natRefArg(t, 0)) || isNull(natRefArg(t, 1))) return status::kNullPointer;
    Text a(t, natRefArg(t, 0)), b(t, natRefArg(t, 1));
    // A negative difference is stored as its two's complement bits, so -1 goes out as 0xFFFFFFFF.
    return answer(t, static_cast<std::uint32_t>(compareTexts(a, b, false)));
}

VmStatus natStringCompareIgnoreCase(VmThread* t) {
    if (isNull(natRefArg(t, 0)) || isNull(natRefArg(t, 1))) return status::kNullPointer;
    Text a(t, natRefArg(t, 0)), b(t, natRefArg(t, 1));
    return answer(t, static_cast<std::uint32_t>(compareTexts(a, b, true)));
}

VmStatus natStringCollate(VmThread* t) {
    // Argument 0 is only tested for null; the two texts compared are arguments 1 and 2, and
    // argument 3 is the limit.
    if (isNull(natRefArg(t, 0)) || isNull(natRefArg(t, 1)) || isNull(natRefArg(t, 2))) return status::kNullPointer;
    return answer(t, static_cast<std::uint32_t>(natCollate(t, natRefArg(t, 1), natRefArg(t, 2), natIntArg(t, 3))));
}

VmStatus natStringRegionMatches(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), other = natRefArg(t, 3);
    const bool ignoreCase = natIntArg(t, 1) != 0;
    const std::int32_t offset = natIntArg(t, 2), otherOffset = natIntArg(t, 4), length = natIntArg(t, 5);
    if (isNull(s) || isNull(other)) return status::kNullPointer;
    // This comes before the offset tests, so an empty or negative length matches even with offsets
    // outside the texts.
    if (length < 1) return answerBool(t, true);
    if (offset < 0 || otherOffset < 0) return answerBool(t, false);
    Text a(t, s), b(t, other);
    const auto n = static_cast<std::uint32_t>(length);
    // A region that runs past either text is a mismatch, not an error.
    if (std::uint64_t{static_cast<std::uint32_t>(offset)} + n > a.length() ||
        std::uint64_t{static_cast<std::uint32_t>(otherOffset)} + n > b.length())
        return answerBool(t, false);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t x = a.at(static_cast<std::uint32_t>(offset) + i), y = b.at(static_cast<std::uint32_t>(otherOffset) + i);
        if (ignoreCase) x = reToUpper(x), y = reToUpper(y);
        if (x != y) return answerBool(t, false);
    }
    return answerBool(t, true);
}

VmStatus natStringStartsWith(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), prefix = natRefArg(t, 1);
    const std::int32_t offset = natIntArg(t, 2);
    if (isNull(s) || isNull(prefix)) return status::kNullPointer;
    Text a(t, s), p(t, prefix);
    // The signed 64-bit difference goes negative when the prefix is longer than the text, for
    // example 3 - 5 = -2, and then no offset passes. An empty prefix matches at every offset from
    // 0 up to and including the length.
    if (offset < 0 || static_cast<std::int64_t>(offset) > static_cast<std::int64_t>(a.length()) - p.length())
        return answerBool(t, false);
    for (std::uint32_t i = 0; i < p.length(); ++i)
        if (a.at(static_cast<std::uint32_t>(offset) + i) != p.at(i)) return answerBool(t, false);
    return answerBool(t, true);
}

VmStatus natStringHash(VmThread* t) {
    if (isNull(natRefArg(t, 0))) return status::kNullPointer;
    Text s(t, natRefArg(t, 0));
    // The hash is worked out anew on each call; an empty string gives 0.
    return answer(t, hashOf(s, s.length(), false));
}

VmStatus natStringHashLowerCase(VmThread* t) {
    if (isNull(natRefArg(t, 0))) return status::kNullPointer;
    Text s(t, natRefArg(t, 0));
    return answer(t, hashOf(s, s.length(), true));
}

VmStatus natBufferHash(VmThread* t) {
    const ObjectRef buffer = natRefArg(t, 0);
    if (isNull(buffer)) return status::kNullPointer;
    const BufferWords b = bufferWords(t, buffer);
    if (isNull(b.value)) return status::kNullPointer;
    Text s(t, b.value);
    // Only the characters in use are hashed, so a buffer hashes like a string with the same text.
    // The smaller of count and array length keeps the walk inside the array.
    return answer(t, hashOf(s, std::min(b.count, s.length()), false));
}

VmStatus natStringKeyCrc(VmThread* t) {
    if (isNull(natRefArg(t, 0))) return status::kNullPointer;
    Text s(t, natRefArg(t, 0));
    if (s.length() == 0) return answer(t, 0);
    bool any = false;
    // `any` is not looked at here: a non-empty string without a key character answers the start
    // value 0xFFFFFFFF, whereas natCharsKeyCrc answers 0 in that case.
    return answer(t, keyCrc(s, 0, s.length(), &any));
}

VmStatus natCharsKeyCrc(VmThread* t) {
    const ObjectRef a = natRefArg(t, 0);
    const std::int32_t offset = natIntArg(t, 1), count = natIntArg(t, 2);
    if (isNull(a)) return status::kNullPointer;
    Text s(t, a);
    if (offset < 0 || count < 0 || std::uint64_t{static_cast<std::uint32_t>(offset)} + static_cast<std::uint32_t>(count) > s.length())
        return status::kArrayIndex;
    bool any = false;
    const std::uint32_t crc = keyCrc(s, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count), &any);
    return answer(t, any ? crc : 0);
}

VmStatus natStringLastIndexOfChar(VmThread* t) {
    if (isNull(natRefArg(t, 0))) return status::kNullPointer;
    Text s(t, natRefArg(t, 0));
    const std::uint32_t c = charArg(t, 1);
    std::int64_t from = natIntArg(t, 2);
    // In an empty string this gives -1, so the loop does not run. The index is signed and 64 bits
    // wide so that it can step below 0 and end the loop.
    if (from >= s.length()) from = static_cast<std::int64_t>(s.length()) - 1;
    for (std::int64_t i = from; i >= 0; --i)
        if (s.at(static_cast<std::uint32_t>(i)) == c) return answer(t, static_cast<std::uint32_t>(i));
    return answer(t, 0xFFFFFFFF);
}

VmStatus natStringIndexOfChar(VmThread* t) {
    if (isNull(natRefArg(t, 0))) return status::kNullPointer;
    Text s(t, natRefArg(t, 0));
    const std::uint32_t c = charArg(t, 1);
    const std::int64_t from = std::max<std::int64_t>(natIntArg(t, 2), 0);
    // Argument 3 is an exclusive end, cut to the length of the text. An end at or before the start
    // finds nothing.
    const std::int64_t to = std::min<std::int64_t>(natIntArg(t, 3), s.length());
    for (std::int64_t i = from; i < to; ++i)
        if (s.at(static_cast<std::uint32_t>(i)) == c) return answer(t, static_cast<std::uint32_t>(i));
    return answer(t, 0xFFFFFFFF);
}

VmStatus natStringIndexOf(VmThread* t) {
    if (isNull(natRefArg(t, 0)) || isNull(natRefArg(t, 1))) return status::kNullPointer;
    Text s(t, natRefArg(t, 0)), p(t, natRefArg(t, 1));
    const std::int64_t last = static_cast<std::int64_t>(s.length()) - p.length();
    std::int64_t from = std::max<std::int64_t>(natIntArg(t, 2), 0);
    // Two cases meet here. An empty pattern is found at the start position, at most at the end of
    // the text: length 5 and start 9 give 5. For any other pattern the length lies beyond `last`,
    // so the loop is skipped and the answer is -1.
    if (from > last) from = s.length();
    if (p.length() == 0) return answer(t, static_cast<std::uint32_t>(from));
    // Each position up to `last` leaves room for the whole pattern, so i + k stays inside the
    // text.
    for (std::int64_t i = from; i <= last; ++i) {
        std::uint32_t k = 0;
        while (k < p.length() && s.at(static_cast<std::uint32_t>(i) + k) == p.at(k)) ++k;
        if (k == p.length()) return answer(t, static_cast<std::uint32_t>(i));
    }
    return answer(t, 0xFFFFFFFF);
}

VmStatus natStringToLowerCase(VmThread* t) { return convertCase(t, false); }
VmStatus natStringToUpperCase(VmThread* t) { return convertCase(t, true); }

VmStatus natStringToLatin1(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), array = natRefArg(t, 1);
    const std::int32_t offset = natIntArg(t, 2);
    if (isNull(s) || isNull(array)) return status::kNullPointer;
    Text text(t, s);
    std::vector<std::uint8_t> bytes(text.length());
    for (std::uint32_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t c = text.at(i);
        // é (U+00E9) is stored as 0xE9, while the euro sign (U+20AC) becomes '?'.
        bytes[i] = static_cast<std::uint8_t>(c > 0xFF ? '?' : c);
    }
    // The bytes are gathered first, so the room in the array is checked for the whole text before
    // any of it is stored.
    return natStoreBytes(t, array, offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

VmStatus natStringReplaceChar(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), array = natRefArg(t, 1);
    const std::uint32_t from = charArg(t, 2), to = charArg(t, 3);
    if (isNull(s) || isNull(array)) return status::kNullPointer;
    Text text(t, s);
    ArrayWindow out(t, array, true);
    for (std::uint32_t i = 0; i < text.length(); ++i) {
        const std::uint32_t c = text.at(i);
        // The copy fills the caller's array from index 0 with one element per character. If a
        // store fails, the elements before it have already been written.
        if (const VmStatus st = out.set(i, static_cast<std::int32_t>(c == from ? to : c))) return st;
    }
    return status::kOk;
}

VmStatus natCopyStringStorage(VmThread* t) {
    NativeCallScope scope;
    const ObjectRef s = natRefArg(t, 0);
    if (isNull(s)) return status::kNullPointer;
    Text text(t, s);
    std::vector<std::uint16_t> chars(text.length());
    for (std::uint32_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<std::uint16_t>(text.at(i));
    // The copy keeps the width of the source, even when wide characters would all fit in bytes,
    // and is left as a plain array, not marked as a string.
    const ObjectRef r = storageOf(t, chars, text.wide(), false);
    return r ? answerRef(t, r) : status::kOutOfMemory;
}

// Row 43: the string takes over the array's storage. Only a byte or char
// array can become a string's text; any other object would leave the
// string holding elements no string reader understands.
VmStatus natAdoptStorage(VmThread* t) {
    const ObjectRef s = natRefArg(t, 0), array = natRefArg(t, 1);
    if (isNull(s) || isNull(array)) return status::kNullPointer;
    VmInstance* vm = natServiceVm(t);
    const std::uint8_t *hs = vmRefToHeader(vm, s), *ha = vmRefToHeader(vm, array);
    // An object that is not an array gets kind 0, so the test below turns it away along with
    // arrays of other element types.
    const std::uint32_t kind = vmObjectIsArray(ha) ? vmObjectElementType(ha) : 0;
    if (!vmObjectIsString(hs) || (kind != jtype::kByte && kind != jtype::kChar)) return status::kIllegalArgument;
    return vmBecome(t, s, array);
}

VmStatus natCompactChars(VmThread* t) { return compact(t); }
VmStatus natCompactText(VmThread* t) { return compact(t); }

VmStatus natConcatStorage(VmThread* t) {
    const ObjectRef first = natRefArg(t, 0), destination = natRefArg(t, 1), second = natRefArg(t, 2);
    if (isNull(first) || isNull(destination) || isNull(second)) return status::kNullPointer;
    Text a(t, first), b(t, second);
    ArrayWindow out(t, destination, true);
    // The destination is argument 1, between the two sources, and may be longer than needed;
    // elements behind the joined text are left alone. Texts of 3 and 4 characters need 7 elements,
    // and the second one starts at index 3.
    if (std::uint64_t{a.length()} + b.length() > out.length()) return status::kArrayIndex;
    for (std::uint32_t i = 0; i < a.length(); ++i)
        if (const VmStatus s = out.set(i, static_cast<std::int32_t>(a.at(i)))) return s;
    for (std::uint32_t i = 0; i < b.length(); ++i)
        if (const VmStatus s = out.set(a.length() + i, static_cast<std::int32_t>(b.at(i)))) return s;
    return status::kOk;
}

// --- string buffers ----------------------------------------------------------------------------

VmStatus natBufferWiden(VmThread* t) {
    NativeCallScope scope;
    if (isNull(natRefArg(t, 0))) return status::kNullPointer;
    return widenBuffer(t, natRefArg(t, 0));
}

VmStatus natBufferReverse(VmThread* t) {
    const ObjectRef buffer = natRefArg(t, 0);
    if (isNull(buffer)) return status::kNullPointer;
    const BufferWords b = bufferWords(t, buffer);
    if (isNull(b.value)) return status::kNullPointer;
    ArrayWindow w(t, b.value, true);
    // Only the part in use is reversed, so spare capacity stays behind the text.
    const std::uint32_t n = std::min(b.count, w.length());
    // Pairs are swapped from the outside in. With 5 characters, 0 swaps with 4 and 1 with 3, while
    // the middle one stays where it is.
    for (std::uint32_t i = 0; i < n / 2; ++i) {
        const std::int32_t x = w.get(i), y = w.get(n - 1 - i);
        if (const VmStatus s = w.set(i, y)) return s;
        if (const VmStatus s = w.set(n - 1 - i, x)) return s;
    }
    return status::kOk;  // the buffer stays in cell 0
}

// Start 0 with count -1 takes in the whole source array. No answer is stored on this path, so
// argument 0, the buffer, remains in its cell as the result.
VmStatus natBufferAppend(VmThread* t) { return appendRange(t, natRefArg(t, 0), natRefArg(t, 1), 0, -1); }

VmStatus natBufferAppendRange(VmThread* t) {
    // Arguments 2 and 3 are the start and the count; a count of -1 runs to the end of the source.
    return appendRange(t, natRefArg(t, 0), natRefArg(t, 1), natIntArg(t, 2), natIntArg(t, 3));
}

VmStatus natBufferAppendBuffer(VmThread* t) {
    const ObjectRef source = natRefArg(t, 1);
    if (isNull(natRefArg(t, 0)) || isNull(source)) return status::kNullPointer;
    const ObjectRef value = bufferWords(t, source).value;
    // A source buffer without a value array has nothing to add, which counts as success.
    if (isNull(value)) return status::kOk;
    // The range is checked against the length of the source's value array. The count word of the
    // source buffer is not consulted.
    return appendRange(t, natRefArg(t, 0), value, natIntArg(t, 2), natIntArg(t, 3));
}

} // namespace tarnel::jvm
