/*
 * Packs an object and what it reaches into one read-only flash record, and copies such a group
 * back into ordinary RAM objects. Forming a group visits the graph, moves the objects into a
 * locked RAM chunk, rewrites inner references relative to the head and writes the chunk to flash.
 * If no reference leads outside, the chunk module is then dropped and the record stands alone.
 * Expanding gives each copied block a handle of its own and turns the relative references back
 * into plain ones. Both directions rely on the root being the first block, and the visits share
 * the list in vm->collector.
 */
#include "jvm/core/ObjectGroups.h"

#include "jvm/core/ArrayResize.h"
#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/PersistentObjects.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// Compared with <=, so arrays with 4096 or more data bytes are cut into pieces after expansion.
constexpr std::uint32_t kLargeArrayBytes = 4095;
constexpr std::uint32_t kPieceBytes = 256;

std::uint8_t storageKind(const VmInstance* vm, std::uint32_t h) { return vm->handles.states[h] & hstate::kKindMask; }

// Also drops the kNew mark, while the other state bits of the handle are kept.
void setStorageKind(VmInstance* vm, std::uint32_t h, std::uint8_t kind) {
    std::uint8_t& s = vm->handles.states[h];
    s = static_cast<std::uint8_t>((s & ~(hstate::kKindMask | hstate::kNew)) | kind);
}

std::uint8_t* handleHeader(const VmInstance* vm, std::uint32_t h) { return vmHandleObjectHeader(vm->handles.entries[h], vm, 0); }

// Single pieces do not count, since they carry kPiece without kArray.
bool isPieced(const std::uint8_t* header) {
    return vmHeaderBit(header, hdr::kArray) && !vmObjectIsContiguous(header) && !vmObjectIsString(header);
}


// Calls `fn(slot)` for every reference slot of an object (object array
// elements, the reference fields of a plain object).
template <typename Fn>
void forEachReferenceSlot(const VmInstance* vm, std::uint8_t* header, Fn fn) {
    std::uint8_t* data = header + 8;
    const std::uint32_t w1 = vmHeaderWord1(header);
    if (w1 & hdr::kCompactString) return;
    if (w1 & (hdr::kArray | hdr::kPiece)) {
        // A pieced array holds piece references, not elements, so it is passed over. Arrays inside
        // a group have been flattened and do not meet this case.
        if (!(w1 & hdr::kContiguous)) return;
        const std::uint32_t type = vmObjectElementType(header);
        if (type != jtype::kObject && type != jtype::kArray) return;
        // The length leaves out the type word behind the last element, which must not be taken for
        // a reference.
        for (std::uint32_t i = 0; i < vmObjectLength(header); ++i) fn(data + 4 * i);
        return;
    }
    // The map lists word offsets and ends with 255: an entry of 3 is the slot at data + 12.
    // Without a map the object has no reference slots.
    const std::uint8_t* map = vmObjectReferenceMap(vm, header);
    for (; map && *map != 255; ++map) fn(data + 4 * *map);
}

// Calls `fn(pos)` for the header position of every object block of a chunk's bytes.
template <typename Fn>
void forEachBlock(const std::uint8_t* bytes, std::uint32_t used, Fn fn) {
    // The first 8 bytes of a chunk are its prefix, so the first header is at 8 and its data at 16.
    for (std::uint32_t pos = 8; pos + 8 <= used;) {
        const std::uint32_t block = vmHeaderBlockBytes(bytes + pos);
        if (block < 8) break;  // a damaged record: stop rather than loop
        fn(pos);
        pos += block;
    }
}

} // namespace

// Gives the size without the 8-byte header. A pieced array's own block holds only the table, so
// flattening has to measure the elements: for 5000 bytes in 256-byte pieces the block would show
// just 92.
std::uint32_t vmPackedDataBytes(const VmInstance* vm, std::uint32_t h, bool flatten) {
    const std::uint8_t* header = handleHeader(vm, h);
    if (storageKind(vm, h) == hstate::kKindModuleConstant) return vmObjectDataBytes(header, vm, flatten);
    if (flatten && isPieced(header)) return vmObjectDataBytes(header, vm, true);
    return vmHeaderBlockBytes(header) - 8;
}

