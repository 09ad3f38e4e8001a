// The kit's discrete-log entry points on the checked-in fixtures: DH values
// agree between parties and with the openssl command, DSA signatures cross-
// verify with the openssl command both ways, and every record the kit takes
// goes back through the porting functions.
#include "platform/sbkit/Kit.h"
#include "platform/sbkit/test/PubkeyFixtures.h"

#include <cryptopp/integer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::platform::sbkit {
namespace {

using namespace tarnel::testing::pubkey;

// Counts the records the kit holds.
int liveBlocks = 0;
// A request for zero bytes asks malloc for one, because malloc(0) may return null and the kit
// would take that for exhausted memory.
void* countingAlloc(std::size_t size, void*) {
    ++liveBlocks;
    return std::malloc(size == 0 ? 1 : size);
}
void countingFree(void* block, void*) {
    --liveBlocks;
    std::free(block);
}

// The fixture does not reset this counter, so a test that checks it sets it to zero just before
// the call it measures.
int yieldCalls = 0;
int okYield(void*) {
    ++yieldCalls;
    return 0;
}
// Any result other than 0 makes yieldOnce report failure, which the entry points turn into
// kSbYieldFailed.
int failingYield(void*) { return 1; }

// The counter lives on between calls, so successive requests differ: the first 16 bytes handed out
// are 1 to 16, the next 17 to 32, and after 255 it wraps to 0. The returned count matters, since
// RngRecord::generate fails unless it gets exactly the 16 it asked for.
int entropy(void*, std::size_t count, std::uint8_t* buffer) {
    static std::uint8_t next = 1;
    for (std::size_t i = 0; i < count; ++i) buffer[i] = next++;
    return static_cast<int>(count);
}

// One party's objects, released in reverse order.
struct Session {
    // The handles start as null so that the destructor can also run after an open that stopped
    // halfway.
    SbHandle yield = nullptr, rng = nullptr, params = nullptr, priv = nullptr, pub = nullptr;
    ~Session() {
        sb_IDLCKeyDestroy(params, &priv, &pub, nullptr);
        sb_IDLCParamsDestroy(&params, nullptr);
        sb_YieldDestroy(&yield, nullptr);
        sb_RNGDestroy(&rng, nullptr);
    }
    // Creates the yield record first, then the generator if wanted, then the parameters, which
    // take both handles. The first status other than 0 is returned at once, and whatever exists by
    // then is left to the destructor.
    int open(const std::map<std::string, Vec>& f, std::size_t xLength, bool withQ, bool withRng) {
        int st = sb_YieldCreate(okYield, nullptr, &yield, nullptr);
        if (st != 0) return st;
        if (withRng) {
            // The length matters: the failure test below shows a 16-byte seed answered with
            // kSbBadLength.
            const Vec seed(32, 7);
            st = sb_ANSIRngCreate(seed.size(), seed.data(), entropy, nullptr, nullptr, &rng, nullptr);
            if (st != 0) return st;
        }
        const Vec& p = f.at("p");
        const Vec& g = f.at("g");
        const Vec* q = withQ ? &f.at("q") : nullptr;
        std::size_t qBits = 8 * xLength;
        // Keeps the stated order size below the prime's. With a 64-byte p and a 64-byte x, 512
        // becomes 511; with a 128-byte p and a 20-byte x it stays at 160.
        if (qBits == 8 * p.size()) --qBits;
        return sb_IDLCParamsCreateNoGen(8 * p.size(), qBits, p.size(), p.data(), g.size(), g.data(),
                                        q ? q->size() : 0, q ? q->data() : nullptr, rng, yield, &params, nullptr);
    }
};

class Kit : public ::testing::Test {
protected:
    // The counting pair has to be in place before a test creates its first record, or allocations
    // and frees would not balance.
    void SetUp() override {
        sbSetPorting({countingAlloc, countingFree});
        liveBlocks = 0;
    }
    void TearDown() override {
        // Sessions are locals of the test body, so their destructors have run by now, even when an
        // ASSERT left the test early. A count above zero is a leak, one below zero a block freed
        // too often.
        EXPECT_EQ(liveBlocks, 0) << "a kit record was not released";
        sbSetPorting({nullptr, nullptr});
    }
};

TEST_F(Kit, DhValuesAgreeBetweenPartiesAndWithOpenssl) {
    const auto a = fixture("dh-512-key-a"), b = fixture("dh-512-key-b");
    const std::size_t pLen = a.at("p").size();
    Vec shared[2];
    // Each round plays one party: its own x becomes the private key and the other party's y the
    // public key, both under its own parameters. Both rounds must reach the same g^(xy) mod p.
    for (int side = 0; side < 2; ++side) {
        const auto& own = side == 0 ? a : b;
        const auto& peer = side == 0 ? b : a;
        Session s;
        ASSERT_EQ(s.open(own, own.at("x").size(), false, false), 0);
        ASSERT_EQ(sb_IDLCKeyCreate(s.params, own.at("x").size(), own.at("x").data(), 0, nullptr, &s.priv, nullptr,
                                   nullptr),
                  0);
        ASSERT_EQ(sb_IDLCKeyCreate(s.params, 0, nullptr, peer.at("y").size(), peer.at("y").data(), nullptr, &s.pub,
                                   nullptr),
                  0);
        std::size_t length = pLen;
        // The 0xEE filling makes bytes that the call leaves unwritten show up in the comparisons
        // below.
        shared[side].assign(pLen, 0xEE);
        ASSERT_EQ(sb_IDLCDHRawSharedGen(s.params, s.priv, s.pub, &length, shared[side].data(), nullptr), 0);
        EXPECT_EQ(length, pLen);
    }
    EXPECT_EQ(shared[0], shared[1]);

    TempDir dir;
    const auto pub = dir.path / "b-pub.pem";
    ASSERT_EQ(run("openssl pkey -pubout -in " + (kFixtures / "dh-512-key-b.pem").string() + " -out " + pub.string()), 0);
    // dh_pad:1 keeps leading zero bytes. Without it openssl would give a shorter file whenever the
    // shared value starts with a zero byte, about once in 256 keys, and the comparison would fail.
    ASSERT_EQ(run("openssl pkeyutl -derive -inkey " + (kFixtures / "dh-512-key-a.pem").string() + " -peerkey " +
                  pub.string() + " -pkeyopt dh_pad:1 -out " + (dir.path / "z").string()),
              0);
    EXPECT_EQ(readFile(dir.path / "z"), shared[0]);
}

TEST_F(Kit, PublicValueOfAPrivateKeyIsThePowerOfG) {
    const auto f = fixture("dh-512-key-a");
    Session s;
    ASSERT_EQ(s.open(f, f.at("x").size(), false, false), 0);
    // No y is passed, so the public key can only come from x and g.
    ASSERT_EQ(sb_IDLCKeyCreate(s.params, f.at("x").size(), f.at("x").data(), 0, nullptr, &s.priv, &s.pub, nullptr), 0);
    Vec y(f.at("p").size());
    std::size_t yLength = y.size();
    ASSERT_EQ(sb_IDLCKeyGet(s.params, nullptr, s.pub, nullptr, nullptr, &yLength, y.data(), nullptr), 0);
    EXPECT_EQ(y, padded(f.at("y"), y.size()));
    // One byte less than the length of p, for example 63 for a 64-byte prime, has to be refused.
    std::size_t shortLength = y.size() - 1;
    EXPECT_EQ(sb_IDLCKeyGet(s.params, nullptr, s.pub, nullptr, nullptr, &shortLength, y.data(), nullptr), kSbBadLength);
}

// Checks a signature in a fresh session that holds only the public key, so nothing from signing
// can leak into the verdict. The kit's call takes s before r, the reverse of this helper's
// parameters. The result starts at -1, which tells a verdict that was never written from a plain
// 0.
int verify(const std::map<std::string, Vec>& f, const Vec& hash, const Vec& r, const Vec& s) {
    Session v;
    EXPECT_EQ(v.open(f, 20, true, false), 0);
    EXPECT_EQ(sb_IDLCKeyCreate(v.params, 0, nullptr, f.at("y").size(), f.at("y").data(), nullptr, &v.pub, nullptr), 0);
    int valid = -1;
    sb_IDLCDSANoHashVerify(v.params, v.pub, hash.size(), hash.data(), s.size(), s.data(), r.size(), r.data(), &valid,
                           nullptr);
    return valid;
}

TEST_F(Kit, DsaSignaturesCrossVerifyWithOpenssl) {
    const auto f = fixture("dsa-1024-key");
    Vec hash(20);
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xF0 - 7 * i);

