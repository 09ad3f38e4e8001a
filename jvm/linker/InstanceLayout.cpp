/*
 * Works out where instance fields lie and derives instance sizes, field word indices and the
 * collector's reference maps from that. The base of it is chainOf, which collects a class and its
 * superclasses, each with a reader on its own module's section; the public routines sum field
 * widths over that chain. Words are counted from the top superclass down, so a field keeps its
 * index in every subclass. Sections are found through vmModuleDataBytes, so results follow the new
 * data record while a link runs. A malformed section or an overlong chain gives no result rather
 * than a partial sum.
 */
#include "jvm/linker/InstanceLayout.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/SharedRuns.h"
#include "jvm/linker/TypeLists.h"
#include "jvm/linker/VmText.h"


namespace tarnel::jvm {

std::span<const std::uint8_t> vmStoredRecord(const VmInstance* vm, std::uint32_t handle) {
    // Both 0 and 0xFFFFFFFF count as no record, so callers can pass a handle field that was never
    // filled.
    if (handle == 0 || handle == 0xFFFFFFFF || !vm->host->recordExists(handle)) return {};
    const std::int32_t size = vm->host->recordSize(handle);
    // The address is asked for only when the size is positive, and a zero address also gives the
    // empty span.
    const DeviceAddr at = size > 0 ? vmFlashRecordAddress(vm, handle) : 0;
    if (!at) return {};
    return {devPtr<const std::uint8_t>(at), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> vmModuleDataBytes(const VmInstance* vm, const VmModule* m) {
    if (!m || !m->dataSectionHeader || !vm->host || !vm->host->recordSize) return {};
    // While a link runs the module reads its new data record.
    const std::uint32_t handle = m->altDataRecordHandle ? m->altDataRecordHandle : m->dataRecordHandle;
    if (!vm->host->recordExists(handle)) return {};
    const std::int32_t recordSize = vm->host->recordSize(handle);
    // The first 8 bytes of the record are not part of the section: a record of 108 bytes gives 100
    // bytes of section, and one of 8 or fewer gives none.
    if (recordSize <= 8) return {};
    return {vmModuleDataSection(m), static_cast<std::size_t>(recordSize - 8)};
}

namespace {

// A class as the walk sees it: its module, its section and its descriptor.
struct ClassAt {
    const VmModule* module = nullptr;
    // Each class carries its own reader, because a superclass may lie in another module with
    // another section.
    DataSectionReader ds{{}};
    // Offset of the class descriptor within that section.
    std::uint32_t descriptor = 0;
};

std::optional<ClassAt> classAt(const VmInstance* vm, const VmModule* m, std::uint32_t classIndex) {
    ClassAt c{m, DataSectionReader(vmModuleDataBytes(vm, m)), 0};
    // The lookup reports a bad index or section through the reader's state, so the descriptor may
    // be used only after ok().
    c.descriptor = c.ds.classDescriptor(classIndex);
    if (!c.ds.ok()) return std::nullopt;
    return c;
}

// The superclass of `c`; nothing when it has none. `failed` is set when the
// reference names no class.
std::optional<ClassAt> superclassOf(const VmInstance* vm, const ClassAt& c, bool* failed) {
    // Both an ordinary top class and a broken reference return nothing; only the failed flag tells
    // them apart, so the caller must look at it once the walk ends.
    const std::uint8_t slot = c.ds.u8(c.descriptor + descfield::kSuper);
    const std::uint8_t index = c.ds.u8(c.descriptor + descfield::kSuper + 1);
    if (slot == 255) return std::nullopt;
    const ClassRef ref = vmResolveLocalClassRefValue(c.module, LocalClassRef{slot, index});
    const VmModule* owner = vmClassRefModule(vm, ref);
    auto super = owner ? classAt(vm, owner, vmClassRefClassIndex(ref)) : std::nullopt;
    if (!super) *failed = true;
    return super;
}

std::uint32_t fieldWidth(const DataSectionReader& ds, std::uint32_t entry) {
    // Bytes 2 and 3 of a field entry are the offset of its type, which decides between one and two
    // words.
    return ds.twoWordField(ds.u16(entry + 2)) ? 2 : 1;
}

bool isReferenceField(const DataSectionReader& ds, std::uint32_t entry) {
    // The kind of type sits in the low four bits of its first byte; the high bits are masked off
    // before comparing.
    const std::uint8_t code = ds.u8(ds.u16(entry + 2)) & 0x0F;
    return code == typecode::kObject || code == typecode::kArray;
}

std::uint32_t ownFieldWords(const ClassAt& c) {
    const EntryRun fields = c.ds.instanceFields(c.descriptor);
    std::uint32_t words = 0;
    // Fields int, long and Object add up to 1 + 2 + 1 = 4 words.
    for (std::uint32_t i = 0; i < fields.count; ++i) words += fieldWidth(c.ds, fields.start + 4 * i);
    return words;
}

// The class and its superclasses, the class first; nothing on a broken or
// cyclic chain.
std::optional<std::vector<ClassAt>> chainOf(const VmInstance* vm, const VmModule* m, std::uint32_t classIndex) {
    auto c = classAt(vm, m, classIndex);
    if (!c) return std::nullopt;
    std::vector<ClassAt> chain{*c};
    bool failed = false;
    while (auto super = superclassOf(vm, chain.back(), &failed)) {
        // A chain of 1000 classes is accepted; finding one more superclass is taken as a cycle.
        if (chain.size() >= kMaxSuperclassSteps) return std::nullopt;
        chain.push_back(*super);
    }
    // The loop also ends on a broken superclass reference, and a chain cut short there would give
    // sizes that are too small.
    if (failed) return std::nullopt;
    for (const ClassAt& link : chain) {
        // Locating the field run here, with its result unused, makes a malformed run fail the
        // whole chain before any widths are summed.
        link.ds.instanceFields(link.descriptor);
        if (!link.ds.ok()) return std::nullopt;
    }
    return chain;
}

// Sums from position from up to the top class: 0 gives the whole instance, 1 only the
// superclasses' part.
std::uint32_t chainWords(const std::vector<ClassAt>& chain, std::size_t from) {
    std::uint32_t words = 0;
    for (std::size_t i = from; i < chain.size(); ++i) words += ownFieldWords(chain[i]);
    return words;
}

char* appendUnpacked(char* at, const char* end, const DataSectionReader& ds, std::uint32_t offset) {
    const auto name = ds.name(offset);
    // Without a name or without room the position comes back unchanged, so callers can go on
    // appending.
    if (!name || at >= end) return at;
    const std::string packed(name->data(), name->size());
    return at + vmUnpackName(reinterpret_cast<const std::uint8_t*>(packed.c_str()), at, static_cast<std::uint32_t>(end - at));
}

} // namespace

std::optional<std::uint32_t> vmClassInstanceWords(const VmInstance* vm, const VmModule* m, std::uint32_t classIndex) {
    const auto chain = chainOf(vm, m, classIndex);
    if (!chain) return std::nullopt;
    return chainWords(*chain, 0);
}

std::uint16_t vmFieldWordIndex(const VmInstance* vm, const VmModule* m, std::uint32_t classIndex,
                               std::uint32_t fieldIndex) {
    const auto chain = chainOf(vm, m, classIndex);
    if (!chain) return 0xFFFF;
    const ClassAt& c = chain->front();
    const EntryRun fields = c.ds.instanceFields(c.descriptor);
    if (fieldIndex >= fields.count) return 0xFFFF;
    std::uint32_t tail = 0;
    // Counts from the field to the end of its class. With 3 superclass words and own fields int,
    // long and Object the total is 7; for the long the tail is 2 + 1 = 3, so its index is 7 - 3 =
    // 4.
    for (std::uint32_t f = fieldIndex; f < fields.count; ++f) tail += fieldWidth(c.ds, fields.start + 4 * f);
    return static_cast<std::uint16_t>(chainWords(*chain, 0) - tail);
}

VmStatus vmInstanceSizes(VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section, bool brittle) {
    const DataSectionReader ds(section);
    const std::uint32_t classes = ds.classCount();
    for (std::uint32_t i = 0; i < classes; ++i) {
        const std::uint32_t d = ds.classDescriptor(i);
        // The sum is read through the module's current data section, while section supplies the
        // descriptor positions and takes the result; the two must describe the same classes.
        const auto words = vmClassInstanceWords(vm, m, i);
        // The limit keeps 0xFFFF out of the size field, and keeps field indices clear of
        // vmFieldWordIndex's not-found value.
        if (!ds.ok() || !words || *words > 0xFFFE) return kLinkFailed;
        if (brittle) {
            // A brittle module's section is only compared, not written, so its stored size has to
            // be right already.
            if (ds.u16(d + descfield::kInstanceWords) != *words) {
                char* at = vmTextBuffer(vm);
                char* const end = at + sizeof vm->textBuffer;
                at += vmCopyTextBounded(at, "Class instance size error for '", std::size_t(end - at));
                at += vmCopyTextBounded(at, vmModuleDisplayName(m), std::size_t(end - at));
                vmCopyTextBounded(at, "'.", std::size_t(end - at));
                return kLinkFailed;
            }
            continue;
        }
        wrU16(&section[d + descfield::kInstanceWords], static_cast<std::uint16_t>(*words));
    }
    return status::kOk;
}

VmStatus vmBuildReferenceMaps(VmInstance* vm, const VmModule* m, std::vector<std::uint8_t>* content) {
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const std::uint32_t classes = ds.classCount();
    std::vector<std::vector<std::uint8_t>> maps(classes);
    for (std::uint32_t i = 0; i < classes; ++i) {
        const auto chain = chainOf(vm, m, i);
        if (!chain) return kLinkFailed;
        for (std::size_t link = 0; link < chain->size(); ++link) {
            const ClassAt& c = (*chain)[link];
            const EntryRun fields = c.ds.instanceFields(c.descriptor);
            std::uint32_t end = chainWords(*chain, link);  // one past this class's last word
            // Walks down from the last field. With 7 words in all, own fields int, long and Object
            // and a superclass of Object, int and int, the class gives 6, the superclass starts
            // again at 3 and gives 0, and the map is 6, 0, 255.
            for (std::uint32_t f = fields.count; f-- > 0;) {
                const std::uint32_t entry = fields.start + 4 * f;
                const std::uint32_t width = fieldWidth(c.ds, entry);
                // Moves down before the type test, so fields that are no references still take up
                // their words.
                end -= width;
                if (!isReferenceField(c.ds, entry)) continue;
                // Index 254 is the last that fits, since 255 ends the map.
                if (end >= kReferenceMapEnd) {
                    char* at = vmTextBuffer(vm);
                    // Stops one byte short of the buffer's end, which leaves room for the
                    // terminator even after a name that fills the rest.
                    char* const stop = at + sizeof vm->textBuffer - 1;
                    at += vmCopyTextBounded(at, "Class '", std::size_t(stop - at));
                    at = appendUnpacked(at, stop, c.ds, c.ds.u16(c.descriptor + descfield::kName));
                    at += vmCopyTextBounded(at, ".", std::size_t(stop - at + 1));
                    const auto name = c.ds.name(c.ds.u16(entry));
                    if (name && !name->empty())
                        at = appendUnpacked(at, stop, c.ds, c.ds.u16(entry));
                    else
                        at += vmCopyTextBounded(at, "<private>", std::size_t(stop - at + 1));
                    vmCopyTextBounded(at, "' ref member out of range.", std::size_t(stop - at + 1));
                    return kLinkFailed;
                }
                maps[i].push_back(static_cast<std::uint8_t>(end));
            }
        }
        // A class without reference fields still gets a map, holding just the end mark.
        maps[i].push_back(kReferenceMapEnd);
    }

    // A map that ends another one is stored as that one's tail.
    const SharedRuns shared = vmShareRuns(maps, SharedPart::kTail);
    const std::uint32_t base = 2 * classes;
    // Map offsets are stored as u16, so the array and the maps together must stay within that
    // range.
    if (base + shared.bytes.size() > 0xFFFF) return kLinkFailed;
    content->assign(base, 0);
    content->insert(content->end(), shared.bytes.begin(), shared.bytes.end());
    // Offsets count from the start of the array: with 3 classes the base is 6, and a map at shared
    // offset 4 is stored as 10.
    for (std::uint32_t c = 0; c < classes; ++c) wrU16(content->data() + 2 * c, static_cast<std::uint16_t>(base + shared.offsets[c]));
    return status::kOk;
}

} // namespace tarnel::jvm
