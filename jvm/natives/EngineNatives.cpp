// The script engine's native fast path (row 1110) and its helpers (rows
// 1111, 1113-1130).
//
// The engine is Java code: its frames, functions and objects are Java
// objects, its operand stack one long array of tagged values (the low word
// the value, the high word the tag). The fast path runs the engine's byte
// code on those objects while every instruction is simple (ints, booleans,
// plain objects) and hands back to the Java side, at the instruction it
// does not take, with the frame's stack pointer and program counter written
// back. Every index it takes from the byte code or from an object is checked
// against the length of its array or the object's size; whatever is out of
// place falls back, so nothing is read or written outside a Java array or
// object. A flash move during the run (the moved flag that the VM's second
// edition counter points at) ends it at once.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTableRows.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnel::jvm {

namespace {

// These are the tags in the high word of a value. Their order matters, since step() tests the
// range from kUndefined to kObject as a whole.
constexpr std::uint32_t kInt = 0, kUndefined = 2, kNull = 3, kBoolean = 4, kString = 5, kObject = 6;
// Bounds the jumps of one run: the counter is lowered before it is tested, so 99 pass and the
// hundredth falls back. A script loop thus returns to the Java side regularly.
constexpr std::int32_t kJumpBudget = 100;
constexpr std::uint32_t kPrototypeDepth = 256;  // a longer prototype chain (a cycle) falls back

// Data words of the engine's objects.
namespace ctxw { constexpr std::uint32_t kGlobals = 3, kPrototype = 17, kFreeFrames = 18, kCurrentFrame = 19,
    kStack = 63, kCapacity = 64, kNewObjectRef = 67, kWords = 68; }
namespace frw { constexpr std::uint32_t kCaller = 0, kLocals = 3, kFirstLocal = 4, kReceiver = 6, kSeven = 7,
    kFunction = 8, kRecord = 9, kCode = 10, kPc = 11, kPrivateBase = 12, kSp = 13, kConstructor = 15, kStack = 17,
    kFirstArgument = 18, kArgumentCount = 19, kDisabled = 21, kWords = 22; }
namespace fnw { constexpr std::uint32_t kNameIds = 2, kStrings = 3, kInts = 5, kDeclared = 13, kLocals = 14,
    kExtra = 15, kPrivates = 16, kCode = 17, kGlobalMap = 23, kEnterable = 25, kWords = 26; }
namespace fow { constexpr std::uint32_t kHasRecord = 1, kRecord = 17, kPrototype = 20, kWords = 21; }
namespace obw { constexpr std::uint32_t kKind = 0, kIds = 2, kValues = 3, kAttributes = 4, kElements = 5,
    kCount = 7, kNine = 9, kPrototype = 10, kRefWord = 11, kLength = 12, kDirect = 14, kWords = 15; }

// The field order follows the array layout, value word first and tag word second. A default Value
// is the int 0, which binary() relies on to tell an unset result from a boolean.
struct Value {
    std::uint32_t value = 0, tag = 0;
    bool is(std::uint32_t t) const { return tag == t; }
    std::int32_t i() const { return static_cast<std::int32_t>(value); }
};

bool isNull(ObjectRef r) { return vmRefHandle(r) == 0; }

// An array's elements in one block, writable, with its element count.
struct Block {
    // A cached raw address, null for an empty array. It is stale once storage has moved, so it may
    // be used only while moved_ is zero.
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t size = 0;  // element size
    ObjectRef array = 0;
    // Neither word() nor value() nor setValue() checks its index, so this test has to come first.
    // word() fits only arrays of 4-byte elements, the other two only those of 8.
    bool has(std::uint32_t i) const { return i < length; }
    std::uint32_t word(std::uint32_t i) const { return rdU32(data + 4 * i); }
    Value value(std::uint32_t i) const { return {rdU32(data + 8 * i), rdU32(data + 8 * i + 4)}; }
    void setValue(std::uint32_t i, Value v) {
        wrU32(data + 8 * i, v.value);
        wrU32(data + 8 * i + 4, v.tag);
    }
};

// One object serves one native call. It caches the frame's arrays, stack pointer and program
// counter in members, and step() works on those caches. The Java frame sees the new sp_ and pc_
// only when fallBack() or call() writes them, so each way out of loop() has to leave the Java
// objects complete.
class FastPath {
public:
    FastPath(VmThread* thread, ObjectRef frame) : t_(thread), vm_(natServiceVm(thread)), frame_(frame) {}