    Vec r(20), s(20);
    {
        Session k;
        // Signing needs both q and the generator, hence the two true flags; verifying gets by
        // without the generator.
        ASSERT_EQ(k.open(f, 20, true, true), 0);
        ASSERT_EQ(sb_IDLCKeyCreate(k.params, f.at("x").size(), f.at("x").data(), 0, nullptr, &k.priv, nullptr, nullptr), 0);
        std::size_t sLength = 20, rLength = 20;
        // Reset after the parameters and the key exist, so that only yields made while signing
        // count.
        yieldCalls = 0;
        ASSERT_EQ(sb_IDLCDSANoHashSign(k.params, k.priv, hash.size(), hash.data(), &sLength, s.data(), &rLength,
                                       r.data(), nullptr),
                  0);
        EXPECT_GE(yieldCalls, 1);
        EXPECT_EQ(sLength, 20u);
        EXPECT_EQ(rLength, 20u);
    }
    EXPECT_EQ(verify(f, hash, r, s), 1);
    Vec wrong = s;
    // Flips the lowest bit of s, leaving its length and r as they were, so only the arithmetic can
    // tell the difference.
    wrong[19] ^= 1;
    EXPECT_EQ(verify(f, hash, r, wrong), 0);
    EXPECT_EQ(verify(f, hash, s, r), 0) << "s and r swapped";

