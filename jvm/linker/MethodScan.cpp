/*
 * Binds calls, static-field accesses and class operands in compiled code to their targets, and
 * undoes this on a reset. A fixup table is either scanned or listed: for a scanned one a fill
 * routine computes a list of values that the instruction scan writes at matching sites, for a
 * listed one fixSites patches the sites the table names. The lists must therefore be filled, with
 * the reset flag set, before vmScanAllMethods runs. During the scan FixupState carries the lists,
 * the class being scanned and a failed flag that collects errors until the final consistency
 * check. Members are found by name and type through a climb over the superclasses shared by
 * methods and static fields.
 */
#include "jvm/linker/MethodScan.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/FieldFixups.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/VirtualTables.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

// Marks a site not bound to a module yet; its symbol word then selects a list entry. Link slots
// that code can name therefore end at 254.
constexpr std::uint8_t kUnboundSlot = 255;
constexpr std::uint16_t kHandlerTableFlag = 1u << 6;  // method flag: a handler table follows the code
// A symbol word of this value asks for no binding, and bindSite leaves such a site as it is.
constexpr std::uint16_t kNoSymbol = 0xFFFF;
// Far calls: {slot, u16} and {slot, class, u16}.
constexpr std::uint16_t kDirectFar = 4, kDirect2Far = 6, kChainFar = 13, kStaticInitFar = 8, kStaticFar = 220;
// Calls within the module: {class index, u16}, with and without the check.
constexpr std::uint16_t kNearInit = 7, kNearInitFree = 219;
// Far static-field accesses: {slot, class, u16}.
constexpr std::uint16_t kPutStaticFar = 106, kPutStaticLongFar = 108, kGetStaticFar = 110, kGetStaticLongFar = 112;

// Operands that start with a module slot: {slot, u16}, {slot, byte, u16}, ...
constexpr std::uint16_t kPushStringFar = 41, kPushStringBFar = 43, kPushConstantFar = 46, kOp48 = 48;
// Operands that start with a LocalClassRef {slot, class}.
constexpr std::uint16_t kClassOperandOpcodes[] = {169, 171, 185, 187, 192, 194, 196, 199, 201, 214};
bool hasClassOperand(std::uint16_t opcode) {
    return std::find(std::begin(kClassOperandOpcodes), std::end(kClassOperandOpcodes), opcode) !=
           std::end(kClassOperandOpcodes);
}

// Puts the slot above the symbol, so an unbound site and a linked one with the same word stay
// apart: slot 255 with symbol 3 gives 0xFF0003, slot 2 gives 0x020003.
std::uint32_t key(std::uint8_t slot, std::uint16_t symbol) { return (std::uint32_t{slot} << 16) | symbol; }

// The slot of m's link table that holds the module; none.
std::optional<std::uint8_t> slotOf(const VmModule* m, const VmModule* target) {
    // Stops before slot 255, which would read as unbound in the code. The first slot that holds
    // the module wins.
    for (std::uint32_t s = 0; s < m->slotCount && s < kUnboundSlot; ++s)
        if (m->slotIndexes[s] == target->moduleIndex) return static_cast<std::uint8_t>(s);
    return std::nullopt;
}

// The next class up from c: its superclass; none at the top.
std::optional<ClassRef> superOf(const VmInstance* vm, ClassRef c) {
    // The top class gives kNoClass as a value, while an empty result means a missing module or
    // malformed section. Callers rely on the difference to tell the end of a chain from a broken
    // one.
    const VmModule* owner = vmClassRefModule(vm, c);
    if (!owner) return std::nullopt;
    const DataSectionReader ds(vmModuleDataBytes(vm, owner));
    const std::uint32_t d = ds.classDescriptor(vmClassRefClassIndex(c));
    const std::uint8_t slot = ds.u8(d + descfield::kSuper);
    if (!ds.ok()) return std::nullopt;
    return slot == 255 ? kNoClass
                       : vmResolveLocalClassRefValue(owner, LocalClassRef{slot, ds.u8(d + descfield::kSuper + 1)});
}

