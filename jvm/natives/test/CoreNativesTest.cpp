// The core natives through the VM library's native table (NativeRowTest.h):
// class objects, identity hash, arrays, number bits, math, integers as text
// and fixed-point math.
#include "jvm/core/MathKernels.h"
#include "jvm/natives/CoreNatives.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <cstring>

namespace tarnel::jvm {
namespace {

// Calls natives by table row number and checks their result bits, their effect on arrays and
// buffers, and the class of exception they raise. Each entry gives the name a test uses, the row
// number, the count of 32-bit argument cells and the kind of result. A long or double takes two
// cells, so doubleBits has 2 and longFill has 5. Tests build objects through the VM services, pass
// their references as plain cells, then read the same references back. The second fixture, at the
// end, uses one row to check which calling class may create an instance.
const std::vector<test::NativeRowSpec> kRows = {
    {"findClass", 2, 1, "word"},        {"isInstance", 3, 2, "word"},     {"isAssignable", 4, 2, "word"},
    {"newInstance", 6, 1, "word"},      {"doubleBits", 12, 2, "long"},    {"floatBits", 14, 1, "word"},
    {"sin", 16, 2, "long"},             {"cos", 17, 2, "long"},           {"sqrt", 19, 2, "long"},
    {"ceil", 20, 2, "long"},            {"floor", 21, 2, "long"},         {"hash", 23, 1, "word"},
    {"appendBytes", 52, 5, "word"},     {"appendChars", 53, 5, "word"},   {"longFill", 67, 5, "void"},
    {"fillPattern", 68, 4, "void"},     {"regionEquals", 69, 5, "word"},  {"appendInt", 87, 4, "void"},
    {"appendLong", 88, 5, "void"},      {"selfTest", 123, 1, "void"},     {"newContiguous", 117, 1, "word"},
    {"sameBits64", 242, 2, "long"},
    {"fxDiv", 1083, 2, "word"},         {"fxRound", 1085, 1, "word"},     {"fxToDecimal4", 1086, 1, "word"},
    {"fxRoundIntegral", 1094, 1, "word"}, {"sinDeg", 1090, 1, "word"},    {"tanDeg", 1092, 1, "word"},
    {"atan2Deg", 1093, 2, "word"},      {"transformPoints", 1100, 6, "void"}, {"matrixMultiply", 1106, 6, "void"},
    {"segments", 1105, 8, "word"},
    {"typeLetter", 7, 1, "word"},       {"dimensions", 8, 1, "word"},     {"className", 9, 1, "word"},
    {"packageName", 10, 1, "word"},     {"objectClass", 22, 1, "word"},   {"arrayCopy", 57, 5, "void"},
    {"classFlags", 121, 1, "word"},     {"intern", 169, 1, "word"},       {"setLength", 113, 2, "void"},
    {"isInterface", 5, 1, "word"},      {"isByteElements", 170, 1, "word"},
    {"pieceLength", 114, 1, "word"},    {"repiece", 115, 2, "void"},      {"isContiguous", 116, 1, "word"},
    {"markUntraced", 118, 1, "void"},   {"findClassInModule", 227, 2, "word"},
};

// The cell pattern of an int argument of -1; argument cells are unsigned, so negative ints are
// written in two's complement.
constexpr std::uint32_t kMinus1Value = 0xFFFFFFFF;

class CoreNatives : public test::NativeRowTest {
protected:
    // GoogleTest constructs a new fixture object for each test, so the table is handed over again
    // each time. A native called by name in a test below needs its entry in kRows.
    CoreNatives() : NativeRowTest(kRows) {}
};

// A reference carries its handle from bit 14 up and an offset in the low 14 bits. So (3 << 14) | 8
// has handle 3, and the product wraps to 32 bits: 3 * 0xDEADBEEF becomes 0x9C093CCD. The null
// reference has handle 0 and therefore hashes to 0.
TEST_F(CoreNatives, IdentityHashIsTheHandleTimesAConstant) {
    EXPECT_EQ(word("hash", {0}), 0u);
    EXPECT_EQ(word("hash", {1u << 14}), 0xDEADBEEFu);
    EXPECT_EQ(word("hash", {(3u << 14) | 8}), 3u * 0xDEADBEEFu);  // the offset part does not count
}

TEST_F(CoreNatives, FloorCeilAndBits) {
    // Inputs and results are held as bit patterns because comparing doubles would miss what
    // matters here: -0.0 equals 0.0, and a NaN equals nothing. kNaN has its quiet bit clear, so a
    // native that passes it through arithmetic could change it, while ceil and sameBits64 must
    // return it untouched.
    constexpr std::uint64_t kHalf = 0x3FE0000000000000ull, kMinusHalf = 0xBFE0000000000000ull;
    constexpr std::uint64_t kInf = 0x7FF0000000000000ull, kNaN = 0x7FF0000000000123ull;
    // ceil(-0.5) has to be -0.0, hence the lone sign bit in 0x8000000000000000, and floor(-2.5) is
    // -3.0. doubleBits folds NaNs of either sign into 0x7FF8000000000000, but sqrt(-1.0) is
    // expected with the sign bit set, as 0xFFF8000000000000.
    struct Case {
        const char* fn;
        std::uint64_t in, out;
    } cases[] = {
        {"floor", kMinusHalf, 0xBFF0000000000000ull}, {"floor", kHalf, 0},
        {"ceil", kMinusHalf, 0x8000000000000000ull},  {"ceil", kHalf, 0x3FF0000000000000ull},
        {"floor", kInf, kInf},                         {"ceil", kNaN, kNaN},
        {"floor", 0xC004000000000000ull /* -2.5 */, 0xC008000000000000ull},
        {"doubleBits", kNaN, 0x7FF8000000000000ull},   {"doubleBits", 0xFFF8000000000001ull, 0x7FF8000000000000ull},
        {"doubleBits", kHalf, kHalf},                  {"sameBits64", kNaN, kNaN},
        {"sqrt", 0xBFF0000000000000ull, 0xFFF8000000000000ull},
        {"cos", 0, 0x3FF0000000000000ull},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, withDouble({}, c.in)), c.out) << c.fn << " " << std::hex << c.in;
    // The float version folds NaNs as well: 0x7F800001 becomes 0x7FC00000, while 1.0f (0x3F800000)
    // comes back unchanged.
    EXPECT_EQ(word("floatBits", {0x7F800001}), 0x7FC00000u);
    EXPECT_EQ(word("floatBits", {0x3F800000}), 0x3F800000u);
}

TEST_F(CoreNatives, MathSelfTestSelectorsWithExpectedBitsPass) {
    for (std::int32_t selector : {4, 5, 6, 7, 8, 9, 12, 13, 14, 15}) EXPECT_TRUE(natRunMathSelfTest(selector)) << selector;
    // The row raises nothing even for 1 and 99, which are not in the list above. A quiet return
    // from the row is therefore no sign that a selector has expected bits; the direct calls above
    // check that.
    for (std::uint32_t selector : {1u, 4u, 15u, 99u}) EXPECT_EQ(raised("selfTest", {selector}), "") << selector;
}

TEST_F(CoreNatives, LongsWrittenIntoArrays) {
    // Radix 1 and radix 37 lie outside 2 to 36 and fall back to decimal, so 255 stays "255".
    // INT64_MIN is included because its magnitude does not fit in a signed 64-bit integer, so
    // negating it first would overflow.
    struct Case {
        std::int64_t value;
        std::int32_t radix;
        const char* text;
    } cases[] = {
        {INT64_MIN, 10, "-9223372036854775808"}, {255, 1, "255"}, {255, 37, "255"}, {255, 16, "ff"},
        {-35, 36, "-z"},                         {0, 2, "0"},
    };
    for (const Case& c : cases) {
        const ObjectRef a = array(jtype::kChar, 0);
        // The cells are array, start index, radix and then the two halves of the value. The answer
        // is the number of characters written, sign included: 2 for "-z".
        EXPECT_EQ(word("appendChars", withDouble({a, 0, static_cast<std::uint32_t>(c.radix)}, static_cast<std::uint64_t>(c.value))),
                  std::strlen(c.text));
        EXPECT_EQ(text(a), c.text);  // an empty array grows to exactly the digits
        // Writing starts at index 2 of a 4-element array, so the cases cover both a fit and a
        // growth. The same reference is read afterwards, which means growing must keep the array's
        // identity.
        const ObjectRef b = array(jtype::kByte, 4);
        word("appendBytes", withDouble({b, 2, static_cast<std::uint32_t>(c.radix)}, static_cast<std::uint64_t>(c.value)));
        EXPECT_EQ(text(b, 2, static_cast<std::uint32_t>(std::strlen(c.text))), c.text);
        const std::size_t n = std::strlen(c.text);
        // For "255", 2 + 3 = 5 exceeds 4, so the new length is (4 + 3) * 2 = 14. For "-z" the text
        // ends exactly at 4 and the length stays as it was.
        EXPECT_EQ(vmArrayLength(t, b), 2 + n > 4 ? (4 + n) * 2 : 4u);  // a short array grows to twice its need
    }
    // A null array and a start index of -1 raise different exceptions.
    EXPECT_EQ(raised("appendChars", withDouble({0, 0, 10}, 5)), "NullPointerException");
    EXPECT_EQ(raised("appendChars", withDouble({array(jtype::kChar, 4), 0xFFFFFFFF, 10}, 5)),
              "ArrayIndexOutOfBoundsException");
}

TEST_F(CoreNatives, PaddedAppendsToATextBuffer) {
    // In radix 16 and 8 a negative value is written as its unsigned bit pattern: the long -2 in
    // octal is a 1 followed by 21 digits, because 64 bits are 21 groups of three and one bit over.
    // In decimal it keeps its sign, and the minimum counts digits without it, so -12 with minimum
    // 3 gives "-012". A minimum below the natural length cuts nothing off.
    struct Case {
        bool isLong;
        std::int64_t value;
        std::int32_t radix, minimum;
        const char* appended;
    } cases[] = {
        {false, -1, 16, 10, "00ffffffff"},
        {false, -1, 10, 4, "-0001"},
        {false, 7, 2, 0, "111"},
        {true, -1, 16, 0, "ffffffffffffffff"},
        {true, static_cast<std::int64_t>(0xFFFFFFFFFFFFF000ull), 16, 16, "fffffffffffff000"},
        {true, -2, 8, 0, "1777777777777777777776"},
        {true, -12, 10, 3, "-012"},
    };
    for (const Case& c : cases) {
        const ObjectRef b = textBuffer("x=");
        const auto v = static_cast<std::uint64_t>(c.value);
        const auto radix = static_cast<std::uint32_t>(c.radix), minimum = static_cast<std::uint32_t>(c.minimum);
        // The long row takes five cells with the low half of the value first; the int row takes
        // four and gets just the low 32 bits, so -1 arrives as 0xFFFFFFFF.
        if (c.isLong)
            call("appendLong", {b, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), radix, minimum});
        else
            call("appendInt", {b, static_cast<std::uint32_t>(v), radix, minimum});
        EXPECT_EQ(bufferText(b), std::string("x=") + c.appended) << c.value;
    }
    // An object too small to be a buffer is refused, not read past its end.
    EXPECT_EQ(raised("appendInt", {vmNewInstance(t, cls("Bare")), 1, 10, 0}), "IllegalArgumentException");
}

