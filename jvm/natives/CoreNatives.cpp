/*
 * Implements natives for class objects, strings, arrays, number text and floating point. They take
 * their arguments from the thread's cells, put a result over cell 0 and return a status. A long or
 * double fills two cells, low word first, which shifts the cells of the arguments after it. Array
 * data may lie in pieces, so fills and comparisons go one contiguous run at a time, and text is
 * written through a window that can grow the array. The number natives build their text natively
 * first and then share one writer.
 */
#include "jvm/natives/CoreNatives.h"

#include "jvm/core/ClassInit.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/MathKernels.h"
#include "jvm/core/SoftFloat.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// The index is the digit's value, 0 to 35, which is why a radix can't go above 36.
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// `i` is the cell of the low word; the high word is in the next one.
std::uint64_t doubleArg(VmThread* t, std::uint32_t i) {
    const std::uint32_t* c = natArgs(t) + i;
    return vmDoubleBits(c[0], c[1]);
}
// Overwrites cells 0 and 1, so arguments there must be read beforehand.
void setLong64(VmThread* t, std::uint64_t v) {
    JavaSlot::setLong(natArgs(t), static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
}
void setBool(VmThread* t, bool v) { JavaSlot::setInt(natArgs(t), v ? 1 : 0); }

// The element kind of a class object's type letter, float and double arrays
// included (their class objects carry 'F' and 'D'); 10 for a plain class.
std::uint32_t letterKind(std::uint32_t letter) {
    if (letter == 'F') return jtype::kFloat;
    if (letter == 'D') return jtype::kDouble;
    return vmTypeLetterKind(letter);
}

// Marks the types that natIsInstance and natIsAssignableFrom decide themselves and do not hand to
// the general class object tests.
bool isFloatingLetter(std::uint32_t letter) { return letter == 'F' || letter == 'D'; }

} // namespace

std::string natRadixText(std::int64_t value, std::int32_t radix) {
    // A radix outside 2 to 36 silently becomes 10, as with Java's own toString.
    if (radix < 2 || radix > 36) radix = 10;
    // The longest text is the smallest value in radix 2: 64 digits and a minus sign, 65
    // characters.
    char buffer[66];
    char* p = buffer + sizeof buffer;
    const bool negative = value < 0;
    // Digits come from the negative side, so the most negative value needs no special case.
    std::int64_t v = negative ? value : -value;
    // Division truncates toward zero, so q * radix - v is a digit from 0 to radix - 1. For 255 in
    // radix 16, v is -255, q is -15 and the digit is 15; -15 then ends the loop and is written
    // after it, giving "ff". That last write also gives zero its one digit.
    while (v <= -radix) {
        const std::int64_t q = v / radix;
        *--p = kDigits[q * radix - v];
        v = q;
    }
    *--p = kDigits[-v];
    if (negative) *--p = '-';
    return std::string(p, buffer + sizeof buffer);
}

// The multiplier is odd, so the product modulo 2^32 differs for different handles; null, with
// handle 0, hashes to 0.
std::uint32_t natIdentityHashOf(ObjectRef ref) { return vmRefHandle(ref) * 0xDEADBEEFu; }

// --- class objects and objects -----------------------------------------------------------

VmStatus natIdentityHash(VmThread* thread) {
    // Has no null check: a null reference answers 0.
    JavaSlot::setInt(natArgs(thread), natIdentityHashOf(natRefArg(thread, 0)));
    return status::kOk;
}

// Argument and result share cell 0, so the bits are already where the answer belongs. NaN patterns
// pass unchanged, unlike in natFloatBits.
VmStatus natSameBits32(VmThread*) { return status::kOk; }
// The same for the two cells of a 64-bit value.
VmStatus natSameBits64(VmThread*) { return status::kOk; }

namespace {

// A native over the reference in cell 0 (53 for null) answering an object
// made for it (52 when none).
template <class F>
VmStatus answerNewRef(VmThread* thread, F f) {
    NativeCallScope scope;
    const ObjectRef c = natRefArg(thread, 0);
    // Null is tested on the handle, not on the whole reference word.
    if (vmRefHandle(c) == 0) return status::kNullPointer;
    const ObjectRef s = f(c);
    // A null from the callback is reported as out of memory, whatever the reason for it was.
    if (!s) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), s);
    return status::kOk;
}

} // namespace

