// Code signatures over modules installed through the store: RSA (exponent 3)
// and ECDSA sect163k1 signatures made here with Crypto++ verify; forged and
// malformed RSA blocks do not; a verified tag is remembered; the signer keys
// come from their options.
#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/natives/NvStore.h"
#include "jvm/core/VmModule.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/ec2n.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;
using test::harness;

// Builds small code modules in memory, hands the SHA-1 hash of each to a callback that makes its
// trailers, commits them to the store, and compares verdicts and logged text with what is
// expected. The fixture's install does the building and committing; check then asks about one
// signer tag under a given key. Verified tags, the secure-mode flag, NV items and option texts
// outlive a single call, so a step that depends on one of them first has to clear or set it.
constexpr std::uint8_t kDigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                          0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// An RSA-1024 key pair with exponent 3, made once for the whole suite.
struct RsaSigner {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleRSAFunction key;
    // A modulus of 1024 bits, so the modulus and each signature fill 128 bytes; 3 is the public
    // exponent.
    RsaSigner() { key.Initialize(rng, 1024, 3); }
    Bytes modulus() const {
        Bytes m(128);
        key.GetModulus().Encode(m.data(), m.size());
        return m;
    }
    Bytes sign(const Bytes& block) {
        Bytes s(128);
        // The raw private-key operation with no padding added, so a malformed block is signed just
        // as it stands. The number has to be below the modulus, which the leading 0x00 of a block
        // ensures. Encode fills up with zeros on the left to 128 bytes.
        key.CalculateInverse(rng, CryptoPP::Integer(block.data(), block.size())).Encode(s.data(), s.size());
        return s;
    }
};
RsaSigner& rsa() {
    static RsaSigner s;
    return s;
}

// A PKCS #1 style block: 0x00 0x01, 0xFF up to the separator, the
// DigestInfo prefix when the separator is at 92, the digest; `tail` follows.
Bytes block(std::size_t separator, const Bytes& digest, bool withPrefix) {
    // The digest has to fit: the separator may be at most 92 with the prefix and 107 without it.
    // Separator 92 puts the prefix at 93 to 107 and the digest at 108 to 127; separator 107
    // without a prefix puts the digest at the same place. Separator 20 with the prefix ends the
    // digest at 55.
    Bytes b(128, 0xFF);
    b[0] = 0x00;
    b[1] = 0x01;
    b[separator] = 0x00;
    std::size_t at = separator + 1;
    if (withPrefix) {
        std::memcpy(&b[at], kDigestInfo, 15);
        at += 15;
    }
    std::memcpy(&b[at], digest.data(), 20);
    // For the two exact forms this starts at 128 and writes nothing; with the separator at 100 it
    // zeroes 121 to 127.
    for (at += 20; at < 128; ++at) b[at] = 0x00;
    return b;
}

