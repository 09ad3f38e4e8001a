// The VM's event log: a ring of 16 flash records of "VMEventLog" holding
// variable-length entries, plus one registration record per event source.
//
// Ring record: u32 tag 0xFFFFEEE0 + slot, u32 sequence (erased while unused),
// then entries {u16 length = data + 15, u32 seconds, u8 level, u64 guid, data}.
// A length of 0xFFFF (erased) ends the log; 0 continues at offset 8 of the
// next slot. An entry is written only where 2 bytes remain behind it.
#include "jvm/host/VmSystem.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ArrayResize.h"
#include "jvm/core/EventLogSnapshots.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/host/NativeSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarnel::jvm {

namespace {

// The low four bits carry the slot number, so the tags run from 0xFFFFEEE0 to 0xFFFFEEEF and
// initRing gets the slot back by subtraction.
constexpr std::uint32_t kRingTag = 0xFFFFEEE0;
constexpr std::uint32_t kRegistrationTag = 0xFFFFEE10;
constexpr std::uint32_t kErased = 0xFFFFFFFF;
// Bytes before the data: 2 length, 4 seconds, 1 level and 8 guid.
constexpr std::uint32_t kEntryHead = 15;
// The most data that fits into an empty slot behind the 8-byte record head, with 2 bytes left for
// the next length. Those two bytes mark either the end of the log or the step to the next slot.
constexpr std::uint32_t kMaxData = kRingRecordBytes - 8 - kEntryHead - 2;

// What initRing learns from flash: the record handle of each slot, the write position, the slot
// where reading starts and the newest sequence number. It can be rebuilt from the records at any
// start, so nothing here needs saving.
struct EventLogState {
    VmInstance* vm = nullptr;
    std::uint32_t db = 0;
    std::uint32_t records[kRingSlots] = {};
    std::uint32_t slot = 0;
    std::int32_t offset = 8;
    std::uint32_t oldest = 0;
    std::uint32_t sequence = 0;
};
EventLogState gLog;

// The log's VM while it is the VM in use; a forgotten VM takes its log along.
VmInstance* liveLog() {
    // Record handles belong to one VM, so the state is dropped as soon as another VM is in use.
    // Public functions go through here first and treat null as having no log.
    if (gLog.vm && gLog.vm != vmGlobalInstance()) gLog = EventLogState{};
    return gLog.vm;
}

const std::uint8_t* ring(std::uint32_t slot) { return vmRecordBytes(gLog.vm, gLog.records[slot]); }
// Reads kErased until the slot gets its first entry, which is how an unused slot is told from a
// used one.
std::uint32_t sequenceOf(std::uint32_t slot) { return rdU32(ring(slot) + 4); }
// An offset too near the record's end reads as erased, so a walk stops there instead of reading
// past the record.
std::uint16_t lengthAt(std::uint32_t slot, std::uint32_t offset) {
    return offset + 2 <= kRingRecordBytes ? rdU16(ring(slot) + offset) : 0xFFFF;
}

// Writes just the tag and leaves the sequence erased, which marks the slot as unused. The record
// is not in the database yet; the caller adds it or swaps it in.
std::uint32_t newRingRecord(std::uint32_t slot) {
    const std::uint32_t record = vmAllocRecordOrFail(gLog.vm, kRingRecordBytes);
    std::uint8_t tag[4];
    wrU32(tag, kRingTag + slot);
    vmWriteRecord(gLog.vm, record, 0, tag, 4);
    return record;
}

// Returns kRingSlots, one past the last slot, when the record is not part of the ring.
std::uint32_t slotOfRecord(std::uint32_t record) {
    for (std::uint32_t s = 0; s < kRingSlots; ++s)
        if (gLog.records[s] == record) return s;
    return kRingSlots;
}

// Where the log continues after the entry at (slot, offset): false at its end.
bool stepForward(std::uint32_t& slot, std::uint32_t& offset) {
    const std::uint16_t length = lengthAt(slot, offset);
    if (length == 0xFFFF || length < kEntryHead) return false;
    offset += length;
    // A zero length is the continuation mark, so the walk goes on at offset 8 of the next slot.
    // Coming round to the oldest slot means every slot has been visited, and the walk ends.
    if (lengthAt(slot, offset) == 0) {
        slot = (slot + 1) % kRingSlots;
        offset = 8;
        if (slot == gLog.oldest) return false;
    }
    return lengthAt(slot, offset) != 0xFFFF;
}

// Finds the write position by scanning from the oldest entry; false when the
// ring is inconsistent.
bool scanForEnd() {
    std::uint32_t slot = gLog.oldest, offset = 8;
    // The step limit ends the scan even when the records hold nonsense.
    for (std::uint32_t steps = 0; steps < kRingSlots * kRingRecordBytes; ++steps) {
        const std::uint16_t length = lengthAt(slot, offset);
        if (length == 0xFFFF) {
            gLog.slot = slot;
            gLog.offset = static_cast<std::int32_t>(offset);
            // The log can stop after a slot was marked as continued but before the next one got
            // its sequence number. The number is then raised here, as vmEventLogAdd would have
            // done. An empty ring is left out, so its first slot keeps 0.
            if (sequenceOf(slot) == kErased && slot != gLog.oldest) ++gLog.sequence;
            return true;
        }
        if (length == 0) {
            slot = (slot + 1) % kRingSlots;
            offset = 8;
            // Coming back to the oldest slot without finding an end means there is no write
            // position, so the caller starts a new ring.
            if (slot == gLog.oldest) return false;
            continue;
        }
        // Applies the rule vmEventLogAdd writes by: a full head, and 2 bytes left behind the
        // entry.
        if (length < kEntryHead || offset + length + 2 > kRingRecordBytes) return false;
        offset += length;
    }
    return false;
}

// Rebuilds the state from flash in four steps: find the ring records by tag, create those missing,
// take the lowest and highest sequence numbers, then scan for the write position.
VmStatus initRing(VmInstance* vm) {
    gLog = EventLogState{};
    gLog.vm = vm;
    gLog.db = vm->host->eventLogDb();
    for (std::uint32_t r = vm->host->firstRecord(gLog.db); r != 0; r = vm->host->nextRecord(gLog.db, r)) {
        const std::uint8_t* bytes = vmRecordBytes(vm, r);
        if (!bytes || vm->host->recordSize(r) < static_cast<std::int32_t>(kRingRecordBytes)) continue;
        const std::uint32_t tag = rdU32(bytes);
        // Source registrations share this database; their tag lies outside the ring's range, so
        // they are passed over here.
        if (tag >= kRingTag && tag < kRingTag + kRingSlots) gLog.records[tag - kRingTag] = r;
    }
    for (std::uint32_t s = 0; s < kRingSlots; ++s) {
        if (gLog.records[s] != 0) continue;
        gLog.records[s] = newRingRecord(s);
        vmHostAddOrphan(vm, gLog.db, gLog.records[s]);
    }
    bool any = false;
    for (std::uint32_t s = 0; s < kRingSlots; ++s) {
        const std::uint32_t q = sequenceOf(s);
        if (q == kErased) continue;
        // The lowest number marks where reading starts. After the first wrap slot 0 holds 16 and
        // slot 1 holds 1, so oldest becomes 1 and sequence 16.
        if (!any || q < sequenceOf(gLog.oldest)) gLog.oldest = s;
        if (!any || q > gLog.sequence) gLog.sequence = q;
        any = true;
    }
    // vmEventLogClear calls back into this function with new records. Their erased lengths let the
    // scan succeed at once, so the recursion ends after one round.
    return scanForEnd() ? status::kOk : vmEventLogClear();
}

} // namespace

