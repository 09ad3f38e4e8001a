// ChunkCompaction: merging and in-place compaction of RAM chunks.
//
// Dead objects leave holes in their chunks (the chunk's freed count); after a
// sweep the chunks with enough holes slide their live objects down, and later
// chunks are merged into earlier ones while they fit, so that emptied chunks
// go back to transient memory. Objects stay behind their handles: only the
// handle entries change. A chunk holding a pinned object (header bit 25,
// native code holds its address) is never moved.
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

// Calls `fn(header, handle)` for every object of a chunk's bytes whose handle
// still points at it (dead objects are skipped).
template <typename Fn>
void vmForEachLiveObject(const VmInstance* vm, const VmModule* chunk, std::uint8_t* bytes, std::uint32_t used, Fn fn);

// True when the handle's entry points at the object whose header is at
// byte `pos` of the chunk named by `chunkId`.
inline bool vmHandlePointsAt(const VmInstance* vm, std::uint32_t handle, std::uint32_t chunkId, std::uint32_t pos) {
    if (handle == 0 || handle >= vm->handles.count) return false;
    const std::uint32_t e = vm->handles.entries[handle];
    if (vmHandleEntryIsFree(e) || e == kHandleReserved) return false;
    return vmHandleChunkId(e) == chunkId && vmHandleEntryOffset(e) == pos + 8;
}

template <typename Fn>
void vmForEachLiveObject(const VmInstance* vm, const VmModule* chunk, std::uint8_t* bytes, std::uint32_t used, Fn fn) {
    const std::uint32_t chunkId =
        vmModuleFlag(chunk, modflag::kRamChunk) ? (chunk->moduleIndex | 0x80000000u) : chunk->codeRecordHandle;
    for (std::uint32_t pos = 8; pos + 8 <= used;) {
        std::uint8_t* header = bytes + pos;
        const std::uint32_t block = vmHeaderBlockBytes(header);
        if (block < 8) break;  // a damaged chunk: stop rather than loop
        const std::uint32_t handle = vmHeaderHandle(header);
        if (vmHandlePointsAt(vm, handle, chunkId, pos)) fn(header, handle);
        pos += block;
    }
}

// Marks the candidates (visited flag): RAM-resident, unlocked chunks, all of
// them or those whose freed bytes exceed an eighth of their capacity; a
// candidate holding a pinned object is dropped and counted.
std::uint32_t vmMarkRamChunkCandidates(VmInstance* vm, bool all);
void vmMergeRamChunks(VmInstance* vm, bool all);
void vmCompactChunkInPlace(VmModule* chunk, VmInstance* vm);
// Appends the source's live objects to the target while they fit; true when
// the source emptied and was removed.
bool vmMergeChunkInto(VmModule* target, VmInstance* vm, VmModule* source);

} // namespace tarnel::jvm
