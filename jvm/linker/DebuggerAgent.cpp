#include "jvm/linker/DebuggerAgent.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ArrayResize.h"
#include "jvm/core/Collector.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/FrameWalks.h"
#include "jvm/core/HostServices.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/Processes.h"
#include "jvm/core/Profiler.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/Breakpoints.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kFramePayload = 1024;
constexpr std::uint32_t kBufferBytes = 1032;
constexpr std::uint32_t kWatches = 16;
constexpr std::uint32_t kNoThread = 0;
constexpr std::uint32_t kSingleStepDepth = 0xFFFFFFFF;
constexpr std::uint32_t kCodeWindow = 512;
constexpr std::uint32_t kOutputPiece = 100;
constexpr std::uint32_t kPathDepth = 50;
constexpr std::uint32_t kArrayPiece = 100;     // elements per reply of command 102
constexpr std::uint32_t kModuleListing = 246;  // module indexes per reply of command 109

namespace ev {
constexpr std::uint8_t kException = 131, kAllocated = 135, kBreakpoint = 133, kStep = 134, kBreak = 138,
                       kLockProblem = 139, kLockWarning = 140, kOutput = 141, kCollectionStart = 142,
                       kCollectionEnd = 143;
}
namespace vtype {
constexpr std::uint8_t kInt = 5, kLong = 6, kRef = 7, kNone = 10;
}

struct Watch {
    ObjectRef object = 0;
    std::uint32_t index = 0;
    std::uint64_t last = 0;
    std::uint8_t size = 0;
    bool active = false;
    bool dropped = false;
};

// A thread's top frame whose locals the agent laid out (its method stood at
// its first instruction): the pointer the frame held before, put back
// before the VM resumes.
struct LaidOutLocals {
    VmFrame* frame = nullptr;
    std::uint32_t* previous = nullptr;
};

// The one session record, made afresh at each attach.
struct DebuggerSession {
    VmInstance* vm = nullptr;
    int connection = -1;
    std::uint8_t rx[kBufferBytes] = {};
    std::uint32_t rxLength = 0, rxPos = 0;
    std::uint8_t tx[kBufferBytes] = {};
    std::uint32_t txLength = 0;
    bool txOverflow = false;
    std::uint8_t lastEvent = 0;
    std::uint32_t selected = kNoThread, stepping = kNoThread, stepDepth = 0;
    ObjectRef eventValue = 0;
    bool eventCaught = false;
    const char* pendingText = nullptr;
    std::uint32_t pendingLeft = 0;
    Watch watches[kWatches];
    std::uint32_t activeWatches = 0;
    std::uint32_t lockReport[10] = {};
    std::uint32_t returnModule = 0, returnPc = 0;
    std::uint8_t returnType = vtype::kNone;
    bool returnSeen = false;
    ObjectRef walkTarget = 0;
    bool walkActive = false;
    std::uint32_t rootCursor = 0;  // the slots command 98 has passed
    // The pending VM request: its class and argument, the text buffer and
    // its size, and the 8-byte answer.
    ClassRef requestClass = 0;
    std::uint32_t requestArgument = 0;
    char* requestText = nullptr;
    std::uint32_t requestSize = 0;
    std::uint8_t requestAnswer[8] = {};
    bool inLoop = false;
    bool reportCaught = true, reportCollections = false, reportAllocations = false, reportOutput = true;
    bool authenticated = false;
    bool lockWarning = false;
    bool lockProblemPending = false;  // event 139 goes out at the next instruction
    std::uint32_t collectionDepth = 0;
    LaidOutLocals laidOut[kMaxThreads];
};

DebuggerSession gSession;
std::atomic<bool> gBreakRequested{false};  // the one field written from another thread

DebuggerSession* sessionOf(const VmInstance* vm) {
    return vm && vm->debuggerSession == &gSession ? &gSession : nullptr;
}

// --- frames on the wire --------------------------------------------------------------

// Request fields behind the command byte; bytes beyond the received frame read as 0.
std::uint64_t take(DebuggerSession& s, unsigned bytes) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i, ++s.rxPos) v = v << 8 | (s.rxPos < s.rxLength ? s.rx[s.rxPos] : 0u);
    return v;
}
std::uint32_t take32(DebuggerSession& s) { return static_cast<std::uint32_t>(take(s, 4)); }

