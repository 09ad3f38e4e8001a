/*
 * Java-callable natives that let code in the VM list, inspect, install and delete stored modules
 * and module groups, and query policy rows. Each public entry at the end names one worker function
 * to cryEntry; the worker checks its arguments, copies Java arrays into native buffers, asks the
 * hostsvc layer, and stores its outcome through the answer helpers. Modules and groups pass
 * through Java as plain integer handles, with 0 for none, and nothing is kept here between calls.
 * Installing runs in order: create, write the remaining pieces, then commit or abandon, and a
 * transaction number ties commits together. A returned status other than kOk reports a failed
 * call, whereas a refusal by the store is mostly an ordinary result such as 0 or false.
 */
#include "jvm/natives/ModuleManagerNatives.h"

#include "jvm/core/ClassInit.h"
#include "jvm/core/ObjectHeader.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTableRows.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/HostCalls.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Module bytes go to the store in pieces of this size.
constexpr std::uint32_t kPieceBytes = 4096;
// Room for names: group names, module names (both with the terminating zero).
constexpr std::uint32_t kGroupNameRoom = 256, kModuleNameRoom = 128;
// Policy rows take a module hash of this many bytes and permission bits up to this one.
constexpr std::uint32_t kHashBytes = 20, kLastPolicyBit = 16;
// Trailer type that marks a signature. Its payload is read as a 4-byte tag followed by the
// signature bytes.
constexpr std::uint8_t kSignatureTrailer = 1;

// The result is stored where the arguments begin, so writing it overwrites the first argument
// cell. Anything still needed from that area must be read before an answer helper runs.
std::uint32_t* resultCell(VmThread* thread) { return natArgs(thread); }

// Stores the value and reports success. A worker that answers 0 or 0xFFFFFFFF through here has
// therefore completed normally; Java sees a value (0xFFFFFFFF as -1), not an error status.
VmStatus answerInt(VmThread* thread, std::uint32_t value) {
    JavaSlot::setInt(resultCell(thread), value);
    return status::kOk;
}
VmStatus answerBool(VmThread* thread, bool value) { return answerInt(thread, value ? 1 : 0); }
VmStatus answerRef(VmThread* thread, ObjectRef value) {
    JavaSlot::setReference(resultCell(thread), value);
    return status::kOk;
}

// A new byte array of the bytes as the result; 52 when it cannot be made.
VmStatus answerBytes(VmThread* thread, const std::uint8_t* bytes, std::uint32_t length) {
    // The array is made before the result cell is touched, so a failed allocation leaves that cell
    // as it was.
    const ObjectRef a = natNewByteArray(thread, bytes, static_cast<std::int32_t>(length));
    if (!a) return status::kOutOfMemory;
    return answerRef(thread, a);
}
// Keeps "no value" apart from "empty value": an absent optional becomes a null reference, while a
// present but empty one goes on to answerBytes with length 0.
VmStatus answerOptionalBytes(VmThread* thread, const std::optional<Bytes>& bytes) {
    if (!bytes) return answerRef(thread, 0);
    return answerBytes(thread, bytes->data(), static_cast<std::uint32_t>(bytes->size()));
}
// A new string of the text as the result, or null without text.
VmStatus answerText(VmThread* thread, const char* text) {
    if (!text) return answerRef(thread, 0);
    // The text is zero-terminated and no length is at hand, hence -1. answerRequirement, whose
    // text comes as counted bytes, passes the real size instead.
    const ObjectRef s = vmNewStringFromText(thread, text, -1);
    if (!s) return status::kOutOfMemory;
    return answerRef(thread, s);
}
VmStatus answerInts(VmThread* thread, const std::vector<std::uint32_t>& values) {
    const ObjectRef a = natNewIntArray(thread, values);
    return a ? answerRef(thread, a) : status::kOutOfMemory;
}

std::uint32_t arrayLength(VmThread* thread, ObjectRef array) { return vmArrayLength(thread, array); }

// Elements [from, from + count) of a byte array; none when they cannot be copied.
std::optional<Bytes> copyBytes(VmThread* thread, ObjectRef array, std::uint32_t from, std::uint32_t count) {
    Bytes b(count);
    ArrayWindow w(thread, array, false);
    // A count of 0 skips the copy and yields an empty vector, which is a success. Callers must
    // test the optional itself and not its size to detect a failed copy.
    if (count > 0 && w.copyOut(from, b.data(), count) != status::kOk) return std::nullopt;
    return b;
}

// Whether [offset, offset + length) lies inside `size` elements.
bool inside(std::int64_t offset, std::int64_t length, std::uint32_t size) {
    return offset >= 0 && length >= 0 && offset + length <= size;
}

