/*
 * Links a module: its imports first, then, when its stored fixups are out of date, passes that
 * rebuild its data, reference-map, VTable and code records in flash. vmLinkModule drives this and
 * recurses through vmLinkImports; vmFixupsCurrent decides between reuse and relink by comparing
 * generations, and runPasses does the rebuild for the module or its sibling set. New records start
 * as unfiled pool records, owned by a Member or by altDataRecordHandle, until they are put under a
 * database handle. The reason for a failure travels in vm->textBuffer to linkFailed, which prints
 * it and saves it with the module.
 */
#include "jvm/linker/ModuleLinker.h"

#include "jvm/core/ClassInit.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmServices.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/FieldFixups.h"
#include "jvm/linker/FixupRecords.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/MethodScan.h"
#include "jvm/linker/ModuleVerifier.h"
#include "jvm/linker/NativeBinding.h"
#include "jvm/linker/TablePasses.h"
#include "jvm/linker/VirtualTables.h"
#include "jvm/linker/VmText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr unsigned kErrorTextTag = ttag::kModuleText;
// Written into the header's record fields when code is reset; ownedRecord takes it, like 0, as no
// record.
constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;
constexpr std::uint16_t kCodeFileVersionOfLayout5 = 78;
// A one-byte module slot indexes the link table; 255 means none.
constexpr std::uint32_t kLinkSlotLimit = 255;

// Code header fields.
constexpr std::uint32_t kHeaderModuleNumber = 4, kHeaderTimestamp = 12, kHeaderDataRecord = 28, kHeaderInfoRecord = 32,
                        kHeaderFlags = 42;

std::string nameOf(const VmModule* m) { return vmModuleDisplayName(m); }

// Clears the text buffer and puts `text` in, cut at 127 characters.
void setDetail(VmInstance* vm, const std::string& text) {
    vmCopyTextBounded(vm->textBuffer, text.c_str(), sizeof vm->textBuffer);
}


// A record shorter than a header gives 0, so in vmLinkImports such an import fails the
// kCodeImportable test.
std::uint16_t codeFlags(const VmInstance* vm, const VmModule* m) {
    const auto code = vmStoredRecord(vm, m->codeRecordHandle);
    return code.size() >= kModuleHeaderSize ? rdU16(code.data() + kHeaderFlags) : 0;
}

std::optional<std::uint32_t> codeTimestamp(const VmInstance* vm, const VmModule* m) {
    const auto code = vmStoredRecord(vm, m->codeRecordHandle);
    if (code.size() < kModuleHeaderSize) return std::nullopt;
    return rdU32(code.data() + kHeaderTimestamp);
}

DataSectionReader sectionOf(const VmInstance* vm, const VmModule* m) {
    return DataSectionReader(vmModuleDataBytes(vm, m));
}

// A record of these bytes in the flash pool, written with AND-writes over
// its erased bytes; 0 when the pool refuses.
std::uint32_t newPoolRecord(VmInstance* vm, std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // The new record is in no database yet: the caller has to file it or free it. Its bytes start
    // as all ones, so the AND-write stores the data unchanged, as in 0xFF & 0x3C = 0x3C.
    const std::uint32_t record = vm->host->addRecord(size);
    if (!record) return 0;
    vm->host->andRecord(bytes.data(), record, 0, size);
    return record;
}

// The module-info record named by the code header, when there is one.
std::uint32_t infoRecordOf(const VmInstance* vm, const VmModule* m) {
    const auto code = vmStoredRecord(vm, m->codeRecordHandle);
    if (code.size() < kModuleHeaderSize) return 0;
    const std::uint32_t info = rdU32(code.data() + kHeaderInfoRecord);
    const auto bytes = vmStoredRecord(vm, info);
    // Twenty bytes reach to the end of the list handle at offset 16, so callers that get a nonzero
    // handle read the fields at 8, 12 and 16 without a size check of their own.
    if (bytes.size() < 20 || rdU32(bytes.data()) != kModuleInfoRecordTag) return 0;
    return info;
}


// The handle when its record exists and names m's code record as owner
// (u16 at `ownerAt`); else 0.
std::uint32_t ownedRecord(const VmInstance* vm, const VmModule* m, std::uint32_t handle, std::uint32_t ownerAt) {
    if (handle == 0 || handle == kNoRecord || !vm->host->recordExists(handle)) return 0;
    const auto bytes = vmStoredRecord(vm, handle);
    // Records hold their owner as a u16, so just the low half of the code handle is compared:
    // 0x0001A2F4 matches a stored 0xA2F4. This rejects a handle that now names a record of another
    // module.
    if (bytes.size() < ownerAt + 2 || rdU16(bytes.data() + ownerAt) != static_cast<std::uint16_t>(m->codeRecordHandle))
        return 0;
    return handle;
}

// Slots run imports first, then siblings in set order, so with 3 imports slot 3 holds the head.
// The sibling test comes first because without siblings there need be no such slot.
bool isSiblingHead(const VmInstance* vm, const VmModule* m) {
    const std::uint32_t imports = vmModuleImportCount(vm, m);
    return vmModuleHasSiblings(vm, m) && m->slotIndexes[imports] == m->moduleIndex;
}

