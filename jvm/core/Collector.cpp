/*
 * A mark-and-sweep collector over the handle table. vmCollect drives one collection: kinds that
 * persist first secure the store's root, then visitRoots marks what is reachable, sweep frees the
 * rest, and chunk merging, persistent and flash passes follow. vmMarkRef recurses to a depth limit
 * and defers deeper objects to a mark stack, which vmVisitRef drains. vmBeginVisit must open a
 * visit and vmEndVisit clears its marks; flags set at the opening let the same marking code check
 * persistability, count sizes or follow a group. A waiting host message can abandon the work
 * between stages, and an unfinished marking is not swept.
 */
#include "jvm/core/Collector.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/EventLogSnapshots.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/MethodRecords.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/VmServices.h"

#include <cstdio>

namespace tarnel::jvm {

// The maps open with one 16-bit offset per class, so class index 3 reads its offset at byte 6. The
// offset leads to a list of word indexes ended by 255. Null means that scanOne finds no fields to
// follow.
const std::uint8_t* vmObjectReferenceMap(const VmInstance* vm, const std::uint8_t* header) {
    const ClassRef cls = vmObjectClassRef(header, vm);
    if (cls == kNoClass) return nullptr;
    const VmModule* m = vmModuleTableGet(vm, vmClassRefModuleIndex(cls));
    if (!m || !m->referenceMaps) return nullptr;
    return m->referenceMaps + rdU16(m->referenceMaps + 2 * vmClassRefClassIndex(cls));
}

namespace {

constexpr char kKindLetters[] = "RFPTE";
constexpr std::uint32_t kMarkPollInterval = 1024;
constexpr std::uint32_t kSweepPollInterval = 4096;

CollectorState& state(VmInstance* vm) { return vm->collector; }

// A reserved handle is taken but has no storage yet, so its header must not be read.
bool entryHasStorage(std::uint32_t e) { return !vmHandleEntryIsFree(e) && e != kHandleReserved; }

std::uint8_t storageKind(const VmInstance* vm, std::uint32_t handle) {
    return vm->handles.states[handle] & hstate::kKindMask;
}

// The header of a handle's own object (offset 0).
std::uint8_t* handleHeader(const VmInstance* vm, std::uint32_t handle) {
    return vmHandleObjectHeader(vm->handles.entries[handle], vm, 0);
}

// `pending` counts deferred objects in both places, the stack and the grey bits. When the stack is
// full the handle's own state remembers the work, so deferring needs no memory and loses nothing.
void pushPending(VmInstance* vm, ObjectRef ref) {
    CollectorState& c = state(vm);
    c.pending += 1;
    if (c.stackCount < kMarkStackSize)
        c.markStack[c.stackCount++] = ref;
    else
        vm->handles.states[vmRefHandle(ref)] |= hstate::kGrey;
}

// The next deferred reference, refilling the stack from the grey handles
// when it ran dry; 0 when nothing is pending.
ObjectRef popPending(VmInstance* vm) {
    CollectorState& c = state(vm);
    if (c.pending == 0) return 0;
    if (c.stackCount == 0) {
        // Handle 0 is the null reference, so the search starts at 1. It stops when the stack is
        // full; handles beyond keep their grey bit for the next refill.
        for (std::uint32_t h = 1; h < vm->handles.count && c.stackCount < kMarkStackSize; ++h) {
            std::uint8_t& s = vm->handles.states[h];
            if (s & hstate::kGrey) {
                s = static_cast<std::uint8_t>(s & ~hstate::kGrey);
                c.markStack[c.stackCount++] = vmMakeRef(h, 0);
            }
        }
        if (c.stackCount == 0) {  // the count drifted from the grey bits: nothing is left
            c.pending = 0;
            return 0;
        }
    }
    c.pending -= 1;
    return c.markStack[--c.stackCount];
}

// Follows the references of one object and returns the bytes newly reached. The header's bits
// decide how the words are read: a piece table, an array of references, an array of mixed words,
// or fields named by the class's map.
std::uint32_t scanOne(VmInstance* vm, const std::uint8_t* header, ObjectRef ref, std::uint32_t depth) {
    CollectorState& c = state(vm);
    const std::uint32_t w1 = vmHeaderWord1(header);
    // A persistability check stops at an object without the persistable bit and keeps the first
    // one found, whose type vmCollect names in its fatal error.
    if (vmStateFlag(vm, vmstate::kCheckPersistability) && !(w1 & hdr::kPersistable)) {
        if (c.offender == 0) c.offender = ref;
        return 0;
    }
    const std::uint8_t* data = header + 8;
    std::uint32_t size = 0;
    if (w1 & (hdr::kArray | hdr::kPiece)) {
        if (!(w1 & hdr::kContiguous)) {  // a piece table: every piece
            const std::uint32_t pieces = vmPiecedArrayPieceCount(data);
            for (std::uint32_t i = 0; i < pieces && !c.abandoned; ++i)
                size += vmMarkRef(vm, vmPiecedArrayPiece(data, i), depth);
            return size;
        }
        if (w1 & hdr::kCompactString) return 0;
        const std::uint32_t type = vmObjectElementType(header);
        const std::uint32_t length = vmObjectLength(header);
        if (type == jtype::kObject || type == jtype::kArray) {
            for (std::uint32_t i = 0; i < length && !c.abandoned; ++i) size += vmMarkRef(vm, rdU32(data + 4 * i), depth);
        } else if ((w1 & hdr::kUntraced) && vmTypeSizeShift(type) > 1) {
            // Such an array may mix references with plain numbers, so each word is tested before
            // it is marked. Five 8-byte elements are 40 bytes, or 10 words to test; elements under
            // 4 bytes cannot hold a reference and are skipped.
            const std::uint32_t words = (length << vmTypeSizeShift(type)) / 4;
            for (std::uint32_t i = 0; i < words && !c.abandoned; ++i) size += vmMarkIfReference(vm, rdU32(data + 4 * i), depth);
        }
        return size;
    }
    // A collection keeps the target of an object's own method table alive
    // with the object; the table is transient, so neither persistence nor
    // grouping follows it.
    if ((w1 & hdr::kMethodRecord) && vmStateFlag(vm, vmstate::kCollecting) &&
        !vmStateFlag(vm, vmstate::kCheckPersistability)) {
        if (const MethodRecordNode* node = vmFindMethodRing(vm, vmRefHandle(ref)))
            size += vmMarkIfReference(vm, node->target, depth);
    }
    const std::uint8_t* map = vmObjectReferenceMap(vm, header);
    if (!map) return size;
    // A map byte of 2 names the word at data + 8.
    for (; *map != 255 && !c.abandoned; ++map) size += vmMarkRef(vm, rdU32(data + 4 * *map), depth);
    return size;
}

void drainPending(VmInstance* vm, std::uint32_t* size) {
    // Each deferred object restarts at depth 0, so it gets the full recursion depth again; what it
    // defers in turn is picked up by this same loop.
    for (ObjectRef r = popPending(vm); r != 0 && !state(vm).abandoned; r = popPending(vm))
        *size += vmScanObject(vm, r, 0);
}

// Marks a handle without scanning its object (arrays whose words are not
// all references, chain nodes that must not keep their strings alive).
std::uint32_t markOnly(VmInstance* vm, ObjectRef ref) {
    const std::uint32_t h = vmRefHandle(ref);
    if (h == 0 || h >= vm->handles.count || !entryHasStorage(vm->handles.entries[h])) return 0;
    std::uint8_t& s = vm->handles.states[h];
    if (s & state(vm).markValue) return 0;
    s |= hstate::kMarked;
    CollectorState& c = state(vm);
    if (c.visitedCount < kVisitedListSize) c.visited[c.visitedCount] = h;
    // Counts on past the end of the list, which tells vmEndVisit that the list is incomplete.
    c.visitedCount += 1;
    return vmHeaderBlockBytes(handleHeader(vm, h));
}

std::uint32_t visitRoot(VmInstance* vm, ObjectRef ref) {
    std::uint32_t size = 0;
    if (ref != 0) vmVisitRef(vm, ref, &size);
    return size;
}

// Every element of a statics array that is a reference, the array and its
// pieces marked without a scan of their own.
std::uint32_t visitStatics(VmInstance* vm, ObjectRef statics) {
    if (!vmIsValidRef(vm, statics)) return 0;
    // The array is only marked, not scanned, because its words are a mix of references and plain
    // values; the loop below picks out the references.
    std::uint32_t size = markOnly(vm, statics);
    std::uint8_t* header = vmRefToHeader(vm, statics);
    if (!vmObjectIsContiguous(header)) {
        const std::uint8_t* table = header + 8;
        for (std::uint32_t i = 0; i < vmPiecedArrayPieceCount(table); ++i) size += markOnly(vm, vmPiecedArrayPiece(table, i));
    }
    const std::uint32_t words = vmObjectLength(header);
    for (std::uint32_t i = 0; i < words && !state(vm).abandoned; ++i) {
        const std::uint32_t word = rdU32(vmArrayElementPtr(vm, statics, 4 * i));
        // Small words are rejected cheaply and larger ones checked against the handle table. A
        // number that happens to form a valid reference keeps that object alive, which costs
        // memory but does no harm.
        if (word > 0x3FFF && vmIsValidRef(vm, word)) size += visitRoot(vm, word);
    }
    return size;
}

// The soft lists are the class-object cache, the referents of weak references and the interned
// strings. This choice has to agree with sweep: where sweep leaves the class and string lists
// linked, their objects must have been marked, or the lists would name freed handles.
bool softListsAreRoots(const VmInstance* vm, std::uint32_t kind) {
    return kind == gckind::kYoung || vmStateFlag(vm, vmstate::kReclaiming);
}

// Weak-reference objects keep their referent in their first word.
template <typename Fn>
void forEachWeakReference(VmInstance* vm, Fn fn) {
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        if (!entryHasStorage(vm->handles.entries[h])) continue;
        std::uint8_t* header = handleHeader(vm, h);
        if (vmObjectIsWeakReference(header)) fn(h, header);
    }
}

void visitRoots(VmInstance* vm, std::uint32_t kind) {
    CollectorState& c = state(vm);
    if (kind == gckind::kYoung) {
        // Old RAM objects stand for everything the young objects may be reached from.
        for (VmModule* m = vmFirstSecondaryModule(vm); m && !c.abandoned; m = vmModuleNextSecondary(vm, m)) {
            if (!vmModuleFlag(m, modflag::kRamChunk)) continue;
            vmForEachLiveObject(vm, m, devPtr(vm->ramChunkTable[m->moduleIndex]), m->used,
                                [&](std::uint8_t*, std::uint32_t h) {
                                    if (!(vm->handles.states[h] & hstate::kNew)) visitRoot(vm, vmMakeRef(h, 0));
                                });
        }
    }
    visitRoot(vm, c.storeRoot);
    visitRoot(vm, vm->registeredRoot);
    visitRoot(vm, vm->persistenceLock);
    visitRoot(vm, vm->emptyString);
    visitRoot(vm, vm->engineContext);  // the script engine's context, kept by its registration
    for (ObjectRef r : vm->exceptionCache) visitRoot(vm, r);
    for (std::uint32_t i = 0; i < vm->keepAliveCount; ++i) visitRoot(vm, vm->keepAlive[i]);
    vmPollHook(vm);

    for (VmModule* m = vmFirstModule(vm); m && !c.abandoned; m = vmModuleNext(vm, m)) {
        if (vmModuleIsMarkedForRemoval(m)) continue;
        for (std::uint32_t p = 0; p < kMaxProcesses; ++p) {
            if (m->statics[p] == 0) continue;
            const std::uint32_t size = visitStatics(vm, m->statics[p]);
            // Within a collection a handle already marked adds 0, so an object shared by two
            // processes is charged to the one visited first.
            if (kind != gckind::kYoung) vm->processTable[p].heapBytes += size;
        }
    }
    vmPollHook(vm);
    for (VmProcess& p : vm->processTable) {
        const std::uint32_t size = visitRoot(vm, p.processObject);
        if (kind != gckind::kYoung) p.heapBytes += size;
    }
    for (std::uint32_t i = 1; i < kMaxThreads && !c.abandoned; ++i) {
        VmThread* t = vm->threadTable[i];
        if (!t) continue;
        const std::uint32_t size = vmVisitThreadRoots(vm, t);
        // The remainder keeps the index inside the process table.
        if (kind != gckind::kYoung) vm->processTable[t->processIndex % kMaxProcesses].heapBytes += size;
    }
    vmPollHook(vm);
    // The string table's chain nodes; their strings only while the soft lists are roots.
    for (ObjectRef node : vm->internTable)
        for (; node != 0 && vmIsValidRef(vm, node); node = rdU32(vmRefToAddress(vm, node) + 4)) markOnly(vm, node);
    if (softListsAreRoots(vm, kind)) {
        for (ObjectRef o = vm->classObjectList; o != 0 && vmIsValidRef(vm, o) && !c.abandoned;
             o = vmClassObjectWord(vm, o, clinit::kNextWord))
            visitRoot(vm, o);
        forEachWeakReference(vm, [&](std::uint32_t h, std::uint8_t* header) {
            if (!vmIsMarkedHandle(vm, h)) return;
            const ObjectRef referent = rdU32(header + 8);
            if (vmIsValidRef(vm, referent)) visitRoot(vm, referent);
        });
        for (ObjectRef node : vm->internTable)
            for (; node != 0 && vmIsValidRef(vm, node); node = rdU32(vmRefToAddress(vm, node) + 4))
                visitRoot(vm, rdU32(vmRefToAddress(vm, node)));
    }
    for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kVisited);
}

