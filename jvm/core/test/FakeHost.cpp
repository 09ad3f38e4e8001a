/*
 * Backs the VM core's host callbacks with plain memory, vectors and counters, so that a test can
 * script the host's answers and read back what the VM asked for. The callbacks are lambdas without
 * captures, as a plain function pointer needs, and reach their state through the one process-wide
 * instance. A test calls reset() first, which binds the arena memory and clears the logs, then
 * createVm(), which hands the table to the VM. Records are carved front to back from the flash
 * block and found through pointTable, where 0 means no record. Moving or replacing a record
 * advances edition_, which tells the VM that cached addresses are stale.
 */
#include "jvm/core/test/FakeHost.h"

#include "jvm/core/Interpreter.h"
#include "jvm/core/LockChecks.h"
#include "jvm/core/Profiler.h"
#include "platform/DeviceArena.h"
#include "platform/LoopbackLink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tarnel::jvm::test {

namespace {

// R and A are deduced from the slot it is assigned to, so one template fits every signature; R()
// gives 0, false or null, and is valid for void too.
template <typename R, typename... A>
R nothing(A...) {
    return R();
}

FakeHost& H() { return FakeHost::instance(); }

// Flash cannot set a bit again; a program that asks for it is wrong, and the
// test ends here rather than reading bytes that differ from what was meant.
[[noreturn]] void bitSettingWriteEnds(const FakeHost::BitSettingWrite& w) {
    std::fprintf(stderr, "AND-write to record %u at offset %u would set bits: the byte holds 0x%02X, the write 0x%02X\n",
                 w.record, w.offset, w.had, w.wanted);
    // This ends the whole process, so no later test runs; a test that provokes the fault on
    // purpose sets writeFault instead.
    std::abort();
}

} // namespace

FakeHost& FakeHost::instance() {
    static FakeHost host;
    return host;
}

FakeHost::~FakeHost() { releaseVm(); }

// Must run before the memory area is reused, because the walk reads the module table through the
// old instance.
void FakeHost::releaseVm() {
    VmInstance* vm = vm_;
    // Cleared first, so a second call finds nothing to release.
    vm_ = nullptr;
    if (!vm) return;
    // The walk starts at slot 1 and passes over empty slots and the pseudo module; a VM without a
    // module table goes straight on to the calls below.
    for (std::uint32_t i = 1; vm->moduleTable && i < vm->moduleSlotsUsed; ++i)
        if (VmModule* m = vm->moduleTable[i]; m && m != &vm->pseudoModule) vmProfileTableRelease(vm, m);
    vmProfileReleaseCalls(vm);
    vmLockTrackingRelease(vm);
}

