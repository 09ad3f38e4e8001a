/*
 * Runs the bytecode verifier over a module in two settings: over a bare pair of code and data
 * records, and over a module loaded in the VM together with the modules it reaches. The verifier
 * asks its questions through the VerifierModule interface; one view answers from the two records
 * alone, the other from the module table and the stored records. Both decode classes with the same
 * function and keep the decoded copies as long as the view lives. A context is set up, run, asked
 * for its results and then released, in that order.
 */
#include "jvm/linker/ModuleVerifier.h"

#include "jvm/core/MemoryStats.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/Verifier.h"
#include "jvm/linker/VerifierErrors.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

namespace err = verifier_error;

namespace {

// Descriptor offsets count from the data section, so these bytes of the data record are cut off
// before such an offset is used.
constexpr std::size_t kRecordHeader = 8;
constexpr std::size_t kVTableHeader = 12;

// The entries of a descriptor list, from list offset `from` to the next
// one, cut where the section ends.
struct ListRun {
    std::size_t start = 0, count = 0;
};
// With the descriptor at 100, offsets 40 and 50 and 4-byte entries, the list runs from 140 to 150
// and holds 2 entries; in a section of 146 bytes it holds 1. Offsets out of order, or a start
// beyond the section, give an empty list, so a caller can read count entries without leaving the
// section.
ListRun listRun(const VerifierClass& c, std::size_t sectionSize, std::size_t from, std::size_t entryBytes) {
    const std::size_t start = std::size_t(c.descriptor) + c.tables[from];
    const std::size_t end = std::size_t(c.descriptor) + c.tables[from + 1];
    if (end <= start || start >= sectionSize) return {start, 0};
    const std::size_t fits = (std::min(end, sectionSize) - start) / entryBytes;
    return {start, std::min((end - start) / entryBytes, fits)};
}

// The file check's view: one module, nothing outside it.
class RecordView : public VerifierModule {
public:
    RecordView(std::span<const std::uint8_t> code, std::span<const std::uint8_t> data) : code_(code), data_(data) {}

    std::span<const std::uint8_t> refetch(VerifierBlock which) override {
        return which == VerifierBlock::Code ? code_ : data_;
    }
    std::uint16_t moduleIndex() override { return 0; }
    unsigned classCount() override { return data_.size() > kRecordHeader + 5 ? data_[kRecordHeader + 5] : 0; }
    // The one module here has index 0, so a reference with anything in its upper 16 bits names no
    // class. A std::map does not move its nodes on insertion, so a pointer handed out earlier
    // stays valid while more classes are added.
    const VerifierClass* classAt(VerifierClassRef ref) override {
        if (ref >> 16 != 0 || (ref & 0xFFFF) >= classCount()) return nullptr;
        auto [it, added] = classes_.try_emplace(ref);
        if (added) it->second = vmVerifierClassOf(section(), 0, ref & 0xFFFF);
        return &it->second;
    }
    // Nothing outside the module is resolved in a file check.
    bool hasGeneralSignature() override { return false; }
    // Returns 0 with no class: unlike selectModule and virtualMethod below, an open class
    // reference does not yield an error number here.
    int resolveLocalClass(std::uint16_t, std::uint16_t, VerifierClassRef& out) override {
        out = kVerifierNoClass;
        return 0;
    }
    int selectModule(std::uint8_t, std::uint16_t&) override { return err::kModuleNotLoaded; }
    std::span<const std::uint8_t> moduleCode(std::uint16_t) override { return {}; }
    std::span<const std::uint8_t> moduleData(std::uint16_t) override { return {}; }
    VerifierClassRef wellKnownClass(VerifierWellKnown) override { return kVerifierNoClass; }
    bool isSibling(std::uint16_t) override { return false; }
    int virtualMethod(VerifierClassRef, unsigned, VerifierMethodRef&) override {
        return err::kVirtualIndexBeyondTable;
    }

private:
    std::span<const std::uint8_t> section() const {
        return data_.size() > kRecordHeader ? data_.subspan(kRecordHeader) : std::span<const std::uint8_t>{};
    }
    std::span<const std::uint8_t> code_, data_;
    std::map<VerifierClassRef, VerifierClass> classes_;
};

// The link check's view of a loaded module and the modules it reaches.
class LoadedView : public VerifierModule {
public:
    LoadedView(VmInstance* vm, const VmModule* m) : vm_(vm), m_(m) {}