bool referentIsDead(VmInstance* vm, ObjectRef referent) {
    // Null and invalid references do not count as dead; only a valid handle without a mark does.
    return referent != 0 && vmIsValidRef(vm, referent) && !vmIsMarkedHandle(vm, vmRefHandle(referent));
}

// Clears the referent of every live weak reference whose referent is
// unmarked; a reference that cannot be made writable keeps its referent.
void clearWeakReferents(VmInstance* vm) {
    forEachWeakReference(vm, [&](std::uint32_t h, std::uint8_t* header) {
        // Relies on marking being complete and on the handles not yet being freed, since both
        // tests read states and headers that the sweep is about to change.
        if (!vmIsMarkedHandle(vm, h) || !referentIsDead(vm, rdU32(header + 8))) return;
        std::uint8_t* data = vmMakeWritable(vm, vmMakeRef(h, 0));
        // If the word cannot be cleared, the referent is marked instead, before the handle loop
        // runs; otherwise the live reference would point at a freed handle.
        if (data)
            wrU32(data, 0);
        else
            visitRoot(vm, rdU32(header + 8));
    });
}

// Unlinks the string-table nodes whose string died; each removed string's
// dirty bit is cleared in the persistent store.
void sweepStringTable(VmInstance* vm) {
    // visitRoots marked the chain nodes themselves, so an unlinked node outlives this sweep and
    // becomes collectable in a later collection, when the chain no longer leads to it.
    for (ObjectRef& head : vm->internTable) {
        ObjectRef previous = 0;
        for (ObjectRef node = head; node != 0 && vmIsValidRef(vm, node);) {
            const std::uint8_t* words = vmRefToAddress(vm, node);
            const ObjectRef next = rdU32(words + 4);
            if (referentIsDead(vm, rdU32(words))) {
                // Removing a node from the middle of a chain writes to its predecessor, which may
                // not be writable at the moment. The first node needs no such write, as the head
                // lies in the VM's own table.
                std::uint8_t* link = previous ? vmMakeWritable(vm, previous) : nullptr;
                if (previous == 0) {
                    head = next;
                } else if (link) {
                    wrU32(link + 4, next);
                } else {
                    // The link could not be changed, so the string is marked to survive and its
                    // node stays in the chain as the new predecessor.
                    visitRoot(vm, rdU32(words));
                    previous = node;
                    node = next;
                    continue;
                }
                if (vm->collector.markDirty) vm->collector.markDirty(vm, vmRefHandle(rdU32(words)));
                // Does not go below zero.
                vm->internedCount -= vm->internedCount ? 1 : 0;
            } else {
                previous = node;
            }
            node = next;
        }
    }
}

