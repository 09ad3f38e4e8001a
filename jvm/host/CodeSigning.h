// CodeSigning: signatures of code modules and the keys they are checked with.
//
// A signature is a type-1 trailer behind the module's data section: a u32
// signer tag (up to four characters, the first in the lowest byte) and the
// signature bytes, at most 132 payload bytes. The signed material is the
// module's SHA-1 hash kept in its info record. Two forms verify: RSA-1024
// with the exponent 3 over a 128-byte key, whose block must be 0x00 0x01,
// 0xFF bytes, a 0x00 separator at index 92 (then the SHA-1 DigestInfo prefix)
// or 107, and the digest; and ECDSA over sect163k1 with a 22-byte point and
// a 42-byte signature (s first, then r). The signers' keys are the options
// JvmSignerKey<tag> (256 hexadecimal digits), with built-in defaults.
//
// On a device that is not in secure mode every check passes. A valid
// signature is remembered per module number and tag until the next start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel::jvm {

struct ClassAccessRequest;

constexpr std::uint32_t signerTag(const char* text) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && text[i]; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
    return v;
}
inline constexpr std::uint32_t kSigner3 = signerTag("3"), kSignerKRT = signerTag("KRT"),
                               kSignerKRTT = signerTag("KRTT"), kSignerKQC = signerTag("KQC"),
                               kSignerKQI = signerTag("KQI"), kSignerKQR = signerTag("KQR"),
                               kSignerKZP = signerTag("KZP");
inline constexpr std::uint32_t kSignerKeyBytes = 128;
inline constexpr std::uint32_t kMaxSignaturePayload = 132;
using SignerKey = std::array<std::uint8_t, kSignerKeyBytes>;

// The key of any of the seven signers (KRTT included) from its option or the
// default; none for another tag or an option that is not 256 hex digits.
std::optional<SignerKey> JvmSignerKey(std::uint32_t tag);
// Key by tag as the reference rules use it: the six signers without KRTT.
std::optional<SignerKey> JvmKeyByTag(std::uint32_t tag);

// Verifies a signature of the 20-byte digest; false when the verification
// could not be completed (the kit failed), else `valid` holds the answer.
bool JvmVerifySignature(const std::uint8_t* digest, const std::uint8_t* key, std::uint32_t keyLength,
                        const std::uint8_t* signature, std::uint32_t signatureLength, bool* valid);

// The index-th trailer of `type` behind the module's data section (the
// payload); none when there is no such trailer or it runs past the record.
std::optional<std::vector<std::uint8_t>> cmmFindTrailer(std::uint32_t handle, std::uint32_t index, std::uint8_t type);
// The same trailer with its attribute byte.
struct TrailerEntry {
    std::uint8_t attribute = 0;
    std::vector<std::uint8_t> payload;
};
std::optional<TrailerEntry> cmmFindTrailerEntry(std::uint32_t handle, std::uint32_t index, std::uint8_t type);

// Whether the module (code record handle; module number 1-512 or 0 for none)
// carries a valid signature of `tag` under the key.
bool JvmCheckModuleSignature(std::uint32_t handle, std::uint32_t moduleNumber, std::uint32_t tag,
                             const std::uint8_t* key, std::uint32_t keyLength);
// Checks with the signer's own key (tags "3", KRT and KRTT).
bool JvmSignedBy(std::uint32_t handle, std::uint32_t moduleNumber, std::uint32_t tag);
// Whether the module (code record handle) depends on a KRT-signed module:
// the modules its slots name (aliases resolved, the platform's own passed
// over, KRTT-signed ones passed over) are signed with KRT or depend on one.
// A module the VM has not loaded, a name no active module answers to, or a
// chain deeper than 48 modules counts as depending.
bool JvmDependsOnKrt(std::uint32_t handle);
// What a module asks of the modules that use it, entry by entry: the
// signer tag (a list of u32 tags, the attribute "RequiredSignerTags"), the
// key (the signer's own key when key by tag knows the tag, else the entry of
// the list attribute "RequiredSignerKeys") and a text (the entry of the list
// attribute "RequiredSignerTexts"); key and text are empty when missing.
inline constexpr const char* kRequiredSignerTags = "RequiredSignerTags";
inline constexpr const char* kRequiredSignerKeys = "RequiredSignerKeys";
inline constexpr const char* kRequiredSignerTexts = "RequiredSignerTexts";
struct SignerRequirement {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> text;
};
// Entry `index` of the module's (code record handle) requirements; none past them.
std::optional<SignerRequirement> JvmSignerRequirement(std::uint32_t handle, std::uint32_t index);
// The first entry with that tag; none when the module has none.
std::optional<SignerRequirement> JvmSignerRequirementForTag(std::uint32_t handle, std::uint32_t tag);

// The reference rules of host slots 31 and 32, over the VM's reference
// records {VM, signer requirement index, code record of the using module,
// code record of the used class's module, position, class}.
//
// A record without a class or without one of the two modules asks whether
// the module (the using one, else the other) may stand alone: unless the
// policy forbids it (permission bit 1 of its rules set and no valid "3"
// signature); a record naming no module at all is refused. Otherwise a module may always use its own classes; another
// module must carry a valid signature with the tag and key of the used
// module's requirement entry. A requirement without a key (or with one
// longer than 128 bytes) prints "unable to find public key for module %d\n"
// (the used module's number), a missing or invalid signature "module %d
// cannot reference %s\n" (the using module's number and the class's full
// name); both are refusals.
bool JvmCheckReference(const ClassAccessRequest& reference);
// Whether the module (code record handle) may use every class with a signer
// requirement that it uses from other modules; false at the first refusal.
bool JvmCheckModuleReferences(std::uint32_t handle);

// Forgets every remembered check (a new start).
void JvmForgetSignatureChecks();

} // namespace tarnel::jvm