namespace {
void logTrace(VmInstance* vm, const std::uint8_t* bytes, std::uint32_t length, std::uint8_t level) {
    vmEventLogAdd(kTracebackGuid, vm->host->utcTime(), bytes, length, level);
}
const VmEventLogWriters kWriters = {vmLogEventText, logTrace};
} // namespace

VmStatus vmEventLogInit(VmInstance* vm) {
    if (!vm) return status::kOk;
    vmSetEventLogWriters(&kWriters);
    return initRing(vm);
}

VmStatus vmEventLogClear() {
    VmInstance* vm = liveLog();
    if (!vm) return status::kOk;
    // Deletes just the ring's own records. The source registrations in the same database survive a
    // clear.
    for (std::uint32_t s = 0; s < kRingSlots; ++s) {
        if (gLog.records[s] != 0) vmHostDeleteRecord(vm, gLog.db, gLog.records[s]);
        gLog.records[s] = 0;
    }
    gLog.vm = nullptr;
    return initRing(vm);
}

VmStatus vmEventLogAdd(std::uint64_t guid, std::uint64_t timeMs, const void* data, std::uint32_t length,
                       std::uint8_t level) {
    VmInstance* vm = liveLog();
    if (!vm) return status::kOk;
    // Longer data is cut, not refused, so one entry never needs more than one slot.
    if (length > kMaxData) length = kMaxData;
    const std::uint32_t total = length + kEntryHead;
    std::uint8_t entry[kRingRecordBytes];
    wrU16(entry, static_cast<std::uint16_t>(total));
    // Times are stored in whole seconds: 1234567 ms is kept as 1234, and vmEventLogTime returns
    // 1234000.
    wrU32(entry + 2, static_cast<std::uint32_t>(timeMs / 1000));
    entry[6] = level;
    std::memcpy(entry + 7, &guid, 8);
    if (length) std::memcpy(entry + kEntryHead, data, length);

    // The two extra bytes keep room for the mark behind the entry. When they do not fit, the log
    // moves to the next slot and the rest of this one stays unused.
    if (gLog.offset < 0 || static_cast<std::uint32_t>(gLog.offset) + total + 2 > kRingRecordBytes) {
        const std::uint32_t previousSlot = gLog.slot;
        const std::int32_t previousOffset = gLog.offset;
        const std::uint32_t next = (gLog.slot + 1) % kRingSlots;
        if (sequenceOf(next) != kErased) {
            // The slot was used before: a fresh record takes its place.
            const std::uint32_t fresh = newRingRecord(next);
            // On failure the write position and sequence number have not been changed yet, so the
            // ring stays as it was and just the new entry is lost.
            if (!vm->host->replaceOrphan(gLog.db, gLog.records[next], fresh)) {
                vm->host->freeRecord(fresh);
                vmCheckFlashEdition(vm);
                return status::kOutOfMemory;
            }
            // The slot's record keeps its handle and now holds the fresh bytes.
            vmCheckFlashEdition(vm);
        }
        ++gLog.sequence;
        gLog.slot = next;
        gLog.offset = 8;
        // Reusing the oldest slot drops all its entries at once, so reading now starts one slot
        // later.
        if (next == gLog.oldest) gLog.oldest = (gLog.oldest + 1) % kRingSlots;
        // Zeroes the length behind the last entry, the mark that sends readers to the next slot.
        // It has to come after the replacement above: set earlier, it would lead a scan into the
        // oldest slot's old entries, and the ring would be taken as inconsistent and cleared.
        if (previousOffset >= 0)
            vmClearRecordBytes(vm, gLog.records[previousSlot], static_cast<std::uint32_t>(previousOffset), 2);
    }
    // The sequence number goes in with the slot's first entry and before it. If writing stops
    // between the two, the slot counts as used and its erased length still marks the end.
    if (sequenceOf(gLog.slot) == kErased) {
        std::uint8_t q[4];
        wrU32(q, gLog.sequence);
        vmWriteRecord(vm, gLog.records[gLog.slot], 4, q, 4);
    }
    vmWriteRecord(vm, gLog.records[gLog.slot], static_cast<std::uint32_t>(gLog.offset), entry, total);
    gLog.offset += static_cast<std::int32_t>(total);
    if (kRingRecordBytes - static_cast<std::uint32_t>(gLog.offset) < 2) gLog.offset = -1;
    return status::kOk;
}