// The characters of a string (byte or char elements).
std::u16string stringChars(VmThread* thread, ObjectRef string) {
    ArrayWindow w(thread, string, true);
    // The mask keeps the bits that belong to one element. If a byte element reads as -23, its
    // 32-bit form 0xFFFFFFE9 is cut to 0xE9 and does not turn into the char 0xFFE9.
    const std::uint32_t mask = w.elementSize() == 1 ? 0xFF : 0xFFFF;
    std::u16string s(w.length(), u'\0');
    for (std::uint32_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(static_cast<std::uint32_t>(w.get(i)) & mask);
    return s;
}
// A string as 8-bit text that fits `room` bytes with its zero; none when a
// character does not fit a byte or the text is too long.
std::optional<std::string> stringText(VmThread* thread, ObjectRef string, std::uint32_t room) {
    const std::u16string chars = stringChars(thread, string);
    // One byte of the room is reserved for the terminating zero: with a room of 128, 127
    // characters pass and 128 are refused.
    if (chars.size() + 1 > room) return std::nullopt;
    std::string text;
    for (char16_t c : chars) {
        // A zero character is refused as well, because the text is handed on as a C string in
        // moduleFind and would end early there.
        if (c > 0xFF || c == 0) return std::nullopt;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// Proves that an integer from Java is a live module handle by looking for it in the store's own
// list, so the cost grows with the number of modules. With activeOnly false the walk asks for
// modules beyond the active ones; workers that only read mostly use that form, while deletion
// insists on an active module. Handle 0 is refused at once, since it is also what ends the walk.
bool isModule(std::uint32_t handle, bool activeOnly) {
    if (handle == 0) return false;
    for (std::uint32_t m = hostsvc::cmmFirstModule(activeOnly); m != 0; m = hostsvc::cmmNextModule(m, activeOnly))
        if (m == handle) return true;
    return false;
}

// The index-th signature trailer whose payload holds a tag and fits a signature.
std::optional<Bytes> signatureTrailer(std::uint32_t handle, std::uint32_t index) {
    std::optional<Bytes> t = hostsvc::cmmFindTrailer(handle, index, kSignatureTrailer);
    // Three outcomes must stay distinct: no value means there are no more trailers, an empty
    // vector means this one is malformed, and anything else holds at least the tag. Returning no
    // value for a malformed trailer would make moduleSignature stop before later, usable ones.
    if (t && (t->size() < 4 || t->size() > kMaxSignaturePayload)) return Bytes{};
    return t;
}
// Precondition: the payload holds at least 4 bytes. Callers meet it by testing for the empty
// vector that signatureTrailer returns for a malformed trailer. The copy through memcpy avoids an
// unaligned read and takes the bytes in the machine's own order.
std::uint32_t tagOf(const Bytes& payload) {
    std::uint32_t tag = 0;
    std::memcpy(&tag, payload.data(), 4);
    return tag;
}

// --- groups ---------------------------------------------------------------------------------

VmStatus groupCreate(VmThread* thread, ObjectRef record) {
    if (!record) return status::kNullPointer;
    const std::uint32_t n = arrayLength(thread, record);
    std::optional<Bytes> bytes = copyBytes(thread, record, 0, n);
    if (!bytes) return status::kOutOfMemory;
    const std::uint32_t group = hostsvc::cmgCreateGroup(n);
    if (group == 0) return answerInt(thread, 0);
    // The short circuit matters: a group whose write failed is not committed. Either failure leads
    // to the same cleanup, so an uncommitted group is released before 0 is answered.
    if (!hostsvc::cmgWriteGroup(group, bytes->data(), 0, n) || !hostsvc::cmgCommitGroup(group)) {
        hostsvc::cmgFreeGroup(group);
        return answerInt(thread, 0);
    }
    return answerInt(thread, group);
}

VmStatus groupFind(VmThread* thread, ObjectRef name) {
    if (!name) return status::kNullPointer;
    const std::optional<std::string> text = stringText(thread, name, kGroupNameRoom);
    if (!text) return status::kOutOfMemory;
    return answerInt(thread, hostsvc::cmgFindGroup(*text));
}

VmStatus groupList(VmThread* thread) {
    std::vector<std::uint32_t> groups;
    // The handles are gathered completely before the Java array is made, because the array's
    // length must be known and the walk gives no count up front.
    for (std::uint32_t g = hostsvc::cmgFirstGroup(); g != 0; g = hostsvc::cmgNextGroup(g)) groups.push_back(g);
    return answerInts(thread, groups);
}

// Has no result value, so the result cell is left alone and success shows in the status only.
VmStatus groupDelete(VmThread*, std::int32_t group) {
    const auto g = static_cast<std::uint32_t>(group);
    if (!hostsvc::cmgIsGroup(g)) return status::kIllegalArgument;
    hostsvc::cmgDeleteGroup(g);
    return status::kOk;
}

VmStatus groupBytes(VmThread* thread, std::int32_t group) {
    const auto g = static_cast<std::uint32_t>(group);
    if (!hostsvc::cmgIsGroup(g)) return status::kIllegalArgument;
    std::uint32_t size = 0;
    // The payload pointer belongs to the store. answerBytes passes it straight to the array
    // creation, so no native copy is made in between.
    const std::uint8_t* payload = hostsvc::cmgGroupPayload(g, &size);
    if (!payload) return status::kIllegalArgument;
    return answerBytes(thread, payload, size);
}

// --- reading modules ------------------------------------------------------------------------

VmStatus moduleFind(VmThread* thread, ObjectRef name) {
    if (!name) return status::kNullPointer;
    const std::optional<std::string> text = stringText(thread, name, kModuleNameRoom);
    return answerInt(thread, text ? hostsvc::cmmFindModuleByName(text->c_str(), true) : 0);
}

VmStatus moduleFindByHash(VmThread* thread, ObjectRef hash) {
    if (!hash) return status::kNullPointer;
    // The length must match exactly here, and a mismatch counts as "not found". policyHash
    // differs: it accepts longer arrays and uses their first 20 bytes.
    if (arrayLength(thread, hash) != kHashBytes) return answerInt(thread, 0);
    const std::optional<Bytes> wanted = copyBytes(thread, hash, 0, kHashBytes);
    if (!wanted) return status::kOutOfMemory;
    for (std::uint32_t m = hostsvc::cmmFirstModule(true); m != 0; m = hostsvc::cmmNextModule(m, true)) {
        Sha1Digest digest{};
        // A module whose hash cannot be obtained is passed over and the search goes on with the
        // next one. The first match ends the walk.
        if (hostsvc::cmmModuleHash(m, &digest) && std::equal(digest.begin(), digest.end(), wanted->begin()))
            return answerInt(thread, m);
    }
    return answerInt(thread, 0);
}

// Answers the store's own deletion result. With mayDefer set the store may schedule the deletion
// instead of doing it now, which deleteForbidden tells apart by kDeleteScheduled.
VmStatus moduleDelete(VmThread* thread, std::int32_t module, bool mayDefer) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, true)) return status::kIllegalArgument;
    return answerInt(thread, hostsvc::cmmDeleteModule(thread, m, mayDefer));
}

