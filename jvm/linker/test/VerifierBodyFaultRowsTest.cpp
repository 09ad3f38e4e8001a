// More rows of malformed method bodies and modules for the verifier: calls
// and their receivers, returns, field writes, array stores, the typed
// checks of the operand stack, operand bytes and the hinted positions of the
// fixup tables. Each row gives its numbered error in the check that owns it,
// with the offset of the failing instruction for body faults.
#include "jvm/linker/Verifier.h"

#include "jvm/linker/test/VerifierFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

namespace tarnel::jvm {
namespace {

using namespace tarnel::jvm::test;

// A long-form method added right behind the root constructor has its code here.
constexpr std::uint8_t kSecondLong = 25;

// Adds, right behind the root constructor, a long-form method "m" of class
// `cls` (list 0 virtual, 1 other instance, 2 static) with the given flags;
// its code is "return" behind the enter.
std::function<void(ModuleBuilder&)> withCallee(std::uint8_t cls, int list, std::uint16_t flags,
                                               const char* name = "m") {
    // The function holds copies of the arguments, because it runs later, when its row is tested.
    return [=](ModuleBuilder& b) {
        MethodDraft m = longBody({14, 31}, 0, 0);
        m.name = name;
        m.flags = flags;
        // Without flag 16 this is an instance method, and its one parameter is the receiver: a
        // three-byte list, one word, one local. The commas keep all three assignments under the
        // if.
        if (!(flags & 16)) m.params = {0x37, 0x00, cls}, m.paramWords = 1, m.locals = 1;
        // Rows write the callee's position into their code as the byte 25. A callee that landed
        // elsewhere would make them test some other fault, so the exception stops the test.
        if (b.method(cls, list, m) != kSecondLong) throw std::logic_error("callee moved");
    };
}

// Gives Test one instance field of `type` at word 0, its instances `words` words long.
std::function<void(ModuleBuilder&)> withField(std::vector<std::uint8_t> type, std::uint16_t words) {
    return [type, words](ModuleBuilder& b) {
        // The length is not worked out from the type. A long at word 0 fills words 0 and 1 and so
        // needs `words` to be 2.
        b.classes[kTest].instanceWords = words;
        b.classes[kTest].instanceFields.push_back({b.name("f"), b.types(type), 0, 1});
    };
}

// Points the first class reference at class `cls` and puts a table at
// header word `word` whose one entry
// (class reference, name, type list) lists the code position `position`.
// The virtual-method table (24) counts up; the listed method table (22)
// counts down.
std::function<void(ModuleBuilder&)> hintAt(std::size_t word, std::uint8_t cls, std::uint16_t position) {
    // The position is that of an operand, not of its opcode. With {14, 63, 222, 0, 31} placed at
    // 25, the call is at 27 and its operand, the position to list, at 28.
    return [=](ModuleBuilder& b) {
        b.classRefs[0][3] = localRef(0, cls);
        // 0xFFFF is -1 as a signed word, so the table that counts down also has one entry.
        const std::uint16_t count = word == 22 ? 0xFFFF : 1;
        // kNamesStart and the position are each written as one byte and must therefore stay below
        // 256.
        const std::vector<std::uint8_t> table = {std::uint8_t(count), std::uint8_t(count >> 8),
                                                 std::uint8_t(kClassRefsStart), std::uint8_t(kClassRefsStart >> 8),
                                                 std::uint8_t(kNamesStart), 0,
                                                 std::uint8_t(kTypesStart), std::uint8_t(kTypesStart >> 8),
                                                 1, std::uint8_t(position)};
        // Kept by the builder and run later on the data bytes, so it needs its own copies of the
        // word and the table. The table goes behind the current end, and the header word gets that
        // place as its start.
        b.patchData = [word, table](std::vector<std::uint8_t>& d) {
            const std::uint16_t start = std::uint16_t(d.size());
            d.insert(d.end(), table.begin(), table.end());
            patch16(d, word, start);
            // The following header words, up to 36, move to the new end, so that the added bytes
            // do not fall into a later table. Word 28 keeps its value. The step is two because the
            // words are counted in bytes.
            for (std::size_t w = word + 2; w <= 36; w += 2)
                if (w != 28) patch16(d, w, std::uint16_t(d.size()));
        };
    };
}

// Makes Class a public interface whose one method is the abstract "void
// speak()", and puts a reference to that method, {LocalClassRef, name,
// parameter list, return type}, in the last 8 bytes of the type-list block
// as the one interface-method reference.
constexpr std::uint16_t kInterfaceRef = kClassRefsStart - 8;
// The call in the code takes the offset as two bytes, low byte first.
constexpr std::uint8_t kInterfaceRefLow = kInterfaceRef & 0xFF, kInterfaceRefHigh = kInterfaceRef >> 8;
void speakingClassInterface(ModuleBuilder& b) {
    b.classes[kClassClass].flags = 0x31;
    MethodDraft speak;
    speak.name = "speak";
    speak.flags = 0x21;
    speak.params = {0x37, 0x00, kClassClass};
    speak.paramWords = 1, speak.locals = 1;
    // An abstract method has no instructions; a single 0 stands in their place.
    speak.code = {0};
    b.method(kClassClass, 0, speak);
    // The name and the lists are entered in the builder here; the patch below only writes the
    // offsets they were given.
    const std::array<std::uint16_t, 4> entry = {localRef(0, kClassClass), b.name("speak"),
                                                b.types({0x37, 0x00, kClassClass}), b.types({0x1A})};
    b.patchData = [entry](std::vector<std::uint8_t>& d) {
        // Header word 16 is where the interface-method references start. Set eight bytes before
        // the class references, it leaves room for exactly one entry. Those bytes belong to the
        // type-list block, so no type list that a row adds may reach them.
        patch16(d, 16, kInterfaceRef);
        for (std::size_t i = 0; i < 4; ++i) patch16(d, kInterfaceRef + 2 * i, entry[i]);
    };
}

// Adds `m` right behind the root constructor, to list `list` of class `cls`.
std::function<void(ModuleBuilder&)> withSecond(std::uint8_t cls, int list, MethodDraft m) {
    return [=](ModuleBuilder& b) {
        // Checked as in withCallee, since the rows call this method through the same fixed byte.
        if (b.method(cls, list, m) != kSecondLong) throw std::logic_error("callee moved");
    };
}

// A public instance method "m" of `cls` without code, taking `params` (its
// receiver first, `words` of them) and giving `ret`.
MethodDraft abstractOf(std::vector<std::uint8_t> params, std::uint16_t words, std::vector<std::uint8_t> ret) {
    // It gets as many locals as it has parameter words and no stack. The single 0 stands where
    // code would be.
    MethodDraft m = longBody({0}, words, 0);
    m.name = "m";
    m.flags = 0x21;
    m.params = std::move(params), m.paramWords = words, m.returns = std::move(ret);
    return m;
}

// An array parameter and the method that loads its element with `opcode`.
MethodDraft arrayLoad(std::uint8_t opcode, std::vector<std::uint8_t> array) {
    // 63 pushes the array from local 0 and 35 an int as the index, so the tested load sits at
    // offset 3. 205 then drops the element. What differs between rows is the opcode and the
    // array's type: {0x38, 2, 5} is an int array of two dimensions, {0x38, 1, 5} one of a single
    // dimension.
    return returning(longBody({14, 63, 35, opcode, 205, 31}, 1, 2), std::move(array), 1, {0x1A});
}

// The header form: three bytes in all, header and two ints. The list is well formed, but as a
// result it names two types where a return needs one.
constexpr std::uint8_t kTwoInts[] = {0x83, 0x05, 0x05};

// ---- faults inside method bodies: the link check only -----------------------------------

struct BodyRow {
    // Also becomes the name of the test, so it must be unique and made of letters, digits and
    // underscores.
    const char* fault;
    // A function, so that the body is built when its test runs and not while the table is
    // initialised.
    std::function<MethodDraft()> build;
    // 0 means that the link check must accept the body.
    int number;
    int pc; // relative to the method's first byte; -1: none
    // Changes the builder before the tested method is added, which is what gives a callee its
    // place behind the root constructor.
    std::function<void(ModuleBuilder&)> around = {};
    // Changes the TestModule used by the check, for example its vtable. Left empty, it changes
    // nothing.
    std::function<void(TestModule&)> setup = {};
};

class VerifierBodyFaultRows : public ::testing::TestWithParam<BodyRow> {};

// The order of the steps matters. `around` runs first, because a callee has to land at 25. The
// tested method is added last, because b.lastMethod must be its position when the expected offset
// is worked out. The link check runs with and without move and must give the same number and
// offset both times.
TEST_P(VerifierBodyFaultRows, GiveTheirNumberAndOffsetInTheLinkCheckOnly) {
    ModuleBuilder b = withRootConstructor();
    if (GetParam().around) GetParam().around(b);
    b.method(kTest, 2, GetParam().build());
    EXPECT_EQ(verify(b, false, GetParam().setup, false).number, 0) << "the file check walks no body";
    for (bool move : {false, true}) {
        const Outcome o = verify(b, true, GetParam().setup, move);
        EXPECT_EQ(o.number, GetParam().number) << "move " << move;
        if (GetParam().number != 0) {
            // A fault without an instruction is reported as 0, not as the start of the method.
            EXPECT_EQ(o.pc, GetParam().pc < 0 ? 0 : b.lastMethod + GetParam().pc) << "move " << move;
        }
    }
}

// A call holds a two-byte position, low byte first. 25 fits in the low byte, and the rows write 0
// for the high one.
constexpr std::uint8_t kCalleeLow = kSecondLong;
// 0x89 counts nine bytes: the header, five for the array of class kString in slot 0, and three for
// the int array.
constexpr std::uint8_t kStringArrayAndIntArray[] = {0x89, 0x08, 1, 7, 0, kString, 0x08, 1, 5};
constexpr std::uint16_t kNoMethod = 0;
// The virtual calls in the rows use opcode 222 with operand 0, so entry 0 decides which method
// they reach: here the callee at 25.
void vtableOfTheCallee(TestModule& m) { m.vtable = {{kOwnModule, kSecondLong}}; }
// An entry that names no method is a different fault from a table without that entry: the rows
// expect 2439 for the first and 2432 for the second.
void vtableOfNothing(TestModule& m) { m.vtable = {{kNoMethod, kNoMethod}}; }

// Offsets count from the enter, opcode 14, at 0: in {14, 34, 113, 31} the fault at 2 is the opcode
// 113. Operand bytes count as well. The long constant, 39, has eight of them, so an opcode right
// behind it is at 10 when 39 is at 1. Where a row needs a callee, the callee is meant to pass, so
// that the named fault is the one found.
const BodyRow kRows[] = {
    // the typed checks of the operand stack
    {"int_check_of_a_null", [] { return longBody({14, 34, 113, 31}); }, 2802, 2},
    {"float_check_of_an_int", [] { return longBody({14, 35, 216, 10, 31}); }, 2816, 2},
    {"double_check_of_two_ints", [] { return longBody({14, 35, 35, 216, 11, 31}); }, 2826, 3},
    {"float_return_of_an_int", [] { return returning(longBody({14, 35, 215, 24}), {0}, 0, {0x1B}); }, 2840, 2},
    {"long_store_of_two_ints", [] { return longBody({14, 35, 35, 75, 0, 31}, 2); }, 2848, 3},
    {"double_load_of_a_double_cut_by_an_int",
     [] { return returning(longBody({14, 35, 78, 215, 53, 0, 31}, 2), {0x1C}, 2, {0x1A}); }, 2849, 3},
    {"reference_return_of_a_new_object",
     [] { return returning(longBody({14, 184, kTest, 27}, 0, 1), {0}, 0, {0x37, 0x00, kTest}); }, 2856, 3},
    {"reference_store_of_an_int", [] { return longBody({14, 35, 73, 0, 31}, 1); }, 2863, 2},
    {"pop_two_over_the_second_word_of_a_long",
     [] { return longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 35, 206, 31}, 0, 3); }, 2881, 11},
    {"string_check_of_an_int", [] { return longBody({14, 35, 217, 205, 31}); }, 2895, 2},
    // operand bytes
    {"multi_array_of_zero_dimensions", [] { return longBody({14, 35, 166, 1, 0, 5, 205, 31}); }, 2277, 2},
    {"new_array_of_no_primitive", [] { return longBody({14, 35, 165, 99, 205, 31}); }, 2332, 2},
    {"constant_array_of_no_primitive", [] { return longBody({14, 45, 99, 0, 0, 0, 0, 205, 31}); }, 2726, 1},
    {"reserved_operand_not_ff", [] { return longBody({14, 255, 0xFF, 0xFF, 0, 31}); }, 2258, 1},
    {"table_switch_without_its_count", [] { return longBody({14, 35, 47, 0}); }, 2689, 2},
    {"typed_prefix_as_the_last_byte", [] { return longBody({14, 215}); }, 2446, 1},
    // positions that are no instruction's start
    {"branch_into_an_operand", [] { return longBody({14, 35, 147, 2, 36, 5, 31}); }, 2909, 6},
    {"type_map_entry_at_an_operand", [] { return withTypeMap(longBody({14, 36, 5, 31}), 2, {}); }, 2917, 3},
    // returns
    {"void_return_from_a_method_returning_two_ints",
     [] { return returning(longBody({14, 31}), {0}, 0, {0x83, 0x05, 0x05}); }, 2136, 1},
    {"void_return_from_an_int_method", [] { return returning(longBody({14, 31}), {0}, 0, {0x15}); }, 2138, 1},
    {"long_return_of_a_double", [] { return returning(longBody({14, 35, 216, 13, 215, 30}), {0}, 0, {0x16}); }, 2126, 4},
    // field writes and array stores
    {"long_field_written_with_a_double",
     [] { return taking(kTest, longBody({14, 63, 35, 216, 13, 97, 0, 31}, 1, 3)); }, 2103, 5, withField({0x16}, 2)},
    {"int_array_stored_into_a_string_array",
     [] {
         // Local 0 is the String array and local 1 the int array. 63, 35 and 64 push the array, an
         // index and the value, which is why the stack needs three words. The store, 182, is then
         // at offset 4.
         return returning(longBody({14, 63, 35, 64, 182, 31}, 2, 3),
                          {std::begin(kStringArrayAndIntArray), std::end(kStringArrayAndIntArray)}, 2, {0x1A});
     },
     2746, 4},
    // method references and calls
    {"call_past_the_code", [] { return longBody({14, 3, 0xFF, 0x7F, 0, 31}); }, 2627, 1},
    {"call_of_no_method_header", [] { return longBody({14, 3, 4, 0, 0, 31}); }, 2627, 1},
    {"plain_call_of_a_constructor", [] { return longBody({14, 34, 3, kRootConstructor, 0, 1, 31}); }, 2482, 2},
    {"plain_call_of_a_class_initialiser", [] { return longBody({14, 3, kCalleeLow, 0, 0, 31}); }, 2488, 1,
     withCallee(kString, 2, 0x111, "<clinit>")},
    {"plain_call_of_a_static_method", [] { return longBody({14, 3, kCalleeLow, 0, 0, 31}); }, 2476, 1,
     withCallee(kString, 2, 0x11)},
    {"plain_call_of_a_private_method", [] { return taking(kString, longBody({14, 63, 3, kCalleeLow, 0, 1, 31}, 1)); },
     2614, 2, withCallee(kString, 1, 0x02)},
    {"constructor_call_without_a_receiver", [] { return longBody({14, 5, kRootConstructor, 0, 1, 31}); }, 2514, 1},
    {"constructor_call_on_an_initialised_object",
     [] { return taking(kTest, longBody({14, 63, 5, kRootConstructor, 0, 1, 31}, 1)); }, 2523, 2},
    {"super_constructor_of_another_class", [] { return constructorOf(kTest, {14, 63, 5, kCalleeLow, 0, 1, 31}); },
     2539, 2,
     [](ModuleBuilder& b) {
         // The callee is a constructor of String that calls the root constructor itself. The fault
         // is in the tested body, where a constructor of Test calls this one although String is
         // not Test's superclass.
         MethodDraft init = constructorOf(kString, {14, 63, 5, kRootConstructor, 0, 1, 31});
         // List 1 is the one for instance methods that are not virtual. The position check is the
         // same as in withSecond.
         if (b.method(kString, 1, init) != kSecondLong) throw std::logic_error("callee moved");
     }},
    {"constructor_of_a_lenient_class_without_superclass_calling_another",
     [] { return constructorOf(kTest, {14, 63, 5, kRootConstructor, 0, 1, 31}); }, 2534, 2,
     [](ModuleBuilder& b) {
         // Bit 64 makes the class lenient, and 0xFFFF below says that it has no superclass. The
         // root constructor then belongs to another class that is not Test's superclass, and the
         // row expects 2534 at the call.
         b.classes[kTest].flags |= 64;
         b.classes[kTest].superclass = 0xFFFF;
     },
     [](TestModule& m) { m.signedModule = true; }},
    {"interface_call_with_a_reserved_word_too_large",
     [] { return longBody({14, 2, kInterfaceRefLow, kInterfaceRefHigh, 1, 1, 0, 31}); }, 2270, 1,
     speakingClassInterface},
    {"special_call_of_a_public_method_of_another_class",
     [] { return taking(kString, longBody({14, 63, 5, kCalleeLow, 0, 1, 31}, 1)); }, 2568, 2,
     withCallee(kString, 1, 0x01)},
    {"special_call_of_a_public_method_of_the_superclass",
     [] { return taking(kTest, longBody({14, 63, 5, kCalleeLow, 0, 1, 31}, 1)); }, 0, 0,
     [](ModuleBuilder& b) {
         // This row must pass. The row before has the same code with a String receiver, while
         // String is no superclass of Test, and expects 2568.
         b.classes[kTest].superclass = localRef(0, kString);
         // withCallee only returns the function that adds the method; the second call runs it on
         // this builder.
         withCallee(kString, 1, 0x01)(b);
     }},
    {"virtual_call_on_null", [] { return longBody({14, 34, 222, 0, 31}); }, 2423, 2},
    {"virtual_call_to_no_method", [] { return taking(kTest, longBody({14, 63, 222, 0, 31}, 1)); }, 2439, 2, {},
     vtableOfNothing},
    {"virtual_call_of_a_private_method", [] { return taking(kString, longBody({14, 63, 222, 0, 31}, 1)); }, 2583, 2,
     withCallee(kString, 1, 0x02), vtableOfTheCallee},
    {"virtual_call_of_a_protected_method_of_no_subclass",
     [] { return taking(kString, longBody({14, 63, 222, 0, 31}, 1)); }, 2593, 2, withCallee(kString, 0, 0x04),
     vtableOfTheCallee},
    {"virtual_call_of_a_protected_method_of_a_subclass_on_the_own_class",
     [] { return taking(kTest, longBody({14, 63, 222, 0, 31}, 1)); }, 2594, 2,
     [](ModuleBuilder& b) {
         // The class of the protected method now lies below Test, but the receiver is only a Test.
         // In the row before, String is unrelated to Test and the receiver is a String, which
         // gives 2593 instead of 2594.
         b.classes[kString].superclass = localRef(0, kTest);
         // List 0 puts the callee among the virtual methods, and the vtable set up below leads
         // entry 0 to it.
         withCallee(kString, 0, 0x04)(b);
     },
     vtableOfTheCallee},
    {"virtual_call_hinted_to_a_class_the_receiver_is_not",
     [] { return taking(kTest, longBody({14, 63, 222, 0, 31}, 1)); }, 2425, 2, hintAt(24, kString, kSecondLong + 3)},
    {"new_object_hinted_to_a_class_it_is_not", [] { return longBody({14, 184, kString, 35, 205, 31}, 0, 2); }, 2221, 1,
     hintAt(22, kTest, kSecondLong + 2)},
    // local operands
    {"int_load_of_a_local_beyond_the_locals", [] { return longBody({14, 49, 5, 205, 31}, 1); }, 2306, 1},
    {"wide_int_load_of_a_local_beyond_the_locals", [] { return longBody({14, 50, 5, 0, 205, 31}, 1); }, 2313, 1},
    {"load_of_local_0_without_locals", [] { return longBody({14, 55, 205, 31}); }, 2320, 1},
    // unresolved operands outside a lenient class
    {"new_object_of_class_255", [] { return longBody({14, 184, 255, 31}, 0, 2); }, 2199, 1},
    {"interface_call_of_reference_ffff", [] { return longBody({14, 2, 0xFF, 0xFF, 1, 0, 0, 31}); }, 2371, 1},
    {"far_call_through_a_slot_beyond_the_imports", [] { return longBody({14, 4, 1, 0, 0, 0, 31}); }, 944, 1},
    // array accesses by the opcode's kind and by the type register
    {"array_load_of_an_int", [] { return longBody({14, 35, 35, 172, 205, 31}); }, 2760, 3},
    {"byte_load_of_a_two_dimensional_int_array", [] { return arrayLoad(172, {0x38, 2, 5}); }, 2764, 3},
    {"short_load_of_a_byte_array", [] { return arrayLoad(173, {0x38, 1, 2}); }, 2768, 3},
    {"byte_load_of_an_int_array", [] { return arrayLoad(172, {0x38, 1, 5}); }, 2772, 3},
    {"int_array_load_of_an_int", [] { return longBody({14, 35, 35, 175, 205, 31}); }, 2782, 3},
    {"int_array_load_of_a_two_dimensional_int_array", [] { return arrayLoad(175, {0x38, 2, 5}); }, 2786, 3},
    {"int_array_load_of_a_byte_array", [] { return arrayLoad(175, {0x38, 1, 2}); }, 2790, 3},
    {"int_array_load_of_a_short_array", [] { return arrayLoad(175, {0x38, 1, 4}); }, 2794, 3},
    // returns whose result type is not one type or not as wide
    {"int_return_from_a_method_returning_two_ints",
     [] { return returning(longBody({14, 35, 24}), {0}, 0, {std::begin(kTwoInts), std::end(kTwoInts)}); }, 2111, 2},
    {"long_return_from_a_method_returning_two_ints",
     [] { return returning(longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 30}), {0}, 0, {std::begin(kTwoInts), std::end(kTwoInts)}); },
     2122, 10},
    {"long_return_from_an_int_method", [] { return returning(longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 30}), {0}, 0, {0x15}); },
     2124, 10},
    // calls
    {"call_of_more_parameters_than_the_caller_has_room_for", [] { return longBody({14, 7, kString, kCalleeLow, 0, 31}); }, 1747, 1,
     withSecond(kString, 2, returning(longBody({14, 31}, 7, 0), {0x25, 0x55}, 7, {0x1A}))},
    {"call_with_argument_words_not_the_callee_s",
     [] { return taking(kString, longBody({14, 63, 3, kCalleeLow, 0, 2, 31}, 1)); }, 1754, 2, withCallee(kString, 1, 0x01)},
    {"call_on_a_new_object", [] { return longBody({14, 184, kString, 3, kCalleeLow, 0, 1, 31}, 0, 1); }, 1755, 3,
     withCallee(kString, 1, 0x01)},
    {"call_of_a_method_returning_two_ints",
     [] { return taking(kString, longBody({14, 63, 3, kCalleeLow, 0, 1, 31}, 1)); }, 1774, 2,
     withSecond(kString, 1, abstractOf({0x37, 0x00, kString}, 1, {std::begin(kTwoInts), std::end(kTwoInts)}))},
    {"tail_call_of_more_parameters_than_the_caller_has_room_for",
     [] { return taking(kTest, longBody({14, 12, kCalleeLow, 0}, 1, 0)); }, 1792, 1,
     withSecond(kTest, 1, abstractOf({0x47, 0x00, kTest, 0x55}, 7, {0x1A}))},
    {"tail_call_passing_an_uninitialised_local",
     [] {
         // 63 loads the receiver, still uninitialised in a constructor, and 86 stores it in local
         // 1. The tail call at offset 3 then passes local 0 and local 1.
         MethodDraft m = constructorOf(kTest, {14, 63, 86, 12, kCalleeLow, 0});
         // Local 1 holds the copy. A tail call also needs room in the caller's locals for the
         // callee's parameters, two words here.
         m.locals = 2;
         return m;
     },
     1798, 3,
     [](ModuleBuilder& b) {
         // Another constructor of Test, whose second parameter is an ordinary Test. The caller
         // passes its uninitialised receiver there.
         MethodDraft init = constructorOf(kTest, {14, 63, 5, kRootConstructor, 0, 1, 31});
         // 0x67 counts six bytes: three for the receiver's class entry and three for the
         // argument's. The argument's high nibble is 0 because it holds a repeat count there, not
         // a length.
         init.params = {0x67, 0x00, kTest, 0x07, 0x00, kTest};
         // Each reference takes one word.
         init.paramWords = 2, init.locals = 2;
         withSecond(kTest, 1, init)(b);
     }},
    {"tail_call_passing_a_local_of_another_class", [] { return taking(kString, longBody({14, 12, kCalleeLow, 0}, 1, 0)); },
     1799, 1, withSecond(kTest, 1, abstractOf({0x37, 0x00, kTest}, 1, {0x1A}))},
    {"tail_call_of_a_method_returning_two_ints", [] { return taking(kTest, longBody({14, 12, kCalleeLow, 0}, 1, 0)); },
     1804, 1, withSecond(kTest, 1, abstractOf({0x37, 0x00, kTest}, 1, {std::begin(kTwoInts), std::end(kTwoInts)}))},
    {"virtual_call_beyond_the_class_s_table", [] { return taking(kTest, longBody({14, 63, 222, 0, 31}, 1)); }, 2432, 2},
    {"virtual_call_of_a_slot_no_method_of_an_abstract_class_has",
     [] { return taking(kString, longBody({14, 63, 222, 0, 31}, 1)); }, 2434, 2,
     [](ModuleBuilder& b) { b.classes[kString].flags |= 16; }},
    // field writes
    {"long_field_write_over_a_new_object",
     [] { return taking(kTest, longBody({14, 184, kTest, 63, 39, 0, 0, 0, 0, 0, 0, 0, 0, 97, 0, 31}, 1, 4)); }, 2102, 13,
     withField({0x16}, 2)},
    {"new_object_of_a_hidden_class", [] { return longBody({14, 184, kString, 31}, 0, 1); }, 2228, 1,
     [](ModuleBuilder& b) { b.classes[kString].flags = 0; }},
};
// The initialiser runs before the tests and passes on the number of each row; the bool exists to
// make it run. It must stay behind kRows, because variables like these are initialised in the
// order in which a file defines them.
[[maybe_unused]] const bool kRowsGathered =
    gatherRowNumbers(kRows, [](const BodyRow& r) { return std::array<int, 1>{r.number}; });