class CodeSigning : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        JvmResetHostState();
        cmmForgetPending();
        JvmForgetSignatureChecks();
        // Opened after the reset; a test that resets the device again opens its databases again.
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        // Set last, so that none of the resets above can undo it.
        jvmHost().secureDevice = true;
    }
    void TearDown() override {
        JvmResetHostState();
        harness().resetDevice();
    }
    // Installs a module whose trailers are made by `sign` from its hash.
    template <class Sign>
    std::uint32_t install(const std::string& name, Sign sign, std::uint32_t expected = kCommitAdded) {
        // The module is written twice, because a signature needs the hash first: once without
        // trailers to compute it, then again with the trailers made from it. This works because
        // the hash covers header, code and data but not the trailers.
        tools::CodeModuleSpec spec;
        spec.name = name;
        spec.version = "1";
        spec.code = {9, 8, 7};
        Bytes plain = tools::writeCodeModule(spec);
        // The 44-byte header and three code bytes, so the data section starts at 47.
        const auto codeBytes = 44 + spec.code.size();
        // A little-endian 16-bit size at offset 40: the bytes 0x34, 0x12 would give 0x1234.
        const std::uint16_t dataSize = static_cast<std::uint16_t>(plain[40] | plain[41] << 8);
        Sha1State h;
        h.reset();
        h.update(plain.data(), codeBytes);
        h.update(plain.data() + codeBytes, dataSize);
        Sha1Digest d;
        h.digest(d.data(), true);
        spec.trailer = sign(Bytes(d.begin(), d.end()));
        const Bytes m = tools::writeCodeModule(spec);
        const auto size = static_cast<std::uint32_t>(m.size());
        const std::uint32_t handle = cmmCreateModule(size, m.data(), size);
        ::testing::internal::CaptureStderr();
        const std::uint32_t result = cmmCommitModule(nullptr, handle, 0, false, 0);
        lastOutput = ::testing::internal::GetCapturedStderr();
        // An EXPECT, so that a wrong result still reaches the clean-up below and the test goes on.
        EXPECT_EQ(result, expected) << lastOutput;
        // A refused module is given up here, so after a refusal the returned handle no longer
        // names anything a test may use.
        if (result != kCommitAdded) cmmAbandonModule(handle);
        return handle;
    }
    // Holds the log of the latest install only; the next one overwrites it.
    std::string lastOutput;
    // Google Test allows one stderr capture at a time, so neither check nor install may be called
    // while a test has its own capture running. The text in out is replaced on each call, and
    // number is the module number under which a verified tag is remembered.
    bool check(std::uint32_t handle, std::uint32_t number, std::uint32_t tag, const Bytes& key, std::string* out) {
        ::testing::internal::CaptureStderr();
        const bool r = JvmCheckModuleSignature(handle, number, tag, key.data(), static_cast<std::uint32_t>(key.size()));
        *out = ::testing::internal::GetCapturedStderr();
        return r;
    }
};

// Every block here is signed with the real private key, so a rejection can only come from the form
// of the block and not from a broken signature.
TEST_F(CodeSigning, RsaBlocksVerifyOnlyInTheirExactForm) {
    struct Case {
        const char* what;
        std::size_t separator;
        bool prefix;
        bool garbage;  // bytes behind the digest, the exponent-3 forgery's room
        bool valid;
    } cases[] = {
        {"DigestInfo at 92", 92, true, false, true},
        {"bare digest at 107", 107, false, false, true},
        {"separator at 100", 100, false, false, false},
        {"early separator, garbage behind the digest", 20, true, true, false},
    };
    const Bytes modulus = rsa().modulus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData"}) DbGetHandle(db);
        // All cases use module number 1 and the same tag. Without this, the success of the first
        // case would be remembered and the malformed blocks after it would pass too.
        JvmForgetSignatureChecks();
        const std::uint32_t m = install("alpha", [&](const Bytes& digest) {
            Bytes b = block(c.separator, digest, c.prefix);
            // The digest of this case ends at 55, so byte 127 lies well behind it.
            if (c.garbage) b[127] = 0x5A;
            return tools::signatureTrailer("KQC", rsa().sign(b));
        });
        std::string out;
        EXPECT_EQ(check(m, 1, kSignerKQC, modulus, &out), c.valid) << out;
        if (!c.valid) {
            // The tag is logged as a number with its first letter in the lowest byte: K is 0x4B, Q
            // is 0x51 and C is 0x43, giving 0x43514b.
            EXPECT_EQ(out, "CMM: alpha invalid sig for 0x43514b\n");
        }
    }
    // Seven 0xFF bytes only: the separator at 9.
    Bytes b(128, 0);
    b[1] = 0x01;
    std::memset(&b[2], 0xFF, 7);
    // Starts as true, so the false expected below must have been written by the call.
    bool valid = true;
    const Bytes digest(20, 0);
    std::memcpy(&b[108], digest.data(), 20);
    const Bytes sig = rsa().sign(b);
    // The return value says that the check could be carried out; the verdict on the signature
    // comes back separately in valid.
    EXPECT_TRUE(JvmVerifySignature(digest.data(), modulus.data(), 128, sig.data(), 128, &valid));
    EXPECT_FALSE(valid);
}

