// ModuleStore: installing and removing code modules in the flash store.
//
// A module is installed in two steps. `cmmCreateModule` takes a pending slot
// (four exist) and allocates three unfiled pool records: the code record (the
// 44-byte header and the code), the data record (tag, module number slot,
// data section and trailers) and the 52-byte module-info record; chunks are
// then written at module offsets with `cmmWriteModule`. `cmmCommitModule`
// verifies and hashes the module, writes its info record, replaces an older
// module of the same name and files the records into "VMByteCode" and
// "VMByteData", at once (0) or with the addition scheduled for the next
// start (1) when the old module cannot go yet. `cmmAbandonModule` frees a
// pending module. A module's handle is its code record's handle.
#pragma once

#include "jvm/crypto/Sha1.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

inline constexpr std::uint32_t kModuleDeleted = 1u << 0;
inline constexpr std::uint32_t kModuleInstaller = 1u << 1;
inline constexpr std::uint32_t kPendingModules = 4;
inline constexpr std::uint32_t kModuleInfoBytes = 52;

// Commit answers.
enum : std::uint32_t {
    kCommitAdded = 0,
    kCommitScheduled = 1,
    kCommitNoHash = 2,
    kCommitUnsigned = 3,
    kCommitInvalid = 4,
    kCommitIncompatible = 5,
    kCommitNoDeletion = 9,
    kCommitNotPending = 10,
    kCommitForbidden = 12,
    kCommitBadTransaction = 13,
};
// Write answers besides 0 and kCommitNotPending.
inline constexpr std::uint32_t kWriteOutside = 11;
// Delete answers.
enum : std::uint32_t {
    kDeleteDone = 0,
    kDeleteScheduled = 6,
    kDeleteInUse = 7,
    kDeleteObjectsAlive = 8,
    kDeleteForbidden = 9,
};

std::uint32_t cmmCreateModule(std::uint32_t totalSize, const void* chunk, std::uint32_t length);
// A pending slot holding only an unfiled record of `size` bytes (0 when
// flash or slots are short); the first write, at offset 0, makes it a
// module of that size, whose handle stays the raw record's.
std::uint32_t cmmCreateRaw(std::uint32_t size);
// Refuses (11, nothing written) a chunk that does not lie inside the module,
// and a raw record's first chunk that does not make a module (10 for a raw
// record written elsewhere than at offset 0).
std::uint32_t cmmWriteModule(std::uint32_t handle, const void* chunk, std::uint32_t offset, std::uint32_t length);
std::uint32_t cmmAbandonModule(std::uint32_t handle);
std::uint32_t cmmCommitModule(VmThread* thread, std::uint32_t handle, std::uint32_t flags, bool mayDefer,
                              std::uint32_t transaction);
std::uint32_t cmmDeleteModule(VmThread* thread, std::uint32_t handle, bool mayDefer);

// Transactions gather commits to file them together: a new transaction is an
// unfiled record of 513 entries. Commit all answers 14 (all added), 15 (some
// scheduled) or 13 (not a transaction, or a module could not be filed);
// abandon all frees every entry's records and answers 14 or 13.
inline constexpr std::uint32_t kTransactionEntries = 513;
inline constexpr std::uint32_t kTransactionBytes = 8208;
inline constexpr std::uint32_t kTransactionAdded = 14, kTransactionScheduled = 15;
std::uint32_t cmmNewTransaction();
std::uint32_t cmmCommitAll(VmThread* thread, std::uint32_t transaction);
std::uint32_t cmmAbandonAll(VmThread* thread, std::uint32_t transaction);

// The start's pass over the store: deletes modules scheduled for deletion
// ('d') and modules the policy forbids ('a'), and makes modules whose
// addition was scheduled active.
void cmmStartUp();

// The header's timestamp (offset 12), 0 when the record cannot be read.
std::uint32_t cmmModuleTimestamp(std::uint32_t handle);
// The module's hash as its info record keeps it; false without one.
bool cmmModuleHash(std::uint32_t handle, Sha1Digest* out);
// Replaces the info record with the flags at offset 20.
bool cmmSetModuleFlags(std::uint32_t handle, std::uint32_t flags);
// The number (1-512) of the module in the VM's module table; 0 while the VM
// has not loaded it.
std::uint32_t cmmLoadedModuleNumber(std::uint32_t handle);
// Whether the policy forbids the module: permission bit 1 of its rules is
// set and it carries no valid signature of the signer "3".
bool cmmPolicyForbidsModule(std::uint32_t handle, const Sha1Digest& hash);
// Whether the handle is a pending module (created, not yet committed).
bool cmmIsPending(std::uint32_t handle);
// Frees every pending module (a new session of the library).
void cmmForgetPending();

} // namespace tarnel::jvm
