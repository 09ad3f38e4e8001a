// HostServices: the host layer's services that natives call, reached through
// one table the host layer registers when it creates the VM (vmInitInstance).
//
// The natives sit beneath the host layer: the host serves the native table
// and starts the device natives, so the natives may not link the host back.
// What they need of it (the code store, module groups, signer checks and
// policy rules, the event log, persistent records and roots, the old-object
// set, class search and module loading) goes through this table instead.
// Every entry keeps the name and signature of the host function it stands
// for; a native calls it as hostsvc::name(...) (jvm/natives/HostCalls.h).
// The host fills the table from the same list, so a signature that drifts
// fails to compile.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

// The entries hand the instance over by pointer, so the name is enough here and this header stays
// free of the instance's layout. The table is shared by the whole process and belongs to no single
// VM, which is why entries such as vmLoadModule and vmCreateOldObjectSet take the instance as a
// parameter, while cmmFirstModule and others work without one. Whether an entry takes a const
// instance, as vmIsOldObject does, is part of its function pointer type, so a host function that
// differs only in that const cannot be assigned to the slot.
struct VmInstance;
// Only vmFindClass, vmLoadModule and vmModuleByName deal in pointers to this type; the cmm entries
// that refer to a stored module use a 32-bit handle or a name. vmLoadModule joins the two views:
// it takes a handle, delivers the module through its out parameter and reports the outcome as a
// VmStatus, so a caller has to look at the status before it uses the pointer. A VmModule carries
// both a codeRecordHandle and a moduleIndex, and passing the index where a handle is expected
// still compiles, so keep the two apart.
struct VmModule;
// Committing and deleting modules, committing or abandoning a transaction, vmAttachMethodRecord
// and vmInterfaceSlot take the calling thread. They need no separate instance parameter, because a
// thread leads to its VM through t->vm, as the frame walks also use it. The earlier steps of an
// installation, cmmCreateModule and cmmWriteModule, take only sizes, chunks and handles, so a
// native needs its thread at hand when it comes to cmmCommitModule. Code that only passes the
// pointer on can work with this declaration; reading a field needs the full definition.
struct VmThread;
// cmmFindTrailerEntry returns this type inside std::optional although it is incomplete here. That
// compiles because naming the optional as the result of a function pointer does not instantiate
// it. A source file that calls the entry, or defines the host function behind it, must see the
// full struct first, since std::optional needs a complete type once it is instantiated. The
// sibling entry cmmFindTrailer takes the same handle, index and type but returns a byte vector by
// value, so its caller owns that vector and needs no extra definition.
struct TrailerEntry;
// Two entries return this type, one selecting by index and the other by tag, and both parameters
// are plain 32-bit integers. Swapping JvmSignerRequirement and JvmSignerRequirementForTag
// therefore still compiles but asks a different question. Both return an optional by value, so a
// caller must test it for a value before dereferencing; an empty optional is distinct from a
// requirement whose fields happen to be zero. As with TrailerEntry, the full definition has to be
// included where either entry is called, while this header needs only the name.
struct SignerRequirement;
// JvmPolicySource returns this by value and policyLookup takes it by const reference, so a native
// obtains the source from the first entry and hands it to the second. Passing the result directly
// within the call is valid, because the temporary lives until the full expression ends. A caller
// that makes several lookups can keep the source in a local variable and pass that each time.
// Either use needs the complete type in the calling file; for the two function pointer
// declarations in the table an incomplete one is enough.
struct PolicySource;
// This is the by-value result of policyLookup. The language lets a function pointer type name an
// incomplete class as its result, and requires the full definition only where the function is
// called or defined. That keeps the struct's fields out of this header, so changing them does not
// alter the table's layout. It does alter the call itself, so the host function and the natives
// that call it must be built against the same definition. JvmPolicyBit returns a plain 32-bit
// value instead and can be called without this type.
struct PolicyAnswer;
// The fixed underlying type is what makes this short declaration legal and the enum complete, so
// policyLookup can take the mode by value before the enumerators are known. The full definition
// must name the same std::uint32_t type; a different one is rejected wherever both declarations
// are visible. Because the enum is scoped, a bare integer does not convert to it, so the mode
// cannot be mixed up with the neighbouring 32-bit x argument. A file that names an enumerator has
// to include the definition.
enum class PolicyMode : std::uint32_t;
// A signer's public key when the tag names one.
using HostSignerKey = std::optional<std::array<std::uint8_t, 128>>;