VmStatus natClassTypeLetter(VmThread* thread) {
    return natAnswerIntOf(thread, [&](ObjectRef c) { return vmClassObjectTypeLetter(thread, c); });
}
VmStatus natClassDimensions(VmThread* thread) {
    return natAnswerIntOf(thread, [&](ObjectRef c) { return vmClassObjectDimensions(thread, c); });
}
VmStatus natClassFlags(VmThread* thread) {
    return natAnswerIntOf(thread, [&](ObjectRef c) { return vmClassFlagsOf(thread, c); });
}
VmStatus natClassNameText(VmThread* thread) {
    return answerNewRef(thread, [&](ObjectRef c) { return vmClassNameString(thread, c); });
}
VmStatus natClassPackageText(VmThread* thread) {
    return answerNewRef(thread, [&](ObjectRef c) { return vmClassPackageString(thread, c); });
}
VmStatus natClassModuleText(VmThread* thread) {
    // Cells 1 and 2 hold the entry index and a flag; the flag counts as true for any nonzero
    // value.
    return answerNewRef(thread, [&](ObjectRef c) {
        return vmClassModuleEntryText(thread, c, static_cast<std::uint32_t>(natIntArg(thread, 1)), natIntArg(thread, 2) != 0);
    });
}

VmStatus natIsInterface(VmThread* thread) {
    return natAnswerIntOf(thread, [&](ObjectRef c) { return vmClassObjectIsInterface(thread, c) ? 1u : 0u; });
}

VmStatus natIsInstance(VmThread* thread) {
    const ObjectRef c = natRefArg(thread, 0), object = natRefArg(thread, 1);
    if (vmRefHandle(c) == 0) return status::kNullPointer;
    const std::uint32_t letter = vmClassObjectTypeLetter(thread, c);
    // Float and double arrays are matched by element kind and number of dimensions: the class of
    // float[][] accepts an object that is a float array of 2 dimensions. A null object is an
    // instance of nothing.
    if (isFloatingLetter(letter))
        setBool(thread, vmRefHandle(object) != 0 &&
                            vmIsArrayOfTypeNative(thread, object, letterKind(letter), vmClassObjectDimensions(thread, c)));
    else
        setBool(thread, vmClassObjectIsInstance(thread, c, object));
    return status::kOk;
}

VmStatus natIsAssignableFrom(VmThread* thread) {
    // `a` is the target type and `b` the type to be assigned to it.
    const ObjectRef a = natRefArg(thread, 0), b = natRefArg(thread, 1);
    if (vmRefHandle(a) == 0 || vmRefHandle(b) == 0) return status::kNullPointer;
    const std::uint32_t la = vmClassObjectTypeLetter(thread, a), lb = vmClassObjectTypeLetter(thread, b);
    bool result;
    if (!isFloatingLetter(la) && !isFloatingLetter(lb)) {
        result = vmClassObjectIsAssignable(thread, a, b);
    } else {
        // A float or double array type: the same type only, or held by
        // arrays of the root class of fewer dimensions, or by the root class.
        VmInstance* vm = natServiceVm(thread);
        const std::uint32_t da = vmClassObjectDimensions(thread, a), db = vmClassObjectDimensions(thread, b);
        const ClassRef root = vmWellKnownClass(vm, WellKnownClass::kRoot);
        const ClassRef ca = vmClassObjectWord(vm, a, clinit::kClassWord);
        // With a float or double array as the target, only the identical type fits.
        if (isFloatingLetter(la)) result = la == lb && da == db;
        else if (la == 'L') result = ca == root && db > da;
        else if (la == 'V') result = vmIsAssignable(vm, root, ca);
        else result = false;
    }
    setBool(thread, result);
    return status::kOk;
}

VmStatus natObjectClass(VmThread* thread) {
    return answerNewRef(thread, [&](ObjectRef object) { return vmClassObjectOf(thread, object); });
}

