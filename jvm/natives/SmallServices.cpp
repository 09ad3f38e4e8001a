/*
 * Small VM queries and switches: object sizes and words, change marks, module link flags, thread
 * counts and event-log text. Questions about loaded modules start from a code record handle, which
 * loadedModule matches against the module table, while recordWord reads a stored record from flash
 * and needs no loaded module. Reads of object words pass through objectWithWords, which settles
 * null, liveness and length before an address is handed out. State lives in the VM instance and
 * behind the host layer, none in this file; the edition check, where it is made, comes before the
 * read or mark it covers.
 */
#include "jvm/natives/SmallServices.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/linker/RelinkCheck.h"
#include "jvm/natives/HostCalls.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/PersistenceServices.h"

#include <algorithm>
#include <iterator>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kLinkedFlag = 1u << 3;  // code header +42 and data section byte 0
constexpr std::uint32_t kCodeFlagsOffset = 42;
constexpr std::uint32_t kModuleNumberOffset = 4;
constexpr std::uint32_t kDataRecordOffset = 28;
constexpr std::uint32_t kDataSectionOffset = 8;  // behind the data record's tag and module number
constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

// The loaded code module whose code record the handle names.
VmModule* loadedModule(VmInstance* vm, std::uint32_t codeRecord) {
    // Handle 0 is refused first, so a table entry whose own handle field is 0 can never match.
    if (codeRecord == 0) return nullptr;
    // The search starts at slot 1 and stops at the lower of the two bounds, so slots from
    // kFirstChunkModule up are not looked at.
    for (std::uint32_t i = 1; i < kFirstChunkModule && i < vm->moduleSlots; ++i)
        if (VmModule* m = vmModuleTableGet(vm, i); m && m->codeRecordHandle == codeRecord) return m;
    return nullptr;
}

// Word `offset` of a record, 0 when the record is missing or too short.
std::uint32_t recordWord(const VmInstance* vm, std::uint32_t record, std::uint32_t offset) {
    // A host without the recordExists slot counts as having no records. 0xFFFFFFFF means no record
    // just as 0 does, so a handle word read from flash can be passed in unchecked.
    if (record == 0 || record == kNoRecord || !vm->host->recordExists || !vm->host->recordExists(record)) return 0;
    const std::int32_t size = vm->host->recordSize ? vm->host->recordSize(record) : 0;
    const DeviceAddr a = vmFlashRecordAddress(vm, record);
    // The whole word has to lie inside the record: offset 28 needs at least 32 bytes. The sign is
    // tested before the cast, since a negative size would turn into a huge unsigned one.
    if (a == 0 || size < 0 || static_cast<std::uint32_t>(size) < offset + 4) return 0;
    return rdU32(devPtr<const std::uint8_t>(a) + offset);
}

} // namespace

std::uint32_t vmObjectSizeBytes(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return 0;
    // Three instance words give 3 * 4 + 8 = 20 bytes.
    return vmInstanceWords(thread, object) * 4 + 8;
}

ObjectRef vmStringFor(VmThread* thread, ObjectRef object, bool intern) {
    VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(object) == 0) return 0;
    // The object has to be writable before its header is touched; the header is the 8 bytes just
    // before the data address that comes back.
    std::uint8_t* data = vmMakeWritable(vm, object);
    if (!data) return 0;
    vmSetHeaderBit(data - 8, hdr::kCompactString);
    return intern ? vmInternString(thread, object) : object;
}

ObjectRef vmGroupRelativeRef(VmThread* thread, ObjectRef object) {
    const VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(object) == 0 || !vmObjectInReadOnlyGroup(vmRefToHeader(vm, object))) return object;
    const std::uint32_t head = vmGroupHeadHandle(vm, vmRefHandle(object));
    if (head == 0) return object;
    const ObjectRef headRef = vmMakeRef(head, 0);
    const std::uint8_t* at = vmRefToAddress(vm, object);
    const std::uint8_t* base = vmRefToAddress(vm, headRef);
    // Members lie behind the head inside the group's one record; a word
    // offset too large for a reference leaves the reference as it is.
    if (at < base || static_cast<std::uintptr_t>(at - base) / 4 > 0x3FFF) return object;
    // The offset handed on is in bytes. The test above lets through at most 65535, since 65536 / 4
    // = 16384 exceeds 0x3FFF.
    return vmMakeRef(head, static_cast<std::uint32_t>(at - base));
}

