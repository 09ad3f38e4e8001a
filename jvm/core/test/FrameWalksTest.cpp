// Walks over a thread's frames (calling module, class context, operand base)
// and the frame-area check.
#include "jvm/core/FrameWalks.h"
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// A module record with `declared` slots in its data section and `slots` in
// all (the rest added when linked).
struct FakeModule {
    // The module record points into the two vectors of this same object, so a FakeModule must stay
    // where it was built: a copy would carry pointers to the source's storage, and growing either
    // vector would leave them dangling.
    FakeModule(std::uint16_t index, std::vector<std::uint16_t> slotList, std::uint8_t declared)
        : slots(std::move(slotList)), data(16, 0) {
        // Byte 12 of the data section is where the declared slot count is read from. Slots at or
        // past that count are extras: with {2, 3, 1} and a count of 2, modules 2 and 3 are
        // declared and module 1 is the extra one.
        data[8 + 4] = declared;
        m.moduleIndex = index;
        // Nonzero and different for each module index, so that a handle tells which module was
        // found and cannot be taken for the 0 that a thread without frames answers.
        m.codeRecordHandle = 100u + index;
        m.slotIndexes = slots.data();
        m.slotCount = static_cast<std::uint16_t>(slots.size());
        m.slotCapacity = m.slotCount;
        m.dataSectionHeader = data.data();
    }
    // Declared before the record because members are built in this order and the constructor then
    // takes the addresses of both vectors.
    std::vector<std::uint16_t> slots;
    std::vector<std::uint8_t> data;
    VmModule m;
};

TEST(FrameWalks, ExtraSiblingsAreTheSlotsBeyondTheDeclaredOnes) {
    FakeModule b(2, {2, 3, 1}, 2);
    EXPECT_TRUE(vmModuleHasExtraSibling(&b.m, 1));
    EXPECT_FALSE(vmModuleHasExtraSibling(&b.m, 3));  // declared
    EXPECT_FALSE(vmModuleHasExtraSibling(&b.m, 2));  // itself
    EXPECT_FALSE(vmModuleHasExtraSibling(&b.m, 4));
}

TEST(FrameWalks, CallingModuleSkipsTheSameAndRelatedModulesOnlyWhenAsked) {
    FakeModule a(1, {1}, 1);
    FakeModule related(2, {2, 1}, 1);    // links a as an extra sibling
    FakeModule declares(3, {3, 1}, 2);  // names a in its data section
    FakeModule c(4, {4}, 1);
    struct Case {
        const char* name;
        std::vector<VmModule*> saved;  // saved modules from the top frame down
        bool skipSame, skipRelated;
        VmModule* expected;
    };
    // In the first three rows the walk starts in a. Skipping the same module passes the second a
    // and stops at related; its slots {2, 1} with one declared make a an extra, so skipping
    // related modules goes on to c. The record declares has a within its two declared slots and
    // therefore stops the walk. When nothing but a is left, the answer is a itself.
    const std::vector<Case> cases = {
        {"no skips: the next frame's module", {&a.m, &a.m, &related.m, &c.m}, false, false, &a.m},
        {"skip same passes over a", {&a.m, &a.m, &related.m, &c.m}, true, false, &related.m},
        {"skip related passes over a sibling", {&a.m, &a.m, &related.m, &c.m}, true, true, &c.m},
        {"a declared slot is not related", {&a.m, &declares.m, &c.m}, true, true, &declares.m},
        {"only the same module down to the bottom", {&a.m, &a.m, &a.m}, true, true, &a.m},
        {"one frame above the bottom", {&c.m}, false, false, &c.m},
    };
    for (const Case& k : cases) {
        // One record more than there are saved modules. The extra one is the bottom frame, told by
        // its pc of 0; the others get a nonzero pc. The vector has its final size here, so the
        // caller pointers into it stay valid.
        std::vector<VmFrame> frames(k.saved.size() + 1);
        for (std::size_t i = 0; i < k.saved.size(); ++i) {
            frames[i].module = k.saved[i];
            frames[i].pc = 10;
            frames[i].caller = &frames[i + 1];
        }
        frames.back().pc = 0;  // the bottom frame
        // The same walk is checked twice: from a frame passed in, and below from the thread's
        // topFrame, where the answer comes back as the module's code record handle.
        EXPECT_EQ(vmCallingModule(nullptr, &frames[0], k.skipSame, k.skipRelated), k.expected) << k.name;
        VmThread t;
        t.topFrame = frames.data();
        EXPECT_EQ(vmCallingModuleHandle(&t, k.skipSame, k.skipRelated), k.expected->codeRecordHandle) << k.name;
    }
    // A thread without frames has no caller to name, so the handle is 0 and the name is null, even
    // with both skips on.
    VmThread empty;
    EXPECT_EQ(vmCallingModuleHandle(&empty, true, true), 0u);
    EXPECT_EQ(vmCallingModuleName(&empty, true, true), nullptr);
}

