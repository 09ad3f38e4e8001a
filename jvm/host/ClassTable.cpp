/*
 * Gives the classes of a module their 16-bit ids and keeps the maps that lead from an id back to
 * module and class index. Planning works on copies of the class-table records and the maps, and
 * yields either an error text or the ids with the records to write. The assignment function then
 * carries out the plan: it installs larger maps if needed, replaces the table records and stores
 * the id counter last. The rebuild goes the other way and fills new maps from the ids already held
 * in the descriptors of the loaded modules.
 */
#include "jvm/host/ClassTable.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kEntryBytes = 6;
// Ends the entry list and also bounds the id counter, so this value is never handed out as an id.
constexpr std::uint32_t kNoId = 0xFFFF;
constexpr std::uint32_t kMaxCodeModule = 512;

// A zero-ended name at `offset` of `bytes` that lies wholly inside them.
bool nameAt(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset, std::uint32_t* length) {
    // This test comes first so that the subtraction below cannot wrap and the search has at least
    // one byte.
    if (offset >= size) return false;
    const void* end = std::memchr(bytes + offset, 0, size - offset);
    if (!end) return false;
    *length = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - (bytes + offset));
    return true;
}

bool sameName(const std::uint8_t* a, std::uint32_t aLength, const std::uint8_t* b, std::uint32_t bLength) {
    return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

// One class of a data section as the class table sees it.
struct SectionClass {
    // The name and package are offsets into the data section, and their lengths leave out the
    // closing zero.
    std::uint16_t flags = 0, id = 0;
    std::uint32_t name = 0, nameLength = 0, package = 0, packageLength = 0;
};

// The classes of a data section; false when a descriptor or a name does not
// lie inside the section.
bool sectionClasses(const std::uint8_t* ds, std::uint32_t size, std::vector<SectionClass>* out) {
    if (size < 0x34) return false;
    const std::uint32_t count = vmDataSectionClassCount(ds);
    // The list of 16-bit descriptor offsets starts at 0x34, so three classes need a section of at
    // least 0x3A bytes.
    if (0x34 + 2 * count > size) return false;
    for (std::uint32_t c = 0; c < count; ++c) {
        const std::uint32_t at = rdU16(ds + 0x34 + 2 * c);
        // Testing the offset against the size first keeps size - at from wrapping below zero.
        if (at > size || cdesc::kSize > size - at) return false;
        const std::uint8_t* d = ds + at;
        SectionClass k;
        k.flags = vmClassFlags(d);
        k.id = vmClassId(d);
        k.name = rdU16(d + cdesc::kClassName);
        k.package = rdU16(d + cdesc::kPackageName);
        // On failure the classes before the bad one are already in the output, so a caller must
        // not use the list when this returns false.
        if (!nameAt(ds, size, k.name, &k.nameLength) || !nameAt(ds, size, k.package, &k.packageLength)) return false;
        out->push_back(k);
    }
    return true;
}

std::string multiplyDefined(const std::uint8_t* ds, const SectionClass& k) {
    char name[128], package[128];
    vmUnpackName(ds + k.name, name, sizeof name);
    vmUnpackName(ds + k.package, package, sizeof package);
    std::string text = "Class '";
    if (package[0]) text += std::string(package) + ".";
    return text + name + "' multiply defined.";
}

// Returns an empty vector for handle 0, a record that is not found or a size that is not positive.
// The copy stays valid when the record is later replaced or freed.
std::vector<std::uint8_t> recordCopy(const VmInstance* vm, std::uint32_t record) {
    const std::uint8_t* bytes = record ? vmRecordBytes(vm, record) : nullptr;
    const std::int32_t size = bytes ? vm->host->recordSize(record) : 0;
    return size > 0 ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
}

void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

std::vector<ClassTableEntry> vmClassTableEntries(const std::uint8_t* record, std::uint32_t size) {
    std::vector<ClassTableEntry> entries;
    // Entries follow the 4-byte tag, and a tail shorter than an entry is ignored: a 12-byte record
    // holds one entry at offset 4 and two spare bytes.
    for (std::uint32_t at = 4; record && at + kEntryBytes <= size; at += kEntryBytes) {
        const ClassTableEntry e{rdU16(record + at), rdU16(record + at + 2), rdU16(record + at + 4)};
        if (e.id == kNoId) break;
        entries.push_back(e);
    }
    return entries;
}

void ClassMaps::grow(std::uint32_t count, const std::vector<ClassTableEntry>& table) {
    if (count <= this->count()) return;
    const std::uint32_t old = this->count();
    indexes.resize(count, kUnknownClassIndex);
    modules.resize(count, kUnknownModule);
    // Only ids in the added range are set, so owners already known are kept. Growing from 10 to 14
    // with table ids 5 and 12 sets 12 to 0, 0, leaves 5 alone and keeps 10, 11 and 13 unknown.
    for (const ClassTableEntry& e : table)
        if (e.id >= old && e.id < count) indexes[e.id] = 0, modules[e.id] = 0;
}

ClassTableImage vmNewClassTableImage() {
    ClassTableImage t;
    // The 12 bytes are the tag, one entry of 0xFF bytes that ends the list, and two bytes of
    // padding. The table thus reads as empty, and the first name goes to pool offset 4.
    t.entries.assign(12, 0xFF);
    wrU32(t.entries.data(), kClassEntriesTag);
    t.pool.resize(4);
    wrU32(t.pool.data(), kNamePoolTag);
    return t;
}

ClassIdPlan vmPlanClassIds(const std::uint8_t* ds, std::uint32_t size, std::uint32_t moduleNumber,
                           const ClassTableImage& table, const ClassMaps& maps, std::uint32_t idCounter) {
    ClassIdPlan plan;
    std::vector<SectionClass> classes;
    if (!ds || !sectionClasses(ds, size, &classes)) {
        plan.error = "Class table: invalid data section.";
        return plan;
    }
    const std::vector<ClassTableEntry> entries =
        vmClassTableEntries(table.entries.data(), static_cast<std::uint32_t>(table.entries.size()));
    const std::uint8_t* pool = table.pool.data();
    const auto poolSize = static_cast<std::uint32_t>(table.pool.size());
    // An id of 0 means that none is assigned yet. The counter is raised before each use, so
    // counting from 0 the first id is 1.
    plan.ids.assign(classes.size(), 0);

    // 1. Persistable classes keep the id of their (name, package) entry.
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t c = 0; c < classes.size(); ++c) {
        const SectionClass& k = classes[c];
        if (!(k.flags & classflag::kPersistable)) continue;
        // Names are compared in their packed form. The pool offsets are checked for each entry, so
        // one that points outside the pool simply does not match.
        for (const ClassTableEntry& e : entries) {
            std::uint32_t nameLength = 0, packageLength = 0;
            if (nameAt(pool, poolSize, e.nameOffset, &nameLength) && nameAt(pool, poolSize, e.packageOffset, &packageLength) &&
                sameName(pool + e.nameOffset, nameLength, ds + k.name, k.nameLength) &&
                sameName(pool + e.packageOffset, packageLength, ds + k.package, k.packageLength)) {
                plan.ids[c] = e.id;
                break;
            }
        }
        const std::uint16_t id = plan.ids[c];
        if (id == 0) {
            fresh.push_back(c);
            continue;
        }
        if (id < maps.count()) {
            const std::uint16_t owner = maps.modules[id];
            // Module 0 with class index 0 marks a table id that no loaded class claims, so it does
            // not block. For module 5, an id mapped to (0, 0) or to module 5 itself is accepted,
            // while one mapped to (3, 1) is a second definition.
            const bool claimed = owner != kUnknownModule && owner != moduleNumber && (owner != 0 || maps.indexes[id] != 0);
            if (claimed) {
                plan.error = multiplyDefined(ds, k);
                return plan;
            }
        }
    }

    // 2. Every other class, and each new persistable one, takes the next id no map knows.
    auto nextId = [&] {
        // Ids past the end of the maps count as free. With the counter at 7, ten map entries and
        // only id 9 unknown from 8 on, the next ids are 9 and then 10. The counter is a by-value
        // parameter, so the store's own one is not touched by planning.
        do {
            ++idCounter;
        } while (idCounter < maps.count() && maps.modules[idCounter] != kUnknownModule);
        return idCounter;
    };
    for (std::uint32_t c = 0; c < classes.size(); ++c)
        if (!(classes[c].flags & classflag::kPersistable)) plan.ids[c] = static_cast<std::uint16_t>(nextId());
    // Ids of the whole table count here, so that the maps also cover persistable classes whose
    // module is not loaded.
    std::uint32_t largest = 0;
    for (const ClassTableEntry& e : entries) largest = std::max<std::uint32_t>(largest, e.id);

    // 3./4. New persistable classes are appended to the class table.
    if (!fresh.empty()) {
        // The new image starts from the old pool and only adds at its end, so the offsets in the
        // existing entries stay valid and the caller's table is unchanged.
        ClassTableImage next;
        next.pool = table.pool;
        std::vector<ClassTableEntry> all = entries;
        for (std::uint32_t c : fresh) {
            const SectionClass& k = classes[c];
            const auto nameOffset = static_cast<std::uint32_t>(next.pool.size());
            // The closing zero is copied with each name. In a new pool a packed name of 5 bytes
            // takes offsets 4 to 9, and its package name starts at 10.
            next.pool.insert(next.pool.end(), ds + k.name, ds + k.name + k.nameLength + 1);
            const auto packageOffset = static_cast<std::uint32_t>(next.pool.size());
            next.pool.insert(next.pool.end(), ds + k.package, ds + k.package + k.packageLength + 1);
            plan.ids[c] = static_cast<std::uint16_t>(nextId());
            all.push_back({plan.ids[c], static_cast<std::uint16_t>(nameOffset), static_cast<std::uint16_t>(packageOffset)});
        }
        // Offsets and ids are 16-bit: a table that outgrows them is refused.
        if (next.pool.size() > 0xFFFF || idCounter >= kNoId) {
            plan.error = "Class table full.";
            return plan;
        }
        // There is room for one entry more than needed, which stays 0xFF and ends the list, and
        // the size is rounded up to a multiple of four. Two entries take 4 + 18 = 22 bytes, so the
        // record has 24.
        next.entries.assign((4 + kEntryBytes * (all.size() + 1) + 3) & ~std::size_t{3}, 0xFF);
        wrU32(next.entries.data(), kClassEntriesTag);
        for (std::size_t i = 0; i < all.size(); ++i) {
            putU16(next.entries, 4 + kEntryBytes * i, all[i].id);
            putU16(next.entries, 4 + kEntryBytes * i + 2, all[i].nameOffset);
            putU16(next.entries, 4 + kEntryBytes * i + 4, all[i].packageOffset);
        }
        plan.table = std::move(next);
        plan.tableChanged = true;
    }
    // Repeated outside the block above because classes that are not persistable can use up the ids
    // without any change to the table.
    if (idCounter >= kNoId) {
        plan.error = "Class table full.";
        return plan;
    }
    plan.idCounter = idCounter;
    std::uint32_t highest = largest;
    for (std::uint16_t id : plan.ids) highest = std::max<std::uint32_t>(highest, id);
    // The count is one more than the highest id and never less than the present one: 20 entries
    // and a highest id of 24 give 25.
    plan.mapCount = std::max(maps.count(), highest + 1);
    plan.ok = true;
    return plan;
}

