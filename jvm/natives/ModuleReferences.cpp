/*
 * Walks a loaded module's class references to find those that carry a signer requirement, then
 * reports each one's code records and class name. The walk resumes from the record it last
 * returned, and that record is a single static one, so a caller takes its fields and name before
 * the next step. The walk reads the module that uses the class, while the name is read from the
 * module that defines it.
 */
#include "jvm/natives/ModuleReferences.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNoRequirement = 255;
constexpr std::uint32_t kClassRefBytes = 8;

// The one record the walk fills.
ModuleReference gReference{};

// Zero is refused up front, so it cannot match a module whose own handle is zero. Modules numbered
// from kFirstChunkModule up are passed over, as the walk also does for the module on the other
// side.
const VmModule* listedModule(const VmInstance* vm, std::uint32_t codeRecord) {
    if (codeRecord == 0) return nullptr;
    for (const VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
        if (m->moduleIndex < kFirstChunkModule && m->codeRecordHandle == codeRecord) return m;
    return nullptr;
}

// A packed name of the section, expanded; nothing when it does not lie in it.
std::optional<std::string> unpackedName(const DataSectionReader& ds, std::uint32_t offset) {
    const std::optional<std::string_view> packed = ds.name(offset);
    if (!packed) return std::nullopt;
    // A spare zero behind the copy: an escape as its last byte cannot read past it.
    std::string copy(*packed);
    copy.push_back('\0');
    char text[256];
    vmUnpackName(reinterpret_cast<const std::uint8_t*>(copy.c_str()), text, sizeof text);
    return std::string(text);
}

} // namespace

const ModuleReference* vmNextModuleReference(std::uint32_t codeRecord, const ModuleReference* previous) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return nullptr;
    vmCheckFlashEdition(vm);
    const VmModule* m = listedModule(vm, codeRecord);
    if (!m) return nullptr;
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const EntryRun refs = ds.classRefs();
    if (!ds.ok()) return nullptr;
    // The position is read before the static record is overwritten, since `previous` may be that
    // very record. A record at position 4 resumes at 5; one from another module starts again at 0.
    const bool continues = previous && previous->callerCodeRecord == codeRecord;
    for (std::uint32_t i = continues ? previous->position + 1 : 0; i < refs.count; ++i) {
        // With a run that starts at 100, entry 3 begins at 124 and its class is read from 130 and
        // 131.
        const std::uint32_t entry = refs.start + kClassRefBytes * i;
        const LocalClassRef local{ds.u8(entry + 6), ds.u8(entry + 7)};
        if (!ds.ok()) return nullptr;
        if (local.slot == 255) continue;  // not resolved
        const ClassRef c = vmResolveLocalClassRefValue(m, local);
        const VmModule* other = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
        if (!other || other == m || other->moduleIndex >= kFirstChunkModule) continue;
        const std::uint8_t* d = vmClassRefDescriptor(vm, c);
        // A class without a descriptor counts as having no requirement and is skipped like one
        // whose rule is 255.
        const std::uint32_t requirement = d ? rdU16(d + cdesc::kAccessRule) : kNoRequirement;
        if (requirement == kNoRequirement) continue;
        gReference = {vm, requirement, m->codeRecordHandle, other->codeRecordHandle, i, c};
        return &gReference;
    }
    return nullptr;
}

std::uint32_t vmModuleReferenceFields(const ModuleReference* reference, std::uint32_t* codeRecord,
                                      std::uint32_t* otherCodeRecord, std::uint32_t* requirement) {
    *codeRecord = reference->callerCodeRecord;
    *otherCodeRecord = reference->classCodeRecord;
    *requirement = reference->protectionIndex;
    return reference->protectionIndex;
}

std::uint32_t vmModuleReferenceClassName(const ModuleReference* reference, char* buffer, std::uint32_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    const VmInstance* vm = reference ? reference->vm : nullptr;
    const VmModule* m = vm && reference->cls != kNoClass ? vmClassRefModule(vm, reference->cls) : nullptr;
    if (!m) return 0;
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const std::uint32_t d = ds.classDescriptor(vmClassRefClassIndex(reference->cls));
    const std::optional<std::string> package = unpackedName(ds, ds.u16(d + descfield::kPackage));
    const std::optional<std::string> name = unpackedName(ds, ds.u16(d + descfield::kName));
    if (!ds.ok() || !package || !name) return 0;
    const std::string full = package->empty() ? *name : *package + "." + *name;
    // One byte is kept for the zero: "a.b.C" in a buffer of 4 becomes "a.b", and the result is 3.
    const std::size_t length = std::min<std::size_t>(full.size(), size - 1);
    full.copy(buffer, length);
    buffer[length] = '\0';
    return static_cast<std::uint32_t>(length);
}

} // namespace tarnel::jvm