VmStatus moduleFlags(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    return answerInt(thread, hostsvc::cmmModuleFlags(m));
}

VmStatus moduleHash(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    Sha1Digest digest{};
    // A known module without an obtainable hash gives a null reference, whereas an unknown handle
    // has already ended in an error status.
    if (!hostsvc::cmmModuleHash(m, &digest)) return answerRef(thread, 0);
    return answerBytes(thread, digest.data(), static_cast<std::uint32_t>(digest.size()));
}

// Lets a caller list signers by counting the index up. The answer -1 stands for a negative index,
// for an index past the last signature trailer and also for a malformed trailer, so -1 does not by
// itself prove that the list has ended.
VmStatus moduleSignerTag(VmThread* thread, std::int32_t module, std::int32_t index) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    if (index < 0) return answerInt(thread, 0xFFFFFFFF);
    const std::optional<Bytes> t = signatureTrailer(m, static_cast<std::uint32_t>(index));
    return answerInt(thread, t && !t->empty() ? tagOf(*t) : 0xFFFFFFFF);
}

VmStatus moduleSignature(VmThread* thread, std::int32_t module, std::int32_t tag) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    // The loop has no bound of its own; it relies on signatureTrailer returning no value once the
    // index passes the last trailer. Malformed trailers come back empty, fail the test below and
    // are stepped over.
    for (std::uint32_t i = 0;; ++i) {
        const std::optional<Bytes> t = signatureTrailer(m, i);
        if (!t) return answerRef(thread, 0);
        // The tag is cut off, so a payload of 68 bytes yields a 64-byte array. The first trailer
        // with the wanted tag wins if several carry it.
        if (!t->empty() && tagOf(*t) == static_cast<std::uint32_t>(tag))
            return answerBytes(thread, t->data() + 4, static_cast<std::uint32_t>(t->size() - 4));
    }
}

// The name or version text of a module slot, null when there is none.
template <bool (*Read)(std::uint32_t, std::uint32_t, char*, std::uint32_t)>
VmStatus moduleSlotText(VmThread* thread, std::int32_t module, std::int32_t slot) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    char text[kModuleNameRoom];
    // A negative slot is stopped before the cast, which would turn -1 into 4294967295. The buffer
    // is uninitialised, so it may be used only when the reader reported success.
    const bool found = slot >= 0 && Read(m, static_cast<std::uint32_t>(slot), text, sizeof text);
    return answerText(thread, found ? text : nullptr);
}

VmStatus moduleHasEntry(VmThread* thread, std::int32_t module, std::int32_t entry) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    std::uint16_t words[3] = {};
    // An entry counts as present only when all three of its words are non-zero. The words start as
    // zeros, and a negative or unreadable entry answers false without an error.
    const bool defined = entry >= 0 && hostsvc::cmmModuleEntryWords(m, static_cast<std::uint32_t>(entry), words) &&
                         words[0] != 0 && words[1] != 0 && words[2] != 0;
    return answerBool(thread, defined);
}

VmStatus moduleInstallTime(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    std::uint32_t size = 0;
    // The install time is not in the module record itself: the word at offset 32 of that record is
    // the handle of a separate info record, where 0 means there is none.
    const std::uint32_t info = hostsvc::cmmRecordWord(m, 32);
    const std::uint8_t* bytes = info ? hostsvc::cmmRecordBytes(info, &size) : nullptr;
    // The size is checked before the fixed offsets below are read. The time is two 4-byte words
    // there, the low half at 44 and the high half at 48, joined into one Java long.
    if (!bytes || size < kModuleInfoBytes) return status::kNullPointer;
    std::uint32_t low = 0, high = 0;
    std::memcpy(&low, bytes + 44, 4);
    std::memcpy(&high, bytes + 48, 4);
    JavaSlot::setLong(resultCell(thread), low, high);
    return status::kOk;
}

