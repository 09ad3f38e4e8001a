// Calls on proxy objects: an instance of a subclass of the proxy class,
// taken as an interface, has each interface call turned into a call of the
// dispatcher its return type chooses, which gets the method's name, the
// parameters' type code words, the argument words and the return type's
// code word, and whose result the call answers.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/HostServices.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ProxyDispatch.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// Each dispatcher keeps what it got in statics and answers a value of its
// own kind. Shape's methods have signatures without their receiver, but
// `named`, whose signature names it first, as some compilers write them.
const char* const kProxies = R"(
module proxies
class Object
end
class InternNode extends Object
  field s ref
  field next ref
end
class ProxyObject extends Object
  method dispatchWord virtual sig ref ref ref ref int args 5 stack 2
    push_int 0x0BAD
    return_word
  end
  method dispatchLong virtual sig ref ref ref ref int args 5 stack 2
    push_int 0x0BAD
    return_word
  end
  method dispatchVoid virtual sig ref ref ref ref int args 5 stack 2
    return_void
  end
end
class Recorder extends ProxyObject
  method dispatchWord virtual sig ref ref ref ref int args 5 stack 2
    load_ref_0
    put_static %Main $Main.self
    load_ref_1
    put_static %Main $Main.name
    load_ref_2
    put_static %Main $Main.types
    load_ref_3
    put_static %Main $Main.args
    load_word_4
    put_static %Main $Main.ret
    push_int 0x5151
    return_word
  end
  method dispatchLong virtual sig ref ref ref ref int args 5 stack 2
    load_ref_1
    put_static %Main $Main.name
    load_ref_2
    put_static %Main $Main.types
    load_ref_3
    put_static %Main $Main.args
    load_word_4
    put_static %Main $Main.ret
    push_long 0x1122334455667788
    return_long
  end
  method dispatchVoid virtual sig ref ref ref ref int args 5 stack 2
    load_ref_1
    put_static %Main $Main.name
    load_ref_2
    put_static %Main $Main.types
    load_ref_3
    put_static %Main $Main.args
    load_word_4
    put_static %Main $Main.ret
    return_void
  end
end
class Bare extends Object
end
class EmptyProxy extends Object
end
class String extends Object
end
class Shape interface
  method area virtual sig int short args 3 returns int
  end
  method flag virtual returns boolean
  end
  method scale virtual sig float returns float
  end
  method self virtual sig ref returns ref
  end
  method big virtual sig long double args 5 returns long
  end
  method ratio virtual sig int returns double
  end
  method touch virtual sig byte long args 4 returns void
  end
  method plain virtual
  end
  method named virtual sig ref:Shape int args 2 returns int
  end
  method put virtual sig ref:String ref:Bare args 3 returns int
  end
end
class Main
  static name ref
  static types ref
  static args ref
  static ret int
  static self ref
  method area static sig ref locals 1 stack 5
    load_ref_0
    check_cast %Shape
    push_int 40000
    push_short -3
    invoke_interface ^Shape.area 3 ?
    return_word
  end
  method flag static sig ref locals 1 stack 3
    load_ref_0
    invoke_interface ^Shape.flag 1 ?
    return_word
  end
  method scale static sig ref locals 1 stack 3
    load_ref_0
    push_int 0x3FC00000
    invoke_interface ^Shape.scale 2 ?
    return_word
  end
  method self static sig ref locals 1 stack 3
    load_ref_0
    load_ref_0
    invoke_interface ^Shape.self 2 ?
    return_word
  end
  method fresh static sig ref locals 1 stack 4
    load_ref_0
    new_object %Bare
    invoke_interface ^Shape.self 2 ?
    return_word
  end
  method big static sig ref locals 1 stack 6
    load_ref_0
    push_long 0x700000001
    push_long 0x4000000000000000
    invoke_interface ^Shape.big 5 ?
    return_long
  end
  method ratio static sig ref locals 1 stack 4
    load_ref_0
    push_byte 9
    invoke_interface ^Shape.ratio 2 ?
    return_long
  end
  method touch static sig ref locals 1 stack 5
    load_ref_0
    push_byte -1
    push_long 0x100000002
    invoke_interface ^Shape.touch 4 ?
    push_byte 77
    return_word
  end
  method plain static sig ref locals 1 stack 3
    load_ref_0
    invoke_interface ^Shape.plain 1 ?
    push_byte 78
    return_word
  end
  method named static sig ref locals 1 stack 4
    load_ref_0
    push_byte 12
    invoke_interface ^Shape.named 2 ?
    return_word
  end
  method put static sig ref locals 1 stack 4
    load_ref_0
    push_null
    push_null
    invoke_interface ^Shape.put 3 ?
    return_word
  end
  method mismatched static sig ref locals 1 stack 5
    load_ref_0
    push_byte 12
    push_byte 13
    push_byte 14
    invoke_interface ^Shape.named 4 ?
    return_word
  end
