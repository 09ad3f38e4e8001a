// The rarer instruction forms run on assembled programs: the wide local and
// field forms, the entry with counts from the method header, chains to
// another method in the same frame, and the one-instruction methods
// (constants, getters, setters, the empty body), wide forms included.
#include "jvm/core/Interpreter.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnel::jvm::test {
namespace {

// A module called through a module slot.
const char* kFarModule = R"(
module far
class F
  method mul static sig int int stack 3
    load_word_0
    load_word_1
    int_mul
    return_word
  end
end
)";

// Class Wide has 260 int fields w0 to w259; its fields 256 and up are
// reached through the wide forms (operand = index - 256).
std::string wideClass() {
    // Classes here are generated because a field index above 255 needs that many fields ahead of
    // it. With 260 fields, operands 0 to 3 of the wide forms are valid, and the methods below use
    // 1 to 3: getW and setW share w257, getW2 reads w258 and thisField reads w259.
    std::string s = "class Wide\n";
    for (int i = 0; i < 260; ++i) s += "  field w" + std::to_string(i) + " int\n";
    s += R"(
  method getW virtual raw
    method_getter_wide 1
  end
  method getW2 virtual raw
    method_getter2_wide 2
  end
  method setW virtual raw sig int
    method_setter_wide 1
  end
  method thisField virtual stack 3
    get_this_field_wide 3
    return_word
  end
end
)";
    return s;
}

// The methods of P and K are the one-instruction bodies and chain targets, and those of M are the
// callers the tests start. nullGetter and nullSetter use invoke_static on virtual methods, so a
// null object arrives as a plain argument and the null status does not depend on a virtual call's
// own lookup of the receiver.
const char* kForms = R"(
class P
  field x int
  field y int
  method getX virtual raw
    method_getter &P.x
  end
  method getY virtual raw
    method_getter2 &P.y
  end
  method setX virtual raw sig int
    method_setter &P.x
  end
  method nothing virtual raw sig int int
    method_empty
  end
end
class K
  method byte static raw sig int
    method_const_byte -1
  end
  method short static raw sig int
    method_const_short -30000
  end
  method int static raw sig int
    method_const_int 0x12345678
  end
  method sub static sig int int stack 3
    load_word_0
    load_word_1
    int_sub
    return_word
  end
  method viaChain static raw sig int int
    chain_method @K.sub
  end
  method farChain static raw sig int int
    chain_method_far =far @far:F.mul
  end
end
class M
  method consts static stack 4
    push_byte 7
    invoke_static 0 @K.byte
    push_byte 7
    invoke_static 0 @K.short
    int_add
    push_byte 7
    invoke_static 0 @K.int
    int_add
    return_word
  end
  method bodies static locals 1 stack 6
    new_object %P
    store_ref_0
    load_ref_0
    push_byte 9
    invoke_virtual #P.setX 2
    load_ref_0
    push_byte 4
    put_field &P.y
    load_ref_0
    invoke_virtual #P.getX 1
    push_byte 10
    int_mul
    load_ref_0
    invoke_virtual #P.getY 1
    int_add
    load_ref_0
    push_byte 1
    push_byte 2
    invoke_virtual #P.nothing 3
    return_word
  end
  method nullGetter static stack 3
    push_null
    invoke_static 0 @P.getX
    return_word
  end
  method nullSetter static stack 3
    push_null
    push_one
    invoke_static 0 @P.setX
    return_void
  end
  method chains static stack 4
    push_byte 10
    push_byte 3
    invoke_static 0 @K.viaChain
    push_byte 6
    invoke_static 0 @K.farChain
    return_word
  end
  method wideLocals static raw sig int locals 4 stack 4
    enter_c 1 0 0
    load_word_0
    push_one
    int_add
    store_word_wide 259
    int_inc_wide 259 1000
    load_word_wide 259
    store_ref_wide 258
    push_long 0x700000002
    store_long_wide 256
    load_long_wide 256
    long_to_int
    load_ref_wide 258
    int_add
    goto_wide done
    push_zero
    return_word
  done:
    return_word
  end
  method wideLocals2 static raw sig int locals 2 stack 4
    enter_c2 1 0 0
    load_word_0
    store_word_wide 257
    load_word_wide 257
    push_byte 3
    int_mul
    return_word
  end
  method wideFields static locals 1 stack 6
    new_object %Wide
    store_ref_0
    load_ref_0
    push_byte 11
    put_field_wide 3
    load_ref_0
    push_long 0x1600000015
    put_field_long_wide 1
    load_ref_0
    get_field_wide 3
    load_ref_0
    get_field_long_wide 1
    long_to_int
    int_add
    load_ref_0
    invoke_virtual #Wide.thisField 1
    int_add
    load_ref_0
    push_byte 100
    invoke_virtual #Wide.setW 2
    load_ref_0
    invoke_virtual #Wide.getW 1
    int_add
    load_ref_0
    invoke_virtual #Wide.getW2 1
    int_add
    return_word
  end
  method nullWideGetter static stack 3
    push_null
    invoke_static 0 @Wide.getW
    return_word
  end
  method nullWideSetter static stack 3
    push_null
    push_one
    invoke_static 0 @Wide.setW
    return_void
  end