// The lambdas look up H() only when called, never while the constructor runs, which would re-enter
// the initialisation of the static instance. Settings a test changes later therefore take effect
// at the next call.
FakeHost::FakeHost() {
    HostInterface& t = table_;
    // Every slot is filled; the ones the core's tests do not use answer 0.
    t.memoryArea = [](std::uint32_t* size) -> void* {
        *size = H().config.memoryBytes;
        // Null until the first reset(). The size reported is the configured one, even when an
        // earlier reset left a larger area behind.
        return H().memory;
    };
    t.debugPrint = [](const char* text) { H().output += text; };
    // Both print slots append to the same string, so their texts stand in call order, with no
    // separator added.
    t.vmOutputPrint = t.debugPrint;
    t.vsprintf = [](char* b, std::size_t n, const char* f, std::va_list a) { return std::vsnprintf(b, n, f, a); };
    t.nativeTable = []() -> const void* { return H().nativeRows; };
    t.nativeTableChecksums = nothing;
    t.yield = nothing;
    // Zeroed memory, and not an allocation point: unlike allocKeyed it is neither counted nor made
    // to fail.
    t.alloc = [](std::uint32_t size) -> void* { return std::calloc(1, size); };
    t.free = [](void* p) { std::free(p); };
    t.ticks = []() {
        // The value is taken before the clock moves and before the hook runs: with ticks 100 and
        // ticksPerRead 5, this read gives 100 and the next 105, whatever records the hook moves in
        // between.
        const std::uint32_t now = H().ticks;
        H().ticks += H().ticksPerRead;
        if (H().onTicks) H().onTicks();
        return now;
    };
    t.ticksPerSecond = []() { return H().config.ticksPerSecond; };
    t.lastActivityTime = nothing;
    t.idleDowntime = nothing;
    t.constant28 = []() -> std::uint32_t { return 28; };
    t.dispatchDeviceEvent = [](VmThread*, std::uint32_t) {
        H().ticks += H().eventWaitTicks;
        H().eventWaits += 1;
        return true;
    };
    t.peekMessage = nothing;
    t.repostMessage = nothing;
    // Entries are {id, period} and stay until reset(), since killTimer does nothing here.
    t.setTimer = [](std::uint32_t id, std::uint32_t period) {
        H().timers.push_back({id, period});
        return true;
    };
    t.killTimer = nothing;
    t.utcTime = nothing;
    // The debugger connection: frames over the VM's end of a link pair.
    t.debuggerRead = [](int socket, void* buffer, std::uint32_t capacity) -> std::uint32_t {
        platform::LoopbackLink& link = H().debuggerLink;
        std::uint32_t length = 0;
        // A closed link, a handle other than the link's fd and a failed receive all answer 0, so
        // the caller cannot tell them apart.
        if (!link.isOpen() || socket != link.fd() || !platform::receiveFrame(link, buffer, capacity, &length)) return 0;
        return length;
    };
    t.debuggerWrite = [](int socket, const void* data, std::uint32_t length) {
        platform::LoopbackLink& link = H().debuggerLink;
        return link.isOpen() && socket == link.fd() && platform::sendFrame(link, data, length);
    };
    t.codFilePath = nothing;
    t.sessionName = nothing;
    t.allocKeyed = [](std::uint32_t size, std::uint32_t key) -> void* {
        // Tested before anything is noted, so a request that is made to fail leaves no entry in
        // keyedSizes.
        if (H().allocationPointFails()) return nullptr;
        H().keyedSizes.push_back(size);
        void* block = std::calloc(1, size);
        if (!block) return nullptr;
        // A preload applies only when its size equals the request exactly; otherwise the block
        // stays zeroed.
        const auto preload = H().keyedPreloads.find(key);
        if (preload != H().keyedPreloads.end() && preload->second.size() == size)
            std::memcpy(block, preload->second.data(), size);
        // A second allocation under the same key replaces the entry, though the earlier block is
        // still in use.
        H().keyedBlocks[key] = {block, size};
        return block;
    };
    t.freeKeyed = [](void* block) {
        // Searched by address, as the caller passes no key. The erase invalidates the iterator,
        // hence the break.
        for (auto it = H().keyedBlocks.begin(); it != H().keyedBlocks.end(); ++it)
            if (it->second.first == block) {
                H().keyedBlocks.erase(it);
                break;
            }
        // Outside the search, so a block whose entry was replaced by a later one of the same key
        // is released as well.
        std::free(block);
    };
    t.inHolster = nothing;
    t.idleTime = nothing;
    // A null text is stored as an empty string, because std::string cannot be built from null.
    t.fatalError = [](std::uint32_t code, const char* detail, bool) { H().fatals.push_back({code, detail ? detail : ""}); };
    t.uncaughtException = [](const char* text) { H().uncaught.push_back(text ? text : ""); };
    t.setDebugMode = nothing;
    t.checkModuleReferences = [](VmThread*, void*) { return H().moduleReferencesAllowed; };
    t.checkReference = [](VmThread*, const void* request) {
        // A copy is kept, so the test can inspect the request after the call has returned.
        H().checkedReferences.push_back(*static_cast<const ClassAccessRequest*>(request));
        return H().referenceAllowed;
    };
    t.dependsOnKrtModule = [](VmThread*, void* module) {
        return std::find(H().dependsOnKrt.begin(), H().dependsOnKrt.end(), module) != H().dependsOnKrt.end();
    };
    t.isKrtSigned = [](VmThread*, void* module) {
        return std::find(H().krtSigned.begin(), H().krtSigned.end(), module) != H().krtSigned.end();
    };
    // Only switching on is counted; switching off leaves the figure as it is.
    t.displayHourglass = [](bool on) { H().hourglassOn += on ? 1 : 0; };
    t.hourglassNesting = [](bool on) { H().hourglassNest += on ? 1 : 0; };
    t.debugPause = [](bool enter, bool) { (enter ? H().pauseEnters : H().pauseLeaves) += 1; };
    t.appendToFile = nothing;
    t.signalFlashLow = nothing;
    t.signalWakeUp = nothing;
    t.markActivity = nothing;
    t.getOption = nothing;
    t.staticArea = [](void** start, void** end) {
        *start = H().frameArea;
        *end = static_cast<std::uint8_t*>(H().frameArea) + H().frameAreaBytes;
    };
    // No password text: whether access is open. A wrong text counts a failure.
    t.verifyPassword = [](const char* text) {
        // With password "abc", null answers false without counting, "abc" answers true, and "x"
        // answers false and adds a failure. A right text does not set the count back.
        const std::optional<std::string>& password = H().debuggerPassword;
        if (!text) return !password.has_value();
        if (password && *password == text) return true;
        H().passwordFailures += 1;
        return false;
    };
    t.passwordFailureCount = []() { return H().passwordFailures; };
    t.codeCrcAdd = nothing;
    t.codeCrcRemove = nothing;
    t.codeCrcAccumulate = nothing;
    t.codeCrcCommit = nothing;
    t.resetActivity = nothing;
    t.batteryOk = nothing;
    t.secureDeviceMode = nothing;
    // Throwing hands control back to the test instead of ending the process.
    t.exitProcess = [](int code) { throw std::runtime_error("exitProcess " + std::to_string(code)); };
    t.securityMode = nothing;
    t.findModule = nothing;
    t.nop = nothing;
    // Handle 0 reports failure. Only this slot counts as an allocation point; a test that calls
    // addRecord() directly does not shift the numbering.
    t.addRecord = [](std::uint32_t size) { return H().allocationPointFails() ? 0u : H().addRecord(nullptr, size); };
    t.freeRecord = [](std::uint32_t r) {
        H().freedRecords.push_back(r);
        // The handle and its flash bytes are not reused before reset(); only the address goes,
        // which is what recordExists and recordSize test.
        if (r < 4096) H().pointTable[r] = 0;  // gone: a stale address reads nothing
    };
    t.andRecord = [](const void* data, std::uint32_t r, std::uint32_t offset, std::uint32_t length) {
        FakeHost& h = H();
        std::uint8_t* p = h.record(r) + offset;
        // Noted once per call, before the bytes are looked at.
        if (std::find(h.filedRecords.begin(), h.filedRecords.end(), r) != h.filedRecords.end())
            h.writesAfterFiling.push_back(r);
        for (std::uint32_t i = 0; i < length; ++i) {
            // Null data stands for all zeros, which clears the range.
            const std::uint8_t wanted = data ? static_cast<const std::uint8_t*>(data)[i] : 0;
            // Each wanted bit must still be set. With 0xF0 held, writing 0x30 passes and leaves
            // 0x30; writing 0x0F is a fault, since 0xF0 & 0x0F is 0.
            if ((p[i] & wanted) != wanted) {
                const BitSettingWrite fault{r, offset + i, p[i], wanted};
                h.bitSettingWrites.push_back(fault);
                if (h.writeFault)
                    h.writeFault(fault);
                else
                    bitSettingWriteEnds(fault);
            }
            // Also reached when writeFault returns: the byte then takes the AND, as flash would,
            // and gains no bit.
            p[i] &= wanted;
        }
    };
    t.pointTable = []() { return H().pointTable; };
    // Hands out the address of the word, not its value, so the VM sees each later change without
    // asking again.
    t.pointTableEdition = []() { return &H().edition_; };
    t.alwaysFalse = nothing;
    t.recordSize = [](std::uint32_t r) -> std::int32_t {
        return r < 4096 && H().pointTable[r] ? static_cast<std::int32_t>(H().recordSizes[r]) : -1;
    };
    t.recordExists = [](std::uint32_t r) { return r < 4096 && H().pointTable[r] != 0; };
    t.maxNewRecordSize = nothing;
    t.freeRecords = []() { return H().freeRecordCount; };
    t.addOrphan = [](std::uint32_t db, std::uint32_t r) {
        // Noted for every database, while only the two that listOf() knows also keep a list.
        H().filedRecords.push_back(r);
        if (std::vector<std::uint32_t>* list = H().listOf(db)) list->push_back(r);
    };
    // Replacing keeps the old record's handle: it takes the new bytes (the
    // pool record's, which is used up) and the edition moves on.
    t.replaceOrphan = [](std::uint32_t, std::uint32_t r, std::uint32_t pool) {
        // Both handles must be live; a refused call changes nothing and is not noted as filed.
        if (r >= 4096 || pool >= 4096 || !H().pointTable[r] || !H().pointTable[pool]) return false;
        H().filedRecords.push_back(r);
        H().pointTable[r] = H().pointTable[pool];
        H().recordSizes[r] = H().recordSizes[pool];
        // The pool handle is emptied so that two handles never name the same bytes.
        H().pointTable[pool] = 0;
        H().edition_ += 1;
        return true;
    };
    t.replaceRecord = [](std::uint32_t, std::uint32_t r, const void* data, std::uint32_t length) {
        if (r >= 4096 || !H().pointTable[r]) return false;
        // The new bytes go into a temporary record whose address r then takes over. If that fails,
        // r still holds its old contents. The temporary handle number stays spent until reset().
        const std::uint32_t fresh = H().addRecord(data, length);
        if (!fresh) return false;
        H().pointTable[r] = H().pointTable[fresh];
        H().recordSizes[r] = length;
        H().pointTable[fresh] = 0;
        H().edition_ += 1;
        return true;
    };
    t.deleteRecord = [](std::uint32_t db, std::uint32_t r) {
        H().deletedRecords.push_back(r);
        if (r < 4096) H().pointTable[r] = 0;
        if (std::vector<std::uint32_t>* list = H().listOf(db)) list->erase(std::remove(list->begin(), list->end(), r), list->end());
    };
    // The range excludes `after` and includes `last`, and 0 for `after` means from the front: with
    // the list 3, 5, 8, 9, the call (3, 8) removes 5 and 8.
    t.deleteRecordRange = [](std::uint32_t db, std::uint32_t after, std::uint32_t last) {
        if (db != kPersistDb) return;
        H().rangeDeletions.emplace_back(after, last);
        auto& list = H().persistList;
        auto from = list.begin();
        if (after != 0) from = std::find(list.begin(), list.end(), after) + 1;
        auto to = std::find(from, list.end(), last);
        // When `last` does not follow the start, nothing is removed, though the request has been
        // noted.
        if (to == list.end()) return;
        // Goes through the table's own slot, so these records show up in freedRecords and not in
        // deletedRecords.
        for (auto it = from; it <= to; ++it) H().table_.freeRecord(*it);
        list.erase(from, to + 1);
    };
    t.firstRecord = [](std::uint32_t db) -> std::uint32_t {
        const std::vector<std::uint32_t>* list = H().listOf(db);
        return list && !list->empty() ? list->front() : 0;
    };
    t.nextRecord = [](std::uint32_t db, std::uint32_t r) -> std::uint32_t {
        const std::vector<std::uint32_t>* list = H().listOf(db);
        if (!list) return 0;
        const auto it = std::find(list->begin(), list->end(), r);
        // 0 ends the walk, for the last record and for one not in the list; it cannot be mistaken
        // for a record because handles start at 1.
        return it == list->end() || it + 1 == list->end() ? 0 : *(it + 1);
    };
    t.moduleGroupsDb = nothing;
    t.byteCodeDb = nothing;
    t.byteDataDb = nothing;
    t.randomSeedDb = nothing;
    t.breakpointsDb = []() { return kBreakpointsDb; };
    t.fixupsDb = nothing;
    t.classRefsDb = nothing;
    t.persistDb = []() { return kPersistDb; };
    t.eventLogDb = nothing;
    t.persistIntsDb = nothing;
    t.dirtyBitsDb = nothing;
    t.classTableDb = nothing;
    t.freeSpace = []() { return H().freeFlashBytes; };
    t.flashSize = nothing;
    t.cleanOneSector = []() {
        // With dirtySectors at 2, two calls answer true and the third false.
        if (H().dirtySectors == 0) return false;
        H().dirtySectors -= 1;
        H().cleanedSectors += 1;
        return true;
    };
    t.maxHandles = []() { return H().config.maxHandles; };
    t.secure = nothing;
}

