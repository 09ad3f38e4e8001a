// The method walk of a link check: one pass over each method body in code
// order, running each instruction's script of micro-operations over a type
// state (the locals, then the operand stack). There is no fixpoint: the state
// at a pc is fixed by the method's type map or by the first path that
// reaches it, and every later path must conform to it.
//
// Type codes: 0 empty, 1-5 the int-like kinds (interchangeable), 6 long, 7
// object (class none = the null type), 8 array, 9 uninitialised object, 10
// unusable, 11 float, 12 double, 14 the second word of a long or double.
#include "jvm/core/MemberAccess.h"
#include "jvm/core/Opcodes.h"
#include "jvm/linker/OpcodeScripts.h"
#include "jvm/linker/VerifierErrors.h"
#include "jvm/linker/VerifierState.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace err = verifier_error;

namespace {

// Ends the check of the current method without error (a lenient class met
// an unresolved reference).
struct EndMethod {};

bool intLike(std::uint8_t c) { return c >= 1 && c <= 5; }
bool primitive(std::uint8_t c) { return (c >= 1 && c <= 6) || c == 11 || c == 12; }
// Leaves out long, double and the second word, so the word-pair checks cannot take half of a wide
// value for a value of its own.
bool oneWord(std::uint8_t c) { return (c >= 1 && c <= 5) || (c >= 7 && c <= 9) || c == 11; }
// Includes the uninitialised object, so a caller that must not accept one tests for it separately,
// as micro-operation 108 does.
bool reference(std::uint8_t c) { return c == 7 || c == 8 || c == 9; }

TypeValue ofCode(std::uint8_t code) { return TypeValue{kVerifierNoClass, 0, 0, code, 0}; }
TypeValue objectOf(VerifierClassRef cls) { return TypeValue{cls, 0, 0, type::kObject, 0}; }
// The class is dropped unless the element is an object, so two primitive arrays of the same kind
// and depth never differ by a leftover class.
TypeValue arrayOf(std::uint8_t dims, std::uint8_t element, VerifierClassRef cls) {
    return TypeValue{element == type::kObject ? cls : kVerifierNoClass, 0, element, type::kArray, dims};
}
// The null type is an object value without a class; objectOf(kVerifierNoClass) makes one.
bool isNull(const TypeValue& v) { return v.code == type::kObject && v.cls == kVerifierNoClass; }
// The receiver of a constructor still waiting for another constructor call. Other uninitialised
// objects carry the pc of the instruction that made them in newSite.
bool uninitialisedThis(const TypeValue& v) { return v.code == type::kUninitialised && v.newSite == type::kUninitialisedThis; }

} // namespace

// ---- class hierarchy and assignability -----------------------------------------

bool VerifierState::classAssignable(VerifierClassRef source, VerifierClassRef target) {
    // Everything is assignable to the root class, even a source without a class. The walk below
    // follows superclasses alone, so an interface is reached just by equality; that is why the
    // walk turns interface types into the root class before it compares them.
    if (source == target || target == root_) return true;
    // The depth limit ends the search on a superclass chain that loops; the answer is then false.
    for (int depth = 0; source != kVerifierNoClass && depth < 256; ++depth) {
        const VerifierClass* c = module_.classAt(source);
        // An unloaded class, or one without a superclass, ends the chain without a match.
        if (!c || (c->superclass & 0xFF) == kUnresolvedSlot) return false;
        VerifierClassRef super = kVerifierNoClass;
        if (module_.resolveLocalClass(c->module, c->superclass, super) != 0) return false;
        if (super == target) return true;
        source = super;
    }
    return false;
}

// Whether a value of type s may stand where t is expected. The order of the tests matters:
// unusable targets and equal values are settled first, so the later branches deal with differing
// types alone.
bool VerifierState::typeAssignable(const TypeValue& s, const TypeValue& t) {
    // A slot nobody may read accepts anything, including half of a wide value or an uninitialised
    // object.
    if (t.code == type::kUnusable) return true;
    if (s == t) return true;
    if (intLike(s.code)) return intLike(t.code);
    // Null fits any object or array target but not an uninitialised one. The opposite direction
    // fails below: a String arriving where the fixed state holds null is refused, because that
    // target has no class.
    if (isNull(s)) return t.code == type::kObject || t.code == type::kArray;
    // Uninitialised objects are matched by class here, not by creation site, so the code that
    // joins states copies newSite across by itself.
    if (s.code == type::kObject || s.code == type::kUninitialised)
        return t.code == s.code && t.cls != kVerifierNoClass && classAssignable(s.cls, t.cls);
    if (s.code == type::kArray) {
        if (t.code == type::kObject) return t.cls == root_;
        if (t.code != type::kArray) return false;
        // An int[] (one dimension) does not fit an int[][] (two).
        if (t.dims > s.dims) return false;
        // With dimensions to spare, what remains is itself an array, so the target element must be
        // the root class: int[][] fits Object[], but neither int[] nor String[].
        if (t.dims < s.dims) return t.element == type::kObject && t.cls == root_;
        // Inside arrays the int-like kinds are not interchangeable: a byte[] does not fit a
        // boolean[], though a byte value fits a boolean slot.
        if (s.element != type::kObject) return s.element == t.element;
        // Arrays of equal depth follow their element classes, so String[] fits Object[].
        return t.element == type::kObject && typeAssignable(objectOf(s.cls), objectOf(t.cls));
    }
    return false; // long, float, double, second words, unusable and empty only as equal values
}

// ---- the walk of one method --------------------------------------------------------

namespace {

// Walks one method body. The current state is borrowed from the pool and returned by the
// destructor; states fixed for a pc belong to the saved lists of VerifierState, which verifyBody
// empties afterwards. A walk therefore serves one method and cannot be copied.
class MethodWalk {
public:
    // The class reference is packed as in the module interface: module 2 and class 5 give
    // 0x00020005.
    MethodWalk(VerifierState& s, const VerifierClass& cls, std::uint16_t classIndex, const VerifiedMethod& m)
        : s_(s), cls_(cls), self_(VerifierClassRef(s.moduleIndex_) << 16 | classIndex), m_(m) {}
    // Runs on a failure or an early end too, so the current state returns to the pool however the
    // walk stops. It is null when preamble stopped before taking one.
    ~MethodWalk() {
        if (cur_) s_.pool_.give(cur_);
    }
    MethodWalk(const MethodWalk&) = delete;
    MethodWalk& operator=(const MethodWalk&) = delete;

    // Runs preamble, then step for one instruction after another, and last the checks that need
    // the whole set of instruction starts.
    void run();

private:
    // ---- failures ----
    [[noreturn]] void fail(int n) const { s_.fail(n); }
    // For references that name nothing: a lenient class gives up on the rest of this method
    // without an error, any other class fails with the number. It relies on lenient_, which
    // preamble sets before it decodes any type.
    [[noreturn]] void unresolved(int n) const {
        if (lenient_) throw EndMethod{};
        fail(n);
    }

    // ---- operand reads (module code offsets) ----
    std::uint8_t u8() { return s_.codeByte(ip_++); }
    // Operand reads do not compare with end_. An instruction whose operands run past the method is
    // found by run, when pc_ lands beyond end_.
    std::uint16_t u16() { const std::uint16_t v = s_.codeU16(ip_); ip_ += 2; return v; }
    std::uint32_t u32() { const std::uint32_t v = s_.codeU32(ip_); ip_ += 4; return v; }

    // ---- the state ----
    TypeValue& slot(std::size_t i) { return cur_[i]; }
    // Counts down from the stack top and refuses to reach into the locals. With 3 locals and 2
    // stack words, top() is cur_[4], top(1) is cur_[3] and top(2) fails.
    TypeValue& top(std::size_t down = 0) {
        if (down >= sp_) fail(err::kStackUnderflow);
        return cur_[locals_ + sp_ - 1 - down];
    }
    // total_ covers the locals and the declared maximum stack, so going past it means the method
    // exceeds its own limit.
    void push(const TypeValue& v) {
        if (locals_ + sp_ >= total_) fail(err::kStackOverflow);
        cur_[locals_ + sp_++] = v;
    }
    // The popped value stays in cur_ above the new top until step blanks it. Micro-operation 100
    // relies on this to look at operands already popped.
    TypeValue pop() {
        if (sp_ == 0) fail(err::kStackUnderflow);
        return cur_[locals_ + --sp_];
    }
    // A wide value lies with its kind in the lower word and the second-word marker on top, so pops
    // see the marker first.
    void pushWide(std::uint8_t code) { push(ofCode(code)), push(ofCode(type::kSecondWord)); }
    // An interface becomes the root class, so assigning to an interface type is never refused;
    // classAssignable has no knowledge of implemented interfaces.
    TypeValue classValue(VerifierClassRef cls) {
        const VerifierClass* c = s_.module_.classAt(cls);
        return objectOf(c && (c->flags & cflag::kInterface) ? s_.root_ : cls);
    }
    VerifierClassRef interfaceToRoot(VerifierClassRef cls) { return classValue(cls).cls; }

    // Taking a state may allocate, and an allocation may move the code and data blocks. Callers
    // must not hold spans into either block across this call; they keep offsets and read again.
    TypeValue* takeState() {
        if (s_.pool_.needsChunk()) {
            s_.beforeAllocation(err::kOutOfMemoryTypeStates);
            s_.pool_.addChunk();
            s_.afterAllocation();
        }
        return s_.pool_.take();
    }
    // The state already fixed for a pc, or null. The caller gets the stored state itself and may
    // update its newSite values.
    TypeValue* savedAt(std::uint16_t pc);
    // Hands the state over to the saved lists; the caller must not give it back to the pool.
    void save(std::uint16_t pc, TypeValue* state);
    // The type-map entry of a pc: 0 none, 1 an entry without state, 2 a state (decoded into `out`).
    int typeMapAt(std::uint16_t pc, TypeValue*& out);
    // The state later paths must conform to, from the saved list or else decoded from the type
    // map. Null with mapWithoutState set means the map names the pc but leaves its state to
    // whatever arrives by fall-through.
    TypeValue* stateAt(std::uint16_t pc, bool& mapWithoutState);

