// Array windows, cursors, character readers and conversions over contiguous
// and pieced arrays.
#include "jvm/natives/NativeArrays.h"

#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmProgram;

// Array layouts every case runs over: one block, and pieces of the given bytes.
struct Layout {
    const char* name;
    std::int32_t pieceBytes;  // 0: as allocation chooses (one block for these sizes)
};
// A 256-byte piece holds 64 ints or 128 chars and a 16-byte piece holds 4 ints or 8 chars, so
// arrays of a few hundred elements cross many piece boundaries in the last two layouts.
constexpr Layout kLayouts[] = {{"contiguous", 0}, {"pieced", 256}, {"small pieces", 16}};

class NativeArrays : public ::testing::Test {
protected:
    NativeArrays() : thread(vmCreateThread(program.vm, 0)) {}

    // Allocates an array and hands it to vmPreventGC, since the tests keep the reference only in
    // C++ locals. The check is an EXPECT because ASSERT macros need a function returning void.
    ObjectRef array(std::uint32_t type, std::int32_t length, std::int32_t pieceBytes) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(thread, program.vm, type, &a, length, pieceBytes), status::kOk);
        vmPreventGC(program.vm, a);
        return a;
    }
    // An int array whose element i holds i * 3 + 1.
    ObjectRef ints(std::int32_t length, std::int32_t pieceBytes) {
        const ObjectRef a = array(jtype::kInt, length, pieceBytes);
        // Offsets are in bytes, hence 4u * i. The address is asked for anew at each element,
        // because a pointer into one piece can't be stepped into the next.
        for (std::int32_t i = 0; i < length; ++i) wrU32(vmArrayWritableElement(program.vm, a, 4u * i), i * 3u + 1);
        return a;
    }
    ObjectRef chars(const std::vector<std::uint16_t>& text, std::int32_t pieceBytes) {
        const ObjectRef a = array(jtype::kChar, static_cast<std::int32_t>(text.size()), pieceBytes);
        for (std::size_t i = 0; i < text.size(); ++i) wrU16(vmArrayWritableElement(program.vm, a, 2u * i), text[i]);
        return a;
    }
    // Reads element by element through vmArrayElementPtr rather than through a window, so results
    // are checked by a different path from the one under test.
    std::vector<std::uint32_t> intContents(ObjectRef a) {
        std::vector<std::uint32_t> v(vmRefArrayLength(program.vm, a));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = rdU32(vmArrayElementPtr(program.vm, a, 4u * i));
        return v;
    }

    // Must stay declared before thread: members are initialised in declaration order, and the
    // constructor passes program.vm to vmCreateThread.
    VmProgram program;
    VmThread* thread;
};

TEST_F(NativeArrays, WindowCoversThePieceHoldingTheIndex) {
    struct Case {
        // Elements are bytes, so piece sizes equal index steps. Index 300 lies in piece 300 / 256
        // = 1, which starts at 256, and in piece 300 / 16 = 18, which starts at 288; one block
        // gives the whole array.
        std::int32_t pieceBytes;
        std::uint32_t first, count;
    } cases[] = {{0, 0, 1000}, {256, 256, 256}, {16, 288, 16}};
    for (const Case& c : cases) {
        const ObjectRef a = array(jtype::kByte, 1000, c.pieceBytes);
        ArrayWindow w(thread, a, false);
        ASSERT_TRUE(w.moveTo(300)) << c.pieceBytes;
        EXPECT_EQ(w.first(), c.first) << c.pieceBytes;
        EXPECT_EQ(w.count(), c.count) << c.pieceBytes;
        // Moving a window only positions it; no lock is taken until one is asked for or a write
        // needs it.
        EXPECT_FALSE(w.locked());
        EXPECT_EQ(vmArrayPieceStart(thread, a, 300), c.first);
    }
}