// Unlinks the class objects that died from the class-object cache.
void sweepClassObjects(VmInstance* vm) {
    ObjectRef previous = 0;
    for (ObjectRef o = vm->classObjectList; o != 0 && vmIsValidRef(vm, o);) {
        const ObjectRef next = vmClassObjectWord(vm, o, clinit::kNextWord);
        if (vmIsMarkedHandle(vm, vmRefHandle(o))) {
            previous = o;
        } else if (previous == 0) {
            vm->classObjectList = next;
        } else if (!vmSetClassObjectWord(vm, previous, clinit::kNextWord, next)) {
            // The unlink failed, so the class object is kept alive and remains on the list;
            // freeing it would leave a link to a dead handle.
            visitRoot(vm, o);
            previous = o;
        }
        o = next;
    }
}

} // namespace

// Frees one object: its method table first, then its storage, then the handle. The handle must
// have storage, because the header is read to decide what goes with it; callers check this or take
// the handle from a walk of live objects.
void vmFreeObject(VmInstance* vm, std::uint32_t h) {
    std::uint32_t* entry = &vm->handles.entries[h];
    const std::uint8_t kind = storageKind(vm, h);
    // A flushed chunk goes when none of its objects lives (after the sweep),
    // not when its first object dies: the others may live on.
    // An object's own method table goes with it: its node and flash record.
    if ((vmHeaderWord1(handleHeader(vm, h)) & (hdr::kMethodRecord | hdr::kArray)) == hdr::kMethodRecord) {
        vmRemoveMethodRing(vm, h);
        vmCheckFlashEdition(vm);
    }
    if (kind == hstate::kKindRam || kind == hstate::kKindFlashChunk) {
        std::uint8_t* header = handleHeader(vm, h);
        // A member of a read-only group shares its record with the others, so only its handle is
        // given up here.
        if (!vmObjectInReadOnlyGroup(header)) vmReleaseStorage(entry, kind, vm);
    }
    // Comes last, since the steps above still read the entry and the header behind it.
    vmFreeHandle(entry, vm, vmMakeRef(h, 0));
}

