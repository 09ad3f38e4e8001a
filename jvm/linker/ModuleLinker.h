// ModuleLinker: the link of a loaded code module, and of its sibling set.
//
// A module is linked once per link generation G (VmInstance::linkGeneration).
// Its imports are checked and linked first (importable, and for a brittle
// module brittle with the exact codfile timestamp); then, unless its stored
// fixups are still current (its VTable record's generation g satisfies
// import generation <= g < G), the passes run over the module, or over its
// sibling set from the head: the data pass into a new data record, the
// layout pass, the FieldRef and VTable records, the code pass (which files
// the fixup records and writes the patched code back) and the commit of the
// data record. The secure-API check, verification and the signing rules
// follow; a relink moves G on by one.
//
// A relink is announced by the line "VM:LINK <name>" on the VM output and in
// the event log. A failure writes the detail text (status 61), keeps it as
// the module's error text, flags the module unusable and ends with the line
// "Linker error: '<error text of the status>' for <name>".
//
// Every new record is built in the flash pool with AND-writes and only then
// filed, or put in place of the record it replaces.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"
#include "jvm/linker/DataPass.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm {

struct VmInstance;

namespace linkflag {
inline constexpr std::uint16_t kUnusable = modflag::kRemovedSibling;  // bit 9
inline constexpr std::uint16_t kCodePass = modflag::kFixedCode;       // bit 10
inline constexpr std::uint16_t kVerified = 1u << 11;
inline constexpr std::uint16_t kDataPass = modflag::kFixedData;       // bit 12
} // namespace linkflag

inline constexpr std::uint32_t kNoGeneration = 0xFFFFFFFF;
inline constexpr std::uint32_t kModuleInfoRecordTag = 0xFFFFDA7B;
// Code header: +42 flags; bit 0 importable, bit 3 linked, bit 4 brittle.
inline constexpr std::uint16_t kCodeImportable = 1u << 0, kCodeLinked = 1u << 3;

// Time statistics of the linker (VmInstance::timeCounters): the relink
// check as a whole takes mark 1 and adds to counter 0; each link pass takes
// mark 2 and adds to a counter of its own.
inline constexpr std::uint32_t kRelinkCheckTimeMark = 1, kRelinkCheckCounter = 0, kLinkPassTimeMark = 2;
namespace passcounter {
inline constexpr std::uint32_t kVerification = 3, kCode = 4, kData = 5, kLayout = 6, kVTable = 7, kFieldRef = 8;
} // namespace passcounter

// Takes a time mark now and adds the ticks since to a counter when it goes;
// on the way in it takes the flash records' addresses again when they moved.
class VmTimedStep {
public:
    VmTimedStep(VmInstance* vm, std::uint32_t mark, std::uint32_t counter);
    ~VmTimedStep();
    VmTimedStep(const VmTimedStep&) = delete;
    VmTimedStep& operator=(const VmTimedStep&) = delete;

private:
    VmInstance* vm_;
    std::uint32_t mark_, counter_;
};

// What the link needs of its surroundings: who gives the module's classes
// their ids.
struct LinkServices {
    ClassRegistrar registrar;
};

// The generation word of the module's VTable record; kNoGeneration without one.
std::uint32_t vmModuleVTableGeneration(const VmInstance* vm, const VmModule* m);

// Whether the module's stored fixups can be used as they are (see above).
// Handles of records that are gone or belong to another module are dropped;
// the list record's entries are restored behind the fixed slots, and fixups
// whose entries do not fit the table are not current.
bool vmFixupsCurrent(VmInstance* vm, VmModule* m, std::uint32_t importGeneration);

// Consistency of the member in `slot` of m's sibling set with m: present,
// same codfile timestamp, same sibling names. Writes the detail when not.
bool vmCheckSiblingSet(VmInstance* vm, const VmModule* m, std::uint32_t slot, const VmModule* sibling);

// Checks and links m's imports and those of its siblings; the largest fixup
// generation among them.
VmStatus vmLinkImports(VmInstance* vm, VmModule* m, const LinkServices& services, std::uint32_t* maxGeneration);