    std::span<const std::uint8_t> refetch(VerifierBlock which) override {
        return vmStoredRecord(vm_, which == VerifierBlock::Code ? m_->codeRecordHandle : m_->dataRecordHandle);
    }
    std::uint16_t moduleIndex() override { return m_->moduleIndex; }
    unsigned classCount() override {
        const auto section = sectionOf(m_->moduleIndex);
        return section.size() > 5 ? section[5] : 0;
    }
    // The section is fetched before the cache is asked, so a class decoded earlier is not handed
    // out once its module no longer counts as loaded.
    const VerifierClass* classAt(VerifierClassRef ref) override {
        const std::uint16_t module = std::uint16_t(ref >> 16);
        const auto section = sectionOf(module);
        if (section.size() <= 5 || (ref & 0xFFFF) >= section[5]) return nullptr;
        auto [it, added] = classes_.try_emplace(ref);
        if (added) it->second = vmVerifierClassOf(section, module, ref & 0xFFFF);
        return &it->second;
    }
    bool hasGeneralSignature() override { return vmModuleIsSigned(vm_, m_); }
    // The low byte of localRef is the slot in the link table, the high byte the class index:
    // 0x0302 with module 7 in slot 2 gives 0x00070003. An unresolved slot returns 0 with no class,
    // so a caller has to look at out as well as at the number.
    int resolveLocalClass(std::uint16_t module, std::uint16_t localRef, VerifierClassRef& out) override {
        out = kVerifierNoClass;
        const std::uint8_t slot = localRef & 0xFF;
        if (slot == kUnresolvedSlot) return 0;
        const VmModule* from = vmModuleTableGet(vm_, module);
        if (!from || slot >= from->slotCount || !from->slotIndexes) return err::kLocalClassSlotBeyond;
        const std::uint16_t target = from->slotIndexes[slot];
        if (!loaded(target)) return err::kLocalClassNotLoaded;
        out = VerifierClassRef(target) << 16 | (localRef >> 8);
        return 0;
    }
    // The index is written before the loaded test, so module is also set when kModuleNotLoaded
    // comes back.
    int selectModule(std::uint8_t slot, std::uint16_t& module) override {
        if (slot >= m_->slotCount || !m_->slotIndexes || m_->slotIndexes[slot] >= kFirstChunkModule)
            return err::kModuleSlotBeyond;
        module = m_->slotIndexes[slot];
        return loaded(module) ? 0 : err::kModuleNotLoaded;
    }
    std::span<const std::uint8_t> moduleCode(std::uint16_t module) override {
        const VmModule* other = loaded(module) ? vmModuleTableGet(vm_, module) : nullptr;
        if (!other) return {};
        const auto record = vmStoredRecord(vm_, other->codeRecordHandle);
        if (record.size() < kModuleHeaderSize) return {};
        return record.subspan(kModuleHeaderSize, std::min<std::size_t>(vmModuleCodeSize(other), record.size() - kModuleHeaderSize));
    }
    std::span<const std::uint8_t> moduleData(std::uint16_t module) override { return sectionOf(module); }
    VerifierClassRef wellKnownClass(VerifierWellKnown which) override {
        // Indexed by the enum's value, so the order here must follow VerifierWellKnown.
        static constexpr std::string_view kNames[] = {"Object", "String", "Class", "Throwable"};
        return findClass("java.lang", kNames[static_cast<unsigned>(which)]);
    }
    bool isSibling(std::uint16_t module) override { return vmModuleIsSiblingOf(vm_, m_, module); }
    // The index is tested against the starting class's slot count first, which keeps a bad index
    // apart from a slot for which no method is found. A concrete class ends the walk with its own
    // entry; an abstract one is searched and, without a hit, its superclass is tried with the same
    // index. The bound of 256 steps ends the walk if the superclass chain runs in a circle.
    int virtualMethod(VerifierClassRef cls, unsigned index, VerifierMethodRef& out) override {
        const auto table = tableOf(cls);
        if (!table || index >= table->count) return err::kVirtualIndexBeyondTable;
        // An abstract class keeps the slot numbers of its own virtual
        // methods; the method of a slot is found up its superclass chain.
        for (int depth = 0; depth < 256; ++depth) {
            const VerifierClass* c = classAt(cls);
            const auto t = tableOf(cls);
            if (!c || !t) return err::kVirtualSlotNotFound;
            if (!(c->flags & classflag::kAbstract)) {
                // A concrete table has 4 bytes a slot, the module index and then the method: slot
                // 2 lies at bytes 8 to 11. The entries span runs on to the end of the record, not
                // of this class's table, so the count has to be tested too.
                if (index >= t->count || t->entries.size() < 4 * (index + 1)) return err::kVirtualSlotNotFound;
                out = {rdU16(t->entries.data() + 4 * index), rdU16(t->entries.data() + 4 * index + 2)};
                return 0;
            }
            // Entry i is the slot number of the class's virtual method i. With stored numbers 5
            // and 9 and index 9, the answer is virtualMethods[1].
            for (std::size_t i = 0; i < c->virtualMethods.size() && 2 * i + 2 <= t->entries.size(); ++i) {
                if (rdU16(t->entries.data() + 2 * i) == index) {
                    out = {c->module, c->virtualMethods[i]};
                    return 0;
                }
            }
            VerifierClassRef super = kVerifierNoClass;
            // resolveLocalClass also returns 0 for an unresolved slot, so that end of the chain
            // needs a test of its own.
            if ((c->superclass & 0xFF) == kUnresolvedSlot || resolveLocalClass(c->module, c->superclass, super) != 0)
                return err::kVirtualSlotNotFound;
            cls = super;
        }
        return err::kVirtualSlotNotFound;
    }

private:
    // A class's part of its module's VTable record: the slot count and the
    // stored bytes (method references, or an abstract class's slot numbers).
    struct StoredTable {
        std::uint32_t count = 0;
        std::span<const std::uint8_t> entries;
    };
    // Both offsets count from the content behind the 12-byte header: class 3 has its entries
    // offset at byte 6 and its slot count at countsAt + 6. With an entries offset of 0 the count
    // is returned with no entries, and a lookup then finds no method for the slot.
    std::optional<StoredTable> tableOf(VerifierClassRef cls) const {
        const VmModule* owner = loaded(cls >> 16) ? vmModuleTableGet(vm_, cls >> 16) : nullptr;
        if (!owner) return std::nullopt;
        const auto record = vmStoredRecord(vm_, owner->vtableRecordHandle);
        const auto section = sectionOf(owner->moduleIndex);
        if (record.size() < kVTableHeader || section.size() <= 5) return std::nullopt;
        const auto content = record.subspan(kVTableHeader);
        const DataSectionReader reader(content);
        const std::uint32_t classes = section[5], ci = cls & 0xFFFF;
        if (ci >= classes) return std::nullopt;
        // The header's last word gives where the slot counts start.
        const std::uint32_t countsAt = rdU16(record.data() + 10);
        const std::uint32_t at = reader.u16(2 * ci), count = reader.u16(countsAt + 2 * ci);
        if (!reader.ok()) return std::nullopt;
        StoredTable t{count, {}};
        if (at != 0 && at < content.size()) t.entries = content.subspan(at);
        return t;
    }
    // An entry without a data section header or a code record counts as absent, so the lookups
    // built on this do not reach into a module that is partly set up.
    bool loaded(std::uint32_t index) const {
        const VmModule* m = index < kFirstChunkModule ? vmModuleTableGet(vm_, index) : nullptr;
        return m && m->dataSectionHeader && m->codeRecordHandle != 0;
    }
    std::span<const std::uint8_t> sectionOf(std::uint16_t module) const {
        const VmModule* m = loaded(module) ? vmModuleTableGet(vm_, module) : nullptr;
        if (!m) return {};
        const auto record = vmStoredRecord(vm_, m->dataRecordHandle);
        if (record.size() <= kRecordHeader) return {};
        return record.subspan(kRecordHeader, std::min<std::size_t>(vmModuleDataSize(m), record.size() - kRecordHeader));
    }
    // The class of these names (plain texts) in the module's link table,
    // then in every loaded module.
    VerifierClassRef findClass(std::string_view package, std::string_view name) {
        const auto in = [&](std::uint16_t module) -> VerifierClassRef {
            const auto section = sectionOf(module);
            if (section.size() <= 5) return kVerifierNoClass;
            for (unsigned i = 0; i < section[5]; ++i) {
                const VerifierClass c = vmVerifierClassOf(section, module, i);
                if (matches(section, c.packageName, package) && matches(section, c.name, name))
                    return VerifierClassRef(module) << 16 | i;
            }
            return kVerifierNoClass;
        };
        // The link table goes first, so a class the module links to wins over one of the same
        // names elsewhere.
        for (std::uint16_t slot = 0; slot < m_->slotCount && m_->slotIndexes; ++slot)
            if (const VerifierClassRef c = in(m_->slotIndexes[slot]); c != kVerifierNoClass) return c;
        for (const VmModule* m = vmFirstModule(vm_); m; m = vmModuleNext(vm_, m))
            if (const VerifierClassRef c = in(m->moduleIndex); c != kVerifierNoClass) return c;
        return kVerifierNoClass;
    }
    // The matcher's end position must be the full length of the text, so a match of its beginning
    // alone is refused.
    static bool matches(std::span<const std::uint8_t> section, std::uint16_t at, std::string_view text) {
        const DataSectionReader ds(section);
        const auto packed = ds.name(at);
        if (!packed) return false;
        const std::string plain(text);
        std::uint32_t position = 0;
        const std::string copy(*packed); // zero-terminated for the matcher
        return vmPackedNameMatches(reinterpret_cast<const std::uint8_t*>(copy.c_str()), plain.c_str(), &position) &&
               position == plain.size();
    }