const std::string kWalksProgram = R"(module walks
class Object
end
)" + kClassObjectClass + R"(
class A
  method m static
    return_void
  end
end
class B
  method m static
    return_void
  end
end
class C
  method m static
    return_void
  end
end
)";

// A loaded program and a thread made by hand, with its stack, module and bottom frame in place but
// no code run. Tests push further frames with chosen positions and then walk them.
class FrameProgram : public ::testing::Test {
protected:
    void SetUp() override {
        p.load(kWalksProgram);
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, cls("ClassObject"));
        t = vmCreateThread(p.vm, 0);
        // The block size is in bytes, four for each stack slot, while stackEnd below is reached by
        // counting slots.
        std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
        t->stackBase = t->stackTop = slots;
        t->stackEnd = slots + kFirstStackSlots;
        t->module = vmModuleTableGet(p.vm, 1);
        vmPushBottomFrame(t, p.method("A.m"));
    }
    // A class reference is built from module 1 and the position of the name in the assembler's
    // class list. An unknown name would give the index one past the last class, so callers must
    // pass names that the program defines.
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    }
    // A frame on top whose saved position is `pc` in module 1.
    void pushFrame(std::uint32_t pc) {
        // The new record is taken with the present top frame as its caller. Its locals begin at
        // the current stack top, so it takes up no stack slots, and it becomes visible to the
        // walks once topFrame points to it.
        VmFrame* f = vmTakeFrameRecord(p.vm, t->topFrame);
        f->module = vmModuleTableGet(p.vm, 1);
        f->pc = static_cast<std::uint16_t>(pc);
        f->locals = t->stackTop;
        t->topFrame = f;
    }
    std::vector<ObjectRef> elements(ObjectRef array) {
        std::vector<ObjectRef> out;
        const std::uint32_t n = vmRefArrayLength(p.vm, array);
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(rdU32(vmArrayElementPtr(p.vm, array, 4 * i)));
        return out;
    }
    VmProgram p;
    VmThread* t = nullptr;
};

TEST_F(FrameProgram, ClassContextListsTheClassOfEachSavedPositionTopFirst) {
    // One past the method's offset lies inside its body, so the position belongs to that class.
    // Frames are pushed in the order A, B, C, which puts C on top and first in the result. The
    // bottom frame from SetUp adds no element.
    pushFrame(p.method("A.m") + 1);
    pushFrame(p.method("B.m") + 1);
    pushFrame(p.method("C.m") + 1);
    const ObjectRef context = vmClassContext(t);
    ASSERT_NE(context, 0u);
    const std::vector<ObjectRef> expected = {vmClassObjectOfClass(t, cls("C")), vmClassObjectOfClass(t, cls("B")),
                                             vmClassObjectOfClass(t, cls("A"))};
    EXPECT_EQ(elements(context), expected);
    // Without this check the comparison above would also pass if one object stood for both
    // classes.
    EXPECT_NE(expected[0], expected[1]);
}

TEST_F(FrameProgram, ClassContextLeavesPositionsOutsideEveryClassNullAtTheEnd) {
    pushFrame(p.method("B.m") + 1);
    pushFrame(0xFFF0);  // no class holds this position
    pushFrame(p.method("A.m") + 1);
    const ObjectRef context = vmClassContext(t);
    ASSERT_NE(context, 0u);
    // The array keeps a length of three, one element per pushed frame. The classes found are
    // packed at the front, so the unmatched middle frame shows as a null at the end and not in its
    // own place.
    const std::vector<ObjectRef> expected = {vmClassObjectOfClass(t, cls("A")), vmClassObjectOfClass(t, cls("B")), 0};
    EXPECT_EQ(elements(context), expected);
}