// The chunk comes back locked, and the caller must unlock it once its contents are consistent.
VmModule* vmNewPackingChunk(VmInstance* vm, std::uint32_t capacity) {
    VmModule* m = vmNewChunkModule(vm);
    if (!m) return nullptr;
    // The extra 8 bytes hold the chunk prefix, so `capacity` counts object blocks only.
    void* buffer = vmTransientHeapAlloc(&vm->transient, capacity + 8, ttag::kChunkBuffer);
    if (!buffer) {
        vmRemoveModuleSlot(vm, m->moduleIndex);
        return nullptr;
    }
    m->flags |= modflag::kRamChunk | modflag::kLockedChunk;
    vmInstallRamChunkBuffer(vm, m, buffer, capacity);
    return m;
}

// Moves an object to the end of the chunk. The handle number stays the same and only its entry is
// redirected, so references held elsewhere remain valid. Room is not checked here: the caller must
// have sized the chunk with vmPackedDataBytes and the same `flatten`.
void vmPackObject(VmInstance* vm, VmModule* m, std::uint32_t h, bool flatten) {
    std::uint8_t* bytes = devPtr(vm->ramChunkTable[m->moduleIndex]);
    std::uint8_t* target = bytes + m->used;
    std::uint8_t* header = handleHeader(vm, h);
    const std::uint32_t dataBytes = vmPackedDataBytes(vm, h, flatten);
    const std::uint8_t kind = storageKind(vm, h);
    // The handle sits above the low 14 bits, which hold the block size in words: handle 5 with 20
    // data bytes gives 5 << 14 | 7, or 81927.
    wrU32(target, (h << 14) | (((dataBytes + 8) / 4) & 0x3FFF));
    if (flatten && isPieced(header)) {
        vmSetHeaderWord1(target, vmHeaderWord1(header) | hdr::kContiguous);
        const std::uint8_t* table = header + 8;
        // Clears the part behind the elements too, such as a terminator, which the piece copy
        // below does not write.
        std::memset(target + 8, 0, dataBytes);
        const std::uint32_t elementBytes = vmObjectLength(header) << vmElementSizeShift(header);
        std::uint32_t done = 0;
        for (std::uint32_t i = 0; i < vmPiecedArrayPieceCount(table) && done < elementBytes; ++i) {
            const std::uint8_t* piece = vmRefToHeader(vm, vmPiecedArrayPiece(table, i));
            // The last piece is usually larger than what remains, and copying all of it would run
            // past the block.
            const std::uint32_t n = std::min(vmHeaderBlockBytes(piece) - 8, elementBytes - done);
            std::memcpy(target + 8 + done, piece + 8, n);
            done += n;
        }
        // A pieced array keeps its type word at the start of the table, a contiguous one behind
        // its elements, so it has to be carried over separately.
        if (std::uint8_t* typeWord = vmArrayTypeDescriptor(vm, target)) wrU32(typeWord, rdU32(table));
    } else {
        // Starts at the second header word, as the first was written above with the new block
        // size.
        std::memcpy(target + 4, header + 4, 4 + dataBytes);
    }
    std::uint32_t* entry = &vm->handles.entries[h];
    // Comes after the copy, because `header` points into the storage released here. Module
    // constants do not own storage that could be released.
    if (kind != hstate::kKindModuleConstant) vmReleaseStorage(entry, kind, vm);
    *entry = vmMakeHandleEntry(m->moduleIndex | 0x80000000u, m->used + 8u);
    setStorageKind(vm, h, hstate::kKindRam);
    m->used = static_cast<std::uint16_t>(m->used + 8 + dataBytes);
}

namespace {

void unlockChunk(VmModule* m) { m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kLockedChunk); }

// Rewrites the references between the chunk's objects in head-and-offset
// form and marks every object a group member; true when no reference leads
// out of the group.
bool relinkGroup(VmInstance* vm, VmModule* m, std::uint32_t headHandle) {
    std::uint8_t* bytes = devPtr(vm->ramChunkTable[m->moduleIndex]);
    const std::uint32_t chunkId = m->moduleIndex | 0x80000000u;
    bool closed = true;
    forEachBlock(bytes, m->used, [&](std::uint32_t pos) {
        std::uint8_t* header = bytes + pos;
        forEachReferenceSlot(vm, header, [&](std::uint8_t* slot) {
            const ObjectRef v = rdU32(slot);
            if (v == 0) return;
            const std::uint32_t vh = vmRefHandle(v);
            // Only a plain reference, with its low 14 bits zero, to a live handle in this very
            // chunk can be rewritten. Anything else is left as it is and makes the group open.
            const bool inside = (v & 0x3FFF) == 0 && vh < vm->handles.count && !vmHandleEntryIsFree(vm->handles.entries[vh]) &&
                                vm->handles.entries[vh] != kHandleReserved && vmHandleChunkId(vm->handles.entries[vh]) == chunkId;
            if (!inside) {
                closed = false;
                return;
            }
            // Stores the distance from the head's data: an object with data at 48 lies 32 bytes
            // from the head's 16, and the root itself gets distance 0.
            wrU32(slot, vmMakeRef(headHandle, vmHandleEntryOffset(vm->handles.entries[vh]) - kGroupHeadDataOffset));
        });
        vmSetHeaderBit(header, hdr::kReadOnlyGroup);
    });
    if (closed) vmSetHeaderBit(bytes + 8, hdr::kGroupHead);
    return closed;
}

