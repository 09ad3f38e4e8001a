// The guarded classes a module uses from other modules, walked over modules
// that the code store installed and the linker linked, and the code store's
// reference rules over them: a module that uses a class whose module asks
// its users for a signer's signature links only when it carries that
// signature (RSA key pairs made here with Crypto++); a module loaded as a
// group stands alone only when the policy allows it.
#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/natives/ModuleReferences.h"
#include "jvm/natives/NvStore.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmServices.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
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

// An RSA-1024 key pair with exponent 3.
struct RsaKey {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleRSAFunction key;
    RsaKey() { key.Initialize(rng, 1024, 3); }
    Bytes modulus() const {
        Bytes m(128);
        key.GetModulus().Encode(m.data(), m.size());
        return m;
    }
    // The signature of a digest: 0x00 0x01, 0xFF bytes, the separator at
    // 107 and the digest.
    Bytes sign(const Bytes& digest) {
        Bytes block(128, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[107] = 0x00;
        std::memcpy(&block[108], digest.data(), 20);
        Bytes s(128);
        key.CalculateInverse(rng, CryptoPP::Integer(block.data(), block.size())).Encode(s.data(), s.size());
        return s;
    }
};
RsaKey& required() {
    static RsaKey k;
    return k;
}
RsaKey& other() {
    static RsaKey k;
    return k;
}

Bytes listOf(const std::vector<Bytes>& entries) {
    Bytes list;
    for (const Bytes& e : entries) {
        list.push_back(static_cast<std::uint8_t>(e.size() >> 8));
        list.push_back(static_cast<std::uint8_t>(e.size()));
        list.insert(list.end(), e.begin(), e.end());
    }
    return list;
}

Bytes tagBytes(std::uint32_t tag) {
    return {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag >> 16),
            static_cast<std::uint8_t>(tag >> 24)};
}

std::string hexOf(const Bytes& bytes) {
    std::string hex;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

void setParameters(const std::vector<std::string>& texts) {
    harness().parameterTexts = texts;
    harness().parameterPointers.clear();
    for (const std::string& p : harness().parameterTexts) harness().parameterPointers.push_back(p.c_str());
}

// The module file with its descriptors' protection indexes set.
Bytes fileOf(const tools::UnlinkedModuleSpec& spec, const std::vector<std::pair<std::size_t, std::uint8_t>>& guarded = {}) {
    const tools::UnlinkedModule m = tools::writeUnlinkedModule(spec);
    Bytes file = m.file;
    for (const auto& [index, requirement] : guarded) {
        const std::size_t at = 44 + m.code.size() + m.classes.at(index) + cdesc::kAccessRule;
        file[at] = requirement;
        file[at + 1] = 0;
    }
    return file;
}

// A signature trailer of `tag` over the module's hash (code record, then data section).
Bytes signedWith(Bytes file, const std::string& tag, RsaKey& key) {
    const std::size_t codeBytes = 44 + (file[38] | file[39] << 8);
    const std::size_t dataBytes = file[40] | file[41] << 8;
    Sha1State h;
    h.reset();
    h.update(file.data(), static_cast<std::uint32_t>(codeBytes + dataBytes));
    Sha1Digest d;
    h.digest(d.data(), true);
    const Bytes trailer = tools::signatureTrailer(tag, key.sign(Bytes(d.begin(), d.end())));
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// The library "guard": lib.Guarded and Plain (the unnamed package) ask
// their users for requirement entry 0, lib.Open for nothing.
tools::UnlinkedModuleSpec guardSpec(std::uint32_t tag, const Bytes& key) {
    tools::UnlinkedModuleSpec s = test::namedClasses("guard", {{"lib", "Guarded"}, {"lib", "Open"}, {"", "Plain"}});
    s.attributes = {{kRequiredSignerTags, tagBytes(tag)}, {kRequiredSignerTexts, listOf({{'z'}})}};
    if (!key.empty()) s.attributes.push_back({kRequiredSignerKeys, listOf({key})});
    return s;
}
Bytes guardFile(std::uint32_t tag, const Bytes& key) { return fileOf(guardSpec(tag, key), {{0, 0}, {2, 0}}); }

// The module "user": its own class, then lib.Open, lib.Guarded and Plain of guard.
tools::UnlinkedModuleSpec userSpec() {
    return test::namedClasses("user", {{"app", "Main"}}, {"guard"},
                              {{0, "app", "Main", 0, 0}, {1, "lib", "Open", 0, 0}, {1, "lib", "Guarded", 0, 0},
                               {1, "", "Plain", 0, 0}});
}

class ModuleReferences : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        JvmResetHostState();
        cmmForgetPending();
        JvmForgetSignatureChecks();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
        // java.lang's classes, which every module links against.
        store(fileOf(test::runtimeModule()));
    }
    void TearDown() override {
        vmForgetInstance();
        cmmForgetPending();
        JvmResetHostState();
        JvmForgetSignatureChecks();
        setParameters({});
        harness().resetDevice();
    }

    static std::uint32_t store(const Bytes& file) {
        const auto size = static_cast<std::uint32_t>(file.size());
        const std::uint32_t h = cmmCreateModule(size, file.data(), size);
        EXPECT_NE(h, 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitAdded);
        ::testing::internal::GetCapturedStderr();
        return h;
    }
    // Loads the module by name in a new VM on a secure device or not; the
    // status, and what was printed.
    static VmStatus load(const char* name, std::string* printed, bool secure = true) {
        EXPECT_EQ(test::createVmOverFakes(), 0u);
        jvmHost().secureDevice = secure;
        ::testing::internal::CaptureStderr();
        const VmStatus s = vmLoadModuleByName(name);
        *printed = ::testing::internal::GetCapturedStderr();
        return s;
    }
};