// Whether a call into `target` of the module in `slot` needs no class
// initialisation check from the class `current`.
bool initFree(const FixupState& state, const VmModule* m, std::uint8_t slot, std::uint8_t classIndex) {
    if (!state.vm || slot >= m->slotCount) return false;
    const VmModule* target = vmModuleTableGet(state.vm, m->slotIndexes[slot]);
    if (!target) return false;
    // The check can go when nothing in the target's chain needs initialising, or when the first
    // class that does is the calling class or one of its superclasses. When the chain cannot be
    // read the answer is false, which keeps the check.
    const auto first = vmFirstInitClass(state.vm, vmMakeClassRef(target->moduleIndex, classIndex));
    return first && (*first == kNoClass || vmIsSelfOrSuperclass(state.vm, state.current, *first));
}

// Whether a slot of the code names a plain import: a module outside the
// sibling set (which holds the module itself) of a module that is not
// brittle. Compiled code names imports only by their import slots.
bool plainImport(const VmModule* m, std::uint8_t slot, const FixupState& state) {
    if (!state.vm || slot == kUnboundSlot || slot == 0 || slot >= m->slotCount || vmModuleIsBrittle(m)) return false;
    // A slot in compiled code must lie within the import count; linked code may name any slot of
    // the link table, so only the slot count limits it.
    if (!state.linkedCode && slot >= vmModuleImportCount(state.vm, m)) return false;
    const std::uint16_t index = m->slotIndexes[slot];
    return index != m->moduleIndex && index != kRemovedModule && !vmModuleIsSiblingOf(state.vm, m, index);
}

// Binds the site whose slot byte is at `slotAt` and whose symbol word is at
// `valueAt` through the list: an unbound site (slot 255), or in linked code
// one of a plain import when `linkedImports` says so and the list is in use; the class index goes
// to `classAt` when there is one. False when the site is not one to bind.
bool bindSite(const VmModule* m, std::span<std::uint8_t> code, std::uint32_t slotAt,
              std::optional<std::uint32_t> classAt, std::uint32_t valueAt, BoundList& list, FixupState* state,
              bool linkedImports = true) {
    // A listed table leaves the list empty; its linked sites are its own.
    const bool linkedSite =
        linkedImports && state->linkedCode && list.keys.capacity() != 0 && plainImport(m, code[slotAt], *state);
    // False tells the caller that the site was not handled here, so it can translate the slot
    // instead.
    if (code[slotAt] != kUnboundSlot && !linkedSite) return false;
    const std::uint16_t symbol = rdU16(&code[valueAt]);
    if (symbol == kNoSymbol) return true;
    // The key is taken from the site's present bytes, so this has to happen before the slot and
    // value are overwritten below.
    const auto entry = list.keys.bind(key(code[slotAt], symbol));
    if (!entry || *entry >= list.values.size()) {
        // Still answers true, since the site was one to bind; the error travels in the state and
        // the scan goes on.
        state->failed = true;
        return true;
    }
    const SymbolValue& v = list.values[*entry];
    // On a reset the value is {255, 255, entry}, so the same writes turn a linked site back into
    // an unbound one that names its entry.
    code[slotAt] = v.slot;
    if (classAt) code[*classAt] = v.classIndex;
    wrU16(&code[valueAt], v.value);
    return true;
}

using Finder = std::optional<MethodTarget> (*)(const VmInstance*, const VmModule*, ClassRef, std::string_view,
                                               TypeBytes);

// Resolves one entry {class reference, name, type}; the "Symbol '" detail
// and nothing when the member is not there or its module has no slot here.
std::optional<SymbolValue> resolveEntry(VmInstance* vm, const VmModule* m, const DataSectionReader& ds,
                                        std::uint32_t fields, Finder find) {
    // The entry is three u16: the offset of the class reference, of the name and of the type.
    // Bytes 6 and 7 of the reference must already hold the resolved slot and class index.
    const std::uint32_t ref = ds.u16(fields);
    const auto name = ds.name(ds.u16(fields + 2));
    const auto type = ds.typeList(ds.u16(fields + 4));
    const ClassRef c = vmResolveLocalClassRefValue(m, LocalClassRef{ds.u8(ref + 6), ds.u8(ref + 7)});
    // A malformed entry fails without a detail text; only a member that cannot be bound gets one.
    if (!ds.ok() || !name || !type) return std::nullopt;
    const auto target = find(vm, m, c, *name, *type);
    // Code names a module by its slot in m's link table, so a member found in a module without a
    // slot there is no use and counts as not found.
    const auto slot = target ? slotOf(m, target->module) : std::nullopt;
    if (!slot) {
        vmSymbolNotFound(vm, ds.name(ds.u16(ref + 4)).value_or(""), *name);
        return std::nullopt;
    }
    // For a static field codeOffset holds the third word of its field entry, which lets both
    // finders share this routine.
    return SymbolValue{*slot, static_cast<std::uint8_t>(target->classIndex), target->codeOffset};
}