end
)";

// Google Test builds a new fixture for each test, so each one starts with its own VM and freshly
// loaded program. DispatchFailuresRaiseError relies on that: it re-registers the proxy class and
// leaves it changed.
class ProxyDispatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading comes first because cls() looks names up in the assembled program. The class
        // named as kProxy decides which receivers are treated as proxies. kInternNode and kString
        // are registered before any call because the dispatched method name is an interned string.
        m = p.load(kProxies);
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kProxy, cls("ProxyObject"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, cls("InternNode"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kString, cls("String"));
    }
    // The class index is the name's position in the assembled class list, and the module number is
    // fixed at 1. A misspelt name gives no error here: find() returns end(), so the reference
    // carries an index one past the last class.
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        const auto it = std::find(names.begin(), names.end(), name);
        return vmMakeClassRef(1, static_cast<std::uint32_t>(it - names.begin()));
    }
    // Reads one 32-bit static of Main, either an int or a reference. Slots count words, so slot 3
    // lies at byte offset 12. An unknown field name makes at() throw. The dispatchers overwrite
    // these statics on each call, so a test must read them before its next call.
    std::uint32_t staticWord(const std::string& field) const {
        const std::uint32_t slot = p.assembled().staticSlots_.at("Main." + field);
        return rdU32(vmArrayElementPtr(p.vm, m->statics[0], 4 * slot));
    }
    // Copies the array out word by word so that it can be compared with a plain vector. An empty
    // array gives an empty vector, which is what the cases without parameters expect.
    std::vector<std::uint32_t> intArray(ObjectRef array) const {
        std::vector<std::uint32_t> words;
        for (std::uint32_t i = 0; i < vmRefArrayLength(p.vm, array); ++i)
            words.push_back(rdU32(vmArrayElementPtr(p.vm, array, 4 * i)));
        return words;
    }
    // Narrows each string element to a char, which is enough for the ASCII method names compared
    // here.
    std::string text(ObjectRef s) const {
        std::string t;
        for (std::uint32_t i = 0; i < vmStringLength(p.vm, s); ++i)
            t.push_back(static_cast<char>(vmStringElement(p.vm, s, i)));
        return t;
    }
    VmProgram p;
    VmModule* m = nullptr;
};

TEST_F(ProxyDispatchFixture, EachReturnKindReachesItsDispatcherWithTheCallDescribed) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    // The recorder is held only by a C++ variable between calls, so the pin keeps it alive across
    // the allocations that each dispatch makes.
    VmPin pin(p.vm, recorder);
    // A type code word holds the type code in bits 8 to 15 and the class reference in the
    // remaining bits. With code 7 and no class this comes to 0xFFFF07FF. For a named class the
    // code is or-ed into its reference, as the "put" case does.
    const std::uint32_t none = 0xFFFF0000u | 7u << 8 | 0xFF;  // a ref without a class named
    // The types and args leave the receiver out, even for "named", whose signature lists it. A
    // long or double has one type word but two argument words, low half first: "big" passes
    // 0x700000001 as 1, 7 and the double 2.0 as 0, 0x40000000. Narrow values arrive sign-extended,
    // so the byte -1 of "touch" is 0xFFFFFFFF. The results 77 and 78 are pushed by Main's own
    // methods after the call, since those dispatches answer nothing.
    const struct Case {
        const char* method;
        std::uint64_t result;
        std::vector<std::uint32_t> types, args;
        std::uint32_t returnWord;
    } cases[] = {
        {"area", 0x5151, {5, 4}, {40000, static_cast<std::uint32_t>(-3)}, 5},
        {"flag", 0x5151, {}, {}, 1},
        {"scale", 0x5151, {11}, {0x3FC00000}, 11},
        {"self", 0x5151, {none}, {recorder}, none},
        {"big", 0x1122334455667788, {6, 12}, {1, 7, 0, 0x40000000}, 6},
        {"ratio", 0x1122334455667788, {5}, {9}, 12},
        {"touch", 77, {2, 6}, {0xFFFFFFFF, 2, 1}, 10},
        {"plain", 78, {}, {}, 0},
        {"named", 0x5151, {5}, {12}, 5},
        {"put", 0x5151, {cls("String") | 13u << 8, cls("Bare") | 7u << 8}, {0, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::uint64_t got = 0;
        // A failed call has to end the test, because the statics would still hold what the
        // previous case recorded.
        ASSERT_EQ(p.call(std::string("Main.") + c.method, {recorder}, &got), status::kThreadFinished);
        // A word result is compared by its low 32 bits only. The expected value itself tells the
        // two kinds apart, so a long case needs an expected result above 0xFFFFFFFF to have its
        // upper half checked.
        const bool isLong = c.result > 0xFFFFFFFF;
        EXPECT_EQ(isLong ? got : (got & 0xFFFFFFFF), c.result);
        EXPECT_EQ(text(staticWord("name")), c.method);
        EXPECT_EQ(intArray(staticWord("types")), c.types);
        EXPECT_EQ(intArray(staticWord("args")), c.args);
        EXPECT_EQ(staticWord("ret"), c.returnWord);
    }
    // The name is the interned string of the method's name.
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("Main.area", {recorder}, &got), status::kThreadFinished);
    const ObjectRef first = staticWord("name");
    ASSERT_EQ(p.call("Main.area", {recorder}, &got), status::kThreadFinished);
    // Equal references, not just equal text, show that both calls passed the same string object.
    EXPECT_EQ(staticWord("name"), first);
}