    // Runs from the frame; the frame current when it stops.
    ObjectRef run() {
        ctx_ = vm_->engineContext;
        // Counts every attempt, including those that end before the first instruction.
        ++vmStatusBlock().engineRuns;
        // For the length of the run the VM's cell pointer aims at moved_, which is how a storage
        // move becomes visible here. The former pointer is kept for the restore below.
        std::uint32_t* savedCell = vm_->changeCounterCell;
        vm_->changeCounterCell = &moved_;
        // Only the low byte of the disabled word is a flag. If any of these tests fails, the run
        // does nothing and hands back the same frame.
        if (object(frame_, frw::kWords) && (word(frame_, frw::kDisabled) & 0xFF) == 0 && object(ctx_, ctxw::kWords)) {
            if (!load()) {
                // A frame whose arrays do not fit is marked so that later runs skip it at once. A
                // move is a passing condition and must not mark it.
                if (!moved_) disable();
            } else {
                // call() and ret() compare against this array and end the run when the function
                // they enter uses a different int table.
                startInts_ = ints_.array;
                loop();
            }
        }
        // moved_ goes away with this object, so the VM must not keep pointing at it.
        vm_->changeCounterCell = savedCell;
        return frame_;
    }

private:
    // --- objects and arrays ---------------------------------------------------------------
    // A live, non-array object of at least `words` data words.
    bool object(ObjectRef r, std::uint32_t words) {
        // The order matters: the reference must be non-null and live before its kind or size is
        // asked for. Once this holds, word() and setWord() may use indexes below `words`
        // unchecked.
        return !isNull(r) && vmIsLiveRef(t_, r) && !vmIsStringOrArray(t_, r) && vmInstanceWords(t_, r) >= words;
    }
    // Looks the address up on each call, unlike a Block, which keeps one. The caller must already
    // know that the object has more than i words.
    std::uint32_t word(ObjectRef r, std::uint32_t i) { return rdU32(vmObjectAddress(t_, r) + 4 * i); }
    // The write goes between lock and unlock, and false means that no address could be had.
    // Because such a write may move storage, callers test moved_ before they use a Block again.
    bool setWord(ObjectRef r, std::uint32_t i, std::uint32_t v) {
        std::uint8_t* data = vmLockObject(t_, r);
        if (!data) return false;
        wrU32(data + 4 * i, v);
        vmUnlockObject(t_, r);
        return true;
    }
    // Clears b first, so a rejected array leaves no old address behind. An empty array is accepted
    // with a null address, which is sound because has() is then false for every index.
    bool array(ObjectRef r, std::uint32_t elementSize, Block& b) {
        b = Block{};
        if (isNull(r) || !vmIsArrayRef(vm_, r) || vmArrayElementSize(t_, r) != elementSize || !vmIsArrayContiguous(t_, r))
            return false;
        b.length = vmArrayLength(t_, r);
        b.size = elementSize;
        b.array = r;
        if (b.length == 0) return true;
        b.data = vmArrayElementForWrite(t_, r, 0);
        // The flag is read after the address was asked for: if storage moved in between, blocks
        // taken earlier are stale as well.
        return b.data != nullptr && !moved_;
    }
    // An engine object a value refers to: plain, of the words its layout needs.
    bool plain(ObjectRef r) { return object(r, obw::kWords) && word(r, obw::kKind) == 0; }

    // --- the frame's state ----------------------------------------------------------------
    bool loadFunction() {
        // Fills the blocks for the function of the current frame. The global map and the string
        // table may be null; any other array that is missing or has the wrong element size makes
        // the load fail.
        record_ = word(frame_, frw::kRecord);
        if (!object(record_, fnw::kWords)) return false;
        // Without a map globalSlot() refuses every index, so accesses to globals fall back while
        // the rest of the function can still run.
        hasMap_ = !isNull(word(record_, fnw::kGlobalMap));
        return array(word(frame_, frw::kCode), 1, code_) && array(word(record_, fnw::kInts), 4, ints_) &&
               (!hasMap_ || array(word(record_, fnw::kGlobalMap), 4, map_)) &&
               array(word(record_, fnw::kNameIds), 4, names_) && (isNull(word(record_, fnw::kStrings)) || array(word(record_, fnw::kStrings), 4, strings_)) &&
               array(word(frame_, frw::kLocals), 8, locals_) && array(word(ctx_, ctxw::kGlobals), 8, globals_) &&
               array(word(ctx_, ctxw::kStack), 8, stack_);
    }
    // Used at the start of a run and again whenever call() or ret() changes the frame. The program
    // counter needs no check here, because u8() tests it on every byte.
    bool load() {
        if (!loadFunction()) return false;
        sp_ = word(frame_, frw::kSp);
        pc_ = word(frame_, frw::kPc);
        firstLocal_ = word(frame_, frw::kFirstLocal);
        privateBase_ = word(frame_, frw::kPrivateBase);
        // With sp_ at most the array's length, has(n) is enough to make the top n cells readable.
        return sp_ <= stack_.length;
    }
    // Sets the low byte to 1 and keeps the upper three bytes of the word.
    void disable() { setWord(frame_, frw::kDisabled, (word(frame_, frw::kDisabled) & ~0xFFu) | 1); }

    // Ends the run at the instruction at `at`, which the Java side executes next.
    void fallBack(std::uint32_t at) {
        // The address given is that of the opcode, not of an operand, since the Java side decodes
        // the instruction from its start.
        setWord(frame_, frw::kSp, sp_);
        setWord(frame_, frw::kPc, at);
    }