// The lookup is const, but the linker changes the modules it reaches. The result is null when the
// slot's module is not there, which callers test.
VmModule* moduleAtSlot(const VmInstance* vm, const VmModule* m, std::uint32_t slot) {
    return const_cast<VmModule*>(vmModuleAtSlot(vm, m, slot));
}

// `index` counts from the first sibling slot, not from slot 0. The table holds u16 name offsets,
// hence the step of 2; an index past the end or an unreadable name gives an empty string.
std::string siblingName(const VmInstance* vm, const VmModule* m, std::uint32_t index) {
    const DataSectionReader ds = sectionOf(vm, m);
    const EntryRun names = ds.siblingNames();
    if (index >= names.count) return {};
    const auto name = ds.name(ds.u16(names.start + 2 * index));
    return name ? std::string(*name) : std::string();
}

// The order is kept and matters: vmCheckSiblingSet compares two such lists as they stand, so equal
// names in another order are a mismatch.
std::vector<std::string> siblingNames(const VmInstance* vm, const VmModule* m) {
    const EntryRun names = sectionOf(vm, m).siblingNames();
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < names.count; ++i) out.push_back(siblingName(vm, m, i));
    return out;
}

// The failure path: the detail of a 61 goes to the output and the event log
// and stays with the module; the module becomes unusable; the "Linker
// error" line ends it.
VmStatus linkFailed(VmInstance* vm, VmModule* m, VmStatus s) {
    // Only a 61 has a detail in the text buffer; with another status the buffer may hold text of
    // something else and is left out.
    if (s == kLinkFailed) {
        const std::string detail = vm->textBuffer;
        if (detail.empty())
            vmOutput(vm, "\n");
        else
            vmWriteAndLog(vm, (detail + "\n").c_str());
        vmModuleSetErrorText(vm, m, detail.c_str());
    }
    // Later links of this module stop at the kUnusable test in vmLinkModule and report the saved
    // text again, without running the passes.
    m->flags |= linkflag::kUnusable;
    const std::string line = "Linker error: '" + std::string(vmErrorText(s)) + "' for " + nameOf(m) + "\n";
    vmWriteAndLog(vm, line.c_str());
    return s;
}

// 61 with the module's saved error text as detail.
VmStatus unusable(VmInstance* vm, const VmModule* m) {
    // The text goes through the shared buffer by copy, so linkFailed can free and replace
    // m->errorText while it reports it. Without a saved text the buffer stays empty and linkFailed
    // prints a bare newline.
    vm->textBuffer[0] = '\0';
    if (m->errorText) setDetail(vm, m->errorText);
    return kLinkFailed;
}

// What the passes keep for one member of the set.
struct Member {
    // Null when a sibling slot has no module; vmLinkModule fails such a set before the passes run,
    // so they use it unchecked.
    VmModule* m = nullptr;
    std::uint32_t oldVTable = 0, oldFieldRef = 0;  // the records the code pass replaces
    // Owned here while nonzero. codePass files both and sets them to 0; what is left after a
    // failure is freed by runPasses.
    std::uint32_t vtable = 0, fieldRef = 0;        // new, unfiled until the code pass
};

void freePoolRecord(VmInstance* vm, std::uint32_t* handle) {
    if (*handle) vm->host->freeRecord(*handle);
    *handle = 0;
}

// Builds the new data record beside the old one, which stays filed until vmCommitDataRecord, and
// detaches the module from its old fixup records.
VmStatus dataPass(VmInstance* vm, Member& w, const LinkServices& services) {
    const VmTimedStep timed(vm, kLinkPassTimeMark, passcounter::kData);
    VmModule* m = w.m;
    // A module with a VTable record is taken as linked before, with its code counted in the code
    // CRC. It is taken out before codePass replaces that code, and added again afterwards.
    if (m->vtableRecordHandle) vm->host->codeCrcRemove(m->codeRecordHandle);
    std::vector<std::uint8_t> record;
    m->flags |= linkflag::kDataPass;
    const VmStatus s = vmDataPass(vm, m, services.registrar, &record);
    // Cleared before the status is tested, so that a failed pass does not leave the flag set.
    m->flags &= ~linkflag::kDataPass;
    if (s) return s;
    const std::uint32_t fresh = newPoolRecord(vm, record);
    if (!fresh) return status::kOutOfMemory;
    m->altDataRecordHandle = fresh;
    // The old handles are kept so that fileFixupRecord can put the new records under them. The
    // module's own handles and table pointers are cleared, since they describe the layout being
    // replaced.
    w.oldVTable = m->vtableRecordHandle;
    w.oldFieldRef = m->fieldRefRecordHandle;
    m->vtableRecordHandle = m->fieldRefRecordHandle = 0;
    m->vtables = nullptr;
    m->referenceMaps = nullptr;
    vmModuleSyncPointers(m, vm);
    return status::kOk;
}