TEST_F(ModuleReferences, TheWalkYieldsTheGuardedClassesOfOtherModulesInTableOrder) {
    const std::uint32_t guard = store(guardFile(signerTag("ZZZ"), required().modulus()));
    const std::uint32_t user = store(fileOf(userSpec()));
    std::string printed;
    ASSERT_EQ(load("user", &printed, false), 0u) << printed << vmGlobalInstance()->textBuffer;

    struct Expected {
        std::uint32_t position;
        const char* name;
    } expected[] = {{2, "lib.Guarded"}, {3, "Plain"}};
    const ModuleReference* r = nullptr;
    for (const Expected& e : expected) {
        r = vmNextModuleReference(user, r);
        ASSERT_NE(r, nullptr) << e.name;
        std::uint32_t from = 0, to = 0, requirement = 7;
        EXPECT_EQ(vmModuleReferenceFields(r, &from, &to, &requirement), 0u) << e.name;
        EXPECT_EQ(from, user);
        EXPECT_EQ(to, guard);
        EXPECT_EQ(requirement, 0u);
        EXPECT_EQ(r->position, e.position);
        char name[32];
        EXPECT_EQ(vmModuleReferenceClassName(r, name, sizeof name), std::strlen(e.name));
        EXPECT_STREQ(name, e.name);
        char cut[4];
        EXPECT_EQ(vmModuleReferenceClassName(r, cut, sizeof cut), 3u);
        EXPECT_EQ(std::string(cut), std::string(e.name, 3));
    }
    EXPECT_EQ(vmNextModuleReference(user, r), nullptr);
    // The library uses nothing of another module; a record no module has yields nothing.
    EXPECT_EQ(vmNextModuleReference(guard, nullptr), nullptr);
    EXPECT_EQ(vmNextModuleReference(0xFFF0, nullptr), nullptr);
    vmForgetInstance();
    EXPECT_EQ(vmNextModuleReference(user, nullptr), nullptr);
}

struct ReferenceCase {
    const char* what;
    bool secure;
    bool keyInModule;  // the requirement's key comes with the library
    int signer;        // 0: unsigned, 1: the required key, 2: another key
    VmStatus status;
    const char* line;  // the refusal line, or null
};

TEST_F(ModuleReferences, AModuleUsingAGuardedClassLinksOnlyWithTheRequiredSignature) {
    const ReferenceCase cases[] = {
        {"signed with the required key", true, true, 1, 0, nullptr},
        {"signed with another key", true, true, 2, 61, "module 1 cannot reference lib.Guarded\n"},
        {"unsigned", true, true, 0, 61, "module 1 cannot reference lib.Guarded\n"},
        {"unsigned on a device that is not secure", false, true, 0, 0, nullptr},
        {"a requirement whose key is missing", true, false, 1, 61, "unable to find public key for module 2\n"},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        jvmHost().secureDevice = c.secure;
        store(guardFile(signerTag("ZZZ"), c.keyInModule ? required().modulus() : Bytes{}));
        Bytes user = fileOf(userSpec());
        if (c.signer != 0) user = signedWith(user, "ZZZ", c.signer == 1 ? required() : other());
        store(user);
        std::string printed;
        EXPECT_EQ(load("user", &printed, c.secure), c.status) << printed;
        VmInstance* vm = vmGlobalInstance();
        if (c.line) {
            // The module asked for takes number 1, its import number 2.
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
            EXPECT_STREQ(vm->textBuffer, "Module 'user' attempts to access a secure API.");
        } else {
            EXPECT_EQ(printed.find("cannot reference"), std::string::npos) << printed;
            EXPECT_EQ(printed.find("public key"), std::string::npos) << printed;
        }
    }
}