    // Decodes a type list of `module` into `out` (at most `room` slots);
    // answers the slot count. Class entries resolve; interfaces become the
    // root class.
    std::size_t decode(std::uint16_t module, std::uint16_t list, TypeValue* out, std::size_t room, int tooMany);
    // A single-entry type (field, static, return): nothing for void.
    bool decodeOne(std::uint16_t module, std::uint16_t list, TypeValue out[2], std::size_t& slots);

    bool preamble(); // false when the method has no body to walk
    void step();
    void runScript(std::span<const std::uint8_t> script, std::size_t at);
    void micro(std::uint8_t op, std::span<const std::uint8_t> script, std::size_t& at);
    // Joins the current state into the target's state. `handler` is an index into handlers_, or -1
    // for an ordinary branch; `excludeTop` leaves the top stack word out of what the target
    // receives.
    void branchTo(std::size_t target, int handler, bool excludeTop);
    bool inHandlerRange() const;

    // ---- resolution ----
    // `object`: the class of the accessed object, none when not given.
    bool access(bool write, std::uint16_t flags, VerifierClassRef declaring, VerifierClassRef object);
    // A private member of `declaring` stays reachable when both classes take
    // part in the sibling-private exception and the declaring class's module
    // is a sibling of this one.
    bool privateSiblings(VerifierClassRef declaring);
    VerifierClassRef classOfMethod(std::uint16_t module, std::uint16_t offset);
    void resolveField(bool write);
    void resolveStatic(bool write);
    void resolveVirtual();
    void callArguments(bool fromLocals, bool flag);
    void textConstant(std::uint16_t constant);
    void constructorCall(bool fromLocal);
    std::size_t fieldSlots() const { return scratchSlots_; }

    VerifierState& s_;
    const VerifierClass& cls_;
    VerifierClassRef self_;
    VerifiedMethod m_;
    std::vector<Handler> handlers_;
    // Module code offsets of the body as a half-open range: end_ is the first byte behind it.
    std::size_t first_ = 0, end_ = 0;
    // Slots 0 to locals_ - 1 of a state are the locals, and the stack follows up to total_. sp_
    // counts stack words, so a long counts as two.
    std::size_t locals_ = 0, total_ = 0, sp_ = 0;
    // Borrowed from the pool by preamble and null until then.
    TypeValue* cur_ = nullptr;
    // flowEnded_ says the instruction before pc_ does not continue to the next one. uninitThis_
    // says the constructor's receiver has not yet been through another constructor.
    bool flowEnded_ = false, uninitThis_ = false, lenient_ = false, constructor_ = false;
    // pc_ is the start of the instruction and ip_ the next unread byte. operandPos_ stays at pc_ +
    // 1 even when prefixes have moved ip_, because the linker's hints are looked up by it.
    std::size_t pc_ = 0, ip_ = 0, operandPos_ = 0;

    // per-instruction registers
    std::uint8_t typeReg_ = type::kUnusable;
    // The module that class and method operands refer to. Unlike typeReg_, this register and those
    // below are not reset between instructions, so a script has to load one before it uses it.
    std::uint16_t selected_ = 0;
    VerifierMethodRef methodRef_{};
    // Argument words named by the instruction, receiver included, or -1 when the callee's
    // parameter list alone decides.
    int argWords_ = -1;
    VerifierClassRef classReg_ = kVerifierNoClass;
    // Operand values kept for later operations of the script. fieldOffset_ counts words; dims_ is
    // the depth of an array type, while dimCount_ is the number of sizes taken from the stack.
    unsigned fieldOffset_ = 0, localIndex_ = 0, dimCount_ = 0, dims_ = 0, staticSlot_ = 0, vtIndex_ = 0;
    std::uint8_t primType_ = 0;
    // The decoded type of the field or static resolved last, with its width in scratchSlots_. The
    // caller compares that width with what its instruction moves.
    TypeValue scratch_[2];
    std::size_t scratchSlots_ = 0;
    std::uint16_t calleeModule_ = 0, calleeParams_ = 0, calleeReturn_ = 0, calleeFlags_ = 0;
    VerifierClassRef calleeClass_ = kVerifierNoClass;
    bool calleeKnown_ = false;
};

// A linear search is enough for uniqueness: states are saved only after this lookup has found
// none, so a pc has at most one.
TypeValue* MethodWalk::savedAt(std::uint16_t pc) {
    for (std::size_t i = 0; i < s_.savedPcs_.size(); ++i)
        if (s_.savedPcs_[i] == pc) return s_.savedStates_[i];
    return nullptr;
}

void MethodWalk::save(std::uint16_t pc, TypeValue* state) {
    // Room is reserved ahead so that the push_backs below never allocate. An allocation outside
    // the before/after pair would leave the block spans stale and could not be made to fail on
    // purpose.
    if (s_.savedPcs_.size() == s_.savedPcs_.capacity()) {
        s_.beforeAllocation(err::kOutOfMemorySavedPcs);
        s_.savedPcs_.reserve(s_.savedPcs_.size() + 20);
        s_.afterAllocation();
        s_.beforeAllocation(err::kOutOfMemorySavedStates);
        s_.savedStates_.reserve(s_.savedPcs_.capacity());
        s_.afterAllocation();
    }
    s_.savedPcs_.push_back(pc);
    s_.savedStates_.push_back(state);
}

// The type map lies directly in front of the method header, four bytes an entry: the pc, then the
// offset of its type list. With the header at 200 and 3 entries, they start at 188, 192 and 196.
int MethodWalk::typeMapAt(std::uint16_t pc, TypeValue*& out) {
    const std::size_t base = m_.headerOffset - std::size_t(m_.typeMapCount) * 4;
    for (std::size_t e = base; e < m_.headerOffset; e += 4) {
        if (s_.codeU16(e) != pc) continue;
        // Read before takeState, whose allocation may move the code block.
        const std::uint16_t list = s_.codeU16(e + 2);
        if (list == 0xFFFF) return 1;
        out = takeState();
        const std::size_t n = decode(s_.moduleIndex_, list, out, total_, err::kTypeListTooWide);
        // Locals the list does not describe become unusable. Stack slots beyond the list stay
        // empty, since the pool hands out zeroed states. A list that describes stack words must
        // therefore first cover all the locals.
        for (std::size_t i = n; i < locals_; ++i) out[i] = ofCode(type::kUnusable);
        return 2;
    }
    return 0;
}

TypeValue* MethodWalk::stateAt(std::uint16_t pc, bool& mapWithoutState) {
    mapWithoutState = false;
    // The saved state goes first: it may hold newSite values copied in by earlier joins, which a
    // fresh decoding would lose.
    if (TypeValue* saved = savedAt(pc)) return saved;
    TypeValue* decoded = nullptr;
    const int kind = typeMapAt(pc, decoded);
    if (kind == 2) {
        // Saving the decoded state makes the type map's answer permanent, so the list is decoded
        // once for each pc.
        save(pc, decoded);
        return decoded;
    }
    mapWithoutState = kind == 1;
    return nullptr;
}

std::size_t MethodWalk::decode(std::uint16_t module, std::uint16_t list, TypeValue* out, std::size_t room, int tooMany) {
    const auto bytes = s_.typeListBytes(module, list);
    // No bytes means the list could not be read; a list for no slots at all, such as void, is a
    // single zero byte instead.
    if (bytes.empty()) fail(tooMany);
    if (bytes[0] == 0) return 0;
    // A first byte with its top bit set is not an entry, so the entries then start at byte 1.
    std::size_t p = bytes[0] >> 7, n = 0;
    bool firstEntry = true;
    auto put = [&](const TypeValue& v) {
        if (n >= room) fail(tooMany);
        out[n++] = v;
    };
    // Reads a two-byte class reference, low byte first. Errors of the resolver fail even in a
    // lenient class; just a reference to no class goes through unresolved.
    auto classAt = [&](std::size_t at) {
        if (at + 2 > bytes.size()) fail(tooMany);
        VerifierClassRef cls = kVerifierNoClass;
        if (const int e = s_.module_.resolveLocalClass(module, std::uint16_t(bytes[at] | bytes[at + 1] << 8), cls))
            fail(e);
        if (cls == kVerifierNoClass) unresolved(err::kLocalClassSlotBeyond);
        return interfaceToRoot(cls);
    };
    while (p < bytes.size()) {
        const std::uint8_t kind = bytes[p] & 0x0F;
        // From the second entry on, the high four bits give extra repeats. The bytes 0x15 0x25
        // describe four ints: one from the first entry, whose high bits are ignored, and 1 + 2
        // from the second.
        const unsigned repeat = firstEntry ? 1 : 1 + (bytes[p] >> 4);
        firstEntry = false;
        ++p;
        TypeValue v = ofCode(kind);
        // Kind 9 in a list decodes as an ordinary object. Uninitialised values come from preamble
        // and micro-operation 45, not from type lists.
        if (kind == 7 || kind == 9) {
            v = objectOf(classAt(p));
            p += 2;
        } else if (kind == 8) {
            // An array entry has a dimension byte and an element byte, and a class reference
            // follows when the element is an object: String[][] takes five bytes, 8, 2, 7 and the
            // two of the class.
            if (p + 2 > bytes.size()) fail(tooMany);
            const std::uint8_t dims = bytes[p], element = bytes[p + 1] & 0x0F;
            p += 2;
            VerifierClassRef cls = kVerifierNoClass;
            if (element == 7 || element == 9) cls = classAt(p), p += 2;
            v = arrayOf(dims, element == 9 ? 7 : element, cls);
        } else if (kind == 10) {
            // Adds no slot: the entry is passed over, repeats included.
            continue;
        }
        for (unsigned r = 0; r < repeat; ++r) {
            put(v);
            // Each repeat of a long or double fills two slots, so a later entry 0x26 stands for
            // three longs and six slots.
            if (kind == 6 || kind == 12) put(ofCode(type::kSecondWord));
        }
    }
    return n;
}

// Decodes a type that may be void, one word or one wide value. False means no such type. Void is a
// success with 0 slots, which field and static lookups must refuse themselves.
bool MethodWalk::decodeOne(std::uint16_t module, std::uint16_t list, TypeValue out[2], std::size_t& slots) {
    const auto bytes = s_.typeListBytes(module, list);
    if (bytes.empty()) return false;
    // Wider than any acceptable answer, so a list of up to 16 slots gives false, and the caller
    // fails with its own number; a longer one fails inside decode.
    TypeValue buffer[16];
    slots = decode(module, list, buffer, 16, err::kTypeListTooWide);
    if (slots > 2 || (slots == 2 && buffer[1].code != type::kSecondWord)) return false;
    std::copy(buffer, buffer + slots, out);
    return true;
}

bool MethodWalk::inHandlerRange() const {
    // A range includes its start and excludes its end.
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [&](const Handler& h) { return pc_ >= h.start && pc_ < h.end; });
}

