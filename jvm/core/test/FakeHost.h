// FakeHost: a host callback table for the VM core's tests.
//
// Device memory (the VM's memory area and a flash block holding the flash
// records) comes from the process's device arena, as the simulator will hand
// it out; both are the VM's windows of device memory. Flash records
// live behind a record pointer table with an edition word; a test can move a
// record to see the VM rebase its cached addresses. Output lines and fatal
// errors are recorded. One fake host exists per process (the table holds
// plain functions); reset() prepares it for the next test.
#pragma once

#include "jvm/core/ClassInit.h"
#include "jvm/core/VmInstance.h"
#include "platform/LoopbackLink.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

struct FakeHostConfig {
    std::uint32_t memoryBytes = 4u << 20;
    std::uint32_t maxHandles = 4096;
    std::uint32_t ticksPerSecond = 1000;
};

class FakeHost {
public:
    static FakeHost& instance();
    void reset(const FakeHostConfig& config = {});
    const HostInterface* table() const { return &table_; }

    // Creates a VM instance over this host; throws on failure. The VM is
    // never destroyed: the next one (or the next reset) takes its memory
    // area, so the blocks it holds in host memory (lock tracking, profile
    // tables and call records) are given back first, and at the end.
    VmInstance* createVm(std::uint32_t optionFlags = 0);

    // Flash records: a new record with the given bytes; moving copies it to a
    // new address (the old bytes are scribbled over) and bumps the edition.
    std::uint32_t addRecord(const void* bytes, std::uint32_t size);
    void moveRecord(std::uint32_t handle);
    std::uint8_t* record(std::uint32_t handle) const;
    std::uint32_t edition() const { return edition_; }

    std::string output;
    struct Fatal {
        std::uint32_t code;
        std::string detail;
    };
    std::vector<Fatal> fatals;
    std::vector<std::string> uncaught;  // class names reported as uncaught
    // Reference checks (the requests asked about, the answer) and the modules that carry a KRT signature.
    std::vector<ClassAccessRequest> checkedReferences;
    bool referenceAllowed = true;
    // The answer to whether a module may reference the modules it imports.
    bool moduleReferencesAllowed = true;
    std::vector<void*> krtSigned;
    // The modules that depend on a KRT-signed module.
    std::vector<void*> dependsOnKrt;
    std::uint32_t ticks = 0;
    std::uint32_t ticksPerRead = 0;  // the clock moves on by this much after each read
    std::uint32_t hourglassOn = 0, hourglassNest = 0;
    std::vector<std::uint32_t> freedRecords;
    std::vector<std::uint32_t> deletedRecords;  // deleted from their database
    // Flash AND-writes can only clear bits. A write whose bytes hold a bit
    // the record has already cleared would need that bit set: it is noted
    // here and handed to `writeFault`, which by default prints it and ends
    // the program, so the test fails. Records filed into a database (added
    // as an orphan or put in place of one) are noted in `filedRecords`, and
    // AND-writes into a record after it was filed in `writesAfterFiling`.
    struct BitSettingWrite {
        std::uint32_t record, offset;
        std::uint8_t had, wanted;
    };
    std::vector<BitSettingWrite> bitSettingWrites;
    void (*writeFault)(const BitSettingWrite&) = nullptr;
    std::vector<std::uint32_t> filedRecords;
    std::vector<std::uint32_t> writesAfterFiling;
    // Called at every read of the clock, which the link takes at the start
    // and end of each pass: a test moves flash records there.
    void (*onTicks)() = nullptr;
    // The persistent store's record list (database persistDb): records in
    // list order, and the range deletions asked for ({after, last}).
    static constexpr std::uint32_t kPersistDb = 7;
    std::vector<std::uint32_t> persistList;
    // The breakpoint records filed into "VMBreakpoints" (database breakpointsDb), in filing order.
    static constexpr std::uint32_t kBreakpointsDb = 8;
    std::vector<std::uint32_t> breakpointList;
    std::vector<std::uint32_t>* listOf(std::uint32_t db) {
        return db == kPersistDb ? &persistList : db == kBreakpointsDb ? &breakpointList : nullptr;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rangeDeletions;
    // Allocation points (transient blocks, keyed host blocks, flash records)
    // counted since reset; the one numbered `failAllocation` (from 1) fails.
    std::uint64_t allocationPoints = 0;
    std::uint64_t failAllocation = 0;
    bool allocationPointFails();
    // Flash figures the memory passes ask about, and sectors left to erase.
    std::uint32_t freeFlashBytes = 8u << 20;
    std::uint32_t freeRecordCount = 3000;
    std::uint32_t dirtySectors = 0;
    std::uint32_t cleanedSectors = 0;
    // Frame area (host slot staticArea) and native table (slot nativeTable).
    void* frameArea = nullptr;
    std::uint32_t frameAreaBytes = 21504;
    const void* nativeRows = nullptr;
    // The device-event wait: each call advances the clock by this many ticks
    // and answers true (an event came); timers started and killed are kept.
    std::uint32_t eventWaitTicks = 10;
    std::uint32_t eventWaits = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> timers;
    std::vector<std::uint32_t> keyedSizes;
    // Keyed blocks handed out and not freed (the last block of each key, with its size), and
    // the contents a keyed allocation of the same key and size starts from, as
    // the host's coverage files preload them.
    std::map<std::uint32_t, std::pair<void*, std::uint32_t>> keyedBlocks;
    std::map<std::uint32_t, std::vector<std::uint8_t>> keyedPreloads;

    // The debugger: the VM's end of the connection (host slots 20 and 21
    // move frames over it; the handle is its fd), the password the host
    // accepts (none: access is open), failed attempts, and the pauses entered and left.
    platform::LoopbackLink debuggerLink;
    std::optional<std::string> debuggerPassword;
    std::uint32_t passwordFailures = 0;
    std::uint32_t pauseEnters = 0, pauseLeaves = 0;

    FakeHostConfig config;
    void* memory = nullptr;
    std::uint32_t memoryCapacity = 0;
    std::uint32_t pointTable[4096] = {};
    std::uint32_t recordSizes[4096] = {};
    std::uint32_t edition_ = 1;
    std::uint32_t nextRecord = 1;
    // The flash block: records are carved from it, and it is emptied by reset().
    static constexpr std::uint32_t kFlashBytes = 16u << 20;
    std::uint8_t* flash = nullptr;
    std::uint32_t flashUsed = 0;

private:
    std::uint8_t* carveFlash(std::uint32_t size);
    void releaseVm();
    FakeHost();
    ~FakeHost();
    VmInstance* vm_ = nullptr;
    HostInterface table_{};
};

} // namespace tarnel::jvm::test