VmStatus natNewInstance(VmThread* thread) {
    NativeCallScope scope;
    ObjectRef made = 0;
    const VmStatus s = vmNewInstanceOfClassObject(thread, natRefArg(thread, 0), &made);
    // The new object replaces the class in cell 0 only together with this status; with any other
    // the argument stays.
    if (s == status::kRunConstructor) JavaSlot::setReference(natArgs(thread), made);
    return s;
}

// Rows 2 and 227: the class object of a class named with dots.
VmStatus findClass(VmThread* thread, std::uint32_t moduleIndex) {
    NativeCallScope scope;
    const ObjectRef name = natRefArg(thread, 0);
    if (vmRefHandle(name) == 0) return status::kNullPointer;
    const std::uint32_t length = vmStringLength(natServiceVm(thread), name);
    // Two bytes for each char and a closing zero: a name of 10 chars gets 21 bytes.
    std::string text(std::size_t{length} * 2 + 1, '\0');
    if (natCharsToBytes(thread, text.data(), static_cast<std::int32_t>(text.size()), name, 0, -1, true) < 0)
        return status::kOk;  // the conversion's exception stands
    ObjectRef found = 0;
    const VmStatus s = vmClassForName(thread, text.c_str(), &found, moduleIndex);
    // The class is also stored when its initialiser still has to run, and that status is passed on
    // to the caller.
    if (s == status::kOk || s == status::kRunClassInitialiser) JavaSlot::setReference(natArgs(thread), found);
    return s;
}

// The form without a module argument uses index 0.
VmStatus natFindClass(VmThread* thread) { return findClass(thread, 0); }
VmStatus natFindClassInModule(VmThread* thread) {
    return findClass(thread, static_cast<std::uint32_t>(natIntArg(thread, 1)));
}

VmStatus natPackName(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0);
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    const std::int32_t asked = natIntArg(thread, 1);
    // A negative count becomes 0 and a count that is too large becomes the array length: 50 asked
    // of a 32-byte array gives 32.
    const std::uint32_t n = std::min<std::uint32_t>(asked < 0 ? 0 : static_cast<std::uint32_t>(asked),
                                                    vmArrayLength(thread, array));
    ArrayElementsHandle handle{};
    std::uint8_t* bytes = vmArrayElements(thread, array, &handle);
    if (!bytes) return status::kOutOfMemory;
    // The bytes are rewritten where they stand and the packed length comes back. The change has to
    // be committed before that length is answered.
    const std::uint32_t packed = vmPackNameInPlace(bytes, n);
    if (const VmStatus s = vmArrayCommitElements(thread, array, bytes, handle)) return s;
    JavaSlot::setInt(natArgs(thread), packed);
    return status::kOk;
}

VmStatus natInternString(VmThread* thread) {
    NativeCallScope scope;
    const ObjectRef s = natRefArg(thread, 0);
    // Null interns to null, and cell 0 already holds it.
    if (vmRefHandle(s) == 0) return status::kOk;
    // Refused before the intern call, so a string in a read-only group does not reach the table.
    if (vmIsInReadOnlyGroup(thread, s)) return status::kGroupReadOnly;
    const ObjectRef interned = vmInternString(thread, s);
    if (!interned) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), interned);
    return status::kOk;
}

// --- arrays ---------------------------------------------------------------------------

VmStatus natArrayCopy(VmThread* thread) {
    // The cells are in the order of System.arraycopy: source, its position, destination, its
    // position, count. The checks are left to vmArrayCopy.
    return vmArrayCopy(thread, natRefArg(thread, 0), natIntArg(thread, 1), natRefArg(thread, 2), natIntArg(thread, 3),
                       natIntArg(thread, 4), false);
}