// ---- preamble --------------------------------------------------------------------

bool MethodWalk::preamble() {
    first_ = m_.codeOffset;
    end_ = first_ + m_.codeLength;
    constructor_ = (m_.flags & mflag::kConstructor) != 0;
    // Set before anything is decoded, because unresolved asks it.
    lenient_ = (cls_.flags & cflag::kLenient) && s_.module_.hasGeneralSignature();
    // A method without code still occupies one byte, which must be 0 or 250. There is nothing to
    // walk.
    if (m_.flags & mflag::kNoCode) {
        if (m_.codeLength != 1) fail(err::kNoCodeLength);
        const std::uint8_t b = s_.codeByte(first_);
        if (b != 0 && b != 250) fail(err::kNoCodeByte);
        return false;
    }
    // Comes before the first opcode is read, which an empty body does not have.
    if (m_.codeLength == 0) fail(err::kFirstOpcodeNoEntry);
    const bool handlers = (m_.flags & mflag::kHandlers) != 0;
    // The first opcode also tells how the method is entered, so it has to agree with the header's
    // form and parameter words. An opcode outside these groups cannot start a method.
    switch (const std::uint8_t op = s_.codeByte(first_)) {
    // A four-byte stub, not bytecode to walk: its second byte repeats the parameter words, and a
    // constructor may not be one.
    case 9: case 10: case 11:
        s_.hasNatives_ = true;
        if (s_.codeByte(first_ + 1) != m_.paramWords) fail(err::kNativeStubWords);
        if (m_.codeLength != 4) fail(err::kNativeStubLength);
        if (constructor_) fail(err::kNativeStubConstructor);
        return false;
    case 12: case 13: case 33: break;
    case 14: case 15: case 16: case 17: case 255:
        if (!m_.longForm) fail(err::kLongEntryInCompactHeader);
        break;
    // This entry form takes exactly one parameter word and cannot have handlers; the group below
    // takes exactly two.
    case 21: case 22: case 23: case 25: case 26: case 28: case 29:
        if (m_.paramWords != 1) fail(err::kGetterWords);
        if (handlers) fail(err::kGetterHandlers);
        break;
    case 93: case 94:
        if (m_.paramWords != 2) fail(err::kSetterWords);
        if (handlers) fail(err::kSetterHandlers);
        break;
    case 221:
        if (m_.longForm) fail(err::kCompactEntryInLongHeader);
        break;
    default:
        (void)op;
        fail(err::kFirstOpcodeNoEntry);
    }
    // Parameters arrive in the first locals, so there must be at least as many locals.
    if (m_.locals < m_.paramWords) fail(err::kFewerLocalsThanParameters);
    locals_ = m_.locals;
    total_ = std::max<std::size_t>(1, std::size_t(m_.locals) + m_.maxStack);
    // Both tables are shared by all methods and only grow; indexes are relative to first_. They
    // are cleared below because the previous method's marks are still in them.
    if (m_.codeLength >= s_.targetBits_.size()) {
        s_.beforeAllocation(err::kOutOfMemoryTargetBits);
        s_.targetBits_.resize(m_.codeLength + 1);
        s_.afterAllocation();
        s_.beforeAllocation(err::kOutOfMemoryStartBits);
        s_.startBits_.resize(m_.codeLength + 1);
        s_.afterAllocation();
    }
    std::fill(s_.targetBits_.begin(), s_.targetBits_.end(), 0);
    std::fill(s_.startBits_.begin(), s_.startBits_.end(), 0);
    // Entering a handler writes the caught object into the first stack slot, which exists only
    // with a maximum stack of at least 1.
    if (handlers && m_.maxStack < 1) fail(err::kHandlersWithoutStack);
    handlers_ = s_.handlersOf(m_);
    // handlersOf returns a vector of its own, so the block spans are fetched again after it.
    s_.afterAllocation();
    // Marks a pc that must turn out to be an instruction start. The first instruction is excluded
    // as a target: for a body from 100 to 120, 101 to 119 are accepted.
    auto record = [&](std::size_t at) {
        if (at <= first_ || at >= end_) fail(err::kTargetNotInsideMethod);
        s_.targetBits_[at - first_] = 1;
    };
    for (const Handler& h : handlers_) {
        // A range may begin at the first instruction or stop at the end of the body, both of which
        // record would refuse.
        if (h.start != first_) record(h.start);
        if (h.end != end_) record(h.end);
        record(h.target);
        // Slot 255 means the handler catches everything; its caught object is then typed as the
        // throwable class.
        if ((h.catchClass & 0xFF) != kUnresolvedSlot) {
            VerifierClassRef c = kVerifierNoClass;
            if (const int e = s_.module_.resolveLocalClass(s_.moduleIndex_, h.catchClass, c)) fail(e);
            if (!s_.classAssignable(c, s_.throwable_)) fail(err::kCatchNotThrowable);
        }
    }
    uninitThis_ = false;
    cur_ = takeState();
    // The state at the first instruction is the parameter list, with the remaining locals unusable
    // and the stack empty.
    const std::size_t n = decode(s_.moduleIndex_, m_.params, cur_, total_, err::kTypeListTooWide);
    for (std::size_t i = n; i < locals_; ++i) cur_[i] = ofCode(type::kUnusable);
    if (constructor_) {
        if (n < 1) fail(err::kConstructorWithoutReceiver);
        if (cur_[0].code != type::kObject) fail(err::kConstructorReceiverNotObject);
        // The root class has no superclass constructor to call, so its receiver counts as
        // initialised from the start.
        if (self_ != s_.root_) {
            // The receiver takes the current class, whatever class the parameter list names for
            // it.
            cur_[0] = TypeValue{self_, type::kUninitialisedThis, 0, type::kUninitialised, 0};
            uninitThis_ = true;
        }
    }
    if (n != m_.paramWords) fail(err::kParameterWordsDisagree);
    const std::size_t base = m_.headerOffset - std::size_t(m_.typeMapCount) * 4;
    // A type-map state for the first instruction must be as wide as the parameters, which leaves
    // no room for stack words. It is decoded just for its width and goes straight back to the
    // pool.
    for (std::size_t e = base; e < m_.headerOffset; e += 4) {
        if (s_.codeU16(e) != first_ || s_.codeU16(e + 2) == 0xFFFF) continue;
        TypeValue* declared = takeState();
        const std::size_t slots = decode(s_.moduleIndex_, s_.codeU16(e + 2), declared, total_, err::kTypeListTooWide);
        s_.pool_.give(declared);
        if (slots != m_.paramWords) fail(err::kFirstStateWidthDisagrees);
    }
    return true;
}

// ---- the walk -----------------------------------------------------------------------

void MethodWalk::run() {
    // Native stubs and methods without code have passed all their checks in preamble.
    if (!preamble()) return;
    pc_ = first_;
    while (pc_ < end_) step();
    // The last instruction must not continue, or control would run into the bytes behind the
    // method.
    if (!flowEnded_) fail(err::kFallsThroughTheEnd);
    if (pc_ != end_) fail(err::kInstructionPastTheEnd);
    // Targets can be judged only now, since a forward branch is met before the instruction it aims
    // at. One into the operand bytes of an instruction leaves a target mark without a start mark
    // and fails here.
    for (std::size_t i = 0; i < m_.codeLength; ++i)
        if (s_.targetBits_[i] && !s_.startBits_[i]) fail(err::kTargetNoInstruction);
    const std::size_t base = m_.headerOffset - std::size_t(m_.typeMapCount) * 4;
    for (std::size_t e = base; e < m_.headerOffset; e += 4)
        if (!s_.startBits_[s_.codeU16(e) - first_]) fail(err::kTypeMapNoInstruction);
}

void MethodWalk::step() {
    // Set before anything can fail, so that the failing instruction is known.
    s_.failingPc_ = std::uint16_t(pc_);
    bool mapOnly = false;
    // The order in this function matters: join with the fixed state, set up handler entry, pass
    // the state to covering handlers, then run the instruction.
    TypeValue* found = stateAt(std::uint16_t(pc_), mapOnly);
    if (flowEnded_) {
        // Code behind a jump or return starts from a known state: an earlier branch to it or a
        // type-map entry with a list. An entry without a state does not help, because nothing
        // falls through to supply one.
        if (!found) fail(err::kNoStateAfterFlowEnds);
        for (std::size_t i = 0; i < total_; ++i) {
            if (cur_[i].code != type::kUninitialised) continue;
            if (found[i].cls != cur_[i].cls) fail(err::kUninitialisedClassDiffers);
            found[i].newSite = cur_[i].newSite;
        }
        std::copy(found, found + total_, cur_);
        // The stack depth is not stored with a state. It is the run of non-empty slots behind the
        // locals, which is why unused stack slots must be kept empty.
        sp_ = 0;
        while (locals_ + sp_ < total_ && cur_[locals_ + sp_].code != type::kEmpty) ++sp_;
    } else if (found) {
        // All slots are compared, the empty ones too. An empty slot does not fit an int, nor an
        // int an empty slot, so the two depths have to agree and sp_ can stay as it is.
        for (std::size_t i = 0; i < total_; ++i) {
            if (!s_.typeAssignable(cur_[i], found[i])) fail(err::kFallThroughNotAssignable);
            if (found[i].code == type::kUninitialised) found[i].newSite = cur_[i].newSite;
        }
        // The walk goes on with the fixed state rather than its own, often more precise one, since
        // other paths to this pc promise no more than that.
        std::copy(found, found + total_, cur_);
    } else if (mapOnly) {
        // The state on arrival becomes the fixed one, so a later backward branch finds something
        // to conform to. It must be a copy, as cur_ changes with the next instruction.
        TypeValue* copy = takeState();
        std::copy(cur_, cur_ + total_, copy);
        save(std::uint16_t(pc_), copy);
    }
    // The flag follows the joined state. A path still owing the constructor call may not enter a
    // state where no slot holds the receiver, or the debt would be forgotten.
    if (found && constructor_) {
        const bool holds = std::any_of(cur_, cur_ + total_, uninitialisedThis);
        if (uninitThis_ && !holds) fail(err::kJoinLosesUninitialisedThis);
        uninitThis_ = holds;
    }
    s_.startBits_[pc_ - first_] = 1;
    for (std::size_t h = 0; h < handlers_.size(); ++h) {
        if (handlers_[h].target != pc_) continue;
        // Catching discards the stack, so a handler starts with the caught object as its single
        // word.
        for (std::size_t i = locals_; i < total_; ++i) cur_[i] = ofCode(type::kEmpty);
        VerifierClassRef c = s_.throwable_;
        if ((handlers_[h].catchClass & 0xFF) != kUnresolvedSlot)
            s_.module_.resolveLocalClass(s_.moduleIndex_, handlers_[h].catchClass, c);
        cur_[locals_] = objectOf(c);
        sp_ = 1;
    }
    // Done before the instruction runs: it may throw at once, so the handler must accept the
    // locals as they are on entry.
    for (std::size_t h = 0; h < handlers_.size(); ++h)
        if (pc_ >= handlers_[h].start && pc_ < handlers_[h].end) branchTo(handlers_[h].target, int(h), false);
    unsigned opcode = s_.codeByte(pc_);
    // A breakpoint stands for an opcode only the module's breakpoint table
    // knows; the verifier is given none, so it checks as opcode 0.
    if (opcode >= kScriptOpcodeCount) fail(err::kOpcodeBeyondScripts);
    typeReg_ = type::kUnusable;
    flowEnded_ = false;
    // These two start together; prefixes and operand reads advance ip_ alone.
    ip_ = pc_ + 1;
    operandPos_ = pc_ + 1;
    runScript(vmVerifierScript(opcode), 0);
    // Removes popped values, so that joins see a clean end of the stack and the depth can be
    // counted from the slots. It must wait until the script is done, because operation 100 still
    // reads them.
    for (std::size_t i = locals_ + sp_; i < total_; ++i) cur_[i] = ofCode(type::kEmpty);
    // No length table is used: the operands the script consumed decide where the next instruction
    // starts.
    pc_ = ip_;
}

