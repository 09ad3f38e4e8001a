// ModuleVerifier: the bytecode verifier over a module's own records.
//
// The verifier reads a module through `VerifierModule`; this unit gives it
// the two views the system has of a module. The file check reads a code
// record and a data record as the code store holds them before it commits a
// module: the classes are the descriptors of that data section, and nothing
// outside the module is asked. The link check reads a loaded module of a VM
// after its link passes: its classes and those of every loaded module come
// from their data sections, LocalClassRefs go through the module's link
// table, virtual-method tables through the modules' VTable records, and the
// well-known classes are found by name among the loaded modules.
#pragma once

#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/VerifierModule.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

struct VmInstance;
struct VmModule;

// Class `classIndex` of a data section as the verifier reads it, belonging
// to module `module`. Every read is bounded by the section: a list that
// runs out of it is cut, and the verifier's checks of the descriptor's list
// offsets report it.
VerifierClass vmVerifierClassOf(std::span<const std::uint8_t> section, std::uint16_t module, unsigned classIndex);

// The file check of a module the code store is about to commit: the code
// record (header and code) and the data record (its 8-byte record header,
// then the data section). 0 when it passes, else the error number.
std::uint32_t vmVerifyCodeFile(const std::uint8_t* codeRecord, std::uint32_t codeRecordSize,
                               const std::uint8_t* dataRecord, std::uint32_t dataRecordSize);

// The link check of a linked module: its number (0 when it passes), the
// failing pc offset, whether memory ran out and whether it has natives.
ModuleVerification vmLinkCheckModule(VmInstance* vm, const VmModule* m);

// The reason the pass over all modules reports for a module the verifier
// refuses; 0 is a refused reference to an imported module, 1 a broken
// signing rule.
inline constexpr std::uint32_t kVerifierFailedReason = 7;

// The verification pass over every linked code module, in list order:
// "VM:+V", then per module the link check (its error number, reason 7),
// the host's check of the modules it references (61, reason 0) and the
// signing rules (61, reason 1). The first failure writes the traces "VCPK"
// with the reason and "VCPN" with the module's display name and ends the
// pass with its result; otherwise "VM:-V" and 0.
std::uint32_t vmVerifyAllModulesPass(VmInstance* vm);

} // namespace tarnel::jvm
