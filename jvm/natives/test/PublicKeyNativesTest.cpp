// The discrete-log and RSA rows from an assembled module: their refusals as
// tables, DH values, DSA signatures and raw RSA blocks checked with the
// openssl command on the checked-in keys, generated keys checked for
// consistency, and kit failures injected at every step of each native.
#include "jvm/natives/test/PublicKeyModule.h"

#include <cryptopp/nbtheory.h>

#include <functional>

namespace tarnel::jvm {
namespace {

using namespace test;

// Counts down to a failure of the kit's n-th allocation or n-th yield.
int gFailCountdown = 0;
// Returns true exactly once per arming. With gFailCountdown at 3, two calls return false, the
// third brings it to 0 and returns true, and from then on the first operand stops the count, so
// the cleanup after an injected failure runs without a second one.
bool countdownHit() { return gFailCountdown > 0 && --gFailCountdown == 0; }
// A hit returns null without touching the real allocator, so an injected failure leaves nothing to
// free. Otherwise the porting context is the running VmThread and goes on to cryKitAlloc.
void* failingAlloc(std::size_t size, void* context) {
    return countdownHit() ? nullptr : cryKitAlloc(size, static_cast<VmThread*>(context));
}
// Frees do not count down, so n numbers allocations only and blocks are still released after the
// injected failure.
void freeBlock(void* block, void* context) { cryKitFree(block, static_cast<VmThread*>(context)); }

class PublicKeyNatives : public PublicKeyModuleTest {
public:
    ObjectRef arr(const Bytes& b) { return at(b); }
    ObjectRef zeros(std::size_t n) { return at(Bytes(n, 0)); }
    std::uint32_t len(const Bytes& b) { return u(static_cast<std::int32_t>(b.size())); }