VmStatus moduleTimestamp(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    return answerInt(thread, hostsvc::cmmModuleTimestamp(m));
}

// Shared lookup for the two trailer queries below, so that both accept the same arguments and
// treat bad ones as "not found".
std::optional<TrailerEntry> trailerAt(std::uint32_t module, std::int32_t type, std::int32_t index) {
    // The type must fit a byte before it is narrowed. Without this test type 257 would become 1
    // and find a signature trailer.
    if (type < 0 || type > 0xFF || index < 0) return std::nullopt;
    return hostsvc::cmmFindTrailerEntry(module, static_cast<std::uint32_t>(index), static_cast<std::uint8_t>(type));
}

VmStatus moduleTrailerAttribute(VmThread* thread, std::int32_t module, std::int32_t type, std::int32_t index) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    const std::optional<TrailerEntry> t = trailerAt(m, type, index);
    return answerInt(thread, t ? t->attribute : 0xFFFFFFFF);
}

VmStatus moduleTrailer(VmThread* thread, std::int32_t module, std::int32_t type, std::int32_t index) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    const std::optional<TrailerEntry> t = trailerAt(m, type, index);
    if (!t) return answerRef(thread, 0);
    return answerBytes(thread, t->payload.data(), static_cast<std::uint32_t>(t->payload.size()));
}

// Copies the caller's key and has the store check the module's signature with the given tag
// against it. A null key is an error, but a signature that does not verify is the ordinary answer
// false.
VmStatus moduleCheckSignature(VmThread* thread, std::int32_t module, std::int32_t tag, ObjectRef key) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    if (!key) return status::kNullPointer;
    const std::optional<Bytes> k = copyBytes(thread, key, 0, arrayLength(thread, key));
    if (!k) return status::kOutOfMemory;
    return answerBool(thread, hostsvc::JvmCheckModuleSignature(m, hostsvc::cmmLoadedModuleNumber(m), static_cast<std::uint32_t>(tag),
                                                      k->data(), static_cast<std::uint32_t>(k->size())));
}

VmStatus moduleSignedKrt(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    return answerBool(thread, hostsvc::JvmSignedBy(m, hostsvc::cmmLoadedModuleNumber(m), kSignerKRT));
}

// The module flags of the code record's header (offset 42); 0 when unreadable.
std::uint32_t headerFlags(std::uint32_t handle) {
    std::uint32_t size = 0;
    const std::uint8_t* code = hostsvc::cmmRecordBytes(handle, &size);
    // The last byte read is at offset 43, so at least 44 bytes are needed.
    if (!code || size < 44) return 0;
    // The low byte comes first: bytes 0x02, 0x01 give 0x0102. Bits 0 and 1, which the natives
    // below test, thus both lie in the byte at offset 42.
    return code[42] | std::uint32_t{code[43]} << 8;
}

VmStatus visibleModules(VmThread* thread) {
    std::vector<std::uint32_t> modules;
    for (std::uint32_t m = hostsvc::cmmFirstModule(true); m != 0; m = hostsvc::cmmNextModule(m, true))
        if (hostsvc::cmmModuleIsVisible(m)) modules.push_back(m);
    return answerInts(thread, modules);
}

// Takes active modules only, unlike the read-only queries above that accept any listed module.
VmStatus moduleSetSize(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, true)) return status::kIllegalArgument;
    return answerInt(thread, hostsvc::cmmModuleSetSize(m));
}

VmStatus moduleOfObject(VmThread* thread, ObjectRef object) {
    if (!object) return answerInt(thread, 0);
    // Through the core directly: the natives sit below the host layer's class maps.
    const VmInstance* vm = natServiceVm(thread);
    const ClassRef c = vmClassOf(vm, object);
    const VmModule* m = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
    // Null objects, objects without a class and classes without a module all end in 0. Otherwise
    // the answer is the code record's handle, the same kind of number the other module natives
    // take.
    return answerInt(thread, m ? m->codeRecordHandle : 0);
}

VmStatus moduleHeaderBit0(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    return answerBool(thread, (headerFlags(m) & 1) != 0);
}

// Accepts active modules only, while moduleHeaderBit0 accepts any listed one, so the two can
// differ in status for the same handle.
VmStatus moduleHeaderBit1(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, true)) return status::kIllegalArgument;
    return answerBool(thread, (headerFlags(m) & 2) != 0);
}

VmStatus countHeaderBit1(VmThread* thread) {
    std::uint32_t n = 0;
    for (std::uint32_t m = hostsvc::cmmFirstModule(true); m != 0; m = hostsvc::cmmNextModule(m, true))
        if (headerFlags(m) & 2) ++n;
    return answerInt(thread, n);
}

