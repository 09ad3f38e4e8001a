/*
 * Walks the VM's live state to find out whether anything still refers to a module in a given bit
 * set, gathering the reasons as bits of one mask. The walk goes from the cheapest test to the
 * widest: the collector's inhibit count, the threads, every handle, then the well-known class and
 * process slots. Each handle is resolved to an object header, and read-only groups are opened up
 * through their head's handle. The note methods set a bit in the shared mask and trace it, so a
 * reason that turns up a thousand times is traced once.
 */
#include "jvm/core/ModuleUse.h"

#include "jvm/core/ClassInit.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kLargeConstantBytes = 4096;
constexpr std::uint32_t kPollInterval = 256;

// One check, used once: the mask starts at 0 and only gains bits. The set is a view, so the
// caller's bytes must outlive the run.
class UseCheck {
public:
    UseCheck(VmInstance* vm, std::span<const std::uint8_t> set) : vm_(vm), set_(set) {}

    bool inSet(std::uint32_t moduleIndex) const {
        // Index 19 is bit 3 of byte 2. An index past the end of the span counts as outside the
        // set, so a short span is never overrun.
        return moduleIndex / 8 < set_.size() && (set_[moduleIndex / 8] >> (moduleIndex % 8) & 1u) != 0;
    }
    // The upper half of a class reference is the module index: 0x00130002 names module 19.
    bool classInSet(ClassRef c) const { return c != kNoClass && inSet(c >> 16); }

    // Notes a reason found through an object or thread; traced the first time.
    void noteRef(std::uint32_t reason, ObjectRef ref) {
        if (mask_ & reason) return;
        mask_ |= reason;
        char tag[24];
        std::snprintf(tag, sizeof tag, "COUIv=%u,", reason);
        vmTraceRef(vm_, tag, ref);
    }
    void noteThread(const VmThread* t) {
        // Needs no test for an earlier note, because run() returns right after the first call.
        mask_ |= moduleuse::kRunningThread;
        char tag[24];
        std::snprintf(tag, sizeof tag, "COUIv=%u,", moduleuse::kRunningThread);
        vmTraceProcess(vm_, tag, t);
    }
    void noteIndexed(std::uint32_t reason, std::uint32_t index) {
        if (mask_ & reason) return;
        mask_ |= reason;
        vmTraceTwoValues(vm_, "COUI", reason, index);
    }

    // A constant held in a data record of a module of the set.
    bool isLargeConstantOfSet(std::uint32_t h, const std::uint8_t* header) const {
        if ((vm_->handles.states[h] & hstate::kKindMask) != hstate::kKindModuleConstant) return false;
        const std::uint32_t chunk = vmHandleChunkId(vm_->handles.entries[h]);
        // With the top bit set the chunk id is not matched against module records; otherwise its
        // low 16 bits are the record handle.
        if (chunk >> 31) return false;
        const std::uint32_t record = chunk & 0xFFFF;
        if (vmHeaderBlockBytes(header) <= kLargeConstantBytes) return false;
        for (std::uint32_t i = 1; i < kFirstChunkModule && i < vm_->moduleSlotsUsed; ++i) {
            // A module may name its data record in either of two fields, so both are compared.
            const VmModule* m = vm_->moduleTable[i];
            if (m && inSet(i) && (m->dataRecordHandle == record || m->altDataRecordHandle == record)) return true;
        }
        return false;
    }

