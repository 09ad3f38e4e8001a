#include "jvm/core/Interpreter.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ArrayResize.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/Exceptions.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FloatChain.h"
#include "jvm/core/HostServices.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/NativeTable.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/Profiler.h"
#include "jvm/core/ProxyDispatch.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/SoftFloat.h"
#include "jvm/core/StatusCodes.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace tarnel::jvm {

namespace {

// VMError reasons.
constexpr std::uint8_t kReasonBreakpoint = 16;
constexpr std::uint8_t kReasonUndefinedOpcode = 17;
constexpr std::uint8_t kReasonBreakpoint2 = 18;
// Superclass chains are at most this long; a longer one is damaged data.
constexpr std::uint32_t kMaxClassChain = 1024;

VmThread* gCurrentThread = nullptr;  // the thread being interpreted

// The chain's working values.
struct Regs {
    const std::uint8_t* pc;  // next byte
    std::uint32_t* sp;       // first free slot
    std::uint32_t* locals;   // local 0 of the top frame
    std::int32_t budget;
};

inline std::int32_t s8(const std::uint8_t* p) { return static_cast<std::int8_t>(*p); }
inline std::int32_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(rdU16(p)); }
// A long or double in two stack or local words, the low word first: one
// 64-bit access on this little-endian host, so that a value stored whole is
// loaded whole (store forwarding) and not as two halves.
static_assert(std::endian::native == std::endian::little);
inline std::uint64_t getLong(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void putLong(void* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline std::int32_t asInt(std::uint32_t v) { return static_cast<std::int32_t>(v); }
inline std::int64_t asLong(std::uint64_t v) { return static_cast<std::int64_t>(v); }

#define TARNEL_INLINE [[gnu::always_inline]] inline

// The working values stored into the thread (and the code pointer into the
// VM) before a service that may look at the thread, collect or move objects.
TARNEL_INLINE void save(VmThread* t, const Regs& r) {
    t->stackTop = r.sp;
    t->pc = static_cast<std::uint16_t>(r.pc - t->module->codeBase);
    t->budget = static_cast<std::uint32_t>(r.budget);
    t->vm->interpreterCodePointer = r.pc;
}

VmStatus vmError(VmInstance* vm, std::uint8_t reason) { return vmSetErrorReason(vm, reason); }

VmModule* slotModule(VmInstance* vm, const VmModule* m, std::uint32_t slot) {
    return vmModuleTableGet(vm, vmModuleSlotToIndex(m, slot));
}

// Operands the linker left unresolved: a module slot or class index of 255,
// a member reference of 0xFFFF (a field word of 255 in the narrow forms).
// Verified code never holds one; code that a lenient class left unchecked
// may, and meets NoClassDefFoundError (a class or module) or Error (a
// member) there instead of reading through it.
constexpr std::uint32_t kUnresolvedIndex = 255, kUnresolvedMember = 0xFFFF;

// --- objects and arrays --------------------------------------------------------------

inline bool inRam(const VmInstance* vm, ObjectRef ref) { return (vm->handles.entries[vmRefHandle(ref)] & 2u) != 0; }

// Reference resolution for the handlers. The handle entries and the RAM chunk
// table are made with the VM and stay in place for its whole life, so the
// chain holds both addresses instead of reading them from the VM record at
// every object access (where any byte store could have changed them as far
// as the compiler knows).
struct Objects {
    const VmInstance* vm;
    const std::uint32_t* entries;
    const DeviceAddr* ramChunks;

    TARNEL_INLINE bool inRam(ObjectRef ref) const { return (entries[vmRefHandle(ref)] & 2u) != 0; }
    // The data of an object whose handle entry is `e`.
    TARNEL_INLINE std::uint8_t* dataOf(std::uint32_t e, ObjectRef ref) const {
        std::uint8_t* chunk = (e & 2u) ? reinterpret_cast<std::uint8_t*>(std::uintptr_t{ramChunks[e >> 16]})
                                       : devPtr(vm->recordPointerTable[e >> 16]);
        return chunk + vmHandleEntryOffset(e) + 4 * (ref & 0x3FFF);
    }
    TARNEL_INLINE std::uint8_t* data(ObjectRef ref) const { return dataOf(entries[vmRefHandle(ref)], ref); }
    TARNEL_INLINE std::uint8_t* header(ObjectRef ref) const { return data(ref) - 8; }
};

// Writable data of an object: in place in RAM, else through copy-on-write.
VmStatus writableData(VmInstance* vm, ObjectRef ref, std::uint8_t** out) {
    if (vmRefHandle(ref) == 0) return status::kNullPointer;
    if (inRam(vm, ref)) {
        *out = vmRefToAddress(vm, ref);
        return status::kOk;
    }
    *out = vmMakeWritable(vm, ref);
    if (*out) return status::kOk;
    return vmObjectInReadOnlyGroup(vmRefToHeader(vm, ref)) ? status::kGroupReadOnly : status::kOutOfMemory;
}

// Element windows: for each element kind the last two arrays whose elements
// the handlers reached, each as a range of indexes that lies in one block of
// RAM (a contiguous array, or one piece of a pieced array) and the address
// that index 0 would have in that block. A loop over an array then finds its
// element with two compares, without resolving the array, its header or its
// piece. Only RAM blocks get a window, so stores go through it as well, and
// a window always lies inside the array, so a hit is in bounds. Objects move
// only inside services, and the handlers drop every window before they run
// one (and whenever the loop has run one).
struct ElementWindows {
    static constexpr unsigned kKinds = 5, kWays = 2;
    static constexpr unsigned kRefKind = 4;  // references: apart from the ints they are used with
    std::uint32_t span[kKinds * kWays];      // indexes in the window; 0: no window
    std::uint32_t first[kKinds * kWays];     // its first index
    ObjectRef array[kKinds * kWays];
    std::uintptr_t base[kKinds * kWays];     // address of index 0, shifted by the element size
    std::uint8_t used[kKinds];               // the way of each kind that found an element last

    ObjectRef lengthOf;                      // the array whose length the handlers read last; 0: none
    std::uint32_t length;

    // Per kind the last pieced array in RAM whose piece the handlers looked
    // up, with its piece table: a loop that strides over a large array
    // reaches another piece at every step, and finds it from here without
    // resolving the array again.
    ObjectRef pieced[kKinds];                // 0: none
    std::uint32_t piecedLength[kKinds];
    std::uint32_t pieceLog[kKinds];          // log2 of the elements of one piece
    const std::uint8_t* pieceTable[kKinds];

    TARNEL_INLINE void clear() {
        std::memset(span, 0, sizeof span);
        std::memset(pieced, 0, sizeof pieced);
        lengthOf = 0;
    }
    TARNEL_INLINE void reset() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

    // The element's address when the window of this kind in that way holds it.
    template <class Element>
    TARNEL_INLINE bool hit(unsigned kind, unsigned way, ObjectRef a, std::uint32_t index, std::uint32_t shift, Element** out) {
        const unsigned k = kind * kWays + way;
        if (array[k] == a && index - first[k] < span[k]) {
            used[kind] = static_cast<std::uint8_t>(way);
            *out = reinterpret_cast<Element*>(base[k] + (std::uintptr_t{index} << shift));
            return true;
        }
        return false;
    }
    // The element's address when a window of this kind holds it.
    TARNEL_INLINE bool find(unsigned kind, ObjectRef a, std::uint32_t index, std::uint32_t shift, std::uint8_t** out) {
        if (hit(kind, 0, a, index, shift, out)) [[likely]]
            return true;
        return hit(kind, 1, a, index, shift, out);
    }
    // A new window takes the way not used last, so that two arrays used in
    // turn (or two places of one pieced array) both keep theirs, and an array
    // used at every step keeps its own while others come and go.
    TARNEL_INLINE void add(unsigned kind, ObjectRef a, std::uint32_t from, std::uint32_t count, std::uintptr_t zero) {
        const unsigned way = used[kind] ^ 1u, k = kind * kWays + way;
        used[kind] = static_cast<std::uint8_t>(way);
        span[k] = count;
        first[k] = from;
        array[k] = a;
        base[k] = zero;
    }
};

// The element of a pieced array (large arrays are), its index checked,
// through the piece table that is its data. `ram` says whether the piece
// lies in RAM; a RAM piece is added to the windows.
TARNEL_INLINE std::uint8_t* pieceElement(const Objects& objects, ElementWindows& windows, unsigned kind,
                                         ObjectRef array, const std::uint8_t* table, bool tableInRam,
                                         std::uint32_t length, std::uint32_t index, std::uint32_t shift, bool* ram) {
    const std::uint32_t pieceShift = vmPiecedArrayShift(table), mask = vmPiecedArrayOffsetMask(table);
    const std::uint32_t offset = index << shift;
    const std::uint32_t p = offset >> pieceShift;
    const ObjectRef piece = vmPiecedArrayPiece(table, p);
    const std::uint32_t e = objects.entries[vmRefHandle(piece)];
    *ram = (e & 2u) != 0;
    std::uint8_t* const pd = objects.dataOf(e, piece);
    // A window covers the indexes whose bytes lie in this piece; pieces of
    // whole elements only (and masks of one piece size), as the arrays make.
    if (*ram && pieceShift < 32 && mask == (1u << pieceShift) - 1 && shift < pieceShift) {
        const std::uint32_t from = (p << pieceShift) >> shift;
        const std::uint32_t to = std::min(length, ((p + 1) << pieceShift) >> shift);
        windows.add(kind, array, from, to - from,
                    reinterpret_cast<std::uintptr_t>(pd) - (std::uintptr_t{p} << pieceShift));
        if (tableInRam) {
            windows.pieced[kind] = array;
            windows.piecedLength[kind] = length;
            windows.pieceLog[kind] = pieceShift - shift;
            windows.pieceTable[kind] = table;
        }
    }
    return pd + (offset & mask);
}

// Another piece of the pieced array last looked up for this kind: its
// window made from the piece table kept with the windows. False when the
// piece lies in flash (the full path then copes with it).
TARNEL_INLINE bool nextPiece(const Objects& objects, ElementWindows& windows, unsigned kind, std::uint32_t index,
                             std::uint32_t shift, std::uint8_t** out) {
    const std::uint32_t log = windows.pieceLog[kind];
    const std::uint32_t p = index >> log;
    const ObjectRef piece = vmPiecedArrayPiece(windows.pieceTable[kind], p);
    const std::uint32_t e = objects.entries[vmRefHandle(piece)];
    if (!(e & 2u)) [[unlikely]]
        return false;
    std::uint8_t* const pd = objects.dataOf(e, piece);
    const std::uint32_t from = p << log;
    windows.add(kind, windows.pieced[kind], from, std::min(windows.piecedLength[kind] - from, 1u << log),
                reinterpret_cast<std::uintptr_t>(pd) - (std::uintptr_t{from} << shift));
    *out = pd + (std::uintptr_t{index - from} << shift);
    return true;
}

// An element's address: through a window, else from the array resolved once
// (loops that take turns over more arrays of one kind than the windows hold,
// or over the rows of an array of arrays, come here at every step), its
// reference and index checked. `ram` tells whether the element lies in RAM
// (every window's block does), where a store may go in place.
// `tried`: the handler has found no window for the element already.
TARNEL_INLINE VmStatus reachElement(const Objects& objects, ElementWindows& windows, unsigned kind, ObjectRef array,
                                    std::uint32_t index, std::uint32_t shift, std::uint8_t** out, bool* ram,
                                    VmStatus outOfBounds, bool tried = false) {
    if (!tried && windows.find(kind, array, index, shift, out)) [[likely]] {
        *ram = true;
        return status::kOk;
    }
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (array == windows.pieced[kind]) {
        if (index >= windows.piecedLength[kind]) [[unlikely]]
            return outOfBounds;
        if (nextPiece(objects, windows, kind, index, shift, out)) [[likely]] {
            *ram = true;
            return status::kOk;
        }
    }
    const std::uint32_t e = objects.entries[vmRefHandle(array)];
    std::uint8_t* const d = objects.dataOf(e, array);
    const std::uint32_t w1 = rdU32(d - 4);
    if (index >= (w1 & 0x1FFFF)) [[unlikely]]
        return outOfBounds;
    if (w1 & hdr::kContiguous) [[likely]] {
        *ram = (e & 2u) != 0;
        if (*ram) windows.add(kind, array, 0, w1 & 0x1FFFF, reinterpret_cast<std::uintptr_t>(d));
        *out = d + (std::uintptr_t{index} << shift);
        return status::kOk;
    }
    *out = pieceElement(objects, windows, kind, array, d, (e & 2u) != 0, w1 & 0x1FFFF, index, shift, ram);
    return status::kOk;
}

TARNEL_INLINE VmStatus elementForRead(const Objects& objects, ElementWindows& windows, unsigned kind, ObjectRef array,
                                      std::uint32_t index, std::uint32_t shift, const std::uint8_t** out,
                                      VmStatus outOfBounds, bool tried = false) {
    std::uint8_t* e = nullptr;
    bool ram = false;
    const VmStatus s = reachElement(objects, windows, kind, array, index, shift, &e, &ram, outOfBounds, tried);
    *out = e;
    return s;
}

// A writable element: in place in a RAM block (a contiguous array, or a
// piece, the piece table itself not changing), else through the copying
// element service with the state stored.
TARNEL_INLINE VmStatus elementForWrite(VmInstance* vm, const Objects& objects, ElementWindows& windows, unsigned kind,
                                       VmThread* t, const Regs& r, ObjectRef array, std::uint32_t index,
                                       std::uint32_t shift, std::uint8_t** out, bool tried = false) {
    bool ram = false;
    if (const VmStatus s = reachElement(objects, windows, kind, array, index, shift, out, &ram, status::kArrayIndex, tried))
        return s;
    if (ram) [[likely]]
        return status::kOk;
    save(t, r);
    windows.clear();
    *out = vmArrayWritableElement(vm, array, index << shift);
    if (*out) return status::kOk;
    if (vmStateFlag(vm, vmstate::kGroupWriteRefused)) {
        vmClearStateFlag(vm, vmstate::kGroupWriteRefused);
        return status::kGroupReadOnly;
    }
    return status::kOutOfMemory;
}

// --- frames --------------------------------------------------------------------------

// A call's target lies in its module's code: verified code only calls
// methods, but unverified code may name any offset, and a frame whose method
// is not in the code would send the exception dispatch through bytes that are
// no method header. Such a call is a VMError, as a missing module is.
TARNEL_INLINE bool callTargetInCode(const VmModule* target, std::uint32_t offset) {
    return target->recordAddress == 0 || (offset >= kMinMethodHeaderBytes && offset < vmModuleCodeSize(target));
}

TARNEL_INLINE VmStatus pushCall(VmInstance* vm, VmThread* t, Regs& r, VmModule* target, std::uint32_t offset,
                                ElementWindows* windows = nullptr) {
    if (!target || !callTargetInCode(target, offset)) [[unlikely]]
        return vmError(vm, kReasonUndefinedOpcode);
    VmFrame* f = vm->frameFreeList;
    if (f) {  // the head of the free list, inline
        vm->frameFreeList = f->caller;
        f->caller = t->topFrame;
        f->lockObject = 0;
        f->profilerCall = nullptr;
        f->profilerBody = nullptr;
        f->profilerActive = 0;
    } else {
        if (windows) windows->clear();  // the frame pool's refill may allocate
        f = vmTakeFrameRecord(vm, t->topFrame);
        if (!f) return status::kOutOfMemory;
    }
    f->methodOffset = static_cast<std::uint16_t>(offset);
    f->module = t->module;
    f->pc = static_cast<std::uint16_t>(r.pc - t->module->codeBase);
    t->topFrame = f;
    if (vm->profiling) [[unlikely]] {
        if (windows) windows->clear();
        vmProfileCallWithFrame(t, f, target, offset);
    }
    t->module = target;
    r.pc = target->codeBase + offset;
    return --r.budget <= 0 ? status::kBudgetUsed : status::kOk;
}

TARNEL_INLINE void popFrame(VmInstance* vm, VmThread* t, Regs& r, ElementWindows* windows = nullptr) {
    if (vm->profiling) [[unlikely]] {
        if (windows) windows->clear();
        vmProfileReturn(t);
    }
    VmFrame* f = t->topFrame;
    t->module = f->module;
    r.pc = t->module->codeBase + f->pc;
    t->topFrame = f->caller;
    f->caller = vm->frameFreeList;
    vm->frameFreeList = f;
    r.locals = t->topFrame ? t->topFrame->locals : nullptr;
}

// A method's return: a synchronized method's monitor is left first (its
// failure goes to the exception path in the method), then the frame popped.
TARNEL_INLINE VmStatus leaveFrame(VmInstance* vm, VmThread* t, Regs& r, ElementWindows* windows = nullptr) {
    if (const ObjectRef lock = t->topFrame->lockObject) {
        if (windows) windows->clear();
        t->topFrame->lockObject = 0;
        if (const VmStatus s = vmThreadExitMonitor(t, lock)) return s;
    }
    popFrame(vm, t, r, windows);
    return status::kOk;
}

// Method entry: the caller's argument words become the first locals.
TARNEL_INLINE VmStatus methodEntry(VmInstance* vm, VmThread* t, Regs& r, std::uint32_t L, std::uint32_t A, std::uint32_t S,
                                   ElementWindows* windows = nullptr) {
    if (L < A) L = A;
    if (r.sp + L + S >= t->stackEnd) {
        if (windows) windows->clear();
        t->stackTop = r.sp;
        if (vmGrowStack(t, L + S) != status::kOk) {
            r.sp = t->stackTop - A;
            popFrame(vm, t, r);
            return status::kStackOverflow;
        }
        r.sp = t->stackTop;
    }
    r.locals = r.sp - A;
    if (!vm->keepLocals) std::memset(r.locals + A, 0, (L - A) * 4);
    r.sp = r.locals + L;
    t->topFrame->locals = r.locals;
    return status::kOk;
}

// Header counts of the method whose first instruction is at `m`.
TARNEL_INLINE void entryCounts(const std::uint8_t* m, std::uint32_t* L, std::uint32_t* A, std::uint32_t* S) {
    if (m[-5] >= 2) {
        const std::uint8_t b = m[-1];
        *S = b & 3;
        *A = (b >> 2) & 3;
        *L = (b >> 4) & 3;
    } else {
        *L = m[-3];
        *A = m[-2];
        *S = m[-1];
    }
}

TARNEL_INLINE VmStatus virtualTarget(VmInstance* vm, ObjectRef receiver, std::uint32_t index, VmModule** module, std::uint32_t* offset) {
    if (vmRefHandle(receiver) == 0) return status::kNullPointer;
    const std::uint32_t w1 = vmHeaderWord1(vmRefToHeader(vm, receiver));
    std::uint32_t classId = w1 & 0xFFFF;
    if (w1 & hdr::kArray) classId = (w1 & hdr::kCompactString) ? vm->stringClassId : vm->rootClassId;
    if (classId >= vm->vtableCacheCapacity || !vm->vtableCache[classId]) return status::kError;
    if (index == kUnresolvedMember) return status::kError;
    const std::uint8_t* entry = vm->vtableCache[classId] + 4 * index;
    *module = vmModuleTableGet(vm, rdU16(entry));
    *offset = rdU16(entry + 2);
    return *module ? status::kOk : status::kError;
}

// Interface call miss: find the receiver's virtual method with the name and
// signature of the interface-method reference, and its slot in its table.
// Whether two method signatures, each in its own module, are equal past
// their receivers: the same lengths, the same type codes and array
// dimensions, and class entries naming the same class. The receivers differ
// whenever an interface's method is implemented by a class.
bool signaturesMatchPastReceiver(const VmModule* ma, const std::uint8_t* a, const VmModule* mb, const std::uint8_t* b) {
    const std::uint32_t length = vmTypeListLength(a);
    if (vmTypeListLength(b) != length) return false;
    // The first type byte follows a header byte, when there is one.
    std::uint32_t i = (a[0] >> 7) + 3u, k = (b[0] >> 7) + 3u;
    if (i != k || i > length) return false;
    while (i < length) {
        const std::uint8_t code = a[i] & 0x0F;
        if ((b[i] & 0x0F) != code) return false;
        if (code == 7 || code == 9) {
            if (i + 3 > length || vmResolveLocalClassRef(ma, a + i + 1) != vmResolveLocalClassRef(mb, b + i + 1)) return false;
            i += 3;
        } else if (code == 8) {
            if (i + 2 > length || a[i + 1] != b[i + 1]) return false;
            i += 2;
        } else {
            i += 1;
        }
    }
    return true;
}

// Whether a signature's first entry is a class entry naming class c.
bool receiverIs(const VmModule* m, const std::uint8_t* list, ClassRef c) {
    const std::uint32_t first = list[0] >> 7;
    const std::uint8_t code = list[first] & 0x0F;
    return vmTypeListLength(list) >= first + 3 && (code == 7 || code == 9) && vmResolveLocalClassRef(m, list + first + 1) == c;
}

VmStatus interfaceLookup(VmInstance* vm, const VmModule* caller, std::uint32_t referenceOffset, std::uint32_t classId,
                         std::uint32_t* slot) {
    const std::uint8_t* ds = vmModuleDataSection(caller);
    const std::uint8_t* reference = ds + referenceOffset;
    const char* name = reinterpret_cast<const char*>(ds + rdU16(reference + 2));
    const std::uint8_t* signature = ds + rdU16(reference + 4);
    if (classId >= vm->vtableCacheCapacity || !vm->vtableCache[classId]) return status::kError;
    // The receiver must implement the interface the reference names; a method
    // of the same name and signature in an unrelated class is not the target.
    const ClassRef receiverClass = vmClassTableLookup(vm, classId);
    const ClassRef interfaceClass = vmResolveLocalClassRef(caller, reference);
    if (!vmIsAssignable(vm, receiverClass, interfaceClass)) return status::kError;
    for (ClassRef c = receiverClass; c != kNoClass;) {
        const VmModule* m = vmClassRefModule(vm, c);
        const std::uint8_t* d = vmClassRefDescriptor(vm, c);
        if (!m || !d) break;
        const std::uint8_t* methods = d + rdU16(d + cdesc::kVirtualMethods);
        const std::uint32_t count = vmClassListCount(d, cdesc::kVirtualMethods, cdesc::kInstanceMethods, 2);
        const std::uint8_t* mds = vmModuleDataSection(m);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t offset = rdU16(methods + 2 * i);
            const MethodHeader h = vmMethodHeaderAt(vm, m, offset);
            if (!vmMethodIsPublic(h)) continue;
            if (std::string_view(reinterpret_cast<const char*>(mds + vmMethodNameOffset(h))) != name) continue;
            const std::uint8_t* sig = mds + vmMethodSignatureOffset(h);
            const std::uint32_t length = vmTypeListLength(signature);
            const bool same = vmTypeListLength(sig) == length && std::memcmp(sig, signature, length) == 0;
            // Signatures that name their receivers (the interface in the
            // reference, the implementing class in the method) are compared
            // past them.
            if (!same && !(receiverIs(caller, signature, interfaceClass) && receiverIs(m, sig, c) &&
                           signaturesMatchPastReceiver(caller, signature, m, sig)))
                continue;
            // The slot of that method in the receiver's table.
            const std::uint8_t* table = vm->vtableCache[classId];
            const ClassRef rc = vmClassTableLookup(vm, classId);
            const std::uint32_t slots = vmModuleVtableCount(vmClassRefModule(vm, rc), vmClassRefClassIndex(rc));
            for (std::uint32_t s = 0; s < slots; ++s)
                if (rdU16(table + 4 * s) == m->moduleIndex && rdU16(table + 4 * s + 2) == offset) {
                    *slot = s;
                    return status::kOk;
                }
        }
        c = vmClassSuperRef(d, m);
    }
    return status::kError;
}

// --- statics -------------------------------------------------------------------------


// A class operand: a u8 class index of the current module, or a u16 local
// class reference resolved in it.
// kNoClass for an unresolved one.
TARNEL_INLINE ClassRef classOperand(const VmThread* t, Regs& r, bool classIndexForm) {
    if (classIndexForm) {
        const std::uint32_t index = *r.pc++;
        return index == kUnresolvedIndex ? kNoClass : vmMakeClassRef(t->module->moduleIndex, index);
    }
    const ClassRef c = r.pc[1] == kUnresolvedIndex ? kNoClass : vmResolveLocalClassRef(t->module, r.pc);
    r.pc += 2;
    return c;
}

// A field word operand of a narrow form that the object does not reach: the
// unresolved operand of unchecked code.
TARNEL_INLINE bool unresolvedField(VmInstance* vm, ObjectRef o, std::uint32_t word, std::uint32_t words) {
    return word == kUnresolvedIndex &&
           4 * (word + words) > vmObjectDataBytes(vmRefToHeader(vm, o), vm, false);
}

// --- the threaded handlers -----------------------------------------------------------

// The handler-table view word: the view every handler dispatches through.
const void* const* gHandlerView = nullptr;

// Two views of 283 entries each (opcodes 0-255, escape opcodes X0-X26): the
// normal view sends each fast opcode to its handler, the single-step view
// sends every opcode back to the loop.
constexpr unsigned kViewEntries = kOpcodeCount;

// The services the loop calls with a copy of the working values (onCopy), so
// that the dispatch function keeps its own in registers.
VmStatus runLoopOpcode(VmInstance* vm, VmThread* t, Regs& r, unsigned opcode);
VmStatus runSlow(VmInstance* vm, VmThread* t, Regs& r, unsigned opcode);
VmStatus raise(VmInstance* vm, VmThread* t, Regs& r, VmStatus s);

template <class Service> TARNEL_INLINE VmStatus onCopy(Regs& r, Service service) {
    Regs copy = r;
    const VmStatus s = service(copy);
    r = copy;
    return s;
}

// How the dispatch function is entered: as the whole interpreter loop, or as
// the chain alone (vmEnterHandlers).
enum class Entry : std::uint8_t { kLoop, kChain };

struct Exit {
    const std::uint8_t* pc;  // the chain alone: the opcode no handler took, null after an escape
    VmStatus status;         // the loop: the status the run ends with
};

// The interpreter in one function, so that the code pointer, stack top,
// locals base and budget stay its locals (registers) throughout.
//
// The chain: each handler runs its instruction and jumps straight to the
// handler of the next opcode through the view word. Every other opcode
// reaches `fallback`, which hands it to the loop: the loop's dispatch table
// sends the loop's own opcodes to its services, the slow ones to the slow
// executor, the escape prefix to the floating-point stretches (FloatChain.h;
// its second-level dispatch where the loop must see every instruction), and
// a fast opcode (in the single-step view every opcode falls back) into its
// handler. A handler that fails or must leave goes to `escape` with a
// status. Entered as the chain alone, the fallback and the escape return.
// Without a thread it answers the handler table.
[[gnu::hot]] Exit dispatch(VmThread* const t, Entry entry, const std::uint8_t* pc, std::uint32_t* locals,
                           unsigned opcode) {
#define TARNEL_HANDLER_F(name) &&op_##name
#define TARNEL_HANDLER_L(name) &&fallback
#define TARNEL_HANDLER_S(name) &&fallback
#define TARNEL_HANDLER_N(name) &&fallback
#define TARNEL_NORMAL_ENTRY(code, name, layout, executor) TARNEL_HANDLER_##executor(name),
#define TARNEL_STEP_ENTRY(code, name, layout, executor) &&fallback,
    static const void* const kTable[2 * kViewEntries] = {TARNEL_VM_OPCODES(TARNEL_NORMAL_ENTRY)
                                                             TARNEL_VM_OPCODES(TARNEL_STEP_ENTRY)};
#undef TARNEL_STEP_ENTRY
#undef TARNEL_NORMAL_ENTRY
#undef TARNEL_HANDLER_N
#undef TARNEL_HANDLER_S
#undef TARNEL_HANDLER_L
#undef TARNEL_HANDLER_F
    // The loop's dispatch: 283 entries, one per opcode and escape opcode.
#define TARNEL_LOOP_F(name) &&op_##name
#define TARNEL_LOOP_L(name) &&loop_service
#define TARNEL_LOOP_S(name) &&x_##name
#define TARNEL_LOOP_N(name) &&loop_undefined
#define TARNEL_LOOP_ENTRY(code, name, layout, executor) \
    code == op::escape ? &&loop_escape : code == op::breakpoint ? &&loop_breakpoint : TARNEL_LOOP_##executor(name),
    static const void* const kLoopTable[kOpcodeCount] = {TARNEL_VM_OPCODES(TARNEL_LOOP_ENTRY)};
#undef TARNEL_LOOP_ENTRY
#undef TARNEL_LOOP_N
#undef TARNEL_LOOP_S
#undef TARNEL_LOOP_L
#undef TARNEL_LOOP_F
    if (!t) return {reinterpret_cast<const std::uint8_t*>(kTable), status::kOk};

    VmInstance* const vm = t->vm;
    const Objects objects{vm, vm->handles.entries, vm->ramChunkTable};
    ElementWindows windows;
    windows.reset();
    Regs r{pc, t->stackTop, locals, static_cast<std::int32_t>(t->budget)};
    VmStatus escapeStatus = status::kOk;
    VmStatus s = status::kOk;
    // The view word, kept in a register: only a service of the loop (a
    // native, a class initialiser) can switch views, so it is taken again
    // whenever the loop has run one.
    const void* const* view = gHandlerView;
    // The opcode that the fallback sends straight to the floating-point
    // stretches (FloatChain.h): the escape prefix itself in the loop with no
    // debugger and no profile, else none (a value no
    // byte has), so that the test is one compare. Only a service of the loop
    // can change any of them, so it is taken again with the view.
    constexpr unsigned kNoOpcode = 0x100;
    const auto directEscape = [&] {
        return entry == Entry::kLoop && !vm->debugHooks && !vm->profiling ? unsigned{op::escape} : kNoOpcode;
    };
    unsigned directEscapes = directEscape();

// Next instruction: one byte load, one jump through the view.
#define NEXT()                                  \
    do {                                        \
        opcode = r.pc[0];                       \
        r.pc += 1;                              \
        goto* view[opcode];                     \
    } while (0)
#define ESCAPE(s)                               \
    do {                                        \
        escapeStatus = (s);                     \
        goto escape;                            \
    } while (0)
// A taken branch costs a budget unit; the run ends on the target when it is
// used up. Each way dispatches on its own: a join before one dispatch would
// be a label, padded to its alignment on the way that falls into it.
#define BRANCH(cond, width)                                                       \
    do {                                                                          \
        if (cond) {                                                               \
            r.pc = r.pc + (width == 1 ? s8(r.pc) : s16(r.pc));                    \
            if (--r.budget <= 0) ESCAPE(status::kBudgetUsed);                     \
            NEXT();                                                               \
        }                                                                         \
        r.pc += width;                                                            \
        NEXT();                                                                   \
    } while (0)
#define LEAVE_METHOD()                                                            \
    do {                                                                          \
        if (const VmStatus ls = leaveFrame(vm, t, r, &windows)) ESCAPE(ls);                 \
        NEXT();                                                                   \
    } while (0)

    if (entry == Entry::kLoop) goto loop;
    goto* kTable[opcode];

    // --- constants, locals, stack ---
op_push_null:
op_push_zero: *r.sp++ = 0; NEXT();
op_push_one: *r.sp++ = 1; NEXT();
op_push_byte: *r.sp++ = static_cast<std::uint32_t>(s8(r.pc)); r.pc += 1; NEXT();
op_push_short: *r.sp++ = static_cast<std::uint32_t>(s16(r.pc)); r.pc += 2; NEXT();
op_push_int: *r.sp++ = rdU32(r.pc); r.pc += 4; NEXT();
op_push_long:
    putLong(r.sp, getLong(r.pc));
    r.sp += 2;
    r.pc += 8;
    NEXT();
op_push_empty_string: {
    ObjectRef empty = vm->emptyString;
    if (empty == 0) {  // not made yet: made now, once
        save(t, r);
        windows.clear();
        empty = vmEmptyString(t);
        if (empty == 0) ESCAPE(status::kOutOfMemory);
    }
    *r.sp++ = empty;
    NEXT();
}
op_load_word:
op_load_ref: *r.sp++ = r.locals[*r.pc++]; NEXT();
op_load_long:
    putLong(r.sp, getLong(r.locals + *r.pc));
    r.sp += 2;
    r.pc += 1;
    NEXT();
op_load_word_0:
op_load_ref_0: *r.sp++ = r.locals[0]; NEXT();
op_load_word_1:
op_load_ref_1: *r.sp++ = r.locals[1]; NEXT();
op_load_word_2:
op_load_ref_2: *r.sp++ = r.locals[2]; NEXT();
op_load_word_3:
op_load_ref_3: *r.sp++ = r.locals[3]; NEXT();
op_load_word_4:
op_load_ref_4: *r.sp++ = r.locals[4]; NEXT();
op_load_word_5:
op_load_ref_5: *r.sp++ = r.locals[5]; NEXT();
op_load_word_6:
op_load_ref_6: *r.sp++ = r.locals[6]; NEXT();
op_load_word_7:
op_load_ref_7: *r.sp++ = r.locals[7]; NEXT();
op_store_word:
op_store_ref: r.locals[*r.pc++] = *--r.sp; NEXT();
op_store_long:
    r.sp -= 2;
    putLong(r.locals + *r.pc, getLong(r.sp));
    r.pc += 1;
    NEXT();
op_store_word_0:
op_store_ref_0: r.locals[0] = *--r.sp; NEXT();
op_store_word_1:
op_store_ref_1: r.locals[1] = *--r.sp; NEXT();
op_store_word_2:
op_store_ref_2: r.locals[2] = *--r.sp; NEXT();
op_store_word_3:
op_store_ref_3: r.locals[3] = *--r.sp; NEXT();
op_store_word_4:
op_store_ref_4: r.locals[4] = *--r.sp; NEXT();
op_store_word_5:
op_store_ref_5: r.locals[5] = *--r.sp; NEXT();
op_store_word_6:
op_store_ref_6: r.locals[6] = *--r.sp; NEXT();
op_store_word_7:
op_store_ref_7: r.locals[7] = *--r.sp; NEXT();
op_int_inc: r.locals[r.pc[0]] += static_cast<std::uint32_t>(s8(r.pc + 1)); r.pc += 2; NEXT();
op_int_inc_wide:
    r.locals[rdU16(r.pc)] += static_cast<std::uint32_t>(s16(r.pc + 2));
    r.pc += 4;
    NEXT();
op_nop:
op_nop2: NEXT();
op_long_to_int:
op_pop: r.sp -= 1; NEXT();
op_pop2: r.sp -= 2; NEXT();
op_dup: {
    std::uint32_t* const sp = r.sp;
    sp[0] = sp[-1]; r.sp += 1; NEXT();
}
op_dup2: {
    std::uint32_t* const sp = r.sp;
    putLong(sp, getLong(sp - 2)); r.sp += 2; NEXT();
}
op_dup_x1: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t a = sp[-2], b = sp[-1];
    sp[-2] = b; sp[-1] = a; sp[0] = b; r.sp += 1;
    NEXT();
}
op_dup_x2: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t a = sp[-3], b = sp[-2], c = sp[-1];
    sp[-3] = c; sp[-2] = a; sp[-1] = b; sp[0] = c; r.sp += 1;
    NEXT();
}
op_dup2_x1: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t a = sp[-3], b = sp[-2], c = sp[-1];
    sp[-3] = b; sp[-2] = c; sp[-1] = a; sp[0] = b; sp[1] = c; r.sp += 2;
    NEXT();
}
op_dup2_x2: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t a = sp[-4], b = sp[-3], c = sp[-2], d = sp[-1];
    sp[-4] = c; sp[-3] = d; sp[-2] = a; sp[-1] = b; sp[0] = c; sp[1] = d; r.sp += 2;
    NEXT();
}
op_swap: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t a = sp[-2];
    sp[-2] = sp[-1];
    sp[-1] = a;
    NEXT();
}

    // --- arithmetic ---
