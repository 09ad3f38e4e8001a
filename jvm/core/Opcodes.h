// Opcodes: the VM's instruction set as one table.
//
// Every opcode (0-255, then the escape opcodes X0-X26 as 256-282, reached
// through the prefix 216) is one row: number, mnemonic, operand layout and
// executor. The operand layout is a string of widths, one letter per operand:
// 'b' one byte, 'h' two bytes, 'w' four, 'q' eight, 'v' a variable-length
// form (table and lookup switches, string arrays). The executor says who runs
// it: F the threaded handlers, L the interpreter loop's own switch, S the slow
// executor, N not executable (forms the linker must have rewritten). The
// interpreter dispatches from this table, the operand-length table is derived
// from it, and the module assembler reads mnemonics and layouts from it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnel::jvm {

// clang-format off
#define TARNEL_VM_OPCODES(X) \
    X(0, breakpoint, "", L) X(1, invoke_virtual, "hb", F) X(2, invoke_interface, "hbh", F) \
    X(3, invoke_direct, "hb", F) X(4, invoke_direct_far, "bhb", F) X(5, invoke_direct2, "hb", F) \
    X(6, invoke_direct2_far, "bhb", F) X(7, invoke_static_init, "bh", L) X(8, invoke_static_init_far, "bbh", L) \
    X(9, native_word, "bh", L) X(10, native_void, "bh", L) X(11, native_long, "bh", L) \
    X(12, chain_method, "h", F) X(13, chain_method_far, "bh", F) X(14, enter, "", F) X(15, enter_c, "bbb", L) \
    X(16, enter2, "", F) X(17, enter_c2, "bbb", L) X(18, lock_this, "", F) X(19, lock_class, "b", L) \
    X(20, clinit_enter, "", L) X(21, method_const_byte, "b", F) X(22, method_const_short, "h", F) \
    X(23, method_const_int, "w", F) X(24, return_word, "", F) X(25, method_getter, "b", F) \
    X(26, method_getter_wide, "b", S) X(27, return_word2, "", F) X(28, method_getter2, "b", F) \
    X(29, method_getter2_wide, "b", S) X(30, return_long, "", F) X(31, return_void, "", F) \
    X(32, clinit_return, "", L) X(33, method_empty, "", F) X(34, push_null, "", F) X(35, push_zero, "", F) \
    X(36, push_byte, "b", F) X(37, push_short, "h", F) X(38, push_int, "w", F) X(39, push_long, "q", F) \
    X(40, push_string, "h", L) X(41, push_string_far, "bh", L) X(42, push_string_b, "bbh", L) \
    X(43, push_string_b_far, "bbbh", L) X(44, push_one, "", F) X(45, push_constant_object, "bhh", L) \
    X(46, push_constant_object_far, "bbhh", L) X(47, table_switch, "v", F) X(48, op48, "bbbbbb", N) \
    X(49, load_word, "b", F) X(50, load_word_wide, "h", S) X(51, load_ref, "b", F) X(52, load_ref_wide, "h", S) \
    X(53, load_long, "b", F) X(54, load_long_wide, "h", S) \
    X(55, load_word_0, "", F) X(56, load_word_1, "", F) X(57, load_word_2, "", F) X(58, load_word_3, "", F) \
    X(59, load_word_4, "", F) X(60, load_word_5, "", F) X(61, load_word_6, "", F) X(62, load_word_7, "", F) \
    X(63, load_ref_0, "", F) X(64, load_ref_1, "", F) X(65, load_ref_2, "", F) X(66, load_ref_3, "", F) \
    X(67, load_ref_4, "", F) X(68, load_ref_5, "", F) X(69, load_ref_6, "", F) X(70, load_ref_7, "", F) \
    X(71, store_word, "b", F) X(72, store_word_wide, "h", S) X(73, store_ref, "b", F) \
    X(74, store_ref_wide, "h", S) X(75, store_long, "b", F) X(76, store_long_wide, "h", S) \
    X(77, store_word_0, "", F) X(78, store_word_1, "", F) X(79, store_word_2, "", F) X(80, store_word_3, "", F) \
    X(81, store_word_4, "", F) X(82, store_word_5, "", F) X(83, store_word_6, "", F) X(84, store_word_7, "", F) \
    X(85, store_ref_0, "", F) X(86, store_ref_1, "", F) X(87, store_ref_2, "", F) X(88, store_ref_3, "", F) \
    X(89, store_ref_4, "", F) X(90, store_ref_5, "", F) X(91, store_ref_6, "", F) X(92, store_ref_7, "", F) \
    X(93, method_setter, "b", F) X(94, method_setter_wide, "b", S) X(95, put_field, "b", F) \
    X(96, put_field_wide, "b", S) X(97, put_field_long, "b", F) X(98, put_field_long_wide, "b", S) \
    X(99, get_field, "b", F) X(100, get_field_wide, "b", S) X(101, get_field_long, "b", F) \
    X(102, get_field_long_wide, "b", S) X(103, get_this_field, "b", F) X(104, get_this_field_wide, "b", S) \
    X(105, put_static, "bh", L) X(106, put_static_far, "bbh", L) X(107, put_static_long, "bh", L) \
    X(108, put_static_long_far, "bbh", L) X(109, get_static, "bh", L) X(110, get_static_far, "bbh", L) \
    X(111, get_static_long, "bh", L) X(112, get_static_long_far, "bbh", L) \
    X(113, int_to_byte, "", F) X(114, int_to_short, "", F) X(115, int_to_char, "", F) X(116, int_to_long, "", F) \
    X(117, long_to_int, "", F) X(118, int_neg, "", F) X(119, long_neg, "", F) X(120, int_inc, "bb", F) \
    X(121, int_inc_wide, "hh", F) X(122, int_add, "", F) X(123, long_add, "", F) X(124, int_sub, "", F) \
    X(125, long_sub, "", F) X(126, int_mul, "", F) X(127, long_mul, "", F) X(128, int_div, "", F) \
    X(129, long_div, "", F) X(130, int_rem, "", F) X(131, long_rem, "", F) X(132, int_and, "", F) \
    X(133, long_and, "", F) X(134, int_or, "", F) X(135, long_or, "", F) X(136, int_xor, "", F) \
    X(137, long_xor, "", F) X(138, int_shl, "", F) X(139, long_shl, "", F) X(140, int_shr, "", F) \
    X(141, long_shr, "", F) X(142, int_ushr, "", F) X(143, long_ushr, "", F) X(144, long_cmp, "", F) \
    X(145, if_int_eq, "b", F) X(146, if_ref_eq, "b", F) X(147, if_zero, "b", F) X(148, if_int_ne, "b", F) \
    X(149, if_ref_ne, "b", F) X(150, if_nonzero, "b", F) X(151, if_int_gt, "b", F) X(152, if_gt_zero, "b", F) \
    X(153, if_int_ge, "b", F) X(154, if_ge_zero, "b", F) X(155, if_int_lt, "b", F) X(156, if_lt_zero, "b", F) \
    X(157, if_int_le, "b", F) X(158, if_le_zero, "b", F) X(159, if_null, "b", F) X(160, if_nonnull, "b", F) \
    X(161, goto_, "b", F) X(162, goto_wide, "h", F) X(163, lookup_switch_short, "v", F) \
    X(164, lookup_switch, "v", F) X(165, new_array, "b", L) X(166, new_multi_array, "bbb", L) \
    X(167, array_length, "", F) X(168, new_ref_array, "b", L) X(169, new_ref_array_ref, "h", L) \
    X(170, new_multi_ref_array, "bbb", L) X(171, new_multi_ref_array_ref, "hbb", L) \
    X(172, load_byte_elem, "", F) X(173, load_short_elem, "", F) X(174, load_char_elem, "", F) \
    X(175, load_int_elem, "", F) X(176, load_ref_elem, "", F) X(177, load_long_elem, "", F) \
    X(178, store_byte_elem, "", F) X(179, store_half_elem, "", F) X(180, store_half_elem2, "", F) \
    X(181, store_int_elem, "", F) X(182, store_ref_elem, "", F) X(183, store_long_elem, "", F) \
    X(184, new_object, "b", L) X(185, new_object_ref, "h", L) X(186, init_class, "b", L) \
    X(187, init_class_ref, "h", L) X(188, throw_, "", L) X(189, is_prim_array, "bb", F) \
    X(190, check_prim_array, "bb", F) X(191, instance_of, "b", F) X(192, instance_of_ref, "h", F) \
    X(193, check_cast, "b", F) X(194, check_cast_ref, "h", F) X(195, if_not_instance, "bh", F) \
    X(196, if_not_instance_ref, "hh", F) X(197, if_not_prim_array, "bbh", F) X(198, is_array_of, "bb", F) \
    X(199, is_array_of_ref, "hb", F) X(200, check_array_of, "bb", F) X(201, check_array_of_ref, "hb", F) \
    X(202, monitor_enter, "", F) X(203, monitor_exit, "", F) X(204, nop, "", F) X(205, pop, "", F) \
    X(206, pop2, "", F) X(207, dup, "", F) X(208, dup2, "", F) X(209, dup_x1, "", F) X(210, dup_x2, "", F) \
    X(211, dup2_x1, "", F) X(212, dup2_x2, "", F) X(213, swap, "", F) X(214, lock_class_ref, "h", L) \
    X(215, nop2, "", F) X(216, escape, "", L) X(217, array_length2, "", F) X(218, load_string_char, "", F) \
    X(219, invoke_static, "bh", F) X(220, invoke_static_far, "bbh", F) X(221, enter_compact, "", F) \
    X(222, invoke_virtual_short, "b", F) X(223, push_empty_string, "", F) \
    X(224, op224, "", N) X(225, op225, "", N) X(226, op226, "", N) X(227, op227, "", N) X(228, op228, "", N) \
    X(229, op229, "", N) X(230, op230, "", N) X(231, op231, "", N) X(232, op232, "", N) X(233, op233, "", N) \
    X(234, op234, "", N) X(235, op235, "", N) X(236, op236, "", N) X(237, op237, "", N) X(238, op238, "", N) \
    X(239, op239, "", N) X(240, op240, "", N) X(241, op241, "", N) X(242, op242, "", N) X(243, op243, "", N) \
    X(244, op244, "bbb", N) X(245, op245, "", N) X(246, op246, "bbb", N) X(247, op247, "bbb", N) \
    X(248, op248, "", N) X(249, op249, "", N) X(250, breakpoint2, "", L) X(251, thread_end, "", F) \
    X(252, op252, "bbb", N) X(253, op253, "", N) X(254, op254, "bbb", N) X(255, op255, "bbb", N) \
    X(256, float_add, "", S) X(257, double_add, "", S) X(258, float_sub, "", S) X(259, double_sub, "", S) \
    X(260, float_mul, "", S) X(261, double_mul, "", S) X(262, float_div, "", S) X(263, double_div, "", S) \
    X(264, float_rem, "", S) X(265, double_rem, "", S) X(266, float_neg, "", S) X(267, double_neg, "", S) \
    X(268, int_to_float, "", S) X(269, int_to_double, "", S) X(270, long_to_float, "", S) \
    X(271, long_to_double, "", S) X(272, float_to_int, "", S) X(273, float_to_long, "", S) \
    X(274, float_to_double, "", S) X(275, double_to_int, "", S) X(276, double_to_long, "", S) \
    X(277, double_to_float, "", S) X(278, float_cmp_l, "", S) X(279, float_cmp_g, "", S) \
    X(280, double_cmp_l, "", S) X(281, double_cmp_g, "", S) X(282, push_string_array, "v", S)