    VmInstance* vm_;
    const VmModule* m_;
    std::map<VerifierClassRef, VerifierClass> classes_;
};

} // namespace

// The numbers are copied out, so the result does not depend on the section staying in place.
// Descriptor and table offsets must be filled in before the first listRun, which reads both.
VerifierClass vmVerifierClassOf(std::span<const std::uint8_t> section, std::uint16_t module, unsigned classIndex) {
    const DataSectionReader ds(section);
    VerifierClass c;
    c.module = module;
    const std::uint32_t d = ds.u16(dsfield::kClassOffsets + 2 * classIndex);
    c.descriptor = std::uint16_t(d);
    c.packageName = ds.u16(d + descfield::kPackage);
    c.name = ds.u16(d + descfield::kName);
    c.superclass = ds.u16(d + descfield::kSuper);
    c.staticBase = ds.u16(d + cdesc::kStaticSlot);
    c.staticInitialiser = ds.u16(d + descfield::kClinit);
    c.constructor = ds.u16(d + descfield::kInit);
    c.instanceWords = ds.u16(d + descfield::kInstanceWords);
    c.flags = ds.u16(d + descfield::kFlags);
    // Offsets 0 to 2 start the method lists, 3 and 4 the instance and static fields, 5 the
    // interfaces, 6 and 7 the flag bytes of the two field lists. A list stores no length; it ends
    // where the next offset points, so 6 also closes the interfaces.
    for (std::size_t t = 0; t < c.tables.size(); ++t) c.tables[t] = ds.u16(d + descfield::kVirtualMethods + 2 * std::uint32_t(t));
    const std::size_t size = section.size();
    std::vector<std::uint16_t>* methods[] = {&c.virtualMethods, &c.instanceMethods, &c.staticMethods};
    for (std::size_t list = 0; list < 3; ++list) {
        const ListRun run = listRun(c, size, list, 2);
        for (std::size_t i = 0; i < run.count; ++i) methods[list]->push_back(ds.u16(std::uint32_t(run.start + 2 * i)));
    }
    const ListRun fields = listRun(c, size, 3, 4);
    for (std::size_t i = 0; i < fields.count; ++i) {
        const std::uint32_t at = std::uint32_t(fields.start + 4 * i);
        // Flags lie apart from the entries, one byte a field: with d 200 and tables[6] 60, field 2
        // has its byte at 262. A flag beyond the section reads as 0 and the field is kept.
        const std::size_t flag = std::size_t(d) + c.tables[6] + i;
        c.instanceFields.push_back({ds.u16(at), ds.u16(at + 2), 0, flag < size ? section[flag] : std::uint8_t(0)});
    }
    // Static entries are 6 bytes long; their third word has no counterpart in an instance entry,
    // where 0 is filled in.
    const ListRun statics = listRun(c, size, 4, 6);
    for (std::size_t i = 0; i < statics.count; ++i) {
        const std::uint32_t at = std::uint32_t(statics.start + 6 * i);
        const std::size_t flag = std::size_t(d) + c.tables[7] + i;
        c.staticFields.push_back({ds.u16(at), ds.u16(at + 2), ds.u16(at + 4), flag < size ? section[flag] : std::uint8_t(0)});
    }
    const ListRun interfaces = listRun(c, size, 5, 2);
    for (std::size_t i = 0; i < interfaces.count; ++i) c.interfaces.push_back(ds.u16(std::uint32_t(interfaces.start + 2 * i)));
    return c;
}