// Stores the text without its terminator and with level 0; readers get the length from the entry.
void vmLogEventText(VmInstance* vm, const char* text) {
    if (!vm || !liveLog()) return;
    vmEventLogAdd(kVmTextGuid, vm->host->utcTime(), text, static_cast<std::uint32_t>(std::strlen(text)), 0);
}

// Steps from one entry to the next, oldest first; 0 both starts the walk and ends it. A cursor
// holds the offset in its high half and the record in its low half: record 0x0123 at offset 33 is
// 0x00210123. Offsets start at 8, so no real cursor is 0. Reused slots keep their handle, so do
// not hold a cursor across additions that may wrap the ring.
std::uint32_t vmEventLogNext(std::uint32_t cursor) {
    if (!liveLog()) return 0;
    std::uint32_t slot = gLog.oldest, offset = 8;
    if (cursor == 0) {
        if (lengthAt(slot, offset) == 0xFFFF) return 0;
        if (lengthAt(slot, offset) == 0 && !stepForward(slot, offset)) return 0;
    } else {
        slot = slotOfRecord(cursor & 0xFFFF);
        offset = cursor >> 16;
        if (slot == kRingSlots || !stepForward(slot, offset)) return 0;
    }
    return gLog.records[slot] | offset << 16;
}

std::uint32_t vmEventLogCount() {
    std::uint32_t n = 0;
    for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c)) ++n;
    return n;
}