// clang-format on

enum class Executor : std::uint8_t { F, L, S, N };

namespace op {
// Turns each row into one constant in namespace op, so row 38 becomes op::push_int = 38; layout
// and executor are dropped here. The constants are unsigned rather than a byte because the escape
// opcodes run past 255. The underscore in goto_ and throw_ is needed because the bare words are
// C++ keywords. Two rows with the same name fail to compile as a redefinition, but two names with
// the same number do not.
#define TARNEL_VM_OPCODE_ENUM(code, name, layout, executor) inline constexpr unsigned name = code;
TARNEL_VM_OPCODES(TARNEL_VM_OPCODE_ENUM)
#undef TARNEL_VM_OPCODE_ENUM
} // namespace op

// The one-byte opcodes 0-255 make 256 and the escape opcodes X0-X26 another 27, so 283. Raise it
// along with the table: a row numbered 283 or more would index past the arrays below, and since
// they are built in constant evaluation the build stops there.
inline constexpr unsigned kOpcodeCount = 283;
// Index of X0: escape opcode Xn sits at 256 + n, so X8, float_rem, is entry 264. These numbers do
// not fit in a byte, so a single byte read from code can never equal one of them.
inline constexpr unsigned kEscapeBase = 256;
// Marks a length that the opcode alone does not give; rows 47, 163, 164 and 282 carry it. It
// shares the byte with real lengths, the longest of which is 8 (push_long), so code that walks
// instructions has to test for it before adding.
inline constexpr std::uint8_t kVariableLength = 255;