// Interprets one script from index `at`. Operations that redirect to another opcode's script do
// not come back, so whatever follows them in the first script is not run.
void MethodWalk::runScript(std::span<const std::uint8_t> script, std::size_t at) {
    while (at < script.size()) {
        const std::uint8_t op = script[at++];
        if (op == mop::kEnd) return;
        if (op >= mop::kTypedPrefix && op <= mop::kAsOpcode8) {
            unsigned next = 0;
            if (op == mop::kTypedPrefix) {
                if (ip_ >= end_) fail(err::kTypedPrefixAtEnd);
                next = u8();
                const auto target = vmVerifierScript(next);
                // A typed prefix is accepted only before an opcode whose script opens by setting
                // the type register.
                if (target.size() < 3 || target[0] != mop::kTypeRegister) fail(err::kTypedPrefixUntyped);
                // The prefix takes the first of the two type bytes. Starting at index 3 leaves out
                // the opening operation and both its bytes, which would set the register again.
                typeReg_ = target[1];
                return runScript(target, 3);
            }
            if (op == mop::kEscape) {
                // The byte after the escape selects from a second range of opcodes that begins at
                // kEscapeBase.
                next = kEscapeBase + s_.codeByte(ip_++);
                if (next >= kScriptOpcodeCount) fail(err::kEscapeBeyondSet);
            } else {
                next = op == mop::kAsOpcode7 ? 7 : 8;
            }
            return runScript(vmVerifierScript(next), 0);
        }
        micro(op, script, at);
    }
}

// ---- branch targets ------------------------------------------------------------------

void MethodWalk::branchTo(std::size_t target, int handler, bool excludeTop) {
    // A branch computed to lie before offset 0 has wrapped to a huge unsigned value, so the upper
    // bound catches it.
    if (target < first_ || target >= end_) fail(err::kBranchOutsideMethod);
    if (target == first_) fail(err::kTargetNotInsideMethod);
    s_.targetBits_[target - first_] = 1;
    // With 2 stack words and excludeTop set, the target receives 1.
    const std::size_t carried = excludeTop && sp_ > 0 ? sp_ - 1 : sp_;
    bool mapOnly = false;
    TypeValue* t = stateAt(std::uint16_t(target), mapOnly);
    VerifierClassRef catchClass = s_.throwable_;
    if (handler >= 0 && (handlers_[std::size_t(handler)].catchClass & 0xFF) != kUnresolvedSlot)
        s_.module_.resolveLocalClass(s_.moduleIndex_, handlers_[std::size_t(handler)].catchClass, catchClass);
    if (!t) {
        // The code back there has been walked already and left no state to conform to, and there
        // is no second pass. A loop head therefore needs a type-map entry.
        if (target < pc_) fail(err::kBackwardBranchWithoutState);
        t = takeState();
        std::copy(cur_, cur_ + total_, t);
        // A store can overwrite the first word of a wide local and leave the second behind: an int
        // put into local 1 over a long in locals 1 and 2 orphans local 2. Such a leftover must not
        // count as half a value at the target.
        for (std::size_t i = 0; i < total_; ++i) {
            const bool second = t[i].code == type::kSecondWord;
            const bool follows = i > 0 && (t[i - 1].code == type::kLong || t[i - 1].code == type::kDouble);
            if (second && !follows) t[i] = ofCode(type::kUnusable);
        }
        // With 4 locals and 1 carried word, slots from 5 on are emptied. For a handler the whole
        // stack goes, and the caught object is then placed at its bottom.
        for (std::size_t i = locals_ + (handler >= 0 ? 0 : carried); i < total_; ++i) t[i] = ofCode(type::kEmpty);
        if (handler >= 0) t[locals_] = objectOf(catchClass);
        save(std::uint16_t(target), t);
        return;
    }
    if (handler < 0 && target < pc_) {
        // An uninitialised object is known by the pc that made it, so objects from two rounds of a
        // loop would look the same. Keeping one in a local across a backward branch is refused.
        for (std::size_t i = 0; i < locals_; ++i)
            if (cur_[i].code == type::kUninitialised) fail(err::kBackwardBranchUninitialised);
    }
    bool thisSeen = false;
    for (std::size_t i = 0; i < locals_; ++i) {
        if (!s_.typeAssignable(cur_[i], t[i])) fail(err::kBranchLocalNotAssignable);
        // typeAssignable ignores the creation site, so the target's slot is marked by hand as the
        // constructor's receiver.
        if (uninitialisedThis(cur_[i])) t[i].newSite = cur_[i].newSite, thisSeen = true;
    }
    // The stack needs no comparison for a handler, since catching an exception throws it away.
    if (handler >= 0) return;
    for (std::size_t i = 0; i < carried; ++i) {
        const TypeValue& from = cur_[locals_ + i];
        TypeValue& to = t[locals_ + i];
        // Together with the check after the loop this demands equal depths: here the target
        // expects fewer words, there it expects more.
        if (to.code == type::kEmpty) fail(err::kBranchSlotTargetLacks);
        if (!s_.typeAssignable(from, to)) fail(err::kBranchSlotNotAssignable);
        if (uninitialisedThis(from)) to.newSite = from.newSite, thisSeen = true;
    }
    for (std::size_t i = locals_ + carried; i < total_; ++i)
        if (t[i].code != type::kEmpty) fail(err::kBranchTargetMoreStack);
    // If no carried slot holds the receiver, the target could no longer tell that its constructor
    // call is outstanding.
    if (constructor_ && uninitThis_ && !thisSeen) fail(err::kBranchLosesUninitialisedThis);
}

// ---- resolution ------------------------------------------------------------------------

bool MethodWalk::access(bool write, std::uint16_t flags, VerifierClassRef declaring, VerifierClassRef object) {
    // A class that is not loaded counts as inaccessible; the callers turn false into their own
    // error numbers.
    if (!s_.module_.classAt(declaring)) return false;
    // The classes as this walk sees them: the current class from its own
    // descriptor, every other one through the module's view.
    struct Classes final : MemberAccessClasses {
        MethodWalk& w;
        explicit Classes(MethodWalk& walk) : w(walk) {}
        std::string_view package(VerifierClassRef c) {
            if (c == w.self_) return w.s_.textOf(w.s_.moduleIndex_, w.cls_.packageName);
            const VerifierClass* k = w.s_.module_.classAt(c);
            // A class that cannot be found has an empty package name.
            return k ? w.s_.textOf(k->module, k->packageName) : std::string_view{};
        }
        bool samePackage(std::uint32_t a, std::uint32_t b) override { return package(a) == package(b); }
        bool isSubclass(std::uint32_t sub, std::uint32_t of) override { return w.s_.classAssignable(sub, of); }
        bool privateSiblings(std::uint32_t, std::uint32_t declaring) override { return w.privateSiblings(declaring); }
    } classes(*this);
    return vmVerifyAccess(classes, {write, flags, self_, declaring, object});
}

// Both classes must carry the flag; one side alone does not open its private members.
bool MethodWalk::privateSiblings(VerifierClassRef declaring) {
    const VerifierClass* decl = s_.module_.classAt(declaring);
    return (cls_.flags & cflag::kSiblingPrivate) && decl && (decl->flags & cflag::kSiblingPrivate) &&
           s_.module_.isSibling(decl->module);
}

VerifierClassRef MethodWalk::classOfMethod(std::uint16_t module, std::uint16_t offset) {
    // Tries the module's classes in index order until classAt has no more. A method is recognised
    // by its code offset in one of the three lists. Callers treat no owner as a failure.
    for (unsigned i = 0;; ++i) {
        const VerifierClassRef ref = VerifierClassRef(module) << 16 | i;
        const VerifierClass* c = s_.module_.classAt(ref);
        if (!c) return kVerifierNoClass;
        for (const auto* list : {&c->virtualMethods, &c->instanceMethods, &c->staticMethods})
            if (std::find(list->begin(), list->end(), offset) != list->end()) return ref;
    }
}