op_int_to_byte: {
    std::uint32_t* const sp = r.sp;
    sp[-1] = static_cast<std::uint32_t>(static_cast<std::int8_t>(sp[-1])); NEXT();
}
op_int_to_short: {
    std::uint32_t* const sp = r.sp;
    sp[-1] = static_cast<std::uint32_t>(static_cast<std::int16_t>(sp[-1])); NEXT();
}
op_int_to_char: {
    std::uint32_t* const sp = r.sp;
    sp[-1] &= 0xFFFF; NEXT();
}
op_int_to_long: {
    std::uint32_t* const sp = r.sp;
    sp[0] = asInt(sp[-1]) < 0 ? 0xFFFFFFFFu : 0; r.sp += 1; NEXT();
}
op_int_neg: {
    std::uint32_t* const sp = r.sp;
    sp[-1] = 0u - sp[-1]; NEXT();
}
op_long_neg: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 2, 0ull - getLong(sp - 2)); NEXT();
}
op_int_add: {
    std::uint32_t* const sp = r.sp;
    sp[-2] += sp[-1]; r.sp -= 1; NEXT();
}
op_int_sub: {
    std::uint32_t* const sp = r.sp;
    sp[-2] -= sp[-1]; r.sp -= 1; NEXT();
}
op_int_mul: {
    std::uint32_t* const sp = r.sp;
    sp[-2] *= sp[-1]; r.sp -= 1; NEXT();
}
op_int_and: {
    std::uint32_t* const sp = r.sp;
    sp[-2] &= sp[-1]; r.sp -= 1; NEXT();
}
op_int_or: {
    std::uint32_t* const sp = r.sp;
    sp[-2] |= sp[-1]; r.sp -= 1; NEXT();
}
op_int_xor: {
    std::uint32_t* const sp = r.sp;
    sp[-2] ^= sp[-1]; r.sp -= 1; NEXT();
}
op_int_shl: {
    std::uint32_t* const sp = r.sp;
    sp[-2] <<= (sp[-1] & 31); r.sp -= 1; NEXT();
}
op_int_shr: {
    std::uint32_t* const sp = r.sp;
    sp[-2] = static_cast<std::uint32_t>(asInt(sp[-2]) >> (sp[-1] & 31)); r.sp -= 1; NEXT();
}
op_int_ushr: {
    std::uint32_t* const sp = r.sp;
    sp[-2] >>= (sp[-1] & 31); r.sp -= 1; NEXT();
}
op_int_div: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t b = sp[-1];
    if (b == 0) ESCAPE(status::kArithmetic);
    const std::uint32_t a = sp[-2];
    sp[-2] = b == 0xFFFFFFFFu ? 0u - a : static_cast<std::uint32_t>(asInt(a) / asInt(b));
    r.sp -= 1;
    NEXT();
}
op_int_rem: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t b = sp[-1];
    if (b == 0) ESCAPE(status::kArithmetic);
    const std::uint32_t a = sp[-2];
    sp[-2] = b == 0xFFFFFFFFu ? 0u : static_cast<std::uint32_t>(asInt(a) % asInt(b));
    r.sp -= 1;
    NEXT();
}
op_long_add: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 4, getLong(sp - 4) + getLong(sp - 2)); r.sp -= 2; NEXT();
}
op_long_sub: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 4, getLong(sp - 4) - getLong(sp - 2)); r.sp -= 2; NEXT();
}
op_long_mul: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 4, getLong(sp - 4) * getLong(sp - 2)); r.sp -= 2; NEXT();
}
op_long_and: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 4, getLong(sp - 4) & getLong(sp - 2)); r.sp -= 2; NEXT();
}
op_long_or: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 4, getLong(sp - 4) | getLong(sp - 2)); r.sp -= 2; NEXT();
}
op_long_xor: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 4, getLong(sp - 4) ^ getLong(sp - 2)); r.sp -= 2; NEXT();
}
op_long_div:
op_long_rem: {
    std::uint32_t* const sp = r.sp;
    const std::uint64_t b = getLong(sp - 2);
    if (b == 0) ESCAPE(status::kArithmetic);
    const std::uint64_t a = getLong(sp - 4);
    std::uint64_t v;
    if (b == ~0ull)
        v = opcode == op::long_div ? 0ull - a : 0ull;
    else
        v = static_cast<std::uint64_t>(opcode == op::long_div ? asLong(a) / asLong(b) : asLong(a) % asLong(b));
    putLong(sp - 4, v);
    r.sp -= 2;
    NEXT();
}
op_long_shl: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 3, getLong(sp - 3) << (sp[-1] & 63)); r.sp -= 1; NEXT();
}
op_long_shr: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 3, static_cast<std::uint64_t>(asLong(getLong(sp - 3)) >> (sp[-1] & 63)));
    r.sp -= 1;
    NEXT();
}
op_long_ushr: {
    std::uint32_t* const sp = r.sp;
    putLong(sp - 3, getLong(sp - 3) >> (sp[-1] & 63)); r.sp -= 1; NEXT();
}
op_long_cmp: {
    std::uint32_t* const sp = r.sp;
    const std::int64_t a = asLong(getLong(sp - 4)), b = asLong(getLong(sp - 2));
    sp[-4] = static_cast<std::uint32_t>(a < b ? -1 : a > b ? 1 : 0);
    r.sp -= 3;
    NEXT();
}

    // --- branches and switches ---