void put(DebuggerSession& s, std::uint64_t v, unsigned bytes) {
    if (s.txLength + bytes > kFramePayload) {
        s.txOverflow = true;
        return;
    }
    for (unsigned i = bytes; i-- > 0;) s.tx[s.txLength++] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put8(DebuggerSession& s, std::uint32_t v) { put(s, v, 1); }
void put16(DebuggerSession& s, std::uint32_t v) { put(s, v, 2); }
void put32(DebuggerSession& s, std::uint32_t v) { put(s, v, 4); }
void put64(DebuggerSession& s, std::uint64_t v) { put(s, v, 8); }
void putText(DebuggerSession& s, const char* text, std::uint32_t length) {
    length = std::min(length, kFramePayload - std::min(kFramePayload, s.txLength + 2));
    put16(s, length);
    for (std::uint32_t i = 0; i < length; ++i) put8(s, static_cast<std::uint8_t>(text[i]));
}

bool send(DebuggerSession& s) { return !s.txOverflow && s.vm->host->debuggerWrite(s.connection, s.tx, s.txLength); }

// A 64-bit value of two VM words, the word at the lower index low.
std::uint64_t pairOf(const std::uint32_t* words) { return words[0] | std::uint64_t{words[1]} << 32; }
void splitPair(std::uint32_t* words, std::uint64_t v) {
    words[0] = static_cast<std::uint32_t>(v);
    words[1] = static_cast<std::uint32_t>(v >> 32);
}

// --- threads and frames --------------------------------------------------------------

VmThread* selectedThread(const DebuggerSession& s) {
    VmThread* t = s.selected ? vmThreadByIndex(s.vm, s.selected) : nullptr;
    return t && (t->flags & tflag::kAlive) ? t : nullptr;
}

VmThread* threadOfKey(const DebuggerSession& s, ObjectRef key) {
    return key ? vmFindThreadByKey(s.vm, key, -1) : nullptr;
}

VmThread* defaultThread(VmInstance* vm) {
    if (VmThread* t = vmCurrentThreadRecord(vm)) return t;
    return vmFirstThread(vm);
}

// Frame n of a thread: 0 is its current method (saved module and pc), n the
// n-th caller below it.
struct FrameView {
    VmFrame* frame = nullptr;
    VmModule* module = nullptr;  // the module of the frame's method
    std::uint32_t pc = 0;        // the frame's position (a return position below the top)
    bool top = false;
    std::uint32_t* locals = nullptr;
    std::uint32_t localCount = 0;
    std::uint32_t* stackEnd = nullptr;  // one past the frame's operand stack
};

// A method stopped at its first instruction has not laid out its locals:
// the agent lays them out as the method's entry would, the caller's argument
// words the first locals and the others zeroed above them (the stack grows
// when it must). False when it cannot.
bool layOutLocals(DebuggerSession& s, VmThread* t, VmFrame* f, const MethodCounts& c) {
    LaidOutLocals& l = s.laidOut[t->index % kMaxThreads];
    if (l.frame == f) return true;
    const std::uint32_t total = std::max(c.locals, c.arguments), zeroed = total - c.arguments;
    if (static_cast<std::uint32_t>(t->stackTop - t->stackBase) < c.arguments) return false;
    if (static_cast<std::uint32_t>(t->stackEnd - t->stackTop) <= zeroed &&
        vmGrowStack(t, total + c.stack) != status::kOk)
        return false;
    std::fill(t->stackTop, t->stackTop + zeroed, 0u);
    l = {f, f->locals};
    f->locals = t->stackTop - c.arguments;
    return true;
}

// Before the VM resumes: a frame still at its first instruction gets its
// pointer back (its entry lays the locals out itself); one whose pc the
// debugger moved past the entry keeps them, its operand stack above them.
void restoreLocals(DebuggerSession& s) {
    for (std::uint32_t i = 0; i < kMaxThreads; ++i) {
        LaidOutLocals& l = s.laidOut[i];
        if (!l.frame) continue;
        VmThread* t = vmThreadByIndex(s.vm, i);
        if (t && t->topFrame == l.frame) {
            if (t->pc == l.frame->methodOffset) {
                l.frame->locals = l.previous;
            } else {
                const MethodCounts c = vmMethodCounts(vmMethodHeaderAt(s.vm, t->module, l.frame->methodOffset));
                t->stackTop = l.frame->locals + std::max(c.locals, c.arguments);
            }
        }
        l = {};
    }
}

FrameView frameOf(DebuggerSession& s, VmThread* t, std::uint32_t n) {
    FrameView v;
    if (!t || n >= vmThreadFrameCount(t)) return v;
    VmFrame* above = n ? vmThreadFrameAt(t, n - 1) : nullptr;
    v.frame = vmThreadFrameAt(t, n);
    v.module = above ? above->module : t->module;
    v.pc = above ? above->pc : t->pc;
    v.top = n == 0;
    if (!v.module || !v.frame) return v;
    const MethodCounts c = vmMethodCounts(vmMethodHeaderAt(s.vm, v.module, v.frame->methodOffset));
    if (v.top && t->pc == v.frame->methodOffset && !layOutLocals(s, t, v.frame, c)) return v;
    v.stackEnd = above ? above->locals : t->stackTop;
    v.locals = v.frame->locals;
    v.localCount = std::max(c.locals, c.arguments);
    return v;
}

std::uint32_t* localAt(const FrameView& f, std::uint32_t i, std::uint32_t words) {
    if (!f.locals || i >= f.localCount || words > f.localCount - i) return nullptr;
    return f.locals + i;
}

std::uint32_t stackDepth(const FrameView& f) {
    if (!f.locals || !f.stackEnd) return 0;
    const std::uint32_t* base = f.locals + f.localCount;
    return f.stackEnd > base ? static_cast<std::uint32_t>(f.stackEnd - base) : 0;
}

// --- objects -------------------------------------------------------------------------

bool plainObject(const VmInstance* vm, ObjectRef o) {
    return vmIsValidRef(vm, o) && !vmObjectIsArray(vmRefToHeader(vm, o));
}
std::uint32_t instanceWords(const VmInstance* vm, ObjectRef o) {
    return vmObjectDataBytes(vmRefToHeader(vm, o), vm, false) / 4;
}

void putClassPair(DebuggerSession& s, ClassRef c) {
    put32(s, vmClassRefModuleIndex(c));
    put32(s, c & 0xFFFF);
}

void putObjectDescription(DebuggerSession& s, ObjectRef o) {
    VmInstance* vm = s.vm;
    if (!vmIsValidRef(vm, o)) return put8(s, vtype::kNone);
    std::uint8_t* h = vmRefToHeader(vm, o);
    if (vmObjectIsArrayPiece(h)) return put8(s, vtype::kNone);
    if (!vmObjectIsArray(h) || vmObjectIsString(h)) {
        put8(s, vtype::kRef);
        return putClassPair(s, vmClassOf(vm, o));
    }
    put8(s, 8);
    put32(s, vmObjectLength(h));
    put8(s, 1);
    put8(s, vmObjectElementType(h));
    if (vmObjectElementType(h) == jtype::kObject) putClassPair(s, vmClassOf(vm, o));
}

// --- watches -------------------------------------------------------------------------

bool watchValue(VmInstance* vm, const Watch& w, std::uint64_t* out) {
    if (!vmIsValidRef(vm, w.object)) return false;
    std::uint8_t* h = vmRefToHeader(vm, w.object);
    if (vmObjectIsArray(h)) {
        if (w.index >= vmObjectLength(h)) return false;
        const std::uint8_t* e = vmArrayElementPtr(vm, w.object, w.index * w.size);
        if (!e) return false;
        switch (w.size) {
        case 1: *out = static_cast<std::uint64_t>(static_cast<std::int8_t>(e[0])); break;
        case 2: *out = static_cast<std::uint64_t>(static_cast<std::int16_t>(rdU16(e))); break;
        case 4: *out = static_cast<std::uint64_t>(static_cast<std::int32_t>(rdU32(e))); break;
        default: *out = rdU32(e) | std::uint64_t{rdU32(e + 4)} << 32; break;
        }
        return true;
    }
    const std::uint32_t words = instanceWords(vm, w.object);
    const std::uint32_t need = w.size == 8 ? 2 : 1;
    if (w.index >= words || need > words - w.index) return false;
    const std::uint8_t* d = vmRefToAddress(vm, w.object) + 4 * w.index;
    *out = w.size == 8 ? rdU32(d) | std::uint64_t{rdU32(d + 4)} << 32 : rdU32(d);
    return true;
}

void deactivate(DebuggerSession& s, Watch& w) {
    if (w.active && s.activeWatches) --s.activeWatches;
    w.active = false;
}

// 0, or 8 for a bad size, object or index.
VmStatus setWatch(DebuggerSession& s, ObjectRef o, std::uint32_t index, std::uint32_t size) {
    if (size != 1 && size != 2 && size != 4 && size != 8) return 8;
    Watch probe{o, index, 0, static_cast<std::uint8_t>(size), false, false};
    std::uint64_t value = 0;
    if (!watchValue(s.vm, probe, &value)) return 8;
    Watch* slot = nullptr;
    for (Watch& w : s.watches)
        if (w.size && w.object == o && w.index == index) {
            if (w.active) return status::kOk;
            slot = &w;
            break;
        }
    if (!slot)
        for (Watch& w : s.watches)
            if (!w.active) {
                slot = &w;
                break;
            }
    if (!slot) return status::kOk;  // sixteen are active: nothing is set
    *slot = probe;
    slot->last = value;
    slot->active = true;
    ++s.activeWatches;
    return status::kOk;
}

// True when an active watch changed or was dropped (its object is gone).
bool checkWatches(DebuggerSession& s) {
    bool hit = false;
    for (Watch& w : s.watches) {
        if (!w.active) continue;
        std::uint64_t value = 0;
        if (w.dropped || !watchValue(s.vm, w, &value)) {
            deactivate(s, w);
            hit = true;
        } else if (value != w.last) {
            w.last = value;
            hit = true;
        }
    }
    return hit;
}

// --- processes, modules and monitors -------------------------------------------------

std::uint8_t& handleState(VmInstance* vm, ObjectRef o) { return vm->handles.states[vmRefHandle(o)]; }

// The used slots of the process table, in slot order.
template <class Each> void forEachProcess(VmInstance* vm, Each each) {
    for (VmProcess& p : vm->processTable)
        if (vmProcessInUse(&p)) each(p);
}
std::uint32_t processCount(VmInstance* vm) {
    std::uint32_t n = 0;
    forEachProcess(vm, [&](VmProcess&) { ++n; });
    return n;
}

// A process's name: the string in its process object's second word; 0 when none.
ObjectRef processName(VmInstance* vm, const VmProcess& p) {
    if (!plainObject(vm, p.processObject) || instanceWords(vm, p.processObject) < 2) return 0;
    const ObjectRef name = rdU32(vmRefToAddress(vm, p.processObject) + 4);
    return vmIsValidRef(vm, name) && vmObjectIsString(vmRefToHeader(vm, name)) ? name : 0;
}

// The characters of a string object as bytes (above 0xFF: '?'), at most `limit`.
std::string stringBytes(VmInstance* vm, ObjectRef text, std::uint32_t limit) {
    std::string out;
    if (!text) return out;
    const std::uint32_t n = std::min(vmStringLength(vm, text), limit);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = vmStringElement(vm, text, i);
        out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
    return out;
}

VmModule* loadedModule(VmInstance* vm, std::uint32_t index) {
    return index >= 1 && index < kFirstChunkModule ? vmModuleTableGet(vm, index) : nullptr;
}

// Loaded modules above `after` (from 1 when 0), at most `limit`; `more`
// says whether others remain beyond the last one listed.
std::vector<std::uint32_t> loadedModules(VmInstance* vm, std::uint32_t after, std::uint32_t limit, bool* more) {
    std::vector<std::uint32_t> list;
    *more = false;
    for (std::uint32_t i = after + 1; i < kFirstChunkModule; ++i) {
        if (!loadedModule(vm, i)) continue;
        if (list.size() == limit) {
            *more = true;
            break;
        }
        list.push_back(i);
    }
    return list;
}

// The threads of a monitor queue (a ring of thread indexes), from its head.
template <class Each> void forEachQueued(VmInstance* vm, std::uint32_t head, Each each) {
    VmThread* t = vmThreadByIndex(vm, head);
    for (std::uint32_t n = 0; t && n < kMaxThreads; ++n) {
        each(t);
        t = vmThreadQueueNext(t);
        if (t && t->index == head) break;
    }
}

void putQueue(DebuggerSession& s, ObjectRef o) {
    VmMonitor* m = vmIsValidRef(s.vm, o) ? vmMonitorFind(s.vm, o) : nullptr;
    std::vector<ObjectRef> keys;
    if (m) forEachQueued(s.vm, s.rx[0] == 87 ? m->waitQueue : m->entryQueue, [&](VmThread* t) { keys.push_back(t->key); });
    put32(s, static_cast<std::uint32_t>(keys.size()));
    for (ObjectRef k : keys) put32(s, k);
}

// Command 85: the object of the monitor after the given object's one (the
// first when 0), skipping monitors another thread than the given one owns.
ObjectRef nextMonitorObject(DebuggerSession& s, ObjectRef key, ObjectRef after) {
    VmInstance* vm = s.vm;
    if (!key && !after) vmMonitorSweepIdle(vm);
    const VmThread* owner = threadOfKey(s, key);
    if (key && !owner) return 0;
    bool passed = after == 0;
    for (VmMonitor* bucket : vm->monitorBuckets)
        for (VmMonitor* m = bucket; m; m = m->next) {
            if (!passed) {
                passed = m->object == after;
                continue;
            }
            if (owner && m->owner != owner->index) continue;
            return m->object;
        }
    return 0;
}

// --- object flags --------------------------------------------------------------------

// Command 57: 0 for no valid object; bit 0 valid, 1 in a read-only object
// group, 4 flash storage of kind 0x60, 5 of kind 0x40, 6 an array piece.
std::uint32_t objectFlags(VmInstance* vm, ObjectRef o) {
    if (!vmIsValidRef(vm, o)) return 0;
    const std::uint8_t* h = vmRefToHeader(vm, o);
    const std::uint8_t kind = handleState(vm, o) & hstate::kKindMask;
    return 1u | (vmObjectInReadOnlyGroup(h) ? 2u : 0u) | (kind == hstate::kKindRetired ? 0x10u : 0u) |
           (kind == hstate::kKindFlashChunk ? 0x20u : 0u) | (vmObjectIsArrayPiece(h) ? 0x40u : 0u);
}

// Command 101: those flags, and for a valid object bit 8 a thread's key
// object, bit 9 a process's name object, bit 11 a handle of the flash kind 0x20.
std::uint32_t widenedFlags(VmInstance* vm, ObjectRef o) {
    std::uint32_t f = objectFlags(vm, o);
    if (!(f & 1)) return f;
    for (const VmThread* x : vm->threadTable)
        if (x && (x->flags & tflag::kAlive) && x->key == o) f |= 0x100;
    forEachProcess(vm, [&](VmProcess& p) { f |= processName(vm, p) == o ? 0x200u : 0u; });
    if ((handleState(vm, o) & hstate::kKindMask) == hstate::kKindModuleConstant) f |= 0x800;
    return f;
}

// The handle's owner record (module index, and the pc of the allocation as
// its context) and the id of the process that allocated it.
void putOwner(DebuggerSession& s, ObjectRef o) {
    const std::uint32_t h = vmRefHandle(o), info = s.vm->handles.ownerInfo[h];
    put32(s, info & 0xFFFF);
    put32(s, info >> 16);
    put32(s, s.vm->handles.ownerProcess[h]);
}

// The object's data size in bytes; 0 when it is no valid object.
std::uint32_t dataSize(VmInstance* vm, ObjectRef o) {
    return vmIsValidRef(vm, o) ? std::min<std::uint32_t>(vmObjectDataBytes(vmRefToHeader(vm, o), vm, true), 0xFFFF) : 0;
}

// Element i of an array or compact string as 16 bits: a byte for byte-sized
// elements, else the element's low two bytes.
std::uint32_t arrayElement16(VmInstance* vm, ObjectRef o, std::uint32_t i) {
    const std::uint8_t* h = vmRefToHeader(vm, o);
    if (vmObjectIsString(h)) return vmStringElement(vm, o, i) & 0xFFFF;
    const std::uint32_t shift = vmElementSizeShift(h);
    const std::uint8_t* e = vmArrayElementPtr(vm, o, i << shift);
    if (!e) return 0;
    return shift == 0 ? e[0] : rdU16(e);
}

void putStringDescription(DebuggerSession& s, ObjectRef o) {
    if (!vmIsValidRef(s.vm, o) || !vmObjectIsString(vmRefToHeader(s.vm, o))) return put8(s, vtype::kNone);
    const std::uint8_t* h = vmRefToHeader(s.vm, o);
    put8(s, 8);
    put32(s, vmObjectLength(h));
    put8(s, 1);
    put8(s, vmObjectElementType(h));
}

// --- heap walk -----------------------------------------------------------------------

bool marked(VmInstance* vm, ObjectRef o) { return (handleState(vm, o) & hstate::kMarked) != 0; }
void mark(VmInstance* vm, ObjectRef o) { handleState(vm, o) |= hstate::kMarked; }
void unmark(VmInstance* vm, ObjectRef o) { handleState(vm, o) &= static_cast<std::uint8_t>(~hstate::kMarked); }

// Every object of the heap by handle (the members of a read-only group are
// reached through the group's first object).
template <class Visit> void forEachObject(VmInstance* vm, Visit visit) {
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        const ObjectRef o = h << 14;
        if (vmIsValidRef(vm, o)) visit(o);
    }
}

