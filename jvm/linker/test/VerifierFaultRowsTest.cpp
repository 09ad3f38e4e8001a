// More malformed modules for the verifier, one row per error number: the
// method-header and name faults both checks see, and the body faults of
// the type-state walk and the micro-operations that only the link check
// sees, each with the offset of the failing instruction.
#include "jvm/linker/Verifier.h"

#include "jvm/linker/test/VerifierFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarnel::jvm {
namespace {

using namespace tarnel::jvm::test;

// A module whose module slot 1 names module 2, which is not loaded: it has
// no code.
class WithUnloadedImport : public TestModule {
public:
    using TestModule::TestModule;
    // The base class refuses every slot above 0 with 944, so a call through slot 1 would end
    // there. Answering 0 here lets the call get past the selection and on to module 2's code, for
    // which the base class's moduleCode gives an empty span.
    int selectModule(std::uint8_t slot, std::uint16_t& module) override {
        if (slot == 1) {
            module = 2;
            return 0;
        }
        return TestModule::selectModule(slot, module);
    }
};

// Does the work of the fixture's verify, which can only build a plain TestModule, but can also
// pick the module with the unloaded import. Each call lays out a fresh module from the const
// builder, so neither moved blocks nor counters carry over from one check to the next.
Outcome check(const ModuleBuilder& b, bool link, bool move, bool unloadedImport) {
    std::unique_ptr<TestModule> module = unloadedImport ? std::make_unique<WithUnloadedImport>(b) : std::make_unique<TestModule>(b);
    module->moveBlocks = move;
    return verifyModule(*module, link);
}

// "m" of class `cls`, the module's second method at code offset 20, with
// the given flags and result.
constexpr std::uint8_t kCallee = 20;
// The offset holds because the root constructor takes 9 header and 2 code bytes: the next method's
// header starts at 11, and its own 9 bytes put its code at 20. Rows write that offset into their
// call instructions as two bytes, low first: kCallee, 0.
std::function<void(ModuleBuilder&)> callee(std::uint8_t cls, std::uint16_t flags, std::vector<std::uint8_t> ret = {0x1A}) {
    // Captured by copy: the lambda is kept in the row table and runs long after the arguments of
    // this call are gone.
    return [=](ModuleBuilder& b) {
        MethodDraft m;
        m.name = "m";
        m.params = {0x37, 0x00, cls};
        m.returns = ret;
        m.paramWords = 1, m.locals = 1;
        m.flags = flags;
        // A void result keeps the draft's default body, which needs no stack. Any other result
        // gets a body that pushes one value, hence the stack of 1. The header size is the same in
        // both cases, so the offset does not depend on the result.
        if (ret != std::vector<std::uint8_t>{0x1A}) m.code = {221, 34, 27}, m.maxStack = 1; // returns null
        // A method added before this one would move it, and the rows' call operands would then
        // point at other bytes and give misleading numbers. Throwing stops the test at the cause.
        if (b.method(cls, 0, m) != kCallee) throw std::logic_error("callee moved");
    };
}

// A static field of Test at slot 0 of the given type.
std::function<void(ModuleBuilder&)> staticOf(std::vector<std::uint8_t> type) {
    // The type is copied into the lambda, and name and types run only when a row's builder exists,
    // since both answer offsets into that builder's own data section.
    return [type](ModuleBuilder& b) { b.classes[kTest].staticFields.push_back({b.name("s"), b.types(type), 0, 1}); };
}

// An instance field of Test at word 0 of the given type.
std::function<void(ModuleBuilder&)> fieldOf(std::vector<std::uint8_t> type) {
    return [type](ModuleBuilder& b) {
        // 0x16 is the long and 0x1C the double in these type lists, and both take two words. The
        // size below is assigned rather than added, so this helper suits a class with this one
        // field only.
        const bool wide = type == std::vector<std::uint8_t>{0x16} || type == std::vector<std::uint8_t>{0x1C};
        b.classes[kTest].instanceWords = wide ? 2 : 1;
        b.classes[kTest].instanceFields.push_back({b.name("f"), b.types(type), 0, 1});
    };
}

// Test extends String, whose int field is at word 0.
void testExtendsStringWithAField(ModuleBuilder& b) {
    b.classes[kString].instanceWords = 1;
    b.classes[kString].instanceFields.push_back({b.name("f"), b.types({0x15}), 0, 1});
    // The reference keeps the module slot in its low byte and the class in its high byte: slot 0
    // and class 1 give 0x0100.
    b.classes[kTest].superclass = localRef(0, kString);
    // Test declares no field itself: its one word is the word inherited from String. A write to
    // word 0 through a Test receiver therefore lands in the superclass's field.
    b.classes[kTest].instanceWords = 1;
}

// Test has an int field at word 0, and the own-field fixup table hints the
// field instruction whose operand is `operand` bytes into the last method
// as a field of String.
std::function<void(ModuleBuilder&)> stringFieldHintAt(std::uint16_t operand) {
    return [operand](ModuleBuilder& b) {
        fieldOf({0x15})(b);
        // The builder is captured by reference because the method under test is added later:
        // lastMethod has its final value only when the data section is written. The builder must
        // therefore stay in place, uncopied, until then. The patch runs on each call of
        // dataSection, also the one codeRecord makes for the section's size, so the recorded size
        // includes the table.
        b.patchData = [&b, operand](std::vector<std::uint8_t>& d) {
            const std::size_t position = b.lastMethod + operand;
            std::vector<std::uint8_t> list;
            // A position below 0x80 takes one byte. A larger one gives its low seven bits with the
            // top bit set, then the rest: 200 becomes 0xC8, 1.
            if (position < 0x80) list = {std::uint8_t(position)};
            else list = {std::uint8_t(position | 0x80), std::uint8_t(position >> 7)};
            // After kString comes the length of the position list in bytes. For operand 3 the
            // method under test starts at 25 (11 bytes of root constructor, 14 of long header), so
            // the position is 28 and the table is 1, 0, 1, 0, 1, 28.
            std::vector<std::uint8_t> table = {1, 0, kString, 0, std::uint8_t(list.size())};
            table.insert(table.end(), list.begin(), list.end());
            // Keeps the table's size even: a two-byte position makes it 7 bytes, padded to 8.
            if (table.size() % 2) table.push_back(0);
            // Taken before the insertion, while the section's size is still the offset at which
            // the table will begin.
            const std::uint16_t start = std::uint16_t(d.size());
            d.insert(d.end(), table.begin(), table.end());
            // dataSection has set all these header words to the old end, which makes the tables
            // empty. Moving 34 past the new bytes while 32 stays at their start gives this one
            // table its contents, and 36 follows to the new end.
            const auto set = [&](std::size_t word, std::uint16_t v) { d[word] = std::uint8_t(v), d[word + 1] = std::uint8_t(v >> 8); };
            set(32, start), set(34, std::uint16_t(d.size())), set(36, std::uint16_t(d.size()));
        };
    };
}

// Element type 3 in bits 17-20, under the array bit. The length bits are left zero for a row to
// fill: the text-array row ors in 600, more than the whole 512-byte names block, while placing a
// single character.
constexpr std::uint32_t kCharArray = kArrayKind | 3u << 17;

// The names region ends where the type lists begin (no static values).
constexpr std::uint16_t kNamesEnd = kTypesStart;
// The end is 72 + 512 = 584, or 0x0248, so the operand bytes are 0x48 and 0x02. An offset equal to
// the end already counts as outside the names.
constexpr std::uint8_t kEndLow = kNamesEnd & 0xFF, kEndHigh = kNamesEnd >> 8;
// 582, or 0x0246, lies inside the names but leaves only two bytes, so data that starts there can
// run past the end. That separates the 286 rows from the 284 ones.
constexpr std::uint8_t kNearEndLow = (kNamesEnd - 2) & 0xFF, kNearEndHigh = (kNamesEnd - 2) >> 8;

// ---- faults both checks or only the link check see outside bodies ----------------------

class VerifierModuleFaultRows : public ::testing::TestWithParam<StructuralRow> {};

// The plain static method is added before the row's change, so a row starts from a module that
// already has a root constructor and a method in Test, and has to spoil just one thing.
TEST_P(VerifierModuleFaultRows, GiveTheirNumberInTheirCheck) {
    ModuleBuilder b = withRootConstructor();
    b.method(kTest, 2, MethodDraft{});
    GetParam().build(b);
    // With moving on, each refetch puts the block into fresh memory and frees the old one. Equal
    // numbers in both rounds show that the result does not hang on where the blocks lie.
    for (bool move : {false, true}) {
        EXPECT_EQ(verify(b, false, {}, move).number, GetParam().fileNumber) << "file check, move " << move;
        EXPECT_EQ(verify(b, true, {}, move).number, GetParam().linkNumber) << "link check, move " << move;
    }
}

// The last two columns are the numbers of the file check and the link check. In the first row, 44
// is the size of the record's header and 8 the last byte of the method's header, whose top two
// bits hold the type-map size, so 0x40 claims one entry. The last row names class 40 of five: the
// file check passes it and only the link check answers 510.
const StructuralRow kStructuralRows[] = {
    // The root constructor's header is the first byte of the code: a type
    // map in front of it would start before the code.
    {"type_map_before_the_code", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[44 + 8] |= 0x40; }; }, 136, 136},
    {"class_name_running_out_of_the_names",
     [](ModuleBuilder& b) {
         // Puts the name at 583, the last byte of the names block. That byte is normally zero
         // padding, which would end an empty name; with 'x' in it, the text meets the end of the
         // region before any terminator.
         b.classes[kTest].name = kNamesEnd - 1;
         b.patchData = [](auto& d) { d[kNamesEnd - 1] = 'x'; };
     },
     321, 321},
    {"superclass_of_no_class", [](ModuleBuilder& b) { b.classes[kTest].superclass = localRef(0, 40); }, 0, 510},
};
// The variable exists only so that its initialiser runs before main, which has the numbers in
// place when any test reads them. It must stand below the table, since objects in one source file
// are initialised in order.
[[maybe_unused]] const bool kStructuralRowsGathered =
    gatherRowNumbers(kStructuralRows, structuralNumbers);