    // --- operands and the stack -------------------------------------------------------------
    bool u8(std::uint32_t& v) {
        // Running off the end of the code is treated like an instruction not taken. Half-read
        // operands need no undoing, because loop() hands back the address of the opcode.
        if (!code_.has(pc_)) return false;
        v = code_.data[pc_++];
        return true;
    }
    bool s8(std::int32_t& v) {
        std::uint32_t b = 0;
        if (!u8(b)) return false;
        // The narrowing cast supplies the sign: FE becomes -2.
        v = static_cast<std::int8_t>(b);
        return true;
    }
    bool u16(std::uint32_t& v) {
        std::uint32_t hi = 0, lo = 0;
        if (!u8(hi) || !u8(lo)) return false;
        // Operands are stored high byte first: 01 2C is 300.
        v = hi << 8 | lo;
        return true;
    }
    bool s32(std::int32_t& v) {
        std::uint32_t a = 0, b = 0;
        if (!u16(a) || !u16(b)) return false;
        v = static_cast<std::int32_t>(a << 16 | b);
        return true;
    }
    // An index operand: 8-bit (signed: negative ones are out of range) or 16-bit.
    bool index(bool wide, std::uint32_t& n) {
        // The narrow form therefore reaches only 0 to 127; a byte of 0x80 reads as -128 and falls
        // back.
        if (wide) return u16(n);
        std::int32_t v = 0;
        if (!s8(v) || v < 0) return false;
        n = static_cast<std::uint32_t>(v);
        return true;
    }
    // sp_ is the index of the next free cell, so this says whether n cells lie below it. It has to
    // precede top(n - 1) and put(n - 1, v), which subtract without a check.
    bool has(std::uint32_t n) const { return sp_ >= n; }
    Value top(std::uint32_t k = 0) const { return stack_.value(sp_ - 1 - k); }
    bool push(Value v) {
        // A full stack leaves sp_ unchanged and makes the instruction fall back.
        if (!stack_.has(sp_)) return false;
        stack_.setValue(sp_++, v);
        return true;
    }
    // Replaces a cell counted from the top, 0 being the topmost, without moving sp_.
    void put(std::uint32_t k, Value v) { stack_.setValue(sp_ - 1 - k, v); }
    // Keeps the low 32 bits, so callers whose result can overflow must ask fits() first.
    static Value integer(std::int64_t v) { return {static_cast<std::uint32_t>(v), kInt}; }
    static Value boolean(bool b) { return {b ? 1u : 0u, kBoolean}; }
    static bool fits(std::int64_t v) {
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    }
    // An undefined value normally has value word 0. The variant with 1 is a marker, and the
    // instructions that read or store a global leave such a cell to the Java side.
    static bool reserved(Value v) { return v.value == 1 && v.tag == kUndefined; }

    // Two steps, each with its own bound: the operand indexes the function's map, and the word
    // found there indexes the globals.
    bool globalSlot(std::uint32_t n, std::uint32_t& slot) {
        if (!hasMap_ || !map_.has(n)) return false;
        slot = map_.word(n);
        return globals_.has(slot);
    }
    bool localSlot(std::uint32_t n, std::uint32_t& slot) {
        slot = firstLocal_ + n;
        // The first comparison catches a sum that wrapped around 32 bits, which could otherwise
        // land on a valid but wrong cell.
        return slot >= firstLocal_ && locals_.has(slot);
    }
    // Private cells lie in the operand stack array itself, starting at privateBase_. The wrap test
    // is the same as in localSlot().
    bool privateSlot(std::uint32_t n, std::uint32_t& slot) {
        slot = privateBase_ + n;
        return slot >= privateBase_ && stack_.has(slot);
    }
    // Takes an absolute target, and pc_ changes only after both tests have passed.
    bool jump(std::uint32_t target) {
        if (--budget_ <= 0 || !code_.has(target)) return false;
        pc_ = target;
        return true;
    }
    bool jumpForm(bool relative, bool take) {
        std::uint32_t target = 0;
        if (relative) {
            // A relative offset counts from its own byte, not from the next instruction: with that
            // byte at 11 and an offset of 5 the target is 16. A target below zero wraps to a huge
            // index and fails the bounds test.
            const std::uint32_t at = pc_;
            std::int32_t offset = 0;
            if (!s8(offset)) return false;
            target = static_cast<std::uint32_t>(static_cast<std::int64_t>(at) + offset);
        } else if (!u16(target)) {
            return false;
        }
        // A conditional jump uses up budget even when it is not taken. In that case pc_ already
        // stands behind the operand, at the next instruction.
        if (--budget_ <= 0) return false;
        if (!take) return true;
        if (!code_.has(target)) return false;
        pc_ = target;
        return true;
    }

