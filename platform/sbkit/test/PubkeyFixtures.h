// PubkeyFixtures: the public-key fixtures of tests/fixtures/pubkey (a text
// file of name=hex lines beside each PEM file), a test's own temporary
// folder, and the openssl command with its DER signatures.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tarnel::testing::pubkey {

using Vec = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

inline const fs::path kFixtures = TARNEL_PUBKEY_FIXTURES;

// An odd number of digits gets a leading zero, so that each pair is one byte: "abc" becomes "0abc"
// and gives 0A BC. An empty string gives an empty vector.
inline Vec fromHex(std::string h) {
    if (h.size() % 2) h = "0" + h;
    Vec out;
    for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// A file that cannot be opened gives an empty map, since the first getline fails. The name ends at
// the first '='; lines without one are skipped, and a repeated name keeps its last value.
inline std::map<std::string, Vec> fixture(const std::string& stem) {
    std::ifstream in(kFixtures / (stem + ".txt"));
    std::map<std::string, Vec> out;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = fromHex(line.substr(eq + 1));
    }
    return out;
}

// Fits a big-endian number to n bytes by its low end: {1,2,3} becomes {0,0,1,2,3} for n = 5 and
// {2,3} for n = 2.
inline Vec padded(const Vec& v, std::size_t n) {
    Vec out(n - std::min(n, v.size()), 0);
    out.insert(out.end(), v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
    return out;
}

// Must be made inside a running test, because current_test_info() is null outside one. Two objects
// in the same test share one folder, and the first destructor removes it for both.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("sbkit-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

inline void writeFile(const fs::path& p, const Vec& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Vec readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Vec(std::istreambuf_iterator<char>(in), {});
}

// The result is the raw status of std::system, not the exit code; compare it with 0.
inline int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// DER form of a DSA signature, as the openssl command reads and writes it.
inline Vec derInteger(const Vec& v) {
    Vec body(v.begin() + static_cast<std::ptrdiff_t>(std::find_if(v.begin(), v.end(), [](auto b) { return b; }) - v.begin()), v.end());
    // DER integers are signed, so a set top bit needs a zero byte before it: 80 becomes 02 02 00
    // 80. Zero keeps one byte, 02 01 00.
    if (body.empty() || body[0] & 0x80) body.insert(body.begin(), 0);
    Vec out{0x02, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Vec derSignature(const Vec& r, const Vec& s) {
    Vec body = derInteger(r);
    const Vec sd = derInteger(s);
    body.insert(body.end(), sd.begin(), sd.end());
    // One length byte is the short form, good up to 127; two 20-byte numbers need at most 2 * (2 +
    // 21) = 46.
    Vec out{0x30, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// r and s of a DER signature, each left-padded to `width` bytes.
inline void parseSignature(const Vec& der, Vec& r, Vec& s, std::size_t width = 20) {
    // With the top bit set, the low seven bits count further length bytes: 30 81 xx puts the first
    // integer at 2 + 1 = 3.
    std::size_t at = der.at(1) & 0x80 ? 2 + (der.at(1) & 0x7F) : 2;
    for (Vec* v : {&r, &s}) {
        const std::size_t n = der.at(at + 1);
        *v = padded(Vec(der.begin() + static_cast<std::ptrdiff_t>(at + 2), der.begin() + static_cast<std::ptrdiff_t>(at + 2 + n)), width);
        // Steps over tag, length and value to the next integer's tag.
        at += 2 + n;
    }
}

} // namespace tarnel::testing::pubkey