namespace {

// Frees the objects that marking did not reach and returns how many. A young collection looks only
// at RAM chunks and returns early; the other kinds clean the soft lists and then walk the whole
// handle table.
std::uint32_t sweep(VmInstance* vm, std::uint32_t kind) {
    std::uint32_t freed = 0;
    // The event log's snapshots whose position arrays die go with them.
    vmDropDeadSnapshots(vm, [&](ObjectRef positions) {
        // Other kinds take every unmarked array as dead. A young collection frees only new
        // objects, so an old unmarked array still counts as alive there.
        if (kind != gckind::kYoung) return referentIsDead(vm, positions);
        if (positions == 0 || !vmIsValidRef(vm, positions)) return false;
        const std::uint8_t s = vm->handles.states[vmRefHandle(positions)];
        return (s & hstate::kNew) && !(s & state(vm).markValue);
    });
    if (kind == gckind::kYoung) {
        for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) {
            // Dead objects in a locked chunk are left for a later collection.
            if (!vmModuleFlag(m, modflag::kRamChunk) || vmModuleFlag(m, modflag::kLockedChunk)) continue;
            vmForEachLiveObject(vm, m, devPtr(vm->ramChunkTable[m->moduleIndex]), m->used,
                                [&](std::uint8_t*, std::uint32_t h) {
                                    const std::uint8_t s = vm->handles.states[h];
                                    // Both conditions are needed: an old object may be unmarked
                                    // simply because a young collection does not judge it.
                                    if ((s & hstate::kNew) && !(s & state(vm).markValue)) {
                                        vmFreeObject(vm, h);
                                        ++freed;
                                    }
                                });
        }
        return freed;
    }
    // During a reclaim the class objects and interned strings were roots, so there is nothing to
    // unlink and only weak references are checked. All of these steps must precede the handle
    // loop, because they mark objects whose links they could not change.
    if (vmStateFlag(vm, vmstate::kReclaiming)) {
        clearWeakReferents(vm);
    } else {
        sweepClassObjects(vm);
        clearWeakReferents(vm);
        if (vmStateFlag(vm, vmstate::kStarted)) sweepStringTable(vm);
    }
    // The loop polls but has no abort test, so once begun it goes through the whole table.
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        if (h % kSweepPollInterval == 0) vmPollHook(vm);
        if (!entryHasStorage(vm->handles.entries[h]) || (vm->handles.states[h] & hstate::kMarked)) continue;
        vmFreeObject(vm, h);
        ++freed;
    }
    return freed;
}

// Flash chunks without a live object, and every module marked for removal.
void removeDeadChunks(VmInstance* vm) {
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) {
        if (!vmModuleFlag(m, modflag::kFlashChunk) || vmModuleIsListed(m)) continue;
        const std::uint32_t record = m->codeRecordHandle;
        // vmMarkRef sets this bit when it marks an object stored in the record, so a set bit
        // proves a live object without a walk.
        if (vm->flashRecordBitmap && record < vm->maxHandles && vmBitTest(vm->flashRecordBitmap, record)) continue;
        // Without a marked bit, a walk of the record decides: a handle still pointing into it keeps it.
        bool live = false;
        vmForEachLiveObject(vm, m, devPtr(m->recordAddress), m->used, [&](std::uint8_t*, std::uint32_t) { live = true; });
        if (!live) vmModuleMarkForRemoval(m);
    }
    // Removal waits until the loop is done, so the module list is not changed while it is being
    // followed.
    vmRemoveMarkedModules(vm);
}

void clearFlashBitmap(VmInstance* vm) {
    if (vm->flashRecordBitmap) vmBitArrayClear(vm->flashRecordBitmap, vm->maxHandles);
}

