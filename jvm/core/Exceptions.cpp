/*
 * Turns VM statuses into exception objects, delivers thrown objects to handlers and builds the
 * traces they carry. vmThrow walks the frames with local variables and leaves the thread's module,
 * pc and top frame alone until a handler is found or the bottom is reached, because the trace code
 * reads the stack from those fields. Before a catch it predicts who will finally hold the object,
 * and that answer decides whether a trace is recorded, logged and reported. Word 1 of the object
 * links the parts: while it is 0 a cached exception may be reused and a trace may still be stored;
 * once it is set, both stop.
 */
#include "jvm/core/Exceptions.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/StatusCodes.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/ThreadDiagnostics.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

// Words of a throwable: the detail message and the trace.
constexpr unsigned kMessageWord = 0;
constexpr unsigned kTraceWord = 1;
constexpr std::uint32_t kMaxText = 256;

std::uint32_t objectWord(const VmInstance* vm, ObjectRef o, unsigned i) { return rdU32(vmRefToAddress(vm, o) + 4 * i); }

// Goes through vmMakeWritable, which can fail; the word is then unchanged and the caller must cope
// with false.
bool setObjectWord(VmInstance* vm, ObjectRef o, unsigned i, std::uint32_t v) {
    std::uint8_t* d = vmMakeWritable(vm, o);
    if (!d) return false;
    wrU32(d + 4 * i, v);
    return true;
}

// Text of a string object (chars above 0xFF become '?'), at most kMaxText - 1 bytes.
std::string stringText(VmInstance* vm, ObjectRef s) {
    std::string out;
    if (vmRefHandle(s) == 0 || !vmObjectIsString(vmRefToHeader(vm, s))) return out;
    const std::uint32_t n = std::min(vmStringLength(vm, s), kMaxText - 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = vmStringElement(vm, s, i);
        // A NUL char is replaced too, because the trace code measures this text with strlen and
        // would cut it there.
        out.push_back(c < 0x100 && c != 0 ? static_cast<char>(c) : '?');
    }
    return out;
}

// The class's name as the data section keeps it, at most kMaxText - 1 bytes.
std::string className(const VmInstance* vm, ClassRef c) {
    const VmModule* m = vmClassRefModule(vm, c);
    const std::uint8_t* d = vmClassRefDescriptor(vm, c);
    if (!m || !d) return {};
    const auto* name = reinterpret_cast<const char*>(vmModuleDataSection(m) + rdU16(d + cdesc::kClassName));
    return std::string(name, strnlen(name, kMaxText - 1));
}

// The answer is a bit set that vmThrow tests. Bit 2 means a class handler was found, bit 1 that it
// names something narrower than Throwable, bit 4 that a Throwable handler is not to be reported.
// So 3 skips the ordinary recording, 2 records and reports, and 6 records without reporting.
std::uint32_t catchKind(const VmInstance* vm, ClassRef c) {
    if (c != vmWellKnownClass(vm, WellKnownClass::kThrowable)) return 3;
    return vmOptionFlag(vm, vmoption::kNoBreakOnThrowable) ? 6 : 2;
}

// The first entry from `entry` on covering `pc` whose catch class is a class
// to which b is assignable: its catch kind; none: 0.
std::uint32_t findClassHandler(VmInstance* vm, std::uint32_t pc, const VmModule* q, const std::uint8_t* entry,
                               ClassRef b) {
    for (; vmHandlerStart(entry) != 0xFFFF; entry += 8) {
        // The end is exclusive: an entry from 10 to 20 covers pc 10 to 19.
        if (pc < vmHandlerStart(entry) || pc >= vmHandlerEnd(entry)) continue;
        // Entries without a class are passed over here, since only a handler that names a class
        // settles the prediction.
        const ClassRef k = vmResolveLocalClassRefValue(q, vmHandlerCatchClass(entry));
        if (k != kNoClass && vmIsAssignable(vm, b, k)) return catchKind(vm, k);
    }
    return 0;
}

