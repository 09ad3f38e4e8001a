// The verifier over hand-built modules: one row per fault, each giving its
// numbered error in the file check, the link check or both, with the pc
// offset of the failing instruction inside method bodies.
#include "jvm/linker/Verifier.h"

#include "jvm/linker/test/VerifierFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace tarnel::jvm {
namespace {

using namespace tarnel::jvm::test;

// Puts the draft behind the root constructor as the module's last method. List 2 is the static
// list of Test, and it is passed whatever flags the draft carries, so the header rows can change
// flags and names freely without picking another list. Callers that compare pc offsets rely on the
// draft being last, because b.lastMethod then gives its place in the code.
ModuleBuilder withBody(MethodDraft m) {
    ModuleBuilder b = withRootConstructor();
    b.method(kTest, 2, m);
    return b;
}

// The valid base: five classes, the root constructor and a static method
// "run" in the last class.
ModuleBuilder baseModule() {
    return withBody(MethodDraft{});
}

// This is the control for the fault tables. Rows start from this module or one like it, so an
// error here would make their numbers meaningless. The pc must be 0 as well as the number, because
// 0 is what the verifier reports when there is no offset.
TEST(VerifierTest, AValidModulePassesBothChecks) {
    for (bool link : {false, true}) {
        for (bool move : {false, true}) {
            // The callback runs on the TestModule before the check starts, so settings that belong
            // to the host rather than to the module's bytes are made here and not in the builder.
            const Outcome o = verify(baseModule(), link, [&](TestModule& m) { m.moveBlocks = move; });
            EXPECT_EQ(o.number, 0) << "link " << link << " move " << move;
            EXPECT_EQ(o.pc, 0);
        }
    }
}

// ---- structural faults ---------------------------------------------------------------

// "void m()" of class `cls` with the given flags.
MethodDraft instanceMethod(std::uint8_t cls, std::uint16_t flags) {
    // The receiver counts as a parameter: although the method reads as "void m()", its parameter
    // list names `cls`, which takes one parameter word and therefore one local. Leaving either at
    // 0 would contradict the list and bring in a different fault from the one a row is after.
    MethodDraft m;
    m.name = "m";
    m.flags = flags;
    m.params = {0x37, 0x00, cls};
    m.paramWords = 1, m.locals = 1;
    return m;
}

// Adds the field only; its initial value is up to the row, through b.staticValues. Those are
// {slot, value} pairs. The pair {0xFFFF, 0xFFFFFFFF} is a marker, and the pairs after it hold the
// name offset of a string instead of a plain value, as in {0, b.name("hi")}.
void addStatic(ModuleBuilder& b, const std::vector<std::uint8_t>& type, std::uint16_t slot) {
    b.classes[kTest].staticFields.push_back({b.name("s"), b.types(type), slot, 1});
}

// Puts `bytes` at the end of the data section as the fixup table whose
// region starts at header word `word` (20 to 36); the later tables stay empty.
std::function<void(ModuleBuilder&)> fixupTable(std::size_t word, std::vector<std::uint8_t> bytes) {
    // The table can only be placed once the data section has been laid out, so the work goes into
    // the patchData hook. That hook is assigned, not chained: a row using this helper cannot also
    // set patchData, or the later assignment would replace the earlier one.
    return [word, bytes](ModuleBuilder& b) {
        b.patchData = [word, bytes](std::vector<std::uint8_t>& d) {
            // Has to be read before the insert, since it is the table's start. The offsets are 16
            // bits wide, so the whole section must stay below 65536 bytes.
            const std::uint16_t start = std::uint16_t(d.size());
            d.insert(d.end(), bytes.begin(), bytes.end());
            patch16(d, word, start);
            // A region ends where the next one starts, so each later start moves to the new end of
            // the data. With 8 bytes added to a 300-byte section for word 24, word 24 becomes 300
            // and words 26 and 30 to 36 become 308. For word 36 the loop does nothing and the
            // table runs to the end of the data. Word 28 is skipped because it is a table start
            // only in layout 0; there, a table placed below word 28 would leave that word at its
            // old value, so the version 74 rows use only 28 and 36.
            for (std::size_t w = word + 2; w <= 36; w += 2)
                if (w != 28) patch16(d, w, std::uint16_t(d.size()));
        };
    };
}

// The same in a module of codfile version 74 (layout 0).
std::function<void(ModuleBuilder&)> fixupTable74(std::size_t word, std::vector<std::uint8_t> bytes) {
    // The header words mean different things in the two layouts: word 36 starts the module slot
    // table by default but the native method list here, and word 28 starts the data class table
    // here only. The same bytes can therefore pass through one helper and fail through the other.
    return [table = fixupTable(word, std::move(bytes))](ModuleBuilder& b) {
        // The two must change together. Version 74 with the default layout 5 already fails with
        // 3517, and version 76 with layout 0 with 3515, before any table would be looked at.
        b.version = 74, b.layout = 0;
        table(b);
    };
}

// Sets list offset `index` (+24 + 2 * index) of the test class's
// descriptor: 42 for the first, else `delta` from the one before it (-1:
// odd, -2: below it) or, for the last, from its fitting value.
std::function<void(ModuleBuilder&)> descriptorTable(std::size_t index, int delta) {
    // The choice of `delta` keeps each row on a single rule. An odd offset trips the evenness
    // check (478), while an even one that lies below its neighbour gets past that check and
    // reaches the ordering check of its own list. If the preceding offset is 60, -1 gives 61 and
    // -2 gives 58.
    return [index, delta](ModuleBuilder& b) {
        auto& tables = b.classes[kTest].tables;
        // Begins with the offsets that fit this module, so that only the one changed below is
        // wrong and tables[index - 1] is a sound base to count from. The offsets describe the
        // class as it is now; fields or methods added to it afterwards would no longer match them.
        tables = TestModule::describe(b)[kTest].tables;
        // For the first list `delta` is the offset itself. 42 is even, so it fails the check on
        // where the first list begins (3113) and not the evenness check.
        if (index == 0) tables[0] = std::uint16_t(delta);
        else if (delta > 0) tables[index] = std::uint16_t(tables[index] + delta);
        else tables[index] = std::uint16_t(tables[index - 1] + (delta == -1 ? 1 : -2));
    };
}

// Makes Test a public interface whose one method is the abstract
// "void speak()".
void speakingInterface(ModuleBuilder& b) {
    // 0x31 is 32 | 16 | 1: interface, abstract and public. Without the 16 the class would fail
    // with 3099, and without the 1 it could not be used from another package.
    b.classes[kTest].flags = 0x31;
    // The static method "run" of the base module has code, which an interface may not have: the
    // row that sets these flags but keeps the method gets 2966.
    b.classes[kTest].staticMethods.clear();
    MethodDraft speak;
    speak.name = "speak";
    // 0x20 marks a method without code and 0x01 makes it public. Such a method still needs exactly
    // one code byte, and that byte must be 0: two bytes give 1554 and a byte of 7 gives 1555, as
    // the body rows show.
    speak.flags = 0x21;
    speak.params = {0x37, 0x00, kTest};
    speak.paramWords = 1, speak.locals = 1;
    speak.code = {0};
    b.method(kTest, 0, speak);
}

// An interface-method reference {LocalClassRef, name, parameter list,
// return type} made by `entry`, in the last 8 bytes of the type-list block,
// with Test the interface of speakingInterface.
std::function<void(ModuleBuilder&)> interfaceMethodRef(
    std::function<std::array<std::uint16_t, 4>(ModuleBuilder&)> entry) {
    // The entry is made while the module is still being built, because it may add names and type
    // lists, and is captured by value because the hook later sees only raw bytes. Rows start from
    // speakRef and spoil one of its four words, so what is left of the reference still resolves.
    return [entry](ModuleBuilder& b) {
        speakingInterface(b);
        const std::array<std::uint16_t, 4> e = entry(b);
        b.patchData = [e](std::vector<std::uint8_t>& d) {
            // Four 16-bit words take 8 bytes, so an entry here ends exactly where the class
            // references start and no other region has to move. The type lists of a row must leave
            // these bytes free, since the patch writes over them.
            constexpr std::uint16_t at = kClassRefsStart - 8;
            patch16(d, 16, at);
            for (std::size_t i = 0; i < 4; ++i) patch16(d, at + 2 * i, e[i]);
        };
    };
}
// Matches speakingInterface exactly, receiver included. The parameter list is part of what the
// lookup compares: replacing kTest by kObject in it gives 218, the same number as a wrong method
// name. In localRef the first argument is the module slot, 0 for this module, and the second the
// class.
std::array<std::uint16_t, 4> speakRef(ModuleBuilder& b) {
    return {localRef(0, kTest), b.name("speak"), b.types({0x37, 0x00, kTest}), b.types({0x1A})};
}

// Offsets split into bytes, low byte first, for the hand-written tables. An entry such as {1, 0,
// kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh} is a 16-bit count of 1 followed by the
// offsets of a class reference, a name and a type list. A row replaces one pair to aim at one
// check, for instance 2, 0 in place of the class reference for 244.
constexpr std::uint8_t kRefLow = kClassRefsStart & 0xFF, kRefHigh = kClassRefsStart >> 8;
constexpr std::uint8_t kTypeLow = kTypesStart & 0xFF, kTypeHigh = kTypesStart >> 8;
// There is no high half: the rows write a literal 0 after it, so the names must start below offset
// 256. kNameLow + 9 skips the nine letters of "java/lang" and lands on its terminator, which reads
// as an empty name.
constexpr std::uint8_t kNameLow = kNamesStart & 0xFF; // the first name, "java/lang"

class VerifierStructuralFaults : public ::testing::TestWithParam<StructuralRow> {};

// The builder is filled in once and then checked four times, as a file and as linked code, each
// with moveBlocks off and on. The number may depend on the kind of check but not on moveBlocks.
TEST_P(VerifierStructuralFaults, GiveTheirNumberInTheirCheck) {
    ModuleBuilder b = baseModule();
    GetParam().build(b);
    for (bool move : {false, true}) {
        EXPECT_EQ(verify(b, false, {}, move).number, GetParam().fileNumber) << "file check, move " << move;
        EXPECT_EQ(verify(b, true, {}, move).number, GetParam().linkNumber) << "link check, move " << move;
    }
}

// The last two numbers are the file check's and the link check's. Faults that need other classes
// resolved, such as a final superclass, are 0 in the first. Header words that hold run-time values
// (3630 to 3636) are 0 in the second, because linked code may have them set. Where both are set
// but differ, as 149 and 3659 for a virtual method position beyond the code, the link check stops
// at another rule first. Rows giving 0 twice are controls that keep a neighbouring fault row
// honest.
const StructuralRow kStructuralRows[] = {
    {"code_record_too_short", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r.resize(43); }; }, 3499, 3499},
    {"codfile_version_73", [](ModuleBuilder& b) { b.version = 73; }, 3502, 3502},
    {"codfile_version_79", [](ModuleBuilder& b) { b.version = 79; }, 3502, 3502},
    {"timestamp_too_old", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { patch16(r, 14, 0x2FFF); }; }, 3503, 3503},
    {"flags_high_byte_set", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[43] = 1; }; }, 3504, 3504},
    {"code_size_past_record", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { patch16(r, 38, 0xF000); }; }, 3508, 3508},
    {"data_size_past_record", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { patch16(r, 40, 0xF000); }; }, 3511, 3511},
    {"version_75", [](ModuleBuilder& b) { b.version = 75; }, 3517, 3517},
    {"version_74_with_layout_5", [](ModuleBuilder& b) { b.version = 74; }, 3517, 3517},
    {"version_76_with_layout_0", [](ModuleBuilder& b) { b.version = 76, b.layout = 0; }, 3515, 3515},
    {"data_header_cut", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { patch16(r, 40, 40); }; }, 129, 129},
    {"import_lists_overlap_header", [](ModuleBuilder& b) { b.patchData = [](auto& d) { patch16(d, 6, 20); }; }, 3528, 3528},
    {"names_region_misaligned", [](ModuleBuilder& b) { b.patchData = [](auto& d) { patch16(d, 8, 233); }; }, 478, 478},
    {"names_region_backwards", [](ModuleBuilder& b) { b.patchData = [](auto& d) { patch16(d, 10, 70); }; }, 460, 460},
    {"names_region_past_data", [](ModuleBuilder& b) { b.patchData = [](auto& d) { patch16(d, 12, 0x4000); }; }, 129, 129},
    {"too_many_statics", [](ModuleBuilder& b) { b.statics = 8192; }, 3558, 3558},
    {"class_pair_past_the_statics", [](ModuleBuilder& b) { b.patchData = [](auto& d) { d[38] -= 1; }; }, 0, 3484},
    {"first_table_at_42", descriptorTable(0, 42), 3113, 3113},
    {"odd_field_table", descriptorTable(3, -1), 478, 478},
    {"instance_methods_before_virtual", descriptorTable(1, -2), 3115, 3115},
    {"static_methods_before_instance", descriptorTable(2, -2), 3117, 3117},
    {"fields_before_static_methods", descriptorTable(3, -2), 3119, 3119},
    {"statics_before_fields", descriptorTable(4, -2), 3121, 3121},
    {"interfaces_before_statics", descriptorTable(5, -2), 3123, 3123},
    {"field_flags_before_interfaces", descriptorTable(6, -2), 3125, 3125},
    {"static_flags_before_field_flags", descriptorTable(7, -2), 3126, 3126},
    {"field_flags_miscounted", descriptorTable(7, 1), 3127, 3127},
    {"descriptor_in_the_data_header", [](ModuleBuilder& b) { b.classes[kTest].descriptor = 50; }, 178, 178},
    {"static_flags_past_the_data", [](ModuleBuilder& b) { b.classes[kTest].descriptor = 0xFFF0; }, 129, 129},
    {"magic_rewritten", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[0] = 0; }; }, 3630, 0},
    {"word_4_set", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[4] = 1; }; }, 3631, 0},
    {"word_26_run_time", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { patch16(r, 26, 3); }; }, 3632, 0},
    {"handle_28_run_time", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[28] = 0; }; }, 3633, 0},
    {"handle_32_run_time", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[32] = 0; }; }, 3634, 0},
    {"word_8_set", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[8] = 1; }; }, 3635, 0},
    {"word_20_set", [](ModuleBuilder& b) { b.patchCode = [](auto& r) { r[20] = 1; }; }, 3636, 0},
    {"no_classes", [](ModuleBuilder& b) { b.classes.clear(); }, 3640, 3640},
    {"class_name_empty", [](ModuleBuilder& b) { b.classes[kTest].name = b.name(""); }, 322, 322},
    {"class_name_outside_names", [](ModuleBuilder& b) { b.classes[kTest].name = 8; }, 318, 318},
    {"class_without_superclass", [](ModuleBuilder& b) { b.classes[kTest].superclass = 0xFFFF; }, 0, 3081},
    {"superclass_final", [](ModuleBuilder& b) { b.classes[kString].flags |= 8; b.classes[kTest].superclass = localRef(0, kString); }, 0, 3085},
    {"superclass_interface", [](ModuleBuilder& b) { b.classes[kString].flags |= 48; b.classes[kTest].superclass = localRef(0, kString); }, 0, 3086},
    {"superclass_in_unknown_slot", [](ModuleBuilder& b) { b.classes[kTest].superclass = localRef(3, 0); }, 0, 508},
    {"superclass_private_in_other_package", [](ModuleBuilder& b) { b.classes[kString].flags = 0; b.classes[kTest].superclass = localRef(0, kString); }, 0, 3091},
    {"interface_not_abstract", [](ModuleBuilder& b) { b.classes[kTest].flags = 32 | 1; }, 3099, 3099},
    {"interface_final", [](ModuleBuilder& b) { b.classes[kTest].flags = 32 | 16 | 8 | 1; }, 3100, 3100},
    {"abstract_and_final", [](ModuleBuilder& b) { b.classes[kTest].flags = 16 | 8 | 1; }, 3108, 3108},
    {"constructor_offset_not_a_method", [](ModuleBuilder& b) { b.classes[kTest].constructor = 12; }, 185, 185},
    {"method_offset_before_code", [](ModuleBuilder& b) { b.classes[kTest].staticMethods.push_back(4); }, 149, 149},
    {"field_flags_above_15", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x15}), 0, 16}); }, 3142, 3142},
    {"field_public_and_private", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x15}), 0, 3}); }, 2941, 2941},
    {"field_type_before_region", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), 10, 0, 1}); }, 191, 191},
    {"field_type_after_region", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), kTypesStart + kTypesSize + 4, 0, 1}); }, 192, 192},
    {"static_flags_above_15", [](ModuleBuilder& b) { b.classes[kTest].staticFields.push_back({b.name("s"), b.types({0x15}), 0, 17}); }, 3151, 3151},
    {"interface_static_not_public_final", [](ModuleBuilder& b) { b.classes[kTest].flags = 48 | 1; b.classes[kTest].staticMethods.clear(); b.classes[kTest].staticFields.push_back({b.name("s"), b.types({0x15}), 0, 1}); }, 3154, 3154},
    {"static_slot_beyond_count", [](ModuleBuilder& b) { b.classes[kTest].staticFields.push_back({b.name("s"), b.types({0x15}), 8 + kReservedStatics, 1}); }, 3157, 3157},
    {"two_word_static_at_last_slot", [](ModuleBuilder& b) { b.classes[kTest].staticFields.push_back({b.name("s"), b.types({0x16}), 7 + kReservedStatics, 1}); }, 0, 3164},
    {"static_slot_claimed_twice", [](ModuleBuilder& b) {
         // Static slots are numbered across the whole module, not per class. Each of the two
         // fields is valid by itself, with a known type and a slot inside the count; only the
         // second claim on slot 2 is wrong. Claims are counted in the link check, hence the 0 for
         // the file check.
         b.classes[kTest].staticFields.push_back({b.name("s"), b.types({0x15}), 2, 1});
         b.classes[kString].staticFields.push_back({b.name("t"), b.types({0x15}), 2, 1}); }, 0, 3665},
    {"interface_with_a_field", [](ModuleBuilder& b) { speakingInterface(b); b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x15}), 0, 1}); }, 3101, 3101},
    {"interface_below_a_class", [](ModuleBuilder& b) { speakingInterface(b); b.classes[kTest].superclass = localRef(0, kString); }, 0, 3103},
    {"interface_with_a_static_method_with_code", [](ModuleBuilder& b) { b.classes[kTest].flags = 0x31; }, 0, 2966},
    {"implements_no_class", [](ModuleBuilder& b) { b.classes[kTest].interfaces = {localRef(255, 0)}; }, 0, 3175},
    {"implements_a_class", [](ModuleBuilder& b) { b.classes[kTest].interfaces = {localRef(0, kString)}; }, 0, 783},
    {"implements_a_hidden_interface", [](ModuleBuilder& b) {
         // 0x30 is interface and abstract without the public bit. The interface bit has to be
         // there, since otherwise the row would end at 783 like the one above; what remains wrong
         // is that Test lies in another package and may not see the class.
         b.classes[kString].flags = 0x30;
         b.classes[kTest].interfaces = {localRef(0, kString)}; }, 0, 3178},
    {"interface_extending_itself", [](ModuleBuilder& b) { speakingInterface(b); b.classes[kTest].interfaces = {localRef(0, kTest)}; }, 0, 3048},
    {"constructor_without_code", [](ModuleBuilder& b) {
         // 0xA1 is 0x80 for a constructor, 0x20 for no code and 0x01 for public. The name is set
         // to "<init>" as well, because a name and a constructor flag that disagree are faults of
         // their own (2983 and 2991).
         MethodDraft init = instanceMethod(kTest, 0xA1);
         init.name = "<init>";
         // The single 0 byte is the valid body of a method without code, so the fault lies in the
         // flags and not in the body.
         init.code = {0};
         b.method(kTest, 1, init); }, 0, 2986},
    {"interface_method_reference", interfaceMethodRef(speakRef), 0, 0},
    {"interface_method_reference_named_empty",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[1] = b.name(""); return e; }), 322, 322},
    {"interface_method_parameters_before_types",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[2] = 10; return e; }), 191, 191},
    {"interface_method_of_no_class",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[0] = localRef(255, 0); return e; }), 0, 205},
    {"interface_method_in_an_unknown_slot",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[0] = localRef(3, kTest); return e; }), 0, 508},
    {"interface_method_of_a_class",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[0] = localRef(0, kString); return e; }), 0, 783},
    {"interface_method_missing",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[1] = b.name("talk"); return e; }), 0, 218},
    {"interface_method_with_other_parameters",
     interfaceMethodRef([](ModuleBuilder& b) { auto e = speakRef(b); e[2] = b.types({0x37, 0x00, kObject}); return e; }), 0, 218},
    {"array_type_cut_after_its_kind", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x18}), 0, 1}); }, 3270, 3270},
    {"slot_name_empty", [](ModuleBuilder& b) { b.importName = b.name(""); }, 322, 322},
    {"slot_version_outside_names", [](ModuleBuilder& b) { b.importVersion = 4; }, 318, 318},
    {"sibling_names_in_version_74", [](ModuleBuilder& b) {
         // Without layout 0 this row would stop at the version check with 3517 and never reach the
         // sibling names.
         b.version = 74, b.layout = 0;
         b.patchData = [](auto& d) { patch16(d, 6, 68); patch16(d, 66, 300); }; }, 3677, 3677},
    {"sibling_name_empty", [](ModuleBuilder& b) {
         // The name has to be added now, while the builder can still place it; the hook receives
         // the finished bytes and can only store the offset. Here word 28 is set along with word
         // 6, unlike in the version 74 row above, where word 28 belongs to a fixup table.
         const std::uint16_t empty = b.name("");
         b.patchData = [empty](auto& d) { patch16(d, 6, 68); patch16(d, 28, 68); patch16(d, 66, empty); }; }, 322, 322},
    {"class_reference_to_a_slot_beyond_the_imports", [](ModuleBuilder& b) { b.classRefs[2][0] = 1; }, 236, 236},
    {"class_reference_without_name", [](ModuleBuilder& b) { b.classRefs[1][2] = b.name(""); }, 322, 322},
    {"entry_point_between_class_references", [](ModuleBuilder& b) { b.entryPoints[0] = {kClassRefsStart + 4, b.name("main"), kTypesStart}; }, 244, 244},
    {"entry_point_with_a_bad_type_list", [](ModuleBuilder& b) { b.entryPoints[1] = {kClassRefsStart + 8, b.name("main"), 20}; }, 191, 191},
    {"entry_point", [](ModuleBuilder& b) { b.entryPoints[1] = {kClassRefsStart + 8, b.name("main"), kTypesStart}; }, 0, 0},
    {"value_for_an_int_static", [](ModuleBuilder& b) { addStatic(b, {0x15}, 0); b.staticValues = {{0, 5}}; }, 0, 0},
    {"value_for_the_second_slot_of_a_long", [](ModuleBuilder& b) { addStatic(b, {0x16}, 2); b.staticValues = {{2, 0}, {3, 1}}; }, 0, 0},
    {"plain_value_for_an_object_static", [](ModuleBuilder& b) { addStatic(b, {0x37, 0, kObject}, 0); b.staticValues = {{0, 0}}; }, 0, 749},
    {"value_for_no_static", [](ModuleBuilder& b) { addStatic(b, {0x15}, 0); b.staticValues = {{3, 0}}; }, 0, 768},
    {"second_string_marker", [](ModuleBuilder& b) { b.staticValues = {{0xFFFF, 0xFFFFFFFF}, {0xFFFF, 0xFFFFFFFF}}; }, 0, 729},
    {"string_marker_with_a_value", [](ModuleBuilder& b) { b.staticValues = {{0xFFFF, 0}}; }, 0, 730},
    {"string_for_an_int_static", [](ModuleBuilder& b) {
         // The marker switches the pairs after it to strings, so the second pair offers the name
         // "hi" to an int field. The type decides the number: 743 for an int, 746 for an object of
         // another class, and 0 only for a static declared as String.
         addStatic(b, {0x15}, 0); b.staticValues = {{0xFFFF, 0xFFFFFFFF}, {0, b.name("hi")}}; }, 0, 743},
    {"string_for_an_object_static", [](ModuleBuilder& b) {
         addStatic(b, {0x37, 0, kObject}, 0); b.staticValues = {{0xFFFF, 0xFFFFFFFF}, {0, b.name("hi")}}; }, 0, 746},
    {"string_outside_the_names", [](ModuleBuilder& b) {
         // The field is a String this time, so the type is accepted and the check goes on to the
         // offset. 12 lies in the data header, before the first name, which gives 318, the number
         // other names outside the region also get.
         addStatic(b, {0x37, 0, kString}, 0); b.staticValues = {{0xFFFF, 0xFFFFFFFF}, {0, 12}}; }, 0, 318},
    {"string_for_a_string_static", [](ModuleBuilder& b) {
         addStatic(b, {0x37, 0, kString}, 0); b.staticValues = {{0xFFFF, 0xFFFFFFFF}, {0, b.name("hi")}}; }, 0, 0},
    {"module_slot_table", fixupTable(36, {1, 0, 0, 1, 2, 0}), 0, 0},
    {"module_slot_beyond_the_imports", fixupTable(36, {1, 0, 1, 1, 2, 0}), 3345, 3345},
    {"module_slot_position_beyond_the_code", fixupTable(36, {1, 0, 0, 1, 0x7F, 0}), 149, 149},
    {"module_slot_list_past_the_data", fixupTable(36, {1, 0, 0, 9, 2, 0}), 3349, 3349},
    {"module_slot_table_with_a_stray_word", fixupTable(36, {1, 0, 0, 1, 2, 0, 7, 0}), 3362, 3362},
    {"module_slot_table_with_a_zero_word", fixupTable(36, {1, 0, 0, 1, 2, 0, 0, 0}), 0, 0},
    {"module_slot_table_missing_an_entry", fixupTable(36, {2, 0, 0, 1, 2, 0}), 3344, 3344},
    {"method_table_in_scanned_form", fixupTable(22, {1, 0, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh}), 0, 0},
    {"listed_static_field_table_naming_a_position_no_instruction_takes", fixupTable(34, {0xFF, 0xFF, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh, 1, 2}), 0, 3653},
    {"listed_method_table_naming_a_position_no_instruction_takes", fixupTable(22, {0xFF, 0xFF, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh, 1, 2}), 0, 3656},
    {"method_table_naming_no_class_reference", fixupTable(22, {1, 0, 2, 0, kNameLow, 0, kTypeLow, kTypeHigh}), 244, 244},
    {"method_table_longer_than_its_entries", fixupTable(22, {1, 0, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh, 0, 0}), 3441, 3441},
    {"virtual_method_table_without_lists", fixupTable(24, {1, 0, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh}), 3410, 3410},
    {"own_field_of_a_class_beyond_the_module", fixupTable(32, {1, 0, 9, 0, 1, 1}), 3455, 3647},
    {"native_method_list", fixupTable74(36, {1, 0, 9, 0}), 0, 0},
    {"native_method_beyond_the_code", fixupTable74(36, {1, 0, 0xFF, 0x7F}), 149, 149},
    {"native_method_list_with_a_stray_word", fixupTable74(36, {1, 0, 9, 0, 5, 0}), 3386, 3386},
    {"class_reference_fixup_of_a_header_word", fixupTable74(28, {1, 0, kRefLow, kRefHigh, 1, 0, 12, 0}), 164, 164},
    {"virtual_method_table_naming_a_position_no_instruction_takes", fixupTable(24, {1, 0, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh, 1, 2}), 0, 3659},
    {"virtual_method_entry_cut", fixupTable(24, {1, 0, kRefLow, kRefHigh}), 3405, 3405},
    {"virtual_method_list_past_the_table", fixupTable(24, {1, 0, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh, 5, 2}), 3412, 3412},
    {"virtual_method_table_longer_than_its_entries", fixupTable(24, {0, 0, 0, 0}), 3420, 3420},
    {"virtual_method_position_beyond_the_code", fixupTable(24, {1, 0, kRefLow, kRefHigh, kNameLow, 0, kTypeLow, kTypeHigh, 1, 0x7F}), 149, 3659},
    {"scanned_static_method_entry_cut", fixupTable(20, {1, 0, kRefLow, kRefHigh}), 3435, 3435},
    {"instance_field_entry_with_an_empty_name", fixupTable(30, {1, 0, kRefLow, kRefHigh, kNameLow + 9, 0, kTypeLow, kTypeHigh, 1, 2}), 322, 3650},
    {"own_field_entry_cut", fixupTable(32, {1, 0}), 3454, 3454},
    {"own_field_list_head_missing", fixupTable(32, {1, 0, 0, 0}), 3457, 3457},
    {"own_field_list_past_the_table", fixupTable(32, {1, 0, 0, 0, 5, 1}), 3459, 3459},
    {"own_field_table_longer_than_its_entries", fixupTable(32, {0, 0, 0, 0}), 3469, 3469},
    {"module_slot_count_cut", fixupTable(36, {1}), 3339, 3339},
    {"module_slot_list_head_missing", fixupTable(36, {1, 0, 0}), 3347, 3347},
    {"module_slot_table_longer_than_its_entries", fixupTable(36, {0, 0, 0, 0, 0, 0}), 3365, 3365},
    {"class_table_entry_cut", fixupTable(26, {1, 0}), 3328, 3328},
    {"class_table_longer_than_its_entries", fixupTable(26, {0, 0, 0, 0}), 3332, 3332},
    {"class_table_naming_no_class_reference", fixupTable(26, {1, 0, 2, 0}), 244, 244},
    {"data_class_entry_cut", fixupTable74(28, {1, 0}), 3299, 3299},
    {"data_class_list_head_missing", fixupTable74(28, {1, 0, kRefLow, kRefHigh}), 3302, 3302},
    {"data_class_list_past_the_table", fixupTable74(28, {1, 0, kRefLow, kRefHigh, 5, 0}), 3304, 3304},
    {"data_class_table_longer_than_its_entries", fixupTable74(28, {0, 0, 0, 0}), 3316, 3316},
    {"native_method_list_cut", fixupTable74(36, {1}), 3374, 3374},
    {"native_method_list_past_the_data", fixupTable74(36, {5, 0}), 3378, 3378},
    {"native_method_list_longer_than_its_entries", fixupTable74(36, {0, 0, 0, 0, 0, 0}), 3389, 3389},
    {"class_reference_fixup_of_another_word", fixupTable74(28, {1, 0, kRefLow, kRefHigh, 1, 0, 20, 0}), 164, 164},
    {"duplicate_method", [](ModuleBuilder& b) { b.method(kTest, 2, MethodDraft{}); }, 0, 3211},
    {"overriding_a_final_method", [](ModuleBuilder& b) {
         // Test has to extend String first, as an override needs a superclass that declares the
         // method. 0x09 is public and final. The two parameter lists differ in their receiver,
         // String against Test, and the methods still count as the same one. The next row drops
         // only the final bit and passes, so 3038 comes from that bit.
         b.classes[kTest].superclass = localRef(0, kString);
         b.method(kString, 0, instanceMethod(kString, 0x09));
         b.method(kTest, 0, instanceMethod(kTest, 0x01)); }, 0, 3038},
    {"overriding_a_method_that_is_not_final", [](ModuleBuilder& b) {
         b.classes[kTest].superclass = localRef(0, kString);
         b.method(kString, 0, instanceMethod(kString, 0x01));
         b.method(kTest, 0, instanceMethod(kTest, 0x01)); }, 0, 0},
    {"type_list_kind_13", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x1D}), 0, 1}); }, 3283, 3283},
    {"array_of_arrays_element", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x38, 1, 8}), 0, 1}); }, 3272, 3272},
    {"class_entry_cut_short", [](ModuleBuilder& b) { b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x27, 0}), 0, 1}); }, 3277, 3277},
};
// Runs during static initialisation, before any test, to hand the expected numbers to the fixture.
// It must stay below the table: objects in one source file are initialised in the order they are
// defined, so placed above it would read rows that do not exist yet.
[[maybe_unused]] const bool kStructuralRowsGathered =
    gatherRowNumbers(kStructuralRows, structuralNumbers);