TEST_F(CodeSigning, EcdsaSignaturesTakeSFirstThenR) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DL_GroupParameters_EC<CryptoPP::EC2N> params(CryptoPP::ASN1::sect163k1());
    const CryptoPP::Integer n = params.GetSubgroupOrder();
    const CryptoPP::Integer x(rng, CryptoPP::Integer::One(), n - 1);
    // A compressed point: one form byte and an x coordinate of 163 bits, which takes 21 bytes.
    Bytes key(22);
    params.GetCurve().EncodePoint(key.data(), params.ExponentiateBase(x), true);
    auto sign = [&](const Bytes& digest, bool swapped) {
        // A fresh random k for each signature; r is the x coordinate of k times the base point,
        // reduced by the group order.
        const CryptoPP::Integer k(rng, CryptoPP::Integer::One(), n - 1);
        const CryptoPP::Integer r = params.ConvertElementToInteger(params.ExponentiateBase(k)) % n;
        // The 160-bit digest is shorter than the 163-bit group order, so it enters the formula
        // whole, without being cut.
        const CryptoPP::Integer s = (k.InverseMod(n) * (CryptoPP::Integer(digest.data(), 20) + x * r)) % n;
        // Two numbers of 21 bytes each, padded with leading zeros, so the second half always
        // starts at 21.
        Bytes sig(42);
        (swapped ? r : s).Encode(sig.data(), 21);
        (swapped ? s : r).Encode(sig.data() + 21, 21);
        return sig;
    };
    const std::uint32_t good = install("alpha", [&](const Bytes& d) { return tools::signatureTrailer("KQI", sign(d, false)); });
    const std::uint32_t swapped = install("beta", [&](const Bytes& d) { return tools::signatureTrailer("KQI", sign(d, true)); });
    std::string out;
    EXPECT_TRUE(check(good, 1, kSignerKQI, key, &out)) << out;
    // Asked under module number 2, so the success remembered for number 1 cannot answer for it.
    EXPECT_FALSE(check(swapped, 2, kSignerKQI, key, &out));
    // A key that is no point of the curve cannot complete the check: it fails closed.
    Bytes bad = key;
    bad[0] = 0x09;
    // Module 1 has just been verified for this tag; without forgetting that, the bad key would
    // never be looked at.
    JvmForgetSignatureChecks();
    EXPECT_FALSE(check(good, 1, kSignerKQI, bad, &out));
    EXPECT_EQ(out, "CMM: alpha Ce_CodeSigning_verify failed\n");
}

TEST_F(CodeSigning, TheFirstTrailerOfTheTagCountsAndAVerifiedTagIsRemembered) {
    const Bytes modulus = rsa().modulus();
    Bytes goodSig;
    const std::uint32_t m = install("alpha", [&](const Bytes& digest) {
        goodSig = rsa().sign(block(92, digest, true));
        // The order matters: the KRT trailer must be skipped, and the filler KQC trailer at the
        // end would fail if it were the one chosen.
        Bytes t = tools::signatureTrailer("KRT", Bytes(128, 1));  // another tag first
        const Bytes good = tools::signatureTrailer("KQC", goodSig);
        const Bytes second = tools::signatureTrailer("KQC", Bytes(128, 2));
        t.insert(t.end(), good.begin(), good.end());
        t.insert(t.end(), second.begin(), second.end());
        return t;
    });
    std::string out;
    EXPECT_TRUE(check(m, 3, kSignerKQC, modulus, &out)) << out;
    // Remembered: even a wrong key is no longer asked about for module 3.
    EXPECT_TRUE(check(m, 3, kSignerKQC, Bytes(128, 0), &out));
    JvmForgetSignatureChecks();
    // The same call passed a moment ago, which shows that the earlier answer came from memory and
    // not from the key.
    EXPECT_FALSE(check(m, 3, kSignerKQC, Bytes(128, 0), &out));
    EXPECT_FALSE(check(m, 3, kSignerKZP, modulus, &out));
    EXPECT_EQ(out, "CMM: alpha no sig from 0x505a4b\n");
}