// X(result, name, (parameters), (arguments)) for every service of the table.
#define TARNEL_VM_HOST_SERVICES(X)                                                                                    \
    /* host options */                                                                                               \
    X(bool, JvmIsStylusMode, (), ())                                                                                  \
    /* signer checks and module trailers */                                                                          \
    X(bool, JvmCheckModuleSignature,                                                                                  \
      (std::uint32_t handle, std::uint32_t moduleNumber, std::uint32_t tag, const std::uint8_t* key,                  \
       std::uint32_t keyLength),                                                                                      \
      (handle, moduleNumber, tag, key, keyLength))                                                                    \
    X(bool, JvmDependsOnKrt, (std::uint32_t handle), (handle))                                                        \
    X(HostSignerKey, JvmKeyByTag, (std::uint32_t tag), (tag))                        \
    X(bool, JvmSignedBy, (std::uint32_t handle, std::uint32_t moduleNumber, std::uint32_t tag),                       \
      (handle, moduleNumber, tag))                                                                                    \
    X(std::optional<SignerRequirement>, JvmSignerRequirement, (std::uint32_t handle, std::uint32_t index),            \
      (handle, index))                                                                                                \
    X(std::optional<SignerRequirement>, JvmSignerRequirementForTag, (std::uint32_t handle, std::uint32_t tag),        \
      (handle, tag))                                                                                                  \
    X(std::optional<std::vector<std::uint8_t>>, cmmFindTrailer,                                                       \
      (std::uint32_t handle, std::uint32_t index, std::uint8_t type), (handle, index, type))                          \
    X(std::optional<TrailerEntry>, cmmFindTrailerEntry, (std::uint32_t handle, std::uint32_t index, std::uint8_t type), \
      (handle, index, type))                                                                                          \
    /* the code store's module records */                                                                            \
    X(std::uint32_t, cmmFindModuleByName, (const char* name, bool activeOnly), (name, activeOnly))                    \
    X(std::uint32_t, cmmFirstModule, (bool activeOnly), (activeOnly))                                                 \
    X(std::uint32_t, cmmNextModule, (std::uint32_t handle, bool activeOnly), (handle, activeOnly))                    \
    X(std::optional<std::vector<std::uint8_t>>, cmmModuleAttribute, (std::uint32_t handle, const char* name),         \
      (handle, name))                                                                                                 \
    X(bool, cmmModuleEntryWords, (std::uint32_t handle, std::uint32_t entry, std::uint16_t words[3]),                 \
      (handle, entry, words))                                                                                         \
    X(std::uint32_t, cmmModuleFlags, (std::uint32_t handle), (handle))                                                \
    X(bool, cmmModuleIsVisible, (std::uint32_t handle), (handle))                                                     \
    X(std::uint32_t, cmmModuleSetSize, (std::uint32_t handle), (handle))                                              \
    X(bool, cmmModuleSlotName, (std::uint32_t handle, std::uint32_t slot, char* buffer, std::uint32_t size),          \
      (handle, slot, buffer, size))                                                                                   \
    X(bool, cmmModuleSlotVersion, (std::uint32_t handle, std::uint32_t slot, char* buffer, std::uint32_t size),       \
      (handle, slot, buffer, size))                                                                                   \
    X(const std::uint8_t*, cmmRecordBytes, (std::uint32_t handle, std::uint32_t* size), (handle, size))               \
    X(std::uint32_t, cmmRecordWord, (std::uint32_t handle, std::uint32_t offset), (handle, offset))                   \
    /* installing, committing and deleting modules */                                                                \
    X(std::uint32_t, cmmCreateModule, (std::uint32_t totalSize, const void* chunk, std::uint32_t length),             \
      (totalSize, chunk, length))                                                                                     \
    X(std::uint32_t, cmmCreateRaw, (std::uint32_t size), (size))                                                      \
    X(std::uint32_t, cmmWriteModule,                                                                                  \
      (std::uint32_t handle, const void* chunk, std::uint32_t offset, std::uint32_t length),                          \
      (handle, chunk, offset, length))                                                                                \
    X(std::uint32_t, cmmAbandonModule, (std::uint32_t handle), (handle))                                              \
    X(std::uint32_t, cmmCommitModule,                                                                                 \
      (VmThread * thread, std::uint32_t handle, std::uint32_t flags, bool mayDefer, std::uint32_t transaction),       \
      (thread, handle, flags, mayDefer, transaction))                                                                 \
    X(std::uint32_t, cmmDeleteModule, (VmThread * thread, std::uint32_t handle, bool mayDefer),                       \
      (thread, handle, mayDefer))                                                                                     \
    X(std::uint32_t, cmmNewTransaction, (), ())                                                                       \
    X(std::uint32_t, cmmCommitAll, (VmThread * thread, std::uint32_t transaction), (thread, transaction))             \
    X(std::uint32_t, cmmAbandonAll, (VmThread * thread, std::uint32_t transaction), (thread, transaction))            \
    X(std::uint32_t, cmmModuleTimestamp, (std::uint32_t handle), (handle))                                            \
    X(bool, cmmModuleHash, (std::uint32_t handle, std::array<std::uint8_t, 20> * out), (handle, out))                 \
    X(std::uint32_t, cmmLoadedModuleNumber, (std::uint32_t handle), (handle))                                         \
    X(bool, cmmPolicyForbidsModule, (std::uint32_t handle, const std::array<std::uint8_t, 20>& hash), (handle, hash)) \
    /* module groups */                                                                                              \
    X(std::uint32_t, cmgCreateGroup, (std::uint32_t size), (size))                                                    \
    X(bool, cmgWriteGroup, (std::uint32_t group, const void* bytes, std::uint32_t offset, std::uint32_t length),      \
      (group, bytes, offset, length))                                                                                 \
    X(bool, cmgCommitGroup, (std::uint32_t group), (group))                                                           \
    X(void, cmgFreeGroup, (std::uint32_t group), (group))                                                             \
    X(std::uint32_t, cmgFirstGroup, (), ())                                                                           \
    X(std::uint32_t, cmgNextGroup, (std::uint32_t group), (group))                                                    \
    X(bool, cmgIsGroup, (std::uint32_t handle), (handle))                                                             \
    X(std::uint32_t, cmgFindGroup, (const std::string& name), (name))                                                 \
    X(const std::uint8_t*, cmgGroupPayload, (std::uint32_t group, std::uint32_t* size), (group, size))                \
    X(bool, cmgDeleteGroup, (std::uint32_t group), (group))                                                           \
    /* policy rules */                                                                                               \
    X(PolicyAnswer, policyLookup,                                                                                     \
      (const PolicySource& source, const std::uint8_t* hash, PolicyMode mode, std::uint32_t x,                        \
       std::u16string_view name),                                                                                     \
      (source, hash, mode, x, name))                                                                                  \
    X(PolicySource, JvmPolicySource, (), ())                                                                          \
    X(std::uint32_t, JvmPolicyBit, (const std::uint8_t* hash, std::uint32_t bit), (hash, bit))                        \
    /* the event log */                                                                                              \
    X(VmStatus, vmEventLogClear, (), ())                                                                              \
    X(VmStatus, vmEventLogAdd,                                                                                        \
      (std::uint64_t guid, std::uint64_t timeMs, const void* data, std::uint32_t length, std::uint8_t level),         \
      (guid, timeMs, data, length, level))                                                                            \
    X(void, vmLogEventText, (VmInstance * vm, const char* text), (vm, text))                                          \
    X(std::uint32_t, vmEventLogNext, (std::uint32_t cursor), (cursor))                                                \
    X(std::uint32_t, vmEventLogCount, (), ())                                                                         \
    X(bool, vmEventLogReleaseSnapshot, (ObjectRef positions), (positions))                                            \
    X(bool, vmEventLogIsSnapshotEntry, (std::uint32_t position), (position))                                          \
    X(std::uint64_t, vmEventLogGuid, (std::uint32_t cursor), (cursor))                                                \
    X(std::uint64_t, vmEventLogTime, (std::uint32_t cursor), (cursor))                                                \
    X(std::uint8_t, vmEventLogLevel, (std::uint32_t cursor), (cursor))                                                \
    X(const std::uint8_t*, vmEventLogData, (std::uint32_t cursor), (cursor))                                          \
    X(std::uint32_t, vmEventLogDataLength, (std::uint32_t cursor), (cursor))                                          \
    X(VmStatus, vmEventLogRegisterSource,                                                                             \
      (std::uint64_t guid, std::uint32_t type, const void* name, std::uint32_t length), (guid, type, name, length))   \
    X(std::uint32_t, vmEventLogRegisteredType, (std::uint64_t guid), (guid))                                          \
    X(bool, vmEventLogRegisteredName, (std::uint64_t guid, std::vector<std::uint8_t> * name), (guid, name))           \
    X(std::vector<std::uint64_t>, vmEventLogRegisteredGuids, (), ())                                                  \
    X(void, vmEventLogEntryText, (std::uint32_t index, char* buffer, std::uint32_t size), (index, buffer, size))      \
    X(bool, vmBuildTraceback,                                                                                         \
      (const VmInstance* vm, const std::uint8_t* trace, std::uint32_t length, std::uint32_t line, char* buffer,       \
       std::uint32_t size),                                                                                           \
      (vm, trace, length, line, buffer, size))                                                                        \
    /* flash margins */                                                                                              \
    X(bool, vmActivitySinceFlashLow, (VmInstance * vm, bool flag), (vm, flag))                                        \
    X(std::uint64_t, vmGroupBytesEstimate, (const VmInstance* vm), (vm))                                              \
    /* the module table and class search */                                                                          \
    X(ClassRef, vmFindClass,                                                                                          \
      (VmInstance * vm, VmModule * module, const std::uint8_t* className, const std::uint8_t* package),               \
      (vm, module, className, package))                                                                               \
    X(VmStatus, vmLoadModule, (VmInstance * vm, std::uint32_t handle, const char* name, VmModule** out),              \
      (vm, handle, name, out))                                                                                        \
    X(VmModule*, vmModuleByName, (const VmInstance* vm, const char* name), (vm, name))                                \
    X(void, vmTextBufferClear, (VmInstance * vm), (vm))                                                               \
    X(bool, vmTextBufferHasText, (const VmInstance* vm), (vm))                                                        \
    /* the old-object set */                                                                                         \
    X(VmStatus, vmCreateOldObjectSet, (VmInstance * vm), (vm))                                                        \
    X(void, vmFreeOldObjectSet, (VmInstance * vm), (vm))                                                              \
    X(void, vmMarkOldObject, (VmInstance * vm, ObjectRef object), (vm, object))                                       \
    X(void, vmClearOldObjectBit, (VmInstance * vm, ObjectRef object), (vm, object))                                   \
    X(bool, vmIsOldObject, (const VmInstance* vm, ObjectRef object), (vm, object))                                    \
    X(bool, vmAnyOldObjects, (VmInstance * vm), (vm))                                                                 \
    X(std::uint32_t, vmFirstOldObject, (VmInstance * vm), (vm))                                                       \
    X(std::uint32_t, vmCountOldObjects, (VmInstance * vm), (vm))                                                      \
    X(std::uint32_t, vmCountOldGroupMembers, (VmInstance * vm, bool firstOnly), (vm, firstOnly))                      \
    X(void, vmClearOldObjects, (VmInstance * vm), (vm))                                                               \
    /* per-object method tables */                                                                                   \
    X(VmStatus, vmAttachMethodRecord, (VmThread * t), (t))                                                           \
    X(void, vmHideRecordMethod, (VmInstance * vm, ObjectRef object, const std::uint8_t* packedName),                  \
      (vm, object, packedName))                                                                                       \
    X(std::uint32_t, vmInterfaceSlot, (VmThread * t, ObjectRef object, std::uint32_t slot, std::uint32_t words),      \
      (t, object, slot, words))                                                                                       \
    /* the persistent store's dirty bits */                                                                          \
    X(void, vmStoreMarkDirty, (std::uint32_t handle), (handle))                                                       \
    X(void, vmStoreMarkClean, (std::uint32_t handle), (handle))                                                       \
    X(bool, vmStoreIsDirty, (std::uint32_t handle), (handle))                                                         \
    /* flash-kept records, persistent flags and persistent roots */                                                  \
    X(std::uint8_t*, vmRecordBytes, (const VmInstance* vm, std::uint32_t record), (vm, record))                       \
    X(void, vmHostDeleteRecord, (VmInstance * vm, std::uint32_t database, std::uint32_t record),                      \
      (vm, database, record))                                                                                         \
    X(void, vmSetPersistentFlag, (std::uint32_t n), (n))                                                              \
    X(void, vmClearPersistentFlag, (std::uint32_t n), (n))                                                            \
    X(std::uint32_t, vmPersistentRootCount, (const std::uint8_t* record), (record))                                   \
    X(std::uint32_t, vmPersistentRootCurrent, (const std::uint8_t* record), (record))                                 \
    X(VmStatus, vmCreatePersistentRoot,                                                                               \
      (VmInstance * vm, std::uint64_t key, std::uint32_t value, std::uint32_t* outRecord),                            \
      (vm, key, value, outRecord))                                                                                    \
    X(VmStatus, vmSetPersistentRootValue, (VmInstance * vm, std::uint32_t record, std::uint32_t value),               \
      (vm, record, value))                                                                                            \
    X(std::uint32_t, vmFindPersistentRoot, (VmInstance * vm, std::uint64_t key), (vm, key))                         \
    /* the display */                                                                                                \
    X(void, JvmEnableDisplay, (), ())