VmStatus vmObjectMarkClear(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    return vmMarkObjectOld(thread, object, false);
}

VmStatus vmObjectMarkSet(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    return vmMarkObjectOld(thread, object, true);
}

VmStatus vmObjectIsUnmarked(VmThread* thread, ObjectRef object, bool* unmarked) {
    *unmarked = false;
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    bool old = false;
    // An error leaves the answer at the false stored on entry, so a failed call never reads as
    // unmarked.
    if (const VmStatus s = vmObjectIsOld(thread, object, &old)) return s;
    *unmarked = !old;
    return status::kOk;
}

VmStatus vmMarkObjectChanged(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    vmCheckFlashEdition(vm);
    // Null is passed over and still answers kOk, unlike the mark calls above, which report
    // kNullPointer.
    if (vmRefHandle(object) != 0) hostsvc::vmMarkOldObject(vm, object);
    return status::kOk;
}

std::uint32_t vmFirstChangedObject(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    vmCheckFlashEdition(vm);
    return vmIsSecureOldObjects(vm) ? hostsvc::vmFirstOldObject(vm) : 0;
}

std::uint32_t vmCountChangedFlashObjects(VmThread* thread, bool stopAtFirst) {
    VmInstance* vm = natServiceVm(thread);
    vmCheckFlashEdition(vm);
    return hostsvc::vmCountOldGroupMembers(vm, stopAtFirst);
}

bool vmModuleCodeLinked(VmThread* thread, std::uint32_t codeRecord) {
    VmInstance* vm = natServiceVm(thread);
    const VmModule* m = loadedModule(vm, codeRecord);
    // The record address is tested before the header is read. The flags are a 16-bit word here, of
    // which only the 0x0008 bit counts.
    return m && m->recordAddress && (rdU16(vmModuleRecordBytes(m) + kCodeFlagsOffset) & kLinkedFlag) != 0;
}

bool vmModuleDataLinked(VmThread* thread, std::uint32_t codeRecord) {
    VmInstance* vm = natServiceVm(thread);
    const VmModule* m = loadedModule(vm, codeRecord);
    return m && m->dataSectionHeader && (m->dataSectionHeader[kDataSectionOffset] & kLinkedFlag) != 0;
}

std::optional<std::vector<std::uint8_t>> vmModuleUnlinkedCode(VmThread* thread, std::uint32_t codeRecord) {
    VmInstance* vm = natServiceVm(thread);
    VmModule* m = loadedModule(vm, codeRecord);
    return m ? vmUnlinkedCodeImage(vm, m) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> vmModuleUnlinkedData(VmThread* thread, std::uint32_t codeRecord) {
    VmInstance* vm = natServiceVm(thread);
    const VmModule* m = loadedModule(vm, codeRecord);
    return m ? vmUnlinkedDataImage(vm, m) : std::nullopt;
}

std::uint32_t vmModuleNumberOfRecord(std::uint32_t codeRecord) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return 0;
    vmCheckFlashEdition(vm);
    // A number of 0 counts as absent and sends the search on to the data record.
    if (const std::uint32_t number = recordWord(vm, codeRecord, kModuleNumberOffset)) return number;
    // The inner read gives the data record's handle; if that is 0 or 0xFFFFFFFF, the outer read
    // answers 0 without asking the host.
    return recordWord(vm, recordWord(vm, codeRecord, kDataRecordOffset), kModuleNumberOffset);
}

bool vmHostActive(VmThread* thread, bool flag) {
    return hostsvc::vmActivitySinceFlashLow(natServiceVm(thread), flag);
}

void vmSvcEventLogText(std::uint32_t index, char* buffer, std::uint32_t size) {
    // With size 0 there is no room even for the terminator, so the buffer is not touched.
    if (size == 0) return;
    buffer[0] = '\0';
    if (!vmGlobalInstance()) return;
    hostsvc::vmEventLogEntryText(index, buffer, size);
}

std::uint32_t vmCollectorBacklog() {
    const VmInstance* vm = vmGlobalInstance();
    return vm ? vmCollectorPendingWork(vm) : 0;
}