VmStatus fillList(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section, FixupTable table,
                  Finder find, bool reset, BoundList* list) {
    const DataSectionReader ds(section);
    FixupEntries entries(ds, table);
    *list = BoundList{SymbolList(entries.scanned() ? entries.count() : 0), {}};
    // For a listed table the list stays at capacity 0, which bindSite takes as the sign to leave
    // linked sites alone; fixSites patches them instead.
    if (!entries.scanned()) return ds.status();
    while (auto e = entries.next()) {
        if (reset) {
            // Entry i gets the value i, so each site returns to the unbound form with its entry
            // number as symbol word. No member is looked up, so a reset works without the imported
            // modules' contents.
            list->values.push_back(SymbolValue{kUnboundSlot, kUnboundSlot, static_cast<std::uint16_t>(list->values.size())});
            continue;
        }
        const auto value = resolveEntry(vm, m, ds, e->fields, find);
        if (!value) return kLinkFailed;
        // Values are pushed in table order, one per entry, because bindSite uses the entry number
        // as an index into them.
        list->values.push_back(*value);
    }
    return ds.status();
}

// Records each entry in use's target (slot and value name it), so that the
// list check finds two entries bound to one member.
void setTargets(BoundList& list) {
    // Packs the whole binding into one word so that equal members compare equal: slot 2, class 5
    // and value 0x0130 give 0x02050130.
    for (std::uint32_t i = 0; i < list.keys.used() && i < list.values.size(); ++i)
        list.keys.setTarget(i, (std::uint32_t{list.values[i].slot} << 24) |
                                   (std::uint32_t{list.values[i].classIndex} << 16) | list.values[i].value);
}

} // namespace

// Climbs until a class needs initialising. The answer has three forms: that class, kNoClass when
// the climb reached the top without one, or nothing when the chain is broken or too long.
std::optional<ClassRef> vmFirstInitClass(const VmInstance* vm, ClassRef c) {
    constexpr std::uint16_t kInitFlag = 1u << 6;
    for (std::uint32_t steps = 0; steps < kMaxSuperclassSteps && c != kNoClass; ++steps) {
        const VmModule* owner = vmClassRefModule(vm, c);
        if (!owner) return std::nullopt;
        const DataSectionReader ds(vmModuleDataBytes(vm, owner));
        const std::uint32_t d = ds.classDescriptor(vmClassRefClassIndex(c));
        // A class counts when it has a class initialiser offset or when its flag bit is set;
        // either alone is enough.
        const bool init = ds.u16(d + descfield::kClinit) != 0 || (ds.u16(d + descfield::kFlags) & kInitFlag) != 0;
        if (!ds.ok()) return std::nullopt;
        if (init) return c;
        const auto up = superOf(vm, c);
        if (!up) return std::nullopt;
        c = *up;
    }
    // The loop ends at the top or at the step limit, and only the first proves that no class needs
    // initialising.
    return c == kNoClass ? std::optional<ClassRef>(kNoClass) : std::nullopt;
}

// Compares before climbing, so a class counts as its own ancestor. A broken or overlong chain
// answers false, and so does kNoClass as the class or the ancestor.
bool vmIsSelfOrSuperclass(const VmInstance* vm, ClassRef c, ClassRef ancestor) {
    for (std::uint32_t steps = 0; steps < kMaxSuperclassSteps && c != kNoClass; ++steps) {
        if (c == ancestor) return true;
        const auto up = superOf(vm, c);
        if (!up) return false;
        c = *up;
    }
    return false;
}