TEST_F(CodeSigning, ATrailerRunningPastItsRecordIsNotReturned) {
    // The commit still succeeds with the malformed trailer; it is noticed only when the trailer is
    // looked up.
    const std::uint32_t m = install("alpha", [](const Bytes&) {
        Bytes t = tools::signatureTrailer("KQC", Bytes(8, 1));
        t[2] = 0x40;  // the payload claims more bytes than the record holds
        return t;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cmmFindTrailer(m, 0, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CMM: findTrailer(0,1) truncated\n");
}

TEST_F(CodeSigning, WithoutSecureModeEveryCheckPasses) {
    jvmHost().secureDevice = false;
    // No trailer at all and an all-zero key: in secure mode this check would fail with a log line.
    const std::uint32_t m = install("alpha", [](const Bytes&) { return Bytes{}; });
    std::string out;
    EXPECT_TRUE(check(m, 1, kSignerKQC, Bytes(128, 0), &out));
    EXPECT_EQ(out, "");
}

TEST_F(CodeSigning, SignerKeysComeFromTheirOptionsWithBuiltInDefaults) {
    // The two lookups differ: this tag has a signer key, but looking it up by tag finds nothing.
    EXPECT_TRUE(JvmSignerKey(kSignerKRTT));
    EXPECT_FALSE(JvmKeyByTag(kSignerKRTT));
    EXPECT_FALSE(JvmSignerKey(signerTag("XYZ")));
    for (std::uint32_t tag : {kSigner3, kSignerKRT, kSignerKQC, kSignerKQI, kSignerKQR, kSignerKZP}) {
        const auto key = JvmKeyByTag(tag);
        ASSERT_TRUE(key);
        // Byte 127 is the lowest of the big-endian modulus, and a product of two odd primes is
        // odd.
        EXPECT_EQ((*key)[127] & 1, 1) << tag;  // an odd modulus
    }
    // The key in force is the option's when one is given.
    const Bytes modulus = rsa().modulus();
    std::string hex;
    char two[3];
    for (std::uint8_t b : modulus) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    harness().parameterTexts = {"JvmSignerKeyKQR:" + hex, "JvmSignerKeyKZP:12"};
    harness().parameterPointers.clear();
    for (const std::string& p : harness().parameterTexts) harness().parameterPointers.push_back(p.c_str());
    const auto kqr = JvmSignerKey(kSignerKQR);
    ASSERT_TRUE(kqr);
    EXPECT_TRUE(std::equal(kqr->begin(), kqr->end(), modulus.begin()));
    ::testing::internal::CaptureStderr();
    // A malformed option does not fall back to the built-in key, although the loop above found one
    // for this tag: the result is no key.
    EXPECT_FALSE(JvmSignerKey(kSignerKZP));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Jvm: JvmSignerKeyKZP is not 256 hexadecimal digits\n");
    harness().parameterTexts.clear();
    harness().parameterPointers.clear();
}

// The pointers refer to the harness's own copy of the texts, so the argument may be a temporary.
// They have to be rebuilt whenever the texts change, since they would dangle otherwise.
void setParameters(const std::vector<std::string>& texts) {
    harness().parameterTexts = texts;
    harness().parameterPointers.clear();
    for (const std::string& p : harness().parameterTexts) harness().parameterPointers.push_back(p.c_str());
}

std::string hexOf(const Bytes& bytes) {
    std::string hex;
    char two[3];
    for (std::uint8_t b : bytes) {
        // Two digits even for small bytes, 10 giving 0A, so 128 bytes yield the 256 digits the
        // option needs. Upper case here and lower case in the test above are both accepted.
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

TEST_F(CodeSigning, HostSlotThirtyFourAsksForTheKrtSignature) {
    // Puts the test's own key in force, as only its private half is at hand for signing.
    setParameters({"JvmSignerKeyKRT:" + hexOf(rsa().modulus())});
    auto krt = [](const Bytes& digest) { return tools::signatureTrailer("KRT", rsa().sign(block(92, digest, true))); };
    VmModule signedModule{}, plainModule{};
    signedModule.codeRecordHandle = install("alpha", krt);
    signedModule.moduleIndex = 4;
    plainModule.codeRecordHandle = install("beta", [](const Bytes&) { return Bytes{}; });
    plainModule.moduleIndex = 5;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(JvmHostTable()->isKrtSigned(nullptr, &signedModule));
    EXPECT_FALSE(JvmHostTable()->isKrtSigned(nullptr, &plainModule));
    EXPECT_FALSE(JvmHostTable()->isKrtSigned(nullptr, nullptr));
    ::testing::internal::GetCapturedStderr();
    setParameters({});
}

TEST_F(CodeSigning, CommitsFollowTheSigningRules) {
    setParameters({"JvmSignerKey3:" + hexOf(rsa().modulus())});
    auto signed3 = [](const Bytes& digest) { return tools::signatureTrailer("3", rsa().sign(block(107, digest, false))); };
    auto unsigned_ = [](const Bytes&) { return Bytes{}; };
    // NV item 1 asking for the "3" signature.
    ASSERT_TRUE(nvsWriteInt(kNvItemSecurity, 2));
    install("alpha", unsigned_, kCommitUnsigned);
    EXPECT_NE(lastOutput.find("CMM: alpha no sig from 0x33\n"), std::string::npos) << lastOutput;
    install("beta", signed3);
    // Removed so that the refusals below come from the policy alone, with kCommitForbidden instead
    // of kCommitUnsigned.
    ASSERT_TRUE(nvsDeleteItem(kNvItemSecurity));
    // A policy whose global bit 1 forbids modules without the "3" signature.
    Bytes rules{0, 0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0};
    // Each record has a 4-byte head with its payload length in the third byte. The inner length is
    // 11, without padding; head and rules make 15 bytes, padded to 16, and that 16 is the outer
    // length. Policy bits count from the top of the byte: bit 0 is 0x80 and bit 1 is 0x40.
    Bytes inner{25, 0, static_cast<std::uint8_t>(rules.size()), 0};
    inner.insert(inner.end(), rules.begin(), rules.end());
    while (inner.size() % 4) inner.push_back(0);
    Bytes outer{24, 0, static_cast<std::uint8_t>(inner.size()), 0};
    outer.insert(outer.end(), inner.begin(), inner.end());
    ASSERT_TRUE(nvsWriteItem(kNvItemPolicy, outer.data(), static_cast<std::uint32_t>(outer.size())));
    install("gamma", unsigned_, kCommitForbidden);
    install("beta", signed3, kCommitAdded);  // bit 0 clear: the old beta may go
    install("delta", signed3);
    jvmHost().secureDevice = false;  // without secure mode every signature check passes
    const std::uint32_t epsilon = install("epsilon", unsigned_);
    // Back in secure mode, the next start deletes the module the policy forbids.
    jvmHost().secureDevice = true;
    ::testing::internal::CaptureStderr();
    cmmStartUp();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("CMM: delete epsilon(" + std::to_string(epsilon) + ",a)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("delete beta"), std::string::npos) << out;
    // Searches inactive modules as well, so 0 means that epsilon is gone and not merely switched
    // off.
    EXPECT_EQ(cmmFindModuleByName("epsilon", false), 0u);
    EXPECT_NE(cmmFindModuleByName("delta", true), 0u);
    // Bit 0 set as well: no installed module may be deleted, so none is replaced.
    rules[7] = 0xC0;
    // The rules start at 8, behind the two 4-byte heads; the lengths stay the same, so they can be
    // overwritten in place.
    std::memcpy(&outer[8], rules.data(), rules.size());
    ASSERT_TRUE(nvsWriteItem(kNvItemPolicy, outer.data(), static_cast<std::uint32_t>(outer.size())));
    // This delta is properly signed, so the refusal comes from the ban on deletion, and the
    // installed delta stays active.
    install("delta", signed3, kCommitNoDeletion);
    EXPECT_NE(cmmFindModuleByName("delta", true), 0u);
    setParameters({});
}

} // namespace
} // namespace tarnel::jvm