// --- type helpers over the maps ------------------------------------------------------------

ClassRef vmClassById(const VmInstance* vm, std::uint32_t classId) { return vmClassTableLookup(vm, classId); }

std::uint32_t vmClassIdOf(const VmInstance* vm, ClassRef c) {
    const VmModule* m = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
    // Without a data section there is no descriptor to read, so such a module also gives 0.
    const std::uint8_t* d = m && m->dataSectionHeader ? vmModuleClassDescriptor(m, c) : nullptr;
    return d ? vmClassId(d) : 0;
}

std::uint32_t vmObjectClassModuleHandle(const VmInstance* vm, ObjectRef object) {
    const ClassRef c = vmClassOf(vm, object);
    const VmModule* m = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
    return m ? m->codeRecordHandle : 0;
}

// --- over the open store -------------------------------------------------------------------

ClassMaps vmStoreCurrentMaps(const VmInstance* vm) {
    ClassMaps maps;
    if (!vm->classTableModules || !vm->classTableIndexes) return maps;
    maps.indexes.assign(vm->classTableIndexes, vm->classTableIndexes + vm->classTableCount);
    for (std::uint32_t i = 0; i < vm->classTableCount; ++i) maps.modules.push_back(rdU16(vm->classTableModules + 2 * i));
    return maps;
}