namespace {

// Writes `count` elements from `index` piece by piece; `fill` gets the
// pinned bytes of each run and the byte offset of its start in the array.
template <class Fill>
VmStatus fillRuns(VmThread* thread, ObjectRef array, std::uint32_t index, std::uint32_t count, Fill fill) {
    // The shift turns element counts into bytes and back: 2 for 4-byte elements, 3 for 8-byte
    // ones.
    const std::uint32_t shift = vmArrayElementShift(thread, array);
    while (count > 0) {
        std::uint32_t bytes = 0;
        ObjectRef lock = 0;
        std::uint8_t* p = vmArrayLockRegion(thread, array, index, &bytes, &lock);
        if (!p) return status::kOutOfMemory;
        // Takes whole elements only. For 100 ints and a first region of 256 bytes the passes fill
        // 64 and then 36.
        const std::uint32_t n = std::min(count, bytes >> shift);
        // The index is widened before the shift: element 0x20000000 of a long array starts at byte
        // 4294967296, which 32 bits can't hold.
        fill(p, std::uint64_t{index} << shift, n << shift);
        // Unlocks before the test for an empty run, so that the early return leaves no region
        // locked.
        vmArrayUnlockRegion(thread, array, lock);
        // Without this, a region shorter than one element would keep the loop running for ever.
        if (n == 0) return status::kOutOfMemory;
        index += n;
        count -= n;
    }
    return status::kOk;
}

// The range [index, index + count) of an array of `length` elements; a
// negative count runs to the end. False when it does not lie inside.
bool fillRange(std::int32_t index, std::int32_t count, std::uint32_t length, std::uint32_t* outCount) {
    // An index equal to the length is allowed and leaves room for an empty range only.
    if (index < 0 || static_cast<std::uint32_t>(index) > length) return false;
    // With 10 elements, index 4 and count -1, the range is the last 6.
    const std::uint64_t n = count < 0 ? length - static_cast<std::uint32_t>(index) : static_cast<std::uint32_t>(count);
    // The sum is 64 bits wide, so a large index and count can't wrap round to a small end.
    if (std::uint64_t{static_cast<std::uint32_t>(index)} + n > length) return false;
    *outCount = static_cast<std::uint32_t>(n);
    return true;
}

} // namespace

VmStatus natArrayFillPattern(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0);
    const std::uint32_t pattern = natArgs(thread)[1];
    // Strings pass this test as well as arrays.
    if (vmRefHandle(array) == 0 || !vmIsStringOrArray(thread, array)) return status::kIllegalArgument;
    std::uint32_t count = 0;
    if (!fillRange(natIntArg(thread, 2), natIntArg(thread, 3), vmArrayLength(thread, array), &count))
        return status::kIllegalArgument;
    const std::uint8_t low = static_cast<std::uint8_t>(pattern);
    // A pattern of four equal bytes, such as 0x20202020, needs no regard to position and can use
    // memset.
    const bool oneByte = pattern == low * 0x01010101u;
    return fillRuns(thread, array, static_cast<std::uint32_t>(natIntArg(thread, 2)), count,
                    [&](std::uint8_t* p, std::uint64_t offset, std::uint32_t bytes) {
                        // The offset counts from the start of the array data, not from the start
                        // of the fill, so the pattern stays in step across pieces. With 0x04030201
                        // on a byte array, a fill from index 0 writes 1, 2, 3, 4, and one from
                        // index 2 begins with 3.
                        if (oneByte) {
                            std::memset(p, low, bytes);
                            return;
                        }
                        // Byte k of the element data gets byte k mod 4 of the pattern (little-endian).
                        for (std::uint32_t i = 0; i < bytes; ++i)
                            p[i] = static_cast<std::uint8_t>(pattern >> (8 * ((offset + i) & 3)));
                    });
}

VmStatus natLongArrayFill(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0);
    // The long takes cells 1 and 2, so the index is in cell 3 and the count in cell 4.
    const std::uint64_t value = static_cast<std::uint64_t>(natLongArg(thread, 1));
    if (vmRefHandle(array) == 0 || !vmIsArrayOfTypeNative(thread, array, jtype::kLong, 1)) return status::kIllegalArgument;
    std::uint32_t count = 0;
    if (!fillRange(natIntArg(thread, 3), natIntArg(thread, 4), vmArrayLength(thread, array), &count))
        return status::kIllegalArgument;
    return fillRuns(thread, array, static_cast<std::uint32_t>(natIntArg(thread, 3)), count,
                    [&](std::uint8_t* p, std::uint64_t, std::uint32_t bytes) {
                        // The byte count is a multiple of 8 because fillRuns hands out whole
                        // elements; memcpy asks for no alignment.
                        for (std::uint32_t i = 0; i < bytes; i += 8) std::memcpy(p + i, &value, 8);
                    });
}