// GoogleTest builds the test's name from the fault text, so each must be unique in its table and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, VerifierModuleFaultRows, ::testing::ValuesIn(kStructuralRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// ---- body faults (link check only; the file check walks no body) -----------------------

struct BodyRow {
    const char* fault;
    // A function rather than a finished draft, because it must run after `around`: textArray reads
    // the constant's offset, which withConstant stores only when it is applied to the builder.
    std::function<MethodDraft()> build;
    int number;
    int pc; // relative to the method's first byte; -1: no instruction is reported
    // Changes the module before the method under test is added. Left empty by rows that need
    // nothing, which is why the test checks it first: calling an empty std::function throws.
    std::function<void(ModuleBuilder&)> around = {};
    bool unloadedImport = false;
};

class VerifierInstructionFaultRows : public ::testing::TestWithParam<BodyRow> {};

TEST_P(VerifierInstructionFaultRows, GiveTheirNumberAndOffsetInTheLinkCheckOnly) {
    ModuleBuilder b = withRootConstructor();
    // Must come before the method under test: callee relies on being the second method, and the
    // draft may use offsets that this step sets.
    if (GetParam().around) GetParam().around(b);
    b.method(kTest, 2, GetParam().build());
    // A 0 here also shows that the headers, type lists and whatever `around` added pass the file
    // check, so the row's number belongs to the link check.
    EXPECT_EQ(check(b, false, false, GetParam().unloadedImport).number, 0) << "the file check walks no body";
    for (bool move : {false, true}) {
        const Outcome r = check(b, true, move, GetParam().unloadedImport);
        EXPECT_EQ(r.number, GetParam().number) << "move " << move;
        // Offsets are reported from the start of the code, so the row's is added to the method's.
        // Behind a callee, whose code ends at 22, a method with the 14-byte header starts at 36,
        // and a fault at 2 is expected at 38. Rows with -1 expect 0.
        EXPECT_EQ(r.pc, GetParam().pc < 0 ? 0 : b.lastMethod + GetParam().pc) << "move " << move;
    }
}