op_if_int_eq:
op_if_ref_eq: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 2; BRANCH(sp[-2] == sp[-1], 1);
}
op_if_int_ne:
op_if_ref_ne: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 2; BRANCH(sp[-2] != sp[-1], 1);
}
op_if_int_gt: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 2; BRANCH(asInt(sp[-2]) > asInt(sp[-1]), 1);
}
op_if_int_ge: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 2; BRANCH(asInt(sp[-2]) >= asInt(sp[-1]), 1);
}
op_if_int_lt: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 2; BRANCH(asInt(sp[-2]) < asInt(sp[-1]), 1);
}
op_if_int_le: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 2; BRANCH(asInt(sp[-2]) <= asInt(sp[-1]), 1);
}
op_if_zero:
op_if_null: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 1; BRANCH(sp[-1] == 0, 1);
}
op_if_nonzero:
op_if_nonnull: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 1; BRANCH(sp[-1] != 0, 1);
}
op_if_gt_zero: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 1; BRANCH(asInt(sp[-1]) > 0, 1);
}
op_if_ge_zero: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 1; BRANCH(asInt(sp[-1]) >= 0, 1);
}
op_if_lt_zero: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 1; BRANCH(asInt(sp[-1]) < 0, 1);
}
op_if_le_zero: {
    std::uint32_t* const sp = r.sp;
    r.sp -= 1; BRANCH(asInt(sp[-1]) <= 0, 1);
}
op_goto_: BRANCH(true, 1);
op_goto_wide: BRANCH(true, 2);
op_table_switch: {
    const std::uint32_t count = rdU16(r.pc);
    const std::uint32_t e = *--r.sp - rdU32(r.pc + 2);
    const std::uint8_t* entry = r.pc + 6 + 2 * (e < count ? e : 0);
    r.pc = entry + s16(entry);
    if (--r.budget <= 0) ESCAPE(status::kBudgetUsed);
    NEXT();
}
op_lookup_switch_short:
op_lookup_switch: {
    const std::uint32_t n = rdU16(r.pc);
    const std::uint32_t keyBytes = opcode == op::lookup_switch ? 4 : 2;
    const std::int32_t v = asInt(*--r.sp);
    const std::uint8_t* pair = r.pc + 2;
    const std::uint8_t* chosen = pair + n * (keyBytes + 2);  // the default displacement
    for (std::uint32_t i = 0; i < n; ++i, pair += keyBytes + 2) {
        const std::int32_t key = keyBytes == 4 ? asInt(rdU32(pair)) : s16(pair);
        if (key == v) {
            chosen = pair + keyBytes;
            break;
        }
    }
    r.pc = chosen + s16(chosen);
    if (--r.budget <= 0) ESCAPE(status::kBudgetUsed);
    NEXT();
}

    // --- fields ---