namespace {
// A live cursor names a ring record in its low half; any other position is
// that of a copy in a snapshot record (record << 16 | offset).
const std::uint8_t* entryAt(std::uint32_t cursor) {
    if (gLog.vm && slotOfRecord(cursor & 0xFFFF) != kRingSlots) {
        const std::uint8_t* r = vmRecordBytes(gLog.vm, cursor & 0xFFFF);
        return r ? r + (cursor >> 16) : nullptr;
    }
    // Snapshot positions put the halves the other way round: 0x04560004 is record 0x0456 at offset
    // 4.
    const std::uint8_t* r = vmRecordBytes(vmGlobalInstance(), cursor >> 16);
    return r ? r + (cursor & 0xFFFF) : nullptr;
}
} // namespace

bool vmEventLogIsSnapshotEntry(std::uint32_t position) {
    const VmInstance* vm = vmGlobalInstance();
    const std::uint32_t record = position >> 16, wanted = position & 0xFFFF;
    // A position whose low half equals a ring record's handle is refused, because entryAt would
    // take it for a live cursor.
    if (!vm || !vmIsSnapshotRecord(vm, record) || slotOfRecord(position & 0xFFFF) != kRingSlots) return false;
    const std::uint8_t* b = vmRecordBytes(vm, record);
    const std::int32_t size = vm->host->recordSize(record);
    if (!b || size < static_cast<std::int32_t>(kSnapshotRecordBytes)) return false;
    // Walks the copies from the start, so just the exact beginning of an entry is accepted. With
    // entries of 25 bytes the valid offsets are 4, 29, 54 and so on; 30 is refused.
    for (std::uint32_t offset = 4; offset + kEntryHead <= kSnapshotRecordBytes;) {
        const std::uint16_t length = rdU16(b + offset);
        if (length < kEntryHead || offset + length > kSnapshotRecordBytes) return false;
        if (offset == wanted) return true;
        offset += length;
    }
    return false;
}

// This and the accessors below do not check the cursor. It must come from vmEventLogNext or be a
// position that vmEventLogIsSnapshotEntry accepted.
std::uint64_t vmEventLogGuid(std::uint32_t cursor) {
    std::uint64_t g;
    std::memcpy(&g, entryAt(cursor) + 7, 8);
    return g;
}
std::uint64_t vmEventLogTime(std::uint32_t cursor) { return std::uint64_t{rdU32(entryAt(cursor) + 2)} * 1000; }
std::uint8_t vmEventLogLevel(std::uint32_t cursor) { return entryAt(cursor)[6]; }
const std::uint8_t* vmEventLogData(std::uint32_t cursor) { return entryAt(cursor) + kEntryHead; }
std::uint32_t vmEventLogDataLength(std::uint32_t cursor) { return rdU16(entryAt(cursor)) - kEntryHead; }