    // What a call raised at each injected failure, until it succeeds: the
    // crypto failure's routine name or the exception class, consecutive
    // repeats folded. Every attempt leaves no natives' block behind.
    std::vector<std::string> failures(const std::function<Outcome()>& attempt, bool allocations) {
        std::vector<std::string> seen;
        // Only one of the two hooks is armed in a sweep. Both share gFailCountdown, so with both
        // in place n would no longer number one kind of event.
        if (allocations) platform::sbkit::sbSetPorting({failingAlloc, freeBlock});
        else cryKitSetYieldProbe(countdownHit);
        // The bound ends the sweep even for an attempt that keeps reaching its n-th event;
        // normally the break below ends it.
        for (int n = 1; n < 400; ++n) {
            gFailCountdown = n;
            const Outcome o = attempt();
            // Zero means the n-th event was reached. An attempt with 7 allocations ends at 0 for n
            // = 7 and at 1 for n = 8, and that second case is the undisturbed run that closes the
            // sweep.
            const bool injected = gFailCountdown == 0;
            // The last run leaves the counter positive, so it is disarmed before anything outside
            // the attempt could count against it.
            gFailCountdown = 0;
            EXPECT_EQ(nativeBlocks(), before) << "attempt " << n;
            if (!injected) {
                EXPECT_EQ(o.exception, "") << "attempt " << n << " ran through: " << o.message;
                break;
            }
            // A crypto failure carries the failing kit routine in its message, which says more
            // than its class. "(no exception)" records an injected failure that the native
            // absorbed, as dsaVerify does in the last test.
            const std::string what = o.exception == "CryptoFailureException" ? o.message
                                     : o.exception.empty()                  ? "(no exception)"
                                                                            : o.exception;
            // Only neighbours are folded: A, A, B, A becomes A, B, A. The list therefore shows the
            // order of the kit's steps without depending on how many allocations or yields each
            // step makes.
            if (seen.empty() || seen.back() != what) seen.push_back(what);
        }
        // Both hooks are put back whichever one was armed, because they are global to the kit and
        // would otherwise reach the tests that follow.
        cryKitInstallPorting();
        cryKitSetYieldProbe(nullptr);
        return seen;
    }
};

using Names = std::vector<std::string>;

// --- discrete log ------------------------------------------------------------------------

TEST_F(PublicKeyNatives, DiscreteLogRefusalsAndAcceptedSizes) {
    // Builds a p of exactly n bytes: the leading 0xF7 sets the top bit, so no length is lost to
    // leading zeros, and the final 0xD3 makes the number odd.
    const auto prime = [](std::size_t n) {
        Bytes p(n, 0xF7);
        p.back() = 0xD3;
        return p;
    };
    // The number 2, big-endian and left-padded to the length of p, which is why the expected
    // public value below can be computed with Integer(2).
    const auto gOf = [](std::size_t n) {
        Bytes g(n, 0);
        g.back() = 2;
        return g;
    };
    struct Case {
        const char* what;
        std::size_t pLen;
        std::size_t qLen;  // 0: no q
        std::size_t xLen;
        const char* exception;
    };
    // Limits are probed from both sides: p at 63 and 64 and at 512 and 513 bytes, x at 64 and 65
    // without a q, and at 20 and 21 with a 20-byte q. An empty exception marks an accepted size.
    const Case keys[] = {
        {"p of 63 bytes", 63, 0, 20, "IllegalArgumentException"},
        {"p of 513 bytes", 513, 0, 20, "IllegalArgumentException"},
        {"p of 64 bytes", 64, 0, 20, ""},
        {"p of 512 bytes", 512, 0, 20, ""},
        {"no q, a 19-byte private key", 64, 0, 19, "IllegalArgumentException"},
        {"no q, a private key of p's length", 64, 0, 64, ""},
        {"no q, a private key longer than p", 64, 0, 65, "IllegalArgumentException"},
        {"q, a private key of q's length", 64, 20, 20, ""},
        {"q, a private key longer than q", 64, 20, 21, "IllegalArgumentException"},
        {"a 19-byte q", 64, 19, 19, "IllegalArgumentException"},
    };
    for (const Case& c : keys) {
        const Bytes p = prime(c.pLen);
        Bytes q(c.qLen, 0x80);
        Bytes x(c.xLen, 0x11);
        if (c.qLen > 0 && c.xLen == c.qLen) x[0] = 0x01;  // below q
        // A q length of 0 becomes the null reference, which is how the natives are told that there
        // is no q.
        const ObjectRef qArr = c.qLen > 0 ? arr(q) : 0;
        const ObjectRef y = zeros(c.pLen);
        EXPECT_EQ(call("dlPublic", {arr(p), qArr, arr(gOf(c.pLen)), arr(x), y}).exception, c.exception) << c.what;
        // For accepted sizes the result is compared with 2^x mod p computed by Crypto++, so a
        // wrong value fails as well as a wrong refusal.
        if (!*c.exception) {
            EXPECT_EQ(contents(y), enc(a_exp_b_mod_c(Integer(2), num(x), num(p)), c.pLen)) << c.what;
        }
        const ObjectRef out = zeros(c.pLen + 3);
        // dh must take and refuse the same key sizes as dlPublic. The array has 3 spare bytes for
        // offset 3, and g serves as a peer value of the right length, so the key sizes alone
        // decide the outcome.
        EXPECT_EQ(call("dh", {arr(p), qArr, arr(gOf(c.pLen)), arr(x), arr(gOf(c.pLen)), out, 3}).exception, c.exception)
            << c.what;
    }

    const Bytes p = prime(64), g = gOf(64), x(20, 0x11);
    const ObjectRef pa = arr(p), ga = arr(g), xa = arr(x);
    // The aliasing rows repeat one reference, such as xa twice, while the others pass arr(g)
    // rather than ga as the peer's value. For the short output 3 + 64 = 67 exceeds 66, and
    // 0x7FFFFFF0 + 64 is 0x80000030, which is negative as a signed 32-bit sum, so a plain signed
    // comparison of that sum would let it through.
    expectExceptions({
        {"a DH output one byte short", "dh", {pa, 0, ga, xa, arr(g), zeros(66), 3}, "IllegalArgumentException"},
        {"a negative DH offset", "dh", {pa, 0, ga, xa, arr(g), zeros(64), u(-1)}, "IllegalArgumentException"},
        {"a DH offset whose sum overflows 32 bits", "dh", {pa, 0, ga, xa, arr(g), zeros(64), 0x7FFFFFF0}, "IllegalArgumentException"},
        {"own x as the peer's value", "dh", {pa, 0, ga, xa, xa, zeros(64), 0}, "IllegalArgumentException"},
        {"a peer value shorter than p", "dh", {pa, 0, ga, xa, zeros(63), zeros(64), 0}, "IllegalArgumentException"},
        {"the same array as x and y", "dlPair", {pa, 0, ga, xa, xa}, "IllegalArgumentException"},
        {"p as g", "dlPublic", {pa, 0, pa, xa, zeros(64)}, "IllegalArgumentException"},
        {"a null y", "dlPublic", {pa, 0, ga, xa, 0}, "IllegalArgumentException"},
    });
    EXPECT_EQ(call("dh", {pa, 0, ga, xa, arr(g), zeros(67), 3}).exception, "") << "exactly offset + pLen";
    const ObjectRef locked = zeros(64);
    readOnly(locked, true);
    // Sizes and references are valid here, so the read-only y is the only reason left to refuse,
    // and it has its own exception class.
    EXPECT_EQ(call("dlPair", {pa, 0, ga, zeros(20), locked}).exception, "ObjectGroupReadOnlyException");
    readOnly(locked, false);

    // DSA takes p of 64 to 128 bytes in steps of 8, q, x and the hash of 20.
    for (std::size_t pLen = 56; pLen <= 136; pLen += 4) {
        // The loop steps by 4, so it also meets lengths that are not multiples of 8: 68 is refused
        // between 64 and 72. 136 is a multiple of 8 but lies above the upper limit.
        const bool ok = pLen >= 64 && pLen <= 128 && pLen % 8 == 0;
        Bytes q(20, 0xC5);
        // r fills its array from offset 0 and s ends exactly at the end of a 21-byte array from
        // offset 1, so the outputs give no reason for a refusal.
        const Outcome o = call("dsaSign", {arr(prime(pLen)), arr(q), arr(gOf(pLen)), arr(Bytes(20, 0x33)),
                                           arr(Bytes(20, 0x44)), zeros(20), 0, zeros(21), 1});
        EXPECT_EQ(o.exception, ok ? "" : "IllegalArgumentException") << pLen;
    }
}

// Agreement between the two sides would also hold if both made the same mistake, so the shared
// value is compared with the one openssl derives, and the public value with the one stored in the
// key.
TEST_F(PublicKeyNatives, DhValuesAgreeBetweenPartiesAndEqualOpenssl) {
    const auto a = fixture("dh-512-key-a"), b = fixture("dh-512-key-b");
    const Bytes& p = a.at("p");
    const std::size_t pLen = p.size();
    const Bytes g = padded(a.at("g"), pLen);
    // The fixture's public value is g^x.
    const ObjectRef y = zeros(pLen);
    ASSERT_EQ(call("dlPublic", {arr(p), 0, arr(g), arr(a.at("x")), y}).exception, "");
    EXPECT_EQ(contents(y), padded(a.at("y"), pLen));

    Bytes shared[2];
    for (int side = 0; side < 2; ++side) {
        const auto& own = side == 0 ? a : b;
        const auto& peer = side == 0 ? b : a;
        const ObjectRef out = zeros(pLen + 5);
        // The peer's value is padded because dh refuses one shorter than p. The output starts at 5
        // in an array of pLen + 5 bytes and so ends exactly at its end.
        ASSERT_EQ(call("dh", {arr(p), 0, arr(g), arr(own.at("x")), arr(padded(peer.at("y"), pLen)), out, 5}).exception, "");
        shared[side] = slice(out, 5, pLen);
    }
    EXPECT_EQ(shared[0], shared[1]);
    TempDir dir;
    const auto pub = dir.path / "b-pub.pem";
    // The derive command takes the peer as a public key, so the public half is extracted from the
    // private key file first.
    ASSERT_EQ(run("openssl pkey -pubout -in " + (kFixtures / "dh-512-key-b.pem").string() + " -out " + pub.string()), 0);
    // dh_pad:1 makes openssl keep leading zero bytes up to the length of p. Without it a secret
    // with a zero first byte would come out shorter than the fixed-length value from dh.
    ASSERT_EQ(run("openssl pkeyutl -derive -inkey " + (kFixtures / "dh-512-key-a.pem").string() + " -peerkey " +
                  pub.string() + " -pkeyopt dh_pad:1 -out " + (dir.path / "z").string()),
              0);
    EXPECT_EQ(readFile(dir.path / "z"), shared[0]);

    // A generated pair: y = g^x, x of the length asked for.
    const ObjectRef x = zeros(30), y2 = zeros(pLen);
    ASSERT_EQ(call("dlPair", {arr(p), 0, arr(g), x, y2}).exception, "");
    // x is drawn by the native, so there is no fixed value to expect; y is recomputed from the x
    // that came back in its array.
    EXPECT_EQ(contents(y2), enc(a_exp_b_mod_c(num(g), num(contents(x)), num(p)), pLen));
}

// The signing native creates a random generator, so a signature cannot be compared with a stored
// one. It is checked by verification instead: ours by the native and by openssl, and openssl's by
// the native.
TEST_F(PublicKeyNatives, DsaSignaturesCrossVerifyWithOpenssl) {
    const auto f = fixture("dsa-1024-key");
    const Bytes p = f.at("p"), q = f.at("q"), g = padded(f.at("g"), p.size()), x = padded(f.at("x"), 20),
                y = padded(f.at("y"), p.size());
    Bytes hash(20);
    // Twenty different bytes, from 225 down to 225 - 11 * 19 = 16, so a hash read in the wrong
    // order or at a wrong position does not go unnoticed.
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xE1 - 11 * i);
    const ObjectRef r = zeros(22), s = zeros(20);
    ASSERT_EQ(call("dsaSign", {arr(p), arr(q), arr(g), arr(x), arr(hash), r, 2, s, 0}).exception, "");
    const Bytes rv = slice(r, 2, 20), sv = contents(s);
    const auto verify = [&](const Bytes& h, const Bytes& rr, const Bytes& ss) {
        return call("dsaVerify", {arr(p), arr(q), arr(g), arr(y), arr(h), arr(rr), arr(ss)});
    };
    EXPECT_EQ(verify(hash, rv, sv).result, 1u);
    Bytes wrong = sv;
    // One flipped bit keeps s at 20 bytes, so the length check passes and the signature arithmetic
    // has to reject it.
    wrong[7] ^= 0x40;
    EXPECT_EQ(verify(hash, rv, wrong).result, 0u) << "a wrong s";
    EXPECT_EQ(verify(hash, sv, rv).result, 0u) << "r and s swapped";
    // A wrong value is a normal answer of 0, but a wrong length is a misuse of the native and
    // raises.
    const Outcome shortR = verify(hash, Bytes(rv.begin() + 1, rv.end()), sv);
    EXPECT_EQ(shortR.exception, "IllegalArgumentException") << "an r of 19 bytes";