// Deletes (with deferral) every active module the policy forbids, walking
// again from the first module after each deletion. A module whose deletion
// was scheduled or refused stays active: it is passed over from then on, so
// the walk ends.
VmStatus deleteForbidden(VmThread* thread) {
    // Example: A, B and C are active and the policy forbids A and C. A is deleted at once and the
    // walk restarts; C is only scheduled, enters this set and the walk restarts again; the third
    // walk finds nothing new and stops, and the answer is kDeleteScheduled.
    std::set<std::uint32_t> passed;
    bool scheduled = false;
    for (bool again = true; again;) {
        again = false;
        for (std::uint32_t m = hostsvc::cmmFirstModule(true); m != 0; m = hostsvc::cmmNextModule(m, true)) {
            Sha1Digest hash{};
            // The tests run from cheap to costly, and the hash must be read before the policy is
            // asked, since the policy call takes it. Modules already marked deleted, or without a
            // hash, are left alone.
            if (passed.count(m) || (hostsvc::cmmModuleFlags(m) & kModuleDeleted) || !hostsvc::cmmModuleHash(m, &hash) ||
                !hostsvc::cmmPolicyForbidsModule(m, hash))
                continue;
            const std::uint32_t r = hostsvc::cmmDeleteModule(thread, m, true);
            if (r == kDeleteScheduled) scheduled = true;
            // Each round must either remove a module or add one to the set. Without this insert a
            // module that stays active would be picked again for ever.
            if (r != kDeleteDone) passed.insert(m);
            again = true;
            // The walk is left here because a deleted handle can no longer be used to ask for the
            // next module.
            break;
        }
    }
    // A refused deletion does not show in this answer: it reports only whether at least one
    // deletion was put off.
    return answerInt(thread, scheduled ? kDeleteScheduled : kDeleteDone);
}

VmStatus moduleDependsOnKrt(VmThread* thread, std::int32_t module) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    return answerBool(thread, hostsvc::JvmDependsOnKrt(m));
}

// A new key object {tag, key} of the signer's built-in key; 60 for a tag
// without one, 52 when the object or its array cannot be made.
VmStatus signerKey(VmThread* thread, std::int32_t tag) {
    const std::optional<SignerKey> key = hostsvc::JvmKeyByTag(static_cast<std::uint32_t>(tag));
    if (!key) return status::kIllegalArgument;
    const std::int32_t tagField = vmFieldIndexByName(thread, natname::kSignerKeyTag);
    const std::int32_t keyField = vmFieldIndexByName(thread, natname::kSignerKeyKey);
    // Both field positions are resolved before anything is allocated, so a missing field ends the
    // call without creating objects.
    if (tagField < 0 || keyField < 0) return status::kOutOfMemory;
    const ObjectRef object = vmNewInstanceByName(thread, natname::kSignerKeyClass);
    const ObjectRef bytes = object ? natNewByteArray(thread, key->data(), static_cast<std::int32_t>(key->size())) : 0;
    // Each step runs only if the one before succeeded, so a single null test below covers the
    // object, the array and the lock.
    std::uint8_t* fields = bytes ? vmLockObject(thread, object) : nullptr;
    if (!fields) return status::kOutOfMemory;
    const std::uint32_t words[] = {static_cast<std::uint32_t>(tag), bytes};
    // Field indexes count 4-byte cells, so index 2 lies at byte 8. References are stored as 32-bit
    // words, just like the tag.
    std::memcpy(fields + 4 * static_cast<std::uint32_t>(tagField), &words[0], 4);
    std::memcpy(fields + 4 * static_cast<std::uint32_t>(keyField), &words[1], 4);
    vmUnlockObject(thread, object);
    return answerRef(thread, object);
}

// A requirement object {tag, key, text} as the result; null for none; 52
// when the object, its array or its string cannot be made.
VmStatus answerRequirement(VmThread* thread, const std::optional<SignerRequirement>& r) {
    if (!r) return answerRef(thread, 0);
    const std::int32_t tagField = vmFieldIndexByName(thread, natname::kSignerRequirementTag);
    const std::int32_t keyField = vmFieldIndexByName(thread, natname::kSignerRequirementKey);
    const std::int32_t textField = vmFieldIndexByName(thread, natname::kSignerRequirementText);
    if (tagField < 0 || keyField < 0 || textField < 0) return status::kOutOfMemory;
    const ObjectRef object = vmNewInstanceByName(thread, natname::kSignerRequirementClass);
    if (!object) return status::kOutOfMemory;
    // The new object is pinned before the key array and the string are allocated, and stays pinned
    // until the function returns.
    VmPin objectPin(natServiceVm(thread), object);
    ObjectRef key = 0, text = 0;
    // An empty key is not an error: the field then stays null. Only a failed allocation for a
    // non-empty key ends the call, and the same holds for the text below.
    if (!r->key.empty() && !(key = natNewByteArray(thread, r->key.data(), static_cast<std::int32_t>(r->key.size()))))
        return status::kOutOfMemory;
    // The key array needs its own pin because the string is allocated after it and no field refers
    // to the array yet. The string needs none, as no allocation follows it.
    VmPin keyPin(natServiceVm(thread), key);
    if (!r->text.empty() && !(text = vmNewStringFromText(thread, reinterpret_cast<const char*>(r->text.data()),
                                                         static_cast<std::int32_t>(r->text.size()))))
        return status::kOutOfMemory;
    std::uint8_t* fields = vmLockObject(thread, object);
    if (!fields) return status::kOutOfMemory;
    const std::uint32_t words[] = {r->tag, key, text};
    std::memcpy(fields + 4 * static_cast<std::uint32_t>(tagField), &words[0], 4);
    std::memcpy(fields + 4 * static_cast<std::uint32_t>(keyField), &words[1], 4);
    std::memcpy(fields + 4 * static_cast<std::uint32_t>(textField), &words[2], 4);
    // The lock covers just the three field writes, and no path returns between taking and
    // releasing it.
    vmUnlockObject(thread, object);
    return answerRef(thread, object);
}