// Pops the object and finds the field at fieldOffset_, leaving its type in scratch_. For a write
// the caller must have popped the value first, because the object lies beneath it.
void MethodWalk::resolveField(bool write) {
    const TypeValue object = pop();
    if (object.code != type::kObject && !uninitialisedThis(object)) fail(err::kFieldOfNoObject);
    VerifierClassRef cls = object.cls;
    // A hint replaces the static class for the lookup, provided the object fits it. Null has no
    // class of its own, so without a hint there is nothing to search.
    const VerifierClassRef hint = s_.fieldHint(std::uint16_t(operandPos_));
    if (hint != kVerifierNoClass) {
        if (!isNull(object) && !s_.classAssignable(object.cls, hint)) fail(err::kFieldObjectNotHinted);
        cls = hint;
    } else if (isNull(object)) {
        fail(err::kFieldOfNullWithoutHint);
    }
    const VerifierClass* c = s_.module_.classAt(cls);
    // instanceWords includes the superclasses' words, so any valid offset is below it.
    if (!c || fieldOffset_ >= c->instanceWords) unresolved(err::kFieldNotFound);
    // Up the superclass chain to the first class whose instance words do
    // not exceed the offset; the field belongs to the class below it.
    VerifierClassRef owner = cls;
    unsigned base = 0;
    // Say A has 2 words, B extends A with 5 and C extends B with 6. Offset 3 in a C moves up to B,
    // because B's 5 words exceed it, and stops there, because A's 2 do not. The owner is B and
    // base is 2.
    for (int depth = 0; depth < 256; ++depth) {
        const VerifierClass* oc = s_.module_.classAt(owner);
        VerifierClassRef super = kVerifierNoClass;
        if ((oc->superclass & 0xFF) != kUnresolvedSlot) s_.module_.resolveLocalClass(oc->module, oc->superclass, super);
        const VerifierClass* sc = super == kVerifierNoClass ? nullptr : s_.module_.classAt(super);
        if (!sc || sc->instanceWords <= fieldOffset_) {
            base = sc ? sc->instanceWords : 0;
            break;
        }
        owner = super;
    }
    // Before the other constructor has run, a constructor may touch only the fields its own class
    // declares, not inherited ones.
    if (uninitialisedThis(object)) {
        if (!constructor_) fail(err::kReceiverFieldOutsideConstructor);
        if (owner != object.cls) fail(err::kReceiverFieldOfSuperclass);
    }
    const VerifierClass* oc = s_.module_.classAt(owner);
    unsigned word = base;
    for (const VerifierField& f : oc->instanceFields) {
        const auto type = s_.typeListBytes(oc->module, f.type);
        // A one-byte list of long or double takes two words. If B above declares a long at 2 and
        // an int at 4, offset 3 matches neither start, so the loop ends and the lookup fails.
        const unsigned words = type.size() == 1 && (type[0] == 0x16 || type[0] == 0x1C) ? 2 : 1;
        if (word == fieldOffset_) {
            // An uninitialised receiver is not offered as the accessed object; the access rule
            // then sees none.
            const VerifierClassRef on = uninitialisedThis(object) ? kVerifierNoClass : object.cls;
            if (!access(write, f.flags, owner, on)) fail(err::kFieldNotFound);
            if (!decodeOne(oc->module, f.type, scratch_, scratchSlots_) || scratchSlots_ == 0)
                unresolved(err::kFieldNotFound);
            return;
        }
        word += words;
    }
    fail(err::kFieldNotFound);
}

void MethodWalk::resolveStatic(bool write) {
    // Searches classReg_ and then its superclasses for the first static with the slot number in
    // staticSlot_. Its type is left in scratch_.
    VerifierClassRef at = classReg_;
    for (int depth = 0; at != kVerifierNoClass && depth < 256; ++depth) {
        const VerifierClass* c = s_.module_.classAt(at);
        if (!c) break;
        for (const VerifierField& f : c->staticFields) {
            if (f.slot != staticSlot_) continue;
            if (!decodeOne(c->module, f.type, scratch_, scratchSlots_) || scratchSlots_ == 0)
                unresolved(err::kStaticNotFound);
            if (!access(write, f.flags, at, kVerifierNoClass)) fail(err::kStaticNotFound);
            return;
        }
        VerifierClassRef super = kVerifierNoClass;
        if ((c->superclass & 0xFF) != kUnresolvedSlot) s_.module_.resolveLocalClass(c->module, c->superclass, super);
        at = super;
    }
    // No class in the chain has the slot. A lenient class ends the method here, while a static
    // that exists but is inaccessible fails for every class.
    unresolved(err::kStaticNotFound);
}

void MethodWalk::resolveVirtual() {
    // The receiver is the deepest argument word and is counted in argWords_: with 3 words it is
    // top(2).
    if (argWords_ < 1 || std::size_t(argWords_) > sp_) fail(err::kStackUnderflow);
    const TypeValue receiver = top(std::size_t(argWords_) - 1);
    VerifierClassRef cls;
    if (receiver.code == type::kObject) cls = receiver.cls;
    else if (receiver.code == type::kArray) cls = s_.root_;
    else fail(err::kVirtualCallReceiver);
    const VerifierClassRef hint = s_.virtualHint(std::uint16_t(operandPos_));
    // As for fields, the hint takes over from the static class, and a null receiver cannot do
    // without one.
    if (hint != kVerifierNoClass) {
        if (!isNull(receiver) && !s_.classAssignable(cls, hint)) fail(err::kVirtualCallNotHinted);
        cls = hint;
    } else if (isNull(receiver)) {
        fail(err::kVirtualCallOnNull);
    }
    VerifierMethodRef entry;
    // The module's error numbers are passed on unchanged.
    if (const int e = s_.module_.virtualMethod(cls, vtIndex_, entry)) fail(e);
    if (entry.module == 0 && entry.codeOffset == 0) fail(err::kVirtualEntryEmpty);
    // Leaves the method in the registers a directly named method would use, so the same later
    // operations read its header and check its arguments.
    methodRef_ = entry;
    selected_ = entry.module;
}

// One constant of a text array: a constant image of the data section (its
// header at the offset, the data behind it) holding either a byte array,
// whose bytes are a text of the names region, or a char array, a counted
// run of its length + 1 there. Any other kind of constant fails 310.
void MethodWalk::textConstant(std::uint16_t constant) {
    constexpr std::uint32_t kArrayBit = 1u << 30, kByteElements = 2, kCharElements = 3;
    if (constant < 4) fail(err::kConstantBelowFour);
    if (std::size_t(constant) + 8 > s_.dataSize_) fail(err::kDataPastTheData);
    const auto low = s_.dataU16(std::size_t(constant) + 4), high = s_.dataU16(std::size_t(constant) + 6);
    if (!low || !high) fail(err::kDataPastTheData);
    // The kind word holds the array bit at 30, the element kind in bits 17 to 20 and the length in
    // the low 17. For example 0x40060005 is an array of kind 3, char, with length 5.
    const std::uint32_t kind = std::uint32_t(*high) << 16 | *low;
    const std::uint32_t elements = (kind >> 17) & 0x0F, length = kind & 0x1FFFF;
    const std::size_t data = std::size_t(constant) + 8;
    if (!(kind & kArrayBit)) fail(err::kConstantNotText);
    if (elements == kByteElements) {
        if (data < s_.namesStart_ || data >= s_.namesEnd_) fail(err::kNameOutsideNames);
        // The text must end before the region's last byte, leaving at least one byte behind it.
        if (data + length >= s_.namesEnd_) fail(err::kNameRunsToRegionEnd);
    } else if (elements == kCharElements) {
        if (data < s_.namesStart_ || data >= s_.namesEnd_) fail(err::kCountedRunOutsideNames);
        if (data + length + 1 >= s_.namesEnd_) fail(err::kCountedRunPastNames);
    } else {
        fail(err::kConstantNotText);
    }
}

// Checks the arguments against the callee's parameters and then handles its result. With
// fromLocals the call replaces this method: arguments come from the locals, nothing is pushed, and
// the callee's result must suit this method's own return type.
void MethodWalk::callArguments(bool fromLocals, bool flag) {
    // The buffers form a small stack of three. The normal path releases its buffer further down;
    // when an exception skips that, verifyBody resets the depth.
    if (s_.scratchDepth_ >= 3) fail(err::kScratchOverflow);
    auto& params = s_.scratch_[s_.scratchDepth_++];
    if (params.size() < total_ + 4) {
        s_.beforeAllocation(err::kOutOfMemoryTypeStates);
        params.resize(total_ + 4);
        s_.afterAllocation();
    }
    const std::size_t n = decode(calleeModule_, calleeParams_, params.data(), params.size(),
                                 fromLocals ? err::kTailCallParametersUndecodable : err::kCallParametersUndecodable);
    // If the instruction states its argument words, they must equal the decoded count, where a
    // long counts as two.
    if (argWords_ >= 0 && std::size_t(argWords_) != n)
        fail(fromLocals ? err::kTailCallParametersUndecodable : err::kCallWordsDiffer);
    argWords_ = int(n);
    // Parameter 0 pairs with local 0 or with the deepest argument: with 5 stack words and 3
    // parameters, the arguments are stack words 2, 3 and 4.
    for (std::size_t i = 0; i < n; ++i) {
        const TypeValue& arg = fromLocals ? cur_[i] : cur_[locals_ + sp_ - n + i];
        if (!fromLocals && n > sp_) fail(err::kStackUnderflow);
        // Not even a constructor's receiver may still be uninitialised here, so constructorCall,
        // which marks it initialised, has to run earlier in the script.
        if (arg.code == type::kUninitialised)
            fail(fromLocals ? err::kTailCallLocalUninitialised : err::kCallArgumentUninitialised);
        if (!s_.typeAssignable(arg, params[i]))
            fail(fromLocals ? err::kTailCallLocalNotAssignable : err::kCallArgumentNotAssignable);
    }
    // A protected method from another package may be called only on an object of the current class
    // or a subclass of it. Package names are compared as text, since their offsets belong to
    // different modules.
    if (!fromLocals && flag && n > 0 && (calleeFlags_ & mflag::kProtected) && !(calleeFlags_ & mflag::kConstructor)) {
        const VerifierClass* cc = s_.module_.classAt(calleeClass_);
        if (cc && s_.textOf(cc->module, cc->packageName) != s_.textOf(s_.moduleIndex_, cls_.packageName) &&
            !s_.typeAssignable(cur_[locals_ + sp_ - n], objectOf(self_)))
            fail(err::kProtectedCallReceiver);
    }
    // The arguments leave the stack before the result is pushed, so the result may use their room.
    if (!fromLocals) sp_ -= n;
    --s_.scratchDepth_;
    TypeValue ret[2];
    std::size_t slots = 0;
    if (!decodeOne(calleeModule_, calleeReturn_, ret, slots))
        fail(fromLocals ? err::kTailCallResultUndecodable : err::kCallResultUndecodable);
    if (fromLocals) {
        // Both results must have the same width, and the callee's must be assignable; two void
        // results agree with nothing to compare.
        TypeValue mine[2];
        std::size_t mySlots = 0;
        if (!decodeOne(s_.moduleIndex_, m_.returnType, mine, mySlots)) fail(err::kTailCallOwnResultUndecodable);
        if (mySlots != slots) fail(err::kTailCallResultWidth);
        if (slots > 0 && !s_.typeAssignable(ret[0], mine[0])) fail(err::kTailCallResultNotAssignable);
        return;
    }
    if (slots == 2 && ret[0].code != type::kLong && ret[0].code != type::kDouble) fail(err::kCallResultTwoSlotsNotWide);
    for (std::size_t i = 0; i < slots; ++i) push(ret[i]);
}