TEST_F(NativeArrays, OverlappingMovesEqualAFlatMemmove) {
    // The moves cover an overlap towards higher indexes (copying front to back would overwrite
    // source elements not yet read), one towards lower indexes, a shift by one up to the last
    // element, disjoint ranges, a move onto itself and an empty move.
    struct Move {
        std::uint32_t from, to, count;
    } moves[] = {{10, 20, 600}, {20, 10, 600}, {0, 1, 699}, {300, 0, 100}, {5, 5, 50}, {0, 0, 0}};
    for (const Layout& layout : kLayouts)
        for (const Move& m : moves) {
            const ObjectRef a = ints(700, layout.pieceBytes);
            std::vector<std::uint32_t> expected = intContents(a);
            // std::memmove on a flat copy of the contents gives the expected result, whatever
            // pieces the array is split into.
            std::memmove(&expected[m.to], &expected[m.from], m.count * 4u);
            ArrayWindow w(thread, a, false);
            EXPECT_EQ(w.moveWithin(m.from, m.to, m.count), status::kOk) << layout.name << " " << m.from << "->" << m.to;
            w.unlock();
            EXPECT_EQ(intContents(a), expected) << layout.name << " " << m.from << "->" << m.to;
        }
}

// Source index 7 and target index 50 sit at different places within their pieces, so runs end at
// different times on the two sides. With 64-int pieces the source crosses a boundary after 57
// elements and the target after 14.
TEST_F(NativeArrays, CopiesBetweenArraysRunPieceByPiece) {
    for (const Layout& source : kLayouts)
        for (const Layout& target : kLayouts) {
            const ObjectRef a = ints(300, source.pieceBytes);
            const ObjectRef b = array(jtype::kInt, 300, target.pieceBytes);
            ArrayWindow from(thread, a, false), to(thread, b, false);
            ASSERT_EQ(from.copyTo(7, to, 50, 200), status::kOk) << source.name << "->" << target.name;
            to.unlock();
            const std::vector<std::uint32_t> got = intContents(b);
            for (std::uint32_t i = 0; i < 300; ++i) {
                // Target element i comes from source element i - 43, as 50 - 7 = 43. Element 50 is
                // thus source element 7, 7 * 3 + 1 = 22. Elements outside 50..249 must keep the
                // zero they were allocated with.
                const std::uint32_t want = (i >= 50 && i < 250) ? (i - 43) * 3 + 1 : 0;
                ASSERT_EQ(got[i], want) << source.name << "->" << target.name << " at " << i;
            }
        }
}

TEST_F(NativeArrays, MaskingSelectsUnsignedElements) {
    struct Case {
        std::uint32_t type;
        std::uint32_t stored;
        // The same stored bits read two ways: with masking a char of 0xFFFF is 65535 and a byte of
        // 0x80 is 128, without it they are sign-extended to -1 and -128. An int fills the whole
        // result, so masking changes nothing.
        std::int32_t masked, unmasked;
    } cases[] = {{jtype::kChar, 0xFFFF, 65535, -1}, {jtype::kByte, 0x80, 128, -128}, {jtype::kInt, 0xFFFFFFFF, -1, -1}};
    for (const Layout& layout : kLayouts)
        for (const Case& c : cases) {
            const ObjectRef a = array(c.type, 600, layout.pieceBytes);
            {
                // The writing window lives in its own block, so it is gone before the two reading
                // windows are attached to the same array.
                ArrayWindow w(thread, a, false);
                ASSERT_EQ(w.set(599, static_cast<std::int32_t>(c.stored)), status::kOk);
            }
            ArrayWindow masked(thread, a, true), plain(thread, a, false);
            EXPECT_EQ(masked.get(599), c.masked) << layout.name << " type " << c.type;
            EXPECT_EQ(plain.get(599), c.unmasked) << layout.name << " type " << c.type;
        }
}

TEST_F(NativeArrays, ASecondLockOfOnePieceIsRefused) {
    for (const Layout& layout : kLayouts) {
        const ObjectRef a = ints(700, layout.pieceBytes);
        ArrayWindow first(thread, a, false), second(thread, a, false);
        // Indexes 5 and 6 share a piece in each layout: even with 4 ints to a piece, both fall in
        // elements 4..7.
        ASSERT_EQ(first.lockAt(5), status::kOk) << layout.name;
        EXPECT_EQ(second.lockAt(6), status::kOutOfMemory) << layout.name;
        EXPECT_EQ(second.get(6), 19) << layout.name;  // reading through it still works
        // Locks are held per piece, so element 690 can be locked while the piece of element 5 is
        // held. A contiguous array is a single piece, where this second lock would be refused too.
        if (layout.pieceBytes != 0) {
            EXPECT_EQ(second.lockAt(690), status::kOk) << layout.name;
        }
        first.unlock();
        second.unlock();
        // Once the holder has unlocked, the request refused above succeeds, so the refusal left
        // the second window usable.
        EXPECT_EQ(second.lockAt(6), status::kOk) << layout.name;
    }
}

