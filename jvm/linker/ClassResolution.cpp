/*
 * Finds classes by packed name across a module's link table and rewrites the {slot, class}
 * references of a data section between compiled and linked form. Linking has a fixed order:
 * vmResolveAllClassRefs fills bytes 6 and 7 of the class-reference entries, then
 * vmTranslateClassRefs copies those bytes into the references that name the entries. Unlinking
 * reads the same bytes in vmUntranslateClassRefs, so vmClearClassRefs, which wipes them, has to
 * come last. Sections are edited in place, and a failed pass leaves its earlier edits behind.
 */
#include "jvm/linker/ClassResolution.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/TypeLists.h"
#include "jvm/linker/VmText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm {

bool vmModuleIsBrittle(const VmModule* m) {
    return m->recordAddress != 0 && (rdU16(vmModuleRecordBytes(m) + 42) & (1u << 4)) != 0;
}

std::uint32_t vmModuleImportCount(const VmInstance* vm, const VmModule* m) {
    return DataSectionReader(vmModuleDataBytes(vm, m)).importCount();
}

// At least two slots must follow the imports. With 3 imports in slots 0 to 2, a slotCount of 4
// still gives false and 5 gives true.
bool vmModuleHasSiblings(const VmInstance* vm, const VmModule* m) {
    return vmModuleImportCount(vm, m) + 1 < m->slotCount;
}

// Falls back to m itself when it has no siblings or when the head's slot is removed, so the result
// is usable without a null test.
const VmModule* vmModuleSiblingHead(const VmInstance* vm, const VmModule* m) {
    if (!vmModuleHasSiblings(vm, m)) return m;
    const VmModule* head = vmModuleAtSlot(vm, m, vmModuleImportCount(vm, m));
    return head ? head : m;
}

bool vmModuleIsSiblingOf(const VmInstance* vm, const VmModule* m, std::uint32_t moduleIndex) {
    if (!vmModuleHasSiblings(vm, m)) return false;
    for (std::uint32_t s = vmModuleImportCount(vm, m); s < m->slotCount; ++s)
        if (m->slotIndexes[s] == moduleIndex) return true;
    return false;
}

const VmModule* vmModuleAtSlot(const VmInstance* vm, const VmModule* m, std::uint32_t slot) {
    if (slot >= m->slotCount || m->slotIndexes[slot] == kRemovedModule) return nullptr;
    return vmModuleTableGet(vm, m->slotIndexes[slot]);
}

namespace {

// State of one lookup. visited grows over the whole recursion, so each name needs a new Search; a
// reused one would skip modules it had already seen.
struct Search {
    const VmInstance* vm;
    std::string_view package, name;
    std::vector<std::uint32_t> visited;

    std::optional<ClassRef> inModule(const VmModule* q) {
        const DataSectionReader ds(vmModuleDataBytes(vm, q));
        for (std::uint32_t i = 0; i < ds.classCount() && ds.ok(); ++i) {
            const std::uint32_t d = ds.classDescriptor(i);
            if (ds.ok() && ds.name(ds.u16(d + descfield::kName)) == name &&
                ds.name(ds.u16(d + descfield::kPackage)) == package)
                return vmMakeClassRef(q->moduleIndex, i);
        }
        return std::nullopt;
    }

