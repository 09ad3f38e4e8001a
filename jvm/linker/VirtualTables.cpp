/*
 * Builds the virtual-method tables of a module's classes, turns them into the bytes of a record,
 * and looks up a method's slot in such a table. A Builder constructs tables on demand: building
 * one class walks its superclass chain up to a known table, then applies the methods of the
 * classes in between from the top down, and finally those of the class itself. Superclass tables
 * in the same module come from recursive builds, those of another module from its stored record if
 * it has one. Results are cached per class, so content() may be called only after build() has
 * succeeded for every class.
 */
#include "jvm/linker/VirtualTables.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/SharedRuns.h"
#include "jvm/linker/TypeLists.h"

#include <map>

namespace tarnel::jvm {

namespace {

constexpr std::uint16_t kClassAbstract = 1u << 4, kClassInterface = 1u << 5;
constexpr std::uint16_t kMethodPublic = 1u << 0, kMethodProtected = 1u << 2;

// An empty span for a module without code makes vmReadMethodInfo reject every offset, since none
// from 9 up lies within a size of 0.
std::span<const std::uint8_t> codeOf(const VmInstance*, const VmModule* m) {
    if (!m->codeBase || m->recordAddress == 0) return {};
    return {m->codeBase, vmModuleCodeSize(m)};
}

using MethodRef = std::uint32_t;  // module index << 16 | code offset
// The offset must fit in 16 bits, or it would spill into the module index. Module 3 with offset
// 0x01A0 gives 0x000301A0, and `r >> 16` and `r & 0xFFFF` take it apart again.
constexpr MethodRef methodRef(std::uint32_t module, std::uint32_t offset) { return (module << 16) | offset; }

} // namespace

// The header lies directly before codeOffset and is read backwards from it, in a compact form of 9
// bytes or a wide one of 14. An offset equal to the code size is accepted, because only the bytes
// before it are read.
std::optional<MethodInfo> vmReadMethodInfo(const VmInstance* vm, const VmModule* m, std::uint32_t codeOffset) {
    const platform::ByteReader code(codeOf(vm, m));
    if (codeOffset < 9 || codeOffset > code.size()) return std::nullopt;
    // The byte 5 before the code tells the forms apart. In the compact form it holds the code
    // length plus 2, so it is at least 2; in the wide form it is the second byte of the flags.
    const bool compact = code.u8At(codeOffset - 5).value_or(0) >= 2;
    // For a wide header at offsets 9 to 13 this subtraction wraps around, so `at` must not be used
    // before the check that follows.
    const std::uint32_t at = codeOffset - (compact ? 9 : 14);
    if (codeOffset < (compact ? 9u : 14u)) return std::nullopt;
    MethodInfo info;
    info.name = compact ? code.u16At(at + 6).value_or(0) : code.u16At(at).value_or(0);
    info.signature = code.u16At(at + 2).value_or(0);
    info.flags = compact ? code.u8At(at + 5).value_or(0) : code.u16At(at + 8).value_or(0);
    // The compact length byte has the 2 taken off again: a stored 7 means 5 bytes of code.
    info.length = compact ? static_cast<std::uint16_t>(code.u8At(at + 4).value_or(2) - 2) : code.u16At(at + 6).value_or(0);
    // One check covers the reads above, whose defaults of 0 would otherwise pass for real header
    // values.
    if (!code.ok()) return std::nullopt;
    return info;
}

// A binary search, which relies on the class descriptors being ordered by code range and the
// ranges not overlapping. A range includes its start but not its end: with classes at 10 to 50 and
// 50 to 90, offset 50 belongs to the second. An offset in a gap between ranges yields nothing.
std::optional<std::uint32_t> vmClassAtCodeOffset(const VmInstance* vm, const VmModule* m, std::uint32_t codeOffset) {
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    std::uint32_t low = 0, high = ds.classCount();
    while (low < high && ds.ok()) {
        const std::uint32_t mid = (low + high) / 2;
        const std::uint32_t d = ds.classDescriptor(mid);
        if (codeOffset < ds.u16(d + descfield::kCodeStart))
            high = mid;
        else if (codeOffset >= ds.u16(d + descfield::kCodeEnd))
            low = mid + 1;
        else
            return ds.ok() ? std::optional<std::uint32_t>(mid) : std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The tables of one module under construction.
class Builder {
public:
    // The three vectors are indexed by class and keep this size, so a class index must be below
    // the class count before it reaches build().
    Builder(const VmInstance* vm, const VmModule* m) : vm_(vm), m_(m), ds_(vmModuleDataBytes(vm, m)) {
        tables_.resize(ds_.classCount());
        slots_.resize(ds_.classCount());
        state_.assign(ds_.classCount(), kNotBuilt);
    }

    // Recursion runs through concreteTable and knownSlots, which pass depth + 1 for a superclass
    // of the same module. A failed build leaves the state at kBuilding, so a later request for
    // that class fails as well.
    bool build(std::uint32_t i, std::uint32_t depth = 0) {
        if (state_[i] == kBuilt) return true;
        // Meeting a class that is still being built means it is its own superclass somewhere up
        // the chain; without this test the recursion would go on until the depth limit.
        if (state_[i] == kBuilding || depth >= kMaxSuperclassSteps) return false;
        state_[i] = kBuilding;
        const std::uint32_t d = ds_.classDescriptor(i);
        if (!ds_.ok()) return false;
        // An interface counts as built with an empty table, so content() writes offset 0 and count
        // 0 for it.
        if (ds_.u16(d + descfield::kFlags) & kClassInterface) {
            state_[i] = kBuilt;
            return true;
        }
        // Walk up to a concrete superclass whose table is known.
        struct Link {
            const VmModule* module;
            std::uint32_t classIndex;
        };
        // The superclasses passed on the way up whose tables are not at hand, nearest first:
        // abstract ones, and those of modules without a usable record.
        std::vector<Link> pushed;
        std::vector<MethodRef> table;
        const VmModule* module = m_;
        std::uint32_t classIndex = i;
        for (std::uint32_t steps = 0;; ++steps) {
            // This also ends a cycle made of abstract classes, which the walk follows without
            // calling build() and so without meeting kBuilding.
            if (steps >= kMaxSuperclassSteps) return false;
            const auto super = superOf(module, classIndex);
            if (!super.ok) return false;
            // The top of the chain was reached without a known table, so the slots start from an
            // empty one.
            if (!super.module) break;
            // A known table already contains what was inherited above it, so the walk can stop at
            // the first one.
            if (auto known = concreteTable(super.module, super.classIndex, depth)) {
                table = *known;
                break;
            }
            // No table is normal for an abstract class, but not if ok_ has been cleared: then the
            // data is malformed and climbing on would hide it.
            if (!ok_) return false;
            pushed.push_back({super.module, super.classIndex});
            module = super.module;
            classIndex = super.classIndex;
        }
        // Goes from the topmost class down, since each class's slots are numbered after those of
        // its superclass. Recorded slot numbers are preferred; matching by name is the fallback.
        for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) {
            if (auto known = knownSlots(it->module, it->classIndex, depth)) {
                if (!applyKnownSlots(it->module, it->classIndex, *known, table)) return false;
            } else if (!ok_ || !placeByName(it->module, it->classIndex, table, nullptr)) {
                return false;
            }
        }
        // Passing slots_[i] makes placeByName record slot numbers for an abstract class, which are
        // what content() stores for it. Its full table is still kept in tables_ for table().
        const bool abstract = (ds_.u16(d + descfield::kFlags) & kClassAbstract) != 0;
        if (!placeByName(m_, i, table, abstract ? &slots_[i] : nullptr)) return false;
        tables_[i] = std::move(table);
        state_[i] = kBuilt;
        return ds_.ok();
    }

    // The full table of class i (an abstract class's too); nothing when it
    // cannot be built or the class is an interface.
    std::optional<std::vector<MethodRef>> table(std::uint32_t i) {
        if (i >= tables_.size() || !build(i)) return std::nullopt;
        return tables_[i];
    }

    // The content of the record after its header.
    std::vector<std::uint8_t> content() const {
        const std::uint32_t classes = static_cast<std::uint32_t>(tables_.size());
        std::vector<std::vector<std::uint8_t>> bytes(classes);
        for (std::uint32_t i = 0; i < classes; ++i) {
            const std::uint32_t d = ds_.classDescriptor(i);
            const std::uint16_t flags = ds_.u16(d + descfield::kFlags);
            if (flags & kClassInterface) continue;
            if (flags & kClassAbstract) {
                // Slot numbers are written low byte first, 2 bytes for each of the class's own
                // virtual methods.
                for (std::uint16_t s : slots_[i]) bytes[i].insert(bytes[i].end(), {std::uint8_t(s), std::uint8_t(s >> 8)});
            } else {
                // The module index comes first, then the code offset, each low byte first: module
                // 2 with offset 0x0130 becomes 02 00 30 01. concreteTable reads entries back in
                // this order.
                for (MethodRef r : tables_[i])
                    bytes[i].insert(bytes[i].end(), {std::uint8_t(r >> 16), std::uint8_t(r >> 24), std::uint8_t(r),
                                                     std::uint8_t(r >> 8)});
            }
        }
        // A table that begins another one is stored as that one's beginning.
        const SharedRuns shared = vmShareRuns(bytes, SharedPart::kHead);
        // Two u16 arrays come before the tables, offsets and then counts. With 3 classes the
        // offsets take bytes 0 to 5, the counts 6 to 11, and the tables start at 12. A stored
        // table's offset is thus never 0, which leaves 0 free to mean none.
        const std::uint32_t base = 4 * classes;
        std::vector<std::uint8_t> out(base, 0);
        out.insert(out.end(), shared.bytes.begin(), shared.bytes.end());
        for (std::uint32_t i = 0; i < classes; ++i) {
            const std::uint32_t offset = bytes[i].empty() ? 0 : base + shared.offsets[i];
            // Offsets are cut to 16 bits here; vmBuildVTables rejects content above 0xFFFF bytes,
            // so a truncated offset does not get out as a success.
            out[2 * i] = static_cast<std::uint8_t>(offset);
            out[2 * i + 1] = static_cast<std::uint8_t>(offset >> 8);
            const auto count = static_cast<std::uint16_t>(tables_[i].size());
            out[2 * classes + 2 * i] = static_cast<std::uint8_t>(count);
            out[2 * classes + 2 * i + 1] = static_cast<std::uint8_t>(count >> 8);
        }
        return out;
    }

private:
    enum State : std::uint8_t { kNotBuilt, kBuilding, kBuilt };

    // Three outcomes: ok false for unreadable data, ok true with a null module for a class without
    // a superclass, and otherwise the superclass's module and index.
    struct Super {
        bool ok = true;
        const VmModule* module = nullptr;
        std::uint32_t classIndex = 0;
    };

    Super superOf(const VmModule* module, std::uint32_t classIndex) const {
        const DataSectionReader ds(vmModuleDataBytes(vm_, module));
        const std::uint32_t d = ds.classDescriptor(classIndex);
        const std::uint8_t slot = ds.u8(d + descfield::kSuper), index = ds.u8(d + descfield::kSuper + 1);
        if (!ds.ok()) return {false};
        // 255 in the first byte marks a class without a superclass.
        if (slot == 255) return {};
        const ClassRef ref = vmResolveLocalClassRefValue(module, LocalClassRef{slot, index});
        const VmModule* owner = vmClassRefModule(vm_, ref);
        const DataSectionReader ownerDs(vmModuleDataBytes(vm_, owner));
        // The index is checked against the owner's class count because callers use it directly as
        // an index, into state_ among others.
        if (!owner || vmClassRefClassIndex(ref) >= ownerDs.classCount()) return {false};
        return {true, owner, vmClassRefClassIndex(ref)};
    }

    // The stored record of another module: its table (concrete) or slot
    // numbers (abstract) of one class; nothing when it has no record.
    std::optional<std::span<const std::uint8_t>> storedTable(const VmModule* module, std::uint32_t classIndex,
                                                            std::uint32_t entryBytes) const {
        if (!module->vtableRecordHandle || !module->vtables || !vm_->host || !vm_->host->recordSize) return std::nullopt;
        const std::int32_t size = vm_->host->recordSize(module->vtableRecordHandle);
        if (size < 12) return std::nullopt;
        const platform::ByteReader record(module->vtables - 12, static_cast<std::size_t>(size));
        // The u16 at byte 10 of the record gives the position of the counts, relative to the end
        // of the 12-byte header: a value of 6 puts them at byte 18.
        const std::uint32_t countsAt = 12 + record.u16At(10).value_or(0);
        const std::uint32_t offset = record.u16At(12 + 2 * classIndex).value_or(0);
        const std::uint32_t count = record.u16At(countsAt + 2 * classIndex).value_or(0);
        // An empty span is a known table without entries, unlike nullopt, which sends the caller
        // to other means.
        if (offset == 0 && count == 0) return std::span<const std::uint8_t>();
        auto bytes = record.bytesAt(12 + std::size_t{offset}, std::size_t{count} * entryBytes);
        if (!bytes) {
            // The record exists but its run goes past the end, so this is an error and not merely
            // a missing table.
            ok_ = false;
            return std::nullopt;
        }
        return *bytes;
    }

    // Nothing is returned both for a class without a usable table and for a failure; callers tell
    // the two apart by ok_.
    std::optional<std::vector<MethodRef>> concreteTable(const VmModule* module, std::uint32_t classIndex,
                                                        std::uint32_t depth) {
        const DataSectionReader ds(vmModuleDataBytes(vm_, module));
        const std::uint16_t flags = ds.u16(ds.classDescriptor(classIndex) + descfield::kFlags);
        if (!ds.ok()) {
            ok_ = false;
            return std::nullopt;
        }
        if (flags & (kClassAbstract | kClassInterface)) return std::nullopt;
        if (module == m_) {
            if (!build(classIndex, depth + 1)) {
                ok_ = false;
                return std::nullopt;
            }
            return tables_[classIndex];
        }
        const auto stored = storedTable(module, classIndex, 4);
        if (!stored) return std::nullopt;
        std::vector<MethodRef> table;
        for (std::size_t k = 0; k + 4 <= stored->size(); k += 4)
            table.push_back(methodRef(rdU16(stored->data() + k), rdU16(stored->data() + k + 2)));
        return table;
    }

    // The slot number of each of an abstract class's own virtual methods, in declaration order.
    // Nothing for a concrete class, which build() then places by name.
    std::optional<std::vector<std::uint16_t>> knownSlots(const VmModule* module, std::uint32_t classIndex,
                                                         std::uint32_t depth) {
        const DataSectionReader ds(vmModuleDataBytes(vm_, module));
        const std::uint16_t flags = ds.u16(ds.classDescriptor(classIndex) + descfield::kFlags);
        if (!ds.ok() || !(flags & kClassAbstract)) return std::nullopt;
        if (module == m_) {
            if (!build(classIndex, depth + 1)) {
                ok_ = false;
                return std::nullopt;
            }
            return slots_[classIndex];
        }
        const std::uint32_t own = ds.virtualMethods(ds.classDescriptor(classIndex)).count;
        const auto stored = storedTable(module, classIndex, 2);
        // A run that does not hold exactly one number per own method cannot be paired with the
        // methods, so it is not used.
        if (!stored || stored->size() != 2u * own) return std::nullopt;
        std::vector<std::uint16_t> slots;
        for (std::size_t k = 0; k < stored->size(); k += 2) slots.push_back(rdU16(stored->data() + k));
        return slots;
    }

    // slots[k] belongs to the k-th own method. A number inside the table overrides that slot; a
    // number past its end appends, so new slots must come in ascending order for the position to
    // agree with the number.
    bool applyKnownSlots(const VmModule* module, std::uint32_t classIndex, const std::vector<std::uint16_t>& slots,
                         std::vector<MethodRef>& table) const {
        const DataSectionReader ds(vmModuleDataBytes(vm_, module));
        const EntryRun own = ds.virtualMethods(ds.classDescriptor(classIndex));
        if (!ds.ok() || own.count != slots.size()) return false;
        for (std::uint32_t k = 0; k < own.count; ++k) {
            const MethodRef r = methodRef(module->moduleIndex, ds.u16(own.start + 2 * k));
            if (slots[k] < table.size())
                table[slots[k]] = r;
            else
                table.push_back(r);
        }
        return ds.ok();
    }

    // Whether the method `r` of the table matches `name`/`signature` of a
    // method of `module` and is accessible from the class `classIndex` there.
    bool matches(MethodRef r, const VmModule* module, const DataSectionReader& ds, std::uint32_t classIndex,
                 const MethodInfo& method) const {
        const VmModule* other = vmModuleTableGet(vm_, r >> 16);
        if (!other) return false;
        const auto info = vmReadMethodInfo(vm_, other, r & 0xFFFF);
        if (!info) return false;
        const DataSectionReader otherDs(vmModuleDataBytes(vm_, other));
        if (otherDs.name(info->name) != ds.name(method.name)) return false;
        const auto sigA = ds.typeList(method.signature), sigB = otherDs.typeList(info->signature);
        if (!sigA || !sigB || !vmSignaturesEqualSkipReceiver(*sigA, module, other, *sigB)) return false;
        if (info->flags & (kMethodPublic | kMethodProtected)) return true;
        // A method reference does not name its class, so the declaring class, whose package
        // decides access, is found from the code offset.
        const auto owner = vmClassAtCodeOffset(vm_, other, r & 0xFFFF);
        if (!owner) return false;
        const auto packageA = ds.name(ds.u16(ds.classDescriptor(classIndex) + descfield::kPackage));
        const auto packageB = otherDs.name(otherDs.u16(otherDs.classDescriptor(*owner) + descfield::kPackage));
        return packageA && packageB && *packageA == *packageB;
    }

    // Gives each own virtual method of the class a slot, updating `table`. Without slotNumbers,
    // overrides and new methods are written at once; with it, the numbers are collected first and
    // the table is filled in afterwards.
    bool placeByName(const VmModule* module, std::uint32_t classIndex, std::vector<MethodRef>& table,
                     std::vector<std::uint16_t>* slotNumbers) const {
        const DataSectionReader ds(vmModuleDataBytes(vm_, module));
        const EntryRun own = ds.virtualMethods(ds.classDescriptor(classIndex));
        if (!ds.ok()) return false;
        // Fixed before the loop so that only inherited slots are searched; methods appended for
        // this class are not candidates for its later ones.
        const std::size_t size = table.size();
        std::size_t appended = 0;
        for (std::uint32_t k = 0; k < own.count; ++k) {
            const std::uint16_t offset = ds.u16(own.start + 2 * k);
            const auto method = vmReadMethodInfo(vm_, module, offset);
            if (!method) return false;
            std::optional<std::size_t> slot;
            // Searches from the highest slot down, the same order as vmFindVirtualSlot, so both
            // settle on the same one of several matches.
            for (std::size_t s = size; s-- > 0;)
                if (matches(table[s], module, ds, classIndex, *method)) {
                    slot = s;
                    break;
                }
            const MethodRef r = methodRef(module->moduleIndex, offset);
            if (slot) {
                if (slotNumbers)
                    slotNumbers->push_back(static_cast<std::uint16_t>(*slot));
                else
                    table[*slot] = r;
            } else if (slotNumbers) {
                // The table does not grow in this mode, so `appended` stands in for its growth.
                // With 5 inherited slots, own methods that are new, overriding slot 2 and new get
                // the numbers 5, 2 and 6.
                slotNumbers->push_back(static_cast<std::uint16_t>(size + appended++));
            } else {
                table.push_back(r);
            }
        }
        if (slotNumbers)  // the abstract class's full table, for its subclasses
            for (std::uint32_t k = 0; k < own.count; ++k) {
                const MethodRef r = methodRef(module->moduleIndex, ds.u16(own.start + 2 * k));
                // Takes the last own.count numbers, those added by this call, whatever the vector
                // held before.
                const std::uint16_t s = (*slotNumbers)[slotNumbers->size() - own.count + k];
                if (s < table.size())
                    table[s] = r;
                else
                    table.push_back(r);
            }
        return ds.ok();
    }

    const VmInstance* vm_;
    const VmModule* m_;
    DataSectionReader ds_;
    std::vector<std::vector<MethodRef>> tables_;
    std::vector<std::vector<std::uint16_t>> slots_;
    std::vector<State> state_;
    // Cleared on malformed data and not set again, so one failure affects later builds by the same
    // Builder. It is mutable because storedTable is const.
    mutable bool ok_ = true;
};

} // namespace

// Builds only the table of class c and what it depends on, anew for each call. The signature is
// read in terms of module m, while the package test uses the caller's class.
std::optional<std::uint16_t> vmFindVirtualSlot(const VmInstance* vm, ClassRef c, const VmModule* m,
                                               std::string_view name, TypeBytes signature, ClassRef caller) {
    const VmModule* owner = vmClassRefModule(vm, c);
    const VmModule* callerModule = vmClassRefModule(vm, caller);
    if (!owner || !callerModule) return std::nullopt;
    Builder builder(vm, owner);
    const auto table = builder.table(vmClassRefClassIndex(c));
    if (!table) return std::nullopt;
    const DataSectionReader callerDs(vmModuleDataBytes(vm, callerModule));
    const auto callerPackage = callerDs.name(callerDs.u16(callerDs.classDescriptor(vmClassRefClassIndex(caller)) + descfield::kPackage));
    for (std::size_t s = table->size(); s-- > 0;) {
        const MethodRef r = (*table)[s];
        const VmModule* other = vmModuleTableGet(vm, r >> 16);
        const auto info = other ? vmReadMethodInfo(vm, other, r & 0xFFFF) : std::nullopt;
        // An entry whose header cannot be read is skipped, and the search goes on with lower
        // slots.
        if (!info) continue;
        const DataSectionReader ds(vmModuleDataBytes(vm, other));
        const auto otherSignature = ds.typeList(info->signature);
        if (ds.name(info->name) != name || !otherSignature ||
            !vmSignaturesEqualSkipReceiver(signature, m, other, *otherSignature))
            continue;
        if (!(info->flags & (kMethodPublic | kMethodProtected))) {
            const auto home = vmClassAtCodeOffset(vm, other, r & 0xFFFF);
            const auto package = home ? ds.name(ds.u16(ds.classDescriptor(*home) + descfield::kPackage)) : std::nullopt;
            if (!package || !callerPackage || *package != *callerPackage) continue;
        }
        return static_cast<std::uint16_t>(s);
    }
    return std::nullopt;
}

// Builds every class before serializing, in index order; a superclass with a higher index is built
// on demand and found finished later.
VmStatus vmBuildVTables(const VmInstance* vm, const VmModule* m, std::vector<std::uint8_t>* content) {
    Builder builder(vm, m);
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    for (std::uint32_t i = 0; i < ds.classCount(); ++i)
        if (!builder.build(i)) return kLinkFailed;
    if (!ds.ok()) return kLinkFailed;
    *content = builder.content();
    // Offsets in the content are u16, hence the limit. By this point *content has been replaced
    // even if the result is a failure.
    return content->size() <= 0xFFFF ? status::kOk : kLinkFailed;
}

} // namespace tarnel::jvm
