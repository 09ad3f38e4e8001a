// VmModule: module, class and method records as the execution core reads them.
//
// Java code arrives as code modules: a 44-byte header with the code section
// (the code record in flash) and a data section (the data record) holding
// class descriptors, method and field tables, names and constants. The linker
// builds one in-memory VmModule per loaded module; object-storage chunks use
// the same record in a short form (module indexes 513 and up). The data
// section, method headers and handler tables are a storage format and are
// read field by field at fixed offsets. Class descriptors are laid out as the
// linker writes them: package name at 0, class name at 2, and list offsets
// (0x18-0x26) relative to the descriptor itself.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include "jvm/core/ModuleTag.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmThread;

inline constexpr std::uint32_t kFirstChunkModule = 513;
inline constexpr std::uint32_t kRemovedModule = 513;
inline constexpr std::uint32_t kModuleHeaderSize = 44;
inline constexpr std::uint32_t kMaxProcesses = 48;

namespace modflag {
inline constexpr std::uint16_t kListed = 1u << 0;
inline constexpr std::uint16_t kMarkedForRemoval = 1u << 1;
inline constexpr std::uint16_t kRamChunk = 1u << 3;
inline constexpr std::uint16_t kVisited = 1u << 4;
inline constexpr std::uint16_t kGroupChunk = 1u << 5;
inline constexpr std::uint16_t kFlashChunk = 1u << 6;
inline constexpr std::uint16_t kRemovedSibling = 1u << 9;
inline constexpr std::uint16_t kFixedCode = 1u << 10;
inline constexpr std::uint16_t kFixedData = 1u << 12;
inline constexpr std::uint16_t kLockedChunk = 1u << 14;
inline constexpr std::uint16_t kSpecialPackage = 1u << 15;
} // namespace modflag

struct ProfileTable;

#pragma pack(push, 4)  // lives in transient memory, whose blocks are 4-byte aligned
struct VmModule {
    std::uint16_t flags = 0;
    std::uint16_t moduleIndex = 0;
    DeviceAddr recordAddress = 0;  // code record (ModuleRecord) or a chunk's bytes
    std::uint32_t codeRecordHandle = 0;
    std::uint16_t breakpointCount = 0;  // code modules
    std::uint16_t secondaryLink = 0;    // chunk modules: next of the secondary list
    std::uint8_t* breakpointRecords = nullptr;
    std::uint16_t mainLink = 0;
    std::uint32_t nameBucket = 128;
    std::uint16_t bucketLink = 0;
    const std::uint8_t* codeBase = nullptr;  // record address + 44
    std::uint32_t dataRecordHandle = 0;
    std::uint32_t altDataRecordHandle = 0;
    const std::uint8_t* dataSectionHeader = nullptr;  // data record; the section begins 8 bytes in
    std::uint32_t staticsCount = 0;
    ObjectRef statics[kMaxProcesses] = {};  // static storage object per process index
    std::uint8_t* callCache = nullptr;
    std::uint32_t callCacheBytes = 0;
    std::uint16_t* u16Table = nullptr;
    std::uint32_t u16TableCount = 0;
    std::uint32_t useCount = 0;
    std::uint32_t vtableRecordHandle = 0;
    const std::uint8_t* vtables = nullptr;  // virtual-table record + 12
    std::uint32_t linkWord = 0;
    const char* errorText = nullptr;
    const std::uint8_t* referenceMaps = nullptr;
    std::uint16_t slotCount = 0;
    std::uint16_t slotCapacity = 0;
    std::uint16_t* slotIndexes = nullptr;  // module index per slot; 513 = removed
    // Slots 1 up to usedSlotsEnd were resolved when the module was loaded,
    // each taking a use of its module as the import count then read from the
    // data section decides (vmModuleTakeSlotUse).
    std::uint16_t usedSlotsEnd = 0;
    std::uint16_t usedSlotsImports = 0;
    // Short form of chunk modules.
    std::uint16_t freed = 0;
    std::uint16_t used = 0;
    std::uint16_t capacity = 0;
    std::uint32_t serial = 0;
    // Code modules: the profiler's position table (made on first use).
    ProfileTable* profileTable = nullptr;
    // Code modules: the FieldRef record of the last link, and the link
    // generation at which the module was last found linked (0: never).
    std::uint32_t fieldRefRecordHandle = 0;
    std::uint32_t linkedGeneration = 0;
};
#pragma pack(pop)