    TempDir dir;
    const auto key = (kFixtures / "dsa-1024-key.pem").string();
    writeFile(dir.path / "hash", hash);
    // The kit handles r and s as two separate 20-byte values, while openssl expects one DER
    // structure holding both, so signatures are converted in each direction.
    writeFile(dir.path / "ours.der", derSignature(r, s));
    EXPECT_EQ(run("openssl pkeyutl -verify -inkey " + key + " -in " + (dir.path / "hash").string() + " -sigfile " +
                  (dir.path / "ours.der").string() + " >/dev/null"),
              0);
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + key + " -in " + (dir.path / "hash").string() + " -out " +
                  (dir.path / "theirs.der").string()),
              0);
    Vec tr, ts;
    parseSignature(readFile(dir.path / "theirs.der"), tr, ts);
    EXPECT_EQ(verify(f, hash, tr, ts), 1);
}

TEST_F(Kit, FailuresAnswerAStatusAndReleaseAcceptsNull) {
    const auto f = fixture("dh-512-params");
    SbHandle yield = nullptr, params = nullptr;
    // Creating the record succeeds even with a hook that fails; the failure appears at the first
    // call that yields.
    ASSERT_EQ(sb_YieldCreate(failingYield, nullptr, &yield, nullptr), 0);
    const Vec& p = f.at("p");
    const Vec& g = f.at("g");
    EXPECT_EQ(sb_IDLCParamsCreateNoGen(8 * p.size(), 8 * p.size() - 1, p.size(), p.data(), g.size(), g.data(), 0,
                                       nullptr, nullptr, yield, &params, nullptr),
              kSbYieldFailed);
    EXPECT_EQ(params, nullptr);
    sb_YieldDestroy(&yield, nullptr);
    EXPECT_EQ(yield, nullptr);

    ASSERT_EQ(sb_YieldCreate(okYield, nullptr, &yield, nullptr), 0);
    // The top byte 0x40 is 01000000 in binary, so these four bytes hold a 31-bit number while the
    // call states 32 bits.
    const Vec shortTop = {0x40, 1, 2, 3};
    EXPECT_EQ(sb_IDLCParamsCreateNoGen(32, 31, 4, shortTop.data(), g.size(), g.data(), 0, nullptr, nullptr, yield,
                                       &params, nullptr),
              kSbBadParameters)
        << "a prime without its top bit set";
    EXPECT_EQ(sb_IDLCKeyCreate(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), kSbNullArgument);
    const Vec seed(16, 1);
    SbHandle rng = nullptr;
    EXPECT_EQ(sb_ANSIRngCreate(seed.size(), seed.data(), entropy, nullptr, nullptr, &rng, nullptr), kSbBadLength);
    sb_YieldDestroy(&yield, nullptr);
    // From here on the destroy calls get either a null pointer or a handle left null by a failed
    // create. Passing a null record on to countingFree would take liveBlocks to -1 and fail
    // TearDown.
    sb_YieldDestroy(nullptr, nullptr);
    sb_RNGDestroy(&rng, nullptr);
    sb_IDLCParamsDestroy(&params, nullptr);
    sb_IDLCKeyDestroy(nullptr, nullptr, nullptr, nullptr);
}