// Calls visit for each valid reference the object holds, until it answers true.
template <class Visit> bool anyReference(VmInstance* vm, ObjectRef o, Visit visit) {
    RefFieldIter it;
    vmRefFieldIterInit(&it, vm, vmRefToHeader(vm, o));
    while (const std::uint8_t* w = vmRefFieldIterNext(&it)) {
        const ObjectRef r = rdU32(w);
        if (vmIsValidRef(vm, r) && visit(r)) return true;
    }
    return false;
}

std::uint32_t markedCount(VmInstance* vm) {
    std::uint32_t n = 0;
    forEachObject(vm, [&](ObjectRef o) { n += marked(vm, o) ? 1 : 0; });
    return n;
}

std::uint32_t startHeapWalk(DebuggerSession& s, ObjectRef a, ObjectRef b, bool transitive) {
    VmInstance* vm = s.vm;
    vmDebugClearMarks(vm);
    if (vmIsValidRef(vm, b)) {
        vmDebugMarkFrom(vm, b);
        vmClearStateFlag(vm, vmstate::kVisiting);
        unmark(vm, b);
    } else if (vmIsValidRef(vm, a)) {
        // The objects that reference a; with the transitive flag also those
        // that reference a marked one, until nothing changes.
        for (bool changed = true; changed;) {
            changed = false;
            forEachObject(vm, [&](ObjectRef o) {
                if (marked(vm, o) || o == a) return;
                if (anyReference(vm, o, [&](ObjectRef r) { return r == a || (transitive && marked(vm, r)); })) {
                    mark(vm, o);
                    changed = transitive;
                }
            });
        }
    } else {
        forEachObject(vm, [&](ObjectRef o) { mark(vm, o); });
    }
    s.walkTarget = a;
    s.walkActive = true;
    s.rootCursor = 0;
    return markedCount(vm);
}

void endHeapWalk(DebuggerSession& s) {
    vmDebugClearMarks(s.vm);
    s.walkActive = false;
    s.walkTarget = 0;
}

// One entry per marked object in handle order, each unmarked as it goes,
// until fewer than 64 bytes of the reply remain; then u32 0.
void heapWalkEntries(DebuggerSession& s) {
    VmInstance* vm = s.vm;
    if (s.walkActive)
        forEachObject(vm, [&](ObjectRef o) {
            if (!marked(vm, o) || s.txLength + 64 > kFramePayload) return;
            unmark(vm, o);
            std::uint8_t* h = vmRefToHeader(vm, o);
            const bool string = vmObjectIsString(h);
            put32(s, o);
            put16(s, dataSize(vm, o));
            put32(s, widenedFlags(vm, o) | (string ? 0x80u : 0u));
            putObjectDescription(s, o);
            putOwner(s, o);
            if (string) putStringDescription(s, o);
            const std::uint32_t type = vmObjectElementType(h);
            if (string || (vmObjectIsArray(h) && (type == jtype::kByte || type == jtype::kChar))) {
                const std::uint32_t n = std::min<std::uint32_t>(vmObjectLength(h), 20);
                put8(s, n);
                for (std::uint32_t i = 0; i < n; ++i) put8(s, arrayElement16(vm, o, i) & 0xFF);
            }
        });
    put32(s, 0);
}