// --- module flags and lists ----------------------------------------------------------
inline bool vmModuleIsListed(const VmModule* m) { return (m->flags & modflag::kListed) != 0; }
inline bool vmModuleIsVisited(const VmModule* m) { return (m->flags & modflag::kVisited) != 0; }
inline void vmModuleSetVisited(VmModule* m) { m->flags |= modflag::kVisited; }
inline bool vmModuleHasRemovedSibling(const VmModule* m) { return (m->flags & modflag::kRemovedSibling) != 0; }
inline void vmModuleSetHasRemovedSibling(VmModule* m) { m->flags |= modflag::kRemovedSibling; }
inline void vmModuleMarkForRemoval(VmModule* m) { m->flags |= modflag::kMarkedForRemoval; }
inline bool vmModuleIsMarkedForRemoval(const VmModule* m) { return (m->flags & modflag::kMarkedForRemoval) != 0; }
inline bool vmModuleFlag(const VmModule* m, std::uint16_t bit) { return (m->flags & bit) != 0; }
inline void vmModuleAddRef(VmModule* m, std::int32_t delta) { m->useCount += static_cast<std::uint32_t>(delta); }
// A module holds one use of each of its imports and, when it heads a sibling
// set (its first member), one of each other member. Taking: slot `slot` of m
// was just resolved at load. Giving back: every use m took (m leaves, or its
// load failed).
void vmModuleTakeSlotUse(VmInstance* vm, VmModule* m, std::uint32_t slot);
void vmModuleGiveBackSlotUses(VmInstance* vm, VmModule* m);

VmModule* vmModuleTableGet(const VmInstance* vm, std::uint32_t index);
inline VmModule* vmModuleByIndex(const VmInstance* vm, std::uint32_t index) { return vmModuleTableGet(vm, index); }
VmModule* vmModuleNext(const VmInstance* vm, const VmModule* m);
VmModule* vmModuleNextSecondary(const VmInstance* vm, const VmModule* m);

// --- module record header (ModuleRecord) ---------------------------------------------
inline const std::uint8_t* vmModuleRecordBytes(const VmModule* m) { return devPtr<const std::uint8_t>(m->recordAddress); }
inline std::uint16_t vmModuleCodeFileVersion(const VmModule* m) { return rdU16(vmModuleRecordBytes(m) + 36); }
inline std::uint16_t vmModuleCodeSize(const VmModule* m) { return rdU16(vmModuleRecordBytes(m) + 38); }
inline std::uint16_t vmModuleDataSize(const VmModule* m) { return rdU16(vmModuleRecordBytes(m) + 40); }

// --- data section -------------------------------------------------------------------
inline const std::uint8_t* vmModuleDataSection(const VmModule* m) { return m->dataSectionHeader + 8; }
inline const std::uint8_t* vmDataSectionAt(const std::uint8_t* ds, std::uint32_t offset) { return ds + offset; }
inline const std::uint8_t* vmDataSectionBytes(const std::uint8_t* ds, std::uint32_t offset) { return ds + (offset & 0xFFFF); }
inline std::uint32_t vmDataSectionClassCount(const std::uint8_t* ds) { return ds[5]; }
inline std::uint32_t vmDataSectionSlotCount(const std::uint8_t* ds) { return ds[4]; }
inline std::uint32_t vmDataSectionStaticSlots(const std::uint8_t* ds) { return rdU16(ds + 0x26); }
const std::uint8_t* vmDataSectionClassDescriptor(const std::uint8_t* ds, std::uint32_t classIndex);
// Section offset of a slot's module name (slot 0: the module's own name).
std::uint32_t vmDataSectionSlotNameOffset(const std::uint8_t* ds, std::uint32_t slot);
const char* vmModuleDisplayName(const VmModule* m);

