// ModuleManagerNatives: the rows of the native table through which the
// device's application manager reads and changes the code store: module
// groups, installing modules in chunks, commits with or without a
// transaction, deletion, names, hashes, signatures and trailers, and the
// policy rules' bits and name lists.
//
// Each row is a thin call into jvm/host (ModuleStore, CodeStore,
// GroupStore, CodeSigning, PolicyRules). Every argument is outside input: a
// module handle must name a stored module (or an active one where the row
// says so) and a group handle a stored group, else the row raises
// IllegalArgumentException (60); a null array raises NullPointerException
// (53) and a range outside its array 60; an array or string that cannot be
// made raises OutOfMemoryError (52).
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"

namespace tarnel::jvm {

// Groups: create from bytes, find by name, list, delete, payload.
VmStatus natGroupCreate(VmThread* thread);
VmStatus natGroupFind(VmThread* thread);
VmStatus natGroupList(VmThread* thread);
VmStatus natGroupDelete(VmThread* thread);
VmStatus natGroupBytes(VmThread* thread);

// Modules: lookup, flags, hash, signatures, names.
VmStatus natModuleList(VmThread* thread);
VmStatus natModuleSetSize(VmThread* thread);
VmStatus natModuleOfObject(VmThread* thread);
VmStatus natModuleHeaderBit0(VmThread* thread);
VmStatus natModuleHeaderBit1(VmThread* thread);
VmStatus natModuleCountHeaderBit1(VmThread* thread);
VmStatus natModuleDeleteForbidden(VmThread* thread);
VmStatus natModuleFind(VmThread* thread);
VmStatus natModuleFindByHash(VmThread* thread);
VmStatus natModuleDelete(VmThread* thread);
VmStatus natModuleFlags(VmThread* thread);
VmStatus natModuleHash(VmThread* thread);
VmStatus natModuleSignerTag(VmThread* thread);
VmStatus natModuleSignature(VmThread* thread);
VmStatus natStoredModuleSlotName(VmThread* thread);
VmStatus natModuleSlotVersion(VmThread* thread);
VmStatus natModuleHasEntry(VmThread* thread);
VmStatus natModuleInstallTime(VmThread* thread);
VmStatus natModuleTimestamp(VmThread* thread);
VmStatus natModuleTrailerAttribute(VmThread* thread);
VmStatus natModuleTrailer(VmThread* thread);
VmStatus natModuleCheckSignature(VmThread* thread);
VmStatus natModuleSignedKrt(VmThread* thread);
VmStatus natModuleDependsOnKrt(VmThread* thread);
VmStatus natModuleSignerKey(VmThread* thread);
VmStatus natClassSignerRequirement(VmThread* thread);
VmStatus natModuleSignerRequirement(VmThread* thread);
VmStatus natModuleAttribute(VmThread* thread);

// Installing: create with the first bytes (or raw, the bytes all to come), write,
// commit, abandon, transactions.
VmStatus natModuleCreate(VmThread* thread);
VmStatus natModuleCreateRaw(VmThread* thread);
VmStatus natModuleWrite(VmThread* thread);
VmStatus natModuleCommit(VmThread* thread);
VmStatus natModuleAbandon(VmThread* thread);
VmStatus natTransactionNew(VmThread* thread);
VmStatus natTransactionCommit(VmThread* thread);
VmStatus natTransactionAbandon(VmThread* thread);

// Policy rules: name-list decision, permission bit, raw list.
VmStatus natPolicyNameList(VmThread* thread);
VmStatus natPolicyBit(VmThread* thread);
VmStatus natPolicyList(VmThread* thread);

} // namespace tarnel::jvm
