#include "jvm/host/ModuleStore.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/host/CodFile.h"
#include "jvm/host/CodeChecksum.h"
#include "jvm/host/CodeSigning.h"
#include "jvm/host/PolicyRules.h"
#include "jvm/natives/NvStore.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/linker/ModuleVerifier.h"
#include "jvm/natives/ModuleCompatibility.h"
#include "jvm/natives/VmControl.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
// NV items of a device-wide signer: its tag and its public key.
constexpr std::uint16_t kNvItemSignerTag = 12, kNvItemSignerKey = 13;
// The notices the store posts to the VM's own task: device 129, event 5 a
// module added (word 2 its code record), 6 modules deleted.
constexpr std::uint32_t kUserDevice = 129, kNoticeModuleAdded = 5, kNoticeModulesDeleted = 6;

struct PendingSlot {
    std::uint32_t code = 0, data = 0, info = 0;  // free while code is 0
    std::uint32_t total = 0;                     // the module's size in bytes
    std::uint32_t codeBytes = 0;                 // 44 + code size
    // The module passed the verifier's file check and nothing but the
    // store has written it since (a commit writes record handles into the
    // header before a later refusal, and a retried commit keeps them).
    bool checked = false;
};
PendingSlot gPending[kPendingModules];

const HostInterface& host() { return *JvmHostTable(); }

PendingSlot* slotOf(std::uint32_t handle) {
    if (handle == 0) return nullptr;
    for (PendingSlot& s : gPending)
        if (s.code == handle) return &s;
    return nullptr;
}

PendingSlot* freeSlot() {
    for (PendingSlot& s : gPending)
        if (s.code == 0) return &s;
    return nullptr;
}

void freeRecords(PendingSlot& s) {
    for (std::uint32_t r : {s.code, s.data, s.info})
        if (r != 0) host().freeRecord(r);
    s = PendingSlot{};
}

// The bytes of a module record and its size; null when it cannot be read.
const std::uint8_t* record(std::uint32_t handle, std::uint32_t* size) {
    return handle == 0 ? nullptr : cmmRecordBytes(handle, size);
}

std::uint32_t wordOf(std::uint32_t handle, std::uint32_t offset) { return cmmRecordWord(handle, offset); }

// The writes of one chunk, split at the end of the code record.
bool writeChunk(const PendingSlot& s, const std::uint8_t* chunk, std::uint32_t offset, std::uint32_t length) {
    if (offset < s.codeBytes) {
        const std::uint32_t n = std::min(length, s.codeBytes - offset);
        host().andRecord(chunk, s.code, offset, n);
        chunk += n;
        offset += n;
        length -= n;
    }
    if (length > 0) host().andRecord(chunk, s.data, offset - s.codeBytes + 8, length);
    return true;
}

// Whether the VM holds the module loaded.
bool loadedInVm(std::uint32_t handle) { return cmmLoadedModuleNumber(handle) != 0; }

// A module's records go through the VM when there is one (it drops what it
// holds of them and notes the changed module set), else through the host
// table alone.
void deleteRecords(std::uint32_t handle) {
    if (vmGlobalInstance())
        vmDeleteModuleRecords(handle);
    else
        vmDeleteModuleRecordSet(handle);
}

std::string nameOf(std::uint32_t handle) {
    char name[128];
    return cmmModuleName(handle, name, sizeof name) ? std::string(name) : std::string();
}

// The signing rules a new module must pass: the policy may forbid it unless
// it is signed with "3"; NV item 1 may ask for the "3" signature, and NV
// items 13 (a key) and 12 (a signer tag) for that signer's when "3" is absent.
std::uint32_t signingRefusal(std::uint32_t handle, const Sha1Digest& hash) {
    if (cmmPolicyForbidsModule(handle, hash)) return kCommitForbidden;
    std::uint32_t security = 0;
    if (nvsReadInt(kNvItemSecurity, &security) && (security & 2) && !JvmSignedBy(handle, 0, kSigner3))
        return kCommitUnsigned;
    std::uint32_t keyLength = 0, tag = 0;
    const std::uint8_t* key = nvsReadItem(kNvItemSignerKey, &keyLength);
    if (key && nvsReadInt(kNvItemSignerTag, &tag) && !JvmSignedBy(handle, 0, kSigner3)) {
        // The item's address holds only until the next write: keep a copy.
        const std::vector<std::uint8_t> copy(key, key + keyLength);
        if (!JvmCheckModuleSignature(handle, 0, tag, copy.data(), keyLength)) return kCommitUnsigned;
    }
    return 0;
}

