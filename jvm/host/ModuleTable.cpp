// The module table's name index, the VM text buffer, the lookup of a module
// by name and the class search by packed names.
#include "jvm/host/VmSystem.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/LockChecks.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/Profiler.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/ClassTable.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/NativeSupport.h"
#include "jvm/host/OldObjects.h"
#include "jvm/core/PackedNames.h"
#include "jvm/host/StoreVerification.h"
#include "jvm/linker/Breakpoints.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/NewModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNoModule = 513;

// Sets the text buffer and writes it to the VM output as a line.
void reportText(VmInstance* vm, const std::string& text) {
    // The line written to the VM output is taken back from the buffer, so a text longer than
    // textBuffer is cut there in the same way.
    vmTextBufferClear(vm);
    std::snprintf(vm->textBuffer, sizeof vm->textBuffer, "%s", text.c_str());
    vmOutput(vm, (std::string(vm->textBuffer) + "\n").c_str());
}

// The answer for a module found by name: itself, or 61 when a sibling of it was removed.
VmStatus foundModule(VmInstance* vm, VmModule* m, VmModule** out) {
    // With 61, *out is left as the caller set it; vmFindOrLoadModule has already made it null. The
    // module's own errorText is preferred to the general sentence when there is one.
    if (vmModuleHasRemovedSibling(m)) {
        reportText(vm, m->errorText ? std::string(m->errorText)
                                    : "Module '" + std::string(vmModuleDisplayName(m)) + "' has verification errors.");
        return 61;
    }
    *out = m;
    return status::kOk;
}

// Tests equality only and needs a zero byte after both names; packed() adds one for the names
// built in this file.
bool samePacked(const std::uint8_t* a, const std::uint8_t* b) {
    return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

// Linear scan of one module's class descriptors. The descriptor holds names as offsets from the
// start of the data section, and class and package must both match. The first match gives a
// reference made of the module index and the class position.
ClassRef classIn(const VmModule* m, const std::uint8_t* className, const std::uint8_t* package) {
    if (!m->dataSectionHeader) return kNoClass;
    const std::uint8_t* ds = vmModuleDataSection(m);
    for (std::uint32_t c = 0; c < vmDataSectionClassCount(ds); ++c) {
        const std::uint8_t* d = vmDataSectionClassDescriptor(ds, c);
        if (samePacked(ds + rdU16(d + cdesc::kClassName), className) &&
            samePacked(ds + rdU16(d + cdesc::kPackageName), package))
            return vmMakeClassRef(m->moduleIndex, c);
    }
    return kNoClass;
}

// Depth first over the module and the modules of its slots, each once.
ClassRef searchFrom(VmInstance* vm, VmModule* m, const std::uint8_t* className, const std::uint8_t* package) {
    // Imports may form cycles and a slot may name the module itself, so the visited flag is what
    // ends the recursion. A module with a removed sibling is passed over together with whatever is
    // reachable only through it.
    if (!m || vmModuleIsVisited(m) || vmModuleHasRemovedSibling(m)) return kNoClass;
    // The flag stays set when this returns; vmFindClass clears it over the whole module list once
    // the search is finished.
    vmModuleSetVisited(m);
    const ClassRef found = classIn(m, className, package);
    if (found != kNoClass) return found;
    for (std::uint32_t s = 1; s < m->slotCount; ++s) {
        const ClassRef c = searchFrom(vm, vmModuleByIndex(vm, m->slotIndexes[s]), className, package);
        if (c != kNoClass) return c;
    }
    return kNoClass;
}

} // namespace

// --- text buffer ---------------------------------------------------------------------------

void vmTextBufferClear(VmInstance* vm) { vm->textBuffer[0] = '\0'; }
bool vmTextBufferHasText(const VmInstance* vm) { return vm->textBuffer[0] != '\0'; }
// The length is capped at one less than the buffer size, so the pointer stays inside textBuffer
// even if no terminator is found.
char* vmTextBufferEnd(VmInstance* vm) { return vm->textBuffer + strnlen(vm->textBuffer, sizeof vm->textBuffer - 1); }

// --- name index ----------------------------------------------------------------------------

std::uint32_t vmNameBucket(const char* name) {
    // Multiplies by 31 and adds each character: "ab" gives 97 * 31 + 98 = 3105, and 3105 % 128 =
    // bucket 33. Neither the sign extension nor the 32-bit wrap changes the bucket, because 128
    // divides both 256 and 2^32.
    std::uint32_t h = 0;
    for (const char* c = name; *c; ++c) h = h * 31 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*c)));
    return h % 128;
}