// The requirement that guards the object's class: its module's entry at the
// class's requirement index.
VmStatus classRequirement(VmThread* thread, ObjectRef object) {
    // The reference is checked for null and validity before vmClassProtection looks at its class.
    // A class without a requirement then gives null, not an error.
    if (!object || !vmIsValidRef(natServiceVm(thread), object)) return status::kIllegalArgument;
    std::uint32_t codeRecord = 0, index = 0;
    if (!vmClassProtection(thread, object, &codeRecord, &index)) return answerRef(thread, 0);
    return answerRequirement(thread, hostsvc::JvmSignerRequirement(codeRecord, index));
}

VmStatus moduleRequirement(VmThread* thread, std::int32_t module, std::int32_t tag) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, true)) return status::kIllegalArgument;
    return answerRequirement(thread, hostsvc::JvmSignerRequirementForTag(m, static_cast<std::uint32_t>(tag)));
}

// The bytes of the named data-section attribute, the name taken as 8-bit
// text; null when the module has no such attribute or it is empty.
VmStatus moduleAttribute(VmThread* thread, std::int32_t module, ObjectRef name) {
    const auto m = static_cast<std::uint32_t>(module);
    if (!isModule(m, false)) return status::kIllegalArgument;
    if (!name) return status::kNullPointer;
    std::string text;
    // Keeps the low byte of each character, so U+0141 becomes 0x41. Unlike stringText, nothing is
    // refused here for its length or its characters.
    for (char16_t c : stringChars(thread, name)) text.push_back(static_cast<char>(c & 0xFF));
    const std::optional<Bytes> bytes = hostsvc::cmmModuleAttribute(m, text.c_str());
    if (!bytes || bytes->empty()) return answerRef(thread, 0);
    return answerBytes(thread, bytes->data(), static_cast<std::uint32_t>(bytes->size()));
}

// --- installing -----------------------------------------------------------------------------

// Writes data[from, from + length) at module offset `at` piece by piece;
// false at the first piece the store refuses.
bool writePieces(VmThread* thread, std::uint32_t module, std::uint32_t at, ObjectRef data, std::uint32_t from,
                 std::uint32_t length, VmStatus* failure) {
    // For a length of 10000 the pieces are 4096, 4096 and 1808 bytes. Source and target positions
    // advance together by `done`, and a length of 0 returns true without touching the store.
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(kPieceBytes, length - done);
        const std::optional<Bytes> piece = copyBytes(thread, data, from + done, n);
        if (!piece) {
            *failure = status::kOutOfMemory;
            return false;
        }
        // A refusal by the store leaves *failure unchanged. Callers use that to tell it from a
        // failed copy, so they must set *failure to kOk first. Pieces already written are not
        // undone here.
        if (hostsvc::cmmWriteModule(module, piece->data(), at + done, n) != 0) return false;
        done += n;
    }
    return true;
}

VmStatus moduleCreate(VmThread* thread, std::int32_t size, ObjectRef data, std::int32_t length) {
    if (!data) return status::kNullPointer;
    // Passing 0 as the offset to inside also rejects a negative length. The declared size may
    // differ from the number of bytes supplied now, since moduleWrite can add more later.
    if (size < 0 || !inside(0, length, arrayLength(thread, data))) return status::kIllegalArgument;
    // The store receives the first piece together with the creation. For 10000 bytes it gets 4096
    // here and writePieces sends the other 5904 from offset 4096; with 4096 bytes or fewer nothing
    // is left to send.
    const std::uint32_t first = std::min(kPieceBytes, static_cast<std::uint32_t>(length));
    const std::optional<Bytes> piece = copyBytes(thread, data, 0, first);
    if (!piece) return status::kOutOfMemory;
    const std::uint32_t module = hostsvc::cmmCreateModule(static_cast<std::uint32_t>(size), piece->data(), first);
    if (module == 0) return answerInt(thread, 0);
    VmStatus failure = status::kOk;
    if (!writePieces(thread, module, first, data, first, static_cast<std::uint32_t>(length) - first, &failure)) {
        // A module that could not be written whole is not handed out half-written.
        hostsvc::cmmAbandonModule(module);
        // A failed copy is reported as an error status, a refusal by the store as handle 0. The
        // module is abandoned in both cases.
        if (failure != status::kOk) return failure;
        return answerInt(thread, 0);
    }
    return answerInt(thread, module);
}