// The signer's own key serves when the library names a built-in signer:
// the key option stands for the device's key.
TEST_F(ModuleReferences, ABuiltInSignerRequirementUsesTheSignersKey) {
    jvmHost().secureDevice = true;
    setParameters({"JvmSignerKeyKQC:" + hexOf(required().modulus())});
    store(guardFile(kSignerKQC, {}));
    store(signedWith(fileOf(userSpec()), "KQC", required()));
    std::string printed;
    EXPECT_EQ(load("user", &printed), 0u) << printed << vmGlobalInstance()->textBuffer;
}

// Host slot 32 over records of each kind, on a secure device where the
// user carries no signature.
TEST_F(ModuleReferences, HostSlot32AnswersEachKindOfRecord) {
    const std::uint32_t guard = store(guardFile(signerTag("ZZZ"), required().modulus()));
    const std::uint32_t user = store(fileOf(userSpec()));
    std::string printed;
    ASSERT_EQ(load("user", &printed, false), 0u) << printed;
    VmInstance* vm = vmGlobalInstance();
    jvmHost().secureDevice = true;
    const ClassRef guarded = vmMakeClassRef(vmModuleByName(vm, "guard")->moduleIndex, 0);
    struct Case {
        const char* what;
        ClassAccessRequest record;
        bool allowed;
    } cases[] = {
        {"a module asked to stand alone", {vm, 255, user, 0, 0, kNoClass}, true},
        {"a module named as the other one", {vm, 255, 0, guard, 0, kNoClass}, true},
        {"no module at all", {vm, 255, 0, 0, 0, kNoClass}, false},
        {"a module using its own guarded class", {vm, 0, guard, guard, 0, guarded}, true},
        {"another module without the signature", {vm, 0, user, guard, 0, guarded}, false},
        {"a requirement entry the library lacks", {vm, 5, user, guard, 0, guarded}, false},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(JvmHostTable()->checkReference(nullptr, &c.record), c.allowed) << c.what;
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(JvmHostTable()->checkReference(nullptr, nullptr));
    EXPECT_TRUE(JvmHostTable()->checkModuleReferences(nullptr, nullptr));
}

// A rule set whose global bit 1 asks every module for the "3" signature.
void storePolicyAskingForTheGeneralSignature() {
    const Bytes rules{0, 0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0};
    Bytes inner{25, 0, static_cast<std::uint8_t>(rules.size()), 0};
    inner.insert(inner.end(), rules.begin(), rules.end());
    while (inner.size() % 4) inner.push_back(0);
    Bytes outer{24, 0, static_cast<std::uint8_t>(inner.size()), 0};
    outer.insert(outer.end(), inner.begin(), inner.end());
    ASSERT_TRUE(nvsWriteItem(kNvItemPolicy, outer.data(), static_cast<std::uint32_t>(outer.size())));
}

// Host slot 32 asked without a class: whether the module may stand alone.
// Installed before the policy came, a module without the "3" signature
// then loads as a group no more.
TEST_F(ModuleReferences, AGroupStandsAloneOnlyWhereThePolicyAllowsIt) {
    struct Case {
        const char* what;
        bool policy;
        bool signed3;
        VmStatus status;
    } cases[] = {
        {"no policy, unsigned", false, false, 0},
        {"the policy asks for the general signature, unsigned", true, false, 61},
        {"the policy asks for the general signature, signed", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        jvmHost().secureDevice = true;
        setParameters({"JvmSignerKey3:" + hexOf(required().modulus())});
        Bytes file = fileOf(test::namedClasses("solo", {{"app", "Solo"}}));
        if (c.signed3) file = signedWith(file, "3", required());
        store(file);
        if (c.policy) storePolicyAskingForTheGeneralSignature();
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        jvmHost().secureDevice = true;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vmLoadModuleGroup(vmGlobalInstance(), "solo"), c.status);
        ::testing::internal::GetCapturedStderr();
    }
}

} // namespace
} // namespace tarnel::jvm