namespace {

// Asks `find` in the class and then in each superclass for the member; the
// first answer, or nothing at the top or on a malformed class.
template <typename Find>
std::optional<MethodTarget> searchUpward(const VmInstance* vm, ClassRef c, Find&& find) {
    for (std::uint32_t steps = 0; steps < kMaxSuperclassSteps && c != kNoClass; ++steps) {
        const VmModule* owner = vmClassRefModule(vm, c);
        if (!owner) return std::nullopt;
        const DataSectionReader ds(vmModuleDataBytes(vm, owner));
        const std::uint32_t d = ds.classDescriptor(vmClassRefClassIndex(c));
        if (!ds.ok()) return std::nullopt;
        if (auto found = find(owner, ds, d)) {
            // The callback sees only the descriptor, so it returns class index 0 and the real
            // index of the declaring class is filled in here.
            found->classIndex = vmClassRefClassIndex(c);
            return found;
        }
        const auto up = superOf(vm, c);
        if (!up) return std::nullopt;
        c = *up;
    }
    return std::nullopt;
}

} // namespace

std::optional<MethodTarget> vmResolveMethodInHierarchy(const VmInstance* vm, const VmModule* m, ClassRef c,
                                                       std::string_view name, TypeBytes signature) {
    // The callback clears this on its first call, so it is true only for the class the reference
    // names. It must start afresh for each search.
    bool first = true;
    return searchUpward(vm, c, [&](const VmModule* owner, const DataSectionReader& ds, std::uint32_t d) {
        // Instance methods (virtual, then the others) compare the receiver
        // only in the class named; static methods compare in full.
        const bool skipReceiver = !first;
        first = false;
        const auto match = [&](EntryRun methods, bool instance) -> std::optional<MethodTarget> {
            for (std::uint32_t i = 0; i < methods.count && ds.ok(); ++i) {
                const std::uint16_t offset = ds.u16(methods.start + 2 * i);
                // The table holds only the method's offset; name, signature and flags come from
                // the method info read there in the owner module.
                const auto info = vmReadMethodInfo(vm, owner, offset);
                const auto methodSignature = info ? ds.typeList(info->signature) : std::nullopt;
                if (!methodSignature || ds.name(info->name) != name) continue;
                // An inherited instance method has the superclass as its receiver type, so a full
                // comparison with the signature written for the named class would miss it.
                const bool equal = instance && skipReceiver
                                       ? vmSignaturesEqualSkipReceiver(*methodSignature, owner, m, signature)
                                       : vmTypesEqual(*methodSignature, owner, m, signature);
                if (equal) return MethodTarget{owner, 0, offset};
            }
            return std::nullopt;
        };
        // The first match ends the search, and all three kinds are tried in one class before the
        // climb goes on.
        if (auto found = match(ds.virtualMethods(d), true)) return found;
        if (auto found = match(ds.instanceMethods(d), true)) return found;
        return match(ds.staticMethods(d), false);
    });
}

std::optional<MethodTarget> vmModuleEntryPoint(const VmInstance* vm, const VmModule* m, std::uint32_t index) {
    // A module has two entry points, 0 and 1.
    if (index > 1) return std::nullopt;
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const std::uint32_t record = ds.entryPoint(index);
    const std::uint16_t ref = ds.u16(record), nameAt = ds.u16(record + 2), typeAt = ds.u16(record + 4);
    // A zero in any of the three words means the module has no such entry point, which gives the
    // same empty result as a malformed section.
    if (!ds.ok() || ref == 0 || nameAt == 0 || typeAt == 0) return std::nullopt;
    const ClassRef c = vmResolveLocalClassRefValue(m, LocalClassRef{ds.u8(ref + 6), ds.u8(ref + 7)});
    const auto name = ds.name(nameAt);
    const auto type = ds.typeList(typeAt);
    if (!ds.ok() || !name || !type || c == kNoClass) return std::nullopt;
    // The entry point is named rather than stored as an offset, so it is searched like a call
    // target and may come from a superclass.
    return vmResolveMethodInHierarchy(vm, m, c, *name, *type);
}

std::optional<MethodTarget> vmFindStaticFieldInHierarchy(const VmInstance* vm, const VmModule* m, ClassRef c,
                                                         std::string_view name, TypeBytes type) {
    return searchUpward(vm, c, [&](const VmModule* owner, const DataSectionReader& ds, std::uint32_t d) {
        const EntryRun fields = ds.staticFields(d);
        for (std::uint32_t f = 0; f < fields.count && ds.ok(); ++f) {
            // A static field entry is six bytes: name offset, type offset and the value word bound
            // into the code. Field 2 of a run at 40 starts at 52.
            const std::uint32_t at = fields.start + 6 * f;
            const auto fieldType = ds.typeList(ds.u16(at + 2));
            // The field's type is written in the owner's context and the wanted one in m's, so
            // both modules go into the comparison.
            if (fieldType && ds.name(ds.u16(at)) == name && vmTypesEqual(*fieldType, owner, m, type))
                return std::optional<MethodTarget>(MethodTarget{owner, 0, ds.u16(at + 4)});
        }
        return std::optional<MethodTarget>();
    });
}