// Command 98: the next static slot (of each module not marked for removal,
// per process) and then the next stack slot (of each thread, frame by frame
// from the top) that holds a marked object; the walk's target counts as
// marked meanwhile. The session's cursor counts the slots passed.
void nextRootSlot(DebuggerSession& s) {
    VmInstance* vm = s.vm;
    const bool targetMarked = vmIsValidRef(vm, s.walkTarget) && marked(vm, s.walkTarget);
    if (vmIsValidRef(vm, s.walkTarget)) mark(vm, s.walkTarget);
    std::uint32_t position = 0;
    auto holdsMarked = [&](ObjectRef r) { return position++ >= s.rootCursor && vmIsValidRef(vm, r) && marked(vm, r); };
    bool found = false;
    for (std::uint32_t index = 1; index < kFirstChunkModule && !found; ++index) {
        VmModule* m = loadedModule(vm, index);
        if (!m || vmModuleIsMarkedForRemoval(m)) continue;
        for (std::uint32_t p = 0; p < kMaxProcesses && !found; ++p) {
            const ObjectRef statics = m->statics[p];
            if (!vmIsValidRef(vm, statics)) continue;
            const std::uint32_t n = std::min(m->staticsCount, vmObjectLength(vmRefToHeader(vm, statics)));
            for (std::uint32_t i = 0; i < n && !found; ++i) {
                const std::uint8_t* e = vmArrayElementPtr(vm, statics, 4 * i);
                const ObjectRef r = e ? rdU32(e) : 0;
                if (!holdsMarked(r)) continue;
                VmThread* first = nullptr;
                for (VmThread* x : vm->threadTable)
                    if (!first && x && (x->flags & tflag::kAlive) && x->processIndex == p) first = x;
                put8(s, 4);
                put32(s, r);
                put32(s, first ? first->key : 0);
                put32(s, index);
                put32(s, i);
                found = true;
            }
        }
    }
    for (VmThread* x : vm->threadTable) {
        if (found || !x || !(x->flags & tflag::kAlive)) continue;
        for (std::uint32_t n = 0, frames = vmThreadFrameCount(x); n < frames && !found; ++n) {
            const FrameView f = frameOf(s, x, n);
            if (!f.locals || !f.stackEnd) continue;
            for (const std::uint32_t* slot = f.locals; slot < f.stackEnd && !found; ++slot) {
                if (!holdsMarked(*slot)) continue;
                put8(s, 8);
                put32(s, *slot);
                put32(s, x->key);
                put32(s, static_cast<std::uint32_t>(slot - f.locals));
                put32(s, f.module->moduleIndex);
                put32(s, f.top ? f.pc : f.pc - 1);
                put32(s, n);
                found = true;
            }
        }
    }
    if (!found) put8(s, 0);
    s.rootCursor = position;
    if (vmIsValidRef(vm, s.walkTarget) && !targetMarked) unmark(vm, s.walkTarget);
}

// Command 112: every handle's word afresh, the sizes the marking visit
// counts from each valid reference.
void recountHandleWords(VmInstance* vm) {
    std::fill(vm->handles.perHandleWords, vm->handles.perHandleWords + vm->handles.count, 0u);
    vmBeginVisit(vm, false, true, hstate::kMarked, 0);
    forEachObject(vm, [&](ObjectRef o) { vmVisitRef(vm, o); });
    vmEndVisit(vm);
}

// A depth-first search from a for b through the references of each object,
// at most 50 levels deep, each object visited once; the reply lists the
// path b first, a last, or no entry when b cannot be reached.
void referencePath(DebuggerSession& s, ObjectRef a, ObjectRef b) {
    VmInstance* vm = s.vm;
    ObjectRef path[kPathDepth + 1];
    std::uint32_t depth = 0;
    bool found = false;
    vmDebugClearMarks(vm);
    auto search = [&](auto& self, ObjectRef o) -> bool {
        mark(vm, o);
        path[depth++] = o;
        if (o == b) return true;
        if (depth <= kPathDepth && anyReference(vm, o, [&](ObjectRef r) { return !marked(vm, r) && self(self, r); }))
            return true;
        --depth;
        return false;
    };
    if (vmIsValidRef(vm, a) && vmIsValidRef(vm, b)) found = search(search, a);
    vmDebugClearMarks(vm);
    s.walkActive = false;
    put32(s, found ? depth : 0);
    if (found)
        for (std::uint32_t i = depth; i-- > 0;) put32(s, path[i]);
}

// --- the profile ---------------------------------------------------------------------

// Sends the frame made so far and starts the next one (streamed replies).
bool nextFrame(DebuggerSession& s) {
    if (!send(s)) return false;
    s.txLength = 0;
    s.txOverflow = false;
    return true;
}

// Commands 49 and 50: one frame per profiled code offset (49) or per call
// record with a positive count (50), then a frame of u32 0. False when a
// frame cannot be sent.
bool streamProfile(DebuggerSession& s, std::uint32_t moduleIndex, bool calls) {
    VmInstance* vm = s.vm;
    VmModule* m = moduleIndex && moduleIndex < kFirstChunkModule ? vmModuleTableGet(vm, moduleIndex) : nullptr;
    ProfileTable* table = m ? vmModuleProfileTable(vm, m) : nullptr;
    for (std::uint32_t offset = 0; table && offset < table->codeSize; ++offset) {
        if (!vmProfileHasEntry(table, offset)) continue;
        const ProfileEntry* e = vmProfileEntry(table, offset);
        if (!e) continue;
        if (!calls) {
            if (e->count == 0) continue;
            put32(s, offset);
            put64(s, e->ticks);
            put32(s, e->count);
            if (!nextFrame(s)) return false;
            continue;
        }
        std::uint32_t seen = 0;
        for (const ProfileCall* c = vmProfileCallRecord(vm, e->calls); c && seen < kProfileCallsPerBlock * 64;
             c = vmProfileCallRecord(vm, c->next), ++seen) {
            if (c->count == 0) continue;
            put32(s, offset);
            put32(s, c->module);
            put32(s, c->offset);
            put64(s, c->ticks);
            put32(s, c->count);
            if (!nextFrame(s)) return false;
        }
    }
    put32(s, 0);
    return true;
}

// --- the event log -------------------------------------------------------------------

// A cursor the debugger names is used only when the log's walk yields it:
// the host reads an entry at whatever position a cursor names.
bool eventLogCursor(std::uint32_t cursor) {
    if (cursor == 0) return false;
    const VmHostServices& h = vmHostServices();
    for (std::uint32_t c = h.vmEventLogNext(0), n = 0; c != 0 && n < 0x10000; c = h.vmEventLogNext(c), ++n)
        if (c == cursor) return true;
    return false;
}

// Command 73: source, its registered name and type, time, level and data
// (as much as the frame holds); zeros and an empty name for no entry.
void eventLogEntry(DebuggerSession& s, std::uint32_t cursor) {
    const VmHostServices& h = vmHostServices();
    const bool valid = eventLogCursor(cursor);
    const std::uint64_t guid = valid ? h.vmEventLogGuid(cursor) : 0;
    std::vector<std::uint8_t> name;
    if (valid) h.vmEventLogRegisteredName(guid, &name);
    put64(s, guid);
    putText(s, reinterpret_cast<const char*>(name.data()), static_cast<std::uint32_t>(name.size()));
    put32(s, valid ? h.vmEventLogRegisteredType(guid) : 0);
    put64(s, valid ? h.vmEventLogTime(cursor) : 0);
    put32(s, valid ? h.vmEventLogLevel(cursor) : 0);
    const std::uint32_t room = kFramePayload - std::min(kFramePayload, s.txLength + 4);
    const std::uint32_t n = valid ? std::min(h.vmEventLogDataLength(cursor), room) : 0;
    put32(s, n);
    const std::uint8_t* data = n ? h.vmEventLogData(cursor) : nullptr;
    for (std::uint32_t i = 0; i < n; ++i) put8(s, data[i]);
}