    std::optional<ClassRef> from(const VmModule* q) {
        if (!q || std::find(visited.begin(), visited.end(), q->moduleIndex) != visited.end()) return std::nullopt;
        const VmModule* head = vmModuleSiblingHead(vm, q);
        // The redirect comes before q is marked visited, so that the head's pass still searches q
        // as a member. Marking q first would leave it out.
        if (head != q) return from(head);
        visited.push_back(q->moduleIndex);
        if (auto found = inModule(q)) return found;
        const std::uint32_t imports = vmModuleImportCount(vm, q);
        std::vector<const VmModule*> siblings;
        if (vmModuleHasSiblings(vm, q))
            for (std::uint32_t s = imports; s < q->slotCount; ++s)
                if (const VmModule* member = vmModuleAtSlot(vm, q, s); member && member != q) siblings.push_back(member);
        for (const VmModule* member : siblings) {
            if (std::find(visited.begin(), visited.end(), member->moduleIndex) != visited.end()) continue;
            // Members are searched with inModule because from would redirect them to the head,
            // which is already visited, and find nothing.
            visited.push_back(member->moduleIndex);
            if (auto found = inModule(member)) return found;
        }
        auto importsOf = [&](const VmModule* owner) -> std::optional<ClassRef> {
            const std::uint32_t count = vmModuleImportCount(vm, owner);
            for (std::uint32_t s = 1; s < count; ++s) {
                const VmModule* imported = vmModuleAtSlot(vm, owner, s);
                if (!imported || vmModuleIsSiblingOf(vm, owner, imported->moduleIndex)) continue;
                if (auto found = from(imported)) return found;
            }
            return std::nullopt;
        };
        if (auto found = importsOf(q)) return found;
        // Covers members that the loop above skipped as visited too, since their imports may still
        // be unsearched.
        for (const VmModule* member : siblings)
            if (auto found = importsOf(member)) return found;
        return std::nullopt;
    }
};

void appendUnpacked(std::string& out, std::string_view packed) {
    // The copy supplies the terminating zero that a string_view does not promise.
    const std::string name(packed);
    char text[128];
    vmUnpackName(reinterpret_cast<const std::uint8_t*>(name.c_str()), text, sizeof text);
    out += text;
}

} // namespace

std::optional<ClassRef> vmResolveClassRef(VmInstance* vm, const VmModule* q, std::string_view package,
                                          std::string_view name) {
    Search search{vm, package, name, {}};
    if (auto found = search.from(q)) return found;
    std::string detail = "Class '";
    if (!package.empty()) {
        appendUnpacked(detail, package);
        detail += '.';
    }
    appendUnpacked(detail, name);
    detail += "' not found.";
    vmCopyTextBounded(vmTextBuffer(vm), detail.c_str(), sizeof vm->textBuffer);
    return std::nullopt;
}

VmStatus vmResolveAllClassRefs(VmInstance* vm, VmModule* m, std::span<std::uint8_t> section) {
    const DataSectionReader ds(section);
    const EntryRun refs = ds.classRefs();
    if (!ds.ok()) return kLinkFailed;
    const bool brittle = vmModuleIsBrittle(m);
    for (std::uint32_t i = 0; i < refs.count; ++i) {
        // Bytes 6 and 7 of the 8-byte entry receive the result. Entry 3 starts at refs.start + 24,
        // so its result goes to + 30 and + 31.
        const std::uint32_t entry = refs.start + 8 * i;
        const std::uint16_t slot = ds.u16(entry);
        const auto package = ds.name(ds.u16(entry + 2));
        const auto name = ds.name(ds.u16(entry + 4));
        // Only import slots are accepted here; a sibling slot past the imports gives no module and
        // fails the link.
        const VmModule* q = slot < ds.importCount() ? vmModuleAtSlot(vm, m, slot) : nullptr;
        if (!ds.ok() || !package || !name || !q) return kLinkFailed;
        const auto found = vmResolveClassRef(vm, q, *package, *name);
        if (!found) {
            section[entry + 6] = 255;
            return kLinkFailed;
        }
        const std::uint32_t foundModule = vmClassRefModuleIndex(*found);
        // Byte 7 still holds the compiled class index, so this test has to precede the writes
        // below. Translation keeps the compiled index of brittle and sibling references, so a
        // class that moved from index 4 to 5 would otherwise be linked wrongly.
        if (slot != 0 && (brittle || vmModuleIsSiblingOf(vm, m, foundModule)) &&
            vmClassRefClassIndex(*found) != section[entry + 7])
            return kLinkFailed;
        const LocalClassRef local = vmLocalClassRefOf(vm, m, *found);
        section[entry + 6] = local.slot;
        section[entry + 7] = local.classIndex;
    }
    return status::kOk;
}