// Instance sizes into the new data record: the data pass left them all
// ones, so AND-writes can put them in.
VmStatus layoutPass(VmInstance* vm, Member& w) {
    const VmTimedStep timed(vm, kLinkPassTimeMark, passcounter::kLayout);
    VmModule* m = w.m;
    const auto stored = vmStoredRecord(vm, m->altDataRecordHandle);
    // The data section starts 8 bytes into the record; a record no longer than that has nothing to
    // lay out.
    if (stored.size() <= 8) return status::kOutOfMemory;
    std::vector<std::uint8_t> record(stored.begin(), stored.end());
    if (const VmStatus s = vmInstanceSizes(vm, m, {record.data() + 8, record.size() - 8}, vmModuleIsBrittle(m))) return s;
    // The whole record is written again: bytes that did not change stay as they are, since x & x =
    // x, and the all-ones size fields take their values.
    vm->host->andRecord(record.data(), m->altDataRecordHandle, 0, static_cast<std::uint32_t>(record.size()));
    vmModuleSyncPointers(m, vm);
    const auto written = vmStoredRecord(vm, m->altDataRecordHandle);
    // An AND-write cannot turn a 0 bit into 1, so the result is read back. A size 0x0018 over
    // 0xFFFF gives 0x0018, but over a field already holding 0x0010 it gives 0x0010, and the link
    // fails.
    if (!std::equal(written.begin(), written.end(), record.begin(), record.end())) return kLinkFailed;
    return status::kOk;
}

VmStatus fieldRefPass(VmInstance* vm, Member& w) {
    const VmTimedStep timed(vm, kLinkPassTimeMark, passcounter::kFieldRef);
    std::vector<std::uint8_t> maps;
    if (const VmStatus s = vmBuildReferenceMaps(vm, w.m, &maps)) return s;
    // Held in the Member alone; the module's handle stays 0 until codePass files the record.
    w.fieldRef = vmNewFieldRefRecord(vm, w.m, maps);
    return w.fieldRef ? status::kOk : kLinkFailed;
}

VmStatus vtablePass(VmInstance* vm, Member& w) {
    const VmTimedStep timed(vm, kLinkPassTimeMark, passcounter::kVTable);
    std::vector<std::uint8_t> tables;
    if (const VmStatus s = vmBuildVTables(vm, w.m, &tables)) return s;
    // Stamped with the generation as it is before vmLinkModule raises it at the end of the link;
    // vmFixupsCurrent later relies on the stamp being below the current generation.
    w.vtable = vmNewVTableRecord(vm, w.m, vm->linkGeneration, tables);
    return w.vtable ? status::kOk : kLinkFailed;
}

// If the second step fails, the record made by the first is still in the Member, where runPasses
// finds and frees it.
VmStatus fixupRecordsPass(VmInstance* vm, Member& w) {
    if (const VmStatus s = fieldRefPass(vm, w)) return s;
    return vtablePass(vm, w);
}

// Files a new fixup record in "VMFixups" in place of the old one (which
// keeps its handle), or as a record of its own; the handle it is filed under.
std::uint32_t fileFixupRecord(VmInstance* vm, std::uint32_t old, std::uint32_t fresh) {
    const std::uint32_t db = vm->host->fixupsDb();
    // Keeping the old handle keeps references to it valid, such as those in the module-info
    // record. If the old record is gone or the replacement is refused, the new one is added under
    // its own handle.
    if (old && vm->host->recordExists(old) && vm->host->replaceOrphan(db, old, fresh)) return old;
    vm->host->addOrphan(db, fresh);
    return fresh;
}

VmStatus codePass(VmInstance* vm, Member& w) {
    const VmTimedStep timed(vm, kLinkPassTimeMark, passcounter::kCode);
    VmModule* m = w.m;
    const auto stored = vmStoredRecord(vm, m->codeRecordHandle);
    if (stored.size() < kModuleHeaderSize) return status::kOutOfMemory;
    // The passes work on a copy in memory, so a fixup that fails leaves the stored code untouched.
    std::vector<std::uint8_t> record(stored.begin(), stored.end());
    if (const VmStatus s = vmPatchCodeRecord(vm, m, &record, false)) return s;

    const std::uint32_t patched = newPoolRecord(vm, record);
    if (!patched) return status::kOutOfMemory;
    // The patched code takes over the old record's handle, so codeRecordHandle and the owner
    // fields in the other records stay valid. A refused copy is in no database and has to be freed
    // here.
    if (!vm->host->replaceOrphan(vm->host->byteCodeDb(), m->codeRecordHandle, patched)) {
        vm->host->freeRecord(patched);
        return status::kOutOfMemory;
    }

    m->vtableRecordHandle = fileFixupRecord(vm, w.oldVTable, w.vtable);
    m->fieldRefRecordHandle = fileFixupRecord(vm, w.oldFieldRef, w.fieldRef);
    // The database owns both records now. Without this, runPasses would free filed records when a
    // later step or member fails.
    w.vtable = w.fieldRef = 0;
    // Has to follow the filing above, because it writes the two handles just set into the
    // module-info record; `true` forces that write even when the slot list is unchanged.
    const VmStatus listed = vmWriteListRecord(vm, m, true);
    vmModuleSyncPointers(m, vm);
    return listed;
}