// Pushes the module at the head of its bucket's chain, so of two modules with one name the later
// is found first. A module may be inserted once only: a second insertion while it is the head
// would link it to itself, and a lookup that does not match it would not end.
void vmModuleIndexInsert(VmInstance* vm, VmModule* m) {
    const std::uint32_t bucket = vmNameBucket(vmModuleDisplayName(m));
    m->nameBucket = bucket;
    m->bucketLink = static_cast<std::uint16_t>(vm->moduleNameIndex[bucket]);
    vm->moduleNameIndex[bucket] = m->moduleIndex;
}

VmModule* vmModuleByName(const VmInstance* vm, const char* name) {
    for (VmModule* m = vmModuleByIndex(vm, vm->moduleNameIndex[vmNameBucket(name)]); m;
         m = vmModuleByIndex(vm, m->bucketLink))
        if (std::strcmp(vmModuleDisplayName(m), name) == 0) return m;
    return nullptr;
}

std::uint32_t vmModuleAliasCount(const VmModule* m) {
    if (!m->dataSectionHeader) return 0;
    const std::uint8_t* ds = vmModuleDataSection(m);
    if (ds[1] < 2) return 0;  // older layouts have no aliases
    // The two offsets enclose a table of 16-bit entries, one per alias: from 0x40 to 0x46 makes
    // three. The comparison keeps an empty or reversed range from wrapping to a huge unsigned
    // count.
    const std::uint32_t from = rdU16(ds + 0x1C), to = rdU16(ds + 6);
    return to > from ? (to - from) / 2 : 0;
}

// Goes through two offsets: the one at 0x1C leads to the alias table, and entry i there leads to
// the text, counted from the start of the data section. With the table at 0x40, alias 2 has its
// offset at 0x44. The caller keeps i below vmModuleAliasCount, as nothing is checked here.
const char* vmModuleAlias(const VmModule* m, std::uint32_t i) {
    const std::uint8_t* ds = vmModuleDataSection(m);
    return reinterpret_cast<const char*>(ds + rdU16(ds + rdU16(ds + 0x1C) + 2 * i));
}

// --- lookup by name ------------------------------------------------------------------------

VmStatus vmFindOrLoadModule(VmInstance* vm, std::uint32_t handle, const char* name, VmModule** out) {
    *out = nullptr;
    // A loaded module of that name wins, even when the caller passed a handle; the handle is then
    // not looked at.
    if (VmModule* m = vmModuleByName(vm, name)) return foundModule(vm, m, out);
    if (handle == 0) {
        handle = vm->host->findModule(name);
        vmCheckFlashEdition(vm);
    }
    // Aliases come last, after both the name index and the host's lookup have missed, and only
    // those of modules already loaded are compared.
    if (handle == 0) {
        for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
            for (std::uint32_t i = 0; i < vmModuleAliasCount(m); ++i)
                if (std::strcmp(vmModuleAlias(m, i), name) == 0) return foundModule(vm, m, out);
        reportText(vm, "Module '" + std::string(name) + "' not found.");
        return 7;
    }
    VmStatus s = status::kOk;
    VmModule* m = vmNewModule(vm, handle, &s);
    if (!m) return s;
    // Must come before the slots are resolved. When an import leads back to this module, the
    // nested call finds it in the index and returns it, although its slots are not yet filled;
    // without the entry the recursion would load it again.
    vmModuleIndexInsert(vm, m);
    // The imports and the sibling set, each by name; the first that cannot
    // be found leaves every slot removed.
    for (std::uint32_t slot = 1; slot < m->slotCount; ++slot) {
        const std::string slotName(vmModuleSlotName(vm, m, slot));
        VmModule* found = nullptr;
        if (slotName.empty()) continue;
        if (slotName == vmModuleDisplayName(m)) {
            found = m;
        } else if (const VmStatus failed = vmFindOrLoadModule(vm, 0, slotName.c_str(), &found)) {
            // The uses taken so far are given back while slotIndexes still holds the modules they
            // belong to; only then are the slots overwritten. The flag makes later lookups answer
            // 61 and lets vmDropBrokenModules remove the module. The status travels up the
            // recursion, so each module importing this one on the way fails in the same manner.
            vmModuleGiveBackSlotUses(vm, m);
            for (std::uint32_t i = 1; i < m->slotCount; ++i) m->slotIndexes[i] = static_cast<std::uint16_t>(kRemovedModule);
            vmModuleSetHasRemovedSibling(m);
            return failed;
        }
        // The index is stored first because vmModuleTakeSlotUse is given just the slot number.
        m->slotIndexes[slot] = found->moduleIndex;
        vmModuleTakeSlotUse(vm, m, slot);
    }
    // A link appends to the table: it is grown to the link's capacity now.
    if (!vmGrowLinkTable(vm, m)) {
        // The module is already in the name index, so it is flagged to keep foundModule from
        // handing it out and to let vmDropBrokenModules take it.
        vmModuleSetHasRemovedSibling(m);
        return status::kOutOfMemory;
    }
    *out = m;
    return status::kOk;
}