namespace {

// Rewrites each reference of one section in the direction that reset selects. A reference must be
// translated once only, as a second pass would read linked bytes as compiled ones.
class Translator {
public:
    Translator(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section, bool reset,
               const std::vector<std::array<std::uint8_t, 2>>* oldRefs = nullptr)
        : vm_(vm), m_(m), section_(section), ds_(section), brittle_(vmModuleIsBrittle(m)), reset_(reset),
          oldRefs_(oldRefs) {}

    // Translates the reference at `at`; false when it names no entry.
    bool translate(std::uint32_t at) {
        if (!platform::fitsWithin<std::size_t>(at, 2, section_.size())) return false;
        if (reset_) return untranslate(at);
        const std::uint8_t slot = section_[at], index = section_[at + 1];
        if (slot == 255) return true;  // none
        if (ds_.layout() == 0) {  // every reference names the module itself
            section_[at] = 0;
            return true;
        }
        // A section linked before may hold slots past the imports, so relinking has to branch off
        // before the importCount test.
        if (oldRefs_) return retranslate(at);
        if (slot >= ds_.importCount() || slot >= m_->slotCount || m_->slotIndexes[slot] == kRemovedModule) return false;
        if (slot == 0 || brittle_ || vmModuleIsSiblingOf(vm_, m_, m_->slotIndexes[slot])) return true;
        const EntryRun refs = ds_.classRefs();
        // The reference has one byte for the entry number, so it gives only the low 8 bits. {slot
        // 2, index 5} tries entries 5, 261, 517 and so on, and takes the first whose module slot
        // is 2.
        for (std::uint32_t j = index; j < refs.count; j += 256) {
            const std::uint32_t entry = refs.start + 8 * j;
            if (ds_.u16(entry) == slot) {
                section_[at] = section_[entry + 6];
                section_[at + 1] = section_[entry + 7];
                return true;
            }
        }
        return false;
    }

    // A linked reference of a section linked before: one to the module
    // itself, of a brittle module or to a sibling stays; any other is the
    // resolution of the class-reference entry it was before.
    bool retranslate(std::uint32_t at) {
        const std::uint8_t slot = section_[at], index = section_[at + 1];
        if (slot >= m_->slotCount) return false;
        const std::uint32_t module = m_->slotIndexes[slot];
        if (module == kRemovedModule) return false;
        if (module == m_->moduleIndex || brittle_ || vmModuleIsSiblingOf(vm_, m_, module)) return true;
        const EntryRun refs = ds_.classRefs();
        // Element j of oldRefs belongs to entry j. If entry 4 was {3, 9} and now holds {3, 11}, a
        // reference {3, 9} becomes {3, 11}.
        for (std::uint32_t j = 0; j < refs.count && j < oldRefs_->size(); ++j) {
            if ((*oldRefs_)[j] != std::array<std::uint8_t, 2>{slot, index}) continue;
            const std::uint32_t entry = refs.start + 8 * j;
            section_[at] = section_[entry + 6];
            section_[at + 1] = section_[entry + 7];
            return true;
        }
        return false;
    }

    // Linked form back to compiled form.
    bool untranslate(std::uint32_t at) {
        const std::uint8_t slot = section_[at], index = section_[at + 1];
        if (slot == 255) return true;
        if (slot >= m_->slotCount) return false;
        const std::uint32_t module = m_->slotIndexes[slot];
        if (module == m_->moduleIndex) {
            section_[at] = 0;
            return true;
        }
        if (ds_.layout() == 0) return false;
        if (brittle_ || vmModuleIsSiblingOf(vm_, m_, module)) {
            // Only the slot changes, as the class index was never translated. A sibling in slot 6
            // whose module is also import 2 gets slot 2.
            for (std::uint32_t s = 1; s < ds_.importCount() && s < m_->slotCount; ++s)
                if (m_->slotIndexes[s] == module) {
                    section_[at] = static_cast<std::uint8_t>(s);
                    return true;
                }
            return false;
        }
        const EntryRun refs = ds_.classRefs();
        for (std::uint32_t j = 0; j < refs.count; ++j) {
            const std::uint32_t entry = refs.start + 8 * j;
            // Relies on bytes 6 and 7 as the link left them. The entry number is cut to its low
            // byte, so j = 261 is stored as 5, the form that translate steps through by 256.
            if (section_[entry + 6] == slot && section_[entry + 7] == index) {
                section_[at] = static_cast<std::uint8_t>(ds_.u16(entry));
                section_[at + 1] = static_cast<std::uint8_t>(j);
                return true;
            }
        }
        return false;
    }