// The flash passes of kinds 3 and 4: repack flash chunks, flush RAM chunks
// (kind 3) and, when the device is idle, erase freed sectors.
void flashPasses(VmInstance* vm, std::uint32_t kind, bool restore) {
    // Each step is followed by an abort test; steps already finished stay done, and the remaining
    // ones are left for another collection.
    if (kind < gckind::kCompact) return;
    vmRestoreFlashChunks(vm, restore);
    if (vmAbortRequested(vm, 14)) return;
    if (kind == gckind::kCompact) {
        vmFlushRamChunks(vm);
        if (vmAbortRequested(vm, 15)) return;
        // Cleared only once the flush has got past its abort test, so after an abort a long idle
        // step chooses a compacting collection again.
        vmClearStateFlag(vm, vmstate::kCompactRequested);
    }
    if (vmAbortRequested(vm, 16)) return;
    if (vmDeviceIsIdle(vm)) {
        vmCleanFlashSectors(vm);
        // The answer is not needed here: a request found now sets kAbortRequested, and vmCollect
        // reports the collection as abandoned.
        vmAbortRequested(vm, 17);
    }
}

void writeEndTrace(VmInstance* vm, std::uint32_t kind, VmStatus result) {
    const std::uint32_t elapsed = vmHostTicks(vm) - state(vm).startTick;
    // The 64-bit product keeps a long collection from overflowing before the division.
    const std::uint32_t hundredths =
        static_cast<std::uint32_t>(std::uint64_t{elapsed} * 100 / (vm->ticksPerSecond ? vm->ticksPerSecond : 1000));
    char line[128];
    int n = std::snprintf(line, sizeof line, "VM:-GCt=%u,b=%d,r=%u,g=%u", hundredths, vmDeviceIsIdle(vm) ? 1 : 0, result, kind);
    if (kind >= gckind::kPersist) std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ",u=0,c=0");
    if (kind >= gckind::kPersist || vmOptionFlag(vm, vmoption::kPrintGcInfo)) vmTraceMemory(vm, "-GC", kind < gckind::kPersist);
    vmPrintf(vm, "%s\n", line);
}

} // namespace

// --- visits -------------------------------------------------------------------------------

void vmBeginVisit(VmInstance* vm, bool checkPersistable, bool countSizes, std::uint8_t markValue, std::uint32_t groupRoot) {
    // Opens a visit and resets its counters. `markValue` holds the state bits that make vmMarkRef
    // treat a handle as done; a nonzero `groupRoot` makes it pass over objects that are in a
    // read-only group or barred from grouping.
    CollectorState& c = state(vm);
    vmSetStateFlag(vm, vmstate::kVisiting);
    if (checkPersistable)
        vmSetStateFlag(vm, vmstate::kCheckPersistability);
    else
        vmClearStateFlag(vm, vmstate::kCheckPersistability);
    if (countSizes)
        vmSetStateFlag(vm, vmstate::kSizeCounting);
    else
        vmClearStateFlag(vm, vmstate::kSizeCounting);
    c.markValue = markValue;
    c.groupRootHandle = groupRoot;
    vm->groupRootHandle = groupRoot;
    c.visitedCount = 0;
    c.stackCount = 0;
    c.pending = 0;
    // Counting from 1 puts the first poll at the 1023rd call of vmMarkRef that gets as far as the
    // counter.
    c.markCounter = 1;
    c.offender = 0;
    c.abandoned = false;
}

// Closes a visit by clearing its marks and flags. `offender` and `abandoned` are left as they are,
// so the caller can still read how the visit went.
void vmEndVisit(VmInstance* vm) {
    CollectorState& c = state(vm);
    vmClearStateFlag(vm, vmstate::kVisiting);
    vmClearStateFlag(vm, vmstate::kCheckPersistability);
    vmClearStateFlag(vm, vmstate::kSizeCounting);
    constexpr auto kClear = static_cast<std::uint8_t>(~(hstate::kMarked | hstate::kGrey));
    // The visited list makes clearing cheap after a small visit. If it filled up, or deferred work
    // remains, it cannot be relied on and the states of all handles are cleared instead.
    if (c.visitedCount >= kVisitedListSize || c.pending != 0) {
        for (std::uint32_t h = 1; h < vm->handles.count; ++h) vm->handles.states[h] &= kClear;
    } else {
        for (std::uint32_t i = 0; i < c.visitedCount; ++i) vm->handles.states[c.visited[i]] &= kClear;
    }
    c.visitedCount = 0;
    c.stackCount = 0;
    c.pending = 0;
    c.groupRootHandle = 0;
    vm->groupRootHandle = 0;
}

// Marks everything reachable from `root`, deferred objects included. The marks stay until
// vmEndVisit, so several roots can be visited in one visit and `size` reports only what each
// added.
VmStatus vmVisitRef(VmInstance* vm, ObjectRef root, std::uint32_t* size) {
    std::uint32_t total = vmMarkRef(vm, root, 0);
    drainPending(vm, &total);
    if (size) *size = total;
    return state(vm).abandoned ? status::kAbandoned : status::kOk;
}