// Runs the passes over the members: each pass over all of them before the
// next; the first failure stops everything and drops the new data records.
VmStatus runPasses(VmInstance* vm, std::vector<Member>& members, const LinkServices& services) {
    VmStatus s = status::kOk;
    VmModule* failed = nullptr;
    // The status is shared by all the calls below, so after a failure the remaining members and
    // the later passes are skipped, and `failed` keeps the member at which it stopped.
    const auto each = [&](auto&& pass) {
        for (Member& w : members) {
            if (s) return;
            s = pass(w);
            if (s) failed = w.m;
        }
    };
    each([&](Member& w) { return dataPass(vm, w, services); });
    each([&](Member& w) { return layoutPass(vm, w); });
    each([&](Member& w) { return fixupRecordsPass(vm, w); });
    each([&](Member& w) {
        const VmStatus c = codePass(vm, w);
        // Adds the new code of a set's member as soon as it is filed; for a module without
        // siblings vmLinkModule does it after the passes.
        if (!c && members.size() > 1) vm->host->codeCrcAdd(w.m->codeRecordHandle);
        return c;
    });
    // Committed last, so that a failure in an earlier pass can still drop the new data records and
    // leave the old ones in place.
    each([&](Member& w) { return vmCommitDataRecord(vm, w.m); });
    if (!s) return s;
    for (Member& w : members) {
        // Handles already committed or filed are 0 by now, so these three calls free just what is
        // still unfiled.
        vmDropNewDataRecord(vm, w.m);
        freePoolRecord(vm, &w.vtable);
        freePoolRecord(vm, &w.fieldRef);
    }
    // linkFailed marks the module being linked, which for a sibling set is the head; the member
    // that failed is marked here as well.
    if (failed) failed->flags |= linkflag::kUnusable;
    return s;
}

VmStatus checkSecureApi(VmInstance* vm, VmModule* m) {
    if (vm->host->checkModuleReferences(vmCurrentThreadRecord(vm), m)) return status::kOk;
    setDetail(vm, "Module '" + nameOf(m) + "' attempts to access a secure API.");
    return kLinkFailed;
}

} // namespace

bool vmRewriteModuleInfoHeader(VmInstance* vm, std::uint32_t info, std::uint32_t vtable, std::uint32_t fieldRef,
                               std::uint32_t list) {
    const auto old = vmStoredRecord(vm, info);
    if (old.size() < 20) return false;
    // Copied before the new record is made, since making a record can move the others. A
    // replacement is needed because an AND-write could not set bits that are 0 in the old handles.
    std::vector<std::uint8_t> copy(old.begin(), old.end());
    wrU32(&copy[8], vtable);
    wrU32(&copy[12], fieldRef);
    wrU32(&copy[16], list);
    const std::uint32_t pool = newPoolRecord(vm, copy);
    // The info record keeps its handle, so the code header that names it needs no change.
    return pool && vm->host->replaceOrphan(vm->host->byteDataDb(), info, pool);
}

VmTimedStep::VmTimedStep(VmInstance* vm, std::uint32_t mark, std::uint32_t counter)
    : vm_(vm), mark_(mark), counter_(counter) {
    // The destructor adds the time since this mark, on early returns too. The link passes share
    // one mark and run one after another, so a timed step should not be opened inside another with
    // the same mark.
    vmSaveTimeMark(vm_, mark_);
    // The host may have moved records since the last step (it compacts
    // flash when records are made or filed): each step starts from where
    // they are now.
    vmCheckFlashEdition(vm_);
}

VmTimedStep::~VmTimedStep() { vmAddElapsedTime(vm_, mark_, counter_); }

// --- records ---------------------------------------------------------------------------------

std::uint32_t vmModuleVTableGeneration(const VmInstance* vm, const VmModule* m) {
    const auto bytes = vmStoredRecord(vm, m->vtableRecordHandle);
    return bytes.size() >= 8 ? rdU32(bytes.data() + 4) : kNoGeneration;
}