VmStatus natArrayRegionEquals(VmThread* thread) {
    const ObjectRef a = natRefArg(thread, 0), b = natRefArg(thread, 2);
    const std::int32_t ia = natIntArg(thread, 1), ib = natIntArg(thread, 3);
    std::int32_t count = natIntArg(thread, 4);
    if (ia < 0 || ib < 0) return status::kIllegalArgument;
    // Two nulls are equal, and one null beside an array is unequal; neither is an error.
    if (vmRefHandle(a) == 0 || vmRefHandle(b) == 0) {
        setBool(thread, vmRefHandle(a) == 0 && vmRefHandle(b) == 0);
        return status::kOk;
    }
    // Answers before the count is looked at, so a range compared with itself is equal even if it
    // runs past the end.
    if (a == b && ia == ib) {
        setBool(thread, true);
        return status::kOk;
    }
    const std::uint32_t shift = vmArrayElementShift(thread, a);
    // Only the element sizes must agree. An int array and a float array can be compared, and then
    // their bits are.
    if (shift != vmArrayElementShift(thread, b)) return status::kIllegalArgument;
    const std::uint32_t la = vmArrayLength(thread, a), lb = vmArrayLength(thread, b);
    // Here -1 means the whole arrays, so different lengths settle the answer. The count becomes
    // the full length, and with a nonzero offset it then overruns: for length 10 and offset 2, 12
    // > 10 answers false.
    if (count == -1) {
        if (la != lb) {
            setBool(thread, false);
            return status::kOk;
        }
        count = static_cast<std::int32_t>(la);
    } else if (count != 0 && (static_cast<std::uint32_t>(ia) >= la || static_cast<std::uint32_t>(ib) >= lb)) {
        return status::kIllegalArgument;
    }
    // Reached with a count of 0 at any offset, or with other negative counts whose starts lie
    // inside both arrays.
    if (count <= 0) {
        setBool(thread, true);  // nothing to compare
        return status::kOk;
    }
    const std::uint64_t n = static_cast<std::uint32_t>(count);
    // A start outside its array was an illegal argument above; a range that starts inside and runs
    // past the end is merely unequal.
    if (std::uint64_t{static_cast<std::uint32_t>(ia)} + n > la || std::uint64_t{static_cast<std::uint32_t>(ib)} + n > lb) {
        setBool(thread, false);
        return status::kOk;
    }
    // One contiguous run at a time: runs end at the piece borders of either array.
    std::uint32_t pa = static_cast<std::uint32_t>(ia), pb = static_cast<std::uint32_t>(ib);
    // Counted in bytes from here on, while pa and pb remain element indexes.
    std::uint64_t left = n << shift;
    bool equal = true;
    while (left > 0 && equal) {
        std::uint32_t ba = 0, bb = 0;
        const std::uint8_t* ra = vmArrayRegionPointer(thread, a, pa, &ba);
        const std::uint8_t* rb = vmArrayRegionPointer(thread, b, pb, &bb);
        if (!ra || !rb) return status::kOutOfMemory;
        // The shortest of the bytes left and the two regions, so memcmp stays inside one piece of
        // each array.
        const std::uint32_t run = static_cast<std::uint32_t>(std::min<std::uint64_t>({left, ba, bb}));
        if (run == 0) return status::kOutOfMemory;
        equal = std::memcmp(ra, rb, run) == 0;
        left -= run;
        // Converts the run back to elements: 64 bytes of longs move the index by 8.
        pa += run >> shift;
        pb += run >> shift;
    }
    setBool(thread, equal);
    return status::kOk;
}

VmStatus natArraySetLength(VmThread* thread) {
    return vmArrayResize(thread, natRefArg(thread, 0), natIntArg(thread, 1));
}

VmStatus natArrayPieceLength(VmThread* thread) {
    return natAnswerIntOf(thread, [&](ObjectRef array) { return vmArrayPieceLength(thread, array); });
}

VmStatus natArrayRepiece(VmThread* thread) {
    return vmArraySetPieceSize(thread, natRefArg(thread, 0), natIntArg(thread, 1));
}

VmStatus natArrayIsContiguous(VmThread* thread) {
    return natAnswerIntOf(thread, [&](ObjectRef array) { return vmIsArrayContiguous(thread, array) ? 1 : 0; });
}

