// PublicKeyModule: an assembled module calling the big-number, discrete-log
// and RSA rows, over the kit's porting layer on the VM's native heap; every
// test checks that no natives' block is left in the transient heap.
#pragma once

#include "jvm/natives/KitPorting.h"
#include "jvm/natives/RandomNatives.h"
#include "jvm/natives/test/CryptoModule.h"
#include "platform/sbkit/test/PubkeyFixtures.h"

#include <cryptopp/integer.h>

#include <memory>

namespace tarnel::jvm::test {

using CryptoPP::Integer;
using namespace tarnel::testing::pubkey;

// The number after a name can't be worked out from its place in the list: rsaPub has 424, yet
// rsaPub2 right after it has 838.
inline const std::vector<Row> kPublicKeyRows = {
    {"bnCompare", 342, 6}, {"mul2Mod", 343, 9},   {"mul2Pow2", 344, 7},   {"halfMod", 345, 9},
    {"halfPow2", 346, 7},  {"addMod", 347, 12},   {"addPow2", 348, 10},   {"subMod", 349, 12},
    {"subPow2", 350, 10},  {"mulMod", 351, 12},   {"mulPow2", 352, 10},   {"sqrMod", 353, 9},
    {"sqrPow2", 354, 7},   {"mod", 355, 9},       {"truncate", 356, 7},   {"inverse", 357, 9},
    {"gcd", 358, 9},       {"modPow", 359, 12},   {"divide", 360, 12},    {"dlConst", 369, 0},
    {"dlCheck", 370, 5},   {"dlPublic", 371, 5},  {"dlPair", 372, 5},     {"dh", 373, 7},
    {"dsaSign", 374, 9},   {"dsaVerify", 375, 7}, {"rsaConst", 418, 0},   {"rsaBits", 419, 2},
    {"rsaPair", 420, 9},   {"rsaPriv", 421, 8},   {"rsaPrivPq", 422, 9},  {"rsaPrivCrt", 423, 11},
    {"rsaPub", 424, 7},    {"rsaPub2", 838, 7},
    {"ecConst", 391, 0},   {"ecSupported", 392, 2}, {"ecPublic", 393, 3},  {"ecPair", 394, 3},
    {"ecHash", 395, 3},    {"ecdh", 396, 5},      {"ecdhH", 397, 5},      {"ecdsaSign", 398, 7},
    {"ecdsaVerify", 399, 5}, {"ecmqv", 400, 8},   {"ecnrSign", 401, 7},   {"ecnrVerify", 402, 5},
    {"ecCompress", 403, 3}, {"ecDecompress", 404, 3}, {"ecOrder", 405, 2}, {"ecA", 406, 2},
    {"ecB", 407, 2},       {"ecCofactor", 408, 2}, {"ecModulus", 409, 2}, {"ecBase", 410, 2},
    {"ecMult", 411, 4},    {"ec2Mult", 412, 5},   {"ecAdd", 413, 4},      {"ecNeg", 414, 3},
    {"ecSupported1", 848, 1}, {"ecPairSwapped", 849, 3}, {"ecdhH0", 850, 4}, {"ecHash2", 851, 3},
    {"ecmqv0", 852, 7},
};

// The two constructors put their String argument into Throwable.message, so a test can read the
// text back from the thrown object. ObjectGroupReadOnlyException declares no constructor of its
// own.
inline const char* const kPublicKeyClasses = R"(
class ArithmeticException extends Throwable package java.lang
  method <init> sig ref:ArithmeticException ref:String args 2 stack 3
    load_ref_0
    load_ref_1
    put_field &Throwable.message
    return_void
  end
end
class ObjectGroupReadOnlyException extends Throwable package net.kov.vm
end
class PointAtInfinityException extends Throwable package net.kov.crypto
  method <init> sig ref:PointAtInfinityException ref:String args 2 stack 3
    load_ref_0
    load_ref_1
    put_field &Throwable.message
    return_void
  end
end
)";

// Reads the bytes as an unsigned big-endian number, so {1, 0} gives 256. Empty input becomes zero
// without touching its data pointer, which may be null.
inline Integer num(const Bytes& b) { return b.empty() ? Integer::Zero() : Integer(b.data(), b.size()); }
// Writes exactly n big-endian bytes: 256 with n = 4 gives 00 00 01 00. A value too wide for n
// loses its high bytes without an error, so 0x1234 with n = 1 gives 34.
inline Bytes enc(const Integer& v, std::size_t n) {
    Bytes out(n);
    v.Encode(out.data(), n);
    return out;
}

class PublicKeyModuleTest : public CryptoModuleTest {
public:
    void SetUp() override {
        load(kPublicKeyRows, kPublicKeyClasses);
        cryKitInstallPorting();
        cryPool().seed();
        // Taken last, so blocks left by loading, porting or seeding belong to the baseline and
        // don't count against the test.
        before = nativeBlocks();
    }
    void TearDown() override {
        // EXPECT rather than ASSERT, so a failed count still lets the hooks below be reset before
        // the next test.
        EXPECT_EQ(nativeBlocks(), before) << "a natives' block was left in the transient heap";
        cryKitSetYieldProbe(nullptr);
        platform::sbkit::sbSetPorting({nullptr, nullptr});
    }
    // Counts blocks, not bytes, and only those under this one tag.
    std::uint32_t nativeBlocks() const { return p.vm->transient.counts[ttag::kFirstTemporary]; }

    // A byte array holding `value` at `offset`, `tail` bytes after it.
    ObjectRef at(const Bytes& value, std::int32_t offset = 0, std::int32_t tail = 0) {
        // The two fills differ so that a stray write can be told apart on either side: at({1, 2},
        // 1, 2) holds A5 01 02 5A 5A. Neither count may be negative, as the cast would make it
        // huge.
        Bytes b(static_cast<std::size_t>(offset), 0xA5);
        b.insert(b.end(), value.begin(), value.end());
        b.insert(b.end(), static_cast<std::size_t>(tail), 0x5A);
        return bytes(b);
    }
    // Returns a copy. Nothing checks the range, so offset + n must not exceed the array's length.
    Bytes slice(ObjectRef a, std::size_t offset, std::size_t n) {
        const Bytes all = contents(a);
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                     all.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    // The bit stays in the object's header until a call with false clears it.
    void readOnly(ObjectRef a, bool on) {
        if (on) vmSetHeaderBit(vmRefToHeader(p.vm, a), hdr::kReadOnlyGroup);
        else vmClearHeaderBit(vmRefToHeader(p.vm, a), hdr::kReadOnlyGroup);
    }

    std::uint32_t before = 0;
};

// One module for a fuzz driver's whole run: the fixture set up once, outside
// any test.
inline PublicKeyModuleTest& sharedPublicKeyModule() {
    struct Module : PublicKeyModuleTest {
        // GoogleTest leaves TestBody pure virtual, so the fixture can't be instantiated without
        // this.
        void TestBody() override {}
    };
    // Built on the first call and shared by later ones, so VM state carries over between inputs.
    // TearDown isn't called here, which leaves the porting installed and the block count
    // unchecked.
    static std::unique_ptr<Module> module = [] {
        auto made = std::make_unique<Module>();
        made->SetUp();
        return made;
    }();
    return *module;
}

} // namespace tarnel::jvm::test