// --- source registrations --------------------------------------------------------------

namespace {
std::uint32_t findRegistration(std::uint64_t guid) {
    VmInstance* vm = liveLog();
    if (!vm) return 0;
    for (std::uint32_t r = vm->host->firstRecord(gLog.db); r != 0; r = vm->host->nextRecord(gLog.db, r)) {
        const std::uint8_t* b = vmRecordBytes(vm, r);
        // Ring records live in the same database, and the tag sorts them out. The 24-byte minimum
        // lets callers read the whole head of a record found here without another check.
        if (!b || vm->host->recordSize(r) < 24 || rdU32(b) != kRegistrationTag) continue;
        std::uint64_t g;
        std::memcpy(&g, b + 8, 8);
        if (g == guid) return r;
    }
    return 0;
}
} // namespace

VmStatus vmEventLogRegisterSource(std::uint64_t guid, std::uint32_t type, const void* name, std::uint32_t length) {
    VmInstance* vm = liveLog();
    if (!vm) return status::kOk;
    const std::uint32_t old = findRegistration(guid);
    // Head and name rounded up to a multiple of 4: a 5-byte name gives 24 + 5 + 3 = 32.
    const std::uint32_t size = (24 + length + 3) & ~3u;
    const std::uint32_t record = vm->host->addRecord(size);
    vmCheckFlashEdition(vm);
    if (record == 0) return status::kOutOfMemory;
    // The old registration goes only after the new record has been obtained, so running out of
    // memory leaves it in place.
    if (old) vmHostDeleteRecord(vm, gLog.db, old);
    std::uint8_t head[24];
    wrU32(head, kRegistrationTag);
    wrU32(head + 4, kErased);
    std::memcpy(head + 8, &guid, 8);
    wrU32(head + 16, type);
    wrU32(head + 20, length);
    vmWriteRecord(vm, record, 0, head, sizeof head);
    if (length) vmWriteRecord(vm, record, 24, name, length);
    // Added to the database last, when head and name are written, so a database walk does not come
    // upon a half-filled registration.
    vmHostAddOrphan(vm, gLog.db, record);
    return status::kOk;
}

// Returns 0 for a source that is not registered, which vmEventLogEntryText prints as an unknown
// type.
std::uint32_t vmEventLogRegisteredType(std::uint64_t guid) {
    const std::uint32_t r = findRegistration(guid);
    return r ? rdU32(vmRecordBytes(gLog.vm, r) + 16) : 0;
}

bool vmEventLogRegisteredName(std::uint64_t guid, std::vector<std::uint8_t>* name) {
    const std::uint32_t r = findRegistration(guid);
    if (!r) return false;
    const std::uint8_t* b = vmRecordBytes(gLog.vm, r);
    // findRegistration accepts no record under 24 bytes, so size - 24 below cannot wrap.
    const auto size = static_cast<std::uint32_t>(gLog.vm->host->recordSize(r));
    // The stored length, kept inside the record.
    const std::uint32_t length = std::min(rdU32(b + 20), size - 24);
    name->assign(b + 24, b + 24 + length);
    return true;
}

std::vector<std::uint64_t> vmEventLogRegisteredGuids() {
    std::vector<std::uint64_t> guids;
    VmInstance* vm = liveLog();
    if (!vm) return guids;
    for (std::uint32_t r = vm->host->firstRecord(gLog.db); r != 0; r = vm->host->nextRecord(gLog.db, r)) {
        const std::uint8_t* b = vmRecordBytes(vm, r);
        if (!b || vm->host->recordSize(r) < 24 || rdU32(b) != kRegistrationTag) continue;
        std::uint64_t g;
        std::memcpy(&g, b + 8, 8);
        guids.push_back(g);
    }
    return guids;
}