// An object that only the call's arguments hold stays alive while the
// dispatch makes its objects (in the hard test mode each of them collects
// first) and reaches the dispatcher in the argument words.
TEST_F(ProxyDispatchFixture, ArgumentsOnlyTheCallHoldsSurviveTheDispatch) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    VmPin pin(p.vm, recorder);
    std::uint64_t got = 0;
    // Main.fresh leaves its new Bare on the operand stack and stores it in no local or static, so
    // during the dispatch the call's argument words are its only holder. Afterwards the recorded
    // args array in Main's static refers to it.
    ASSERT_EQ(p.call("Main.fresh", {recorder}, &got), status::kThreadFinished);
    const std::vector<std::uint32_t> args = intArray(staticWord("args"));
    ASSERT_EQ(args.size(), 1u);
    ASSERT_TRUE(vmIsValidRef(p.vm, args[0]));
    EXPECT_EQ(vmClassOf(p.vm, args[0]), cls("Bare"));
}

// The order of the steps matters. Recorder extends ProxyObject, so the checks that need it to be a
// proxy run before kProxy is changed to EmptyProxy and then to no class.
TEST_F(ProxyDispatchFixture, DispatchFailuresRaiseError) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    VmPin recorderPin(p.vm, recorder);
    const ObjectRef bare = vmAllocObject(nullptr, p.vm, cls("Bare"), false);
    VmPin barePin(p.vm, bare);
    std::uint64_t got = 0;
    // A plain object that does not implement the interface.
    EXPECT_EQ(p.call("Main.flag", {bare}, &got), status::kError);
    // Argument words that the signature does not account for.
    EXPECT_EQ(p.call("Main.mismatched", {recorder}, &got), status::kError);
    // A null receiver.
    EXPECT_EQ(p.call("Main.flag", {0}, &got), status::kNullPointer);
    // A proxy class without the dispatcher.
    vmSetWellKnownClass(p.vm, WellKnownClass::kProxy, cls("EmptyProxy"));
    // EmptyProxy declares no methods, so the dispatchWord that flag's boolean return calls for
    // cannot be found.
    const ObjectRef empty = vmAllocObject(nullptr, p.vm, cls("EmptyProxy"), false);
    VmPin emptyPin(p.vm, empty);
    EXPECT_EQ(p.call("Main.flag", {empty}, &got), status::kError);
    // Without a known proxy class the object is an ordinary one.
    vmSetWellKnownClass(p.vm, WellKnownClass::kProxy, kNoClass);
    // This same call answers 0x5151 while ProxyObject is registered. Recorder does not implement
    // Shape, so without a proxy class the interface call has nothing to fall back on.
    EXPECT_EQ(p.call("Main.flag", {recorder}, &got), status::kError);
}

// The two-word kinds, 6 for long and 12 for double, share the long dispatcher. Codes 0 and 10, a
// method with no declared return and one returning void, share the void dispatcher. Boolean, int,
// reference and float returns (1, 5, 7 and 11) use the word dispatcher.
TEST_F(ProxyDispatchFixture, DispatcherNamesFollowTheReturnCode) {
    const struct {
        std::uint32_t code;
        const char* name;
    } cases[] = {{0, kProxyDispatchVoid},  {1, kProxyDispatchWord},  {5, kProxyDispatchWord}, {6, kProxyDispatchLong},
                 {7, kProxyDispatchWord},  {8, kProxyDispatchWord},  {9, kProxyDispatchVoid}, {10, kProxyDispatchVoid},
                 {11, kProxyDispatchWord}, {12, kProxyDispatchLong}, {13, kProxyDispatchVoid}};
    for (const auto& c : cases) EXPECT_STREQ(vmProxyDispatcherName(c.code), c.name) << c.code;
}

} // namespace
} // namespace tarnel::jvm::test
