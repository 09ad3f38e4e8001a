/*
 * Decides whether one module may refer to protected classes of another by checking signatures
 * carried in module trailers. A signer is named by a 32-bit tag, and its key comes from an option,
 * a built-in default or the attributes of the module that owns the class. The reference check
 * looks up that requirement; the signature check then finds the trailer with the tag and verifies
 * it against the module's hash. Successes are remembered in shared state by module number and
 * handle, so it must be cleared before those are reused. A separate walk over references looks for
 * a dependence on the KRT signer.
 */
#include "jvm/host/CodeSigning.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/SignerKeyDefaults.h"
#include "jvm/natives/ModuleReferences.h"

#include "platform/sbkit/SignatureKit.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace tarnel::jvm {

namespace {

struct Signer {
    std::uint32_t tag;
    const char* option;
    const char* fallback;
    std::uint8_t cacheBit;  // 0: never cached
};
// The nonzero bits are distinct, so one byte of gVerified holds the results for six signers. KRTT
// has no bit: JvmKeyByTag gives no key for it, so its key may come from a module's attributes, and
// only gMemo, which compares the key too, remembers such a check.
constexpr Signer kSigners[] = {
    {kSigner3, "JvmSignerKey3", kSignerKeyDefault3, 1},
    {kSignerKRT, "JvmSignerKeyKRT", kSignerKeyDefaultKRT, 2},
    {kSignerKRTT, "JvmSignerKeyKRTT", kSignerKeyDefaultKRTT, 0},
    {kSignerKQC, "JvmSignerKeyKQC", kSignerKeyDefaultKQC, 4},
    {kSignerKQI, "JvmSignerKeyKQI", kSignerKeyDefaultKQI, 8},
    {kSignerKQR, "JvmSignerKeyKQR", kSignerKeyDefaultKQR, 16},
    {kSignerKZP, "JvmSignerKeyKZP", kSignerKeyDefaultKZP, 32},
};

const Signer* signerOf(std::uint32_t tag) {
    for (const Signer& s : kSigners)
        if (s.tag == tag) return &s;
    return nullptr;
}

std::optional<SignerKey> parseKey(const char* hex) {
    // The exact length is settled first, which keeps both hex[i] and key[i / 2] in range below.
    if (!hex || std::strlen(hex) != 2 * kSignerKeyBytes) return std::nullopt;
    SignerKey key{};
    for (std::uint32_t i = 0; i < 2 * kSignerKeyBytes; ++i) {
        const char c = hex[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        // The first digit of a pair moves up when the second arrives: "3A" gives 0x03 and then
        // 0x3A.
        key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | v);
    }
    return key;
}

// The 15-byte DigestInfo prefix of a SHA-1 digest (PKCS #1).
constexpr std::uint8_t kSha1DigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                              0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// 0x00 0x01, 0xFF up to the separator at exactly 92 or 107, then the digest
// (behind the DigestInfo prefix at 92); every byte of the block is accounted for.
bool rsaBlockValid(const std::vector<std::uint8_t>& block, const std::uint8_t* digest) {
    if (block.size() != 128 || block[0] != 0x00 || block[1] != 0x01) return false;
    std::size_t separator = 2;
    while (separator < block.size() && block[separator] == 0xFF) ++separator;
    // A run of 0xFF up to the end leaves the separator at 128, so the bound is tested before the
    // byte is read.
    if (separator - 2 < 8 || separator >= block.size() || block[separator] != 0x00) return false;
    // The digest fills bytes 108 to 127 in both forms: 93 plus the 15 prefix bytes is 108, while a
    // separator at 107 leaves no room for a prefix.
    if (separator == 92)
        return std::memcmp(&block[93], kSha1DigestInfo, sizeof kSha1DigestInfo) == 0 &&
               std::memcmp(&block[108], digest, 20) == 0;
    return separator == 107 && std::memcmp(&block[108], digest, 20) == 0;
}

// The remembered checks: verified tags per module number, the last success.
std::uint8_t gVerified[513] = {};
// Holds one successful check. Handle 0 marks it as empty, which is why memoMatches refuses that
// handle.
struct Memo {
    std::uint32_t handle = 0, tag = 0;
    std::vector<std::uint8_t> key;
} gMemo;
// Handles for which the unchecked pass has been printed, so that the message appears once per
// handle.
std::set<std::uint32_t> gPassedUnchecked;

bool memoMatches(std::uint32_t handle, std::uint32_t tag, const std::uint8_t* key, std::uint32_t keyLength) {
    return gMemo.handle == handle && handle != 0 && gMemo.tag == tag && gMemo.key.size() == keyLength &&
           (keyLength == 0 || std::memcmp(gMemo.key.data(), key, keyLength) == 0);
}

} // namespace