end
)";

class OpcodeForms : public ::testing::Test {
protected:
    // The far module is loaded first because forms imports it and K.farChain names far:F.mul. The
    // text of Wide is appended to the same module, since M.wideFields creates a Wide and calls its
    // methods.
    void SetUp() override {
        p.load(kFarModule);
        p.load("module forms\nimport far\n" + std::string(kForms) + wideClass());
    }
    // Runs a method without arguments and asks for one result word. Tests that pass arguments use
    // p.call directly.
    VmStatus call(const std::string& method, std::uint64_t* got) { return p.call(method, {}, got, 1); }
    VmProgram p;
};

// Each constant method takes one int, and the caller pushes 7 for it. The sum is -1 - 30000 =
// -30001, then + 305419896 = 305389895. If a constant were pushed on top of its argument instead
// of replacing it, an int_add would pick up one of the sevens and the sum would differ.
TEST_F(OpcodeForms, ConstantMethodsReplaceTheirArgumentByTheConstant) {
    std::uint64_t got = 0;
    ASSERT_EQ(call("M.consts", &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), -1 - 30000 + 0x12345678);
}

// M.bodies leaves 94 on the stack before it calls P.nothing with the object, 1 and 2. The final
// return_word gives 94 only if the empty body removes all three words and pushes nothing, so the
// result also checks the stack depth.
TEST_F(OpcodeForms, GetterSetterAndEmptyBodiesWorkOnTheCallersStack) {
    std::uint64_t got = 0;
    ASSERT_EQ(call("M.bodies", &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), 94);  // 9 * 10 + 4; the empty body dropped its three words
    EXPECT_EQ(call("M.nullGetter", &got), status::kNullPointer);
    EXPECT_EQ(call("M.nullSetter", &got), status::kNullPointer);
}

// viaChain turns 10 and 3 into 7, and farChain multiplies that by 6 to give 42. Subtraction is
// used because it shows the order of the arguments: swapped, they would give -42. The second chain
// crosses into the far module.
TEST_F(OpcodeForms, ChainsHandTheirArgumentsOnInTheSameFrame) {
    std::uint64_t got = 0;
    ASSERT_EQ(call("M.chains", &got), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), (10 - 3) * 6);
}

// In wideLocals the argument 41 becomes 42 and goes to local 259, and the wide increment makes it
// 1042. That value passes through the ref forms at 258, while the long occupies 256 and 257 and
// adds its low word 2, giving 1044. The goto_wide must be taken, because falling through would
// return 0. wideLocals2 covers the other entry form with 5 * 3.
TEST_F(OpcodeForms, WideLocalsBehindAnEntryWithHeaderCounts) {
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("M.wideLocals", {41}, &got, 1), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), 2 + 41 + 1 + 1000);
    ASSERT_EQ(p.call("M.wideLocals2", {5}, &got, 1), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::int32_t>(got), 15);
}

// The terms add up to 165. The long 0x1600000015 fills two int fields, the low word in w257 and
// the high word in w258, so getW2 sees 0x16 without a store of its own. The long has to be read
// back before setW runs, because setW overwrites its low word with 100.
TEST_F(OpcodeForms, WideFieldsAndWideBodies) {
    std::uint64_t got = 0;
    ASSERT_EQ(call("M.wideFields", &got), status::kThreadFinished);
    // w259 = 11, w257 = 0x15 then 100 through the setter, w258 = 0x16.
    EXPECT_EQ(static_cast<std::int32_t>(got), 11 + 0x15 + 11 + 100 + 0x16);
    EXPECT_EQ(call("M.nullWideGetter", &got), status::kNullPointer);
    EXPECT_EQ(call("M.nullWideSetter", &got), status::kNullPointer);
}

} // namespace
} // namespace tarnel::jvm::test