namespace {

// Class ids come from the persistent class table; each module's ids are
// planned once per link.
LinkServices hostLinkServices(VmInstance* vm) {
    // The map is shared because the lambda outlives this function and its copies must see the same
    // plans. A module's ids are planned at the first question about it; a failed plan is not
    // stored, so the next question tries again. The lambda keeps the vm pointer, which must stay
    // valid as long as the services are used.
    auto ids = std::make_shared<std::map<std::uint32_t, std::vector<std::uint16_t>>>();
    return {[vm, ids](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
        auto it = ids->find(m->moduleIndex);
        if (it == ids->end()) {
            std::vector<std::uint16_t> planned;
            if (!vmStoreAssignClassIds(vm, m, &planned)) return std::nullopt;
            it = ids->emplace(m->moduleIndex, std::move(planned)).first;
        }
        if (classIndex >= it->second.size()) return std::nullopt;
        return it->second[classIndex];
    }};
}

} // namespace

VmStatus vmLoadModuleByName(const char* name) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return status::kInternalError;
    vmCheckFlashEdition(vm);
    // The group load records the start module; the persistent store is
    // checked against the loaded classes before the link pass.
    VmStatus s = vmLoadModuleGroup(vm, name);
    if (s == status::kOk) s = vmVerifyPersistentStore(vm);
    if (s == status::kOk) {
        // The loaded code goes into the sum the start-up validates.
        for (VmModule* loaded = vmFirstModule(vm); loaded; loaded = vmModuleNext(vm, loaded)) {
            // The hook is optional, and modules enter the sum in list order.
            if (vm->host->codeCrcAccumulate) vm->host->codeCrcAccumulate(loaded->codeRecordHandle);
            vmPollHook(vm);
        }
    }
    vmAddElapsedTime(vm, kStartupTimeMark, kStartupLinkCounter);
    return s;
}

VmStatus vmLinkAll() {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return status::kInternalError;
    vmCheckFlashEdition(vm);
    vmSaveTimeMark(vm, kStartupTimeMark);
    const LinkServices services = hostLinkServices(vm);
    VmStatus s = status::kOk;
    // One set of services covers the whole pass. The first failure ends the loop, and
    // vmLinkAllModules runs only after each module has linked by itself; the time is added in both
    // cases.
    for (VmModule* m = vmFirstModule(vm); m && s == status::kOk; m = vmModuleNext(vm, m)) s = vmLinkModule(vm, m, services);
    vmAddElapsedTime(vm, kStartupTimeMark, kStartupLinkCounter);
    if (s != status::kOk) return s;
    return vmLinkAllModules(vm);
}

// --- loading with siblings -----------------------------------------------------------------

void vmDropBrokenModules(VmInstance* vm) {
    // A module without a vtable record counts as not linked, so imports just loaded by a failed
    // vmLoadModule go too. For the same reason, do not call this while modules that should stay
    // are still waiting for their link.
    for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
        if (vmModuleHasRemovedSibling(m) || m->vtableRecordHandle == 0) vmModuleMarkForRemoval(m);
    vmRemoveMarkedModules(vm);
    // The survivors may still refer to what was just removed. If module 5 imports module 9 and 9
    // is gone, the slot in 5 becomes kRemovedModule and 5 is flagged. It is not removed in this
    // call, but name lookups and class searches refuse it from now on.
    for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
        for (std::uint32_t s = 1; s < m->slotCount; ++s)
            if (m->slotIndexes[s] != kRemovedModule && !vmModuleTableGet(vm, m->slotIndexes[s])) {
                m->slotIndexes[s] = static_cast<std::uint16_t>(kRemovedModule);
                vmModuleSetHasRemovedSibling(m);
            }
}