    // --- properties ------------------------------------------------------------------------
    // Index of the property `id` among the object's own, searched from the last.
    bool ownProperty(ObjectRef o, std::uint32_t id, Block& ids, Block& values, std::uint32_t& at) {
        if (!array(word(o, obw::kIds), 4, ids) || !array(word(o, obw::kValues), 8, values)) return false;
        std::uint32_t n = word(o, obw::kCount);
        // The object's own count is not relied on alone; it is limited to what both arrays can
        // hold. Searching downwards makes the later of two equal ids win.
        n = std::min(n, std::min(ids.length, values.length));
        for (std::uint32_t i = n; i-- > 0;)
            if (ids.word(i) == id) return at = i, true;
        // False can also mean that an array was unusable or that storage moved, so getProperty()
        // tests moved_ before it goes on to the prototype.
        return false;
    }
    bool nameId(bool wide, std::uint32_t& id) {
        std::uint32_t n = 0;
        // The operand is an index into the function's name table; the word stored there is the id
        // that objects use.
        if (!index(wide, n) || !names_.has(n)) return false;
        id = names_.word(n);
        return true;
    }
    // Walks from the object through its prototypes and replaces the object on the stack with the
    // value found. A null prototype fails plain(), so a property found nowhere is left to the Java
    // side.
    bool getProperty(bool wide) {
        std::uint32_t id = 0;
        if (!has(1) || !nameId(wide, id) || !top().is(kObject)) return false;
        ObjectRef o = top().value;
        for (std::uint32_t depth = 0; depth < kPrototypeDepth; ++depth) {
            if (!plain(o)) return false;
            Block ids, values;
            std::uint32_t at = 0;
            if (ownProperty(o, id, ids, values, at)) {
                put(0, values.value(at));
                return true;
            }
            if (moved_) return false;
            o = word(o, obw::kPrototype);
        }
        return false;
    }
    // Stores only into a property the object itself already has; adding one, or one found only on
    // a prototype, falls back. The object lies below the value, and both are popped.
    bool setProperty(bool wide) {
        std::uint32_t id = 0;
        if (!has(2) || !nameId(wide, id) || !top(1).is(kObject)) return false;
        const ObjectRef o = top(1).value;
        if (!plain(o) || word(o, obw::kDirect) != 0xFFFFFFFFu) return false;
        Block ids, values, attributes;
        std::uint32_t at = 0;
        if (!ownProperty(o, id, ids, values, at)) return false;
        // A set bit 0 in the property's attribute byte bars the store here.
        if (!array(word(o, obw::kAttributes), 1, attributes) || !attributes.has(at) || (attributes.data[at] & 1)) return false;
        if (!array(word(o, obw::kValues), 8, values) || !values.has(at)) return false;
        values.setValue(at, top());
        sp_ -= 2;
        return true;
    }
    bool elements(ObjectRef o, Block& b) { return plain(o) && array(word(o, obw::kElements), 8, b); }
    bool getElement() {
        if (!has(2) || !top(1).is(kObject) || !top().is(kInt) || top().i() < 0) return false;
        Block b;
        const std::uint32_t i = top().value;
        if (!elements(top(1).value, b) || !b.has(i)) return false;
        // The index is popped first, so that put(0) then overwrites the object with the element.
        --sp_;
        put(0, b.value(i));
        return true;
    }
    bool setElement() {
        if (!has(3) || !top(2).is(kObject) || !top(1).is(kInt) || top(1).i() < 0) return false;
        const ObjectRef o = top(2).value;
        const std::uint32_t i = top(1).value;
        Block b;
        // The object's own length bounds the store as well as the array's, so a write that would
        // lengthen the object is left to the Java side, even when the array has room.
        if (!elements(o, b) || i >= word(o, obw::kLength) || !b.has(i)) return false;
        b.setValue(i, top());
        sp_ -= 3;
        return true;
    }
    bool newObject() {
        // Room for the result is checked before the allocation, so a full stack does not cost an
        // object that nobody can receive. The class is known only after natEngineRegister() has
        // found it.
        if (!stack_.has(sp_) || vm_->engineObjectClass == kNoClass) return false;
        const ObjectRef o = vmNewInstance(t_, vm_->engineObjectClass);
        if (isNull(o) || moved_ || !object(o, obw::kWords)) return false;
        // The all-ones word is the one setProperty() demands, so objects made here qualify for its
        // fast store.
        if (!setWord(o, obw::kDirect, 0xFFFFFFFFu) || !setWord(o, obw::kNine, 10) ||
            !setWord(o, obw::kRefWord, word(ctx_, ctxw::kNewObjectRef)) || !setWord(o, obw::kPrototype, word(ctx_, ctxw::kPrototype)) ||
            moved_)
            return false;
        return push({o, kObject});
    }

    // --- calls -----------------------------------------------------------------------------
    enum class Next { Continue, FallBack, End };