// Makes a module of the given size without any contents. A size of 0 or less is answered with 0
// and raises no error.
VmStatus moduleCreateRaw(VmThread* thread, std::int32_t size) {
    if (size <= 0) return answerInt(thread, 0);
    return answerInt(thread, hostsvc::cmmCreateRaw(static_cast<std::uint32_t>(size)));
}

VmStatus moduleWrite(VmThread* thread, std::int32_t module, std::int32_t offset, ObjectRef data,
                     std::int32_t dataOffset, std::int32_t length) {
    if (!data) return status::kNullPointer;
    // Only the source range and the sign of the target offset are checked here; whether the bytes
    // fit the module is left to the store's write call, whose refusal becomes false.
    if (offset < 0 || !inside(dataOffset, length, arrayLength(thread, data))) return status::kIllegalArgument;
    VmStatus failure = status::kOk;
    const bool written = writePieces(thread, static_cast<std::uint32_t>(module), static_cast<std::uint32_t>(offset),
                                     data, static_cast<std::uint32_t>(dataOffset), static_cast<std::uint32_t>(length),
                                     &failure);
    if (failure != status::kOk) return failure;
    return answerBool(thread, written);
}

// Hands the module over for installation and answers the store's result code. The transaction
// number is passed along so that the module can be settled with others through the transaction
// natives below.
VmStatus moduleCommit(VmThread* thread, std::int32_t module, bool mayDefer, std::int32_t transaction) {
    return answerInt(thread, hostsvc::cmmCommitModule(thread, static_cast<std::uint32_t>(module), kModuleInstaller, mayDefer,
                                             static_cast<std::uint32_t>(transaction)));
}
VmStatus moduleAbandon(VmThread* thread, std::int32_t module) {
    return answerInt(thread, hostsvc::cmmAbandonModule(static_cast<std::uint32_t>(module)));
}
// The number answered here is the one that moduleCommit, transactionCommit and transactionAbandon
// expect.
VmStatus transactionNew(VmThread* thread) { return answerInt(thread, hostsvc::cmmNewTransaction()); }
VmStatus transactionCommit(VmThread* thread, std::int32_t transaction) {
    return answerInt(thread, hostsvc::cmmCommitAll(thread, static_cast<std::uint32_t>(transaction)));
}
VmStatus transactionAbandon(VmThread* thread, std::int32_t transaction) {
    return answerInt(thread, hostsvc::cmmAbandonAll(thread, static_cast<std::uint32_t>(transaction)));
}

// --- policy rules ---------------------------------------------------------------------------

// The module hash the policy rows take: at least 20 bytes, else 60.
VmStatus policyHash(VmThread* thread, ObjectRef hash, Bytes* out) {
    // A longer array is accepted and only its first 20 bytes are used. A null hash gives the
    // illegal-argument status here, not the null-pointer one. *out is filled only on success.
    if (!hash || arrayLength(thread, hash) < kHashBytes) return status::kIllegalArgument;
    std::optional<Bytes> b = copyBytes(thread, hash, 0, kHashBytes);
    if (!b) return status::kOutOfMemory;
    *out = std::move(*b);
    return status::kOk;
}

VmStatus policyNameList(VmThread* thread, ObjectRef hash, ObjectRef name, std::uint8_t listType) {
    Bytes h;
    // This form relies on kOk being zero: any other status is returned at once, before the name is
    // looked at.
    if (const VmStatus s = policyHash(thread, hash, &h)) return s;
    if (!name) return status::kNullPointer;
    const std::u16string chars = stringChars(thread, name);
    // The name goes to the lookup as 16-bit characters, so no length or character limit applies
    // here as it does for group and module names.
    return answerInt(thread, hostsvc::policyLookup(hostsvc::JvmPolicySource(), h.data(), PolicyMode::NameList, listType, chars).result);
}

VmStatus policyBit(VmThread* thread, ObjectRef hash, std::int32_t bit) {
    // Bits 0 to 16 inclusive are accepted. The sign is tested first because the cast would turn a
    // negative bit into a large number.
    if (bit < 0 || static_cast<std::uint32_t>(bit) > kLastPolicyBit) return status::kIllegalArgument;
    Bytes h;
    if (const VmStatus s = policyHash(thread, hash, &h)) return s;
    // The lookup's result is turned round: 0 becomes true and anything else false.
    return answerBool(thread, hostsvc::JvmPolicyBit(h.data(), static_cast<std::uint32_t>(bit)) == 0);
}

VmStatus policyList(VmThread* thread, ObjectRef hash, std::uint8_t listType) {
    Bytes h;
    if (const VmStatus s = policyHash(thread, hash, &h)) return s;
    // A lookup without a list gives Java a null reference, while a list that exists but is empty
    // goes out as an empty array.
    return answerOptionalBytes(thread, hostsvc::policyLookup(hostsvc::JvmPolicySource(), h.data(), PolicyMode::GetList, listType, {}).list);
}

} // namespace