VmStatus vmLoadModule(VmInstance* vm, std::uint32_t handle, const char* name, VmModule** out) {
    *out = nullptr;
    // Cleared first so that the test further down sees only a relink caused by this load.
    vmClearStateFlag(vm, vmstate::kRelinkPending);
    VmModule* m = nullptr;
    VmStatus s = vmFindOrLoadModule(vm, handle, name, &m);
    if (s == status::kOk) s = vmLinkModule(vm, m, hostLinkServices(vm));
    if (s != status::kOk) {
        // The set that failed goes, and the class maps forget its classes.
        vmDropBrokenModules(vm);
        // Runs after the drop, so the maps are rebuilt from the modules that remain.
        vmStoreRebuildMaps(vm);
    } else {
        *out = vmShrinkLinkTable(vm, m);
    }
    // Also reached after a failed load. If the rebuild succeeds, s keeps its earlier value; if it
    // fails, its status replaces s and *out becomes null.
    if (vmStateFlag(vm, vmstate::kRelinkPending)) {
        // A relink moved classes: the maps are checked against the modules again.
        if (const VmStatus again = vmStoreRebuildMaps(vm); again != status::kOk) {
            // This module linked without error, so vmDropBrokenModules would not pick it by
            // itself; the mark makes the removal pass there include it.
            if (*out) vmModuleMarkForRemoval(*out);
            *out = nullptr;
            s = again;
            vmDropBrokenModules(vm);
        }
    }
    vmClearStateFlag(vm, vmstate::kRelinkPending);
    return s;
}

VmStatus vmLoadModuleGroup(VmInstance* vm, const char* name) {
    ActivityMark mark(200003);
    if (const VmStatus s = vmStoreRebuildMaps(vm)) return s;
    VmModule* m = nullptr;
    if (const VmStatus s = vmLoadModule(vm, 0, name, &m)) return s;
    // The reference and startModule are set before the check below, and a refusal with 61 undoes
    // neither.
    vmModuleAddRef(m, 1);
    vm->startModule = m->moduleIndex;
    const bool allowed = vmCheckModuleReference(vm, nullptr, m->codeRecordHandle, 0);
    vmCheckFlashEdition(vm);
    return allowed ? status::kOk : VmStatus{61};
}

namespace {

// A plain name in its packed form, as data sections store class names.
std::vector<std::uint8_t> packed(const char* text) {
    // vmPackName packs in place and returns the new length. The zero is added after the resize,
    // because the comparison of packed names relies on it.
    std::vector<std::uint8_t> b(text, text + std::strlen(text));
    b.resize(vmPackName(b.data(), static_cast<std::uint32_t>(b.size())));
    b.push_back(0);
    return b;
}

// The root and string classes, from the first loaded modules that define them.
void cacheCoreClasses(VmInstance* vm, VmModule* m) {
    static const std::vector<std::uint8_t> package = packed("java.lang"), root = packed("Object"),
                                           string = packed("String");
    for (const auto& [role, name] : {std::pair{WellKnownClass::kRoot, &root}, std::pair{WellKnownClass::kString, &string}}) {
        // A role already filled is kept, so later modules do not replace the class found first.
        if (vmWellKnownClass(vm, role) != kNoClass) continue;
        const ClassRef c = vmFindClass(vm, m, name->data(), package.data());
        if (c != kNoClass) vmSetWellKnownClass(vm, role, c);
    }
}

} // namespace

VmStatus vmLoadAllStoredModules(VmInstance* vm) {
    struct Stored {
        std::uint32_t handle, size;
    };
    std::vector<Stored> stored;
    for (std::uint32_t h = cmmFirstModule(false); h; h = cmmNextModule(h, false)) {
        std::uint32_t codeSize = 0, dataSize = 0;
        cmmRecordBytes(h, &codeSize);
        // The low 16 bits of the word at offset 28 name the data record. The larger of the two
        // records decides the order: code 4000 with data 9000 goes before 8000 with 8000, although
        // its total is smaller.
        cmmRecordBytes(cmmRecordWord(h, 28) & 0xFFFF, &dataSize);
        stored.push_back({h, std::max(codeSize, dataSize)});
    }
    // Largest first; equal sizes keep the store's order.
    std::stable_sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) { return a.size > b.size; });
    for (const Stored& s : stored) {
        char name[256];
        if (!cmmModuleName(s.handle, name, sizeof name)) continue;
        VmModule* m = nullptr;
        // A module that fails to load does not stop the rest, and the function still answers kOk.
        // A module already brought in as an import is found again by its name.
        if (vmLoadModule(vm, s.handle, name, &m) == status::kOk) cacheCoreClasses(vm, m);
        vmPollHook(vm);
    }
    return status::kOk;
}