    TempDir dir;
    const auto key = (kFixtures / "dsa-1024-key.pem").string();
    writeFile(dir.path / "hash", hash);
    // The natives handle r and s as bare 20-byte numbers, while openssl reads and writes a DER
    // sequence of two integers, so the pair is wrapped here and unwrapped for the other direction.
    writeFile(dir.path / "ours.der", derSignature(rv, sv));
    // Without a digest option pkeyutl takes its input as the finished hash, which matches dsaSign
    // and dsaVerify: neither side hashes again.
    EXPECT_EQ(run("openssl pkeyutl -verify -inkey " + key + " -in " + (dir.path / "hash").string() + " -sigfile " +
                  (dir.path / "ours.der").string() + " >/dev/null"),
              0);
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + key + " -in " + (dir.path / "hash").string() + " -out " +
                  (dir.path / "theirs.der").string()),
              0);
    Bytes tr, ts;
    // DER integers have no fixed width. Since dsaVerify refuses a 19-byte r, both numbers have to
    // come back at 20 bytes for the check below to mean anything.
    parseSignature(readFile(dir.path / "theirs.der"), tr, ts);
    EXPECT_EQ(verify(hash, tr, ts).result, 1u);
}

// --- RSA ---------------------------------------------------------------------------------

struct RsaKeyBytes {
    // n and d have the length of the modulus, the five CRT parts half of it rounded up, and e
    // keeps the length it has in the fixture.
    Bytes e, n, d, p, q, dP, dQ, qInv;
};