VmStatus vmFillStaticMethodList(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                                FixupState* state) {
    // The same finder serves vmFixStaticMethods, so a member binds alike whether its table is
    // scanned or listed.
    return fillList(vm, m, section, FixupTable::kStaticMethod, &vmResolveMethodInHierarchy, state->reset,
                    &state->staticMethods);
}

VmStatus vmFillStaticFieldList(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                               FixupState* state) {
    return fillList(vm, m, section, FixupTable::kStaticField, &vmFindStaticFieldInHierarchy, state->reset,
                    &state->staticFields);
}

namespace {

// Patches every site of an unscanned fixup table with its entry's binding:
// {slot, value} in three bytes, or {slot, class, value} in four when
// `withClass`. A reset writes the zero binding instead.
VmStatus fixSites(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                  std::span<std::uint8_t> code, bool reset, FixupTable table, Finder find, bool withClass) {
    const DataSectionReader ds(section);
    FixupEntries entries(ds, table);
    // A scanned table is left to the fill routine and the scan. Since fillList leaves listed
    // tables alone, both can be called for a table and only one of them acts.
    if (entries.scanned()) return ds.status();
    const std::size_t width = withClass ? 4 : 3;
    while (auto e = entries.next()) {
        const auto value =
            reset ? std::optional<SymbolValue>(SymbolValue{}) : resolveEntry(vm, m, ds, e->fields, find);
        // An entry without a site list is an error in a listed table, on a reset too.
        if (!value || e->sites == 0) return kLinkFailed;
        OffsetList sites(ds, e->sites);
        while (auto site = sites.next()) {
            // The room for all 3 or 4 bytes is tested before the first is written, so a site near
            // the end of the code is refused whole.
            if (!platform::fitsWithin<std::size_t>(*site, width, code.size())) return kLinkFailed;
            std::uint8_t* at = &code[*site];
            *at++ = value->slot;
            if (withClass) *at++ = value->classIndex;
            wrU16(at, value->value);
        }
        // Catches a failed read in this entry's site list before the next entry is resolved.
        if (!ds.ok()) return kLinkFailed;
    }
    return ds.status();
}

} // namespace

VmStatus vmFixStaticMethods(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                            std::span<std::uint8_t> code, bool reset) {
    // Sites of this table have no class byte: slot and value take three bytes.
    return fixSites(vm, m, section, code, reset, FixupTable::kStaticMethod, &vmResolveMethodInHierarchy, false);
}

VmStatus vmFixMethods(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                      std::span<std::uint8_t> code, bool reset) {
    return fixSites(vm, m, section, code, reset, FixupTable::kMethod, &vmResolveMethodInHierarchy, true);
}

VmStatus vmFixStaticFields(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                           std::span<std::uint8_t> code, bool reset) {
    return fixSites(vm, m, section, code, reset, FixupTable::kStaticField, &vmFindStaticFieldInHierarchy, true);
}

VmStatus vmFillClassRefList(const VmModule* m, std::span<const std::uint8_t> section, FixupState* state) {
    (void)m;
    const DataSectionReader ds(section);
    FixupEntries entries(ds, FixupTable::kClassForCode);
    state->classRefs = BoundList{SymbolList(entries.scanned() ? entries.count() : 0), {}};
    if (!entries.scanned()) return ds.status();
    const EntryRun refs = ds.classRefs();
    while (auto e = entries.next()) {
        // The entry gives the offset of a class reference, whose records are 8 bytes each.
        const std::uint32_t ref = ds.u16(e->fields);
        if (state->reset) {
            // The index worked out below is meaningful only for an offset that falls on a record
            // of the class-reference run.
            if (ref < refs.start || (ref - refs.start) % 8 != 0) return kLinkFailed;
            // With the run at 100, a reference at 124 has index 24 / 8 = 3. The reset operand is
            // this index, with the low byte of the reference's first word as slot.
            const auto index = static_cast<std::uint8_t>((ref - refs.start) / 8);
            state->classRefs.values.push_back(SymbolValue{static_cast<std::uint8_t>(ds.u16(ref)), index, 0});
            if (!ds.ok()) return kLinkFailed;
            continue;
        }
        const SymbolValue value{ds.u8(ref + 6), ds.u8(ref + 7), 0};
        // A link takes the resolved bytes straight from the reference; slot 255 there means it was
        // not resolved, so resolution has to come first.
        if (!ds.ok() || value.slot == kUnboundSlot) return kLinkFailed;
        state->classRefs.values.push_back(value);
    }
    return ds.status();
}