// Both new records are allocated and written before the VM's fields switch to them, and the old
// ones are freed last. A failed allocation therefore leaves the maps in use untouched.
VmStatus vmStoreInstallMaps(VmInstance* vm, const ClassMaps& maps) {
    const std::uint32_t n = maps.count();
    if (n > 0xFFFF) return status::kOutOfMemory;
    // Each size is the 6 bytes of tag and count plus the entries, rounded up to a multiple of
    // four. Five ids need 11 bytes and get 12 for the indexes, and need exactly 16 for the
    // modules.
    std::vector<std::uint8_t> indexRecord((n + 9) & ~3u, 0xFF), moduleRecord((2 * n + 9) & ~3u, 0xFF);
    wrU32(indexRecord.data(), kClassIndexMapTag);
    putU16(indexRecord, 4, n);
    std::copy(maps.indexes.begin(), maps.indexes.end(), indexRecord.begin() + 6);
    wrU32(moduleRecord.data(), kModuleMapTag);
    putU16(moduleRecord, 4, n);
    for (std::uint32_t i = 0; i < n; ++i) putU16(moduleRecord, 6 + 2 * i, maps.modules[i]);

    const HostInterface* host = vm->host;
    const std::uint32_t indexHandle = host->addRecord(static_cast<std::uint32_t>(indexRecord.size()));
    const std::uint32_t moduleHandle = indexHandle ? host->addRecord(static_cast<std::uint32_t>(moduleRecord.size())) : 0;
    if (!moduleHandle) {
        // When only the second allocation fails, the first record is given back, since nothing
        // refers to it yet.
        if (indexHandle) host->freeRecord(indexHandle);
        return status::kOutOfMemory;
    }
    vmWriteRecord(vm, indexHandle, 0, indexRecord.data(), static_cast<std::uint32_t>(indexRecord.size()));
    vmWriteRecord(vm, moduleHandle, 0, moduleRecord.data(), static_cast<std::uint32_t>(moduleRecord.size()));
    const std::uint32_t oldIndex = vm->classTableIndexRecord, oldModule = vm->classTableModuleRecord;
    vm->classTableIndexRecord = indexHandle;
    vm->classTableModuleRecord = moduleHandle;
    // As the flash pointer rebase derives them: the entries 6 bytes into each record.
    vm->classTableIndexes = devPtr(vmFlashRecordAddress(vm, indexHandle)) + 6;
    vm->classTableModules = devPtr(vmFlashRecordAddress(vm, moduleHandle)) + 6;
    vm->classTableCount = n;
    // The refresh comes after the pointers and the count are set, so that the cache is not built
    // from the old maps.
    vmRefreshVtableCache(vm, true);
    for (std::uint32_t old : {oldIndex, oldModule})
        if (old) host->freeRecord(old);
    return status::kOk;
}