std::uint32_t vmVerifyCodeFile(const std::uint8_t* codeRecord, std::uint32_t codeRecordSize,
                               const std::uint8_t* dataRecord, std::uint32_t dataRecordSize) {
    // A null record becomes an empty span whatever size is passed with it.
    RecordView view({codeRecord, codeRecord ? codeRecordSize : 0}, {dataRecord, dataRecord ? dataRecordSize : 0});
    VerifierContext context;
    vmVerifierInit(context, view, false);
    const int number = vmVerifyModule(context);
    vmVerifierRelease(context);
    return std::uint32_t(number);
}

ModuleVerification vmLinkCheckModule(VmInstance* vm, const VmModule* m) {
    LoadedView view(vm, m);
    VerifierContext context;
    vmVerifierInit(context, view, true);
    ModuleVerification result;
    result.error = std::uint32_t(vmVerifyModule(context));
    // These results are read from the context, so they have to be taken before it is released.
    result.offset = vmVerifierFailingPc(context);
    result.outOfMemory = vmVerifierOutOfMemory(context);
    result.callsNatives = vmVerifierHasNatives(context);
    if (result.error != 0) result.text = vmVerifierFailureText(context, vmModuleDisplayName(m), int(result.error));
    vmVerifierRelease(context);
    return result;
}