void FakeHost::reset(const FakeHostConfig& c) {
    // Comes first, while the old instance's memory is still as the VM left it.
    releaseVm();
    // The arena is never unmapped: the memory area and the frame area are
    // reused from one reset to the next (the VM's set-up writes what it
    // needs), and only a larger area is taken afresh.
    config = c;
    // The test host's device memory is the process's arena: registered whole,
    // as the simulator's host layer registers its RAM block and flash.
    auto& arena = platform::DeviceArena::global();
    vmSetOuterDeviceWindow({arena.base(), static_cast<std::uint32_t>(arena.reserved())});
    if (!memory || memoryCapacity < config.memoryBytes) {
        memory = platform::DeviceArena::global().allocate(config.memoryBytes, 16);
        memoryCapacity = config.memoryBytes;
    }
    if (!frameArea) frameArea = platform::DeviceArena::global().allocate(frameAreaBytes, 16);
    if (!flash) flash = static_cast<std::uint8_t*>(platform::DeviceArena::global().allocate(kFlashBytes, 16));
    // Empties the flash in one step; carveFlash() zeroes each piece again as it is handed out.
    flashUsed = 0;
    std::memset(frameArea, 0, frameAreaBytes);
    nativeRows = nullptr;
    debuggerLink.close();
    debuggerPassword.reset();
    passwordFailures = 0;
    pauseEnters = pauseLeaves = 0;
    eventWaitTicks = 10;
    eventWaits = 0;
    timers.clear();
    output.clear();
    fatals.clear();
    uncaught.clear();
    checkedReferences.clear();
    referenceAllowed = true;
    moduleReferencesAllowed = true;
    krtSigned.clear();
    dependsOnKrt.clear();
    freedRecords.clear();
    persistList.clear();
    breakpointList.clear();
    rangeDeletions.clear();
    deletedRecords.clear();
    bitSettingWrites.clear();
    writeFault = nullptr;
    filedRecords.clear();
    writesAfterFiling.clear();
    onTicks = nullptr;
    freeFlashBytes = 8u << 20;
    freeRecordCount = 3000;
    allocationPoints = failAllocation = 0;
    dirtySectors = cleanedSectors = 0;
    keyedSizes.clear();
    keyedBlocks.clear();
    keyedPreloads.clear();
    ticks = 0;
    ticksPerRead = 0;
    hourglassOn = hourglassNest = 0;
    std::memset(pointTable, 0, sizeof pointTable);
    std::memset(recordSizes, 0, sizeof recordSizes);
    edition_ = 1;
    // Handle 0 is kept free, as it means failure or end of list.
    nextRecord = 1;
}