// Whether a stored module (active or not) has the name of one of the new
// module's aliases (printed). Layouts with data byte 1 below 2 have none;
// alias offsets and texts that leave the section are passed over.
bool aliasStillPresent(const std::uint8_t* ds, std::uint32_t size) {
    if (size < 0x1E || ds[1] < 2) return false;
    const std::uint32_t from = rdU16(ds + 0x1C), to = rdU16(ds + 6);
    for (std::uint32_t at = from; at + 2 <= to && at + 2 <= size; at += 2) {
        const std::uint32_t text = rdU16(ds + at);
        if (text >= size) continue;
        const auto* alias = reinterpret_cast<const char*>(ds + text);
        const std::size_t length = strnlen(alias, size - text);
        if (length == size - text || length > 127) continue;
        if (cmmFindModuleByName(alias, false) != 0) {
            JvmPrintf(true, "%s%s alias still present\n", "CMM: ", alias);
            return true;
        }
    }
    return false;
}

// Transactions: unfiled records of 513 entries {code, data, info, u8
// scheduled, three bytes unread}; an entry is free while its first word is
// all ones. Only records this store made are taken as transactions.
constexpr std::uint32_t kTransactionEntryBytes = 16;
std::set<std::uint32_t> gTransactions;

struct TransactionEntry {
    std::uint32_t code = 0, data = 0, info = 0;
    bool scheduled = false;
};

bool isTransaction(std::uint32_t handle) {
    std::uint32_t size = 0;
    return gTransactions.count(handle) != 0 && record(handle, &size) && size == kTransactionBytes;
}

bool readEntry(std::uint32_t transaction, std::uint32_t i, TransactionEntry* e) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = record(transaction, &size);
    if (!bytes || size != kTransactionBytes) return false;
    const std::uint8_t* p = bytes + i * kTransactionEntryBytes;
    if (rdU32(p) == kNone) return false;
    *e = {rdU32(p), rdU32(p + 4), rdU32(p + 8), p[12] == 1};
    return true;
}

bool hasTag(std::uint32_t handle, std::uint32_t tag) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = record(handle, &size);
    return bytes && size >= 4 && rdU32(bytes) == tag;
}

bool entryTagsHold(const TransactionEntry& e) {
    return hasTag(e.code, kModuleTag) && hasTag(e.data, kModuleDataTag) && hasTag(e.info, kModuleInfoTag);
}

// 0 with the first free entry, else 13 (printed when the transaction is full).
std::uint32_t freeTransactionEntry(std::uint32_t transaction, std::uint32_t* entry) {
    if (!isTransaction(transaction)) return kCommitBadTransaction;
    TransactionEntry e;
    for (std::uint32_t i = 0; i < kTransactionEntries; ++i)
        if (!readEntry(transaction, i, &e)) {
            *entry = i;
            return 0;
        }
    JvmPrintf(true, "%s transaction full %d\n", "CMM: ", static_cast<int>(transaction));
    return kCommitBadTransaction;
}

// Tells the running VM that the installed modules changed; before and after
// the VM's run nobody is there to be told.
void postNotice(std::uint32_t event, std::uint32_t handle) {
    if (!jvmHost().vmRunning) return;
    std::uint32_t message[7] = {kUserDevice, event, handle, 0, 0, 0, 0};
    KovPostMessage(KovGetCurrentTaskID(), message);
}

// Files a committed module's records; its addition is scheduled, or it is
// made active and announced.
std::uint32_t fileModule(std::uint32_t code, std::uint32_t data, std::uint32_t info, bool scheduled) {
    host().addOrphan(host().byteCodeDb(), code);
    host().addOrphan(host().byteDataDb(), data);
    host().addOrphan(host().byteDataDb(), info);
    const std::string name = nameOf(code);
    if (scheduled) {
        JvmPrintf(true, "%sadd %s(%d) scheduled\n", "CMM: ", name.c_str(), static_cast<int>(code));
        return kCommitScheduled;
    }
    if (!cmmSetModuleFlags(code, cmmModuleFlags(code) | kModuleActive)) return kCommitInvalid;
    JvmPrintf(true, "%sadd %s(%d)\n", "CMM: ", name.c_str(), static_cast<int>(code));
    if (cmmModuleIsVisible(code)) postNotice(kNoticeModuleAdded, code);
    return kCommitAdded;
}

} // namespace