std::optional<SignerKey> JvmSignerKey(std::uint32_t tag) {
    const Signer* s = signerOf(tag);
    if (!s) return std::nullopt;
    const char* option = JvmGetOption(s->option);
    // The default serves only when the option is absent; a malformed option gives no key instead
    // of falling back to it.
    if (!option) return parseKey(s->fallback);
    const auto key = parseKey(option);
    if (!key) JvmPrintf(false, "Jvm: %s is not 256 hexadecimal digits\n", s->option);
    return key;
}

// Withholds the KRTT key so that JvmSignerRequirement goes on to the key in the module's own
// attributes.
std::optional<SignerKey> JvmKeyByTag(std::uint32_t tag) {
    return tag == kSignerKRTT ? std::nullopt : JvmSignerKey(tag);
}

// Gives two answers: the return value tells whether the check could be carried out, *valid whether
// the signature matched. Lengths that fit neither scheme return true with *valid false, so
// JvmCheckModuleSignature reports them as an invalid signature and not as a failed verification.
bool JvmVerifySignature(const std::uint8_t* digest, const std::uint8_t* key, std::uint32_t keyLength,
                        const std::uint8_t* signature, std::uint32_t signatureLength, bool* valid) {
    namespace kit = platform::sbkit;
    JvmHostTable()->yield();
    *valid = false;
    bool completed = true;
    if (keyLength == 22 && signatureLength == 42) {
        // The 42 bytes are two halves of 21, and the second half is handed over first.
        const auto answer = kit::ecdsaSect163k1Verify({key, 22}, {digest, 20}, {signature + 21, 21}, {signature, 21});
        completed = answer.has_value();
        *valid = answer.value_or(false);
    } else if (keyLength == 128 && signatureLength == 128) {
        // The public exponent is fixed at 3, so the 128 key bytes are the modulus alone.
        const std::uint8_t three = 3;
        const auto block = kit::rsaPublicOperation({key, 128}, {&three, 1}, {signature, 128});
        completed = block.has_value();
        *valid = block && rsaBlockValid(*block, digest);
    }
    JvmHostTable()->yield();
    return completed;
}

std::optional<std::vector<std::uint8_t>> cmmFindTrailer(std::uint32_t handle, std::uint32_t index, std::uint8_t type) {
    std::optional<TrailerEntry> entry = cmmFindTrailerEntry(handle, index, type);
    if (!entry) return std::nullopt;
    return std::move(entry->payload);
}