// How the exception will end up caught, for the decision to record and report it.
std::uint32_t predictCatch(VmThread* t, const VmModule* q, const std::uint8_t* entry, ClassRef b, VmFrame* r) {
    VmInstance* vm = t->vm;
    const ClassRef k0 = vmResolveLocalClassRefValue(q, vmHandlerCatchClass(entry));
    if (k0 != kNoClass) return catchKind(vm, k0);
    // A handler without a class is treated as if it threw the object again from its first
    // instruction, so the search goes on with the entries after it that cover the handler's
    // target.
    std::uint32_t k = findClassHandler(vm, vmHandlerTarget(entry), q, entry + 8, b);
    const VmModule* module = q;
    while (!(k & 2)) {
        // Nothing further down catches it: 2 makes vmThrow record and report the object although a
        // catch-all handler runs first.
        if (!r || r->pc == 0) return 2;
        const bool leftClinit = vmMethodIsClassInitializer(vmMethodHeaderAt(vm, module, r->methodOffset));
        // A frame stores its caller's position, so pc and module are read from it before stepping
        // to the caller, whose method offset then belongs to that module.
        const std::uint32_t e = r->pc;
        module = r->module;
        r = r->caller;
        if (!r) return 2;
        const MethodHeader h = vmMethodHeaderAt(vm, module, r->methodOffset);
        if (!vmMethodHasHandlers(h)) continue;
        k = findClassHandler(vm, leftClinit ? e : e - 1, module, vmMethodHandlerTable(h, module), b);
    }
    return k;
}

void reportUncaught(VmThread* t, ObjectRef exc) {
    VmInstance* vm = t->vm;
    if (vm->debuggerSession) return;
    vm->host->uncaughtException(className(vm, vmClassOf(vm, exc)).c_str());
}

// Positions of the thread from the top: the current one, then each frame's
// saved position while it is not the bottom.
struct Position {
    std::uint32_t module;
    std::uint32_t pc;
};
std::vector<Position> positions(const VmThread* t) {
    std::vector<Position> p;
    p.push_back({t->module ? std::uint32_t{t->module->moduleIndex} : 0u, t->pc});
    // With three frames whose saved pcs are 40, 12 and 0 the result has three entries: the current
    // position, 40 and 12.
    for (const VmFrame* f = t->topFrame; f && f->pc != 0; f = f->caller)
        p.push_back({f->module ? std::uint32_t{f->module->moduleIndex} : 0u, f->pc});
    return p;
}

} // namespace

void vmSetStatusClass(VmInstance* vm, VmStatus s, ClassRef c) {
    // Slots count from status 50, so status 52 uses slot 2; a status outside the Java range is
    // ignored.
    if (vmIsJavaExceptionStatus(s)) vm->statusClasses[s - 50] = c;
}

// Statuses above 77 are turned into kVmError with a reason noted, and those below 50 give 0, which
// keeps the table index from going negative.
ObjectRef vmExceptionForStatus(VmThread* t, VmStatus s) {
    VmInstance* vm = t->vm;
    if (s > 77) {
        vmSetErrorReason(vm, kReasonUnknownStatus);
        s = status::kVmError;
    }
    if (s < 50) return 0;
    ObjectRef& cached = vm->exceptionCache[s - 50];
    // A cached object that already has a trace belongs to an earlier throw, so a new one is made
    // and takes its place in the cache.
    if (cached != 0 && objectWord(vm, cached, kTraceWord) == 0) return cached;
    const ClassRef c = vm->statusClasses[s - 50];
    const ObjectRef made = c == kNoClass ? 0 : vmAllocObject(t, vm, c, false);
    if (made) {
        cached = made;
        return made;
    }
    // With no class registered or no memory for the object, the cached out-of-memory exception is
    // the fallback, even if it has a trace; the answer is 0 when there is none.
    return vm->exceptionCache[status::kOutOfMemory - 50];
}

ObjectRef vmReplaceException(VmThread* t, ObjectRef old, VmStatus s) {
    const ObjectRef fresh = vmExceptionForStatus(t, s);
    if (!fresh) return old;
    VmInstance* vm = t->vm;
    const std::uint32_t trace = objectWord(vm, old, kTraceWord);
    // Both objects then refer to the same trace array. As the word is no longer 0,
    // vmRecordException leaves the new object alone and the place of the first throw is kept.
    if (trace != 0) setObjectWord(vm, fresh, kTraceWord, trace);
    return fresh;
}