// Must run before callArguments: it needs the receiver still on the stack and turns it into an
// ordinary object.
void MethodWalk::constructorCall(bool fromLocal) {
    if (!(calleeFlags_ & mflag::kConstructor)) {
        // Any other method this form calls is the current class's own, a
        // superclass's, or a private one of a sibling-private class;
        // being accessible is not enough.
        if (calleeClass_ != self_ && !s_.classAssignable(self_, calleeClass_) &&
            !((calleeFlags_ & mflag::kPrivate) && privateSiblings(calleeClass_)))
            fail(err::kSpecialCallOutsideHierarchy);
        return;
    }
    std::size_t receiverSlot;
    if (fromLocal) {
        receiverSlot = 0;
    } else {
        TypeValue params[64];
        // Decoded just to learn how deep the receiver lies. With 2 locals, 4 stack words and 3
        // parameter words it is in slot 2 + 4 - 3 = 3.
        const std::size_t n = decode(calleeModule_, calleeParams_, params, 64, err::kConstructorCallWithoutReceiver);
        if (n == 0 || n > sp_) fail(err::kConstructorCallWithoutReceiver);
        receiverSlot = locals_ + sp_ - n;
    }
    const TypeValue receiver = cur_[receiverSlot];
    if (receiver.code != type::kUninitialised) fail(err::kConstructorCallInitialised);
    if (uninitialisedThis(receiver)) {
        // A constructor may pass its receiver to another constructor once.
        if (!uninitThis_) fail(err::kConstructorCallReceiverDone);
        // The receiver may go to another constructor of its own class or to one of the direct
        // superclass, not to a class further up.
        if (calleeClass_ != self_) {
            VerifierClassRef super = kVerifierNoClass;
            if ((cls_.superclass & 0xFF) != kUnresolvedSlot)
                s_.module_.resolveLocalClass(s_.moduleIndex_, cls_.superclass, super);
            if (super == kVerifierNoClass) fail(err::kSuperConstructorWithoutSuperclass);
            if (calleeClass_ != super) fail(err::kSuperConstructorOfOtherClass);
        }
        // A handler around this call could receive control with the receiver in a doubtful state,
        // so the call may not lie in a protected range.
        if (inHandlerRange()) fail(err::kSuperConstructorInHandlerRange);
        uninitThis_ = false;
    }
    // Copies of the same uninitialised object become initialised together. After creating an
    // object and duplicating it, two stack slots are equal, and the copy that outlives the call
    // must change too. Slots above the receiver hold arguments, which callArguments checks itself.
    for (std::size_t i = 0; i <= receiverSlot; ++i)
        if (cur_[i] == receiver) cur_[i] = objectOf(receiver.cls);
}

// ---- the micro-operations --------------------------------------------------------------