// Marks the object behind a reference and goes on to what it refers to, returning the bytes added.
// Null, free and out-of-range handles add nothing, so callers may pass any word. After an
// abandonment it returns at once, which unwinds the whole recursion.
std::uint32_t vmMarkRef(VmInstance* vm, ObjectRef ref, std::uint32_t depth) {
    CollectorState& c = state(vm);
    if (ref == 0 || c.abandoned) return 0;
    if (++c.markCounter % kMarkPollInterval == 0) {
        vmPollHook(vm);
        if (vmAbortRequested(vm, 19)) {
            c.abandoned = true;
            return 0;
        }
    }
    const std::uint32_t h = vmRefHandle(ref);
    if (h == 0 || h >= vm->handles.count) return 0;
    const std::uint32_t entry = vm->handles.entries[h];
    if (vmHandleEntryIsFree(entry)) return 0;
    std::uint8_t& s = vm->handles.states[h];
    // A marked handle normally adds 0, so shared objects count once. With size counting on it adds
    // the value kept in perHandleWords, so that each referrer gets its share.
    if (s & c.markValue) return vmStateFlag(vm, vmstate::kSizeCounting) ? vm->handles.perHandleWords[h] : 0;
    if (entry == kHandleReserved) {  // taken for an allocation that has no storage yet
        s |= hstate::kMarked;
        if (c.visitedCount < kVisitedListSize) c.visited[c.visitedCount] = h;
        c.visitedCount += 1;
        return 0;
    }
    std::uint8_t* header = handleHeader(vm, h);
    // Returns before the mark is set: the object is neither marked nor followed when a group is
    // being visited.
    if (c.groupRootHandle != 0 && (vmObjectInReadOnlyGroup(header) || vmHeaderBit(header, hdr::kNoGroup))) return 0;
    const std::uint8_t kind = s & hstate::kKindMask;
    std::uint32_t size = vmHeaderBlockBytes(header);
    // Constants inside a module add nothing, except in size counting, where the 8 header bytes are
    // taken off: a block of 24 adds 16.
    if (kind == hstate::kKindModuleConstant) size = vmStateFlag(vm, vmstate::kSizeCounting) ? size - 8 : 0;
    // The mark is set before the scan, which is what ends cycles: a second arrival returns at the
    // test above.
    s |= hstate::kMarked;
    // A chunk id with its top bit clear carries a flash record number in its low 16 bits. The bit
    // set here is what keeps removeDeadChunks from dropping that record.
    if (!(vmHandleChunkId(entry) >> 31) && kind != hstate::kKindModuleConstant && vm->flashRecordBitmap &&
        (vmHandleChunkId(entry) & 0xFFFF) < vm->maxHandles)
        vmBitSet(vm->flashRecordBitmap, vmHandleChunkId(entry) & 0xFFFF);
    if (c.visitedCount < kVisitedListSize) c.visited[c.visitedCount] = h;
    c.visitedCount += 1;
    if (vmObjectInReadOnlyGroup(header)) {  // a group lives or dies whole: its head stands for it
        const std::uint32_t head = vmGroupHeadHandle(vm, h);
        if (head != 0 && head != h) size += vmMarkRef(vm, vmMakeRef(head, 0), depth);
    }
    // The depth limit bounds the native stack for long chains such as linked lists.
    if (depth + 1 < kMarkDepthLimit) {
        size += vmScanObject(vm, vmMakeRef(h, 0), depth + 1);
        vm->handles.perHandleWords[h] = size;
    } else {
        // The bytes behind a deferred object are missing from this return value; drainPending adds
        // them to the total of the visit.
        pushPending(vm, vmMakeRef(h, 0));
    }
    return size;
}

std::uint32_t vmScanObject(VmInstance* vm, ObjectRef ref, std::uint32_t depth) {
    const std::uint8_t* header = vmRefToHeader(vm, ref);
    // A weak reference is never followed, so it does not keep its referent alive by itself. It
    // also cannot be made persistent, so a persistability check records it as the offender.
    if (vmObjectIsWeakReference(header)) {
        if (vmStateFlag(vm, vmstate::kCheckPersistability) && state(vm).offender == 0) state(vm).offender = ref;
        return 0;
    }
    const std::uint32_t h = vmRefHandle(ref);
    // Objects outside a group, and members other than the head, are scanned on their own;
    // vmMarkRef has already passed the mark on to the head.
    if (!vmObjectInReadOnlyGroup(header) || vmGroupHeadHandle(vm, h) != h) return scanOne(vm, header, ref, depth);
    // The head of a group scans every member: members it names by offset
    // have no handle of their own to be marked through. A closed group
    // refers only to itself, except where persistence must see its members.
    const bool closed = vmHeaderBit(header, hdr::kGroupHead);
    const bool persisting = vmStateFlag(vm, vmstate::kCheckPersistability) &&
                            (vm->handles.states[h] & hstate::kKindMask) != hstate::kKindRetired;
    if (closed && !persisting) return 0;
    const std::uint32_t e = vm->handles.entries[h];
    std::uint8_t* bytes = vmChunkAddress(vm, vmHandleChunkId(e));
    const std::int32_t recordSize = vm->host->recordSize(vmHandleChunkId(e) & 0xFFFF);
    std::uint32_t size = 0;
    // Members lie back to back after the record's first 8 bytes. A header must fit whole: in a
    // record of 64 bytes the last can start at 56. A record size of zero or less skips the walk.
    for (std::uint32_t pos = 8; recordSize > 0 && pos + 8 <= static_cast<std::uint32_t>(recordSize) && !state(vm).abandoned;) {
        const std::uint8_t* member = bytes + pos;
        const std::uint32_t block = vmHeaderBlockBytes(member);
        // A block smaller than its own header would stall the walk or misread what follows, so the
        // walk ends.
        if (block < 8) break;
        const ObjectRef memberRef = vmMakeRef(h, pos + 8 - kGroupHeadDataOffset);
        if (vmObjectIsWeakReference(member)) {
            if (vmStateFlag(vm, vmstate::kCheckPersistability) && state(vm).offender == 0) state(vm).offender = memberRef;
        } else {
            size += scanOne(vm, member, memberRef, depth);
        }
        pos += block;
    }
    return size;
}