std::uint32_t vmTraceSize(const VmThread* t, const char* text, std::uint32_t skip, std::uint32_t* kept,
                          std::uint32_t* total) {
    const auto count = static_cast<std::uint32_t>(positions(t).size());
    *total = skip < count ? count - skip : 0;
    *kept = *total < kMaxTraceEntries ? *total : kMaxTraceEntries;
    // The 5 is the 4-byte header plus the text's NUL: three positions and the text "abc" need 12 +
    // 3 + 5 = 20 bytes. A skip beyond the stack's depth leaves no entries.
    return 4 * *kept + static_cast<std::uint32_t>(std::strlen(text)) + 5;
}

std::uint32_t vmFillExceptionTrace(const VmThread* t, ClassRef c, const char* text, std::uint8_t* buffer,
                                   std::uint32_t length, std::uint32_t skip) {
    std::uint32_t kept = 0, total = 0;
    const std::uint32_t needed = vmTraceSize(t, text, skip, &kept, &total);
    // The size is checked before anything is written, so a short buffer stays untouched and the
    // answer is 0.
    if (length < needed) return 0;
    wrU16(buffer, static_cast<std::uint16_t>(c == kNoClass ? 0xFFFF : c >> 16));
    // The count fits one byte because at most kMaxTraceEntries, 128, are kept.
    buffer[2] = static_cast<std::uint8_t>(kept);
    buffer[3] = static_cast<std::uint8_t>(c == kNoClass ? 0xFF : c & 0xFF);
    const std::vector<Position> all = positions(t);
    std::uint8_t* out = buffer + 4;
    auto put = [&](const Position& p) {
        out[0] = static_cast<std::uint8_t>(p.module >> 8);
        out[1] = static_cast<std::uint8_t>(p.module);
        out[2] = static_cast<std::uint8_t>(p.pc >> 8);
        out[3] = static_cast<std::uint8_t>(p.pc);
        out += 4;
    };
    std::uint32_t i = skip;
    if (skip == 0 && total > 0) put(all[i++]);  // the current position is always kept
    // Of the frame positions, the first kept/2 and the last ones are written.
    const std::uint32_t head = kept < total ? kept / 2 : total;
    // With 200 positions and skip 0, kept is 128, head 64 and dropped 72. The current position, n
    // from 0 to 63 and n from 136 to 198 are written, which makes 1 + 64 + 63 = 128, the count
    // already in the header.
    const std::uint32_t dropped = total - kept;
    for (std::uint32_t n = 0; i < all.size(); ++i, ++n)
        if (kept == total || n < head || n >= head + dropped) put(all[i]);
    std::memcpy(out, text, std::strlen(text) + 1);
    return needed;
}

