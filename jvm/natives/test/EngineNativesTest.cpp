// The script engine's fast path over engine objects of assembled classes
// (frames, functions, function records, the context and plain objects, each
// with the word layout the fast path reads): where it falls back and what it
// leaves in the frame, calls and returns, properties, the jump budget, and
// byte code or objects whose indexes point outside their arrays.
#include "jvm/core/Collector.h"
#include "jvm/core/VmServices.h"
#include "jvm/natives/test/EngineFixture.h"

#include <random>

namespace tarnel::jvm {
namespace {

using namespace test;

using EngineNatives = EngineFixture;

constexpr std::uint32_t kInt = 0, kUndefined = 2, kBoolean = 4, kObject = 6;

TEST_F(EngineNatives, OverflowFallsBackAtTheAddWithBothOperands) {
    start({kPushInt, 0x7F, 0xFF, 0xFF, 0xFF, kPushOne, kAdd, kReturnUndefined});
    EXPECT_EQ(run(), frame);
    EXPECT_EQ(pc(frame), 6u);
    EXPECT_EQ(sp(frame), 4u);
    EXPECT_EQ(top(frame, 1), (Tagged{0x7FFFFFFF, kInt}));
    EXPECT_EQ(top(frame), (Tagged{1, kInt}));
}

TEST_F(EngineNatives, EachRunAndEachInstructionIsCountedInTheStatusBlock) {
    start({kPushByte, 3, kNegate, kPushZero, kNegate, kReturnUndefined});
    const VmStatusBlock before = vmStatusBlock();
    run();
    EXPECT_EQ(vmStatusBlock().engineRuns - before.engineRuns, 1u);
    // push, negate, push zero, and the negation of zero that falls back
    EXPECT_EQ(vmStatusBlock().engineInstructions - before.engineInstructions, 4u);
}

TEST_F(EngineNatives, TheRegisteredContextOutlivesACollection) {
    // Nothing but the registration holds the context: a collection must not
    // free it, or its handle would soon name another object.
    start({kReturnUndefined});
    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    EXPECT_TRUE(vmIsLiveRef(thread, ctx));
}

TEST_F(EngineNatives, NegatingZeroFallsBack) {
    start({kPushByte, 3, kNegate, kPushZero, kNegate, kReturnUndefined});
    run();
    EXPECT_EQ(pc(frame), 4u);
    EXPECT_EQ(top(frame, 1), (Tagged{static_cast<std::uint32_t>(-3), kInt}));
    EXPECT_EQ(top(frame), (Tagged{0, kInt}));
}

TEST_F(EngineNatives, ALoopRuns99JumpsAndFallsBackAtThe100th) {
    // local 0 = 150; do { local 0 -= 1 } while (local 0 > 0)
    start({kPushInt, 0, 0, 0, 150, kStore, 0, kIncrement, 0, 0xFF, kLoad, 0, kPushZero, kJumpIfGreater, 0, 7, kReturnUndefined});
    run();
    EXPECT_EQ(pc(frame), 13u);
    EXPECT_EQ(at(stack, 0), (Tagged{50, kInt})) << "100 decrements: 99 jumps taken, the 100th not run";
    EXPECT_EQ(sp(frame), 4u);
}

TEST_F(EngineNatives, APropertyOnThePrototypesPrototypeIsRead) {
    start({kReceiver, kGet, 0, kReturnUndefined});
    const ObjectRef grand = object({{7, {42, kInt}}});
    const ObjectRef parent = object({{9, {1, kInt}}}, false, grand);
    set(receiver, 10, parent);
    run();
    EXPECT_EQ(pc(frame), 3u);
    EXPECT_EQ(top(frame), (Tagged{42, kInt}));
    // A prototype that is not plain makes the read fall back.
    set(parent, 0, 1);
    set(frame, 11, 0), set(frame, 13, 2);
    run();
    EXPECT_EQ(pc(frame), 1u);
    // A prototype cycle falls back too.
    set(parent, 0, 0);
    set(grand, 10, parent);
    set(grand, 7, 0);
    set(frame, 11, 0), set(frame, 13, 2);
    run();
    EXPECT_EQ(pc(frame), 1u);
}

TEST_F(EngineNatives, SettingAReadOnlyPropertyFallsBack) {
    start({kReceiver, kPushByte, 5, kSet, 0, kReturnUndefined});
    const ObjectRef o = object({{7, {1, kInt}}}, true);
    set(frame, 6, o);
    run();
    EXPECT_EQ(pc(frame), 3u);
    EXPECT_EQ(sp(frame), 4u);
    // A writable one is set.
    ObjectRef attributes = get(o, 4);
    *vmArrayWritableElement(p.vm, attributes, 0) = 0;
    set(frame, 11, 0), set(frame, 13, 2);
    run();
    EXPECT_EQ(pc(frame), 5u);
    EXPECT_EQ(at(get(o, 3), 0), (Tagged{5, kInt}));
    EXPECT_EQ(sp(frame), 2u);
}

TEST_F(EngineNatives, AFlashMoveDuringARunEndsItAtTheInstruction) {
    start({kReceiver, kPushByte, 5, kSet, 0, kPushOne, kReturnUndefined});
    const ObjectRef o = object({{7, {1, kInt}}});
    set(frame, 6, o);
    // The property values live in flash: writing them copies them to RAM,
    // which moves storage.
    const ObjectRef values = get(o, 3);
    vmSetHeaderBit(vmRefToHeader(p.vm, values), hdr::kPersistable);
    ASSERT_EQ(vmMakePersistent(p.vm, values, false), status::kOk);
    std::uint32_t* cell = p.vm->changeCounterCell;
    const std::uint32_t edition = vmPointerEdition(thread);
    run();
    EXPECT_NE(vmPointerEdition(thread), edition);
    EXPECT_EQ(p.vm->changeCounterCell, cell) << "the second counter points back";
    EXPECT_EQ(pc(frame), 3u);
    EXPECT_EQ(sp(frame), 4u);
    EXPECT_EQ(top(frame), (Tagged{5, kInt}));
    // The next run takes the set from there.
    run();
    EXPECT_EQ(pc(frame), 6u);
    EXPECT_EQ(at(get(o, 3), 0), (Tagged{5, kInt}));
}

TEST_F(EngineNatives, CallsAndReturns) {
    start({});
    // The callee returns its argument + 1000.
    const ObjectRef callee = function({kLoad, 0, kIntConst, 0, kAdd, kReturn}, 1, 1);
    put(globals, 0, {callee, kObject});
    const Bytes caller = {kReceiver, kGlobal, 0, kPushByte, 7, kCall, 1, kReturnUndefined};
    set(record, 17, bytes(caller));
    set(frame, 10, get(record, 17));
    run();
    EXPECT_EQ(pc(frame), 7u) << "back in the caller, at its return";
    EXPECT_EQ(sp(frame), 3u);
    EXPECT_EQ(top(frame), (Tagged{1007, kInt}));
    EXPECT_EQ(get(ctx, 19), frame);
    EXPECT_NE(get(ctx, 18), 0u) << "the callee's frame is free again";
    // One argument short.
    set(get(callee, 17), 13, 2);
    set(frame, 11, 0), set(frame, 13, 2);
    run();
    EXPECT_EQ(pc(frame), 5u);
    EXPECT_EQ(sp(frame), 5u);
}

TEST_F(EngineNatives, AConstructorReturningAnIntLeavesTheNewObject) {
    start({});
    const ObjectRef callee = function({kPushByte, 5, kReturn}, 0, 0);
    put(globals, 0, {callee, kObject});
    set(record, 17, bytes({kNew, kGlobal, 0, kConstruct, 0, kReturnUndefined}));
    set(frame, 10, get(record, 17));
    const ObjectRef proto = object({});
    set(ctx, 17, proto);
    run();
    EXPECT_EQ(pc(frame), 5u);
    const Tagged made = top(frame);
    ASSERT_EQ(made.tag, kObject);
    EXPECT_EQ(className(made.value), "EngineObject");
    EXPECT_EQ(get(made.value, 10), proto);
    EXPECT_EQ(get(made.value, 14), 0xFFFFFFFFu);
}

TEST_F(EngineNatives, IndexesOutsideTheirArraysFallBack) {
    struct Case {
        const char* what;
        Bytes code;
        std::uint32_t pc;  // where it falls back
    };
    const Case cases[] = {
        {"a local past the locals array", {kLoad, 0x7F}, 0},
        {"a negative 8-bit index", {kLoad, 0x80}, 0},
        {"a store past the array", {kPushOne, 119, 0xFF, 0xF0}, 1},
        {"a global past the map", {kGlobal, 9}, 0},
        {"a string past the table", {kPushString, 4}, 0},
        {"an integer constant past the table", {kIntConst, 2}, 0},
        {"a name id past the table", {kReceiver, kGet, 2}, 1},
        {"a jump past the code", {kJump, 0x10, 0x00}, 0},
        {"a relative jump before the code", {85, 0x80}, 0},
        {"an operand past the code", {kPushInt, 0}, 0},
        {"a private slot past the stack", {47, 0xFF, 0xFF}, 0},
        {"a pop from an empty stack", {92}, 0},
        {"a call of more arguments than the stack holds", {kCall, 100}, 0},
        {"a jump to a private slot that holds no int", {124, 0, 0}, 0},
        {"the end of the code", {kPushOne}, 1},
    };
    for (const Case& c : cases) {
        start(c.code);
        set(frame, 13, 0);
        run();
        EXPECT_EQ(pc(frame), c.pc) << c.what;
        EXPECT_EQ(sp(frame), c.pc == 0 ? 0u : 1u) << c.what;
    }
    // The stack pointer at the stack's end: a push falls back.
    start({kPushOne});
    set(frame, 13, 64);
    run();
    EXPECT_EQ(pc(frame), 0u);
    EXPECT_EQ(sp(frame), 64u);
    // A frame whose tables cannot be had is disabled.
    start({kPushOne});
    set(record, 5, 0);
    run();
    EXPECT_EQ(get(frame, 21) & 0xFF, 1u);
}

TEST_F(EngineNatives, RandomByteCodeAndObjectsStayInsideTheirArrays) {
    std::mt19937 random(1110);
    for (int round = 0; round < 100; ++round) {
        Bytes code(1 + random() % 24);
        for (auto& b : code) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 143 : random());
        start(code, static_cast<std::uint32_t>(random() % 4), static_cast<std::uint32_t>(random() % 3));
        for (std::uint32_t i = 0; i < 8; ++i)
            put(stack, i, {random() % 3 == 0 ? receiver : static_cast<std::uint32_t>(random() % 5), static_cast<std::uint32_t>(random() % 8)});
        for (std::uint32_t i = 0; i < 4; ++i) put(globals, i, {random() % 2 ? receiver : static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random() % 7)});
        set(frame, 13, random() % 10);
        const ObjectRef current = run();
        EXPECT_TRUE(current == frame || get(ctx, 19) == current) << round;
        EXPECT_LE(sp(current), 64u) << round;
    }
}