void traceGroupRef(VmInstance* vm, const char* tag, ObjectRef root) { vmTraceRef(vm, tag, root); }

// Packs the visited objects (not array pieces) into one locked RAM chunk:
// 15 when they do not fit in a group, 52 without memory.
VmStatus packVisited(VmInstance* vm, VmModule** out) {
    *out = nullptr;
    // Measures all objects before moving the first, so a group that is too big fails with its
    // objects untouched. Pieces are skipped because their bytes are already counted with the
    // flattened array.
    const CollectorState& c = vm->collector;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < c.visitedCount; ++i) {
        const std::uint32_t h = c.visited[i];
        if (vm->handles.entries[h] == kHandleReserved) return status::kGroupTooBig;
        if (vmObjectIsArrayPiece(handleHeader(vm, h))) continue;
        total += 8 + vmPackedDataBytes(vm, h, true);
        // The 8 bytes held back are for the chunk prefix.
        if (total > kGroupMaxBytes - 8) return status::kGroupTooBig;
    }
    VmModule* m = vmNewPackingChunk(vm, total);
    if (!m) return status::kOutOfMemory;
    m->flags |= modflag::kGroupChunk;
    for (std::uint32_t i = 0; i < c.visitedCount; ++i) {
        const std::uint32_t h = c.visited[i];
        if (!vmObjectIsArrayPiece(handleHeader(vm, h))) vmPackObject(vm, m, h, true);
    }
    *out = m;
    return status::kOk;
}

} // namespace

// Returns the head's handle for an object in a flash group, and 0 for anything else, including
// free or reserved handles and objects in RAM chunks.
std::uint32_t vmGroupHeadHandle(const VmInstance* vm, std::uint32_t h) {
    if (h == 0 || h >= vm->handles.count) return 0;
    const std::uint32_t e = vm->handles.entries[h];
    if (vmHandleEntryIsFree(e) || e == kHandleReserved) return 0;
    const std::uint8_t kind = storageKind(vm, h);
    if ((kind != hstate::kKindFlashChunk && kind != hstate::kKindRetired) || (vmHandleChunkId(e) >> 31)) return 0;
    const std::uint8_t* bytes = vmChunkAddress(vm, vmHandleChunkId(e));
    // The group mark on the first block stands for the whole chunk.
    if (!bytes || !vmObjectInReadOnlyGroup(bytes + 8)) return 0;
    return vmChunkHandle(bytes);
}

VmStatus vmFormObjectGroup(VmInstance* vm, ObjectRef root) {
    if (root == 0) return status::kOk;
    const std::uint32_t rootHandle = vmRefHandle(root);
    VmPin pin(vm, root);
    // Remembered so that a successful grouping does not itself leave the flash-written flag set if
    // it was clear before.
    const bool flashWrittenBefore = vmStateFlag(vm, vmstate::kFlashWritten);
    vmBeginVisit(vm, true, false, hstate::kMarked, rootHandle);
    VmStatus s = vmVisitRef(vm, root);
    if (s == status::kOk && vm->collector.visitedCount > kGroupMaxObjects) s = status::kGroupTooBig;
    if (s == status::kOk && vm->collector.offender != 0) {
        vmReportNonPersistable(vm, vm->collector.offender);
        s = status::kNonPersistable;
    }
    VmModule* m = nullptr;
    if (s == status::kOk) s = vmCheckProtectedContent(vm);
    if (s == status::kOk) s = packVisited(vm, &m);
    // Runs on success and failure alike, since the visit state in the collector must be closed
    // before returning.
    vmEndVisit(vm);
    if (s != status::kOk) return s;
    // Inner references are measured from the first block, so the group is refused unless the root
    // landed there.
    if (!m || vm->handles.entries[rootHandle] != vmMakeHandleEntry(m->moduleIndex | 0x80000000u, kGroupHeadDataOffset)) {
        traceGroupRef(vm, m ? "ACG2" : "ACG1", root);
        if (m) unlockChunk(m);
        return status::kIllegalArgument;
    }
    const std::uint32_t record = vm->host->addRecord(m->used);
    if (record == 0) {  // the objects stay behind as ordinary RAM objects
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kGroupChunk);
        unlockChunk(m);
        return status::kGroupTooBig;
    }
    // Done only once a record is secured: until then the objects must keep ordinary references,
    // because a failure leaves them in use in RAM.
    const bool closed = relinkGroup(vm, m, rootHandle);
    // All bits set, because retiring the chunk later ANDs the store generation into this word, and
    // AND can only clear bits.
    wrU32(devPtr(vm->ramChunkTable[m->moduleIndex]), 0xFFFFFFFFu);
    s = vmWriteChunkToFlash(m, vm, record);
    unlockChunk(m);
    if (s == status::kOk && closed) s = vmRetireGroupChunk(vm, m, true);
    // An open group keeps its chunk module, and the root goes through the general persistence
    // path, as its references lead to objects outside the record.
    if (s == status::kOk && !closed) s = vmMakePersistentRetry(vm, root, true);
    if (s == status::kOk && !flashWrittenBefore) vmClearStateFlag(vm, vmstate::kFlashWritten);
    return s;
}