VmInstance* FakeHost::createVm(std::uint32_t optionFlags) {
    releaseVm();  // the new instance takes the memory area of the last one
    VmSetupParams params;
    params.host = table();
    params.optionFlags = optionFlags;
    params.flash = {platform::DeviceArena::global().toDevice(flash), kFlashBytes};
    VmStatus s = 0;
    VmInstance* vm = vmCreateInstance(params, &s);
    if (!vm) throw std::runtime_error("vmCreateInstance failed with status " + std::to_string(s));
    // Set only on success, so a failed creation leaves releaseVm() nothing to do.
    vm_ = vm;
    // This hook and the collector's share one counter with the keyed-block and record slots, so
    // failAllocation numbers all of them in one sequence. Both are set after the set-up has run.
    vm->transient.faultHook = []() { return FakeHost::instance().allocationPointFails(); };
    vm->collector.allocationFault = []() { return FakeHost::instance().allocationPointFails(); };
    // The hard test mode for a run of the tests: a collection at every allocation point.
    const char* stress = std::getenv("TARNEL_VM_STRESS_GC");
    // Only the exact text "1" turns it on; an unset variable or any other text leaves it off.
    vm->collector.stress = stress && std::string_view(stress) == "1";
    // The test programs run in either view of the handler table: normal, or
    // single-step (every instruction comes back through the loop).
    const char* view = std::getenv("TARNEL_VM_HANDLER_VIEW");
    vmSetHandlerView(vm, view && std::string_view(view) == "single-step" ? HandlerView::kSingleStep : HandlerView::kNormal);
    return vm;
}