TEST_F(CoreNatives, RegionEquals) {
    const ObjectRef a = chars("abcdef"), b = chars("xxcdefg"), shorter = chars("abc");
    const ObjectRef bytes = array(jtype::kByte, 6);
    const std::uint32_t minus1 = 0xFFFFFFFF;
    // The cells are first array, index, second array, index, count. Identity is settled before
    // ranges: the same array at index 9 on both sides is equal although it has 6 elements. A count
    // of -1 means the whole arrays, so differing lengths answer 0. A run past the end, such as 2 +
    // 5 against length 6, also answers 0 and does not raise.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        std::uint32_t equal;
    } cases[] = {
        {"both null", {0, 0, 0, 0, 3}, 1},
        {"one null", {a, 0, 0, 0, 3}, 0},
        {"the same array and index", {a, 9, a, 9, 3}, 1},
        {"count 0", {a, 0, b, 0, 0}, 1},
        {"equal runs", {a, 2, b, 2, 4}, 1},
        {"a differing run", {a, 0, b, 0, 3}, 0},
        {"count -1 and different lengths", {a, 0, shorter, 0, minus1}, 0},
        {"count -1 and equal arrays", {a, 0, chars("abcdef"), 0, minus1}, 1},
        {"a range past the end", {a, 2, b, 2, 5}, 0},
        {"a count below -1 compares nothing", {a, 0, b, 0, 0xFFFFFFF0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(word("regionEquals", c.args), c.equal) << c.what;
    // These raise where the range case above merely answers 0. An index equal to the length is
    // refused even though a run that starts inside and ends outside is not.
    struct Bad {
        const char* what;
        std::vector<std::uint32_t> args;
    } bad[] = {
        {"a negative index", {a, minus1, b, 0, 1}},
        {"element sizes that differ", {a, 0, bytes, 0, 1}},
        {"an index at the length", {a, 6, b, 0, 1}},
    };
    for (const Bad& c : bad) EXPECT_EQ(raised("regionEquals", c.args), "IllegalArgumentException") << c.what;
}

TEST_F(CoreNatives, FillsByByteLanes) {
    const ObjectRef a = chars("..........");
    // The cells are array, pattern, first element, count. For 16-bit elements the pattern holds
    // two values, one in each half; equal halves, as here, fill uniformly.
    word("fillPattern", {a, 0x00410041, 2, 3});
    EXPECT_EQ(text(a), "..AAA.....");
    word("fillPattern", {a, 0x42424242, 6, 0xFFFFFFFF});  // one repeated byte; a negative count runs to the end
    ArrayWindow w(t, a, false);
    EXPECT_EQ(w.get(6), 0x4242);
    EXPECT_EQ(w.get(9), 0x4242);
    // The half is picked by the element's index in the array, not by its distance from the start.
    // Element 1 is odd and takes the high half 0x0044, 'D'; element 2 is even and takes the low
    // half 0x0043, 'C'.
    word("fillPattern", {a, 0x00440043, 1, 2});  // low half into even elements, high half into odd ones
    EXPECT_EQ(w.get(1), 'D');
    EXPECT_EQ(w.get(2), 'C');
    // Refused are a null array, a range with 8 + 3 = 11 against length 10, and a start of -1. A
    // negative count is legal, a negative start is not.
    for (auto args : std::vector<std::vector<std::uint32_t>>{{0, 1, 0, 1}, {a, 1, 8, 3}, {a, 1, 0xFFFFFFFF, 1}})
        EXPECT_EQ(raised("fillPattern", args), "IllegalArgumentException");
}

TEST_F(CoreNatives, LongFillAcrossPieceBordersWritesExactlyTheRange) {
    const ObjectRef a = array(jtype::kLong, 1000);  // 8000 bytes: held in pieces
    ASSERT_FALSE(vmIsArrayContiguous(t, a));
    const std::uint64_t v = 0x1122334455667788ull;
    // The value travels as two cells, low half first, followed by start 30 and count 900, so the
    // filled range is 30 up to but not including 930. Indices 29 and 930 in the loop check that
    // neither end spills over.
    word("longFill", {a, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), 30, 900});
    for (std::uint32_t i : {0u, 29u, 30u, 31u, 32u, 500u, 929u, 930u, 999u}) {
        std::uint64_t got = 0;
        std::memcpy(&got, vmArrayElementAddress(t, a, i), 8);
        EXPECT_EQ(got, i >= 30 && i < 930 ? v : 0) << i;
    }
    EXPECT_EQ(raised("longFill", {array(jtype::kInt, 4), 0, 0, 0, 1}), "IllegalArgumentException");
    // 990 + 11 = 1001 passes the length by one element. The line before it refuses an array whose
    // elements are not 8 bytes wide.
    EXPECT_EQ(raised("longFill", {a, 0, 0, 990, 11}), "IllegalArgumentException");
}

TEST_F(CoreNatives, NewContiguousByteArray) {
    // An ordinary char array of 6000 bytes is held in pieces (see ArrayLayout), so being one block
    // at this size comes from the row itself.
    const ObjectRef a = word("newContiguous", {6000});
    EXPECT_TRUE(vmIsArrayContiguous(t, a));
    EXPECT_EQ(vmArrayLength(t, a), 6000u);
    EXPECT_EQ(raised("newContiguous", {0xFFFFFFFF}), "IllegalArgumentException");
}

// Refusals come as InstantiationException for the named classes, Shape being an interface, and for
// the class object of an int array, which has no class behind it.
TEST_F(CoreNatives, NewInstanceNeedsAPlainClassWithANoArgumentConstructor) {
    for (const char* name : {"Shape", "Outline", "Bare"})
        EXPECT_EQ(raised("newInstance", {vmClassObjectOfClass(t, cls(name))}), "InstantiationException") << name;
    EXPECT_EQ(raised("newInstance", {vmTypeClassObject(t, jtype::kInt, 1, kNoClass)}), "InstantiationException");
    const ObjectRef made = word("newInstance", {vmClassObjectOfClass(t, cls("Counter"))});
    // Stops the test on a null result, because the object's fields are read through its address
    // below.
    ASSERT_NE(vmRefHandle(made), 0u);
    EXPECT_EQ(vmClassOf(p.vm, made), cls("Counter"));
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(vmObjectAddress(t, made))[0], 42u);  // the constructor ran
}