    // The stack holds the receiver, the function and then n arguments. With sp_ 10 and n 2 the
    // arguments are in 8 and 9, the function in 7 (h) and the receiver in 6. Every FallBack comes
    // before the first write, so the Java side can repeat the call from scratch.
    Next call(bool wide, bool constructor) {
        std::uint32_t n = 0;
        if (!index(wide, n) || !has(n + 2)) return Next::FallBack;
        const std::uint32_t h = sp_ - 1 - n;
        const Value function = stack_.value(h), receiver = stack_.value(h - 1);
        // Frames are taken from the head of a free list and not created here; an empty list fails
        // the object() test below and falls back.
        const ObjectRef callee = word(ctx_, ctxw::kFreeFrames);
        if (!function.is(kObject) || !object(function.value, fow::kWords) || word(function.value, fow::kHasRecord) == 0)
            return Next::FallBack;
        const ObjectRef record = word(function.value, fow::kRecord);
        if (!object(record, fnw::kWords) || !object(callee, frw::kWords) || !receiver.is(kObject) ||
            word(record, fnw::kEnterable) == 0)
            return Next::FallBack;
        const std::uint32_t locals = word(record, fnw::kLocals), extra = word(record, fnw::kExtra);
        const std::uint32_t privates = word(record, fnw::kPrivates), declared = word(record, fnw::kDeclared);
        // The sums are formed in 64 bits because the sizes come from an object and could wrap in
        // 32.
        const std::uint64_t room = std::uint64_t{sp_} + locals + extra;
        const std::uint64_t privateBase = std::uint64_t{h} + 1 + locals;
        // A call whose argument count differs from the declared one goes to the Java side. The
        // arguments become the first locals in place, which is why there must be at least as many
        // locals as declared arguments.
        if (room >= word(ctx_, ctxw::kCapacity) || room > stack_.length || n != declared || locals < declared ||
            privateBase + privates > stack_.length)
            return Next::FallBack;
        // Continuing the example with 5 locals: they take cells 8 to 12 and the private cells
        // start at 13. The two arguments stay in 8 and 9, and the loop below sets 10 to 12 to
        // undefined.
        const std::uint32_t p = static_cast<std::uint32_t>(privateBase);
        // Must be read before the frame is filled in, because the word that links free frames is
        // the one that names the caller of a frame in use.
        const ObjectRef nextFree = word(callee, frw::kCaller);
        const std::pair<std::uint32_t, std::uint32_t> words[] = {
            {frw::kStack, stack_.array}, {frw::kFirstArgument, h + 1}, {frw::kArgumentCount, n}, {frw::kCaller, frame_},
            {1, 0}, {2, 0}, {5, 0}, {frw::kPc, 0}, {14, 0}, {frw::kReceiver, receiver.value}, {frw::kSeven, 4},
            {frw::kRecord, record}, {frw::kFunction, function.value}, {frw::kCode, word(record, fnw::kCode)},
            {frw::kConstructor, constructor ? 1u : 0u}, {frw::kLocals, stack_.array}, {frw::kFirstLocal, h + 1},
            {frw::kPrivateBase, p}, {frw::kSp, p + privates}};
        // The stack first: the object writes below may move storage.
        for (std::uint32_t i = h + 1 + declared; i < p; ++i) stack_.setValue(i, {0, kUndefined});
        const bool callerOnStack = locals_.array == stack_.array;
        for (const auto& [i, v] : words)
            if (!setWord(callee, i, v)) return Next::End;
        // The caller resumes behind the call instruction with its stack cut to h. Its topmost cell
        // is then the receiver's, the cell in which ret() leaves the result.
        if (!setWord(frame_, frw::kPc, pc_) || !setWord(frame_, frw::kSp, h) || !setWord(ctx_, ctxw::kCurrentFrame, callee) ||
            !setWord(ctx_, ctxw::kFreeFrames, nextFree))
            return Next::End;
        frame_ = callee;
        if (moved_) return Next::End;
        // The frames are complete at this point, so ending the run lets the Java side carry on in
        // the callee without a fallBack().
        if (word(record, fnw::kInts) != startInts_ || !callerOnStack) return Next::End;
        return load() ? Next::Continue : Next::End;
    }

    Next ret(bool withValue) {
        // Read before the frame goes back to the free list, since that overwrites the same word. A
        // frame without a caller fails the test below, so leaving the outermost function is up to
        // the Java side.
        const ObjectRef caller = word(frame_, frw::kCaller);
        if (!object(caller, frw::kWords) || (withValue && !has(1))) return Next::FallBack;
        const Value v = withValue ? top() : Value{0, kUndefined};
        const bool constructor = word(frame_, frw::kConstructor) != 0;
        Block callerStack;
        // The saved stack pointer of the caller was set by call() to just above the receiver, so
        // the cell below it takes the result. In the example there it is 7, and the result goes
        // into cell 6.
        const std::uint32_t callerSp = word(caller, frw::kSp);
        if (!array(word(caller, frw::kStack), 8, callerStack) || callerSp == 0 || !callerStack.has(callerSp - 1))
            return Next::FallBack;
        if (withValue) --sp_;
        // A constructor call keeps the receiver in that cell unless the function returns an
        // object, which then replaces it.
        if (!constructor || (withValue && v.is(kObject))) callerStack.setValue(callerSp - 1, v);
        // The finished frame becomes the head of the free list, so the next call() reuses it
        // first.
        if (!setWord(frame_, frw::kCaller, word(ctx_, ctxw::kFreeFrames)) || !setWord(ctx_, ctxw::kFreeFrames, frame_) ||
            !setWord(ctx_, ctxw::kCurrentFrame, caller))
            return Next::End;
        frame_ = caller;
        if (moved_ || !load()) return Next::End;
        return ints_.array == startInts_ ? Next::Continue : Next::End;
    }