// Indexes beyond the array: reads give 0, writes answer 55 and write nothing.
TEST_F(NativeArrays, IndexesOutsideTheArrayAreRefused) {
    for (const Layout& layout : kLayouts) {
        const ObjectRef a = ints(100, layout.pieceBytes);
        const std::vector<std::uint32_t> before = intContents(a);
        ArrayWindow w(thread, a, false);
        const std::uint32_t bytes[4] = {9, 9, 9, 9};
        // Exactly 10 elements, so in both copies of 10 below this side is in range and the refusal
        // can only come from the range in w.
        ArrayWindow other(thread, ints(10, 0), false);
        EXPECT_EQ(w.get(100), 0) << layout.name;
        EXPECT_EQ(w.get(0xFFFFFFFFu), 0) << layout.name;
        EXPECT_FALSE(w.moveTo(100)) << layout.name;
        EXPECT_EQ(w.set(100, 1), status::kArrayIndex) << layout.name;
        EXPECT_EQ(w.lockAt(1000), status::kArrayIndex) << layout.name;
        // Elements 98 and 99 exist but 100 and 101 don't. The whole write is refused, and the
        // later comparison with before shows that not even the part that fits was stored.
        EXPECT_EQ(w.write(bytes, 98, 4), status::kArrayIndex) << layout.name;
        // 0xFFFFFFFE + 4 wraps to 2 in 32 bits, so a bounds check that just compared the sum with
        // the length would let this through.
        EXPECT_EQ(w.write(bytes, 0xFFFFFFFEu, 4), status::kArrayIndex) << layout.name;
        // The target range is checked here, 97 + 4 = 101 being over 100, and the source range in
        // the next call.
        EXPECT_EQ(w.moveWithin(0, 97, 4), status::kArrayIndex) << layout.name;
        EXPECT_EQ(w.moveWithin(97, 0, 4), status::kArrayIndex) << layout.name;
        EXPECT_EQ(other.copyTo(0, w, 95, 10), status::kArrayIndex) << layout.name;
        EXPECT_EQ(w.copyTo(95, other, 0, 10), status::kArrayIndex) << layout.name;
        ArrayCursor cursor(thread, a, false);
        cursor.seek(0);
        EXPECT_EQ(cursor.previous(), 0) << layout.name;
        w.unlock();
        EXPECT_EQ(intContents(a), before) << layout.name;
        // run and lock start out non-zero so that the checks prove a failing call resets its
        // outputs rather than leaving them alone.
        std::uint32_t run = 7;
        EXPECT_EQ(vmArrayRegionPointer(thread, a, 100, &run), nullptr);
        EXPECT_EQ(run, 0u);
        ObjectRef lock = 1;
        EXPECT_EQ(vmArrayLockRegion(thread, a, 100, &run, &lock), nullptr);
        EXPECT_EQ(lock, 0u);
        EXPECT_EQ(vmArrayElementForWrite(thread, a, 100), nullptr);
    }
}

TEST_F(NativeArrays, WritesAndCursorsCrossPieces) {
    for (const Layout& layout : kLayouts) {
        const ObjectRef a = array(jtype::kInt, 300, layout.pieceBytes);
        std::vector<std::uint32_t> values(250);
        std::iota(values.begin(), values.end(), 1000u);
        ArrayCursor cursor(thread, a, false);
        // Fills elements 25..274 with 1000..1249. Neither end is on a piece boundary for 4-int or
        // 64-int pieces, so the write begins and ends inside a piece.
        ASSERT_EQ(cursor.write(values.data(), 25, 250), status::kOk) << layout.name;
        cursor.seek(299);
        EXPECT_EQ(cursor.put(-5), status::kOk);
        cursor.unlock();
        // Element 24 lies just before the written range and is still 0; the next one holds the
        // first value, 1000.
        cursor.seek(24);
        EXPECT_EQ(cursor.next(), 0);
        EXPECT_EQ(cursor.next(), 1000);
        cursor.seek(275);
        // previous() steps back first and then reads, so from 275 it returns element 274, the last
        // value written, and leaves the position there.
        EXPECT_EQ(cursor.previous(), 1249);
        EXPECT_EQ(cursor.position(), 274u);
        EXPECT_EQ(intContents(a)[299], 0xFFFFFFFBu) << layout.name;
    }
}