RsaKeyBytes rsaFixture(const std::string& stem, std::size_t bits) {
    const auto f = fixture(stem);
    // Both lengths round up to whole bytes: 1024 bits give 128 and 64, and 1032 bits give 129 and
    // 65, since half of 1032 is 516 bits.
    const std::size_t full = (bits + 7) / 8, half = (bits + 15) / 16;
    // The initializer is positional and puts n before d, as the struct does. The natives take d
    // before n, so the two orders must not be mixed up.
    return {f.at("e"),           padded(f.at("n"), full),  padded(f.at("d"), full),    padded(f.at("p"), half),
            padded(f.at("q"), half), padded(f.at("dP"), half), padded(f.at("dQ"), half), padded(f.at("qInv"), half)};
}

// With padding mode none, -decrypt is the bare private operation and -encrypt the bare public one.
// openssl then wants a block exactly as long as the modulus and numerically below it.
Bytes opensslRaw(const std::string& stem, const Bytes& block, bool usePrivate) {
    TempDir dir;
    writeFile(dir.path / "in", block);
    const std::string command = std::string("openssl pkeyutl ") + (usePrivate ? "-decrypt" : "-encrypt") + " -inkey " +
                                (kFixtures / (stem + ".pem")).string() + " -pkeyopt rsa_padding_mode:none -in " +
                                (dir.path / "in").string() + " -out " + (dir.path / "out").string();
    // A fatal ASSERT needs a void function, so a failed command is reported here and the
    // comparison in the caller fails as well.
    EXPECT_EQ(run(command), 0) << command;
    return readFile(dir.path / "out");
}