bool cmmIsPending(std::uint32_t handle) { return slotOf(handle) != nullptr; }

void cmmForgetPending() {
    for (PendingSlot& s : gPending) s = PendingSlot{};
}

std::uint32_t cmmCreateModule(std::uint32_t totalSize, const void* chunk, std::uint32_t length) {
    PendingSlot* s = freeSlot();
    if (!s || host().maxNewRecordSize() < totalSize || !chunk) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(chunk);
    if (!codHeaderValid({bytes, length}) || length > totalSize) return 0;
    const std::uint32_t codeBytes = kCodHeaderBytes + rdU16(bytes + 38);
    if (codeBytes > totalSize) return 0;
    PendingSlot fresh{};
    fresh.total = totalSize;
    fresh.codeBytes = codeBytes;
    fresh.code = host().addRecord(codeBytes);
    if (fresh.code) fresh.data = host().addRecord(totalSize - codeBytes + 8);
    if (fresh.data) fresh.info = host().addRecord(kModuleInfoBytes);
    if (!fresh.info) {
        freeRecords(fresh);
        return 0;
    }
    std::uint8_t head[8];
    wrU32(head, kModuleDataTag);
    wrU32(head + 4, 0);
    host().andRecord(head, fresh.data, 0, sizeof head);
    *s = fresh;
    writeChunk(*s, bytes, 0, length);
    return s->code;
}

std::uint32_t cmmCreateRaw(std::uint32_t size) {
    PendingSlot* s = freeSlot();
    if (!s || size == 0 || host().maxNewRecordSize() < size) return 0;
    const std::uint32_t raw = host().addRecord(size);
    if (raw == 0) return 0;
    *s = PendingSlot{};
    s->code = raw;
    s->total = size;
    return raw;
}

std::uint32_t cmmWriteModule(std::uint32_t handle, const void* chunk, std::uint32_t offset, std::uint32_t length) {
    PendingSlot* s = slotOf(handle);
    if (s && s->data == 0 && offset == 0) {
        // A raw record's first chunk: a module of the raw record's size whose
        // code record takes the raw record's place, so its handle stays.
        const std::uint32_t made = cmmCreateModule(s->total, chunk, length);
        PendingSlot* fresh = slotOf(made);
        if (!fresh) return kWriteOutside;
        if (!host().replaceOrphan(host().byteCodeDb(), s->code, fresh->code)) {
            freeRecords(*fresh);
            return kWriteOutside;
        }
        s->data = fresh->data;
        s->info = fresh->info;
        s->total = fresh->total;
        s->codeBytes = fresh->codeBytes;
        *fresh = PendingSlot{};
        return 0;
    }
    if (!s || s->data == 0) return kCommitNotPending;
    if (!chunk || offset > s->total || length > s->total - offset) return kWriteOutside;
    writeChunk(*s, static_cast<const std::uint8_t*>(chunk), offset, length);
    s->checked = false;
    return 0;
}

std::uint32_t cmmAbandonModule(std::uint32_t handle) {
    PendingSlot* s = slotOf(handle);
    if (!s) return kCommitNotPending;
    freeRecords(*s);
    return 0;
}

std::uint32_t cmmModuleTimestamp(std::uint32_t handle) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = record(handle, &size);
    return bytes && size >= 16 ? rdU32(bytes + 12) : 0;
}

bool cmmModuleHash(std::uint32_t handle, Sha1Digest* out) {
    std::uint32_t size = 0;
    const std::uint8_t* info = record(wordOf(handle, 32), &size);
    if (!info || size < kModuleInfoBytes || rdU32(info) != kModuleInfoTag) return false;
    std::memcpy(out->data(), info + 24, out->size());
    return true;
}