TEST_F(EngineNatives, AHiddenMethodIsCalledThroughTheProxy) {
    const ObjectRef recorder = make("Recorder"), gadget = make("Gadget");
    std::uint64_t got = 0;
    ASSERT_EQ(call("bind", {gadget, recorder}).exception, "");
    ASSERT_EQ(p.call("Caller.area", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 99u) << "bound, the table takes the class's method";
    ASSERT_EQ(call("hide", {gadget, bytes(ascii("area"))}).exception, "");
    ASSERT_EQ(p.call("Caller.area", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 0x5151u) << "hidden, the call goes to the target";
    ASSERT_EQ(p.call("Caller.spin", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 98u) << "the other method stays";
    // The flash record's flag byte of the slot is cleared too.
    const MethodRecordNode* node = vmFindMethodRing(p.vm, vmRefHandle(gadget));
    ASSERT_NE(node, nullptr);
    const std::uint8_t* record = p.host().record(node->record);
    const std::uint32_t n = node->slots;
    for (std::uint32_t i = 0; i < n; ++i) {
        const bool isArea = node->methods[i] == vmMakeMethodRef(1, p.method("Gadget.area"));
        EXPECT_EQ(record[4 * n + i], isArea ? 0u : node->resolved[i]) << i;
        if (isArea) {
            EXPECT_EQ(node->resolved[i], 0u);
        }
    }
    // An object without a table, and a name no method has: nothing changes.
    EXPECT_EQ(call("hide", {make("Gadget"), bytes(ascii("area"))}).exception, "");
    ASSERT_EQ(call("hide", {gadget, bytes(ascii("none"))}).exception, "");
    ASSERT_EQ(p.call("Caller.spin", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 98u);
}

TEST_F(EngineNatives, TaggedValues) {
    start({});
    EXPECT_EQ(call("tagOf", {5, 4}).result, 4u);
    EXPECT_EQ(call("tagOf", {5, 99}).result, 7u);
    EXPECT_EQ(call("valueOf", {77, 6}).result, 77u);
    EXPECT_EQ(call("objectOrNull", {receiver, kObject}).result, receiver);
    EXPECT_EQ(call("objectOrNull", {receiver, kBoolean}).result, 0u);
    // A function object (word 1 set) unwraps to itself; a wrapper to its word 21.
    const ObjectRef fn = make("FunctionObject");
    set(fn, 1, 1);
    EXPECT_EQ(call("unwrap", {fn, kObject}).result, fn);
    const ObjectRef wrapper = make("EngineWrapper");
    set(wrapper, 21, receiver);
    EXPECT_EQ(call("unwrap", {wrapper, kObject}).result, receiver);
    EXPECT_EQ(call("unwrap", {receiver, kObject}).result, 0u);
    EXPECT_EQ(call("unwrap", {wrapper, kUndefined}).result, 0u);
    // The test module's classes carry no signer requirement.
    EXPECT_EQ(call("unrestricted", {vmClassObjectOf(thread, receiver)}).result, 1u);
    EXPECT_EQ(call("unrestricted", {0}).exception, "NullPointerException");
}

} // namespace
} // namespace tarnel::jvm