std::optional<TrailerEntry> cmmFindTrailerEntry(std::uint32_t handle, std::uint32_t index, std::uint8_t type) {
    std::uint32_t codeSize = 0, dataSize = 0;
    const std::uint8_t* code = cmmRecordBytes(handle, &codeSize);
    if (!code || codeSize < 44) return std::nullopt;
    const std::uint32_t dataHandle = rdU32(code + 28);
    // All ones in the handle word means that there is no data record, and hence no trailer.
    const std::uint8_t* data = dataHandle == 0xFFFFFFFF ? nullptr : cmmRecordBytes(dataHandle, &dataSize);
    if (!data || dataSize < 8) return std::nullopt;
    // Trailers follow the data section, behind the record's first 8 bytes. With a data size of 100
    // the first entry is at 108; if its payload has 132 bytes, the next is at 108 + 4 + 132 = 244.
    std::uint32_t at = 8 + rdU16(code + 40);
    for (std::uint32_t seen = 0; at < dataSize;) {
        if (dataSize - at < 4) {
            JvmPrintf(false, "%sfindTrailer(%d,%d) corrupted\n", "CMM: ", static_cast<int>(index), type);
            return std::nullopt;
        }
        const std::uint32_t length = rdU16(data + at + 2);
        // Compared with the bytes left after the 4-byte entry header; the test above has made sure
        // that this subtraction cannot wrap.
        if (length > dataSize - at - 4) {
            JvmPrintf(false, "%sfindTrailer(%d,%d) truncated\n", "CMM: ", static_cast<int>(index), type);
            return std::nullopt;
        }
        // The count moves only when the type matches, so the index numbers the entries of this
        // type and passes over others in between.
        if (data[at] == type && seen++ == index)
            return TrailerEntry{data[at + 1], std::vector<std::uint8_t>(data + at + 4, data + at + 4 + length)};
        at += 4 + length;
    }
    return std::nullopt;
}

namespace {

// Referenced modules the KRT walk passes over: the platform's own.
constexpr const char* kKrtPassedOver[] = {"net_kov_os", "net_kov_cldc", "net_kov_wendrix_mediaengine"};
constexpr std::uint32_t kKrtMaxDepth = 48;

// The active module of that name, else the active module that declares it as
// an alias (its own name replaces `name`); 0 when none.
std::uint32_t resolveReference(char* name, std::uint32_t size) {
    if (const std::uint32_t m = cmmFindModuleByName(name, true)) return m;
    const std::uint32_t m = cmmFindModuleByAlias(name, true);
    // The caller goes on with the real name, so its comparison with the passed-over names works
    // for an alias as well.
    if (m != 0) cmmModuleName(m, name, size);
    return m;
}

bool dependsOnKrt(std::uint32_t handle, std::uint32_t depth, std::set<std::uint32_t>& visited) {
    const std::uint32_t number = cmmLoadedModuleNumber(handle);
    // A module that is not loaded, or one deeper than 48 references, counts as dependent, because
    // the walk cannot show the opposite.
    if (number == 0 || depth > kKrtMaxDepth) return true;
    // A module seen before adds nothing: it is still being walked further up, or it ended without
    // a find, since a find ends the whole walk. This also stops reference cycles.
    if (!visited.insert(number).second) return false;
    char name[128];
    for (std::uint32_t slot = 1; cmmModuleSlotName(handle, slot, name, sizeof name); ++slot) {
        const std::uint32_t referenced = resolveReference(name, sizeof name);
        // Comes before the test for an unresolved reference, so a missing module with one of these
        // names does not count as a dependence.
        if (std::any_of(std::begin(kKrtPassedOver), std::end(kKrtPassedOver),
                        [&](const char* own) { return std::strcmp(own, name) == 0; }))
            continue;
        if (referenced == 0) return true;
        const std::uint32_t referencedNumber = cmmLoadedModuleNumber(referenced);
        // A KRTT signature ends this branch, and it is asked for first, so a module signed by both
        // KRTT and KRT is passed over.
        if (JvmSignedBy(referenced, referencedNumber, kSignerKRTT)) continue;
        if (JvmSignedBy(referenced, referencedNumber, kSignerKRT) || dependsOnKrt(referenced, depth + 1, visited))
            return true;
        JvmHostTable()->yield();
    }
    return false;
}

} // namespace

