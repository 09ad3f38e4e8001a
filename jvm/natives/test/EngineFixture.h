// EngineFixture: the script engine's objects as assembled classes (frames,
// functions, function records, the context and plain objects, each with the
// word layout the fast path reads), the rows that serve them, and a frame
// running a given byte code.
#pragma once

#include "jvm/core/FlashEdition.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/host/OldObjects.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/test/CryptoModule.h"

namespace tarnel::jvm::test {

// Builds a small script engine world inside the VM and steps its byte code through the run row.
// The engine's classes are generated as plain runs of int words, and the helpers address those
// words by index. A test calls start first, which creates the shared tables, context and current
// frame and registers the context; it may then patch words, call run, and read the frame's program
// counter and stack back. The proxy classes serve the bind and hide rows and do not need start.
inline const std::vector<Row> kEngineRows = {
    {"run", 1110, 1},          {"register", 1111, 1}, {"tagOf", 1115, 2},
    {"objectOrNull", 1122, 2}, {"unwrap", 1124, 2},   {"valueOf", 1120, 2},
    {"bind", 1112, 2},         {"hide", 1113, 2},     {"unrestricted", 1114, 1},
};

// A gadget whose method table a test binds to a recorder: a call that the
// table does not take reaches the recorder's dispatcher.
inline const char* const kProxyClasses = R"(
class InternNode extends Object
  field s ref
  field next ref
end
class ProxyObject extends Object package net.kov.vm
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
class Recorder extends ProxyObject package net.kov.vm
  method dispatchWord virtual sig ref ref ref ref int args 5 stack 2
    push_int 0x5151
    return_word
  end
end
class Gadget extends Object package net.kov.vm
  method area virtual sig ref int short args 3 returns int stack 1
    push_byte 99
    return_word
  end
  method spin virtual sig ref int short args 3 returns int stack 1
    push_byte 98
    return_word
  end
end
class Caller package net.kov.vm
  method area static sig ref locals 1 stack 5
    load_ref_0
    push_int 40000
    push_short -3
    invoke_virtual #Gadget.area 3
    return_word
  end
  method spin static sig ref locals 1 stack 5
    load_ref_0
    push_int 7
    push_short -2
    invoke_virtual #Gadget.spin 3
    return_word
  end
end
)";

// Fields are named w0 upwards, so 22 words give w0 to w21. The count passed must exceed the
// highest index that set or get uses on the class, as neither checks it.
inline std::string wordsClass(const std::string& name, int words) {
    std::string s = "class " + name + " package net.kov.vm\n";
    for (int i = 0; i < words; ++i) s += "  field w" + std::to_string(i) + " int\n";
    return s + "end\n";
}

// Opcodes of the engine's byte code.
enum Op : std::uint8_t {
    // Operands follow the opcode as inline bytes: kPushByte takes one, kPushInt takes four with
    // the high byte first, so 0, 0, 0, 150 pushes 150.
    kAdd = 0, kNegate = 90, kPushZero = 100, kPushOne = 101, kPushByte = 99, kPushInt = 98, kLoad = 37, kStore = 118,
    kIncrement = 79, kGlobal = 39, kJumpIfGreater = 58, kReturn = 125, kReturnUndefined = 126, kReceiver = 106,
    kGet = 34, kSet = 114, kCall = 6, kConstruct = 8, kNew = 107, kPushString = 104, kIntConst = 97, kJump = 84,
};

// One engine value fills one element of a long array: the value in the first four bytes, the tag
// in the next four.
struct Tagged {
    std::uint32_t value, tag;
    bool operator==(const Tagged&) const = default;
};