// Links m (and its sibling set); 0 and m's fixup generation, or the status.
VmStatus vmLinkModule(VmInstance* vm, VmModule* m, const LinkServices& services, std::uint32_t* generation = nullptr);

// What the bytecode verifier found in a linked module: its error number (0
// when it passed), the code offset of the error, whether it ran out of
// memory, whether the module calls a native method, and the failure's text
// for the VM text buffer.
struct ModuleVerification {
    std::uint32_t error = 0;
    std::uint32_t offset = 0;
    bool outOfMemory = false;
    bool callsNatives = false;
    std::string text;
};

// Whether the host confirms the module's general signature (a reference
// check with no target class).
bool vmModuleIsSigned(VmInstance* vm, const VmModule* m);

// The signing rules of a verified module: empty when it keeps them, else
// the detail of the last rule it breaks (a native call or a reserved
// package in a module the host does not confirm signed, or a module that
// depends on a KRT-signed module without carrying that signature itself).
std::string vmSigningRuleFailure(VmInstance* vm, const VmModule* m, bool callsNatives);

// Verification and the signing rules of a linked module: 0 and the verified
// flag, or 61 with the detail; a failure deletes the VTable record.
VmStatus vmVerifyAndCheckSigning(VmInstance* vm, VmModule* m);

// Puts the module's new data record in place of its data record; 52 when
// the host refuses. Dropping frees an uncommitted new data record.
VmStatus vmCommitDataRecord(VmInstance* vm, VmModule* m);
void vmDropNewDataRecord(VmInstance* vm, VmModule* m);

// The code pass's patching of a copy of the module's code record (header
// and code): every fixup written, module number and linked flag set. Reset
// writes every fixup's unlinked value instead, module number 0, the linked
// flag clear and no data or module-info record (0xFFFFFFFF). 61 when a
// fixup fails (with the detail of a symbol not found).
VmStatus vmPatchCodeRecord(VmInstance* vm, VmModule* m, std::vector<std::uint8_t>* codeRecord, bool reset);

// Replaces the module-info record by a copy whose header (bytes 8, 12 and
// 16) names these VTable, FieldRef and list records, 0 for none; false when
// the record is too short or the pool refuses the copy.
bool vmRewriteModuleInfoHeader(VmInstance* vm, std::uint32_t info, std::uint32_t vtable, std::uint32_t fieldRef,
                               std::uint32_t list);

// Deletes a fixup record: from "VMFixups" when filed there, else from the pool.
void vmDeleteFixupRecord(VmInstance* vm, std::uint32_t handle);

// The module's list record in "VMFixups": the link-table entries beyond its
// import and sibling slots, {u32 tag, u16 code record handle, u16 n, n u16
// module indexes}, padded to a multiple of 4. Written when there are such
// entries and the stored record is missing or differs (an existing one is
// replaced under its handle); with none an existing record stays. The
// module-info header is rewritten when `rewrite` is set or a new record was
// filed. 52 when the pool refuses the record.
inline constexpr std::uint32_t kListRecordTag = 0xFFFF2206;
VmStatus vmWriteListRecord(VmInstance* vm, VmModule* m, bool rewrite);

// Puts the entries of the module's list record back behind its fixed slots
// when the table holds only those (a module made again at a later start),
// so that linked code naming them finds them. False when they do not fit
// the table; true when there is nothing to restore.
bool vmRestoreListedSlots(const VmInstance* vm, VmModule* m, std::uint32_t listRecord);

// The module's list record as its module-info record names it, when that
// record exists and belongs to the module; else 0.
std::uint32_t vmModuleListRecord(const VmInstance* vm, const VmModule* m);

// The module's saved error text (a transient copy); clearing frees it.
void vmModuleSetErrorText(VmInstance* vm, VmModule* m, const char* text);
void vmModuleClearErrorText(VmInstance* vm, VmModule* m);

} // namespace tarnel::jvm