// Turns a code record in memory into its linked form, or back into the unlinked one with `reset`.
// On failure the bytes may be partly patched and the header is still the old one, so the caller
// must discard the record.
VmStatus vmPatchCodeRecord(VmInstance* vm, VmModule* m, std::vector<std::uint8_t>* codeRecord, bool reset) {
    std::vector<std::uint8_t>& record = *codeRecord;
    if (record.size() < kModuleHeaderSize) return status::kOutOfMemory;
    // Code offsets count from the end of the header. The span points into the vector, which
    // therefore must not grow or shrink below.
    const std::span<std::uint8_t> code(record.data() + kModuleHeaderSize, record.size() - kModuleHeaderSize);
    const std::span<const std::uint8_t> section = vmModuleDataBytes(vm, m);
    const DataSectionReader ds(section);

    // Stays set across all the steps, which is why a failure skips the remaining ones instead of
    // returning at once.
    m->flags |= linkflag::kCodePass;
    VmStatus s = status::kOk;
    if (ds.layout() >= 1) {
        FixupState state;
        // Tells the form the code is in now; it is read here because the flag is rewritten at the
        // end.
        state.linkedCode = (rdU16(&record[kHeaderFlags]) & kCodeLinked) != 0;
        state.reset = reset;
        // True when the form really changes: linking unlinked code (false, false) or resetting
        // linked code (true, true). Linking code that is already linked, or resetting code that is
        // not, leaves the slot operands alone.
        state.translateSlots = reset == state.linkedCode;
        // The three lists have to be complete before the scan, which binds sites by their position
        // in them.
        s = vmFillStaticMethodList(vm, m, section, &state);
        if (!s) s = vmFillStaticFieldList(vm, m, section, &state);
        if (!s) s = vmFillClassRefList(m, section, &state);
        if (!s) s = vmScanAllMethods(vm, m, section, code, &state);
    }
    if (!s) s = vmFixVirtualCalls(vm, m, section, code, reset);
    // Layout 0 lists its call sites in table 20; from layout 1 the scan above has bound them.
    if (!s && ds.layout() == 0) s = vmFixStaticMethods(vm, m, section, code, reset);
    if (!s) s = vmFixMethods(vm, m, section, code, reset);
    if (!s) s = vmFixStaticFields(vm, m, section, code, reset);
    if (!s) s = vmFixOwnFields(vm, m, section, code, reset);
    if (!s) s = vmFixInstanceFields(vm, m, section, code, reset);
    if (!s) s = vmFixClassRefs(section, code, reset);
    if (!s) s = vmFixModuleSlots(section, code, reset);
    bool natives = false;
    if (!s && ds.layout() == 0) s = vmPrepareLayout0Methods(vm, m, section, code, &natives);
    if (!s) s = vmBindModuleNatives(vm, m, code, reset, &natives);
    m->flags &= ~linkflag::kCodePass;
    if (s) return s;

    const std::uint16_t flags = rdU16(&record[kHeaderFlags]);
    wrU32(&record[kHeaderModuleNumber], reset ? 0 : m->moduleIndex);
    wrU16(&record[kHeaderFlags], static_cast<std::uint16_t>(reset ? flags & ~kCodeLinked : flags | kCodeLinked));
    // Record handles mean something only in the store that gave them, so the unlinked form holds
    // none. Linking leaves both fields as they are.
    if (reset) {
        wrU32(&record[kHeaderDataRecord], kNoRecord);
        wrU32(&record[kHeaderInfoRecord], kNoRecord);
    }
    return status::kOk;
}

VmStatus vmWriteListRecord(VmInstance* vm, VmModule* m, bool rewrite) {
    // Slots past the imports and siblings were added by linking and exist nowhere else, so they go
    // into the list record. With 4 imports, 2 siblings and 9 slots, n is 3 and slots 6 to 8 are
    // saved.
    const std::uint32_t fixed = vmModuleImportCount(vm, m) + sectionOf(vm, m).siblingNames().count;
    const std::uint32_t n = m->slotCount > fixed ? m->slotCount - fixed : 0;
    const std::uint32_t info = infoRecordOf(vm, m);
    std::uint32_t list = vmModuleListRecord(vm, m);
    if (n > 0) {
        // Eight header bytes and 2 per slot, rounded up to a multiple of 4: n = 3 gives 14, stored
        // as 16 with zero padding. The comparison below covers the 14 bytes that count.
        std::vector<std::uint8_t> bytes((2 * n + 8 + 3) & ~3u, 0);
        wrU32(&bytes[0], kListRecordTag);
        wrU16(&bytes[4], static_cast<std::uint16_t>(m->codeRecordHandle));
        wrU16(&bytes[6], static_cast<std::uint16_t>(n));
        for (std::uint32_t i = 0; i < n; ++i) wrU16(&bytes[8 + 2 * i], m->slotIndexes[fixed + i]);
        const auto stored = vmStoredRecord(vm, list);
        const bool same = list && stored.size() >= 2 * n + 8 &&
                          std::equal(bytes.begin(), bytes.begin() + 2 * n + 8, stored.begin());
        // An equal stored list is kept, which saves a flash write.
        if (!same) {
            const std::uint32_t pool = newPoolRecord(vm, bytes);
            if (!pool) return status::kOutOfMemory;
            if (list && vm->host->replaceOrphan(vm->host->fixupsDb(), list, pool)) {
                // the record keeps its handle
            } else {
                vm->host->addOrphan(vm->host->fixupsDb(), pool);
                list = pool;
                // The list has a new handle, so the module-info record must be rewritten even if
                // the caller did not ask for it.
                rewrite = true;
            }
        }
    }
    if (rewrite && info &&
        !vmRewriteModuleInfoHeader(vm, info, m->vtableRecordHandle, m->fieldRefRecordHandle, list))
        return status::kOutOfMemory;
    return status::kOk;
}

VmStatus vmCommitDataRecord(VmInstance* vm, VmModule* m) {
    if (!m->altDataRecordHandle) return status::kOk;
    // The new bytes go under the old handle, so dataRecordHandle stays right and the pool handle
    // is given up.
    if (!vm->host->replaceOrphan(vm->host->byteDataDb(), m->dataRecordHandle, m->altDataRecordHandle))
        return status::kOutOfMemory;
    m->altDataRecordHandle = 0;
    vmModuleSyncPointers(m, vm);
    return status::kOk;
}