// The suite runs one test per row, so a row added to kRows needs no further entry here.
INSTANTIATE_TEST_SUITE_P(Rows, VerifierBodyFaultRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// ---- structural faults: the file check, the link check or both --------------------------

class VerifierStructuralFaultRows : public ::testing::TestWithParam<StructuralRow> {};

// One builder serves four runs: the file check and the link check, each with and without move. 0
// means that a check accepts the module, so a row can pin a fault to one check: looping interfaces
// give 0 in the file check and 3047 in the link check.
TEST_P(VerifierStructuralFaultRows, GiveTheirNumberInTheirCheck) {
    ModuleBuilder b = withRootConstructor();
    GetParam().build(b);
    for (bool move : {false, true}) {
        EXPECT_EQ(verify(b, false, {}, move).number, GetParam().fileNumber) << "file check, move " << move;
        EXPECT_EQ(verify(b, true, {}, move).number, GetParam().linkNumber) << "link check, move " << move;
    }
}

// Makes each of `classes` a public interface that extends the next one; the
// last extends `last` (none when 0).
std::function<void(ModuleBuilder&)> interfaceChain(std::vector<std::uint16_t> classes, std::uint16_t last) {
    return [classes, last](ModuleBuilder& b) {
        for (std::size_t i = 0; i < classes.size(); ++i) {
            b.classes[classes[i]].flags = 0x31;
            // For Class, Throwable and Test with Throwable as `last`, the chain runs from Class to
            // Throwable to Test and back to Throwable: a loop that does not contain the class it
            // is entered from.
            const std::uint16_t next = i + 1 < classes.size() ? localRef(0, std::uint8_t(classes[i + 1])) : last;
            // With `last` at 0, the end of the chain keeps the interfaces it had.
            if (next != 0) b.classes[classes[i]].interfaces = {next};
        }
    };
}

// The two numbers of a row are for the file check and then the link check.
const StructuralRow kStructuralRows[] = {
    {"type_list_of_length_zero", [](ModuleBuilder& b) {
         // 0x80 is the header form with length 0, although a header counts at least itself. The
         // byte goes 100 bytes into the type-list block, and both checks must report it.
         b.patchData = [](std::vector<std::uint8_t>& d) { d[kTypesStart + 100] = 0x80; }; }, 3249, 3249},
    {"interfaces_looping_below_the_first",
     interfaceChain({kClassClass, kThrowable, kTest}, localRef(0, kThrowable)), 0, 3047},
    {"interface_below_extending_no_class", interfaceChain({kClassClass, kTest}, localRef(255, 0)), 0, 3053},
    {"plain_interface_chain", interfaceChain({kClassClass, kTest}, 0), 0, 0},
    // The callee's result list is refused as a type list only when its own
    // class is checked, after the call in String is walked.
    {"call_of_a_result_of_two_second_words",
     [](ModuleBuilder& b) {
         // Added before the caller, so that it lands at 25, where the call looks for it. The
         // result list is a header of length 3 and two entries of code 14.
         withSecond(kTest, 1, abstractOf({0x37, 0x00, kTest}, 1, {0x83, 0x0E, 0x0E}))(b);
         // Opcode 7 has the callee's class in a byte before the position, so a method of String
         // can call one of Test. The file check walks no body and reports the list itself, 3283;
         // the link check meets this call first and gives 1781.
         b.method(kString, 2, taking(kTest, longBody({14, 63, 7, kTest, kCalleeLow, 0, 31}, 1)));
     },
     3283, 1781},
    {"no_code_record", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r.clear(); }; }, 3498, 3498},
    {"method_code_past_the_code",
     [](ModuleBuilder& b) {
         b.method(kTest, 2, MethodDraft{});
         // The code follows the 44-byte file header, so code position `at` is r[44 + at]. The
         // method's own header starts nine bytes before its code, and its byte 4 is overwritten,
         // which is r[44 + at - 5]. The position is captured by value here, while lastMethod still
         // means this method.
         b.patchCode = [at = b.lastMethod](auto& r) { r[44 + at - 9 + 4] = 0xF0; };
     },
     123, 123},
};
// Must stay behind kStructuralRows, for the same reason as kRowsGathered.
[[maybe_unused]] const bool kStructuralRowsGathered =
    gatherRowNumbers(kStructuralRows, structuralNumbers);

// The fault text names the test here too, so a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, VerifierStructuralFaultRows, ::testing::ValuesIn(kStructuralRows),
                         [](const auto& info) { return std::string(info.param.fault); });

} // namespace
} // namespace tarnel::jvm