// One RSA key's objects, released in reverse order.
struct RsaSession {
    SbHandle yield = nullptr, rng = nullptr, params = nullptr, priv = nullptr, pub = nullptr;
    // The parameters record keeps plain pointers to the yield and generator records, so those two
    // are destroyed after it.
    ~RsaSession() {
        sb_RSAKeyDestroy(params, &priv, &pub, nullptr);
        sb_RSAParamsDestroy(&params, nullptr);
        sb_YieldDestroy(&yield, nullptr);
        sb_RNGDestroy(&rng, nullptr);
    }
    // Without a generator the parameters still serve for keys given by value; only key generation
    // then answers kSbNullArgument.
    int open(std::size_t bits, bool withRng) {
        int st = sb_YieldCreate(okYield, nullptr, &yield, nullptr);
        if (st == 0 && withRng) {
            const Vec seed(32, 9);
            st = sb_ANSIRngCreate(seed.size(), seed.data(), entropy, nullptr, nullptr, &rng, nullptr);
        }
        return st != 0 ? st : sb_RSAParamsCreate(bits, rng, yield, &params, nullptr);
    }
};

using CryptoPP::Integer;
Integer num(const Vec& v) { return Integer(v.data(), v.size()); }

// The block through openssl's raw RSA with the fixture key: the public
// operation (encrypt) or the private one (decrypt).
Vec opensslRaw(const fs::path& key, const Vec& block, bool usePrivate) {
    TempDir dir;
    writeFile(dir.path / "in", block);
    // Padding mode none makes openssl exponentiate the block as it stands, which requires a block
    // of exactly the modulus length.
    const std::string command = std::string("openssl pkeyutl ") + (usePrivate ? "-decrypt" : "-encrypt") + " -inkey " +
                                key.string() + " -pkeyopt rsa_padding_mode:none -in " + (dir.path / "in").string() +
                                " -out " + (dir.path / "out").string();
    EXPECT_EQ(run(command), 0) << command;
    return readFile(dir.path / "out");
}

