// The kit's discrete-log entry points on the checked-in fixtures: DH values
// agree between parties and with the openssl command, DSA signatures cross-
// verify with the openssl command both ways, and every record the kit takes
// goes back through the porting functions.
#include "platform/sbkit/Kit.h"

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

using Vec = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const fs::path kFixtures = TARNEL_PUBKEY_FIXTURES;

Vec fromHex(std::string h) {
    if (h.size() % 2) h = "0" + h;
    Vec out;
    for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::map<std::string, Vec> fixture(const std::string& stem) {
    std::ifstream in(kFixtures / (stem + ".txt"));
    std::map<std::string, Vec> out;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = fromHex(line.substr(eq + 1));
    }
    return out;
}

Vec padded(const Vec& v, std::size_t n) {
    Vec out(n - std::min(n, v.size()), 0);
    out.insert(out.end(), v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
    return out;
}

// Counts the records the kit holds.
int liveBlocks = 0;
void* countingAlloc(std::size_t size, void*) {
    ++liveBlocks;
    return std::malloc(size == 0 ? 1 : size);
}
void countingFree(void* block, void*) {
    --liveBlocks;
    std::free(block);
}

int yieldCalls = 0;
int okYield(void*) {
    ++yieldCalls;
    return 0;
}
int failingYield(void*) { return 1; }

int entropy(void*, std::size_t count, std::uint8_t* buffer) {
    static std::uint8_t next = 1;
    for (std::size_t i = 0; i < count; ++i) buffer[i] = next++;
    return static_cast<int>(count);
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("sbkit-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& p, const Vec& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Vec readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Vec(std::istreambuf_iterator<char>(in), {});
}

int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// One party's objects, released in reverse order.
struct Session {
    SbHandle yield = nullptr, rng = nullptr, params = nullptr, priv = nullptr, pub = nullptr;
    ~Session() {
        sb_IDLCKeyDestroy(params, &priv, &pub, nullptr);
        sb_IDLCParamsDestroy(&params, nullptr);
        sb_YieldDestroy(&yield, nullptr);
        sb_RNGDestroy(&rng, nullptr);
    }
    int open(const std::map<std::string, Vec>& f, std::size_t xLength, bool withQ, bool withRng) {
        int st = sb_YieldCreate(okYield, nullptr, &yield, nullptr);
        if (st != 0) return st;
        if (withRng) {
            const Vec seed(32, 7);
            st = sb_ANSIRngCreate(seed.size(), seed.data(), entropy, nullptr, nullptr, &rng, nullptr);
            if (st != 0) return st;
        }
        const Vec& p = f.at("p");
        const Vec& g = f.at("g");
        const Vec* q = withQ ? &f.at("q") : nullptr;
        std::size_t qBits = 8 * xLength;
        if (qBits == 8 * p.size()) --qBits;
        return sb_IDLCParamsCreateNoGen(8 * p.size(), qBits, p.size(), p.data(), g.size(), g.data(),
                                        q ? q->size() : 0, q ? q->data() : nullptr, rng, yield, &params, nullptr);
    }
};

class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        sbSetPorting({countingAlloc, countingFree});
        liveBlocks = 0;
    }
    void TearDown() override {
        EXPECT_EQ(liveBlocks, 0) << "a kit record was not released";
        sbSetPorting({nullptr, nullptr});
    }
};

TEST_F(Kit, DhValuesAgreeBetweenPartiesAndWithOpenssl) {
    const auto a = fixture("dh-512-key-a"), b = fixture("dh-512-key-b");
    const std::size_t pLen = a.at("p").size();
    Vec shared[2];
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
        shared[side].assign(pLen, 0xEE);
        ASSERT_EQ(sb_IDLCDHRawSharedGen(s.params, s.priv, s.pub, &length, shared[side].data(), nullptr), 0);
        EXPECT_EQ(length, pLen);
    }
    EXPECT_EQ(shared[0], shared[1]);

    TempDir dir;
    const auto pub = dir.path / "b-pub.pem";
    ASSERT_EQ(run("openssl pkey -pubout -in " + (kFixtures / "dh-512-key-b.pem").string() + " -out " + pub.string()), 0);
    ASSERT_EQ(run("openssl pkeyutl -derive -inkey " + (kFixtures / "dh-512-key-a.pem").string() + " -peerkey " +
                  pub.string() + " -pkeyopt dh_pad:1 -out " + (dir.path / "z").string()),
              0);
    EXPECT_EQ(readFile(dir.path / "z"), shared[0]);
}

TEST_F(Kit, PublicValueOfAPrivateKeyIsThePowerOfG) {
    const auto f = fixture("dh-512-key-a");
    Session s;
    ASSERT_EQ(s.open(f, f.at("x").size(), false, false), 0);
    ASSERT_EQ(sb_IDLCKeyCreate(s.params, f.at("x").size(), f.at("x").data(), 0, nullptr, &s.priv, &s.pub, nullptr), 0);
    Vec y(f.at("p").size());
    std::size_t yLength = y.size();
    ASSERT_EQ(sb_IDLCKeyGet(s.params, nullptr, s.pub, nullptr, nullptr, &yLength, y.data(), nullptr), 0);
    EXPECT_EQ(y, padded(f.at("y"), y.size()));
    std::size_t shortLength = y.size() - 1;
    EXPECT_EQ(sb_IDLCKeyGet(s.params, nullptr, s.pub, nullptr, nullptr, &shortLength, y.data(), nullptr), kSbBadLength);
}

// DER form of a DSA signature, as the openssl command reads and writes it.
Vec derInteger(const Vec& v) {
    Vec body(v.begin() + static_cast<std::ptrdiff_t>(std::find_if(v.begin(), v.end(), [](auto b) { return b; }) - v.begin()), v.end());
    if (body.empty() || body[0] & 0x80) body.insert(body.begin(), 0);
    Vec out{0x02, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Vec derSignature(const Vec& r, const Vec& s) {
    Vec body = derInteger(r);
    const Vec sd = derInteger(s);
    body.insert(body.end(), sd.begin(), sd.end());
    Vec out{0x30, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void parseSignature(const Vec& der, Vec& r, Vec& s) {
    std::size_t at = 2;
    for (Vec* v : {&r, &s}) {
        const std::size_t n = der.at(at + 1);
        *v = padded(Vec(der.begin() + static_cast<std::ptrdiff_t>(at + 2), der.begin() + static_cast<std::ptrdiff_t>(at + 2 + n)), 20);
        at += 2 + n;
    }
}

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
        ASSERT_EQ(k.open(f, 20, true, true), 0);
        ASSERT_EQ(sb_IDLCKeyCreate(k.params, f.at("x").size(), f.at("x").data(), 0, nullptr, &k.priv, nullptr, nullptr), 0);
        std::size_t sLength = 20, rLength = 20;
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
    wrong[19] ^= 1;
    EXPECT_EQ(verify(f, hash, r, wrong), 0);
    EXPECT_EQ(verify(f, hash, s, r), 0) << "s and r swapped";

    TempDir dir;
    const auto key = (kFixtures / "dsa-1024-key.pem").string();
    writeFile(dir.path / "hash", hash);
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
    sb_YieldDestroy(nullptr, nullptr);
    sb_RNGDestroy(&rng, nullptr);
    sb_IDLCParamsDestroy(&params, nullptr);
    sb_IDLCKeyDestroy(nullptr, nullptr, nullptr, nullptr);
}

} // namespace
} // namespace tarnel::platform::sbkit