// One row without its number, which is the index. Both texts are views of string literals, which
// last for the whole program, so a row can be copied freely and owns nothing. The member order
// must match the braces in TARNEL_VM_OPCODE_ROW.
struct OpcodeInfo {
    std::string_view mnemonic;
    // Keeps how the operand bytes are split, which the length alone loses: "bbb" and "bh" are both
    // three bytes long but hold different operands.
    std::string_view layout;
    Executor executor;
};

// Fills the table by opcode number and not by the position of the row, so the rows may stand in
// any order. A number without a row keeps the value-initialised entry: an empty mnemonic, no
// operands and executor F, the enumerator with value 0. An opcode that must not run therefore
// needs a row with N. If a number occurs twice, the later row wins.
constexpr std::array<OpcodeInfo, kOpcodeCount> makeOpcodeTable() {
    std::array<OpcodeInfo, kOpcodeCount> t{};
// The rows follow one another without separators, so the statement brings its own semicolon. Row
// 38 becomes t[38] = {"push_int", "w", Executor::F}, which means the fourth column must be spelled
// exactly like an enumerator of Executor.
#define TARNEL_VM_OPCODE_ROW(code, name, layout, executor) t[code] = {#name, layout, Executor::executor};
    TARNEL_VM_OPCODES(TARNEL_VM_OPCODE_ROW)
#undef TARNEL_VM_OPCODE_ROW
    return t;
}
inline constexpr std::array<OpcodeInfo, kOpcodeCount> kOpcodes = makeOpcodeTable();