std::optional<SignerRequirement> JvmSignerRequirement(std::uint32_t handle, std::uint32_t index) {
    const std::optional<std::vector<std::uint8_t>> tags = cmmModuleAttribute(handle, kRequiredSignerTags);
    // The attribute is a row of 4-byte tags, so 8 bytes hold the indexes 0 and 1. The same index
    // selects the matching key and text below.
    if (!tags || index >= tags->size() / 4) return std::nullopt;
    SignerRequirement r;
    r.tag = rdU32(tags->data() + 4 * index);
    // A key known for the tag takes precedence over the one the module carries. If neither exists
    // the key stays empty, which JvmCheckReference refuses.
    if (const std::optional<SignerKey> own = JvmKeyByTag(r.tag)) {
        r.key.assign(own->begin(), own->end());
    } else if (const auto keys = cmmModuleAttribute(handle, kRequiredSignerKeys)) {
        if (auto key = cmmAttributeEntry(*keys, index)) r.key = std::move(*key);
    }
    if (const auto texts = cmmModuleAttribute(handle, kRequiredSignerTexts))
        if (auto text = cmmAttributeEntry(*texts, index)) r.text = std::move(*text);
    return r;
}

std::optional<SignerRequirement> JvmSignerRequirementForTag(std::uint32_t handle, std::uint32_t tag) {
    for (std::uint32_t i = 0;; ++i) {
        std::optional<SignerRequirement> r = JvmSignerRequirement(handle, i);
        // Running past the last tag gives an empty result, which ends the search and is also the
        // answer for a tag that is not listed.
        if (!r || r->tag == tag) return r;
    }
}

bool JvmDependsOnKrt(std::uint32_t handle) {
    std::set<std::uint32_t> visited;
    return dependsOnKrt(handle, 0, visited);
}

// Answers the cases that need no computation first, then hashes, finds the trailer and verifies.
// Only a completed and valid check reaches the end, where it is remembered; failures are not, so
// they are worked out and printed again next time.
bool JvmCheckModuleSignature(std::uint32_t handle, std::uint32_t moduleNumber, std::uint32_t tag,
                             const std::uint8_t* key, std::uint32_t keyLength) {
    if (!JvmSecureModeOn()) return true;
    char name[128] = "";
    cmmModuleName(handle, name, sizeof name);
    if (JvmHasOption("JvmEnableSecurityIgnoreKovCods") && std::strncmp(name, "net_kov_", 8) == 0) {
        if (gPassedUnchecked.insert(handle).second)
            JvmPrintf(true, "%s%s passes unchecked (JvmEnableSecurityIgnoreKovCods)\n", "CMM: ", name);
        return true;
    }
    const Signer* signer = signerOf(tag);
    const std::uint8_t bit = signer ? signer->cacheBit : 0;
    // The bound matches the table, whose 513 entries let numbers 1 to 512 index it directly. Other
    // numbers depend on gMemo.
    if (moduleNumber >= 1 && moduleNumber <= 512 && bit && (gVerified[moduleNumber] & bit)) return true;
    if (memoMatches(handle, tag, key, keyLength)) return true;
    Sha1Digest hash;
    if (!cmmModuleHash(handle, &hash)) {
        JvmPrintf(true, "%s%s hash missing\n", "CMM: ", name);
        return false;
    }
    std::optional<std::vector<std::uint8_t>> trailer;
    for (std::uint32_t i = 0;; ++i) {
        trailer = cmmFindTrailer(handle, i, 1);
        if (!trailer) break;
        // The payload starts with the signer's 4-byte tag and the signature follows: 4 + 128 = 132
        // bytes for an RSA one. The size test must precede the read of the tag, and the first
        // trailer with this tag is the one that gets verified.
        if (trailer->size() >= 4 && trailer->size() <= kMaxSignaturePayload && rdU32(trailer->data()) == tag) break;
    }
    if (!trailer) {
        JvmPrintf(true, "%s%s no sig from 0x%x\n", "CMM: ", name, tag);
        return false;
    }
    bool valid = false;
    if (!JvmVerifySignature(hash.data(), key, keyLength, trailer->data() + 4,
                            static_cast<std::uint32_t>(trailer->size() - 4), &valid)) {
        JvmPrintf(true, "%s%s Ce_CodeSigning_verify failed\n", "CMM: ", name);
        return false;
    }
    if (!valid) {
        JvmPrintf(true, "%s%s invalid sig for 0x%x\n", "CMM: ", name, tag);
        return false;
    }
    if (moduleNumber >= 1 && moduleNumber <= 512 && bit) gVerified[moduleNumber] |= bit;
    gMemo.handle = handle;
    gMemo.tag = tag;
    gMemo.key.assign(key, key + (keyLength <= kSignerKeyBytes ? keyLength : 0));
    // A key above the limit was not copied into the memo, so the memo is marked empty and cannot
    // match with a shortened key.
    if (keyLength > kSignerKeyBytes) gMemo.handle = 0;
    return true;
}