VmStatus vmGroupObject(VmInstance* vm, ObjectRef root) {
    if (root == 0) return status::kOk;
    const std::uint8_t* header = vmRefToHeader(vm, root);
    // An object already in a group, or marked as not to be grouped, counts as success and is left
    // alone.
    if (vmObjectInReadOnlyGroup(header) || vmHeaderBit(header, hdr::kNoGroup)) return status::kOk;
    VmPin pin(vm, root);
    VmStatus s = vmRetryAfterReclaim(vm, 2, [&] { return vmFormObjectGroup(vm, root); });
    if (s == status::kOk) return s;
    vmOutput(vm, "VM:GRP!\n");
    // The failure's size: the memory still wanted, or the status.
    std::uint32_t size = s;
    // Lack of memory that outlasts the retries is reported to the caller as kGroupTooBig.
    if (s == status::kOutOfMemory) {
        vmTraceMemory(vm, "GRPF ", false);
        size = vm->transient.lastFailed;
        s = status::kGroupTooBig;
    }
    // Looked up again because the attempts above may have moved the object.
    const std::uint8_t* rootHeader = vmRefToHeader(vm, root);
    vmTraceClassSize(vm, "GRPI ", vmObjectIsArray(rootHeader) ? kNoClass : vmObjectClassRef(rootHeader, vm), size);
    return s;
}