void MethodWalk::micro(std::uint8_t op, std::span<const std::uint8_t> script, std::size_t& at) {
    // A script that ends early reads as 0 bytes.
    auto scriptByte = [&] { return at < script.size() ? script[at++] : std::uint8_t(0); };
    auto local = [&](unsigned index, int error) {
        if (index >= locals_) fail(error);
        localIndex_ = index;
    };
    // Null passes for any kind. Otherwise an array of arrays allows just object access, boolean
    // and byte arrays share one access kind, and the remaining kinds must match exactly: an int
    // access to a char array fails.
    auto arrayCheck = [&](std::uint8_t t, const int errors[4]) {
        const TypeValue& a = top();
        if (isNull(a)) return;
        if (a.code != type::kArray) fail(errors[0]);
        if (a.dims > 1) {
            if (t != type::kObject) fail(errors[1]);
        } else if (a.element == type::kBoolean || a.element == type::kByte) {
            if (t != type::kBoolean && t != type::kByte) fail(errors[2]);
        } else if (a.element != t) {
            fail(errors[3]);
        }
    };
    // Offsets count from the position of the offset itself, not from the opcode, so callers note
    // ip_ before they read.
    auto branch = [&](std::size_t position, std::int32_t offset, bool excludeTop) {
        branchTo(std::size_t(std::int64_t(position) + offset), -1, excludeTop);
    };
    auto lookupSwitch = [&](unsigned keyWidth, int order) {
        if (ip_ + 2 > end_) fail(err::kSwitchCountPastEnd);
        const std::uint16_t count = u16();
        // Needs the pairs and the closing default offset: 3 pairs with 4-byte keys take 3 * 6 + 2
        // = 20 bytes.
        if (ip_ + std::size_t(count) * (keyWidth + 2) + 2 > end_) fail(err::kSwitchPairsPastEnd);
        std::int64_t previous = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::int64_t key = keyWidth == 4 ? std::int64_t(std::int32_t(u32())) : std::int64_t(std::int16_t(u16()));
            // Keys must rise strictly, so a duplicate is refused as well. The first has no
            // predecessor; the starting 0 is not compared with it.
            if (i > 0 && key <= previous) fail(order);
            previous = key;
            const std::size_t position = ip_;
            branch(position, std::int16_t(u16()), false);
        }
        // The default branch follows the last pair.
        const std::size_t position = ip_;
        branch(position, std::int16_t(u16()), false);
    };
    // Loads the callee registers from the header at methodRef_; the argument and flag checks read
    // them afterwards.
    auto calleeFromRef = [&] {
        const auto header = s_.methodHeaderIn(methodRef_.module, methodRef_.codeOffset);
        if (!header) fail(err::kCallPastTheCode);
        calleeModule_ = methodRef_.module;
        calleeParams_ = header->params;
        calleeReturn_ = header->returnType;
        calleeFlags_ = header->flags;
        calleeKnown_ = true;
    };
    auto calleeClass = [&] {
        calleeClass_ = classOfMethod(methodRef_.module, methodRef_.codeOffset);
        if (calleeClass_ == kVerifierNoClass) fail(err::kMethodInNoClass);
    };
    auto widthMatches = [&](std::size_t words) { return scratchSlots_ == words; };
    auto extraFieldCheck = [&](int error) {
        // The slot that is the stack top once the value and the receiver
        // are gone, when there is one.
        if (locals_ + sp_ == 0) return;
        const TypeValue& below = cur_[locals_ + sp_ - 1];
        // A newly made object waiting for its constructor may not lie there; the constructor's own
        // receiver may.
        if (below.code == type::kUninitialised && !uninitialisedThis(below)) fail(error);
    };

    switch (op) {
    case 0: {
        // Works on the top slot in place. An int[][] becomes an int[], an int[] an int, and null
        // stays null.
        TypeValue& a = top();
        if (isNull(a)) break;
        if (a.code != type::kArray) fail(err::kElementOfNoArray);
        if (--a.dims == 0) a = a.element == type::kObject ? objectOf(a.cls) : ofCode(std::uint8_t(a.element));
        break;
    }
    case 1: callArguments(false, scriptByte() != 0); break;
    case 2: callArguments(true, false); break;
    case 3: if (calleeFlags_ & mflag::kConstructor) fail(err::kPlainCallOfConstructor); break;
    case 4: if (calleeFlags_ & mflag::kClassInit) fail(err::kPlainCallOfClassInit); break;
    case 5: if (calleeFlags_ & mflag::kStatic) fail(err::kPlainCallOfStatic); break;
    case 6: {
        // A direct call may go to a sibling module or to a final method. Otherwise a version above
        // 74 refuses it, and older ones still allow it when the callee's package name starts with
        // "java".
        if (s_.module_.isSibling(methodRef_.module) || (calleeFlags_ & mflag::kFinal)) break;
        if (s_.codfileVersion_ > 74) fail(err::kDirectCallOutsideSiblings);
        calleeClass();
        const VerifierClass* c = s_.module_.classAt(calleeClass_);
        if (!c || !s_.textOf(c->module, c->packageName).starts_with("java")) fail(err::kDirectCallOutsideRuntime);
        break;
    }
    case 7:
        calleeClass();
        if (!access(false, calleeFlags_, calleeClass_, kVerifierNoClass)) fail(err::kCallInaccessible);
        break;
    case 8: {
        calleeClass();
        // Asked without the object. When that is refused, a protected method is still allowed if
        // its class is this class or a subclass and the receiver fits it.
        if (access(false, calleeFlags_, calleeClass_, kVerifierNoClass)) break;
        if (!(calleeFlags_ & mflag::kProtected)) fail(err::kVirtualCallInaccessible);
        if (!s_.classAssignable(calleeClass_, self_)) fail(err::kVirtualCallProtectedOutside);
        const TypeValue& receiver = top(std::size_t(std::max(argWords_, 1)) - 1);
        if (!isNull(receiver) && !s_.typeAssignable(receiver, objectOf(calleeClass_)))
            fail(err::kVirtualCallProtectedReceiver);
        break;
    }
    // Script byte 80 selects the form whose receiver is local 0 instead of a stack argument.
    case 9: calleeClass(); constructorCall(scriptByte() == 80); break;
    case 10: {
        const VerifierClass* c = s_.module_.classAt(classReg_);
        if (!c || (c->flags & (cflag::kAbstract | cflag::kInterface))) fail(err::kNewOfAbstract);
        break;
    }
    case 11: top() = classValue(classReg_); break;
    case 12: top() = arrayOf(std::uint8_t(dims_), primType_, kVerifierNoClass); break;
    case 13: top() = arrayOf(std::uint8_t(dims_), type::kObject, interfaceToRoot(classReg_)); break;
    case 14: push(top()); break;
    case 15: { const TypeValue a = top(1), b = top(); push(a), push(b); break; }
    // The words 1 2 3, top last, become 2 3 1 2 3.
    case 16: { const TypeValue a = pop(), b = pop(), c = pop(); push(b), push(a), push(c), push(b), push(a); break; }
    case 17: {
        // The words 1 2 3 4 become 3 4 1 2 3 4.
        const TypeValue d = pop(), c = pop(), b = pop(), a = pop();
        push(c), push(d), push(a), push(b), push(c), push(d);
        break;
    }
    // The words 1 2 become 2 1 2, and in the next operation 1 2 3 become 3 1 2 3.
    case 18: { const TypeValue b = pop(), a = pop(); push(b), push(a), push(b); break; }
    case 19: { const TypeValue c = pop(), b = pop(), a = pop(); push(c), push(a), push(b), push(c); break; }
    case 20: fail(err::kInvalidOpcode);
    case 21:
        resolveField(false);
        if (!widthMatches(2)) fail(err::kWideFieldReadWidth);
        push(scratch_[0]), push(ofCode(type::kSecondWord));
        break;
    case 22:
        // A wide value needs the following local as well.
        if (localIndex_ + 1 >= locals_) fail(err::kWideLoadOfLastLocal);
        push(slot(localIndex_)), push(slot(localIndex_ + 1));
        break;
    case 23: pop(); break;
    case 24: slot(localIndex_) = pop(); break;
    case 25: {
        if (localIndex_ + 1 >= locals_) fail(err::kWideStoreIntoLastLocal);
        const TypeValue second = pop();
        slot(localIndex_) = pop(), slot(localIndex_ + 1) = second;
        break;
    }
    case 26: {
        // The lookup uses registers alone, so it can come before the value is popped, and its
        // answer in scratch_ is there to compare with.
        resolveStatic(true);
        if (!widthMatches(1)) fail(err::kStaticWriteWidth);
        const TypeValue v = pop();
        if (v.code == type::kUninitialised) fail(err::kStaticWriteUninitialised);
        if (!s_.typeAssignable(v, scratch_[0])) fail(err::kStaticWriteNotAssignable);
        break;
    }
    case 27: {
        resolveStatic(true);
        if (!widthMatches(2)) fail(err::kWideStaticWriteWidth);
        const TypeValue second = pop(), v = pop();
        if (!s_.typeAssignable(v, scratch_[0])) fail(err::kWideStaticWriteNotAssignable);
        if (second.code != type::kSecondWord) fail(err::kWideStaticWriteSecondWord);
        break;
    }
    case 28:
        resolveField(false);
        if (!widthMatches(1)) fail(err::kFieldReadWidth);
        push(scratch_[0]);
        break;
    case 29: push(ofCode(typeReg_)); break;
    case 30: pushWide(typeReg_); break;
    case 31: push(ofCode(type::kInt)); break;
    case 32: push(ofCode(type::kFloat)); break;
    case 33: push(slot(localIndex_)); break;
    case 34: pushWide(type::kLong); break;
    case 35: pushWide(type::kDouble); break;
    case 36:
        resolveStatic(false);
        if (!widthMatches(2)) fail(err::kWideStaticReadWidth);
        push(scratch_[0]), push(ofCode(type::kSecondWord));
        break;
    case 37: push(objectOf(kVerifierNoClass)); break;
    case 38: push(objectOf(s_.string_)); break;
    case 39:
        resolveStatic(false);
        if (!widthMatches(1)) fail(err::kStaticReadWidth);
        push(scratch_[0]);
        break;
    case 40: push(objectOf(s_.classClass_)); break;
    case 41: push(arrayOf(1, primType_, kVerifierNoClass)); break;
    case 42:
        // Sizes may be given for fewer dimensions than the type has, as in new int[3][4][] with
        // dims_ 3 and dimCount_ 2, but not for more.
        if (dims_ < dimCount_) fail(err::kPrimitiveArrayDimensions);
        push(arrayOf(std::uint8_t(dims_), primType_, kVerifierNoClass));
        break;
    case 43:
        if (dims_ < dimCount_) fail(err::kClassArrayDimensions);
        push(arrayOf(std::uint8_t(dims_), type::kObject, interfaceToRoot(classReg_)));
        break;
    case 44: push(arrayOf(1, type::kObject, interfaceToRoot(classReg_))); break;
    // The pc serves as the creation site, which tells this object from others of the same class
    // until its constructor has run.
    case 45: push(TypeValue{interfaceToRoot(classReg_), std::uint16_t(pc_), 0, type::kUninitialised, 0}); break;
    case 46: {
        // Popped first, because resolveField expects the object on top.
        const TypeValue v = pop();
        resolveField(true);
        if (!widthMatches(1)) fail(err::kFieldWriteWidth);
        extraFieldCheck(err::kFieldWriteOverUninitialised);
        if (v.code == type::kUninitialised) fail(err::kFieldWriteUninitialised);
        if (!s_.typeAssignable(v, scratch_[0])) fail(err::kFieldWriteNotAssignable);
        break;
    }
    case 47: {
        const TypeValue second = pop(), v = pop();
        resolveField(true);
        if (!widthMatches(2)) fail(err::kWideFieldWriteWidth);
        extraFieldCheck(err::kWideFieldWriteOverUninitialised);
        if (!s_.typeAssignable(v, scratch_[0])) fail(err::kWideFieldWriteNotAssignable);
        if (second.code != type::kSecondWord) fail(err::kWideFieldWriteSecondWord);
        break;
    }
    case 48: case 49: {
        const bool two = op == 49;
        TypeValue ret[2];
        std::size_t slots = 0;
        if (!decodeOne(s_.moduleIndex_, m_.returnType, ret, slots))
            fail(two ? err::kWideReturnTypeUndecodable : err::kReturnTypeUndecodable);
        // The instruction's width must match the declared type, so a void method fails here.
        if (slots != (two ? 2u : 1u)) fail(two ? err::kWideReturnWidth : err::kReturnWidth);
        if (two) {
            const TypeValue second = pop(), v = pop();
            if (second.code != type::kSecondWord || !s_.typeAssignable(v, ret[0])) fail(err::kWideReturnNotAssignable);
        } else if (!s_.typeAssignable(pop(), ret[0])) {
            fail(err::kReturnNotAssignable);
        }
        break;
    }
    case 50: {
        // A constructor may not return while its receiver is still uninitialised.
        if (constructor_ && uninitThis_) fail(err::kReturnBeforeSuperConstructor);
        TypeValue ret[2];
        std::size_t slots = 0;
        if (!decodeOne(s_.moduleIndex_, m_.returnType, ret, slots)) fail(err::kVoidReturnTypeUndecodable);
        if (slots != 0) fail(err::kVoidReturnNotVoid);
        break;
    }
    case 51: { const TypeValue b = pop(), a = pop(); push(b), push(a); break; }
    // The next step then ignores the current state and starts from a fixed one.
    case 52: flowEnded_ = true; break;
    case 53: { scriptByte(); typeReg_ = scriptByte(); break; }
    case 54: {
        // The module must be loaded and the offset inside its code before calleeFromRef reads a
        // header there. The verified module is measured by its own block size.
        if (methodRef_.module > 512) fail(err::kModuleSlotBeyond);
        if (methodRef_.module != s_.moduleIndex_ && s_.module_.moduleCode(methodRef_.module).empty())
            fail(err::kModuleNotLoaded);
        const std::size_t size = methodRef_.module == s_.moduleIndex_ ? s_.codeSize_
                                                                      : s_.module_.moduleCode(methodRef_.module).size();
        if (methodRef_.codeOffset >= size) fail(err::kCallPastTheCode);
        calleeFromRef();
        break;
    }
    case 56: if (!intLike(slot(localIndex_).code)) fail(err::kIncrementOfNonInt); break;
    case 57: if (u16() > s_.word2_) fail(err::kInterfaceCallReservedWord); break;
    case 58: { const std::size_t p = ip_; branch(p, std::int8_t(u8()), false); break; }
    case 59: { const std::size_t p = ip_; branch(p, std::int16_t(u16()), false); break; }
    case 60: case 61: {
        // The offset's place is fixed from the opcode, whatever earlier operations have read. The
        // top word is not carried to the target.
        ip_ = pc_ + (op == 60 ? 2 : 3);
        const std::size_t p = ip_;
        branch(p, std::int16_t(u16()), true);
        break;
    }
    // The instruction names no argument count, so the one left by an earlier call is cleared.
    case 62: methodRef_ = {selected_, u16()}; argWords_ = -1; break;
    case 63: {
        const std::uint8_t index = u8();
        if (index == kUnresolvedSlot) unresolved(err::kClassOperandUnresolved);
        unsigned count = 0;
        // Only the verified module reports its class count; for another one the classes are
        // counted by asking until none is left.
        if (selected_ == s_.moduleIndex_) count = s_.module_.classCount();
        else while (s_.module_.classAt(VerifierClassRef(selected_) << 16 | count)) ++count;
        if (index >= count) fail(err::kClassOperandBeyond);
        classReg_ = VerifierClassRef(selected_) << 16 | index;
        const VerifierClassRef hint = s_.classHint(std::uint16_t(operandPos_));
        if (hint != kVerifierNoClass) {
            // A hint may narrow the named class to a subclass, never replace it with an unrelated
            // one.
            if (!s_.classAssignable(hint, classReg_)) fail(err::kClassOperandNotHinted);
            classReg_ = hint;
        }
        // Of the class flags the mask keeps bits 0, 2 and 3. Bit 1, which means private for
        // members, is left out.
        if (!access(false, std::uint16_t(s_.module_.classAt(classReg_)->flags & 0xD), classReg_, kVerifierNoClass))
            fail(err::kClassOperandInaccessible);
        break;
    }
    case 64: {
        const std::uint8_t moduleSlot = u8();
        if (moduleSlot == kUnresolvedSlot) unresolved(err::kModuleOperandUnresolved);
        std::uint16_t module = 0;
        if (const int e = s_.module_.selectModule(moduleSlot, module)) fail(e);
        selected_ = module;
        break;
    }
    case 65: selected_ = s_.moduleIndex_; break;
    case 66: ip_ += scriptByte(); break;
    case 67: {
        const std::uint8_t n = scriptByte();
        for (unsigned i = 0; i < n; ++i)
            if (u8() != 0xFF) fail(err::kReservedOperand);
        break;
    }
    case 68: ++ip_; break;
    case 69: dims_ = u8(); if (dims_ == 0) fail(err::kArrayOfNoDimensions); break;
    case 70: fieldOffset_ = u8(); break;
    // Reaches the offsets 256 to 511 that one byte cannot express.
    case 71: fieldOffset_ = u8() + 256u; break;
    case 72: {
        const std::uint16_t ref = u16();
        if (ref == 0xFFFF) unresolved(err::kInterfaceMethodOperandUnresolved);
        const auto d = s_.dataSection();
        const std::uint16_t start = *s_.dataU16(16), stop = *s_.dataU16(18);
        // The record is 8 bytes long and must lie whole inside its region. Records follow each
        // other without gaps, so with a start of 64 the valid references are 64, 72, 80 and so on.
        if (ref < start || std::size_t(ref) + 8 > stop || std::size_t(ref) + 8 > d.size())
            fail(err::kInterfaceMethodRefOutside);
        if ((ref - start) % 8 != 0) fail(err::kMisaligned);
        calleeModule_ = s_.moduleIndex_;
        // The record supplies the parameter and return lists directly, as no method header is
        // chosen for an interface call. Its flags are 0, so the checks on callee flags find
        // nothing set.
        calleeParams_ = *s_.dataU16(ref + 4u);
        calleeReturn_ = *s_.dataU16(ref + 6u);
        calleeFlags_ = 0;
        s_.checkTypeList(calleeParams_);
        s_.checkTypeList(calleeReturn_);
        break;
    }
    case 73: local(u8(), err::kLocalOperandBeyond); break;
    case 74: local(u16(), err::kWideLocalOperandBeyond); break;
    // The local's number is part of the opcode and comes from the script, not from the bytecode.
    case 75: local(scriptByte(), err::kImpliedLocalBeyond); break;
    case 77: argWords_ = u8(); break;
    case 78: {
        dimCount_ = u8();
        if (dimCount_ == 0) fail(err::kMultiArrayNoDimensions);
        // One int-like size is popped for each dimension named by the operand.
        for (unsigned i = 0; i < dimCount_; ++i)
            if (!intLike(pop().code)) fail(err::kMultiArrayDimensionNotInt);
        break;
    }
    case 81: primType_ = u8(); if (!primitive(primType_)) fail(err::kNewArrayOfNoPrimitive); break;
    case 82: {
        const std::uint8_t element = u8();
        if (!primitive(element)) fail(err::kArrayConstantOfNoPrimitive);
        const std::uint16_t count = u16(), offset = u16();
        // Bytes for each element in the data section: three longs take 24, three chars 6.
        const std::size_t width = element <= 2 ? 1 : element <= 4 ? 2 : element == 5 || element == 11 ? 4 : 8;
        if (offset < s_.namesStart_ || offset >= s_.namesEnd_) fail(err::kCountedRunOutsideNames);
        if (std::size_t(offset) + std::size_t(count) * width >= s_.namesEnd_) fail(err::kCountedRunPastNames);
        push(arrayOf(1, element, kVerifierNoClass));
        break;
    }
    case 83: staticSlot_ = u16(); break;
    case 84: s_.checkName(u16(), false); break;
    case 85: {
        const std::uint16_t length = u16(), offset = u16();
        if (offset < s_.namesStart_ || offset >= s_.namesEnd_) fail(err::kCountedRunOutsideNames);
        if (std::size_t(offset) + length >= s_.namesEnd_) fail(err::kCountedRunPastNames);
        break;
    }
    // One byte holds both values: 0x0E gives index 3 and (2) + 1 = 3 argument words. Larger
    // indexes or counts need the next form.
    case 86: { const std::uint8_t b = u8(); vtIndex_ = b >> 2; argWords_ = (b & 3) + 1; resolveVirtual(); break; }
    case 87: vtIndex_ = u16(); argWords_ = u8(); resolveVirtual(); break;
    case 92: lookupSwitch(4, err::kWideSwitchKeysOrder); break;
    case 93: for (unsigned n = u8(), i = 0; i < n; ++i) push(ofCode(type::kInt)); break;
    case 94: lookupSwitch(2, err::kSwitchKeysOrder); break;
    case 95: {
        if (ip_ + 2 > end_) fail(err::kTableSwitchCountPastEnd);
        const std::uint16_t count = u16();
        // Behind the count come four bytes that are read without a check, then two bytes for each
        // target.
        if (ip_ + 4 + std::size_t(count) * 2 > end_) fail(err::kTableSwitchPastEnd);
        u32();
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t position = ip_;
            branch(position, std::int16_t(u16()), false);
        }
        break;
    }
    case 96: {
        if (ip_ + 2 > end_) fail(err::kTextArrayPastEnd);
        const std::uint16_t count = u16();
        if (ip_ + std::size_t(count) * 2 > end_) fail(err::kTextArrayPastEnd);
        for (unsigned i = 0; i < count; ++i) textConstant(u16());
        push(arrayOf(1, type::kObject, s_.string_));
        break;
    }
    case 97: if (!isNull(top()) && top().code != type::kArray) fail(err::kArrayLengthOfNoArray); break;
    case 98: {
        static constexpr int e[4] = {err::kArrayAccessNoArray, err::kArrayAccessNestedKind,
                                     err::kArrayAccessByteKind, err::kArrayAccessElementKind};
        arrayCheck(scriptByte(), e);
        break;
    }
    case 99: {
        static constexpr int e[4] = {err::kTypedArrayAccessNoArray, err::kTypedArrayAccessNestedKind,
                                     err::kTypedArrayAccessByteKind, err::kTypedArrayAccessElementKind};
        arrayCheck(typeReg_, e);
        break;
    }
    case 100: {
        // The array, index and value were popped; they lie above the top.
        const std::size_t base = locals_ + sp_;
        // Array, index and value lie at base, base + 1 and base + 2. This holds as long as the
        // script has pushed nothing since popping them.
        if (base + 3 > total_) fail(err::kStackUnderflow);
        const TypeValue array = cur_[base], value = cur_[base + 2];
        if (isNull(array)) break;
        // Storing a plain object into a one-dimensional array is not checked here; Java checks the
        // element class when the store runs. Nested arrays and array values are checked: a value
        // for a String[][] must fit String[].
        if (array.dims > 1 || value.code == type::kArray) {
            const TypeValue element = array.dims > 1
                ? TypeValue{array.cls, 0, array.element, type::kArray, std::uint8_t(array.dims - 1)}
                : objectOf(array.cls);
            if (!s_.typeAssignable(value, element)) fail(err::kArrayStoreNotAssignable);
        }
        break;
    }
    case 101: if (!intLike(top().code)) fail(err::kIntExpected); break;
    case 102:
        // The kind is in the lower word and the marker on top; testing both keeps halves of
        // different values from passing as one.
        if (top(1).code != type::kLong) fail(err::kLongExpected);
        if (top().code != type::kSecondWord) fail(err::kLongSecondWordExpected);
        break;
    case 103: if (top().code != type::kFloat) fail(err::kFloatExpected); break;
    case 104:
        if (top(1).code != type::kDouble) fail(err::kDoubleExpected);
        if (top().code != type::kSecondWord) fail(err::kDoubleSecondWordExpected);
        break;
    case 105:
        // A type register of int accepts all the int-like kinds; other kinds must match exactly.
        if (typeReg_ == type::kInt) {
            if (!intLike(top().code)) fail(err::kTypedIntExpected);
        } else if (top().code != typeReg_) {
            fail(err::kTypedOneWordExpected);
        }
        break;
    case 106:
        if (top(1).code != typeReg_) fail(err::kTypedWideExpected);
        if (top().code != type::kSecondWord) fail(err::kTypedSecondWordExpected);
        break;
    case 107: if (!reference(top().code)) fail(err::kReferenceExpected); break;
    case 108:
        if (top().code == type::kUninitialised) fail(err::kReferenceUninitialised);
        if (!reference(top().code)) fail(err::kReferenceExpected);
        break;
    // Null passes here and in the string check below, as it fits any object type.
    case 109: if (!s_.typeAssignable(top(), objectOf(s_.throwable_))) fail(err::kThrowOfNonThrowable); break;
    case 110: if (!s_.typeAssignable(top(), objectOf(s_.string_))) fail(err::kStringExpected); break;
    case 111: {
        const std::uint8_t n = scriptByte();
        // n counts from 1, so 1 means the top word.
        if (!oneWord(top(n - 1u).code)) fail(err::kOneWordExpected);
        break;
    }
    case 112: {
        const std::uint8_t n = scriptByte();
        const TypeValue& below = top(n);
        const bool wideStart = below.code == type::kLong || below.code == type::kDouble;
        // Two words may be moved together if they form one wide value or are two single ones. With
        // n = 1 these are top(1) and top(0); a pair that would cut a long in half fails.
        if (!wideStart && !(oneWord(below.code) && oneWord(top(n - 1u).code))) fail(err::kWordPairExpected);
        break;
    }
    default: break; // 76, 79, 80 and unknown values do nothing
    }
}

} // namespace

void VerifierState::verifyBody(const VerifierClass& cls, std::uint16_t classIndex, const VerifiedMethod& method) {
    MethodWalk walk(*this, cls, classIndex, method);
    try {
        // A VerifyFailure is not caught here; it passes through to the driver and ends the whole
        // check.
        walk.run();
    } catch (const EndMethod&) {
        // A lenient class left the rest of this method unchecked; its
        // hinted positions go unused.
        for (HintList& list : hints_) list.skipTo(std::size_t(method.codeOffset) + method.codeLength);
    }
    // The method's states go back to the pool.
    for (TypeValue* state : savedStates_) pool_.give(state);
    // Clearing keeps the capacity, so save seldom needs to allocate again for the next method.
    savedPcs_.clear();
    savedStates_.clear();
    // A method that ended inside callArguments has not released its buffer.
    scratchDepth_ = 0;
}

} // namespace tarnel::jvm