TEST_F(NativeArrays, BackwardRefillStartsAtTheBufferBase) {
    std::vector<std::uint16_t> text(40);
    std::iota(text.begin(), text.end(), std::uint16_t{'A'});
    for (const Layout& layout : kLayouts) {
        // The 40 chars take 80 bytes: one piece in the 256-byte layout, five pieces of 8 chars in
        // the 16-byte one.
        JavaCharReader reader(thread, chars(text, layout.pieceBytes), 0);
        EXPECT_EQ(reader.length(), 40u);
        for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(reader.next(), text[i]) << layout.name;
        // Runs i from 19 down to 0; the decrement in the condition keeps the unsigned counter from
        // being used after it wraps.
        for (std::uint32_t i = 20; i-- > 0;) ASSERT_EQ(reader.previous(), text[i]) << layout.name << " " << i;
        EXPECT_EQ(reader.position(), 0u);
        reader.seek(38);
        EXPECT_EQ(reader.next(), text[38]);
        EXPECT_EQ(reader.next(), text[39]);
        // Reading past the end gives 0 without advancing. The position stays at 40, so previous()
        // returns the last char instead of repeating the 0.
        EXPECT_EQ(reader.next(), 0) << "past the end";
        EXPECT_EQ(reader.position(), 40u);
        EXPECT_EQ(reader.previous(), text[39]);
    }
}

TEST_F(NativeArrays, StringReaderReadsUpToTheCountAndWritesIt) {
    test::VmProgram& p = program;
    const VmModule* m = p.load(R"(
module text
class Buffer
  field value ref
  field count int
end
)");
    const ObjectRef buffer = vmAllocObject(thread, p.vm, vmMakeClassRef(m->moduleIndex, 0), false);
    ASSERT_NE(buffer, 0u);
    vmPreventGC(p.vm, buffer);
    const ObjectRef value = chars({'a', 'b', 'c', 'd'}, 0);
    std::uint8_t* data = vmMakeWritable(p.vm, buffer);
    // The two fields are laid out in declaration order, 4 bytes each: value at offset 0 and count
    // at offset 4.
    wrU32(data, value);
    wrU32(data + 4, 3);
    // Starts at index 1. The length is the count field, 3, not the 4 chars of the array, so after
    // 'b' and 'c' the reader answers 0 although 'd' is stored behind them.
    JavaStringReader reader(thread, buffer, 1);
    EXPECT_EQ(reader.length(), 3u);
    EXPECT_EQ(reader.next(), 'b');
    EXPECT_EQ(reader.next(), 'c');
    EXPECT_EQ(reader.next(), 0);
    EXPECT_EQ(reader.setCount(4), status::kOk);
    // The object is read directly to show that setCount stored the new count in its field, not
    // just in the reader.
    EXPECT_EQ(rdU32(vmRefToAddress(p.vm, buffer) + 4), 4u);
    vmSetHeaderBit(vmRefToHeader(p.vm, buffer), hdr::kPinned);  // pinned elsewhere: no second pin
    EXPECT_EQ(reader.setCount(1), status::kOutOfMemory);
}

TEST_F(NativeArrays, SingleCharReaderFillsOnlyAtItsOnePosition) {
    SingleCharReader reader(thread, 0x263A);
    EXPECT_EQ(reader.next(), 0x263A);
    EXPECT_EQ(reader.next(), 0);
    // The refused read left the position just after the char, so one step back finds it again at
    // position 0.
    EXPECT_EQ(reader.previous(), 0x263A);
    EXPECT_EQ(reader.position(), 0u);
}