op_get_field: {
    std::uint32_t* const sp = r.sp;
    const ObjectRef o = sp[-1];
    if (vmRefHandle(o) == 0) ESCAPE(status::kNullPointer);
    if (unresolvedField(vm, o, r.pc[0], 1)) [[unlikely]]
        ESCAPE(status::kError);
    sp[-1] = rdU32(objects.data(o) + 4 * r.pc[0]);
    r.pc += 1;
    NEXT();
}
op_get_field_long: {
    std::uint32_t* const sp = r.sp;
    const ObjectRef o = sp[-1];
    if (vmRefHandle(o) == 0) ESCAPE(status::kNullPointer);
    if (unresolvedField(vm, o, r.pc[0], 2)) [[unlikely]]
        ESCAPE(status::kError);
    const std::uint8_t* d = objects.data(o) + 4 * r.pc[0];
    sp[-1] = rdU32(d);
    sp[0] = rdU32(d + 4);
    r.sp += 1;
    r.pc += 1;
    NEXT();
}
op_get_this_field: {
    const ObjectRef o = r.locals[0];
    if (vmRefHandle(o) == 0) ESCAPE(status::kNullPointer);
    if (unresolvedField(vm, o, r.pc[0], 1)) [[unlikely]]
        ESCAPE(status::kError);
    *r.sp++ = rdU32(objects.data(o) + 4 * r.pc[0]);
    r.pc += 1;
    NEXT();
}
op_put_field:
op_put_field_long: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t words = opcode == op::put_field ? 1 : 2;
    const ObjectRef o = sp[-1 - static_cast<std::int32_t>(words)];
    if (vmRefHandle(o) != 0 && unresolvedField(vm, o, r.pc[0], words)) [[unlikely]]
        ESCAPE(status::kError);
    std::uint8_t* d = nullptr;
    if (vmRefHandle(o) != 0 && objects.inRam(o)) {
        d = objects.data(o);
    } else {
        save(t, r);
        windows.clear();
        if (const VmStatus s = writableData(vm, o, &d)) ESCAPE(s);
    }
    wrU32(d + 4 * r.pc[0], sp[-static_cast<std::int32_t>(words)]);
    if (words == 2) wrU32(d + 4 * r.pc[0] + 4, sp[-1]);
    r.sp -= words + 1;
    r.pc += 1;
    NEXT();
}

    // --- arrays ---
op_array_length:
op_array_length2: {
    // A loop's condition reads the same array's length at every turn: the
    // last one read is kept with the windows (lengths change only in services).
    std::uint32_t* const sp = r.sp;
    const ObjectRef a = sp[-1];
    if (a == windows.lengthOf && a != 0) [[likely]] {
        sp[-1] = windows.length;
        NEXT();
    }
    if (vmRefHandle(a) == 0) ESCAPE(status::kNullPointer);
    const std::uint32_t length = vmObjectLength(objects.header(a));
    windows.lengthOf = a;
    windows.length = length;
    sp[-1] = length;
    NEXT();
}
// Element loads: pop index and array, push the element. A hit in either
// window finishes and dispatches on its own: a join of the ways before the
// dispatch would be a label, padded to its alignment on the way into it.
#define LOAD_ELEMENT(kind, shift, outOfBounds, value)                                         \
    do {                                                                                \
        std::uint32_t* const sp = r.sp;                                                 \
        const std::uint8_t* e = nullptr;                                                \
        if (windows.hit(kind, 0, sp[-2], sp[-1], shift, &e)) [[likely]] {               \
            sp[-2] = (value);                                                           \
            r.sp -= 1;                                                                  \
            NEXT();                                                                     \
        }                                                                               \
        if (windows.hit(kind, 1, sp[-2], sp[-1], shift, &e)) [[likely]] {               \
            sp[-2] = (value);                                                           \
            r.sp -= 1;                                                                  \
            NEXT();                                                                     \
        }                                                                               \
        if (const VmStatus s = elementForRead(objects, windows, kind, sp[-2], sp[-1], shift, &e, outOfBounds, true)) \
            ESCAPE(s);                                                                  \
        sp[-2] = (value);                                                               \
        r.sp -= 1;                                                                      \
        NEXT();                                                                         \
    } while (0)
op_load_byte_elem: LOAD_ELEMENT(0, 0, status::kArrayIndex, static_cast<std::uint32_t>(static_cast<std::int8_t>(*e)));
op_load_short_elem: LOAD_ELEMENT(1, 1, status::kArrayIndex, static_cast<std::uint32_t>(static_cast<std::int16_t>(rdU16(e))));
op_load_char_elem: LOAD_ELEMENT(1, 1, status::kArrayIndex, rdU16(e));
op_load_int_elem: LOAD_ELEMENT(2, 2, status::kArrayIndex, rdU32(e));
op_load_ref_elem: LOAD_ELEMENT(ElementWindows::kRefKind, 2, status::kArrayIndex, rdU32(e));
op_load_long_elem: {
    std::uint32_t* const sp = r.sp;
    const std::uint8_t* e = nullptr;
    if (const VmStatus s = elementForRead(objects, windows, 3, sp[-2], sp[-1], 3, &e, status::kArrayIndex)) ESCAPE(s);
    sp[-2] = rdU32(e);
    sp[-1] = rdU32(e + 4);
    NEXT();
}
op_load_string_char: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t shift =
        vmRefHandle(sp[-2]) != 0 && vmObjectElementType(objects.header(sp[-2])) == jtype::kChar ? 1 : 0;
    const std::uint8_t* e = nullptr;
    if (const VmStatus s = elementForRead(objects, windows, shift, sp[-2], sp[-1], shift, &e, status::kStringIndex))
        ESCAPE(s);
    sp[-2] = shift ? rdU16(e) : *e;
    r.sp -= 1;
    NEXT();
}
#undef LOAD_ELEMENT

// Element stores: pop value, index and array, store the value; window hits
// as in the loads.
#define STORE_ELEMENT(kind, shift, words, store)                                               \
    do {                                                                                 \
        std::uint32_t* const sp = r.sp;                                                  \
        std::uint8_t* e = nullptr;                                                       \
        if (windows.hit(kind, 0, sp[-2 - words], sp[-1 - words], shift, &e)) [[likely]] { \
            store;                                                                       \
            r.sp -= 2 + words;                                                           \
            NEXT();                                                                      \
        }                                                                                \
        if (windows.hit(kind, 1, sp[-2 - words], sp[-1 - words], shift, &e)) [[likely]] { \
            store;                                                                       \
            r.sp -= 2 + words;                                                           \
            NEXT();                                                                      \
        }                                                                                \
        if (const VmStatus s = elementForWrite(vm, objects, windows, kind, t, r, sp[-2 - words], sp[-1 - words], \
                                               shift, &e, true))                          \
            ESCAPE(s);                                                                   \
        store;                                                                           \
        r.sp -= 2 + words;                                                               \
        NEXT();                                                                          \
    } while (0)
op_store_byte_elem: STORE_ELEMENT(0, 0, 1, *e = static_cast<std::uint8_t>(sp[-1]));
op_store_half_elem:
op_store_half_elem2: STORE_ELEMENT(1, 1, 1, wrU16(e, static_cast<std::uint16_t>(sp[-1])));
op_store_int_elem: STORE_ELEMENT(2, 2, 1, wrU32(e, sp[-1]));
op_store_long_elem: STORE_ELEMENT(3, 3, 2, (wrU32(e, sp[-2]), wrU32(e + 4, sp[-1])));
op_store_ref_elem: {
    // A non-null reference must pass the element type check first.
    std::uint32_t* const sp = r.sp;
    const ObjectRef array = sp[-3];
    if (sp[-1] != 0 && vmRefHandle(array) != 0 && sp[-2] < vmRefArrayLength(vm, array) &&
        !vmArrayStoreCheck(vm, array, sp[-1]))
        ESCAPE(status::kArrayStore);
    STORE_ELEMENT(ElementWindows::kRefKind, 2, 1, wrU32(e, sp[-1]));
}
#undef STORE_ELEMENT

    // --- calls ---