VmStatus natNewContiguousByteArray(VmThread* thread) {
    NativeCallScope scope;
    const std::int32_t length = natIntArg(thread, 0);
    if (length < 0) return status::kIllegalArgument;
    // The last argument asks for an array that is not split into pieces.
    const ObjectRef array = vmNewArray(thread, jtype::kByte, length, true);
    if (!array) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), array);
    return status::kOk;
}

VmStatus natMarkArrayUntraced(VmThread* thread) { return vmSetArrayUntraced(thread, natRefArg(thread, 0)); }

VmStatus natIsByteElementArray(VmThread* thread) {
    // Judges by element size, not by type, so any array with one-byte elements answers 1.
    return natAnswerIntOf(thread, [&](ObjectRef array) { return vmArrayElementSize(thread, array) == 1 ? 1 : 0; });
}

// --- numbers written as text -------------------------------------------------------------

namespace {

// Writes the text at `index` of a char or byte array, growing the array
// (to twice its length plus the text, or to the text when empty) when it is short.
VmStatus writeText(VmThread* thread, ObjectRef array, std::int32_t index, const std::string& text) {
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (index < 0) return status::kArrayIndex;
    // The end is computed in 64 bits; index plus text size could pass the 32-bit range.
    const std::uint64_t end = std::uint64_t{static_cast<std::uint32_t>(index)} + text.size();
    ArrayWindow window(thread, array, true);
    const std::uint64_t length = window.length();
    if (end > length) {
        // A length of 16 and a text of 5 grow to (16 + 5) * 2 = 42. An empty array gets just the
        // text's size. The maximum with `end` covers an index that lies well beyond the old
        // length.
        const std::uint64_t grown = std::max<std::uint64_t>(length ? (length + text.size()) * 2 : text.size(), end);
        // A Java array length is a signed 32-bit int, so nothing larger can be asked for.
        if (grown > 0x7FFFFFFF) return status::kOutOfMemory;
        if (window.resize(static_cast<std::int32_t>(grown))) return status::kOutOfMemory;
    }
    // The text is ASCII, so one char of text fills one element, whether the array holds chars or
    // bytes.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (const VmStatus s = window.set(static_cast<std::uint32_t>(index) + static_cast<std::uint32_t>(i),
                                          static_cast<std::uint8_t>(text[i])))
            return s;
    return status::kOk;
}

VmStatus appendLong(VmThread* thread) {
    // The radix is in cell 2 and the value in cells 3 and 4.
    const std::string text = natRadixText(natLongArg(thread, 3), natIntArg(thread, 2));
    if (const VmStatus s = writeText(thread, natRefArg(thread, 0), natIntArg(thread, 1), text)) return s;
    // Answers the number of elements written, not the index after them.
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(text.size()));
    return status::kOk;
}

// The digits of a padded append: a negative value in radix 2, 4, 8 or 16 as
// its unsigned 64-bit two's complement; then zeros up to `minimum` digits
// after any '-'.
std::string paddedText(std::int64_t value, std::int32_t radix, std::int32_t minimum) {
    std::string text;
    if (value < 0 && (radix == 2 || radix == 4 || radix == 8 || radix == 16)) {
        // The number of digits that 12 bits make in each radix. Twelve divides evenly by the 1, 2,
        // 3 and 4 bits of a digit, so the split below falls between digits.
        const std::int32_t width = radix == 2 ? 12 : radix == 4 ? 6 : radix == 8 ? 4 : 3;
        // natRadixText takes signed values, so the number is split: after an unsigned shift by 12
        // the upper part is non-negative and prints without a sign. For -1 in radix 16 it is 13
        // times "f".
        const std::string high = natRadixText(static_cast<std::int64_t>(static_cast<std::uint64_t>(value) >> 12), radix);
        std::string low = natRadixText(value & 0xFFF, radix);
        // The lower part needs its leading zeros back. For -4091 in radix 16 it is 5, padded to
        // "005", and the whole text is "fffffffffffff005".
        text = high + std::string(static_cast<std::size_t>(width) - low.size(), '0') + low;
    } else {
        text = natRadixText(value, radix);
    }
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    // The minimum counts digits without the sign: -42 with a minimum of 5 becomes "-00042".
    if (minimum > 0 && text.size() - sign < static_cast<std::size_t>(minimum))
        text.insert(sign, static_cast<std::size_t>(minimum) - (text.size() - sign), '0');
    return text;
}