TEST_F(PublicKeyNatives, RsaBitsTable) {
    EXPECT_EQ(call("rsaConst", {}).result, 0x10000u);
    struct Case {
        std::int32_t bits, flags;
        std::uint32_t result;
        const char* exception;
    };
    // Unsupported positive sizes answer 0, while zero and negative sizes raise. Flag 1 turns 4096
    // from accepted to not accepted, in step with rsaPair refusing that size in RsaRefusals.
    const Case cases[] = {{2048, 1, 1, ""}, {4096, 1, 0, ""}, {4096, 0, 1, ""}, {1023, 0, 0, ""},
                          {0, 0, 0, "IllegalArgumentException"}, {510, 0, 0, ""}, {512, 1, 1, ""}, {-2, 0, 0, "IllegalArgumentException"}};
    for (const Case& c : cases) {
        const Outcome o = call("rsaBits", {u(c.bits), u(c.flags)});
        EXPECT_EQ(o.exception, c.exception) << c.bits << "," << c.flags;
        EXPECT_EQ(o.result, c.result) << c.bits << "," << c.flags;
    }
}

TEST_F(PublicKeyNatives, RsaRawOperationsEqualOpensslForEveryKeyForm) {
    const RsaKeyBytes k = rsaFixture("rsa-1024-key", 1024);
    ASSERT_EQ(k.e, (Bytes{1, 0, 1})) << "a 3-byte e of 65537";
    Bytes block(128);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 29 + 3);
    // A 1024-bit modulus starts with a byte of at least 0x80, so a leading 0x42 keeps the block
    // below n, as raw RSA requires.
    block[0] = 0x42;
    const Bytes expectedPublic = opensslRaw("rsa-1024-key", block, false);
    const Bytes expectedPrivate = opensslRaw("rsa-1024-key", block, true);

    for (const char* row : {"rsaPub", "rsaPub2"}) {
        const ObjectRef out = zeros(130);
        // Input offset 4 and output offset 2 differ, so a mix-up of the two shows. 2 + 128 is
        // exactly the end of the 130-byte output.
        ASSERT_EQ(call(row, {1024, arr(k.e), arr(k.n), at(block, 4), 4, out, 2}).exception, "") << row;
        EXPECT_EQ(slice(out, 2, 128), expectedPublic) << row;
    }
    struct Form {
        const char* what;
        const char* row;
        std::vector<Bytes> key;
    };
    // The three forms describe one key, so they must give one result. The second has no n and the
    // third neither n nor d, which leaves p and q to supply the modulus.
    const Form forms[] = {{"(e, d, n)", "rsaPriv", {k.e, k.d, k.n}},
                          {"(e, d, p, q)", "rsaPrivPq", {k.e, k.d, k.p, k.q}},
                          {"CRT", "rsaPrivCrt", {k.e, k.p, k.q, k.dP, k.dQ, k.qInv}}};
    for (const Form& form : forms) {
        // The bit count comes first, then the key parts in the row's own order, then input and
        // output with their offsets, which lets forms of three to six parts share this loop.
        std::vector<std::uint32_t> args{1024};
        for (const Bytes& part : form.key) args.push_back(arr(part));
        const ObjectRef out = zeros(128);
        args.insert(args.end(), {arr(block), 0, out, 0});
        ASSERT_EQ(call(form.row, args).exception, "") << form.what;
        EXPECT_EQ(contents(out), expectedPrivate) << form.what;
        const ObjectRef back = zeros(128);
        ASSERT_EQ(call("rsaPub", {1024, arr(k.e), arr(k.n), out, 0, back, 0}).exception, "");
        EXPECT_EQ(contents(back), block) << form.what << ": private then public gives the block back";
    }
}