op_invoke_virtual:
op_invoke_virtual_short: {
    std::uint32_t* const sp = r.sp;
    std::uint32_t index, n;
    if (opcode == op::invoke_virtual) {
        index = rdU16(r.pc);
        n = r.pc[2];
        r.pc += 3;
    } else {
        index = r.pc[0] >> 2;
        n = (r.pc[0] & 3) + 1;
        r.pc += 1;
    }
    const ObjectRef receiver = sp[-static_cast<std::int32_t>(n)];
    // An object with its own method table (not an array) takes the method
    // from it, or has the call turned into one of a proxy's dispatcher.
    if (vmRefHandle(receiver) != 0 &&
        (vmHeaderWord1(vmRefToHeader(vm, receiver)) & (hdr::kMethodRecord | hdr::kArray)) == hdr::kMethodRecord)
        [[unlikely]] {
        save(t, r);
        windows.clear();
        const std::uint32_t method = vmHostServices().vmInterfaceSlot(t, receiver, index, n);
        r.sp = t->stackTop;
        r.locals = t->topFrame ? t->topFrame->locals : nullptr;
        if (method == 0) ESCAPE(status::kError);
        if (const VmStatus s = pushCall(vm, t, r, vmModuleTableGet(vm, method >> 16), method & 0xFFFF, &windows)) ESCAPE(s);
        NEXT();
    }
    VmModule* target = nullptr;
    std::uint32_t offset = 0;
    if (const VmStatus s = virtualTarget(vm, receiver, index, &target, &offset)) ESCAPE(s);
    if (const VmStatus s = pushCall(vm, t, r, target, offset, &windows)) ESCAPE(s);
    NEXT();
}
op_invoke_interface: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t reference = rdU16(r.pc), n = r.pc[2], cacheSlot = rdU16(r.pc + 3);
    r.pc += 5;
    const ObjectRef receiver = sp[-static_cast<std::int32_t>(n)];
    if (vmRefHandle(receiver) == 0) ESCAPE(status::kNullPointer);
    const std::uint32_t classId = vmObjectClassId(vmRefToHeader(vm, receiver));
    VmModule* caller = t->module;
    std::uint8_t* entry = caller->callCache + 4 * cacheSlot;
    if (4 * cacheSlot + 4 > caller->callCacheBytes) ESCAPE(status::kError);
    std::uint32_t slot = rdU16(entry);
    if (rdU16(entry + 2) != classId || rdU16(entry) == 0xFFFF) {
        // A proxy object's call goes to its dispatcher, with the call
        // described on the operand stack in place of the arguments.
        if (const ClassRef proxy = vmWellKnownClass(vm, WellKnownClass::kProxy);
            proxy != kNoClass && vmIsAssignable(vm, vmClassTableLookup(vm, classId), proxy)) [[unlikely]] {
            const std::uint8_t* ds = vmModuleDataSection(caller);
            const std::uint8_t* ref = ds + reference;
            save(t, r);
            windows.clear();
            const std::uint32_t dispatcher =
                vmProxyDispatch(t, receiver, ds + rdU16(ref + 2), caller, rdU16(ref + 4), rdU16(ref + 6), n);
            r.sp = t->stackTop;
            r.locals = t->topFrame ? t->topFrame->locals : nullptr;
            if (dispatcher == 0) ESCAPE(status::kError);
            if (const VmStatus s = pushCall(vm, t, r, vmModuleTableGet(vm, dispatcher >> 16), dispatcher & 0xFFFF, &windows))
                ESCAPE(s);
            NEXT();
        }
        // A call site that sees several receiver classes in turn misses its
        // own entry often: the VM's table keeps the answers of all of them.
        const std::uint64_t key = (std::uint64_t{1} << 63) | (std::uint64_t{caller->moduleIndex} << 32) |
                                  (std::uint64_t{reference} << 16) | classId;
        const std::uint32_t h = static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 56);
        if (vm->interfaceSlotKeys[h] == key) {
            slot = vm->interfaceSlots[h];
        } else {
            if (const VmStatus s = interfaceLookup(vm, caller, reference, classId, &slot)) ESCAPE(s);
            vm->interfaceSlotKeys[h] = key;
            vm->interfaceSlots[h] = static_cast<std::uint16_t>(slot);
        }
        wrU16(entry, static_cast<std::uint16_t>(slot));
        wrU16(entry + 2, static_cast<std::uint16_t>(classId));
    }
    VmModule* target = nullptr;
    std::uint32_t offset = 0;
    if (const VmStatus s = virtualTarget(vm, receiver, slot, &target, &offset)) ESCAPE(s);
    if (const VmStatus s = pushCall(vm, t, r, target, offset, &windows)) ESCAPE(s);
    NEXT();
}
op_invoke_direct:
op_invoke_direct2: {
    std::uint32_t* const sp = r.sp;
    const std::uint32_t offset = rdU16(r.pc), n = r.pc[2];
    r.pc += 3;
    if (vmRefHandle(sp[-static_cast<std::int32_t>(n)]) == 0) ESCAPE(status::kNullPointer);
    if (offset == kUnresolvedMember) [[unlikely]]
        ESCAPE(status::kError);
    if (const VmStatus s = pushCall(vm, t, r, t->module, offset, &windows)) ESCAPE(s);
    NEXT();
}
op_invoke_direct_far:
op_invoke_direct2_far: {
    std::uint32_t* const sp = r.sp;
    if (r.pc[0] == kUnresolvedIndex) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    VmModule* target = slotModule(vm, t->module, r.pc[0]);
    const std::uint32_t offset = rdU16(r.pc + 1), n = r.pc[3];
    r.pc += 4;
    if (vmRefHandle(sp[-static_cast<std::int32_t>(n)]) == 0) ESCAPE(status::kNullPointer);
    if (offset == kUnresolvedMember) [[unlikely]]
        ESCAPE(status::kError);
    if (const VmStatus s = pushCall(vm, t, r, target, offset, &windows)) ESCAPE(s);
    NEXT();
}
op_invoke_static: {
    const std::uint32_t offset = rdU16(r.pc + 1);
    if (offset == kUnresolvedMember) [[unlikely]]
        ESCAPE(status::kError);
    r.pc += 3;
    if (const VmStatus s = pushCall(vm, t, r, t->module, offset, &windows)) ESCAPE(s);
    NEXT();
}
op_invoke_static_far: {
    if (r.pc[0] == kUnresolvedIndex) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    VmModule* target = slotModule(vm, t->module, r.pc[0]);
    const std::uint32_t offset = rdU16(r.pc + 2);
    if (offset == kUnresolvedMember) [[unlikely]]
        ESCAPE(status::kError);
    r.pc += 4;
    if (const VmStatus s = pushCall(vm, t, r, target, offset, &windows)) ESCAPE(s);
    NEXT();
}
op_chain_method:
op_chain_method_far: {
    if (opcode != op::chain_method && r.pc[0] == kUnresolvedIndex) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    VmModule* target = opcode == op::chain_method ? t->module : slotModule(vm, t->module, r.pc[0]);
    const std::uint32_t offset = rdU16(r.pc + (opcode == op::chain_method ? 0 : 1));
    if (offset == kUnresolvedMember) [[unlikely]]
        ESCAPE(status::kError);
    if (!target) ESCAPE(vmError(vm, kReasonUndefinedOpcode));
    if (vm->profiling) [[unlikely]] {
        windows.clear();
        vmProfileChain(t, target, offset);
    }
    t->module = target;
    t->topFrame->methodOffset = static_cast<std::uint16_t>(offset);
    r.pc = target->codeBase + offset;
    if (--r.budget <= 0) ESCAPE(status::kBudgetUsed);
    NEXT();
}
op_enter:
op_enter2:
op_enter_compact: {
    std::uint32_t L, A, S;
    entryCounts(r.pc - 1, &L, &A, &S);
    if (const VmStatus s = methodEntry(vm, t, r, L, A, S, &windows)) ESCAPE(s);
    NEXT();
}

    // --- returns and one-instruction methods ---
op_return_word:
op_return_word2: {
    std::uint32_t* const sp = r.sp;
    r.locals[0] = sp[-1];
    r.sp = r.locals + 1;
    LEAVE_METHOD();
}
op_return_long: {
    std::uint32_t* const sp = r.sp;
    putLong(r.locals, getLong(sp - 2));
    r.sp = r.locals + 2;
    LEAVE_METHOD();
}
op_return_void:
    r.sp = r.locals;
    LEAVE_METHOD();
    // One-instruction methods: bodies entered without a frame of their own.
#define INLINED_BODY()                          \
    do {                                        \
        if (vm->profiling) [[unlikely]]         \
            vmProfileCallWithoutFrame(t);       \
    } while (0)
op_method_const_byte: {
    INLINED_BODY();
    std::uint32_t* const sp = r.sp;
    sp[-1] = static_cast<std::uint32_t>(s8(r.pc)); LEAVE_METHOD();
}
op_method_const_short: {
    INLINED_BODY();
    std::uint32_t* const sp = r.sp;
    sp[-1] = static_cast<std::uint32_t>(s16(r.pc)); LEAVE_METHOD();
}
op_method_const_int: {
    INLINED_BODY();
    std::uint32_t* const sp = r.sp;
    sp[-1] = rdU32(r.pc); LEAVE_METHOD();
}
op_method_getter:
op_method_getter2: {
    INLINED_BODY();
    std::uint32_t* const sp = r.sp;
    if (vmRefHandle(sp[-1]) == 0) ESCAPE(status::kNullPointer);
    sp[-1] = rdU32(vmRefToAddress(vm, sp[-1]) + 4 * r.pc[0]);
    LEAVE_METHOD();
}
op_method_setter: {
    INLINED_BODY();
    std::uint32_t* const sp = r.sp;
    std::uint8_t* d = nullptr;
    save(t, r);
    windows.clear();
    if (const VmStatus s = writableData(vm, sp[-2], &d)) ESCAPE(s);
    wrU32(d + 4 * r.pc[0], sp[-1]);
    r.sp -= 2;
    LEAVE_METHOD();
}
op_method_empty: {
    INLINED_BODY();
    std::uint32_t L, A, S;
    entryCounts(r.pc - 1, &L, &A, &S);
    r.sp -= A;
    LEAVE_METHOD();
}
#undef INLINED_BODY

    // --- type tests (no allocation) ---
op_is_prim_array: {
    std::uint32_t* const sp = r.sp;
    sp[-1] = vmRefIsArrayOf(vm, sp[-1], r.pc[1], r.pc[0]) ? 1 : 0;
    r.pc += 2;
    NEXT();
}
op_check_prim_array: {
    std::uint32_t* const sp = r.sp;
    if (vmRefHandle(sp[-1]) != 0 && !vmRefIsArrayOf(vm, sp[-1], r.pc[1], r.pc[0])) {
        r.pc += 2;
        ESCAPE(status::kClassCast);
    }
    r.pc += 2;
    NEXT();
}
op_if_not_prim_array: {
    std::uint32_t* const sp = r.sp;
    const bool keep = vmRefIsArrayOf(vm, sp[-1], r.pc[1], r.pc[0]);
    r.pc += 2;
    if (!keep) r.sp -= 1;
    BRANCH(!keep, 2);
}
op_instance_of:
op_instance_of_ref: {
    std::uint32_t* const sp = r.sp;
    const ClassRef c = classOperand(t, r, opcode == op::instance_of);
    if (c == kNoClass) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    sp[-1] = vmRefHandle(sp[-1]) != 0 && vmIsInstance(vm, rdU32(objects.header(sp[-1]) + 4), c) ? 1 : 0;
    NEXT();
}
op_check_cast:
op_check_cast_ref: {
    std::uint32_t* const sp = r.sp;
    const ClassRef c = classOperand(t, r, opcode == op::check_cast);
    if (c == kNoClass) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    if (vmRefHandle(sp[-1]) != 0 && !vmIsInstance(vm, rdU32(objects.header(sp[-1]) + 4), c)) ESCAPE(status::kClassCast);
    NEXT();
}
op_if_not_instance:
op_if_not_instance_ref: {
    std::uint32_t* const sp = r.sp;
    const ClassRef c = classOperand(t, r, opcode == op::if_not_instance);
    if (c == kNoClass) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    const bool keep = vmRefHandle(sp[-1]) != 0 && vmIsInstance(vm, rdU32(objects.header(sp[-1]) + 4), c);
    if (!keep) r.sp -= 1;
    BRANCH(!keep, 2);
}
op_is_array_of:
op_is_array_of_ref: {
    std::uint32_t* const sp = r.sp;
    const ClassRef c = classOperand(t, r, opcode == op::is_array_of);
    if (c == kNoClass) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    sp[-1] = vmIsArrayOfType(vm, sp[-1], c, *r.pc++) ? 1 : 0;
    NEXT();
}
op_check_array_of:
op_check_array_of_ref: {
    std::uint32_t* const sp = r.sp;
    const ClassRef c = classOperand(t, r, opcode == op::check_array_of);
    if (c == kNoClass) [[unlikely]]
        ESCAPE(status::kNoClassDefFound);
    const std::uint32_t dims = *r.pc++;
    if (vmRefHandle(sp[-1]) != 0 && !vmIsArrayOfType(vm, sp[-1], c, dims)) ESCAPE(status::kClassCast);
    NEXT();
}

    // --- monitors ---
op_monitor_enter:
op_monitor_exit: {
    std::uint32_t* const sp = r.sp;
    const ObjectRef o = sp[-1];
    if (vmRefHandle(o) == 0) ESCAPE(status::kNullPointer);
    r.sp -= 1;
    save(t, r);
    windows.clear();
    const VmStatus s = opcode == op::monitor_enter ? vmThreadEnterMonitor(t, o) : vmThreadExitMonitor(t, o);
    if (s) ESCAPE(s);  // 1: blocked, resumes behind the instruction owning the monitor
    NEXT();
}
op_lock_this: {
    save(t, r);
    windows.clear();
    t->topFrame->lockObject = r.locals[0];
    if (const VmStatus s = vmThreadEnterMonitor(t, r.locals[0])) ESCAPE(s);
    NEXT();
}
op_thread_end: ESCAPE(status::kThreadFinished);


    // --- floating point (escape opcodes, decoded once by the loop) ---
    // Floats and doubles are bit patterns on the operand stack (a double low
    // word first); the software floating point computes them, with the host's
    // unit as its inline fast path where that gives the same bits.
#define FLOAT_BINARY(fn)                                                          \
    do {                                                                          \
        std::uint32_t* const sp = r.sp;                                           \
        sp[-2] = fn(sp[-2], sp[-1]);                                              \
        r.sp -= 1;                                                                \
    } while (0)