bool JvmSignedBy(std::uint32_t handle, std::uint32_t moduleNumber, std::uint32_t tag) {
    const auto key = JvmSignerKey(tag);
    if (!key) return !JvmSecureModeOn();  // no usable key: only an insecure device passes
    return JvmCheckModuleSignature(handle, moduleNumber, tag, key->data(), kSignerKeyBytes);
}

namespace {

bool mayStandAlone(std::uint32_t handle) {
    if (handle == 0) return false;  // no installed module
    // A module without a hash matches no module record: the global rules apply.
    Sha1Digest hash{};
    cmmModuleHash(handle, &hash);
    return !cmmPolicyForbidsModule(handle, hash);
}

} // namespace

bool JvmCheckReference(const ClassAccessRequest& r) {
    // With no class, or with only one module known, there is no signer to compare, so the policy
    // decides about the module at hand, the caller if there is one.
    if (r.cls == kNoClass || r.callerCodeRecord == 0 || r.classCodeRecord == 0)
        return mayStandAlone(r.callerCodeRecord != 0 ? r.callerCodeRecord : r.classCodeRecord);
    if (r.callerCodeRecord == r.classCodeRecord) return true;
    ActivityMark mark(100082);
    const std::uint32_t number = cmmLoadedModuleNumber(r.callerCodeRecord);
    // The class's module states the requirement, and its protection index selects the entry; the
    // signature is then looked for in the caller's module.
    const std::optional<SignerRequirement> required = JvmSignerRequirement(r.classCodeRecord, r.protectionIndex);
    if (!required || required->key.empty() || required->key.size() > kSignerKeyBytes) {
        JvmPrintf(true, "unable to find public key for module %d\n",
                  static_cast<int>(cmmLoadedModuleNumber(r.classCodeRecord)));
        return false;
    }
    if (JvmCheckModuleSignature(r.callerCodeRecord, number, required->tag, required->key.data(),
                                static_cast<std::uint32_t>(required->key.size())))
        return true;
    char name[256];
    vmModuleReferenceClassName(&r, name, sizeof name);
    JvmPrintf(true, "module %d cannot reference %s\n", static_cast<int>(number), name);
    return false;
}

bool JvmCheckModuleReferences(std::uint32_t handle) {
    // Stops at the first refused reference; a module without references passes.
    for (const ModuleReference* r = vmNextModuleReference(handle, nullptr); r;
         r = vmNextModuleReference(handle, r)) {
        // The walk's record is shared: the check works on a copy.
        const ModuleReference reference = *r;
        if (!JvmCheckReference(reference)) return false;
        JvmHostTable()->yield();
    }
    return true;
}

// Needed whenever module numbers or handles are given out anew, or when signer options change,
// because remembered successes would otherwise answer for a different module or key.
void JvmForgetSignatureChecks() {
    std::memset(gVerified, 0, sizeof gVerified);
    gMemo = Memo{};
    gPassedUnchecked.clear();
}

} // namespace tarnel::jvm