bool cmmSetModuleFlags(std::uint32_t handle, std::uint32_t flags) {
    const std::uint32_t infoHandle = wordOf(handle, 32);
    std::uint32_t size = 0;
    const std::uint8_t* info = record(infoHandle, &size);
    std::uint8_t copy[kModuleInfoBytes];
    if (info && size == kModuleInfoBytes) {
        std::memcpy(copy, info, sizeof copy);
        wrU32(copy + 20, flags);
        if (host().replaceRecord(host().byteDataDb(), infoHandle, copy, sizeof copy)) return true;
    }
    JvmPrintf(true, "%ssetModuleFlags replace failed\n", "CMM: ");
    return false;
}

std::uint32_t cmmLoadedModuleNumber(std::uint32_t handle) {
    const VmInstance* vm = vmGlobalInstance();
    if (!vm || !vm->moduleTable || handle == 0) return 0;
    for (std::uint32_t i = 1; i < vm->moduleSlots && i <= 512; ++i)
        if (vm->moduleTable[i] && vm->moduleTable[i]->codeRecordHandle == handle) return i;
    return 0;
}

bool cmmPolicyForbidsModule(std::uint32_t handle, const Sha1Digest& hash) {
    return JvmPolicyBit(hash.data(), 1) == 0 && !JvmSignedBy(handle, 0, kSigner3);
}

namespace {

// The modules a deletion takes: the active members of the module's sibling
// set when it is the set's primary member (at most 513), else the module.
std::vector<std::uint32_t> deletionSet(std::uint32_t handle, bool* wholeSet) {
    *wholeSet = cmmModuleMemberCount(handle) > 0 && cmmModuleIsVisible(handle);
    if (!*wholeSet) return {handle};
    std::vector<std::uint32_t> set;
    char name[128];
    for (std::uint32_t i = 0; i < cmmModuleMemberCount(handle) && set.size() < 513; ++i) {
        if (!cmmModuleMemberName(handle, i, name, sizeof name)) continue;
        const std::uint32_t member = cmmFindModuleByName(name, true);
        if (member != 0 && std::find(set.begin(), set.end(), member) == set.end()) set.push_back(member);
    }
    if (std::find(set.begin(), set.end(), handle) == set.end()) set.insert(set.begin(), handle);
    return set;
}

void scheduleDeletion(std::uint32_t handle) {
    cmmSetModuleFlags(handle, cmmModuleFlags(handle) | kModuleDeleted);
    JvmPrintf(true, "%sdelete %s(%d) scheduled\n", "CMM: ", nameOf(handle).c_str(), static_cast<int>(handle));
}

} // namespace

std::uint32_t cmmDeleteModule(VmThread*, std::uint32_t handle, bool mayDefer) {
    // Read before the records go: a module of no set or a set's head is
    // announced when it has gone.
    const bool visible = cmmModuleIsVisible(handle);
    bool wholeSet = false;
    const std::vector<std::uint32_t> set = deletionSet(handle, &wholeSet);
    // Dry run: the policy, then whether the VM could let each member go.
    bool allCanGo = true;
    for (std::uint32_t member : set) {
        Sha1Digest hash;
        if (cmmModuleHash(member, &hash) && JvmPolicyForbidsDeletion(hash.data())) return kDeleteForbidden;
        const std::uint32_t answer = vmRemoveModule(member, false, wholeSet);
        if (answer != 0 && !mayDefer) return answer == 1 ? kDeleteObjectsAlive : kDeleteInUse;
        if (answer != 0) allCanGo = false;
    }
    const bool goesNow = !(mayDefer && set.size() > 1 && !allCanGo);
    std::uint32_t result = kDeleteDone;
    std::vector<std::uint32_t> going;
    // The head comes last: it holds a use of every other member, which the
    // VM does not give back when it drops the head (at the collection with
    // which it answers the next member).
    for (auto it = set.rbegin(); it != set.rend(); ++it) {
        const std::uint32_t member = *it;
        if (vmRemoveModule(member, goesNow, wholeSet) != 0) {
            if (!mayDefer) return kDeleteInUse;
            scheduleDeletion(member);
            result = kDeleteScheduled;
        } else if (goesNow) {
            going.push_back(member);
        } else {
            scheduleDeletion(member);
            result = kDeleteScheduled;
        }
    }
    // The VM lets the marked modules go (moving out the constants that live
    // objects still use) before their records do; one it keeps waits for
    // the next start.
    if (VmInstance* vm = vmGlobalInstance(); vm && !going.empty()) vmRemoveMarkedModules(vm);
    std::reverse(going.begin(), going.end());
    for (std::uint32_t member : going) {
        if (loadedInVm(member)) {
            scheduleDeletion(member);
            result = kDeleteScheduled;
            continue;
        }
        JvmPrintf(true, "%sdelete %s(%d,%c)\n", "CMM: ", nameOf(member).c_str(), static_cast<int>(member), 'u');
        deleteRecords(member);
    }
    if (result == kDeleteDone && visible) postNotice(kNoticeModulesDeleted, 0);
    return result;
}

