// Profiler: instruction counts and times per code position, call counts and
// inclusive times per call site and callee, for the debugger's profile.
//
// The clock is the source the instance's profile-clock word selects: 0 or 8
// the processor's time-stamp counter, 1-6 the low words of the six memory
// counters, 7 the settable profile clock value. Time the VM spends
// collecting or otherwise excluded (the instance's three excluded-time
// totals) is taken out of every charge.
//
// Each code module has a position table: a counter block {next free slot
// 0-255, page count}, a page byte and a slot byte per code offset (page 0 =
// no entry yet), and pages of 256 entries {u64 ticks, u32 count, call list}
// taken in order as offsets are first run. These blocks come from the host's
// keyed allocation (key base = module index << 16; counter block base + 257,
// page bytes base + 258, slot bytes base + 259, page i base + i), which may
// hand out blocks that coverage files preloaded, so counts carry over from
// an earlier run. Preloaded blocks are checked before use (next slot below
// 256, page count at most the pages the code can fill and at most the pages
// present, every page number at most the page count); a table that fails is
// cleared and counts from zero. A page number is one byte, so a table holds
// at most 255 pages; offsets beyond get no entry.
//
// Call records {u64 ticks, u32 count, u16 callee module, u16 callee offset,
// next, active count} hang off the position entry of the call instruction
// (callee (0, 0) stands for an inlined or native body); they live in blocks
// of 1024 from the native allocator and are named by number (1 up), never by
// address, so that a preloaded list head cannot point anywhere.
//
// Per thread: the position entry of the instruction being run, five
// accumulators (clock mark, inclusive ticks not yet charged, the two
// excluded-time marks, and the depth of resumes). Per frame: the record of
// the call that made it, the record of a body entered from it, and a flag
// that the frame holds records. A record's active count is the number of
// running frames that hold it; inclusive ticks are charged at every call,
// return and pause to each active record once, however many frames of a
// recursion hold it.
//
// The interpreter calls the hooks only while the instance's `profiling`
// word is set (one test per hook otherwise); `vmSetProfiling` sets it and
// switches the handler table to the single-step view, so that every
// instruction passes the loop's per-instruction hook.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 4)
struct ProfileEntry {
    std::uint64_t ticks;
    std::uint32_t count;
    std::uint32_t calls;  // number of the first call record of this site, 0 = none
};
struct ProfileCall {
    std::uint64_t ticks;
    std::uint32_t count;
    std::uint16_t module;
    std::uint16_t offset;
    std::uint32_t next;
    std::uint32_t active;
};
#pragma pack(pop)
static_assert(sizeof(ProfileEntry) == 16);
static_assert(sizeof(ProfileCall) == 24);

inline constexpr std::uint32_t kProfilePageBytes = 4096;
inline constexpr std::uint32_t kProfilePageEntries = 256;
inline constexpr std::uint32_t kProfilePageSlots = 1024;  // the page address table
inline constexpr std::uint32_t kProfileMaxPages = 255;    // page numbers are one byte
inline constexpr std::uint32_t kProfileCounterKey = 257, kProfilePageBytesKey = 258, kProfileSlotBytesKey = 259;
inline constexpr std::uint32_t kProfileCallsPerBlock = 1024;
inline constexpr std::uint32_t kProfileCallBlockBytes = kProfileCallsPerBlock * sizeof(ProfileCall) + 4;

struct ProfileTable {
    std::uint32_t* counter = nullptr;  // {next free slot, page count}; null: the table is unusable
    std::uint8_t* pageBytes = nullptr;
    std::uint8_t* slotBytes = nullptr;
    std::uint32_t codeSize = 0;
    std::uint32_t keyBase = 0;
    VmInstance* vm = nullptr;
    std::uint8_t* pages[kProfilePageSlots] = {};
};

// The clock the profile-clock word selects.
std::uint64_t vmProfileClock(const VmInstance* vm);

// Takes the table's keyed blocks (and the pages already counted) and checks
// them; a table whose blocks fail the check is cleared. Answers 0, or 52
// when a block could not be had (the table stays unusable).
VmStatus vmProfileTableInit(ProfileTable* table, VmInstance* vm, std::uint32_t codeSize, std::uint32_t moduleIndex);
// The entry of a code offset, assigned on first use; null beyond the code,
// when the table is unusable or full, or when no page can be had.
ProfileEntry* vmProfileEntry(ProfileTable* table, std::uint32_t offset);
// The call-list head of an offset's entry (entry + 12); null as above.
std::uint32_t* vmProfileCallList(ProfileTable* table, std::uint32_t offset);
bool vmProfileHasEntry(const ProfileTable* table, std::uint32_t offset);
// Zeroes the counter block, the offset bytes and every page taken.
void vmProfileTableClear(ProfileTable* table);
// The module's table, made on first use; null when none can be made.
ProfileTable* vmModuleProfileTable(VmInstance* vm, VmModule* module);
// Gives the table's blocks back to the host as its module goes (the host
// keeps blocks that coverage files preloaded).
void vmProfileTableRelease(VmInstance* vm, VmModule* module);
// The same for a table of the caller's own, which stays (unusable).
void vmProfileTableFreeBlocks(VmInstance* vm, ProfileTable* table);
// Gives the call-record blocks back to the host (the instance goes).
void vmProfileReleaseCalls(VmInstance* vm);
// A call record by number; null for 0 or a number never handed out.
ProfileCall* vmProfileCallRecord(const VmInstance* vm, std::uint32_t number);

// Clears every module's table, every thread's tick accumulators, the time
// and count of every call record (records stay allocated), the excluded-time
// totals and the profile clock value.
void vmProfileReset(VmInstance* vm);
// Switches the hooks on (with the clock source) or off.
void vmSetProfiling(VmInstance* vm, bool on, std::uint32_t clockSelector);

// --- hooks (called while `profiling` is set) -------------------------------------------
void vmProfileResume(VmThread* t);
void vmProfilePause(VmThread* t);
// End of the last pass (its ticks to the current position) and the
// instruction at `opcodeAt`: recorded, counted, timed from now.
void vmProfileInstruction(VmThread* t, const std::uint8_t* opcodeAt);
// A call that pushed `frame` (the thread's top frame) to callee `module` + `offset`.
void vmProfileCallWithFrame(VmThread* t, VmFrame* frame, const VmModule* module, std::uint32_t offset);
// An inlined or native body (or a compiled entry) begins in the top frame.
void vmProfileCallWithoutFrame(VmThread* t);
void vmProfileChain(VmThread* t, const VmModule* module, std::uint32_t offset);
// The top frame returns (before it is popped).
void vmProfileReturn(VmThread* t);
// The current instruction will run again (its class's initialiser runs first).
void vmProfileUncount(VmThread* t);

} // namespace tarnel::jvm