    // --- the loop --------------------------------------------------------------------------
    bool binary(std::uint32_t op) {
        // Handles two ints only; any other mix of tags falls back.
        if (!has(2) || !top().is(kInt) || !top(1).is(kInt)) return false;
        // In 64 bits no sum, difference or product of two ints can overflow, so the range test can
        // wait until after the switch. The left operand is the lower one on the stack.
        const std::int64_t a = top(1).i(), b = top().i();
        std::int64_t r = 0;
        Value out;
        switch (op) {
        case 0: r = a + b; break;
        case 130: r = a - b; break;
        case 89: r = a * b; break;
        // Only exact quotients stay ints: 6 / 3 gives 2, while 7 / 2 falls back, as do a negative
        // dividend and a divisor that is not positive.
        case 24: if (a < 0 || b <= 0 || a % b != 0) return false; r = a / b; break;
        case 88: if (a < 0 || b <= 0) return false; r = a % b; break;
        case 1: r = a & b; break;
        case 3: r = a | b; break;
        case 4: r = a ^ b; break;
        // Shift counts are taken modulo 32. Shifting as unsigned and then narrowing gives the
        // wrapped int, so 1 << 31 is -2147483648 and passes fits().
        case 87: r = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (b & 31)); break;
        case 127: r = static_cast<std::int32_t>(a) >> (b & 31); break;
        // The unsigned result can exceed an int: -1 shifted by 0 gives 4294967295, which fits()
        // sends to the Java side.
        case 138: r = static_cast<std::uint32_t>(a) >> (b & 31); break;
        // Both opcodes of each pair can share one comparison because the operands are known to be
        // ints.
        case 11: case 17: out = boolean(a == b); break;
        case 16: case 18: out = boolean(a != b); break;
        case 15: out = boolean(a < b); break;
        case 12: out = boolean(a >= b); break;
        case 13: out = boolean(a > b); break;
        case 14: out = boolean(a <= b); break;
        default: return false;
        }
        // The comparisons have set out to a boolean; the arithmetic cases left it at its default
        // int tag and still need the range test.
        if (out.tag != kBoolean) {
            if (!fits(r)) return false;
            out = integer(r);
        }
        --sp_;
        put(0, out);
        return true;
    }

    // A conditional jump on two ints: 0 =, 1 !=, 2 <, 3 >=, 4 >, 5 <=.
    bool compareJump(int relation, bool relative) {
        if (!has(2) || !top().is(kInt) || !top(1).is(kInt)) return false;
        const std::int32_t a = top(1).i(), b = top().i();
        const bool take = relation == 0 ? a == b : relation == 1 ? a != b : relation == 2 ? a < b
                        : relation == 3 ? a >= b : relation == 4 ? a > b : a <= b;
        // Popping before the jump is harmless if the jump fails, as loop() restores sp_.
        sp_ -= 2;
        return jumpForm(relative, take);
    }