// The number after each draft is the expected error, then the offset of the failing instruction,
// operands counted: in the long store into the last local, 14 is byte 0, 39 is byte 1 with eight
// operand bytes, so 75 is byte 10. Branch distances start from the distance byte itself: in the
// first branch row byte 6 holds 0xFB, or -5, which leads to byte 1, where the row's type map sits.
// Inserting a byte in a body shifts the branch, the map and the offset together.
const BodyRow kBodyRows[] = {
    // The method preamble.
    {"native_stub_as_constructor", [] { auto m = constructor({9, 1, 0xFF, 0xFF}); return m; }, 1569, -1},
    {"setter_with_handlers",
     [] { auto m = longBody({93, 0}, 2, 1); m.paramWords = 2; m.params = {0x25, 0x05}; return withHandler(m, {0, 1, 1, 0xFFFF}); },
     1574, -1},
    {"getter_with_handlers",
     [] { auto m = longBody({21, 0, 0}, 1, 1); m.paramWords = 1; m.params = {0x15}; return withHandler(m, {0, 1, 1, 0xFFFF}); },
     1584, -1},
    {"constructor_without_parameters", [] { auto m = constructor({14, 31}); m.params = {0}; m.paramWords = 0; return m; }, 1643, -1},
    {"constructor_of_an_int", [] { auto m = constructor({14, 31}); m.params = {0x15}; return m; }, 1644, -1},
    {"first_state_wider_than_the_parameters", [] { return withTypeMap(longBody({14, 31}, 1), 0, {0x15}); }, 1653, -1},
    // Branches and the states they meet.
    {"backward_branch_with_an_uninitialised_local",
     [] { return withTypeMap(taking(kTest, longBody({14, 204, 184, kTest, 85, 161, 0xFB}, 1, 1)), 1, {0x37, 0x00, kTest}); },
     1059, 5},
    {"branch_local_not_assignable",
     [] { return withTypeMap(taking(kTest, longBody({14, 204, 35, 77, 161, 0xFC}, 1, 1)), 1, {0x37, 0x00, kTest}); }, 1076, 4},
    {"branch_carries_a_slot_the_target_lacks", [] { return withTypeMap(longBody({14, 204, 35, 161, 0xFD}), 1, {0}); }, 1087, 3},
    {"branch_carries_a_slot_not_assignable", [] { return withTypeMap(longBody({14, 34, 161, 1, 205, 31}), 4, {0x15}); }, 1097, 2},
    {"branch_target_has_more_stack", [] { return withTypeMap(longBody({14, 161, 1, 205, 31}), 3, {0x15}); }, 1107, 1},
    {"constructor_branch_loses_uninitialised_this",
     [] { return withTypeMap(constructor({14, 34, 85, 161, 1, 31}), 5, {0x37, 0x00, kTest}); }, 1114, 3},
    {"constructor_falls_into_a_state_without_uninitialised_this",
     [] { return withTypeMap(constructor({14, 34, 85, 204, 31}), 3, {0x37, 0x00, kTest}); }, 1509, 3},
    {"state_after_a_jump_of_another_class_than_the_new_object",
     [] { return withTypeMap(longBody({14, 184, kTest, 85, 161, 2, 31, 31}, 1, 1), 6, {0x37, 0x00, kString}); }, 1671, 6},
    {"fall_through_not_assignable_to_the_state",
     [] { return withTypeMap(longBody({14, 35, 77, 204, 31}, 1), 3, {0x37, 0x00, kString}); }, 1700, 3},
    // Switches.
    {"lookup_switch_count_cut_by_the_end", [] { return longBody({14, 35, 163, 0}); }, 1492, 2},
    {"lookup_switch_pairs_past_the_end", [] { return longBody({14, 35, 163, 5, 0, 31}); }, 1498, 2},
    // Calls.
    {"protected_call_on_a_receiver_outside_the_class",
     [] { return taking(kString, longBody({14, 63, 3, kCallee, 0, 1, 31}, 1)); }, 1772, 2, callee(kObject, 0x04)},
    {"tail_call_from_a_method_of_two_results",
     [] { return returning(longBody({14, 12, kCallee, 0}, 1), {0x37, 0x00, kTest}, 1, {0x25, 0x05}); }, 1807, 1,
     callee(kTest, 0x01)},
    {"tail_call_of_another_result_width",
     [] { return returning(longBody({14, 12, kCallee, 0}, 1), {0x37, 0x00, kTest}, 1, {0x15}); }, 1808, 1,
     callee(kTest, 0x01)},
    {"tail_call_of_a_result_not_assignable",
     [] { return returning(longBody({14, 12, kCallee, 0}, 1), {0x37, 0x00, kTest}, 1, {0x15}); }, 1809, 1,
     callee(kTest, 0x01, {0x37, 0x00, kString})},
    {"far_call_into_a_module_not_loaded", [] { return longBody({14, 4, 1, kCallee, 0, 0, 31}); }, 946, 1, {}, true},
    {"interface_call_outside_the_references", [] { return longBody({14, 2, 0, 0, 0, 31}); }, 228, 1},
    // Locals, statics and fields.
    {"long_load_of_the_last_local", [] { return longBody({14, 53, 0, 206, 31}, 1); }, 1894, 1},
    {"long_store_into_the_last_local", [] { return longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 75, 0, 31}, 1); }, 1914, 10},
    {"static_read_of_no_static", [] { return longBody({14, 109, kTest, 0, 0, 205, 31}); }, 1428, 1},
    {"one_word_static_read_of_a_long", [] { return longBody({14, 109, kTest, 0, 0, 205, 31}); }, 2036, 1, staticOf({0x16})},
    {"two_word_static_read_of_an_int", [] { return longBody({14, 111, kTest, 0, 0, 206, 31}); }, 2014, 1, staticOf({0x15})},
    {"one_word_static_write_of_a_long", [] { return longBody({14, 35, 105, kTest, 0, 0, 31}); }, 1921, 2, staticOf({0x16})},
    {"static_write_of_an_uninitialised_object", [] { return longBody({14, 184, kTest, 105, kTest, 0, 0, 31}); }, 1926, 3,
     staticOf({0x37, 0x00, kTest})},
    {"static_write_not_assignable", [] { return longBody({14, 35, 105, kTest, 0, 0, 31}); }, 1927, 2, staticOf({0x37, 0x00, kTest})},
    {"two_word_static_write_of_an_int", [] { return longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 107, kTest, 0, 0, 31}); }, 1933, 10,
     staticOf({0x15})},
    {"two_word_static_write_of_a_long_into_a_double",
     [] { return longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 107, kTest, 0, 0, 31}); }, 1938, 10, staticOf({0x1C})},
    {"one_word_field_read_of_a_long", [] { return taking(kTest, longBody({14, 63, 99, 0, 205, 31}, 1)); }, 1945, 2, fieldOf({0x16})},
    {"two_word_field_read_of_an_int", [] { return taking(kTest, longBody({14, 63, 101, 0, 206, 31}, 1)); }, 1955, 2, fieldOf({0x15})},
    {"one_word_field_write_of_a_long", [] { return taking(kTest, longBody({14, 63, 35, 95, 0, 31}, 1)); }, 2083, 3, fieldOf({0x16})},
    {"field_write_of_an_uninitialised_object",
     [] { return taking(kTest, longBody({14, 63, 184, kTest, 95, 0, 31}, 1)); }, 2089, 4, fieldOf({0x37, 0x00, kTest})},
    {"field_write_not_assignable", [] { return taking(kTest, longBody({14, 63, 35, 95, 0, 31}, 1)); }, 2090, 3,
     fieldOf({0x37, 0x00, kTest})},
    {"two_word_field_write_of_an_int",
     [] { return taking(kTest, longBody({14, 63, 39, 0, 0, 0, 0, 0, 0, 0, 0, 97, 0, 31}, 1, 3)); }, 2097, 11, fieldOf({0x15})},
    {"constructor_writes_a_field_of_its_superclass", [] { return constructor({14, 63, 35, 95, 0, 31}); }, 1363, 3,
     testExtendsStringWithAField},
    {"field_of_an_object_outside_its_hinted_class", [] { return taking(kTest, longBody({14, 63, 99, 0, 205, 31}, 1)); }, 1326, 2,
     stringFieldHintAt(3)},
    // Arrays and constants.
    {"primitive_array_of_fewer_dimensions_than_given", [] { return longBody({14, 35, 35, 166, 2, 1, 5, 205, 31}); }, 2056, 3},
    {"class_array_of_fewer_dimensions_than_given", [] { return longBody({14, 35, 35, 170, kTest, 2, 1, 205, 31}); }, 2063, 3},
    {"long_test_of_an_int", [] { return longBody({14, 35, 35, 117, 205, 31}); }, 391, 3},
    {"array_constant_outside_the_names", [] { return longBody({14, 45, 5, 1, 0, 8, 0, 205, 31}, 0, 1); }, 284, 1},
    {"array_constant_past_the_names",
     [] { return longBody({14, 45, 5, 1, 0, kNearEndLow, kNearEndHigh, 205, 31}, 0, 1); }, 286, 1},
    {"counted_run_outside_the_names", [] { return longBody({14, 42, 1, 0, kEndLow, kEndHigh, 205, 31}, 0, 1); }, 284, 1},
    {"counted_run_past_the_names", [] { return longBody({14, 42, 2, 0, kNearEndLow, kNearEndHigh, 205, 31}, 0, 1); }, 286, 1},
    {"text_array_byte_text_past_the_names", textArray, 321, 1, withConstant(kByteString | 600, {'a'})},
    {"text_array_char_array_past_the_names", textArray, 286, 1, withConstant(kCharArray | 600, {'a', 0})},
};
// One number per row is enough, as the test above holds the file check to 0 for all of them.
[[maybe_unused]] const bool kBodyRowsGathered =
    gatherRowNumbers(kBodyRows, [](const BodyRow& r) { return std::array<int, 1>{r.number}; });

INSTANTIATE_TEST_SUITE_P(Rows, VerifierInstructionFaultRows, ::testing::ValuesIn(kBodyRows),
                         [](const auto& info) { return std::string(info.param.fault); });

} // namespace
} // namespace tarnel::jvm