// With failAllocation at 3, the third call alone answers true. The count is raised before the
// comparison, so 0 matches no call and means no failure.
bool FakeHost::allocationPointFails() { return ++allocationPoints == failAllocation; }

std::uint32_t FakeHost::addRecord(const void* bytes, std::uint32_t size) {
    if (nextRecord >= 4096) return 0;
    // Carved before a handle is taken, so a full flash does not use one up.
    std::uint8_t* p = carveFlash(size);
    if (!p) return 0;
    if (bytes)
        std::memcpy(p, bytes, size);
    else
        std::memset(p, 0xFF, size);  // erased flash
    const std::uint32_t h = nextRecord++;
    // The table holds device addresses, as the VM reads it directly; record() turns them back into
    // pointers.
    pointTable[h] = platform::DeviceArena::global().toDevice(p);
    recordSizes[h] = size;
    return h;
}

void FakeHost::moveRecord(std::uint32_t handle) {
    // Fetched before the table changes, since afterwards the handle leads to the new copy.
    std::uint8_t* old = record(handle);
    const std::uint32_t size = recordSizes[handle];
    std::uint8_t* p = carveFlash(size);
    if (!p) throw std::runtime_error("fake flash full");
    std::memcpy(p, old, size);
    // A cached address that was not rebased now reads 0xEE instead of bytes that still look right.
    std::memset(old, 0xEE, size);
    pointTable[handle] = platform::DeviceArena::global().toDevice(p);
    edition_ += 1;
}

std::uint8_t* FakeHost::carveFlash(std::uint32_t size) {
    // Rounds up to a multiple of 16, with at least 16: 0 gives 16, 17 gives 32, 108 gives 112. As
    // the block itself is aligned to 16, every record is too.
    const std::uint32_t bytes = (std::max<std::uint32_t>(size, 4) + 15) & ~15u;
    // Compared by subtraction, which cannot wrap because flashUsed never exceeds kFlashBytes.
    if (bytes > kFlashBytes - flashUsed) return nullptr;
    std::uint8_t* p = flash + flashUsed;
    flashUsed += bytes;
    std::memset(p, 0, bytes);
    return p;
}

// Looked up afresh at each call; the pointer holds only until the record is moved or replaced.
std::uint8_t* FakeHost::record(std::uint32_t handle) const {
    return static_cast<std::uint8_t*>(platform::DeviceArena::global().toPointer(pointTable[handle]));
}

} // namespace tarnel::jvm::test