// From here on each native entry only selects its worker. cryEntry receives nothing but the
// thread, so a worker's further arguments can come from there alone; changing a worker's parameter
// list means changing the Java declaration with it.
VmStatus natGroupCreate(VmThread* thread) { return cryEntry<groupCreate>(thread); }
VmStatus natGroupFind(VmThread* thread) { return cryEntry<groupFind>(thread); }
VmStatus natGroupList(VmThread* thread) { return cryEntry<groupList>(thread); }
VmStatus natGroupDelete(VmThread* thread) { return cryEntry<groupDelete>(thread); }
VmStatus natGroupBytes(VmThread* thread) { return cryEntry<groupBytes>(thread); }
VmStatus natModuleOfObject(VmThread* thread) { return cryEntry<moduleOfObject>(thread); }
VmStatus natModuleHeaderBit0(VmThread* thread) { return cryEntry<moduleHeaderBit0>(thread); }
VmStatus natModuleHeaderBit1(VmThread* thread) { return cryEntry<moduleHeaderBit1>(thread); }
VmStatus natModuleCountHeaderBit1(VmThread* thread) { return cryEntry<countHeaderBit1>(thread); }
VmStatus natModuleDeleteForbidden(VmThread* thread) { return cryEntry<deleteForbidden>(thread); }
// Same worker template as natStoredModuleSlotName below, with the version reader in place of the
// name reader.
VmStatus natModuleSlotVersion(VmThread* thread) { return cryEntry<moduleSlotText<hostsvc::cmmModuleSlotVersion>>(thread); }
VmStatus natModuleHasEntry(VmThread* thread) { return cryEntry<moduleHasEntry>(thread); }
VmStatus natModuleList(VmThread* thread) { return cryEntry<visibleModules>(thread); }
VmStatus natModuleSetSize(VmThread* thread) { return cryEntry<moduleSetSize>(thread); }
VmStatus natModuleDependsOnKrt(VmThread* thread) { return cryEntry<moduleDependsOnKrt>(thread); }
VmStatus natModuleSignerKey(VmThread* thread) { return cryEntry<signerKey>(thread); }
VmStatus natClassSignerRequirement(VmThread* thread) { return cryEntry<classRequirement>(thread); }
VmStatus natModuleSignerRequirement(VmThread* thread) { return cryEntry<moduleRequirement>(thread); }
VmStatus natModuleAttribute(VmThread* thread) { return cryEntry<moduleAttribute>(thread); }
VmStatus natModuleFind(VmThread* thread) { return cryEntry<moduleFind>(thread); }
VmStatus natModuleFindByHash(VmThread* thread) { return cryEntry<moduleFindByHash>(thread); }
VmStatus natModuleDelete(VmThread* thread) { return cryEntry<moduleDelete>(thread); }
VmStatus natModuleFlags(VmThread* thread) { return cryEntry<moduleFlags>(thread); }
VmStatus natModuleHash(VmThread* thread) { return cryEntry<moduleHash>(thread); }
VmStatus natModuleSignerTag(VmThread* thread) { return cryEntry<moduleSignerTag>(thread); }
VmStatus natModuleSignature(VmThread* thread) { return cryEntry<moduleSignature>(thread); }
VmStatus natStoredModuleSlotName(VmThread* thread) { return cryEntry<moduleSlotText<hostsvc::cmmModuleSlotName>>(thread); }
VmStatus natModuleInstallTime(VmThread* thread) { return cryEntry<moduleInstallTime>(thread); }
VmStatus natModuleTimestamp(VmThread* thread) { return cryEntry<moduleTimestamp>(thread); }
VmStatus natModuleTrailerAttribute(VmThread* thread) { return cryEntry<moduleTrailerAttribute>(thread); }
VmStatus natModuleTrailer(VmThread* thread) { return cryEntry<moduleTrailer>(thread); }
VmStatus natModuleCheckSignature(VmThread* thread) { return cryEntry<moduleCheckSignature>(thread); }
VmStatus natModuleSignedKrt(VmThread* thread) { return cryEntry<moduleSignedKrt>(thread); }
VmStatus natModuleCreate(VmThread* thread) { return cryEntry<moduleCreate>(thread); }
VmStatus natModuleCreateRaw(VmThread* thread) { return cryEntry<moduleCreateRaw>(thread); }
VmStatus natModuleWrite(VmThread* thread) { return cryEntry<moduleWrite>(thread); }
VmStatus natModuleCommit(VmThread* thread) { return cryEntry<moduleCommit>(thread); }
VmStatus natModuleAbandon(VmThread* thread) { return cryEntry<moduleAbandon>(thread); }
VmStatus natTransactionNew(VmThread* thread) { return cryEntry<transactionNew>(thread); }
VmStatus natTransactionCommit(VmThread* thread) { return cryEntry<transactionCommit>(thread); }
VmStatus natTransactionAbandon(VmThread* thread) { return cryEntry<transactionAbandon>(thread); }
VmStatus natPolicyNameList(VmThread* thread) { return cryEntry<policyNameList>(thread); }
VmStatus natPolicyBit(VmThread* thread) { return cryEntry<policyBit>(thread); }
VmStatus natPolicyList(VmThread* thread) { return cryEntry<policyList>(thread); }

} // namespace tarnel::jvm