// The fault text becomes part of the test's name, so each one must be unique within its table and
// made of letters, digits and underscores only, as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Rows, VerifierStructuralFaults, ::testing::ValuesIn(kStructuralRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// ---- method header faults ------------------------------------------------------------

struct HeaderRow {
    const char* fault;
    // Changes a default draft in place. Rows that need a long header assign a whole new draft from
    // longBody or constructor, and must do so before setting flags or names, which the assignment
    // would overwrite.
    std::function<void(MethodDraft&)> build;
    int fileNumber;
    int linkNumber;
};

class VerifierMethodHeaderFaults : public ::testing::TestWithParam<HeaderRow> {};

// No pc is compared here, since these faults lie in the header and not at an instruction.
TEST_P(VerifierMethodHeaderFaults, GiveTheirNumberInTheirCheck) {
    MethodDraft m;
    GetParam().build(m);
    const ModuleBuilder b = withBody(m);
    EXPECT_EQ(verify(b, false).number, GetParam().fileNumber);
    EXPECT_EQ(verify(b, true).number, GetParam().linkNumber);
}

// The method flags can be read off the rows: 0x01 public, 0x02 private, 0x04 protected, 0x08
// final, 0x10 static, 0x20 without code, 0x80 constructor and 0x100 class initialiser. So 0x15 is
// public, protected and static and fails with 2941 in both checks, while 0x31 is a static method
// without code, which only the link check refuses. Drafts that set 0x20 also shrink their code to
// the single byte 0, to keep the body from failing first.
const HeaderRow kHeaderRows[] = {
    {"slots_above_module_maximum", [](MethodDraft& m) { m = longBody({14, 31}, 10, 10); }, 2955, 2955},
    {"public_and_protected", [](MethodDraft& m) { m.flags = 0x15; }, 2941, 2941},
    {"static_without_code", [](MethodDraft& m) { m.flags = 0x31; m.code = {0}; }, 0, 2960},
    {"final_without_code", [](MethodDraft& m) { m.flags = 0x29; m.code = {0}; }, 0, 2961},
    {"private_without_code", [](MethodDraft& m) { m.flags = 0x22; m.code = {0}; }, 0, 2962},
    {"clinit_without_flag", [](MethodDraft& m) { m.name = "<clinit>"; }, 0, 2977},
    {"class_init_flag_on_other_method", [](MethodDraft& m) { m = longBody({14, 31}); m.flags = 0x111; }, 0, 2979},
    {"init_without_constructor_flag", [](MethodDraft& m) { m.name = "<init>"; m.flags = 0x01; }, 0, 2983},
    {"init_static", [](MethodDraft& m) { m.name = "<init>"; m.flags = 0x91; }, 0, 2985},
    {"name_only_beginning_with_init", [](MethodDraft& m) { m = constructor({14, 31}); m.name = "<init>x"; }, 0, 2991},
    {"type_map_pc_outside_method", [](MethodDraft& m) { m.typeMap = {{7, {}}}; }, 3000, 3000},
};
// Both numbers of a row are passed on, including the zeros of checks that are meant to succeed.
[[maybe_unused]] const bool kHeaderRowsGathered =
    gatherRowNumbers(kHeaderRows, [](const HeaderRow& r) { return std::array<int, 2>{r.fileNumber, r.linkNumber}; });