// --- class references ---------------------------------------------------------------
struct LocalClassRef {
    std::uint8_t slot;
    std::uint8_t classIndex;
};
constexpr ClassRef vmMakeClassRef(std::uint32_t moduleIndex, std::uint32_t classIndex) {
    return (moduleIndex << 16) | (classIndex & 0xFF);
}
constexpr std::uint32_t vmClassRefModuleIndex(ClassRef c) { return c >> 16; }
constexpr std::uint32_t vmClassRefClassIndex(ClassRef c) { return c & 0xFF; }
std::uint32_t vmModuleSlotToIndex(const VmModule* m, std::uint32_t slot);
ClassRef vmResolveLocalClassRefValue(const VmModule* m, LocalClassRef local);
ClassRef vmResolveLocalClassRef(const VmModule* m, const std::uint8_t* local);
VmModule* vmClassRefModule(const VmInstance* vm, ClassRef c);
const std::uint8_t* vmModuleClassDescriptor(const VmModule* m, ClassRef c);
const std::uint8_t* vmClassRefDescriptor(const VmInstance* vm, ClassRef c);
// The slot of a module index in m, appending one when there is room; 255 for
// 0xFFFF; no room is fatal VM error 44.
std::uint32_t vmModuleSlotOf(VmInstance* vm, VmModule* m, std::uint32_t moduleIndex);
LocalClassRef vmLocalClassRefOf(VmInstance* vm, VmModule* m, ClassRef c);

// --- class descriptors (offsets relative to the descriptor) --------------------------
namespace cdesc {
inline constexpr std::uint32_t kPackageName = 0x00, kClassName = 0x02, kSuper = 0x04, kStaticSlot = 0x06,
                               kClinit = 0x08, kInit = 0x0A, kInstanceWords = 0x0C, kAccessRule = 0x0E,
                               kClassId = 0x10, kFlags = 0x16, kMethods = 0x18, kFields = 0x1E,
                               kStaticFields = 0x20, kInterfaces = 0x22, kFieldTypes = 0x24,
                               kStaticFieldTypes = 0x26, kSize = 0x28;
// The linker's names for the method lists inside 0x18-0x1E and the code range.
inline constexpr std::uint32_t kCodeStart = 0x12, kCodeEnd = 0x14, kVirtualMethods = 0x18, kInstanceMethods = 0x1A,
                               kStaticMethods = 0x1C;
}
namespace classflag {
inline constexpr std::uint16_t kPublic = 1u << 0;
inline constexpr std::uint16_t kAbstract = 1u << 4;
inline constexpr std::uint16_t kInterface = 1u << 5;
// Bit 6 is the verifier's lenient mark, which module files carry; stopping
// class initialisation at a class (it counts as failed) has a bit of its own,
// so that a lenient class still runs its static initialiser.
inline constexpr std::uint16_t kLenient = 1u << 6;
inline constexpr std::uint16_t kInitStop = 1u << 10;
inline constexpr std::uint16_t kPersistable = 1u << 7;
inline constexpr std::uint16_t kNoGroup = 1u << 8;
} // namespace classflag
inline std::uint16_t vmClassField(const std::uint8_t* d, std::uint32_t offset) { return rdU16(d + offset); }
inline std::uint16_t vmClassFlags(const std::uint8_t* d) { return rdU16(d + cdesc::kFlags); }
inline std::uint16_t vmClassId(const std::uint8_t* d) { return rdU16(d + cdesc::kClassId); }
inline std::uint16_t vmClassInstanceWords(const std::uint8_t* d) { return rdU16(d + cdesc::kInstanceWords); }
inline const std::uint8_t* vmClassList(const std::uint8_t* d, std::uint32_t offsetField) { return d + rdU16(d + offsetField); }
// Entries of a list that runs from the offset at `startField` to the offset at `endField`.
inline std::uint32_t vmClassListCount(const std::uint8_t* d, std::uint32_t startField, std::uint32_t endField,
                                      std::uint32_t entryBytes) {
    const std::uint32_t a = rdU16(d + startField), b = rdU16(d + endField);
    return b > a ? (b - a) / entryBytes : 0;
}
inline std::uint32_t vmClassMethodCount(const std::uint8_t* d) { return vmClassListCount(d, cdesc::kMethods, cdesc::kFields, 2); }
inline std::uint32_t vmClassFieldCount(const std::uint8_t* d) { return vmClassListCount(d, cdesc::kFields, cdesc::kStaticFields, 4); }
inline std::uint32_t vmClassStaticFieldCount(const std::uint8_t* d) { return vmClassListCount(d, cdesc::kStaticFields, cdesc::kInterfaces, 6); }
inline std::uint32_t vmClassInterfaceCount(const std::uint8_t* d) { return vmClassListCount(d, cdesc::kInterfaces, cdesc::kFieldTypes, 2); }
ClassRef vmClassSuperRef(const std::uint8_t* d, const VmModule* m);
// The class of module m whose method list holds the method at `codeOffset`;
// none when no class of m lists it.
ClassRef vmClassOfMethod(const VmModule* m, std::uint32_t codeOffset);