void vmDumpExceptionTraces() {
    VmInstance* vm = liveLog();
    if (!vm) return;
    for (std::uint32_t c = vmEventLogNext(0); c != 0; c = vmEventLogNext(c)) {
        if (vmEventLogGuid(c) != kTracebackGuid) continue;
        const std::uint8_t* data = vmEventLogData(c);
        const std::uint32_t length = vmEventLogDataLength(c);
        // The count of possible lines comes from byte 2 of the data: a value of 3 gives 14. The
        // length test stands first so that this byte is read only when present.
        for (std::uint32_t line = 0; length >= 4 && line < 4u * data[2] + 2; ++line) {
            char text[256];
            // The limit of 254 leaves room in the 256-byte buffer for the line feed added below
            // and the terminator.
            if (!vmBuildTraceback(vm, data, length, line, text, 254)) continue;
            std::strcat(text, "\n");
            vmOutput(vm, text);
        }
    }
}

// --- snapshots -----------------------------------------------------------------------

VmStatus vmEventLogSnapshot(VmThread* thread, ObjectRef* positions) {
    *positions = 0;
    VmInstance* vm = liveLog();
    if (!vm) return status::kOk;
    // Fixes the array's length before anything is allocated. Entries logged after this point can
    // shift the ring, so the copy loop counts for itself.
    const std::uint32_t count = vmEventLogCount();
    ObjectRef array = 0;
    if (vmAllocArray(thread, vm, jtype::kInt, &array, static_cast<std::int32_t>(count), 0) != status::kOk || !array)
        return status::kOutOfMemory;
    VmPin pin(vm, array);
    // Flash exhausted is fatal (31) here; the node comes second, so that a
    // failure leaves nothing behind but the array.
    const std::uint32_t record = vmAllocRecordOrFail(vm, kSnapshotRecordBytes);
    void* node = record <= 0xFFFF ? vmNewSnapshotNode(vm) : nullptr;  // positions name records in 16 bits
    if (!node) {
        vm->host->freeRecord(record);
        return status::kOutOfMemory;
    }
    std::uint8_t tag[4];
    wrU32(tag, kSnapshotTag);
    vmWriteRecord(vm, record, 0, tag, 4);
    // The allocations above may have logged: copy at most the counted
    // entries, each while it fits.
    std::uint32_t copied = 0, offset = 4;
    for (std::uint32_t c = vmEventLogNext(0); c != 0 && copied < count; c = vmEventLogNext(c)) {
        const std::uint8_t* entry = entryAt(c);
        const std::uint32_t length = rdU16(entry);
        // Copying runs from the oldest entry, so when the record is full it is the newest ones
        // that are left out.
        if (offset + length > kSnapshotRecordBytes) break;
        vmWriteRecord(vm, record, offset, entry, length);
        std::uint8_t* element = vmArrayWritableElement(vm, array, 4 * copied);
        if (!element) break;
        // The element names the copy, not the ring entry, so it stays readable when the ring moves
        // on. Record 0x0456 and offset 4 make 0x04560004.
        wrU32(element, record << 16 | offset);
        offset += length;
        ++copied;
    }
    // Cuts the array to the entries really copied, so no element is left at 0.
    if (copied < count) vmArrayChangeLength(thread, vm, array, static_cast<std::int32_t>(copied));
    // Ties the record to the array; vmEventLogReleaseSnapshot later gets the record back from the
    // array and frees it.
    vmHoldSnapshot(vm, node, record, array);
    *positions = array;
    return status::kOk;
}

// Ends a snapshot and frees its record, after which the positions in the array must not be used.
// Returns false when the array holds no snapshot, so a second release does nothing.
bool vmEventLogReleaseSnapshot(ObjectRef positions) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return false;
    const std::uint32_t record = vmDropSnapshot(vm, positions);
    if (record == 0) return false;
    vm->host->freeRecord(record);
    return true;
}

// --- entry texts -----------------------------------------------------------------------