// Appends the text to a string buffer (word 0 its array, word 1 its count).
VmStatus appendToBuffer(VmThread* thread, ObjectRef buffer, const std::string& text) {
    if (vmRefHandle(buffer) == 0) return status::kNullPointer;
    // Both words are read below, so the object must be that large.
    if (vmInstanceWords(thread, buffer) < 2) return status::kIllegalArgument;
    const std::uint32_t* words = reinterpret_cast<const std::uint32_t*>(vmObjectAddress(thread, buffer));
    if (!words) return status::kOutOfMemory;
    // Both words are copied to locals, so the raw address is not used again after writeText, which
    // may resize the array.
    const ObjectRef array = words[0];
    const std::uint32_t count = words[1];
    if (count > 0x7FFFFFFF) return status::kIllegalArgument;
    // The text goes in before the count changes; if writing fails, the buffer still has its old
    // count.
    if (const VmStatus s = writeText(thread, array, static_cast<std::int32_t>(count), text)) return s;
    auto* pinned = reinterpret_cast<std::uint32_t*>(vmLockObject(thread, buffer));
    if (!pinned) return status::kOutOfMemory;
    // Only the count is written; word 0 keeps its reference to the array even when that array has
    // grown.
    pinned[1] = count + static_cast<std::uint32_t>(text.size());
    vmUnlockObject(thread, buffer);
    return status::kOk;
}

} // namespace

// One routine serves char and byte arrays, because the array window stores each element by itself.
VmStatus natAppendLongChars(VmThread* thread) { return appendLong(thread); }
VmStatus natAppendLongBytes(VmThread* thread) { return appendLong(thread); }

VmStatus natAppendIntPadded(VmThread* thread) {
    const std::int32_t value = natIntArg(thread, 1), radix = natIntArg(thread, 2);
    const bool unsignedForm = radix == 2 || radix == 4 || radix == 8 || radix == 16;
    // Widening without the sign keeps the text at 32 bits: -1 in radix 16 gives "ffffffff" and not
    // sixteen digits. Radix 32 is not in the list, so there the value keeps its sign and prints
    // "-1".
    const std::int64_t v = unsignedForm ? std::int64_t{static_cast<std::uint32_t>(value)} : value;
    return appendToBuffer(thread, natRefArg(thread, 0), paddedText(v, radix, natIntArg(thread, 3)));
}

VmStatus natAppendLongPadded(VmThread* thread) {
    // The long fills cells 1 and 2, so the radix and the minimum are one cell further on than in
    // the int form.
    return appendToBuffer(thread, natRefArg(thread, 0),
                          paddedText(natLongArg(thread, 1), natIntArg(thread, 3), natIntArg(thread, 4)));
}

// --- doubles and floats -------------------------------------------------------------------

VmStatus natDoubleBits(VmThread* thread) {
    // Every NaN becomes the one canonical pattern, as in Double.doubleToLongBits; natSameBits64
    // leaves the bits alone.
    setLong64(thread, vmDoubleCanonicalNaN(doubleArg(thread, 0)));
    return status::kOk;
}

VmStatus natFloatBits(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), vmFloatCanonicalNaN(natArgs(thread)[0]));
    return status::kOk;
}

namespace {

// A one-argument math function; the trigonometric ones and the square root
// then give up the processor, so a loop of math calls lets other threads run.
template <std::uint64_t (*F)(std::uint32_t, std::uint32_t)>
VmStatus mathFunction(VmThread* thread, bool yield) {
    // The function gets the low word first, then the high word, and both are read before the
    // result overwrites them.
    const std::uint32_t* c = natArgs(thread);
    setLong64(thread, F(c[0], c[1]));
    // The result is stored before the yield, and the status of the yield is what the native
    // returns.
    return yield ? vmThreadYield(thread) : status::kOk;
}

} // namespace