void vmDropNewDataRecord(VmInstance* vm, VmModule* m) {
    if (!m->altDataRecordHandle) return;
    // Nothing was filed, so the record is freed and not deleted from a database. The pointers are
    // synced afterwards, as they must not stay in the freed bytes.
    vm->host->freeRecord(m->altDataRecordHandle);
    m->altDataRecordHandle = 0;
    vmModuleSyncPointers(m, vm);
}

// For records filed in the fixups database; unfiled ones go through freePoolRecord. A zero handle
// or a record already gone is accepted.
void vmDeleteFixupRecord(VmInstance* vm, std::uint32_t handle) {
    if (handle == 0 || !vm->host->recordExists(handle)) return;
    vm->host->deleteRecord(vm->host->fixupsDb(), handle);
}

void vmModuleSetErrorText(VmInstance* vm, VmModule* m, const char* text) {
    // The old text is freed first, so `text` must not be m->errorText itself. If the allocation
    // below fails, the module is left without a text.
    vmModuleClearErrorText(vm, m);
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    auto* copy = static_cast<char*>(vmTransientHeapAlloc(&vm->transient, length + 1, kErrorTextTag));
    if (!copy) return;
    std::memcpy(copy, text, length + 1);
    m->errorText = copy;
}

void vmModuleClearErrorText(VmInstance* vm, VmModule* m) {
    if (m->errorText) vmTransientHeapFree(&vm->transient, const_cast<char*>(m->errorText));
    m->errorText = nullptr;
}

bool vmRestoreListedSlots(const VmInstance* vm, VmModule* m, std::uint32_t list) {
    const std::uint32_t fixed = vmModuleImportCount(vm, m) + sectionOf(vm, m).siblingNames().count;
    const auto stored = vmStoredRecord(vm, list);
    // Nothing to restore counts as success. A slotCount other than `fixed` means the extra slots
    // are already there, and appending them again would duplicate them.
    if (!list || m->slotCount != fixed || stored.size() < 8) return true;
    const std::uint32_t n = rdU16(stored.data() + 6);
    // The count comes from the record, so it is checked against the record's own length, the slot
    // table's capacity and the one-byte slot range. With fixed = 250, n = 5 still fits, its last
    // slot being 254; n = 6 would need slot 255, which means none.
    if (stored.size() < 8 + 2 * std::size_t{n} || fixed + n > m->slotCapacity || fixed + n > kLinkSlotLimit) return false;
    for (std::uint32_t i = 0; i < n; ++i) m->slotIndexes[fixed + i] = rdU16(stored.data() + 8 + 2 * i);
    m->slotCount = static_cast<std::uint16_t>(fixed + n);
    return true;
}

std::uint32_t vmModuleListRecord(const VmInstance* vm, const VmModule* m) {
    const std::uint32_t info = infoRecordOf(vm, m);
    return info ? ownedRecord(vm, m, rdU32(vmStoredRecord(vm, info).data() + 16), 4) : 0;
}

// --- the checks between modules --------------------------------------------------------------

bool vmFixupsCurrent(VmInstance* vm, VmModule* m, std::uint32_t importGeneration) {
    // Decides whether the stored fixups can be used as they are. On the way it also drops stale
    // handles and restores the listed slots, so a true result leaves the module ready for use.
    const std::uint32_t info = infoRecordOf(vm, m);
    std::uint32_t vtable = m->vtableRecordHandle, fieldRef = m->fieldRefRecordHandle, list = 0;
    // The handles in the module-info record take precedence over those the module holds in memory.
    if (info) {
        const auto bytes = vmStoredRecord(vm, info);
        vtable = rdU32(bytes.data() + 8);
        fieldRef = rdU32(bytes.data() + 12);
        list = rdU32(bytes.data() + 16);
    }
    // The owner field is at 8 in a VTable record, whose bytes 4 to 7 hold the generation, and at 4
    // in the other two.
    const std::uint32_t keptVTable = ownedRecord(vm, m, vtable, 8);
    const std::uint32_t keptFieldRef = ownedRecord(vm, m, fieldRef, 4);
    const std::uint32_t keptList = ownedRecord(vm, m, list, 4);
    // True for a handle that named something but did not survive the ownership check; the header
    // is then rewritten so that the stale handle is not met again.
    const auto dropped = [](std::uint32_t before, std::uint32_t after) { return before != 0 && before != kNoRecord && after == 0; };
    if (info && (dropped(vtable, keptVTable) || dropped(fieldRef, keptFieldRef) || dropped(list, keptList)))
        vmRewriteModuleInfoHeader(vm, info, keptVTable, keptFieldRef, keptList);
    m->vtableRecordHandle = keptVTable;
    m->fieldRefRecordHandle = keptFieldRef;
    if (!keptVTable) m->vtables = nullptr;
    if (!keptFieldRef) m->referenceMaps = nullptr;
    vmModuleSyncPointers(m, vm);
    if (!keptVTable || !keptFieldRef) return false;
    // Linked code may name slots from the list record, so without them the fixups are unusable
    // even if their generation fits.
    if (!vmRestoreListedSlots(vm, m, keptList)) return false;
    const std::uint32_t g = vmModuleVTableGeneration(vm, m);
    // The module must have been linked no earlier than its imports, and in a link that has since
    // raised the generation. If an import was stamped 7, a module stamped 5 is stale; relinked at
    // 8, with the generation then raised to 9, it passes as 7 <= 8 and 8 < 9.
    return importGeneration <= g && g < vm->linkGeneration;
}