// Commands 74 to 79: the exception trace an entry holds as its data (u16
// class module, u8 frame count, u8 class index, per frame u16 module and
// u16 code offset high byte first, then the detail message).
void eventLogTrace(DebuggerSession& s, std::uint32_t code, std::uint32_t cursor, std::uint32_t i) {
    const VmHostServices& h = vmHostServices();
    const bool valid = eventLogCursor(cursor);
    const std::uint8_t* d = valid ? h.vmEventLogData(cursor) : nullptr;
    const std::uint32_t length = valid ? h.vmEventLogDataLength(cursor) : 0;
    if (length < 4) return code == 79 ? putText(s, "", 0) : put32(s, 0);
    const std::uint32_t frames = std::min<std::uint32_t>(d[2], (length - 4) / 4);
    const std::uint8_t* frame = d + 4 + 4 * i;
    switch (code) {
    case 74: return put32(s, frames);
    case 75: return put32(s, rdU16(d));
    case 76: return put32(s, d[3]);
    case 77: return put32(s, i < frames ? std::uint32_t{frame[0]} << 8 | frame[1] : 0);
    case 78: return put32(s, i < frames ? std::uint32_t{frame[2]} << 8 | frame[3] : 0);
    default: {
        const char* text = reinterpret_cast<const char*>(d + 4 + 4 * frames);
        putText(s, text, static_cast<std::uint32_t>(strnlen(text, length - 4 - 4 * frames)));
    }
    }
}

// --- commands ------------------------------------------------------------------------

enum class Outcome { kReply, kResume, kEnd };

bool assigned(std::uint32_t code) {
    if (code < 1 || code > 112) return false;
    return !(code == 53 || code == 54 || (code >= 58 && code <= 63) || code == 92 || code == 93);
}

void putTyped(DebuggerSession& s, std::uint8_t type, const std::uint32_t* value) {
    put8(s, value ? type : vtype::kNone);
    if (!value) return;
    if (type == vtype::kLong)
        put64(s, pairOf(value));
    else
        put32(s, value[0]);
}

std::uint8_t wireThreadState(const VmThread* t) {
    if (!t) return 147;
    switch (vmThreadState(t)) {
    case 1: return 144;
    case 2: return 146;
    case 3: return 145;
    case 4: return 148;
    case 5: return 150;
    case 6: return 149;
    default: return 147;
    }
}

// Static slots i.. of a module in the selected thread's process; null when
// any of them is missing.
std::uint32_t* staticSlots(DebuggerSession& s, std::uint32_t moduleIndex, std::uint32_t i, std::uint32_t words,
                           bool forWrite) {
    VmThread* t = selectedThread(s);
    VmModule* m = moduleIndex ? vmModuleTableGet(s.vm, moduleIndex) : nullptr;
    if (!t || !m || i >= m->staticsCount || words > m->staticsCount - i) return nullptr;
    const ObjectRef statics = m->statics[t->processIndex % kMaxProcesses];
    if (!vmIsValidRef(s.vm, statics) || i + words > vmObjectLength(vmRefToHeader(s.vm, statics))) return nullptr;
    std::uint8_t* e = forWrite ? vmArrayWritableElement(s.vm, statics, 4 * i) : vmArrayElementPtr(s.vm, statics, 4 * i);
    return reinterpret_cast<std::uint32_t*>(e);
}

// The module's bytecode as stored (a breakpoint reads 0), at most 512 bytes
// and never past the code's end, then each breakpoint inside the range.
void codeBytes(DebuggerSession& s, std::uint32_t moduleIndex, std::uint32_t offset, std::uint32_t length) {
    VmModule* m = moduleIndex ? vmModuleTableGet(s.vm, moduleIndex) : nullptr;
    if (m) vmModuleSyncPointers(m, s.vm);
    if (!m || !m->codeBase) {
        put32(s, 0);
        return put8(s, 0);
    }
    const std::uint32_t size = vmModuleCodeSize(m);
    const std::uint32_t n = offset >= size ? 0 : std::min({length, kCodeWindow, size - offset});
    put32(s, n);
    for (std::uint32_t i = 0; i < n; ++i) put8(s, m->codeBase[offset + i]);
    for (std::uint32_t k = 0; k < m->breakpointCount; ++k) {
        const std::uint8_t* entry = m->breakpointRecords + 4 * k;
        const std::uint32_t at = rdU16(entry);
        if (at < offset || at - offset >= n) continue;
        put8(s, entry[2]);
        put32(s, at - offset);
    }
    put8(s, 0);
}

// Command 82: the flag word, then the password up to a zero byte or the
// frame's end. The text goes only to the host, and is wiped afterwards.
bool checkPassword(DebuggerSession& s) {
    const std::uint32_t flag = take32(s);
    if (flag == 0) return s.vm->host->verifyPassword(nullptr);
    char password[kFramePayload + 1] = {};  // the host may compare a fixed-length hash
    std::uint32_t n = 0;
    while (s.rxPos < s.rxLength && s.rx[s.rxPos] != 0) password[n++] = static_cast<char>(s.rx[s.rxPos++]);
    password[n] = 0;
    const bool ok = s.vm->host->verifyPassword(password);
    volatile char* wipe = password;
    for (std::uint32_t i = 0; i <= n; ++i) wipe[i] = 0;
    volatile std::uint8_t* received = s.rx;
    for (std::uint32_t i = 0; i < s.rxLength; ++i) received[i] = 0;
    return ok;
}

void setStepping(DebuggerSession& s, std::uint32_t code) {
    if (code == 2) s.stepping = kNoThread;
    if (code < 3 || code > 5) return;
    VmThread* t = selectedThread(s);
    const std::uint32_t count = t ? vmThreadFrameCount(t) : 0;
    s.stepping = t ? t->index : kNoThread;
    s.stepDepth = code == 3 ? kSingleStepDepth : code == 4 ? count : count - 1;
}

// Command 45: only a pc inside the selected frame's method is taken.
void movePc(DebuggerSession& s, VmThread* t, std::uint32_t pc) {
    const FrameView f = frameOf(s, t, 0);
    if (!f.frame || !f.module) return;
    const std::uint32_t start = f.frame->methodOffset;
    const std::uint32_t length = vmMethodCodeLength(vmMethodHeaderAt(s.vm, f.module, start));
    if (pc < start || pc - start >= length || pc >= vmModuleCodeSize(f.module)) return;
    t->pc = static_cast<std::uint16_t>(pc);
}

// Command 90: the value the last return left below the stack top.
void putReturnValue(DebuggerSession& s, VmThread* t) {
    const std::uint32_t words = s.returnType == vtype::kLong ? 2 : 1;
    const bool ok = t && s.returnType != vtype::kNone && t->stackTop - t->stackBase >= words;
    putTyped(s, ok ? s.returnType : vtype::kNone, ok ? t->stackTop - words : nullptr);
}

// Command 100: the selected thread's key and frame count; of the first 32
// frames the module, pc and the code byte there as stored; frame 0's locals
// count and first 32 locals; the last return's place and value.
void threadSummary(DebuggerSession& s, VmThread* t) {
    constexpr std::uint32_t kShown = 32;
    put32(s, t ? t->key : 0);
    const std::uint32_t frames = t ? vmThreadFrameCount(t) : 0;
    put32(s, frames);
    for (std::uint32_t n = 0; n < std::min(frames, kShown); ++n) {
        const FrameView f = frameOf(s, t, n);
        const std::uint32_t pc = !f.module ? 0 : f.top ? f.pc : f.pc - 1;
        put32(s, f.module ? f.module->moduleIndex : 0);
        put32(s, pc);
        put8(s, f.module && f.module->recordAddress && pc < vmModuleCodeSize(f.module) ? f.module->codeBase[pc] : 0);
    }
    const FrameView top = frameOf(s, t, 0);
    put32(s, top.localCount);
    for (std::uint32_t i = 0; i < std::min(top.localCount, kShown); ++i) put32(s, top.locals[i]);
    put32(s, s.returnModule);
    put32(s, s.returnPc);
    putReturnValue(s, t);
}