TEST_F(Kit, RsaRawOperationsOfEveryKeyFormEqualOpenssl) {
    for (const int bits : {1024, 2048}) {
        const std::string stem = "rsa-" + std::to_string(bits) + "-key";
        const auto f = fixture(stem);
        const std::size_t full = (bits + 7) / 8, half = (bits + 15) / 16;
        // The kit takes these values as bare pointers and reads a fixed count from each: full
        // bytes for n and d, half for the rest, so 128 and 64 at 1024 bits. Unpadded values would
        // be read past their end or shifted.
        const Vec n = padded(f.at("n"), full), d = padded(f.at("d"), full), p = padded(f.at("p"), half),
                  q = padded(f.at("q"), half), dP = padded(f.at("dP"), half), dQ = padded(f.at("dQ"), half),
                  qInv = padded(f.at("qInv"), half);
        const Vec& e = f.at("e");
        Vec block = padded(Vec{1}, full);
        for (std::size_t i = 1; i < full; ++i) block[i] = static_cast<std::uint8_t>(i * 37 + bits);
        // Keeps the block below the modulus: an n with its top bit set starts with 0x80 or more,
        // so 0x1F is always smaller.
        block[0] = 0x1F;

        Vec out(full);
        {
            RsaSession s;
            ASSERT_EQ(s.open(bits, false), 0);
            // With n but no d the key is public only, so the private handle must be null or the
            // kit would refuse the call.
            ASSERT_EQ(sb_RSAKeyCreate(s.params, e.size(), e.data(), n.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &s.pub, nullptr),
                      0);
            ASSERT_EQ(sb_RSAPublicCrypt(s.params, s.pub, block.data(), out.data(), nullptr), 0);
            EXPECT_EQ(out, opensslRaw(kFixtures / (stem + ".pem"), block, false)) << bits;
            // The modulus is the smallest input that must be refused, which tests the edge of the
            // x >= n check.
            EXPECT_EQ(sb_RSAPublicCrypt(s.params, s.pub, n.data(), out.data(), nullptr), kSbBadInput) << "n itself";
        }
        const Vec expected = opensslRaw(kFixtures / (stem + ".pem"), block, true);
        struct Form {
            const char* what;
            const std::uint8_t *n, *d, *p, *q, *dP, *dQ, *qInv;
        };
        // Each form takes its own way through sb_RSAKeyCreate: the first has to factor n, the
        // second derives the CRT parts from d, and the third computes d from e and the primes. All
        // must act as the same key.
        for (const Form& form : {Form{"(e, d, n)", n.data(), d.data(), nullptr, nullptr, nullptr, nullptr, nullptr},
                                 Form{"(e, d, p, q)", nullptr, d.data(), p.data(), q.data(), nullptr, nullptr, nullptr},
                                 Form{"CRT", nullptr, nullptr, p.data(), q.data(), dP.data(), dQ.data(), qInv.data()}}) {
            RsaSession s;
            ASSERT_EQ(s.open(bits, false), 0);
            ASSERT_EQ(sb_RSAKeyCreate(s.params, e.size(), e.data(), form.n, form.d, form.p, form.q, form.dP, form.dQ,
                                      form.qInv, &s.priv, &s.pub, nullptr),
                      0)
                << form.what;
            ASSERT_EQ(sb_RSAPrivateCrypt(s.params, s.priv, block.data(), out.data(), nullptr), 0) << form.what;
            EXPECT_EQ(out, expected) << bits << " " << form.what;
            Vec back(full);
            ASSERT_EQ(sb_RSAPublicCrypt(s.params, s.pub, out.data(), back.data(), nullptr), 0);
            EXPECT_EQ(back, block) << form.what;
            Vec gotN(full), gotD(full), gotQInv(half);
            ASSERT_EQ(sb_RSAKeyGet(s.params, s.priv, nullptr, nullptr, nullptr, gotN.data(), gotD.data(), nullptr, nullptr,
                                   nullptr, nullptr, gotQInv.data(), nullptr),
                      0);
            EXPECT_EQ(gotN, n) << form.what;
            // Also pins the order of the primes, since qInv changes when they trade places: 7
            // inverted modulo 11 is 8, but 11 inverted modulo 7 is 2. The (e, d, n) form matches
            // because the kit puts the larger prime first.
            EXPECT_EQ(gotQInv, qInv) << form.what;
            // The variable holds the gcd of p - 1 and q - 1; dividing their product by it gives
            // λ(n). The exponent is checked modulo λ(n), not byte for byte, because several values
            // of d are valid. For p = 11, q = 7 and e = 7, λ is 60 / 2 = 30, and both 13 and 43
            // work: 91 and 301 each leave 1.
            const Integer lambda = Integer::Gcd(num(p) - 1, num(q) - 1);
            EXPECT_EQ((num(gotD) * num(e)) % ((num(p) - 1) * (num(q) - 1) / lambda), Integer::One()) << form.what;
        }
    }
}