bool vmCheckSiblingSet(VmInstance* vm, const VmModule* m, std::uint32_t slot, const VmModule* sibling) {
    const std::string name = nameOf(m);
    if (!sibling) {
        // Sibling slots follow the imports, so slot 5 of a module with 4 imports is name 1.
        const std::uint32_t index = slot - vmModuleImportCount(vm, m);
        setDetail(vm, "Module '" + name + "' references undefined sibling module '" + siblingName(vm, m, index) + "'.");
        return false;
    }
    if (codeTimestamp(vm, m) != codeTimestamp(vm, sibling)) {
        setDetail(vm, "Module '" + name + "' does not match codfile timestamp of sibling module '" + nameOf(sibling) + "'.");
        return false;
    }
    if (siblingNames(vm, m) != siblingNames(vm, sibling)) {
        setDetail(vm, "Module '" + name + "' does not match sibling set with module '" + nameOf(sibling) + "'.");
        return false;
    }
    return true;
}

// Links what the module depends on and reports the highest VTable generation found there, which
// vmFixupsCurrent compares with the module's own.
VmStatus vmLinkImports(VmInstance* vm, VmModule* m, const LinkServices& services, std::uint32_t* maxGeneration) {
    *maxGeneration = 0;
    const std::uint32_t imports = vmModuleImportCount(vm, m);
    const auto fail = [&](std::uint32_t slot, VmStatus s) {
        // The slot is marked removed, so the loop below passes over it if it is walked again.
        m->slotIndexes[slot] = kRemovedModule;
        return s;
    };
    for (std::uint32_t i = 1; i < imports && i < m->slotCount; ++i) {
        const std::uint32_t index = m->slotIndexes[i];
        // Siblings are linked together as one set by vmLinkModule; following one from here would
        // lead back into the set being linked.
        if (index == kRemovedModule || vmModuleIsSiblingOf(vm, m, index)) continue;
        VmModule* p = vmModuleTableGet(vm, index);
        // An import that is missing, not importable or not brittle where it
        // must be has no detail of its own: the buffer is cleared so that
        // no earlier text passes for it.
        if (!p || !(codeFlags(vm, p) & kCodeImportable) || (vmModuleIsBrittle(m) && !vmModuleIsBrittle(p))) {
            vm->textBuffer[0] = '\0';
            return fail(i, kLinkFailed);
        }
        // A brittle module accepts just the build of the import whose timestamp its own data
        // section holds for this slot; the raw header bytes are compared.
        if (vmModuleIsBrittle(m)) {
            const auto expected = sectionOf(vm, m).importTimestamp(i);
            const auto actual = vmStoredRecord(vm, p->codeRecordHandle);
            if (!expected || actual.size() < kModuleHeaderSize ||
                !std::equal(expected->begin(), expected->end(), actual.begin() + kHeaderTimestamp)) {
                setDetail(vm, "Brittle timestamp mismatch with '" + nameOf(p) + "'.");
                return fail(i, kLinkFailed);
            }
        }
        std::uint32_t generation = 0;
        if (const VmStatus s = vmLinkModule(vm, p, services, &generation)) return fail(i, s);
        *maxGeneration = std::max(*maxGeneration, generation);
    }
    // Only the head goes on to the other members. The recursive call below is for a member that is
    // not the head, so it links that member's imports and ends here.
    if (!isSiblingHead(vm, m)) return status::kOk;
    // Starts one past the head's own slot, whose imports were linked above.
    for (std::uint32_t i = imports + 1; i < m->slotCount; ++i) {
        VmModule* q = moduleAtSlot(vm, m, i);
        if (!vmCheckSiblingSet(vm, m, i, q)) return fail(i, kLinkFailed);
        std::uint32_t generation = 0;
        if (const VmStatus s = vmLinkImports(vm, q, services, &generation)) return fail(i, s);
        *maxGeneration = std::max(*maxGeneration, generation);
    }
    return status::kOk;
}

// --- verification and signing ----------------------------------------------------------------

bool vmModuleIsSigned(VmInstance* vm, const VmModule* m) {
    const ClassAccessRequest request{vm, kUnprotected, m->codeRecordHandle, 0, 0, kNoClass};
    return vm->host->checkReference(vmCurrentThreadRecord(vm), &request);
}

std::string vmSigningRuleFailure(VmInstance* vm, const VmModule* m, bool callsNatives) {
    VmThread* thread = vmCurrentThreadRecord(vm);
    const std::string name = nameOf(m);
    std::string detail;
    // The rules are tried in turn and a later one overwrites the text of an earlier one, so the
    // last rule broken is reported. An empty result means that none was.
    if (callsNatives && !vmModuleIsSigned(vm, m)) detail = "Unsigned module '" + name + "' may not call a native method.";
    if (vmModuleFlag(m, modflag::kSpecialPackage) && !vmModuleIsSigned(vm, m)) {
        detail = "Unsigned module '" + name +
                 "' may not contain classes in com.kov (except com.kov.samples), net.kov, net.zephra, "
                 "java or javax.microedition packages";
    }
    // The host's KRT questions take a writable module; they only read it.
    VmModule* asked = const_cast<VmModule*>(m);
    if (!vm->host->isKrtSigned(thread, asked) && vm->host->dependsOnKrtModule(thread, asked))
        detail = "Module '" + name + "' must be signed with the KOV Runtime Code Signing Key (KRT).";
    return detail;
}