// --- encoded type lists ---------------------------------------------------------------
// Length in bytes of an encoded type list (signatures, field types): in the
// first byte's bits 4-6 (0 meaning 1), or in a header byte (6 or 10 bits).
std::uint32_t vmTypeListLength(const std::uint8_t* list);

// --- method headers -----------------------------------------------------------------
struct MethodHeader {
    const std::uint8_t* at = nullptr;  // header address
    bool compact = true;
};
// Method flags, one layout for the whole VM (the verifier's): bits 0-3
// public, private, protected, final; 4 static; 5 no code; 6 handler table;
// 7 constructor; 8 class initialiser.
namespace mflag {
inline constexpr std::uint16_t kPublic = 1u << 0;
inline constexpr std::uint16_t kPrivate = 1u << 1;
inline constexpr std::uint16_t kProtected = 1u << 2;
inline constexpr std::uint16_t kFinal = 1u << 3;
inline constexpr std::uint16_t kStatic = 1u << 4;
inline constexpr std::uint16_t kNoCode = 1u << 5;
inline constexpr std::uint16_t kHasHandlers = 1u << 6;
inline constexpr std::uint16_t kConstructor = 1u << 7;
inline constexpr std::uint16_t kClassInitializer = 1u << 8;
} // namespace mflag
// The compact header's bytes: no method's code starts nearer the code's start.
inline constexpr std::uint32_t kMinMethodHeaderBytes = 9;
MethodHeader vmMethodHeaderAt(const VmInstance* vm, const VmModule* m, std::uint32_t codeOffset);
std::uint16_t vmMethodFlags(const MethodHeader& h);
std::uint16_t vmMethodNameOffset(const MethodHeader& h);
std::uint16_t vmMethodSignatureOffset(const MethodHeader& h);
std::uint16_t vmMethodCodeLength(const MethodHeader& h);
std::uint16_t vmMethodField0(const MethodHeader& h);
inline bool vmMethodIsPublic(const MethodHeader& h) { return (vmMethodFlags(h) & mflag::kPublic) != 0; }
inline bool vmMethodIsStatic(const MethodHeader& h) { return (vmMethodFlags(h) & mflag::kStatic) != 0; }
inline bool vmMethodIsClassInitializer(const MethodHeader& h) { return (vmMethodFlags(h) & mflag::kClassInitializer) != 0; }
inline bool vmMethodHasHandlers(const MethodHeader& h) { return (vmMethodFlags(h) & mflag::kHasHandlers) != 0; }
inline const std::uint8_t* vmMethodCode(const MethodHeader& h) { return h.at + (h.compact ? 9 : 14); }
// Word counts: {locals, arguments, stack}, with the wide form of opcodes 15 and 17.
struct MethodCounts {
    std::uint32_t locals, arguments, stack;
};
MethodCounts vmMethodCounts(const MethodHeader& h);
const std::uint8_t* vmMethodHandlerTable(const MethodHeader& h, const VmModule* m);
inline std::uint16_t vmHandlerStart(const std::uint8_t* e) { return rdU16(e); }
inline std::uint16_t vmHandlerEnd(const std::uint8_t* e) { return rdU16(e + 2); }
inline std::uint16_t vmHandlerTarget(const std::uint8_t* e) { return rdU16(e + 4); }
inline LocalClassRef vmHandlerCatchClass(const std::uint8_t* e) { return {e[6], e[7]}; }
constexpr std::uint32_t vmMakeMethodRef(std::uint32_t moduleIndex, std::uint32_t offset) { return (moduleIndex << 16) | (offset & 0xFFFF); }

// --- virtual-method tables ----------------------------------------------------------
const std::uint8_t* vmModuleVtable(const VmModule* m, std::uint32_t classIndex);
std::uint32_t vmModuleVtableCount(const VmModule* m, std::uint32_t classIndex);

// --- module statics -----------------------------------------------------------------
ObjectRef vmModuleProcessStatics(VmInstance* vm, VmModule* m, const VmThread* t);

// A zeroed module record with the listed flag set (transient tag 13).
VmModule* vmNewModuleRecord(VmInstance* vm);

} // namespace tarnel::jvm