#define DOUBLE_BINARY(fn)                                                         \
    do {                                                                          \
        std::uint32_t* const sp = r.sp;                                           \
        const std::uint64_t a = getLong(sp - 4), b = getLong(sp - 2);             \
        putLong(sp - 4, fn(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b))); \
        r.sp -= 2;                                                                \
    } while (0)
// The two words of a long or double on the stack, read as one.
#define WORDS(at) vmDoubleLow(getLong(at)), vmDoubleHigh(getLong(at))
// Division and remainder cost a budget unit; the instruction has completed.
#define DIVISION_UNIT()                                                           \
    do {                                                                          \
        if (--r.budget <= 0) ESCAPE(status::kBudgetUsed);                         \
    } while (0)
x_float_add: FLOAT_BINARY(vmFloatAdd); NEXT();
x_float_sub: FLOAT_BINARY(vmFloatSub); NEXT();
x_float_mul: FLOAT_BINARY(vmFloatMul); NEXT();
x_float_div: FLOAT_BINARY(vmFloatDiv); DIVISION_UNIT(); NEXT();
x_float_rem: FLOAT_BINARY(vmFloatRem); DIVISION_UNIT(); NEXT();
x_double_add: DOUBLE_BINARY(vmDoubleAdd); NEXT();
x_double_sub: DOUBLE_BINARY(vmDoubleSub); NEXT();
x_double_mul: DOUBLE_BINARY(vmDoubleMul); NEXT();
x_double_div: DOUBLE_BINARY(vmDoubleDiv); DIVISION_UNIT(); NEXT();
x_double_rem: DOUBLE_BINARY(vmDoubleRem); DIVISION_UNIT(); NEXT();
x_float_neg: r.sp[-1] = vmFloatNeg(r.sp[-1]); NEXT();
x_double_neg: putLong(r.sp - 2, vmDoubleNeg(WORDS(r.sp - 2))); NEXT();
x_int_to_float: r.sp[-1] = vmIntToFloat(asInt(r.sp[-1])); NEXT();
x_int_to_double: putLong(r.sp - 1, vmIntToDouble(asInt(r.sp[-1]))); r.sp += 1; NEXT();
x_long_to_float: r.sp[-2] = vmLongToFloat(WORDS(r.sp - 2)); r.sp -= 1; NEXT();
x_long_to_double: putLong(r.sp - 2, vmLongToDouble(WORDS(r.sp - 2))); NEXT();
x_float_to_int: r.sp[-1] = static_cast<std::uint32_t>(vmFloatToInt(r.sp[-1])); NEXT();
x_float_to_long: putLong(r.sp - 1, static_cast<std::uint64_t>(vmFloatToLong(r.sp[-1]))); r.sp += 1; NEXT();
x_float_to_double: putLong(r.sp - 1, vmFloatToDouble(r.sp[-1])); r.sp += 1; NEXT();
x_double_to_int: r.sp[-2] = static_cast<std::uint32_t>(vmDoubleToInt(WORDS(r.sp - 2))); r.sp -= 1; NEXT();
x_double_to_long: putLong(r.sp - 2, static_cast<std::uint64_t>(vmDoubleToLong(WORDS(r.sp - 2)))); NEXT();
x_double_to_float: r.sp[-2] = vmDoubleToFloat(WORDS(r.sp - 2)); r.sp -= 1; NEXT();
x_float_cmp_l: r.sp[-2] = static_cast<std::uint32_t>(vmFloatCompare(r.sp[-2], r.sp[-1], kCompareUnorderedLow)); r.sp -= 1; NEXT();
x_float_cmp_g: r.sp[-2] = static_cast<std::uint32_t>(vmFloatCompare(r.sp[-2], r.sp[-1], kCompareUnorderedHigh)); r.sp -= 1; NEXT();
x_double_cmp_l:
    r.sp[-4] = static_cast<std::uint32_t>(vmDoubleCompare(WORDS(r.sp - 4), WORDS(r.sp - 2), kCompareUnorderedLow));
    r.sp -= 3;
    NEXT();
x_double_cmp_g:
    r.sp[-4] = static_cast<std::uint32_t>(vmDoubleCompare(WORDS(r.sp - 4), WORDS(r.sp - 2), kCompareUnorderedHigh));
    r.sp -= 3;
    NEXT();
#undef DIVISION_UNIT
#undef WORDS
#undef DOUBLE_BINARY
#undef FLOAT_BINARY
    // From the handlers a stretch of floating-point instructions runs on in
    // FloatChain.cpp, from its escape prefix to the first instruction it does
    // not take, which runs here next. Out of the integer handlers' straight
    // line, so that their code keeps its place.
float_chain:
    __attribute__((cold));
    {
    FloatRegs f{r.pc, r.sp, r.locals, r.budget};
    const FloatEnd end = vmRunFloatChain(f);
    r.pc = f.pc;
    r.sp = f.sp;
    r.budget = f.budget;
    if (end == FloatEnd::kNext) [[likely]]
        NEXT();
    if (end == FloatEnd::kBudgetUsed) ESCAPE(status::kBudgetUsed);
    r.pc += 1;  // an escape opcode that is not floating point
    goto loop_escape;
}

fallback:
    if (opcode == directEscapes) [[likely]] {
        r.pc -= 1;
        goto float_chain;
    }
    if (entry == Entry::kChain) {
        t->stackTop = r.sp;
        t->budget = static_cast<std::uint32_t>(r.budget);
        return {r.pc - 1, status::kOk};
    }
    if (vm->debugHooks) [[unlikely]] {
        r.pc -= 1;
        goto debug_check;
    }
    if (vm->profiling) [[unlikely]]
        vmProfileInstruction(t, r.pc - 1);
    // The escape prefix (floating point, mostly) goes straight to its
    // second-level dispatch.
    if (opcode == op::escape) goto loop_escape;
    goto* kLoopTable[opcode];  // the loop takes the opcode the chain did not

escape:
    __attribute__((cold));  // failures and the budget's end: out of the handlers' straight line
    t->stackTop = r.sp;
    t->budget = static_cast<std::uint32_t>(r.budget);
    vm->interpreterCodePointer = r.pc;
    vm->interpreterExitStatus = escapeStatus;
    if (entry == Entry::kChain) return {nullptr, escapeStatus};
    r.locals = t->topFrame ? t->topFrame->locals : nullptr;
    s = escapeStatus;
    goto loop_status;

    // --- the loop ---
loop:
    if (vm->debugHooks) [[unlikely]]
        goto debug_check;
    if (vm->profiling) [[unlikely]]
        vmProfileInstruction(t, r.pc);
    opcode = *r.pc++;
    goto* kLoopTable[opcode];
debug_check:
    // An attached debugger sees the instruction first (events, steps,
    // watches); it may move the pc and write locals or stack slots.
    save(t, r);
    windows.clear();
    opcode = vm->debugHooks->instruction(t);
    r.pc = t->module->codeBase + t->pc + 1;
    r.sp = t->stackTop;
    r.locals = t->topFrame ? t->topFrame->locals : nullptr;
    if (vm->profiling) [[unlikely]]
        vmProfileInstruction(t, r.pc - 1);
    goto* kLoopTable[opcode];
loop_breakpoint: {
    // A breakpoint byte runs the opcode it replaced; one with no table entry is a VMError.
    opcode = vmReplacedOpcode(t->module, static_cast<std::uint32_t>(r.pc - 1 - t->module->codeBase));
    if (opcode == op::breakpoint) {
        s = vmError(vm, kReasonBreakpoint);
        goto loop_status;
    }
    goto* kLoopTable[opcode];
}
loop_escape: {
    // The escape prefix: the next byte names the escape opcode.
    const unsigned x = *r.pc++;
    if (x >= kOpcodeCount - kEscapeBase) goto loop_undefined;
    opcode = kEscapeBase + x;
    goto* kLoopTable[opcode];
}
loop_service:
    s = onCopy(r, [=](Regs& c) { return runLoopOpcode(vm, t, c, opcode); });
    goto loop_status;
// The slow executor's wide forms and string arrays.
x_load_word_wide:
x_load_ref_wide:
x_load_long_wide:
x_store_word_wide:
x_store_ref_wide:
x_store_long_wide:
x_get_field_wide:
x_get_field_long_wide:
x_get_this_field_wide:
x_put_field_wide:
x_put_field_long_wide:
x_method_getter_wide:
x_method_getter2_wide:
x_method_setter_wide:
x_push_string_array:
    s = onCopy(r, [=](Regs& c) { return runSlow(vm, t, c, opcode); });
    goto loop_status;
loop_undefined:
    s = vmError(vm, kReasonUndefinedOpcode);
loop_status:
    windows.clear();  // the loop's services may have moved objects
    if (s >= 50) s = onCopy(r, [=](Regs& c) { return raise(vm, t, c, s); });
    view = gHandlerView;
    directEscapes = directEscape();
    if (s == status::kOk) goto loop;
    save(t, r);
    windows.clear();
    if (vm->profiling) [[unlikely]]
        vmProfilePause(t);
    return {nullptr, s};

#undef LEAVE_METHOD
#undef BRANCH
#undef ESCAPE
#undef NEXT
}


// --- the loop's own opcodes ----------------------------------------------------------

VmStatus deliver(VmInstance* vm, VmThread* t, Regs& r, ObjectRef exc);

// The Java method a native asked for with status 13, 14 or 33, called from
// the native's caller (its frame is popped and the code pointer is behind the
// call): a frame is pushed returning there, and one budget unit taken.
VmStatus classCheck(VmInstance* vm, VmThread* t, Regs& r, ClassRef k, const std::uint8_t* opcodeAt, bool* ready,
                    bool counted = true);

VmStatus nativeCallsJava(VmInstance* vm, VmThread* t, Regs& r, VmStatus request) {
    VmModule* target = nullptr;
    std::uint32_t offset = 0;
    if (request == status::kRunClassInitialiser) {
        // The class the native left in the pending-class word runs its
        // initialiser, claimed for this thread as the class check does.
        const ClassRef c = vm->classInitWord;
        const std::uint8_t* d = c == kNoClass ? nullptr : vmClassRefDescriptor(vm, c);
        target = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
        if (!d || !target || rdU16(d + cdesc::kClinit) == 0) return vmError(vm, kReasonUndefinedOpcode);
        offset = rdU16(d + cdesc::kClinit);
        if (vmSetClassState(t, c, clinit::kRunning) != status::kOk) return status::kOutOfMemory;
    } else if (request == status::kRunConstructor) {
        // The returned object, pushed again as the receiver of its class's
        // no-argument constructor, stays as the result.
        const ObjectRef o = r.sp[-1];
        if (vmRefHandle(o) == 0) return status::kNullPointer;
        const ClassRef c = vmClassOf(vm, o);
        const std::uint8_t* d = vmClassRefDescriptor(vm, c);
        target = vmClassRefModule(vm, c);
        if (!d || !target) return vmError(vm, kReasonUndefinedOpcode);
        offset = rdU16(d + cdesc::kInit);
        if (offset == 0) return status::kOk;  // no constructor to run
        *r.sp++ = o;
    } else {
        // The native pushed the arguments and wrote {code offset, module
        // index} into the two words at and above its stack top.
        r.sp = t->stackTop;
        offset = r.sp[0] & 0xFFFF;
        target = vmModuleTableGet(vm, r.sp[1]);
        if (!target) return vmError(vm, kReasonUndefinedOpcode);
    }
    VmStatus s = pushCall(vm, t, r, target, offset);
    if (s == status::kOutOfMemory) return status::kStackOverflow;
    if (s != status::kOk && s != status::kBudgetUsed) return s;
    // A described static method is a static call: its class is checked as
    // in front of one. When its initialiser must run first, it is called to
    // return onto the method's first instruction, which then runs as called.
    if (request == status::kRunDescribedMethod && vmMethodIsStatic(vmMethodHeaderAt(vm, target, offset))) {
        const ClassRef k = vmClassOfMethod(target, offset);
        if (k == kNoClass) return vmError(vm, kReasonUndefinedOpcode);
        bool ready = false;
        if (const VmStatus c = classCheck(vm, t, r, k, r.pc, &ready, false); c != status::kOk || !ready) return c;
    }
    return s;
}

// The rows of the VM's native table, counted once per table.
std::uint32_t nativeRows(VmInstance* vm) {
    if (vm->nativeTableCounted != vm->nativeTable) {
        vm->nativeRowCount = vmNativeRowCount(vm->nativeTable);
        vm->nativeTableCounted = vm->nativeTable;
    }
    return vm->nativeRowCount;
}