// An exc of 0 gives a trace with no class and an empty text. The bytes are finished in native
// memory before the Java array is allocated, so no raw pointer into the array is held while they
// are made.
ObjectRef vmBuildExceptionTrace(VmThread* t, ObjectRef exc, std::uint32_t skip) {
    VmInstance* vm = t->vm;
    const ClassRef c = exc ? vmClassOf(vm, exc) : kNoClass;
    const std::string text = exc ? stringText(vm, objectWord(vm, exc, kMessageWord)) : std::string();
    std::uint32_t kept = 0, total = 0;
    std::vector<std::uint8_t> bytes(vmTraceSize(t, text.c_str(), skip, &kept, &total));
    if (!vmFillExceptionTrace(t, c, text.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), skip)) return 0;
    return vmMakeByteArray(t, vm, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

bool vmRecordException(VmThread* t, ObjectRef exc, std::uint32_t flags) {
    VmInstance* vm = t->vm;
    // Only the first recording counts: an object thrown again keeps its first trace, and false
    // tells the caller not to report it again.
    if (objectWord(vm, exc, kTraceWord) != 0) return false;
    // Building the trace allocates an array, so the object is pinned until the trace is stored in
    // it.
    VmPin pin(vm, exc);
    const ObjectRef trace = vmBuildExceptionTrace(t, exc, 0);
    // Without memory for the trace the exception is still delivered, and the
    // stack goes to the event log under a label instead.
    if (trace == 0 || !setObjectWord(vm, exc, kTraceWord, trace)) {
        vmLogStack(t, "VM:LCTL");
        return false;
    }
    // Flag 8 stores the trace only; flag 1 (caught by a catch-all handler) logs at level 3.
    if (!(flags & 8))
        vmLogTrace(vm, vmArrayElementPtr(vm, trace, 0), vmRefArrayLength(vm, trace), (flags & 1) ? 3 : 1);
    const ClassRef dump = vmWellKnownClass(vm, WellKnownClass::kDumpException);
    // Throwing an object of exactly this class also dumps the threads; a subclass does not trigger
    // it.
    if (dump != kNoClass && vmClassOf(vm, exc) == dump) vmDumpThreads(vm);
    return true;
}

std::uint32_t vmTraceHash(const VmThread* t, ObjectRef exc) {
    VmInstance* vm = t->vm;
    const ObjectRef trace = objectWord(vm, exc, kTraceWord);
    if (trace == 0) return 0;
    const std::uint32_t n = vmRefArrayLength(vm, trace);
    std::uint32_t hash = 0;
    // The sum wraps at 32 bits. Bytes 1 and 2 give 1 * 31 + 2 = 33, and XOR with the length 2
    // makes 35.
    for (std::uint32_t i = 0; i < n; ++i) hash = hash * 31 + *vmArrayElementPtr(vm, trace, i);
    return n ^ hash;
}

namespace {

// Whether the method's handler table, up to its end marker, lies in its
// module's code (a method the verifier never saw may say otherwise).
bool handlerTableInCode(const VmModule* q, const MethodHeader& h) {
    // Without a record address no code size is consulted and the table is accepted as it is.
    if (!q->recordAddress) return true;
    const std::uint8_t* end = q->codeBase + vmModuleCodeSize(q);
    for (const std::uint8_t* e = vmMethodHandlerTable(h, q);; e += 8) {
        // The start word is checked before it is read and the whole entry only after that, because
        // the end marker may be the last two bytes of the code.
        if (e < q->codeBase || e + 2 > end) return false;
        if (vmHandlerStart(e) == 0xFFFF) return true;
        if (e + 8 > end) return false;
    }
}

// With a debugger attached, a handler whose first instruction stores the
// exception into a local (read as the code runs, so a breakpoint there does
// not hide it) finds it there already: a stop at that instruction shows the
// caught exception in its variable.
void storeCaughtIntoLocal(VmThread* t, const VmModule* q, const MethodHeader& h, ObjectRef exc) {
    // Relies on vmThrow having already set pc to the handler's target and made the handler's frame
    // the top one.
    const std::uint32_t at = t->pc;
    const std::uint32_t size = q->recordAddress ? vmModuleCodeSize(q) : 0x10000;
    if (at >= size || !t->topFrame || !t->topFrame->locals) return;
    const std::uint8_t opcode = vmCodeByteAt(q, at);
    std::uint32_t index;
    if (opcode >= op::store_ref_0 && opcode <= op::store_ref_7) {
        index = opcode - op::store_ref_0;
    } else if (opcode == op::store_ref && at + 1 < size) {
        index = vmCodeByteAt(q, at + 1);
    } else if (opcode == op::store_ref_wide && at + 2 < size) {
        index = vmCodeU16At(q, at + 1);
    } else {
        return;
    }
    const MethodCounts c = vmMethodCounts(h);
    // An index outside the method's locals and arguments is ignored rather than written past the
    // frame's array.
    if (index < std::max(c.locals, c.arguments)) t->topFrame->locals[index] = exc;
}

} // namespace

// Each round looks at one frame: r is the frame, q the module its method runs in and c the
// position to match against the handler ranges. If no handler fits, the frame is left logically by
// handling its monitor or class initialiser, and c, q and r move on to the caller.
ObjectRef vmThrow(VmThread* t, ObjectRef exc) {
    VmInstance* vm = t->vm;
    ClassRef b = vmClassOf(vm, exc);
    VmModule* q = t->module;
    // The thread's pc lies behind the throwing instruction, so one less falls inside it: with a
    // range from 4 to 8 and pc 8, position 7 is covered while 8 would not be.
    std::uint32_t c = static_cast<std::uint16_t>(t->pc - 1);
    VmFrame* r = t->topFrame;
    while (r) {
        const MethodHeader h = vmMethodHeaderAt(vm, q, r->methodOffset);
        if (vmMethodHasHandlers(h) && handlerTableInCode(q, h)) {
            for (const std::uint8_t* e = vmMethodHandlerTable(h, q); vmHandlerStart(e) != 0xFFFF; e += 8) {
                if (c < vmHandlerStart(e) || c >= vmHandlerEnd(e)) continue;
                const ClassRef k = vmResolveLocalClassRefValue(q, vmHandlerCatchClass(e));
                // An entry without a class takes any object; otherwise the first fitting entry
                // wins, so the table's order matters.
                if (k != kNoClass && !vmIsAssignable(vm, b, k)) continue;
                const std::uint32_t flags = predictCatch(t, q, e, b, r);
                bool recorded = false;
                // Recording comes before the thread's module, frames and pc are changed below;
                // afterwards the trace would show the handler instead of the throw.
                if (!(flags & 1)) recorded = vmRecordException(t, exc, flags);
                // The option stores a trace for narrowly caught exceptions too, without logging
                // it. If the line above has just stored one, this call answers false and the
                // earlier true is kept.
                if (vmOptionFlag(vm, vmoption::kAddTraceback)) recorded = vmRecordException(t, exc, flags | 8) || recorded;
                if (recorded && !(flags & 5)) reportUncaught(t, exc);
                if (vm->debugHooks) vm->debugHooks->exception(t, exc, true);
                t->module = q;
                while (t->topFrame != r) t->topFrame = vmReleaseFrameRecord(vm, t->topFrame);
                t->pc = vmHandlerTarget(e);
                if (vm->debugHooks) storeCaughtIntoLocal(t, q, h, exc);
                return exc;
            }
        }
        if (r->pc == 0) break;  // the bottom: uncaught
        VmPin pin(vm, exc);
        if (vmMethodIsClassInitializer(h)) {
            // The class's initialiser failed; its waiters are woken.
            vmClassInitFailed(t, q, c);
            if (r->lockObject) {
                // The monitor is entered first because notifying its waiters requires owning it. A
                // kMonitorWait answer is not taken as a failure; other failures replace the
                // exception.
                const VmStatus s = vmThreadEnterMonitor(t, r->lockObject);
                const VmStatus n = s == status::kOk ? vmThreadNotifyAllAndExit(t, r->lockObject) : s;
                if (n != status::kOk && n != status::kMonitorWait) exc = vmReplaceException(t, exc, n);
                r->lockObject = 0;
            }
            const ClassRef error = vmWellKnownClass(vm, WellKnownClass::kError);
            // Anything but an Error is exchanged for the kError exception when a class initialiser
            // is left, so b must be read again before the caller's handlers are searched.
            if (!vmIsAssignable(vm, vmClassOf(vm, exc), error)) exc = vmReplaceException(t, exc, status::kError);
            b = vmClassOf(vm, exc);
            // After a class initialiser the caller's saved pc is used as it stands, unlike after
            // an ordinary call, where one is subtracted. predictCatch makes the same distinction
            // and the two must agree.
            c = r->pc;
        } else {
            if (r->lockObject) {
                const VmStatus s = vmThreadExitMonitor(t, r->lockObject);
                // Cleared so that the monitor is not left a second time when the frame is
                // released.
                r->lockObject = 0;
                if (s != status::kOk) {
                    if (const ObjectRef other = vmExceptionForStatus(t, s)) exc = other;
                    b = vmClassOf(vm, exc);
                }
            }
            c = static_cast<std::uint16_t>(r->pc - 1);
        }
        q = r->module;
        r = r->caller;
    }
    // Uncaught: the thread keeps only its bottom frame.
    if (vmRecordException(t, exc, 0)) reportUncaught(t, exc);
    if (vm->debugHooks) vm->debugHooks->exception(t, exc, false);
    while (t->topFrame && t->topFrame->pc != 0) t->topFrame = vmReleaseFrameRecord(vm, t->topFrame);
    t->pc = 0;
    return exc;
}

} // namespace tarnel::jvm