class EngineFixture : public CryptoModuleTest {
public:
    void SetUp() override {
        load(kEngineRows, wordsClass("EngineObject", 15) + wordsClass("EngineWrapper", 22) + wordsClass("Frame", 22) +
                        wordsClass("Context", 68) + wordsClass("FunctionRecord", 26) + wordsClass("FunctionObject", 21) +
                        kProxyClasses);
        // The class lookups need the module that load has just brought in, so these come after it.
        vmSetWellKnownClass(p.vm, WellKnownClass::kProxy, cls("ProxyObject"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, cls("InternNode"));
    }
    void TearDown() override { vmRemoveAllMethodRings(p.vm); }

    ObjectRef make(const std::string& c) {
        const ObjectRef o = vmNewInstance(thread, cls(c));
        // A failed allocation is recorded but does not stop the test, because the fatal assertions
        // need a function returning void; the caller then gets 0.
        EXPECT_NE(o, 0u);
        return o;
    }
    void set(ObjectRef o, std::uint32_t w, std::uint32_t v) {
        std::uint8_t* d = vmLockObject(thread, o);
        // The assertion returns from set alone, so the calling test runs on. Word w lies at byte 4
        // * w: word 17 is at byte 68.
        ASSERT_NE(d, nullptr);
        wrU32(d + 4 * w, v);
        vmUnlockObject(thread, o);
    }
    std::uint32_t get(ObjectRef o, std::uint32_t w) { return rdU32(vmObjectAddress(thread, o) + 4 * w); }
    ObjectRef ints(const std::vector<std::uint32_t>& v) {
        const ObjectRef a = array(jtype::kInt, v.size());
        for (std::size_t i = 0; i < v.size(); ++i) wrU32(vmArrayWritableElement(p.vm, a, 4 * static_cast<std::uint32_t>(i)), v[i]);
        return a;
    }
    ObjectRef values(std::size_t n) { return array(jtype::kLong, n); }
    Tagged at(ObjectRef longs, std::uint32_t i) {
        const std::uint8_t* e = vmArrayElementPtr(p.vm, longs, 8 * i);
        return {rdU32(e), rdU32(e + 4)};
    }
    void put(ObjectRef longs, std::uint32_t i, Tagged v) {
        // Writing asks for a writable element while at takes a plain pointer, since a write to an
        // array kept in flash first moves it to RAM.
        std::uint8_t* e = vmArrayWritableElement(p.vm, longs, 8 * i);
        wrU32(e, v.value);
        wrU32(e + 4, v.tag);
    }

    // A function record and its function object running `code`.
    ObjectRef function(const Bytes& code, std::uint32_t declared, std::uint32_t locals, std::uint32_t privates = 0,
                       ObjectRef* recordOut = nullptr) {
        // The record borrows names, strings, constants and map from the fixture, so start must
        // have filled them before a test calls this for a callee.
        const ObjectRef record = make("FunctionRecord");
        set(record, 2, names);
        set(record, 3, ints({strings}));
        set(record, 5, constants);
        set(record, 13, declared);
        set(record, 14, locals);
        set(record, 15, 4);
        set(record, 16, privates);
        set(record, 17, bytes(code));
        set(record, 23, map);
        set(record, 25, 1);
        const ObjectRef fn = make("FunctionObject");
        set(fn, 1, 1);
        set(fn, 17, record);
        if (recordOut) *recordOut = record;
        return fn;
    }

    // The context, two free frames and the current frame running `code` with
    // `locals` locals and `privates` private slots.
    void start(const Bytes& code, std::uint32_t locals = 2, std::uint32_t privates = 0) {
        // The 64 elements match the limit stored in the context's word 64. Operands index the
        // tables below: name 0 is property id 7, and constant 1 is -5.
        stack = values(64);
        globals = values(8);
        names = ints({7, 9});
        constants = ints({1000, static_cast<std::uint32_t>(-5)});
        map = ints({0, 1, 2});
        strings = bytes(ascii("s"));
        ctx = make("Context");
        set(ctx, 3, globals);
        set(ctx, 63, stack);
        set(ctx, 64, 64);
        // The context's word 18 heads a list linked through word 0: free1, then free2, then null.
        // A call takes its frame from here and a return gives it back.
        const ObjectRef free1 = make("Frame"), free2 = make("Frame");
        set(free1, 0, free2);
        set(ctx, 18, free1);
        receiver = make("EngineObject");
        set(receiver, 14, 0xFFFFFFFF);
        // Keeps the record in the member so that a test can replace its code in word 17; the
        // frame's word 10 holds the same array and has to be updated with it.
        const ObjectRef fn = function(code, 0, locals, privates, &record);
        // Word 11, the program counter, stays at the zero of a new object. Word 13, the stack
        // pointer, starts above the locals and private slots: with 2 locals the first push lands
        // at index 2 and leaves 3.
        frame = make("Frame");
        set(frame, 3, stack);
        set(frame, 6, receiver);
        set(frame, 8, fn);
        set(frame, 9, record);
        set(frame, 10, get(record, 17));
        set(frame, 12, locals);
        set(frame, 13, locals + privates);
        set(frame, 17, stack);
        set(ctx, 19, frame);
        ASSERT_EQ(call("register", {ctx}).result, 1u);
    }
    // Runs the fast path; the frame current when it stopped.
    ObjectRef run() { return call("run", {frame}).result; }
    std::uint32_t pc(ObjectRef f) { return get(f, 11); }
    std::uint32_t sp(ObjectRef f) { return get(f, 13); }
    // The stack pointer names the first free element, so with 4 the top is element 3 and k = 1
    // gives element 2. It must be greater than k.
    Tagged top(ObjectRef f, std::uint32_t k = 0) { return at(stack, sp(f) - 1 - k); }

    // A plain object with properties {id: value}, read-only when flagged.
    ObjectRef object(const std::vector<std::pair<std::uint32_t, Tagged>>& properties, bool readOnly = false,
                     ObjectRef prototype = 0) {
        const ObjectRef o = make("EngineObject");
        // Ids, values and attribute bytes are parallel arrays, where index i describes one
        // property in all three. The flag applies to the whole object, and no properties means
        // empty arrays with a count of 0.
        std::vector<std::uint32_t> ids;
        const ObjectRef vals = values(properties.size());
        for (std::size_t i = 0; i < properties.size(); ++i) {
            ids.push_back(properties[i].first);
            put(vals, static_cast<std::uint32_t>(i), properties[i].second);
        }
        set(o, 2, ints(ids));
        set(o, 3, vals);
        set(o, 4, bytes(Bytes(properties.size(), readOnly ? 1 : 0)));
        set(o, 7, static_cast<std::uint32_t>(properties.size()));
        set(o, 10, prototype);
        set(o, 14, 0xFFFFFFFF);
        return o;
    }

    // Bare references that are 0 until start and keep nothing alive themselves; the registered
    // context survives a collection.
    ObjectRef ctx = 0, frame = 0, record = 0, receiver = 0, stack = 0, globals = 0, names = 0, constants = 0, map = 0, strings = 0;
};

} // namespace tarnel::jvm::test