VmStatus natSin(VmThread* thread) { return mathFunction<vmMathSin>(thread, true); }
VmStatus natCos(VmThread* thread) { return mathFunction<vmMathCos>(thread, true); }
VmStatus natTan(VmThread* thread) { return mathFunction<vmMathTan>(thread, true); }
VmStatus natSqrt(VmThread* thread) { return mathFunction<vmMathSqrt>(thread, true); }
// Rounding up and down does not yield.
VmStatus natCeil(VmThread* thread) { return mathFunction<vmMathCeil>(thread, false); }
VmStatus natFloor(VmThread* thread) { return mathFunction<vmMathFloor>(thread, false); }

bool natRunMathSelfTest(std::int32_t selector) {
    // Pi and e as raw bit patterns, because the softfloat routines take and return integers; the
    // next line has them in single precision.
    constexpr std::uint64_t kPi = 0x400921FB54442D18ull, kE = 0x4005BF0A8B145769ull;
    constexpr std::uint32_t kPiF = 0x40490FDB, kEF = 0x402DF854;
    // Runs a step 1000 times and stops at the first result that is not bit for bit the expected
    // one.
    auto repeat = [](auto step, auto expected) {
        for (int i = 0; i < 1000; ++i)
            if (step() != expected) return false;
        return true;
    };
    // Splits a double into the low and high words that the math kernels take.
    auto d = [](std::uint64_t x, auto f) { return f(vmDoubleLow(x), vmDoubleHigh(x)); };
    switch (selector) {
    case 1:
    case 2:
    case 3: {
        // Volatile makes the compiler keep the counting loop, which has no other effect.
        volatile std::uint32_t counter = 0;
        while (counter < 100000) counter = counter + 1;
        return true;
    }
    case 4: return repeat([&] { return softfloat::doubleMul(kPi, kE); }, 0x402114580B45D474ull);
    case 5: return repeat([&] { return softfloat::doubleDiv(kE, kPi); }, 0x3FEBB02D4ECA8F95ull);
    // Flipping the top bit negates e, so this adds -e to pi, about 0.4233.
    case 6: return repeat([&] { return softfloat::doubleAdd(kE ^ 0x8000000000000000ull, kPi); }, 0x3FDB1786497EAD78ull);
    case 7: return repeat([&] { return softfloat::floatMul(kPiF, kEF); }, 0x4108A2C0u);
    // Divides pi by e, about 1.1557; the double case above divides e by pi.
    case 8: return repeat([&] { return softfloat::floatDiv(kPiF, kEF); }, 0x3F93EEE0u);
    case 9: return repeat([&] { return softfloat::floatAdd(kEF ^ 0x80000000u, kPiF); }, 0x3ED8BC38u);
    case 10: {
        // The operands are volatile so that the division is done on every pass. The quotient is
        // only required to be nonzero, not compared with an exact value.
        volatile std::uint64_t n = 0xC005BF0A8B145769ull, m = 0x000001FB54442D18ull, q = 0;
        for (int i = 0; i < 1000; ++i) q = n / m;
        return q != 0;
    }
    case 11: {
        volatile std::int32_t n = static_cast<std::int32_t>(0xC02DF854u), m = 593883, q = 0;
        for (int i = 0; i < 1000; ++i) q = n / m;
        return q != 0;
    }
    case 12: return repeat([&] { return d(kE, vmMathSqrt); }, 0x3FFA61298E1E069Cull);
    // An argument far beyond 2^800 exercises the reduction by multiples of pi; the expected bits
    // are exactly 1.0.
    case 13: return repeat([&] { return d(0x7506AC5B262CA1FFull, vmMathSin); }, 0x3FF0000000000000ull);
    case 14: return repeat([&] { return d(kE, vmMathCos); }, 0xBFED2CEC9A554007ull);
    // The argument is 5637144576, large enough to need reduction as well.
    case 15: return repeat([&] { return d(0x41F5000000000000ull, vmMathTan); }, 0x4005D1861783927Aull);
    // A selector with no test of its own counts as passed.
    default: return true;
    }
}

VmStatus natMathSelfTest(VmThread* thread) {
    // A failed test is reported through the null pointer status; the argument cell is left as it
    // was.
    return natRunMathSelfTest(natIntArg(thread, 0)) ? status::kOk : status::kNullPointer;
}

} // namespace tarnel::jvm