// Holds one function pointer per entry of the list. vmSetHostServices stores only the address of
// the table, so the table must outlive every native call made through it and must not be a local
// variable of the function that registers it. vmHostServices checks that some table is registered,
// not that a particular pointer in it is set, so the host layer has to fill each entry before
// natives use it. A reference already obtained from vmHostServices keeps naming the table
// registered at that moment, even if another is registered later.
struct VmHostServices {
// Turns one list entry into a pointer member: X(bool, JvmDependsOnKrt, (std::uint32_t handle),
// (handle)) becomes bool(*JvmDependsOnKrt)(std::uint32_t handle) = nullptr. The fourth part, the
// bare argument names, is not used here; it lets another expansion of the same list write a
// forwarding call. The parentheses around the parameters protect their commas from the
// preprocessor, but angle brackets do not. A result type with a comma of its own would split into
// two macro arguments, which is why the key type has the alias HostSignerKey.
#define TARNEL_VM_HOST_SLOT(result, name, parameters, arguments) result(*name) parameters = nullptr;
    // Members appear in list order, so inserting or moving an entry shifts the ones after it, and
    // code built against the old list would read the wrong slots; rebuild the host and the natives
    // together. Each expansion brings its own semicolon, so none follows here. A new entry needs a
    // backslash at the end of every line but the last of the list, and notes inside the list must
    // use the block comment form: lines are joined before comments are removed, so a double-slash
    // comment would swallow all entries after it.
    TARNEL_VM_HOST_SERVICES(TARNEL_VM_HOST_SLOT)
#undef TARNEL_VM_HOST_SLOT
};

// Sets the table natives reach the host through (the host layer's, for the
// whole process); null takes it away.
void vmSetHostServices(const VmHostServices* services);
// The registered table; a call before any registration is a fatal error
// ("host services not registered"), never a jump through null.
const VmHostServices& vmHostServices();

} // namespace tarnel::jvm