TEST_F(PublicKeyNatives, RsaRefusals) {
    const RsaKeyBytes k = rsaFixture("rsa-1024-key", 1024);
    const ObjectRef e = arr(k.e), n = arr(k.n), d = arr(k.d), p = arr(k.p), q = arr(k.q), in = zeros(128);
    Bytes otherD = k.d;
    // Changing bit 1 alters d by 2 but leaves it odd and 128 bytes long, so only a check of d
    // against e can refuse it.
    otherD[127] ^= 2;
    // Both public rows must refuse the same calls. With 128-byte blocks, offset 1 already ends at
    // 129, and 0x7FFFFFC0 + 128 is 0x80000040, past the signed 32-bit range.
    for (const char* row : {"rsaPub", "rsaPub2"})
        expectExceptions({
            {"n as e", row, {1024, n, n, in, 0, zeros(128), 0}, "IllegalArgumentException"},
            {"an empty e", row, {1024, zeros(0), n, in, 0, zeros(128), 0}, "IllegalArgumentException"},
            {"an e longer than n", row, {1024, zeros(129), n, in, 0, zeros(128), 0}, "IllegalArgumentException"},
            {"an n one byte short", row, {1024, e, zeros(127), in, 0, zeros(128), 0}, "IllegalArgumentException"},
            {"odd bits", row, {1023, e, n, in, 0, zeros(128), 0}, "IllegalArgumentException"},
            {"the input past its array", row, {1024, e, n, in, 1, zeros(128), 0}, "IllegalArgumentException"},
            {"the output past its array", row, {1024, e, n, in, 0, zeros(128), 1}, "IllegalArgumentException"},
            {"an offset whose sum overflows", row, {1024, e, n, in, 0x7FFFFFC0, zeros(128), 0}, "IllegalArgumentException"},
            {"a null output", row, {1024, e, n, in, 0, 0, 0}, "IllegalArgumentException"},
        });
    expectExceptions({
        {"d and n the same array", "rsaPriv", {1024, e, n, n, in, 0, zeros(128), 0}, "IllegalArgumentException"},
        {"a d that does not match e", "rsaPriv", {1024, e, arr(otherD), n, in, 0, zeros(128), 0}, "IllegalArgumentException"},
        {"p and q the same array", "rsaPrivPq", {1024, e, d, p, p, in, 0, zeros(128), 0}, "IllegalArgumentException"},
        {"a short p", "rsaPrivCrt", {1024, e, zeros(63), q, arr(k.dP), arr(k.dQ), arr(k.qInv), in, 0, zeros(128), 0},
         "IllegalArgumentException"},
    });
    // n itself is the smallest input that is too large. The arguments pass the checks made up
    // front and the kit's own step refuses the value, hence a crypto failure naming that step
    // instead of an IllegalArgumentException.
    const Outcome big = call("rsaPub", {1024, e, n, n, 0, zeros(128), 0});
    EXPECT_EQ(big.exception, "CryptoFailureException") << "an input not below n";
    EXPECT_EQ(big.message, "sb_RSACrypt");
    const ObjectRef locked = zeros(128);
    readOnly(locked, true);
    EXPECT_EQ(call("rsaPub", {1024, e, n, in, 0, locked, 0}).exception, "ObjectGroupReadOnlyException");
    readOnly(locked, false);

    // Key generation: sizes, aliasing.
    const auto outs = [&](std::size_t full, std::size_t half) {
        // The seven outputs follow the bit count and e in the order d, n, p, q, dP, dQ, qInv.
        return std::vector<std::uint32_t>{zeros(full), zeros(full), zeros(half), zeros(half),
                                          zeros(half), zeros(half), zeros(half)};
    };
    std::vector<std::uint32_t> args{4096, e};
    // The arrays have the right lengths for 4096 bits, 512 and 256 bytes, so the size of the key
    // is the only thing to refuse.
    for (auto o : outs(512, 256)) args.push_back(o);
    EXPECT_EQ(call("rsaPair", args).exception, "IllegalArgumentException") << "4096 bits cannot be generated";
    args = {512, e};
    const auto o512 = outs(64, 32);
    args.insert(args.end(), o512.begin(), o512.end());
    // Index 0 is the bit count and 1 is e, so 2 is d and 3 is n; this passes the array of d for
    // both.
    args[3] = args[2];
    EXPECT_EQ(call("rsaPair", args).exception, "IllegalArgumentException") << "d as n";
    // Starts again from the untouched list, which removes the aliasing of the previous case before
    // index 8, qInv, is replaced. At 33 bytes for 32 it shows that a longer array is refused too.
    args = {512, e};
    args.insert(args.end(), o512.begin(), o512.end());
    args[8] = zeros(33);
    EXPECT_EQ(call("rsaPair", args).exception, "IllegalArgumentException") << "a qInv of the wrong length";
}