    // False means that the instruction was not carried out. loop() then restores sp_ but not the
    // contents of cells, so each case makes its checks before it overwrites anything in use. A new
    // case has to keep to that order.
    bool step(std::uint32_t op, Next& next) {
        std::uint32_t n = 0, slot = 0;
        std::int32_t k = 0;
        switch (op) {
        case 0: case 130: case 89: case 24: case 88: case 1: case 3: case 4: case 87: case 127: case 138:
        case 11: case 17: case 16: case 18: case 15: case 12: case 13: case 14:
            return binary(op);
        case 2:
            if (!has(1) || !top().is(kInt)) return false;
            return put(0, integer(~top().i())), true;
        case 90:
            // Negating zero is left to the Java side, and the smallest int has no positive
            // counterpart in 32 bits.
            if (!has(1) || !top().is(kInt) || top().i() == 0 || top().i() == std::numeric_limits<std::int32_t>::min()) return false;
            return put(0, integer(-std::int64_t{top().i()})), true;
        case 77: case 19: {
            if (!has(1) || !top().is(kInt)) return false;
            const std::int64_t r = std::int64_t{top().i()} + (op == 77 ? 1 : -1);
            if (!fits(r)) return false;
            return put(0, integer(r)), true;
        }
        case 134:
            // Changes nothing: an int passes as it is, and values tagged from kUndefined to
            // kObject fall back.
            return has(1) && !(top().tag >= kUndefined && top().tag <= kObject);
        case 92:
            if (!has(1)) return false;
            return --sp_, true;
        case 131: {
            if (!has(2)) return false;
            const Value a = top(1), b = top();
            return put(1, b), put(0, a), true;
        }
        case 25: return has(1) && push(top());
        case 28: {
            if (!has(2)) return false;
            // Both values are read before the first push, because top() counts from the moving
            // sp_. The cells a b become a b a b.
            const Value a = top(1), b = top();
            return push(a) && push(b);
        }
        case 26: {
            if (!has(2)) return false;
            const Value a = top(1), b = top();
            // The push is the only step that can fail, so it goes first; the cells a b then become
            // b a b.
            if (!push(b)) return false;
            return put(2, b), put(1, a), true;
        }
        case 27: {
            if (!has(3)) return false;
            const Value c = top(2), a = top(1), b = top();
            // As above with one cell more: c a b becomes b c a b.
            if (!push(b)) return false;
            return put(3, b), put(2, c), put(1, a), true;
        }
        case 100: return push(integer(0));
        case 101: return push(integer(1));
        case 99: return s8(k) && push(integer(k));
        case 98: return s32(k) && push(integer(k));
        case 97: return index(false, n) && ints_.has(n) && push(integer(static_cast<std::int32_t>(ints_.word(n))));
        case 95: return push(boolean(false));
        case 109: return push(boolean(true));
        case 102: return push({0, kNull});
        case 111: return push({0, kUndefined});
        case 104: case 105: return index(op == 105, n) && strings_.has(n) && push({strings_.word(n), kString});
        case 103: return push({ctx_, kObject});
        case 106: return push({word(frame_, frw::kReceiver), kObject});
        case 107: return newObject();
        case 37: case 38: return index(op == 38, n) && localSlot(n, slot) && push(locals_.value(slot));
        case 118: case 119:
            if (!index(op == 119, n) || !localSlot(n, slot) || !has(1)) return false;
            return locals_.setValue(slot, top()), --sp_, true;
        case 79: case 80: {
            // The operands are an index and a signed step. The sum is formed in 64 bits, so a
            // local at the int limit falls back instead of wrapping.
            if (!index(op == 80, n) || !s8(k) || !localSlot(n, slot)) return false;
            const Value v = locals_.value(slot);
            const std::int64_t r = std::int64_t{v.i()} + k;
            if (!v.is(kInt) || !fits(r)) return false;
            return locals_.setValue(slot, integer(r)), true;
        }
        case 39: case 40:
            if (!index(op == 40, n) || !globalSlot(n, slot) || reserved(globals_.value(slot))) return false;
            return push(globals_.value(slot));
        case 120: case 121:
            if (!index(op == 121, n) || !globalSlot(n, slot) || reserved(globals_.value(slot)) || !has(1)) return false;
            return globals_.setValue(slot, top()), --sp_, true;
        case 81: case 82: {
            if (!index(op == 82, n) || !s8(k) || !globalSlot(n, slot)) return false;
            const Value v = globals_.value(slot);
            const std::int64_t r = std::int64_t{v.i()} + k;
            if (!v.is(kInt) || !fits(r)) return false;
            return globals_.setValue(slot, integer(r)), true;
        }
        case 42: case 43:
            // Pushes the context object and then the local, the receiver-below-function order that
            // call() expects. Room for both is checked up front.
            if (!index(op == 43, n) || !localSlot(n, slot) || !stack_.has(sp_ + 1)) return false;
            return push({ctx_, kObject}) && push(locals_.value(slot));
        case 44: case 45:
            if (!index(op == 45, n) || !globalSlot(n, slot) || reserved(globals_.value(slot)) || !stack_.has(sp_ + 1)) return false;
            return push({ctx_, kObject}) && push(globals_.value(slot));
        case 46: case 47: return index(op == 47, n) && privateSlot(n, slot) && push(stack_.value(slot));
        case 122: case 123:
            if (!index(op == 123, n) || !privateSlot(n, slot) || !has(1)) return false;
            return stack_.setValue(slot, top()), --sp_, true;
        case 128:
            // Differs from 122 and 123 in leaving the value on the stack.
            if (!index(false, n) || !privateSlot(n, slot) || !has(1)) return false;
            return stack_.setValue(slot, top()), true;
        case 86: {
            std::uint32_t target = 0;
            // The stored pc_ is the address behind this instruction, and opcode 124 returns
            // through it. The target and the budget are tested beforehand because jump() must not
            // fail once the slot has been written.
            if (!u16(n) || !u16(target) || !privateSlot(n, slot) || !code_.has(target) || budget_ <= 1) return false;
            stack_.setValue(slot, integer(pc_));
            return jump(target);
        }
        case 124: {
            // The slot has to hold an int, and jump() still checks that it lies inside the code.
            if (!u16(n) || !privateSlot(n, slot) || !stack_.value(slot).is(kInt)) return false;
            return jump(stack_.value(slot).value);
        }
        case 84: return jumpForm(false, true);
        case 85: return jumpForm(true, true);
        case 48: case 49: case 50: case 51: {
            // 48 and 49 jump on false, 50 and 51 on true; the odd ones are relative. Values that
            // are not booleans fall back instead of being converted.
            if (!has(1) || !top().is(kBoolean)) return false;
            const bool v = top().value != 0;
            --sp_;
            return jumpForm(op == 49 || op == 51, op <= 49 ? !v : v);
        }
        // From here to 65 even opcodes carry an absolute target and odd ones a relative one, and
        // two opcodes share each combination.
        case 52: case 72: return compareJump(0, false);
        case 53: case 73: return compareJump(0, true);
        case 70: case 74: return compareJump(1, false);
        case 71: case 75: return compareJump(1, true);
        case 66: case 68: return compareJump(2, false);
        case 67: case 69: return compareJump(2, true);
        case 54: case 56: return compareJump(3, false);
        case 55: case 57: return compareJump(3, true);
        case 58: case 60: return compareJump(4, false);
        case 59: case 61: return compareJump(4, true);
        case 62: case 64: return compareJump(5, false);
        case 63: case 65: return compareJump(5, true);
        case 34: case 140: return getProperty(false);
        case 35: case 141: return getProperty(true);
        case 114: case 115: return setProperty(op == 115);
        case 33: case 142: return getElement();
        case 113: return setElement();
        case 129: {
            if (!has(2) || !top().is(kObject) || !top(1).is(kObject)) return false;
            const ObjectRef b = top().value, a = top(1).value;
            // Gives the object below the prototype held by the function object on top. Both stay
            // on the stack, and without a record or a prototype the instruction succeeds with no
            // change.
            if (!object(b, fow::kWords) || !plain(a)) return false;
            if (word(b, fow::kHasRecord) != 0 && !isNull(word(b, fow::kPrototype)))
                return setWord(a, obw::kPrototype, word(b, fow::kPrototype));
            return true;
        }
        case 6: case 7: case 8: case 9:
            next = call(op == 7 || op == 9, op >= 8);
            // End counts as carried out: the frames have been switched, and falling back would
            // store this function's position in the wrong frame.
            return next != Next::FallBack;
        case 125: case 126:
            next = ret(op == 125);
            return next != Next::FallBack;
        default: return false;
        }
    }

