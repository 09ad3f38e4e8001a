// Coverage-analysis blocks: with option JvmCoverageAnalysis the files
// "JvmCoverageAnalysis.<key>" of the working folder are preloaded, and a
// keyed native allocation of the same key and size starts from a file's
// contents (the per-module profile tables thereby continue an earlier run).
#include "jvm/host/HostLayer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace tarnel::jvm {

namespace {

struct CoverageEntry {
    void* block = nullptr;
    std::uint32_t size = 0;
    std::int32_t key = 0;
};
std::vector<CoverageEntry> gCoverage;  // empty: no coverage table
constexpr char kPrefix[] = "JvmCoverageAnalysis.";

bool matchesPattern(const std::string& name) {
    const std::size_t n = sizeof kPrefix - 1;
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(kPrefix[i])))
            return false;
    return true;
}

// The decimal key after the last '.'; false when it is not a decimal number
// that fits.
bool parseKey(const std::string& name, std::int32_t* key) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return false;
    std::int64_t value = 0;
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    *key = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

void JvmLoadCoverageFiles(const std::string& folder) {
    gCoverage.assign(kCoverageEntries, CoverageEntry{});
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (matchesPattern(entry.path().filename().string())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::size_t counter = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error) continue;
        if (size > kCoverageFileLimit) {
            JvmPrintf(false, "Jvm: %s is too large to load\n", name.c_str());
            continue;
        }
        std::int32_t key = 0;
        if (!parseKey(name, &key)) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            JvmPrintf(false, "Jvm: could not open %s\n", name.c_str());
            continue;
        }
        void* block = JvmAlloc(static_cast<std::uint32_t>(size));
        if (!block || !in.read(static_cast<char*>(block), static_cast<std::streamsize>(size))) {
            JvmPrintf(false, "Jvm: error reading %s\n", name.c_str());
            JvmFree(block);
            continue;
        }
        if (counter == gCoverage.size()) break;
        gCoverage[counter++] = {block, static_cast<std::uint32_t>(size), key};
    }
}

void* JvmAllocCoverage(std::uint32_t size, std::int32_t key) {
    if (gCoverage.empty()) return JvmAlloc(size);
    for (const CoverageEntry& e : gCoverage)
        if (e.block && e.key == key && e.size == size) return e.block;
    void* block = JvmAlloc(size);
    if (!block) return nullptr;
    for (CoverageEntry& e : gCoverage) {
        if (!e.block) {
            e = {block, size, key};
            return block;
        }
    }
    return block;  // the table is full: a plain block, not kept for the session
}

bool JvmIsCoverageBlock(const void* block) {
    if (!block) return false;
    for (const CoverageEntry& e : gCoverage)
        if (e.block == block) return true;
    return false;
}

void JvmDropCoverageTable() {
    for (CoverageEntry& e : gCoverage) JvmFree(e.block);
    gCoverage.clear();
}

} // namespace tarnel::jvm