TEST_F(CoreNatives, FindClassByDottedNameRunsItsInitialiserFirst) {
    const ObjectRef lazy = word("findClass", {vmNewStringFromText(t, "sample.things.Lazy", -1)});
    // The lookup takes the dotted package and class name, and the class word of the object it
    // answers leads back to the class reference. An unknown name and a null name raise different
    // exceptions.
    ASSERT_NE(vmRefHandle(lazy), 0u);
    EXPECT_EQ(vmClassObjectWord(p.vm, lazy, clinit::kClassWord), cls("Lazy"));
    EXPECT_EQ(word("Lazy.x", {}), 5u);
    EXPECT_EQ(raised("findClass", {vmNewStringFromText(t, "sample.things.Missing", -1)}), "ClassNotFoundException");
    EXPECT_EQ(raised("findClass", {0}), "NullPointerException");
}

TEST_F(CoreNatives, FloatAndDoubleArrayTypesAreArrayTypes) {
    const ObjectRef doubles = vmTypeClassObject(t, jtype::kDouble, 1, kNoClass);
    const ObjectRef floats = vmTypeClassObject(t, jtype::kFloat, 1, kNoClass);
    const ObjectRef object = vmClassObjectOfClass(t, cls("Object"));
    // If the type codes did not map to the right letter, the checks below would compare the wrong
    // array types, so the test stops here.
    ASSERT_EQ(vmClassObjectTypeLetter(t, doubles), static_cast<std::uint32_t>('D'));
    EXPECT_EQ(word("isInstance", {doubles, array(jtype::kDouble, 2)}), 1u);
    EXPECT_EQ(word("isInstance", {doubles, array(jtype::kFloat, 2)}), 0u);
    EXPECT_EQ(word("isInstance", {floats, array(jtype::kFloat, 2)}), 1u);
    EXPECT_EQ(word("isInstance", {doubles, vmNewInstance(t, cls("Bare"))}), 0u);
    // The first cell is the target type and the second the source: doubles may go to Object, but
    // Object may not go to doubles. Arrays of different primitive types are unrelated, even with
    // equal dimensions.
    EXPECT_EQ(word("isAssignable", {doubles, doubles}), 1u);
    EXPECT_EQ(word("isAssignable", {doubles, floats}), 0u);
    EXPECT_EQ(word("isAssignable", {object, doubles}), 1u);  // an array counts as the root class
    EXPECT_EQ(word("isAssignable", {doubles, object}), 0u);
}