namespace {

// A class operand {slot, class}: one naming a plain import binds through the
// class-reference list, any other has its slot translated.
void bindClassOperand(const VmModule* m, std::span<std::uint8_t> code, std::uint32_t at, FixupState* state) {
    const std::uint8_t slot = code[at];
    if (!state->vm || slot == kUnboundSlot) return;
    if (!plainImport(m, slot, *state)) {
        // Operands that name the module itself, a sibling or, in a brittle module, another module
        // keep their class index; only the slot may need changing.
        vmTranslateCodeSlot(m, &code[at], state);
        return;
    }
    // The key is slot and class index, so slot 3 with class 7 gives 0x0307. It differs in form
    // from the member keys, and this list must not be bound with those.
    const auto entry = state->classRefs.keys.bind((std::uint32_t{slot} << 8) | code[at + 1]);
    if (!entry || *entry >= state->classRefs.values.size()) {
        state->failed = true;
        return;
    }
    code[at] = state->classRefs.values[*entry].slot;
    code[at + 1] = state->classRefs.values[*entry].classIndex;
}

} // namespace

void vmTranslateCodeSlot(const VmModule* m, std::uint8_t* slot, FixupState* state) {
    // Unbound slots stay as they are, and without translation switched on no slot is touched or
    // tested.
    if (!state->translateSlots || !state->vm || *slot == kUnboundSlot) return;
    const std::uint32_t imports = vmModuleImportCount(state->vm, m);
    if (!state->reset) {
        // A link changes nothing here and only tests that the slot names an import that is still
        // there. Compiled code has no business with slots past the imports.
        if (*slot >= imports || *slot >= m->slotCount || m->slotIndexes[*slot] == kRemovedModule) state->failed = true;
        return;
    }
    if (*slot >= m->slotCount) {
        state->failed = true;
        return;
    }
    const std::uint16_t index = m->slotIndexes[*slot];
    // The module may appear under any slot of its link table in linked code; compiled code names
    // it by slot 0.
    if (index == m->moduleIndex) {
        *slot = 0;
        return;
    }
    // A plain import of a module that is not brittle goes through the bound lists instead, so its
    // slot is left alone.
    if (!vmModuleIsBrittle(m) && !vmModuleIsSiblingOf(state->vm, m, index)) return;
    // Looks for an import slot of the same module. With 5 imports and a module held in slots 2 and
    // 9, a 9 in the code becomes 2. Slot 0 is passed over, being the module itself.
    for (std::uint32_t s = 1; s < imports && s < m->slotCount; ++s)
        if (m->slotIndexes[s] == index) {
            *slot = static_cast<std::uint8_t>(s);
            return;
        }
    // No import slot names the module, so the slot has no compiled form to return to.
    state->failed = true;
}

