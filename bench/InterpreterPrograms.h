// The interpreter benchmarks' programs in the module assembler (class V of
// module "programs"; the JDK's twins are in InterpreterPrograms.java) and the
// arrays and objects they work on, made once per VM and reused by every run.
#pragma once

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tarnel::jvm::bench {

// Local 0 holds the count. Apart from leaf and fib, each method counts it down and tests it at the
// bottom, so a count of 0 still runs the body once. The result depends on the work done, which
// lets it be checked: loop with 3 returns 3 + 2 + 1 = 6, and fib with 10 returns 55. In calls,
// each pass adds one through leaf, so it returns its count. The sieve counts the indices from 2 up
// that stay marked, which for 4000 flags is 550, whatever the count.
inline const char* const kInterpreterPrograms = R"(
module programs
class Base
end
class Leaf extends Base
end
class V
  method loop static sig int locals 2 stack 3
    push_zero
    store_word_1
  again:
    load_word_1
    load_word_0
    int_add
    store_word_1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_1
    return_word
  end
  method leaf static sig int stack 3
    load_word_0
    push_one
    int_add
    return_word
  end
  method calls static sig int locals 2 stack 3
    push_zero
    store_word_1
  again:
    load_word_1
    invoke_static 0 @V.leaf
    store_word_1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_1
    return_word
  end
  method fib static sig int stack 4
    load_word_0
    push_byte 2
    if_int_lt small
    load_word_0
    push_one
    int_sub
    invoke_static 0 @V.fib
    load_word_0
    push_byte 2
    int_sub
    invoke_static 0 @V.fib
    int_add
    return_word
  small:
    load_word_0
    return_word
  end
  method arrays static sig int ref locals 3 stack 5
    push_zero
    store_word_2
  again:
    load_ref_1
    load_word_0
    push_short 1000
    int_rem
    load_word_0
    store_int_elem
    load_ref_1
    load_word_0
    push_short 1000
    int_rem
    load_int_elem
    store_word_2
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
  method typeTests static sig int ref locals 3 stack 3
    push_zero
    store_word_2
  again:
    load_ref_1
    instance_of %Base
    store_word_2
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
  method doubles static sig int locals 3 stack 6
    push_long 0
    store_long 1
  again:
    load_long 1
    push_long 4607182418800017409
    double_mul
    push_long 4607182418800017408
    double_add
    store_long 1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_long 1
    double_to_int
    return_word
  end
  method sieve static sig int ref locals 5 stack 4
    push_zero
    store_word_2
  again:
    push_zero
    store_word_2
    push_zero
    store_word_3
  fill:
    load_word_3
    load_ref_1
    array_length
    if_int_ge filled
    load_ref_1
    load_word_3
    push_one
    store_byte_elem
    int_inc 3 1
    goto fill
  filled:
    push_byte 2
    store_word_3
  outer:
    load_word_3
    load_ref_1
    array_length
    if_int_ge done
    load_ref_1
    load_word_3
    load_byte_elem
    if_zero next
    int_inc 2 1
    load_word_3
    load_word_3
    int_add
    store_word_4
  inner:
    load_word_4
    load_ref_1
    array_length
    if_int_ge next
    load_ref_1
    load_word_4
    push_zero
    store_byte_elem
    load_word_4
    load_word_3
    int_add
    store_word_4
    goto inner
  next:
    int_inc 3 1
    goto outer
  done:
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
  method matmul static sig int ref ref ref locals 8 stack 6
  again:
    push_zero
    store_word_4
  rows:
    load_word_4
    push_byte 16
    if_int_ge rowsDone
    push_zero
    store_word_5
  cols:
    load_word_5
    push_byte 16
    if_int_ge colsDone
    push_zero
    store_word_6
    push_zero
    store_word_7
  dot:
    load_word_7
    push_byte 16
    if_int_ge dotDone
    load_word_6
    load_ref_1
    load_word_4
    push_byte 16
    int_mul
    load_word_7
    int_add
    load_int_elem
    load_ref_2
    load_word_7
    push_byte 16
    int_mul
    load_word_5
    int_add
    load_int_elem
    int_mul
    int_add
    store_word_6
    int_inc 7 1
    goto dot
  dotDone:
    load_ref_3
    load_word_4
    push_byte 16
    int_mul
    load_word_5
    int_add
    load_word_6
    store_int_elem
    int_inc 5 1
    goto cols
  colsDone:
    int_inc 4 1
    goto rows
  rowsDone:
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_ref_3
    push_byte 17
    load_int_elem
    return_word
  end
  method charHash static sig int ref locals 4 stack 4
    push_zero
    store_word_2
  again:
    push_zero
    store_word_2
    push_zero
    store_word_3
  next:
    load_word_3
    load_ref_1
    array_length
    if_int_ge done
    push_byte 31
    load_word_2
    int_mul
    load_ref_1
    load_word_3
    load_char_elem
    int_add
    store_word_2
    int_inc 3 1
    goto next
  done:
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
end
)";