std::uint32_t vmMarkIfReference(VmInstance* vm, std::uint32_t word, std::uint32_t depth) {
    if (word <= 0x3FFF || !vmIsValidRef(vm, word)) return 0;
    return vmMarkRef(vm, word, depth);
}

// Marks what a thread holds: its own object fields, the references on its stack and the lock
// object of each frame. Returns the bytes these added.
std::uint32_t vmVisitThreadRoots(VmInstance* vm, VmThread* t) {
    std::uint32_t size = visitRoot(vm, t->key) + visitRoot(vm, t->pendingException);
    size += visitRoot(vm, t->waitingOn) + visitRoot(vm, t->blockedOn);
    if (t->stackBase && t->stackTop && t->stackTop >= t->stackBase) {
        for (const std::uint32_t* slot = t->stackBase; slot < t->stackTop && !state(vm).abandoned; ++slot) {
            // The slots do not say whether they hold a reference or a number, so each goes through
            // the same range and validity test as statics.
            if (*slot > 0x3FFF && vmIsValidRef(vm, *slot)) size += visitRoot(vm, *slot);
        }
    }
    for (VmFrame* f = t->topFrame; f; f = f->caller) {
        size += visitRoot(vm, f->lockObject);
        // Tested after the visit, so the bottom frame's lock object is marked too.
        if (f->pc == 0) break;  // the bottom frame
    }
    return size;
}

// On success the marks and kVisiting stay set for the caller to inspect, and vmCollect does
// nothing until vmDebugClearMarks is called. A failed visit is closed here.
VmStatus vmDebugMarkFrom(VmInstance* vm, ObjectRef root) {
    vmBeginVisit(vm, false, false, hstate::kMarked, 0);
    const VmStatus s = vmVisitRef(vm, root);
    if (s != status::kOk) vmEndVisit(vm);
    return s;
}

void vmDebugClearMarks(VmInstance* vm) {
    vmClearStateFlag(vm, vmstate::kVisiting);
    // Goes through the whole table and does not use the visited list, whose counters the next
    // vmBeginVisit resets.
    for (std::uint32_t h = 1; h < vm->handles.count; ++h)
        vm->handles.states[h] &= static_cast<std::uint8_t>(~(hstate::kMarked | hstate::kGrey));
}

// --- abort -----------------------------------------------------------------------------------

bool vmAbortRequested(VmInstance* vm, std::uint32_t stage) {
    // Only an idle device gives way to host messages; when the device is active the answer is no,
    // even if an earlier stage had asked to stop.
    if (!vmDeviceIsIdle(vm)) return false;
    // Once set, the request holds for all later stages until vmCollect clears it at its end or at
    // the next start.
    if (vmStateFlag(vm, vmstate::kAbortRequested)) return true;
    // A reclaim serves an allocation that is waiting for memory, so it does not ask the host for
    // messages.
    if (vmStateFlag(vm, vmstate::kReclaiming)) return false;
    CollectorState& c = state(vm);
    const std::uint32_t now = vmHostTicks(vm);
    const std::uint32_t second = vm->ticksPerSecond ? vm->ticksPerSecond : 1000;
    // The first half second is never interrupted, and after it the host is asked at most ten times
    // a second. At 1000 ticks a second these limits are 500 and 100 ticks. Unsigned differences
    // stay right when the tick counter wraps.
    if (now - c.startTick < second / 2) return false;
    if (now - c.lastPollTick < second / 10) return false;
    c.lastPollTick = now;
    if (!vm->host || !vm->host->peekMessage || !vm->host->peekMessage(false)) return false;
    vmPrintf(vm, "VM:xGCw=%u\n", stage);
    vmSetStateFlag(vm, vmstate::kAbortRequested);
    return true;
}

// --- the collector ---------------------------------------------------------------------------