// Stops at the first module that fails and returns its number, leaving the modules after it
// unchecked. The closing line is written only when the pass gets through the whole list.
std::uint32_t vmVerifyAllModulesPass(VmInstance* vm) {
    if (!vm) return 19;
    vmOutput(vm, "VM:+V\n");
    for (const VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m)) {
        // Only linked modules hold what the link check reads.
        if (vmModuleFlag(m, modflag::kRamChunk) || !m->codeRecordHandle || m->linkedGeneration == 0) continue;
        std::uint32_t result = 0, reason = 0;
        const ModuleVerification v = vmLinkCheckModule(vm, m);
        // The signing rules come last because they need callsNatives from the verifier's run. The
        // host check and the signing rules both return 61; the traced reason, 0 or 1, tells them
        // apart.
        if (v.error != 0) {
            result = v.error, reason = kVerifierFailedReason;
        } else if (!vm->host->checkModuleReferences(vmCurrentThreadRecord(vm), const_cast<VmModule*>(m))) {
            result = 61, reason = 0;
        } else if (!vmSigningRuleFailure(vm, m, v.callsNatives).empty()) {
            result = 61, reason = 1;
        }
        if (result != 0) {
            vmTraceNumber(vm, "VCPK", reason);
            vmTraceText(vm, "VCPN", vmModuleDisplayName(m));
            return result;
        }
    }
    vmOutput(vm, "VM:-V\n");
    return 0;
}

} // namespace tarnel::jvm