std::uint32_t cmmCommitModule(VmThread* thread, std::uint32_t handle, std::uint32_t flags, bool mayDefer,
                              std::uint32_t transaction) {
    PendingSlot* s = slotOf(handle);
    if (!s || s->data == 0 || s->info == 0) return kCommitNotPending;
    std::uint32_t codeSize = 0, dataRecordSize = 0;
    const std::uint8_t* code = record(s->code, &codeSize);
    const std::uint8_t* data = record(s->data, &dataRecordSize);
    if (!code || !data || codeSize != s->codeBytes || dataRecordSize < 8) return kCommitInvalid;
    const std::uint32_t dataSize = rdU16(code + 40);
    if (dataSize > dataRecordSize - 8) return kCommitInvalid;
    if (!s->checked && vmVerifyCodeFile(code, codeSize, data, dataRecordSize) != 0) return kCommitInvalid;
    s->checked = true;
    host().yield();

    Sha1State hash;
    hash.reset();
    hash.update(code, codeSize);
    hash.update(data + 8, dataSize);
    Sha1Digest digest;
    hash.digest(digest.data(), true);
    host().yield();

    std::uint8_t info[kModuleInfoBytes] = {};
    wrU32(info, kModuleInfoTag);
    wrU32(info + 4, s->code);
    wrU32(info + 20, flags);
    std::memcpy(info + 24, digest.data(), digest.size());
    const std::uint64_t now = host().utcTime();
    wrU32(info + 44, static_cast<std::uint32_t>(now));
    wrU32(info + 48, static_cast<std::uint32_t>(now >> 32));
    host().andRecord(info, s->info, 0, sizeof info);
    std::uint8_t words[8];
    wrU32(words, s->data);
    wrU32(words + 4, s->info);
    host().andRecord(words, s->code, 28, sizeof words);

    if (const std::uint32_t refusal = signingRefusal(s->code, digest)) return refusal;

    if (aliasStillPresent(data + 8, dataSize)) return kCommitIncompatible;

    const std::string name = nameOf(s->code);
    if (name.empty()) return kCommitInvalid;

    bool scheduled = false;
    for (std::uint32_t old = cmmFirstModule(false); old != 0;) {
        const std::uint32_t next = cmmNextModule(old, false);
        if (nameOf(old) == name) {
            JvmPrintf(true, "%s%s(%d) already exists\n", "CMM: ", name.c_str(), static_cast<int>(old));
            if (cmmModuleFlags(old) & kModuleDeleted) {
                scheduled = true;
            } else {
                const std::uint32_t r = cmmDeleteModule(thread, old, mayDefer);
                if (r == kDeleteForbidden) return kCommitNoDeletion;
                // Objects of the old module's classes outlive it: the new one must keep their layout.
                if (r == kDeleteObjectsAlive &&
                    !vmModulesCompatible(vmGlobalInstance(), wordOf(old, 28), s->data))
                    return kCommitIncompatible;
                if (r == kDeleteInUse || r == kDeleteObjectsAlive) {
                    if (cmmDeleteModule(thread, old, true) != kDeleteScheduled) return kCommitInvalid;
                    scheduled = true;
                } else if (r == kDeleteScheduled) {
                    scheduled = true;
                }
                break;
            }
        }
        old = next;
    }

    std::uint32_t entry = 0;
    if (transaction != 0) {
        const std::uint32_t r = freeTransactionEntry(transaction, &entry);
        if (r != 0) return r;
    }
    const PendingSlot taken = *s;
    *s = PendingSlot{};
    if (transaction != 0) {
        std::uint8_t e[kTransactionEntryBytes];
        std::memset(e, 0xFF, sizeof e);
        wrU32(e, taken.code);
        wrU32(e + 4, taken.data);
        wrU32(e + 8, taken.info);
        e[12] = scheduled ? 1 : 0;
        host().andRecord(e, transaction, entry * kTransactionEntryBytes, sizeof e);
        return scheduled ? kCommitScheduled : kCommitAdded;
    }
    return fileModule(taken.code, taken.data, taken.info, scheduled);
}