// What a program takes besides its count.
enum class Arg { kNone, kInts, kFlags, kMatrices, kText, kLeaf };

// The references belong to the VM that allocated them and are 0 until makeObjects fills them in.
// Reusing them between runs is sound because no program depends on what an earlier one left: sieve
// marks all flags again on each pass, arrays stores an element before loading it, matmul rewrites
// its whole result, and the other inputs are only read.
struct Objects {
    ObjectRef ints = 0, flags = 0, a = 0, b = 0, c = 0, text = 0, leaf = 0;
};

// Any status other than kOk becomes an exception, so callers use the result without a check.
inline ObjectRef makeArray(VmInstance* vm, std::uint32_t type, std::int32_t length) {
    ObjectRef array = 0;
    if (vmAllocArray(nullptr, vm, type, &array, length, 0) != status::kOk) throw std::runtime_error("no array");
    return array;
}

// The offset is in bytes, not elements, so the caller multiplies the index by the element size.
// Only 2 selects a 16-bit store; any other size writes 32 bits, so this can't be used for byte
// arrays.
inline void setElement(VmInstance* vm, ObjectRef array, std::uint32_t byteOffset, std::uint32_t value, std::uint32_t bytes) {
    std::uint8_t* e = vmArrayWritableElement(vm, array, byteOffset);
    if (bytes == 2)
        wrU16(e, static_cast<std::uint16_t>(value));
    else
        wrU32(e, value);
}

// The same data as the Java side makes.
inline Objects makeObjects(VmInstance* vm) {
    Objects o;
    // The arrays program indexes with the count modulo 1000, so this length is the least that
    // keeps every index in range: a count of 2500 starts at element 500. The elements need no
    // values here.
    o.ints = makeArray(vm, jtype::kInt, 1000);
    o.flags = makeArray(vm, jtype::kByte, 4000);  // in one piece: byte arrays above 4095 elements are pieced
    // The matrices are 16 by 16, stored row by row, so row r and column c are at 16 * r + c. The
    // bounds and strides in matmul are written as constants and must agree with this length.
    o.a = makeArray(vm, jtype::kInt, 256);
    o.b = makeArray(vm, jtype::kInt, 256);
    o.c = makeArray(vm, jtype::kInt, 256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        setElement(vm, o.a, 4 * i, i, 4);
        // With a[i] = i and b[i] = 256 - i the sums stay well within an int. The element that
        // matmul returns, index 17 or row 1 and column 1, is the sum of (16 + k) * (255 - 16 * k)
        // for k from 0 to 15, which is 45320.
        setElement(vm, o.b, 4 * i, 256 - i, 4);
    }
    o.text = makeArray(vm, jtype::kChar, 1000);
    // The text is the alphabet over and over: element 27, at byte offset 54, is 'b'. In charHash
    // the 32-bit hash overflows and wraps many times over 1000 characters.
    for (std::uint32_t i = 0; i < 1000; ++i) setElement(vm, o.text, 2 * i, 'a' + i % 26, 2);
    o.leaf = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 1), false);
    return o;
}

// The order must match the local numbers in the assembler text: the count goes to local 0, the
// references follow from local 1. For matmul, locals 1 and 2 are the factors and local 3 receives
// the product.
inline std::vector<std::uint32_t> argumentsOf(Arg arguments, std::uint32_t n, const Objects& o) {
    switch (arguments) {
    case Arg::kInts: return {n, o.ints};
    case Arg::kFlags: return {n, o.flags};
    case Arg::kMatrices: return {n, o.a, o.b, o.c};
    case Arg::kText: return {n, o.text};
    case Arg::kLeaf: return {n, o.leaf};
    case Arg::kNone: break;
    }
    // Programs without an object, such as loop and fib, get the count alone.
    return {n};
}

} // namespace tarnel::jvm::bench