void vmScanMethod(const VmModule* m, std::span<std::uint8_t> code, std::uint32_t codeOffset,
                  std::uint32_t codeLength, FixupState* state) {
    // The span is cut at the method's end but still starts at offset 0 of the code, so an
    // instruction cannot be decoded past the method while offsets stay those of the whole code.
    const std::span<std::uint8_t> method = code.first(std::min<std::size_t>(code.size(), std::size_t{codeOffset} + codeLength));
    for (std::uint32_t at = codeOffset; at < method.size();) {
        const auto insn = vmDecodeInstruction(method, at);
        if (!insn) {
            // Without a length there is no next instruction to go to, so the rest of the method is
            // left unscanned and the failure recorded.
            state->failed = true;
            return;
        }
        std::uint8_t* const slot = &method[insn->operand];
        switch (insn->opcode) {
        case kDirectFar:
        case kDirect2Far:
        case kChainFar:
            // These operands carry no class byte, so the symbol word follows the slot directly.
            if (!bindSite(m, method, insn->operand, std::nullopt, insn->operand + 1, state->staticMethods, state))
                vmTranslateCodeSlot(m, slot, state);
            break;
        case kPushStringFar:
        case kPushStringBFar:
        case kPushConstantFar:
        case kOp48: vmTranslateCodeSlot(m, slot, state); break;
        // Goes back to the checked form first, so a reset ends with it and a new link decides
        // afresh.
        case kNearInitFree: method[at] = kNearInit; [[fallthrough]];
        case kNearInit:
            // Slot 0 stands for the module itself, and the operand byte is the class index of the
            // target.
            if (!state->reset && initFree(*state, m, 0, method[insn->operand])) method[at] = kNearInitFree;
            break;
        case kStaticFar: method[at] = kStaticInitFar; [[fallthrough]];
        case kStaticInitFar:
            // When the method table is listed, linked sites of this opcode belong to vmFixMethods,
            // so they are neither bound nor translated here. Unbound sites are still bound through
            // the list.
            if (!bindSite(m, method, insn->operand, insn->operand + 1, insn->operand + 2, state->staticMethods, state,
                          state->scannedMethods) &&
                state->scannedMethods)
                vmTranslateCodeSlot(m, slot, state);
            // Must follow the binding, since it reads the slot and class index just written. A
            // site that is still unbound has no target to ask about and keeps the checked form.
            if (!state->reset && *slot != kUnboundSlot && initFree(*state, m, *slot, method[insn->operand + 1]))
                method[at] = kStaticFar;
            break;
        case kPutStaticFar:
        case kPutStaticLongFar:
        case kGetStaticFar:
        case kGetStaticLongFar:
            if (!bindSite(m, method, insn->operand, insn->operand + 1, insn->operand + 2, state->staticFields, state))
                vmTranslateCodeSlot(m, slot, state);
            break;
        case opcode::kEntryStub:
        case opcode::kEntryStubWide: vmRewriteEntryStub(method, at); break;
        default:
            // Class operands start with the slot, followed by the class index.
            if (hasClassOperand(insn->opcode)) bindClassOperand(m, method, insn->operand, state);
            break;
        }
        // The length comes from the decoding before the site was patched; the switch exchanges
        // calls only for variants with the same operands.
        at += insn->length;
    }
}

VmStatus vmScanAllMethods(const VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                          std::span<std::uint8_t> code, FixupState* state) {
    const DataSectionReader ds(section);
    // The helpers need the VM in the state: without it no slot is translated, no class operand
    // bound and no check dropped.
    state->vm = vm;
    // Set before the walk, because the far static calls in each method depend on it.
    state->scannedMethods = FixupEntries(ds, FixupTable::kMethod).scanned();
    const bool walked = vmForEachMethod(ds, code.size(), [&](std::uint32_t classIndex, std::uint32_t offset) {
        const auto info = vmReadMethodInfo(vm, m, offset);
        if (!info) return false;
        // Set for each method before its scan; initFree compares call targets with this class.
        state->current = vmMakeClassRef(m->moduleIndex, classIndex);
        vmScanMethod(m, code, offset, info->length, state);
        // The caught classes of the handler table that follows the code are
        // class operands too: {start, end, handler, LocalClassRef}, up to 0xFFFF.
        if (info->flags & kHandlerTableFlag)
            for (std::uint32_t h = offset + info->length; h + 8 <= code.size(); h += 8) {
                // The table ends at this mark, or when fewer than 8 bytes of code are left.
                if (rdU16(code.data() + h) == 0xFFFF) break;
                // The class reference is the last two bytes of the 8-byte record. The whole code
                // is passed, since the table lies behind the method's own instructions.
                bindClassOperand(m, code, h + 6, state);
            }
        return true;
    });
    // Targets are set after the walk, because only then is it known how many entries of each list
    // are in use.
    setTargets(state->staticMethods);
    setTargets(state->staticFields);
    setTargets(state->classRefs);
    // A failed flag raised in any method reaches the result only here, together with the test of
    // the three lists. The code may be partly patched by then.
    if (!walked ||
        !vmListsConsistent(state->staticMethods.keys, state->staticFields.keys, state->classRefs.keys, state->failed))
        return kLinkFailed;
    return status::kOk;
}

} // namespace tarnel::jvm