std::uint32_t vmModuleStatA(std::uint32_t index) {
    const VmInstance* vm = vmGlobalInstance();
    // The bound is taken from the table itself, so it follows a change of the table's size.
    return vm && index < std::size(vm->moduleStatA) ? vm->moduleStatA[index] : 0;
}

std::uint32_t vmModuleStatB(std::uint32_t index) {
    const VmInstance* vm = vmGlobalInstance();
    return vm && index < std::size(vm->moduleStatB) ? vm->moduleStatB[index] : 0;
}

std::uint32_t vmStatWord() {
    const VmInstance* vm = vmGlobalInstance();
    return vm ? vm->statWord : 0;
}

std::uint64_t vmScaledEstimate() {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return 0;
    vmCheckFlashEdition(vm);
    return hostsvc::vmGroupBytesEstimate(vm);
}

ThreadCounts vmThreadCounts() {
    ThreadCounts c;
    const VmInstance* vm = vmGlobalInstance();
    if (!vm) return c;
    for (const VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t)) {
        if (t->flags & tflag::kUncounted) continue;
        // A counted thread adds one to iram or other and one to lazy or busy, so iram + other
        // equals lazy + busy. A busy pool thread and a lazy thread outside the pool give iram 1,
        // other 1, lazy 1, busy 1 and busyOther 0.
        const bool pooled = vmThreadInIramPool(t);
        ++(pooled ? c.iram : c.other);
        if (vmThreadIsLazy(t)) {
            ++c.lazy;
        } else {
            ++c.busy;
            if (!pooled) ++c.busyOther;
        }
    }
    return c;
}

namespace {

// The object's data when it is a live object of at least `words` words.
const std::uint8_t* objectWithWords(VmThread* thread, ObjectRef object, std::uint32_t words) {
    if (vmRefHandle(object) == 0 || !vmIsLiveRef(thread, object)) return nullptr;
    if (vmInstanceWords(thread, object) < words) return nullptr;
    return vmRefToAddress(natServiceVm(thread), object);
}

} // namespace

std::uint32_t vmArrayHash(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint8_t* data = objectWithWords(thread, object, 2);
    if (!data) return 0;
    const ObjectRef array = rdU32(data + 4);
    // Word 1 may hold something other than an array reference, so it has to pass all three tests
    // before a length is read from it.
    if (vmRefHandle(array) == 0 || !vmIsLiveRef(thread, array) || !vmIsArrayRef(vm, array)) return 0;
    const std::uint32_t n = vmRefArrayLength(vm, array);
    // Never past the array's storage, whatever its element size.
    const std::uint32_t bytes = std::min(n, vmArrayTotalBytes(vm, array));
    std::uint32_t h = 0;
    // Length 2 with the bytes 1 and 2 gives h = 1, then 1 * 31 + 2 = 33, and the answer 2 ^ 33 =
    // 35. The arithmetic wraps at 32 bits.
    for (std::uint32_t i = 0; i < bytes; ++i) h = h * 31 + *vmArrayElementPtr(vm, array, i);
    return n ^ h;
}

ObjectRef vmObjectWord3(VmThread* thread, ObjectRef object) {
    const std::uint8_t* data = objectWithWords(thread, object, 4);
    return data ? rdU32(data + 12) : 0;
}

VmStatus vmSetObjectWord3(VmThread* thread, ObjectRef object, ObjectRef value) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    // The pointer serves only as a test here; the write goes through the address that
    // vmMakeWritable returns.
    if (!objectWithWords(thread, object, 4)) return status::kIllegalArgument;
    std::uint8_t* data = vmMakeWritable(natServiceVm(thread), object);
    if (!data) return status::kOutOfMemory;
    wrU32(data + 12, value);
    return status::kOk;
}

void vmSetStateBit25(bool on) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return;
    if (on)
        vmSetStateFlag(vm, vmstate::kFastResetPermitted);
    else
        vmClearStateFlag(vm, vmstate::kFastResetPermitted);
}

void vmResetActivity() {
    VmInstance* vm = vmGlobalInstance();
    // The slot is optional: a host that leaves it empty gets no call.
    if (vm && vm->host->resetActivity) vm->host->resetActivity();
}

} // namespace tarnel::jvm