TEST_F(NativeArrays, CharsToBytesCountsBytesNotCharacters) {
    struct Case {
        std::int32_t size, offset, count;
        bool terminate;
        // The number of bytes produced, without the terminator: 3 where written lists four bytes
        // ending in 0. A char above 0xFF gives two bytes, high byte first, so a count of 3 covers
        // 'A' and U+263A and leaves out 0x42.
        std::int32_t result;
        std::vector<std::uint8_t> written;
    } cases[] = {
        {4, 0, 3, false, 3, {0x41, 0x26, 0x3A}},
        {3, 0, 3, false, -1, {}},  // no room for the second byte of U+263A
        {5, 0, 3, true, 3, {0x41, 0x26, 0x3A, 0}},
        {8, 0, -1, true, 3, {0x41, 0x26, 0x3A, 0}},  // count -1: the array's length (of bytes)
        {8, 2, -1, true, -1, {}},                   // which passes the end from offset 2
        {8, 0, 0, true, 0, {0}},
        {8, -1, 1, false, -1, {}},
        {8, 2, 2, false, -1, {}},  // beyond the array
        {2, 0, 3, false, -1, {}},  // less room than the count
        {8, 0, -2, false, -1, {}},
    };
    for (const Layout& layout : kLayouts) {
        const ObjectRef text = chars({0x41, 0x263A, 0x42}, layout.pieceBytes);
        for (const Case& c : cases) {
            char buffer[16];
            std::memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(natCharsToBytes(thread, buffer, c.size, text, c.offset, c.count, c.terminate), c.result)
                << layout.name << " size " << c.size << " offset " << c.offset;
            if (c.result < 0) continue;
            EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + c.written.size()), c.written) << layout.name;
            // The byte after the expected output must still be the filler, which catches a stray
            // terminator or one byte too many.
            EXPECT_EQ(buffer[c.written.size()], '#') << layout.name;
        }
    }
    char buffer[4] = {'#'};
    EXPECT_EQ(natCharsToBytes(thread, buffer, 4, 0, 0, 1, false), -1);
    EXPECT_EQ(buffer[0], '\0');  // cleared before anything is checked
    // Nothing to copy into no room is a success with 0 bytes, not an error.
    EXPECT_EQ(natCharsToBytes(thread, buffer, 0, chars({1}, 0), 0, 0, false), 0);
}

// Whole-array writes to an array of a read-only object group are refused
// with the refusal noted, so the native's 52 is raised as 71.
TEST_F(NativeArrays, ReadOnlyGroupMembersRefuseWrites) {
    for (const Layout& layout : kLayouts) {
        const ObjectRef a = ints(300, layout.pieceBytes);
        vmSetHeaderBit(vmRefToHeader(program.vm, a), hdr::kReadOnlyGroup);
        // Cleared for each layout, so that the flag seen below was set by this round's
        // vmArrayElements call and not left from the round before.
        vmClearStateFlag(program.vm, vmstate::kGroupWriteRefused);
        ArrayElementsHandle handle;
        EXPECT_EQ(vmArrayElements(thread, a, &handle), nullptr) << layout.name;
        EXPECT_TRUE(vmStateFlag(program.vm, vmstate::kGroupWriteRefused)) << layout.name;
        EXPECT_EQ(vmArrayResize(thread, a, 10), status::kGroupReadOnly) << layout.name;
        EXPECT_EQ(vmArraySetPieceSize(thread, a, 16), status::kGroupReadOnly) << layout.name;
        ArrayWindow w(thread, a, false);
        EXPECT_EQ(w.get(299), 898) << layout.name;  // reading goes on
        vmClearHeaderBit(vmRefToHeader(program.vm, a), hdr::kReadOnlyGroup);
    }
}

TEST_F(NativeArrays, AttachingElsewhereReleasesThePin) {
    const ObjectRef a = ints(10, 0), b = ints(10, 0);
    ArrayWindow w(thread, a, false);
    ASSERT_EQ(w.lockAt(3), status::kOk);
    // Moving the window to another array has to give up its pin on the first; otherwise the lock
    // through other would be refused as a second one.
    w.attach(b, false);
    ArrayWindow other(thread, a, false);
    EXPECT_EQ(other.lockAt(3), status::kOk);
}

TEST_F(NativeArrays, CharsToWideCopiesUnits) {
    const ObjectRef text = chars({0x41, 0x263A, 0x42}, 16);
    std::uint16_t buffer[8] = {};
    // Sizes and counts are in 16-bit units here. Count -1 takes the array's 3 chars, which fill a
    // size of 4 together with the terminator; a size of 3 then fails.
    EXPECT_EQ(natCharsToWide(thread, buffer, 4, text, 0, -1, true), 3);
    EXPECT_EQ(std::vector<std::uint16_t>(buffer, buffer + 4), (std::vector<std::uint16_t>{0x41, 0x263A, 0x42, 0}));
    EXPECT_EQ(natCharsToWide(thread, buffer, 3, text, 0, -1, true), -1);
}