VmStatus vmCollect(VmInstance* vm, std::uint32_t kind, bool restore) {
    // An unknown kind becomes a full collection, which also keeps the index into kKindLetters and
    // the counters in range.
    if (kind > gckind::kFlash) kind = gckind::kFull;
    // Also turns away a collection started from within another one or during a visit, whose marks
    // it would destroy. The result is kOk in these cases, so kOk alone does not prove that
    // anything was collected.
    if (vm->collector.workBufferFlashBytes != 0 || vmStateFlag(vm, vmstate::kCollectionDisabled) || vm->collectionInhibitCount != 0 ||
        vmStateFlag(vm, vmstate::kVisiting) || vmStateFlag(vm, vmstate::kCollecting))
        return status::kOk;
    CollectorState& c = state(vm);
    VmBusyScope busy(vm, vmDeviceIsIdle(vm) ? 0 : 1);
    vmClearStateFlag(vm, vmstate::kAbortRequested);
    // The grace period and the polling interval of vmAbortRequested both count from here.
    c.startTick = c.lastPollTick = vmHostTicks(vm);
    // Without new bits no object counts as young, so a young collection that follows a flash write
    // frees nothing.
    if (vmStateFlag(vm, vmstate::kFlashWritten)) vmClearNewBits(vm);
    vmPrintf(vm, "VM:+GC(%c)\n", kKindLetters[kind]);
    if (kind >= gckind::kCompact)
        vmTraceMemory(vm, "+GC", false);
    else if (vmOptionFlag(vm, vmoption::kPrintGcInfo))
        vmTraceMemory(vm, "+GC", true);
    if (kind != gckind::kYoung) vmClearStateFlag(vm, vmstate::kCollectionRequested);
    c.collections[kind] += 1;
    if (vm->debugHooks) vm->debugHooks->collection(vm, true);

    VmStatus result = status::kOk;
    // Kinds 2-4 first make the persistent store's root persistent; the
    // persistent-object pass follows the sweep only when that succeeded.
    bool persisted = false;
    if (kind >= gckind::kPersist) {
        const VmStatus pre = vmPersistStoreRoot(vm);
        if (pre == status::kNonPersistable) {
            char detail[96];
            // Names the object that failed the check, or the store's root if none was recorded.
            vmTypeNameOf(vm, c.offender ? c.offender : c.storeRoot, detail, sizeof detail);
            vmFatalError(vm, status::kBadPersistentObject, detail);
        }
        if (pre == status::kAbandoned) {
            c.abandoned = true;
        } else if (pre != status::kOk) {
            // One failure is tolerated and the collection goes on without its persistent pass; a
            // second without a success in between is fatal. An abandoned pre-pass leaves the count
            // alone.
            if (++c.prePassFailures >= 2) vmFatalError(vm, pre, "persistent pre-pass");
        } else {
            c.prePassFailures = 0;
            // The root is now persistent, so requests noted on single handles are settled and
            // their bits and count are reset together.
            for (std::uint32_t h = 1; h < vm->handles.count; ++h)
                vm->handles.states[h] = static_cast<std::uint8_t>(vm->handles.states[h] & ~hstate::kPersistRequested);
            vm->persistenceRequests = 0;
            persisted = true;
        }
        if (vmAbortRequested(vm, 7)) c.abandoned = true;
    }
    // Set only after the pre-pass, because scanOne follows method tables only while this flag is
    // on, and they are transient.
    vmSetStateFlag(vm, vmstate::kCollecting);
    // The status block that outlives a restart shows a collection under way.
    vmStatusBlock().collecting = 1;
    if (kind != gckind::kYoung) {
        // Marking only ever sets bits, so the bitmap has to start empty or dead records would look
        // used.
        clearFlashBitmap(vm);
        for (VmProcess& p : vm->processTable) p.heapBytes = 0;
    }
    const bool reclaiming = vmStateFlag(vm, vmstate::kReclaiming);
    // The stage number appears in the abort trace and shows how far the collection came.
    auto stop = [&](std::uint32_t stage) { return c.abandoned || vmAbortRequested(vm, stage); };
    if (!stop(8)) {
        // A young collection uses a wider mark value. vmMarkRef stops at a handle that shares a
        // bit with it, and the young sweep spares such handles.
        vmBeginVisit(vm, false, false, kind == gckind::kYoung ? 0x61 : hstate::kMarked, 0);
        visitRoots(vm, kind);
        // This test protects the heap: after an abandoned marking, reachable objects may still be
        // unmarked, and a sweep would free them.
        if (!stop(9)) {
            sweep(vm, kind);
            vmMonitorSweepIdle(vm);  // the records of dead objects (idle ones) go back
            if (!stop(10)) {
                vmMergeRamChunks(vm, kind != gckind::kYoung);
                // Depends on the bits that marking just set, so a young collection, which does not
                // reset the bitmap, leaves flash chunks alone.
                if (!stop(11) && kind != gckind::kYoung) removeDeadChunks(vm);
                if (persisted && !stop(12)) {
                    // Quarantined handles are released only when the persistent pass succeeded.
                    if (vmPersistentObjectPass(vm) == status::kOk) vmReleaseQuarantine(vm);
                    c.groupCopiedBytes = 0;
                    c.groupCopiedCount = 0;
                }
                if (!stop(13)) flashPasses(vm, kind, restore);
                // A reclaim or a young collection leaves the byte count standing, so an idle step
                // still sees the allocations and runs its own full collection. An aborted one
                // leaves it too, so the work is tried again.
                if (!c.abandoned && !vmStateFlag(vm, vmstate::kAbortRequested) && !reclaiming && kind != gckind::kYoung) {
                    vmClearStateFlag(vm, vmstate::kCollectionRequested);
                    vm->bytesSinceCollection = 0;
                }
            }
        }
    }
    // Must come before the flag is cleared, since a request raised by the last flash step is only
    // visible through it.
    if (c.abandoned || vmAbortRequested(vm, 18)) result = status::kAbandoned;
    vmClearStateFlag(vm, vmstate::kAbortRequested);
    for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kVisited);
    // No visit is open if the collection stopped before marking.
    if (vmStateFlag(vm, vmstate::kVisiting)) vmEndVisit(vm);
    // A value left set would make vmMarkRef ignore every reference until the next vmBeginVisit.
    c.abandoned = false;
    if (kind != gckind::kYoung) clearFlashBitmap(vm);
    TimeTotal& cost = kind == gckind::kYoung ? vm->collectionTimeKind0 : vm->collectionTimeOther;
    // Abandoned collections are counted in the totals as well.
    cost.ticks += vmHostTicks(vm) - c.startTick;
    cost.count += 1;
    vmClearStateFlag(vm, vmstate::kCollecting);
    vmStatusBlock().collecting = 0;
    writeEndTrace(vm, kind, result);
    if (vm->debugHooks) vm->debugHooks->collection(vm, false);
    return result;
}

void vmStressCollectNow(VmInstance* vm, bool reclaimKinds) {
    if (!vmStateFlag(vm, vmstate::kStarted)) return;
    const std::uint32_t n = vm->collector.stressCounter++;
    // Calls alternate between young and full, and every 16th persists: n = 14 is young and n = 15
    // persists. With `reclaimKinds` set, n = 15 is a full collection instead.
    vmCollect(vm, n % 16 == 15 && !reclaimKinds ? gckind::kPersist : n % 2);
}

} // namespace tarnel::jvm
