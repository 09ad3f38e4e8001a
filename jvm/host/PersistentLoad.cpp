/*
 * Rebuilds the handle table from the persistent records at start. The roots are read first,
 * because the walk compares each record's generation with the collector's current one. Each
 * accepted record is split into its blocks, and each object that resolves gets a handle entry
 * pointing at its body in flash. At the end the free handles are chained again, also after a
 * corrupt record has stopped the walk.
 */
#include "jvm/host/PersistentLoad.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectHeader.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"

#include <vector>

namespace tarnel::jvm {

namespace {

// Whether the object's class (and an object array's element class) is known.
bool objectResolves(const VmInstance* vm, std::uint8_t* header, std::uint32_t block) {
    if (vmObjectIsString(header)) return true;
    if (!vmObjectIsArray(header)) return vmClassTableLookup(vm, vmObjectClassId(header)) != kNoClass;
    // An array piece, or an array whose elements are not objects, needs no class lookup.
    if (vmObjectIsArrayPiece(header) || vmObjectElementType(header) != jtype::kObject) return true;
    const std::uint8_t* word = vmArrayTypeDescriptor(vm, header);
    // The array-type word must lie inside the block.
    if (!word || word < header + 8 || word + 4 > header + block) return false;
    return vmClassTableLookup(vm, rdU16(word)) != kNoClass;
}

void freeHandleEntry(VmInstance* vm, std::uint32_t handle) {
    // A free entry with link 0; finishHandles puts it into the chain later.
    vm->handles.entries[handle] = 1;
    vm->handles.states[handle] = 0;
}

// Chains every free handle anew, lowest first, and counts those in use.
void finishHandles(VmInstance* vm) {
    HandleTable& t = vm->handles;
    // Going down from the top makes the lowest free handle the head. With 6 handles of which 2 and
    // 5 are free, entry 5 becomes 1, entry 2 becomes (5 << 1) | 1 = 11 and the head is 2; used
    // starts at 1 for handle 0 and ends at 4.
    std::uint32_t next = 0, used = 1;
    for (std::uint32_t h = t.count; h-- > 1;) {
        if (vmHandleEntryIsFree(t.entries[h])) {
            t.entries[h] = (next << 1) | 1;
            next = h;
        } else {
            ++used;
        }
    }
    vm->freeHandleHead = next;
    vm->handlesInUse = used + vm->quarantinedHandles;
}

// An object of the current record that is already attached, remembered so that a bad group member
// can undo it.
struct Placed {
    std::uint32_t handle;
    std::uint32_t dataOffset;
};

} // namespace

StoreWalk vmStoreWalkRecords(VmInstance* vm) {
    StoreWalk walk;
    PersistentStore* s = vmPersistentStore();
    if (!s) {
        walk.status = status::kInternalError;
        return walk;
    }
    const HostInterface* host = vm->host;
    const std::uint32_t dirtyGeneration = s->dirtyCopy ? rdU32(s->dirtyCopy + 4) : 0;
    std::uint32_t previous = 0;
    // Setting the status ends the record loop through its condition; handles attached from earlier
    // records stay attached.
    auto corrupt = [&](std::uint32_t g, std::uint32_t reason) {
        walk.status = 17;
        walk.generation = g;
        walk.reason = reason;
    };
    for (std::uint32_t r = host->firstRecord(s->persistDb); r != 0 && walk.status == 0;
         r = host->nextRecord(s->persistDb, r)) {
        vmPollHook(vm);
        std::uint8_t* record = vmRecordBytes(vm, r);
        const std::int32_t signedSize = record ? host->recordSize(r) : 0;
        if (signedSize < 4) continue;
        const auto size = static_cast<std::uint32_t>(signedSize);
        const std::uint32_t g = rdU32(record);
        // Such a first word is no usable generation, an erased 0xFFFFFFFF among them, so the
        // record is passed over and not called corrupt.
        if (g == 0 || g >= kLastGeneration) continue;
        // Tested before the layout checks, so a half-written record of an unfinished commit cannot
        // make the store corrupt. With current generation 7, a record of 6 is loaded and one of 7
        // is counted here.
        if (g >= vm->collector.storeGeneration) {
            ++walk.newer;
            continue;
        }
        if (size < 8 || rdU32(record + 4) != 0) {
            corrupt(g, storecorrupt::kModuleWord);
            break;
        }
        // Generations must rise strictly in database order; a repeated one is corrupt too.
        if (g <= previous) {
            corrupt(g, storecorrupt::kGenerationOrder);
            break;
        }
        previous = g;

        std::vector<Placed> placed;
        std::uint32_t objects = 0;
        bool allGrouped = true, groupDropped = false;
        for (std::uint32_t at = 8; at < size;) {
            if (size - at < 8) {
                corrupt(g, storecorrupt::kBlockPastRecord);
                break;
            }
            std::uint8_t* header = record + at;
            const std::uint32_t block = vmHeaderBlockBytes(header);
            // A block length of 0 would never move the walk forward.
            if (block < 8) {
                corrupt(g, storecorrupt::kShortBlock);
                break;
            }
            // Compared with what is left of the record, because at + block could overflow.
            if (block > size - at) {
                corrupt(g, storecorrupt::kBlockPastRecord);
                break;
            }
            ++objects;
            const bool grouped = vmObjectInReadOnlyGroup(header);
            allGrouped = allGrouped && grouped;
            const std::uint32_t handle = vmHeaderHandle(header);
            const std::uint32_t dataOffset = at + 8;
            const bool validHandle = handle != 0 && handle < vm->handles.count;
            // The handle is checked first since it later indexes the handle table. The last header
            // whose body offset passes starts at 0xFFF4.
            const bool good = validHandle && dataOffset <= 0xFFFC && objectResolves(vm, header, block);
            if (!good && grouped) {
                // One bad member drops the whole group.
                for (const Placed& p : placed) freeHandleEntry(vm, p.handle), ++walk.dropped, --walk.loaded;
                if (validHandle) freeHandleEntry(vm, handle), ++walk.dropped;
                placed.clear();
                groupDropped = true;
                break;
            }
            // A bad object outside a group loses its own handle and the walk goes on with the next
            // block.
            if (!good) {
                if (validHandle) freeHandleEntry(vm, handle), ++walk.dropped;
            } else if (!groupDropped) {
                HandleTable& t = vm->handles;
                t.entries[handle] = vmMakeHandleEntry(r, dataOffset);
                t.ownerInfo[handle] = 0;
                t.ownerProcess[handle] = 0;
                t.states[handle] = static_cast<std::uint8_t>((t.states[handle] & ~(hstate::kKindMask | hstate::kNew)) |
                                                             hstate::kKindRetired);
                // From the stamped generation on, the stored bits are not relied on: with stamp 5,
                // objects of generations 5 and 6 become dirty, while those of 4 keep their bits.
                if (g >= dirtyGeneration) vmStoreMarkDirty(handle);
                placed.push_back({handle, dataOffset});
                ++walk.loaded;
            }
            at += block;
        }
        // A dropped group left the block loop early, so its object count says nothing.
        if (walk.status != 0 || groupDropped) continue;
        // A record of just 8 bytes has no object. Several objects may share a record only if all
        // are read-only group members.
        if (objects == 0) corrupt(g, storecorrupt::kEmptyRecord);
        else if (objects > 1 && !allGrouped) corrupt(g, storecorrupt::kLooseObjects);
    }
    finishHandles(vm);
    return walk;
}

VmStatus vmStoreLoad(std::uint32_t* newer) {
    PersistentStore* s = vmPersistentStore();
    if (!s) return status::kInternalError;
    VmInstance* vm = s->vm;
    vmOutput(vm, "VM:+LS\n");
    if (VmStatus st = vmStoreLoadRoots(); st != status::kOk) return st;
    const StoreWalk walk = vmStoreWalkRecords(vm);
    if (walk.status == 17) {
        vmTraceTwoValues(vm, "PSCR", walk.generation, walk.reason);
        vmFatalError(vm, 17, nullptr);
    }
    vmOutput(vm, "VM:-LS\n");
    if (newer) *newer = walk.newer;
    return walk.status;
}

} // namespace tarnel::jvm