TEST_F(FrameProgram, CallingModuleHandlesCountOneRunPerModule) {
    pushFrame(p.method("A.m") + 1);
    pushFrame(p.method("B.m") + 1);
    const ObjectRef handles = vmCallingModuleHandles(t);
    ASSERT_NE(handles, 0u);
    // Both frames were saved in module 1, so they form a single run and give one element instead
    // of two.
    EXPECT_EQ(elements(handles), std::vector<ObjectRef>{vmModuleTableGet(p.vm, 1)->codeRecordHandle});
}

TEST_F(FrameProgram, OperandBaseLiesBehindTheTopFramesLocals) {
    // The header of the method in the top frame says how many slots its locals take; the operands
    // begin right after them.
    const MethodCounts counts = vmMethodCounts(vmMethodHeaderAt(p.vm, t->module, t->topFrame->methodOffset));
    EXPECT_EQ(vmOperandBase(t), t->topFrame->locals + counts.locals);
    std::uint32_t* top = t->stackTop;
    vmPushResult(t, 0xBEEF);
    std::uint32_t* after = t->stackTop;  // a copy: the record's fields are packed
    EXPECT_EQ(after, top + 1);
    EXPECT_EQ(*top, 0xBEEFu);
}

// Two threads with frame-area stacks, corrupted one way per case.
TEST(FrameAreaCheck, PassesIntactAreasAndFailsEachCorruption) {
    struct Case {
        const char* name;
        std::function<void(VmInstance*, VmThread*, VmThread*)> corrupt;
        bool expected;
    };
    // The block's header is the eight bytes in front of the first stack slot: the size as 16 bits
    // at offset 0 and the owning thread's index as 32 bits at offset 4.
    auto header = [](VmThread* t) { return reinterpret_cast<std::uint8_t*>(t->stackBase) - 8; };
    // Each row damages one field of an otherwise intact pair of blocks. Moving stackEnd by 4 slots
    // adds 16 bytes, which reaches past the 8-byte header of the next block. Taking 8 bytes off
    // the used size leaves its end inside the second block.
    const std::vector<Case> cases = {
        {"intact", [](VmInstance*, VmThread*, VmThread*) {}, true},
        {"size 0", [&](VmInstance*, VmThread* a, VmThread*) { wrU16(header(a), 0); }, false},
        {"thread index of another thread", [&](VmInstance*, VmThread* a, VmThread* b) { wrU32(header(a) + 4, b->index); }, false},
        {"thread index beyond the table", [&](VmInstance*, VmThread* a, VmThread*) { wrU32(header(a) + 4, 200); }, false},
        {"stackBase differs", [](VmInstance*, VmThread*, VmThread* b) { b->stackBase += 1; }, false},
        {"stackTop at stackEnd", [](VmInstance*, VmThread* a, VmThread*) { a->stackTop = a->stackEnd; }, false},
        {"successor below stackEnd", [](VmInstance*, VmThread* a, VmThread*) { a->stackEnd += 4; }, false},
        {"used ends inside a block", [](VmInstance* vm, VmThread*, VmThread*) { vm->frameAreaUsed -= 8; }, false},
        {"used beyond the end", [](VmInstance* vm, VmThread*, VmThread*) { vm->frameAreaUsed = 1u << 20; }, false},
        {"end below begin", [](VmInstance* vm, VmThread*, VmThread*) { std::swap(vm->frameAreaStart, vm->frameAreaEnd); }, false},
    };
    for (const Case& k : cases) {
        // A fresh VM for each row keeps the damage of one case out of the next.
        VmProgram p;
        VmThread* t[2];
        for (VmThread*& x : t) {
            x = vmCreateThread(p.vm, 0);
            std::uint32_t* slots = vmAllocStackBlock(x, 64 * 4);
            x->stackBase = x->stackTop = slots;
            x->stackEnd = slots + 64;
            *x->stackTop++ = 7;
        }
        k.corrupt(p.vm, t[0], t[1]);
        EXPECT_EQ(vmCheckFrameArea(p.vm), k.expected) << k.name;
    }
}

} // namespace
} // namespace tarnel::jvm::test