namespace {

// The module's data section and its size as its code record gives it.
const std::uint8_t* moduleSection(const VmInstance* vm, const VmModule* m, std::uint32_t* size) {
    if (!m->dataSectionHeader || !m->recordAddress) return nullptr;
    const std::int32_t record = m->dataRecordHandle ? vm->host->recordSize(m->dataRecordHandle) : 0;
    // The declared size is cut to what the record can hold after 8 bytes: a record of 108 bytes
    // and a declared size of 200 give 100. When null is returned the size is not written, so
    // callers set it beforehand.
    const std::uint32_t declared = vmModuleDataSize(m);
    *size = record >= 8 ? std::min<std::uint32_t>(declared, static_cast<std::uint32_t>(record) - 8) : declared;
    return vmModuleDataSection(m);
}

std::vector<ClassTableEntry> storeEntries(const VmInstance* vm, const PersistentStore* s) {
    const std::vector<std::uint8_t> bytes = recordCopy(vm, s->classEntries);
    return vmClassTableEntries(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

} // namespace

// Works in two passes. The first checks each module and finds the highest id, the second fills the
// maps. Nothing is installed until both are done, so a refused module leaves the current maps in
// place.
VmStatus vmStoreRebuildMaps(VmInstance* vm) {
    PersistentStore* s = vmPersistentStore();
    if (!s) return status::kOutOfMemory;
    const std::vector<ClassTableEntry> entries = storeEntries(vm, s);
    std::uint32_t highest = 0;
    for (const ClassTableEntry& e : entries) highest = std::max<std::uint32_t>(highest, e.id);
    struct Loaded {
        const std::uint8_t* ds;
        std::uint32_t size, number;
    };
    std::vector<Loaded> loaded;
    for (std::uint32_t i = 1; i <= kMaxCodeModule && i < vm->moduleSlots; ++i) {
        const VmModule* m = vm->moduleTable ? vm->moduleTable[i] : nullptr;
        if (!m) continue;
        if (m->moduleIndex == 0 || m->moduleIndex > kMaxCodeModule) return 43;
        std::uint32_t size = 0;
        const std::uint8_t* ds = moduleSection(vm, m, &size);
        std::vector<SectionClass> classes;
        if (!ds || !sectionClasses(ds, size, &classes)) return 43;
        // Descriptor ids count as well as table ids. The second pass indexes the maps by these ids
        // without a check, so the maps must reach the highest of them.
        for (const SectionClass& k : classes) highest = std::max<std::uint32_t>(highest, k.id);
        loaded.push_back({ds, size, m->moduleIndex});
    }
    ClassMaps maps;
    // Growing from empty first marks the table's ids as unclaimed, and the loaded classes then
    // overwrite their own entries.
    maps.grow(highest + 1, entries);
    for (const Loaded& l : loaded) {
        std::vector<SectionClass> classes;
        // The result can be ignored because the same section passed this check in the first pass.
        sectionClasses(l.ds, l.size, &classes);
        for (std::uint32_t c = 0; c < classes.size(); ++c) {
            maps.indexes[classes[c].id] = static_cast<std::uint8_t>(c);
            maps.modules[classes[c].id] = static_cast<std::uint16_t>(l.number);
        }
    }
    return vmStoreInstallMaps(vm, maps);
}

bool vmStoreAssignClassIds(VmInstance* vm, const VmModule* module, std::vector<std::uint16_t>* ids) {
    PersistentStore* s = vmPersistentStore();
    if (!s || !module) return false;
    std::uint32_t size = 0;
    const std::uint8_t* ds = moduleSection(vm, module, &size);
    ClassTableImage table{recordCopy(vm, s->classEntries), recordCopy(vm, s->namePool)};
    // Both records start anew if either is missing, because the entries' offsets mean nothing
    // without the pool they were made for.
    if (table.entries.empty() || table.pool.empty()) table = vmNewClassTableImage();
    const ClassMaps maps = vmStoreCurrentMaps(vm);
    const ClassIdPlan plan = vmPlanClassIds(ds, size, module->moduleIndex, table, maps, s->idCounter);
    if (!plan.ok) {
        // The text holds class names taken from the module, so it is passed as an argument and not
        // as the format string.
        std::snprintf(vmTextBuffer(vm), sizeof vm->textBuffer, "%s", plan.error.c_str());
        return false;
    }
    if (plan.mapCount > maps.count()) {
        // This only makes room and names no owner for the new ids. The owners are entered by
        // vmStoreRebuildMaps, which reads the ids from the descriptors.
        ClassMaps grown = maps;
        const ClassTableImage& now = plan.tableChanged ? plan.table : table;
        grown.grow(plan.mapCount, vmClassTableEntries(now.entries.data(), static_cast<std::uint32_t>(now.entries.size())));
        if (vmStoreInstallMaps(vm, grown) != status::kOk) return false;
    }
    if (plan.tableChanged &&
        (vmStoreReplaceClassTableRecord(s->classEntries, plan.table.entries.data(),
                                        static_cast<std::uint32_t>(plan.table.entries.size())) != status::kOk ||
         vmStoreReplaceClassTableRecord(s->namePool, plan.table.pool.data(),
                                        static_cast<std::uint32_t>(plan.table.pool.size())) != status::kOk))
        return false;
    // The counter moves on, and the caller gets the ids, only after the record writes have
    // succeeded.
    s->idCounter = plan.idCounter;
    *ids = plan.ids;
    return true;
}

} // namespace tarnel::jvm