    void loop() {
        while (true) {
            // A move makes the cached addresses stale: the run ends at the next instruction.
            if (moved_) return fallBack(pc_);
            // Kept because the operand readers advance pc_, while a fallback needs the address of
            // the opcode.
            const std::uint32_t at = pc_;
            std::uint32_t op = 0;
            ++vmStatusBlock().engineInstructions;
            if (!u8(op)) return fallBack(at);
            const std::uint32_t spBefore = sp_;
            Next next = Next::Continue;
            if (!step(op, next)) {
                sp_ = spBefore;
                return fallBack(at);
            }
            // No fallBack() here, since call() and ret() have already left the frames in the state
            // the Java side needs.
            if (next == Next::End) return;
        }
    }

    VmThread* t_;
    VmInstance* vm_;
    ObjectRef frame_;
    ObjectRef ctx_ = 0;
    ObjectRef record_ = 0;
    ObjectRef startInts_ = 0;
    // Valid for the current frame only, and only while moved_ is zero; load() refills them after a
    // change of frame.
    Block code_, stack_, ints_, map_, globals_, names_, strings_, locals_;
    bool hasMap_ = false;
    std::uint32_t sp_ = 0, pc_ = 0, firstLocal_ = 0, privateBase_ = 0;
    // Shared by the whole run, calls and returns included; load() does not renew it.
    std::int32_t budget_ = kJumpBudget;
    // Changed from outside this class, through the cell pointer that run() installs. It is not
    // reset, so one move ends the run.
    std::uint32_t moved_ = 0;
};

VmStatus answerWord(VmThread* thread, std::uint32_t v) {
    JavaSlot::setInt(natArgs(thread), v);
    return status::kOk;
}

// A tagged value arrives as two argument cells, the value in 0 and the tag in 1.
std::uint32_t tagOf(VmThread* thread) { return natArgs(thread)[1]; }

} // namespace

VmStatus natEngineRun(VmThread* thread) {
    const ObjectRef frame = natRefArg(thread, 0);
    FastPath run(thread, frame);
    const ObjectRef current = run.run();
    // The frame may differ from the one passed in, because calls and returns change it; the Java
    // side continues with this one.
    natArgs(thread)[0] = current;
    return vmYieldThread(thread);
}

// Stores the context that run() reads and the class that newObject() creates. The answer depends
// on the object class alone, so a missing wrapper class goes unreported and merely disables that
// case in natTagUnwrap().
VmStatus natEngineRegister(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    vm->engineContext = natRefArg(thread, 0);
    vm->engineObjectClass = natFindClassByName(thread, natname::kEngineObjectClass);
    vm->engineObjectClassNumber = vmClassInfoByName(thread, natname::kEngineObjectClass);
    vm->engineWrapperClass = natFindClassByName(thread, natname::kEngineWrapperClass);
    vm->engineWrapperClassNumber = vmClassInfoByName(thread, natname::kEngineWrapperClass);
    return answerWord(thread, vm->engineObjectClass != kNoClass ? 1 : 0);
}

VmStatus natEngineClassUnrestricted(VmThread* thread) {
    const ObjectRef classObject = natRefArg(thread, 0);
    if (isNull(classObject)) return status::kNullPointer;
    return answerWord(thread, vmIsUnprotectedClassObject(thread, classObject) ? 1 : 0);
}

// Tags above 7 are all reported as 7.
VmStatus natTagOf(VmThread* thread) { return answerWord(thread, std::min<std::uint32_t>(tagOf(thread), 7)); }

namespace {
VmStatus retag(VmThread* thread, std::uint32_t tag) {
    // The value cell stays as it is, so argument and result share their low word and differ only
    // in the tag.
    natArgs(thread)[1] = tag;
    return status::kOk;
}
} // namespace

VmStatus natTagInt(VmThread* thread) { return retag(thread, kInt); }
VmStatus natTagBoolean(VmThread* thread) { return retag(thread, kBoolean); }
VmStatus natTagString(VmThread* thread) { return retag(thread, kString); }
VmStatus natTagObject(VmThread* thread) { return retag(thread, kObject); }
VmStatus natTagIdentity(VmThread*) { return status::kOk; }

VmStatus natTagObjectOrNull(VmThread* thread) {
    const std::uint32_t* cells = natArgs(thread);
    // Any other tag yields 0, the null reference.
    return answerWord(thread, cells[1] == kObject ? cells[0] : 0);
}

VmStatus natTagUnwrap(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint32_t* cells = natArgs(thread);
    const ObjectRef o = cells[0];
    // These tests come before the object's words are read; whatever is not a live plain object
    // answers null.
    if (cells[1] != kObject || isNull(o) || !vmIsLiveRef(thread, o) || vmIsStringOrArray(thread, o)) return answerWord(thread, 0);
    const std::uint32_t words = vmInstanceWords(thread, o);
    const std::uint8_t* data = vmObjectAddress(thread, o);
    // An object whose word 1 is set is its own answer, and this is tested before the wrapper
    // class. The size checks here and below keep both reads inside the object.
    if (words > 1 && rdU32(data + 4) != 0) return answerWord(thread, o);
    if (vm->engineWrapperClass != kNoClass && vmClassOf(vm, o) == vm->engineWrapperClass && words > 21)
        return answerWord(thread, rdU32(data + 4 * 21));
    return answerWord(thread, 0);
}

} // namespace tarnel::jvm