// The native instruction: the native's row is called with the thread, and
// its status decides, through the status table, how the caller goes on.
VmStatus callNative(VmInstance* vm, VmThread* t, Regs& r, unsigned opcode) {
    const std::uint32_t n = r.pc[0], row = rdU16(r.pc + 1);
    r.pc += 3;
    std::uint32_t* args = r.sp - n;
    t->sp = args;
    t->topFrame->locals = args;
    const std::uint32_t resultWords = opcode == op::native_word ? 1 : opcode == op::native_long ? 2 : 0;
    save(t, r);
    if (row == kUnboundNative || row >= nativeRows(vm)) return status::kError;
    const auto* rows = static_cast<const NativeRow*>(vm->nativeTable);
    // The native may move stacks (ending another thread slides the frame
    // area): keep the argument position as a slot index.
    const auto argSlot = static_cast<std::size_t>(args - t->stackBase);
    // The running row, for the transient blocks the native takes and for the
    // status block that a crash report of the next start shows.
    vm->transient.nativeRow = static_cast<std::int32_t>(row);
    VmStatusBlock& statusBlock = vmStatusBlock();
    statusBlock.nativeRow = static_cast<std::int32_t>(row);
    // With the time-stamp clock (word 0) the native's own time is not charged.
    bool paused = false;
    if (vm->profiling) {
        vmProfileCallWithoutFrame(t);
        paused = vm->profileClockSelector == 0;
        if (paused) vmProfilePause(t);
    }
    VmStatus s = rows[row].function(t);
    if (paused && vm->profiling) vmProfileResume(t);
    statusBlock.nativeRow = -1;
    vm->transient.nativeRow = -1;
    vmRefreshHostArithmetic();  // the native may have changed the host's rounding
    args = t->stackBase + argSlot;
    r.sp = t->stackTop;
    std::uint32_t* resultEnd = args + resultWords;
    vmCheckFlashEdition(vm);
    if (vm->nestedRunDepth == 0) vm->keepAliveCount = 0;
    const NativeOutcome outcome = vmNativeOutcome(s);
    if (outcome == NativeOutcome::kToScheduler || outcome == NativeOutcome::kFatal) return s;  // the frame stays
    if (outcome == NativeOutcome::kDone) s = status::kOk;  // 50 stands for 0
    const bool runsJava = outcome == NativeOutcome::kRunClinit || outcome == NativeOutcome::kRunInit ||
                          outcome == NativeOutcome::kTailCall;
    r.sp = resultEnd;
    r.locals = args;
    if (const VmStatus ls = leaveFrame(vm, t, r)) return ls;
    if (s == status::kOutOfMemory && vmStateFlag(vm, vmstate::kGroupWriteRefused)) {
        vmClearStateFlag(vm, vmstate::kGroupWriteRefused);
        return status::kGroupReadOnly;
    }
    VmStatus callStatus = status::kOk;
    if (runsJava) {
        callStatus = nativeCallsJava(vm, t, r, s);
        if (callStatus != status::kOk && callStatus != status::kBudgetUsed) return callStatus;
    }
    if ((s == status::kOk || runsJava) && t->pendingException != 0) {
        // The native left an exception to raise: it is thrown in the caller.
        const ObjectRef exc = t->pendingException;
        t->pendingException = 0;
        *r.sp++ = exc;
        return deliver(vm, t, r, exc);
    }
    // Codes above the table reach the exception path, which raises VMError with reason 20.
    return runsJava ? callStatus : s;
}

// --- class initialisation ------------------------------------------------------------

// The class check in front of static calls, static access and instance
// creation. Answers 0 with *ready set when the instruction goes on; 0 with
// *ready clear when the class's initialiser was called (the code pointer is
// on its first byte and the instruction runs again when it returns); or the
// failure status.
// `counted`: the instruction at opcodeAt was counted by the profiler and runs
// again, so its count is taken back when an initialiser is called.
VmStatus classCheck(VmInstance* vm, VmThread* t, Regs& r, ClassRef k, const std::uint8_t* opcodeAt, bool* ready,
                    bool counted) {
    *ready = false;
    save(t, r);
    // Classes without an initialiser on the way up become initialised only
    // once the check has passed for the class above them: a class whose
    // superclass failed (or is still to run its initialiser) stays as it was.
    const ClassRef first = k;
    bool markPassed = true;
    for (std::uint32_t steps = 0;; ++steps) {
        VmModule* const km = vmClassRefModule(vm, k);
        const std::uint8_t* d = vmModuleClassDescriptor(km, k);
        if (!km || !d || steps > kMaxClassChain) return vmError(vm, kReasonUndefinedOpcode);
        std::uint32_t state = 0;
        if (vmClassStateIn(t, km, d, &state) != status::kOk) return status::kOutOfMemory;
        if (state == clinit::kInitialised) break;
        if (state == clinit::kFailed || (vmClassFlags(d) & classflag::kInitStop)) return status::kNoClassDefFound;
        if (state == clinit::kRunning) {
            const ObjectRef o = vmClassObjectOfClass(t, k);
            if (o && vmClassObjectWord(vm, o, clinit::kOwnerWord) == t->index) {
                markPassed = false;  // its initialiser may still fail: the classes below are checked again
                break;
            }
        }
        if (const std::uint32_t initializer = rdU16(d + cdesc::kClinit)) {
            r.pc = opcodeAt;
            if (vmSetClassState(t, k, clinit::kRunning) != status::kOk) return status::kOutOfMemory;
            if (vm->profiling && counted) vmProfileUncount(t);  // the instruction runs again and is counted then
            const VmStatus s = pushCall(vm, t, r, vmClassRefModule(vm, k), initializer);
            return s == status::kOutOfMemory ? status::kStackOverflow : s;
        }
        k = vmClassSuperRef(d, km);
        if (k == kNoClass) break;
    }
    if (markPassed)
        for (ClassRef c = first; c != k;) {
            if (vmSetClassState(t, c, clinit::kInitialised) != status::kOk) return status::kOutOfMemory;
            c = vmClassSuperRef(vmClassRefDescriptor(vm, c), vmClassRefModule(vm, c));
        }
    *ready = true;
    return status::kOk;
}

// A method entered from outside the code (a process's entry, a thread
// started at a method, a native's nested call) is a static call as far as its
// class goes: before its first instruction, a static method's class is
// checked as in front of one, and an initialiser that must run first is
// called to return onto that instruction. Calls within a class take the form
// without the check, so this is where the class of an entry gets initialised.
VmStatus entryClassCheck(VmInstance* vm, VmThread* t, Regs& r) {
    const VmFrame* f = t->topFrame;
    if (!f || f->pc != 0 || f->methodOffset != t->pc) return status::kOk;  // the method has begun
    if (!vmMethodIsStatic(vmMethodHeaderAt(vm, t->module, t->pc))) return status::kOk;
    const ClassRef k = vmClassOfMethod(t->module, t->pc);
    if (k == kNoClass) return vmError(vm, kReasonUndefinedOpcode);
    bool ready = false;
    return classCheck(vm, t, r, k, r.pc, &ready, false);
}

// The operands of a static access or static call: a u8 class index (a
// module slot first for the far forms), then a u16 static slot or method
// offset. The class is checked first; answers as classCheck, with the module,
// the u16 and the code pointer behind the operands when *ready is set.
VmStatus staticOperands(VmInstance* vm, VmThread* t, Regs& r, bool far, VmModule** module, std::uint32_t* operand,
                        bool* ready) {
    if ((far && r.pc[0] == kUnresolvedIndex) || r.pc[far ? 1 : 0] == kUnresolvedIndex) return status::kNoClassDefFound;
    if (rdU16(r.pc + (far ? 2 : 1)) == kUnresolvedMember) return status::kError;
    VmModule* m = far ? slotModule(vm, t->module, r.pc[0]) : t->module;
    if (!m) return vmError(vm, kReasonUndefinedOpcode);
    const ClassRef k = vmMakeClassRef(m->moduleIndex, r.pc[far ? 1 : 0]);
    if (const VmStatus s = classCheck(vm, t, r, k, r.pc - 1, ready); s || !*ready) return s;
    *module = m;
    *operand = rdU16(r.pc + (far ? 2 : 1));
    r.pc += far ? 4 : 3;
    return status::kOk;
}

VmStatus staticAccess(VmInstance* vm, VmThread* t, Regs& r, unsigned opcode) {
    const bool far = opcode == op::put_static_far || opcode == op::put_static_long_far ||
                     opcode == op::get_static_far || opcode == op::get_static_long_far;
    VmModule* m = nullptr;
    std::uint32_t k = 0;
    bool ready = false;
    if (const VmStatus s = staticOperands(vm, t, r, far, &m, &k, &ready); s || !ready) return s;
    const bool isLong = opcode == op::put_static_long || opcode == op::put_static_long_far ||
                        opcode == op::get_static_long || opcode == op::get_static_long_far;
    const bool isPut = opcode <= op::put_static_long_far;
    ObjectRef statics = 0;
    save(t, r);
    if (const VmStatus s = vmProcessStatics(t, m, &statics)) return s;
    const std::uint32_t words = isLong ? 2 : 1;
    if (k + words > vmRefArrayLength(vm, statics)) return vmError(vm, kReasonUndefinedOpcode);
    for (std::uint32_t i = 0; i < words; ++i) {
        if (isPut) {
            std::uint8_t* e = vmArrayWritableElement(vm, statics, 4 * (k + i));
            if (!e) return status::kOutOfMemory;
            wrU32(e, r.sp[-static_cast<std::int32_t>(words) + static_cast<std::int32_t>(i)]);
        } else {
            r.sp[i] = rdU32(vmArrayElementPtr(vm, statics, 4 * (k + i)));
        }
    }
    if (isPut)
        r.sp -= words;
    else
        r.sp += words;
    return status::kOk;
}

// Delivers an exception object: on to the handler found (the operand stack
// reset to the handler frame's base with the object on it), or, when nothing
// catches it, the thread leaves with 6 and the object pending.
VmStatus deliver(VmInstance* vm, VmThread* t, Regs& r, ObjectRef exc) {
    save(t, r);
    const bool profiled = vm->profiling != 0;
    if (profiled) vmProfilePause(t);
    exc = vmThrow(t, exc);
    if (profiled && vm->profiling) vmProfileResume(t);
    r.locals = t->topFrame->locals;
    if (t->pc == 0) {
        r.sp = r.locals;
        *r.sp++ = exc;
        t->pendingException = exc;
        t->stackTop = r.sp;
        return kRunUncaught;
    }
    r.pc = t->module->codeBase + t->pc;
    const MethodCounts c = vmMethodCounts(vmMethodHeaderAt(vm, t->module, t->topFrame->methodOffset));
    r.sp = r.locals + std::max(c.locals, c.arguments);
    *r.sp++ = exc;
    return status::kOk;
}

// Leaves the class object's monitor held by the initialiser frame and raises `failure`.
VmStatus clinitAbandon(VmThread* t, ObjectRef o, VmStatus failure) {
    t->topFrame->lockObject = 0;
    const VmStatus s = vmThreadExitMonitor(t, o);
    return s ? s : failure;
}

VmStatus clinitEnter(VmInstance* vm, VmThread* t, Regs& r) {
    const ObjectRef o = t->topFrame->lockObject;
    if (o == 0) return vmError(vm, kReasonUndefinedOpcode);
    const std::uint32_t owner = vmClassObjectWord(vm, o, clinit::kOwnerWord);
    std::uint32_t state = 0;
    if (vmClassState(t, vmClassObjectWord(vm, o, clinit::kClassWord), &state) != status::kOk) state = clinit::kFailed;
    if (owner == t->index || (owner == 0 && vmClassObjectWord(vm, o, clinit::kOutcomeWord) == clinit::kInitialised)) {
        r.sp = r.locals;
        return leaveFrame(vm, t, r);  // initialised (or being initialised by this thread): return at once
    }
    // A failed initialiser is final: its waiters do not wait for an owner that
    // will never finish.
    if (state == clinit::kFailed || vmClassObjectWord(vm, o, clinit::kOutcomeWord) == clinit::kFailed)
        return clinitAbandon(t, o, status::kNoClassDefFound);
    if (owner != 0) {
        r.pc -= 1;  // back onto the opcode: runs again once notified and handed the monitor
        save(t, r);
        return vmThreadWait(t, o, 0);
    }
    if (const VmStatus s = vmThreadExitMonitor(t, o)) return s;  // the body runs without the lock
    if (!vmSetClassObjectWord(vm, o, clinit::kOwnerWord, t->index))
        return vmObjectInReadOnlyGroup(vmRefToHeader(vm, o)) ? status::kGroupReadOnly : status::kOutOfMemory;
    return status::kOk;
}

VmStatus clinitReturn(VmInstance* vm, VmThread* t, Regs& r) {
    const ObjectRef o = t->topFrame->lockObject;
    if (o == 0) return vmError(vm, kReasonUndefinedOpcode);
    // Once handed the monitor after a wait the thread owns it already.
    const VmMonitor* m = vmMonitorFind(vm, o);
    if (!m || m->owner != t->index) {
        save(t, r);
        const VmStatus s = vmThreadEnterMonitor(t, o);
        if (s == status::kMonitorWait) {
            r.pc -= 1;
            save(t, r);
            return s;
        }
        if (s) return s;
    }
    VmStatus failure = status::kOk;
    if (!vmSetClassObjectWord(vm, o, clinit::kOwnerWord, 0) ||
        !vmSetClassObjectWord(vm, o, clinit::kOutcomeWord, clinit::kInitialised))
        failure = vmObjectInReadOnlyGroup(vmRefToHeader(vm, o)) ? status::kGroupReadOnly : status::kOutOfMemory;
    else if (vmSetClassState(t, vmClassObjectWord(vm, o, clinit::kClassWord), clinit::kInitialised) != status::kOk)
        failure = status::kOutOfMemory;
    t->topFrame->lockObject = 0;
    if (const VmStatus s = vmThreadNotifyAllAndExit(t, o)) return s;
    if (failure) return failure;
    r.sp = r.locals;
    popFrame(vm, t, r);
    return status::kOk;
}

