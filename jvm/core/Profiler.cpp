#include "jvm/core/Profiler.h"

#include "jvm/core/Interpreter.h"
#include "jvm/core/Opcodes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <x86intrin.h>

namespace tarnel::jvm {

namespace {

// The thread's five accumulators.
enum Accumulator : unsigned { kMark, kInclusive, kCollectionMark, kExcludedMark, kDepth };

inline constexpr std::uint32_t kMaxCallBlocks = 1024;

// The call-record blocks of one instance (native memory, freed with the instance).
struct CallBlocks {
    std::uint32_t count = 0;
    std::uint32_t used = 0;  // records handed out of the last block
    std::uint8_t* blocks[kMaxCallBlocks] = {};
};

std::uint64_t collectionTotal(const VmInstance* vm) {
    return vm->collectionTimeKind0.ticks + vm->collectionTimeOther.ticks;
}

// The memory counters' low words wrap at 32 bits.
std::uint64_t clockMask(const VmInstance* vm) {
    const std::uint32_t s = vm->profileClockSelector;
    return s >= 1 && s <= 6 ? 0xFFFFFFFFu : ~std::uint64_t{0};
}

void startTiming(VmThread* t) {
    const VmInstance* vm = t->vm;
    t->profilerAccumulators[kMark] = vmProfileClock(vm);
    t->profilerAccumulators[kCollectionMark] = collectionTotal(vm);
    t->profilerAccumulators[kExcludedMark] = vm->excludedTime.ticks;
}

// Ticks since the last mark less the excluded time that grew meanwhile; the
// marks move to now. Nothing is charged while threads cannot switch (a
// nested run).
std::uint64_t charge(VmThread* t) {
    const VmInstance* vm = t->vm;
    std::uint64_t* a = t->profilerAccumulators;
    const std::uint64_t now = vmProfileClock(vm), collection = collectionTotal(vm), excluded = vm->excludedTime.ticks;
    const std::uint64_t elapsed = (now - a[kMark]) & clockMask(vm);
    const std::uint64_t skipped = (collection - a[kCollectionMark]) + (excluded - a[kExcludedMark]);
    a[kMark] = now;
    a[kCollectionMark] = collection;
    a[kExcludedMark] = excluded;
    if (vm->nestedRunDepth != 0) return 0;
    return elapsed > skipped ? elapsed - skipped : 0;
}

ProfileEntry* position(const VmThread* t) { return static_cast<ProfileEntry*>(t->profilerPosition[0]); }

void chargePosition(VmThread* t) {
    const std::uint64_t ticks = charge(t);
    if (ProfileEntry* e = position(t)) e->ticks += ticks;
    t->profilerAccumulators[kInclusive] += ticks;
}

template <class F> void eachRecord(const VmFrame* f, F fn) {
    if (!f->profilerActive) return;
    if (f->profilerCall) fn(static_cast<ProfileCall*>(f->profilerCall));
    if (f->profilerBody) fn(static_cast<ProfileCall*>(f->profilerBody));
}

// The inclusive ticks go to every active record of the thread's frames once:
// each record's active count is lowered per frame that holds it and the ticks
// added when it reaches 0; then the counts are restored.
void distribute(VmThread* t) {
    const std::uint64_t ticks = t->profilerAccumulators[kInclusive];
    t->profilerAccumulators[kInclusive] = 0;
    if (ticks == 0) return;
    for (const VmFrame* f = t->topFrame; f; f = f->caller)
        eachRecord(f, [ticks](ProfileCall* c) {
            if (--c->active == 0) c->ticks += ticks;
        });
    for (const VmFrame* f = t->topFrame; f; f = f->caller) eachRecord(f, [](ProfileCall* c) { ++c->active; });
}

void settle(VmThread* t) {
    chargePosition(t);
    distribute(t);
}

bool running(const VmThread* t) { return t->profilerAccumulators[kDepth] != 0; }

void activateFrames(VmThread* t, int delta) {
    for (const VmFrame* f = t->topFrame; f; f = f->caller)
        eachRecord(f, [delta](ProfileCall* c) { c->active += static_cast<std::uint32_t>(delta); });
}

CallBlocks* callBlocks(VmInstance* vm) {
    if (!vm->profilerCalls) {
        void* p = vm->host->alloc(sizeof(CallBlocks));
        if (!p) return nullptr;
        vm->profilerCalls = new (p) CallBlocks();
    }
    return static_cast<CallBlocks*>(vm->profilerCalls);
}

// A cleared record from the current block (a new block when there is none or
// it is full); its number in *number.
ProfileCall* newCallRecord(VmInstance* vm, std::uint32_t* number) {
    CallBlocks* b = callBlocks(vm);
    if (!b) return nullptr;
    if (b->count == 0 || b->used == kProfileCallsPerBlock) {
        if (b->count == kMaxCallBlocks) return nullptr;
        auto* block = static_cast<std::uint8_t*>(vm->host->alloc(kProfileCallBlockBytes));
        if (!block) return nullptr;
        // The link word names the block before (by number from 1; 0 = none).
        wrU32(block + kProfileCallsPerBlock * sizeof(ProfileCall), b->count);
        b->blocks[b->count++] = block;
        b->used = 0;
    }
    auto* c = reinterpret_cast<ProfileCall*>(b->blocks[b->count - 1]) + b->used;
    *c = ProfileCall{};
    b->used += 1;
    *number = (b->count - 1) * kProfileCallsPerBlock + b->used;
    return c;
}

// The record {module, offset} of the current call site, made when missing.
ProfileCall* siteRecord(VmThread* t, std::uint32_t module, std::uint32_t offset) {
    auto* head = static_cast<std::uint32_t*>(t->profilerPosition[1]);
    if (!head) return nullptr;
    const CallBlocks* b = static_cast<const CallBlocks*>(t->vm->profilerCalls);
    const std::uint64_t limit = b ? std::uint64_t{b->count} * kProfileCallsPerBlock : 0;
    std::uint64_t steps = 0;
    for (std::uint32_t n = *head; n != 0 && steps <= limit; ++steps) {
        ProfileCall* c = vmProfileCallRecord(t->vm, n);
        if (!c) break;
        if (c->module == module && c->offset == offset) return c;
        n = c->next;
    }
    std::uint32_t number = 0;
    ProfileCall* c = newCallRecord(t->vm, &number);
    if (!c) return nullptr;
    c->module = static_cast<std::uint16_t>(module);
    c->offset = static_cast<std::uint16_t>(offset);
    c->next = *head;
    *head = number;
    return c;
}

// Page i of the table (taken by its key when not yet held); a fresh page is
// zeroed (a block of that key may hold an earlier run's bytes).
bool takePage(ProfileTable* table, std::uint32_t i, bool fresh) {
    if (!table->pages[i]) {
        table->pages[i] = static_cast<std::uint8_t*>(table->vm->host->allocKeyed(kProfilePageBytes, table->keyBase + i));
        if (!table->pages[i]) return false;
    }
    if (fresh) std::memset(table->pages[i], 0, kProfilePageBytes);
    return true;
}

ProfileEntry* entryAt(const ProfileTable* table, std::uint32_t page, std::uint32_t slot) {
    std::uint8_t* p = table->pages[page - 1];
    return p ? reinterpret_cast<ProfileEntry*>(p + sizeof(ProfileEntry) * slot) : nullptr;
}

// The checks of blocks that an earlier run may have left: next slot below
// 256, page count at most the pages the code can fill (and the one-byte page
// numbers allow), every page up to the count present, every page number at
// most the page count.
bool tableIsSound(ProfileTable* table) {
    const std::uint32_t next = table->counter[0], count = table->counter[1];
    const std::uint32_t fillable = std::min((table->codeSize + kProfilePageEntries - 1) / kProfilePageEntries, kProfileMaxPages);
    if (next >= kProfilePageEntries || count > kProfilePageSlots || count > fillable) return false;
    if (next != 0 && count == 0) return false;  // the next entry would go to a page that was never taken
    for (std::uint32_t i = 0; i < count; ++i)
        if (!takePage(table, i, false)) return false;
    for (std::uint32_t off = 0; off < table->codeSize; ++off)
        if (table->pageBytes[off] > count) return false;
    return true;
}

} // namespace

std::uint64_t vmProfileClock(const VmInstance* vm) {
    const std::uint32_t s = vm->profileClockSelector;
    if (s >= 1 && s <= 6) return static_cast<std::uint32_t>(vm->memoryCounters[s - 1]);
    if (s == 7) return vm->profileClockValue;
    return __rdtsc();
}

VmStatus vmProfileTableInit(ProfileTable* table, VmInstance* vm, std::uint32_t codeSize, std::uint32_t moduleIndex) {
    *table = ProfileTable{};
    table->vm = vm;
    table->codeSize = codeSize;
    table->keyBase = moduleIndex << 16;
    if (codeSize == 0) return status::kOk;  // nothing to count
    const HostInterface* host = vm->host;
    auto* counter = static_cast<std::uint32_t*>(host->allocKeyed(8, table->keyBase + kProfileCounterKey));
    auto* pageBytes = static_cast<std::uint8_t*>(host->allocKeyed(codeSize, table->keyBase + kProfilePageBytesKey));
    auto* slotBytes = static_cast<std::uint8_t*>(host->allocKeyed(codeSize, table->keyBase + kProfileSlotBytesKey));
    if (!counter || !pageBytes || !slotBytes) {
        for (void* block : {static_cast<void*>(counter), static_cast<void*>(pageBytes), static_cast<void*>(slotBytes)})
            if (block) host->freeKeyed(block);
        return status::kOutOfMemory;
    }
    table->counter = counter;
    table->pageBytes = pageBytes;
    table->slotBytes = slotBytes;
    if (!tableIsSound(table)) {
        vmProfileTableClear(table);
        return status::kOk;
    }
    // The pages counted before keep their figures; their call lists named
    // records of the earlier run.
    for (std::uint32_t i = 0; i < table->counter[1]; ++i)
        for (std::uint32_t slot = 0; slot < kProfilePageEntries; ++slot) entryAt(table, i + 1, slot)->calls = 0;
    return status::kOk;
}

ProfileEntry* vmProfileEntry(ProfileTable* table, std::uint32_t offset) {
    if (!table->counter || offset >= table->codeSize) return nullptr;
    std::uint32_t page = table->pageBytes[offset];
    if (page == 0) {
        const std::uint32_t next = table->counter[0];
        std::uint32_t count = table->counter[1];
        if (next == 0) {
            if (count >= kProfileMaxPages || !takePage(table, count, true)) return nullptr;
            table->counter[1] = ++count;
        }
        table->pageBytes[offset] = static_cast<std::uint8_t>(count);
        table->slotBytes[offset] = static_cast<std::uint8_t>(next);
        table->counter[0] = (next + 1) % kProfilePageEntries;
        page = count;
    }
    return entryAt(table, page, table->slotBytes[offset]);
}

std::uint32_t* vmProfileCallList(ProfileTable* table, std::uint32_t offset) {
    ProfileEntry* e = vmProfileEntry(table, offset);
    return e ? &e->calls : nullptr;
}

bool vmProfileHasEntry(const ProfileTable* table, std::uint32_t offset) {
    return table->counter && offset < table->codeSize && table->pageBytes[offset] != 0;
}

void vmProfileTableClear(ProfileTable* table) {
    if (!table->counter) return;
    table->counter[0] = table->counter[1] = 0;
    std::memset(table->pageBytes, 0, table->codeSize);
    std::memset(table->slotBytes, 0, table->codeSize);
    for (std::uint8_t* page : table->pages)
        if (page) std::memset(page, 0, kProfilePageBytes);
}

ProfileTable* vmModuleProfileTable(VmInstance* vm, VmModule* module) {
    if (module->profileTable) return module->profileTable;
    if (module->moduleIndex == 0 || module->moduleIndex >= kFirstChunkModule || module->recordAddress == 0)
        return nullptr;
    void* p = vm->host->alloc(sizeof(ProfileTable));
    if (!p) return nullptr;
    auto* table = new (p) ProfileTable();
    // A table whose blocks could not be had stays unusable (no entries).
    (void)vmProfileTableInit(table, vm, vmModuleCodeSize(module), module->moduleIndex);
    module->profileTable = table;
    return table;
}

void vmProfileReleaseCalls(VmInstance* vm) {
    auto* b = static_cast<CallBlocks*>(vm->profilerCalls);
    if (!b) return;
    for (std::uint32_t i = 0; i < b->count; ++i) vm->host->free(b->blocks[i]);
    b->~CallBlocks();
    vm->host->free(b);
    vm->profilerCalls = nullptr;
}

void vmProfileTableFreeBlocks(VmInstance* vm, ProfileTable* table) {
    const HostInterface* host = vm->host;
    for (std::uint8_t*& page : table->pages) {
        if (page) host->freeKeyed(page);
        page = nullptr;
    }
    for (void* block : {static_cast<void*>(table->counter), static_cast<void*>(table->pageBytes),
                        static_cast<void*>(table->slotBytes)})
        if (block) host->freeKeyed(block);
    table->counter = nullptr;
    table->pageBytes = table->slotBytes = nullptr;
}

void vmProfileTableRelease(VmInstance* vm, VmModule* module) {
    ProfileTable* table = module->profileTable;
    if (!table) return;
    module->profileTable = nullptr;
    vmProfileTableFreeBlocks(vm, table);
    table->~ProfileTable();
    vm->host->free(table);
}

ProfileCall* vmProfileCallRecord(const VmInstance* vm, std::uint32_t number) {
    const auto* b = static_cast<const CallBlocks*>(vm->profilerCalls);
    if (!b || number == 0) return nullptr;
    const std::uint32_t block = (number - 1) / kProfileCallsPerBlock, slot = (number - 1) % kProfileCallsPerBlock;
    if (block >= b->count || (block + 1 == b->count && slot >= b->used)) return nullptr;
    return reinterpret_cast<ProfileCall*>(b->blocks[block]) + slot;
}

void vmProfileReset(VmInstance* vm) {
    for (std::uint32_t i = 1; i < kFirstChunkModule; ++i)
        if (VmModule* m = vmModuleTableGet(vm, i); m && m->profileTable) vmProfileTableClear(m->profileTable);
    vm->collectionTimeKind0 = TimeTotal{};
    vm->collectionTimeOther = TimeTotal{};
    vm->excludedTime = TimeTotal{};
    vm->profileClockValue = 0;
    for (VmThread* t : vm->threadTable) {
        if (!t) continue;
        t->profilerPosition[0] = t->profilerPosition[1] = nullptr;
        for (unsigned a = kMark; a < kDepth; ++a) t->profilerAccumulators[a] = 0;
        if (running(t)) startTiming(t);
    }
    if (const auto* b = static_cast<const CallBlocks*>(vm->profilerCalls))
        for (std::uint32_t i = 0; i < b->count; ++i) {
            auto* c = reinterpret_cast<ProfileCall*>(b->blocks[i]);
            const std::uint32_t n = i + 1 == b->count ? b->used : kProfileCallsPerBlock;
            for (std::uint32_t k = 0; k < n; ++k) c[k].ticks = c[k].count = 0;
        }
}

void vmSetProfiling(VmInstance* vm, bool on, std::uint32_t clockSelector) {
    if (!on)
        for (VmThread* t : vm->threadTable)
            if (t && running(t)) {
                activateFrames(t, -1);
                t->profilerAccumulators[kDepth] = 0;
                t->profilerPosition[0] = t->profilerPosition[1] = nullptr;
            }
    if (on) vm->profileClockSelector = clockSelector;
    vm->profiling = on ? 1 : 0;
    // The checking path stays while a debugger is attached.
    vmSetHandlerView(vm, on || vm->debuggerSession ? HandlerView::kSingleStep : HandlerView::kNormal);
}

// --- hooks -------------------------------------------------------------------------------

void vmProfileResume(VmThread* t) {
    if (t->profilerAccumulators[kDepth]++ != 0) return;  // a nested run: timing goes on
    t->profilerAccumulators[kInclusive] = 0;
    activateFrames(t, +1);
    startTiming(t);
}

void vmProfilePause(VmThread* t) {
    std::uint64_t& depth = t->profilerAccumulators[kDepth];
    if (depth == 0 || --depth != 0) return;
    settle(t);
    activateFrames(t, -1);
    t->profilerPosition[0] = t->profilerPosition[1] = nullptr;
}

void vmProfileInstruction(VmThread* t, const std::uint8_t* opcodeAt) {
    if (running(t))
        chargePosition(t);
    else
        vmProfileResume(t);  // switched on while the thread ran
    VmModule* m = t->module;
    t->profilerOpcode = opcodeAt[0] == op::escape ? 256u + opcodeAt[1] : opcodeAt[0];
    ProfileEntry* e = nullptr;
    if (ProfileTable* table = vmModuleProfileTable(t->vm, m))
        e = vmProfileEntry(table, static_cast<std::uint32_t>(opcodeAt - m->codeBase));
    if (e) e->count += 1;
    t->profilerPosition[0] = e;
    t->profilerPosition[1] = e ? &e->calls : nullptr;
}

void vmProfileCallWithFrame(VmThread* t, VmFrame* frame, const VmModule* module, std::uint32_t offset) {
    if (!running(t)) return;
    settle(t);  // the ticks so far belong to the records active before the call
    ProfileCall* c = siteRecord(t, module->moduleIndex, offset);
    if (!c) return;
    c->count += 1;
    c->active += 1;
    frame->profilerCall = c;
    frame->profilerActive = 1;
}

void vmProfileCallWithoutFrame(VmThread* t) {
    VmFrame* f = t->topFrame;
    if (!running(t) || !f) return;
    settle(t);
    ProfileCall* c = siteRecord(t, 0, 0);
    if (!c) return;
    c->count += 1;
    if (f->profilerActive && f->profilerBody) static_cast<ProfileCall*>(f->profilerBody)->active -= 1;
    c->active += 1;
    f->profilerBody = c;
    f->profilerActive = 1;
}

void vmProfileChain(VmThread* t, const VmModule* module, std::uint32_t offset) {
    if (!running(t)) return;
    if (ProfileCall* c = siteRecord(t, module->moduleIndex, offset)) c->count += 1;
}

void vmProfileReturn(VmThread* t) {
    VmFrame* f = t->topFrame;
    if (!f) return;
    if (running(t)) {
        settle(t);  // the returning frame's records take their last ticks
        eachRecord(f, [](ProfileCall* c) { c->active -= 1; });
    }
    f->profilerCall = f->profilerBody = nullptr;
    f->profilerActive = 0;
}

void vmProfileUncount(VmThread* t) {
    if (ProfileEntry* e = position(t); e && e->count > 0) e->count -= 1;
}

} // namespace tarnel::jvm