namespace {

// Appends text to a fixed buffer and cuts what does not fit. With a size above 0 the buffer stays
// terminated after each step, because used_ never passes size - 1.
class TextOut {
public:
    TextOut(char* buffer, std::uint32_t size) : b_(buffer), size_(size) { if (size_) b_[0] = 0; }
    // Counts the terminator's place too, so a room of 1 means the buffer is full.
    std::uint32_t room() const { return size_ > used_ ? size_ - used_ : 0; }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (room() <= 1) return;
        std::va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(b_ + used_, room(), format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what it wrote. With size 10 and 6 used, a
        // text of 8 puts down 3 characters, and the cap sets used_ to 9 instead of 14.
        if (n > 0) used_ = std::min(used_ + static_cast<std::uint32_t>(n), size_ - 1);
    }
    // Line feeds and printable characters as they stand; other bytes as a
    // backslash and the low hexadecimal digit; stops when 5 or fewer places remain.
    void escaped(const std::uint8_t* data, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length && room() > 5; ++i) {
            const std::uint8_t c = data[i];
            if (c == '\n' || (c >= ' ' && c <= '~'))
                add("%c", c);
            else
                add("\\%X", c & 0xF);
        }
    }

private:
    char* b_;
    std::uint32_t size_;
    std::uint32_t used_ = 0;
};

} // namespace

// Describes entry `index`, counted from the oldest as 0, walking the ring up to it each time. Past
// the last entry the text is "guid: 0".
void vmEventLogEntryText(std::uint32_t index, char* buffer, std::uint32_t size) {
    TextOut out(buffer, size);
    std::uint32_t cursor = vmEventLogNext(0);
    for (std::uint32_t i = 0; i < index && cursor != 0; ++i) cursor = vmEventLogNext(cursor);
    if (cursor == 0) {
        out.add("guid: 0");
        return;
    }
    const std::uint64_t guid = vmEventLogGuid(cursor);
    // The VM's own two sources have fixed types and need no registration. Other sources use their
    // registered type, or 0 when there is none, which ends in the default case.
    const std::uint32_t type = guid == kVmTextGuid ? 2 : guid == kTracebackGuid ? 3 : vmEventLogRegisteredType(guid);
    out.add("guid:%llX time:%llX severity:%u type:%u app:", static_cast<unsigned long long>(guid),
            static_cast<unsigned long long>(vmEventLogTime(cursor)), unsigned{vmEventLogLevel(cursor)}, type);
    if (const std::uint32_t reg = findRegistration(guid)) {
        const std::uint8_t* r = vmRecordBytes(gLog.vm, reg);
        out.escaped(r + 24, std::min<std::uint32_t>(rdU32(r + 20), 64));
    }
    out.add(" data:");
    const std::uint8_t* data = vmEventLogData(cursor);
    const std::uint32_t length = vmEventLogDataLength(cursor);
    switch (type) {
    case 1:
        if (length <= 4) {
            // Missing bytes of a short entry read as 0.
            std::uint32_t v = 0;
            // The first byte is the highest, and missing ones fill in from the low end: the data
            // 01 02 reads as 0x01020000 and prints 16908288.
            for (std::uint32_t i = 0; i < 4; ++i) v = v << 8 | (i < length ? data[i] : 0);
            out.add("%u", v);
        } else {
            // A further byte takes three characters and the terminator a fourth, so it is printed
            // whole or not at all.
            for (std::uint32_t i = 0; i < length && out.room() > 3; ++i) out.add(i ? " %02X" : "%02X", data[i]);
        }
        break;
    case 2:
        out.escaped(data, length);
        break;
    case 3:
        // Each traceback line behind a line break and a tab, while room remains.
        // Lines of frames in modules that are not listed are left out.
        for (std::uint32_t line = 0; length >= 4 && line < 4u * data[2] + 2 && out.room() > 3; ++line) {
            char text[256];
            if (vmBuildTraceback(gLog.vm, data, length, line, text, sizeof text)) out.add("\n\t%s", text);
        }
        break;
    default:
        // The number behind the question mark is the data's byte count, not the type, which is
        // already in the first part of the text.
        out.add("?%u:", length);
        out.escaped(data, length);
        break;
    }
}

} // namespace tarnel::jvm