// --- teardown ------------------------------------------------------------------------------

void vmDestroyInstance(VmInstance* vm) {
    if (!vm) return;
    TransientHeap* heap = &vm->transient;
    vmMonitorFreeBlocks(vm);
    // Module records of both lists: code modules and chunks. Their flash
    // records stay; only the records in memory go.
    for (std::uint32_t i = 1; i < vm->moduleSlotsUsed && vm->moduleTable; ++i) {
        VmModule* m = vm->moduleTable[i];
        // The pseudo module is a member of the instance and not a heap block, so it must not be
        // freed here.
        if (!m || m == &vm->pseudoModule) continue;
        // Needs the module record, so it comes before the free.
        vmProfileTableRelease(vm, m);
        vm->moduleTable[i] = nullptr;
        vmTransientHeapFree(heap, m);
    }
    for (std::uint32_t i = 0; i < vm->moduleRecordCacheCount; ++i) vmTransientHeapFree(heap, vm->moduleRecordCache[i]);
    vm->moduleRecordCacheCount = 0;
    vmLockTrackingRelease(vm);
    vmProfileReleaseCalls(vm);
    HandleTable& t = vm->handles;
    // The module table is among these, which is why they are freed after the loop that reads it.
    // Tables that were not allocated are null and skipped.
    for (void* table : {static_cast<void*>(t.entries), static_cast<void*>(t.states), static_cast<void*>(t.ownerProcess),
                        static_cast<void*>(t.ownerInfo), static_cast<void*>(t.perHandleBytes),
                        static_cast<void*>(t.perHandleWords), static_cast<void*>(t.reuseCounters),
                        static_cast<void*>(vm->moduleTable), static_cast<void*>(vm->ramChunkTable),
                        static_cast<void*>(vm->flashRecordBitmap)})
        if (table) vmTransientHeapFree(heap, table);
    // Resetting the handle table and the pointers below leaves nothing in the instance that refers
    // to the freed tables.
    t = HandleTable{};
    vm->moduleTable = nullptr;
    vm->ramChunkTable = nullptr;
    vm->flashRecordBitmap = nullptr;
    vmFreeOldObjectSet(vm);
    vmForgetInstance();
}

// --- class search --------------------------------------------------------------------------

ClassRef vmFindClass(VmInstance* vm, VmModule* module, const std::uint8_t* className, const std::uint8_t* package) {
    static const std::uint8_t kEmpty[1] = {0};
    if (!className) className = kEmpty;
    if (!package) package = kEmpty;
    // The module's own classes and those of its imports take precedence; the remaining modules are
    // tried in list order only when that finds nothing. A null module goes straight to the second
    // step.
    ClassRef found = searchFrom(vm, module, className, package);
    for (VmModule* m = vmFirstModule(vm); m && found == kNoClass; m = vmModuleNext(vm, m))
        if (!vmModuleHasRemovedSibling(m)) found = classIn(m, className, package);
    // Needed after a hit as well as a miss: a flag left set would make the next search skip that
    // module.
    for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m)) m->flags &= ~modflag::kVisited;
    return found;
}

std::uint32_t vmRemoveModule(std::uint32_t codeRecord, bool remove, bool sibling) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm || codeRecord == 0) return 0;
    vmCheckFlashEdition(vm);
    // Chunk modules share the list and are stepped over, so only a code module can match the
    // record.
    VmModule* m = vmFirstModule(vm);
    while (m && (m->moduleIndex >= kFirstChunkModule || m->codeRecordHandle != codeRecord)) m = vmModuleNext(vm, m);
    if (!m) return 0;
    // A nonzero answer is passed on unchanged. 0 means nothing stands in the way, which includes a
    // missing VM, record 0 and a record that is not loaded.
    if (const std::uint32_t answer = vmCanRemoveModule(vm, m, sibling ? 1u : 0u)) return answer;
    // Removal waits while a debugger may still look at the module's code.
    if (vm->debuggerSession != nullptr) return 2;
    // With remove false the call is just a question with the same checks. With true the module is
    // marked, and it stays in the table until vmRemoveMarkedModules runs.
    if (remove) vmModuleMarkForRemoval(m);
    return 0;
}

} // namespace tarnel::jvm