INSTANTIATE_TEST_SUITE_P(Rows, VerifierMethodHeaderFaults, ::testing::ValuesIn(kHeaderRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// ---- body faults (link check only; the file check never walks a body) ---------------

struct BodyRow {
    const char* fault;
    // Builds the draft when the test runs and not when the table is set up, so helpers that could
    // throw do so inside the test that uses them.
    std::function<MethodDraft()> build;
    int number;
    // Points at the first byte of the failing instruction, not at an operand. In stack_overflow
    // the stack holds two entries and the code is {14, 35, 35, 35, 31}: the pushes at 1 and 2 fit
    // and the one at 3 does not, so the offset is 3. In fall_through_end it is 1, the last
    // instruction, and not 2, the end of the code.
    int pc; // relative to the method's first byte; -1: no offset is reported
    // The default lets most rows leave it out; the test then finds an empty function and skips the
    // call.
    std::function<void(ModuleBuilder&)> around = {}; // classes and methods the body needs
};

class VerifierBodyFaults : public ::testing::TestWithParam<BodyRow> {};

TEST_P(VerifierBodyFaults, GiveTheirNumberAndOffsetInTheLinkCheckOnly) {
    ModuleBuilder b = withRootConstructor();
    // Must come before the method under test. Callee offsets written into the code, such as
    // kSecondMethod, hold only if the callee directly follows the root constructor, and
    // b.lastMethod must end up naming the tested method.
    if (GetParam().around) GetParam().around(b);
    b.method(kTest, 2, GetParam().build());
    // Makes sure that a row has no fault outside its body. Without this, a mistake in the header
    // or the class could supply the expected number and the body check would go untested.
    EXPECT_EQ(verify(b, false).number, 0) << "the file check walks no body";
    for (bool move : {false, true}) {
        const Outcome o = verify(b, true, [&](TestModule& m) { m.moveBlocks = move; });
        EXPECT_EQ(o.number, GetParam().number) << "move " << move;
        if (GetParam().number != 0) {
            // The verifier counts from the start of the module's code, so the method's own offset
            // is added. With a method at 40 and a row pc of 2, the verifier must report 42. Rows
            // with -1 expect a plain 0 in place of a sum.
            EXPECT_EQ(o.pc, GetParam().pc < 0 ? 0 : b.lastMethod + GetParam().pc) << "move " << move;
        }
    }
}

// A static method whose one parameter is a Test.
MethodDraft takingTest(MethodDraft m) {
    // Arguments are the parameter list, its width in words and the return type. The draft needs at
    // least one local for the parameter; with fewer locals than parameter words it would fail with
    // 1604.
    return returning(std::move(m), {0x37, 0x00, kTest}, 1, {0x1A});
}

// "void m()" of class `cls`, the second method of the module, at code offset 20.
constexpr std::uint8_t kSecondMethod = 20;
// The same call bytes give different results depending on these two arguments. A direct call to a
// String method is refused with 2498 in version 78 but accepted in version 74; in version 74 the
// same call to a method of Test is refused with 2501.
std::function<void(ModuleBuilder&)> withCallee(std::uint8_t cls, std::uint16_t version) {
    return [cls, version](ModuleBuilder& b) {
        b.version = version;
        // Keeps the layout in step with the version, so that the module passes the header checks
        // and the call is what gets judged.
        b.layout = version == 74 ? 0 : 5;
        MethodDraft m;
        m.name = "m";
        m.params = {0x37, 0x00, cls};
        m.paramWords = 1, m.locals = 1;
        m.flags = 0x01;
        // Rows write kSecondMethod into their code as a call operand. If the root constructor ever
        // changed length, they would call into the middle of something and fail with misleading
        // numbers, so the mismatch is raised here instead.
        if (b.method(cls, 0, m) != kSecondMethod) throw std::logic_error("callee moved");
    };
}

// The instance size must grow along with the field, since accesses are measured against it: with
// one word, a write at offset 0 is accepted and one at offset 1 fails with 1391.
void withIntField(ModuleBuilder& b) {
    b.classes[kTest].instanceWords = 1;
    b.classes[kTest].instanceFields.push_back({b.name("f"), b.types({0x15}), 0, 1});
}

// Branch distances count from the operand byte and not from the instruction. In {14, 161, 0xFE}
// the operand sits at 2 and 0xFE is -2, so the target is the first byte (411); with one more byte
// in front, the target is 1, a backward branch with no saved state (1041). Switch entries work
// alike with 16-bit operands: in lookup_switch_to_every_target the entry at 7 holds 4 and reaches
// 11, the one at 9 holds 3 and reaches 12. Inserting a byte into a body can thus change both its
// targets and its expected pc.
const BodyRow kBodyRows[] = {
    {"first_opcode_24", [] { return longBody({24}); }, 1602, -1},
    {"no_code_longer_than_one_byte", [] { auto m = longBody({0, 0}); m.flags = 0x21; return m; }, 1554, -1},
    {"no_code_byte_not_breakpoint", [] { auto m = longBody({7}); m.flags = 0x21; return m; }, 1555, -1},
    {"native_stub_word_count_differs", [] { return longBody({9, 1, 0xFF, 0xFF}); }, 1567, -1},
    {"native_stub_too_long", [] { return longBody({10, 0, 0xFF, 0xFF, 0}); }, 1568, -1},
    {"enter_in_compact_header", [] { MethodDraft m; m.code = {14, 31}; return m; }, 1595, -1},
    {"getter_with_two_words", [] { MethodDraft m; m.code = {21, 0, 0}; m.paramWords = 2; m.locals = 2; return m; }, 1583, -1},
    {"setter_with_one_word", [] { MethodDraft m; m.code = {93, 0}; m.paramWords = 1; m.locals = 1; return m; }, 1573, -1},
    {"compact_enter_in_long_header", [] { return longBody({221, 31}); }, 1598, -1},
    {"fewer_locals_than_parameters", [] { return returning(longBody({14, 31}), {0x15}, 1, {0x1A}); }, 1604, -1},
    {"handlers_without_stack", [] { return withHandler(longBody({14, 204, 31}, 0, 0), {1, 2, 2, 0xFFFF}); }, 1634, -1},
    {"handler_target_at_first_byte", [] { return withHandler(longBody({14, 204, 31}), {1, 2, 0, 0xFFFF}); }, 411, -1},
    {"parameters_wider_than_slots", [] { return returning(longBody({14, 31}, 1, 0), {0x16}, 1, {0x1A}); }, 929, -1},
    {"parameter_words_disagree", [] { return returning(longBody({14, 31}, 2), {0x15}, 2, {0x1A}); }, 1650, -1},
    {"fall_through_end", [] { return longBody({14, 35}); }, 2903, 1},
    {"operands_past_the_end", [] { return returning(longBody({14, 23, 0}), {0}, 0, {0x15}); }, 2905, 1},
    {"backward_branch_without_state", [] { return longBody({14, 204, 161, 0xFE, 31}); }, 1041, 2},
    {"branch_to_first_byte", [] { return longBody({14, 161, 0xFE}); }, 411, 1},
    {"forward_branch_saves_the_state", [] { return longBody({14, 161, 1, 31}); }, 0, 0},
    {"branch_outside_method", [] { return longBody({14, 161, 0x20}); }, 1029, 1},
    {"stack_overflow", [] { return longBody({14, 35, 35, 35, 31}, 0, 2); }, 435, 3},
    {"stack_underflow", [] { return longBody({14, 205, 31}); }, 444, 1},
    {"invalid_opcode", [] { return longBody({14, 41, 0, 0, 31}); }, 1885, 1},
    {"escape_beyond_the_set", [] { return longBody({14, 216, 27, 31}); }, 2460, 1},
    {"escape_26_is_opcode_282", [] { return longBody({14, 216, 26, 0, 0, 205, 31}); }, 0, 0},
    {"typed_prefix_on_script_without_type", [] { return longBody({14, 215, 19, 0, 31}); }, 2449, 1},
    {"typed_prefix_loads_a_float", [] { return returning(longBody({14, 215, 55, 215, 24}, 1), {0x1B}, 1, {0x1B}); }, 0, 0},
    {"return_int_into_void", [] { return longBody({14, 35, 24}); }, 2113, 2},
    {"int_like_merge_into_boolean", [] { return withTypeMap(longBody({14, 35, 77, 31}, 1), 3, {0x11}); }, 0, 0},
    {"float_stored_as_int", [] { return longBody({14, 35, 216, 12, 77, 31}, 1); }, 2838, 4},
    {"object_array_accepts_int_array_2d", [] { return returning(longBody({14, 63, 27}, 1), {0x38, 2, 5}, 1, {0x58, 1, 7, 0, kObject}); }, 0, 0},
    {"int_array_refuses_byte_array", [] { return returning(longBody({14, 63, 27}, 1), {0x38, 1, 2}, 1, {0x38, 1, 5}); }, 2115, 2},
    {"return_before_super_constructor", [] { return constructor({14, 31}); }, 2132, 1},
    {"super_constructor_then_return", [] { return constructor({14, 63, 5, kRootConstructor, 0, 1, 31}); }, 0, 0},
    {"super_constructor_inside_handler_range", [] {
         // The handler covers 1 to 6 with its target at 7, so the superclass constructor call at 2
         // falls inside the range. The trailing 188 exists only to give the handler a target. The
         // row above makes the same call without a handler and passes, so the range alone causes
         // 2544.
         return withHandler(constructor({14, 63, 5, kRootConstructor, 0, 1, 31, 188}), {1, 6, 7, 0xFFFF}); }, 2544, 2},
    {"lookup_switch_keys_not_increasing", [] { return longBody({14, 35, 163, 2, 0, 5, 0, 7, 0, 5, 0, 3, 0, 1, 0, 31}); }, 2671, 2},
    {"lookup_switch_to_every_target", [] { return longBody({14, 35, 163, 1, 0, 5, 0, 4, 0, 3, 0, 31, 31}); }, 0, 0},
    {"table_switch_runs_past_the_end", [] { return longBody({14, 35, 47, 9, 0, 0, 0, 0, 0, 31}); }, 2695, 2},
    {"field_write_over_a_new_object", [] { return takingTest(longBody({14, 184, kTest, 63, 35, 95, 0, 31}, 1, 3)); }, 2088, 5,
     withIntField},
    {"field_write_on_a_parameter", [] { return takingTest(longBody({14, 63, 35, 95, 0, 31}, 1, 2)); }, 0, 0, withIntField},
    {"field_offset_beyond_the_instance", [] { return takingTest(longBody({14, 63, 35, 95, 1, 31}, 1, 2)); }, 1391, 3,
     withIntField},
    {"field_write_on_an_uninitialised_object", [] { return longBody({14, 184, kTest, 35, 95, 0, 31}, 0, 3); }, 1304, 4,
     withIntField},
    {"direct_call_outside_the_siblings", [] { return taking(kString, longBody({14, 63, 4, 0, kSecondMethod, 0, 1, 31}, 1)); },
     2498, 2, withCallee(kString, 78)},
    {"direct_call_into_the_runtime_packages", [] { return taking(kString, longBody({14, 63, 4, 0, kSecondMethod, 0, 1, 31}, 1)); },
     0, 0, withCallee(kString, 74)},
    {"direct_call_into_another_package", [] { return taking(kTest, longBody({14, 63, 4, 0, kSecondMethod, 0, 1, 31}, 1)); },
     2501, 2, withCallee(kTest, 74)},
    {"direct_call_with_a_wrong_receiver", [] { return taking(kTest, longBody({14, 63, 3, kSecondMethod, 0, 1, 31}, 1)); },
     1765, 2, withCallee(kString, 78)},
    {"direct_call_to_a_method", [] { return taking(kString, longBody({14, 63, 3, kSecondMethod, 0, 1, 31}, 1)); },
     0, 0, withCallee(kString, 78)},
    {"direct_call_to_no_method", [] { return taking(kString, longBody({14, 63, 3, 12, 0, 1, 31}, 1)); },
     717, 2, withCallee(kString, 78)},
    {"lookup_switch_wide_keys_not_increasing",
     [] { return longBody({14, 35, 164, 2, 0, 9, 0, 0, 0, 9, 0, 9, 0, 0, 0, 5, 0, 3, 0, 31}); }, 2647, 2},
    {"virtual_call_beyond_the_table", [] { return longBody({14, 36, 0, 222, 4, 31}, 0, 2); }, 2406, 3},
    {"new_object_left_on_the_stack", [] { return longBody({14, 184, kTest, 31}, 0, 1); }, 0, 0},
    {"new_object_of_an_unknown_class", [] { return longBody({14, 184, 40, 31}, 0, 1); }, 2203, 1},
    {"text_array_of_a_byte_string", textArray, 0, 0, withConstant(kByteString | 3, {'a', 'b', 'c'})},
    {"text_array_of_a_char_array", textArray, 0, 0, withConstant(kArrayKind | 3u << 17 | 2, {'a', 0, 'b', 0})},
    {"text_array_of_an_int_array", textArray, 310, 1, withConstant(kArrayKind | 5u << 17 | 1, {1, 0, 0, 0})},
    {"text_array_of_a_plain_object", textArray, 310, 1, withConstant(5, {0, 0, 0, 0})},
    {"catch_class_not_throwable", [] { return withHandler(longBody({14, 204, 31}, 0, 1), {1, 2, 2, localRef(0, kString)}); },
     1179, -1},
    {"instruction_after_a_return_without_a_state", [] { return longBody({14, 31, 31}); }, 1660, 2},
    {"array_length_of_an_int", [] { return longBody({14, 35, 167, 205, 31}); }, 2753, 2},
    {"throw_of_an_int", [] { return longBody({14, 35, 188}); }, 2889, 2},
    {"new_object_of_an_abstract_class", [] { return longBody({14, 184, kString, 31}, 0, 1); }, 2338, 1,
     [](ModuleBuilder& b) { b.classes[kString].flags |= 16; }},
    {"far_static_call_to_no_module", [] { return longBody({14, 8, 255, 0, 0, 31}); }, 2236, 1},
    {"field_read_of_null", [] { return longBody({14, 34, 99, 0, 205, 31}); }, 1324, 2, withIntField},
    {"increment_of_a_reference_local", [] { return taking(kString, longBody({14, 120, 0, 1, 31}, 1)); }, 2172, 1},
    {"swap_over_a_long", [] { return longBody({14, 39, 0, 0, 0, 0, 0, 0, 0, 0, 213, 206, 31}); }, 2870, 10},
    {"text_array_past_the_code", [] { return longBody({14, 216, 26, 5, 0, 31}); }, 2707, 1},
    {"multi_array_of_no_dimensions", [] { return longBody({14, 166, 0, 5, 0, 205, 31}); }, 2284, 1},
    {"multi_array_dimension_not_an_int", [] { return longBody({14, 34, 166, 1, 5, 0, 205, 31}); }, 2286, 2},
    {"text_array_of_a_constant_at_offset_2", [] { return longBody({14, 216, 26, 1, 0, 2, 0, 205, 31}, 0, 1); }, 298, 1},
};
// Only the link number is gathered, since each of these rows must give 0 in the file check anyway.
[[maybe_unused]] const bool kBodyRowsGathered =
    gatherRowNumbers(kBodyRows, [](const BodyRow& r) { return std::array<int, 1>{r.number}; });

INSTANTIATE_TEST_SUITE_P(Rows, VerifierBodyFaults, ::testing::ValuesIn(kBodyRows),
                         [](const auto& info) { return std::string(info.param.fault); });

// ---- module-level behaviour ------------------------------------------------------------

const std::pair<VerifierWellKnown, int> kWellKnownRows[] = {{VerifierWellKnown::Root, 3563},
                                                            {VerifierWellKnown::String, 3565},
                                                            {VerifierWellKnown::Class, 3567},
                                                            {VerifierWellKnown::Throwable, 3569}};
[[maybe_unused]] const bool kWellKnownRowsGathered =
    gatherRowNumbers(kWellKnownRows, [](const auto& row) { return std::array<int, 1>{row.second}; });

// The module itself is valid and only the lookup of one class fails, so a number can come from
// nothing else. The file check must still give 0, as it does not depend on these classes being
// present.
TEST(VerifierTest, AMissingWellKnownClassFailsTheLinkCheckWithItsNumber) {
    for (const auto& [which, number] : kWellKnownRows) {
        EXPECT_EQ(verify(baseModule(), true, [&](TestModule& m) { m.missingWellKnown = which; }).number, number);
        EXPECT_EQ(verify(baseModule(), false, [&](TestModule& m) { m.missingWellKnown = which; }).number, 0);
    }
}

// Goes through the four combinations that matter: the class flag without a signature, the flag
// with a signature, and the signature without the flag. Only the second may pass.
TEST(VerifierTest, LenientClassEndsTheMethodOnlyInASignedModule) {
    // new_object with class operand 255: unresolved.
    ModuleBuilder b = withBody(longBody({14, 184, 255, 31}, 0, 2));
    // 64 is the class flag that makes Test lenient. It is set on the class that contains the
    // method, not on the one that cannot be resolved.
    b.classes[kTest].flags |= 64;
    EXPECT_EQ(verify(b, true).number, 2199);
    EXPECT_EQ(verify(b, true, [](TestModule& m) { m.signedModule = true; }).number, 0);
    // Taking the flag away while the module stays signed shows that the signature alone excuses
    // nothing: the unresolved class is an error again.
    b.classes[kTest].flags &= ~64;
    EXPECT_EQ(verify(b, true, [](TestModule& m) { m.signedModule = true; }).number, 2199);
}

// Calls the verifier's functions directly instead of through verify(), because the native flag and
// the version are read from the context after the run and an Outcome does not show them here.
TEST(VerifierTest, NativeStubSetsTheNativeFlag) {
    const ModuleBuilder b = withBody(longBody({10, 0, 0xFF, 0xFF}));
    TestModule module(b);
    VerifierContext context;
    vmVerifierInit(context, module, true);
    EXPECT_EQ(vmVerifyModule(context), 0);
    EXPECT_TRUE(vmVerifierHasNatives(context));
    // Starts with the value that is not expected, so the last check passes only if the call really
    // writes to it. 78 is the version a module has when a row does not change it, and it counts as
    // the usual one.
    bool differs = true;
    EXPECT_EQ(vmVerifierCodfileVersion(context, &differs), 78);
    EXPECT_FALSE(differs);
}

TEST(VerifierTest, RunningOutOfMemoryAtAnyAllocationFailsWithAnOutOfMemoryNumber) {
    // The type-map entry is there on purpose: it makes the verifier save a state, which adds
    // allocations (1195 and 1198) that a plain body would not reach.
    const ModuleBuilder b = withBody(withTypeMap(longBody({14, 35, 77, 31}, 1), 3, {0x11}));
    const int memoryNumbers[] = {612, 1195, 1198, 1617, 1620, 3479, 3579, 3587, 3600, 3615, 3625};
    int failures = 0;
    // Fails the first allocation, then the second, and so on until a run gets through. The limit
    // of 40 only stops the loop from running on if a run never succeeds.
    for (int n = 1; n < 40; ++n) {
        const Outcome o = verify(b, true, [&](TestModule& m) { m.failAllocation = n, m.moveBlocks = true; });
        // A result of 0 means the run ended before reaching allocation n, so larger values would
        // not fail either.
        if (o.number == 0) break; // fewer allocations than n
        ++failures;
        EXPECT_TRUE(o.outOfMemory) << n;
        EXPECT_NE(std::find(std::begin(memoryNumbers), std::end(memoryNumbers), o.number), std::end(memoryNumbers))
            << "allocation " << n << " gave " << o.number;
    }
    // Keeps the test from passing without having tested anything: if failAllocation had no effect,
    // the first run would give 0 and the loop would end at once with no failures counted.
    EXPECT_GT(failures, 3);
}

// The allocations of a link check, in the order it makes them, each with
// the number it fails with when memory runs out there: the static-slot
// counters, the five hint lists, the bit arrays and the first type states of
// the root constructor, the bit arrays again for the longer method behind
// it, then the saved states of that method's type-map entry.
const std::pair<int, int> kOutOfMemoryRows[] = {{1, 3479}, {2, 3579},  {3, 3587},   {4, 3600},   {5, 3615},
                                                {6, 3625}, {7, 1617},  {8, 1620},   {9, 612},    {10, 1617},
                                                {11, 1620}, {12, 1195}, {13, 1198}};
[[maybe_unused]] const bool kOutOfMemoryRowsGathered =
    gatherRowNumbers(kOutOfMemoryRows, [](const auto& row) { return std::array<int, 1>{row.second}; });

// Stricter than the test above, which accepts any out-of-memory number at any position. Here the
// order counts too, so swapping two allocations in the verifier breaks this test while the other
// still passes.
TEST(VerifierTest, EachAllocationRunningOutGivesItsNumber) {
    // The positions in the table belong to this very module. Another method, a longer body or a
    // second type-map entry could add allocations and shift the later rows.
    const ModuleBuilder b = withBody(withTypeMap(longBody({14, 35, 77, 31}, 1), 3, {0x11}));
    for (const auto& [allocation, number] : kOutOfMemoryRows) {
        const Outcome o = verify(b, true, [&](TestModule& m) { m.failAllocation = allocation, m.moveBlocks = true; });
        EXPECT_EQ(o.number, number) << "allocation " << allocation;
        EXPECT_TRUE(o.outOfMemory) << "allocation " << allocation;
    }
}

TEST(VerifierTest, FailureTextsCarryTheNumberTheOffsetAndAnOddVersion) {
    struct Row {
        const char* fault;
        ModuleBuilder module;
        // Left empty by rows that need no change to the host; the loop tests for that before
        // calling it.
        std::function<void(TestModule&)> setup;
        std::string text;
    };
    ModuleBuilder fallThrough = withBody(longBody({14, 35}));
    ModuleBuilder fallThrough76 = fallThrough;
    // Only the version changes. Layout 5 has to stay, as 76 with layout 0 would fail with 3515
    // before reaching the body. The copy keeps the method at the same place, so both rows can
    // share one offset text.
    fallThrough76.version = 76;
    // Works out the offset instead of fixing it in the text, so the expectation follows the
    // builder if the method moves. The 1 is the place of the instruction that falls off the end.
    // Four hexadecimal digits and the terminator fit the buffer for any 16-bit offset.
    const std::string atOffset = [&] {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%04X", fallThrough.lastMethod + 1);
        return std::string(buffer);
    }();
    // The last row uses the body that would fail with 2903, yet expects 3479: the first allocation
    // is made before any body is walked, so running out of memory is reported in place of the
    // fault.
    Row rows[] = {
        {"structural_error_has_no_offset", withBody(longBody({14, 31}, 10, 10)), {}, "Module 'm' has verification error 2955"},
        {"body_error_has_its_offset", fallThrough, {}, "Module 'm' has verification error 2903 at offset 0x" + atOffset},
        {"odd_version_is_named", fallThrough76, {},
         "Module 'm' has verification error 2903 at offset 0x" + atOffset + " (codfile version 76)"},
        {"out_of_memory", fallThrough, [](TestModule& m) { m.failAllocation = 1; },
         "Module 'm' ran out of memory during verification (3479)"},
    };
    for (Row& row : rows) {
        TestModule module(row.module);
        if (row.setup) row.setup(module);
        VerifierContext context;
        // Needs the link check, since the file check walks no body and would give 0 for the three
        // rows built on the fall-through method.
        vmVerifierInit(context, module, true);
        const int number = vmVerifyModule(context);
        // The text is made from the context as well as the number, as the offset, the version and
        // the out-of-memory state are not part of the number. It must be asked for after the run
        // and from the same context.
        EXPECT_EQ(vmVerifierFailureText(context, "m", number), row.text) << row.fault;
    }
}

// Covers two states a caller can leave early: a context that was never initialised, and one that
// was initialised but never used for a check. The second release is followed by a read of the
// failing pc, which must still give 0.
TEST(VerifierTest, ReleaseIsSafeWithoutARun) {
    VerifierContext context;
    vmVerifierRelease(context);
    TestModule module(baseModule());
    vmVerifierInit(context, module, true);
    vmVerifierRelease(context);
    EXPECT_EQ(vmVerifierFailingPc(context), 0);
}

} // namespace
} // namespace tarnel::jvm
