/*
 * Squeezes the holes out of RAM chunks and gives emptied chunks back. vmMergeRamChunks drives it:
 * candidates get the visited flag, each one in table order is compacted, then filled from later
 * candidates until one does not fit. Objects move as whole blocks, header included, and their
 * handle entries are rewritten at once. The visited flag is the shared state between marking and
 * merging.
 */
#include "jvm/core/ChunkCompaction.h"

#include "jvm/core/FlashEdition.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

std::uint8_t* chunkBytes(const VmInstance* vm, const VmModule* m) { return devPtr(vm->ramChunkTable[m->moduleIndex]); }

bool holdsPinnedObject(const VmInstance* vm, const VmModule* m) {
    bool pinned = false;
    vmForEachLiveObject(vm, m, chunkBytes(vm, m), m->used, [&](std::uint8_t* header, std::uint32_t) {
        pinned = pinned || vmObjectIsPinned(header);
    });
    return pinned;
}

void clearVisitedFlags(VmInstance* vm) {
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m))
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kVisited);
}

} // namespace

std::uint32_t vmMarkRamChunkCandidates(VmInstance* vm, bool all) {
    std::uint32_t pinned = 0, seen = 0;
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) {
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kVisited);
        if (!vmModuleFlag(m, modflag::kRamChunk) || vmModuleFlag(m, modflag::kLockedChunk)) continue;
        // With a capacity of 1024, 128 freed bytes are not enough and 129 are. This cheap test
        // comes before the pinned scan, which walks the whole chunk.
        if (!all && m->freed <= m->capacity / 8u) continue;
        if (++seen % 16 == 0) vmPollHook(vm);
        if (holdsPinnedObject(vm, m)) {
            ++pinned;
            continue;
        }
        vmModuleSetVisited(m);
    }
    return pinned;
}

void vmCompactChunkInPlace(VmModule* chunk, VmInstance* vm) {
    if (chunk->freed == 0) return;
    std::uint8_t* bytes = chunkBytes(vm, chunk);
    // The first 8 bytes of a chunk hold no object; the live-object walk starts at 8 too. With a
    // dead 24-byte block at 8 and a live 16-byte one at 32, the live one lands at 8, its handle
    // entry gets offset 16, and used ends at 24.
    std::uint32_t to = 8;
    vmForEachLiveObject(vm, chunk, bytes, chunk->used, [&](std::uint8_t* header, std::uint32_t handle) {
        const std::uint32_t block = vmHeaderBlockBytes(header);
        const auto from = static_cast<std::uint32_t>(header - bytes);
        // Source and destination may overlap, hence memmove. The copy never reaches past the old
        // block's end, so headers still to be walked stay intact.
        if (from != to) std::memmove(bytes + to, header, block);
        vm->handles.entries[handle] = vmMakeHandleEntry(chunk->moduleIndex | 0x80000000u, to + 8);
        to += block;
    });
    // Must run before used is lowered, because the old value bounds the leftover bytes.
    if (vmIsSecureOldObjects(vm)) std::memset(bytes + to, 0, chunk->used - to);
    chunk->used = static_cast<std::uint16_t>(to);
    chunk->freed = 0;
}

bool vmMergeChunkInto(VmModule* target, VmInstance* vm, VmModule* source) {
    std::uint8_t* to = chunkBytes(vm, target);
    std::uint8_t* from = chunkBytes(vm, source);
    bool allMoved = true;
    vmForEachLiveObject(vm, source, from, source->used, [&](std::uint8_t* header, std::uint32_t handle) {
        if (!allMoved) return;
        const std::uint32_t block = vmHeaderBlockBytes(header);
        if (std::uint32_t{target->used} + block > target->capacity) {
            // The walk cannot be stopped from inside, so this flag turns the remaining calls into
            // no-ops. Smaller objects further on are not tried.
            allMoved = false;
            return;
        }
        std::memcpy(to + target->used, header, block);
        vm->handles.entries[handle] = vmMakeHandleEntry(target->moduleIndex | 0x80000000u, target->used + 8u);
        target->used = static_cast<std::uint16_t>(target->used + block);
        // A partly emptied source is compacted later as a target, and that step returns at once
        // when freed is 0.
        source->freed = static_cast<std::uint16_t>(source->freed + block);
        // The header stays, since later walks need its block length to step over the hole.
        if (vmIsSecureOldObjects(vm)) std::memset(header + 8, 0, block - 8);
    });
    if (!allMoved) return false;
    vmRemoveModuleSlot(vm, source->moduleIndex);
    return true;
}

void vmMergeRamChunks(VmInstance* vm, bool all) {
    vmMarkRamChunkCandidates(vm, all);
    vm->allocationChunk = 0;
    for (std::uint32_t i = kFirstChunkModule; i < vm->moduleSlotsUsed; ++i) {
        VmModule* target = vmModuleTableGet(vm, i);
        if (!target || !vmModuleIsVisited(target)) continue;
        vmCompactChunkInPlace(target, vm);
        for (std::uint32_t k = i + 1; k < vm->moduleSlotsUsed; ++k) {
            VmModule* source = vmModuleTableGet(vm, k);
            if (!source || !vmModuleIsVisited(source)) continue;
            if (!vmMergeChunkInto(target, vm, source)) break;
        }
        // The target keeps its visited flag only while it is a target: a
        // later candidate that failed to fit becomes the next target.
        target->flags = static_cast<std::uint16_t>(target->flags & ~modflag::kVisited);
    }
    clearVisitedFlags(vm);
    vmAdvancePointerEdition(vm);
}

} // namespace tarnel::jvm