TEST_F(CoreNatives, FixedPointRows) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    // Values are 16.16 fixed point, with 0x10000 as 1.0: 7 / 2 gives 3.5, or 0x38000. The two
    // roundings differ at a half: fxRound takes 0.5 to 0 and -0.5 to -1, whereas fxRoundIntegral
    // goes away from zero and keeps the scale. Trigonometric results are pinned to the exact unit,
    // not to the ideal value: the sine of 90 degrees is 65535, one below 1.0, and the arctangent
    // for 45 degrees is 2949055, 65 units short of 45 * 65536.
    struct Case {
        const char* fn;
        std::vector<std::uint32_t> args;
        std::int32_t result;
    } cases[] = {
        {"fxDiv", {u(7 << 16), u(2 << 16)}, 0x38000},
        {"fxRound", {0x8000}, 0},
        {"fxRound", {u(-0x8000)}, -1},
        {"fxRoundIntegral", {0x8000}, 0x10000},
        {"fxRoundIntegral", {u(-0x8000)}, -0x10000},
        {"fxToDecimal4", {0x10000}, 10000},
        {"fxToDecimal4", {u(-1)}, 0},
        {"sinDeg", {0x5A0000}, 65535},
        {"tanDeg", {0x5A0000}, 0x7FFFFFFF},
        {"atan2Deg", {0x10000, 0x10000}, 2949055},
        {"atan2Deg", {u(-0x10000), u(-0x10000)}, -8847425},
        {"segments", {0, 0, 10, 10, 0, 10, 10, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<std::int32_t>(word(c.fn, c.args)), c.result) << c.fn;
    EXPECT_EQ(raised("fxDiv", {0x10000, 0}), "ArithmeticException");
}

TEST_F(CoreNatives, FixedPointArraysAreRangeChecked) {
    // Makes an int array holding the given values, so each call below gets separate storage of
    // exactly that length.
    auto ints = [&](std::vector<std::int32_t> v) {
        const ObjectRef a = array(jtype::kInt, static_cast<std::int32_t>(v.size()));
        ArrayWindow w(t, a, false);
        for (std::size_t i = 0; i < v.size(); ++i) w.set(static_cast<std::uint32_t>(i), v[i]);
        return a;
    };
    // Two rows of three in 16.16 form the identity, so the points should come through unchanged.
    // The coordinates are plain integers, and 40000 comes out as 32767 because results are clamped
    // to the signed 16-bit range.
    const ObjectRef matrix = ints({0x10000, 0, 0, 0, 0x10000, 0});
    const ObjectRef xs = ints({40000, 3}), ys = ints({0, 4}), ox = ints({0, 0}), oy = ints({0, 0});
    word("transformPoints", {matrix, 0, xs, ys, ox, oy});
    ArrayWindow w(t, ox, false);
    EXPECT_EQ(w.get(0), 32767);
    EXPECT_EQ(w.get(1), 3);
    // A y or output array shorter than the x array, a matrix that ends early.
    EXPECT_EQ(raised("transformPoints", {matrix, 0, xs, ints({0}), ox, oy}), "ArrayIndexOutOfBoundsException");
    EXPECT_EQ(raised("transformPoints", {matrix, 0, xs, ys, ints({0}), oy}), "ArrayIndexOutOfBoundsException");
    // Starting at entry 1 leaves five of the six entries the matrix needs.
    EXPECT_EQ(raised("transformPoints", {matrix, 1, xs, ys, ox, oy}), "ArrayIndexOutOfBoundsException");
    // C = A x A into A itself.
    const ObjectRef m = ints({0x20000, 0, 0x10000, 0, 0x20000, 0, 0, 0, 0x10000});
    // Source and destination are one array, so entries must not be overwritten while they are
    // still needed. Entry 2 is 2 * 1 + 0 * 0 + 1 * 1 = 3, or 0x30000; if entry 0 had already been
    // replaced by its result 4, it would come out as 5.
    word("matrixMultiply", {m, 0, m, 0, m, 0});
    ArrayWindow r(t, m, false);
    EXPECT_EQ(r.get(0), 0x40000);
    EXPECT_EQ(r.get(2), 0x30000);
    EXPECT_EQ(r.get(8), 0x10000);
}

TEST_F(CoreNatives, ClassObjectQueries) {
    const ObjectRef lazy = vmClassObjectOfClass(t, cls("Lazy"));
    const ObjectRef ints2 = vmTypeClassObject(t, jtype::kInt, 2, kNoClass);
    // Calls a row that answers a string and narrows its elements to char, which suits the ASCII
    // names used here.
    const auto name = [&](const std::string& fn, ObjectRef c) {
        const ObjectRef s = word(fn, {c});
        std::string out;
        for (std::uint32_t i = 0; i < vmStringLength(p.vm, s); ++i) out.push_back(static_cast<char>(vmStringElement(p.vm, s, i)));
        return out;
    };
    EXPECT_EQ(name("className", lazy), "Lazy");
    EXPECT_EQ(name("packageName", lazy), "sample.things");
    EXPECT_EQ(name("className", ints2), "");  // no class behind a primitive array type
    EXPECT_EQ(word("typeLetter", {lazy}), static_cast<std::uint32_t>('V'));
    EXPECT_EQ(word("typeLetter", {ints2}), static_cast<std::uint32_t>('I'));
    EXPECT_EQ(word("dimensions", {ints2}), 2u);
    EXPECT_EQ(word("isInterface", {vmClassObjectOfClass(t, cls("Shape"))}), 1u);
    EXPECT_EQ(word("isInterface", {lazy}), 0u);
    EXPECT_EQ(word("classFlags", {ints2}), 0u);
    const ObjectRef bare = vmNewInstance(t, cls("Bare"));
    EXPECT_EQ(vmClassObjectWord(p.vm, word("objectClass", {bare}), clinit::kClassWord), cls("Bare"));
    // Compares references, not contents: the row must answer the very class object that the
    // service gives for a one-dimensional int array.
    EXPECT_EQ(word("objectClass", {array(jtype::kInt, 3)}), vmTypeClassObject(t, jtype::kInt, 1, kNoClass));
    EXPECT_EQ(raised("objectClass", {0}), "NullPointerException");
}

TEST_F(CoreNatives, ArrayCopyLengthAndInterning) {
    const ObjectRef a = chars("abcdef");
    // The cells are source, source index, destination, destination index, count. Copying forward
    // one element at a time would read elements already overwritten and give "ababab" instead of
    // "ababcd".
    word("arrayCopy", {a, 0, a, 2, 4});  // overlapping ranges of one array
    EXPECT_EQ(text(a), "ababcd");
    EXPECT_EQ(raised("arrayCopy", {a, 3, a, 0, 4}), "ArrayIndexOutOfBoundsException");
    EXPECT_EQ(raised("arrayCopy", {0, 0, a, 0, 1}), "NullPointerException");
    // Shortens the array in place: the reference stays valid and the first three elements are
    // kept.
    word("setLength", {a, 3});
    EXPECT_EQ(text(a), "aba");
    EXPECT_EQ(word("isByteElements", {a}), 0u);
    EXPECT_EQ(word("isByteElements", {array(jtype::kByte, 1)}), 1u);
    // Two strings with equal text, made separately, must intern to one reference. Whether that is
    // the first string itself is left open. Null interns to null.
    const ObjectRef one = vmNewStringFromText(t, "same", -1), other = vmNewStringFromText(t, "same", -1);
    const ObjectRef interned = word("intern", {one});
    EXPECT_EQ(word("intern", {other}), interned);
    EXPECT_EQ(word("intern", {0}), 0u);
}

TEST_F(CoreNatives, ArrayLayout) {
    const ObjectRef a = chars(std::string(3000, 'q'));  // 6000 bytes: in pieces
    EXPECT_EQ(word("isContiguous", {a}), 0u);
    // Changing the piece length rebuilds the storage behind an unchanged reference, so the text is
    // compared again in full afterwards.
    word("repiece", {a, 100});  // rounded up to 128 elements a piece
    EXPECT_EQ(word("pieceLength", {a}), 128u);
    EXPECT_EQ(text(a), std::string(3000, 'q'));  // the contents stay
    EXPECT_EQ(word("pieceLength", {chars("ab")}), 256u);
    for (std::uint32_t bad : {0u, kMinus1Value, 4096u})
        EXPECT_EQ(raised("repiece", {a, bad}), "IllegalArgumentException") << bad;
    EXPECT_EQ(raised("markUntraced", {0}), "NullPointerException");
    EXPECT_EQ(raised("markUntraced", {a}), "");
}

TEST_F(CoreNatives, FindClassInOneModule) {
    const ObjectRef name = vmNewStringFromText(t, "sample.things.Lazy", -1);
    // The second cell is a module number. Both 1 and 0 find the class, while 9 ends in
    // ClassNotFoundException.
    EXPECT_EQ(vmClassObjectWord(p.vm, word("findClassInModule", {name, 1}), clinit::kClassWord), cls("Lazy"));
    EXPECT_EQ(vmClassObjectWord(p.vm, word("findClassInModule", {name, 0}), clinit::kClassWord), cls("Lazy"));
    EXPECT_EQ(raised("findClassInModule", {name, 9}), "ClassNotFoundException");
}

// Classes of another package and of this one (T's, the empty package) with
// constructors of each access, and Heir: a subclass in a third package that
// creates instances itself.
const char* const kAccessClasses = R"(
class IllegalAccessException extends Throwable package java.lang
end
class Open package sample.other
  method <init> public sig ref:Open args 1 stack 2
    return_void
  end
end
class Hidden nonpublic package sample.other
  method <init> public sig ref:Hidden args 1 stack 2
    return_void
  end
end
class Guarded package sample.other
  method <init> sig ref:Guarded args 1 stack 2
    return_void
  end
end
class Shielded package sample.other
  method <init> protected sig ref:Shielded args 1 stack 2
    return_void
  end
end
class Single
  method <init> private sig ref:Single args 1 stack 2
    return_void
  end
end
class Near nonpublic
  method <init> sig ref:Near args 1 stack 2
    return_void
  end
end
class Heir extends Shielded package sample.mine
  method n static native
    native_word 1 !newInstance
  end
  method make static args 1 stack 3
  from:
    load_word 0
    invoke_static 0 @Heir.n
  to:
    return_word
  handler:
    return_word
    catch from to handler Throwable
  end
end
)";