// Hands back the same reference if it is null or not in a group. Otherwise `out` is the copy of
// the root, or 0 when the expansion fails for lack of memory or handles.
VmStatus vmExpandGroup(VmInstance* vm, VmThread* thread, ObjectRef ref, ObjectRef* out) {
    *out = ref;
    if (ref == 0 || !vmObjectInReadOnlyGroup(vmRefToHeader(vm, ref))) return status::kOk;
    const std::uint32_t head = vmRefHandle(ref);
    const std::uint32_t e = vm->handles.entries[head];
    // Accepts only the head itself. A reference to an inner member has a nonzero offset in its low
    // 14 bits and is refused.
    if ((ref & 0x3FFF) != 0 || vmHandleEntryOffset(e) != kGroupHeadDataOffset || vmGroupHeadHandle(vm, head) != head)
        return status::kIllegalArgument;
    *out = 0;
    VmPin pin(vm, ref);
    // Handles are gathered before collection is inhibited below, since from then on none can be
    // recovered that way.
    if (vm->handles.count - vm->handlesInUse < kFreeHandleReserve) {
        vmTraceMemory(vm, "GRPE(GC) ", false);
        vmCollectForHandles(vm);
    }
    const std::uint32_t record = vmHandleChunkId(vm->handles.entries[head]) & 0xFFFF;
    const std::int32_t recordSize = vm->host->recordSize(record);
    // A record must hold more than its prefix and one bare header.
    if (recordSize <= 16 || recordSize > static_cast<std::int32_t>(kGroupMaxBytes + 8)) return status::kIllegalArgument;
    const auto size = static_cast<std::uint32_t>(recordSize);
    // The chunk module's creation may reclaim memory, so the hard test mode
    // collects here.
    vmStressReclaim(vm);
    // vmNewPackingChunk adds the 8 prefix bytes back: a record of 1000 bytes asks for 992 and gets
    // a buffer of 1000.
    VmModule* m = vmNewPackingChunk(vm, size - 8);
    if (!m && vmReclaimMemory(vm, 28, 4)) m = vmNewPackingChunk(vm, size - 8);
    if (!m && vmReclaimMemory(vm, size + 548, 5)) m = vmNewPackingChunk(vm, size - 8);
    if (!m) {
        vmTraceMemory(vm, "GRPE(M) ", false);
        return status::kOutOfMemory;
    }
    // No collection while the copies have no handles of their own yet.
    vm->collectionInhibitCount += 1;
    std::uint8_t* bytes = devPtr(vm->ramChunkTable[m->moduleIndex]);
    // The RAM chunk keeps its own prefix, so only the blocks behind it are copied. The flash
    // address is taken here, after the reclaiming is over.
    std::memcpy(bytes + 8, vmChunkAddress(vm, record) + 8, size - 8);
    m->used = static_cast<std::uint16_t>(size);
    std::uint32_t positions[kGroupMaxObjects];
    ObjectRef fresh[kGroupMaxObjects];
    std::uint32_t n = 0;
    bool tooMany = false;
    forEachBlock(bytes, size, [&](std::uint32_t pos) {
        if (n < kGroupMaxObjects)
            positions[n++] = pos;
        else
            tooMany = true;
    });
    VmStatus s = tooMany ? status::kIllegalArgument : status::kOk;
    std::uint32_t taken = 0;
    // All handles are taken before a single block is changed, which keeps the failure path below a
    // plain release.
    for (; s == status::kOk && taken < n; ++taken) {
        fresh[taken] = vmNewHandle(vm, thread);
        if (fresh[taken] == 0) s = status::kOutOfMemory;
    }
    if (s != status::kOk) {
        // The failing turn is counted in `taken` as well: if the third handle is refused, taken is
        // 3 and fresh[2] is 0, hence the test.
        for (std::uint32_t i = 0; i < taken; ++i)
            if (fresh[i] != 0) vmFreeHandle(&vm->handles.entries[vmRefHandle(fresh[i])], vm, fresh[i]);
        unlockChunk(m);
        vmRemoveModuleSlot(vm, m->moduleIndex);
        vm->collectionInhibitCount -= 1;
        vmTraceMemory(vm, "GRPE(H) ", false);
        return s;
    }
    const std::uint32_t chunkId = m->moduleIndex | 0x80000000u;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* header = bytes + positions[i];
        const std::uint32_t h = vmRefHandle(fresh[i]);
        vmSetHeaderHandle(header, h);
        // Without these bits the copy is an ordinary object again, no longer read-only.
        vmSetHeaderWord1(header, vmHeaderWord1(header) & ~(hdr::kReadOnlyGroup | hdr::kGroupHead));
        vm->handles.entries[h] = vmMakeHandleEntry(chunkId, positions[i] + 8);
        vm->handles.states[h] = 0;
    }
    // A pass of its own, because a reference may point to a later block whose handle must already
    // be known.
    for (std::uint32_t i = 0; i < n; ++i) {
        forEachReferenceSlot(vm, bytes + positions[i], [&](std::uint8_t* slot) {
            const ObjectRef v = rdU32(slot);
            // References that do not name the head lead out of the group and stay valid as they
            // are.
            if (v == 0 || vmRefHandle(v) != head) return;
            // Turns the word offset back into a header position: offset 8 gives 16 + 32 - 8 = 40.
            const std::uint32_t target = kGroupHeadDataOffset + 4 * (v & 0x3FFF) - 8;
            for (std::uint32_t j = 0; j < n; ++j)
                if (positions[j] == target) {
                    wrU32(slot, fresh[j]);
                    break;
                }
        });
    }
    // Large arrays go back to pieces, as they would have been allocated.
    bool repieced = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* header = handleHeader(vm, vmRefHandle(fresh[i]));
        if (!vmHeaderBit(header, hdr::kArray) || vmObjectIsString(header) || vmHeaderBlockBytes(header) - 8 <= kLargeArrayBytes)
            continue;
        // A failure here is tolerated, as the array stays usable in its contiguous form.
        if (vmArrayRealloc(thread, vm, fresh[i], static_cast<std::int32_t>(vmObjectLength(header)), kPieceBytes, true) ==
            status::kOk)
            repieced = true;
    }
    if (repieced) {
        vmTraceValue(vm, "EGLC", m->freed);
        // Closes the gaps left by the arrays that moved out. Blocks may shift, so `bytes` and
        // `positions` are stale afterwards and only the handles in `fresh` may be used.
        vmCompactChunkInPlace(m, vm);
    }
    unlockChunk(m);
    vm->collectionInhibitCount -= 1;
    vm->collector.groupCopiedBytes += size;
    vm->collector.groupCopiedCount += 1;
    *out = fresh[0];
    // The first entry belongs to the block at position 8, the group's head.
    return status::kOk;
}