VmStatus vmVerifyAndCheckSigning(VmInstance* vm, VmModule* m) {
    const VmTimedStep timed(vm, kLinkPassTimeMark, passcounter::kVerification);
    const ModuleVerification v = vmLinkCheckModule(vm, m);
    bool failed = false;
    // The signing rules are looked at only when the verifier found no error, since they use its
    // finding on native calls.
    if (v.error != 0) {
        setDetail(vm, v.text);
        failed = true;
    } else if (const std::string detail = vmSigningRuleFailure(vm, m, v.callsNatives); !detail.empty()) {
        setDetail(vm, detail);
        failed = true;
    }
    if (!failed) {
        m->flags |= linkflag::kVerified;
        return status::kOk;
    }
    // Without its VTable record the module's fixups are not current at the
    // next start, so it is verified again rather than taken as it is.
    vmDeleteFixupRecord(vm, m->vtableRecordHandle);
    m->vtableRecordHandle = 0;
    m->vtables = nullptr;
    if (const std::uint32_t info = infoRecordOf(vm, m)) vmRewriteModuleInfoHeader(vm, info, 0, 0, 0);
    vmModuleSyncPointers(m, vm);
    return kLinkFailed;
}

// --- the link --------------------------------------------------------------------------------

VmStatus vmLinkModule(VmInstance* vm, VmModule* m, const LinkServices& services, std::uint32_t* generation) {
    const std::uint32_t imports = vmModuleImportCount(vm, m);
    const bool siblings = vmModuleHasSiblings(vm, m);
    // A member that is not the head hands the link over to the head, so the set is linked as one
    // and its generation is kept in one place.
    if (siblings && !isSiblingHead(vm, m)) {
        VmModule* head = moduleAtSlot(vm, m, imports);
        if (!vmCheckSiblingSet(vm, m, imports, head)) return linkFailed(vm, m, kLinkFailed);
        return vmLinkModule(vm, head, services, generation);
    }
    // Equal generations mean that nothing was relinked since this module was last checked, so the
    // whole block can be skipped.
    if (m->linkedGeneration != vm->linkGeneration) {
        VmBusyScope busy(vm, 1);
        if (vmModuleFlag(m, linkflag::kUnusable)) return linkFailed(vm, m, unusable(vm, m));
        std::vector<Member> members;
        if (siblings) {
            for (std::uint32_t s = imports; s < m->slotCount; ++s) {
                VmModule* member = moduleAtSlot(vm, m, s);
                if (member && vmModuleFlag(member, linkflag::kUnusable))
                    return linkFailed(vm, m, unusable(vm, member));
                members.push_back({member});
            }
        } else {
            members.push_back({m});
        }
        std::uint32_t importGeneration = 0;
        // Imports come first because their generations decide whether this module's own fixups are
        // still current.
        if (const VmStatus s = vmLinkImports(vm, m, services, &importGeneration)) return linkFailed(vm, m, s);

        // One stale or absent member is enough to relink the whole set.
        const bool current = std::all_of(members.begin(), members.end(), [&](const Member& w) {
            return w.m && vmFixupsCurrent(vm, w.m, importGeneration);
        });
        if (!current) {
            vmWriteAndLog(vm, ("VM:LINK " + nameOf(m) + "\n").c_str());
            vmSetStateFlag(vm, vmstate::kRelinkPending);
            if (std::any_of(members.begin(), members.end(), [](const Member& w) { return w.m == nullptr; })) {
                setDetail(vm, "Module '" + nameOf(m) + "' references undefined sibling module '" +
                                  siblingName(vm, m, 0) + "'.");
                return linkFailed(vm, m, kLinkFailed);
            }
            if (const VmStatus s = runPasses(vm, members, services)) return linkFailed(vm, m, s);
            if (!siblings) vm->host->codeCrcAdd(m->codeRecordHandle);
            // These checks run only after a relink. When verification fails, the VTable record is
            // deleted, so the module does not count as current later without being checked again.
            for (const Member& w : members)
                if (const VmStatus s = checkSecureApi(vm, w.m)) return linkFailed(vm, m, s);
            for (const Member& w : members)
                if (const VmStatus s = vmVerifyAndCheckSigning(vm, w.m)) return linkFailed(vm, m, s);
            // Makes the records stamped in this link count as finished, and makes other modules
            // check their imports again at their next link.
            vm->linkGeneration += 1;
        }
        vmModuleSyncPointers(m, vm);
        // Taken after the raise above; with the earlier value the module would look unlinked at
        // once.
        m->linkedGeneration = vm->linkGeneration;
    }
    if (generation) *generation = vmModuleVTableGeneration(vm, m);
    return status::kOk;
}

} // namespace tarnel::jvm