VmStatus runLoopOpcode(VmInstance* vm, VmThread* t, Regs& r, unsigned opcode) {
    switch (opcode) {
    case op::native_word:
    case op::native_void:
    case op::native_long: return callNative(vm, t, r, opcode);
    case op::invoke_static_init:
    case op::invoke_static_init_far: {
        const bool far = opcode == op::invoke_static_init_far;
        VmModule* target = nullptr;
        std::uint32_t offset = 0;
        bool ready = false;
        if (const VmStatus s = staticOperands(vm, t, r, far, &target, &offset, &ready); s || !ready) return s;
        const VmStatus s = pushCall(vm, t, r, target, offset);
        return s == status::kOutOfMemory ? status::kStackOverflow : s;
    }
    case op::enter_c:
    case op::enter_c2: {
        if (vm->profiling) vmProfileCallWithoutFrame(t);
        const MethodHeader h = vmMethodHeaderAt(vm, t->module, static_cast<std::uint32_t>(r.pc - 1 - t->module->codeBase));
        const MethodCounts c = vmMethodCounts(h);
        if (const VmStatus s = methodEntry(vm, t, r, c.locals, c.arguments, c.stack)) return s;
        r.pc += 3;
        return status::kOk;
    }
    case op::put_static: case op::put_static_far: case op::put_static_long: case op::put_static_long_far:
    case op::get_static: case op::get_static_far: case op::get_static_long: case op::get_static_long_far:
        return staticAccess(vm, t, r, opcode);
    case op::new_array: {
        const std::uint32_t type = *r.pc++;
        const std::int32_t n = asInt(r.sp[-1]);
        if (n < 0) return status::kNegativeArraySize;
        save(t, r);
        ObjectRef a = 0;
        if (const VmStatus s = vmAllocArray(t, vm, type, &a, n, 0)) return s;
        r.sp[-1] = a;
        return status::kOk;
    }
    case op::new_ref_array:
    case op::new_ref_array_ref: {
        const ClassRef c = classOperand(t, r, opcode == op::new_ref_array);
        if (c == kNoClass) return status::kNoClassDefFound;
        save(t, r);
        ObjectRef a = 0;
        if (const VmStatus s = vmAllocObjectArray(t, vm, &a, c, asInt(r.sp[-1]), 0)) return s;
        r.sp[-1] = a;
        return status::kOk;
    }
    case op::new_multi_array:
    case op::new_multi_ref_array:
    case op::new_multi_ref_array_ref: {
        ClassRef c = kNoClass;
        std::uint32_t type = jtype::kObject;
        if (opcode == op::new_multi_array)
            type = r.pc[2];
        else if ((c = classOperand(t, r, opcode == op::new_multi_ref_array)) == kNoClass)
            return status::kNoClassDefFound;
        const std::uint32_t given = r.pc[0], dims = r.pc[1];
        r.pc += opcode == op::new_multi_array ? 3 : 2;
        std::int32_t lengths[255];
        for (std::uint32_t i = 0; i < given; ++i) lengths[i] = asInt(r.sp[static_cast<std::int32_t>(i) - static_cast<std::int32_t>(given)]);
        save(t, r);
        ObjectRef a = 0;
        if (const VmStatus s = vmAllocMultiArray(t, vm, &a, given, dims, lengths, type, c)) return s;
        r.sp -= given;
        *r.sp++ = a;
        return status::kOk;
    }
    case op::new_object:
    case op::new_object_ref:
    case op::init_class:
    case op::init_class_ref: {
        const std::uint8_t* at = r.pc - 1;
        const ClassRef c = classOperand(t, r, opcode == op::new_object || opcode == op::init_class);
        if (c == kNoClass) return status::kNoClassDefFound;
        bool ready = false;
        if (const VmStatus s = classCheck(vm, t, r, c, at, &ready); s || !ready) return s;
        if (opcode == op::init_class || opcode == op::init_class_ref) return status::kOk;
        save(t, r);
        const ObjectRef o = vmAllocObject(t, vm, c, false);
        if (!o) return status::kOutOfMemory;
        *r.sp++ = o;
        return status::kOk;
    }
    case op::lock_class:
    case op::lock_class_ref: {
        const ClassRef c = classOperand(t, r, opcode == op::lock_class);
        if (c == kNoClass) return status::kNoClassDefFound;
        save(t, r);
        const ObjectRef o = vmClassObjectOfClass(t, c);
        if (!o) return status::kOutOfMemory;
        t->topFrame->lockObject = o;
        return vmThreadEnterMonitor(t, o);  // 1: blocked behind the instruction, handed the monitor later
    }
    case op::push_string:
    case op::push_string_far:
    case op::push_string_b:
    case op::push_string_b_far:
    case op::push_constant_object:
    case op::push_constant_object_far: {
        const bool far = opcode == op::push_string_far || opcode == op::push_string_b_far ||
                         opcode == op::push_constant_object_far;
        if (far && r.pc[0] == kUnresolvedIndex) return status::kNoClassDefFound;
        VmModule* m = far ? slotModule(vm, t->module, r.pc[0]) : t->module;
        const std::uint32_t length = kOperandLengths[opcode];
        const std::uint32_t offset = rdU16(r.pc + length - 2);  // the data offset is the last operand
        r.pc += length;
        if (!m) return vmError(vm, kReasonUndefinedOpcode);
        save(t, r);
        const ObjectRef o = vmNewFlashObject(t, m, offset, opcode <= op::push_string_b_far);
        if (!o) return status::kOutOfMemory;
        *r.sp++ = o;
        return status::kOk;
    }
    case op::clinit_enter: return clinitEnter(vm, t, r);
    case op::clinit_return: return clinitReturn(vm, t, r);
    case op::throw_: {
        const ObjectRef exc = r.sp[-1];
        if (vmRefHandle(exc) == 0) return status::kNullPointer;
        return deliver(vm, t, r, exc);
    }
    case op::breakpoint2: return vmError(vm, kReasonBreakpoint2);
    default: return vmError(vm, kReasonUndefinedOpcode);
    }
}

// --- the slow executor: wide forms -------------------------------------------------------

VmStatus runSlow(VmInstance* vm, VmThread* t, Regs& r, unsigned opcode) {
    switch (opcode) {
    case op::load_word_wide:
    case op::load_ref_wide: *r.sp++ = r.locals[rdU16(r.pc)]; r.pc += 2; return status::kOk;
    case op::load_long_wide:
        r.sp[0] = r.locals[rdU16(r.pc)];
        r.sp[1] = r.locals[rdU16(r.pc) + 1];
        r.sp += 2;
        r.pc += 2;
        return status::kOk;
    case op::store_word_wide:
    case op::store_ref_wide: r.locals[rdU16(r.pc)] = *--r.sp; r.pc += 2; return status::kOk;
    case op::store_long_wide:
        r.sp -= 2;
        r.locals[rdU16(r.pc)] = r.sp[0];
        r.locals[rdU16(r.pc) + 1] = r.sp[1];
        r.pc += 2;
        return status::kOk;
    case op::get_field_wide:
    case op::get_field_long_wide:
    case op::get_this_field_wide: {
        const std::uint32_t index = 256u + *r.pc++;
        const ObjectRef o = opcode == op::get_this_field_wide ? r.locals[0] : r.sp[-1];
        if (vmRefHandle(o) == 0) return status::kNullPointer;
        const std::uint8_t* d = vmRefToAddress(vm, o) + 4 * index;
        if (opcode == op::get_this_field_wide) {
            *r.sp++ = rdU32(d);
        } else {
            r.sp[-1] = rdU32(d);
            if (opcode == op::get_field_long_wide) *r.sp++ = rdU32(d + 4);
        }
        return status::kOk;
    }
    case op::put_field_wide:
    case op::put_field_long_wide: {
        const std::uint32_t index = 256u + *r.pc;
        const std::int32_t words = opcode == op::put_field_wide ? 1 : 2;
        std::uint8_t* d = nullptr;
        if (const VmStatus s = writableData(vm, r.sp[-1 - words], &d)) return s;
        wrU32(d + 4 * index, r.sp[-words]);
        if (words == 2) wrU32(d + 4 * index + 4, r.sp[-1]);
        r.sp -= words + 1;
        r.pc += 1;
        return status::kOk;
    }
    case op::method_getter_wide:
    case op::method_getter2_wide: {
        if (vm->profiling) vmProfileCallWithoutFrame(t);
        const std::uint32_t index = 256u + *r.pc;
        if (vmRefHandle(r.sp[-1]) == 0) return status::kNullPointer;
        r.sp[-1] = rdU32(vmRefToAddress(vm, r.sp[-1]) + 4 * index);
        if (const VmStatus ls = leaveFrame(vm, t, r)) return ls;
        return status::kOk;
    }
    case op::method_setter_wide: {
        if (vm->profiling) vmProfileCallWithoutFrame(t);
        const std::uint32_t index = 256u + *r.pc;
        std::uint8_t* d = nullptr;
        if (const VmStatus s = writableData(vm, r.sp[-2], &d)) return s;
        wrU32(d + 4 * index, r.sp[-1]);
        r.sp -= 2;
        if (const VmStatus ls = leaveFrame(vm, t, r)) return ls;
        return status::kOk;
    }
    case op::push_string_array: {
        // A new array of the string class, pushed first, then filled with the constants.
        const std::uint32_t n = rdU16(r.pc);
        const std::uint8_t* offsets = r.pc + 2;
        r.pc += 2 + 2 * n;
        save(t, r);
        ObjectRef a = 0;
        if (const VmStatus s = vmAllocObjectArray(t, vm, &a, vmThreadStringClass(t), static_cast<std::int32_t>(n), 0))
            return s;
        *r.sp++ = a;
        save(t, r);
        VmPin pin(vm, a);
        for (std::uint32_t i = 0; i < n; ++i) {
            const ObjectRef s = vmNewFlashObject(t, t->module, rdU16(offsets + 2 * i), true);
            std::uint8_t* e = s ? vmArrayWritableElement(vm, a, 4 * i) : nullptr;
            if (!e) return status::kOutOfMemory;
            wrU32(e, s);
        }
        return status::kOk;
    }
    default: return vmError(vm, kReasonUndefinedOpcode);
    }
}

// The exception path of a status 50 or more: an inlined method body leaves
// its frame first (the exception belongs to the caller), then the status's
// exception object is thrown. Without an object the status goes to the run loop.
VmStatus raise(VmInstance* vm, VmThread* t, Regs& r, VmStatus s) {
    if (s == kRunUncaught) return s;  // the thread leaves: kept apart from the exception statuses
    if (t->topFrame && t->topFrame->pc != 0) {
        switch (t->module->codeBase[t->topFrame->methodOffset]) {
        case op::method_getter: case op::method_getter_wide: case op::method_getter2:
        case op::method_getter2_wide: case op::method_setter: case op::method_setter_wide:
            if (const VmStatus ls = leaveFrame(vm, t, r)) s = ls;
            break;
        default: break;
        }
    }
    save(t, r);
    const ObjectRef exc = vmExceptionForStatus(t, s);
    if (!exc) return s > 77 ? status::kVmError : s;
    return deliver(vm, t, r, exc);
}

} // namespace

const void* const* vmHandlerTable() {
    return reinterpret_cast<const void* const*>(dispatch(nullptr, Entry::kChain, nullptr, nullptr, 0).pc);
}

void vmSetCurrentThreadWord(VmThread* thread) { gCurrentThread = thread; }

const std::uint8_t* vmEnterHandlers(const std::uint8_t* pc, std::uint32_t* locals, unsigned opcode) {
    return dispatch(gCurrentThread, Entry::kChain, pc, locals, opcode).pc;
}

void vmSetHandlerView(VmInstance* vm, HandlerView view) {
    vm->handlerTable = vmHandlerTable() + (view == HandlerView::kSingleStep ? kViewEntries : 0);
    gHandlerView = static_cast<const void* const*>(vm->handlerTable);
}

VmStatus vmInterpret(VmThread* t) {
    VmInstance* vm = t->vm;
    vmThreadSetPriority(t, t->priority);
    t->flags &= ~(tflag::kIdleOnce | tflag::kLazy);
    gCurrentThread = t;
    vmRefreshHostArithmetic();
    gHandlerView = static_cast<const void* const*>(vm->handlerTable);
    t->budget = kSliceBudget;
    if (vm->profiling) vmProfileResume(t);
    if (t->flags & tflag::kEntryUnchecked) {
        t->flags &= ~tflag::kEntryUnchecked;
        Regs r{t->module->codeBase + t->pc, t->stackTop, t->topFrame ? t->topFrame->locals : nullptr, kSliceBudget};
        VmStatus s = entryClassCheck(vm, t, r);
        if (s >= 50) s = raise(vm, t, r, s);
        save(t, r);
        if (s) {
            if (vm->profiling) vmProfilePause(t);
            return s;
        }
    }
    if (t->flags & tflag::kInterruptedWaiting) {
        t->flags &= ~tflag::kInterruptedWaiting;
        // InterruptedException, raised before any opcode.
        Regs r{t->module->codeBase + t->pc, t->stackTop, t->topFrame ? t->topFrame->locals : nullptr, kSliceBudget};
        const VmStatus s = raise(vm, t, r, status::kInterrupted);
        save(t, r);
        if (s) {
            if (vm->profiling) vmProfilePause(t);
            return s;
        }
    }
    return dispatch(t, Entry::kLoop, t->module->codeBase + t->pc, t->topFrame ? t->topFrame->locals : nullptr, 0)
        .status;
}

} // namespace tarnel::jvm