// Adds up the record sizes of the retired groups reachable from root. Each record is counted once,
// at its head, whereas `count` takes in each retired object visited. If more objects were visited
// than the list can hold, the result is 0.
std::uint32_t vmGroupBytes(VmInstance* vm, ObjectRef root, bool countIt) {
    if (root == 0) return 0;
    vmBeginVisit(vm, false, false, hstate::kMarked, 0);
    vmVisitRef(vm, root);
    const CollectorState& c = vm->collector;
    std::uint32_t sum = 0, count = 0;
    if (c.visitedCount <= kVisitedListSize) {
        for (std::uint32_t i = 0; i < c.visitedCount; ++i) {
            const std::uint32_t h = c.visited[i];
            if (vm->handles.entries[h] == kHandleReserved || storageKind(vm, h) != hstate::kKindRetired) continue;
            count += 1;
            if (vmGroupHeadHandle(vm, h) == h) {
                const std::int32_t size = vm->host->recordSize(vmHandleChunkId(vm->handles.entries[h]) & 0xFFFF);
                if (size > 0) sum += static_cast<std::uint32_t>(size);
            }
        }
        if (countIt) {
            // Counted in units of 256 bytes, rounded to the nearest: 1000 bytes add 4, 300 add 1.
            vm->collector.groupBytesCounter += (sum + 128) / 256;
            vm->collector.groupCopiedBytes += sum;
            vm->collector.groupCopiedCount += count;
        }
    }
    vmEndVisit(vm);
    return sum;
}

// Detaches a written group from its chunk module so that the flash record stands alone. The record
// is changed in place with AND writes only. With `commit` false, committing the store roots is
// left to the caller.
VmStatus vmRetireGroupChunk(VmInstance* vm, VmModule* chunk, bool commit) {
    const std::uint32_t record = chunk->codeRecordHandle;
    const std::int32_t recordSize = vm->host->recordSize(record);
    const std::uint8_t* bytes = devPtr(vmFlashRecordAddress(vm, record));
    if (!bytes || recordSize <= 8) return status::kIllegalArgument;
    const auto size = static_cast<std::uint32_t>(recordSize);
    const std::uint32_t zero = 0;
    // A member whose handle went keeps only its block size: the word it
    // has, AND 0x3FFF, written as the value it becomes.
    forEachBlock(bytes, size, [&](std::uint32_t pos) {
        if (vmHandlePointsAt(vm, vmHeaderHandle(bytes + pos), record, pos)) return;
        const std::uint32_t kept = rdU32(bytes + pos) & 0x3FFF;
        vm->host->andRecord(&kept, record, pos, 4);
    });
    vm->host->andRecord(&zero, record, 4, 4);
    const std::uint32_t generation = vmStampStoreGeneration(vm);
    // The word was written as all ones when the group was formed, so the AND leaves exactly the
    // generation.
    vm->host->andRecord(&generation, record, 0, 4);
    // The record outlives its chunk module: only the module goes.
    chunk->flags = static_cast<std::uint16_t>(chunk->flags & ~modflag::kFlashChunk);
    chunk->codeRecordHandle = 0;
    vmRemoveModuleSlot(vm, chunk->moduleIndex);
    vm->looseRecordBytes += size;
    // Members whose handles still point into the record change to the retired kind, which
    // vmGroupHeadHandle and vmGroupBytes look for.
    forEachBlock(bytes, size, [&](std::uint32_t pos) {
        const std::uint32_t h = vmHeaderHandle(bytes + pos);
        if (vmHandlePointsAt(vm, h, record, pos)) setStorageKind(vm, h, hstate::kKindRetired);
    });
    // The host may lack orphan tracking or a persistence database, in which case the record is not
    // registered.
    if (vm->host->addOrphan && vm->host->persistDb) vm->host->addOrphan(vm->host->persistDb(), record);
    return commit ? vmCommitStoreRoots(vm) : status::kOk;
}

} // namespace tarnel::jvm
