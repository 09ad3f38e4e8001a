// CodeChecksum: the running checksum over the installed code.
//
// Every module has a checksum: a device-specific base plus the CRC-32
// registers (from all ones, no final complement) of its code record, its
// VTable and field-reference records and its data record. The store keeps
// the sum over the installed modules in NV item 2. Additions and removals
// move a running sum; loading accumulates the loaded modules' sums. At the
// start's validation a running sum that disagrees with the accumulated one
// makes the store re-hash every active module and run the VM's verification
// of all modules before the new sum is stored.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

struct CodeChecksumState {
    std::uint32_t base = 0;
    std::uint32_t stored = 0;
    std::uint32_t running = 0, runningCount = 0;
    std::uint32_t accumulated = 0, accumulatedCount = 0;
};
const CodeChecksumState& cmmChecksumState();

// The start's set-up: the base from the device's fixed random value (its
// first four bytes, big-endian), the stored sum; the running sum starts at it.
void cmmChecksumStart();
// Forgets all sums (a new session of the library).
void cmmForgetChecksum();

// The module's checksum; records it lacks add nothing.
std::uint32_t cmmModuleChecksum(std::uint32_t handle);

// Host slots 46 to 49: each answers the module's checksum (the store: the
// running sum).
std::uint32_t cmmCodeCrcAdd(std::uint32_t handle);
std::uint32_t cmmCodeCrcRemove(std::uint32_t handle);
std::uint32_t cmmCodeCrcAccumulate(std::uint32_t handle);
std::uint32_t cmmCodeCrcStore();

// Compares the sums ("no CRC", "good CRC" or "bad CRC" with the re-check),
// then stores the running sum; false when a module's hash or the VM's
// verification fails.
bool cmmValidateCode(VmThread* thread);
// Re-hashes every active module against its info record's hash.
bool cmmVerifyHashes();

// The verification pass over all modules of the VM (vmVerifyAllModulesPass):
// 0, the first failure's result, or 19 without a VM.
std::uint32_t vmVerifyAllModules();

} // namespace tarnel::jvm