Outcome serve(DebuggerSession& s, std::uint32_t code) {
    VmInstance* vm = s.vm;
    VmThread* t = selectedThread(s);
    switch (code) {
    case 1:
        put32(s, 1);
        put32(s, 18);
        put32(s, 0);
        break;
    case 2: case 3: case 4: case 5: case 6: setStepping(s, code); return Outcome::kResume;
    case 8: {
        std::uint32_t n = 0;
        for (const VmThread* x : vm->threadTable) n += x && (x->flags & tflag::kAlive) ? 1 : 0;
        put32(s, n);
        for (const VmThread* x : vm->threadTable)
            if (x && (x->flags & tflag::kAlive)) put32(s, x->key);
        break;
    }
    case 7: case 65: case 66: case 67:
        put32(s, processCount(vm));
        forEachProcess(vm, [&](VmProcess& p) {
            put32(s, code == 7    ? static_cast<std::uint32_t>(p.processId)
                     : code == 65 ? p.heapBytes
                     : code == 66 ? p.heapLimit
                                  : processName(vm, p));
        });
        break;
    case 9: {
        // As many as one frame holds.
        bool more = false;
        const std::vector<std::uint32_t> list = loadedModules(vm, 0, (kFramePayload - 4) / 4, &more);
        put32(s, static_cast<std::uint32_t>(list.size()));
        for (std::uint32_t index : list) put32(s, index);
        break;
    }
    case 10: put32(s, t ? t->key : 0); break;
    case 11:
        if (VmThread* x = threadOfKey(s, take32(s))) s.selected = x->index;
        break;
    case 12: put32(s, t ? vmThreadFrameCount(t) : 0); break;
    case 13: {
        const VmThread* x = threadOfKey(s, take32(s));
        put32(s, x ? static_cast<std::uint32_t>(vm->processTable[x->processIndex % kMaxProcesses].processId) : 0);
        break;
    }
    case 14: {
        const VmThread* x = threadOfKey(s, take32(s));
        const std::uint8_t state = wireThreadState(x);
        put8(s, state);
        put32(s, state == 146 ? x->waitingOn : state == 148 ? x->blockedOn : 0);
        break;
    }
    case 15: case 16: case 17: case 22: {
        const FrameView f = frameOf(s, t, take32(s));
        if (code == 15) put32(s, f.module ? f.module->moduleIndex : 0);
        if (code == 16) put32(s, !f.module ? 0 : f.top ? f.pc : f.pc - 1);
        if (code == 17) put32(s, f.localCount);
        if (code == 22) put32(s, stackDepth(f));
        break;
    }
    case 18: case 19: case 20: case 21: {
        const FrameView f = frameOf(s, t, take32(s));
        const std::uint32_t i = take32(s);
        const bool wide = code == 19 || code == 21;
        std::uint32_t* w = localAt(f, i, wide ? 2 : 1);
        if (code == 18) put32(s, w ? w[0] : 0);
        if (code == 19) put64(s, w ? pairOf(w) : 0);
        const std::uint64_t v = code >= 20 ? take(s, wide ? 8 : 4) : 0;
        if (code == 20 && w) w[0] = static_cast<std::uint32_t>(v);
        if (code == 21 && w) splitPair(w, v);
        break;
    }
    case 23: case 24: {
        const FrameView f = frameOf(s, t, take32(s));
        const std::uint32_t i = take32(s);
        std::uint32_t* slot = i < stackDepth(f) ? f.stackEnd - 1 - i : nullptr;
        if (code == 23) put32(s, slot ? *slot : 0);
        const std::uint32_t v = code == 24 ? take32(s) : 0;
        if (code == 24 && slot) *slot = v;
        break;
    }
    case 25: {
        VmModule* m = loadedModule(vm, take32(s));
        const char* name = m ? vmModuleDisplayName(m) : nullptr;
        putText(s, name ? name : "", name ? static_cast<std::uint32_t>(std::strlen(name)) : 0);
        if (m) put32(s, m->recordAddress ? rdU32(vmModuleRecordBytes(m) + 12) : 0);
        break;
    }
    case 26: putObjectDescription(s, take32(s)); break;
    case 27: case 28: {
        const ObjectRef o = take32(s);
        const std::uint32_t i = take32(s), words = code == 28 ? 2 : 1;
        const bool ok = plainObject(vm, o) && i < instanceWords(vm, o) && words <= instanceWords(vm, o) - i;
        const auto* w = ok ? reinterpret_cast<const std::uint32_t*>(vmRefToAddress(vm, o)) + i : nullptr;
        putTyped(s, code == 28 ? vtype::kLong : vtype::kRef, w);
        break;
    }
    case 29: case 30: {
        const ObjectRef o = take32(s);
        const std::uint32_t i = take32(s), words = code == 30 ? 2 : 1;
        const std::uint64_t v = take(s, 4 * words);
        if (!plainObject(vm, o) || i >= instanceWords(vm, o) || words > instanceWords(vm, o) - i) break;
        std::uint8_t* d = vmMakeWritable(vm, o);  // null: a flash object that cannot be copied, nothing written
        if (!d) break;
        wrU32(d + 4 * i, static_cast<std::uint32_t>(v));
        if (words == 2) wrU32(d + 4 * i + 4, static_cast<std::uint32_t>(v >> 32));
        break;
    }
    case 31: {
        const ObjectRef o = take32(s);
        const std::uint32_t i = take32(s);
        std::uint8_t* h = vmIsValidRef(vm, o) ? vmRefToHeader(vm, o) : nullptr;
        if (!h || !vmObjectIsArray(h) || vmObjectIsString(h) || i >= vmObjectLength(h)) {
            put8(s, vtype::kNone);
            break;
        }
        const std::uint32_t shift = vmElementSizeShift(h);
        const std::uint8_t* e = vmArrayElementPtr(vm, o, i << shift);
        put8(s, vmObjectElementType(h));
        if (shift == 0) put8(s, e[0]);
        else if (shift == 1) put16(s, rdU16(e));
        else if (shift == 3) put64(s, rdU32(e) | std::uint64_t{rdU32(e + 4)} << 32);
        else put32(s, rdU32(e));
        break;
    }
    case 33: case 34: {
        const std::uint32_t index = take32(s), offset = take32(s);
        VmModule* m = index ? vmModuleTableGet(vm, index) : nullptr;
        if (m && code == 33) vmSetBreakpoint(vm, m, offset);
        if (m && code == 34) vmDisarmBreakpoint(m, offset);
        break;
    }
    case 35: {
        const ObjectRef o = take32(s);
        const std::uint32_t i = take32(s), size = take32(s);
        setWatch(s, o, i, size);
        break;
    }
    case 36: {
        const ObjectRef o = take32(s);
        const std::uint32_t i = take32(s);
        for (Watch& w : s.watches)
            if (w.object == o && w.index == i) deactivate(s, w);
        break;
    }
    case 37: {
        const std::uint32_t index = take32(s), offset = take32(s), length = take32(s);
        codeBytes(s, index, offset, length);
        break;
    }
    case 38: case 39: case 40: case 41: {
        const std::uint32_t index = take32(s), i = take32(s);
        const bool wide = code == 39 || code == 41, write = code >= 40;
        const std::uint64_t v = write ? take(s, wide ? 8 : 4) : 0;
        std::uint32_t* w = staticSlots(s, index, i, wide ? 2 : 1, write);
        if (code == 38) put32(s, w ? w[0] : 0);
        if (code == 39) put64(s, w ? pairOf(w) : 0);
        if (code == 40 && w) w[0] = static_cast<std::uint32_t>(v);
        if (code == 41 && w) splitPair(w, v);
        break;
    }
    case 42: {
        // The text as far as the frame holds it.
        const std::uint32_t asked = take32(s);
        const std::uint32_t n = std::min(asked, s.rxLength - std::min(s.rxPos, s.rxLength));
        const char* text = reinterpret_cast<const char*>(s.rx + std::min(s.rxPos, s.rxLength));
        put32(s, t ? vmMakeStringFromText(t, vm, text, static_cast<std::int32_t>(n), false) : 0);
        break;
    }
    case 43:
        put32(s, s.eventValue);
        put8(s, s.eventCaught ? 1 : 0);
        break;
    case 44: put32(s, s.eventValue); break;
    case 45: movePc(s, t, take32(s) & 0xFFFF); break;
    case 46: {
        const MemoryStats& m = vmGatherMemoryStats(vm);
        for (const MemoryStatsGroup* g : {&m.r, &m.t, &m.p, &m.h, &m.c}) {
            put32(s, g->allocated);
            put32(s, g->objectBytes);
            put32(s, g->freeBytes);
            put32(s, g->count);
        }
        break;
    }
    case 47: vmCollect(vm, 2); break;
    case 55: case 56: {
        const ObjectRef o = take32(s);
        const std::uint32_t h = vmIsValidRef(vm, o) ? vmRefHandle(o) : 0;
        if (code == 55) put32(s, h ? vm->handles.ownerInfo[h] & 0xFFFF : 0);
        if (code == 55) put32(s, h ? vm->handles.ownerInfo[h] >> 16 : 0);
        if (code == 56) put32(s, h ? vm->handles.ownerProcess[h] : 0);
        break;
    }
    case 57: put8(s, objectFlags(vm, take32(s))); break;
    case 64: {
        const std::uint32_t n = std::min(s.pendingLeft, kOutputPiece);
        putText(s, s.pendingText ? s.pendingText : "", n);
        if (s.pendingText) {
            s.pendingText += n;
            s.pendingLeft -= n;
        }
        break;
    }
    case 48: {
        const TimeTotal* totals[3] = {&vm->collectionTimeKind0, &vm->collectionTimeOther, &vm->excludedTime};
        for (const TimeTotal* total : totals) {
            put64(s, vm->profiling ? total->ticks : 0);
            put32(s, vm->profiling ? total->count : 0);
        }
        break;
    }
    case 49: case 50: {
        const std::uint32_t index = vm->profiling ? take32(s) : 0;
        if (!streamProfile(s, index, code == 50)) return Outcome::kEnd;
        break;
    }
    case 51: {
        const std::uint32_t filter = take32(s);
        if (!vm->profiling || filter == vm->profileFilter) break;
        vm->profileFilter = filter;
        vmProfileReset(vm);
        break;
    }
    case 52:
        if (vm->profiling) vmProfileReset(vm);
        break;
    case 68: s.reportCaught = take32(s) != 0; break;
    case 69: s.reportAllocations = take32(s) != 0; break;
    case 70: s.reportOutput = take32(s) != 0; break;
    case 71: {
        const std::uint32_t cursor = take32(s);
        put32(s, cursor == 0 || eventLogCursor(cursor) ? vmHostServices().vmEventLogNext(cursor) : 0);
        break;
    }
    case 72: put32(s, vmHostServices().vmEventLogCount()); break;
    case 73: eventLogEntry(s, take32(s)); break;
    case 74: case 75: case 76: case 77: case 78: case 79: {
        const std::uint32_t cursor = take32(s), i = code == 77 || code == 78 ? take32(s) : 0;
        eventLogTrace(s, code, cursor, i);
        break;
    }
    case 80: {
        const ObjectRef o = take32(s);
        const VmMonitor* m = vmIsValidRef(vm, o) ? vmMonitorFind(vm, o) : nullptr;
        const VmThread* owner = m && m->owner ? vmThreadByIndex(vm, m->owner) : nullptr;
        put32(s, owner ? owner->key : 0);
        break;
    }
    case 81:
        for (std::uint32_t w : s.lockReport) put32(s, w);
        break;
    case 82:
        if (!checkPassword(s)) return Outcome::kEnd;  // one guess per connection
        s.authenticated = true;
        put32(s, 1);
        break;
    case 83: {
        const bool open = vm->host->verifyPassword(nullptr);
        if (open) s.authenticated = true;
        put32(s, vm->host->passwordFailureCount());
        put32(s, 2);
        put32(s, open ? 0 : 1);
        break;
    }
    case 84: s.reportCollections = take32(s) != 0; break;
    case 85: {
        const ObjectRef key = take32(s), after = take32(s);
        put32(s, nextMonitorObject(s, key, after));
        break;
    }
    case 86: {
        std::uint32_t n = take32(s), i = 0;
        ObjectRef name = 0;
        forEachProcess(vm, [&](VmProcess& p) {
            if (i++ == n) name = processName(vm, p);
        });
        const std::string text = stringBytes(vm, name, 64);
        putText(s, text.data(), static_cast<std::uint32_t>(text.size()));
        break;
    }
    case 87: case 88: putQueue(s, take32(s)); break;
    case 89: putStringDescription(s, take32(s)); break;
    case 90: putReturnValue(s, t); break;
    case 91:
        put32(s, s.returnModule);
        put32(s, s.returnPc);
        break;
    case 94: put16(s, dataSize(vm, take32(s))); break;
    case 95: {
        const ObjectRef a = take32(s), b = take32(s);
        put32(s, startHeapWalk(s, a, b, take32(s) != 0));
        break;
    }
    case 96: heapWalkEntries(s); break;
    case 97: endHeapWalk(s); break;
    case 99: {
        const ObjectRef a = take32(s), b = take32(s);
        referencePath(s, a, b);
        break;
    }
    case 98: nextRootSlot(s); break;
    case 100: threadSummary(s, t); break;
    case 101: put32(s, widenedFlags(vm, take32(s))); break;
    case 102: {
        const ObjectRef o = take32(s);
        const std::uint32_t start = take32(s), count = take32(s);
        const std::uint8_t* h = vmIsValidRef(vm, o) ? vmRefToHeader(vm, o) : nullptr;
        if (!h || !(vmObjectIsArray(h) || vmObjectIsString(h)) || vmObjectIsArrayPiece(h) || start > vmObjectLength(h)) {
            put32(s, 0);
            break;
        }
        const std::uint32_t n = std::min({count, vmObjectLength(h) - start, kArrayPiece});
        put32(s, n);
        for (std::uint32_t i = 0; i < n; ++i) put16(s, arrayElement16(vm, o, start + i));
        break;
    }
    case 103: {
        const ObjectRef o = take32(s);
        put32(s, vmIsValidRef(vm, o) ? vm->handles.perHandleWords[vmRefHandle(o)] : 0);
        break;
    }
    case 104: put32(s, 0x3FFFF); break;
    case 105:
        put32(s, vmClassRefModuleIndex(s.requestClass));
        put32(s, vmClassRefClassIndex(s.requestClass));
        put32(s, s.requestArgument);
        put32(s, s.requestSize);
        break;
    case 106: {
        // At most the buffer's size - 1 bytes, and what the frame holds.
        const std::uint32_t asked = take32(s);
        const std::uint32_t held = std::min(asked, s.rxLength - std::min(s.rxPos, s.rxLength));
        if (!s.requestText || s.requestSize == 0) break;
        const std::uint32_t n = std::min(held, s.requestSize - 1);
        std::memcpy(s.requestText, s.rx + std::min(s.rxPos, s.rxLength), n);
        s.requestText[n] = 0;
        break;
    }
    case 107: {
        const std::uint32_t a = take32(s), b = take32(s);
        wrU32(s.requestAnswer, a);
        wrU32(s.requestAnswer + 4, b);
        break;
    }
    case 108:
        if (vm->host->exitProcess) vm->host->exitProcess(0);
        break;
    case 109: {
        const std::uint32_t last = take32(s);
        bool more = false;
        const std::vector<std::uint32_t> list = loadedModules(vm, last, kModuleListing, &more);
        put32(s, static_cast<std::uint32_t>(list.size()));
        for (std::uint32_t index : list) put32(s, index);
        put32(s, more ? list.back() : 0);
        break;
    }
    case 110: {
        const std::uint32_t asked = take32(s);
        const std::uint32_t n = std::min(asked, s.rxLength - std::min(s.rxPos, s.rxLength));
        const char* name = reinterpret_cast<const char*>(s.rx + std::min(s.rxPos, s.rxLength));
        const char* path = vm->host->codFilePath ? vm->host->codFilePath(name, n) : nullptr;
        putText(s, path ? path : "", path ? static_cast<std::uint32_t>(std::strlen(path)) : 0);
        break;
    }
    case 112: recountHandleWords(vm); break;
    case 111: {
        const char* name = vm->host->sessionName();
        putText(s, name ? name : "", name ? static_cast<std::uint32_t>(std::strlen(name)) : 0);
        break;
    }
    default: break;  // no reply fields
    }
    return Outcome::kReply;
}