    // Examines one object; true when it refers into the set.
    bool examineObject(const std::uint8_t* header, ObjectRef ref, bool inGroup) {
        if (vmObjectIsString(header) || vmObjectIsArrayPiece(header)) return false;
        if (vmObjectIsArray(header)) {
            const std::uint8_t* word = vmArrayTypeDescriptor(vm_, const_cast<std::uint8_t*>(header));
            if (!word) return false;
            // The array's type word gives the element type and class id; the elements themselves
            // are not looked at here.
            const std::uint32_t w = rdU32(word);
            if (vmArrayTypeElementType(w) != jtype::kObject || !classInSet(vmClassTableLookup(vm_, vmArrayTypeClassId(w))))
                return false;
            noteRef(moduleuse::kReferenceArray, ref);
            return true;
        }
        // The two tests below are independent, so one object can yield two reasons. The result is
        // true even if the reason had been noted before.
        bool hit = false;
        const std::uint32_t classId = vmObjectClassId(header);
        if (classInSet(vmClassTableLookup(vm_, classId))) {
            noteRef(inGroup ? moduleuse::kGroupMember : moduleuse::kInstance, ref);
            hit = true;
        }
        // The size test comes first so that the class word is read only if it lies inside the
        // block, behind the 8 header bytes.
        if (classId == vm_->classObjectClassId && vmHeaderBlockBytes(header) >= 8 + 4 * (clinit::kClassWord + 1) &&
            classInSet(rdU32(header + 8 + 4 * clinit::kClassWord))) {
            noteRef(moduleuse::kClassObject, ref);
            hit = true;
        }
        return hit;
    }

    // The members of a read-only group, one by one, up to the first that
    // refers into the set; members named through the head have no handle of
    // their own for the walk to find.
    void examineGroup(std::uint32_t head) {
        const std::uint32_t e = vm_->handles.entries[head];
        const std::uint8_t* bytes = vmChunkAddress(vm_, vmHandleChunkId(e));
        const std::int32_t recordSize = vm_->host->recordSize(vmHandleChunkId(e) & 0xFFFF);
        if (!bytes || recordSize <= 0) return;
        // Members lie back to back from offset 8: a first block of 16 bytes puts the next header
        // at 24. A block size under 8 ends the walk, since a size of 0 would loop forever, and so
        // does a block running past the record.
        for (std::uint32_t pos = 8; pos + 8 <= static_cast<std::uint32_t>(recordSize);) {
            const std::uint8_t* member = bytes + pos;
            const std::uint32_t block = vmHeaderBlockBytes(member);
            if (block < 8 || pos + block > static_cast<std::uint32_t>(recordSize)) break;
            if (examineObject(member, vmMakeRef(head, pos + 8 - kGroupHeadDataOffset), true)) return;
            pos += block;
        }
    }

    void examine(std::uint32_t h) {
        const std::uint32_t e = vm_->handles.entries[h];
        // Free and reserved entries have no object behind them and must be left before the
        // reference is resolved.
        if (vmHandleEntryIsFree(e) || e == kHandleReserved) return;
        const ObjectRef ref = vmMakeRef(h, 0);
        std::uint8_t* header = vmRefToHeader(vm_, ref);
        if (isLargeConstantOfSet(h, header)) noteRef(moduleuse::kLargeConstant, ref);
        if (!vmObjectInReadOnlyGroup(header)) {
            examineObject(header, ref, false);
            return;
        }
        // Members with a handle of their own are met through their group's head.
        if (vmGroupHeadHandle(vm_, h) == h) examineGroup(h);
    }

    std::uint32_t run() {
        if (vmGcInhibitCount(vm_) != 0) return moduleuse::kInhibited;
        for (const VmThread* t = vmFirstThread(vm_); t; t = vmThreadNext(t)) {
            const VmModule* m = vmThreadProcessModule(t);
            if (m && inSet(m->moduleIndex)) {
                noteThread(t);
                return mask_;
            }
        }
        // Handle 0 is the null reference, so the walk starts at 1.
        for (std::uint32_t h = 1; h < vm_->handles.count; ++h) {
            if (h % kPollInterval == 0) vmPollHook(vm_);
            examine(h);
        }
        for (std::uint32_t i = 0; i < std::size(vm_->wellKnownClasses); ++i)
            if (classInSet(vm_->wellKnownClasses[i])) noteIndexed(moduleuse::kWellKnownClass, i);
        for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
            const VmProcess& p = vm_->processTable[i];
            if (p.processObject != 0 && inSet(p.moduleIndex)) noteIndexed(moduleuse::kProcessSlot, i);
        }
        return mask_;
    }

private:
    VmInstance* vm_;
    std::span<const std::uint8_t> set_;
    std::uint32_t mask_ = 0;
};

} // namespace

std::uint32_t vmModuleUseCheck(VmInstance* vm, std::span<const std::uint8_t> set) { return UseCheck(vm, set).run(); }

} // namespace tarnel::jvm