// Generation at each size once: the lengths of the outputs and a consistent key.
TEST_F(PublicKeyNatives, RsaKeyGenerationGivesConsistentKeysOfTheAskedLengths) {
    struct Size {
        std::uint32_t bits;
        std::size_t full, half;
    };
    // 1032 is the size that does not divide evenly: its 516-bit primes need 65 bytes, so rounding
    // down anywhere would show here.
    for (const Size s : {Size{512, 64, 32}, Size{1032, 129, 65}, Size{1536, 192, 96}, Size{2048, 256, 128}}) {
        const Bytes e{1, 0, 1};
        std::vector<ObjectRef> o{zeros(s.full), zeros(s.full), zeros(s.half), zeros(s.half),
                                 zeros(s.half), zeros(s.half), zeros(s.half)};
        std::vector<std::uint32_t> args{s.bits, arr(e)};
        args.insert(args.end(), o.begin(), o.end());
        ASSERT_EQ(call("rsaPair", args).exception, "") << s.bits;
        const Integer d = num(contents(o[0])), n = num(contents(o[1])), p = num(contents(o[2])), q = num(contents(o[3])),
                      dP = num(contents(o[4])), dQ = num(contents(o[5])), qInv = num(contents(o[6]));
        EXPECT_EQ(n.BitCount(), s.bits);
        EXPECT_EQ(p * q, n) << s.bits;
        EXPECT_TRUE(IsPrime(p) && IsPrime(q)) << s.bits;
        // The least common multiple of p - 1 and q - 1. The check holds whether d was reduced
        // modulo this or modulo (p - 1) * (q - 1), because the first divides the second.
        const Integer lambda = (p - 1) / Integer::Gcd(p - 1, q - 1) * (q - 1);
        EXPECT_EQ((num(e) * d) % lambda, Integer::One()) << s.bits;
        EXPECT_EQ(dP, d % (p - 1)) << s.bits;
        EXPECT_EQ(dQ, d % (q - 1)) << s.bits;
        // qInv is the inverse of q modulo p, not of p modulo q, so this also fixes which prime
        // comes first in the outputs.
        EXPECT_EQ((qInv * q) % p, Integer::One()) << s.bits;
    }
}

// --- the kit sequence --------------------------------------------------------------------