// --- the command loop and events -----------------------------------------------------

// Ends the loop; the marks of a heap walk go with it.
VmStatus lost(DebuggerSession& s) {
    if (s.walkActive) endHeapWalk(s);
    return kSessionLost;
}

VmStatus commandLoop(DebuggerSession& s, VmThread* t) {
    if (t) s.selected = t->index;
    struct InLoop {
        DebuggerSession& s;
        explicit InLoop(DebuggerSession& x) : s(x) { s.inLoop = true; }
        ~InLoop() {
            restoreLocals(s);
            s.inLoop = false;
        }
    } inLoop(s);
    for (;;) {
        const std::uint32_t n = s.vm->host->debuggerRead(s.connection, s.rx, kFramePayload);
        if (n == 0 || n > kFramePayload) return lost(s);
        s.rxLength = n;
        s.rxPos = 1;
        s.txLength = 0;
        s.txOverflow = false;
        const std::uint32_t code = s.rx[0];
        if (!s.authenticated && code != 82 && code != 83) return lost(s);
        if (!assigned(code)) return lost(s);
        const Outcome o = serve(s, code);
        if (o == Outcome::kEnd || !send(s)) return lost(s);
        if (o == Outcome::kResume) return status::kOk;
    }
}

// Sends an event and serves commands until the debugger resumes the VM.
void notify(DebuggerSession& s, VmThread* t, std::uint8_t code) {
    VmInstance* vm = s.vm;
    if (s.inLoop || vm->collectionInhibitCount != 0) return;
    if (code == ev::kBreak && s.lockWarning) {
        code = ev::kLockWarning;
        s.lockWarning = false;
    }
    s.lastEvent = code;
    s.txLength = 0;
    s.txOverflow = false;
    put8(s, code);
    if (!send(s)) {
        vmDebuggerSessionEnd(vm);
        return;
    }
    vm->host->debugPause(true, true);
    const VmStatus r = commandLoop(s, t);
    vm->host->debugPause(false, true);
    if (r != status::kOk) vmDebuggerSessionEnd(vm);
}