// Declares a single row and adds kAccessClasses to the module. Access depends on the class whose
// method makes the call, so tests choose the caller by method name: T lies in the empty package,
// Heir in sample.mine.
class NewInstanceAccess : public test::NativeRowTest {
protected:
    NewInstanceAccess() : NativeRowTest({{"newInstance", 6, 1, "word"}}, kAccessClasses) {}
    // The simple class name of what the call answered: the new object or the
    // exception (T.newInstance answers the object, T.catch_newInstance the
    // exception, Heir.make either).
    std::string madeBy(const std::string& method, const std::string& name) {
        const ObjectRef o = word(method, {vmClassObjectOfClass(t, cls(name))});
        // An empty answer matches no expected class name, so a call that gives neither an object
        // nor an exception fails the comparison.
        if (vmRefHandle(o) == 0) return "";
        char text[64];
        vmClassNameText(text, sizeof text, vmClassOf(p.vm, o));
        return text;
    }
};

TEST_F(NewInstanceAccess, TheCallingMethodMustReachTheClassAndItsConstructor) {
    // T shares its package with Near and Single, yet Single is refused for its private
    // constructor. Hidden fails on the class itself although its constructor is public; Guarded
    // and Shielded fail on the constructor although the class is public. Successes called from T
    // use newInstance, refusals catch_newInstance, since each answers one kind of result.
    struct Case {
        const char* caller;
        const char* cls;
        const char* answer;
    } cases[] = {
        {"newInstance", "Open", "Open"},
        {"newInstance", "Near", "Near"},  // a non-public class of the caller's own package
        {"catch_newInstance", "Hidden", "IllegalAccessException"},
        {"catch_newInstance", "Guarded", "IllegalAccessException"},
        {"catch_newInstance", "Single", "IllegalAccessException"},
        {"catch_newInstance", "Shielded", "IllegalAccessException"},
        // A subclass elsewhere may not use a protected constructor this way.
        {"Heir.make", "Shielded", "IllegalAccessException"},
        {"Heir.make", "Open", "Open"},
        {"Heir.make", "Hidden", "IllegalAccessException"},
    };
    for (const Case& c : cases) EXPECT_EQ(madeBy(c.caller, c.cls), c.answer) << c.caller << " " << c.cls;
}

TEST_F(NewInstanceAccess, TheServiceChecksNothingWithoutACallingMethod) {
    ObjectRef made = 0;
    // Called directly from C++, with no Java method as caller, the service makes an instance of
    // Guarded, which T is refused above. It reports kRunConstructor along with the new object.
    EXPECT_EQ(vmNewInstanceOfClassObject(t, vmClassObjectOfClass(t, cls("Guarded")), &made), status::kRunConstructor);
    EXPECT_EQ(vmClassOf(p.vm, made), cls("Guarded"));
    EXPECT_EQ(vmNewInstanceOfClassObject(t, 0, &made), status::kNullPointer);
    // made still held the object from the first call, so a zero here shows that the failing call
    // clears its output.
    EXPECT_EQ(made, 0u);
}

} // namespace
} // namespace tarnel::jvm