    // Walks the type lists, which lie back to back. A class type takes three bytes, its code and a
    // reference; an array type takes two and other types one. The test against listEnd keeps a
    // reference from running into the next list.
    bool typeListArea() {
        std::uint32_t at = ds_.typeListsStart();
        const std::uint32_t end = ds_.typeListsEnd();
        if (at > end || end > section_.size()) return false;
        while (at < end) {
            const auto length = vmTypeListLengthIn(section_.subspan(at, end - at));
            if (!length) return false;
            const std::uint32_t listEnd = at + *length;
            std::uint32_t p = at + vmTypeListFirstTypeByte(section_[at]);
            while (p < listEnd) {
                const std::uint8_t code = section_[p] & 0x0F;
                if (vmIsClassTypeCode(code)) {
                    if (p + 3 > listEnd || !translate(p + 1)) return false;
                    p += 3;
                } else {
                    p += code == typecode::kArray ? 2 : 1;
                }
            }
            at = listEnd;
        }
        return true;
    }

    // A class without a superclass has slot 255 there, which passes through unchanged in both
    // directions.
    bool classes() {
        for (std::uint32_t i = 0; i < ds_.classCount(); ++i) {
            const std::uint32_t d = ds_.classDescriptor(i);
            if (!ds_.ok() || !translate(d + descfield::kSuper)) return false;
            const EntryRun interfaces = ds_.interfaces(d);
            for (std::uint32_t k = 0; k < interfaces.count; ++k)
                if (!translate(interfaces.start + 2 * k)) return false;
        }
        const EntryRun methods = ds_.interfaceMethodRefs();
        for (std::uint32_t k = 0; k < methods.count; ++k)
            if (!translate(methods.start + 8 * k)) return false;
        return ds_.ok();
    }

private:
    const VmInstance* vm_;
    const VmModule* m_;
    std::span<std::uint8_t> section_;
    DataSectionReader ds_;
    bool brittle_;
    bool reset_;
    // Null except when relinking; not consulted when reset_ is set.
    const std::vector<std::array<std::uint8_t, 2>>* oldRefs_;
};

} // namespace

// For relinking, the caller has to save bytes 6 and 7 of the entries in oldRefs before
// vmResolveAllClassRefs overwrites them.
VmStatus vmTranslateClassRefs(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section,
                              const std::vector<std::array<std::uint8_t, 2>>* oldRefs) {
    Translator t(vm, m, section, false, oldRefs);
    return t.typeListArea() && t.classes() ? status::kOk : kLinkFailed;
}

VmStatus vmUntranslateClassRefs(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section) {
    Translator t(vm, m, section, true);
    return t.typeListArea() && t.classes() ? status::kOk : kLinkFailed;
}

void vmClearClassRefs(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section) {
    const DataSectionReader ds(section);
    const EntryRun refs = ds.classRefs();
    const bool brittle = vmModuleIsBrittle(m);
    for (std::uint32_t j = 0; j < refs.count && ds.ok(); ++j) {
        const std::uint32_t entry = refs.start + 8 * j;
        const std::uint8_t slot = section[entry + 6];
        const std::uint32_t module = slot < m->slotCount ? m->slotIndexes[slot] : kRemovedModule;
        // The class byte is kept where a later vmResolveAllClassRefs may compare it with the class
        // it finds. A sibling's {4, 9} becomes {0, 9}; an unrelated module's {2, 9} becomes {0, 0}
        // unless m is brittle, and a failed {255, 9} becomes {0, 0}.
        const bool keepClass = slot != 255 && (module == m->moduleIndex || vmModuleIsSiblingOf(vm, m, module) ||
                                               (brittle && slot < ds.importCount()));
        section[entry + 6] = 0;
        if (!keepClass) section[entry + 7] = 0;
    }
}

} // namespace tarnel::jvm