void stepCheck(DebuggerSession& s, VmThread* t) {
    if (gBreakRequested.exchange(false)) return notify(s, t, ev::kBreak);
    if (t->index == s.stepping && vmThreadFrameCount(t) <= s.stepDepth) notify(s, t, ev::kStep);
}

// The value a return instruction leaves is readable at the instruction after it.
void noteReturn(DebuggerSession& s, VmThread* t, unsigned opcode) {
    std::uint8_t type = vtype::kNone;
    if (opcode >= 21 && opcode <= 26) type = vtype::kInt;
    else if (opcode >= 27 && opcode <= 29) type = vtype::kRef;
    else if (opcode == 30) type = vtype::kLong;
    if (type == vtype::kNone) {
        if (!s.returnSeen) s.returnType = vtype::kNone;
        s.returnSeen = false;
        return;
    }
    s.returnType = type;
    s.returnSeen = true;
    s.returnModule = t->module->moduleIndex;
    s.returnPc = t->pc;
}

unsigned opcodeAt(VmThread* t) { return vmCodeByteAt(t->module, t->pc); }

unsigned onInstruction(VmThread* t) {
    DebuggerSession* s = sessionOf(t->vm);
    if (!s) return opcodeAt(t);
    if (s->lockProblemPending) {
        s->lockProblemPending = false;
        notify(*s, t, ev::kLockProblem);
    } else if (t->module->codeBase[t->pc] == 0) {
        const std::uint8_t* entry = vmFindBreakpoint(t->module, t->pc);
        if (entry && entry[3])
            notify(*s, t, ev::kBreakpoint);
        else
            stepCheck(*s, t);
    } else if (s->activeWatches && checkWatches(*s)) {
        notify(*s, t, ev::kBreakpoint);
    } else if (t->index == s->stepping || gBreakRequested.load(std::memory_order_relaxed)) {
        stepCheck(*s, t);
    }
    const unsigned opcode = opcodeAt(t);
    if (sessionOf(t->vm)) noteReturn(*s, t, opcode);
    return opcode;
}

void onException(VmThread* t, ObjectRef exception, bool caught) {
    DebuggerSession* s = sessionOf(t->vm);
    if (!s || (caught && !s->reportCaught)) return;
    s->eventValue = exception;
    s->eventCaught = caught;
    // During the event the pc names the throwing instruction.
    const std::uint16_t after = t->pc;
    const auto at = static_cast<std::uint16_t>(after - 1);
    t->pc = at;
    VmPin pin(t->vm, exception);
    notify(*s, t, ev::kException);
    if (t->pc == at) t->pc = after;
}

void onRunLoop(VmInstance* vm, VmThread* t) {
    DebuggerSession* s = sessionOf(vm);
    if (!s || !gBreakRequested.load(std::memory_order_relaxed)) return;
    VmThread* at = t ? t : defaultThread(vm);
    if (at && gBreakRequested.exchange(false)) notify(*s, at, ev::kBreak);
}

void onCollection(VmInstance* vm, bool start) {
    DebuggerSession* s = sessionOf(vm);
    if (!s) return;
    if (start ? s->collectionDepth++ != 0 : (s->collectionDepth == 0 || --s->collectionDepth != 0)) return;
    if (s->reportCollections && !s->inLoop)
        if (VmThread* t = defaultThread(vm)) notify(*s, t, start ? ev::kCollectionStart : ev::kCollectionEnd);
}

void onAllocated(VmThread* t, ObjectRef object) {
    DebuggerSession* s = sessionOf(t->vm);
    if (!s || !s->reportAllocations || s->inLoop) return;
    s->eventValue = object;
    notify(*s, t, ev::kAllocated);
}

void onHandleFreed(VmInstance* vm, ObjectRef object) {
    if (DebuggerSession* s = sessionOf(vm))
        for (Watch& w : s->watches)
            if (w.active && vmRefHandle(w.object) == vmRefHandle(object)) w.dropped = true;
}

void onOutput(VmInstance* vm, const char* text) {
    DebuggerSession* s = sessionOf(vm);
    if (!s || !text || !s->reportOutput || s->inLoop) return;
    VmThread* t = defaultThread(vm);
    if (!t) return;
    s->pendingText = text;
    s->pendingLeft = static_cast<std::uint32_t>(std::strlen(text));
    notify(*s, t, ev::kOutput);
    s->pendingText = nullptr;
    s->pendingLeft = 0;
}

// A lock-order inversion is sent as event 139 at the thread's next
// instruction; a dangerous wait sets the lock warning and asks for a break
// (which then arrives as 140). Command 81 reads the words.
void onLockProblem(VmThread* t, const std::uint32_t (&words)[10], bool warning) {
    DebuggerSession* s = sessionOf(t->vm);
    if (!s) return;
    std::copy(std::begin(words), std::end(words), s->lockReport);
    if (warning) {
        s->lockWarning = true;
        gBreakRequested.store(true, std::memory_order_release);
    } else {
        s->lockProblemPending = true;
    }
}

const VmDebugHooks kHooks = {onInstruction, onException,   onRunLoop,    onCollection,
                             onAllocated,   onHandleFreed, onLockProblem};

// The checking path while a session exists or the profiler runs.
void chooseView(VmInstance* vm) {
    vmSetHandlerView(vm, vm->debuggerSession || vm->profiling ? HandlerView::kSingleStep : HandlerView::kNormal);
}

} // namespace

VmStatus vmDebuggerSessionStart(VmInstance* vm, int connection) {
    if (vm->debuggerSession) return kSessionExists;
    DebuggerSession& s = gSession;
    s = DebuggerSession{};
    gBreakRequested.store(false);
    s.vm = vm;
    s.connection = connection;
    s.lastEvent = 130;
    vm->debuggerSession = &s;
    vm->debugHooks = &kHooks;
    vm->debugOutputText = onOutput;
    VmThread* t = defaultThread(vm);
    s.selected = t ? t->index : kNoThread;
    if (const VmStatus r = commandLoop(s, nullptr)) {
        vmDebuggerSessionEnd(vm);
        return r;
    }
    chooseView(vm);
    return status::kOk;
}

VmStatus vmDebuggerSessionEnd(VmInstance* vm) {
    DebuggerSession* s = sessionOf(vm);
    if (!s) return status::kOk;
    if (s->walkActive) endHeapWalk(*s);
    vm->debuggerSession = nullptr;
    vm->debugHooks = nullptr;
    vm->debugOutputText = nullptr;
    gBreakRequested.store(false);
    chooseView(vm);
    return status::kOk;
}

bool vmDebuggerRequest(VmThread* t, std::uint8_t event, ClassRef cls, std::uint32_t argument, char* text,
                       std::uint32_t size, std::uint8_t (&answer)[8]) {
    DebuggerSession* s = sessionOf(t->vm);
    if (!s || s->inLoop || event < 151 || event > 156) return false;
    s->requestClass = cls;
    s->requestArgument = argument;
    s->requestText = text;
    s->requestSize = text ? size : 0;
    std::memcpy(s->requestAnswer, answer, sizeof answer);
    notify(*s, t, event);
    const bool served = sessionOf(t->vm) == s && s->lastEvent == event;
    if (served) std::memcpy(answer, s->requestAnswer, sizeof answer);
    s->requestText = nullptr;
    s->requestSize = 0;
    return served;
}

void vmDebuggerSetBreakRequest(VmInstance*) {
    // Only the flag: another thread may call this, and the session's other
    // fields belong to the VM's thread (a request without a session is
    // cleared at the next attach and never read before).
    gBreakRequested.store(true, std::memory_order_release);
}

} // namespace tarnel::jvm