TEST_F(Kit, RsaKeysTheKitRefuses) {
    const auto f = fixture("rsa-1024-key");
    const Vec n = padded(f.at("n"), 128), e = f.at("e");
    Vec d = padded(f.at("d"), 128);
    // Flipping bit 1 keeps d odd, so e·d − 1 stays even and passes the parity test; the refusal
    // has to come from the search over the bases.
    d[127] ^= 2;
    RsaSession s;
    ASSERT_EQ(s.open(1024, false), 0);
    EXPECT_EQ(sb_RSAKeyCreate(s.params, e.size(), e.data(), n.data(), d.data(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, &s.priv, nullptr, nullptr),
              kSbRsaKeyRefused)
        << "a d that does not match e";
    EXPECT_EQ(s.priv, nullptr);
    // Leaving out n, p and q asks for a new key, but this session was opened without a generator.
    EXPECT_EQ(sb_RSAKeyCreate(s.params, e.size(), e.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &s.priv, &s.pub, nullptr),
              kSbNullArgument)
        << "generation needs the generator";
    SbHandle params = nullptr;
    // 511 and 0 are under the minimum of 512, 513 is in range but odd, and 4098 is even but over
    // 4096.
    for (const std::size_t bits : {511u, 513u, 4098u, 0u})
        EXPECT_EQ(sb_RSAParamsCreate(bits, nullptr, s.yield, &params, nullptr), kSbBadLength) << bits;
}

// (e, d, n) whose factoring never ends when searched without a bound: e·d = 1
// leaves no power of two to halve, and n = 1 no square root to find.
TEST_F(Kit, RsaExponentsThatFactorNothingAreRefusedNotSearchedForever) {
    const auto f = fixture("rsa-1024-key");
    // The value one is padded to 128 bytes because n and d are read at full modulus length; e
    // carries its own length, so one byte is enough.
    const Vec n = padded(f.at("n"), 128), d = padded(f.at("d"), 128), one = padded(Vec{1}, 128), e1 = {1};
    const Vec& e = f.at("e");
    struct Case {
        const char* what;
        const Vec &e, &n, &d;
    };
    // The first case stops at the zero test on e·d − 1, as zero can be halved forever without
    // turning odd. The other two stop at the n <= 3 test: every power modulo 1 is 0, so a search
    // would never meet the 1 it looks for.
    for (const Case& c : {Case{"e = d = 1", e1, n, one}, Case{"n = 1", e1, one, d}, Case{"n = 1, the key's e", e, one, d}}) {
        RsaSession s;
        ASSERT_EQ(s.open(1024, false), 0);
        EXPECT_EQ(sb_RSAKeyCreate(s.params, c.e.size(), c.e.data(), c.n.data(), c.d.data(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &s.priv, nullptr, nullptr),
                  kSbRsaKeyRefused)
            << c.what;
        EXPECT_EQ(s.priv, nullptr) << c.what;
    }
}

TEST_F(Kit, RsaGenerationGivesExactlyTheBitsAndYieldsPerCandidate) {
    RsaSession s;
    ASSERT_EQ(s.open(768, true), 0);
    // With e = 3 generatePrime must drop each prime that is 1 modulo 3: 7 would fail since gcd(6,
    // 3) = 3, while 11 passes since gcd(10, 3) = 1. About half of the candidates go, so the retry
    // path is likely to run.
    const Vec e = {3};
    // Opening the session has already yielded once, in sb_RSAParamsCreate.
    yieldCalls = 0;
    ASSERT_EQ(sb_RSAKeyCreate(s.params, e.size(), e.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &s.priv, &s.pub, nullptr),
              0);
    EXPECT_GE(yieldCalls, 3) << "the entry and one per prime search";
    // Sizes follow from 768 bits: 96 bytes for n and d, 48 for each half-size part. The buffer for
    // e is one byte longer than needed, so the value must come back padded to 0, 3.
    Vec n(96), d(96), p(48), q(48), dP(48), dQ(48), qInv(48), gotE(2);
    std::size_t eLength = gotE.size();
    ASSERT_EQ(sb_RSAKeyGet(s.params, s.priv, s.pub, &eLength, gotE.data(), n.data(), d.data(), p.data(), q.data(),
                           dP.data(), dQ.data(), qInv.data(), nullptr),
              0);
    EXPECT_EQ(gotE, (Vec{0, 3}));
    // Holds because primeFloor keeps both primes above 46341 / 32768 times 2^383. As 46341 squared
    // exceeds 2^31, their product is above 2^767 and so has 768 bits.
    EXPECT_EQ(num(n).BitCount(), 768u);
    EXPECT_EQ(num(p) * num(q), num(n));
    EXPECT_EQ(num(dP), num(d) % (num(p) - 1));
    EXPECT_EQ((num(qInv) * num(q)) % num(p), Integer::One());
}

} // namespace
} // namespace tarnel::platform::sbkit