TEST_F(PublicKeyNatives, KitFailuresAtEveryStepRaiseTheEntryPointsNameAndReleaseEverything) {
    const auto dh = fixture("dh-512-key-a"), peer = fixture("dh-512-key-b"), dsa = fixture("dsa-1024-key");
    const Bytes& p = dh.at("p");
    const Bytes g = padded(dh.at("g"), p.size());
    const RsaKeyBytes k = rsaFixture("rsa-1024-key", 1024);
    Bytes block(128, 0x31);
    struct Case {
        const char* what;
        // Called once per injected failure. The lambdas build their arrays anew each time, so
        // output from an interrupted attempt does not carry over into the next.
        std::function<Outcome()> attempt;
        Names allocations, yields;
    };
    // Shared by the two natives that draw no random numbers. Those that generate a key or sign
    // create a random generator first, so their lists begin with sb_ANSIRngCreate.
    const Names keyCreate{"sb_YieldCreate", "sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate"};
    // The two lists of a case differ on purpose: sb_YieldCreate is expected only among failed
    // allocations, and the final operation, such as sb_RSACrypt or sb_IDLCKeyGet, only among
    // failed yields.
    const Case cases[] = {
        {"public key", [&] { return call("dlPublic", {arr(p), 0, arr(g), arr(dh.at("x")), zeros(p.size())}); },
         keyCreate, {"sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate", "sb_IDLCKeyGet"}},
        {"key pair", [&] { return call("dlPair", {arr(p), 0, arr(g), zeros(20), zeros(p.size())}); },
         {"sb_ANSIRngCreate", "sb_YieldCreate", "sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate"},
         {"sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate", "sb_IDLCKeyGet"}},
        {"DH", [&] { return call("dh", {arr(p), 0, arr(g), arr(dh.at("x")), arr(padded(peer.at("y"), p.size())), zeros(p.size()), 0}); },
         keyCreate, {"sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate", "sb_IDLCDHRawSharedGen"}},
        {"DSA signing",
         [&] {
             return call("dsaSign", {arr(dsa.at("p")), arr(dsa.at("q")), arr(padded(dsa.at("g"), 128)),
                                     arr(padded(dsa.at("x"), 20)), arr(Bytes(20, 9)), zeros(20), 0, zeros(20), 0});
         },
         {"sb_ANSIRngCreate", "sb_YieldCreate", "sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate"},
         {"sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate", "sb_IDLCDSANoHashSign"}},
        {"RSA public", [&] { return call("rsaPub2", {1024, arr(k.e), arr(k.n), arr(block), 0, zeros(128), 0}); },
         {"sb_YieldCreate", "sb_RSAParamsCreate", "sb_RSAKeyCreate"}, {"sb_RSAParamsCreate", "sb_RSAKeyCreate", "sb_RSACrypt"}},
        {"RSA private (e, d, n)",
         [&] { return call("rsaPriv", {1024, arr(k.e), arr(k.d), arr(k.n), arr(block), 0, zeros(128), 0}); },
         {"sb_YieldCreate", "sb_RSAParamsCreate", "sb_RSAKeyCreate"}, {"sb_RSAParamsCreate", "sb_RSAKeyCreate", "sb_RSACrypt"}},
        {"RSA private CRT",
         [&] {
             return call("rsaPrivCrt", {1024, arr(k.e), arr(k.p), arr(k.q), arr(k.dP), arr(k.dQ), arr(k.qInv), arr(block), 0,
                                        zeros(128), 0});
         },
         {"sb_YieldCreate", "sb_RSAParamsCreate", "sb_RSAKeyCreate"}, {"sb_RSAParamsCreate", "sb_RSAKeyCreate", "sb_RSACrypt"}},
        {"RSA key pair",
         [&] {
             return call("rsaPair", {512, arr(k.e), zeros(64), zeros(64), zeros(32), zeros(32), zeros(32), zeros(32), zeros(32)});
         },
         {"sb_ANSIRngCreate", "sb_YieldCreate", "sb_RSAParamsCreate", "sb_RSAKeyCreate"},
         {"sb_RSAParamsCreate", "sb_RSAKeyCreate", "sb_RSAKeyGet"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failures(c.attempt, true), c.allocations) << c.what << ", failed allocations";
        EXPECT_EQ(failures(c.attempt, false), c.yields) << c.what << ", failed yields";
    }
    // A verification whose kit step fails reads as not valid.
    const auto verify = [&] {
        return call("dsaVerify", {arr(dsa.at("p")), arr(dsa.at("q")), arr(padded(dsa.at("g"), 128)),
                                  arr(padded(dsa.at("y"), 128)), arr(Bytes(20, 9)), arr(Bytes(20, 1)), arr(Bytes(20, 2))});
    };
    // Failures while the parameters and the key are built still raise by name; only the
    // verification step itself is silent. The sweep sees just that nothing was raised, as it does
    // not look at the result.
    EXPECT_EQ(failures(verify, false), (Names{"sb_IDLCParamsCreateNoGen", "sb_IDLCKeyCreate", "(no exception)"}));
}

} // namespace
} // namespace tarnel::jvm