TEST_F(NativeArrays, NewByteArraysHoldTheBytesAndStayAlive) {
    std::vector<std::uint8_t> bytes(5000);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::uint32_t kept = program.vm->keepAliveCount;
    const ObjectRef a = natNewByteArray(thread, bytes.data(), 5000);
    ASSERT_NE(a, 0u);
    // natNewByteArray registers the new array as kept alive itself, which is why the test doesn't
    // call vmPreventGC on it.
    EXPECT_EQ(program.vm->keepAliveCount, kept + 1);
    EXPECT_FALSE(vmIsArrayContiguous(thread, a));
    ArrayElementsHandle handle;
    // The array is in pieces, so the copy supplies the flat view needed for the comparison; the
    // handle is passed back to release it.
    const std::uint8_t* copy = vmArrayCopyOut(thread, a, &handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(copy, copy + 5000), bytes);
    vmArrayReleaseElements(thread, a, handle);
    // A length of -1 asks for the length of the text, which a null pointer can't give, so the
    // result is 0. With length 0 the pointer isn't needed and an empty array is made.
    EXPECT_EQ(natNewByteArray(thread, nullptr, -1), 0u);
    EXPECT_EQ(vmArrayLength(thread, natNewByteArray(thread, nullptr, 0)), 0u);
    const ObjectRef text = natNewByteArray(thread, "hello", -1);
    EXPECT_EQ(vmArrayLength(thread, text), 5u);
    char out[8];
    struct Case {
        std::uint32_t size;
        const char* text;
    } cases[] = {{1, ""}, {3, "he"}, {8, "hello"}};
    // The size includes the terminator: 3 leaves room for "he" and 1 for the empty string.
    // Truncation still answers kOk.
    for (const Case& c : cases) {
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(vmByteArrayToText(thread, text, out, c.size), status::kOk);
        EXPECT_STREQ(out, c.text);
    }
    out[0] = '#';
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
    vmByteArrayToText(thread, text, out, 0);
    EXPECT_EQ(out[0], '#');
}

TEST_F(NativeArrays, OneBlockRequestsAreLimitedToOneChunk) {
    ObjectRef a = 0;
    // A piece size of -1 insists on one block, and 3000 ints are 12000 bytes, too many for it. The
    // same length succeeds below with 0, which lets the allocator split the array.
    EXPECT_EQ(vmAllocArray(thread, program.vm, jtype::kInt, &a, 3000, -1), status::kOutOfMemory);
    EXPECT_EQ(a, 0u);
    ASSERT_EQ(vmAllocArray(thread, program.vm, jtype::kInt, &a, 3000, 0), status::kOk);
    EXPECT_FALSE(vmIsArrayContiguous(thread, a));
    EXPECT_EQ(vmArrayPieceLength(thread, a), 64u);
}

TEST_F(NativeArrays, ResizeAndRepieceAnswerTheirStatuses) {
    const ObjectRef a = ints(100, 0);
    // The calls run while this array is being initialised, in the order listed, and all work on
    // the same a; the loop afterwards only compares the statuses.
    struct Case {
        VmStatus got, expected;
    } cases[] = {
        {vmArrayResize(thread, 0, 5), status::kNullPointer},
        {vmArrayResize(thread, a, -1), status::kNegativeArraySize},
        {vmArrayResize(thread, a, 100), status::kOk},
        {vmArraySetPieceSize(thread, 0, 8), status::kNullPointer},
        {vmArraySetPieceSize(thread, a, 0), 60},
        {vmArraySetPieceSize(thread, a, 2048), 60},
        {vmArraySetPieceSize(thread, a, 12), status::kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // The request for 12 was accepted but gave pieces of 16. Element 99 still holds 99 * 3 + 1 =
    // 298, so the contents survived the new layout.
    EXPECT_EQ(vmArrayPieceLength(thread, a), 16u);
    EXPECT_EQ(intContents(a)[99], 298u);
    ArrayWindow w(thread, a, false);
    // Resizing through the window also updates the length it reports. Old elements are kept and
    // the added ones, 100..149, read as 0.
    EXPECT_EQ(w.resize(150), status::kOk);
    EXPECT_EQ(w.length(), 150u);
    EXPECT_EQ(w.get(99), 298);
    EXPECT_EQ(w.get(149), 0);
}

} // namespace
} // namespace tarnel::jvm