std::uint32_t cmmNewTransaction() {
    const std::uint32_t record = host().addRecord(kTransactionBytes);
    if (record != 0) gTransactions.insert(record);
    return record;
}

std::uint32_t cmmCommitAll(VmThread*, std::uint32_t transaction) {
    if (!isTransaction(transaction)) return kCommitBadTransaction;
    std::uint32_t result = kTransactionAdded;
    for (std::uint32_t i = 0; i < kTransactionEntries; ++i) {
        TransactionEntry e;
        if (!readEntry(transaction, i, &e)) continue;
        if (!entryTagsHold(e)) return kCommitBadTransaction;
        const std::uint32_t r = fileModule(e.code, e.data, e.info, e.scheduled);
        if (r == kCommitInvalid) return kCommitBadTransaction;
        if (r == kCommitScheduled) result = kTransactionScheduled;
    }
    gTransactions.erase(transaction);
    host().freeRecord(transaction);
    // Modules the additions replaced may leave garbage behind them.
    if (result == kTransactionAdded) vmCollectAll();
    return result;
}

std::uint32_t cmmAbandonAll(VmThread*, std::uint32_t transaction) {
    if (!isTransaction(transaction)) return kCommitBadTransaction;
    for (std::uint32_t i = 0; i < kTransactionEntries; ++i) {
        TransactionEntry e;
        if (!readEntry(transaction, i, &e) || !entryTagsHold(e)) continue;
        for (std::uint32_t r : {e.code, e.data, e.info}) host().freeRecord(r);
    }
    gTransactions.erase(transaction);
    host().freeRecord(transaction);
    vmCollectAll();
    return kTransactionAdded;
}

namespace {

// A stored module (active or not) answers to the name as its own or as
// one of its aliases.
bool storedUnder(const char* name) { return cmmFindModuleByName(name, false) != 0 || cmmFindModuleByAlias(name, false) != 0; }

// Whether the sibling set a module belongs to is stored whole (its members
// active or not): the set's head needs every other member name, any other
// member the head's name. A name that cannot be read (one longer than 127
// characters) ends the test as complete, so that no module goes for it.
bool siblingSetComplete(std::uint32_t handle) {
    const std::uint32_t members = cmmModuleMemberCount(handle);
    if (members == 0) return true;
    char name[128];
    if (!cmmModuleIsVisible(handle)) return !cmmModuleMemberName(handle, 0, name, sizeof name) || storedUnder(name);
    for (std::uint32_t i = 1; i < members; ++i) {
        if (!cmmModuleMemberName(handle, i, name, sizeof name)) return true;
        if (!storedUnder(name)) return false;
    }
    return true;
}

} // namespace

void cmmStartUp() {
    cmmChecksumStart();
    for (std::uint32_t h = cmmFirstModule(false); h != 0;) {
        const std::uint32_t next = cmmNextModule(h, false);
        const std::uint32_t flags = cmmModuleFlags(h);
        Sha1Digest hash;
        char reason = 0;
        if (flags & kModuleDeleted)
            reason = 'd';
        else if (cmmModuleHash(h, &hash) && cmmPolicyForbidsModule(h, hash))
            reason = 'a';
        else if (!siblingSetComplete(h))
            reason = 's';
        const std::string name = nameOf(h);
        if (reason != 0) {
            JvmPrintf(true, "%sdelete %s(%d,%c)\n", "CMM: ", name.c_str(), static_cast<int>(h), reason);
            deleteRecords(h);
        } else if (!(flags & kModuleActive)) {
            JvmPrintf(true, "%sadd %s(%d)\n", "CMM: ", name.c_str(), static_cast<int>(h));
            cmmSetModuleFlags(h, flags | kModuleActive);
        }
        host().yield();
        h = next;
    }
}

} // namespace tarnel::jvm