// Adds up the widths of the letters: "hbh" gives 2 + 1 + 2 = 5, an empty layout 0. The opcode byte
// is not part of the sum, so the instruction after invoke_interface begins 6 bytes on.
constexpr std::uint8_t operandBytes(std::string_view layout) {
    std::uint8_t n = 0;
    for (char c : layout) {
        if (c == 'v') return kVariableLength;
        // The sum is computed as int and narrowed back. The last arm takes every letter that is
        // not b, h or w, so a new width letter needs its own arm or it counts as eight bytes.
        n = static_cast<std::uint8_t>(n + (c == 'b' ? 1 : c == 'h' ? 2 : c == 'w' ? 4 : 8));
    }
    // A fixed layout must never add up to 255, which would read as kVariableLength.
    return n;
}

// The operand-length table the linker walks code with.
constexpr std::array<std::uint8_t, kOpcodeCount> makeOperandLengths() {
    std::array<std::uint8_t, kOpcodeCount> t{};
    // Uses the same index as kOpcodes, so entry 121 (int_inc_wide, "hh") is 4 and entry 39
    // (push_long, "q") is 8. The prefix 216 has an empty layout and so length 0: the byte that
    // selects the escape opcode is not counted here.
    for (unsigned i = 0; i < kOpcodeCount; ++i) t[i] = operandBytes(kOpcodes[i].layout);
    return t;
}
// Derived from the layouts at compile time, so a changed layout string changes the length with it
// and the two cannot disagree.
inline constexpr std::array<std::uint8_t, kOpcodeCount> kOperandLengths = makeOperandLengths();

} // namespace tarnel::jvm
